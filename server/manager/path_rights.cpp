// Matching requested paths against directory-access rules.
#include "server/manager/path_rights.h"

#include <algorithm>
#include <optional>

#include "server/boundary/security_request.h"
#include "server/runtime/file_utils.h"
#include "server/runtime/text_utils.h"
#include "server/settings/rule_parts.h"

namespace {

constexpr std::size_t kMaxTarget = kSecDataSize - 1;

bool HasFlag(std::string_view flags, char letter) { return flags.find(letter) != std::string_view::npos; }

// The letter that alone decides a right; listing and entering a folder
// are decided otherwise.
char RightLetter(int type) {
  if (type == kSecListDir || type == kSecChangeDir) return '\0';
  const std::string_view name = PathRightName(type);
  return name.size() == 1 ? name[0] : '\0';
}

bool IsFileType(int type) {
  return type == kSecWriteFile || type == kSecAppendFile || type == kSecReadFile || type == kSecModifyFile ||
         type == kSecExecProg;
}

}  // namespace

std::string RuleFolder(std::string_view rulePath, std::string_view requested, std::string_view target,
                       const RulePathMatch& match) {
  if (rulePath == "\\") return {};
  if (rulePath.find('\\') == std::string_view::npos) return std::string(RulePathParent(requested).value_or(requested));
  if (!match.full) return std::string(match.inside ? RulePathParent(target).value_or(target) : target);
  // The components of the path that the rule's components cover.
  std::size_t count = 0;
  for (std::size_t at = 0; at < rulePath.size(); ++at) {
    if (rulePath[at] == '\\' && at + 1 < rulePath.size()) ++count;
  }
  std::size_t end = 0;
  for (std::size_t seen = 0; end < target.size(); ++end) {
    if (target[end] == '\\' && seen++ == count) break;
  }
  std::string folder(target.substr(0, end));
  if (folder.size() == 2 && folder[1] == ':') folder += '\\';  // a drive root keeps its '\'
  return folder;
}

bool FolderOwnRight(int type) { return type == kSecDeleteDir || type == kSecCreateDir; }

std::string_view WalkTarget(int type, std::string_view path) {
  if (!FolderOwnRight(type)) return path;
  const std::size_t slash = path.rfind('\\');
  return slash != std::string_view::npos && slash >= 3 ? path.substr(0, slash) : path;
}

std::string_view PathRightName(int type) {
  switch (type) {
    case kSecReadFile: return "R";
    case kSecWriteFile: return "W";
    case kSecAppendFile: return "A";
    case kSecModifyFile: return "M";
    case kSecCreateDir: return "C";
    case kSecDeleteDir: return "D";
    case kSecExecProg: return "E";
    case kSecListDir: return "L";
    case kSecChangeDir: return "entry";
    default: return {};
  }
}

namespace {

// One rule applied to a path request: true when it decided (request.Result
// says how), false when the search goes on.
bool ApplyRule(std::string_view rule, RSecRequestStr& request, const FolderTest& isFolder) {
  const std::optional<RRuleText> cut = CutRule(rule);
  if (!cut) return false;
  const std::string_view rulePath = cut->path;
  std::string flags(cut->flags);
  for (char& c : flags) c = FoldUpper(c);
  const bool subfolders = HasFlag(flags, 'P');
  const int type = request.Type;
  const bool fromSession = request.SessionNr != kNoSession;

  const std::string_view requested = RequestText(request);
  std::string_view target = rulePath.find('\\') == std::string_view::npos ? LastComponent(requested) : requested;
  target = target.substr(0, kMaxTarget);
  // Removing or creating C:\ftp\new is judged on C:\ftp; creating C:\new on itself.
  if (fromSession) target = WalkTarget(type, target);

  const RulePathMatch match = MatchRulePath(rulePath, target, subfolders);
  // The folder goes behind the requested path, which target and requested
  // show: they stay as they are.
  const auto grant = [&] {
    request.Result = 1;
    SetRequestSecondText(request, RuleFolder(rulePath, requested, target, match));
  };
  if (!match.full) {
    if (!fromSession) return false;
    // Folder tests only where a folder's right can depend on them.
    const auto targetIsFolder = [&] { return isFolder(target); };
    bool applies = false;
    if (subfolders) {
      const bool wide = flags.size() >= 2;
      if (type == kSecChangeDir) applies = match.above && wide;
      else if (type == kSecListDir) applies = match.above && wide && targetIsFolder();
    } else {
      const bool any = !flags.empty();
      if (IsFileType(type)) applies = match.inside;
      else if (type == kSecChangeDir) applies = match.above && any;
      else if (type == kSecListDir) applies = match.inside || (match.above && any && targetIsFolder());
    }
    if (!applies) return false;
  }

  if (const char letter = RightLetter(type); letter != '\0') {
    if (HasFlag(flags, letter)) grant();
    return true;
  }
  if (type == kSecChangeDir) {
    if (flags.find_first_of("RWAMELCD") != std::string::npos) grant();
    return true;
  }
  if (type == kSecListDir) {
    if (HasFlag(flags, 'L')) {
      grant();
      return true;
    }
    // A rule that grants something else on an existing folder lets a later
    // rule still grant listing.
    const bool enough = subfolders ? flags.size() >= 2 : !flags.empty();
    if (fromSession && enough && isFolder(requested)) return false;
    return true;
  }
  return true;
}

// Whether a rule decides the request; rule is the first that does.
bool Decide(RRuleList rules, RSecRequestStr& request, const FolderTest& isFolder, std::string_view& rule) {
  for (std::size_t i = 0; i < rules.size(); ++i) {
    rule = rules[i];
    if (ApplyRule(rule, request, isFolder)) return true;
  }
  return false;
}

// The first rule naming folder itself, when it refuses the right of type.
std::optional<std::string_view> OwnRuleRefusal(RRuleList rules, std::string_view folder, std::uint8_t type) {
  RSecRequestStr own;
  own.SessionNr = kNoSession;  // not cut to the parent; only a rule naming it applies
  own.Type = type;
  SetRequestText(own, folder);
  const FolderTest noFolderTest = [](std::string_view) { return false; };
  std::string_view rule;
  if (Decide(rules, own, noFolderTest, rule) && own.Result == 0) return rule;
  return std::nullopt;
}

}  // namespace

void CheckPathRules(RRuleList rules, RSecRequestStr& request, const FolderTest& isFolder,
                    std::string_view* refusing) {
  std::string_view rule;
  const bool decided = Decide(rules, request, isFolder, rule);
  if (refusing != nullptr) *refusing = decided && request.Result == 0 ? rule : std::string_view();
  const std::uint8_t type = request.Type;
  if (request.Result == 0 || request.SessionNr == kNoSession || !FolderOwnRight(type)) {
    return;
  }
  const std::string_view path = RequestText(request);
  const std::optional<std::string_view> own = OwnRuleRefusal(rules, path, type);
  if (!own || !isFolder(path)) return;
  request.Result = 0;
  if (refusing != nullptr) *refusing = *own;
}

void CheckPathRules(RRuleList rules, RSecRequestStr& request, RPathTaken taken) {
  if (taken == RPathTaken::kAsFolder) {
    CheckPathRules(rules, request, PlaceFolderTest(RequestText(request), true));
    return;
  }
  CheckPathRules(rules, request, [](std::string_view path) { return DirectoryExists(path); });
}

FolderTest PlaceFolderTest(std::string_view path, bool folder) {
  return [path, folder](std::string_view asked) {
    if (EqualsNoCase(asked, path)) return folder;
    if (asked.empty() || asked.size() >= path.size()) return false;
    if (!EqualsNoCase(asked, path.substr(0, asked.size()))) return false;
    return asked.back() == '\\' || path[asked.size()] == '\\';
  };
}

bool RulesGrantPath(const std::vector<std::string>& rules, std::string_view path, std::uint32_t rightTypes,
                    bool anyOne, std::string* refusing, const FolderTest& isFolder) {
  if (refusing != nullptr) refusing->clear();
  if (path.empty() || path.size() > kMaxTarget) return false;
  RSecRequestStr request;
  request.SessionNr = 0;  // a session's request: folder tests apply
  SetRequestText(request, path);
  const FolderTest hostTest = [](std::string_view folder) { return DirectoryExists(folder); };
  for (const std::uint8_t type : kPathRightTypes) {
    if ((rightTypes & RightBit(type)) == 0) continue;
    request.Type = type;
    request.Result = 0;
    std::string_view refused;
    CheckPathRules(rules, request, isFolder ? isFolder : hostTest, &refused);
    const bool granted = request.Result != 0;
    if (!granted && refusing != nullptr && refusing->empty()) refusing->assign(refused);
    if (granted == anyOne) return granted;
  }
  return !anyOne;
}
