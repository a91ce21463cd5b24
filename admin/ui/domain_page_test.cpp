/*
 * Drives the domain page, the domain list with its new-domain wizard and the domain settings page
 * through a window whose model records the requests made to it. A test logs in to a server,
 * selects a tree node to get that node's page, acts on the page's widgets and then compares
 * recorded requests, payload fields and dialog messages with what it expects. Answers to dialogs
 * have to be queued before the call that opens them. Changes that reach the pages through events
 * or idle work are checked after DrainEvents or RunIdle.
 */
#include "admin/ui/domain_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QFileDialog>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include "admin/client/domain_payload.h"
#include "admin/client/domain_setup_payload.h"
#include "admin/ui/domain_setup_page.h"
#include "admin/ui/domain_list_page.h"
#include "admin/ui/test_fixture.h"
#include "admin/ui/wizard_script.h"

namespace adminui {
namespace {

// The node ids are members that SetUpLocal fills, and they are 0 until it runs. A test that logs
// in again calls SetUpLocal again, which looks them up afresh.
class DomainPagesTest : public WindowTest {
 protected:
  // The local server's domains Main (10.0.0.7:2121) and Pub (any
  // address, port 21), logged in at level.
  void SetUpLocal(int level = 1) {
    local = Find(Root(), "<< Local Server >>");
    LogIn(local, {"Main", "Pub"}, level);
    domains = Find(local, "Domains");
    main = Find(domains, "Main");
    pub = Find(domains, "Pub");
    // Main has a particular address with an unusual port and Pub has any address on port 21, so a
    // test can collide with a wildcard domain or sit beside it.
    Domain(main)->IP = "10.0.0.7";
    Domain(main)->PortNo = 2121;
    Domain(pub)->IP = "0.0.0.0";
    Domain(pub)->PortNo = 21;
  }
  // Gives null for a node whose payload is of another type. The tests dereference the result
  // directly, so they pass domain nodes here.
  RDomainPayload* Domain(std::int32_t node) { return dynamic_cast<RDomainPayload*>(model->GetPayload(node)); }
  // Selecting the node makes the window show its page. The result is null if the window shows
  // another kind of page, and it should be fetched again after another node was selected.
  RDomainPage* Open(std::int32_t node) {
    Select(node);
    return dynamic_cast<RDomainPage*>(window->page());
  }
  RDomainListPage* OpenList(std::int32_t node) {
    Select(node);
    return dynamic_cast<RDomainListPage*>(window->page());
  }
  // The last message, or an empty text if there was none, which lets a table row use "" for a
  // refusal that shows nothing.
  std::string Said() const { return dialogs.messages.empty() ? "" : dialogs.messages.back().text.toStdString(); }

  std::int32_t local = 0, domains = 0, main = 0, pub = 0;
};

TEST_F(DomainPagesTest, IdentityFieldsAreCheckedOnApply) {
  SetUpLocal();
  const std::int32_t office = Find(Root(), "office");
  LogIn(office, {"Far"});
  struct Case {
    bool remote;
    const char* name;
    const char* site;
    const char* port;
    const char* message;  // "": refused without a message; nullptr: accepted
  };
  const Case cases[] = {
      {false, " ", "", "21", "Please specify a unique domain name."},
      {false, "PUB", "", "2121", "Please specify a unique domain name."},
      {false, "Main", "300.1.1.1", "2121", ""},
      {false, "Main", "10.0.0", "2121", ""},
      {true, "Far", "127.0.0.1", "21", "Local loopback IP can only be used when administering the local server."},
      {false, "Main", "127.0.0.1", "43958",
       "This domain IP and port combination is already in use by another domain.\nPlease specify a unique "
       "combination of domain IP and port."},
      {false, "Main", "", "21",
       "This domain IP and port combination is already in use by another domain.\nPlease specify a unique "
       "combination of domain IP and port."},
      {false, "Main", "0", "2121", ""},
      {false, "Main", "10.0.0.7", "0", "Please specify a port number between 1 and 65535."},
      {false, "Main", "10.0.0.7", "65536", "Please specify a port number between 1 and 65535."},
      {false, "Main", "10.0.0.7", "21a", "Please specify a port number between 1 and 65535."},
      {false, "Main", "10.0.0.1", "21", nullptr},  // a particular address beside any address
      {false, "Main", "127.0.0.1", "2121", nullptr},
      {false, " Renamed ", "USE ANY available IP address", "65535", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + c.site + ":" + c.port);
    const std::int32_t node = c.remote ? Find(Find(office, "Domains"), "Far") : main;
    RDomainPage* page = Open(node);
    ASSERT_TRUE(page);
    page->nameEdit()->setText(c.name);
    page->siteEdit()->setText(c.site);
    page->portEdit()->setText(c.port);
    // Cleared so that Said() can return just a message of this Apply.
    dialogs.messages.clear();
    const bool applied = page->Apply();
    // A null message stands for acceptance. The empty message still expects Apply to return false.
    EXPECT_EQ(applied, c.message == nullptr);
    if (c.message) {
      EXPECT_EQ(Said(), c.message);
      // Puts the stored values back, so the refused entries do not carry over into the next case.
      page->Restore();
      continue;
    }
    EXPECT_EQ(model->requests.back(), "save " + std::to_string(node) + " 0");
    // Blanks around the name are cut off: " Renamed " is stored as "Renamed".
    EXPECT_EQ(Domain(node)->name, QString(c.name).trimmed().toStdString());
    EXPECT_EQ(Domain(node)->PortNo, QString(c.port).toInt());
    // The any-address text is recognised in any letter case and stored as 0.0.0.0. The page then
    // shows it in its usual spelling, which the check below compares.
    const std::string site = QString(c.site).startsWith("USE") ? "0.0.0.0" : c.site;
    EXPECT_EQ(Domain(node)->IP, site);
    if (site == "0.0.0.0") {
      EXPECT_EQ(page->siteEdit()->text().toStdString(), "Use any available IP address");
    }
  }
}

// A port the administrator chose must survive a change of the SSL mode, while the two usual ports
// follow it: 21 becomes 990 for index 2 and returns to 21 for index 1, but 2121 stays.
TEST_F(DomainPagesTest, SslModeMovesTheUsualPortAndStorageChangesOfLargeDomainsAsk) {
  SetUpLocal();
  Domain(main)->PortNo = 21;
  Domain(main)->IP = "10.0.0.7";
  RDomainPage* page = Open(main);
  page->sslBox()->setCurrentIndex(2);
  EXPECT_EQ(page->portEdit()->text().toStdString(), "990");
  page->sslBox()->setCurrentIndex(1);
  EXPECT_EQ(page->portEdit()->text().toStdString(), "21");
  page->portEdit()->setText("2121");
  page->sslBox()->setCurrentIndex(2);
  EXPECT_EQ(page->portEdit()->text().toStdString(), "2121");
  ASSERT_TRUE(page->Apply());
  EXPECT_EQ(Domain(main)->sslOption, 2);

  // The limits are probed from both sides: 500 users with 300 groups pass without a question,
  // while 501 users or 301 groups on their own are enough to ask.
  struct Case {
    int users, groups;
    bool asks;
  } cases[] = {{501, 0, true}, {500, 300, false}, {0, 301, true}};
  for (const Case& c : cases) {
    // The payload is reset and the page reloaded for each case, because the silent case stores the
    // new storage type and index 1 would then be no change for the case after it.
    Domain(main)->storage = 0;
    Domain(main)->NoUsers = c.users;
    Domain(main)->NoGroups = c.groups;
    page->Restore();
    page->storeBox()->setCurrentIndex(1);
    dialogs.messages.clear();
    // No is queued for every case. Where no question comes it stays unused, and the next pass
    // replaces it.
    dialogs.answers = {kNo};
    EXPECT_EQ(page->Apply(), !c.asks) << c.users;
    EXPECT_EQ(!dialogs.messages.empty(), c.asks) << c.users;
    EXPECT_EQ(Domain(main)->storage, c.asks ? 0 : 1);
    if (c.asks) {
      EXPECT_EQ(page->storeBox()->currentIndex(), 0) << "No restores the page";
      EXPECT_TRUE(Said().starts_with("You are about to change the domain storage type"));
    }
  }
}

// Checks that the grid's rows and the payload's fields stay in step in both directions, when shown
// and when applied.
TEST_F(DomainPagesTest, OdbcDomainsShowTheirGridsInRowOrder) {
  SetUpLocal();
  RDomainPayload* d = Domain(main);
  d->storage = 2;
  // The source's three parts fill the first rows in this order, so the password is in row 2.
  d->ODBCSource = {"dsn", "sa", "pw"};
  // Column names start at grid row 9: index 0 is in row 9, index 1 in row 10 and index 30 in row
  // 39.
  d->ODBCColumns[0] = "RuleNo";
  d->ODBCColumns[1] = "Name";
  d->ODBCColumns[30] = "Notes";
  d->sqlTemplates[5] = "UPDATE";
  RDomainPage* page = Open(main);
  // An ODBC domain offers a single choice, so the box's index is 0 although the stored type is 2.
  ASSERT_EQ(page->storeBox()->count(), 1);
  EXPECT_EQ(page->storeBox()->itemText(0).toStdString(), "Store in ODBC database");
  EXPECT_TRUE(page->tabs()->isTabVisible(1));
  QTableWidget* grid = page->odbcGrid();
  struct Row {
    int row;
    const char* label;
    const char* value;
  } rows[] = {{0, "ODBC source name", "dsn"},
              {2, "ODBC account password", "pw"},
              {9, "Column name of dir/IP access rules index no.", "RuleNo"},
              {10, "Column name of account name", "Name"},
              {39, "Column name of account notes", "Notes"}};
  for (const Row& r : rows) {
    EXPECT_EQ(grid->item(r.row, 0)->text().toStdString(), r.label);
    EXPECT_EQ(grid->item(r.row, 1)->text().toStdString(), r.value);
  }
  EXPECT_EQ(page->templateGrid()->item(5, 0)->text().toStdString(), "Template to update row");
  // Editing a cell back to its value leaves the page unmodified; a new
  // value goes to its field on Apply.
  grid->item(9, 1)->setText("RuleNo");
  EXPECT_FALSE(page->IsModified());
  // The blanks are there to show that Apply trims the cell: the field becomes "Idx".
  grid->item(9, 1)->setText(" Idx ");
  grid->item(10, 1)->setText("Login");
  EXPECT_TRUE(page->IsModified());
  ASSERT_TRUE(page->Apply());
  EXPECT_EQ(d->ODBCColumns[0], "Idx");
  EXPECT_EQ(d->ODBCColumns[1], "Login");
  // Apply must not take the box's index, 0 here, for the storage type.
  EXPECT_EQ(d->storage, 2);

  // A domain in the settings file has no ODBC tab and two storage choices.
  RDomainPage* other = Open(pub);
  EXPECT_FALSE(other->tabs()->isTabVisible(1));
  EXPECT_EQ(other->storeBox()->count(), 2);
  EXPECT_FALSE(other->reloadAct()->isVisible());
}

// Two ways of limiting an administrator are checked: at level 4 a change is undone as it is made,
// while at level 2 the controls are disabled from the start.
TEST_F(DomainPagesTest, LevelsLimitWhatThePageChanges) {
  SetUpLocal(4);
  RDomainPage* page = Open(main);
  page->dynDnsChk()->setChecked(true);
  EXPECT_FALSE(page->dynDnsChk()->isChecked()) << "a read-only administrator's tick reverts";
  EXPECT_FALSE(page->IsModified());
  EXPECT_FALSE(page->deleteAct()->isEnabled());
  EXPECT_TRUE(page->nameEdit()->isReadOnly());

  // Logs in again at the lower level and opens a page anew, since the one above belongs to the
  // earlier login.
  SetUpLocal(2);
  page = Open(pub);
  EXPECT_FALSE(page->storeBox()->isEnabled());
  EXPECT_FALSE(page->sslBox()->isEnabled());
  EXPECT_FALSE(page->dynDnsChk()->isEnabled());
  EXPECT_FALSE(page->deleteAct()->isEnabled());
}

TEST_F(DomainPagesTest, OnlineStateFollowsTheServerAndTheButtonsSendTheCommand) {
  SetUpLocal();
  RDomainPage* page = Open(main);
  // The label and the buttons take the domain's state from the payloads during idle work, so each
  // change of state below is followed by RunIdle.
  window->RunIdle();
  EXPECT_EQ(page->stateLabel()->text().toStdString(), "Domain is online");
  // isVisibleTo asks whether the button would show if the page did, so the result does not depend
  // on the window itself being on screen.
  EXPECT_TRUE(page->stopButton()->isVisibleTo(page));
  model->requests.clear();
  page->stopButton()->click();
  // The click does no more than send the command. The page says offline once the payload's flag
  // has changed, as the next lines do in place of the server.
  EXPECT_EQ(model->requests, std::vector<std::string>{"request " + std::to_string(main) + " 39"});
  Domain(main)->offline = true;  // the server's notification
  window->RunIdle();
  EXPECT_EQ(page->stateLabel()->text().toStdString(), "Domain is offline");
  EXPECT_TRUE(page->startButton()->isVisibleTo(page));
  // With this server state neither button is offered, whatever the domain's own flag says.
  model->GetServerPayload(main)->serverState = 1;
  window->RunIdle();
  EXPECT_FALSE(page->startButton()->isVisibleTo(page));
  EXPECT_FALSE(page->stopButton()->isVisibleTo(page));
}

TEST_F(DomainPagesTest, DeleteAsksNamingTheDomain) {
  SetUpLocal();
  RDomainPage* page = Open(pub);
  dialogs.answers = {kNo};
  page->Delete();
  EXPECT_EQ(Said(), "Are you sure you want to delete domain \"Pub\",\n including all its user and group accounts?");
  // After No the node must still be a domain. A node that is gone reports type 0, as checked at
  // the end.
  EXPECT_EQ(model->GetNodeType(pub), kNodeDomain);
  dialogs.answers = {kYes};
  // Emptied so that the first recorded request is the one Delete makes.
  model->requests.clear();
  page->Delete();
  // The node leaves the tree through queued events, so they have to run before its type is
  // checked.
  desktop::DrainEvents();
  EXPECT_EQ(model->requests.front(), "delete " + std::to_string(pub) + " Pub");
  EXPECT_EQ(model->GetNodeType(pub), 0);
}

// --- The domain list and its wizard ---------------------------------------------

TEST_F(DomainPagesTest, NewDomainWizardStepByStep) {
  // Walks the wizard through a refusal at each of the first three steps, one step back and the
  // finish, and then checks the domain it created.
  SetUpLocal();
  RDomainListPage* page = OpenList(domains);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->list()->count(), 2);
  const QStringList choices = page->AddressChoices();
  // The loopback address must be offered exactly once, even if the machine's own addresses include
  // it.
  EXPECT_EQ(choices.count(QStringLiteral("127.0.0.1")), 1);
  EXPECT_EQ(choices.back().toStdString(), "Use any available IP address") << "after the numeric addresses";

  // Each row holds the title expected, the answer typed and the button pressed. A null answer
  // leaves what the step shows, so the second visit to step 3 goes on with 2100. "pub" is refused
  // because it differs from Pub in case alone, and port 21 because the empty address of step 1
  // means any address, as Pub has.
  WizardScript script(dialogs, {
      {"Add new domain - step 1", "1.2.3", kYes},                       // refused: 2011
      {"Add new domain - step 1", "", kYes},                            // any address
      {"Add new domain - step 2", "pub", kYes},                         // refused: 2012
      {"Add new domain - step 2", "Shop", kYes},
      {"Add new domain - step 3", "21", kYes},                          // refused: 2013 (Pub)
      {"Add new domain - step 3", "70000", kYes},                       // refused: 2004
      {"Add new domain - step 3", "2100", kYes},
      {"Add new domain - step 4", "Store in computer registry", kNo},   // back without storing
      {"Add new domain - step 3", QString(), kYes},
      {"Add new domain - step 4", "Store in computer registry", kYes},  // Finish
  });
  page->NewDomain();
  EXPECT_TRUE(script.done());
  // Ten questions for four steps: four refused answers, four accepted ones, the step back and the
  // second visit to step 3.
  ASSERT_EQ(script.shown.size(), 10u);
  EXPECT_EQ(script.shown[0].answer, "") << "a fresh domain's address";
  EXPECT_EQ(script.shown[1].answer, "1.2.3") << "a refused answer shows again";
  EXPECT_EQ(script.shown[4].answer, "21");
  EXPECT_EQ(script.shown[8].answer, "2100");
  EXPECT_EQ(script.shown[9].answer, "Store in .INI file") << "step 4 starts over on every visit";
  std::vector<std::string> errors;
  // Thirty characters are enough to tell the messages apart without repeating their full text.
  for (const auto& m : dialogs.messages) errors.push_back(m.text.left(30).toStdString());
  EXPECT_EQ(errors, (std::vector<std::string>{"Please specify a valid IP addr", "Please specify a unique domain",
                                              "This domain IP and port combin", "Please specify a port number b"}));
  desktop::DrainEvents();
  const std::int32_t shop = Find(domains, "Shop");
  ASSERT_NE(shop, 0);
  RDomainPayload* d = Domain(shop);
  EXPECT_EQ(d->IP, "0.0.0.0");
  EXPECT_EQ(d->PortNo, 2100);
  EXPECT_EQ(d->storage, 1);
  EXPECT_EQ(d->DomainID, -1);
  // Searched for in the whole list, so requests recorded after the save do not matter.
  EXPECT_NE(std::find(model->requests.begin(), model->requests.end(), "save " + std::to_string(shop) + " 0"),
            model->requests.end());
  EXPECT_EQ(window->tree().SelectedNode(), shop) << "the new domain's page opens";
}

// Loopback is refused for a server that is not the local one. Cancelling at step 2, after an
// address was accepted, must leave the list of domains as it was.
TEST_F(DomainPagesTest, NewDomainOnARemoteServerRefusesLoopbackAndCancelLeavesNoNode) {
  const std::int32_t office = Find(Root(), "office");
  LogIn(office, {"Far"});
  const std::int32_t list = Find(office, "Domains");
  RDomainListPage* page = OpenList(list);
  WizardScript script(dialogs, {{"Add new domain - step 1", "127.0.0.1", kYes},
                                {"Add new domain - step 1", "10.0.0.9", kYes},
                                {"Add new domain - step 2", "Second", kCancel}});
  // Counted before the wizard starts, because a node added for the new domain and left behind
  // would show up in the comparison.
  const std::size_t before = model->GetChildren(list).size();
  page->NewDomain();
  EXPECT_TRUE(script.done());
  EXPECT_EQ(dialogs.messages.front().text.toStdString(),
            "Local loopback IP can only be used when administering the local server.");
  EXPECT_EQ(model->GetChildren(list).size(), before);
  EXPECT_FALSE(dialogs.execs.empty());
}

TEST_F(DomainPagesTest, ListCommandsFollowTheLevelAndTheFocus) {
  SetUpLocal();
  RDomainListPage* page = OpenList(domains);
  page->list()->setCurrentRow(0);
  window->RunIdle();
  // A current row alone is not enough to enable the command.
  EXPECT_FALSE(page->deleteAct()->isEnabled()) << "Delete needs the list's focus";
  page->list()->setFocus();
  page->activateWindow();
  // Not every platform hands the focus to a test window, so the enabled state is checked where the
  // list really got it.
  if (page->list()->hasFocus()) {
    window->RunIdle();
    EXPECT_TRUE(page->deleteAct()->isEnabled());
  }
  dialogs.answers = {kYes};
  // Each list item carries its node id. It is read before Delete, as the item is gone afterwards.
  const std::int32_t chosen = page->list()->currentItem()->data(Qt::UserRole).toInt();
  page->Delete();
  EXPECT_EQ(page->list()->count(), 1);
  EXPECT_EQ(model->GetNodeType(chosen), 0);

  // Leaves the list page before logging in again, so that OpenList selects the node anew and
  // builds a page for level 2.
  Select(local);
  SetUpLocal(2);
  page = OpenList(domains);
  window->RunIdle();
  EXPECT_FALSE(page->newAct()->isEnabled());
  EXPECT_FALSE(page->deleteAct()->isVisible());
}


// The local server's Main domain settings page, on the General tab.
class DomainSetupPagesTest : public DomainPagesTest {
 protected:
  // The order matters: delivering the children makes the Settings node appear, the events have to
  // run before it can be found, and its payload must be there when the page opens.
  RDomainSetupPage* OpenSettings() {
    SetUpLocal();
    model->DeliverChildren(main, {}, 1);
    desktop::DrainEvents();
    settingsNode = Find(main, "Settings");
    auto payload = std::make_unique<RDomainSetupPayload>(kNodeDomainSettings, "Settings");
    // The page enables its "..." buttons just for a payload marked local.
    payload->local = true;
    payload->SignOnFile = "C:\\msg\\on.txt";
    payload->Logfile = "C:\\logs\\main.log";
    model->DeliverPayload(settingsNode, std::move(payload));
    Select(settingsNode);
    return dynamic_cast<RDomainSetupPage*>(window->page());
  }
  // The "..." button beside a box of the page.
  QPushButton* BrowseBeside(RDomainSetupPage* page, const char* box) {
    // The browse buttons have no object names and the Messages tab holds four of them, so the
    // right one is found by position: its middle lies within four pixels of the box's middle on
    // screen.
    QWidget* edit = page->edit(box);
    for (QPushButton* b : edit->parentWidget()->findChildren<QPushButton*>()) {
      if (b->text() == "..." && b->isVisible() == edit->isVisible() &&
          std::abs(b->mapToGlobal(QPoint(0, b->height() / 2)).y() - edit->mapToGlobal(QPoint(0, edit->height() / 2)).y()) < 4)
        return b;
    }
    return nullptr;
  }
  std::int32_t settingsNode = 0;
};

// A file picked with "..." is stored as the server reads it: in the drive
// form of the local server's table, or refused with the form to give.
TEST_F(DomainSetupPagesTest, PickedMessageAndLogFilesTakeTheServersDriveForm) {
  // Both drives cover /srv/ftp/logs/main.log. The expected D:\logs\main.log shows that the deeper
  // folder, /srv/ftp, wins over the root.
  model->SetLocalDrives("C=/;D=/srv/ftp");
  RDomainSetupPage* page = OpenSettings();
  ASSERT_TRUE(page);
  // The rows build on each other: the second finds the log file the first one stored. The
  // backslash in the refused names is legal in a local file name but separates folders in a
  // Windows path. The accepted pick is a log file, which BrowseFor does not open afterwards, so
  // the test starts no other program.
  const struct {
    int tab;
    const char* box;
    const char* picked;
    const char* stored;  // nullptr: refused, the box unchanged
    const char* before;
  } cases[] = {
      {3, "LogFileEdit", "/srv/ftp/logs/main.log", "D:\\logs\\main.log", "C:\\logs\\main.log"},
      {3, "LogFileEdit", "/srv/ftp/a\\b.log", nullptr, "D:\\logs\\main.log"},
      {2, "SignOnEdit", "/srv/ftp/on\\x.txt", nullptr, "C:\\msg\\on.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picked);
    // The tab has to be in front, because BrowseBeside compares positions on screen.
    page->tabs()->setCurrentIndex(c.tab);
    window->RunIdle();
    EXPECT_EQ(page->edit(c.box)->text().toStdString(), c.before);
    QString title;
    // Plays the user in the dialog. A dialog other than the file picker is rejected, which leaves
    // the title empty and fails the check below.
    dialogs.script = [&](QDialog& d) {
      auto* picker = qobject_cast<QFileDialog*>(&d);
      if (picker == nullptr) return static_cast<int>(QDialog::Rejected);
      title = picker->windowTitle();
      picker->selectFile(QString::fromUtf8(c.picked));
      return static_cast<int>(QDialog::Accepted);
    };
    const std::size_t said = dialogs.messages.size();
    QPushButton* browse = BrowseBeside(page, c.box);
    ASSERT_TRUE(browse);
    ASSERT_TRUE(browse->isEnabled());
    browse->click();
    // The script refers to variables of this pass of the loop, so it must not outlive it.
    dialogs.script = nullptr;
    EXPECT_TRUE(title.startsWith("Select the")) << title.toStdString();
    EXPECT_EQ(page->edit(c.box)->text().toStdString(), c.stored ? c.stored : c.before);
    // A refusal adds exactly one message, an accepted file none.
    EXPECT_EQ(dialogs.messages.size(), said + (c.stored ? 0 : 1));
    if (!c.stored && dialogs.messages.size() > said) {
      EXPECT_NE(dialogs.messages.back().text.indexOf("no Windows path may hold"), -1)
          << dialogs.messages.back().text.toStdString();
    }
  }
  EXPECT_TRUE(page->IsModified());
}

// On the General tab Alt+A applies: no Add button of the virtual path and
// link lists takes the mnemonic.
TEST_F(DomainSetupPagesTest, AltAOnTheGeneralTabApplies) {
  RDomainSetupPage* page = OpenSettings();
  ASSERT_TRUE(page);
  page->tabs()->setCurrentIndex(0);
  QLineEdit* maxUsers = page->edit("MaxUsersEdit");
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  maxUsers->setFocus();
  maxUsers->selectAll();
  // Typed key by key, because the page listens for edits by the user, and setText would not mark
  // it modified.
  QTest::keyClicks(maxUsers, "7");
  ASSERT_TRUE(page->IsModified());
  // Requests from before the key press are skipped, so an earlier save cannot satisfy the check.
  const std::size_t asked = model->requests.size();
  // Sent to the window and not to the edit box, so the key takes the route on which mnemonics are
  // resolved.
  QTest::keyClick(window->windowHandle(), Qt::Key_A, Qt::AltModifier);
  QTest::qWait(300);  // a mnemonic clicks its button after a short delay
  desktop::DrainEvents();
  std::vector<std::string> after(model->requests.begin() + static_cast<std::ptrdiff_t>(asked), model->requests.end());
  EXPECT_NE(std::find(after.begin(), after.end(), "save " + std::to_string(settingsNode) + " 0"), after.end())
      << "Alt+A saved nothing";
  EXPECT_FALSE(page->IsModified());
  EXPECT_TRUE(dialogs.messages.empty()) << "no wizard of an Add button opened";
}

}  // namespace
}  // namespace adminui
