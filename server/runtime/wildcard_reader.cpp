#include "server/runtime/wildcard_reader.h"

#include <utility>

#include "server/runtime/text_utils.h"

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

bool WildcardAccepts(std::string_view pattern, const RWildcardState& s) {
  switch (s.kind) {
    case RWildcardState::kAll: return true;
    case RWildcardState::kNone:
    case RWildcardState::kSearch: return false;
    case RWildcardState::kRun: break;
  }
  return s.p == pattern.size() || (s.p + 1u == pattern.size() && pattern[s.p] == '*');
}

RWildcardReader::RWildcardReader(std::string pattern) : pattern_(std::move(pattern)) {
  Intern(WildcardStart(pattern_));
}

int RWildcardReader::Intern(RWildcardState state) {
  const bool accepts = WildcardAccepts(pattern_, state);
  auto [at, fresh] = ids_.emplace(state.Key(), static_cast<int>(states_.size()));
  if (fresh) states_.push_back({std::move(state), accepts});
  return at->second;
}

int RWildcardReader::Next(int state, char c) {
  const std::uint32_t key = static_cast<std::uint32_t>(state) * 256u + static_cast<unsigned char>(c);
  const auto at = next_.find(key);
  if (at != next_.end()) return at->second;
  const int id = Intern(WildcardStep(pattern_, states_[state].at, c));
  next_.emplace(key, id);
  return id;
}

// The matcher's loop run on the characters it may still look at (the
// look-back, then c), until it needs the next character or has its answer.
RWildcardState WildcardStep(std::string_view pattern, const RWildcardState& from, char c) {
  using State = RWildcardState;
  State to;
  to.started = true;
  if (from.kind == State::kAll || from.kind == State::kNone) {
    to.kind = from.kind;
    return to;
  }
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

