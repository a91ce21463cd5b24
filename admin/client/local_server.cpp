#include "admin/client/local_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "admin/client/server_list.h"
#include "platform/drive_file.h"
#include "platform/named_event.h"
#include "platform/process.h"
#include "platform/runtime_scope.h"
#include "platform/service_launch.h"
#include "platform/service_host.h"
#include "platform/service_layout.h"
#include "platform/trusted_file.h"
#include "server/runtime/admin_port_state.h"
#include "server/runtime/daemon_names.h"
#include "server/runtime/daemon_service.h"
#include "server/runtime/perf_count_block.h"

namespace {

namespace fs = std::filesystem;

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

// path with links resolved, or as given when it cannot be.
std::string Resolved(const std::string& path) {
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace

std::vector<RLocalServer::NotedFile> RLocalServer::NoteFiles(const std::string& folder,
                                                             const std::vector<std::string>& names) {
  std::vector<NotedFile> noted;
  for (const std::string& name : names) {
    struct stat st {};
    if (::lstat((folder + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      noted.push_back({name, st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777), st.st_dev, st.st_ino});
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
    std::string error;
    if (!plat::SystemServiceHost().PutBack(file.original, file.aside, file.copy, &error)) {
      left.push_back(file.original + " is not back (" + error + "): root's file is " + file.aside);
      continue;
    }
    *moved = true;
    if (!error.empty()) stays.push_back(error);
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
      // The very file of before was never moved: nothing to say. Another
      // one there was made again by the server, still running.
      const bool same = st.st_dev == file.dev && st.st_ino == file.ino;
      if (!same && ::lstat(from.c_str(), &st) == 0) stays.push_back(from + " stays: the server made " + to + " again");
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

RLocalServer::RLocalServer(std::string programFolder, RServiceManager& services)
    : folder_(std::move(programFolder)),
      services_(services),
      sleep_([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }),
      answers_([this](int port) {
        // Another program may hold the port: only our server's answer counts.
        if (!plat::LoopbackPortAnswers(port, kAnswerStepMs)) return false;
        const std::optional<plat::LockHolder> holder = holder_();
        return holder && plat::ProcessListensOn(holder->pid, port);
      }),
      holder_([this] { return plat::LockHolderOf(LocalDaemon().lockFile); }) {}

std::string RLocalServer::DaemonPath() const { return folder_ + kDaemonProgramName; }

std::string RLocalServer::ServerFilesFolder() const { return WithSlash(plat::ServerFilesFolder(DaemonIniPath())); }

std::string RLocalServer::DaemonIniPath() const {
  return LocalSettingsFile(folder_, services_.IsInstalled(kServiceName));
}

plat::FoundServer RLocalServer::LocalDaemon() const { return FindLocalDaemon(DaemonIniPath()); }

bool RLocalServer::IsDaemonRunning() const { return LocalDaemon().event != nullptr; }

std::string RLocalServer::DrivesFilePath() const { return ServerFilesFolder() + kDrivesFileName; }

RServerDriveTable RLocalServer::ServedDrives() const {
  const bool service = services_.IsInstalled(kServiceName);
  return ServedDriveTable(DrivesFilePath(), ServerFilesOwner(),
                          service ? plat::DriveTable::Parse("C=/") : plat::DriveTable::FromEnvironment());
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
  const plat::FoundServer server = LocalDaemon();
  if (!server.event) return 1;
  if (server.runtimeFolder.empty()) return 0;
  const auto view = OpenPerfCountBlock(server.runtimeFolder);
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
  const std::unique_ptr<plat::RWatchedStart> watched =
      plat::RWatchedStart::Start(DaemonPath(), as, &error, plat::EnvironmentLeftOut(DrivesFilePath()));
  if (!watched) {
    failure_ = "The server program " + DaemonPath() + " could not be started: " + std::strerror(error) + ".";
    return false;
  }
  return AwaitAnswer(watched.get(), as);
}

int RLocalServer::AdministrationPort(const std::optional<plat::ProgramAccount>& as) const {
  if (!as) return static_cast<int>(ReadDaemonIni().GetInt("GLOBAL", "LocalSetupPortNo", kDefaultLocalPort));
  // The file of the account the server runs as, read for its port alone:
  // root takes it as that account's, and loads nothing of it.
  std::string text;
  if (!plat::ReadTrustedFile(SettingsFileNow().path, as->uid, &text, kMaxSettingsBytes)) text.clear();
  return static_cast<int>(plat::ProfileText(std::move(text)).GetInt("GLOBAL", "LocalSetupPortNo", kDefaultLocalPort));
}

bool RLocalServer::MayStartAgainAs(const std::optional<plat::LockHolder>& holder,
                                   std::optional<plat::ProgramAccount>* as, std::string* why) const {
  as->reset();
  if (!holder) {
    *why = "no process held the server's lock";
    return false;
  }
  const std::string process = "the process that held the server's lock (" + std::to_string(holder->pid) + ")";
  if (holder->exe != Resolved(DaemonPath())) {
    *why = process + " ran " + holder->exe + ", not " + DaemonPath();
    return false;
  }
  // The server takes its settings file as its one argument, else the one
  // beside it.
  const std::string ours = Resolved(folder_) + "/" + kSettingsFileName;
  std::string settings = ours;
  if (!holder->args.empty()) {
    const std::string& given = holder->args.front();
    settings = fs::path(given.starts_with('/') ? given : holder->cwd + "/" + given).lexically_normal().string();
  }
  if (holder->args.size() > 1 || Resolved(settings) != ours) {
    *why = process + " ran on " + (holder->args.empty() ? ours : holder->args.front()) + ", not on " + ours;
    return false;
  }
  if (holder->uid == ::geteuid()) return true;
  if (::geteuid() != 0) {
    *why = process + " ran as uid " + std::to_string(holder->uid) + ", and only root starts a program as another";
    return false;
  }
  // It keeps the rights it ran with: the port right only where it had it.
  *as = plat::ProgramAccount{holder->uid, holder->gid, holder->lowPorts};
  return true;
}

bool RLocalServer::AdministrationPortHeld(int port) const {
  const std::string folder = LocalDaemon().runtimeFolder;
  const std::optional<plat::LockHolder> holder = holder_();
  // Believed only from a folder of the server's account alone.
  return holder && !folder.empty() && HeldAdminPort(folder, holder->uid) == port;
}

std::string RLocalServer::HeldPortLine(int port) const {
  // The log is made anew at each start: what it holds is this start's.
  const int fd = plat::OpenTrustedFile(ServerFilesFolder() + kStartUpLogFileName, O_RDONLY, ServerFilesOwner());
  if (fd < 0) return {};
  constexpr off_t kTail = 64 * 1024;
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0) {
    const off_t from = st.st_size > kTail ? st.st_size - kTail : 0;
    text.resize(static_cast<std::size_t>(st.st_size - from));
    const ssize_t n = ::pread(fd, text.data(), text.size(), from);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  ::close(fd);
  // The server's own words for a port it cannot listen on, for this port.
  const std::string number = "Port number " + std::to_string(port) + " ";
  std::string found;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line(text.data() + start, end - start);
    if (line.find("SERVER IS NOT LISTENING") != std::string_view::npos && line.find(number) != std::string_view::npos)
      found = std::string(line.substr(line.find("SERVER IS NOT LISTENING")));
    start = end + 1;
  }
  while (!found.empty() && (found.back() == '\r' || found.back() == ' ')) found.pop_back();
  return found;
}

bool RLocalServer::AwaitAnswer(plat::RWatchedStart* watched, const std::optional<plat::ProgramAccount>& as) {
  const int port = AdministrationPort(as);
  for (int waited = 0; waited < kAnswerWaitMs; waited += kAnswerStepMs) {
    if (answers_(port)) return true;
    // Another program holds the port: the server runs on without it and
    // says so in its runtime folder; waiting longer would not change that.
    if (AdministrationPortHeld(port)) {
      const std::string said = HeldPortLine(port);
      failure_ = "The server runs, but not on its administration port " + std::to_string(port) + ": " +
                 (said.empty() ? std::string("another program holds it.") : said);
      return false;
    }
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
  const plat::FoundServer server = LocalDaemon();
  if (!server.event) return;
  if (service && !server.IsHandRun())
    (void)services_.Stop(kServiceName);
  else
    (void)server.event->SetEvent();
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
  // back as the account it ran under when the service cannot run. A server
  // on the service's settings (a run by hand as its account, in a runtime
  // folder of its own) is not this one to stop: the install would merge
  // into the file it writes.
  if (const std::string other = ServerOnFileText(service.arguments.front(), DaemonPath()); !other.empty()) {
    failure_ = "The service was not installed: " + other + ".";
    return false;
  }
  const bool running = IsDaemonRunning();
  // Who ran it, taken from the process itself while it still runs: the
  // lock file's owner may be anyone who made a file of that name.
  std::optional<plat::ProgramAccount> ranAs;
  std::string notAgain;
  const bool again = running && MayStartAgainAs(holder_(), &ranAs, &notAgain);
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
  const plat::ClashChoice choice = clashChoice_;
  clashChoice_ = plat::ClashChoice::kRefuse;
  const bool installed = services_.Install(service, &report, choice);
  report_ = Lines(report.done);
  std::string refused;
  if (!installed) {
    refused = "The unit of the service could not be written" +
              (report.failure.empty() ? std::string(".") : ": " + report.failure + ".");
  } else if (!running) {
    return true;
  } else {
    std::string why;
    if (services_.Start(kServiceName, &why)) {
      if (AwaitAnswer(nullptr)) {
        if (report.enabled) {
          report.done.back() = plat::EnabledLine(kServiceName, "VeltoAdmin");
          report_ = Lines(report.done);
        }
        return true;
      }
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
  const bool movedBack = MoveBack(beside, report.setAside, service.stateFolder, &told, &moved);
  const std::string kept = KeptAsideText(report.keptAside, service.account);
  if (!kept.empty()) told += (told.empty() ? "" : "\n") + kept;
  if (!movedBack) {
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
  if (!again)
    failure_ = refused + " The server was not started again: " + notAgain + ". Start it by hand with: " + DaemonPath();
  else if (StartProgram(ranAs))
    failure_ = refused + " The server runs as before" +
               (moved ? ", on its files, which are back in " + folder_ + "." : std::string("."));
  else
    failure_ = refused + " The server did not come back: " + failure_ + "\nStart it by hand with: " + DaemonPath();
  if (!told.empty()) failure_ += "\n" + told;
  return false;
}

std::string RLocalServer::ServiceClashNote() {
  if (IsServiceInstalled()) return {};
  return plat::ServiceClashQuestion(services_.Clashes(DaemonServiceDefinition(DaemonPath())));
}

std::string KeptAsideText(const std::vector<plat::InstallReport::Kept>& keptAside, const std::string& account) {
  std::string text;
  for (const plat::InstallReport::Kept& file : keptAside) {
    text += (text.empty() ? "" : "\n") + std::string("The service's ") + file.file + " of before stays as " +
            file.kept + ", as the install had kept it; to give it back to the service, run: runuser -u " + account +
            " -- mv -n " + ShellWord(file.kept) + " " + ShellWord(file.file);
  }
  return text;
}

std::string RLocalServer::TakeBackNote() {
  if (!IsServiceInstalled()) return {};
  const plat::ServiceDefinition service = DaemonServiceDefinition(DaemonPath());
  const std::string theirs = service.arguments.front();
  const std::string ours = folder_ + kSettingsFileName;
  std::string note;
  if (plat::IsRootsSetAside(plat::SetAsideName(ours)) && !FileExists(ours))
    note = "The server will run on root's own settings of before the service: " + plat::SetAsideName(ours) +
           " becomes " + ours + " again.";
  else if (FileExists(ours))
    note = "The server will run on root's settings in " + ours + ", as they were before the service.";
  else
    note = "There are no settings of root's beside the server program, so the server will not be started "
           "again: started, it would make new, empty ones.";
  return note + "\n\nThe service's settings, with every change made while it ran as the service, stay in " + theirs +
         " (its other files beside them, in " + service.stateFolder +
         "). Root's server does not load them: they are the service account's, and may name a program library. To "
         "take them over, read them first, then, with the server stopped, copy them as root's own, with their drive "
         "table:\ninstall -o root -g root -m 0600 " + ShellWord(theirs) + " " + ShellWord(ours) +
         " && install -o root -g root -m 0644 " + ShellWord(service.stateFolder + "/" + kDrivesFileName) + " " +
         ShellWord(folder_ + kDrivesFileName);
}

bool RLocalServer::TakeBackRootsFiles() {
  bool allBack = true;
  const plat::ServiceDefinition service = DaemonServiceDefinition(DaemonPath());
  for (const std::string& name : service.stateFiles) {
    const std::string original = folder_ + name;
    const std::string aside = plat::SetAsideName(original);
    struct stat st {};
    // Nothing set aside: nothing to tell.
    if (::lstat(aside.c_str(), &st) != 0) continue;
    // Unlike an undone install, the service's copy stays: it holds every
    // change made while the service ran, and the note said where it is.
    // A file made meanwhile is never replaced: that one stays, and so does root's.
    std::string error;
    if (plat::SystemServiceHost().PutBack(original, aside, "", &error)) {
      report_ += (report_.empty() ? "" : "\n") + aside + " is " + original + " again.";
    } else {
      report_ += (report_.empty() ? "" : "\n") + aside + " is not put back: " + error + ".";
      // A log is kept, not served from: another one there holds nothing back.
      const bool log = std::find(service.logFiles.begin(), service.logFiles.end(), name) != service.logFiles.end();
      allBack = allBack && log;
    }
  }
  return allBack;
}

bool RLocalServer::RemoveService() {
  failure_.clear();
  report_.clear();
  if (!IsServiceInstalled()) return true;
  const bool running = IsDaemonRunning();
  const std::string theirs = DaemonServiceDefinition(DaemonPath()).arguments.front();
  StopAndWait(true);
  if (!services_.Remove(kServiceName)) {
    failure_ = "The unit of the service could not be removed.";
    return false;
  }
  const bool allBack = TakeBackRootsFiles();
  if (!running || IsDaemonRunning()) return true;
  if (!allBack) {
    // Started now, it would run on a file root never had before the
    // service, a drive table perhaps.
    failure_ = "The unit of the service was removed. The server was not started again, as not every file of root's "
               "came back:\n" + report_ + "\nSettle those, then start it with: " + DaemonPath();
    return false;
  }
  if (!FileExists(folder_ + kSettingsFileName)) {
    failure_ = "The unit of the service was removed. The server was not started again: there are no settings of "
               "root's in " + folder_ + ", and started it would make new, empty ones. The service's settings are in " +
               theirs + ".";
    return false;
  }
  if (StartProgram()) return true;
  failure_ = "The unit of the service was removed. The server did not come back: " + failure_ +
             "\nStart it by hand with: " + DaemonPath();
  return false;
}
