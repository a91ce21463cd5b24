#include "admin/client/local_server.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/named_event.h"
#include "platform/process.h"
#include "platform/service_layout.h"
#include "platform/trusted_file.h"
#include "server/runtime/daemon_names.h"
#include "server/runtime/daemon_service.h"
#include "server/runtime/perf_count_block.h"

namespace {

constexpr int kStopRequests = 15;

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder;
}

}  // namespace

bool IsDaemonRunning() { return plat::NamedEvent::OpenEvent(kDaemonEventName) != nullptr; }

RLocalServer::RLocalServer(std::string programFolder, RServiceManager& services)
    : folder_(std::move(programFolder)),
      services_(services),
      sleep_([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }) {}

std::string RLocalServer::DaemonPath() const { return folder_ + kDaemonProgramName; }

std::string RLocalServer::ServerFilesFolder() const {
  // What plat::ServerFilesFolder says, asked of our service manager.
  return services_.IsInstalled(kServiceName) ? WithSlash(plat::ServiceStateDirectory()) : folder_;
}

std::string RLocalServer::DaemonIniPath() const { return ServerFilesFolder() + kSettingsFileName; }

uid_t RLocalServer::ServerFilesOwner() const { return plat::GivenFolderOwner(ServerFilesFolder()); }

plat::ProfileText RLocalServer::ReadDaemonIni() const {
  return plat::ReadTrustedProfile(DaemonIniPath().c_str(), ServerFilesOwner());
}

bool RLocalServer::WriteDaemonIni(const std::vector<plat::ProfileChange>& changes) const {
  return plat::WriteTrustedProfileChanges(changes, DaemonIniPath().c_str(), ServerFilesOwner());
}

bool RLocalServer::KeepDaemonIniOwnerOnly() const {
  return plat::KeepTrustedFileOwnerOnly(DaemonIniPath(), ServerFilesOwner());
}

bool RLocalServer::HasLocalDaemon() const { return FileExists(DaemonPath()); }

int RLocalServer::GetLocalServerState() const {
  if (!HasLocalDaemon()) return 0;
  if (!IsDaemonRunning()) return 1;
  const auto view = OpenPerfCountBlock(plat::RuntimeDirectory());
  RPerfCountBlock block{};
  if (!view || !ReadPerfCountBlock(*view, block)) return 0;
  return block.serverOffline != 0 ? 2 : 3;
}

bool RLocalServer::StartProgram() {
  if (!HasLocalDaemon()) {
    failure_ = "There is no server program " + DaemonPath() + ".";
    return false;
  }
  std::string why;
  if (!plat::IsTrustedProgram(DaemonPath(), &why)) {
    failure_ = "The server program is not started: " + why + ".";
    return false;
  }
  plat::DWORD pid = 0;
  if (plat::StartDetachedProgram(DaemonPath(), &pid) != 0) {
    failure_ = "The server program " + DaemonPath() + " could not be started.";
    return false;
  }
  return true;
}

bool RLocalServer::Start() {
  failure_.clear();
  if (IsDaemonRunning()) return true;
  if (IsServiceInstalled()) {
    std::string why;
    if (services_.Start(kServiceName, &why)) return true;
    failure_ = "The service " + std::string(kServiceName) + " did not start: " + why;
    return false;
  }
  return StartProgram();
}

void RLocalServer::Stop(bool /*force*/) { Ask(IsServiceInstalled()); }

void RLocalServer::Ask(bool service) {
  auto event = plat::NamedEvent::OpenEvent(kDaemonEventName);
  if (!event) return;
  if (service)
    (void)services_.Stop(kServiceName);
  else
    (void)event->SetEvent();
}

bool RLocalServer::IsServiceInstalled() { return services_.IsInstalled(kServiceName); }

void RLocalServer::StopAndWait(bool service) {
  for (int i = 0; i < kStopRequests && IsDaemonRunning(); ++i) {
    Ask(service);
    sleep_(1000);
  }
  if (IsDaemonRunning()) Ask(service);
}

bool RLocalServer::InstallService() {
  failure_.clear();
  if (IsServiceInstalled()) return true;
  if (!HasLocalDaemon()) {
    failure_ = "There is no server program " + DaemonPath() + ".";
    return false;
  }
  // The unit is written before the running server is touched: when that
  // fails, nobody is cut off. It runs the server under the server's system
  // account, never as root.
  if (!services_.Install(DaemonServiceDefinition(DaemonPath()))) {
    failure_ = "The unit of the service could not be written.";
    return false;
  }
  if (!IsDaemonRunning()) return true;
  // What runs is the server started without the unit.
  StopAndWait(false);
  std::string why;
  if (services_.Start(kServiceName, &why)) return true;
  // The unit cannot run the server: the server comes back as it ran, and
  // the unit goes, so that nothing asks systemd for it again.
  const std::string refused = "The service " + std::string(kServiceName) + " did not start: " + why;
  (void)services_.Remove(kServiceName);
  if (IsDaemonRunning() || StartProgram())
    failure_ = refused + "\nThe unit was removed again; the server runs as before.";
  else
    failure_ = refused + "\n" + failure_;
  return false;
}

bool RLocalServer::RemoveService() {
  failure_.clear();
  if (!IsServiceInstalled()) return true;
  StopAndWait(true);
  if (services_.Remove(kServiceName)) return true;
  failure_ = "The unit of the service could not be removed.";
  return false;
}
