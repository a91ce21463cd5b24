// The hub and the ODBC store meeting at their seam: a store in memory in
// place of the database.
#include "server/settings/odbc_store.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "server/settings/hub_test_fixture.h"
#include "server/settings/ini_values.h"

namespace {

// Stands in for the database with one set of users and groups shared by all domains; what sets
// domains apart is whether their id is in connected. A data source named "up" connects, one of
// another name stays down. The maps, counters and failWrites are public so that the tests can
// plant records, read back what the hub wrote and make writes fail.
class MemoryStore : public RODBCStore {
 public:
  explicit MemoryStore(RODBCStoreHost& host) : host_(host) {}

  // Rebuilds connected from nothing on each load but leaves sources as it was, so a domain since
  // deleted keeps its entry there. Domains of another storage kind are passed over before their
  // settings are read; for the rest the host is told either outcome, up or down.
  void LoadDomains(const std::vector<RDomainInfo>& domains) override {
    ++loads;
    connected.clear();
    for (const RDomainInfo& d : domains) {
      if (d.Kind != StorageKind::Odbc) continue;
      RDomainSettings s;
      host_.ReadDomainSettingsFromFile(s, d);
      sources[d.DomainID] = s.ODBC.ODBCSource;
      const bool up = s.ODBC.ODBCSource == "up";
      if (up) connected.insert(d.DomainID);
      host_.SetDomainOnline(d.DomainID, up);
    }
  }
  void RemoveDomain(const RDomainInfo& domain) override {
    removed.push_back(domain.DomainID);
    connected.erase(domain.DomainID);
  }
  bool ConnectDomain(const RDomainSettings& s, int id) override {
    sources[id] = s.ODBC.ODBCSource;
    // Taken out first, so that a domain whose source changes from "up" to another name ends up
    // disconnected.
    connected.erase(id);
    if (s.ODBC.ODBCSource != "up") return false;
    connected.insert(id);
    return true;
  }
  void SetDomainLogging(bool on, int domainId) override { logging[domainId] = on; }

  bool LoadGroupList(std::vector<std::string>& names, int id) override {
    // Emptied before the connection check, so a caller whose domain is down gets no names left
    // from an earlier call.
    names.clear();
    if (!connected.count(id)) return false;
    for (const auto& [key, g] : groups) names.push_back(g.Name);
    return true;
  }
  bool LoadUserList(std::vector<std::string>& names, std::vector<bool>& enabled, int id) override {
    names.clear();
    enabled.clear();
    if (!connected.count(id)) return false;
    for (const auto& [key, u] : users) {
      names.push_back(u.Name);
      enabled.push_back(!u.Disabled);
    }
    return true;
  }
  void GetUserGroupList(std::vector<std::string>& names, int id, std::string_view user) override {
    names.clear();
    if (const RUserSettings* u = Find(user, id)) names = u->Group;
  }
  bool LoadUserSettings(RUserSettings& user, std::string_view name, int id) override {
    ++userLoads;
    const RUserSettings* u = Find(name, id);
    if (u != nullptr) user = *u;
    return u != nullptr;
  }
  bool LoadGroupSettings(RGroupSettings& group, std::string_view name, int id) override {
    auto it = groups.find(ini_values::Upper(name));
    if (!connected.count(id) || it == groups.end()) return false;
    group = it->second;
    return true;
  }
  bool ExistUser(std::string_view name, int id) override { return Find(name, id) != nullptr; }
  bool ExistGroup(std::string_view name, int id) override {
    return connected.count(id) && groups.count(ini_values::Upper(name));
  }
  bool SaveUserSettings(const RUserSettings& user, std::string_view previous, bool isNew, int id) override {
    // A new account must come without a previous name and a changed one with it; a call in which
    // the two disagree is refused.
    if (failWrites || !connected.count(id) || isNew != previous.empty()) return false;
    // The old key goes first, so a rename leaves one record: "bob" to "Robert" drops BOB and adds
    // ROBERT, while "Bob" to "bob" erases and refills BOB.
    users.erase(ini_values::Upper(previous));
    users[ini_values::Upper(user.Name)] = user;
    return true;
  }
  bool SetUserPassword(std::string_view password, std::string_view name, int id) override {
    return Set(name, id, [&](RUserSettings& u) { u.Password = password; });
  }
  bool SetUserRatioCredit(float change, std::string_view name, int id, std::optional<float>& stored) override {
    return Set(name, id, [&](RUserSettings& u) { stored = u.RatiosCredit += change; });
  }
  bool SetUserQuotaUsed(std::int64_t change, std::string_view name, int id,
                        std::optional<std::int64_t>& stored) override {
    // The total stops at zero: 1000 used with a change of -4096 gives 0, not -3096.
    return Set(name, id, [&](RUserSettings& u) { stored = u.QuotaCurrent = std::max<std::int64_t>(0, u.QuotaCurrent + change); });
  }
  bool SetUserSKEYState(std::string_view state, std::string_view name, int id) override {
    return Set(name, id, [&](RUserSettings& u) { u.SKEYValues = state; });
  }
  bool ReplaceUserSKEYState(std::string_view state, std::string_view expected, std::string_view name, int id,
                            bool& replaced, std::string& current) override {
    // True means the record was reached, not that the state moved: a mismatch shows only in
    // replaced. current is read after the exchange, so it holds the new state on success and
    // otherwise the one that did not match.
    return Set(name, id, [&](RUserSettings& u) {
      replaced = u.SKEYValues == expected;
      if (replaced) u.SKEYValues = state;
      current = u.SKEYValues;
    });
  }
  bool SetUserEnable(bool enabled, std::string_view name, int id) override {
    return Set(name, id, [&](RUserSettings& u) { u.Disabled = !enabled; });
  }
  bool SetUserBlockIP(std::string_view address, std::string_view name, int id) override {
    return Set(name, id, [&](RUserSettings& u) { u.IPAccess.insert(u.IPAccess.begin(), "D|" + std::string(address)); });
  }
  bool DeleteUser(std::string_view name, int id) override {
    return !failWrites && connected.count(id) && users.erase(ini_values::Upper(name)) == 1;
  }
  // Whether the group is new is not looked at, and a name already present is overwritten, so the
  // refusal of a taken name has to come from the hub.
  bool SaveGroupSettings(const RGroupSettings& group, std::string_view previous, bool, int id) override {
    if (failWrites || !connected.count(id)) return false;
    groups.erase(ini_values::Upper(previous));
    groups[ini_values::Upper(group.Name)] = group;
    return true;
  }
  bool DeleteGroup(std::string_view name, int id) override {
    return connected.count(id) && groups.erase(ini_values::Upper(name)) == 1;
  }

  std::map<std::string, RUserSettings> users;  // by upper-case name
  std::map<std::string, RGroupSettings> groups;
  std::set<int> connected;
  std::map<int, std::string> sources;
  std::map<int, bool> logging;
  std::vector<int> removed;
  int loads = 0;
  int userLoads = 0;
  bool failWrites = false;

 private:
  // Gives null both for an unknown name and for a domain that is not connected. The pointer leads
  // into users and holds until that record is erased.
  RUserSettings* Find(std::string_view name, int id) {
    auto it = users.find(ini_values::Upper(name));
    return connected.count(id) && it != users.end() ? &it->second : nullptr;
  }
  // The single-field writes go through here: change runs only when writes are allowed and the
  // record is found, so after a false return neither the record nor the caller's out parameters
  // were touched.
  bool Set(std::string_view name, int id, const std::function<void(RUserSettings&)>& change) {
    RUserSettings* u = Find(name, id);
    if (failWrites || u == nullptr) return false;
    change(*u);
    return true;
  }
  RODBCStoreHost& host_;
};

class OdbcHubTest : public HubTest {
 protected:
  // Call it after ThreeKinds, since LoadAll reads the settings written there. The hub takes over
  // the store it has made here; store_ only points to it and is good for as long as that hub
  // lives.
  RSetupManager& OdbcHub() {
    RSetupManager::Options options;
    options.now = [this] { return now_; };
    options.makeOdbcStore = [this](RODBCStoreHost& host) {
      auto store = std::make_unique<MemoryStore>(host);
      store_ = store.get();
      return store;
    };
    hub_ = std::make_unique<RSetupManager>(path_, plat::HWND{}, options);
    hub_->hooks().FlushSecurityCache = [this] { ++securityFlushes_; };
    hub_->LoadAll();
    return *hub_;
  }
  // Domain 1 keeps its accounts in a data source that is up, domain 3 in
  // one that is down, domain 2 in the settings file.
  void ThreeKinds(const std::string& domain1 = "") {
    // domain1 lands inside the [Domain1] section and must end in a newline, or the [Domain3]
    // header would be joined to its last line. The last field of a domain's line is 1 for a data
    // source and 0 for the settings file.
    Put("[DOMAINS]\nDomain1=0.0.0.0||21|Data|1|0|1\nDomain2=0.0.0.0||22|Files|2|0|0\n"
        "Domain3=0.0.0.0||23|Down|3|0|1\n"
        "[Domain1]\nODBCSource=up|velto|\n" + domain1 +
        "[Domain3]\nODBCSource=down||\n");
  }

  MemoryStore* store_ = nullptr;
};

TEST_F(OdbcHubTest, AReloadConnectsCountsAndSwitchesTracing) {
  ThreeKinds("LogFileODBC=1\n");
  RUserSettings bob = User("Bob");
  RSetupManager& hub = OdbcHub();
  ASSERT_NE(store_, nullptr);
  EXPECT_EQ(store_->loads, 1);
  EXPECT_EQ(store_->sources, (std::map<int, std::string>{{1, "up"}, {3, "down"}}));
  EXPECT_TRUE(hub.IsDomainOnline(1));
  EXPECT_FALSE(hub.IsDomainOnline(3));
  EXPECT_TRUE(hub.IsDomainOnline(2));
  // Every domain is told; the store keeps what concerns its own.
  EXPECT_EQ(store_->logging, (std::map<int, bool>{{0, false}, {1, true}, {2, false}, {3, false}}));

  // Planted behind the hub's back, so the counts follow only after ReloadAccounts. Domain 3 stays
  // at 0 although the map is shared, because LoadUserList refuses a domain that is down.
  store_->users["BOB"] = bob;
  store_->users["ANN"] = User("Ann");
  hub.ReloadAccounts();
  EXPECT_EQ(store_->loads, 2);
  EXPECT_EQ(Info(1).NoUsers, 2);
  EXPECT_EQ(Info(3).NoUsers, 0);
  std::vector<std::string> names;
  std::vector<bool> enabled;
  hub.GetUserList(names, enabled, 1);
  EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Bob"}));

  // Deleting a domain drops it from the store, which connects the rest again.
  ASSERT_TRUE(hub.DeleteDomain("0.0.0.0", 23));
  EXPECT_EQ(store_->removed, std::vector<int>{3});
  EXPECT_EQ(store_->loads, 3);
  EXPECT_EQ(store_->sources.count(3), 1u);  // from the earlier load
}

TEST_F(OdbcHubTest, AccountsGoThroughTheStore) {
  ThreeKinds();
  RSetupManager& hub = OdbcHub();
  RUserSettings bob = User("Bob");
  bob.Ratio = RatioType::BytesPerSession;
  bob.QuotaOn = true;
  bob.SKEYValues = "99 seed";
  ASSERT_TRUE(hub.SaveUser(bob, "", 1));
  EXPECT_EQ(Info(1).NoUsers, 1);
  EXPECT_EQ(store_->users["BOB"].SKEYValues, "");  // a saved account starts without one-time passwords
  EXPECT_FALSE(hub.SaveUser(User("BOB"), "", 1)) << "the name is taken";
  EXPECT_FALSE(hub.SaveUser(bob, "", 3)) << "a domain that is down stores nothing";

  RUserSettings found;
  ASSERT_TRUE(hub.LookupAccount(&found, nullptr, "bob", 1));
  EXPECT_EQ(found.Name, "Bob");
  ASSERT_TRUE(hub.SetUserPassword("pw2", "bob", 1));
  ASSERT_TRUE(hub.SetUserSKEYState("98 seed", "bob", 1));
  // The running figures go to the store as changes, whatever total the
  // caller's cache holds, and come back as the store holds them.
  store_->users["BOB"].QuotaCurrent = 1000;
  store_->users["BOB"].RatiosCredit = 1;
  // The stored credit of 1 plus the change of 2.5 gives 3.5, not the 2.5 passed as the total;
  // likewise 1000 + 4096 gives 5096 below.
  EXPECT_EQ(hub.SetUserRatioCredit(2.5f, 2.5f, "bob", 1), std::optional<float>(3.5f));
  EXPECT_EQ(hub.SetUserQuotaUsed(4096, 4096, "bob", 1), std::optional<std::int64_t>(5096));
  // A one-time-password state moves on only from the state read.
  std::string current;
  // The store is at "98 seed" by now, so expecting "99 seed" replaces nothing and brings back the
  // state that the next call has to name.
  EXPECT_EQ(hub.ReplaceUserSKEYState("97 seed", "99 seed", "bob", 1, current), SecurityStore::StateWrite::kChanged);
  EXPECT_EQ(current, "98 seed");
  EXPECT_EQ(hub.ReplaceUserSKEYState("97 seed", "98 seed", "bob", 1, current), SecurityStore::StateWrite::kStored);
  ASSERT_TRUE(hub.SetUserEnable(false, "bob", 1));
  ASSERT_TRUE(hub.SetUserBlockIP("10.0.0.1", "bob", 1));
  const RUserSettings& stored = store_->users["BOB"];
  EXPECT_EQ(stored.Password, "pw2");
  EXPECT_EQ(stored.SKEYValues, "97 seed");
  EXPECT_EQ(stored.RatiosCredit, 3.5f);
  EXPECT_EQ(stored.QuotaCurrent, 5096);
  EXPECT_TRUE(stored.Disabled);
  EXPECT_EQ(stored.IPAccess, std::vector<std::string>{"D|10.0.0.1"});
  // Each write drops the cached record: the next look-up reads the store.
  const int loads = store_->userLoads;
  ASSERT_TRUE(hub.LookupAccount(&found, nullptr, "bob", 1));
  EXPECT_EQ(store_->userLoads, loads + 1);
  EXPECT_EQ(found.Password, "pw2");

  // Renames, also of letter case only.
  RUserSettings renamed = stored;
  renamed.Name = "bob";
  ASSERT_TRUE(hub.SaveUser(renamed, "Bob", 1));
  renamed.Name = "Robert";
  ASSERT_TRUE(hub.SaveUser(renamed, "bob", 1));
  EXPECT_EQ(store_->users.count("BOB"), 0u);
  EXPECT_EQ(store_->users["ROBERT"].Name, "Robert");

  // A failed write is reported.
  store_->failWrites = true;
  EXPECT_FALSE(hub.SetUserPassword("pw3", "robert", 1));
  EXPECT_EQ(hub.SetUserQuotaUsed(1, 5097, "robert", 1), std::nullopt);
  EXPECT_EQ(hub.ReplaceUserSKEYState("96 seed", "97 seed", "robert", 1, current), SecurityStore::StateWrite::kFailed);
  EXPECT_FALSE(hub.SaveUser(renamed, "robert", 1));
  EXPECT_FALSE(hub.DeleteUser("robert", 1));
  // A delete that failed must leave the count alone; it falls only with the one that succeeds.
  EXPECT_EQ(Info(1).NoUsers, 1);
  store_->failWrites = false;
  ASSERT_TRUE(hub.DeleteUser("ROBERT", 1));
  EXPECT_EQ(Info(1).NoUsers, 0);
  EXPECT_FALSE(hub.DeleteUser("robert", 1));
}

TEST_F(OdbcHubTest, AnExpiredAccountIsRefusedAndDeleted) {
  ThreeKinds();
  RSetupManager& hub = OdbcHub();
  RUserSettings old = User("old");
  old.Expire = kNow - 1;
  // Put straight into the map, so the look-up is the hub's first sight of the account. That
  // look-up also writes: it refuses the account and deletes it from the store in one call.
  store_->users["OLD"] = old;
  RUserSettings found;
  EXPECT_FALSE(hub.LookupAccount(&found, nullptr, "old", 1));
  EXPECT_EQ(store_->users.count("OLD"), 0u);
}

TEST_F(OdbcHubTest, GroupsGoThroughTheStore) {
  ThreeKinds();
  RSetupManager& hub = OdbcHub();
  RGroupSettings staff;
  staff.Name = "Staff";
  // Stored in the one spelling, whatever the request wrote.
  staff.Access = {"C:/srv/|RL"};
  ASSERT_TRUE(hub.SaveGroup(staff, "", 1));
  EXPECT_EQ(Info(1).NoGroups, 1);
  EXPECT_FALSE(hub.SaveGroup(staff, "", 1)) << "the name is taken";
  EXPECT_TRUE(hub.ExistGroup(StorageKind::Odbc, "staff", 1));
  RGroupSettings loaded;
  ASSERT_TRUE(hub.LoadGroup(loaded, "STAFF", 1));
  EXPECT_EQ(loaded.Access, std::vector<std::string>{"C:\\srv|RL"});
  std::vector<std::string> names;
  hub.GetGroupList(names, 1);
  EXPECT_EQ(names, std::vector<std::string>{"Staff"});
  RUserSettings bob = User("bob");
  bob.Group = {"Staff"};
  ASSERT_TRUE(hub.SaveUser(bob, "", 1));
  hub.GetUserGroups(names, 1, "BOB");
  EXPECT_EQ(names, std::vector<std::string>{"Staff"});
  store_->failWrites = true;
  EXPECT_FALSE(hub.SaveGroup(staff, "staff", 1));
  store_->failWrites = false;
  // bob still names Staff at this point; having a member does not hold up the deletion.
  ASSERT_TRUE(hub.DeleteGroup("staff", 1));
  EXPECT_EQ(Info(1).NoGroups, 0);
  EXPECT_FALSE(hub.DeleteGroup("staff", 1));
}

}  // namespace
