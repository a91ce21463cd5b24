// RequireInDomainReach: the test that keeps the host paths a non-System
// administrator sets inside the domain's reach (RDomainReach), so that
// administering one domain does not open the rest of the machine. Only a
// System administrator's changes widen the reach: every path another
// administrator sets is tested against the reach as it stood before the
// request.
//
//   RequireInDomainReach(hub, 3, {{"SignOnFile", "C:\\etc\\passwd"}});
//       // throws "550 SignOnFile is outside the domain's folders"
//
// Server thread only (the hub's reach is the server thread's).
#pragma once

#include <string>
#include <string_view>
#include <vector>

class RSetupManager;

// A path an administrator sets, with the request key it came in.
struct RReachPath {
  std::string_view key;
  std::string path;
};

// Refuses the first of paths that the domain's reach does not hold:
// RFTPException code 3, "550 <key> is outside the domain's folders". While
// the reach is being built: RAdminReachPending, and the request waits.
// gained: what the request's own account reaches once stored, walked from
// rules the administrator may hand on (RRuleScreen::HandedOn); it counts
// as it would once the account is stored, so a group's first member is
// placed as any later one.
void RequireInDomainReach(RSetupManager& hub, int domainId, const std::vector<RReachPath>& paths,
                          const std::vector<std::string>& gained = {});
