// RODBCDomain, RODBCColInfo: the connection of one ODBC-stored domain to its
// data source, and the columns of a table as the data source describes them.
//
// The ODBC store's manager creates one object per domain whose accounts live
// in an ODBC data source, and deletes it when the domain goes offline, is
// removed or reloaded. The constructor binds the driver manager on first use
// and connects (the result says how that went; the object exists either
// way); SetCoupling then checks the domain's tables and columns against the
// data source and prepares every statement the account operations execute.
//
//   OdbcResult result;
//   RODBCDomain domain(result, "accounts", "velto", "secret", 3, false);
//   if (result == ODBC_OK) result = domain.SetCoupling(settings.ODBC.Couple);
//   if (result != ODBC_OK) log "PROBLEM: ODBC database error, message: " + domain.diagText()
//   RUserSettings user;
//   if (domain.LoadUserSettings(user, "bob") == ODBC_OK) ...
//
// Every failed ODBC call is followed by CheckResult with the handle that
// holds its diagnostics, which sets result() and diagText(). Nothing throws.
//
// The account operations are logged: with call logging on, each writes a
// line as it begins and one with its result as it ends. Each first makes
// sure the connection is coupled, rebuilding it when the reconnect rule
// allows, and an operation that meets a lost connection (ODBC_NoConnection)
// reconnects once and runs again. The reconnect rule: at most one try per
// 44 seconds; before the first successful coupling at most seven tries,
// after it any number. No operation opens or commits a transaction.
//
// Server thread only; no lock. A call into the driver blocks the thread for
// its duration (connect and login time-outs are 10 seconds). The object does
// not move: the driver holds the addresses of its buffers.
#pragma once

#include <sql.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/odbc/odbc_result.h"
#include "server/odbc/odbc_statements.h"
#include "server/odbc/odbc_trace.h"
#include "server/settings/group_settings.h"
#include "server/settings/odbc_domain_val.h"
#include "server/settings/user_settings.h"

// The texts of RODBCDomain::CouplingError, by number.
enum CouplingText : int {
  kTextNoUserTable = 2097,
  kTextNoNameColumn = 2098,
  kTextNoHomeColumn = 2099,
  kTextNoPasswordColumn = 2100,
  kTextNoAccessColumn = 2101,
  kTextTableNotFound = 2102,
  kTextNoIndexColumn = 2103,
  kTextColumnsNotFound = 2104,
  kTextUnquotableName = 2105,
  kTextNoColumnPart = 2106,
};

struct RODBCColInfo {
  std::string name;
  std::int32_t position = 0;  // from 1
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
};

class RODBCDomain {
 public:
  enum State : std::uint8_t { kNew = 0, kEnvironmentReady = 1, kConnected = 2, kCoupled = 3 };

  // account and password may be null (not given). result is ODBC_OK exactly
  // when the object is connected (state kConnected, identifier quote read).
  RODBCDomain(OdbcResult& result, const std::string& source, const char* account, const char* password,
              std::int32_t domainId, bool logging);
  ~RODBCDomain();
  RODBCDomain(const RODBCDomain&) = delete;
  RODBCDomain& operator=(const RODBCDomain&) = delete;

  // Keeps a copy of couple (even when refused), checks it, probes its tables
  // and prepares the statements. ODBC_OK leaves the object coupled; any
  // other result leaves it connected with the failure in diagText(), or, when
  // it was not connected at all, as it was (ODBC_Error). Statements of an
  // earlier run are freed first.
  OdbcResult SetCoupling(const RCoupleStr& couple);

  // A new connection handle and SQLConnect with the source, account and
  // password given at construction; state kConnected on success. Used
  // after Disconnect to rebuild a lost connection.
  void Connect();
  // Frees the statements (untraced) and the connection; state
  // kEnvironmentReady. Leaves result() and diagText() as they were.
  void Disconnect();

  // After a failed call: the result and diagnostic text from the handle's
  // first diagnostic record ("[08S01]message"). A handle kind of 0 stands
  // for an environment that could not be allocated.
  void CheckResult(SQLSMALLINT handleKind, SQLHANDLE handle);

  // The usable columns of a table, from a query that returns no row. The
  // name goes into the query between identifier quotes: it must be one that
  // SetCoupling has checked (IsQuotableIdentifier). False
  // (with CheckResult done) when it cannot be queried; columns then keeps
  // what was described before the failure. Columns without a name, of size
  // 0, or of a binary type (their values cannot travel as text) are left out.
  bool DescribeTable(const std::string& table, std::vector<RODBCColInfo>& columns);

  // Records a coupling failure: the numbered text with name in place of its
  // first "%s" becomes the diagnostic text, code the result; returns code.
  OdbcResult CouplingError(int textNumber, OdbcResult code, std::string_view name);

  // ---- The reconnect rule
  // True when coupled, or coupled again just now; false leaves the reason
  // in result() (ODBC_NoCoupling once no try is left).
  bool EnsureCoupled();
  // Disconnects, connects and couples again when the rule allows a try.
  bool Reconnect();
  // After a statement ran: reads away any result set and closes its cursor.
  OdbcResult DrainResult(SQLHSTMT statement);

  // ---- Account operations (logged; see the header comment). A name is
  // looked up upper-cased, cut to 383 characters; names written into rows
  // keep their case.
  OdbcResult LoadGroupList(std::vector<std::string>& names);
  // Accounts whose expiry has passed are left out of names and enabled and
  // named in expired instead.
  OdbcResult LoadUserList(std::vector<std::string>& names, std::vector<bool>& enabled,
                          std::vector<std::string>& expired);
  OdbcResult GetUserGroupList(std::vector<std::string>& groups, std::string_view user);
  // The record's lists are appended to; hand them over empty.
  OdbcResult LoadUserSettings(RUserSettings& user, std::string_view name);
  // previousName: the name the account is stored under now (empty for a
  // new account). Only the columns that changed are written.
  OdbcResult SaveUserSettings(const RUserSettings& user, std::string_view previousName, bool isNew);
  OdbcResult SetUserPassword(std::string_view password, std::string_view name);
  // The running figures, booked as changes the data source adds to the
  // row's value; stored: the figure the row holds afterwards (nothing when
  // the table lacks the column or the row could not be read back). Quota
  // used never goes below 0.
  OdbcResult SetUserRatioCredit(float change, std::string_view name, std::optional<float>& stored);
  OdbcResult SetUserQuotaUsed(std::int64_t change, std::string_view name, std::optional<std::int64_t>& stored);
  OdbcResult SetUserSKEYState(std::string_view state, std::string_view name);
  // Writes state only where the row still holds expected; replaced says
  // whether it did, current what the row holds then.
  OdbcResult ReplaceUserSKEYState(std::string_view state, std::string_view expected, std::string_view name,
                                  bool& replaced, std::string& current);
  OdbcResult SetUserEnable(bool enabled, std::string_view name);
  // Puts "D|" + address ahead of the account's IP rules.
  OdbcResult SetUserBlockIP(std::string_view address, std::string_view name);
  OdbcResult DeleteUser(std::string_view name);
  OdbcResult LoadGroupSettings(RGroupSettings& group, std::string_view name);
  OdbcResult SaveGroupSettings(const RGroupSettings& group, std::string_view previousName, bool isNew);
  OdbcResult DeleteGroup(std::string_view name);
  // ODBC_OK when it exists, ODBC_NotFound when not, else the failure.
  OdbcResult ExistGroup(std::string_view name);
  OdbcResult ExistUser(std::string_view name);

  // Seconds since 1970 for the reconnect rule and the expiry of accounts;
  // the system clock unless a test or the manager sets another.
  void SetClock(std::function<std::int64_t()> now) { now_ = std::move(now); }
  std::int64_t Now() const;

  void SetLogging(bool on) { trace_.SetLogging(on); }
  bool logging() const { return trace_.logging(); }

  std::int32_t domainId() const { return domainId_; }
  State state() const { return state_; }
  OdbcResult result() const { return result_; }
  const std::string& diagText() const { return diagText_; }
  // Empty when the data source quotes no identifier.
  const std::string& quote() const { return quote_; }
  SQLHDBC connection() const { return connection_; }
  bool coupledOnce() const { return coupledOnce_; }
  const RCoupleStr& coupling() const { return couple_; }
  const RODBCTrace& trace() const { return trace_; }
  RODBCStatements& statements() { return statements_; }
  std::int32_t reconnectCount() const { return reconnectCount_; }

 private:
  friend class RODBCCoupler;
  friend class RODBCOperation;

  void Open(OdbcResult& result, const std::string& source, const char* account, const char* password,
            std::int32_t domainId);
  void Close();
  // One line of the domain's own trace ("ODBC Constructor()"), when logging.
  void LogLine(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // An account operation: its entry line "ODBC <operation>(<arguments>)",
  // the body, once more after a reconnect when it met a lost connection,
  // and its exit line with the result.
  OdbcResult RunLogged(const char* operation, const std::string& arguments,
                       const std::function<OdbcResult()>& body);

  std::int32_t domainId_ = 0;
  State state_ = kNew;
  OdbcResult result_ = ODBC_OK;
  std::string diagText_;
  SQLHDBC connection_ = SQL_NULL_HDBC;
  RODBCStatements statements_;
  std::string quote_;
  RODBCTrace trace_;
  bool coupledOnce_ = false;
  std::int64_t lastReconnect_ = 0;  // seconds since 1970 of the last try
  bool triedReconnect_ = false;     // a first try is never held back by time
  std::int32_t reconnectCount_ = 0;
  std::function<std::int64_t()> now_;
  std::string source_;
  std::string account_;
  std::string password_;
  RCoupleStr couple_;
};
