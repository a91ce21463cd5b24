#include "server/runtime/daemon_state.h"

#include "platform/service.h"

std::string SettingsFilePath;
std::atomic<bool> HideDaemonWindow{true};
std::atomic<bool> ServerOffline{false};
std::atomic<bool> ClockOffline{false};
bool ListenersOpen = false;
// Paths inside the server stay drive paths; the platform maps C: to the
// host's root.
std::string SystemDriveRoot = "C:\\";
plat::NamedEvent* DaemonEvent = nullptr;
plat::NamedEvent* SettingsFileLock = nullptr;

std::string ProgramFolder() {
  std::string path = plat::GetModuleFileName();
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}
