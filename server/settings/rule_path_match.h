// RulePathMatch, MatchRulePath: how the path of one directory-access rule
// ("C:\\ftp", "\\", "C:\\*\\pub", "secret.txt") covers a path, for the
// security layer that walks an account's rules and for the domain reach
// that must agree with it.
//
// The single '\\' covers every path. A path with '*' or '?' is matched
// component by component with wildcards. Any other path is compared as
// text: with subfolders (the P flag) it covers the paths that begin with it
// up to a '\\', without only itself (a drive root C:\\ counts as C:). Paths
// are compared without regard to letter case; a rule path without '\\' is
// meant to be compared with a path's last component only, which the caller
// passes as target. Pure; any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

struct RulePathMatch {
  bool full = false;    // the rule covers the path itself
  bool inside = false;  // the path lies directly inside the rule's folder
  bool above = false;   // the path is the folder directly above the rule's
};

RulePathMatch MatchRulePath(std::string_view rulePath, std::string_view target, bool subfolders);

// A path's components as MatchRulePath walks them: a leading '\\' belongs
// to the first component, a single trailing '\\' ends the last.
std::vector<std::string_view> RulePathComponents(std::string_view path);


// The path cut at its last '\\', which is kept when it belongs to a root
// (C:\\ftp has the parent C:\\); none for a path without '\\'.
std::optional<std::string_view> RulePathParent(std::string_view path);
