/*
 * Drives a whole RTrayProgram without a real notification area, service manager or child process.
 * RecordingShell takes the icon's calls and FakeSystem notes each start and stop, while the
 * server's event and block are real named objects, so finding a running server is tested for real.
 * The environment variables set in SetUp keep runtime and log-on files inside a test folder and
 * must be in place before Start. A test then changes the surroundings, calls Tick and compares one
 * line that holds the icon, tip and menu state.
 */
#include "tray/tray_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>

#include <fstream>
#include <optional>

#include "platform/named_event.h"
#include "platform/private_file.h"
#include "platform/shared_memory.h"
#include "platform/test_folder.h"
#include "server/runtime/daemon_names.h"
#include "server/runtime/testing/stand_in_server.h"
#include "common/desktop/program_channel.h"
#include "tray/recording_shell.h"
#include "common/desktop/test_application.h"
#include "tray/tray_icon.h"
#include "tray/tray_system.h"
#include "tray/tray_texts.h"

namespace tray {
namespace {

// Answers from the fields a test sets and notes starts and stops in calls; questions such as
// IsServiceInstalled leave no entry. The fixture owns it, so the settings and the notes outlast a
// program_.reset().
class FakeSystem : public RTraySystem {
 public:
  bool IsServiceInstalled() override { return serviceInstalled; }
  bool StartService(std::string* why) override {
    // Noted before the outcome is known, so a refused start shows up in calls too.
    calls.push_back("start service");
    *why = serviceRefusal;
    return serviceRefusal.empty();
  }
  bool StopService() override {
    calls.push_back("stop service");
    return true;
  }
  bool StartProgram(const std::string& path, const std::vector<std::string>& arguments) override {
    // Keeps the file name alone, as the folder differs from run to run: ".../bin/VeltoAdmin" with
    // /n and /f becomes "run VeltoAdmin /n /f".
    std::string call = "run " + path.substr(path.rfind('/') + 1);
    for (const std::string& a : arguments) call += " " + a;
    calls.push_back(call);
    return true;
  }
  // The start itself succeeds here and the reason is left unset; a server that fails to come up is
  // played through ended instead.
  bool StartServer(const std::string& path, const std::vector<std::string>& leftOut, std::string*) override {
    std::string call = "run " + path.substr(path.rfind('/') + 1);
    for (const std::string& name : leftOut) call += " without " + name;
    calls.push_back(call);
    return true;
  }
  // Gives the same answer on every call until the test resets ended, so a failure told only once
  // shows that the program stopped asking.
  std::optional<std::string> ServerEnded() override { return ended; }
  void EndWatch() override { ++watchesEnded; }
  bool serviceInstalled = false;
  std::string serviceRefusal;        // StartService refuses with it
  std::optional<std::string> ended;  // a watched server ended, with its last line
  int watchesEnded = 0;
  std::vector<std::string> calls;
};

// A running server as the tray sees one: its event and its block.
struct FakeServer {
  // The block's name is derived from the runtime folder, so runtime must equal VELTO_RUNTIME_DIR
  // for the tray to find it. The event's name is fixed.
  explicit FakeServer(const std::string& runtime, bool withBlock = true) {
    plat::NamedEvent::CreateResult result;
    int error = 0;
    event = plat::NamedEvent::CreateEvent(kDaemonEventName, &result, &error);
    if (withBlock) block = plat::SharedMemory::CreateFileMapping(PerfBlockName(runtime), sizeof(RPerfCountBlock));
  }
  // Needs a server made with its block; with withBlock false the pointer is null.
  RPerfCountBlock& figures() { return *static_cast<RPerfCountBlock*>(block->data()); }
  std::unique_ptr<plat::NamedEvent> event;
  std::unique_ptr<plat::SharedMemory> block;
};

// The shell, system and folder are declared before program_ because it keeps references to the
// first two and uses files in the third. quit_ stays empty until the program asks to end, which
// tells "not asked" from exit code 0.
class TrayProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTrayProgram holds a QMenu, and Qt needs its application object before a widget is made.
    desktop::TestApplication();
    ASSERT_FALSE(folder_.path().empty());
    setenv("VELTO_RUNTIME_DIR", folder_.File("run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", folder_.File("config").c_str(), 1);
    // Mode 0700 matters: programs in a folder that others may write are not started.
    mkdir(folder_.File("bin").c_str(), 0700);
    Touch("bin/VeltoDaemon");
    Touch("bin/VeltoAdmin");
  }
  void TearDown() override {
    // Destroyed first, while the variables still point into the test folder and quit_, which its
    // callback writes, still exists.
    program_.reset();
    unsetenv("VELTO_RUNTIME_DIR");
    unsetenv("XDG_CONFIG_HOME");
  }
  void Touch(const std::string& name) { std::ofstream(folder_.File(name)) << "#!/bin/sh\n"; }

  RTrayProgram& Start() {
    // The assignment destroys an earlier program before Start runs on the new one, so the two do
    // not compete for the tray event.
    program_ = std::make_unique<RTrayProgram>(shell_, system_, folder_.File("bin/VeltoTray"),
                                              [this](int code) { quit_ = code; });
    EXPECT_EQ(program_->Start(), RTrayProgram::StartResult::kStarted);
    return *program_;
  }
  // One tick and what the notification area and the menu show after it.
  std::string Tick() {
    // Called directly so that no test waits for the timer's 1000 ms; the drain then lets queued Qt
    // events take effect before the state is read.
    program_->OnTimer();
    desktop::DrainEvents();
    return State();
  }
  std::string State() {
    return shell_.shown.iconName + " '" + shell_.shown.tip + "' start " +
           (program_->Action(kCmdStartDaemon)->isEnabled() ? "on" : "off") + " stop " +
           (program_->Action(kCmdStopDaemon)->isEnabled() ? "on" : "off");
  }
  // Goes through the menu item, as a user does. Tests that must reach the program whatever the
  // item's state call OnMessage instead.
  void Command(std::uint32_t command) {
    program_->Action(command)->trigger();
    desktop::DrainEvents();
  }
  std::string AutoStartEntry() {
    std::string text;
    return plat::ReadPrivateFile(folder_.File("config/autostart/VeltoTrayIcon.desktop"), &text) ? text : "<none>";
  }

  plat::TestFolder folder_;
  RecordingShell shell_;
  FakeSystem system_;
  std::unique_ptr<RTrayProgram> program_;
  std::optional<int> quit_;
};

TEST_F(TrayProgramTest, IconTooltipAndMenuFollowTheServer) {
  Start();
  EXPECT_EQ(shell_.shown.iconName, "TrayNormIcon") << "until the first look";
  EXPECT_EQ(Tick(), "TrayStoppedIcon 'Velto Stopped' start on stop off");
  {
    // Both parts are needed to count as running: without the block there are no figures to show.
    FakeServer half(folder_.File("run"), false);
    EXPECT_EQ(Tick(), "TrayStoppedIcon 'Velto Stopped' start on stop off") << "event without a block";
  }
  {
    FakeServer server(folder_.File("run"));
    EXPECT_EQ(Tick(), "TrayNormIcon 'Velto Online: 0.000 KBps 0 Socks 0 Users 0 Xfers' start off stop on");
    server.figures().currentSessions = 2;
    server.figures().socketsAlive = 4;
    server.figures().serverOffline = 1;
    // Two sessions and no transfer pick the user icon, in its offline form because the flag is
    // set.
    EXPECT_EQ(Tick(), "TrayUserOfflineIcon 'Velto Offline: 0.000 KBps 4 Socks 2 Users 0 Xfers' start off stop on");
    server.figures().downloadsInProgress = 1;
    // 12640 / 1024 is 12.34375, written "12.344" and cut to five characters, "12.34". The one
    // download outranks the two sessions in the choice of icon.
    server.figures().bandwidthBytesPerSecond = 12640;
    server.figures().serverOffline = 0;
    EXPECT_EQ(Tick(), "TrayTransIcon 'Velto Online: 12.34 KBps 4 Socks 2 Users 1 Xfers' start off stop on");
    const std::size_t calls = shell_.calls.size();
    Tick();
    EXPECT_EQ(shell_.calls.size(), calls) << "nothing changed, nothing sent";
  }
  // The scope's end took the server's event and block away, and the next tick notices.
  EXPECT_EQ(Tick(), "TrayStoppedIcon 'Velto Stopped' start on stop off");
  std::remove(folder_.File("bin/VeltoDaemon").c_str());
  // Made anew after the file is gone, so that the new program finds no server program beside it.
  program_.reset();
  Start();
  EXPECT_EQ(Tick(), "TrayStoppedIcon 'Velto Stopped' start off stop off") << "nothing to start";
  // Looked at on the tick, without a restart: an installed service can be started even with no
  // server program in the folder.
  system_.serviceInstalled = true;
  EXPECT_EQ(Tick(), "TrayStoppedIcon 'Velto Stopped' start on stop off") << "the service can be started";
}

TEST_F(TrayProgramTest, MenuStartsAndStopsTheServerAndTheAdministrator) {
  Start();
  Tick();
  Command(kCmdStartDaemon);
  Command(kCmdStopDaemon);  // greyed: nothing runs
  Command(kCmdStartAdministrator);
  // The double click arrives by way of the shell's listener and must end in the same start as the
  // menu command, hence two equal entries.
  shell_.listener(program_->icon()->id(), kMouseLeftDoubleClick);
  desktop::DrainEvents();
  EXPECT_EQ(system_.calls, (std::vector<std::string>{"run VeltoDaemon", "run VeltoAdmin /n /f",
                                                      "run VeltoAdmin /n /f"}));
  // This tick is within the 15 of kStartWatchTicks and no end was reported, so the watch has to go
  // on.
  Tick();
  EXPECT_EQ(system_.watchesEnded, 0) << "watched while it comes up";
  system_.calls.clear();
  {
    FakeServer server(folder_.File("run"));
    Tick();
    // Posted by another program while the item is greyed: the server runs.
    program_->OnMessage(desktop::WM_COMMAND, kCmdStartDaemon, 0);
    EXPECT_TRUE(system_.calls.empty());
    Command(kCmdStopDaemon);
    EXPECT_TRUE(server.event->IsSet()) << "a server that is no service is asked through its event";
    EXPECT_TRUE(system_.calls.empty());
    // The same server, but now with a service installed: the stop goes to the service manager and
    // not through the event.
    system_.serviceInstalled = true;
    Command(kCmdStopDaemon);
    EXPECT_EQ(system_.calls, std::vector<std::string>{"stop service"});
  }
  Tick();
  // The service is still marked as installed, so it is started in place of the program file.
  Command(kCmdStartDaemon);
  EXPECT_EQ(system_.calls.back(), "start service");
  EXPECT_FALSE(quit_);
}

// A server on the settings file the tray would start it on (the
// service's while the service is installed), in a runtime folder of its
// own, is the one shown and stopped; a second is not started. A folder
// its lock's note names that another account keeps, with a block of that
// account's, shows no figures.
TEST_F(TrayProgramTest, AServerOnItsSettingsInAFolderOfItsOwnIsShownAndStopped) {
  setenv("VELTO_STATE_DIR", folder_.File("state").c_str(), 1);
  mkdir(folder_.File("state").c_str(), 0700);
  Start();
  // calls holds what a stop asks of the system. An empty list means that the server is asked
  // through its lock event, even in the second case, where the service is installed but the server
  // does not note that it runs as one.
  const struct {
    const char* what;
    bool service;       // installed: the service's settings file is the one
    const char* noted;  // the service the server notes it runs as
    bool foreign;       // its folder and block handed to another account
    const char* shown;
    std::vector<std::string> calls;  // of a stop
  } cases[] = {
      {"beside the program", false, "", false, "TrayNormIcon 'Velto Online: 0.000 KBps 4 Socks 0 Users 0 Xfers' "
       "start off stop on", {}},
      {"the service's, run by hand", true, "", false, "TrayNormIcon 'Velto Online: 0.000 KBps 4 Socks 0 Users 0 "
       "Xfers' start off stop on", {}},
      {"the service's, run as the service", true, "Velto", false, "TrayNormIcon 'Velto Online: 0.000 KBps 4 Socks 0 "
       "Users 0 Xfers' start off stop on", {"stop service"}},
      {"in another account's folder", false, "", true, "TrayStoppedIcon 'Velto Stopped' start on stop off", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only root can give the folder and block to uid 65534.
    if (c.foreign && geteuid() != 0) {
      std::printf("skipped without root (no other owner can be set): %s\n", c.what);
      continue;
    }
    system_.serviceInstalled = c.service;
    system_.calls.clear();
    // The foreign case gets its own folder because "its-run" is left over from the cases before,
    // where a repeated mkdir simply fails and the folder is reused.
    const std::string own = folder_.File(c.foreign ? "foreign-run" : "its-run");
    mkdir(own.c_str(), 0700);
    StandInOnSettings server(folder_.File(c.service ? "state/VeltoDaemon.ini" : "bin/VeltoDaemon.ini"), own, c.noted);
    ASSERT_TRUE(server.made());
    // Four sockets mark this block: "4 Socks" in the tip shows that the figures came from it and
    // not from an empty one.
    server.figures().socketsAlive = 4;
    if (c.foreign) {
      ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
      // The block is a POSIX shared memory object, whose name takes a leading slash, so its owner
      // is changed through a descriptor.
      const int fd = shm_open(("/" + PerfBlockName(own)).c_str(), O_RDWR, 0);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(fchown(fd, 65534, 65534), 0);
      close(fd);
    }
    EXPECT_EQ(Tick(), c.shown);
    // In the foreign case the menu offers a start because no figures are shown, yet the start must
    // still find the server and leave it alone.
    program_->OnMessage(desktop::WM_COMMAND, kCmdStartDaemon, 0);
    EXPECT_TRUE(system_.calls.empty()) << "a second server was started";
    program_->OnMessage(desktop::WM_COMMAND, kCmdStopDaemon, 0);
    // Exactly one way of stopping is used: with "stop service" expected the lock event stays
    // unset, and with no call expected it is set.
    EXPECT_EQ(server.lock->IsSet(), c.calls.empty());
    EXPECT_EQ(system_.calls, c.calls);
  }
  // TearDown does not clear this variable, so the test does.
  unsetenv("VELTO_STATE_DIR");
}

// Started from the tray, the server serves the drive table beside its
// settings: the session's VELTO_DRIVES goes with it only while there is
// none. A start that ends at once, or a service the manager refuses, says
// why in the tip and in a message; a start that comes up clears it.
TEST_F(TrayProgramTest, ARefusedStartSaysWhyInTheTipAndAMessage) {
  Start();
  Tick();
  Command(kCmdStartDaemon);
  EXPECT_EQ(system_.calls.back(), "run VeltoDaemon") << "no drive table file yet";
  // Added while the tray runs: the drive table is looked for at each start, so the second start
  // leaves VELTO_DRIVES out.
  Touch("bin/VeltoDrives.txt");
  Command(kCmdStartDaemon);
  EXPECT_EQ(system_.calls.back(), "run VeltoDaemon without VELTO_DRIVES");
  // A reason longer than a tip is not cut short there: the tip sends the
  // reader to the message, which quotes the server's line whole.
  system_.ended = "VeltoDaemon: VELTO_DRIVES maps C=/tmp, but the settings are served with C=/srv";
  EXPECT_EQ(Tick(), "TrayStoppedIcon 'Velto Stopped: the start failed (see the message)' start on stop off");
  EXPECT_EQ(shell_.messages, std::vector<std::string>{"Velto did not start: The server program stopped at once: "
                                                      "VeltoDaemon: VELTO_DRIVES maps C=/tmp, but the settings are "
                                                      "served with C=/srv"});
  EXPECT_EQ(system_.watchesEnded, 1) << "the watch ends with the start";
  // ended is still set here, so a program that went on watching would send a second message.
  Tick();
  EXPECT_EQ(shell_.messages.size(), 1u) << "told once";
  // Cleared so that the failures below come from the service's refusal alone.
  system_.ended.reset();
  system_.serviceInstalled = true;
  system_.serviceRefusal = "Job for Velto.service failed.";
  Command(kCmdStartDaemon);
  EXPECT_EQ(Tick(), "TrayStoppedIcon 'Velto Stopped: the start failed (see the message)' start on stop off");
  EXPECT_EQ(shell_.messages.back(), "Velto did not start: The service did not start: Job for Velto.service failed.");
  // One that fits is the tip itself.
  system_.serviceRefusal = "no unit";
  Command(kCmdStartDaemon);
  // In the tip the reason follows a colon and begins in lower case, while the message above begins
  // the same words with a capital.
  EXPECT_EQ(Tick(), "TrayStoppedIcon 'Velto Stopped: the service did not start: no unit' start on stop off");
  system_.serviceRefusal.clear();
  Command(kCmdStartDaemon);
  // No server has come up yet; the accepted start alone removes the old reason.
  EXPECT_EQ(Tick(), "TrayStoppedIcon 'Velto Stopped' start on stop off") << "a new start clears it";
}

TEST_F(TrayProgramTest, WithoutTheAdministratorItsCommandIsGreyed) {
  std::remove(folder_.File("bin/VeltoAdmin").c_str());
  Start();
  EXPECT_FALSE(program_->Action(kCmdStartAdministrator)->isEnabled());
  // The double click does not pass through the greyed item, so the missing program has to be
  // noticed on this path too.
  shell_.listener(program_->icon()->id(), kMouseLeftDoubleClick);
  desktop::DrainEvents();
  EXPECT_TRUE(system_.calls.empty());
  const QList<QAction*> items = program_->menu()->actions();
  std::vector<std::string> texts;
  for (QAction* a : items) texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  // The ampersands mark the access keys S, t, o and E, which must differ within one menu.
  EXPECT_EQ(texts, (std::vector<std::string>{"&Start Administrator", "-", "S&tart Velto", "St&op Velto", "-", "&Exit"}));
}

// The administration program and the server are started only when nobody
// but root (or we) could have put them there or changed them since.
TEST_F(TrayProgramTest, ProgramsAnotherAccountCouldPlaceAreNotStarted) {
  // Either the folder's mode, the files' mode or the files' owner is wrong in a case, so each
  // check is tried by itself. The sticky bit in 01777 and 01775 does not make up for the write
  // permission.
  const struct {
    const char* what;
    mode_t folderMode;
    mode_t programMode;
    uid_t owner;  // -1: ours
  } cases[] = {
      {"programs others may write", 0755, 0777, static_cast<uid_t>(-1)},
      {"a folder others may write", 01777, 0755, static_cast<uid_t>(-1)},
      {"a folder shared with a group", 01775, 0755, static_cast<uid_t>(-1)},
      {"programs of another account", 0755, 0755, 65534},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.owner != static_cast<uid_t>(-1) && ::geteuid() != 0) continue;
    ASSERT_EQ(chmod(folder_.File("bin").c_str(), c.folderMode), 0);
    for (const char* name : {"bin/VeltoAdmin", "bin/VeltoDaemon"}) {
      ASSERT_EQ(chmod(folder_.File(name).c_str(), c.programMode), 0);
      // An id of -1 leaves that owner or group as it is, so the call also works without root in
      // the first three cases.
      ASSERT_EQ(chown(folder_.File(name).c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    }
    Start();
    Tick();
    EXPECT_FALSE(program_->Action(kCmdStartAdministrator)->isEnabled());
    // Posted past the greyed items: the refusal has to hold in the commands themselves.
    program_->OnMessage(desktop::WM_COMMAND, kCmdStartAdministrator, 0);
    program_->OnMessage(desktop::WM_COMMAND, kCmdStartDaemon, 0);
    EXPECT_TRUE(system_.calls.empty());
    program_.reset();
    for (const char* name : {"bin/VeltoAdmin", "bin/VeltoDaemon"}) {
      // Files go back to our ownership and to a mode without write access for others, or the next
      // case would fail for this one's reason.
      ASSERT_EQ(chmod(folder_.File(name).c_str(), 0644), 0);
      ASSERT_EQ(chown(folder_.File(name).c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    }
  }
  ASSERT_EQ(chmod(folder_.File("bin").c_str(), 0700), 0);
  Start();
  program_->OnMessage(desktop::WM_COMMAND, kCmdStartAdministrator, 0);
  EXPECT_EQ(system_.calls, std::vector<std::string>{"run VeltoAdmin /n /f"}) << "trusted again";
}

TEST_F(TrayProgramTest, OneTrayAtATimeAndTheWaysItEnds) {
  Start();
  EXPECT_NE(AutoStartEntry().find("Exec=\"" + folder_.File("bin/VeltoTray") + "\"\n"), std::string::npos)
      << AutoStartEntry();
  RecordingShell otherShell;
  // Never gets past the check for another tray, so its shell stays untouched and its destructor
  // has no icon to remove.
  RTrayProgram second(otherShell, system_, folder_.File("bin/VeltoTray"), [](int) {});
  EXPECT_EQ(second.Start(), RTrayProgram::StartResult::kAnotherRuns);
  EXPECT_TRUE(otherShell.calls.empty());

  // Another program closes the window.
  ASSERT_TRUE(desktop::PostProgramMessage(desktop::kTrayWindowClass, desktop::WM_CLOSE, 0, 0));
  // The posted message is delivered by the event loop, perhaps not on the first pass; the limit of
  // 50 ends the wait if it never comes.
  for (int i = 0; i < 50 && !quit_; ++i) desktop::DrainEvents();
  EXPECT_EQ(quit_, 0);
  EXPECT_FALSE(desktop::ProgramWindowExists(desktop::kTrayWindowClass));
  EXPECT_NE(AutoStartEntry(), "<none>") << "closed from outside: still started at log-on";

  // The administration program hears that the tray ends.
  std::vector<std::uint32_t> heard;
  auto admin = desktop::RProgramChannel::Listen(
      desktop::kAdminWindowClass, [&](std::uint32_t m, std::uint32_t, std::uint32_t) { heard.push_back(m); });
  ASSERT_TRUE(admin);
  program_.reset();
  for (int i = 0; i < 50 && heard.empty(); ++i) desktop::DrainEvents();
  // Written as a number, not as kTrayEndedMessage, so that a change of the constant is noticed:
  // the administration program relies on the value.
  EXPECT_EQ(heard, std::vector<std::uint32_t>{0x800A});
  EXPECT_EQ(shell_.calls.back().substr(0, 7), "delete ");

  // A second copy started with the switch s sets the tray event.
  quit_.reset();
  Start();
  ASSERT_TRUE(plat::NamedEvent::OpenEvent(kTrayEventName)->SetEvent());
  // Setting the event does nothing by itself; the program looks at it on its tick and then asks to
  // quit.
  program_->OnTimer();
  for (int i = 0; i < 50 && !quit_; ++i) desktop::DrainEvents();
  EXPECT_EQ(quit_, 0);

  // Exit from the menu: no longer started at log-on.
  quit_.reset();
  program_.reset();
  Start();
  Command(kCmdExit);
  for (int i = 0; i < 50 && !quit_; ++i) desktop::DrainEvents();
  EXPECT_EQ(quit_, 0);
  // Only the menu's Exit removes the entry; after the close from outside it was still there.
  EXPECT_EQ(AutoStartEntry(), "<none>");
}

TEST(TrayProgramSwitchTest, QuitSwitch) {
  // The first character must be / or - and the second s or S; what follows is ignored, so "-stop"
  // counts and "--s" does not.
  for (const char* yes : {"/s", "-s", "/S", "-S", "-stop"}) EXPECT_TRUE(IsQuitSwitch(yes)) << yes;
  for (const char* no : {"s", "/x", "--s", "", "/"}) EXPECT_FALSE(IsQuitSwitch(no)) << no;
}

}  // namespace
}  // namespace tray
