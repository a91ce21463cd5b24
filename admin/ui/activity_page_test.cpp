/*
 * Tests the activity page by planting payload data in the model, calling the page's entry points
 * directly, and reading back its widgets and the requests the model logged. The number given to
 * PayloadReady picks the part to redraw: 1 the sessions, 2 the session log, 3 the domain log, 4
 * the blocked addresses. Sent reports only what was logged since the last Sent or Forget, so the
 * order of these calls decides what a check sees. Dialogs are answered by dialogs.script, which
 * must be set before the call that opens one and stays in force until replaced.
 */
#include "admin/ui/activity_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>

#include <map>

#include "admin/client/admin_codecs.h"
#include "admin/client/command_block.h"
#include "admin/ui/kill_dialog.h"
#include "admin/ui/spy_page.h"
#include "admin/ui/test_fixture.h"
#include "admin/ui/wizard_form.h"
#include "admin/ui/wizard_script.h"

namespace adminui {
namespace {

// A session record: 31 fields of a quiet FTP session, with overrides.
std::string Record(std::map<int, std::string> set, std::size_t fields = 31) {
  // Positions matter, as the tests override by index: 2 is the state, 3 and 4 address and host
  // name, 6 and 7 folder and file, 9 and 10 seconds online and idle, 11 and 12 bytes up and down,
  // 16 and 17 bytes and percent of the transfer, 20 the session ID, 21 to 23 the quota, 24 and 25
  // the credit, 26 the TLS flag, 30 the client.
  std::vector<std::string> f = {"anna", "main", "0", "10.0.0.7", "", "NOOP", "/pub", "", "1765700000", "3725",
                                "12", "2048", "1048576", "1500", "0", "0", "0", "0", "2", "3",
                                "5", "0", "0", "0", "0", "0", "0", "0", "0", "", ""};
  // Keys must lie in 0 to 30, because the vector still has its 31 entries here.
  for (const auto& [i, v] : set) f[static_cast<std::size_t>(i)] = v;
  // Cutting comes after the overrides, so an override beyond the cut is lost: with 29 fields,
  // entries 29 and 30 are gone whatever the map said. A count above 31 would add empty fields.
  f.resize(fields);
  std::string out;
  // The bar goes before every field but the first, so 31 fields give 30 bars and an empty last
  // field still shows as a trailing bar.
  for (std::size_t i = 0; i < f.size(); ++i) out += (i ? "|" : "") + f[i];
  return out;
}

// Fixture with one logged-in server and the ids of its two activity nodes, one for the server and
// one for the domain "main". It also takes over address lookups, so that a test decides when and
// how each one is answered.
class ActivityPageTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Relogin(1);
  }
  // A fresh window with office logged in at an administrator level.
  void Relogin(int level) {
    MakeWindow();
    // Counting restarts at 0 so that the next Sent reads the log from its beginning, including the
    // requests a page makes while it opens.
    seen = 0;
    office = Find(Root(), "office");
    LogIn(office, {"main"}, level);
    // The node ids are looked up by name after each login instead of being carried over from the
    // previous window.
    serverActivity = Find(office, "Activity");
    domainActivity = Find(Find(Find(office, "Domains"), "main"), "Activity");
  }
  // Puts the sessions into the model before selecting the node, so the page finds them at its
  // first draw and a test can read rows without calling PayloadReady. Calling it without sessions
  // empties the node's list. Returns null when the window shows some other kind of page.
  RActivityPage* Open(std::int32_t node, std::vector<std::string> sessions = {}) {
    model->Activity(node).sessions = std::move(sessions);
    for (QTreeWidgetItem* up = Item(node)->parent(); up; up = up->parent()) up->setExpanded(true);
    desktop::DrainEvents();
    Select(node);
    auto* page = dynamic_cast<RActivityPage*>(window->page());
    // The callback is stored and not called, which leaves the lookup open until the test runs it.
    // Entry i of lookups belongs to entry i of pending.
    if (page) page->SetResolver([this](const QString& a, std::function<void(const QString&, bool)> done) {
      lookups.push_back(a);
      pending.push_back(std::move(done));
    });
    return page;
  }
  RActivityPayload& Payload(std::int32_t node) { return model->Activity(node); }
  // The requests the page sent since the last call, as "type lines...".
  std::vector<std::string> Sent(std::int32_t node) {
    std::vector<std::string> out;
    // The blank after the node number is part of the match: without it, node 1 would also pick up
    // the requests of node 12.
    const std::string prefix = "request " + std::to_string(node) + " ";
    for (std::size_t i = seen; i < model->requests.size(); ++i)
      if (model->requests[i].starts_with(prefix)) out.push_back(model->requests[i].substr(prefix.size()));
    // The mark moves past everything logged, including requests of other nodes and "message"
    // entries, so whatever the prefix skipped will not turn up in a later call.
    seen = model->requests.size();
    return out;
  }
  void Forget() { seen = model->requests.size(); }
  static QStringList Row(QTreeWidgetItem* item) {
    QStringList texts;
    for (int c = 0; c < item->columnCount(); ++c) texts << item->text(c);
    return texts;
  }
  static QStringList Column(QTreeWidget* list, int c) {
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(c);
    return texts;
  }
  static QStringList Lines(QTextEdit* view) {
    // Splitting an empty text gives a list with one empty string, so an empty view has to be
    // handled apart to count as no lines.
    return view->document()->isEmpty() ? QStringList() : view->toPlainText().split('\n');
  }

  std::int32_t office = 0, serverActivity = 0, domainActivity = 0;
  // Index in model->requests of the first entry that Sent has not looked at yet.
  std::size_t seen = 0;
  QStringList lookups;
  std::vector<std::function<void(const QString&, bool)>> pending;
};

// The level is fixed at login, so each case logs in again and opens a new page. Raising the level
// from 1 to 2 takes the Domain Log tab away from a domain page and leaves only Users.
TEST_F(ActivityPageTest, TabsFollowTheNodeAndTheAdministratorLevel) {
  struct Case {
    bool server;
    int level;
    std::vector<bool> visible;  // Users, Blocked IPs, Session Log, Domain Log
  } cases[] = {
      {true, 1, {true, true, true, false}},
      {false, 1, {true, false, false, true}},
      {false, 2, {true, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    Relogin(c.level);
    RActivityPage* page = Open(c.server ? serverActivity : domainActivity);
    ASSERT_TRUE(page);
    // The order must match the columns of Case::visible, since both are read with the same index.
    QWidget* tabs[] = {page->usersTab(), page->banTab(), page->sessionLogTab(), page->domainLogTab()};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(page->tabs()->isTabVisible(page->tabs()->indexOf(tabs[i])), c.visible[i]) << i;
    // The page asks for the sessions as soon as it is made.
    EXPECT_EQ(Sent(page->GetNode()).front(), "31");
  }
}

// Field 2 picks the activity text and the image: 0 none (7), 1 admin (27), 2 send (25), 3 recv
// (24), 4 list (23), and 5 to 7 connect with the images of 2 to 4. With the TLS flag the first
// five become 33, 34, 31, 30 and 32. More than 60 idle seconds give 26 instead, as the case with
// 61 shows. File transfers show field 7 in the File/Dir column, listings the folder. Names, paths
// and commands change case, the client text does not.
TEST_F(ActivityPageTest, RecordsBecomeRowsWithTheirImages) {
  struct Case {
    std::map<int, std::string> set;
    std::size_t fields;
    QStringList row;  // ID, User, IP, Activity, File/Dir, Last Command, FTP Client
    int image;
  } cases[] = {
      {{{20, "5"}, {2, "0"}}, 31, {"5", "Anna", "10.0.0.7", "none", "/pub", "noop", ""}, 7},
      {{{0, "BOB"}, {2, "2"}, {7, "/Pub/Big.ISO"}, {16, "4096"}, {17, "5"}, {5, "RETR Big.ISO"}, {30, "FileZ 3"}},
       31, {"5", "Bob", "10.0.0.7", "send 05% 4096", "/pub/big.iso", "retr big.iso", "FileZ 3"}, 25},
      {{{2, "3"}, {7, "/in/a.txt"}, {16, "77"}}, 31, {"5", "Anna", "10.0.0.7", "recv 77", "/in/a.txt", "noop", ""}, 24},
      {{{2, "4"}, {16, "9"}}, 31, {"5", "Anna", "10.0.0.7", "list 9", "/pub", "noop", ""}, 23},
      {{{2, "5"}, {7, "/f"}}, 31, {"5", "Anna", "10.0.0.7", "connect", "/f", "noop", ""}, 25},
      {{{2, "6"}, {7, "/f"}}, 31, {"5", "Anna", "10.0.0.7", "connect", "/f", "noop", ""}, 24},
      {{{2, "7"}}, 31, {"5", "Anna", "10.0.0.7", "connect", "/pub", "noop", ""}, 23},
      {{{2, "1"}, {10, "500"}}, 31, {"5", "Anna", "10.0.0.7", "admin", "", "noop", ""}, 27},
      // Not yet logged in: no name, no folder.
      {{{0, ""}}, 31, {"5", "", "10.0.0.7", "none", "", "noop", ""}, 7},
      // Host names shown where the server knows them.
      {{{4, "Client.Example.NET"}}, 31, {"5", "Anna", "client.example.net", "none", "/pub", "noop", ""}, 7},
      // Idle over a minute, also when secured; administration never idles.
      {{{10, "61"}, {26, "1"}}, 31, {"5", "Anna", "10.0.0.7", "none", "/pub", "noop", ""}, 26},
      {{{2, "1"}, {10, "900"}, {26, "1"}}, 31, {"5", "Anna", "10.0.0.7", "admin", "", "noop", ""}, 34},
      {{{26, "1"}}, 31, {"5", "Anna", "10.0.0.7", "none", "/pub", "noop", ""}, 33},
      {{{2, "2"}, {26, "1"}, {7, "/x"}}, 30, {"5", "Anna", "10.0.0.7", "send 00% 0", "/x", "noop", ""}, 31},
      {{{2, "4"}, {26, "1"}}, 30, {"5", "Anna", "10.0.0.7", "list 0", "/pub", "noop", ""}, 32},
      {{{2, "3"}, {26, "1"}, {7, "/x"}}, 30, {"5", "Anna", "10.0.0.7", "recv 0", "/x", "noop", ""}, 30},
      // 29 fields: no TLS image, no client column.
      {{{26, "1"}}, 29, {"5", "Anna", "10.0.0.7", "none", "/pub", "noop", ""}, 7},
  };
  RActivityPage* page = Open(serverActivity);
  ASSERT_TRUE(page);
  for (const Case& c : cases) {
    SCOPED_TRACE(Record(c.set, c.fields));
    // All cases go through one page, so each refill must also wipe what the previous case left in
    // the single row.
    Payload(serverActivity).sessions = {Record(c.set, c.fields)};
    page->PayloadReady(1);
    ASSERT_EQ(page->usersList()->topLevelItemCount(), 1);
    QTreeWidgetItem* item = page->usersList()->topLevelItem(0);
    EXPECT_EQ(Row(item), c.row);
    // The image number is kept as item data on column 0, under the first role after Qt::UserRole.
    EXPECT_EQ(item->data(0, Qt::UserRole + 1).toInt(), c.image);
  }
  // A record of 25 fields is not shown.
  Payload(serverActivity).sessions = {Record({}, 25)};
  // The row of the last case must go as well, so the count falls from 1 to 0. Records of 29, 30
  // and 31 fields were accepted above.
  page->PayloadReady(1);
  EXPECT_EQ(page->usersList()->topLevelItemCount(), 0);
}

TEST_F(ActivityPageTest, ListRefillsInPlaceAndKeepsTheSelectedSession) {
  RActivityPage* page = Open(serverActivity, {Record({{20, "3"}}), Record({{20, "10"}, {0, "bob"}}),
                                              Record({{20, "7"}, {0, "carl"}})});
  ASSERT_TRUE(page);
  QTreeWidget* list = page->usersList();
  // The records came in as 3, 10, 7. Compared as text, "10" would stand before "3".
  EXPECT_EQ(Column(list, 0), (QStringList{"3", "7", "10"})) << "IDs sort as numbers";
  EXPECT_EQ(page->selectedSession(), "3") << "the first row is selected at first";
  list->setCurrentItem(list->topLevelItem(2));
  EXPECT_EQ(page->selectedSession(), "10");
  EXPECT_EQ(page->detail(0)->text(), "User: (10) Bob");
  // Kept only to compare the pointer after the refill; it is not dereferenced again.
  QTreeWidgetItem* first = list->topLevelItem(0);

  // The next reply: rows are reused, the selection follows session 10.
  Payload(serverActivity).sessions = {Record({{20, "10"}, {0, "bob"}, {2, "2"}}), Record({{20, "3"}})};
  page->PayloadReady(1);
  EXPECT_EQ(Column(list, 0), (QStringList{"3", "10"}));
  // Which of the two rows takes over the old item is left open, so either position passes.
  EXPECT_TRUE(list->topLevelItem(0) == first || list->topLevelItem(1) == first) << "an item was reused";
  // The selection follows the session ID and not the row number: session 10 was in the third row
  // and is now in the second.
  EXPECT_EQ(list->currentItem()->text(0), "10");
  EXPECT_EQ(list->currentItem()->text(3), "send 00% 0");

  // The selected session logs off: the first row is selected and shown.
  Payload(serverActivity).sessions = {Record({{20, "3"}})};
  page->PayloadReady(1);
  EXPECT_EQ(page->selectedSession(), "3");
  EXPECT_EQ(page->detail(0)->text(), "User: (3) Anna");

  // Nobody left: the pane empties.
  Payload(serverActivity).sessions = {};
  page->PayloadReady(1);
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_TRUE(page->selectedSession().isEmpty());
  // The pane has labels 0 to 11, and each must lose its caption too, not just its value.
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(page->detail(i)->text().isEmpty()) << i;
}

TEST_F(ActivityPageTest, ColumnClicksSortAndTheAddressColumnSwitchesKind) {
  RActivityPage* page = Open(serverActivity, {Record({{20, "1"}, {0, "zed"}, {3, "10.0.0.9"}, {4, "a.example"}}),
                                              Record({{20, "2"}, {0, "amy"}, {3, "10.0.0.1"}, {4, "z.example"}})});
  QTreeWidget* list = page->usersList();
  // A first click on a column sorts ascending, a second one descending.
  page->ColumnClick(1);
  EXPECT_EQ(Column(list, 1), (QStringList{"Amy", "Zed"}));
  page->ColumnClick(1);
  EXPECT_EQ(Column(list, 1), (QStringList{"Zed", "Amy"}));
  // The address column goes through four states, one per click: names ascending, names descending,
  // addresses ascending, addresses descending.
  page->ColumnClick(2);
  EXPECT_EQ(Column(list, 2), (QStringList{"a.example", "z.example"}));
  page->ColumnClick(2);
  EXPECT_EQ(Column(list, 2), (QStringList{"z.example", "a.example"}));
  // Third click: addresses instead of names, ascending.
  page->ColumnClick(2);
  EXPECT_EQ(Column(list, 2), (QStringList{"10.0.0.1", "10.0.0.9"}));
  // The pane describes the current row, so the top row is made current first. After the sort by
  // address that is session 2, whose host name is z.example.
  list->setCurrentItem(list->topLevelItem(0));
  EXPECT_EQ(page->detail(1)->text(), "IP: z.example") << "the pane shows the other kind";
  // Two more clicks finish the round and return to host names. Sorting by ID afterwards changes
  // only the order, so sessions 1 and 2 still show their names.
  page->ColumnClick(2);
  page->ColumnClick(2);
  page->ColumnClick(0);
  EXPECT_EQ(Column(list, 0), (QStringList{"1", "2"}));
  EXPECT_EQ(Column(list, 2), (QStringList{"a.example", "z.example"}));
}

TEST_F(ActivityPageTest, DetailLabelsOfTheSelectedSession) {
  // 1536 bytes divided by 1024 are 1.5 kB, written with one decimal.
  const std::string downloaded = QString::number(1.5, 'f', 1).toStdString();
  // Worked figures: 3725 seconds are 1 hour, 2 minutes and 5 seconds; 1500 divided by 1024 gives
  // 1.465 kBps; a quota use of 12.75 rounds to 12.8. Field 24 picks the credit: 0 no ratios, 1 a
  // file count ("7.000" becomes 7), 2 bytes, and an unknown kind such as 9 leaves only the
  // caption. Text where a number belongs counts as zero, so "x" gives 00:00:00. The host name
  // stays out of the pane while the list shows names.
  struct Case {
    std::map<int, std::string> set;
    std::map<int, std::string> labels;
  } cases[] = {
      {{},
       {{0, "User: (5) Anna"}, {1, "IP: 10.0.0.7"}, {2, "Downloaded: 1024.0kB (3)"}, {5, "Uploaded: 2.0kB (2)"},
        {6, "Time on: 01:02:05"}, {9, "Idle: 00:00:12"}, {4, "Speed: 1.465 kBps"}, {7, "Avg. DL speed: 0.000 kBps"},
        {8, "Quota: no disk quota"}, {11, "Credit: no UL/DL ratios"}}},
      {{{21, "1"}, {22, "12.75"}, {23, "100"}, {24, "1"}, {25, "7.000"}},
       {{8, "Quota: 12.8MB of 100.0MB"}, {11, "Credit: 7 Files"}}},
      {{{24, "2"}, {25, "1536"}, {12, "1536"}}, {{11, "Credit: " + downloaded + "kB"}, {2, "Downloaded: 1.5kB (3)"}}},
      {{{24, "9"}}, {{11, "Credit: "}}},
      {{{4, "Host.Example"}}, {{1, "IP: 10.0.0.7"}}},
      {{{9, "x"}}, {{6, "Time on: 00:00:00"}}},
  };
  RActivityPage* page = Open(serverActivity);
  for (const Case& c : cases) {
    SCOPED_TRACE(Record(c.set));
    Payload(serverActivity).sessions = {Record(c.set)};
    page->PayloadReady(1);
    // Only the labels a case lists are compared; the others may hold anything.
    for (const auto& [i, text] : c.labels) EXPECT_EQ(page->detail(i)->text().toStdString(), text) << i;
    // Just the caption is checked, so the way the login time is written is not pinned here.
    EXPECT_TRUE(page->detail(3)->text().startsWith("Since: "));
  }
}

// Each mode sends only the lines it needs. A block uses the session's own address even when
// another was typed, and an empty time falls back to 15. A ban takes the mask as typed, even an
// empty one. Notes are trimmed, and a blank note sends no Note line. The user name goes out as the
// record has it, ANNA, not in the list's spelling.
TEST_F(ActivityPageTest, KillDialogModesSendTheirLines) {
  struct Case {
    int radio;  // 0 kick, 1 block, 2 ban, 3 disable
    const char* time;
    const char* ip;
    const char* note;
    int result;
    const char* sent;  // nullptr: nothing
  } cases[] = {
      {0, "15", "10.0.0.7", "", kOk, "40 ID=5"},
      {0, "15", "10.0.0.7", "  bye  ", kOk, "40 ID=5 Note=bye"},
      {1, "30", "1.2.3.4", "go", kOk, "40 Type=Block IPMask=10.0.0.7 Time=30 ID=5 Note=go"},
      {1, "", "", "", kOk, "40 Type=Block IPMask=10.0.0.7 Time=15 ID=5"},
      {2, "15", "10.0.*.*", "", kOk, "40 Type=BanIP IPMask=10.0.*.* User=ANNA ID=5"},
      {2, "15", "", "", kOk, "40 Type=BanIP IPMask= User=ANNA ID=5"},
      {3, "15", "10.0.0.7", "   ", kOk, "40 Type=Disable User=ANNA ID=5"},
      {3, "15", "10.0.0.7", "x", kCancel, nullptr},
  };
  RActivityPage* page = Open(serverActivity, {Record({{0, "ANNA"}})});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radio);
    // Drops the requests made by opening the page or by the previous case, so that what Sent
    // returns belongs to this Kill.
    Forget();
    // Runs while the dialog is open: it first checks the proposed values, then overwrites them
    // with those of the case. Since every case starts from the same defaults, nothing typed in one
    // case may carry over to the next.
    dialogs.script = [&](QDialog& d) {
      auto& kill = static_cast<RKillSelectDialog&>(d);
      EXPECT_TRUE(kill.kickRadio()->isChecked());
      EXPECT_EQ(kill.timeEdit()->text(), "15");
      EXPECT_EQ(kill.ipEdit()->text(), "10.0.0.7");
      QRadioButton* radios[] = {kill.kickRadio(), kill.blockRadio(), kill.banRadio(), kill.disableRadio()};
      radios[c.radio]->setChecked(true);
      kill.timeEdit()->setText(c.time);
      kill.ipEdit()->setText(c.ip);
      kill.messageEdit()->setText(c.note);
      return c.result;
    };
    page->Kill();
    // Stored because Sent moves the mark, and a second call would return nothing.
    const std::vector<std::string> sent = Sent(serverActivity);
    if (c.sent) EXPECT_EQ(sent, std::vector<std::string>{c.sent});
    else EXPECT_TRUE(sent.empty());
  }
  // A read-only administrator cannot kill, add or remove blocks.
  Relogin(4);
  // The login made a new window, so the page pointer has to be fetched again before use.
  page = Open(serverActivity, {Record({})});
  // The actions are read after an idle pass, which is where the window brings their enabled state
  // up to date.
  window->RunIdle();
  EXPECT_FALSE(page->action("KillAct")->isEnabled());
  EXPECT_FALSE(page->action("AddBlockAct")->isEnabled());
  EXPECT_TRUE(page->action("MesAct")->isEnabled());
}

TEST_F(ActivityPageTest, SubnetMasksAndKeyFilter) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"10.1.2.3", "10.*.*.*"},    {"10.*.*.*", "10.*.*.*"},     {"127.0.0.1", "127.*.*.*"},
      {"128.1.2.3", "128.1.*.*"},  {"150.20.1.2", "150.20.*.*"}, {"172.16.5.9", "172.16.*.*"},
      {"191.2.3.4", "191.2.*.*"},  {"192.1.2.3", "192.1.2.*"},   {"200.1.2.*", "200.1.2.*"},
      {" 200.1.2.3 ", "200.1.2.*"}, {"host", "host"},            {"*.1.2.3", "*.1.2.*"},
      {"150", "150"},              {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SubnetMask(c.in).toStdString(), c.out) << c.in;

  RKillStr answer;
  answer.ipMask = "172.16.5.9";
  RKillSelectDialog dialog(nullptr, dialogs, answer);
  // The button rewrites the text in the address field by the same rule as SubnetMask.
  dialog.netButton()->click();
  EXPECT_EQ(dialog.ipEdit()->text(), "172.16.*.*");
  const auto type = [](QLineEdit* edit, const QString& text) {
    // The key code is 0, so a field can judge the key only by the text it carries.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
    QCoreApplication::sendEvent(edit, &press);
  };
  dialog.timeEdit()->clear();
  dialog.ipEdit()->clear();
  dialogs.beeps.clear();
  // The time field takes 1 and 2 and beeps at the letter, the star, the question mark and the dot,
  // which makes four. The address field takes all but the letter, which makes the fifth beep.
  for (const char* key : {"1", "a", "*", "?", ".", "2"}) {
    type(dialog.timeEdit(), key);
    type(dialog.ipEdit(), key);
  }
  EXPECT_EQ(dialog.timeEdit()->text(), "12");
  EXPECT_EQ(dialog.ipEdit()->text(), "1*?.2");
  EXPECT_EQ(dialogs.beeps.size(), 5u) << "a letter twice, three marks in the time field";
}

TEST_F(ActivityPageTest, MessagesAndStopTransfer) {
  RActivityPage* page = Open(domainActivity, {Record({{0, "anna"}, {20, "8"}, {2, "3"}})});
  QString question;
  // Serves both SendMessage and Broadcast. The blanks around the answer are there to show that the
  // text is trimmed before it is sent.
  dialogs.script = [&](QDialog& d) {
    auto& form = static_cast<RWizardForm&>(d);
    question = form.questionLabel()->text();
    TypeAnswer(form, "  Back in 5 minutes  ");
    return kYes;
  };
  page->SendMessage();
  EXPECT_EQ(question.toStdString(),
            "Please enter the message to send to user \"Anna\" (session ID 8) on domain \"main\" of server \"office\".");
  // Messages carry the id of the server and start with "message", so Sent would skip them and the
  // log is read directly. Session -1 stands for everybody.
  EXPECT_EQ(model->requests.back(), "message " + std::to_string(office) + " 8 Back in 5 minutes");
  page->Broadcast();
  EXPECT_EQ(model->requests.back(), "message " + std::to_string(office) + " -1 Back in 5 minutes")
      << "a domain page broadcasts to its whole server";
  Forget();
  page->StopTransfer();
  // State 3 is a running upload, so the request names session 8. The refill below turns the same
  // session into a listing, for which there is nothing to stop.
  EXPECT_EQ(Sent(domainActivity), std::vector<std::string>{"45 ID=8"});
  Payload(domainActivity).sessions = {Record({{20, "8"}, {2, "4"}})};
  page->PayloadReady(1);
  EXPECT_EQ(page->GetTransferSession(), -1) << "a listing is no file transfer";
}

TEST_F(ActivityPageTest, SpyTabsShowLinesFilesAndFigures) {
  RActivityPage* page = Open(serverActivity, {Record({{20, "5"}, {21, "0"}, {24, "0"}, {26, "1"}, {27, "256"},
                                                      {28, "1"}, {29, "TLS_AES_256"}})});
  Forget();
  page->Spy();
  EXPECT_EQ(Sent(serverActivity), std::vector<std::string>{"16 User=5"});
  RSpyPage* spy = page->spyPage("5");
  ASSERT_TRUE(spy);
  EXPECT_EQ(page->tabs()->tabText(page->tabs()->currentIndex()), "(5) Anna");
  // Back to the list, so that the second Spy again starts from the selected session; it must find
  // the existing tab and send no request.
  page->tabs()->setCurrentWidget(page->usersTab());
  page->Spy();
  EXPECT_TRUE(Sent(serverActivity).empty()) << "a second spy only shows the tab";
  EXPECT_EQ(page->tabs()->currentWidget(), spy);

  // This reference points into the payload's list of spies and ends when CloseSpy removes the
  // entry, so it is not used after that call.
  RSpy& record = Payload(serverActivity).spies.front();
  // The letter before the bar tells the sides apart: client commands are shown as they are, server
  // replies are indented by five blanks. A line is cut at 255 characters, which the 300 x's show.
  record.logLines = {"C|RETR big.iso", "R|150 Opening data connection", "C|" + std::string(300, 'x')};
  // The fields are direction (0 down, 1 up), bytes, milliseconds and path. 1048576 bytes in 1000
  // ms are 1024 kB per second, and 512 bytes in 5 ms are 100.0. An entry without these fields is
  // left out, so three entries give two rows.
  record.transfers = {"0|1048576|1000|/pub/big.iso", "1|512|5|/in/a.txt", "bad|entry"};
  page->OnTimer();
  const QStringList lines = Lines(spy->logView());
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], "RETR big.iso");
  EXPECT_EQ(lines[1], "     150 Opening data connection");
  EXPECT_EQ(lines[2].size(), 255);
  QTreeWidget* files = spy->fileList();
  ASSERT_EQ(files->topLevelItemCount(), 2);
  EXPECT_EQ(Row(files->topLevelItem(0)), (QStringList{"Down", "/pub/big.iso", "1024", "1048576", "1.000"}));
  EXPECT_EQ(Row(files->topLevelItem(1)), (QStringList{"Up", "/in/a.txt", "100.0", "512", "0.005"}));
  // Figures come with every refill; the TLS line closes up under UL.
  page->PayloadReady(1);
  EXPECT_EQ(spy->label(0)->text(), "IP: 10.0.0.7");
  EXPECT_EQ(spy->label(10)->text(), "SSL: 256 bit r-tls_aes_256");
  EXPECT_TRUE(spy->label(8)->text().isEmpty());
  EXPECT_TRUE(spy->label(8)->isHidden() && spy->label(9)->isHidden());
  // Positions are right only after pending layout events have run. QRect::bottom() is the last
  // pixel row inside, so one more is the row directly below label 7.
  desktop::DrainEvents();
  EXPECT_EQ(spy->label(10)->y(), spy->label(7)->geometry().bottom() + 1);

  // The view keeps 499 lines; frozen, lines collect in the record only.
  record.logLines.assign(600, "C|NOOP");
  // The count of lines already drawn belongs to the old contents; with the lines replaced it must
  // start at 0 for the tick to draw them.
  record.shownLines = 0;
  page->OnTimer();
  EXPECT_EQ(spy->logView()->document()->blockCount(), 499);
  // The record is trimmed too, from 600 lines to 500, one more than the view keeps.
  EXPECT_EQ(record.logLines.size(), 500u);
  spy->freezeCheck()->setChecked(true);
  record.logLines.push_back("C|PWD");
  page->OnTimer();
  EXPECT_NE(Lines(spy->logView()).back(), "PWD");
  spy->freezeCheck()->setChecked(false);
  // Here the held line is expected after the next tick, whereas the domain log below catches up as
  // soon as its box is cleared.
  page->OnTimer();
  EXPECT_EQ(Lines(spy->logView()).back(), "PWD");

  // Close Spy forgets the record; spying again starts empty.
  page->CloseSpy();
  EXPECT_EQ(page->spyCount(), 0u);
  EXPECT_TRUE(Payload(serverActivity).spies.empty());
  page->tabs()->setCurrentWidget(page->usersTab());
  page->Spy();
  EXPECT_TRUE(Lines(page->spyPage("5")->logView()).isEmpty());

  // The session left: Kill on its tab says so.
  Payload(serverActivity).sessions = {};
  page->PayloadReady(1);
  dialogs.messages.clear();
  // The spy tab is in front and its session has gone, so Kill reports that instead of opening the
  // dialog or falling back to a row of the list.
  page->Kill();
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, "This user is no longer logged in.");
}

TEST_F(ActivityPageTest, DomainLogCapFreezeAndFilter) {
  RActivityPage* page = Open(domainActivity);
  RActivityPayload& p = Payload(domainActivity);
  p.domainLog = {"first line"};
  Forget();
  page->tabs()->setCurrentWidget(page->domainLogTab());
  // The idle pass notices that the log tab came to the front, sends request 8 and sets reset.
  // Further passes stay quiet until the tab has been left, which clears reset.
  window->RunIdle();
  EXPECT_EQ(Sent(domainActivity), std::vector<std::string>{"8"});
  EXPECT_TRUE(p.reset);
  EXPECT_EQ(Lines(page->domainLog()), QStringList{"first line"}) << "drawn from the cache at once";
  window->RunIdle();
  EXPECT_TRUE(Sent(domainActivity).empty());
  page->tabs()->setCurrentWidget(page->usersTab());
  window->RunIdle();
  EXPECT_FALSE(p.reset);
  page->tabs()->setCurrentWidget(page->domainLogTab());
  window->RunIdle();
  EXPECT_EQ(Sent(domainActivity), std::vector<std::string>{"8"}) << "again each time the tab is shown";

  // The view holds 2000 lines at most.
  for (int i = 0; i < 2100; ++i) p.domainLog.push_back("line " + std::to_string(i));
  page->PayloadReady(3);
  QStringList lines = Lines(page->domainLog());
  EXPECT_EQ(lines.size(), 2000);
  EXPECT_EQ(lines.back(), "line 2099");
  // Frozen: nothing new until unfrozen.
  page->freezeCheck()->click();
  p.domainLog.push_back("late ERROR");
  page->PayloadReady(3);
  EXPECT_EQ(Lines(page->domainLog()).back(), "line 2099");
  page->freezeCheck()->click();
  EXPECT_EQ(Lines(page->domainLog()).back(), "late ERROR");
  // A restart announced by the server empties the view first.
  p.domainLog = {"after restart"};
  // The new log is shorter than what was drawn, so the count of shown lines has to start again as
  // well.
  p.shownCount = 0;
  p.restarted = true;
  page->PayloadReady(3);
  EXPECT_EQ(Lines(page->domainLog()), QStringList{"after restart"});

  // The filter, proposed from the selection's first line.
  p.domainLog = {"an error", "Error two", "fine", "ERROR three"};
  p.restarted = true;
  page->PayloadReady(3);
  QTextCursor cursor = page->domainLog()->textCursor();
  cursor.setPosition(0);
  // "an error" has 8 characters and the second line starts at position 9, so position 15 lies
  // inside "Error two". The selection covers parts of two lines, and only the first may be
  // proposed.
  cursor.setPosition(15, QTextCursor::KeepAnchor);
  page->domainLog()->setTextCursor(cursor);
  QString proposed;
  dialogs.script = [&](QDialog& d) {
    auto& query = static_cast<QInputDialog&>(d);
    proposed = query.textValue();
    // The blanks must be trimmed, or "an error" would not match at its end. Case is ignored, so
    // three of the four lines stay.
    query.setTextValue(" error ");
    return kOk;
  };
  page->Filter();
  EXPECT_EQ(proposed, "an error");
  EXPECT_EQ(Lines(page->domainLog()), (QStringList{"an error", "Error two", "ERROR three"}));
  EXPECT_TRUE(page->action("FilterAct")->isChecked());
  dialogs.script = [&](QDialog& d) {
    static_cast<QInputDialog&>(d).setTextValue("");
    return kOk;
  };
  // An empty filter means none: all four lines return, because filtering hides lines in the view
  // and leaves the cache whole.
  page->Filter();
  EXPECT_EQ(Lines(page->domainLog()).size(), 4);
  EXPECT_FALSE(page->action("FilterAct")->isChecked());

  page->Clear();
  // Clear empties the cache along with the view, so a later redraw cannot bring the old lines
  // back.
  EXPECT_TRUE(p.domainLog.empty());
  EXPECT_TRUE(Lines(page->domainLog()).isEmpty());
}

TEST_F(ActivityPageTest, SessionLogIsAskedOnceAndFiltered) {
  RActivityPage* page = Open(serverActivity);
  RActivityPayload& p = Payload(serverActivity);
  Forget();
  page->tabs()->setCurrentWidget(page->sessionLogTab());
  // Two idle passes with the tab in front must lead to one request only.
  window->RunIdle();
  window->RunIdle();
  EXPECT_EQ(Sent(serverActivity), std::vector<std::string>{"15"});
  p.startupLog = {"Starting FTP Server...", "Using epoll - max. 1024 sockets", "listening on 21"};
  // Set in the payload and not through Filter, so the check mark of the action follows only with
  // the idle pass below. "START" matches the first line alone, whatever the case.
  p.filter = "START";
  page->PayloadReady(2);
  EXPECT_EQ(Lines(page->sessionLog()), QStringList{"Starting FTP Server..."});
  window->RunIdle();
  EXPECT_TRUE(page->action("FilterAct")->isChecked());
  page->ReloadLog();
  EXPECT_TRUE(Lines(page->sessionLog()).isEmpty());
  EXPECT_EQ(Sent(serverActivity), std::vector<std::string>{"15"});
}

TEST_F(ActivityPageTest, BlockedAddressesWizardListAndLookups) {
  RActivityPage* page = Open(serverActivity);
  RActivityPayload& p = Payload(serverActivity);
  // The fields are address, time, hits and, once known, the host name. A name of "-" marks a
  // failed lookup and shows as an empty cell.
  p.blocked = {"10.0.0.9|120|3", "10.0.0.1|60|12|gw.example", "10.0.0.5|30|1|-"};
  page->PayloadReady(4);
  QTreeWidget* bans = page->banList();
  EXPECT_EQ(Column(bans, 0), (QStringList{"10.0.0.1", "10.0.0.5", "10.0.0.9"}));
  EXPECT_EQ(Column(bans, 1), (QStringList{"gw.example", "", ""}));
  page->BanColumnClick(3);
  EXPECT_EQ(Column(bans, 3), (QStringList{"1", "3", "12"})) << "hits sort as numbers";
  // One lookup at a time, for the nameless address only; a failure is "-".
  ASSERT_EQ(lookups, QStringList{"10.0.0.9"});
  // The answer is written back into the payload entry, and that is what keeps a later refill from
  // asking again.
  pending.back()("", false);
  EXPECT_EQ(p.blocked[0], "10.0.0.9|120|3|-");
  EXPECT_EQ(lookups.size(), 1) << "a failed address is not looked up again";
  p.blocked.push_back("10.0.0.8|10|1");
  // The new entry has no name and no lookup is open, so this refill starts the second one.
  page->PayloadReady(4);
  ASSERT_EQ(lookups.size(), 2);
  pending.back()("h8.example", true);
  EXPECT_EQ(Column(bans, 1).contains("h8.example"), true);

  // The wizard: refused answers repeat their step; Previous keeps the address.
  struct Step {
    const char* answer;  // nullptr: as shown
    int result;
  };
  // One entry per form, in order: two bad addresses and a good one, then 0 and -5 refused in step
  // 2, Previous, the kept address confirmed, and 45. Previous is not checked, so the four refused
  // answers give four messages.
  const Step steps[] = {{"10.1.2", kYes}, {"10.1.2.*", kYes}, {"10.1.2.3", kYes}, {"0", kYes},
                        {"-5", kYes},     {nullptr, kNo},     {nullptr, kYes},    {"45", kYes}};
  std::vector<QString> shown;
  std::size_t at = 0;
  dialogs.script = [&](QDialog& d) {
    auto& form = static_cast<RWizardForm&>(d);
    shown.push_back(form.windowTitle() + "=" + form.editArea()->text());
    // Each form that opens uses up one entry, so the table needs at least as many entries as there
    // are forms; the check of "at" confirms that all were used.
    const Step s = steps[at++];
    if (s.answer) TypeAnswer(form, s.answer);
    return s.result;
  };
  dialogs.messages.clear();
  bans->setCurrentItem(nullptr);
  Forget();
  page->AddBlock();
  EXPECT_EQ(at, std::size(steps));
  EXPECT_EQ(shown[1], "Block IP address - step 1=10.1.2") << "a refused answer comes back";
  EXPECT_EQ(shown[3], "Block IP address - step 2=15");
  ASSERT_EQ(dialogs.messages.size(), 4u);
  EXPECT_EQ(dialogs.messages[0].text, "Please specify a valid IP address.");
  EXPECT_EQ(dialogs.messages[1].text, "Please specify a valid IP address.");
  EXPECT_EQ(dialogs.messages[2].text, "Please specify a positive number.");
  EXPECT_EQ(dialogs.messages[3].text, "Please specify a positive number.");
  EXPECT_EQ(shown[6], "Block IP address - step 1=10.1.2.3") << "Previous keeps the address";
  EXPECT_EQ(Sent(serverActivity), (std::vector<std::string>{"42 IP=10.1.2.3 Time=45", "32"}));

  // Cancel sends nothing; Remove and Flush send their command and a reload.
  dialogs.script = [](QDialog&) { return kCancel; };
  page->AddBlock();
  EXPECT_TRUE(Sent(serverActivity).empty());
  bans->setCurrentItem(bans->topLevelItem(0));
  // Read from the row before RemoveBlock, since two addresses now have one hit each and the test
  // should not assume which of them comes first.
  const std::string first = bans->topLevelItem(0)->text(0).toStdString();
  page->RemoveBlock();
  page->Flush();
  EXPECT_EQ(Sent(serverActivity), (std::vector<std::string>{"41 IP=" + first, "32", "43", "32"}));
}

// At the window's default size every column of the session list shows,
// the last one ("FTP Client") too, each with its caption whole.
TEST_F(ActivityPageTest, SessionColumnsFitAtTheDefaultSize) {
  RActivityPage* page = Open(serverActivity, {Record({})});
  ASSERT_TRUE(page);
  window->RunIdle();
  // Column widths and the viewport are measured only after the idle pass and the pending layout
  // events.
  desktop::DrainEvents();
  QTreeWidget* list = page->usersList();
  const QHeaderView* header = list->header();
  const int last = header->count() - 1;
  EXPECT_LE(header->sectionViewportPosition(last) + header->sectionSize(last), list->viewport()->width())
      << "window " << window->width() << " wide, columns " << [&] {
           // Lists the actual widths in the failure text, which tells at once which column takes
           // the room.
           std::string w;
           for (int c = 0; c <= last; ++c) w += std::to_string(header->sectionSize(c)) + " ";
           return w;
         }();
  // The size hint is the width the header asks for to show the caption, so a smaller section would
  // cut it off.
  for (int c = 0; c <= last; ++c)
    EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << list->headerItem()->text(c).toStdString();
}

TEST_F(ActivityPageTest, ViewSettingsAreKeptAndReadBack) {
  // Settings go in before Open, as the page reads them when it is made. The first field is the
  // auto reload box, and from the third on come the widths of the seven columns, so 5 belongs to
  // column 1.
  settings.WriteString("UserInfoView", "1|0|40|5|90|75|150|100|75");
  settings.WriteString("BlockInfoView", "1|100|100|75");  // too few: ignored
  RActivityPage* page = Open(serverActivity);
  EXPECT_TRUE(page->autoCheck()->isChecked());
  EXPECT_EQ(page->usersList()->columnWidth(1), 20) << "a stored width of 5 becomes 20";
  // The rejected text began with 1, so an unchecked box shows that no part of it was used.
  EXPECT_FALSE(page->autoBanCheck()->isChecked());
  page->autoBanCheck()->setChecked(true);
  EXPECT_TRUE(page->Apply());
  EXPECT_EQ(settings.ReadString("UserInfoView"), "1|0|40|20|90|75|150|100|75");
  EXPECT_TRUE(settings.ReadString("BlockInfoView").starts_with("1|"));
  EXPECT_EQ(SplitBarFields(settings.ReadString("SpyView")).size(), 6u);
  Select(Root());  // leaving writes the view
  // Must follow the change of selection: leaving the page writes its view and would overwrite this
  // text.
  settings.WriteString("UserInfoView", "1|1|40|50|90|75|150|100");  // 8 fields: ignored
  page = Open(serverActivity);
  EXPECT_FALSE(page->autoCheck()->isChecked());
}

TEST_F(ActivityPageTest, TickReloadsWhileDueAndWhileSpying) {
  // Captured by reference, so changing it moves the page's clock.
  std::int64_t now = 1000;
  RActivityPage* page = Open(serverActivity, {Record({})});
  // The clock has to be in place before the refill, or the fill time would come from another clock
  // and the ten seconds below would mean nothing.
  page->SetClock([&] { return now; });
  page->PayloadReady(1);  // the fill time is now
  Forget();
  now += 10;
  page->OnTimer();
  EXPECT_TRUE(Sent(serverActivity).empty()) << "Auto reload is off";
  page->autoCheck()->setChecked(true);
  page->OnTimer();
  EXPECT_EQ(Sent(serverActivity), std::vector<std::string>{"31"});
  page->autoCheck()->setChecked(false);
  page->Spy();
  // Drops the request that Spy itself sent, so only the tick's reload is left to see.
  Forget();
  page->OnTimer();
  EXPECT_EQ(Sent(serverActivity), std::vector<std::string>{"31"}) << "a spy tab keeps the figures fresh";
}

TEST_F(ActivityPageTest, TheSpyLogHasMostOfTheTab) {
  RActivityPage* page = Open(serverActivity, {Record({{20, "5"}})});
  page->Spy();
  RSpyPage* spy = page->spyPage("5");
  ASSERT_TRUE(spy);
  // The sizes are settled only after the new tab's layout events have run.
  desktop::DrainEvents();
  // At the window's own size: the log takes most of the width and the
  // larger part of the height; the figures and the file list the rest.
  EXPECT_GE(spy->logView()->width(), spy->width() / 2) << spy->logView()->width() << " of " << spy->width();
  EXPECT_GE(spy->logView()->height(), spy->height() / 3) << spy->logView()->height() << " of " << spy->height();
  EXPECT_GE(spy->fileList()->height(), 100);
}

TEST_F(ActivityPageTest, SpyPagesShareTheirLayout) {
  RActivityPage* page = Open(serverActivity, {Record({{20, "5"}}), Record({{20, "6"}, {0, "bob"}})});
  page->Spy();
  page->tabs()->setCurrentWidget(page->usersTab());
  // Rows are ordered by ID, so row 1 is session 6; the first Spy took session 5, which was
  // selected at first.
  page->usersList()->setCurrentItem(page->usersList()->topLevelItem(1));
  page->Spy();
  RSpyPage* first = page->spyPage("5");
  RSpyPage* second = page->spyPage("6");
  ASSERT_TRUE(first && second);
  page->OnTimer();  // both pages settle on the shared layout
  page->OnTimer();
  first->fileList()->setColumnWidth(1, 333);
  page->OnTimer();
  EXPECT_EQ(second->fileList()->columnWidth(1), 333) << "within one tick";
  // Another tick must not bring back the old width from the page that was not touched.
  page->OnTimer();
  EXPECT_EQ(first->fileList()->columnWidth(1), 333);
  ASSERT_TRUE(page->Apply());
  // Field 2 of the stored text is the width of column 1 in the file list.
  EXPECT_EQ(SplitBarFields(settings.ReadString("SpyView"))[2], "333");
}

}  // namespace
}  // namespace adminui
