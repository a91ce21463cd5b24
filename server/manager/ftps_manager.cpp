/*
 * Keeps the live FTP sessions by control socket id, routes socket events and hook answers to them,
 * and serves queries and actions on sessions, domains, passive ports and blocked addresses. A
 * session starts in sessions_, moves to ending_ when its domain is ended, and is destroyed by
 * DeleteSession; counts and lists look at sessions_ alone. The timer applies pending settings
 * before it runs the two periodic sweeps. Many entry points find the manager through g_manager and
 * do nothing, or answer empty or false, while there is none.
 */
#include "server/manager/ftps_manager.h"

#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <thread>

#include "common/net/open_ssl.h"
#include "common/net/socket_codes.h"
#include "common/net/win_socket.h"
#include "server/runtime/daemon_state.h"
#include "server/runtime/ftps_logger.h"
#include "server/runtime/log_kinds.h"
#include "server/settings/hub_hooks.h"

namespace {

RFTPSManager* g_manager = nullptr;

// Sizes are compared first, so strncasecmp stays inside both views, which need not end in a zero
// byte.
bool SameNameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The name a session counts with: its user while logged in, else "".
std::string CountedName(const RSessionView& v) { return v.LoggedIn ? v.UserName : std::string(); }

}  // namespace

RFTPSManager::RFTPSManager(plat::HWND owner, Options options)
    : options_(std::move(options)), owner_(owner) {
  // Relative paths in the settings (libraries, log files) resolve from the
  // system drive's root; on this system that is "/".
  const bool driveRoot = SystemDriveRoot.size() >= 2 && SystemDriveRoot[1] == ':';
  // A root such as "C:" has a colon as its second character and becomes "/"; any other value is
  // used as a path as it stands. Failure is logged and the start goes on.
  if (chdir(driveRoot ? "/" : SystemDriveRoot.c_str()) != 0)
    Log(kLogKindStartUp, "Cannot make the system drive's root the current folder", -1);
  g_manager = this;
  // No socket is opened here: the first tick applies the settings.
  Start(kPeriodMs, false);
}

RFTPSManager::~RFTPSManager() {
  // Sessions go first, while the listeners and g_manager are still in place, because a session's
  // destructor may call back into the manager.
  sessions_.clear();
  ending_.clear();
  RMessage::StopCacheTimer();
  // Only sockets marked as owned are deleted here; the other entries merely point at theirs.
  for (auto& [id, entry] : listeners_)
    if (entry.OwnsSocket) delete entry.Socket;
  listeners_.clear();
  // A manager created later has already put itself here and must stay.
  if (g_manager == this) g_manager = nullptr;
}

RFTPSManager* RFTPSManager::Instance() { return g_manager; }

std::int64_t RFTPSManager::Now() const {
  return options_.now ? options_.now() : static_cast<std::int64_t>(std::time(nullptr));
}

void RFTPSManager::Log(int kind, const std::string& text, int domainId) const {
  if (options_.log)
    options_.log(kind, text, domainId);
  else
    LogMessage(kind, text.c_str(), domainId);
}

// Fills the numbered text's placeholders printf-style, so the arguments must be plain C values
// that fit that text, such as c_str() and not std::string. An unknown number gives an empty
// string, and the result is cut at 350 characters.
std::string RFTPSManager::Text(int number, ...) const {
  std::string format;
  if (!RMessage::GetTextString(number, format, -1)) return {};
  char line[351];
  va_list args;
  va_start(args, number);
  std::vsnprintf(line, sizeof line, format.c_str(), args);
  va_end(args);
  return line;
}

void RFTPSManager::OnTimer() {
  if (settingsPending_) {
    ApplySettings();
    // Told even when nothing could be opened (no store): the start is over.
    if (options_.listenersOpened) options_.listenersOpened();
  }
  const std::int64_t now = Now();
  // Counts ticks down and sweeps when zero is reached: with a countdown of 3, the third tick
  // sweeps and sets it back.
  if (--blockSweepCountdown_ <= 0) {
    guard_.Sweep(now);
    blockSweepCountdown_ = kBlockSweepTicks;
  }
  if (--passiveSweepCountdown_ <= 0) {
    // The test looks in sessions_ only, so a session already moved to ending_ is reported to the
    // sweep as gone.
    passive_.Sweep(now, [this](std::uint32_t id) { return sessions_.count(id) != 0; });
    passiveSweepCountdown_ = kPassiveSweepTicks;
  }
}

// ---- Messages

void RFTPSManager::OnControlSocketEvent(plat::WPARAM wParam, plat::LPARAM lParam) {
  const auto id = static_cast<std::uint32_t>(lParam);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) {
    // Ending sessions still need their socket events to finish closing. An event for an id in
    // neither map is late and is dropped.
    it = ending_.find(id);
    if (it == ending_.end()) return;
  }
  it->second->OnControlEvent(id, SockNotifyEvent(wParam), SockNotifyCode(wParam));
}

void RFTPSManager::DeleteSession(plat::LPARAM lParam) {
  const auto id = static_cast<std::uint32_t>(lParam);
  // Moved out first: the session's destructor may call back into the maps.
  std::unique_ptr<RManagedSession> gone;
  for (SessionMap* map : {&sessions_, &ending_}) {
    if (auto it = map->find(id); it != map->end()) {
      gone = std::move(it->second);
      map->erase(it);
    }
  }
}

void RFTPSManager::OnEventHookAnswer(plat::WPARAM wParam, plat::LPARAM lParam) {
  const auto number = static_cast<std::uint32_t>(wParam);
  // The answer names a session number, not a socket id. If the session has been deleted or moved
  // to ending_ in the meantime, the answer is dropped.
  if (RManagedSession* s = FindByNumber(number)) s->ContinueAfterHook(number, lParam);
}

void RFTPSManager::OnDataSocketEvent(plat::WPARAM wParam, plat::LPARAM lParam) {
  if (options_.sessions != nullptr)
    options_.sessions->DispatchDataEvent(static_cast<std::uint32_t>(lParam), SockNotifyEvent(wParam),
                                         SockNotifyCode(wParam));
}

bool RFTPSManager::SwitchTls(bool on) { return EnableSSL(on); }

// The maps are keyed by socket id, so a session number takes a walk that asks each session to
// describe itself. The pointer stays owned by the map and is good only until the session is
// deleted.
RManagedSession* RFTPSManager::FindByNumber(std::uint32_t sessionNumber) const {
  RSessionView v;
  for (const auto& [id, session] : sessions_) {
    session->Describe(v);
    if (v.SessionNumber == sessionNumber) return session.get();
  }
  return nullptr;
}

// ---- Counts

int RFTPSManager::CountUserSessions(std::string_view userName, int domainId) const {
  int n = 0;
  RSessionView v;
  for (const auto& [id, session] : sessions_) {
    session->Describe(v);
    if (domainId >= 0 && v.DomainID != domainId) continue;
    // An empty name counts every session, logged in or not, and a negative domain counts all
    // domains. Sessions logged in as "Bob" and "BOB" both count for "bob"; one not yet logged in
    // counts for no name.
    if (userName.empty() || SameNameNoCase(CountedName(v), userName)) ++n;
  }
  return n;
}

int RFTPSManager::CountUserSessionsFromIP(std::string_view userName, std::string_view clientIp,
                                          int domainId) const {
  int n = 0;
  RSessionView v;
  for (const auto& [id, session] : sessions_) {
    session->Describe(v);
    // Stricter than CountUserSessions: a domain of -1 is no wildcard here, and an empty name
    // matches only sessions whose counted name is empty, such as those not logged in.
    if (v.DomainID == domainId && v.ClientIP == clientIp && SameNameNoCase(CountedName(v), userName)) ++n;
  }
  return n;
}

// ---- Domains

void RFTPSManager::SetDomainOnline(int domainId, bool online) {
  RFTPSManager* m = g_manager;
  if (m == nullptr || domainId <= 0) return;
  RManagerStore* store = m->Store();
  for (auto& [id, entry] : m->listeners_) {
    if (entry.DomainID != domainId) continue;
    // Going online needs the store's consent, so without a store it is refused; going offline is
    // not checked.
    if (online && (store == nullptr || !store->IsDomainOnline(domainId))) return;
    if (entry.switches) entry.switches->online = online;
    if (store != nullptr) store->BroadcastDomainStatus(domainId);
    // The first listener found for the domain settles the matter; later entries are not visited.
    return;
  }
}

bool RFTPSManager::IsDomainOnline(int domainId) {
  RFTPSManager* m = g_manager;
  if (m == nullptr || domainId < 0) return false;
  for (const auto& [id, entry] : m->listeners_)
    if (entry.DomainID == domainId) return entry.switches && entry.switches->online;
  return false;
}

void RFTPSManager::EndDomainSessions(int domainId) {
  RFTPSManager* m = g_manager;
  if (m == nullptr) return;
  RSessionView v;
  for (auto it = m->sessions_.begin(); it != m->sessions_.end();) {
    it->second->Describe(v);
    if (v.DomainID != domainId) {
      ++it;
      continue;
    }
    // Out of every count and list now; deleted when its close is done.
    auto moved = m->ending_.insert(m->sessions_.extract(it++));
    moved.position->second->Kick("");
  }
}

// ---- Passive ports

bool RFTPSManager::AllocatePasvPort(std::uint32_t controlSocketId, const std::string& clientIp, int domainId,
                                    std::uint32_t& requestNumber, std::uint32_t& slot, std::uint16_t& port) {
  // The three outputs are written only on a grant. The slot goes out unsigned and ReleasePasvPort
  // turns it back to signed, so callers must hand both numbers back unchanged.
  RPassivePorts::Allocation a;
  switch (passive_.Allocate(controlSocketId, clientIp, Now(), a)) {
    case RPassivePorts::Grant::kGranted:
      requestNumber = a.requestNumber;
      slot = static_cast<std::uint32_t>(a.slot);
      port = a.port;
      return true;
    case RPassivePorts::Grant::kNoRange:
      return false;
    case RPassivePorts::Grant::kAllBusy: {
      // Told twice, in the server-wide log (-1) and in the log of the domain concerned. A missing
      // port range fails without a line.
      const std::string line = Text(2083, clientIp.c_str());
      Log(kLogKindStartUp, line, -1);
      Log(kLogKindSystem, line, domainId);
      return false;
    }
  }
  return false;
}

void RFTPSManager::ReleasePasvPort(std::uint32_t requestNumber, std::uint32_t slot) {
  passive_.Release(requestNumber, static_cast<std::int32_t>(slot));
}

// ---- Blocked addresses

void RFTPSManager::BlockIP(const std::string& ip, std::int32_t minutes) { guard_.BlockIP(ip, minutes, Now()); }

void RFTPSManager::UnblockIP(const std::string& ip) { guard_.UnblockIP(ip); }

void RFTPSManager::ClearBlockedIPs() {
  if (g_manager != nullptr) g_manager->guard_.ClearBlockedIPs();
}

void RFTPSManager::GetBanInfo(std::vector<BanInfoStr>& list) {
  if (g_manager != nullptr) g_manager->guard_.GetBanInfo(list, g_manager->Now());
}

// ---- Session queries and actions

void RFTPSManager::GetSessionList(std::vector<RClientStr>& list) {
  // Emptied before the manager is looked for, so without one the caller gets an empty list and not
  // its old contents.
  list.clear();
  if (g_manager == nullptr) return;
  RSessionView v;
  for (const auto& [id, session] : g_manager->sessions_) {
    session->Describe(v);
    FillClientStr(id, v, list.emplace_back());
  }
}

bool RFTPSManager::GetSessionInfo(std::uint32_t sessionNumber, RClientStr& out) {
  if (g_manager == nullptr) return false;
  RSessionView v;
  for (const auto& [id, session] : g_manager->sessions_) {
    session->Describe(v);
    if (v.SessionNumber != sessionNumber) continue;
    FillClientStr(id, v, out);
    return true;
  }
  return false;
}

// Takes the socket id, the map's own key, where GetSessionInfo takes the session number. On false,
// out is left untouched.
bool RFTPSManager::GetSessionDetails(std::uint32_t socketId, RClientInfoStr& out) {
  if (g_manager == nullptr) return false;
  auto it = g_manager->sessions_.find(socketId);
  if (it == g_manager->sessions_.end()) return false;
  FillClientInfo(*it->second, g_manager->Now(), out);
  return true;
}

// Null covers both no manager and no such session, so the actions below need a single check.
RManagedSession* RFTPSManager::LiveSession(std::uint32_t sessionNumber) {
  return g_manager == nullptr ? nullptr : g_manager->FindByNumber(sessionNumber);
}

void RFTPSManager::KickSession(std::uint32_t sessionNumber, const std::string& note) {
  if (RManagedSession* s = LiveSession(sessionNumber)) s->Kick(note);
}

void RFTPSManager::SendMessageToSession(std::uint32_t sessionNumber, const std::string& text) {
  if (RManagedSession* s = LiveSession(sessionNumber))
    s->SendSysOpMessage(text);
}

void RFTPSManager::AbortSessionTransfer(std::uint32_t sessionNumber) {
  if (RManagedSession* s = LiveSession(sessionNumber))
    s->AbortTransfer(22, true);
}

void RFTPSManager::SetSessionSpy(std::uint32_t sessionNumber, bool on) {
  if (RManagedSession* s = LiveSession(sessionNumber)) s->SetSpy(on);
}

void RFTPSManager::GetSessionSpyLog(std::uint32_t sessionNumber, std::vector<std::string>& lines,
                                    std::vector<XferStruc>& transfers) {
  if (RManagedSession* s = LiveSession(sessionNumber)) {
    // Both lists keep what the caller had in them when the session is not found.
    s->GetSpyLog(lines);
    s->GetTransferList(transfers);
  }
}

// ---- TLS

namespace {
// Lives outside the manager, so the state outlasts any one instance.
bool g_tlsAvailable = false;
}  // namespace

bool RFTPSManager::TlsAvailable() const { return g_tlsAvailable; }

// True means that this very call switched TLS on. Switching off, a failed start and a request for
// the state already in force all give false, so TlsAvailable is the way to ask for the state.
bool EnableSSL(bool on) {
  bool& state = g_tlsAvailable;
  if (on == state) return false;
  if (!on) {
    // Only the flag is cleared and the library stays initialised, so a later switch-on can find it
    // ready and skip the initialisation.
    state = false;
  } else if (ROpenSSL::IsReady()) {
    state = true;
  } else {
    const std::uint8_t result = ROpenSSL::InitAndLog(true, [](std::string_view text) {
      // Copied into a string because LogMessage takes a C string and a view need not end in a zero
      // byte.
      LogMessage(kLogKindStartUp, std::string(text).c_str(), -1);
    });
    state = result == kTlsInitOk && ROpenSSL::IsReady();
  }
  return state;
}
