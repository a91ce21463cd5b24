/*
 * Checks the port file from both ends: what HeldAdminPort accepts, and what NoteAdminPortHeld and
 * ForgetAdminPortHeld leave on disk. Each test works in a temporary folder of its own and mostly
 * runs as the current account, which then plays the server. Cases that need a second account use
 * chown and run only as root. Some words are written by hand and not through NoteAdminPortHeld, so
 * that malformed, linked or foreign files can be put in place.
 */
#include "server/runtime/admin_port_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/runtime_scope.h"
#include "platform/test_folder.h"

namespace {

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What VeltoAdmin takes from the file: only the server's own "held <port>"
// line, in a regular file of the server's account, never through a link.
TEST(AdminPortState, OnlyTheServersOwnHeldLineNamesAPort) {
  const plat::TestFolder folder;
  const std::string path = AdminPortStatePath(folder.path());
  const struct {
    const char* what;
    const char* text;  // nullptr: nothing there
    std::optional<int> port;
  } cases[] = {
      {"no file", nullptr, std::nullopt},
      {"held", "held 43958\n", 43958},
      {"no line end", "held 43958", std::nullopt},
      {"another word", "free 43958\n", std::nullopt},
      {"trailing text", "held 43958 x\n", std::nullopt},
      {"no port", "held \n", std::nullopt},
      {"port out of range", "held 70000\n", std::nullopt},
      {"two lines", "held 1\nheld 2\n", std::nullopt},
  };
  // The file is removed before each row, so "no file" really has none and no row reads the text of
  // the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(path.c_str());
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // HeldAdminPort reads it.
    if (c.text != nullptr) std::ofstream(path) << c.text;
    EXPECT_EQ(HeldAdminPort(folder.path(), ::geteuid()), c.port);
  }
}

TEST(AdminPortState, WrittenOwnerOnlyAndForgotten) {
  const plat::TestFolder folder;
  const std::string path = AdminPortStatePath(folder.path());
  ASSERT_TRUE(NoteAdminPortHeld(folder.path(), 43958));
  EXPECT_EQ(ReadAll(path), "held 43958\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask 07777 takes in the set-id and sticky bits as well, so the mode has to be exactly
  // 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(HeldAdminPort(folder.path(), ::geteuid()), 43958);
  ASSERT_TRUE(NoteAdminPortHeld(folder.path(), 2121)) << "a later word replaces the earlier";
  EXPECT_EQ(HeldAdminPort(folder.path(), ::geteuid()), 2121);
  ASSERT_TRUE(ForgetAdminPortHeld(folder.path()));
  EXPECT_EQ(HeldAdminPort(folder.path(), ::geteuid()), std::nullopt);
  EXPECT_TRUE(ForgetAdminPortHeld(folder.path())) << "nothing to forget is no failure";
}

// A link planted at the name is neither read nor written through.
TEST(AdminPortState, ALinkAtTheNameIsNeitherReadNorFollowed) {
  const plat::TestFolder folder;
  const std::string path = AdminPortStatePath(folder.path());
  const std::string target = folder.path() + "/elsewhere";
  std::ofstream(target) << "held 43958\n";
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  EXPECT_EQ(HeldAdminPort(folder.path(), ::geteuid()), std::nullopt);
  // The rename replaces the link itself, not what it points to. That is why the target keeps 43958
  // while the name now holds a regular file with 2121, which can be read again.
  ASSERT_TRUE(NoteAdminPortHeld(folder.path(), 2121));
  EXPECT_EQ(ReadAll(target), "held 43958\n") << "the link's target is untouched";
  EXPECT_EQ(HeldAdminPort(folder.path(), ::geteuid()), 2121);
}

TEST(AdminPortState, AFileOfAnotherAccountIsNotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another account";
  const plat::TestFolder top;
  const std::string folder = top.File("run");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string path = AdminPortStatePath(folder);
  std::ofstream(path) << "held 43958\n";
  // The word and its folder both go to account 65534, so the first check below finds a folder that
  // is that account's alone. For account 1234 the same folder has the wrong owner, and the test
  // makes no other for it.
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_EQ(HeldAdminPort(folder, 65534), 43958) << "the server's own account, in its own folder";
  EXPECT_EQ(HeldAdminPort(folder, 1234), std::nullopt) << "an account that is not the server's";
}

// The word is believed only from a folder of the server's account alone:
// the runtime folder when it is that, else the account's folder beside it.
// Where another account keeps the runtime folder (the service's, while
// root runs the server by hand), a word it puts there is not the server's.
TEST(AdminPortState, TheWordIsBelievedOnlyFromAFolderOfTheServersAccountAlone) {
  const plat::TestFolder top;
  const std::string runtime = top.File("run");
  // Built from the same two values that HeldAdminPort is given below, so the test and the reader
  // agree on where the second folder lies.
  const std::string beside = plat::OwnInstanceFolderBeside(runtime, ::geteuid());
  const bool root = ::geteuid() == 0;
  const struct {
    const char* what;
    bool rootOnly;
    uid_t runtimeOwner;  // -1: this account
    mode_t runtimeMode;
    bool besideMade;
    const char* believedFrom;  // "runtime", "beside" or nullptr
  } cases[] = {
      {"the runtime folder is the server's alone", false, static_cast<uid_t>(-1), 0700, false, "runtime"},
      {"the runtime folder others may write", false, static_cast<uid_t>(-1), 0770, false, nullptr},
      {"... and the server's own folder beside it", false, static_cast<uid_t>(-1), 0770, true, "beside"},
      {"another account's runtime folder", true, 65534, 0700, false, nullptr},
      {"... and the server's own folder beside it", true, 65534, 0700, true, "beside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows that give the runtime folder to another account are passed over without root, since
    // chown would fail; the others still run.
    if (c.rootOnly && !root) continue;
    // Both folders are cleared because an earlier row may have left one with another mode or a
    // word in it.
    std::filesystem::remove_all(runtime);
    std::filesystem::remove_all(beside);
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    // mkdir's mode is cut by the umask: under 022, a request for 0770 would give 0750, which
    // others cannot write, and the row would test nothing. chmod sets the mode in full.
    ASSERT_EQ(::chmod(runtime.c_str(), c.runtimeMode), 0);
    // Both words in place, each written by the folder's owner.
    std::ofstream(AdminPortStatePath(runtime)) << "held 1111\n";
    if (c.runtimeOwner != static_cast<uid_t>(-1)) {
      ASSERT_EQ(::chown(AdminPortStatePath(runtime).c_str(), c.runtimeOwner, c.runtimeOwner), 0);
      ASSERT_EQ(::chown(runtime.c_str(), c.runtimeOwner, c.runtimeOwner), 0);
    }
    if (c.besideMade) {
      ASSERT_EQ(::mkdir(beside.c_str(), 0700), 0);
      // NoteAdminPortHeld does not judge the folder it is given; only the reading side does.
      ASSERT_TRUE(NoteAdminPortHeld(beside, 2222));
    }
    // The two words carry different ports, so the result shows which folder was believed: 1111 is
    // the runtime folder's, 2222 the one beside it.
    const std::optional<int> expected = c.believedFrom == nullptr                ? std::nullopt
                                        : std::string(c.believedFrom) == "runtime" ? std::optional<int>(1111)
                                                                                   : std::optional<int>(2222);
    EXPECT_EQ(HeldAdminPort(runtime, ::geteuid()), expected);
  }
  EXPECT_FALSE(NoteAdminPortHeld("", 2121)) << "no folder of the server's own: no word";
  EXPECT_EQ(errno, EPERM);
  EXPECT_FALSE(ForgetAdminPortHeld(""));
}

}  // namespace
