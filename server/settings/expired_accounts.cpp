/*
 * Decides from a list entry's text whether its account has expired, and deletes the named accounts
 * one by one.
 */
#include "server/settings/expired_accounts.h"

#include <optional>

#include "server/settings/ini_values.h"

bool HasExpired(std::string_view expiry, std::int64_t now) {
  if (expiry.empty() || expiry[0] == '0') return false;
  std::optional<std::int64_t> date = ini_values::LeadingNumber(expiry);
  // The limit is inclusive: when now is 1000, a date of 1000 has expired and 1001 has not.
  return date && *date > 0 && *date <= now;
}

void RetireExpiredAccounts(const std::vector<std::string>& names, int domainId,
                           const std::function<bool(const std::string& name, int domainId)>& deleteAccount,
                           const StoreLog& log) {
  for (const std::string& name : names) {
    // A failed deletion does not end the loop.
    bool deleted = deleteAccount(name, domainId);
    if (log) {
      log(store_log::kSystem,
          deleted ? "Expired account " + name + " deleted" : "Expired account " + name + " could not be deleted",
          domainId);
    }
  }
}
