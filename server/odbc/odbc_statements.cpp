/*
 * Lays out the column buffers of the user, group and rule tables and frees the prepared statements
 * that use them. Columns are found by position, so the order of sizes given here has to match the
 * column indexes used by the readers.
 */
#include "server/odbc/odbc_statements.h"

#include "server/odbc/odbc_library.h"
#include "server/odbc/odbc_trace.h"

namespace {

RODBCTable TableOf(std::initializer_list<std::size_t> bufferSizes) {
  RODBCTable table;
  table.columns.reserve(bufferSizes.size());
  for (std::size_t size : bufferSizes) table.columns.emplace_back(size);
  return table;
}

RODBCTable UsersTable() {
  // Number-sized columns fill the gap after the first six until the count reaches kUserGroups, so
  // the next column added lands exactly at that index, with the notes behind it.
  RODBCTable table = TableOf({kShortText, kShortText, kShortText, kLongText, kLongText, kLongText});
  while (table.columns.size() < kUserGroups) table.columns.emplace_back(kNumberText);
  table.columns.emplace_back(kShortText);  // member groups
  table.columns.emplace_back(kShortText);  // notes
  return table;
}

RODBCTable RuleTable() { return TableOf({kShortText, kLongText, kNumberText}); }

}  // namespace

void RODBCTable::ClearFound() {
  for (RODBCColumn& c : columns) c.found = false;
}

RODBCStatements::RODBCStatements()
    : users(UsersTable()),
      groups(TableOf({kShortText, kLongText, kShortText})),
      userDirs(RuleTable()),
      userIps(RuleTable()),
      groupDirs(RuleTable()),
      groupIps(RuleTable()) {}

void RODBCStatements::FreeAll(const RODBCTrace* trace) {
  for (SQLHSTMT& slot : slots) {
    if (slot == SQL_NULL_HSTMT) continue;
    CloseBeforeFree(slot);
    if (trace != nullptr) {
      trace->TracedSQLFreeHandle(SQL_HANDLE_STMT, slot);
    } else {
      Odbc().api.SQLFreeHandle(SQL_HANDLE_STMT, slot);
    }
    // Marks the slot as empty, so a second FreeAll skips it and an existence check no longer finds
    // a statement.
    slot = SQL_NULL_HSTMT;
  }
}

void RODBCStatements::ClearFound() {
  // Lists the tables by hand: one added to the class must be added here too, or its found flags
  // outlive the reset.
  for (RODBCTable* t : {&users, &groups, &userDirs, &userIps, &groupDirs, &groupIps}) t->ClearFound();
}
