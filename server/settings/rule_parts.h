// RRuleParts, CutRule: a directory-access rule taken apart as the
// session's walk reads it, once for the walk itself (path_rights,
// MatchRulePath) and for judges that reason about which paths a rule can
// decide. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A rule's text cut where the security layer cuts it: the path before the
// last '|', the flags after it. None without a '|' or a path: the walk
// passes such a rule by.
struct RRuleText {
  std::string_view path;
  std::string_view flags;
};
std::optional<RRuleText> CutRule(std::string_view rule);

struct RRuleParts {
  enum Kind {
    kSkip,        // no '|' or no path: the walk passes it by
    kEverything,  // '\': every path
    kName,        // no '\': compared with a path's last component
    kPath,        // compared component by component from the drive on
  };
  std::string_view text;  // the whole rule; the rules outlive their parts
  Kind kind = kSkip;
  std::string_view path;
  std::string_view name;                // kName: the name or pattern
  std::vector<std::string_view> parts;  // kPath: its components (RulePathComponents)
  std::string_view flags;
  bool subfolders = false;
};

RRuleParts ParseRule(std::string_view rule);

// The text after a path's last '\' (all of it without one).
std::string_view LastComponent(std::string_view path);
