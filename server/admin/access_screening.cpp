#include "server/admin/access_screening.h"

#include <array>
#include <cstdint>

#include "server/admin/admin_error.h"
#include "server/admin/server_control.h"
#include "server/runtime/path_utils.h"
#include "server/settings/domain_reach.h"
#include "server/settings/ini_values.h"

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

}  // namespace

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
    const std::size_t bar = rule.find('|');
    if (bar == std::string::npos) throw RFTPException(kAdminSyntaxError);
    // The store keeps the folder in its normal form: screen that form.
    const std::string path = NormalizedPath(rule.substr(0, bar));
    if (HasDotName(path)) throw RFTPException(kAdminSyntaxError, "501 Bad folder in access rule: " + path);
    const Cut cut = CutRights(path, rule.substr(bar + 1));
    // A rule that keeps only rights other than reading or listing hands on
    // what the administrator's own rules grant there: no place for the
    // domain's reach to hold.
    if (cut.asks && (cut.held.empty() || cut.held.find_first_of("RL") != std::string::npos)) {
      screened.granting.push_back(path);
    }
    if (cut.asks && cut.held.empty()) continue;
    screened.rules.push_back(path + "|" + cut.held + (cut.below ? "P" : ""));
  }
  return screened;
}

bool RRuleScreen::MayRead(std::string_view path) const {
  const std::string normal = NormalizedPath(path);
  return !HasDotName(normal) && server.AdminHoldsRight(caller, domainId, normal, kReadFileQuestion);
}
