// How the account stores retire expired users while listing them: the
// expiry rule of a list entry and the deletion with its log line.
//
// Pure functions; called on the server thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/settings/store_log.h"

// expiry is the entry's text after its enabled flag and '|'. An entry
// without a date, or with one starting with '0', never expires.
bool HasExpired(std::string_view expiry, std::int64_t now);

// Deletes each of names with deleteAccount and logs the outcome under
// domainId; log may be empty.
void RetireExpiredAccounts(const std::vector<std::string>& names, int domainId,
                           const std::function<bool(const std::string& name, int domainId)>& deleteAccount,
                           const StoreLog& log);
