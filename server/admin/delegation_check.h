// The bound of a Domain or Group administrator's requests: it hands on only
// what it holds itself. After a request, an account it touches may do
// nothing that it could not do before and that the administrator may not
// do by its own rules (RDelegationJudge). The paths it places are judged
// in held_paths.h.
//
//   RequireNothingHandedOn(client, caller, 3, {"bob", before, after});  // a user saved or copied
//   RequireGroupHandsOnNothing(client, caller, 3, change);              // a group saved, copied, deleted
//
// Refusals are RFTPException code 3 with the judge's message ("550 The
// change gives bob R on C:\x\f, which the administrator does not hold").
// The judge runs on the session's worker (RJudgeWorker) over copies of
// the walks involved, a group's members read from a roster view: the
// first run of a request hands the judgement out and throws
// RAdminReachPending, and the request runs again once the verdict is
// known; it takes the verdict only when what it judges is unchanged, and
// is judged again otherwise. Nothing is stored before that run. Server
// thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/admin/admin_commands.h"
#include "server/admin/held_paths.h"  // the commands that place paths use both
#include "server/admin/judge_worker.h"

class RManagerClient;
class RSetupManager;
struct RGroupChange;

struct RTouchedAccount {
  std::string name;
  std::vector<std::string> before;  // its whole walk; none when disabled or new
  std::vector<std::string> after;
  // Where its domain's other requests may meet it: the name it had (empty
  // when new) and the groups it lists before and after.
  std::string previousName;
  std::vector<std::string> groupsBefore;
  std::vector<std::string> groupsAfter;
};

// The walk of an account with these own rules and groups, as the store
// holds the groups now.
std::vector<std::string> AccountWalk(RSetupManager& hub, std::int32_t domainId, const std::vector<std::string>& access,
                                     const std::vector<std::string>& groups);

// The administrator's own walk; none when its account is gone.
std::vector<std::string> AdminWalk(RSetupManager& hub, const RAdminCaller& caller, std::int32_t domainId);

// A request of the domain whose account walks do not change still waits
// behind the requests of the domain being judged that it meets
// (RJudgeFootprint).
void RequireNothingHandedOn(RManagerClient& client, const RAdminCaller& caller, std::int32_t domainId,
                            const RTouchedAccount& account);
void RequireGroupHandsOnNothing(RManagerClient& client, const RAdminCaller& caller, std::int32_t domainId,
                                const RGroupChange& change);
// A request that changes no rule waits only behind the requests of the
// domain that are being judged.
void RequireTurn(RManagerClient& client, std::int32_t domainId);

// Runs on the worker as each judgement of these requests starts, with the
// share it starts on (a small one's trial on the small share; a small one
// that outgrew its trial starts again whole, large), so that a test can
// hold one there while the store changes; none otherwise. Set and cleared
// while no judgement runs.
void SetJudgementStartHookForTesting(std::function<void(RJudgeWorker::Size)> hook);
