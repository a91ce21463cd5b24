/*
 * Answers the administrator commands that list, kick and message connected sessions and show the
 * block list. The handlers that take input read the request's pairs in one loop, then get sessions
 * from the server control and accounts and domains from the hub. Where the caller's level decides,
 * an RSessionScope is made once per request, so the caller's own groups are asked for at most
 * once. Refusals leave as RFTPException, in KickUser before the session is touched; results go
 * into the reply.
 */
#include "server/admin/session_commands.h"

#include <charconv>
#include <limits>
#include <string>
#include <vector>

#include "server/admin/admin_error.h"
#include "server/admin/admin_reply.h"
#include "server/admin/admin_request.h"
#include "server/admin/manager_client.h"
#include "server/admin/server_commands.h"
#include "server/admin/server_control.h"
#include "server/admin/session_scope.h"
#include "server/manager/hammer_guard.h"
#include "server/manager/session_queries.h"
#include "server/settings/domain_list.h"
#include "server/settings/ini_values.h"
#include "server/settings/setup_manager.h"

namespace {

// ---- GETUSERINFO

// The administrator's activity code of a session state.
int ActivityCode(std::uint8_t state) {
  // The listed states give the state less 3, so 4 gives 1 and 10 gives 7; a state outside 4 to 10
  // gives 0.
  switch (state) {
    case 4: return 1;   // maintenance mode
    case 5: return 2;   // sending a file
    case 6: return 3;   // receiving a file
    case 7: return 4;   // sending a listing
    case 8: return 5;   // the same three, waiting for their data connection
    case 9: return 6;
    case 10: return 7;
    default: return 0;  // idle, logging in, TLS on the data connection, closing
  }
}

// "%f" as the C locale writes it, whatever locale the process runs in.
RAdminField Fixed(float value) {
  // The largest float has 39 digits before the point; with a sign, the point and six decimals that
  // is 47 characters, so 64 are enough.
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, static_cast<double>(value),
                                          std::chars_format::fixed, 6);
  return Field(error == std::errc() ? std::string_view(text, static_cast<std::size_t>(end - text)) : "0.000000");
}

// Seconds and speeds are counted up; a clock stepped back must not show a
// negative one.
RAdminField Unsigned(std::int64_t value) { return Field(value < 0 ? 0 : value); }

RAdminField Flag(bool on) { return Field(on ? "1" : "0"); }

// Fields are told apart by position alone: the session number is the 21st of 31, and a field put
// in or taken out moves all that follow. Text that a client or account can shape goes through
// FreeText, since a '|' or a line break in it would shift the fields or start a new reply line.
void AddInfoLine(RAdminReply& reply, const RClientInfoStr& s) {
  reply.AddFields("Info", {
                              FreeText(s.UserName),
                              Field(s.LocalIP + ":" + std::to_string(s.LocalPort)),
                              Field(ActivityCode(s.State)),
                              Field(s.ClientIP),
                              FreeText(s.ClientName),
                              FreeText(s.LastCommand),
                              FreeText(s.CurrentDir),
                              FreeText(s.TransferFile),
                              Field(static_cast<std::int64_t>(static_cast<std::uint32_t>(s.ConnectTime))),
                              Unsigned(s.ConnectedSeconds),
                              Unsigned(s.Idle),
                              Field(s.BytesUploaded),
                              Field(s.BytesDownloaded),
                              Field(static_cast<std::int64_t>(s.CurrentSpeed)),
                              Unsigned(s.UploadSpeed),
                              Unsigned(s.DownloadSpeed),
                              Field(s.TransferBytes),
                              Field(s.PercentDone),
                              Field(static_cast<std::int64_t>(s.FilesUploaded)),
                              Field(static_cast<std::int64_t>(s.FilesDownloaded)),
                              Field(static_cast<std::int64_t>(s.SessionNumber)),
                              Flag(s.QuotaOn),
                              Fixed(s.QuotaUsed),
                              Fixed(s.QuotaMax),
                              Field(s.RatioKind),
                              Fixed(s.RatioCredit),
                              Flag(s.TLS),
                              Field(s.CipherBits),
                              Flag(s.TLSReused),
                              FreeText(s.Cipher),
                              FreeText(s.ClientSoftware),
                          });
}

// A session number as the requests give it; 0 when it can name no session.
std::uint32_t SessionNumber(std::int64_t id) {
  // The range is tested before the cast, as 4294967297 would otherwise wrap to 1 and name another
  // session.
  return id > 0 && id <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(id) : 0;
}

// ---- KICKUSER

enum class KickType { kNone, kBlock, kBanIP, kDisable };

// The defaults are what a request without the key means: ID 0 is refused as a syntax error, no
// Type is a plain kick, no Time is 15 minutes.
struct KickArgs {
  std::int64_t id = 0;
  KickType type = KickType::kNone;
  std::string ipMask;
  std::int64_t minutes = 15;
  std::string user;
  std::string note;

  // These two types need an account, and so the domain of an existing session; a block needs
  // neither.
  bool changesAccount() const { return type == KickType::kBanIP || type == KickType::kDisable; }
};

// One pass over the pairs, a later value replacing an earlier one: Type=Block followed by
// Type=Disable disables and blocks nothing. Unknown keys are passed over.
KickArgs ReadKickArgs(const RAdminRequest& request) {
  static constexpr struct {
    const char* word;
    KickType type;
  } kTypes[] = {{"Block", KickType::kBlock}, {"BanIP", KickType::kBanIP}, {"Disable", KickType::kDisable}};
  KickArgs a;
  for (const RAdminPair& p : request.pairs()) {
    if (KeyIs(p.key, "ID")) {
      a.id = AdminNumber(p.value);
    } else if (KeyIs(p.key, "Type")) {
      // A word that names no type leaves an earlier one standing.
      for (const auto& t : kTypes) {
        if (KeyIs(p.value, t.word)) a.type = t.type;
      }
    } else if (KeyIs(p.key, "IPMask")) {
      a.ipMask = p.value;
    } else if (KeyIs(p.key, "Time")) {
      a.minutes = AdminNumber(p.value);
    } else if (KeyIs(p.key, "User")) {
      a.user = p.value;
    } else if (KeyIs(p.key, "Note")) {
      a.note = p.value;
    }
  }
  // Only the upper end is held, while the value still has 64 bits; KickUser narrows it to 32. Zero
  // and negative times stay as they are and make KickUser skip the block.
  if (a.minutes > kMaxBlockMinutes) a.minutes = kMaxBlockMinutes;
  return a;
}

// A deny rule is stored as "D|<pattern>" in a '|'-joined list, one rule a
// line: the pattern may hold neither.
bool StorablePattern(std::string_view pattern) {
  if (pattern.empty()) return false;
  // Read as unsigned, since bytes from 0x80 up would be negative in a signed char and be refused
  // as control characters.
  for (unsigned char c : pattern) {
    if (c == '|' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

void GetUserInfo(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                 RAdminReply& reply) {
  std::string ip;
  std::int32_t port = 0;
  for (const RAdminPair& p : request.pairs()) {
    if (KeyIs(p.key, "IP")) {
      ip = p.value;
    } else if (KeyIs(p.key, "PortNo")) {
      port = AdminInt32(p.value);
    }
  }
  // Any administrator may name any domain; the level decides what shows.
  std::int32_t onlyDomain = 0;
  // Both keys are needed to name a domain: an IP alone, or a port of 0 or below, restricts
  // nothing.
  if (!ip.empty() && port > 0) {
    DomainList domains = client.hub().DomainListCopy();
    auto hit = FindDomainAt(domains, ip, port);
    if (hit == domains.end()) throw RFTPException(kAdminDomainNotFound);
    onlyDomain = hit->DomainID;  // the local administration domain's 0 restricts nothing
  }

  std::vector<RClientStr> sessions;
  // The list is a snapshot; the details are fetched per session afterwards, so a session may end
  // in between.
  client.server().GetSessionList(sessions);
  RSessionScope scope(client.hub(), caller);
  for (const RClientStr& s : sessions) {
    // Sessions of domain 0 are dropped before the scope is asked, because System and ReadOnly
    // callers cover every domain and would see them.
    if (s.DomainID == 0) continue;
    if (onlyDomain > 0 && s.DomainID != onlyDomain) continue;
    if (!scope.Covers(s.DomainID, s.UserName)) continue;
    RClientInfoStr details;
    // A session that ended since the list was taken is left out.
    if (!client.server().GetSessionDetails(s.SocketID, details)) continue;
    AddInfoLine(reply, details);
  }
  // Also the answer when sessions exist but the filter or the scope left none of them.
  if (reply.empty()) reply.End(200, "No users");
}

// Runs in two halves: the tests throw while nothing has been changed, then the account, the block
// list and the session are dealt with in that order.
void KickUser(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
              RAdminReply& reply) {
  const KickArgs a = ReadKickArgs(request);
  if (a.id < 1) throw RFTPException(kAdminSyntaxError);
  RSetupManager& hub = client.hub();
  RServerControl& server = client.server();
  RClientStr session;
  // A missing session is no error yet: a plain kick then does nothing and still answers 200, and a
  // block is still entered. Only a ban or disable needs the session.
  const bool exists = SessionNumber(a.id) != 0 && server.GetSessionInfo(SessionNumber(a.id), session);
  RSessionScope scope(hub, caller);
  if (exists && !scope.MayActOn(session.DomainID, session.UserName)) throw RFTPException(kAdminAccessDenied);

  std::string account;
  if (a.changesAccount()) {
    // The account is looked up in the session's domain, so without a session there is no domain to
    // look in.
    if (!exists) throw RFTPException(kAdminDomainNotFound);
    account = a.user.empty() ? session.UserName : a.user;
    // A session that has not logged in has no name to fall back on, so such a request must give
    // User.
    if (account.empty()) throw RFTPException(kAdminSyntaxError);
    // A Group administrator changes only the account of the session it kicks.
    if (caller.level == MaintenanceLevel::Group && !ini_values::EqualsNoCase(account, session.UserName)) {
      throw RFTPException(kAdminAccessDenied);
    }
    RUserSettings stored;
    if (!hub.LoadUser(stored, account, session.DomainID)) throw RFTPException(kAdminUserNotFound);
    // The first MayActOn looked at the session's user; User may name someone else. A Domain
    // administrator kicking bob with User=root is stopped here.
    if (!scope.MayActOn(session.DomainID, account)) throw RFTPException(kAdminAccessDenied);
    if (a.type == KickType::kBanIP && !StorablePattern(a.ipMask)) throw RFTPException(kAdminSyntaxError);
  }
  // The block list is keyed by the client's address text.
  if (a.type == KickType::kBlock && !a.ipMask.empty() && !IsDottedQuad(a.ipMask)) {
    throw RFTPException(kAdminSyntaxError);
  }

  // Every test passed: the account first, as its store may fail, then the
  // block and the session.
  bool changed = true;
  if (a.type == KickType::kBanIP) changed = hub.SetUserBlockIP(a.ipMask, account, session.DomainID);
  if (a.type == KickType::kDisable) changed = hub.SetUserEnable(false, account, session.DomainID);
  if (!changed) throw RFTPException(kAdminUnknownError, "500 Account not changed; session not kicked");
  // A block without an address, or with Time=0, comes down to a plain kick.
  if (a.type == KickType::kBlock && !a.ipMask.empty() && a.minutes >= 1) {
    server.BlockIP(a.ipMask, static_cast<std::int32_t>(a.minutes));
  }
  if (exists) {
    // Cleaned before the test for empty, so a note with nothing left after cleaning ends the
    // session without a message.
    const std::string note = CleanAdminValue(a.note);
    if (note.empty()) {
      // EndSession takes the socket ID but KickSession the session number; the two are different
      // values.
      server.EndSession(session.SocketID);
    } else {
      server.KickSession(session.SessionNumber, note);
    }
  }
  reply.End(200, "User session kicked OK");
}

// Ignores the caller: the refusal of levels below System, which the tests expect, comes before
// this handler is reached.
void GetBanInfo(RManagerClient& client, const RAdminRequest&, const RAdminCaller&, RAdminReply& reply) {
  std::vector<BanInfoStr> bans;
  client.server().GetBanInfo(bans);
  for (const BanInfoStr& b : bans) {
    reply.AddFields("Info", {FreeText(b.IP), Field(static_cast<std::int64_t>(b.SecondsLeft)),
                             Field(static_cast<std::int64_t>(b.Refused))});
  }
  if (reply.empty()) reply.End(200, "No banned IPs");
}

void SendMessageToUser(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                       RAdminReply& reply) {
  std::string line;
  // Stays -1 without an ID key; like any value not above 0 it means every session.
  std::int64_t id = -1;
  for (const RAdminPair& p : request.pairs()) {
    if (KeyIs(p.key, "Line")) {
      line = p.value;
    } else if (KeyIs(p.key, "ID")) {
      id = AdminNumber(p.value);
    }
  }
  RServerControl& server = client.server();
  std::vector<RClientStr> targets;
  if (id > 0) {
    RClientStr one;
    // An ID too large for a session number is answered like one that no session has.
    if (SessionNumber(id) == 0 || !server.GetSessionInfo(SessionNumber(id), one)) {
      throw RFTPException(kAdminUserNotFound);
    }
    targets.push_back(std::move(one));
  } else {
    server.GetSessionList(targets);
  }
  // The message is one reply line of the FTP session.
  const std::string text = CleanAdminValue(line);
  // A message that is empty after cleaning is sent to nobody, yet the reply is still 200.
  if (!text.empty()) {
    RSessionScope scope(client.hub(), caller);
    for (const RClientStr& t : targets) {
      if (t.Maintenance) continue;
      // Sessions out of scope are skipped without an error, even a single one named by ID, so 200
      // does not prove that anyone was reached.
      if (scope.Covers(t.DomainID, t.UserName)) server.SendMessageToSession(t.SessionNumber, text);
    }
  }
  reply.End(200, "Message sent OK");
}
