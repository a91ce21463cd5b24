/*
 * Builds and tears down the settings hub, reloads what it holds, and answers lookups of domains
 * and accounts. The constructor puts the settings-file back-ends over one shared RIniFile beside
 * the registry back-ends, and adds an ODBC store when a factory is given; LoadAll then fills the
 * hub. Account lookups go through accountCache_, and a miss asks the domain's store and keeps the
 * answer, found or not, for the domain's CacheTTL. A failed background write comes back through
 * SettingsWriteFailed, which drops or reloads whatever was built on the lost changes. The domain
 * list is shared with the resolver thread under listLock_.
 */
#include "server/settings/setup_manager.h"

#include <cstring>
#include <ctime>
#include <string>

#include "platform/profile.h"
#include "platform/profile_store.h"
#include "platform/registry.h"
#include "platform/service_layout.h"
#include "platform/socket.h"
#include "server/runtime/ftps_logger.h"
#include "server/runtime/log_kinds.h"
#include "server/runtime/log_settings.h"
#include "server/settings/account_store.h"
#include "server/settings/dropped_changes.h"
#include "server/settings/ini_accounts.h"
#include "server/settings/ini_domain_list.h"
#include "server/settings/ini_domain_settings.h"
#include "server/settings/ini_file.h"
#include "server/settings/ini_layout_upgrade.h"
#include "server/settings/ini_server_options.h"
#include "server/settings/ini_values.h"
#include "server/settings/account_roster.h"
#include "server/settings/reg_accounts.h"
#include "server/settings/reg_domain_list.h"
#include "server/settings/reg_domain_settings.h"
#include "server/settings/store_log.h"

// The back-ends pass their kind as a plain int through StoreLog into Log, with no translation on
// the way, so the two sets of constants have to agree or lines would be logged under the wrong
// kind.
static_assert(store_log::kSystem == kLogKindSystem && store_log::kSecurity == kLogKindSecurity,
              "the store back-ends log with the logger's kinds");

namespace {

// The hub constructed last. A destructor clears it only if it still names the hub being destroyed,
// so deleting an older hub leaves a newer one in place.
RSetupManager* g_hub = nullptr;

std::int64_t SystemSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The first IPv4 address of a host name, dotted; empty when it does not
// resolve. Runs on the resolver thread: the entry is that thread's own.
std::string FirstAddressOf(const std::string& host) {
  const plat::hostent* h = plat::gethostbyname(host.c_str());
  if (h == nullptr || h->h_addr_list == nullptr || h->h_addr_list[0] == nullptr) return {};
  plat::in_addr a{};
  // The address list holds raw bytes in network order, without a promise of alignment for an
  // in_addr, so they are copied instead of read through a cast pointer.
  std::memcpy(&a.s_addr, h->h_addr_list[0], sizeof a.s_addr);
  return plat::inet_ntoa(a);
}

}  // namespace

RSetupManager* RSetupManager::Instance() { return g_hub; }

std::unique_ptr<RSetupManager> RSetupManager::Create(const std::string& settingsFilePath, plat::HWND owner,
                                                     OdbcStoreFactory makeOdbcStore) {
  // Named before the hub is made, because the constructor already builds the registry back-ends.
  // With an empty path the registry file is left as it was.
  if (!settingsFilePath.empty()) {
    plat::SetRegistryFile(plat::ServerFilesFolder(settingsFilePath) + "/VeltoRegistry.dat");
  }
  Options options;
  options.resolve = FirstAddressOf;
  options.makeOdbcStore = std::move(makeOdbcStore);
  options.rosterInSlices = true;
  options.writeInBackground = true;
  return std::make_unique<RSetupManager>(settingsFilePath, owner, std::move(options));
}

// Members are initialised in the order the header declares them: path, clock, store_, file_, and
// later accountCache_. Each uses only earlier ones, so reordering the declarations would break
// this. Both the path and options.now are moved from, which is why the members are used
// afterwards. With an empty path there is no background writer, whatever the options say.
RSetupManager::RSetupManager(std::string settingsFilePath, plat::HWND owner, Options options)
    : settingsFilePath_(std::move(settingsFilePath)),
      owner_(owner),
      now_(options.now ? std::move(options.now) : SystemSeconds),
      store_(options.writeInBackground && !settingsFilePath_.empty()
                 ? std::make_unique<plat::ProfileStore>(settingsFilePath_)
                 : nullptr),
      file_(store_ ? std::make_unique<RIniFile>(*store_) : std::make_unique<RIniFile>(settingsFilePath_)),
      accountCache_(now_()) {
  if (store_) {
    store_->OnFailure([this](const std::string& reason, const std::vector<plat::ProfileChange>& dropped) {
      SettingsWriteFailed(reason, dropped);
    });
    store_->OnRecovered([this] { SettingsWritableAgain(); });
  }
  serverOptions_ = std::make_unique<RIniServerOptions>(*file_);
  // odbc_ is made only at the end of this constructor, so the callback tests it when it is called
  // and does not capture its present null value.
  iniDomains_ = std::make_unique<RIniDomainList>(*file_, [this](const RDomainInfo& domain) {
    if (odbc_) odbc_->RemoveDomain(domain);
  });
  iniDomainSettings_ = std::make_unique<RIniDomainSettings>(*file_);
  const StoreLog log = [this](int kind, std::string_view text, int domainId) { Log(kind, text, domainId); };
  // The account back-ends get the hub's DeleteUser for removing an account, so a deletion they
  // start takes the same path as one asked for by an administrator.
  iniAccounts_ = std::make_unique<RIniAccounts>(
      *file_, [this] { return Now(); }, log,
      [this](const std::string& name, int domainId) { return DeleteUser(name, domainId); });
  regDomains_ = std::make_unique<RRegDomainList>();
  regDomainSettings_ = std::make_unique<RRegDomainSettings>();
  regAccounts_ = std::make_unique<RRegAccounts>(
      [this] { return Now(); }, log,
      [this](const std::string& name, int domainId) { return DeleteUser(name, domainId); });
  logSettings_ = std::make_unique<RLogSettings>(now_);
  roster_ = std::make_unique<RAccountRoster>(*this, options.rosterInSlices,
                                             [this](int id) { fanout_.BroadcastDomainRosterKnown(id); });

  // From here the timer calls OnTimer every kPeriodMs, that is every 2 seconds, once the thread's
  // event loop runs.
  Start(kPeriodMs);
  g_hub = this;
  if (RFTPSLogger* logger = RFTPSLogger::Instance()) logger->SetLogRing(&fanout_);

  // Without a host lookup there is nothing to resolve with; dynamic
  // addresses then stay empty.
  if (options.resolve) {
    resolver_ = std::make_unique<RDynamicIpResolver>(list_, listLock_, std::move(options.resolve));
  }
  if (options.makeOdbcStore) {
    // The factory gets this hub as its host, so the store is made after the other back-ends, the
    // log settings and the roster are in place. odbcMoveStore_ works over *odbc_, hence it is made
    // second here and released first in the destructor.
    odbc_ = options.makeOdbcStore(*this);
    odbcMoveStore_ = MakeAccountStore(*odbc_);
  }
}

RSetupManager::~RSetupManager() {
  // The connections go while everything they may ask of the hub is here.
  odbcMoveStore_.reset();
  odbc_.reset();
  // The resolver must be gone before the list and its lock.
  resolver_.reset();
  roster_.reset();
  RFTPSLogger* logger = RFTPSLogger::Instance();
  // Another hub may have put its own ring into the logger since; only this hub's ring is taken
  // out.
  if (logger != nullptr && logger->logRing() == &fanout_) logger->SetLogRing(nullptr);
  if (g_hub == this) g_hub = nullptr;
  accountCache_.Clear(Now());
}

std::int64_t RSetupManager::Now() const { return now_(); }

std::uint64_t RSetupManager::SettingsChangeMark() const { return store_ ? store_->LastSubmitted() : 0; }

void RSetupManager::WhenSettingsWritten(std::uint64_t mark, std::function<void(bool written)> done) {
  // Without a background writer a failed write was already reported by the call that made it, so
  // there is nothing to wait for. done then runs inside this call, and a caller must have its
  // state ready before calling.
  if (!store_ || mark == 0) {
    done(true);
    return;
  }
  store_->WhenWritten(mark, std::move(done));
}

bool RSetupManager::FlushSettings() { return file_->Flush(); }

// Without background writes store_ is null and the group does nothing: each change is then written
// by itself. The hub must outlive this object, whose destructor uses the hub's store.
RSetupManager::OneRewrite::OneRewrite(RSetupManager& hub) : store_(hub.store_.get()) {
  if (store_) store_->BeginGroup();
}

RSetupManager::OneRewrite::~OneRewrite() {
  if (store_) store_->EndGroup();
}

std::string RSetupManager::ReadGlobalKey(const char* key, const char* def) const {
  return file_->Read(kGlobalSection, key, def, kLongValue);
}

bool RSetupManager::WriteGlobalKey(const char* key, const char* value) {
  return value != nullptr ? file_->Write(kGlobalSection, key, value) : file_->Delete(kGlobalSection, key);
}

void RSetupManager::SettingsWriteFailed(const std::string& reason, const std::vector<plat::ProfileChange>& dropped) {
  Log(kLogKindSystem,
      "Cannot write the settings file (" + reason + "); the changes not yet written are dropped, "
      "the settings are read from the file again, and changes are refused until the file can be written "
      "(tried every " + std::to_string(plat::ProfileStore::kRetryAfter.count()) + " seconds)",
      -1);
  // Nothing built on the dropped changes may outlive the failure's reply:
  // a listener or a reach that held a dropped rule would serve what the
  // file does not hold. The store tells the waiting replies after this.
  // Figures of accounts (a password, a booking) live in the accounts'
  // records alone: those are read again, not every setting.
  const std::optional<std::vector<RAccountRef>> accounts = AccountFiguresOnly(dropped);
  // A value means that only account figures were dropped: forgetting those cache entries makes the
  // next LookupAccount read the store again, without the cost of a full load. No value means that
  // other settings were among the dropped changes, so everything is reloaded.
  if (accounts) {
    for (const auto& [name, domainId] : *accounts) InvalidateAccount(name, domainId);
  } else {
    LoadAll();
  }
  // The security layer keeps account records of its own (a one-time
  // password's state among them), and listings were judged by the rules
  // taken back.
  AccountRulesChanged();
  // Needed only after LoadAll: when just account figures were dropped, the server and domain
  // settings are still those in use.
  if (!accounts && hooks_.ApplySettingsNow) hooks_.ApplySettingsNow();
}

void RSetupManager::SettingsWritableAgain() {
  Log(kLogKindSystem, "The settings file can be written again; changes are taken again", -1);
}

void RSetupManager::Log(int kind, std::string_view text, int domainId) const {
  if (keepingLines_) {
    keptLines_.push_back({kind, std::string(text), domainId});
    return;
  }
  // A string_view need not end in a zero, which LogMessage's C string requires, so the text is
  // copied first.
  const std::string line(text);
  LogMessage(kind, line.c_str(), domainId);
}

// The flag falls and the lines are swapped out before the first is handed over. A line logged
// during the loop therefore goes straight to the logger and cannot grow the vector being walked.
void RSetupManager::ReleaseKeptLines() const {
  keepingLines_ = false;
  std::vector<KeptLine> lines;
  lines.swap(keptLines_);
  for (const KeptLine& line : lines) LogMessage(line.kind, line.text.c_str(), line.domainId);
}

void RSetupManager::PulseResolver() {
  if (resolver_) resolver_->Pulse();
}

void RSetupManager::ReadDomainSettingsFromFile(RDomainSettings& out, const RDomainInfo& domain) {
  iniDomainSettings_->IniReadDomainSettings(out, domain);
}

// Null has two causes: the domain is of another kind, or it is an ODBC domain and this hub was
// made without an ODBC store.
RODBCStore* RSetupManager::OdbcStoreOf(const RDomainInfo& domain) const {
  return domain.Kind == StorageKind::Odbc ? odbc_.get() : nullptr;
}

const RAccountStore* RSetupManager::MoveStoreOf(StorageKind kind) const {
  return kind == StorageKind::Odbc ? odbcMoveStore_.get() : StoreOf(kind);
}

// ODBC gives null here even when an ODBC store exists. Account operations reach that store through
// OdbcStoreOf, and moves between kinds through MoveStoreOf.
const RAccountStore* RSetupManager::StoreOf(StorageKind kind) const {
  switch (kind) {
    case StorageKind::IniFile: return iniAccounts_.get();
    case StorageKind::Registry: return regAccounts_.get();
    default: return nullptr;
  }
}

void RSetupManager::LoadAll() {
  // The file may have been left open to others; it holds passwords.
  if (!settingsFilePath_.empty() && !plat::KeepProfileOwnerOnly(settingsFilePath_.c_str())) {
    Log(kLogKindSystem, "Cannot make the settings file readable by its owner only", -1);
  }
  // Lines of this load reach the domains' files as this load sets them up.
  keepingLines_ = true;
  // Must be empty before LoadDomainList: ReadDomainSettings answers from this map first and would
  // hand back the records from before the reload.
  domainSettings_.clear();
  // Loaded anew: each named folder is marked where it lies now.
  marks_.clear();
  roster_->ForgetAll();
  // The secrets come first because they include the scramble key of stored values, which the reads
  // below may need.
  LoadSecrets();
  LoadServerSettings();
  LoadDomainList();
  LogUnreachableAccountPaths();
  ClearAccountCache();
  PulseResolver();
  ReloadLogSettings();
  // Only now do the domains' log settings exist, so the kept lines can reach their files.
  // ReloadAccounts below already logs directly.
  ReleaseKeptLines();
  ReloadAccounts();
  ApplyServerSettings();
  RebuildMappingsAndLinks();
  if (hooks_.FlushReplyTexts) hooks_.FlushReplyTexts();
  // Rosters are read last, after ReloadAccounts, since an ODBC domain can give its accounts only
  // while it is connected.
  std::vector<int> ids;
  GetDomainIds(ids);
  roster_->ReadAll(ids);
}

void RSetupManager::UpgradeSettingsFile() {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  // The walk uses a copy because SaveDomainSettings ends in StoreDomain, which re-sorts the live
  // list. The lock is held throughout and taken again inside those calls, which works only because
  // it is recursive.
  const DomainList domains = list();
  const bool ok = UpgradeSettingsLayout(
      *file_, domains,
      [this](RDomainSettings& s, const RDomainInfo& d) { return LoadDomainSettings(s, d.DomainID); },
      [this](const RDomainSettings& s, const RDomainInfo& d) {
        return SaveDomainSettings(s, d.IP, d.PortNo);
      },
      [this](const RDomainInfo& d) {
        constexpr std::string_view kKey = "EncryptPasswords";
        // An ODBC domain keeps its settings in the settings file as well, so every kind but
        // Registry is looked up there.
        return d.Kind == StorageKind::Registry ? regDomainSettings_->RegHoldsSetting(d, kKey)
                                               : iniDomainSettings_->IniHoldsSetting(d, kKey);
      });
  if (!ok && !settingsFilePath_.empty()) {
    Log(kLogKindSystem, "The settings file could not be upgraded; it is tried again at the next start", -1);
  }
}

void RSetupManager::OnTimer() {
  // One reading of the clock serves all sessions and the cache sweep, so they agree on the time of
  // this tick.
  const std::int64_t now = Now();
  // A session's update may register or remove sessions; walk a copy.
  const std::vector<RAdminClient*> clients = fanout_.clients();
  for (RAdminClient* c : clients) c->Update(now);
  if (accountCache_.OnTick(now)) fanout_.TrimKeptMessages();
}


void RSetupManager::FlushSecurityCache() {
  if (hooks_.FlushSecurityCache) hooks_.FlushSecurityCache();
}

void RSetupManager::FlushListingCache() {
  if (hooks_.FlushListingCache) hooks_.FlushListingCache();
}

void RSetupManager::AccountRulesChanged() {
  // A listing shows what its account's rules let it see: none judged by
  // the rules before may answer after the administrator's reply.
  FlushListingCache();
  FlushSecurityCache();
}

void RSetupManager::RebuildMappingsAndLinks() {
  // Mappings are rebuilt before links, and the listing cache is flushed last, so a listing made
  // while the hooks ran is dropped too.
  if (hooks_.RebuildMappings) hooks_.RebuildMappings();
  if (hooks_.RebuildLinks) hooks_.RebuildLinks();
  // Listings show virtual folders and links: none made before may answer
  // a request after the administrator's reply.
  FlushListingCache();
}

void RSetupManager::LogNoStore(const RDomainInfo& domain, std::string_view what) const {
  std::string text = domain.Kind == StorageKind::Odbc ? "ODBC store not available: cannot "
                                                       : "No account store for this domain: cannot ";
  text += what;
  text += " (domain " + domain.Name + ", ID " + std::to_string(domain.DomainID) + ")";
  // Only a positive ID names a domain with a log of its own. A new domain still has a negative ID
  // when StoreDomain refuses it, and its line goes out with -1, to every domain.
  Log(kLogKindSystem, text, domain.DomainID > 0 ? domain.DomainID : -1);
}

// ---- Domain list

void RSetupManager::LoadDomainList() {
  // Held for the whole rebuild, so that the resolver thread cannot copy entries from a half-filled
  // list. The calls below may take the lock again.
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  DomainList& domains = list();
  domains.clear();
  iniDomains_->IniReadDomainList(domains);
  regDomains_->RegReadDomainList(domains);

  for (std::size_t i = 0; i < domains.size(); ++i) {
    const int id = domains[i].DomainID;
    if (domains[i].Kind == StorageKind::Odbc) {
      // Offline until the ODBC store connects it, which counts its accounts
      // then (ReloadAccounts); without a store, for good.
      domains[i].Online = false;
      // Skips the counting below, as the store is not connected yet and its counts would mean
      // nothing.
      if (odbc_) continue;
      Log(kLogKindSystem,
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
  // Added after the counting loop, so no store is asked for accounts of the server's own setup
  // domain.
  domains.push_back(LocalSetupDomainInfo(port));
  SortDomains(domains);

  // ReadDomainSettings finds a domain by address and port in this same list, so the list must be
  // complete first. The loop also fills domainSettings_ for later readers. When a read fails,
  // dynamic DNS stays off for that domain and its other fields keep their values.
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
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  return list();
}

// IDs come in list order and repeats are kept; ReloadLogSettings filters repeats for itself.
void RSetupManager::GetDomainIds(std::vector<int>& ids) const {
  ids.clear();
  for (const RDomainInfo& d : list()) ids.push_back(d.DomainID);
}

bool RSetupManager::GetDomainInfo(RDomainInfo& out, int id) const {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  auto it = FindDomainById(list(), id);
  if (it == list().end()) return false;
  out = *it;
  return true;
}

bool RSetupManager::GetDynamicAddress(std::string& out, int id) const {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  auto it = FindDomainById(list(), id);
  if (it == list().end()) return false;
  // True with an empty text means that the domain exists but has no address to offer: dynamic DNS
  // is off, or no address has been resolved. False is kept for an unknown ID.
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
  // The comparison needs the old state, so it comes before the assignment. The hook below runs on
  // every call for a known domain, even when the state did not change.
  if (it == list().end()) return;
  // A domain kept in a database reads its accounts only while connected.
  if (it->Online != online && it->Kind == StorageKind::Odbc) roster_->Forget(id);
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
  // When both records are given, the user is looked up and the group is ignored.
  if (user == nullptr && group == nullptr) return false;
  const std::int64_t now = Now();
  const bool isUser = user != nullptr;
  if (const RCacheStr* entry = accountCache_.Find(RAccountCache::Key(name, isUser, domainId), now)) {
    // A remembered miss: repeated lookups of an unknown name cost one store read per lifetime. An
    // account created meanwhile stays unseen until its entry is invalidated or runs out.
    if (!entry->Found) return false;
    if (isUser && HasExpired(*entry->User, now)) {
      // Refused from now on; the first load after this entry's lifetime
      // deletes the account.
      accountCache_.StoreUser(name, domainId, nullptr, entry->Expiry);
      return false;
    }
    if (isUser) *user = *entry->User;
    else *group = *entry->Group;
    return true;
  }

  auto domain = FindDomainById(list(), domainId);
  if (domain == list().end()) return false;
  // With now at 1000 and a CacheTTL of 60 the entry lasts until 1060. It is worked out before the
  // load, so the lifetime counts from the request and the list iterator is not needed afterwards.
  const std::int64_t expiry = now + domain->CacheTTL;
  if (isUser) {
    auto record = std::make_unique<RUserSettings>();
    const bool found = LoadUser(*record, name, domainId);
    if (found) {
      // Stamped before the copy, so the caller's record and the cached one carry the same expiry.
      // The copy must also come before the record is moved into the cache. On a miss the caller's
      // record is left untouched.
      record->CacheStamp = expiry;
      *user = *record;
    }
    accountCache_.StoreUser(name, domainId, found ? std::move(record) : nullptr, expiry);
    return found;
  }
  auto record = std::make_unique<RGroupSettings>();
  const bool found = LoadGroup(*record, name, domainId);
  if (found) {
    record->CacheStamp = expiry;
    *group = *record;
  }
  // A null record stores the miss itself, as for users above.
  accountCache_.StoreGroup(name, domainId, found ? std::move(record) : nullptr, expiry);
  return found;
}

void RSetupManager::ClearAccountCache() { accountCache_.Clear(Now()); }

void RSetupManager::InvalidateAccount(std::string_view name, int domainId) {
  accountCache_.Invalidate(name, domainId, Now());
}
