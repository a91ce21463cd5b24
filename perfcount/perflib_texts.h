// The counter texts in the system's Perflib lists: the multi-string values
// "Counter" (names) and "Help" of the key "009", each a run of pairs
// "index\0text\0" ended by one more NUL. The object's texts go at an index,
// the 21 counters' at index + 2, + 4, ..., the dummy entry's at index + 44.
//
// The multi-strings are 8-bit texts, as the registry stand-in's values are.
// Pure functions on the value's bytes, plus the registry calls that read
// and write the two values. Any thread, one caller at a time per registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace perfcount {

enum class TextKind { kNames, kHelp };

// The 23 texts of a kind in the order they are registered.
std::vector<const char*> PerflibTexts(TextKind kind);

// Appends the texts of a kind to a multi-string value, the first at index,
// each next 2 higher; returns the last index used (index + 44). A value
// that is empty, missing its closing NULs or closed by several keeps every
// text it holds, and the result ends with exactly one extra NUL.
std::uint32_t AppendPerflibEntries(std::string& value, TextKind kind, std::uint32_t index);

// The first position where pattern's bytes stand in buffer; npos when
// nowhere.
std::size_t FindMultiSzEntry(const std::string& buffer, const std::string& pattern);

// Removes the run of pairs from index first to index last, each found as
// NUL, its digits, NUL (so never the value's very first pair). False when
// either is missing or last comes before first: value then unchanged.
bool RemovePerflibEntries(std::string& value, std::uint32_t first, std::uint32_t last);

// Registry forms on an open Perflib key. Add writes "Counter" and "Help"
// together, the names from firstCounter and the help texts from firstHelp,
// and gives the last indexes used; when the second write fails the first
// is put back. A missing value counts as empty.
[[nodiscard]] plat::LONG AddPerflibTexts(plat::HKEY perflib, std::uint32_t firstCounter,
                                         std::uint32_t firstHelp, std::uint32_t* lastCounter,
                                         std::uint32_t* lastHelp);
// Removes the names from first to last of one kind; a run that is not
// there changes nothing and is no failure.
[[nodiscard]] plat::LONG RemovePerflibTexts(plat::HKEY perflib, TextKind kind, std::uint32_t first,
                                            std::uint32_t last);

}  // namespace perfcount
