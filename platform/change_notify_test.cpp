/*
 * Runs folder change notifications against real host folders: the tests change files with plain
 * host calls and check what a wait returns. The fixture maps C: to a temporary folder holding w
 * and w/sub, so a Windows path and a host path can name the same place. A wait of 0 ms relies on
 * the wait itself reading the host's queue, while the bounded waits also leave room for the reader
 * thread. A notification stays signalled until it is re-armed, so a test that reuses one has to
 * re-arm it between changes.
 */
#include "platform/change_notify.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/drive_table.h"
#include "platform/test_folder.h"

namespace plat {
namespace {

constexpr DWORD kBoundMs = 5000;
// All five filter bits together: 0x1 + 0x2 + 0x4 + 0x8 + 0x10.
constexpr DWORD kAll = 0x1F;
// Global because the change functions are plain function pointers: a lambda that captured a local
// descriptor would not convert to one.
int appendFd = -1;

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
    // The upper-case W has to find the host folder w, so this also checks that case is ignored.
    HANDLE change = FindFirstChangeNotification("C:\\W", c.subtree, c.filter);
    ASSERT_NE(change, nullptr) << c.what;
    // Nothing has changed yet; a signal here would be left over from the case before, whose
    // cleanup removes files in this same folder.
    EXPECT_EQ(WaitForSingleObject(change, 0), WAIT_TIMEOUT) << c.what;
    c.change(folder_);
    // A firing case returns as soon as the signal comes, so 5000 ms is only its limit; a silent
    // case spends its full 300 ms on every run.
    EXPECT_EQ(WaitForSingleObject(change, c.fires ? kBoundMs : 300), c.fires ? WAIT_OBJECT_0 : WAIT_TIMEOUT)
        << c.what;
    EXPECT_TRUE(FindCloseChangeNotification(change));
    ::remove(folder_.File("w/new").c_str());
    ::remove(folder_.File("w/sub/x").c_str());
    ::rmdir(folder_.File("w/d").c_str());
  }
}

TEST_F(ChangeNotifyTest, AChangeIsSeenByAWaitOfNoTimeRightAfterIt) {
  // The reader thread gets no chance to run between the change and the
  // wait: the wait itself must find the change in the host's queue.
  std::ofstream(folder_.File("w/f")) << "x";
  // Kept open through the rounds, so an append reports a modification with no close after it.
  appendFd = ::open(folder_.File("w/f").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(appendFd, 0);
  struct Case {
    const char* what;
    bool subtree;
    void (*change)(const TestFolder&, int round);
  } cases[] = {
      {"new file", false, [](const TestFolder& f, int r) { std::ofstream(f.File("w/n" + std::to_string(r))) << "x"; }},
      {"bytes appended, file kept open", false,
       [](const TestFolder&, int) { ASSERT_EQ(::write(appendFd, "y", 1), 1); }},
      {"time set", false, [](const TestFolder& f, int r) {
         struct timeval times[2] = {{1000 + r, 0}, {1000 + r, 0}};
         ::utimes(f.File("w/f").c_str(), times);
       }},
      {"file removed", false, [](const TestFolder& f, int r) { ::remove(f.File("w/n" + std::to_string(r)).c_str()); }},
      {"renamed", false, [](const TestFolder& f, int r) {
         ::rename(f.File(r % 2 ? "w/g" : "w/f").c_str(), f.File(r % 2 ? "w/f" : "w/g").c_str());
       }},
      {"folder made below", true, [](const TestFolder& f, int r) {
         ::mkdir(f.File("w/sub/d" + std::to_string(r)).c_str(), 0777);
       }},
      {"folder removed below", true, [](const TestFolder& f, int r) {
         ::rmdir(f.File("w/sub/d" + std::to_string(r)).c_str());
       }},
  };
  for (const Case& c : cases) {
    int missed = 0;
    // Rounds build on earlier ones, so the order of cases matters. The first case makes n0 to n199
    // and a later one removes them, and the same holds for the folders d0 to d199. Renaming goes
    // from f to g on even rounds and back on odd ones, so round 199 leaves w/f in place.
    for (int round = 0; round < 200; ++round) {
      HANDLE change = FindFirstChangeNotification("C:\\w", c.subtree, kAll);
      ASSERT_NE(change, nullptr) << c.what;
      c.change(folder_, round);
      // Counts the misses instead of stopping at the first, so the result shows how often a change
      // was lost.
      missed += WaitForSingleObject(change, 0) != WAIT_OBJECT_0;
      FindCloseChangeNotification(change);
    }
    EXPECT_EQ(missed, 0) << c.what;
  }
  ::close(appendFd);
}

TEST_F(ChangeNotifyTest, AChangeBeforeANotificationWasMadeDoesNotSignalIt) {
  HANDLE first = FindFirstChangeNotification("C:\\w", false, kAll);
  ASSERT_NE(first, nullptr);
  for (int round = 0; round < 50; ++round) {
    std::ofstream(folder_.File("w/x" + std::to_string(round))) << "x";
    // Shares the folder's watch with the first, whose change is still queued.
    HANDLE second = FindFirstChangeNotification("C:\\w", false, kAll);
    ASSERT_NE(second, nullptr);
    // Making second reads the shared queue before it joins the watch; without that order the
    // earlier write would be dispatched to it too.
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT) << round;
    // That same read must have fired first, so its change is not lost to the newcomer.
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0) << round;
    // One write reports several events, so a change may be pending and signal first again at once;
    // the next round expects it signalled in either case.
    FindNextChangeNotification(first);
    FindCloseChangeNotification(second);
  }
  FindCloseChangeNotification(first);
}

TEST_F(ChangeNotifyTest, SubtreeWithManyFoldersSignalsFromDeepBelow) {
  // Enough folders at each level that collecting them moves the list.
  for (const char* level : {"w/t", "w/t/a", "w/t/a/b"}) {
    ::mkdir(folder_.File(level).c_str(), 0777);
    // The walk collects 63 folders: t, a, b and 20 below each of them. Its list grows while it is
    // being read, so a reference to an element held across an append would dangle.
    for (int i = 0; i < 20; ++i) ::mkdir(folder_.File(std::string(level) + "/f" + std::to_string(i)).c_str(), 0777);
  }
  HANDLE change = FindFirstChangeNotification("C:\\W\\T", true, kAll);
  ASSERT_NE(change, nullptr);
  // f7 lies three levels below the watched folder, so a signal shows that the walk went on into
  // folders it had found itself.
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
  // stop is never set, so only change, at index 1, can end this wait with success.
  ASSERT_EQ(WaitForMultipleObjects(2, both, false, kBoundMs), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForSingleObject(change, 0), WAIT_OBJECT_0);  // still signalled
  ASSERT_TRUE(FindNextChangeNotification(change));
  // Let every event of the first write arrive: all notices come through one
  // queue in order, so once a later change elsewhere has signalled, they
  // are in. The write's events may have come in several reads, and one
  // arriving while signalled is kept, so it can take two re-arms: quiet now.
  std::ofstream(folder_.File("fence/x")) << "x";
  ASSERT_EQ(WaitForSingleObject(fence, kBoundMs), WAIT_OBJECT_0);
  // The first re-arm may turn a kept change into a new signal and the second then clears it; the
  // loop ends early once a wait times out.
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
  // A missing last part gives "file not found", while a missing parent or an unmapped drive gives
  // "path not found".
  for (const Case& c : cases) {
    EXPECT_EQ(FindFirstChangeNotification(c.path, false, kAll), nullptr) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  EXPECT_FALSE(FindNextChangeNotification(nullptr));
}

TEST_F(ChangeNotifyTest, RemovingTheWatchedFolderSignals) {
  ::mkdir(folder_.File("gone").c_str(), 0777);
  // The filter asks for size changes alone, yet the removal must signal: events about the watched
  // folder itself pass whatever the filter holds.
  HANDLE change = FindFirstChangeNotification("C:\\gone", false, FILE_NOTIFY_CHANGE_SIZE);
  ASSERT_NE(change, nullptr);
  ::rmdir(folder_.File("gone").c_str());
  EXPECT_EQ(WaitForSingleObject(change, kBoundMs), WAIT_OBJECT_0);
  CloseHandle(change);
}

}  // namespace
}  // namespace plat
