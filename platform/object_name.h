// Names of objects shared between programs: the "Global\" prefix of the
// session-wide namespace names the same object here. Any thread.
#pragma once

#include <string>

namespace plat::internal {

inline std::string PlainObjectName(const std::string& name) {
  constexpr char kGlobalPrefix[] = "Global\\";
  if (name.rfind(kGlobalPrefix, 0) == 0) return name.substr(sizeof kGlobalPrefix - 1);
  return name;
}

}  // namespace plat::internal
