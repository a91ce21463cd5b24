#include "server/admin/wizard_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/admin/admin_test_support.h"

namespace {

using L = MaintenanceLevel;
using Lines = std::vector<std::string>;

class WizardTest : public AdminTest {
 protected:
  // The domain the wizard made on address:21, or ID 0.
  RDomainInfo Made(const std::string& address) {
    for (const RDomainInfo& d : hub_->DomainListCopy()) {
      if (d.IP == address && d.PortNo == 21) return d;
    }
    return {};
  }
  // A failed load is reported with the account's name, but the test goes on with a default record,
  // so later mismatches may only be its consequence.
  RUserSettings Account(const std::string& name, int domainId) {
    RUserSettings u;
    EXPECT_TRUE(hub_->LoadUser(u, name, domainId)) << name;
    return u;
  }
};

TEST_F(WizardTest, OnlyTheLocalSystemAdministrator) {
  const std::string before = Ids();
  // The first caller has the right level but the wrong domain; the others have the right domain
  // and the wrong level. The address in the request is free, so only the caller can be the reason
  // for the refusal.
  for (const RAdminCaller& c : {Caller(L::System, 1), Caller(L::Group, 0), Caller(L::Domain, 0),
                                Caller(L::ReadOnly, 0), Caller(static_cast<L>(9), 0)}) {
    SCOPED_TRACE(static_cast<int>(c.level));
    EXPECT_EQ(Ask(c, {"MASTERWIZARD", "IP=10.9.9.9", "User=1|bob"}), Lines{"550 Access denied"});
  }
  EXPECT_EQ(Ids(), before) << "nothing stored";
}

TEST_F(WizardTest, BareRequestMakesTheWizardDomain) {
  // The fixture's first domain holds 0.0.0.0:21 already.
  const std::string before = Ids();
  EXPECT_EQ(Ask(Caller(L::System), {"MASTERWIZARD"}), Lines{"500 Domain IP/port is already in use"});
  EXPECT_EQ(Ids(), before);

  // The lower-case command name is accepted as well.
  EXPECT_EQ(Ask(Caller(L::System), {"masterwizard", "IP=10.9.9.9"}),
            (Lines{"200-DomainID=3", "220 Wizard settings saved"}));
  const RDomainInfo d = Made("10.9.9.9");
  EXPECT_EQ(d.DomainID, 3);
  EXPECT_EQ(d.Name, "Wizard Generated Domain");
  EXPECT_EQ(d.Kind, StorageKind::IniFile);
  EXPECT_EQ(d.SSLOption, 0);
  EXPECT_TRUE(d.Online);
  EXPECT_FALSE(d.DynDNSEnable);
  EXPECT_EQ(d.CacheTTL, 36000);
  // The entry in the settings file holds the address, an empty field, the port, the name and the
  // new ID, in that order.
  EXPECT_NE(Contents().find("10.9.9.9||21|Wizard Generated Domain|3|0|0"), std::string::npos);

  EXPECT_EQ(Ask(Caller(L::System), {"MASTERWIZARD", "IP=10.9.9.9", "Domain=Again"}),
            Lines{"500 Domain IP/port is already in use"}) << "a second run stores nothing";
}

TEST_F(WizardTest, AccountsAreBuiltFromNumberedKeys) {
  // The order of the keys is the point here. "HomeDir=5|" starts account 5 with an empty home, and
  // the two User keys after its RelPaths are skipped, one for its number 0 and one for its missing
  // '|'. The last "User=1|bob" follows a key of account 2, so it does not continue the first bob.
  // The second Domain key replaces "Shop" even though it comes after the accounts.
  const Lines reply = Ask(Caller(L::System), {
                                                 "MASTERWIZARD",
                                                 "IP=10.9.9.9",
                                                 "Domain=Shop",
                                                 "User=1|bob",
                                                 "Password=1|first",
                                                 "Password=1|secret",
                                                 "HomeDir=1|C:\\ftp\\bob",
                                                 "RelPaths=1|1x",
                                                 "Access=1|C:\\ftp\\bob|RWL",
                                                 "Access=1|C:\\pub|RL",
                                                 "Maintenance=1|sYsTeM",
                                                 "HomeDir=5|",
                                                 "Maintenance=5|ReadOnly",
                                                 "RelPaths=5|0",
                                                 "User=0|ignored",
                                                 "User=nobar",
                                                 "User=2|carl",
                                                 "Password=2|pw",
                                                 "User=1|bob",
                                                 "Domain=Shop Two",
                                             });
  const int id = Made("10.9.9.9").DomainID;
  ASSERT_EQ(id, 3);
  EXPECT_EQ(Made("10.9.9.9").Name, "Shop Two");
  // The second bob shows 0 twice: it was not stored, and it has no password because the Password
  // keys went to the first one.
  EXPECT_EQ(reply, (Lines{"200-DomainID=3", "200-User=bob|1|1", "200-User=New Wizard User5|1|0",
                          "200-User=carl|1|1", "200-User=bob|0|0", "220 Wizard settings saved"}))
      << "numbers 1, 5, 2, 1 build four accounts; the second bob is refused";

  const RUserSettings bob = Account("bob", id);
  // The test server's hash is the two salt letters followed by the password in angle brackets,
  // here 2 + 8 = 10 characters.
  ASSERT_EQ(bob.Password.size(), 2 + std::string("<secret>").size());
  EXPECT_EQ(bob.Password.substr(2), "<secret>") << "the last Password key counts";
  for (char c : bob.Password.substr(0, 2)) EXPECT_TRUE(c >= 'a' && c <= 'z') << bob.Password;
  EXPECT_EQ(Account("carl", id).Password.substr(0, 2), bob.Password.substr(0, 2))
      << "passwords handled within one second get the same salt";
  EXPECT_FALSE(bob.Disabled);
  EXPECT_TRUE(bob.RelPaths);
  EXPECT_EQ(bob.Maintenance, L::System);
  EXPECT_EQ(bob.Access, (Lines{"C:\\ftp\\bob|RWL", "C:\\pub|RL"}));
  EXPECT_EQ(bob.Note, Lines{"Wizard generated account"});
  EXPECT_EQ(bob.TimeOut, 600);

  const RUserSettings five = Account("New Wizard User5", id);
  EXPECT_TRUE(five.Disabled) << "made without a password";
  EXPECT_EQ(five.Password, kWizardDefaultPassword);
  // The empty text replaced the wizard's default "C:\", and the folder check let the empty home
  // pass.
  EXPECT_EQ(five.HomeDir, "");
  EXPECT_FALSE(five.RelPaths);
  EXPECT_EQ(five.Maintenance, L::None) << "the wizard cannot give ReadOnly";
}

TEST_F(WizardTest, TextsNoStoreCanHoldAreRefusedBeforeAnythingIsStored) {
  const std::string before = Ids();
  // In the third request the first account is valid and the second is not, so nothing may be
  // stored before all accounts have been checked. In the fourth only the first '|' separates,
  // which makes the name "a|b".
  const std::vector<Lines> requests = {
      {"MASTERWIZARD", "IP=10.9.9.9", "Domain=a|b"},
      {"MASTERWIZARD", "IP=10.9.9.9|1"},
      {"MASTERWIZARD", "IP=10.9.9.9", "User=1|ok", "User=2|a]b"},
      {"MASTERWIZARD", "IP=10.9.9.9", "User=1|a|b"},
  };
  for (const Lines& r : requests) {
    SCOPED_TRACE(r.back());
    const Lines reply = Ask(Caller(L::System), r);
    ASSERT_EQ(reply.size(), 1u);
    // Only the code is compared, because the text after it differs between a bad domain text and a
    // bad account name.
    EXPECT_EQ(reply[0].substr(0, 4), "501 ");
  }
  EXPECT_EQ(Ids(), before);
}

TEST_F(WizardTest, HomesAndRulesThatAreNoFullWindowsPathsAreRefusedBeforeAnythingIsStored) {
  const std::string before = Ids();
  // The first request fails by its home folder. The second has a proper home and fails by its
  // access rule, of which the reply names the path without the rights after '|'.
  const Lines homes[] = {{"HomeDir=1|/srv/ftp/pub"}, {"HomeDir=1|C:\\pub", "Access=1|/srv/ftp/pub|RLP"}};
  for (const Lines& home : homes) {
    SCOPED_TRACE(home.back());
    Lines request = {"MASTERWIZARD", "IP=10.9.9.9", "User=1|Anonymous"};
    request.insert(request.end(), home.begin(), home.end());
    const Lines reply = Ask(Caller(L::System), request);
    // Stops the test before reply[0] is read from an empty reply.
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_TRUE(reply[0].starts_with("550 ")) << reply[0];
    EXPECT_NE(reply[0].find("/srv/ftp/pub is no full Windows path"), std::string::npos) << reply[0];
  }
  EXPECT_EQ(Ids(), before);
}

}  // namespace
