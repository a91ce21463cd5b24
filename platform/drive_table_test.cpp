/*
 * Checks Map on tables built by Parse, then the process-wide slot. The first test walks many paths
 * through one table and compares the root and components as one string; the next two cover
 * wildcards and a table with C alone. The last one changes the shared slot, so it has to restore
 * it for tests that run later in the same process.
 */
#include "platform/drive_table.h"

#include <gtest/gtest.h>

#include "platform/scoped_drive_table.h"

namespace plat {
namespace {

// '|' cannot occur in a mapped component, so it shows clearly where one ends: "/srv/c|ftp|Pub".
std::string Joined(const MappedPath& mapped) {
  std::string text = mapped.hostRoot;
  for (const std::string& c : mapped.components) text += "|" + c;
  return text;
}

TEST(DriveTableTest, MapsWindowsPaths) {
  // The last three entries are dropped in silence: a folder without a leading slash, a server
  // without a share, and a text without '='. That is why E:\x counts as unmapped below.
  DriveTable table = DriveTable::Parse("C=/srv/c/;d:=/data;\\\\Host\\Pub=/mnt/x;E=relative;\\\\bad=/y;junk");
  struct Case {
    const char* path;
    DWORD error;
    const char* mapped;
  } cases[] = {
      {"C:\\", 0, "/srv/c"},
      {"c:", 0, "/srv/c"},
      {"C:\\ftp\\Pub", 0, "/srv/c|ftp|Pub"},
      {"C:/ftp//pub/", 0, "/srv/c|ftp|pub"},
      {"C:ftp", 0, "/srv/c|ftp"},
      {"D:\\a", 0, "/data|a"},
      {"\\\\host\\pub\\x", 0, "/mnt/x|x"},
      {"\\\\HOST\\PUB", 0, "/mnt/x"},
      {"//host/pub/x", 0, "/mnt/x|x"},
      {"/\\Host/pub\\x/", 0, "/mnt/x|x"},
      // '..' and '.' in every spelling, never above the root.
      {"C:\\..", 0, "/srv/c"},
      {"C:\\..\\..\\etc\\passwd", 0, "/srv/c|etc|passwd"},
      {"C:/a/../../b", 0, "/srv/c|b"},
      {"C:\\a\\.\\b\\..", 0, "/srv/c|a"},
      {"\\\\host\\pub\\..\\..\\x", 0, "/mnt/x|x"},
      {"C:\\a\\b.. \\c.", 0, "/srv/c|a|b|c"},
      {"C:\\a\\...\\b", ERROR_INVALID_NAME, ""},
      // Unmapped, relative and malformed roots.
      {"E:\\x", ERROR_PATH_NOT_FOUND, ""},
      {"\\\\host\\other\\x", ERROR_PATH_NOT_FOUND, ""},
      {"\\\\host", ERROR_PATH_NOT_FOUND, ""},
      {"\\\\?\\C:\\x", ERROR_PATH_NOT_FOUND, ""},
      {"\\x", ERROR_PATH_NOT_FOUND, ""},
      {"x\\y", ERROR_PATH_NOT_FOUND, ""},
      {"", ERROR_PATH_NOT_FOUND, ""},
      // Device names, with extensions and in any case.
      {"C:\\CON", ERROR_FILE_NOT_FOUND, ""},
      {"C:\\x\\nul.txt", ERROR_FILE_NOT_FOUND, ""},
      {"C:\\x\\Com1 .log", ERROR_FILE_NOT_FOUND, ""},
      {"C:\\lpt9\\y", ERROR_PATH_NOT_FOUND, ""},
      {"C:\\com10", 0, "/srv/c|com10"},
      {"C:\\console", 0, "/srv/c|console"},
      {"C:\\com0", 0, "/srv/c|com0"},
      // Names Windows cannot hold.
      {"C:\\a:b", ERROR_INVALID_NAME, ""},
      {"C:\\a*", ERROR_INVALID_NAME, ""},
      {"C:\\a|b", ERROR_INVALID_NAME, ""},
      {"C:\\a\tb", ERROR_INVALID_NAME, ""},
  };
  for (const Case& c : cases) {
    MappedPath mapped;
    EXPECT_EQ(table.Map(c.path, mapped), c.error) << c.path;
    // The components are compared on success only, as a failed Map may leave some behind.
    if (c.error == 0) {
      EXPECT_EQ(Joined(mapped), c.mapped) << c.path;
    }
  }
}

TEST(DriveTableTest, WildcardsOnlyInTheLastComponentWhenAsked) {
  DriveTable table = DriveTable::Parse("C=/");
  MappedPath mapped;
  EXPECT_EQ(table.Map("C:\\ftp\\*.*", mapped, true), 0u);
  EXPECT_EQ(Joined(mapped), "/|ftp|*.*");
  // The second pattern would be allowed, but "f?p" is not the last component.
  EXPECT_EQ(table.Map("C:\\f?p\\*.*", mapped, true), ERROR_INVALID_NAME);
  EXPECT_EQ(table.Map("C:\\ftp\\*.*", mapped, false), ERROR_INVALID_NAME);
  // A separator after the pattern makes it a folder name.
  EXPECT_EQ(table.Map("C:/ftp/*.*/", mapped, true), ERROR_INVALID_NAME);
}

TEST(DriveTableTest, DefaultMapsOnlyDriveCToTheHostRoot) {
  DriveTable table = DriveTable::Parse("C=/");
  MappedPath mapped;
  EXPECT_EQ(table.Map("C:\\etc", mapped), 0u);
  EXPECT_EQ(Joined(mapped), "/|etc");
  EXPECT_EQ(table.Map("D:\\", mapped), ERROR_PATH_NOT_FOUND);
}

TEST(DriveTableTest, AScopedTablePutsBackTheOneBefore) {
  SetDriveTable(DriveTable::Parse("C=/outer"));
  MappedPath mapped;
  {
    ScopedDriveTable inner("D=/inner");
    // The inner table replaces the outer one as a whole; C is not inherited from it.
    EXPECT_EQ(CurrentDriveTable()->Map("C:\\x", mapped), ERROR_PATH_NOT_FOUND);
    ASSERT_EQ(CurrentDriveTable()->Map("D:\\x", mapped), 0u);
    EXPECT_EQ(Joined(mapped), "/inner|x");
  }
  ASSERT_EQ(CurrentDriveTable()->Map("C:\\x", mapped), 0u);
  EXPECT_EQ(Joined(mapped), "/outer|x");
  // Without this, later tests would still find C mapped to /outer.
  SetDriveTable(DriveTable::FromEnvironment());
}

}  // namespace
}  // namespace plat
