// The group and user pages and the two list pages on the memory model:
// what they show, what they check, what they store and save.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "admin/client/user_setup_payload.h"
#include "admin/ui/ip_rule_list.h"
#include "admin/ui/account_list_page.h"
#include "admin/ui/dir_rules_editor.h"
#include "admin/ui/group_page.h"
#include "admin/ui/list_select_dialog.h"
#include "admin/ui/test_fixture.h"
#include "admin/ui/ui_texts.h"
#include "admin/ui/user_page.h"
#include "admin/ui/wizard_form.h"
#include "admin/ui/wizard_script.h"

namespace adminui {
namespace {

using Entries = std::vector<std::string>;

// Stands in for a user's typing: QLineEdit emits textEdited for user input but not for setText, so
// the signal is sent by hand.
void Type(QLineEdit* edit, const QString& text) {
  edit->setText(text);
  Q_EMIT edit->textEdited(text);
}

// Gives the tests a logged-in domain and short ways to fill it. Connect has to run first, because
// AddUser and AddGroup deliver into the users and groups nodes it looks up. A test that makes a
// new window calls Connect again to look the ids up anew.
class AccountPagesTest : public WindowTest {
 protected:
  // Selects a node as the list pages do: its parent expanded first.
  void Show(std::int32_t node) {
    window->SelectNode(node, true);
    desktop::DrainEvents();
  }
  // Logs in to the server "office" with the given administrator level and looks up the nodes from
  // the top down, each one under the node found before it.
  void Connect(int level = 1) {
    server = Find(Root(), "office");
    LogIn(server, {"Main"}, level);
    domain = Find(Find(server, "Domains"), "Main");
    users = Find(domain, "Users");
    groups = Find(domain, "Groups");
  }
  // Plays the server's two replies, first the child's name and then its payload. Events are
  // drained in between so that the new node can be found by name. The payload passes to the model,
  // so a test that needs it later has to ask the model for it.
  std::int32_t AddUser(const std::string& name, std::unique_ptr<RUserSetupPayload> p = nullptr) {
    model->DeliverChildren(users, {{kNodeUser, name}}, 0);
    desktop::DrainEvents();
    const std::int32_t id = Find(users, name);
    if (!p) p = std::make_unique<RUserSetupPayload>(kNodeUser, name);
    KeepFiguresAsStored(*p);  // as a read delivers it
    model->DeliverPayload(id, std::move(p));
    desktop::DrainEvents();
    return id;
  }
  // Like AddUser, but builds the payload from the rule and note entries, which are passed on in
  // raw form so that a test can also deliver malformed ones.
  std::int32_t AddGroup(const std::string& name, Entries access = {}, Entries ip = {}, Entries notes = {}) {
    model->DeliverChildren(groups, {{kNodeGroup, name}}, 0);
    desktop::DrainEvents();
    const std::int32_t id = Find(groups, name);
    auto p = std::make_unique<RGroupSetupPayload>(kNodeGroup, name);
    p->Access = std::move(access);
    p->IPAccess = std::move(ip);
    p->Note = std::move(notes);
    model->DeliverPayload(id, std::move(p));
    desktop::DrainEvents();
    return id;
  }
  // Gives the account a full drive path as its home.
  static std::unique_ptr<RUserSetupPayload> User(const std::string& name) {
    auto p = std::make_unique<RUserSetupPayload>(kNodeUser, name);
    p->HomeDir = "C:\\ftp\\" + name;
    return p;
  }
  // Returns null if the window shows a page of another type.
  RUserPage* OpenUser(std::int32_t node) {
    Show(node);
    return dynamic_cast<RUserPage*>(window->page());
  }
  RGroupPage* OpenGroup(std::int32_t node) {
    Show(node);
    return dynamic_cast<RGroupPage*>(window->page());
  }
  RUserSetupPayload* UserPayload(std::int32_t node) { return dynamic_cast<RUserSetupPayload*>(model->GetPayload(node)); }
  // The last recorded request that starts with the word.
  std::string Last(const std::string& word) {
    // Searches from the newest request back. The space after the word makes it match as a whole
    // word at the start; the result is empty if there is no such request.
    for (auto it = model->requests.rbegin(); it != model->requests.rend(); ++it)
      if (it->rfind(word + ' ', 0) == 0) return *it;
    return {};
  }
  int Count(const std::string& word) {
    int n = 0;
    for (const std::string& r : model->requests) n += r.rfind(word + ' ', 0) == 0;
    return n;
  }
  // Matches a complete field: the line must follow a space and end at a space or at the end of the
  // request. So "Password=" matches an empty password but not "Password=pw", and "Note=" is not
  // found in "Note=note".
  static bool Has(const std::string& request, const std::string& line) {
    return request.find(' ' + line + ' ') != std::string::npos || request.ends_with(' ' + line);
  }
  std::vector<QString> Messages() {
    std::vector<QString> texts;
    for (const auto& m : dialogs.messages) texts.push_back(m.text);
    return texts;
  }

  std::int32_t server = 0, domain = 0, users = 0, groups = 0;
};

// --- User page: boxes -------------------------------------------------------

TEST_F(AccountPagesTest, EachBoxIsCheckedWithItsRuleAndMessage) {
  // joe is there to make the name JOE clash when typed on bob's page, which shows that the
  // comparison ignores case.
  Connect();
  AddUser("joe", User("joe"));
  const std::int32_t bob = AddUser("bob", User("bob"));
  // One row is one check of one box. Accepted input may be rewritten, as " 3 " becomes "3" and a
  // speed of "0" or "-3" becomes blank. Refused input mostly stays as typed, though "/srv/ftp/"
  // loses its outer spaces and last slash before the refusal.
  struct Case {
    const char* box;
    const char* typed;
    const char* after;    // the box's text after the check
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"UserEdt", "  ", "  ", "Please specify a user account name."},
      {"UserEdt", "JOE", "JOE", "Please specify a unique user account name."},
      {"UserEdt", " bobby ", " bobby ", nullptr},
      {"HomedirEdt", "", "", "Please specify a valid, existing, full, physical path"},
      {"HomedirEdt", "ftp/joe", "ftp/joe", "Please specify a valid, existing, full, physical path"},
      {"HomedirEdt", " /srv/ftp/ ", "/srv/ftp",
       "The server takes the home folder as a full Windows path on its drives, not as a path of its computer. "},
      {"HomedirEdt", " C:\\srv\\ftp\\ ", "C:\\srv\\ftp", nullptr},
      {"HomedirEdt", "D:", "D:\\", nullptr},
      {"MaxIPEdt", "0", "0", "Please specify a positive number."},
      {"MaxIPEdt", "1.5", "1.5", "Please specify a positive number."},
      {"MaxIPEdt", " 3 ", "3", nullptr},
      {"UpSpeedEdt", "abc", "abc", "Please specify a number or leave entry blank."},
      {"UpSpeedEdt", "0", "", nullptr},
      {"UpSpeedEdt", "-3", "", nullptr},
      {"UpSpeedEdt", "1.5", "1.5", nullptr},
      {"IdleEdt", "1.5", "1.5", "Please specify a number or leave entry blank."},
      {"IdleEdt", "-1", "", nullptr},
      {"UserLimitEdt", "", "", nullptr},
      {"RatioUpEdt", "0", "0", "Please specify a positive number."},
      {"RatioCreditEdt", "", "", "Please specify a number."},
      {"RatioCreditEdt", "-2", "-2", nullptr},
      {"CurQuotaEdt", "", "", nullptr},
      {"CurQuotaEdt", "x", "x", "Please specify a positive number."},
      {"CurQuotaEdt", "-1", "-1", "Please specify a positive number or zero."},
      {"MaxQuotaEdt", "", "", "Please specify a positive number."},
      {"MaxQuotaEdt", "-0.5", "-0.5", "Please specify a positive number or zero."},
      {"MaxQuotaEdt", "0", "0", nullptr},
  };
  RUserPage* page = OpenUser(bob);
  ASSERT_TRUE(page);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.box) + " '" + c.typed + "'");
    // Cleared for each row so that a refusal can be counted as exactly one message and an accepted
    // value as none.
    dialogs.messages.clear();
    QLineEdit* box = page->edit(c.box);
    ASSERT_TRUE(box);
    box->setText(c.typed);
    // CheckBox returns true for an accepted value, which the table marks with a null message.
    EXPECT_EQ(page->CheckBox(box), c.message == nullptr);
    EXPECT_EQ(box->text().toStdString(), c.after);
    if (c.message) {
      ASSERT_EQ(dialogs.messages.size(), 1u);
      EXPECT_TRUE(dialogs.messages[0].text.startsWith(c.message)) << dialogs.messages[0].text.toStdString();
      EXPECT_TRUE(page->tabs()->currentWidget()->isAncestorOf(box)) << "the box's tab comes to the front";
    } else {
      EXPECT_TRUE(dialogs.messages.empty());
    }
  }
}

// On the local server, a home or a rule's folder typed or picked as a
// folder of this computer is shown and stored in the drive form of the
// server's drive table; one no drive reaches is refused with the form to
// give. A remote server's table is not known: its rules are asked again.
TEST_F(AccountPagesTest, HostFoldersTakeTheLocalServersDriveForm) {
  // Picked folders exist: a picker returns only those.
  for (const char* name : {"carol", "a:b"}) ASSERT_EQ(::mkdir(folder.File(name).c_str(), 0700), 0);
  // Three drives overlap here: C is the root, D lies below it, and E is the test's own folder.
  model->SetLocalDrives("C=/;D=/srv/ftp;E=" + folder.path());
  const std::int32_t local = Find(Root(), "<< Local Server >>");
  LogIn(local, {"Main"});
  users = Find(Find(Find(local, "Domains"), "Main"), "Users");
  const std::int32_t bob = AddUser("bob", User("bob"));
  RUserPage* page = OpenUser(bob);
  ASSERT_TRUE(page);
  QLineEdit* home = page->edit("HomedirEdt");
  // Both C and D reach this folder; the drive with the longer path is expected to win, giving
  // D:\bob and not C:\srv\ftp\bob.
  home->setText(" /srv/ftp/bob/ ");
  EXPECT_TRUE(page->CheckBox(home));
  EXPECT_EQ(home->text().toStdString(), "D:\\bob");

  auto* browse = page->findChild<QPushButton*>(QStringLiteral("HomedirBtn"));
  ASSERT_TRUE(browse && browse->isEnabled());
  // Installs a script that plays the folder picker and then clicks the button. The path is
  // captured by value because the script stays installed after pick returns.
  const auto pick = [&](const std::string& picked) {
    dialogs.script = [picked](QDialog& d) {
      static_cast<QFileDialog&>(d).selectFile(QString::fromStdString(picked));
      return static_cast<int>(QDialog::Accepted);
    };
    browse->click();
  };
  // Of the three drives only C reaches /tmp.
  pick("/tmp");
  EXPECT_EQ(home->text().toStdString(), "C:\\tmp");
  pick(folder.File("carol"));
  EXPECT_EQ(home->text().toStdString(), "E:\\carol");
  EXPECT_EQ(Messages().size(), 0u);
  // The colon is allowed in a folder name on this computer but not in a Windows path, so no drive
  // form exists and the box keeps the earlier pick.
  pick(folder.File("a:b"));
  EXPECT_EQ(home->text().toStdString(), "E:\\carol") << "a refused pick leaves the box";
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0].indexOf("holds a name no Windows path may hold"), -1);

  // The rule editor adds rules only while its tab is in front.
  page->tabs()->setCurrentWidget(page->dirRules());
  dialogs.script = [](QDialog& d) {
    TypeAnswer(static_cast<RWizardForm&>(d), "/srv/ftp/pub/");
    return kYes;
  };
  page->dirRules()->AddRule();
  ASSERT_EQ(page->dirRules()->ownCount(), 1);
  EXPECT_EQ(page->dirRules()->list()->topLevelItem(0)->text(0).toStdString(), "D:\\pub");
  ASSERT_TRUE(page->Apply());
  EXPECT_TRUE(Has(Last("save"), "HomeDir=E:\\carol")) << Last("save");
  EXPECT_TRUE(Has(Last("save"), "Access=D:\\pub|RLP")) << Last("save");

  // A remote server's group: the host folder is asked for again.
  MakeWindow();
  Connect();
  RGroupPage* group = OpenGroup(AddGroup("Staff"));
  ASSERT_TRUE(group);
  group->tabs()->setCurrentWidget(group->dirRules());
  // Collects what the box holds each time the question opens. The first time it is empty and
  // /srv/pub is typed; the second time it still shows the refused /srv/pub, and cancelling leaves
  // the list without a rule.
  std::vector<QString> shown;
  dialogs.script = [&](QDialog& d) {
    auto& w = static_cast<RWizardForm&>(d);
    shown.push_back(w.editArea()->text());
    if (shown.size() == 1) TypeAnswer(w, "/srv/pub");
    return shown.size() == 1 ? kYes : kCancel;
  };
  group->dirRules()->AddRule();
  EXPECT_EQ(shown, (std::vector<QString>{"", "/srv/pub"}));
  EXPECT_EQ(group->dirRules()->ownCount(), 0);
  EXPECT_NE(Messages().back().indexOf("access rule"), -1) << Messages().back().toStdString();
}

// Delivers stored figures, compares them with what the boxes show, then types new ones and
// compares the save request. Storage uses bytes and seconds; the boxes show kilobytes, megabytes
// and minutes.
TEST_F(AccountPagesTest, UserFieldsShowInTheirUnitsAndStoreBack) {
  Connect();
  auto p = User("bob");
  p->EncryptPasswords = false;
  p->Password = "pw";
  // 1000 bytes show as 1000 / 1024 = 0.9765625, and 90 seconds show as 2 minutes. Zero speeds and
  // times, like the -1 for the user limit, show as blank boxes.
  p->SpeedLimitUp = 1000;
  p->SpeedLimitDown = 0;
  p->IdleTimeOut = 90;
  p->SessionTimeOut = 0;
  p->MaxNrUsers = -1;
  p->MaxUsersLoginPerIP = -1;
  p->Ratios = 4;
  p->RatiosCredit = 2048;
  p->QuotaEnable = true;
  // 1000000 / 1048576 is about 0.9537 and shows as 0.954. Converting the shown text back would not
  // give 1000000 again, which matters for the checks after Apply.
  p->QuotaCurrent = 1000000;
  p->QuotaMaximum = 0;
  p->Maintenance = 3;
  p->Group = {"staff", "sales"};
  p->Note = {"first", "  second"};
  const std::int32_t bob = AddUser("bob", std::move(p));
  RUserPage* page = OpenUser(bob);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->edit("PassEdt")->text(), "pw");
  EXPECT_EQ(page->edit("PassEdt")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(page->edit("UpSpeedEdt")->text(), "0.9765625");
  EXPECT_EQ(page->edit("DownSpeedEdt")->text(), "");
  EXPECT_EQ(page->edit("IdleEdt")->text(), "2");
  EXPECT_EQ(page->edit("SessionEdt")->text(), "");
  EXPECT_EQ(page->edit("UserLimitEdt")->text(), "");
  // No limit per address is stored as -1: the check box is off, and the number box next to it
  // shows 2.
  EXPECT_FALSE(page->check("MaxIPChk")->isChecked());
  EXPECT_EQ(page->edit("MaxIPEdt")->text(), "2");
  EXPECT_TRUE(page->check("RatiosChk")->isChecked());
  EXPECT_TRUE(page->ratioRadio(4)->isChecked());
  EXPECT_EQ(page->edit("RatioCreditEdt")->text(), "2.0");
  EXPECT_FALSE(page->kbytesLabel()->isHidden());
  EXPECT_TRUE(page->filesLabel()->isHidden());
  EXPECT_EQ(page->edit("CurQuotaEdt")->text(), "0.954");
  EXPECT_EQ(page->privilegeBox()->currentText(), "Domain Administrator");
  EXPECT_EQ(page->edit("GroupEdt")->text(), "staff, sales");
  EXPECT_EQ(page->notesEdit()->toPlainText(), "first\n  second");
  EXPECT_FALSE(page->IsModified());
  EXPECT_FALSE(page->applyAct()->isEnabled());

  // Unchanged page: Apply sends nothing.
  EXPECT_TRUE(page->Apply());
  EXPECT_EQ(Count("save"), 0);

  // Ticking the box alone puts the shown 2 into force, so the save carries MaxUsersLoginPerIP=2.
  page->check("MaxIPChk")->click();
  // 1.5 kilobytes are saved as 1.5 * 1024 = 1536, and the 1.5 megabytes typed for the quota below
  // as 1.5 * 1048576 = 1572864.
  Type(page->edit("UpSpeedEdt"), "1.5");
  Type(page->edit("IdleEdt"), "0");
  Type(page->edit("UserLimitEdt"), "0");
  Type(page->edit("MaxQuotaEdt"), "1.5");
  // Splits into five entries, a, b, an empty one, c and another empty one. Empty entries are kept
  // and sent as "Group=".
  Type(page->edit("GroupEdt"), "a, b,,c,");
  page->privilegeBox()->setCurrentIndex(3);
  // setCurrentIndex does not emit activated, which stands for a choice by the user, so it is sent
  // by hand.
  Q_EMIT page->privilegeBox()->activated(3);
  page->notesEdit()->setPlainText("note  \n\n\n");
  EXPECT_TRUE(page->IsModified());
  EXPECT_TRUE(page->applyAct()->isEnabled());
  ASSERT_TRUE(page->Apply());
  const std::string save = Last("save");
  for (const char* line : {"User=bob", "Password=pw", "MaxUsersLoginPerIP=2", "SpeedLimitUp=1536", "SpeedLimitDown=0",
                           "IdleTimeOut=0", "SessionTimeOut=0", "MaxNrUsers=0", "QuotaEnable=1",
                           "QuotaMaximum=1572864", "Ratios=BytesOverall", "Maintenance=System", "Group=a", "Group=b",
                           "Group=", "Group=c", "Note=note"})
    EXPECT_TRUE(Has(save, line)) << line << " in " << save;
  EXPECT_FALSE(Has(save, "Note=")) << "trailing empty note lines are dropped";
  // This account has no access or address rules, so no bar may appear in the request.
  EXPECT_EQ(std::count(save.begin(), save.end(), '|') + 0, 0) << save;
  EXPECT_EQ(UserPayload(bob)->Group, (Entries{"a", "b", "", "c", ""}));
  EXPECT_EQ(page->edit("IdleEdt")->text(), "");
  EXPECT_FALSE(page->IsModified());
  // The quota used and the credit show rounded; boxes left as shown keep
  // the figures exact and out of the save, so what sessions booked stays.
  EXPECT_EQ(save.find("QuotaCurrent="), std::string::npos) << save;
  EXPECT_EQ(save.find("RatiosCredit="), std::string::npos) << save;
  EXPECT_EQ(UserPayload(bob)->QuotaCurrent, 1000000);
  EXPECT_EQ(UserPayload(bob)->RatiosCredit, 2048);

  // Typed figures are the administrator's and go as typed.
  Type(page->edit("CurQuotaEdt"), "0");
  Type(page->edit("RatioCreditEdt"), "3");
  ASSERT_TRUE(page->Apply());
  EXPECT_TRUE(Has(Last("save"), "QuotaCurrent=0")) << Last("save");
  // 3 kilobytes typed are 3 * 1024 = 3072 bytes. Once edited, the box is sent, unlike in the save
  // before.
  EXPECT_TRUE(Has(Last("save"), "RatiosCredit=3072")) << Last("save");
}

// Starts with ratios off and a credit of 7, which shows unscaled as 7.0. With a byte ratio the
// same box counts kilobytes, so 1.5 is stored as 1536.
TEST_F(AccountPagesTest, RatiosOffKeepTheNumbersAndByteCreditsStoreInBytes) {
  Connect();
  auto p = User("bob");
  p->Ratios = 0;
  p->RatioUp = 3;
  p->RatiosCredit = 7;
  const std::int32_t bob = AddUser("bob", std::move(p));
  RUserPage* page = OpenUser(bob);
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->check("RatiosChk")->isChecked());
  // With ratios off the first choice is marked, but the choices and numbers cannot be changed
  // until the check box is ticked.
  EXPECT_TRUE(page->ratioRadio(1)->isChecked());
  EXPECT_EQ(page->edit("RatioCreditEdt")->text(), "7.0");
  EXPECT_FALSE(page->ratioRadio(2)->isEnabled());
  EXPECT_FALSE(page->edit("RatioUpEdt")->isEnabled());
  EXPECT_FALSE(page->quotaButton()->isEnabled()) << "a remote account, quota off";

  page->check("RatiosChk")->click();
  page->ratioRadio(2)->click();
  Type(page->edit("RatioCreditEdt"), "1.5");
  ASSERT_TRUE(page->Apply());
  EXPECT_TRUE(Has(Last("save"), "Ratios=BytesPerSession"));
  EXPECT_TRUE(Has(Last("save"), "RatiosCredit=1536"));
  // Switching the ratios off again sends Ratios=None, while the ratio of 3 and the credit of 1536
  // are still sent and so are not lost.
  page->check("RatiosChk")->click();
  ASSERT_TRUE(page->Apply());
  EXPECT_TRUE(Has(Last("save"), "Ratios=None"));
  EXPECT_TRUE(Has(Last("save"), "RatioUp=3"));
  EXPECT_TRUE(Has(Last("save"), "RatiosCredit=1536"));
}

// Follows the password box through several saves. In an encrypting domain the text "<<Encrypted>>"
// stands for the stored password, and sending it back means the password has not been changed.
TEST_F(AccountPagesTest, PasswordsOfAnEncryptingDomainAreKeptUnlessRetyped) {
  Connect();
  const std::int32_t bob = AddUser("bob", User("bob"));  // encrypting, empty regular password
  RUserPage* page = OpenUser(bob);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->edit("PassEdt")->text(), "");
  // This click just makes the page modified, since Apply on an unchanged page sends nothing. The
  // same click serves that purpose again below.
  page->check("HideHiddenChk")->click();
  ASSERT_TRUE(page->Apply());
  EXPECT_TRUE(Has(Last("save"), "Password="));
  // After the save the box changes from empty to the marker, so the next Apply sends the marker
  // and not an empty password.
  EXPECT_EQ(page->edit("PassEdt")->text(), "<<Encrypted>>");
  page->check("HideHiddenChk")->click();
  ASSERT_TRUE(page->Apply());
  EXPECT_TRUE(Has(Last("save"), "Password=<<Encrypted>>"));
  // The marker is recognised in other letter case too and is sent in its standard spelling.
  Type(page->edit("PassEdt"), "<<encrypted>>");
  ASSERT_TRUE(page->Apply());
  EXPECT_TRUE(Has(Last("save"), "Password=<<Encrypted>>"));
  // An actual password replaces the marker and is sent without the outer spaces.
  Type(page->edit("PassEdt"), " n3w ");
  ASSERT_TRUE(page->Apply());
  EXPECT_TRUE(Has(Last("save"), "Password=n3w"));

  // A domain that stores passwords plain takes the marker as a password.
  auto plain = User("amy");
  // Without encryption the marker has no special meaning, so the same text is sent exactly as
  // typed, lower case included.
  plain->EncryptPasswords = false;
  const std::int32_t amy = AddUser("amy", std::move(plain));
  page = OpenUser(amy);
  Type(page->edit("PassEdt"), "<<encrypted>>");
  ASSERT_TRUE(page->Apply());
  EXPECT_TRUE(Has(Last("save"), "Password=<<encrypted>>"));
}

// First shows that a failed check stops the whole save, then that a rename sends both names.
TEST_F(AccountPagesTest, RenamingSendsTheOldNameAndFailedChecksSendNothing) {
  Connect();
  const std::int32_t bob = AddUser("bob", User("bob"));
  RUserPage* page = OpenUser(bob);
  Type(page->edit("UserEdt"), "");
  EXPECT_FALSE(page->Apply());
  EXPECT_EQ(Count("save"), 0);
  EXPECT_EQ(Messages().back(), "Please specify a user account name.");
  // The name box is on the first tab, which is in front after the refusal.
  EXPECT_EQ(page->tabs()->currentIndex(), 0);
  EXPECT_TRUE(page->IsModified());
  // Differs from the old name only in case and outer spaces. The account does not clash with
  // itself, and the trimmed name is sent together with OldUser=bob.
  Type(page->edit("UserEdt"), " Bob ");
  ASSERT_TRUE(page->Apply());
  EXPECT_TRUE(Has(Last("save"), "OldUser=bob"));
  EXPECT_TRUE(Has(Last("save"), "User=Bob"));
  EXPECT_EQ(model->GetNodeName(bob), "Bob");
  // The second save after the rename must not carry the old name again, because the server already
  // knows the new one.
  page->check("HideHiddenChk")->click();
  ASSERT_TRUE(page->Apply());
  EXPECT_FALSE(Has(Last("save"), "OldUser=bob")) << Last("save");
}

// The box holds a date without a time, so an account stored as expiring at 13:05 is saved as
// expiring at 00:00 local time on that day.
TEST_F(AccountPagesTest, ExpiryIsLocalMidnightOfThePickedDate) {
  Connect();
  const QDate day(2030, 5, 17);
  auto p = User("bob");
  p->Expire = QDateTime(day, QTime(13, 5)).toSecsSinceEpoch();
  const std::int32_t bob = AddUser("bob", std::move(p));
  RUserPage* page = OpenUser(bob);
  EXPECT_TRUE(page->check("ExpireChk")->isChecked());
  EXPECT_EQ(page->expireDate()->date(), day);
  // Yesterday is not accepted as an expiry date and turns into tomorrow. The original day is set
  // again afterwards, so the save can be compared with a fixed value.
  page->expireDate()->setDate(QDate::currentDate().addDays(-1));
  EXPECT_EQ(page->expireDate()->date(), QDate::currentDate().addDays(1)) << "a past date becomes tomorrow";
  page->expireDate()->setDate(day);
  ASSERT_TRUE(page->Apply());
  EXPECT_TRUE(Has(Last("save"), "Expire=" + std::to_string(QDateTime(day, QTime(0, 0)).toSecsSinceEpoch())));
  // With the check box off the expiry is sent as 0, whatever date the box holds.
  page->check("ExpireChk")->click();
  ASSERT_TRUE(page->Apply());
  EXPECT_TRUE(Has(Last("save"), "Expire=0"));
}

// --- User page: rules -------------------------------------------------------

TEST_F(AccountPagesTest, InheritedRulesShowApartAndAreNeverSent) {
  Connect();
  auto p = User("bob");
  // The second entry has no rights field; it still shows, with nine dashes, and is stored later as
  // "/srv/b|" with the bar added.
  p->Access = {"/srv/a|RLP", "/srv/b"};
  // The last entry names no group and is dropped, so the list holds 2 own and 3 inherited rules, 5
  // in all.
  p->GroupAccess = {"/srv/g1|RWL|staff", "/srv/g2|R|staff", "/srv/g3|RL|sales", "/bad|R"};
  // Only the first entry is well formed: X is neither A nor D, and the lone D has no pattern. Of
  // the inherited entries below, the one without a group is dropped too, which leaves 1 own and 1
  // inherited row.
  p->IPAccess = {"A|10.0.0.*", "X|1.2.3.4", "D"};
  p->GroupIPAccess = {"D|192.168.*|staff", "A|8.8.8.8"};
  const std::int32_t bob = AddUser("bob", std::move(p));
  RUserPage* page = OpenUser(bob);
  RDirRulesEditor* dir = page->dirRules();
  QTreeWidget* list = dir->list();
  ASSERT_EQ(list->topLevelItemCount(), 5);
  EXPECT_EQ(dir->ownCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->text(1), "R----L--I");
  EXPECT_EQ(list->topLevelItem(1)->text(1), "---------");
  EXPECT_EQ(list->topLevelItem(2)->text(2), "staff");
  EXPECT_EQ(list->topLevelItem(4)->text(2), "sales");
  EXPECT_NE(list->topLevelItem(2)->background(0), list->topLevelItem(0)->background(0)) << "inherited rules apart";
  EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
  EXPECT_TRUE(dir->rightBox(0)->isChecked());
  EXPECT_TRUE(dir->rightBox(0)->isEnabled());

  // An inherited rule's boxes are disabled and its rights do not change.
  list->setCurrentItem(list->topLevelItem(3));
  EXPECT_FALSE(dir->rightBox(0)->isEnabled());
  EXPECT_FALSE(dir->deleteAction()->isEnabled());
  EXPECT_FALSE(dir->downButton()->isEnabled());
  // Calls the handler directly, past the disabled box, to show that the handler itself also leaves
  // inherited rules alone.
  dir->RightClicked(0);
  EXPECT_EQ(list->topLevelItem(3)->text(1), "R--------");
  // The last own rule cannot move down even though inherited rules follow.
  list->setCurrentItem(list->topLevelItem(1));
  EXPECT_FALSE(dir->downButton()->isEnabled());
  EXPECT_TRUE(dir->upButton()->isEnabled());

  // A new rule while the third item is selected goes to the end of the own rules.
  page->tabs()->setCurrentWidget(dir);
  // Row 2 is the first inherited rule. The new rule takes that place as the third own rule and
  // pushes the inherited ones down by one.
  list->setCurrentItem(list->topLevelItem(2));
  dialogs.script = [](QDialog& d) {
    TypeAnswer(static_cast<RWizardForm&>(d), "C:\\srv\\new\\");
    return kYes;
  };
  dir->AddRule();
  EXPECT_EQ(dir->ownCount(), 3);
  EXPECT_EQ(list->topLevelItem(2)->text(0), "C:\\srv\\new");
  EXPECT_EQ(list->topLevelItem(2)->text(1), "R----L--I");
  // Unticking Read stores LP.
  dir->rightBox(0)->click();
  EXPECT_EQ(list->topLevelItem(2)->text(1), "-----L--I");

  RIpRuleList* ip = page->ipRules();
  ASSERT_EQ(ip->list()->topLevelItemCount(), 2);
  EXPECT_EQ(ip->ownCount(), 1);
  EXPECT_EQ(ip->list()->topLevelItem(1)->text(1), "Deny");
  EXPECT_EQ(ip->list()->topLevelItem(1)->text(2), "staff");
  EXPECT_FALSE(ip->list()->topLevelItem(1)->flags() & Qt::ItemIsEditable);
  page->tabs()->setCurrentWidget(ip);
  ip->allowRadio()->setChecked(true);
  ip->ruleEdit()->setText("  172.16.0.1 ");
  // A new address rule goes to the top, without its outer spaces, and the editor box is cleared
  // for the next one.
  ip->Add();
  EXPECT_EQ(ip->list()->topLevelItem(0)->text(0), "172.16.0.1");
  EXPECT_EQ(ip->ruleEdit()->text(), "");

  ASSERT_TRUE(page->Apply());
  const RUserSetupPayload* stored = UserPayload(bob);
  // The stored entries hold the own rules in list order and nothing of the inherited ones.
  EXPECT_EQ(stored->Access, (Entries{"/srv/a|RLP", "/srv/b|", "C:\\srv\\new|LP"}));
  EXPECT_EQ(stored->IPAccess, (Entries{"A|172.16.0.1", "A|10.0.0.*"}));
  const std::string save = Last("save");
  EXPECT_FALSE(save.find("GroupAccess") != std::string::npos || save.find("/srv/g1") != std::string::npos) << save;
  EXPECT_FALSE(save.find("X|1.2.3.4") != std::string::npos) << "a malformed entry is dropped";
}

// Traces three rules through a move, a removal and an edit, ending with two of them in a new
// order.
TEST_F(AccountPagesTest, IpRulesRemoveIntoTheEditorMoveAndEditInPlace) {
  Connect();
  auto p = User("bob");
  p->IPAccess = {"A|10.0.0.1", "D|10.0.0.2", "D|10.0.0.3"};
  const std::int32_t bob = AddUser("bob", std::move(p));
  RUserPage* page = OpenUser(bob);
  RIpRuleList* ip = page->ipRules();
  page->tabs()->setCurrentWidget(ip);
  QTreeWidget* list = ip->list();
  list->setCurrentItem(list->topLevelItem(0));
  EXPECT_FALSE(ip->upButton()->isEnabled());
  EXPECT_TRUE(ip->downButton()->isEnabled());
  ip->MoveDown();
  EXPECT_EQ(list->topLevelItem(1)->text(0), "10.0.0.1");
  list->setCurrentItem(list->topLevelItem(2));
  EXPECT_FALSE(ip->downButton()->isEnabled());
  ip->Remove();
  EXPECT_EQ(ip->ruleEdit()->text(), "10.0.0.3");
  EXPECT_TRUE(ip->denyRadio()->isChecked());
  EXPECT_EQ(list->currentItem(), list->topLevelItem(1)) << "the new last rule";
  list->topLevelItem(0)->setText(0, "  10.9.9.9 ");
  EXPECT_EQ(list->topLevelItem(0)->text(0), "10.9.9.9");
  ASSERT_TRUE(page->Apply());
  EXPECT_EQ(UserPayload(bob)->IPAccess, (Entries{"D|10.9.9.9", "A|10.0.0.1"}));
}

// Ticks Execute on two users' pages in the same window and expects the warning just for the first.
TEST_F(AccountPagesTest, TheExecuteWarningShowsOncePerProgramRun) {
  Connect();
  auto p = User("bob");
  p->Access = {"/srv/a|RL"};
  const std::int32_t bob = AddUser("bob", std::move(p));
  auto q = User("amy");
  q->Access = {"/srv/b|RL"};
  const std::int32_t amy = AddUser("amy", std::move(q));
  const auto warnings = [&] {
    return std::count_if(dialogs.messages.begin(), dialogs.messages.end(),
                         [](const auto& m) { return m.text.startsWith("WARNING: You are granting"); });
  };
  // Warnings are compared as differences from a starting count, so messages recorded earlier do
  // not disturb the result.
  const long before = warnings();
  RUserPage* page = OpenUser(bob);
  page->dirRules()->rightBox(4)->click();
  EXPECT_EQ(warnings() - before, 1) << "each window warns once";
  const long afterFirst = warnings();
  ASSERT_TRUE(page->Apply());
  // The letters are stored in the order of the rights, so adding E to "RL" gives "REL" and not
  // "RLE".
  EXPECT_EQ(UserPayload(bob)->Access, (Entries{"/srv/a|REL"}));
  page = OpenUser(amy);
  page->dirRules()->rightBox(4)->click();
  EXPECT_EQ(warnings(), afterFirst) << "not again on another user page";
}

TEST_F(AccountPagesTest, TheNextPageOfAKindOpensOnTheTabTheLastOneShowed) {
  Connect();
  const std::int32_t amy = AddUser("amy", User("amy"));
  const std::int32_t bob = AddUser("bob", User("bob"));
  const std::int32_t sales = AddGroup("Sales");
  const std::int32_t staff = AddGroup("Staff");
  // Each step shows a page, moves it to a tab, and says which tab the page
  // shown next opens on: the last one of its own kind, whatever came between.
  struct Step {
    // User and group pages remember their tabs separately. bob is left on tab 5; the group page
    // sales then opens on 0 and moves to 2, and amy still opens on 5.
    std::int32_t node;
    int opensOn;
    int moveTo;
  } const steps[] = {
      {amy, 0, 3}, {bob, 3, 5}, {sales, 0, 2}, {amy, 5, 1}, {staff, 2, 1}, {bob, 1, 1}, {sales, 1, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(model->GetNodeName(step.node));
    Show(step.node);
    // The common base type lets the same loop check user and group pages.
    auto* page = dynamic_cast<RAccountSetupPage*>(window->page());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->tabs()->currentIndex(), step.opensOn);
    page->tabs()->setCurrentIndex(step.moveTo);
  }
}

// --- User page: privileges, read-only, groups, delete and copy ------------

TEST_F(AccountPagesTest, PrivilegesAreCutToWhatTheAdministratorMayGrant) {
  // Level 2 offers two privileges and level 3 offers three. If the account's present privilege is
  // not among them, as with level 2 and value 3, the box keeps its full five items but is
  // disabled, so the value can be seen and not changed.
  struct Case {
    int level;
    std::uint8_t maintenance;
    bool enabled;
    int items;
  } cases[] = {
      {1, 1, true, 5}, {2, 0, true, 2}, {2, 2, true, 2}, {2, 3, false, 5}, {2, 1, false, 5},
      {2, 4, false, 5}, {3, 2, true, 3}, {3, 3, true, 3}, {3, 1, false, 5}, {3, 4, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " " + std::to_string(c.maintenance));
    // A new window and login for each row, since each row needs its own administrator level.
    MakeWindow();
    Connect(c.level);
    auto p = User("bob");
    p->Maintenance = c.maintenance;
    RUserPage* page = OpenUser(AddUser("bob", std::move(p)));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->privilegeBox()->isEnabled(), c.enabled);
    EXPECT_EQ(page->privilegeBox()->count(), c.items);
    // Restore fills the page again; cutting the list a second time must not take away further
    // items.
    page->Restore();
    EXPECT_EQ(page->privilegeBox()->count(), c.items) << "a second Restore keeps the cut";
  }
}

// The changes are made through real clicks, and each one is taken back by the page. Apply then
// succeeds without sending anything, because nothing counts as modified.
TEST_F(AccountPagesTest, AReadOnlyAdministratorsChangesAreUndone) {
  Connect(4);
  auto p = User("bob");
  p->Access = {"/srv/a|RL"};
  const std::int32_t bob = AddUser("bob", std::move(p));
  RUserPage* page = OpenUser(bob);
  EXPECT_TRUE(page->edit("UserEdt")->isReadOnly());
  EXPECT_FALSE(page->deleteAct()->isEnabled());
  EXPECT_FALSE(page->copyAct()->isEnabled());
  page->check("DisableChk")->click();
  EXPECT_FALSE(page->check("DisableChk")->isChecked());
  // The click would add a second right; the rule keeps "R----L---".
  page->dirRules()->rightBox(1)->click();
  EXPECT_EQ(page->dirRules()->list()->topLevelItem(0)->text(1), "R----L---");
  EXPECT_FALSE(page->dirRules()->addButton()->isEnabled());
  EXPECT_FALSE(page->IsModified());
  EXPECT_TRUE(page->Apply());
  EXPECT_EQ(Count("save"), 0);
}

// Asks for the groups before their list is loaded. The page requests the list, waits, and opens
// the dialog itself when the names arrive.
TEST_F(AccountPagesTest, GroupSelectionWaitsForTheGroupListAndAppendsThePicks) {
  Connect();
  auto p = User("bob");
  p->Group = {"staff"};
  const std::int32_t bob = AddUser("bob", std::move(p));
  RUserPage* page = OpenUser(bob);
  int shown = 0;
  QStringList offered;
  dialogs.script = [&](QDialog& d) {
    auto& select = dynamic_cast<RListSelectDialog&>(d);
    ++shown;
    offered.clear();
    for (int i = 0; i < select.list()->count(); ++i) offered << select.list()->item(i)->text();
    // Picks the first and third of the offered names, which become Beta and zeta.
    select.list()->item(0)->setSelected(true);
    select.list()->item(2)->setSelected(true);
    return kOk;
  };
  page->SelectGroups();
  EXPECT_EQ(shown, 0);
  EXPECT_TRUE(page->waitingForGroups());
  // The request names the groups node, which shows that the list itself is being read.
  EXPECT_EQ(Last("children").rfind("children " + std::to_string(groups), 0), 0u);
  // Staff is not offered because bob already belongs to "staff", compared without regard to case.
  // The rest is sorted with capitals first, which gives Beta, alpha, zeta; the two picks are added
  // after the existing staff.
  model->DeliverChildren(groups, {{kNodeGroup, "zeta"}, {kNodeGroup, "Staff"}, {kNodeGroup, "alpha"}, {kNodeGroup, "Beta"}}, 0);
  desktop::DrainEvents();
  EXPECT_EQ(shown, 1) << "opens by itself when the list arrives";
  EXPECT_EQ(offered, (QStringList{"Beta", "alpha", "zeta"}));
  EXPECT_EQ(page->edit("GroupEdt")->text(), "staff, Beta, zeta");
  EXPECT_TRUE(page->IsModified());
}

// A refused question must leave no delete request; the same call with a yes sends it and removes
// the node.
TEST_F(AccountPagesTest, DeleteAsksFirstAndCopyAsksTheServerForACopy) {
  Connect();
  const std::int32_t bob = AddUser("bob", User("bob"));
  RUserPage* page = OpenUser(bob);
  dialogs.answers = {kNo};
  page->DeleteItem();
  EXPECT_EQ(Count("delete"), 0);
  EXPECT_EQ(Messages().back(), "Are you sure you want to delete user account \"bob\"?\n");
  page->CopyItem();
  // The request holds the node id, the present name and, after the bar, the name for the copy.
  EXPECT_EQ(Last("copy"), "copy " + std::to_string(bob) + " bob|Copy of bob");
  dialogs.answers = {kYes};
  page->DeleteItem();
  desktop::DrainEvents();
  EXPECT_EQ(Last("delete"), "delete " + std::to_string(bob) + " bob");
  EXPECT_EQ(model->GetNodeType(bob), 0);
}

// A save the server refuses: its reply is shown, the page goes unapplied
// and comes back with what the server holds; a refusal that names the
// list (a new or renamed account, a delete) reads the list again.
TEST_F(AccountPagesTest, ARefusedSaveShowsTheReplyAndWhatTheServerHolds) {
  Connect();
  // Kept by the test as the server's version. Copies of it are delivered, now and after the
  // refusal, so the rule added in between cannot change it.
  auto stored = User("bob");
  stored->Access = {"C:\\ftp\\bob|RLP"};
  const std::int32_t bob = AddUser("bob", std::make_unique<RUserSetupPayload>(*stored));
  RUserPage* page = OpenUser(bob);
  ASSERT_TRUE(page);
  page->tabs()->setCurrentWidget(page->dirRules());
  dialogs.script = [](QDialog& d) {
    TypeAnswer(static_cast<RWizardForm&>(d), "C:\\");
    return kYes;
  };
  page->dirRules()->AddRule();
  // Removed so that the script, which expects a wizard form, does not answer later dialogs.
  dialogs.script = nullptr;
  ASSERT_EQ(page->dirRules()->ownCount(), 2);
  ASSERT_TRUE(page->Apply());
  EXPECT_TRUE(Has(Last("save"), "Access=C:\\|RLP")) << Last("save");
  // Remembers how many requests there were, so that the one caused by the refusal can be told from
  // earlier ones.
  const std::size_t asked = model->requests.size();

  // The refusal names the account's node, so that account's payload is requested again and its
  // page is replaced.
  model->DeliverSaveRefused({"550 Access is outside the domain's folders", bob});
  desktop::DrainEvents();
  ASSERT_FALSE(Messages().empty());
  EXPECT_EQ(Messages().back(), UiText(2055) + "\n\n550 Access is outside the domain's folders");
  EXPECT_EQ(dialogs.messages.back().kind, MessageKind::kError);
  // Only the address is compared. The old page must not be used from here on, and page is set
  // again further down.
  EXPECT_NE(window->page(), page) << "the refused rules are no longer shown";
  ASSERT_GT(model->requests.size(), asked);
  EXPECT_EQ(model->requests.back(), "payload " + std::to_string(bob) + " 0");
  model->DeliverPayload(bob, std::make_unique<RUserSetupPayload>(*stored));
  desktop::DrainEvents();
  page = dynamic_cast<RUserPage*>(window->page());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->dirRules()->ownCount(), 1);
  EXPECT_EQ(page->dirRules()->list()->topLevelItem(0)->text(0).toStdString(), "C:\\ftp\\bob");
  EXPECT_FALSE(page->IsModified()) << "nothing waits to be applied";

  // A refused rename: the list is read again and shown.
  model->DeliverSaveRefused({"550 The change reaches outside the domain's folders", users});
  // This time the refusal names the users list. The window shows the list page, bob's node is
  // gone, and the children are requested again.
  desktop::DrainEvents();
  EXPECT_EQ(Messages().back(), UiText(2055) + "\n\n550 The change reaches outside the domain's folders");
  EXPECT_TRUE(dynamic_cast<RUsersPage*>(window->page())) << "the users list";
  EXPECT_EQ(model->GetNodeType(bob), 0) << "the list comes again from the server";
  EXPECT_EQ(Last("children").rfind("children " + std::to_string(users) + " ", 0), 0u) << Last("children");
}

// On the Dir Access tab, Edit asks under its own title and Alt+A applies.
TEST_F(AccountPagesTest, DirAccessEditIsTitledEditAndAltAApplies) {
  Connect();
  auto stored = User("bob");
  stored->Access = {"C:\\ftp\\bob|RLP"};
  RUserPage* page = OpenUser(AddUser("bob", std::move(stored)));
  ASSERT_TRUE(page);
  page->tabs()->setCurrentWidget(page->dirRules());
  page->dirRules()->list()->setCurrentItem(page->dirRules()->list()->topLevelItem(0));
  QString title;
  dialogs.script = [&](QDialog& d) {
    title = d.windowTitle();
    TypeAnswer(static_cast<RWizardForm&>(d), "C:\\ftp\\robert");
    return kYes;
  };
  // Editing replaces the path and keeps the rights, so the saved rule is C:\ftp\robert|RLP.
  page->dirRules()->EditRule();
  dialogs.script = nullptr;
  EXPECT_EQ(title, "Edit file/path of access rule");
  ASSERT_TRUE(page->IsModified());
  // Shortcut keys reach the button only in an active window, so the test waits for activation
  // before it sends one.
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  page->dirRules()->list()->setFocus();
  window->RunIdle();
  // Sent to the window and not to a widget, so that the key goes through the normal shortcut
  // handling.
  QTest::keyClick(window->windowHandle(), Qt::Key_A, Qt::AltModifier);
  QTest::qWait(300);  // a mnemonic clicks its button after a short delay
  desktop::DrainEvents();
  EXPECT_TRUE(Has(Last("save"), "Access=C:\\ftp\\robert|RLP")) << Last("save");
  EXPECT_FALSE(page->IsModified());
}

// --- Group page ---------------------------------------------------------------

TEST_F(AccountPagesTest, GroupRulesNotesAndRenameAreStoredAsTyped) {
  Connect();
  AddGroup("Staff");
  // The lower-case rights "rl" are not recognised and show as nine dashes. Among the address rules
  // "a|11.*" is dropped, and "D|12.*|x" is kept without its extra field, which leaves two.
  const std::int32_t sales =
      AddGroup("Sales", {"C:\\pub|RL", "C:\\low|rl", "C:\\bare"}, {"A|10.*", "a|11.*", "D|12.*|x"}, {"n1"});
  RGroupPage* page = OpenGroup(sales);
  ASSERT_TRUE(page);
  QTreeWidget* list = page->dirRules()->list();
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(list->topLevelItem(0)->text(1), "R----L---");
  EXPECT_EQ(list->topLevelItem(1)->text(1), "---------");
  EXPECT_EQ(list->topLevelItem(2)->text(1), "---------");
  EXPECT_EQ(page->ipRules()->list()->topLevelItemCount(), 2);

  // Clashes with the group Staff, again without regard to case. Changing Sales to sales further
  // down is allowed, since it is the group's own name.
  Type(page->nameEdit(), "STAFF");
  EXPECT_FALSE(page->Apply());
  EXPECT_EQ(Messages().back(), "Please specify a unique group account name.");
  Type(page->nameEdit(), "");
  EXPECT_FALSE(page->Apply());
  EXPECT_EQ(Messages().back(), "Please specify a group account name.");
  EXPECT_EQ(Count("save"), 0);
  Type(page->nameEdit(), "sales");
  page->notesEdit()->setPlainText("line one   \n\n  two\n\n");
  page->tabs()->setCurrentWidget(page->dirRules());
  // With nothing selected the new rule goes in front of the existing ones, as the order of the
  // saved entries shows.
  list->setCurrentItem(nullptr);
  dialogs.script = [](QDialog& d) {
    TypeAnswer(static_cast<RWizardForm&>(d), "C:\\new\\");
    return kYes;
  };
  page->dirRules()->AddRule();
  ASSERT_TRUE(page->Apply());
  const std::string save = Last("save");
  // Compares the whole request, and with it the order of the fields. The empty line inside the
  // notes is kept as "Note=" and the leading spaces of "  two" remain, while trailing spaces and
  // empty last lines are gone.
  EXPECT_EQ(save, "save " + std::to_string(sales) +
                      " 0 OldGroup=Sales Group=sales Access=C:\\new|RLP Access=C:\\pub|RL Access=C:\\low| "
                      "Access=C:\\bare| IPAccess=A|10.* IPAccess=D|12.* Note=line one Note= Note=  two");
  page->notesEdit()->setPlainText("x");
  ASSERT_TRUE(page->Apply());
  EXPECT_EQ(Last("save").find("OldGroup"), std::string::npos);
}

// Runs three logins in turn. Level 2 may not rename, delete or copy the group but may still add
// rules; level 4 has its typing undone; level 1 may do all of the tested steps.
TEST_F(AccountPagesTest, GroupPageByLevelAndItsDeleteAndCopy) {
  Connect(2);
  const std::int32_t staff = AddGroup("Staff");
  RGroupPage* page = OpenGroup(staff);
  EXPECT_FALSE(page->nameEdit()->isEnabled());
  EXPECT_FALSE(page->deleteAct()->isEnabled());
  EXPECT_FALSE(page->copyAct()->isEnabled());
  EXPECT_TRUE(page->dirRules()->addButton()->isEnabled());

  MakeWindow();
  Connect(4);
  page = OpenGroup(AddGroup("Staff"));
  page->notesEdit()->setPlainText("typed");
  EXPECT_EQ(page->notesEdit()->toPlainText(), "") << "undone at once";
  EXPECT_FALSE(page->IsModified());

  MakeWindow();
  Connect(1);
  const std::int32_t group = AddGroup("Staff");
  page = OpenGroup(group);
  page->CopyItem();
  EXPECT_EQ(Last("copy"), "copy " + std::to_string(group) + " Staff|Copy of Staff");
  dialogs.answers = {kYes};
  page->DeleteItem();
  desktop::DrainEvents();
  EXPECT_EQ(Messages().back(), "Are you sure you want to delete group \"Staff\"?\n");
  EXPECT_EQ(Last("delete"), "delete " + std::to_string(group) + " Staff");
}

// Calls each editor's add method while the other tab is in front, where it must do nothing, and
// then the folder editor's again on its own tab.
TEST_F(AccountPagesTest, InsertAddsARuleOnlyOnItsOwnTab) {
  Connect();
  RGroupPage* page = OpenGroup(AddGroup("Staff"));
  int asked = 0;
  dialogs.script = [&](QDialog&) {
    ++asked;
    return kCancel;
  };
  page->tabs()->setCurrentWidget(page->ipRules());
  page->dirRules()->AddRule();
  EXPECT_EQ(asked, 0);
  // The pattern is filled in first, so an empty box cannot be the reason why no address rule is
  // added.
  page->ipRules()->ruleEdit()->setText("1.2.3.4");
  page->tabs()->setCurrentWidget(page->dirRules());
  page->ipRules()->Add();
  EXPECT_EQ(page->ipRules()->ownCount(), 0);
  page->dirRules()->AddRule();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(page->IsModified()) << "a cancelled question adds nothing";
}

// --- The list pages and their wizards --------------------------------------

TEST_F(AccountPagesTest, NewGroupRefusesTakenNamesAndCancelLeavesNothing) {
  Connect();
  AddGroup("Staff");
  // A user named joe does not stop a group from getting the same name: the second answer below is
  // accepted.
  AddUser("joe");
  Show(groups);
  auto* page = dynamic_cast<RGroupsPage*>(window->page());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->list()->count(), 1);
  // The wizard adds its node before it asks, so the count has to be back at this value after a
  // cancel.
  const std::size_t nodes = model->GetChildren(groups).size();
  dialogs.script = [](QDialog&) { return kCancel; };
  page->New();
  EXPECT_EQ(model->GetChildren(groups).size(), nodes);
  // "staff" is refused because of Staff and the question comes again, which then takes "joe"; two
  // questions in all.
  std::vector<QString> answers{"staff", "joe"};
  std::size_t step = 0;
  dialogs.script = [&](QDialog& d) {
    auto& w = static_cast<RWizardForm&>(d);
    TypeAnswer(w, answers[step++]);
    return kYes;
  };
  page->New();
  EXPECT_EQ(step, 2u);
  EXPECT_EQ(Messages().back(), "Please specify a unique group account name.");
  const std::string save = Last("save");
  EXPECT_TRUE(save.ends_with(" 0 Group=joe")) << save;
}

// Calls UpdateActions directly, so the test does not depend on when the window would do so. Level
// 2 may not create groups, and its Delete action is hidden and not just disabled.
TEST_F(AccountPagesTest, GroupListActionsFollowLevelSelectionAndFocus) {
  Connect(2);
  AddGroup("Staff");
  Show(groups);
  auto* page = dynamic_cast<RGroupsPage*>(window->page());
  page->UpdateActions();
  EXPECT_FALSE(page->newAct()->isEnabled());
  EXPECT_FALSE(page->deleteAct()->isVisible());

  MakeWindow();
  Connect(1);
  const std::int32_t staff = AddGroup("Staff");
  Show(groups);
  page = dynamic_cast<RGroupsPage*>(window->page());
  page->list()->setCurrentRow(0);
  page->UpdateActions();
  EXPECT_FALSE(page->deleteAct()->isEnabled()) << "the list has no focus";
  page->list()->setFocus();
  window->activateWindow();
  desktop::DrainEvents();
  // Some platforms do not give a test window the focus, so this part is checked only where the
  // list really has it.
  if (page->list()->hasFocus()) {
    page->UpdateActions();
    EXPECT_TRUE(page->deleteAct()->isEnabled());
  }
  // The method itself needs a selected row but no focus; the focus matters just for the enabled
  // state of the action.
  page->CopySelected();
  EXPECT_EQ(Last("copy"), "copy " + std::to_string(staff) + " Staff|Copy of Staff");
  page->OpenSelected();
  desktop::DrainEvents();
  EXPECT_TRUE(dynamic_cast<RGroupPage*>(window->page()));
}

// Scripts the wizard question by question, with call counting the questions asked so far.
TEST_F(AccountPagesTest, NewUserWizardMakesTheAnonymousAccountWithoutAPassword) {
  Connect();
  AddUser("joe");
  model->SetNodeEnabled(Find(users, "joe"), 0);
  Show(users);
  auto* page = dynamic_cast<RUsersPage*>(window->page());
  ASSERT_TRUE(page);
  ASSERT_EQ(page->list()->count(), 1);

  // ftp becomes Anonymous and skips the password; Previous at step 3 shows it.
  std::vector<QString> captions;
  int call = 0;
  dialogs.script = [&](QDialog& d) {
    auto& w = static_cast<RWizardForm&>(d);
    captions.push_back(w.windowTitle());
    switch (call++) {
      case 0: TypeAnswer(w, "ftp"); return kYes;
      case 1: return kNo;                  // step 3: Previous
      case 2:                              // step 2: empty password, typed masked
        EXPECT_EQ(w.editArea()->echoMode(), QLineEdit::Password);
        return kYes;
      // A host folder: a remote server's drive table is not known here.
      case 3: TypeAnswer(w, "/srv/ftp/pub"); return kYes;
      case 4:
        EXPECT_EQ(w.editArea()->text(), "/srv/ftp/pub") << "asked again";
        TypeAnswer(w, "C:\\ftp\\pub");
        return kYes;
      case 5:
        EXPECT_TRUE(w.yesRadio()->isChecked()) << "locked by default";
        return kYes;
    }
    // Ends the wizard if it asks more often than expected, where repeating an answer could loop
    // forever.
    return kCancel;
  };
  page->New();
  // "ftp" leads from step 1 to 3, Previous to 2, the empty password to 3 again, the refused host
  // folder to 3 once more, and the drive path to 4.
  EXPECT_EQ(captions, (std::vector<QString>{"Add new user - step 1", "Add new user - step 3", "Add new user - step 2",
                                           "Add new user - step 3", "Add new user - step 3", "Add new user - step 4"}));
  ASSERT_FALSE(Messages().empty());
  EXPECT_NE(Messages().back().indexOf("give the drive whose folder holds /srv/ftp/pub"), -1)
      << Messages().back().toStdString();
  const std::string save = Last("save");
  for (const char* line : {"User=Anonymous", "Password=", "HomeDir=C:\\ftp\\pub", "RelPaths=1",
                           "Access=C:\\ftp\\pub|RLP"})
    EXPECT_TRUE(Has(save, line)) << line << " in " << save;
}

// First run: a taken name, a second name, a password and then a cancel at the home folder. Second
// run: a complete wizard with the lock in the home folder switched off.
TEST_F(AccountPagesTest, NewUserWizardRefusesTakenNamesAndCancelRemovesTheNode) {
  Connect();
  AddUser("Anonymous");
  Show(users);
  auto* page = dynamic_cast<RUsersPage*>(window->page());
  std::vector<QString> shownAnswers;
  int call = 0;
  dialogs.script = [&](QDialog& d) {
    auto& w = static_cast<RWizardForm&>(d);
    // Records what each question shows when it opens, before the answer is typed.
    shownAnswers.push_back(w.editArea()->text());
    switch (call++) {
      // FTP is turned into Anonymous, which exists already, so the question comes again and shows
      // Anonymous.
      case 0: TypeAnswer(w, "FTP"); return kYes;
      case 1: TypeAnswer(w, "Joe"); return kYes;
      case 2: TypeAnswer(w, "secret"); return kYes;
      case 3: return kCancel;
    }
    return kCancel;
  };
  const std::size_t before = model->GetChildren(users).size();
  page->New();
  EXPECT_EQ(Messages().back(), "Please specify a unique user account name.");
  EXPECT_EQ(shownAnswers[1], "Anonymous") << "step 1 again, with the refused answer";
  // The cancel came after the name and password had been stored in the new node; the node must
  // still be gone and no save sent.
  EXPECT_EQ(model->GetChildren(users).size(), before);
  EXPECT_EQ(Count("save"), 0);

  // Finished at Group administrator level, the payload is read again later.
  MakeWindow();
  Connect(2);
  Show(users);
  page = dynamic_cast<RUsersPage*>(window->page());
  call = 0;
  dialogs.script = [&](QDialog& d) {
    auto& w = static_cast<RWizardForm&>(d);
    switch (call++) {
      case 0: TypeAnswer(w, "joe"); return kYes;
      case 1: TypeAnswer(w, "pw"); return kYes;
      case 2: TypeAnswer(w, "C:\\srv\\joe"); return kYes;
      // Answers the lock question with No, which is sent as RelPaths=0. The access rule for the
      // home folder is added all the same.
      case 3: w.noRadio()->setChecked(true); return kYes;
    }
    return kCancel;
  };
  page->New();
  const std::string save = Last("save");
  EXPECT_TRUE(Has(save, "Password=pw") && Has(save, "RelPaths=0") && Has(save, "Access=C:\\srv\\joe|RLP")) << save;
  EXPECT_FALSE(model->HasPayload(Find(users, "joe")));
}

// New is called directly, past the disabled action, and must return before it opens a dialog.
TEST_F(AccountPagesTest, UserListShowsDisabledAccountsAndIsLockedReadOnly) {
  Connect(4);
  AddUser("joe");
  Show(users);
  auto* page = dynamic_cast<RUsersPage*>(window->page());
  page->UpdateActions();
  EXPECT_FALSE(page->newAct()->isEnabled());
  EXPECT_FALSE(page->deleteAct()->isEnabled());
  EXPECT_FALSE(page->copyAct()->isEnabled());
  page->New();
  EXPECT_TRUE(dialogs.execs.empty());
}

// --- List selection dialog ------------------------------------------------------

TEST_F(AccountPagesTest, ListSelectionHandsBackTheSelectedIndexes) {
  // Accepting an empty list must work and give an empty selection.
  RListSelectDialog empty(nullptr, true, {}, "Select Group(s)");
  empty.done(QDialog::Accepted);
  EXPECT_TRUE(empty.selection().empty());
  RListSelectDialog dialog(nullptr, true, {"a", "b", "c"}, "Select Group(s)");
  EXPECT_EQ(dialog.windowTitle(), "Select Group(s)");
  // Rows are selected in the order 2, 0, but the result comes back in list order, 0, 2.
  dialog.list()->item(2)->setSelected(true);
  dialog.list()->item(0)->setSelected(true);
  dialog.done(QDialog::Accepted);
  EXPECT_EQ(dialog.selection(), (std::vector<int>{0, 2}));
  RListSelectDialog cancelled(nullptr, false, {"a"}, "x");
  cancelled.list()->item(0)->setSelected(true);
  // A row is selected here, yet a cancelled dialog reports no selection.
  cancelled.done(QDialog::Rejected);
  EXPECT_TRUE(cancelled.selection().empty());
}

}  // namespace
}  // namespace adminui
