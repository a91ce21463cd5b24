// RODBCStore, RODBCStoreHost: the seam between the settings hub and the ODBC
// account store.
//
// The ODBC store lives in a library built on top of this one, so the hub
// cannot name it. The daemon's wiring makes the store with the hub as its
// host and hands it to the hub, which owns it from then on. Every account
// and group operation on a domain of storage kind ODBC goes through the
// store; the hub has it connect the ODBC domains again at every account
// reload (LoadDomains), drop a domain it deletes (RemoveDomain), and follow
// the domains' ODBC log switches (SetDomainLogging).
//
// A domain whose data source is not connected answers like a domain
// without accounts: readers find nothing, writers answer false. A database
// failure also reads as "not found" and is logged to the start-up log by
// the store; writers answer false whenever nothing or not everything was
// stored.
//
// Server thread only; the store blocks that thread while a database call
// lasts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/settings/domain_info.h"
#include "server/settings/domain_settings.h"
#include "server/settings/group_settings.h"
#include "server/settings/user_settings.h"

// What the ODBC store asks of the hub. The hub outlives the store.
class RODBCStoreHost {
 public:
  // The domain's settings as its section of the settings file holds them
  // now, never a cached copy.
  virtual void ReadDomainSettingsFromFile(RDomainSettings& out, const RDomainInfo& domain) = 0;
  // The domain's settings, the hub's cached copy when it has one; false
  // when no domain has the ID.
  virtual bool LoadDomainSettings(RDomainSettings& out, int domainId) = 0;
  // Marks the domain online or offline, as the hub's own change does.
  virtual void SetDomainOnline(int domainId, bool online) = 0;

 protected:
  ~RODBCStoreHost() = default;
};

class RODBCStore {
 public:
  virtual ~RODBCStore() = default;

  // Drops every connection, then connects and couples each domain of
  // storage kind ODBC in the list and sets it online or offline by the
  // outcome; domains that failed are retried for a while.
  virtual void LoadDomains(const std::vector<RDomainInfo>& domains) = 0;
  // Drops the domain's connection or its retries.
  virtual void RemoveDomain(const RDomainInfo& domain) = 0;
  // Connects and couples one domain by these settings, in place of any
  // connection or retry it has, when its accounts move into the data
  // source; its online flag is left to the caller. False, with the problem
  // logged and no connection kept, when that fails.
  [[nodiscard]] virtual bool ConnectDomain(const RDomainSettings& settings, int domainId) = 0;
  // Call tracing of the domain's connection: on exactly when its LogODBC
  // or LogFileODBC setting is.
  virtual void SetDomainLogging(bool on, int domainId) = 0;

  // ---- Reading. The lists answer false, and are empty, when the data
  // source could not be read.
  virtual bool LoadGroupList(std::vector<std::string>& names, int domainId) = 0;
  // Accounts whose expiry has passed are deleted, not listed.
  virtual bool LoadUserList(std::vector<std::string>& names, std::vector<bool>& enabled, int domainId) = 0;
  virtual void GetUserGroupList(std::vector<std::string>& groups, int domainId, std::string_view userName) = 0;
  // The record's lists are appended to; hand them over empty.
  virtual bool LoadUserSettings(RUserSettings& user, std::string_view name, int domainId) = 0;
  virtual bool LoadGroupSettings(RGroupSettings& group, std::string_view name, int domainId) = 0;
  virtual bool ExistUser(std::string_view name, int domainId) = 0;
  virtual bool ExistGroup(std::string_view name, int domainId) = 0;

  // ---- Writing. previousName is the name stored now, empty for a new
  // account or group; isNew is set exactly when it is empty.
  [[nodiscard]] virtual bool SaveUserSettings(const RUserSettings& user, std::string_view previousName, bool isNew,
                                              int domainId) = 0;
  [[nodiscard]] virtual bool SetUserPassword(std::string_view password, std::string_view name, int domainId) = 0;
  // The running figures several servers may share: each change is booked
  // by the data source in one statement (quota used held at 0 or more),
  // never written as a total. stored: the figure the row holds afterwards;
  // nothing when the row has no such column or could not be read back.
  [[nodiscard]] virtual bool SetUserRatioCredit(float change, std::string_view name, int domainId,
                                                std::optional<float>& stored) = 0;
  [[nodiscard]] virtual bool SetUserQuotaUsed(std::int64_t change, std::string_view name, int domainId,
                                              std::optional<std::int64_t>& stored) = 0;
  [[nodiscard]] virtual bool SetUserSKEYState(std::string_view state, std::string_view name, int domainId) = 0;
  // The state of a one-time-password login moves on only from the state
  // the server read: written only where the row still holds expected.
  // replaced says whether it was, current what the row holds then.
  [[nodiscard]] virtual bool ReplaceUserSKEYState(std::string_view state, std::string_view expected,
                                                  std::string_view name, int domainId, bool& replaced,
                                                  std::string& current) = 0;
  [[nodiscard]] virtual bool SetUserEnable(bool enabled, std::string_view name, int domainId) = 0;
  // Denies the address ahead of the account's other IP rules.
  [[nodiscard]] virtual bool SetUserBlockIP(std::string_view address, std::string_view name, int domainId) = 0;
  [[nodiscard]] virtual bool DeleteUser(std::string_view name, int domainId) = 0;
  [[nodiscard]] virtual bool SaveGroupSettings(const RGroupSettings& group, std::string_view previousName,
                                               bool isNew, int domainId) = 0;
  [[nodiscard]] virtual bool DeleteGroup(std::string_view name, int domainId) = 0;
};
