// RWildcardReader, WildcardStep: the matcher of file-name wildcards read
// one character at a time. WildcardMatch runs its loop over a whole name
// in one pass, keeping no state; judges of rules keep its states, of
// which each pattern has finitely many: the matcher looks back at most to
// the last anchor of a '*' it may retry, never further than the pattern is
// long. Pure; a reader is used on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Where the matcher stands after some characters of a name.
struct RWildcardState {
  enum Kind : std::uint8_t { kRun, kSearch, kAll, kNone } kind = kRun;
  std::uint16_t p = 0;       // pattern position
  std::uint16_t anchor = 0;  // the pattern position a retry searches for
  bool canRetry = false;
  bool started = false;  // a character was read
  std::string look;      // folded characters read since the retry point
  std::string Key() const;
};

// The state at the start of a name, after one more character, and whether
// a name ending in state matches.
RWildcardState WildcardStart(std::string_view pattern);
RWildcardState WildcardStep(std::string_view pattern, const RWildcardState& from, char c);
bool WildcardAccepts(std::string_view pattern, const RWildcardState& state);

// One pattern read one character at a time, its states kept.
class RWildcardReader {
 public:
  explicit RWildcardReader(std::string pattern);

  int Start() const { return 0; }
  int Next(int state, char c);
  bool Accepts(int state) const { return states_[state].accepts; }
  // Whether every longer name gets the same answer.
  bool Settled(int state) const {
    return states_[state].at.kind == RWildcardState::kAll || states_[state].at.kind == RWildcardState::kNone;
  }
  std::size_t states() const { return states_.size(); }

 private:
  struct State {
    RWildcardState at;
    bool accepts = false;
  };
  int Intern(RWildcardState state);

  std::string pattern_;
  std::vector<State> states_;
  std::map<std::string, int> ids_;
  static constexpr int kUnread = -1;
  std::vector<int> next_;  // by state * 256 + unsigned char; kUnread until stepped
};

