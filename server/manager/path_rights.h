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
enum class RPathTaken : std::uint8_t;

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

// Making and removing a folder (C, D): rights the walk asks where
// WalkTarget cuts the path, and the folder's own rule too.
bool FolderOwnRight(int type);

// Where the walk asks the right of type at path: for C and D the parent,
// where path's last '\' stands at index 3 or later (C:\a\b on C:\a,
// CON:\a on CON:), else path itself (C:\a, C:\, a name alone); every
// other right at path. The session and the delegation judge both ask it.
std::string_view WalkTarget(int type, std::string_view path);

// How a right of kPathRightTypes is named: its rule letter (R W A M C D E
// L), "entry" for entering a folder; empty for other types.
std::string_view PathRightName(int type);

// An account's rules in walk order, held as texts or as views of them.
class RRuleList {
 public:
  RRuleList(const std::vector<std::string>& rules) : texts_(&rules) {}       // NOLINT: a view
  RRuleList(const std::vector<std::string_view>& rules) : views_(&rules) {}  // NOLINT: a view
  std::size_t size() const { return texts_ != nullptr ? texts_->size() : views_->size(); }
  std::string_view operator[](std::size_t i) const { return texts_ != nullptr ? (*texts_)[i] : (*views_)[i]; }

 private:
  const std::vector<std::string>* texts_ = nullptr;
  const std::vector<std::string_view>* views_ = nullptr;
};

// The one question of the rules: may an account holding rules do the
// right of request.Type (kPathRightTypes) at the request's path. The first
// rule that decides answers (request.Result); a grant carries RuleFolder
// as the data's second text. For a session's request, removing or
// renaming a folder (D) and changing its attributes (C) are judged at its
// parent by the walk and, where isFolder says the path is a folder, also
// by the first rule naming the folder itself: a rule on the folder keeps
// what the parent's rule hands out. Entering and listing a folder are
// judged at the folder already. A request outside any session (a
// listing's) is decided by rules naming the path itself only. refusing
// (when given) names the rule that refused; empty where none decided.
// isFolder is asked only where an answer depends on it.
void CheckPathRules(RRuleList rules, RSecRequestStr& request, const FolderTest& isFolder,
                    std::string_view* refusing = nullptr);
// The same with the path taken as taken says: a folder (PlaceFolderTest),
// or as the host has it (DirectoryExists; server thread only).
void CheckPathRules(RRuleList rules, RSecRequestStr& request, RPathTaken taken);

// The folder test of a host where the folders are those above path, and
// path itself when folder. The test keeps a view of path.
FolderTest PlaceFolderTest(std::string_view path, bool folder);

// Whether rules grant a session's requests on path for the rights in
// rightTypes (RightBit of the request types): all of them, or any one when
// anyOne. A path too long for a request is granted nothing. Unlike the
// rest of this file, any thread may call it: its folder tests are the file
// utilities' own, or isFolder's where given. refusing (when given) names
// the rule that refused, on a refusal: the first that decided a right it
// does not grant; empty when no rule decided.
bool RulesGrantPath(const std::vector<std::string>& rules, std::string_view path, std::uint32_t rightTypes,
                    bool anyOne, std::string* refusing = nullptr, const FolderTest& isFolder = {});
