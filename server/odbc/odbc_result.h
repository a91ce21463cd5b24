// OdbcResult and the names of results and return codes: the outcome of every
// operation of the ODBC account store, and how a failed ODBC call's SQLSTATE
// becomes one.
//
// Pure functions; any thread.
#pragma once

#include <sql.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

enum OdbcResult : std::uint8_t {
  ODBC_OK = 0,
  ODBC_Error = 1,
  ODBC_NoLibs = 2,
  ODBC_NoSource = 3,
  ODBC_NoEnvHandle = 4,
  ODBC_WrongVersion = 5,  // named only; nothing produces it
  ODBC_NoConnection = 6,
  ODBC_WrongAccount = 7,
  ODBC_TimeOut = 8,
  ODBC_WrongSource = 9,
  ODBC_WrongSyntax = 10,
  ODBC_WrongColumn = 11,
  ODBC_WrongTable = 12,
  ODBC_NoCoupling = 13,
  ODBC_NotFound = 14,
};

// "ODBC_OK" to "ODBC_NotFound"; "<<Unknown>>" for any other value.
const char* OdbcResultName(int code);

// "SQL_success", "SQL_ERROR" and the other named return codes; any other
// code as its signed decimal text.
std::string SqlReturnName(SQLRETURN code);

// SQL_SUCCESS and SQL_SUCCESS_WITH_INFO; everything else, SQL_NO_DATA
// included, is a failure.
constexpr bool SqlSucceeded(SQLRETURN code) { return code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO; }

// The result a failed call's SQLSTATE stands for: a lost or refused
// connection, a wrong account, a time-out, an unknown data source, or
// ODBC_Error for every other state.
OdbcResult OdbcResultOfState(std::string_view sqlState);
// The same for a whole diagnostic record: a general error whose message
// carries a server's FATAL severity also means the connection is gone.
OdbcResult OdbcResultOfDiagnostic(std::string_view sqlState, std::string_view message);

// Tests and messages show a result by its name.
inline std::ostream& operator<<(std::ostream& out, OdbcResult result) { return out << OdbcResultName(result); }
