// The login commands USER, PASS, REIN and QUIT.
#include <cstdio>
#include <cstdlib>

#include "platform/file_reach.h"
#include "server/boundary/security_request.h"
#include "server/boundary/session_boundary.h"
#include "server/filesystem/path_text.h"
#include "server/runtime/file_utils.h"
#include "server/runtime/log_kinds.h"
#include "server/runtime/text_utils.h"
#include "server/session/command_intake.h"
#include "server/session/ftps_com_interp.h"
#include "server/session/login_rules.h"
#include "server/session/session_globals.h"

namespace {

// The home folder asked for while no account gives one.
constexpr char kDefaultHome[] = "C:\\";

}  // namespace

// Only the name goes. login_.anonymous stays set, because the next USER or REIN reads it to take
// this session out of anonymousSessions.
void RFTPSComInterp::ForgetUser() {
  login_.userName.clear();
  if (hook_) hook_->SetUser("");
}

// Runs the checks in a fixed order: TLS demanded by the account, security off, session limits, an
// account without a password, and last the prompt for PASS. A check that ends the login sends its
// own reply and returns, so one USER gets one answer.
void RFTPSComInterp::CmdUSER(const std::string& line) {
  // The counts name the account that met the links.
  TellLinkRepeats();
  // The flag still belongs to the previous USER here and TakeUser overwrites it, so the old count
  // is taken back first. A second USER anonymous goes from 1 to 0 and back to 1 instead of
  // counting the session twice.
  if (login_.anonymous) --anonymousSessions;
  const RUserNames names = UserNamesFromLine(line);
  login_.TakeUser(names);
  filesUp_ = filesDown_ = 0;
  if (login_.anonymous) ++anonymousSessions;
  if (hook_) hook_->SetUser(login_.userName);

  std::string answer;
  if (AskWithText(kSecSecureOnly, "", answer, options_.securityOff) && !answer.empty() &&
      !control_->tls_up()) {
    SendText(1246);
    CloseSession();
    ForgetUser();
    return;
  }
  if (options_.securityOff) {
    // CmdPASS refuses with 1005 unless a password is pending, so the state is set even though the
    // client sends no PASS.
    pending_ = kPendingPassword;
    CmdPASS("PASS");
    return;
  }
  login_.loggedIn = false;
  pending_ = kPendingIdle;
  if (login_.userName.empty()) {
    SendText(1003);
    return;
  }
  bool perUserChecked = false;
  if (domain_.domainID != 0 && SessionLimitReached(perUserChecked)) {
    // The user's name is logged only when the user's own limit was looked at; an empty name means
    // that the server or the domain was full.
    LogText(kLogKindSystem, 2025, sessionNumber_, perUserChecked ? login_.userName.c_str() : "");
    std::string empty;
    RaiseHook(kHookTooManyUsers, empty);
    ForgetUser();
    SendText(3000, domain_.domainID);
    CloseSession();
    return;
  }
  if (!login_.anonymous) {
    RSecRequestStr request;
    PrepareRequest(request, kSecPassword, options_.securityOff);
    SetRequestPair(request, {}, login_.typedName);
    Ask(request);
    if (request.Result != 0) {
      // An account without a password is logged in by USER alone.
      pending_ = kPendingPassword;
      CmdPASS("PASS");
      return;
    }
  }
  pending_ = kPendingPassword;
  std::string reply;
  if (!RMessage::GetTextString(login_.anonymous ? 1098 : 1004, reply, -1)) reply.clear();
  if (!login_.anonymous && AskWithText(kSecPassChallenge, "", answer, false)) {
    reply = answer;
    // FTP replies that begin with 4 or 5 are refusals. The login ends here, and a PASS sent anyway
    // meets kPendingIdle and gets 1005.
    if (!reply.empty() && (reply[0] == '4' || reply[0] == '5')) {
      ForgetUser();
      pending_ = kPendingIdle;
    }
  }
  SendReply(reply);
}

// Looks at the server's and domain's limits first and at the user's own only when both leave room.
// An account that may always log in returns at once, so its own limit is not asked either.
// perUserChecked tells the caller which stage decided.
bool RFTPSComInterp::SessionLimitReached(bool& perUserChecked) {
  RSessionLimitInput input;
  input.serverLimit = options_.maxUsers;
  input.connected = currentSessions;
  input.domainLimit = domain_.maxUsers;
  if (input.domainLimit >= 0) input.domainSessions = host_->CountUserSessions({}, domain_.domainID);
  std::string answer;
  if (ServerOrDomainFull(input)) {
    // The account may be allowed in whatever the limits say.
    return !(AskWithText(kSecAlwaysLogin, "", answer, options_.securityOff) && !answer.empty());
  }
  perUserChecked = true;
  std::int32_t userLimit = -1;
  if (AskWithText(kSecMaxUsers, "", answer, options_.securityOff)) userLimit = ParseDecimal(answer, -1);
  // No answer, or one without a number, leaves -1 and means no limit. A limit of 0 refuses every
  // login of the user, and with a limit of 2 the login is refused once 2 sessions are counted.
  if (userLimit < 0) return false;
  return host_->CountUserSessions(login_.userName, domain_.domainID) >= userLimit;
}

// Each USER is good for one PASS: pending_ is cleared before the password is judged, so after a
// wrong one the client must send USER again. Success goes on in ContinueLogin, failure in
// RefusePassword.
void RFTPSComInterp::CmdPASS(const std::string& line) {
  login_.loggedIn = false;
  if (pending_ != kPendingPassword) {
    pending_ = kPendingIdle;
    ForgetUser();
    SendText(1005);
    return;
  }
  pending_ = kPendingIdle;
  const std::string text = CommandArgument(line, kPasswordChars);
  // A leading '-' asks for a login without informational messages. For "-abc" the password "abc"
  // is tried first and then "-abc"; if both fail, RefusePassword still counts one wrong password,
  // since PasswordAccepted counts nothing.
  const bool quiet = !text.empty() && text[0] == '-';
  if (quiet) informational_ = false;
  bool accepted = PasswordAccepted(quiet ? text.substr(1) : text);
  if (!accepted && quiet) {
    // The stored password itself may begin with '-'.
    accepted = PasswordAccepted(text);
    if (accepted) informational_ = true;
  }
  if (!accepted) {
    RefusePassword();
    return;
  }
  // A one-time password spent by this login is on disk before the login
  // goes on: a crash must not let it be used again.
  AfterOwnChangesWritten([this, text](bool written) {
    if (written) {
      ContinueLogin(text);
      return;
    }
    // The password was right, so this path goes around RefusePassword and leaves the
    // wrong-password count alone. The client sees the same 1006 that a wrong password of a named
    // account gets.
    Log(kLogKindSecurity, logPrefix_ + "Login of " + login_.userName +
                              " refused: its change of the account could not be written to the settings file");
    ForgetUser();
    SendText(1006);
  });
}

// Second half of the login, once the password stands. Nothing is granted until LogIn: the address,
// the sessions per address and the home folder are settled first, and each failure has sent its
// reply by the time this returns. text is the whole PASS argument, a leading '-' included.
void RFTPSComInterp::ContinueLogin(const std::string& text) {
  if (!IPAllowed() || PerAddressLimitReached()) return;

  std::string home;
  if (!AskWithText(kSecHomeDir, kDefaultHome, home, options_.securityOff)) {
    ForgetUser();
    SendText(1096);
    return;
  }
  bool homeExists = DirectoryExists(home);
  if (!homeExists && domain_.autoHomedir) {
    // A failed creation shows in the second test.
    (void)CreateDirectoryPath(home);
    homeExists = DirectoryExists(home);
  }
  if (!homeExists) {
    // A folder the host keeps the server's account out of hides the home
    // as well as a missing one: the log says which it is, and the client
    // is not told that a home which is there does not exist.
    std::string refused;
    const bool unreachable = plat::HostRefusedFolder(home, refused);
    if (unreachable) {
      Log(kLogKindSecurity, logPrefix_ + "Error logging in user " + login_.userName + ", home dir " + home +
                                " cannot be reached: the host refuses the server's account the way through " +
                                refused);
    } else {
      LogText(kLogKindSecurity, 2060, sessionNumber_, login_.userName.c_str(), home.c_str());
    }
    ForgetUser();
    SendText(unreachable ? 1096 : 1166);
    return;
  }
  // LogIn stores the home folder that ApplyAccountSettings hands to paths_, and the login message
  // below needs paths_.current. These steps cannot change places.
  login_.LogIn(home);
  ++loginCount;
  ApplyAccountSettings();

  // Only an anonymous login's password text is written to the log and given to the hook; for a
  // named account the log gets the name and the hook an empty text.
  if (login_.anonymous) {
    std::string upper = text;
    for (char& c : upper) c = FoldUpper(c);
    LogText(kLogKindSecurity, 2016, sessionNumber_, upper.c_str());
  } else {
    LogText(kLogKindSecurity, 2015, sessionNumber_, login_.userName.c_str());
  }
  if (hook_) hook_->SetUser(login_.userName);
  host_->UnblockIP(clientAddress_);

  std::string messageFile;
  if (AskWithText(kSecLoginMesFile, "", messageFile, false) && !messageFile.empty() && informational_) {
    // A relative name is taken in the home, where the session now is.
    if (!IsAbsolutePath(messageFile)) {
      // Works on a copy, so that adding the file's name does not move the session's current
      // folder.
      RPathPair inHome = paths_.current;
      AppendRealPathComponent(inHome, messageFile);
      messageFile = inHome.real;
    }
    SendMessageFile(login_.userName + "'s LoginMesFile", messageFile, SessionConfinement(messageFile), "230");
  }
  SendText(1007);
  std::string hookText;
  if (login_.anonymous) {
    hookText = text;
    for (char& c : hookText) c = FoldUpper(c);
  }
  RaiseHook(kHookLoggedIn, hookText);
}

// Asks with the name as typed, not the upper-cased one. It sends no reply and counts nothing,
// which lets CmdPASS call it twice for one command.
bool RFTPSComInterp::PasswordAccepted(const std::string& password) {
  RSecRequestStr request;
  PrepareRequest(request, kSecPassword, options_.securityOff);
  SetRequestPair(request, password, login_.typedName);
  Ask(request);
  return request.Result != 0;
}

// Answers the client, counts the failure and closes the session when it was one too many, which is
// also the result. ForgetUser comes last because the log line still needs the name.
bool RFTPSComInterp::RefusePassword() {
  if (login_.anonymous) {
    std::string home;
    const bool accountExists = AskWithText(kSecHomeDir, kDefaultHome, home, options_.securityOff);
    SendText(accountExists ? 1112 : 1099, domain_.domainID);
  } else {
    SendText(1006);
  }
  // Neither USER nor REIN resets this count, so changing the name between tries gains no further
  // tries.
  const bool closes = login_.CountWrongPassword();
  if (closes) {
    SendText(1123);
    LogText(kLogKindSecurity, 2042, sessionNumber_, login_.userName.c_str());
    CloseSession();
    std::string empty;
    RaiseHook(kHookTooManyPasswords, empty);
  }
  ForgetUser();
  return closes;
}

bool RFTPSComInterp::IPAllowed() {
  RSecRequestStr request;
  PrepareRequest(request, kSecIPAccess, options_.securityOff);
  // The host name is empty until it has been resolved; the request then carries the address alone.
  const std::string hostName = hostNameResolved_ ? std::string(hostName_.data()) : std::string();
  SetRequestPair(request, clientAddress_, hostName);
  Ask(request);
  if (request.Result != 0) return true;
  LogText(kLogKindSecurity, 2053, login_.userName.c_str(), clientAddress_.c_str());
  SendText(1149);
  CloseSession();
  // The two steps of ForgetUser are split here: the event is raised before the hook is told that
  // there is no user.
  login_.userName.clear();
  std::string text = hostName;
  RaiseHook(kHookIPRefused, text);
  if (hook_) hook_->SetUser("");
  return false;
}

// The numeric limit goes first, and any answer to it, even 0, keeps the one-login switch from
// being asked. With a limit of 3, two counted sessions let the login pass and three refuse it.
bool RFTPSComInterp::PerAddressLimitReached() {
  std::string answer;
  std::int32_t limit = 0;
  if (AskWithText(kSecMaxLoginPerIP, "", answer, options_.securityOff))
    limit = ParseDecimal(answer, 0);
  else if (AskWithText(kSecOneLoginPerIP, "", answer, options_.securityOff) && !answer.empty())
    limit = 1;
  if (limit <= 0 || host_->CountUserSessionsFromIP(login_.userName, clientAddress_, domain_.domainID) < limit)
    return false;
  if (limit == 1)
    SendText(1148);
  else
    SendFormatted(1177, static_cast<int>(limit));
  CloseSession();
  ForgetUser();
  return true;
}

// Reads the account's settings after LogIn. Time-outs come in minutes: "5" gives 300 seconds, and
// "0" or no answer gives -1, none.
void RFTPSComInterp::ApplyAccountSettings() {
  std::string answer;
  std::int32_t idle = -1;
  if (AskWithText(kSecTimeOut, "", answer, options_.securityOff)) idle = MinutesToSeconds(answer);
  RSockTimeouts limits{0, 0, 0, idle, 0, 0, 0};
  control_->SetTimeouts(limits, !options_.antiTimeOut);

  sessionTimeLeft_ = -1;
  if (AskWithText(kSecSessionTimeOut, "", answer, options_.securityOff))
    sessionTimeLeft_ = MinutesToSeconds(answer);

  // A switch is on when the request is granted and its data begins with a byte from 1 to 127.
  // Empty data is off, but the text "0" is on, since its first byte is 48. The unsigned cast keeps
  // bytes above 127 from turning negative.
  auto flag = [&](std::uint8_t type) {
    RSecRequestStr request;
    PrepareRequest(request, type, options_.securityOff);
    Ask(request);
    const auto first = static_cast<unsigned char>(request.Data[0]);
    return request.Result != 0 && first >= 1 && first <= 127;
  };
  login_.hideHidden = flag(kSecHideHidden);
  login_.relativePaths = flag(kSecRelPaths);

  if (AskWithText(kSecSpeedLimit, "", answer, options_.securityOff))
    ParseSpeedLimits(answer, login_.uploadLimit, login_.downloadLimit);
  quota_.Init(login_.userName, domain_.domainID, sessionNumber_, localAddress_);
  ratios_.Init(login_.userName, domain_.domainID, sessionNumber_, localAddress_);
  // Comes after the flags, because it takes relativePaths as just read.
  paths_.SetHome(domain_.domainID, login_.userName, login_.homeFolder, login_.relativePaths);
}

// Drops the user but keeps the control connection. The count of anonymous sessions is lowered
// before Reinitialize clears the flag it depends on, and a PASS without a new USER is refused
// afterwards.
void RFTPSComInterp::CmdREIN(const std::string&) {
  TellLinkRepeats();
  if (login_.anonymous) --anonymousSessions;
  paths_.Reset();
  login_.Reinitialize();
  asciiType_ = true;
  pending_ = kPendingIdle;
  if (hook_) hook_->SetUser("");
  // The data connection goes back to where it pointed at the start.
  channel_.DeleteListener();
  channel_.ReleaseReservedPort();
  channel_.passive = false;
  channel_.targetAddress = clientAddress_;
  channel_.targetPort = localPort_;
  SendText(1014);
}

// The reply goes out before the close, as with the refusals above.
void RFTPSComInterp::CmdQUIT(const std::string&) {
  SendGoodbye();
  CloseSession();
}
