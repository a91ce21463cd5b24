/*
 * Turns a spec into a table of host folders and reduces Windows paths to a host root plus
 * components, by text work alone, without asking the file system. Parse stores share keys folded
 * and drives by letter index, and Map folds its input the same way, so case never decides a
 * lookup. Roots settles order and duplicates; Entries, Spec and the equality operator all rest on
 * it. The process-wide table sits in one slot guarded by a mutex and is handed out as a shared
 * pointer to const.
 */
#include "platform/drive_table.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace plat {
namespace {

// Both limits count bytes, so a name in a multi-byte encoding reaches them with fewer characters.
constexpr std::size_t kMaxPath = 32767;
constexpr std::size_t kMaxComponent = 255;

// Keeps a lone "/", so an absolute folder never becomes empty, which in drives_ would mean
// unmapped: "/srv/c/" gives "/srv/c", "//" gives "/".
std::string HostFolder(std::string_view folder) {
  std::string host(folder);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return host;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only text is folded; lower must be in lower case already.
bool SameNoCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (Lower(text[i]) != lower[i]) return false;
  }
  return true;
}

// Judges the part before the first dot, without its trailing blanks: "Com1 .log" is tested as
// "Com1" and matches. "com10" fails on its length, "com0" on the digit range.
bool IsDeviceName(std::string_view component) {
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  if (SameNoCase(base, "con") || SameNoCase(base, "prn") || SameNoCase(base, "aux") || SameNoCase(base, "nul")) {
    return true;
  }
  return base.size() == 4 && (SameNoCase(base.substr(0, 3), "com") || SameNoCase(base.substr(0, 3), "lpt")) &&
         base[3] >= '1' && base[3] <= '9';
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasWildcard(std::string_view component) { return component.find_first_of("*?") != std::string_view::npos; }

// Characters that no Windows name holds; the wildcards are checked apart.
bool HasForbiddenCharacter(std::string_view component) {
  // Unsigned on purpose: where char is signed, bytes above 127 would be negative and fall under
  // the control character test.
  for (unsigned char c : component) {
    if (c < 32 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|') return true;
  }
  return false;
}

// Allocated once and never destroyed, so it stays usable for code that runs during static
// destruction.
std::mutex& TableMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// Hands out the slot itself, so callers hold TableMutex for as long as they use the reference.
std::shared_ptr<const DriveTable>& TableSlot() {
  static auto* table = new std::shared_ptr<const DriveTable>;
  return *table;
}

}  // namespace

std::string FoldCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = Lower(c);
  return folded;
}

DriveTable DriveTable::Parse(std::string_view spec) {
  DriveTable table;
  while (!spec.empty()) {
    std::size_t end = spec.find(';');
    std::string_view entry = spec.substr(0, end);
    // Moves on before any check, so each continue below goes to the next entry.
    spec = end == std::string_view::npos ? std::string_view() : spec.substr(end + 1);
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = entry.substr(0, eq);
    std::string_view folder = entry.substr(eq + 1);
    if (folder.empty() || folder.front() != '/') continue;
    if (key.size() == 2 && key[1] == ':') key.remove_suffix(1);
    if (key.size() == 1) {
      // The range check comes before the index: only a to z may reach the 26 slots.
      char letter = FoldCase(key)[0];
      if (letter >= 'a' && letter <= 'z') table.drives_[letter - 'a'] = HostFolder(folder);
      continue;
    }
    // \\server\share: both names present, nothing behind the share.
    if (key.size() < 5 || key[0] != '\\' || key[1] != '\\') continue;
    // The shortest key is five characters, as in "\\a\b". The search starts behind the leading
    // pair; a hit at 2 means an empty server name, a hit on the last character an empty share
    // name.
    std::size_t slash = key.find('\\', 2);
    if (slash == std::string_view::npos || slash == 2 || slash + 1 == key.size() ||
        key.find('\\', slash + 1) != std::string_view::npos) {
      continue;
    }
    // Duplicates are kept here; Map and Roots each let the later one win.
    table.shares_.emplace_back(FoldCase(key), HostFolder(folder));
  }
  return table;
}

DriveTable DriveTable::FromEnvironment() {
  const char* spec = std::getenv("VELTO_DRIVES");
  return Parse(spec != nullptr ? spec : "C=/");
}

std::vector<std::string> DriveTable::Entries() const {
  std::vector<std::string> entries;
  // A share has a backslash at index 1, so it is never mistaken for a drive root.
  for (const auto& [root, folder] : Roots()) {
    // "C:\\" is written "C"; a share as it is.
    entries.push_back((root.size() == 3 && root[1] == ':' ? root.substr(0, 1) : root) + "=" + folder);
  }
  return entries;
}

std::string DriveTable::Spec() const {
  std::string spec;
  for (const std::string& entry : Entries()) spec += (spec.empty() ? "" : ";") + entry;
  return spec;
}

// Every path resolution maps, several times per command: no copy of the
// path and one allocation for the components.
DWORD DriveTable::Map(std::string_view path, MappedPath& out, bool wildcardLast) const {
  // Clears what an earlier call left, as an empty hostRoot means unmapped further down. After an
  // error out may be partly filled; use it only when the result is 0.
  out = MappedPath();
  if (path.size() > kMaxPath) return ERROR_FILENAME_EXCED_RANGE;
  std::string_view rest;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    const std::size_t serverEnd = path.find_first_of("\\/", 2);
    if (serverEnd == std::string_view::npos || serverEnd == 2) return ERROR_PATH_NOT_FOUND;
    const std::size_t shareEnd = path.find_first_of("\\/", serverEnd + 1);
    if (shareEnd == serverEnd + 1) return ERROR_PATH_NOT_FOUND;
    // Without a separator behind the share, shareEnd is npos and the whole path is the key.
    // "//Host/pub" becomes "\\host\pub", the form Parse stored.
    std::string key = FoldCase(path.substr(0, shareEnd));
    std::replace(key.begin(), key.end(), '/', '\\');
    // No early exit: the last match wins, in step with Roots.
    for (const auto& [share, folder] : shares_) {
      if (share == key) out.hostRoot = folder;
    }
    if (shareEnd != std::string_view::npos) rest = path.substr(shareEnd);
  } else if (path.size() >= 2 && path[1] == ':') {
    const char letter = Lower(path[0]);
    if (letter >= 'a' && letter <= 'z') out.hostRoot = drives_[letter - 'a'];
    // X:name has no per-drive current folder here: it counts from the root.
    rest = path.substr(2);
  }
  // Catches unmapped drives, unknown shares and relative paths alike, since none of them set a
  // root.
  if (out.hostRoot.empty()) return ERROR_PATH_NOT_FOUND;

  if (!rest.empty()) out.components.reserve(1 + std::count_if(rest.begin(), rest.end(), IsSeparator));
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("\\/");
    std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // A trailing separator makes the final name not last, which changes both the wildcard rule and
    // the device name error.
    const bool last = end == std::string_view::npos;
    if (part.empty() || part == ".") continue;
    // Compared before trimming. ".. " with a blank does not match here; trimming then empties it
    // and it is refused, so it cannot climb or reach the host.
    if (part == "..") {
      if (!out.components.empty()) out.components.pop_back();
      continue;
    }
    const bool pattern = last && wildcardLast && HasWildcard(part);
    if (HasWildcard(part) && !pattern) return ERROR_INVALID_NAME;
    if (!pattern) {
      while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
      // "..." or " " would name the folder itself on Windows; refused here.
      if (part.empty()) return ERROR_INVALID_NAME;
    }
    if (HasForbiddenCharacter(part)) return ERROR_INVALID_NAME;
    // Measured after trimming, so dropped dots and blanks do not count.
    if (part.size() > kMaxComponent) return ERROR_FILENAME_EXCED_RANGE;
    if (IsDeviceName(part)) return last ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    out.components.emplace_back(part);
  }
  return ERROR_SUCCESS;
}

std::vector<std::pair<std::string, std::string>> DriveTable::Roots() const {
  std::vector<std::pair<std::string, std::string>> roots;
  for (int letter = 0; letter < 26; ++letter) {
    if (drives_[letter].empty()) continue;
    roots.emplace_back(std::string(1, static_cast<char>('A' + letter)) + ":\\", drives_[letter]);
  }
  // A later entry for the same share wins when mapping: only that one is kept.
  std::vector<std::pair<std::string, std::string>> shares;
  for (const auto& share : shares_) {
    // Removing the earlier entry keeps share names unique, so the sort below depends on names
    // alone and the order in the spec leaves no trace.
    std::erase_if(shares, [&](const auto& kept) { return kept.first == share.first; });
    shares.push_back(share);
  }
  std::sort(shares.begin(), shares.end());
  roots.insert(roots.end(), shares.begin(), shares.end());
  return roots;
}

// Reads the environment at the first call that finds the slot empty. The returned pointer keeps
// its table alive after a later SetDriveTable.
std::shared_ptr<const DriveTable> CurrentDriveTable() {
  std::lock_guard lock(TableMutex());
  auto& slot = TableSlot();
  if (!slot) slot = std::make_shared<const DriveTable>(DriveTable::FromEnvironment());
  return slot;
}

// Swaps the pointer and leaves the old table untouched, so holders of it see no change.
void SetDriveTable(DriveTable table) {
  std::lock_guard lock(TableMutex());
  TableSlot() = std::make_shared<const DriveTable>(std::move(table));
}

}  // namespace plat
