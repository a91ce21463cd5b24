#include "server/session/link_judge.h"

#include <utility>

#include "server/filesystem/path_manager.h"

RLinkJudge::RLinkJudge(RSecurityService::PathRuleTest test, std::uint32_t rightTypes, bool anyOne, std::string home)
    : test_(std::move(test)), rightTypes_(rightTypes), anyOne_(anyOne), home_(std::move(home)) {}

std::shared_ptr<RLinkJudge> RLinkJudge::Make(RSecurityService* security, std::string_view userName, int domainId,
                                             std::uint32_t rightTypes, bool anyOne, std::string home) {
  if (security == nullptr) return nullptr;
  RSecurityService::PathRuleTest test = security->RuleTest(userName, domainId, rightTypes, anyOne);
  if (!test) return nullptr;
  return std::make_shared<RLinkJudge>(std::move(test), rightTypes, anyOne, std::move(home));
}

bool RLinkJudge::Allows(const plat::LinkPlace& at) const {
  std::string why;
  if (at.place.empty()) {
    why = "no drive holds it";
  } else if (!home_.empty() && !IsInsideHome(at.place, home_)) {
    why = "it lies outside the locked home " + home_;
  } else {
    std::string refusing;
    if (test_(at.place, &refusing)) return true;
    why = refusing.empty() ? "no rule grants it" : "the rule " + refusing + " refuses it";
  }
  std::lock_guard lock(mu_);
  if (!refused_ && !told_) refused_ = Refusal{std::string(at.link), std::string(at.place), std::string(at.hostPlace), why};
  return false;
}

std::optional<RLinkJudge::Refusal> RLinkJudge::TakeRefused() {
  std::lock_guard lock(mu_);
  if (told_ || !refused_) return std::nullopt;
  told_ = true;
  return std::exchange(refused_, std::nullopt);
}

std::string RLinkJudge::RightWords() const {
  static constexpr struct {
    std::uint8_t type;
    const char* words;
  } kWords[] = {
      {kSecReadFile, "read"},          {kSecWriteFile, "write"},         {kSecAppendFile, "append"},
      {kSecModifyFile, "change files"}, {kSecDeleteDir, "remove folders"}, {kSecCreateDir, "make folders"},
      {kSecExecProg, "run programs"},  {kSecListDir, "list"},           {kSecChangeDir, "enter folders"},
  };
  static_assert([] {
    std::uint32_t all = 0;
    for (const auto& right : kWords) all |= RightBit(right.type);
    return all;
  }() == kAllPathRights);
  std::string text;
  for (const auto& right : kWords) {
    if ((rightTypes_ & RightBit(right.type)) == 0) continue;
    if (!text.empty()) text += anyOne_ ? " or " : " and ";
    text += right.words;
  }
  return text;
}
