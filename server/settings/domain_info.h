// One entry of the settings hub's domain list.
//
// A plain value record, copied by value. The hub owns the list and guards it
// with its domain-list lock; the resolver thread writes DynIPAddress only.
// A domain is identified by IP and PortNo, compared byte for byte.
#pragma once

#include <cstdint>
#include <string>

#include "server/settings/storage_kind.h"

struct RDomainInfo {
  StorageKind Kind = StorageKind::IniFile;
  std::string IP;           // listening address; "0.0.0.0" = every address
  std::string IPPassive;    // address given in passive replies; empty = own
  std::string Name;         // the name administrators see
  std::string DynIPAddress; // last address resolved for DynIPName
  std::string DynIPName;
  std::uint8_t SSLOption = 0;  // 0 none, 1 explicit, 2 implicit
  bool Online = true;
  bool DynDNSEnable = false;
  std::int32_t DomainID = 0;   // 0 only for the local administration domain
  std::int32_t ListNumber = 0; // N of Domain<N>; 0 = not numbered; -1 registry
  std::int32_t NoUsers = 0;
  std::int32_t NoGroups = 0;
  std::int32_t PortNo = 0;
  std::int32_t CacheTTL = 0;   // seconds in the account cache

  bool operator==(const RDomainInfo&) const = default;
};
