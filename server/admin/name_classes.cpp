#include "server/admin/name_classes.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <set>
#include <unordered_set>
#include <utility>

#include "server/runtime/text_utils.h"
#include "server/runtime/wildcard_match.h"

namespace {

// A name's start: "." and ".." are told apart from other names.
enum Start : std::uint8_t { kEmpty, kDot, kDotDot, kOther };

Start After(Start start, char c) {
  if (start == kEmpty) return c == '.' ? kDot : kOther;
  if (start == kDot) return c == '.' ? kDotDot : kOther;
  return kOther;
}

char Readable(char c) { return FoldLower(c); }

}  // namespace

std::string RWildcardReader::State::Key() const {
  std::string key;
  key += static_cast<char>(kind);
  key += static_cast<char>(p & 0xff);
  key += static_cast<char>(p >> 8);
  key += static_cast<char>(anchor & 0xff);
  key += static_cast<char>(anchor >> 8);
  key += canRetry ? '1' : '0';
  key += started ? '1' : '0';
  key += look;
  return key;
}

RWildcardReader::RWildcardReader(std::string pattern) : pattern_(std::move(pattern)) {
  State start;
  if (pattern_ == "*" || pattern_ == "*.*") start.kind = State::kAll;
  Intern(start);
}

int RWildcardReader::Intern(State state) {
  state.accepts = AcceptsAtEnd(state);
  auto [at, fresh] = ids_.emplace(state.Key(), static_cast<int>(states_.size()));
  if (fresh) states_.push_back(std::move(state));
  return at->second;
}

bool RWildcardReader::AcceptsAtEnd(const State& s) const {
  switch (s.kind) {
    case State::kAll: return true;
    case State::kNone:
    case State::kSearch: return false;
    case State::kRun: break;
  }
  return s.p == pattern_.size() || (s.p + 1u == pattern_.size() && pattern_[s.p] == '*');
}

int RWildcardReader::Next(int state, char c) {
  const std::uint32_t key = static_cast<std::uint32_t>(state) * 256u + static_cast<unsigned char>(c);
  const auto at = next_.find(key);
  if (at != next_.end()) return at->second;
  const int id = Intern(Step(states_[state], c));
  next_.emplace(key, id);
  return id;
}

// The matcher's loop run on the characters it may still look at (the
// look-back, then c), until it needs the next character or has its answer.
RWildcardReader::State RWildcardReader::Step(const State& from, char c) const {
  State to;
  to.started = true;
  if (from.kind == State::kAll || from.kind == State::kNone) {
    to.kind = from.kind;
    return to;
  }
  const std::string_view pattern = pattern_;
  const auto same = [](char a, char b) { return FoldUpper(a) == FoldUpper(b); };
  const auto search = [&](std::size_t anchor) {
    to.kind = State::kSearch;
    to.anchor = static_cast<std::uint16_t>(anchor);
    return to;
  };
  const auto none = [&] {
    to.kind = State::kNone;
    return to;
  };
  std::string name;
  std::size_t n = 0;
  std::size_t p = from.p;
  std::size_t anchor = from.anchor;
  std::size_t retryFrom = 0;
  bool canRetry = from.canRetry;
  // Only the name's real first character may be a leading '.'.
  const bool atStart = !from.started;
  if (from.kind == State::kSearch) {
    name.assign(1, c);
    if (!same(c, pattern[anchor])) return search(anchor);
    canRetry = true;
    n = retryFrom = 1;
    p = anchor + 1;
  } else {
    name = canRetry ? from.look : std::string();
    name += c;
    n = name.size() - 1;
  }
  const auto retry = [&] {
    for (std::size_t i = retryFrom; i < name.size(); ++i) {
      if (same(name[i], pattern[anchor])) {
        n = retryFrom = i + 1;
        p = anchor + 1;
        return true;
      }
    }
    return false;
  };
  for (;;) {
    if (n == name.size()) {
      to.kind = State::kRun;
      to.p = static_cast<std::uint16_t>(p);
      to.anchor = canRetry ? static_cast<std::uint16_t>(anchor) : 0;
      to.canRetry = canRetry;
      if (canRetry) {
        for (std::size_t i = retryFrom; i < name.size(); ++i) to.look += FoldUpper(name[i]);
      }
      return to;
    }
    if (p == pattern.size()) {
      if (!canRetry) return none();
      if (!retry()) return search(anchor);
      continue;
    }
    const char pc = pattern[p];
    if (pc == '*') {
      if (p + 1 == pattern.size()) {
        to.kind = State::kAll;
        return to;
      }
      std::size_t found = n;
      while (found < name.size() && !same(name[found], pattern[p + 1])) ++found;
      if (found == name.size()) return search(p + 1);
      canRetry = true;
      anchor = p + 1;
      n = retryFrom = found + 1;
      p += 2;
    } else if (pc == '?') {
      canRetry = false;
      if (n == 0 && atStart && name[0] == '.') return none();
      ++n;
      ++p;
    } else if (same(name[n], pc)) {
      ++n;
      ++p;
    } else {
      if (!canRetry) return none();
      if (!retry()) return search(anchor);
    }
  }
}

RWildcardReader& RNameClassFinder::Reader(const std::string& pattern) {
  auto at = readers_.find(pattern);
  if (at == readers_.end()) at = readers_.emplace(pattern, RWildcardReader(pattern)).first;
  return at->second;
}

std::optional<std::vector<RNameClass>> RNameClassFinder::Classes(const std::vector<std::string>& patterns,
                                                                 std::size_t& budget) {
  RClassWalk walk;
  for (std::size_t i = 0; i < patterns.size(); ++i) walk.push_back({static_cast<int>(i), false, -1});
  return Classes(patterns, {walk}, budget);
}

namespace {

// Readers no walk asks any more.
constexpr int kUnasked = -1;

// The characters read for names over these patterns: those they name,
// plain letters and digits first so that witnesses read well, then '.',
// then one character none names.
std::string Alphabet(const std::set<char>& named) {
  std::string alphabet;
  for (char c : named) {
    if (c != '\\' && c != '/' && c != '\0' && c != '.') alphabet += Readable(c);
  }
  std::stable_partition(alphabet.begin(), alphabet.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
  alphabet += '.';
  for (char c : std::string_view("abcdefghijklmnopqrstuvwxyz0123456789_-+=~!@#$%&()[]{},;'")) {
    if (named.count(FoldUpper(c)) == 0) {
      alphabet += c;
      break;
    }
  }
  return alphabet;
}

// Readers of distinct patterns, and how the walks read them: which a name
// ending in a state still needs, and how the walks read such a name.
class RWalkReading {
 public:
  RWalkReading(const std::vector<std::string>& patterns, const std::vector<RClassWalk>& walks,
               const std::function<RWildcardReader&(const std::string&)>& reader)
      : walks_(walks), column_(patterns.size()) {
    std::map<std::string, int> seen;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      auto [at, fresh] = seen.emplace(patterns[i], static_cast<int>(readers_.size()));
      if (fresh) readers_.push_back(&reader(patterns[i]));
      column_[i] = at->second;
    }
    for (const RClassWalk& walk : walks) items_ += walk.size();
  }

  std::size_t size() const { return readers_.size(); }
  std::size_t items() const { return items_; }
  RWildcardReader& reader(std::size_t r) const { return *readers_[r]; }
  std::vector<int> Start() const {
    std::vector<int> states(readers_.size());
    for (std::size_t r = 0; r < readers_.size(); ++r) states[r] = readers_[r]->Start();
    return states;
  }
  bool Open(const std::vector<int>& states, std::size_t r) const {
    return states[r] != kUnasked && !readers_[r]->Settled(states[r]);
  }

  // Reads each walk as far as some longer name may still need it; readers
  // met on the way stay asked, the others are dropped.
  void Drop(std::vector<int>& states) {
    std::vector<bool> asked(readers_.size(), false);
    Read(states, true, [&](int r, int applies) {
      if (r >= 0 && applies != 0) asked[static_cast<std::size_t>(r)] = true;
    });
    for (std::size_t r = 0; r < readers_.size(); ++r) {
      if (!asked[r]) states[r] = kUnasked;
    }
  }

  // How the walks read a name ending in states.
  std::string Key(const std::vector<int>& states) {
    std::string key;
    Read(states, false, [&](int r, int applies) {
      if (r == -2) key += '|';
      else key += static_cast<char>('0' + applies);
    });
    return key;
  }

  // Whether a name ending in states matches pattern i (a dropped reader:
  // no).
  bool Matches(const std::vector<int>& states, std::size_t i) const {
    const int r = column_[i];
    const int state = states[static_cast<std::size_t>(r)];
    return state != kUnasked && readers_[static_cast<std::size_t>(r)]->Accepts(state);
  }

 private:
  // Visits the items each walk reads: the reader (-1 for none; -2 ends a
  // walk) and whether the item applies (1), does not (0), or, where
  // settledOnly, may yet (2).
  template <typename Visit>
  void Read(const std::vector<int>& states, bool settledOnly, const Visit& visit) {
    for (const RClassWalk& walk : walks_) {
      tags_.clear();
      for (const RClassItem& item : walk) {
        if (item.tag >= 0 && std::find(tags_.begin(), tags_.end(), item.tag) != tags_.end()) continue;
        int r = -1;
        int applies = 1;
        if (item.pattern >= 0) {
          r = column_[static_cast<std::size_t>(item.pattern)];
          const int state = states[static_cast<std::size_t>(r)];
          const RWildcardReader& reader = *readers_[static_cast<std::size_t>(r)];
          if (state == kUnasked) applies = 0;
          else if (settledOnly && !reader.Settled(state)) applies = 2;
          else applies = reader.Accepts(state) ? 1 : 0;
        }
        visit(r, applies);
        if (applies != 1) continue;
        if (item.total) break;
        if (item.tag >= 0) tags_.push_back(item.tag);
      }
      visit(-2, 0);
    }
  }

  const std::vector<RClassWalk>& walks_;
  std::vector<RWildcardReader*> readers_;
  std::vector<int> column_;
  std::size_t items_ = 0;
  std::vector<int> tags_;
};

// The characters the patterns name, folded.
std::set<char> NamedChars(const std::vector<std::string>& patterns) {
  std::set<char> chars;
  for (const std::string& pattern : patterns) {
    for (char c : pattern) chars.insert(FoldUpper(c));
  }
  return chars;
}

// Lowers budget by units where it holds them.
bool Spend(std::size_t& budget, std::size_t units) {
  if (budget < units) return false;
  budget -= units;
  return true;
}

std::string StatesKey(const std::vector<int>& states) {
  return std::string(reinterpret_cast<const char*>(states.data()), states.size() * sizeof(int));
}

}  // namespace

int RNameReading::Next(int state, char c) const {
  std::size_t at = named_.find(FoldUpper(c));
  if (at == std::string::npos) at = alphabet_.size() - 1;  // a character no pattern names
  return next_[static_cast<std::size_t>(state)][at];
}

std::optional<RNameReading> RNameClassFinder::ReadNames(const std::vector<std::string>& patterns,
                                                       const std::vector<RClassWalk>& walks, std::size_t& budget) {
  RWalkReading reading(patterns, walks, [&](const std::string& p) -> RWildcardReader& { return Reader(p); });
  const auto spend = [&](std::size_t units) { return Spend(budget, units); };
  std::set<char> chars = NamedChars(patterns);
  RNameReading names;
  names.alphabet_ = Alphabet(chars);
  for (const char c : names.alphabet_) names.named_ += FoldUpper(c);
  names.named_.pop_back();  // the character none names is read for all such

  std::unordered_map<std::string, int> ids;
  std::map<std::string, int> readings;
  std::vector<std::vector<int>> states;
  const auto intern = [&](std::vector<int> node) {
    std::string key = StatesKey(node);
    auto [at, fresh] = ids.emplace(std::move(key), static_cast<int>(states.size()));
    if (fresh) {
      std::vector<bool> matches(patterns.size());
      for (std::size_t i = 0; i < patterns.size(); ++i) matches[i] = reading.Matches(node, i);
      names.matches_.push_back(std::move(matches));
      names.reading_.push_back(readings.emplace(reading.Key(node), static_cast<int>(readings.size())).first->second);
      states.push_back(std::move(node));
    }
    return at->second;
  };
  if (!spend(reading.items() + 1)) return std::nullopt;
  std::vector<int> first = reading.Start();
  reading.Drop(first);
  intern(std::move(first));
  for (std::size_t id = 0; id < states.size(); ++id) {
    ++explored_;
    std::vector<int> row;
    for (const char c : names.alphabet_) {
      std::vector<int> next = states[id];
      std::size_t open = 0;
      bool settled = false;
      for (std::size_t r = 0; r < reading.size(); ++r) {
        if (!reading.Open(next, r)) continue;
        ++open;
        next[r] = reading.reader(r).Next(next[r], c);
        if (!reading.reader(r).Settled(next[r])) continue;
        if (reading.reader(r).Accepts(next[r])) settled = true;
        else next[r] = kUnasked;
      }
      if (!spend(open + 1 + (settled ? reading.items() : 0))) return std::nullopt;
      if (settled) reading.Drop(next);
      row.push_back(intern(std::move(next)));
    }
    names.next_.push_back(std::move(row));
  }
  return names;
}

std::optional<std::vector<RNameClass>> RNameClassFinder::Classes(const std::vector<std::string>& patterns,
                                                                 const std::vector<RClassWalk>& walks,
                                                                 std::size_t& budget, const RNameReading* names) {
  RWalkReading reading(patterns, walks, [&](const std::string& p) -> RWildcardReader& { return Reader(p); });
  const auto spend = [&](std::size_t units) { return Spend(budget, units); };
  std::set<char> chars = NamedChars(patterns);
  if (names) chars.insert(names->named().begin(), names->named().end());
  const std::string alphabet = Alphabet(chars);

  struct Node {
    std::vector<int> states;  // per reader; kUnasked where no walk asks it
    int names;                // the name reading's state
    Start start;
    std::string name;
  };
  const auto keyOf = [](const Node& node) {
    std::string key = StatesKey(node.states);
    key.append(reinterpret_cast<const char*>(&node.names), sizeof(node.names));
    key += static_cast<char>(node.start);
    return key;
  };

  std::unordered_set<std::string> visited;
  std::deque<Node> queue;
  Node first{reading.Start(), names ? names->Start() : -1, kEmpty, {}};
  if (!spend(reading.items() + 1)) return std::nullopt;
  reading.Drop(first.states);
  visited.insert(keyOf(first));
  queue.push_back(std::move(first));

  std::unordered_set<std::string> emitted;
  std::vector<RNameClass> classes;
  while (!queue.empty()) {
    Node node = std::move(queue.front());
    queue.pop_front();
    ++explored_;
    if (node.start == kOther) {
      std::string key = reading.Key(node.states);
      if (names) key += std::to_string(names->ReadingOf(node.names));
      if (!spend(key.size() + 1)) return std::nullopt;
      if (emitted.insert(std::move(key)).second) {
        if (!spend(patterns.size() + 1)) return std::nullopt;
        RNameClass cls{node.name, std::vector<bool>(patterns.size()), node.names};
        for (std::size_t i = 0; i < patterns.size(); ++i) cls.matches[i] = WildcardMatch(node.name, patterns[i]);
        classes.push_back(std::move(cls));
      }
    }
    std::size_t open = 0;
    for (std::size_t r = 0; r < reading.size(); ++r) open += reading.Open(node.states, r) ? 1 : 0;
    for (char c : alphabet) {
      if (!spend(open + 1)) return std::nullopt;
      Node next{node.states, names ? names->Next(node.names, c) : -1, After(node.start, c), node.name + c};
      bool settled = false;
      for (std::size_t r = 0; r < reading.size(); ++r) {
        if (!reading.Open(next.states, r)) continue;
        int& state = next.states[r];
        state = reading.reader(r).Next(state, c);
        if (!reading.reader(r).Settled(state)) continue;
        // A reader that matches no longer name decides nothing; one that
        // matches every longer name may end a walk's reading early.
        if (reading.reader(r).Accepts(state)) settled = true;
        else state = kUnasked;
      }
      if (settled) {
        if (!spend(reading.items() + 1)) return std::nullopt;
        reading.Drop(next.states);
      }
      std::string key = keyOf(next);
      if (visited.count(key) != 0) continue;
      visited.insert(std::move(key));
      queue.push_back(std::move(next));
    }
  }
  return classes;
}
