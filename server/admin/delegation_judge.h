// RDelegationJudge: whether a change of an account's rules, made by a
// Domain or Group administrator, hands on a right the administrator does
// not hold.
//
// After the change the account may do nothing that it could not do before
// and that the administrator may not do by its own rules. Every side is
// asked of the session's own question of the rules (CheckPathRules: the
// walk, and a folder's own rule for removing, renaming or changing it),
// for every path right (R W A M C D E L, entering a folder), as a file and
// as a folder, at
// places derived from the rules of the three walks (the administrator's,
// the account's before and after). Only an answer the account gains and
// the administrator lacks is a widening; a reorder that changes no answer
// is no change.
//
// Which paths the argument covers: every path a session can name. Its
// length is bounded (a longer path is granted nothing, and no place asked
// is longer); "." and ".." never name a folder's entry, so no witness is
// one; a device name (CON, NUL, ...) or a name holding '*' or '?' is a
// name like any other to the walk, so it falls in the class of names that
// read alike and is covered by that class's witness. That holds for a
// path's first component too: besides the drive letters (one per class,
// letters the rules name first), every other class of first components
// the rules' drive parts and the walk's cut (WalkTarget: C and D below
// "CON:" are asked at "CON:", below "ab" at the path) tell apart is
// asked ("CON:", "ab:" where a rule says "*:\"; "?:\" matches any one
// character before the ':', so "1:" too, but not "CON:"). Nothing opens there, but the walk grants
// there what the rules say, so an account's "*:\|R" is a widening over an
// administrator's "?:\|RWLP". Shares ("\\server\share") and the rule on
// everything are asked as they are written.
//
// Why the places cover every path. A rule decides a path only where its
// path matches the target fully, just above or just inside (MatchRulePath);
// for a rule of k components that depends only on whether the target's
// first min(m, k) components each match the rule's component at the same
// position, and on the target's length m against k. A rule without '\'
// looks at the last component only; the rule '\' matches everywhere. C and
// D take as target where the session's walk asks them (WalkTarget: the
// parent below a drive's folder, or below a first component longer than a
// drive's, "CON:\a" on "CON:"), all other rights the path; the folder
// tests ask whether the path is a folder.
// So a path's walks are fixed by its length, the rules whose leading
// components match its own, the same for its parent, which rules on names
// its last component matches, and file or folder. Paths grow one position
// at a time from each class of drive letters and from the start "\" of a
// share path; a root asks every rule (plain rules compare as text). Past
// three components beyond the longest live rule nothing new can happen,
// and a path longer than the walk reads is granted nothing, so growth
// stops there.
//
// Classes, and how the work grows. At one position names fall into
// classes by how the walks read them: in each walk (administrator, before,
// after), which rules apply up to the first that decides every request
// (and of rules that decide alike, only the first); so a name's class is
// the first applying rules of the walks, not the set of patterns it
// matches. They are found by exploring the product of the patterns'
// readers (finite: the matcher looks back a bounded way) once per
// reachable state, a state keeping only the readers some walk may still
// ask; the rules on names are read once for the whole judgement and
// joined to each position's path patterns. A position where the account's
// walks hold the rules that may decide there and below in one order
// (before and after alike) is skipped whole, and below a folder the rules
// no walk may still ask there are left out, so positions alike share one
// exploration. Hence the work grows with the reachable reader states (for
// n keyword patterns like *word* about the sum of their lengths, times the
// rule each walk meets first), with the positions where the account's
// walks differ, and with the rules at each times those states; not with
// the subsets of patterns. Patterns that may still fail after a name began
// to match them (a '?' ends the retrying of an earlier '*', as in *a?a*0)
// keep apart which of them can still match, so their states grow with the
// subsets of such patterns: a handful fit the budget, a dozen do not (a
// date shape *2000-??-*, a code *a?a*0), and the refusal names the first
// such pattern of the search that ran out. Telling them apart in fewer
// states would need a reader other than the session's own, which every
// judgement must ask.
//
// An account with no rules before (new, a copy, or enabled again) is
// judged as the adds that build its walk, one rule at a time in its order
// (Built in the source says why that is exact), so a new account of 150
// keyword markers costs what 150 one-rule adds cost.
//
// A step (one rule added, dropped, replaced or moved) is first judged on
// the rules it touches (StepHandsOnNothing in the source says why that is
// exact where it finds nothing), so one rule added among 50 or 100 keyword
// rules, or one dropped ahead of a broader grant, costs what that rule
// costs; rules that decide alike wherever both apply, swapped or moved
// among each other, change no answer. Where the step finds a widening at
// a place the whole walks widen too, that is the answer.
// Places whose deciding rules read alike (in order, with their flags and
// how each matches) share one walk.
//
// The work is bounded by a fixed budget (rules, reader steps and walks
// looked at) for a whole request: one judge judges every account a
// request touches (every member of a group; a copy), and once the budget
// is spent every further judgement is "too large" and the request is
// refused. A judgement's tables are given back when it ends; a judge keeps
// only the keys of the changes it passed.
//
//   RDelegationJudge judge(adminRules);  // one per request
//   if (auto w = judge.Judge("bob", rulesBefore, rulesAfter)) refuse(WideningReply(*w));
//
// Rules are whole walks, judged as written: the account's own, then its
// groups' in order; a disabled account has none. Accounts whose changes
// share a ShareKey share one judgement: a name only the account's own
// rules use at a position is replaced there by its class, so many members
// with folders of their own cost one judgement plus a key each. Pure (no
// disk, no store, no globals); one judge per thread, any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "server/manager/path_rights.h"

struct RWidening {
  enum class Kind {
    kWidening,  // the account gains right on path, which the administrator lacks
    kTooLarge,  // the judgement ran out of its budget
  };
  Kind kind = Kind::kWidening;
  std::string account;
  std::string right;  // a rule letter (R W A M C D E L), or "entry" for entering a folder
  std::string path;   // a place the rules name, or a class of places ("any file matching *.key in C:\data");
                      // for kTooLarge, the pattern that made it too costly, where one did
};

// A place the walks were asked at: a path, as a file or a folder, for a
// right (an RSecRequestType of kPathRightTypes).
struct RJudgedPlace {
  std::string path;
  bool folder = false;
  int type = 0;
};

class RDelegationJudge {
 public:
  // Work one request may do, counted in rules, reader steps and walks
  // looked at (a few seconds on one core); an account of 300 folder and
  // 300 name rules takes a small part of it.
  static constexpr std::size_t kDefaultBudget = 24'000'000;

  explicit RDelegationJudge(std::vector<std::string> adminRules, std::size_t budget = kDefaultBudget);

  // Once stop turns true (nobody waits for the answer any more), the
  // judgement ends where it spends its budget next, as "too large".
  void StopWhen(const std::atomic<bool>& stop) { stop_ = &stop; }

  // A place where account may do after what it could not before and the
  // administrator may not, or "too large"; none when nothing is handed on.
  std::optional<RWidening> Judge(std::string_view account, const std::vector<std::string>& before,
                                 const std::vector<std::string>& after);

  // Changes with equal keys get the same verdict from this judge (up to the
  // names in a refusal's place).
  std::string ShareKey(const std::vector<std::string>& before, const std::vector<std::string>& after) const;

  // The judge's cost so far, for tests and benches: the walks it made, the
  // reader states it explored and the budget it spent.
  std::size_t walks() const { return walks_; }
  std::size_t explored() const { return explored_; }
  std::size_t spent() const { return budget_ - left_; }

 private:
  // The walks judged whole.
  std::optional<RWidening> Walks(std::string_view account, const std::vector<std::string>& before,
                                 const std::vector<std::string>& after);
  // An account that held no rules judged as the adds that build after,
  // one rule at a time in its order (the source says why that is exact).
  std::optional<RWidening> Built(std::string_view account, const std::vector<std::string>& after);
  // One step judged exactly: on what it touches first, whole where that
  // finds something the step's own walks may not show.
  std::optional<RWidening> StepJudged(std::string_view account, const std::vector<std::string>& before,
                                      const std::vector<std::string>& after);
  // A change of one step (a rule added, dropped, replaced or moved) judged
  // on what the step touches: none when that shows nothing handed on, a
  // widening (which the whole walks may yet not show) otherwise, or "too
  // large".
  std::optional<RWidening> StepHandsOnNothing(std::string_view account, const std::vector<std::string>& before,
                                              const std::vector<std::string>& after);

  // Whether the walks widen at place, asked of the session's question.
  bool WidensAt(const RJudgedPlace& place, const std::vector<std::string>& before,
                const std::vector<std::string>& after);

  std::vector<std::string> admin_;
  RJudgedPlace witness_;  // where the last walks judged found a widening
  std::size_t budget_;
  std::size_t left_;
  std::size_t explored_ = 0;
  std::unordered_set<std::string> passed_;  // share keys judged with nothing handed on
  std::size_t walks_ = 0;
  const std::atomic<bool>* stop_ = nullptr;
  bool whole_ = false;  // the step's own judgement judged the whole walks
};

// The session's question of the rules (CheckPathRules) for one right (an RSecRequestType of
// kPathRightTypes) on a host where the folders are those above path, and
// path itself when folder.
bool ProbeGrants(const std::vector<std::string>& rules, std::string_view path, bool folder, int type);

// The message of a refusal: "550 The change gives <account> <right> on
// <place>, which the administrator does not hold", or "550 The change is
// too large to check; make it in smaller steps" (with ": the pattern
// <pattern> keeps too many names apart" before the ';' where one did).
std::string WideningReply(const RWidening& widening);
