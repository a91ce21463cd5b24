/*
 * Works out where the service's files lie from an environment variable or a path's text alone,
 * without looking whether the folder exists.
 */
#include "platform/service_layout.h"

#include <cstdlib>


namespace plat {

std::string ServiceStateDirectory() {
  const char* env = std::getenv("VELTO_STATE_DIR");
  return env != nullptr && *env != '\0' ? std::string(env) : std::string(kSystemStateDirectory);
}

std::string ServerFilesFolder(const std::string& settingsFile) {
  const std::size_t slash = settingsFile.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : settingsFile.substr(0, slash);
}

}  // namespace plat
