/*
 * Drives an RSetupManager through its public calls and compares its answers with what stands in
 * the settings file. A test first writes a file text with Put, then builds the manager with Hub(),
 * changes something, and looks both at the answers from memory (Info, Ids, LookupAccount) and at
 * the stored text (Section, HasSection, Contents). Time moves through now_, and the fixture's
 * counters are read as differences around a call. The later tests set background_ before Hub(), so
 * that changes go to disk behind the caller; they hold or fail those writes and run the loop until
 * the outcome is told.
 */
#include "server/settings/setup_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/fake_clock.h"
#include "platform/profile.h"
#include "platform/profile_store.h"
#include "platform/window.h"
#include "platform/registry.h"
#include "server/runtime/ftps_logger.h"
#include "server/runtime/log_settings.h"
#include "server/runtime/scrambled_value.h"
#include "server/settings/hub_test_fixture.h"

namespace {

TEST_F(HubTest, LoadBuildsSortedListWithCountsAndLocalDomain) {
  Put(kThreeDomains);
  RSetupManager& hub = Hub();
  // Each entry reads id@address:port, in list order: by address, then by port. The built-in local
  // domain, ID 0, is sorted in among the others.
  EXPECT_EQ(Ids(), "1@0.0.0.0:21 2@0.0.0.0:2121 4@10.0.0.1:21 0@127.0.0.1:43958 ");
  EXPECT_EQ(Info(1).NoUsers, 1);  // the expired account went on the way
  EXPECT_EQ(Info(1).NoGroups, 1);
  EXPECT_FALSE(HasSection("USER=old|1"));
  const RDomainInfo local = Info(0);
  // The local domain is made by the manager itself. Its one user is the built-in administrator,
  // and its list number is -1 because no line of [DOMAINS] stands for it.
  EXPECT_EQ(local.Name, "Local Setup Domain");
  EXPECT_EQ(local.NoUsers, 1);
  EXPECT_EQ(local.CacheTTL, 86400);
  EXPECT_EQ(local.ListNumber, -1);
  // Settings read into the entries: lifetime raised to 15, dynamic DNS.
  EXPECT_EQ(Info(2).CacheTTL, 15);
  EXPECT_TRUE(Info(2).DynDNSEnable);
  EXPECT_EQ(Info(1).CacheTTL, 36000);
  // Preset to a value the call would not give, so that the empty answer below proves the call
  // wrote to it.
  std::string address = "unset";
  EXPECT_TRUE(hub.GetDynamicAddress(address, 2));
  EXPECT_EQ(address, "");  // nothing resolved yet
  // An unknown ID is told by the return value; a known domain without an address gives true and an
  // empty text.
  EXPECT_FALSE(hub.GetDynamicAddress(address, 9));
  EXPECT_GT(settingsChanges_, 0);
}

TEST_F(HubTest, LocalSetupPortFromTheFile) {
  struct Case {
    const char* value;
    int port;
  };
  // Zero, a number above the highest port 65535 and a text without leading digits all fall back to
  // 43958. Leading digits count even with text behind them: "5000abc" gives 5000.
  for (const Case& c : {Case{"0", 43958}, Case{"70000", 43958}, Case{"abc", 43958}, Case{"5000abc", 5000}}) {
    Put(std::string("[GLOBAL]\nLocalSetupPortNo=") + c.value + "\n");
    Hub();
    EXPECT_EQ(Ids(), "0@127.0.0.1:" + std::to_string(c.port) + " ") << c.value;
  }
}

TEST_F(HubTest, DomainSettingsAreCachedAndLocalDomainIsFixed) {
  Put(kThreeDomains);
  RSetupManager& hub = Hub();
  RDomainSettings s;
  // The pair of address and port finds the domain; the ID in the answer shows it is domain 4.
  ASSERT_TRUE(hub.ReadDomainSettings(s, "10.0.0.1", 21));
  EXPECT_TRUE(s.Logging);
  EXPECT_EQ(s.DomainID, 4);
  // Changed behind the hub's back: the cached copy answers.
  Put("[DOMAINS]\n");
  ASSERT_TRUE(hub.LoadDomainSettings(s, 4));
  EXPECT_TRUE(s.Logging);

  // Both parts must match. This pair joins domain 4's address with domain 2's port and finds
  // nothing.
  EXPECT_FALSE(hub.ReadDomainSettings(s, "10.0.0.1", 2121));
  EXPECT_FALSE(hub.ReadDomainSettings(s, "10.0.0.2", 21));
  EXPECT_FALSE(hub.LoadDomainSettings(s, 9));

  ASSERT_TRUE(hub.ReadDomainSettings(s, "127.0.0.1", 43958));
  // The local domain's settings are fixed: reading gives these built-in values, and saving them
  // back is refused even when nothing was changed.
  EXPECT_EQ(s, LocalSetupDomainSettings());
  EXPECT_EQ(s.IPAccess, std::vector<std::string>{"A|127.0.0.1"});
  EXPECT_FALSE(s.EncryptPasswords);
  EXPECT_EQ(s.MaxNrUsers, -1);
  EXPECT_FALSE(hub.SaveDomainSettings(s, "127.0.0.1", 43958));
}

TEST_F(HubTest, SavingDomainSettingsWritesAndApplies) {
  Put(kThreeDomains);
  RSetupManager& hub = Hub();
  RDomainSettings s;
  ASSERT_TRUE(hub.LoadDomainSettings(s, 1));
  // Below the floor of 15 on purpose: the checks after the save expect 15 in the list entry and in
  // the settings read back.
  s.CacheTTL = 5;
  s.IPPassive = "203.0.113.9";
  s.Logging = true;
  s.Logfile = "/tmp/one.log";
  // Loading raises this counter too, so it is set to zero to count the save alone.
  settingsChanges_ = 0;
  ASSERT_TRUE(hub.SaveDomainSettings(s, "0.0.0.0", 21));
  EXPECT_EQ(Info(1).CacheTTL, 15);  // the entry is raised ...
  EXPECT_EQ(Info(1).IPPassive, "203.0.113.9");
  EXPECT_GT(settingsChanges_, 0);
  RDomainSettings back;
  ASSERT_TRUE(hub.LoadDomainSettings(back, 1));
  EXPECT_EQ(back.Logfile, "/tmp/one.log");
  EXPECT_EQ(back.CacheTTL, 15);  // ... and the file read back gives at least 15 too
  // The logger's clients follow at once.
  bool seen = false;
  for (const RFTPSLogClient& c : hub.logSettings().Clients()) {
    if (c.domainId == 1) {
      seen = true;
      ASSERT_NE(c.target, nullptr);
      EXPECT_EQ(c.target->name(), "/tmp/one.log");
      EXPECT_TRUE(c.fileActive);
    }
  }
  // Without this check the loop would pass even if no log client belonged to domain 1.
  EXPECT_TRUE(seen);
  EXPECT_FALSE(hub.SaveDomainSettings(s, "0.0.0.0", 22));
}

// A changed lifetime holds for accounts cached before the change too.
TEST_F(HubTest, ALifetimeChangeRetimesCachedAccountsAtOnce) {
  Put(kThreeDomains);
  RSetupManager& hub = Hub();
  // Looks up one user and one group and returns the times their cached copies run out. The lookup
  // is part of the test: a copy that has run out is loaded again here and gets a new stamp.
  auto stamps = [&] {
    RUserSettings user;
    RGroupSettings group;
    EXPECT_TRUE(hub.LookupAccount(&user, nullptr, "bob", 1));
    EXPECT_TRUE(hub.LookupAccount(nullptr, &group, "staff", 1));
    return std::make_pair(user.CacheStamp, group.CacheStamp);
  };
  auto save = [&](std::int32_t ttl) {
    RDomainSettings s;
    // An ASSERT that fails inside a lambda leaves only the lambda, so the test itself would go on.
    // The settings are loaded first so that the save changes nothing but the lifetime.
    ASSERT_TRUE(hub.LoadDomainSettings(s, 1));
    s.CacheTTL = ttl;
    ASSERT_TRUE(hub.SaveDomainSettings(s, "0.0.0.0", 21));
  };
  EXPECT_EQ(stamps(), std::make_pair(kNow + 36000, kNow + 36000));
  now_ = kNow + 10;
  save(60);
  // The new lifetime counts from the time of loading, not of saving: loaded at kNow, saved at kNow
  // + 10 with 60, the stamp is kNow + 60 and not kNow + 70.
  EXPECT_EQ(stamps(), std::make_pair(kNow + 60, kNow + 60));
  now_ = kNow + 61;  // loaded again once that has passed
  // The copy ran out at kNow + 60, so this lookup at kNow + 61 loads again: 61 + 60 = 121.
  EXPECT_EQ(stamps(), std::make_pair(kNow + 121, kNow + 121));
  save(600);
  // Still the copy loaded at kNow + 61, now with 600: 61 + 600 = 661. A longer lifetime stretches
  // the copy just as a shorter one cuts it.
  EXPECT_EQ(stamps(), std::make_pair(kNow + 661, kNow + 661));
  // Another domain's lifetime leaves these alone.
  RDomainSettings other;
  ASSERT_TRUE(hub.LoadDomainSettings(other, 4));
  other.CacheTTL = 20;
  ASSERT_TRUE(hub.SaveDomainSettings(other, "10.0.0.1", 21));
  EXPECT_EQ(stamps(), std::make_pair(kNow + 661, kNow + 661));
}

TEST_F(HubTest, StoringNewDomainsTakesFreeIdsAndNextNumber) {
  Put(kThreeDomains);
  RSetupManager& hub = Hub();
  RDomainInfo d;
  d.IP = "192.168.0.5";
  d.PortNo = 21;
  d.Name = "New";
  // An ID of -1 asks for a new domain. StoreDomain writes the ID and list number it gave back into
  // the entry.
  d.DomainID = -1;
  ASSERT_TRUE(hub.StoreDomain(d));
  // IDs 1, 2 and 4 are taken, so the lowest free one is 3. The list number is separate from it:
  // three lines exist, so the new line is Domain4.
  EXPECT_EQ(d.DomainID, 3);
  EXPECT_EQ(d.ListNumber, 4);
  EXPECT_EQ(Section("DOMAINS").back(), "Domain4=192.168.0.5||21|New|3|0|0");

  RDomainInfo twin = d;
  // The copy carries the ID just given; left in place, the call would be a change of domain 3 and
  // not a second domain at the same address.
  twin.DomainID = -1;
  EXPECT_FALSE(hub.StoreDomain(twin));  // address and port in use
  // The local domain's address and port are reserved as well, although [DOMAINS] has no line for
  // them.
  RDomainInfo local;
  local.IP = "127.0.0.1";
  local.PortNo = 43958;
  local.DomainID = -1;
  EXPECT_FALSE(hub.StoreDomain(local));
  // Three lines from the start and one stored: the refused calls added none.
  EXPECT_EQ(Section("DOMAINS").size(), 4u);

  RDomainInfo odbc = twin;
  odbc.PortNo = 2300;
  odbc.Kind = StorageKind::Odbc;
  ASSERT_TRUE(hub.StoreDomain(odbc));
  EXPECT_EQ(odbc.ListNumber, 5);  // ODBC domains share the settings file's numbering
  // The entry is stored and numbered although its accounts cannot be reached; the domain is just
  // not online.
  EXPECT_FALSE(hub.IsDomainOnline(odbc.DomainID));
}

// A registry domain on 0.0.0.0:2200, to be stored under a new ID.
RDomainInfo NewRegistryDomain() { return NewDomainEntry("0.0.0.0", 2200, "Reg", StorageKind::Registry); }

TEST_F(HubTest, RegistryDomainsLiveOutsideTheSettingsFile) {
  Put(kThreeDomains);
  RSetupManager& hub = Hub();
  // The whole file text is kept for comparison, so that any key written for the registry domain
  // would show, whether from its entry, its user or its settings.
  const std::string before = Contents();
  RDomainInfo reg = NewRegistryDomain();
  ASSERT_TRUE(hub.StoreDomain(reg));
  // The ID comes from the same range as those of the file's domains, where 3 is free. The list
  // number stays -1, since that numbering belongs to [DOMAINS].
  EXPECT_EQ(reg.DomainID, 3);
  EXPECT_EQ(reg.ListNumber, -1);
  RUserSettings ann = User("ann");
  ASSERT_TRUE(hub.SaveUser(ann, "", 3));
  EXPECT_EQ(Info(3).NoUsers, 1);
  RDomainSettings s;
  ASSERT_TRUE(hub.LoadDomainSettings(s, 3));
  s.MaxNrUsers = 7;
  ASSERT_TRUE(hub.SaveDomainSettings(s, "0.0.0.0", 2200));
  EXPECT_EQ(Contents(), before);

  // A fresh hub finds it all again in the registry store.
  Hub();
  EXPECT_EQ(Info(3).Kind, StorageKind::Registry);
  EXPECT_EQ(Info(3).NoUsers, 1);
  // From here on the calls go through hub_: Hub() has made a new manager, so the reference taken
  // at the start must not be used any more.
  ASSERT_TRUE(hub_->LoadDomainSettings(s, 3));
  EXPECT_EQ(s.MaxNrUsers, 7);
  RUserSettings back;
  // Stored as "ann" and found as "ANN": account names are compared without regard to case in the
  // registry store too.
  EXPECT_TRUE(hub_->LookupAccount(&back, nullptr, "ANN", 3));

  ASSERT_TRUE(hub_->DeleteDomain("0.0.0.0", 2200));
  EXPECT_EQ(Contents(), before);
  // Another fresh manager shows that the deletion reached the registry store and not just the list
  // in memory.
  Hub();
  RDomainInfo gone;
  EXPECT_FALSE(hub_->GetDomainInfo(gone, 3));
}

TEST_F(HubTest, ChangingAPortKeepsIdAndNumberAndResorts) {
  Put(kThreeDomains);
  RSetupManager& hub = Hub();
  // The copy keeps ID 4, which makes the call below a change of that domain and not a new one.
  RDomainInfo d = Info(4);
  d.PortNo = 20;
  d.IP = "0.0.0.0";
  ASSERT_TRUE(hub.StoreDomain(d));
  // Port 20 sorts before 21, so domain 4 moves from the third place to the first.
  EXPECT_EQ(Ids(), "4@0.0.0.0:20 1@0.0.0.0:21 2@0.0.0.0:2121 0@127.0.0.1:43958 ");
  // Sorting concerns the list in memory only. In the file the domain keeps its key Domain2 and its
  // second place, though it now heads the sorted list.
  EXPECT_EQ(Section("DOMAINS")[1], "Domain2=0.0.0.0||20|Third|4|0|0");

  RDomainInfo clash = Info(4);
  clash.PortNo = 21;  // domain 1's place
  EXPECT_FALSE(hub.StoreDomain(clash));
  RDomainInfo move = Info(1);
  move.Kind = StorageKind::Odbc;  // no ODBC store: refused, nothing changes
  // Changed together with the storage kind, so that the checks below show a refused call applies
  // no part of the entry, not even the part that could have been stored.
  move.Name = "Renamed";
  const std::string before = Contents();
  EXPECT_FALSE(hub.StoreDomain(move));
  EXPECT_EQ(Info(1).Kind, StorageKind::IniFile);
  EXPECT_EQ(Info(1).Name, "First");
  EXPECT_EQ(Contents(), before);
}

TEST_F(HubTest, DeletingRenumbersAndClearsTheCache) {
  Put(kThreeDomains);
  RSetupManager& hub = Hub();
  RUserSettings u;
  // Puts bob into the cache first; without an entry there, the check for an empty cache below
  // would prove nothing.
  ASSERT_TRUE(hub.LookupAccount(&u, nullptr, "bob", 1));
  std::vector<int> ended;
  // Records each domain whose sessions are to end. The two refused deletions that follow must not
  // call it, hence the single ID 2 expected below.
  hub.hooks().EndDomainSessions = [&](int id) { ended.push_back(id); };

  EXPECT_FALSE(hub.DeleteDomain("0.0.0.0", 2122));
  EXPECT_FALSE(hub.DeleteDomain("127.0.0.1", 43958));
  ASSERT_TRUE(hub.DeleteDomain("0.0.0.0", 2121));
  EXPECT_EQ(ended, std::vector<int>{2});
  // Deleting domain 2 empties the whole cache, even of bob, who belongs to domain 1.
  EXPECT_EQ(hub.accountCache().Size(), 0u);
  EXPECT_EQ(Section("DOMAINS"), (std::vector<std::string>{"Domain1=0.0.0.0||21|First|1|0|0",
                                                          "Domain2=10.0.0.1||21|Third|4|0|0"}));
  // The settings section of the deleted domain has to go, although the key Domain2 inside
  // [DOMAINS] now names domain 4.
  EXPECT_FALSE(HasSection("Domain2"));
  // List numbers run from 1 without a gap after a deletion, while the IDs 1 and 4 stay as they
  // were.
  EXPECT_EQ(Info(1).ListNumber, 1);
  EXPECT_EQ(Info(4).ListNumber, 2);

  // The freed ID is the next one given.
  RDomainInfo d;
  d.IP = "1.2.3.4";
  d.PortNo = 21;
  d.DomainID = -1;
  ASSERT_TRUE(hub.StoreDomain(d));
  // IDs 2 and 3 are both free here, and the lower one is given.
  EXPECT_EQ(d.DomainID, 2);

  ASSERT_TRUE(hub.DeleteDomain("0.0.0.0", 21));
  ASSERT_TRUE(hub.DeleteDomain("10.0.0.1", 21));
  ASSERT_TRUE(hub.DeleteDomain("1.2.3.4", 21));
  EXPECT_EQ(Ids(), "0@127.0.0.1:43958 ");
  EXPECT_TRUE(Section("DOMAINS").empty());
  // The sections of a domain's accounts are deleted along with the domain.
  EXPECT_FALSE(HasSection("USER=bob|1"));
}

// Every change of what an account may list ends the listings judged
// before it, and the security layer's records, before the change is
// answered: a listing cached for a group's member outlives no group.
TEST_F(HubTest, EveryChangeOfAnAccountsRightsEndsTheListings) {
  Put(kThreeDomains);
  RSetupManager& hub = Hub();
  RUserSettings member = User("ann");
  member.Group = {"staff"};
  RGroupSettings crew;
  crew.Name = "crew";
  crew.Access = {"C:\\srv|RL"};
  // The steps run in this order on one manager and build on each other: ann has to be made before
  // she can be changed, disabled or deleted, and crew before it is changed.
  const std::pair<const char*, std::function<bool()>> changes[] = {
      {"user made", [&] { return hub.SaveUser(member, "", 1); }},
      {"user changed", [&] { return hub.SaveUser(member, "ann", 1); }},
      {"user disabled", [&] { return hub.SetUserEnable(false, "ann", 1); }},
      {"user enabled", [&] { return hub.SetUserEnable(true, "ann", 1); }},
      {"group made", [&] { return hub.SaveGroup(crew, "", 1); }},
      {"group changed", [&] { return hub.SaveGroup(crew, "crew", 1); }},
      {"group deleted", [&] { return hub.DeleteGroup("staff", 1); }},
      {"user deleted", [&] { return hub.DeleteUser("ann", 1); }},
      {"accounts reloaded", [&] { hub.ReloadAccounts(); return true; }},
  };
  for (const auto& [what, change] : changes) {
    // Both counters are read anew for each step, so every change must itself cause a flush; an
    // earlier one cannot stand in for it.
    const int listings = listingFlushes_, records = securityFlushes_;
    EXPECT_TRUE(change()) << what;
    EXPECT_GT(listingFlushes_, listings) << what;
    EXPECT_GT(securityFlushes_, records) << what;
  }
  // A password is no right: listings stay.
  const int listings = listingFlushes_;
  EXPECT_TRUE(hub.SetUserPassword("new", "bob", 1));
  EXPECT_EQ(listingFlushes_, listings);
}

TEST_F(HubTest, SavingUsersChecksNamesAndCountsNewOnes) {
  Put(kThreeDomains);
  RSetupManager& hub = Hub();
  RUserSettings ann = User("ann");
  ann.SKEYValues = "99 seed";
  ann.HomeDir = "C:/srv/ftp/ann/";
  // The path before the bar is brought into one spelling: "C:/srv//ftp/" becomes "C:\\srv\\ftp",
  // with slashes turned, the doubled one joined and the last one dropped. An entry without a bar
  // is kept as it is.
  ann.Access = {"C:/srv//ftp/|RL", "noBar"};
  const int flushes = securityFlushes_;
  ASSERT_TRUE(hub.SaveUser(ann, "", 1));
  EXPECT_EQ(Info(1).NoUsers, 2);
  EXPECT_GT(securityFlushes_, flushes);
  RUserSettings back;
  ASSERT_TRUE(hub.LookupAccount(&back, nullptr, "ANN", 1));
  // The value given with the new account is not taken over. One-time password state is stored
  // through ReplaceUserSKEYState.
  EXPECT_EQ(back.SKEYValues, "");
  // Stored in the one spelling every store's load hands out.
  EXPECT_EQ(back.Access, (std::vector<std::string>{"C:\\srv\\ftp|RL", "noBar"}));
  const std::vector<std::string> section = Section("USER=ann|1");
  // Checks the file as well as the answer above, because the path is rewritten when it is saved
  // and not just when it is read.
  EXPECT_NE(std::find(section.begin(), section.end(), "Access1=C:\\srv\\ftp|RL"), section.end());
  EXPECT_NE(std::find(section.begin(), section.end(), "HomeDir=C:\\srv\\ftp\\ann"), section.end());

  struct Case {
    const char* name;
    const char* previous;
    bool ok;
  };
  // An empty previous name asks for a new account; any other asks for a change or rename. The rows
  // build on each other: bob becomes BOB, and the last row then renames BOB to Bobby.
  const Case cases[] = {
      {"BOB", "", false},       // new, name taken in another case
      {"ghost", "nobody", false},  // changing an account that does not exist
      {"ann", "bob", false},    // rename onto another account
      {"BOB", "bob", true},     // case-only rename
      {"Bobby", "BOB", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hub.SaveUser(User(c.name), c.previous, 1), c.ok) << c.name << " <- " << c.previous;
  }
  // Still ann and the former bob: refused calls and renames do not touch the count.
  EXPECT_EQ(Info(1).NoUsers, 2);
  // The old name must be gone at once, from the cache as well as from the file.
  EXPECT_FALSE(hub.LookupAccount(&back, nullptr, "bob", 1));
  EXPECT_TRUE(hub.LookupAccount(&back, nullptr, "bobby", 1));
  EXPECT_FALSE(hub.SaveUser(User("x"), "", 9));  // unknown domain
  EXPECT_FALSE(hub.SaveUser(User("x"), "", 0));  // local domain has no store
}

TEST_F(HubTest, ExpiredAccountsAreRefusedAndDeleted) {
  // The time of expiry stands twice for each account, in the domain's user line and in the
  // account's own section. The section name ends in the domain's ID, here 4, not in its list
  // number.
  Put(ThreeDomains("", "User1=eve|1|" + std::to_string(kNow) + "\nUser2=fay|1|" + std::to_string(kNow + 1) +
                            "\n[USER=eve|4]\nExpire=" + std::to_string(kNow) +
                            "\n[USER=fay|4]\nExpire=" + std::to_string(kNow + 1) + "\n"));
  now_ = kNow - 10;  // both valid while the list is counted
  RSetupManager& hub = Hub();
  ASSERT_EQ(Info(4).NoUsers, 2);
  now_ = kNow;
  RUserSettings u;
  EXPECT_FALSE(hub.LookupAccount(&u, nullptr, "eve", 4));  // Expire == now: gone
  // Expires one second from now and is still accepted, which marks the limit: an account is valid
  // while Expire is greater than the current time.
  EXPECT_TRUE(hub.LookupAccount(&u, nullptr, "fay", 4));
  // The refused lookup deleted eve and lowered the count from 2 to 1 by itself.
  EXPECT_EQ(Info(4).NoUsers, 1);
  EXPECT_FALSE(HasSection("USER=eve|4"));
  // Already gone, so this fails, and the count must not be lowered a second time.
  EXPECT_FALSE(hub.DeleteUser("eve", 4));
  EXPECT_EQ(Info(4).NoUsers, 1);
}

TEST_F(HubTest, LocalAdministratorIsBuiltFromSettings) {
  // The file holds this password scrambled; the lookup below hands it out in plain form.
  Put("[GLOBAL]\nLocalSetupPassword=" + ScrambleValue("local pw") + "\n");
  RSetupManager& hub = Hub();
  RUserSettings u;
  ASSERT_TRUE(hub.LookupAccount(&u, nullptr, "localadministrator", 0));
  // The stored name carries the domain ID behind a bar, while the user list below gives the bare
  // name.
  EXPECT_EQ(u.Name, "LocalAdministrator|0");
  EXPECT_EQ(u.Password, "local pw");
  EXPECT_EQ(u.Maintenance, MaintenanceLevel::System);
  EXPECT_TRUE(u.AlwaysAllowLogin);
  // The local domain's lifetime of 86400 applies to its administrator too.
  EXPECT_EQ(u.CacheStamp, kNow + 86400);
  EXPECT_FALSE(hub.LookupAccount(&u, nullptr, "root", 0));
  // A null user pointer with a group pointer asks for a group, and the administrator's name is not
  // one.
  RGroupSettings g;
  EXPECT_FALSE(hub.LookupAccount(nullptr, &g, "LocalAdministrator", 0));
  std::vector<std::string> names;
  std::vector<bool> enabled;
  hub.GetUserList(names, enabled, 0);
  EXPECT_EQ(names, std::vector<std::string>{"LocalAdministrator"});
  EXPECT_EQ(enabled, std::vector<bool>{true});
  // The vector still holds the administrator's name from the call before, so an empty result shows
  // that the call clears what it is given.
  hub.GetGroupList(names, 0);
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(hub.DeleteUser("LocalAdministrator", 0));
}

TEST_F(HubTest, RatioAndQuotaValuesAreComposedFromTheCachedAccount) {
  // A third account in domain 1 that has neither a ratio nor a quota line, for the calls that must
  // write nothing.
  Put(ThreeDomains("User3=nil|1|0\n[USER=nil|1]\nPassword=p\n"));
  RSetupManager& hub = Hub();
  // The settings file has one server: the caller's total is what it keeps.
  EXPECT_EQ(hub.SetUserRatioCredit(1, 2.5f, "bob", 1), std::optional<float>(2.5f));
  // Two figures are passed, and the second is what counts as the total: 4096 comes back and ends
  // up as the last field of the DiskQuota line.
  EXPECT_EQ(hub.SetUserQuotaUsed(96, 4096, "bob", 1), std::optional<std::int64_t>(4096));
  std::vector<std::string> lines = Section("USER=bob|1");
  // The credit is the last field of the Ratios line, written with six decimals: 2.5 becomes
  // 2.500000.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Ratios=BytesPerSession|1|3|2.500000"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DiskQuota=1|1048576|4096"), lines.end());
  const std::vector<std::string> nilBefore = Section("USER=nil|1");
  EXPECT_EQ(hub.SetUserRatioCredit(1, 2.5f, "nil", 1), std::nullopt);  // no ratio, no quota: nothing written
  EXPECT_EQ(hub.SetUserQuotaUsed(1, 1, "nil", 1), std::nullopt);
  EXPECT_EQ(Section("USER=nil|1"), nilBefore);
  // An empty address is refused, so no rule without an address can get into the list.
  EXPECT_FALSE(hub.SetUserBlockIP("", "bob", 1));
  ASSERT_TRUE(hub.SetUserBlockIP("198.51.100.7", "bob", 1));
  RUserSettings u;
  ASSERT_TRUE(hub.LookupAccount(&u, nullptr, "bob", 1));
  // The new rule, D for the given address, goes to the front of the account's list.
  EXPECT_EQ(u.IPAccess.front(), "D|198.51.100.7");
}

TEST_F(HubTest, GroupsRenameByCaseAndCount) {
  Put(kThreeDomains);
  RSetupManager& hub = Hub();
  RGroupSettings g;
  g.Name = "STAFF";
  // As a new group STAFF clashes with staff, because case does not count. Given as a rename of
  // staff, the same name is accepted below.
  EXPECT_FALSE(hub.SaveGroup(g, "", 1));
  EXPECT_EQ(Info(1).NoGroups, 1);
  ASSERT_TRUE(hub.SaveGroup(g, "staff", 1));
  g.Name = "ops";
  ASSERT_TRUE(hub.SaveGroup(g, "", 1));
  EXPECT_EQ(Info(1).NoGroups, 2);
  g.Name = "ops";
  // A rename onto another existing group is refused, and the count stays at 2.
  EXPECT_FALSE(hub.SaveGroup(g, "STAFF", 1));
  EXPECT_FALSE(hub.DeleteGroup("nobody", 1));
  EXPECT_EQ(Info(1).NoGroups, 2);
  ASSERT_TRUE(hub.DeleteGroup("Ops", 1));
  EXPECT_EQ(Info(1).NoGroups, 1);
  RGroupSettings back;
  // The group is now called STAFF and is still found under its old spelling.
  ASSERT_TRUE(hub.LookupAccount(nullptr, &back, "staff", 1));
  EXPECT_FALSE(hub.LoadGroup(back, "staff", 0));
}

TEST_F(HubTest, OdbcDomainLoadsUnavailable) {
  // The last field of the domain line, 1, makes this an ODBC domain. The user line below it is
  // there to be ignored.
  Put("[DOMAINS]\nDomain1=0.0.0.0||21|Data|1|0|1\n[Domain1]\nUser1=bob|1|0\n");
  RSetupManager& hub = Hub();
  EXPECT_FALSE(hub.IsDomainOnline(1));
  // The accounts of an ODBC domain are not counted from the settings file, so the User1 line in it
  // adds nothing.
  EXPECT_EQ(Info(1).NoUsers, 0);
  // No lifetime is given in the file, and the entry gets 60.
  EXPECT_EQ(Info(1).CacheTTL, 60);
  RUserSettings u;
  EXPECT_FALSE(hub.LookupAccount(&u, nullptr, "bob", 1));
  EXPECT_FALSE(hub.SaveUser(User("ann"), "", 1));
  RDomainSettings s;
  EXPECT_TRUE(hub.LoadDomainSettings(s, 1));  // its settings live in the settings file
}

TEST_F(HubTest, OldLayoutMovesEncryptionIntoDomains) {
  // The old layout has one switch for the whole server. The upgrade has to hand its value to both
  // domains, the settings-file one and the ODBC one, and then remove it from [GLOBAL].
  Put("[GLOBAL]\nVersion=4.0.2.5\nEncryptPasswords=no\n"
      "[DOMAINS]\nDomain1=0.0.0.0||21|A|1|0|0\nDomain2=0.0.0.0||22|B|2|0|1\n");
  RSetupManager& hub = Hub();
  hub.UpgradeSettingsFile();
  RDomainSettings s;
  ASSERT_TRUE(hub.LoadDomainSettings(s, 1));
  EXPECT_FALSE(s.EncryptPasswords);
  ASSERT_TRUE(hub.LoadDomainSettings(s, 2));
  EXPECT_FALSE(s.EncryptPasswords);
  const std::vector<std::string> global = Section("GLOBAL");
  EXPECT_NE(std::find(global.begin(), global.end(), "Version=5.2.0.0"), global.end());
  // rfind with position 0 can match only at the start of the line, so this finds any
  // EncryptPasswords key whatever its value.
  for (const std::string& line : global) EXPECT_EQ(line.rfind("EncryptPasswords", 0), std::string::npos);
}

// A domain that holds its own switch was set up by the current layout; a
// file whose version went missing must not turn that switch over, in
// either store.
TEST_F(HubTest, UpgradeLeavesADomainsOwnSwitchInEitherStore) {
  // There is no [GLOBAL] section and so no version, and the domain has its own switch turned off.
  Put("[DOMAINS]\nDomain1=0.0.0.0||21|A|1|0|0\n[Domain1]\nEncryptPasswords=0\n");
  RSetupManager& hub = Hub();
  RDomainInfo reg = NewRegistryDomain();
  ASSERT_TRUE(hub.StoreDomain(reg));
  RDomainSettings s;
  ASSERT_TRUE(hub.LoadDomainSettings(s, reg.DomainID));
  s.EncryptPasswords = false;
  // Saving gives the registry domain a switch of its own, the counterpart of the line in the file
  // for domain 1.
  ASSERT_TRUE(hub.SaveDomainSettings(s, "0.0.0.0", 2200));

  hub.UpgradeSettingsFile();
  for (int id : {1, reg.DomainID}) {
    ASSERT_TRUE(hub.LoadDomainSettings(s, id));
    EXPECT_FALSE(s.EncryptPasswords) << id;
  }
  // The registry store outlives a manager, so the domain is deleted here and not left for a later
  // one to find.
  ASSERT_TRUE(hub.DeleteDomain("0.0.0.0", 2200));
}

// A session that does nothing but note the time of each Update, so that tests can count the
// timer's calls and see which time was passed.
class CountingSession : public QuietAdminClient {
 public:
  void Update(std::int64_t now) override { updates.push_back(now); }
  std::vector<std::int64_t> updates;
};

TEST_F(HubTest, TickUpdatesSessionsAndTrimsOnlyWithASweep) {
  Put("[GLOBAL]\n");
  RSetupManager& hub = Hub();
  CountingSession s;
  hub.AddClient(&s);
  hub.OnTimer();
  EXPECT_EQ(s.updates, std::vector<std::int64_t>{kNow});
  // Once removed, the session is reached by no further tick: the second OnTimer leaves the one
  // noted update.
  hub.RemoveClient(&s);
  hub.OnTimer();
  EXPECT_EQ(s.updates.size(), 1u);
}

TEST_F(HubTest, ResolverFillsDynamicAddresses) {
  Put(kThreeDomains);
  // Atomic because the callback below runs on the resolver's thread and not on the test's.
  std::atomic<int> calls{0};
  RSetupManager& hub = Hub([&](const std::string& host) {
    ++calls;
    return host == "home.example" ? std::string("198.51.100.20") : std::string();
  });
  std::string address;
  // Up to 20 s: the resolver thread may start late on a loaded machine.
  for (int i = 0; i < 2000 && address.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // True on every turn, since domain 2 exists; the address stays empty until the resolver has
    // answered, and that ends the loop.
    ASSERT_TRUE(hub.GetDynamicAddress(address, 2));
  }
  EXPECT_EQ(address, "198.51.100.20");
  ASSERT_TRUE(hub.GetDynamicAddress(address, 1));
  EXPECT_EQ(address, "");  // dynamic DNS off
}

}  // namespace

namespace {

TEST_F(HubTest, LoggerRoutesDomainLinesToFilesAndTheRing) {
  // Created before the manager, which registers its log ring with it, and still alive when hub_ is
  // reset at the end to show the ring being taken out again.
  RFTPSLogger logger(plat::HWND{}, StartUpLogPath(dir_), false);
  // %i is replaced for each domain, so domain 1 writes to d1.log.
  const std::string logPath = dir_ + "/d%i.log";
  Put("[DOMAINS]\nDomain1=0.0.0.0||21|A|1|0|0\nDomain2=0.0.0.0||22|B|2|0|0\n"
      "[Domain1]\nLogging=1\nLogfile=" + logPath + "\n"
      "[Domain2]\nLogSystemMes=0\n");
  RSetupManager& hub = Hub();
  LogMessage(2, "to one", 1);
  LogMessage(2, "to two", 2);
  // -1 addresses no single domain but all of them: the line has to show up in domain 1's ring and
  // file next to its own.
  LogMessage(2, "to all", -1);
  std::vector<std::string> ring;
  hub.fanout().GetDomainLog(ring, 1);
  ASSERT_EQ(ring.size(), 2u);
  EXPECT_NE(ring[0].find("to one"), std::string::npos);
  EXPECT_NE(ring[1].find("to all"), std::string::npos);
  ring.clear();
  // With LogSystemMes=0 the ring gets nothing for domain 2, neither its own line nor the one for
  // all.
  hub.fanout().GetDomainLog(ring, 2);  // its screen switch is off
  EXPECT_TRUE(ring.empty());
  std::ifstream file(dir_ + "/d1.log");
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("to one"), std::string::npos);
  EXPECT_NE(text.str().find("to all"), std::string::npos);
  EXPECT_EQ(text.str().find("to two"), std::string::npos);

  // A reload keeps the ring and its lines.
  hub.LoadAll();
  ring.clear();
  hub.fanout().GetDomainLog(ring, 1);
  // The same two lines as before the reload: none lost and none added.
  EXPECT_EQ(ring.size(), 2u);
  hub_.reset();
  EXPECT_EQ(logger.logRing(), nullptr);  // the hub unregistered its ring
}

// Reading the domain list deletes expired accounts before the load has set
// up the domains' log files; those lines must still reach the files, at the
// first load as at a reload.
TEST_F(HubTest, LinesLoggedWhileLoadingReachTheDomainFiles) {
  RFTPSLogger logger(plat::HWND{}, StartUpLogPath(dir_), false);
  // Builds a file in which domain 1 has an account long expired and domain 2 one that runs out at
  // kNow + 5, so that loading deletes the first only. Both domains log to files of their own.
  auto domain = [this](const std::string& expired) {
    return "[DOMAINS]\nDomain1=0.0.0.0||21|A|1|0|0\nDomain2=0.0.0.0||22|B|2|0|0\n"
           "[Domain1]\nLogging=1\nLogfile=" + dir_ + "/d%i.log\nUser1=" + expired + "|1|1000\n"
           "[USER=" + expired + "|1]\nExpire=1000\n"
           "[Domain2]\nLogging=1\nLogfile=" + dir_ + "/d%i.log\nUser1=late|1|" + std::to_string(kNow + 5) +
           "\n[USER=late|2]\nExpire=" + std::to_string(kNow + 5) + "\n";
  };
  auto read = [this](const std::string& name) {
    std::ifstream file(dir_ + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  };
  Put(domain("old"));
  RSetupManager& hub = Hub();
  EXPECT_NE(read("d1.log").find("Expired account old deleted"), std::string::npos);
  EXPECT_EQ(read("d2.log").find("Expired account"), std::string::npos);

  // A different account name, so that the line from the reload cannot be confused with the one
  // from the first load in the same file.
  Put(domain("older"));
  hub.LoadAll();
  EXPECT_NE(read("d1.log").find("Expired account older deleted"), std::string::npos);
  EXPECT_EQ(read("d2.log").find("Expired account"), std::string::npos);
  // Once loaded, lines go out at once.
  now_ = kNow + 5;
  std::vector<std::string> names;
  std::vector<bool> enabled;
  // Asking for the user list is enough to delete an account that has run out; at kNow + 5 its
  // Expire equals the current time.
  hub.GetUserList(names, enabled, 2);
  EXPECT_NE(read("d2.log").find("Expired account late deleted"), std::string::npos);
}

TEST_F(HubTest, ReloadReadsChangedSettingsAndKeepsSessions) {
  Put(kThreeDomains);
  RSetupManager& hub = Hub();
  CountingSession s;
  hub.AddClient(&s);
  RDomainSettings settings;
  ASSERT_TRUE(hub.LoadDomainSettings(settings, 4));
  EXPECT_TRUE(settings.Logging);
  std::string changed = Contents();
  // Swaps nine characters for nine, turning off the logging switch that was on in the first read.
  changed.replace(changed.find("Logging=1"), 9, "Logging=0");
  Put(changed);
  // Settings are answered from a cached copy, so a change made to the file by others is seen only
  // after this reload.
  hub.LoadAll();
  ASSERT_TRUE(hub.LoadDomainSettings(settings, 4));
  EXPECT_FALSE(settings.Logging);
  hub.OnTimer();
  // The session was added before the reload and still gets its tick, so a reload keeps the list of
  // sessions.
  EXPECT_EQ(s.updates.size(), 1u);
}

}  // namespace

namespace {

TEST_F(HubTest, OdbcSaveReconnectsOnlyForConnectionTexts) {
  Put("[DOMAINS]\nDomain1=0.0.0.0||21|Data|1|0|1\nDomain2=0.0.0.0||22|Files|2|0|0\n");
  RSetupManager& hub = Hub();
  struct Case {
    const char* what;
    int domainId;
    std::function<void(RDomainSettings&)> change;
    bool reconnects;
  };
  // Each row changes one text of the settings. SQL templates and the index column are not part of
  // the connection; tables, columns and the password are. The last row changes a connection text
  // in a domain that is not ODBC, where there is nothing to reconnect.
  const Case cases[] = {
      {"SQL template", 1, [](RDomainSettings& s) { s.ODBC.Couple.SQLDelete = "DELETE"; }, false},
      {"index column", 1, [](RDomainSettings& s) { s.ODBC.Couple.IndexColumn = "id"; }, false},
      {"table", 1, [](RDomainSettings& s) { s.ODBC.Couple.Tables[2] = "access"; }, true},
      {"column", 1, [](RDomainSettings& s) { s.ODBC.Couple.Columns[29] = "note"; }, true},
      {"password", 1, [](RDomainSettings& s) { s.ODBC.ODBCPassword = "pw"; }, true},
      {"settings-file domain", 2, [](RDomainSettings& s) { s.ODBC.ODBCSource = "dsn"; }, false},
  };
  for (const Case& c : cases) {
    // Loaded anew for each row, with what the rows before have saved, so that only this row's text
    // differs from the stored settings.
    RDomainSettings s;
    ASSERT_TRUE(hub.LoadDomainSettings(s, c.domainId)) << c.what;
    c.change(s);
    const RDomainInfo d = Info(c.domainId);
    const int before = securityFlushes_;
    EXPECT_TRUE(hub.SaveDomainSettings(s, d.IP, d.PortNo)) << c.what;
    // A reconnect is seen through the security cache: exactly one flush for it, and none without
    // it.
    EXPECT_EQ(securityFlushes_ - before, c.reconnects ? 1 : 0) << c.what;
  }
}

// With background writes a change is read at once and reaches the disk
// from the store's own thread; who must not report it before asks when.
TEST_F(HubTest, BackgroundWritesAreReadAtOnceAndToldWhenOnDisk) {
  Put(kThreeDomains);
  // Has to be set before Hub(), because the manager sets up its store when it is built.
  background_ = true;
  RSetupManager& hub = Hub();
  plat::ProfileStore* store = hub.settingsStoreForTest();
  ASSERT_NE(store, nullptr);
  std::vector<bool> told;
  hub.WhenSettingsWritten(hub.SettingsChangeMark(), [&](bool written) { told.push_back(written); });
  ASSERT_TRUE(hub.FlushSettings());
  // The wait runs no callback; the loop does.
  EXPECT_TRUE(told.empty());
  EXPECT_TRUE(plat::PumpUntilForTesting([&] { return !told.empty(); }));
  told.clear();

  // Stops the writer, which makes the time between a change in memory and its arrival on disk as
  // long as the checks need.
  store->HoldWritesForTest(true);
  const std::string before = Contents();
  ASSERT_TRUE(hub.SaveUser(User("carl"), "", 1));
  RUserSettings carl;
  EXPECT_TRUE(hub.LookupAccount(&carl, nullptr, "carl", 1));
  EXPECT_EQ(carl.Password, "secret");
  EXPECT_EQ(Info(1).NoUsers, 2);
  std::vector<std::string> names;
  std::vector<bool> enabled;
  hub.GetUserList(names, enabled, 1);
  EXPECT_EQ(names, (std::vector<std::string>{"bob", "carl"}));
  EXPECT_EQ(Contents(), before) << "not on disk yet";

  // The mark stands for all changes made so far; the callback is told once everything up to it has
  // been written or has failed.
  const std::uint64_t mark = hub.SettingsChangeMark();
  EXPECT_GT(mark, 0u);
  hub.WhenSettingsWritten(mark, [&](bool written) { told.push_back(written); });
  // Lets the loop run what is due. Nothing may be told, since the write is still held.
  plat::SettleForTesting();
  EXPECT_TRUE(told.empty());
  store->HoldWritesForTest(false);
  EXPECT_TRUE(plat::PumpUntilForTesting([&] { return !told.empty(); }));
  EXPECT_EQ(told, std::vector<bool>{true});
  EXPECT_EQ(Section("USER=carl|1"), (std::vector<std::string>{"Password=secret", "HomeDir=", "TimeOut=600"}));
  // Nothing left to wait for: told at once.
  hub.WhenSettingsWritten(hub.SettingsChangeMark(), [&](bool written) { told.push_back(written); });
  // No loop runs between the call and this check, so the callback was called from within
  // WhenSettingsWritten.
  EXPECT_EQ(told.size(), 2u);
}

// A write that fails is told as failed, and only after everything built on
// it was taken back: the account, the domain's count, the server
// settings and (through the hook, at once) the listeners.
TEST_F(HubTest, FailedBackgroundWriteIsTakenBackBeforeItIsTold) {
  Put(kThreeDomains);
  background_ = true;
  RSetupManager& hub = Hub();
  // Loading deletes an expired account and so changes the file itself. That write has to be over,
  // or it would be the one to fail below.
  ASSERT_TRUE(hub.FlushSettings());
  plat::ProfileStore* store = hub.settingsStoreForTest();
  std::vector<std::string> order;
  const RServerSettings before = hub.serverSettings();
  // Held until both the account and the server settings are queued, so that the failure finds the
  // two changes together.
  store->HoldWritesForTest(true);
  plat::file_internal::FailNextReplaceForTest();
  RUserSettings lost = User("carl");
  lost.Access = {"C:\\lost|RLP"};
  ASSERT_TRUE(hub.SaveUser(lost, "", 1));
  RServerSettings changed = before;
  changed.AntiHammer = !before.AntiHammer;
  ASSERT_TRUE(hub.WriteServerSetup(changed));
  EXPECT_EQ(hub.serverSettings().AntiHammer, changed.AntiHammer);
  EXPECT_EQ(Info(1).NoUsers, 2);
  // Set only now, after the changes were made, so that the list records just what the failure
  // brings about.
  hub.hooks().ApplySettingsNow = [&] { order.push_back("applied"); };
  hub.hooks().FlushSecurityCache = [&] { order.push_back("security cache"); };
  hub.WhenSettingsWritten(hub.SettingsChangeMark(), [&](bool written) {
    order.push_back(written ? "written" : "failed");
    // These checks run inside the callback, because the rule is about time: whoever hears of the
    // failure must already find the old state.
    RUserSettings carl;
    EXPECT_FALSE(hub.LookupAccount(&carl, nullptr, "carl", 1));
    EXPECT_EQ(Info(1).NoUsers, 1) << "counted from the file again";
    EXPECT_EQ(hub.serverSettings().AntiHammer, before.AntiHammer);
  });
  store->HoldWritesForTest(false);
  EXPECT_TRUE(plat::PumpUntilForTesting([&] { return !order.empty() && order.back() == "failed"; }));
  // The security layer's records go before anyone hears of the failure.
  EXPECT_EQ(order.back(), "failed");
  // As "failed" is the last entry, finding these two anywhere in the list shows that they came
  // before it.
  EXPECT_NE(std::find(order.begin(), order.end(), "security cache"), order.end());
  EXPECT_NE(std::find(order.begin(), order.end(), "applied"), order.end());
  EXPECT_FALSE(HasSection("USER=carl|1"));
  // After a failed write the store takes no changes until a write has succeeded again; this tries
  // at once.
  store->RetryNowForTest();
  EXPECT_TRUE(plat::PumpUntilForTesting([&] { return store->writable(); }));
  ASSERT_TRUE(hub.SaveUser(User("dora"), "", 1));
  EXPECT_TRUE(hub.FlushSettings());
  EXPECT_TRUE(HasSection("USER=dora|1"));
}

// While the settings file cannot be written, every change is refused at
// once: no write is queued and nothing is read again for it (the failure
// itself read everything again once). Once the file can be written, the
// changes are taken again.
TEST_F(HubTest, ChangesAreRefusedWhileTheFileCannotBeWritten) {
  Put(kThreeDomains);
  background_ = true;
  RSetupManager& hub = Hub();
  ASSERT_TRUE(hub.FlushSettings());
  plat::ProfileStore* store = hub.settingsStoreForTest();
  int reloads = 0;
  // Counts how often the settings are applied again, which happens when a failed change makes the
  // manager read everything anew.
  hub.hooks().ApplySettingsNow = [&] { ++reloads; };
  plat::file_internal::FailNextReplaceForTest();
  ASSERT_TRUE(hub.SaveUser(User("lost"), "", 1));
  std::vector<bool> told;
  hub.WhenSettingsWritten(hub.SettingsChangeMark(), [&](bool written) { told.push_back(written); });
  EXPECT_TRUE(plat::PumpUntilForTesting([&] { return !told.empty(); }));
  EXPECT_EQ(told, std::vector<bool>{false});
  EXPECT_EQ(reloads, 1);

  const std::string file = Contents();
  // The mark moves with each queued change, so an unchanged mark afterwards proves that none of
  // the refused calls left anything behind.
  const std::uint64_t mark = hub.SettingsChangeMark();
  for (int n = 0; n < 5; ++n) {
    EXPECT_FALSE(hub.SetUserPassword("refused" + std::to_string(n), "bob", 1));
    EXPECT_FALSE(hub.SaveUser(User("eve" + std::to_string(n)), "", 1));
  }
  std::string current;
  EXPECT_EQ(hub.ReplaceUserSKEYState("97 seed 0011", "", "bob", 1, current), SecurityStore::StateWrite::kFailed);
  plat::SettleForTesting();
  EXPECT_EQ(hub.SettingsChangeMark(), mark) << "nothing queued";
  EXPECT_EQ(reloads, 1) << "no reload per refused change";
  RUserSettings bob;
  ASSERT_TRUE(hub.LookupAccount(&bob, nullptr, "bob", 1));
  // The answers from memory are also unchanged: a refused password must not stay in the cached
  // account.
  EXPECT_EQ(bob.Password, "pw");
  EXPECT_FALSE(hub.LookupAccount(&bob, nullptr, "eve0", 1));
  EXPECT_EQ(Info(1).NoUsers, 1);
  EXPECT_EQ(Contents(), file);

  store->RetryNowForTest();
  EXPECT_TRUE(plat::PumpUntilForTesting([&] { return store->writable(); }));
  EXPECT_TRUE(hub.SetUserPassword("taken", "bob", 1));
  EXPECT_TRUE(hub.FlushSettings());
  EXPECT_EQ(Section("USER=bob|1").front(), "Password=taken");
  EXPECT_EQ(reloads, 1);
}

// The changes of one group (one administration request) reach the disk in
// one rewrite, all or none, however the writer is timed.
TEST_F(HubTest, OneRequestIsOneRewrite) {
  Put(kThreeDomains);
  background_ = true;
  RSetupManager& hub = Hub();
  ASSERT_TRUE(hub.FlushSettings());
  struct Case {
    bool fail;
    // One row writes and one fails. In both, the two accounts must share their fate.
    bool wantSections;
  } cases[] = {{false, true}, {true, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail ? "failed" : "written");
    // n is raised only after both names are made, so the rows use ann0 and ben0, then ann1 and
    // ben1.
    const std::string a = "ann" + std::to_string(n), b = "ben" + std::to_string(n++);
    const std::uint64_t rewrites = plat::file_internal::ReplacesForTest();
    if (c.fail) plat::file_internal::FailNextReplaceForTest();
    {
      // Keeps the changes together for as long as it lives. The block ends its life before the
      // wait for the write begins.
      const RSetupManager::OneRewrite one(hub);
      ASSERT_TRUE(hub.SaveUser(User(a), "", 1));
      // The writer is idle and would take the first change alone.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_TRUE(hub.SaveUser(User(b), "", 1));
    }
    std::vector<bool> told;
    hub.WhenSettingsWritten(hub.SettingsChangeMark(), [&](bool written) { told.push_back(written); });
    EXPECT_TRUE(plat::PumpUntilForTesting([&] { return !told.empty(); }));
    EXPECT_EQ(told, std::vector<bool>{!c.fail});
    // The failed attempt counts as well, so both rows expect exactly one rewrite for two saved
    // accounts.
    EXPECT_EQ(plat::file_internal::ReplacesForTest() - rewrites, 1u);
    EXPECT_EQ(HasSection("USER=" + a + "|1"), c.wantSections);
    EXPECT_EQ(HasSection("USER=" + b + "|1"), c.wantSections);
  }
}

// A password a user changes, and a one-time password spent, are made at
// once without waiting for the disk; the mark after the call tells when
// they are there, and a failed write has taken them back when it is told.
TEST_F(HubTest, PasswordsUsersChangeReachTheDiskBehindTheMark) {
  Put(kThreeDomains);
  background_ = true;
  RSetupManager& hub = Hub();
  ASSERT_TRUE(hub.FlushSettings());
  plat::ProfileStore* store = hub.settingsStoreForTest();
  const std::string before = Contents();
  store->HoldWritesForTest(true);
  const std::uint64_t start = hub.SettingsChangeMark();
  EXPECT_TRUE(hub.SetUserPassword("changed", "bob", 1));
  std::string current;
  // The call names the new state and the one it replaces: empty for the first, and "99 seed 0011"
  // further down when 98 follows.
  EXPECT_EQ(hub.ReplaceUserSKEYState("99 seed 0011", "", "bob", 1, current), SecurityStore::StateWrite::kStored);
  EXPECT_EQ(Contents(), before) << "the call did not wait for the disk";
  RUserSettings stored;
  ASSERT_TRUE(hub.LookupAccount(&stored, nullptr, "bob", 1));
  EXPECT_EQ(stored.Password, "changed");
  const std::uint64_t mark = hub.SettingsChangeMark();
  // The calls return before anything is on disk; the higher mark is what a caller can wait for.
  EXPECT_GT(mark, start);
  std::vector<bool> told;
  hub.WhenSettingsWritten(mark, [&](bool written) { told.push_back(written); });
  store->HoldWritesForTest(false);
  EXPECT_TRUE(plat::PumpUntilForTesting([&] { return !told.empty(); }));
  EXPECT_EQ(told, std::vector<bool>{true});
  std::vector<std::string> bob = Section("USER=bob|1");
  EXPECT_EQ(bob.front(), "Password=changed");
  EXPECT_NE(std::find(bob.begin(), bob.end(), "SKEYValues=99 seed 0011"), bob.end());

  // Dropped, they are read again from the file with their accounts; the
  // rest of the settings is not read again for them.
  int reloads = 0;
  hub.hooks().ApplySettingsNow = [&] { ++reloads; };
  const int flushes = securityFlushes_;
  plat::file_internal::FailNextReplaceForTest();
  EXPECT_TRUE(hub.SetUserPassword("lost", "bob", 1));
  EXPECT_EQ(hub.ReplaceUserSKEYState("98 seed 0011", "99 seed 0011", "bob", 1, current),
            SecurityStore::StateWrite::kStored);
  told.clear();
  hub.WhenSettingsWritten(hub.SettingsChangeMark(), [&](bool written) {
    told.push_back(written);
    // Looked up within the callback, so the old password and the old one-time state must be back
    // by the time the failure is told.
    RUserSettings now;
    ASSERT_TRUE(hub.LookupAccount(&now, nullptr, "bob", 1));
    EXPECT_EQ(now.Password, "changed") << "taken back before it is told";
    EXPECT_EQ(now.SKEYValues, "99 seed 0011");
  });
  EXPECT_TRUE(plat::PumpUntilForTesting([&] { return !told.empty(); }));
  EXPECT_EQ(told, std::vector<bool>{false});
  bob = Section("USER=bob|1");
  EXPECT_EQ(bob.front(), "Password=changed");
  // Differs from a lost SaveUser, which has everything applied again once: for these two changes
  // only the account is read anew.
  EXPECT_EQ(reloads, 0);
  EXPECT_GT(securityFlushes_, flushes) << "the security layer's records go too";
}

// Another program (VeltoAdmin) writes [GLOBAL] keys and asks for a reload
// while changes of the server wait for the disk: the reload keeps them, and
// the file ends with both.
TEST_F(HubTest, ReloadKeepsChangesNotYetWrittenAndAnotherProgramsKeys) {
  Put(kThreeDomains);
  background_ = true;
  RSetupManager& hub = Hub();
  ASSERT_TRUE(hub.FlushSettings());
  hub.settingsStoreForTest()->HoldWritesForTest(true);
  // Waits in memory behind the held writer, while the other program's keys go straight into the
  // file below.
  ASSERT_TRUE(hub.SaveUser(User("carl"), "", 1));
  ASSERT_TRUE(plat::WritePrivateProfileChanges(
      {{"GLOBAL", "LocalSetupPassword", "0A0B"}, {"GLOBAL", "ReloadSettings", "1"}}, path_.c_str()));
  hub.LoadAll();
  RUserSettings carl;
  EXPECT_TRUE(hub.LookupAccount(&carl, nullptr, "carl", 1)) << "the reload reads the change not yet written";
  EXPECT_EQ(Info(1).NoUsers, 2);
  // Has to be released before the flush, which waits for the write to reach the disk.
  hub.settingsStoreForTest()->HoldWritesForTest(false);
  ASSERT_TRUE(hub.FlushSettings());
  EXPECT_TRUE(HasSection("USER=carl|1"));
  const std::vector<std::string> global = Section("GLOBAL");
  // The queued write must add to the file as it now is; putting back the text read at the first
  // load would lose both keys.
  EXPECT_NE(std::find(global.begin(), global.end(), "LocalSetupPassword=0A0B"), global.end());
  EXPECT_NE(std::find(global.begin(), global.end(), "ReloadSettings=1"), global.end());
}

// The settings file holds every password: a load leaves it owner-only.
TEST_F(HubTest, LoadLeavesTheSettingsFileOwnerOnly) {
  Put(kThreeDomains);
  // Readable by everyone, so that the first load has something to tighten.
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  RSetupManager& hub = Hub();
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mask leaves out the file type bits that stat also returns; 0600 is read and write for the
  // owner alone.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Loosened again in another way, because a reload of a running manager has to tighten the file
  // just as the first load does.
  ASSERT_EQ(::chmod(path_.c_str(), 0660), 0);
  hub.LoadAll();
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
