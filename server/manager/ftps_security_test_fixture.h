// Test fixture for the security layer: an in-memory account store, a
// settable clock, captured log lines and request builders.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/manager/ftps_security.h"
#include "server/runtime/text_utils.h"

// Maps held in memory answer the security layer's lookups and take its updates, so a test can
// arrange accounts, run a request and then inspect what was written. Accounts, groups and
// memberships share the key built by Key(). Updates pass through Write(), which records a line and
// then edits the stored user. SecurityFixture, further down, owns the clock, the store and the
// layer under test, and connects them when Security() is first called.
class FakeSecurityStore : public SecurityStore {
 public:
  struct Domain {
    RDomainInfo info;
    std::optional<RDomainSettings> settings;  // none: cannot be read
  };

  // Keeps the pointer and reads the clock at each lookup, so a test that moves the time changes
  // expiry and stamps at once. The pointed-to value must outlive the store.
  explicit FakeSecurityStore(const std::int64_t* now) : now_(now) {}

  // The hub's change notification, as the composition root wires it.
  std::function<void()> changed;
  // Does nothing until a callback is set, which lets domains be added before the security layer
  // exists.
  void Changed() {
    if (changed) changed();
  }
  RServerSettings server;
  std::vector<int> order;
  std::map<int, Domain> domains;
  std::map<std::string, RUserSettings> users;    // by Key()
  std::map<std::string, RGroupSettings> groups;  // by Key()
  std::map<std::string, std::vector<std::string>> memberOf;
  std::int64_t ttl = 600;
  // Counts each user lookup that reaches the store, misses and expired accounts included; group
  // lookups are not counted.
  int userLookups = 0;
  bool failWrites = false;
  // As a store one server owns (the settings file): a state replaces
  // whatever it holds, with no check of the state expected.
  bool ownedByOneServer = false;
  // Called where the store deletes an expired account.
  std::function<void()> onExpiredDeleted;
  std::vector<std::string> writes;  // "<what> <name>|<id> <value>"

  // Names that FoldUpper maps to the same text share one record within a domain. The id follows a
  // bar, so a name in domain 3 ends in "|3" and stays apart from the same name in domain 0.
  static std::string Key(std::string_view name, int id) {
    std::string key(name);
    for (char& c : key) c = FoldUpper(c);
    return key + "|" + std::to_string(id);
  }

  // Overwrites the DomainID in the given settings with id, so both halves of the record agree.
  // Call it once per id, since each call appends to order. The notification comes last, when the
  // domain is complete.
  void AddDomain(int id, RDomainSettings settings, int port = 21) {
    Domain domain;
    domain.info.DomainID = id;
    domain.info.IP = "10.1.1.1";
    domain.info.PortNo = port;
    settings.DomainID = id;
    domain.settings = std::move(settings);
    domains[id] = std::move(domain);
    order.push_back(id);
    Changed();
  }
  // Creates the account or renames an existing one, keeping its other fields. The reference stays
  // valid while the map entry exists; a lookup that finds the account expired erases it. No change
  // notification is sent.
  RUserSettings& AddUser(const std::string& name, int id) {
    RUserSettings& user = users[Key(name, id)];
    user.Name = name;
    return user;
  }
  RGroupSettings& AddGroup(const std::string& name, int id) {
    RGroupSettings& group = groups[Key(name, id)];
    group.Name = name;
    return group;
  }

  const RServerSettings& serverSettings() const override { return server; }
  void GetDomainIds(std::vector<int>& ids) const override { ids = order; }
  bool GetDomainInfo(RDomainInfo& out, int id) const override {
    auto found = domains.find(id);
    if (found == domains.end()) return false;
    out = found->second.info;
    return true;
  }
  // An unknown domain and one without settings both return false and leave the output untouched.
  bool LoadDomainSettings(RDomainSettings& settings, int id) override {
    auto found = domains.find(id);
    if (found == domains.end() || !found->second.settings) return false;
    settings = *found->second.settings;
    return true;
  }
  // A non-null user selects the user path and group is then ignored; with a null user, group must
  // point to a record.
  bool LookupAccount(RUserSettings* user, RGroupSettings* group, std::string_view name, int id) override {
    if (user != nullptr) {
      ++userLookups;
      auto found = users.find(Key(name, id));
      if (found == users.end()) return false;
      if (HasExpired(found->second, *now_)) {
        // Erased before the callback runs, so the callback already sees the store without the
        // account.
        users.erase(found);
        if (onExpiredDeleted) onExpiredDeleted();
        return false;
      }
      *user = found->second;
      // Stamps the returned copy, not the stored record: at time 1000 with a ttl of 600 the copy
      // carries 1600.
      user->CacheStamp = *now_ + ttl;
      return true;
    }
    auto found = groups.find(Key(name, id));
    if (found == groups.end()) return false;
    *group = found->second;
    // A stamp the test has set on the group is kept; zero means none was set and gets the default
    // lifetime.
    if (group->CacheStamp == 0) group->CacheStamp = *now_ + ttl;
    return true;
  }
  void GetUserGroups(std::vector<std::string>& names, int id, std::string_view userName) override {
    names.clear();
    // Domain 0 yields no groups, even if memberOf holds an entry for it.
    if (id == 0) return;
    auto found = memberOf.find(Key(userName, id));
    if (found != memberOf.end()) names = found->second;
  }
  bool SetUserPassword(std::string_view stored, std::string_view name, int id) override {
    return Write("password", name, id, stored, [&](RUserSettings& u) {
      u.Password = std::string(stored);
      // A new password also discards the SKEY state kept with the old one.
      u.SKEYValues.clear();
    });
  }
  // The running figures as a store that several servers share keeps
  // them: changes booked onto the stored account, states replaced only
  // over the state expected. A test changes users behind the security
  // layer's cache to play the other server.
  StateWrite ReplaceUserSKEYState(std::string_view state, std::string_view expected, std::string_view name, int id,
                                  std::string& current) override {
    auto found = users.find(Key(name, id));
    // On a mismatch the caller receives the stored state through current and nothing is written or
    // recorded. An account that is not in the map skips this comparison.
    if (!ownedByOneServer && found != users.end() && found->second.SKEYValues != expected) {
      current = found->second.SKEYValues;
      return StateWrite::kChanged;
    }
    // Set before the write, so current holds the requested state even when kFailed is returned.
    current = state;
    return Write("skey", name, id, state, [&](RUserSettings& u) { u.SKEYValues = std::string(state); })
               ? StateWrite::kStored
               : StateWrite::kFailed;
  }
  std::optional<float> SetUserRatioCredit(float change, float, std::string_view name, int id) override {
    float stored = 0;
    // Books a change rather than a total: 5 stored and a change of -2 give 3. The expected total
    // in the unnamed parameter is ignored. For an unknown user the write still succeeds and 0 is
    // returned.
    if (!Write("credit", name, id, std::to_string(change), [&](RUserSettings& u) { stored = u.RatiosCredit += change; })) {
      return std::nullopt;
    }
    return stored;
  }
  std::optional<std::int64_t> SetUserQuotaUsed(std::int64_t change, std::int64_t, std::string_view name,
                                               int id) override {
    std::int64_t stored = 0;
    // The sum is held at zero or above: 100 used with a change of -150 stores 0, while the
    // recorded line still shows -150.
    if (!Write("quota", name, id, std::to_string(change), [&](RUserSettings& u) {
          stored = u.QuotaCurrent = std::max<std::int64_t>(0, u.QuotaCurrent + change);
        })) {
      return std::nullopt;
    }
    return stored;
  }

 private:
  bool Write(const char* what, std::string_view name, int id, std::string_view value,
             const std::function<void(RUserSettings&)>& apply) {
    // A refused write leaves no line in writes and no change in the account.
    if (failWrites) return false;
    writes.push_back(std::string(what) + " " + Key(name, id) + " " + std::string(value));
    auto found = users.find(Key(name, id));
    // An unknown account is not a failure: the line is recorded, apply is skipped and the result
    // is true.
    if (found != users.end()) apply(found->second);
    return true;
  }
  const std::int64_t* now_;
};

// Each test gets its own instance with one domain, kDomain, already added.
class SecurityFixture : public ::testing::Test {
 protected:
  static constexpr int kDomain = 3;

  SecurityFixture() {
    RDomainSettings settings;
    settings.EncryptPasswords = false;
    store_.AddDomain(kDomain, settings);
  }

  // Built on first use, so a test can prepare the store beforehand. The lambdas read the fixture's
  // members at call time, so later changes to now_ or storeGone_ take effect without rebuilding.
  RFTPSSecurity& Security() {
    if (!security_) {
      RFTPSSecurity::Options options;
      options.store = [this]() -> SecurityStore* { return storeGone_ ? nullptr : &store_; };
      options.now = [this] { return now_; };
      options.log = [this](int kind, const std::string& text, int id) {
        // Lines read kind, domain id, text: kind 2 for domain 3 gives "2:3:" and then the message.
        log_.push_back(std::to_string(kind) + ":" + std::to_string(id) + ":" + text);
      };
      security_ = std::make_unique<RFTPSSecurity>(std::move(options));
      // Connected after security_ is assigned, because the callback dereferences it.
      store_.changed = [this] { security_->SettingsChanged(); };
    }
    return *security_;
  }

  // The notification goes out before the caller edits through the reference, so finish the edit
  // before sending the next request. The id must belong to a domain that has settings.
  RDomainSettings& DomainSettings(int id = kDomain) {
    store_.Changed();
    return *store_.domains[id].settings;
  }

  static RSecRequestStr Request(int type, std::string_view user, std::string_view data, int domain = kDomain,
                                std::uint32_t session = 7) {
    RSecRequestStr request;
    request.Type = static_cast<std::uint8_t>(type);
    CopyField(request.UserName, sizeof request.UserName, user);
    // The same address AddDomain gives to its domains; keep the two equal.
    CopyField(request.ServerIP, sizeof request.ServerIP, "10.1.1.1");
    request.DomainID = domain;
    request.SessionNr = session;
    // Copies at most kSecDataSize - 1 bytes; longer data is cut without notice.
    std::copy(data.begin(), data.begin() + std::min(data.size(), kSecDataSize - 1), request.Data);
    return request;
  }

  // Result of one request, asked afresh.
  int Ask(int type, std::string_view user, std::string_view data, int domain = kDomain, std::uint32_t session = 7) {
    // The request is local, so just its Result survives. A test that needs other reply fields
    // builds a Request and passes it to HandleRequest itself.
    RSecRequestStr request = Request(type, user, data, domain, session);
    Security().HandleRequest(request);
    return request.Result;
  }

  std::int64_t now_ = 1'700'000'000;
  FakeSecurityStore store_{&now_};
  bool storeGone_ = false;
  std::vector<std::string> log_;
  // Declared last and so destroyed first, while the clock, store and log its callbacks use still
  // exist.
  std::unique_ptr<RFTPSSecurity> security_;
};
