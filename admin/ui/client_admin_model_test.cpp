// The main window on the real client library: a scripted administration
// server on loopback answers, and Qt's own loop drives everything (no
// test pump of the platform loop), so the loop descriptor is what wakes it.
#include <gtest/gtest.h>

#include "admin/ui/client_window_fixture.h"
#include "admin/ui/server_tree.h"
#include "admin/ui/status_panels.h"

namespace adminui {
namespace {

class ClientAdminModelTest : public ClientWindowTest {
 protected:
  void SetUp() override {
    StartWindow([this](const admin_test::SeenRequest& r) -> Lines {
      if (r.word == "GETDOMAINLIST") return {"200-Domain=Main|10.0.0.5|2121|1|3|1|0|0|1",
                                             "200 Domain=Pub|10.0.0.5|2122|2|0|0|0|0|0"};
      if (r.word == "GETSTATUSINFO")
        return {"200-StatBandwidth=" + std::to_string(++statusPolls * 1000), "200-StatMaxSockets=100",
                "200-StatCurSockets=3", "200-StatTransfers=1", "200-StatMaxUsers=50", "200-StatTotalUsers=2",
                "200 StatAnonUsers=1"};
      return {"500 Syntax error"};
    });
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
  const QString first = window_->statusPanels().panel(1)->text();
  EXPECT_FALSE(first.trimmed().isEmpty());
  ASSERT_TRUE(WaitFor([&]() -> bool { return window_->statusPanels().panel(1)->text() != first; }))
      << "a later poll's figure shows: " << first.toStdString();
}

}  // namespace
}  // namespace adminui
