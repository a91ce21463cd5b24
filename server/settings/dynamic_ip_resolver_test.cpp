#include "server/settings/dynamic_ip_resolver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;

RDomainInfo Dynamic(int id, const char* name, bool enabled = true) {
  RDomainInfo d;
  d.DomainID = id;
  d.DynIPName = name;
  d.DynDNSEnable = enabled;
  return d;
}

// Counts finished passes so a test can wait for one, with a time limit.
class PassCounter {
 public:
  void Done() {
    std::lock_guard<std::mutex> guard(lock_);
    ++passes_;
    changed_.notify_all();
  }
  // The limit only ends a wait that would otherwise sit out the period.
  bool WaitFor(int passes, std::chrono::milliseconds limit = 60s) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return passes_ >= passes; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int passes_ = 0;
};

TEST(DynamicIpResolverTest, PassResolvesEnabledNamesInLowerCase) {
  std::recursive_mutex lock;
  std::vector<RDomainInfo> list = {Dynamic(1, "Home.Example"), Dynamic(2, ""), Dynamic(3, "off.example", false),
                                   Dynamic(4, "gone.example"), Dynamic(1, "dup.example")};
  list[3].DynIPAddress = "9.9.9.9";  // found by an earlier pass
  std::vector<std::string> asked;
  PassCounter passes;
  {
    RDynamicIpResolver resolver(
        list, lock,
        [&](const std::string& name) {
          asked.push_back(name);
          return name == "home.example" ? std::string("203.0.113.7") : std::string();
        },
        120s, [&] { passes.Done(); });
    resolver.Pulse();
    ASSERT_TRUE(passes.WaitFor(1));
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"home.example", "gone.example", "dup.example"}));
  EXPECT_EQ(list[0].DynIPAddress, "");  // the later copy with the same ID found nothing
  EXPECT_EQ(list[1].DynIPAddress, "");
  EXPECT_EQ(list[2].DynIPAddress, "");
  EXPECT_EQ(list[3].DynIPAddress, "");  // a failed lookup clears the old address
  EXPECT_EQ(list[4].DynIPAddress, "");
}

// A pulse is kept until the thread takes it: one made as the resolver
// starts, before its thread waits, and one made during a pass each bring a
// pass at once, not after the 120 s period (as after a start or a reload
// that changed the list while a pass ran).
TEST(DynamicIpResolverTest, APulseBeforeTheThreadWaitsOrDuringAPassIsKept) {
  std::recursive_mutex lock;
  std::vector<RDomainInfo> list = {Dynamic(1, "home.example")};
  std::mutex gate;
  std::condition_variable moved;
  int lookups = 0;
  bool released = false;
  PassCounter passes;
  RDynamicIpResolver resolver(
      list, lock,
      [&](const std::string&) {
        std::unique_lock<std::mutex> guard(gate);
        ++lookups;
        moved.notify_all();
        moved.wait(guard, [&] { return released; });
        return std::string("203.0.113.7");
      },
      120s, [&] { passes.Done(); });
  resolver.Pulse();
  {
    std::unique_lock<std::mutex> guard(gate);
    ASSERT_TRUE(moved.wait_for(guard, 60s, [&] { return lookups == 1; })) << "the first pulse was lost";
  }
  resolver.Pulse();  // during the pass
  {
    std::lock_guard<std::mutex> guard(gate);
    released = true;
  }
  moved.notify_all();
  ASSERT_TRUE(passes.WaitFor(2)) << "the pulse during the pass was lost";
  std::lock_guard<std::mutex> guard(gate);
  EXPECT_EQ(lookups, 2);
}

TEST(DynamicIpResolverTest, DomainRemovedDuringLookupGetsNothing) {
  std::recursive_mutex lock;
  std::vector<RDomainInfo> list = {Dynamic(1, "a.example"), Dynamic(2, "b.example")};
  PassCounter passes;
  RDynamicIpResolver resolver(
      list, lock,
      [&](const std::string& name) {
        if (name == "a.example") {
          std::lock_guard<std::recursive_mutex> guard(lock);
          list.erase(list.begin());
        }
        return std::string("198.51.100.") + (name == "a.example" ? "1" : "2");
      },
      10ms, [&] { passes.Done(); });
  ASSERT_TRUE(passes.WaitFor(1));
  std::lock_guard<std::recursive_mutex> guard(lock);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].DomainID, 2);
  EXPECT_EQ(list[0].DynIPAddress, "198.51.100.2");
}

TEST(DynamicIpResolverTest, StopWhileWaitingEndsPromptly) {
  std::recursive_mutex lock;
  std::vector<RDomainInfo> list = {Dynamic(1, "a.example")};
  auto start = std::chrono::steady_clock::now();
  { RDynamicIpResolver resolver(list, lock, [](const std::string&) { return std::string("x"); }); }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << "not left to its 120 s period";
  EXPECT_EQ(list[0].DynIPAddress, "");
}

}  // namespace
