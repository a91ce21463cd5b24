/*
 * Checks the argument parsers and text builders with literal inputs, mostly tables of cases run
 * through one loop. Many cases sit on both sides of a limit, such as 255 and 256 or 90 and 91
 * seconds, so a changed comparison shows up at once. Where two functions form a chain, as with the
 * listing options and the unique names, the output of the first is fed to the second.
 */
#include "server/session/transfer_args.h"

#include <gtest/gtest.h>

TEST(TransferArgs, PortArgument) {
  struct Case {
    const char* text;
    bool ok;
    std::array<int, 6> numbers;
  };
  const Case cases[] = {
      {"127,0,0,1,4,1", true, {127, 0, 0, 1, 4, 1}},
      {" 10, 0, 0,1,255,0 trailing", true, {10, 0, 0, 1, 255, 0}},
      {"10,0,0,1,4", false, {}},         // five numbers
      {"10,0,0,1,4,256", false, {}},     // above 255
      {"10,0,0,-1,4,1", false, {}},      // negative
      {"10 ,0,0,1,4,1", false, {}},      // blank before a comma
      {"", false, {}},
      {"a,b,c,d,e,f", false, {}},
      {"99999999999999999999,0,0,1,4,1", false, {}},
  };
  for (const Case& c : cases) {
    // A fresh array for each case, since a failed parse may leave some numbers behind; that is
    // also why the numbers are compared only for the cases that succeed.
    std::array<int, 6> got{};
    EXPECT_EQ(ParsePortArgument(c.text, got), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got, c.numbers) << c.text;
    }
  }
}

TEST(TransferArgs, DottedAddress) {
  std::array<int, 4> n{};
  // ASSERT rather than EXPECT, as the next check reads the numbers this call fills.
  ASSERT_TRUE(ParseDottedAddress("192.168.1.5", n));
  EXPECT_EQ(n, (std::array<int, 4>{192, 168, 1, 5}));
  EXPECT_FALSE(ParseDottedAddress("192.168.1", n));
  EXPECT_FALSE(ParseDottedAddress("192.168.1.300", n));
  EXPECT_FALSE(ParseDottedAddress("", n));
}

TEST(TransferArgs, PortTargets) {
  struct Case {
    const char* address;
    int port;
    bool blockBounce;
    PortTargetCheck expected;
  };
  const Case cases[] = {
      {"10.0.0.1", 1025, true, PortTargetCheck::kAllowed},
      {"10.0.0.2", 1025, true, PortTargetCheck::kForeignAddress},
      {"10.0.0.2", 1025, false, PortTargetCheck::kAllowed},  // site-to-site allowed
      {"10.0.0.1", 21, true, PortTargetCheck::kPrivilegedPort},
      {"10.0.0.2", 1023, false, PortTargetCheck::kPrivilegedPort},
      {"10.0.0.10", 2000, true, PortTargetCheck::kForeignAddress},  // not a prefix match
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckPortTarget(c.address, c.port, "10.0.0.1", c.blockBounce), c.expected)
        << c.address << ":" << c.port;
}

TEST(TransferArgs, TransferTypes) {
  const std::pair<const char*, TransferType> cases[] = {
      {"A", TransferType::kAscii},   {"a N", TransferType::kAscii}, {"I", TransferType::kBinary},
      {" i", TransferType::kBinary}, {"L 8", TransferType::kBinary}, {"L8", TransferType::kBinary},
      {"L 7", TransferType::kUnknown}, {"L", TransferType::kUnknown}, {"E", TransferType::kUnknown},
      {"", TransferType::kUnknown},
  };
  // "a N" shows that text after the letter A is ignored, while after an L the number decides: 8 is
  // binary, 7 is unknown.
  for (const auto& [text, type] : cases) EXPECT_EQ(ParseTransferType(text), type) << text;
}

TEST(TransferArgs, Numbers) {
  std::int64_t v = 0;
  EXPECT_TRUE(ParseSigned64(" 4294967296", v));
  EXPECT_EQ(v, 4294967296);
  EXPECT_TRUE(ParseSigned64("-5", v));
  EXPECT_EQ(v, -5);
  // The largest signed 64-bit value, 2^63 - 1, must pass and the next one fail, which exercises
  // the overflow test at its last digit.
  EXPECT_TRUE(ParseSigned64("9223372036854775807", v));
  EXPECT_FALSE(ParseSigned64("9223372036854775808", v));
  EXPECT_FALSE(ParseSigned64("x", v));
  EXPECT_FALSE(ParseSigned64("", v));
  std::uint32_t u = 0;
  EXPECT_TRUE(ParseUnsigned32("4294967295", u));
  EXPECT_EQ(u, 4294967295u);
  // 2^32 fits the 64-bit reader, so it is the 32-bit range check that must refuse it.
  EXPECT_FALSE(ParseUnsigned32("4294967296", u));
  EXPECT_FALSE(ParseUnsigned32("-1", u));
  EXPECT_FALSE(ParseUnsigned32("", u));
}

TEST(TransferArgs, ListArguments) {
  struct Case {
    const char* argument;
    bool longList;
    bool nlstListDirs;
    const char* options;
    const char* path;
  };
  // Expected options are those after both functions ran. "docs -l" starts with a path, so its "-l"
  // stays in the path and LIST falls back to "al"; in "-l -a docs" the blank before the path stays
  // with the options, giving "-l -a l".
  const Case cases[] = {
      {"", true, false, "al", ""},
      {"-t", true, false, "-tl", ""},
      {"-l -a docs", true, false, "-l -a l", "docs"},
      {"docs -l", true, false, "al", "docs -l"},
      {"", false, false, "e", ""},
      {"", false, true, "", ""},
      {"-1 *.zip", false, false, "-1 ", "*.zip"},
  };
  for (const Case& c : cases) {
    std::string options, path;
    SplitListArgument(c.argument, options, path);
    EXPECT_EQ(ListingOptions(options, c.longList, c.nlstListDirs), c.options) << c.argument;
    EXPECT_EQ(path, c.path) << c.argument;
  }
  std::string options, path;
  // One token of 300 dashes is all options, so only the 253-character cut can shorten it.
  SplitListArgument(std::string(300, '-'), options, path);
  EXPECT_EQ(options.size(), 253u);
}

TEST(TransferArgs, ShownNamesAndRoots) {
  EXPECT_EQ(ShownFileName("/C:/ftp/a.txt"), "a.txt");
  EXPECT_EQ(ShownFileName("C:\\ftp\\b.txt"), "b.txt");
  EXPECT_EQ(ShownFileName("c.txt"), "c.txt");
  EXPECT_EQ(DriveRootOf("C:\\ftp\\pub"), "C:\\");
  EXPECT_EQ(DriveRootOf("\\\\srv\\share\\x"), "\\\\srv\\share\\");
  // A share without a trailing backslash gets one, so both spellings give the same root.
  EXPECT_EQ(DriveRootOf("\\\\srv\\share"), "\\\\srv\\share\\");
  EXPECT_EQ(DriveRootOf("\\\\srv"), "");
  // Has a colon, but not as its second character, so it is no drive path.
  EXPECT_EQ(DriveRootOf("CON:"), "");
}

TEST(TransferArgs, RateTexts) {
  EXPECT_EQ(RateText(10, 6, ""), " (1.63 kB/sec - 10 Bytes)");
  // 500 / 1.005 is 497.5, rounded to 498; staying below 1000, it is shown in bytes.
  EXPECT_EQ(RateText(500, 1005, ", x"), " (498 Bytes/sec - 500 Bytes, x)");
  // 50000000 / 10.005 is about 4997501 bytes per second, over 100000, so it is divided by 1024 and
  // shown without decimals.
  EXPECT_EQ(RateText(50000000, 10005, ""), " (4880 kB/sec - 50000000 Bytes)");
  // 20000 bytes per second fall in the range with one decimal: 20000 / 1024 is 19.5.
  EXPECT_EQ(RateText(200000, 10000, ""), " (19.5 kB/sec - 200000 Bytes)");
  EXPECT_EQ(RateText(0, 0, ""), " (0 Bytes/sec - 0 Bytes)");
}

TEST(TransferArgs, AdaptedReceiveTimeouts) {
  struct Case {
    const char* what;
    std::uint64_t bytes;
    std::uint64_t atLastCheck;
    std::int64_t elapsedMs;
    std::int32_t timeout;
    std::int32_t expected;
  } cases[] = {
      {"steady and fast", 100000, 50000, 10000, 300, 290},
      {"just above 0.6 bytes/ms", 6011, 3000, 10000, 300, 290},
      {"0.6 bytes/ms is not above", 6006, 3000, 10000, 300, 300},
      {"5000 bytes in all are too few", 5000, 0, 10, 300, 300},
      {"3000 since the last check are too few", 100000, 97000, 10, 300, 300},
      {"nothing new", 100000, 100000, 10, 300, 300},
      {"counter behind the last check", 100000, 200000, 10, 300, 300},
      {"91 s still lowered", 100000, 0, 10, 91, 81},
      {"90 s is the floor", 100000, 0, 10, 90, 90},
      {"no time-out stays none", 100000, 0, 10, -1, -1},
      {"a clock gone backwards", 100000, 0, -50, 300, 290},
  };
  // The rate divides by the elapsed time plus 10 ms: 6011 / 10010 is just above 0.6 and lowers the
  // time-out, 6006 / 10010 is 0.6 and does not. The clock that went backwards counts as 0 ms
  // elapsed, so its divisor is 10.
  for (const Case& c : cases) {
    EXPECT_EQ(AdaptedReceiveTimeout(c.bytes, c.atLastCheck, c.elapsedMs, c.timeout), c.expected) << c.what;
  }
}

TEST(TransferArgs, UniqueNames) {
  std::string base, extension;
  SplitUniqueName("report.txt", base, extension);
  EXPECT_EQ(base, "report");
  EXPECT_EQ(extension, "txt");
  EXPECT_EQ(UniqueNameCandidate(base, extension, 0), "report.txt");
  EXPECT_EQ(UniqueNameCandidate(base, extension, 2), "report2.txt");
  EXPECT_EQ(UniqueNameCandidate("", "", 0), "FTP00000");
  // Five digits are a minimum width, so a six-digit round is printed whole.
  EXPECT_EQ(UniqueNameCandidate("", "", 123456), "FTP123456");
  // The split is at the first dot, so everything after it, further dots included, is the
  // extension.
  SplitUniqueName("a.tar.gz", base, extension);
  EXPECT_EQ(base, "a");
  EXPECT_EQ(extension, "tar.gz");
  const std::string longName(250, 'n');
  SplitUniqueName(longName, base, extension);
  EXPECT_EQ(base.size(), 199u);
  // The base already fills the limit, so the two digits must replace its last two characters
  // instead of making the name longer.
  EXPECT_EQ(UniqueNameCandidate(base, extension, 42).size(), 199u);
  EXPECT_EQ(UniqueNameCandidate(base, extension, 42).substr(197), "42");
}
