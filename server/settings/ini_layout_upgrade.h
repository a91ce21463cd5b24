// The one-time upgrade of a settings file of an older layout, which kept
// EncryptPasswords in [GLOBAL] for all domains: the switch moves into every
// domain's settings, then the file is stamped with the current version.
//
// Called by the hub after its first load, with its domain-list lock held,
// on the server thread. The hub supplies how a domain's settings are loaded
// and saved, since that depends on the domain's storage kind.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "server/settings/domain_info.h"
#include "server/settings/domain_settings.h"
#include "server/settings/ini_file.h"

inline constexpr const char* kCurrentLayoutVersion = "5.2.0.0";

// Whether a [GLOBAL] Version text ("a.b.c.d", missing numbers 0) is of the
// layout before per-domain EncryptPasswords.
bool IsOldLayoutVersion(std::string_view version);

using DomainSettingsLoader = std::function<bool(RDomainSettings&, const RDomainInfo&)>;
using DomainSettingsSaver = std::function<bool(const RDomainSettings&, const RDomainInfo&)>;
// Whether the domain's own settings hold EncryptPasswords.
using DomainSwitchFinder = std::function<bool(const RDomainInfo&)>;

// Moves the switch into each domain (off for ODBC domains) when the file is
// old, then stamps the current version. Domains whose settings cannot be
// loaded are passed over, and so are domains that hold the switch already:
// the old layout never stored it there, so such a domain was set up since
// and its own value is the one that counts (its accounts' passwords were
// stored by it). The [GLOBAL] switch is deleted and the version stamped
// only when every save worked, so that a failed upgrade runs again at the
// next start instead of losing the setting. False when a write failed.
[[nodiscard]] bool UpgradeSettingsLayout(const RIniFile& file, const std::vector<RDomainInfo>& domains,
                                         const DomainSettingsLoader& load, const DomainSettingsSaver& save,
                                         const DomainSwitchFinder& holdsSwitch);
