#include "server/runtime/daemon_entry.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/lock_holder.h"
#include "platform/named_event.h"
#include "platform/runtime_scope.h"
#include "platform/service.h"
#include "platform/service_host.h"
#include "platform/settings_lock.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "server/runtime/command_line.h"
#include "server/runtime/admin_port_state.h"
#include "server/runtime/daemon_names.h"
#include "server/runtime/daemon_service.h"
#include "server/runtime/daemon_state.h"
#include "server/runtime/ftps_window.h"
#include "server/runtime/start_drives.h"
#include "server/runtime/start_files.h"

namespace {

constexpr std::uint32_t kAnotherServerRuns = 100;

// How long the stop switch waits for a server to go, and the service's
// start for a server in its way (systemd gives a start 90 s by default).
constexpr std::chrono::milliseconds kStopSwitchWait{3600};
constexpr std::chrono::milliseconds kServiceStartWait{60000};

// Exit statuses: a run or switch that did its work, one that failed, and a
// command line that was not understood.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Thrown inside DaemonMain when a start-up step fails.
struct RServExcept {
  std::uint32_t serviceCode;  // 0 or kAnotherServerRuns
  std::uint32_t error;        // errno of the failed step
  const char* step;           // what failed, for the one line on stderr
  std::string text = {};      // the whole line instead, when not empty
  std::string advice = {};    // with kAnotherServerRuns: what to do, for a run by hand
};

// Main-thread state of the shell.
struct Shell {
  bool serviceMode = false;
  bool statusHandle = false;  // reports go to systemd
  bool running = false;
  bool serving = false;  // its listeners are open: systemd has heard "ready"
  bool paused = false;
  bool stopRaisedHere = false;  // this process raised its own stop flag
  std::unique_ptr<plat::ControlChannel> channel;
  std::unique_ptr<plat::NamedEvent> daemonEvent;
  // Held on the settings file for the run: one server per settings file.
  std::unique_ptr<plat::NamedEvent> settingsLock;
  std::thread serverThread;
};
Shell g_shell;

void SetDaemonEvent() {
  g_shell.stopRaisedHere = true;
  if (g_shell.daemonEvent && !g_shell.daemonEvent->SetEvent()) {
    // The flag cannot be raised: closing the window directly is the only
    // other way to reach the server thread.
    if (RFTPSWindow* w = RFTPSWindow::Instance())
      plat::PostMessage(w->hwnd(), plat::WM_CLOSE, 0, 0);
  }
}

bool ReportServiceStatus(std::uint32_t state, std::uint32_t win32Exit,
                         std::uint32_t serviceExit, std::uint32_t checkPoint) {
  if (!g_shell.statusHandle) return true;
  plat::SERVICE_STATUS st;
  st.dwCurrentState = state;
  st.dwWin32ExitCode = serviceExit != 0 ? plat::ERROR_SERVICE_SPECIFIC_ERROR : win32Exit;
  st.dwServiceSpecificExitCode = serviceExit;
  st.dwCheckPoint = checkPoint;
  if (plat::SetServiceStatus(st)) return true;
  // A manager that refuses our reports must not be left with a server it
  // cannot see: stop.
  SetDaemonEvent();
  return false;
}

// systemd has no interrogate control and sends stop for a shutdown too, so
// only these three arrive; they come while the server thread runs.
void ServiceControlHandler(std::uint32_t control) {
  using namespace plat;
  switch (control) {
    case SERVICE_CONTROL_STOP:
      ReportServiceStatus(SERVICE_STOP_PENDING, 0, 0, 1);
      SetDaemonEvent();
      break;
    case SERVICE_CONTROL_PAUSE:
      if (!g_shell.paused) {
        ReportServiceStatus(SERVICE_PAUSE_PENDING, 0, 0, 1);
        ServerOffline = true;
        g_shell.paused = true;
      }
      ReportServiceStatus(SERVICE_PAUSED, 0, 0, 0);
      break;
    case SERVICE_CONTROL_CONTINUE:
      if (g_shell.paused) {
        ReportServiceStatus(SERVICE_CONTINUE_PENDING, 0, 0, 1);
        ServerOffline = false;
        g_shell.paused = false;
      }
      // Before the listeners are open, "ready" waits for them.
      if (g_shell.serving) ReportServiceStatus(SERVICE_RUNNING, 0, 0, 0);
      break;
    default:
      break;
  }
}

void ServerThreadProc(ServerCoreFactory makeCore) {
  tzset();
  plat::timeBeginPeriod(1);
  {
    auto window = std::make_unique<RFTPSWindow>(std::move(makeCore));
    plat::MSG msg;
    while (plat::GetMessage(&msg)) plat::DispatchMessage(msg);
  }  // deleting the window tears the server down
  plat::timeEndPeriod(1);
  g_shell.channel->Wake();
}

void EndDaemonMain(std::uint32_t code, std::uint32_t error) {
  if (g_shell.serverThread.joinable()) {
    // Only after a failure once the thread runs: stop it in order instead
    // of cutting it off, then report.
    SetDaemonEvent();
    g_shell.serverThread.join();
  }
  // The names disappear with them, before the other server is found.
  g_shell.daemonEvent.reset();
  DaemonEvent = nullptr;
  g_shell.settingsLock.reset();
  SettingsFileLock = nullptr;
  if (g_shell.statusHandle) {
    ReportServiceStatus(plat::SERVICE_STOPPED, error, code, 0);
    if (code == kAnotherServerRuns) StopRunningServer(SettingsFilePath, kStopSwitchWait);
  }
  g_shell.channel.reset();
  g_shell.statusHandle = false;
  g_shell.running = false;
  g_shell.serving = false;
  g_shell.paused = false;
}

// A run by hand that another program stopped through its flag says so
// where it was started, else its terminal would just fall silent.
void TellStopAskedElsewhere() {
  const bool raised = (g_shell.daemonEvent && g_shell.daemonEvent->IsSet()) ||
                      (g_shell.settingsLock && g_shell.settingsLock->IsSet());
  if (!raised || g_shell.stopRaisedHere) return;
  std::fprintf(stderr,
               "VeltoDaemon: asked to stop by another program (VeltoDaemon /S, VeltoAdmin, VeltoTray, or the "
               "service's start on the same settings file): it has stopped\n");
}

// What this server notes in its locks for whoever finds them.
plat::RunningServer ThisServer() {
  return {getpid(), SettingsFilePath, plat::ConfiguredRuntimeDirectory(), g_shell.serviceMode ? kServiceName : ""};
}

// The service's start finds another server on its settings (a run by hand
// as its account): it asks that one to stop and, within what systemd
// waits for a start, waits for it to go, so that one systemctl start
// starts the service. True when it went; what it found is said either way.
bool ServiceAskedItAway(const std::string& found) {
  if (!g_shell.serviceMode) return false;
  std::fprintf(stderr, "VeltoDaemon: %s; it is asked to stop, and this service starts once it has gone\n",
               found.c_str());
  ReportServiceStatus(plat::SERVICE_START_PENDING, 0, 0, 2);
  return StopRunningServer(SettingsFilePath, kServiceStartWait) == StopResult::kAsked;
}

// One server per settings file, whatever its runtime folder: two would
// lose each other's saves. Taken before the runtime folder's event, so that
// a second start on the same file names the server that holds it.
void TakeSettingsFileLock() {
  plat::NamedEvent::CreateResult result;
  int error = 0;
  plat::RunningServer holder;
  g_shell.settingsLock = plat::TakeSettingsLock(SettingsFilePath, ThisServer(), &result, &error, &holder);
  // The other server's file as it names it: the spelling typed here may be
  // another one of the same file.
  const auto runningFile = [&holder] { return holder.settingsFile.empty() ? SettingsFilePath : holder.settingsFile; };
  if (result == plat::NamedEvent::CreateResult::kAlreadyExists &&
      ServiceAskedItAway("another server runs on " + RunningServerText(holder, runningFile()))) {
    g_shell.settingsLock = plat::TakeSettingsLock(SettingsFilePath, ThisServer(), &result, &error, &holder);
  }
  if (result == plat::NamedEvent::CreateResult::kAlreadyExists) {
    throw RServExcept{kAnotherServerRuns, 0, nullptr, "another server runs on " + RunningServerText(holder, runningFile()),
                      "Stop that one with: " + StopServerLine(holder, plat::GetModuleFileName(), runningFile())};
  }
  if (!g_shell.settingsLock && (error == EACCES || error == EROFS)) {
    // An account that may not write the folder saves no settings there
    // either (a save is a rename in that folder): it cannot lose another
    // server's saves, and runs on, kept off only in its runtime folder.
    // Only the folder's own refusal comes here: what lies at the lock's
    // name is EEXIST.
    std::fprintf(stderr,
                 "VeltoDaemon: cannot make its lock %s beside its settings file (%s): this account saves no settings "
                 "there; only its runtime folder keeps a second server off\n",
                 plat::SettingsLockOf(SettingsFilePath).Path().c_str(), std::strerror(error));
    return;
  }
  if (!g_shell.settingsLock) {
    throw RServExcept{0, static_cast<std::uint32_t>(error), nullptr,
                      "cannot make its lock " + plat::SettingsLockOf(SettingsFilePath).Path() +
                          " beside its settings file: " +
                          (error == EPERM   ? std::string("the folder is neither root's nor this account's, nor given "
                                                            "to its owner by root in a folder only root writes")
                           : error == EEXIST ? std::string("something that is no lock of its own lies at that name (a "
                                                            "link, or a file of another account's or of another kind) "
                                                            "and this account may not remove it; remove it, or keep the "
                                                            "settings in a folder where other accounts add no names")
                                             : std::strerror(error))};
  }
  SettingsFileLock = g_shell.settingsLock.get();
}

// One server per runtime folder: its event is how VeltoAdmin, VeltoTray
// and the stop switch find "the" server of that folder.
void TakeRuntimeFolderEvent() {
  const std::string folder = plat::ConfiguredRuntimeDirectory();
  const auto held = [&folder](const std::string& note) {
    const plat::RunningServer other = plat::ParseRunningServerNote(note);
    std::string text = "another server runs with the runtime folder " + folder;
    if (!other.settingsFile.empty()) text += ", on " + RunningServerText(other, other.settingsFile);
    // Beside that one, the port these settings name may be its own.
    bool named = false;
    const int port = AdminPortOf(SettingsFilePath, &named);
    const bool othersPort = other.pid > 0 && plat::ProcessListensOn(other.pid, port);
    return RServExcept{kAnotherServerRuns, 0, nullptr, text,
                       "One server runs per runtime folder, which VELTO_RUNTIME_DIR names; to run this one beside "
                       "that one, give it a folder of its own: " +
                           OwnRuntimeFolderLine(plat::GetModuleFileName(), SettingsFilePath) + "\n" +
                           AdminPortBesideText(SettingsFilePath, port, named, othersPort)};
  };
  if (auto other = plat::NamedEvent::OpenEvent(kDaemonEventName)) throw held(other->Note());
  plat::NamedEvent::CreateResult result;
  int error = 0;
  g_shell.daemonEvent = plat::NamedEvent::CreateEvent(kDaemonEventName, &result, &error, plat::EventScope::kServer,
                                                      plat::RunningServerNote(ThisServer()));
  if (result == plat::NamedEvent::CreateResult::kAlreadyExists) {
    auto other = plat::NamedEvent::OpenEvent(kDaemonEventName);
    throw held(other ? other->Note() : std::string());
  }
  if (!g_shell.daemonEvent) {
    // EPERM: a folder whose name another account could swap.
    throw RServExcept{0, static_cast<std::uint32_t>(error), nullptr,
                      "cannot make its lock in the runtime folder " + folder + ": " +
                          (error == EPERM ? std::string("it is neither root's nor this account's, nor given to "
                                                        "its owner by root in a folder only root writes")
                                          : std::strerror(error)) +
                          "; VELTO_RUNTIME_DIR gives it a folder of its own: " +
                          OwnRuntimeFolderLine(plat::GetModuleFileName(), SettingsFilePath)};
  }
}

// Returns the exit status; a failure also gets one line on stderr (the
// journal, under systemd).
int DaemonMain(const DaemonCommandLine& line, ServerCoreFactory makeCore, const NamedLibraries& libraries) {
  try {
    // Before any thread starts, so that every thread inherits the blocked
    // control signals and only this one takes them.
    g_shell.channel = plat::ControlChannel::Create();
    if (!g_shell.channel)
      throw RServExcept{0, static_cast<std::uint32_t>(errno), "cannot take the control signals"};
    if (g_shell.serviceMode) {
      g_shell.statusHandle = true;
      if (!ReportServiceStatus(plat::SERVICE_START_PENDING, 0, 0, 1))
        throw RServExcept{0, static_cast<std::uint32_t>(errno), "systemd's notify socket refused the report"};
    }
    // Before anything is made or loaded, and before systemd hears "ready":
    // a server that cannot take its settings file must not run on defaults.
    if (line.settingsPath != nullptr) SettingsFilePath = line.settingsPath;
    SettleSettingsFilePath();
    if (!g_shell.serviceMode && line.settingsPath == nullptr) {
      if (const auto lines = SettingsWentToServiceLines(plat::GetModuleFileName(), SettingsFilePath); !lines.empty()) {
        std::string text;
        for (const std::string& told : lines) text += (text.empty() ? "" : "\n") + told;
        throw RServExcept{0, ENOENT, nullptr, std::move(text)};
      }
    }
    const bool madeNew = !IsRegularFileAt(SettingsFilePath);
    int refused = 0;
    if (std::string problem = StartFilesProblem(libraries, &refused); !problem.empty())
      throw RServExcept{0, static_cast<std::uint32_t>(refused), nullptr, std::move(problem)};

    TakeSettingsFileLock();
    TakeRuntimeFolderEvent();
    DaemonEvent = g_shell.daemonEvent.get();
    // Under the lock: what a killed server said of its port is not this
    // start's. Without a folder of this account's own no word is kept (the
    // listener's opening says so in the start-up log), and none is believed.
    if (const std::string own = plat::InstanceDirectory(); !own.empty() && !ForgetAdminPortHeld(own)) {
      const int error = errno;
      throw RServExcept{0, static_cast<std::uint32_t>(error), nullptr,
                        "cannot remove an earlier start's " + AdminPortStatePath(own) + ": " + std::strerror(error)};
    }

    // Under the lock, so that two first starts never make two tables.
    bool drivesMade = false;
    if (std::string problem = SettleDriveTable(&drivesMade); !problem.empty())
      throw RServExcept{0, EINVAL, nullptr, std::move(problem)};

    if (line.showLog) HideDaemonWindow = false;
    if (madeNew && !g_shell.serviceMode) {
      // Else a first run in an empty folder says nothing at all.
      std::fprintf(stderr,
                   "VeltoDaemon: there was no settings file %s: a new one is made there, with no domain yet, so "
                   "nothing is served until one is added (with VeltoAdmin; docs/settings.md describes every "
                   "setting); the start-up log is %s\n",
                   SettingsFilePath.c_str(), StartUpLogFilePath().c_str());
    }
    if (drivesMade) {
      // Every later start reads this file, so the table is told once, here.
      const char* given = std::getenv("VELTO_DRIVES");
      std::fprintf(stderr,
                   "VeltoDaemon: these settings are served with the drive table %s, made now from %s: %s; every "
                   "later start on them serves the same folders\n",
                   DrivesFilePath().c_str(),
                   given != nullptr ? "VELTO_DRIVES" : "the default (no VELTO_DRIVES: C: is the host root /)",
                   DriveTableInForce().c_str());
    }
    // A service's start-up lines reach the journal through the log.
    if (!g_shell.serviceMode) {
      for (const std::string& told : UnreachableDriveFolders()) std::fprintf(stderr, "VeltoDaemon: %s\n", told.c_str());
    }

    try {
      g_shell.serverThread = std::thread(ServerThreadProc, std::move(makeCore));
    } catch (const std::system_error& e) {
      throw RServExcept{0, static_cast<std::uint32_t>(e.code().value()), "cannot start the server thread"};
    }
    g_shell.running = true;
    g_shell.paused = false;

    for (;;) {
      const std::uint32_t control = g_shell.channel->Wait();
      if (control == plat::ControlChannel::kWoken) break;  // the server thread ended
      if (control == plat::ControlChannel::kServing) {
        if (g_shell.serving) continue;  // a later rebuild of the listeners
        g_shell.serving = true;
        // A refused report stops the server (ReportServiceStatus).
        if (!g_shell.paused) ReportServiceStatus(plat::SERVICE_RUNNING, 0, 0, 0);
        continue;
      }
      ServiceControlHandler(control);
    }
    g_shell.serverThread.join();
    TellStopAskedElsewhere();
  } catch (const RServExcept& e) {
    if (e.serviceCode == kAnotherServerRuns) {
      // The service asks the other server to stop (EndDaemonMain), so that
      // the manager's next start finds the place free.
      if (g_shell.statusHandle)
        std::fprintf(stderr, "VeltoDaemon: %s; it is asked to stop, and this service ends\n", e.text.c_str());
      else
        std::fprintf(stderr, "VeltoDaemon: %s; this one ends. %s\n", e.text.c_str(), e.advice.c_str());
    } else if (!e.text.empty()) {
      std::fprintf(stderr, "VeltoDaemon: %s\n", e.text.c_str());
    } else {
      std::fprintf(stderr, "VeltoDaemon: %s: %s\n", e.step, std::strerror(static_cast<int>(e.error)));
    }
    EndDaemonMain(e.serviceCode, e.error);
    return kExitFailed;
  }
  EndDaemonMain(0, 0);
  return kExitDone;
}

// Where root's files and the service's of before both changed a key, an
// administrator at a terminal answers the question VeltoAdmin's box asks,
// and the answer decides only those keys. Without a terminal, or with
// another answer, the install stops and prints what to run for each file.
plat::ClashChoice AskedClashChoice(const plat::ServiceDefinition& service) {
  if (::isatty(STDIN_FILENO) != 1) return plat::ClashChoice::kRefuse;
  const std::string question = plat::ServiceClashQuestion(plat::ServiceClashes(service, plat::SystemServiceHost()));
  if (question.empty()) return plat::ClashChoice::kRefuse;
  std::printf("%s\n\nYes (y) or No (n)? Anything else changes nothing: ", question.c_str());
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer)) std::printf("\n");
  std::erase_if(answer, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (answer == "y" || answer == "yes") return plat::ClashChoice::kKeepService;
  if (answer == "n" || answer == "no") return plat::ClashChoice::kKeepRoots;
  return plat::ClashChoice::kRefuse;
}

// The I switch. The administrator sees what was made and, on failure,
// why.
int InstallDaemonService() {
  plat::InstallReport report;
  const plat::ServiceDefinition service = DaemonServiceDefinition(plat::GetModuleFileName());
  // A server writes its settings and start-up log up to its end: the
  // install would move them from under it, and the service could not start
  // beside it.
  if (const std::string running = ServerOnServiceFiles(service); !running.empty()) {
    std::fprintf(stderr, "VeltoDaemon /I: %s\n", running.c_str());
    return kExitFailed;
  }
  const bool installed =
      plat::InstallService(service, plat::SystemServiceHost(), &report, AskedClashChoice(service));
  for (const std::string& line : report.done) std::printf("%s\n", line.c_str());
  if (installed) {
    for (const std::string& line : CertificateAdvice(service)) std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
  if (installed) return kExitDone;
  std::fprintf(stderr, "VeltoDaemon /I: %s\n", report.failure.c_str());
  return kExitFailed;
}

// The settings files the S switch looks for a server on: the one named,
// else the program's own and, once its settings went to the service, the
// service's (a run by hand as its account takes a runtime folder of its
// own when systemd has removed the service's).
std::vector<std::string> StopSwitchFiles(const DaemonCommandLine& line) {
  if (line.settingsPath != nullptr) SettingsFilePath = line.settingsPath;
  if (!SettleSettingsFilePath()) return {};
  std::vector<std::string> files = {SettingsFilePath};
  if (line.settingsPath == nullptr) {
    const plat::ServiceDefinition service = DaemonServiceDefinition(plat::GetModuleFileName());
    if (service.arguments.front() != SettingsFilePath && plat::UnitRunsProgram(service))
      files.push_back(service.arguments.front());
  }
  return files;
}

// The S switch.
int StopSwitch(const DaemonCommandLine& line) {
  const std::vector<std::string> files = StopSwitchFiles(line);
  StopResult result = StopResult::kNoServer;
  for (std::size_t i = 0; i < files.size() && result == StopResult::kNoServer; ++i) {
    plat::FoundServer found = FindLocalDaemon(files[i]);
    // The runtime folder's server only once no settings file has one.
    if (found.bySettingsFile || i + 1 == files.size()) result = StopServer(std::move(found), kStopSwitchWait);
  }
  if (files.empty()) result = StopServer(FindLocalDaemon({}), kStopSwitchWait);
  std::string on;
  for (const std::string& file : files) on += (on.empty() ? " on " : " nor on ") + file;
  switch (result) {
    case StopResult::kNoServer:
      std::fprintf(stderr, "VeltoDaemon /S: no server is running%s, nor with the runtime folder %s\n", on.c_str(),
                   plat::ConfiguredRuntimeDirectory().c_str());
      return kExitFailed;
    case StopResult::kNotAsked:
      std::fprintf(stderr, "VeltoDaemon /S: the stop request could not be written (runtime folder %s)\n",
                   plat::ConfiguredRuntimeDirectory().c_str());
      return kExitFailed;
    case StopResult::kAsked:
    case StopResult::kStillGoing:
      break;
  }
  return kExitDone;
}

}  // namespace

void MarkServing() {
  ListenersOpen = true;
  // Set before the server thread starts and reset only after it ended.
  if (g_shell.channel) g_shell.channel->MarkServing();
}

StopResult StopServer(plat::FoundServer found, std::chrono::milliseconds wait) {
  if (!found.event) return StopResult::kNoServer;
  // Setting the flag stops a server of either kind; systemd sees the
  // service's main process end.
  const bool asked = found.event->SetEvent();
  found.event.reset();
  if (!asked) return StopResult::kNotAsked;
  // Gone once nobody holds its lock, or its file went with it (where the
  // locks list cannot be read, only that tells). A server still going down
  // after the wait has the request all the same: it sees the flag at its
  // next tick.
  constexpr std::chrono::milliseconds kLook{50};
  for (auto waited = std::chrono::milliseconds(0); waited < wait; waited += kLook) {
    std::this_thread::sleep_for(kLook);
    const plat::FlockHolding held = plat::FlockHolderOf(found.lockFile);
    if (held.fileError != 0 || (held.listError == 0 && held.pid == 0)) return StopResult::kAsked;
  }
  return StopResult::kStillGoing;
}

StopResult StopRunningServer(const std::string& settingsFile, std::chrono::milliseconds wait) {
  return StopServer(FindLocalDaemon(settingsFile), wait);
}

int WinMain(int argc, char** argv, ServerCoreFactory makeCore, NamedLibraries libraries) {
  // Checked before anything is made: a misread line must not start a
  // server or create a settings file under a name it was never given.
  const DaemonCommandLine line = ParseDaemonCommandLine(argc, argv);
  switch (line.action) {
    case DaemonAction::kUsage:
      std::fprintf(stderr, "VeltoDaemon: unknown switch %s\n%s", line.refused, kDaemonUsage);
      return kExitUsage;
    case DaemonAction::kInstall:
      return InstallDaemonService();
    case DaemonAction::kStop:
      return StopSwitch(line);
    case DaemonAction::kRun:
      break;
  }
  g_shell.serviceMode = plat::IsServiceMode();
  return DaemonMain(line, std::move(makeCore), libraries);
}
