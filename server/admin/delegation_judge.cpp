#include "server/admin/delegation_judge.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "server/admin/name_classes.h"
#include "server/admin/rule_parts.h"
#include "server/boundary/security_request.h"
#include "server/manager/path_rights.h"
#include "server/runtime/wildcard_match.h"
#include "server/settings/ini_values.h"
#include "server/settings/rule_path_match.h"

namespace {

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

bool JudgedOnTheParent(int type) { return type == kSecCreateDir || type == kSecDeleteDir; }

// The longest path the walk reads whole (RulesGrantPath's bound); a longer
// one is granted nothing.
constexpr std::size_t kLongestPath = kSecDataSize - 1;

enum Walk { kAdmin, kBefore, kAfter };

// The session's walk (CheckPathRules' loop) over rules in order at a place
// of a host where the folders are those above path, and path when folder.
template <typename Texts>
bool WalkAt(const Texts& rules, std::string_view path, bool folder, int type) {
  RSecRequestStr request;
  request.SessionNr = 0;  // a session's request: partial matches apply
  request.Type = static_cast<std::uint8_t>(type);
  request.Result = 0;
  SetRequestText(request, path);
  const FolderTest isFolder = PlaceFolderTest(path, folder);
  for (const std::string_view rule : rules) {
    if (ApplyPathRule(rule, request, isFolder)) break;
  }
  return request.Result != 0;
}

// How a component of a place is shown in a refusal: the name a rule uses,
// or its class.
struct Shown {
  std::string text;
  bool named;
};

// A folder the places grow from: its path, the path as a refusal shows it,
// its component count and the path rules whose leading components match
// its own (sorted ids).
struct Prefix {
  std::string path;
  std::string shown;
  int depth;
  std::vector<int> alive;
};

class Judgement {
 public:
  Judgement(const std::vector<std::string>* walks[3], std::size_t& budget, std::size_t& walkCount)
      : budget_(budget), walkCount_(walkCount) {
    std::map<std::string_view, int> ids;
    for (int w = 0; w < 3; ++w) {
      std::set<int> met;
      for (const std::string& text : *walks[w]) {
        auto [at, fresh] = ids.emplace(text, static_cast<int>(rules_.size()));
        if (fresh) rules_.push_back(ParseRule(text));
        // A rule met again never decides: the first one decided the same.
        if (met.insert(at->second).second) order_[w].push_back(at->second);
      }
    }
    for (int w = 0; w < 3; ++w) {
      rank_[w].assign(rules_.size(), -1);
      for (std::size_t i = 0; i < order_[w].size(); ++i) rank_[w][order_[w][i]] = static_cast<int>(i);
    }
    for (std::size_t id = 0; id < rules_.size(); ++id) {
      if (rules_[id].kind == RRuleParts::kName) {
        nameRules_.push_back(static_cast<int>(id));
        namePatterns_.emplace_back(rules_[id].name);
      } else if (rules_[id].kind == RRuleParts::kEverything) {
        everywhere_.push_back(static_cast<int>(id));
      }
    }
  }

  // The first widening in the places, or "too large".
  std::optional<RWidening> Run(std::string_view account) {
    account_ = account;
    std::vector<Prefix> level = Drives();
    for (const Prefix& root : level) {
      if (root.path == "\\") continue;  // a share has no root of its own
      std::vector<int> names;
      for (std::size_t i = 0; i < nameRules_.size(); ++i) {
        if (WildcardMatch("", namePatterns_[i])) names.push_back(nameRules_[i]);
      }
      if (Leaf(root.path + '\\', root.shown + '\\', {}, 1, root.alive, root.alive, names, true)) return found_;
    }
    while (!level.empty()) {
      std::map<std::vector<int>, Prefix> next;
      for (const Prefix& prefix : level) {
        if (prefix.depth + 1 > DepthLimit(prefix.alive)) continue;
        if (Grow(prefix, next)) return found_;
      }
      level.clear();
      for (auto& [alive, prefix] : next) level.push_back(std::move(prefix));
    }
    return found_;
  }

 private:
  // Past three components beyond the longest live rule every match is one
  // of a subfolder rule, and the parent's is too.
  int DepthLimit(const std::vector<int>& alive) const {
    int longest = 0;
    for (int id : alive) longest = std::max(longest, static_cast<int>(rules_[id].parts.size()));
    return std::max(longest + 3, 3);
  }

  // Work is counted in rules looked at; false once the budget ran out.
  bool Spend(std::size_t units) {
    if (budget_ < units) {
      budget_ = 0;
      // A widening already found stands; otherwise nothing was shown.
      if (!found_) found_ = RWidening{RWidening::Kind::kTooLarge, std::string(account_), {}, {}};
      foundRight_ = 0;
      return false;
    }
    budget_ -= units;
    return true;
  }

  // One drive per class of drive letters by the rules' first components;
  // letters the rules name come first, so that refusals show them.
  std::vector<Prefix> Drives() {
    std::string letters;
    for (const RRuleParts& rule : rules_) {
      if (rule.kind != RRuleParts::kPath) continue;
      const std::string_view first = rule.parts[0];
      if (first.size() == 2 && first[1] == ':' && std::isalpha(static_cast<unsigned char>(first[0]))) {
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(first[0])));
        if (letters.find(letter) == std::string::npos) letters += letter;
      }
    }
    const std::size_t named = letters.size();
    for (char c = 'A'; c <= 'Z'; ++c) {
      if (letters.find(c) == std::string::npos) letters += c;
    }
    std::map<std::vector<int>, bool> seen;
    std::vector<Prefix> drives;
    for (std::size_t i = 0; i < letters.size(); ++i) {
      const std::string drive{letters[i], ':'};
      std::vector<int> alive;
      for (std::size_t id = 0; id < rules_.size(); ++id) {
        if (rules_[id].kind == RRuleParts::kPath && WildcardMatch(drive, rules_[id].parts[0])) {
          alive.push_back(static_cast<int>(id));
        }
      }
      if (!seen.emplace(alive, true).second) continue;
      drives.push_back({drive, i < named ? drive : "<any other drive>", 1, std::move(alive)});
    }
    // A share path \\server\share\... starts with the component "\".
    std::vector<int> alive;
    for (std::size_t id = 0; id < rules_.size(); ++id) {
      if (rules_[id].kind == RRuleParts::kPath && WildcardMatch("\\", rules_[id].parts[0])) {
        alive.push_back(static_cast<int>(id));
      }
    }
    drives.push_back({"\\", "\\", 1, std::move(alive)});
    return drives;
  }

  const std::vector<RNameClass>* Classes(const std::vector<std::string>& patterns) {
    auto at = classes_.find(patterns);
    if (at == classes_.end()) {
      auto found = finder_.Classes(patterns, budget_);
      if (!found) {
        budget_ = 0;
        Spend(1);
        return nullptr;
      }
      at = classes_.emplace(patterns, std::move(*found)).first;
    }
    return &at->second;
  }

  // How a class is shown: a name a rule uses, the most telling pattern it
  // matches, or none.
  static Shown Show(const RNameClass& cls, const std::vector<std::string>& patterns) {
    const std::string* best = nullptr;
    std::size_t bestLiterals = 0;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      if (!cls.matches[i]) continue;
      const std::string& pattern = patterns[i];
      if (pattern.find_first_of("*?") == std::string::npos) return {pattern, true};
      if (pattern == "*" || pattern == "*.*") continue;  // tells nothing
      const std::size_t literals =
          pattern.size() - static_cast<std::size_t>(std::count(pattern.begin(), pattern.end(), '*'));
      if (!best || literals > bestLiterals) {
        best = &pattern;
        bestLiterals = literals;
      }
    }
    if (best) return {"matching " + *best, false};
    return {"not named by a rule", false};
  }

  // The leaves below prefix, then its children by the live rules' classes.
  bool Grow(const Prefix& prefix, std::map<std::vector<int>, Prefix>& next) {
    const int depth = prefix.depth + 1;
    const std::size_t position = static_cast<std::size_t>(prefix.depth);
    std::vector<int> live;
    std::vector<std::string> patterns;
    for (int id : prefix.alive) {
      if (rules_[id].parts.size() > position) {
        live.push_back(id);
        patterns.emplace_back(rules_[id].parts[position]);
      }
    }
    const auto aliveBelow = [&](const RNameClass& cls) {
      std::vector<int> alive;
      std::size_t j = 0;
      for (int id : prefix.alive) {
        if (j < live.size() && live[j] == id) {
          if (cls.matches[j]) alive.push_back(id);
          ++j;
        } else {
          alive.push_back(id);
        }
      }
      return alive;
    };
    std::vector<std::string> leafPatterns = patterns;
    leafPatterns.insert(leafPatterns.end(), namePatterns_.begin(), namePatterns_.end());
    const std::vector<RNameClass>* leaves = Classes(leafPatterns);
    if (!leaves) return true;
    for (const RNameClass& cls : *leaves) {
      const std::string path = prefix.path + '\\' + cls.witness;
      if (path.size() > kLongestPath) continue;
      std::vector<int> names;
      for (std::size_t i = 0; i < nameRules_.size(); ++i) {
        if (cls.matches[live.size() + i]) names.push_back(nameRules_[i]);
      }
      const Shown shown = Show(cls, leafPatterns);
      if (Leaf(path, prefix.shown, shown, depth, prefix.alive, aliveBelow(cls), names, false)) return true;
    }
    if (depth + 1 > DepthLimit(prefix.alive)) return false;
    const std::vector<RNameClass>* folders = Classes(patterns);
    if (!folders) return true;
    for (const RNameClass& cls : *folders) {
      std::string path = prefix.path + '\\' + cls.witness;
      if (path.size() + 2 > kLongestPath) continue;
      const Shown shown = Show(cls, patterns);
      std::vector<int> alive = aliveBelow(cls);
      auto at = next.find(alive);
      if (at != next.end() && at->second.path.size() <= path.size()) continue;
      std::string shownPath = prefix.shown + '\\';
      if (shown.named) shownPath += shown.text;
      else if (shown.text.rfind("matching ", 0) == 0) shownPath += "<any name " + shown.text + ">";
      else shownPath += "<any other name>";
      next[alive] = Prefix{std::move(path), std::move(shownPath), depth, alive};
    }
    return false;
  }

  // The rules that may decide a walk whose target has depth components and
  // whose leading components match those of alive.
  std::vector<int> Touching(const std::vector<int>& alive, int depth, const std::vector<int>& names) const {
    std::vector<int> touching = everywhere_;
    for (int id : alive) {
      const int k = static_cast<int>(rules_[id].parts.size());
      if (depth >= k - 1 && (depth <= k + 1 || rules_[id].subfolders)) touching.push_back(id);
    }
    touching.insert(touching.end(), names.begin(), names.end());
    return touching;
  }

  // The touching rules of one walk in its order, and what decides their
  // answers: their flags and how each matches its target.
  struct Sequence {
    std::vector<int> ids;
    std::string signature;
  };
  Sequence Order(int walk, const std::vector<int>& touching, std::string_view path, std::string_view target) const {
    std::vector<std::pair<int, int>> ranked;
    for (int id : touching) {
      if (rank_[walk][id] >= 0) ranked.emplace_back(rank_[walk][id], id);
    }
    std::sort(ranked.begin(), ranked.end());
    Sequence sequence;
    for (const auto& [rank, id] : ranked) {
      const RRuleParts& rule = rules_[id];
      const bool byName = rule.kind == RRuleParts::kName;
      const std::string_view asked = byName ? LastComponent(path) : target;
      const RulePathMatch m = MatchRulePath(rule.path, asked, rule.subfolders);
      sequence.ids.push_back(id);
      sequence.signature += byName ? 'n' : 'p';
      sequence.signature += static_cast<char>('0' + (m.full ? 1 : 0) + (m.inside ? 2 : 0) + (m.above ? 4 : 0));
      sequence.signature += rule.flags;
      sequence.signature += '\n';
    }
    return sequence;
  }

  // One leaf, as a file and as a folder (or a folder only): true when it
  // widens (found_ says how) or the budget ran out.
  bool Leaf(const std::string& path, const std::string& parentShown, const Shown& shown, int depth,
            const std::vector<int>& parentAlive, const std::vector<int>& alive, const std::vector<int>& names,
            bool folderOnly) {
    // C and D judge C:\a\b on C:\a, but C:\a on itself.
    const bool onParent = depth >= 3;
    const std::string_view parent = onParent ? RulePathParent(path).value_or(path) : std::string_view(path);
    std::vector<int> touchPath = Touching(alive, depth, names);
    // At a root a plain rule may match as text where its parts do not
    // (a rule "C:\\x" with two backslashes lies above C:\ as text); a root asks every rule.
    if (depth == 1) {
      touchPath.resize(rules_.size());
      for (std::size_t id = 0; id < rules_.size(); ++id) touchPath[id] = static_cast<int>(id);
    }
    const std::vector<int> touchParent = onParent ? Touching(parentAlive, depth - 1, names) : touchPath;
    if (!Spend(1 + alive.size() + touchPath.size() + touchParent.size())) return true;
    Sequence sequences[3][2];
    for (int w = 0; w < 3; ++w) {
      sequences[w][0] = Order(w, touchPath, path, path);
      sequences[w][1] = Order(w, touchParent, path, parent);
    }
    // Where the account's walks read alike they answer alike.
    if (sequences[kAfter][0].signature == sequences[kBefore][0].signature &&
        sequences[kAfter][1].signature == sequences[kBefore][1].signature) {
      return false;
    }
    for (const bool folder : {false, true}) {
      if (folderOnly && !folder) continue;
      for (std::size_t r = 0; r < foundRight_; ++r) {
        const Right& right = kRights[r];
        const int t = JudgedOnTheParent(right.type) ? 1 : 0;
        const auto answer = [&](int w) { return Answer(sequences[w][t], path, folder, right.type, onParent); };
        if (!answer(kAfter) || answer(kBefore) || answer(kAdmin)) continue;
        found_ = RWidening{RWidening::Kind::kWidening, std::string(account_), right.name,
                           Place(parentShown, shown, folder, depth == 1)};
        foundRight_ = r;
        break;
      }
    }
    // A refusal names the first right in R W A M C D E L order.
    return foundRight_ == 0;
  }

  // The walk's answer for a sequence, asked once per signature.
  bool Answer(const Sequence& sequence, const std::string& path, bool folder, int type, bool onParent) {
    if (sequence.ids.empty()) return false;
    std::string key = sequence.signature;
    key += folder ? 'd' : 'f';
    key += static_cast<char>(type);
    key += onParent ? '^' : '=';
    auto at = answers_.find(key);
    if (at != answers_.end()) return at->second;
    ++walkCount_;
    budget_ -= std::min(budget_, sequence.ids.size());
    const bool granted = WalkGrants(sequence.ids, path, folder, type);
    answers_.emplace(std::move(key), granted);
    return granted;
  }

  bool WalkGrants(const std::vector<int>& ids, std::string_view path, bool folder, int type) const {
    std::vector<std::string_view> texts;
    for (int id : ids) texts.push_back(rules_[id].text);
    return WalkAt(texts, path, folder, type);
  }

  static std::string Place(const std::string& parentShown, const Shown& shown, bool folder, bool root) {
    if (root) return parentShown + (parentShown.back() == '\\' ? "" : "\\");
    // Names as the rules write them.
    if (shown.named) return parentShown + '\\' + shown.text;
    std::string what = folder ? "folder " : "file ";
    std::string text = shown.text;
    // "matching *.key" reads better as "ending .key".
    if (text.rfind("matching *", 0) == 0 && text.find_first_of("*?", 10) == std::string::npos) {
      text = "ending " + text.substr(10);
    }
    const std::string folderShown = parentShown.size() == 2 ? parentShown + '\\' : parentShown;
    return "any " + what + text + " in " + folderShown;
  }

  std::size_t& budget_;
  std::size_t& walkCount_;
  std::string_view account_;
  std::vector<RRuleParts> rules_;
  std::vector<int> order_[3];
  std::vector<int> rank_[3];
  std::vector<int> nameRules_;
  std::vector<std::string> namePatterns_;
  std::vector<int> everywhere_;
  RNameClassFinder finder_;
  std::map<std::vector<std::string>, std::vector<RNameClass>> classes_;
  std::unordered_map<std::string, bool> answers_;
  std::optional<RWidening> found_;
  std::size_t foundRight_ = std::size(kRights);
};

}  // namespace

RDelegationJudge::RDelegationJudge(std::vector<std::string> adminRules, std::size_t budget)
    : admin_(std::move(adminRules)), budget_(budget) {}

std::optional<RWidening> RDelegationJudge::Judge(std::string_view account, const std::vector<std::string>& before,
                                                 const std::vector<std::string>& after) {
  if (before == after) return std::nullopt;
  std::string key = ShareKey(before, after);
  if (passed_.count(key) != 0) return std::nullopt;
  const std::vector<std::string>* walks[3] = {&admin_, &before, &after};
  std::size_t budget = budget_;
  Judgement judgement(walks, budget, walks_);
  std::optional<RWidening> widening = judgement.Run(account);
  if (!widening) passed_.insert(std::move(key));
  return widening;
}

// A component name at a position that no rule of the administrator uses
// there and that holds no wildcard is replaced by its class: the
// wildcards at that position and the name rules it matches, its length (a
// request's length is capped) and which of the account's names it is.
// Another name of the same class stands in every place for it, so the
// walks of two changes with one key answer alike place for place.
std::string RDelegationJudge::ShareKey(const std::vector<std::string>& before,
                                       const std::vector<std::string>& after) const {
  const std::vector<std::string>* walks[3] = {&admin_, &before, &after};
  std::vector<RRuleParts> parsed[3];
  std::set<std::pair<std::size_t, std::string>> adminNames;
  std::map<std::size_t, std::vector<std::string_view>> wildcardsAt;
  std::vector<std::string_view> namePatterns;
  for (int w = 0; w < 3; ++w) {
    for (const std::string& rule : *walks[w]) {
      RRuleParts& parts = parsed[w].emplace_back(ParseRule(rule));
      if (parts.kind == RRuleParts::kName) namePatterns.push_back(parts.name);
      for (std::size_t i = 0; i < parts.parts.size(); ++i) {
        const std::string_view part = parts.parts[i];
        if (part.find_first_of("*?") != std::string_view::npos) wildcardsAt[i].push_back(part);
        else if (w == kAdmin) adminNames.emplace(i, ini_values::Lower(part));
      }
    }
  }
  std::map<std::pair<std::size_t, std::string>, std::size_t> ordinals;
  std::string key;
  for (int w = kBefore; w <= kAfter; ++w) {
    for (const RRuleParts& parts : parsed[w]) {
      const std::string_view text = parts.text;
      std::size_t copied = 0;
      for (std::size_t i = 1; i < parts.parts.size(); ++i) {
        const std::string_view part = parts.parts[i];
        if (part.find_first_of("*?") != std::string_view::npos) continue;
        std::pair<std::size_t, std::string> name{i, ini_values::Lower(part)};
        if (adminNames.count(name) != 0) continue;
        const std::size_t at = static_cast<std::size_t>(part.data() - text.data());
        key.append(text.substr(copied, at - copied));
        copied = at + part.size();
        const std::size_t ordinal = ordinals.emplace(std::move(name), ordinals.size()).first->second;
        key += '\x01';
        key += std::to_string(ordinal) + ',' + std::to_string(part.size()) + ',';
        for (const std::string_view pattern : wildcardsAt[i]) key += WildcardMatch(part, pattern) ? '1' : '0';
        key += ',';
        for (const std::string_view pattern : namePatterns) key += WildcardMatch(part, pattern) ? '1' : '0';
        key += '\x01';
      }
      key.append(text.substr(copied));
      key += '\n';
    }
    key += '\0';
  }
  return key;
}

bool ProbeGrants(const std::vector<std::string>& rules, std::string_view path, bool folder, int type) {
  return !path.empty() && path.size() <= kLongestPath && WalkAt(rules, path, folder, type);
}

std::string WideningReply(const RWidening& widening) {
  if (widening.kind == RWidening::Kind::kTooLarge) return "550 The change is too large to check; make it in smaller steps";
  return "550 The change gives " + widening.account + " " + widening.right + " on " + widening.path +
         ", which the administrator does not hold";
}
