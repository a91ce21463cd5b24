// The main window on the real client library against a scripted
// administration server (scripted_window_test_fixture.h).
#include <gtest/gtest.h>

#include <QInputDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "admin/client/user_setup_payload.h"
#include "admin/ui/activity_page.h"
#include "admin/ui/connect_page.h"
#include "admin/ui/kill_dialog.h"
#include "admin/ui/scripted_window_test_fixture.h"
#include "admin/ui/server_tree.h"
#include "admin/ui/setup_page_kit.h"
#include "platform/service_layout.h"
#include "platform/test_folder.h"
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

  // The users node of the Scripted server's Main domain, once listed; 0
  // when it does not come.
  std::int32_t MainUsers() {
    QTreeWidgetItem* root = window_->treeWidget()->topLevelItem(0);
    if (!WaitFor([&] { return ItemNamed(root, "Scripted") != nullptr; })) return 0;
    const std::int32_t server = RServerTree::NodeOf(ItemNamed(root, "Scripted"));
    ItemNamed(root, "Scripted")->setExpanded(true);
    std::int32_t users = 0;
    WaitFor([&] { return (users = UsersNode(server)) != 0; });
    return users;
  }
  // The same as the tree holds it now: the window may read it again.
  std::int32_t UsersNode(std::int32_t server) {
    for (const NodeRef& d : model_->GetChildren(server))
      if (model_->GetNodeType(d.id) == kNodeDomains)
        for (const NodeRef& main : model_->GetChildren(d.id))
          for (const NodeRef& sub : model_->GetChildren(main.id))
            if (model_->GetNodeType(sub.id) == kNodeUsers) return sub.id;
    return 0;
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

// Every change the server refuses is told with its reply, and names what
// the window reads again: the account itself when the tree shows it by the
// name the server holds, else the list it belongs to.
TEST_F(ClientAdminModelTest, ARefusedChangeIsToldWithTheServersReply) {
  Lines refusal = {"550 Access is outside the domain's folders"};
  server_->onRequest = [&](const admin_test::SeenRequest& r) -> Lines {
    if (r.word == "GETDOMAINLIST") return {"200 Domain=Main|10.0.0.5|2121|1|3|1|0|0|1"};
    if (r.word == "SETUSERSETUP" || r.word == "DELETEUSER" || r.word == "COPYUSER") return refusal;
    return {"200 OK"};
  };
  QTreeWidgetItem* root = window_->treeWidget()->topLevelItem(0);
  ASSERT_TRUE(WaitFor([&] { return ItemNamed(root, "Scripted") != nullptr; }));
  const std::int32_t server = RServerTree::NodeOf(ItemNamed(root, "Scripted"));
  ItemNamed(root, "Scripted")->setExpanded(true);
  // The window may read the tree again between cases: the users node is
  // looked up each time.
  std::int32_t users = 0;
  const auto findUsers = [&] { return (users = UsersNode(server)) != 0; };
  ASSERT_TRUE(WaitFor(findUsers));
  struct Case {
    const char* name;
    std::function<std::int32_t(std::int32_t bob)> change;  // gives the node to read again
    Lines reply;
    std::string said;  // empty: no box
  } const cases[] = {
      {"a save under the stored name reads the account again",
       [&](std::int32_t bob) {
         model_->SaveNode(bob);
         return bob;
       },
       refusal, "550 Access is outside the domain's folders"},
      {"a refused rename reads the list again",
       [&](std::int32_t bob) {
         model_->GetPayload(bob)->name = "robert";
         model_->SaveNode(bob);
         return users;
       },
       {"550 The change reaches outside the domain's folders"}, "550 The change reaches outside the domain's folders"},
      {"a refused delete reads the list again",
       [&](std::int32_t bob) {
         model_->DeleteNode(bob);
         model_->RemoveNode(bob);
         return users;
       },
       {"550-User settings not saved", "550 second line"}, "550 User settings not saved\nsecond line"},
      {"a refused copy changed nothing here",
       [&](std::int32_t bob) {
         model_->CopyNodeItem(bob, "Copy of bob");
         return 0;
       },
       refusal, "550 Access is outside the domain's folders"},
      {"a stored save says nothing",
       [&](std::int32_t bob) {
         model_->SaveNode(bob);
         return 0;
       },
       {"200 User=bob"}, ""},
  };
  // The node each refusal names to read again, as the model posts it.
  std::vector<std::int64_t> reloads;
  const Poster toWindow = window_->MakePoster();
  model_->SetPoster([&](std::uint32_t m, std::int64_t w, std::int64_t l) {
    if (m == kMsgSaveRefused) reloads.push_back(l);
    toWindow(m, w, l);
  });
  // Replies come in the order of the requests: each refusal is the only
  // new box; the stored save (last: the window then reads the server
  // again) shows none.
  std::size_t told = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refusal = c.reply;
    ASSERT_TRUE(WaitFor(findUsers));
    const std::int32_t bob = model_->AddNode(users, kNodeUser, "bob", true);
    const std::size_t seen = server_->requests.size();
    const std::int32_t reload = c.change(bob);
    // The server answers from refusal as the request arrives.
    ASSERT_TRUE(WaitFor([&] { return server_->requests.size() > seen; }));
    if (!c.said.empty()) {
      ASSERT_TRUE(WaitFor([&] { return dialogs_.messages.size() > told; }));
      ASSERT_EQ(dialogs_.messages.size(), told + 1);
      told = dialogs_.messages.size();
      EXPECT_EQ(dialogs_.messages.back().kind, MessageKind::kError);
      EXPECT_TRUE(dialogs_.messages.back().text.endsWith(QString::fromStdString("\n\n" + c.said)))
          << dialogs_.messages.back().text.toStdString();
      ASSERT_FALSE(reloads.empty());
      EXPECT_EQ(reloads.back(), reload);
    } else {
      EXPECT_FALSE(WaitFor([&] { return dialogs_.messages.size() > told; }, std::chrono::seconds(1)));
    }
    if (model_->GetNodeType(bob) != 0) model_->RemoveNode(bob);
  }
}

// A host folder typed for the local server takes the drive form of the
// drive table file beside the server's settings: the program's folder's,
// or the service's state folder's while the service is installed. Before
// the first start, the table that start makes it from stands in; a file
// that is not taken refuses host folders with the form.
TEST_F(ClientAdminModelTest, HostFoldersOfTheLocalServerTakeTheTableOfItsSettings) {
  plat::TestFolder state;
  ::setenv("VELTO_STATE_DIR", state.path().c_str(), 1);
  const std::int32_t root = RServerTree::NodeOf(window_->treeWidget()->topLevelItem(0));
  const std::int32_t local = model_->AddNode(root, kNodeLocalServer, "<< Local Server >>", false);
  const char* before = std::getenv("VELTO_DRIVES");
  const std::string ours = before ? before : "";
  ::setenv("VELTO_DRIVES", "C=/;D=/srv", 1);
  const auto judged = [&](const char* typed) {
    const RServedFolder f = JudgeServedFolder(*model_, local, typed, ServedFolderKind::kHomeFolder);
    return f.ok ? f.path : "refused: " + f.problem;
  };
  EXPECT_EQ(judged("/srv/ftp/bob"), "D:\\ftp\\bob") << "no file yet: a start from here makes it from ours";
  std::ofstream(folder.File("VeltoDrives.txt")) << "C=/srv/ftp\n";
  EXPECT_EQ(judged("/srv/ftp/bob"), "C:\\bob") << "the file beside the program's settings, not ours";
  EXPECT_EQ(judged("/home/bob").rfind("refused: ", 0), 0u) << "no drive of its table holds it";

  services_.installed.insert(plat::kServiceName);
  EXPECT_EQ(judged("/srv/ftp/bob"), "C:\\srv\\ftp\\bob") << "the service before its first start: the default";
  std::ofstream(state.File("VeltoDrives.txt")) << "C=/srv\n";
  EXPECT_EQ(judged("/srv/ftp/bob"), "C:\\ftp\\bob") << "the state folder's file";
  ASSERT_EQ(::unlink(state.File("VeltoDrives.txt").c_str()), 0);
  ASSERT_EQ(::symlink(folder.File("VeltoDrives.txt").c_str(), state.File("VeltoDrives.txt").c_str()), 0);
  const std::string unknown = judged("/srv/ftp/bob");
  EXPECT_EQ(unknown.rfind("refused: ", 0), 0u) << unknown;
  EXPECT_NE(unknown.find("full Windows path"), std::string::npos) << unknown;
  EXPECT_NE(unknown.find("cannot tell which drive table"), std::string::npos) << unknown;
  EXPECT_NE(unknown.find(state.File("VeltoDrives.txt")), std::string::npos) << unknown;
  EXPECT_EQ(judged("C:\\bob"), "C:\\bob") << "the drive form is taken as given";
  services_.installed.erase(plat::kServiceName);
  if (before) ::setenv("VELTO_DRIVES", ours.c_str(), 1);
  else ::unsetenv("VELTO_DRIVES");
  ::unsetenv("VELTO_STATE_DIR");
}

// Expanding a stopped local server starts it; a program that ends at its
// start is told in its own words, as Start Server tells it, and nothing
// expands.
TEST_F(ClientAdminModelTest, ExpandingALocalServerThatEndsAtStartSaysWhyInItsOwnWords) {
  plat::TestFolder run;
  const char* before = std::getenv("VELTO_RUNTIME_DIR");
  const std::string ours = before ? before : "";
  ::setenv("VELTO_RUNTIME_DIR", run.path().c_str(), 1);
  plat::WriteTestFile(folder.File("VeltoDaemon"),
                      "#!/bin/sh\necho 'VeltoDaemon: the settings file is refused' >&2\nexit 1\n");
  ASSERT_EQ(::chmod(folder.File("VeltoDaemon").c_str(), 0700), 0);
  model_->AskPasswordsWith(dialogs_);
  const std::int32_t root = RServerTree::NodeOf(window_->treeWidget()->topLevelItem(0));
  const std::int32_t local = model_->AddNode(root, kNodeLocalServer, "<< Local Server >>", false);
  QTreeWidgetItem* item = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (item = window_->tree().ItemOf(local)) != nullptr; }));
  item->setExpanded(true);
  ASSERT_TRUE(WaitFor([&] { return !dialogs_.messages.empty(); }));
  EXPECT_EQ(dialogs_.messages.front().text.toStdString(),
            "The server program stopped at once: VeltoDaemon: the settings file is refused");
  EXPECT_EQ(dialogs_.messages.front().kind, MessageKind::kError);
  EXPECT_FALSE(item->isExpanded());
  if (before) ::setenv("VELTO_RUNTIME_DIR", ours.c_str(), 1);
  else ::unsetenv("VELTO_RUNTIME_DIR");
}

// Two refusals that reach the window before it gets to either are each
// told with their own reply, and each names its own node to read again.
TEST_F(ClientAdminModelTest, TwoRefusalsInARowAreEachToldWithTheirOwnReply) {
  server_->onRequest = [&](const admin_test::SeenRequest& r) -> Lines {
    if (r.word == "GETDOMAINLIST") return {"200 Domain=Main|10.0.0.5|2121|1|3|1|0|0|1"};
    if (r.word == "SETUSERSETUP" || r.word == "SETGROUPSETUP")
      for (const std::string& line : r.lines)
        for (const char* name : {"ann", "bob"})
          if (line.ends_with(std::string("=") + name)) return {std::string("550 Not for ") + name};
    return {"200 OK"};
  };
  const std::int32_t users = MainUsers();
  ASSERT_NE(users, 0);
  const std::int32_t ann = model_->AddNode(users, kNodeUser, "ann", true);
  const std::int32_t bob = model_->AddNode(users, kNodeUser, "bob", true);
  // The window gets the refusals only once both replies are in.
  struct Held {
    std::uint32_t m;
    std::int64_t w, l;
  };
  std::vector<Held> held;
  const Poster toWindow = window_->MakePoster();
  model_->SetPoster([&](std::uint32_t m, std::int64_t w, std::int64_t l) {
    if (m == kMsgSaveRefused) held.push_back({m, w, l});
    else toWindow(m, w, l);
  });
  model_->SaveNode(ann);
  model_->SaveNode(bob);
  ASSERT_TRUE(WaitFor([&] { return held.size() == 2; }));
  model_->SetPoster(toWindow);
  for (const Held& h : held) toWindow(h.m, h.w, h.l);
  ASSERT_TRUE(WaitFor([&] { return dialogs_.messages.size() >= 2; }));
  ASSERT_EQ(dialogs_.messages.size(), 2u);
  EXPECT_TRUE(dialogs_.messages[0].text.endsWith("\n\n550 Not for ann")) << dialogs_.messages[0].text.toStdString();
  EXPECT_TRUE(dialogs_.messages[1].text.endsWith("\n\n550 Not for bob")) << dialogs_.messages[1].text.toStdString();
  EXPECT_EQ(held[0].l, ann);
  EXPECT_EQ(held[1].l, bob);
  // A message told once is not told again.
  toWindow(held[1].m, held[1].w, held[1].l);
  EXPECT_FALSE(WaitFor([&] { return dialogs_.messages.size() > 2; }, std::chrono::seconds(1)));
}

// A Domain administrator's save is stored with the rules it holds no right
// to hand on left out or cut, and the reply says nothing of it: what is read
// back after the save is compared with what was sent, and the difference is
// told, for a user and for a group.
TEST_F(ClientAdminModelTest, RulesTheServerLeftOutOrCutAreTold) {
  Lines heldRules;  // the Access lines the server stores
  server_->onRequest = [&](const admin_test::SeenRequest& r) -> Lines {
    if (r.word == "GETDOMAINLIST") return {"200 Domain=Main|10.0.0.5|2121|1|3|1|0|0|1"};
    if (r.word == "SETUSERSETUP") return {"200 User=bob"};
    if (r.word == "SETGROUPSETUP") return {"200 Group=staff"};
    if (r.word == "GETUSERSETUP" || r.word == "GETGROUPSETUP") {
      Lines reply = {"200-Note=read back"};
      for (const std::string& rule : heldRules) reply.push_back("200-Access=" + rule);
      reply.push_back("200 IdleTimeOut=600");
      return reply;
    }
    return {"200 OK"};
  };
  std::int32_t users = MainUsers(), groups = 0;
  const std::int32_t server = model_->GetServerNode(users);
  // The window may read the tree again between cases: both lists are
  // looked up each time.
  const auto findLists = [&] {
    users = UsersNode(server);
    groups = 0;
    for (const NodeRef& sub : model_->GetChildren(model_->GetParent(users)))
      if (model_->GetNodeType(sub.id) == kNodeGroups) groups = sub.id;
    return users != 0 && groups != 0;
  };
  ASSERT_TRUE(findLists());
  // The administrator has moved on to the domains: the refresh after each
  // save reads them again and drops the account's node on the way.
  QTreeWidgetItem* domains = nullptr;
  QTreeWidgetItem* serverItem = ItemNamed(window_->treeWidget()->topLevelItem(0), "Scripted");
  for (int i = 0; serverItem && i < serverItem->childCount(); ++i)
    if (model_->GetNodeType(RServerTree::NodeOf(serverItem->child(i))) == kNodeDomains) domains = serverItem->child(i);
  ASSERT_TRUE(domains);
  window_->treeWidget()->setCurrentItem(domains);
  struct Case {
    const char* name;
    bool group;
    Lines sent, held;
    std::vector<std::string> says;  // empty: no box
    std::vector<std::string> never;
  } const cases[] = {
      {"a user's rules left out and cut", false, {"C:\\ftp|RWLP", "C:\\private|RL", "C:/pub/|RL"},
       {"C:\\ftp|RLP", "C:\\pub|RL"},
       {"user \"bob\"", "holds no such right", "C:\\private|RL: left out, no right there",
        "C:\\ftp|RWLP: stored as C:\\ftp|RLP"},
       {"pub"}},
      {"a group's rule left out", true, {"C:\\ftp|RL", "D:\\|RWL"}, {"C:\\ftp|RL"},
       {"group \"staff\"", "D:\\|RWL: left out"}, {"C:\\ftp|RL:"}},
      {"every rule stored", false, {"C:\\ftp|RL"}, {"C:\\ftp|RL"}, {}, {}},
  };
  std::size_t told = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WaitFor(findLists));
    heldRules = c.held;
    const std::int32_t node = c.group ? model_->AddNode(groups, kNodeGroup, "staff", true)
                                      : model_->AddNode(users, kNodeUser, "bob", true);
    if (c.group) dynamic_cast<RGroupSetupPayload*>(model_->GetPayload(node))->Access = c.sent;
    else dynamic_cast<RUserSetupPayload*>(model_->GetPayload(node))->Access = c.sent;
    const std::size_t seen = server_->requests.size();
    model_->SaveNode(node);
    // The settings are read back after the save, although no page shows them.
    const char* get = c.group ? "GETGROUPSETUP" : "GETUSERSETUP";
    ASSERT_TRUE(WaitFor([&] {
      for (std::size_t i = seen; i < server_->requests.size(); ++i)
        if (server_->requests[i].word == get) return true;
      return false;
    })) << [&] {
      std::string w;
      for (std::size_t i = seen; i < server_->requests.size(); ++i) w += server_->requests[i].word + " ";
      return w;
    }();
    if (c.says.empty()) {
      EXPECT_FALSE(WaitFor([&] { return dialogs_.messages.size() > told; }, std::chrono::seconds(1)));
    } else {
      ASSERT_TRUE(WaitFor([&] { return dialogs_.messages.size() > told; }));
      ASSERT_EQ(dialogs_.messages.size(), told + 1);
      const std::string text = dialogs_.messages.back().text.toStdString();
      EXPECT_EQ(dialogs_.messages.back().kind, MessageKind::kWarning);
      for (const std::string& part : c.says) EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
      for (const std::string& part : c.never) EXPECT_EQ(text.find(part), std::string::npos) << part << " in " << text;
    }
    told = dialogs_.messages.size();
    if (model_->GetNodeType(node) != 0) model_->RemoveNode(node);
  }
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
