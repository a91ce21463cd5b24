// How a domain command names its domain, and which administrator may act
// on which domain.
//
// A request names a domain by the keys IP (the listening address, matched
// byte for byte) and PortNo (a decimal port); the later of two equal keys
// wins. The built-in local administration domain (ID 0) is shielded from
// every domain command. System administrators act on every domain, Domain
// and Group administrators only on the domain whose listener accepted
// their session; ReadOnly administrators read every domain and change
// none. Each command states which of these it admits and in which order it
// tests; the steps are here.
//
//   const RDomainAddress address = ReadDomainAddress(request);
//   RequireAddress(request, address);                  // 501
//   RefuseLocalSetupAddress(client.hub(), address);    // 500 ... loopback
//   const RDomainInfo domain = FindAddressedDomain(client.hub(), address);  // 505
//   RequireDomainAccess(caller, domain, kReadAny);     // 550
//
// Pure functions over copies the hub hands out; server thread only. Each
// test throws RFTPException with its code and an empty message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/admin/admin_commands.h"
#include "server/settings/domain_info.h"

class RSetupManager;

struct RDomainAddress {
  std::string ip;
  std::int32_t port = 0;  // 0: missing or no number
};

RDomainAddress ReadDomainAddress(const RAdminRequest& request);

// The command word and both keys at least, a non-empty address and a port
// other than 0; else code 1.
void RequireAddress(const RAdminRequest& request, const RDomainAddress& address);
// Values that would end a stored line or text (CR, LF, NUL): code 1,
// before anything changes, rather than a store that refuses half-way.
void RequireOneLineValues(const RAdminRequest& request);
// "127.0.0.1" at the local administration port, as the settings file names
// it now: code 8, at every level and before any lookup.
void RefuseLocalSetupAddress(RSetupManager& hub, const RDomainAddress& address);
// The entry on exactly that address and port, or nothing.
std::optional<RDomainInfo> DomainAt(RSetupManager& hub, const std::string& ip, std::int32_t port);
// The same, or code 2.
RDomainInfo FindAddressedDomain(RSetupManager& hub, const RDomainAddress& address);
// The built-in domain reached at a port the settings file no longer names
// for it: code 8.
void RefuseLocalSetupDomain(const RDomainInfo& domain);

// Who may act on a domain: the levels that act on every domain, and those
// that act on their own session's domain only. Anything else: code 3.
struct RDomainAccess {
  RLevelSet anyDomain;
  RLevelSet ownDomain;
};
inline constexpr RDomainAccess kReadAnyDomain{{MaintenanceLevel::System, MaintenanceLevel::ReadOnly},
                                              {MaintenanceLevel::Group, MaintenanceLevel::Domain}};
void RequireDomainAccess(const RAdminCaller& caller, const RDomainInfo& domain, const RDomainAccess& access);
// Whether the caller sees the domain in lists: the same rule, no throw.
bool MayAccessDomain(const RAdminCaller& caller, std::int32_t domainId, const RDomainAccess& access);
