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
  const auto spend = [&](std::size_t units) { return !Stopped() && Spend(budget, units); };
  std::set<char> chars = NamedChars(patterns);
  RNameReading names;
  names.alphabet_ = Alphabet(chars);
  for (const char c : names.alphabet_) names.named_ += FoldUpper(c);
  names.named_.pop_back();  // the character none names is read for all such

  std::unordered_map<std::string, int> ids;
  std::map<std::string, int> readings;
  std::size_t spent = 0;
  std::vector<std::vector<int>> states;
  const auto intern = [&](std::vector<int> node) {
    std::string key = StatesKey(node);
    auto [at, fresh] = ids.emplace(std::move(key), static_cast<int>(states.size()));
    if (fresh) {
      spent += patterns.size() + reading.size() + 1;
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
      // A state kept costs what it holds, so the budget bounds the memory too.
      if (!spend(spent)) return std::nullopt;
      spent = 0;
    }
    names.next_.push_back(std::move(row));
  }
  return names;
}

std::optional<std::vector<RNameClass>> RNameClassFinder::Classes(const std::vector<std::string>& patterns,
                                                                 const std::vector<RClassWalk>& walks,
                                                                 std::size_t& budget, const RNameReading* names) {
  RWalkReading reading(patterns, walks, [&](const std::string& p) -> RWildcardReader& { return Reader(p); });
  const auto spend = [&](std::size_t units) { return !Stopped() && Spend(budget, units); };
  std::set<char> chars = NamedChars(patterns);
  if (names) chars.insert(names->named().begin(), names->named().end());
  const std::string alphabet = Alphabet(chars);

  // The readers' states alone, each stepped once per character: many
  // names-reading states and starts share them, and then cost a look-up.
  struct Readers {
    std::vector<int> states;  // per reader; kUnasked where no walk asks it
    std::vector<int> next;    // per character of the alphabet; -1 until read
    std::string key;          // how the walks read a name ending here
  };
  std::vector<Readers> readers;
  std::unordered_map<std::string, int> readerIds;
  const auto intern = [&](std::vector<int> states) {
    auto [at, fresh] = readerIds.emplace(StatesKey(states), static_cast<int>(readers.size()));
    if (fresh) readers.push_back({std::move(states), {}, {}});
    return at->second;
  };
  // The readers after c, as the walks still ask them; none when the budget ran out.
  const auto step = [&](int id, std::size_t c) -> std::optional<int> {
    if (readers[static_cast<std::size_t>(id)].next.empty()) {
      readers[static_cast<std::size_t>(id)].next.assign(alphabet.size(), -1);
    }
    if (const int known = readers[static_cast<std::size_t>(id)].next[c]; known >= 0) {
      if (!spend(1)) return std::nullopt;
      return known;
    }
    std::vector<int> next = readers[static_cast<std::size_t>(id)].states;
    std::size_t open = 0;
    for (std::size_t r = 0; r < reading.size(); ++r) open += reading.Open(next, r) ? 1 : 0;
    if (!spend(open + 1)) return std::nullopt;
    bool settled = false;
    for (std::size_t r = 0; r < reading.size(); ++r) {
      if (!reading.Open(next, r)) continue;
      int& state = next[r];
      state = reading.reader(r).Next(state, alphabet[c]);
      if (!reading.reader(r).Settled(state)) continue;
      // A reader that matches no longer name decides nothing; one that
      // matches every longer name may end a walk's reading early.
      if (reading.reader(r).Accepts(state)) settled = true;
      else state = kUnasked;
    }
    if (settled) {
      if (!spend(reading.items() + 1)) return std::nullopt;
      reading.Drop(next);
    }
    const std::size_t before = readers.size();
    const int to = intern(std::move(next));
    // A state kept costs what it holds, so the budget bounds the memory too.
    if (readers.size() != before && !spend(reading.size() + 1)) return std::nullopt;
    readers[static_cast<std::size_t>(id)].next[c] = to;
    return to;
  };

  struct Node {
    int readers;  // in readers
    int names;    // the name reading's state
    Start start;
    std::string name;
  };
  const auto keyOf = [](const Node& node) {
    std::string key(reinterpret_cast<const char*>(&node.readers), sizeof(node.readers));
    key.append(reinterpret_cast<const char*>(&node.names), sizeof(node.names));
    key += static_cast<char>(node.start);
    return key;
  };

  std::unordered_set<std::string> visited;
  std::deque<Node> queue;
  if (!spend(reading.items() + 1)) return std::nullopt;
  std::vector<int> start = reading.Start();
  reading.Drop(start);
  Node first{intern(std::move(start)), names ? names->Start() : -1, kEmpty, {}};
  visited.insert(keyOf(first));
  queue.push_back(std::move(first));

  std::unordered_set<std::string> emitted;
  std::vector<RNameClass> classes;
  while (!queue.empty()) {
    Node node = std::move(queue.front());
    queue.pop_front();
    ++explored_;
    if (node.start == kOther) {
      Readers& at = readers[static_cast<std::size_t>(node.readers)];
      if (at.key.empty()) {
        at.key = reading.Key(at.states);
        if (!spend(at.key.size() + 1)) return std::nullopt;
      }
      std::string key = at.key;
      if (names) key += std::to_string(names->ReadingOf(node.names));
      if (!spend(1)) return std::nullopt;
      if (emitted.insert(std::move(key)).second) {
        if (!spend(patterns.size() + 1)) return std::nullopt;
        RNameClass cls{node.name, std::vector<bool>(patterns.size()), node.names};
        for (std::size_t i = 0; i < patterns.size(); ++i) cls.matches[i] = WildcardMatch(node.name, patterns[i]);
        classes.push_back(std::move(cls));
      }
    }
    for (std::size_t c = 0; c < alphabet.size(); ++c) {
      const std::optional<int> to = step(node.readers, c);
      if (!to) return std::nullopt;
      Node next{*to, names ? names->Next(node.names, alphabet[c]) : -1, After(node.start, alphabet[c]),
                node.name + alphabet[c]};
      std::string key = keyOf(next);
      if (visited.count(key) != 0) continue;
      if (!spend(1)) return std::nullopt;
      visited.insert(std::move(key));
      queue.push_back(std::move(next));
    }
  }
  return classes;
}
