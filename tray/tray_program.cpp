#include "tray/tray_program.h"

#include <QAction>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/autostart.h"
#include "platform/drive_file.h"
#include "platform/named_event.h"
#include "platform/runtime_scope.h"
#include "platform/shared_memory.h"
#include "platform/trusted_file.h"
#include "server/runtime/daemon_names.h"
#include "common/desktop/program_channel.h"
#include "tray/tray_icon.h"
#include "tray/tray_system.h"
#include "tray/tray_texts.h"

namespace tray {
namespace {

constexpr char kAdminProgram[] = "VeltoAdmin";

// path when a program is there that may be started: one that nobody but
// root (or we) could have put there (platform/trusted_file.h). Else empty.
std::string IfStartable(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  std::string why;
  if (plat::IsTrustedProgram(path, &why)) return path;
  std::fprintf(stderr, "VeltoTray: %s is not started: %s\n", path.c_str(), why.c_str());
  return {};
}

}  // namespace

bool IsQuitSwitch(const char* argument) {
  return (argument[0] == '/' || argument[0] == '-') && (argument[1] == 's' || argument[1] == 'S');
}

void QuitRunningTray() {
  desktop::EndRunningPrograms(kTrayEventName,
                              [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
}

RTrayProgram::RTrayProgram(ITrayShell& shell, RTraySystem& system, std::string programPath,
                           std::function<void(int exitCode)> quit)
    : shell_(shell), system_(system), programPath_(std::move(programPath)), quit_(std::move(quit)) {}

RTrayProgram::~RTrayProgram() {
  if (!started_) return;
  desktop::PostProgramMessage(desktop::kAdminWindowClass, kTrayEndedMessage, 0, 0);
  timer_.stop();
  icon_.reset();
}

RTrayProgram::StartResult RTrayProgram::Start() {
  if (desktop::ProgramWindowExists(desktop::kTrayWindowClass)) return StartResult::kAnotherRuns;
  // The event is held while this program runs: a second copy that got past
  // the window test at the same moment stops here.
  plat::NamedEvent::CreateResult created;
  int error = 0;
  trayEvent_ =
      plat::NamedEvent::CreateEvent(kTrayEventName, &created, &error, plat::EventScope::kOwnInstance);
  if (created == plat::NamedEvent::CreateResult::kAlreadyExists) return StartResult::kAnotherRuns;
  if (!trayEvent_) {
    std::fprintf(stderr, "VeltoTray: no folder for its instance may be trusted: %s\n", std::strerror(error));
    return StartResult::kFailed;
  }
  window_ = desktop::RProgramChannel::Listen(
      desktop::kTrayWindowClass, [this](std::uint32_t m, std::uint32_t w, std::uint32_t l) { OnMessage(m, w, l); });
  if (!window_) return StartResult::kFailed;

  menu_.setTitle("TrayShow");
  for (const TrayMenuItem& item : kTrayMenu) {
    if (item.command == 0) {
      menu_.addSeparator();
      continue;
    }
    QAction* action = menu_.addAction(QString::fromUtf8(item.text));
    const std::uint32_t command = item.command;
    QObject::connect(action, &QAction::triggered, &menu_,
                     [this, command] { OnMessage(desktop::WM_COMMAND, command, 0); });
    actions_[command] = action;
  }
  icon_ = std::make_unique<RTrayIcon>(kIconNorm, shell_, [this](std::uint32_t message) { Post(message); });
  icon_->SetRightMenu(&menu_);
  icon_->SetDblClickMessage(kIconDoubleClickMessage);

  QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { OnTimer(); });
  timer_.start(kTickMs);
  SetAutoStart(true);

  const std::string folder = programPath_.substr(0, programPath_.rfind('/') + 1);
  adminPath_ = IfStartable(folder + kAdminProgram);
  daemonPath_ = IfStartable(folder + kDaemonProgramName);
  Action(kCmdStartAdministrator)->setEnabled(!adminPath_.empty());
  started_ = true;
  return StartResult::kStarted;
}

QAction* RTrayProgram::Action(std::uint32_t command) const {
  auto it = actions_.find(command);
  return it == actions_.end() ? nullptr : it->second;
}

void RTrayProgram::Post(std::uint32_t message) {
  QMetaObject::invokeMethod(&timer_, [this, message] { OnMessage(message, 0, 0); }, Qt::QueuedConnection);
}

void RTrayProgram::OnMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t /*lParam*/) {
  switch (message) {
    case desktop::WM_COMMAND:
      switch (wParam) {
        case kCmdStartAdministrator: StartAdministrator(); break;
        case kCmdStartDaemon: StartDaemon(); break;
        case kCmdStopDaemon: StopDaemon(); break;
        case kCmdExit:
          SetAutoStart(false);
          Post(desktop::WM_CLOSE);
          break;
        default: break;
      }
      break;
    case kIconDoubleClickMessage: StartAdministrator(); break;
    case desktop::WM_CLOSE:
      // The window goes: other programs no longer find it.
      if (window_) window_->Close();
      timer_.stop();
      Post(desktop::WM_DESTROY);
      break;
    case desktop::WM_DESTROY: quit_(0); break;
    default: break;
  }
}

void RTrayProgram::OnTimer() {
  if (trayEvent_->IsSet()) {
    Post(desktop::WM_CLOSE);
    return;
  }
  // Heap compaction and working-set trimming have no counterpart here.
  const plat::FoundServer daemon = LocalDaemon();
  const auto block = daemon.event && !daemon.runtimeFolder.empty() ? OpenPerfCountBlock(daemon.runtimeFolder) : nullptr;
  RPerfCountBlock figures{};
  const bool running = block && ReadPerfCountBlock(*block, figures);
  WatchStart(running);
  if (running)
    Show(RunningView(figures));
  else
    Show(StoppedView(!daemonPath_.empty() || system_.IsServiceInstalled(), refused_));
}

void RTrayProgram::WatchStart(bool running) {
  if (watchTicks_ == 0) return;
  if (running) refused_.clear();
  // The server's line is quoted whole, its name first, as VeltoAdmin quotes
  // it: its words begin mid-sentence without it.
  const std::optional<std::string> ended = system_.ServerEnded();
  if (ended)
    Refused(ended->empty() ? "the server program stopped at once and said nothing"
                           : "the server program stopped at once: " + *ended);
  if (running || ended || --watchTicks_ == 0) {
    watchTicks_ = 0;
    system_.EndWatch();
  }
}

void RTrayProgram::Refused(const std::string& why) {
  refused_ = why;
  // The tip goes on after a colon; the message is a sentence of its own.
  std::string sentence = why;
  if (!sentence.empty() && sentence[0] >= 'a' && sentence[0] <= 'z')
    sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
  shell_.ShowMessage("Velto did not start", sentence);
}

void RTrayProgram::Show(const TrayView& view) {
  icon_->SetTip(view.tip);
  icon_->SetIcon(view.icon);
  Action(kCmdStartDaemon)->setEnabled(view.startEnabled);
  Action(kCmdStopDaemon)->setEnabled(view.stopEnabled);
}

void RTrayProgram::StartAdministrator() {
  if (!adminPath_.empty()) system_.StartProgram(adminPath_, {"/n", "/f"});
}

plat::FoundServer RTrayProgram::LocalDaemon() const {
  const std::string folder = programPath_.substr(0, programPath_.rfind('/') + 1);
  return FindLocalDaemon(LocalSettingsFile(folder, system_.IsServiceInstalled()));
}

void RTrayProgram::StartDaemon() {
  if (LocalDaemon().event) return;
  refused_.clear();
  std::string why;
  if (system_.IsServiceInstalled()) {
    if (!system_.StartService(&why)) Refused("the service did not start: " + why);
    return;
  }
  if (daemonPath_.empty()) return;
  // As VeltoAdmin starts it: on the settings beside it, whose drive table
  // file it serves once there; the session's VELTO_DRIVES would only stop
  // it where it differs.
  const std::string folder = daemonPath_.substr(0, daemonPath_.rfind('/') + 1);
  if (!system_.StartServer(daemonPath_, plat::EnvironmentLeftOut(folder + kDrivesFileName), &why))
    Refused("the server program could not be started: " + why);
  else
    watchTicks_ = kStartWatchTicks;
}

void RTrayProgram::StopDaemon() {
  const plat::FoundServer daemon = LocalDaemon();
  if (!daemon.event) return;
  if (system_.IsServiceInstalled() && !daemon.IsHandRun()) {
    system_.StopService();
  } else {
    // The server sees it at its next tick and stops. A failure
    // shows as a server that keeps running.
    static_cast<void>(daemon.event->SetEvent());
  }
}

void RTrayProgram::SetAutoStart(bool on) {
  // Failures change nothing the user would see now: ignored.
  if (on) {
    static_cast<void>(plat::SetAutoStartEntry(kAutoStartName, programPath_));
  } else {
    plat::DeleteAutoStartEntry(kAutoStartName);
  }
}

}  // namespace tray
