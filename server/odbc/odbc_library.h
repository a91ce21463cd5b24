// OdbcBinding, ROdbcApi, LoadOdbcLibrary, UnloadOdbcLibrary: the ODBC driver manager
// (unixODBC's libodbc.so.2), bound by name at run time, and the one ODBC 3
// environment of the process.
//
// The library is never linked: LoadOdbcLibrary loads it and fills the entry
// point table, typed from unixODBC's headers. The binding lives while any
// RODBCDomain uses it: RODBCDomain::Open counts a user and sets up the
// environment, the last RODBCDomain::Close unloads. Without the library the
// server runs and its ODBC domains stay offline.
//
// Thread rule: server thread only. There is no lock; the use count is a
// plain counter.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>

#include "platform/dynamic_library.h"

// The entry points, in binding order. SQLTables and SQLColumns are required
// although nothing calls them.
#define VELTO_ODBC_ENTRY_POINTS(X) \
  X(SQLAllocHandle)                \
  X(SQLSetEnvAttr)                 \
  X(SQLSetConnectAttr)             \
  X(SQLConnect)                    \
  X(SQLDisconnect)                 \
  X(SQLFreeHandle)                 \
  X(SQLGetDiagRec)                 \
  X(SQLTables)                     \
  X(SQLBindCol)                    \
  X(SQLColumns)                    \
  X(SQLFetch)                      \
  X(SQLBindParameter)              \
  X(SQLPrepare)                    \
  X(SQLGetInfo)                    \
  X(SQLExecute)                    \
  X(SQLCloseCursor)                \
  X(SQLExecDirect)                 \
  X(SQLDescribeCol)                \
  X(SQLNumResultCols)              \
  X(SQLFreeStmt)

// One pointer per entry point; decltype never names the symbol at link time.
struct ROdbcApi {
#define VELTO_ODBC_API_MEMBER(name) decltype(&::name) name = nullptr;
  VELTO_ODBC_ENTRY_POINTS(VELTO_ODBC_API_MEMBER)
#undef VELTO_ODBC_API_MEMBER
};

// The process-wide binding; starts zeroed.
struct OdbcBinding {
  // RODBCDomain objects that ran Open and not yet Close, whatever Open gave.
  std::int32_t useCount = 0;
  // The environment is allocated and set to ODBC 3.
  bool environmentReady = false;
  plat::HMODULE module = nullptr;
  SQLHENV environment = SQL_NULL_HENV;
  // Valid while the binding holds; tests may replace single entries.
  ROdbcApi api;
  // What the last failed LoadOdbcLibrary lacked: the library's file name or
  // the first missing entry point. Empty after a success.
  std::string missing;
};

OdbcBinding& Odbc();

// Closes a statement before its handle is freed, directly (never traced):
// the PostgreSQL driver releases what an execution left pending on a
// connection the server ended only when the statement is closed; freeing
// the handle alone leaves it allocated.
inline void CloseBeforeFree(SQLHSTMT statement) { Odbc().api.SQLFreeStmt(statement, SQL_CLOSE); }

// True when all 20 entry points are bound (or the environment is already
// ready). On false the module, when it loaded, stays loaded, the entry
// points found so far stay stored, and Odbc().missing names what lacked.
[[nodiscard]] bool LoadOdbcLibrary();

// Frees the environment (a direct call, never traced) and the module, and
// clears the table. Nothing else may use the binding afterwards.
void UnloadOdbcLibrary();

// The driver manager's file name as bound; a test may name another file
// (empty restores the default) while nothing uses the binding.
const std::string& OdbcLibraryName();
void SetOdbcLibraryNameForTesting(std::string fileName);

// The start-up log's line for a driver manager that could not be bound,
// naming the missing library or entry point (Odbc().missing).
std::string OdbcLibraryProblemText();

// The start-up log's line about the driver manager: binds it when no
// domain uses it yet (and unbinds again), and says whether ODBC domains can
// work here, naming the missing library or entry point when they cannot.
std::string OdbcLibraryStartupText();
// Writes that line to the start-up log.
void LogOdbcLibraryAtStartup();
