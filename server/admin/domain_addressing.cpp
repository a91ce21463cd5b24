/*
 * Turns the address in an admin request into a domain entry and decides whether the caller may act
 * on it. Reading tolerates missing keys and leaves defaults, which RequireAddress then rejects, so
 * that check belongs before any lookup. The ID of the entry found feeds the local-domain and
 * access tests. No state is kept here between calls: each lookup takes a new copy of the hub's
 * list.
 */
#include "server/admin/domain_addressing.h"

#include <string_view>

#include "server/admin/admin_error.h"
#include "server/admin/admin_request.h"
#include "server/settings/domain_list.h"
#include "server/settings/setup_manager.h"

RDomainAddress ReadDomainAddress(const RAdminRequest& request) {
  RDomainAddress address;
  for (const RAdminPair& pair : request.pairs()) {
    if (KeyIs(pair.key, "IP")) address.ip = pair.value;
    else if (KeyIs(pair.key, "PortNo")) address.port = AdminInt32(pair.value);
  }
  return address;
}

void RequireAddress(const RAdminRequest& request, const RDomainAddress& address) {
  if (request.pairs().size() < 2 || address.ip.empty() || address.port == 0) {
    throw RFTPException(kAdminSyntaxError);
  }
}

void RequireOneLineValues(const RAdminRequest& request) {
  // The explicit length 3 keeps the NUL in the set; built from the literal alone, the view would
  // stop there and hold only CR and LF.
  constexpr std::string_view kLineEnds("\r\n\0", 3);
  for (const RAdminPair& pair : request.pairs()) {
    if (pair.value.find_first_of(kLineEnds) != std::string::npos) throw RFTPException(kAdminSyntaxError);
  }
}

void RefuseLocalSetupAddress(RSetupManager& hub, const RDomainAddress& address) {
  // RequireAddress has already refused port 0, so this starting value cannot match a checked
  // address.
  int localPort = 0;
  hub.GetLocalSetupPort(localPort);
  if (address.ip == kLocalSetupAddress && address.port == localPort) throw RFTPException(kAdminLocalDomain);
}

std::optional<RDomainInfo> DomainAt(RSetupManager& hub, const std::string& ip, std::int32_t port) {
  // A copy taken under the domain-list lock: the resolver thread writes
  // into the entries.
  DomainList domains = hub.DomainListCopy();
  auto it = FindDomainAt(domains, ip, port);
  if (it == domains.end()) return std::nullopt;
  // Returned by value because the iterator points into the local list, which is destroyed on
  // return.
  return *it;
}

RDomainInfo FindAddressedDomain(RSetupManager& hub, const RDomainAddress& address) {
  std::optional<RDomainInfo> found = DomainAt(hub, address.ip, address.port);
  if (!found) throw RFTPException(kAdminDomainNotFound);
  return *found;
}

void RefuseLocalSetupDomain(const RDomainInfo& domain) {
  if (domain.DomainID == 0) throw RFTPException(kAdminLocalDomain);
}

bool MayAccessDomain(const RAdminCaller& caller, std::int32_t domainId, const RDomainAccess& access) {
  if (access.anyDomain.Allows(caller.level)) return true;
  // With kReadAnyDomain, a Domain-level caller whose domainId is 3 fails the first test, then
  // passes here for domain 3 and is refused for domain 4.
  return access.ownDomain.Allows(caller.level) && domainId == caller.domainId;
}

void RequireDomainAccess(const RAdminCaller& caller, const RDomainInfo& domain, const RDomainAccess& access) {
  if (!MayAccessDomain(caller, domain.DomainID, access)) throw RFTPException(kAdminAccessDenied);
}
