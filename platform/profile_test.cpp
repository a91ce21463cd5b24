#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/profile_image.h"
#include "platform/test_folder.h"

namespace plat {
namespace {

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }

  void Put(const std::string& text) {
    std::ofstream f(path_, std::ios::binary | std::ios::trunc);
    f << text;
  }
  std::optional<std::string> Contents() const {
    std::ifstream f(path_, std::ios::binary);
    if (!f) return std::nullopt;
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // The value as the file gives it, without the snapshot comparison.
  std::string FileGet(const char* section, const char* key, const char* def = "") const {
    char out[2048];
    GetPrivateProfileString(section, key, def, out, sizeof out, path_.c_str());
    return out;
  }
  std::string Get(const char* section, const char* key, const char* def = "",
                  std::uint32_t size = 2048) const {
    std::vector<char> out(size + 1, 'x');
    std::uint32_t n = GetPrivateProfileString(section, key, def, out.data(), size, path_.c_str());
    std::string text(out.data());
    EXPECT_EQ(n, text.size());
    // A snapshot of the same text answers the same.
    std::vector<char> snap(size + 1, 'x');
    EXPECT_EQ(ProfileText(Contents().value_or("")).GetString(section, key, def, snap.data(), size), n);
    EXPECT_STREQ(snap.data(), text.c_str());
    return text;
  }
  TestFolder folder_;
  const std::string dir_ = folder_.path();
  const std::string path_ = folder_.File("VeltoDaemon.ini");
};

const char kFixture[] =
    "; settings\n"
    "[GLOBAL]\r\n"
    "  Security = 0 \r\n"
    "Name=first\n"
    "name=second\n"
    "Quoted=\"  padded  \"\n"
    "Lone=\"\n"
    "HalfQuote=\"abc\n"
    "Empty=\n"
    "Tabbed\t=\tvalue\t\n"
    "\n"
    "[USER=bob|3]\n"
    "Password=secret\n"
    "[global]\n"
    "Security=shadowed\n"
    "[Domain1]\n"
    "NoEquals\n"
    "=orphan\n"
    "; Key=commented\n"
    "Key=a=b";

TEST_F(ProfileTest, ReadsValuesByTheFileRules) {
  Put(kFixture);
  struct Case {
    const char* section;
    const char* key;
    const char* def;
    std::uint32_t size;
    const char* want;
  } cases[] = {
      {"GLOBAL", "Security", "d", 2048, "0"},           // blanks trimmed, CRLF line
      {"global", "SECURITY", "d", 2048, "0"},           // case-insensitive, first section wins
      {"GLOBAL", "Name", "d", 2048, "first"},           // first key wins
      {"GLOBAL", "Quoted", "d", 2048, "  padded  "},    // outer quotes removed, inside kept
      {"GLOBAL", "Lone", "d", 2048, "\""},              // a lone quote is no pair
      {"GLOBAL", "HalfQuote", "d", 2048, "\"abc"},      // unmatched quote stays
      {"GLOBAL", "Empty", "d", 2048, ""},               // present but empty: not the default
      {"GLOBAL", "Tabbed", "d", 2048, "value"},         // tabs trimmed around key and value
      {"USER=bob|3", "Password", "d", 2048, "secret"},  // '=' and '|' in section names
      {"user=BOB|3", "password", "d", 2048, "secret"},
      {" USER=bob|3 ", " Password ", "d", 2048, "secret"},
      {"USER=bob|4", "Password", "none", 2048, "none"},  // missing section
      {"GLOBAL", "Missing", "dflt", 2048, "dflt"},       // missing key
      {"GLOBAL", "Missing", nullptr, 2048, ""},          // null default
      {"Domain1", "Key", "d", 2048, "a=b"},              // value after the first '=', no final LF
      {"Domain1", "NoEquals", "d", 2048, "d"},           // a line without '=' is no key
      {"Domain1", "; Key", "d", 2048, "d"},              // comments are not keys
      {"GLOBAL", "Name", "d", 3, "fi"},                  // cut to size - 1
      {"GLOBAL", "Name", "d", 1, ""},
      {"GLOBAL", "Missing", "abcdef", 4, "abc"},  // the default is cut too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + " / " + c.key + " size " + std::to_string(c.size));
    EXPECT_EQ(Get(c.section, c.key, c.def, c.size), c.want);
  }
}

TEST_F(ProfileTest, ZeroSizeWritesNothing) {
  Put(kFixture);
  char out = 'x';
  EXPECT_EQ(GetPrivateProfileString("GLOBAL", "Name", "", &out, 0, path_.c_str()), 0u);
  EXPECT_EQ(out, 'x');
}

TEST_F(ProfileTest, MissingOrEmptyFileGivesDefaultsAndIsNotCreated) {
  for (const char* file : {"", "missing.ini"}) {
    SCOPED_TRACE(file);
    std::string path = *file == '\0' ? "" : dir_ + "/" + file;
    char out[16];
    EXPECT_EQ(GetPrivateProfileString("GLOBAL", "Key", "dflt", out, sizeof out, path.c_str()), 4u);
    EXPECT_STREQ(out, "dflt");
    EXPECT_EQ(GetPrivateProfileInt("GLOBAL", "Key", 7, path.c_str()), 7u);
    EXPECT_EQ(GetPrivateProfileString(nullptr, nullptr, "", out, sizeof out, path.c_str()), 0u);
  }
  EXPECT_TRUE(folder_.Names().empty());
}

TEST_F(ProfileTest, ReadsLeadingSignedNumbers) {
  Put("[N]\nplain=42\ntrail=12abc\nneg=-5\nplus=+7\nword=abc\nempty=\nsign=-\n"
      "blank= 9 \nquoted=\"15\"\nhuge=99999999999\nhugeneg=-99999999999\n");
  struct Case {
    const char* key;
    int want;
  } cases[] = {
      {"plain", 42},  {"trail", 12},  {"neg", -5},          {"plus", 7},
      {"word", 3},    {"empty", 3},   {"sign", 3},          {"blank", 9},
      {"quoted", 15}, {"missing", 3}, {"huge", 2147483647}, {"hugeneg", -2147483647 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(static_cast<int>(GetPrivateProfileInt("N", c.key, 3, path_.c_str())), c.want);
  }
}

template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

std::string List(const char* section, const char* file, std::uint32_t size, std::uint32_t* count) {
  std::vector<char> out(size + 1, 'x');
  *count = GetPrivateProfileString(section, nullptr, "ignored", out.data(), size, file);
  std::string text(out.data(), size);
  return text.substr(0, text.find(std::string(2, '\0')) + 2);
}

TEST_F(ProfileTest, ListsSectionAndKeyNames) {
  Put(kFixture);
  struct Case {
    const char* section;
    std::uint32_t size;
    std::string want;  // the buffer up to and including the list's final NUL
    std::uint32_t count;
  } cases[] = {
      {nullptr, 100, Bytes("GLOBAL\0USER=bob|3\0Domain1\0\0"), 26},
      {"global", 100, Bytes("Security\0Name\0Quoted\0Lone\0HalfQuote\0Empty\0Tabbed\0\0"), 49},
      {"Domain1", 100, Bytes("Key\0\0"), 4},
      {"Nowhere", 100, Bytes("\0\0"), 0},
      // Too small: the last name is cut, two NULs end it, size - 2 returned.
      {nullptr, 12, Bytes("GLOBAL\0USE\0\0"), 10},
      {nullptr, 8, Bytes("GLOBAL\0\0"), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section ? c.section : "(sections)") + " size " +
                 std::to_string(c.size));
    std::uint32_t count = 0;
    EXPECT_EQ(List(c.section, path_.c_str(), c.size, &count), c.want);
    EXPECT_EQ(count, c.count);
    // A snapshot of the same text lists the same.
    const ProfileText snapshot(*Contents());
    std::vector<char> out(c.size + 1, 'x');
    EXPECT_EQ(snapshot.GetString(c.section, nullptr, "ignored", out.data(), c.size), c.count);
    std::string text(out.data(), c.size);
    EXPECT_EQ(text.substr(0, text.find(std::string(2, '\0')) + 2), c.want);
  }
}

TEST_F(ProfileTest, WritesKeepEveryOtherLine) {
  using Opt = std::optional<std::string>;
  struct Case {
    const char* name;
    Opt before;
    const char* section;
    const char* key;
    const char* value;
    bool ok;
    Opt after;
  } cases[] = {
      {"creates file and section", std::nullopt, "S", "K", "V", true, "[S]\nK=V\n"},
      {"replaces in place", "; c\n[S]\nA=1\nK=old ; x\n\n[T]\nK=1\n", "s", "k", "new", true,
       "; c\n[S]\nA=1\nk=new\n\n[T]\nK=1\n"},
      {"replaces the first of two", "[S]\nK=1\nK=2\n", "S", "K", "3", true, "[S]\nK=3\nK=2\n"},
      {"appends before blank lines", "[S]\nA=1\n\n[T]\nX=1\n", "S", "B", "2", true,
       "[S]\nA=1\nB=2\n\n[T]\nX=1\n"},
      {"appends to an empty section", "[S]\n[T]\n", "S", "B", "2", true, "[S]\nB=2\n[T]\n"},
      {"appends to a last line without LF", "[S]\nA=1", "S", "B", "2", true, "[S]\nA=1\nB=2"},
      {"appends a section after no LF", "[S]\nA=1", "T", "B", "2", true, "[S]\nA=1\n[T]\nB=2\n"},
      {"appends after a last line ending in a lone CR", "[S]\nA=\r", "S", "B", "2", true, "[S]\nA=\r\nB=2"},
      {"appends after a lone CR in CRLF", "[S]\r\nA=1\r", "S", "B", "2", true, "[S]\r\nA=1\r\nB=2"},
      {"a section after a lone CR", "[S]\nA=1\r", "T", "B", "2", true, "[S]\nA=1\r\n[T]\nB=2\n"},
      {"a section after a lone CR in CRLF", "[S]\r\nA=1\r", "T", "B", "2", true, "[S]\r\nA=1\r\n[T]\r\nB=2\r\n"},
      {"keeps CRLF", "[S]\r\nA=1\r\n", "S", "B", "2", true, "[S]\r\nA=1\r\nB=2\r\n"},
      {"replaces in CRLF", "[S]\r\nA=1\r\n", "S", "A", "9", true, "[S]\r\nA=9\r\n"},
      {"new section in CRLF", "[S]\r\nA=1\r\n", "T", "A", "9", true,
       "[S]\r\nA=1\r\n[T]\r\nA=9\r\n"},
      {"empty value stays", "[S]\nA=1\n", "S", "A", "", true, "[S]\nA=\n"},
      {"value verbatim", std::nullopt, "USER=bob|3", "Note1", "\"  hi  \"", true,
       "[USER=bob|3]\nNote1=\"  hi  \"\n"},
      {"deletes every line of a key", "[S]\nA=1\nB=2\na=3\n[T]\nA=4\n", "S", "A", nullptr, true,
       "[S]\nB=2\n[T]\nA=4\n"},
      {"deletes a missing key", "[S]\nA=1\n", "S", "B", nullptr, true, "[S]\nA=1\n"},
      {"delete creates no file", std::nullopt, "S", "B", nullptr, true, std::nullopt},
      {"deletes every copy of a section", "; top\n[S]\nA=1\n; c\n[T]\nB=2\n[s]\nC=3\n", "S",
       nullptr, nullptr, true, "; top\n[T]\nB=2\n"},
      {"deletes a section with = and |", "[USER=bob|3]\nA=1\n[USER=bob|30]\nA=2\n", "user=BOB|3",
       nullptr, nullptr, true, "[USER=bob|30]\nA=2\n"},
      {"refuses ] in a section", "[S]\n", "a]b", "K", "V", false, "[S]\n"},
      {"refuses LF in a section", "[S]\n", "a\nb", "K", "V", false, "[S]\n"},
      {"refuses CR in a key", "[S]\n", "S", "K\r", "V", false, "[S]\n"},
      {"refuses LF in a value", "[S]\n", "S", "K", "a\nb", false, "[S]\n"},
      {"refuses CR in a value", "[S]\n", "S", "K", "a\rb", false, "[S]\n"},
      {"refuses = in a key", "[S]\n", "S", "a=b", "V", false, "[S]\n"},
      {"refuses an empty key", "[S]\n", "S", " ", "V", false, "[S]\n"},
      {"refuses a key read as a header", "[S]\n", "S", "[T]", "V", false, "[S]\n"},
      {"refuses a key read as a comment", "[S]\n", "S", ";K", "V", false, "[S]\n"},
      {"refuses a null section", "[S]\n", nullptr, "K", "V", false, "[S]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(path_.c_str());
    if (c.before) Put(*c.before);
    EXPECT_EQ(WritePrivateProfileString(c.section, c.key, c.value, path_.c_str()), c.ok);
    EXPECT_EQ(Contents(), c.after);
  }
}

// A batch must leave the file exactly as the same changes made one write
// at a time would.
TEST_F(ProfileTest, BatchOfChangesEqualsOneWriteAtATime) {
  using C = ProfileChange;
  const std::nullopt_t none = std::nullopt;
  struct Case {
    const char* name;
    std::string before;
    std::vector<C> changes;
  } cases[] = {
      {"sets, adds and deletes", "; c\n[S]\nA=1\nB=2\n\n[T]\nX=1\n[s]\nA=9\n",
       {C{"S", "A", "3"}, C{"s", "C", "4"}, C{"S", "B", none}, C{"T", "Y", "5"}, C{"S", "C", "6"}, C{"S", "A", "3"}}},
      {"list renumbered", "[Domain1]\nUser1=a|1|0\nUser2=b|1|0\nUser3=c|1|0\nLogging=1\n",
       {C{"Domain1", "User1", "b|1|0"}, C{"Domain1", "User2", "c|1|0"}, C{"Domain1", "User3", none},
        C{"USER=a|1", none, none}}},
      {"no final line end", "[S]\nA=1", {C{"S", "B", "2"}, C{"T", "C", "3"}, C{"S", "D", "4"}}},
      {"CRLF and a mark", "\xEF\xBB\xBF[S]\r\nA=1\r\n", {C{"S", "B", "2"}, C{"N", "K", "V"}, C{"N", "L", "W"}}},
      {"delete then set", "[S]\nA=1\nA=2\nB=3\n\n", {C{"S", "A", none}, C{"S", "A", "4"}, C{"S", "B", none}}},
      {"section gone and back", "[S]\nA=1\n[T]\nB=2\n[S]\nC=3\n",
       {C{"S", none, none}, C{"S", "D", "4"}, C{"T", "E", "5"}, C{"S", "F", "6"}}},
      {"new key deleted again", "[S]\n", {C{"S", "A", "1"}, C{"S", "A", none}, C{"N", "K", "V"}, C{"N", "K", none}}},
      {"new section deleted", "", {C{"N", "K", "V"}, C{"M", "K", "V"}, C{"N", none, none}, C{"N", "L", "W"}}},
      {"unchanged", "[S]\nA=1\n", {C{"S", "A", "1"}, C{"S", "Z", none}, C{"Q", none, none}}},
      {"last line deleted", "[S]\nA=1\nB=2\n[T]\n", {C{"S", "B", none}, C{"S", "C", "3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(path_.c_str());
    Put(c.before);
    for (const C& change : c.changes) {
      ASSERT_TRUE(WritePrivateProfileString(change.section.c_str(), change.key ? change.key->c_str() : nullptr,
                                            change.value ? change.value->c_str() : nullptr, path_.c_str()));
    }
    std::optional<std::string> oneByOne = Contents();
    Put(c.before);
    ASSERT_TRUE(WritePrivateProfileChanges(c.changes, path_.c_str()));
    EXPECT_EQ(Contents(), oneByOne);
  }
  // One refused change refuses the batch; the file stays as it was.
  Put("[S]\nA=1\n");
  EXPECT_FALSE(WritePrivateProfileChanges({C{"S", "A", "2"}, C{"S", "B", "x\ny"}}, path_.c_str()));
  EXPECT_EQ(Contents(), "[S]\nA=1\n");
}

TEST_F(ProfileTest, WrittenValuesReadBack) {
  ASSERT_TRUE(WritePrivateProfileString("USER=bob|3", "Note1", "\"  hi  \"", path_.c_str()));
  ASSERT_TRUE(WritePrivateProfileString("USER=bob|3", "Note2", "\" \"", path_.c_str()));
  ASSERT_TRUE(
      WritePrivateProfileString("DOMAINS", "Domain1", "1.2.3.4||21|Main|5|0|0", path_.c_str()));
  EXPECT_EQ(Get("user=bob|3", "note1"), "  hi  ");
  EXPECT_EQ(Get("USER=bob|3", "Note2"), " ");
  EXPECT_EQ(Get("DOMAINS", "Domain1"), "1.2.3.4||21|Main|5|0|0");
}

TEST_F(ProfileTest, EmptyPathWritesNothingAndFails) {
  EXPECT_FALSE(WritePrivateProfileString("S", "K", "V", ""));
  EXPECT_FALSE(WritePrivateProfileString("S", "K", "V", nullptr));
  EXPECT_TRUE(folder_.Names().empty());
}

// Profile files hold passwords: whatever mode a file had, a write leaves
// it readable and writable by its owner only, and its owner as it was.
TEST_F(ProfileTest, EveryWrittenFileIsOwnerOnlyAndKeepsItsOwner) {
  mode_t old_mask = ::umask(0);
  ASSERT_TRUE(WritePrivateProfileString("S", "K", "V", path_.c_str()));
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  for (mode_t mode : {0644, 0640, 0666, 0604, 0400}) {
    ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
    ASSERT_TRUE(WritePrivateProfileChanges({{"S", "K", std::to_string(mode)}}, path_.c_str())) << mode;
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode & 0600) << std::oct << mode;
    ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  }
  if (::geteuid() == 0) {
    // A privileged writer hands the file back to its owner.
    ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    ASSERT_TRUE(WritePrivateProfileString("S", "K", "owned", path_.c_str()));
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

// A program that loads a profile file takes from others what a write would.
// Anyone but root narrows the file behind a link, as its writes follow
// one; root changes no mode through a link.
TEST_F(ProfileTest, KeepOwnerOnlyNarrowsTheFileBehindALinkExceptForRoot) {
  Put("[S]\nPassword=secret\n");
  ASSERT_EQ(::chmod(path_.c_str(), 0664), 0);
  const std::string link = folder_.File("link.ini");
  ASSERT_EQ(::symlink(path_.c_str(), link.c_str()), 0);
  const bool root = ::geteuid() == 0;
  EXPECT_EQ(KeepProfileOwnerOnly(link.c_str()), !root);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, root ? 0664u : 0600u);
  EXPECT_EQ(Contents(), "[S]\nPassword=secret\n");
  ASSERT_EQ(::chmod(path_.c_str(), 0664), 0);
  EXPECT_TRUE(KeepProfileOwnerOnly(path_.c_str()));
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(KeepProfileOwnerOnly(path_.c_str()));  // already so
  EXPECT_TRUE(KeepProfileOwnerOnly(folder_.File("missing.ini").c_str()));
  EXPECT_FALSE(KeepProfileOwnerOnly(""));
}

// A secret is set only where the decision asks for it, made on what the
// file holds under the writers' lock; a rewritten file is left owner-only,
// a file left alone keeps its mode.
TEST_F(ProfileTest, SecretIsSetOnlyWhenDecidedAndLeavesTheFileOwnerOnly) {
  struct Case {
    const char* what;
    std::optional<std::string> before;  // the file's text; none: no file
    mode_t mode;
    bool answer;                       // what the decision says
    std::optional<std::string> seen;   // what the decision is shown
    std::string after;                 // the key's value then
    mode_t modeAfter;
  } const cases[] = {
      {"no file", std::nullopt, 0, true, std::nullopt, "new", 0600},
      {"key missing in a wide file", "[GLOBAL]\nVersion=5\n", 0644, true, std::nullopt, "new", 0600},
      {"empty key", "[GLOBAL]\nSecret=\nVersion=5\n", 0640, true, "", "new", 0600},
      {"key kept", "[GLOBAL]\nSecret=\"old\"\nVersion=5\n", 0644, false, "old", "old", 0644},
  };
  for (const Case& c : cases) {
    std::remove(path_.c_str());
    if (c.before) {
      Put(*c.before);
      ASSERT_EQ(::chmod(path_.c_str(), c.mode), 0);
    }
    std::optional<std::string> seen = "not asked";
    bool written = !c.answer;
    ASSERT_TRUE(WritePrivateProfileSecretIf(
        "GLOBAL", "Secret", "new",
        [&](const std::optional<std::string>& current) {
          seen = current;
          return c.answer;
        },
        path_.c_str(), &written))
        << c.what;
    EXPECT_EQ(seen, c.seen) << c.what;
    EXPECT_EQ(written, c.answer) << c.what;
    EXPECT_EQ(FileGet("GLOBAL", "Secret"), c.after) << c.what;
    if (c.before) {
      EXPECT_EQ(FileGet("GLOBAL", "Version"), "5") << c.what;
    }
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.modeAfter) << c.what;
  }
  // A value that would break the file is refused before anything is asked.
  Put("[GLOBAL]\n");
  bool written = true;
  EXPECT_FALSE(WritePrivateProfileSecretIf(
      "GLOBAL", "Secret", "a\nb", [](const std::optional<std::string>&) { return true; }, path_.c_str(), &written));
  EXPECT_FALSE(written);
  EXPECT_EQ(Contents(), "[GLOBAL]\n");
}

TEST_F(ProfileTest, WritesThroughASymlinkToItsTarget) {
  std::string target = dir_ + "/real.ini";
  { std::ofstream(target) << "[S]\nK=old\n"; }
  ASSERT_EQ(::symlink("real.ini", path_.c_str()), 0);
  ASSERT_TRUE(WritePrivateProfileString("S", "K", "V", path_.c_str()));
  struct stat st {};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Get("S", "K"), "V");
  std::ifstream real(target);
  std::string first;
  std::getline(real, first);
  EXPECT_EQ(first, "[S]");
}

TEST_F(ProfileTest, FailedReplaceLeavesTheOldFileAndNoTemporary) {
  Put("[S]\nK=old\n");
  file_internal::FailNextReplaceForTest();
  EXPECT_FALSE(WritePrivateProfileString("S", "K", "new", path_.c_str()));
  EXPECT_EQ(Contents(), "[S]\nK=old\n");
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"VeltoDaemon.ini"});
  // The switch is one-shot.
  EXPECT_TRUE(WritePrivateProfileString("S", "K", "new", path_.c_str()));
  EXPECT_EQ(Get("S", "K"), "new");
}

// A write killed before its rename leaves a whole copy of the settings;
// it must be owner-only, whatever the mode of the file it was to replace,
// and the clean-up at start removes it and nothing else.
TEST_F(ProfileTest, UnfinishedWriteLeavesAnOwnerOnlyCopyThatIsRemovedAtStart) {
  Put("[S]\nPassword=secret\n");
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  file_internal::AbandonNextReplaceForTest();
  EXPECT_FALSE(WritePrivateProfileString("S", "K", "new", path_.c_str()));
  EXPECT_EQ(Contents(), "[S]\nPassword=secret\n");
  std::vector<std::string> names = folder_.Names();
  ASSERT_EQ(names.size(), 2u);
  const std::string temporary = names[0] == "VeltoDaemon.ini" ? names[1] : names[0];
  struct stat st {};
  ASSERT_EQ(::stat(folder_.File(temporary).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << temporary;

  // Files that merely look alike stay.
  for (const char* other : {"VeltoDaemon.ini.tmp", "VeltoDaemon.ini.tmp1234567", "VeltoDaemon.ini.tmp12345",
                            "VeltoDaemon.ini.tmp-a.bc", "Other.ini.tmpAbC123"}) {
    std::ofstream(folder_.File(other)) << "x";
  }
  EXPECT_TRUE(RemoveStaleProfileTemporaries(path_.c_str()));
  EXPECT_EQ(folder_.Names(),
            (std::vector<std::string>{"Other.ini.tmpAbC123", "VeltoDaemon.ini", "VeltoDaemon.ini.tmp",
                                      "VeltoDaemon.ini.tmp-a.bc", "VeltoDaemon.ini.tmp12345",
                                      "VeltoDaemon.ini.tmp1234567"}));
  // The next write works and leaves the file owner-only.
  ASSERT_TRUE(WritePrivateProfileString("S", "K", "new", path_.c_str()));
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(RemoveStaleProfileTemporaries(folder_.File("missing/VeltoDaemon.ini").c_str()));
}

// Windows editors save a byte-order mark before the first line.
TEST_F(ProfileTest, ByteOrderMarkIsSkippedOnReadAndKeptOnWrite) {
  const std::string mark = "\xEF\xBB\xBF";
  Put(mark + "[GLOBAL]\r\nVersion=5.2.0.0\r\n[Domain1]\r\nEncryptPasswords=0\r\n");
  EXPECT_EQ(Get("GLOBAL", "Version"), "5.2.0.0");
  std::uint32_t count = 0;
  EXPECT_EQ(List(nullptr, path_.c_str(), 100, &count), Bytes("GLOBAL\0Domain1\0\0"));
  ASSERT_TRUE(WritePrivateProfileString("global", "ProcessID", "7", path_.c_str()));
  EXPECT_EQ(Contents(), mark + "[GLOBAL]\r\nVersion=5.2.0.0\r\nProcessID=7\r\n[Domain1]\r\nEncryptPasswords=0\r\n");
  ASSERT_TRUE(WritePrivateProfileString("GLOBAL", nullptr, nullptr, path_.c_str()));
  EXPECT_EQ(Contents(), mark + "[Domain1]\r\nEncryptPasswords=0\r\n");
  // Only a mark at the very start is one.
  Put("[S]\n" + mark + "[T]\nK=1\n");
  EXPECT_EQ(Get("T", "K", "none"), "none");
}

// Reads keep the parsed file while it is unchanged; every change, made in
// place or by a rename, in the same clock tick or later, must still be seen.
TEST_F(ProfileTest, ReadsSeeEveryChangeOfTheFile) {
  Put("[S]\nK=1\n");
  EXPECT_EQ(Get("S", "K"), "1");
  Put("[S]\nK=2\n");  // in place, same size, most likely the same tick
  EXPECT_EQ(Get("S", "K"), "2");
  ::usleep(30000);
  EXPECT_EQ(Get("S", "K"), "2");  // now read long after the change
  Put("[S]\nK=3\n");
  EXPECT_EQ(Get("S", "K"), "3");
  {
    std::ofstream other(dir_ + "/other.ini");
    other << "[S]\nK=4\n";
  }
  ASSERT_EQ(::rename((dir_ + "/other.ini").c_str(), path_.c_str()), 0);
  EXPECT_EQ(Get("S", "K"), "4");
  ASSERT_TRUE(WritePrivateProfileString("S", "K", "5", path_.c_str()));
  EXPECT_EQ(Get("S", "K"), "5");
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  EXPECT_EQ(Get("S", "K", "gone"), "gone");
}

// A file's text is the version the reads by name see; two texts share one
// parse exactly while the file stays the same.
TEST_F(ProfileTest, TextOfAFileIsItsCurrentVersion) {
  auto value = [](const ProfileText& text, const char* key) {
    char out[64];
    text.GetString("S", key, "none", out, sizeof out);
    return std::string(out);
  };
  Put("[S]\nK=1\n");
  ::usleep(30000);  // settled: kept until the file changes
  const ProfileText first = ProfileText::OfFile(path_.c_str());
  EXPECT_EQ(value(first, "K"), "1");
  EXPECT_EQ(first.text(), "[S]\nK=1\n");
  EXPECT_TRUE(ProfileText::OfFile(path_.c_str()).SameParse(first));

  ASSERT_TRUE(WritePrivateProfileString("S", "K", "2", path_.c_str()));
  const ProfileText second = ProfileText::OfFile(path_.c_str());
  EXPECT_FALSE(second.SameParse(first));
  EXPECT_EQ(value(second, "K"), "2");
  EXPECT_EQ(value(first, "K"), "1");  // a version never changes

  ASSERT_EQ(::unlink(path_.c_str()), 0);
  for (const char* file : {path_.c_str(), "", static_cast<const char*>(nullptr)}) {
    const ProfileText missing = ProfileText::OfFile(file);
    EXPECT_EQ(value(missing, "K"), "none");
    EXPECT_EQ(missing.text(), "");
    EXPECT_TRUE(missing.SameParse(ProfileText::OfFile(path_.c_str())));
  }
}

// A long numbered list is read key by key; each read must not parse the
// whole file again.
TEST_F(ProfileTest, ManyReadsOfALargeFileTakeLinearTime) {
  constexpr int kKeys = 10000;
  std::string text = "[GLOBAL]\nVersion=5.2.0.0\n[USER=big|1]\n";
  for (int i = 1; i <= kKeys; ++i) text += "IPAccess" + std::to_string(i) + "=D|10.0." + std::to_string(i) + "\n";
  Put(text);
  ::usleep(30000);  // past the clock tick of the change, so the first parse is kept
  const std::uint64_t parsesBefore = profile_internal::FileParsesForTest();
  for (int i = 1; i <= kKeys; ++i) {
    std::string key = "IPAccess" + std::to_string(i);
    ASSERT_EQ(FileGet("user=BIG|1", key.c_str()), "D|10.0." + std::to_string(i)) << key;
  }
  EXPECT_EQ(FileGet("USER=big|1", "IPAccess10001", "end"), "end");
  EXPECT_EQ(profile_internal::FileParsesForTest() - parsesBefore, 1u) << "the file parsed again for a read";
}

TEST_F(ProfileTest, UnreadableFileIsNotOverwritten) {
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);  // a folder where the file should be
  EXPECT_FALSE(WritePrivateProfileString("S", "K", "V", path_.c_str()));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Two processes write their own keys into one section at the same time
// while this one keeps reading a key that neither touches: no write may be
// lost and no read may see a torn file.
TEST_F(ProfileTest, ConcurrentWritersLoseNothing) {
  constexpr int kWriters = 2;
  constexpr int kKeys = 60;
  Put("[GLOBAL]\nSentinel=present\n");
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int k = 0; k < kKeys; ++k) {
        std::string key = "W" + std::to_string(w) + "K" + std::to_string(k);
        std::string value = std::string(200, static_cast<char>('a' + w)) + std::to_string(k);
        if (!WritePrivateProfileString("GLOBAL", key.c_str(), value.c_str(), path_.c_str())) {
          ++failures;
        }
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  int torn_reads = 0;
  std::vector<int> status(kWriters, -1);
  auto running = [&] {
    int alive = 0;
    for (int w = 0; w < kWriters; ++w) {
      if (status[w] == -1 && ::waitpid(children[w], &status[w], WNOHANG) == 0) {
        status[w] = -1;
        ++alive;
      }
    }
    return alive;
  };
  for (int round = 0; round < 100000 && running() > 0; ++round) {
    if (Get("GLOBAL", "Sentinel") != "present") ++torn_reads;
  }
  for (int w = 0; w < kWriters; ++w) {
    if (status[w] == -1) {
      ASSERT_EQ(::waitpid(children[w], &status[w], 0), children[w]);
    }
    EXPECT_TRUE(WIFEXITED(status[w]) && WEXITSTATUS(status[w]) == 0) << "writer " << w;
  }
  EXPECT_EQ(torn_reads, 0);
  for (int w = 0; w < kWriters; ++w) {
    for (int k = 0; k < kKeys; ++k) {
      std::string key = "W" + std::to_string(w) + "K" + std::to_string(k);
      EXPECT_EQ(Get("GLOBAL", key.c_str()),
                std::string(200, static_cast<char>('a' + w)) + std::to_string(k))
          << key;
    }
  }
}

}  // namespace
}  // namespace plat
