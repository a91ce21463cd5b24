// The text of listing lines: long lines, one name per line, columns down,
// columns across and comma-separated, with the permission column built from
// one process-wide template, name quoting and escaping, type indicators and
// the padding of the column formats.
//
// Example:
//   std::vector<std::string> out;
//   RListingPrinter printer(options, 4, now, [&](std::string_view t) { out.emplace_back(t); });
//   printer.PrintEntries(entries);   // texts ending in '\n' end lines
//
// Thread rule: server thread (the template is set there by the settings
// code and read by every listing).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/filesystem/list_options.h"
#include "server/filesystem/ls_entry.h"

// Sets the permission template of long lines from the [GLOBAL] DirListMask
// value: nine characters of '-', 'r', 'w', 'x'; any other text gives
// "rwx------". The template starts as "rwxrwxrwx".
void SetListPermissionString(std::string_view text);
const std::string& ListPermissionTemplate();

// The ten characters of a long line's mode column.
std::string FormatListMode(std::uint16_t mode);

class RListingPrinter {
 public:
  // Receives the printed texts in order; a text ending in '\n' ends a line.
  using Sink = std::function<void(std::string_view text)>;

  // now: the listing's "now" for the choice between the recent and the old
  // date form. options outlives the printer.
  RListingPrinter(const RListOptions& options, int blockWidth, std::int64_t now, Sink sink);

  // All entries in the format of the options.
  void PrintEntries(const std::vector<RLSEntryStruc>& entries);

 private:
  // Texts are gathered into whole lines before they reach the sink; a text
  // ending in '\n' hands on what was gathered, so the sink cuts lines
  // exactly where it would for the texts one by one.
  void Put(std::string_view text);
  void Flush();
  void PrintLongLine(const RLSEntryStruc& entry);
  void PrintNumberColumns(const RLSEntryStruc& entry);
  void PrintDate(const RLSEntryStruc& entry);
  bool LocalTime(std::int64_t time, std::tm& local);
  void PrintShort(const RLSEntryStruc& entry);
  void PrintName(const std::string& name);
  void PrintIndicator(std::uint16_t mode);
  int NameWidth(const RLSEntryStruc& entry) const;
  int ColumnWidth(const std::vector<RLSEntryStruc>& entries) const;
  void PrintColumns(const std::vector<RLSEntryStruc>& entries);
  void PrintAcross(const std::vector<RLSEntryStruc>& entries);
  void PrintWithCommas(const std::vector<RLSEntryStruc>& entries);
  void Indent(int from, int to);
  std::uint64_t Blocks(const RLSEntryStruc& entry) const;

  const RListOptions& options_;
  const int blockWidth_;
  const std::int64_t now_;
  Sink sink_;
  std::string out_;  // the texts since the last line end
  // The last time converted to local time.
  bool converted_ = false;
  bool convertedOk_ = false;
  std::int64_t convertedTime_ = 0;
  std::tm convertedLocal_{};
};
