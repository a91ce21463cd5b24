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
// the start-up log text (loaded, cannot load, refused, or no entry point)
// with the path in it. Run as root, the server loads only a library that
// RootRefusesLibrary lets through.
RExternalLibrary LoadExternalLibrary(const std::string& path, std::initializer_list<const char*> entryNames,
                                     std::string& logLine);

// Why a server run as root must not load the library at path: its code
// would run as root, so it is taken only by its full path (a bare name is
// searched for, a relative one depends on the current folder) and as
// plat::IsStrictlyOwnFile judges it (a missing library passes). Empty when
// it may, or when this process is not root.
std::string RootRefusesLibrary(const std::string& path);
