/*
 * Cuts a rule's text at its last '|' into path, flags and kind without copying, so the text must
 * outlive the parts, and answers simple questions about '\'-separated paths.
 */
#include "server/admin/rule_parts.h"

#include "server/settings/ini_values.h"

RRuleParts ParseRule(std::string_view rule) {
  RRuleParts parts;
  parts.text = rule;
  const std::size_t bar = rule.rfind('|');
  if (bar == std::string_view::npos || bar == 0) return parts;
  parts.path = rule.substr(0, bar);
  parts.flags = rule.substr(bar + 1);
  parts.subfolders = parts.flags.find_first_of("pP") != std::string_view::npos;
  if (parts.path == "\\") {
    parts.kind = RRuleParts::kEverything;
  } else if (parts.path.find('\\') == std::string_view::npos) {
    parts.kind = RRuleParts::kName;
    parts.name = parts.path;
  } else {
    parts.kind = RRuleParts::kPath;
    // As MatchRulePath walks it: a leading '\' belongs to the first
    // component, a single trailing '\' ends the last.
    const std::string_view path = parts.path;
    std::size_t at = 0;
    // "C:\pub\" gives "C:" and "pub": the '\' that ends "pub" is the last character, and stopping
    // there keeps an empty third component out.
    for (bool first = true;; first = false) {
      std::size_t end = path.find('\\', first ? at + 1 : at);
      if (end == std::string_view::npos) end = path.size();
      parts.parts.push_back(path.substr(at, end - at));
      if (end >= path.size() || end + 1 == path.size()) break;
      at = end + 1;
    }
  }
  return parts;
}

std::string_view LastComponent(std::string_view path) {
  const std::size_t slash = path.rfind('\\');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The returned test keeps a view of path, so path must outlive it. For path "C:\ab", "C:" is a
// folder because a '\' follows it there, while "C:\a" is not, since 'b' follows.
FolderTest PlaceFolderTest(std::string_view path, bool folder) {
  return [path, folder](std::string_view asked) {
    if (ini_values::EqualsNoCase(asked, path)) return folder;
    if (asked.empty() || asked.size() >= path.size()) return false;
    if (!ini_values::EqualsNoCase(asked, path.substr(0, asked.size()))) return false;
    return asked.back() == '\\' || path[asked.size()] == '\\';
  };
}
