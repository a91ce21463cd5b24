#include "server/admin/delegation_check.h"

#include <chrono>
#include <memory>
#include <optional>

#include "server/admin/admin_error.h"
#include "server/admin/delegation_judge.h"
#include "server/boundary/security_request.h"
#include "server/manager/path_rights.h"
#include "server/settings/reach_book.h"
#include "server/settings/reach_keeper.h"
#include "server/settings/reach_widening.h"
#include "server/settings/setup_manager.h"

namespace {

// Members are judged this many at a time between looks at the clock.
constexpr int kMembersPerLook = 32;

[[noreturn]] void Refuse(const RWidening& widening) {
  throw RFTPException(kAdminAccessDenied, WideningReply(widening));
}

// The members of a changed group, judged on the domain's book.
class RGroupChangeTest final : public RChangeTest {
 public:
  RGroupChangeTest(RReachChange change, std::vector<std::string> admin)
      : change_(std::move(change)), admin_(std::move(admin)) {}

  bool Run(const RReachBook& book, std::int64_t budgetMs) override {
    if (!members_ || version_ != book.version()) {
      version_ = book.version();
      members_.emplace(change_);
      judge_.emplace(admin_);
      done_ = false;
      widening_.reset();
    }
    if (done_) return true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(budgetMs, 0));
    std::string name;
    std::vector<std::string> before;
    std::vector<std::string> after;
    for (int n = 1; members_->Next(book, name, before, after); ++n) {
      widening_ = judge_->Judge(name, before, after);
      if (widening_) break;
      if (budgetMs >= 0 && n % kMembersPerLook == 0 && std::chrono::steady_clock::now() >= end) return false;
    }
    done_ = true;
    return true;
  }

  const std::optional<RWidening>& widening() const { return widening_; }

 private:
  RReachChange change_;
  std::vector<std::string> admin_;
  std::uint64_t version_ = 0;
  std::optional<RReachWidening> members_;
  std::optional<RDelegationJudge> judge_;
  bool done_ = false;
  std::optional<RWidening> widening_;
};

}  // namespace

std::vector<std::string> AccountWalk(RSetupManager& hub, std::int32_t domainId, const std::vector<std::string>& access,
                                     const std::vector<std::string>& groups) {
  std::vector<std::string> rules = access;
  for (const std::string& name : groups) {
    RGroupSettings group;
    if (hub.LookupAccount(nullptr, &group, name, domainId)) rules.insert(rules.end(), group.Access.begin(), group.Access.end());
  }
  return rules;
}

std::vector<std::string> AdminWalk(RSetupManager& hub, const RAdminCaller& caller, std::int32_t domainId) {
  std::vector<std::string> rules;
  // An administrator whose account is gone holds nothing.
  if (!hub.WalkedRules(caller.userName, domainId, rules)) rules.clear();
  return rules;
}

void RequireNothingHandedOn(RSetupManager& hub, const RAdminCaller& caller, std::int32_t domainId,
                            const RTouchedAccount& account) {
  if (account.before == account.after) return;
  RDelegationJudge judge(AdminWalk(hub, caller, domainId));
  if (const auto widening = judge.Judge(account.name, account.before, account.after)) Refuse(*widening);
}

void RequireGroupHandsOnNothing(RSetupManager& hub, const RAdminCaller& caller, std::int32_t domainId,
                                const RReachChange& change) {
  std::vector<std::string> admin = AdminWalk(hub, caller, domainId);
  // The same change by an administrator of other rules is another test.
  std::string key = change.Key();
  for (const std::string& rule : admin) key += rule + '\n';
  std::unique_ptr<RChangeTest> test = hub.reaches().TestChange(domainId, key, [&] {
    return std::make_unique<RGroupChangeTest>(change, admin);
  });
  if (!test) throw RAdminReachPending{domainId, key};
  if (const auto& widening = static_cast<const RGroupChangeTest&>(*test).widening()) Refuse(*widening);
}
