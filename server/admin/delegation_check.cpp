#include "server/admin/delegation_check.h"

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "server/admin/account_frame.h"
#include "server/admin/admin_error.h"
#include "server/admin/delegation_judge.h"
#include "server/admin/judge_worker.h"
#include "server/admin/manager_client.h"
#include "server/boundary/security_request.h"
#include "server/manager/path_rights.h"
#include "server/settings/account_roster.h"
#include "server/settings/group_change.h"
#include "server/settings/setup_manager.h"

namespace {

std::function<void(RJudgeWorker::Size)>& StartHook() {
  static std::function<void(RJudgeWorker::Size)> hook;
  return hook;
}

// The work a trial may do: a step of a rule or two among ordinary rules
// takes a thousandth of the judge's budget or less, a few milliseconds.
constexpr std::size_t kTrialBudget = RDelegationJudge::kDefaultBudget / 64;

// What a request's judgement finds, asked of a judge of the
// administrator's own rules as written (a host link only narrows what a
// session reaches, never widens it) with budget; it stops once nobody
// waits for its answer.
using Finding = std::function<std::optional<RWidening>(RDelegationJudge& judge, const std::atomic<bool>& dropped)>;

std::optional<RWidening> Find(const std::vector<std::string>& admin, std::size_t budget,
                              const std::atomic<bool>& dropped, const Finding& find) {
  RDelegationJudge judge(admin, budget);
  judge.StopWhen(dropped);
  return find(judge, dropped);
}

RJudgeWorker::Verdict Refusal(const std::optional<RWidening>& widening) {
  if (widening) return WideningReply(*widening);
  return std::nullopt;
}

void AddField(std::string& key, std::string_view text) {
  key += text;
  key += '\0';
}

void AddRules(std::string& key, const std::vector<std::string>& rules) {
  AddField(key, std::to_string(rules.size()));
  for (const std::string& rule : rules) AddField(key, rule);
}

// A first estimate of an account's judgement: a step of a rule or two (one
// added, dropped or replaced; rules moved or swapped) is small, many rules
// new to the account are large. A step costs what the rules around it
// cost too, which a count does not tell: one that outgrows its trial runs
// whole as a large one.
RJudgeWorker::Size AccountChangeSize(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  constexpr std::size_t kSmallStep = 2;
  std::multiset<std::string_view> gone(before.begin(), before.end());
  std::size_t changed = 0;
  for (const std::string& rule : after) {
    const auto at = gone.find(rule);
    if (at == gone.end()) ++changed;
    else gone.erase(at);
  }
  changed += gone.size();
  return changed <= kSmallStep ? RJudgeWorker::Size::kSmall : RJudgeWorker::Size::kLarge;
}

// The verdict of the request's judgement under key when it is known; else
// the judgement goes to the worker and the request runs again later. A
// small one is tried with a small budget first.
void Judged(RManagerClient& client, std::int32_t domainId, const std::string& key, bool trivial,
            RJudgeWorker::Size size, RJudgeFootprint footprint, std::vector<std::string> admin, Finding find) {
  RJudgeWorker& worker = RJudgeWorker::OfThisThread();
  if (const auto verdict = worker.Take(client.ticket(), key)) {
    if (*verdict) throw RFTPException(kAdminAccessDenied, **verdict);
    return;
  }
  if (trivial && worker.Clear(domainId, footprint)) return;
  RJudgeWorker::Judgement judgement;
  RJudgeWorker::Trial trial;
  if (trivial) {
    judgement = [](const std::atomic<bool>&) { return RJudgeWorker::Verdict{}; };
  } else {
    auto shared =
        std::make_shared<const std::pair<std::vector<std::string>, Finding>>(std::move(admin), std::move(find));
    judgement = [shared](const std::atomic<bool>& dropped) {
      return Refusal(Find(shared->first, RDelegationJudge::kDefaultBudget, dropped, shared->second));
    };
    if (size == RJudgeWorker::Size::kSmall) {
      trial = [shared](const std::atomic<bool>& dropped) -> std::optional<RJudgeWorker::Verdict> {
        const std::optional<RWidening> found = Find(shared->first, kTrialBudget, dropped, shared->second);
        if (found && found->kind == RWidening::Kind::kTooLarge) return std::nullopt;
        return Refusal(found);
      };
    }
    if (const auto& hook = StartHook()) {
      // The share each starts on: a small one outgrown runs whole as a large one.
      const RJudgeWorker::Size whole = trial ? RJudgeWorker::Size::kLarge : size;
      judgement = [hook, whole, inner = std::move(judgement)](const std::atomic<bool>& dropped) {
        hook(whole);
        return inner(dropped);
      };
      if (trial) {
        trial = [hook, inner = std::move(trial)](const std::atomic<bool>& dropped) {
          hook(RJudgeWorker::Size::kSmall);
          return inner(dropped);
        };
      }
    }
  }
  worker.Submit(domainId, client.ticket(), key, std::move(judgement), client.RunAgainLater(), size,
                std::move(footprint), std::move(trial));
  throw RAdminReachPending{domainId, true};
}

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

RJudgeAdmin JudgedAdmin(RSetupManager& hub, const RAdminCaller& caller, std::int32_t domainId) {
  return {caller.userName, GroupsOf(hub, domainId, caller.userName)};
}

std::vector<std::string> AdminWalk(RSetupManager& hub, const RAdminCaller& caller, std::int32_t domainId) {
  std::vector<std::string> rules;
  // An administrator whose account is gone holds nothing.
  if (!hub.WalkedRules(caller.userName, domainId, rules)) rules.clear();
  return rules;
}

void RequireNothingHandedOn(RManagerClient& client, const RAdminCaller& caller, std::int32_t domainId,
                            const RTouchedAccount& account) {
  std::vector<std::string> admin = AdminWalk(client.hub(), caller, domainId);
  std::string key = "u";
  AddField(key, account.name);
  AddRules(key, admin);
  AddRules(key, account.before);
  AddRules(key, account.after);
  const RJudgeWorker::Size size = AccountChangeSize(account.before, account.after);
  RJudgeFootprint footprint = AccountSaveFootprint(JudgedAdmin(client.hub(), caller, domainId), account.previousName,
                                                   account.name, account.groupsBefore, account.groupsAfter);
  Judged(client, domainId, key, account.before == account.after, size, std::move(footprint), std::move(admin),
         [account](RDelegationJudge& judge, const std::atomic<bool>&) {
           return judge.Judge(account.name, account.before, account.after);
         });
}

void RequireTurn(RManagerClient& client, std::int32_t domainId) {
  Judged(client, domainId, "t", true, RJudgeWorker::Size::kSmall, {}, {}, {});
}

void RequireGroupHandsOnNothing(RManagerClient& client, const RAdminCaller& caller, std::int32_t domainId,
                                const RGroupChange& change) {
  std::shared_ptr<const RRosterView> view = client.hub().roster().View(domainId);
  // Its members are known once the domain's accounts are read; it keeps
  // its place in the domain's line meanwhile.
  if (!view) {
    RJudgeWorker::OfThisThread().Join(domainId, client.ticket());
    throw RAdminReachPending{domainId, false};
  }
  std::vector<std::string> admin = AdminWalk(client.hub(), caller, domainId);
  // The same change by an administrator of other rules, or on members
  // changed since, is another judgement; changes elsewhere in the domain
  // leave it standing.
  std::string key = "g";
  AddField(key, change.Key());
  AddRules(key, admin);
  for (const std::string& name : {change.name, change.previousName}) {
    AddField(key, std::to_string(client.hub().roster().GroupReadStamp(domainId, name)));
  }
  // Its members are many or few; the roster does not tell cheaply.
  Judged(client, domainId, key, false, RJudgeWorker::Size::kLarge,
         GroupSaveFootprint(JudgedAdmin(client.hub(), caller, domainId), change.previousName, change.name),
         std::move(admin), [view = std::move(view), change](RDelegationJudge& judge, const std::atomic<bool>& dropped) {
           std::optional<RWidening> found;
           ForEachGroupChangeMember(*view, change, [&](const std::string& name, const std::vector<std::string>& before,
                                                        const std::vector<std::string>& after) {
             if (dropped.load()) return false;
             found = judge.Judge(name, before, after);
             return !found;
           });
           return found;
         });
}

void SetJudgementStartHookForTesting(std::function<void(RJudgeWorker::Size)> hook) { StartHook() = std::move(hook); }
