/*
 * Rewrites the paths inside user, group and domain records to one spelling, in place. Access rules
 * are cut into path and flags by CutRule and joined again, while folder and link entries have a
 * single '|' field replaced. Both ways leave the path itself to StoredPathSpelling, and the
 * SpellStoredPaths overloads choose which members take which way.
 */
#include "server/settings/stored_paths.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "server/runtime/path_utils.h"
#include "server/settings/rule_parts.h"

namespace {

void SpellRules(std::vector<std::string>& rules) {
  for (std::string& rule : rules) {
    // Most are in the spelling already: those keep their exact buffers.
    if (std::string spelled = SpelledRule(rule); spelled != rule) rule = std::move(spelled);
  }
}

// The first field (field 0) or the third (field 2) of each '|'-joined
// entry that has at least three fields.
void SpellField(std::vector<std::string>& entries, int field) {
  for (std::string& entry : entries) {
    const std::size_t first = entry.find('|');
    const std::size_t second = first == std::string::npos ? first : entry.find('|', first + 1);
    if (second == std::string::npos) continue;
    const std::size_t start = field == 0 ? 0 : second + 1;
    // A last field has no '|' after it, and min turns the npos into the entry's size: for "a|b|c"
    // and field 2, start is 4 and end is 5.
    const std::size_t end = std::min(entry.find('|', start), entry.size());
    entry.replace(start, end - start, StoredPathSpelling(std::string_view(entry).substr(start, end - start)));
  }
}

}  // namespace

std::string SpelledRule(std::string_view rule) {
  const std::optional<RRuleText> cut = CutRule(rule);
  if (!cut) return std::string(rule);
  return StoredPathSpelling(cut->path) + '|' + std::string(cut->flags);
}

void SpellStoredPaths(RUserSettings& user) {
  if (std::string home = StoredPathSpelling(user.HomeDir); home != user.HomeDir) user.HomeDir = std::move(home);
  SpellRules(user.Access);
}

void SpellStoredPaths(RGroupSettings& group) { SpellRules(group.Access); }

void SpellStoredPaths(RDomainSettings& settings) {
  SpellField(settings.VirPath, 0);
  SpellField(settings.Link, 2);
}
