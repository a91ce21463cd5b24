/*
 * Turns the rows of the prepared select and list statements into user and group records, name
 * lists and yes-or-no answers. Each public operation first makes sure the domain is coupled, then
 * works through the base class's steps, which share one set of statements and column buffers. A
 * column's text therefore has to be taken before the next fetch, and a cursor closed before its
 * statement runs again. Loading takes the first row as it comes; the existence and
 * group-membership lookups also check that it names the account asked for.
 */
#include "server/odbc/odbc_reader.h"

#include "server/odbc/account_row.h"
#include "server/runtime/text_utils.h"
#include "server/settings/ini_values.h"
#include "server/settings/stored_paths.h"

// The account row comes first, so a missing account returns before any rule table is queried. The
// rule lists are looked up by the name asked for, not the one the row stored, and ReadRules
// appends, so a rule already taken from the row stays ahead of them.
template <class Record, std::size_t N>
OdbcResult RODBCReader::LoadOwner(const OwnerTables& tables, const std::array<RColumnRule<Record>, N>& rules,
                                  Record& record, std::string_view name) {
  if (OdbcResult r = ReadRow(tables.select, tables.row, rules, record, name); r != ODBC_OK) return r;
  if (Exists(tables.dirList)) {
    if (OdbcResult r = ReadRules(tables.dirList, tables.dirs, name, record.Access); r != ODBC_OK) return r;
  }
  if (Exists(tables.ipList)) {
    if (OdbcResult r = ReadRules(tables.ipList, tables.ips, name, record.IPAccess); r != ODBC_OK) return r;
  }
  // Rows written by hand or by another program may spell a path otherwise.
  SpellStoredPaths(record);
  return ODBC_OK;
}

OdbcResult RODBCReader::LoadUserSettings(RUserSettings& user, std::string_view name) {
  if (!d_.EnsureCoupled()) return d_.result();
  // Set before the lookup because NULL, empty and unmapped columns are skipped when the row is
  // read and would otherwise keep the caller's old values.
  SetUserRowDefaults(user);
  return LoadOwner({kUserSelect, st_.users, kUserDirList, st_.userDirs, kUserIpList, st_.userIps},
                   UserColumnRules(), user, name);
}

OdbcResult RODBCReader::LoadUserList(std::vector<std::string>& names, std::vector<bool>& enabled,
                                     std::vector<std::string>& expired) {
  names.clear();
  enabled.clear();
  expired.clear();
  if (!d_.EnsureCoupled()) return d_.result();
  // Read once, so one moment decides for the whole list.
  const std::int64_t now = d_.Now();
  if (OdbcResult r = Query(kUserList); r != ODBC_OK) return r;
  const std::vector<RODBCColumn>& columns = st_.users.columns;
  for (;;) {
    bool row = false;
    if (OdbcResult r = Fetch(kUserList, &row); r != ODBC_OK) return r;
    if (!row) break;
    const std::optional<std::string_view> name = FetchedText(columns[kUserName]);
    // A nameless row is dropped before its date is looked at, so it reaches neither list.
    if (!name) continue;
    if (std::optional<std::string_view> date = FetchedText(columns[kUserExpire])) {
      const std::optional<std::int64_t> expiry = ReadRowDate(*date);
      // An unreadable date, zero or a negative one never expires. The comparison is strict: with
      // now at 1900000000, an expiry of 1899999999 has passed, while 1900000000 is still listed.
      if (expiry && *expiry > 0 && *expiry < now) {
        expired.emplace_back(*name);
        continue;
      }
    }
    const std::optional<std::string_view> disabled = FetchedText(columns[kUserDisabled]);
    names.emplace_back(*name);
    // Pushed together with the name so both lists keep the same indexes; a NULL or empty flag
    // counts as enabled.
    enabled.push_back(!(disabled && ReadRowFlag(*disabled)));
  }
  CloseCursor(kUserList);
  return ODBC_OK;
}

OdbcResult RODBCReader::FirstRowNames(StatementSlot select, const RODBCTable& table, std::string_view name,
                                      const std::function<void()>& onRow) {
  if (OdbcResult r = SelectFirst(select, name); r != ODBC_OK) return r;
  const std::optional<std::string_view> stored = FetchedText(table.columns[0]);
  // A template that returns another row than the one asked for finds nothing.
  const bool named = stored && ini_values::EqualsNoCase(*stored, name);
  // Has to run before SkipRest, whose further fetches reuse the buffers the callback reads.
  if (named && onRow) onRow();
  SkipRest(select);
  return named ? ODBC_OK : ODBC_NotFound;
}

OdbcResult RODBCReader::ExistUser(std::string_view name) {
  if (!d_.EnsureCoupled()) return d_.result();
  return FirstRowNames(kUserSelect, st_.users, name);
}

OdbcResult RODBCReader::GetUserGroupList(std::vector<std::string>& groups, std::string_view user) {
  if (!d_.EnsureCoupled()) return d_.result();
  // Cleared before the lookup, since the callback does not run when no row matches and old entries
  // would survive.
  groups.clear();
  return FirstRowNames(kUserSelect, st_.users, user, [&] {
    if (std::optional<std::string_view> text = FetchedText(st_.users.columns[kUserGroups])) {
      SplitBarList(*text, groups);
    }
  });
}

OdbcResult RODBCReader::LoadGroupList(std::vector<std::string>& names) {
  names.clear();
  if (!d_.EnsureCoupled()) return d_.result();
  if (!Exists(kGroupList)) return ODBC_OK;
  if (OdbcResult r = Query(kGroupList); r != ODBC_OK) return r;
  for (;;) {
    bool row = false;
    if (OdbcResult r = Fetch(kGroupList, &row); r != ODBC_OK) return r;
    if (!row) break;
    if (std::optional<std::string_view> name = FetchedText(st_.groups.columns[kGroupName])) names.emplace_back(*name);
  }
  CloseCursor(kGroupList);
  return ODBC_OK;
}

OdbcResult RODBCReader::LoadGroupSettings(RGroupSettings& group, std::string_view name) {
  if (!d_.EnsureCoupled()) return d_.result();
  if (!Exists(kGroupSelect)) return ODBC_NotFound;
  // Without this, a missing row or a NULL name column would leave the caller's old name in the
  // record.
  group.Name.clear();
  return LoadOwner({kGroupSelect, st_.groups, kGroupDirList, st_.groupDirs, kGroupIpList, st_.groupIps},
                   GroupColumnRules(), group, name);
}

OdbcResult RODBCReader::ExistGroup(std::string_view name) {
  if (!d_.EnsureCoupled()) return d_.result();
  if (!Exists(kGroupSelect)) return ODBC_NotFound;
  return FirstRowNames(kGroupSelect, st_.groups, name);
}
