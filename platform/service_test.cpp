/*
 * Checks the service side of the program: status reports to a notify socket, signals turned into
 * controls, and above all what an install does to files, accounts and the unit. The first tests
 * use real sockets, signals and temporary folders. The install tests mostly run InstallService
 * against FakeHost, which acts out the machine in memory, logs the changes asked of it in order
 * and fails at a chosen step. Later tests play a take-back by editing the fake's texts between two
 * installs, so each round starts from the files and the record that the round before left.
 */
#include "platform/service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/profile_edit.h"
#include "platform/runtime_scope.h"
#include "platform/service_host.h"
#include "platform/service_layout.h"
#include "platform/trusted_file.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

// Makes a folder of its own under /tmp and removes it with its content when the test's scope ends.
// mkdtemp writes the unique part over the X letters in place, so the template has to be a writable
// array and not a pointer to a literal.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/velto-service-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A notify socket of the test's own, as systemd would hold it: a path, or
// an abstract name when it starts with '@'.
class NotifySocket {
 public:
  // Binds first and then points NOTIFY_SOCKET at the name, so the code under test finds a socket
  // that can already receive. The variable belongs to the whole process: two of these alive at
  // once would overwrite each other's name, and the first to go would unset it for both. A failed
  // bind is just noted, so a test asks ok() before it trusts what Next returns.
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds. The structure was zeroed above, so a path
    // name stays ended by a zero however long it was.
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    socklen_t length = sizeof addr;
    if (path[0] == '@') {
      addr.sun_path[0] = '\0';
      // An abstract name is told by its length, and its first byte is zero in place of the '@'.
      // For "@ab" that is the offset of sun_path plus 3: the zero, 'a' and 'b'. Passing the whole
      // structure's size would make the remaining zero bytes part of the name, and a sender that
      // counts properly would not reach it.
      length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    }
    bind_ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), length) == 0;
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  ~NotifySocket() {
    unsetenv("NOTIFY_SOCKET");
    close(fd_);
  }
  bool ok() const { return bind_ok_; }
  // Takes one datagram per call, in the order they were sent. An empty answer means that none is
  // waiting, which lets a test check for silence without a time-out; this works because the tests
  // expect a report to be sent before the reporting call returns. A message longer than the
  // buffer's 512 bytes would come back cut.
  std::string Next() {
    char buf[512];
    ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  std::string path_;
  int fd_;
  bool bind_ok_;
};

// Each row's report must give exactly one message. READY=1 goes with the running state and
// STOPPING=1 with the two stop states. An ordinary error such as 13 is told in the text and again
// as ERRNO=13, while ERROR_SERVICE_SPECIFIC_ERROR makes the text name the second code, here 100,
// and sends no ERRNO line.
TEST(ServiceStatusTest, StatesBecomeNotifyMessages) {
  TempDir dir;
  NotifySocket sock(dir.path() + "/notify");
  ASSERT_TRUE(sock.ok());
  struct Case {
    DWORD state, win32, specific;
    const char* message;
  } cases[] = {
      {SERVICE_START_PENDING, 0, 0, "STATUS=Starting"},
      {SERVICE_RUNNING, 0, 0, "READY=1\nSTATUS=Running"},
      {SERVICE_PAUSE_PENDING, 0, 0, "STATUS=Pausing"},
      {SERVICE_PAUSED, 0, 0, "STATUS=Paused"},
      {SERVICE_CONTINUE_PENDING, 0, 0, "STATUS=Continuing"},
      {SERVICE_STOP_PENDING, 0, 0, "STOPPING=1\nSTATUS=Stopping"},
      {SERVICE_STOPPED, 0, 0, "STOPPING=1\nSTATUS=Stopped"},
      {SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 100,
       "STOPPING=1\nSTATUS=Stopped (service-specific exit code 100)"},
      {SERVICE_STOPPED, 13, 0, "STOPPING=1\nSTATUS=Stopped (error 13)\nERRNO=13"},
  };
  for (const Case& c : cases) {
    SERVICE_STATUS st;
    st.dwCurrentState = c.state;
    st.dwWin32ExitCode = c.win32;
    st.dwServiceSpecificExitCode = c.specific;
    EXPECT_TRUE(SetServiceStatus(st)) << c.message;
    EXPECT_EQ(sock.Next(), c.message);
  }
  // The status is left as constructed, so it holds none of the known states. The empty Next after
  // it shows that the refusal comes before anything is sent, not after a half-made message.
  SERVICE_STATUS unknown;
  EXPECT_FALSE(SetServiceStatus(unknown)) << "state 0 is refused";
  EXPECT_EQ(sock.Next(), "");
}

// A running service that serves nothing says so in its status line, set
// before or after the report that it runs, and only while it runs.
TEST(ServiceStatusTest, TheRunningTextTakesThePlaceOfRunning) {
  TempDir dir;
  NotifySocket sock(dir.path() + "/notify");
  ASSERT_TRUE(sock.ok());
  const auto report = [](DWORD state) {
    SERVICE_STATUS st;
    st.dwCurrentState = state;
    st.dwWin32ExitCode = 0;
    st.dwServiceSpecificExitCode = 0;
    return SetServiceStatus(st);
  };
  ASSERT_TRUE(report(SERVICE_START_PENDING));
  EXPECT_EQ(sock.Next(), "STATUS=Starting");
  // The call succeeds although nothing is sent: before the service runs, the text is just kept,
  // and the running report below uses it in place of "Running". A caller may therefore set the
  // text at any point of its start without knowing the state.
  EXPECT_TRUE(SetServiceRunningText("Running, but listening on no domain port"));
  EXPECT_EQ(sock.Next(), "") << "not yet running";
  ASSERT_TRUE(report(SERVICE_RUNNING));
  EXPECT_EQ(sock.Next(), "READY=1\nSTATUS=Running, but listening on no domain port");
  EXPECT_TRUE(SetServiceRunningText("Running, but listening on no domain port"));
  EXPECT_EQ(sock.Next(), "") << "said once";
  // An empty text brings the plain word back. Since the service is running, the change goes out at
  // once, but without READY=1, which belongs to the state report alone; compare the running report
  // above and the one after the pause.
  EXPECT_TRUE(SetServiceRunningText(""));
  EXPECT_EQ(sock.Next(), "STATUS=Running");
  EXPECT_TRUE(SetServiceRunningText("Running, but listening on no domain port"));
  EXPECT_EQ(sock.Next(), "STATUS=Running, but listening on no domain port");
  ASSERT_TRUE(report(SERVICE_PAUSED));
  EXPECT_EQ(sock.Next(), "STATUS=Paused");
  // While paused a change of text is silent as well, but it is not lost: the next running report
  // says "Running", so it used the emptied text and not the one that was shown before the pause.
  EXPECT_TRUE(SetServiceRunningText(""));
  EXPECT_EQ(sock.Next(), "") << "paused";
  ASSERT_TRUE(report(SERVICE_RUNNING));
  EXPECT_EQ(sock.Next(), "READY=1\nSTATUS=Running");
  // Notes (a log file the server may not write) follow the running text
  // until each is taken back; the first is shown, the rest counted.
  EXPECT_TRUE(SetServiceStatusNote("/l/b.log", "Log file /l/b.log is not written: why"));
  EXPECT_EQ(sock.Next(), "STATUS=Running; Log file /l/b.log is not written: why");
  EXPECT_TRUE(SetServiceStatusNote("/l/b.log", "Log file /l/b.log is not written: why"));
  EXPECT_EQ(sock.Next(), "") << "said once";
  EXPECT_TRUE(SetServiceRunningText("Running, but listening on no domain port"));
  EXPECT_EQ(sock.Next(), "STATUS=Running, but listening on no domain port; Log file /l/b.log is not written: why");
  // The note under /l/a.log is shown although it was set second, and the count in brackets is of
  // the others, here 1. Its line break has become a space, as a raw one would begin a new
  // assignment in the notify message.
  EXPECT_TRUE(SetServiceStatusNote("/l/a.log", "Log file /l/a.log is not written:\nwhy"));
  EXPECT_EQ(sock.Next(), "STATUS=Running, but listening on no domain port; Log file /l/a.log is not written: why "
                         "(and 1 more: see the start-up log)");
  // Three changes are made before the first read. Each sends a message of its own, and datagrams
  // keep their borders, so the three Next calls below see the steps one by one: the count goes
  // with a.log's note, then b.log's note goes, then the running text.
  EXPECT_TRUE(SetServiceStatusNote("/l/a.log", ""));
  EXPECT_TRUE(SetServiceStatusNote("/l/b.log", ""));
  EXPECT_TRUE(SetServiceRunningText(""));
  EXPECT_EQ(sock.Next(), "STATUS=Running, but listening on no domain port; Log file /l/b.log is not written: why");
  EXPECT_EQ(sock.Next(), "STATUS=Running, but listening on no domain port");
  EXPECT_EQ(sock.Next(), "STATUS=Running");
  EXPECT_TRUE(SetServiceStatusNote("/l/b.log", ""));
  EXPECT_EQ(sock.Next(), "") << "nothing to take back";
  ASSERT_TRUE(report(SERVICE_STOPPED));
  EXPECT_EQ(sock.Next(), "STOPPING=1\nSTATUS=Stopped");
}

// The process ID in the name keeps two runs on one machine from binding the same abstract name,
// which has no folder to keep them apart. Unlike a path, such a name leaves no file behind, so no
// TempDir is needed.
TEST(ServiceStatusTest, AbstractNotifySocketGetsTheWholeMessage) {
  // The name is counted, not ended: a trailing zero would name another socket.
  NotifySocket sock("@velto-service-test-" + std::to_string(getpid()));
  ASSERT_TRUE(sock.ok());
  SERVICE_STATUS st;
  st.dwCurrentState = SERVICE_STOPPED;
  st.dwWin32ExitCode = 13;
  EXPECT_TRUE(SetServiceStatus(st));
  EXPECT_EQ(sock.Next(), "STOPPING=1\nSTATUS=Stopped (error 13)\nERRNO=13");
}

// Three names that fail for different reasons: a path that is not absolute, an abstract name that
// nobody has bound, and a path of 201 characters, more than a socket address can hold on Linux.
// The variable is set by hand here, as NotifySocket would bind the name and so make it reachable.
TEST(ServiceStatusTest, NotifySocketNamesThatCannotBeReachedAreRefused) {
  SERVICE_STATUS st;
  st.dwCurrentState = SERVICE_RUNNING;
  for (const std::string& name : {std::string("relative/notify"), "@velto-nobody-" + std::to_string(getpid()),
                                 "/" + std::string(200, 'x')}) {
    setenv("NOTIFY_SOCKET", name.c_str(), 1);
    EXPECT_FALSE(SetServiceStatus(st)) << name;
  }
  unsetenv("NOTIFY_SOCKET");
}

// Two cases that must not be mixed up. With NOTIFY_SOCKET naming a socket that is not there, the
// report is lost and the caller is told so. With the variable unset nobody waits for a report, as
// in a run by hand, and the same status is accepted.
TEST(ServiceStatusTest, RefusedWhenTheNotifySocketIsGoneAcceptedWithoutOne) {
  SERVICE_STATUS st;
  st.dwCurrentState = SERVICE_RUNNING;
  {
    TempDir dir;
    setenv("NOTIFY_SOCKET", (dir.path() + "/nobody").c_str(), 1);
    EXPECT_FALSE(SetServiceStatus(st));
    unsetenv("NOTIFY_SOCKET");
  }
  EXPECT_TRUE(SetServiceStatus(st));
}

// Either variable alone is enough for service mode, and an empty value counts as not set, as the
// last row shows.
TEST(ServiceModeTest, DetectedFromTheEnvironment) {
  struct Case {
    const char* notify;
    const char* invocation;
    bool service;
  } cases[] = {{nullptr, nullptr, false}, {"/run/x", nullptr, true},
               {nullptr, "abc", true},    {"", "", false}};
  for (const Case& c : cases) {
    // A null in the table means unset, which has to be done and not assumed: the row before may
    // have set the variable, and the test run itself may have been started by systemd, which gives
    // its units an INVOCATION_ID.
    if (c.notify) setenv("NOTIFY_SOCKET", c.notify, 1); else unsetenv("NOTIFY_SOCKET");
    if (c.invocation) setenv("INVOCATION_ID", c.invocation, 1); else unsetenv("INVOCATION_ID");
    EXPECT_EQ(IsServiceMode(), c.service)
        << (c.notify ? c.notify : "-") << " " << (c.invocation ? c.invocation : "-");
  }
  unsetenv("NOTIFY_SOCKET");
  unsetenv("INVOCATION_ID");
}

TEST(ControlChannelTest, SignalsBecomeControlsAndTheWakeUpStays) {
  // The thread's signal mask is read before the channel is made and put back after the channel is
  // gone. Whatever the channel does to the mask then stays in this test, and the signals raised
  // here meet the channel and not the default action, which would end the process for SIGTERM,
  // SIGINT and both user signals.
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  auto channel = ControlChannel::Create();
  ASSERT_TRUE(channel);
  struct Case {
    int signal;
    DWORD control;
  } cases[] = {{SIGUSR1, SERVICE_CONTROL_PAUSE},
               {SIGUSR2, SERVICE_CONTROL_CONTINUE},
               {SIGTERM, SERVICE_CONTROL_STOP},
               {SIGINT, SERVICE_CONTROL_STOP}};
  for (const Case& c : cases) {
    ASSERT_EQ(raise(c.signal), 0);
    EXPECT_EQ(channel->Wait(), c.control) << "signal " << c.signal;
  }
  // No Wait follows this signal on purpose. The next Wait has to return kServing, so a control
  // made from SIGHUP would show up there as a wrong value.
  ASSERT_EQ(raise(SIGHUP), 0) << "ignored, the process lives on";
  channel->MarkServing();
  EXPECT_EQ(channel->Wait(), ControlChannel::kServing);
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(channel->Wait(), SERVICE_CONTROL_STOP) << "serving is told once, not again";
  // Unlike serving, which is told once, the wake-up is a lasting state: two Waits in a row return
  // it. A loop that waits again after being woken therefore still gets the answer and does not
  // block.
  channel->Wake();
  EXPECT_EQ(channel->Wait(), ControlChannel::kWoken);
  EXPECT_EQ(channel->Wait(), ControlChannel::kWoken) << "stays set";
  channel.reset();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TEST(InstallServiceTest, WritesAUnitThatStartsExactlyThisPath) {
  TempDir dir;
  setenv("VELTO_UNIT_DIR", dir.path().c_str(), 1);
  // The program's path holds each character that systemd treats specially in ExecStart. In the
  // expected line % becomes %% and $ becomes $$, since systemd would expand them otherwise, while
  // the quote and the backslash each get a backslash before them. The argument follows the same
  // rule, so its %i reaches the server as written and is not replaced by an instance name.
  ServiceDefinition def{"Velto", "Velto FTP Server", "Serves files",
                        "/opt/my dir/100%$HOME\"x\\VeltoDaemon", "", {}, {}, {"/var/lib/my state/%i.ini"}};
  ASSERT_TRUE(InstallService(def));
  std::ifstream in(dir.path() + "/Velto.service");
  std::stringstream text;
  text << in.rdbuf();
  const std::string unit = text.str();
  for (const char* line : {"Description=Velto FTP Server\n", "Type=notify\n",
                           "ExecStart=\"/opt/my dir/100%%$$HOME\\\"x\\\\VeltoDaemon\" \"/var/lib/my state/%%i.ini\"\n",
                           "WantedBy=multi-user.target\n", "# Serves files\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line << "\nin:\n" << unit;
  }
  // The unit's folder must hold the finished unit alone, with no working copy left beside it.
  EXPECT_FALSE(fs::exists(dir.path() + "/Velto.service.tmp"));

  def.binaryPath = "/opt/a\nExecStartPre=/bin/evil";
  EXPECT_FALSE(InstallService(def)) << "a line break would add a directive";
  // The name becomes part of a file's path, so one with "../" would put the unit outside its
  // folder. The other values of this definition are plain, which leaves the name as the reason for
  // the refusal.
  def = {"../Velto", "x", "x", "/bin/true", "", {}, {}, {}};
  EXPECT_FALSE(InstallService(def));
  unsetenv("VELTO_UNIT_DIR");
}

// The machine as the install sees it, with one-shot failures.
class FakeHost : public ServiceHost {
 public:
  // Whether the unit folder is the one systemd reads. When false, an install writes the unit and
  // does nothing else; AUnitOutsideTheSystemsFolderSetsUpNothingElse relies on that.
  bool system = true;
  bool systemctl = true;
  // MakeAccount sets this, so within one install the account is missing at the first look and
  // found, with the ids below, after it was made. Tests of a machine that already has the account
  // set it beforehand.
  bool accountExists = false;
  bool folderShared = false;  // as an earlier install left it
  bool folderOpen = false;    // others than the account may write it
  AccountIds ids{998, 997, "velto"};
  // Three sets describe files, and a test picks one by who owns the file. A name in presentFiles
  // is moved to the service, one in rootsFiles is copied and set aside or left alone, and one in
  // takenNames is in the way of whatever wants that name. MoveFile changes none of the three, so a
  // test that plays a further round puts them right itself.
  std::set<std::string> presentFiles;
  std::map<std::string, std::string> refusedMoves;  // file -> why
  std::set<std::string> rootsFiles;                  // present, root's
  std::vector<std::string> ownedNames;
  std::vector<std::string> logFolderOthers;  // names in the log folder not the account's
  // A step named here fails whenever it is called, until the test clears the field. A refused move
  // is not one of them: MoveFile looks in refusedMoves, by file, so that one file can fail after
  // another has already moved.
  std::string failStep;  // "make", "reclaim", "state", "logs", "unit", "systemctl"
  // Holds the changes in the order they were asked for, plus the OwnedNames search. Questions such
  // as Clashing, ReadText, NameTaken, TakenName and FindAccount leave no entry, so a test may
  // compare the whole list without depending on how often the install looks at something.
  std::vector<std::string> calls;
  std::map<std::string, std::string> asides;  // file -> where root's would go
  std::map<std::string, std::string> units;
  std::set<std::string> takenNames;  // in the state folder or set-aside names
  bool failPutBack = false;
  std::map<std::string, Clash> clashes;  // root's file -> how it meets the service's

  // File contents are optional. Tests about the order of steps leave this empty, and the moves
  // then work on names alone; tests about merging fill it and read the outcome from it. A path may
  // be in texts without being in one of the name sets, so both have to be set for a full picture.
  std::map<std::string, std::string> texts;  // what ReadText finds, by path
  std::set<std::string> hugeFiles;           // past kStateTextLimit

  std::string UnitFolder() override { return "/etc/systemd/system"; }
  // Answers from root's path alone and never compares contents, so a test says itself whether two
  // files meet as the same or as different. A path without an entry gets kNone, meaning that
  // nothing is met.
  Clash Clashing(const std::string& from, const std::string&, const AccountIds&) override {
    return clashes.count(from) != 0 ? clashes[from] : Clash::kNone;
  }
  // Renaming succeeds in every case here, and the error text is left untouched. The new name
  // counts as taken afterwards, and the text moves along, so a file kept under a dated name can
  // still be read there.
  bool Rename(const std::string& from, const std::string& to, std::string*) override {
    calls.push_back("rename " + from + " " + to);
    // The name is free now: the handover that follows may take it.
    takenNames.erase(from);
    rootsFiles.erase(from);
    takenNames.insert(to);
    MoveText(from, to);
    return true;
  }
  // Does nothing when the source has no text, which is what lets the tests without contents use
  // the same moves. Text already at the target is replaced.
  void MoveText(const std::string& from, const std::string& to) {
    if (texts.count(from) == 0) return;
    texts[to] = texts[from];
    texts.erase(from);
  }
  // The size is looked at before the text, as the system's own host does: a huge file gives EFBIG
  // and no content. For a missing file errno is left as it was, so just the return value tells.
  bool ReadText(const std::string& path, uid_t, std::string* text) override {
    if (hugeFiles.count(path) != 0) {
      errno = EFBIG;
      return false;
    }
    if (texts.count(path) == 0) return false;
    *text = texts[path];
    return true;
  }
  bool WriteRootsFile(const std::string& path, const std::string& text, std::string*) override {
    calls.push_back("record " + path);
    texts[path] = text;
    return true;
  }
  // Refuses a name that is in use, while WriteRootsFile replaces what is there. The difference
  // matters for the order of steps in an install: the service's earlier file has to be renamed out
  // of the way before a new one can be written for the account, but root's record may be written
  // over time and again.
  bool WriteAccountFile(const std::string& path, const std::string& text, const AccountIds& account,
                        std::string* error) override {
    calls.push_back("write " + path + " " + std::to_string(account.uid));
    if (NameTaken(path)) {
      *error = path + " is there already";
      return false;
    }
    texts[path] = text;
    takenNames.insert(path);
    return true;
  }
  bool NameTaken(const std::string& path) override {
    return takenNames.count(path) != 0 || rootsFiles.count(path) != 0 || presentFiles.count(path) != 0;
  }
  bool IsSystemUnitFolder() override { return system; }
  bool WriteUnit(const std::string& path, const std::string& text) override {
    calls.push_back("unit " + path);
    if (failStep == "unit") return false;
    units[path] = text;
    return true;
  }
  bool SystemdRuns() override { return systemctl; }
  // Joins the arguments into one line, such as "systemctl enable Velto.service", and logs it
  // before the outcome is decided. With failStep "systemctl" the very first call fails, whichever
  // that is.
  bool Systemctl(const std::vector<std::string>& arguments) override {
    std::string call = "systemctl";
    for (const std::string& a : arguments) call += " " + a;
    calls.push_back(call);
    return failStep != "systemctl";
  }
  bool FindAccount(const std::string& name, AccountIds* found) override {
    if (!accountExists || name != "velto") return false;
    *found = ids;
    return true;
  }
  bool MakeAccount(const std::string& name, const std::string& comment, std::string* error) override {
    calls.push_back("make " + name + " (" + comment + ")");
    if (failStep == "make") {
      *error = "useradd ended with 9";
      return false;
    }
    accountExists = true;
    return true;
  }
  // The answers have a rank: a failure hides everything else, and a folder open to others is
  // reported as that even when folderShared is set too. Only with neither does folderShared decide
  // between kReclaimed, something was put right, and kKept, nothing had to be.
  Reclaim ReclaimFolder(const std::string& folder, const AccountIds& account, std::string* text) override {
    calls.push_back("reclaim " + folder + " " + std::to_string(account.uid));
    if (failStep == "reclaim") {
      *text = "refused";
      return Reclaim::kFailed;
    }
    if (folderOpen) {
      *text = folder + " may be written by other accounts";
      return Reclaim::kOpenToOthers;
    }
    return folderShared ? Reclaim::kReclaimed : Reclaim::kKept;
  }
  // Acts out the three fates of a file. Root's file without a name to set it aside is left where
  // it is and nothing changes. Root's file with such a name has its text copied to the target
  // while the original goes under the aside name. Any other file's text simply moves, and the
  // answer is kDone or kAbsent by presentFiles. The call is logged first, so a refused move shows
  // in the log too.
  Handover MoveFile(const std::string& from, const std::string& to, const std::string& rootsAside,
                    const AccountIds& account, std::string* error) override {
    calls.push_back("move " + from + " " + to + " " + std::to_string(account.uid));
    if (!rootsAside.empty()) asides[from] = rootsAside;
    if (refusedMoves.count(from) != 0) {
      *error = refusedMoves[from];
      return Handover::kFailed;
    }
    if (rootsFiles.count(from) != 0 && rootsAside.empty()) return Handover::kRootsLeft;
    if (rootsFiles.count(from) != 0) {
      if (texts.count(from) != 0) texts[to] = texts[from];
      MoveText(from, rootsAside);
      return Handover::kRootsSetAside;
    }
    MoveText(from, to);
    return presentFiles.count(from) != 0 ? Handover::kDone : Handover::kAbsent;
  }
  // An empty answer means that nothing is in the way. A file that does not exist needs no target,
  // so a taken name is no obstacle to it. The aside name matters for root's files alone, as other
  // files are moved and not copied.
  std::string TakenName(const std::string& from, const std::string& to, const std::string& rootsAside) override {
    if (presentFiles.count(from) == 0 && rootsFiles.count(from) == 0) return {};
    if (takenNames.count(to) != 0) return to + " is there already";
    if (!rootsAside.empty() && rootsFiles.count(from) != 0 && takenNames.count(rootsAside) != 0)
      return rootsAside + " is there already";
    return {};
  }
  // Undoes the set-aside outcome of MoveFile: the text under the aside name returns to the
  // original name and the service's copy is dropped. With failPutBack both stay as they are, which
  // leaves the install to report where root's file now lies.
  bool PutBack(const std::string& original, const std::string& aside, const std::string& copy,
               std::string* error) override {
    calls.push_back("put back " + aside + " " + original + " " + copy);
    if (failPutBack) {
      *error = "refused";
      return false;
    }
    MoveText(aside, original);
    texts.erase(copy);
    return true;
  }
  std::vector<std::string> OwnedNames(const std::string& folder, const AccountIds& account) override {
    calls.push_back("owned " + folder + " " + std::to_string(account.uid));
    return ownedNames;
  }
  std::vector<std::string> OthersNames(const std::string& folder, const AccountIds&) override {
    return folder == "/var/log/velto" ? logFolderOthers : std::vector<std::string>{};
  }
  // Serves the state folder and the log folder alike and tells them apart by the path's beginning,
  // so that the log of calls reads "state ..." or "logs ..." and either can fail on its own.
  bool MakeAccountFolder(const std::string& folder, const AccountIds& account, std::string* error) override {
    const bool logs = folder.rfind("/var/log/", 0) == 0;
    calls.push_back(std::string(logs ? "logs " : "state ") + folder + " " + std::to_string(account.uid));
    const bool fail = failStep == (logs ? "logs" : "state");
    if (fail) *error = "refused";
    return !fail;
  }
};

// The definition that the fake-host tests share. The argument is the state folder joined with the
// first state file, so the server started by the unit runs on the very file that the install moved
// there. A test for another folder passes just the program's path.
ServiceDefinition VeltoService(const std::string& program = "/opt/velto/VeltoDaemon") {
  return {.name = "Velto",
          .displayName = "Velto FTP Server",
          .description = "Serves files",
          .binaryPath = program,
          .account = "velto",
          .stateFolder = "/var/lib/velto",
          .stateFiles = {"VeltoDaemon.ini", "VirezIrez.key"},
          .arguments = {"/var/lib/velto/VeltoDaemon.ini"}};
}

// Gives an empty text when no unit was written, because the map makes the missing entry; the
// searches in the tests then fail and show that nothing was there. For the same reason it changes
// host.units, so sizes should be checked before it is called.
std::string UnitOf(FakeHost& host) { return host.units["/etc/systemd/system/Velto.service"]; }

TEST(InstallServiceTest, TheUnitRunsTheServerAsItsOwnAccountHardened) {
  FakeHost host;
  InstallReport report;
  ASSERT_TRUE(InstallService(VeltoService(), host, &report)) << report.failure;
  const std::string unit = UnitOf(host);
  for (const char* line :
       {"[Service]\n", "Type=notify\n", "ExecStart=\"/opt/velto/VeltoDaemon\" \"/var/lib/velto/VeltoDaemon.ini\"\n",
        "User=velto\n", "Group=velto\n", "AmbientCapabilities=CAP_NET_BIND_SERVICE\n",
        "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n", "NoNewPrivileges=yes\n", "RuntimeDirectory=velto\n",
        "RuntimeDirectoryMode=0700\n", "StateDirectory=velto\n", "StateDirectoryMode=0700\n",
        "LogsDirectory=velto\n", "LogsDirectoryMode=0700\n", "ProtectSystem=full\n", "PrivateTmp=yes\n",
        "PrivateDevices=yes\n", "PrivateMounts=yes\n", "ProtectClock=yes\n", "ProtectHostname=yes\n",
        "ProtectProc=invisible\n", "ProcSubset=pid\n", "ProtectKernelTunables=yes\n", "ProtectKernelModules=yes\n",
        "ProtectKernelLogs=yes\n", "ProtectControlGroups=yes\n", "RestrictSUIDSGID=yes\n",
        "RestrictNamespaces=yes\n", "RestrictRealtime=yes\n", "LockPersonality=yes\n",
        "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK\n", "SystemCallArchitectures=native\n",
        "UMask=0077\n", "WantedBy=multi-user.target\n"}) {
    // The line break put before each directive ties it to the start of a line. Without it
    // "User=velto" would also be found inside a longer key or in a comment, and a directive that
    // has gone would pass.
    EXPECT_NE(unit.find(std::string("\n") + line), std::string::npos) << line << "\nin:\n" << unit;
  }
  // Each directive once: a later one of the same name would override it.
  for (const char* key : {"\nUser=", "\nGroup=", "\nAmbientCapabilities=", "\nCapabilityBoundingSet=",
                          "\nStateDirectory=", "\nProtectSystem=", "\nRestrictAddressFamilies=", "\nUMask="})
    EXPECT_EQ(unit.find(key), unit.rfind(key)) << key;
  // Served folders may lie in homes, and the account must reach them.
  for (const char* key : {"\nProtectHome=", "\nPrivateUsers=", "\nReadOnlyPaths=", "\nInaccessiblePaths="})
    EXPECT_EQ(unit.find(key), std::string::npos) << key;
  EXPECT_EQ(plat::kSystemRuntimeDirectory, std::string("/run/") + "velto")
      << "RuntimeDirectory= makes the runtime folder the server looks for by default";
  EXPECT_EQ(plat::kSystemStateDirectory, std::string("/var/lib/") + "velto")
      << "StateDirectory= makes the state folder the programs look for";
}

TEST(InstallServiceTest, TheFilesOfAnEarlierInstallMoveToTheStateFolder) {
  FakeHost host;
  host.folderShared = true;
  // The key alone exists, not the settings file. Both moves are still expected in the log below,
  // because the install asks for each state file and learns from kAbsent that there was nothing to
  // do; a check further down makes sure that the report keeps quiet about it.
  host.presentFiles = {"/opt/velto/VirezIrez.key"};
  host.ownedNames = {"qt6.conf"};
  // Root's log of a hand run before the install, in the log folder.
  host.logFolderOthers = {"ftp.log"};
  InstallReport report;
  ASSERT_TRUE(InstallService(VeltoService(), host, &report)) << report.failure;
  // The whole sequence is compared, as its order is what protects the machine. The account must
  // exist before anything is given to it. The program's folder is taken back before files are
  // picked up from it. The unit comes after the files and both folders, so that a failure there
  // leaves no unit, and systemd must reload before it can enable a unit it has not read yet.
  const std::vector<std::string> calls = {
      "make velto (Velto FTP Server)",
      "reclaim /opt/velto 998",
      "state /var/lib/velto 998",
      "move /opt/velto/VeltoDaemon.ini /var/lib/velto/VeltoDaemon.ini 998",
      "move /opt/velto/VirezIrez.key /var/lib/velto/VirezIrez.key 998",
      "owned /opt/velto 998",
      "logs /var/log/velto 998",
      "unit /etc/systemd/system/Velto.service",
      "systemctl daemon-reload",
      "systemctl enable Velto.service"};
  EXPECT_EQ(host.calls, calls);
  const std::string said = ::testing::PrintToString(report.done);
  for (const char* text : {"Made the system account velto (uid 998)",
                           "The program's folder /opt/velto is root's again (root:root, 0755)",
                           "The state folder /var/lib/velto is velto's, owner-only",
                           "Moved /opt/velto/VirezIrez.key to /var/lib/velto/VirezIrez.key",
                           "Left /opt/velto/qt6.conf where it is: it belongs to velto", "/var/log/velto",
                           "Left /var/log/velto/ftp.log where it is: it is not velto's, so the service cannot write "
                           "it. If the service is to log there, give it to velto: chown velto:velto "
                           "'/var/log/velto/ftp.log'",
                           "Wrote /etc/systemd/system/Velto.service", "Enabled Velto.service"})
    EXPECT_NE(said.find(text), std::string::npos) << text << " in " << said;
  EXPECT_EQ(said.find("Moved /opt/velto/VeltoDaemon.ini"), std::string::npos) << "an absent file is not reported";
  // The last line says how the service is started; once started, who did.
  EXPECT_TRUE(report.enabled);
  EXPECT_EQ(report.done.back(), "Enabled Velto.service: \"systemctl start Velto\" starts it.");
  EXPECT_EQ(EnabledLine("Velto", "VeltoAdmin"), "Enabled Velto.service; VeltoAdmin has started it.");

  // Root's files beside the program and a folder others may write are
  // named and left as they are; the rest of the install goes on.
  FakeHost open;
  open.folderOpen = true;
  open.rootsFiles = {"/opt/velto/VeltoDaemon.ini"};
  open.presentFiles = {"/opt/velto/VirezIrez.key"};
  InstallReport reportOpen;
  ASSERT_TRUE(InstallService(VeltoService(), open, &reportOpen)) << reportOpen.failure;
  const std::string saidOpen = ::testing::PrintToString(reportOpen.done);
  for (const char* text :
       {"Left the program's folder /opt/velto as it is, but /opt/velto may be written by other accounts",
        "make it and every folder above it root's and writable by root alone",
        "Left /opt/velto/VeltoDaemon.ini where it is: it is root's, and velto could write that folder before",
        "Moved /opt/velto/VirezIrez.key to /var/lib/velto/VirezIrez.key", "Enabled Velto.service"})
    EXPECT_NE(saidOpen.find(text), std::string::npos) << text << " in " << saidOpen;
  EXPECT_EQ(saidOpen.find("root's again"), std::string::npos);

  // A second install over a finished one: the account exists, the folder needs nothing and no file
  // lies beside the program. The report must then be free of lines about repairs and moves, so
  // that such a line, when it does appear, means something happened.
  FakeHost again;
  again.accountExists = true;
  InstallReport reportAgain;
  ASSERT_TRUE(InstallService(VeltoService(), again, &reportAgain)) << reportAgain.failure;
  const std::string saidAgain = ::testing::PrintToString(reportAgain.done);
  for (const char* text : {"root's again", "Moved", "Left"})
    EXPECT_EQ(saidAgain.find(text), std::string::npos) << "nothing left to do: " << text;
}

// Root's settings go with the service only where root alone wrote the
// program's folder: elsewhere the account may have put them there.
TEST(InstallServiceTest, RootsFilesGoToTheServiceOnlyFromAFolderRootAloneWrote) {
  struct Case {
    const char* name;
    bool shared;
    bool open;
    bool handed;
  } cases[] = {
      {"root's alone", false, false, true},
      {"shared with the account before", true, false, false},
      {"open to other accounts", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.folderShared = c.shared;
    host.folderOpen = c.open;
    host.rootsFiles = {"/opt/velto/VeltoDaemon.ini"};
    InstallReport report;
    ASSERT_TRUE(InstallService(VeltoService(), host, &report)) << report.failure;
    const std::string said = ::testing::PrintToString(report.done);
    // The name passed for setting root's file aside is the signal of trust. The install gives one
    // when the folder was root's alone, and passes an empty name otherwise, upon which the fake
    // answers kRootsLeft. Reading asides for a file without an entry yields the empty text that
    // the two untrusted cases expect.
    EXPECT_EQ(host.asides["/opt/velto/VeltoDaemon.ini"],
              c.handed ? "/opt/velto/VeltoDaemon.ini.before-service" : "");
    const char* copied =
        "Copied root's /opt/velto/VeltoDaemon.ini to /var/lib/velto/VeltoDaemon.ini, velto's, owner-only; root's "
        "file is now /opt/velto/VeltoDaemon.ini.before-service.";
    EXPECT_EQ(said.find(copied) != std::string::npos, c.handed) << said;
    EXPECT_EQ(said.find("Left /opt/velto/VeltoDaemon.ini where it is: it is root's") != std::string::npos,
              !c.handed)
        << said;
    // setAside must list what a later undo needs: the original name, where root's file lies now,
    // and the service's copy. Where the file stayed in place there is nothing to undo, so the list
    // is empty. ASSERT is needed because element 0 is read next.
    ASSERT_EQ(report.setAside.size(), c.handed ? 1u : 0u);
    if (c.handed) {
      EXPECT_EQ(report.setAside[0].original, "/opt/velto/VeltoDaemon.ini");
      EXPECT_EQ(report.setAside[0].aside, "/opt/velto/VeltoDaemon.ini.before-service");
      EXPECT_EQ(report.setAside[0].copy, "/var/lib/velto/VeltoDaemon.ini");
    }
  }
}

TEST(InstallServiceTest, AnExistingAccountIsUsedWithItsGroupRootIsRefused) {
  FakeHost host;
  host.accountExists = true;
  // The account's group differs from its name here. The unit must take the group that the account
  // really has; "Group=velto" would name one that may not exist.
  host.ids.group = "ftpd";
  InstallReport report;
  ASSERT_TRUE(InstallService(VeltoService(), host, &report)) << report.failure;
  EXPECT_EQ(host.calls.front(), "reclaim /opt/velto 998") << "nothing made";
  EXPECT_NE(UnitOf(host).find("\nGroup=ftpd\n"), std::string::npos);

  // An account that resolves to uid 0 would make the service run as root with root's own files
  // handed to it. The refusal has to come before the first change, hence the check that the log of
  // calls is empty and not merely without a unit.
  FakeHost rootHost;
  rootHost.accountExists = true;
  rootHost.ids = {0, 0, "root"};
  EXPECT_FALSE(InstallService(VeltoService(), rootHost, &report));
  EXPECT_NE(report.failure.find("root"), std::string::npos) << report.failure;
  EXPECT_TRUE(rootHost.calls.empty()) << "no file given to root, no unit";
}

TEST(InstallServiceTest, AFailedStepEndsTheInstallBeforeTheUnit) {
  struct Case {
    const char* step;
    const char* why;  // in the failure
    bool unitWritten;
  } cases[] = {{"make", "useradd ended with 9", false},
               {"reclaim", "cannot give the program's folder /opt/velto back to root: refused", false},
               {"state", "cannot make the state folder /var/lib/velto: refused", false},
               {"move", "cannot move /opt/velto/VeltoDaemon.ini to the state folder: planted", false},
               {"logs", "/var/log/velto", false},
               {"unit", "cannot write", true},
               {"systemctl", "enable", true}};
  for (const Case& c : cases) {
    FakeHost host;
    // For the "move" row this sets a step the fake does not know, which is harmless; the refusal
    // is set up for the settings file on the next line. That file comes first in the list of state
    // files, so the key after it shows whether the install went on.
    host.failStep = c.step;
    if (c.step == std::string("move")) host.refusedMoves["/opt/velto/VeltoDaemon.ini"] = "planted";
    host.presentFiles = {"/opt/velto/VirezIrez.key"};
    InstallReport report;
    EXPECT_FALSE(InstallService(VeltoService(), host, &report)) << c.step;
    EXPECT_NE(report.failure.find(c.why), std::string::npos) << c.step << ": " << report.failure;
    // Just one row leaves a unit behind: enabling is tried after the unit was written, and the
    // failed install does not take the unit away. For "unit" the count stays 0, since the fake
    // stores nothing when the write fails.
    EXPECT_EQ(host.units.size(), c.step == std::string("systemctl") ? 1u : 0u) << c.step;
    // Looks at whether the write was tried, not whether it worked. That is why the "unit" row
    // expects true here although it expects no stored unit above.
    const bool triedUnit = std::find(host.calls.begin(), host.calls.end(),
                                     "unit /etc/systemd/system/Velto.service") != host.calls.end();
    EXPECT_EQ(triedUnit, c.unitWritten) << c.step;
    const bool movedKey =
        std::find(host.calls.begin(), host.calls.end(),
                  "move /opt/velto/VirezIrez.key /var/lib/velto/VirezIrez.key 998") != host.calls.end();
    EXPECT_EQ(movedKey, c.step != std::string("make") && c.step != std::string("reclaim") &&
                            c.step != std::string("state") && c.step != std::string("move"))
        << c.step << ": nothing moves after a refusal";
  }
}

// A name taken in the state folder refuses the install before any file
// moves: root's settings stay under their name. Root's set-aside file an
// earlier take-back left is kept under a name that says when, and blocks
// nothing.
TEST(InstallServiceTest, ATakenNameRefusesTheInstallBeforeAnyFileMoves) {
  // Both names are tried because the key is second in the list. If names were checked one by one
  // while moving, the settings file would already be gone when the taken key was found. No clash
  // is set in the fake, so the taken name is simply an obstacle and there is nothing to merge or
  // to choose.
  for (const char* taken : {"/var/lib/velto/VeltoDaemon.ini", "/var/lib/velto/VirezIrez.key"}) {
    SCOPED_TRACE(taken);
    FakeHost host;
    host.rootsFiles = {"/opt/velto/VeltoDaemon.ini", "/opt/velto/VirezIrez.key"};
    host.takenNames = {taken};
    InstallReport report;
    EXPECT_FALSE(InstallService(VeltoService(), host, &report));
    EXPECT_NE(report.failure.find(std::string(taken) + " is there already"), std::string::npos) << report.failure;
    for (const std::string& call : host.calls) {
      EXPECT_NE(call.rfind("move ", 0), 0u) << call;
      EXPECT_NE(call.rfind("put back ", 0), 0u) << call;
    }
    EXPECT_TRUE(report.setAside.empty());
    EXPECT_TRUE(host.units.empty());
  }
  // The same set is used for a name that belongs to root's side. Here the install must succeed:
  // the earlier set-aside file is renamed to a dated name, and that frees the plain one for the
  // file set aside now. Without the rename, the old file would be overwritten or the install
  // blocked after each take-back.
  for (const std::string aside : {"/opt/velto/VeltoDaemon.ini.before-service", "/opt/velto/VirezIrez.key.before-service"}) {
    SCOPED_TRACE(aside);
    FakeHost host;
    host.rootsFiles = {"/opt/velto/VeltoDaemon.ini", "/opt/velto/VirezIrez.key"};
    host.takenNames = {aside};
    InstallReport report;
    ASSERT_TRUE(InstallService(VeltoService(), host, &report)) << report.failure;
    const std::string dated = aside + "-";  // then the time, as 20261217T024800Z
    const auto renamed = std::find_if(host.calls.begin(), host.calls.end(), [&](const std::string& call) {
      return call.rfind("rename " + aside + " " + dated, 0) == 0;
    });
    ASSERT_NE(renamed, host.calls.end()) << ::testing::PrintToString(host.calls);
    EXPECT_LT(renamed - host.calls.begin(),
              std::find_if(host.calls.begin(), host.calls.end(),
                           [](const std::string& call) { return call.rfind("move ", 0) == 0; }) -
                  host.calls.begin())
        << "before the first file moves";
    EXPECT_NE(::testing::PrintToString(report.done).find("Root's earlier " + aside + " is kept as " + dated),
              std::string::npos);
  }
}

// The definition for tests in which root's files meet the service's. ProcessID is bookkeeping and
// does not count as a change, the start-up log is never a question, Password values are not to be
// shown, and the record beside the program holds what each side had at the last install.
ServiceDefinition HandedService() {
  ServiceDefinition service = VeltoService();
  service.stateFiles.push_back("VeltoStartUpLog.txt");
  service.settingsFile = "VeltoDaemon.ini";
  service.bookkeepingKeys = {{"GLOBAL", "ProcessID"}};
  service.logFiles = {"VeltoStartUpLog.txt"};
  service.secretKeys = {"Password"};
  service.handoverRecord = "VeltoService.handed";
  return service;
}

// Root's files that meet the service's left from before are judged item by
// item on what an administrator set, against the record of what each side
// held at the last install: bookkeeping keys and logs never ask; an item
// one side alone changed is taken from it without a question and the
// report names it with its side; where both changed one (or no record
// tells), the install refuses, naming it with both values, unless the user
// chose a side. A file whose items come from both sides is the service's
// with root's items in it; the file not used whole is kept under a name
// that says when.
TEST(InstallServiceTest, RootsFilesThatMeetTheServicesOfBeforeAreSettledByWhatChanged) {
  const std::string ini = "/opt/velto/VeltoDaemon.ini", key = "/opt/velto/VirezIrez.key",
                    log = "/opt/velto/VeltoStartUpLog.txt";
  const std::string stateIni = "/var/lib/velto/VeltoDaemon.ini", stateKey = "/var/lib/velto/VirezIrez.key",
                    stateLog = "/var/lib/velto/VeltoStartUpLog.txt", record = "/opt/velto/VeltoService.handed";
  // The texts differ from the common base "given" in a known way. rootsRun adds a process ID,
  // servicesChange alters alice's folder, servicesBoth alters her folder and the port, and
  // rootsChange alters the port and adds a process ID. So rootsChange against servicesChange has
  // no item in common, while against servicesBoth the port was changed twice: 2121 and 2222.
  // "merged" takes 2121 from root and alice2 from the service.
  const std::string given = "[GLOBAL]\nPort=21\n[USER=alice|1]\nHomeDir=C:\\alice\n";
  const std::string rootsRun = "[GLOBAL]\nProcessID=4242\nPort=21\n[USER=alice|1]\nHomeDir=C:\\alice\n";
  const std::string servicesChange = "[GLOBAL]\nPort=21\n[USER=alice|1]\nHomeDir=C:\\alice2\n";
  const std::string servicesBoth = "[GLOBAL]\nPort=2222\n[USER=alice|1]\nHomeDir=C:\\alice2\n";
  const std::string rootsChange = "[GLOBAL]\nProcessID=4242\nPort=2121\n[USER=alice|1]\nHomeDir=C:\\alice\n";
  const std::string merged = "[GLOBAL]\nPort=2121\n[USER=alice|1]\nHomeDir=C:\\alice2\n";
  const std::vector<AdministeredItem> handed = AdministeredItems(StateFileKind::kSettings, given, {});
  // Two forms of the record for the same base. byItem keeps what each side held item by item, so a
  // change can be pinned to its side. The older form has one digest for each side's file: it can
  // tell that a file changed, but not which item, so the row that uses it with a changed file
  // expects a refusal.
  const std::string byItem = HandoverRecordText({{"VeltoDaemon.ini", HandedItems(handed, handed)}});
  const std::string older = HandoverRecordText(
      {{"VeltoDaemon.ini", HandedOver{.service = ItemsDigest(handed), .roots = ItemsDigest(handed)}}});
  const std::string kept = "Kept the service's ", gave = "Gave the service root's ";
  struct Case {
    const char* name;
    std::string roots, service, record;
    ClashChoice choice;
    bool installed;
    std::string said;    // in the report, or in the failure when refused
    std::string served;  // what an administrator set in the service's file then
  } cases[] = {
      {"only the process ID differs", rootsRun, given, byItem, ClashChoice::kRefuse, true,
       kept + stateIni + ": what an administrator set in it is the same as in root's", given},
      {"the service changed alone", rootsRun, servicesChange, byItem, ClashChoice::kRefuse, true,
       kept + stateIni + ": only it changed since the service was last given ([USER=alice|1] HomeDir)",
       servicesChange},
      {"root changed alone", rootsChange, given, byItem, ClashChoice::kRefuse, true,
       gave + ini + ": only root's changed since the service was last given ([GLOBAL] Port); the service's "
                    "earlier file is kept as " + stateIni + ".service-earlier-",
       rootsChange},
      {"each changed a key of its own", rootsChange, servicesChange, byItem, ClashChoice::kRefuse, true,
       "Merged root's " + ini + " into the service's " + stateIni + " item by item:\n  root's, changed there alone: "
       "[GLOBAL] Port\n  the service's, changed there alone: [USER=alice|1] HomeDir\nRoot's " + ini + " is now " +
       ini + ".before-service; the service's earlier file is kept as " + stateIni + ".service-earlier-",
       merged},
      {"both changed one key", rootsChange, servicesBoth, byItem, ClashChoice::kRefuse, false,
       ini + " (root's) and " + stateIni + " (the service's) both changed since the service was last given "
             "([GLOBAL] Port is \"2121\" in root's, \"2222\" in the service's): to keep the service's, run: mv -n '" + ini +
             "' '" + ini + ".before-service'; to give the service root's, run: runuser -u velto -- mv -n '" + stateIni +
             "' '" + stateIni + ".service-earlier-",
       ""},
      {"both changed one key, root's chosen", rootsChange, servicesBoth, byItem, ClashChoice::kKeepRoots, true,
       "Merged root's " + ini + " into the service's " + stateIni + " item by item:\n  root's, as chosen: [GLOBAL] "
       "Port\n  the service's, changed there alone: [USER=alice|1] HomeDir\nRoot's ",
       merged},
      {"both changed one key, the service's chosen", rootsChange, servicesBoth, byItem, ClashChoice::kKeepService,
       true,
       kept + stateIni + " (the service's, changed there alone: [USER=alice|1] HomeDir; the service's, as chosen: "
                         "[GLOBAL] Port); root's " + ini + " is now " + ini + ".before-service.",
       servicesBoth},
      {"no record", rootsChange, given, "", ClashChoice::kRefuse, false,
       ini + " (root's) and " + stateIni + " (the service's) both changed", ""},
      {"an older build's record, a file changed", rootsChange, given, older, ClashChoice::kRefuse, false,
       ini + " (root's) and " + stateIni + " (the service's) both changed since the service was last given "
             "([GLOBAL] Port is \"2121\" in root's, \"21\" in the service's)",
       ""},
      {"an older build's record, nothing changed", given, servicesChange, older + "VeltoDaemon.ini\t" +
       ItemsDigest(AdministeredItems(StateFileKind::kSettings, servicesChange, {})) + "\t" + ItemsDigest(handed) + "\n",
       ClashChoice::kRefuse, true,
       kept + stateIni + " (the service's, kept at an earlier install: [USER=alice|1] HomeDir)", servicesChange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.accountExists = true;
    // Each of the three files exists on both sides, so each has to be settled. The key is the same
    // and must not be asked about, the log differs and must not be asked about either, and the
    // settings are what the row varies.
    host.rootsFiles = {ini, key, log};
    host.takenNames = {stateIni, stateKey, stateLog};
    host.clashes = {{ini, ServiceHost::Clash::kDiffers}, {key, ServiceHost::Clash::kSame},
                    {log, ServiceHost::Clash::kDiffers}};
    host.texts = {{ini, c.roots}, {stateIni, c.service}, {key, "k"}, {stateKey, "k"}};
    if (!c.record.empty()) host.texts[record] = c.record;
    // The question is worked out before the install, from the same state, and must agree with what
    // the install then does. A clash is expected when the install refuses and also when it
    // succeeds thanks to a chosen side, since the choice answers the question but does not remove
    // it. Just the rows that install unasked expect none.
    const std::vector<ClashingFile> asked = ServiceClashes(HandedService(), host);
    EXPECT_EQ(asked.size(), c.installed && c.choice == ClashChoice::kRefuse ? 0u : 1u) << "the box asks then";
    InstallReport report;
    EXPECT_EQ(InstallService(HandedService(), host, &report, c.choice), c.installed) << report.failure;
    std::string lines;
    for (const std::string& line : report.done) lines += line + "\n";
    const std::string said = c.installed ? lines : report.failure;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_EQ(said.find(key + " (root's)"), std::string::npos) << "the same key asks nothing";
    EXPECT_EQ(said.find(log + " (root's)"), std::string::npos) << "a log is never a clash";
    // The service's new value for alice's folder is in several rows, but root did not change that
    // item in them. A report names such an item by its key; showing a value is kept for items that
    // need a decision.
    EXPECT_EQ(said.find("alice2"), std::string::npos) << "values are told only where both sides changed";
    if (!c.installed) {
      EXPECT_TRUE(host.units.empty());
      for (const std::string& call : host.calls) EXPECT_NE(call.rfind("rename ", 0), 0u) << "nothing renamed";
      continue;
    }
    EXPECT_NE(said.find(kept + stateLog + ", a log of its own; root's " + log + " is now " + log +
                        ".before-service."),
              std::string::npos)
        << said;
    const std::vector<SettingKey> bookkeeping = {{"GLOBAL", "ProcessID"}};
    // Digests of the administered items are compared, not the texts. Differences that an
    // administrator did not make, such as the ProcessID in root's run, are left out by the
    // bookkeeping list, so "root changed alone" passes whether or not that line went to the
    // service.
    EXPECT_EQ(ItemsDigest(AdministeredItems(StateFileKind::kSettings, host.texts[stateIni], bookkeeping)),
              ItemsDigest(AdministeredItems(StateFileKind::kSettings, c.served, bookkeeping)))
        << host.texts[stateIni];
    // The record now holds what each side has, item by item, so the next
    // install after a take-back with no change asks nothing.
    const HandoverRecord now = ParseHandoverRecord(host.texts[record]);
    ASSERT_EQ(now.count("VeltoDaemon.ini"), 1u) << host.texts[record];
    // The service's items come first and root's second, and root's are read under the set-aside
    // name, because that is where the file is after the install. Swapped, the next install would
    // take one side's old values for the other's and see changes where there are none.
    EXPECT_EQ(now.at("VeltoDaemon.ini"),
              HandedItems(
                  AdministeredItems(StateFileKind::kSettings, host.texts[stateIni], bookkeeping),
                  AdministeredItems(StateFileKind::kSettings, host.texts[ini + ".before-service"], bookkeeping)));
    EXPECT_EQ(now.count("VeltoStartUpLog.txt"), 0u) << "logs are not recorded";
  }
}

// An install that fails after the files moved puts them back, and so keeps
// the record of the install before: the next one judges against what was
// really handed, asking where both sides changed and taking the side that
// alone changed.
TEST(InstallServiceTest, AFailedInstallLeavesTheRecordOfTheLastOneThatCompleted) {
  const std::string ini = "/opt/velto/VeltoDaemon.ini", stateIni = "/var/lib/velto/VeltoDaemon.ini",
                    record = "/opt/velto/VeltoService.handed";
  const std::string given = "[GLOBAL]\nPort=21\n[USER=alice|1]\nHomeDir=C:\\alice\n";
  const std::string servicesChange = "[GLOBAL]\nPort=21\n[USER=alice|1]\nHomeDir=C:\\alice2\n";
  const std::string servicesBoth = "[GLOBAL]\nPort=2222\n[USER=alice|1]\nHomeDir=C:\\alice2\n";
  const std::string rootsChange = "[GLOBAL]\nProcessID=4242\nPort=2121\n[USER=alice|1]\nHomeDir=C:\\alice\n";
  // The record says that both sides last held the base. Measured against it, each row below has a
  // known history, and an install that fails must leave exactly this text, or the next one would
  // measure against something that was never in use.
  const std::vector<AdministeredItem> handed = AdministeredItems(StateFileKind::kSettings, given, {});
  const std::string recorded = HandoverRecordText({{"VeltoDaemon.ini", HandedItems(handed, handed)}});
  struct Case {
    const char* name;
    std::string roots, service;
    ClashChoice failedWith;
    const char* failStep;
    // Whether the second, unanswered install succeeds. The choice given to the failed one must not
    // be remembered: rows where both sides changed the port are refused again, while rows with
    // one-sided changes go through as they would have the first time.
    bool installed;   // the round after the failed one
    std::string said;  // in its report, or its failure
  } cases[] = {
      {"both changed, root's chosen, the unit not written", rootsChange, servicesBoth, ClashChoice::kKeepRoots,
       "unit", false, ini + " (root's) and " + stateIni + " (the service's) both changed"},
      {"both changed, root's chosen, not enabled", rootsChange, servicesBoth, ClashChoice::kKeepRoots,
       "systemctl", false, ini + " (root's) and " + stateIni + " (the service's) both changed"},
      {"both changed, the service's chosen", rootsChange, servicesBoth, ClashChoice::kKeepService, "unit", false,
       ini + " (root's) and " + stateIni + " (the service's) both changed"},
      {"each changed a key of its own, merged, the unit not written", rootsChange, servicesChange,
       ClashChoice::kRefuse, "unit", true, "Merged root's " + ini + " into the service's " + stateIni},
      {"root changed alone", rootsChange, given, ClashChoice::kRefuse, "unit", true,
       "Gave the service root's " + ini + ": only root's changed since the service was last given"},
      {"the service changed alone", given, servicesChange, ClashChoice::kRefuse, "unit", true,
       "Kept the service's " + stateIni + ": only it changed since the service was last given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.accountExists = true;
    host.rootsFiles = {ini};
    host.takenNames = {stateIni};
    host.clashes = {{ini, ServiceHost::Clash::kDiffers}};
    host.texts = {{ini, c.roots}, {stateIni, c.service}, {record, recorded}};
    // "unit" fails before the unit exists and "systemctl" after it was written. Both come after
    // the files were handed over, so both need the files to be put back.
    host.failStep = c.failStep;
    InstallReport failed;
    ASSERT_FALSE(InstallService(HandedService(), host, &failed, c.failedWith));
    // An empty list shows that each file that was set aside has returned; the fake's PutBack works
    // here, so nothing should remain to be undone. The texts below prove the same for root's and
    // the service's contents.
    ASSERT_TRUE(failed.setAside.empty()) << ::testing::PrintToString(failed.done);
    EXPECT_EQ(host.texts[record], recorded) << "the failed install handed nothing";
    EXPECT_EQ(host.texts[ini], c.roots);
    EXPECT_EQ(host.texts[stateIni], c.service);

    // The same host goes on, with just the failure taken away. The second round thus runs on what
    // the failed install really left, and leftovers under a wrong name or a changed record would
    // show in its result.
    host.failStep.clear();
    EXPECT_EQ(ServiceClashes(HandedService(), host).size(), c.installed ? 0u : 1u) << "the box asks then";
    InstallReport next;
    EXPECT_EQ(InstallService(HandedService(), host, &next), c.installed) << next.failure;
    const std::string said = c.installed ? ::testing::PrintToString(next.done) : next.failure;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    if (c.installed) {
      // In the rows that install, one side at least differs from the base, so a record of this
      // install cannot equal the old one. If it did, the same change would be taken for a new one
      // at the next trip.
      EXPECT_NE(host.texts[record], recorded) << "a completed install keeps its record";
    }
  }
}

// Round trips as an administrator makes them: give the service (root's
// settings go aside), change the service's settings while it runs, take
// it back (root's come back beside the program), change root's, give it
// again. After each trip the service serves every change made on either
// side since the trip before; a key changed on both asks, naming it with
// both values (a secret's never shown), and the answer is kept for the
// next trips, which never take it back unasked.
TEST(InstallServiceTest, RoundTripsKeepEveryChangeOfEitherSide) {
  const std::string ini = "/opt/velto/VeltoDaemon.ini", stateIni = "/var/lib/velto/VeltoDaemon.ini";
  // The first line is a remark and belongs to no key. It is looked for again at the end of each
  // trip, to show that an install edits the file and does not write it afresh from the items it
  // knows.
  const std::string first = "; root's own settings\n[GLOBAL]\nPort=21\n[USER=alice|1]\nPassword=a0\nHomeDir=C:\\alice\n"
                            "[USER=bob|1]\nHomeDir=C:\\bob\n";
  struct Edit {
    const char* section;
    const char* key;
    const char* value;
  };
  // One give, change and take-back. The edits of both sides are made before the install, "asked"
  // is what an unanswered install must name, and "served" lists the values the service's file must
  // hold afterwards. Only the keys named in "served" are checked, so a trip may leave out what
  // does not concern it.
  struct Trip {
    std::vector<Edit> service, roots;  // made since the trip before
    ClashChoice answer;
    std::string asked;  // a line of the refusal when not answered; "" asks nothing
    std::map<std::string, std::string> served;
  };
  using P = ClashChoice;
  // Returns a function that pairs a fixed item name with the value it is given, so that
  // alice("C:\\a1") in the table reads as "alice's folder is this" and makes one entry of
  // "served".
  const auto value = [](const char* name) {
    return [name](const char* v) { return std::make_pair(std::string(name), std::string(v)); };
  };
  const auto alice = value("[USER=alice|1] HomeDir"), bob = value("[USER=bob|1] HomeDir"), port = value("[GLOBAL] Port");
  // Trips of a script build on each other. In the longest one the port is 21, becomes 2121 on
  // root's side, then 2200 on the service's side two trips later. There root's own file was not
  // edited for the port, so this is no conflict. In the fourth trip both sides set it, 2300 and
  // 2400, and the answer for root makes it 2300, which still stands after the fifth.
  struct Script {
    const char* name;
    std::vector<Trip> trips;
  } scripts[] = {
      {"a trip the service's side alone changed, then one root's alone changed",
       {{{{"USER=alice|1", "HomeDir", "C:\\alicenew"}}, {}, P::kRefuse, "", {alice("C:\\alicenew"), bob("C:\\bob")}},
        {{}, {{"USER=bob|1", "HomeDir", "C:\\bobnew"}}, P::kRefuse, "", {alice("C:\\alicenew"), bob("C:\\bobnew")}}}},
      {"both sides with Yes, then root's alone",
       {{{{"USER=alice|1", "HomeDir", "C:\\alicesvc"}}, {{"USER=alice|1", "HomeDir", "C:\\aliceroot"}}, P::kKeepService,
         "[USER=alice|1] HomeDir is \"C:\\aliceroot\" in root's, \"C:\\alicesvc\" in the service's", {alice("C:\\alicesvc")}},
        {{}, {{"USER=bob|1", "HomeDir", "C:\\bobnew"}}, P::kRefuse, "", {alice("C:\\alicesvc"), bob("C:\\bobnew")}}}},
      // An answer decides only the keys both changed: what one side alone
      // changed beside them comes from that side, and a key an answer
      // turned down does not come back with a later trip.
      {"answers while each side alone changed another key",
       {{{{"USER=alice|1", "HomeDir", "C:\\as"}},
         {{"USER=alice|1", "HomeDir", "C:\\ar"}, {"USER=bob|1", "HomeDir", "C:\\br"}}, P::kKeepService,
         "[USER=alice|1] HomeDir is \"C:\\ar\" in root's, \"C:\\as\" in the service's",
         {alice("C:\\as"), bob("C:\\br")}},
        {{}, {{"USER=bob|1", "HomeDir", "C:\\br2"}}, P::kRefuse, "", {alice("C:\\as"), bob("C:\\br2")}},
        {{{"USER=alice|1", "HomeDir", "C:\\as3"}, {"USER=bob|1", "HomeDir", "C:\\bs3"}},
         {{"USER=alice|1", "HomeDir", "C:\\ar3"}}, P::kKeepRoots,
         "[USER=alice|1] HomeDir is \"C:\\ar3\" in root's, \"C:\\as3\" in the service's",
         {alice("C:\\ar3"), bob("C:\\bs3")}}}},
      {"three trips and more in a row, each side changing",
       {{{{"USER=alice|1", "HomeDir", "C:\\a1"}}, {{"GLOBAL", "Port", "2121"}}, P::kRefuse, "",
         {alice("C:\\a1"), port("2121"), bob("C:\\bob")}},
        {{{"USER=bob|1", "HomeDir", "C:\\b2"}}, {}, P::kRefuse, "", {alice("C:\\a1"), port("2121"), bob("C:\\b2")}},
        {{{"GLOBAL", "Port", "2200"}}, {{"USER=alice|1", "HomeDir", "C:\\a3"}}, P::kRefuse, "",
         {alice("C:\\a3"), port("2200"), bob("C:\\b2")}},
        {{{"GLOBAL", "Port", "2400"}, {"USER=alice|1", "Password", "s-svc"}},
         {{"GLOBAL", "Port", "2300"}, {"USER=alice|1", "Password", "s-root"}}, P::kKeepRoots,
         "[GLOBAL] Port is \"2300\" in root's, \"2400\" in the service's; [USER=alice|1] Password (values not shown)",
         {alice("C:\\a3"), port("2300"), bob("C:\\b2")}},
        {{{"USER=bob|1", "HomeDir", "C:\\b5"}}, {{"USER=carol|1", "HomeDir", "C:\\c5"}}, P::kRefuse, "",
         {alice("C:\\a3"), port("2300"), bob("C:\\b5"), {"[USER=carol|1] HomeDir", "C:\\c5"}}}}},
  };
  const auto edited = [](const std::string& text, const std::vector<Edit>& edits) {
    profile_internal::ProfileEditor editor(text);
    for (const Edit& e : edits) editor.SetKey(e.section, e.key, e.value);
    return editor.Text();
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    FakeHost host;
    host.accountExists = true;
    host.rootsFiles = {ini};
    host.texts = {{ini, first}};
    // The first give meets no file of the service's: no clash is set and the state folder's name
    // is free. Root's text must therefore arrive unchanged, remark and all, and the record written
    // here is the base for the first trip.
    InstallReport given;
    ASSERT_TRUE(InstallService(HandedService(), host, &given)) << given.failure;
    ASSERT_EQ(host.texts[stateIni], first);
    int n = 0;
    for (const Trip& trip : script.trips) {
      SCOPED_TRACE("trip " + std::to_string(++n));
      // The two sides are edited from different texts. The service's edits go on from the file it
      // serves, root's from the file that was set aside at the last install. A value the service
      // took on its own is not in root's file just because a trip has passed, and the record has
      // to tell that apart from a change by root.
      host.texts[stateIni] = edited(host.texts[stateIni], trip.service);
      // The take-back: root's file of before the service comes back.
      host.texts[ini] = edited(host.texts[ini + ".before-service"], trip.roots);
      // Frees the aside name and makes the settings file root's again, as a take-back would.
      // Without these steps the next install would find an earlier set-aside file in the way, or
      // no file of root's to hand over. The clash is told to the fake by hand, since it does not
      // compare texts.
      host.texts.erase(ini + ".before-service");
      host.takenNames.erase(ini + ".before-service");
      host.rootsFiles.insert(ini);
      host.clashes[ini] = ServiceHost::Clash::kDiffers;

      EXPECT_EQ(ServiceClashes(HandedService(), host).empty(), trip.asked.empty()) << "the box asks then";
      InstallReport report;
      if (!trip.asked.empty()) {
        // Runs without an answer first and then again with one, on the same host. The refusal must
        // thus change nothing: if it moved or renamed a file, the second install would start from
        // something else and the values checked below would be wrong.
        ASSERT_FALSE(InstallService(HandedService(), host, &report)) << "unanswered, it refuses";
        EXPECT_NE(report.failure.find(trip.asked), std::string::npos) << report.failure;
        // Both passwords in the table begin with "s-", so one search covers root's and the
        // service's. The refusal has to name the key, but neither value.
        EXPECT_EQ(report.failure.find("s-"), std::string::npos) << "no secret shown";
      }
      ASSERT_TRUE(InstallService(HandedService(), host, &report, trip.answer)) << report.failure;
      // The bookkeeping list is left empty here, so that no key is hidden from the search; the
      // check is about single values and not about equality of whole files.
      const std::vector<AdministeredItem> served =
          AdministeredItems(StateFileKind::kSettings, host.texts[stateIni], {});
      for (const auto& [name, value] : trip.served) {
        const auto item =
            std::find_if(served.begin(), served.end(), [&](const AdministeredItem& i) { return i.name == name; });
        ASSERT_NE(item, served.end()) << name << " in " << host.texts[stateIni];
        EXPECT_EQ(item->value, value) << name << "\n" << ::testing::PrintToString(report.done);
      }
      EXPECT_EQ(host.texts[stateIni].rfind("; root's own settings\n", 0), 0u) << "the file's own lines stay";
    }
  }
}

// The question tells what each side changed since the last trip: what
// an earlier install kept (neither changed since) is not named.
TEST(InstallServiceTest, TheQuestionNamesOnlyWhatASideChangedSinceTheLastTrip) {
  // Each entry gives the item, the side that changed it, root's value and the service's. The set
  // has one item for each kind of outcome, plus enough on root's side to fill a long line, so the
  // wording of each group can be checked from one question.
  const std::string question = ServiceClashQuestion(
      {{"/opt/velto/VeltoDaemon.ini",
        "/var/lib/velto/VeltoDaemon.ini",
        {{"[GLOBAL] Port", ChangedSide::kBoth, "2121", "21"},
         {"[USER=alice|1] HomeDir", ChangedSide::kNeither, "C:\\old", "C:\\kept"},
         {"[USER=bob|1] HomeDir", ChangedSide::kRoots, "C:\\b2", "C:\\b"},
         {"[USER=carol|1] HomeDir", ChangedSide::kService, "C:\\c", "C:\\c2"},
         {"[USER=dave|1] Access list", ChangedSide::kMerged, "", ""},
         // Root's changes past the four names once shown: none is left out.
         {"[USER=bob|1] Password", ChangedSide::kRoots, "(not shown)", "(not shown)"},
         {"[USER=erin|1] HomeDir", ChangedSide::kRoots, "C:\\e2", "C:\\e"},
         {"[USER=frank|1] HomeDir", ChangedSide::kRoots, "C:\\f2", "C:\\f"},
         {"[USER=gina|1] HomeDir", ChangedSide::kRoots, "C:\\g2", "C:\\g"},
         {"[USER=gina|1] Note1", ChangedSide::kRoots, "\"x\"", "(not set)"}}}});
  EXPECT_NE(question.find("[GLOBAL] Port is 2121 in root's, 21 in the service's"), std::string::npos) << question;
  // Keys of one section are gathered under a single heading even when they are not next to each
  // other in the input: bob's HomeDir is third and his Password sixth, yet they read "[USER=bob|1]
  // HomeDir, Password". The line break at the end of the expected text shows that the group stops
  // there.
  EXPECT_NE(question.find("Root's either way (the service's did not change them): [USER=bob|1] HomeDir, Password; "
                          "[USER=erin|1] HomeDir; [USER=frank|1] HomeDir; [USER=gina|1] HomeDir, Note1\n"),
            std::string::npos) << question;
  EXPECT_EQ(question.find(" more"), std::string::npos) << question;
  EXPECT_NE(question.find("The service's either way (root's did not change them): [USER=carol|1] HomeDir\n"),
            std::string::npos) << question;
  EXPECT_NE(question.find("(neither changed an entry the other did): [USER=dave|1] Access list"), std::string::npos)
      << question;
  // alice's item differs between the files, "old" against "kept", but neither side changed it
  // since the last trip. It was settled by an earlier install, and naming it would ask the user
  // about something already answered.
  EXPECT_EQ(question.find("alice"), std::string::npos) << question;
}

// Numbered lists over round trips: rules and a domain's accounts are
// merged by what their entries hold, never by their numbers. Every
// addition and removal of either side is in force afterwards, or asked
// about naming the list and both values; the list has no gap, and an
// account the merged list lacks keeps no section.
TEST(InstallServiceTest, RoundTripsMergeNumberedListsByTheirEntries) {
  const std::string ini = "/opt/velto/VeltoDaemon.ini", stateIni = "/var/lib/velto/VeltoDaemon.ini",
                    record = "/opt/velto/VeltoService.handed";
  // An entry is a folder, a bar and the rights on it. The refusal on the next line has nothing
  // after its bar. The order of such entries decides which one applies, so a refusal placed before
  // or after a grant is a different rule set, not another spelling of the same one.
  const std::string a = "C:\\alice\\a|RWLP", b = "C:\\alice\\b|RWLP", home = "C:\\alice|RL";
  const std::string refusal = "C:\\alice\\b\\s|";
  const std::string accounts =
      "[Domain1]\nUser1=alice|1|0\nUser2=bob|1|0\n[USER=bob|1]\nHomeDir=C:\\bob\nAccess1=C:\\bob|RL\n";
  // Builds alice's section with her entries numbered from 1, in the order given. rules({a, home})
  // gives Access1 for a and Access2 for home, so a test speaks of the list by its entries and the
  // numbers follow.
  const auto rules = [&](const std::vector<std::string>& entries) {
    std::string text = "[USER=alice|1]\nHomeDir=C:\\alice\n";
    for (std::size_t i = 0; i < entries.size(); ++i) text += "Access" + std::to_string(i + 1) + "=" + entries[i] + "\n";
    return text;
  };
  // An edit of one side's file, as its server would write it.
  using Edit = std::function<std::string(const std::string&)>;
  // Rewrites a numbered list from 1 and then deletes the keys after its end, up to number 20.
  // Without the deleting, shortening three entries to two would leave the old third key in place.
  // A list in these tests must not grow past 20 entries, or old keys beyond that would stay.
  const auto list = [](std::string section, std::string stem, std::vector<std::string> entries) -> Edit {
    return [=](const std::string& text) {
      profile_internal::ProfileEditor editor(text);
      for (std::size_t i = 0; i < entries.size(); ++i) editor.SetKey(section, stem + std::to_string(i + 1), entries[i]);
      for (std::size_t i = entries.size(); i < 20; ++i) editor.DeleteKey(section, stem + std::to_string(i + 1));
      return editor.Text();
    };
  };
  const auto set = [](std::string section, std::string key, std::string value) -> Edit {
    return [=](const std::string& text) {
      profile_internal::ProfileEditor editor(text);
      editor.SetKey(section, key, value);
      return editor.Text();
    };
  };
  const auto drop = [](std::string section) -> Edit {
    return [=](const std::string& text) {
      profile_internal::ProfileEditor editor(text);
      editor.DeleteSection(section);
      return editor.Text();
    };
  };
  // Extends the trip of the test above with what numbered lists need: the lists expected
  // afterwards, sections that must exist or must be gone, and edits to the record itself. The last
  // are for the rows in which the record cannot be relied on for the whole list.
  struct Trip {
    std::vector<Edit> service, roots;
    ClashChoice answer;
    std::string asked;  // a line of the refusal when not answered; "" asks nothing
    std::map<std::string, std::vector<std::string>> lists;  // "[section] stem": its entries
    std::set<std::string> sections = {}, noSections = {};
    std::string reported = {};
    std::string dropped = {};  // what the refusal says a whole file would drop
    std::map<std::string, std::string> keys = {};  // "[section] key": its value then
    std::vector<Edit> record = {};  // what became of the record beside the program
  };
  using P = ClashChoice;
  const std::string aliceRules = "[USER=alice|1] Access", users = "[Domain1] User";
  const std::string aliceIPs = "[USER=alice|1] IPAccess", domainList = "[DOMAINS] Domain";
  // Two rules naming one folder.
  const std::string bRefused = "C:\\alice\\b|", bRead = "c:\\ALICE\\B|RL";
  // The fifth field of an entry is the domain's ID: "One" has 1, "Three" has 3. It names the
  // sections that belong to the domain, such as [Domain3] and [USER=tess|3], and it need not equal
  // the number of the DomainN key. gamma and delta both carry ID 4, for the rows in which two
  // sides make a domain at the same time.
  const std::string one = "0.0.0.0||2121|One|1|0|0", two = "0.0.0.0||2122|Beta Site|2|0|0",
                    three = "0.0.0.0||2123|Three|3|0|0", gamma = "0.0.0.0||2124|Gamma Site|4|0|0",
                    delta = "0.0.0.0||2125|Delta|4|0|0";
  const std::string domains = "[DOMAINS]\nDomain1=" + one + "\nDomain2=" + two + "\nDomain3=" + three + "\n" + accounts +
                              rules({a}) + "[Domain2]\nUser1=tom|1|0\nVirPath1=/a|C:\\a\nVirPath2=/b|C:\\b\n"
                              "[USER=tom|2]\nHomeDir=C:\\tom\n[Domain3]\nUser1=tess|1|0\n[USER=tess|3]\nHomeDir=C:\\tess\n"
                              "[EXTERNAL]\nClientCheckDLL1=/opt/a.so\nClientCheckDLL2=/opt/b.so\n";
  // A new domain is three edits that belong together: its entry at the end of the list, the
  // account in its own section, and that account's section, whose name ends in the domain's ID.
  // When a merge has to give the domain another ID, as Delta's 4 becomes 5, all three must follow,
  // or the account would end up in the wrong domain.
  const auto addDomain = [&](const std::string& entry, const std::vector<std::string>& list3, const std::string& id,
                             const std::string& account) {
    std::vector<std::string> entries = list3;
    entries.push_back(entry);
    return std::vector<Edit>{list("DOMAINS", "Domain", entries), set("Domain" + id, "User1", account + "|1|0"),
                             set("USER=" + account + "|" + id, "HomeDir", "C:\\" + account)};
  };
  // Takes the entry, the domain's section and its account's section away together. "Three" then
  // moves from key Domain3 to Domain2 but keeps its ID 3, so a merge that went by key numbers
  // would mistake it for a changed "Two".
  const std::vector<Edit> deleteTwo = {list("DOMAINS", "Domain", {one, three}), drop("Domain2"), drop("USER=tom|2")};
  const std::vector<Edit> deleteThree = {list("DOMAINS", "Domain", {one, two}), drop("Domain3"), drop("USER=tess|3")};
  // The record beside the program as it is, cut short or with a line
  // unreadable, or another program folder's.
  const auto recordCut = [](std::string text) { return text.substr(0, text.rfind("ACCESS2")); };
  // Makes one line unreadable by putting a backslash sequence in place of the first letter of
  // ACCESS1, and leaves the rest as it was. If the record held no such key, replace would throw
  // and the test would stop, so this row cannot pass by damaging nothing.
  const auto recordGarbled = [](std::string text) {
    const std::size_t at = text.find("ACCESS1");
    return text.replace(at, 1, "\\q");
  };
  // A well-formed record with none of this folder's accounts in it. It can be read without trouble
  // but says nothing about alice's list, so it must count as not knowing and not as "the list was
  // empty".
  const auto otherFoldersRecord = [](const std::string&) {
    const std::vector<AdministeredItem> other =
        AdministeredItems(StateFileKind::kSettings, "[Domain1]\nUser1=zed|1|0\n[USER=zed|1]\nHomeDir=C:\\z\n", {});
    return HandoverRecordText({{"VeltoDaemon.ini", HandedItems(other, other)}});
  };
  const std::vector<Edit> revokeB = {list("USER=alice|1", "Access", {a, home})};
  const std::vector<Edit> changeBob = {set("USER=bob|1", "MaxUsers", "3")};
  // Renaming an account looks like three changes: the entry is replaced at its place in the list,
  // the old section goes and a new one appears. Together with changeBob this makes a conflict over
  // one account, and the answer must bring the entry and its section from the same side.
  const std::vector<Edit> renameBob = {list("Domain1", "User", {"alice|1|0", "robert|1|0"}), drop("USER=bob|1"),
                                       set("USER=robert|1", "HomeDir", "C:\\bob")};
  // The first two rows show where the line runs. From a, home, b the service drops a and root
  // drops b; home stands between the changes, so both are applied and home remains. From a, b,
  // home the same removals touch neighbours, where the order of rules could matter, so the install
  // asks; choosing root's gives a, home.
  struct Script {
    const char* name;
    std::string first;
    std::vector<Trip> trips;
  } scripts[] = {
      {"each side revokes another grant, apart",
       accounts + rules({a, home, b}),
       {{{list("USER=alice|1", "Access", {home, b})}, {list("USER=alice|1", "Access", {a, home})}, P::kRefuse, "",
         {{aliceRules, {home}}}, {}, {}, "both, merged entry by entry: [USER=alice|1] Access list"}}},
      // Changes next to each other in a list whose order decides are asked.
      {"each side revokes another grant, next to each other",
       accounts + rules({a, b, home}),
       {{{list("USER=alice|1", "Access", {b, home})}, {list("USER=alice|1", "Access", {a, home})}, P::kKeepRoots,
         "[USER=alice|1] Access list is \"C:\\alice\\a|RWLP\" in root's, \"C:\\alice\\b|RWLP\" in the service's",
         {{aliceRules, {a, home}}}}}},
      {"one side drops the grant, the other the refusal ahead of it",
       accounts + rules({refusal, b, home}),
       {{{list("USER=alice|1", "Access", {b, home})}, {list("USER=alice|1", "Access", {refusal, home})}, P::kKeepRoots,
         "[USER=alice|1] Access list is \"C:\\alice\\b\\s|\" in root's, \"C:\\alice\\b|RWLP\" in the service's",
         {{aliceRules, {refusal, home}}}}}},
      {"root shortens the list, the service appends a refusal after it",
       accounts + rules({a, b, home}),
       {{{list("USER=alice|1", "Access", {a, b, home, refusal})}, {list("USER=alice|1", "Access", {a, b})},
         P::kKeepService, "[USER=alice|1] Access list is (removed) in root's, \"C:\\alice|RL\", \"C:\\alice\\b\\s|\" in the service's",
         {{aliceRules, {a, b, home, refusal}}}}}},
      {"root shortens the list, the service puts a refusal first",
       accounts + rules({a, b, home}),
       {{{list("USER=alice|1", "Access", {refusal, a, b, home})}, {list("USER=alice|1", "Access", {a, b})},
         P::kRefuse, "", {{aliceRules, {refusal, a, b}}}}}},
      // Two rules naming one folder stay two entries: each side dropping
      // the other one is asked, never one of them back in force unasked.
      {"two rules for one folder: root drops the refusal, the service the grant",
       accounts + rules({bRefused, b, home}),
       {{{list("USER=alice|1", "Access", {bRefused, home})}, {list("USER=alice|1", "Access", {b, home})},
         P::kKeepService,
         "[USER=alice|1] Access list is \"C:\\alice\\b|RWLP\" in root's, \"C:\\alice\\b|\" in the service's",
         {{aliceRules, {bRefused, home}}}}}},
      {"two rules for one folder spelt apart: root drops the read rule, the service the grant",
       accounts + rules({bRead, b, home}),
       {{{list("USER=alice|1", "Access", {bRead, home})}, {list("USER=alice|1", "Access", {b, home})}, P::kKeepRoots,
         "[USER=alice|1] Access list is \"C:\\alice\\b|RWLP\" in root's, \"c:\\ALICE\\B|RL\" in the service's",
         {{aliceRules, {b, home}}}}}},
      {"two rules for one folder, the grant ahead",
       accounts + rules({b, bRead, home}),
       {{{list("USER=alice|1", "Access", {bRead, home})}, {list("USER=alice|1", "Access", {b, home})}, P::kKeepService,
         "[USER=alice|1] Access list is \"C:\\alice\\b|RWLP\" in root's, \"c:\\ALICE\\B|RL\" in the service's",
         {{aliceRules, {bRead, home}}}}}},
      {"two IP rules for one address",
       accounts + rules({a}) + "IPAccess1=D|127.0.0.1\nIPAccess2=A|127.0.0.1\n",
       {{{list("USER=alice|1", "IPAccess", {"D|127.0.0.1"})}, {list("USER=alice|1", "IPAccess", {"A|127.0.0.1"})},
         P::kKeepService, "[USER=alice|1] IPAccess list is \"A|127.0.0.1\" in root's, \"D|127.0.0.1\" in the service's",
         {{aliceIPs, {"D|127.0.0.1"}}}}}},
      // Root disables alice while the service edits her IP rules: her
      // entry is root's change alone, her rules the service's.
      {"root disables alice, the service edits her IP rules",
       accounts + rules({a}) + "IPAccess1=A|127.0.0.1\n",
       {{{list("USER=alice|1", "IPAccess", {"D|10.*", "A|127.0.0.1"})},
         {list("Domain1", "User", {"alice|0|0", "bob|1|0"}), set("USER=alice|1", "Enable", "0")}, P::kRefuse, "",
         {{users, {"alice|0|0", "bob|1|0"}}, {aliceIPs, {"D|10.*", "A|127.0.0.1"}}}, {"USER=alice|1"}, {},
         "root's, changed there alone: [Domain1] User list, [USER=alice|1] Enable", {},
         {{"[USER=alice|1] Enable", "0"}}}}},
      // Domains: an entry by its ID, its sections and accounts with it.
      {"root deletes Beta Site while the service makes Gamma Site",
       domains,
       {{addDomain(gamma, {one, two, three}, "4", "gina"), deleteTwo, P::kRefuse, "",
         {{domainList, {one, three, gamma}}, {"[Domain4] User", {"gina|1|0"}}}, {"Domain4", "USER=gina|4", "Domain3"},
         {"Domain2", "USER=tom|2"}}}},
      {"root deletes Two while the service deletes Three",
       domains,
       {{deleteThree, deleteTwo, P::kRefuse, "", {{domainList, {one}}}, {"Domain1"},
         {"Domain2", "USER=tom|2", "Domain3", "USER=tess|3"}}}},
      {"both sides make a domain under one ID",
       domains,
       {{addDomain(gamma, {one, two, three}, "4", "gina"), addDomain(delta, {one, two, three}, "4", "dan"),
         P::kRefuse, "",
         {{domainList, {one, two, three, gamma, "0.0.0.0||2125|Delta|5|0|0"}}, {"[Domain4] User", {"gina|1|0"}},
          {"[Domain5] User", {"dan|1|0"}}},
         {"Domain4", "USER=gina|4", "Domain5", "USER=dan|5"}, {"USER=dan|4", "USER=gina|5"}}}},
      {"root's side makes a domain under the ID of one the service made at an earlier trip",
       domains,
       {{addDomain(gamma, {one, two, three}, "4", "gina"), {}, P::kRefuse, "", {{domainList, {one, two, three, gamma}}},
         {"Domain4", "USER=gina|4"}},
        {{}, addDomain(delta, {one, two, three}, "4", "dan"), P::kRefuse, "",
         {{domainList, {one, two, three, "0.0.0.0||2125|Delta|5|0|0", gamma}}, {"[Domain4] User", {"gina|1|0"}},
          {"[Domain5] User", {"dan|1|0"}}},
         {"Domain4", "USER=gina|4", "Domain5", "USER=dan|5"}, {"USER=dan|4"}}}},
      {"a domain's virtual folder added on one side while the other removed one",
       domains,
       {{{set("Domain2", "VirPath3", "/c|C:\\c")}, {list("Domain2", "VirPath", {"/b|C:\\b"})}, P::kRefuse, "",
         {{"[Domain2] VirPath", {"/b|C:\\b", "/c|C:\\c"}}}}}},
      {"a check library added on one side while the other removed one",
       domains,
       {{{set("EXTERNAL", "ClientCheckDLL3", "/opt/c.so")}, {list("EXTERNAL", "ClientCheckDLL", {"/opt/b.so"})},
         P::kRefuse, "", {{"[EXTERNAL] ClientCheckDLL", {"/opt/b.so", "/opt/c.so"}}}}}},
      // A record that does not tell the list whole: root's revocation is
      // asked about, never undone unasked.
      {"the record cut short",
       accounts + rules({a, b, home}),
       {{{set("GLOBAL", "Port", "2121")}, revokeB, P::kKeepRoots,
         "[USER=alice|1] Access list is (removed) in root's, \"C:\\alice\\b|RWLP\" in the service's",
         {{aliceRules, {a, home}}}, {}, {}, {}, {}, {}, {recordCut}}}},
      {"a line of the record unreadable",
       accounts + rules({a, b, home}),
       {{{set("GLOBAL", "Port", "2121")}, revokeB, P::kKeepRoots, "[USER=alice|1] Access list is",
         {{aliceRules, {a, home}}}, {}, {}, {}, {}, {}, {recordGarbled}}}},
      {"another program folder's record",
       accounts + rules({a, b, home}),
       {{{set("GLOBAL", "Port", "2121")}, revokeB, P::kKeepRoots, "[USER=alice|1] Access list is",
         {{aliceRules, {a, home}}}, {}, {}, {}, {}, {}, {otherFoldersRecord}}}},
      {"root deletes alice, the service bob",
       accounts + rules({a}),
       {{{list("Domain1", "User", {"alice|1|0"}), drop("USER=bob|1")},
         {list("Domain1", "User", {"bob|1|0"}), drop("USER=alice|1")}, P::kRefuse, "", {{users, {}}}, {},
         {"USER=alice|1", "USER=bob|1"}}}},
      {"an account the service added, then one root's side added under the same number",
       accounts + rules({a}),
       {{{list("Domain1", "User", {"alice|1|0", "bob|1|0", "svcuser1|1|0"}),
          set("USER=svcuser1|1", "HomeDir", "C:\\s")},
         {}, P::kRefuse, "", {{users, {"alice|1|0", "bob|1|0", "svcuser1|1|0"}}}, {"USER=svcuser1|1"}},
        {{},
         {list("Domain1", "User", {"alice|1|0", "bob|1|0", "rootuser2|1|0"}),
          set("USER=rootuser2|1", "HomeDir", "C:\\r")},
         P::kRefuse, "", {{users, {"alice|1|0", "bob|1|0", "rootuser2|1|0", "svcuser1|1|0"}}},
         {"USER=svcuser1|1", "USER=rootuser2|1"}}}},
      {"dave made in the service, bob deleted on root's side",
       accounts + rules({a}),
       {{{list("Domain1", "User", {"alice|1|0", "bob|1|0", "dave|1|0"}), set("USER=dave|1", "HomeDir", "C:\\d")},
         {list("Domain1", "User", {"alice|1|0"}), drop("USER=bob|1")}, P::kRefuse, "",
         {{users, {"alice|1|0", "dave|1|0"}}}, {"USER=dave|1"}, {"USER=bob|1"}}}},
      {"both sides add an account under the same number",
       accounts + rules({a}),
       {{{list("Domain1", "User", {"alice|1|0", "bob|1|0", "dave|1|0"}), set("USER=dave|1", "HomeDir", "C:\\d")},
         {list("Domain1", "User", {"alice|1|0", "bob|1|0", "erin|1|0"}), set("USER=erin|1", "HomeDir", "C:\\e")},
         P::kRefuse, "", {{users, {"alice|1|0", "bob|1|0", "dave|1|0", "erin|1|0"}}}, {"USER=dave|1", "USER=erin|1"}}}},
      {"both sides change one rule differently, root's chosen",
       accounts + rules({a, b, home}),
       {{{list("USER=alice|1", "Access", {a, "C:\\alice\\b|R", home})},
         {list("USER=alice|1", "Access", {a, "C:\\alice\\b|RL", home})}, P::kKeepRoots,
         "[USER=alice|1] Access list is \"C:\\alice\\b|RL\" in root's, \"C:\\alice\\b|R\" in the service's",
         {{aliceRules, {a, "C:\\alice\\b|RL", home}}}}}},
      {"root renames bob while the service changes him, the service's chosen",
       accounts + rules({a}),
       {{changeBob, renameBob,
         P::kKeepService, "[Domain1] User list is \"robert|1|0\" in root's, \"bob|1|0\" in the service's",
         {{users, {"alice|1|0", "bob|1|0"}}, {"[USER=bob|1] Access", {"C:\\bob|RL"}}},
         {"USER=bob|1"}, {"USER=robert|1"}}}},
      {"root renames bob while the service changes him, root's chosen",
       accounts + rules({a}),
       {{changeBob, renameBob,
         P::kKeepRoots, "[Domain1] User list is \"robert|1|0\" in root's, \"bob|1|0\" in the service's",
         {{users, {"alice|1|0", "robert|1|0"}}}, {"USER=robert|1"}, {"USER=bob|1"}}}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    FakeHost host;
    host.accountExists = true;
    host.rootsFiles = {ini};
    host.texts = {{ini, script.first}};
    InstallReport given;
    ASSERT_TRUE(InstallService(HandedService(), host, &given)) << given.failure;
    int n = 0;
    for (const Trip& trip : script.trips) {
      SCOPED_TRACE("trip " + std::to_string(++n));
      // The record is altered first, before either side's file, since it tells what both held at
      // the last install. Most trips leave this list empty and use the record as the install wrote
      // it.
      for (const Edit& edit : trip.record) host.texts[record] = edit(host.texts[record]);
      for (const Edit& edit : trip.service) host.texts[stateIni] = edit(host.texts[stateIni]);
      // Root's file starts again from the set-aside text, and root's edits are then made on it,
      // after the service's were made on the served file. The name sets are put right in the lines
      // below for the same reason as in the round trips above.
      host.texts[ini] = host.texts[ini + ".before-service"];
      for (const Edit& edit : trip.roots) host.texts[ini] = edit(host.texts[ini]);
      host.texts.erase(ini + ".before-service");
      host.takenNames.erase(ini + ".before-service");
      host.rootsFiles.insert(ini);
      host.clashes[ini] = ServiceHost::Clash::kDiffers;

      const std::vector<ClashingFile> clashes = ServiceClashes(HandedService(), host);
      EXPECT_EQ(clashes.empty(), trip.asked.empty()) << "the box asks then";
      if (!trip.asked.empty()) {
        // The question shown to the user and the refusal of the install have to contain the same
        // line, so that a front end and the command line describe a conflict in the same words.
        EXPECT_NE(ServiceClashQuestion(clashes).find(trip.asked), std::string::npos) << ServiceClashQuestion(clashes);
      }
      InstallReport report;
      if (!trip.asked.empty()) {
        ASSERT_FALSE(InstallService(HandedService(), host, &report)) << "unanswered, it refuses";
        EXPECT_NE(report.failure.find(trip.asked), std::string::npos) << report.failure;
        EXPECT_NE(report.failure.find(trip.dropped), std::string::npos) << report.failure;
      }
      ASSERT_TRUE(InstallService(HandedService(), host, &report, trip.answer)) << report.failure;
      const std::string done = ::testing::PrintToString(report.done);
      // When both sides were edited, a report that only one of them changed would hide the other's
      // edits from the reader. The two phrases are those used when one file is taken whole.
      if (!trip.service.empty() && !trip.roots.empty()) {
        EXPECT_EQ(done.find("only it changed"), std::string::npos) << done;
        EXPECT_EQ(done.find("only root's changed"), std::string::npos) << done;
      }
      if (!trip.reported.empty()) {
        EXPECT_NE(done.find(trip.reported), std::string::npos) << done;
      }
      const std::string& served = host.texts[stateIni];
      const std::vector<AdministeredItem> items = AdministeredItems(StateFileKind::kSettings, served, {});
      for (const auto& [name, expected] : trip.lists) {
        // As a reader takes it: from 1 to the first missing number, and no
        // key of the list past it.
        std::vector<std::string> entries;
        // Counts each numbered key of the list, wherever it stands, while the loop further down
        // stops at the first missing number. With Access1 and Access3 there would be 2 keys but 1
        // entry, and the comparison at the end would tell of the gap.
        std::size_t keys = 0;
        for (const AdministeredItem& item : items) {
          // Splits a name such as "[USER=alice|1] Access" after the bracket and blank, into the
          // section's part and the stem "Access". The digit test then leaves out keys that merely
          // begin with the stem, and the size test before it keeps the index in range.
          const std::string prefix = name.substr(0, name.find("] ") + 2);
          const std::string stem = name.substr(prefix.size());
          if (item.name.rfind(prefix, 0) != 0 || item.key.rfind(stem, 0) != 0 || item.key.size() == stem.size() ||
              !std::isdigit(static_cast<unsigned char>(item.key[stem.size()])))
            continue;
          ++keys;
        }
        for (int i = 1;; ++i) {
          const std::string key = name + std::to_string(i);
          const auto at =
              std::find_if(items.begin(), items.end(), [&](const AdministeredItem& it) { return it.name == key; });
          if (at == items.end()) break;
          entries.push_back(at->value);
        }
        std::vector<std::string> sorted = entries, want = expected;
        // The accounts of the first domain are compared as a set, because their order carries no
        // meaning in these tests. Other lists keep their order in the comparison; for the access
        // rules it is part of what is being tested.
        if (name == users) {  // accounts in any order
          std::sort(sorted.begin(), sorted.end());
          std::sort(want.begin(), want.end());
        }
        EXPECT_EQ(sorted, want) << name << " in\n" << served << done;
        EXPECT_EQ(keys, entries.size()) << "no gap in " << name << ":\n" << served;
      }
      for (const std::string& section : trip.sections)
        EXPECT_NE(served.find("[" + section + "]"), std::string::npos) << section << " in\n" << served;
      // A deleted account or domain must not leave its section behind, or making one of the same
      // name later would bring the old settings back to life. The closing bracket is part of the
      // search, so [Domain1] does not match a longer number.
      for (const std::string& section : trip.noSections)
        EXPECT_EQ(served.find("[" + section + "]"), std::string::npos) << section << " in\n" << served;
      for (const auto& key : trip.keys) {
        const auto at =
            std::find_if(items.begin(), items.end(), [&](const AdministeredItem& it) { return it.name == key.first; });
        ASSERT_NE(at, items.end()) << key.first << " in\n" << served;
        EXPECT_EQ(at->value, key.second) << key.first;
      }
    }
  }
}

// A settings file past any size the server writes is refused in one line
// before it is read whole; nothing moves.
TEST(InstallServiceTest, ASettingsFileTooLargeToBeRealIsRefusedUnread) {
  const std::string ini = "/opt/velto/VeltoDaemon.ini", stateIni = "/var/lib/velto/VeltoDaemon.ini";
  // Each side in turn is the oversized one, since the install has to read both. The small texts
  // stay in the fake, but ReadText refuses the huge path before it looks at them.
  for (const std::string& huge : {stateIni, ini}) {
    SCOPED_TRACE(huge);
    FakeHost host;
    host.accountExists = true;
    host.rootsFiles = {ini};
    host.takenNames = {stateIni};
    host.clashes = {{ini, ServiceHost::Clash::kDiffers}};
    host.texts = {{ini, "[GLOBAL]\nPort=21\n"}, {stateIni, "[GLOBAL]\nPort=22\n"}};
    host.hugeFiles = {huge};
    // No question is put, although the files are set to differ: a choice between two files is no
    // use when one cannot be read. The install below is given a choice on purpose and must refuse
    // all the same, which shows that an answer does not get past the limit.
    EXPECT_TRUE(ServiceClashes(HandedService(), host).empty()) << "nothing to ask: the install says why";
    InstallReport report;
    EXPECT_FALSE(InstallService(HandedService(), host, &report, ClashChoice::kKeepRoots));
    EXPECT_EQ(report.failure, huge + " holds more than 64 MiB, which no file of the server's reaches, so it was not "
                                     "read; look at it and move it away, then install again. Nothing was moved or set "
                                     "aside");
    for (const std::string& call : host.calls) EXPECT_NE(call.rfind("rename ", 0), 0u) << "nothing renamed";
    EXPECT_TRUE(host.units.empty());
  }
  // The machine's own reading stops at the size, before the content.
  TempDir dir;
  const std::string path = dir.path() + "/VeltoDaemon.ini";
  {
    std::ofstream(path) << "[GLOBAL]\n";
  }
  std::string text;
  // Stretches the file to one byte over the limit. The added part is a hole and takes no room on
  // the disk, so the test is quick and still has a file whose reported size is real. errno is
  // cleared after this, so that the EFBIG found below can come from ReadText alone.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kStateTextLimit + 1)), 0);
  errno = 0;
  EXPECT_FALSE(SystemServiceHost().ReadText(path, kNoOtherOwner, &text));
  EXPECT_EQ(errno, EFBIG);
  EXPECT_TRUE(text.empty());
}

// A step that fails after root's files went to the service puts them back
// under their names and says so; one that cannot come back is named with
// where it lies.
TEST(InstallServiceTest, AStepFailedAfterTheHandoverPutsRootsFilesBack) {
  struct Case {
    const char* step;
    bool putBackFails;
  } cases[] = {{"move", false}, {"logs", false}, {"unit", false}, {"systemctl", false}, {"logs", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + (c.putBackFails ? ", put back refused" : ""));
    FakeHost host;
    host.rootsFiles = {"/opt/velto/VeltoDaemon.ini"};
    host.presentFiles = {"/opt/velto/VirezIrez.key"};
    // The key is refused here and not the settings file. The key comes second, so root's settings
    // have already been handed over when the move fails, and there is something to put back.
    // Refusing the first file would end the install before the case under test.
    if (c.step == std::string("move")) {
      host.refusedMoves["/opt/velto/VirezIrez.key"] = "planted";
    } else {
      host.failStep = c.step;
    }
    host.failPutBack = c.putBackFails;
    InstallReport report;
    EXPECT_FALSE(InstallService(VeltoService(), host, &report));
    // The log has the three names in the order aside, original, copy. Exactly one such call is
    // expected: a second would find nothing under the aside name, and none would leave root
    // without the settings file.
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(),
                         "put back /opt/velto/VeltoDaemon.ini.before-service /opt/velto/VeltoDaemon.ini "
                         "/var/lib/velto/VeltoDaemon.ini"),
              1);
    const std::string said = ::testing::PrintToString(report.done);
    if (c.putBackFails) {
      EXPECT_NE(said.find("Could not put root's /opt/velto/VeltoDaemon.ini back (refused): it is still "
                          "/opt/velto/VeltoDaemon.ini.before-service"),
                std::string::npos)
          << said;
      // An entry that could not be undone stays in setAside, so the caller still has the three
      // names and can try again or tell the user. A successful put-back removes its entry, as the
      // other branch checks.
      ASSERT_EQ(report.setAside.size(), 1u) << "still to be undone";
    } else {
      EXPECT_NE(said.find("Put root's /opt/velto/VeltoDaemon.ini back under its name, as the install did not "
                          "complete; removed the copy /var/lib/velto/VeltoDaemon.ini."),
                std::string::npos)
          << said;
      EXPECT_TRUE(report.setAside.empty());
    }
  }
}

TEST(InstallServiceTest, TheProgramsFolderIsNeverOpenedToTheAccount) {
  // Root runs programs from that folder: whatever the account could add
  // there would run as root. Wherever the program lies, the install only
  // takes write access away.
  struct Case {
    const char* program;
    const char* folder;
  } cases[] = {{"/opt/velto/VeltoDaemon", "/opt/velto"},
               {"/opt/velto/bin/VeltoDaemon", "/opt/velto/bin"},
               {"/usr/local/sbin/VeltoDaemon", "/usr/local/sbin"},
               {"/VeltoDaemon", "/"}};
  for (const Case& c : cases) {
    FakeHost host;
    InstallReport report;
    EXPECT_TRUE(InstallService(VeltoService(c.program), host, &report)) << c.program << ": " << report.failure;
    EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), "reclaim " + std::string(c.folder) + " 998"),
              host.calls.end())
        << c.program;
    // For a program in the root folder the name must be "/VeltoDaemon.ini" and not
    // "//VeltoDaemon.ini", so the folder's "/" is replaced by nothing before the file name is
    // added. The call compared is a whole line, and a doubled slash would make it fail.
    EXPECT_NE(std::find(host.calls.begin(), host.calls.end(),
                        "move " + std::string(c.folder == std::string("/") ? "" : c.folder) +
                            "/VeltoDaemon.ini /var/lib/velto/VeltoDaemon.ini 998"),
              host.calls.end())
        << c.program;
  }
}

TEST(InstallServiceTest, AUnitOutsideTheSystemsFolderSetsUpNothingElse) {
  FakeHost host;
  // folderShared and a present settings file are set so that there would be work to do in the
  // system's folder. The single expected call shows that none of it is done: no account, no
  // folders, no moves and no systemctl. The unit still names the account, as it would on the
  // machine it is meant for.
  host.system = false;
  host.folderShared = true;
  host.presentFiles = {"/opt/velto/VeltoDaemon.ini"};
  InstallReport report;
  ASSERT_TRUE(InstallService(VeltoService(), host, &report)) << report.failure;
  const std::vector<std::string> calls = {"unit /etc/systemd/system/Velto.service"};
  EXPECT_EQ(host.calls, calls);
  EXPECT_NE(UnitOf(host).find("\nUser=velto\nGroup=velto\n"), std::string::npos);
  EXPECT_NE(report.done.back().find("no account made"), std::string::npos) << report.done.back();
  EXPECT_FALSE(report.enabled) << "not enabled: its last line says so";
}

// Most rows have one bad value among good ones: an account with a capital letter, with a line
// break, one that would read as an option, one with a blank, a line break in the display name, in
// the description or in an argument, and a program path that is not absolute. A line break is the
// dangerous kind, as what follows it would be a directive of its own.
TEST(InstallServiceTest, ValuesThatWouldAddDirectivesAreRefused) {
  struct Case {
    ServiceDefinition service;
  } cases[] = {
      {{"Velto", "Velto", "x", "/opt/velto/VeltoDaemon", "Velto", {}, {}, {}}},
      {{"Velto", "Velto", "x", "/opt/velto/VeltoDaemon", "velto\nUser=root", {}, {}, {}}},
      {{"Velto", "Velto", "x", "/opt/velto/VeltoDaemon", "-r", {}, {}, {}}},
      {{"Velto", "Velto", "x", "/opt/velto/VeltoDaemon", "a b", {}, {}, {}}},
      {{"Velto", "Velto\nExecStartPre=/bin/evil", "x", "/opt/velto/VeltoDaemon", "velto", {}, {}, {}}},
      {{"Velto", "Velto", "x\nExecStartPre=/bin/evil", "/opt/velto/VeltoDaemon", "velto", {}, {}, {}}},
      {{"Velto", "Velto", "x", "velto/VeltoDaemon", "velto", {}, {}, {}}},
      {{"Velto", "Velto", "x", "/opt/velto/VeltoDaemon", "velto", {}, {}, {"/var/lib/velto/a\nUser=root"}}},
  };
  for (const Case& c : cases) {
    // Both kinds of unit folder are tried, because outside the system's folder most steps are
    // skipped and the check of values must not be skipped with them. The log is searched for
    // "make" to show that the refusal comes before an account is created.
    for (bool system : {true, false}) {
      FakeHost host;
      host.system = system;
      InstallReport report;
      EXPECT_FALSE(InstallService(c.service, host, &report))
          << c.service.account << " " << c.service.displayName << " " << c.service.description;
      EXPECT_TRUE(host.units.empty());
      EXPECT_TRUE(std::none_of(host.calls.begin(), host.calls.end(),
                               [](const std::string& call) { return call.rfind("make ", 0) == 0; }));
    }
  }
}

TEST(ServiceControlTest, InstalledMeansAUnitFileAndOnlySystemUnitsAreControlled) {
  TempDir dir;
  setenv("VELTO_UNIT_DIR", dir.path().c_str(), 1);
  EXPECT_FALSE(IsServiceInstalled("Velto"));
  ASSERT_TRUE(InstallService({"Velto", "Velto FTP Server", "x", "/bin/true", "", {}, {}, {}}));
  EXPECT_TRUE(IsServiceInstalled("Velto"));
  // A folder with a unit's name must not count as an installed unit. The other names in the loop
  // are ones that could not be a service at all: empty, leading out of the folder, or beginning
  // with a dash, which systemctl would take for an option.
  fs::create_directory(dir.path() + "/Folder.service");
  for (const char* name : {"Folder", "", "../Velto", "-Velto", ".service"})
    EXPECT_FALSE(IsServiceInstalled(name)) << name;
  // systemd knows nothing of a unit outside its folder: nothing to start.
  EXPECT_FALSE(StartService("Velto"));
  EXPECT_FALSE(StopService("Velto"));
  // The user is told why.
  std::string why;
  // Two different reasons are expected. The unit for Velto exists, but in a folder that systemd
  // does not read; the one for Other does not exist there. The existence is therefore looked at
  // first, so that a mistyped name is not explained by the folder.
  EXPECT_FALSE(StartService("Velto", &why));
  EXPECT_EQ(why, "systemd does not read units from " + dir.path());
  EXPECT_FALSE(StopService("Other", &why));
  EXPECT_EQ(why, "the unit Other.service is not in " + dir.path());
  unsetenv("VELTO_UNIT_DIR");
}

// Follows one unit through its life in a private folder: absent, installed, removed. Removing what
// is not there counts as success, since the wanted state holds already, but a name that leads out
// of the folder is refused, and the unit is still there to be removed afterwards.
TEST(InstallServiceTest, InstalledUntilRemoved) {
  TempDir dir;
  setenv("VELTO_UNIT_DIR", dir.path().c_str(), 1);
  EXPECT_FALSE(IsServiceInstalled("Velto"));
  EXPECT_TRUE(RemoveService("Velto")) << "nothing to remove";
  ASSERT_TRUE(InstallService({"Velto", "Velto FTP Server", "Serves files", "/opt/velto/VeltoDaemon", "", {}, {}, {}}));
  EXPECT_TRUE(IsServiceInstalled("Velto"));
  EXPECT_FALSE(IsServiceInstalled("../Velto"));
  EXPECT_FALSE(RemoveService("../Velto"));
  EXPECT_TRUE(RemoveService("Velto"));
  EXPECT_FALSE(IsServiceInstalled("Velto"));
  EXPECT_FALSE(fs::exists(dir.path() + "/Velto.service"));
  unsetenv("VELTO_UNIT_DIR");
}

TEST(ModuleFileNameTest, NamesThisProgram) {
  // Compares the file name alone, as the build folder differs between machines. The expected name
  // is that of the test program itself, so the two have to be changed together.
  EXPECT_EQ(fs::path(GetModuleFileName()).filename(), "platform_test");
}

}  // namespace
}  // namespace plat
