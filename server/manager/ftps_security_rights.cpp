// RFTPSSecurity: path rights, IP rules and the unlogged addresses.
#include <memory>

#include "server/manager/ip_rights.h"
#include "server/manager/path_rights.h"
#include "server/manager/ftps_security.h"

// Decides path and address questions from rule lists: a path from the account's merged access
// rules, an address from the domain's or the account's. The request handlers count on the
// dispatcher having rebuilt the rules and set Result to 0, so the path and connection checks
// refuse by returning early. RuleTest is called outside that route and repeats the rebuild and the
// switch check itself. Address matching may raise the shared host-name flag.
void RFTPSSecurity::CheckPathAccess(RSecRequestStr& request, RPathTaken taken) {
  RUserSettings* user = nullptr;
  if (!GetUser(FieldText(request.UserName, kSecUserNameSize), request.DomainID, user)) return;
  CheckPathRules(user->Access, request, taken);
}

std::shared_ptr<const std::vector<std::string>> RFTPSSecurity::TestedRules(std::string_view userName, int domainId) {
  // As a request would find them (HandleRequest).
  if (rebuildPending_) RebuildDomainSecurity();
  if (!security_) return nullptr;
  // Shared, not copied: a locked session asks for a test on every command.
  std::shared_ptr<const std::vector<std::string>> rules;
  if (SecurityStore* store = Store()) rules = cache_.AccessRules(userName, domainId, Now(), *store);
  // An empty list, unlike null, still decides: no rule applies, so the test refuses the path.
  if (!rules) rules = std::make_shared<const std::vector<std::string>>();
  return rules;
}

RSecurityService::PathRuleTest RFTPSSecurity::RuleTest(std::string_view userName, int domainId,
                                                       std::uint32_t rightTypes, bool anyOne) {
  std::shared_ptr<const std::vector<std::string>> rules = TestedRules(userName, domainId);
  if (!rules) return {};
  // The test owns a share of the list, so it goes on working with these rules after the cache
  // drops them or security is switched off.
  return [rules = std::move(rules), rightTypes, anyOne](std::string_view path, std::string* refusing) {
    return RulesGrantPath(*rules, path, rightTypes, anyOne, refusing);
  };
}

void RFTPSSecurity::CheckIPAccess(RSecRequestStr& request) {
  request.Data[kSecDefaultMark] = 0;
  if (request.UserName[0] != '\0') {
    CheckUserIPAccess(request);
    return;
  }
  const RDomSecInfo* domain = FindDomain(request.DomainID);
  if (domain == nullptr) return;  // an unknown domain admits nobody
  if (domain->IPRules.empty()) {
    request.Result = 1;
    request.Data[kSecDefaultMark] = 1;
    return;
  }
  if (CheckIPRules(domain->IPRules, RequestText(request), RequestSecondText(request), hostNameRulesSeen_) ==
      IPRuleVerdict::kAllow) {
    request.Result = 1;
  }
}

void RFTPSSecurity::CheckUserIPAccess(RSecRequestStr& request) {
  RUserSettings* user = nullptr;
  const bool found = GetUser(FieldText(request.UserName, kSecUserNameSize), request.DomainID, user);
  if (!found || user->IPAccess.empty()) {
    // Allowed by default: the password check or a library decides.
    request.Result = 1;
    request.Data[kSecDefaultMark] = 1;
    return;
  }
  if (CheckIPRules(user->IPAccess, RequestText(request), RequestSecondText(request), hostNameRulesSeen_) ==
      IPRuleVerdict::kAllow) {
    request.Result = 1;
  }
}

void RFTPSSecurity::CheckLogClientIP(RSecRequestStr& request) {
  request.Result = 1;
  request.Data[kSecDefaultMark] = 1;
  const RDomSecInfo* domain = FindDomain(request.DomainID);
  if (domain == nullptr || domain->UnloggedAddresses.empty()) return;
  request.Data[kSecDefaultMark] = 0;
  const std::string_view address = RequestText(request);
  const std::string_view hostName = RequestSecondText(request);
  for (const std::string& pattern : domain->UnloggedAddresses) {
    if (MatchIPRule(pattern, address, hostName, hostNameRulesSeen_)) {
      request.Result = 0;
      return;
    }
  }
}
