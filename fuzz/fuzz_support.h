// Small helpers the fuzz targets share: a fatal check and a scratch file
// that a target rewrites on every input.
//
// Used by one fuzz target per process, on libFuzzer's thread.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace fuzz {

// A broken property is a crash, so libFuzzer keeps the input.
inline void Check(bool ok) {
  if (!ok) std::abort();
}

// A file in a folder of its own, removed at exit. Each Write makes a new
// file under a new name, so nothing that remembers a file by its name and
// stamp can take one input's file for the last one's. The folder is in
// /dev/shm where there is one: every edit fsyncs, which a disk makes slow.
class ScratchFile {
 public:
  explicit ScratchFile(std::string stem) : stem_(std::move(stem)) {
    std::string pattern = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/velto-fuzz-XXXXXX");
    Check(::mkdtemp(pattern.data()) != nullptr);
    folder_ = pattern;
  }
  ~ScratchFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // The path of a new file holding bytes.
  const std::string& Write(std::string_view bytes) {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = folder_ + "/" + stem_ + std::to_string(++count_);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(fd >= 0);
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      Check(n > 0);
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return path_;
  }

  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string stem_;
  std::string path_;
  std::uint64_t count_ = 0;
};

}  // namespace fuzz
