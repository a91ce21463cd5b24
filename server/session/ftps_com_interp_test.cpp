#include "server/session/ftps_com_interp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/net/socket_test_fixture.h"
#include "platform/drive_table.h"
#include "platform/held_folder.h"
#include "platform/host_path.h"
#include "platform/host_walk.h"
#include "platform/test_folder.h"
#include "server/boundary/security_request.h"
#include "server/boundary/session_boundary.h"
#include "server/filesystem/platform_files.h"
#include "server/runtime/ftps_logger.h"
#include "server/runtime/ftps_window.h"
#include "server/runtime/log_ring.h"
#include "server/runtime/system_files.h"
#include "server/session/fake_session_host.h"
#include "server/session/move_copy.h"
#include "server/session/session_globals.h"
#include "server/session/session_timers_test_support.h"

namespace {

// The security layer as the tests answer it; the live service while it
// exists.
class FakeSecurity : public RSecurityService {
 public:
  std::function<void(RSecRequestStr&)> answer;

  void HandleRequest(RSecRequestStr& request) override { HandlePathRequest(request, RPathTaken::kAsHostHas); }
  void HandlePathRequest(RSecRequestStr& request, RPathTaken how) override {
    taken = how;
    if (IsPathRight(request.Type)) asked.emplace_back(request.Type, how);
    if (answer) answer(request);
  }
  // How the question being answered takes its path; the path questions asked.
  RPathTaken taken = RPathTaken::kAsHostHas;
  std::vector<std::pair<std::uint8_t, RPathTaken>> asked;
  bool HostNameRulesSeen() const override { return false; }
  // The account's rules, as a link judge asks them; none: rules decide nothing.
  PathRuleTest rules;
  // Or, when set, one right at a path, asked for each right the judge wants.
  std::function<bool(std::string_view path, std::uint8_t type)> grants;
  PathRuleTest RuleTest(std::string_view, int, std::uint32_t rights, bool anyOne) override {
    if (!grants) return rules;
    return [this, rights, anyOne](std::string_view path, std::string*) {
      for (const std::uint8_t type : kPathRightTypes) {
        if ((rights & RightBit(type)) != 0 && grants(path, type) == anyOne) return anyOne;
      }
      return !anyOne;
    };
  }
};

// A session on a loopback connection: the test's client socket sends raw
// lines and collects the reply lines; the session's socket events reach the
// session through a window of its own, as the connection manager routes
// them.
class SessionTest : public SocketTest {
 public:
  // Security answers by request type: granted with the text, or refused.
  std::map<int, std::string> granted;
  FakeSessionHost host;
  RSessionOptions options;  // what the session factory would hold
  RDataSocketRegistry dataSockets;
  FakeSecurity security;
  SessionTimersReset timers;  // sessions start the process-wide callbacks

  void SetUp() override {
    SocketTest::SetUp();
    security.answer = [this](RSecRequestStr& request) {
      if (request.Type == kSecPassword) passwords_.emplace_back(RequestText(request));
      auto found = granted.find(request.Type);
      request.Result = found != granted.end() ? 1 : 0;
      if (found != granted.end()) SetRequestText(request, found->second);
    };
    // The account exists, lives in an existing folder and has password "pw".
    granted[kSecIPAccess] = "";
    granted[kSecLogClientIP] = "";
    granted[kSecHomeDir] = "C:\\";
    sessionWindow_ = plat::CreateWindow([this](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
      if (m == kMsgControlSocket && session_ && static_cast<std::uint32_t>(l) == session_->controlSocket().id())
        session_->OnControlEvent(static_cast<std::uint32_t>(l), SockNotifyEvent(w), SockNotifyCode(w));
      else if (m == kMsgDeleteSession)
        deleteRequested_ = true;
      else
        return plat::DefWindowProc(h, m, w, l);
      return plat::LRESULT{0};
    });
    options.notificationWindow = sessionWindow_;
  }

  void TearDown() override {
    session_.reset();
    pair_ = Pair{};
    plat::DestroyWindow(sessionWindow_);
    SocketTest::TearDown();
  }

  // Connects and waits for the greeting.
  void Open(std::int32_t domainID = 1, std::int32_t domainLimit = -1) {
    pair_ = Connected();
    pair_.server->set_owner_window(sessionWindow_);
    ASSERT_EQ(pair_.client->BeginLineReceive(4096, 0), kSockOk);
    ASSERT_EQ(pair_.client->BeginLineSend(4096), kSockOk);
    RDomainSwitches domain;
    domain.domainID = domainID;
    domain.maxUsers = domainLimit;
    session_ = std::make_unique<RFTPSComInterp>(std::move(pair_.server), &host, options, dataSockets, domain);
    ASSERT_EQ(Reply().substr(0, 4), "220 ");
  }

  // The next reply line, or "" when none comes.
  std::string Reply() {
    char line[4096];
    std::string got;
    PumpUntil([&] {
      if (pair_.client->ReadLine(line, sizeof line) != kSockOk) return false;
      got = line;
      return true;
    });
    return got;
  }

  // Moves the clock a second at a time until a reply line arrives; the
  // line, with the seconds it took, or "" after limit seconds.
  std::string TickUntilReply(int limit, int& seconds) {
    char line[4096];
    for (seconds = 0; seconds < limit; ++seconds) {
      Tick();
      Settle();
      if (pair_.client->ReadLine(line, sizeof line) == kSockOk) return line;
    }
    return "";
  }

  std::string Ask(const std::string& line) {
    Send(line);
    return Reply();
  }
  void Send(const std::string& line) {
    PumpUntil([&] { return pair_.client->SendLine(line.c_str()) == kSockOk; });
  }

  RFTPSComInterp& session() { return *session_; }
  RWinSocket& client() { return *pair_.client; }
  bool deleteRequested() const { return deleteRequested_; }
  const std::vector<std::string>& passwords() const { return passwords_; }

 private:
  plat::HWND sessionWindow_ = 0;
  Pair pair_;
  std::unique_ptr<RFTPSComInterp> session_;
  bool deleteRequested_ = false;
  std::vector<std::string> passwords_;
};

TEST_F(SessionTest, PasswordsAreMaskedInTheKeptCommandAndSpyLines) {
  granted[kSecPassword] = "";
  Open();
  EXPECT_EQ(Ask("USER bob"), "230 User logged in, proceed.");  // an empty password fits
  granted.erase(kSecPassword);
  EXPECT_EQ(Ask("REIN"), "220 Service ready for new user.");
  EXPECT_EQ(Ask("USER bob"), "331 User name okay, need password.");
  granted[kSecPassword] = "";
  EXPECT_EQ(Ask("pass  s3cret "), "230 User logged in, proceed.");
  EXPECT_EQ(session().lastCommand(), "pass xxxxx");
  EXPECT_EQ(passwords().back(), "s3cret") << "the security layer gets the password itself";
  std::vector<std::string> spy;
  session().GetSpyLog(spy);
  for (const std::string& line : spy) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  EXPECT_EQ(Ask("SITE PSWD old new"), "431 Password not changed, no match for old password.");
  EXPECT_EQ(session().lastCommand(), "SITE PSWD xxxxx xxxxx");
}

TEST_F(SessionTest, UserIsRefusedByTheSessionLimits) {
  struct Case {
    const char* what;
    std::int32_t serverLimit;
    std::int32_t domainLimit;
    std::int32_t domainSessions;
    const char* alwaysLogin;  // null: refused
    const char* userLimit;    // null: refused
    std::int32_t userSessions;
    const char* reply;
  } cases[] = {
      {"no limits", -1, -1, 1, nullptr, nullptr, 0, "331 User name okay, need password."},
      {"server full", 0, -1, 1, nullptr, nullptr, 0, "421 Too many users - please try again later."},
      {"server full, always allowed", 0, -1, 1, "1", nullptr, 0, "331 User name okay, need password."},
      {"always-allow answer empty", 0, -1, 1, "", nullptr, 0, "421 Too many users - please try again later."},
      {"domain full", -1, 2, 3, nullptr, nullptr, 0, "421 Too many users - please try again later."},
      {"domain at its limit", -1, 3, 3, nullptr, nullptr, 0, "331 User name okay, need password."},
      {"user at its limit", -1, -1, 1, nullptr, "2", 2, "421 Too many users - please try again later."},
      {"user below its limit", -1, -1, 1, nullptr, "2", 1, "331 User name okay, need password."},
      {"user limit 0", -1, -1, 1, nullptr, "0", 0, "421 Too many users - please try again later."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    options.maxUsers = c.serverLimit;
    host.domainSessions = c.domainSessions;
    host.userSessions = c.userSessions;
    granted.erase(kSecAlwaysLogin);
    granted.erase(kSecMaxUsers);
    if (c.alwaysLogin) granted[kSecAlwaysLogin] = c.alwaysLogin;
    if (c.userLimit) granted[kSecMaxUsers] = c.userLimit;
    Open(1, c.domainLimit);
    EXPECT_EQ(Ask("USER bob"), c.reply);
  }
}

TEST_F(SessionTest, LocalAdministrationDomainHasNoSessionLimits) {
  options.maxUsers = 0;
  Open(0, 0);
  EXPECT_EQ(Ask("USER bob"), "331 User name okay, need password.");
}

TEST_F(SessionTest, PassIsRefusedByThePerAddressLimit) {
  struct Case {
    const char* maxPerIP;  // null: refused
    const char* oneLogin;  // null: refused
    std::int32_t fromIP;
    const char* reply;
  } cases[] = {
      {nullptr, nullptr, 5, "230 User logged in, proceed."},
      {nullptr, "1", 1, "530 Not logged in, only one session from same IP allowed at a time."},
      {nullptr, "1", 0, "230 User logged in, proceed."},
      {"3", nullptr, 3, "530 Not logged in, only 3 sessions from same IP allowed concurrently."},
      {"3", nullptr, 2, "230 User logged in, proceed."},
      {"1", nullptr, 1, "530 Not logged in, only one session from same IP allowed at a time."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.maxPerIP ? c.maxPerIP : "-") + "/" + (c.oneLogin ? c.oneLogin : "-"));
    granted.erase(kSecPassword);
    granted.erase(kSecMaxLoginPerIP);
    granted.erase(kSecOneLoginPerIP);
    if (c.maxPerIP) granted[kSecMaxLoginPerIP] = c.maxPerIP;
    if (c.oneLogin) granted[kSecOneLoginPerIP] = c.oneLogin;
    host.userSessionsFromIP = c.fromIP;
    Open();
    EXPECT_EQ(Ask("USER bob"), "331 User name okay, need password.");
    granted[kSecPassword] = "";
    EXPECT_EQ(Ask("PASS pw"), c.reply);
    EXPECT_EQ(session().loggedIn(), c.reply[0] == '2');
  }
}

TEST_F(SessionTest, SixteenthCommandBeforeLoginCloses) {
  Open();
  for (int i = 0; i < 15; ++i) ASSERT_EQ(Ask("NOOP"), "200 Command okay.") << i;
  EXPECT_EQ(Ask("NOOP"), "421 Too many commands before login - closing.");
  EXPECT_EQ(session().pendingState(), kPendingClosing);
  EXPECT_EQ(Ask("NOOP"), "421 Service closing control connection.");
}

TEST_F(SessionTest, LoginWithoutHomeFolderKeepsTheConnection) {
  granted.erase(kSecHomeDir);
  granted[kSecPassword] = "";
  Open();
  EXPECT_EQ(Ask("USER bob"), "530 Not logged in, cannot find home directory.");
  EXPECT_FALSE(session().loggedIn());
  EXPECT_EQ(Ask("PASS x"), "503 Bad sequence of commands.");
  EXPECT_EQ(Ask("NOOP"), "200 Command okay.");
}

TEST_F(SessionTest, KickSendsTheNoteAndCloses) {
  Open();
  session().Kick("bye now");
  EXPECT_EQ(Reply(), "416 bye now");
  EXPECT_EQ(session().pendingState(), kPendingClosing);
  session().SendSysOpMessage("");
  session().SendSysOpMessage("hello\r\n226 fake");
  EXPECT_EQ(Reply(), "214 Message from SysOp: hello  226 fake") << "one line, whatever the text holds";
}

TEST_F(SessionTest, SilentClientsAreClosed) {
  // Not logged in within 90 seconds: the session ends and the address is
  // blocked for a minute.
  Open();
  // The session's own one-second tick, run by hand.
  for (int second = 0; second < 89; ++second) session().OnTimer();
  EXPECT_TRUE(host.blocked.empty());
  session().OnTimer();
  EXPECT_EQ(Reply(), "421 Maximum session time exceeded - closing.");
  EXPECT_EQ(host.blocked, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(session().pendingState(), kPendingClosing);
  int seconds = 0;

  // Logged in without a session limit: the account's idle time-out (in
  // minutes) ends it.
  granted[kSecPassword] = "";
  granted[kSecTimeOut] = "2";
  host.blocked.clear();
  Open();
  EXPECT_EQ(Ask("USER bob"), "230 User logged in, proceed.");
  EXPECT_EQ(session().sessionTimeLeft(), -1);
  EXPECT_EQ(TickUntilReply(400, seconds), "421 Connection timed out - closing.");
  EXPECT_GE(seconds, 119);
  EXPECT_TRUE(host.blocked.empty());
}

// A home C:\home on a temporary drive, with links that someone else
// planted in it: out.txt and outdir lead out of it to C:\secret, in.txt
// and indir stay inside. Every path right is granted; ruleFolder, when
// set, comes back as the folder of the granting rule.
class PlantedLinksTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_FALSE(folder_.path().empty());
    for (const char* name : {"c", "c/home", "c/home/sub", "c/secret", "c/secret/dir"}) {
      ASSERT_EQ(::mkdir(folder_.File(name).c_str(), 0777), 0) << name;
    }
    Write("secret/outside.txt", "outside");
    Write("secret/dir/deep.txt", "deep");
    Write("home/sub/inside.txt", "inside");
    for (const auto& [name, target] : {std::pair{"home/out.txt", "../secret/outside.txt"},
                                       {"home/outdir", "../secret/dir"}, {"home/in.txt", "sub/inside.txt"},
                                       {"home/indir", "sub"}}) {
      ASSERT_EQ(::symlink(target, folder_.File(std::string("c/") + name).c_str()), 0) << name;
    }
    plat::SetDriveTable(plat::DriveTable::Parse("C=" + folder_.File("c")));
    SetSystemFiles(&files_);
    granted[kSecPassword] = "";
    granted[kSecHomeDir] = "C:\\home";
    security.answer = [this](RSecRequestStr& request) {
      switch (request.Type) {
        case kSecWriteFile: case kSecAppendFile: case kSecReadFile: case kSecModifyFile: case kSecChangeDir:
        case kSecDeleteDir: case kSecCreateDir: case kSecExecProg: case kSecListDir:
          request.Result = 1;
          if (!ruleFolder.empty()) SetRequestPair(request, std::string(RequestText(request)), ruleFolder);
          return;
        default:
          break;
      }
      auto found = granted.find(request.Type);
      request.Result = found != granted.end() ? 1 : 0;
      if (found != granted.end()) SetRequestText(request, found->second);
    };
  }
  void TearDown() override {
    SessionTest::TearDown();
    SetSystemFiles(nullptr);
    plat::SetDriveTable(plat::DriveTable::Parse("C=/"));
  }

  void Write(const std::string& name, const std::string& text) { std::ofstream(folder_.File("c/" + name)) << text; }
  std::string Read(const std::string& name) {
    std::ifstream in(folder_.File("c/" + name));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Present(const std::string& name) {
    struct stat st {};
    return ::lstat(folder_.File("c/" + name).c_str(), &st) == 0;
  }

  struct Case {
    const char* command;
    const char* reply;
  };
  void Expect(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(Ask(c.command), c.reply) << c.command;
  }
  // Nothing outside the home was read, changed or made.
  void ExpectOutsideUntouched() {
    EXPECT_EQ(Read("secret/outside.txt"), "outside");
    EXPECT_EQ(Read("secret/dir/deep.txt"), "deep");
    struct stat st {};
    ASSERT_EQ(::stat(folder_.File("c/secret/outside.txt").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
    for (const char* made : {"secret/dir/made", "secret/dir/moved.txt", "secret/dir/new.txt"}) {
      EXPECT_FALSE(Present(made)) << made;
    }
  }

  std::string ruleFolder;
  plat::TestFolder folder_;
  PlatformFiles files_;
};

TEST_F(PlantedLinksTest, LinksLeadingOutOfALockedHomeDoNotExist) {
  granted[kSecRelPaths] = "1";
  Open();
  ASSERT_EQ(Ask("USER bob"), "230 User logged in, proceed.");
  Expect({
      {"SIZE out.txt", "550 /out.txt: No such file."},
      {"SIZE outdir/deep.txt", "550 /outdir/deep.txt: No such file."},
      {"MDTM out.txt", "550 /out.txt: No such file or directory."},
      {"XCRC out.txt", "550 /out.txt: No such file."},
      {"RETR out.txt", "550 /out.txt: No such file or directory."},
      {"STOR out.txt", "550 out.txt: Cannot create file."},
      {"APPE outdir/new.txt", "550 new.txt: Cannot create file."},
      {"DELE outdir/deep.txt", "550 /outdir/deep.txt: No such file or directory."},
      {"SITE CHMOD 444 out.txt", "550 /out.txt: No such file or directory."},
      {"CWD outdir", "550 /outdir: No such file or directory."},
      {"MKD outdir/made", "550 /outdir/made: failed to create."},
      {"RNFR out.txt", "350 File or directory exists, ready for destination name"},  // the links themselves
      {"RNFR outdir", "350 File or directory exists, ready for destination name"},
      {"RNFR sub/inside.txt", "350 File or directory exists, ready for destination name"},
      {"RNTO outdir/moved.txt", "553 /outdir/moved.txt: Unable to rename file or directory."},
      {"NLST outdir", "550 outdir: No such file or directory."},
      {"PWD", "257 \"/\" is current directory."},
  });
  ExpectOutsideUntouched();
  EXPECT_TRUE(Present("home/out.txt"));
  EXPECT_EQ(Read("home/sub/inside.txt"), "inside");
  // Links whose end stays inside work.
  Expect({
      {"SIZE in.txt", "213 6"},
      {"SIZE indir/inside.txt", "213 6"},
      {"CWD indir", "250 Directory changed to /indir"},
      {"SIZE inside.txt", "213 6"},
      {"CWD /", "250 Directory changed to /"},
      {"RNFR in.txt", "350 File or directory exists, ready for destination name"},
      {"RNTO renamed.txt", "250 RNTO command successful."},
      {"DELE renamed.txt", "250 DELE command successful."},
  });
  EXPECT_FALSE(Present("home/renamed.txt"));
  EXPECT_EQ(Read("home/sub/inside.txt"), "inside") << "the link went, not what it led to";
  // So do those that lead out: their own names lie in the home.
  Expect({
      {"RNFR out.txt", "350 File or directory exists, ready for destination name"},
      {"RNTO moved.txt", "250 RNTO command successful."},
      {"DELE moved.txt", "250 DELE command successful."},
      {"RMD outdir", "250 RMD command successful."},
  });
  for (const char* name : {"home/out.txt", "home/moved.txt", "home/outdir"}) EXPECT_FALSE(Present(name)) << name;
  ExpectOutsideUntouched();
}

// Removing, renaming or changing a folder asks one question of its own
// right, of the path as a folder, before any look at the host: a rule on
// the folder itself (here refusing D and C to any folder) answers in it.
// A file is judged by its own right.
TEST_F(PlantedLinksTest, AFoldersOwnRightIsOneQuestionAskedAsAFolder) {
  granted[kSecRelPaths] = "1";
  ASSERT_EQ(::mkdir(folder_.File("c/home/kept").c_str(), 0777), 0);
  // Kept by value: the session asks once more as the fixture ends it.
  security.answer = [&, grantAll = security.answer](RSecRequestStr& request) {
    grantAll(request);
    const bool ownRight = request.Type == kSecDeleteDir || request.Type == kSecCreateDir;
    if (ownRight && security.taken == RPathTaken::kAsFolder) request.Result = 0;
  };
  Open();
  ASSERT_EQ(Ask("USER bob"), "230 User logged in, proceed.");
  using T = RPathTaken;
  const struct {
    const char* command;
    const char* reply;
    std::vector<std::pair<std::uint8_t, RPathTaken>> asked;
  } rows[] = {
      {"RMD kept", "550 /kept: Permission denied.", {{kSecDeleteDir, T::kAsFolder}}},
      {"RNFR kept", "550 Permission denied", {{kSecDeleteDir, T::kAsFolder}, {kSecModifyFile, T::kAsHostHas}}},
      {"SITE CHMOD 555 kept", "550 Permission denied.",
       {{kSecCreateDir, T::kAsFolder}, {kSecWriteFile, T::kAsHostHas}}},
      {"RNFR sub/inside.txt", "350 File or directory exists, ready for destination name",
       {{kSecDeleteDir, T::kAsFolder}, {kSecModifyFile, T::kAsHostHas}}},
      {"RMD absent", "550 /absent: Permission denied.", {{kSecDeleteDir, T::kAsFolder}}},
  };
  for (const auto& row : rows) {
    security.asked.clear();
    EXPECT_EQ(Ask(row.command), row.reply) << row.command;
    std::erase_if(security.asked, [](const auto& q) { return q.first == kSecListDir || q.first == kSecChangeDir; });
    EXPECT_EQ(security.asked, row.asked) << row.command;
  }
  EXPECT_TRUE(Present("home/kept"));
}

// Making a folder, or moving one, where a rule on the name itself keeps
// C from the folder there: asked of the folder it would make, the answer is
// the same whether the host holds a folder, a file, a link or nothing at
// the name (here the security layer refuses C to x as the host has it
// only where a folder is there, and to x as a folder always).
TEST_F(PlantedLinksTest, MakingOrMovingAFolderOntoANameItsOwnRuleRefusesAnswersAlikeWhateverIsThere) {
  granted[kSecRelPaths] = "1";
  // Kept by value: the session asks once more as the fixture ends it.
  security.answer = [&, grantAll = security.answer](RSecRequestStr& request) {
    grantAll(request);
    const std::string path(RequestText(request));
    if (request.Type != kSecCreateDir || path.size() < 2 || path.substr(path.size() - 2) != "\\x") return;
    struct stat st {};
    const bool folderThere = ::stat(folder_.File("c/home/x").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (security.taken == RPathTaken::kAsFolder || folderThere) request.Result = 0;
  };
  Open();
  ASSERT_EQ(Ask("USER bob"), "230 User logged in, proceed.");
  const struct {
    const char* what;
    std::function<void()> make;
  } there[] = {
      {"nothing", [] {}},
      {"a folder", [&] { ASSERT_EQ(::mkdir(folder_.File("c/home/x").c_str(), 0777), 0); }},
      {"a file", [&] { Write("home/x", "file"); }},
      {"a link to a folder", [&] { ASSERT_EQ(::symlink("sub", folder_.File("c/home/x").c_str()), 0); }},
      {"a link to a file", [&] { ASSERT_EQ(::symlink("sub/inside.txt", folder_.File("c/home/x").c_str()), 0); }},
  };
  ASSERT_EQ(::mkdir(folder_.File("c/home/moving").c_str(), 0777), 0);
  using T = RPathTaken;
  // The kind of what lies at the name: 0 for nothing.
  const auto kind = [&] {
    struct stat st {};
    return ::lstat(folder_.File("c/home/x").c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0u;
  };
  for (const auto& state : there) {
    ASSERT_NO_FATAL_FAILURE(state.make());
    const auto before = kind();
    security.asked.clear();
    EXPECT_EQ(Ask("MKD x"), "550 /x: Permission denied.") << state.what;
    EXPECT_EQ(Ask("RNFR moving"), "350 File or directory exists, ready for destination name") << state.what;
    EXPECT_EQ(Ask("RNTO x"), "550 Permission denied.") << state.what;
    std::erase_if(security.asked, [](const auto& q) { return q.first != kSecCreateDir; });
    const std::vector<std::pair<std::uint8_t, RPathTaken>> asked{{kSecCreateDir, T::kAsFolder},
                                                                 {kSecCreateDir, T::kAsFolder}};
    EXPECT_EQ(security.asked, asked) << state.what;
    EXPECT_TRUE(Present("home/moving")) << state.what;
    EXPECT_EQ(kind(), before) << state.what << ": the name changed";
    if (::unlink(folder_.File("c/home/x").c_str()) != 0) ::rmdir(folder_.File("c/home/x").c_str());
  }
  EXPECT_EQ(Read("home/sub/inside.txt"), "inside");
}

TEST_F(PlantedLinksTest, LinksLeadingOutOfTheGrantingRulesFolderDoNotExist) {
  ruleFolder = "C:\\home";  // an account that is not locked in its home
  Open();
  ASSERT_EQ(Ask("USER bob"), "230 User logged in, proceed.");
  Expect({
      {"SIZE out.txt", "550 /c:/home/out.txt: No such file."},
      {"RETR outdir/deep.txt", "550 /c:/home/outdir/deep.txt: No such file or directory."},
      {"STOR out.txt", "550 out.txt: Cannot create file."},
      {"CWD outdir", "550 /c:/home/outdir: No such file or directory."},
      {"SIZE in.txt", "213 6"},
      {"SIZE /C:/secret/outside.txt", "213 7"},  // the rule's folder is not below the home
      {"DELE out.txt", "250 DELE command successful."},  // the link itself
  });
  EXPECT_FALSE(Present("home/out.txt"));
  ExpectOutsideUntouched();
}

// SIZE looks at its name twice (the path's resolution, then the size):
// both look in the folder the first one opened, which is opened once; a
// folder put in its place meanwhile counts from the next command on.
TEST_F(PlantedLinksTest, ACommandLooksInTheFolderItOpenedOnce) {
  ASSERT_EQ(::mkdir(folder_.File("c/home/other").c_str(), 0777), 0);
  Write("home/other/inside.txt", "other file");
  granted[kSecRelPaths] = "1";
  Open();
  ASSERT_EQ(Ask("USER bob"), "230 User logged in, proceed.");
  const std::uint64_t opened = plat::internal::FolderOpensForTesting();
  EXPECT_EQ(Ask("SIZE sub/inside.txt"), "213 6");
  EXPECT_EQ(plat::internal::FolderOpensForTesting() - opened, 1u);
  plat::internal::SetBeforeOpenForTesting([this] {
    ASSERT_EQ(::rename(folder_.File("c/home/sub").c_str(), folder_.File("c/home/was").c_str()), 0);
    ASSERT_EQ(::rename(folder_.File("c/home/other").c_str(), folder_.File("c/home/sub").c_str()), 0);
  });
  EXPECT_EQ(Ask("SIZE sub/inside.txt"), "213 6");
  plat::internal::SetBeforeOpenForTesting(nullptr);
  EXPECT_EQ(Ask("SIZE sub/inside.txt"), "213 10");
}

// A command that asks several things of a name behind a link (is it a
// file or a folder, is it a link itself, its attributes) and then acts on
// it walks the link no more often than SIZE, which asks one: the looks and
// the act share one place. Each walks it once more to place the client's
// path; RNFR and SITE CHMOD once more only where their right's look ran
// within the folder right's reach and the name is a file, whose reach
// differs.
TEST_F(PlantedLinksTest, ACommandWalksALinkOnItsWayOnce) {
  granted[kSecRelPaths] = "1";
  bool folderRights = true;
  const auto grant = security.answer;
  security.answer = [&folderRights, grant](RSecRequestStr& request) {
    grant(request);
    if (!folderRights && (request.Type == kSecDeleteDir || request.Type == kSecCreateDir)) request.Result = 0;
  };
  Open();
  ASSERT_EQ(Ask("USER bob"), "230 User logged in, proceed.");
  int steps = 0;
  plat::internal::SetBeforeStepForTesting([&steps] { ++steps; });
  // The steps of one walk of each name: SIZE walks it twice.
  std::map<std::string, int> walkSteps;
  for (const char* name : {"in.txt", "indir"}) {
    steps = 0;
    Ask(std::string("SIZE ") + name);
    ASSERT_GT(steps, 0) << name;
    walkSteps[name] = steps / 2;
  }
  struct Row {
    bool folderRights;
    const char* command;
    const char* reply;
    const char* walked;  // the name whose walks count
    int walks;
  } rows[] = {
      {true, "SIZE in.txt", "213 6", "in.txt", 2},
      {true, "MDTM in.txt", "213 ", "in.txt", 2},
      {true, "SITE CHMOD 644 in.txt", "253 ", "in.txt", 3},
      {true, "RNFR indir", "350 ", "indir", 2},
      {true, "SITE CHMOD 755 indir", "253 ", "indir", 2},
      {false, "SITE CHMOD 644 in.txt", "253 ", "in.txt", 2},
      {false, "RNFR in.txt", "350 ", "in.txt", 2},
      {false, "RNTO in2.txt", "250 ", "in.txt", 2},
      {false, "DELE in2.txt", "250 DELE command successful.", "in.txt", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    folderRights = row.folderRights;
    steps = 0;
    EXPECT_EQ(Ask(row.command).substr(0, std::string(row.reply).size()), row.reply);
    EXPECT_LE(steps, row.walks * walkSteps[row.walked]);
  }
  plat::internal::SetBeforeStepForTesting(nullptr);
  EXPECT_FALSE(Present("home/in2.txt"));
  EXPECT_EQ(Read("home/sub/inside.txt"), "inside") << "the link went, never what it leads to";
}

// What a look held within one right's reach is never acted on within
// another's: SITE CHMOD looks at the name within the folder right's reach,
// whose judge lets the link lead to her file, and changes it only within
// the file right's, whose judge does not.
TEST_F(PlantedLinksTest, ALookWithinTheFolderRightsReachDoesNotServeTheFile) {
  security.grants = [](std::string_view path, std::uint8_t type) {
    return type != kSecWriteFile || !SameNoCase(path.substr(0, 11), "C:\\home\\sub");
  };
  Open();
  ASSERT_EQ(Ask("USER bob"), "230 User logged in, proceed.");
  EXPECT_EQ(Ask("SITE CHMOD 444 in.txt").substr(0, 4), "550 ");
  struct stat st {};
  ASSERT_EQ(::stat(folder_.File("c/home/sub/inside.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u) << "the file the link leads to stays writable";
  EXPECT_EQ(Ask("SITE CHMOD 755 indir").substr(0, 4), "253 ");  // a folder: the folder right's reach serves
}

// A link below folders that hold none is walked from its own folder: the
// names before it are opened in one call, not stepped through, so SIZE
// through it steps only through the link's own text, once to place the
// client's path and once for the size.
TEST_F(PlantedLinksTest, AWalkStartsAtALinkBelowPlainFolders) {
  ASSERT_EQ(::mkdir(folder_.File("c/home/sub/deep").c_str(), 0777), 0);
  ASSERT_EQ(::symlink("../../sub/inside.txt", folder_.File("c/home/sub/deep/up.txt").c_str()), 0);
  granted[kSecRelPaths] = "1";
  Open();
  ASSERT_EQ(Ask("USER bob"), "230 User logged in, proceed.");
  int steps = 0;
  plat::internal::SetBeforeStepForTesting([&steps] { ++steps; });
  EXPECT_EQ(Ask("SIZE sub/deep/up.txt"), "213 6");
  plat::internal::SetBeforeStepForTesting(nullptr);
  const int linkSteps = 1 + 4;  // up.txt, then "..", "..", "sub", "inside.txt"
  EXPECT_LE(steps, 2 * linkSteps);
}

// A listing looks at its folder once and reads that folder, for its cache
// key, its notification and its search: through a link it walks it as
// SIZE does (once to place the client's path, once to hold the folder),
// and answered from the cache no more; without one it opens no folder on
// the quick way beyond the look's. A listing of a name holds its folder
// the same way. CWD and MKD make one call on a held place. (MKD also asks
// its rights of the folder it would make.)
TEST_F(PlantedLinksTest, AListingCwdAndMkdWalkALinkOnTheirWayOnce) {
  granted[kSecRelPaths] = "1";
  Write("home/sub/more.txt", "more");
  Open();
  ASSERT_EQ(Ask("USER bob"), "230 User logged in, proceed.");
  int steps = 0;
  plat::internal::SetBeforeStepForTesting([&steps] { ++steps; });
  ASSERT_EQ(Ask("MDTM indir").substr(0, 4), "550 ");  // a folder: no time to tell
  const int walk = steps / 2;  // of one walk of /indir
  ASSERT_GT(walk, 0);
  struct Row {
    const char* command;
    const char* reply;
    int walks;  // at most, of /indir (a longer path's count more)
    int opens;  // at most, of folders on the quick way
  } rows[] = {
      {"LIST indir", "150 ", 2, 0},
      {"LIST indir", "150 ", 2, 0},  // from the cache
      {"CWD indir", "250 ", 4, 0},
      {"CWD /", "250 ", 1, 0},
      {"MKD indir/made", "257 ", 8, 0},
      {"LIST sub", "150 ", 0, 0},
      {"LIST sub", "150 ", 0, 0},
      {"CWD sub", "250 ", 1, 0},
      {"CWD /", "250 ", 1, 0},
      {"MKD sub/made2", "257 ", 1, 1},
      // A name: its folder is held once, for the cache key, notification
      // and the search of the name. The link on the way is walked to place
      // the client's path, to look at the name, to hold its folder and to
      // place that folder's path: no more, from the cache or not.
      {"LIST indir/more.txt", "150 ", 5, 0},
      {"LIST indir/more.txt", "150 ", 5, 0},
      {"NLST indir/MORE.TXT", "150 ", 5, 0},
      {"LIST sub/more.txt", "150 ", 0, 1},
      {"NLST SUB/more.txt", "150 ", 2, 0},  // a folder in another letter case takes the walk
      {"NLST in.txt", "150 ", 6, 0},        // a link in the reach folder: walked where it lies
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    steps = 0;
    const std::uint64_t opened = plat::internal::FolderOpensForTesting();
    const std::string reply = Ask(row.command);
    EXPECT_EQ(reply.substr(0, std::string(row.reply).size()), row.reply) << reply;
    // No data connection comes: the listing is made, then let go, by the
    // ABOR or, when the refused connect is heard first, by that.
    if (reply.starts_with("150 ")) {
      const std::string ended = Ask("ABOR");
      EXPECT_TRUE(ended == "426 Transfer aborted." || ended == "425 Cannot open data connection.") << ended;
      EXPECT_EQ(Reply(), "226 ABOR command successful.");
    }
    EXPECT_LE(steps, row.walks * walk);
    EXPECT_LE(plat::internal::FolderOpensForTesting() - opened, static_cast<std::uint64_t>(row.opens));
  }
  plat::internal::SetBeforeStepForTesting(nullptr);
  EXPECT_TRUE(Present("home/sub/made"));
  EXPECT_TRUE(Present("home/sub/made2"));
}

// Another program exchanges the name a DELE, RMD or RNTO acts on, then
// takes it while the command puts back what it moved: the command fails
// with its usual reply, and the log tells who did what to which name and
// where the thing it could not put back lies.
TEST_F(PlantedLinksTest, WhatACommandCannotPutBackIsToldInTheLog) {
  struct Ring : RLogRing {
    void AddLogLine(const char* line, int) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
  } ring;
  RFTPSLogger logger(0, folder_.File("start-up.log"), false);
  RFTPSLogClient client;
  client.domainId = 1;
  client.screen[kLogSystem] = true;
  logger.SetDomainClients({client});
  logger.SetLogRing(&ring);
  granted[kSecRelPaths] = "1";
  Open();
  ASSERT_EQ(Ask("USER bob"), "230 User logged in, proceed.");
  struct Row {
    const char* rnfr;     // the line before, or null
    const char* command;
    const char* reply;
    const char* name;     // exchanged with o, then taken
    bool link;            // the name is a link the look judged, else a file
  } rows[] = {
      {nullptr, "DELE n", "550 /n: Cannot delete file.", "n", false},
      {nullptr, "RMD n", "550 ", "n", true},
      {"RNFR n", "RNTO m", "553 /m: Unable to rename file or directory.", "n", false},
      {"RNFR n", "RNTO t", "553 /t: Unable to rename file or directory.", "t", false},  // the file in the way
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    for (const char* name : {"n", "o", "m", "t"}) std::filesystem::remove(folder_.File("c/home/") + name);
    const std::string at = folder_.File("c/home/") + row.name, other = folder_.File("c/home/o");
    Write("home/n", "JUDGED");
    Write("home/t", "IN THE WAY");
    if (row.link) {
      std::filesystem::remove(at);
      ASSERT_EQ(::symlink("gone", at.c_str()), 0);
    }
    Write("home/o", "OTHER");
    if (row.rnfr != nullptr) {
      EXPECT_EQ(Ask(row.rnfr).substr(0, 4), "350 ");
    }
    plat::SetBeforeNameTakenForTesting(
        [&] { ASSERT_EQ(::renameat2(AT_FDCWD, at.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0); });
    plat::SetBeforePutBackForTesting([&] { std::ofstream(at) << "TAKEN"; });
    ring.lines.clear();
    EXPECT_EQ(Ask(row.command).substr(0, std::string(row.reply).size()), row.reply);
    plat::SetBeforeNameTakenForTesting(nullptr);
    plat::SetBeforePutBackForTesting(nullptr);
    ASSERT_EQ(ring.lines.size(), 1u);
    const std::string& line = ring.lines.front();
    const std::string command(row.command), original = std::string("C:\\home\\") + row.name;
    const std::string word = command.substr(0, command.find(' '));
    EXPECT_NE(line.find(word + " by BOB: what lay at " + original + " could not be put back at that name; it is kept as "), std::string::npos)
        << line;
    const std::size_t kept = line.find("kept as " + original + ".kept-");
    ASSERT_NE(kept, std::string::npos) << line;
    const std::string leftAt = line.substr(kept + 8);
    EXPECT_EQ(Read("home/" + leftAt.substr(std::string("C:\\home\\").size())), "OTHER") << leftAt;
    EXPECT_EQ(Read("home/" + std::string(row.name)), "TAKEN");
  }
  // RNTO's move fails once the file in the way went aside, as another
  // program takes the target meanwhile: that file cannot go back to its
  // name, stays beside it, and the log says so.
  for (const char* name : {"n", "o", "m", "t"}) std::filesystem::remove(folder_.File("c/home/") + name);
  Write("home/n", "JUDGED");
  Write("home/t", "IN THE WAY");
  EXPECT_EQ(Ask("RNFR n").substr(0, 4), "350 ");
  plat::SetBeforeNameTakenForTesting(
      [&] { plat::SetBeforeNameTakenForTesting([&] { std::ofstream(folder_.File("c/home/t")) << "TAKEN"; }); });
  ring.lines.clear();
  EXPECT_EQ(Ask("RNTO t"), "553 /t: Unable to rename file or directory.");
  plat::SetBeforeNameTakenForTesting(nullptr);
  ASSERT_EQ(ring.lines.size(), 1u);
  const std::string told = "RNTO by BOB: what lay at C:\\home\\t could not be put back at that name; it is kept as ";
  const std::size_t at = ring.lines.front().find(told);
  ASSERT_NE(at, std::string::npos) << ring.lines.front();
  const std::string aside = ring.lines.front().substr(at + told.size());
  ASSERT_TRUE(aside.starts_with("C:\\home\\t.kept-")) << aside;
  EXPECT_EQ(Read("home/" + aside.substr(std::string("C:\\home\\").size())), "IN THE WAY");
  EXPECT_EQ(Read("home/t"), "TAKEN");
  EXPECT_EQ(Read("home/n"), "JUDGED");
  EXPECT_EQ(Ask("NOOP").substr(0, 4), "200 ");
}

// A name an upload or MKD found free is made only while it is: a file
// another program puts there between the look and the make is judged as a
// file found there, by the same rules, or the command is refused. Never
// emptied without the modify right, never appended to without the append
// right, never taken by STOU or MKD. The upload that goes on waits for its
// passive connection and is aborted.
TEST_F(PlantedLinksTest, ANameTakenBetweenTheLookAndTheMakeIsJudgedAsFound) {
  granted[kSecRelPaths] = "1";
  std::vector<std::uint8_t> refused;
  security.answer = [&, grantAll = security.answer](RSecRequestStr& request) {
    grantAll(request);
    if (std::find(refused.begin(), refused.end(), request.Type) != refused.end()) request.Result = 0;
  };
  Open();
  ASSERT_EQ(Ask("USER bob"), "230 User logged in, proceed.");
  struct Row {
    const char* command;
    std::vector<std::uint8_t> refused;
    const char* reply;  // before the ABOR's, or "" for an upload that went on
    const char* after;  // what the file put there holds afterwards
  } rows[] = {
      {"STOR new.txt", {kSecModifyFile}, "550 Permission denied.", "theirs"},
      {"STOR new.txt", {}, "", ""},  // the modify right empties it, as for any file there
      {"APPE new.txt", {kSecAppendFile, kSecModifyFile}, "550 Permission denied.", "theirs"},
      {"APPE new.txt", {kSecModifyFile}, "", "theirs"},
      {"STOU new.txt", {}, "550 new.txt: Cannot create file.", "theirs"},
      {"MKD new.txt", {}, "550 /new.txt: failed to create.", "theirs"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.command) + ", refused " + std::to_string(row.refused.size()));
    refused = row.refused;
    ASSERT_EQ(Ask("PASV").substr(0, 4), "227 ");
    plat::SetBeforeNameMadeForTesting([this] { Write("home/new.txt", "theirs"); });
    Send(row.command);
    const std::string reply = Ask("ABOR");
    if (*row.reply != '\0') {
      EXPECT_EQ(reply, row.reply);
      EXPECT_EQ(Reply(), "226 ABOR command successful.");
    } else {
      EXPECT_EQ(reply, "226 ABOR command successful.");
    }
    plat::SetBeforeNameMadeForTesting(nullptr);
    EXPECT_EQ(Read("home/new.txt"), row.after);
    std::filesystem::remove(folder_.File("c/home/new.txt"));
    // Nothing there: made.
    refused.clear();
    if (std::string(row.command).starts_with("MKD")) {
      EXPECT_EQ(Ask(row.command), "257 \"/new.txt\" directory created.");
      std::filesystem::remove(folder_.File("c/home/new.txt"));
    }
  }
  EXPECT_EQ(Ask("NOOP").substr(0, 4), "200 ");
}

// A failed upload's clean-up (deleting partial uploads) removes the file
// the upload opened, at its name, or nothing: a file renamed into the name
// since, or exchanged there between the clean-up's look and its act,
// stays, and the upload's file is not sought where it went.
TEST_F(PlantedLinksTest, AFailedUploadsCleanUpRemovesOnlyTheFileItMade) {
  granted[kSecRelPaths] = "1";
  options.deletePartialUploads = true;
  Open();
  ASSERT_EQ(Ask("USER bob"), "230 User logged in, proceed.");
  const std::string up = folder_.File("c/home/up.txt"), away = folder_.File("c/home/sub/away.txt");
  const auto renamedIn = [&] {
    ASSERT_EQ(::rename(up.c_str(), away.c_str()), 0);
    Write("home/keep.txt", "keep");
    ASSERT_EQ(::rename(folder_.File("c/home/keep.txt").c_str(), up.c_str()), 0);
  };
  const auto exchangedAtTheAct = [&] {
    Write("home/sub/away.txt", "keep");
    plat::SetBeforeNameTakenForTesting(
        [&] { ASSERT_EQ(::renameat2(AT_FDCWD, up.c_str(), AT_FDCWD, away.c_str(), RENAME_EXCHANGE), 0); });
  };
  struct Row {
    const char* what;
    std::function<void()> change;  // while the upload waits
    const char* atName;            // afterwards; null: nothing
  } rows[] = {
      {"nothing changed", nullptr, nullptr},
      {"another file renamed in", renamedIn, "keep"},
      {"exchanged between the look and the act", exchangedAtTheAct, "keep"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(Ask("PASV").substr(0, 4), "227 ");
    Send("STOR up.txt");
    ASSERT_TRUE(PumpUntil([&] { return Present("home/up.txt"); }));
    if (row.change) row.change();
    EXPECT_EQ(Ask("ABOR"), "226 ABOR command successful.");
    plat::SetBeforeNameTakenForTesting(nullptr);
    EXPECT_EQ(Present("home/up.txt"), row.atName != nullptr);
    if (row.atName != nullptr) {
      EXPECT_EQ(Read("home/up.txt"), row.atName);
    }
    if (row.change) {
      EXPECT_TRUE(Present("home/sub/away.txt")) << "the upload's file stays where it went";
    }
    if (row.change) {
      EXPECT_EQ(Read("home/sub/away.txt"), "");
    }
    std::filesystem::remove(up);
    std::filesystem::remove(away);
  }
}

// A failed upload that appended to or resumed a file keeps what the file
// held when it began; only a file the upload made, or emptied whole (STOR
// without REST), goes.
TEST_F(PlantedLinksTest, AFailedAppendOrResumeKeepsTheFilesEarlierBytes) {
  granted[kSecRelPaths] = "1";
  options.deletePartialUploads = true;
  Open();
  ASSERT_EQ(Ask("USER bob"), "230 User logged in, proceed.");
  struct Row {
    const char* rest;     // null: none
    const char* command;
    const char* atName;   // afterwards; null: nothing
  } rows[] = {
      {nullptr, "APPE up.txt", "keep"},
      {"REST 4", "STOR up.txt", "keep"},
      {"REST 2", "STOR up.txt", "ke"},  // the STOR lets the rest go at its start
      {nullptr, "STOR up.txt", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.rest ? row.rest : "") + " " + row.command);
    Write("home/up.txt", "keep");
    if (row.rest != nullptr) {
      ASSERT_EQ(Ask(row.rest).substr(0, 4), "350 ");
    }
    ASSERT_EQ(Ask("PASV").substr(0, 4), "227 ");
    Send(row.command);
    ASSERT_TRUE(PumpUntil([&] { return session().transferState() != 0; }));
    EXPECT_EQ(Ask("ABOR"), "226 ABOR command successful.");
    EXPECT_EQ(Present("home/up.txt"), row.atName != nullptr);
    if (row.atName != nullptr) {
      EXPECT_EQ(Read("home/up.txt"), row.atName);
    }
    std::filesystem::remove(folder_.File("c/home/up.txt"));
  }
}

// RNTO moves what RNFR judged, or nothing: where another program
// exchanged the name with another thing or kind between the two commands,
// RNTO answers as for a source gone, and both stay where the exchange left
// them. Nothing exchanged, or moved away and back, it moves.
TEST_F(PlantedLinksTest, RntoMovesWhatRnfrJudgedOrNothing) {
  granted[kSecRelPaths] = "1";
  Open();
  ASSERT_EQ(Ask("USER bob"), "230 User logged in, proceed.");
  const auto make = [this](const std::string& kind, const std::string& name) {
    std::filesystem::remove_all(folder_.File("c/home/" + name));
    if (kind == "folder") {
      ASSERT_EQ(::mkdir(folder_.File("c/home/" + name).c_str(), 0777), 0);
      Write("home/" + name + "/kept.txt", name);
    } else {
      Write("home/" + name, name);
    }
  };
  const auto inode = [this](const std::string& name) {
    struct stat st {};
    return ::lstat(folder_.File("c/home/" + name).c_str(), &st) == 0 ? st.st_ino : 0;
  };
  make("file", "gone");
  ASSERT_EQ(Ask("RNFR gone").substr(0, 4), "350 ");
  std::filesystem::remove(folder_.File("c/home/gone"));
  const std::string gone = Ask("RNTO m");
  ASSERT_EQ(gone, "553 /m: Unable to rename file or directory.");
  struct Row {
    const char* judged;
    const char* now;  // what the exchange puts at the name; "" for none
    bool roundTrip;   // the judged thing moved away and back instead
  } rows[] = {
      {"file", "file", false},   {"file", "folder", false}, {"folder", "file", false},
      {"folder", "folder", false}, {"file", "", false},     {"folder", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.judged) + " then " + row.now + (row.roundTrip ? "round trip" : ""));
    std::filesystem::remove_all(folder_.File("c/home/m"));
    make(row.judged, "n");
    make(*row.now != 0 ? row.now : "file", "o");
    const ino_t judged = inode("n"), other = inode("o");
    ASSERT_EQ(Ask("RNFR n").substr(0, 4), "350 ");
    const std::string n = folder_.File("c/home/n"), o = folder_.File("c/home/o");
    if (*row.now != 0) {
      ASSERT_EQ(::renameat2(AT_FDCWD, n.c_str(), AT_FDCWD, o.c_str(), RENAME_EXCHANGE), 0);
    }
    if (row.roundTrip) {
      ASSERT_EQ(::rename(n.c_str(), (n + ".away").c_str()), 0);
      ASSERT_EQ(::rename((n + ".away").c_str(), n.c_str()), 0);
    }
    if (*row.now == 0) {
      EXPECT_EQ(Ask("RNTO m"), "250 RNTO command successful.");
      EXPECT_EQ(inode("m"), judged);
      EXPECT_FALSE(Present("home/n"));
      continue;
    }
    EXPECT_EQ(Ask("RNTO m"), gone);
    EXPECT_FALSE(Present("home/m"));
    EXPECT_EQ(inode("n"), other);
    EXPECT_EQ(inode("o"), judged);
  }
}

// A file in the way of RNTO is held in a folder made beside it, under a
// name nobody could make first and no path spells (a random one ending in
// a dot), never the same twice, whatever the length of the target's name,
// and it is gone with that folder once replaced.
TEST_F(PlantedLinksTest, AFileInTheWayOfRntoIsHeldInAFolderNobodyChose) {
  granted[kSecRelPaths] = "1";
  Open();
  ASSERT_EQ(Ask("USER bob"), "230 User logged in, proceed.");
  const std::string longName(250, 't');
  const std::string prefix = ".velto-held-";
  std::vector<std::string> helds;
  for (const std::string& target : {std::string("t"), std::string("t"), longName}) {
    SCOPED_TRACE(target.substr(0, 8));
    Write("home/n", "NEW");
    Write("home/" + target, "OLD");
    ASSERT_EQ(Ask("RNFR n").substr(0, 4), "350 ");
    // The first take holds the old file; the second, before the move,
    // sees where it lies.
    std::vector<std::string> names;
    plat::SetBeforeNameTakenForTesting([&] {
      plat::SetBeforeNameTakenForTesting([&] {
        for (const auto& entry : std::filesystem::directory_iterator(folder_.File("c/home"))) {
          names.push_back(entry.path().filename().string());
        }
      });
    });
    EXPECT_EQ(Ask("RNTO " + target), "250 RNTO command successful.");
    plat::SetBeforeNameTakenForTesting(nullptr);
    EXPECT_EQ(Read("home/" + target), "NEW");
    std::string held;
    for (const std::string& name : names) {
      if (name.starts_with(prefix)) held = name;
    }
    ASSERT_EQ(held.size(), prefix.size() + 25) << held;
    EXPECT_EQ(held.find_first_not_of("0123456789abcdef", prefix.size()), held.size() - 1) << held;
    EXPECT_TRUE(held.ends_with('.')) << held;
    EXPECT_FALSE(std::count(names.begin(), names.end(), target)) << "the old file lay at its name";
    EXPECT_FALSE(Present("home/" + held));
    helds.push_back(held);
  }
  EXPECT_NE(helds[0], helds[1]);
}

// A name that appears at RNTO's target after its look is never replaced:
// the move makes the target only while nothing stands there, and fails.
TEST_F(PlantedLinksTest, ANameMadeAtTheTargetAfterRntosLookIsNeverReplaced) {
  granted[kSecRelPaths] = "1";
  Open();
  ASSERT_EQ(Ask("USER bob"), "230 User logged in, proceed.");
  const std::string target = folder_.File("c/home/m");
  const std::function<void()> plants[] = {
      [&] { std::ofstream(target) << "PLANTED"; },
      [&] { ASSERT_EQ(::mkdir(target.c_str(), 0777), 0); },
      [&] { ASSERT_EQ(::symlink("n", target.c_str()), 0); },
  };
  for (const auto& plant : plants) {
    std::filesystem::remove_all(target);
    Write("home/n", "SOURCE");
    ASSERT_EQ(Ask("RNFR n").substr(0, 4), "350 ");
    struct stat planted {};
    plat::SetBeforeNameTakenForTesting([&] {
      plant();
      ::lstat(target.c_str(), &planted);
    });
    EXPECT_EQ(Ask("RNTO m"), "553 /m: Unable to rename file or directory.");
    plat::SetBeforeNameTakenForTesting(nullptr);
    struct stat now {};
    ASSERT_EQ(::lstat(target.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, planted.st_ino);
    EXPECT_EQ(Read("home/n"), "SOURCE");
  }
}

// Her login message shows what her download of that file would send: a
// link on its way judged by her own rules where it leads, wherever that is
// (she may not read C:\secret here).
TEST_F(PlantedLinksTest, ALoginMessageShowsWhatHerDownloadWould) {
  ruleFolder = "C:\\home";
  Write("home/sub/denied.txt", "denied");
  ASSERT_EQ(::symlink("sub/denied.txt", folder_.File("c/home/den.txt").c_str()), 0);
  security.rules = [](std::string_view path, std::string*) {
    return path.find("denied") == std::string_view::npos && path.find("secret") == std::string_view::npos;
  };
  struct Row {
    const char* file;
    bool shown;
  };
  const Row rows[] = {
      {"C:\\home\\sub\\inside.txt", true},
      {"C:\\home\\in.txt", true},    // a link that stays where she may read
      {"C:\\home\\den.txt", false},  // one to a file her rules refuse
      {"C:\\home\\out.txt", false},  // one to a folder her rules refuse
  };
  for (const Row& row : rows) {
    granted[kSecLoginMesFile] = row.file;
    Open();
    std::string reply = Ask("USER bob");
    for (std::string line = reply; !line.empty() && !line.starts_with("230 ");) {
      line = Reply();
      reply += "\n" + line;
    }
    EXPECT_EQ(reply.find("inside") != std::string::npos, row.shown) << row.file << ": " << reply;
    EXPECT_EQ(reply.find("denied"), std::string::npos) << row.file;
    EXPECT_EQ(reply.find("outside"), std::string::npos) << row.file;
  }
}

// Generated trees on drive C:: folders with files and sub-folders, host
// links among them to files, folders, missing names and a place no drive
// holds, and random rights on each folder (the first folder at or above a
// path decides; no link leads to such a folder itself, so that an absent
// name beside each place shares its rights). For each link and each look, the reply through the link
// shows no more than the same look at the place it leads to, and a name
// no right reaches answers as an absent name beside it.
class GeneratedLinksTest : public PlantedLinksTest {
 protected:
  static constexpr std::uint8_t kTypes[] = {kSecReadFile,  kSecWriteFile,  kSecAppendFile, kSecModifyFile,
                                            kSecChangeDir, kSecDeleteDir,  kSecCreateDir,  kSecListDir};

  bool Grants(std::string_view path, std::uint8_t type) const {
    std::string folded(path);
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [folder, rights] : rights_) {
      if (folded == folder || folded.starts_with(folder + "\\")) return (rights & RightBit(type)) != 0;
    }
    return false;
  }
  bool GrantsAny(std::string_view path) const {
    for (const std::uint8_t type : kTypes) {
      if (Grants(path, type)) return true;
    }
    return false;
  }

  // The reply with the path (as the client spelt it, or in lower case)
  // taken out.
  std::string Look(const std::string& command, const std::string& path) {
    std::string reply = Ask(command + " " + path);
    std::string lower = path;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& name : {path, lower}) {
      for (std::size_t at; (at = reply.find(name)) != std::string::npos;) reply.replace(at, name.size(), "NAME");
    }
    return reply;
  }

  std::vector<std::pair<std::string, std::uint32_t>> rights_;  // deepest folders first
};

TEST_F(GeneratedLinksTest, ALookThroughALinkShowsNoMoreThanAtItsPlaceAndARefusedNameIsAbsent) {
  // Looks, and changes that cannot happen here (every folder holds a
  // file). A link's own name is the account's to rename or remove where it
  // lies: those two are asked only of names behind a link.
  const char* const kLooks[] = {"SIZE", "MDTM", "XCRC", "RNFR", "CWD", "RMD", "SITE CHMOD 644"};
  const std::string elsewhere = folder_.File("elsewhere");
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0777), 0);
  std::ofstream(elsewhere + "/far.txt") << "far";
  for (const char* name : {"c/g", "c/g/a", "c/g/a/deep", "c/g/b", "c/g/b/inner", "c/g/c", "c/g/c/sub"}) {
    ASSERT_EQ(::mkdir(folder_.File(name).c_str(), 0777), 0) << name;
  }
  for (const char* name : {"g/a/f1.txt", "g/a/deep/f2.txt", "g/b/f3.txt", "g/b/inner/f6.txt", "g/c/f4.txt",
                           "g/c/sub/f5.txt"}) {
    Write(name, name);
  }
  // Windows path of each link's target (empty: none on the drives), the
  // host path it is planted with, and a file in it when it is a folder.
  const struct {
    std::string windows, host, inside;
  } targets[] = {{"C:\\g\\a\\f1.txt", folder_.File("c/g/a/f1.txt"), ""},
                 {"C:\\g\\b\\inner", folder_.File("c/g/b/inner"), "f6.txt"},
                 {"C:\\g\\c\\sub", folder_.File("c/g/c/sub"), "f5.txt"},
                 {"C:\\g\\c\\f4.txt", folder_.File("c/g/c/f4.txt"), ""},
                 {"", folder_.File("c/g/c/gone.txt"), ""},
                 {"", elsewhere, "far.txt"},
                 {"", elsewhere + "/far.txt", ""}};
  const char* const folders[] = {"c:\\g\\a\\deep", "c:\\g\\a", "c:\\g\\b", "c:\\g\\c", "c:\\g"};
  security.grants = [this](std::string_view path, std::uint8_t type) { return Grants(path, type); };
  security.answer = [this](RSecRequestStr& request) {
    if (IsPathRight(request.Type)) {
      request.Result = Grants(RequestText(request), request.Type) ? 1 : 0;
      return;
    }
    auto found = granted.find(request.Type);
    request.Result = found != granted.end() ? 1 : 0;
    if (found != granted.end()) SetRequestText(request, found->second);
  };
  std::mt19937 random(85);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    rights_.clear();
    for (const char* folder : folders) {
      std::uint32_t rights = 0;
      for (const std::uint8_t type : kTypes) {
        if (random() % 3 != 0) rights |= RightBit(type);
      }
      if (random() % 3 == 0) rights = 0;
      rights_.emplace_back(folder, rights);
    }
    // Links in every folder, to a random target each.
    std::vector<std::pair<std::string, std::string>> links;  // client path, target's client path ("": none)
    for (const char* in : {"a", "b", "c"}) {
      for (int n = 0; n < 3; ++n) {
        const auto& [windows, host, inside] = targets[random() % std::size(targets)];
        const std::string name = "l" + std::to_string(round) + "_" + std::to_string(n);
        ASSERT_EQ(::symlink(host.c_str(), folder_.File("c/g/" + std::string(in) + "/" + name).c_str()), 0);
        std::string client = windows.empty() ? "" : "/C:/" + windows.substr(3);
        for (char& c : client) c = c == '\\' ? '/' : c;
        links.emplace_back("/C:/g/" + std::string(in) + "/" + name, client);
        if (!inside.empty()) {
          links.emplace_back(links.back().first + "/" + inside, client.empty() ? "" : client + "/" + inside);
        }
      }
    }
    Open();
    ASSERT_EQ(Ask("USER bob"), "230 User logged in, proceed.");
    for (const auto& [link, target] : links) {
      const std::string absent = link.substr(0, link.rfind('/')) + "/zz_absent";
      const bool linkItself = link.find('/', std::string("/C:/g/a/").size()) == std::string::npos;
      for (const char* look : kLooks) {
        if (linkItself && (std::string_view(look) == "RNFR" || std::string_view(look) == "RMD")) continue;
        SCOPED_TRACE(std::string(look) + " " + link + " -> " + (target.empty() ? "(nowhere)" : target));
        const std::string through = Look(look, link);
        const std::string none = Look(look, absent);
        (void)Ask("CWD /C:/");
        if (target.empty()) {
          EXPECT_EQ(through, none);
          continue;
        }
        // What the link tells, the place itself tells: that the name is
        // there, and what it holds.
        const std::string there = Look(look, target);
        const std::string thereNone = Look(look, target.substr(0, target.rfind('/')) + "/zz_absent");
        (void)Ask("CWD /C:/");
        if (through != none) {
          EXPECT_NE(there, thereNone) << through << " | " << none;
        }
        if (through[0] == '2' || through[0] == '3') {
          EXPECT_EQ(through, there);
        }
      }
    }
    // A name in a folder where no right reaches answers as one absent.
    for (const char* name : {"/C:/g/a/f1.txt", "/C:/g/a/deep/f2.txt", "/C:/g/b/f3.txt", "/C:/g/c/sub"}) {
      std::string windows = std::string("C:\\") + (name + 4);
      for (char& c : windows) c = c == '/' ? '\\' : c;
      if (GrantsAny(windows)) continue;
      const std::string parent(name, std::string_view(name).rfind('/'));
      for (const char* look : kLooks) {
        SCOPED_TRACE(std::string(look) + " " + name);
        EXPECT_EQ(Look(look, name), Look(look, parent + "/zz_absent"));
      }
    }
  }
}

// C:\home on the disk and D: on a tmpfs: RNTO from one to the other
// copies on a thread of its own. The copy is held at its seam after its
// first piece, until the test lets it go on.
class MoveAcrossTest : public PlantedLinksTest {
 protected:
  void SetUp() override {
    PlantedLinksTest::SetUp();
    char pattern[] = "/dev/shm/velto-move-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm";
    other_ = pattern;
    struct stat here {}, there {};
    ::stat(folder_.File("c").c_str(), &here);
    ::stat(pattern, &there);
    if (here.st_dev == there.st_dev) GTEST_SKIP() << "one file system";
    plat::SetDriveTable(plat::DriveTable::Parse("C=" + folder_.File("c") + ";D=" + other_));
    HoldAgain();
  }
  void TearDown() override {
    if (seam_) Release();
    RMoveCopy::SetBeforePieceForTesting(nullptr);
    PlantedLinksTest::TearDown();
    if (!other_.empty()) std::filesystem::remove_all(other_);
  }

  // The copy waits at its seam (pumping the session meanwhile), with at
  // bytes copied.
  bool CopyHeld(std::uint64_t at = RMoveCopy::kPiece) {
    return PumpUntil([seam = seam_, at] {
      const std::lock_guard lock(seam->lock);
      return seam->held && seam->heldAt == at;
    });
  }
  // The copy goes on until it holds bytes, or to its end.
  void Allow(std::uint64_t bytes) {
    const std::lock_guard lock(seam_->lock);
    seam_->allowed = bytes;
    seam_->changed.notify_all();
  }
  void Release() {
    const std::lock_guard lock(seam_->lock);
    seam_->released = true;
    seam_->changed.notify_all();
  }
  // A new seam holds the next copy after its first piece. A copy's thread
  // keeps the seam it waited at, which outlives the test: one released
  // never waits again, whatever a later copy's seam does.
  void HoldAgain() {
    seam_ = std::make_shared<Seam>();
    RMoveCopy::SetBeforePieceForTesting([seam = seam_](std::uint64_t copied) {
      std::unique_lock lock(seam->lock);
      const auto goesOn = [&] { return seam->released || copied < seam->allowed; };
      if (goesOn()) return;
      seam->held = true;
      seam->heldAt = copied;
      seam->changed.wait(lock, goesOn);
      seam->held = false;
    });
  }
  // A reply line already here, else "".
  std::string ReplyHere() {
    Settle();
    char line[4096];
    return client().ReadLine(line, sizeof line) == kSockOk ? std::string(line) : std::string();
  }
  // The names in D:, the target's drive.
  std::vector<std::string> OnD() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(other_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string ReadD(const std::string& name) const {
    std::ifstream in(other_ + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Three pieces of the copy, each byte telling where it lies.
  static std::string Payload() {
    std::string bytes(3 * RMoveCopy::kPiece + 7, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 4096);
    return bytes;
  }

  std::string other_;
  struct Seam {
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    std::uint64_t heldAt = 0;
    std::uint64_t allowed = 1;  // the copy holds before a piece once it has this many bytes
    bool released = false;
  };
  std::shared_ptr<Seam> seam_;
};

// The move goes on while the session serves: RNTO's reply, and the reply
// of a line sent behind it, wait for the copy, in order; the file arrives
// whole, with its permissions and last-write time, under the target's
// name only, and the source goes.
TEST_F(MoveAcrossTest, AFileMovesToAnotherFileSystemOffTheServerThread) {
  const std::string payload = Payload();
  Write("home/big.bin", payload);
  const std::string source = folder_.File("c/home/big.bin");
  ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
  const struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  Open();
  ASSERT_EQ(Ask("USER bob"), "230 User logged in, proceed.");
  ASSERT_EQ(Ask("RNFR big.bin"), "350 File or directory exists, ready for destination name");
  Send("RNTO /D:/moved.bin");
  Send("NOOP");
  ASSERT_TRUE(CopyHeld());
  EXPECT_EQ(ReplyHere(), "") << "nothing is answered while the copy runs";
  // The copy is written in a folder of the server's own, which a
  // listing of D: leaves out: nobody sees or reaches a partial file.
  const std::vector<std::string> during = OnD();
  ASSERT_EQ(during.size(), 1u);
  ASSERT_TRUE(plat::internal::IsHeldFolderName(during[0])) << during[0];
  EXPECT_EQ(std::filesystem::file_size(other_ + "/" + during[0] + "/" + plat::internal::HeldFolder::kThing),
            RMoveCopy::kPiece);
  plat::WIN32_FIND_DATA found;
  const plat::FindHandle search = plat::FindFirstFile("D:\\*", &found);
  EXPECT_EQ(search, nullptr) << "a listing of D: shows " << (search ? found.cFileName : "");
  if (search != nullptr) plat::FindClose(search);
  EXPECT_TRUE(Present("home/big.bin"));
  Release();
  EXPECT_EQ(Reply(), "250 RNTO command successful.");
  EXPECT_EQ(Reply(), "200 Command okay.");
  EXPECT_EQ(OnD(), std::vector<std::string>{"moved.bin"});
  EXPECT_TRUE(ReadD("moved.bin") == payload) << "the copy holds every byte in order";
  struct stat st {};
  ASSERT_EQ(::stat((other_ + "/moved.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_FALSE(Present("home/big.bin"));
}

// What stops a move across file systems while it copies, and what the
// source becoming another thing meanwhile does: the source stays as it
// is then, nothing reaches the target (a file in its way kept), and no
// copy is left.
TEST_F(MoveAcrossTest, AMoveStoppedOrOvertakenLeavesTheSourceAndNoCopy) {
  const std::string payload = Payload();
  struct Row {
    const char* what;
    std::function<void()> during;      // while the copy is held
    std::vector<std::string> replies;  // after RNTO's line
    bool atOnce;                       // the first comes while the copy is held
    std::string source;                // what the source holds in the end
  } rows[] = {
      {"ABOR", [this] { Send("ABOR"); },
       {"553 /D:/moved.bin: Unable to rename file or directory.", "226 ABOR command successful."}, true, payload},
      {"QUIT", [this] { Send("QUIT"); },
       {"553 /D:/moved.bin: Unable to rename file or directory.", "221 Goodbye!"}, true, payload},
      {"another file put at the source's name",
       [this] {
         Write("home/other.bin", "other");
         ASSERT_EQ(::rename(folder_.File("c/home/other.bin").c_str(), folder_.File("c/home/big.bin").c_str()), 0);
       },
       {"553 /D:/moved.bin: Unable to rename file or directory."}, false, "other"},
      {"the source written while it is read",
       [this] { std::ofstream(folder_.File("c/home/big.bin"), std::ios::app) << "more"; },
       {"553 /D:/moved.bin: Unable to rename file or directory."}, false, payload + "more"},
      // The third name taken at the copy's end (the file in the way held
      // aside, the copy given the target's name, the source removed):
      // another file comes to the source's name just before it goes, and
      // the copy is taken back off the target.
      {"another file put at the source's name as the copy lands",
       [this] {
         const std::function<void()> put = [this] {
           Write("home/other.bin", "other");
           ASSERT_EQ(::rename(folder_.File("c/home/other.bin").c_str(), folder_.File("c/home/big.bin").c_str()), 0);
         };
         plat::SetBeforeNameTakenForTesting([put] {
           plat::SetBeforeNameTakenForTesting([put] { plat::SetBeforeNameTakenForTesting(put); });
         });
       },
       {"553 /D:/moved.bin: Unable to rename file or directory."}, false, "other"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    HoldAgain();
    Write("home/big.bin", payload);
    std::ofstream(other_ + "/moved.bin") << "in the way";
    Open();
    ASSERT_EQ(Ask("USER bob"), "230 User logged in, proceed.");
    ASSERT_EQ(Ask("RNFR big.bin"), "350 File or directory exists, ready for destination name");
    Send("RNTO /D:/moved.bin");
    ASSERT_TRUE(CopyHeld());
    row.during();
    // ABOR and QUIT are answered while the copy's thread still waits.
    if (row.atOnce) {
      EXPECT_EQ(Reply(), row.replies[0]);
    }
    Release();
    for (std::size_t i = row.atOnce ? 1 : 0; i < row.replies.size(); ++i) EXPECT_EQ(Reply(), row.replies[i]);
    EXPECT_TRUE(Read("home/big.bin") == row.source) << "the source is as the row left it";
    EXPECT_EQ(OnD(), std::vector<std::string>{"moved.bin"}) << "no copy is left";
    EXPECT_EQ(ReadD("moved.bin"), "in the way");
    plat::SetBeforeNameTakenForTesting(nullptr);
  }
}

// A copy that goes on keeps its session past the account's idle time-out,
// as a transfer's data do; one that stands still ends with the session
// there, as a stalled transfer does, and leaves nothing.
TEST_F(MoveAcrossTest, ACopyGoingOnKeepsTheSessionAndAStalledOneEndsWithIt) {
  granted[kSecTimeOut] = "1";
  constexpr std::uint64_t kPieces = 65;  // a piece a second, past a minute
  Write("home/big.bin", std::string(kPieces * RMoveCopy::kPiece, 'x'));
  Open();
  ASSERT_EQ(Ask("USER bob"), "230 User logged in, proceed.");
  ASSERT_EQ(Ask("RNFR big.bin"), "350 File or directory exists, ready for destination name");
  Send("RNTO /D:/moved.bin");
  for (std::uint64_t piece = 1; piece < kPieces; ++piece) {
    ASSERT_TRUE(CopyHeld(piece * RMoveCopy::kPiece)) << piece;
    Tick();
    Allow((piece + 1) * RMoveCopy::kPiece);
  }
  Release();
  EXPECT_EQ(Reply(), "250 RNTO command successful.");
  EXPECT_FALSE(Present("home/big.bin"));

  HoldAgain();
  Write("home/big.bin", Payload());
  ASSERT_EQ(Ask("RNFR big.bin"), "350 File or directory exists, ready for destination name");
  Send("RNTO /D:/again.bin");
  ASSERT_TRUE(CopyHeld());
  int seconds = 0;
  EXPECT_EQ(TickUntilReply(200, seconds), "553 /D:/again.bin: Unable to rename file or directory.");
  EXPECT_GE(seconds, 59);
  EXPECT_EQ(Reply(), "421 Connection timed out - closing.");
  Release();
  EXPECT_TRUE(Read("home/big.bin") == Payload());
  EXPECT_EQ(OnD(), std::vector<std::string>{"moved.bin"});
}

TEST(HourlyConnections, SkippedHoursAreZeroed) {
  auto& ring = RFTPSComInterp::hourlyConnections;
  ring.fill(7);
  RFTPSComInterp::lastCountedHour = 22;
  CountHourlyConnection(22);
  EXPECT_EQ(ring[22], 8u) << "same hour adds";
  CountHourlyConnection(2);  // wraps: 23, 0 and 1 are zeroed
  EXPECT_EQ(ring[23], 0u);
  EXPECT_EQ(ring[0], 0u);
  EXPECT_EQ(ring[1], 0u);
  EXPECT_EQ(ring[2], 1u);
  EXPECT_EQ(ring[3], 7u) << "older hours stay until they are passed";
  EXPECT_EQ(ring[22], 8u);
  ring.fill(0);
  RFTPSComInterp::lastCountedHour = -1;
}

}  // namespace
