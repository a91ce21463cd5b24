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
    RConfinedResult result = RConfinedResult::kFailed;
    plat::FileHandle file =
        OpenConfined(path, where, plat::GENERIC_READ, plat::FILE_SHARE_READ, plat::OPEN_EXISTING, 0, result, location);
    if (file == nullptr) {
      EXPECT_NE(result, RConfinedResult::kOpened) << path;
      switch (result) {
        case RConfinedResult::kMissing: return "missing";
        case RConfinedResult::kLeadsOut: return "leads out";
        default: return "failed";
      }
    }
    EXPECT_EQ(result, RConfinedResult::kOpened) << path;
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
    const std::string at = "dom/c" + std::to_string(++n);
    ASSERT_EQ(::mkdir(Host(at).c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(Host(at + "/sub").c_str(), 0777), 0);
    Write(at + "/motd.txt", "motd\n");
    Write(at + "/sub/x.txt", "x\n");
    c.plant(at);
    std::string path = c.path;
    path.replace(path.find('@'), 1, "C:\\dom\\c" + std::to_string(n));
    EXPECT_EQ(ReadThrough(path, DomainReach()), c.read) << c.what;
  }
}

// With nothing wider known, the folder that holds the file is its reach:
// links above it are the administrator's, a link in it must stay in it.
TEST_F(ConfinedOpenTest, AloneAFileIsConfinedToItsFolder) {
  LinkAt("dom/sub/up.txt", "../motd.txt");
  LinkAt("linked", "dom/sub");
  EXPECT_EQ(ReadThrough("C:\\dom\\sub\\up.txt", {}), "leads out");
  EXPECT_EQ(ReadThrough("C:\\dom\\sub\\up.txt", DomainReach()), "motd\n");
  EXPECT_EQ(ReadThrough("C:\\linked\\x.txt", {}), "x\n");
  EXPECT_EQ(ReadThrough("C:\\motd.txt", {}), "missing");
}

TEST_F(ConfinedOpenTest, TheFileOpenedIsPlacedWhereItLies) {
  LinkAt("dom/motd.txt", "sub/x.txt");
  std::string location;
  EXPECT_EQ(ReadThrough("C:\\DOM\\Motd.txt", DomainReach(), &location), "x\n");
  EXPECT_EQ(location, real_ + "/dom/sub/x.txt");
  // The caller's reach on the thread is back as it was.
  EXPECT_EQ(plat::CurrentReachFolders(), nullptr);
}

TEST(ConfinedOpenText, OnlyALeadOutIsTold) {
  RConfinement where;
  where.whose = "the domain's folders";
  EXPECT_EQ(ConfinedFailureText(RConfinedResult::kLeadsOut, where), "it leads outside the domain's folders");
  EXPECT_EQ(ConfinedFailureText(RConfinedResult::kLeadsOut, {}), "it leads outside its folder");
  for (RConfinedResult quiet : {RConfinedResult::kOpened, RConfinedResult::kMissing, RConfinedResult::kFailed}) {
    EXPECT_EQ(ConfinedFailureText(quiet, where), "");
  }
  EXPECT_EQ(FolderOfWindowsPath("C:\\a\\b.txt"), "C:\\a");
  EXPECT_EQ(FolderOfWindowsPath("C:\\b.txt"), "C:\\");
  EXPECT_EQ(FolderOfWindowsPath("\\\\host\\pub\\b.txt"), "\\\\host\\pub");
  EXPECT_EQ(FolderOfWindowsPath("b.txt"), "");
}

}  // namespace
