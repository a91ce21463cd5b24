// RODBCUserWriter: saving one whole account of an ODBC-stored domain.
//
// A new account is inserted as one row. For an existing account the row
// stored under its previous name is read first, and only the columns whose
// value differs are written, by one update made for this save (nothing
// runs when nothing changed). The account's IP rules and directory rules
// are rewritten (all rows deleted, one row per rule inserted, numbered from
// 1) when their list changed or the account was renamed; when the users
// table carries a rule column, the first directory rule lives there and the
// rule rows hold the others. The order is fixed: users row, IP rules,
// directory rules. Nothing runs in a transaction: a failure leaves the
// steps before it written.
//
// Made on the stack by RODBCDomain::SaveUserSettings for one call; server
// thread only.
#pragma once

#include <string_view>
#include <vector>

#include "server/odbc/odbc_operation.h"

class RODBCUserWriter : RODBCOperation {
 public:
  explicit RODBCUserWriter(RODBCDomain& domain) : RODBCOperation(domain) {}

  // previousName: the name the account is stored under now; empty for a
  // new account. ODBC_NotFound when an existing account has no row.
  OdbcResult Save(const RUserSettings& user, std::string_view previousName, bool isNew);

 private:
  // The changed columns of an existing account, in one update statement
  // made, run and freed here.
  OdbcResult UpdateChanged(const RUserSettings& user, const RUserSettings& stored, std::string_view previousName);
};
