#include "tray/tray_system.h"

#include "platform/process.h"
#include "platform/service.h"
#include "server/runtime/daemon_names.h"

namespace tray {

bool PlatformTraySystem::IsServiceInstalled() { return plat::IsServiceInstalled(kServiceName); }

bool PlatformTraySystem::StartService() { return plat::StartService(kServiceName); }

bool PlatformTraySystem::StopService() { return plat::StopService(kServiceName); }

bool PlatformTraySystem::StartProgram(const std::string& path,
                                      const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return plat::StartProgram(path, argv, nullptr) == 0;
}

}  // namespace tray
