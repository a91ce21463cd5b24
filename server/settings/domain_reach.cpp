#include "server/settings/domain_reach.h"

#include <algorithm>
#include <functional>

#include "platform/file_reach.h"
#include "server/settings/ini_values.h"
#include "server/settings/rule_path_match.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool OnlyDots(std::string_view name) {
  return name.size() >= 2 && std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; });
}

// The names of rest after its root, or nothing when one climbs.
bool AppendNames(std::string_view rest, std::vector<std::string>& out) {
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view name = rest.substr(start, end - start);
    if (OnlyDots(name)) return false;
    if (!name.empty() && name != ".") out.push_back(ini_values::Lower(name));
    start = end + 1;
  }
  return true;
}


// The text the security layer would be asked about: a drive root keeps its
// '\' (C:\), as the path layer writes it.
std::string RequestText(const std::vector<std::string>& components) {
  std::string text = JoinedComponents(components, components.size());
  if (components.size() == 1 && text.size() == 2) text += '\\';
  return text;
}

bool HostWithin(std::string_view host, std::string_view folder) {
  if (folder == "/") return true;
  return host.starts_with(folder) && (host.size() == folder.size() || host[folder.size()] == '/');
}

// At folder or, with below, anywhere under it; without, at it or directly
// in it.
bool HostInRegion(std::string_view host, std::string_view folder, bool below) {
  if (!HostWithin(host, folder)) return false;
  if (below || host.size() == folder.size()) return true;
  const std::size_t start = folder == "/" ? 1 : folder.size() + 1;
  return host.find('/', start) == std::string_view::npos;
}

struct Rule {
  std::string_view path;
  std::string flags;  // upper case
  bool below = false;
};

// As the security layer reads a rule: the flags after the last '|', in
// either letter case; nothing before it makes no rule.
std::optional<Rule> ReadRule(std::string_view text) {
  const std::size_t bar = text.rfind('|');
  if (bar == std::string_view::npos || bar == 0) return std::nullopt;
  Rule rule{text.substr(0, bar), std::string(text.substr(bar + 1)), false};
  for (char& c : rule.flags) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  rule.below = rule.flags.find('P') != std::string::npos;
  return rule;
}

bool IsPlain(std::string_view path) {
  return path != "\\" && path.find('\\') != std::string_view::npos && path.find_first_of("*?") == std::string_view::npos;
}

bool IsPrefix(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Whether a refusing rule applies where a host location leads: a rule on a
// folder where it applies to the folder's host location, a rule on names
// to the location's last name. A rule with wildcards needs a path's text:
// unknown.
std::optional<bool> HostTakesOut(const Rule& rule, std::string_view host) {
  if (rule.path.find('\\') == std::string_view::npos) {
    const std::string_view name = host.substr(host.rfind('/') + 1);
    return MatchRulePath(rule.path, name, rule.below).full;
  }
  if (!IsPlain(rule.path)) return std::nullopt;
  std::string location;
  return plat::HostLocation(rule.path, location) && HostInRegion(host, location, rule.below);
}

// Whether a refusing rule ("path|" or "path|P") applies to place, by its
// text as the security layer matches it, or by where the place leads.
bool TakesOut(std::string_view leftOut, const RReachPlace& place) {
  const std::optional<Rule> rule = ReadRule(leftOut);
  if (!rule) return false;
  std::string target = RequestText(place.components);
  if (rule->path.find('\\') == std::string_view::npos) {
    target = place.components.size() > 1 ? place.components.back() : std::string();
  }
  const RulePathMatch match = MatchRulePath(rule->path, target, rule->below);
  if (match.full || (!rule->below && match.inside)) return true;
  return HostTakesOut(*rule, place.host).value_or(false);
}

// How many grants Covers may ask in turn to make up for the refusals of
// one: each asks the host about a few folders.
constexpr std::size_t kMaxMakeUps = 8;

// A refusing rule of a grant, with its folder's components when it is on
// one folder (none for names and wildcards).
struct Refusal {
  Rule rule;
  std::optional<std::vector<std::string>> components;
};

std::optional<Refusal> ReadRefusal(std::string_view text) {
  std::optional<Rule> rule = ReadRule(text);
  if (!rule) return std::nullopt;
  Refusal refusal{*rule, std::nullopt};
  if (IsPlain(rule->path)) {
    refusal.components = AbsolutePathComponents(rule->path);
    if (!refusal.components) return std::nullopt;  // a place no path reaches
  }
  return refusal;
}

// Whether grant leaves out at least what refusal takes out: it has the same
// refusal, or one on the same or a higher folder that takes out as much.
bool LeavesOut(const RReachGrant& grant, const Refusal& refusal, std::string_view text) {
  for (const std::string& mine : grant.leftOut) {
    if (ini_values::EqualsNoCase(mine, text)) return true;
    if (!refusal.components) continue;
    const std::optional<Refusal> own = ReadRefusal(mine);
    if (!own || !own->components || !IsPrefix(*own->components, *refusal.components)) continue;
    if (own->rule.below || (own->components->size() == refusal.components->size() && !refusal.rule.below)) {
      return true;
    }
  }
  return false;
}

// The places of grant (folder components, or null for the rule on
// everything, and where the folder leads) that refusal may take out, as a
// grant with grant's own refusals: none when they cannot meet; the whole
// grant when they are not the places of one folder. A single place is
// widened to a folder without P, which errs towards asking too much.
std::optional<RReachGrant> TakenPart(const RReachGrant& grant, const std::vector<std::string>* folder,
                                     std::string_view host, const Refusal& refusal) {
  if (!refusal.components) return grant;
  const std::string path(refusal.rule.path);
  if (folder == nullptr) return RReachGrant{path, refusal.rule.below, grant.leftOut};
  const std::vector<std::string>& at = *refusal.components;
  if (IsPrefix(at, *folder)) {
    if (refusal.rule.below) return grant;
    if (at.size() + 1 >= folder->size()) return RReachGrant{grant.folder, false, grant.leftOut};
  } else if (IsPrefix(*folder, at)) {
    if (grant.below) return RReachGrant{path, refusal.rule.below, grant.leftOut};
    if (at.size() == folder->size() + 1) return RReachGrant{path, false, grant.leftOut};
  }
  // Apart by their text; where a link makes them meet on the host, all of
  // the grant counts.
  std::string location;
  if (plat::HostLocation(path, location) && (HostWithin(location, host) || HostWithin(host, location))) {
    return grant;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> AbsolutePathComponents(std::string_view path) {
  std::vector<std::string> out;
  std::string_view rest;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // \\host\share: both names make the root.
    std::vector<std::string> root;
    std::string_view tail = path.substr(2);
    for (int i = 0; i < 2; ++i) {
      std::size_t end = 0;
      while (end < tail.size() && !IsSeparator(tail[end])) ++end;
      const std::string_view name = tail.substr(0, end);
      if (name.empty() || name == "." || OnlyDots(name)) return std::nullopt;
      root.push_back(ini_values::Lower(name));
      tail = end < tail.size() ? tail.substr(end + 1) : std::string_view{};
    }
    out.push_back("\\\\" + root[0] + "\\" + root[1]);
    rest = tail;
  } else if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') {
    // "C:x" names a folder relative to a drive's current one.
    if (path.size() > 2 && !IsSeparator(path[2])) return std::nullopt;
    out.push_back(ini_values::Lower(path.substr(0, 2)));
    rest = path.substr(2);
  } else {
    return std::nullopt;
  }
  if (!AppendNames(rest, out)) return std::nullopt;
  return out;
}

std::string JoinedComponents(const std::vector<std::string>& components, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += '\\';
    out += components[i];
  }
  return out;
}

std::optional<std::vector<std::string>> RuleFolder(std::string_view rule) {
  const std::optional<Rule> read = ReadRule(rule);
  if (!read || !IsPlain(read->path)) return std::nullopt;
  return AbsolutePathComponents(read->path);
}

bool DecidesAllBelow(const std::vector<std::string>& rules, std::string_view folder) {
  const std::optional<std::vector<std::string>> place = AbsolutePathComponents(folder);
  if (!place || place->empty()) return false;
  const std::string text = RequestText(*place);
  for (const std::string& written : rules) {
    const std::optional<Rule> rule = ReadRule(written);
    if (!rule) continue;
    if (rule->path.find('\\') == std::string_view::npos || !(rule->path == "\\" || IsPlain(rule->path))) {
      // On names or with wildcards: it may decide somewhere below.
      return false;
    }
    // As the security layer applies it: a rule without P also to what lies
    // directly in its folder, and then to nothing below that.
    const RulePathMatch match = MatchRulePath(rule->path, text, rule->below);
    if (match.full) return rule->below;
    if (!rule->below && match.inside) return false;
    if (rule->path == "\\") continue;
    const std::optional<std::vector<std::string>> at = AbsolutePathComponents(rule->path);
    if (at && at->size() > place->size() && IsPrefix(*place, *at)) return false;
  }
  return false;
}

std::string_view GrantingFlags(RReachRight right) {
  switch (right) {
    case RReachRight::kRead: return "R";
    case RReachRight::kWrite: return "W";
    case RReachRight::kList: return "L";
    case RReachRight::kReadOrList: break;
  }
  return "RL";
}

std::string RReachGrant::Key() const {
  std::string key;
  if (folder == "\\") {
    key = "\\";
  } else if (std::optional<std::vector<std::string>> components = AbsolutePathComponents(folder)) {
    key = JoinedComponents(*components, components->size());
  }
  key += below ? "|P" : "|";
  for (const std::string& out : leftOut) key += "\n" + ini_values::Lower(out);
  return key;
}

std::optional<RReachPlace> RDomainReach::Place(std::string_view path) {
  std::optional<std::vector<std::string>> components = AbsolutePathComponents(path);
  if (!components) return std::nullopt;
  RReachPlace place{std::move(*components), {}};
  if (!plat::HostLocation(path, place.host)) return std::nullopt;
  return place;
}

std::vector<RReachGrant> RDomainReach::Grants(const std::vector<std::string>& rules, RReachRight right) {
  const std::string_view granting = GrantingFlags(right);
  std::vector<RReachGrant> grants;
  // The refusing rules met so far, with their folders where they have one.
  struct Refusing {
    std::string text;
    std::optional<std::vector<std::string>> components;
    bool everything = false;
    bool below = false;
  };
  std::vector<Refusing> refusing;
  for (const std::string& text : rules) {
    const std::optional<Rule> rule = ReadRule(text);
    if (!rule) continue;
    const bool everything = rule->path == "\\";
    if (rule->flags.find_first_of(granting) == std::string::npos) {
      Refusing r{std::string(rule->path) + (rule->below ? "|P" : "|"), std::nullopt, everything, rule->below};
      if (IsPlain(rule->path)) {
        r.components = AbsolutePathComponents(rule->path);
        if (!r.components) continue;  // a rule on a place no path reaches
      }
      refusing.push_back(std::move(r));
      continue;
    }
    std::vector<std::string> folder;
    if (!everything) {
      if (!IsPlain(rule->path)) continue;
      std::optional<std::vector<std::string>> components = AbsolutePathComponents(rule->path);
      if (!components) continue;
      folder = std::move(*components);
    }
    RReachGrant grant{std::string(rule->path), rule->below, {}};
    bool dead = false;
    for (const Refusing& r : refusing) {
      if (r.everything) {
        dead = true;
      } else if (!r.components) {
        grant.leftOut.push_back(r.text);  // names and wildcards: tested on each path
      } else if (everything || IsPrefix(folder, *r.components)) {
        grant.leftOut.push_back(r.text);
      } else if (IsPrefix(*r.components, folder)) {
        // A refusing rule on the folder or above it: with P it takes out
        // all the grant reaches; without, the grant's folder when it lies
        // directly in it, and all of a grant without P on the same folder.
        const bool same = r.components->size() == folder.size();
        if (r.below || (same && !grant.below)) dead = true;
        else if (same || r.components->size() + 1 == folder.size()) grant.leftOut.push_back(r.text);
      }
      if (dead) break;
    }
    if (!dead) grants.push_back(std::move(grant));
  }
  return grants;
}

void RDomainReach::AddAccount(const std::vector<std::string>& rules) {
  for (const RReachGrant& grant : Grants(rules, right_)) Add(grant);
}

void RDomainReach::Add(const RReachGrant& grant) {
  if (grant.folder == "\\") {
    everything_.push_back(grant);
    return;
  }
  if (std::optional<std::vector<std::string>> components = AbsolutePathComponents(grant.folder)) {
    const std::string folder = JoinedComponents(*components, components->size());
    OwnShard(folder)[folder].push_back(grant);
  }
}

void RDomainReach::Remove(const RReachGrant& grant) {
  const std::string key = grant.Key();
  auto takeOut = [&](std::vector<RReachGrant>& grants) {
    const auto at = std::find_if(grants.begin(), grants.end(), [&](const RReachGrant& g) { return g.Key() == key; });
    if (at != grants.end()) grants.erase(at);
  };
  if (grant.folder == "\\") {
    takeOut(everything_);
    return;
  }
  const std::optional<std::vector<std::string>> components = AbsolutePathComponents(grant.folder);
  if (!components) return;
  const std::string folder = JoinedComponents(*components, components->size());
  if (OnFolder(folder) == nullptr) return;
  Folders& shard = OwnShard(folder);
  const auto at = shard.find(folder);
  takeOut(at->second);
  if (at->second.empty()) shard.erase(at);
}

const std::vector<RReachGrant>* RDomainReach::OnFolder(const std::string& key) const {
  if (shards_.empty()) return nullptr;
  const std::shared_ptr<Folders>& shard = shards_[std::hash<std::string>{}(key) % kShards];
  if (!shard) return nullptr;
  const auto at = shard->find(key);
  return at == shard->end() ? nullptr : &at->second;
}

RDomainReach::Folders& RDomainReach::OwnShard(const std::string& key) {
  if (shards_.empty()) shards_.resize(kShards);
  std::shared_ptr<Folders>& shard = shards_[std::hash<std::string>{}(key) % kShards];
  // Only this reach holds a shard whose count is one, and nobody can take
  // it meanwhile: copies are made by the reach's owner alone.
  if (!shard) shard = std::make_shared<Folders>();
  else if (shard.use_count() > 1) shard = std::make_shared<Folders>(*shard);
  return *shard;
}

template <typename Visit>
bool RDomainReach::AnyFolder(const Visit& visit) const {
  for (const std::shared_ptr<Folders>& shard : shards_) {
    if (!shard) continue;
    for (const auto& [key, grants] : *shard) {
      if (visit(grants)) return true;
    }
  }
  return false;
}

bool RDomainReach::GrantHolds(const RReachGrant& grant, std::size_t depth, const RReachPlace& place) {
  if (grant.folder != "\\") {
    if (!grant.below && place.components.size() > depth + 1) return false;
    // The host is asked only for a folder whose text holds the path.
    std::string location;
    if (!plat::HostLocation(grant.folder, location) || !HostInRegion(place.host, location, grant.below)) return false;
  }
  return std::none_of(grant.leftOut.begin(), grant.leftOut.end(),
                      [&](const std::string& out) { return TakesOut(out, place); });
}

const RReachGrant* RDomainReach::Holding(const RReachPlace& place) const {
  for (std::size_t depth = place.components.size(); depth > 0; --depth) {
    const std::vector<RReachGrant>* grants = OnFolder(JoinedComponents(place.components, depth));
    if (grants == nullptr) continue;
    for (const RReachGrant& grant : *grants) {
      if (GrantHolds(grant, depth, place)) return &grant;
    }
  }
  for (const RReachGrant& grant : everything_) {
    if (GrantHolds(grant, 0, place)) return &grant;
  }
  return nullptr;
}

bool RDomainReach::Holds(std::string_view path) const {
  const std::optional<RReachPlace> place = Place(path);
  return place && Holds(*place);
}

bool RDomainReach::Holds(const RReachPlace& place) const { return Holding(place) != nullptr; }

bool RDomainReach::Everything() const {
  return std::any_of(everything_.begin(), everything_.end(),
                     [](const RReachGrant& grant) { return grant.leftOut.empty(); });
}

std::string RDomainReach::FolderHolding(std::string_view windowsPath) const {
  const std::optional<RReachPlace> place = Place(windowsPath);
  return place ? FolderHolding(*place) : std::string();
}

std::string RDomainReach::FolderHolding(const RReachPlace& place) const {
  const RReachGrant* grant = Holding(place);
  return grant != nullptr && grant->folder != "\\" ? grant->folder : std::string();
}

bool RDomainReach::HoldsHostLocation(std::string_view hostPath) const {
  if (hostPath.empty() || hostPath.front() != '/') return false;
  // The place the text tests see: none, so only the host decides.
  const RReachPlace place{{}, std::string(hostPath)};
  auto holds = [&](const RReachGrant& grant) {
    std::string location;
    if (grant.folder != "\\" &&
        (!plat::HostLocation(grant.folder, location) || !HostInRegion(place.host, location, grant.below))) {
      return false;
    }
    return std::none_of(grant.leftOut.begin(), grant.leftOut.end(), [&](const std::string& out) {
      const std::optional<Rule> rule = ReadRule(out);
      return rule && HostTakesOut(*rule, place.host).value_or(true);
    });
  };
  if (std::any_of(everything_.begin(), everything_.end(), holds)) return true;
  return AnyFolder(
      [&](const std::vector<RReachGrant>& grants) { return std::any_of(grants.begin(), grants.end(), holds); });
}

bool RDomainReach::Covers(const RReachGrant& grant) const {
  std::vector<const RReachGrant*> asked;
  return CoversWithout(grant, asked);
}

bool RDomainReach::CoversWithout(const RReachGrant& grant, std::vector<const RReachGrant*>& asked) const {
  const bool everything = grant.folder == "\\";
  std::optional<std::vector<std::string>> folder;
  if (!everything) {
    folder = AbsolutePathComponents(grant.folder);
    if (!folder || folder->empty()) return true;  // it reaches no place
  }
  // The grants whose folders hold the grant's by text, deepest first, with
  // the number of their folder's components.
  std::vector<std::pair<const RReachGrant*, std::size_t>> candidates;
  for (std::size_t depth = everything ? 0 : folder->size(); depth > 0; --depth) {
    const std::vector<RReachGrant>* grants = OnFolder(JoinedComponents(*folder, depth));
    if (grants == nullptr) continue;
    for (const RReachGrant& held : *grants) candidates.emplace_back(&held, depth);
  }
  for (const RReachGrant& held : everything_) candidates.emplace_back(&held, 0);
  const std::size_t depth = everything ? 0 : folder->size();
  const std::string key = grant.Key();
  for (const auto& [held, heldDepth] : candidates) {
    if (heldDepth == depth && (heldDepth > 0 || everything) && held->Key() == key) return true;
  }
  if (asked.size() >= kMaxMakeUps) return false;
  std::string host = "/";
  if (!everything && !plat::HostLocation(grant.folder, host)) return false;
  for (const auto& [held, heldDepth] : candidates) {
    if (std::find(asked.begin(), asked.end(), held) != asked.end()) continue;
    if (held->folder != "\\") {
      // Its folder must lead where the grant's places lie, as far below.
      std::string location;
      if (everything || !plat::HostLocation(held->folder, location)) continue;
      const bool holds = held->below ? HostWithin(host, location)
                                     : heldDepth == depth && !grant.below && host == location;
      if (!holds) continue;
    }
    asked.push_back(held);
    bool all = true;
    for (const std::string& out : held->leftOut) {
      const std::optional<Refusal> refusal = ReadRefusal(out);
      if (!refusal || LeavesOut(grant, *refusal, out)) continue;
      const std::optional<RReachGrant> part = TakenPart(grant, everything ? nullptr : &*folder, host, *refusal);
      if (part && !CoversWithout(*part, asked)) {
        all = false;
        break;
      }
    }
    asked.pop_back();
    if (all) return true;
  }
  return false;
}

std::size_t RDomainReach::size() const {
  std::size_t count = everything_.size();
  AnyFolder([&](const std::vector<RReachGrant>& grants) {
    count += grants.size();
    return false;
  });
  return count;
}

std::vector<std::string> RDomainReach::GrantKeys() const {
  std::vector<std::string> keys;
  for (const RReachGrant& grant : everything_) keys.push_back(grant.Key());
  AnyFolder([&](const std::vector<RReachGrant>& grants) {
    for (const RReachGrant& grant : grants) keys.push_back(grant.Key());
    return false;
  });
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}
