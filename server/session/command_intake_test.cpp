/*
 * Checks the text rules of the command intake with tables of input lines and expected results.
 * Each table runs through one loop that prints a text of the failing row, so a new case is one
 * more row. The functions under test keep no state, which makes the order of rows and tests
 * irrelevant. The masking table goes through MaskCommandLine, so its rows pass the length cut as
 * well as the masking.
 */
#include "server/session/command_intake.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The bytes and "ABOR" are separate literals because a \x escape takes every hex digit that
// follows it, and A and B are hex digits.
TEST(CommandIntake, TelnetInterruptBytesAreDropped) {
  struct Case {
    std::string line;
    std::string expected;
  } cases[] = {
      {"\xFF\xF4\xFF\xF2" "ABOR", "ABOR"},
      {"\xFF\xF4" "ABOR", "ABOR"},
      {"ABOR", "ABOR"},
      {"\xFF", ""},
      {"\xFF\xF4\xFF\xF2", ""},
      {"\xFF" "A\xF4", "A\xF4"},         // only the leading run goes
      {"N\xFF\xF4OOP", "N\xFF\xF4OOP"},  // not at the start: kept
  };
  for (const Case& c : cases) {
    // The row is const and the function edits its argument in place, so each case works on a copy.
    std::string line = c.line;
    StripTelnetInterrupt(line);
    EXPECT_EQ(line, c.expected) << c.expected;
  }
}

// The same "%20" line appears with the flag on and off to show that the flag alone decides about
// decoding. "CWD 100%" pins that a percent sign without digits after it stays in the line.
TEST(CommandIntake, CleaningTrimsAndDecodesOnlyWhenAsked) {
  struct Case {
    const char* line;
    bool urlDecode;
    const char* expected;
  } cases[] = {
      {"  \tNOOP \t ", false, "NOOP"},
      {"CWD my%20dir", true, "CWD my dir"},
      {"CWD my%20dir", false, "CWD my%20dir"},
      {"%20%20NOOP", true, "NOOP"},  // decoded blanks are trimmed too
      {" \t ", false, ""},
      {"CWD 100%", true, "CWD 100%"},
  };
  for (const Case& c : cases) {
    std::string line = c.line;
    CleanCommandLine(line, c.urlDecode);
    EXPECT_EQ(line, c.expected) << c.line;
  }
}

// The anonymous flag spares PASS only: the SITE PSWD row that sets it is still masked. "SITE PX"
// stays whole because one matching letter followed by X is neither three letters of PSWD nor a
// word of its own, while the tab in "SITE p\told" ends the word after one letter.
TEST(CommandIntake, SecretsAreMaskedInTheLoggedCopy) {
  struct Case {
    std::string line;
    bool anonymous;
    std::string expected;
  } cases[] = {
      {"PASS secret", false, "PASS xxxxx"},
      {"pass secret", false, "pass xxxxx"},
      {"PaSs", false, "PaSs xxxxx"},
      {"PASSsecret", false, "PASS xxxxx"},
      {"PASS me@example.org", true, "PASS me@example.org"},
      {"SITE PSWD old new", false, "SITE PSWD xxxxx xxxxx"},
      {"site pswd \"old\" \"new\"", true, "site pswd xxxxx xxxxx"},
      // Every form the dispatcher serves as SITE PSWD.
      {"SITE  PSWD old new", false, "SITE  PSWD xxxxx xxxxx"},
      {"SITEPSWD old new", false, "SITEPSWD xxxxx xxxxx"},
      {"Site\t pswd old new", false, "Site\t pswd xxxxx xxxxx"},
      {"SITE PSWDold new", false, "SITE PSWD xxxxx xxxxx"},
      {"SITEX PSWD a b", false, "SITEX PSWD a b"},  // served as SITE "X PSWD a b"
      // A mistyped word masks as well: any beginning of PSWD as its own
      // word, anything that begins with PSW; the kept part is at most PSWD.
      {"SITE PSW", false, "SITE PSW xxxxx xxxxx"},
      {"SITE PSW old new", false, "SITE PSW xxxxx xxxxx"},
      {"site psw \"old\" \"new\"", false, "site psw xxxxx xxxxx"},
      {"SITEPSW old new", false, "SITEPSW xxxxx xxxxx"},
      {"SITE PSWX old new", false, "SITE PSW xxxxx xxxxx"},
      {"SITE PSWold new", false, "SITE PSW xxxxx xxxxx"},
      {"SITE PS old new", false, "SITE PS xxxxx xxxxx"},
      {"SITE p\told new", false, "SITE p xxxxx xxxxx"},
      {"SITE PX old new", false, "SITE PX old new"},
      {"SITE PASSWD old new", false, "SITE PASSWD old new"},
      {"SITE CHMOD 644 pswd", false, "SITE CHMOD 644 pswd"},
      {"USER bob", false, "USER bob"},
      {" PASS secret", false, " PASS secret"},  // callers trim first
  };
  for (const Case& c : cases) EXPECT_EQ(MaskCommandLine(c.line, c.anonymous), c.expected) << c.line;
}

TEST(CommandIntake, LoggedCopyIsCutBeforeMasking) {
  const std::string longLine = "NOOP " + std::string(2000, 'a');
  // NOOP is not masked, so the 2005 characters shrink to exactly the cut length.
  EXPECT_EQ(MaskCommandLine(longLine, false).size(), kLoggedChars);
  // A password never survives the cut, whatever its length.
  const std::string longPassword = "PASS " + std::string(2000, 's');
  // Masking keeps four characters and adds six, so the result has ten characters whether or not
  // the line was cut first.
  EXPECT_EQ(MaskCommandLine(longPassword, false), "PASS xxxxx");
  EXPECT_EQ(MaskSecrets(longPassword, false), "PASS xxxxx");
}

// The row of 40 letters pins the limit of 25. The row of three blanks has no word, so the line
// itself comes back.
TEST(CommandIntake, UnknownCommandIsNamedByItsFirstWord) {
  struct Case {
    std::string line;
    std::string expected;
  } cases[] = {
      {"xyzzy plugh", "XYZZY"},
      {"FOO", "FOO"},
      {std::string(40, 'q') + " arg", std::string(25, 'Q')},
      {"   ", "   "},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UnknownCommandWord(c.line), c.expected) << c.line;
}

TEST(CommandIntake, ArgumentIsTakenAfterTheVerbCutAndTrimmed) {
  EXPECT_EQ(CommandArgument("USER  bob  ", 149), "bob");
  // A bare verb has nothing after its fourth character and gives an empty argument.
  EXPECT_EQ(CommandArgument("USER", 149), "");
  EXPECT_EQ(CommandArgument("USERbob", 149), "bob");
  // The 99 characters taken after "PASS" are one blank and 98 letters; trimming then removes the
  // blank, which leaves 98 and not 99.
  EXPECT_EQ(CommandArgument("PASS " + std::string(200, 'p'), 99), std::string(98, 'p'));
}

}  // namespace
