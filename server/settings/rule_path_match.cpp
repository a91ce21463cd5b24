/*
 * Decides whether a rule path covers a target, or lies one level above or below it. MatchRulePath
 * sends paths with wildcards to a walk over both component lists and the others to a text
 * comparison. RulePathComponents splits with the same ComponentAt as the walk, so both see the
 * same components.
 */
#include "server/settings/rule_path_match.h"

#include <optional>

#include "server/runtime/wildcard_match.h"
#include "server/settings/ini_values.h"

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ini_values::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// One component walk step: the component that starts at pos, where it ends,
// and whether it is the last one (the text ends after it, or only a single
// '\' follows).
struct Component {
  std::string_view text;
  std::size_t end;
  bool last;
};

Component ComponentAt(std::string_view path, std::size_t pos, bool first) {
  // A leading '\' belongs to the first component.
  const std::size_t searchFrom = first ? pos + 1 : pos;
  // In "\\srv\share" the search starts at 1 and stops at the second '\', so the first component is
  // "\" and the next "srv".
  std::size_t end = searchFrom <= path.size() ? path.find('\\', searchFrom) : std::string_view::npos;
  if (end == std::string_view::npos) end = path.size();
  // With "C:\data\" the component "data" ends at 7 and 7 + 1 is the size, so it is the last.
  const bool last = end >= path.size() || end + 1 == path.size();
  return {path.substr(pos, end - pos), end, last};
}

bool HasNoMoreComponents(std::string_view rest) {
  if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  return rest.find('\\') == std::string_view::npos;
}

RulePathMatch MatchWildcardPath(std::string_view rule, std::string_view target, bool subfolders) {
  RulePathMatch match;
  std::size_t rp = 0;
  std::size_t tp = 0;
  bool first = true;
  // Each pass moves past a '\' of both paths, so the walk ends.
  for (;;) {
    const Component r = ComponentAt(rule, rp, first);
    const Component t = ComponentAt(target, tp, first);
    // Components are compared in pairs, so a '*' stands for text within one component and does not
    // reach across a '\'.
    const bool m = WildcardMatch(t.text, r.text);
    if (m && r.last && (subfolders || t.last)) {
      match.full = true;
      return match;
    }
    if (m && !r.last && !t.last) {
      rp = r.end + 1;
      tp = t.end + 1;
      first = false;
      continue;
    }
    // Without subfolders, C:\*\pub has C:\a\pub\x inside, as only "x" is left; C:\a is above, as
    // only "pub" is left of the rule. A mismatch leaves all three false.
    match.inside = m && r.last && !t.last && HasNoMoreComponents(target.substr(t.end + 1));
    match.above = m && t.last && !r.last && HasNoMoreComponents(rule.substr(r.end + 1));
    return match;
  }
}

RulePathMatch MatchPlainPath(std::string_view rule, std::string_view target, bool subfolders) {
  RulePathMatch match;
  // A drive root C:\ counts as C: so that it covers everything below.
  const bool driveRoot = rule.size() == 3 && rule[1] == ':' && rule[2] == '\\';
  const std::size_t length = driveRoot ? 2 : rule.size();
  const bool textMatch = subfolders ? StartsWithNoCase(target, rule) : ini_values::EqualsNoCase(target, rule);
  if (textMatch && (target.size() == length || target[length] == '\\')) {
    match.full = true;
    return match;
  }
  const auto targetParent = RulePathParent(target);
  match.inside = targetParent && ini_values::EqualsNoCase(*targetParent, rule);
  const auto ruleParent = RulePathParent(rule);
  match.above = ruleParent && ini_values::EqualsNoCase(*ruleParent, target);
  return match;
}

}  // namespace

std::vector<std::string_view> RulePathComponents(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0, first = 1;; first = 0) {
    const Component c = ComponentAt(path, at, first != 0);
    parts.push_back(c.text);
    if (c.last) break;
    at = c.end + 1;
  }
  return parts;
}

RulePathMatch MatchRulePath(std::string_view rulePath, std::string_view target, bool subfolders) {
  if (rulePath == "\\") return {true, true, true};
  if (rulePath.find_first_of("*?") != std::string_view::npos) return MatchWildcardPath(rulePath, target, subfolders);
  return MatchPlainPath(rulePath, target, subfolders);
}


std::optional<std::string_view> RulePathParent(std::string_view path) {
  const std::size_t slash = path.rfind('\\');
  if (slash == std::string_view::npos) return std::nullopt;
  // In C:\ftp the last '\' is at 2 and is kept; in C:\ftp\a it is at 6 and dropped, giving C:\ftp.
  return path.substr(0, slash <= 2 ? slash + 1 : slash);
}
