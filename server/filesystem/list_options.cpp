/*
 * Turns the option letters of a listing request into RListOptions fields and tells whether those
 * options call for stat records. ParseListOptions cuts the text into letters with optional values
 * and hands each to ApplyLetter, which changes only the fields that letter governs. Letters act on
 * what options already holds, so where two touch the same field the later one wins: "l1" ends as
 * OnePerLine.
 */
#include "server/filesystem/list_options.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr std::size_t kValueLimit = 98;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void ApplyLetter(char letter, const std::string& value, RListOptions& o) {
  switch (letter) {
    case 'a': o.showAllDotNames = o.showDotNames = true; break;
    case 'A': o.showDotNames = true; o.showAllDotNames = false; break;
    // The letters b, q, N and Q all settle escapeNames and questionMarks together, so the two are
    // never both set by them.
    case 'b': o.escapeNames = true; o.questionMarks = false; break;
    case 'B':
      // Each insert goes to the front, so the list begins with .*~ and then *~.
      o.ignorePatterns.insert(o.ignorePatterns.begin(), "*~");
      o.ignorePatterns.insert(o.ignorePatterns.begin(), ".*~");
      break;
    case 'c': o.timeKind = ListTimeKind::Creation; o.sortKey = ListSortKey::Time; break;
    case 'C': o.format = ListFormat::Columns; break;
    case 'd': o.foldersAsEntries = true; break;
    case 'e': o.filesOnly = true; break;
    case 'f':
      o.showAllDotNames = o.showDotNames = true;
      o.sortKey = ListSortKey::None;
      // Only Long gives way: "lf" becomes OnePerLine, "mf" stays Commas, and "fl" is Long again.
      if (o.format == ListFormat::Long) o.format = ListFormat::OnePerLine;
      o.blockColumn = false;
      break;
    case 'F': o.indicatorStyle = 1; break;
    case 'G': o.noGroupColumn = true; break;
    case 'i': o.inodeColumn = true; break;
    case 'I': o.ignorePatterns.insert(o.ignorePatterns.begin(), value); break;
    case 'k': o.kilobyteBlocks = true; break;
    case 'l': o.format = ListFormat::Long; break;
    case 'L': o.followLinks = true; break;
    case 'm': o.format = ListFormat::Commas; break;
    case 'n': o.numericIds = true; break;
    case 'N': o.escapeNames = o.questionMarks = false; break;
    case 'o': o.format = ListFormat::Long; o.noGroupColumn = true; break;
    case 'p': o.indicatorStyle = 2; break;
    case 'q': o.questionMarks = true; o.escapeNames = false; break;
    case 'Q': o.quoteNames = o.escapeNames = true; o.questionMarks = false; break;
    case 'r': o.reverse = true; break;
    case 'R': o.recursive = true; break;
    case 's': o.blockColumn = true; break;
    case 'S': o.sortKey = ListSortKey::Size; break;
    case 't': o.sortKey = ListSortKey::Time; break;
    case 'T': o.fullTime = true; break;
    // Unlike c, this leaves the sort key alone, so "u" by itself still sorts by name.
    case 'u': o.timeKind = ListTimeKind::Access; break;
    case 'U': o.sortKey = ListSortKey::None; break;
    case 'w': {
      // atoi gives 0 for an empty value or one that does not start with a number, so these fall
      // back to 80 just as 0 and -5 do.
      int width = std::atoi(value.c_str());
      o.lineWidth = width > 0 ? width : 80;
      break;
    }
    case 'x': o.format = ListFormat::Across; break;
    case 'X': o.sortKey = ListSortKey::Extension; break;
    case '1': o.format = ListFormat::OnePerLine; break;
    default: break;
  }
}

}  // namespace

void ParseListOptions(std::string_view text, RListOptions& options) {
  std::size_t i = 0;
  while (i < text.size()) {
    char letter = text[i++];
    if (IsBlank(letter) || letter == '-') continue;
    std::string value;
    if (i < text.size() && text[i] == ':') {
      ++i;
      bool quoted = i < text.size() && text[i] == '"';
      if (quoted) ++i;
      std::size_t start = i;
      while (i < text.size() && (quoted ? text[i] != '"' : !IsBlank(text[i]))) ++i;
      // Only the stored value is cut; i has already passed the whole of it, so the excess is not
      // read as letters.
      value = std::string(text.substr(start, std::min(i - start, kValueLimit)));
      if (i < text.size()) ++i;  // the closing quote, blank or tab
    }
    // Tested after the value has been consumed, so the value of an ignored letter is skipped with
    // it. The cast makes bytes above 127 count as large where char is signed.
    if (static_cast<unsigned char>(letter) > 'x') continue;
    ApplyLetter(letter, value, options);
  }
}

// Judges the final fields, not the letters given, so it must run after parsing: "lf" needs no stat
// because f took Long away.
bool ListNeedsStat(const RListOptions& o) {
  return o.sortKey == ListSortKey::Time || o.sortKey == ListSortKey::Size || o.format == ListFormat::Long ||
         o.followLinks || o.recursive || o.indicatorStyle != 0 || o.blockColumn || o.inodeColumn;
}
