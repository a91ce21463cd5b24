/*
 * Keeps a session's current and home folders as pairs of real and virtual paths, and gives virtual
 * paths the letter case that listings show. Login and folder changes both pass through the case
 * matching, which resolves each parent folder with the manager and reads the entry's name through
 * a directory reader. The text last matched is remembered, so going down a level looks up only the
 * added names.
 */
#include "server/filesystem/path_manager.h"

#include <string>

#include "server/filesystem/path_text.h"
#include "server/filesystem/ftp_dir.h"
#include "server/runtime/text_utils.h"

namespace {

constexpr std::size_t kNameBufferSize = 255;

}  // namespace

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldLower(a[i]) != FoldLower(b[i])) return false;
  }
  return true;
}

bool IsInsideHome(std::string_view text, std::string_view home) {
  if (text.size() < home.size() || !SameNoCase(text.substr(0, home.size()), home)) return false;
  return (!home.empty() && home.back() == '\\') || text.size() == home.size() || text[home.size()] == '\\';
}

RPathManager::RPathManager(std::int32_t domainId, const bool& keepCase) : domainId(domainId), keepCase_(&keepCase) {
  Reset();
}

void RPathManager::Reset() {
  current = RPathPair{"C:\\", "/C:"};
  if (!keepCase()) LowerCasePathPair(current);
  root = current;
  lockInHome = false;
  matchedCurrent_.clear();
}

void RPathManager::SetHome(std::int32_t sessionDomain, std::string_view userName, std::string_view homeFolder,
                           bool lock) {
  lockInHome = lock;
  root = RPathPair{std::string(homeFolder), std::string(homeFolder)};
  NormalizePathPair(root);
  // Set before matching, because the matching resolves paths through this manager; set again below
  // once root has its final case.
  current = root;
  if (keepCase() && !lockInHome) {
    MatchVirtualPathCase(root, *this);
  } else if (!keepCase()) {
    LowerCasePathPair(root);
  }
  current = root;
  if (lockInHome) current.virt.assign(1, '/');
  matchedCurrent_ = keepCase() ? current.virt : std::string();
  mappings.InitContext(userName, root.real, sessionDomain);
  links.InitContext(userName, root.real, sessionDomain);
}

void RPathManager::SetCurrentDir(const RPathPair& pair) {
  // A folder below the current one keeps the case its path was given.
  const std::string matched = matchedCurrent_ == current.virt ? matchedCurrent_ : std::string();
  // The comparison above must precede this assignment. It drops the remembered text if current was
  // assigned directly, since those names were never matched.
  current = pair;
  if (current.virt.size() > 1 && current.virt.back() == '/') current.virt.pop_back();
  matchedCurrent_.clear();
  if (keepCase()) {
    MatchVirtualPathCase(current, *this, matched);
    matchedCurrent_ = current.virt;
  } else {
    LowerCasePathPair(current);
  }
}

void MatchVirtualPathCase(RPathPair& pair, RPathManager& manager, std::string_view matched) {
  std::string s = pair.virt.substr(0, kJoinTextLimit);
  if (s.empty() || s.back() != '/') s += '/';
  // With matched "/c:/FTP" and the path "/c:/FTP/SUB", this is 7: FTP ends there and is kept, SUB
  // ends at 11 and is looked up.
  const std::size_t keptUpTo = !matched.empty() && s.size() > matched.size() && s.starts_with(matched) &&
                                       s[matched.size()] == '/'
                                   ? matched.size()
                                   : 0;
  std::size_t prefixEnd = 0;  // the '/' that ends the fixed prefix
  bool honourLock = false;
  if (s.starts_with("//")) {
    std::size_t serverEnd = s.find('/', 2);
    prefixEnd = serverEnd == std::string::npos ? serverEnd : s.find('/', serverEnd + 1);
    // A server without a share, such as "//srv", leaves both paths untouched.
    if (prefixEnd == std::string::npos) return;
  } else if (s.size() > 2 && s[2] == ':') {
    prefixEnd = 3;
  } else {
    honourLock = true;
  }
  std::string out = s.substr(0, honourLock ? 1 : prefixEnd);
  StrToLower(out);

  RFTPDir reader("", 0, "", 0, false, manager, nullptr);  // no window: nothing is asked
  for (std::size_t start = honourLock ? 1 : prefixEnd + 1; start < s.size();) {
    std::size_t end = s.find('/', start);
    if (end == std::string::npos) break;
    std::string component = s.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    if (end <= keptUpTo) {
      out += '/';
      out += component;
      continue;
    }
    std::string before = s.substr(0, end - component.size());
    RPathPair folder = manager.ResolveWithBase(before, {}, honourLock);
    RPathPair entry = folder;
    if (entry.real.empty() || entry.real.back() != '\\') entry.real += '\\';
    // The last name is appended unresolved, so a link or mapped name is listed under its own name,
    // not its target's.
    entry.real += component;
    AppendVirtualPathComponent(entry, component);
    reader.SetDirectory(entry);
    std::string name;
    if (!reader.ReadNext(name, kNameBufferSize, nullptr)) {
      // No entry found: the name is lower-cased.
      name = component;
      StrToLower(name);
    }
    out += '/';
    out += name;
  }
  // The prefix "/" plus "/pub" gave "//pub".
  if (honourLock && out.starts_with("//")) out.erase(0, 1);
  pair.virt = std::move(out);
  StrToLower(pair.real);
}
