// RODBCReader: the reading operations of one ODBC-stored domain: an account
// with its rules, the list of accounts (with their enabled flags and the
// names of expired ones), an account's groups, the list of groups, a group
// with its rules, and whether an account or a group exists.
//
// Rows convert by the account row rules (account_row.h). A row is found by
// its name upper-cased, so the data source has to compare names without
// regard to letter case; a record takes the name as the row stores it, and
// when several rows match, the first the data source returns wins.
//
// Made on the stack by RODBCDomain's logged operations for one call; server
// thread only.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/odbc/account_row.h"
#include "server/odbc/odbc_operation.h"

class RODBCReader : RODBCOperation {
 public:
  explicit RODBCReader(RODBCDomain& domain) : RODBCOperation(domain) {}

  // ODBC_NotFound leaves every field but the lists at its row default.
  OdbcResult LoadUserSettings(RUserSettings& user, std::string_view name);
  OdbcResult LoadUserList(std::vector<std::string>& names, std::vector<bool>& enabled,
                          std::vector<std::string>& expired);
  OdbcResult ExistUser(std::string_view name);
  OdbcResult GetUserGroupList(std::vector<std::string>& groups, std::string_view user);
  // Without a groups table: no names, and no group exists.
  OdbcResult LoadGroupList(std::vector<std::string>& names);
  OdbcResult LoadGroupSettings(RGroupSettings& group, std::string_view name);
  OdbcResult ExistGroup(std::string_view name);

 private:
  // An owner's row and the statements of its rule tables.
  struct OwnerTables {
    StatementSlot select;
    const RODBCTable& row;
    StatementSlot dirList;
    const RODBCTable& dirs;
    StatementSlot ipList;
    const RODBCTable& ips;
  };

  // The first row the select returns for name, converted by rules, then
  // the rule rows of the tables that exist.
  template <class Record, std::size_t N>
  OdbcResult LoadOwner(const OwnerTables& tables, const std::array<RColumnRule<Record>, N>& rules, Record& record,
                       std::string_view name);
  // ODBC_OK when the first row of the select by name names name without
  // regard to case; the cursor is closed either way.
  OdbcResult FirstRowNames(StatementSlot select, const RODBCTable& table, std::string_view name,
                           const std::function<void()>& onRow = {});
};
