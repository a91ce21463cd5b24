// The frame that the account and group commands share: their keys, the
// domain named by listening address and port, the rules of each
// administration level, names that a store can hold, and the free name
// that a new, renamed or copied account or group takes.
//
// Each check throws RFTPException with the code that the command answers;
// none of them writes to the store, so a command that runs them all before
// its one write changes nothing when one fails.
//
//   RDomainInfo domain = FindAccountDomain(hub, request, {"User"});  // 501, 505
//   RequireChangeLevel(caller);                                      // 550 ReadOnly
//   RequireOwnDomain(caller, domain);                                // 550 another domain
//   RequireSharedGroup(hub, caller, domain.DomainID, user);          // 550 Group: no shared group
//
// Server thread only, like every handler.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "server/admin/admin_commands.h"
#include "server/settings/domain_info.h"

class RSetupManager;

// The value of the key's last line; empty when no line carries it.
std::string RequestValue(const RAdminRequest& request, std::string_view key);

// The reading commands answer a request of fewer than three lines (the
// command and two pairs) with 501.
void RequireThreeLines(const RAdminRequest& request);

// The domain on exactly the address text of "IP" and the port of "PortNo".
// 501 when IP or a required key is empty or the port reads 0; 505 "Domain
// not found" when no domain listens there.
RDomainInfo FindAccountDomain(RSetupManager& hub, const RAdminRequest& request,
                              std::initializer_list<std::string_view> requiredKeys);

// 550 unless the level may change accounts (System, Domain, Group).
void RequireChangeLevel(const RAdminCaller& caller);
// 550 for a Domain or Group administrator of another domain; System and
// ReadOnly administrators reach every domain.
void RequireOwnDomain(const RAdminCaller& caller, const RDomainInfo& domain);

// Names compared without regard to letter case.
bool ContainsName(const std::vector<std::string>& names, std::string_view name);
bool ShareName(const std::vector<std::string>& a, const std::vector<std::string>& b);
// The groups of an account as the store lists them.
std::vector<std::string> GroupsOf(RSetupManager& hub, std::int32_t domainId, std::string_view account);
// For a Group administrator, 550 unless the administrator's own account and
// the account named share a group; other levels pass. A missing account
// shares nothing.
void RequireSharedGroup(RSetupManager& hub, const RAdminCaller& caller, std::int32_t domainId,
                        std::string_view account);

// Whether an administrator of this level may give an account that level:
// System any, Domain None, Group and Domain, Group None and Group. An
// account whose level the administrator may not give is beyond its reach:
// it may not change, copy or delete it.
bool MayGrantLevel(MaintenanceLevel administrator, MaintenanceLevel level);
// 550 when the account's level is beyond what the caller may give.
void RequireWithinReach(const RAdminCaller& caller, MaintenanceLevel accountLevel);

// Homes and access rules name folders that the server reaches through its
// drive table only, so they are full Windows paths (IsDriveOrSharePath): a
// drive path ("C:\ftp") or a share ("\\server\share"); a rule may also be
// the rule on everything ("\") or one on names ("*.tmp", no '\' or '/').
// 550 for a home or a rule's path that is none (a path of the host,
// "/srv/ftp" or "\srv", or a relative one, "ftp\x"), which would be stored
// as some other path; only what the request changes is judged (home
// differs from storedHome, a rule is not among storedRules), so a value
// stored before stays savable. An empty home and a rule without '|' pass
// here.
void RequireServedFolders(const std::string& home, const std::string& storedHome,
                          const std::vector<std::string>& rules, const std::vector<std::string>& storedRules);

enum class AccountKind { kUser, kGroup };
// 501 with the reason when the store could not hold the name.
void RequireStorableName(std::string_view name, AccountKind kind);
// Whether the domain holds an account (or a group) of that name, letter
// case ignored, as the store's lookup answers.
bool NameHeld(RSetupManager& hub, std::int32_t domainId, AccountKind kind, std::string_view name);
// The name wanted when it is free, else wanted, a blank and the first
// number n = 1, 2, ... whose name is free. The result is checked like any
// name (501).
std::string FreeName(RSetupManager& hub, std::int32_t domainId, AccountKind kind, std::string_view wanted);
// The name a stored or new account or group takes: wanted as given when
// it names the existing one (a change of letter case alone), else a free
// name.
std::string ChosenName(RSetupManager& hub, std::int32_t domainId, AccountKind kind, std::string_view wanted,
                       bool exists, std::string_view oldName);
// A store write that failed: the local administration domain keeps no
// accounts (500 "Cannot change local loopback domain"), any other domain
// answers with text.
[[noreturn]] void ThrowNotStored(const RDomainInfo& domain, std::string_view text);
