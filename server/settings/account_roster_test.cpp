#include "server/settings/account_roster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/settings/group_change.h"
#include "server/settings/hub_test_fixture.h"
#include "server/settings/setup_manager.h"

namespace {

using Names = std::vector<std::string>;

// Each member a change touches: "name: before -> after", in name order.
Names Touched(const RRosterView& view, const RGroupChange& change) {
  Names seen;
  ForEachGroupChangeMember(view, change, [&](const std::string& name, const Names& before, const Names& after) {
    std::string line = name + ":";
    for (const std::string& rule : before) line += " " + rule;
    line += " ->";
    for (const std::string& rule : after) line += " " + rule;
    seen.push_back(line);
    return true;
  });
  std::sort(seen.begin(), seen.end());
  return seen;
}

// Every account the view holds, with its walk, in name order.
Names Walks(const RRosterView& view) {
  Names walks;
  for (const auto& shard : view.users) {
    if (!shard) continue;
    for (const auto& [key, member] : *shard) {
      std::string line = member.name + ":";
      for (const std::string& rule : view.Walk(member)) line += " " + rule;
      walks.push_back(line);
    }
  }
  std::sort(walks.begin(), walks.end());
  return walks;
}

bool Has(const Names& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class AccountRosterTest : public HubTest {
 protected:
  void TearDown() override {
    if (hub_) hub_->RemoveClient(&listener_);
    HubTest::TearDown();
  }
  // A hub over the fixture file that reads its rosters in slices, with a
  // session that notes each domain whose roster is known.
  void StartInSlices() {
    slices_ = true;
    Hub();
    listener_.known = &known_;
    hub_->AddClient(&listener_);
  }
  void SaveUser(const std::string& name, Names access, Names groups, bool disabled = false) {
    RUserSettings user = User(name);
    user.Access = std::move(access);
    user.Group = std::move(groups);
    user.Disabled = disabled;
    RUserSettings stored;
    const bool exists = hub_->LoadUser(stored, name, 1);
    ASSERT_TRUE(hub_->SaveUser(user, exists ? name : "", 1)) << name;
  }
  void SaveGroup(const std::string& name, Names access) {
    RGroupSettings group;
    group.Name = name;
    group.Access = std::move(access);
    RGroupSettings stored;
    const bool exists = hub_->LoadGroup(stored, name, 1);
    ASSERT_TRUE(hub_->SaveGroup(group, exists ? name : "", 1)) << name;
  }

  struct Listener : QuietAdminClient {
    std::vector<int>* known = nullptr;
    void DomainRosterKnown(int domainId) override { known->push_back(domainId); }
  } listener_;
  std::vector<int> known_;
};

// Read in slices, the roster is unknown until the last slice, takes the
// changes made between slices, holds enabled accounts only, and is told
// once; a view handed out stays as it was through later changes.
TEST_F(AccountRosterTest, AViewIsTheStoreAsItStandsAndStaysAsItWasHandedOut) {
  Put(kThreeDomains);
  Hub();
  SaveGroup("staff", {"C:\\data|RL"});
  for (int i = 0; i < 30; ++i) SaveUser("u" + std::to_string(i), {"C:\\h\\u" + std::to_string(i) + "|RL"}, {"staff"});
  SaveUser("off", {"C:\\|RL"}, {"staff"}, true);
  StartInSlices();
  EXPECT_EQ(hub_->roster().View(1), nullptr);
  int slices = 0;
  while (hub_->roster().RunSlice(0)) {
    if (++slices == 5) {
      SaveUser("u29", {"C:\\late|RL"}, {});
      ASSERT_TRUE(hub_->DeleteUser("u0", 1));
      SaveGroup("staff", {"C:\\data|R"});
    }
  }
  EXPECT_EQ(std::count(known_.begin(), known_.end(), 1), 1);
  const std::shared_ptr<const RRosterView> view = hub_->roster().View(1);
  ASSERT_NE(view, nullptr);
  const Names walks = Walks(*view);
  EXPECT_EQ(walks.size(), 30u) << "bob and u1 to u29; u0 deleted, off disabled";
  EXPECT_TRUE(Has(walks, "u1: C:\\h\\u1|RL C:\\data|R"));
  EXPECT_TRUE(Has(walks, "u29: C:\\late|RL"));

  const Names handedOut = Walks(*view);
  const std::uint64_t version = view->version;
  SaveUser("u1", {"C:\\other|RL"}, {"staff"});
  SaveGroup("staff", {"C:\\data|RWL"});
  SaveUser("off", {"C:\\|RL"}, {"staff"});
  EXPECT_EQ(Walks(*view), handedOut) << "a view handed out never changes";
  const std::shared_ptr<const RRosterView> now = hub_->roster().View(1);
  EXPECT_NE(now->version, version);
  EXPECT_EQ(Walks(*now).size(), 31u);
  EXPECT_TRUE(Has(Walks(*now), "off: C:\\|RL C:\\data|RWL")) << "enabled again, a member again";
  EXPECT_TRUE(Has(Walks(*now), "u1: C:\\other|RL C:\\data|RWL"));
  const std::uint64_t still = now->version;
  SaveUser("u1", {"C:\\other|RL"}, {"staff"});
  EXPECT_EQ(hub_->roster().View(1)->version, still) << "a save that changes no rule is no change";
}

// The members a group change touches, each with its walk before and after.
TEST_F(AccountRosterTest, AGroupChangeTouchesEveryAccountThatListsItsNames) {
  Put(kThreeDomains);
  Hub();
  SaveGroup("g_deny", {"C:\\r\\sh\\private|"});
  SaveGroup("g_sh", {"C:\\r\\sh|RLP"});
  SaveGroup("wide", {"\\|RLP"});
  SaveUser("shar", {}, {"g_deny", "g_sh"});
  SaveUser("dang", {"C:\\r\\admin|RL"}, {"ghost"});
  SaveUser("pat", {"C:\\r\\pat|RLP"}, {});
  const std::shared_ptr<const RRosterView> view = hub_->roster().View(1);
  ASSERT_NE(view, nullptr);
  struct Row {
    RGroupChange change;
    Names touched;
  };
  const std::vector<Row> rows = {
      {{"g_deny", "g_deny", Names{}}, {"shar: C:\\r\\sh\\private| C:\\r\\sh|RLP -> C:\\r\\sh|RLP"}},
      {{"g_deny", "g_deny", std::nullopt}, {"shar: C:\\r\\sh\\private| C:\\r\\sh|RLP -> C:\\r\\sh|RLP"}},
      {{"g_deny", "g_gone", Names{"C:\\r\\sh\\private|"}},
       {"shar: C:\\r\\sh\\private| C:\\r\\sh|RLP -> C:\\r\\sh|RLP"}},  // renamed away: gone under the old name
      {{"", "ghost", Names{"C:\\r\\users|RLP"}}, {"dang: C:\\r\\admin|RL -> C:\\r\\admin|RL C:\\r\\users|RLP"}},
      {{"wide", "wide", Names{"\\|RWLP"}}, {}},  // nobody is in it
  };
  for (const Row& row : rows) EXPECT_EQ(Touched(*view, row.change), row.touched) << row.change.Key();
}

}  // namespace
