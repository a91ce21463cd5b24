#include "server/settings/reach_keeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/settings/domain_reach.h"
#include "server/settings/reach_book.h"
#include "server/settings/hub_test_fixture.h"

namespace {

using Names = std::vector<std::string>;

// A settings-file domain (1) and a registry domain made beside it; the
// keeper follows every change of their accounts.
class ReachKeeperTest : public HubTest, public ::testing::WithParamInterface<StorageKind> {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    Put(kThreeDomains);
    Hub();
    id_ = 1;
    if (GetParam() == StorageKind::Registry) {
      RDomainInfo d = NewDomainEntry("10.0.0.9", 2121, "Reg", StorageKind::Registry);
      ASSERT_TRUE(hub_->StoreDomain(d));
      id_ = d.DomainID;
    }
  }

  void SaveUser(const std::string& name, Names access, Names groups = {}, const std::string& previous = "",
                bool disabled = false) {
    RUserSettings user = User(name);
    user.Access = std::move(access);
    user.Group = std::move(groups);
    user.Disabled = disabled;
    ASSERT_TRUE(hub_->SaveUser(user, previous, id_)) << name;
  }
  void SaveGroup(const std::string& name, Names access, const std::string& previous = "") {
    RGroupSettings group;
    group.Name = name;
    group.Access = std::move(access);
    ASSERT_TRUE(hub_->SaveGroup(group, previous, id_)) << name;
  }
  void SetDisabled(const std::string& name, bool disabled) {
    RUserSettings user;
    ASSERT_TRUE(hub_->LoadUser(user, name, id_)) << name;
    SaveUser(name, user.Access, user.Group, name, disabled);
  }
  Names Kept() { return hub_->DomainReach(id_)->GrantKeys(); }
  Names Walked() { return RReachKeeper::Walk(*hub_, id_, RReachRight::kReadOrList).GrantKeys(); }
  // Every right's reach, each key after its right's number.
  Names KeptAll() {
    Names keys;
    for (RReachRight right : {RReachRight::kRead, RReachRight::kWrite, RReachRight::kList, RReachRight::kReadOrList}) {
      for (const std::string& key : hub_->DomainReach(id_, right)->GrantKeys()) {
        keys.push_back(std::to_string(static_cast<int>(right)) + key);
      }
    }
    return keys;
  }
  Names WalkedAll() {
    Names keys;
    for (RReachRight right : {RReachRight::kRead, RReachRight::kWrite, RReachRight::kList, RReachRight::kReadOrList}) {
      for (const std::string& key : RReachKeeper::Walk(*hub_, id_, right).GrantKeys()) {
        keys.push_back(std::to_string(static_cast<int>(right)) + key);
      }
    }
    return keys;
  }

  int id_ = 0;
};

TEST_P(ReachKeeperTest, TheKeptReachIsWhatTheWalkGivesAfterEveryChange) {
  ASSERT_NE(hub_->DomainReach(id_), nullptr);
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"a user", [&] { SaveUser("ann", {"C:\\ftp\\ann|RLP"}); }},
      {"a second user with the same rule", [&] { SaveUser("ben", {"C:\\ftp\\ann|RLP", "C:\\pub|R"}); }},
      {"a group", [&] { SaveGroup("crew", {"C:\\ftp\\ann\\hidden|", "C:\\crew|RL"}); }},
      {"a member", [&] { SaveUser("cat", {"C:\\ftp\\ann|RL"}, {"crew"}); }},
      {"the group's rules change", [&] { SaveGroup("crew", {"C:\\crew\\x|RL"}, "crew"); }},
      {"a member of a group to come", [&] { SaveUser("dan", {}, {"later"}); }},
      {"the group comes", [&] { SaveGroup("later", {"C:\\later|L"}); }},
      {"a user renamed", [&] { SaveUser("anne", {"C:\\ftp\\anne|RLP"}, {}, "ann"); }},
      {"a group renamed", [&] { SaveGroup("team", {"C:\\team|RL"}, "crew"); }},
      {"a user deleted", [&] { ASSERT_TRUE(hub_->DeleteUser("ben", id_)); }},
      {"a group deleted", [&] { ASSERT_TRUE(hub_->DeleteGroup("later", id_)); }},
      {"a user that refuses all", [&] { SaveUser("eve", {"\\|", "C:\\ftp|RLP"}); }},
      {"a copy, as COPYUSER stores it", [&] {
         RUserSettings copy;
         ASSERT_TRUE(hub_->LoadUser(copy, "cat", id_));
         copy.Name = "cat2";
         ASSERT_TRUE(hub_->SaveUser(copy, "", id_));
       }},
      {"a wide account disabled", [&] {
         SaveUser("wide", {"C:\\|RWLP"}, {"team"});
         SetDisabled("wide", true);
       }},
      {"a disabled account's rules changed", [&] {
         SaveUser("wide", {"C:\\outside|RWLP"}, {"team"}, "wide", true);
       }},
      {"a group of only a disabled member changed", [&] { SaveGroup("team", {"C:\\team2|RWL"}, "team"); }},
      {"the account enabled again", [&] { SetDisabled("wide", false); }},
      {"and disabled again", [&] { SetDisabled("wide", true); }},
      {"members whose own rules refuse, in two groups", [&] {
         SaveGroup("late2", {"C:\\late2|RWLP"});
         SaveUser("fay", {"C:\\team2\\fay|", "C:\\home\\fay|RLP"}, {"team", "late2"});
         SaveUser("gus", {"C:\\home\\gus|RLP"}, {"late2", "team"});
       }},
      {"the first group refuses what the second grants", [&] { SaveGroup("team", {"C:\\late2\\x|P", "C:\\team2|RWL"}, "team"); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(KeptAll(), WalkedAll());
  }
  EXPECT_TRUE(hub_->DomainReach(id_)->Holds("C:\\ftp\\anne\\x"));
  EXPECT_FALSE(hub_->DomainReach(id_)->Holds("C:\\ftp\\ann\\sub\\x")) << "its user with P was renamed";
  EXPECT_FALSE(hub_->DomainReach(id_)->Holds("C:\\crew\\x")) << "the group its members name is gone";
  EXPECT_FALSE(hub_->DomainReach(id_)->Holds("C:\\outside\\x")) << "only a disabled account reaches it";
  EXPECT_EQ(Kept().size(), 8u);
}

TEST_P(ReachKeeperTest, AReloadOrADeletedDomainStartsAfresh) {
  SaveUser("ann", {"C:\\ftp\\ann|RLP"});
  SaveUser("old", {"C:\\old|RLP"});
  SetDisabled("old", true);
  ASSERT_TRUE(hub_->DomainReach(id_)->Holds("C:\\ftp\\ann\\x"));
  hub_->LoadAll();
  EXPECT_EQ(KeptAll(), WalkedAll());
  EXPECT_FALSE(hub_->DomainReach(id_)->Holds("C:\\old\\x")) << "a disabled account is read and left out";
  RDomainInfo d = Info(id_);
  ASSERT_TRUE(hub_->DeleteDomain(d.IP, d.PortNo));
  EXPECT_TRUE(hub_->DomainReach(id_)->GrantKeys().empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, ReachKeeperTest, ::testing::Values(StorageKind::IniFile, StorageKind::Registry),
                         [](const auto& info) { return info.param == StorageKind::IniFile ? "SettingsFile" : "Registry"; });

// Built in slices, the reach is unknown until the last slice, takes the
// changes made between slices, and is announced once.
class ReachSlicesTest : public HubTest {
 protected:
  void TearDown() override {
    if (hub_) hub_->RemoveClient(&listener_);
    HubTest::TearDown();
  }
  // A hub over the fixture file that builds in slices, with a session
  // that notes each domain whose reach or test is known.
  void StartInSlices() {
    hub_.reset();
    RSetupManager::Options options;
    options.now = [this] { return now_; };
    options.reachInSlices = true;
    hub_ = std::make_unique<RSetupManager>(path_, plat::HWND{}, options);
    hub_->LoadAll();
    listener_.known = &known_;
    hub_->AddClient(&listener_);
  }

  struct Listener : QuietAdminClient {
    std::vector<int>* known = nullptr;
    void DomainReachKnown(int domainId) override { known->push_back(domainId); }
  } listener_;
  std::vector<int> known_;
};

TEST_F(ReachSlicesTest, AReachBuiltInSlicesTakesTheChangesMadeMeanwhile) {
  Put(kThreeDomains);
  Hub();
  for (int i = 0; i < 50; ++i) {
    RUserSettings user = User("u" + std::to_string(i));
    user.Access = {"C:\\ftp\\u" + std::to_string(i) + "|RLP"};
    ASSERT_TRUE(hub_->SaveUser(user, "", 1));
  }
  StartInSlices();
  const std::vector<int>& known = known_;

  EXPECT_EQ(hub_->DomainReach(1), nullptr);
  int slices = 0;
  // A budget of 0 ms reads one account a slice.
  while (hub_->reaches().RunSlice(0)) {
    ++slices;
    if (slices == 10) {
      RUserSettings late = User("u49");
      late.Access = {"C:\\late|RL"};
      ASSERT_TRUE(hub_->SaveUser(late, "u49", 1));
      ASSERT_TRUE(hub_->DeleteUser("u0", 1));
    }
    if (slices < 50) {
      EXPECT_EQ(hub_->DomainReach(1), nullptr) << slices;
    }
  }
  EXPECT_GT(slices, 50);
  EXPECT_EQ(std::count(known.begin(), known.end(), 1), 1) << "every domain's build started with the load";
  EXPECT_EQ(known.size(), 4u);
  const auto reach = hub_->DomainReach(1);
  ASSERT_NE(reach, nullptr);
  EXPECT_EQ(reach->GrantKeys(), RReachKeeper::Walk(*hub_, 1, RReachRight::kReadOrList).GrantKeys());
  EXPECT_TRUE(reach->Holds("C:\\late\\x"));
  EXPECT_FALSE(reach->Holds("C:\\ftp\\u0\\x"));
  EXPECT_FALSE(reach->Holds("C:\\ftp\\u49\\x"));
}

}  // namespace
