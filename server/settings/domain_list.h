// The order of the hub's domain list and the look-ups that rest on it, the
// built-in local administration domain, and the choice of IDs for new
// domains.
//
// Pure functions over a list the caller owns and guards; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/settings/domain_info.h"
#include "server/settings/domain_settings.h"

inline constexpr const char* kAllAddresses = "0.0.0.0";
inline constexpr const char* kLocalSetupAddress = "127.0.0.1";
inline constexpr const char* kLocalSetupDomainName = "Local Setup Domain";
inline constexpr const char* kLocalAdministrator = "LocalAdministrator";
inline constexpr std::int32_t kLocalSetupCacheTTL = 86400;

// "0.0.0.0" first; then the address text byte by byte (no numeric reading);
// then the port.
bool DomainLess(const RDomainInfo& a, const RDomainInfo& b);

using DomainList = std::vector<RDomainInfo>;

// The first entry not less than (ip, port); the caller tests for a hit.
DomainList::iterator FindDomainInfo(DomainList& list, std::string_view ip, std::int32_t port);
DomainList::const_iterator FindDomainInfo(const DomainList& list, std::string_view ip, std::int32_t port);
// The entry on exactly that address text and port, or end().
DomainList::iterator FindDomainAt(DomainList& list, std::string_view ip, std::int32_t port);
// The first entry with that ID, in list order, or end().
DomainList::iterator FindDomainById(DomainList& list, std::int32_t id);
DomainList::const_iterator FindDomainById(const DomainList& list, std::int32_t id);

void SortDomains(DomainList& list);
// The smallest ID from 1 up that no entry carries.
std::int32_t SmallestFreeDomainId(const DomainList& list);

// The list entry and the fixed settings of the local administration domain.
RDomainInfo LocalSetupDomainInfo(std::int32_t port);
RDomainSettings LocalSetupDomainSettings();
