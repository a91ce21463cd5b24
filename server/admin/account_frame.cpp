/*
 * Implements the checks that the account and group commands run before they write, and the search
 * for a free name. A handler first reads its domain from the request, then passes the caller
 * through the level, domain and shared group checks, and then judges folders and names. Each check
 * either returns or throws the answer to send, so control reaches the next step only when the one
 * before has passed. Nothing is kept between calls; groups and held names are asked from the hub
 * each time.
 */
#include "server/admin/account_frame.h"

#include <algorithm>

#include "server/admin/admin_error.h"
#include "server/admin/admin_request.h"
#include "server/runtime/path_utils.h"
#include "server/settings/rule_parts.h"
#include "server/settings/account_name.h"
#include "server/settings/domain_list.h"
#include "server/settings/ini_values.h"
#include "server/settings/setup_manager.h"

// The loop runs on after a match, so with "User=a" and "User=b" the result is "b", and a later
// empty line wins over an earlier filled one. A missing key and an empty value look the same to
// the caller.
std::string RequestValue(const RAdminRequest& request, std::string_view key) {
  std::string value;
  for (const RAdminPair& pair : request.pairs()) {
    if (KeyIs(pair.key, key)) value = pair.value;
  }
  return value;
}

void RequireThreeLines(const RAdminRequest& request) {
  // The pairs do not include the command line, so two pairs make the three lines.
  if (request.pairs().size() < 2) throw RFTPException(kAdminSyntaxError);
}

// Syntax is judged in full before the domains are searched, so a request that lacks a key gets 501
// even when its domain does not exist either.
RDomainInfo FindAccountDomain(RSetupManager& hub, const RAdminRequest& request,
                              std::initializer_list<std::string_view> requiredKeys) {
  const std::string ip = RequestValue(request, "IP");
  const std::int32_t port = AdminInt32(RequestValue(request, "PortNo"));
  if (ip.empty() || port == 0) throw RFTPException(kAdminSyntaxError);
  for (std::string_view key : requiredKeys) {
    if (RequestValue(request, key).empty()) throw RFTPException(kAdminSyntaxError);
  }
  // The iterator found below points into this copy, so the copy must live until the entry has been
  // returned by value.
  const DomainList list = hub.DomainListCopy();
  auto found = FindDomainInfo(list, ip, port);
  if (found == list.end() || found->IP != ip || found->PortNo != port) throw RFTPException(kAdminDomainNotFound);
  return *found;
}

void RequireChangeLevel(const RAdminCaller& caller) {
  switch (caller.level) {
    case MaintenanceLevel::System:
    case MaintenanceLevel::Domain:
    case MaintenanceLevel::Group:
      return;
    // Levels not named above are refused, so a new level cannot change accounts until it is added
    // here.
    default:
      throw RFTPException(kAdminAccessDenied);
  }
}

void RequireOwnDomain(const RAdminCaller& caller, const RDomainInfo& domain) {
  switch (caller.level) {
    case MaintenanceLevel::System:
    case MaintenanceLevel::ReadOnly:
      return;
    case MaintenanceLevel::Domain:
    case MaintenanceLevel::Group:
      if (caller.domainId == domain.DomainID) return;
      break;
    default:
      break;
  }
  throw RFTPException(kAdminAccessDenied);
}

bool ContainsName(const std::vector<std::string>& names, std::string_view name) {
  for (const std::string& n : names) {
    if (ini_values::EqualsNoCase(n, name)) return true;
  }
  return false;
}

bool ShareName(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (const std::string& name : a) {
    if (ContainsName(b, name)) return true;
  }
  return false;
}

std::vector<std::string> GroupsOf(RSetupManager& hub, std::int32_t domainId, std::string_view account) {
  std::vector<std::string> names;
  hub.GetUserGroups(names, domainId, account);
  return names;
}

// Both group lists are read through the hub, by the administrator's user name and the account's
// name, so a missing account is refused here with 550 before a handler can answer that it was not
// found.
void RequireSharedGroup(RSetupManager& hub, const RAdminCaller& caller, std::int32_t domainId,
                        std::string_view account) {
  if (caller.level != MaintenanceLevel::Group) return;
  if (!ShareName(GroupsOf(hub, domainId, caller.userName), GroupsOf(hub, domainId, account))) {
    throw RFTPException(kAdminAccessDenied);
  }
}

bool MayGrantLevel(MaintenanceLevel administrator, MaintenanceLevel level) {
  switch (administrator) {
    case MaintenanceLevel::System:
      // Compares by the numeric order of the levels, so a value above ReadOnly is refused even to
      // a System administrator.
      return level <= MaintenanceLevel::ReadOnly;
    case MaintenanceLevel::Domain:
      return level == MaintenanceLevel::None || level == MaintenanceLevel::Group || level == MaintenanceLevel::Domain;
    case MaintenanceLevel::Group:
      return level == MaintenanceLevel::None || level == MaintenanceLevel::Group;
    default:
      return false;
  }
}

void RequireWithinReach(const RAdminCaller& caller, MaintenanceLevel accountLevel) {
  if (!MayGrantLevel(caller.level, accountLevel)) throw RFTPException(kAdminAccessDenied);
}

namespace {

// A drive part with wildcards (?:\, *:\pub) names the folders of every
// drive it matches, as a drive letter names those of one.
bool IsDrivePatternPath(std::string_view path) {
  // For "?:\" the part before the colon is "?", which has a wildcard, and a separator follows, so
  // it passes. "C:\ftp" has no wildcard and is left to the check for plain drive paths; "*:pub"
  // fails because neither the end nor a separator follows the colon.
  const std::size_t colon = path.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  const std::string_view drive = path.substr(0, colon);
  const auto driveChar = [](char c) { return c == '*' || c == '?' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (drive.find_first_of("*?") == std::string_view::npos || !std::all_of(drive.begin(), drive.end(), driveChar)) {
    return false;
  }
  return colon + 1 == path.size() || path[colon + 1] == '\\' || path[colon + 1] == '/';
}

// The rule on everything ("\") and a rule on names (no '\' or '/') name
// no folder; any other rule names one as a home does.
bool IsRuleFolder(std::string_view path) {
  // "*.tmp" passes as a rule on names because it has no separator, while "\srv" has one and must
  // pass as a drive, share or drive pattern path. The empty path is kept from counting as a name.
  return path == "\\" || (!path.empty() && path.find_first_of("\\/") == std::string_view::npos) ||
         IsDriveOrSharePath(path) || IsDrivePatternPath(path);
}

[[noreturn]] void RefuseFolder(std::string_view key, std::string_view path) {
  throw RFTPException(kAdminAccessDenied, "550 " + std::string(key) + " " + std::string(path) +
                                              " is no full Windows path on the server's drives (such as "
                                              "C:\\ftp\\user): not stored");
}

}  // namespace

// Stored values are matched by their exact text, rights included: a stored rule "/srv/x|R" passes
// unchanged, but sent as "/srv/x|RL" it is a new rule and its path is judged.
void RequireServedFolders(const std::string& home, const std::string& storedHome,
                          const std::vector<std::string>& rules, const std::vector<std::string>& storedRules) {
  if (!home.empty() && home != storedHome && !IsDriveOrSharePath(home)) RefuseFolder("HomeDir", home);
  for (const std::string& rule : rules) {
    // A rule without rights is no rule the program sends; the checks that
    // follow answer for it.
    if (rule.find('|') == std::string::npos || std::find(storedRules.begin(), storedRules.end(), rule) != storedRules.end()) {
      continue;
    }
    // The folder the walk reads.
    const std::optional<RRuleText> cut = CutRule(rule);
    // A rule that cannot be cut gives an empty path, which does not count as a rule on names.
    const std::string_view path = cut ? cut->path : std::string_view();
    if (!IsRuleFolder(path)) RefuseFolder("Access", path);
  }
}

void RequireStorableName(std::string_view name, AccountKind kind) {
  const char* problem = AccountNameProblem(name);
  if (problem == nullptr) return;
  throw RFTPException(kAdminSyntaxError, std::string(kind == AccountKind::kUser ? "501 Bad user name: "
                                                                              : "501 Bad group name: ") +
                                             problem);
}

// Only the probe of the wanted kind is passed; its contents are dropped, since just the answer
// matters here.
bool NameHeld(RSetupManager& hub, std::int32_t domainId, AccountKind kind, std::string_view name) {
  if (kind == AccountKind::kUser) {
    RUserSettings probe;
    return hub.LookupAccount(&probe, nullptr, name, domainId);
  }
  RGroupSettings probe;
  return hub.LookupAccount(nullptr, &probe, name, domainId);
}

// With "Staff", "Staff 1" and "Staff 3" held, a wanted "Staff" tries n = 1, which is held, then n
// = 2, which is free, and returns "Staff 2". The name is not reserved, so the caller has to store
// it before another search runs.
std::string FreeName(RSetupManager& hub, std::int32_t domainId, AccountKind kind, std::string_view wanted) {
  RequireStorableName(wanted, kind);
  std::string name(wanted);
  // Each try is a new name held in the domain, so the search ends within
  // one more try than the domain has accounts.
  for (std::uint64_t n = 1; NameHeld(hub, domainId, kind, name); ++n) {
    // Built from the wanted name each time, so the second try is "src 2" and not "src 1 2".
    name = std::string(wanted) + " " + std::to_string(n);
  }
  // A number may make a name too long.
  RequireStorableName(name, kind);
  return name;
}

std::string ChosenName(RSetupManager& hub, std::int32_t domainId, AccountKind kind, std::string_view wanted,
                       bool exists, std::string_view oldName) {
  // An account saved under its own name would find itself as the holder: without this case,
  // changing "anna" to "Anna" would give "Anna 1".
  if (!exists || !ini_values::EqualsNoCase(wanted, oldName)) return FreeName(hub, domainId, kind, wanted);
  RequireStorableName(wanted, kind);
  return std::string(wanted);
}

void ThrowNotStored(const RDomainInfo& domain, std::string_view text) {
  if (domain.Kind == StorageKind::Local) throw RFTPException(kAdminLocalDomain);
  throw RFTPException(kAdminUnknownError, std::string(text));
}
