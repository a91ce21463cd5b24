// Which account and group names every account store can hold.
//
// Names become part of section names ("[USER=<name>|<ID>]"), list entries
// ("<name>|<enabled>|<expiry>"), '|'-joined group lists and registry key
// paths; a name holding a separator, a bracket, a slash, a quote or a control
// character would break them. Pure text check; any thread.
#pragma once

#include <string_view>

inline constexpr std::size_t kMaxAccountNameLength = 255;

// Nullptr when the name can be stored, else why not (an English sentence for
// the administrator).
const char* AccountNameProblem(std::string_view name);

inline bool IsStorableAccountName(std::string_view name) { return AccountNameProblem(name) == nullptr; }
