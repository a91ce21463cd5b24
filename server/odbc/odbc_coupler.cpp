#include "server/odbc/odbc_coupler.h"

#include <algorithm>

#include "server/odbc/sql_identifier.h"
#include "server/odbc/sql_template.h"
#include "server/settings/ini_values.h"

namespace {

// The coupling's tables, in RCoupleStr order.
enum CoupledTable : int { kUsers, kGroups, kUserDirs, kGroupDirs, kUserIps, kGroupIps };

SQLCHAR* Chars(const std::string& text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())); }

// A template left empty stands for its default.
const std::string& TemplateOr(const std::string& text, const std::string& fallback) {
  return text.empty() ? fallback : text;
}

const RCoupleStr& Defaults() {
  static const RCoupleStr defaults;
  return defaults;
}

// Several servers may book onto one row at once: the data source adds each
// change to what the row holds (a missing value counting as 0), and quota
// used never goes below 0.
constexpr char kAddForm[] = "COALESCE('$Column$', 0) + ?";
constexpr char kAddAtLeastZeroForm[] =
    "CASE WHEN COALESCE('$Column$', 0) + ? < 0 THEN 0 ELSE COALESCE('$Column$', 0) + ? END";
// A one-time password is spent once: the new state is written only where
// the row still holds the state the server read. Made outside the template
// language, where an apostrophe would stand for the identifier quote.
std::string SameValueCondition(std::string_view quote, const std::string& column) {
  const std::string quoted = std::string(quote) + column + std::string(quote);
  return " AND COALESCE(" + quoted + ", '') = ?";
}

std::size_t ParameterCount(std::string_view form) { return static_cast<std::size_t>(std::ranges::count(form, '?')); }

// Whether text holds the form as written for every column.
bool WritesValueForm(const std::string& text, const char* form, const std::vector<std::string>& columns,
                     std::string_view quote) {
  return std::ranges::all_of(columns, [&](const std::string& column) {
    return text.find(ExpandValueForm(form, quote, column)) != std::string::npos;
  });
}

}  // namespace

OdbcResult RODBCCoupler::Run(const RCoupleStr& couple) {
  // Kept before any check, so that even a refused run leaves the new
  // coupling for a later reconnect. A reconnect passes the copy itself.
  if (&couple != &d_.couple_) d_.couple_ = couple;
  if (d_.state_ != RODBCDomain::kConnected && d_.state_ != RODBCDomain::kCoupled) return ODBC_Error;
  // Statements of an earlier run, finished or failed, go before their
  // slots are reused.
  d_.statements_.FreeAll(&d_.trace_);
  d_.state_ = RODBCDomain::kConnected;
  d_.statements_.ClearFound();

  const RCoupleStr& c = d_.couple_;
  RODBCStatements& st = d_.statements_;
  OdbcResult r = CheckCompleteness();
  if (r == ODBC_OK) r = CheckNames();
  if (r == ODBC_OK) r = CoupleUsers();
  if (r == ODBC_OK) r = CoupleRuleTable(c.Tables[kUserDirs], st.userDirs, kUserDirList);
  if (r == ODBC_OK) r = CoupleRuleTable(c.Tables[kUserIps], st.userIps, kUserIpList);
  // Without a groups table the group rule tables are not used, set or not.
  if (r == ODBC_OK && !c.Tables[kGroups].empty()) {
    r = CoupleGroups();
    if (r == ODBC_OK) r = CoupleRuleTable(c.Tables[kGroupDirs], st.groupDirs, kGroupDirList);
    if (r == ODBC_OK) r = CoupleRuleTable(c.Tables[kGroupIps], st.groupIps, kGroupIpList);
  }
  if (r != ODBC_OK) return r;
  d_.state_ = RODBCDomain::kCoupled;
  d_.coupledOnce_ = true;
  d_.result_ = ODBC_OK;
  return ODBC_OK;
}

OdbcResult RODBCCoupler::CheckCompleteness() {
  const RCoupleStr& c = d_.couple_;
  const std::string& users = c.Tables[kUsers];
  if (users.empty()) return d_.CouplingError(kTextNoUserTable, ODBC_WrongSyntax, users);
  if (c.Columns[kUserName].empty()) return d_.CouplingError(kTextNoNameColumn, ODBC_WrongSyntax, users);
  if (c.Columns[kUserHomeDir].empty()) return d_.CouplingError(kTextNoHomeColumn, ODBC_WrongSyntax, users);
  if (c.Columns[kUserPassword].empty()) return d_.CouplingError(kTextNoPasswordColumn, ODBC_WrongSyntax, users);
  // The rules may live in a folder-rule table or a groups table instead.
  if (c.Columns[kUserAccess].empty() && c.Tables[kUserDirs].empty() && c.Tables[kGroups].empty()) {
    return d_.CouplingError(kTextNoAccessColumn, ODBC_WrongSyntax, users);
  }
  return ODBC_OK;
}

OdbcResult RODBCCoupler::CheckNames() {
  // Names are spliced into statement text between identifier quotes; one
  // that could leave its quotes would change what the statement does.
  const RCoupleStr& c = d_.couple_;
  std::vector<const std::string*> names;
  for (const std::string& t : c.Tables) names.push_back(&t);
  names.push_back(&c.IndexColumn);
  for (const std::string& column : c.Columns) names.push_back(&column);
  for (const std::string* name : names) {
    if (!name->empty() && !IsQuotableIdentifier(*name, d_.quote_)) {
      return d_.CouplingError(kTextUnquotableName, ODBC_WrongSyntax, *name);
    }
  }
  return ODBC_OK;
}

OdbcResult RODBCCoupler::Match(const std::string& table, RODBCTable& storage,
                               const std::vector<const std::string*>& names) {
  std::vector<RODBCColInfo> probed;
  // A probe that fails part-way keeps what it described; the driver's own
  // message gives way to text 2102 when nothing usable is left.
  d_.DescribeTable(table, probed);
  if (probed.empty()) return d_.CouplingError(kTextTableNotFound, ODBC_WrongTable, table);
  for (const RODBCColInfo& p : probed) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i]->empty() || !ini_values::EqualsNoCase(p.name, *names[i])) continue;
      RODBCColumn& column = storage.columns[i];
      column.found = true;
      column.position = static_cast<SQLUSMALLINT>(p.position);
      column.name = p.name;
      column.type = p.type;
      column.size = p.size;
      column.digits = p.digits;
      break;
    }
  }
  return ODBC_OK;
}

OdbcResult RODBCCoupler::ReportMissing(const std::string& table, const std::string& missing) {
  if (missing.empty()) return ODBC_OK;
  d_.CouplingError(kTextColumnsNotFound, ODBC_WrongColumn, table);
  d_.diagText_ += missing;
  return ODBC_WrongColumn;
}

OdbcResult RODBCCoupler::CoupleUsers() {
  const RCoupleStr& c = d_.couple_;
  const std::string& table = c.Tables[kUsers];
  RODBCTable& users = d_.statements_.users;
  std::vector<const std::string*> names;
  for (const std::string& column : c.Columns) names.push_back(&column);
  if (OdbcResult r = Match(table, users, names); r != ODBC_OK) return r;

  // With a groups table the notes may lie there instead, and with a rule
  // or groups table the access rules come from those tables.
  const bool notesElsewhere = !c.Tables[kGroups].empty();
  const bool rulesElsewhere =
      !c.Tables[kUserDirs].empty() || !c.Tables[kGroupDirs].empty() || !c.Tables[kGroups].empty();
  std::vector<int> order;
  for (int i = 0; i < kUserColumnCount; ++i) {
    if (i != kUserAccess && i != kUserNotes) order.push_back(i);
  }
  if (!notesElsewhere) order.push_back(kUserNotes);
  if (!rulesElsewhere) order.push_back(kUserAccess);
  std::string missing;
  for (int i : order) {
    if (!c.Columns[i].empty() && !users.columns[i].found) missing += " " + c.Columns[i];
  }
  if (OdbcResult r = ReportMissing(table, missing); r != ODBC_OK) return r;

  std::vector<int> all;
  for (int i = 0; i < kUserColumnCount; ++i) all.push_back(i);
  auto found = [&users](int i) { return users.columns[i].found; };
  const RCoupleStr& defaults = Defaults();
  const std::string& listName = TemplateOr(c.SQLListName, defaults.SQLListName);
  const std::string& listAll = TemplateOr(c.SQLListAll, defaults.SQLListAll);
  const std::string& remove = TemplateOr(c.SQLDelete, defaults.SQLDelete);
  const std::string& insert = TemplateOr(c.SQLInsert, defaults.SQLInsert);
  const std::string& update = TemplateOr(c.SQLUpdate, defaults.SQLUpdate);
  std::vector<Statement> statements = {
      {kUserSelect, table, users, listName, true, false, all, {}},
      {kUserList, table, users, listAll, false, false, {kUserName, kUserDisabled, kUserExpire}, {}},
      {kUserDelete, table, users, remove, true, false, {}, {}},
      {kUserInsert, table, users, insert, false, false, {}, all},
  };
  // Each single-field update exists only when its column does.
  if (found(kUserPassword)) {
    statements.push_back({kUserSetPassword, table, users, update, true, false, {}, {kUserPassword, kUserSkey}});
  }
  const struct {
    int slot;
    int column;
    const char* valueForm;
    bool conditional;
  } singles[] = {
      {kUserSetRatioCredit, kUserRatioCredit, kAddForm, false},
      {kUserSetQuotaUsed, kUserQuotaUsed, kAddAtLeastZeroForm, false},
      {kUserSetSkey, kUserSkey, nullptr, false},
      {kUserSetEnable, kUserDisabled, nullptr, false},
      {kUserReplaceSkey, kUserSkey, nullptr, true},
  };
  for (const auto& single : singles) {
    if (!found(single.column)) continue;
    statements.push_back(
        {single.slot, table, users, update, true, false, {}, {single.column}, single.valueForm, single.conditional});
  }
  for (const Statement& s : statements) {
    if (OdbcResult r = Prepare(s); r != ODBC_OK) return r;
  }
  return ODBC_OK;
}

OdbcResult RODBCCoupler::CoupleRuleTable(const std::string& table, RODBCTable& storage, int firstSlot) {
  if (table.empty()) return ODBC_OK;
  const RCoupleStr& c = d_.couple_;
  storage.ClearFound();
  if (c.IndexColumn.empty()) return d_.CouplingError(kTextNoIndexColumn, ODBC_WrongSyntax, table);
  if (c.Columns[kUserAccess].empty()) return d_.CouplingError(kTextNoAccessColumn, ODBC_WrongSyntax, table);
  const std::vector<const std::string*> names = {&c.Columns[kUserName], &c.Columns[kUserAccess], &c.IndexColumn};
  if (OdbcResult r = Match(table, storage, names); r != ODBC_OK) return r;
  std::string missing;
  for (int i : {kRuleName, kRuleAccess, kRuleIndex}) {
    if (!names[i]->empty() && !storage.columns[i].found) missing += " " + *names[i];
  }
  if (OdbcResult r = ReportMissing(table, missing); r != ODBC_OK) return r;

  const RCoupleStr& defaults = Defaults();
  const std::vector<int> all = {kRuleName, kRuleAccess, kRuleIndex};
  const Statement statements[] = {
      {firstSlot, table, storage, TemplateOr(c.SQLListSort, defaults.SQLListSort), true, true, all, {}},
      {firstSlot + 1, table, storage, TemplateOr(c.SQLDelete, defaults.SQLDelete), true, false, {}, {}},
      {firstSlot + 2, table, storage, TemplateOr(c.SQLInsert, defaults.SQLInsert), false, false, {}, all},
  };
  for (const Statement& s : statements) {
    if (OdbcResult r = Prepare(s); r != ODBC_OK) return r;
  }
  return ODBC_OK;
}

OdbcResult RODBCCoupler::CoupleGroups() {
  const RCoupleStr& c = d_.couple_;
  const std::string& table = c.Tables[kGroups];
  RODBCTable& groups = d_.statements_.groups;
  const std::vector<const std::string*> names = {&c.Columns[kUserName], &c.Columns[kUserAccess],
                                                 &c.Columns[kUserNotes]};
  if (OdbcResult r = Match(table, groups, names); r != ODBC_OK) return r;
  // A group row may do without its rule: the statements then leave it out.
  // Notes kept in the users table are enough.
  std::string missing;
  if (!groups.columns[kGroupName].found) missing += " " + c.Columns[kUserName];
  if (!c.Columns[kUserNotes].empty() && !groups.columns[kGroupNotes].found &&
      !d_.statements_.users.columns[kUserNotes].found) {
    missing += " " + c.Columns[kUserNotes];
  }
  if (OdbcResult r = ReportMissing(table, missing); r != ODBC_OK) return r;

  const RCoupleStr& defaults = Defaults();
  const std::vector<int> all = {kGroupName, kGroupAccess, kGroupNotes};
  const Statement statements[] = {
      {kGroupSelect, table, groups, TemplateOr(c.SQLListName, defaults.SQLListName), true, false, all, {}},
      {kGroupList, table, groups, TemplateOr(c.SQLListAll, defaults.SQLListAll), false, false, {kGroupName}, {}},
      {kGroupDelete, table, groups, TemplateOr(c.SQLDelete, defaults.SQLDelete), true, false, {}, {}},
      {kGroupInsert, table, groups, TemplateOr(c.SQLInsert, defaults.SQLInsert), false, false, {}, all},
      {kGroupUpdate, table, groups, TemplateOr(c.SQLUpdate, defaults.SQLUpdate), true, false, {}, all},
  };
  for (const Statement& s : statements) {
    if (OdbcResult r = Prepare(s); r != ODBC_OK) return r;
  }
  return ODBC_OK;
}

OdbcResult RODBCCoupler::Prepare(const Statement& s) {
  const RODBCTrace& trace = d_.trace_;
  SQLHANDLE handle = SQL_NULL_HANDLE;
  if (!SqlSucceeded(trace.TracedSQLAllocHandle(SQL_HANDLE_STMT, d_.connection_, &handle))) {
    d_.CheckResult(SQL_HANDLE_DBC, d_.connection_);
    return d_.result_;
  }
  SQLHSTMT statement = handle;
  d_.statements_.slots[s.slot] = statement;
  auto fail = [&] {
    d_.CheckResult(SQL_HANDLE_STMT, statement);
    return d_.result_;
  };

  // A result column that cannot be bound stays unfilled; the statement
  // still serves. The whole buffer takes the text and its terminator, so
  // that the longest text written (127 characters) reads back whole.
  for (int i : s.results) {
    RODBCColumn& column = s.storage.columns[i];
    if (!column.found) continue;
    trace.TracedSQLBindCol(statement, column.position, SQL_C_CHAR, column.text.data(),
                           static_cast<SQLLEN>(column.text.size()), &column.length);
  }
  // Values are only ever bound parameters, each a NUL-terminated text that
  // the driver converts to the column's own type.
  std::vector<std::string> columnNames;
  SQLUSMALLINT number = 1;
  auto bind = [&](const RODBCColumn& like, char* buffer, std::size_t size) {
    return SqlSucceeded(trace.TracedSQLBindParameter(statement, number++, SQL_PARAM_INPUT, SQL_C_CHAR, like.type,
                                                     like.size, like.digits, buffer, static_cast<SQLLEN>(size),
                                                     nullptr));
  };
  const std::size_t perColumn = s.valueForm != nullptr ? ParameterCount(s.valueForm) : 1;
  for (int i : s.parameters) {
    RODBCColumn& column = s.storage.columns[i];
    if (!column.found) continue;
    columnNames.push_back(column.name);
    for (std::size_t n = 0; n < perColumn; ++n) {
      if (!bind(column, column.text.data(), column.text.size())) return fail();
    }
  }
  const RODBCColumn& nameColumn = s.storage.columns[0];
  if (s.byName) {
    std::array<char, kNameParameterSize>& name = d_.statements_.nameParameter;
    if (!bind(nameColumn, name.data(), name.size())) return fail();
  }
  if (s.conditional) {
    std::array<char, kShortText>& expected = d_.statements_.conditionParameter;
    if (!bind(s.storage.columns[s.parameters.front()], expected.data(), expected.size())) return fail();
  }

  RSqlTemplateNames names;
  names.quote = d_.quote_;
  names.table = s.table;
  if (s.byName) names.name = nameColumn.name;
  if (s.byIndex) names.index = s.storage.columns[kRuleIndex].name;
  if (!s.parameters.empty()) names.columns = &columnNames;
  if (s.valueForm != nullptr) names.valueForm = s.valueForm;
  std::string text;
  ExpandSqlTemplate(text, s.sqlTemplate, names);
  if (s.conditional) {
    while (!text.empty() && (text.back() == ' ' || text.back() == ';')) text.pop_back();
    text += SameValueCondition(d_.quote_, columnNames.front());
  }
  // A template that sets its columns outside a bracketed part would turn an
  // addition into an overwrite with the change: refused.
  if (s.valueForm != nullptr && !WritesValueForm(text, s.valueForm, columnNames, d_.quote_)) {
    return d_.CouplingError(kTextNoColumnPart, ODBC_WrongSyntax, s.table);
  }
  if (!SqlSucceeded(trace.TracedSQLPrepare(statement, Chars(text), SQL_NTS))) return fail();
  d_.result_ = ODBC_OK;
  return ODBC_OK;
}
