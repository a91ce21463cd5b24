// Path rules: which rights an account's directory-access rules grant on a
// requested path.
//
// A rule is "<path>|<flags>". The path is '\' (everything), a path with
// wildcards (matched component by component), or a plain path; a path
// without '\' is compared with the requested path's last component only.
// Flags are right letters: R read, W write, A append, M modify, D remove
// folders, C create folders, E execute, L list, and P for everything below.
// In a rule list the first rule that applies decides. Paths are compared
// without regard to case. Server thread only (folder tests touch the file
// system through the runtime's file utilities).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/settings/rule_path_match.h"

struct RSecRequestStr;

// The folder a rule names in the path it was matched against (target, the
// requested path or its last component or parent, as the rule compared it):
// the part of the path the rule covers, the rule's folder for a path just
// inside it, the path itself for the folder just above the rule. Empty for
// the rule on everything; the requested path's folder for a rule on names.
std::string RuleFolder(std::string_view rulePath, std::string_view requested, std::string_view target,
                       const RulePathMatch& match);

// Whether a path names a folder, where a rule's answer depends on it. The
// walk asks the host (DirectoryExists); a judge of rules asks its own
// probes instead.
using FolderTest = std::function<bool(std::string_view path)>;

// How a right of kPathRightTypes is named: its rule letter (R W A M C D E
// L), "entry" for entering a folder; empty for other types.
std::string_view PathRightName(int type);

// Applies one rule to a path request (kPathRightTypes): true when the rule
// decided (request.Result says how), false when the search goes on. A
// grant carries RuleFolder as the data's second text.
bool ApplyPathRule(std::string_view rule, RSecRequestStr& request);
bool ApplyPathRule(std::string_view rule, RSecRequestStr& request, const FolderTest& isFolder);

// The whole walk over an account's rules.
void CheckPathRules(const std::vector<std::string>& rules, RSecRequestStr& request);
void CheckPathRules(const std::vector<std::string>& rules, RSecRequestStr& request, const FolderTest& isFolder);

// Whether rules grant a session's requests on path for the rights in
// rightTypes (RightBit of the request types): all of them, or any one when
// anyOne. A path too long for a request is granted nothing. Unlike the
// rest of this file, any thread may call it: its folder tests are the file
// utilities' own. refusing (when given) names the rule that refused, on a
// refusal: the first that decided a right it does not grant; empty when no
// rule decided.
bool RulesGrantPath(const std::vector<std::string>& rules, std::string_view path, std::uint32_t rightTypes,
                    bool anyOne, std::string* refusing = nullptr);

// Whether the first rule naming the folder itself (not its parent, which
// a session's request to remove or make a folder is judged at) refuses
// the right of type there. A folder no rule names is refused nothing by
// this question. Any thread may call it: it looks at no host.
bool FolderOwnRuleRefuses(const std::vector<std::string>& rules, std::string_view folder, std::uint8_t type);
