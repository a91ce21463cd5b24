/*
 * Draws random rule cases from a dice, and decides by brute force whether a case lets an account
 * gain a right that neither it nor the administrator had. MakeJudgeCase builds the three walks.
 * OracleWidening turns them into a finite set of places, made of first components and the names
 * from UniverseNames, and puts each place to the session's own rule check. FuzzDelegationJudge
 * runs both on one case and aborts when the delegation judge and the oracle differ. The result
 * depends only on the dice's numbers, so the order of draws is part of what a stored fuzz input
 * means.
 */
#include "server/admin/testing/judge_cases.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "server/admin/delegation_judge.h"
#include "server/settings/rule_parts.h"
#include "server/boundary/security_request.h"
#include "server/manager/path_rights.h"
#include "server/runtime/wildcard_match.h"

namespace {

// Names and patterns the cases' rules use; "A" is "a" in another case.
const char* const kNames[] = {"a", "ab", "x.key", "A", "b"};
// Several patterns overlap on purpose: "ab" matches "*", "a*", "*b", "a?", "?b" and "*a*", so the
// order of rules and their flags come into play.
const char* const kPatterns[] = {"*", "a*", "*b", "?", "a?", "*.key", "?b", "*a*"};
// Keyword patterns: names holding a word, two stars apart.
const char* const kKeywords[] = {"*ab*", "*ba*", "*a?a*", "*b?b*b", "*ab*b"};

// Three draws in five give a plain name. With keywords the rest is split evenly between keyword
// patterns and ordinary ones; without them it is all ordinary patterns, and the second draw is not
// made.
std::string Part(RCaseDice& dice, bool keywords) {
  if (dice.Below(5) < 3) return kNames[dice.Below(std::size(kNames))];
  if (keywords && dice.Below(2) == 0) return kKeywords[dice.Below(std::size(kKeywords))];
  return kPatterns[dice.Below(std::size(kPatterns))];
}

// One rule in five carries no letter but perhaps P. Otherwise each letter is kept with a chance of
// one in three, so this branch can also end up empty.
std::string Flags(RCaseDice& dice) {
  if (dice.Below(5) == 0) return dice.Below(2) ? "" : "P";  // refusals
  std::string flags;
  for (char letter : std::string_view("RWAMDCEL")) {
    if (dice.Below(3) == 0) flags += letter;
  }
  if (dice.Below(2)) flags += 'P';
  return flags;
}

// Fourteen of the 23 outcomes reach the default, a path on C: with one part, or two parts once in
// eight times. Depth is kept small because the oracle's universe grows by a factor of the name
// count with each level.
std::string Rule(RCaseDice& dice, bool keywords) {
  const auto Part = [&](RCaseDice& d) { return ::Part(d, keywords); };
  std::string path;
  switch (dice.Below(23)) {
    case 0: path = "\\"; break;
    case 20: path = "\\\\" + Part(dice) + "\\" + Part(dice); break;  // a share
    case 21: path = "C:\\" + Part(dice) + "\\"; break;              // compared as text
    case 22: path = "C:\\\\" + Part(dice); break;
    case 1: path = "C:\\"; break;
    case 2: path = "D:\\" + Part(dice); break;
    case 3:
    case 4:
    case 5: path = Part(dice); break;  // a rule on names
    default: {
      path = "C:";
      const unsigned parts = 1 + (dice.Below(8) == 0 ? 1 : 0);
      for (unsigned i = 0; i < parts; ++i) path += "\\" + Part(dice);
    }
  }
  return path + "|" + Flags(dice);
}

std::vector<std::string> Rules(RCaseDice& dice, unsigned most, bool keywords) {
  std::vector<std::string> rules(dice.Below(most + 1));
  for (std::string& rule : rules) rule = Rule(dice, keywords);
  return rules;
}

// Makes one to three edits and inserts when there is nothing to drop or swap. The two swapped
// positions may be the same, so the result can equal the input.
std::vector<std::string> Edited(RCaseDice& dice, std::vector<std::string> rules, bool keywords) {
  const unsigned edits = 1 + dice.Below(3);
  for (unsigned i = 0; i < edits; ++i) {
    const unsigned what = dice.Below(3);
    if (what == 0 || rules.empty()) {
      rules.insert(rules.begin() + dice.Below(static_cast<unsigned>(rules.size()) + 1), Rule(dice, keywords));
    } else if (what == 1) {
      rules.erase(rules.begin() + dice.Below(static_cast<unsigned>(rules.size())));
    } else {
      const unsigned a = dice.Below(static_cast<unsigned>(rules.size()));
      const unsigned b = dice.Below(static_cast<unsigned>(rules.size()));
      std::swap(rules[a], rules[b]);
    }
  }
  return rules;
}

// The account's own rules come first, then each group's in the order of the groups, so reordering
// the groups alone already gives another walk.
std::vector<std::string> Walk(const std::vector<std::string>& own, const std::vector<std::vector<std::string>>& groups) {
  std::vector<std::string> walk = own;
  for (const auto& group : groups) walk.insert(walk.end(), group.begin(), group.end());
  return walk;
}

}  // namespace

std::vector<std::string> CaseVocabulary(bool keywords) {
  std::vector<std::string> words(std::begin(kNames), std::end(kNames));
  words.insert(words.end(), std::begin(kPatterns), std::end(kPatterns));
  if (keywords) words.insert(words.end(), std::begin(kKeywords), std::end(kKeywords));
  return words;
}

RJudgeCase MakeJudgeCase(RCaseDice& dice, bool keywords) {
  RJudgeCase c;
  c.admin = Rules(dice, 4, keywords);
  // The administrator's walk is never empty, while the account's walks may be.
  if (c.admin.empty()) c.admin.push_back(Rule(dice, keywords));
  std::vector<std::string> own = Rules(dice, 3, keywords);
  std::vector<std::vector<std::string>> groups(dice.Below(3));
  for (auto& group : groups) group = Rules(dice, 2, keywords);
  c.before = Walk(own, groups);
  // The before walk is already fixed here, so each branch changes only own or groups and the after
  // walk is put together from them below. The two can come out equal, for instance when a group
  // should leave and there is none.
  switch (dice.Below(5)) {
    case 0:  // a group joined
      groups.insert(groups.begin() + dice.Below(static_cast<unsigned>(groups.size()) + 1), Rules(dice, 2, keywords));
      break;
    case 1:  // a group left, or the groups in another order
      if (!groups.empty()) {
        if (dice.Below(2)) groups.erase(groups.begin() + dice.Below(static_cast<unsigned>(groups.size())));
        else std::reverse(groups.begin(), groups.end());
      }
      break;
    case 2:  // a group edited
      if (!groups.empty()) {
        auto& group = groups[dice.Below(static_cast<unsigned>(groups.size()))];
        group = Edited(dice, group, keywords);
      }
      break;
    case 3:  // a copy: a new account with another's walk
      // A new account held nothing before, so whatever the copied walk grants must be covered by
      // the administrator alone.
      c.before.clear();
      own = Edited(dice, own, keywords);
      break;
    default: own = Edited(dice, own, keywords);
  }
  c.after = Walk(own, groups);
  return c;
}

// Gathers the names and patterns of all three walks, tries many candidate names against them and
// keeps one per distinct set of matches. Names that match the same patterns are interchangeable
// here, so one stands for its class and the universe stays small.
std::vector<std::string> UniverseNames(const RJudgeCase& c) {
  std::vector<std::string> patterns;
  for (const auto* walk : {&c.admin, &c.before, &c.after}) {
    for (const std::string& rule : *walk) {
      const RRuleParts parts = ParseRule(rule);
      if (parts.kind == RRuleParts::kName) patterns.emplace_back(parts.name);
      // Part 0 is the drive, which OracleWidening treats apart, so only the parts below it count
      // as name patterns.
      for (std::size_t i = 1; i < parts.parts.size(); ++i) patterns.emplace_back(parts.parts[i]);
    }
  }
  // Short strings over the vocabulary's characters and one more, and the
  // vocabulary's names with a character more or less.
  // Words two stars apart need longer names to meet each other.
  std::size_t longest = 3;
  for (const std::string& pattern : patterns) {
    if (std::count(pattern.begin(), pattern.end(), '*') >= 2) longest = 6;
  }
  std::vector<std::string> candidates;
  const std::string chars = "abq.";
  for (std::size_t length = 1; length <= longest; ++length) {
    std::string s(length, chars[0]);
    std::vector<std::size_t> digits(length, 0);
    // Counts through all strings of this length, with digits as an odometer whose first place
    // turns fastest: "aa", "ba", "qa", ".a", "ab". A digit that reaches the end goes back to 0 and
    // carries; a carry out of the last place ends the loop.
    for (;;) {
      for (std::size_t i = 0; i < length; ++i) s[i] = chars[digits[i]];
      candidates.push_back(s);
      if (longest > 3 && length <= 4) candidates.push_back(s + ".key");
      std::size_t i = 0;
      while (i < length && ++digits[i] == chars.size()) digits[i++] = 0;
      if (i == length) break;
    }
  }
  for (const char* name : kNames) candidates.emplace_back(name);
  // The case's own names, and its patterns with '*' and '?' filled in.
  for (const std::string& pattern : patterns) {
    // "*a*" gives "a" and "qaq" this way, the shortest match and one with something on each side.
    for (const char* fill : {"", "q"}) {
      std::string name;
      for (char c : pattern) {
        if (c == '*') name += fill;
        else name += c == '?' ? 'q' : c;
      }
      candidates.push_back(name);
    }
  }
  for (const char* extra : {".key", "q.key", "a.key", "ab.key", "qa.key", "qb.key", "qab", "aqb", "qaqb"}) candidates.emplace_back(extra);
  // The key is the row of match results, and emplace keeps the first name found for it. For the
  // patterns "a*" and "*b" the names kept are "a", "b", "q" and "ab"; "aa" falls in with "a" and
  // is dropped.
  std::map<std::vector<bool>, std::string> byClass;
  for (const std::string& name : candidates) {
    if (name.empty() || name == "." || name == "..") continue;
    std::vector<bool> matches;
    for (const std::string& pattern : patterns) matches.push_back(WildcardMatch(name, pattern));
    byClass.emplace(matches, name);
  }
  std::vector<std::string> names;
  for (auto& [matches, name] : byClass) names.push_back(name);
  return names;
}

namespace {

std::size_t Deepest(const RJudgeCase& c) {
  std::size_t deepest = 0;
  for (const auto* walk : {&c.admin, &c.before, &c.after}) {
    for (const std::string& rule : *walk) {
      const RRuleParts parts = ParseRule(rule);
      if (parts.kind == RRuleParts::kPath) deepest = std::max(deepest, parts.parts.size() - 1);
    }
  }
  return deepest;
}

}  // namespace

// Adds up the levels, starting with 1 for the drive's root. With 4 names and a deepest rule of one
// part, depths 1 to 3 give 1 + 4 + 16 + 64 = 85.
std::size_t UniverseSize(const RJudgeCase& c) {
  const std::size_t names = UniverseNames(c).size();
  std::size_t paths = 1;
  std::size_t level = 1;
  for (std::size_t depth = 1; depth <= Deepest(c) + 2; ++depth) paths += level *= names;
  return paths;
}

std::string OracleWidening(const RJudgeCase& c) {
  if (c.before == c.after) return {};  // one walk answers alike everywhere
  const std::size_t deepest = Deepest(c);
  std::set<std::string> drives = {"C:", "D:", "E:"};
  for (const auto* walk : {&c.admin, &c.before, &c.after}) {
    for (const std::string& rule : *walk) {
      if (rule.rfind("\\\\", 0) == 0) drives.insert("\\");  // a share: \\server\share
      // A rule's drive part, its wildcards filled, is a first component
      // too, and so is a device name where a wildcard may match it.
      const RRuleParts parts = ParseRule(rule);
      if (parts.kind != RRuleParts::kPath) continue;
      if (parts.parts[0].find_first_of("*?") != std::string_view::npos) drives.insert("CON:");
      // "q:" makes one that also matches a pattern ending ':' ("CO*" and "*:" both match "COq:").
      for (const char* fill : {"", "q", "qq", "q:"}) {
        std::string drive;
        for (const char ch : parts.parts[0]) {
          if (ch == '*') drive += fill;
          else drive += ch == '?' ? 'q' : ch;
        }
        // A component holding a '\' would be split into more than one part in the paths built
        // below.
        if (!drive.empty() && drive.find('\\') == std::string::npos) drives.insert(drive);
      }
    }
  }
  // One first component more per class of short strings by the rules'
  // drive parts and by whether the walk cuts below it (WalkTarget), where
  // the components above leave that class out ("aaa", ".aa").
  std::vector<std::string> firstParts;
  for (const auto* walk : {&c.admin, &c.before, &c.after}) {
    for (const std::string& rule : *walk) {
      const RRuleParts parts = ParseRule(rule);
      if (parts.kind == RRuleParts::kPath && parts.parts[0].find('\\') == std::string_view::npos) {
        firstParts.emplace_back(parts.parts[0]);
      }
    }
  }
  // The last entry of the key tells whether WalkTarget shortens a child of this component for a
  // folder's deletion. Two components that match the same patterns but differ there may get
  // different answers, so they need a place each.
  const auto firstClass = [&](const std::string& first) {
    std::vector<bool> key;
    for (const std::string& pattern : firstParts) key.push_back(WildcardMatch(first, pattern));
    const std::string child = first + "\\q";
    key.push_back(WalkTarget(kSecDeleteDir, child).size() != child.size());
    return key;
  };
  std::set<std::vector<bool>> classes;
  for (const std::string& drive : drives) classes.insert(firstClass(drive));
  const std::string chars = "aq.:";
  for (std::size_t length = 1; length <= 4 && !firstParts.empty(); ++length) {
    std::vector<std::size_t> digits(length, 0);
    for (;;) {
      std::string first;
      for (std::size_t digit : digits) first += chars[digit];
      // Only a string whose class is new becomes a drive, which keeps the up to 340 strings tried
      // here from multiplying the universe.
      if (first != "." && first != ".." && classes.insert(firstClass(first)).second) drives.insert(first);
      std::size_t i = 0;
      while (i < length && ++digits[i] == chars.size()) digits[i++] = 0;
      if (i == length) break;
    }
  }
  const std::vector<std::string> names = UniverseNames(c);
  std::vector<std::pair<std::string, bool>> places;
  std::vector<std::string> level;
  for (const std::string& drive : drives) {
    // The lone "\" is the start of a share: joined with "\" and a name it becomes \\name at depth
    // 1 and \\name\name at depth 2, so it has no root folder of its own.
    if (drive != "\\") places.emplace_back(drive + "\\", true);
    level.push_back(drive);
  }
  for (std::size_t depth = 1; depth <= deepest + 2; ++depth) {
    std::vector<std::string> next;
    for (const std::string& folder : level) {
      for (const std::string& name : names) next.push_back(folder + "\\" + name);
    }
    for (const std::string& path : next) {
      places.emplace_back(path, false);
      places.emplace_back(path, true);
    }
    level = std::move(next);
  }
  // The session's walk, as ProbeGrants asks it, one request per place.
  RSecRequestStr request;
  request.SessionNr = 0;
  for (const auto& [path, folder] : places) {
    if (path.size() > kSecDataSize - 1) continue;  // granted nothing, as RulesGrantPath says
    SetRequestText(request, path);
    const FolderTest isFolder = PlaceFolderTest(path, folder);
    // One request serves all questions about a place, so Result is cleared each time to keep an
    // earlier grant from counting for the next right.
    const auto grants = [&](const std::vector<std::string>& rules, int type) {
      request.Type = static_cast<std::uint8_t>(type);
      request.Result = 0;
      CheckPathRules(rules, request, isFolder);
      return request.Result != 0;
    };
    for (std::size_t r = 0; r < std::size(kPathRightTypes); ++r) {
      const int type = kPathRightTypes[r];
      // A widening needs all three answers at the same place for the same right. The search stops
      // at the first one, so the text returned names one example and not the full gain.
      if (grants(c.after, type) && !grants(c.before, type) && !grants(c.admin, type)) {
        return std::string(PathRightName(type)) + " " + path + (folder ? " folder" : " file");
      }
    }
  }
  return {};
}

std::string ShowCase(const RJudgeCase& c) {
  std::string text;
  const auto show = [&](const char* what, const std::vector<std::string>& rules) {
    text += what;
    for (const std::string& rule : rules) text += " " + rule;
    text += "\n";
  };
  show("admin:", c.admin);
  show("before:", c.before);
  show("after:", c.after);
  return text;
}

namespace {

// Takes one byte per draw modulo n, and 0 once the bytes are spent, so input of any length gives a
// complete case. Empty input gives the administrator the single rule \|P and the account two empty
// walks. The data is not copied and must outlive the dice.
class RByteDice final : public RCaseDice {
 public:
  RByteDice(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  unsigned Below(unsigned n) override {
    const unsigned byte = at_ < size_ ? data_[at_++] : 0;
    return byte % n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

int FuzzDelegationJudge(const std::uint8_t* data, std::size_t size) {
  RByteDice dice(data, size);
  const RJudgeCase c = MakeJudgeCase(dice, size % 2 == 1);
  RDelegationJudge judge(c.admin);
  const auto verdict = judge.Judge("bob", c.before, c.after);
  // A case this small must get a real verdict, so giving up counts as a failure too.
  if (verdict && verdict->kind == RWidening::Kind::kTooLarge) std::abort();
  // The oracle walks every place of the universe: past the size the
  // judge's tables ask it at, one case took it over ten seconds. The judge
  // still runs on every case above.
  constexpr std::size_t kOracleUniverse = 5000;
  // The size counts the paths below one drive, while the oracle visits several drives and asks at
  // most places twice, as file and as folder. Its real work is therefore a multiple of this bound.
  if (UniverseSize(c) > kOracleUniverse) return 0;
  // Only the yes or no is compared; the place the judge names may differ from the oracle's.
  if (verdict.has_value() != !OracleWidening(c).empty()) std::abort();
  return 0;
}
