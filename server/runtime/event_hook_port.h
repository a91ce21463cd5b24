// The daemon window's handle on the event-hook handler, which lives in a
// library built on top of this one: the window creates it through the
// factory that the program registers at start, after the settings hub has
// loaded, and deletes it after the connection manager, so that every
// session has raised its last event by then.
//
// Server thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/window.h"

// Only its lifetime concerns the window: building it loads the libraries
// the settings file names, deleting it unloads them.
class REventHookPort {
 public:
  virtual ~REventHookPort() = default;
};

// Held answers are posted to owner as answerMessage, wParam the session
// number.
using EventHookFactory = std::unique_ptr<REventHookPort> (*)(const std::string& settingsFilePath,
                                                             plat::HWND owner, plat::UINT answerMessage);

void SetEventHookFactory(EventHookFactory factory);
// Null when no factory is registered.
std::unique_ptr<REventHookPort> CreateEventHookHandler(const std::string& settingsFilePath, plat::HWND owner,
                                                       plat::UINT answerMessage);
