// The long line's number columns against printf's own forms, the local
// time of runs of equal and unequal times, and where the printer's texts
// end lines.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "server/filesystem/listing_printer.h"
#include "server/filesystem/listing_test_support.h"

namespace {

using listing_test::kNow;

// printf's text of one value, as the line formats name it.
template <typename... Args>
std::string Printf(const char* format, Args... args) {
  char buffer[128];
  int length = std::snprintf(buffer, sizeof buffer, format, args...);
  return std::string(buffer, static_cast<std::size_t>(length));
}

// The clock of the fixture, failing to convert one time.
class FailingClock : public listing_test::FixedClock {
 public:
  bool LocalTime(std::int64_t time, std::tm& local) override {
    ++conversions;
    return time != failing && FixedClock::LocalTime(time, local);
  }
  std::int64_t failing = -1;
  int conversions = 0;
};

class ListingPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override { SetListingClockForTesting(&clock_); }
  void TearDown() override { SetListingClockForTesting(nullptr); }

  // The texts the printer hands on, in order.
  std::vector<std::string> Texts(const char* optionText, const std::vector<RLSEntryStruc>& entries,
                                 int blockWidth = 4) {
    RListOptions options;
    ParseListOptions(optionText, options);
    std::vector<std::string> texts;
    RListingPrinter printer(options, blockWidth, clock_.now, [&](std::string_view text) { texts.emplace_back(text); });
    printer.PrintEntries(entries);
    return texts;
  }

  // The lines a listing holds of those texts: a text that ends with a line
  // feed ends a line, as the listing cache cuts them.
  std::vector<std::string> Lines(const char* optionText, const std::vector<RLSEntryStruc>& entries,
                                 int blockWidth = 4) {
    std::vector<std::string> lines;
    std::string pending;
    for (const std::string& text : Texts(optionText, entries, blockWidth)) {
      pending += text;
      if (!pending.empty() && pending.back() == '\n') {
        pending.pop_back();
        lines.push_back(pending);
        pending.clear();
      }
    }
    if (!pending.empty()) lines.push_back(pending);
    return lines;
  }

  static RLSEntryStruc Entry(std::string name, std::int64_t written = kNow - 3600) {
    RLSEntryStruc entry;
    entry.name = std::move(name);
    entry.stat.mode = 0x8180;
    entry.stat.writeTime = entry.stat.creationTime = entry.stat.accessTime = static_cast<std::int32_t>(written);
    return entry;
  }

  FailingClock clock_;
};

TEST_F(ListingPrinterTest, NumberColumnsAreWrittenAsPrintfWritesThem) {
  struct Case {
    std::int64_t size;
    std::int16_t links;
    std::int32_t uid;
    std::int32_t gid;
    std::int16_t inode;
    int blockWidth;
  } cases[] = {
      {0, 1, 0, 0, 0, 4},
      {123, 1, 7, 8, 5, 4},
      {99999999, 999, 12345678, 87654321, 32767, 5},
      {100000000, 1000, 123456789, 2147483647, -1, 7},
      {-1, -1, -1, -2147483647 - 1, -32768, 4},
      {-123456789, 12, 42, 42, 1, 6},
      {INT64_MAX, 3, 0, 0, 0, 4},
      {INT64_MIN, 3, 0, 0, 0, 4},
  };
  for (const Case& c : cases) {
    RLSEntryStruc entry = Entry("n");
    entry.stat.size = c.size;
    entry.stat.links = c.links;
    entry.stat.uid = c.uid;
    entry.stat.gid = c.gid;
    entry.stat.inode = c.inode;
    const std::uint64_t bytes = c.size > 0 ? static_cast<std::uint64_t>(c.size) : 0;
    const std::string expected =
        Printf("%*lu ", 7, static_cast<unsigned long>(static_cast<std::uint16_t>(c.inode))) +
        Printf("%*" PRIu64 " ", c.blockWidth, (bytes + 1023) / 1024) + FormatListMode(0x8180) +
        Printf(" %3u ", static_cast<unsigned>(c.links)) + Printf("%-8u ", static_cast<unsigned>(c.uid)) +
        Printf("%-8u ", static_cast<unsigned>(c.gid)) + Printf("%8" PRId64 " ", c.size) + "Mar 05 11:00 n";
    std::string line = Lines("lisnk", {entry}, c.blockWidth)[0];
    EXPECT_EQ(line, std::string(expected).replace(expected.find("Mar 05"), 6, "Mar  5")) << c.size;
  }
}

TEST_F(ListingPrinterTest, EveryTimeIsShownAsItsOwnAndAFailedConversionOnlyForItself) {
  clock_.failing = kNow - 7200;
  std::vector<RLSEntryStruc> entries = {Entry("a"), Entry("b"), Entry("c", kNow - 7200), Entry("d", kNow - 7200),
                                        Entry("e"), Entry("f", kNow - 86400 * 400)};
  std::vector<std::string> lines = Lines("l", entries);
  ASSERT_EQ(lines.size(), 6u);
  const std::string head = "-rwxrwxrwx   1 user     group           0 ";
  EXPECT_EQ(lines[0], head + "Mar  5 11:00 a");
  EXPECT_EQ(lines[1], head + "Mar  5 11:00 b");
  EXPECT_EQ(lines[2], head + " c");  // no date, the blank after it stays
  EXPECT_EQ(lines[3], head + " d");
  EXPECT_EQ(lines[4], head + "Mar  5 11:00 e");
  EXPECT_EQ(lines[5], head + "Jan 30  2023 f");
  // Runs of one time are converted once each.
  EXPECT_EQ(clock_.conversions, 4);
}

TEST_F(ListingPrinterTest, TextsEndWhereLinesEnd) {
  // One text per line in the common case.
  EXPECT_EQ(Texts("l", {Entry("a"), Entry("b")}).size(), 2u);
  EXPECT_EQ(Texts("1F", {Entry("a"), Entry("b")}), (std::vector<std::string>{"a\n", "b\n"}));
  // A name that ends with a line feed ends a line there, the line end after
  // it makes a line of its own; a line feed inside a name ends nothing.
  EXPECT_EQ(Lines("1", {Entry("x\n"), Entry("in\nside"), Entry("z")}),
            (std::vector<std::string>{"x", "", "in\nside", "z"}));
  EXPECT_EQ(Lines("l", {Entry("x\n")}),
            (std::vector<std::string>{"-rwxrwxrwx   1 user     group           0 Mar  5 11:00 x", ""}));
  EXPECT_EQ(Lines("m", {Entry("p\n"), Entry("q")}), (std::vector<std::string>{"p", ", q"}));
}

}  // namespace
