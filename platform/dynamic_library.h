// Run-time binding of shared libraries by name, and the program's own path.
//
// Stands in for the loader calls of the system: LoadLibrary, GetProcAddress
// and FreeLibrary. A handle belongs to whoever loaded it
// and is freed once by that owner.
//
// Thread rule: every call may be made from any thread.
#pragma once

#include <string>

namespace plat {

using HMODULE = void*;

// Loads a library by file name (searched as the dynamic loader searches) or
// by path, with every symbol resolved at once. Returns nullptr when it does
// not load.
[[nodiscard]] HMODULE LoadLibrary(const char* fileName);

// The address of an exported symbol, or nullptr when the library lacks it.
[[nodiscard]] void* GetProcAddress(HMODULE module, const char* name);

// Drops one reference taken by LoadLibrary. False for nullptr or a failure.
bool FreeLibrary(HMODULE module);

// Full path of the loaded file (program or library) that holds address,
// symbolic links resolved; empty when none does. A library uses it with
// one of its own functions to learn where it was loaded from.
std::string ModuleFileNameOf(const void* address);

}  // namespace plat
