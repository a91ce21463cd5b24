// How the store's back-ends report events worth a log line, before and
// without depending on the logger itself.
//
// The hub passes the logger's entry; tests pass a recorder. Called on the
// server thread.
#pragma once

#include <functional>
#include <string_view>

// Log kinds the back-ends use: the logger's own kind numbers (LogKind of
// server/runtime/log_kinds.h), kept in a namespace so that both headers can
// meet in one file.
namespace store_log {
inline constexpr int kSystem = 2;
inline constexpr int kSecurity = 3;
}  // namespace store_log

// (log kind, text, domain ID; -1 = every domain)
using StoreLog = std::function<void(int kind, std::string_view text, int domainId)>;
