// Matching requested paths against directory-access rules.
#include "server/manager/path_rights.h"

#include <algorithm>
#include <optional>

#include "server/boundary/security_request.h"
#include "server/runtime/file_utils.h"
#include "server/runtime/text_utils.h"
#include "server/runtime/wildcard_match.h"

namespace {

constexpr std::size_t kMaxTarget = kSecDataSize - 1;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// The path cut at its last '\', which is kept when it belongs to a root
// (C:\ftp has the parent C:\); none for a path without '\'.
std::optional<std::string_view> Parent(std::string_view path) {
  const std::size_t slash = path.rfind('\\');
  if (slash == std::string_view::npos) return std::nullopt;
  return path.substr(0, slash <= 2 ? slash + 1 : slash);
}

std::string_view LastComponent(std::string_view path) {
  const std::size_t slash = path.rfind('\\');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// One component walk step: the component that starts at pos, where it ends,
// and whether it is the last one (the text ends after it, or only a single
// '\' follows).
struct Component {
  std::string_view text;
  std::size_t end;
  bool last;
};

Component ComponentAt(std::string_view path, std::size_t pos, bool first) {
  // A leading '\' belongs to the first component.
  const std::size_t searchFrom = first ? pos + 1 : pos;
  std::size_t end = searchFrom <= path.size() ? path.find('\\', searchFrom) : std::string_view::npos;
  if (end == std::string_view::npos) end = path.size();
  const bool last = end >= path.size() || end + 1 == path.size();
  return {path.substr(pos, end - pos), end, last};
}

bool HasNoMoreComponents(std::string_view rest) {
  if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  return rest.find('\\') == std::string_view::npos;
}

RulePathMatch MatchWildcardPath(std::string_view rule, std::string_view target, bool subfolders) {
  RulePathMatch match;
  std::size_t rp = 0;
  std::size_t tp = 0;
  bool first = true;
  // Each pass moves past a '\' of both paths, so the walk ends.
  for (;;) {
    const Component r = ComponentAt(rule, rp, first);
    const Component t = ComponentAt(target, tp, first);
    const bool m = WildcardMatch(t.text, r.text);
    if (m && r.last && (subfolders || t.last)) {
      match.full = true;
      return match;
    }
    if (m && !r.last && !t.last) {
      rp = r.end + 1;
      tp = t.end + 1;
      first = false;
      continue;
    }
    match.inside = m && r.last && !t.last && HasNoMoreComponents(target.substr(t.end + 1));
    match.above = m && t.last && !r.last && HasNoMoreComponents(rule.substr(r.end + 1));
    return match;
  }
}

RulePathMatch MatchPlainPath(std::string_view rule, std::string_view target, bool subfolders) {
  RulePathMatch match;
  // A drive root C:\ counts as C: so that it covers everything below.
  const bool driveRoot = rule.size() == 3 && rule[1] == ':' && rule[2] == '\\';
  const std::size_t length = driveRoot ? 2 : rule.size();
  const bool textMatch = subfolders ? StartsWithNoCase(target, rule) : EqualsNoCase(target, rule);
  if (textMatch && (target.size() == length || target[length] == '\\')) {
    match.full = true;
    return match;
  }
  const auto targetParent = Parent(target);
  match.inside = targetParent && EqualsNoCase(*targetParent, rule);
  const auto ruleParent = Parent(rule);
  match.above = ruleParent && EqualsNoCase(*ruleParent, target);
  return match;
}

bool HasFlag(std::string_view flags, char letter) { return flags.find(letter) != std::string_view::npos; }

char RightLetter(int type) {
  switch (type) {
    case kSecWriteFile: return 'W';
    case kSecAppendFile: return 'A';
    case kSecReadFile: return 'R';
    case kSecModifyFile: return 'M';
    case kSecDeleteDir: return 'D';
    case kSecCreateDir: return 'C';
    case kSecExecProg: return 'E';
    default: return '\0';
  }
}

bool IsFileType(int type) {
  return type == kSecWriteFile || type == kSecAppendFile || type == kSecReadFile || type == kSecModifyFile ||
         type == kSecExecProg;
}

}  // namespace

RulePathMatch MatchRulePath(std::string_view rulePath, std::string_view target, bool subfolders) {
  if (rulePath == "\\") return {true, true, true};
  if (rulePath.find_first_of("*?") != std::string_view::npos) return MatchWildcardPath(rulePath, target, subfolders);
  return MatchPlainPath(rulePath, target, subfolders);
}

std::string RuleFolder(std::string_view rulePath, std::string_view requested, std::string_view target,
                       const RulePathMatch& match) {
  if (rulePath == "\\") return {};
  if (rulePath.find('\\') == std::string_view::npos) return std::string(Parent(requested).value_or(requested));
  if (!match.full) return std::string(match.inside ? Parent(target).value_or(target) : target);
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

bool ApplyPathRule(std::string_view rule, RSecRequestStr& request) {
  const std::size_t bar = rule.rfind('|');
  if (bar == std::string_view::npos || bar == 0) return false;
  const std::string_view rulePath = rule.substr(0, bar);
  std::string flags(rule.substr(bar + 1));
  for (char& c : flags) c = FoldUpper(c);
  const bool subfolders = HasFlag(flags, 'P');
  const int type = request.Type;
  const bool fromSession = request.SessionNr != kNoSession;

  const std::string_view requested = RequestText(request);
  std::string_view target = rulePath.find('\\') == std::string_view::npos ? LastComponent(requested) : requested;
  target = target.substr(0, kMaxTarget);
  // Removing or creating C:\ftp\new is judged on C:\ftp; creating C:\new on itself.
  if (fromSession && (type == kSecDeleteDir || type == kSecCreateDir)) {
    const std::size_t slash = target.rfind('\\');
    if (slash != std::string_view::npos && slash >= 3) target = target.substr(0, slash);
  }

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
    const auto targetIsFolder = [&] { return DirectoryExists(target); };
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
    if (fromSession && enough && DirectoryExists(requested)) return false;
    return true;
  }
  return true;
}

void CheckPathRules(const std::vector<std::string>& rules, RSecRequestStr& request) {
  for (const std::string& rule : rules) {
    if (ApplyPathRule(rule, request)) return;
  }
}
