// RSetupManager: where the files a domain's settings name lay when they
// were accepted or loaded, and an account's walk.
#include "server/runtime/confinement.h"
#include "server/settings/domain_setting_keys.h"
#include "server/settings/ini_values.h"
#include "server/settings/setup_manager.h"

namespace {

// The folder of a file named by its absolute path, lower case; empty for
// a relative name (a folder-change message looked for in each folder).
std::string MarkedFolder(std::string_view filePath) {
  const bool absolute = (filePath.size() >= 3 && filePath[1] == ':') || filePath.starts_with("\\\\");
  return absolute ? ini_values::Lower(FolderOfWindowsPath(filePath)) : std::string();
}

}  // namespace

std::shared_ptr<const plat::FolderMark> RSetupManager::LoadedMark(int domainId, std::string_view filePath) const {
  const auto domain = marks_.find(domainId);
  if (domain == marks_.end()) return nullptr;
  const auto at = domain->second.find(MarkedFolder(filePath));
  return at == domain->second.end() ? nullptr : at->second;
}

void RSetupManager::MarkNamedFolders(const RDomainSettings& settings, bool accepted) {
  std::map<std::string, std::shared_ptr<const plat::FolderMark>>& before = marks_[settings.DomainID];
  if (accepted) before.clear();
  std::map<std::string, std::shared_ptr<const plat::FolderMark>> now;
  auto mark = [&](const std::string& filePath) {
    std::string folder = MarkedFolder(filePath);
    if (folder.empty() || now.count(folder) != 0) return;
    const auto kept = before.find(folder);
    std::shared_ptr<const plat::FolderMark> taken =
        kept != before.end() ? kept->second : MarkFolderOf(FolderOfWindowsPath(filePath));
    now.emplace(std::move(folder), std::move(taken));
  };
  for (const auto& file : domain_keys::kMessageFiles) mark(settings.*file.field);
  mark(settings.*domain_keys::kLogfile.field);
  before = std::move(now);
}

bool RSetupManager::WalkedRules(std::string_view userName, int domainId, std::vector<std::string>& rules) {
  RUserSettings user;
  if (!LookupAccount(&user, nullptr, userName, domainId)) return false;
  rules = std::move(user.Access);
  // The groups as the security layer asks for them (a database keeps them
  // in a table of its own).
  std::vector<std::string> groups;
  GetUserGroups(groups, domainId, userName);
  for (const std::string& name : groups) {
    RGroupSettings group;
    if (LookupAccount(nullptr, &group, name, domainId)) rules.insert(rules.end(), group.Access.begin(), group.Access.end());
  }
  return true;
}
