// One user account of a domain.
//
// A plain value record copied between the store, the security layer and the
// administration commands. Defaults are what a missing account section reads
// as. Times are seconds since 1970, kept 64-bit inside.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class RatioType : std::uint8_t {
  None = 0,
  FilesPerSession = 1,
  BytesPerSession = 2,
  FilesOverall = 3,
  BytesOverall = 4,
};

enum class MaintenanceLevel : std::uint8_t {
  None = 0,
  System = 1,
  Group = 2,
  Domain = 3,
  ReadOnly = 4,
};

struct RUserSettings {
  // Read from the settings file: "<name>|<domain ID>"; writers expect the
  // plain name.
  std::string Name;
  std::string Password;
  std::string SKEYValues;
  std::string HomeDir;
  std::string LoginMesFile;
  bool Disabled = false;
  bool NeedSecure = false;
  bool RelPaths = false;
  bool HideHidden = false;
  bool AlwaysAllowLogin = false;
  bool ChangePassword = false;
  bool QuotaOn = false;
  std::int32_t MaxUsersLoginPerIP = -1;  // -1 = no limit
  std::int32_t SpeedLimitUp = 0;         // 0 = none
  std::int32_t SpeedLimitDown = 0;
  std::int32_t MaxNrUsers = -1;          // -1 = no limit
  std::int32_t TimeOut = 0;
  std::int32_t SessionTimeOut = 0;
  std::int32_t RatioUp = 1;
  std::int32_t RatioDown = 1;
  float RatiosCredit = 0;
  std::int64_t QuotaCurrent = 0;
  std::int64_t QuotaMaximum = 0;
  std::int64_t Expire = 0;  // 0 = never
  MaintenanceLevel Maintenance = MaintenanceLevel::None;
  std::uint8_t PasswordType = 0;  // 0 regular, 1 S/KEY MD4, 2 S/KEY MD5
  RatioType Ratio = RatioType::None;
  std::vector<std::string> Access;
  std::vector<std::string> IPAccess;
  std::vector<std::string> Group;
  std::vector<std::string> Note;
  std::int64_t CacheStamp = 0;  // account-cache validity; never stored

  bool operator==(const RUserSettings&) const = default;
};

// An account whose expiry time has come may not log in.
inline bool HasExpired(const RUserSettings& user, std::int64_t now) {
  return user.Expire > 0 && user.Expire <= now;
}
