/*
 * Decides whether a command may follow a host link to the place it leads to, and keeps one refusal
 * for the log. Make builds the rule tests from the security service, and Allows applies the home
 * limit and then the test that fits the place. The first refusal is shared between threads under a
 * mutex until TakeRefused hands it out, and RightWords then names the rights it was judged for.
 */
#include "server/session/link_judge.h"

#include <utility>

#include "server/filesystem/path_manager.h"
#include "server/runtime/file_utils.h"

// Without a folder test the folder rights are dropped, so RightWords can't name rights nobody
// asked for. The check reads the member folderTest_, because the parameter has already been moved
// from.
RLinkJudge::RLinkJudge(RSecurityService::PathRuleTest test, std::uint32_t rightTypes, bool anyOne, std::string home,
                       RSecurityService::PathRuleTest folderTest, std::uint32_t folderRights)
    : test_(std::move(test)),
      rightTypes_(rightTypes),
      anyOne_(anyOne),
      home_(std::move(home)),
      folderTest_(std::move(folderTest)),
      folderRights_(folderTest_ ? folderRights : 0) {}

std::shared_ptr<RLinkJudge> RLinkJudge::Make(RSecurityService* security, std::string_view userName, int domainId,
                                             std::uint32_t rightTypes, bool anyOne, std::string home,
                                             std::uint32_t folderRights) {
  if (security == nullptr) return nullptr;
  RSecurityService::PathRuleTest test = security->RuleTest(userName, domainId, rightTypes, anyOne);
  if (!test) return nullptr;
  RSecurityService::PathRuleTest folderTest;
  // A second test is needed only if folderRights adds a right: read with folder right list does,
  // list with list doesn't. It demands all the rights together, so it isn't built for an anyOne
  // judge.
  if ((folderRights & ~rightTypes) != 0 && !anyOne) {
    folderTest = security->RuleTest(userName, domainId, rightTypes | folderRights, false);
    if (!folderTest) return nullptr;
  }
  return std::make_shared<RLinkJudge>(std::move(test), rightTypes, anyOne, std::move(home), std::move(folderTest),
                                      folderRights);
}

bool RLinkJudge::Allows(const plat::LinkPlace& at) const {
  std::string why;
  bool folder = false;
  if (at.place.empty()) {
    why = "no drive holds it";
  } else if (!home_.empty() && !IsInsideHome(at.place, home_)) {
    why = "it lies outside the locked home " + home_;
  } else {
    // A folder is asked as a folder: entering or listing it needs its own
    // right, not only the one its parent gives its name.
    folder = folderTest_ && DirectoryExists(at.place);
    std::string refusing;
    if ((folder ? folderTest_ : test_)(at.place, &refusing)) return true;
    why = refusing.empty() ? "no rule grants it" : "the rule " + refusing + " refuses it";
  }
  // The rule tests above run without the lock, so helper threads wait for each other only to
  // record a refusal.
  std::lock_guard lock(mu_);
  // Once a refusal has been handed out, told_ stops later ones from being stored.
  if (!refused_ && !told_)
    refused_ = Refusal{std::string(at.link), std::string(at.place), std::string(at.hostPlace), why, folder};
  return false;
}

std::optional<RLinkJudge::Refusal> RLinkJudge::TakeRefused() {
  std::lock_guard lock(mu_);
  // Asking before anything was refused leaves told_ unset, so a later refusal can still be taken.
  if (told_ || !refused_) return std::nullopt;
  told_ = true;
  return std::exchange(refused_, std::nullopt);
}

std::string RLinkJudge::RightWords(const Refusal& refused) const {
  const std::uint32_t rights = rightTypes_ | (refused.folder ? folderRights_ : 0);
  static constexpr struct {
    std::uint8_t type;
    const char* words;
  } kWords[] = {
      {kSecReadFile, "read"},          {kSecWriteFile, "write"},         {kSecAppendFile, "append"},
      {kSecModifyFile, "change files"}, {kSecDeleteDir, "remove folders"}, {kSecCreateDir, "make folders"},
      {kSecExecProg, "run programs"},  {kSecListDir, "list"},           {kSecChangeDir, "enter folders"},
  };
  // A right added to kAllPathRights without words here stops the build instead of vanishing from
  // the log line.
  static_assert([] {
    std::uint32_t all = 0;
    for (const auto& right : kWords) all |= RightBit(right.type);
    return all;
  }() == kAllPathRights);
  std::string text;
  for (const auto& right : kWords) {
    if ((rights & RightBit(right.type)) == 0) continue;
    // The words follow the table's order and are joined by how the rights were asked: "remove
    // folders and make folders" when all are needed, "or" when one is enough.
    if (!text.empty()) text += anyOne_ ? " or " : " and ";
    text += right.words;
  }
  return text;
}
