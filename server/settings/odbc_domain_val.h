// The ODBC mapping of a domain: data source, tables, columns, SQL templates.
//
// Plain value records, the last part of RDomainSettings; meaningful only for
// domains whose accounts live in an ODBC data source. The ODBC store reads
// them; the settings-file back-end stores them in the domain's section.
#pragma once

#include <array>
#include <string>

// Default SQL templates; a stored template equal to its default is not kept.
inline constexpr const char* kDefaultSQLListAll = "SELECT * FROM '$Table$'";
inline constexpr const char* kDefaultSQLListName = "SELECT * FROM '$Table$' WHERE '$Name$' = ?";
inline constexpr const char* kDefaultSQLListSort =
    "SELECT * FROM '$Table$' WHERE '$Name$' = ? ORDER BY '$Index$'";
inline constexpr const char* kDefaultSQLDelete = "DELETE FROM '$Table$' WHERE '$Name$' = ?";
inline constexpr const char* kDefaultSQLInsert =
    "INSERT INTO '$Table$' ( ['$Column$',] ) VALUES ( [?,] )";
inline constexpr const char* kDefaultSQLUpdate =
    "UPDATE '$Table$' SET ['$Column$' = ?,] WHERE '$Name$' = ?";

struct RCoupleStr {
  static constexpr int kTableCount = 6;
  static constexpr int kColumnCount = 30;
  // users, groups, user folder access, group folder access, user IP access,
  // group IP access
  std::array<std::string, kTableCount> Tables;
  std::string IndexColumn;
  std::array<std::string, kColumnCount> Columns;
  std::string SQLListAll = kDefaultSQLListAll;
  std::string SQLListName = kDefaultSQLListName;
  std::string SQLListSort = kDefaultSQLListSort;
  std::string SQLDelete = kDefaultSQLDelete;
  std::string SQLInsert = kDefaultSQLInsert;
  std::string SQLUpdate = kDefaultSQLUpdate;

  bool operator==(const RCoupleStr&) const = default;
};

struct RODBCDomainVal {
  std::string ODBCSource;
  std::string ODBCAccount;
  std::string ODBCPassword;  // plain in memory, scrambled in the file
  RCoupleStr Couple;

  bool operator==(const RODBCDomainVal&) const = default;
};
