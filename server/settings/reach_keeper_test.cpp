#include "server/settings/reach_keeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/settings/reach_book.h"
#include "server/settings/reach_widening.h"
#include "server/settings/hub_test_fixture.h"

namespace {

using Names = std::vector<std::string>;

// Built in slices, the book is unknown until the last slice, takes the
// changes made between slices, and is announced once.
class ReachSlicesTest : public HubTest {
 protected:
  void TearDown() override {
    if (hub_) hub_->RemoveClient(&listener_);
    HubTest::TearDown();
  }
  // A hub over the fixture file that builds in slices, with a session
  // that notes each domain whose book or test is known.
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

TEST_F(ReachSlicesTest, ABookBuiltInSlicesTakesTheChangesMadeMeanwhile) {
  Put(kThreeDomains);
  Hub();
  for (int i = 0; i < 50; ++i) {
    RUserSettings user = User("u" + std::to_string(i));
    user.Access = {"C:\\ftp\\u" + std::to_string(i) + "|RLP"};
    ASSERT_TRUE(hub_->SaveUser(user, "", 1));
  }
  StartInSlices();
  const std::vector<int>& known = known_;

  EXPECT_EQ(hub_->reaches().Book(1), nullptr);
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
      EXPECT_EQ(hub_->reaches().Book(1), nullptr) << slices;
    }
  }
  EXPECT_GT(slices, 50);
  EXPECT_EQ(std::count(known.begin(), known.end(), 1), 1) << "every domain's build started with the load";
  EXPECT_EQ(known.size(), 4u);
  const RReachBook* book = hub_->reaches().Book(1);
  ASSERT_NE(book, nullptr);
  Names users;
  std::vector<bool> enabled;
  hub_->GetUserList(users, enabled, 1);
  EXPECT_EQ(book->users(), static_cast<std::size_t>(std::count(enabled.begin(), enabled.end(), true)));
  EXPECT_EQ(std::find(users.begin(), users.end(), "u0"), users.end());
}

// A test that counts the members of staff a change touches, a few at a
// time: it stands for a request's test of a group of many members.
class CountingTest final : public RChangeTest {
 public:
  explicit CountingTest(std::string group) : group_(std::move(group)) {}
  bool Run(const RReachBook& book, std::int64_t budgetMs) override {
    if (!members_ || version_ != book.version()) {
      version_ = book.version();
      RReachChange change;
      change.group = RReachChange::Group{group_, group_, Names{}};
      members_.emplace(change);
      count = 0;
      done_ = false;
    }
    std::string name;
    Names before;
    Names after;
    for (int n = 0; !done_ && (budgetMs < 0 || n < 100); ++n) {
      done_ = !members_->Next(book, name, before, after);
      if (!done_) ++count;
    }
    return done_;
  }
  int count = 0;

 private:
  std::string group_;
  std::optional<RReachWidening> members_;
  std::uint64_t version_ = 0;
  bool done_ = false;
};

// A change of a group of many members outlasts what a request may take of
// the thread: it is answered "pending", tested in slices, and the ready
// callback names the domain once the answer waits for the request. Tests
// of one domain run in the order they came, none is dropped, and a test
// that waits behind another does not run inside its request.
TEST_F(ReachSlicesTest, AGroupOfManyMembersIsTestedInSlices) {
  std::string users;
  std::string sections;
  for (int i = 0; i < 5000; ++i) {
    const std::string name = "m" + std::to_string(i);
    users += "User" + std::to_string(i + 3) + "=" + name + "|1|0\n";
    sections += "[USER=" + name + "|1]\nGroup=staff\nAccess1=C:\\m\\" + name + "|RL\n";
  }
  Put(ThreeDomains(users + sections));
  StartInSlices();
  std::vector<int>& known = known_;
  RReachKeeper& keeper = hub_->reaches();
  CountingTest* made = nullptr;
  const auto make = [&] {
    auto test = std::make_unique<CountingTest>("staff");
    made = test.get();
    return std::unique_ptr<RChangeTest>(std::move(test));
  };
  EXPECT_EQ(keeper.TestChange(1, "first", make), nullptr) << "while the book is built";
  while (keeper.RunSlice(8)) {
  }
  known.clear();

  // Twenty requests come in; the first runs a little inside its request.
  EXPECT_EQ(keeper.TestChange(1, "k0", make), nullptr);
  CountingTest* first = made;
  EXPECT_GT(first->count, 0);
  for (int i = 1; i < 20; ++i) {
    EXPECT_EQ(keeper.TestChange(1, "k" + std::to_string(i), make), nullptr);
    EXPECT_EQ(made->count, 0) << "a test behind another waits without running";
  }
  int slices = 0;
  while (keeper.Waits(1, "k0")) {
    ASSERT_TRUE(keeper.RunSlice(1));
    ++slices;
  }
  EXPECT_GT(slices, 1);
  EXPECT_EQ(known, std::vector<int>{1});
  EXPECT_TRUE(keeper.Waits(1, "k19")) << "none dropped";
  const auto answered = keeper.TestChange(1, "k0", make);
  ASSERT_NE(answered, nullptr);
  EXPECT_EQ(static_cast<const CountingTest&>(*answered).count, 5000);
  // The next in line is answered next; a request that is gone leaves its place.
  keeper.Drop(1, "k2");
  while (keeper.Waits(1, "k1")) ASSERT_TRUE(keeper.RunSlice(8));
  EXPECT_TRUE(keeper.Waits(1, "k3"));
  EXPECT_FALSE(keeper.Waits(1, "k2"));
  ASSERT_NE(keeper.TestChange(1, "k1", make), nullptr);
}

}  // namespace
