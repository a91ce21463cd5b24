/*
 * Checks the login rules through tables of input and expected result, without a session or a
 * security layer. The rows sit at the edges: the last value let through, the first refused, and
 * text that holds no number. Each failure prints its row's input.
 */
#include "server/session/login_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The 45 letters show the two cuts apart: typed keeps them all and user stops at 39. Of the 200
// letters 148 stay, as the blank before them takes one of the 149 places.
TEST(LoginRules, UserNames) {
  struct Case {
    std::string line;
    std::string typed;
    std::string user;
  } cases[] = {
      {"USER bob", "bob", "BOB"},
      {"USER  Bob Smith \t", "Bob Smith", "BOB SMITH"},
      {"USER ftp", "ANONYMOUS", "ANONYMOUS"},
      {"user FtP", "ANONYMOUS", "ANONYMOUS"},
      {"USER anonymous", "anonymous", "ANONYMOUS"},
      {"USER ftpuser", "ftpuser", "FTPUSER"},
      {"USER", "", ""},
      {"USER " + std::string(45, 'a'), std::string(45, 'a'), std::string(39, 'A')},
      {"USER " + std::string(200, 'b'), std::string(148, 'b'), std::string(39, 'B')},  // the blank counts
  };
  for (const Case& c : cases) {
    const RUserNames names = UserNamesFromLine(c.line);
    EXPECT_EQ(names.typed, c.typed) << c.line;
    EXPECT_EQ(names.user, c.user) << c.line;
  }
}

TEST(LoginRules, ServerAndDomainLimits) {
  struct Case {
    RSessionLimitInput input;
    bool full;
  } cases[] = {
      {{-1, 500, -1, 500}, false},
      {{10, 10, -1, 0}, false},  // the tenth session is let in
      {{10, 11, -1, 0}, true},   // the eleventh is not
      {{0, 1, -1, 0}, true},
      {{-1, 3, 2, 2}, false},
      {{-1, 3, 2, 3}, true},
      {{-1, 3, 0, 1}, true},
      {{20, 5, 4, 5}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ServerOrDomainFull(c.input), c.full)
        << c.input.serverLimit << "/" << c.input.connected << " " << c.input.domainLimit << "/"
        << c.input.domainSessions;
}

// 100 is the count a granted login sets, so 101 is the first wrong password after it.
TEST(LoginRules, WrongPasswordsThatEndTheSession) {
  struct Case {
    std::uint32_t count;
    bool closes;
  } cases[] = {{1, false}, {2, false}, {3, true},   {99, true},  {100, false},
               {101, true}, {150, true}, {200, false}, {201, true}};
  for (const Case& c : cases) EXPECT_EQ(TooManyWrongPasswords(c.count), c.closes) << c.count;
}

// The fallback of -99 differs from each number in the rows, so a row that expects it proves that
// nothing was parsed.
TEST(LoginRules, NumbersFromAnswers) {
  struct Case {
    const char* text;
    std::int32_t value;
  } cases[] = {{"3", 3},   {" 12x", 12}, {"-1", -1}, {"+7", 7},
               {"", -99},  {"x", -99},   {"-", -99}, {"99999999999", 2147483647}};
  for (const Case& c : cases) EXPECT_EQ(ParseDecimal(c.text, -99), c.value) << c.text;

  EXPECT_EQ(MinutesToSeconds("5"), 300);
  EXPECT_EQ(MinutesToSeconds("0"), -1);
  EXPECT_EQ(MinutesToSeconds("-3"), -1);
  EXPECT_EQ(MinutesToSeconds(""), -1);
  EXPECT_EQ(MinutesToSeconds("99999999"), 2147483647);
}

// Both outputs start at -5, which no row expects, so a value left unwritten would fail.
TEST(LoginRules, SpeedLimits) {
  struct Case {
    const char* text;
    std::int32_t up;
    std::int32_t down;
  } cases[] = {{"50|100", 50, 100}, {"50", 50, 50}, {"0|100", 0, 100}, {"|7", 0, 7}, {"8|", 8, 0}};
  for (const Case& c : cases) {
    std::int32_t up = -5, down = -5;
    ParseSpeedLimits(c.text, up, down);
    EXPECT_EQ(up, c.up) << c.text;
    EXPECT_EQ(down, c.down) << c.text;
  }
}

}  // namespace
