// RNameClass, RNameClassFinder: how the names at one position of a path
// fall into classes by which of a set of patterns (names and wildcards, as
// WildcardMatch compares them) they match, with one shortest witness name
// per non-empty class.
//
// Each pattern is read by RWildcardReader (the matcher of rule paths and
// WildcardMatch), which has finitely many states. Characters
// that no pattern names (folded) behave alike, as do all characters but '.'
// in a name's first place. A breadth-first walk over the product of the
// patterns' readers, over the characters the patterns name plus '.' and one
// character none names, reaches every product state by a shortest name;
// each product state fixes which patterns match. Names "." and ".." are no
// names a folder holds and are never witnesses. Created and used on one
// thread; pure.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/runtime/wildcard_reader.h"

struct RNameClass {
  std::string witness;        // a shortest name of the class
  std::vector<bool> matches;  // per pattern, in the order given
  int names = -1;             // the state of the name reading after the witness, where one was given
};

// One rule of a walk as the finder sees it at one position.
struct RClassItem {
  int pattern = -1;    // the pattern whose match makes the rule apply here; -1: it applies whatever the name
  bool total = false;  // where it applies it decides every request the walk is asked
  int tag = -1;        // rules of one tag (>= 0) decide alike where they apply: after one, the others never decide
};
// A walk's rules in its order.
using RClassWalk = std::vector<RClassItem>;

// The rules on names, read once for a whole judgement since they read
// alike at every position: a finite reader of names whose states tell,
// per name pattern, whether a name ending there matches it, names whose
// walks (of rules on names only) read alike sharing a state. A pattern no
// walk asks any more (behind a rule that decided everything) reads as no
// match. Immutable once made.
class RNameReading {
 public:
  int Start() const { return 0; }
  int Next(int state, char c) const;
  // Where c is read in the table, and the state after it so: for a search
  // that reads the same characters many times.
  int Column(char c) const;
  int NextIn(int state, int column) const {
    return next_[static_cast<std::size_t>(state) * alphabet_.size() + static_cast<std::size_t>(column)];
  }
  bool Matches(int state, std::size_t pattern) const { return matches_[static_cast<std::size_t>(state)][pattern]; }
  // How the walks read a name ending in state; equal for states read alike.
  int ReadingOf(int state) const { return reading_[static_cast<std::size_t>(state)]; }
  // The characters the patterns name (folded), '.' among them.
  const std::string& named() const { return named_; }
  std::size_t states() const { return matches_.size(); }

 private:
  friend class RNameClassFinder;
  std::string named_;
  std::string alphabet_;  // what is read: named_ and one character none names
  std::vector<int> next_;  // per state and character of the alphabet
  std::vector<std::vector<bool>> matches_;
  std::vector<int> reading_;
};

class RNameClassFinder {
 public:
  // The classes of names by the given patterns, one per way the names can
  // read to the walks: a name's class is, in each walk, which rules apply
  // up to the first that decides everything (later rules of a tag that
  // applied left out). Names whose walks read alike share a class. The
  // product of the patterns' readers is explored once per reachable state,
  // where a state keeps only the readers some walk may still ask; so rules
  // behind a decided one cost nothing more. None when the budget runs out
  // (a step costs one more than the readers still asked; budget is lowered
  // by what was used).
  // With names given, the walks hold the other rules only; the rules on
  // names are read by names, and a class is one reading of both.
  std::optional<std::vector<RNameClass>> Classes(const std::vector<std::string>& patterns,
                                                 const std::vector<RClassWalk>& walks, std::size_t& budget,
                                                 const RNameReading* names = nullptr);
  // The reading of the given name patterns by walks of rules on names.
  std::optional<RNameReading> ReadNames(const std::vector<std::string>& patterns,
                                        const std::vector<RClassWalk>& walks, std::size_t& budget);
  // Every subset of matched patterns its own class.
  std::optional<std::vector<RNameClass>> Classes(const std::vector<std::string>& patterns, std::size_t& budget);

  // How many product states the finder explored, for tests and benches.
  std::size_t explored() const { return explored_; }

  // Once stop turns true, every search gives up as if its budget ran out.
  void StopWhen(const std::atomic<bool>* stop) { stop_ = stop; }

 private:
  bool Stopped() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }
  const std::atomic<bool>* stop_ = nullptr;
  RWildcardReader& Reader(const std::string& pattern);
  std::map<std::string, RWildcardReader> readers_;
  std::size_t explored_ = 0;
};
