// RODBCTrace: the driver manager calls of one ODBC connection, traced.
//
// Each TracedSQL... call makes exactly the call of its entry point and
// returns its code unchanged; while the connection's call-logging switch is
// on it also writes one line with the arguments, the return code and its
// name ("ODBC    SQLFetch(0x55d0c1a0) --> 100 (SQL_no_data)") to the
// connection's domain at log kind 50. With the switch off the call costs one
// test of it and nothing is formatted. A connection's password never shows:
// SQLConnect's line gives only its address.
//
// Owned by its RODBCDomain, which sets the domain ID and the switch. The
// entry points are those of the process-wide binding, which must hold while
// calls are made. Server thread only.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

class RODBCTrace {
 public:
  void SetDomainId(std::int32_t domainId) { domainId_ = domainId; }
  void SetLogging(bool on) { logging_ = on; }
  bool logging() const { return logging_; }

  SQLRETURN TracedSQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) const;
  SQLRETURN TracedSQLSetEnvAttr(SQLHENV environment, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER length) const;
  SQLRETURN TracedSQLSetConnectAttr(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER length) const;
  SQLRETURN TracedSQLConnect(SQLHDBC connection, SQLCHAR* source, SQLSMALLINT sourceLength, SQLCHAR* account,
                             SQLSMALLINT accountLength, SQLCHAR* password, SQLSMALLINT passwordLength) const;
  SQLRETURN TracedSQLDisconnect(SQLHDBC connection) const;
  SQLRETURN TracedSQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) const;
  SQLRETURN TracedSQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR* state,
                                SQLINTEGER* nativeError, SQLCHAR* message, SQLSMALLINT bufferLength,
                                SQLSMALLINT* textLength) const;
  SQLRETURN TracedSQLBindCol(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT targetType, SQLPOINTER target,
                             SQLLEN bufferLength, SQLLEN* indicator) const;
  SQLRETURN TracedSQLFetch(SQLHSTMT statement) const;
  SQLRETURN TracedSQLPrepare(SQLHSTMT statement, SQLCHAR* text, SQLINTEGER length) const;
  SQLRETURN TracedSQLBindParameter(SQLHSTMT statement, SQLUSMALLINT number, SQLSMALLINT ioType,
                                   SQLSMALLINT valueType, SQLSMALLINT parameterType, SQLULEN columnSize,
                                   SQLSMALLINT digits, SQLPOINTER value, SQLLEN bufferLength,
                                   SQLLEN* indicator) const;
  SQLRETURN TracedSQLGetInfo(SQLHDBC connection, SQLUSMALLINT infoType, SQLPOINTER value,
                             SQLSMALLINT bufferLength, SQLSMALLINT* length) const;
  SQLRETURN TracedSQLExecute(SQLHSTMT statement) const;
  SQLRETURN TracedSQLCloseCursor(SQLHSTMT statement) const;
  SQLRETURN TracedSQLExecDirect(SQLHSTMT statement, SQLCHAR* text, SQLINTEGER length) const;
  SQLRETURN TracedSQLDescribeCol(SQLHSTMT statement, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT bufferLength,
                                 SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                                 SQLSMALLINT* nullable) const;
  SQLRETURN TracedSQLNumResultCols(SQLHSTMT statement, SQLSMALLINT* count) const;

 private:
  // Formats one line into a buffer of bufferSize characters (a longer line
  // is cut) and logs it. The format ends with the return code and its name.
  void Write(std::size_t bufferSize, SQLRETURN code, const char* format, ...) const
      __attribute__((format(printf, 4, 5)));

  std::int32_t domainId_ = 0;
  bool logging_ = false;
};
