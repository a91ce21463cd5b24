#include "admin/client/local_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/named_event.h"
#include "platform/process.h"
#include "platform/service_host.h"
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

// Why the settings file was not taken, for the user.
std::string SettingsFileText(int error) {
  if (error != EFBIG) return plat::UntrustedFileText(error);
  return "it holds more than " + std::to_string(RLocalServer::kMaxSettingsBytes / (1024 * 1024)) +
         " MiB, far more than any server's settings";
}

}  // namespace

std::vector<RLocalServer::NotedFile> RLocalServer::NoteFiles(const std::string& folder,
                                                             const std::vector<std::string>& names) {
  std::vector<NotedFile> noted;
  for (const std::string& name : names) {
    struct stat st {};
    if (::lstat((folder + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      noted.push_back({name, st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)});
  }
  return noted;
}

bool RLocalServer::MoveBack(const std::vector<NotedFile>& noted, const std::string& stateFolder, std::string* told,
                            bool* moved) const {
  told->clear();
  *moved = false;
  // What the install moved lies in the state folder as the account's file.
  plat::AccountIds account{::geteuid(), ::getegid(), {}};
  struct stat folder {};
  if (plat::GivenFolderOwner(stateFolder) != plat::kNoOtherOwner && ::stat(stateFolder.c_str(), &folder) == 0)
    account = {folder.st_uid, folder.st_gid, {}};
  std::vector<std::string> left, stays;
  for (const NotedFile& file : noted) {
    const std::string from = WithSlash(stateFolder) + file.name;
    const std::string to = folder_ + file.name;
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
      // Not moved; or the server, still running, made it again.
      if (::lstat(from.c_str(), &st) == 0) stays.push_back(from + " stays: the server made " + to + " again");
      continue;
    }
    std::string error;
    switch (plat::SystemServiceHost().MoveFile(from, to, account, &error)) {
      case plat::ServiceHost::Handover::kDone:
        // The program's folder is root's alone: the name is the file just made.
        if (::lchown(to.c_str(), file.uid, file.gid) != 0 || ::chmod(to.c_str(), file.mode) != 0) {
          left.push_back(to + " is back, but not as it was: " + std::strerror(errno));
        } else {
          *moved = true;
        }
        break;
      case plat::ServiceHost::Handover::kAbsent: left.push_back(to + " is gone, and not in " + stateFolder); break;
      case plat::ServiceHost::Handover::kRootsLeft: left.push_back(from + " is root's and is not moved back"); break;
      case plat::ServiceHost::Handover::kFailed: left.push_back(error); break;
    }
  }
  if (!left.empty()) *told = "The server's files could not all be moved back:";
  for (const std::string& line : left) *told += "\n" + line;
  for (const std::string& line : stays) *told += (told->empty() ? "" : "\n") + line;
  return left.empty();
}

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

RLocalServer::SettingsFile RLocalServer::SettingsFileNow() const {
  std::string folder = ServerFilesFolder();
  const uid_t owner = plat::GivenFolderOwner(folder);
  std::string path = folder + kSettingsFileName;
  return {std::move(folder), std::move(path), owner};
}

plat::ProfileText RLocalServer::ReadDaemonIni() const {
  settingsProblem_.clear();
  const SettingsFile file = SettingsFileNow();
  std::string text;
  if (!plat::ReadTrustedFile(file.path, file.owner, &text, kMaxSettingsBytes)) {
    const int error = errno;
    if (error != ENOENT)
      settingsProblem_ = "The server's settings file " + file.path + " is not read: " + SettingsFileText(error) + ".";
    text.clear();
  }
  return plat::ProfileText(std::move(text));
}

bool RLocalServer::WriteDaemonIni(const std::vector<plat::ProfileChange>& changes) const {
  settingsProblem_.clear();
  const SettingsFile file = SettingsFileNow();
  if (plat::WriteTrustedProfileChanges(changes, file.path.c_str(), file.owner, kMaxSettingsBytes)) return true;
  const int error = errno;
  settingsProblem_ =
      error == EWOULDBLOCK
          ? "The server's settings were not written: another program holds the lock of the folder " + file.folder +
                " and did not let go within a few seconds (the server's own saves take it only for a moment). "
                "Try again later."
          : "The server's settings were not written to " + file.path + ": " + SettingsFileText(error) + ".";
  return false;
}

bool RLocalServer::KeepDaemonIniOwnerOnly() const {
  const SettingsFile file = SettingsFileNow();
  return plat::KeepTrustedFileOwnerOnly(file.path, file.owner);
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
  // The install moves the server's files of a run without the unit into
  // the service's state folder: should the service not run, they go back.
  const plat::ServiceDefinition service = DaemonServiceDefinition(DaemonPath());
  const std::vector<NotedFile> beside = NoteFiles(folder_, service.stateFiles);
  // The unit is written before the running server is touched: when that
  // fails, nobody is cut off. It runs the server under the server's system
  // account, never as root.
  if (!services_.Install(service)) {
    failure_ = "The unit of the service could not be written.";
    std::string told;
    bool moved = false;
    (void)MoveBack(beside, service.stateFolder, &told, &moved);
    if (!told.empty()) failure_ += "\n" + told;
    return false;
  }
  if (!IsDaemonRunning()) return true;
  // What runs is the server started without the unit.
  StopAndWait(false);
  std::string why;
  if (services_.Start(kServiceName, &why)) return true;
  // The unit cannot run the server: the server comes back as it ran, on
  // its own files, and the unit goes, so that nothing asks systemd for it
  // again.
  const std::string refused = "The service " + std::string(kServiceName) + " did not start: " + why;
  (void)services_.Remove(kServiceName);
  std::string told;
  bool moved = false;
  if (!MoveBack(beside, service.stateFolder, &told, &moved)) {
    // Started now, it would make new, empty settings.
    failure_ = refused + "\nThe unit was removed again. " + told +
               "\nThe server was not started again: put its files back beside it, then start it.";
    return false;
  }
  if (IsDaemonRunning() || StartProgram())
    failure_ = refused + "\nThe unit was removed again; the server runs as before" +
               (moved ? ", on its files, which are back in " + folder_ + "." : std::string("."));
  else
    failure_ = refused + "\n" + failure_;
  if (!told.empty()) failure_ += "\n" + told;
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
