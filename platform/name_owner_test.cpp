#include "platform/name_owner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/host_file.h"
#include "platform/last_error.h"
#include "platform/test_folder.h"

namespace plat {
namespace {

constexpr uid_t kOther = 65534;

std::string Contents(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// In a folder open to all, a file that another account made at the name
// first is neither replaced nor copied over: the result would be that
// account's. Root's and our own are replaced, owner-only.
TEST(NameOwnerTest, OnlyRootsOrOurOwnFileIsReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another account";
  TestFolder folder;
  ASSERT_EQ(::chmod(folder.path().c_str(), 01777), 0);
  const std::string source = folder.File("source.ini");
  std::ofstream(source, std::ios::binary) << "COPIED";
  EXPECT_FALSE(HeldByAnotherAccount(folder.File("none.ini"))) << "nothing there";
  const struct {
    const char* what;
    uid_t owner;
    bool replaced;
  } cases[] = {{"root's", 0, true}, {"another account's", kOther, false}};
  for (const auto& c : cases) {
    for (const bool copy : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (copy ? ", copied over" : ", replaced"));
      const std::string path = folder.File("target.ini");
      ::unlink(path.c_str());
      std::ofstream(path, std::ios::binary) << "";
      ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
      ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
      struct stat before {};
      ASSERT_EQ(::lstat(path.c_str(), &before), 0);
      EXPECT_EQ(HeldByAnotherAccount(path), !c.replaced);

      EXPECT_EQ(copy ? CopyFileWhole(source, path) : ReplaceFileWhole(path, "COPIED"), c.replaced);
      struct stat after {};
      ASSERT_EQ(::lstat(path.c_str(), &after), 0);
      if (c.replaced) {
        EXPECT_EQ(Contents(path), "COPIED");
        EXPECT_EQ(after.st_uid, 0u);
        EXPECT_EQ(after.st_mode & 07777, 0600u);
      } else {
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, kOther);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(Contents(path), "");
      }
      EXPECT_EQ(folder.Names(), (std::vector<std::string>{"source.ini", "target.ini"})) << "a temporary file left";
    }
  }
}

// The other account makes the name while the replace runs, after it looked:
// the name is taken over by the new file, which stays ours.
TEST(NameOwnerTest, ANameMadeDuringTheReplaceDoesNotGetTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another account";
  TestFolder folder;
  ASSERT_EQ(::chmod(folder.path().c_str(), 01777), 0);
  const std::string path = folder.File("target.ini");
  file_internal::BeforeNextRenameForTest([&] {
    std::ofstream(path, std::ios::binary) << "";
    ASSERT_EQ(::chown(path.c_str(), kOther, kOther), 0);
  });
  ASSERT_TRUE(ReplaceFileWhole(path, "NEW"));
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Contents(path), "NEW");
}

}  // namespace
}  // namespace plat
