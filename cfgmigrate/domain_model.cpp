// The domain model and the creation of a domain from the old [GLOBAL]
// section. The user and group conversion is in user_group_conversion.cpp,
// the writer in new_ini_writer.cpp.
#include "cfgmigrate/domain_model.h"

#include "cfgmigrate/text_helpers.h"

namespace {

enum class DomainKeyKind {
  kSwitch,    // written always, "1" or "0"
  kText,      // written when not empty
  kBars,      // written when not empty, commas turned into '|'
  kRotation,  // written when not empty, in the server's words
};

struct DomainKey {
  const char* key;
  DomainKeyKind kind;
  // A switch word the server would not recognise keeps the server's
  // default, so that a safe default is never turned off by accident.
  bool serverDefault;
};

// The keys every new domain takes over from the old [GLOBAL] section.
constexpr DomainKey kDomainKeyTable[] = {
    {"Logging", DomainKeyKind::kSwitch, false},
    {"LogFileSystemMes", DomainKeyKind::kSwitch, true},
    {"LogSystemMes", DomainKeyKind::kSwitch, true},
    {"LogSecurityMes", DomainKeyKind::kSwitch, true},
    {"LogFileSecurityMes", DomainKeyKind::kSwitch, true},
    {"LogGETs", DomainKeyKind::kSwitch, true},
    {"LogFileGETs", DomainKeyKind::kSwitch, true},
    {"LogPUTs", DomainKeyKind::kSwitch, true},
    {"LogFilePUTs", DomainKeyKind::kSwitch, true},
    {"LogIPNames", DomainKeyKind::kSwitch, false},
    {"LogFileIPNames", DomainKeyKind::kSwitch, false},
    {"LogFTPCommands", DomainKeyKind::kSwitch, false},
    {"LogFileFTPCommands", DomainKeyKind::kSwitch, false},
    {"LogFTPReplies", DomainKeyKind::kSwitch, false},
    {"LogFileFTPReplies", DomainKeyKind::kSwitch, false},
    {"LogWinSock", DomainKeyKind::kSwitch, false},
    {"LogFileWinSock", DomainKeyKind::kSwitch, false},
    {"LogAccessDLL", DomainKeyKind::kSwitch, false},
    {"LogFileAccessDLL", DomainKeyKind::kSwitch, false},
    {"MaxNrUsers", DomainKeyKind::kText, false},
    {"DirChangeMesFile", DomainKeyKind::kText, false},
    {"DirChangeMesFile2", DomainKeyKind::kText, false},
    {"Logfile", DomainKeyKind::kText, false},
    {"LogFileRotation", DomainKeyKind::kRotation, false},
    {"LogIPDontLog", DomainKeyKind::kBars, false},
};

std::string DomainValue(const DomainKey& entry, const std::string& value) {
  switch (entry.kind) {
    case DomainKeyKind::kSwitch:
      // An absent key is off, as the old file meant it.
      return BoolToText(!value.empty() && TextToBool(value, entry.serverDefault));
    case DomainKeyKind::kText:
      return value;
    case DomainKeyKind::kBars:
      return ReplaceCommasWithBars(value);
    case DomainKeyKind::kRotation:
      // The old files say Daily where the server says Dayly.
      return SameTextNoCase(value, "Daily") ? "Dayly" : value;
  }
  return value;
}

}  // namespace

void rlUserGroupManager::Add(std::string name) {
  UserGroupItem& item = items_.emplace_back();
  item.name = std::move(name);
  byName_.try_emplace(ToUpperText(item.name), &item);
}

UserGroupItem* rlUserGroupManager::Find(std::string_view name) {
  const auto found = byName_.find(ToUpperText(name));
  return found == byName_.end() ? nullptr : found->second;
}

rlStringList* rlUserGroupManager::FindItemLines(std::string_view name) {
  UserGroupItem* item = Find(name);
  return item == nullptr ? nullptr : &item->lines;
}

void rlUserGroupManager::AddLine(std::string_view name, std::string_view key, std::string_view value) {
  if (name.empty() || key.empty() || value.empty()) return;
  if (UserGroupItem* item = Find(name)) item->lines.Add(std::string(key) + "=" + std::string(value));
}

void rlDomain::Set(std::int32_t id, std::string address, std::string secondField, std::string port,
                   std::string name) {
  id_ = id;
  address_ = std::move(address);
  secondField_ = std::move(secondField);
  port_ = std::move(port);
  name_ = std::move(name);
}

const std::string& rlDomain::GetName() {
  if (name_.empty()) name_ = "Domain " + IntToString(id_);
  return name_;
}

void rlDomain::AddSetting(std::string_view key, std::string_view value) {
  if (key.empty() || value.empty()) return;
  settings_.Add(std::string(key) + "=" + std::string(value));
}

void rlDomain::AddSettings(const rlStringList& lines) {
  std::string key;
  std::string value;
  for (const std::string& line : lines) {
    SplitKeyLine(line, key, value);
    AddSetting(key, value);
  }
}

void rlDomain::AddUser(std::string_view name) {
  if (!name.empty() && users_.Find(name) == nullptr) users_.Add(std::string(name));
}

void rlDomain::AddGroup(std::string_view name) {
  if (!name.empty() && groups_.Find(name) == nullptr) groups_.Add(std::string(name));
}

void rlDomain::AddUserGroupLine(std::string_view name, UserGroupKind kind, std::string_view key,
                                std::string_view value) {
  (kind == kUserKind ? users_ : groups_).AddLine(name, key, value);
}

void rlDomainManager::AddGlobal(std::string_view key, std::string_view value) {
  if (key.empty() || value.empty()) return;
  globals_.Add(std::string(key) + "=" + std::string(value));
}

void rlDomainManager::AddRatioFree(std::string value) {
  if (!value.empty()) ratioFree_.Add(std::move(value));
}

void rlDomainManager::AddDomain(std::int32_t id, std::string address, std::string secondField, std::string port,
                                std::string name, const rlStringList& source) {
  if (status_.IsCancelled()) return;
  rlDomain& domain = domains_.emplace_back();
  domain.Set(id, std::move(address), std::move(secondField), std::move(port), std::move(name));
  for (const DomainKey& entry : kDomainKeyTable) {
    // A cancel leaves the domain half filled; the caller's next check ends
    // the conversion before anything is written.
    if (status_.IsCancelled()) return;
    domain.AddSetting(entry.key, DomainValue(entry, source.GetValue(entry.key)));
  }
  int k = 0;
  for (const std::string& value : ratioFree_) {
    if (status_.IsCancelled()) return;
    domain.AddSetting("RatioFree" + IntToString(++k), value);
  }
}

rlDomain* rlDomainManager::DomainAt(int position) {
  if (position < 0 || position >= DomainCount()) return nullptr;
  return &*std::next(domains_.begin(), position);
}

rlDomain* rlDomainManager::FindDomain(std::int32_t id) {
  for (rlDomain& domain : domains_) {
    if (domain.GetID() == id) return &domain;
  }
  return nullptr;
}

void rlDomainManager::RemoveEmptyDomains() {
  for (auto it = domains_.begin(); it != domains_.end();) {
    if (status_.IsCancelled()) return;
    it = it->HasUsersOrGroups() ? std::next(it) : domains_.erase(it);
  }
}
