// RequireInDomainReach, RequireNoWiderReach: the tests that keep a
// non-System administrator's requests inside the domain's reach
// (RDomainReach), so that administering one domain does not open the rest
// of the machine. Only a System administrator's changes widen the reach:
// every path another administrator sets, and everything the accounts its
// request touches reach afterwards, is tested against the reach as it
// stood before the request.
//
//   RequireInDomainReach(hub, 3, {{"SignOnFile", "C:\\etc\\passwd", RReachRight::kRead}});
//       // throws "550 SignOnFile is outside the domain's folders"
//   RequireNoWiderReach(hub, 3, change);   // a user saved, a group deleted, ...
//
// Server thread only (the hub's reach is the server thread's).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/settings/domain_reach.h"

class RSetupManager;
struct RReachChange;

// A path an administrator sets, with the request key it came in and the
// right the server needs there (kRead or kWrite): a message file is read,
// a log file written; other paths only need to lie in the domain's
// folders.
struct RReachPath {
  std::string_view key;
  std::string path;
  RReachRight right = RReachRight::kReadOrList;
};

// Refuses the first of paths that the domain's reach does not hold:
// RFTPException code 3, "550 <key> is outside the domain's folders", or
// for a path inside them that the accounts may not read (write) there,
// "550 <key> is outside what the domain's accounts may read (write)".
// While the reach is being built: RAdminReachPending, and the request
// waits.
void RequireInDomainReach(RSetupManager& hub, int domainId, const std::vector<RReachPath>& paths);

// Refuses change when after it an account it touches would reach, for
// reading, listing or writing, a place that no account of the domain
// reaches now (RReachWidening): "550 The change reaches outside the
// domain's folders". While the reach is built, or the test of a group of
// many members goes on off the request: RAdminReachPending.
void RequireNoWiderReach(RSetupManager& hub, int domainId, const RReachChange& change);
