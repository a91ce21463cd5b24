#include "server/admin/delegation_judge.h"

#include <algorithm>
#include <set>
#include <utility>

#include "server/boundary/security_request.h"
#include "server/manager/path_rights.h"
#include "server/runtime/wildcard_match.h"
#include "server/settings/ini_values.h"
#include "server/settings/rule_path_match.h"

namespace {

// Names no rule is expected to use: a probe made of them stands for any
// place a rule does not name itself.
constexpr std::string_view kAnyName = "~any~";       // what '*' stands for
constexpr char kAnyChar = '~';                       // what '?' stands for
constexpr std::string_view kFreshFolder = "~dir~";
constexpr std::string_view kFreshFile = "~file~";
constexpr std::string_view kElsewhere = "C:\\~elsewhere~";

// The rights asked, in the order a refusal names them.
struct Right {
  int type;
  const char* name;
};
constexpr Right kRights[] = {
    {kSecReadFile, "R"},  {kSecWriteFile, "W"}, {kSecAppendFile, "A"}, {kSecModifyFile, "M"},
    {kSecCreateDir, "C"}, {kSecDeleteDir, "D"}, {kSecExecProg, "E"},   {kSecListDir, "L"},
    {kSecChangeDir, "entry"},
};
static_assert(std::size(kRights) == std::size(kPathRightTypes));

// The path of a rule, as the walk reads it; none for a rule it skips.
std::optional<std::string_view> RulePath(std::string_view rule) {
  const std::size_t bar = rule.rfind('|');
  if (bar == std::string_view::npos || bar == 0) return std::nullopt;
  return rule.substr(0, bar);
}

bool HasWildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }
bool IsNameRule(std::string_view path) { return path.find('\\') == std::string_view::npos; }
bool Subfolders(std::string_view rule) {
  const std::size_t bar = rule.rfind('|');
  return rule.find_first_of("pP", bar) != std::string_view::npos;
}

// A place the pattern names: each '*' and '?' replaced by a fresh name.
std::string Instance(std::string_view pattern) {
  std::string out;
  for (char c : pattern) {
    if (c == '*') out += kAnyName;
    else if (c == '?') out += kAnyChar;
    else out += c;
  }
  return out;
}

// A rule path as a folder: without a trailing '\', but for a root.
std::string AsFolder(std::string path) {
  if (path.size() > 3 && path.back() == '\\') path.pop_back();
  return path;
}

std::string Below(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '\\') path += '\\';
  path += name;
  return path;
}

std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('\\', at), path.size());
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// Whether two wildcard patterns may share places that neither's probes
// show: at a component where both differ and both hold wildcards ("a*" and
// "*b" share "axb"). A lone '*' holds the other's probes; a plain name is
// probed itself.
bool PartlyOverlap(std::string_view a, std::string_view b) {
  std::vector<std::string_view> ca = Components(a);
  std::vector<std::string_view> cb = Components(b);
  if (IsNameRule(a) || IsNameRule(b)) {
    ca = {ca.empty() ? a : ca.back()};
    cb = {cb.empty() ? b : cb.back()};
  }
  const std::size_t n = std::min(ca.size(), cb.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view x = ca[i];
    const std::string_view y = cb[i];
    if (EqualsNoCase(x, y) || x == "*" || y == "*") continue;
    const bool wx = HasWildcard(x);
    const bool wy = HasWildcard(y);
    if (wx && wy) return true;
    // A plain name against a pattern: disjoint unless it matches.
    if (!(wx ? WildcardMatch(y, x) : wy ? WildcardMatch(x, y) : false)) return false;
  }
  return false;
}

// How a rule may decide a walk of path: it covers the path, lies just
// inside it or just above; or it does so only for the path's folder, where
// creating and removing folders are judged.
enum class Touch { kNone, kFolderOnly, kPath };

Touch Touches(std::string_view rule, std::string_view path) {
  const auto rulePath = RulePath(rule);
  if (!rulePath) return Touch::kNone;
  const bool sub = Subfolders(rule);
  const auto applies = [&](std::string_view target) {
    if (IsNameRule(*rulePath)) {
      const std::size_t slash = target.rfind('\\');
      target = slash == std::string_view::npos ? target : target.substr(slash + 1);
    }
    const RulePathMatch m = MatchRulePath(*rulePath, target, sub);
    return m.full || m.inside || m.above;
  };
  if (applies(path)) return Touch::kPath;
  const auto parent = RulePathParent(path);
  return parent && applies(*parent) ? Touch::kFolderOnly : Touch::kNone;
}

bool JudgedOnTheFolder(int type) { return type == kSecCreateDir || type == kSecDeleteDir; }

bool Contains(const std::vector<std::string>& rules, const std::string& rule) {
  return std::find(rules.begin(), rules.end(), rule) != rules.end();
}

}  // namespace

std::vector<std::string> ChangedRules(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::vector<std::string> keptBefore;
  std::vector<std::string> keptAfter;
  std::vector<std::string> changed;
  for (const std::string& rule : before) {
    if (Contains(after, rule)) keptBefore.push_back(rule);
    else changed.push_back(rule);
  }
  for (const std::string& rule : after) {
    if (Contains(before, rule)) keptAfter.push_back(rule);
    else changed.push_back(rule);
  }
  // A rule moved past another may now decide where the other did.
  if (keptBefore != keptAfter) {
    changed = before;
    changed.insert(changed.end(), after.begin(), after.end());
  }
  return changed;
}

RDelegationJudge::RDelegationJudge(std::vector<std::string> adminRules) : admin_(std::move(adminRules)) {}

std::vector<RDelegationJudge::Probe> RDelegationJudge::Probes(const std::vector<std::string>& before,
                                                              const std::vector<std::string>& after,
                                                              const std::vector<std::string>& changed) const {
  std::vector<Probe> probes;
  std::set<std::pair<std::string, bool>> seen;
  std::vector<std::string> folders;
  std::vector<std::string> names;
  const auto add = [&](const std::string& path, bool folder) {
    if (path.empty() || path.size() >= kSecDataSize - 1) return;
    if (!seen.insert({ini_values::Lower(path), folder}).second) return;
    if (folder) folders.push_back(path);
    // Only where a changed rule may decide can the walks differ.
    Touch touch = Touch::kNone;
    for (const std::string& rule : changed) {
      touch = std::max(touch, Touches(rule, path));
      if (touch == Touch::kPath) break;
    }
    if (touch != Touch::kNone) probes.push_back({path, folder, touch == Touch::kFolderOnly});
  };
  const auto fromRule = [&](const std::string& rule) {
    const auto rulePath = RulePath(rule);
    if (!rulePath || *rulePath == "\\") return;
    if (IsNameRule(*rulePath)) {
      // A name with '/' or ':' is no name a path's last part can have.
      if (rulePath->find_first_of("/:") == std::string_view::npos) names.push_back(Instance(*rulePath));
      return;
    }
    const std::string folder = AsFolder(Instance(*rulePath));
    add(folder, true);
    add(folder, false);  // a rule may name a file
    if (const auto parent = RulePathParent(folder); parent && *parent != folder) add(std::string(*parent), true);
    const std::string fresh = Below(folder, kFreshFolder);
    add(fresh, true);
    add(Below(folder, kFreshFile), false);
    add(Below(fresh, kFreshFile), false);
  };
  for (const std::vector<std::string>* rules : {&admin_, &before, &after}) {
    for (const std::string& rule : *rules) fromRule(rule);
  }
  add(std::string(kElsewhere), true);
  add(Below(kElsewhere, kFreshFile), false);
  const std::vector<std::string> probeFolders = folders;
  for (const std::string& name : names) {
    for (const std::string& folder : probeFolders) {
      add(Below(folder, name), false);
      add(Below(folder, name), true);
    }
  }
  return probes;
}

bool RDelegationJudge::Grants(const std::vector<std::string>& rules, const Probe& probe, int type) {
  ++walks_;
  return ProbeGrants(rules, probe.path, probe.folder, type);
}

bool RDelegationJudge::AdminGrants(const Probe& probe, int type) {
  std::string key = ini_values::Lower(probe.path);
  key += probe.folder ? "|d" : "|f";
  key += std::to_string(type);
  const auto at = adminAnswers_.find(key);
  if (at != adminAnswers_.end()) return at->second;
  const bool granted = Grants(admin_, probe, type);
  adminAnswers_.emplace(std::move(key), granted);
  return granted;
}

std::optional<RWidening> RDelegationJudge::Judge(std::string_view account, const std::vector<std::string>& before,
                                                 const std::vector<std::string>& after) {
  if (before == after) return std::nullopt;
  const std::vector<std::string> changed = ChangedRules(before, after);
  // A new wildcard grant that partly overlaps another pattern.
  for (const std::string& rule : changed) {
    const auto path = RulePath(rule);
    if (!path || !HasWildcard(*path) || !Contains(after, rule)) continue;
    for (const std::vector<std::string>* rules : {&std::as_const(admin_), &before, &after}) {
      for (const std::string& other : *rules) {
        const auto otherPath = RulePath(other);
        if (!otherPath || !HasWildcard(*otherPath) || EqualsNoCase(*otherPath, *path)) continue;
        if (PartlyOverlap(*path, *otherPath)) return RWidening{std::string(account), {}, std::string(*path), true};
      }
    }
  }
  const std::vector<Probe> probes = Probes(before, after, changed);
  // The walk at a place is decided by the rules that apply there, in order;
  // accounts whose such rules are equal at every probe (members with rules
  // on folders of their own, apart from what changed) share one answer.
  std::string walks;
  for (const Probe& probe : probes) {
    walks += probe.path;
    walks += probe.folder ? "|d\n" : "|f\n";
    for (const auto* rules : {&before, &after}) {
      for (const std::string& rule : *rules) {
        if (Touches(rule, probe.path) == Touch::kNone) continue;
        walks += rule;
        walks += '\n';
      }
      walks += '\0';
    }
  }
  if (judged_.count(walks) != 0) return std::nullopt;
  for (const Right& right : kRights) {
    for (const Probe& probe : probes) {
      if (probe.folderOnly && !JudgedOnTheFolder(right.type)) continue;
      if (!Grants(after, probe, right.type) || Grants(before, probe, right.type)) continue;
      if (AdminGrants(probe, right.type)) continue;
      return RWidening{std::string(account), right.name, probe.path, false};
    }
  }
  judged_.insert(std::move(walks));
  return std::nullopt;
}

bool ProbeGrants(const std::vector<std::string>& rules, std::string_view path, bool folder, int type) {
  if (path.empty() || path.size() >= kSecDataSize - 1) return false;
  const auto isFolder = [&](std::string_view asked) {
    if (EqualsNoCase(asked, path)) return folder;
    if (asked.empty() || asked.size() >= path.size()) return false;
    if (!EqualsNoCase(asked, path.substr(0, asked.size()))) return false;
    return asked.back() == '\\' || path[asked.size()] == '\\';
  };
  RSecRequestStr request;
  request.SessionNr = 0;  // a session's request: partial matches apply
  request.Type = static_cast<std::uint8_t>(type);
  request.Result = 0;
  SetRequestText(request, path);
  CheckPathRules(rules, request, isFolder);
  return request.Result != 0;
}

std::string WideningReply(const RWidening& widening) {
  if (widening.undecidable) {
    return "550 The change's rules overlap the administrator's in a way that cannot be checked (" + widening.path +
           ")";
  }
  return "550 The change gives " + widening.account + " " + widening.right + " on " + widening.path +
         ", which the administrator does not hold";
}
