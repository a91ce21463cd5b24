/*
 * Checks how the bar-separated DomainN lines of [DOMAINS] become RDomainInfo records, and how
 * adding or removing one changes those lines and the list numbers. Each test puts settings text
 * into the fixture's file or starts without any, works on it through RIniDomainList and compares
 * records or stored lines. The list passed in matters as much as the file, because a removal
 * rewrites the section from that list.
 */
#include "server/settings/ini_domain_list.h"

#include <gtest/gtest.h>

#include "server/settings/ini_test_fixture.h"

namespace {

class DomainListTest : public IniFileTest {
 protected:
  std::vector<RDomainInfo> ReadList() {
    std::vector<RDomainInfo> list;
    RIniDomainList(file_, nullptr).IniReadDomainList(list);
    return list;
  }
  static RDomainInfo Domain(const char* ip, int port, int id, StorageKind kind = StorageKind::IniFile) {
    RDomainInfo d;
    d.IP = ip;
    d.PortNo = port;
    d.DomainID = id;
    d.Kind = kind;
    d.Name = "D" + std::to_string(id);
    return d;
  }
};

// The fields stand in the order address, passive address, port, name, ID, SSL option, kind. A
// missing port reads as 21 but the unreadable abc as 0; an SSL option of 7 falls back to 0 and a
// kind of 2 to the settings file.
TEST_F(DomainListTest, EntryFieldsAndTheirDefaults) {
  const struct {
    const char* entry;
    const char* passive;
    int port;
    const char* name;
    int id;
    int ssl;
    StorageKind kind;
  } cases[] = {
      {"1.2.3.4", "", 21, "", 0, 0, StorageKind::IniFile},
      {"1.2.3.4|x|2121|Main|5", "x", 2121, "Main", 5, 0, StorageKind::IniFile},
      {"1.2.3.4||2121|Main|5|2|1", "", 2121, "Main", 5, 2, StorageKind::Odbc},
      {"1.2.3.4||2121|Main|5|7|1", "", 2121, "Main", 5, 0, StorageKind::Odbc},
      {"1.2.3.4||2121|Main|5|1|2", "", 2121, "Main", 5, 1, StorageKind::IniFile},
      {"1.2.3.4||abc|Main|5", "", 0, "Main", 5, 0, StorageKind::IniFile},
      {"1.2.3.4||21|Main|5|", "", 21, "Main", 5, 0, StorageKind::IniFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    Put(std::string("[DOMAINS]\nDomain1=") + c.entry + "\n");
    std::vector<RDomainInfo> list = ReadList();
    ASSERT_EQ(list.size(), 1u);
    const RDomainInfo& d = list[0];
    EXPECT_EQ(d.IP, "1.2.3.4");
    EXPECT_EQ(d.IPPassive, c.passive);
    EXPECT_EQ(d.PortNo, c.port);
    EXPECT_EQ(d.Name, c.name);
    EXPECT_EQ(d.DomainID, c.id);
    EXPECT_EQ(d.SSLOption, c.ssl);
    EXPECT_EQ(d.Kind, c.kind);
    EXPECT_TRUE(d.Online);
    EXPECT_EQ(d.ListNumber, 1);
  }
}

TEST_F(DomainListTest, ListStopsAtGapAndNewEntryFillsIt) {
  Put("[DOMAINS]\nDomain1=1.1.1.1||21|A|1\nDomain2=2.2.2.2||21|B|2\nDomain4=4.4.4.4||21|D|4\n");
  std::vector<RDomainInfo> list = ReadList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].ListNumber, 2);

  RIniDomainList domains(file_, nullptr);
  RDomainInfo added = Domain("3.3.3.3", 2121, 3);
  added.SSLOption = 1;
  added.IPPassive = "9.9.9.9";
  ASSERT_TRUE(domains.IniWriteDomainEntry(added, list));
  EXPECT_EQ(added.ListNumber, 3);
  list.push_back(added);
  // The new key goes behind the lines already there, so Domain3 stands fourth in the file, after
  // Domain4.
  EXPECT_EQ(Section("DOMAINS")[3], "Domain3=3.3.3.3|9.9.9.9|2121|D3|3|1|0");

  // The first removal rewrites the section, so the old entry behind the gap goes.
  ASSERT_TRUE(domains.IniRemoveDomain(list[0], list));
  EXPECT_EQ(Section("DOMAINS"), (std::vector<std::string>{"Domain1=2.2.2.2||21|B|2|0|0",
                                                          "Domain2=3.3.3.3|9.9.9.9|2121|D3|3|1|0"}));
}

TEST_F(DomainListTest, RemovalDeletesSectionsAndRenumbersInListOrder) {
  Put("[DOMAINS]\nDomain1=9.0.0.1||21|D1|1\nDomain2=9.0.0.2||21|D2|2\nDomain3=9.0.0.3||21|D3|3|0|1\n"
      "[Domain2]\nUser1=ann|1|0\nGroup1=staff\nMaxNrUsers=4\n[USER=ann|2]\nPassword=x\n"
      "[GROUP=staff|2]\nAccess1=C:\\|R\n[USER=ann|1]\nPassword=y\n");
  std::vector<RDomainInfo> list = ReadList();
  RDomainInfo registry = Domain("0.0.0.0", 21, 7, StorageKind::Registry);
  registry.ListNumber = -1;
  // The hub keeps the list sorted: "0.0.0.0" first, then by address.
  list.insert(list.begin(), registry);
  std::swap(list[1], list[3]);  // 9.0.0.3 (ODBC) before 9.0.0.1 in this list's order

  std::vector<int> droppedOdbc;
  RIniDomainList domains(file_, [&](const RDomainInfo& d) { droppedOdbc.push_back(d.DomainID); });
  ASSERT_TRUE(domains.IniRemoveDomain(list[2], list));  // domain 2
  EXPECT_FALSE(HasSection("Domain2"));
  EXPECT_FALSE(HasSection("USER=ann|2"));
  EXPECT_FALSE(HasSection("GROUP=staff|2"));
  EXPECT_TRUE(HasSection("USER=ann|1"));
  // The callback is for ODBC domains; domain 2 keeps its accounts in the settings file.
  EXPECT_TRUE(droppedOdbc.empty());
  EXPECT_EQ(Section("DOMAINS"), (std::vector<std::string>{"Domain1=9.0.0.3||21|D3|3|0|1",
                                                          "Domain2=9.0.0.1||21|D1|1|0|0"}));
  // The removal also updates ListNumber in the caller's records. The registry domain has no line
  // in this section, so it keeps -1 and uses up no number.
  EXPECT_EQ(list[1].ListNumber, 1);
  EXPECT_EQ(list[3].ListNumber, 2);
  EXPECT_EQ(list[0].ListNumber, -1);
  list.erase(list.begin() + 2);  // as the hub does after the removal

  // An ODBC domain keeps its accounts in the data source; only its connection goes.
  ASSERT_TRUE(domains.IniRemoveDomain(list[1], list));
  EXPECT_EQ(droppedOdbc, std::vector<int>{3});
  EXPECT_EQ(Section("DOMAINS"), std::vector<std::string>{"Domain1=9.0.0.1||21|D1|1|0|0"});
}

TEST_F(DomainListTest, EntryWithoutIdIsDroppedByARemoval) {
  Put("[DOMAINS]\nDomain1=1.1.1.1\nDomain2=2.2.2.2||21|B|2\nDomain3=3.3.3.3||21|C|3\n");
  std::vector<RDomainInfo> list = ReadList();
  // Removes C. The first entry has only an address, so its ID reads as 0 and the rewrite leaves it
  // out as well; B moves up to Domain1.
  ASSERT_TRUE(RIniDomainList(file_, nullptr).IniRemoveDomain(list[2], list));
  EXPECT_EQ(Section("DOMAINS"), std::vector<std::string>{"Domain1=2.2.2.2||21|B|2|0|0"});
}

TEST_F(DomainListTest, EntriesThatCannotBeReadBackAreRefused) {
  RIniDomainList domains(file_, nullptr);
  std::vector<RDomainInfo> none;
  RDomainInfo barred = Domain("1.1.1.1", 21, 1);
  // A bar in the name would split it and shift the ID and the fields after it by one.
  barred.Name = "a|b";
  EXPECT_FALSE(domains.IniWriteDomainEntry(barred, none));
  RDomainInfo longName = Domain("1.1.1.1", 21, 1);
  // This name holds no bar, so the entry is refused for its length alone.
  longName.Name = std::string(490, 'n');
  EXPECT_FALSE(domains.IniWriteDomainEntry(longName, none));
  EXPECT_FALSE(HasSection("DOMAINS"));

  RIniFile unwritable(UnwritablePath());
  RDomainInfo fine = Domain("1.1.1.1", 21, 1);
  // The record itself can be stored; false reports the failed write.
  EXPECT_FALSE(RIniDomainList(unwritable, nullptr).IniWriteDomainEntry(fine, none));
}

}  // namespace
