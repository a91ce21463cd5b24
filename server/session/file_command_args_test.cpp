/*
 * Checks the parsers of the MDTM and SITE arguments on plain strings, without a session or a file
 * system. Most tests walk a table of inputs and print the input with a failure, so the row at
 * fault can be told at once. The rows sit at the edges of the rules, such as an offset of 1000
 * against 1001.
 */
#include "server/session/file_command_args.h"

#include <gtest/gtest.h>

namespace {

// A rejected time must hand back the whole argument as the name, so those rows repeat their input
// in the last column.
TEST(FileCommandArgsTest, MdtmSetFormOrName) {
  const struct {
    const char* text;
    bool setForm;
    int offset;
    const char* name;
  } cases[] = {
      {"20200102030405 a b.txt", true, 0, "a b.txt"},
      {"20200102030405+60 x", true, 60, "x"},
      {"20200102030405-1000 x", true, -1000, "x"},
      {"20200102030405+1001 x", false, 0, "20200102030405+1001 x"},
      {"20200102030405+6x0 x", false, 0, "20200102030405+6x0 x"},
      {"20201302030405 x", false, 0, "20201302030405 x"},  // month 13
      {"19790102030405 x", false, 0, "19790102030405 x"},  // before 1980
      {"20200102036005 x", false, 0, "20200102036005 x"},  // minute 60
      {"20200102030405x", false, 0, "20200102030405x"},    // no blank
      {"2020010203040 xy", false, 0, "2020010203040 xy"},  // blank before 14
      {"file.txt", false, 0, "file.txt"},
  };
  for (const auto& c : cases) {
    const RMdtmArgument a = ParseMdtmArgument(c.text);
    EXPECT_EQ(a.setForm, c.setForm) << c.text;
    EXPECT_EQ(a.offsetMinutes, c.offset) << c.text;
    EXPECT_EQ(a.fileName, c.name) << c.text;
  }
}

TEST(FileCommandArgsTest, MdtmTimesRoundTripAndImpossibleOnesFail) {
  const RMdtmArgument plain = ParseMdtmArgument("20240229235959 f");
  // An ASSERT, because the next line dereferences the result. The date is a leap day in its last
  // second.
  ASSERT_TRUE(MdtmFileTime(plain));
  EXPECT_EQ(FormatMdtmTime(*MdtmFileTime(plain)), "20240229235959");
  const RMdtmArgument offset = ParseMdtmArgument("20200101003000+60 f");
  // Taking off 60 minutes crosses the hour, day, month and year at once.
  EXPECT_EQ(FormatMdtmTime(*MdtmFileTime(offset)), "20191231233000");
  // Hour 24, 29 February in a common year and 31 April all pass the parser's rough ranges, so it
  // is the calendar check in MdtmFileTime that has to refuse them.
  for (const char* text : {"20200102240405 f", "20230229000000 f", "20200431000000 f"})
    EXPECT_FALSE(MdtmFileTime(ParseMdtmArgument(text))) << text;
}

// "SETUP" and "MSGS x" match although their words run on, and the lower-case rows cover the
// folding. Empty text matches nothing.
TEST(FileCommandArgsTest, SiteSubCommandsMatchByPrefixInOrder) {
  const std::pair<const char*, SiteCommand> cases[] = {
      {"pswd a b", SiteCommand::PSWD},  {"EXEC x", SiteCommand::EXEC},   {"SETUP", SiteCommand::SET},
      {"maintenance", SiteCommand::MAINTENANCE}, {"INDEX", SiteCommand::INDEX}, {"zone", SiteCommand::ZONE},
      {"CHMOD 644 f", SiteCommand::CHMOD}, {"MSGS x", SiteCommand::MSG}, {"", SiteCommand::None},
      {"HELP", SiteCommand::None},
  };
  for (const auto& [text, command] : cases) EXPECT_EQ(MatchSiteCommand(text), command) << text;
  // Three letters are skipped whatever follows them, so the S of "MSGS" stays in the argument.
  EXPECT_EQ(SiteArgument("MSGS x", 3, 2047), "S x");
  EXPECT_EQ(SiteArgument("MSG", 3, 2047), "");
}

// Blanks survive inside quotes, while in the unquoted form they split off the old password only.
// With three quoted parts the quotes become part of the passwords.
TEST(FileCommandArgsTest, PswdQuotedAndBlankForms) {
  const struct {
    const char* text;
    bool ok;
    const char* oldPassword;
    const char* newPassword;
  } cases[] = {
      {"PSWD \"old one\" \"new one\"", true, "old one", "new one"},
      {"PSWD old new", true, "old", "new"},
      {"PSWD   old new more", true, "old", "new more"},
      {"PSWD onlyone", false, "", ""},
      {"PSWD", false, "", ""},
      // A second separator is no quoted form: the blank form takes the words.
      {"PSWD \"a\" \"b\" \"c\"", true, "\"a\"", "\"b\" \"c\""},
  };
  for (const auto& c : cases) {
    std::string oldPassword, newPassword;
    const bool ok = ParsePswdArguments(c.text, oldPassword, newPassword);
    EXPECT_EQ(ok, c.ok) << c.text;
    // After a failure the output strings are not compared; the parser leaves them unwritten.
    if (!ok) continue;
    EXPECT_EQ(oldPassword, c.oldPassword) << c.text;
    EXPECT_EQ(newPassword, c.newPassword) << c.text;
  }
}

// A typed 000 and a missing mode both read as 0, whose owner digit asks for hidden. The huge mode
// is held at 4294967295, so its owner digit is 2 and it asks for neither attribute.
TEST(FileCommandArgsTest, ChmodModeAndWantedAttributes) {
  const struct {
    const char* text;
    std::uint32_t mode;
    const char* path;
    bool readOnly;
    bool hidden;
  } cases[] = {
      {"CHMOD 444 f.txt", 444, "f.txt", true, false},
      {"CHMOD 644  a b", 644, "a b", false, false},
      {"CHMOD 100 f", 100, "f", false, true},
      {"CHMOD 1544 f", 1544, "f", true, false},  // only the owner digit counts
      {"CHMOD 000 f", 0, "f", false, true},
      {"CHMOD f", 0, "f", false, true},
      {"CHMOD 99999999999 f", 0xFFFFFFFFu, "f", false, false},
  };
  for (const auto& c : cases) {
    const RChmodArgument a = ParseChmodArgument(c.text);
    EXPECT_EQ(a.mode, c.mode) << c.text;
    EXPECT_EQ(a.path, c.path) << c.text;
    EXPECT_EQ(a.wantsReadOnly(), c.readOnly) << c.text;
    EXPECT_EQ(a.wantsHidden(), c.hidden) << c.text;
  }
  // Refused for different reasons: the first has mode 0, the second has a mode but no path.
  EXPECT_FALSE(ParseChmodArgument("CHMOD 000 f").valid());
  EXPECT_FALSE(ParseChmodArgument("CHMOD 644").valid());
}

// The semicolon, dollar sign and backticks must come through as ordinary characters, and runs of
// mixed blanks and tabs must not produce empty arguments.
TEST(FileCommandArgsTest, ExecSplitsWordsWithoutAShell) {
  const RExecArgument a = ParseExecArgument("EXEC \tbin/run.sh  a;b\t$X `c`");
  EXPECT_EQ(a.program, "bin/run.sh");
  EXPECT_EQ(a.arguments, (std::vector<std::string>{"a;b", "$X", "`c`"}));
  // Blanks alone give an empty program, which is how a caller can tell that none was named.
  EXPECT_TRUE(ParseExecArgument("EXEC   ").program.empty());
}

}  // namespace
