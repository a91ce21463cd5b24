#include "server/session/link_judge.h"

#include <utility>

RLinkJudge::RLinkJudge(RSecurityService::PathRuleTest test, std::uint32_t rightTypes, bool anyOne)
    : test_(std::move(test)), rightTypes_(rightTypes), anyOne_(anyOne) {}

std::shared_ptr<RLinkJudge> RLinkJudge::Make(RSecurityService* security, std::string_view userName, int domainId,
                                             std::uint32_t rightTypes, bool anyOne) {
  if (security == nullptr) return nullptr;
  RSecurityService::PathRuleTest test = security->RuleTest(userName, domainId, rightTypes, anyOne);
  if (!test) return nullptr;
  return std::make_shared<RLinkJudge>(std::move(test), rightTypes, anyOne);
}

bool RLinkJudge::Allows(std::string_view windowsPath) const {
  if (test_(windowsPath)) return true;
  std::lock_guard lock(mu_);
  if (refused_.empty() && !told_) refused_ = windowsPath;
  return false;
}

std::string RLinkJudge::TakeRefused() {
  std::lock_guard lock(mu_);
  if (told_ || refused_.empty()) return {};
  told_ = true;
  return std::move(refused_);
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
