#include "server/odbc/odbc_result.h"

#include <array>

const char* OdbcResultName(int code) {
  static constexpr std::array<const char*, 15> kNames = {
      "ODBC_OK",          "ODBC_Error",        "ODBC_NoLibs",      "ODBC_NoSource",
      "ODBC_NoEnvHandle", "ODBC_WrongVersion", "ODBC_NoConnection", "ODBC_WrongAccount",
      "ODBC_TimeOut",     "ODBC_WrongSource",  "ODBC_WrongSyntax", "ODBC_WrongColumn",
      "ODBC_WrongTable",  "ODBC_NoCoupling",   "ODBC_NotFound"};
  if (code < 0 || code >= static_cast<int>(kNames.size())) return "<<Unknown>>";
  return kNames[static_cast<std::size_t>(code)];
}

std::string SqlReturnName(SQLRETURN code) {
  switch (code) {
    case SQL_SUCCESS: return "SQL_success";
    case SQL_SUCCESS_WITH_INFO: return "SQL_success_with_info";
    case SQL_STILL_EXECUTING: return "SQL_STILL_EXECUTING";
    case SQL_NEED_DATA: return "SQL_NEED_DATA";
    case SQL_NO_DATA: return "SQL_no_data";
    case SQL_ERROR: return "SQL_ERROR";
    case SQL_INVALID_HANDLE: return "SQL_INVALID_HANDLE";
    default: return std::to_string(code);
  }
}

OdbcResult OdbcResultOfState(std::string_view state) {
  struct StateResult {
    std::string_view state;
    OdbcResult result;
  };
  static constexpr StateResult kStates[] = {
      {"IM003", ODBC_NoConnection}, {"08S01", ODBC_NoConnection}, {"08001", ODBC_NoConnection},
      {"08002", ODBC_NoConnection}, {"08003", ODBC_NoConnection}, {"08004", ODBC_NoConnection},
      {"08007", ODBC_NoConnection}, {"28000", ODBC_WrongAccount}, {"HYT00", ODBC_TimeOut},
      {"HYT01", ODBC_TimeOut},      {"IM002", ODBC_WrongSource},  {"IM014", ODBC_WrongSource},
  };
  for (const StateResult& s : kStates) {
    if (s.state == state) return s.result;
  }
  // A PostgreSQL server that ends a session (shut down, restarted, the
  // session terminated or timed out) reports class 57P on the first call
  // after it, and 08S01 only on later ones: the connection is gone either way.
  if (state.size() == 5 && state.substr(0, 3) == "57P") return ODBC_NoConnection;
  return ODBC_Error;
}

OdbcResult OdbcResultOfDiagnostic(std::string_view state, std::string_view message) {
  const OdbcResult result = OdbcResultOfState(state);
  // PostgreSQL's driver reports a session the server ended as a general
  // error on the first execution of a prepared statement, quoting the
  // server's message; a FATAL message always ends the session.
  if (result == ODBC_Error && state == "HY000" && message.substr(0, 6) == "FATAL:") return ODBC_NoConnection;
  return result;
}
