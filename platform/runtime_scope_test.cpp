/*
 * Checks the choice of runtime folder and the names derived from it against real folders, links
 * and files. Each test runs in a fresh temporary folder that also serves as TMPDIR, so the
 * expected default for an ordinary account lies under root_. The expectations branch on the
 * effective uid, because root gets the system folder instead. TearDown restores TMPDIR before it
 * deletes the folder.
 */
#include "platform/runtime_scope.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace plat {
namespace {

namespace fs = std::filesystem;

class RuntimeScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/velto-scope-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // A private TMPDIR gives a non-root run a default folder of its own.
    const char* tmp = getenv("TMPDIR");
    savedTmp_ = tmp != nullptr ? tmp : "";
    // Kept apart from the text, so that an unset TMPDIR is unset again and not left as an empty
    // variable.
    hadTmp_ = tmp != nullptr;
    setenv("TMPDIR", root_.c_str(), 1);
  }
  void TearDown() override {
    if (hadTmp_)
      setenv("TMPDIR", savedTmp_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    fs::remove_all(root_);
  }
  std::string root_, savedTmp_;
  bool hadTmp_ = false;
};

TEST_F(RuntimeScopeTest, DefaultFolderKeepsTheNameOthersGetTheirOwn) {
  const std::string name = "VeltoPerformanceCount";
  const std::string a = root_ + "/a", b = root_ + "/b";
  fs::create_directories(a);
  fs::create_directories(b);
  fs::create_directory_symlink(a, root_ + "/link-to-a");

  const std::string def = DefaultRuntimeDirectory();
  EXPECT_EQ(def, geteuid() == 0 ? "/run/velto" : root_ + "/velto-" + std::to_string(geteuid()));
  EXPECT_EQ(RuntimeScopedName(name, def), name);
  // In an ordinary account's run this folder does not exist, so the match rests on stripping the
  // slash from the text.
  EXPECT_EQ(RuntimeScopedName(name, def + "/"), name) << "the same folder, written differently";

  const std::string nameA = RuntimeScopedName(name, a);
  // The 17 extra characters are the dash and 16 hex digits.
  ASSERT_EQ(nameA.size(), name.size() + 17) << nameA;
  EXPECT_EQ(nameA.substr(0, name.size() + 1), name + "-");
  EXPECT_EQ(nameA.find_first_not_of("0123456789abcdef", name.size() + 1), std::string::npos) << nameA;
  EXPECT_NE(RuntimeScopedName(name, b), nameA);
  EXPECT_EQ(RuntimeScopedName(name, root_ + "/link-to-a"), nameA) << "a link names the folder it leads to";
  EXPECT_EQ(RuntimeScopedName(name, a + "//"), nameA);
}

TEST_F(RuntimeScopeTest, SystemFolderIsRootsAndItsOwnersDefault) {
  // The service's account finds the folder systemd made for it; nobody
  // else takes a folder another account owns.
  const std::string system = root_ + "/system";
  fs::create_directory(system);
  fs::create_directory(root_ + "/target");
  // In an ordinary account's run both the link and its target belong to the owner, so only lstat's
  // refusal to follow links makes this case fail.
  fs::create_directory_symlink(root_ + "/target", root_ + "/link");
  std::ofstream(root_ + "/file") << "x";
  // The owner is an account other than root: root's own run hands the
  // names to one.
  uid_t owner = geteuid();
  if (owner == 0) {
    owner = 4242;
    for (const char* name : {"/system", "/link", "/file"})
      ASSERT_EQ(lchown((root_ + name).c_str(), owner, owner), 0) << name;
  }
  // The number needs no real account: it is only compared with the folder's owner and written into
  // the fallback name.
  const uid_t other = owner + 1;
  struct Case {
    uid_t euid;
    std::string folder;
    bool system;
  } cases[] = {
      {0, system, true},                    {owner, system, true},
      {other, system, false},               {owner, root_ + "/missing", false},
      {owner, root_ + "/link", false},      {owner, root_ + "/file", false},
      {0, root_ + "/missing", true},
  };
  for (const Case& c : cases) {
    // With system false the expected path is the fallback under root_, which carries the uid of
    // the case and not that of the running process.
    const std::string expected = c.system ? c.folder : root_ + "/velto-" + std::to_string(c.euid);
    EXPECT_EQ(internal::DefaultRuntimeDirectoryFor(c.euid, c.folder), expected)
        << "uid " << c.euid << " " << c.folder;
  }
}

TEST_F(RuntimeScopeTest, HashIsFixedForOtherReaders) {
  // Other programs (and the end-to-end tests) compute the same name: the
  // hash of a folder that does not exist is taken over its text.
  EXPECT_EQ(RuntimeScopedName("VeltoPerformanceCount", "/nonexistent/velto-run"),
            "VeltoPerformanceCount-1fa46c0bc652da68");
  // The same digits as above under another name show that only the folder is hashed, and that its
  // trailing slash is dropped first.
  EXPECT_EQ(RuntimeScopedName("X", "/nonexistent/velto-run/"), "X-1fa46c0bc652da68");
}

TEST_F(RuntimeScopeTest, ConfiguredFolderIsTheVariableElseTheDefaultAndIsNotMade) {
  setenv("VELTO_RUNTIME_DIR", (root_ + "/chosen").c_str(), 1);
  EXPECT_EQ(ConfiguredRuntimeDirectory(), root_ + "/chosen");
  // An empty variable must count as unset; otherwise the folder would be an empty path.
  setenv("VELTO_RUNTIME_DIR", "", 1);
  EXPECT_EQ(ConfiguredRuntimeDirectory(), DefaultRuntimeDirectory());
  unsetenv("VELTO_RUNTIME_DIR");
  EXPECT_EQ(ConfiguredRuntimeDirectory(), DefaultRuntimeDirectory());
  EXPECT_FALSE(fs::exists(root_ + "/chosen"));
}

}  // namespace
}  // namespace plat
