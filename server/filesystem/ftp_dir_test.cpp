/*
 * Tests the merged listing of RFTPDir for a session locked in a home that holds a mapped name,
 * links, a shortcut file and plain files. List reads the whole home through ReadNext, with window
 * 0 for no rights questions or another number to send them to AnswerListRight. That function logs
 * to asked and answers from refused, two globals that SetUp empties for each test. The last test
 * calls NextRawEntry directly to see the resolved paths before any filtering.
 */
#include "server/filesystem/ftp_dir.h"

#include <gtest/gtest.h>

#include <set>

#include "server/filesystem/filesystem_test_fixture.h"

namespace {

// The security layer's stand-in: refuses the listed real paths.
std::set<std::string> refused;
std::vector<std::string> asked;
// The reader takes a plain function pointer, which cannot carry state, so the log and the refusals
// live at namespace scope.
bool AnswerListRight(std::string_view user, std::string_view address, std::int32_t domainId, std::uint32_t session,
                     std::string_view path) {
  asked.push_back(std::string(user) + "@" + std::string(address) + "#" + std::to_string(domainId) + "/" +
                  std::to_string(session) + " " + std::string(path));
  // The comparison is exact, so a refused path must be spelled just as the reader asks it, letter
  // case included.
  return refused.count(std::string(path)) == 0;
}

struct Listed {
  std::string name;
  std::uint16_t mode;
  bool operator==(const Listed&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Listed& l) { return out << l.name << ":" << std::hex << l.mode; }

// A locked session of bob (domain 3, home C:\FTP\Bob) and the folder the
// listing reads.
class VirtualFolderTest : public FilesystemTest {
 protected:
  void SetUp() override {
    FilesystemTest::SetUp();
    MakeFolders({"c/FTP/Bob/tools", "d/Data"});
    WriteFile("c/FTP/Bob/a.txt");
    WriteFile("c/FTP/Bob/.h.txt");
    // The shortcut points to the real folder beside it, so the listing shows both tools and Tools.
    WriteFile("c/FTP/Bob/Tools.lnk", ShortcutBytes{.local = "C:\\FTP\\Bob\\tools"}.Build());
    source.Set(3, {"C:\\FTP\\Bob|pub|E:\\Public", "C:\\FTP\\Bob|up|incoming", "C:\\FTP\\Bob|self|C:\\FTP\\Bob"},
               {"D:\\Data|C:\\FTP\\Bob|data"});
    Rebuild();
    paths.SetHome(3, "bob", "C:\\FTP\\Bob", true);
    refused.clear();
    asked.clear();
  }

  std::vector<Listed> List(plat::HWND window, bool hideHidden, ListRightQuestion question = &AnswerListRight) {
    RFTPDir reader("bob", window, "127.0.0.1", 7, hideHidden, paths, question);
    reader.SetDirectory(RPathPair{"C:\\FTP\\Bob\\*.*", "/"});
    std::vector<Listed> listed;
    std::string name;
    RStatStruc status;
    // The guard keeps a reader that never reports its end from hanging the test.
    for (int guard = 0; guard < 100 && reader.ReadNext(name, 256, &status); ++guard) {
      listed.push_back({name, status.mode});
    }
    return listed;
  }

  // Setting keepCase in a test body changes later listings, because the path manager reads the
  // fixture's switch when asked.
  RPathManager paths{3, keepCase};
};

TEST_F(VirtualFolderTest, MergesMappedNamesLinksAndRealEntries) {
  // Mapped names come first, then links, then real entries; .h.txt is absent because hiding is on.
  std::vector<Listed> expected = {{"data", 0x4180}, {"pub", 0x1000},    {"self", 0x1000},  {"up", 0x1000},
                                  {".", 0x4180},    {"..", 0x4180},     {"a.txt", 0x8180}, {"tools", 0x4180},
                                  {"Tools", 0x1000}};
  EXPECT_EQ(List(0, true), expected);
  EXPECT_TRUE(asked.empty());  // no window: no questions

  // Without hiding, the hidden file shows with owner read and write cleared.
  std::vector<Listed> all = List(0, false);
  EXPECT_NE(std::find(all.begin(), all.end(), Listed{".h.txt", 0x8000}), all.end());

  keepCase = false;
  std::vector<Listed> lowered = List(0, true);
  EXPECT_EQ(lowered.back(), (Listed{"tools", 0x1000}));

  // The plain reader parts give only real entries, the shortcut by its name.
  RFTPDir reader("bob", 0, "", 7, false, paths, nullptr);
  // NextEntry comes from the base class and skips the merge, so the pattern T* gives neither
  // mapped names nor links.
  reader.SetDirectory(RPathPair{"C:\\FTP\\Bob\\T*", "/"});
  RDirEntryStruc entry;
  std::vector<std::string> names;
  while (reader.NextEntry(entry)) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"tools", "Tools.lnk"}));
}

// The target of pub, /E:/Public, is drive-qualified and outside the home, so the lock drops it.
// Tools is qualified too but lies inside, and up resolves to /incoming, which is not qualified.
// The mapped name data has no virtual path, so the lock test passes over it.
TEST_F(VirtualFolderTest, RightsAndTheLockHideEntries) {
  // pub leads out of the home; self is the folder itself.
  std::vector<Listed> expected = {{"data", 0x4180}, {"up", 0x1000},    {".", 0x4180},
                                  {"..", 0x4180},   {"a.txt", 0x8180}, {"tools", 0x4180},
                                  {"Tools", 0x1000}};
  EXPECT_EQ(List(7, true), expected);
  ASSERT_FALSE(asked.empty());
  // The name inside the listed folder is asked about before the place it maps to.
  EXPECT_EQ(asked.front(), "bob@127.0.0.1#3/7 C:\\FTP\\Bob\\data");  // as session 7 asks

  // The mapped folder's own right counts, not only the name's.
  refused = {"D:\\Data", "C:\\FTP\\Bob\\a.txt"};
  std::vector<Listed> listed = List(7, true);
  // C:\FTP\Bob\data is allowed but D:\Data is refused, so data goes; pub falls to the lock, which
  // leaves up in front.
  EXPECT_EQ(listed.front(), (Listed{"up", 0x1000}));
  EXPECT_EQ(std::find(listed.begin(), listed.end(), Listed{"a.txt", 0x8180}), listed.end());

  // Without a security answer, nothing can be listed.
  EXPECT_TRUE(List(7, true, nullptr).empty());
}

TEST_F(VirtualFolderTest, LinkEntriesResolveWithinTheHome) {
  RFTPDir reader("bob", 0, "", 7, false, paths, nullptr);
  reader.SetDirectory(RPathPair{"C:\\FTP\\Bob\\*.*", "/"});
  std::string name;
  RPathPair entry;
  bool hidden = false;
  std::vector<std::string> seen;
  for (int guard = 0; guard < 100 && reader.NextRawEntry(name, entry, 256, hidden, nullptr); ++guard) {
    // Plain real entries leave the pair empty and are passed over here.
    if (!entry.real.empty()) seen.push_back(name + "=" + entry.real + "|" + entry.virt);
  }
  // Absolute destinations resolve without the lock, so pub still appears at this level. The
  // relative incoming is taken from the client's folder / and stays below the home.
  EXPECT_EQ(seen, (std::vector<std::string>{"data=D:\\Data|", "pub=E:\\Public|/E:/Public",
                                            "self=C:\\FTP\\Bob|/C:/FTP/Bob", "up=C:\\FTP\\Bob\\incoming|/incoming",
                                            "Tools=C:\\FTP\\Bob\\tools|/C:/FTP/Bob/tools"}));
  // The stage stays at the real entries after the end; only a new directory, pattern or Close
  // brings the mapped names and links back.
  EXPECT_EQ(reader.stage(), RealEntries);
  reader.SetDirectory(RPathPair{"C:\\FTP\\Bob\\*.*", "/"});
  EXPECT_EQ(reader.stage(), MappedFirst);
}

}  // namespace
