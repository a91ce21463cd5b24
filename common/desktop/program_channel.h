// RProgramChannel: how the desktop programs find each other's main window
// and post it a message, as a window class and PostMessage do on Windows.
//
// A program's window of class C is a local socket named C in the folder of
// the account's own instance names (named_event.h: InstanceDirectory, the
// runtime folder unless another account owns it), listened on by the
// program that has that window.
// "The window exists" is a connection that is accepted; a posted message
// is one record of three little-endian 32-bit values (message, wParam,
// lParam) written to it. The tray's class is "VeltoTrayClass"; the
// administration program's main window listens as "TAdminForm".
// Asking every running copy of a program to end goes through its named
// event instead (EndRunningPrograms), which needs no event loop.
//
// Qt objects: created, used and destroyed on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace desktop {

inline constexpr char kTrayWindowClass[] = "VeltoTrayClass";
inline constexpr char kAdminWindowClass[] = "TAdminForm";

inline constexpr std::uint32_t WM_DESTROY = 0x0002;
inline constexpr std::uint32_t WM_CLOSE = 0x0010;
inline constexpr std::uint32_t WM_COMMAND = 0x0111;
inline constexpr std::uint32_t WM_USER = 0x0400;
inline constexpr std::uint32_t WM_APP = 0x8000;

// The socket path of a window class; empty when there is no runtime folder.
std::string ProgramWindowPath(const std::string& windowClass);

// True when a program listens as windowClass (waits up to 500 ms).
bool ProgramWindowExists(const std::string& windowClass);

// Posts one message to the program listening as windowClass. False when
// none listens or the record could not be handed over (up to 1 s).
bool PostProgramMessage(const std::string& windowClass, std::uint32_t message,
                        std::uint32_t wParam, std::uint32_t lParam);

// Raises the event eventName of this account's own instances, which every
// running program of that kind polls to end, and waits until none holds it
// any more: up to 12 waits of 500 ms, each through sleep. Returns at once
// when none runs or the event could not be raised.
void EndRunningPrograms(const std::string& eventName, const std::function<void(int ms)>& sleep);

class RProgramChannel {
 public:
  using Receiver = std::function<void(std::uint32_t message, std::uint32_t wParam,
                                      std::uint32_t lParam)>;
  // Listens as windowClass, taking over a socket file nobody answers on
  // (the caller has made sure no other program of the class runs); null
  // when it cannot. receive gets each whole record on the UI thread.
  static std::unique_ptr<RProgramChannel> Listen(const std::string& windowClass, Receiver receive);
  ~RProgramChannel();
  RProgramChannel(const RProgramChannel&) = delete;
  // Stops listening: the window no longer exists for other programs.
  // Records already received are still delivered.
  void Close();
  RProgramChannel& operator=(const RProgramChannel&) = delete;

 private:
  RProgramChannel(std::unique_ptr<QLocalServer> server, Receiver receive);
  void Accept();

  std::unique_ptr<QLocalServer> server_;
  Receiver receive_;
};

}  // namespace desktop
