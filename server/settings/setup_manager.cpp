#include "server/settings/setup_manager.h"

#include <ctime>
#include <string>

#include "server/settings/hub_log.h"
#include "server/settings/ini_accounts.h"
#include "server/settings/ini_domain_list.h"
#include "server/settings/ini_domain_settings.h"
#include "server/settings/ini_file.h"
#include "server/settings/ini_layout_upgrade.h"
#include "server/settings/ini_server_options.h"
#include "server/settings/ini_values.h"

namespace {

RSetupManager* g_hub = nullptr;

std::int64_t SystemSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

RSetupManager* RSetupManager::Instance() { return g_hub; }

std::unique_ptr<RSettingsHub> RSetupManager::Create(const std::string& settingsFilePath, plat::HWND owner) {
  return std::make_unique<RSetupManager>(settingsFilePath, owner);
}

RSetupManager::RSetupManager(std::string settingsFilePath, plat::HWND owner, Options options)
    : settingsFilePath_(std::move(settingsFilePath)),
      owner_(owner),
      now_(options.now ? std::move(options.now) : SystemSeconds),
      file_(std::make_unique<RIniFile>(settingsFilePath_)),
      shared_(std::make_shared<RDomainListShared>()) {
  serverOptions_ = std::make_unique<RIniServerOptions>(*file_);
  // No ODBC store exists to drop a removed ODBC domain's connection from.
  iniDomains_ = std::make_unique<RIniDomainList>(*file_, nullptr);
  iniDomainSettings_ = std::make_unique<RIniDomainSettings>(*file_);
  iniAccounts_ = std::make_unique<RIniAccounts>(
      *file_, [this] { return Now(); }, HubLog,
      [this](const std::string& name, int domainId) { return DeleteUser(name, domainId); });
  logSettings_ = NewLogSettings(now_);

  Start(kPeriodMs);
  g_hub = this;
  AttachLogRing(&fanout_);

  if (options.resolve) {
    resolverRunning_ = StartDynamicIpThread(shared_, std::move(options.resolve));
    if (!resolverRunning_) HubLog(kLogSystem, "Cannot start the dynamic address resolver", -1);
  }
}

RSetupManager::~RSetupManager() {
  // The resolver keeps its own reference to the shared list and ends at its
  // next look at the stop flag; nothing here waits for a host lookup.
  StopResolver(*shared_);
  DetachLogRing(&fanout_);
  if (g_hub == this) g_hub = nullptr;
  accountCache_.Clear(Now());
}

std::int64_t RSetupManager::Now() const { return now_(); }

void RSetupManager::LoadAll() {
  domainSettings_.clear();
  LoadServerSettings();
  LoadDomainList();
  ClearAccountCache();
  WakeResolver(*shared_);
  ReloadLogSettings();
  ReloadAccounts();
  if (hooks_.ApplyUseAllCiphers) hooks_.ApplyUseAllCiphers(serverSettings_.UseAllCiphers);
  SecurityReloadPending = true;
  ManagerReloadPending = true;
  if (hooks_.ConfigureListingCache) hooks_.ConfigureListingCache();
  RebuildMappingsAndLinks();
  if (hooks_.FlushReplyTexts) hooks_.FlushReplyTexts();
}

void RSetupManager::UpgradeSettingsFile() {
  plat::CriticalSectionLock hold(shared_->lock);
  const DomainList domains = list();
  const bool ok = UpgradeSettingsLayout(
      *file_, domains,
      [this](RDomainSettings& s, const RDomainInfo& d) { return LoadDomainSettings(s, d.DomainID); },
      [this](const RDomainSettings& s, const RDomainInfo& d) {
        return SaveDomainSettings(s, d.IP, d.PortNo);
      });
  if (!ok && !settingsFilePath_.empty()) {
    HubLog(kLogSystem, "The settings file could not be upgraded; it is tried again at the next start", -1);
  }
}

void RSetupManager::OnTimer() {
  const std::int64_t now = Now();
  // A session's update may register or remove sessions; walk a copy.
  const std::vector<RAdminClient*> clients = fanout_.clients();
  for (RAdminClient* c : clients) c->Update(now);
  accountCache_.Sweep(now);
  if (accountCache_.SweepRan()) fanout_.TrimKeptMessages();
}

void RSetupManager::LoadServerSettings() {
  RServerSettings fresh;
  // The socket layer's buffer sizes are not known here; the reader then
  // keeps every stored size.
  serverOptions_->IniReadServerSettings(fresh, SocketBufferDefaults{});
  serverSettings_ = std::move(fresh);
}

void RSetupManager::FlushSecurityCache() {
  if (hooks_.FlushSecurityCache) hooks_.FlushSecurityCache();
}

void RSetupManager::FlushListingCache() {
  if (hooks_.FlushListingCache) hooks_.FlushListingCache();
}

void RSetupManager::RebuildMappingsAndLinks() {
  if (hooks_.RebuildMappings) hooks_.RebuildMappings();
  if (hooks_.RebuildLinks) hooks_.RebuildLinks();
}

std::string RSetupManager::NormalizedPath(const std::string& path) const {
  return hooks_.NormalizePath ? hooks_.NormalizePath(path) : path;
}

void RSetupManager::LogNoStore(const RDomainInfo& domain, std::string_view what) const {
  std::string text;
  if (domain.Kind == StorageKind::Registry) {
    text = "Registry store not available: cannot ";
  } else if (domain.Kind == StorageKind::Odbc) {
    text = "ODBC store not available: cannot ";
  } else {
    text = "No account store for this domain: cannot ";
  }
  text += what;
  text += " (domain " + domain.Name + ", ID " + std::to_string(domain.DomainID) + ")";
  HubLog(kLogSystem, text, domain.DomainID > 0 ? domain.DomainID : -1);
}

// ---- Domain list

void RSetupManager::LoadDomainList() {
  plat::CriticalSectionLock hold(shared_->lock);
  DomainList& domains = list();
  domains.clear();
  iniDomains_->IniReadDomainList(domains);
  // Registry-kept domains are read by the registry store, which this
  // build does not have; none can be listed.

  for (std::size_t i = 0; i < domains.size(); ++i) {
    const int id = domains[i].DomainID;
    if (domains[i].Kind == StorageKind::Odbc) {
      // Nothing pretends to hold an ODBC domain's accounts.
      domains[i].Online = false;
      HubLog(kLogSystem,
             "ODBC domain " + domains[i].Name + " (ID " + std::to_string(id) +
                 ") is unavailable: this server has no ODBC store",
             id);
    }
    std::vector<std::string> names;
    std::vector<bool> enabled;
    GetUserList(names, enabled, id);
    std::vector<std::string> groups;
    GetGroupList(groups, id);
    // The reads may delete expired accounts, which never reorders the list.
    domains[i].NoUsers = static_cast<std::int32_t>(names.size());
    domains[i].NoGroups = static_cast<std::int32_t>(groups.size());
  }

  int port = 0;
  GetLocalSetupPort(port);
  domains.push_back(LocalSetupDomainInfo(port));
  SortDomains(domains);

  for (std::size_t i = 0; i < domains.size(); ++i) {
    domains[i].DynDNSEnable = false;
    RDomainSettings settings;
    if (ReadDomainSettings(settings, domains[i].IP, domains[i].PortNo)) {
      domains[i].DynIPName = settings.DynIPName;
      domains[i].DynDNSEnable = settings.DynDNSEnable;
      domains[i].CacheTTL = settings.CacheTTL;
    }
  }
}

DomainList RSetupManager::DomainListCopy() const {
  plat::CriticalSectionLock hold(shared_->lock);
  return list();
}

void RSetupManager::GetDomainIds(std::vector<int>& ids) const {
  ids.clear();
  for (const RDomainInfo& d : list()) ids.push_back(d.DomainID);
}

bool RSetupManager::GetDomainInfo(RDomainInfo& out, int id) const {
  plat::CriticalSectionLock hold(shared_->lock);
  auto it = FindDomainById(list(), id);
  if (it == list().end()) return false;
  out = *it;
  return true;
}

bool RSetupManager::GetDynamicAddress(std::string& out, int id) const {
  plat::CriticalSectionLock hold(shared_->lock);
  auto it = FindDomainById(list(), id);
  if (it == list().end()) return false;
  out = it->DynDNSEnable ? it->DynIPAddress : std::string();
  return true;
}

void RSetupManager::GetLocalSetupPort(int& port) const {
  std::int32_t p = kDefaultLocalSetupPort;
  serverOptions_->IniReadLocalSetupPort(p);
  port = p;
}

void RSetupManager::SetDomainOnline(int id, bool online) {
  auto it = FindDomainById(list(), id);
  if (it == list().end()) return;
  it->Online = online;
  if (hooks_.ManagerSetDomainOnline) hooks_.ManagerSetDomainOnline(id, online);
}

bool RSetupManager::IsDomainOnline(int id) const {
  auto it = FindDomainById(list(), id);
  return it != list().end() && it->Online;
}

// ---- Account cache

bool RSetupManager::LookupAccount(RUserSettings* user, RGroupSettings* group, std::string_view name,
                                  int domainId) {
  const std::string plain(name);
  return accountCache_.Lookup(
      user, group, name, domainId, Now(),
      [this, domainId]() -> std::optional<std::int32_t> {
        auto it = FindDomainById(list(), domainId);
        if (it == list().end()) return std::nullopt;
        return it->CacheTTL;
      },
      [this, &plain, domainId](RUserSettings& u) { return LoadUser(u, plain, domainId); },
      [this, &plain, domainId](RGroupSettings& g) { return LoadGroup(g, plain, domainId); });
}

void RSetupManager::ClearAccountCache() { accountCache_.Clear(Now()); }

void RSetupManager::InvalidateAccount(std::string_view name, int domainId) {
  accountCache_.Invalidate(name, domainId, Now());
}
