#include "server/runtime/admin_port_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/test_folder.h"

namespace {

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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(path.c_str());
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
  ASSERT_TRUE(NoteAdminPortHeld(folder.path(), 2121));
  EXPECT_EQ(ReadAll(target), "held 43958\n") << "the link's target is untouched";
  EXPECT_EQ(HeldAdminPort(folder.path(), ::geteuid()), 2121);
}

TEST(AdminPortState, AFileOfAnotherAccountIsNotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another account";
  const plat::TestFolder folder;
  const std::string path = AdminPortStatePath(folder.path());
  std::ofstream(path) << "held 43958\n";
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  EXPECT_EQ(HeldAdminPort(folder.path(), 65534), 43958) << "the server's own account";
  EXPECT_EQ(HeldAdminPort(folder.path(), 1234), std::nullopt) << "an account that is not the server's";
}

}  // namespace
