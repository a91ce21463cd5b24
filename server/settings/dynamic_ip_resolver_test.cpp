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
  bool WaitFor(int passes, std::chrono::milliseconds limit = 5s) {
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
    // A pulse before the thread waits is lost, so pulse until a pass ran;
    // the 120 s wait alone would never end within the test.
    bool done = false;
    for (int i = 0; i < 250 && !done; ++i) {
      resolver.Pulse();
      done = passes.WaitFor(1, 20ms);
    }
    ASSERT_TRUE(done);
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"home.example", "gone.example", "dup.example"}));
  EXPECT_EQ(list[0].DynIPAddress, "");  // the later copy with the same ID found nothing
  EXPECT_EQ(list[1].DynIPAddress, "");
  EXPECT_EQ(list[2].DynIPAddress, "");
  EXPECT_EQ(list[3].DynIPAddress, "");  // a failed lookup clears the old address
  EXPECT_EQ(list[4].DynIPAddress, "");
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
