// The domain list in the settings file: one [DOMAINS] key Domain<N> per
// settings-file or ODBC domain, "address|passive address|port|name|ID|SSL|ODBC".
//
// Stateless; works on the hub's domain list, which the caller guards with its
// domain-list lock. Server thread only.
#pragma once

#include <functional>
#include <vector>

#include "server/settings/domain_info.h"
#include "server/settings/ini_file.h"

inline constexpr const char* kDomainsSection = "DOMAINS";
// The reader's buffer; a longer entry would be cut, so it is never written.
inline constexpr std::size_t kDomainEntrySize = 500;

// The section of a domain's settings and account lists: "Domain<ID>".
std::string DomainSection(int domainId);

class RIniDomainList {
 public:
  // Called while a removed ODBC domain is still listed, to drop its
  // connection; its accounts stay in the data source.
  using OdbcRemover = std::function<void(const RDomainInfo&)>;

  // file outlives this object.
  RIniDomainList(const RIniFile& file, OdbcRemover dropOdbc)
      : file_(file), dropOdbc_(std::move(dropOdbc)) {}

  // Appends one record per Domain<N>, in N order, unsorted.
  void IniReadDomainList(std::vector<RDomainInfo>& list) const;
  // Writes the domain's entry under its ListNumber, numbering it first (after
  // the settings-file and ODBC domains of list) when that is 0. Refuses a
  // text holding '|' or an entry too long to be read back.
  [[nodiscard]] bool IniWriteDomainEntry(RDomainInfo& domain,
                                         const std::vector<RDomainInfo>& list) const;
  // Removes all the file holds for the domain (its section, and for a
  // settings-file domain its account and group sections), then rewrites
  // [DOMAINS] from the other domains of list, numbered in list order.
  [[nodiscard]] bool IniRemoveDomain(const RDomainInfo& domain,
                                     std::vector<RDomainInfo>& list) const;

 private:
  // IniWriteDomainEntry's checks and numbering; the write goes to changes.
  [[nodiscard]] static bool AddDomainEntry(RIniChanges& changes, RDomainInfo& domain,
                                           const std::vector<RDomainInfo>& list);

  const RIniFile& file_;
  OdbcRemover dropOdbc_;
};
