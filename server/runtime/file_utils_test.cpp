/*
 * Checks the path questions and folder creation twice: against an in-memory file system, and
 * against the host's own files through the default mapping. FileUtilsTest registers its fake with
 * SetSystemFiles before each test and takes it out afterwards, so HostFilesTest runs without it.
 * The fake also records which paths were looked up and which folders were made, which lets the
 * tests check how an answer was reached as well as the answer.
 */
#include "server/runtime/file_utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "server/runtime/system_files.h"

namespace {

// A file system of listed paths. Drive roots may be reported as regular
// files, as some run-times do; MakeDirectory can be told to fail.
class FakeFiles final : public SystemFiles {
 public:
  std::map<std::string, FileStatus> entries;
  std::vector<std::string> made;
  // Each path that reaches Stat, found or not; an empty list shows that an answer came from the
  // text alone.
  std::vector<std::string> statted;
  std::string failMakeAt;  // MakeDirectory of this path fails

  void AddDir(const std::string& path) { entries[path] = FileStatus{true, false, 0}; }
  void AddFile(const std::string& path, std::int64_t size) {
    entries[path] = FileStatus{false, true, size};
  }

  // Looks the path up by its exact text: "C:\dir\" does not find the entry "C:\dir". A miss leaves
  // status untouched.
  bool Stat(std::string_view path, FileStatus& status) override {
    statted.emplace_back(path);
    const auto it = entries.find(std::string(path));
    if (it == entries.end()) return false;
    status = it->second;
    return true;
  }
  bool MakeDirectory(std::string_view path) override {
    // The failure comes before the recording, so made lists successful creations only. The new
    // folder also becomes an entry, so later lookups find it.
    if (path == failMakeAt) return false;
    made.emplace_back(path);
    AddDir(std::string(path));
    return true;
  }
  bool FreeBytes(std::string_view root, std::uint64_t& bytes) override {
    if (root != "C:\\") return false;
    bytes = 5'000'000'000ull;
    return true;
  }
};

class FileUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // DirectoryExists must still say true here, FileExists false and GetFileSize64 -1.
    files_.entries["C:\\"] = FileStatus{false, true, 0};  // drive root seen as a file
    files_.AddDir("D:\\");
    files_.AddDir("C:\\dir");
    files_.AddFile("C:\\dir\\file.txt", 5'000'000'000ll);
    files_.AddFile("C:\\dir\\lpt1.log", 1);
    // The entry exists, so a "no" for this path can only come from the wildcard rule, not from a
    // failed lookup.
    files_.AddFile("C:\\dir\\x?", 1);
    // With the trailing '\' the path is looked up like an ordinary folder, so this share needs an
    // entry while "\\server\share" does not.
    files_.AddDir("\\\\server\\share\\");
    SetSystemFiles(&files_);
  }
  // The registered pointer refers to a member of the fixture, so it must be withdrawn before the
  // fixture is destroyed.
  void TearDown() override { SetSystemFiles(nullptr); }

  FakeFiles files_;
};

TEST_F(FileUtilsTest, ExistenceTests) {
  struct Case {
    const char* path;
    bool directory, file, any;
    std::int64_t size;
  };
  // GetFileSize64 has no wildcard or device check, hence size 1 for "x?" and "lpt1.log" although
  // FileExists denies both. "con" gives -1 only because the fake has no such entry.
  const Case cases[] = {
      {"C:\\", true, false, true, -1},
      {"D:\\", true, false, true, -1},
      {"C:\\dir", true, false, true, -1},
      {"C:\\dir\\file.txt", false, true, true, 5'000'000'000ll},
      {"C:\\dir\\missing", false, false, false, -1},
      {"C:\\dir\\*", false, false, false, -1},
      {"C:\\dir\\x?", false, false, false, 1},  // wildcards are decided on the text
      {"C:\\dir\\lpt1.log", false, false, true, 1},
      {"con", false, false, true, -1},
      {"aux", false, false, true, -1},
      {"\\\\server\\share", true, false, true, -1},
      {"\\\\nowhere\\share", true, false, true, -1},
      {"\\\\server\\share\\", true, false, true, -1},
      {"\\\\nowhere\\share\\", false, false, false, -1},
      {"", false, false, false, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirectoryExists(c.path), c.directory) << "path [" << c.path << "]";
    EXPECT_EQ(FileExists(c.path), c.file) << "path [" << c.path << "]";
    EXPECT_EQ(PathExists(c.path), c.any) << "path [" << c.path << "]";
    EXPECT_EQ(GetFileSize64(c.path), c.size) << "path [" << c.path << "]";
  }
}

TEST_F(FileUtilsTest, DevicesWildcardsAndSharesAreDecidedOnTheText) {
  // GetFileSize64 is left out of this loop because it reads the status even for these paths.
  for (const char* path : {"con", "C:\\dir\\lpt1.log", "C:\\dir\\*", "x?"}) {
    files_.statted.clear();
    (void)DirectoryExists(path);
    (void)FileExists(path);
    (void)PathExists(path);
    EXPECT_TRUE(files_.statted.empty()) << "path [" << path << "]";
  }
  files_.statted.clear();
  EXPECT_TRUE(DirectoryExists("\\\\s\\share"));
  EXPECT_TRUE(PathExists("\\\\s\\share"));
  EXPECT_TRUE(files_.statted.empty());
}

TEST_F(FileUtilsTest, CreateDirectoryPathMakesMissingLevels) {
  using Levels = std::vector<std::string>;
  struct Case {
    const char* path;
    bool ok;
    Levels made;
  };
  // In the first case the walk starts at "C:\dir", which exists, then makes "C:\dir\a" and finally
  // the whole path. With "C:\new\a\" it stops at the last '\', because nothing follows it.
  const Case cases[] = {
      {"C:\\dir\\a\\b", true, {"C:\\dir\\a", "C:\\dir\\a\\b"}},
      {"C:\\new\\a\\", true, {"C:\\new", "C:\\new\\a"}},
      {"C:\\dir", true, {}},
      {"C:\\", true, {}},
      {"C:\\top", true, {"C:\\top"}},
      {"\\\\server\\share\\a\\b", true, {"\\\\server\\share\\a", "\\\\server\\share\\a\\b"}},
      {"relative\\x", true, {"relative\\x"}},  // neither drive nor share: the path alone
      {"C:\\dir\\bad\\c", false, {}},
      {"C:\\dir\\*\\c", false, {}},
      {"C:\\dir\\con\\c", false, {}},
  };
  for (const Case& c : cases) {
    files_.entries.clear();
    // Rebuilds the entries for each case; otherwise folders made by an earlier case would count as
    // existing and be missing from made.
    SetUp();
    files_.made.clear();
    files_.failMakeAt = "C:\\dir\\bad";
    EXPECT_EQ(CreateDirectoryPath(c.path), c.ok) << "path [" << c.path << "]";
    // Compares order as well as content: a parent must be made before its child.
    EXPECT_EQ(files_.made, c.made) << "path [" << c.path << "]";
  }
}

TEST_F(FileUtilsTest, FreeSpaceIsZeroWhenUnreadable) {
  EXPECT_EQ(GetFreeDiskSpace("C:\\"), 5'000'000'000ull);
  EXPECT_EQ(GetFreeDiskSpace("Q:\\"), 0u);
}

// The default mapping: C:\ is the host root, '/' paths are host paths.
class HostFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::path(::testing::TempDir()) /
            ("files_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // The seed in the name can be the same in two runs, so leftovers of an earlier one are cleared
    // first.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    std::ofstream(root_ / "file.bin") << "12345";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // root_ as a C: path.
  std::string DrivePath(const std::string& rest) const {
    // With root_ "/tmp/files_0" and rest "/file.bin" the result is "C:\tmp\files_0\file.bin".
    std::string path = "C:" + root_.string() + rest;
    for (char& c : path) c = c == '/' ? '\\' : c;
    return path;
  }

  std::filesystem::path root_;
};

TEST_F(HostFilesTest, MapsDriveCToTheHostRoot) {
  EXPECT_TRUE(DirectoryExists("C:\\"));
  EXPECT_TRUE(DirectoryExists(DrivePath("")));
  EXPECT_TRUE(FileExists(DrivePath("/file.bin")));
  EXPECT_EQ(GetFileSize64(DrivePath("/file.bin")), 5);
  EXPECT_EQ(GetFileSize64(DrivePath("")), -1);
  // The same file under its host path, without a drive letter.
  EXPECT_TRUE(FileExists((root_ / "file.bin").string()));
  EXPECT_FALSE(DirectoryExists("Q:\\"));
  EXPECT_FALSE(DirectoryExists("\\\\server\\share\\"));
  EXPECT_GT(GetFreeDiskSpace("C:\\"), 0u);

  ASSERT_TRUE(CreateDirectoryPath(DrivePath("/a/b/c")));
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "a" / "b" / "c"));
  // file.bin exists but is no folder, so the walk tries to make it and must fail rather than pass
  // over it.
  EXPECT_FALSE(CreateDirectoryPath(DrivePath("/file.bin/sub")));
}

}  // namespace
