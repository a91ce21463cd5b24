/*
 * Checks the pure functions that name results and return codes and that turn a failed call's
 * SQLSTATE and message into a result. No database is needed: each test walks a table of inputs and
 * prints the failing entry. The tables hold near misses beside the matches, so a looser comparison
 * would fail too.
 */
#include "server/odbc/odbc_result.h"

#include <gtest/gtest.h>

namespace {

TEST(OdbcResultTest, NamesEveryResultAndNothingElse) {
  const char* const names[] = {"ODBC_OK",          "ODBC_Error",        "ODBC_NoLibs",       "ODBC_NoSource",
                               "ODBC_NoEnvHandle", "ODBC_WrongVersion", "ODBC_NoConnection", "ODBC_WrongAccount",
                               "ODBC_TimeOut",     "ODBC_WrongSource",  "ODBC_WrongSyntax",  "ODBC_WrongColumn",
                               "ODBC_WrongTable",  "ODBC_NoCoupling",   "ODBC_NotFound"};
  for (int code = 0; code < 15; ++code) EXPECT_STREQ(OdbcResultName(code), names[code]) << code;
  // 15 is the first value past the last name, 255 the largest the enum's byte can hold, and -1
  // tests the lower bound that keeps a negative code from indexing the table.
  for (int code : {15, 255, -1, 1000}) EXPECT_STREQ(OdbcResultName(code), "<<Unknown>>") << code;
}

TEST(OdbcResultTest, NamesReturnCodes) {
  // Codes are written as numbers, not as the ODBC constants, so the test pins the values
  // themselves. 3, -7 and 32767 have no name and come back as decimal text, sign included.
  const struct {
    SQLRETURN code;
    const char* name;
  } cases[] = {
      {0, "SQL_success"},     {1, "SQL_success_with_info"}, {2, "SQL_STILL_EXECUTING"}, {99, "SQL_NEED_DATA"},
      {100, "SQL_no_data"},   {-1, "SQL_ERROR"},            {-2, "SQL_INVALID_HANDLE"}, {3, "3"},
      {-7, "-7"},             {32767, "32767"},
  };
  for (const auto& c : cases) EXPECT_EQ(SqlReturnName(c.code), c.name) << c.code;
}

TEST(OdbcResultTest, SuccessIsOnlySuccessOrSuccessWithInfo) {
  EXPECT_TRUE(SqlSucceeded(SQL_SUCCESS));
  EXPECT_TRUE(SqlSucceeded(SQL_SUCCESS_WITH_INFO));
  // SQL_NO_DATA belongs here: a caller that accepts an empty outcome has to test for it
  // separately.
  for (SQLRETURN code : {SQL_NO_DATA, SQL_ERROR, SQL_INVALID_HANDLE, SQL_NEED_DATA, SQL_STILL_EXECUTING}) {
    EXPECT_FALSE(SqlSucceeded(code)) << code;
  }
}

TEST(OdbcResultTest, StatesMapToResults) {
  // The last rows are near misses: 08S0 is cut short, im002 differs only in case, and 57P has the
  // right prefix but not the five characters a state needs.
  const struct {
    const char* state;
    OdbcResult result;
  } cases[] = {
      {"IM003", ODBC_NoConnection}, {"08S01", ODBC_NoConnection}, {"08001", ODBC_NoConnection},
      {"08002", ODBC_NoConnection}, {"08003", ODBC_NoConnection}, {"08004", ODBC_NoConnection},
      {"08007", ODBC_NoConnection}, {"28000", ODBC_WrongAccount}, {"HYT00", ODBC_TimeOut},
      {"HYT01", ODBC_TimeOut},      {"IM002", ODBC_WrongSource},  {"IM014", ODBC_WrongSource},
      // PostgreSQL's first answer after it ended the session.
      {"57P01", ODBC_NoConnection}, {"57P02", ODBC_NoConnection}, {"57P05", ODBC_NoConnection},
      // A cancelled statement is no lost connection.
      {"57014", ODBC_Error},        {"42S02", ODBC_Error},        {"HY000", ODBC_Error},
      {"08S0", ODBC_Error},         {"", ODBC_Error},             {"im002", ODBC_Error},
      {"57P", ODBC_Error},
  };
  for (const auto& c : cases) EXPECT_EQ(OdbcResultOfState(c.state), c.result) << '"' << c.state << '"';
}

TEST(OdbcResultTest, AServerFatalMessageIsALostConnection) {
  // FATAL: counts only at the very start of the message and only under HY000. A leading blank or
  // the state 42S02 leaves a plain error, while 08S01 means a lost connection whatever the text
  // says.
  const struct {
    const char* state;
    const char* message;
    OdbcResult result;
  } cases[] = {
      {"HY000", "FATAL:  terminating connection due to administrator command\nserver closed the connection",
       ODBC_NoConnection},
      {"HY000", "ERROR:  relation \"ftp_users\" does not exist", ODBC_Error},
      {"HY000", "no such table: ftp_users (1)", ODBC_Error},
      {"HY000", " FATAL:", ODBC_Error},
      {"42S02", "FATAL:  something", ODBC_Error},
      {"08S01", "SQLExecute unable due to the connection lost", ODBC_NoConnection},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OdbcResultOfDiagnostic(c.state, c.message), c.result) << c.state << " " << c.message;
  }
}

}  // namespace
