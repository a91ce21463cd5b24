// RFTPSComInterp: one FTP session, serving one accepted control
// connection: it greets or refuses the client, reads one command line per
// turn of the message loop, logs it with its secrets masked, dispatches it
// by prefix, answers through one reply path and keeps the session's time
// limits.
//
// Created by the connection manager when a domain's listener accepts a
// control connection; the manager passes it every event of its control
// socket (OnControlEvent) and deletes it after the session posted window
// message 1025 with its control socket's ID. A session never deletes
// itself. Server thread only; no locks.
//
// Example (connection manager):
//   auto session = std::make_unique<RFTPSComInterp>(std::move(control), this, options, dataSockets, switches);
//   sessions[session->controlSocket().id()] = std::move(session);
//   ...
//   case 1024: sessions[lParam]->OnControlEvent(lParam, SockNotifyEvent(wParam), SockNotifyCode(wParam));
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/net/timer.h"
#include "common/net/win_socket.h"
#include "platform/file_view.h"
#include "platform/held_place.h"
#include "platform/win_files.h"
#include "server/boundary/session_boundary.h"
#include "server/filesystem/listing_queue.h"
#include "server/filesystem/path_manager.h"
#include "server/filesystem/path_pair.h"
#include "server/runtime/crc32.h"
#include "server/session/command_in_flight.h"
#include "server/session/command_table.h"
#include "server/session/login_state.h"
#include "server/session/mode_z.h"
#include "server/session/data_channel.h"
#include "server/session/ftp_quota.h"
#include "server/session/ftp_ratios.h"
#include "server/session/link_judge.h"
#include "server/session/reply_queue.h"
#include "server/session/reply_variables.h"
#include "server/session/session_hook.h"
#include "server/session/upload_resume.h"
#include "server/session/session_options.h"
#include "server/session/site_index_walk.h"
#include "server/session/transfer_file.h"
#include "server/session/xcrc.h"
#include "server/session/spy_records.h"
#include "server/session/line_bound.h"
#include "server/session/told_links.h"
#include "server/texts/message.h"

class RAdminChannel;
struct RRunState;
struct RSecRequestStr;

// The session's pending-command state.
enum PendingState : std::uint8_t {
  kPendingIdle = 0,
  kPendingHostLookup = 1,
  kPendingPassword = 2,
  kPendingRNFR = 3,
  kPendingMaintenance = 4,
  kPendingREST = 15,
  kPendingClosing = 16,
  kPendingAuth = 17,
  kPendingHandshake = 18,
};

class RFTPSComInterp final : public RTimer, public RManagedSession, private RReplyQueries {
 public:
  // Line sizes of the control connection.
  static constexpr std::int32_t kLineBufferBytes = 2048;
  static constexpr std::size_t kHostNameBytes = 350;
  static constexpr std::int32_t kLoginSeconds = 90;

  // Takes the accepted control socket, whose owner window and message are
  // the notification window and 1024. host, options and dataSockets (where
  // the session's data sockets are registered) outlive the session.
  RFTPSComInterp(std::unique_ptr<RWinSocket> controlSocket, RSessionHost* host, const RSessionOptions& options,
                 RDataSocketRegistry& dataSockets, const RDomainSwitches& domain);
  ~RFTPSComInterp() override;
  RFTPSComInterp(const RFTPSComInterp&) = delete;
  RFTPSComInterp& operator=(const RFTPSComInterp&) = delete;

  // --- From the connection manager ---------------------------------------
  // --- RManagedSession: what the connection manager asks -----------------
  // The values the administrator's session records show.
  void Describe(RSessionView& out) const override;
  void SetSpy(bool on) override { spy_ = on; }
  // Every notification of the control socket (window message 1024).
  void OnControlEvent(std::uint32_t socketID, std::uint8_t event, std::uint8_t code) override;
  // A hook library's late answer (window message 1031) for sessionNumber;
  // the answer itself waits in the session's hook link.
  void ContinueAfterHook(std::uint32_t sessionNumber, plat::LPARAM answer) override;
  // A data connection accepted on one of the manager's passive ports. With
  // no passive request waiting the socket is dropped.
  void AcceptPassive(std::unique_ptr<RWinSocket> socket) override;
  // Ends a running transfer with a socket-layer code; nothing when none
  // runs.
  void AbortTransfer(int code, bool byAdministrator) override;
  // The administrator's kick: "416 " and the note when there is one, then
  // the close.
  void Kick(const std::string& note) override;
  // "214 Message from SysOp: " and the message; nothing for an empty one.
  void SendSysOpMessage(const std::string& message) override;
  // The kept command and reply lines ("C|..." and "R|..."), oldest first.
  void GetSpyLog(std::vector<std::string>& lines) const override;
  void GetTransferList(std::vector<XferStruc>& list) const override { list = spyRecords_.GetTransferList(); }
  // The resolved host name, or empty; the first call starts the lookup.
  std::string GetClientName() override;
  // Seconds without activity on the connection that moves data now.
  std::uint32_t GetIdleCount() const override;
  int GetRatioMode() override;
  bool HasQuota() override;
  double GetRatioCredit() override;
  double GetQuotaUsedMB() override;
  double GetQuotaMaxMB() override;

  void GetConnectedTime(int& hours, int& minutes, int& seconds) const;

  // --- What the connection manager reads ----------------------------------
  std::uint32_t sessionNumber() const { return sessionNumber_; }
  std::int32_t domainID() const { return domain_.domainID; }
  // The domain's switches this session started with (the passive address
  // filled in with the local one when the domain names none).
  const RDomainSwitches& domainSwitches() const { return domain_; }
  RWinSocket& controlSocket() { return *control_; }
  RWinSocket* dataSocket() { return channel_.data(); }
  std::uint16_t localPort() const { return localPort_; }
  std::int64_t connectTime() const { return connectTime_; }
  const std::string& lastCommand() const { return lastCommand_; }
  const std::string& clientAddress() const { return clientAddress_; }
  const std::string& localAddress() const { return localAddress_; }
  bool loggedIn() const { return login_.loggedIn; }
  bool anonymous() const { return login_.anonymous; }
  const std::string& userName() const { return login_.userName; }
  std::uint8_t pendingState() const { return pending_; }
  bool inMaintenance() const { return pending_ == kPendingMaintenance; }
  std::uint8_t transferState() const { return transferState_; }
  const std::string& clientSoftware() const { return login_.clientSoftware; }
  std::int64_t bytesUploaded() const { return bytesUp_; }
  std::int64_t bytesDownloaded() const { return bytesDown_; }
  std::uint32_t filesUploaded() const { return filesUp_; }
  std::uint32_t filesDownloaded() const { return filesDown_; }
  std::uint32_t currentRate() const { return rate_; }
  bool spy() const { return spy_; }
  // The speed limits given at login (bytes per second, 0 or less: none).
  std::int32_t uploadLimit() const { return login_.uploadLimit; }
  std::int32_t downloadLimit() const { return login_.downloadLimit; }
  const std::string& homeFolder() const { return login_.homeFolder; }
  // The session's current, home and lock state, and its link and mapping
  // lookups; listings and transfers resolve their paths through it.
  RPathManager& paths() { return paths_; }
  std::int32_t sessionTimeLeft() const { return sessionTimeLeft_; }
  // The file of the running or last transfer, and its figures.
  const std::string& transferRealPath() const { return transferReal_; }
  const std::string& transferVirtualPath() const { return transferVirtual_; }
  std::uint64_t transferBytes() const { return transferBytes_; }
  std::int64_t transferFileSize() const { return transferSize_; }
  std::int64_t transferStartMs() const { return transferStartMs_; }
  std::uint32_t uploadTimeMs() const { return uploadMs_; }
  std::uint32_t downloadTimeMs() const { return downloadMs_; }
  // The bytes received and not yet written (upload), or the block being
  // sent (download; of a range sent from the file, what left since it
  // was last counted).
  std::uint32_t blockBytes() const;
  std::int64_t appliedOffset() const { return appliedOffset_; }
  RFTPQuota& quota() { return quota_; }
  RFTPRatios& ratios() { return ratios_; }

  // A data-socket notification (window message 1033) of this session.
  void OnDataSocketEvent(std::uint32_t socketID, std::uint8_t event, std::uint8_t code);
  // One control line as the socket gave it (a NUL ends it): cut, cleaned
  // and run. The control socket's intake calls it; so does the fuzz target.
  void TakeCommandLine(std::string line);

  // --- Process-wide counters ----------------------------------------------
  static inline std::uint32_t nextSessionNumber = 0;
  static inline std::int32_t currentSessions = 0;  // outside domain 0
  static inline std::int32_t peakSessions = 0;
  static inline std::int32_t anonymousSessions = 0;
  static inline std::uint32_t loginCount = 0;
  static inline std::array<std::uint32_t, 24> hourlyConnections{};
  static inline int lastCountedHour = -1;
  static inline std::int64_t serverStartTime = 0;
  static inline double serverKBUp = 0;
  static inline double serverKBDown = 0;
  static inline std::int32_t serverFilesUp = 0;
  static inline std::int32_t serverFilesDown = 0;
  static inline std::int32_t uploadsRunning = 0;
  static inline std::int32_t downloadsRunning = 0;
  static inline std::int32_t failedUploads = 0;
  static inline std::int32_t failedDownloads = 0;

  void OnTimer() override;

 private:
  // Lifecycle (ftps_com_interp.cpp).
  void StartSession();
  void GreetOrRefuse();
  void StartHostLookup();
  void OnHostLookupDone(std::uint8_t code);
  void OnHandshakeDone(std::uint8_t code);
  void CloseSession();
  void PostSelf(std::uint8_t event, std::uint8_t code);
  void PostDelete();
  void SetControlOptions() { ApplyServerSocketOptions(*control_, true); }
  // The administrator's run state; nothing requested where no
  // administration is served.
  RRunState RunState() const;
  // The server's socket options, as every control and data connection has them.
  void ApplyServerSocketOptions(RWinSocket& socket, bool control);
  void TrimQueues();

  // Replies (session_replies.cpp).
  void SendReply(std::string_view text);
  void SendText(int number, std::int32_t domainID = -1);
  void SendFormatted(int number, ...);
  void EmitReply();
  // Puts one finished reply line in the control queue: logged, spied, sent.
  void QueueReply(const std::string& line, bool maintenance);
  // Sends the kept replies whose turn came; all: every kept line (the
  // connection closes).
  void ReleaseKeptReplies(bool all = false);
  void SendTextLines(std::string_view text);
  void SendGreeting();
  void SendGoodbye();
  // Sends the message file at path (absolute), read confined as where says,
  // ahead of a reply with code; setting names it in log lines.
  bool SendMessageFile(std::string_view setting, const std::string& path, const RConfinement& where,
                       std::string_view code);
  // Where a file that the domain's settings name may lead: only the folder
  // it lay in when the settings were accepted or loaded.
  RConfinement DomainConfinement(std::string_view path) const;
  // Where a file the account names may lead: where the account's own
  // rules, walked in order, grant reading the file opened, kept as her
  // download of it would be, so that it shows only what that download would
  // send.
  RConfinement SessionConfinement(const std::string& path) const;
  std::string ExpandVariables(std::string_view line);
  void FlushControlQueue();
  void FlushSpyLines();
  void Log(int kind, const std::string& text) const;
  void LogText(int kind, int number, ...) const;
  // One line in the log when a failed file call of command (DELE, RNTO,
  // ...) could not put back at place's name what it had moved, telling
  // where it lies now (HeldPlace::leftAt); nothing otherwise.
  void LogLeftAt(std::string_view command, const plat::HeldPlace& place) const;
  RReplyFigures Figures();
  std::int32_t CountUserSessions(const std::string& name) override;
  std::optional<std::int32_t> MaxAnonymousUsers() override;

  // Command intake (session_intake.cpp).
  void ReadCommandLine();
  // readBeforeClose: read before the session began to close, so answered
  // as closing without counting against the lines a closing session takes.
  void HandleCommandLine(std::string line, bool readBeforeClose = false);
  void DispatchCommand();
  // True when line is ABOR, STAT or QUIT as the dispatcher would take it now.
  bool ActsAtOnce(const std::string& line) const;
  // Runs the oldest line that waited behind the command in flight, once
  // nothing is waited for any more; one per turn.
  void RunWaitingLine();
  // The running command's wait ticket ended: kept replies whose turn came
  // go out, and the next waiting line is taken when nothing else is waited for.
  void EndWait(int ticket);
  // Reading stops while the lines read or the replies queued reach their
  // bound, and goes on once they fell below it.
  bool ReadsPaused() const;
  void ResumeReading();
  void RunCommand(const RDispatchMatch& match, const std::string& copy);
  int RaiseHook(int event, std::string& text);

  // Security questions (security_questions.cpp).
  void PrepareRequest(RSecRequestStr& request, std::uint8_t type, bool presetGranted) const;
  // Asks the security layer, noting the settings changes the answer made
  // (a password, a spent one-time password, a quota or credit booking).
  bool Ask(RSecRequestStr& request, RPathTaken taken = RPathTaken::kAsHostHas) const;
  void AskNoting(RSecRequestStr& request) const { (void)Ask(request); }
  // Runs then(written) once every settings change this session's questions
  // made is on disk (true), or failed and was taken back (false): at once
  // when none is on its way, else from the message loop; the server thread
  // never waits. Until then the next ordinary command line waits, and
  // replies that come up meanwhile follow the ones then sends.
  void AfterOwnChangesWritten(std::function<void(bool written)> then);
  bool AskWithText(std::uint8_t type, std::string_view text, std::string& answer, bool presetGranted);

  // Login commands (login_commands.cpp).
  void CmdUSER(const std::string& line);
  void CmdPASS(const std::string& line);
  void CmdREIN(const std::string& line);
  void CmdQUIT(const std::string& line);
  bool SessionLimitReached(bool& perUserChecked);
  bool PasswordAccepted(const std::string& password);
  // The login's steps after the password was taken (text: as PASS gave it).
  void ContinueLogin(const std::string& text);
  bool RefusePassword();
  bool IPAllowed();
  bool PerAddressLimitReached();
  void ApplyAccountSettings();
  void ForgetUser();

  // Information commands (info_commands.cpp).
  void CmdACCT(const std::string& line);
  void CmdNOOP(const std::string& line);
  void CmdSYST(const std::string& line);
  void CmdCLNT(const std::string& line);
  void CmdOPEN(const std::string& line);
  void CmdFEAT(const std::string& line);
  void CmdHELP(const std::string& line);
  void CmdSTAT(const std::string& line);
  void CmdSITE(const std::string& line);
  void CmdUnknown(const std::string& line);

  // Data connections (data_connection.cpp).
  void CmdPORT(const std::string& line);
  void CmdPASV(const std::string& line);
  void CmdABOR(const std::string& line);
  // The transfer command's data connection is on its way (a waiting state).
  void BeginTransfer(std::uint8_t waitingState);
  void OnDataConnected(std::uint8_t code);
  void OnDataTLSDone(std::uint8_t code);
  // Opens the active data connection after a 150 reply; the socket
  // layer's result (0 when the connect started).
  RSockResult OpenActiveData(std::int32_t speedLimit);
  void EndRunningTransfer(int downloadReply, int listingReply, int uploadReply, bool quiet);
  bool InTransfer() const { return transferState_ != 0; }

  // Transfer commands (transfer_commands.cpp).
  void CmdRETR(const std::string& line);
  // The rest of RETR once its credit is charged on disk; both run within
  // the caller's scope of transferReach_.
  // place: the one RETR held for the transfer's path in this turn, or
  // null when a later turn goes on (the path is held anew).
  void RetrCharged(const plat::HeldPlace* place = nullptr);
  void StartDownload(const plat::HeldPlace* place = nullptr);
  // Gives the charge of a download that did not run back; a refusal of the
  // store is logged (the user paid for nothing).
  void GiveBackDownloadCredit();
  void CmdSTOR(const std::string& line) { StoreCommand(1, line); }
  void CmdAPPE(const std::string& line) { StoreCommand(2, line); }
  void CmdSTOU(const std::string& line) { StoreCommand(3, line); }
  void StoreCommand(int kind, const std::string& line);
  // The rights an upload of kind needs at transferReal_ where the name
  // holds found (nullopt: nothing): 0 with transferReach_ and
  // uploadJudged_ set when granted, else the reply that refuses it.
  int JudgeUpload(int kind, const std::optional<RUploadFile>& found);
  void StartUpload(int kind);
  // Opens the upload's file and starts the upload: made new when makeNew,
  // only the file only when given. nullopt, or the file another put at
  // the name found free since (nothing started, the name to be judged
  // again).
  std::optional<RUploadFile> OpenUpload(int kind, bool makeNew, const std::optional<plat::FileIdentity>& only);
  // Deletes the file the upload opened, only while place (its name) still
  // holds it; true when it went.
  bool DeleteUploadFile(plat::HeldPlace& place);
  // Cuts what a failed upload added (the file then fileSize bytes long)
  // off the file it appended to or resumed, through the descriptor it
  // holds, back to uploadKept_; the quota gets those bytes back.
  void CutBackUpload(std::int64_t fileSize);
  // Sets the transfer's paths to a name STOU may make: 0, or the reply
  // that refuses it.
  int MakeUniqueName(const std::string& argument);
  void CmdREST(const std::string& line);
  void CmdALLO(const std::string& line);
  void CmdTYPE(const std::string& line);
  void CmdSTRU(const std::string& line);
  void CmdMODE(const std::string& line);
  void CmdOPTS(const std::string& line);
  void CmdXCRC(const std::string& line);
  void ContinueChecksum();
  void SendChecksumReply(int result, std::uint32_t crc);
  // The event codes a session posts to itself to go on with a checksum
  // or a SITE INDEX walk.
  static constexpr std::uint8_t kSelfChecksum = 34;
  static constexpr std::uint8_t kSelfIndex = 35;
  // ... or with the next line that waited behind a command.
  static constexpr std::uint8_t kSelfNextLine = 36;
  // ... or with a move whose copy ended.
  static constexpr std::uint8_t kSelfMove = 37;
  // Opens the transfer's file at the REST offset, which it uses up.
  // place: held for transferReal_ in this turn, or null. makeNew: an
  // upload's file is made, and fails with 80 where something stands;
  // only: the one file an upload may open there.
  bool OpenTransferFile(char mode, const plat::HeldPlace* place = nullptr, bool makeNew = false,
                        const std::optional<plat::FileIdentity>& only = std::nullopt);
  // Asks the security layer for a right on realPath. Granted, *reach (when
  // asked for) is where the command's file calls are kept (RReach): the
  // folder that host links below the path must not lead out of, the
  // deeper of the locked home and the folder of the access rule that
  // granted the right where they hold the path, else the path's drive
  // while rules decide; and the judge of where those links lead, for the
  // rights in judged (bits of request types; 0: the right asked here), and
  // where a link leads to a folder, for folderJudged as well.
  bool Allowed(std::uint8_t type, const std::string& realPath, RReach* reach = nullptr, std::uint32_t judged = 0,
               std::uint32_t folderJudged = 0) const;
  // A folder's own right (removing or renaming it, changing its
  // attributes; making it or moving one there), asked of realPath as a
  // folder: its parent's rule and the first rule naming the folder itself
  // answer in one question, before any look at the host. For a folder that
  // is there, it counts only where the caller's look, made within *reach,
  // finds a folder.
  bool AllowedAsFolder(std::uint8_t type, const std::string& realPath, RReach* reach,
                       std::uint32_t judged = 0) const;
  // A rule hides the name from its folder's listing, which the account
  // may read: the name is as absent as that listing shows it. The name is
  // taken as taken says.
  bool HiddenFromListing(const std::string& realPath, RPathTaken taken) const;
  // Allowed for the first of types that is granted.
  bool AllowedAny(std::initializer_list<std::uint8_t> types, const std::string& realPath, RReach* reach,
                  std::uint32_t judged = 0) const;
  // A right and the rights its links are judged for (0: the right itself).
  struct RightAsked {
    std::uint8_t type;
    std::uint32_t judged;
  };
  // For a command on a name that may be a folder or a file: both rights are
  // asked before the host is looked at, only through a reach one of them
  // grants, so that a name no right reaches answers alike whatever the
  // host holds. True when the right of what the name is (a folder, or
  // else a file, there or not) is granted; reach is its reach. held keeps
  // what the look held where it looked within that very reach, for the
  // command's calls; else it is left empty.
  struct HeldLook;
  bool AllowedAsFolderOrFile(RightAsked folder, RightAsked file, const std::string& realPath, RReach& reach,
                             bool& isFolder, HeldLook& held) const;
  // Allowed with the path taken as taken says.
  bool AllowedTaken(RPathTaken taken, std::uint8_t type, const std::string& realPath, RReach* reach,
                    std::uint32_t judged, std::uint32_t folderJudged) const;
  // The reach before any right was asked: the home of a locked session.
  std::string HomeReach() const { return paths_.lockInHome ? paths_.root.real : std::string(); }
  // Its judge: links lead only where the account holds some right (a
  // locked session only inside its home); null before the login and while
  // rules decide nothing.
  std::shared_ptr<RLinkJudge> HomeJudge() const;
  // The reach of a command's turn: the drive of a locked home, or every
  // drive for a session not locked in, with the judge; or (rules deciding
  // nothing) the locked home itself.
  RReach HomeScope() const;
  // A judge of the account's rules for rights (bits of request types): all
  // of them, or any one when anyOne; where a link leads to a folder, all of
  // folderRights as well; null while security is off.
  std::shared_ptr<RLinkJudge> JudgeFor(std::uint32_t rights, bool anyOne = false,
                                       std::uint32_t folderRights = 0) const;
  // Keeps a command's file calls in its reach (plat::FileReach) while it
  // lives; when it ends, the first place the reach's judge refused is told
  // in the domain log, once per judge, and the first link of another
  // account that the reach refused on its way, once per outermost reach.
  // A scope of no folder only tells what the reaches nested in it refused.
  class ReachScope {
   public:
    ReachScope(const RFTPSComInterp& session, const RReach& reach);
    ReachScope(const RFTPSComInterp& session, std::initializer_list<std::string_view> folders,
               std::shared_ptr<RLinkJudge> judge);
    ~ReachScope();
    ReachScope(const ReachScope&) = delete;
    ReachScope& operator=(const ReachScope&) = delete;

   private:
    const RFTPSComInterp& session_;
    std::shared_ptr<RLinkJudge> judge_;
    plat::FileReach reach_;
  };
  // A command's name held within the reach its calls run in, and that
  // reach kept in force. A place is acted on only within the reach it was
  // held in: that reach decided which host links its walk followed.
  struct HeldLook {
    std::optional<ReachScope> scope;
    std::optional<plat::HeldPlace> place;  // let go before its scope ends
    // The place of path within reach: the one a look held there, else
    // held now within a scope of reach.
    const plat::HeldPlace& Hold(const RFTPSComInterp& session, const RReach& reach, const std::string& path);
    void Drop() {
      place.reset();
      scope.reset();
    }
  };
  // The log line of the first place judge refused, once.
  void TellLinkRefusal(RLinkJudge* judge) const;
  // The link whose refusal this command's turn met already: the turn's
  // own reach and the command's both meet it, and it counts once.
  mutable std::string linkTold_;
  // The links this session told as not followed, each once; repeats are
  // counted and told when the session (or its login) ends.
  mutable RToldLinks toldLinks_;
  // True when the refusal keyed by key is to be told (first in this
  // session); a repeat within the turn or the session is not.
  bool FirstTold(const std::string& key) const;
  // The lines of refused links and folders, bounded for the whole session
  // whatever its links and logins; the held-back count is told at its end.
  mutable RLineBound refusalLines_;
  void LogRefusal(const std::string& text) const;
  void TellHeldRefusals() const;
  void TellLinkRepeats() const;
  void TellLinkRepeat(const std::string& key, std::uint64_t times) const;
  // The log line of the link of another account that reach (or one
  // nested in it) refused, once per outermost reach: a command's.
  void TellRefusedLink(const plat::FileReach& reach) const;
  // The log line of a folder the host (not a rule) refuses the server's
  // account the way through, once per command.
  void TellHostRefusedFolder(const std::string& folder) const;
  const char* ModeWord() const { return asciiType_ ? "ASCII" : "BINARY"; }
  RPathPair ResolveClientPath(std::string_view text) const { return paths_.Resolve(text); }

  // Blocks and the end of a transfer (transfer_blocks.cpp).
  void ReceiveBlock(std::uint8_t code);
  // Writes what the upload received and the file does not hold yet; 0, or
  // the reply that ends the upload (quota, disk full, MODE Z error), after
  // which it writes nothing more of this upload.
  int StoreReceived();
  // StoreReceived's inflating of a MODE Z piece into the file.
  int StoreInflated(const char* data, std::uint32_t n);
  // StoreReceived, then what arrived and still lies unread in the data
  // socket: for an upload that ends, however it ends.
  int StoreArrived();
  // StoreReceived for a running upload, ending it when that fails.
  void StoreReceivedOrEnd();
  int StoreBytes(const char* data, std::uint32_t length);
  // Writes bytes the quota has booked; false (the booking undone) when the
  // file did not take them all.
  bool StoreBooked(const char* data, std::uint32_t length);
  void SendBlock(std::uint8_t code);
  // Counts what a range sent from the file moved since the last count
  // into the download's figures.
  void CountSent();
  // The download's file ended at position, below the size its 150 reply
  // announced: someone cut the file while it was sent.
  bool CutShort(std::int64_t position) const { return position < transferSize_; }
  // False when the file cannot be mapped: the block is read instead.
  bool SendMappedBlock();
  // The block buffer of the running transfer, sized for its kind.
  char* TransferBuffer();
  void EndUpload(bool failed, int reply, bool quiet);
  void EndDownload(bool failed, int reply, bool quiet);
  // books: the transfer booked quota or credit, which the reply tells of:
  // it goes once the booking is on disk, and unsaved (a failure) instead
  // when that write failed or the store refused the booking (refused).
  void SendTransferReply(int reply, bool books = false, int unsaved = 0, bool refused = false);
  // The reply's lines, with the account's figures where it shows them.
  std::vector<std::string> TransferReplyLines(int reply);
  void RecordTransfer(std::uint8_t direction, std::uint32_t elapsedMs);
  // Why a transfer failed: its log suffix and the hook's reason code.
  struct RTransferFailure {
    int suffix = 0;
    int subEvent = 0;
  };
  RTransferFailure TransferFailure(int reply, RSockResult socketStatus, bool upload) const;
  // The running transfer as the hook record shows it.
  RHookTransfer HookTransfer(int subEvent, std::int64_t durationMs, std::uint64_t bytes) const;
  // Every third second while a transfer runs: progress events, the
  // adaptive packet time-out, the progress line.
  void ReportProgress();

  // File and folder commands (file_commands.cpp).
  void CmdPWD(const std::string& line);
  void CmdCWD(const std::string& line);
  void CmdCDUP(const std::string& line);
  void CmdMKD(const std::string& line);
  void CmdRMD(const std::string& line);
  void CmdDELE(const std::string& line);
  void CmdRNFR(const std::string& line);
  void CmdRNTO(const std::string& line);
  void CmdSIZE(const std::string& line);
  void CmdMDTM(const std::string& line);
  void CmdSMNT(const std::string& line);
  void FinishCWD();
  void FinishMKD();
  // place: the one the command held for cmdPair_.real in this turn, or
  // null when a later turn goes on.
  void FinishRMD(plat::HeldPlace* place = nullptr);
  void FinishDELE(plat::HeldPlace* place = nullptr);
  void FinishRNTO();
  // Moves from to to (judged: what from holds), through PlaceOnTarget.
  bool MoveOntoTarget(plat::HeldPlace& from, plat::HeldPlace& to, const plat::NameIdentity* judged);
  // Puts something at to's name by put, where (replace) a file in to's
  // way is held aside first and given back should put fail. False, the
  // last error that of put, when nothing was put there.
  bool PlaceOnTarget(plat::HeldPlace& to, bool replace, const std::function<bool()>& put);

  // A file's move to another file system (move_across.cpp): copied on a
  // thread of its own (RMoveCopy) into a copy held in a folder made in
  // the target's folder, while RNTO's reply waits (RCommandInFlight::Wait::kDisk); placed at
  // the target when the copy is whole and the source still what was
  // judged, which then goes. False, nothing begun, when the copy cannot
  // start.
  bool StartMoveAcross(plat::HeldPlace& from, plat::HeldPlace& to, const plat::NameIdentity& judged);
  // The copy's thread ended (kSelfMove): RNTO's reply.
  void EndMoveAcross();
  // ABOR, QUIT, a closing or deleted session: the copy stops and goes,
  // the source stays; RNTO answers (not while the session is deleted).
  void StopMoveAcross();
  struct RMoveAcross;
  // Removes the copy a move made (a log line when it cannot).
  void DropMoveCopy(const RMoveAcross& job);
  // The second halves of the other commands a hook library can hold.
  void FinishRETR();
  void FinishSTOR() { StartUpload(1); }
  void FinishAPPE() { StartUpload(2); }
  void FinishSTOU() { StartUpload(3); }
  void FinishSITE() { DispatchSite(); }
  // Keeps what the name of place holds now as what the command judged at
  // cmdPair_.real; false when nothing can be read there.
  bool JudgeName(const plat::HeldPlace& place);
  void Hold(FtpCommand command) {
    held_ = Held::kCommand;
    heldCommand_ = command;
  }
  // Runs heldCommand_'s second half.
  void ResumeCommand(FtpCommand command);
  // Raises a before-event with text (and the rename target's real path);
  // true when the command goes on now.
  bool BeforeHook(int event, FtpCommand held, const std::string& text, bool withTarget);
  // The second half's paths, as a library may have redirected them.
  void TakeHookPaths(bool withTarget);
  void AfterHook(int event, bool withTarget);

  // SITE commands (site_commands.cpp).
  void DispatchSite();
  void SitePSWD(const std::string& text);
  void SiteEXEC(const std::string& text);
  void SiteSET(const std::string& text);
  void SiteMAINTENANCE(const std::string& text);

  // Maintenance mode (maintenance_entry.cpp).
  void PrepareMaintenanceConnection();
  void CollectAdminLine(const std::string& line);
  void SendAdminLine(const std::string& line);
  void LogAdminLine(const std::string& masked) const;
  void EndAdminConnection();
  void SiteINDEX(const std::string& text);
  // One slice of the running SITE INDEX walk; laterTurn: not the
  // command's own turn (the walk already waits in the command in flight).
  void ContinueIndex(bool laterTurn);
  void SiteZONE(const std::string& text);
  void SiteCHMOD(const std::string& text);
  void SiteMSG(const std::string& text);

  // Listings (listing_commands.cpp).
  void CmdLIST(const std::string& line) { ListCommand(line, true); }
  void CmdNLST(const std::string& line) { ListCommand(line, false); }
  void ListCommand(const std::string& line, bool longList);

  // Security extensions (tls_commands.cpp).
  void CmdAUTH(const std::string& line);
  void CmdPBSZ(const std::string& line);
  void CmdPROT(const std::string& line);
  void CmdCCC(const std::string& line);
  void CmdSSCN(const std::string& line);
  bool ControlSecured() const;

  // Identity and connection.
  std::unique_ptr<RWinSocket> control_;
  RSessionHost* host_;
  const RSessionOptions& options_;
  RDomainSwitches domain_;  // the accepting listener's, as it was then
  RMessage texts_;
  std::unique_ptr<RSessionHook> hook_;
  std::uint32_t sessionNumber_ = 0;
  std::string logPrefix_;  // "(000042) ": the session's number before its log lines
  std::string clientAddress_;
  std::string localAddress_;
  std::uint16_t localPort_ = 0;
  std::array<char, kHostNameBytes> hostName_{};
  bool lookupStarted_ = false;
  bool lookupFinished_ = false;
  bool hostNameResolved_ = false;
  std::int64_t connectTime_ = 0;
  std::int32_t sessionTimeLeft_ = -1;
  bool logging_ = true;

  // State.
  std::uint8_t pending_ = kPendingIdle;
  std::uint8_t transferState_ = 0;
  // What a hook library's hold stopped, resumed by ContinueAfterHook: the
  // command line before its dispatch, a reply, or heldCommand_'s second
  // half (a command listed with H in VELTO_FTP_COMMANDS).
  enum class Held : std::uint8_t { kNothing, kLine, kReply, kCommand };
  Held held_ = Held::kNothing;
  FtpCommand heldCommand_ = FtpCommand::Unknown;
  bool commandInProgress_ = false;
  // The command in flight: what it waits for, the lines read behind it and
  // the replies kept behind its own.
  RCommandInFlight inFlight_;
  bool readPaused_ = false;       // a read was skipped for a bound
  bool nextLinePosted_ = false;   // kSelfNextLine is on its way
  bool insideHookReply_ = false;
  bool destroying_ = false;
  bool counted_ = false;  // in currentSessions
  bool maintenanceOnly_ = false;
  bool informational_ = true;
  bool asciiType_ = true;
  bool spy_ = false;
  bool skippingLongLine_ = false;  // the pieces after a cut line are dropped

  // Login.
  RLoginState login_;

  // The command's path pair (RNFR leaves the rename source here, SITE its
  // text in .real), the rename target, and what RNFR found: the rights of
  // a folder, and the thing it judged at renameSourcePath_, the only one
  // RNTO moves from there.
  RPathPair cmdPair_;
  RPathPair renameTarget_;
  // What a command judged at its path for its act, which may come in a
  // later turn (after a hook library's hold, or the settings write a
  // download's credit waits for): the path and what it held then (DELE,
  // RMD: the name itself; RETR: the file it led to, as name.thing). Under
  // the command's own reach (cmdReach_, transferReach_), which goes on
  // with it. The act takes it and acts on that thing or on nothing.
  struct RJudged {
    std::string path;
    plat::NameIdentity name;
  };
  std::optional<RJudged> judged_;
  // judged_, taken: none when a hook library named another path since.
  std::optional<RJudged> TakeJudged(const std::string& path) {
    std::optional<RJudged> judged = std::exchange(judged_, std::nullopt);
    if (judged && judged->path != path) judged.reset();
    return judged;
  }
  bool renameSourceIsFolder_ = false;
  std::string renameSourcePath_;
  plat::NameIdentity renameSource_;
  // Where host links below cmdPair_ and renameTarget_ may lead (Allowed).
  RReach cmdReach_;
  RReach renameReach_;
  // SITE SET TRANSFERPROGRESS: the timer reports a running transfer's bytes.
  bool transferProgress_ = false;
  std::uint64_t progressBytes_ = 0;  // at the last progress check

  // Paths. The command line was URL-decoded at intake when the domain asks,
  // so arguments go to the resolver as they stand.
  RPathManager paths_;

  // Counters and texts.
  std::int32_t commandCounter_ = 0;
  std::int64_t bytesUp_ = 0;
  std::int64_t bytesDown_ = 0;
  std::uint32_t filesUp_ = 0;
  std::uint32_t filesDown_ = 0;
  std::int64_t previousTotal_ = 0;
  std::uint32_t rate_ = 0;
  int tickDivider_ = 3;
  std::string lastCommand_;
  std::string textBuffer_;  // the command being dispatched, or the reply being sent
  std::string hookText_;    // the hook record's main text
  std::string hookOffered_;  // the command text as the libraries were shown it

  // Data connection.
  RDataChannel channel_;
  bool modeZ_ = false;
  int modeZLevel_ = RModeZ::kDefaultLevel;
  std::unique_ptr<RModeZ> zlib_;
  bool zlibEnded_ = false;

  // Transfer.
  std::string transferReal_;
  std::string transferVirtual_;
  RReach transferReach_;  // where host links below transferReal_ may lead
  RReach listingReach_;  // of the listing on its way (listing_)
  RReach indexReach_;  // of the SITE INDEX walk on its way (indexWalk_)
  RTransferFile file_;
  std::int64_t restartOffset_ = 0;
  std::int64_t appliedOffset_ = 0;
  std::int64_t transferSize_ = 0;
  std::int64_t transferStartMs_ = 0;
  std::int64_t blockTimerMs_ = 0;
  std::uint64_t transferBytes_ = 0;
  std::uint32_t receivedSize_ = 0;  // bytes in the upload's block, counted by the socket
  std::uint32_t blockStored_ = 0;   // of them, already written
  bool storeRefused_ = false;       // a piece of the upload was refused: nothing more is stored
  std::uint32_t lastSentSize_ = 0;
  std::uint32_t rangeSent_ = 0;     // bytes of the file range under way, counted by the socket
  std::uint32_t rangeCounted_ = 0;  // of them, in the figures already
  std::uint32_t uploadMs_ = 0;
  std::uint32_t downloadMs_ = 0;
  std::uint32_t uploadsOk_ = 0;
  std::uint32_t downloadsOk_ = 0;
  std::optional<RCRC32> crc_;
  // What a failed upload leaves of its file: nothing (nullopt) when the
  // upload made it, or emptied it whole where it may change any file
  // there; else the bytes it held when the upload began (an APPE, a REST
  // and STOR), which are never removed.
  std::optional<std::int64_t> uploadKept_;
  // What an upload's look judged at its path, for its open.
  struct RUploadJudged {
    std::string path;
    bool nothing = false;  // the name was free: made new
    std::optional<plat::FileIdentity> file;  // only this file may be opened
  };
  RUploadJudged uploadJudged_;
  // What the upload's open opened, the only thing its clean-up removes.
  std::optional<plat::FileIdentity> uploadFile_;
  FtpCommand uploadCommand_ = FtpCommand::STOR;  // STOR, APPE or STOU of the upload under way
  RListingQueue listing_;
  std::unique_ptr<RXCrc> crcJob_;
  // RNTO's move to another file system while its copy runs.
  std::unique_ptr<RMoveAcross> moveAcross_;
  std::unique_ptr<RSiteIndexWalk> indexWalk_;
  std::string crcVirtual_;
  // Settings changes on their way to the disk.
  // The settings-change mark after this session's last question that
  // changed the settings file (0: none yet).
  mutable std::uint64_t ownChangeMark_ = 0;
  // Expires with the session: a write that ends later runs nothing here.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // Ask through the session (AskNoting): their bookings are its changes.
  RFTPQuota quota_;
  RFTPRatios ratios_;

  // Queues.
  RReplyQueue replies_;
  RSpyRecords spyRecords_;

  // From a granted SITE MAINTENANCE on; reset first in the destructor.
  std::unique_ptr<RAdminChannel> adminChannel_;
  // The control connection closes at once, gracefully, when the reply
  // queue is next empty.
  bool closeWhenSent_ = false;
};
