/*
 * Rewrites rules whose fixed folders pass through host links so that they name the folder the
 * links end in. Place asks PlaceOne for each rule, and PlaceChanged goes through Place for the
 * rules missing from the other list. PlaceOne looks in placed_ before it asks the host, and an
 * empty answer from it makes Place refuse the list or, when lenient, keep the rule's text.
 */
#include "server/admin/rule_places.h"

#include <set>

#include "platform/file_reach.h"
#include "server/admin/rule_parts.h"
#include "server/runtime/confinement.h"
#include "server/runtime/path_utils.h"
#include "server/settings/ini_values.h"

bool RRulePlacer::Place(const std::vector<std::string>& rules, std::vector<std::string>& placed, bool lenient) {
  placed.clear();
  placed.reserve(rules.size());
  for (const std::string& rule : rules) {
    const std::string& where = PlaceOne(rule);
    if (!where.empty()) {
      placed.push_back(where);
    } else if (lenient) {
      placed.push_back(rule);
    } else {
      unfollowed_ = "550 The rule " + rule + " leads through a host link to a place that cannot be checked";
      return false;
    }
  }
  return true;
}

bool RRulePlacer::PlaceChanged(const std::vector<std::string>& before, const std::vector<std::string>& after,
                               std::vector<std::string>& placedBefore, std::vector<std::string>& placedAfter) {
  const std::set<std::string> inBefore(before.begin(), before.end());
  const std::set<std::string> inAfter(after.begin(), after.end());
  const auto place = [&](const std::vector<std::string>& rules, const std::set<std::string>& other,
                         std::vector<std::string>& placed) {
    placed.clear();
    for (const std::string& rule : rules) {
      if (other.count(rule) != 0) {
        placed.push_back(rule);
        continue;
      }
      // A strict Place that succeeds leaves one entry for its one rule, so front() exists and the
      // output stays in step with the input.
      std::vector<std::string> one;
      if (!Place({rule}, one)) return false;
      placed.push_back(std::move(one.front()));
    }
    return true;
  };
  return place(before, inAfter, placedBefore) && place(after, inBefore, placedAfter);
}

const std::string& RRulePlacer::PlaceOne(const std::string& rule) {
  const auto known = placed_.find(rule);
  if (known != placed_.end()) return known->second;
  // Map nodes do not move, so the reference stays good as placed_ grows. The entry starts as the
  // rule's own text, which is the answer of each early return that does not clear it.
  std::string& result = placed_[rule];
  result = rule;
  const RRuleParts parts = ParseRule(rule);
  if (parts.kind != RRuleParts::kPath) return result;
  const std::size_t pathAt = static_cast<std::size_t>(parts.path.data() - parts.text.data());
  // The fixed folders: a wildcard's component is matched against names,
  // not followed.
  std::string_view fixed = parts.path;
  const std::size_t wildcard = fixed.find_first_of("*?");
  if (wildcard != std::string_view::npos) {
    // In "C:\admin\lnk\*.txt|R" the wildcard is at 13 and the '\' before it at 12, so fixed
    // becomes "C:\admin\lnk".
    const std::size_t cut = fixed.rfind('\\', wildcard);
    if (cut == std::string_view::npos) return result;
    fixed = fixed.substr(0, cut);
  }
  if (!IsDriveOrSharePath(fixed)) return result;
  const std::string spelt = StoredPathSpelling(fixed);
  std::string location;
  plat::RefusedLink refused;
  if (!plat::HostLocation(spelt, location, &refused)) {
    // Another account's link leads the server nowhere, and what it leads
    // to cannot be judged; a folder not made yet leads nowhere either.
    if (!refused.hostPath.empty()) result.clear();
    return result;
  }
  std::string place;
  if (!SpeltBelow(RootOfWindowsPath(spelt), location, place)) {
    result.clear();
    return result;
  }
  if (ini_values::EqualsNoCase(place, spelt)) return result;
  // The tail starts right after fixed, so wildcards and flags survive: "C:\outside" plus
  // "\*.txt|R".
  result = place + std::string(parts.text.substr(pathAt + fixed.size()));
  return result;
}
