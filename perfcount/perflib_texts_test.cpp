/*
 * Checks how the counter texts are appended to a multi-string value, found in it and removed from
 * it. The values are byte strings with their NULs written out, changed in memory and compared byte
 * for byte or as the lines Pairs makes of them. The removal test builds its input by appending, so
 * it relies on what the append test checks.
 */
#include "perfcount/perflib_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace perfcount {
namespace {

using namespace std::string_literals;

// The pairs of a multi-string as "index=text" lines, to print and compare.
std::string Pairs(const std::string& value) {
  std::string out;
  std::size_t at = 0;
  bool index = true;
  while (at < value.size()) {
    const std::size_t end = value.find('\0', at);
    if (end == std::string::npos) return out + "<unterminated>";
    // An empty text is the closing NUL and must be the last byte; anything behind it is marked, so
    // pairs written past the end show up.
    if (end == at) return out + (end + 1 == value.size() ? "" : "<early end>");
    out += value.substr(at, end - at) + (index ? "=" : "\n");
    index = !index;
    at = end + 1;
  }
  return out + "<no closing NUL>";
}

TEST(PerflibTextsTest, AppendKeepsEveryTextWhateverTheValueEndedWith) {
  const struct {
    std::string value;
    std::string before;
  } cases[] = {
      {"", ""},
      {"\0"s, ""},
      {"\0\0"s, ""},
      {"1\0System\0"s, "1=System\n"},      // no closing NUL
      {"1\0System\0\0"s, "1=System\n"},
      {"1\0System\0\0\0\0"s, "1=System\n"},  // several
      {"1\0System"s, "1=System\n"},        // not even the text's own
  };
  for (const auto& c : cases) {
    std::string value = c.value;
    EXPECT_EQ(AppendPerflibEntries(value, TextKind::kNames, 1848), 1892u);
    const std::string pairs = Pairs(value);
    EXPECT_EQ(pairs.substr(0, c.before.size()), c.before) << pairs;
    // 27 characters reach from "1848=" through the line end to "1850=", so the new pairs must
    // follow directly on the old ones.
    EXPECT_EQ(pairs.substr(c.before.size(), 27), "1848=Velto FTP Server\n1850=") << pairs;
    EXPECT_NE(pairs.find("1892=Dummy Entry\n"), std::string::npos) << pairs;
    EXPECT_EQ(value.substr(value.size() - 3), "y\0\0"s) << "the text's NUL and one closing NUL";
  }
  std::string help = "1\0x\0\0"s;
  EXPECT_EQ(AppendPerflibEntries(help, TextKind::kHelp, 1849), 1893u);
  EXPECT_NE(Pairs(help).find("1851=Total number of connections since the server was started\n"),
            std::string::npos);
  EXPECT_EQ(PerflibTexts(TextKind::kHelp).size(), 23u);
}

TEST(PerflibTextsTest, RemoveTakesOutExactlyTheRun) {
  // \000 is a full three-digit escape, so the 2 after it starts the next index. The NUL added
  // apart closes the multi-string.
  const std::string original = "1\0System\0002\0Memory\0"s + "\0"s;
  std::string value = original;
  AppendPerflibEntries(value, TextKind::kNames, 1848);
  std::string more = value;
  AppendPerflibEntries(more, TextKind::kNames, 1900);  // someone registered after us

  std::string restored = value;
  ASSERT_TRUE(RemovePerflibEntries(restored, 1848, 1892));
  EXPECT_EQ(restored, original);

  ASSERT_TRUE(RemovePerflibEntries(more, 1848, 1892));
  EXPECT_EQ(Pairs(more).substr(0, 39), "1=System\n2=Memory\n1900=Velto FTP Server") << Pairs(more);
  EXPECT_EQ(Pairs(more).find("1848="), std::string::npos);

  // Nothing to remove: the value stays as it is.
  for (auto [first, last] : {std::pair{1850u, 1894u}, {1846u, 1892u}, {1892u, 1848u}, {1u, 2u}}) {
    // In turn: 1894 is missing, 1846 is missing, the run is reversed, and 1 is the first pair,
    // with no NUL before it.
    std::string same = value;
    EXPECT_FALSE(RemovePerflibEntries(same, first, last)) << first << ".." << last;
    EXPECT_EQ(same, value);
  }
}

TEST(PerflibTextsTest, FindMultiSzEntryMatchesWholeBytes) {
  const std::string buffer = "1\0System\00018\0x\0\0"s;
  EXPECT_EQ(FindMultiSzEntry(buffer, "\0"s + "18\0"s), 8u);
  EXPECT_EQ(FindMultiSzEntry(buffer, "\0"s + "1\0"s), std::string::npos) << "the first pair has no NUL before it";
  EXPECT_EQ(FindMultiSzEntry(buffer, "\0"s + "8\0"s), std::string::npos);
}

}  // namespace
}  // namespace perfcount
