// RDelegationJudge: whether a change of accounts' rules, made by a Domain
// or Group administrator, hands on a right the administrator does not hold.
//
// An account a request touches may, after it, do nothing that it could not
// do before and that the administrator may not do by its own rules. Both
// sides are asked of the security layer's own rule walk (CheckPathRules),
// the one that decides a session's commands, for every path right, at probe
// paths drawn from the rules involved: each rule's folder, the folder above
// it, a fresh folder and file below it; each name or wildcard rule
// instantiated in each probe folder and in a folder no rule names. A path's
// walk can differ before and after only where a rule that changed (added,
// removed or moved) applies to it, so only those probes are walked. Where
// two wildcard patterns may overlap in part, probes cannot tell which
// paths they share: the judge answers "undecidable", and the request is
// refused.
//
//   RDelegationJudge judge(adminRules);
//   if (auto w = judge.Judge("bob", rulesBefore, rulesAfter)) refuse(*w);
//
// Rules are whole walks: the account's own, then its groups' in order; a
// disabled account has none. Accounts with equal walks before and after
// are judged once. Pure (no disk, no store); any one thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

struct RWidening {
  std::string account;
  std::string right;  // a rule letter (R W A M C D E L), or "entry" for entering a folder
  std::string path;
  bool undecidable = false;
};

class RDelegationJudge {
 public:
  explicit RDelegationJudge(std::vector<std::string> adminRules);

  // The first place where account may do after what it could not before
  // and the administrator may not; none when there is no such place.
  std::optional<RWidening> Judge(std::string_view account, const std::vector<std::string>& before,
                                 const std::vector<std::string>& after);

  // How many walks the judge made (its cost), for tests.
  std::size_t walks() const { return walks_; }

 private:
  struct Probe {
    std::string path;
    bool folder;
    bool folderOnly;  // only creating and removing folders can differ there
  };
  std::vector<Probe> Probes(const std::vector<std::string>& before, const std::vector<std::string>& after,
                            const std::vector<std::string>& changed) const;
  bool Grants(const std::vector<std::string>& rules, const Probe& probe, int type);
  bool AdminGrants(const Probe& probe, int type);

  std::vector<std::string> admin_;
  std::map<std::string, bool> adminAnswers_;  // by probe and right
  std::unordered_set<std::string> judged_;    // walks before and after judged with no widening
  std::size_t walks_ = 0;
};

// The walk the judge asks: the session's (CheckPathRules) for one right
// (an RSecRequestType of kPathRightTypes) on a host where the folders are
// those above path, and path itself when folder.
bool ProbeGrants(const std::vector<std::string>& rules, std::string_view path, bool folder, int type);

// The message of a refusal: "550 The change gives <account> <right> on
// <path>, which the administrator does not hold", or for an undecidable
// case "550 The change's rules overlap the administrator's in a way that
// cannot be checked (<path>)".
std::string WideningReply(const RWidening& widening);

// The rules that changed between two walks: those in only one of them, and
// every rule when the rules in both stand in another order.
std::vector<std::string> ChangedRules(const std::vector<std::string>& before, const std::vector<std::string>& after);
