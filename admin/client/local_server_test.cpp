#include "admin/client/local_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "admin/client/cache_fixture.h"
#include "platform/planted_fifo.h"
#include "platform/profile.h"

namespace {

namespace fs = std::filesystem;

// A program folder and a runtime folder of the test's own; a stand-in
// server is this test holding the server's event and performance block.
class LocalServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("admin-client-local-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "prog");
    fs::create_directories(root_ / "run");
    ::setenv("VELTO_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    local_ = std::make_unique<RLocalServer>((root_ / "prog").string() + "/", services_);
    local_->SetSleeper([this](int ms) { slept_ += ms; });
  }
  void TearDown() override {
    standIn_.reset();
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    ::unsetenv("VELTO_RUNTIME_DIR");
    fs::remove_all(root_);
  }
  void PlaceProgram() {
    fs::copy_file("/bin/sleep", local_->DaemonPath());
    fs::permissions(local_->DaemonPath(), fs::perms::owner_all);
  }
  void RunStandIn(bool offline) { standIn_ = std::make_unique<admin_test::StandInServer>(offline); }

  fs::path root_;
  admin_test::FakeServices services_;
  std::unique_ptr<RLocalServer> local_;
  std::unique_ptr<admin_test::StandInServer> standIn_;
  pid_t child_ = 0;
  int slept_ = 0;
};

TEST_F(LocalServerTest, StatesFromProgramEventAndBlock) {
  EXPECT_FALSE(local_->HasLocalDaemon());
  EXPECT_EQ(local_->GetLocalServerState(), 0);
  PlaceProgram();
  EXPECT_TRUE(local_->HasLocalDaemon());
  EXPECT_EQ(local_->GetLocalServerState(), 1);
  EXPECT_TRUE(local_->Start()) << "started as a process of its own";
  EXPECT_FALSE(IsDaemonRunning());
  RunStandIn(true);
  EXPECT_TRUE(IsDaemonRunning());
  EXPECT_EQ(local_->GetLocalServerState(), 2);
  standIn_->SetOffline(false);
  EXPECT_EQ(local_->GetLocalServerState(), 3);
  standIn_->block.reset();
  EXPECT_EQ(local_->GetLocalServerState(), 0) << "no performance block";
}

// Another account put a pipe at the block's name while the server starts
// (its event is there, its block not yet): the check answers at once, and
// sees the server once it has taken the name.
TEST_F(LocalServerTest, APipeAtTheBlocksNameHoldsNoCheck) {
  using namespace std::chrono_literals;
  PlaceProgram();
  RunStandIn(false);
  standIn_->block.reset();
  const std::string name = PerfBlockName(plat::RuntimeDirectory());
  plat::PlantedFifo fifo(name);
  ASSERT_TRUE(fifo.made());
  int state = -1;
  EXPECT_TRUE(fifo.FinishesWithin([&] { state = local_->GetLocalServerState(); }, 5s)) << "the check waits on the pipe";
  EXPECT_EQ(state, 0) << "no block yet";
  standIn_->block = plat::SharedMemory::CreateFileMapping(name, sizeof(RPerfCountBlock));
  ASSERT_TRUE(standIn_->block);
  EXPECT_EQ(local_->GetLocalServerState(), 3);
}

TEST_F(LocalServerTest, StopSetsTheEventAndForcedStopEndsOnlyTheServerProgram) {
  PlaceProgram();
  RunStandIn(false);
  local_->Stop(false);
  EXPECT_TRUE(standIn_->event->IsSet());

  // A ProcessID that names another program is not ended, but the key goes.
  const std::string ini = local_->DaemonIniPath();
  child_ = ::fork();
  if (child_ == 0) {
    ::execl("/bin/sleep", "sleep", "30", nullptr);
    ::_exit(127);
  }
  ASSERT_TRUE(plat::WritePrivateProfileString("GLOBAL", "ProcessID", std::to_string(child_).c_str(), ini.c_str()));
  local_->Stop(true);
  EXPECT_EQ(::kill(child_, 0), 0) << "/bin/sleep is not the server program";
  EXPECT_EQ(plat::GetPrivateProfileInt("GLOBAL", "ProcessID", 0, ini.c_str()), 0u);
  ::kill(child_, SIGKILL);
  ::waitpid(child_, nullptr, 0);

  // The program beside the administration program is ended.
  child_ = ::fork();
  if (child_ == 0) {
    ::execl(local_->DaemonPath().c_str(), "VeltoDaemon", "30", nullptr);
    ::_exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // until exec has run
  ASSERT_TRUE(plat::WritePrivateProfileString("GLOBAL", "ProcessID", std::to_string(child_).c_str(), ini.c_str()));
  local_->Stop(true);
  int status = 0;
  ASSERT_EQ(::waitpid(child_, &status, 0), child_);
  child_ = 0;
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST_F(LocalServerTest, ServicePathUsesTheServiceManager) {
  PlaceProgram();
  EXPECT_TRUE(local_->RemoveService()) << "not installed: nothing to do";
  ASSERT_TRUE(local_->InstallService());
  EXPECT_EQ(services_.calls, (std::vector<std::string>{"install Velto " + local_->DaemonPath() + " as velto"}));
  EXPECT_TRUE(local_->InstallService()) << "already installed";
  EXPECT_EQ(services_.calls.size(), 1u);
  EXPECT_TRUE(local_->Start());
  RunStandIn(false);
  EXPECT_TRUE(local_->Start()) << "runs already";
  local_->Stop(true);
  EXPECT_FALSE(standIn_->event->IsSet()) << "a service is stopped by its manager, never by the event";
  EXPECT_EQ(services_.calls, (std::vector<std::string>{"install Velto " + local_->DaemonPath() + " as velto",
                                                       "start Velto",
                                                       "stop Velto"}));
  // Removing a running server's service asks it to stop 15 times, a second
  // apart, then by force.
  services_.calls.clear();
  EXPECT_TRUE(local_->RemoveService());
  EXPECT_EQ(slept_, 15000);
  EXPECT_EQ(services_.calls.back(), "remove Velto");
}

TEST_F(LocalServerTest, InstallNeedsTheProgram) {
  EXPECT_FALSE(local_->InstallService());
  EXPECT_FALSE(local_->Start());
}

}  // namespace
