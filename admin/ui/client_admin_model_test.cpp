// The main window on the real client library: a scripted administration
// server on loopback answers, and Qt's own loop drives everything (no
// test pump of the platform loop), so the loop descriptor is what wakes it.
#include <gtest/gtest.h>

#include <QInputDialog>
#include <QTreeWidget>

#include <chrono>
#include <thread>

#include "admin/client/cache_fixture.h"
#include "admin/client/scripted_server.h"
#include "admin/client/server_list.h"
#include "admin/ui/admin_settings.h"
#include "admin/ui/admin_window.h"
#include "admin/ui/client_admin_model.h"
#include "admin/ui/connect_page.h"
#include "admin/ui/page_registry.h"
#include "admin/ui/recording_dialogs.h"
#include "admin/ui/server_tree.h"
#include "admin/ui/status_panels.h"
#include "platform/test_folder.h"
#include "tray/test_application.h"

namespace adminui {
namespace {

using Lines = std::vector<std::string>;

class ClientAdminModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tray::TestApplication();
    serverWindow_ = plat::CreateWindow([this](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
      if (m == admin_test::kServerMsg && server_) return static_cast<plat::LRESULT>(server_->OnSocket(w, l));
      return plat::DefWindowProc(h, m, w, l);
    });
    server_ = std::make_unique<admin_test::ScriptedServer>(serverWindow_);
    server_->onRequest = [this](const admin_test::SeenRequest& r) -> Lines {
      if (r.word == "GETDOMAINLIST") return {"200-Domain=Main|10.0.0.5|2121|1|3|1|0|0|1",
                                             "200 Domain=Pub|10.0.0.5|2122|2|0|0|0|0|0"};
      if (r.word == "GETSTATUSINFO")
        return {"200-StatBandwidth=" + std::to_string(++statusPolls * 1000), "200-StatMaxSockets=100",
                "200-StatCurSockets=3", "200-StatTransfers=1", "200-StatMaxUsers=50", "200-StatTotalUsers=2",
                "200 StatAnonUsers=1"};
      return {"500 Syntax error"};
    };
    RServerEntry entry{.host = "127.0.0.1", .user = "admin", .password = "secret", .savePassword = true, .useSSL = false,
                       .port = server_->port()};
    ASSERT_TRUE(SaveServer(folder.File("VeltoAdmin.ini"), local_, "Scripted", entry));
    model_ = std::make_unique<RClientAdminModel>(folder.File("VeltoAdmin.ini"), services_);
    window_ = std::make_unique<RAdminWindow>(*model_, dialogs_, settings_, RAdminWindow::Environment{});
    model_->SetPoster(window_->MakePoster());
    RegisterPages(*window_);
    window_->show();
  }
  void TearDown() override {
    window_.reset();
    model_.reset();
    server_.reset();
    tray::DrainEvents();
    RWinSocket::ShutdownModule();
    plat::DestroyWindow(serverWindow_);
  }

  // Runs Qt's loop only, up to ten seconds.
  static bool WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }
  QTreeWidgetItem* ItemNamed(QTreeWidgetItem* parent, const QString& text) {
    for (int i = 0; parent && i < parent->childCount(); ++i)
      if (parent->child(i)->text(0) == text) return parent->child(i);
    return nullptr;
  }

  plat::TestFolder folder;
  admin_test::FakeServices services_;
  RLocalServer local_{folder.File(""), services_};
  RAdminSettings settings_{folder.File("VeltoAdmin.ini")};
  RRecordingDialogs dialogs_;
  plat::HWND serverWindow_ = 0;
  std::unique_ptr<admin_test::ScriptedServer> server_;
  std::unique_ptr<RClientAdminModel> model_;
  std::unique_ptr<RAdminWindow> window_;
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
  const QString first = window_->statusPanels().panel(1)->text();
  EXPECT_FALSE(first.trimmed().isEmpty());
  ASSERT_TRUE(WaitFor([&]() -> bool { return window_->statusPanels().panel(1)->text() != first; }))
      << "a later poll's figure shows: " << first.toStdString();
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
