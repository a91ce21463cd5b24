// FileIdentity: which file or folder of the host something is (the
// device and its number there). One folder keeps it when renamed; a
// folder made in its place has another. Filled by plat::GetFileIdentity
// (win_files.h). A plain value: any thread.
#pragma once

#include <cstdint>

namespace plat {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  bool folder = false;
  bool operator==(const FileIdentity&) const = default;
};

}  // namespace plat
