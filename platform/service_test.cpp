#include "platform/service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime_scope.h"
#include "platform/service_host.h"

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
                        "/opt/my dir/100%$HOME\"x\\VeltoDaemon", "", {}};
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
  def = {"../Velto", "x", "x", "/bin/true", "", {}};
  EXPECT_FALSE(InstallService(def));
  unsetenv("VELTO_UNIT_DIR");
}

// The machine as the install sees it, with one-shot failures.
class FakeHost : public ServiceHost {
 public:
  bool system = true;
  bool systemctl = true;
  bool accountExists = false;
  AccountIds ids{998, 997, "velto"};
  std::set<std::string> presentFiles;
  std::string failStep;  // "make", "share", "give", "logs", "unit", "systemctl"
  std::vector<std::string> calls;
  std::map<std::string, std::string> units;

  std::string UnitFolder() override { return "/etc/systemd/system"; }
  bool IsSystemUnitFolder() override { return system; }
  bool WriteUnit(const std::string& path, const std::string& text) override {
    calls.push_back("unit " + path);
    if (failStep == "unit") return false;
    units[path] = text;
    return true;
  }
  bool SystemdRuns() override { return systemctl; }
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
  bool ShareFolder(const std::string& folder, gid_t group, std::string* error) override {
    calls.push_back("share " + folder + " " + std::to_string(group));
    if (failStep == "share") *error = "refused";
    return failStep != "share";
  }
  Handover GiveFile(const std::string& path, const AccountIds& account, std::string* error) override {
    calls.push_back("give " + path + " " + std::to_string(account.uid));
    if (failStep == "give") {
      *error = path + " is a symbolic link";
      return Handover::kFailed;
    }
    return presentFiles.count(path) != 0 ? Handover::kDone : Handover::kAbsent;
  }
  bool MakeAccountFolder(const std::string& folder, const AccountIds& account, std::string* error) override {
    calls.push_back("logs " + folder + " " + std::to_string(account.uid));
    if (failStep == "logs") *error = "refused";
    return failStep != "logs";
  }
};

ServiceDefinition VeltoService(const std::string& program = "/opt/velto/VeltoDaemon") {
  return {"Velto", "Velto FTP Server", "Serves files", program, "velto",
          {"/opt/velto/VeltoDaemon.ini", "/opt/velto/VirezIrez.key"}};
}

TEST(InstallServiceTest, TheUnitRunsTheServerAsItsOwnAccount) {
  FakeHost host;
  host.presentFiles = {"/opt/velto/VirezIrez.key"};
  InstallReport report;
  ASSERT_TRUE(InstallService(VeltoService(), host, &report)) << report.failure;
  const std::string unit = host.units["/etc/systemd/system/Velto.service"];
  for (const char* line : {"[Service]\n", "Type=notify\n", "ExecStart=\"/opt/velto/VeltoDaemon\"\n",
                           "User=velto\n", "Group=velto\n",
                           "AmbientCapabilities=CAP_NET_BIND_SERVICE\n",
                           "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n", "NoNewPrivileges=yes\n",
                           "RuntimeDirectory=velto\n", "RuntimeDirectoryMode=0700\n",
                           "LogsDirectory=velto\n", "LogsDirectoryMode=0700\n",
                           "WantedBy=multi-user.target\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line << "\nin:\n" << unit;
  }
  // Each directive once: a later one of the same name would override it.
  for (const char* key : {"\nUser=", "\nGroup=", "\nAmbientCapabilities=", "\nCapabilityBoundingSet="})
    EXPECT_EQ(unit.find(key), unit.rfind(key)) << key;
  EXPECT_EQ(plat::kSystemRuntimeDirectory, std::string("/run/") + "velto")
      << "RuntimeDirectory= makes the runtime folder the server looks for by default";

  const std::vector<std::string> calls = {
      "make velto (Velto FTP Server)",
      "share /opt/velto 997",
      "give /opt/velto/VeltoDaemon.ini 998",
      "give /opt/velto/VirezIrez.key 998",
      "logs /var/log/velto 998",
      "unit /etc/systemd/system/Velto.service",
      "systemctl daemon-reload",
      "systemctl enable Velto.service"};
  EXPECT_EQ(host.calls, calls);
  const std::string said = ::testing::PrintToString(report.done);
  for (const char* text : {"Made the system account velto (uid 998)", "/opt/velto",
                           "Gave /opt/velto/VirezIrez.key to velto, owner-only", "/var/log/velto",
                           "Wrote /etc/systemd/system/Velto.service", "Enabled Velto.service"})
    EXPECT_NE(said.find(text), std::string::npos) << text << " in " << said;
  EXPECT_EQ(said.find("VeltoDaemon.ini"), std::string::npos) << "an absent file is not reported";
}

TEST(InstallServiceTest, AnExistingAccountIsUsedWithItsGroupRootIsRefused) {
  FakeHost host;
  host.accountExists = true;
  host.ids.group = "ftpd";
  InstallReport report;
  ASSERT_TRUE(InstallService(VeltoService(), host, &report)) << report.failure;
  EXPECT_EQ(host.calls.front(), "share /opt/velto 997") << "nothing made";
  EXPECT_NE(host.units.begin()->second.find("\nGroup=ftpd\n"), std::string::npos);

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
  } cases[] = {{"make", "useradd ended with 9", false}, {"share", "refused", false},
               {"give", "symbolic link", false},        {"logs", "/var/log/velto", false},
               {"unit", "cannot write", true},          {"systemctl", "enable", true}};
  for (const Case& c : cases) {
    FakeHost host;
    host.failStep = c.step;
    InstallReport report;
    EXPECT_FALSE(InstallService(VeltoService(), host, &report)) << c.step;
    EXPECT_NE(report.failure.find(c.why), std::string::npos) << c.step << ": " << report.failure;
    EXPECT_EQ(host.units.size(), c.step == std::string("systemctl") ? 1u : 0u) << c.step;
    const bool triedUnit = std::find(host.calls.begin(), host.calls.end(),
                                     "unit /etc/systemd/system/Velto.service") != host.calls.end();
    EXPECT_EQ(triedUnit, c.unitWritten) << c.step;
  }
}

TEST(InstallServiceTest, OnlyAFolderOfItsOwnIsOpenedToTheAccount) {
  // The account may add files to the program's folder: a folder that root
  // runs programs from would let it plant one.
  setenv("PATH", "/srv/tools:/usr/bin", 1);
  struct Case {
    const char* program;
    bool shared;
  } cases[] = {{"/opt/velto/VeltoDaemon", true},    {"/opt/velto/bin/VeltoDaemon", true},
               {"/usr/bin/VeltoDaemon", false},     {"/usr/local/sbin/VeltoDaemon", false},
               {"/srv/tools/VeltoDaemon", false},   {"/srv/tools/../tools/VeltoDaemon", false},
               {"/opt/VeltoDaemon", false},         {"/VeltoDaemon", false}};
  for (const Case& c : cases) {
    FakeHost host;
    InstallReport report;
    EXPECT_EQ(InstallService(VeltoService(c.program), host, &report), c.shared) << c.program;
    const bool tried = std::any_of(host.calls.begin(), host.calls.end(),
                                   [](const std::string& call) { return call.rfind("share ", 0) == 0; });
    EXPECT_EQ(tried, c.shared) << c.program;
    if (!c.shared) {
      EXPECT_NE(report.failure.find("folder of its own"), std::string::npos) << report.failure;
    }
  }
  unsetenv("PATH");
}

TEST(InstallServiceTest, AUnitOutsideTheSystemsFolderSetsUpNothingElse) {
  FakeHost host;
  host.system = false;
  InstallReport report;
  ASSERT_TRUE(InstallService(VeltoService(), host, &report)) << report.failure;
  const std::vector<std::string> calls = {"unit /etc/systemd/system/Velto.service"};
  EXPECT_EQ(host.calls, calls);
  EXPECT_NE(host.units.begin()->second.find("\nUser=velto\nGroup=velto\n"), std::string::npos);
  EXPECT_NE(report.done.back().find("no account made"), std::string::npos) << report.done.back();
}

TEST(InstallServiceTest, ValuesThatWouldAddDirectivesAreRefused) {
  struct Case {
    ServiceDefinition service;
  } cases[] = {
      {{"Velto", "Velto", "x", "/opt/velto/VeltoDaemon", "Velto", {}}},
      {{"Velto", "Velto", "x", "/opt/velto/VeltoDaemon", "velto\nUser=root", {}}},
      {{"Velto", "Velto", "x", "/opt/velto/VeltoDaemon", "-r", {}}},
      {{"Velto", "Velto", "x", "/opt/velto/VeltoDaemon", "a b", {}}},
      {{"Velto", "Velto\nExecStartPre=/bin/evil", "x", "/opt/velto/VeltoDaemon", "velto", {}}},
      {{"Velto", "Velto", "x\nExecStartPre=/bin/evil", "/opt/velto/VeltoDaemon", "velto", {}}},
      {{"Velto", "Velto", "x", "velto/VeltoDaemon", "velto", {}}},
  };
  for (const Case& c : cases) {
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
  ASSERT_TRUE(InstallService({"Velto", "Velto FTP Server", "x", "/bin/true", "", {}}));
  EXPECT_TRUE(IsServiceInstalled("Velto"));
  fs::create_directory(dir.path() + "/Folder.service");
  for (const char* name : {"Folder", "", "../Velto", "-Velto", ".service"})
    EXPECT_FALSE(IsServiceInstalled(name)) << name;
  // systemd knows nothing of a unit outside its folder: nothing to start.
  EXPECT_FALSE(StartService("Velto"));
  EXPECT_FALSE(StopService("Velto"));
  // The user is told why.
  std::string why;
  EXPECT_FALSE(StartService("Velto", &why));
  EXPECT_EQ(why, "systemd does not read units from " + dir.path());
  EXPECT_FALSE(StopService("Other", &why));
  EXPECT_EQ(why, "the unit Other.service is not in " + dir.path());
  unsetenv("VELTO_UNIT_DIR");
}

TEST(InstallServiceTest, InstalledUntilRemoved) {
  TempDir dir;
  setenv("VELTO_UNIT_DIR", dir.path().c_str(), 1);
  EXPECT_FALSE(IsServiceInstalled("Velto"));
  EXPECT_TRUE(RemoveService("Velto")) << "nothing to remove";
  ASSERT_TRUE(InstallService({"Velto", "Velto FTP Server", "Serves files", "/opt/velto/VeltoDaemon", "", {}}));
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
