/*
 * Sends each domain command through the admin dispatcher as a list of request lines and compares
 * the whole reply, line by line. Afterwards the tests look behind the reply: at the hub's domain
 * list, at the text of the settings file, and at what a hub started again reads back. Refusal
 * tests take a snapshot before their table and compare it once at the end, so a change made by any
 * case shows. Cases that need a fresh server drop the client, put the settings text in place and
 * start the hub, in that order.
 */
#include "server/admin/domain_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "server/admin/admin_test_support.h"
#include "server/admin/domain_test_support.h"
#include "server/settings/hub_hooks.h"

namespace {

using L = MaintenanceLevel;
using Lines = std::vector<std::string>;

using namespace domain_replies;

// The fixture's domains in list order: First (ID 1, 0.0.0.0:21), Second
// (ID 2, 0.0.0.0:2121), Third (ID 4, 10.0.0.1:21), then the local
// administration domain at 127.0.0.1:43958.
class DomainCommandTest : public AdminTest {
 protected:
  // The command word goes in front of the pairs, as the request's first line. domainId is the
  // domain the caller's session belongs to, not the one the command addresses; the access checks
  // compare the two.
  Lines Run(const char* word, const Lines& pairs, L level, std::int32_t domainId) {
    Lines request{word};
    request.insert(request.end(), pairs.begin(), pairs.end());
    return Ask(Caller(level, domainId), request);
  }
  Lines Get(const Lines& pairs, L level = L::System, std::int32_t domainId = 0) {
    return Run("GETDOMAIN", pairs, level, domainId);
  }
  Lines Set(const Lines& pairs, L level = L::System) { return Run("SETDOMAIN", pairs, level, 0); }
  Lines Delete(const Lines& pairs, L level = L::System) { return Run("DELETEDOMAIN", pairs, level, 0); }
  // The GETDOMAINLIST line of a domain as the hub holds it now.
  std::string ListLine(int id, const char* online = "1") {
    // The counts and settings come from the hub at the moment of the call, so expected lines must
    // be built while the hub holds the state the reply should show. The online flag is passed in,
    // because the handler asks the server for it and not the list.
    const RDomainInfo d = Info(id);
    return "Domain=" + d.Name + "|" + d.IP + "|" + std::to_string(d.PortNo) + "|" + std::to_string(id) + "|" +
           std::to_string(d.NoUsers) + "|" + std::to_string(d.NoGroups) + "|" +
           std::to_string(static_cast<int>(d.Kind)) + "|" + std::to_string(d.SSLOption) + "|" + online;
  }
};

TEST_F(DomainCommandTest, ListShowsWhatEachLevelMaySee) {
  server_.online[2] = false;  // no listener entry, or an offline one
  const std::string first = ListLine(1), second = ListLine(2, "0"), third = ListLine(4);
  struct Case {
    L level;
    std::int32_t sessionDomain;
    Lines reply;
  };
  // Every reply line but the last has a dash after its code. System and ReadOnly see every domain
  // whatever their session's domain is; Domain and Group see just their own. Session domain 0
  // matches the local administration domain, which the handler skips, and 9 matches none, so both
  // end in the 400 line.
  const Case cases[] = {
      {L::System, 0, {"200-" + first, "200-" + second, "200 " + third}},
      {L::ReadOnly, 4, {"200-" + first, "200-" + second, "200 " + third}},
      {L::Domain, 2, {"200 " + second}},
      {L::Group, 4, {"200 " + third}},
      {L::Domain, 0, {"400 No domains specified"}},
      {L::Group, 9, {"400 No domains specified"}},
  };
  for (const Case& c : cases) {
    // Folds both values into one number: the remainder after dividing by 100 is the session's
    // domain, the rest is the level.
    SCOPED_TRACE(static_cast<int>(c.level) * 100 + c.sessionDomain);
    EXPECT_EQ(Ask(Caller(c.level, c.sessionDomain), {"GETDOMAINLIST", "ignored=1"}), c.reply);
  }
  // Spells one line out, because the expected lines above come from ListLine and would not reveal
  // a field order that the helper itself had wrong.
  EXPECT_EQ(first, "Domain=First|0.0.0.0|21|1|" + std::to_string(Info(1).NoUsers) + "|1|1|0|1");
}

TEST_F(DomainCommandTest, ListOfAServerWithOnlyTheLocalDomainIsEmpty) {
  // With an empty settings text the list holds nothing but the domain with ID 0. The handler
  // passes over it before any access check, so even a System administrator gets the 400 line.
  client_.reset();
  Put("");
  Hub();
  for (L level : {L::System, L::Group, L::Domain, L::ReadOnly}) {
    EXPECT_EQ(Ask(Caller(level), {"GETDOMAINLIST"}), Lines{"400 No domains specified"});
  }
}

TEST_F(DomainCommandTest, RecordOfASettingsFileDomain) {
  // The ODBC source, tables, columns and templates are left out for a domain of another storage
  // kind, which leaves twelve lines. Store and SSLOption are sent as words, not as the numbers
  // GETDOMAINLIST shows.
  const Lines expected = {"200-Domain=Second",       "200-IP=0.0.0.0",          "200-PortNo=2121",
                          "200-DomainID=2",          "200-NoUsers=0",           "200-NoGroups=0",
                          "200-DynDNSEnable=1",      "200-DynIPAddress=",       "200-DynIPName=home.example",
                          "200-Online=1",            "200-Store=StoreIni",      "200 SSLOption=SSLNone"};
  EXPECT_EQ(Get({"IP=0.0.0.0", "PortNo=2121"}), expected);
  // By name, letter case ignored; and for a ReadOnly administrator.
  EXPECT_EQ(Get({"Domain=sEcOnD"}, L::ReadOnly, 1), expected);
  // A Domain administrator reads the same record when the session belongs to that domain.
  EXPECT_EQ(Get({"Domain=Second"}, L::Domain, 2), expected);
}

TEST_F(DomainCommandTest, RecordAddressingAndRefusals) {
  struct Case {
    Lines pairs;
    L level;
    std::int32_t sessionDomain;
    Lines reply;
  };
  const Case cases[] = {
      {{}, L::System, 0, kSyntax},
      {{"PortNo=21"}, L::System, 0, kSyntax},
      {{"IP=0.0.0.0"}, L::System, 0, kSyntax},
      {{"IP=0.0.0.0", "PortNo=abc"}, L::System, 0, kSyntax},
      {{"Domain="}, L::System, 0, kSyntax},
      // An address names the domain; the name is then not consulted.
      {{"IP=0.0.0.0", "PortNo=22", "Domain=First"}, L::System, 0, kNotFound},
      {{"IP=0.0.0.0", "Domain=First"}, L::System, 0, kNotFound},
      {{"IP=0.0.0.00", "PortNo=21"}, L::System, 0, kNotFound},
      {{"Domain=Fourth"}, L::System, 0, kNotFound},
      {{"IP=127.0.0.1", "PortNo=43958"}, L::System, 0, kLoopback},
      {{"Domain=local setup domain"}, L::ReadOnly, 0, kLoopback},
      {{"IP=127.0.0.1", "PortNo=9999"}, L::System, 0, kNotFound},
      {{"Domain=First"}, L::Domain, 2, kDenied},
      {{"IP=10.0.0.1", "PortNo=21"}, L::Group, 1, kDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pairs.empty() ? "no keys" : c.pairs.front());
    EXPECT_EQ(Get(c.pairs, c.level, c.sessionDomain), c.reply);
  }
}

// An ODBC domain as the hub keeps it, with the given password.
class OdbcDomainTest : public DomainCommandTest {
 protected:
  // Returns void because the ASSERT macros need it. A failed ASSERT leaves this helper but not the
  // calling test, which then runs on with an incomplete domain.
  void MakeOdbcDomain(const std::string& password) {
    RDomainInfo d;
    // A negative ID asks for a new domain. StoreDomain writes the assigned ID back into d, and the
    // load below depends on that.
    d.DomainID = -1;
    d.Kind = StorageKind::Odbc;
    d.IP = "10.0.0.5";
    d.PortNo = 2100;
    d.Name = "Db";
    ASSERT_TRUE(hub_->StoreDomain(d));
    RDomainSettings s;
    ASSERT_TRUE(hub_->LoadDomainSettings(s, d.DomainID));
    s.ODBC.ODBCSource = "dsn";
    s.ODBC.ODBCAccount = "acct";
    s.ODBC.ODBCPassword = password;
    // Each position gets its own value, so a swapped or shifted field shows in the reply.
    for (std::size_t i = 0; i < s.ODBC.Couple.Tables.size(); ++i) s.ODBC.Couple.Tables[i] = "t" + std::to_string(i);
    for (std::size_t i = 0; i < s.ODBC.Couple.Columns.size(); ++i) s.ODBC.Couple.Columns[i] = "c" + std::to_string(i);
    s.ODBC.Couple.IndexColumn = "idx";
    // Differs from the default template, while the other five stay at theirs; the record must show
    // both kinds.
    s.ODBC.Couple.SQLDelete = "DELETE FROM '$Table$' WHERE '$Name$' = ? AND 1=1";
    ASSERT_TRUE(hub_->SaveDomainSettings(s, d.IP, d.PortNo));
  }
  // The ODBCSource line of the record.
  std::string Source(L level, std::int32_t sessionDomain) {
    // An ODBC record has 21 lines: ten common ones up to Online, the source, tables and columns,
    // six templates, then Store and SSLOption. The source is therefore at index 10.
    const Lines reply = Get({"IP=10.0.0.5", "PortNo=2100"}, level, sessionDomain);
    EXPECT_EQ(reply.size(), 21u);
    // The size check above does not stop the test, so a short refusal must not be indexed past its
    // end.
    return reply.size() > 10 ? reply[10] : "";
  }
};

TEST_F(OdbcDomainTest, RecordCarriesTheCouplingAndTheTemplates) {
  MakeOdbcDomain("pw");
  // The index column travels as the last field behind the 30 ordinary columns, which makes 31
  // fields.
  std::string columns = "200-ODBCColumns=";
  for (int i = 0; i < 30; ++i) columns += "c" + std::to_string(i) + "|";
  columns += "idx";
  const Lines reply = Get({"Domain=db"});
  ASSERT_EQ(reply.size(), 21u);
  EXPECT_EQ(reply[3], "200-DomainID=3");
  EXPECT_EQ(reply[9], "200-Online=1");
  EXPECT_EQ(Lines(reply.begin() + 10, reply.end()),
            (Lines{"200-ODBCSource=dsn|acct|pw", "200-ODBCTables=t0|t1|t2|t3|t4|t5", columns,
                   "200-SQLListAll=SELECT * FROM '$Table$'",
                   "200-SQLListName=SELECT * FROM '$Table$' WHERE '$Name$' = ?",
                   "200-SQLListSort=SELECT * FROM '$Table$' WHERE '$Name$' = ? ORDER BY '$Index$'",
                   "200-SQLDelete=DELETE FROM '$Table$' WHERE '$Name$' = ? AND 1=1",
                   "200-SQLInsert=INSERT INTO '$Table$' ( ['$Column$',] ) VALUES ( [?,] )",
                   "200-SQLUpdate=UPDATE '$Table$' SET ['$Column$' = ?,] WHERE '$Name$' = ?",
                   "200-Store=StoreODBC", "200 SSLOption=SSLNone"}));
}

TEST_F(OdbcDomainTest, PasswordGoesToSystemAdministratorsOnly) {
  MakeOdbcDomain("pa|ss");
  // A bar inside a field would shift the fields behind it.
  EXPECT_EQ(Source(L::System, 0), "200-ODBCSource=dsn|acct|pa!ss");
  // The three lower levels may all read this domain, ReadOnly by its level and the others because
  // their session belongs to domain 3. Just the password field differs from the System reply.
  EXPECT_EQ(Source(L::ReadOnly, 0), "200-ODBCSource=dsn|acct|<<Encrypted>>");
  EXPECT_EQ(Source(L::Domain, 3), "200-ODBCSource=dsn|acct|<<Encrypted>>");
  EXPECT_EQ(Source(L::Group, 3), "200-ODBCSource=dsn|acct|<<Encrypted>>");
  // Starts over so the same domain can be made again, this time without a password. The
  // placeholder replaces non-empty passwords only, so the field stays empty and does not suggest
  // that one is stored.
  client_.reset();
  Put(kThreeDomains);
  Hub();
  MakeOdbcDomain("");
  EXPECT_EQ(Source(L::ReadOnly, 0), "200-ODBCSource=dsn|acct|") << "no password to hide";
}

TEST_F(DomainCommandTest, DeleteRefusalsChangeNothing) {
  SetLocalSetupPortInFile(5000);  // the list still holds 43958 until a reload
  struct Case {
    Lines pairs;
    L level;
    Lines reply;
  };
  const Case cases[] = {
      {{"IP=10.0.0.1"}, L::System, kSyntax},
      {{"PortNo=21"}, L::System, kSyntax},
      {{"IP=", "PortNo=21"}, L::System, kSyntax},
      {{"IP=10.0.0.1", "PortNo=0"}, L::System, kSyntax},
      {{"IP=10.0.0.1", "PortNo=x21"}, L::System, kSyntax},
      {{"IP=127.0.0.1", "PortNo=5000"}, L::ReadOnly, kLoopback},
      {{"IP=127.0.0.1", "PortNo=5000"}, L::System, kLoopback},
      // The built-in domain at the port it still holds: the hub refuses it.
      {{"IP=127.0.0.1", "PortNo=43958"}, L::System, kNotFound},
      {{"IP=10.0.0.1", "PortNo=21"}, L::Domain, kDenied},
      {{"IP=10.0.0.9", "PortNo=21"}, L::Group, kDenied},
      {{"IP=10.0.0.1", "PortNo=21"}, L::ReadOnly, kDenied},
      {{"IP=10.0.0.1", "PortNo=2121"}, L::System, kNotFound},
      {{"IP=010.0.0.1", "PortNo=21"}, L::System, kNotFound},
  };
  // Taken after the port was changed in the file; an earlier snapshot would differ for that reason
  // alone.
  const std::string file = Contents();
  const std::string ids = Ids();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pairs.front());
    EXPECT_EQ(Delete(c.pairs, c.level), c.reply);
  }
  EXPECT_EQ(Contents(), file);
  EXPECT_EQ(Ids(), ids);
}

TEST_F(DomainCommandTest, DeleteRemovesTheDomainAndEndsItsSessions) {
  std::vector<int> ended;
  hub_->hooks().EndDomainSessions = [&](int id) { ended.push_back(id); };
  int changes = 0;
  hub_->hooks().SettingsChanged = [&] { ++changes; };
  // Keys match without regard to letter case, and a key the command does not know is ignored.
  EXPECT_EQ(Delete({"ip=0.0.0.0", "portno=21", "other=1"}), Lines{"220 Domain deleted"});
  EXPECT_EQ(ended, std::vector<int>{1});
  EXPECT_GT(changes, 0) << "the connection manager closes its listener at its next tick";
  // The domain's accounts go with it: bob's section belongs to domain 1.
  EXPECT_FALSE(HasSection("Domain1"));
  EXPECT_FALSE(HasSection("USER=bob|1"));
  EXPECT_EQ(Ids(), "2@0.0.0.0:2121 4@10.0.0.1:21 0@127.0.0.1:43958 ");
  EXPECT_EQ(Delete({"IP=0.0.0.0", "PortNo=21"}), kNotFound);
  // Its ID is free for the next new domain.
  EXPECT_EQ(Set({"Domain=Again|127.0.0.2|21|-1|1"}), (Lines{"200-DomainID=1", "220 Domain settings saved"}));
}

TEST_F(DomainCommandTest, AFailedDeleteIsReported) {
  const std::string ids = Ids();
  // Makes just the next file replacement fail, so the same request succeeds at the end of the
  // test. In between, the list must still hold the domain.
  plat::file_internal::FailNextReplaceForTest();
  EXPECT_EQ(Delete({"IP=10.0.0.1", "PortNo=21"}), Lines{"550 Domain could not be deleted"});
  EXPECT_EQ(Ids(), ids);
  EXPECT_EQ(Delete({"IP=10.0.0.1", "PortNo=21"}), Lines{"220 Domain deleted"});
}

TEST_F(DomainCommandTest, SetRefusalsChangeNothing) {
  struct Case {
    Lines pairs;
    L level;
    Lines reply;
  };
  // The number of fields is tested before the level, so ReadOnly gets kSyntax for a four-field
  // record; the values are tested after it. The ID comes before storage kind and SSL mode: in
  // "21||7|9" the empty ID reads as 0 and gives kLoopback, although 7 and 9 are out of range too.
  // An address counts as taken for a new domain whoever holds it, and for an existing one when the
  // holder has another ID, as with Second moving to First's port 21.
  const Case cases[] = {
      {{}, L::System, kSyntax},
      {{"DynIPName=x"}, L::System, kSyntax},
      {{"Domain="}, L::System, kSyntax},
      {{"Domain=N|127.0.0.2|21|-1"}, L::ReadOnly, kSyntax},
      {{"Domain=N|127.0.0.2|21|-1|1"}, L::Domain, kDenied},
      {{"Domain=N|127.0.0.2|21|-1|1"}, L::Group, kDenied},
      {{"Domain=N|127.0.0.2|21|-1|1"}, L::ReadOnly, kDenied},
      {{"Domain=N|127.0.0.2|21|0|1"}, L::System, kLoopback},
      {{"Domain=N|127.0.0.2|21||7|9"}, L::System, kLoopback},
      {{"Domain=N|127.0.0.2|21|x|1"}, L::System, kLoopback},
      {{"Domain=N|127.0.0.2|21|-1|0"}, L::System, kSyntax},
      {{"Domain=N|127.0.0.2|21|-1|4"}, L::System, kSyntax},
      {{"Domain=N|127.0.0.2|21|-1|"}, L::System, kSyntax},
      {{"Domain=N|127.0.0.2|21|-1|1|3"}, L::System, kSyntax},
      {{"Domain=N|127.0.0.2|21|-1|1|-1"}, L::System, kSyntax},
      {{"Domain=N|0.0.0.0|21|-1|1"}, L::System, kInUse},
      {{"Domain=N|127.0.0.1|43958|-5|2"}, L::System, kInUse},
      {{"Domain=Second|0.0.0.0|21|2|1"}, L::System, kInUse},
      {{"Domain=N|127.0.0.2|21|9|1"}, L::System, {"505 Domain ID not found"}},
  };
  const std::string file = Contents();
  const std::string ids = Ids();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pairs.empty() ? "no keys" : c.pairs.front());
    EXPECT_EQ(Set(c.pairs, c.level), c.reply);
  }
  EXPECT_EQ(Contents(), file);
  EXPECT_EQ(Ids(), ids);
}

TEST_F(DomainCommandTest, NewDomainTakesTheSmallestFreeIdAndAPlausiblePort) {
  struct Case {
    const char* port;
    std::int32_t stored;
  };
  // Ports outside 1 to 65535 are replaced by 21 and not refused; 65535 and 65536 are the two sides
  // of the limit. Each case starts again from IDs 1, 2 and 4, so the new domain gets 3. The -7 in
  // the record shows that any negative ID means a new domain.
  const Case cases[] = {{"0", 21}, {"-21", 21}, {"65536", 21}, {"abc", 21}, {"21abc", 21}, {"65535", 65535}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    client_.reset();
    Put(kThreeDomains);
    Hub();
    int changes = 0;
    // Set after Hub(), so that it is the hub answering this case that reports its changes.
    hub_->hooks().SettingsChanged = [&] { ++changes; };
    EXPECT_EQ(Set({std::string("Domain=New|127.0.0.2|") + c.port + "|-7|1"}),
              (Lines{"200-DomainID=3", "220 Domain settings saved"}));
    EXPECT_EQ(Info(3).PortNo, c.stored);
    EXPECT_GT(changes, 0) << "the connection manager opens its listener at its next tick";
  }
}

// GETDOMAIN as key -> value.
std::map<std::string, std::string> Record(const Lines& reply) {
  // The key starts behind the three-digit code and its separator and ends at the first equals
  // sign, so a value may contain more of them, as the SQL templates do. A refusal without an
  // equals sign becomes one entry under its own text, and the expected keys are then missing.
  std::map<std::string, std::string> values;
  for (const std::string& line : reply) values[line.substr(4, line.find('=') - 4)] = line.substr(line.find('=') + 1);
  return values;
}

TEST_F(DomainCommandTest, RecordRoundTripsInBothStores) {
  for (const char* kind : {"1", "2"}) {
    SCOPED_TRACE(kind);
    client_.reset();
    Put(kThreeDomains);
    Hub();
    // Comparing with a std::string compares the characters; two plain literals would compare as
    // pointers.
    const std::string store = kind == std::string("1") ? "StoreIni" : "StoreRegistry";
    ASSERT_EQ(Set({std::string("Domain=Made|127.0.0.2|2200|-1|") + kind + "|2", "DynDNSEnable=1",
                   "DynIPName=made.example"}),
              (Lines{"200-DomainID=3", "220 Domain settings saved"}));
    auto got = Record(Get({"IP=127.0.0.2", "PortNo=2200"}));
    EXPECT_EQ(got["Domain"], "Made");
    EXPECT_EQ(got["DomainID"], "3");
    EXPECT_EQ(got["DynDNSEnable"], "1");
    EXPECT_EQ(got["DynIPName"], "made.example");
    EXPECT_EQ(got["Store"], store);
    EXPECT_EQ(got["SSLOption"], "SSLImplicit");

    // Renamed and moved by its ID; without the DynDNS keys they are off.
    ASSERT_EQ(Set({std::string("Domain=Moved|127.0.0.3|2300|3|") + kind + "|1"}), kSaved);
    // The old address must no longer answer: the domain was moved, not copied.
    EXPECT_EQ(Get({"IP=127.0.0.2", "PortNo=2200"}), kNotFound);
    got = Record(Get({"IP=127.0.0.3", "PortNo=2300"}));
    EXPECT_EQ(got["Domain"], "Moved");
    EXPECT_EQ(got["DomainID"], "3");
    EXPECT_EQ(got["DynDNSEnable"], "0");
    EXPECT_EQ(got["DynIPName"], "");
    EXPECT_EQ(got["SSLOption"], "SSLExplicit");

    // The same after the server reads its stores again.
    client_.reset();
    // No Put here: the hub has to read what the requests above wrote. The whole maps are compared,
    // which works because the keys looked up with [] were all in the record; a missing one would
    // have been inserted into got.
    Hub();
    EXPECT_EQ(Record(Get({"IP=127.0.0.3", "PortNo=2300"})), got);
  }
}

// Just the exact value "1" turns dynamic DNS on, so "01" counts as off. A DynIPName left out is
// stored as empty.
TEST_F(DomainCommandTest, RecordKeysTheRequestLeavesOutAreReset) {
  // Second has dynamic DNS on with a host name.
  ASSERT_EQ(Set({"Domain=Second|0.0.0.0|2121|2|1", "DynDNSEnable=01"}), kSaved);
  auto got = Record(Get({"Domain=Second"}));
  EXPECT_EQ(got["DynDNSEnable"], "0");
  EXPECT_EQ(got["DynIPName"], "");
  // GETDOMAIN takes the dynamic DNS values from the list entry, so the domain's settings, which
  // hold them a second time, are read directly. The templates are set to their defaults there even
  // though this domain does not use ODBC storage.
  RDomainSettings s;
  ASSERT_TRUE(hub_->LoadDomainSettings(s, 2));
  EXPECT_FALSE(s.DynDNSEnable);
  EXPECT_EQ(s.ODBC.Couple, RCoupleStr{}) << "every template at its default";
}

TEST_F(OdbcDomainTest, OdbcCouplingRoundTripsAndShortListsKeepTheirValues) {
  std::string columns = "ODBCColumns=";
  // Builds 31 fields, k0 to k30, the last being the index column. The request also sends a seventh
  // table name, which is dropped.
  for (int i = 0; i < 31; ++i) columns += (i ? "|" : "") + std::string("k") + std::to_string(i);
  ASSERT_EQ(Set({"Domain=Db|10.0.0.5|2100|-1|3", "ODBCSource=dsn|acct|p w", "ODBCTables=a|b|c|d|e|f|extra",
                 columns, "SQLListAll=SELECT 1", "SQLUpdate="}),
            (Lines{"200-DomainID=3", "220 Domain settings saved"}));
  auto got = Record(Get({"Domain=Db"}));
  EXPECT_EQ(got["ODBCSource"], "dsn|acct|p w");
  EXPECT_EQ(got["ODBCTables"], "a|b|c|d|e|f");
  // Skips the 12 characters of "ODBCColumns=".
  EXPECT_EQ(got["ODBCColumns"], columns.substr(12));
  EXPECT_EQ(got["SQLListAll"], "SELECT 1");
  EXPECT_EQ(got["SQLUpdate"], kDefaultSQLUpdate);
  EXPECT_EQ(got["Store"], "StoreODBC");

  // Too few fields keep what is stored; a missing template goes back to
  // its default.
  ASSERT_EQ(Set({"Domain=Db|10.0.0.5|2100|3|3", "ODBCSource=x|y", "ODBCTables=1|2|3|4|5",
                 "ODBCColumns=" + std::string(29, '|')}),
            kSaved);
  // Without a connection to its data source its accounts cannot move out.
  EXPECT_EQ(Set({"Domain=Db|10.0.0.5|2100|3|1"}),
            Lines{"550 Domain could not be moved to the new store; nothing was changed"});
  // Read after both requests. The first was one field short in each list: two of 3 source fields,
  // five of 6 tables, and 30 of 31 columns, since 29 bars separate 30 fields. The refused move
  // threw before the settings step, so it must have left no trace either.
  const auto again = Record(Get({"Domain=Db"}));
  EXPECT_EQ(again.at("ODBCSource"), got["ODBCSource"]);
  EXPECT_EQ(again.at("ODBCTables"), got["ODBCTables"]);
  EXPECT_EQ(again.at("ODBCColumns"), got["ODBCColumns"]);
  // Templates do not follow the rule for short lists: one left out of the request does not keep
  // "SELECT 1" but returns to its default.
  EXPECT_EQ(again.at("SQLListAll"), kDefaultSQLListAll);
  EXPECT_EQ(again.at("Store"), "StoreODBC");
  EXPECT_EQ(Info(3).Kind, StorageKind::Odbc);
}

TEST_F(DomainCommandTest, StorageKindChangeMovesTheAccounts) {
  RUserSettings bob;
  // Loaded before the move, to compare the password with the one read from the registry store
  // afterwards.
  ASSERT_TRUE(hub_->LoadUser(bob, "bob", 1));
  ASSERT_EQ(Set({"Domain=First|0.0.0.0|21|1|2"}), kSaved);
  EXPECT_EQ(Info(1).Kind, StorageKind::Registry);
  EXPECT_FALSE(HasSection("USER=bob|1"));
  EXPECT_EQ(Record(Get({"Domain=First"}))["Store"], "StoreRegistry");
  RUserSettings moved;
  ASSERT_TRUE(hub_->LoadUser(moved, "bob", 1));
  EXPECT_EQ(moved.Password, bob.Password);

  ASSERT_EQ(Set({"Domain=First|0.0.0.0|21|1|1"}), kSaved);
  EXPECT_EQ(Info(1).Kind, StorageKind::IniFile);
  EXPECT_TRUE(HasSection("USER=bob|1"));
}

TEST_F(DomainCommandTest, AFailedMoveIsReportedAndChangesNothing) {
  struct Case {
    const char* what;
    std::string record;
    bool breakRegistry;
  };
  const Case cases[] = {
      {"registry unreadable", "Domain=Renamed|0.0.0.0|21|1|2", true},
      {"no ODBC store to move into", "Domain=Renamed|0.0.0.0|21|1|3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client_.reset();
    Put(kThreeDomains);
    Hub();
    // The temporary stream closes at the end of this statement, so the damaged file is complete
    // before the request runs. It is written after the hub has started, so the move is what meets
    // it.
    if (c.breakRegistry) std::ofstream(dir_ + "/VeltoRegistry.dat", std::ios::trunc) << "not a registry\n";
    const std::string file = Contents();
    EXPECT_EQ(Set({c.record}), Lines{"550 Domain could not be moved to the new store; nothing was changed"});
    EXPECT_EQ(Contents(), file);
    EXPECT_EQ(Info(1).Kind, StorageKind::IniFile);
    // The request also renames the domain; the new name must not survive the failed move.
    EXPECT_EQ(Info(1).Name, "First");
    // Keeps the damaged file out of the next case, which must fail for its own reason.
    std::remove((dir_ + "/VeltoRegistry.dat").c_str());
  }
}

TEST_F(DomainCommandTest, AFailedSettingsWriteIsReported) {
  // A value no store keeps whole is refused before anything changes.
  const std::string file = Contents();
  for (const char* bad : {"DynIPName=a\rb", "SQLListAll=x\ny", "Domain=N\r|127.0.0.2|21|-1|1"}) {
    SCOPED_TRACE(bad);
    Lines request{bad};
    // A valid Domain record goes in front, so that the line break in the other value is the one
    // reason left for kSyntax.
    if (!std::string(bad).starts_with("Domain=")) request.insert(request.begin(), "Domain=New|127.0.0.2|21|-1|1");
    EXPECT_EQ(Set(request), kSyntax);
  }
  EXPECT_EQ(Contents(), file);

  plat::file_internal::FailNextReplaceForTest();
  EXPECT_EQ(Set({"Domain=Newer|127.0.0.3|21|-1|1"}), Lines{"550 Domain could not be stored"});
  // The domain that could not be stored must not stay in the list either.
  EXPECT_EQ(Ids(), "1@0.0.0.0:21 2@0.0.0.0:2121 4@10.0.0.1:21 0@127.0.0.1:43958 ");
  // The entry, unchanged, needs no write; the settings are the next.
  plat::file_internal::FailNextReplaceForTest();
  // The failure hits the second of the two stages, so the reply names the domain and says which
  // part was saved.
  EXPECT_EQ(Set({"Domain=First|0.0.0.0|21|1|1", "SQLListAll=SELECT 2"}),
            Lines{"550 Domain 1 stored, but its settings could not be saved"});
  EXPECT_EQ(Contents(), file);
}

}  // namespace
