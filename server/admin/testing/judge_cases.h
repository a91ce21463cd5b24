// RJudgeCase, RCaseDice: small random requests of a delegated administrator
// and the session's walk as their oracle, for the delegation judge's tests
// and its fuzz target.
//
// A case is an administrator's walk and an account's walks before and
// after a request: its own rules edited (added, dropped, reordered), a
// group joined, left or edited, or an account copied. Rules are folder,
// name and wildcard rules over a small vocabulary of names and patterns
// ('*' and '?' in any part, names the patterns match among them), the rule
// on everything, drive roots, shares and paths with a doubled or trailing
// '\', with any letters of RWAMDCELP.
//
// The oracle asks the session's walk (CheckPathRules on ProbeGrants' host)
// at every path of the case's universe: every sequence of up to the
// deepest rule's parts plus two, on C:, D:, E: (and shares where a rule
// names one; and one first component per class of short strings by the
// rules' drive parts and where the walk asks C and D below it), over one name per class of the case's names and patterns, as
// file and as folder, for every right. The class names are
// found by brute force over short strings, the case's names and its
// patterns filled in (UniverseCoversTheVocabulary in the test shows that
// this finds every class of the generator's vocabulary). For tests and the
// fuzz target only (the library judge_oracles, which no program links).
// Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct RJudgeCase {
  std::vector<std::string> admin;
  std::vector<std::string> before;
  std::vector<std::string> after;
};

// Where a case's choices come from.
class RCaseDice {
 public:
  virtual ~RCaseDice() = default;
  // A number below n (n > 0).
  virtual unsigned Below(unsigned n) = 0;
};

// With keywords, parts are also patterns of words two stars apart
// ("*ab*", "*a?a*").
RJudgeCase MakeJudgeCase(RCaseDice& dice, bool keywords = false);

// The names and patterns the cases' rule parts are made of.
std::vector<std::string> CaseVocabulary(bool keywords = false);

// One name per class of names by the case's name and pattern parts.
std::vector<std::string> UniverseNames(const RJudgeCase& c);

// How many paths below one drive the universe holds.
std::size_t UniverseSize(const RJudgeCase& c);

// The first place of the universe where the account gains what the
// administrator lacks ("<right> <path> file|folder"); empty where none.
std::string OracleWidening(const RJudgeCase& c);

// The case as text, for a failure's message.
std::string ShowCase(const RJudgeCase& c);

// Fuzz entry: the bytes drive the dice (an odd count of them makes a
// case with keywords); aborts where the judge and the oracle disagree or
// the judge gives up. Always 0.
int FuzzDelegationJudge(const std::uint8_t* data, std::size_t size);
