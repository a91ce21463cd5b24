// RTrayProgram: VeltoTray's main object. It does what the hidden main
// window "Velto Tray Icon" of class "VeltoTrayClass" does: takes the menu's
// commands, the icon's double click and messages from other programs;
// looks at the local server once a second and shows its state in the
// icon, tooltip and menu; starts and stops the server and starts the
// administration program beside the tray program; keeps the log-on start
// entry.
//
// Created and used on the user-interface thread, which runs the Qt event
// loop; the shell and the system outlive it. quit is asked to end that loop
// with the program's exit code.
#pragma once

#include <QMenu>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tray/tray_status.h"

class QAction;

namespace plat {
class NamedEvent;
struct FoundServer;
}

namespace desktop {
class RProgramChannel;
}

namespace tray {

class ITrayShell;
class RTrayIcon;
class RTraySystem;

inline constexpr char kTrayEventName[] = "Global\\NgvoaHjecBvdoPlwil-034320514222613657";
inline constexpr char kAutoStartName[] = "VeltoTrayIcon";
// The icon's double click, as the main window receives it.
inline constexpr std::uint32_t kIconDoubleClickMessage = 1025;
// What the administration program's main window hears when the tray ends.
inline constexpr std::uint32_t kTrayEndedMessage = 0x800A;
inline constexpr int kTickMs = 1000;
// How many ticks a started server program is watched for an end at start.
inline constexpr int kStartWatchTicks = 15;

class RTrayProgram {
 public:
  // programPath: the tray program's own file; the administration program
  // and the server are looked for beside it.
  RTrayProgram(ITrayShell& shell, RTraySystem& system, std::string programPath,
               std::function<void(int exitCode)> quit);
  // Tells the administration programs, stops the timer and takes the icon
  // out of the notification area, when Start had succeeded.
  ~RTrayProgram();
  RTrayProgram(const RTrayProgram&) = delete;
  RTrayProgram& operator=(const RTrayProgram&) = delete;

  enum class StartResult { kStarted, kAnotherRuns, kFailed };
  // Everything up to the message loop: refuses to run beside another tray
  // program, makes the tray event and the window, the menu and the icon,
  // starts the timer and writes the log-on start entry.
  StartResult Start();

  // The main window's procedure: WM_COMMAND 100, 101, 102, 104; the icon's
  // double click; WM_CLOSE; WM_DESTROY. Other messages are ignored.
  void OnMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam);
  // The once-a-second look at the server.
  void OnTimer();

  QAction* Action(std::uint32_t command) const;
  QMenu* menu() { return &menu_; }
  RTrayIcon* icon() { return icon_.get(); }
  const std::string& adminPath() const { return adminPath_; }
  const std::string& daemonPath() const { return daemonPath_; }

 private:
  void StartAdministrator();
  // The server that runs on the settings file VeltoAdmin would start it
  // on, whatever its runtime folder (FindLocalDaemon).
  plat::FoundServer LocalDaemon() const;
  void StartDaemon();
  void StopDaemon();
  void SetAutoStart(bool on);
  void Post(std::uint32_t message);
  void Show(const TrayView& view);
  // A start that did not come up: said in the tip until the next start,
  // and once in a message.
  void Refused(const std::string& why);
  // The watched start of the server program, looked at on each tick.
  void WatchStart(bool running);

  ITrayShell& shell_;
  RTraySystem& system_;
  const std::string programPath_;
  std::function<void(int)> quit_;
  std::string adminPath_;   // empty when the administration program is missing
  std::string daemonPath_;  // empty when the server program is missing
  std::unique_ptr<plat::NamedEvent> trayEvent_;
  std::unique_ptr<desktop::RProgramChannel> window_;
  QMenu menu_;
  std::map<std::uint32_t, QAction*> actions_;
  std::unique_ptr<RTrayIcon> icon_;
  QTimer timer_;
  bool started_ = false;
  std::string refused_;  // why the last start did not come up
  int watchTicks_ = 0;   // ticks left to watch a started server program
};

// The switch s: asks a running tray program to end and waits up to 6 s
// until it has (its tray event is gone).
void QuitRunningTray();

// True for an argument /s, -s, /S or -S (and longer words so begun).
bool IsQuitSwitch(const char* argument);

}  // namespace tray
