// RODBCWriter: the writing operations of one ODBC-stored domain other than
// saving a whole account: the single-field updates the server makes while
// it runs (password, ratio credit, quota bytes used, S/KEY state, enabled
// state), blocking an address for an account, deleting an account, and
// saving and deleting a group.
//
// Each update sets one column (the password update also empties the S/KEY
// column when the table has one) in the row whose name matches; a column
// the coupling leaves out is not written and the update answers ODBC_OK.
// No row under the name gives ODBC_NotFound. The running figures that
// several servers may share are never written as totals: ratio credit and
// quota used take a change that the data source adds to the row's value,
// and a session's S/KEY state replaces only the state it read. Each reads
// the row back, so the caller's cache takes what the row holds. A group's row and its rule
// rows are rewritten whole on every save; a rename updates the row found
// under the previous name and moves its rules to the new one. Nothing runs
// in a transaction: a failure leaves the steps before it written.
//
// Made on the stack by RODBCDomain's logged operations for one call; server
// thread only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "server/odbc/odbc_operation.h"

class RODBCWriter : RODBCOperation {
 public:
  explicit RODBCWriter(RODBCDomain& domain) : RODBCOperation(domain) {}

  OdbcResult SetUserPassword(std::string_view password, std::string_view name);
  // Adds change to the credit; stored: the credit the row holds afterwards,
  // as a read gives it. Nothing in stored without the column, or when the
  // row could not be read back after the change was booked (still ODBC_OK:
  // a second try would book it twice).
  OdbcResult SetUserRatioCredit(float change, std::string_view name, std::optional<float>& stored);
  // The same for the quota bytes used, which never go below 0.
  OdbcResult SetUserQuotaUsed(std::int64_t change, std::string_view name, std::optional<std::int64_t>& stored);
  OdbcResult SetUserSKEYState(std::string_view state, std::string_view name);
  // Writes state only where the row holds expected (a NULL state counts as
  // empty). replaced says whether it did; current is the row's state then.
  // Without the column: replaced, current the state given.
  OdbcResult ReplaceUserSKEYState(std::string_view state, std::string_view expected, std::string_view name,
                                  bool& replaced, std::string& current);
  OdbcResult SetUserEnable(bool enabled, std::string_view name);
  // The account's IP rules become "D|" + address, then its earlier rules,
  // or "A|*.*.*.*" when it had none. Without an IP table: ODBC_OK.
  OdbcResult SetUserBlockIP(std::string_view address, std::string_view name);
  // The account's row (ODBC_NotFound when there is none), then its IP and
  // directory rules.
  OdbcResult DeleteUser(std::string_view name);
  // Without a groups table: ODBC_OK, nothing written.
  OdbcResult SaveGroupSettings(const RGroupSettings& group, std::string_view previousName, bool isNew);
  OdbcResult DeleteGroup(std::string_view name);

 private:
  struct ColumnText {
    int column;
    std::string_view text;
  };
  // One update of the users table: the texts into their columns, the key
  // set to name.
  OdbcResult SetUserColumns(StatementSlot slot, std::initializer_list<ColumnText> values, std::string_view name);
  // An addition to one figure, then the row read back into row (which
  // starts at the row defaults); read says whether it was.
  OdbcResult Book(StatementSlot slot, int column, std::string_view change, std::string_view name, RUserSettings& row,
                  bool& read);
  // An owner's row, then the rows of its two rule tables.
  OdbcResult DeleteOwner(StatementSlot own, StatementSlot ipDelete, StatementSlot dirDelete, std::string_view name);
};
