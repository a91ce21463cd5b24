/*
 * Pins down the input checks with tables of typed texts, expected verdicts and the text left
 * behind, since the checks rewrite their argument. The rate test covers the lengths at which
 * digits are cut, and the folder test builds a small tree on disk, with a link back to its own
 * root, and removes it again.
 */
#include "admin/client/input_validation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "admin/client/admin_texts.h"

namespace {

TEST(InputValidation, NumberCases) {
  // The four flags stand in the order of the function's parameters; after is the text expected
  // once the call has returned.
  struct Case {
    const char* input;
    bool real, allowEmpty, allowNegative, allowZero;
    bool valid;
    const char* after;
    int message;
  };
  // Neighbouring rows often differ in one flag to show its effect: "-5" is emptied when blank is
  // allowed and stays "-5" when it is not, and "0" fails as a whole number but passes as a real.
  const Case cases[] = {
      {" 12 ", false, false, false, false, true, "12", 0},
      {"0", false, false, false, false, false, "0", kTextPositive},
      {"-3", false, false, false, true, false, "-3", kTextPositiveOrZero},
      {"-3", false, false, false, false, false, "-3", kTextPositive},
      {"-5", false, true, true, false, true, "", 0},
      {"-5", false, false, true, false, true, "-5", 0},
      {"", false, true, false, false, true, "", 0},
      {"", false, false, true, false, false, "", kTextNumber},
      {"x", false, true, true, false, false, "x", kTextNumberOrBlank},
      {"x", false, false, false, false, false, "x", kTextPositive},
      {"1.5", false, false, false, false, false, "1.5", kTextPositive},
      {"0", true, false, false, false, true, "0", 0},
      {"2.5", true, false, false, false, true, "2.5", 0},
      {"-0.5", true, false, false, false, false, "-0.5", kTextPositiveOrZero},
      {"-0.5", true, false, true, false, true, "-0.5", 0},
  };
  for (const Case& c : cases) {
    // Each function gets its own copy, because the first call may change the text: "-5" could
    // reach the second one as "".
    std::string text = c.input, text2 = c.input;
    EXPECT_EQ(ValidateNumberText(text, c.real, c.allowEmpty, c.allowNegative, c.allowZero), c.valid) << c.input;
    EXPECT_EQ(text, c.after) << c.input;
    EXPECT_EQ(NumberEntryMessage(text2, c.real, c.allowEmpty, c.allowNegative, c.allowZero), c.message) << c.input;
  }
}

TEST(InputValidation, Ports) {
  // Both ends of the range, and a port with blanks around it that must be trimmed.
  for (const char* ok : {"1", "65535", " 21 "}) {
    std::string t = ok;
    EXPECT_TRUE(IsValidPortText(t)) << ok;
  }
  // The twenty-digit number is too large for the integer type, so it fails in conversion and not
  // at the port limit.
  for (const char* bad : {"0", "65536", "-1", "", "port", "99999999999999999999"}) {
    std::string t = bad;
    EXPECT_FALSE(IsValidPortText(t)) << bad;
  }
}

TEST(InputValidation, Paths) {
  struct Case {
    const char* input;
    bool allowHome, allowEmpty, valid;
    const char* after;
  };
  // Backslashes are doubled by C++ escaping, so "\\\\System" is the text \\System, a server
  // without a share. The rows also show that "D:" gains a backslash, that "D:\" and "/" keep
  // theirs, and that the home prefix ignores case.
  const Case cases[] = {
      {"D:", false, false, true, "D:\\"},
      {"D:\\User\\", false, false, true, "D:\\User"},
      {"D:\\", false, false, true, "D:\\"},
      {"\\\\System\\Share", false, false, true, "\\\\System\\Share"},
      {"\\\\System", false, false, false, "\\\\System"},
      {"\\\\a", false, false, false, "\\\\a"},
      {"/srv/ftp/", false, false, true, "/srv/ftp"},
      {"/", false, false, true, "/"},
      {"relative/dir", false, false, false, "relative/dir"},
      {"%home%\\sub", true, false, true, "%home%\\sub"},
      {"%HOME%\\sub", false, false, false, "%HOME%\\sub"},
      {"  ", false, true, true, ""},
      {"", false, false, false, ""},
  };
  for (const Case& c : cases) {
    std::string text = c.input;
    EXPECT_EQ(IsValidPhysicalPath(text, c.allowHome, c.allowEmpty), c.valid) << c.input;
    EXPECT_EQ(text, c.after) << c.input;
  }
}

TEST(InputValidation, Addresses) {
  // One final dot is accepted, so "1.2.3.4." passes.
  for (const char* ok : {"10.0.0.1", "255.255.255.255", "0.0.0.0", "1.2.3.4.", " 127.0.0.1 "}) {
    std::string t = ok;
    EXPECT_TRUE(IsValidIPText(t, false)) << ok;
  }
  // The refused texts cover too few and too many parts, a part above 255, and empty parts in the
  // middle and at the start.
  for (const char* bad : {"1.2.3", "1.2.3.256", "1..2.3", "1.2.3.4.5", ".1.2.3", "a.b.c.d", ""}) {
    std::string t = bad;
    EXPECT_FALSE(IsValidIPText(t, false)) << bad;
  }
  std::string empty;
  EXPECT_TRUE(IsValidIPText(empty, true));

  // The numeric form is accepted and comes back as the display text, which must itself be accepted
  // when entered again, as the next lines check.
  std::string any = "0.0.0.0";
  EXPECT_TRUE(ValidateIPEntry(any, true));
  EXPECT_EQ(any, AdminText(kTextAnyAddress));
  std::string shown(AdminText(kTextAnyAddress));
  EXPECT_TRUE(ValidateIPEntry(shown, true));
  // Without allowAny the display text is judged as an ordinary address and fails, having no four
  // numbers.
  EXPECT_FALSE(ValidateIPEntry(shown, false));
  std::string blank;
  EXPECT_TRUE(ValidateIPEntry(blank, true));
  EXPECT_FALSE(ValidateIPEntry(blank, false));
}

TEST(InputValidation, Rates) {
  struct Case {
    std::uint32_t bytes;
    const char* text;
  };
  // The formatted length decides the cut: 1536 gives "1.500" and stays whole, 102400 gives
  // "100.000" and is cut to five characters, and 1048576 gives "1024.000" and loses its decimals.
  const Case cases[] = {{0, "0.000"}, {1536, "1.500"}, {10240, "10.00"}, {102400, "100.0"},
                        {1048576, "1024"}, {10485760, "10240"}};
  for (const Case& c : cases) EXPECT_EQ(FormatKBps(c.bytes, false), c.text) << c.bytes;
  EXPECT_EQ(FormatKBps(1536, true), "1.500 kBps");
}

TEST(InputValidation, FolderSizeCountsFilesAndSkipsLinks) {
  namespace fs = std::filesystem;
  // The process ID keeps test runs at the same time apart; the removal that follows clears a
  // folder left by an earlier run.
  const fs::path root = fs::temp_directory_path() / ("admin-client-size-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "a" / "b");
  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before the folder is measured.
  std::ofstream(root / "one") << std::string(100, 'x');
  std::ofstream(root / "a" / "b" / "two") << std::string(23, 'y');
  fs::create_directory_symlink(root, root / "a" / "loop");  // would count forever if followed
  // Starts above zero to prove that the function adds to the total: 7 + 100 + 23 = 130.
  std::uint64_t total = 7;
  GetDirectorySize(root.string(), total);
  EXPECT_EQ(total, 130u);
  // Runs even when the check above fails, since EXPECT_EQ does not end the test. The link is
  // removed without following it.
  fs::remove_all(root);
}

}  // namespace
