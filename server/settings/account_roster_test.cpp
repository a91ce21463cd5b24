#include "server/settings/account_roster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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

// A group's read stamp moves with what a judgement of its members reads
// (who lists it, their own rules and groups, the rules of every group they
// list) and with nothing else in the domain.
TEST_F(AccountRosterTest, AGroupsReadStampMovesOnlyWithWhatItsMembersRead) {
  Put(kThreeDomains);
  Hub();
  SaveGroup("staff", {"C:\\data|RL"});
  SaveGroup("side", {"C:\\side|RL"});
  SaveGroup("other", {"C:\\other|RL"});
  SaveUser("m1", {}, {"staff", "side"});
  SaveUser("m2", {}, {"Staff"});
  SaveUser("away", {}, {"other"});
  ASSERT_NE(hub_->roster().View(1), nullptr);
  struct Row {
    std::string what;
    std::function<void()> change;
    bool moves;
  };
  const std::vector<Row> rows = {
      {"an account elsewhere", [&] { SaveUser("away", {"C:\\a|RL"}, {"other"}); }, false},
      {"a group no member lists", [&] { SaveGroup("other", {"C:\\o|RL"}); }, false},
      {"an account made elsewhere", [&] { SaveUser("new", {}, {"other"}); }, false},
      {"a save that changes nothing", [&] { SaveUser("m1", {}, {"staff", "side"}); }, false},
      {"a member's own rules", [&] { SaveUser("m2", {"C:\\m2|RL"}, {"Staff"}); }, true},
      {"the group's own rules", [&] { SaveGroup("staff", {"C:\\data|R"}); }, true},
      {"a group a member lists beside it", [&] { SaveGroup("side", {"C:\\s|RL"}); }, true},
      {"a group a member lists made", [&] { SaveUser("m2", {"C:\\m2|RL"}, {"Staff", "later"}); }, true},
      {"the group made a member lists", [&] { SaveGroup("later", {"C:\\l|RL"}); }, true},
      {"an account joins", [&] { SaveUser("away", {}, {"other", "STAFF"}); }, true},
      {"the joined account's other group", [&] { SaveGroup("other", {"C:\\o2|RL"}); }, true},
      {"an account leaves", [&] { SaveUser("away", {}, {"other"}); }, true},
      {"the group it left", [&] { SaveGroup("other", {"C:\\o3|RL"}); }, false},
      {"a member disabled", [&] { SaveUser("m2", {}, {"staff"}, true); }, true},
      {"a member deleted", [&] { ASSERT_TRUE(hub_->DeleteUser("m1", 1)); }, true},
      {"the domain read again", [&] { hub_->roster().Forget(1); }, true},
  };
  for (const Row& row : rows) {
    const std::uint64_t before = hub_->roster().GroupReadStamp(1, "staff");
    row.change();
    ASSERT_NE(hub_->roster().View(1), nullptr);
    EXPECT_EQ(hub_->roster().GroupReadStamp(1, "STAFF") != before, row.moves) << row.what;
  }
}

// Views are read on another thread while the server thread goes on
// changing the roster: a view handed out never changes, whatever its
// reader has let go of meanwhile. The reader lets go of each view only
// after the server thread changed the roster since handing it out, so
// that the reader holds the last reference, and tells the server thread
// nothing back: only the roster's own ordering stands between its reads
// and the server thread's later changes (the ThreadSanitizer build runs
// this).
TEST_F(AccountRosterTest, ViewsReadOnAnotherThreadNeverChange) {
  Put(kThreeDomains);
  Hub();
  SaveGroup("staff", {"C:\\data|RL"});
  constexpr int kUsers = 40;
  for (int i = 0; i < kUsers; ++i) SaveUser("u" + std::to_string(i), {"C:\\h|RL"}, {"staff"});
  constexpr int kViews = 60;
  std::vector<std::shared_ptr<const RRosterView>> views(kViews);
  std::vector<Names> seen(kViews);
  std::vector<Names> read(kViews);
  std::atomic<int> published{0};
  std::atomic<int> changed{0};
  std::thread reader([&] {
    for (int i = 0; i < kViews; ++i) {
      while (published.load(std::memory_order_acquire) <= i) std::this_thread::yield();
      std::shared_ptr<const RRosterView> view = std::move(views[i]);
      read[i] = Walks(*view);
      while (changed.load(std::memory_order_acquire) <= i) std::this_thread::yield();
    }
  });
  for (int i = 0; i < kViews; ++i) {
    views[i] = hub_->roster().View(1);
    seen[i] = Walks(*views[i]);
    published.store(i + 1, std::memory_order_release);
    SaveUser("u" + std::to_string(i % kUsers), {"C:\\h" + std::to_string(i) + "|RL"}, {"staff"});
    changed.store(i + 1, std::memory_order_release);
    // Shards and the group table the reader read change after it let go.
    for (int j = 1; j <= 3; ++j) {
      SaveUser("u" + std::to_string((i * 7 + j) % kUsers), {"C:\\k" + std::to_string(i) + "|RL"}, {"staff"});
    }
    SaveGroup("staff", {"C:\\data" + std::to_string(i) + "|RL"});
  }
  reader.join();
  for (int i = 0; i < kViews; ++i) EXPECT_EQ(read[i], seen[i]) << "view " << i;
}

}  // namespace
