// RFTPSSecurity: the server's one security service. Every authorisation
// question (password, home folder, path rights, IP rules, limits, quotas,
// ratios, maintenance level) arrives as an RSecRequestStr through
// HandleRequest (a path question that takes its path as a folder through
// HandlePathRequest), which answers it from the accounts (merged with their
// groups' rules), the per-domain rules it copies from the store, and,
// where its own answer is not final, the client-event libraries.
//
// Created by the daemon's composition root after the connection manager and
// deleted first at stop; while it exists it is the live RSecurityService
// that sessions ask. Server thread only; nothing in it is locked.
//
//   RSecRequestStr request;
//   request.Type = kSecReadFile;
//   request.Result = 1;                  // the answer while security is off
//   ... user name, domain, session, path in Data ...
//   if (RSecurityService* security = RSecurityService::Instance()) security->HandleRequest(request);
//   if (request.Result == 1) { ... }
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "common/net/timer.h"
#include "server/boundary/security_request.h"
#include "server/boundary/session_boundary.h"
#include "server/manager/client_event_library.h"
#include "server/manager/domain_rules.h"
#include "server/manager/otp_state.h"
#include "server/manager/sec_user_cache.h"
#include "server/settings/security_store.h"

class RFTPSSecurity : public RTimer, public RSecurityService {
 public:
  static constexpr std::int32_t kPeriodMs = 60000;

  struct Options {
    // The store, or null while none exists; asked at every use.
    std::function<SecurityStore*()> store;
    // Seconds since 1970; the system clock when empty.
    std::function<std::int64_t()> now;
    // LogMessage when empty.
    SecurityLogSink log;
  };

  explicit RFTPSSecurity(Options options);
  ~RFTPSSecurity() override;
  RFTPSSecurity(const RFTPSSecurity&) = delete;
  RFTPSSecurity& operator=(const RFTPSSecurity&) = delete;

  // The live security layer, or null.
  static RFTPSSecurity* Instance();

  // Answers the request in place.
  void HandleRequest(RSecRequestStr& request) override;
  void HandlePathRequest(RSecRequestStr& request, RPathTaken taken) override;
  bool HostNameRulesSeen() const override { return hostNameRulesSeen_; }
  PathRuleTest RuleTest(std::string_view userName, int domainId, std::uint32_t rightTypes, bool anyOne) override;

  // The hub's change notification: the domain rules, the two switches and
  // the library list are copied again before the next answer or tick.
  void SettingsChanged() { rebuildPending_ = true; }
  bool rebuildPending() const { return rebuildPending_; }
  // Copies the domain rules, the two switches and the library list from
  // the store.
  void RebuildDomainSecurity();
  void OnTimer() override;

  // The account merged with its groups' rules; *out is set in every case
  // and valid until the next call that can remove cache entries. True when
  // the account exists and has not expired.
  bool GetUser(std::string_view name, int domainId, RUserSettings*& out);
  void RemoveCachedUser(std::string_view name, int domainId);
  // Called by the store after it changed accounts or groups.
  void FlushCache();

  const RDomSecInfo* FindDomain(int domainId) const;
  bool securityOn() const { return security_; }
  bool checkAnonPass() const { return checkAnonPass_; }
  const RSecUserCache& userCache() const { return cache_; }
  const RClientLibraries& clientLibraries() const { return libraries_; }

 private:
  std::int64_t Now() const;
  // The account's access rules for a test; null when rules decide nothing.
  std::shared_ptr<const std::vector<std::string>> TestedRules(std::string_view userName, int domainId);
  // Built from the store at the first answer or tick.
  bool rebuildPending_ = true;
  SecurityStore* Store() const { return options_.store ? options_.store() : nullptr; }
  void Dispatch(RSecRequestStr& request, RPathTaken taken);
  void PassToLibraries(RSecRequestStr& request);

  // Account options, values, limits, quotas and ratios.
  void GetUserOption(RSecRequestStr& request);
  void GetLoginMesFile(RSecRequestStr& request);
  void GetHomeDir(RSecRequestStr& request);
  void GetSignOnOffMes(RSecRequestStr& request);
  void HandleRatio(RSecRequestStr& request);
  void IsRatioFree(RSecRequestStr& request);
  void HandleQuota(RSecRequestStr& request);
  void GetMaxLoginPerIP(RSecRequestStr& request);
  void GetSpeedLimit(RSecRequestStr& request);
  void GetTimeOut(RSecRequestStr& request);
  void GetSessionTimeOut(RSecRequestStr& request);
  void GetMaxUsers(RSecRequestStr& request);
  void GetMaintenanceLevel(RSecRequestStr& request);

  // Path and IP rights.
  void CheckPathAccess(RSecRequestStr& request, RPathTaken taken);
  void CheckIPAccess(RSecRequestStr& request);
  void CheckUserIPAccess(RSecRequestStr& request);
  void CheckLogClientIP(RSecRequestStr& request);

  // Passwords and one-time passwords.
  void CheckPassword(RSecRequestStr& request);
  void VerifyPassword(RSecRequestStr& request);
  void ChangePassword(RSecRequestStr& request);
  void PassChallenge(RSecRequestStr& request);
  void CheckSKeyResponse(RSecRequestStr& request, const RUserSettings& user);
  // The new one-time-password state, stored only over the state this
  // server read (expected: a copy, as the cache may drop the record).
  SecurityStore::StateWrite StoreOtpState(const std::string& state, std::string expected, std::string_view name,
                                          int domainId, std::string& current);

  Options options_;
  bool checkAnonPass_ = false;
  bool security_ = true;
  bool anonymous_ = false;  // for the request being answered
  // Raised the first time an IP rule with a host-name pattern is tried;
  // never lowered.
  bool hostNameRulesSeen_ = false;
  RClientLibraries libraries_;
  DomainRules domains_;
  RSecUserCache cache_;
  OtpAnsweredLocks answeredLocks_;  // outlives the cache's records
  RUserSettings noAccount_;  // handed out while no store exists
};

// A password an anonymous login gives when the server checks it: an
// address with something before the first '@' and a '.' after it, at
// least 6 characters.
bool AnonymousPasswordAcceptable(std::string_view password);
