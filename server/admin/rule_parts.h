// RRuleParts: a directory-access rule taken apart as the session's walk
// reads it (path_rights, rule_path_match), for judges that reason about
// which paths a rule can decide. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/manager/path_rights.h"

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
  std::vector<std::string_view> parts;  // kPath: its components as MatchRulePath splits them
  std::string_view flags;
  bool subfolders = false;
};

RRuleParts ParseRule(std::string_view rule);

// The text after a path's last '\' (all of it without one).
std::string_view LastComponent(std::string_view path);

// The folder test of a host where the folders are those above path, and
// path itself when folder. The test keeps a view of path.
FolderTest PlaceFolderTest(std::string_view path, bool folder);
