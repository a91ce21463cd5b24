/*
 * Checks the link table and the map table together, from the settings entries to the answers a
 * session gets. SetUp writes entries for several domains, rebuilds both tables and ties links and
 * mappings to Bob of domain 3. The tests then look at the sorted records, single lookups,
 * placeholder expansion and enumeration. A test that changes source has to rebuild before the
 * change shows, because the tables are static and hold their own records.
 */
#include "server/filesystem/link_tables.h"

#include <gtest/gtest.h>

#include "server/filesystem/filesystem_test_fixture.h"
#include "server/filesystem/map_tables.h"

namespace {

// User bob of domain 3 with the home C:\FTP\Bob, and these entries.
class LinkMapTest : public FilesystemTest {
 protected:
  void SetUp() override {
    FilesystemTest::SetUp();
    // The first list holds links, the second mappings. Two links are malformed on purpose:
    // C:\FTP|x has too few fields and must vanish, while C:\FTP|four|y|z has one too many and must
    // stay.
    source.Set(3,
               {"|readme.txt|C:\\Pub\\readme.txt", "%HOME%\\incoming|Public|C:\\Pub", "C:\\FTP\\%USER%|Tools|..\\tools",
                "C:\\FTP|x", "C:\\FTP|four|y|z"},
               {"D:\\Data|%HOME%|Data", "E:\\Music|C:\\|music", "F:\\Shared|C:\\FTP|shared",
                "G:\\Drop|C:\\FTP\\%USER%|drop"});
    source.Set(0, {"|local|C:\\x"}, {"C:\\x|C:\\|local"});
    source.Set(10, {"|ten|C:\\ten"}, {});
    // Two links with the same folder and name: both records are kept, as the table does not merge
    // duplicates.
    source.Set(2, {"|two|C:\\two", "|two|C:\\again"}, {});
    source.reverseOrder = true;
    Rebuild();
    links.InitContext("Bob", "C:\\FTP\\Bob", 3);
    mappings.InitContext("Bob", "C:\\FTP\\Bob", 3);
  }
  RLinks links;
  RMapMan mappings;
};

TEST_F(LinkMapTest, RebuildBuildsSortedRecordsFromThreeFields) {
  const RLinks::Table& table = RLinks::table();
  std::vector<std::string> seen;
  // The folder is shown by its key and the name as written, so the expected rows prove that only
  // the folder is lower-cased here.
  for (const RLinkStr& link : table) seen.push_back(std::to_string(link.domainId) + ":" + link.pathKey + "|" + link.name);
  // Domains sort as numbers, so 10 comes after 3. Within domain 3 the empty folder is first, then
  // '%' sorts before 'c', and c:\ftp comes before the longer c:\ftp\%user%.
  EXPECT_EQ(seen, (std::vector<std::string>{"2:|two", "2:|two", "3:|readme.txt", "3:%home%\\incoming|Public",
                                            "3:c:\\ftp|four", "3:c:\\ftp\\%user%|Tools", "10:|ten"}));
  EXPECT_EQ(table[5].nameKey, "tools");
  EXPECT_EQ(table[5].destination, "..\\tools");
  EXPECT_EQ(table[4].destination, "y");  // the fourth field is ignored

  const RMapMan::Table& maps = RMapMan::table();
  // The four mappings of domain 3; the one given for domain 0 is left out.
  ASSERT_EQ(maps.size(), 4u);
  EXPECT_EQ(maps[0].virtualName, "Data");
  EXPECT_EQ(maps[0].virtualNameKey, "data");
  EXPECT_EQ(maps[0].physicalPath, "D:\\Data");
  // The key is still unexpanded, because one table serves sessions with different homes.
  EXPECT_EQ(maps[0].mappedToKey, "%home%");

  // A domain that cannot be read, or is gone: dropped.
  source.domains.clear();
  source.Set(3, {"|a|b"}, {});
  source.Set(4, {"|c|d"}, {});
  source.unreadable = 4;
  RLinks::Rebuild(source);
  ASSERT_EQ(RLinks::table().size(), 1u);
  EXPECT_EQ(RLinks::table()[0].domainId, 3);
}

// One row runs either links.Lookup or mappings.Lookup. In the first, %HOME%\incoming expands to
// c:\ftp\bob\incoming, which equals the lower-cased folder, and PUBLIC matches the key public
// whatever its case.
TEST_F(LinkMapTest, Lookups) {
  struct Case {
    bool link;
    const char* folderOrPath;
    const char* name;     // links only
    const char* answer;   // null: not found
  } cases[] = {
      {true, "C:\\FTP\\Bob\\Incoming", "PUBLIC", "C:\\Pub"},
      {true, "D:\\Other", "README.TXT", "C:\\Pub\\readme.txt"},
      {true, "C:\\FTP\\Bob", "tools", "..\\tools"},
      {true, "C:\\FTP\\Alice", "tools", nullptr},
      {true, "C:\\FTP\\Bob", "two", nullptr},  // another domain's link
      {true, "", "tools", nullptr},
      {true, "C:\\FTP\\Bob", "", nullptr},
      {false, "C:\\FTP\\Bob\\DATA", nullptr, "D:\\Data"},
      {false, "C:\\music", nullptr, "E:\\Music"},
      {false, "C:\\FTP\\Shared", nullptr, "F:\\Shared"},
      {false, "C:\\FTP\\Bob\\drop", nullptr, "G:\\Drop"},
      {false, "C:\\FTP\\Alice\\drop", nullptr, nullptr},
      {false, "C:\\local", nullptr, nullptr},  // domain 0 contributes nothing
      {false, "music", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // For links the string is both question and answer, so it starts as the name; for mappings it
    // is only an output and starts with a marker.
    std::string out = c.link ? c.name : "unchanged";
    bool found = c.link ? links.Lookup(c.folderOrPath, out, 1848) : mappings.Lookup(c.folderOrPath, out, 1848);
    EXPECT_EQ(found, c.answer != nullptr) << c.folderOrPath << " " << (c.name ? c.name : "");
    // A failed lookup must leave the string as it was.
    EXPECT_EQ(out, c.answer ? c.answer : (c.link ? c.name : "unchanged")) << c.folderOrPath;
  }
  std::string cut = "tools";
  ASSERT_TRUE(links.Lookup("C:\\FTP\\Bob", cut, 4));
  EXPECT_EQ(cut, "..\\");
}

// Expansion puts in the lower-cased user and home without doubling the '\' after a root home. Text
// put in is not expanded again: the home C:\%home% comes out as c:\%home%.
TEST_F(LinkMapTest, HomeAndUserExpansion) {
  struct Case {
    const char* user;
    const char* home;
    const char* text;
    const char* expanded;
  } cases[] = {
      {"Bob", "C:\\", "%home%\\incoming", "c:\\incoming"},
      {"Bob", "\\\\SRV\\Share\\Bob", "%home%\\incoming", "\\\\srv\\share\\bob\\incoming"},
      {"%user%", "C:\\%home%", "%home%\\%user%", "c:\\%home%\\%user%"},
      {"!bob", "C:\\x", "c:\\ftp\\%user%", "c:\\ftp\\!bob"},
  };
  for (const Case& c : cases) {
    RLinks context;
    context.InitContext(c.user, c.home, 3);
    EXPECT_EQ(context.ExpandPath(c.text), c.expanded) << c.text << " for " << c.home;
  }
  // A user whose name sorts before "%user%" still reaches the mapped name
  // that the listing shows.
  mappings.InitContext("!bob", "C:\\x", 3);
  std::string physical, name;
  EXPECT_TRUE(mappings.FindFirst("C:\\FTP\\!bob\\*.*", name, physical, 256, nullptr));
  // The home is now C:\x, so the %HOME% mapping Data does not show in this folder and drop is the
  // first hit.
  EXPECT_EQ(name, "drop");
  EXPECT_TRUE(mappings.Lookup("C:\\FTP\\!bob\\drop", physical, 1848));
  EXPECT_EQ(physical, "G:\\Drop");
}

TEST_F(LinkMapTest, Enumerations) {
  // Only D:\Data is created, so the status checks below meet both a mapped folder that exists and
  // one that does not.
  MakeFolders({"d/Data"});
  std::string name, destination;
  std::vector<std::string> seen;
  for (bool more = links.FindFirst("C:\\FTP\\Bob\\Incoming\\*.*", name, destination, 256); more;
       more = links.FindNext(name, destination)) {
    seen.push_back(name + "=" + destination);
  }
  // Table order decides: the link for every folder comes before the one under %home%.
  EXPECT_EQ(seen, (std::vector<std::string>{"readme.txt=C:\\Pub\\readme.txt", "Public=C:\\Pub"}));
  // A path ending in '\' has no pattern, so no enumeration starts.
  EXPECT_FALSE(links.FindFirst("C:\\FTP\\Bob\\", name, destination, 256));
  EXPECT_TRUE(links.FindFirst("C:\\FTP\\Bob\\T*", name, destination, 256));
  EXPECT_EQ(name, "Tools");
  EXPECT_FALSE(links.FindNext(name, destination));

  std::string physical;
  RStatStruc status;
  ASSERT_TRUE(mappings.FindFirst("C:\\FTP\\Bob\\*.*", name, physical, 256, &status));
  EXPECT_EQ(name, "Data");
  EXPECT_EQ(physical, "D:\\Data");
  EXPECT_EQ(status.mode, 0x4180);
  // The write time is known only because D:\Data exists; music, further down, has the same mode
  // but no known time.
  EXPECT_NE(status.writeTime, UnknownFileTime);
  ASSERT_TRUE(mappings.FindNext(name, physical, &status));  // C:\FTP\%USER% is the home too
  EXPECT_EQ(name, "drop");
  EXPECT_FALSE(mappings.FindNext(name, physical, &status));
  ASSERT_TRUE(mappings.FindFirst("C:\\*.*", name, physical, 256, &status));
  EXPECT_EQ(name, "music");  // C: becomes C:\ ; E:\Music does not exist
  EXPECT_EQ(status.writeTime, UnknownFileTime);
  EXPECT_EQ(status.mode, 0x4180);
  EXPECT_FALSE(mappings.FindFirst("C:\\FTP\\Bob\\", name, physical, 256, &status));

  // A rebuild between two steps leaves the position checked, not dangling.
  ASSERT_TRUE(links.FindFirst("C:\\FTP\\Bob\\Incoming\\*.*", name, destination, 256));
  source.domains.clear();
  Rebuild();
  EXPECT_FALSE(links.FindNext(name, destination));
}

TEST_F(LinkMapTest, ShortcutFileWinsOverTableLink) {
  MakeFolders({"c/FTP/Bob"});
  // The table also has a Tools link for this folder, leading to ..\tools, so the answer shows
  // which source was asked first.
  WriteFile("c/FTP/Bob/Tools.lnk", ShortcutBytes{.local = "E:\\Tools"}.Build());
  std::string name = "Tools";
  ASSERT_TRUE(links.Lookup("C:\\FTP\\Bob", name, 1848));
  EXPECT_EQ(name, "E:\\Tools\\");
}

}  // namespace
