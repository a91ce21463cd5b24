#include "platform/service_layout.h"

#include <cstdlib>

#include "platform/service.h"

namespace plat {

std::string ServiceStateDirectory() {
  const char* env = std::getenv("VELTO_STATE_DIR");
  return env != nullptr && *env != '\0' ? std::string(env) : std::string(kSystemStateDirectory);
}

std::string ServerFilesFolder(const std::string& programFolder) {
  return IsServiceInstalled(kServiceName) ? ServiceStateDirectory() : programFolder;
}

}  // namespace plat
