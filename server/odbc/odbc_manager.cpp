/*
 * Keeps the connections of the domains that are online and a list of the IDs that wait for a
 * retry. A reload sorts the domains into these two, and the timer's tick moves a domain from
 * waiting to online once it connects and couples. Account and group calls pass through one gate
 * that looks up the connection, runs the operation on it and logs a database error. Expired
 * accounts found while listing users are the exception: they are deleted on the connection
 * directly.
 */
#include "server/odbc/odbc_manager.h"

#include <algorithm>
#include <ctime>

#include "server/odbc/odbc_library.h"
#include "server/runtime/ftps_logger.h"
#include "server/runtime/log_kinds.h"
#include "server/settings/expired_accounts.h"

namespace {

// The store's lines are read into buffers of this size.
constexpr std::size_t kTextSize = 350;
constexpr char kDatabaseError[] = "PROBLEM: ODBC database error, message: ";

// Cuts the text to 349 characters, one less than the reader's buffer, which leaves room for the
// terminating null. A text of 349 passes whole; one of 400 loses its last 51.
void LogStartUp(std::string text) {
  if (text.size() >= kTextSize) text.resize(kTextSize - 1);
  LogMessage(kLogKindStartUp, text.c_str(), -1);
}

// The default case takes the message out of the connection, so the failed domain must still exist
// when this is called.
std::string ProblemText(OdbcResult result, const RODBCDomain& domain) {
  switch (result) {
    case ODBC_NoLibs: return OdbcLibraryProblemText();
    case ODBC_NoSource: return "PROBLEM: No ODBC data source specifed";
    default: return kDatabaseError + domain.diagText();
  }
}

}  // namespace

RODBCManager::RODBCManager(RODBCStoreHost& host, std::function<std::int64_t()> now)
    : host_(host), now_(std::move(now)) {}

// Closes the connections while the manager is still whole, since the clock each of them was given
// calls back into it.
RODBCManager::~RODBCManager() { ClearAll(); }

std::int64_t RODBCManager::Now() const {
  return now_ ? now_() : static_cast<std::int64_t>(std::time(nullptr));
}

// Hands back the domain even when connecting or coupling failed, because the caller needs its
// message for the log. The caller must look at result before keeping it. Either of the two log
// settings is enough to switch the connection's logging on.
std::unique_ptr<RODBCDomain> RODBCManager::Connect(const RDomainSettings& settings, int domainId,
                                                   OdbcResult& result) {
  const RODBCDomainVal& odbc = settings.ODBC;
  auto domain = std::make_unique<RODBCDomain>(result, odbc.ODBCSource, odbc.ODBCAccount.c_str(),
                                              odbc.ODBCPassword.c_str(), domainId,
                                              settings.LogODBC || settings.LogFileODBC);
  // The clock holds a plain pointer to this manager, so a domain must not outlive it.
  domain->SetClock([this] { return Now(); });
  // Coupling is tried on an open connection alone, and its outcome replaces result. A domain that
  // connects but does not find its tables thus counts as failed.
  if (result == ODBC_OK) result = domain->SetCoupling(odbc.Couple);
  return domain;
}

void RODBCManager::LoadDomains(const std::vector<RDomainInfo>& domains) {
  ClearAll();
  for (const RDomainInfo& info : domains) {
    if (info.Kind != StorageKind::Odbc) continue;
    RDomainSettings settings;
    host_.ReadDomainSettingsFromFile(settings, info);
    OdbcResult result = ODBC_OK;
    std::unique_ptr<RODBCDomain> domain = Connect(settings, info.DomainID, result);
    if (result == ODBC_OK) {
      online_.push_back({std::move(domain), info.DomainID});
      host_.SetDomainOnline(info.DomainID, true);
      continue;
    }
    // Comes before the reset, which destroys the message that ProblemText reads.
    LogStartUp(ProblemText(result, *domain));
    domain.reset();
    host_.SetDomainOnline(info.DomainID, false);
    // Without the driver manager a retry cannot fare better.
    if (result != ODBC_NoLibs) retry_.push_back(info.DomainID);
  }
  if (!retry_.empty()) Start(kRetryPeriodMs);
  // Taken after all the attempts, so time spent on slow connections does not eat into the 190
  // seconds for retries.
  reloadTime_ = Now();
}

// Tries each waiting domain once per tick and says nothing about failures; LoadDomains has already
// logged the problem. Success is logged.
void RODBCManager::OnTimer() {
  // The comparison is strict: at 190 seconds the domains are still tried, at 191 the list is
  // emptied, the loop has nothing to do and the timer stops below. With ticks on time every 13
  // seconds, the 14th at 182 seconds is the last to try and the one at 195 gives up.
  if (Now() - reloadTime_ > kRetrySeconds) retry_.clear();
  for (auto it = retry_.begin(); it != retry_.end();) {
    const int id = *it;
    RDomainSettings settings;
    // Settings that cannot be loaded count as a failed try: the domain keeps its place for the
    // next tick.
    if (!host_.LoadDomainSettings(settings, id)) {
      ++it;
      continue;
    }
    OdbcResult result = ODBC_OK;
    std::unique_ptr<RODBCDomain> domain = Connect(settings, id, result);
    if (result != ODBC_OK) {
      ++it;
      continue;
    }
    online_.push_back({std::move(domain), id});
    host_.SetDomainOnline(id, true);
    // erase returns the entry that follows, so this path must not advance the iterator as well, or
    // the next domain would be skipped.
    it = retry_.erase(it);
    LogStartUp("ODBC database connected after retry - domain now online");
  }
  if (retry_.empty()) Stop();
}

// Uses nothing but the DomainID, which lets ConnectDomain pass an otherwise blank RDomainInfo. The
// waiting list is searched when no connection was found. If that list becomes empty here, the
// timer runs on until its next tick, which stops it.
void RODBCManager::RemoveDomain(const RDomainInfo& domain) {
  auto online = std::find_if(online_.begin(), online_.end(),
                             [&](const RODBCDomains& d) { return d.domainId == domain.DomainID; });
  if (online != online_.end()) {
    online_.erase(online);
    return;
  }
  auto waiting = std::find(retry_.begin(), retry_.end(), domain.DomainID);
  if (waiting != retry_.end()) retry_.erase(waiting);
}

bool RODBCManager::ConnectDomain(const RDomainSettings& settings, int domainId) {
  RDomainInfo info;
  info.DomainID = domainId;
  // The old connection goes before the new one is tried. After a failure the domain is therefore
  // neither online nor waiting for a retry, and the caller learns it from the false; the host's
  // online flag is not touched here.
  RemoveDomain(info);
  OdbcResult result = ODBC_OK;
  std::unique_ptr<RODBCDomain> domain = Connect(settings, domainId, result);
  if (result != ODBC_OK) {
    LogStartUp(ProblemText(result, *domain));
    return false;
  }
  online_.push_back({std::move(domain), domainId});
  return true;
}

void RODBCManager::ClearAll() {
  online_.clear();
  retry_.clear();
  Stop();
}

// The pointer stays good while other domains are added or removed, as the list holds owning
// pointers and not the domains themselves. It ends with the domain's own removal or the next
// reload.
RODBCDomain* RODBCManager::FindDomain(int domainId) {
  for (RODBCDomains& d : online_) {
    if (d.domainId == domainId) return d.domain.get();
  }
  return nullptr;
}

void RODBCManager::SetDomainLogging(bool on, int domainId) {
  if (RODBCDomain* domain = FindDomain(domainId)) domain->SetLogging(on);
}

std::vector<int> RODBCManager::OnlineDomains() const {
  std::vector<int> ids;
  for (const RODBCDomains& d : online_) ids.push_back(d.domainId);
  return ids;
}

void RODBCManager::ReportError(OdbcResult code, const RODBCDomain& domain) const {
  if (code == ODBC_OK || code == ODBC_NoCoupling || code == ODBC_NotFound) return;
  LogStartUp(kDatabaseError + ("\"" + domain.diagText() + "\""));
}

// The operation runs before this returns, so the callers' lambdas may capture their arguments by
// reference. False has three meanings the caller cannot tell apart: the domain is not online, the
// account or group is absent, or the operation failed.
bool RODBCManager::Run(int domainId, const std::function<OdbcResult(RODBCDomain&)>& operation) {
  RODBCDomain* domain = FindDomain(domainId);
  if (domain == nullptr) return false;
  const OdbcResult result = operation(*domain);
  ReportError(result, *domain);
  return result == ODBC_OK;
}

// ---- Reading

bool RODBCManager::LoadGroupList(std::vector<std::string>& names, int domainId) {
  names.clear();
  if (Run(domainId, [&](RODBCDomain& d) { return d.LoadGroupList(names); })) return true;
  names.clear();
  return false;
}

bool RODBCManager::LoadUserList(std::vector<std::string>& names, std::vector<bool>& enabled, int domainId) {
  names.clear();
  enabled.clear();
  std::vector<std::string> expired;
  // On failure both lists are emptied again, so that a listing broken off halfway is not taken for
  // a complete one.
  if (!Run(domainId, [&](RODBCDomain& d) { return d.LoadUserList(names, enabled, expired); })) {
    names.clear();
    enabled.clear();
    return false;
  }
  RODBCDomain* domain = FindDomain(domainId);
  // Deleting waits until the listing is done. The deletion calls the connection directly and not
  // through Run, so a failed one is told to RetireExpiredAccounts as false and adds no database
  // error line. The listing answers true either way.
  if (domain == nullptr || expired.empty()) return true;
  // Each deletion is logged: a clock gone wrong must not empty the store
  // unseen.
  RetireExpiredAccounts(
      expired, domainId, [domain](const std::string& name, int) { return domain->DeleteUser(name) == ODBC_OK; },
      [](int kind, std::string_view text, int id) { LogMessage(kind, std::string(text).c_str(), id); });
  return true;
}

// The outcome of Run is dropped. For a domain that is not online the list comes back empty.
void RODBCManager::GetUserGroupList(std::vector<std::string>& groups, int domainId, std::string_view userName) {
  groups.clear();
  Run(domainId, [&](RODBCDomain& d) { return d.GetUserGroupList(groups, userName); });
}

bool RODBCManager::LoadUserSettings(RUserSettings& user, std::string_view name, int domainId) {
  return Run(domainId, [&](RODBCDomain& d) { return d.LoadUserSettings(user, name); });
}

bool RODBCManager::LoadGroupSettings(RGroupSettings& group, std::string_view name, int domainId) {
  return Run(domainId, [&](RODBCDomain& d) { return d.LoadGroupSettings(group, name); });
}

bool RODBCManager::ExistUser(std::string_view name, int domainId) {
  return Run(domainId, [&](RODBCDomain& d) { return d.ExistUser(name); });
}

bool RODBCManager::ExistGroup(std::string_view name, int domainId) {
  return Run(domainId, [&](RODBCDomain& d) { return d.ExistGroup(name); });
}

// ---- Writing

bool RODBCManager::SaveUserSettings(const RUserSettings& user, std::string_view previousName, bool isNew,
                                    int domainId) {
  return Run(domainId, [&](RODBCDomain& d) { return d.SaveUserSettings(user, previousName, isNew); });
}

bool RODBCManager::SetUserPassword(std::string_view password, std::string_view name, int domainId) {
  return Run(domainId, [&](RODBCDomain& d) { return d.SetUserPassword(password, name); });
}

// When the domain is not online the operation does not run, and stored keeps what the caller
// passed in.
bool RODBCManager::SetUserRatioCredit(float change, std::string_view name, int domainId,
                                      std::optional<float>& stored) {
  return Run(domainId, [&](RODBCDomain& d) { return d.SetUserRatioCredit(change, name, stored); });
}

bool RODBCManager::SetUserQuotaUsed(std::int64_t change, std::string_view name, int domainId,
                                    std::optional<std::int64_t>& stored) {
  return Run(domainId, [&](RODBCDomain& d) { return d.SetUserQuotaUsed(change, name, stored); });
}

bool RODBCManager::SetUserSKEYState(std::string_view state, std::string_view name, int domainId) {
  return Run(domainId, [&](RODBCDomain& d) { return d.SetUserSKEYState(state, name); });
}

// Look at the return value before replaced and current: for a domain that is not online neither
// has been written.
bool RODBCManager::ReplaceUserSKEYState(std::string_view state, std::string_view expected, std::string_view name,
                                        int domainId, bool& replaced, std::string& current) {
  return Run(domainId, [&](RODBCDomain& d) { return d.ReplaceUserSKEYState(state, expected, name, replaced, current); });
}

bool RODBCManager::SetUserEnable(bool enabled, std::string_view name, int domainId) {
  return Run(domainId, [&](RODBCDomain& d) { return d.SetUserEnable(enabled, name); });
}

bool RODBCManager::SetUserBlockIP(std::string_view address, std::string_view name, int domainId) {
  return Run(domainId, [&](RODBCDomain& d) { return d.SetUserBlockIP(address, name); });
}

bool RODBCManager::DeleteUser(std::string_view name, int domainId) {
  return Run(domainId, [&](RODBCDomain& d) { return d.DeleteUser(name); });
}

bool RODBCManager::SaveGroupSettings(const RGroupSettings& group, std::string_view previousName, bool isNew,
                                     int domainId) {
  return Run(domainId, [&](RODBCDomain& d) { return d.SaveGroupSettings(group, previousName, isNew); });
}

bool RODBCManager::DeleteGroup(std::string_view name, int domainId) {
  return Run(domainId, [&](RODBCDomain& d) { return d.DeleteGroup(name); });
}
