// The registry store's domain list: one value per registry domain in the
// key "DomainList", named by the domain ID, holding
// "address|passive address|port|name|SSL".
//
// Stateless; works on the hub's domain list, which the caller guards with its
// domain-list lock. Server thread only.
#pragma once

#include <vector>

#include "server/settings/domain_info.h"

// The longest entry the reader takes; a longer one would end the scan.
inline constexpr std::size_t kRegDomainEntryLength = 499;

std::string RegDomainListPath();

class RRegDomainList {
 public:
  // Appends one record per valid DomainList value, in stored order, unsorted.
  void RegReadDomainList(std::vector<RDomainInfo>& list) const;
  // Sets ListNumber to -1 and writes the domain's entry. Refuses an ID that
  // is not positive, a text holding '|' and an entry too long to be read back.
  [[nodiscard]] bool RegWriteDomainEntry(RDomainInfo& domain) const;
  // Deletes the domain's key with its settings, users and groups, then its
  // entry. Both are attempted; false when either failed.
  [[nodiscard]] bool RegDeleteDomain(const RDomainInfo& domain) const;
};
