// RServerCore: the daemon window's one handle on the server objects that
// live in the libraries above this one (settings hub, event-hook handler,
// connection manager, security layer, sessions).
//
// The program hands WinMain a ServerCoreFactory; the daemon window calls it
// once on the server thread while it starts, owns the core and calls the
// steps below in the order written, then passes it every server message.
// Server thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "platform/window.h"

class RServerCore {
 public:
  virtual ~RServerCore() = default;

  // ---- Start, in this order
  // The full settings load and the one-time move of an older layout's keys.
  virtual void LoadSettings() = 0;
  // Loads the hook libraries the settings file names, once per run.
  virtual void StartEventHooks() = 0;
  // The connection manager, then the security layer; the socket layer runs.
  virtual void StartServing() = 0;

  // ---- Messages of the daemon window
  virtual void ReloadSettings() = 0;                                                // 1029
  // wParam: socket event << 8 | result code; lParam: socket ID.
  virtual void OnControlSocketEvent(plat::WPARAM wParam, plat::LPARAM lParam) = 0;  // 1024
  virtual void DeleteSession(plat::LPARAM lParam) = 0;                              // 1025
  virtual void DeleteManager() = 0;                                                 // 1026
  // wParam: session number; lParam: the hook library's answer.
  virtual void OnEventHookAnswer(plat::WPARAM wParam, plat::LPARAM lParam) = 0;     // 1031
  virtual void OnListenSocketEvent(plat::WPARAM wParam, plat::LPARAM lParam) = 0;   // 1032
  virtual void OnDataSocketEvent(plat::WPARAM wParam, plat::LPARAM lParam) = 0;     // 1033
  // Switches TLS for the sessions on or off; the new state.
  virtual bool SwitchTls(bool on) = 0;

  // ---- The server's own [GLOBAL] keys (ReloadSettings, ProcessID)
  // Read as the hub sees the file and written through its writer thread,
  // so that a large file is not rewritten on the server thread. value
  // null deletes the key; false when the change is refused.
  virtual std::string ReadGlobalKey(const char* key, const char* def) const = 0;
  virtual bool WriteGlobalKey(const char* key, const char* value) = 0;

  // ---- Teardown
  // Deletes the security layer, then the connection manager with its
  // sessions. The sessions raise their last events while ending, so the
  // hook libraries and the hub go only with the core itself.
  virtual void StopServing() = 0;
};

// settingsFilePath is empty when the server has no settings file; owner is
// the daemon window, which receives every server message. Builds the
// settings hub (which names the registry file).
using ServerCoreFactory =
    std::function<std::unique_ptr<RServerCore>(const std::string& settingsFilePath, plat::HWND owner)>;

// The libraries a settings text names for the server to load (event-hook
// and client-event libraries), in no particular order: what the start-up
// checks hold a server run as root to before anything is loaded.
using NamedLibraries = std::function<std::vector<std::string>(const plat::ProfileText& settings)>;
