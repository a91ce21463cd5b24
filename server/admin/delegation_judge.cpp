#include "server/admin/delegation_judge.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "server/admin/name_classes.h"
#include "server/boundary/security_request.h"
#include "server/manager/path_rights.h"
#include "server/runtime/text_utils.h"
#include "server/runtime/wildcard_match.h"
#include "server/settings/ini_values.h"
#include "server/settings/rule_parts.h"
#include "server/settings/rule_path_match.h"

namespace {

// The rights asked, in the order a refusal names them.
constexpr int kRights[] = {kSecReadFile, kSecWriteFile, kSecAppendFile, kSecModifyFile, kSecCreateDir,
                           kSecDeleteDir, kSecExecProg,  kSecListDir,    kSecChangeDir};
static_assert(std::size(kRights) == std::size(kPathRightTypes));

// The longest path the walk reads whole (RulesGrantPath's bound); a longer
// one is granted nothing.
constexpr std::size_t kLongestPath = kSecDataSize - 1;

enum Walk { kAdmin, kBefore, kAfter };

// The session's question of the rules at a place of a host where the
// folders are those above path, and path when folder.
bool WalkAt(RRuleList rules, std::string_view path, bool folder, int type) {
  RSecRequestStr request;
  request.SessionNr = 0;  // a session's request: partial matches apply
  request.Type = static_cast<std::uint8_t>(type);
  request.Result = 0;
  SetRequestText(request, path);
  CheckPathRules(rules, request, PlaceFolderTest(path, folder));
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
  Judgement(const std::vector<std::string>* walks[3], std::size_t& budget, std::size_t& walkCount,
            std::size_t& explored, const std::atomic<bool>* stop)
      : budget_(budget), walkCount_(walkCount), explored_(explored), stop_(stop) {
    finder_.StopWhen(stop);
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

  ~Judgement() { explored_ += finder_.explored(); }
  // The place of the widening found, in the walks judged.
  const RJudgedPlace& witness() const { return witness_; }
  Judgement(const Judgement&) = delete;
  Judgement& operator=(const Judgement&) = delete;

  // The first widening in the places, or "too large".
  std::optional<RWidening> Run(std::string_view account) {
    account_ = account;
    std::vector<Prefix> level = Drives();
    if (found_) return found_;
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
    if (budget_ < units || (stop_ != nullptr && stop_->load(std::memory_order_relaxed))) {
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
    // First components alike in their rules but not in where the walk
    // asks C and D of the names below them (WalkTarget) are asked apart.
    const auto cutBelow = [](std::string_view first) {
      const std::string child = std::string(first) + "\\q";
      return WalkTarget(kSecDeleteDir, child).size() != child.size();
    };
    std::set<std::pair<std::vector<int>, bool>> seen;
    std::vector<Prefix> drives;
    for (std::size_t i = 0; i < letters.size(); ++i) {
      const std::string drive{letters[i], ':'};
      std::vector<int> alive;
      for (std::size_t id = 0; id < rules_.size(); ++id) {
        if (rules_[id].kind == RRuleParts::kPath && WildcardMatch(drive, rules_[id].parts[0])) {
          alive.push_back(static_cast<int>(id));
        }
      }
      if (!seen.emplace(alive, cutBelow(drive)).second) continue;
      drives.push_back({drive, i < named ? drive : "<any other drive>", 1, std::move(alive)});
    }
    // Any other first component the rules' first parts tell apart ("CON:",
    // "ab:"): nothing opens there, but the walk grants what it grants.
    std::vector<std::string> firsts;
    for (const RRuleParts& rule : rules_) {
      if (rule.kind != RRuleParts::kPath || rule.parts[0].find('\\') != std::string_view::npos) continue;
      if (std::find(firsts.begin(), firsts.end(), rule.parts[0]) == firsts.end()) firsts.emplace_back(rule.parts[0]);
    }
    if (!firsts.empty()) {
      // The walk cuts below a first component from some length on, which
      // no rule's pattern need tell apart: two patterns of that length
      // ('?' matches no '.' in a name's first place) keep the longer names
      // a class of their own.
      std::size_t cutFrom = 1;
      while (cutFrom < kLongestPath && !cutBelow(std::string(cutFrom, 'q'))) ++cutFrom;
      std::vector<std::string> patterns = firsts;
      patterns.push_back(std::string(cutFrom, '?') + '*');
      patterns.push_back('.' + std::string(cutFrom - 1, '?') + '*');
      std::size_t budget = budget_;
      const auto classes = finder_.Classes(patterns, budget);
      if (!classes) {
        budget_ = 0;
        Spend(1);
        return {};
      }
      budget_ = budget;
      for (const RNameClass& cls : *classes) {
        const std::string& first = cls.witness;
        if (first.empty() || first.find('\\') != std::string::npos || first.size() > kLongestPath - 1) continue;
        std::vector<int> alive;
        for (std::size_t id = 0; id < rules_.size(); ++id) {
          if (rules_[id].kind == RRuleParts::kPath && WildcardMatch(first, rules_[id].parts[0])) {
            alive.push_back(static_cast<int>(id));
          }
        }
        if (!seen.emplace(alive, cutBelow(first)).second) continue;
        const Shown shown = Show(cls.matches, firsts);
        const std::string text = shown.named ? shown.text
                                 : shown.text.rfind("matching ", 0) == 0 ? "<any drive name " + shown.text + ">"
                                                                          : "<any other drive name>";
        drives.push_back({first, text, 1, std::move(alive)});
      }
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

  // The classes of names at a position by the walks' rules there; places
  // alike in their rules share one search.
  const std::vector<RNameClass>* Classes(const std::vector<std::string>& patterns,
                                         const std::vector<RClassWalk>& walks,
                                         const RNameReading* names = nullptr) {
    std::string key = names ? "n" : "-";
    for (const std::string& pattern : patterns) {
      key += pattern;
      key += '\0';
    }
    for (const RClassWalk& walk : walks) {
      for (const RClassItem& item : walk) {
        key += std::to_string(item.pattern) + (item.total ? "t" : "") + ',' + std::to_string(item.tag) + ';';
      }
      key += '|';
    }
    auto at = classes_.find(key);
    if (at == classes_.end()) {
      auto found = finder_.Classes(patterns, walks, budget_, names);
      if (!found) {
        budget_ = 0;
        Spend(1);
        NameCostly(patterns);
        return nullptr;
      }
      at = classes_.emplace(std::move(key), std::move(*found)).first;
    }
    return &at->second;
  }

  // A refusal for want of budget names the first pattern that keeps the
  // names apart by which of its matches may still fail: a '?' between two
  // stars (as in *a?a*0) ends the retrying of the star before it.
  void NameCostly(const std::vector<std::string>& patterns) {
    if (!found_ || found_->kind != RWidening::Kind::kTooLarge || !found_->path.empty()) return;
    const auto costly = [](std::string_view pattern) {
      const std::size_t star = pattern.find('*');
      const std::size_t mark = star == std::string_view::npos ? star : pattern.find('?', star);
      return mark != std::string_view::npos && pattern.find('*', mark) != std::string_view::npos;
    };
    const std::vector<std::string>* sets[] = {&patterns, &namePatterns_};
    for (const std::vector<std::string>* set : sets) {
      for (const std::string& pattern : *set) {
        if (!costly(pattern)) continue;
        found_->path = pattern;
        return;
      }
    }
  }

  // The rules on names read once for the whole judgement.
  const RNameReading* Names() {
    if (!names_) {
      std::vector<RClassWalk> walks(3);
      for (int w = 0; w < 3; ++w) {
        for (const int id : Ranked(w, nameRules_)) {
          const std::size_t i = static_cast<std::size_t>(
              std::find(nameRules_.begin(), nameRules_.end(), id) - nameRules_.begin());
          const RulePathMatch full{true, false, false};
          walks[w].push_back({static_cast<int>(i), DecidesEverything(full, rules_[id].flags), Tag(full, rules_[id].flags)});
        }
      }
      auto read = finder_.ReadNames(namePatterns_, walks, budget_);
      if (!read) {
        budget_ = 0;
        Spend(1);
        NameCostly(namePatterns_);
        return nullptr;
      }
      names_ = std::move(*read);
    }
    return &*names_;
  }

  // The rules on names a name ending in state matches, as the reading asks them.
  const std::vector<int>& NamesAt(int state) {
    auto [at, fresh] = namesAt_.try_emplace(state);
    if (fresh) {
      Spend(nameRules_.size());
      for (std::size_t i = 0; i < nameRules_.size(); ++i) {
        if (names_->Matches(state, i)) at->second.push_back(nameRules_[i]);
      }
    }
    return at->second;
  }

  // Rules of one flags and one way of matching decide alike.
  int Tag(const RulePathMatch& m, std::string_view flags) {
    std::string key;
    key += static_cast<char>('0' + (m.full ? 1 : 0) + (m.inside ? 2 : 0) + (m.above ? 4 : 0));
    for (char c : flags) key += FoldUpper(c);
    return tags_.emplace(std::move(key), static_cast<int>(tags_.size())).first->second;
  }

  // A rule matching so decides every request: every right, file or folder.
  static bool DecidesEverything(const RulePathMatch& m, std::string_view flags) {
    if (!m.full) return false;
    const bool subfolders = flags.find_first_of("pP") != std::string_view::npos;
    const bool enough = subfolders ? flags.size() >= 2 : !flags.empty();
    return !enough || flags.find_first_of("lL") != std::string_view::npos;
  }

  // A path rule compared as text that reads as its parts do on every
  // path below its folder.
  static bool Regular(const RRuleParts& rule) {
    if (rule.path.find_first_of("*?") != std::string_view::npos) return true;
    for (const std::string_view part : rule.parts) {
      if (part.empty()) return false;
    }
    const std::string_view path = rule.path;
    return path.back() != '\\' || (path.size() == 3 && path[1] == ':');
  }

  // A rule's item among a leaf's walk: how it matches the leaf's target when
  // it applies, known beforehand or by the pattern at the leaf's position.
  void AddLeafItem(RClassWalk& walk, int id, const Prefix& prefix, int depth, bool parentTarget,
                   std::vector<std::string>& patterns, std::map<int, int>& patternOf) {
    const RRuleParts& rule = rules_[id];
    const std::size_t position = static_cast<std::size_t>(prefix.depth);
    RulePathMatch m;
    int pattern = -1;
    if (rule.kind == RRuleParts::kEverything) {
      m = {true, true, true};
    } else if (rule.kind == RRuleParts::kName || (!parentTarget && rule.parts.size() > position)) {
      auto [at, fresh] = patternOf.emplace(id, static_cast<int>(patterns.size()));
      if (fresh) patterns.emplace_back(rule.kind == RRuleParts::kName ? rule.name : rule.parts[position]);
      pattern = at->second;
      if (rule.kind == RRuleParts::kName) {
        m.full = true;
      } else if (rule.path.find_first_of("*?") != std::string_view::npos) {
        // Compared part by part: the leaf is the rule's folder or lies just above it.
        m.full = static_cast<int>(rule.parts.size()) == depth;
        m.above = !m.full;
      } else {
        // Compared as text: the leaf named as the rule names it.
        const std::string leaf = prefix.path + '\\' + std::string(rule.parts[position]);
        m = MatchRulePath(rule.path, leaf, rule.subfolders);
      }
    } else {
      const std::string target = parentTarget ? prefix.path : prefix.path + "\\q";
      m = MatchRulePath(rule.path, target, rule.subfolders);
    }
    if (!m.full && !m.inside && !m.above) return;
    walk.push_back({pattern, DecidesEverything(m, rule.flags), Tag(m, rule.flags)});
  }

  // The walks' rules at leaves below prefix, for their classes.
  std::vector<RClassWalk> LeafWalks(const Prefix& prefix, int depth, const std::vector<int>& touchPath,
                                    const std::vector<int>& touchParent, std::vector<std::string>& patterns,
                                    std::map<int, int>& patternOf) {
    std::vector<RClassWalk> walks;
    for (int w = 0; w < 3; ++w) {
      for (const bool parentTarget : {false, true}) {
        if (parentTarget && depth < 3) continue;
        const std::vector<int> ranked = Ranked(w, parentTarget ? touchParent : touchPath);
        RClassWalk& walk = walks.emplace_back();
        for (const int id : ranked) {
          // Rules on names are read once, by the name reading.
          if (rules_[id].kind != RRuleParts::kName) AddLeafItem(walk, id, prefix, depth, parentTarget, patterns, patternOf);
        }
      }
    }
    return walks;
  }

  // A rule's item among the walks below a folder at position: whether it
  // decides everything there, and its tag where it decides alike with others.
  RClassItem FolderItem(int id, std::size_t position, const std::map<int, int>& patternOf) {
    const RRuleParts& rule = rules_[id];
    RClassItem item;
    const auto at = patternOf.find(id);
    if (at != patternOf.end()) item.pattern = at->second;
    // Only a rule whose parts end here reads alike on every path below.
    if (rule.parts.size() > position + 1 || !Regular(rule)) return item;
    item.total = rule.subfolders && DecidesEverything({true, false, false}, rule.flags);
    std::string key = "below" + std::to_string(rule.parts.size()) + '|';
    for (char c : rule.flags) key += FoldUpper(c);
    item.tag = tags_.emplace(std::move(key), static_cast<int>(tags_.size())).first->second;
    return item;
  }

  std::vector<RClassWalk> FolderWalks(const std::vector<int>& alive, std::size_t position,
                                      const std::map<int, int>& patternOf) {
    std::vector<RClassWalk> walks;
    for (int w = 0; w < 3; ++w) {
      RClassWalk& walk = walks.emplace_back();
      for (const int id : Ranked(w, alive)) walk.push_back(FolderItem(id, position, patternOf));
    }
    return walks;
  }

  // The rules of alive some walk may still ask below the folder: a rule
  // behind one that decides everything there, or behind one that decides
  // alike, in every walk that holds it, is left out.
  std::vector<int> Asked(const std::vector<int>& alive, std::size_t position) {
    std::vector<bool> asked(rules_.size(), false);
    const std::map<int, int> none;
    for (int w = 0; w < 3; ++w) {
      std::vector<int> tags;
      for (const int id : Ranked(w, alive)) {
        const RClassItem item = FolderItem(id, position, none);
        if (item.tag >= 0 && std::find(tags.begin(), tags.end(), item.tag) != tags.end()) continue;
        asked[static_cast<std::size_t>(id)] = true;
        if (item.total) break;
        if (item.tag >= 0) tags.push_back(item.tag);
      }
    }
    std::vector<int> kept;
    for (const int id : alive) {
      if (asked[static_cast<std::size_t>(id)]) kept.push_back(id);
    }
    return kept;
  }

  // ids in walk w's order, those it holds.
  std::vector<int> Ranked(int w, const std::vector<int>& ids) const {
    std::vector<std::pair<int, int>> ranked;
    for (const int id : ids) {
      if (rank_[w][id] >= 0) ranked.emplace_back(rank_[w][id], id);
    }
    std::sort(ranked.begin(), ranked.end());
    std::vector<int> out;
    for (const auto& [rank, id] : ranked) out.push_back(id);
    return out;
  }

  // Whether the account's walks hold the rules that may decide at or below
  // prefix in one order: then every place there answers alike before and
  // after.
  bool AlikeBelow(const Prefix& prefix) {
    std::vector<int> deciding = prefix.alive;
    deciding.insert(deciding.end(), nameRules_.begin(), nameRules_.end());
    deciding.insert(deciding.end(), everywhere_.begin(), everywhere_.end());
    Spend(deciding.size());
    std::sort(deciding.begin(), deciding.end());
    deciding.erase(std::unique(deciding.begin(), deciding.end()), deciding.end());
    return Ranked(kBefore, deciding) == Ranked(kAfter, deciding);
  }

  // How a class is shown: a name a rule uses, the most telling pattern it
  // matches, or none.
  static Shown Show(const std::vector<bool>& matches, const std::vector<std::string>& patterns) {
    const std::string* best = nullptr;
    std::size_t bestLiterals = 0;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      if (!matches[i]) continue;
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
    if (AlikeBelow(prefix)) return false;
    const int depth = prefix.depth + 1;
    const std::size_t position = static_cast<std::size_t>(prefix.depth);
    std::vector<int> live;
    std::vector<int> consumed;
    for (int id : prefix.alive) (rules_[id].parts.size() > position ? live : consumed).push_back(id);
    // A leaf's walks: the rules touching it (live ones whatever they match)
    // and those touching its parent.
    std::vector<int> touchPath = Touching(prefix.alive, depth, nameRules_);
    std::vector<int> touchParent = Touching(prefix.alive, depth - 1, nameRules_);
    std::vector<std::string> leafPatterns;
    std::map<int, int> patternOf;
    const std::vector<RClassWalk> leafWalks =
        LeafWalks(prefix, depth, touchPath, touchParent, leafPatterns, patternOf);
    const RNameReading* names = Names();
    if (!names) return true;
    const std::vector<RNameClass>* leaves = Classes(leafPatterns, leafWalks, names);
    if (!leaves) return true;
    for (const RNameClass& cls : *leaves) {
      const std::string path = prefix.path + '\\' + cls.witness;
      if (path.size() > kLongestPath) continue;
      std::vector<int> alive = consumed;
      std::vector<std::string> shownPatterns;
      std::vector<bool> shownMatches;
      for (const auto& [id, pattern] : patternOf) {
        if (!cls.matches[static_cast<std::size_t>(pattern)]) continue;
        alive.push_back(id);
        shownPatterns.emplace_back(rules_[id].parts[position]);
      }
      std::sort(alive.begin(), alive.end());
      const std::vector<int>& named = NamesAt(cls.names);
      for (const int id : named) shownPatterns.emplace_back(rules_[id].name);
      shownMatches.assign(shownPatterns.size(), true);
      const Shown shown = Show(shownMatches, shownPatterns);
      if (Leaf(path, prefix.shown, shown, depth, prefix.alive, alive, named, false)) return true;
    }
    if (depth + 1 > DepthLimit(prefix.alive)) return false;
    std::vector<std::string> patterns;
    patternOf.clear();
    for (const int id : live) {
      patternOf.emplace(id, static_cast<int>(patterns.size()));
      patterns.emplace_back(rules_[id].parts[position]);
    }
    const std::vector<RNameClass>* folders = Classes(patterns, FolderWalks(prefix.alive, position, patternOf));
    if (!folders) return true;
    for (const RNameClass& cls : *folders) {
      std::string path = prefix.path + '\\' + cls.witness;
      if (path.size() + 2 > kLongestPath) continue;
      const Shown shown = Show(cls.matches, patterns);
      std::vector<int> below = consumed;
      for (std::size_t j = 0; j < live.size(); ++j) {
        if (cls.matches[j]) below.push_back(live[j]);
      }
      std::sort(below.begin(), below.end());
      std::vector<int> alive = Asked(below, position);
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
      // Later rules are never asked.
      if (DecidesEverything(m, rule.flags)) break;
    }
    return sequence;
  }

  // The rules of two sequences of walk w in its order, read by both.
  Sequence Both(int w, const Sequence& first, const Sequence& second) const {
    Sequence both;
    std::merge(first.ids.begin(), first.ids.end(), second.ids.begin(), second.ids.end(),
               std::back_inserter(both.ids), [&](int a, int b) { return rank_[w][a] < rank_[w][b]; });
    both.ids.erase(std::unique(both.ids.begin(), both.ids.end()), both.ids.end());
    both.signature = first.signature + '/' + second.signature;
    return both;
  }

  // One leaf, as a file and as a folder (or a folder only): true when it
  // widens (found_ says how) or the budget ran out.
  bool Leaf(const std::string& path, const std::string& parentShown, const Shown& shown, int depth,
            const std::vector<int>& parentAlive, const std::vector<int>& alive, const std::vector<int>& names,
            bool folderOnly) {
    // C and D are judged where the walk asks them (WalkTarget).
    const std::string_view parent = WalkTarget(kSecDeleteDir, path);
    const bool onParent = parent.size() != path.size();
    std::vector<int> every(rules_.size());
    for (std::size_t id = 0; id < rules_.size(); ++id) every[id] = static_cast<int>(id);
    // At a root a plain rule may match as text where its parts do not
    // (a rule "C:\\x" with two backslashes lies above C:\ as text); a root
    // asks every rule, and so does a first component cut off as a parent.
    const std::vector<int> touchPath = depth == 1 ? every : Touching(alive, depth, names);
    const std::vector<int> touchParent = !onParent   ? touchPath
                                         : depth < 3 ? every
                                                     : Touching(parentAlive, depth - 1, names);
    if (!Spend(1 + alive.size() + touchPath.size() + touchParent.size())) return true;
    // Per walk: the rules on the path, those on its parent, and both for a
    // folder's own rights (judged at the parent and by the rule naming the
    // folder itself).
    Sequence sequences[3][3];
    for (int w = 0; w < 3; ++w) {
      sequences[w][0] = Order(w, touchPath, path, path);
      sequences[w][1] = Order(w, touchParent, path, parent);
      sequences[w][2] = Both(w, sequences[w][1], sequences[w][0]);
    }
    // Where the account's walks read alike they answer alike.
    if (sequences[kAfter][0].signature == sequences[kBefore][0].signature &&
        sequences[kAfter][1].signature == sequences[kBefore][1].signature) {
      return false;
    }
    for (const bool folder : {false, true}) {
      if (folderOnly && !folder) continue;
      for (std::size_t r = 0; r < foundRight_; ++r) {
        const int type = kRights[r];
        const int t = !FolderOwnRight(type) ? 0 : folder ? 2 : 1;
        const auto answer = [&](int w) { return Answer(sequences[w][t], path, folder, type, onParent); };
        if (!answer(kAfter) || answer(kBefore) || answer(kAdmin)) continue;
        found_ = RWidening{RWidening::Kind::kWidening, std::string(account_), std::string(PathRightName(type)),
                           Place(parentShown, shown, folder, depth == 1)};
        witness_ = {path, folder, type};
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
  std::size_t& explored_;
  const std::atomic<bool>* stop_;
  std::string_view account_;
  std::vector<RRuleParts> rules_;
  std::vector<int> order_[3];
  std::vector<int> rank_[3];
  std::vector<int> nameRules_;
  std::vector<std::string> namePatterns_;
  std::vector<int> everywhere_;
  RNameClassFinder finder_;
  std::map<std::string, std::vector<RNameClass>> classes_;
  std::map<std::string, int> tags_;
  std::optional<RNameReading> names_;
  std::unordered_map<int, std::vector<int>> namesAt_;
  std::unordered_map<std::string, bool> answers_;
  std::optional<RWidening> found_;
  std::size_t foundRight_ = std::size(kRights);
  RJudgedPlace witness_;
};

}  // namespace

RDelegationJudge::RDelegationJudge(std::vector<std::string> adminRules, std::size_t budget)
    : admin_(std::move(adminRules)), budget_(budget), left_(budget) {}

std::optional<RWidening> RDelegationJudge::Judge(std::string_view account, const std::vector<std::string>& before,
                                                 const std::vector<std::string>& after) {
  if (before == after) return std::nullopt;
  // Telling a change from one judged already is work too: a group of many
  // members unlike each other spends the request's budget.
  const std::size_t keyCost = 1 + admin_.size() + before.size() + after.size();
  if (left_ < keyCost || (stop_ != nullptr && stop_->load(std::memory_order_relaxed))) {
    left_ = 0;
    return RWidening{RWidening::Kind::kTooLarge, std::string(account), {}, {}};
  }
  left_ -= keyCost;
  std::string key = ShareKey(before, after);
  if (passed_.count(key) != 0) return std::nullopt;
  std::optional<RWidening> widening = before.empty() ? Built(account, after) : StepJudged(account, before, after);
  if (!widening) passed_.insert(std::move(key));
  return widening;
}

std::optional<RWidening> RDelegationJudge::StepJudged(std::string_view account, const std::vector<std::string>& before,
                                                      const std::vector<std::string>& after) {
  // One step (a rule added, dropped, replaced or moved) is judged on the
  // rules it touches first; where that finds nothing, nothing is handed on.
  whole_ = false;
  witness_ = {};
  std::optional<RWidening> widening = StepHandsOnNothing(account, before, after);
  if (!widening || widening->kind == RWidening::Kind::kTooLarge || whole_) return widening;
  // Where the step's place widens the whole walks too, that is the answer.
  if (WidensAt(witness_, before, after)) return widening;
  return Walks(account, before, after);
}

// Why an account built from no rules is judged exactly as the adds that
// build it, each rule added behind the ones before it (S0 = none, Sk =
// the first k rules of after, Sn = after). None grants nothing, so a right
// after gains at a place flips from refused to granted at some step, and
// that step shows it: where every step hands on nothing, so does the
// whole. The other way, a step hands on nothing the whole does not: where
// Sk grants and Sk-1 does not, rule k is the first of Sk that decides the
// walk there, and the rules behind it in after are never asked, so after
// grants there too. Only a folder's own rule (D, C) is asked past the
// rule that decided: a refusal naming the folder further down after keeps
// what Sk hands on. So a step's place is taken only where the whole walks
// widen there too; otherwise the whole is judged at once. Adding in
// order keeps the refusals ahead of each rule in front of it, as a
// one-rule add is judged, so each step costs what that one rule costs.
// Two steps cost less still. A rule that grants nothing, added last,
// refuses wherever it decides. And where the rule alone hands on nothing
// (judged against none), neither does its step: where the step gains, no
// rule ahead decides, so the rule decides alone, and it names the folder
// for D or C with the letter it grants there.
std::optional<RWidening> RDelegationJudge::Built(std::string_view account, const std::vector<std::string>& after) {
  std::vector<std::string> from;
  std::vector<std::string> to;
  for (const std::string& rule : after) {
    to.push_back(rule);
    const std::optional<RRuleText> cut = CutRule(rule);
    std::optional<RWidening> widening;
    if (cut && cut->flags.find_first_not_of("pP") != std::string_view::npos) {
      widening = Walks(account, {}, {rule});
      if (widening && widening->kind != RWidening::Kind::kTooLarge && !from.empty()) {
        // The step reads the rules ahead of it: work the budget counts.
        if (left_ < to.size()) {
          left_ = 0;
          return RWidening{RWidening::Kind::kTooLarge, std::string(account), {}, {}};
        }
        left_ -= to.size();
        widening = StepJudged(account, from, to);
      }
    }
    if (widening) {
      if (widening->kind == RWidening::Kind::kTooLarge || to.size() == after.size()) return widening;
      if (WidensAt(witness_, {}, after)) return widening;
      return Walks(account, {}, after);
    }
    from.push_back(rule);
  }
  return std::nullopt;
}

std::optional<RWidening> RDelegationJudge::Walks(std::string_view account, const std::vector<std::string>& before,
                                                 const std::vector<std::string>& after) {
  const std::vector<std::string>* walks[3] = {&admin_, &before, &after};
  Judgement judgement(walks, left_, walks_, explored_, stop_);
  std::optional<RWidening> found = judgement.Run(account);
  witness_ = judgement.witness();
  return found;
}

bool RDelegationJudge::WidensAt(const RJudgedPlace& place, const std::vector<std::string>& before,
                                const std::vector<std::string>& after) {
  const std::size_t cost = admin_.size() + before.size() + after.size();
  if (place.path.empty() || left_ < cost) return false;
  left_ -= cost;
  walks_ += 3;
  return ProbeGrants(after, place.path, place.folder, place.type) &&
         !ProbeGrants(before, place.path, place.folder, place.type) &&
         !ProbeGrants(admin_, place.path, place.folder, place.type);
}

namespace {

// Whether y decides every request as x does wherever both apply: the same
// flags, both compared part by part (a wildcard in each) or both on names,
// and paths alike but for their last parts, so that where both match they
// match a place the same way (fully, just inside, just above).
bool DecidesAlike(const RRuleParts& x, const RRuleParts& y) {
  if (x.kind != y.kind || !ini_values::EqualsNoCase(x.flags, y.flags)) return false;
  const auto wild = [](std::string_view path) { return path.find_first_of("*?") != std::string_view::npos; };
  if (!wild(x.path) || !wild(y.path)) return false;
  if (x.kind == RRuleParts::kName) return true;
  if (x.kind != RRuleParts::kPath || x.parts.size() != y.parts.size()) return false;
  for (std::size_t i = 0; i + 1 < x.parts.size(); ++i) {
    if (!ini_values::EqualsNoCase(x.parts[i], y.parts[i])) return false;
  }
  return true;
}

// Whether a rule grants a folder's own right (D remove or rename, C
// change attributes).
bool Holds(const RRuleParts& rule, char letter) {
  return rule.flags.find(letter) != std::string_view::npos ||
         rule.flags.find(static_cast<char>(std::tolower(static_cast<unsigned char>(letter)))) != std::string_view::npos;
}

constexpr char kOwnRights[] = {'D', 'C'};

// A rule that grants, wherever it decides, at least what rule grants where
// it decides: one with a wildcard reads every name at its last part, in
// the same way, as its own pattern does.
std::string Widest(const RRuleParts& rule) {
  if (rule.path.find_first_of("*?") == std::string_view::npos) return std::string(rule.text);
  if (rule.kind == RRuleParts::kName) return "*|" + std::string(rule.flags);
  if (rule.kind == RRuleParts::kPath && rule.parts.size() >= 2) {
    const std::string_view last = rule.parts.back();
    if (last.data() + last.size() == rule.path.data() + rule.path.size()) {
      return std::string(rule.path.substr(0, rule.path.size() - last.size())) + "*|" + std::string(rule.flags);
    }
  }
  return std::string(rule.text);
}

}  // namespace

// Why judging a step on its own rules is exact where it finds nothing. A
// request is answered by the first rule that decides it in the walk and,
// for a folder's own rights (D, C), also by the first rule naming the
// folder itself; each rule decides by itself (the request, its folder test
// and the rule), whatever the others are. So where an added rule X decides
// neither, after answers as before. Where X decides the walk, the rules
// ahead of it do not, so after answers as {X} alone would, with any of the
// rules ahead on both sides (Q -> Q + X) — unless a rule ahead names the
// folder: X without D (or C) hands on none of it there (it refuses it in
// the walk and as the folder's rule), and X with it where no other rule
// grants it gives it only where X answers both questions (or no rule names
// the folder), as Q + X shows; otherwise the whole walks are judged. Likewise, where a dropped rule X
// decided neither, before and after answer alike; where it decided the
// walk, the rules ahead of it did not, so the walks answer as X + S and S
// do, S the rules behind X (with S empty, after grants nothing there);
// where it was the folder's own rule, no rule ahead names the folder, and
// the walk's answer comes from S when no rule ahead grants the right. So a
// drop is judged as (X + S -> S) when X holds D and C (dropping it gains
// neither) or no rule ahead of it grants the one it lacks. The refusals
// ahead of X stand in front of both sides, as for an add: where X decided
// they did not, and elsewhere they keep S from showing a gain (a grant of
// S on names a refusal ahead takes out) that the whole walks never give.
// A rule of S that decides as X wherever both apply (DecidesAlike) may be
// left out of S: where it decides first, after answers as before; where a
// later rule decides first, it still does in the shorter S. A rule
// replaced or moved is a drop, then an add: a right gained over both steps
// is gained at one of them; two rules swapped are two drops, then two
// adds, and rules that all decide alike change no answer in any order. A
// step that finds something may not hand it on in the whole walks (an
// earlier rule may decide there), so the whole walks are judged then.
std::optional<RWidening> RDelegationJudge::StepHandsOnNothing(std::string_view account,
                                                              const std::vector<std::string>& before,
                                                              const std::vector<std::string>& after) {
  using Rules = std::vector<std::string>;
  const RWidening some{RWidening::Kind::kWidening, std::string(account), {}, {}};
  // The refusals ahead of a step are kept in front of it, for a rule added
  // as for one dropped: where the rule decides they did not, so they
  // change nothing there, and elsewhere they keep the step's own judgement
  // from finding a gain the whole walks do not show.
  const auto refusalsAhead = [](const Rules& rules, std::size_t at) {
    Rules ahead;
    for (std::size_t i = 0; i < at; ++i) {
      if (CutRule(rules[i]) && CutRule(rules[i])->flags.find_first_not_of("pP") == std::string_view::npos) {
        ahead.push_back(rules[i]);
      }
    }
    return ahead;
  };
  const auto added = [&](const Rules& into, std::size_t at, const std::string& rule) -> std::optional<RWidening> {
    const RRuleParts parts = ParseRule(rule);
    for (const char letter : kOwnRights) {
      if (!Holds(parts, letter)) continue;
      for (std::size_t i = 0; i < into.size(); ++i) {
        if (i != at && Holds(ParseRule(into[i]), letter)) return some;
      }
    }
    const Rules ahead = refusalsAhead(into, at);
    Rules with = ahead;
    with.push_back(rule);
    whole_ = ahead.size() == at && at + 1 == into.size() && before.size() + 1 == after.size();
    return Walks(account, ahead, with);
  };
  // Where a dropped rule decided, after answers as the first rule behind
  // it that decides there would alone, behind the refusals ahead (which
  // did not decide there). So when none of them grants D or C and each,
  // widened to every name at its last part, hands on nothing behind those
  // refusals, neither does the drop: a few small judgements, whatever the
  // rules behind read alike.
  const auto eachAlone = [&](const Rules& ahead, const Rules& rest) {
    std::set<std::string> widest;
    for (const std::string& rule : rest) {
      const RRuleParts parts = ParseRule(rule);
      if (Holds(parts, 'D') || Holds(parts, 'C')) return false;
      widest.insert(Widest(parts));
    }
    for (const std::string& rule : widest) {
      Rules with = ahead;
      with.push_back(rule);
      if (Walks(account, ahead, with)) return false;
    }
    return true;
  };
  // Rules behind the dropped one that decide as it does wherever both
  // apply are left out: where one of them decides first, after answers as
  // before did.
  const auto dropped = [&](const Rules& from, std::size_t at) -> std::optional<RWidening> {
    const RRuleParts gone = ParseRule(from[at]);
    for (const char letter : kOwnRights) {
      if (Holds(gone, letter)) continue;
      for (std::size_t i = 0; i < at; ++i) {
        if (Holds(ParseRule(from[i]), letter)) return some;
      }
    }
    Rules rest;
    for (std::size_t i = at + 1; i < from.size(); ++i) {
      if (!DecidesAlike(gone, ParseRule(from[i]))) rest.push_back(from[i]);
    }
    const Rules ahead = refusalsAhead(from, at);
    if (rest.empty() || eachAlone(ahead, rest)) return std::nullopt;
    whole_ = ahead.size() == at && at + 1 + rest.size() == from.size() && before.size() == after.size() + 1;
    Rules without = ahead;
    without.insert(without.end(), rest.begin(), rest.end());
    Rules with = ahead;
    with.push_back(from[at]);
    with.insert(with.end(), rest.begin(), rest.end());
    return Walks(account, with, without);
  };
  // Rules first..last that all decide alike answer alike in any order.
  const auto alike = [&](std::size_t first, std::size_t last) {
    const RRuleParts head = ParseRule(before[first]);
    for (std::size_t i = first + 1; i <= last; ++i) {
      if (!DecidesAlike(head, ParseRule(before[i]))) return false;
    }
    return true;
  };
  const auto both = [&](const Rules& from, std::size_t at, const Rules& into, std::size_t to, const std::string& rule) {
    std::optional<RWidening> found = dropped(from, at);
    return found ? found : added(into, to, rule);
  };
  const auto same = [](const Rules& a, std::size_t from, std::size_t to, const Rules& b, std::size_t at) {
    return std::equal(a.begin() + static_cast<std::ptrdiff_t>(from), a.begin() + static_cast<std::ptrdiff_t>(to),
                      b.begin() + static_cast<std::ptrdiff_t>(at));
  };
  const std::size_t first = static_cast<std::size_t>(
      std::mismatch(before.begin(), before.end(), after.begin(), after.end()).first - before.begin());
  if (after.size() == before.size() + 1 && same(after, first + 1, after.size(), before, first)) {
    return added(after, first, after[first]);
  }
  if (before.size() == after.size() + 1 && same(before, first + 1, before.size(), after, first)) {
    return dropped(before, first);
  }
  if (before.size() != after.size() || first == before.size()) return some;
  std::size_t last = before.size() - 1;
  while (before[last] == after[last]) --last;
  if (first == last) return both(before, first, after, first, after[first]);  // replaced
  const bool reordered = std::is_permutation(before.begin() + static_cast<std::ptrdiff_t>(first),
                                             before.begin() + static_cast<std::ptrdiff_t>(last) + 1,
                                             after.begin() + static_cast<std::ptrdiff_t>(first));
  if (reordered && alike(first, last)) return std::nullopt;
  // Moved later: after holds before[first + 1 .. last], then before[first].
  if (after[last] == before[first] && same(after, first, last, before, first + 1)) {
    return both(before, first, after, last, before[first]);
  }
  // Moved earlier: before[last] comes first.
  if (after[first] == before[last] && same(after, first + 1, last + 1, before, first)) {
    return both(before, last, after, first, before[last]);
  }
  // Two swapped: both dropped, then both added where they stand after.
  if (after[first] == before[last] && after[last] == before[first] && same(after, first + 1, last, before, first + 1)) {
    Rules without = before;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(first));
    std::optional<RWidening> found = dropped(before, first);
    if (!found) found = dropped(without, last - 1);
    if (!found) found = added(after, first, after[first]);
    if (!found) found = added(after, last, after[last]);
    return found;
  }
  return some;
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
  if (widening.kind == RWidening::Kind::kTooLarge) {
    if (!widening.path.empty()) {
      return "550 The change is too large to check: the pattern " + widening.path +
             " keeps too many names apart; make it in smaller steps";
    }
    return "550 The change is too large to check; make it in smaller steps";
  }
  return "550 The change gives " + widening.account + " " + widening.right + " on " + widening.path +
         ", which the administrator does not hold";
}
