#include "admin/client/local_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "admin/client/admin_codecs.h"
#include "admin/client/cache_fixture.h"
#include "admin/client/server_list.h"
#include "platform/planted_fifo.h"
#include "platform/profile.h"
#include "platform/settings_lock.h"
#include "platform/test_folder.h"
#include "server/runtime/daemon_names.h"
#include "server/runtime/testing/stand_in_server.h"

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
    local_->SetAnswers([this](int) { return answering_; });
    local_->SetHolderLookup([this] { return ProgramHolder(*local_, ::geteuid(), ::getegid()); });
  }
  // The stand-in server stands for the server program run on the settings
  // beside it, as uid.
  static plat::LockHolder ProgramHolder(const RLocalServer& local, uid_t uid, gid_t gid) {
    return plat::LockHolder{::getpid(), uid, gid, true, fs::weakly_canonical(local.DaemonPath()).string(), "/", {}};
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
  // A server program that is a script: its standard error and its end.
  void PlaceScript(const std::string& path, const std::string& body) {
    plat::WriteTestFile(path, "#!/bin/sh\n" + body + "\n");
    ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
  }

  fs::path root_;
  admin_test::FakeServices services_;
  std::unique_ptr<RLocalServer> local_;
  std::unique_ptr<admin_test::StandInServer> standIn_;
  pid_t child_ = 0;
  int slept_ = 0;
  bool answering_ = true;  // the server answers on its administration port
};

TEST_F(LocalServerTest, StatesFromProgramEventAndBlock) {
  EXPECT_FALSE(local_->HasLocalDaemon());
  EXPECT_EQ(local_->GetLocalServerState(), 0);
  PlaceProgram();
  EXPECT_TRUE(local_->HasLocalDaemon());
  EXPECT_EQ(local_->GetLocalServerState(), 1);
  EXPECT_TRUE(local_->Start()) << "started as a process of its own";
  EXPECT_FALSE(local_->IsDaemonRunning());
  RunStandIn(true);
  EXPECT_TRUE(local_->IsDaemonRunning());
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

// The settings file may be written by the server's account (installed as
// a service it is that account's): a process number read from it is never
// trusted, not even one that runs the server program.
TEST_F(LocalServerTest, StopAsksByTheEventAndNeverEndsAProcessByNumber) {
  PlaceProgram();
  RunStandIn(false);
  child_ = ::fork();
  if (child_ == 0) {
    ::execl(local_->DaemonPath().c_str(), "VeltoDaemon", "30", nullptr);
    ::_exit(127);
  }
  const std::string ini = local_->DaemonIniPath();
  const std::string text = "[GLOBAL]\nProcessID=" + std::to_string(child_) + "\n";
  std::ofstream(ini) << text;
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "forced" : "asked");
    local_->Stop(force);
    EXPECT_TRUE(standIn_->event->IsSet());
    EXPECT_EQ(::waitpid(child_, nullptr, WNOHANG), 0) << "the process named by ProcessID was signalled";
    EXPECT_EQ(plat::ReadTestFile(ini), text) << "the settings file is not written";
  }
}

// Ticking "Start automatically" while the server runs: the unit is written
// first, the server then stopped and started as the service. When the
// service manager refuses, the server runs as before, without the unit, and
// the manager's word is kept for the user.
TEST_F(LocalServerTest, InstallingARunningServerKeepsItServing) {
  PlaceProgram();
  const std::string install = "install Velto " + local_->DaemonPath() + " as velto";
  const struct {
    const char* what;
    bool running;
    bool stopsWhenAsked;  // the stand-in goes when its event is set
    const char* refusal;  // the service manager's word, "" when it starts the unit
    bool installed;
    std::vector<std::string> calls;
    const char* failure;
    bool answers = true;
  } cases[] = {
      {"stopped: only the unit", false, true, "", true, {install}, ""},
      {"running, the unit starts", true, true, "", true, {install, "start Velto"}, ""},
      {"running, the unit refused", true, true, "Job for Velto.service failed.", false,
       {install, "start Velto", "remove Velto"},
       "The service Velto did not start: Job for Velto.service failed.\nThe unit was removed again. The server "
       "runs as before."},
      {"running, the unit starts, nothing answers", true, true, "", false, {install, "start Velto"},
       "The service Velto started. The server does not answer on its administration port 43958 within 15 "
       "seconds. See why with: journalctl -u Velto",
       false},
      // Its files are taken only once it has stopped.
      {"running, would not stop", true, false, "", false, {},
       "The server did not stop when asked, so the service was not installed: stop it, then try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    services_ = admin_test::FakeServices();
    services_.refuseStart = c.refusal;
    answering_ = c.answers;
    if (c.running) RunStandIn(false);
    int asked = 0;
    local_->SetSleeper([&](int) {
      ++asked;
      if (c.stopsWhenAsked && standIn_ && standIn_->event->IsSet()) standIn_.reset();
    });
    EXPECT_EQ(local_->InstallService(), c.installed);
    EXPECT_EQ(local_->IsServiceInstalled(), c.installed || (c.refusal[0] == '\0' && c.stopsWhenAsked));
    EXPECT_EQ(services_.calls, c.calls);
    EXPECT_EQ(local_->LastFailure(), c.failure);
    EXPECT_EQ(asked, (!c.running ? 0 : c.stopsWhenAsked ? 1 : 15) + (c.answers ? 0 : 60))
        << "asked to stop by its event, then waited for an answer";
    standIn_.reset();
  }
  // With the unit gone, Start Server starts the program again; with a unit
  // the manager refuses, its word is what the user sees.
  answering_ = true;
  services_.installed.clear();
  EXPECT_TRUE(local_->Start());
  EXPECT_EQ(local_->LastFailure(), "");
  services_.installed.insert("Velto");
  services_.refuseStart = "Unit Velto.service has a bad setting.";
  EXPECT_FALSE(local_->Start());
  EXPECT_EQ(local_->LastFailure(), "The service Velto did not start: Unit Velto.service has a bad setting.");
}

// Start Server on a program that ends at start says so at once, in the
// program's own words; one that answers is running.
TEST_F(LocalServerTest, AServerThatEndsAtStartIsToldAtOnceInItsOwnWords) {
  const struct {
    const char* what;
    const char* body;
    bool answers;
    bool started;
    const char* failure;
  } cases[] = {
      {"refuses its settings", "echo 'starting' >&2; echo 'VeltoDaemon: cannot read the settings file /x/VeltoDaemon.ini: "
       "Permission denied' >&2; exit 1",
       false, false,
       "The server program stopped at once: VeltoDaemon: cannot read the settings file /x/VeltoDaemon.ini: "
       "Permission denied"},
      {"ends without a word", "exit 3", false, false, "The server program stopped at once and said nothing."},
      {"runs without its administration port, which another program holds",
       "printf '%s\\n' '12/16/26 10:00:00 SERVER IS NOT LISTENING: Port number 2121 is already in use!' "
       "'12/16/26 10:00:00 SERVER IS NOT LISTENING ON IP 127.0.0.1: Port number 43958 already in use!' "
       "> \"$(dirname \"$0\")/VeltoStartUpLog.txt\"; echo 'held 43958' > \"$VELTO_RUNTIME_DIR/VeltoAdminPort.state\"; "
       "exec sleep 2",
       false, false,
       "The server runs, but not on its administration port 43958: SERVER IS NOT LISTENING ON IP 127.0.0.1: Port "
       "number 43958 already in use!"},
      // The server's word decides, not the log's: reworded, the port is
      // still held at once.
      {"says the port is held in other words",
       "echo 'Port 43958 is taken' > \"$(dirname \"$0\")/VeltoStartUpLog.txt\"; "
       "echo 'held 43958' > \"$VELTO_RUNTIME_DIR/VeltoAdminPort.state\"; exec sleep 2",
       false, false, "The server runs, but not on its administration port 43958: another program holds it."},
      // The log's words alone, or a word of another port, are no word of
      // this start's: the wait goes on until the program ends.
      {"logs the words but does not say the port is held",
       "echo '12/16/26 10:00:00 SERVER IS NOT LISTENING ON IP 127.0.0.1: Port number 43958 already in use!' "
       "> \"$(dirname \"$0\")/VeltoStartUpLog.txt\"; sleep 1",
       false, false, "The server program stopped at once and said nothing."},
      {"says another port is held",
       "echo 'held 2121' > \"$VELTO_RUNTIME_DIR/VeltoAdminPort.state\"; sleep 1",
       false, false, "The server program stopped at once and said nothing."},
      // Last: its start is told before its shell has read the script, which
      // would otherwise read the next case's in its place.
      {"answers", "exec sleep 2", true, true, ""},
  };
  int asked = 0;
  local_->SetAnswers([&](int) {
    ++asked;
    return answering_;
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(local_->DaemonPath());
    fs::remove(local_->ServerFilesFolder() + "VeltoStartUpLog.txt");
    fs::remove(root_ / "run" / "VeltoAdminPort.state");
    PlaceScript(local_->DaemonPath(), c.body);
    answering_ = c.answers;
    asked = 0;
    EXPECT_EQ(local_->Start(), c.started);
    // The whole answer's wait asks the port 60 times.
    EXPECT_LT(asked, 60) << "no waiting out the answer's wait for a server that ended";
    EXPECT_EQ(local_->LastFailure(), c.failure);
  }
}

// What another account may leave at the server's settings file, in the
// program folder or in the service's state folder (its own): the local
// server's load and save take only a regular file with one name of root's
// or, in the state folder, of the account that owns it; root's file behind
// a link or a second name keeps its mode and text.
TEST_F(LocalServerTest, TheLocalServerTakesOnlyTheServersOwnSettingsFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant files of another account";
  constexpr uid_t kAccount = 65534;
  PlaceProgram();
  const fs::path state = root_ / "state";
  fs::create_directories(state);
  ASSERT_EQ(::chown(state.c_str(), kAccount, kAccount), 0);
  ASSERT_EQ(::chmod(state.c_str(), 0700), 0);
  ::setenv("VELTO_STATE_DIR", state.c_str(), 1);
  const std::string rootFile = (root_ / "root.conf").string();
  const std::string stored = "[GLOBAL]\nLocalSetupPassword=" + ScramblePassword("Secret1") + "\n";
  const struct {
    const char* what;
    bool service;  // the files lie in the state folder
    std::function<void(const std::string&)> plant;
    bool taken;
  } cases[] = {
      {"a link to root's file", false,
       [&](const std::string& p) { ASSERT_EQ(::symlink(rootFile.c_str(), p.c_str()), 0); }, false},
      {"the account's file beside the program", false,
       [&](const std::string& p) {
         plat::WriteTestFile(p, stored);
         ASSERT_EQ(::chown(p.c_str(), kAccount, kAccount), 0);
       },
       false},
      {"the account's file in its state folder", true,
       [&](const std::string& p) {
         plat::WriteTestFile(p, stored);
         ASSERT_EQ(::chown(p.c_str(), kAccount, kAccount), 0);
       },
       true},
      {"a link in the state folder", true,
       [&](const std::string& p) { ASSERT_EQ(::symlink(rootFile.c_str(), p.c_str()), 0); }, false},
      {"a second name of root's file in the state folder", true,
       [&](const std::string& p) { ASSERT_EQ(::link(rootFile.c_str(), p.c_str()), 0); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    plat::WriteTestFile(rootFile, stored);
    ASSERT_EQ(::chmod(rootFile.c_str(), 0644), 0);
    services_.installed.clear();
    if (c.service) services_.installed.insert("Velto");
    const std::string ini = local_->DaemonIniPath();
    ASSERT_EQ(ini, (c.service ? state : root_ / "prog").string() + "/VeltoDaemon.ini");
    c.plant(ini);
    ::chmod(ini.c_str(), 0644);

    RServerEntry entry;
    ASSERT_TRUE(LoadServer((root_ / "VeltoAdmin.ini").string(), *local_, kLocalServerName, &entry));
    EXPECT_EQ(entry.password, c.taken ? "Secret1" : kDefaultLocalPassword);
    entry.password = "Changed2";
    EXPECT_EQ(SaveServer((root_ / "VeltoAdmin.ini").string(), *local_, kLocalServerName, entry), c.taken);

    struct stat st {};
    ASSERT_EQ(::stat(rootFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "root's file was narrowed";
    EXPECT_EQ(plat::ReadTestFile(rootFile), stored);
    if (c.taken) {
      ASSERT_EQ(::lstat(ini.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(st.st_uid, kAccount) << "the service must still read its file";
      EXPECT_NE(plat::ReadTestFile(ini).find(ScramblePassword("Changed2")), std::string::npos);
    }
    ::unlink(ini.c_str());
  }
  ::unsetenv("VELTO_STATE_DIR");
}

// The installed service's state folder belongs to its account, which could
// leave a settings file of any size there and hold the folder's lock: the
// local server's load and save read no more than any settings file holds,
// and its save waits a few seconds for the lock, each saying why it gave up.
TEST_F(LocalServerTest, AnOversizedSettingsFileOrAHeldLockIsGivenUpWithAMessage) {
  PlaceProgram();
  const std::string ini = local_->DaemonIniPath();
  const std::string adminIni = (root_ / "VeltoAdmin.ini").string();
  plat::WriteTestFile(ini, "[GLOBAL]\nLocalSetupPortNo=2222\n");
  ASSERT_EQ(::truncate(ini.c_str(), RLocalServer::kMaxSettingsBytes + 1), 0);  // sparse
  RServerEntry entry;
  ASSERT_TRUE(LoadServer(adminIni, *local_, kLocalServerName, &entry));
  EXPECT_EQ(entry.port, kDefaultLocalPort) << "nothing was taken from it";
  EXPECT_NE(local_->SettingsProblem().find("more than 256 MiB"), std::string::npos) << local_->SettingsProblem();
  struct stat before {};
  ASSERT_EQ(::stat(ini.c_str(), &before), 0);
  entry.password = "Changed2";
  EXPECT_FALSE(SaveServer(adminIni, *local_, kLocalServerName, entry));
  EXPECT_NE(local_->SettingsProblem().find("more than 256 MiB"), std::string::npos) << local_->SettingsProblem();
  struct stat after {};
  ASSERT_EQ(::stat(ini.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
  EXPECT_EQ(after.st_size, before.st_size);
  plat::WriteTestFile(ini, "[GLOBAL]\nLocalSetupPortNo=2222\n");
  ASSERT_TRUE(LoadServer(adminIni, *local_, kLocalServerName, &entry));
  EXPECT_EQ(entry.port, 2222);
  EXPECT_EQ(local_->SettingsProblem(), "");

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  child_ = ::fork();
  if (child_ == 0) {
    const int folder = ::open((root_ / "prog").c_str(), O_RDONLY | O_DIRECTORY);
    const char done = folder >= 0 && ::flock(folder, LOCK_EX) == 0 ? 'y' : 'n';
    [[maybe_unused]] const ssize_t n = ::write(ready[1], &done, 1);
    ::pause();
    ::_exit(0);
  }
  char locked = 0;
  ASSERT_EQ(::read(ready[0], &locked, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(locked, 'y');
  entry.password = "Changed2";
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(SaveServer(adminIni, *local_, kLocalServerName, entry));
  // Gives up after its few seconds; only a wait for ever would come near this.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
  EXPECT_NE(local_->SettingsProblem().find("did not let go within a few seconds"), std::string::npos)
      << local_->SettingsProblem();
  EXPECT_EQ(plat::ReadTestFile(ini), "[GLOBAL]\nLocalSetupPortNo=2222\n");
  ::kill(child_, SIGKILL);
  ::waitpid(child_, nullptr, 0);
  child_ = 0;
  EXPECT_TRUE(SaveServer(adminIni, *local_, kLocalServerName, entry));
  EXPECT_EQ(local_->SettingsProblem(), "");
}

// The install moves the account's files beside the program into the
// state folder (root's stay where they are); a service
// manager that then refuses to start the unit (systemd does not run here)
// leaves the server to be started as it ran, from its program folder: on
// its own files, which go back first with their owner and mode, never on
// new, empty settings.
TEST_F(LocalServerTest, ARefusedServiceStartBringsTheServerBackOnItsOwnFiles) {
  PlaceProgram();
  const fs::path state = root_ / "state";
  ::setenv("VELTO_STATE_DIR", state.c_str(), 1);
  const plat::AccountIds account = ::geteuid() == 0 ? plat::AccountIds{65534, 65534, "nogroup"}
                                                     : plat::AccountIds{::geteuid(), ::getegid(), "own"};
  const std::string prog = (root_ / "prog").string() + "/";
  const std::string settings = "[GLOBAL]\nLocalSetupPortNo=2222\n";
  const struct {
    const char* what;
    bool stateCopyLost;  // what the install moved is gone from the state folder
    bool roots;          // root's files, in a folder root alone writes
    bool restartFails = false;  // the server program ends at its start again
    bool serviceBefore = false;  // the service's settings of before meet root's, which are chosen
  } cases[] = {{"moved back", false, false},
               {"the moved settings file is gone", true, false},
               {"root's files set aside and back", false, true},
               {"back, but the server ends at its start", false, false, true},
               {"root's chosen over the service's of before, which stay dated", false, true, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.roots && ::geteuid() != 0) continue;  // only root's own files are set aside
    fs::remove_all(state);
    // The files of a server that ran as the account before.
    plat::WriteTestFile(prog + "VeltoDaemon.ini", settings);
    ASSERT_EQ(::chmod((prog + "VeltoDaemon.ini").c_str(), 0600), 0);
    plat::WriteTestFile(prog + "VirezIrez.crt", "a certificate");
    ASSERT_EQ(::chmod((prog + "VirezIrez.crt").c_str(), 0644), 0);
    const uid_t owner = c.roots ? 0 : account.uid;
    for (const char* name : {"VeltoDaemon.ini", "VirezIrez.crt"}) {
      ASSERT_EQ(::lchown((prog + name).c_str(), owner, c.roots ? 0 : account.gid), 0);
    }
    struct stat before {};
    ASSERT_EQ(::lstat((prog + "VeltoDaemon.ini").c_str(), &before), 0);
    fs::remove(prog + kHandoverRecordName);
    if (c.serviceBefore) {
      fs::create_directory(state);
      ASSERT_EQ(::chown(state.c_str(), account.uid, account.gid), 0);
      plat::WriteTestFile((state / "VeltoDaemon.ini").string(), settings + "MaxUsers=9\n");
      ASSERT_EQ(::chown((state / "VeltoDaemon.ini").c_str(), account.uid, account.gid), 0);
      ASSERT_EQ(::chmod((state / "VeltoDaemon.ini").c_str(), 0600), 0);
    }
    admin_test::StagedServices services(root_ / "units", state.string(), account);
    services.refuseStart = "System has not been booted with systemd as init system (PID 1).";
    if (c.restartFails) {
      fs::remove(local_->DaemonPath());
      PlaceScript(local_->DaemonPath(), "echo 'VeltoDaemon: the settings file is refused' >&2; exit 1");
      // Started again as the account its files are.
      ASSERT_EQ(::chmod(local_->DaemonPath().c_str(), 0755), 0);
    }
    RLocalServer local(prog, services);
    if (c.serviceBefore) local.ChooseClash(false);
    // The server ran as the owner of its files; its settings, back beside
    // it, name the port where it answers, read as that owner's file.
    local.SetHolderLookup([&] { return ProgramHolder(local, owner, c.roots ? 0 : account.gid); });
    local.SetAnswers([&](int port) { return !c.restartFails && port == 2222; });
    RunStandIn(false);
    local.SetSleeper([&](int) {
      // The running server's files are taken only once it has stopped.
      EXPECT_EQ(plat::ReadTestFile(prog + "VeltoDaemon.ini"), settings);
      if (standIn_ && standIn_->event->IsSet()) standIn_.reset();
    });
    services.onStart = [&] {
      EXPECT_FALSE(fs::exists(prog + "VeltoDaemon.ini"));
      EXPECT_EQ(plat::ReadTestFile((state / "VeltoDaemon.ini").string()), settings);
      EXPECT_EQ(fs::exists(prog + "VeltoDaemon.ini.before-service"), c.roots);
      if (c.stateCopyLost) fs::remove(state / "VeltoDaemon.ini");
    };
    EXPECT_FALSE(local.InstallService());
    EXPECT_EQ(services.calls, (std::vector<std::string>{"install Velto " + local.DaemonPath() + " as velto",
                                                        "start Velto", "remove Velto"}));
    EXPECT_FALSE(local.IsServiceInstalled());
    const std::string failure = local.LastFailure();
    EXPECT_EQ(failure.rfind("The service Velto did not start: System has not been booted", 0), 0u) << failure;
    struct stat st {};
    ASSERT_EQ(::lstat((prog + "VirezIrez.crt").c_str(), &st), 0) << failure;
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_FALSE(fs::exists(state / "VirezIrez.crt"));
    EXPECT_FALSE(fs::exists(prog + "VirezIrez.crt.before-service"));
    if (c.restartFails) {
      EXPECT_NE(failure.find("\nThe unit was removed again. The server did not come back: The server program "
                             "stopped at once: VeltoDaemon: the settings file is refused\nStart it by hand with: " +
                             local.DaemonPath()),
                std::string::npos)
          << failure;
      EXPECT_EQ(failure.find("runs as before"), std::string::npos) << failure;
    } else if (!c.stateCopyLost) {
      EXPECT_NE(failure.find("The server runs as before, on its files, which are back in " + prog), std::string::npos)
          << failure;
      EXPECT_EQ(plat::ReadTestFile(prog + "VeltoDaemon.ini"), settings);
      ASSERT_EQ(::lstat((prog + "VeltoDaemon.ini").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(st.st_uid, owner);
      if (c.roots) {
        EXPECT_EQ(st.st_ino, before.st_ino) << "root's own file, not a copy";
      }
      EXPECT_FALSE(fs::exists(state / "VeltoDaemon.ini"));
      // The refusal says where the service's own settings lie now.
      const std::string dated = (state / "VeltoDaemon.ini.service-earlier-").string();
      EXPECT_EQ(failure.find("The service's " + (state / "VeltoDaemon.ini").string() + " of before stays as " +
                             dated) != std::string::npos,
                c.serviceBefore)
          << failure;
      if (c.serviceBefore) {
        EXPECT_NE(failure.find("; to give it back to the service, run: runuser -u velto -- mv -n '" + dated),
                  std::string::npos)
            << failure;
      }
    } else {
      EXPECT_NE(failure.find(prog + "VeltoDaemon.ini is gone"), std::string::npos) << failure;
      EXPECT_NE(failure.find("The server was not started again"), std::string::npos) << failure;
      EXPECT_FALSE(fs::exists(prog + "VeltoDaemon.ini")) << "no new, empty settings";
    }
    standIn_.reset();
    fs::remove(prog + "VirezIrez.crt");
  }
  ::unsetenv("VELTO_STATE_DIR");
}

// After a refused service start the server is started again only as the
// process that held its lock ran it: this program, on the settings file
// beside it, as that process's account; anything else is started by nobody.
TEST_F(LocalServerTest, AServerIsStartedAgainOnlyAsTheProcessThatHeldTheLockRanIt) {
  PlaceProgram();
  const std::string program = fs::weakly_canonical(local_->DaemonPath()).string();
  const std::string beside = fs::weakly_canonical(root_ / "prog").string() + "/VeltoDaemon.ini";
  const uid_t us = ::geteuid();
  const bool root = us == 0;
  const uid_t other = root ? 65534 : us + 1;
  const struct {
    const char* what;
    std::optional<plat::LockHolder> holder;
    bool again;
    std::optional<uid_t> as;   // the account it is started as
    std::string why;           // the end of what is said instead
    bool lowPorts = true;      // it keeps the right to bind ports below 1024
  } cases[] = {
      {"ours, on the file beside it", plat::LockHolder{7, us, 0, false, program, "/", {}}, true, std::nullopt, ""},
      {"the file beside it named", plat::LockHolder{7, us, 0, false, program, "/", {beside}}, true, std::nullopt, ""},
      {"named from its folder",
       plat::LockHolder{7, us, 0, false, program, (root_ / "prog").string(), {"VeltoDaemon.ini"}}, true, std::nullopt,
       ""},
      {"nobody holds the lock", std::nullopt, false, std::nullopt, "no process held the server's lock"},
      {"a lock another program made",
       plat::LockHolder{7, other, 0, false, "/usr/bin/python3", "/", {"-c", "hold"}}, false, std::nullopt,
       "(7) ran /usr/bin/python3, not " + local_->DaemonPath()},
      {"another settings file",
       plat::LockHolder{7, other, 0, false, program, "/", {"/srv/other/VeltoDaemon.ini"}}, false, std::nullopt,
       "(7) ran on /srv/other/VeltoDaemon.ini, not on " + beside},
      {"a switch", plat::LockHolder{7, us, 0, false, program, "/", {"/V"}}, false, std::nullopt,
       "(7) ran on /V, not on " + beside},
      {"another account", plat::LockHolder{7, other, other, true, program, "/", {}}, root,
       root ? std::optional<uid_t>(other) : std::nullopt,
       root ? "" : "(7) ran as uid " + std::to_string(other) + ", and only root starts a program as another"},
      {"another account without the port right", plat::LockHolder{7, other, other, false, program, "/", {}}, root,
       root ? std::optional<uid_t>(other) : std::nullopt,
       root ? "" : "(7) ran as uid " + std::to_string(other) + ", and only root starts a program as another", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<plat::ProgramAccount> as;
    std::string why;
    EXPECT_EQ(local_->MayStartAgainAs(c.holder, &as, &why), c.again) << why;
    EXPECT_EQ(as ? std::optional<uid_t>(as->uid) : std::nullopt, c.as);
    if (as) {
      EXPECT_EQ(as->lowPorts, c.lowPorts) << "a right it did not have";
    }
    EXPECT_TRUE(why.ends_with(c.why)) << why;
  }

  // A refused service start after a lock another program held: nothing is
  // started, and the user is told why.
  services_.refuseStart = "Job for Velto.service failed.";
  RunStandIn(false);
  local_->SetHolderLookup([&] { return cases[4].holder; });
  local_->SetSleeper([&](int) {
    if (standIn_ && standIn_->event->IsSet()) standIn_.reset();
  });
  int asked = 0;
  local_->SetAnswers([&](int) { return ++asked, true; });
  EXPECT_FALSE(local_->InstallService());
  EXPECT_EQ(asked, 0) << "a server was started";
  EXPECT_EQ(local_->LastFailure(),
            "The service Velto did not start: Job for Velto.service failed.\nThe unit was removed again. The server "
            "was not started again: the process that held the server's lock (7) ran /usr/bin/python3, not " +
                local_->DaemonPath() + ". Start it by hand with: " + local_->DaemonPath());
}

// The install's report ends with how the service is started; once
// VeltoAdmin started it, it says that instead.
TEST_F(LocalServerTest, TheInstallsReportSaysWhetherTheServiceWasStarted) {
  struct ReportingServices : admin_test::FakeServices {
    bool Install(const plat::ServiceDefinition& s, plat::InstallReport* report, plat::ClashChoice choice) override {
      report->done = {"Wrote the unit.", plat::EnabledLine("Velto")};
      report->enabled = true;
      return FakeServices::Install(s, report, choice);
    }
  };
  PlaceProgram();
  for (const bool running : {false, true}) {
    SCOPED_TRACE(running ? "running" : "stopped");
    ReportingServices services;
    RLocalServer local((root_ / "prog").string() + "/", services);
    local.SetAnswers([](int) { return true; });
    local.SetSleeper([&](int) {
      if (standIn_ && standIn_->event->IsSet()) standIn_.reset();
    });
    if (running) RunStandIn(false);
    ASSERT_TRUE(local.InstallService()) << local.LastFailure();
    EXPECT_EQ(local.LastReport(), running ? "Wrote the unit.\nEnabled Velto.service; VeltoAdmin has started it."
                                          : "Wrote the unit.\nEnabled Velto.service: \"systemctl start Velto\" "
                                            "starts it.");
    standIn_.reset();
  }
}

// Taking the service back: root's server never loads the service's files,
// so it runs again on root's own settings, set aside by the install and
// renamed back, and the user is told first where the service's are; with
// none of root's, nothing is started on new, empty settings.
TEST_F(LocalServerTest, TakingTheServiceBackRunsOnRootsOwnSettingsAndTellsWhereTheServicesAre) {
  PlaceProgram();
  const fs::path state = root_ / "state";
  ::setenv("VELTO_STATE_DIR", state.c_str(), 1);
  const std::string prog = (root_ / "prog").string() + "/";
  const std::string ours = prog + "VeltoDaemon.ini";
  const std::string theirs = (state / "VeltoDaemon.ini").string();
  const std::string roots = "[GLOBAL]\nLocalSetupPortNo=2222\n[DOMAINS]\nDomain1=127.0.0.1||2121|Test|1|0|0\n";
  const std::string services = "[GLOBAL]\nLocalSetupPortNo=3333\nHookLibrary=/var/lib/velto/hook.so\n";
  const struct {
    const char* what;
    bool aside;   // root's file lies set aside
    bool beside;  // root's file stayed under its name
    bool running;
    bool removed;
    std::string note;  // the start of what the user reads first
  } cases[] = {
      {"set aside, running", true, false, true, true,
       "The server will run on root's own settings of before the service: " + ours + ".before-service becomes " +
           ours + " again."},
      {"set aside, stopped", true, false, false, true,
       "The server will run on root's own settings of before the service"},
      {"root's file stayed", false, true, true, true,
       "The server will run on root's settings in " + ours + ", as they were before the service."},
      {"none of root's", false, false, true, false,
       "There are no settings of root's beside the server program, so the server will not be started again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(state);
    fs::create_directories(state);
    plat::WriteTestFile(theirs, services);
    fs::remove(ours);
    fs::remove(ours + ".before-service");
    if (c.aside) plat::WriteTestFile(ours + ".before-service", roots);
    if (c.beside) plat::WriteTestFile(ours, roots);
    struct stat before {};
    if (c.aside) {
      ASSERT_EQ(::lstat((ours + ".before-service").c_str(), &before), 0);
    }
    services_ = admin_test::FakeServices();
    services_.installed.insert("Velto");
    if (c.running) RunStandIn(false);
    local_->SetSleeper([&](int) {
      if (!services_.calls.empty() && services_.calls.back() == "stop Velto") standIn_.reset();
    });
    std::vector<int> asked;
    local_->SetAnswers([&](int port) {
      asked.push_back(port);
      return port == 2222;
    });

    const std::string note = local_->TakeBackNote();
    EXPECT_EQ(note.rfind(c.note, 0), 0u) << note;
    EXPECT_NE(note.find("The service's settings, with every change made while it ran as the service, stay in " +
                        theirs),
              std::string::npos)
        << note;
    EXPECT_NE(note.find("install -o root -g root -m 0600 '" + theirs + "' '" + ours + "' && install -o root -g root "
                        "-m 0644 '" + state.string() + "/VeltoDrives.txt' '" + prog + "VeltoDrives.txt'"),
              std::string::npos)
        << note;
    EXPECT_EQ(services_.calls, std::vector<std::string>{}) << "nothing switches before the user has read it";

    EXPECT_EQ(local_->RemoveService(), c.removed) << local_->LastFailure();
    EXPECT_FALSE(local_->IsServiceInstalled());
    EXPECT_EQ(plat::ReadTestFile(theirs), services) << "the service's settings stay as they are";
    if (c.aside || c.beside) {
      EXPECT_EQ(plat::ReadTestFile(ours), roots);
      EXPECT_FALSE(fs::exists(ours + ".before-service"));
      struct stat st {};
      ASSERT_EQ(::lstat(ours.c_str(), &st), 0);
      if (c.aside) {
        EXPECT_EQ(st.st_ino, before.st_ino) << "root's own file, not a copy";
        EXPECT_EQ(local_->LastReport(), ours + ".before-service is " + ours + " again.");
      }
      EXPECT_EQ(asked, c.running ? std::vector<int>{2222} : std::vector<int>{})
          << "started again on root's settings, awaited on their port";
    } else {
      EXPECT_FALSE(fs::exists(ours)) << "no new, empty settings";
      EXPECT_TRUE(asked.empty()) << "started on new, empty settings";
      EXPECT_EQ(local_->LastFailure(),
                "The unit of the service was removed. The server was not started again: there are no settings of "
                "root's in " + prog + ", and started it would make new, empty ones. The service's settings are in " +
                    theirs + ".");
    }
    standIn_.reset();
  }
  EXPECT_EQ(local_->TakeBackNote(), "") << "no service, nothing to take back";

  // Only root's own set-aside files come back: not another account's file,
  // nor a link, at the aside name.
  if (::geteuid() == 0) {
    services_.installed.insert("Velto");
    plat::WriteTestFile(prog + "VeltoRegistry.dat.before-service", "the account's");
    ASSERT_EQ(::chown((prog + "VeltoRegistry.dat.before-service").c_str(), 65534, 65534), 0);
    fs::create_symlink("/etc/shadow", prog + "VirezIrez.key.before-service");
    EXPECT_TRUE(local_->RemoveService());
    // Each is named, with why it stays.
    EXPECT_EQ(local_->LastReport(), prog + "VeltoRegistry.dat.before-service is not put back: " + prog +
                                        "VeltoRegistry.dat.before-service is not root's own plain file.\n" + prog +
                                        "VirezIrez.key.before-service is not put back: " + prog +
                                        "VirezIrez.key.before-service is not root's own plain file.");
    EXPECT_FALSE(fs::exists(prog + "VeltoRegistry.dat"));
    EXPECT_FALSE(fs::is_symlink(prog + "VirezIrez.key"));
    EXPECT_TRUE(fs::is_symlink(prog + "VirezIrez.key.before-service"));
  }
  ::unsetenv("VELTO_STATE_DIR");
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

// A server on the service's settings file (a run by hand as its account,
// whatever its runtime folder) holds the file the install would merge
// into: nothing is installed and nothing stopped, and the refusal names
// that server and the line that stops it.
TEST_F(LocalServerTest, AServerOnTheServicesSettingsFileHoldsTheInstallBack) {
  PlaceProgram();
  const fs::path state = root_ / "state";
  fs::create_directories(state);
  ::setenv("VELTO_STATE_DIR", state.c_str(), 1);
  const std::string ini = (state / kSettingsFileName).string();
  plat::NamedEvent::CreateResult result;
  int error = 0;
  auto held = plat::TakeSettingsLock(ini, {4321, ini, "/tmp/velto-999", ""}, &result, &error, nullptr);
  ASSERT_TRUE(held) << error;
  EXPECT_FALSE(local_->InstallService());
  EXPECT_EQ(local_->LastFailure(),
            "The service was not installed: a server runs on the settings file " + ini +
                " (process 4321, runtime folder /tmp/velto-999), and the install moves or merges the files it works "
                "on: stop it first with: '" + local_->DaemonPath() + "' /S '" + ini +
                "', then install again. Nothing was changed.");
  EXPECT_TRUE(services_.calls.empty()) << "nothing installed";
  held.reset();
  EXPECT_TRUE(local_->InstallService()) << local_->LastFailure();
  ::unsetenv("VELTO_STATE_DIR");
}

// A server on the settings file VeltoAdmin works on, in a runtime folder
// of its own (a run by hand as the service's account after the service
// stopped, or one given VELTO_RUNTIME_DIR), is the local server: shown
// with its figures, never started a second time, and asked to stop
// through its lock, which a service manager would not reach.
TEST_F(LocalServerTest, AServerOnOurSettingsInAFolderOfItsOwnIsShownAndStopped) {
  PlaceProgram();
  const fs::path state = root_ / "state", own = root_ / "its-run";
  fs::create_directories(state);
  ::setenv("VELTO_STATE_DIR", state.c_str(), 1);
  const struct {
    const char* what;
    bool service;       // the service is installed: its settings file is ours
    const char* noted;  // the service the server notes it runs as
    bool flagged;       // asked through its lock
    std::vector<std::string> calls;
  } cases[] = {
      {"beside the program", false, "", true, {}},
      {"the service's, run by hand", true, "", true, {}},
      {"the service's, run as the service", true, "Velto", false, {"stop Velto"}},
  };
  int answered = 0;
  local_->SetAnswers([&](int) {
    ++answered;
    return true;
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    services_ = admin_test::FakeServices();
    if (c.service) services_.installed.insert("Velto");
    fs::create_directory(own);
    StandInOnSettings server(local_->DaemonIniPath(), own.string(), c.noted);
    ASSERT_TRUE(server.made());
    ASSERT_FALSE(plat::NamedEvent::OpenEvent(kDaemonEventName)) << "no server in our runtime folder";
    EXPECT_TRUE(local_->IsDaemonRunning());
    server.figures().serverOffline = 1;
    EXPECT_EQ(local_->GetLocalServerState(), 2);
    server.figures().serverOffline = 0;
    EXPECT_EQ(local_->GetLocalServerState(), 3);
    answered = 0;
    EXPECT_TRUE(local_->Start()) << local_->LastFailure();
    EXPECT_EQ(answered, 0) << "a second server was started";
    EXPECT_TRUE(services_.calls.empty());
    local_->Stop(false);
    EXPECT_EQ(server.lock->IsSet(), c.flagged);
    EXPECT_EQ(services_.calls, c.calls);
  }
  ::unsetenv("VELTO_STATE_DIR");
}

// The runtime folder a lock's note names is believed only as the lock
// holder's own: a folder another account keeps, with a block of that
// account's under its name, shows a running server without figures.
TEST_F(LocalServerTest, FiguresComeOnlyFromTheLockHoldersOwnRuntimeFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another account";
  PlaceProgram();
  const struct {
    const char* what;
    bool foreign;  // the folder and its block handed to another account
    int state;
  } cases[] = {
      {"the holder's own folder", false, 2},
      {"another account's folder", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = root_ / (c.foreign ? "foreign-run" : "own-run");
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    StandInOnSettings server(local_->DaemonIniPath(), folder.string());
    ASSERT_TRUE(server.made());
    server.figures().serverOffline = 1;
    if (c.foreign) {
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
      const int fd = ::shm_open(("/" + PerfBlockName(folder.string())).c_str(), O_RDWR, 0);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::fchown(fd, 65534, 65534), 0);
      ::close(fd);
    }
    EXPECT_TRUE(local_->IsDaemonRunning());
    EXPECT_EQ(local_->GetLocalServerState(), c.state);
  }
}

TEST_F(LocalServerTest, InstallNeedsTheProgram) {
  EXPECT_FALSE(local_->InstallService());
  EXPECT_FALSE(local_->Start());
}

}  // namespace
