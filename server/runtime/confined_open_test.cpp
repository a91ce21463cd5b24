/*
 * Opens files through OpenConfined on a temporary drive C: with real host links and checks both
 * what is read and why an open is turned away. ReadThrough folds each outcome into one string, the
 * content or the result's name, so a case table can hold either in one column. Each table case
 * builds a folder tree of its own, plants its change and only then reads; where a mark is used, it
 * is taken before the planting. The last test opens nothing and checks the failure texts and the
 * path splitting.
 */
#include "server/runtime/confined_open.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/file_reach.h"
#include "server/runtime/confined_test_fixture.h"

namespace {

class ConfinedOpenTest : public ConfinedTest {
 protected:
  // The content read through path, or the result's name.
  std::string ReadThrough(const std::string& path, const RConfinement& where, std::string* location = nullptr) {
    // Starts as a failure, so an open that returned a file without setting the result would miss
    // the kOpened check below.
    RConfinedResult result = RConfinedResult::kFailed;
    plat::FileHandle file =
        OpenConfined(path, where, plat::GENERIC_READ, plat::FILE_SHARE_READ, plat::OPEN_EXISTING, 0, result, location);
    if (file == nullptr) {
      // A null file reported as kOpened fails here and then falls to "failed" in the switch.
      EXPECT_NE(result, RConfinedResult::kOpened) << path;
      switch (result) {
        case RConfinedResult::kMissing: return "missing";
        case RConfinedResult::kLeadsOut: return "leads out";
        case RConfinedResult::kNotKnown: return "not known";
        case RConfinedResult::kRefused: return "refused";
        default: return "failed";
      }
    }
    EXPECT_EQ(result, RConfinedResult::kOpened) << path;
    // One read is enough because every text in these tests is far shorter than 64 bytes. The
    // buffer gets no terminator, so the string is built from the count read.
    char buffer[64];
    plat::DWORD read = 0;
    EXPECT_TRUE(plat::ReadFile(file, buffer, sizeof buffer, &read));
    plat::CloseHandle(file);
    return std::string(buffer, read);
  }
};

// A path accepted inside the domain's reach, and a link made there later.
// Each case has a folder of its own, C:\dom\cN, holding motd.txt and
// sub\x.txt; "@" in a path stands for it.
TEST_F(ConfinedOpenTest, LinksMadeLaterAreFollowedOnlyWhileTheyStayInside) {
  struct Case {
    const char* what;
    std::function<void(const std::string& at)> plant;  // at: the case's folder below C:
    const char* path;
    const char* read;
  };
  // What counts is where the link ends, not what it passes. In c3 the target climbs two folders to
  // C:, enters secret, leaves it again and ends at sub/x.txt, so "x\n" is read. Likewise
  // dom/hidden/.. is dom itself, so sub\motd.txt reads the fixture's own motd.txt. A dangling link
  // out gives "leads out", not "missing".
  const Case cases[] = {
      {"as accepted", [](const std::string&) {}, "@\\motd.txt", "motd\n"},
      {"the file, to a file outside", [this](const std::string& at) { LinkAt(at + "/motd.txt", Host("secret/outside.txt")); },
       "@\\motd.txt", "leads out"},
      {"the file, out and back in", [this](const std::string& at) { LinkAt(at + "/motd.txt", "../../secret/../" + at + "/sub/x.txt"); },
       "@\\motd.txt", "x\n"},
      {"a folder on the way, to one outside", [this](const std::string& at) { LinkAt(at + "/sub", Host("secret")); },
       "@\\sub\\outside.txt", "leads out"},
      {"the file, to one that stays inside", [this](const std::string& at) { LinkAt(at + "/motd.txt", "sub/x.txt"); },
       "@\\motd.txt", "x\n"},
      {"a folder on the way, to one inside", [this](const std::string& at) { LinkAt(at + "/sub", Host("dom/hidden/..")); },
       "@\\sub\\motd.txt", "motd\n"},
      {"the file, into a folder the reach leaves out",
       [this](const std::string& at) { LinkAt(at + "/motd.txt", Host("dom/hidden/secret.txt")); }, "@\\motd.txt", "leads out"},
      {"the file, dangling out", [this](const std::string& at) { LinkAt(at + "/motd.txt", Host("secret/none.txt")); },
       "@\\motd.txt", "leads out"},
      {"nothing there", [](const std::string&) {}, "@\\none.txt", "missing"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The first case gets dom/c1 here and C:\dom\c1 below: the same number in host and in Windows
    // spelling.
    const std::string at = "dom/c" + std::to_string(++n);
    ASSERT_EQ(::mkdir(Host(at).c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(Host(at + "/sub").c_str(), 0777), 0);
    Write(at + "/motd.txt", "motd\n");
    Write(at + "/sub/x.txt", "x\n");
    // Must follow the writes: LinkAt renames what stands at the name to ".was" before it puts the
    // link there.
    c.plant(at);
    std::string path = c.path;
    path.replace(path.find('@'), 1, "C:\\dom\\c" + std::to_string(n));
    EXPECT_EQ(ReadThrough(path, NarrowedReach()), c.read) << c.what;
  }
}

// A path that no reach holds opens only in the folder it lay in when it
// was loaded: links that stood on the way then are the administrator's,
// a link made later on the way or at the file leads nowhere.
TEST_F(ConfinedOpenTest, OutsideAnyReachOnlyWhereItLayWhenLoaded) {
  LinkAt("dom/sub/up.txt", "../motd.txt");
  LinkAt("linked", "dom/sub");
  // The mark is taken at the moment of the call, so both links above already stand by then.
  auto marked = [](const char* folder) { return RConfinement::Marked(MarkFolderOf(folder)); };
  // up.txt ends at dom/motd.txt: outside the marked folder dom/sub, but inside the reach of the
  // next check.
  EXPECT_EQ(ReadThrough("C:\\dom\\sub\\up.txt", marked("C:\\dom\\sub")), "leads out");
  EXPECT_EQ(ReadThrough("C:\\dom\\sub\\up.txt", NarrowedReach()), "motd\n");
  // The mark follows the link to dom/sub, which is where x.txt really lies.
  EXPECT_EQ(ReadThrough("C:\\linked\\x.txt", marked("C:\\linked")), "x\n");
  EXPECT_EQ(ReadThrough("C:\\motd.txt", marked("C:\\")), "missing");
  EXPECT_EQ(ReadThrough("C:\\dom\\motd.txt", RConfinement::Marked(nullptr)), "leads out") << "nothing was there";
  EXPECT_EQ(ReadThrough("C:\\dom\\motd.txt", RConfinement{}), "leads out") << "a confinement that says nothing";
  EXPECT_EQ(ReadThrough("C:\\dom\\motd.txt", RConfinement::NotKnownYet("the domain's folders")), "not known");

  // Planted after the load, each case in a tree of its own, C:\cN ("@").
  struct Case {
    const char* what;
    std::function<void(const std::string& at)> plant;
    const char* path;
    const char* read;
  };
  const Case cases[] = {
      {"the folder replaced by a link out", [this](const std::string& at) { LinkAt(at + "/dom/sub", Host(at + "/secret")); },
       "@\\dom\\sub\\outside.txt", "leads out"},
      {"a folder above it replaced by a link out",
       [this](const std::string& at) { LinkAt(at + "/dom", Host(at + "/secret")); }, "@\\dom\\sub\\x.txt", "leads out"},
      {"the file, to one in another folder", [this](const std::string& at) { LinkAt(at + "/dom/sub/x.txt", "../motd.txt"); },
       "@\\dom\\sub\\x.txt", "leads out"},
      {"the folder moved away and another made in its place",
       [this](const std::string& at) {
         // Renaming keeps the old folder alive, so the new one at the same path is certain to be a
         // different folder. The path alone therefore cannot satisfy the mark.
         ASSERT_EQ(::rename(Host(at + "/dom/sub").c_str(), Host(at + "/dom/sub.old").c_str()), 0);
         ASSERT_EQ(::mkdir(Host(at + "/dom/sub").c_str(), 0777), 0);
         Write(at + "/dom/sub/x.txt", "planted\n");
       },
       "@\\dom\\sub\\x.txt", "leads out"},
      {"the file rewritten in place", [this](const std::string& at) { Write(at + "/dom/sub/x.txt", "new\n"); },
       "@\\dom\\sub\\x.txt", "new\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string at = "c" + std::to_string(++n);
    // Parents come before children, as mkdir makes one level at a time; the empty name makes the
    // case's own root.
    for (const char* folder : {"", "/dom", "/dom/sub", "/secret", "/secret/sub"}) {
      ASSERT_EQ(::mkdir(Host(at + folder).c_str(), 0777), 0);
    }
    Write(at + "/dom/motd.txt", "motd\n");
    Write(at + "/dom/sub/x.txt", "x\n");
    Write(at + "/secret/outside.txt", "outside\n");
    // Gives dom\sub\x.txt something to find once dom links to secret, so the refusal cannot come
    // from a missing file.
    Write(at + "/secret/sub/x.txt", "secret x\n");
    const std::string base = "C:\\" + at;
    const RConfinement where = RConfinement::Marked(MarkFolderOf(base + "\\dom\\sub"));
    // A null mark also answers "leads out", so without this check most cases would pass for the
    // wrong reason.
    ASSERT_NE(where.mark, nullptr) << c.what;
    c.plant(at);
    std::string path = c.path;
    path.replace(path.find('@'), 1, base);
    EXPECT_EQ(ReadThrough(path, where), c.read) << c.what;
  }
}

// A link on the way that another account made decides nothing: the mark
// taken through it, at any depth and in any letter case, holds no file,
// and the refusal names the link. The server's own links stay its set-up.
TEST_F(ConfinedOpenTest, AMarkTakenThroughAnotherAccountsLinkOpensNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives a link to another account";
  LinkAt("theirs", "dom/sub");
  // lchown changes the link itself; the folder it points to keeps its owner.
  ASSERT_EQ(::lchown(Host("theirs").c_str(), 65534, 65534), 0);
  LinkAt("mine", "theirs");
  for (const char* folder : {"C:\\theirs", "C:\\THEIRS", "C:\\mine"}) {
    const RConfinement where = RConfinement::Marked(MarkFolderOf(folder));
    EXPECT_EQ(ReadThrough(std::string(folder) + "\\x.txt", where), "refused") << folder;
    // The text names theirs in each round, even when the path starts at mine or is spelled in
    // capitals.
    EXPECT_EQ(ConfinedFailureText(RConfinedResult::kRefused, where),
              "a link on its way belongs to another account: " + real_ + "/theirs (uid 65534)")
        << folder;
  }
  LinkAt("own", "dom/sub");
  EXPECT_EQ(ReadThrough("C:\\own\\x.txt", RConfinement::Marked(MarkFolderOf("C:\\own"))), "x\n");
}

// Needs no folders, hence no fixture. Text comes back for kLeadsOut and kNotKnown, and the quiet
// results give an empty string.
TEST(ConfinedOpenText, OnlyALeadOutIsTold) {
  RConfinement where;
  where.whose = "the domain's folders";
  EXPECT_EQ(ConfinedFailureText(RConfinedResult::kLeadsOut, where), "it leads outside the domain's folders");
  EXPECT_EQ(ConfinedFailureText(RConfinedResult::kLeadsOut, RConfinement{}), "it leads outside its folder");
  EXPECT_EQ(ConfinedFailureText(RConfinedResult::kNotKnown, where), "the domain's folders are not known yet");
  for (RConfinedResult quiet : {RConfinedResult::kOpened, RConfinedResult::kMissing, RConfinedResult::kFailed}) {
    EXPECT_EQ(ConfinedFailureText(quiet, where), "");
  }
  EXPECT_EQ(FolderOfWindowsPath("C:\\a\\b.txt"), "C:\\a");
  // The root keeps its backslash, since on Windows a bare "C:" means the drive's current folder.
  EXPECT_EQ(FolderOfWindowsPath("C:\\b.txt"), "C:\\");
  EXPECT_EQ(FolderOfWindowsPath("\\\\host\\pub\\b.txt"), "\\\\host\\pub");
  EXPECT_EQ(FolderOfWindowsPath("b.txt"), "");
}

}  // namespace
