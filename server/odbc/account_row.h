// RColumnRule, UserColumnRules, GroupColumnRules: the rows of the ODBC
// store as text, column by column, in both directions.
//
// Every value crosses the ODBC interface as character text; converting to
// and from a column's own SQL type is the data source's work. Each column of
// the users table and of the groups table has one rule: how its text fills
// the record when a row is read, which text the record writes, and whether
// two records differ in it (a save writes only the columns that differ).
// A column that is unmapped, NULL or empty leaves the field at its default
// (SetUserRowDefaults); a value that does not convert reads as 0 or is held
// to its range. Nothing read makes a read fail. Texts are written whole:
// the writers refuse a record whose text a column cannot hold.
//
//   RUserSettings user;
//   SetUserRowDefaults(user);
//   UserColumnRules()[kUserMaxNrUsers].read(user, "-5");   // MaxNrUsers -1
//   UserColumnRules()[kUserRatioCredit].write(user);       // "0.000000"
//
// Pure functions over plain records; any thread. Dates read and write the
// local standard time of the process's time zone (TZ).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/odbc/odbc_statements.h"
#include "server/settings/group_settings.h"
#include "server/settings/user_settings.h"

// The longest text any writer puts into a column: the buffers hold no
// more. A column the data source describes as narrower holds less
// (RowTextWidth).
inline constexpr std::size_t kWrittenTextLength = 127;

// First character '1', 'T' or 't'.
bool ReadRowFlag(std::string_view text);
// Leading white space, an optional sign, decimal digits; reading stops at
// the first other character, no digit reads 0, and a value beyond 64 bits
// is held at the nearest end.
std::int64_t ReadRowNumber(std::string_view text);
// A decimal floating-point text; what is not a number reads 0, then a value
// that is not 0 or more becomes 0 and one above 1e20 becomes 1e20.
float ReadRowFraction(std::string_view text);
// "year-month-day hour:minute:second" as six unsigned numbers (blanks
// before each allowed, anything after the sixth ignored), taken as local
// standard time. Nothing when fewer than six numbers are read; 0 (no
// expiry) for a year of 1980 or earlier or a time that does not exist.
std::optional<std::int64_t> ReadRowDate(std::string_view text);

// Expire as the column holds it: "1980-01-01 00:00:00" for 0 or less,
// otherwise the local standard time, "2031-07-04 17:30:00".
std::string WriteRowDate(std::int64_t expire);
// Six decimals, as "%f" writes them ("2.500000"); held to +-1e20 so that
// the text always fits its column.
std::string WriteRowFraction(float credit);
// Entries joined by '|'.
std::string WriteRowList(const std::vector<std::string>& entries);
// Whether the list reads back as it is: no entry holds the joining '|'
// and joined they are not cut.
bool FitsRowList(const std::vector<std::string>& entries);
// The most characters a text may have to be stored whole in the column:
// kWrittenTextLength, or the column's own size when it is a character
// column described as narrower.
std::size_t RowTextWidth(const RODBCColumn& column);

// One column of a table, for records of type Record.
template <class Record>
struct RColumnRule {
  // Fills the field from a non-empty text (lists are appended to).
  void (*read)(Record& record, std::string_view text);
  // The text the record writes.
  std::string (*write)(const Record& record);
  // Whether a and b differ in the field (lists: as whole lists).
  bool (*differs)(const Record& a, const Record& b);
  // What the field is, for a refusal ("Home folder").
  const char* label;
};

// Indexed by UserColumn.
const std::array<RColumnRule<RUserSettings>, kUserColumnCount>& UserColumnRules();
// Indexed by GroupColumn.
const std::array<RColumnRule<RGroupSettings>, 3>& GroupColumnRules();

// Every field but the four lists set to what a row without the column
// reads as (TimeOut 3600, MaxNrUsers -1, ...).
void SetUserRowDefaults(RUserSettings& user);
