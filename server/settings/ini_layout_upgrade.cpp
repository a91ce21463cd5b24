/*
 * Weighs the [GLOBAL] version as one number and, when it is old, carries the global password
 * switch into the domains through the caller's callbacks. Domains are saved first, then the global
 * switch is deleted, and the version is written last. A failed save returns before the last two
 * steps, so the file still counts as old.
 */
#include "server/settings/ini_layout_upgrade.h"

#include <array>
#include <cstdint>

#include "server/settings/ini_server_options.h"
#include "server/settings/ini_values.h"

bool IsOldLayoutVersion(std::string_view version) {
  // Numbers not reached stay 0, so "4.1" weighs 4001000 and is old. 64 bits keep a huge first
  // number times 1000000 from overflowing.
  std::array<std::int64_t, 4> part{};
  std::size_t start = 0;
  for (std::size_t i = 0; i < part.size() && start <= version.size(); ++i) {
    std::optional<std::int32_t> n = ini_values::LeadingInt(version.substr(start));
    if (!n) break;
    part[i] = *n;
    std::size_t dot = version.find('.', start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // The third number has never taken part in this test; files written since
  // carry 5.2.0.0, far above the threshold either way.
  return part[0] * 1000000 + part[1] * 1000 + part[3] < 4001010;
}

bool UpgradeSettingsLayout(const RIniFile& file, const std::vector<RDomainInfo>& domains,
                           const DomainSettingsLoader& load, const DomainSettingsSaver& save,
                           const DomainSwitchFinder& holdsSwitch) {
  bool ok = true;
  if (IsOldLayoutVersion(file.Read(kGlobalSection, "Version", "0.0.0.0", kLongValue))) {
    const bool encrypt = !ini_values::IsFalseWord(file.Read(kGlobalSection, "EncryptPasswords", "TRUE", kShortValue));
    for (const RDomainInfo& domain : domains) {
      if (domain.Kind == StorageKind::Local || holdsSwitch(domain)) continue;
      RDomainSettings settings;
      settings.DomainID = domain.DomainID;
      if (!load(settings, domain)) continue;
      settings.EncryptPasswords = domain.Kind == StorageKind::Odbc ? false : encrypt;
      // Calling save before testing ok still saves the remaining domains after one failed.
      ok = save(settings, domain) && ok;
    }
    if (!ok) return false;
    ok = file.Delete(kGlobalSection, "EncryptPasswords");
  }
  return file.Write(kGlobalSection, "Version", kCurrentLayoutVersion) && ok;
}
