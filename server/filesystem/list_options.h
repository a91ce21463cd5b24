// The ls option letters of a listing request and what they set.
//
// Example:
//   RListOptions options;
//   ParseListOptions("-la -w:40 -I:\"*.bak\"", options);
//   // format Long, dot names shown, line width 40, *.bak ignored
//
// Thread rule: plain values and a free function; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class ListFormat : std::uint8_t { Long = 0, OnePerLine = 1, Columns = 2, Across = 3, Commas = 4 };
enum class ListTimeKind : std::uint8_t { Write = 0, Creation = 1, Access = 2 };
enum class ListSortKey : std::uint8_t { None = 0, Name = 1, Extension = 2, Time = 3, Size = 4 };

struct RListOptions {
  bool showAllDotNames = false;  // names beginning with '.', "." and ".." too
  bool showDotNames = false;     // names beginning with '.' except "." and ".."
  bool escapeNames = false;
  bool foldersAsEntries = false;
  bool filesOnly = false;
  bool noGroupColumn = false;
  bool inodeColumn = false;
  bool kilobyteBlocks = false;
  bool followLinks = false;
  bool numericIds = false;
  bool questionMarks = false;
  bool quoteNames = false;
  bool recursive = false;
  bool blockColumn = false;
  int tabSize = 8;
  int lineWidth = 80;
  std::vector<std::string> ignorePatterns;  // newest first
  std::uint8_t indicatorStyle = 0;          // 0 none, 1 set by F, 2 set by p
  ListFormat format = ListFormat::OnePerLine;
  ListTimeKind timeKind = ListTimeKind::Write;
  ListSortKey sortKey = ListSortKey::Name;
  bool reverse = false;
  bool fullTime = false;

  bool operator==(const RListOptions&) const = default;
};

// Applies the letters of text, left to right, to options. Blanks, tabs and
// '-' separate letters; "letter:value" gives a value, in double quotes when
// it holds blanks; values are cut to 98 characters. Unknown letters are
// ignored.
void ParseListOptions(std::string_view text, RListOptions& options);

// The listing needs each entry's stat record (sorting by time or size,
// long lines, links followed, recursion, indicators, block or inode column).
bool ListNeedsStat(const RListOptions& options);
