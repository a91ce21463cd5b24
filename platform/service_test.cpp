#include "platform/service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace plat {
namespace {

namespace fs = std::filesystem;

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
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    socklen_t length = sizeof addr;
    if (path[0] == '@') {
      addr.sun_path[0] = '\0';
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
  SERVICE_STATUS unknown;
  EXPECT_FALSE(SetServiceStatus(unknown)) << "state 0 is refused";
  EXPECT_EQ(sock.Next(), "");
}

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

TEST(ServiceModeTest, DetectedFromTheEnvironment) {
  struct Case {
    const char* notify;
    const char* invocation;
    bool service;
  } cases[] = {{nullptr, nullptr, false}, {"/run/x", nullptr, true},
               {nullptr, "abc", true},    {"", "", false}};
  for (const Case& c : cases) {
    if (c.notify) setenv("NOTIFY_SOCKET", c.notify, 1); else unsetenv("NOTIFY_SOCKET");
    if (c.invocation) setenv("INVOCATION_ID", c.invocation, 1); else unsetenv("INVOCATION_ID");
    EXPECT_EQ(IsServiceMode(), c.service)
        << (c.notify ? c.notify : "-") << " " << (c.invocation ? c.invocation : "-");
  }
  unsetenv("NOTIFY_SOCKET");
  unsetenv("INVOCATION_ID");
}

TEST(ControlChannelTest, SignalsBecomeControlsAndTheWakeUpStays) {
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
  ASSERT_EQ(raise(SIGHUP), 0) << "ignored, the process lives on";
  channel->Wake();
  EXPECT_EQ(channel->Wait(), ControlChannel::kWoken);
  EXPECT_EQ(channel->Wait(), ControlChannel::kWoken) << "stays set";
  channel.reset();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TEST(InstallServiceTest, WritesAUnitThatStartsExactlyThisPath) {
  TempDir dir;
  setenv("VELTO_UNIT_DIR", dir.path().c_str(), 1);
  ServiceDefinition def{"Velto", "Velto FTP Server", "Serves files",
                        "/opt/my dir/100%$HOME\"x\\VeltoDaemon"};
  ASSERT_TRUE(InstallService(def));
  std::ifstream in(dir.path() + "/Velto.service");
  std::stringstream text;
  text << in.rdbuf();
  const std::string unit = text.str();
  for (const char* line : {"Description=Velto FTP Server\n", "Type=notify\n",
                           "ExecStart=\"/opt/my dir/100%%$$HOME\\\"x\\\\VeltoDaemon\"\n",
                           "WantedBy=multi-user.target\n", "# Serves files\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line << "\nin:\n" << unit;
  }
  EXPECT_FALSE(fs::exists(dir.path() + "/Velto.service.tmp"));

  def.binaryPath = "/opt/a\nExecStartPre=/bin/evil";
  EXPECT_FALSE(InstallService(def)) << "a line break would add a directive";
  def = {"../Velto", "x", "x", "/bin/true"};
  EXPECT_FALSE(InstallService(def));
  unsetenv("VELTO_UNIT_DIR");
}

TEST(ServiceControlTest, InstalledMeansAUnitFileAndOnlySystemUnitsAreControlled) {
  TempDir dir;
  setenv("VELTO_UNIT_DIR", dir.path().c_str(), 1);
  EXPECT_FALSE(IsServiceInstalled("Velto"));
  ASSERT_TRUE(InstallService({"Velto", "Velto FTP Server", "x", "/bin/true"}));
  EXPECT_TRUE(IsServiceInstalled("Velto"));
  fs::create_directory(dir.path() + "/Folder.service");
  for (const char* name : {"Folder", "", "../Velto", "-Velto", ".service"})
    EXPECT_FALSE(IsServiceInstalled(name)) << name;
  // systemd knows nothing of a unit outside its folder: nothing to start.
  EXPECT_FALSE(StartService("Velto"));
  EXPECT_FALSE(StopService("Velto"));
  unsetenv("VELTO_UNIT_DIR");
}

TEST(InstallServiceTest, InstalledUntilRemoved) {
  TempDir dir;
  setenv("VELTO_UNIT_DIR", dir.path().c_str(), 1);
  EXPECT_FALSE(IsServiceInstalled("Velto"));
  EXPECT_TRUE(RemoveService("Velto")) << "nothing to remove";
  ASSERT_TRUE(InstallService({"Velto", "Velto FTP Server", "Serves files", "/opt/velto/VeltoDaemon"}));
  EXPECT_TRUE(IsServiceInstalled("Velto"));
  EXPECT_FALSE(IsServiceInstalled("../Velto"));
  EXPECT_FALSE(RemoveService("../Velto"));
  EXPECT_TRUE(RemoveService("Velto"));
  EXPECT_FALSE(IsServiceInstalled("Velto"));
  EXPECT_FALSE(fs::exists(dir.path() + "/Velto.service"));
  unsetenv("VELTO_UNIT_DIR");
}

TEST(ModuleFileNameTest, NamesThisProgram) {
  EXPECT_EQ(fs::path(GetModuleFileName()).filename(), "platform_test");
}

}  // namespace
}  // namespace plat
