// The account pages on the real client library: a scripted administration
// server on loopback records the request lines each page submits.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTreeWidget>

#include "admin/ui/account_list_page.h"
#include "admin/ui/scripted_window_test_fixture.h"
#include "admin/ui/dir_rules_editor.h"
#include "admin/ui/group_page.h"
#include "admin/ui/server_tree.h"
#include "admin/ui/user_page.h"
#include "admin/ui/wizard_form.h"
#include "admin/ui/wizard_script.h"

namespace adminui {
namespace {

// Runs the real window against a scripted server. Answer supplies the replies, Connect finds the
// nodes, Show opens a page and Sent picks the recorded request to compare.
class AccountPagesWireTest : public ScriptedWindowTest {
 protected:
  // The answer hook goes in after the base class has set up server_ and before the window opens,
  // so the window's first requests already find it.
  void SetUp() override {
    ScriptedWindowTest::SetUp();
    server_->onRequest = [this](const admin_test::SeenRequest& r) { return Answer(r); };
    OpenWindow();
  }
  // Replies follow the FTP form: "200-" on the lines that continue and "200 " with a space on the
  // last one. Setup replies echo the requested name, so one script serves different accounts.
  Lines Answer(const admin_test::SeenRequest& r) {
    // Matches at the start of a line only and includes the equals sign. In a group rename,
    // value("Group") therefore takes "staff" from "Group=staff" and passes over "OldGroup=Staff".
    const auto value = [&](const std::string& key) {
      for (const std::string& l : r.lines)
        if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
      return std::string();
    };
    if (r.word == "GETDOMAINLIST") return {"200 Domain=Main|10.0.0.5|2121|1|2|1|0|0|1"};
    if (r.word == "GETUSERLIST") return {"200-User=bob|1", "200 User=amy|0"};
    if (r.word == "GETGROUPLIST") return {"200 Group=Staff"};
    if (r.word == "GETUSERSETUP")
      return {"200-User=" + value("User"), "200-Password=<<Encrypted>>", "200-HomeDir=C:\\ftp\\bob",
              "200-QuotaEnable=1", "200-QuotaCurrent=1000001", "200-QuotaMaximum=5000001",
              "200-Ratios=BytesOverall", "200-RatiosCredit=2049.000000", "200-EncryptPasswords=1",
              "200-Access=/srv/ftp/bob|RLP", "200-GroupAccess=/srv/pub|RL|Staff",
              "200 Group=Staff"};
    if (r.word == "GETGROUPSETUP") return {"200-Group=" + value("Group"), "200 Access=/srv/pub|RL"};
    if (r.word == "SETUSERSETUP") return {"200 User=" + value("User")};
    if (r.word == "SETGROUPSETUP") return {"200 Group=" + value("Group")};
    if (r.word == "COPYUSER") return {"200 User=" + value("NewUser")};
    // Words without a scripted reply, DELETEUSER among them, are simply accepted.
    return {"200 OK"};
  }
  // Gives 0 when no child has the name, which the waits below read as "not there yet".
  std::int32_t Child(std::int32_t parent, const std::string& name) {
    for (const NodeRef& c : model_->GetChildren(parent))
      if (c.name == name) return c.id;
    return 0;
  }
  // Logs in and finds the domain's users and groups nodes.
  void Connect() {
    // The method returns void because the ASSERT macros need that. It waits twice: for a server
    // below the root item, then, once that server is expanded, for its domain "Main".
    QTreeWidgetItem* root = window_->treeWidget()->topLevelItem(0);
    ASSERT_TRUE(WaitFor([&] { return root->childCount() > 0; }));
    server = RServerTree::NodeOf(root->child(0));
    window_->tree().ItemOf(server)->setExpanded(true);
    ASSERT_TRUE(WaitFor([&] { return Child(Child(server, "Domains"), "Main") != 0; }));
    const std::int32_t domain = Child(Child(server, "Domains"), "Main");
    users = Child(domain, "Users");
    groups = Child(domain, "Groups");
  }
  template <typename Page>
  Page* Show(std::int32_t node) {
    // The node is compared as well as the class, since the page of another user has the same class
    // and may still be in place when the wait begins.
    window_->SelectNode(node, true);
    Page* page = nullptr;
    WaitFor([&] { return (page = dynamic_cast<Page*>(window_->page())) != nullptr && page->GetNode() == node; });
    return page;
  }
  // The lines of the next request with the word, waiting for it.
  Lines Sent(const std::string& word) {
    // The search starts at seen_ and moves it past the match, so two calls with the same word give
    // two successive requests. Requests skipped on the way are not found later, so calls must
    // follow the order of sending. The result is empty if the wait runs out.
    const std::size_t from = seen_;
    Lines lines;
    WaitFor([&] {
      for (std::size_t i = from; i < server_->requests.size(); ++i)
        if (server_->requests[i].word == word) {
          lines = server_->requests[i].lines;
          seen_ = i + 1;
          return true;
        }
      return false;
    });
    return lines;
  }

  std::int32_t server = 0, users = 0, groups = 0;
  std::size_t seen_ = 0;
};

// The steps build on each other: the nodes, the seen_ position and the dialog script carry over
// from one to the next, so moving a step can change what a later one finds.
TEST_F(AccountPagesWireTest, EachPageSubmitsItsRequestLines) {
  Connect();
  auto* list = Show<RUsersPage>(users);
  ASSERT_TRUE(list);
  ASSERT_TRUE(WaitFor([&] { return list->list()->count() == 2; }));

  // The user page: a changed password and rights; the inherited rule stays
  // home, and so do the booked figures, which the page shows rounded.
  const std::int32_t bob = Child(users, "bob");
  auto* page = Show<RUserPage>(bob);
  ASSERT_TRUE(page);
  // One rule is bob's own and the other comes from the group Staff.
  ASSERT_EQ(page->dirRules()->list()->topLevelItemCount(), 2);
  // QLineEdit sends textEdited only for typing and not for setText, so the signal is sent by hand
  // on the next line.
  page->edit("PassEdt")->setText("n3w");
  Q_EMIT page->edit("PassEdt")->textEdited("n3w");
  page->dirRules()->list()->setCurrentItem(page->dirRules()->list()->topLevelItem(0));
  // Row 0 is bob's own rule. The click turns its RLP into the RWLP expected below.
  page->dirRules()->rightBox(1)->click();
  ASSERT_TRUE(page->Apply());
  // Compares the whole list, order included. GroupAccess, QuotaCurrent and RatiosCredit came with
  // the setup reply but are absent here, and QuotaMaximum returns as exactly 5000001.
  EXPECT_EQ(Sent("SETUSERSETUP"),
            (Lines{"IP=10.0.0.5", "PortNo=2121", "User=bob", "Password=n3w", "HomeDir=C:\\ftp\\bob", "LoginMesFile=",
                   "Disable=0", "RelPaths=0", "NeedSecure=0", "HideHidden=0", "AlwaysAllowLogin=0", "ChangePassword=0",
                   "QuotaEnable=1", "MaxUsersLoginPerIP=-1", "SpeedLimitUp=0", "SpeedLimitDown=0", "MaxNrUsers=-1",
                   "IdleTimeOut=600", "SessionTimeOut=0", "Expire=0", "RatioUp=1", "RatioDown=1",
                   "QuotaMaximum=5000001", "Maintenance=None", "PasswordType=Regular", "Ratios=BytesOverall",
                   "Access=/srv/ftp/bob|RWLP", "Group=Staff"}));
  // The save's reply refreshes the page: look it up again after every wait.
  page = Show<RUserPage>(bob);
  ASSERT_TRUE(page);
  page->CopyItem();
  EXPECT_EQ(Sent("COPYUSER"), (Lines{"IP=10.0.0.5", "PortNo=2121", "User=bob", "NewUser=Copy of bob"}));
  // The copy's node arrives selected: back to bob's page.
  ASSERT_TRUE(WaitFor([&] { return Child(users, "Copy of bob") != 0; }));
  page = Show<RUserPage>(bob);
  ASSERT_TRUE(page);
  // Queues the answer to the confirmation that DeleteItem asks for.
  dialogs_.answers = {kYes};
  page->DeleteItem();
  EXPECT_EQ(Sent("DELETEUSER"), (Lines{"IP=10.0.0.5", "PortNo=2121", "User=bob"}));

  // The new-user wizard: the anonymous account.
  list = Show<RUsersPage>(users);
  ASSERT_TRUE(list);
  int call = 0;
  // Counts the forms: the first gets the name "ftp", the second already asks for the folder, and
  // later ones are accepted with the answer they propose.
  dialogs_.script = [&](QDialog& d) {
    auto& w = static_cast<RWizardForm&>(d);
    if (call == 0) TypeAnswer(w, "ftp");
    if (call == 1) TypeAnswer(w, "C:\\ftp\\pub");
    ++call;
    return kYes;
  };
  list->New();
  const Lines wizard = Sent("SETUSERSETUP");
  ASSERT_FALSE(wizard.empty());
  // Entries 0 and 1 are the address and port, so the account's own lines start at 2. The name
  // "ftp" has become "Anonymous", with an empty password.
  EXPECT_EQ(wizard[2], "User=Anonymous");
  EXPECT_EQ(wizard[3], "Password=");
  EXPECT_NE(std::find(wizard.begin(), wizard.end(), "RelPaths=1"), wizard.end());
  EXPECT_EQ(wizard.back(), "Access=C:\\ftp\\pub|RLP");

  // The group page: a rename sends the old name.
  auto* groupsPage = Show<RGroupsPage>(groups);
  ASSERT_TRUE(groupsPage);
  ASSERT_TRUE(WaitFor([&] { return groupsPage->list()->count() == 1; }));
  dialogs_.script = [](QDialog& d) {
    TypeAnswer(static_cast<RWizardForm&>(d), "Sales");
    return kYes;
  };
  groupsPage->New();
  // A new group sends its name alone, without an OldGroup line.
  EXPECT_EQ(Sent("SETGROUPSETUP"), (Lines{"IP=10.0.0.5", "PortNo=2121", "Group=Sales"}));
  auto* group = Show<RGroupPage>(Child(groups, "Staff"));
  ASSERT_TRUE(group);
  // The new name differs from the old one in case only, and it must still count as a rename.
  group->nameEdit()->setText("staff");
  Q_EMIT group->nameEdit()->textEdited("staff");
  ASSERT_TRUE(group->Apply());
  EXPECT_EQ(Sent("SETGROUPSETUP"),
            (Lines{"IP=10.0.0.5", "PortNo=2121", "OldGroup=Staff", "Group=staff", "Access=/srv/pub|RL"}));
}

}  // namespace
}  // namespace adminui
