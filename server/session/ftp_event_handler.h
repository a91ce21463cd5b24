// RFTPEventHandler, REventLibStr: the event-hook handler. It loads the
// libraries that [EXTERNAL] EventHookDLL1, EventHookDLL2, ... of the settings
// file name and calls them in load order with a session's event record
// (velto_event_hook.h).
//
// One per process, built by the daemon's composition root after the
// settings store and deleted at stop after the connection manager (so after
// every session); while it exists Instance() names it. Every call happens
// on the server thread; libraries answer held events by posting the answer
// message to the daemon window, from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/profile.h"
#include "platform/window.h"
#include "server/session/velto_event_hook.h"

struct REventLibStr {
  plat::HMODULE module = nullptr;
  HandleEventHookProc entry = nullptr;
};

class RFTPEventHandler {
 public:
  // Loads the libraries the settings file names. Held answers go to window
  // as answerMessage (1031), wParam the session number.
  RFTPEventHandler(std::string settingsPath, plat::HWND window, plat::UINT answerMessage);
  ~RFTPEventHandler();
  RFTPEventHandler(const RFTPEventHandler&) = delete;
  RFTPEventHandler& operator=(const RFTPEventHandler&) = delete;

  // The live handler, or null.
  static RFTPEventHandler* Instance();

  void Reload();
  // Reads the list anew and loads each library; one that does not load or
  // lacks HandleEventHook is logged in the start-up log and left out.
  void LoadLibraries();
  void UnloadLibraries();
  // The libraries a settings text names ([EXTERNAL] EventHookDLL1, 2 ...),
  // in load order.
  static std::vector<std::string> LibraryPaths(const plat::ProfileText& settings);
  bool empty() const { return libraries_.empty(); }
  std::size_t size() const { return libraries_.size(); }

  // Calls the libraries in load order with record, after setting its hWnd,
  // Msg and PostAnswer; stops after an answer of 2 or 3. Returns the last
  // answer, 0 when no library is loaded.
  std::uint16_t Raise(REventHookStr& record) const;

 private:
  std::string settingsPath_;
  plat::HWND window_;
  plat::UINT answerMessage_;
  std::vector<REventLibStr> libraries_;  // in load order
};
