// The tray program with its notification area replaced by a recorder that
// prints what the area would show, for the end-to-end tests:
//   tray_probe <tray program path>
// It runs as VeltoTray does (same objects, same system calls, the program
// path given instead of its own) and writes one line to stdout whenever
// the icon, the tooltip or the menu's enabled items change, and one for each
// message the tray shows:
//   state <icon>|<tooltip>|<100 on/off> <101 on/off> <102 on/off>
//   message <title>: <text>
// Its menu commands are reached as VeltoTray's are: through its window.
#include <QAction>
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <string>

#include "tray/recording_shell.h"
#include "tray/tray_program.h"
#include "tray/tray_system.h"
#include "tray/tray_texts.h"

namespace {

std::string Describe(tray::RTrayProgram& program, const tray::RecordingShell& shell) {
  std::string state = "state " + shell.shown.iconName + "|" + shell.shown.tip + "|";
  for (std::uint32_t command : {tray::kCmdStartAdministrator, tray::kCmdStartDaemon, tray::kCmdStopDaemon})
    state += std::string(program.Action(command)->isEnabled() ? "on" : "off") + (command == 102 ? "" : " ");
  return state;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tray_probe <tray program path>\n");
    return 2;
  }
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  tray::RecordingShell shell;
  tray::PlatformTraySystem system;
  tray::RTrayProgram program(shell, system, argv[1], [](int code) { QCoreApplication::exit(code); });
  if (program.Start() != tray::RTrayProgram::StartResult::kStarted) return -1;
  std::string last;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (const std::string& message : shell.messages) std::printf("message %s\n", message.c_str());
    shell.messages.clear();
    const std::string now = Describe(program, shell);
    if (now == last) return;
    last = now;
    std::printf("%s\n", now.c_str());
    std::fflush(stdout);
  });
  watch.start(50);
  return QApplication::exec();
}
