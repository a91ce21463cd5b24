// RDelegationJudge: whether a change of an account's rules, made by a
// Domain or Group administrator, hands on a right the administrator does
// not hold.
//
// After the change the account may do nothing that it could not do before
// and that the administrator may not do by its own rules. Every side is
// asked of the session's own rule walk (CheckPathRules), for every path
// right (R W A M C D E L, entering a folder), as a file and as a folder, at
// places derived from the rules of the three walks (the administrator's,
// the account's before and after). Only an answer the account gains and
// the administrator lacks is a widening; a reorder that changes no answer
// is no change.
//
// Why the places cover every path. A rule decides a path only where its
// path matches the target fully, just above or just inside (MatchRulePath);
// for a rule of k components that depends only on whether the target's
// first min(m, k) components each match the rule's component at the same
// position, and on the target's length m against k. A rule without '\'
// looks at the last component only; the rule '\' matches everywhere. C and
// D take the parent as target (for paths of three or more components), all
// other rights the path; the folder tests ask whether the path is a folder.
// So a path's walks are fixed by its length, the set A of rules whose
// leading components match its own, the same set for its parent, the class
// of its last component against the name rules, and file or folder. At one
// position names fall into classes by which component patterns there they
// match (a plain name matches itself only, case folded); a product of one
// automaton per pattern finds one shortest witness per non-empty class (the
// matcher reads names with a bounded look-back, so each pattern's automaton
// is finite; characters no pattern names behave alike). Paths grow one
// position at a time from each class of drive letters and from the start
// "\" of a share path, keeping one shortest path per distinct A, and as
// leaves every class of the last component against the live patterns and
// the name rules; a root asks every rule (plain rules compare as text).
// Past three components beyond the longest live rule nothing new can
// happen, and a path longer than the walk reads is granted nothing, so
// growth stops there. Hence every combination of matches some path
// realises is asked at least once. Places whose deciding rules read alike
// (in order, with their flags and how each matches) share one walk.
//
// The work is bounded by a fixed budget (rules and automaton steps looked
// at); where it runs out the verdict is "too large" and the change is
// refused.
//
//   RDelegationJudge judge(adminRules);
//   if (auto w = judge.Judge("bob", rulesBefore, rulesAfter)) refuse(WideningReply(*w));
//
// Rules are whole walks: the account's own, then its groups' in order; a
// disabled account has none. Accounts whose changes share a ShareKey share
// one judgement: a name only the account's own rules use at a position is
// replaced there by its class, so many members with folders of their own
// cost one judgement plus a key each. Pure (no disk, no store, no globals);
// one judge per thread, any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

struct RWidening {
  enum class Kind {
    kWidening,  // the account gains right on path, which the administrator lacks
    kTooLarge,  // the judgement ran out of its budget
  };
  Kind kind = Kind::kWidening;
  std::string account;
  std::string right;  // a rule letter (R W A M C D E L), or "entry" for entering a folder
  std::string path;   // a place the rules name, or a class of places ("any file matching *.key in C:\data")
};

class RDelegationJudge {
 public:
  // Work one judgement may do, counted in rules and automaton steps looked
  // at (one to three seconds on one core); an account of 300 folder and 300
  // name rules takes a tenth of it.
  static constexpr std::size_t kDefaultBudget = 24'000'000;

  explicit RDelegationJudge(std::vector<std::string> adminRules, std::size_t budget = kDefaultBudget);

  // A place where account may do after what it could not before and the
  // administrator may not, or "too large"; none when nothing is handed on.
  std::optional<RWidening> Judge(std::string_view account, const std::vector<std::string>& before,
                                 const std::vector<std::string>& after);

  // Changes with equal keys get the same verdict from this judge (up to the
  // names in a refusal's place).
  std::string ShareKey(const std::vector<std::string>& before, const std::vector<std::string>& after) const;

  // How many walks the judge made (its cost), for tests and benches.
  std::size_t walks() const { return walks_; }

 private:
  std::vector<std::string> admin_;
  std::size_t budget_;
  std::unordered_set<std::string> passed_;  // share keys judged with nothing handed on
  std::size_t walks_ = 0;
};

// The session's walk (CheckPathRules) for one right (an RSecRequestType of
// kPathRightTypes) on a host where the folders are those above path, and
// path itself when folder.
bool ProbeGrants(const std::vector<std::string>& rules, std::string_view path, bool folder, int type);

// The message of a refusal: "550 The change gives <account> <right> on
// <place>, which the administrator does not hold", or "550 The change is
// too large to check; make it in smaller steps".
std::string WideningReply(const RWidening& widening);
