// SITE and its sub-commands: PSWD, EXEC, SET, MAINTENANCE, INDEX, ZONE,
// CHMOD and MSG.
#include <ctime>

#include "platform/file_reach.h"
#include "platform/process.h"
#include "platform/win_files.h"
#include "server/boundary/security_request.h"
#include "server/filesystem/dir_list.h"
#include "server/filesystem/path_text.h"
#include "server/filesystem/platform_files.h"
#include "server/filesystem/ftp_dir.h"
#include "server/runtime/confinement.h"
#include "server/runtime/log_kinds.h"
#include "server/runtime/path_utils.h"
#include "server/runtime/text_utils.h"
#include "server/session/command_intake.h"
#include "server/session/file_command_args.h"
#include "server/session/ftps_com_interp.h"
#include "server/session/session_globals.h"
#include "server/session/session_listing_context.h"
#include "server/session/site_index_walk.h"
#include "server/settings/setup_manager.h"

namespace {

constexpr std::size_t kSiteTextChars = 2047;
constexpr std::size_t kIndexArgumentChars = 1998;
constexpr std::size_t kIndexPatternChars = 300;
constexpr std::size_t kMinPasswordChars = 4;

// SITE INDEX stops at whichever of these bounds, or the room in the reply
// queue, comes first; it walks in slices of the server thread's time.
constexpr std::size_t kIndexMaxFolders = 2000;
constexpr std::size_t kIndexMaxDepth = 32;
constexpr std::int64_t kIndexMaxMilliseconds = 2000;
constexpr std::int64_t kIndexSliceMilliseconds = 10;

}  // namespace

void RFTPSComInterp::CmdSITE(const std::string& line) {
  // Kept in the command's path pair, so that a held SITE finds it again.
  cmdPair_.real = CommandArgument(line, kSiteTextChars);
  // A password never reaches the libraries.
  const std::string shown = MaskSecrets("SITE " + cmdPair_.real, login_.anonymous).substr(5);
  if (BeforeHook(kHookBeforeSITE, FtpCommand::SITE, shown, false)) DispatchSite();
}

void RFTPSComInterp::DispatchSite() {
  const std::string text = cmdPair_.real;
  switch (MatchSiteCommand(text)) {
    case SiteCommand::PSWD: SitePSWD(text); break;
    case SiteCommand::EXEC: SiteEXEC(text); break;
    case SiteCommand::SET: SiteSET(text); break;
    case SiteCommand::MAINTENANCE: SiteMAINTENANCE(text); break;
    case SiteCommand::INDEX: SiteINDEX(text); break;
    case SiteCommand::ZONE: SiteZONE(text); break;
    case SiteCommand::CHMOD: SiteCHMOD(text); break;
    case SiteCommand::MSG: SiteMSG(text); break;
    case SiteCommand::None: SendText(1093); break;
  }
}

void RFTPSComInterp::SitePSWD(const std::string& text) {
  if (login_.anonymous) {
    SendText(1182);
    return;
  }
  std::string oldPassword, newPassword;
  if (!ParsePswdArguments(text, oldPassword, newPassword)) {
    SendText(1156);
    return;
  }
  RSecRequestStr request;
  PrepareRequest(request, kSecVerifyPassword, options_.securityOff);
  SetRequestPair(request, oldPassword, login_.typedName);
  Ask(request);
  if (request.Result == 0) {
    SendText(1158);
    return;
  }
  if (newPassword.size() < kMinPasswordChars) {
    SendText(1159);
    return;
  }
  std::string answer;
  if (!AskWithText(kSecPassChange, newPassword, answer, options_.securityOff)) {
    SendText(1157);
    return;
  }
  // The reply tells of the new password: it goes once that is on disk.
  AfterOwnChangesWritten([this](bool written) {
    if (!written) {
      SendText(1157);
      return;
    }
    SendText(1160);
    LogText(kLogKindSecurity, 2062, sessionNumber_, login_.userName.c_str());
  });
}

void RFTPSComInterp::SiteEXEC(const std::string& text) {
  const RExecArgument argument = ParseExecArgument(text);
  if (argument.program.empty()) {
    SendText(1126);
    return;
  }
  const RPathPair program = paths_.Resolve(argument.program);
  RReach reachFound;
  if (!Allowed(kSecExecProg, program.real, &reachFound)) {
    SendText(1115);
    return;
  }
  const ReachScope reach(*this, reachFound);
  if (HasDeviceName(argument.program) || HasDeviceName(program.real)) {
    SendText(1183);
    return;
  }
  // Exactly the file whose right was checked runs: no shell, no search
  // path; the arguments go over as words.
  std::vector<std::string> words{argument.program};
  words.insert(words.end(), argument.arguments.begin(), argument.arguments.end());
  plat::DWORD processId = 0;
  const plat::DWORD error = plat::SpawnProgram(program.real, words, paths_.current.real, &processId);
  if (error != plat::ERROR_SUCCESS) {
    SendFormatted(1116, static_cast<unsigned>(error));
    return;
  }
  SendFormatted(1117, static_cast<unsigned>(processId));
}

void RFTPSComInterp::SiteSET(const std::string& text) {
  if (StartsWithNoCase(text, "SET TRANSFERPROGRESS ON")) {
    transferProgress_ = true;
    SendText(1175);
  } else if (StartsWithNoCase(text, "SET TRANSFERPROGRESS OFF")) {
    transferProgress_ = false;
    SendText(1176);
  } else {
    SendText(1093);
  }
}

void RFTPSComInterp::SiteZONE(const std::string&) {
  const std::time_t now = static_cast<std::time_t>(SessionNow());
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) {
    SendText(1171);
    return;
  }
  // tm_gmtoff already holds daylight time when it is in force.
  SendFormatted(1170, static_cast<long>(local.tm_gmtoff / 60));
}

void RFTPSComInterp::SiteCHMOD(const std::string& text) {
  const RChmodArgument argument = ParseChmodArgument(text);
  if (!argument.valid()) {
    SendText(1202);
    return;
  }
  const RPathPair pair = paths_.Resolve(argument.path);
  RReach reachFound;
  bool isFolder = false;
  HeldLook held;
  if (!AllowedAsFolderOrFile({kSecCreateDir, 0}, {kSecWriteFile, 0}, pair.real, reachFound, isFolder, held) ||
      (argument.wantsHidden() && login_.hideHidden)) {
    held.Drop();
    SendText(1203);
    return;
  }
  const plat::HeldPlace& place = held.Hold(*this, reachFound, pair.real);
  if (HasDeviceName(pair.real) || (!isFolder && !FileExists(place))) {
    SendFormatted(1204, pair.virt.c_str());
    return;
  }
  plat::DWORD attributes = plat::GetFileAttributes(place);
  bool changed = attributes != plat::INVALID_FILE_ATTRIBUTES;
  if (changed) {
    attributes &= ~(plat::FILE_ATTRIBUTE_READONLY | plat::FILE_ATTRIBUTE_HIDDEN);
    if (argument.wantsReadOnly()) attributes |= plat::FILE_ATTRIBUTE_READONLY;
    if (argument.wantsHidden()) attributes |= plat::FILE_ATTRIBUTE_HIDDEN;
    changed = plat::SetFileAttributes(place, attributes);
  }
  if (changed)
    SendText(1206);
  else
    SendFormatted(1205, pair.virt.c_str());
}

void RFTPSComInterp::SiteINDEX(const std::string& text) {
  const std::string argument = SiteArgument(text, 5, kIndexArgumentChars);
  RPathPair start = paths_.current;
  std::string pattern = "*.*";
  if (!argument.empty()) {
    start = paths_.Resolve(argument);
    if (HasDeviceName(start.real)) {
      SendText(1192);
      return;
    }
    // The last component is the pattern, even when it names a folder.
    const std::size_t cut = start.real.rfind('\\');
    pattern = cut == std::string::npos ? std::string() : start.real.substr(cut + 1, kIndexPatternChars);
    StripRealPathComponent(start);
    StripVirtualPathComponent(start);
    if (HasDeviceName(start.real) || HasDeviceName(pattern)) {
      SendText(1192);
      return;
    }
  }
  std::string head;
  if (!RMessage::GetTextString(1152, head, -1)) head = "200-index ";
  SendReply(head + pattern);
  // Host links met on the walk lead only where the user may list (rules
  // deciding nothing: inside the start).
  if (!Allowed(kSecListDir, start.real, &indexReach_)) {
    indexReach_ = RReach{start.real, JudgeFor(RightBit(kSecListDir))};
    if (indexReach_.judge) indexReach_.folder = RootOfWindowsPath(start.real);
  }
  const plat::HWND window = options_.securityOff ? 0 : options_.notificationWindow;
  // The reply queue keeps only its oldest lines when it grows past its
  // cut-back size; the lines must stop while the notice and the closing
  // line still fit, or the client would wait for them and then take every
  // later reply for the answer to the command before.
  const std::size_t closingLines = 2;
  RSiteIndexLimits limits;
  limits.maxFolders = kIndexMaxFolders;
  limits.maxDepth = kIndexMaxDepth;
  limits.maxLines = replies_.RoomBeforeCutBack(closingLines);
  limits.maxMilliseconds = kIndexMaxMilliseconds;
  limits.sliceMilliseconds = kIndexSliceMilliseconds;
  indexWalk_ = std::make_unique<RSiteIndexWalk>(
      std::make_unique<RFTPDir>(login_.userName, window, localAddress_, sessionNumber_, login_.hideHidden, paths_,
                                &AskListRight),
      start, pattern, limits);
  ContinueIndex(false);
}

void RFTPSComInterp::ContinueIndex(bool laterTurn) {
  if (!indexWalk_) return;
  std::string linePrefix;
  if (!RMessage::GetTextString(1153, linePrefix, -1)) linePrefix = "200-";
  const int ticket = inFlight_.TicketOf(RCommandInFlight::Wait::kIndex);
  const RCommandInFlight::Filling own(inFlight_, ticket);
  bool ended = false;
  {
    const ReachScope reach(*this, indexReach_);
    ended = indexWalk_->Step([&](const std::string& path) { SendReply(linePrefix + path); });
  }
  if (!ended) {
    // Later turns go on; the next command line waits until the answer is out.
    if (!laterTurn) inFlight_.Begin(RCommandInFlight::Wait::kIndex);
    PostSelf(kSelfIndex, kSelfIndex);
    return;
  }
  // The client learns that the list is not whole.
  if (indexWalk_->cut()) SendReply(linePrefix + " (index stopped at its size or time limit)");
  SendFormatted(1154, indexWalk_->pattern().c_str());
  indexWalk_.reset();
  EndWait(ticket);
}

void RFTPSComInterp::SiteMSG(const std::string& text) {
  const std::string message = SiteArgument(text, 3, kSiteTextChars);
  RSetupManager* hub = RSetupManager::Instance();
  if (!message.empty() && hub != nullptr) {
    MsgStruc posted;
    posted.Text = message;
    posted.UserName = login_.userName;
    posted.UserID = static_cast<std::int32_t>(sessionNumber_);
    posted.DomainID = domain_.domainID;
    posted.Time = SessionNow();
    hub->fanout().PostSysopMessage(posted);
  }
  SendText(1207);
}
