/*
 * Saves an account in three stages: read the stored row, check what will be written, then write
 * the row and its rules. The stages share the column buffers in st_.users, so the order matters:
 * Save loads the old values through them, refills them from the new account, and UpdateChanged
 * then binds those same buffers to its own statement. A failed check returns before the first
 * write.
 */
#include "server/odbc/odbc_user_writer.h"

#include <tuple>

#include "server/odbc/account_row.h"
#include "server/odbc/odbc_library.h"
#include "server/odbc/sql_template.h"

namespace {

// ODBC takes text as a non-const SQLCHAR pointer, hence the casts. The pointer is good only while
// the string lives unchanged.
SQLCHAR* Chars(const std::string& text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())); }

}  // namespace

OdbcResult RODBCUserWriter::Save(const RUserSettings& user, std::string_view previousName, bool isNew) {
  if (!d_.EnsureCoupled()) return d_.result();
  // These lists are checked even when they did not change.
  for (const auto& [column, list, what] : {std::tuple{kUserGroups, &user.Group, "Member groups"},
                                            std::tuple{kUserNotes, &user.Note, "Notes"}}) {
    if (OdbcResult r = CheckRowList(st_.users.columns[column], *list, what, user.Name); r != ODBC_OK) return r;
  }
  // Read first: the read fills the same buffers the write uses.
  RUserSettings stored;
  if (!isNew) {
    if (OdbcResult r = d_.LoadUserSettings(stored, previousName); r != ODBC_OK) return r;
  }
  // Compared with the name in the row, not with previousName: for a row holding "Bob", asking for
  // "BOB" and saving "Bob" is no rename, while saving "bob" is.
  const bool renamed = !isNew && user.Name != stored.Name;
  const bool ipRules = Exists(kUserIpDelete) && (renamed || user.IPAccess != stored.IPAccess);
  const bool dirRules = Exists(kUserDirDelete) && (renamed || user.Access != stored.Access);
  // The users row carries the first rule when it has the column.
  const std::size_t first = st_.users.columns[kUserAccess].found ? 1 : 0;

  // Everything that will be written must fit before anything is.
  const auto& rules = UserColumnRules();
  for (int i = 0; i < kUserColumnCount; ++i) {
    // An existing account's unchanged columns are neither checked nor written.
    if (!isNew && !rules[i].differs(user, stored)) continue;
    if (OdbcResult r = CheckRowText(st_.users.columns[i], rules[i].write(user), rules[i].label, user.Name);
        r != ODBC_OK) {
      return r;
    }
  }
  if (ipRules) {
    if (OdbcResult r = CheckRuleRows(st_.userIps, user.Name, user.IPAccess, 0, "IP rule"); r != ODBC_OK) return r;
  }
  if (dirRules) {
    // Starts at first because a rule kept in the users row was already checked as a column above.
    if (OdbcResult r = CheckRuleRows(st_.userDirs, user.Name, user.Access, first, "Folder rule"); r != ODBC_OK) {
      return r;
    }
  }

  // Must come after the load and before the write, as the insert and UpdateChanged take their
  // values from these buffers.
  for (int i = 0; i < kUserColumnCount; ++i) SetText(st_.users.columns[i], rules[i].write(user));
  if (isNew) {
    if (OdbcResult r = Write(kUserInsert, NoRows::kFailure); r != ODBC_OK) return r;
  } else if (OdbcResult r = UpdateChanged(user, stored, previousName); r != ODBC_OK) {
    return r;
  }
  if (ipRules) {
    if (OdbcResult r =
            RewriteRules(kUserIpDelete, kUserIpInsert, st_.userIps, previousName, user.Name, user.IPAccess, 0);
        r != ODBC_OK) {
      return r;
    }
  }
  if (dirRules) {
    if (OdbcResult r =
            RewriteRules(kUserDirDelete, kUserDirInsert, st_.userDirs, previousName, user.Name, user.Access, first);
        r != ODBC_OK) {
      return r;
    }
  }
  return ODBC_OK;
}

OdbcResult RODBCUserWriter::UpdateChanged(const RUserSettings& user, const RUserSettings& stored,
                                          std::string_view previousName) {
  const RODBCTrace& trace = d_.trace();
  SQLHANDLE handle = SQL_NULL_HANDLE;
  if (!SqlSucceeded(trace.TracedSQLAllocHandle(SQL_HANDLE_STMT, d_.connection(), &handle))) {
    // There is no statement yet, so the diagnostics are read from the connection.
    d_.CheckResult(SQL_HANDLE_DBC, d_.connection());
    return d_.result();
  }
  SQLHSTMT statement = handle;
  // Freed on every way out, untraced: it is this save's own statement.
  struct Free {
    SQLHSTMT s;
    ~Free() {
      CloseBeforeFree(s);
      Odbc().api.SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
  } free{statement};

  const auto& rules = UserColumnRules();
  std::vector<std::string> changed;
  // ODBC counts parameters from 1. With only max_logins changed, its value is 1 and the name in
  // the WHERE clause is 2.
  SQLUSMALLINT number = 1;
  for (int i = 0; i < kUserColumnCount; ++i) {
    RODBCColumn& column = st_.users.columns[i];
    if (!column.found || !rules[i].differs(user, stored)) continue;
    changed.push_back(column.name);
    // Binding stores the buffer's address, and the null length pointer makes the driver read up to
    // the terminating zero.
    if (!SqlSucceeded(trace.TracedSQLBindParameter(statement, number++, SQL_PARAM_INPUT, SQL_C_CHAR, column.type,
                                                   column.size, column.digits, column.text.data(),
                                                   static_cast<SQLLEN>(column.text.size()), nullptr))) {
      return Fail(statement);
    }
  }
  if (changed.empty()) return ODBC_OK;

  const RODBCColumn& nameColumn = st_.users.columns[kUserName];
  const RCoupleStr& couple = d_.coupling();
  RSqlTemplateNames names;
  names.quote = d_.quote();
  names.table = couple.Tables[0];
  names.name = nameColumn.name;
  names.columns = &changed;
  std::string text;
  ExpandSqlTemplate(text, couple.SQLUpdate.empty() ? std::string(kDefaultSQLUpdate) : couple.SQLUpdate, names);

  std::array<char, kNameParameterSize>& key = st_.nameParameter;
  if (!SqlSucceeded(trace.TracedSQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_CHAR, nameColumn.type,
                                                 nameColumn.size, nameColumn.digits, key.data(),
                                                 static_cast<SQLLEN>(key.size()), nullptr))) {
    return Fail(statement);
  }
  // Filling the key after binding it works because the driver reads bound buffers when the
  // statement executes.
  SetKey(previousName);
  const SQLRETURN code = trace.TracedSQLExecDirect(statement, Chars(text), SQL_NTS);
  // An update that matched no row; tested first because SQL_NO_DATA is not a success code.
  if (code == SQL_NO_DATA) return ODBC_NotFound;
  if (!SqlSucceeded(code)) return Fail(statement);
  return d_.DrainResult(statement);
}
