#include "admin/client/local_server.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/named_event.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "server/runtime/daemon_names.h"
#include "server/runtime/daemon_service.h"
#include "server/runtime/perf_count_block.h"

namespace {

constexpr int kStopRequests = 15;

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool IsDaemonRunning() { return plat::NamedEvent::OpenEvent(kDaemonEventName) != nullptr; }

RLocalServer::RLocalServer(std::string programFolder, RServiceManager& services)
    : folder_(std::move(programFolder)),
      services_(services),
      sleep_([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }) {}

std::string RLocalServer::DaemonPath() const { return folder_ + kDaemonProgramName; }

std::string RLocalServer::DaemonIniPath() const { return folder_ + kSettingsFileName; }

bool RLocalServer::HasLocalDaemon() const { return FileExists(DaemonPath()); }

int RLocalServer::GetLocalServerState() const {
  if (!HasLocalDaemon()) return 0;
  if (!IsDaemonRunning()) return 1;
  const auto view = OpenPerfCountBlock(plat::RuntimeDirectory());
  RPerfCountBlock block{};
  if (!view || !ReadPerfCountBlock(*view, block)) return 0;
  return block.serverOffline != 0 ? 2 : 3;
}

bool RLocalServer::Start() {
  if (IsDaemonRunning()) return true;
  if (IsServiceInstalled()) return services_.Start(kServiceName);
  if (!HasLocalDaemon()) return false;
  plat::DWORD pid = 0;
  return plat::StartDetachedProgram(DaemonPath(), &pid) == 0;
}

void RLocalServer::Stop(bool force) {
  auto event = plat::NamedEvent::OpenEvent(kDaemonEventName);
  if (!event) return;
  if (IsServiceInstalled()) {
    (void)services_.Stop(kServiceName);
    return;
  }
  if (force) {
    const std::string ini = DaemonIniPath();
    if (!FileExists(ini)) return;
    const auto pid = static_cast<plat::DWORD>(plat::GetPrivateProfileInt("GLOBAL", "ProcessID", 0, ini.c_str()));
    // Only a process that runs this server program is ended: the key may
    // be stale and name another program by now.
    if (pid != 0) (void)plat::KillProgramProcess(pid, DaemonPath());
    (void)plat::WritePrivateProfileString("GLOBAL", "ProcessID", nullptr, ini.c_str());
  }
  (void)event->SetEvent();
}

bool RLocalServer::IsServiceInstalled() { return services_.IsInstalled(kServiceName); }

void RLocalServer::StopAndWait() {
  for (int i = 0; i < kStopRequests && IsDaemonRunning(); ++i) {
    Stop(false);
    sleep_(1000);
  }
  if (IsDaemonRunning()) Stop(true);
}

bool RLocalServer::InstallService() {
  if (IsServiceInstalled()) return true;
  StopAndWait();
  if (!HasLocalDaemon()) return false;
  // The same service the server's own install switch makes: it runs under
  // the server's system account, never as root.
  return services_.Install(DaemonServiceDefinition(DaemonPath()));
}

bool RLocalServer::RemoveService() {
  if (!IsServiceInstalled()) return true;
  StopAndWait();
  return services_.Remove(kServiceName);
}
