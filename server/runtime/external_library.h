// Loading the external libraries that the settings name (client-event and
// event-hook libraries): one shared object, one entry point, and the
// start-up log line that says how it went.
//
// Stateless; the caller owns the module it gets and frees it with
// plat::FreeLibrary. Called on the server thread at start-up and reload.
#pragma once

#include <initializer_list>
#include <string>

#include "platform/dynamic_library.h"

struct RExternalLibrary {
  plat::HMODULE module = nullptr;  // null when loading or binding failed
  void* entry = nullptr;
};

// Loads the library at path and binds the first of entryNames that it
// exports. A library without any of them is freed again. logLine receives
// the start-up log text (loaded, cannot load, or no entry point) with the
// path in it.
RExternalLibrary LoadExternalLibrary(const std::string& path, std::initializer_list<const char*> entryNames,
                                     std::string& logLine);
