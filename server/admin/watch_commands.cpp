/*
 * Answers two admin requests that put a live log on the calling client's connection: one for a
 * whole domain, one for a single session. Each handler reads key/value pairs, checks the target
 * and the caller's rights, and only then changes the client's watch state, so a request refused by
 * those checks leaves nothing behind. Refusals leave as RFTPException; the 200 reply comes last.
 * The domain handler keeps its state in the client's screens, keyed by domain ID, while the
 * session handler uses the client's spies and also switches spying on in the server.
 */
#include "server/admin/watch_commands.h"

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "server/admin/admin_error.h"
#include "server/admin/admin_reply.h"
#include "server/admin/admin_request.h"
#include "server/admin/manager_client.h"
#include "server/admin/server_control.h"
#include "server/admin/session_scope.h"
#include "server/manager/session_queries.h"
#include "server/session/spy_records.h"
#include "server/settings/domain_list.h"
#include "server/settings/setup_manager.h"

namespace {

struct ScreenArgs {
  std::string ip;
  std::int32_t port = 0;
  std::int32_t blockSize = VirtScreenStr::kDefaultBlockSize;
  bool reset = false;
  bool restart = false;
  std::int32_t screenId = 0;
};

// Pairs are applied in order, so a repeated key takes its last value, and unknown keys are
// ignored. Reset and Restart count only when the value is exactly "1".
ScreenArgs ReadScreenArgs(const RAdminRequest& request, const RAdminCaller& caller) {
  ScreenArgs a;
  if (caller.domainId == 0) a.blockSize = kLocalLogBlockSize;
  for (const RAdminPair& p : request.pairs()) {
    if (KeyIs(p.key, "IP")) {
      a.ip = p.value;
    } else if (KeyIs(p.key, "PortNo")) {
      a.port = AdminInt32(p.value);
    } else if (KeyIs(p.key, "BlockSize")) {
      a.blockSize = AdminInt32(p.value);
    } else if (KeyIs(p.key, "Reset")) {
      a.reset = p.value == "1";
    } else if (KeyIs(p.key, "Restart")) {
      a.restart = p.value == "1";
    } else if (KeyIs(p.key, "ID")) {
      a.screenId = AdminInt32(p.value);
    }
  }
  // Out-of-range sizes are replaced, not clamped: BlockSize 0 from a caller in domain 0 gives
  // kDefaultBlockSize, not the kLocalLogBlockSize set above.
  if (a.blockSize < 1 || a.blockSize > kMaxLogBlockSize) a.blockSize = VirtScreenStr::kDefaultBlockSize;
  return a;
}

// The screen's ring refilled with the domain's lines of the hub's log ring;
// of more than it holds, the newest stay.
void Seed(VirtScreenStr& screen, RSetupManager& hub) {
  screen.restartSent = false;
  screen.expiryNoticeSent = false;
  screen.Empty();
  std::vector<std::string> lines;
  hub.fanout().GetDomainLog(lines, screen.domainId);
  for (const std::string& line : lines) screen.Write(line);
}

}  // namespace

// A repeated request reuses the domain's screen and keeps its block size; BlockSize matters only
// when the screen is made.
void GetDomainLog(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                  RAdminReply& reply) {
  const ScreenArgs a = ReadScreenArgs(request, caller);
  if (a.ip.empty() || a.port == 0) throw RFTPException(kAdminSyntaxError);
  RSetupManager& hub = client.hub();
  DomainList domains = hub.DomainListCopy();
  auto domain = FindDomainAt(domains, a.ip, a.port);
  if (domain == domains.end()) throw RFTPException(kAdminDomainNotFound);
  const std::int32_t domainId = domain->DomainID;
  if (domainId == 0) throw RFTPException(kAdminLocalDomain);
  if (caller.level == MaintenanceLevel::Domain && domainId != caller.domainId) throw RFTPException(kAdminAccessDenied);
  // Group level is refused for every domain, but only after the lookup, so an unknown address
  // still reports not found.
  if (caller.level == MaintenanceLevel::Group) throw RFTPException(kAdminAccessDenied);

  const std::int64_t now = hub.Now();
  VirtScreenStr* screen = client.screens().Find(domainId);
  const bool made = screen == nullptr;
  if (made) {
    auto fresh = std::make_unique<VirtScreenStr>();
    fresh->expiry = now + RLogScreens::kLeaseSeconds;
    fresh->domainId = domainId;
    fresh->screenId = a.screenId;
    fresh->blockSize = a.blockSize;
    screen = &client.screens().Add(std::move(fresh));
  } else if (a.screenId != 0) {
    screen->screenId = a.screenId;
  }
  if (made || a.restart) Seed(*screen, hub);
  screen->blockCount = 0;
  // Only Reset or Restart renews the lease of an existing screen; a plain repeat leaves its expiry
  // as it was. Reset keeps the ring's lines, Restart refills them.
  if (a.reset || a.restart) {
    screen->expiry = now + RLogScreens::kLeaseSeconds;
    screen->expiryNoticeSent = false;
  }
  reply.End(200, "Virtual log screen OK");
}

void GetUserSpyLog(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                   RAdminReply& reply) {
  std::int32_t spyId = 0;
  // Held in 64 bits so the range test below sees the full value; 4294967297 cast straight to 32
  // bits would become session 1.
  std::int64_t number = 0;
  for (const RAdminPair& p : request.pairs()) {
    if (KeyIs(p.key, "ID")) {
      spyId = AdminInt32(p.value);
    } else if (KeyIs(p.key, "User")) {
      number = AdminNumber(p.value);
    }
  }
  if (number == 0) throw RFTPException(kAdminSyntaxError);
  RServerControl& server = client.server();
  RClientStr session;
  const bool known = number > 0 && number <= std::numeric_limits<std::int32_t>::max() &&
                     server.GetSessionInfo(static_cast<std::uint32_t>(number), session);
  if (!known) throw RFTPException(kAdminUserNotFound);
  if (!RSessionScope(client.hub(), caller).Covers(session.DomainID, session.UserName)) {
    throw RFTPException(kAdminAccessDenied);
  }
  const auto n = static_cast<std::int32_t>(number);
  // Tested before Watch and SetSessionSpy, so a full watch list leaves the session's spy flag
  // untouched.
  if (!client.spies().HasRoomFor(n)) throw RFTPException(kAdminUnknownError, "500 Too many sessions watched");

  (void)client.spies().Watch(n, spyId);
  server.SetSessionSpy(session.SessionNumber, true);
  std::vector<std::string> lines;
  std::vector<XferStruc> transfers;
  server.GetSessionSpyLog(session.SessionNumber, lines, transfers);
  client.SendSpyLog(n, lines, spyId);
  client.SendSpyTransfers(n, transfers, spyId);
  reply.End(200, "Spy user OK");
}
