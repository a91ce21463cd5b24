/*
 * Checks the domain list against a registry supplied by the fixture. Some tests store raw values
 * and look at the records read from them; others write records and look at the raw values or read
 * them back. Together they pin down which entries are skipped, where the length limits lie and
 * what a delete leaves behind.
 */
#include "server/settings/reg_domain_list.h"

#include <gtest/gtest.h>

#include "server/settings/reg_test_fixture.h"

namespace {

class RegDomainListTest : public RegistryStoreTest {
 protected:
  // Starts from an empty vector because the reader appends to what it is given.
  std::vector<RDomainInfo> Read() {
    std::vector<RDomainInfo> list;
    RRegDomainList().RegReadDomainList(list);
    return list;
  }
  static RDomainInfo Domain(int id, const char* ip, int port, const char* name) {
    RDomainInfo d;
    d.Kind = StorageKind::Registry;
    d.DomainID = id;
    d.IP = ip;
    d.PortNo = port;
    d.Name = name;
    return d;
  }
};

// The reader keeps stored order, so the listed cases can be matched one by one. The index moves on
// only for those, and the last check then shows that no rejected entry was read as well.
TEST_F(RegDomainListTest, EntriesBecomeRegistryDomains) {
  struct Case {
    const char* name;
    const char* data;
    bool listed;
    const char* ip;
    const char* passive;
    int port;
    const char* domainName;
    int ssl;
  };
  // The first three names give no positive ID: "abc" has no leading number and counts as 0. The
  // later rows shorten or spoil one field at a time, such as the unknown SSL option 7, which reads
  // as 0.
  const Case cases[] = {
      {"0", "1.1.1.1|||x|0", false, "", "", 0, "", 0},
      {"-3", "1.1.1.1|||x|0", false, "", "", 0, "", 0},
      {"abc", "1.1.1.1|||x|0", false, "", "", 0, "", 0},
      {"4", "", true, "", "", 21, "", 0},
      {"5", "1.2.3.4|", true, "1.2.3.4", "", 21, "", 0},
      {"6", "1.2.3.4|5.6.7.8|2121|Main|2", true, "1.2.3.4", "5.6.7.8", 2121, "Main", 2},
      {"7", "1.2.3.4||21|Other|7", true, "1.2.3.4", "", 21, "Other", 0},
      {"8", "1.2.3.4||port|Text|1", true, "1.2.3.4", "", 0, "Text", 1},
  };
  for (const Case& c : cases) Put("DomainList", c.name, c.data);
  // Differs from case "4", whose text is empty but which is still listed.
  PutValue("DomainList", "9", plat::REG_SZ, "");  // no data at all

  std::vector<RDomainInfo> list = Read();
  std::size_t next = 0;
  for (const Case& c : cases) {
    if (!c.listed) continue;
    SCOPED_TRACE(c.name);
    ASSERT_LT(next, list.size());
    const RDomainInfo& d = list[next++];
    EXPECT_EQ(d.DomainID, std::stoi(c.name));
    EXPECT_EQ(d.Kind, StorageKind::Registry);
    EXPECT_EQ(d.ListNumber, -1);
    EXPECT_TRUE(d.Online);
    EXPECT_EQ(d.IP, c.ip);
    EXPECT_EQ(d.IPPassive, c.passive);
    EXPECT_EQ(d.PortNo, c.port);
    EXPECT_EQ(d.Name, c.domainName);
    EXPECT_EQ(d.SSLOption, c.ssl);
  }
  EXPECT_EQ(next, list.size());
}

// Values() stops at the first value that does not fit its buffers, so the entry stored after it is
// not reached. One case has a name of 200 characters, the other a text of 500, one above the
// longest entry allowed.
TEST_F(RegDomainListTest, ValueTooLargeForTheScanEndsIt) {
  struct Case {
    std::string name, data;
  };
  const Case cases[] = {{std::string(200, '1'), "a|b|21|n|0"}, {"2", std::string(500, 'x')}};
  for (const Case& c : cases) {
    // Restarts the fixture for each case; otherwise the oversized value of the first case would
    // still be there to end the second scan.
    TearDown();
    SetUp();
    Put("DomainList", "1", "first|||a|0");
    Put("DomainList", c.name, c.data);
    Put("DomainList", "3", "third|||c|0");
    std::vector<RDomainInfo> list = Read();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].IP, "first");
  }
}

TEST_F(RegDomainListTest, WrittenEntryReadsBack) {
  RDomainInfo d = Domain(12, "10.0.0.1", 2121, "Main site");
  d.IPPassive = "192.0.2.7";
  d.SSLOption = 9;
  // Neither this number nor the SSL option above survives the write. Both are corrected in the
  // caller's record too, not just in the stored text.
  d.ListNumber = 4;
  ASSERT_TRUE(RRegDomainList().RegWriteDomainEntry(d));
  EXPECT_EQ(d.ListNumber, -1);
  EXPECT_EQ(d.SSLOption, 0);
  EXPECT_EQ(Values("DomainList"), (std::map<std::string, std::string>{{"12", "10.0.0.1|192.0.2.7|2121|Main site|0"}}));

  // The ID is the value's name, so a second write under 12 replaces the first entry and the list
  // still holds one domain.
  d.SSLOption = 2;
  d.Name = "Renamed";
  ASSERT_TRUE(RRegDomainList().RegWriteDomainEntry(d));
  std::vector<RDomainInfo> list = Read();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], d);
}

TEST_F(RegDomainListTest, EntriesThatWouldNotReadBackAreRefused) {
  // Each record breaks one rule. In the last one the name of 490 characters and 14 others make
  // 504, above the limit of 499.
  RDomainInfo cases[] = {Domain(0, "1.1.1.1", 21, "zero"), Domain(-2, "1.1.1.1", 21, "negative"),
                         Domain(3, "1.1.1.1|2", 21, "bar"), Domain(3, "1.1.1.1", 21, "a|b"),
                         Domain(3, "1.1.1.1", 21, std::string(490, 'n').c_str())};
  cases[2].IPPassive = "";
  for (RDomainInfo& d : cases) {
    SCOPED_TRACE(d.Name);
    EXPECT_FALSE(RRegDomainList().RegWriteDomainEntry(d));
  }
  RDomainInfo passive = Domain(3, "1.1.1.1", 21, "x");
  passive.IPPassive = "2.2.2.2|3";
  EXPECT_FALSE(RRegDomainList().RegWriteDomainEntry(passive));
  EXPECT_TRUE(Values("DomainList").empty());

  // The longest entry the reader takes is written and reads back.
  RDomainInfo longest = Domain(3, "1.1.1.1", 21, std::string(499 - 14, 'n').c_str());
  ASSERT_TRUE(RRegDomainList().RegWriteDomainEntry(longest));
  std::vector<RDomainInfo> list = Read();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Name, longest.Name);
}

TEST_F(RegDomainListTest, DeletingADomainRemovesItsWholeTree) {
  RDomainInfo keep = Domain(1, "1.1.1.1", 21, "keep");
  RDomainInfo drop = Domain(2, "2.2.2.2", 21, "drop");
  ASSERT_TRUE(RRegDomainList().RegWriteDomainEntry(keep));
  ASSERT_TRUE(RRegDomainList().RegWriteDomainEntry(drop));
  // Both domains get the same subkeys, so the checks below can tell a delete of one tree from a
  // delete that reaches its neighbour.
  for (const char* id : {"1", "2"}) {
    Put(std::string(id) + "\\DomainSettings", "Logging", "1");
    Put(std::string(id) + "\\UserList", "bob", "1|0");
    Put(std::string(id) + "\\UserSettings\\bob", "Password", "x");
    Put(std::string(id) + "\\GroupSettings\\staff", "Access1", "x");
  }

  ASSERT_TRUE(RRegDomainList().RegDeleteDomain(drop));
  EXPECT_FALSE(KeyExists("2"));
  EXPECT_EQ(ValueNames("DomainList"), std::vector<std::string>{"1"});
  EXPECT_TRUE(KeyExists("1\\UserSettings\\bob"));
  EXPECT_TRUE(KeyExists("1\\GroupSettings\\staff"));
  // Deleting what is already gone is no failure.
  EXPECT_TRUE(RRegDomainList().RegDeleteDomain(drop));
}

TEST_F(RegDomainListTest, FailedWritesAreReported) {
  RDomainInfo d = Domain(1, "1.1.1.1", 21, "x");
  ASSERT_TRUE(RRegDomainList().RegWriteDomainEntry(d));
  // The entry is written before the registry fails, so the empty list at the end comes from the
  // failed read and not from a lack of data. Reading has no error result; it just appends nothing.
  BreakRegistry();
  EXPECT_FALSE(RRegDomainList().RegWriteDomainEntry(d));
  EXPECT_FALSE(RRegDomainList().RegDeleteDomain(d));
  EXPECT_TRUE(Read().empty());
}

}  // namespace
