/*
 * Forwards each driver manager call to its bound entry point first and builds the log line
 * afterwards, so that output arguments show what the call left in them. The traced methods share
 * one path: Address turns handles and pointers into plain numbers, Text makes strings printable,
 * and Write joins the result to the return code and hands it to LogMessage under the connection's
 * domain ID. The trace itself makes no second driver call on the handle, which would replace the
 * diagnostics the caller may still want to read.
 */
#include "server/odbc/odbc_trace.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/odbc/odbc_library.h"
#include "server/odbc/odbc_result.h"
#include "server/runtime/ftps_logger.h"
#include "server/runtime/log_escape.h"
#include "server/runtime/log_kinds.h"

namespace {

// Buffer sizes, counting the return code's tail and the terminator, so a line has at most 251 or
// 999 characters. The long one serves the calls whose line carries SQL text or a diagnostic
// message.
constexpr std::size_t kLine = 252;
constexpr std::size_t kLongLine = 1000;

const ROdbcApi& Api() { return Odbc().api; }

// The number is only printed: a handle just freed or a null pointer can be passed, as nothing is
// read through it.
std::uintptr_t Address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// A text argument as the line shows it: an absent text as nothing, a length
// of SQL_NTS as "up to the terminator", escaped for the log.
std::string Text(const SQLCHAR* text, SQLINTEGER length = SQL_NTS) {
  if (text == nullptr) return {};
  const char* chars = reinterpret_cast<const char*>(text);
  // Any negative length, not just SQL_NTS, falls back to the terminator, so such a text must have
  // one. A length of 0 gives an empty text without reading a character.
  const std::size_t size = length >= 0 ? static_cast<std::size_t>(length) : std::strlen(chars);
  return EscapeForLog(std::string_view(chars, size));
}

}  // namespace

// Formats the tail first, because its length decides how much room the head gets. bufferSize must
// exceed the tail's length, at most 63, or the subtractions below would wrap around.
void RODBCTrace::Write(std::size_t bufferSize, SQLRETURN code, const char* format, ...) const {
  // The return code always shows: a long head is cut before it.
  char tail[64];
  std::snprintf(tail, sizeof tail, " --> %d (%s)", code, SqlReturnName(code).c_str());
  const std::size_t tailLength = std::strlen(tail);
  std::vector<char> line(bufferSize);
  va_list args;
  va_start(args, format);
  // The size given includes the terminator. For " --> 100 (SQL_no_data)", 22 characters, and a
  // buffer of 252, the head gets 230 bytes: 229 characters and a NUL that the tail then
  // overwrites.
  const int written = std::vsnprintf(line.data(), bufferSize - tailLength, format, args);
  va_end(args);
  // vsnprintf returns the length the whole head would have needed, not what it stored, so a cut
  // head has to be limited here. With the numbers above, a head of 400 counts as 229, and 229 + 22
  // + 1 fills the 252 exactly. A formatting error leaves the tail alone on the line.
  const std::size_t head =
      written < 0 ? 0 : std::min(static_cast<std::size_t>(written), bufferSize - tailLength - 1);
  std::memcpy(line.data() + head, tail, tailLength + 1);
  LogMessage(kLogKindOdbc, line.data(), domainId_);
}

SQLRETURN RODBCTrace::TracedSQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) const {
  const SQLRETURN code = Api().SQLAllocHandle(type, input, output);
  if (logging_) {
    // Shows the new handle rather than the address of the caller's variable, so later lines can be
    // matched to it.
    Write(kLine, code, "ODBC    SQLAllocHandle(%d,0x%" PRIxPTR ",0x%" PRIxPTR ")", type, Address(input),
          Address(output != nullptr ? *output : nullptr));
  }
  return code;
}

SQLRETURN RODBCTrace::TracedSQLSetEnvAttr(SQLHENV environment, SQLINTEGER attribute, SQLPOINTER value,
                                          SQLINTEGER length) const {
  const SQLRETURN code = Api().SQLSetEnvAttr(environment, attribute, value, length);
  if (logging_) {
    // Integer attributes travel in the pointer itself, so printing it as a number shows their
    // value: SQL_OV_ODBC3 appears as 0x3. Reading through it would fail for these.
    Write(kLine, code, "ODBC    SQLSetEnvAttr(0x%" PRIxPTR ",%d,0x%" PRIxPTR ",%d)", Address(environment),
          attribute, Address(value), length);
  }
  return code;
}

SQLRETURN RODBCTrace::TracedSQLSetConnectAttr(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value,
                                              SQLINTEGER length) const {
  const SQLRETURN code = Api().SQLSetConnectAttr(connection, attribute, value, length);
  if (logging_) {
    Write(kLine, code, "ODBC    SQLSetConnectAttr(0x%" PRIxPTR ",%d,0x%" PRIxPTR ",%d)", Address(connection),
          attribute, Address(value), length);
  }
  return code;
}

SQLRETURN RODBCTrace::TracedSQLConnect(SQLHDBC connection, SQLCHAR* source, SQLSMALLINT sourceLength,
                                       SQLCHAR* account, SQLSMALLINT accountLength, SQLCHAR* password,
                                       SQLSMALLINT passwordLength) const {
  const SQLRETURN code =
      Api().SQLConnect(connection, source, sourceLength, account, accountLength, password, passwordLength);
  if (logging_) {
    // The password must not go through Text. Its length is printed as passed, which is -3 for
    // SQL_NTS.
    Write(kLine, code, "ODBC    SQLConnect(0x%" PRIxPTR ",%s,%d,%s,%d,0x%" PRIxPTR ",%d)", Address(connection),
          Text(source, sourceLength).c_str(), sourceLength, Text(account, accountLength).c_str(), accountLength,
          Address(password), passwordLength);
  }
  return code;
}

SQLRETURN RODBCTrace::TracedSQLDisconnect(SQLHDBC connection) const {
  const SQLRETURN code = Api().SQLDisconnect(connection);
  if (logging_) Write(kLine, code, "ODBC    SQLDisconnect(0x%" PRIxPTR ")", Address(connection));
  return code;
}

SQLRETURN RODBCTrace::TracedSQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) const {
  const SQLRETURN code = Api().SQLFreeHandle(type, handle);
  if (logging_) Write(kLine, code, "ODBC    SQLFreeHandle(%d,0x%" PRIxPTR ")", type, Address(handle));
  return code;
}

SQLRETURN RODBCTrace::TracedSQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR* state,
                                          SQLINTEGER* nativeError, SQLCHAR* message, SQLSMALLINT bufferLength,
                                          SQLSMALLINT* textLength) const {
  const SQLRETURN code =
      Api().SQLGetDiagRec(type, handle, record, state, nativeError, message, bufferLength, textLength);
  if (logging_) {
    // State and message are read up to their terminators whatever the call returned. With logging
    // on, the caller's buffers must therefore hold terminated text even when there is no record to
    // fetch.
    Write(kLongLine, code, "ODBC    SQLGetDiagRec(%d,0x%" PRIxPTR ",%d,%s,0x%" PRIxPTR ",%s,%d,0x%" PRIxPTR ")",
          type, Address(handle), record, Text(state).c_str(), Address(nativeError), Text(message).c_str(),
          bufferLength, Address(textLength));
  }
  return code;
}

SQLRETURN RODBCTrace::TracedSQLBindCol(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT targetType,
                                       SQLPOINTER target, SQLLEN bufferLength, SQLLEN* indicator) const {
  const SQLRETURN code = Api().SQLBindCol(statement, column, targetType, target, bufferLength, indicator);
  if (logging_) {
    // The target is filled by later fetches, so there is no value to show yet. SQLLEN is widened
    // to match the 64-bit format on every platform.
    Write(kLine, code, "ODBC    SQLBindCol(0x%" PRIxPTR ",%d,%d,0x%" PRIxPTR ",%" PRId64 ",0x%" PRIxPTR ")",
          Address(statement), column, targetType, Address(target), static_cast<std::int64_t>(bufferLength),
          Address(indicator));
  }
  return code;
}

SQLRETURN RODBCTrace::TracedSQLFetch(SQLHSTMT statement) const {
  const SQLRETURN code = Api().SQLFetch(statement);
  // Column values stay out of the line; only the handle and the outcome are shown. The end of the
  // rows is logged like any other result.
  if (logging_) Write(kLine, code, "ODBC    SQLFetch(0x%" PRIxPTR ")", Address(statement));
  return code;
}

SQLRETURN RODBCTrace::TracedSQLPrepare(SQLHSTMT statement, SQLCHAR* text, SQLINTEGER length) const {
  const SQLRETURN code = Api().SQLPrepare(statement, text, length);
  if (logging_) {
    // The temporary string from Text lives until Write returns, so its pointer stays valid while
    // the line is formatted.
    Write(kLongLine, code, "ODBC    SQLPrepare(0x%" PRIxPTR ",%s,%d)", Address(statement),
          Text(text, length).c_str(), length);
  }
  return code;
}

SQLRETURN RODBCTrace::TracedSQLBindParameter(SQLHSTMT statement, SQLUSMALLINT number, SQLSMALLINT ioType,
                                             SQLSMALLINT valueType, SQLSMALLINT parameterType,
                                             SQLULEN columnSize, SQLSMALLINT digits, SQLPOINTER value,
                                             SQLLEN bufferLength, SQLLEN* indicator) const {
  const SQLRETURN code = Api().SQLBindParameter(statement, number, ioType, valueType, parameterType, columnSize,
                                                digits, value, bufferLength, indicator);
  if (logging_) {
    // The driver reads a bound value at execution, not here, so the buffer's present content would
    // say nothing about what is sent.
    Write(kLine, code,
          "ODBC    SQLBindParameter(0x%" PRIxPTR ",%d,%d,%d,%d,%" PRIu64 ",%d,0x%" PRIxPTR ",%" PRId64
          ",0x%" PRIxPTR ")",
          Address(statement), number, ioType, valueType, parameterType, static_cast<std::uint64_t>(columnSize),
          digits, Address(value), static_cast<std::int64_t>(bufferLength), Address(indicator));
  }
  return code;
}

SQLRETURN RODBCTrace::TracedSQLGetInfo(SQLHDBC connection, SQLUSMALLINT infoType, SQLPOINTER value,
                                       SQLSMALLINT bufferLength, SQLSMALLINT* length) const {
  const SQLRETURN code = Api().SQLGetInfo(connection, infoType, value, bufferLength, length);
  if (logging_) {
    // Whether the value is a string or an integer depends on infoType, so only its address is
    // printed.
    Write(kLine, code, "ODBC    SQLGetInfo(0x%" PRIxPTR ",%d,0x%" PRIxPTR ",%d,0x%" PRIxPTR ")",
          Address(connection), infoType, Address(value), bufferLength, Address(length));
  }
  return code;
}

SQLRETURN RODBCTrace::TracedSQLExecute(SQLHSTMT statement) const {
  const SQLRETURN code = Api().SQLExecute(statement);
  if (logging_) Write(kLine, code, "ODBC    SQLExecute(0x%" PRIxPTR ")", Address(statement));
  return code;
}

SQLRETURN RODBCTrace::TracedSQLCloseCursor(SQLHSTMT statement) const {
  const SQLRETURN code = Api().SQLCloseCursor(statement);
  if (logging_) Write(kLine, code, "ODBC    SQLCloseCursor(0x%" PRIxPTR ")", Address(statement));
  return code;
}

SQLRETURN RODBCTrace::TracedSQLExecDirect(SQLHSTMT statement, SQLCHAR* text, SQLINTEGER length) const {
  const SQLRETURN code = Api().SQLExecDirect(statement, text, length);
  if (logging_) {
    Write(kLongLine, code, "ODBC    SQLExecDirect(0x%" PRIxPTR ",%s,%d)", Address(statement),
          Text(text, length).c_str(), length);
  }
  return code;
}

SQLRETURN RODBCTrace::TracedSQLDescribeCol(SQLHSTMT statement, SQLUSMALLINT column, SQLCHAR* name,
                                           SQLSMALLINT bufferLength, SQLSMALLINT* nameLength, SQLSMALLINT* type,
                                           SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) const {
  const SQLRETURN code =
      Api().SQLDescribeCol(statement, column, name, bufferLength, nameLength, type, size, digits, nullable);
  if (logging_) {
    // Output pointers may be null and then show as 0, the same as a real zero. The name is read up
    // to its terminator even after a failed call, so its buffer needs one beforehand.
    auto value = [](const SQLSMALLINT* p) { return p != nullptr ? int{*p} : 0; };
    Write(kLine, code, "ODBC    SQLDescribeCol(0x%" PRIxPTR ",%d,%s,%d,%d,%d,%" PRIu64 ",%d,%d)",
          Address(statement), column, Text(name).c_str(), bufferLength, value(nameLength), value(type),
          static_cast<std::uint64_t>(size != nullptr ? *size : 0), value(digits), value(nullable));
  }
  return code;
}

SQLRETURN RODBCTrace::TracedSQLNumResultCols(SQLHSTMT statement, SQLSMALLINT* count) const {
  const SQLRETURN code = Api().SQLNumResultCols(statement, count);
  if (logging_) {
    // A count of 0 is the normal answer for a statement without a result set, and also what a null
    // pointer shows.
    Write(kLine, code, "ODBC    SQLNumResultCols(0x%" PRIxPTR ",%d)", Address(statement),
          count != nullptr ? int{*count} : 0);
  }
  return code;
}
