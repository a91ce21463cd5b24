/*
 * Moves domains between the settings file and the registry store by storing an entry with another
 * kind, and checks that the whole store follows or, when the copy fails, stays put. Populate comes
 * first: it lays down the settings file and fills domain 1 through the hub. Take then reads a
 * domain back into a Snapshot, Move asks for the new kind, and snapshots from before and after are
 * compared. Raw file sections and the registry key are checked beside the hub's answers, since a
 * leftover old copy would not show in a snapshot.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/profile_store.h"
#include "platform/window.h"
#include "server/settings/hub_test_fixture.h"
#include "server/settings/reg_key.h"

namespace {

// Everything a domain's store holds, as the hub reads it back.
struct Snapshot {
  RDomainSettings settings;
  // Keyed by name, so two stores that list the same accounts in different orders still compare
  // equal.
  std::map<std::string, RUserSettings> users;
  std::map<std::string, RGroupSettings> groups;
  bool operator==(const Snapshot&) const = default;
};

class DomainMoveTest : public HubTest {
 protected:
  // Domain 1 of the fixture gets settings, four accounts (one about to
  // expire) and three groups that use every kind of field.
  void Populate() {
    Put(kThreeDomains);
    RSetupManager& hub = Hub();
    RDomainSettings s;
    // Loading first keeps the stored value of each field that is not set below.
    ASSERT_TRUE(hub.LoadDomainSettings(s, 1));
    s.MaxNrUsers = 12;
    s.SignOn = "/srv/welcome.txt";
    s.Logging = true;
    s.Logfile = "/var/log/velto/%i.log";
    s.LogFTPCommands = true;
    s.LogFileRotation = 2;
    s.IPAccess = {"D|10.0.0.*", "A|*"};
    s.VirPath = {"/srv/data|/data"};
    s.RatioFree = {"/pub/*"};
    s.ReplyHello = "220 Hello there";
    ASSERT_TRUE(hub.SaveDomainSettings(s, "0.0.0.0", 21));

    // bob's section, written by hand in the fixture, in the writer's form.
    RUserSettings bob;
    // A move back writes bob's section anew. Without this save, the raw lines compared after a
    // round trip could differ in form though the values are the same.
    ASSERT_TRUE(hub.LoadUser(bob, "bob", 1));
    bob.Name = "bob";
    ASSERT_TRUE(hub.SaveUser(bob, "bob", 1));

    RUserSettings ann = User("Ann");
    // Bars separate the parts of values such as Access, so this password shows whether a store
    // cuts a value at them.
    ann.Password = "s3cr3t|with|bars";
    ann.HomeDir = "/home/ann";
    ann.Access = {"/home/ann|RWAMLCDP", "/pub|RL"};
    ann.IPAccess = {"D|192.0.2.1", "A|*"};
    // staff comes with the fixture; Ops is saved further down, so the membership is stored before
    // its group exists.
    ann.Group = {"staff", "Ops"};
    ann.Note = {"first note", "second"};
    ann.Ratio = RatioType::BytesOverall;
    ann.RatioUp = 2;
    ann.RatioDown = 5;
    // 1.5 has an exact binary form, so the comparison for equality after a move is not upset by
    // rounding.
    ann.RatiosCredit = 1.5f;
    ann.QuotaOn = true;
    ann.QuotaMaximum = 1 << 20;
    ann.QuotaCurrent = 4096;
    ann.Maintenance = MaintenanceLevel::Domain;
    ann.SpeedLimitUp = 1000;
    // Far enough ahead to outlast a clock at kNow + 200, so the expiry time itself is carried over
    // and compared.
    ann.Expire = kNow + 86400;
    ASSERT_TRUE(hub.SaveUser(ann, "", 1));
    // This follows SaveUser because a saved account starts without one-time-password state; set
    // earlier, it would be lost.
    ASSERT_TRUE(hub.SetUserSKEYState("99 ab1234", "Ann", 1));
    RUserSettings cy = User("cy");
    cy.Disabled = true;
    cy.PasswordType = 2;
    cy.Group = {"guests"};
    ASSERT_TRUE(hub.SaveUser(cy, "", 1));
    RUserSettings late = User("late");
    // Expires between kNow and kNow + 200. A test that leaves the clock at kNow or kNow + 10 still
    // has this fourth account to move.
    late.Expire = kNow + 100;
    ASSERT_TRUE(hub.SaveUser(late, "", 1));

    RGroupSettings ops;
    ops.Name = "Ops";
    ops.Access = {"/srv|RWL"};
    ops.IPAccess = {"A|10.*"};
    ops.Note = {"operators"};
    ASSERT_TRUE(hub.SaveGroup(ops, "", 1));
    RGroupSettings guests;
    guests.Name = "guests";
    ASSERT_TRUE(hub.SaveGroup(guests, "", 1));
  }

  Snapshot Take(int id) {
    Snapshot out;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a Snapshot cannot do.
    EXPECT_TRUE(hub_->LoadDomainSettings(out.settings, id));
    std::vector<std::string> names;
    std::vector<bool> enabled;
    hub_->GetUserList(names, enabled, id);
    for (const std::string& name : names) {
      RUserSettings u;
      EXPECT_TRUE(hub_->LoadUser(u, name, id)) << name;
      u.Name = name;  // the stores report names in their own forms
      out.users[name] = u;
    }
    hub_->GetGroupList(names, id);
    for (const std::string& name : names) {
      RGroupSettings g;
      EXPECT_TRUE(hub_->LoadGroup(g, name, id)) << name;
      g.Name = name;
      out.groups[name] = g;
    }
    return out;
  }

  // Every section of the settings file that belongs to domain 1, its lines
  // sorted: a rewritten section may list its keys in another order.
  std::map<std::string, std::vector<std::string>> DomainOneSections() const {
    // A section that is gone still gets its name here, with an empty list. The loops that expect
    // every list to be empty after a move therefore check all seven names.
    std::map<std::string, std::vector<std::string>> out;
    for (const char* name : {"Domain1", "USER=bob|1", "USER=Ann|1", "USER=cy|1", "GROUP=staff|1", "GROUP=Ops|1",
                             "GROUP=guests|1"}) {
      out[name] = Section(name);
      std::sort(out[name].begin(), out[name].end());
    }
    return out;
  }

  // Asks for the key itself and not through the hub, which would no longer look there once the
  // domain's kind has changed.
  static bool RegistryHolds(int id) { return RRegKey::Open(RegDomainPath(id)).IsOpen(); }

  // Changes a copy of the listed entry, so StoreDomain can see that the wanted kind differs from
  // the listed one and start the move.
  bool Move(int id, StorageKind kind) {
    RDomainInfo d = Info(id);
    d.Kind = kind;
    return hub_->StoreDomain(d);
  }
};

TEST_F(DomainMoveTest, RoundTripThroughTheRegistryKeepsEveryValue) {
  Populate();
  now_ = kNow + 200;  // "late" has expired by the move and is not moved
  const Snapshot before = Take(1);
  ASSERT_EQ(before.users.size(), 3u);  // bob, Ann, cy
  ASSERT_EQ(before.groups.size(), 3u);
  EXPECT_EQ(before.users.at("Ann").SKEYValues, "99 ab1234");
  const auto sectionsBefore = DomainOneSections();
  const std::vector<std::string> listBefore = Section("DOMAINS");
  const std::string idsBefore = Ids();

  ASSERT_TRUE(Move(1, StorageKind::Registry));
  EXPECT_EQ(Info(1).Kind, StorageKind::Registry);
  EXPECT_EQ(Info(1).ListNumber, -1);
  EXPECT_EQ(Info(1).NoUsers, 3);
  EXPECT_TRUE(RegistryHolds(1));
  for (const auto& [name, lines] : DomainOneSections()) EXPECT_TRUE(lines.empty()) << name;
  EXPECT_FALSE(HasSection("USER=late|1"));
  // The others are numbered again from 1, and their entries know it.
  EXPECT_EQ(Section("DOMAINS"), (std::vector<std::string>{"Domain1=0.0.0.0||2121|Second|2|0|0",
                                                          "Domain2=10.0.0.1||21|Third|4|0|0"}));
  // List numbers are not domain ids: with domain 1 gone, ids 2 and 4 take numbers 1 and 2.
  EXPECT_EQ(Info(2).ListNumber, 1);
  EXPECT_EQ(Info(4).ListNumber, 2);
  EXPECT_EQ(Take(1), before);

  ASSERT_TRUE(Move(1, StorageKind::IniFile));
  EXPECT_EQ(Info(1).Kind, StorageKind::IniFile);
  EXPECT_EQ(Info(1).ListNumber, 3);  // a fresh number after the others
  EXPECT_FALSE(RegistryHolds(1));
  EXPECT_EQ(Take(1), before);
  EXPECT_EQ(DomainOneSections(), sectionsBefore);
  EXPECT_EQ(Section("DOMAINS"), listBefore);

  // A fresh hub reads the same from the files.
  Hub();
  EXPECT_EQ(Ids(), idsBefore);
  EXPECT_EQ(Take(1), before);
}

// What was cached from the old store is loaded again from the new one.
TEST_F(DomainMoveTest, AMoveDropsTheDomainsCachedAccounts) {
  Populate();
  RUserSettings bob, other;
  ASSERT_TRUE(hub_->LookupAccount(&bob, nullptr, "bob", 1));
  EXPECT_EQ(bob.CacheStamp, kNow + 36000);
  // The same name in domain 2 shows that the move clears the cache by domain and not by account
  // name.
  ASSERT_TRUE(hub_->SaveUser(User("bob"), "", 2));
  ASSERT_TRUE(hub_->LookupAccount(&other, nullptr, "bob", 2));
  // The clock moves on so that a fresh load gets a stamp unlike the first one.
  now_ = kNow + 10;
  ASSERT_TRUE(Move(1, StorageKind::Registry));
  ASSERT_TRUE(hub_->LookupAccount(&bob, nullptr, "bob", 1));
  // A load stamps the record with the clock plus 36000, so kNow + 36010 means bob was read again
  // after the move.
  EXPECT_EQ(bob.CacheStamp, kNow + 10 + 36000);
  ASSERT_TRUE(hub_->LookupAccount(&other, nullptr, "bob", 2));
  EXPECT_EQ(other.CacheStamp, kNow + 15) << "another domain's entries stay";
}

TEST_F(DomainMoveTest, MovedEntryTakesTheNewFieldsAndLeavesOtherNumbersAlone) {
  Populate();
  ASSERT_TRUE(Move(4, StorageKind::Registry));
  // Domain 1 comes back while two settings-file domains are listed.
  ASSERT_TRUE(Move(1, StorageKind::Registry));
  ASSERT_TRUE(Move(1, StorageKind::IniFile));
  // With 4 and 1 both in the registry, domain 2 alone holds a number, 1. Domain 1 therefore
  // returns as 2, and domain 4 later as 3.
  EXPECT_EQ(Info(1).ListNumber, 2);
  RDomainInfo d = Info(4);
  d.Kind = StorageKind::IniFile;
  d.Name = "Renamed";
  d.PortNo = 2100;
  ASSERT_TRUE(hub_->StoreDomain(d));
  EXPECT_EQ(d.Kind, StorageKind::Registry) << "the record tells the kind it had";
  EXPECT_EQ(Info(4).ListNumber, 3);
  EXPECT_EQ(Section("DOMAINS"), (std::vector<std::string>{"Domain1=0.0.0.0||2121|Second|2|0|0",
                                                          "Domain2=0.0.0.0||21|First|1|0|0",
                                                          "Domain3=10.0.0.1||2100|Renamed|4|0|0"}));
  Hub();
  EXPECT_EQ(Info(4).Name, "Renamed");
  EXPECT_EQ(Info(4).Kind, StorageKind::IniFile);
}

TEST_F(DomainMoveTest, FailedCopyLeavesTheOldStoreInPlace) {
  struct Case {
    const char* what;
    StorageKind from;
    std::function<void(const std::string& folder)> breakTarget;
  };
  const Case cases[] = {
      {"registry file unreadable", StorageKind::IniFile,
       [](const std::string& folder) {
         std::ofstream(folder + "/VeltoRegistry.dat", std::ios::trunc) << "not a registry\n";
       }},
      {"settings file rewrite fails", StorageKind::Registry,
       [](const std::string&) { plat::file_internal::FailNextReplaceForTest(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case from the same three domains, whatever the case before left in the files.
    Populate();
    if (c.from == StorageKind::Registry) {
      ASSERT_TRUE(Move(1, StorageKind::Registry));
    }
    const Snapshot before = Take(1);
    const std::string file = Contents();
    // Broken only now: the setup and the first move need working stores, and the snapshot and file
    // text must show the state before the failure.
    c.breakTarget(dir_);
    RDomainInfo d = Info(1);
    d.Kind = c.from == StorageKind::IniFile ? StorageKind::Registry : StorageKind::IniFile;
    // The new name is part of the same request, so a refused move must leave it unapplied too.
    d.Name = "Renamed";
    EXPECT_FALSE(hub_->StoreDomain(d));
    EXPECT_EQ(Info(1).Kind, c.from);
    EXPECT_EQ(Info(1).Name, "First");
    EXPECT_EQ(Take(1), before);
    if (c.from == StorageKind::IniFile) {
      // The old store is removed only after a verified copy, so a failed move to the registry
      // leaves this text exactly as it was.
      EXPECT_EQ(Contents(), file);
    } else {
      // Here the settings file is the target: the registry key must survive, and no part of the
      // copy may remain in the file.
      EXPECT_TRUE(RegistryHolds(1));
      EXPECT_FALSE(HasSection("Domain1"));
      for (const std::string& line : Section("DOMAINS")) EXPECT_EQ(line.find("|First|"), std::string::npos);
    }
    // Clears away the unreadable registry file, which would otherwise break the next case's own
    // move to the registry.
    std::remove((dir_ + "/VeltoRegistry.dat").c_str());
  }
}

// The move waits for the disk before it removes the old store. Inside
// that wait nothing else runs: another session's reply that falls due
// meanwhile, and the request it starts (here new domains, which grow the
// domain list under the move), come once the move is done.
TEST_F(DomainMoveTest, NothingElseRunsWhileTheMoveWaitsForTheDisk) {
  // Set before Populate, because that is where the hub is made.
  background_ = true;
  Populate();
  // Gets the setup onto the disk first, so that the save held back below is the one change still
  // waiting.
  ASSERT_TRUE(hub_->FlushSettings());
  plat::SettleForTesting();
  const Snapshot before = Take(1);
  std::vector<std::string> order;
  plat::ProfileStore* store = hub_->settingsStoreForTest();
  // Holding the writes keeps the save below pending until the callback has been registered for it.
  store->HoldWritesForTest(true);
  RUserSettings saved = User("waiting");
  ASSERT_TRUE(hub_->SaveUser(saved, "", 2));
  hub_->WhenSettingsWritten(hub_->SettingsChangeMark(), [&](bool written) {
    order.push_back(written ? "reply" : "failed");
    // MoveDomainStorage goes on using its entry by reference after the flush. If these additions
    // ran inside that wait, a growing list could move the entry away beneath it.
    for (int n = 0; n < 16; ++n) {
      RDomainInfo d = NewDomainEntry("192.0.2.1", 3000 + n, "New" + std::to_string(n), StorageKind::IniFile);
      ASSERT_TRUE(hub_->StoreDomain(d));
    }
  });
  // Released before the move, whose own flush would otherwise wait for a write that is held.
  store->HoldWritesForTest(false);
  RDomainInfo d = Info(1);
  d.Kind = StorageKind::Registry;
  d.Name = "Moved";
  ASSERT_TRUE(hub_->StoreDomain(d));
  order.push_back("moved");
  // The reply runs when the loop is pumped, after "moved" is noted. It must finish within this
  // test, as it captures the locals by reference.
  EXPECT_TRUE(plat::PumpUntilForTesting([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{"moved", "reply"}));
  EXPECT_EQ(Info(1).Kind, StorageKind::Registry);
  EXPECT_EQ(Info(1).Name, "Moved");
  EXPECT_EQ(hub_->DomainListCopy().size(), 4u + 16u);
  Snapshot after = Take(1);
  EXPECT_EQ(after.users, before.users);
  EXPECT_EQ(after.groups, before.groups);
  // The sixteen new domains were stored after the move's flush, so their changes need one of their
  // own before the file is read.
  ASSERT_TRUE(hub_->FlushSettings());
  for (const auto& [name, lines] : DomainOneSections()) EXPECT_TRUE(lines.empty()) << name;
  Hub();
  EXPECT_EQ(Info(1).Kind, StorageKind::Registry);
  EXPECT_EQ(hub_->DomainListCopy().size(), 4u + 16u);
}

}  // namespace
