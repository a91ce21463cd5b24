/*
 * Drives the page of a server node through its public controls and commands and checks the result
 * in three records kept by the fixture: the dialogs shown, the requests sent to the model and the
 * calls made to the local server's control. A test selects a node to get its page, sets up answers
 * and server state, runs a command, then reads the records. Time passes by calling OnTimer()
 * directly, so a countdown of ticks needs no waiting. Changes of the connection are followed by
 * DrainEvents(), and button states that depend on idle work by RunIdle(), before anything is
 * checked.
 */
#include "admin/ui/connect_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "admin/ui/test_fixture.h"

namespace adminui {
namespace {

class ConnectPageTest : public WindowTest {
 protected:
  // Looks the node up by its shown text, so it works only while the server is still called
  // "office"; a test that renames it must keep the number from before.
  std::int32_t Office() { return Find(Root(), "office"); }
  std::int32_t Local() { return Find(Root(), "<< Local Server >>"); }
  // Compares the whole request, number and trailing 1 included: for node 5 and "connect" only
  // "connect 5 1" counts, while "connect 5 0" does not.
  bool Asked(std::int32_t node, const std::string& what) {
    for (const std::string& r : model->requests)
      if (r == what + " " + std::to_string(node) + " 1") return true;
    return false;
  }
  // Selecting the node makes the window show its page, which is then taken from the window. The
  // cast gives null when another kind of page is up, hence the ASSERT_TRUE in several tests.
  RConnectPage* Open(std::int32_t node) {
    Select(node);
    return dynamic_cast<RConnectPage*>(window->page());
  }
};

TEST_F(ConnectPageTest, FieldsAreCheckedInOrderOnApply) {
  // Listed before MakeWindow() so that the tree already holds a second remote server, the one
  // whose name the "BACKUP" row collides with.
  servers.push_back(RMemoryAdminModel::Listed("backup", "10.0.0.6", "root", 21));
  MakeWindow();
  struct Case {
    const char* name;
    const char* site;
    const char* user;
    const char* port;
    const char* message;  // nullptr: accepted
  };
  // Each refused row has a single bad box, so the message tells which check caught it. The two
  // unique-name rows differ from existing names in case only, so the comparison must ignore case.
  // Ports 0 and 65536 lie just outside the range; 1 and 65535 are its accepted ends.
  const Case cases[] = {
      {"  ", "h", "u", "21", "Please specify a name for the FTP server."},
      {"BACKUP", "h", "u", "21", "Please specify a unique name for the FTP server."},
      {"<< LOCAL SERVER >>", "h", "u", "21", "Please specify a unique name for the FTP server."},
      {"new", " ", "u", "21", "Please specify the FTP server IP name or address."},
      {"new", "h", "", "21", "Please specify a user account name."},
      {"new", "h", "u", "0", "Please specify a port number between 1 and 65535."},
      {"new", "h", "u", "65536", "Please specify a port number between 1 and 65535."},
      {"new", "h", "u", "abc", "Please specify a port number between 1 and 65535."},
      {"new", "h", "u", "65535", nullptr},
      {" office2 ", "h", "u", "1", nullptr},
  };
  // Taken once, ahead of the loop: the first accepted row renames the server to "new", after which
  // Office() would no longer find it.
  const std::int32_t office = Office();
  for (const Case& c : cases) {
    RConnectPage* page = Open(office);
    ASSERT_TRUE(page);
    page->nameEdit()->setText(c.name);
    page->siteEdit()->setText(c.site);
    page->userEdit()->setText(c.user);
    page->portEdit()->setText(c.port);
    // Text set by code is not typing: QLineEdit::setText() emits no textEdited, so the test marks
    // the page as changed itself.
    page->SetModified();
    dialogs.messages.clear();
    const bool applied = page->Apply();
    EXPECT_EQ(applied, c.message == nullptr) << c.name << "/" << c.port;
    if (c.message) {
      // Exactly one message: Apply() stops at the box it refuses and does not go on to complain
      // about others.
      ASSERT_EQ(dialogs.messages.size(), 1u) << c.name << "/" << c.port;
      EXPECT_EQ(dialogs.messages[0].text.toStdString(), c.message);
      EXPECT_EQ(dialogs.beeps.back(), MessageKind::kWarning);
    } else {
      // The name is stored without its outer blanks: " office2 " is kept, and shown in the tree,
      // as "office2".
      EXPECT_EQ(model->GetServerPayload(office)->name, QString(c.name).trimmed().toStdString());
      EXPECT_EQ(model->GetServerPayload(office)->entry.port, QString(c.port).toInt());
      EXPECT_EQ(model->requests.back(), "save " + std::to_string(office) + " 0");
      EXPECT_EQ(Item(office)->text(0), QString(c.name).trimmed());
    }
  }
}

TEST_F(ConnectPageTest, ApplyAndRestoreButtonsAreEnabledOnlyWhileSomethingChanged) {
  // Both kinds of page are tried, since the local one has boxes that are disabled and could follow
  // other rules.
  for (const std::int32_t node : {Local(), Office()}) {
    RConnectPage* page = Open(node);
    ASSERT_TRUE(page);
    window->RunIdle();
    auto* apply = page->findChild<QPushButton*>(QStringLiteral("ApplyBtn"));
    auto* restore = page->findChild<QPushButton*>(QStringLiteral("RestoreBtn"));
    ASSERT_TRUE(apply && restore);
    EXPECT_FALSE(apply->isEnabled()) << "nothing changed yet: " << node;
    EXPECT_FALSE(restore->isEnabled());

    // A key typed into the port box changes the page.
    page->portEdit()->setFocus();
    // Real key events, unlike setText(), count as the user's edit. End moves behind the last digit
    // and Backspace removes it, so 2121 would become 212.
    QTest::keyClick(page->portEdit(), Qt::Key_End);
    QTest::keyClick(page->portEdit(), Qt::Key_Backspace);
    window->RunIdle();
    EXPECT_TRUE(apply->isEnabled());
    EXPECT_TRUE(restore->isEnabled());

    QTest::mouseClick(restore, Qt::LeftButton);
    window->RunIdle();
    EXPECT_FALSE(apply->isEnabled()) << "restored: nothing changed";
    EXPECT_FALSE(restore->isEnabled());
  }
}

TEST_F(ConnectPageTest, PasswordStarsKeepTheStoredPassword) {
  // The password is put into the payload before the page opens, because the page decides on
  // opening whether to show stars. The pointer is read again after each Apply() to see what was
  // stored.
  RServerEntry* p = &model->GetServerPayload(Office())->entry;
  p->password = "secret";
  RConnectPage* page = Open(Office());
  EXPECT_EQ(page->passEdit()->text().toStdString(), RConnectPage::kStars);
  EXPECT_EQ(page->passEdit()->echoMode(), QLineEdit::Password);
  // The box still holds the stars here. Apply() must take them as "unchanged" and not store twelve
  // asterisks as the password.
  page->SetModified();
  ASSERT_TRUE(page->Apply());
  EXPECT_EQ(p->password, "secret");
  // An emptied box differs from the stars: it is a real change and clears the stored password.
  page->passEdit()->clear();
  page->SetModified();
  ASSERT_TRUE(page->Apply());
  EXPECT_EQ(p->password, "");
  // Not saving the password empties the box; the payload keeps it.
  page->passEdit()->setText("other");
  page->passChk()->setChecked(false);
  page->SetModified();
  ASSERT_TRUE(page->Apply());
  EXPECT_EQ(p->password, "other");
  EXPECT_TRUE(page->passEdit()->text().isEmpty());
}

TEST_F(ConnectPageTest, LocalServerPageShowsTheDaemonState) {
  RConnectPage* page = Open(Local());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->nameEdit()->text().toStdString(), "<< Local Server >>");
  EXPECT_FALSE(page->nameEdit()->isEnabled());
  EXPECT_FALSE(page->deleteAct()->isEnabled());
  struct Case {
    bool running;
    int offline;
    const char* text;
    bool start, stop;
  };
  // Only an offline value of 1 on a running server reads as offline; -1 and 0 both read as
  // running. An offline server still runs, so it offers Stop and not Start.
  const Case cases[] = {
      {false, -1, "Server is stopped", true, false},
      {true, -1, "Server is running", false, true},
      {true, 0, "Server is running", false, true},
      {true, 1, "Server is offline", false, true},
  };
  for (const Case& c : cases) {
    local.running = c.running;
    local.offline = c.offline;
    page->OnTimer();
    EXPECT_EQ(page->stateLabel()->text().toStdString(), c.text);
    // isVisibleTo() asks whether the button would show if the page did, so the answer does not
    // depend on the window being on screen.
    EXPECT_EQ(page->startButton()->isVisibleTo(page), c.start) << c.text;
    EXPECT_EQ(page->stopButton()->isVisibleTo(page), c.stop) << c.text;
  }
}

// Once the local server stops, or its service comes or goes, the page shows
// the port its settings hold now, not the one it ran on; what the user
// typed and has not applied stays.
TEST_F(ConnectPageTest, TheLocalPortIsTheSettingsOnesOnceStopped) {
  local.running = true;
  RConnectPage* page = Open(Local());
  page->OnTimer();
  ASSERT_EQ(page->portEdit()->text(), "43958");
  struct Step {
    const char* what;
    int settingsPort;
    bool running;
    const char* shown;
  } steps[] = {
      {"running, its settings changed", 2121, true, "43958"},
      {"stopped", 2121, false, "2121"},
      {"still stopped", 2200, false, "2121"},  // read when it stops, not on every tick
      {"running again", 2300, true, "2121"},
      {"stopped again", 2300, false, "2300"},
  };
  // The steps build on each other. The box follows the settings only on the tick that sees the
  // server go from running to stopped: 2121 appears at the first stop, 2200 and 2300 are passed
  // over, and 2300 appears at the second stop.
  for (const Step& s : steps) {
    model->localSettingsPort = s.settingsPort;
    local.running = s.running;
    page->OnTimer();
    EXPECT_EQ(page->portEdit()->text().toStdString(), s.shown) << s.what;
  }
  // The service given while stopped: its settings are the server's now.
  model->localSettingsPort = 2400;
  page->serviceChk()->setChecked(true);
  // setChecked() emits no clicked signal, so the handler is called by hand after the box is set.
  page->ServiceClicked();
  EXPECT_EQ(page->portEdit()->text().toStdString(), "2400");
  // Typed, not applied: kept over a stop.
  local.running = true;
  // This tick lets the page see the server running; without it the later tick would find no change
  // from running to stopped, and the test would prove nothing.
  page->OnTimer();
  page->portEdit()->setFocus();
  page->portEdit()->selectAll();
  QTest::keyClicks(page->portEdit(), "2500");
  ASSERT_TRUE(page->IsModified());
  model->localSettingsPort = 2600;
  local.running = false;
  page->OnTimer();
  EXPECT_EQ(page->portEdit()->text().toStdString(), "2500");
}

TEST_F(ConnectPageTest, RemoteServerStateAndButtonsFollowTheConnection) {
  const std::int32_t office = Office();
  RConnectPage* page = Open(office);
  EXPECT_FALSE(page->stateLabel()->isVisibleTo(page));
  EXPECT_TRUE(page->connectAct()->isVisible());
  struct Case {
    int level;
    int serverState;
    const char* text;
    bool stop;
  };
  // The level decides about Stop: level 1 may stop the server, levels 2 and 4 only see its state.
  // The state decides the text alone.
  const Case cases[] = {
      {1, 0, "Server is running", true},
      {1, 1, "Server is offline", true},
      {1, 2, "Server stop pending", true},
      {2, 0, "Server is running", false},
      {4, 1, "Server is offline", false},
  };
  for (const Case& c : cases) {
    model->SetConnectState(office, kConnLoggedIn, c.level);
    desktop::DrainEvents();
    // The page is fetched again because a change of the connection may have made the window build
    // a new one, which would leave the old pointer dangling.
    page = static_cast<RConnectPage*>(window->page());
    model->GetServerPayload(office)->serverState = c.serverState;
    page->OnTimer();
    window->RunIdle();
    EXPECT_EQ(page->stateLabel()->text().toStdString(), c.text) << c.level;
    EXPECT_EQ(page->stopButton()->isVisibleTo(page), c.stop) << c.level;
    EXPECT_FALSE(page->startButton()->isVisibleTo(page));
    EXPECT_TRUE(page->disconnectAct()->isVisible());
    EXPECT_FALSE(page->connectAct()->isVisible());
  }
}

TEST_F(ConnectPageTest, StopAConnectedServerSendsTheChosenCommand) {
  const std::int32_t office = Office();
  RConnectPage* page = Open(office);
  model->SetConnectState(office, kConnLoggedIn, 1);
  desktop::DrainEvents();
  struct Case {
    int mode;  // 0: Cancel
    const char* request;
  };
  // Modes 1 to 3 map to 33 to 35, but the last two are crossed: mode 4 sends 37 and mode 5 sends
  // 36. The number can't be had by adding 32 to the mode.
  const Case cases[] = {{1, "33"}, {2, "34"}, {3, "35"}, {4, "37"}, {5, "36"}, {0, nullptr}};
  for (const Case& c : cases) {
    // Plays the user: it runs with the open dialog, picks the radio button and returns the
    // dialog's result. Both returns are cast to int because a lambda without a stated return type
    // needs them to agree.
    dialogs.script = [&](QDialog& d) {
      if (c.mode == 0) return static_cast<int>(kCancel);
      static_cast<RStopSelectDialog&>(d).radio(c.mode)->setChecked(true);
      return static_cast<int>(kOk);
    };
    model->requests.clear();
    page->Stop();
    if (c.request)
      EXPECT_EQ(model->requests, std::vector<std::string>{"request " + std::to_string(office) + " " + c.request});
    else
      EXPECT_TRUE(model->requests.empty());
  }
  EXPECT_EQ(dialogs.execs.back().toStdString(), "TStopSelectForm");
}

TEST_F(ConnectPageTest, StoppingTheLocalDaemonForcesItAfterFifteenTicks) {
  local.running = true;
  RConnectPage* page = Open(Local());
  // Used up in order: the first Stop() is refused and must call nothing, the second is confirmed.
  dialogs.answers = {kNo, kYes};
  page->Stop();
  EXPECT_TRUE(local.calls.empty());
  page->Stop();
  EXPECT_EQ(dialogs.messages.back().text.toStdString(), "Are you sure you want to stop the server?");
  EXPECT_EQ(local.calls, std::vector<std::string>{"stop"});
  EXPECT_EQ(page->forcedStopCountdown(), 15);
  // The count starts at 15 and the server stays running, so 14 ticks leave it at 1 with only the
  // plain stop sent. The fifteenth sends the forced one, and -1 then marks that no countdown runs.
  for (int i = 0; i < 14; ++i) page->OnTimer();
  EXPECT_EQ(local.calls.size(), 1u);
  page->OnTimer();
  EXPECT_EQ(local.calls, (std::vector<std::string>{"stop", "stop forced"}));
  EXPECT_EQ(page->forcedStopCountdown(), -1);

  // Start: a failure says so.
  local.startWorks = false;
  local.running = false;
  page->Start();
  EXPECT_EQ(dialogs.messages.back().text.toStdString(), "Unable to start server! Server executable missing?");
}

TEST_F(ConnectPageTest, ServiceBoxAsksBeforeStoppingARunningServer) {
  local.running = true;
  RConnectPage* page = Open(Local());
  dialogs.answers = {kNo};
  page->serviceChk()->setChecked(true);
  page->ServiceClicked();
  EXPECT_TRUE(local.calls.empty());
  page->OnTimer();  // the next tick sets the box back
  EXPECT_FALSE(page->serviceChk()->isChecked());
  dialogs.answers = {kYes};
  page->serviceChk()->setChecked(true);
  page->ServiceClicked();
  // The running server is replaced by the service: install comes first, then the start.
  EXPECT_EQ(local.calls, (std::vector<std::string>{"install", "start"}));
  local.serviceWorks = false;
  page->serviceChk()->setChecked(false);
  dialogs.answers = {kYes};
  page->ServiceClicked();
  EXPECT_EQ(dialogs.messages.back().text.toStdString(), "Unable to remove system service!\nInsufficient NT privileges?");
}

// Clearing the service box tells where the server's settings will be
// before anything switches; the server is started again by the removal
// itself (never here, on whatever lies beside the program).
TEST_F(ConnectPageTest, TakingTheServiceBackTellsWhereTheSettingsAreFirst) {
  local.running = true;
  local.service = true;
  // Text the local control gives for the question; the page has to put it in front of its own
  // words.
  local.takeBackNote = "The server will run on root's own settings of before the service.\nThe service's settings "
                       "stay in /var/lib/velto/VeltoDaemon.ini.";
  RConnectPage* page = Open(Local());
  ASSERT_TRUE(page->serviceChk()->isChecked());
  // No comes first, because yes really takes the service away. The refusal sets the box back to
  // checked, so the second round starts from the same state.
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    dialogs.messages.clear();
    dialogs.answers = {yes ? kYes : kNo};
    page->serviceChk()->setChecked(false);
    page->ServiceClicked();
    ASSERT_FALSE(dialogs.messages.empty());
    const std::string asked = dialogs.messages.front().text.toStdString();
    // rfind() with position 0 can match only at the beginning, so this checks that the note opens
    // the question.
    EXPECT_EQ(asked.rfind(local.takeBackNote, 0), 0u) << asked;
    EXPECT_NE(asked.find("needs to be stopped"), std::string::npos) << asked;
    EXPECT_EQ(local.calls, yes ? std::vector<std::string>{"remove"} : std::vector<std::string>{});
    EXPECT_EQ(page->serviceChk()->isChecked(), !yes);
  }
}

// What the install did with the server's files is shown to the user.
TEST_F(ConnectPageTest, TheInstallsReportIsShown) {
  local.running = true;
  RConnectPage* page = Open(Local());
  local.report = "Copied root's /opt/velto/VeltoDaemon.ini to /var/lib/velto/VeltoDaemon.ini, velto's, owner-only; "
                 "root's file is now /opt/velto/VeltoDaemon.ini.before-service.";
  dialogs.answers = {kYes, kOk};
  page->serviceChk()->setChecked(true);
  // Holds the index plus one, so that 0 can mean "not found"; the heading check below takes the
  // one off again.
  std::size_t shownAt = 0;
  page->ServiceClicked();
  for (std::size_t i = 0; i < dialogs.messages.size(); ++i) {
    if (dialogs.messages[i].text.toStdString() == local.report) shownAt = i + 1;
  }
  ASSERT_NE(shownAt, 0u) << "the report was not shown";
  EXPECT_FALSE(dialogs.messages[shownAt - 1].heading.isEmpty()) << "shown as a list to read, not a message box";
  EXPECT_EQ(local.calls, (std::vector<std::string>{"install", "start"}));
}

// The service manager's word (or why the program was not started) is what
// the user reads, not a guess at a missing program.
TEST_F(ConnectPageTest, FailuresSayWhatTheLocalControlSaid) {
  local.running = true;
  RConnectPage* page = Open(Local());
  local.serviceWorks = false;
  local.failure =
      "The service Velto did not start: Job for Velto.service failed.\nThe unit was removed again; the server "
      "runs as before.";
  dialogs.answers = {kYes};
  page->serviceChk()->setChecked(true);
  page->ServiceClicked();
  EXPECT_EQ(dialogs.messages.back().text.toStdString(), local.failure);
  // The box follows what is installed, not what was clicked: after a failed install it is clear
  // again.
  EXPECT_FALSE(page->serviceChk()->isChecked()) << "the box shows that no unit is installed";

  local.running = false;
  local.startWorks = false;
  local.failure = "The server program is not started: /opt/velto may be written by other accounts.";
  page->Start();
  EXPECT_EQ(dialogs.messages.back().text.toStdString(), local.failure);
}

TEST_F(ConnectPageTest, DeleteAsksAndRemovesTheServer) {
  const std::int32_t office = Office();
  RConnectPage* page = Open(office);
  dialogs.answers = {kNo};
  page->Delete();
  EXPECT_TRUE(Item(office));
  dialogs.answers = {kYes};
  page->Delete();
  // The removal reaches the tree through queued events, so they are run before the node is looked
  // for.
  desktop::DrainEvents();
  EXPECT_EQ(dialogs.messages.back().text.toStdString(),
            "Are you sure you want to delete server \"office\"?\n Note: removing a server will not delete any "
            "domains, users or groups\n on that server.");
  EXPECT_EQ(model->GetNodeType(office), 0);
  EXPECT_EQ(window->tree().ItemOf(office), nullptr);
}

TEST_F(ConnectPageTest, ConnectAppliesFirstAndDisconnectIsQuiet) {
  const std::int32_t office = Office();
  RConnectPage* page = Open(office);
  // Out of range, so the Apply() inside Connect() refuses it and no connect request may go out.
  page->portEdit()->setText("99999");
  page->SetModified();
  page->Connect();
  EXPECT_FALSE(Asked(office, "connect"));
  page->portEdit()->setText("2121");
  page->Connect();
  EXPECT_TRUE(Asked(office, "connect"));
  LogIn(office, {"main"});
  emit window->treeWidget()->itemPressed(Item(office), 0);
  page = static_cast<RConnectPage*>(window->page());
  page->Disconnect();
  // The close arrives after Disconnect(), as it would from the server. Since the user asked for
  // it, no timed message may report a lost connection.
  model->SetConnectState(office, kConnClosed);
  desktop::DrainEvents();
  EXPECT_TRUE(dialogs.timed.empty());
}

}  // namespace
}  // namespace adminui
