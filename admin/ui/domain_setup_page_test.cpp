// The domain settings page on the real client library against a scripted
// administration server: what the page shows of a GETDOMAINSETUP reply,
// how each box is checked and converted, and the SETDOMAINSETUP lines
// that Apply sends.
#include "admin/ui/domain_setup_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>

#include "admin/client/admin_codecs.h"
#include "admin/ui/ip_rule_list.h"
#include "admin/ui/path_link_lists.h"
#include "admin/ui/scripted_window_test_fixture.h"
#include "admin/ui/server_tree.h"
#include "admin/ui/wizard_form.h"
#include "admin/ui/wizard_script.h"

namespace adminui {
namespace {

using Lines = std::vector<std::string>;

// One reply, with 200- on the continuing lines and "200 " on the last. Two entries are malformed
// on purpose: IPAccess=a|dropped has a lower-case letter and VirPath=C:\two|fields has two fields
// instead of three. The tests expect neither to reach the lists or to be sent back.
const Lines kSetup = {
    "200-ReplyHello=Welcome", "200-ReplySYST=UNIX Type: L8", "200-EncryptPasswords=1", "200-MDTMCanChange=0",
    "200-MDTMPastOnly=1", "200-EnablePassive=1", "200-IPPassive=0.0.0.0", "200-Logging=1", "200-LogGETs=1",
    "200-LogFileGETs=0", "200-LogMaintenance=1", "200-MaxNrUsers=-1", "200-CacheTTL=0",
    "200-SignOnFile=C:\\msg\\on.txt", "200-Logfile=/var/log/velto-%Y.log", "200-LogIPDontLog=10.0.0.1| 10.0.0.2",
    "200-RatioFree=*.txt", "200-RatioFree=index.html", "200-IPAccess=D|10.0.0.9", "200-IPAccess=a|dropped",
    "200-IPAccess=A|*", "200-VirPath=C:\\pub|%HOME%|pub", "200-VirPath=C:\\two|fields", "200-Link=|readme|/docs/readme",
    "200 LogFileRotation=Weekly"};

// Opens the real window on a scripted server and walks the tree to the domain's settings page. A
// test puts its own reply, login answer or stored layout in place before Open, then drives the
// page directly and reads back what the server, the dialogs and the settings recorded.
class DomainSetupPageTest : public ScriptedWindowTest {
 protected:
  // The base SetUp comes first because the handler is installed on its server_.
  void SetUp() override {
    ScriptedWindowTest::SetUp();
    // The handler reads setup when the request arrives, so a test may alter that member until the
    // page is opened. The address and port in the domain line come back as the first two lines of
    // SETDOMAINSETUP.
    server_->onRequest = [this](const admin_test::SeenRequest& r) -> Lines {
      if (r.word == "GETDOMAINLIST") return {"200 Domain=Main|127.0.0.1|2121|1|3|1|0|0|1"};
      if (r.word == "GETDOMAINSETUP") return setup;
      if (r.word == "SETDOMAINSETUP") return {"220 Domain settings saved"};
      return {"500 Syntax error"};
    };
  }
  // The window, down the tree to the domain's settings page.
  void Open() {
    OpenWindow();
    QTreeWidgetItem* root = window_->treeWidget()->topLevelItem(0);
    // Tree nodes arrive with server replies, so each level is awaited before it is used.
    ASSERT_TRUE(WaitFor([&] { return Child(root, kNodeServer) != nullptr; }));
    QTreeWidgetItem* server = Child(root, kNodeServer);
    server->setExpanded(true);
    QTreeWidgetItem* domains = nullptr;
    // The predicate assigns domains on each poll and holds only once the domain below it exists
    // too, so the next line can look it up without another wait.
    ASSERT_TRUE(WaitFor([&] { return (domains = Child(server, kNodeDomains)) && Child(domains, kNodeDomain); }));
    QTreeWidgetItem* domain = Child(domains, kNodeDomain);
    domain->setExpanded(true);
    ASSERT_TRUE(WaitFor([&] { return Child(domain, kNodeDomainSettings) != nullptr; }));
    window_->treeWidget()->setCurrentItem(Child(domain, kNodeDomainSettings));
    ASSERT_TRUE(WaitFor([&] { return page() != nullptr; })) << "the page opens once the settings arrived";
    page()->UpdateActions();
  }

  // Searches direct children only and returns the first match. A null parent gives null, so a
  // lookup may be made on a node that has not arrived.
  QTreeWidgetItem* Child(QTreeWidgetItem* parent, std::uint8_t type) {
    for (int i = 0; parent && i < parent->childCount(); ++i)
      if (model_->GetNodeType(RServerTree::NodeOf(parent->child(i))) == type) return parent->child(i);
    return nullptr;
  }
  // Null while the window shows no page or a page of another kind, which is what Open polls for.
  RDomainSetupPage* page() { return dynamic_cast<RDomainSetupPage*>(window_->page()); }
  // Types into a box as the administrator does (an edit event).
  void Type(const char* box, const char* text) {
    // Qt emits textEdited for user edits only, not for setText, so the signal is raised by hand.
    // Without it the page would not see the text as an administrator's edit.
    QLineEdit* e = page()->edit(box);
    e->setText(QString::fromUtf8(text));
    emit e->textEdited(e->text());
  }
  // Applies and waits for the SETDOMAINSETUP it sends; its lines.
  Lines ApplyAndSent() {
    // The count is taken before Apply so that a SETDOMAINSETUP left from an earlier call in the
    // same test cannot satisfy the wait.
    const std::size_t before = server_->requests.size();
    EXPECT_TRUE(page()->Apply());
    EXPECT_TRUE(WaitFor([&] {
      return server_->requests.size() > before && server_->requests.back().word == "SETDOMAINSETUP";
    }));
    return server_->requests.empty() ? Lines{} : server_->requests.back().lines;
  }
  // Collects the values of a repeated key in the order sent. The "=" is part of the match, so a
  // key that merely begins another key does not match it; for CacheTTL=0 the value starts at
  // position 9.
  static std::vector<std::string> Values(const Lines& lines, const std::string& key) {
    std::vector<std::string> values;
    for (const std::string& l : lines)
      if (l.starts_with(key + "=")) values.push_back(l.substr(key.size() + 1));
    return values;
  }
  // Cuts each message to 30 characters, so the expected texts in the tests must be cut at the same
  // length.
  std::vector<std::string> Errors() const {
    std::vector<std::string> texts;
    for (const auto& m : dialogs_.messages) texts.push_back(m.text.left(30).toStdString());
    return texts;
  }

  Lines setup = kSetup;
};

TEST_F(DomainSetupPageTest, ShowsTheRepliedSettings) {
  Open();
  RDomainSetupPage& p = *page();
  // The reply holds MaxNrUsers=-1. A limit of 0 is a real value and stays visible, as the table in
  // the next test shows.
  EXPECT_EQ(p.edit("MaxUsersEdit")->text(), "") << "no limit shows blank";
  EXPECT_EQ(p.edit("TTLEdt")->text(), "") << "0 shows blank";
  EXPECT_EQ(p.edit("PasvIPEdit")->text(), "Use any available IP address");
  EXPECT_EQ(p.edit("SignOnEdit")->text(), "C:\\msg\\on.txt");
  // The reply separates the addresses with a bar and a space; the box shows commas and drops the
  // space.
  EXPECT_EQ(p.edit("DontLogEdit")->text(), "10.0.0.1,10.0.0.2");
  EXPECT_TRUE(p.rotation(2)->isChecked());
  EXPECT_TRUE(p.check("FileEnableChk")->isChecked());
  EXPECT_TRUE(p.check("LogSDownChk")->isChecked());
  EXPECT_FALSE(p.check("LogFDownChk")->isChecked());
  EXPECT_FALSE(p.check("MDTMAllowChk")->isChecked());
  // MDTMPastOnly is 1 in the reply although its box is disabled here; the Apply test expects that
  // 1 to be sent once the box is enabled.
  EXPECT_FALSE(p.check("CheckChk")->isEnabled()) << "follows the MDTM switch";
  // isHidden reports an explicit hide only. isVisible would also be false for a box that merely
  // sits on a tab in the background.
  EXPECT_TRUE(p.check("LogSMaintChk")->isHidden()) << "the admin-activity pair starts hidden";
  EXPECT_EQ(p.messageGrid()->item(0, 0)->text(), "Server ID text");
  EXPECT_EQ(p.messageGrid()->item(0, 1)->text(), "Welcome");
  EXPECT_EQ(p.messageGrid()->item(7, 1)->text(), "UNIX Type: L8");
  EXPECT_EQ(p.freeFiles()->count(), 2);
  EXPECT_EQ(p.ipRules()->Rules(), (Lines{"D|10.0.0.9", "A|*"}));
  EXPECT_EQ(p.pathLinks()->Mappings(), (Lines{"C:\\pub|%HOME%|pub"}));
  EXPECT_EQ(p.pathLinks()->Links(), (Lines{"|readme|/docs/readme"}));
  EXPECT_FALSE(p.IsModified());
  EXPECT_FALSE(p.applyAct()->isEnabled());

  // The admin-activity pair: Ctrl+Alt+V on the Logging tab only.
  p.ToggleAdminActivity();
  EXPECT_TRUE(p.check("LogSMaintChk")->isHidden()) << "not on the General tab";
  p.tabs()->setCurrentIndex(3);
  p.ToggleAdminActivity();
  EXPECT_FALSE(p.check("LogFMaintChk")->isHidden());
  // The reply has LogMaintenance=1 and no matching key for the file box, so one box of the pair is
  // on and the other off.
  EXPECT_TRUE(p.check("LogFMaintChk")->isChecked() == false && p.check("LogSMaintChk")->isChecked());
  p.ToggleAdminActivity();
  EXPECT_TRUE(p.check("LogSMaintChk")->isHidden());
  // Shown once more so that Restore has something to hide.
  p.ToggleAdminActivity();
  p.Restore();
  EXPECT_TRUE(p.check("LogSMaintChk")->isHidden()) << "every reload hides it";
}

// Runs the exit checks directly, without moving the focus. Accepted text is rewritten in its
// normal form, so " 25 " becomes 25 and a negative number becomes blank; refused text stays as
// typed for the user to correct.
TEST_F(DomainSetupPageTest, EachBoxIsCheckedAndConverted) {
  Open();
  RDomainSetupPage& p = *page();
  struct Case {
    const char* box;
    const char* typed;
    bool ok;
    const char* shown;  // after the exit check
    const char* error;  // first 30 characters of the refusal
  } cases[] = {
      {"MaxUsersEdit", " 25 ", true, "25", ""},
      {"MaxUsersEdit", "-5", true, "", ""},
      {"MaxUsersEdit", "", true, "", ""},
      {"MaxUsersEdit", "0", true, "0", ""},
      {"MaxUsersEdit", "1x", false, "1x", "Please specify a number or lea"},
      {"MaxUsersEdit", "2.5", false, "2.5", "Please specify a number or lea"},
      {"TTLEdt", "600", true, "600", ""},
      {"TTLEdt", "-1", true, "", ""},
      {"TTLEdt", "ten", false, "ten", "Please specify a number or lea"},
      {"PasvIPEdit", "0.0.0.0", true, "Use any available IP address", ""},
      {"PasvIPEdit", " 192.168.1.20 ", true, "192.168.1.20", ""},
      {"PasvIPEdit", "", true, "", ""},
      {"PasvIPEdit", "192.168.1", false, "192.168.1", "Please specify a valid IP addr"},
      {"PasvIPEdit", "256.1.1.1", false, "256.1.1.1", "Please specify a valid IP addr"},
      {"PasvIPEdit", "host.example.com", false, "host.example.com", "Please specify a valid IP addr"},
      {"SignOnEdit", "C:\\msg\\", true, "C:\\msg", ""},
      {"SignOnEdit", " /etc/velto/welcome.txt ", true, "/etc/velto/welcome.txt", ""},
      {"SignOffEdit", "", true, "", ""},
      {"SignOffEdit", "welcome.txt", false, "welcome.txt", "Please specify a valid, existi"},
      {"SignOffEdit", "%HOME%\\bye.txt", false, "%HOME%\\bye.txt", "Please specify a valid, existi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.box) + " <" + c.typed + ">");
    // Cleared per case, so Errors() holds this case's refusal alone.
    dialogs_.messages.clear();
    p.edit(c.box)->setText(QString::fromUtf8(c.typed));
    // The check is chosen by box name: the passive address has its own, names starting with Sign
    // are message files, and the remaining boxes hold numbers.
    const bool ok = std::string_view(c.box) == "PasvIPEdit" ? p.CheckPassiveAddress()
                    : std::string_view(c.box).starts_with("Sign") ? p.CheckMessageFile(p.edit(c.box))
                                                                  : p.CheckNumber(p.edit(c.box));
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(p.edit(c.box)->text().toStdString(), c.shown);
    EXPECT_EQ(Errors(), c.ok ? Lines{} : Lines{c.error});
    if (!c.ok) {
      EXPECT_TRUE(p.tabs()->currentWidget()->isAncestorOf(p.edit(c.box))) << "its tab is brought forward";
    }
    // Blank passes all three checks, so a refused text is not left behind to be refused again
    // while a later case runs.
    p.edit(c.box)->setText(QString());
  }
}

TEST_F(DomainSetupPageTest, ApplySendsEveryValueConverted) {
  Open();
  RDomainSetupPage& p = *page();
  Type("MaxUsersEdit", "12");
  Type("TTLEdt", "0");
  // Semicolon, colon and comma all separate entries in the box; the server receives bars.
  Type("DontLogEdit", "a;b:c,d");
  Type("PasvIPEdit", "0.0.0.0");
  Type("LogFileEdit", "  /var/log/velto.log  ");
  p.check("MDTMAllowChk")->click();
  EXPECT_TRUE(p.check("CheckChk")->isEnabled());
  p.rotation(4)->click();
  p.messageGrid()->item(1, 1)->setText(QStringLiteral("  Help text  "));
  p.ipRules()->ruleEdit()->setText(QStringLiteral("10.1.1.1"));
  // The new rule is expected ahead of the existing ones, so the order in the IPAccess lines below
  // matters as much as their content.
  p.ipRules()->Add();
  p.freeFiles()->setCurrentRow(0);
  p.RemoveFreeFile();
  page()->UpdateActions();
  EXPECT_TRUE(p.applyAct()->isEnabled());
  const Lines sent = ApplyAndSent();
  EXPECT_EQ(sent[0], "IP=127.0.0.1");
  EXPECT_EQ(sent[1], "PortNo=2121");
  // Values are compared as whole lists, so a missing, repeated or reordered line fails. Untouched
  // keys are included to show that Apply sends the complete settings, not just the changes.
  struct Want {
    const char* key;
    Lines values;
  } wants[] = {
      {"MaxNrUsers", {"12"}},
      {"CacheTTL", {"0"}},
      {"LogIPDontLog", {"a|b|c|d"}},
      {"IPPassive", {"0.0.0.0"}},
      {"Logfile", {"/var/log/velto.log"}},
      {"MDTMCanChange", {"1"}},
      {"MDTMPastOnly", {"1"}},
      {"LogFileRotation", {"Yearly"}},
      {"ReplyHelp", {"Help text"}},
      {"ReplyHello", {"Welcome"}},
      {"IPAccess", {"D|10.1.1.1", "D|10.0.0.9", "A|*"}},  // Deny is the edit group's default
      {"RatioFree", {"index.html"}},
      {"VirPath", {"C:\\pub|%HOME%|pub"}},
      {"Link", {"|readme|/docs/readme"}},
      {"SignOnFile", {"C:\\msg\\on.txt"}},
      {"LogMaintenance", {"1"}},
      {"LogFileGETs", {"0"}},
      {"EncryptPasswords", {"1"}},
  };
  for (const Want& w : wants) EXPECT_EQ(Values(sent, w.key), w.values) << w.key;
  EXPECT_FALSE(p.IsModified());
  EXPECT_EQ(p.edit("LogFileEdit")->text(), "/var/log/velto.log") << "trimmed in the box too";
  // Apply also stores the column layout, which the settings did not hold before.
  EXPECT_TRUE(settings_.ReadString("IPAccessView").starts_with("220|"));
  EXPECT_EQ(SplitBarFields(settings_.ReadString("MapLinkView")).size(), 7u);

  // Blank boxes send the "no limit" numbers; the next reload shows them blank.
  Type("MaxUsersEdit", "");
  // Blank is sent as -1, whereas the 0 typed earlier was sent as 0.
  Type("TTLEdt", "");
  const Lines blank = ApplyAndSent();
  EXPECT_EQ(Values(blank, "MaxNrUsers"), Lines{"-1"});
  EXPECT_EQ(Values(blank, "CacheTTL"), Lines{"-1"});
}

TEST_F(DomainSetupPageTest, ARefusedBoxKeepsThePageAndSendsNothing) {
  Open();
  RDomainSetupPage& p = *page();
  Type("PasvIPEdit", "1.2.3");
  // Moves away from the box's tab so that the switch back to tab 5 can only come from the refusal.
  p.tabs()->setCurrentIndex(0);
  const std::size_t before = server_->requests.size();
  EXPECT_FALSE(p.Apply());
  EXPECT_EQ(Errors(), Lines{"Please specify a valid IP addr"});
  EXPECT_EQ(p.tabs()->currentIndex(), 5) << "the Advanced tab";
  EXPECT_TRUE(p.IsModified());
  // There is no event to wait for when nothing should be sent, so the loop is pumped a fixed
  // number of times to let a stray request show up.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(server_->requests.size(), before);
  EXPECT_FALSE(settings_.ReadString("IPAccessView").size()) << "the layout waits for a successful Apply";
}

TEST_F(DomainSetupPageTest, GridAndWarningAndFreeFiles) {
  Open();
  RDomainSetupPage& p = *page();
  // Typing the text a cell already had is no change.
  p.messageGrid()->item(0, 1)->setText(QStringLiteral("Welcome"));
  EXPECT_FALSE(p.IsModified());
  // The encryption warning shows once per reload.
  p.check("PassEncryptChk")->click();
  // The second click puts the box back to its first state, yet the page still counts as modified:
  // a click marks a change without comparing values.
  p.check("PassEncryptChk")->click();
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_TRUE(dialogs_.messages[0].text.startsWith("WARNING: Changing password encryption"));
  EXPECT_TRUE(p.IsModified());
  p.Restore();
  EXPECT_FALSE(p.IsModified());
  // Restore has rearmed the warning. The message list was not cleared, so the total becomes 2.
  p.check("PassEncryptChk")->click();
  EXPECT_EQ(dialogs_.messages.size(), 2u);

  // A free file: one question; added sorted and selected.
  dialogs_.script = [](QDialog& d) {
    auto& form = static_cast<RWizardForm&>(d);
    EXPECT_EQ(form.windowTitle(), "Add UL/DL ratios free file");
    EXPECT_EQ(form.nextButton()->text(), "&Finish");
    TypeAnswer(form, QStringLiteral(" *.nfo "));
    return static_cast<int>(kYes);
  };
  p.AddFreeFile();
  ASSERT_EQ(p.freeFiles()->count(), 3);
  EXPECT_EQ(p.freeFiles()->item(0)->text(), "*.nfo");
  EXPECT_EQ(p.freeFiles()->currentItem()->text(), "*.nfo");
  // Row 2 is index.html, the last entry; removing it must leave a valid row selected.
  p.freeFiles()->setCurrentRow(2);
  p.RemoveFreeFile();
  EXPECT_EQ(p.freeFiles()->currentRow(), 1) << "the new last entry";
  const Lines sent = ApplyAndSent();
  EXPECT_EQ(Values(sent, "RatioFree"), (Lines{"*.nfo", "*.txt"}));
  // The reply had 1 and Restore discarded the first two clicks, so the single later click gives 0.
  EXPECT_EQ(Values(sent, "EncryptPasswords"), Lines{"0"}) << "one click since the reload";
}

// The boxes refuse changes in different ways: an edit box is set read-only, while a check box
// accepts the click and is then set back, without a message or a modified mark.
TEST_F(DomainSetupPageTest, ReadOnlyAdministratorCannotChangeAnything) {
  // 230 + level - 1: 233 is the read-only administrator.
  server_->maintenanceReply = {"233-Switching to READ-ONLY MAINTENANCE mode.", "233 Version=1"};
  Open();
  RDomainSetupPage& p = *page();
  EXPECT_TRUE(p.edit("MaxUsersEdit")->isReadOnly());
  p.check("FileEnableChk")->click();
  EXPECT_TRUE(p.check("FileEnableChk")->isChecked()) << "the click is undone at once";
  EXPECT_FALSE(p.IsModified());
  p.UpdateActions();
  EXPECT_FALSE(p.applyAct()->isEnabled());
  EXPECT_FALSE(p.ipRules()->addButton()->isEnabled());
  EXPECT_FALSE(p.removeFreeAct()->isEnabled());
  EXPECT_TRUE(dialogs_.messages.empty());
}

TEST_F(DomainSetupPageTest, LayoutComesFromTheSettingsFile) {
  // The second field is not a number; the first must still be applied.
  ASSERT_TRUE(settings_.WriteString("IPAccessView", "300|x"));
  ASSERT_TRUE(settings_.WriteString("MapLinkView", "10|200|90|120|130|140"));
  Open();
  // A list's last column fills the rest of the list; the others keep
  // their widths, each at least 20; six numbers keep the panel's height.
  EXPECT_EQ(page()->ipRules()->ColumnWidths()[0], 300);
  const std::vector<int> layout = page()->pathLinks()->Layout();
  ASSERT_EQ(layout.size(), 7u);
  // Entries 2 and 5 are left out because they are the last columns, whose width depends on the
  // size of the list. The stored 10 comes back as 20, the minimum.
  EXPECT_EQ((std::vector<int>{layout[0], layout[1], layout[3], layout[4], layout[6]}),
            (std::vector<int>{20, 200, 120, 130, 140}));
  // Calls Apply directly because ApplyAndSent would wait for a SETDOMAINSETUP that an unchanged
  // page does not send.
  EXPECT_TRUE(page()->Apply()) << "nothing changed: only the layout is written";
  EXPECT_TRUE(settings_.ReadString("MapLinkView").starts_with("20|200|"));
  // Six numbers were read and seven are written back, so a stored layout of the shorter form is
  // replaced on the first Apply.
  EXPECT_EQ(SplitBarFields(settings_.ReadString("MapLinkView")).size(), 7u);
}

}  // namespace
}  // namespace adminui
