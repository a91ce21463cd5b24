/*
 * Runs hand-built entries through RListingPrinter under short option strings and compares the
 * resulting text character by character. The fixture installs a fixed clock and a known permission
 * template, both shared through global setters, so that dates and mode columns can be written as
 * literals. Render then parses the options, joins whatever the sink receives and cuts it at line
 * feeds. The tests work on that result, apart from two that call the mode and template functions
 * directly.
 */
#include "server/filesystem/listing_printer.h"

#include <gtest/gtest.h>

#include <vector>

#include "server/filesystem/listing_test_support.h"

namespace {

using listing_test::kNow;

RLSEntryStruc Entry(std::string name, std::uint16_t mode = 0x8180, std::int64_t size = 0,
                    std::int64_t written = kNow - 3 * 3600) {
  RLSEntryStruc entry;
  entry.name = std::move(name);
  entry.stat.mode = mode;
  entry.stat.size = size;
  // All three times start equal, so the options that choose another time change nothing until a
  // test sets the fields apart. The default of three hours before noon shows as 09:00.
  entry.stat.writeTime = entry.stat.creationTime = entry.stat.accessTime = static_cast<std::int32_t>(written);
  // The link bit is tested before the folder bit: 0x1000 gives Link, 0x4180 gives Folder and
  // 0x8180, with neither bit, gives Other.
  entry.kind = (mode & 0x1000) ? ListEntryKind::Link : (mode & 0x4000) ? ListEntryKind::Folder : ListEntryKind::Other;
  return entry;
}

class ListingFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetListingClockForTesting(&clock_);
    // Differs from the starting template, so an expected "rw-" proves that the set value is used.
    SetListPermissionString("rw-rw-rw-");
  }
  void TearDown() override {
    // clock_ is a member of the fixture, so the global pointer to it must go before the fixture is
    // destroyed.
    SetListingClockForTesting(nullptr);
    // The template outlives the fixture; its starting value is put back for tests in the same
    // process that rely on it.
    SetListPermissionString("rwxrwxrwx");
  }

  // The whole output of the entries, as lines (a final unfinished text
  // counts as a line).
  std::vector<std::string> Render(const char* optionText, const std::vector<RLSEntryStruc>& entries,
                                  int blockWidth = 4) {
    RListOptions options;
    ParseListOptions(optionText, options);
    std::string all;
    // Joining the texts hides how the printer split them between sink calls; only the characters
    // and their order count here.
    RListingPrinter printer(options, blockWidth, clock_.now, [&](std::string_view text) { all += text; });
    printer.PrintEntries(entries);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Cuts at every line feed, even one inside a name. "a\nb\n" gives "a" and "b"; start then
    // equals the size, so no empty last line is added.
    for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(all.substr(start, end - start));
    }
    if (start < all.size()) lines.push_back(all.substr(start));
    return lines;
  }

  listing_test::FixedClock clock_;  // 2024-03-05 12:00:00, UTC
};

TEST_F(ListingFormatTest, LongLines) {
  RLSEntryStruc link = Entry("up", 0x1000, 0, UnknownFileTime);
  // The blank in the target lets the "b" option show its escape, and the folder mode below makes
  // "F" put the slash after the target, not after the link's name.
  link.linkTarget = "/C:/in coming";
  link.linkTargetMode = 0x4180;
  struct Case {
    const char* options;
    RLSEntryStruc entry;
    const char* line;
  } cases[] = {
      {"l", Entry("a.txt", 0x8180, 123), "-rw-rw-rw-   1 user     group         123 Mar  5 09:00 a.txt"},
      // A year ago and two hours ahead take the year form.
      {"l", Entry("old", 0x8180, 1, kNow - 365 * 86400), "-rw-rw-rw-   1 user     group           1 Mar  6  2023 old"},
      {"l", Entry("ahead", 0x8180, 1, kNow + 2 * 3600), "-rw-rw-rw-   1 user     group           1 Mar  5  2024 ahead"},
      // Just inside both limits the recent form stays.
      {"l", Entry("edge", 0x8180, 1, kNow - 15552000), "-rw-rw-rw-   1 user     group           1 Sep  7 12:00 edge"},
      {"l", Entry("soon", 0x8180, 1, kNow + 3600), "-rw-rw-rw-   1 user     group           1 Mar  5 13:00 soon"},
      // Unknown and very early times show the unknown time, in the year form.
      {"l", Entry("zero", 0x8180, 0, 0), "-rw-rw-rw-   1 user     group           0 Jan  1  1980 zero"},
      {"l", Entry("early", 0x8180, 0, 78898500), "-rw-rw-rw-   1 user     group           0 Jan  1  1980 early"},
      // Sizes beyond 32 bits and beyond the column.
      {"l", Entry("big", 0x8180, 5000000000LL), "-rw-rw-rw-   1 user     group    5000000000 Mar  5 09:00 big"},
      {"l", Entry("ro", 0x8100, 4294967296LL), "-r--r--r--   1 user     group    4294967296 Mar  5 09:00 ro"},
      {"lT", Entry("full", 0x8180, 7), "-rw-rw-rw-   1 user     group           7 Mar  5 09:00:00 2024 full"},
      {"ln", Entry("n", 0x8180, 7), "-rw-rw-rw-   1 0        0               7 Mar  5 09:00 n"},
      {"o", Entry("o", 0x8180, 7), "-rw-rw-rw-   1 user            7 Mar  5 09:00 o"},
      {"lis", Entry("blocks", 0x8180, 513), "      0    2 -rw-rw-rw-   1 user     group         513 Mar  5 09:00 blocks"},
      {"lisk", Entry("kb", 0x8180, 1025), "      0    2 -rw-rw-rw-   1 user     group        1025 Mar  5 09:00 kb"},
      {"lF", Entry("dir", 0x4180), "drw-rw-rw-   1 user     group           0 Mar  5 09:00 dir/"},
      {"l", link, "lrw-rw-rw-   1 user     group           0 Jan  1  1980 up -> /C:/in coming"},
      {"lFb", link, "lrw-rw-rw-   1 user     group           0 Jan  1  1980 up -> /C:/in\\ coming/"},
  };
  // Whole lines are compared, so padding counts too. Block counts round up: 513 bytes make 2
  // blocks of 512, and with "k" 1025 bytes make 2 of 1024.
  for (const Case& c : cases) {
    std::vector<std::string> lines = Render(c.options, {c.entry});
    // Stops the test here, since lines[0] below must not be read from an empty vector.
    ASSERT_EQ(lines.size(), 1u) << c.entry.name;
    EXPECT_EQ(lines[0], c.line) << c.options << " " << c.entry.name;
  }
}

TEST_F(ListingFormatTest, DateUsesTheChosenTimeAndBlanksTheDaysLeadingZero) {
  RLSEntryStruc entry = Entry("t");
  entry.stat.creationTime = static_cast<std::int32_t>(kNow - 86400 * 3);  // 2 March
  entry.stat.accessTime = static_cast<std::int32_t>(kNow - 86400 * 20);   // 14 February (a leap year)
  // The date starts at offset 42: mode 10, links with blanks 5, owner 9, group 9, size with blank
  // 9. The recent form is 12 characters long.
  EXPECT_EQ(Render("lc", {entry})[0].substr(42, 12), "Mar  2 12:00");
  EXPECT_EQ(Render("lu", {entry})[0].substr(42, 12), "Feb 14 12:00");
  EXPECT_EQ(Render("l", {entry})[0].substr(42, 12), "Mar  5 09:00");
}

TEST_F(ListingFormatTest, ModeColumnFollowsTheTemplate) {
  struct Case {
    std::uint16_t mode;
    const char* column;
  } cases[] = {{0x8180, "-rw-rw-rw-"}, {0x8100, "-r--r--r--"}, {0x8000, "----------"}, {0x4180, "drw-rw-rw-"},
               {0x4000, "d---------"}, {0x1000, "lrw-rw-rw-"}, {0x0180, "?---------"}};
  // Without 0x0080 the template loses its 'w' letters, and without 0x0100 as well a file or folder
  // shows only dashes. A link takes the full template with neither bit set; a mode without a known
  // type shows '?' and no permissions.
  for (const Case& c : cases) EXPECT_EQ(FormatListMode(c.mode), c.column) << std::hex << c.mode;
  // Shows that a read-only file loses just the 'w': the 'x' letters and the group's part stay as
  // the template has them.
  SetListPermissionString("rwxr-x---");
  EXPECT_EQ(FormatListMode(0x8100), "-r-xr-x---");
}

TEST_F(ListingFormatTest, PermissionTemplateAcceptsOnlyNineLetters) {
  struct Case {
    const char* text;
    const char* stored;
  } cases[] = {{"rw-r--r--", "rw-r--r--"}, {"---------", "---------"}, {"rw-rw-", "rwx------"},
               {"rw-rw-rwz", "rwx------"}, {"", "rwx------"},           {"rw-rw-rw--", "rwx------"},
               {"RW-RW-RW-", "rwx------"}};
  // Too short, too long, a foreign letter, upper case and empty text all end in the same fallback,
  // while nine dashes are a valid template.
  for (const Case& c : cases) {
    SetListPermissionString(c.text);
    EXPECT_EQ(ListPermissionTemplate(), c.stored) << c.text;
  }
}

TEST_F(ListingFormatTest, NamesAreQuotedEscapedOrMasked) {
  struct Case {
    const char* options;
    const char* name;
    const char* shown;
  } cases[] = {
      {"1", "a b\x01", "a b\x01"},
      {"b", "a b", "a\\ b"},
      {"b", "tab\there\n", "tab\\there\\n"},
      {"b", "bell\x07\xe9", "bell\\007\\351"},
      {"b", "back\\slash\"q", "back\\\\slash\\\"q"},
      {"Q", "plain", "\"plain\""},
      {"Q", "a b", "\"a\\ b\""},
      {"q", "a\x01\x7f\xe9 b", "a??? b"},
      {"bN", "a b\x01", "a b\x01"},
      {"F", "dir", "dir/"},
  };
  for (const Case& c : cases) {
    // Only "dir" becomes a folder, so that "F" has something to mark. The string_view makes this a
    // comparison of text; two plain char pointers would compare addresses.
    RLSEntryStruc entry = Entry(c.name, std::string_view(c.name) == "dir" ? 0x4180 : 0x8180);
    EXPECT_EQ(Render(c.options, {entry})[0], c.shown) << c.options << " " << c.name;
  }
}

// Padding uses a tab where a tab stop of 8 fits. The first name ends at 10 and the next column
// starts at 12, before the stop at 16, so two blanks follow; the second ends at 22 and its tab
// lands exactly on 24.
TEST_F(ListingFormatTest, ColumnFormatsPadWithTabsAndBlanks) {
  std::vector<RLSEntryStruc> entries;
  for (int i = 0; i < 7; ++i) entries.push_back(Entry("name00000" + std::to_string(i)));
  // Width 80, names of 10: columns of 12, six of them.
  EXPECT_EQ(Render("C", entries),
            (std::vector<std::string>{"name000000  name000002\tname000004  name000006", "name000001  name000003\tname000005"}));
  // Across, six columns of 12 fill 72 of the 80 places and the seventh name wraps. Down, the same
  // seven names need two rows and so only four columns.
  EXPECT_EQ(Render("x", entries),
            (std::vector<std::string>{
                "name000000  name000001\tname000002  name000003\tname000004  name000005", "name000006"}));
  EXPECT_EQ(Render("m", entries),
            (std::vector<std::string>{
                "name000000, name000001, name000002, name000003, name000004, name000005, ", "name000006"}));
  // A narrow width still gives one column.
  EXPECT_EQ(Render("C -w:5", entries).size(), 7u);
  // Two columns of 12 fit into 30, so seven names take four lines.
  EXPECT_EQ(Render("x -w:30", entries).size(), 4u);
}

TEST_F(ListingFormatTest, ColumnWidthCountsIndicatorsQuotesAndBlocks) {
  std::vector<RLSEntryStruc> entries = {Entry("d", 0x4180), Entry("f")};
  // "d/" is 2 wide: columns of 4.
  EXPECT_EQ(Render("xF", entries), (std::vector<std::string>{"d/  f"}));
  // Quotes add 2: columns of 5.
  EXPECT_EQ(Render("xQ", entries), (std::vector<std::string>{"\"d\"  \"f\""}));
  // Block column of width 4 adds 5.
  EXPECT_EQ(Render("xs", entries), (std::vector<std::string>{"   0 d\t   0 f"}));
  // One name per line needs no column padding, but the block count still fills the width given to
  // the printer, here 6.
  EXPECT_EQ(Render("1s", entries, 6), (std::vector<std::string>{"     0 d", "     0 f"}));
}

}  // namespace
