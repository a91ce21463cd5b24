// RODBCColumn, RODBCTable, RODBCStatements: the prepared statements of one
// ODBC connection and the text buffers bound to them.
//
// Every value crosses the ODBC interface as text: a column's buffer is bound
// once per coupling, as the result column of its table's selecting
// statements and as the parameter of its inserting and updating ones, so one
// row of a table lives in its buffers at a time. An account operation fills
// the buffers, executes a statement and fetches before the next one begins.
// The name-parameter buffer carries the name of every statement that selects,
// deletes or updates by name, the condition buffer the value a conditional
// update expects.
//
// Part of an RODBCDomain, which lives at a fixed address: the driver keeps
// the buffers' addresses. Server thread only.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

class RODBCTrace;

// The three buffer sizes: names, passwords and lists; paths and rules;
// numbers, flags and dates. A fetch fills at most size - 1 characters and
// the terminator.
inline constexpr std::size_t kShortText = 128;
inline constexpr std::size_t kLongText = 384;
inline constexpr std::size_t kNumberText = 35;
inline constexpr std::size_t kNameParameterSize = 384;

struct RODBCColumn {
  explicit RODBCColumn(std::size_t bufferSize) : text(bufferSize, '\0') {}

  // NUL-terminated; its size never changes after construction.
  std::vector<char> text;
  // The coupling names the column and the table has it.
  bool found = false;
  // What the driver writes at each fetch: the text's length, or
  // SQL_NULL_DATA; a fetched text counts only when this is above 0.
  SQLLEN length = 0;
  // As the table reported the column when it was coupled: its position
  // (from 1) in the table's result columns, its name as the table spells it
  // (statements use this spelling), SQL type, size and decimal digits.
  SQLUSMALLINT position = 0;
  std::string name;
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
};

// One coupled table's columns, in the order of the coupling's names.
struct RODBCTable {
  std::vector<RODBCColumn> columns;

  void ClearFound();
};

// Column positions in the users table, in the order of the ODBCColumns
// setting.
enum UserColumn : int {
  kUserName, kUserPassword, kUserSkey, kUserHomeDir, kUserLoginMesFile, kUserAccess,
  kUserDisabled, kUserNeedSecure, kUserRelPaths, kUserHideHidden, kUserAlwaysAllowLogin,
  kUserChangePassword, kUserQuotaOn, kUserMaxLoginPerIP, kUserSpeedLimitUp, kUserSpeedLimitDown,
  kUserMaxNrUsers, kUserTimeOut, kUserSessionTimeOut, kUserRatioUp, kUserRatioDown,
  kUserRatioCredit, kUserQuotaUsed, kUserQuotaMax, kUserExpire, kUserMaintenance,
  kUserPasswordType, kUserRatioType, kUserGroups, kUserNotes,
  kUserColumnCount
};
// Column positions in the groups table and in the four rule tables.
enum GroupColumn : int { kGroupName, kGroupAccess, kGroupNotes };
enum RuleColumn : int { kRuleName, kRuleAccess, kRuleIndex };

// The statement slots. The ratio credit and quota updates add to the
// row's value; the S/KEY replacement writes only where the row still holds
// the state given in the condition parameter.
enum StatementSlot : int {
  kUserSelect, kUserList, kUserDelete, kUserInsert, kUserSetPassword, kUserSetRatioCredit,
  kUserSetQuotaUsed, kUserSetSkey, kUserSetEnable,
  kUserDirList, kUserDirDelete, kUserDirInsert,
  kUserIpList, kUserIpDelete, kUserIpInsert,
  kGroupSelect, kGroupList, kGroupDelete, kGroupInsert, kGroupUpdate,
  kGroupDirList, kGroupDirDelete, kGroupDirInsert,
  kGroupIpList, kGroupIpDelete, kGroupIpInsert,
  kUserReplaceSkey,
  kStatementSlotCount
};

struct RODBCStatements {
  RODBCStatements();

  // Each a prepared statement of the current connection, or null.
  std::array<SQLHSTMT, kStatementSlotCount> slots{};
  RODBCTable users;
  RODBCTable groups;
  RODBCTable userDirs;
  RODBCTable userIps;
  RODBCTable groupDirs;
  RODBCTable groupIps;
  std::array<char, kNameParameterSize> nameParameter{};
  // The value a conditional update expects the row to hold, bound after the
  // name.
  std::array<char, kShortText> conditionParameter{};

  // Frees every statement that a slot holds, in slot order, and empties the
  // slots; results are not looked at. Through trace's traced form when
  // given, else by a direct call that writes no line.
  void FreeAll(const RODBCTrace* trace);
  // Empties the slots without freeing: for a connection that is gone.
  void Forget() { slots.fill(SQL_NULL_HSTMT); }
  void ClearFound();
};
