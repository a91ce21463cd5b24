// The main window on the real client library against a scripted
// administration server (scripted_window_test_fixture.h).
#include <gtest/gtest.h>

#include <QInputDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>

#include "admin/ui/activity_page.h"
#include "admin/ui/connect_page.h"
#include "admin/ui/kill_dialog.h"
#include "admin/ui/scripted_window_test_fixture.h"
#include "admin/ui/server_tree.h"
#include "admin/ui/spy_page.h"
#include "admin/ui/status_panels.h"

namespace adminui {
namespace {

class ClientAdminModelTest : public ScriptedWindowTest {
 protected:
  void SetUp() override {
    ScriptedWindowTest::SetUp();
    server_->onRequest = [this](const admin_test::SeenRequest& r) -> Lines {
      if (r.word == "GETDOMAINLIST") return {"200-Domain=Main|10.0.0.5|2121|1|3|1|0|0|1",
                                             "200 Domain=Pub|10.0.0.5|2122|2|0|0|0|0|0"};
      if (r.word == "GETSTATUSINFO")
        return {"200-StatBandwidth=" + std::to_string(++statusPolls * 1000), "200-StatMaxSockets=100",
                "200-StatCurSockets=3", "200-StatTransfers=1", "200-StatMaxUsers=50", "200-StatTotalUsers=2",
                "200 StatAnonUsers=1"};
      return {"500 Syntax error"};
    };
    OpenWindow();
  }

  // The server's activity page, once it lists the one session the
  // server reports (a GETUSERINFO record); null when it does not.
  RActivityPage* OpenActivity(const std::string& session) {
    server_->onRequest = [session](const admin_test::SeenRequest& r) -> Lines {
      if (r.word == "GETDOMAINLIST") return {"200 Domain=Main|10.0.0.5|2121|1|3|1|0|0|1"};
      if (r.word == "GETUSERINFO") return {"200 Info=" + session};
      return {"200 OK"};
    };
    QTreeWidgetItem* root = window_->treeWidget()->topLevelItem(0);
    if (!WaitFor([&] { return ItemNamed(root, "Scripted") != nullptr; })) return nullptr;
    QTreeWidgetItem* serverItem = ItemNamed(root, "Scripted");
    serverItem->setExpanded(true);
    if (!WaitFor([&] { return ItemNamed(serverItem, "Activity") != nullptr; })) return nullptr;
    window_->treeWidget()->setCurrentItem(ItemNamed(serverItem, "Activity"));
    RActivityPage* page = nullptr;
    const bool listed = WaitFor([&] {
      page = dynamic_cast<RActivityPage*>(window_->page());
      return page && page->usersList()->topLevelItemCount() == 1;
    });
    return listed ? page : nullptr;
  }

  int statusPolls = 0;
};

TEST_F(ClientAdminModelTest, TreeFillsFromTheServersReplyAndStatusFiguresArrive) {
  QTreeWidgetItem* root = window_->treeWidget()->topLevelItem(0);
  ASSERT_TRUE(WaitFor([&] { return ItemNamed(root, "Scripted") != nullptr; })) << "the server list of the settings file";
  QTreeWidgetItem* serverItem = ItemNamed(root, "Scripted");
  const std::int32_t server = RServerTree::NodeOf(serverItem);
  EXPECT_EQ(model_->GetNodeType(server), kNodeServer);

  // Expanding the server connects, logs in and lists its domains.
  serverItem->setExpanded(true);
  ASSERT_TRUE(WaitFor([&] { return model_->IsLoggedIn(server); }));
  EXPECT_EQ(model_->GetAdminLevel(server), 1);
  QTreeWidgetItem* domains = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    for (int i = 0; i < serverItem->childCount() && !domains; ++i)
      if (model_->GetNodeType(RServerTree::NodeOf(serverItem->child(i))) == kNodeDomains) domains = serverItem->child(i);
    return domains && ItemNamed(domains, "Main") && ItemNamed(domains, "Pub");
  }));
  const std::int32_t main = RServerTree::NodeOf(ItemNamed(domains, "Main"));
  EXPECT_EQ(model_->DomainUserCount(main), 3);
  EXPECT_EQ(model_->DomainGroupCount(main), 1);
  EXPECT_TRUE(model_->IsDomainOffline(RServerTree::NodeOf(ItemNamed(domains, "Pub"))));
  EXPECT_FALSE(model_->IsDomainOffline(main));

  // Showing the server polls its status; the figures reach the status bar
  // and change with every poll (the cache's own one-second tick).
  window_->treeWidget()->setCurrentItem(serverItem);
  ASSERT_TRUE(WaitFor([&] { return !model_->Status().cleared && model_->Status().bandwidthUp > 0; }));
  EXPECT_EQ(model_->Status().curSockets, 3);
  EXPECT_EQ(model_->Status().maxUsers, 50);
  EXPECT_EQ(model_->Status().bandwidthDown, -1);
  // The panels follow the model on the window's next refresh.
  ASSERT_TRUE(WaitFor([&] { return !window_->statusPanels().panel(1)->text().trimmed().isEmpty(); }));
  const QString first = window_->statusPanels().panel(1)->text();
  ASSERT_TRUE(WaitFor([&]() -> bool { return window_->statusPanels().panel(1)->text() != first; }))
      << "a later poll's figure shows: " << first.toStdString();
}

TEST_F(ClientAdminModelTest, KillDialogModesReachTheServerAsKickUser) {
  RActivityPage* page = OpenActivity("anna|Main|0|10.0.0.7||NOOP|/|||60|0|0|0|0|0|0|0|0|0|0|9|0|0|0|0|0|0|0|0||");
  ASSERT_TRUE(page);
  const struct {
    int radio;
    const char* note;
    Lines lines;
  } modes[] = {
      {0, "", {"ID=9"}},
      {1, "", {"Type=Block", "IPMask=10.0.0.7", "Time=20", "ID=9"}},
      {2, "", {"Type=BanIP", "IPMask=10.*.*.*", "User=anna", "ID=9"}},
      {3, "Account closed", {"Type=Disable", "User=anna", "ID=9", "Note=Account closed"}},
  };
  for (const auto& m : modes) {
    dialogs_.script = [&](QDialog& d) {
      auto& kill = static_cast<RKillSelectDialog&>(d);
      QRadioButton* radios[] = {kill.kickRadio(), kill.blockRadio(), kill.banRadio(), kill.disableRadio()};
      radios[m.radio]->setChecked(true);
      kill.timeEdit()->setText("20");
      kill.NetBtnClick();
      kill.messageEdit()->setText(m.note);
      return kOk;
    };
    const std::size_t before = server_->requests.size();
    page->Kill();
    ASSERT_TRUE(WaitFor([&] {
      for (std::size_t i = before; i < server_->requests.size(); ++i)
        if (server_->requests[i].word == "KICKUSER") return true;
      return false;
    })) << m.radio;
    for (std::size_t i = before; i < server_->requests.size(); ++i)
      if (server_->requests[i].word == "KICKUSER") {
        EXPECT_EQ(server_->requests[i].lines, m.lines) << m.radio;
      }
  }
}

TEST_F(ClientAdminModelTest, SpyNotificationsFillTheSpyTabsFileList) {
  RActivityPage* page =
      OpenActivity("anna|Main|2|10.0.0.7||RETR big.iso|/pub|/pub/big.iso||60|0|0|0|0|0|0|0|0|0|0|9|0|0|0|0|0|0|0|0||");
  ASSERT_TRUE(page);
  page->usersList()->setCurrentItem(page->usersList()->topLevelItem(0));
  page->Spy();
  std::string spyId;
  ASSERT_TRUE(WaitFor([&] {
    for (const admin_test::SeenRequest& r : server_->requests)
      if (r.word == "GETUSERSPYLOG" && r.lines.size() == 2) spyId = r.lines[1];
    return !spyId.empty();
  }));
  EXPECT_TRUE(spyId.starts_with("ID=")) << spyId;
  // The server pushes the finished transfers as it does the kept ones: a
  // notification of File lines, the download's at its end.
  server_->Push({"900-Type=SpyLog", "900-" + spyId, "900-User=9", "900-File=0|1048576|1000|/pub/readme.txt",
                 "900 File=1|512|5|/in/a.txt"});
  server_->Push({"900-Type=SpyLog", "900-" + spyId, "900-User=9", "900 File=0|734003200|4210|/pub/big.iso"});
  RSpyPage* spy = page->spyPage("9");
  ASSERT_TRUE(spy);
  ASSERT_TRUE(WaitFor([&] { return spy->fileList()->topLevelItemCount() == 3; }))
      << spy->fileList()->topLevelItemCount();
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) names.push_back(spy->fileList()->topLevelItem(i)->text(1).toStdString());
  EXPECT_EQ(names, (std::vector<std::string>{"/pub/readme.txt", "/pub/big.iso", "/in/a.txt"}))
      << "by type, then in the order they ended";
}

// What the wizard's reply says the server stored; an account it stored
// enabled is said to log in only once a test login on its new domain was
// let in (here a second scripted server stands for the domain).
TEST_F(ClientAdminModelTest, TheWizardsReplySaysWhatTheServerStored) {
  std::unique_ptr<admin_test::ScriptedServer> domain;
  const plat::HWND domainWindow =
      plat::CreateWindow([&](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) -> plat::LRESULT {
        if (m != admin_test::kServerMsg || !domain) return plat::DefWindowProc(h, m, w, l);
        domain->OnSocket(w, l);
        return 0;
      });
  domain = std::make_unique<admin_test::ScriptedServer>(domainWindow);
  domain->user = "carol";
  domain->password = "pw123";
  model_->SetWizardLoginPort(domain->port());
  const std::string at = "127.0.0.1:" + std::to_string(domain->port());
  struct Case {
    const char* name;
    const char* password;  // the wizard's answer for carol
    Lines reply;
    MessageKind kind;
    std::vector<std::string> says;
    std::vector<std::string> never = {};
  } const cases[] = {
      {"anonymous access waits disabled and wants no password", "pw123",
       {"220-DomainID=3", "220-User=Anonymous|1|0", "220-User=carol|1|1", "220 Wizard settings saved"},
       MessageKind::kWarning,
       {"stored the setup wizard's domain", "\"Anonymous\" is stored disabled", "need no password",
        "clear \"Disable account\" on the account's user page",
        "\"carol\" is stored and can log in (a test login on " + at + " was accepted)"},
       {"give it a password"}},
      {"a named account without a password waits disabled", "",
       {"220-DomainID=6", "220-User=carol|1|0", "220 Wizard settings saved"}, MessageKind::kWarning,
       {"\"carol\" is stored disabled", "give it a password and enable it"}},
      {"every account ready", "pw123", {"220-DomainID=4", "220-User=carol|1|1", "220 Wizard settings saved"},
       MessageKind::kInformation, {"\"carol\" is stored and can log in"}},
      {"the account cannot log in", "other", {"220-DomainID=7", "220-User=carol|1|1", "220 Wizard settings saved"},
       MessageKind::kWarning,
       {"\"carol\" is stored but cannot log in: a test login on " + at + " was refused (530 Login incorrect)"},
       {"can log in"}},
      {"a name taken", "pw123", {"220-DomainID=5", "220-User=carol|0|1", "220 Wizard settings saved"},
       MessageKind::kWarning, {"\"carol\" was not stored"}},
      {"nothing stored", "pw123", {"550 Access denied"}, MessageKind::kError,
       {"did not store the setup wizard's settings: 550 Access denied"}},
  };
  const Case* current = nullptr;
  server_->onRequest = [&](const admin_test::SeenRequest& r) -> Lines {
    if (r.word == "GETDOMAINLIST") return {"200 Domain=Main|10.0.0.5|2121|1|3|1|0|0|1"};
    if (r.word == "MASTERWIZARD" && current) return current->reply;
    return {"200 OK"};
  };
  QTreeWidgetItem* root = window_->treeWidget()->topLevelItem(0);
  ASSERT_TRUE(WaitFor([&] { return ItemNamed(root, "Scripted") != nullptr; }));
  const std::int32_t server = RServerTree::NodeOf(ItemNamed(root, "Scripted"));
  ItemNamed(root, "Scripted")->setExpanded(true);
  ASSERT_TRUE(WaitFor([&] { return model_->IsLoggedIn(server); }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current = &c;
    dialogs_.messages.clear();
    const std::int32_t wizard = model_->AddNode(server, kNodeWizard, "Master Wizard", true);
    auto* answers = dynamic_cast<RMWizPayload*>(model_->GetPayload(wizard));
    ASSERT_TRUE(answers);
    answers->address = "127.0.0.1";
    answers->accountName = "carol";
    answers->password = c.password;
    model_->SaveNode(wizard);
    ASSERT_TRUE(WaitFor([&] { return !dialogs_.messages.empty(); }));
    ASSERT_EQ(dialogs_.messages.size(), 1u);
    const std::string text = dialogs_.messages[0].text.toStdString();
    EXPECT_EQ(dialogs_.messages[0].kind, c.kind);
    for (const std::string& part : c.says) EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    for (const std::string& part : c.never) EXPECT_EQ(text.find(part), std::string::npos) << part << " in " << text;
    model_->RemoveNode(wizard);
  }
  domain.reset();
  plat::DestroyWindow(domainWindow);
}

TEST_F(ClientAdminModelTest, UnsavedPasswordIsAskedThroughTheDialogs) {
  RServerEntry entry{.host = "127.0.0.1", .user = "admin", .password = "", .savePassword = false, .useSSL = false,
                     .port = server_->port()};
  ASSERT_TRUE(SaveServer(folder.File("VeltoAdmin.ini"), local_, "Ask", entry));
  model_->AskPasswordsWith(dialogs_);
  const std::int32_t root = RServerTree::NodeOf(window_->treeWidget()->topLevelItem(0));
  const std::int32_t server = model_->AddNode(root, kNodeServer, "Ask", false);

  struct Asked {
    QString title, label;
    QLineEdit::EchoMode echo;
  };
  std::vector<Asked> asked;
  std::string typed;  // what the user types; empty: Cancel
  dialogs_.script = [&](QDialog& dialog) {
    auto* input = qobject_cast<QInputDialog*>(&dialog);
    if (input == nullptr) return static_cast<int>(kCancel);
    asked.push_back({input->windowTitle(), input->labelText(), input->textEchoMode()});
    if (typed.empty()) return static_cast<int>(kCancel);
    input->setTextValue(QString::fromStdString(typed));
    return static_cast<int>(kOk);
  };

  model_->ConnectServer(server, true);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Server 127.0.0.1");
  EXPECT_EQ(asked[0].label, "Password for user \"admin\"");
  EXPECT_EQ(asked[0].echo, QLineEdit::Password) << "the password is not shown as typed";
  EXPECT_FALSE(model_->IsConnected(server)) << "Cancel: no connection";
  EXPECT_EQ(server_->accepted, 0);

  typed = "wrong";
  window_->SuppressConnectErrors(false, 0);  // as after the first click into the tree
  model_->ConnectServer(server, true);
  ASSERT_TRUE(WaitFor([&] { return !dialogs_.timed.empty(); })) << "the refusal is told";
  EXPECT_TRUE(dialogs_.timed.back().text.startsWith("Incorrect password for user \"admin\""))
      << dialogs_.timed.back().text.toStdString();
  EXPECT_EQ(server_->commands.back(), "PASS wrong") << "the typed password is the one sent";

  typed = "secret";
  model_->ConnectServer(server, true);
  ASSERT_TRUE(WaitFor([&] { return model_->IsLoggedIn(server); }));
  EXPECT_EQ(asked.size(), 3u) << "asked again on every connect: the password is not kept";
}

}  // namespace
}  // namespace adminui
