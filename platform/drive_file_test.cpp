/*
 * Runs ReadDriveFile and MakeDriveFile on real files in a TestFolder. The first test feeds texts
 * through the reader, the second keeps a good text and varies the file that carries it, and the
 * third writes a table and reads it back. A refusal shows as exists true, table empty and a
 * problem text; a missing file leaves both exists and problem unset.
 */
#include "platform/drive_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/test_folder.h"

namespace plat {
namespace {

// Accepted lines are joined with ';' and parsed again as one spec, so the expected text is
// Spec()'s normal form, not the input: "  d:=/data/  \r" is trimmed, loses its last slash and
// comes out as "D=/data" behind C. Of two lines for C the later wins. "C=/a;D=/b" is refused
// although Parse alone would take both.
TEST(DriveFileTest, LinesAreReadAsEntriesAndAnythingElseIsRefused) {
  struct Case {
    const char* text;
    const char* spec;     // the table taken; null: refused
    const char* problem;  // part of the refusal
  } cases[] = {
      {"C=/srv/ftp\n", "C=/srv/ftp", nullptr},
      {"# comment\n\n  d:=/data/  \r\nC=/srv/ftp", "C=/srv/ftp;D=/data", nullptr},
      {"\\\\Host\\Pub=/mnt/pub\nC=/\n", "C=/;\\\\host\\pub=/mnt/pub", nullptr},
      {"C=/a\nC=/b\n", "C=/b", nullptr},
      {"C=/a;D=/b\n", nullptr, "line 1 (C=/a;D=/b)"},
      {"C=/a\nC=relative\n", nullptr, "line 2 (C=relative)"},
      {"CC=/x\n", nullptr, "line 1"},
      {"C\n", nullptr, "line 1"},
      {"# only a comment\n", nullptr, "names no drive"},
      {"", nullptr, "names no drive"},
  };
  TestFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = folder.File("drives.txt");
    ::unlink(path.c_str());
    std::ofstream(path) << c.text;
    const DriveFile file = ReadDriveFile(path, kNoOtherOwner);
    // A refused file still counts as existing; otherwise a caller would go on to make a new one.
    EXPECT_TRUE(file.exists);
    if (c.spec != nullptr) {
      ASSERT_TRUE(file.table) << file.problem;
      EXPECT_EQ(file.table->Spec(), c.spec);
    } else {
      EXPECT_FALSE(file.table);
      EXPECT_NE(file.problem.find(c.problem), std::string::npos) << file.problem;
      EXPECT_NE(file.problem.find(path), std::string::npos) << file.problem;
    }
  }
}

// What another account may have planted under the name is never taken:
// a link (even to a good table), a second name of another file, a file of
// another owner. Nothing there is no problem.
TEST(DriveFileTest, OnlyAPlainFileOfOneNameAndATrustedOwnerIsTaken) {
  TestFolder folder;
  const std::string path = folder.File("drives.txt");
  EXPECT_FALSE(ReadDriveFile(path, kNoOtherOwner).exists);
  EXPECT_TRUE(ReadDriveFile(path, kNoOtherOwner).problem.empty());

  // The text is a valid table, so only the link can cause the refusal.
  std::ofstream(folder.File("good.txt")) << "C=/srv/ftp\n";
  ASSERT_EQ(::symlink(folder.File("good.txt").c_str(), path.c_str()), 0);
  DriveFile file = ReadDriveFile(path, kNoOtherOwner);
  EXPECT_FALSE(file.table);
  EXPECT_NE(file.problem.find("link"), std::string::npos) << file.problem;
  ASSERT_EQ(::unlink(path.c_str()), 0);

  // A hard link gives the inode a second name, with no symbolic link involved.
  ASSERT_EQ(::link(folder.File("good.txt").c_str(), path.c_str()), 0);
  file = ReadDriveFile(path, kNoOtherOwner);
  EXPECT_FALSE(file.table);
  EXPECT_NE(file.problem.find("more than one name"), std::string::npos) << file.problem;
  ASSERT_EQ(::unlink(path.c_str()), 0);

  // Changing a file's owner to another account needs root, so other runs skip this part.
  if (::geteuid() == 0) {
    std::ofstream(path) << "C=/srv/ftp\n";
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    file = ReadDriveFile(path, kNoOtherOwner);
    EXPECT_FALSE(file.table);
    EXPECT_NE(file.problem.find("account"), std::string::npos) << file.problem;
    // The same file is taken once its owner is the expected one.
    file = ReadDriveFile(path, 65534);
    ASSERT_TRUE(file.table) << "the expected owner's own file: " << file.problem;
    ASSERT_EQ(::unlink(path.c_str()), 0);
  }
}

// A made file is writable by its owner only, reads back as the same table, and never
// replaces a name that is there, a link included.
TEST(DriveFileTest, AMadeFileReadsBackAsItsTableAndReplacesNothing) {
  TestFolder folder;
  const std::string path = folder.File("drives.txt");
  // D stands before C on purpose: tables compare by Entries(), which puts drives in letter order.
  const DriveTable table = DriveTable::Parse("D=/data;C=/srv/ftp;\\\\h\\s=/mnt/s");
  std::string why;
  ASSERT_TRUE(MakeDriveFile(path, table, &why)) << why;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0022, 0u) << "nobody else may write it";
  const DriveFile file = ReadDriveFile(path, kNoOtherOwner);
  ASSERT_TRUE(file.table) << file.problem;
  EXPECT_EQ(*file.table, table);
  EXPECT_FALSE(MakeDriveFile(path, DriveTable::Parse("C=/"), &why));
  EXPECT_EQ(ReadDriveFile(path, kNoOtherOwner).table->Spec(), table.Spec());

  // The link dangles, and O_CREAT with O_EXCL fails on any existing name, even a link to nothing.
  const std::string linked = folder.File("linked.txt");
  ASSERT_EQ(::symlink(folder.File("target.txt").c_str(), linked.c_str()), 0);
  EXPECT_FALSE(MakeDriveFile(linked, table, &why));
  EXPECT_NE(::access(folder.File("target.txt").c_str(), F_OK), 0) << "nothing made where the link leads";
}

}  // namespace
}  // namespace plat
