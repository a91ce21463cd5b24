// RODBCOperation: the steps the account operations of the ODBC store are
// made of, over one coupled RODBCDomain.
//
// An operation fills the domain's bound buffers, executes a prepared
// statement and reads its rows. A failed call is diagnosed on its statement
// (RODBCDomain::CheckResult), a selecting statement's cursor is closed on
// every way out, and the step returns the code; ODBC_OK otherwise. A
// statement that ran without rows answers SQL_NO_DATA; each writing step
// says what that means.
//
// Base of the reading and writing operations (RODBCReader, RODBCWriter,
// RODBCUserWriter), made on the stack for one call over a domain that
// outlives it. Server thread only.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/odbc/account_row.h"
#include "server/odbc/odbc_domain.h"

class RODBCOperation {
 protected:
  // What SQL_NO_DATA from a writing statement (no row changed) means: fine
  // (a delete of rows that may not exist), ODBC_NotFound (the row asked
  // for is not there), or a failure (ODBC_Error: an insert that stored
  // nothing).
  enum class NoRows { kSuccess, kNotFound, kFailure };

  explicit RODBCOperation(RODBCDomain& domain) : d_(domain), st_(domain.statements_) {}

  bool Exists(StatementSlot slot) const { return st_.slots[slot] != SQL_NULL_HSTMT; }

  // The name parameter: name cut to 383 characters, upper-cased (a to z).
  void SetKey(std::string_view name);
  // A buffer to write from: text cut to the written length and to what
  // the buffer holds.
  static void SetText(RODBCColumn& column, std::string_view text);
  // The text the last fetch left in a column; nothing when the column is
  // not mapped, NULL or empty.
  static std::optional<std::string_view> FetchedText(const RODBCColumn& column);

  // Runs a selecting statement.
  OdbcResult Query(StatementSlot slot);
  // The next row: *row true, or false at the end (the cursor still open).
  OdbcResult Fetch(StatementSlot slot, bool* row);
  // Reads past the remaining rows and closes the cursor: the first row wins.
  void SkipRest(StatementSlot slot);
  void CloseCursor(StatementSlot slot);
  // The key set to name, the statement run and its first row fetched:
  // ODBC_OK with a row to read, ODBC_NotFound (cursor closed) without.
  OdbcResult SelectFirst(StatementSlot slot, std::string_view name);
  // The first row the select returns for name, its columns read into
  // record by rules; the cursor is closed on every way out.
  template <class Record, std::size_t N>
  OdbcResult ReadRow(StatementSlot select, const RODBCTable& table, const std::array<RColumnRule<Record>, N>& rules,
                     Record& record, std::string_view name) {
    if (OdbcResult r = SelectFirst(select, name); r != ODBC_OK) return r;
    for (std::size_t i = 0; i < N; ++i) {
      if (std::optional<std::string_view> text = FetchedText(table.columns[i])) rules[i].read(record, *text);
    }
    SkipRest(select);
    return ODBC_OK;
  }
  // Appends the rule of every row of a rule table's list statement for
  // owner whose rule column is mapped and not empty, in the order returned.
  OdbcResult ReadRules(StatementSlot slot, const RODBCTable& table, std::string_view owner,
                       std::vector<std::string>& rules);

  // Runs a writing statement and reads away its result.
  OdbcResult Write(StatementSlot slot, NoRows noRows);
  // Replaces the rule rows of an owner: the rows under previousName go
  // (none when it is empty), then one row per rule from rules[first] on,
  // under owner, numbered from 1. A table that lacks a column leaves it out.
  OdbcResult RewriteRules(StatementSlot deleteSlot, StatementSlot insertSlot, RODBCTable& table,
                          std::string_view previousName, std::string_view owner,
                          const std::vector<std::string>& rules, std::size_t first);

  // The failure of a call on statement, as its diagnostics say.
  OdbcResult Fail(SQLHSTMT statement);
  // A value refused before anything was written: ODBC_Error.
  OdbcResult Refuse(std::string_view what, std::string_view owner, std::string_view reason);
  // Nothing may be written that would not read back as it is. Each check
  // answers ODBC_OK when the column is not mapped or the value fits it;
  // otherwise ODBC_Error, with the reason as the diagnostic text ("Notes of
  // bob not stored: ..."). A list must fit as FitsRowList says, a text
  // the column's width (RowTextWidth).
  OdbcResult CheckRowList(const RODBCColumn& column, const std::vector<std::string>& entries, std::string_view what,
                          std::string_view owner);
  OdbcResult CheckRowText(const RODBCColumn& column, std::string_view text, std::string_view what,
                          std::string_view owner);
  // The rows RewriteRules would write for owner: its name and each rule
  // from rules[first] on.
  OdbcResult CheckRuleRows(const RODBCTable& table, std::string_view owner, const std::vector<std::string>& rules,
                           std::size_t first, std::string_view what);

  RODBCDomain& d_;
  RODBCStatements& st_;
};
