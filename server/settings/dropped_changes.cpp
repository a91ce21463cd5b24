/*
 * Reduces a list of settings-file changes to the user accounts they touch. Each change must name a
 * figure key and sit in a section that parses as a user's; the first that does not ends the walk
 * with nullopt. No changes at all give an empty list, which is a different answer from nullopt.
 */
#include "server/settings/dropped_changes.h"

#include <charconv>

#include "server/settings/account_store.h"
#include "server/settings/ini_accounts.h"
#include "server/settings/ini_values.h"

namespace {

// The user a section of the settings file belongs to, when it is a user's
// section exactly as the server writes it.
std::optional<RAccountRef> UserOfSection(const std::string& section) {
  const std::size_t equals = section.find('=');
  // Searching from the end lets a name hold bars itself: USER=a|b|3 splits into a|b and 3.
  const std::size_t bar = section.rfind('|');
  if (equals == std::string::npos || bar == std::string::npos || bar < equals) return std::nullopt;
  int id = 0;
  const char* end = section.data() + section.size();
  const auto [last, error] = std::from_chars(section.data() + bar + 1, end, id);
  if (error != std::errc() || last != end) return std::nullopt;
  RAccountRef user{section.substr(equals + 1, bar - equals - 1), id};
  // Rebuilding the section name rejects what the parsing above lets through, such as
  // GROUP=staff|1.
  if (UserSection(user.first, user.second) != section) return std::nullopt;
  return user;
}

bool IsFigure(const std::string& key) {
  using V = RAccountStore::UserValue;
  for (V which : {V::Password, V::Ratios, V::DiskQuota, V::SKEYState}) {
    if (ini_values::EqualsNoCase(key, RAccountStore::StoredName(which))) return true;
  }
  return false;
}

}  // namespace

std::optional<std::vector<RAccountRef>> AccountFiguresOnly(const std::vector<plat::ProfileChange>& changes) {
  std::vector<RAccountRef> accounts;
  for (const plat::ProfileChange& change : changes) {
    if (!change.key || !IsFigure(*change.key)) return std::nullopt;
    std::optional<RAccountRef> user = UserOfSection(change.section);
    if (!user) return std::nullopt;
    accounts.push_back(std::move(*user));
  }
  return accounts;
}
