// How the store's back-ends report events worth a log line, before and
// without depending on the logger itself.
//
// The hub passes the logger's entry; tests pass a recorder. Called on the
// server thread.
#pragma once

#include <functional>
#include <string_view>

// Log kinds the back-ends use.
inline constexpr int kLogSystem = 2;
inline constexpr int kLogSecurity = 3;

// (log kind, text, domain ID; -1 = every domain)
using StoreLog = std::function<void(int kind, std::string_view text, int domainId)>;
