/*
 * Converts account settings to the short texts a key-by-key store keeps, and back. Words go
 * through tables in which a word's position is the number of the setting, with position 0 as the
 * fallback both ways. Numbers are brought into range as they are read, so damaged text still
 * leaves usable settings. StoredUserValues gathers the text writers into the list a store saves
 * and leaves out values at their default.
 */
#include "server/settings/account_values.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "server/settings/ini_values.h"

namespace account_values {

namespace {

using ini_values::LeadingInt;
using ini_values::LeadingNumber;

// The index found here is cast straight to RatioType, so the order must match that enum; moving a
// word changes what stored accounts mean.
constexpr std::array<const char*, 5> kRatioWords = {"None", "FilesPerSession", "BytesPerSession",
                                                    "FilesOverall", "BytesOverall"};
constexpr std::array<const char*, 5> kMaintenanceWords = {"", "System", "Group", "Domain", "ReadOnly"};
constexpr std::array<const char*, 3> kPasswordTypeWords = {kRegularPassword, "OTP S/KEY MD4", "OTP S/KEY MD5"};

// Starts at 1 because 0 is already the answer for text that matches nothing: "filesoverall" gives
// 3 and an unknown word gives 0.
template <std::size_t N>
std::size_t WordIndex(std::string_view text, const std::array<const char*, N>& words) {
  for (std::size_t i = 1; i < N; ++i) {
    if (ini_values::EqualsNoCase(text, words[i])) return i;
  }
  return 0;
}

// An index past the table gives word 0; a negative enum value, cast to size_t, becomes huge and
// ends there too.
template <std::size_t N>
const char* WordOf(std::size_t index, const std::array<const char*, N>& words) {
  return index < N ? words[index] : words[0];
}

}  // namespace

// The default passes the same range checks as a read number. For MaxUsersLoginPerIP "5000" gives
// 999 and "0" gives -1; unreadable text starts as def -1, is below low 1 and ends as belowLow,
// again -1.
std::int32_t ReadLimit(const LimitKey& l, std::string_view text) {
  std::int32_t n = LeadingInt(text).value_or(l.def);
  return n > l.high ? l.high : n < l.low ? l.belowLow : n;
}

void ReadDiskQuota(RUserSettings& user, std::string_view text) {
  // Cleared first, so that the early return leaves no values from an earlier read.
  user.QuotaOn = false;
  user.QuotaMaximum = user.QuotaCurrent = 0;
  std::vector<std::string> quota = ini_values::SplitBar(text);
  if (quota.size() < 3) return;
  user.QuotaOn = ini_values::IsTrueWord(quota[0]);
  user.QuotaMaximum = std::max<std::int64_t>(LeadingNumber(quota[1]).value_or(0), 0);
  user.QuotaCurrent = std::max<std::int64_t>(LeadingNumber(quota[2]).value_or(0), 0);
}

std::string DiskQuotaText(const RUserSettings& user) {
  // The leading 1 is fixed, as StoredUserValues keeps this text only while QuotaOn is set.
  return "1|" + std::to_string(user.QuotaMaximum) + "|" + std::to_string(user.QuotaCurrent);
}

void ReadRatios(RUserSettings& user, std::string_view text) {
  user.Ratio = RatioType::None;
  user.RatioUp = user.RatioDown = 1;
  user.RatiosCredit = 0;
  std::vector<std::string> ratios = ini_values::SplitBar(text);
  if (ratios.size() < 4) return;
  user.Ratio = static_cast<RatioType>(WordIndex(ratios[0], kRatioWords));
  // An unreadable side counts as 1, but a readable one is only clamped: "-5" gives 0 and "100000"
  // gives 99999.
  user.RatioUp = std::clamp(LeadingInt(ratios[1]).value_or(1), 0, 99999);
  user.RatioDown = std::clamp(LeadingInt(ratios[2]).value_or(1), 0, 99999);
  double credit = ini_values::LeadingReal(ratios[3]).value_or(0);
  // "!(credit >= 0)" also catches a stored NaN.
  user.RatiosCredit = !(credit >= 0) ? 0.0f : credit > 1e20 ? 1e20f : static_cast<float>(credit);
}

std::string RatiosText(const RUserSettings& user) {
  // Room enough: 15 characters of word, 11 for each number, 3 bars, and 28 for a credit at the
  // 1e20 that ReadRatios allows.
  char text[128];
  std::snprintf(text, sizeof text, "%s|%" PRId32 "|%" PRId32 "|%f",
                WordOf(static_cast<std::size_t>(user.Ratio), kRatioWords), user.RatioUp, user.RatioDown,
                static_cast<double>(user.RatiosCredit));
  return text;
}

MaintenanceLevel ReadMaintenance(std::string_view text) {
  return static_cast<MaintenanceLevel>(WordIndex(text, kMaintenanceWords));
}

std::string MaintenanceText(MaintenanceLevel level) {
  return WordOf(static_cast<std::size_t>(level), kMaintenanceWords);
}

std::uint8_t ReadPasswordType(std::string_view text) {
  return static_cast<std::uint8_t>(WordIndex(text, kPasswordTypeWords));
}

std::string PasswordTypeText(std::uint8_t type) { return WordOf(type, kPasswordTypeWords); }

std::vector<std::pair<std::string, std::string>> StoredUserValues(const RUserSettings& user) {
  std::vector<std::pair<std::string, std::string>> values;
  // The text is built even when keep is false; keep only decides whether the pair enters the list.
  auto put = [&](const char* name, const std::string& text, bool keep) {
    if (keep) values.emplace_back(name, text);
  };
  put("Password", user.Password, !ini_values::EqualsNoCase(user.Name, "Anonymous"));
  put("HomeDir", user.HomeDir, true);
  put("LoginMesFile", user.LoginMesFile, !user.LoginMesFile.empty());
  put("Enable", "0", user.Disabled);
  for (const FlagKey& f : kFlags) put(f.key, "1", user.*f.field);
  put("DiskQuota", DiskQuotaText(user), user.QuotaOn);
  put("Expire", std::to_string(user.Expire), user.Expire > 0);
  // keepFrom decides whether 0 is a real setting: a MaxNrUsers of 0 is stored, a TimeOut of 0 is
  // not.
  for (const LimitKey& l : kLimits) put(l.key, std::to_string(user.*l.field), user.*l.field >= l.keepFrom);
  put("Ratios", RatiosText(user), user.Ratio != RatioType::None);
  put("Maintenance", MaintenanceText(user.Maintenance), user.Maintenance != MaintenanceLevel::None);
  put("PasswordType", PasswordTypeText(user.PasswordType), user.PasswordType != 0);
  return values;
}

std::string TrimNoteEnd(std::string note) {
  std::size_t end = note.find_last_not_of(" \t");
  // For a note of blanks alone nothing is found, and erasing from 0 empties it.
  note.erase(end == std::string::npos ? 0 : end + 1);
  return note;
}

}  // namespace account_values
