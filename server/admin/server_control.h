// RServerControl: what the administration commands need of the running
// server beyond the settings hub: its run state, its figures, the listing
// cache, the start-up log, and the connection manager's queries and
// actions on addresses, sessions and domains.
//
// The server's composition root implements it over the process-wide run
// flags, the daemon window and the connection manager; tests use a fake.
// It outlives every administration session. Server thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The records the connection manager and the listing cache fill.
struct BanInfoStr;
struct RCacheInfoStruc;
struct RClientInfoStr;
struct RClientStr;
struct XferStruc;

struct RAdminCaller;

// The server run state. Two stop requests, the administrator's offline
// switch and the offline state that start-up enters for an implausible
// clock, which nothing clears.
struct RRunState {
  bool stopWhenNoUsers = false;
  bool stopWhenNoTransfers = false;
  bool serverOffline = false;
  bool clockOffline = false;

  bool operator==(const RRunState&) const = default;
};

// The server's figures as GETSTATUSINFO shows them.
struct RStatusFigures {
  std::int64_t receivedPerSecond = 0;  // mean of the last eight seconds, counted sockets only
  std::int64_t sentPerSecond = 0;
  std::int64_t maxSockets = 0;         // what the socket layer reported at start; 0 before
  std::int64_t currentSockets = 0;     // socket objects that exist
  std::int64_t transfers = 0;          // uploads plus downloads running; listings not
  std::int64_t maxUsers = -1;          // the server-wide limit; -1 none
  std::int64_t totalUsers = 0;         // sessions outside the local administration domain
  std::int64_t anonymousUsers = 0;
  std::int64_t pendingCloses = 0;      // replaced files whose close runs in the background

  bool operator==(const RStatusFigures&) const = default;
};

// "StopPending" while a stop waits, else "Offline" while the server or its
// clock is offline, else "Online".
std::string_view ServerStatusWord(const RRunState& state);
// True unless the status word is "Online".
bool StopPendingOrOffline(const RRunState& state);

class RServerControl {
 public:
  virtual ~RServerControl() = default;

  virtual RRunState runState() const = 0;
  // Sets the two stop requests and the offline switch; clockOffline is
  // not written.
  virtual void SetRunState(const RRunState& state) = 0;
  // Begins the orderly stop once the current request is answered: the
  // stop is posted, never run inside the call.
  virtual void StopServer() = 0;

  // The connection manager's block list: minutes above 0.
  virtual void BlockIP(const std::string& address, std::int32_t minutes) = 0;
  // Also forgets the address's failed connections.
  virtual void UnblockIP(const std::string& address) = 0;
  virtual void ClearBlockedIPs() = 0;
  // Ends that session's running transfer as stopped by the administrator;
  // nothing when no session has the number.
  virtual void AbortSessionTransfer(std::uint32_t sessionNumber) = 0;
  // A domain the store reports offline stays offline; every change is
  // told to the administration sessions (DomainStat).
  virtual void SetDomainOnline(std::int32_t domainId, bool online) = 0;
  virtual bool IsDomainOnline(std::int32_t domainId) const = 0;
  // Reloads the accounts of every ODBC domain.
  virtual void ReloadOdbcAccounts() = 0;

  // ---- Figures, the listing cache, the start-up log, password hashes
  virtual RStatusFigures StatusFigures() const = 0;
  // The listing cache's counters (lookups from 1, hits from 0, both since
  // start or the last flush) and one record per live slot, its domain as
  // "address:port" (empty for a domain that is gone), texts lower case.
  virtual void GetListingCacheInfo(std::uint32_t& lookups, std::uint32_t& hits,
                                   std::vector<RCacheInfoStruc>& slots) = 0;
  virtual void FlushListingCache() = 0;
  // The full path of the start-up log the server writes.
  virtual std::string StartUpLogPath() const = 0;
  // The stored form of a password: the salt's first two characters and the
  // 32 upper-case hexadecimal digits of MD5 over them and the password's
  // first 247 characters.
  virtual std::string HashPasswordMD5(std::string_view password, std::string_view salt) const = 0;

  // ---- Sessions: named by session number, or by the ID of their control
  // socket where said. Nothing is ever deleted inside these calls.
  // Replaces list with every session, in ascending control-socket ID.
  virtual void GetSessionList(std::vector<RClientStr>& list) = 0;
  // False, out unchanged, when no session has the number.
  virtual bool GetSessionInfo(std::uint32_t sessionNumber, RClientStr& out) = 0;
  // False when no session owns the control socket. The last command comes
  // with its password masked.
  virtual bool GetSessionDetails(std::uint32_t socketId, RClientInfoStr& out) = 0;
  // Ends the session without a word to its client, once the current
  // request is answered (the deletion is posted).
  virtual void EndSession(std::uint32_t socketId) = 0;
  // The session sends "416 " and the note (one line), ends a running
  // transfer with its abort reply and closes.
  virtual void KickSession(std::uint32_t sessionNumber, const std::string& note) = 0;
  // The session sends its client "214 Message from SysOp: " and the text
  // (one line); nothing for an empty text.
  virtual void SendMessageToSession(std::uint32_t sessionNumber, const std::string& text) = 0;
  // While on, the session hands its new command and reply lines to the
  // hub's spy broadcast at each tick.
  virtual void SetSessionSpy(std::uint32_t sessionNumber, bool on) = 0;
  // Appends the session's kept command and reply lines and finished
  // transfers, oldest first; nothing when no session has the number.
  virtual void GetSessionSpyLog(std::uint32_t sessionNumber, std::vector<std::string>& lines,
                                std::vector<XferStruc>& transfers) = 0;
  // Replaces list with the block list, in address-text order.
  virtual void GetBanInfo(std::vector<BanInfoStr>& list) = 0;

  // ---- What the account and group commands ask of the security layer
  // Whether the administrator's own account holds a right on path in the
  // domain: the security layer's answer to a question of requestType (an
  // RSecRequestType: 7 write, 8 append, 9 read, 10 modify, 13 delete
  // folders, 14 create folders, 20 list), preset to "no", asked with the
  // caller's user name and local address, the domain and no session. While
  // security is off nothing is confirmed.
  virtual bool AdminHoldsRight(const RAdminCaller& caller, std::int32_t domainId, std::string_view path,
                               std::uint8_t requestType) = 0;
  // The form in which a domain that encrypts passwords keeps a regular
  // password: the salted MD5 digest with a new salt, as the security layer
  // stores a password that a user changes.
  virtual std::string EncryptPassword(std::string_view clear) = 0;
};
