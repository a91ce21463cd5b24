/*
 * Checks the option parser by comparing whole RListOptions objects, and the stat decision by
 * feeding it parsed text. Each row starts from a fresh default object, so no row depends on the
 * one before. Order matters inside a row's text, as several rows put a second letter after the
 * first to show what it undoes.
 */
#include "server/filesystem/list_options.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Change = std::function<void(RListOptions&)>;

// A row names only the fields that should differ from the defaults. Because the whole object is
// compared, a letter that sets one field too many fails as surely as one that sets too few. Rows
// such as "aA", "qb" and "bN" first set a field and then check that the second letter clears it.
TEST(ListOptionsTest, EachLetterSetsItsFields) {
  struct Case {
    const char* text;
    // An empty change means the text must leave the defaults untouched, as for "l1", where 1
    // brings back the default format.
    Change expected;  // applied to the defaults
  } cases[] = {
      {"", [](RListOptions&) {}},
      {"a", [](RListOptions& o) { o.showAllDotNames = o.showDotNames = true; }},
      {"aA", [](RListOptions& o) { o.showDotNames = true; }},
      {"qb", [](RListOptions& o) { o.escapeNames = true; }},
      {"B", [](RListOptions& o) { o.ignorePatterns = {".*~", "*~"}; }},
      {"c", [](RListOptions& o) { o.timeKind = ListTimeKind::Creation; o.sortKey = ListSortKey::Time; }},
      {"C", [](RListOptions& o) { o.format = ListFormat::Columns; }},
      {"d", [](RListOptions& o) { o.foldersAsEntries = true; }},
      {"e", [](RListOptions& o) { o.filesOnly = true; }},
      // f turns Long into OnePerLine but leaves other formats; s before it is undone.
      {"lsf", [](RListOptions& o) { o.showAllDotNames = o.showDotNames = true; o.sortKey = ListSortKey::None; }},
      {"mf", [](RListOptions& o) {
         o.showAllDotNames = o.showDotNames = true;
         o.sortKey = ListSortKey::None;
         // Commas was set by m and must survive f, which replaces only Long.
         o.format = ListFormat::Commas;
       }},
      {"F", [](RListOptions& o) { o.indicatorStyle = 1; }},
      {"p", [](RListOptions& o) { o.indicatorStyle = 2; }},
      {"G", [](RListOptions& o) { o.noGroupColumn = true; }},
      {"i", [](RListOptions& o) { o.inodeColumn = true; }},
      {"k", [](RListOptions& o) { o.kilobyteBlocks = true; }},
      {"l", [](RListOptions& o) { o.format = ListFormat::Long; }},
      {"L", [](RListOptions& o) { o.followLinks = true; }},
      {"m", [](RListOptions& o) { o.format = ListFormat::Commas; }},
      {"n", [](RListOptions& o) { o.numericIds = true; }},
      {"bN", [](RListOptions&) {}},
      {"o", [](RListOptions& o) { o.format = ListFormat::Long; o.noGroupColumn = true; }},
      {"bq", [](RListOptions& o) { o.questionMarks = true; }},
      {"qQ", [](RListOptions& o) { o.quoteNames = o.escapeNames = true; }},
      {"r", [](RListOptions& o) { o.reverse = true; }},
      {"R", [](RListOptions& o) { o.recursive = true; }},
      {"s", [](RListOptions& o) { o.blockColumn = true; }},
      {"S", [](RListOptions& o) { o.sortKey = ListSortKey::Size; }},
      {"t", [](RListOptions& o) { o.sortKey = ListSortKey::Time; }},
      {"T", [](RListOptions& o) { o.fullTime = true; }},
      {"u", [](RListOptions& o) { o.timeKind = ListTimeKind::Access; }},
      {"tU", [](RListOptions& o) { o.sortKey = ListSortKey::None; }},
      {"x", [](RListOptions& o) { o.format = ListFormat::Across; }},
      {"X", [](RListOptions& o) { o.sortKey = ListSortKey::Extension; }},
      {"l1", [](RListOptions&) {}},
      // Separators, unknown letters and letters above 'x'.
      {" - -l\t-a", [](RListOptions& o) { o.format = ListFormat::Long; o.showAllDotNames = o.showDotNames = true; }},
      {"yzjZ~", [](RListOptions&) {}},
      // Values.
      {"-w:40", [](RListOptions& o) { o.lineWidth = 40; }},
      {"-w:0", [](RListOptions&) {}},
      {"-w:abc", [](RListOptions&) {}},
      {"-w:-5", [](RListOptions&) {}},
      {"-w", [](RListOptions&) {}},
      {"-I:\"a b*\" -l", [](RListOptions& o) { o.ignorePatterns = {"a b*"}; o.format = ListFormat::Long; }},
      {"-I:*.bak\t-a", [](RListOptions& o) { o.ignorePatterns = {"*.bak"}; o.showAllDotNames = o.showDotNames = true; }},
      // An unterminated quote runs to the end; a value never counts as letters.
      {"-I:\"x l", [](RListOptions& o) { o.ignorePatterns = {"x l"}; }},
      {"-w:l", [](RListOptions&) {}},
  };
  for (const Case& c : cases) {
    RListOptions expected;
    // Applied to a default object, this gives the complete expected state, including the fields
    // the row does not mention.
    c.expected(expected);
    RListOptions parsed;
    ParseListOptions(c.text, parsed);
    // The defaulted operator== also compares ignorePatterns element by element, so the
    // newest-first order is checked too.
    EXPECT_TRUE(parsed == expected) << c.text;
  }
}

// Of the 150 characters 98 are kept, and the other 52 must be passed over without ending the
// parse.
TEST(ListOptionsTest, ValuesAreCutTo98Characters) {
  RListOptions parsed;
  ParseListOptions("-I:" + std::string(150, 'v') + " -l", parsed);
  // Stops the test here if the pattern is absent, since the next line reads element 0.
  ASSERT_EQ(parsed.ignorePatterns.size(), 1u);
  EXPECT_EQ(parsed.ignorePatterns[0], std::string(98, 'v'));
  // The -l after the long value still takes effect, which shows that reading resumed behind the
  // whole value and not at the cut.
  EXPECT_EQ(parsed.format, ListFormat::Long);
}

// Sorting by extension and the column format need no stat, while sorting by time or size does. In
// "lf" the l alone would need it, but f turns Long into OnePerLine and the answer is false.
TEST(ListOptionsTest, StatIsNeededOnlyWhereRecordsAreRead) {
  struct Case {
    const char* text;
    bool needsStat;
  } cases[] = {{"", false}, {"a", false}, {"X", false}, {"C", false}, {"t", true}, {"S", true}, {"l", true},
               {"L", true}, {"R", true},  {"F", true},  {"p", true},  {"s", true}, {"i", true}, {"lf", false}};
  for (const Case& c : cases) {
    RListOptions parsed;
    // The options come from the parser and not from fields set by hand, so a row also fails if its
    // letter stops setting the field that ListNeedsStat reads.
    ParseListOptions(c.text, parsed);
    EXPECT_EQ(ListNeedsStat(parsed), c.needsStat) << c.text;
  }
}

}  // namespace
