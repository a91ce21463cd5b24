#include "server/admin/name_classes.h"

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_set>
#include <utility>

#include "server/runtime/text_utils.h"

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
  // Equal patterns share a reader and a column.
  std::vector<std::string> distinct;
  std::vector<std::size_t> column(patterns.size());
  {
    std::map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      auto [at, fresh] = seen.emplace(patterns[i], distinct.size());
      if (fresh) distinct.push_back(patterns[i]);
      column[i] = at->second;
    }
  }
  std::vector<RWildcardReader*> readers;
  for (const std::string& pattern : distinct) readers.push_back(&Reader(pattern));

  // The characters read: those the patterns name, '.', and one none names;
  // plain letters and digits first, so that witnesses read well.
  std::set<char> named;
  for (const std::string& pattern : distinct) {
    for (char c : pattern) named.insert(FoldUpper(c));
  }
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

  // A product state keeps only the readers still undecided; the others
  // match every longer name or none.
  struct Node {
    std::vector<std::pair<int, int>> open;  // reader, state
    std::vector<int> all;                   // readers that match whatever follows
    Start start;
    std::string name;
  };
  const auto keyOf = [](const Node& node) {
    std::string key(reinterpret_cast<const char*>(node.open.data()), node.open.size() * sizeof(node.open[0]));
    key += '|';
    key.append(reinterpret_cast<const char*>(node.all.data()), node.all.size() * sizeof(int));
    key += static_cast<char>(node.start);
    return key;
  };
  std::unordered_set<std::string> visited;
  std::deque<Node> queue;
  Node first{{}, {}, kEmpty, {}};
  for (std::size_t i = 0; i < readers.size(); ++i) {
    const int state = readers[i]->Start();
    if (!readers[i]->Settled(state)) first.open.emplace_back(static_cast<int>(i), state);
    else if (readers[i]->Accepts(state)) first.all.push_back(static_cast<int>(i));
  }
  visited.insert(keyOf(first));
  queue.push_back(std::move(first));

  std::map<std::vector<bool>, std::string> witnesses;
  std::vector<RNameClass> classes;
  while (!queue.empty()) {
    Node node = std::move(queue.front());
    queue.pop_front();
    if (node.start == kOther) {
      std::vector<bool> accepts(readers.size());
      for (const auto& [i, state] : node.open) accepts[i] = readers[i]->Accepts(state);
      for (int i : node.all) accepts[i] = true;
      if (witnesses.emplace(accepts, node.name).second) {
        RNameClass cls{node.name, std::vector<bool>(patterns.size())};
        for (std::size_t i = 0; i < patterns.size(); ++i) cls.matches[i] = accepts[column[i]];
        classes.push_back(std::move(cls));
      }
    }
    for (char c : alphabet) {
      // A step costs one per undecided reader.
      if (budget < node.open.size() + 1) return std::nullopt;
      budget -= node.open.size() + 1;
      Node next{{}, node.all, After(node.start, c), node.name + c};
      const std::size_t settledBefore = next.all.size();
      for (const auto& [i, state] : node.open) {
        const int to = readers[i]->Next(state, c);
        if (!readers[i]->Settled(to)) next.open.emplace_back(i, to);
        else if (readers[i]->Accepts(to)) next.all.push_back(i);
      }
      if (next.all.size() != settledBefore) std::sort(next.all.begin(), next.all.end());
      std::string key = keyOf(next);
      if (visited.count(key) != 0) continue;
      visited.insert(std::move(key));
      queue.push_back(std::move(next));
    }
  }
  return classes;
}
