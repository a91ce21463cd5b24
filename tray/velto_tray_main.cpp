// VeltoTray: the notification-area monitor of the local server.
//   VeltoTray        runs (exit code 255 when another tray program runs)
//   VeltoTray -s     asks a running tray program to end, then ends
#include <QApplication>

#include "common/desktop/qt_paths.h"
#include "platform/service.h"
#include "tray/qt_tray_shell.h"
#include "tray/tray_program.h"
#include "tray/tray_system.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (tray::IsQuitSwitch(argv[i])) {
      tray::QuitRunningTray();
      return 0;
    }
  }
  desktop::KeepQtPluginsOwn();
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);  // it has no window; the menu is not one to quit with
  tray::QtTrayShell shell;
  tray::PlatformTraySystem system;
  tray::RTrayProgram program(shell, system, plat::GetModuleFileName(),
                             [](int code) { QCoreApplication::exit(code); });
  if (program.Start() != tray::RTrayProgram::StartResult::kStarted) return -1;
  return QApplication::exec();
}
