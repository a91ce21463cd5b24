// The security layer's copy of each domain's security-relevant settings.
//
// Built by RFTPSSecurity::RebuildDomainSecurity from the store's domain list
// and domain settings; copied by value, holding no reference into the
// store. Server thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "server/settings/domain_info.h"
#include "server/settings/domain_settings.h"
#include "server/settings/storage_kind.h"

class SecurityStore;

struct RDomSecInfo {
  StorageKind Kind = StorageKind::IniFile;
  std::string IP;       // the listening address the client reached
  std::string SignOn;
  std::string SignOff;
  std::int32_t PortNo = 0;
  bool LogClientEvents = false;  // trace client-event library calls
  bool EncryptPasswords = false;
  std::vector<std::string> IPRules;           // "A|pattern" or "D|pattern"
  std::vector<std::string> UnloggedAddresses; // patterns; empty ones kept
  std::vector<std::string> RatioFree;
};

using DomainRules = std::map<std::int32_t, RDomSecInfo>;

RDomSecInfo MakeDomSecInfo(const RDomainInfo& entry, const RDomainSettings& settings);

// Replaces rules by a record for every domain the store lists whose entry
// and settings can be read; the others get none.
void BuildDomainRules(SecurityStore& store, DomainRules& rules);
