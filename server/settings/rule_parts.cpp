/*
 * Cuts a rule at its last '|' and sorts its path into a kind, splitting only kPath into
 * components. The results are views into the rule text, which must outlive them.
 */
#include "server/settings/rule_parts.h"

#include "server/settings/rule_path_match.h"

std::optional<RRuleText> CutRule(std::string_view rule) {
  const std::size_t bar = rule.rfind('|');
  // A '|' inside the path survives the cut: "C:\a|b|RL" gives the path "C:\a|b" and the flags
  // "RL".
  if (bar == std::string_view::npos || bar == 0) return std::nullopt;
  return RRuleText{rule.substr(0, bar), rule.substr(bar + 1)};
}

RRuleParts ParseRule(std::string_view rule) {
  RRuleParts parts;
  parts.text = rule;
  const std::optional<RRuleText> cut = CutRule(rule);
  // A skipped rule keeps its text but has empty path and flags.
  if (!cut) return parts;
  parts.path = cut->path;
  parts.flags = cut->flags;
  parts.subfolders = parts.flags.find_first_of("pP") != std::string_view::npos;
  if (parts.path == "\\") {
    parts.kind = RRuleParts::kEverything;
  } else if (parts.path.find('\\') == std::string_view::npos) {
    parts.kind = RRuleParts::kName;
    parts.name = parts.path;
  } else {
    parts.kind = RRuleParts::kPath;
    parts.parts = RulePathComponents(parts.path);
  }
  return parts;
}

std::string_view LastComponent(std::string_view path) {
  const std::size_t slash = path.rfind('\\');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
