// The settings of a registry domain: one value per setting in the key
// "<ID>\DomainSettings" below the registry store's Domains key.
//
// Stateless; the hub calls it on the server thread for domains of storage
// kind 2. The ODBC part of the record is never stored here.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "server/settings/domain_info.h"
#include "server/settings/domain_settings.h"
#include "server/settings/ini_domain_settings.h"

// Every registry domain keeps accounts this long unless set otherwise.
inline constexpr std::int32_t kRegDefaultCacheTTL = 36000;

class RRegDomainSettings {
 public:
  using ReplyCatalogue = RIniDomainSettings::ReplyCatalogue;

  explicit RRegDomainSettings(ReplyCatalogue catalogue = BuiltInReplyText) : catalogue_(std::move(catalogue)) {}

  // Fills every setting the registry holds plus IP and IPPassive from
  // domain; leaves out.DomainID and out.ODBC alone. A missing key reads as
  // every default.
  void RegReadDomainSettings(RDomainSettings& out, const RDomainInfo& domain) const;
  // Stores every setting, deleting values equal to their defaults. Refuses,
  // before writing anything, texts the reader would not take back whole.
  [[nodiscard]] bool RegWriteDomainSettings(const RDomainSettings& in, const RDomainInfo& domain) const;
  // Whether the domain's settings hold the setting named key.
  bool RegHoldsSetting(const RDomainInfo& domain, std::string_view key) const;

 private:
  std::string Catalogue(int number) const;

  ReplyCatalogue catalogue_;
};
