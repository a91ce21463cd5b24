// RODBCManager: the single owner of the ODBC connections of the server's
// domains whose accounts live in an ODBC data source, and the settings
// hub's way to their accounts and groups (RODBCStore).
//
// At every account reload it drops all connections and builds them anew
// from the domains' settings (read from the settings file itself), setting
// each domain online when it connects and couples and offline when not. A
// domain that failed waits for a retry: every 13 seconds the timer tries it
// again, until the first tick more than 190 seconds after the reload gives
// up; a missing driver manager is not retried. Problems go to the start-up
// log only:
//   PROBLEM: Unable to load ODBC library (libodbc.so.2) - No ODBC support
//   PROBLEM: No ODBC data source specifed
//   PROBLEM: ODBC database error, message: [08001]could not connect ...
//   ODBC database connected after retry - domain now online
// A database error in an account operation is logged the same way, with
// the message in double quotes; a missing account or group is not.
//
//   RODBCManager store(hub);          // hub: RODBCStoreHost
//   store.LoadDomains(domainList);
//   RUserSettings user;
//   if (store.LoadUserSettings(user, "bob", 3)) ...
//
// Made by the daemon's wiring with the hub as host and owned by the hub,
// which outlives nothing of it. Server thread only: the calls, the timer's
// tick and the database calls, which block the thread while they last.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/net/timer.h"
#include "server/odbc/odbc_domain.h"
#include "server/settings/odbc_store.h"

class RODBCManager : public RTimer, public RODBCStore {
 public:
  static constexpr std::int32_t kRetryPeriodMs = 13000;
  // Retries end at the first tick after this many seconds from a reload.
  static constexpr std::int64_t kRetrySeconds = 190;

  // now: seconds since 1970; the system clock when empty.
  explicit RODBCManager(RODBCStoreHost& host, std::function<std::int64_t()> now = {});
  ~RODBCManager() override;

  void LoadDomains(const std::vector<RDomainInfo>& domains) override;
  void RemoveDomain(const RDomainInfo& domain) override;
  bool ConnectDomain(const RDomainSettings& settings, int domainId) override;
  void SetDomainLogging(bool on, int domainId) override;
  // Drops every connection and every retry and stops the timer; leaves the
  // domains' online flags as they are.
  void ClearAll();
  // The retry tick.
  void OnTimer() override;

  // The online domain's connection, or null (also for a domain that waits).
  RODBCDomain* FindDomain(int domainId);
  // Logs code with the connection's message, unless it is ODBC_OK,
  // ODBC_NoCoupling or ODBC_NotFound.
  void ReportError(OdbcResult code, const RODBCDomain& domain) const;

  bool LoadGroupList(std::vector<std::string>& names, int domainId) override;
  bool LoadUserList(std::vector<std::string>& names, std::vector<bool>& enabled, int domainId) override;
  void GetUserGroupList(std::vector<std::string>& groups, int domainId, std::string_view userName) override;
  bool LoadUserSettings(RUserSettings& user, std::string_view name, int domainId) override;
  bool LoadGroupSettings(RGroupSettings& group, std::string_view name, int domainId) override;
  bool ExistUser(std::string_view name, int domainId) override;
  bool ExistGroup(std::string_view name, int domainId) override;
  bool SaveUserSettings(const RUserSettings& user, std::string_view previousName, bool isNew,
                        int domainId) override;
  bool SetUserPassword(std::string_view password, std::string_view name, int domainId) override;
  bool SetUserRatioCredit(float change, std::string_view name, int domainId, std::optional<float>& stored) override;
  bool SetUserQuotaUsed(std::int64_t change, std::string_view name, int domainId,
                        std::optional<std::int64_t>& stored) override;
  bool SetUserSKEYState(std::string_view state, std::string_view name, int domainId) override;
  bool ReplaceUserSKEYState(std::string_view state, std::string_view expected, std::string_view name, int domainId,
                            bool& replaced, std::string& current) override;
  bool SetUserEnable(bool enabled, std::string_view name, int domainId) override;
  bool SetUserBlockIP(std::string_view address, std::string_view name, int domainId) override;
  bool DeleteUser(std::string_view name, int domainId) override;
  bool SaveGroupSettings(const RGroupSettings& group, std::string_view previousName, bool isNew,
                         int domainId) override;
  bool DeleteGroup(std::string_view name, int domainId) override;

  // The domains online and those waiting for a retry, in list order.
  std::vector<int> OnlineDomains() const;
  const std::vector<int>& RetryDomains() const { return retry_; }

 private:
  struct RODBCDomains {
    std::unique_ptr<RODBCDomain> domain;
    std::int32_t domainId;
  };

  // A connection made and coupled by the domain's settings; result says
  // whether both worked.
  std::unique_ptr<RODBCDomain> Connect(const RDomainSettings& settings, int domainId, OdbcResult& result);
  std::int64_t Now() const;
  // An operation on an online domain: false (and nothing done) when the
  // domain is not online; otherwise the outcome, reported unless it is
  // ODBC_OK or ODBC_NotFound.
  bool Run(int domainId, const std::function<OdbcResult(RODBCDomain&)>& operation);

  RODBCStoreHost& host_;
  std::function<std::int64_t()> now_;
  std::vector<RODBCDomains> online_;
  std::vector<int> retry_;
  std::int64_t reloadTime_ = 0;  // seconds since 1970, when the last LoadDomains ended
};
