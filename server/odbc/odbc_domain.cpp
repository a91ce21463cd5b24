/*
 * Takes one domain's ODBC connection from the shared environment up to the coupled state and runs
 * the account operations over it. Opening loads the driver manager and sets up the environment if
 * no earlier domain has, then connects a handle of this object's own; SetCoupling needs that
 * connection and comes next. Account operations go through RunLogged, which gives the work to a
 * reader or writer built for that run and repeats it once after a successful reconnect.
 * CheckResult turns a failed handle's diagnostics into result_ and diagText_, so it runs before
 * that handle is freed.
 */
#include "server/odbc/odbc_domain.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "server/odbc/odbc_coupler.h"
#include "server/odbc/odbc_library.h"
#include "server/odbc/odbc_reader.h"
#include "server/odbc/odbc_user_writer.h"
#include "server/odbc/odbc_writer.h"
#include "server/runtime/ftps_logger.h"
#include "server/runtime/log_escape.h"
#include "server/runtime/log_kinds.h"

namespace {

// The domain's own trace lines are composed in a buffer of this size.
constexpr std::size_t kLogLineSize = 160;
// Connect and login time-out, in seconds.
constexpr SQLULEN kTimeOutSeconds = 10;
// The reconnect rule: one try per this many seconds, and before the first
// successful coupling no further try once the count times 43 passes 300.
constexpr std::int64_t kReconnectSeconds = 44;
constexpr std::int32_t kTryWeight = 43;
// The count is tested before it is raised: at 6 the product is 258 and a seventh try may start, at
// 7 it is 301 and none may.
constexpr std::int32_t kTryBudget = 300;

// Integer attributes travel as the pointer value itself.
SQLPOINTER IntegerAttribute(SQLULEN value) { return reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(value)); }

// ODBC declares its input strings as non-const SQLCHAR*, hence the cast. The pointer is into text
// itself, so text must outlive the driver call and stay unchanged during it.
SQLCHAR* Chars(const std::string& text) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
}

// An empty text reaches the driver as no text at all.
SQLCHAR* CharsOrNull(const std::string& text) { return text.empty() ? nullptr : Chars(text); }

// Each text holds at most one "%s", because CouplingError fills in only the first. An unknown
// number gives an empty text, not a null pointer, so the result can go straight into a
// std::string.
const char* CouplingTextOf(int number) {
  switch (number) {
    case kTextNoUserTable: return "[ODBC] No user account table specified!";
    case kTextNoNameColumn: return "[ODBC] No account name column specified for table \"%s\"!";
    case kTextNoHomeColumn: return "[ODBC] No home directory column specified for table \"%s\"!";
    case kTextNoPasswordColumn: return "[ODBC] No password column specified for table \"%s\"!";
    case kTextNoAccessColumn: return "[ODBC] No access rights column specified for table \"%s\"!";
    case kTextTableNotFound: return "[ODBC] Table \"%s\" not found!";
    case kTextNoIndexColumn: return "[ODBC] No index number column specified for table \"%s\"!";
    case kTextColumnsNotFound: return "[ODBC] Columns not found in table \"%s\":";
    case kTextUnquotableName: return "[ODBC] Name \"%s\" cannot be used as a quoted identifier!";
    case kTextNoColumnPart: return "[ODBC] The update template for table \"%s\" sets no column in a bracketed part!";
    default: return "";
  }
}

// Values of a binary type cannot be read or written as text.
bool IsBinaryType(SQLSMALLINT type) {
  return type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
}

}  // namespace

RODBCDomain::RODBCDomain(OdbcResult& result, const std::string& source, const char* account,
                         const char* password, std::int32_t domainId, bool logging)
    : domainId_(domainId) {
  // The trace gets its domain and logging switch before the first LogLine, which reads that switch
  // to decide whether to write at all.
  trace_.SetDomainId(domainId);
  trace_.SetLogging(logging);
  // The escaped copies are temporaries that live until the end of this statement, long enough for
  // their c_str() pointers. A null account is shown as empty text, and the password is not part of
  // the line.
  LogLine("ODBC Constructor(%s,%s,%d)", EscapeForLog(source).c_str(),
          EscapeForLog(account != nullptr ? account : "").c_str(), domainId);
  Open(result, source, account, password, domainId);
  LogLine("ODBC Constructor() --> %s", OdbcResultName(result));
}

RODBCDomain::~RODBCDomain() {
  LogLine("ODBC Destructor()");
  Close();
  LogLine("ODBC Destructor()");
}

void RODBCDomain::LogLine(const char* format, ...) const {
  // Only the formatting is saved here: the arguments, escaped names included, have already been
  // evaluated by the caller even with logging off.
  if (!trace_.logging()) return;
  char line[kLogLineSize];
  va_list args;
  va_start(args, format);
  // A longer line is cut to 159 characters and the terminator, so long names can lose their end in
  // the log but cannot overrun the buffer.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  LogMessage(kLogKindOdbc, line, domainId_);
}

void RODBCDomain::Open(OdbcResult& result, const std::string& source, const char* account, const char* password,
                       std::int32_t domainId) {
  source_ = source;
  if (account != nullptr) account_ = account;
  if (password != nullptr) password_ = password;
  OdbcBinding& binding = Odbc();
  ++binding.useCount;  // every Open counts, whatever it gives: Close undoes it
  state_ = kNew;
  coupledOnce_ = false;
  lastReconnect_ = 0;
  triedReconnect_ = false;
  reconnectCount_ = 0;
  domainId_ = domainId;
  trace_.SetDomainId(domainId);

  // The environment belongs to the binding, not to this object. Once one domain has set it up,
  // later ones skip this block and go straight to Connect.
  if (!binding.environmentReady) {
    if (!LoadOdbcLibrary()) {
      result_ = ODBC_NoLibs;
      result = ODBC_NoLibs;
      return;
    }
    SQLHANDLE environment = SQL_NULL_HANDLE;
    if (!SqlSucceeded(trace_.TracedSQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment))) {
      // There is no handle to ask for diagnostics, so kind 0 makes CheckResult record a fixed text
      // and ODBC_NoEnvHandle.
      CheckResult(0, SQL_NULL_HANDLE);
      result = result_;
      return;
    }
    binding.environment = environment;
    // The driver manager wants the ODBC version declared before it hands out a connection handle
    // from this environment, so this has to precede Connect.
    if (!SqlSucceeded(trace_.TracedSQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION,
                                                 IntegerAttribute(SQL_OV_ODBC3), SQL_IS_INTEGER))) {
      CheckResult(SQL_HANDLE_ENV, environment);
      // A refused environment is not kept; the next Open sets one up afresh.
      binding.api.SQLFreeHandle(SQL_HANDLE_ENV, environment);
      binding.environment = SQL_NULL_HENV;
      result = result_;
      return;
    }
    // Set only after both the allocation and the version call have succeeded; a failure in either
    // leaves it false and the next Open goes through the block again.
    binding.environmentReady = true;
  }
  state_ = kEnvironmentReady;
  Connect();
  result = result_;
}

// Disconnect comes first because freeing the handles still calls into the library that the last
// Close unloads. With two domains open the count goes from 2 to 1 and the library stays; the
// second Close brings it to 0.
void RODBCDomain::Close() {
  Disconnect();
  OdbcBinding& binding = Odbc();
  if (binding.useCount > 0 && --binding.useCount == 0) UnloadOdbcLibrary();
}

// Overwrites connection_ without freeing it, so an existing connection must go through Disconnect
// first. On failure state_ is not raised, and a handle already allocated stays in connection_ for
// the next Disconnect to free.
void RODBCDomain::Connect() {
  result_ = ODBC_OK;
  connection_ = SQL_NULL_HDBC;
  statements_.Forget();
  SQLHANDLE connection = SQL_NULL_HANDLE;
  const SQLHENV environment = Odbc().environment;
  if (!SqlSucceeded(trace_.TracedSQLAllocHandle(SQL_HANDLE_DBC, environment, &connection))) {
    CheckResult(SQL_HANDLE_ENV, environment);
    return;
  }
  connection_ = connection;
  // A driver that refuses a time-out still connects; its own applies.
  trace_.TracedSQLSetConnectAttr(connection_, SQL_ATTR_CONNECTION_TIMEOUT, IntegerAttribute(kTimeOutSeconds),
                                 SQL_IS_UINTEGER);
  // The login time-out governs the connect itself, so it has to be set before SQLConnect.
  trace_.TracedSQLSetConnectAttr(connection_, SQL_ATTR_LOGIN_TIMEOUT, IntegerAttribute(kTimeOutSeconds),
                                 SQL_IS_UINTEGER);
  if (source_.empty()) {
    result_ = ODBC_NoSource;
    return;
  }
  if (!SqlSucceeded(trace_.TracedSQLConnect(connection_, Chars(source_), SQL_NTS, CharsOrNull(account_), SQL_NTS,
                                            CharsOrNull(password_), SQL_NTS))) {
    CheckResult(SQL_HANDLE_DBC, connection_);
    return;
  }
  result_ = ODBC_OK;
  state_ = kConnected;

  char answer[10] = {};
  // Not tested: a failed call leaves the answer empty, which means '"'.
  trace_.TracedSQLGetInfo(connection_, SQL_IDENTIFIER_QUOTE_CHAR, answer, sizeof answer, nullptr);
  // ODBC reports a single blank when identifiers cannot be quoted. Otherwise only the first
  // character is kept and serves as both opening and closing quote: an answer of "`" makes
  // DescribeTable query `USERS`.
  if (answer[0] == ' ') {
    quote_.clear();  // the data source quotes no identifier
  } else if (answer[0] == '\0') {
    quote_ = "\"";
  } else {
    quote_.assign(1, answer[0]);
  }
}

// The order matters: statements belong to the connection and go first, and ODBC refuses to free a
// connection handle that is still connected. The handle is tested apart from the state because a
// failed Connect leaves one allocated but never connected.
void RODBCDomain::Disconnect() {
  statements_.FreeAll(nullptr);
  if (state_ == kConnected || state_ == kCoupled) trace_.TracedSQLDisconnect(connection_);
  if (connection_ != SQL_NULL_HDBC) trace_.TracedSQLFreeHandle(SQL_HANDLE_DBC, connection_);
  connection_ = SQL_NULL_HDBC;
  state_ = kEnvironmentReady;
}

// Must follow the failed call directly, since another call on the same handle replaces its
// diagnostics. Only the first record is read.
void RODBCDomain::CheckResult(SQLSMALLINT handleKind, SQLHANDLE handle) {
  if (handleKind == 0) {
    result_ = ODBC_NoEnvHandle;
    diagText_ = "[ODBC] Failed to allocate environment handle";
    return;
  }
  // An SQLSTATE has five characters; the sixth byte is for the terminator.
  SQLCHAR state[6] = {};
  SQLINTEGER nativeError = 0;
  SQLCHAR message[250] = {};
  SQLSMALLINT textLength = 0;
  const SQLRETURN code = trace_.TracedSQLGetDiagRec(handleKind, handle, 1, state, &nativeError, message,
                                                    sizeof message, &textLength);
  if (!SqlSucceeded(code)) {
    result_ = ODBC_Error;
    diagText_ = "[ODBC] The driver gave no diagnostic record";
    return;
  }
  const std::string sqlState(reinterpret_cast<const char*>(state));
  // The result is chosen from the driver's raw message; escaping is applied only to the copy kept
  // in diagText_.
  result_ = OdbcResultOfDiagnostic(sqlState, reinterpret_cast<const char*>(message));
  // Driver messages span lines; the text ends up in one log line.
  diagText_ = "[" + sqlState + "]" + EscapeForLog(reinterpret_cast<const char*>(message));
}

bool RODBCDomain::DescribeTable(const std::string& table, std::vector<RODBCColInfo>& columns) {
  columns.clear();
  // The condition is false for every row, so the data source describes the columns without sending
  // data. With '"' as quote and a table USERS the text is SELECT * FROM "USERS" WHERE 1 = 0.
  std::string probe = "SELECT * FROM " + quote_ + table + quote_ + " WHERE 1 = 0";
  SQLHANDLE statement = SQL_NULL_HANDLE;
  if (!SqlSucceeded(trace_.TracedSQLAllocHandle(SQL_HANDLE_STMT, connection_, &statement))) {
    CheckResult(SQL_HANDLE_DBC, connection_);
    return false;
  }
  // Diagnostics are read before the statement is freed, as they go with the handle. The lambda
  // returns false so that each failing step can leave through it in one line.
  auto fail = [&] {
    CheckResult(SQL_HANDLE_STMT, statement);
    CloseBeforeFree(statement);
    trace_.TracedSQLFreeHandle(SQL_HANDLE_STMT, statement);
    return false;
  };
  SQLSMALLINT count = 0;
  if (!SqlSucceeded(trace_.TracedSQLExecDirect(statement, Chars(probe), SQL_NTS))) return fail();
  if (!SqlSucceeded(trace_.TracedSQLNumResultCols(statement, &count))) return fail();
  for (SQLSMALLINT number = 1; number <= count; ++number) {
    SQLCHAR name[80] = {};
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
    if (!SqlSucceeded(trace_.TracedSQLDescribeCol(statement, static_cast<SQLUSMALLINT>(number), name, sizeof name,
                                                  &nameLength, &type, &size, &digits, &nullable))) {
      return fail();
    }
    if (nameLength <= 0 || name[0] == '\0' || size == 0 || IsBinaryType(type)) continue;
    // The position is the column's number in the table, not its index in the vector: if the second
    // of three columns is skipped, the entries carry 1 and 3.
    columns.push_back({reinterpret_cast<const char*>(name), number, type, size, digits});
  }
  CloseBeforeFree(statement);
  trace_.TracedSQLFreeHandle(SQL_HANDLE_STMT, statement);
  return true;
}

// The name is escaped and inserted by plain replacement, so a percent sign in it is never taken as
// a format. For example kTextTableNotFound with USERS gives [ODBC] Table "USERS" not found! A text
// without "%s" ignores the name.
OdbcResult RODBCDomain::CouplingError(int textNumber, OdbcResult code, std::string_view name) {
  std::string text = CouplingTextOf(textNumber);
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, EscapeForLog(name));
  diagText_ = std::move(text);
  result_ = code;
  return code;
}

// Sets neither state_ nor result_ in its own body; the coupler works on this object, and Reconnect
// judges the outcome by state_ rather than by the code returned here.
OdbcResult RODBCDomain::SetCoupling(const RCoupleStr& couple) {
  LogLine("ODBC SetCoupling()");
  const OdbcResult result = RODBCCoupler(*this).Run(couple);
  LogLine("ODBC SetCoupling() --> %s", OdbcResultName(result));
  return result;
}

std::int64_t RODBCDomain::Now() const {
  return now_ ? now_() : static_cast<std::int64_t>(std::time(nullptr));
}

// A coupled state is believed without asking the driver. A connection that has died since shows
// only when an operation answers ODBC_NoConnection, which RunLogged then handles.
bool RODBCDomain::EnsureCoupled() {
  if (state_ == kCoupled) return true;
  if (coupledOnce_ || reconnectCount_ * kTryWeight <= kTryBudget) {
    if (Reconnect()) return true;
    // A try held back leaves the code of the last failure; an operation
    // that did nothing must never answer success.
    if (result_ == ODBC_OK) result_ = ODBC_NoConnection;
    return false;
  }
  result_ = ODBC_NoCoupling;
  return false;
}

bool RODBCDomain::Reconnect() {
  const std::int64_t now = Now();
  // Tested here as well as in EnsureCoupled because RunLogged calls this method directly.
  if (!coupledOnce_ && reconnectCount_ * kTryWeight > kTryBudget) return false;
  // After a try at second 1000, a call at 1043 is held back and one at 1044 goes ahead. A
  // successful try starts the same wait, so a connection lost ten seconds later is rebuilt no
  // sooner than 34 seconds after that.
  if (triedReconnect_ && now - lastReconnect_ < kReconnectSeconds) return false;
  // Counted and timed before the outcome is known, so a failed try uses up the budget and starts
  // the wait too.
  ++reconnectCount_;
  lastReconnect_ = now;
  triedReconnect_ = true;
  Disconnect();
  Connect();
  if (state_ != kConnected) return false;
  // Couples with the settings stored in this object, so the argument is a reference to couple_
  // itself and not to a separate copy.
  SetCoupling(couple_);
  if (state_ != kCoupled) return false;
  reconnectCount_ = 0;
  return true;
}

OdbcResult RODBCDomain::DrainResult(SQLHSTMT statement) {
  SQLSMALLINT columns = 0;
  if (!SqlSucceeded(trace_.TracedSQLNumResultCols(statement, &columns))) {
    CheckResult(SQL_HANDLE_STMT, statement);
    return result_;
  }
  result_ = ODBC_OK;
  // A statement such as an UPDATE yields no columns and opens no cursor; fetching from it or
  // closing one would be an error in ODBC.
  if (columns > 0) {
    // The end of the rows and a failed fetch alike end the reading.
    while (SqlSucceeded(trace_.TracedSQLFetch(statement))) {
    }
    trace_.TracedSQLCloseCursor(statement);
  }
  return ODBC_OK;
}

// The body may run twice, so whatever it captures by reference, output arguments included, is
// handed to both runs. Only ODBC_NoConnection leads to a second run, and a second such answer is
// returned as it is.
OdbcResult RODBCDomain::RunLogged(const char* operation, const std::string& arguments,
                                  const std::function<OdbcResult()>& body) {
  // The arguments are passed as data for "%s", so percent signs in a user name do no harm. Callers
  // have to escape them beforehand and mask secrets.
  LogLine("ODBC %s(%s)", operation, arguments.c_str());
  OdbcResult result = body();
  if (result == ODBC_NoConnection) result = Reconnect() ? body() : result_;
  LogLine("ODBC %s() --> %s", operation, OdbcResultName(result));
  return result;
}

namespace {

// A name or other outside text as a log line shows it.
std::string Shown(std::string_view text) { return EscapeForLog(text); }

}  // namespace

OdbcResult RODBCDomain::LoadGroupList(std::vector<std::string>& names) {
  return RunLogged("LoadGroupList", "", [&] { return RODBCReader(*this).LoadGroupList(names); });
}

OdbcResult RODBCDomain::LoadUserList(std::vector<std::string>& names, std::vector<bool>& enabled,
                                     std::vector<std::string>& expired) {
  return RunLogged("LoadUserList", "", [&] { return RODBCReader(*this).LoadUserList(names, enabled, expired); });
}

OdbcResult RODBCDomain::GetUserGroupList(std::vector<std::string>& groups, std::string_view user) {
  return RunLogged("GetUserGroupList", Shown(user),
                   [&] { return RODBCReader(*this).GetUserGroupList(groups, user); });
}

OdbcResult RODBCDomain::LoadUserSettings(RUserSettings& user, std::string_view name) {
  return RunLogged("LoadUserSettings", Shown(name), [&] { return RODBCReader(*this).LoadUserSettings(user, name); });
}

OdbcResult RODBCDomain::SaveUserSettings(const RUserSettings& user, std::string_view previousName, bool isNew) {
  // Renaming rob to bob is logged as bob,rob,0 and a new account with no previous name as bob,,1.
  return RunLogged("SaveUserSettings", Shown(user.Name) + "," + Shown(previousName) + (isNew ? ",1" : ",0"),
                   [&] { return RODBCUserWriter(*this).Save(user, previousName, isNew); });
}

OdbcResult RODBCDomain::SetUserPassword(std::string_view password, std::string_view name) {
  // The password never shows.
  return RunLogged("SetUserPassword", "*****," + Shown(name),
                   [&] { return RODBCWriter(*this).SetUserPassword(password, name); });
}

OdbcResult RODBCDomain::SetUserRatioCredit(float change, std::string_view name, std::optional<float>& stored) {
  char shown[64];
  // The largest float prints as 39 digits, a point and six decimals; with sign, comma and
  // terminator that is 49 bytes, within the 64. A change of 0.5 shows as 0.500000 and the comma.
  std::snprintf(shown, sizeof shown, "%f,", static_cast<double>(change));
  return RunLogged("SetUserRatioCredit", shown + Shown(name),
                   [&] { return RODBCWriter(*this).SetUserRatioCredit(change, name, stored); });
}

OdbcResult RODBCDomain::SetUserQuotaUsed(std::int64_t change, std::string_view name,
                                         std::optional<std::int64_t>& stored) {
  return RunLogged("SetUserQuotaUsed", std::to_string(change) + "," + Shown(name),
                   [&] { return RODBCWriter(*this).SetUserQuotaUsed(change, name, stored); });
}

OdbcResult RODBCDomain::SetUserSKEYState(std::string_view state, std::string_view name) {
  return RunLogged("SetUserSKEYState", Shown(state) + "," + Shown(name),
                   [&] { return RODBCWriter(*this).SetUserSKEYState(state, name); });
}

OdbcResult RODBCDomain::ReplaceUserSKEYState(std::string_view state, std::string_view expected,
                                             std::string_view name, bool& replaced, std::string& current) {
  return RunLogged("ReplaceUserSKEYState", Shown(state) + "," + Shown(expected) + "," + Shown(name), [&] {
    return RODBCWriter(*this).ReplaceUserSKEYState(state, expected, name, replaced, current);
  });
}

OdbcResult RODBCDomain::SetUserEnable(bool enabled, std::string_view name) {
  return RunLogged("SetUserEnable", (enabled ? "1," : "0,") + Shown(name),
                   [&] { return RODBCWriter(*this).SetUserEnable(enabled, name); });
}

OdbcResult RODBCDomain::SetUserBlockIP(std::string_view address, std::string_view name) {
  return RunLogged("SetUserBlockIP", Shown(address) + "," + Shown(name),
                   [&] { return RODBCWriter(*this).SetUserBlockIP(address, name); });
}

OdbcResult RODBCDomain::DeleteUser(std::string_view name) {
  return RunLogged("DeleteUser", Shown(name), [&] { return RODBCWriter(*this).DeleteUser(name); });
}

OdbcResult RODBCDomain::LoadGroupSettings(RGroupSettings& group, std::string_view name) {
  return RunLogged("LoadGroupSettings", Shown(name),
                   [&] { return RODBCReader(*this).LoadGroupSettings(group, name); });
}

OdbcResult RODBCDomain::SaveGroupSettings(const RGroupSettings& group, std::string_view previousName, bool isNew) {
  return RunLogged("SaveGroupSettings", Shown(group.Name) + "," + Shown(previousName) + (isNew ? ",1" : ",0"),
                   [&] { return RODBCWriter(*this).SaveGroupSettings(group, previousName, isNew); });
}

OdbcResult RODBCDomain::DeleteGroup(std::string_view name) {
  return RunLogged("DeleteGroup", Shown(name), [&] { return RODBCWriter(*this).DeleteGroup(name); });
}

OdbcResult RODBCDomain::ExistGroup(std::string_view name) {
  return RunLogged("ExistGroup", Shown(name), [&] { return RODBCReader(*this).ExistGroup(name); });
}

OdbcResult RODBCDomain::ExistUser(std::string_view name) {
  return RunLogged("ExistUser", Shown(name), [&] { return RODBCReader(*this).ExistUser(name); });
}
