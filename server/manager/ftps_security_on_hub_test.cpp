// The security layer over a real settings hub, which is its store.
#include "server/manager/ftps_security.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/registry.h"
#include "server/settings/hub_hooks.h"
#include "server/settings/ini_test_fixture.h"
#include "server/settings/setup_manager.h"

namespace {

using namespace std::string_literals;

// The security layer on a real settings hub over a settings file.
class SecurityOnHubTest : public IniFileTest {
 protected:
  void SetUp() override {
    IniFileTest::SetUp();
    plat::SetRegistryFile(dir_ + "/VeltoRegistry.dat");
    Put("[DOMAINS]\nDomain1=0.0.0.0||2121|Main|1|0|0\n"
        "[Domain1]\nEncryptPasswords=0\nIPAccess1=D|10.9.*.*\nIPAccess2=A|*\nUser1=bob|1|0\nGroup1=staff\n"
        "[USER=bob|1]\nPassword=pw\nChangePassword=1\nGroup=staff\n"
        "[GROUP=staff|1]\nAccess1=C:\\srv|RL\n");
    RSetupManager::Options options;
    options.now = [] { return std::int64_t{1'700'000'000}; };
    hub_ = std::make_unique<RSetupManager>(path_, plat::HWND{}, options);
    hub_->LoadAll();
    // As the daemon's composition root joins them.
    hub_->hooks().FlushSecurityCache = [this] { security_->FlushCache(); };
    hub_->hooks().SettingsChanged = [this] { security_->SettingsChanged(); };
    RFTPSSecurity::Options security;
    security.store = [this]() -> SecurityStore* { return hub_.get(); };
    security.log = [](int, const std::string&, int) {};
    security_ = std::make_unique<RFTPSSecurity>(std::move(security));
  }
  void TearDown() override {
    security_.reset();
    hub_.reset();
    plat::SetRegistryFile("");
    IniFileTest::TearDown();
  }

  int Ask(int type, const char* user, std::string_view data, int domain = 1) {
    RSecRequestStr request;
    request.Type = static_cast<std::uint8_t>(type);
    CopyField(request.UserName, sizeof request.UserName, user);
    request.DomainID = domain;
    request.SessionNr = 1;
    std::copy(data.begin(), data.end(), request.Data);
    security_->HandleRequest(request);
    return request.Result;
  }

  std::unique_ptr<RSetupManager> hub_;
  std::unique_ptr<RFTPSSecurity> security_;
};

TEST_F(SecurityOnHubTest, AnswersFromTheHubsAccountsAndDomains) {
  EXPECT_EQ(Ask(kSecPassword, "BOB", "pw\0bob"s), 1);
  EXPECT_EQ(Ask(kSecPassword, "BOB", "PW\0bob"s), 0);
  EXPECT_EQ(Ask(kSecListDir, "BOB", "C:\\srv"), 1);  // the group's rule
  EXPECT_EQ(Ask(kSecIPAccess, "", "10.9.0.1\0"s), 0);
  EXPECT_EQ(Ask(kSecIPAccess, "", "10.8.0.1\0"s), 1);
  // The local administration domain has its fixed rules.
  EXPECT_EQ(Ask(kSecIPAccess, "", "127.0.0.1\0"s, 0), 1);
  EXPECT_FALSE(security_->rebuildPending());

  // A password change goes to the settings file and counts at once.
  EXPECT_EQ(Ask(kSecPassChange, "BOB", "newpw"), 1);
  EXPECT_EQ(Ask(kSecPassword, "BOB", "newpw\0bob"s), 1);
  EXPECT_EQ(Ask(kSecPassword, "BOB", "pw\0bob"s), 0);

  // The hub's account changes empty the security layer's cache.
  ASSERT_GT(security_->userCache().size(), 0u);
  EXPECT_TRUE(hub_->SetUserEnable(false, "bob", 1));
  EXPECT_EQ(security_->userCache().size(), 0u);
  EXPECT_EQ(Ask(kSecPassword, "BOB", "newpw\0bob"s), 0);
}

TEST_F(SecurityOnHubTest, NoHubNoAnswers) {
  hub_.reset();
  EXPECT_EQ(Ask(kSecPassword, "BOB", "pw\0bob"s), 0);
}

}  // namespace
