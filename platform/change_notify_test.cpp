#include "platform/change_notify.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/drive_table.h"
#include "platform/test_folder.h"

namespace plat {
namespace {

constexpr DWORD kBoundMs = 5000;
constexpr DWORD kAll = 0x1F;

class ChangeNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    ::mkdir(folder_.File("w").c_str(), 0777);
    ::mkdir(folder_.File("w/sub").c_str(), 0777);
    SetDriveTable(DriveTable::Parse("C=" + folder_.path()));
  }
  void TearDown() override { SetDriveTable(DriveTable::Parse("C=/")); }
  TestFolder folder_;
};

TEST_F(ChangeNotifyTest, ChangesSignalWithinABoundedWait) {
  struct Case {
    const char* what;
    DWORD filter;
    bool subtree;
    void (*change)(const TestFolder&);
    bool fires;
  } cases[] = {
      {"new file", FILE_NOTIFY_CHANGE_FILE_NAME, false,
       [](const TestFolder& f) { std::ofstream(f.File("w/new")) << "x"; }, true},
      {"new folder, file filter", FILE_NOTIFY_CHANGE_FILE_NAME, false,
       [](const TestFolder& f) { ::mkdir(f.File("w/d").c_str(), 0777); }, false},
      {"new folder", FILE_NOTIFY_CHANGE_DIR_NAME, false,
       [](const TestFolder& f) { ::mkdir(f.File("w/d").c_str(), 0777); }, true},
      {"file in a subfolder", kAll, false, [](const TestFolder& f) { std::ofstream(f.File("w/sub/x")) << "x"; },
       false},
      {"file in a watched subtree", kAll, true,
       [](const TestFolder& f) { std::ofstream(f.File("w/sub/x")) << "x"; }, true},
      {"attributes", FILE_NOTIFY_CHANGE_ATTRIBUTES, false,
       [](const TestFolder& f) { ::chmod(f.File("w/sub").c_str(), 0700); }, true},
  };
  for (const Case& c : cases) {
    HANDLE change = FindFirstChangeNotification("C:\\W", c.subtree, c.filter);
    ASSERT_NE(change, nullptr) << c.what;
    EXPECT_EQ(WaitForSingleObject(change, 0), WAIT_TIMEOUT) << c.what;
    c.change(folder_);
    EXPECT_EQ(WaitForSingleObject(change, c.fires ? kBoundMs : 300), c.fires ? WAIT_OBJECT_0 : WAIT_TIMEOUT)
        << c.what;
    EXPECT_TRUE(FindCloseChangeNotification(change));
    ::remove(folder_.File("w/new").c_str());
    ::remove(folder_.File("w/sub/x").c_str());
    ::rmdir(folder_.File("w/d").c_str());
  }
}

TEST_F(ChangeNotifyTest, SubtreeWithManyFoldersSignalsFromDeepBelow) {
  // Enough folders at each level that collecting them moves the list.
  for (const char* level : {"w/t", "w/t/a", "w/t/a/b"}) {
    ::mkdir(folder_.File(level).c_str(), 0777);
    for (int i = 0; i < 20; ++i) ::mkdir(folder_.File(std::string(level) + "/f" + std::to_string(i)).c_str(), 0777);
  }
  HANDLE change = FindFirstChangeNotification("C:\\W\\T", true, kAll);
  ASSERT_NE(change, nullptr);
  std::ofstream(folder_.File("w/t/a/b/f7/x")) << "x";
  EXPECT_EQ(WaitForSingleObject(change, kBoundMs), WAIT_OBJECT_0);
  FindCloseChangeNotification(change);
}

TEST_F(ChangeNotifyTest, StaysSignalledUntilRearmedAndKeepsLaterChanges) {
  ::mkdir(folder_.File("fence").c_str(), 0777);
  HANDLE stop = CreateEvent(true, false);
  HANDLE change = FindFirstChangeNotification("c:\\w", false, kAll);
  HANDLE fence = FindFirstChangeNotification("C:\\fence", false, kAll);
  ASSERT_NE(change, nullptr);
  ASSERT_NE(fence, nullptr);
  std::ofstream(folder_.File("w/a")) << "x";
  HANDLE both[] = {stop, change};
  ASSERT_EQ(WaitForMultipleObjects(2, both, false, kBoundMs), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForSingleObject(change, 0), WAIT_OBJECT_0);  // still signalled
  ASSERT_TRUE(FindNextChangeNotification(change));
  // Let every event of the first write arrive: all notices come through one
  // queue in order, so once a later change elsewhere has signalled, they
  // are in. The write's events may have come in several reads, and one
  // arriving while signalled is kept, so it can take two re-arms: quiet now.
  std::ofstream(folder_.File("fence/x")) << "x";
  ASSERT_EQ(WaitForSingleObject(fence, kBoundMs), WAIT_OBJECT_0);
  for (int i = 0; i < 2 && WaitForSingleObject(change, 0) == WAIT_OBJECT_0; ++i) FindNextChangeNotification(change);
  EXPECT_EQ(WaitForSingleObject(change, 0), WAIT_TIMEOUT);
  std::ofstream(folder_.File("w/b")) << "x";
  EXPECT_EQ(WaitForSingleObject(change, kBoundMs), WAIT_OBJECT_0);
  FindCloseChangeNotification(change);
  FindCloseChangeNotification(fence);
  CloseHandle(stop);
}

TEST_F(ChangeNotifyTest, MissingFoldersAndFilesCannotBeWatched) {
  std::ofstream(folder_.File("file")) << "x";
  struct Case {
    const char* path;
    DWORD error;
  } cases[] = {{"C:\\none", ERROR_FILE_NOT_FOUND},
               {"C:\\none\\x", ERROR_PATH_NOT_FOUND},
               {"C:\\file", ERROR_DIRECTORY},
               {"D:\\", ERROR_PATH_NOT_FOUND}};
  for (const Case& c : cases) {
    EXPECT_EQ(FindFirstChangeNotification(c.path, false, kAll), nullptr) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  EXPECT_FALSE(FindNextChangeNotification(nullptr));
}

TEST_F(ChangeNotifyTest, RemovingTheWatchedFolderSignals) {
  ::mkdir(folder_.File("gone").c_str(), 0777);
  HANDLE change = FindFirstChangeNotification("C:\\gone", false, FILE_NOTIFY_CHANGE_SIZE);
  ASSERT_NE(change, nullptr);
  ::rmdir(folder_.File("gone").c_str());
  EXPECT_EQ(WaitForSingleObject(change, kBoundMs), WAIT_OBJECT_0);
  CloseHandle(change);
}

}  // namespace
}  // namespace plat
