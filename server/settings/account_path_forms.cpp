#include "server/settings/account_path_forms.h"

#include <utility>
#include <vector>

#include "server/settings/rule_parts.h"

namespace {

// The host folder of each drive letter the table maps, in letter order.
std::vector<std::pair<char, std::string>> DriveFolders(const plat::DriveTable& drives) {
  std::vector<std::pair<char, std::string>> folders;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    plat::MappedPath root;
    const std::string drive{letter, ':', '\\'};
    if (drives.Map(drive, root) != 0 || !root.components.empty()) continue;
    std::string folder = root.hostRoot;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    folders.emplace_back(letter, std::move(folder));
  }
  return folders;
}

// The drive form of a host path: the drive whose host folder holds it
// deepest, and the rest below it; empty when none holds it.
std::string DriveFormOf(const plat::DriveTable& drives, std::string_view hostPath) {
  std::string best;
  std::size_t bestRoot = 0;
  for (const auto& [letter, folder] : DriveFolders(drives)) {
    const bool holds = folder == "/" || (hostPath.starts_with(folder) &&
                                         (hostPath.size() == folder.size() || hostPath[folder.size()] == '/'));
    if (!holds || (!best.empty() && folder.size() <= bestRoot)) continue;
    std::string_view rest = hostPath.substr(folder == "/" ? 0 : folder.size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    best = std::string(1, letter) + ":\\";
    for (char c : rest) best += c == '/' ? '\\' : c;
    bestRoot = folder.size();
  }
  return best;
}

// "C: is /, D: is /srv/data", or that no drive is mapped: an example
// drive path would name another folder wherever C: is not "/".
std::string DrivesInForce(const plat::DriveTable& drives) {
  std::string said;
  for (const auto& [letter, folder] : DriveFolders(drives)) {
    said += (said.empty() ? "" : ", ") + std::string(1, letter) + ": is " + folder;
  }
  return said.empty() ? "no drive is mapped" : said;
}

}  // namespace

std::string_view RulePathOf(std::string_view rule) {
  const std::optional<RRuleText> cut = CutRule(rule);
  const std::string_view path = cut ? cut->path : rule.substr(0, rule.find('|'));
  if (path.find_first_of("\\/") == std::string_view::npos) return {};
  if (path == "\\" || path == "/") return {};
  return path;
}

std::optional<std::string> UnreachablePathNote(const plat::DriveTable& drives, std::string_view account,
                                               std::string_view key, std::string_view path) {
  if (path.empty()) return std::nullopt;
  plat::MappedPath mapped;
  const plat::DWORD error = drives.Map(path, mapped, /*wildcardLast=*/true);
  // Only a path of no mapped drive or share: a name the host cannot hold
  // is refused by the file calls with their own word.
  if (error != plat::ERROR_PATH_NOT_FOUND) return std::nullopt;
  std::string note = std::string(account) + ": " + std::string(key) + " " + std::string(path) +
                     " names no drive or share, so the account reaches nothing there; ";
  // A path from the host's root: "/srv/ftp/bob", or the same with '\'.
  std::string hostPath;
  if (path.starts_with('/') || (path.starts_with('\\') && !path.starts_with("\\\\"))) {
    for (char c : path) hostPath += c == '\\' ? '/' : c;
  }
  const std::string driveForm = hostPath.empty() ? std::string() : DriveFormOf(drives, hostPath);
  if (!driveForm.empty()) {
    note += "write it in drive form: " + driveForm;
  } else if (!hostPath.empty()) {
    note += "no drive of the drive table in force holds " + hostPath + " (" + DrivesInForce(drives) +
            "): map a drive to a folder holding it in the drive table file of these settings (with the server "
            "stopped), then write it in that drive's form";
  } else {
    note += "write it on a drive or share of the drive table in force (" + DrivesInForce(drives) + ")";
  }
  return note;
}
