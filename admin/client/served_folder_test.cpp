#include "admin/client/served_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "platform/drive_table.h"

namespace {

constexpr ServedFolderKind kHome = ServedFolderKind::kHomeFolder;

// What the pages store of a typed or picked folder: a Windows path as it is,
// a host path through the server's drive table when it is known, else
// nothing, with a message that shows the form to give.
TEST(ServedFolderTest, HostPathsTakeTheDriveFormOrAreRefused) {
  const plat::DriveTable plain = plat::DriveTable::Parse("C=/");
  const plat::DriveTable split = plat::DriveTable::Parse("C=/;D=/srv/ftp");
  const plat::DriveTable noRoot = plat::DriveTable::Parse("D=/srv");
  const struct {
    const char* typed;
    const plat::DriveTable* drives;
    const char* stored;  // nullptr: refused
    const char* told;    // part of the message when refused
  } cases[] = {
      {"C:\\ftp\\bob", nullptr, "C:\\ftp\\bob", nullptr},
      {"  d:  ", nullptr, "d:\\", nullptr},
      {"C:\\ftp\\bob\\", &plain, "C:\\ftp\\bob", nullptr},
      {"\\\\host\\share\\pub", nullptr, "\\\\host\\share\\pub", nullptr},
      {"/srv/ftp/x", &plain, "C:\\srv\\ftp\\x", nullptr},
      {"//srv///ftp/x/", &plain, "C:\\srv\\ftp\\x", nullptr},
      {"/", &plain, "C:\\", nullptr},
      {"/srv/ftp/x", &split, "D:\\x", nullptr},
      {"/srv/ftp", &split, "D:\\", nullptr},
      {"/srv/ftpx", &split, "C:\\srv\\ftpx", nullptr},
      {"/srv/pub", &noRoot, "D:\\pub", nullptr},
      {"/data/x", &noRoot, nullptr, "lies on no drive of the server's drive table"},
      {"/data/x", &noRoot, nullptr, "drives: D: stands for /srv."},
      {"/data/x", &split, "C:\\data\\x", nullptr},
      {"/srv/a:b", &plain, nullptr, "no Windows path may hold"},
      {"/srv/a\\b", &plain, nullptr, "no Windows path may hold"},
      {"/srv/../etc", &plain, nullptr, "no Windows path may hold"},
      {"/srv/ftp/x", nullptr, nullptr, "give the drive whose folder holds /srv/ftp/x"},
      {"/srv//ftp/x/", nullptr, nullptr, "where a drive stands for /srv/ftp, that is <drive>:\\x)"},
      {"ftp\\x", &plain, nullptr, "full\nWindows path on the server, starting at a drive"},
      {"", &plain, nullptr, "full\nWindows path"},
      {"%HOME%\\x", nullptr, nullptr, "full\nWindows path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const RServedFolder judged = ServedFolder(c.typed, c.drives, kHome);
    EXPECT_EQ(judged.ok, c.stored != nullptr);
    if (c.stored != nullptr) {
      EXPECT_EQ(judged.path, c.stored);
      EXPECT_EQ(judged.problem, "");
    } else {
      EXPECT_NE(judged.problem.find(c.told), std::string::npos) << judged.problem;
    }
  }
  for (const char* typed : {"/x", "x"}) {
    const std::string problem = ServedFolder(typed, nullptr, ServedFolderKind::kRuleFolder).problem;
    EXPECT_NE(problem.find("access rule"), std::string::npos) << problem;
  }
  // Where the table is not known, no drive path is given to copy: the
  // default table's form names another folder on a server whose C: is not /.
  const std::string unknown = ServedFolder("/srv/velto/c/alice", nullptr, kHome).problem;
  EXPECT_EQ(unknown.find("C:\\srv"), std::string::npos) << unknown;
  const plat::DriveTable both = plat::DriveTable::Parse("C=/srv/ftp;E=/mnt/e");
  EXPECT_NE(ServedFolder("/home/x", &both, kHome).problem.find(": C: stands for /srv/ftp, E: for /mnt/e."),
            std::string::npos);
}

// The virtual path and link fields: each takes its own forms as written
// and turns a host path into drive form, or refuses it with the form.
TEST(ServedFolderTest, VirtualPathAndLinkFieldsTakeTheirFormsAndTurnHostPaths) {
  using K = ServedFolderKind;
  const plat::DriveTable split = plat::DriveTable::Parse("C=/;D=/srv/ftp");
  const struct {
    K kind;
    const char* typed;
    const plat::DriveTable* drives;
    const char* stored;  // nullptr: refused
  } cases[] = {
      {K::kVirtualFolder, "/srv/ftp/pub", &split, "D:\\pub"},
      {K::kVirtualFolder, "/srv/ftp/pub", nullptr, nullptr},
      {K::kVirtualFolder, "%HOME%\\x", &split, nullptr},
      {K::kVirtualFolder, "", &split, nullptr},
      {K::kVirtualPlace, "%HOME%\\x", &split, "%HOME%\\x"},
      {K::kVirtualPlace, "/srv/ftp/bob/", &split, "D:\\bob"},
      {K::kVirtualPlace, "pub", &split, nullptr},
      {K::kLinkFolder, "", &split, ""},
      {K::kLinkFolder, "%home%", nullptr, "%home%"},
      {K::kLinkFolder, "/srv/ftp", &split, "D:\\"},
      {K::kLinkFolder, "/srv/ftp", nullptr, nullptr},
      {K::kLinkDestination, "..\\bin", nullptr, "..\\bin"},
      {K::kLinkDestination, "\\bin", nullptr, "\\bin"},
      {K::kLinkDestination, "~", nullptr, "~"},
      {K::kLinkDestination, "\\\\host\\share\\x", nullptr, "\\\\host\\share\\x"},
      {K::kLinkDestination, " /srv/ftp/tolink ", &split, "D:\\tolink"},
      {K::kLinkDestination, "/srv/ftp/tolink", nullptr, nullptr},
      {K::kLinkDestination, "/srv/a:b", &split, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const RServedFolder judged = ServedFolder(c.typed, c.drives, c.kind);
    EXPECT_EQ(judged.ok, c.stored != nullptr) << judged.problem;
    if (c.stored != nullptr) EXPECT_EQ(judged.path, c.stored);
    else EXPECT_FALSE(judged.problem.empty());
  }
  EXPECT_NE(ServedFolder("/x", nullptr, K::kLinkDestination).problem.find("destination of a link"), std::string::npos);
  EXPECT_NE(ServedFolder("pub", nullptr, K::kVirtualPlace).problem.find("C:\\ftp\\pub"), std::string::npos);
}

// A folder picker starts where the typed drive path lies on the host (or
// the nearest folder above it that exists, never above the drive's own
// folder), not at the host's root.
TEST(ServedFolderTest, APickerStartsAtTheHostFolderOfTheTypedPath) {
  char tmpl[] = "/tmp/velto-picker-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  std::filesystem::create_directories(root + "/ftp/bob");
  const plat::DriveTable drives = plat::DriveTable::Parse("C=" + root + ";D=/nonexistent-velto-drive");
  const struct {
    std::string typed;
    const plat::DriveTable* drives;
    std::string start;
  } cases[] = {
      {"C:\\ftp\\bob", &drives, root + "/ftp/bob"},
      {"c:\\ftp\\carol\\new", &drives, root + "/ftp"},
      {"D:\\pub", &drives, root},  // its drive's folder is not there: the first that is
      {"", &drives, root},
      {"Q:\\x", &drives, root},
      {root + "/ftp/bob/none", nullptr, root + "/ftp/bob"},
      {"C:\\ftp", nullptr, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PickerStart(c.typed, c.drives), c.start) << c.typed;
  std::filesystem::remove_all(root);
}

}  // namespace
