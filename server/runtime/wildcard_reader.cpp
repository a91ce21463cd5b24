#include "server/runtime/wildcard_reader.h"

#include <utility>

#include "server/runtime/wildcard_match.h"

#include "server/runtime/text_utils.h"

namespace {

// Where the matcher's loop stopped: the state's fields without its look,
// which only a reader that goes on needs.
struct RStop {
  RWildcardState::Kind kind;
  std::size_t p;
  std::size_t anchor;
  std::size_t retryFrom;  // kRun with canRetry: where the look-back starts
  bool canRetry;
};

// The matcher's loop over name from name position n and pattern position
// p, until the name is spent or the answer is known.
[[gnu::always_inline]] inline RStop RunMatcher(std::string_view pattern, std::string_view name, std::size_t n, std::size_t p, std::size_t anchor,
                 std::size_t retryFrom, bool canRetry, bool atStart) {
  using State = RWildcardState;
  const auto same = [](char a, char b) { return FoldUpper(a) == FoldUpper(b); };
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
    if (n == name.size()) return {State::kRun, p, canRetry ? anchor : 0, retryFrom, canRetry};
    if (p == pattern.size()) {
      if (!canRetry) return {State::kNone, 0, 0, 0, false};
      if (!retry()) return {State::kSearch, 0, anchor, 0, false};
      continue;
    }
    const char pc = pattern[p];
    if (pc == '*') {
      if (p + 1 == pattern.size()) return {State::kAll, 0, 0, 0, false};
      std::size_t found = n;
      while (found < name.size() && !same(name[found], pattern[p + 1])) ++found;
      if (found == name.size()) return {State::kSearch, 0, p + 1, 0, false};
      canRetry = true;
      anchor = p + 1;
      n = retryFrom = found + 1;
      p += 2;
    } else if (pc == '?') {
      canRetry = false;
      if (n == 0 && atStart && name[0] == '.') return {State::kNone, 0, 0, 0, false};
      ++n;
      ++p;
    } else if (same(name[n], pc)) {
      ++n;
      ++p;
    } else {
      if (!canRetry) return {State::kNone, 0, 0, 0, false};
      if (!retry()) return {State::kSearch, 0, anchor, 0, false};
    }
  }
}

bool Accepts(std::string_view pattern, RWildcardState::Kind kind, std::size_t p) {
  switch (kind) {
    case RWildcardState::kAll: return true;
    case RWildcardState::kNone:
    case RWildcardState::kSearch: return false;
    case RWildcardState::kRun: break;
  }
  return p == pattern.size() || (p + 1 == pattern.size() && pattern[p] == '*');
}

// The state after the loop stopped on name, with the characters a retry
// may still reread.
RWildcardState StateAt(const RStop& stop, std::string_view name) {
  RWildcardState to;
  to.started = true;
  to.kind = stop.kind;
  to.p = static_cast<std::uint16_t>(stop.p);
  to.anchor = static_cast<std::uint16_t>(stop.anchor);
  to.canRetry = stop.canRetry;
  if (stop.kind == RWildcardState::kRun && stop.canRetry) {
    for (std::size_t i = stop.retryFrom; i < name.size(); ++i) to.look += FoldUpper(name[i]);
  }
  return to;
}

}  // namespace

std::string RWildcardState::Key() const {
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

RWildcardState WildcardStart(std::string_view pattern) {
  RWildcardState start;
  if (pattern == "*" || pattern == "*.*") start.kind = RWildcardState::kAll;
  return start;
}

bool WildcardAccepts(std::string_view pattern, const RWildcardState& s) { return Accepts(pattern, s.kind, s.p); }

RWildcardReader::RWildcardReader(std::string pattern) : pattern_(std::move(pattern)) {
  Intern(WildcardStart(pattern_));
}

int RWildcardReader::Intern(RWildcardState state) {
  const bool accepts = WildcardAccepts(pattern_, state);
  auto [at, fresh] = ids_.emplace(state.Key(), static_cast<int>(states_.size()));
  if (fresh) {
    states_.push_back({std::move(state), accepts});
    next_.resize(states_.size() * 256, kUnread);
  }
  return at->second;
}

int RWildcardReader::Next(int state, char c) {
  // The judges step the same few states millions of times: a plain table.
  const std::size_t key = static_cast<std::size_t>(state) * 256u + static_cast<unsigned char>(c);
  if (const int known = next_[key]; known != kUnread) return known;
  const int id = Intern(WildcardStep(pattern_, states_[state].at, c));
  next_[key] = id;
  return id;
}

// The matcher's loop run on the characters it may still look at (the
// look-back, then c), until it needs the next character or has its answer.
RWildcardState WildcardStep(std::string_view pattern, const RWildcardState& from, char c) {
  using State = RWildcardState;
  if (from.kind == State::kAll || from.kind == State::kNone) return StateAt({from.kind, 0, 0, 0, false}, {});
  // Only the name's real first character may be a leading '.'.
  const bool atStart = !from.started;
  if (from.kind == State::kSearch) {
    if (FoldUpper(c) != FoldUpper(pattern[from.anchor])) return StateAt({State::kSearch, 0, from.anchor, 0, false}, {});
    const std::string_view name(&c, 1);
    return StateAt(RunMatcher(pattern, name, 1, from.anchor + 1u, from.anchor, 1, true, atStart), name);
  }
  std::string name = from.canRetry ? from.look : std::string();
  name += c;
  return StateAt(RunMatcher(pattern, name, name.size() - 1, from.p, from.anchor, 0, from.canRetry, atStart), name);
}

bool WildcardMatch(std::string_view name, std::string_view pattern) {
  if (pattern == "*" || pattern == "*.*") return true;
  const RStop stop = RunMatcher(pattern, name, 0, 0, 0, 0, false, true);
  return Accepts(pattern, stop.kind, stop.p);
}
