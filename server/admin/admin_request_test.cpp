/*
 * Checks the request side from single marks up to whole byte streams: how marks frame requests,
 * where the size bounds fall, how pairs split and how numbers are read. The last test runs the
 * fuzz function on fixed inputs, where a broken rule ends the process instead of failing an
 * expectation.
 */
#include "server/admin/admin_request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "server/admin/admin_request_fuzz.h"

namespace {

using Step = RAdminRequestCollector::Step;

// Feeds the lines; the steps they gave and the request of the last one.
struct Fed {
  std::vector<Step> steps;
  std::vector<std::string> request;
};
Fed Feed(const std::vector<std::string>& lines) {
  RAdminRequestCollector c;
  Fed fed;
  for (const std::string& line : lines) fed.steps.push_back(c.Add(line));
  // A request left open is not taken, so the QUIT case expects no lines.
  if (!fed.steps.empty() && fed.steps.back() == Step::kComplete) fed.request = c.Take();
  return fed;
}

TEST(AdminRequestCollector, MarksFrameRequests) {
  const Step W = Step::kWaiting;
  const Step C = Step::kComplete;
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<Step> steps;
    std::vector<std::string> request;
  };
  // The first character is only a mark and is removed whatever it is: 'x' and a tab open a request
  // just as '-' does, and QUIT leaves "UIT" waiting. A lone blank completes a request whose
  // command line is empty, while an empty line leaves the request as it was.
  const Case cases[] = {
      {"one line", {" GETSTATUSINFO"}, {C}, {"GETSTATUSINFO"}},
      {"three lines", {"-GETDOMAIN", "-IP=10.0.0.1", " PortNo=21"}, {W, W, C}, {"GETDOMAIN", "IP=10.0.0.1", "PortNo=21"}},
      {"any non-blank mark opens", {"xSERVERCOMMAND", "\tCommand=Online", " ID=3"}, {W, W, C},
       {"SERVERCOMMAND", "Command=Online", "ID=3"}},
      {"a lone blank is an empty line", {" "}, {C}, {""}},
      {"QUIT opens a request", {"QUIT"}, {W}, {}},
      {"empty lines carry no mark", {"-GETDOMAIN", "", " IP=1.2.3.4"}, {W, W, C}, {"GETDOMAIN", "IP=1.2.3.4"}},
      {"blanks after the mark stay", {"-GETDOMAIN", "  IP = x "}, {W, C}, {"GETDOMAIN", " IP = x "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Fed fed = Feed(c.lines);
    EXPECT_EQ(fed.steps, c.steps);
    EXPECT_EQ(fed.request, c.request);
  }
}

// Two requests go through one collector; the second must hold only its own line, which depends on
// Take having emptied the collector in between.
TEST(AdminRequestCollector, SecondRequestStartsEmpty) {
  RAdminRequestCollector c;
  ASSERT_EQ(c.Add("-SETSERVERSETUP"), Step::kWaiting);
  EXPECT_TRUE(c.open());
  ASSERT_EQ(c.Add(" MaxNrUsers=5"), Step::kComplete);
  EXPECT_FALSE(c.open());
  EXPECT_EQ(c.Take().size(), 2u);
  ASSERT_EQ(c.Add(" GETSTATUSINFO"), Step::kComplete);
  EXPECT_EQ(c.Take(), std::vector<std::string>{"GETSTATUSINFO"});
}

// A request of lineCount lines holding totalBytes bytes (marks not
// counted): "X", empty lines, then one line with the rest.
Step FeedSized(RAdminRequestCollector& collector, std::size_t lineCount, std::size_t totalBytes) {
  // This line brings one byte and the last one totalBytes - 1, so the counts hold from two lines
  // and one byte upwards.
  Step step = collector.Add("-X");
  for (std::size_t i = 2; i < lineCount; ++i) {
    // A mark alone adds a line but no bytes, so the line bound can be reached with few bytes.
    step = collector.Add("-");
    if (step != Step::kWaiting) return step;
  }
  return collector.Add(" " + std::string(totalBytes - 1, 'k'));
}

TEST(AdminRequestCollector, RequestPastABoundIsDroppedAtItsEnd) {
  constexpr std::size_t kLines = RAdminRequestCollector::kMaxLines;
  constexpr std::size_t kBytes = RAdminRequestCollector::kMaxBytes;
  struct Case {
    const char* what;
    std::size_t lines;
    std::size_t bytes;
    Step last;
  };
  // At the line bound, 1 + 9998 + 1 lines make 10000 and pass. With three lines the bytes are 1 +
  // 0 + (kMaxBytes - 1), exactly the byte bound.
  const Case cases[] = {
      {"lines at the bound", kLines, 10, Step::kComplete},
      {"one line more", kLines + 1, 10, Step::kTooLarge},
      {"bytes at the bound", 3, kBytes, Step::kComplete},
      {"one byte more", 3, kBytes + 1, Step::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RAdminRequestCollector collector;
    EXPECT_EQ(FeedSized(collector, c.lines, c.bytes), c.last);
    EXPECT_EQ(collector.Take().size(), c.last == Step::kComplete ? c.lines : 0u);
    // The collector serves the next request normally.
    EXPECT_EQ(collector.Add(" GETSTATUSINFO"), Step::kComplete);
    EXPECT_EQ(collector.Take(), std::vector<std::string>{"GETSTATUSINFO"});
  }
}

TEST(AdminRequest, PairsSplitAtTheFirstEqualSign) {
  const RAdminRequest r({"SETUSERSETUP", "Note=a=b", "NoEqualSign", "=v", "K=", " Key =  v ",
                         "Long=" + std::string(600, 'v')});
  EXPECT_EQ(r.commandLine(), "SETUSERSETUP");
  ASSERT_EQ(r.pairs().size(), 6u);
  // The first '=' splits, so "a=b" survives as a value; a line without '=' loses its text but
  // keeps its place in the order. Blanks around key and value stay, and 600 characters are cut to
  // 500.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Note", "a=b"}, {"", ""}, {"", "v"}, {"K", ""}, {" Key ", "  v "}, {"Long", std::string(500, 'v')}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.pairs()[i].key, expected[i].first);
    EXPECT_EQ(r.pairs()[i].value, expected[i].second);
  }
  EXPECT_TRUE(KeyIs("antihammer", "AntiHammer"));
  EXPECT_FALSE(KeyIs("AntiHammer ", "AntiHammer"));
  EXPECT_FALSE(KeyIs("AntiHamme", "AntiHammer"));
}

TEST(AdminNumber, ReadsLikeTheProtocolAndSaturates) {
  constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
  struct Case {
    const char* text;
    std::int64_t wide;
    std::int32_t narrow;
  };
  // 2147483648 is one past the 32-bit range: the wide reader returns it, the narrow one holds at
  // 2147483647. The overlong negative number is expected at minus the 64-bit maximum, one above
  // that type's lowest value.
  const Case cases[] = {
      {"", 0, 0},
      {"   ", 0, 0},
      {"abc", 0, 0},
      {"-", 0, 0},
      {"+", 0, 0},
      {"42", 42, 42},
      {"  -5", -5, -5},
      {"+7x", 7, 7},
      {"12 34", 12, 12},
      {"2147483647", kMax32, kMax32},
      {"2147483648", 2147483648LL, kMax32},
      {"-2147483649", -2147483649LL, kMin32},
      {"99999999999999999999999", std::numeric_limits<std::int64_t>::max(), kMax32},
      {"-99999999999999999999999", -std::numeric_limits<std::int64_t>::max(), kMin32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AdminNumber(c.text), c.wide);
    EXPECT_EQ(AdminInt32(c.text), c.narrow);
  }
}

TEST(AdminRequestFuzz, HostileBytesKeepTheRules) {
  std::string bytes;
  // LF is among the 256 values, so this text is itself cut in two wherever it is used.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  const std::string inputs[] = {
      "",
      "\n\n\r\n",
      " GETSTATUSINFO\r\n",
      "-SETSERVERSETUP\r\n-Password=se\0cret\r\n-ODBCSource=a|b|c\r\n PASVPortStart=99999999999999\r\n",
      "-X\n-" + bytes + "\n " + bytes + "=" + bytes + "\n",
      std::string("-A\n-B=|||\n -C=\0\0\0", 16),
      " \r",
  };
  // The function returns 0 in any case; what counts is that the call returns at all.
  for (const std::string& in : inputs) {
    EXPECT_EQ(FuzzAdminRequest(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()), 0);
  }
  std::string huge = "-SETUSERSETUP\n";
  // Adds 10001 lines, past the bound even without the command line. The blank-marked End line then
  // draws the refusal, and a small request follows it through the same collector.
  for (std::size_t i = 0; i <= RAdminRequestCollector::kMaxLines; ++i) huge += "-Access=x\n";
  huge += " End=1\n GETSTATUSINFO\n";
  EXPECT_EQ(FuzzAdminRequest(reinterpret_cast<const std::uint8_t*>(huge.data()), huge.size()), 0);
}

}  // namespace
