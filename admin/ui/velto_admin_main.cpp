// VeltoAdmin: the administration program.
//   VeltoAdmin [/a] [/f] [/n] [/s]   (switches: program_start.h)
#include <QApplication>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "admin/client/settings_place.h"
#include "admin/ui/admin_settings.h"
#include "admin/ui/admin_window.h"
#include "admin/ui/client_admin_model.h"
#include "admin/ui/dialogs.h"
#include "admin/ui/page_registry.h"
#include "admin/ui/program_start.h"
#include "admin/ui/small_dialogs.h"
#include "platform/autostart.h"
#include "platform/named_event.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/trusted_file.h"
#include "common/desktop/qt_paths.h"
#include "common/desktop/program_channel.h"

namespace {

// Cuts the program's own path at its last slash: "/opt/velto/VeltoAdmin" gives "/opt/velto". The
// result has no trailing slash, so users below add their own; a path without a slash gives ".".
std::string ProgramFolder() {
  const std::string path = plat::GetModuleFileName();
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

// The switches are read from argv before QApplication is built, because Qt takes the arguments it
// knows out of argv.
int main(int argc, char** argv) {
  const adminui::StartSwitches switches = adminui::ScanSwitches(std::vector<std::string>(argv + 1, argv + argc));
  // Signalling ends the program before any QApplication, settings or window exists. The sleep is
  // passed in, so the waiting happens on this thread.
  if (switches.signal) {
    adminui::SignalRunningAdmin([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
    return 0;
  }
  if (switches.removeAutoStart) plat::DeleteAutoStartEntry(adminui::kAdminAutoStartName);

  // Must come before the QApplication, whose constructor already loads the platform plug-in.
  desktop::KeepQtPluginsOwn();
  QApplication app(argc, argv);  // the local sockets below need it
  // The event's existence is the sign that another instance runs. Without one, this start goes on
  // as an ordinary one.
  if (switches.front && plat::NamedEvent::OpenEvent(adminui::kAdminEventName, plat::EventScope::kOwnInstance)) {
    desktop::PostProgramMessage(desktop::kAdminWindowClass, kMsgShowWindow, 0, 0);
    return 0;
  }
  plat::NamedEvent::CreateResult created{};
  int error = 0;
  // A second start without /f runs beside the first; the first one's
  // event then serves both.
  constexpr plat::EventScope kOwn = plat::EventScope::kOwnInstance;
  // Creates the event or, failing that, opens the one already there. Both may fail: instance then
  // stays null and instanceEventSet below answers false.
  std::unique_ptr<plat::NamedEvent> instance =
      plat::NamedEvent::CreateEvent(adminui::kAdminEventName, &created, &error, kOwn);
  if (!instance) instance = plat::NamedEvent::OpenEvent(adminui::kAdminEventName, kOwn);
  if (created == plat::NamedEvent::CreateResult::kFailed)
    std::fprintf(stderr, "VeltoAdmin: no folder for its instance may be trusted (%s): /s and /f do not reach it\n",
                 std::strerror(error));

  const std::string folder = ProgramFolder();
  std::string note;
  const std::string settingsPath = AdminSettingsPath(folder, &note);
  // The note is printed even when a path was found; only an empty path ends the program, with code
  // 1.
  if (!note.empty()) std::fprintf(stderr, "VeltoAdmin: %s\n", note.c_str());
  if (settingsPath.empty()) return 1;
  adminui::RAdminSettings settings(settingsPath);
  if (!switches.noSplash && settings.ReadBool("ShowSplash", true)) {
    auto* splash = new adminui::RSplashWindow;  // deletes itself when it closes
    splash->show();
    // Paints at once, since the event loop that would do it starts only with exec() below.
    splash->repaint();
  }

  adminui::RQtDialogs dialogs;
  adminui::RAdminWindow::Environment environment;
  // Captures instance by reference, which holds because instance is declared before the window and
  // so outlives it.
  environment.instanceEventSet = [&instance] { return instance && instance->IsSet(); };
  environment.trayRunning = [] { return desktop::ProgramWindowExists(desktop::kTrayWindowClass); };
  const std::string trayPath = folder + "/VeltoTray";
  // Started, and registered for the log-on, only when nobody but root (or
  // we) could have put it there.
  const bool trayThere = access(trayPath.c_str(), X_OK) == 0;
  std::string untrusted;
  // setTrayRunning is left empty both when the tray program is missing and when it is refused;
  // only the second case prints a reason.
  if (trayThere && !plat::IsTrustedProgram(trayPath, &untrusted)) {
    std::fprintf(stderr, "VeltoAdmin: VeltoTray is not started: %s\n", untrusted.c_str());
  } else if (trayThere) {
    environment.setTrayRunning = [trayPath](bool run) {
      if (!run) {
        desktop::PostProgramMessage(desktop::kTrayWindowClass, desktop::WM_CLOSE, 0, 0);
        plat::DeleteAutoStartEntry("VeltoTrayIcon");
      } else {
        plat::DWORD pid = 0;
        // The log-on entry is written only after a start that returned 0, so a program that cannot
        // start is not registered.
        if (plat::StartProgram(trayPath, {}, &pid) == 0)
          static_cast<void>(plat::SetAutoStartEntry("VeltoTrayIcon", trayPath));
      }
    };
  }
  RSystemdServices services;
  adminui::RClientAdminModel model(settingsPath, folder + "/", services);
  model.AskPasswordsWith(dialogs);
  adminui::RAdminWindow window(model, dialogs, settings, environment);
  // The window needs the model and the model's poster needs the window, so the poster can only be
  // set here, after both exist.
  model.SetPoster(window.MakePoster());
  adminui::RegisterPages(window);

  // Other programs reach this window as "TAdminForm": a start with /f and
  // the tray program when it ends. A second instance leaves the name to
  // the first.
  std::unique_ptr<desktop::RProgramChannel> channel;
  if (!desktop::ProgramWindowExists(desktop::kAdminWindowClass)) {
    const adminui::Poster post = window.MakePoster();
    // Passes on just the two messages named here and drops others, so another program cannot post
    // arbitrary messages into the window through this channel.
    channel = desktop::RProgramChannel::Listen(desktop::kAdminWindowClass,
                                            [post](std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
                                              if (message == kMsgShowWindow || message == kMsgCloseIfHidden)
                                                post(message, wParam, lParam);
                                            });
  }
  window.show();
  const int code = QApplication::exec();
  static_cast<void>(code);
  // Listening ends before the window is destroyed. The channel is null when another instance holds
  // the name.
  if (channel) channel->Close();
  return 0;
}
