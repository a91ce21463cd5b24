/*
 * Passes the tray's requests on to the platform layer, with the service calls bound to one service
 * name. Only a server begun through StartServer is watched: watched_ holds that watch, ServerEnded
 * queries it and EndWatch drops it.
 */
#include "tray/tray_system.h"

#include <cstring>

#include "platform/process.h"
#include "platform/service.h"
#include "platform/service_launch.h"
#include "server/runtime/daemon_names.h"

namespace tray {

PlatformTraySystem::PlatformTraySystem() = default;
// Defined here because the header only forward-declares RWatchedStart, and unique_ptr needs the
// complete type to delete it.
PlatformTraySystem::~PlatformTraySystem() = default;

bool PlatformTraySystem::IsServiceInstalled() { return plat::IsServiceInstalled(kServiceName); }

bool PlatformTraySystem::StartService(std::string* why) { return plat::StartService(kServiceName, why); }

bool PlatformTraySystem::StopService() { return plat::StopService(kServiceName); }

bool PlatformTraySystem::StartProgram(const std::string& path,
                                      const std::vector<std::string>& arguments) {
  // The path goes in first, as the program's own argv[0].
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return plat::StartProgram(path, argv, nullptr) == 0;
}

bool PlatformTraySystem::StartServer(const std::string& path, const std::vector<std::string>& leftOut,
                                     std::string* why) {
  int error = 0;
  // The assignment replaces any earlier watch, even when this start fails.
  watched_ = plat::RWatchedStart::Start(path, std::nullopt, &error, leftOut);
  if (!watched_) *why = std::strerror(error);
  return watched_ != nullptr;
}

std::optional<std::string> PlatformTraySystem::ServerEnded() {
  if (!watched_ || !watched_->WaitEnded(0)) return std::nullopt;
  return watched_->LastLine();
}

void PlatformTraySystem::EndWatch() { watched_.reset(); }

}  // namespace tray
