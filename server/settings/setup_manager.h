// RSetupManager: the server's one settings and account hub. Every read or
// write of server settings, domains, domain settings, users and groups goes
// through it; it picks the store by the domain's storage kind (settings
// file; registry store; ODBC data source), caches domain settings and
// accounts, keeps the per-domain log settings current, and passes server
// events on to administration sessions.
//
// Created by the daemon's composition root once the settings file is
// known; loaded at once and again for every
// reload request; deleted in the daemon window's teardown. Server thread only, except the domain
// list, which it shares with the dynamic-address resolver thread under the
// domain-list lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/net/certificate_files.h"
#include "common/net/timer.h"
#include "platform/window.h"
#include "server/settings/account_cache.h"
#include "server/settings/admin_fanout.h"
#include "server/settings/domain_info.h"
#include "server/settings/domain_settings.h"
#include "server/settings/domain_list.h"
#include "server/settings/dynamic_ip_resolver.h"
#include "server/settings/group_settings.h"
#include "server/settings/hub_hooks.h"
#include "server/settings/odbc_store.h"
#include "server/settings/manager_store.h"
#include "server/settings/security_store.h"
#include "server/settings/server_settings.h"
#include "server/settings/user_settings.h"

namespace plat {
class ProfileStore;
struct ProfileChange;
}
class RAccountRoster;
class RAccountStore;
namespace plat {
struct FolderMark;
}
class RIniFile;
class RIniAccounts;
class RIniDomainList;
class RIniDomainSettings;
class RIniServerOptions;
class RLogSettings;
class RRegAccounts;
class RRegDomainList;
class RRegDomainSettings;

class RSetupManager : public RTimer, public RManagerStore, public SecurityStore, public RODBCStoreHost {
 public:
  static constexpr int kPeriodMs = 2000;
  // Placeholder password of a fresh account record; never a valid password
  // because the administration commands always replace or encrypt it.
  static constexpr const char* kPasswordPlaceholder = "$empty$pass$stub$";

  // Makes the ODBC account store with the hub as its host.
  using OdbcStoreFactory = std::function<std::unique_ptr<RODBCStore>(RODBCStoreHost& host)>;

  struct Options {
    std::function<std::int64_t()> now;  // seconds since 1970; the system clock when empty
    // Host lookups for dynamic-DNS domains; without one (tests) no
    // resolver thread runs and dynamic addresses stay empty.
    RDynamicIpResolver::Lookup resolve;
    // The ODBC store, made once in the constructor; without one, domains
    // of storage kind ODBC stay offline without accounts.
    OdbcStoreFactory makeOdbcStore;
    // Each domain's roster is read a slice at a time on the thread's timer
    // (the daemon); without, it is read whole when first asked for.
    bool rosterInSlices = false;
    // Changes of the settings file reach the disk from a writer thread of
    // their own (the daemon), and the hub is told when (WhenSettingsWritten);
    // without it every change is on disk before the call that made it
    // returns. The hub must then be made on a thread that runs an event
    // loop.
    bool writeInBackground = false;
  };

  RSetupManager(std::string settingsFilePath, plat::HWND owner, Options options);
  RSetupManager(std::string settingsFilePath, plat::HWND owner)
      : RSetupManager(std::move(settingsFilePath), owner, Options{}) {}
  ~RSetupManager() override;

  // The live hub, or null.
  static RSetupManager* Instance();
  // The daemon's hub: also puts the registry store's file beside the
  // settings file; the ODBC store, when given, serves ODBC domains.
  static std::unique_ptr<RSetupManager> Create(const std::string& settingsFilePath, plat::HWND owner,
                                               OdbcStoreFactory makeOdbcStore = {});

  // The full load: at start-up and for every reload request.
  void LoadAll();
  // The one-time move of keys of an older settings layout.
  void UpgradeSettingsFile();
  // Administration sessions' updates, the account-cache sweep, the kept
  // messages' trim.
  void OnTimer() override;

  // The hub's clock, the one its tick hands the administration sessions:
  // seconds since 1970.
  std::int64_t Now() const;

  // ---- Settings-file writes
  // Operations that change the settings file answer once their change is
  // made for every reader; with writes in the background it reaches the
  // disk later. A caller that must not report success before (the reply to
  // an administrator's save) takes the mark after its operation and waits
  // for it: done(written) runs on the server thread once every change up
  // to the mark is on disk (true) or failed (false), at once when nothing
  // is waiting. A failed write is logged, the changes made on it are
  // dropped and everything is read from the file again.
  std::uint64_t SettingsChangeMark() const;
  void WhenSettingsWritten(std::uint64_t mark, std::function<void(bool written)> done);
  // A failed write is answered only after this rollback: everything built
  // on the dropped changes (server settings, listeners, the domain list,
  // domain settings, accounts, reaches) is read from the file again first.
  // From then until the file can be written again (tried every few
  // seconds, off the server thread) every change is refused at once:
  // writes answer false without a reload each. One log line tells of the
  // failure, one of the recovery.
  //
  // Waits on the server thread until every change so far is on disk; for
  // the rare operation that may not go on before (removing a domain's old
  // store after a move; tests). False when a write failed. Nothing else
  // runs inside the wait: other sessions' replies and the rollback above
  // come at the loop's next turn.
  [[nodiscard]] bool FlushSettings();
  // The settings-file changes made while one lives reach the disk in one
  // rewrite, all or none (one administration request). Server thread.
  class OneRewrite {
   public:
    explicit OneRewrite(RSetupManager& hub);
    ~OneRewrite();
    OneRewrite(const OneRewrite&) = delete;
    OneRewrite& operator=(const OneRewrite&) = delete;

   private:
    plat::ProfileStore* store_;
  };
  // The server's own [GLOBAL] keys (ReloadSettings, ProcessID), read as the
  // hub sees the file and written through its writer; value null deletes
  // the key. False when the change is refused or (without background
  // writes) failed.
  std::string ReadGlobalKey(const char* key, const char* def) const;
  bool WriteGlobalKey(const char* key, const char* value);
  // Test seam: the store behind background writes; null without them.
  plat::ProfileStore* settingsStoreForTest() { return store_.get(); }

  RHubHooks& hooks() { return hooks_; }
  RAdminFanout& fanout() { return fanout_; }
  // Tells the administration sessions a domain's online state.
  void BroadcastDomainStatus(int id) override { fanout_.BroadcastDomainStatus(id); }
  RLogSettings& logSettings() { return *logSettings_; }

  // ---- Server settings and certificate
  void LoadServerSettings();
  const RServerSettings& serverSettings() const override { return serverSettings_; }
  // Writes the record's [GLOBAL] option keys, makes it the hub's server
  // settings (every field) and applies it at once. The record is taken and
  // applied also when the file could not be written; false then.
  bool WriteServerSetup(const RServerSettings& settings);
  // The seven subject texts of the current server certificate (not its
  // pass phrase); false when the certificate cannot be read.
  bool GetServerSetup(RCertStruc& subject) const;
  // Replaces the server's key and certificate by a new pair for subject,
  // when every subject text is set, the country is two letters A to Z, the
  // current certificate can be read and the subject differs from its own.
  // kMade only when the new pair was made and the running TLS layer took
  // it; kFailed when making or loading it failed (the current pair stays,
  // or TLS is off when the new one would not load).
  enum class CertificateChange { kKept, kMade, kFailed };
  CertificateChange SetServerSetup(const RCertStruc& subject);

  // ---- Domain list
  void LoadDomainList();
  // Logs each account path of the settings file that no drive or share
  // reaches (account_path_forms.h), once per account and key.
  void LogUnreachableAccountPaths();
  void GetDomainIds(std::vector<int>& ids) const override;
  bool GetDomainInfo(RDomainInfo& out, int id) const override;
  bool GetDynamicAddress(std::string& out, int id) const override;
  void GetLocalSetupPort(int& port) const;
  void SetDomainOnline(int id, bool online) override;
  bool IsDomainOnline(int id) const override;
  // A copy of the whole list, taken under the lock.
  DomainList DomainListCopy() const;

  // ---- Domains and their settings
  // odbc: the data source a domain that moves into ODBC storage connects
  // to; without it, the one its stored settings name.
  bool StoreDomain(RDomainInfo& record, const RODBCDomainVal* odbc = nullptr);
  bool DeleteDomain(std::string_view address, int port);
  bool ReadDomainSettings(RDomainSettings& settings, std::string_view address, int port);
  bool LoadDomainSettings(RDomainSettings& settings, int domainId) override;
  bool SaveDomainSettings(const RDomainSettings& settings, std::string_view address, int port);
  // Rebuilds the logger's per-domain settings from the current domains.
  void ReloadLogSettings();

  // ---- Users (writers answer false when nothing or not all was stored)
  bool LoadUser(RUserSettings& user, std::string_view name, int domainId);
  bool SaveUser(const RUserSettings& user, std::string_view previousName, int domainId);
  bool SetUserPassword(std::string_view password, std::string_view name, int domainId) override;
  std::optional<float> SetUserRatioCredit(float change, float total, std::string_view name, int domainId) override;
  std::optional<std::int64_t> SetUserQuotaUsed(std::int64_t change, std::int64_t total, std::string_view name,
                                               int domainId) override;
  bool SetUserEnable(bool enable, std::string_view name, int domainId);
  bool SetUserBlockIP(std::string_view address, std::string_view name, int domainId);
  bool SetUserSKEYState(std::string_view state, std::string_view name, int domainId);
  StateWrite ReplaceUserSKEYState(std::string_view state, std::string_view expected, std::string_view name,
                                  int domainId, std::string& current) override;
  bool DeleteUser(std::string_view name, int domainId);
  bool ExistUser(StorageKind kind, std::string_view name, int domainId) const;
  static void InitUserRecord(RUserSettings& user);

  // ---- Groups, account lists, reload
  bool LoadGroup(RGroupSettings& group, std::string_view name, int domainId);
  bool SaveGroup(const RGroupSettings& group, std::string_view previousName, int domainId);
  bool DeleteGroup(std::string_view name, int domainId);
  bool ExistGroup(StorageKind kind, std::string_view name, int domainId) const;
  void GetGroupList(std::vector<std::string>& names, int domainId);
  void GetUserList(std::vector<std::string>& names, std::vector<bool>& enabled, int domainId);
  void GetUserGroups(std::vector<std::string>& names, int domainId, std::string_view userName) override;
  void ReloadAccounts();

  // Where the folder of a file that the domain's settings name (a message
  // or log file) lay when the settings were loaded or accepted: the only
  // place the file opens; null when that folder was not there then, or the
  // settings name no file in it.
  std::shared_ptr<const plat::FolderMark> LoadedMark(int domainId, std::string_view filePath) const;
  // Each domain's accounts and groups as views a worker may read; a
  // domain's view is unknown while it is read, and the administration
  // sessions hear (DomainRosterKnown) when it is known.
  RAccountRoster& roster() { return *roster_; }

  // ---- Account cache
  bool LookupAccount(RUserSettings* user, RGroupSettings* group, std::string_view name, int domainId) override;
  // An account's access rules as the security layer walks them: its own,
  // then each of its groups' in group order. False, rules untouched, when
  // there is no such account.
  bool WalkedRules(std::string_view userName, int domainId, std::vector<std::string>& rules);
  void ClearAccountCache();
  void InvalidateAccount(std::string_view name, int domainId);
  const RAccountCache& accountCache() const { return accountCache_; }

  // ---- Administration sessions
  void AddClient(RAdminClient* session) { fanout_.AddClient(session); }
  void RemoveClient(RAdminClient* session) { fanout_.RemoveClient(session); }

 private:
  // The ODBC store reads a domain's section of the settings file anew.
  void ReadDomainSettingsFromFile(RDomainSettings& out, const RDomainInfo& domain) override;

  DomainList& list() { return list_; }
  const DomainList& list() const { return list_; }
  // The back-end of a storage kind, or null (ODBC, the local domain).
  const RAccountStore* StoreOf(StorageKind kind) const;
  // The ODBC store when it holds the domain's accounts, else null.
  RODBCStore* OdbcStoreOf(const RDomainInfo& domain) const;
  // The accounts of a storage kind for a move: StoreOf, and the ODBC store
  // when there is one.
  const RAccountStore* MoveStoreOf(StorageKind kind) const;
  // The secrets the settings may override: the scramble key of stored
  // values and the key file's pass phrase.
  void LoadSecrets();
  // Makes the server settings take effect: the reload flags, the listing
  // cache, the TLS cipher list.
  void ApplyServerSettings();
  void NotifySettingsChanged() {
    if (hooks_.SettingsChanged) hooks_.SettingsChanged();
  }
  void PulseResolver();
  // Domain stores by the kind of the given entry (settings file or
  // registry; an ODBC domain's entry and settings live in the settings
  // file). Caller holds the domain-list lock where the list may change.
  [[nodiscard]] bool WriteDomainEntry(RDomainInfo& entry);
  bool DomainEntryStored(const RDomainInfo& entry) const;
  void ReadStoredSettings(RDomainSettings& out, const RDomainInfo& domain) const;
  [[nodiscard]] bool WriteStoredSettings(const RDomainSettings& in, const RDomainInfo& domain) const;
  [[nodiscard]] bool RemoveDomainStore(const RDomainInfo& domain);
  // Copies the domain's whole store to target, verifies the copy, then
  // removes the old store; entry (a working copy of the list entry) then
  // carries the new kind and list number. A move into ODBC storage first
  // connects to the data source odbc names (the stored one when null) and
  // wants it without accounts. False, with the old store left whole, when
  // the copy failed; false too when the old store could not be removed
  // after a good copy, in which case entry already carries the new kind.
  bool MoveDomainStorage(RDomainInfo& entry, StorageKind target, const RODBCDomainVal* odbc);
  // A rewrite of the settings file failed and the changes made on it are
  // gone: what was built from them is dropped at once, the rest is read
  // again at the next tick.
  void SettingsWriteFailed(const std::string& reason, const std::vector<plat::ProfileChange>& dropped);
  void SettingsWritableAgain();
  // One line through the logger (nothing while none exists); kind is a
  // LogKind, domainId -1 = every domain. While a load has not built its
  // log settings yet, the line is kept until it has.
  void Log(int kind, std::string_view text, int domainId) const;
  // Hands the kept lines to the logger and logs directly from then on.
  void ReleaseKeptLines() const;
  void FlushSecurityCache();
  void FlushListingCache();
  // What an account may do changed (rules, memberships, the account or a
  // group made, changed or gone): every record and listing judged before.
  void AccountRulesChanged();
  void RebuildMappingsAndLinks();
  // A store that this build has no back-end for: logged, and the caller
  // answers false.
  void LogNoStore(const RDomainInfo& domain, std::string_view what) const;
  // The domain entry for an account operation, or null.
  RDomainInfo* AccountDomain(int domainId);
  // The user count of a domain changes with the store; the list entry
  // moves under lock because the resolver copies entries.
  void AddToCount(int domainId, int users, int groups);
  // A single-field write of an account on a domain the ODBC store holds,
  // with the account's cached record dropped; nothing (nullopt) for a
  // domain of another kind.
  std::optional<bool> OdbcUserWrite(std::string_view name, int domainId,
                                    const std::function<bool(RODBCStore&)>& write);
  // One stored value of an account (which: RAccountStore::UserValue).
  bool SetUserValue(int which, std::string_view value, std::string_view name, int domainId,
                    std::string_view what);

  std::string settingsFilePath_;
  plat::HWND owner_;
  std::function<std::int64_t()> now_;
  // Writes the settings file in the background; null when each write is
  // made at once. Before file_, which writes through it.
  std::unique_ptr<plat::ProfileStore> store_;
  std::unique_ptr<RIniFile> file_;
  std::unique_ptr<RIniServerOptions> serverOptions_;
  std::unique_ptr<RIniDomainList> iniDomains_;
  std::unique_ptr<RIniDomainSettings> iniDomainSettings_;
  std::unique_ptr<RIniAccounts> iniAccounts_;
  std::unique_ptr<RRegDomainList> regDomains_;
  std::unique_ptr<RRegDomainSettings> regDomainSettings_;
  std::unique_ptr<RRegAccounts> regAccounts_;

  // The domain-list lock: taken around every change of the list and every
  // whole-record read; recursive, since a store re-enters it.
  mutable std::recursive_mutex listLock_;
  DomainList list_;
  std::map<std::int32_t, RDomainSettings> domainSettings_;  // read so far, by domain ID
  // Marks the folders of the files the settings name as they lie now. On
  // a read a folder named before keeps the mark it had; settings accepted
  // (saved) mark each folder afresh.
  void MarkNamedFolders(const RDomainSettings& settings, bool accepted);
  // By domain ID, then by folder (lower case).
  std::map<std::int32_t, std::map<std::string, std::shared_ptr<const plat::FolderMark>>> marks_;
  RServerSettings serverSettings_;
  RAdminFanout fanout_;
  RAccountCache accountCache_;
  // Last: stopped and joined before the list and its lock go.
  std::unique_ptr<RDynamicIpResolver> resolver_;
  std::unique_ptr<RLogSettings> logSettings_;
  RHubHooks hooks_;
  // Each domain's book of accounts for the tests of group changes.
  std::unique_ptr<RAccountRoster> roster_;
  // The ODBC store, with this hub as its host.
  std::unique_ptr<RODBCStore> odbc_;
  std::unique_ptr<RAccountStore> odbcMoveStore_;  // over odbc_

  struct KeptLine {
    int kind;
    std::string text;
    int domainId;
  };
  // A load logs (expired accounts deleted while the domain list is read)
  // before it has set up the domains' log files; those lines wait here.
  mutable bool keepingLines_ = false;
  mutable std::vector<KeptLine> keptLines_;
};
