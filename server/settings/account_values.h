// The value names and text forms of an account's settings, shared by every
// store that keeps them key by key: the switches, the clamped limits, the
// DiskQuota and Ratios fields and the Maintenance and PasswordType words.
//
// Pure functions and constant tables; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/settings/user_settings.h"

namespace account_values {

struct FlagKey {
  const char* key;
  bool RUserSettings::*field;
};
// Off by default; stored only when on.
inline constexpr FlagKey kFlags[] = {
    {"NeedSecure", &RUserSettings::NeedSecure},
    {"RelPaths", &RUserSettings::RelPaths},
    {"HideHidden", &RUserSettings::HideHidden},
    {"AlwaysAllowLogin", &RUserSettings::AlwaysAllowLogin},
    {"ChangePassword", &RUserSettings::ChangePassword},
};

// A limit read as a leading number: unreadable gives def, below low gives
// belowLow, above high gives high; stored only from keepFrom up.
struct LimitKey {
  const char* key;
  std::int32_t RUserSettings::*field;
  std::int32_t def, low, belowLow, high, keepFrom;
};
inline constexpr LimitKey kLimits[] = {
    {"MaxUsersLoginPerIP", &RUserSettings::MaxUsersLoginPerIP, -1, 1, -1, 999, 1},
    {"SpeedLimitUp", &RUserSettings::SpeedLimitUp, 0, 0, 0, 100000000, 1},
    {"SpeedLimitDown", &RUserSettings::SpeedLimitDown, 0, 0, 0, 100000000, 1},
    {"TimeOut", &RUserSettings::TimeOut, 0, 0, 0, 999999, 1},
    {"SessionTimeOut", &RUserSettings::SessionTimeOut, 0, 0, 0, 999999, 1},
    {"MaxNrUsers", &RUserSettings::MaxNrUsers, -1, 0, -1, 99999, 0},
};

// The rule BlockIP adds after a lone deny rule, so the account is not shut
// out from everywhere.
inline constexpr const char* kAllowRest = "A|*.*.*.*";

std::int32_t ReadLimit(const LimitKey& limit, std::string_view text);

// "on|maximum|current"; fewer than three fields leave quota off and 0.
void ReadDiskQuota(RUserSettings& user, std::string_view text);
std::string DiskQuotaText(const RUserSettings& user);
// "word|up|down|credit"; fewer than four fields leave no ratio, 1, 1, 0.
void ReadRatios(RUserSettings& user, std::string_view text);
std::string RatiosText(const RUserSettings& user);

MaintenanceLevel ReadMaintenance(std::string_view text);
// Empty for no maintenance level.
std::string MaintenanceText(MaintenanceLevel level);
std::uint8_t ReadPasswordType(std::string_view text);
std::string PasswordTypeText(std::uint8_t type);
inline constexpr const char* kRegularPassword = "Regular password";

// The single values a store keeps for user, as value name and text in the
// order they are written: those that differ from what their absence reads
// as, and the password and home folder always (the password not for the
// anonymous account). The lists and the group names are not among them.
std::vector<std::pair<std::string, std::string>> StoredUserValues(const RUserSettings& user);

// Blanks and tabs at the end of a note are not kept.
std::string TrimNoteEnd(std::string note);

}  // namespace account_values
