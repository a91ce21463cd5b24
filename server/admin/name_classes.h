// RNameClass, RNameClassFinder: how the names at one position of a path
// fall into classes by which of a set of patterns (names and wildcards, as
// WildcardMatch compares them) they match, with one shortest witness name
// per non-empty class.
//
// WildcardMatch reads a name left to right, looking back at most to the
// last anchor of a '*' it may retry, never further than the pattern is
// long; RWildcardReader runs it one character at a time keeping only that
// look-back, so each pattern has finitely many reader states. Characters
// that no pattern names (folded) behave alike, as do all characters but '.'
// in a name's first place. A breadth-first walk over the product of the
// patterns' readers, over the characters the patterns name plus '.' and one
// character none names, reaches every product state by a shortest name;
// each product state fixes which patterns match. Names "." and ".." are no
// names a folder holds and are never witnesses. Created and used on one
// thread; pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct RNameClass {
  std::string witness;        // a shortest name of the class
  std::vector<bool> matches;  // per pattern, in the order given
};

// One pattern read one character at a time; agrees with WildcardMatch.
class RWildcardReader {
 public:
  explicit RWildcardReader(std::string pattern);

  int Start() const { return 0; }
  int Next(int state, char c);
  bool Accepts(int state) const { return states_[state].accepts; }
  // Whether every longer name gets the same answer.
  bool Settled(int state) const {
    return states_[state].kind == State::kAll || states_[state].kind == State::kNone;
  }
  std::size_t states() const { return states_.size(); }

 private:
  struct State {
    enum Kind : std::uint8_t { kRun, kSearch, kAll, kNone } kind = kRun;
    std::uint16_t p = 0;       // pattern position
    std::uint16_t anchor = 0;  // the pattern position a retry searches for
    bool canRetry = false;
    bool started = false;  // a character was read
    std::string look;      // folded characters read since the retry point
    bool accepts = false;
    std::string Key() const;
  };
  int Intern(State state);
  State Step(const State& from, char c) const;
  bool AcceptsAtEnd(const State& state) const;

  std::string pattern_;
  std::vector<State> states_;
  std::map<std::string, int> ids_;
  std::unordered_map<std::uint32_t, int> next_;  // by state * 256 + unsigned char
};

class RNameClassFinder {
 public:
  // The classes of names by the given patterns; none when the budget runs
  // out (a product state costs one more than there are distinct patterns;
  // budget is lowered by what was used).
  std::optional<std::vector<RNameClass>> Classes(const std::vector<std::string>& patterns, std::size_t& budget);

 private:
  RWildcardReader& Reader(const std::string& pattern);
  std::map<std::string, RWildcardReader> readers_;
};
