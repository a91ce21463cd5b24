// The old user and group sections read into their domains, the key
// conversion rules, and the group settings a user takes over when written.
#include <array>
#include <string_view>

#include "cfgmigrate/domain_model.h"
#include "cfgmigrate/text_helpers.h"
#include "server/settings/account_name.h"

namespace {

constexpr std::string_view kDefaultUser = "** Default **";

// Switches of an account that are written as "1" or "0".
constexpr std::array<std::string_view, 5> kAccountSwitches = {"Enable", "HideHidden", "RelPaths",
                                                              "AlwaysAllowLogin", "ChangePassword"};
// The old keys that RatiosEnable joins into Ratios, in their order there.
constexpr std::array<std::string_view, 4> kRatioKeys = {"Ratios", "RatioUp", "RatioDown", "RatiosCredit"};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameTextNoCase(text.substr(0, prefix.size()), prefix);
}


}  // namespace

int rlDomainManager::ReadUsersGroups(rlIniFile& oldFile) {
  if (status_.IsCancelled()) return -1;
  rlStringList defaults;
  oldFile.ReadSection("USER=" + std::string(kDefaultUser), defaults);
  const int users = ReadSectionsOf(oldFile, defaults, kUserKind);
  if (users != 1) return users;
  return ReadSectionsOf(oldFile, defaults, kGroupKind);
}

int rlDomainManager::ReadSectionsOf(rlIniFile& oldFile, const rlStringList& defaults, UserGroupKind kind) {
  const bool user = kind == kUserKind;
  const rlStringList& entries = user ? userSections_ : groupSections_;
  const std::string word = user ? "users" : "groups";
  const std::string prefix = user ? "USER=" : "GROUP=";
  if (status_.IsCancelled()) return -1;
  const int n = entries.Count();
  status_.SetText(1, "reading " + word + " data");
  status_.SetRange(0, n);
  int k = 0;
  std::string key;
  std::string value;
  for (const std::string& entry : entries) {
    if (status_.IsCancelled()) return -1;
    status_.SetText(1, CountedText("reading " + word + " data", ++k, n));
    if (SameTextNoCase(entry, kDefaultUser)) {
      status_.Step(0);
      continue;
    }
    rlStringList lines;
    oldFile.ReadSection(prefix + entry, lines);
    // name@number places the entry in the domain of that old IP home; a
    // name alone in the catch-all domain.
    const std::size_t at = entry.rfind('@');
    const std::string name = entry.substr(0, at);
    const std::int32_t id = at == std::string::npos ? -1 : StringToInt(std::string_view(entry).substr(at + 1));
    rlDomain* domain = FindDomain(id);
    if (domain == nullptr) continue;  // no such IP home: the entry is dropped
    if (!name.empty()) {
      if (const char* problem = AccountNameProblem(name)) {
        failure_ = "The " + std::string(user ? "user" : "group") + " name \"" + name + "\" of the section [" +
                   prefix + entry + "] cannot be converted: " + problem;
        return 0;
      }
    }
    if (user) {
      domain->AddUser(name);
      for (const std::string& line : defaults) {
        if (status_.IsCancelled()) return -1;
        SplitKeyLine(line, key, value);
        if (lines.GetValue(key).empty()) lines.SetValue(key, value);
      }
    } else {
      domain->AddGroup(name);
    }
    // A rule may remove other keys of the section as the walk goes; the
    // keys are unique, so the current line is never among them.
    for (auto line = lines.begin(); line != lines.end(); ++line) {
      if (status_.IsCancelled()) return -1;
      SplitKeyLine(*line, key, value);
      if (!ConvertUserKeys(kind, *domain, name, lines, key, value)) {
        domain->AddUserGroupLine(name, kind, key, value);
      }
    }
    status_.Step(0);
  }
  return 1;
}

bool rlDomainManager::ConvertUserKeys(UserGroupKind kind, rlDomain& domain, std::string_view name,
                                      rlStringList& lines, std::string_view key, std::string_view value) {
  auto emit = [&](std::string_view k, std::string_view v) { domain.AddUserGroupLine(name, kind, k, v); };
  for (std::string_view word : kAccountSwitches) {
    if (SameTextNoCase(key, word)) {
      emit(key, BoolToText(TextToBool(value)));
      return true;
    }
  }
  if (SameTextNoCase(key, "RatiosEnable")) {
    if (TextToBool(value)) {
      std::string joined = lines.GetValue(kRatioKeys[0]);
      for (std::size_t i = 1; i < kRatioKeys.size(); ++i) joined += "|" + lines.GetValue(kRatioKeys[i]);
      emit("Ratios", joined);
      for (std::string_view ratio : kRatioKeys) lines.SetValue(ratio, "");
    }
    return true;
  }
  if (SameTextNoCase(key, "QuotaMaxCurrent")) {
    std::string enable = lines.GetValue("QuotaEnable");
    if (enable.empty()) enable = "1";
    if (TextToBool(enable)) emit("DiskQuota", "1|" + ReplaceCommasWithBars(value));
    lines.SetValue("QuotaEnable", "");
    return true;
  }
  if (SameTextNoCase(key, "QuotaEnable")) {
    if (TextToBool(value)) emit("DiskQuota", "1|" + ReplaceCommasWithBars(lines.GetValue("QuotaMaxCurrent")));
    lines.SetValue("QuotaMaxCurrent", "");
    return true;
  }
  if (SameTextNoCase(key, "SpeedLimit")) {
    emit("SpeedLimitUp", value);
    emit("SpeedLimitDown", value);
    return true;
  }
  if (StartsWithNoCase(key, "Access")) {
    emit(key, ReplaceCommasWithBars(value));
    return true;
  }
  if (StartsWithNoCase(key, "IP")) {
    emit("IPAccess" + std::string(key.substr(2)), ReplaceCommasWithBars(value));
    return true;
  }
  if (SameTextNoCase(key, "TimeOut")) {
    // Minutes become seconds; 64-bit, so a large old value cannot wrap.
    const std::int64_t seconds = std::int64_t{StringToInt(value)} * 60;
    if (seconds > 0) emit(key, IntToString(seconds));
    return true;
  }
  return false;
}

void rlDomain::ApplyGroupSettings(rlStringList& userLines) {
  const std::string group = userLines.GetValue("Group");
  if (group.empty()) return;
  const rlStringList* groupLines = groups_.FindItemLines(group);
  if (groupLines == nullptr) return;
  std::string key;
  std::string value;
  for (const std::string& line : *groupLines) {
    SplitKeyLine(line, key, value);
    if (userLines.GetValue(key).empty()) userLines.SetValue(key, value);
  }
}
