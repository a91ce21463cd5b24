// The tray program's numbered texts and its menu "TrayMenu": one table each,
// with the numbers and texts the program has always had. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace tray {

inline constexpr int kTextOnline = 1000;
inline constexpr int kTextOffline = 1001;
inline constexpr int kTextStopped = 1002;
inline constexpr int kTextKBps = 1003;
inline constexpr int kTextSocks = 1005;
inline constexpr int kTextUsers = 1006;
inline constexpr int kTextXfers = 1007;

// The text of a number; empty for a number the table lacks (1004).
std::string TrayText(int id);

// Menu commands, as WM_COMMAND carries them.
inline constexpr std::uint32_t kCmdStartAdministrator = 100;
inline constexpr std::uint32_t kCmdStartDaemon = 101;
inline constexpr std::uint32_t kCmdStopDaemon = 102;
inline constexpr std::uint32_t kCmdExit = 104;

// One row of the pop-up "TrayShow": a command and its text ('&' marks the
// access key), or a separator (command 0).
struct TrayMenuItem {
  std::uint32_t command;
  const char* text;
};
inline constexpr TrayMenuItem kTrayMenu[] = {
    {kCmdStartAdministrator, "&Start Administrator"},
    {0, nullptr},
    {kCmdStartDaemon, "S&tart Velto"},
    {kCmdStopDaemon, "St&op Velto"},
    {0, nullptr},
    {kCmdExit, "&Exit"},
};

}  // namespace tray
