// What the setup pages send, as a scripted administration server on
// loopback records it: the window runs on the real client library, so the
// request lines are the ones a server gets.
#include <gtest/gtest.h>

#include <QLineEdit>

#include <algorithm>

#include "admin/ui/scripted_window_test_fixture.h"
#include "admin/ui/domain_list_page.h"
#include "admin/ui/domain_page.h"
#include "admin/ui/server_setup_page.h"
#include "admin/ui/wizard_script.h"

namespace adminui {
namespace {

// Starts each test with a connected window whose tree is loaded down to the domain "Main". The
// tests then drive the pages through Show and read what reached the server through Sent.
class SetupPagesWireTest : public ScriptedWindowTest {
 protected:
  void SetUp() override {
    ScriptedWindowTest::SetUp();
    // In a reply, "200-" marks a line with more to follow and "200 " the last one. Requests
    // without a case of their own get a plain OK, so the client isn't left waiting. The handler is
    // installed before OpenWindow so that it is in place for the first request.
    server_->onRequest = [](const admin_test::SeenRequest& r) -> Lines {
      if (r.word == "GETDOMAINLIST") return {"200 Domain=Main|10.0.0.5|2121|1|3|1|1|0|1"};
      if (r.word == "GETSERVERSETUP")
        return {"200-SpeedLimitUp=-1", "200-AntiHammerBlock=300", "200-PASVPortStart=0", "200 DirCacheEnable=1"};
      if (r.word == "GETDOMAIN")
        return {"200-IP=10.0.0.5", "200-PortNo=2121", "200-DomainID=1", "200-Store=StoreIni", "200 Online=1"};
      if (r.word == "SETDOMAIN") return {"200 DomainID=7"};
      return {"200 OK"};
    };
    OpenWindow();
    QTreeWidgetItem* root = window_->treeWidget()->topLevelItem(0);
    ASSERT_TRUE(WaitFor([&] { return (serverItem_ = ItemNamed(root, "Scripted")) != nullptr; }));
    // Opening the server's item comes before the wait for "Domains" and "Main" beneath it.
    serverItem_->setExpanded(true);
    ASSERT_TRUE(WaitFor([&] {
      domainsItem_ = ItemNamed(serverItem_, "Domains");
      return domainsItem_ && ItemNamed(domainsItem_, "Main");
    }));
  }
  // The lines of the last request with the word, once it arrived.
  Lines Sent(const std::string& word) {
    Lines lines;
    // Returns as soon as one match is there, so a test expecting a second request with the same
    // word must clear the recorded ones first. A request without lines counts as not arrived.
    EXPECT_TRUE(WaitFor([&] {
      for (const admin_test::SeenRequest& r : server_->requests)
        if (r.word == word) lines = r.lines;
      return !lines.empty();
    })) << word << " never arrived";
    return lines;
  }
  template <typename Page>
  Page* Show(QTreeWidgetItem* item) {
    window_->treeWidget()->setCurrentItem(item);
    Page* page = nullptr;
    // On a timeout this records a failure and returns null, so callers assert on the result before
    // using it.
    EXPECT_TRUE(WaitFor([&] { return (page = dynamic_cast<Page*>(window_->page())) != nullptr; }));
    return page;
  }

  QTreeWidgetItem* serverItem_ = nullptr;
  QTreeWidgetItem* domainsItem_ = nullptr;
};

TEST_F(SetupPagesWireTest, ServerSettingsPageSendsAllLinesInOrder) {
  auto* page = Show<RServerSetupPage>(ItemNamed(serverItem_, "Settings"));
  ASSERT_TRUE(page);
  EXPECT_TRUE(WaitFor([&] {
    return std::any_of(server_->requests.begin(), server_->requests.end(),
                       [](const admin_test::SeenRequest& r) { return r.word == "GETDIRCACHEINFO"; });
  })) << "the cache report is asked for on opening";
  page->edit("UpSpeedEdit")->setText("2.5");
  page->edit("PasvLowEdt")->setText("40000");
  page->edit("PasvHighEdt")->setText("40009");
  ASSERT_TRUE(page->Apply());
  const Lines lines = Sent("SETSERVERSETUP");
  // Asserted, not just expected, because the checks below index up to 35.
  ASSERT_EQ(lines.size(), 36u);
  // 2.5 kilobytes times 1024 are 2560 bytes. The block time of 300 is the scripted reply's value
  // coming back unchanged.
  EXPECT_EQ(lines[0], "SpeedLimitUp=2560");
  EXPECT_EQ(lines[1], "SpeedLimitDown=-1");
  EXPECT_EQ(lines[5], "AntiHammerBlock=300");
  EXPECT_EQ(lines[27], "PASVPortStart=40000");
  // Both ends count: 40009 - 40000 + 1 = 10 ports.
  EXPECT_EQ(lines[28], "PASVPortRange=10");
  // Checks only how the line starts; its value is left open.
  EXPECT_EQ(lines[35].rfind("CertOrgUnit=", 0), 0u);
}

TEST_F(SetupPagesWireTest, NewDomainWizardAndTheDomainPageSendSetDomain) {
  auto* list = Show<RDomainListPage>(domainsItem_);
  ASSERT_TRUE(list);
  WizardScript script(dialogs_, {{"Add new domain - step 1", "", kYes},
                                 {"Add new domain - step 2", "Shop", kYes},
                                 {"Add new domain - step 3", "2100", kYes},
                                 {"Add new domain - step 4", "Store in computer registry", kYes}});
  list->NewDomain();
  // The blank answer of step 1 is sent as the address 0.0.0.0.
  EXPECT_EQ(Sent("SETDOMAIN"), (Lines{"Domain=Shop|0.0.0.0|2100|-1|2|0", "DynDNSEnable=0", "DynIPName="}));
  QTreeWidgetItem* shop = nullptr;
  // The scripted domain list names only "Main", so this item can't come from the server's list.
  ASSERT_TRUE(WaitFor([&] { return (shop = ItemNamed(domainsItem_, "Shop")) != nullptr; }));

  // Without this, Sent would find the wizard's SETDOMAIN and return before the page's own arrives.
  server_->requests.clear();
  auto* page = Show<RDomainPage>(ItemNamed(domainsItem_, "Main"));
  ASSERT_TRUE(page);
  page->portEdit()->setText("2200");
  page->nameEdit()->setText("Main Site");
  ASSERT_TRUE(page->Apply());
  EXPECT_EQ(Sent("SETDOMAIN"), (Lines{"Domain=Main Site|10.0.0.5|2200|1|1|0", "DynDNSEnable=0", "DynIPName="}));
}

}  // namespace
}  // namespace adminui
