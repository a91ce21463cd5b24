/*
 * Formats a folder's entries as listing text, gathering each line in out_ before the sink sees it.
 * Columns, numbers and dates are appended to out_ directly; names, separators and newlines go
 * through Put, which passes the buffer on when a piece ends in a newline. PrintEntries chooses the
 * layout and flushes at the end, so nothing stays behind for the next call. Column and comma
 * layouts depend on NameWidth giving exactly the width PrintShort writes. The permission template
 * is process-wide, while the last converted time is kept per printer.
 */
#include "server/filesystem/listing_printer.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <ctime>

#include "server/filesystem/listing_clock.h"

namespace {

// WriteListMode copies nine characters from here without looking at the length, so a replacement
// must have exactly nine.
std::string permissionTemplate = "rwxrwxrwx";

// Times this early are shown as the unknown time.
constexpr std::int64_t kEarliestShownTime = 78898500;
// Older than about six months, or more than an hour ahead: the year form.
constexpr std::int64_t kRecentPast = 15552000;
constexpr std::int64_t kRecentFuture = 3600;

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool InEscapeList(unsigned char c) {
  return c == '\\' || c == '\n' || c == '\b' || c == '\r' || c == '\t' || c == '\f' || c == ' ' || c == '"';
}

// Meant for characters InEscapeList accepts; another one would come back unchanged and stand
// behind a backslash as if it were an escape.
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
bool Graphic(unsigned char c) { return c >= 33 && c <= 126; }

// The number fields of a line, written as printf's %u and %d forms with a
// field width would write them, without its format parsing: a listing
// writes several per entry. A negative width aligns left, as with "%-*u".
void AppendDigits(std::string& out, std::uint64_t value, bool negative, int width, char pad) {
  // The width is widened to 64 bits before its sign is turned, so even the smallest int can be
  // negated.
  const bool left = width < 0;
  const std::size_t field = static_cast<std::size_t>(left ? -static_cast<std::int64_t>(width) : width);
  // The largest 64-bit value has 20 digits, so 24 bytes are enough; the sign is never stored here.
  char digits[24];
  char* const end = digits + sizeof digits;
  char* start = end;
  // Digits come out lowest first, so they are filled in from the end. The loop runs at least once,
  // which makes zero print as "0".
  do {
    *--start = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  const std::size_t length = static_cast<std::size_t>(end - start) + (negative ? 1 : 0);
  // A number as wide as its field or wider is written whole: the column shifts, but no digit is
  // lost.
  if (length >= field) {
    if (negative) out += '-';
    out.append(start, end);
    return;
  }
  // Sign, digits and padding made in place, then added at once.
  const std::size_t count = static_cast<std::size_t>(end - start);
  const std::size_t at = out.size();
  // Zero padding applies only to right-aligned fields; zeros after a left-aligned number would
  // change its value.
  out.resize(at + field, left || pad != '0' ? ' ' : '0');
  // Taken after the resize, which may move the string's storage.
  char* const begin = out.data() + at;
  // The sign goes first when left-aligned or zero-padded, otherwise right before the digits. For
  // -5 in a field of 4 that gives "-5  ", "-005" or "  -5".
  if (negative) *(left || pad == '0' ? begin : begin + (field - length)) = '-';
  std::memcpy(left ? begin + (negative ? 1 : 0) : begin + (field - count), start, count);
}

void AppendUnsigned(std::string& out, std::uint64_t value, int width = 0) {
  AppendDigits(out, value, false, width, ' ');
}

void AppendSigned(std::string& out, std::int64_t value, int width = 0, char pad = ' ') {
  const bool negative = value < 0;
  // Negated as unsigned, because the smallest 64-bit integer has no positive counterpart and
  // negating it as signed would overflow.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  AppendDigits(out, magnitude, negative, width, pad);
}

// The ten characters of the mode column.
void WriteListMode(std::uint16_t mode, char column[10]) {
  char type;
  if (mode & 0x1000) {
    type = 'l';
  } else if (mode & 0x4000) {
    type = 'd';
  } else if (mode & 0x8000) {
    type = '-';
  } else {
    std::memcpy(column, "?---------", 10);
    return;
  }
  column[0] = type;
  std::memcpy(column + 1, permissionTemplate.data(), 9);
  if (mode & 0x1000) return;  // a link shows the template as it is
  if (!(mode & 0x80)) column[2] = column[5] = column[8] = '-';
  if (!(mode & 0x100)) column[1] = column[4] = column[7] = '-';
}

}  // namespace

// Only the length and the letters are checked, not their order, so "xwrxwrxwr" is taken as it is.
// The length check is what keeps the nine-byte copy in WriteListMode within the string.
void SetListPermissionString(std::string_view text) {
  bool valid = text.size() == 9 && text.find_first_not_of("-rwx") == std::string_view::npos;
  permissionTemplate = valid ? std::string(text) : "rwx------";
}

const std::string& ListPermissionTemplate() { return permissionTemplate; }

std::string FormatListMode(std::uint16_t mode) {
  char column[10];
  WriteListMode(mode, column);
  return std::string(column, sizeof column);
}

RListingPrinter::RListingPrinter(const RListOptions& options, int blockWidth, std::int64_t now, Sink sink)
    : options_(options), blockWidth_(blockWidth), now_(now), sink_(std::move(sink)) {}

// Only a newline at the end of the piece flushes; one in the middle stays in the buffer until a
// later piece ends the line.
void RListingPrinter::Put(std::string_view text) {
  out_.append(text);
  if (!text.empty() && text.back() == '\n') Flush();
}

// Returns early on an empty buffer, so the sink is never called with empty text. Clearing the
// string normally keeps its capacity for the next line.
void RListingPrinter::Flush() {
  if (out_.empty()) return;
  sink_(out_);
  out_.clear();
}

void RListingPrinter::PrintEntries(const std::vector<RLSEntryStruc>& entries) {
  switch (options_.format) {
    case ListFormat::Long:
      for (const RLSEntryStruc& entry : entries) {
        PrintLongLine(entry);
        Put("\n");
      }
      break;
    case ListFormat::OnePerLine:
      for (const RLSEntryStruc& entry : entries) {
        PrintShort(entry);
        Put("\n");
      }
      break;
    case ListFormat::Columns: PrintColumns(entries); break;
    case ListFormat::Across: PrintAcross(entries); break;
    case ListFormat::Commas: PrintWithCommas(entries); break;
  }
  // The layouts close their lines with a newline, so this usually finds the buffer empty; it
  // matters for a layout that ends without one.
  Flush();
}

std::uint64_t RListingPrinter::Blocks(const RLSEntryStruc& entry) const {
  return ListBlocks(entry.stat.size, options_.kilobyteBlocks);
}

// Shared by the long and short forms. The widths must agree with NameWidth, which counts 8 for the
// inode (seven digits and a blank) and blockWidth_ + 1 for the blocks.
void RListingPrinter::PrintNumberColumns(const RLSEntryStruc& entry) {
  if (options_.inodeColumn) {
    AppendUnsigned(out_, static_cast<std::uint16_t>(entry.stat.inode), 7);
    out_ += ' ';
  }
  if (options_.blockColumn) {
    AppendUnsigned(out_, Blocks(entry), blockWidth_);
    out_ += ' ';
  }
}

void RListingPrinter::PrintLongLine(const RLSEntryStruc& entry) {
  const RStatStruc& st = entry.stat;
  PrintNumberColumns(entry);
  char mode[10];
  WriteListMode(st.mode, mode);
  out_.append(mode, sizeof mode);
  out_ += ' ';
  AppendUnsigned(out_, static_cast<unsigned>(st.links), 3);
  out_ += ' ';
  if (options_.numericIds) {
    // Eight columns and a blank, the same nine characters as the fixed "user     " text, so later
    // columns start at the same place either way.
    AppendUnsigned(out_, static_cast<unsigned>(st.uid), -8);
    out_ += ' ';
  } else {
    out_ += "user     ";
  }
  if (!options_.noGroupColumn) {
    if (options_.numericIds) {
      AppendUnsigned(out_, static_cast<unsigned>(st.gid), -8);
      out_ += ' ';
    } else {
      out_ += "group    ";
    }
  }
  AppendSigned(out_, st.size, 8);
  out_ += ' ';
  PrintDate(entry);
  out_ += ' ';
  PrintName(entry.name);
  // For a link the indicator comes from the target's mode and follows the target's name; with an
  // empty target neither arrow nor indicator appears.
  if (entry.kind != ListEntryKind::Link) {
    if (options_.indicatorStyle != 0) PrintIndicator(st.mode);
  } else if (!entry.linkTarget.empty()) {
    Put(" -> ");
    PrintName(entry.linkTarget);
    if (options_.indicatorStyle != 0) PrintIndicator(entry.linkTargetMode);
  }
}

// Remembers only the last time converted, so it helps when equal times follow one another. A
// failed conversion is remembered as well and fails again without asking the clock.
bool RListingPrinter::LocalTime(std::int64_t time, std::tm& local) {
  // Entries of one folder often share a time: each time is converted once.
  if (!converted_ || time != convertedTime_) {
    converted_ = true;
    convertedTime_ = time;
    convertedOk_ = CurrentListingClock().LocalTime(time, convertedLocal_);
  }
  local = convertedLocal_;
  return convertedOk_;
}

// Works on now_, which is fixed when the printer is built, so a long listing does not change its
// idea of recent halfway through.
void RListingPrinter::PrintDate(const RLSEntryStruc& entry) {
  std::int64_t time = entry.stat.writeTime;
  if (options_.timeKind == ListTimeKind::Creation) time = entry.stat.creationTime;
  if (options_.timeKind == ListTimeKind::Access) time = entry.stat.accessTime;
  bool old = now_ - time > kRecentPast || time - now_ > kRecentFuture;
  // The form is chosen on the real time, before an early one is replaced.
  if (time <= kEarliestShownTime) time = UnknownFileTime;
  std::tm local{};
  // Checked before anything is appended, so a failure leaves an empty date and not half of one.
  if (!LocalTime(time, local) || local.tm_mon < 0 || local.tm_mon > 11) return;
  // "%b %d %H:%M:%S %Y", "%b %d  %Y" or "%b %d %H:%M", with the day's
  // leading zero blanked.
  const std::size_t start = out_.size();
  out_.append(kMonths[local.tm_mon], 3);
  out_ += ' ';
  AppendSigned(out_, local.tm_mday, 2, '0');
  if (options_.fullTime) {
    out_ += ' ';
    AppendSigned(out_, local.tm_hour, 2, '0');
    out_ += ':';
    AppendSigned(out_, local.tm_min, 2, '0');
    out_ += ':';
    AppendSigned(out_, local.tm_sec, 2, '0');
    out_ += ' ';
    AppendSigned(out_, local.tm_year + 1900);
  } else if (old) {
    out_ += "  ";
    AppendSigned(out_, local.tm_year + 1900);
  } else {
    out_ += ' ';
    AppendSigned(out_, local.tm_hour, 2, '0');
    out_ += ':';
    AppendSigned(out_, local.tm_min, 2, '0');
  }
  // Counted from start, since out_ already holds the earlier columns. Offset 4 is the day's first
  // digit: "Mar 07" becomes "Mar  7", still six characters.
  if (out_.size() - start > 4 && out_[start + 4] == '0') out_[start + 4] = ' ';
}

void RListingPrinter::PrintShort(const RLSEntryStruc& entry) {
  PrintNumberColumns(entry);
  PrintName(entry.name);
  if (options_.indicatorStyle != 0) PrintIndicator(entry.stat.mode);
}

// The directory bit comes first here, unlike in WriteListMode, so a mode with both bits gets '/'.
void RListingPrinter::PrintIndicator(std::uint16_t mode) {
  if (mode & 0x4000) {
    Put("/");
  } else if (mode & 0x1000) {
    Put("@");
  }
}

void RListingPrinter::PrintName(const std::string& name) {
  const RListOptions& o = options_;
  if (!o.quoteNames && !o.escapeNames && !o.questionMarks) {
    Put(name);
    return;
  }
  bool needs = false;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    // With escapeNames a blank alone is enough to need the second pass; with questionMarks it is
    // not, because it is printable.
    if (o.escapeNames ? (InEscapeList(c) || !Graphic(c)) : (o.questionMarks && !Printable(c))) needs = true;
  }
  if (!needs && !o.quoteNames) {
    Put(name);
    return;
  }
  // Built apart: only the whole quoted text decides whether it ends a line.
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
        // The top digit is at most 3 for a byte, so three digits are enough: 7 gives \007 and 127
        // gives \177.
        const char octal[4] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                               static_cast<char>('0' + (c & 7))};
        out.append(octal, sizeof octal);
      }
    } else if (o.questionMarks && !Printable(c)) {
      out += '?';
    } else {
      out += ch;
    }
  }
  if (o.quoteNames) out += '"';
  Put(out);
}

// Counts one column per byte, also where questionMarks replaces it, because '?' takes the place of
// a single byte.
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
      width += Printable(c) ? 1 : 4;
    }
  }
  if (o.indicatorStyle != 0 && (entry.stat.mode & (0x4000 | 0x1000))) width += 1;
  return width;
}

int RListingPrinter::ColumnWidth(const std::vector<RLSEntryStruc>& entries) const {
  int widest = 0;
  for (const RLSEntryStruc& entry : entries) widest = std::max(widest, NameWidth(entry));
  return widest + 2;
}

void RListingPrinter::PrintColumns(const std::vector<RLSEntryStruc>& entries) {
  if (entries.empty()) return;
  int max = ColumnWidth(entries);
  // At least one column, even when the widest name is longer than the line.
  std::size_t columns = static_cast<std::size_t>(std::max(1, options_.lineWidth / max));
  // Rounded up so that the last, partly filled column gets its row: seven entries in three columns
  // need three rows.
  std::size_t rows = (entries.size() + columns - 1) / columns;
  for (std::size_t row = 0; row < rows; ++row) {
    int columnStart = 0;
    for (std::size_t i = row; i < entries.size(); i += rows) {
      PrintShort(entries[i]);
      // Pads only if this row has a further entry; columnStart then moves by the full column
      // width, whatever the name's own length.
      if (i + rows < entries.size()) {
        Indent(columnStart + NameWidth(entries[i]), columnStart + max);
        columnStart += max;
      }
    }
    Put("\n");
  }
}

void RListingPrinter::PrintAcross(const std::vector<RLSEntryStruc>& entries) {
  int max = ColumnWidth(entries);
  std::size_t columns = static_cast<std::size_t>(std::max(1, options_.lineWidth / max));
  int columnStart = 0;
  for (std::size_t j = 0; j < entries.size(); ++j) {
    if (j > 0) {
      if (j % columns == 0) {
        Put("\n");
        columnStart = 0;
      } else {
        Indent(columnStart + NameWidth(entries[j - 1]), columnStart + max);
        columnStart += max;
      }
    }
    PrintShort(entries[j]);
  }
  Put("\n");
}

void RListingPrinter::PrintWithCommas(const std::vector<RLSEntryStruc>& entries) {
  int position = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    bool more = i + 1 < entries.size();
    int next = position + NameWidth(entries[i]) + (more ? 2 : 0);
    // The first entry never causes a break, so an overlong one does not leave a blank line above
    // it.
    if (position != 0 && next >= options_.lineWidth) {
      Put("\n");
      // Leaves just this entry's own width and separator, as it now starts the line.
      next -= position;
    }
    PrintShort(entries[i]);
    if (more) Put(", ");
    position = next;
  }
  Put("\n");
}

void RListingPrinter::Indent(int from, int to) {
  int tab = options_.tabSize;
  while (from < to) {
    // A tab is used only if it advances more than one column and does not pass the goal. From 7 to
    // 8 with tabSize 8 both sides are 1, so a blank is written; from 6 to 8 it is 0 against 1, so
    // a tab.
    if ((from + 1) / tab < to / tab) {
      Put("\t");
      from += tab - from % tab;
    } else {
      Put(" ");
      ++from;
    }
  }
}
