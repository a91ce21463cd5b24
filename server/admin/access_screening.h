// How a Domain or Group administrator's changes to access rules and
// account paths are kept within what the administrator may reach.
//
// Each right letter of a new or changed rule stays only when the
// administrator's own account holds that right on the rule's folder, as the
// security layer answers; E (run programs) never stays. P (all below) stays
// only when the administrator's own rule that decides the folder has P and
// nothing earlier decides a place below it otherwise: else the rule would
// hand on rights below the folder that the administrator lacks there. The
// rule is stored without P then, as it is without a letter it lacks, so
// the request keeps what it may have. A rule that asked for rights and
// keeps none is dropped: stored as a bare folder it would refuse what the
// administrator meant to grant; the save's reply names it (DroppedAccess).
// A rule that asks for none (only P, or nothing) refuses, and is kept. A
// rule that the account or group already holds, in any letter case, is
// kept as stored.
//
//   RRuleScreen screen{server, caller, domainId, ownRules};
//   RScreenedRules rules = screen.Rules(user.Access, stored.Access);
//   // "C:\ftp|RWLP" -> "C:\ftp|RLP" under "C:\ftp|RLP"; "C:\ftp|RL" under "C:\|RL"
//
// Server thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/admin/admin_commands.h"

class RServerControl;

// The one spelling in which the stores keep folder paths (home folders,
// the folders of access rules): StoredPathSpelling, to screen what will be
// stored. A path with a "." or ".." name (HasDotName: it is not what its
// text seems to name) stays as written, for the screening to refuse.
std::string NormalizedPath(std::string_view path);
// True when path is folder or lies below it: compared without regard to
// letter case, at a separator, never through "." or "..".
bool PathWithin(std::string_view path, std::string_view folder);

// Whether an administrator's walk (its own rules, then its groups') has
// the rights of one rule everywhere below folder, so that P on that folder
// hands on nothing it lacks: the first of its rules that applies to the
// folder has P, and no earlier rule may decide a place below it (a rule on
// a deeper folder, on names, or with wildcards). A wildcard only in the
// drive letter ("?:\ftp") stands for the same path on every drive letter,
// in the rules and in folder alike.
bool DecidesAllBelow(const std::vector<std::string>& rules, std::string_view folder);

// The reply key that names a requested rule the screening dropped, one
// line each, before the save's last line.
inline constexpr std::string_view kDroppedAccessKey = "DroppedAccess";

struct RScreenedRules {
  std::vector<std::string> rules;    // to store, in request order
  std::vector<std::string> dropped;  // asked for rights and kept none, as requested
};

struct RRuleScreen {
  RServerControl& server;
  const RAdminCaller& caller;
  std::int32_t domainId;
  // The administrator's own rules as the security layer walks them
  // (RSetupManager::WalkedRules).
  std::vector<std::string> own;

  // The requested rules, each kept as stored when stored holds it (letter
  // case ignored), else cut to the rights the administrator holds, in
  // request order; a rule left with none is dropped, and named for the
  // reply. 501 for a new rule without '|' or whose folder runs through "."
  // or "..": nothing is stored then.
  RScreenedRules Rules(const std::vector<std::string>& requested, const std::vector<std::string>& stored) const;
  // Whether the administrator may read the file, by its own rules: a path that
  // the account shows its users, such as a login message file.
  bool MayRead(std::string_view path) const;

 private:
  struct Cut {
    bool asks = false;   // the rule asked for a right
    std::string held;    // the asked rights the administrator holds, no P
    bool below = false;  // P stays
  };
  Cut CutRights(const std::string& path, std::string rights) const;
};
