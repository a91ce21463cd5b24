/*
 * Carries out the steps that account and group operations are built from: put values into the
 * parameter buffers, execute a statement, fetch its rows, close its cursor, and turn the driver's
 * answer into an OdbcResult. Statements and buffers are shared through st_, the last result and
 * message through d_. Buffers must be filled just before the statement that uses them, and a
 * cursor closed before its slot is executed again. The checks refuse text too long for its column,
 * leaving their reason where a database error would stand.
 */
#include "server/odbc/odbc_operation.h"

#include <cstring>

#include "server/odbc/account_row.h"
#include "server/runtime/text_utils.h"
#include "server/settings/ini_values.h"

// Folds the name to upper case, so "bob" and "Bob" give the same key. There is one key buffer: a
// second call replaces the first name.
void RODBCOperation::SetKey(std::string_view name) {
  std::array<char, kNameParameterSize>& key = st_.nameParameter;
  CopyField(key.data(), key.size(), name);
  for (char& c : key) c = FoldUpper(c);
}

void RODBCOperation::SetText(RODBCColumn& column, std::string_view text) {
  CopyField(column.text.data(), std::min(column.text.size(), kWrittenTextLength + 1), text);
}

// A length of zero or less covers both an empty text and SQL_NULL_DATA, which is -1. strnlen keeps
// the search inside the buffer. The view points into the column's buffer, so copy it before the
// next fetch overwrites it.
std::optional<std::string_view> RODBCOperation::FetchedText(const RODBCColumn& column) {
  if (!column.found || column.length <= 0) return std::nullopt;
  const std::size_t length = strnlen(column.text.data(), column.text.size());
  if (length == 0) return std::nullopt;
  return std::string_view(column.text.data(), length);
}

OdbcResult RODBCOperation::Fail(SQLHSTMT statement) {
  d_.CheckResult(SQL_HANDLE_STMT, statement);
  return d_.result_;
}

// Leaves the same traces as a database error, so the reason reaches the start-up log by the usual
// way.
OdbcResult RODBCOperation::Refuse(std::string_view what, std::string_view owner, std::string_view reason) {
  d_.result_ = ODBC_Error;
  d_.diagText_ = std::string(what) + " of " + std::string(owner) + " not stored: " + std::string(reason);
  return d_.result_;
}

OdbcResult RODBCOperation::CheckRowList(const RODBCColumn& column, const std::vector<std::string>& entries,
                                        std::string_view what, std::string_view owner) {
  if (!column.found || FitsRowList(entries)) return ODBC_OK;
  return Refuse(what, owner,
                "one column holds them joined by \"|\", so none may contain \"|\" and together they may not exceed " +
                    std::to_string(kWrittenTextLength) + " characters");
}

OdbcResult RODBCOperation::CheckRowText(const RODBCColumn& column, std::string_view text, std::string_view what,
                                        std::string_view owner) {
  const std::size_t width = RowTextWidth(column);
  // A column the table does not have cannot be overfilled, so it passes. A text exactly as long as
  // the column is wide passes too.
  if (!column.found || text.size() <= width) return ODBC_OK;
  return Refuse(what, owner,
                std::to_string(text.size()) + " characters, its column holds " + std::to_string(width));
}

// Stores nothing, so a refusal leaves the rows as they were. The owner is checked as well, since
// its name is written into each row. Entries before first are not looked at.
OdbcResult RODBCOperation::CheckRuleRows(const RODBCTable& table, std::string_view owner,
                                         const std::vector<std::string>& rules, std::size_t first,
                                         std::string_view what) {
  if (OdbcResult r = CheckRowText(table.columns[kRuleName], owner, "Name", owner); r != ODBC_OK) return r;
  for (std::size_t i = first; i < rules.size(); ++i) {
    if (OdbcResult r = CheckRowText(table.columns[kRuleAccess], rules[i], what, owner); r != ODBC_OK) return r;
  }
  return ODBC_OK;
}

OdbcResult RODBCOperation::Query(StatementSlot slot) {
  SQLHSTMT statement = st_.slots[slot];
  if (!SqlSucceeded(d_.trace_.TracedSQLExecute(statement))) {
    // The diagnostics must be read before the cursor is closed: the next ODBC call on the handle
    // discards them.
    const OdbcResult result = Fail(statement);
    CloseCursor(slot);
    return result;
  }
  d_.result_ = ODBC_OK;
  return ODBC_OK;
}

// ODBC_OK with *row false means the end of the rows, and the cursor is then still open for the
// caller to close. After an error it is already closed.
OdbcResult RODBCOperation::Fetch(StatementSlot slot, bool* row) {
  SQLHSTMT statement = st_.slots[slot];
  const SQLRETURN code = d_.trace_.TracedSQLFetch(statement);
  *row = SqlSucceeded(code);
  if (*row || code == SQL_NO_DATA) return ODBC_OK;
  const OdbcResult result = Fail(statement);
  CloseCursor(slot);
  return result;
}

void RODBCOperation::SkipRest(StatementSlot slot) {
  while (SqlSucceeded(d_.trace_.TracedSQLFetch(st_.slots[slot]))) {
  }
  CloseCursor(slot);
}

void RODBCOperation::CloseCursor(StatementSlot slot) { d_.trace_.TracedSQLCloseCursor(st_.slots[slot]); }

// On ODBC_OK the cursor stays open on the first row, and the caller has to end it with SkipRest or
// CloseCursor. In the other outcomes nothing is left open.
OdbcResult RODBCOperation::SelectFirst(StatementSlot slot, std::string_view name) {
  SetKey(name);
  if (OdbcResult r = Query(slot); r != ODBC_OK) return r;
  bool row = false;
  if (OdbcResult r = Fetch(slot, &row); r != ODBC_OK) return r;
  if (row) return ODBC_OK;
  CloseCursor(slot);
  return ODBC_NotFound;
}

OdbcResult RODBCOperation::ReadRules(StatementSlot slot, const RODBCTable& table, std::string_view owner,
                                     std::vector<std::string>& rules) {
  SetKey(owner);
  if (OdbcResult r = Query(slot); r != ODBC_OK) return r;
  for (;;) {
    bool row = false;
    if (OdbcResult r = Fetch(slot, &row); r != ODBC_OK) return r;
    if (!row) break;
    // Rows without text are passed over. The others are copied and added behind whatever rules
    // already holds.
    if (std::optional<std::string_view> rule = FetchedText(table.columns[kRuleAccess])) rules.emplace_back(*rule);
  }
  CloseCursor(slot);
  return ODBC_OK;
}

// SQLExecute answers SQL_NO_DATA when an update or delete matched no row. What that means depends
// on the statement: deleting rules that do not exist is fine, while an insert that stored nothing
// is an error. Any other success is drained, so that the statement can be executed again.
OdbcResult RODBCOperation::Write(StatementSlot slot, NoRows noRows) {
  SQLHSTMT statement = st_.slots[slot];
  const SQLRETURN code = d_.trace_.TracedSQLExecute(statement);
  if (code == SQL_NO_DATA) {
    // A statement that changed no row has no result to read away.
    switch (noRows) {
      case NoRows::kSuccess: d_.result_ = ODBC_OK; return ODBC_OK;
      case NoRows::kNotFound: return ODBC_NotFound;
      case NoRows::kFailure: break;
    }
    d_.result_ = ODBC_Error;
    d_.diagText_ = "[ODBC] The statement stored no row";
    return ODBC_Error;
  }
  if (!SqlSucceeded(code)) return Fail(statement);
  return d_.DrainResult(statement);
}

// Deletes under the previous name and inserts under the present one, which also carries the rules
// through a rename. With an empty previous name there is nothing to delete.
OdbcResult RODBCOperation::RewriteRules(StatementSlot deleteSlot, StatementSlot insertSlot, RODBCTable& table,
                                        std::string_view previousName, std::string_view owner,
                                        const std::vector<std::string>& rules, std::size_t first) {
  if (!previousName.empty()) {
    SetKey(previousName);
    if (OdbcResult r = Write(deleteSlot, NoRows::kSuccess); r != ODBC_OK) return r;
  }
  for (std::size_t i = first; i < rules.size(); ++i) {
    // Numbers the rows from 1 whatever first is: with three rules and first 1, the entries 1 and 2
    // are stored with index 1 and 2.
    SetText(table.columns[kRuleIndex], std::to_string(i - first + 1));
    SetText(table.columns[kRuleName], owner);
    SetText(table.columns[kRuleAccess], rules[i]);
    if (OdbcResult r = Write(insertSlot, NoRows::kFailure); r != ODBC_OK) return r;
  }
  return ODBC_OK;
}
