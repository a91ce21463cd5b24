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
//
// Every failed ODBC call is followed by CheckResult with the handle that
// holds its diagnostics, which sets result() and diagText(). Nothing throws.
//
// Server thread only; no lock. A call into the driver blocks the thread for
// its duration (connect and login time-outs are 10 seconds). The object does
// not move: the driver holds the addresses of its buffers.
#pragma once

#include <sql.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/odbc/odbc_result.h"
#include "server/odbc/odbc_statements.h"
#include "server/odbc/odbc_trace.h"
#include "server/settings/odbc_domain_val.h"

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

 private:
  friend class RODBCCoupler;

  void Open(OdbcResult& result, const std::string& source, const char* account, const char* password,
            std::int32_t domainId);
  void Close();
  // One line of the domain's own trace ("ODBC Constructor()"), when logging.
  void LogLine(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  std::int32_t domainId_ = 0;
  State state_ = kNew;
  OdbcResult result_ = ODBC_OK;
  std::string diagText_;
  SQLHDBC connection_ = SQL_NULL_HDBC;
  RODBCStatements statements_;
  std::string quote_;
  RODBCTrace trace_;
  bool coupledOnce_ = false;
  std::int64_t lastReconnect_ = 0;  // seconds since 1970; kept by the reconnect rule
  std::int32_t reconnectCount_ = 0;
  std::string source_;
  std::string account_;
  std::string password_;
  RCoupleStr couple_;
};
