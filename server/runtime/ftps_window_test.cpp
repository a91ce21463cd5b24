#include "server/runtime/ftps_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/net/thread_pool.h"
#include "common/net/win_socket.h"
#include "platform/named_event.h"
#include "server/runtime/daemon_names.h"
#include "server/runtime/daemon_state.h"
#include "server/runtime/ftps_logger.h"
#include "server/runtime/server_core.h"

namespace {

std::time_t LocalTime(int year, int month, int day, int hour, int min, int sec) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

TEST(DaemonWindowTest, ClockCheck) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    std::time_t now;
    bool plausible;
  } cases[] = {
      {0, false},
      {-1, false},
      {LocalTime(1979, 12, 31, 23, 59, 59), false},
      {LocalTime(1980, 1, 1, 0, 0, 0), true},
      {LocalTime(2035, 12, 31, 23, 59, 59), true},
      {LocalTime(2036, 1, 1, 0, 0, 0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(ClockIsPlausible(c.now), c.plausible) << c.now;
}

TEST(DaemonWindowTest, ReloadRequest) {
  struct Case {
    const char* value;
    bool reload;
  } cases[] = {{"TRUE", true}, {"yes", true}, {"Yes", true}, {"1", true},
               {"ON", false},  {"FALSE", false}, {"", false}, {"yes ", false},
               {"10", false},  {"truex", false}};
  for (const Case& c : cases) EXPECT_EQ(IsReloadRequest(c.value), c.reload) << c.value;
}

template <typename Predicate>
bool WaitFor(Predicate done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

int ProcessThreads() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// A server folder of its own for a window built by a test: the runtime
// folder and the settings file in a temporary folder, all gone after.
class WindowFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velto-window-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("VELTO_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    SettingsFilePath = root_ + "/VeltoDaemon.ini";
  }
  void TearDown() override {
    SettingsFilePath.clear();
    unsetenv("VELTO_RUNTIME_DIR");
    std::filesystem::remove_all(root_);
    std::filesystem::remove(StartUpLogPath(ProgramFolder()));  // the logger writes beside the program
  }

  std::string root_;
};

// The server built and torn down by the window itself; the objects of the
// libraries above (settings, manager, sessions) have no factories here.
TEST_F(WindowFolderTest, TeardownEndsTheAcceptorAndThePoolWorkers) {

  auto window = std::make_unique<RFTPSWindow>();
  const int before = ProcessThreads();
  {
    // Every listener is watched by the one acceptor thread.
    RWinSocket a(0, 0, RWinSocket::kTcp, 0), b(0, 0, RWinSocket::kTcp, 0);
    ASSERT_EQ(a.Listen(0, false, "127.0.0.1"), kSockOk);
    ASSERT_EQ(b.Listen(0, false, "127.0.0.1"), kSockOk);
    EXPECT_LE(ProcessThreads(), before + 1);
  }
  window.reset();
  EXPECT_TRUE(WaitFor([] { return RThreadPool::WorkerCountForTesting() == 0; }))
      << RThreadPool::WorkerCountForTesting() << " workers outlive the server";
  EXPECT_TRUE(WaitFor([&] { return ProcessThreads() < before + 1; })) << "the acceptor outlives the server";
}

// Records what the window asks of the server's core.
class RecordingCore : public RServerCore {
 public:
  explicit RecordingCore(std::vector<std::string>& writes) : writes_(writes) {}
  void LoadSettings() override {}
  void StartEventHooks() override {}
  void StartServing() override {}
  void ReloadSettings() override {}
  void OnControlSocketEvent(plat::WPARAM, plat::LPARAM) override {}
  void DeleteSession(plat::LPARAM) override {}
  void DeleteManager() override {}
  void OnEventHookAnswer(plat::WPARAM, plat::LPARAM) override {}
  void OnListenSocketEvent(plat::WPARAM, plat::LPARAM) override {}
  void OnDataSocketEvent(plat::WPARAM, plat::LPARAM) override {}
  bool SwitchTls(bool on) override { return on; }
  void StopServing() override {}
  std::string ReadGlobalKey(const char* key, const char* def) const override {
    return std::string(key) == "ReloadSettings" && reloadAsked ? "TRUE" : def;
  }
  bool WriteGlobalKey(const char* key, const char* value) override {
    writes_.push_back(std::string(key) + "=" + (value != nullptr ? value : "(deleted)"));
    if (std::string(key) == "ReloadSettings") reloadAsked = false;
    return true;
  }
  bool reloadAsked = false;

 private:
  std::vector<std::string>& writes_;
};

// The window's own keys (ProcessID at start and close, the cleared reload
// request) go through the core's writer: the window never rewrites the
// settings file itself.
TEST_F(WindowFolderTest, OwnKeysAreWrittenThroughTheCore) {
  const std::string text = "[GLOBAL]\nVersion=5.2.0.0\nReloadSettings=TRUE\n";
  std::ofstream(SettingsFilePath) << text;

  std::vector<std::string> writes;
  RecordingCore* core = nullptr;
  auto window = std::make_unique<RFTPSWindow>([&](const std::string&, plat::HWND) {
    auto made = std::make_unique<RecordingCore>(writes);
    core = made.get();
    return made;
  });
  ASSERT_NE(core, nullptr);
  const std::string pid = std::to_string(getpid());
  EXPECT_EQ(writes, std::vector<std::string>{"ProcessID=" + pid});
  core->reloadAsked = true;
  window->OnTimer();
  window->OnTimer();  // the request is gone as the core sees the file
  window->Close();
  EXPECT_EQ(writes, (std::vector<std::string>{"ProcessID=" + pid, "ReloadSettings=(deleted)",
                                              "ProcessID=(deleted)"}));
  window.reset();
  std::ifstream in(SettingsFilePath);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text) << "written by the window itself";
}

// A stop request (the server's event set by a signal or another program) is
// taken at the first tick of the shared timer after it, not at the
// window's own 4-second tick: one tick, and the window has closed.
TEST_F(WindowFolderTest, AStopRequestIsTakenAtTheNextTick) {
  plat::NamedEvent::CreateResult created;
  int error = 0;
  auto event = plat::NamedEvent::CreateEvent(kDaemonEventName, &created, &error);
  ASSERT_TRUE(event) << error;
  DaemonEvent = event.get();
  std::vector<std::string> writes;
  auto window = std::make_unique<RFTPSWindow>(
      [&](const std::string&, plat::HWND) { return std::make_unique<RecordingCore>(writes); });
  const std::string closed = "ProcessID=(deleted)";
  ListenersOpen = true;  // as the first settings applied say
  RTimer::Tick(0, 0, 0, 0);
  plat::PumpMessagesForTesting();
  EXPECT_EQ(std::count(writes.begin(), writes.end(), closed), 0) << "nothing asked yet";
  ASSERT_TRUE(event->SetEvent());
  RTimer::Tick(0, 0, 0, 0);
  plat::PumpMessagesForTesting();
  EXPECT_EQ(std::count(writes.begin(), writes.end(), closed), 1) << "closed after one tick";
  window.reset();
  DaemonEvent = nullptr;
}

}  // namespace
