#include "server/admin/access_screening.h"

#include <algorithm>
#include <array>
#include <optional>
#include <cstdint>

#include "server/admin/admin_error.h"
#include "server/admin/server_control.h"
#include "server/runtime/path_utils.h"
#include "server/settings/rule_parts.h"
#include "server/settings/ini_values.h"
#include "server/settings/path_components.h"
#include "server/settings/rule_path_match.h"

namespace {

// The security layer's question for each right letter (its request types).
struct RightQuestion {
  char letter;
  std::uint8_t requestType;
};
constexpr auto kRightQuestions = std::to_array<RightQuestion>({
    {'R', 9},   // read files
    {'W', 7},   // write files
    {'A', 8},   // append to files
    {'M', 10},  // modify files
    {'C', 14},  // create folders
    {'D', 13},  // delete folders
    {'L', 20},  // list folders
});
constexpr std::uint8_t kReadFileQuestion = 9;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Removes the first upper-case letter; true when there was one.
bool RemoveFirst(std::string& rights, char letter) {
  const std::size_t at = rights.find(letter);
  if (at == std::string::npos) return false;
  rights.erase(at, 1);
  return true;
}


// A rule as the security layer reads it: the flags after the last '|', in
// either letter case; nothing before it makes no rule.
struct Rule {
  std::string_view path;
  bool below = false;  // P
};
std::optional<Rule> ReadRule(std::string_view text) {
  const std::optional<RRuleText> cut = CutRule(text);
  if (!cut) return std::nullopt;
  return Rule{cut->path, cut->flags.find_first_of("Pp") != std::string_view::npos};
}

bool IsPlainFolder(std::string_view path) {
  return path != "\\" && path.find('\\') != std::string_view::npos && path.find_first_of("*?") == std::string_view::npos;
}

bool IsPrefix(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}


// "?:\ftp": a path whose only wildcard is its drive letter, and so names
// on each drive what the same path with that drive's letter names.
bool OnEveryDrive(std::string_view path) {
  return path.size() >= 2 && path[0] == '?' && path[1] == ':' && (path.size() == 2 || path[2] == '\\') &&
         path.find_first_of("*?", 1) == std::string_view::npos;
}

bool DecidesAllBelowOnDrive(const std::vector<std::string>& rules, std::string_view folder) {
  const std::optional<std::vector<std::string>> place = AbsolutePathComponents(folder);
  if (!place || place->empty()) return false;
  // The text the security layer is asked about: a drive root keeps its '\'.
  std::string text = JoinedComponents(*place, place->size());
  if (place->size() == 1 && text.size() == 2) text += '\\';
  for (const std::string& written : rules) {
    std::optional<Rule> rule = ReadRule(written);
    if (!rule) continue;
    std::string onDrive;
    if (OnEveryDrive(rule->path)) {
      // On a share it matches nothing; on a drive it is that drive's rule.
      if (text.size() < 2 || text[1] != ':') continue;
      onDrive = std::string(rule->path);
      onDrive[0] = text[0];
      rule->path = onDrive;
    }
    if (rule->path.find('\\') == std::string_view::npos || !(rule->path == "\\" || IsPlainFolder(rule->path))) {
      // On names or with wildcards: it may decide somewhere below.
      return false;
    }
    // As the security layer applies it: a rule without P also to what lies
    // directly in its folder, and then to nothing below that.
    const RulePathMatch match = MatchRulePath(rule->path, text, rule->below);
    if (match.full) return rule->below;
    if (!rule->below && match.inside) return false;
    if (rule->path == "\\") continue;
    const std::optional<std::vector<std::string>> at = AbsolutePathComponents(rule->path);
    if (at && at->size() > place->size() && IsPrefix(*place, *at)) return false;
  }
  return false;
}

}  // namespace

bool DecidesAllBelow(const std::vector<std::string>& rules, std::string_view folder) {
  if (!OnEveryDrive(folder)) return DecidesAllBelowOnDrive(rules, folder);
  // Every drive letter, not only the drives there are now: a drive added
  // later must not find rights the administrator lacks there.
  std::string onDrive(folder);
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    onDrive[0] = letter;
    if (!DecidesAllBelowOnDrive(rules, onDrive)) return false;
  }
  return true;
}


std::string NormalizedPath(std::string_view path) {
  // The screening refuses such a path: its text does not plainly show the
  // place it names.
  if (HasDotName(path)) return std::string(path);
  return StoredPathSpelling(path);
}

bool PathWithin(std::string_view path, std::string_view folder) {
  if (folder.empty() || HasDotName(path) || HasDotName(folder)) return false;
  if (path.size() < folder.size() || !ini_values::EqualsNoCase(path.substr(0, folder.size()), folder)) return false;
  return path.size() == folder.size() || IsSeparator(folder.back()) || IsSeparator(path[folder.size()]);
}

RRuleScreen::Cut RRuleScreen::CutRights(const std::string& path, std::string rights) const {
  Cut cut;
  cut.asks = rights.find_first_not_of('P') != std::string::npos;
  RemoveFirst(rights, 'E');  // running programs is never handed on
  const bool subfolders = RemoveFirst(rights, 'P');
  for (char letter : rights) {
    for (const RightQuestion& q : kRightQuestions) {
      if (q.letter != letter) continue;
      if (server.AdminHoldsRight(caller, domainId, path, q.requestType)) cut.held += letter;
      break;
    }
  }
  // A refusing rule (no right) takes out all below with P: it widens nothing.
  cut.below = subfolders && (!cut.asks || DecidesAllBelow(own, path));
  return cut;
}

RScreenedRules RRuleScreen::Rules(const std::vector<std::string>& requested,
                                  const std::vector<std::string>& stored) const {
  RScreenedRules screened;
  for (const std::string& rule : requested) {
    const std::string* kept = nullptr;
    for (const std::string& s : stored) {
      if (ini_values::EqualsNoCase(s, rule)) {
        kept = &s;
        break;
      }
    }
    if (kept != nullptr) {
      screened.rules.push_back(*kept);
      continue;
    }
    // Cut where the walk cuts it; a rule with no path screens no folder.
    const std::optional<RRuleText> text = CutRule(rule);
    if (!text && rule.find('|') == std::string::npos) throw RFTPException(kAdminSyntaxError);
    const std::string_view flags = text ? text->flags : std::string_view(rule).substr(1);
    // The store keeps the folder in its normal form: screen that form.
    const std::string path = NormalizedPath(std::string(text ? text->path : std::string_view()));
    if (HasDotName(path)) throw RFTPException(kAdminSyntaxError, "501 Bad folder in access rule: " + path);
    const Cut cut = CutRights(path, std::string(flags));
    if (cut.asks && cut.held.empty()) {
      screened.dropped.push_back(rule);
      continue;
    }
    screened.rules.push_back(path + "|" + cut.held + (cut.below ? "P" : ""));
  }
  return screened;
}

bool RRuleScreen::MayRead(std::string_view path) const {
  const std::string normal = NormalizedPath(path);
  return !HasDotName(normal) && server.AdminHoldsRight(caller, domainId, normal, kReadFileQuestion);
}
