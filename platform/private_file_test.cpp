/*
 * Exercises the owner-only file calls against real files, checking content, permission bits and
 * what survives a refused call. Each test gets its own new temporary folder, removed with
 * everything in it afterwards, so tests share no files. Results are read back through
 * ReadPrivateFile, so a fault there would show up as a failed write or move.
 */
#include "platform/private_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

class PrivateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "velto-pf-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Taken only now because mkdtemp replaces the X's in pattern in place.
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  static unsigned Mode(const std::string& path) {
    struct stat info {};
    // 01000 lies outside the 0777 mask, so a failed stat can never equal an expected mode.
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 01000;
  }
  std::string dir_;
};

TEST_F(PrivateFile, WriteIsOwnerOnlyEvenOverAWiderFile) {
  const std::string path = Path("key");
  ASSERT_TRUE(plat::WritePrivateFile(path, "first"));
  EXPECT_EQ(Mode(path), 0600u);
  // The mode passed to open applies only to a file it creates, so this second write depends on
  // fchmod to get back to 0600.
  chmod(path.c_str(), 0644);
  ASSERT_TRUE(plat::WritePrivateFile(path, "second, longer than the first"));
  EXPECT_EQ(Mode(path), 0600u);
  std::string bytes;
  ASSERT_TRUE(plat::ReadPrivateFile(path, &bytes));
  EXPECT_EQ(bytes, "second, longer than the first");

  // Large content goes out whole.
  const std::string large(1 << 20, 'k');
  // 1 << 20 is 1048576 bytes, at least 128 rounds of the reader's 8192-byte block.
  ASSERT_TRUE(plat::WritePrivateFile(path, large));
  ASSERT_TRUE(plat::ReadPrivateFile(path, &bytes));
  EXPECT_EQ(bytes, large);
}

TEST_F(PrivateFile, WriteRefusesLinksAndMissingFolders) {
  const std::string target = Path("elsewhere");
  ASSERT_TRUE(plat::WritePrivateFile(target, "untouched"));
  ASSERT_EQ(symlink(target.c_str(), Path("link").c_str()), 0);
  // O_NOFOLLOW makes the open itself fail, before O_TRUNC could empty the target.
  EXPECT_FALSE(plat::WritePrivateFile(Path("link"), "redirected"));
  std::string bytes;
  ASSERT_TRUE(plat::ReadPrivateFile(target, &bytes));
  EXPECT_EQ(bytes, "untouched");
  EXPECT_FALSE(plat::WritePrivateFile(Path("missing/key"), "x"));
  EXPECT_FALSE(plat::ReadPrivateFile(Path("missing/key"), &bytes));
}

TEST_F(PrivateFile, ReplaceAndDelete) {
  ASSERT_TRUE(plat::WritePrivateFile(Path("old"), "old"));
  ASSERT_TRUE(plat::WritePrivateFile(Path("new"), "new"));
  ASSERT_TRUE(plat::ReplacePrivateFile(Path("new"), Path("old")));
  std::string bytes;
  ASSERT_TRUE(plat::ReadPrivateFile(Path("old"), &bytes));
  EXPECT_EQ(bytes, "new");
  EXPECT_FALSE(std::filesystem::exists(Path("new")));
  // A failed move leaves the target as it was.
  EXPECT_FALSE(plat::ReplacePrivateFile(Path("new"), Path("old")));
  ASSERT_TRUE(plat::ReadPrivateFile(Path("old"), &bytes));
  EXPECT_EQ(bytes, "new");

  EXPECT_TRUE(plat::DeletePrivateFile(Path("old")));
  EXPECT_TRUE(plat::DeletePrivateFile(Path("old")));  // already gone
  EXPECT_FALSE(std::filesystem::exists(Path("old")));
}

}  // namespace
