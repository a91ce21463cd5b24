/*
 * Turns a folder's entries into listing text and hands it to a sink in small pieces, often several
 * per line. PrintEntries picks the layout; the long one writes mode, ids, size, date and name,
 * while the other four go through PrintShort. Column and comma layouts are computed from
 * NameWidth, so its count must match what PrintShort and QuoteName write, character for character.
 * The permission template is shared by the whole process and read whenever a mode is formatted, so
 * a change shows from the next line on.
 */
#include "server/filesystem/listing_format.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "server/filesystem/listing_clock.h"

namespace {

// Must stay nine characters long: FormatListMode overwrites fixed positions that exist only at
// this length.
std::string permissionTemplate = "rwxrwxrwx";

// Times this early are shown as the unknown time.
constexpr std::int64_t kEarliestShownTime = 78898500;
// Older than about six months, or more than an hour ahead: the year form.
constexpr std::int64_t kRecentPast = 15552000;
constexpr std::int64_t kRecentFuture = 3600;

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The blank and the double quote are printable but count as escapes too, so with escapeNames a
// two-letter name with a blank between the letters takes four characters.
bool InEscapeList(unsigned char c) {
  return c == '\\' || c == '\n' || c == '\b' || c == '\r' || c == '\t' || c == '\f' || c == ' ' || c == '"';
}

char EscapeLetter(unsigned char c) {
  switch (c) {
    case '\n': return 'n';
    case '\b': return 'b';
    case '\r': return 'r';
    case '\t': return 't';
    case '\f': return 'f';
    default: return static_cast<char>(c);  // '\\', ' ' and '"' stand for themselves
  }
}

bool Printable(unsigned char c) { return c >= 32 && c <= 126; }
// Differs from Printable only in leaving out the blank.
bool Graphic(unsigned char c) { return c >= 33 && c <= 126; }

template <typename... Args>
std::string Format(const char* format, Args... args) {
  char buffer[64];
  int length = std::snprintf(buffer, sizeof buffer, format, args...);
  return std::string(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace

// Accepts nine characters out of "-rwx" in any order, since positions are not checked. Other text,
// empty included, sets "rwx------"; it neither keeps the former template nor returns to the
// initial one.
void SetListPermissionString(std::string_view text) {
  bool valid = text.size() == 9 && text.find_first_not_of("-rwx") == std::string_view::npos;
  permissionTemplate = valid ? std::string(text) : "rwx------";
}

const std::string& ListPermissionTemplate() { return permissionTemplate; }

// The template is the most a mode can show; mode bits only take letters away. With "rwxr-xr-x",
// mode 0x4100 gives "dr-xr-xr-x": 0x4000 makes the 'd', 0x100 keeps the r's, and the absent 0x80
// clears the w positions. The x positions stay as the template has them.
std::string FormatListMode(std::uint16_t mode) {
  char type;
  if (mode & 0x1000) {
    type = 'l';
  } else if (mode & 0x4000) {
    type = 'd';
  } else if (mode & 0x8000) {
    type = '-';
  } else {
    return "?---------";
  }
  std::string column = type + permissionTemplate;
  if (mode & 0x1000) return column;  // a link shows the template as it is
  if (!(mode & 0x80)) column[2] = column[5] = column[8] = '-';
  if (!(mode & 0x100)) column[1] = column[4] = column[7] = '-';
  return column;
}

RListingPrinter::RListingPrinter(const RListOptions& options, int blockWidth, std::int64_t now, Sink sink)
    : options_(options), blockWidth_(blockWidth), now_(now), sink_(std::move(sink)) {}

// An empty vector writes nothing in the Long, OnePerLine and Columns forms, but a lone newline in
// Across and Commas.
void RListingPrinter::PrintEntries(const std::vector<RLSEntryStruc>& entries) {
  switch (options_.format) {
    case ListFormat::Long:
      for (const RLSEntryStruc& entry : entries) {
        PrintLongLine(entry);
        sink_("\n");
      }
      break;
    case ListFormat::OnePerLine:
      for (const RLSEntryStruc& entry : entries) {
        PrintShort(entry);
        sink_("\n");
      }
      break;
    case ListFormat::Columns: PrintColumns(entries); break;
    case ListFormat::Across: PrintAcross(entries); break;
    case ListFormat::Commas: PrintWithCommas(entries); break;
  }
}

std::uint64_t RListingPrinter::Blocks(const RLSEntryStruc& entry) const {
  return ListBlocks(entry.stat.size, options_.kilobyteBlocks);
}

void RListingPrinter::PrintLongLine(const RLSEntryStruc& entry) {
  const RStatStruc& st = entry.stat;
  std::string line;
  if (options_.inodeColumn) line += Format("%*lu ", 7, static_cast<unsigned long>(static_cast<std::uint16_t>(st.inode)));
  if (options_.blockColumn) line += Format("%*" PRIu64 " ", blockWidth_, Blocks(entry));
  line += FormatListMode(st.mode);
  line += Format(" %3u ", static_cast<unsigned>(st.links));
  if (options_.numericIds) {
    line += Format("%-8u ", static_cast<unsigned>(st.uid));
  } else {
    line += Format("%-8.8s ", "user    ");
  }
  if (!options_.noGroupColumn) {
    if (options_.numericIds) {
      line += Format("%-8u ", static_cast<unsigned>(st.gid));
    } else {
      line += Format("%-8.8s ", "group   ");
    }
  }
  line += Format("%8" PRId64 " ", st.size);
  // The columns so far must go out now, because PrintDate and PrintName write to the sink
  // themselves and would otherwise come before them.
  sink_(line);
  PrintDate(entry);
  sink_(" ");
  PrintName(entry.name);
  // A link with an empty target shows its name alone, without arrow or indicator. With a target,
  // the indicator describes the target and not the link.
  if (entry.kind != ListEntryKind::Link) {
    if (options_.indicatorStyle != 0) PrintIndicator(st.mode);
  } else if (!entry.linkTarget.empty()) {
    sink_(" -> ");
    PrintName(entry.linkTarget);
    if (options_.indicatorStyle != 0) PrintIndicator(entry.linkTargetMode);
  }
}

// The recent and the year form are both twelve characters, "Jan  5 14:30" and "Jan  5  2024", so
// the names after them line up.
void RListingPrinter::PrintDate(const RLSEntryStruc& entry) {
  std::int64_t time = entry.stat.writeTime;
  if (options_.timeKind == ListTimeKind::Creation) time = entry.stat.creationTime;
  if (options_.timeKind == ListTimeKind::Access) time = entry.stat.accessTime;
  bool old = now_ - time > kRecentPast || time - now_ > kRecentFuture;
  // The form is chosen on the real time, before an early one is replaced.
  if (time <= kEarliestShownTime) time = UnknownFileTime;
  std::tm local{};
  // The month is checked before it indexes kMonths. On failure no date is written and the line
  // goes on with the name.
  if (!CurrentListingClock().LocalTime(time, local) || local.tm_mon < 0 || local.tm_mon > 11) return;
  const char* month = kMonths[local.tm_mon];
  int year = local.tm_year + 1900;
  std::string date;
  if (options_.fullTime) {
    date = Format("%s %02d %02d:%02d:%02d %d", month, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, year);
  } else if (old) {
    date = Format("%s %02d  %d", month, local.tm_mday, year);
  } else {
    date = Format("%s %02d %02d:%02d", month, local.tm_mday, local.tm_hour, local.tm_min);
  }
  // Index 4 is the first digit of the day: "Jan 05" becomes "Jan  5".
  if (date.size() > 4 && date[4] == '0') date[4] = ' ';
  sink_(date);
}

void RListingPrinter::PrintShort(const RLSEntryStruc& entry) {
  // Cut to 16 bits the inode is at most 65535, so it always fits its seven columns and NameWidth
  // can count a fixed 8.
  if (options_.inodeColumn) sink_(Format("%*lu ", 7, static_cast<unsigned long>(static_cast<std::uint16_t>(entry.stat.inode))));
  if (options_.blockColumn) sink_(Format("%*" PRIu64 " ", blockWidth_, Blocks(entry)));
  PrintName(entry.name);
  if (options_.indicatorStyle != 0) PrintIndicator(entry.stat.mode);
}

void RListingPrinter::PrintIndicator(std::uint16_t mode) {
  if (mode & 0x4000) {
    sink_("/");
  } else if (mode & 0x1000) {
    sink_("@");
  }
}

void RListingPrinter::PrintName(const std::string& name) { sink_(QuoteName(name)); }

// A first pass looks for characters that need replacing, so a plain name without quotes is
// returned unchanged. When both are set, escapeNames wins over questionMarks.
std::string RListingPrinter::QuoteName(const std::string& name) const {
  const RListOptions& o = options_;
  if (!o.quoteNames && !o.escapeNames && !o.questionMarks) return name;
  bool needs = false;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (o.escapeNames ? (InEscapeList(c) || !Graphic(c)) : (o.questionMarks && !Printable(c))) needs = true;
  }
  if (!needs && !o.quoteNames) return name;
  std::string out;
  if (o.quoteNames) out += '"';
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (o.escapeNames) {
      if (InEscapeList(c)) {
        out += '\\';
        out += EscapeLetter(c);
      } else if (Graphic(c)) {
        out += ch;
      } else {
        // Three octal digits hold any byte: 233 becomes \351, the four characters NameWidth
        // counts.
        out += Format("\\%03o", static_cast<unsigned>(c));
      }
    } else if (o.questionMarks && !Printable(c)) {
      out += '?';
    } else {
      out += ch;
    }
  }
  if (o.quoteNames) out += '"';
  return out;
}

int RListingPrinter::NameWidth(const RLSEntryStruc& entry) const {
  const RListOptions& o = options_;
  int width = 0;
  if (o.inodeColumn) width += 8;
  if (o.blockColumn) width += blockWidth_ + 1;
  if (o.quoteNames) width += 2;
  for (char ch : entry.name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (!o.escapeNames) {
      width += 1;
    } else if (InEscapeList(c)) {
      width += 2;
    } else {
      // InEscapeList has already caught the blank, so Printable gives the same answer here as
      // Graphic does in QuoteName.
      width += Printable(c) ? 1 : 4;
    }
  }
  if (o.indicatorStyle != 0 && (entry.stat.mode & (0x4000 | 0x1000))) width += 1;
  return width;
}

// The two extra columns keep neighbours apart and keep the result above zero, since callers divide
// by it.
int RListingPrinter::ColumnWidth(const std::vector<RLSEntryStruc>& entries) const {
  int widest = 0;
  for (const RLSEntryStruc& entry : entries) widest = std::max(widest, NameWidth(entry));
  return widest + 2;
}

// Entries run down each column. The column count is an upper limit: five entries with room for
// four columns need two rows, which print entries 0, 2, 4 and then 1, 3.
void RListingPrinter::PrintColumns(const std::vector<RLSEntryStruc>& entries) {
  if (entries.empty()) return;
  int max = ColumnWidth(entries);
  std::size_t columns = static_cast<std::size_t>(std::max(1, options_.lineWidth / max));
  std::size_t rows = (entries.size() + columns - 1) / columns;
  for (std::size_t row = 0; row < rows; ++row) {
    int columnStart = 0;
    for (std::size_t i = row; i < entries.size(); i += rows) {
      PrintShort(entries[i]);
      if (i + rows < entries.size()) {
        Indent(columnStart + NameWidth(entries[i]), columnStart + max);
        columnStart += max;
      }
    }
    sink_("\n");
  }
}

void RListingPrinter::PrintAcross(const std::vector<RLSEntryStruc>& entries) {
  int max = ColumnWidth(entries);
  std::size_t columns = static_cast<std::size_t>(std::max(1, options_.lineWidth / max));
  int columnStart = 0;
  for (std::size_t j = 0; j < entries.size(); ++j) {
    if (j > 0) {
      if (j % columns == 0) {
        sink_("\n");
        columnStart = 0;
      } else {
        // Padding is written only when another entry follows on the same line, so lines do not end
        // in blanks.
        Indent(columnStart + NameWidth(entries[j - 1]), columnStart + max);
        columnStart += max;
      }
    }
    PrintShort(entries[j]);
  }
  sink_("\n");
}

void RListingPrinter::PrintWithCommas(const std::vector<RLSEntryStruc>& entries) {
  int position = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    bool more = i + 1 < entries.size();
    // The width includes the comma and blank that follow. With lineWidth 20 and names of width 8,
    // the first leaves position 10; the second would reach 20, so it starts a new line.
    int next = position + NameWidth(entries[i]) + (more ? 2 : 0);
    if (position != 0 && next >= options_.lineWidth) {
      sink_("\n");
      next -= position;
    }
    PrintShort(entries[i]);
    if (more) sink_(", ");
    position = next;
  }
  sink_("\n");
}

// Moves from one zero-based column to another with tabs where they save characters. From 5 to 18
// with tabSize 8 it writes two tabs (to 8, then 16) and two blanks; a single step onto a tab stop
// is a blank. tabSize must be above zero, as it is a divisor.
void RListingPrinter::Indent(int from, int to) {
  int tab = options_.tabSize;
  while (from < to) {
    if ((from + 1) / tab < to / tab) {
      sink_("\t");
      from += tab - from % tab;
    } else {
      sink_(" ");
      ++from;
    }
  }
}
