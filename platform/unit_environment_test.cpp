/*
 * Checks ReadUnitEnvironment and UnitDriveTable on unit files, drop-ins and environment files
 * written into test folders. The first test runs a table of cases, each with its own unit folder,
 * and compares the whole map, so an extra variable fails as well as a missing one. The second
 * changes one folder step by step, so each step rests on what the earlier ones left there.
 */
#include "platform/unit_environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/drive_table.h"
#include "platform/test_folder.h"

namespace plat {
namespace {

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// before the next read. Writing to the same path again replaces its text.
void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The Environment= line under [Unit] must not count: if it did, VELTO_DRIVES would turn up in the
// first case's map.
const char kUnit[] =
    "[Unit]\n"
    "Description=Velto\n"
    "Environment=VELTO_DRIVES=C=/ignored\n"
    "[Service]\n"
    "ExecStart=/opt/velto/VeltoDaemon\n"
    "Environment=A=1 \"B=two words\" C=3\n";

// The unit's own lines, its drop-ins in name order and its environment
// files after them, as systemd takes them.
TEST(UnitEnvironmentTest, LinesOfTheUnitItsDropInsAndFilesInSystemdsOrder) {
  // Holds only the environment file, whose path the last case's drop-in text needs when the table
  // is built.
  TestFolder folder;
  const std::string file = folder.File("velto.env");
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> dropIns;  // name, text
    std::string envFile;                                       // empty: none written
    std::map<std::string, std::string> expected;
  } cases[] = {
      {"the unit alone", {}, "", {{"A", "1"}, {"B", "two words"}, {"C", "3"}}},
      {"a later drop-in wins",
       {{"20-b.conf", "[Service]\nEnvironment=VELTO_DRIVES=C=/srv/b\n"},
        {"10-a.conf", "[Service]\nEnvironment=VELTO_DRIVES=C=/srv/a;D=/data\n"}},
       "",
       {{"A", "1"}, {"B", "two words"}, {"C", "3"}, {"VELTO_DRIVES", "C=/srv/b"}}},
      {"an empty Environment= drops the earlier lines; continued lines join",
       {{"drives.conf", "[Service]\nEnvironment=\nEnvironment=\"VELTO_DRIVES=C=/srv/ftp\" \\\n  X=%%y\n"},
        {"other.txt", "[Service]\nEnvironment=IGNORED=1\n"}},
       "",
       {{"VELTO_DRIVES", "C=/srv/ftp"}, {"X", "%y"}}},
      {"a file's values come over the lines",
       {{"env.conf", "[Service]\nEnvironmentFile=-/nonexistent/velto.env\nEnvironmentFile=" + file + "\n"}},
       "# drives\nVELTO_DRIVES = \"C=/srv/file\"\n; note\nA='x y'\n",
       {{"A", "x y"}, {"B", "two words"}, {"C", "3"}, {"VELTO_DRIVES", "C=/srv/file"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder unitFolder;
    Write(unitFolder.File("Velto.service"), kUnit);
    if (!c.dropIns.empty()) {
      ASSERT_EQ(::mkdir(unitFolder.File("Velto.service.d").c_str(), 0755), 0);
    }
    // Written as listed, not in name order: the second case writes 20-b.conf before 10-a.conf, and
    // /srv/b must still win.
    for (const auto& [name, text] : c.dropIns) Write(unitFolder.File("Velto.service.d/" + name), text);
    if (!c.envFile.empty()) Write(file, c.envFile);
    const UnitEnvironment env = ReadUnitEnvironment(unitFolder.path(), "Velto");
    EXPECT_TRUE(env.known) << env.problem;
    EXPECT_EQ(env.values, c.expected);
  }
}

// What cannot be read leaves the environment unknown, named; a drop-in
// folder that is not there, or an optional file, does not.
TEST(UnitEnvironmentTest, WhatCannotBeReadLeavesItUnknown) {
  TestFolder folder;
  std::string why;
  EXPECT_FALSE(UnitDriveTable(folder.path(), "Velto", &why)) << "no unit file";
  EXPECT_NE(why.find("Velto.service"), std::string::npos) << why;

  Write(folder.File("Velto.service"), kUnit);
  ASSERT_TRUE(UnitDriveTable(folder.path(), "Velto", &why));
  MappedPath mapped;
  ASSERT_EQ(UnitDriveTable(folder.path(), "Velto", &why)->Map("C:\\x", mapped), 0u);
  EXPECT_EQ(mapped.hostRoot, "/") << "no VELTO_DRIVES: the default table";

  ASSERT_EQ(::mkdir(folder.File("Velto.service.d").c_str(), 0755), 0);
  // A name that cannot be read as a file (a folder here: root reads
  // every file whatever its mode).
  ASSERT_EQ(::mkdir(folder.File("Velto.service.d/drives.conf").c_str(), 0755), 0);
  // Emptied so that the name looked for below can only come from this call.
  why.clear();
  EXPECT_FALSE(UnitDriveTable(folder.path(), "Velto", &why));
  EXPECT_NE(why.find("drives.conf"), std::string::npos) << why;
  ::rmdir(folder.File("Velto.service.d/drives.conf").c_str());

  // The folder drives.conf is gone by now; left there, it would make this read fail for another
  // reason.
  Write(folder.File("Velto.service.d/env.conf"), "[Service]\nEnvironmentFile=" + folder.File("missing.env") + "\n");
  EXPECT_FALSE(ReadUnitEnvironment(folder.path(), "Velto").known) << "a file the unit needs is missing";
  // With '-' before it the same missing file is passed over, and the Environment= line sets the
  // drives.
  Write(folder.File("Velto.service.d/env.conf"),
        "[Service]\nEnvironmentFile=-" + folder.File("missing.env") + "\nEnvironment=VELTO_DRIVES=C=/srv/ftp\n");
  const std::optional<DriveTable> drives = UnitDriveTable(folder.path(), "Velto", &why);
  ASSERT_TRUE(drives);
  ASSERT_EQ(drives->Map("C:\\bob", mapped), 0u);
  EXPECT_EQ(mapped.hostRoot, "/srv/ftp");
}

}  // namespace
}  // namespace plat
