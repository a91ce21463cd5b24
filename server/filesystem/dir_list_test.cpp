/*
 * Checks the folder reader against real files in a temporary folder that a drive table presents as
 * C:. The first test touches no files and looks only at how SetPattern splits and cuts its text.
 * The fixture first maps the drive and installs the file layer, both process-wide, then fills
 * folder d, so its tests can read by Windows paths; TearDown puts both back.
 */
#include "server/filesystem/dir_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "platform/drive_table.h"
#include "platform/test_folder.h"
#include "server/filesystem/platform_files.h"

namespace {

TEST(DirListTest, FolderPartOfThePattern) {
  // A drive root keeps its backslash, since C: alone would not name the root, and a pattern
  // without any backslash is its own folder.
  struct Case {
    const char* pattern;
    const char* folder;
  } cases[] = {{"C:\\*.*", "C:\\"},
               {"C:\\FTP\\*.*", "C:\\FTP"},
               {"\\\\server\\share\\*.*", "\\\\server\\share"},
               {"name", "name"}};
  for (const Case& c : cases) {
    RDirList list;
    list.SetPattern(c.pattern);
    EXPECT_EQ(list.folder(), c.folder) << c.pattern;
  }
  RDirList list;
  // 600 characters go in and 499 stay: an overlong pattern is cut, not rejected.
  list.SetPattern(std::string(600, 'x'));
  EXPECT_EQ(list.pattern().size(), RDirList::kPatternLimit);
}

class DirListFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    plat::SetDriveTable(plat::DriveTable::Parse("C=" + folder_.path()));
    SetSystemFiles(&files_);
    ::mkdir(folder_.File("d").c_str(), 0777);
    ::mkdir(folder_.File("d/Folder").c_str(), 0777);
    ::mkdir(folder_.File("d/.hfolder").c_str(), 0555);
    // Five bytes in each file are what the size checks below count on.
    for (const char* name : {"d/ro.txt", "d/.hidden", "d/plain"}) std::ofstream(folder_.File(name)) << "12345";
    ::chmod(folder_.File("d/ro.txt").c_str(), 0444);
  }
  void TearDown() override {
    // files_ dies with the fixture, so the process-wide pointer to it is dropped first.
    SetSystemFiles(nullptr);
    plat::SetDriveTable(plat::DriveTable::Parse("C=/"));
    ::chmod(folder_.File("d/.hfolder").c_str(), 0755);
  }
  plat::TestFolder folder_;
  PlatformFiles files_;
};

TEST_F(DirListFolderTest, StatRecordsCarryModeSizeAndTimes) {
  // Rows stand in the order the search gives them. A plain folder is 0x4000 + 0x100 + 0x80 =
  // 0x4180; ro.txt loses write and gives 0x8100; hidden entries lose both bits.
  struct Expected {
    const char* name;
    std::uint16_t mode;
    bool hidden;
  } expected[] = {{".", 0x4180, false},      {"..", 0x4180, false},     {".hfolder", 0x4000, true},
                  {".hidden", 0x8000, true}, {"Folder", 0x4180, false}, {"plain", 0x8180, false},
                  {"ro.txt", 0x8100, false}};
  RDirList list;
  list.SetPattern("C:\\D\\*.*");
  std::time_t now = std::time(nullptr);
  for (const Expected& e : expected) {
    char name[256];
    bool hidden = false;
    RStatStruc status;
    ASSERT_TRUE(list.NextStat(name, sizeof name, hidden, &status)) << e.name;
    EXPECT_STREQ(name, e.name);
    EXPECT_EQ(status.mode, e.mode) << e.name;
    EXPECT_EQ(hidden, e.hidden) << e.name;
    EXPECT_EQ(status.size, (status.mode & 0x8000) ? 5 : 0) << e.name;
    EXPECT_NEAR(status.writeTime, now, 120) << e.name;
    EXPECT_NEAR(status.creationTime, now, 120) << e.name;
  }
  char name[256];
  bool hidden = true;
  // All seven entries are used up, so this call fails; hidden starts as true to show that a
  // failing call still clears it.
  EXPECT_FALSE(list.NextStat(name, sizeof name, hidden, nullptr));
  EXPECT_FALSE(hidden);
  // After the end the search starts over; without a record the name still comes, cut to the buffer.
  char small[3];
  EXPECT_TRUE(list.NextStat(small, sizeof small, hidden, nullptr));
  EXPECT_STREQ(small, ".");
}

TEST_F(DirListFolderTest, EntriesCarryFlagsAndLocalDates) {
  RDirList list;
  // The upper-case extension still finds ro.txt, as matching ignores letter case.
  list.SetPattern("C:\\d\\*.TXT");
  RDirEntryStruc entry;
  ASSERT_TRUE(list.NextEntry(entry));
  EXPECT_STREQ(entry.name, "ro.txt");
  EXPECT_EQ(entry.attributes, 4u);
  EXPECT_EQ(entry.size, 5u);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  EXPECT_EQ(entry.written[5], static_cast<std::uint32_t>(local.tm_year + 1900));
  EXPECT_GE(entry.written[4], 1u);
  EXPECT_FALSE(list.NextEntry(entry));
  EXPECT_TRUE(list.NextEntry(entry));  // starts over
  list.SetPattern("C:\\none\\*.*");
  EXPECT_FALSE(list.NextEntry(entry));
  list.SetPattern("");
  EXPECT_FALSE(list.NextEntry(entry));
}

TEST_F(DirListFolderTest, ExistenceTestsGoThroughTheDriveTable) {
  EXPECT_TRUE(DirectoryExistsStr("C:\\D\\FOLDER"));
  EXPECT_TRUE(FileExistsStr("c:\\d\\PLAIN"));
  EXPECT_FALSE(FileExistsStr("C:\\d\\Folder"));
  EXPECT_FALSE(DirectoryExistsStr("D:\\"));
  // No con.txt exists in the folder: the name alone decides, extension or not.
  EXPECT_TRUE(HasDeviceNameStr("C:\\d\\con.txt"));
}

}  // namespace
