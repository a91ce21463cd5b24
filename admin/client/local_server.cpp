#include "admin/client/local_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "admin/client/server_list.h"
#include "platform/named_event.h"
#include "platform/object_name.h"
#include "platform/process.h"
#include "platform/runtime_scope.h"
#include "platform/service_launch.h"
#include "platform/service_host.h"
#include "platform/service_layout.h"
#include "platform/trusted_file.h"
#include "server/runtime/daemon_names.h"
#include "server/runtime/daemon_service.h"
#include "server/runtime/perf_count_block.h"

namespace {

constexpr int kStopRequests = 15;
// How often a start looks whether the server answers yet.
constexpr int kAnswerStepMs = 250;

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

// The account of a running server that is not ours: the owner of the lock
// it holds in the runtime folder. Only root can start a program as another.
std::optional<plat::ProgramAccount> RunningServerAccount() {
  const std::string folder = plat::RuntimeDirectory();
  struct stat st {};
  if (::geteuid() != 0 || folder.empty() ||
      ::lstat((folder + "/" + plat::internal::PlainObjectName(kDaemonEventName) + ".lock").c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode) || st.st_uid == ::geteuid())
    return std::nullopt;
  return plat::ProgramAccount{st.st_uid, st.st_gid};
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

bool RLocalServer::MoveBack(const std::vector<NotedFile>& noted,
                            const std::vector<plat::InstallReport::SetAside>& setAside, const std::string& stateFolder,
                            std::string* told, bool* moved) const {
  told->clear();
  *moved = false;
  std::vector<std::string> left, stays;
  // Root's own files come back as the very files they were; the account's
  // copies go, so that nothing in the state folder outlives the unit.
  for (const plat::InstallReport::SetAside& file : setAside) {
    if (::renameat2(AT_FDCWD, file.aside.c_str(), AT_FDCWD, file.original.c_str(), RENAME_NOREPLACE) != 0) {
      left.push_back(file.original + " is not back (" + std::strerror(errno) + "): root's file is " + file.aside);
      continue;
    }
    *moved = true;
    if (::unlink(file.copy.c_str()) != 0 && errno != ENOENT)
      stays.push_back(file.copy + " stays: " + std::strerror(errno));
  }
  // What the install moved lies in the state folder as the account's file.
  plat::AccountIds account{::geteuid(), ::getegid(), {}};
  struct stat folder {};
  if (plat::GivenFolderOwner(stateFolder) != plat::kNoOtherOwner && ::stat(stateFolder.c_str(), &folder) == 0)
    account = {folder.st_uid, folder.st_gid, {}};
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
    switch (plat::SystemServiceHost().MoveFile(from, to, "", account, &error)) {
      case plat::ServiceHost::Handover::kDone:
        // The program's folder is root's alone: the name is the file just made.
        if (::lchown(to.c_str(), file.uid, file.gid) != 0 || ::chmod(to.c_str(), file.mode) != 0) {
          left.push_back(to + " is back, but not as it was: " + std::strerror(errno));
        } else {
          *moved = true;
        }
        break;
      case plat::ServiceHost::Handover::kAbsent: left.push_back(to + " is gone, and not in " + stateFolder); break;
      case plat::ServiceHost::Handover::kRootsLeft:
      case plat::ServiceHost::Handover::kRootsSetAside: left.push_back(from + " is root's and is not moved back"); break;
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
      sleep_([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }),
      answers_([](int port) { return plat::LoopbackPortAnswers(port, kAnswerStepMs); }) {}

std::string RLocalServer::DaemonPath() const { return folder_ + kDaemonProgramName; }

std::string RLocalServer::ServerFilesFolder() const { return WithSlash(plat::ServerFilesFolder(DaemonIniPath())); }

std::string RLocalServer::DaemonIniPath() const {
  // The file the unit names while the service is installed, else the one
  // the server finds beside itself.
  if (services_.IsInstalled(kServiceName)) return DaemonServiceDefinition(DaemonPath()).arguments.front();
  return folder_ + kSettingsFileName;
}

uid_t RLocalServer::ServerFilesOwner() const { return plat::GivenFolderOwner(ServerFilesFolder()); }

RLocalServer::SettingsFile RLocalServer::SettingsFileNow() const {
  std::string path = DaemonIniPath();
  std::string folder = WithSlash(plat::ServerFilesFolder(path));
  const uid_t owner = plat::GivenFolderOwner(folder);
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

bool RLocalServer::StartProgram(const std::optional<plat::ProgramAccount>& as) {
  if (!HasLocalDaemon()) {
    failure_ = "There is no server program " + DaemonPath() + ".";
    return false;
  }
  std::string why;
  if (!plat::IsTrustedProgram(DaemonPath(), &why)) {
    failure_ = "The server program is not started: " + why + ".";
    return false;
  }
  int error = 0;
  const std::unique_ptr<plat::RWatchedStart> watched = plat::RWatchedStart::Start(DaemonPath(), as, &error);
  if (!watched) {
    failure_ = "The server program " + DaemonPath() + " could not be started: " + std::strerror(error) + ".";
    return false;
  }
  return AwaitAnswer(watched.get());
}

int RLocalServer::AdministrationPort() const {
  const plat::ProfileText ini = ReadDaemonIni();
  return static_cast<int>(ini.GetInt("GLOBAL", "LocalSetupPortNo", kDefaultLocalPort));
}

bool RLocalServer::AwaitAnswer(plat::RWatchedStart* watched) {
  const int port = AdministrationPort();
  for (int waited = 0; waited < kAnswerWaitMs; waited += kAnswerStepMs) {
    if (answers_(port)) return true;
    if (watched == nullptr) {
      sleep_(kAnswerStepMs);
    } else if (watched->WaitEnded(kAnswerStepMs)) {
      const std::string said = watched->LastLine();
      failure_ = "The server program stopped at once" + (said.empty() ? std::string(" and said nothing.") : ": " + said);
      return false;
    }
  }
  if (answers_(port)) return true;
  failure_ = "The server does not answer on its administration port " + std::to_string(port) + " within " +
             std::to_string(kAnswerWaitMs / 1000) + " seconds.";
  return false;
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
  report_.clear();
  if (IsServiceInstalled()) return true;
  if (!HasLocalDaemon()) {
    failure_ = "There is no server program " + DaemonPath() + ".";
    return false;
  }
  // The install moves the server's files of a run without the unit into
  // the service's state folder: should the service not run, they go back.
  const plat::ServiceDefinition service = DaemonServiceDefinition(DaemonPath());
  const std::vector<NotedFile> beside = NoteFiles(folder_, service.stateFiles);
  // A running server writes its files up to its end (its settings, its
  // start-up log): they are taken only once it has stopped, and it comes
  // back as the account it ran under when the service cannot run.
  const bool running = IsDaemonRunning();
  const std::optional<plat::ProgramAccount> ranAs = running ? RunningServerAccount() : std::nullopt;
  if (running) {
    StopAndWait(false);
    if (IsDaemonRunning()) {
      failure_ = "The server did not stop when asked, so the service was not installed: stop it, then try again.";
      return false;
    }
  }
  // The unit runs the server under the server's system account, never as
  // root.
  plat::InstallReport report;
  const bool installed = services_.Install(service, &report);
  for (const std::string& line : report.done) report_ += (report_.empty() ? "" : "\n") + line;
  std::string refused;
  if (!installed) {
    refused = "The unit of the service could not be written" +
              (report.failure.empty() ? std::string(".") : ": " + report.failure + ".");
  } else if (!running) {
    return true;
  } else {
    std::string why;
    if (services_.Start(kServiceName, &why)) {
      if (AwaitAnswer(nullptr)) return true;
      failure_ = "The service " + std::string(kServiceName) + " started. " + failure_ +
                 " See why with: journalctl -u " + kServiceName;
      return false;
    }
    // The unit cannot run the server: it goes, so that nothing asks
    // systemd for it again.
    refused = "The service " + std::string(kServiceName) + " did not start: " + why + "\nThe unit was removed again.";
    (void)services_.Remove(kServiceName);
  }
  // The server comes back as it ran, on its own files.
  std::string told;
  bool moved = false;
  if (!MoveBack(beside, report.setAside, service.stateFolder, &told, &moved)) {
    // Started now, it would make new, empty settings.
    failure_ = refused + " " + told;
    if (running)
      failure_ += "\nThe server was not started again: put its files back beside it, then start it with: " +
                  DaemonPath();
    return false;
  }
  if (!running) {
    failure_ = refused + (told.empty() ? "" : "\n" + told);
    return false;
  }
  if (StartProgram(ranAs))
    failure_ = refused + " The server runs as before" +
               (moved ? ", on its files, which are back in " + folder_ + "." : std::string("."));
  else
    failure_ = refused + " The server did not come back: " + failure_ + "\nStart it by hand with: " + DaemonPath();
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
