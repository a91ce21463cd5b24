// The main window against a server that floods it (scripted_window_test_
// fixture.h): the window stays responsive, the connection is closed within
// the client's bounds and the administrator is told why.
#include <gtest/gtest.h>

#include <QTreeWidget>

#include <algorithm>

#include "admin/ui/scripted_window_test_fixture.h"
#include "admin/ui/server_tree.h"
#include "admin/ui/ui_texts.h"

namespace adminui {
namespace {

class FloodingServerTest : public ScriptedWindowTest {};

TEST_F(FloodingServerTest, AnEndlessDomainListClosesTheConnectionWithAMessage) {
  // Far more lines than a reply may hold.
  Lines flood;
  for (int i = 0; i < 200'000; ++i) flood.push_back("200-Domain=D" + std::to_string(i) + "|10.0.0.5|21|1|0|0|1|0|1");
  flood.push_back("200 Domain=Last|10.0.0.5|21|1|0|0|1|0|1");
  server_->onRequest = [&](const admin_test::SeenRequest& r) -> Lines {
    if (r.word == "GETDOMAINLIST") return flood;
    return {"500 Syntax error"};
  };
  OpenWindow();
  QTreeWidgetItem* root = window_->treeWidget()->topLevelItem(0);
  ASSERT_TRUE(WaitFor([&] { return ItemNamed(root, "Scripted") != nullptr; }));
  QTreeWidgetItem* serverItem = ItemNamed(root, "Scripted");
  const std::int32_t server = RServerTree::NodeOf(serverItem);

  // As the administrator does: a click into the tree, then the expansion.
  emit window_->treeWidget()->itemPressed(serverItem, 0);
  serverItem->setExpanded(true);
  std::size_t held = 0;
  const QString expected = UiTextArgs(2054, {"127.0.0.1", QString::number(server_->port())});
  // A second in the plain build; a sanitized build on a busy machine takes
  // ten times that and more to read the 100,000 lines.
  ASSERT_TRUE(WaitFor(
      [&] {
        if (const RServerPayload* p = model_->GetServerPayload(server); p && p->connection)
          held = std::max(held, p->connection->held_bytes());
        return !dialogs_.timed.empty();
      },
      plat::TestWaitLimit()))
      << "no hang: the message comes while the flood is still being sent";
  EXPECT_EQ(dialogs_.timed.front().text, expected);
  EXPECT_EQ(dialogs_.timed.size(), 1u) << "no second message about the lost connection";
  EXPECT_LE(held, ClientFTP::kMaxHeldBytes);
  EXPECT_FALSE(model_->IsConnected(server));
  // Nothing of the flood reached the tree: the server waits to be expanded again.
  EXPECT_LE(serverItem->childCount(), 1);
  EXPECT_EQ(ItemNamed(serverItem, "Domains"), nullptr);
}

}  // namespace
}  // namespace adminui
