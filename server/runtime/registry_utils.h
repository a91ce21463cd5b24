// Registry helpers of the registry account store: deleting a key with
// everything below it, and reading and writing one text value.
// Thread rule: any thread (the registry serialises its calls).
#pragma once

#include <cstddef>

#include "platform/registry.h"

// Deletes subkey below key with every key under it, leaves first. Returns
// ERROR_BADKEY (1010) for a null or empty subkey and touches nothing, else
// the first error met, ERROR_SUCCESS when all went well.
[[nodiscard]] plat::LONG RegDeleteTree(plat::HKEY key, const char* subkey);

// Stores text with its terminating zero as a REG_SZ value; a null text
// deletes the value (a value already missing counts as deleted).
[[nodiscard]] plat::LONG RegWriteString(plat::HKEY key, const char* name, const char* text);

// Reads a REG_SZ value into buffer (size bytes). When key is 0, the value is
// missing, is no REG_SZ or does not fit with its terminating zero, copies
// def instead, cut to size - 1 characters. The buffer is always terminated
// (unless size is 0).
void RegReadString(plat::HKEY key, const char* name, const char* def, char* buffer,
                   std::size_t size);
