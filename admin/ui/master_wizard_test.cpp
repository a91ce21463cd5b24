/*
 * Runs the setup wizard through scripted dialogs and checks what it asks, stores and requests. The
 * first tests run one stage directly through the fixture's Run and compare the payload with the
 * lines MasterWizardLines makes of it. The later ones go through the connection page: the test
 * plays the timer by calling OnTimer, while the fakes local and model record what the page asked
 * of them. Such a test marks the model as a first run, selects the local server's node and then
 * ticks, reading firstRunStep to see how far the run has come. The last test checks the outcome
 * text alone.
 */
#include "admin/ui/master_wizard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

#include "admin/client/wizard_payload.h"
#include "admin/ui/connect_page.h"
#include "admin/ui/setup_page_kit.h"
#include "admin/ui/test_fixture.h"
#include "admin/ui/wizard_script.h"

namespace adminui {
namespace {

class MasterWizardTest : public WindowTest {
 protected:
  // The wizard is a temporary that ends with this call, so a test can check afterwards only the
  // returned code, the payload and what the fakes recorded.
  int Run(int first, RMWizPayload* answers) {
    return RMasterWizard(*window, window.get(), Find(Root(), "<< Local Server >>")).Run(first, answers);
  }
  // The local server's connection page at a first run, its node in *node.
  RConnectPage* FirstRunPage(std::int32_t* node) {
    // The flag goes up before the node is selected, so the page finds it set from its first
    // moment.
    model->SetFirstTime(true);
    *node = Find(Root(), "<< Local Server >>");
    // The cast below gives null when the window shows another kind of page, so callers assert the
    // result before they tick it.
    Select(*node);
    return dynamic_cast<RConnectPage*>(window->page());
  }
  // The first stage's answers up to starting the local server.
  const std::deque<WizardAnswer> kStartLocal = {{"Setup Wizard", QString(), kYes},
                                               {"Show menu images", "0", kYes},
                                               {"Start local server", QString(), kYes}};
  // GoogleTest builds a new fixture for each test, so every test starts with an empty payload and
  // no answer leaks into the next one.
  RMWizPayload answers{kNodeWizard, "Master Wizard"};
};

TEST_F(MasterWizardTest, FirstStageSetsMenuImagesToTheAnswer) {
  // No at "Start local server" leads back to the introduction, so all three questions come twice.
  // The menu images question is answered "1" both times, which would end switched off if the step
  // toggled the setting instead of setting it.
  WizardScript script(dialogs, {{"Setup Wizard", QString(), kYes},
                                {"Show menu images", "1", kYes},
                                {"Start local server", QString(), kNo},
                                {"Setup Wizard", QString(), kYes},
                                {"Show menu images", "1", kYes},  // a second Yes keeps them on
                                {"Start local server", QString(), kYes}});
  EXPECT_EQ(Run(RMasterWizard::kFirstStage, nullptr), RMasterWizard::kForward);
  EXPECT_TRUE(script.done());
  // The default passed is the opposite of the value expected, here and in the check for false
  // below, so a setting that was never written fails the test.
  EXPECT_TRUE(settings.ReadBool("MenuImages", false));
  EXPECT_TRUE(window->UseMenuImages());

  // The "0" is stored although the stage is cancelled one question later: this step writes its
  // setting as it is answered, not when the stage ends.
  WizardScript again(dialogs, {{"Setup Wizard", QString(), kYes}, {"Show menu images", "0", kYes},
                               {"Start local server", QString(), kCancel}});
  EXPECT_EQ(Run(RMasterWizard::kFirstStage, nullptr), RMasterWizard::kCancelled);
  EXPECT_FALSE(settings.ReadBool("MenuImages", true));
}

TEST_F(MasterWizardTest, SecondStageStepByStep) {
  // A null QString leaves the box as the wizard filled it, kYes goes on, kNo goes back one
  // question. A refused answer is followed by the same title again, because the wizard repeats
  // that question.
  WizardScript script(dialogs, {
      {"Your IP address", "1.2.3.300", kYes},  // refused: 2011
      {"Your IP address", " ", kYes},
      {"Domain name", "Shop", kYes},
      {"System service", "0", kYes},
      {"Anonymous account", "1", kYes},
      {"Home directory", "/srv/pub", kYes},  // the local server's C: is /
      {"Lock in home directory", "0", kYes},
      {"Named account", "1", kYes},
      {"Account name", "ftp", kYes},  // reserved: 2037
      {"Account name", "alice", kYes},
      {"Account password", "pw", kYes},
      {"Home directory", "/srv/alice", kYes},
      {"Lock in home directory", QString(), kNo},  // back to the home
      {"Home directory", QString(), kNo},          // back to the password
      {"Account password", QString(), kYes},
      {"Home directory", QString(), kYes},
      {"Lock in home directory", "1", kYes},
      {"Admin privilege", "Domain Administrator", kYes},
      {"Done!", QString(), kYes},
  });
  EXPECT_EQ(Run(RMasterWizard::kSecondStage, &answers), RMasterWizard::kForward);
  EXPECT_TRUE(script.done());
  // The indexes count the questions in script order from 0, refused ones included: 0 and 1 are the
  // two IP questions, so 2 is the domain name. The answer compared is what the box held before the
  // script typed, hence the default name and not "Shop".
  EXPECT_EQ(script.shown[2].answer, "Wizard Generated Domain");
  EXPECT_EQ(script.shown[8].answer, "New Account");
  EXPECT_TRUE(script.shown[10].secret);
  // Entry 13 is the home reached by going back from the lock question. "/srv/alice" was typed at
  // entry 11, and with C: standing for / it comes back as C:\srv\alice.
  EXPECT_EQ(script.shown[13].answer, "C:\\srv\\alice") << "going back shows the home as stored";
  EXPECT_EQ(script.shown[14].answer, "pw") << "going back shows what was answered";
  EXPECT_EQ(script.shown[17].answer, "No Privilege");
  // One message for each refused answer, the IP address with 300 in it and the reserved name.
  // Going back and forth adds none.
  ASSERT_EQ(dialogs.messages.size(), 2u);
  EXPECT_EQ(dialogs.messages[0].text.toStdString(), "Please specify a valid IP address.");
  EXPECT_EQ(dialogs.messages[1].text.toStdString(),
            "The account names \"Anonymous\" and \"FTP\" cannot be used for named accounts. They are reserved for "
            "anonymous access.");
  // The blank IP address becomes 0.0.0.0. The anonymous account is number 1 and alice number 2,
  // and the number before the bar ties each line to its account. The lock answers "0" and "1" end
  // up in RelPaths, and the two accounts get different rights: RLP for the anonymous one, RLPWAMCD
  // for the named one. The comparison covers the order of the lines too.
  EXPECT_EQ(MasterWizardLines(answers),
            (std::vector<std::string>{"IP=0.0.0.0", "Domain=Shop", "User=1|Anonymous", "RelPaths=1|0",
                                      "HomeDir=1|C:\\srv\\pub", "Access=1|C:\\srv\\pub|RLP", "User=2|alice",
                                      "Password=2|pw", "HomeDir=2|C:\\srv\\alice", "RelPaths=2|1",
                                      "Access=2|C:\\srv\\alice|RLPWAMCD", "Maintenance=2|Domain"}));
}

// A home typed or picked as a folder of the server's computer is stored
// in the drive form the local server's drive table gives it, and one no
// drive reaches is asked for again with the form to give; the picker
// fills in the drive form.
TEST_F(MasterWizardTest, HomesGoInTheDriveFormOfTheLocalServer) {
  // With this table /srv/ftp/pub/ becomes C:\pub: the drive's folder is cut off and the closing
  // slash dropped. /srv/pub lies under neither /srv/ftp nor /data, so it has no drive form.
  model->SetLocalDrives("C=/srv/ftp;D=/data");
  WizardScript script(dialogs, {
      {"Your IP address", "", kYes},
      {"Domain name", "Shop", kYes},
      {"System service", "0", kYes},
      {"Anonymous account", "1", kYes},
      {"Home directory", "/srv/pub", kYes},  // no drive reaches it
      {"Home directory", "/srv/ftp/pub/", kYes},
      {"Lock in home directory", "1", kYes},
      {"Named account", "0", kYes},
      {"Done!", QString(), kYes},
  });
  EXPECT_EQ(Run(RMasterWizard::kSecondStage, &answers), RMasterWizard::kForward);
  EXPECT_TRUE(script.done());
  EXPECT_EQ(script.shown[5].answer, "/srv/pub") << "the refused answer is shown again";
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_NE(dialogs.messages[0].text.indexOf("/srv/pub lies on no drive of the server's drive table"), -1)
      << dialogs.messages[0].text.toStdString();
  EXPECT_EQ(answers.anonymousHome, "C:\\pub");

  // The "..." button: a picked folder is shown as the page stores it.
  const std::string carol = folder.File("carol");
  // The folder is really created, as the file dialog used below selects from the disk.
  ASSERT_EQ(::mkdir(carol.c_str(), 0700), 0);
  // D: now stands for the test's own folder, so carol inside it must come out as D:\carol.
  model->SetLocalDrives("C=/srv/ftp;D=" + folder.path());
  QString answer;
  RWizardForm form(nullptr, dialogs, "Home directory", "?", "Home", answer, wfBrowseFolder);
  form.SetFolderForm(ServedFolderForm(*model, Find(Root(), "<< Local Server >>"), ServedFolderKind::kHomeFolder));
  // The good folder comes first and the refused one second, so the box already holds D:\carol when
  // /tmp is turned down and the check can see that it stays.
  for (const std::string& picked : {carol, std::string("/tmp")}) {
    // The path is captured by value, because the script object stays in dialogs after the loop
    // variable is gone.
    dialogs.script = [picked](QDialog& d) {
      static_cast<QFileDialog&>(d).selectFile(QString::fromStdString(picked));
      return static_cast<int>(QDialog::Accepted);
    };
    form.Browse();
  }
  EXPECT_EQ(form.editArea()->text().toStdString(), "D:\\carol") << "a refused pick leaves the box alone";
  EXPECT_NE(dialogs.messages.back().text.indexOf("/tmp lies on no drive"), -1)
      << dialogs.messages.back().text.toStdString();
}

TEST_F(MasterWizardTest, NoAccountsGoStraightToDoneAndBackAgain) {
  // With both accounts declined, "Done!" follows at once. No there leads back to the anonymous
  // account question, and No at the named account question leads to the same place, since no
  // account questions lie between them.
  WizardScript script(dialogs, {{"Your IP address", "10.0.0.5", kYes},
                                {"Domain name", QString(), kYes},
                                {"System service", "1", kYes},
                                {"Anonymous account", "0", kYes},
                                {"Named account", "0", kYes},
                                {"Done!", QString(), kNo},
                                {"Anonymous account", QString(), kYes},
                                {"Named account", QString(), kNo},
                                {"Anonymous account", QString(), kCancel}});
  EXPECT_EQ(Run(RMasterWizard::kSecondStage, &answers), RMasterWizard::kCancelled);
  EXPECT_TRUE(script.done());
  // Cancelling does not undo the payload: the answers given so far stay in it, so a caller has to
  // go by the returned code. The service choice is kept as a flag and has no line of its own in
  // the list below.
  EXPECT_TRUE(answers.installService);
  EXPECT_EQ(MasterWizardLines(answers), (std::vector<std::string>{"IP=10.0.0.5", "Domain=Wizard Generated Domain"}));
}

TEST_F(MasterWizardTest, ConnectionPageDrivesTheFirstRunFromItsTicks) {
  model->SetFirstTime(true);
  const std::int32_t localNode = Find(Root(), "<< Local Server >>");
  Select(localNode);
  auto* page = dynamic_cast<RConnectPage*>(window->page());
  ASSERT_TRUE(page);
  WizardScript first(dialogs, {{"Setup Wizard", QString(), kYes},
                               {"Show menu images", "0", kYes},
                               {"Start local server", QString(), kYes}});
  // The whole first stage runs inside this one tick, as the scripted dialogs answer at once.
  page->OnTimer();
  EXPECT_TRUE(first.done());
  EXPECT_FALSE(model->IsFirstTime()) << "cleared before the first question";
  EXPECT_EQ(page->firstRunStep(), 1);

  // Start, wait for the daemon, let it settle, connect.
  for (int i = 0; i < 5; ++i) page->OnTimer();
  EXPECT_EQ(local.calls, std::vector<std::string>{"start"});
  // The last figure is 1 for connect and 0 for disconnect, as the model's ConnectServer records
  // it.
  EXPECT_NE(std::find(model->requests.begin(), model->requests.end(), "connect " + std::to_string(localNode) + " 1"),
            model->requests.end());
  // The model only records the connect request, so the test plays the server's answer here. The
  // change reaches the page as a posted message, which is why the events are drained before the
  // next tick.
  model->SetConnectState(localNode, kConnLoggedIn, 1);
  desktop::DrainEvents();
  page->OnTimer();  // to step 2
  page->OnTimer();  // connected: step 3
  EXPECT_EQ(page->firstRunStep(), 3);

  WizardScript second(dialogs, {{"Your IP address", "", kYes},
                                {"Domain name", "Shop", kYes},
                                {"System service", "0", kYes},
                                {"Anonymous account", "0", kYes},
                                {"Named account", "0", kYes},
                                {"Done!", QString(), kYes}});
  // Emptied so that the indexes below count from the first request the second stage makes.
  model->requests.clear();
  page->OnTimer();
  EXPECT_TRUE(second.done());
  ASSERT_GE(model->requests.size(), 2u);
  EXPECT_EQ(model->requests[0].substr(0, 5), "save ");
  // Both requests must name the same node. For node 30 the first reads "save 30 0", and cutting
  // five characters leaves "30 0", so the second must be "remove 30 0": the wizard node goes away
  // once it is saved.
  EXPECT_EQ(model->requests[1], "remove " + model->requests[0].substr(5));
  EXPECT_EQ(page->firstRunStep(), 5);
  // Step 5 still belongs to the first run. It takes one more tick to reach -1, the value that
  // means no first run is going on.
  page->OnTimer();
  EXPECT_EQ(page->firstRunStep(), -1);
  EXPECT_TRUE(page->stopButton()->isEnabled()) << "the page is usable as soon as the first run ends";
  // The path runs from the innermost node outwards: the users of the new domain, which is not in
  // the tree yet and is therefore still pending.
  EXPECT_EQ(window->pendingPath().toStdString(), "Users|Shop|Domains|<< Local Server >>|-1");
  EXPECT_FALSE(model->IsFirstTime()) << "done: not due again";
}

// Cancelled by the user, the first run is over for good: the wizard is
// not offered again.
TEST_F(MasterWizardTest, FirstRunCancelledAtItsFirstQuestionIsNotDueAgain) {
  std::int32_t localNode = 0;
  RConnectPage* page = FirstRunPage(&localNode);
  ASSERT_TRUE(page);
  WizardScript first(dialogs, {{"Setup Wizard", QString(), kCancel}});
  page->OnTimer();
  EXPECT_TRUE(first.done());
  EXPECT_EQ(page->firstRunStep(), -1);
  EXPECT_TRUE(local.calls.empty());
  EXPECT_FALSE(model->IsFirstTime());
}

TEST_F(MasterWizardTest, PageGoingWhileAStepIsOpenEndsTheFirstRunQuietly) {
  model->SetFirstTime(true);
  Select(Find(Root(), "<< Local Server >>"));
  auto* page = dynamic_cast<RConnectPage*>(window->page());
  ASSERT_TRUE(page);
  // The window closes the page while the first question is open; the
  // step's own event loop deletes it.
  dialogs.script = [this](QDialog&) {
    // Selecting another node makes the window give up the page. Its deletion is only queued, so
    // the next line forces it while the step is still open.
    Select(Find(Root(), "office"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The answer is the one that goes on, so the run stops because the page is gone and not
    // because the user cancelled.
    return static_cast<int>(kYes);
  };
  // The page is deleted during this call, so the pointer must not be used after it. The checks
  // below look at local and model only.
  page->OnTimer();
  EXPECT_TRUE(local.calls.empty()) << "nothing more ran for the gone page";
  EXPECT_FALSE(model->IsFirstTime());
}

TEST_F(MasterWizardTest, FirstRunRetriesOnAnotherPortAndGivesUpAfterElevenTries) {
  model->SetFirstTime(true);
  const std::int32_t localNode = Find(Root(), "<< Local Server >>");
  Select(localNode);
  auto* page = dynamic_cast<RConnectPage*>(window->page());
  local.comesUp = false;  // started, the daemon never runs
  WizardScript first(dialogs, {{"Setup Wizard", QString(), kYes},
                               {"Show menu images", "0", kYes},
                               {"Start local server", QString(), kYes}});
  page->OnTimer();
  std::set<int> ports;
  // The limit of 400 ticks keeps the test from hanging if the run never gives up. The port is read
  // after each tick, so the set gathers every port that was still in the entry when a tick ended.
  for (int tick = 0; tick < 400 && page->firstRunStep() > 0; ++tick) {
    page->OnTimer();
    ports.insert(model->GetServerPayload(localNode)->entry.port);
  }
  EXPECT_EQ(page->firstRunStep(), -1);
  // The first start plus eleven retries make twelve.
  EXPECT_EQ(std::count(local.calls.begin(), local.calls.end(), "start"), 12);
  EXPECT_GE(ports.size(), 3u) << "new random ports were tried";
  EXPECT_EQ(model->GetServerPayload(localNode)->entry.port, 43958);
  EXPECT_EQ(dialogs.messages.back().text.toStdString(),
            "Unable to start and/or log in to local server!\nNetwork down? Server not installed?");
  EXPECT_TRUE(page->isEnabled());
  EXPECT_TRUE(model->IsFirstTime()) << "nothing was set up: the wizard is due again";
}

// A server that runs while another program holds its administration port:
// the first run shows the server's reason, stops it and goes on with a
// random port, which the next start takes; held on every port tried, the
// first run gives up, back on the default port, and stays due.
TEST_F(MasterWizardTest, FirstRunMovesToAnotherPortWhenTheServerCannotListenOnIt) {
  const struct {
    const char* what;
    bool heldThroughout;
  } rows[] = {{"freed for the next start", false}, {"held on every port tried", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Assigned over the old fake, so the object itself stays where it is and only its state starts
    // anew. The messages are emptied as well, or the second row could pass on those of the first.
    local = FakeLocalControl();
    dialogs.messages.clear();
    dialogs.timed.clear();
    MakeWindow();
    std::int32_t localNode = 0;
    RConnectPage* page = FirstRunPage(&localNode);
    ASSERT_TRUE(page);
    local.portHeld = true;
    local.failure = "The server runs, but not on its administration port 43958: SERVER IS NOT LISTENING ON IP "
                    "127.0.0.1: Port number 43958 already in use!";
    // Read before the run starts, to tell later whether another port was written.
    const int port = model->GetServerPayload(localNode)->entry.port;
    WizardScript first(dialogs, kStartLocal);
    page->OnTimer();
    page->OnTimer();
    EXPECT_EQ(page->firstRunStep(), 2) << "the first run goes on";
    ASSERT_FALSE(dialogs.timed.empty());
    // The reason appears in a timed box while the run goes on. The message that gives up is looked
    // for in dialogs.messages instead.
    EXPECT_NE(dialogs.timed.back().text.toStdString().find(local.failure), std::string::npos)
        << dialogs.timed.back().text.toStdString();
    EXPECT_FALSE(model->IsFirstTime()) << "cleared while it runs";
    // From here on a start finds its port free. In the other row the port stays held, so each
    // start fails in the same way.
    if (!row.heldThroughout) local.portHeld = false;
    const auto starts = [this] { return std::count(local.calls.begin(), local.calls.end(), "start"); };
    const auto stops = [this] { return std::count(local.calls.begin(), local.calls.end(), "stop"); };
    // The first row ends as soon as the second start is made, the second row when the run leaves
    // its steps. The earlier ticks have already made a start, so calls.back() has an entry to
    // read.
    for (int tick = 0; tick < 400 && page->firstRunStep() > 0 && (row.heldThroughout || starts() < 2); ++tick) {
      // The test plays the server going down after a stop, so the next tick finds it no longer
      // running.
      if (local.calls.back() == "stop") local.running = false;
      page->OnTimer();
    }
    if (!row.heldThroughout) {
      EXPECT_EQ(stops(), 1);
      EXPECT_EQ(starts(), 2);
      EXPECT_NE(model->GetServerPayload(localNode)->entry.port, port) << "a random port was written";
      EXPECT_GT(page->firstRunStep(), 0) << "still going";
      EXPECT_FALSE(model->IsFirstTime());
      continue;
    }
    EXPECT_EQ(page->firstRunStep(), -1);
    EXPECT_EQ(starts(), 12);
    // As many stops as starts: the server of the last try is stopped too, not only those followed
    // by another try.
    EXPECT_EQ(stops(), 12) << "the server left without its administration port is stopped";
    EXPECT_EQ(model->GetServerPayload(localNode)->entry.port, 43958);
    ASSERT_FALSE(dialogs.messages.empty());
    EXPECT_EQ(dialogs.messages.back().text.toStdString(),
              "Unable to start and/or log in to local server!\nNetwork down? Server not installed?");
    EXPECT_TRUE(model->IsFirstTime()) << "nothing was set up: the wizard is due again";
    EXPECT_TRUE(page->isEnabled());
  }
}

// A server program that is not started at all (one other accounts could
// have replaced): the first run ends at once with the reason, and no other
// port is tried.
TEST_F(MasterWizardTest, FirstRunSaysAtOnceWhyTheServerWasNotStarted) {
  std::int32_t localNode = 0;
  RConnectPage* page = FirstRunPage(&localNode);
  ASSERT_TRUE(page);
  // A start that fails outright differs from a daemon that never comes up (comesUp false) or a
  // held port: those are tried again, this one is not.
  local.startWorks = false;
  local.failure = "The server program is not started: /opt/velto may be written by other accounts.";
  const int port = model->GetServerPayload(localNode)->entry.port;
  WizardScript first(dialogs, kStartLocal);
  page->OnTimer();
  page->OnTimer();
  EXPECT_EQ(page->firstRunStep(), -1);
  // Compared with the whole list, so a second start or a stop would fail the test too.
  EXPECT_EQ(local.calls, std::vector<std::string>{"start"});
  ASSERT_FALSE(dialogs.messages.empty());
  EXPECT_EQ(dialogs.messages.back().text.toStdString(), local.failure);
  EXPECT_EQ(model->GetServerPayload(localNode)->entry.port, port) << "no port was tried or written";
  EXPECT_TRUE(page->isEnabled());
  EXPECT_TRUE(model->IsFirstTime()) << "nothing was set up: the wizard is due again";
}

// The outcome says "can log in" only of an account a test login let in.
TEST(MasterWizardOutcomeTest, CanLogInOnlyWhenATestLoginWorked) {
  using Login = RWizardStored::Login;
  // Only the accepted login gives an information box; the three others warn, even when the account
  // may well be usable. In the refused case the reply's own full stop is dropped before it goes
  // into the brackets.
  const struct {
    Login login;
    const char* said;
    const char* line;
    MessageKind kind;
  } cases[] = {
      {Login::kWorks, "", "Account \"carol\" is stored and can log in (a test login on 127.0.0.1:21 was accepted).",
       MessageKind::kInformation},
      {Login::kRefused, "530 Not logged in, home directory does not exist.",
       "Account \"carol\" is stored but cannot log in: a test login on 127.0.0.1:21 was refused (530 Not logged in, "
       "home directory does not exist). Check its home folder and password on its user page.",
       MessageKind::kWarning},
      {Login::kNoServer, "no server answered at 127.0.0.1:21",
       "Account \"carol\" is stored; whether it can log in is not known: a test login on 127.0.0.1:21 found no "
       "server (no server answered at 127.0.0.1:21).",
       MessageKind::kWarning},
      {Login::kNotTried, "", "Account \"carol\" is stored and enabled; no test login was made.",
       MessageKind::kWarning},
  };
  for (const auto& c : cases) {
    RWizardStored stored;
    stored.code = 200;
    stored.loginAt = "127.0.0.1:21";
    stored.accounts.push_back({"carol", true, true, c.login, c.said});
    // Preset to a kind that no row expects, so a call that leaves it unset fails.
    MessageKind kind = MessageKind::kError;
    const QString text = MasterWizardOutcome(stored, &kind);
    EXPECT_EQ(text.toStdString(), std::string("The server stored the setup wizard's domain.\n") + c.line);
    EXPECT_EQ(kind, c.kind);
  }
}

}  // namespace
}  // namespace adminui
