#include "server/admin/judge_worker.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/build_sizes.h"
#include "platform/window.h"
#include "server/admin/account_test_support.h"
#include "server/admin/delegation_check.h"
#include "server/settings/account_roster.h"

namespace {

#if defined(__SANITIZE_THREAD__)
#define JUDGE_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define JUDGE_TEST_TSAN 1
#endif
#endif
#ifdef JUDGE_TEST_TSAN
constexpr bool kThreadSanitizedBuild = true;
#else
constexpr bool kThreadSanitizedBuild = false;
#endif

// Judgements that note where and in which order they ran.
class JudgeWorkerTest : public ::testing::Test {
 protected:
  RJudgeWorker::Judgement Noting(const std::string& name, bool refuse = false) {
    return [this, name, refuse](const std::atomic<bool>&) {
      std::lock_guard<std::mutex> lock(mutex_);
      ran_.push_back(name);
      threads_.push_back(std::this_thread::get_id());
      RJudgeWorker::Verdict verdict;
      if (refuse) verdict = "550 " + name;
      return verdict;
    };
  }
  RJudgeWorker::Ready Ready(const std::string& name) {
    return [this, name] { ready_.push_back(name); };
  }
  std::vector<std::string> Ran() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ran_;
  }
  bool ReadyHas(const std::string& name) const {
    return std::find(ready_.begin(), ready_.end(), name) != ready_.end();
  }

  RJudgeWorker worker_;
  std::mutex mutex_;
  std::vector<std::string> ran_;
  std::vector<std::thread::id> threads_;
  std::vector<std::string> ready_;  // server thread only
};

// Judgements run on the worker, never on the calling thread; within a
// domain only the head of the line is judged, the next one is asked to
// run again once the head leaves, and other domains do not wait.
TEST_F(JudgeWorkerTest, ADomainsRequestsAreJudgedOffTheThreadOneAfterAnother) {
  const std::uint64_t first = worker_.NewTicket();
  const std::uint64_t second = worker_.NewTicket();
  const std::uint64_t other = worker_.NewTicket();
  EXPECT_TRUE(worker_.LineEmpty(1));
  worker_.Submit(1, first, "k1", Noting("first", true), Ready("first"));
  worker_.Submit(1, second, "k2", Noting("second"), Ready("second"));
  worker_.Submit(2, other, "k3", Noting("other"), Ready("other"));
  EXPECT_TRUE(ready_.empty()) << "no verdict is answered inside Submit";
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return ReadyHas("first") && ReadyHas("other"); }));
  plat::SettleForTesting();
  EXPECT_FALSE(ReadyHas("second"));
  EXPECT_EQ(Ran().size(), 2u) << "the second waits behind the first without being judged";
  for (std::thread::id id : threads_) EXPECT_NE(id, std::this_thread::get_id());

  const auto verdict = worker_.Take(first, "k1");
  ASSERT_TRUE(verdict.has_value());
  ASSERT_TRUE(verdict->has_value());
  EXPECT_EQ(**verdict, "550 first");
  EXPECT_FALSE(worker_.Take(first, "changed since").has_value()) << "a verdict stands only for what it judged";
  EXPECT_FALSE(worker_.Take(second, "k2").has_value());

  worker_.Leave(first);
  EXPECT_FALSE(ReadyHas("second")) << "its turn is told from the loop, not inside Leave";
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return ReadyHas("second"); }));
  EXPECT_EQ(Ran().size(), 2u) << "its turn asks it to run again, on the store as it is now";
  ready_.clear();
  worker_.Submit(1, second, "k2 now", Noting("second"), Ready("second"));
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return ReadyHas("second"); }));
  const auto passed = worker_.Take(second, "k2 now");
  ASSERT_TRUE(passed.has_value());
  EXPECT_FALSE(passed->has_value());
  worker_.Leave(second);
  worker_.Leave(other);
  EXPECT_TRUE(worker_.LineEmpty(1));
  EXPECT_TRUE(worker_.LineEmpty(2));
}

// A ticket that leaves while judged (its session closed) is answered
// never; the judgement sees it dropped, and the next ticket goes on.
TEST_F(JudgeWorkerTest, ATicketThatLeavesIsAnsweredNever) {
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> sawDropped{false};
  const std::uint64_t gone = worker_.NewTicket();
  const std::uint64_t next = worker_.NewTicket();
  worker_.Submit(
      1, gone, "k",
      [&](const std::atomic<bool>& dropped) {
        started.set_value();
        released.wait();
        sawDropped = dropped.load();
        return RJudgeWorker::Verdict{};
      },
      Ready("gone"));
  worker_.Submit(1, next, "k", Noting("next"), Ready("next"));
  started.get_future().wait();
  worker_.Leave(gone);
  release.set_value();
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return ReadyHas("next"); }));
  plat::SettleForTesting();
  EXPECT_TRUE(sawDropped);
  EXPECT_FALSE(ReadyHas("gone"));
  EXPECT_FALSE(worker_.Take(gone, "k").has_value());
  worker_.Leave(next);
}

// A judgement that runs until the test lets it go.
class Held {
 public:
  RJudgeWorker::Judgement Judgement(RJudgeWorker::Verdict verdict = {}) {
    return [this, verdict](const std::atomic<bool>& dropped) {
      started_.set_value();
      released_.wait();
      sawDropped_ = dropped.load();
      return verdict;
    };
  }
  void WaitStarted() { startedFuture_.wait(); }
  bool Started() { return startedFuture_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  void Release() { release_.set_value(); }
  bool sawDropped() const { return sawDropped_; }

 private:
  std::promise<void> started_;
  std::future<void> startedFuture_ = started_.get_future();
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::atomic<bool> sawDropped_{false};
};

// While one domain's judgement runs, another domain's requests are judged
// and answered, and the turn of its next request comes, in their own
// order; the held one is answered last.
TEST_F(JudgeWorkerTest, DomainsAreJudgedSideBySide) {
  Held held;
  const std::uint64_t slow = worker_.NewTicket();
  const std::uint64_t first = worker_.NewTicket();
  const std::uint64_t second = worker_.NewTicket();
  worker_.Submit(1, slow, "k", held.Judgement("550 slow"), Ready("slow"));
  held.WaitStarted();
  worker_.Submit(2, first, "k", Noting("first"), Ready("first"));
  worker_.Submit(2, second, "k", Noting("second"), Ready("second"));
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return ReadyHas("first"); }));
  EXPECT_EQ(Ran(), Lines{"first"}) << "the second waits behind the first of its own domain";
  worker_.Leave(first);
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return ReadyHas("second"); }))
      << "the turn does not wait behind the judgement that runs";
  worker_.Submit(2, second, "k now", Noting("second"), Ready("second again"));
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return ReadyHas("second again"); }));
  EXPECT_EQ(Ran(), (Lines{"first", "second"}));
  EXPECT_EQ(ready_, (Lines{"first", "second", "second again"})) << "the slow domain is not answered yet";

  held.Release();
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return ReadyHas("slow"); }));
  const auto verdict = worker_.Take(slow, "k");
  ASSERT_TRUE(verdict.has_value() && verdict->has_value());
  EXPECT_EQ(**verdict, "550 slow");
  worker_.Leave(slow);
  worker_.Leave(second);
}

// A dropped judgement that still runs keeps the next one of its domain
// waiting (no pile of abandoned judgements), and no other domain.
TEST_F(JudgeWorkerTest, ADroppedJudgementHoldsOnlyItsOwnDomain) {
  Held held;
  const std::uint64_t gone = worker_.NewTicket();
  const std::uint64_t next = worker_.NewTicket();
  const std::uint64_t other = worker_.NewTicket();
  worker_.Submit(1, gone, "k", held.Judgement(), Ready("gone"));
  worker_.Submit(1, next, "k", Noting("next"), Ready("next's turn"));
  held.WaitStarted();
  worker_.Leave(gone);
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return ReadyHas("next's turn"); }));
  worker_.Submit(1, next, "k", Noting("next"), Ready("next"));
  worker_.Submit(2, other, "k", Noting("other"), Ready("other"));
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return ReadyHas("other"); }));
  plat::SettleForTesting();
  EXPECT_EQ(Ran(), Lines{"other"});
  held.Release();
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return ReadyHas("next"); }));
  EXPECT_EQ(Ran(), (Lines{"other", "next"}));
  EXPECT_TRUE(held.sawDropped());
  EXPECT_FALSE(ReadyHas("gone"));
  worker_.Leave(next);
  worker_.Leave(other);
}

// Within a domain, a ticket independent of every ticket ahead of it is
// judged and answered while they run; one that meets a ticket ahead (the
// same account, or a request whose reach is not known) waits for its turn
// unjudged, and so does one behind it that meets it.
TEST_F(JudgeWorkerTest, AnIndependentTicketIsJudgedBesideThoseAheadOfIt) {
  const RJudgeAdmin admin{"dadmin", {}};
  const auto account = [&](const char* name) { return AccountSaveFootprint(admin, name, name, {}, {}); };
  Held held;
  const std::uint64_t slow = worker_.NewTicket();
  const std::uint64_t other = worker_.NewTicket();
  const std::uint64_t same = worker_.NewTicket();
  const std::uint64_t unknown = worker_.NewTicket();
  const std::uint64_t last = worker_.NewTicket();
  worker_.Submit(1, slow, "k", held.Judgement(), Ready("slow"), RJudgeWorker::Size::kLarge, account("a"));
  held.WaitStarted();
  EXPECT_TRUE(worker_.Clear(1, account("b")));
  EXPECT_FALSE(worker_.Clear(1, account("A")));
  worker_.Submit(1, other, "k", Noting("other"), Ready("other"), RJudgeWorker::Size::kSmall, account("b"));
  worker_.Submit(1, same, "k", Noting("same"), Ready("same's turn"), RJudgeWorker::Size::kSmall, account("a"));
  worker_.Join(1, unknown);
  worker_.Submit(1, last, "k", Noting("last"), Ready("last's turn"), RJudgeWorker::Size::kSmall, account("c"));
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return ReadyHas("other"); }));
  worker_.Leave(other);
  plat::SettleForTesting();
  EXPECT_EQ(Ran(), Lines{"other"});
  EXPECT_EQ(ready_, Lines{"other"}) << "the others wait for the slow one, unjudged";
  EXPECT_EQ(worker_.JudgementsForTesting(), 2u);

  held.Release();
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return ReadyHas("slow"); }));
  worker_.Leave(slow);
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return ReadyHas("same's turn"); }));
  plat::SettleForTesting();
  EXPECT_FALSE(ReadyHas("last's turn")) << "the request of unknown reach ahead of it still holds it";
  worker_.Leave(unknown);
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return ReadyHas("last's turn"); }));
  worker_.Leave(same);
  worker_.Leave(last);
  EXPECT_TRUE(worker_.LineEmpty(1));
}

// More domains judged at once than the pool has threads: the pool never
// holds more threads than its size, a thread set free takes the oldest
// domain waiting, and every domain is answered.
TEST_F(JudgeWorkerTest, ThePoolIsBoundedWhateverTheNumberOfDomains) {
  const std::size_t size = RJudgeWorker::DefaultThreads();
  const std::size_t domains = size + 3;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> releaseFirst;
  std::shared_future<void> firstReleased = releaseFirst.get_future().share();
  std::atomic<std::size_t> running{0};
  std::atomic<std::size_t> most{0};
  std::vector<std::uint64_t> tickets;
  for (std::size_t d = 0; d < domains; ++d) {
    const std::string name = "d" + std::to_string(d);
    tickets.push_back(worker_.NewTicket());
    RJudgeWorker::Judgement judgement = [&, name, d](const std::atomic<bool>&) {
      const std::size_t now = ++running;
      for (std::size_t seen = most.load(); seen < now && !most.compare_exchange_weak(seen, now);) {
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ran_.push_back(name);
      }
      (d == 0 ? firstReleased : released).wait();
      --running;
      return RJudgeWorker::Verdict{};
    };
    worker_.Submit(static_cast<int>(d) + 1, tickets.back(), "k", std::move(judgement), Ready(name));
  }
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return Ran().size() == size; }));
  EXPECT_EQ(worker_.ThreadsForTesting(), size);
  std::set<std::string> first;
  for (std::size_t d = 0; d < size; ++d) first.insert("d" + std::to_string(d));
  const Lines ran = Ran();
  EXPECT_EQ(std::set<std::string>(ran.begin(), ran.end()), first) << "the oldest domains first";
  releaseFirst.set_value();
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return Ran().size() == size + 1; }));
  EXPECT_EQ(Ran().back(), "d" + std::to_string(size)) << "the oldest domain waiting takes the free thread";
  release.set_value();
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return ready_.size() == domains; }));
  EXPECT_EQ(most.load(), size);
  EXPECT_EQ(worker_.ThreadsForTesting(), size);
  for (const std::uint64_t ticket : tickets) worker_.Leave(ticket);
}

// Many domains' large judgements held at once take at most the pool's
// large share: a small judgement of another domain starts on a thread kept
// for it before any of them ends, and every one is judged once they
// end; the threads stay bounded.
TEST_F(JudgeWorkerTest, ASmallJudgementNeverWaitsBehindLargeOnesOfOtherDomains) {
  const std::size_t size = RJudgeWorker::DefaultThreads();
  const std::size_t large = worker_.LargeLimit();
  ASSERT_LT(large, size) << "a share of the threads is kept for small judgements";
  const std::size_t domains = size + 8;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::uint64_t> tickets;
  for (std::size_t d = 0; d < domains; ++d) {
    const std::string name = "large" + std::to_string(d);
    tickets.push_back(worker_.NewTicket());
    RJudgeWorker::Judgement held = [&, name](const std::atomic<bool>&) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ran_.push_back(name);
      }
      released.wait();
      return RJudgeWorker::Verdict{};
    };
    worker_.Submit(static_cast<int>(d) + 1, tickets.back(), "k", std::move(held), Ready(name),
                   RJudgeWorker::Size::kLarge);
  }
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return Ran().size() == large; }));
  tickets.push_back(worker_.NewTicket());
  worker_.Submit(1000, tickets.back(), "k", Noting("small"), Ready("small"));
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return ReadyHas("small"); }))
      << "the small judgement waits behind " << large << " held large ones";
  Lines expected;
  for (std::size_t d = 0; d < large; ++d) expected.push_back("large" + std::to_string(d));
  expected.push_back("small");
  Lines ran = Ran();
  std::sort(ran.begin(), ran.end() - 1);
  std::sort(expected.begin(), expected.end() - 1);
  EXPECT_EQ(ran, expected) << "the oldest large ones run, no more than their share";
  EXPECT_EQ(ready_, Lines{"small"});
  EXPECT_LE(worker_.ThreadsForTesting(), size);

  release.set_value();
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return ready_.size() == domains + 1; }));
  EXPECT_EQ(Ran().size(), domains + 1) << "each judged once";
  EXPECT_LE(worker_.ThreadsForTesting(), size);
  for (const std::uint64_t ticket : tickets) worker_.Leave(ticket);
}

// Small judgements whose trials outgrow the small share, one per domain
// and more than the pool holds: each is tried once, then runs whole as a
// large one, no more than the large share at once, so a small judgement
// of another domain starts and is answered before any of them ends.
TEST_F(JudgeWorkerTest, AJudgementThatOutgrowsItsTrialRunsWholeOnTheLargeShare) {
  const std::size_t size = RJudgeWorker::DefaultThreads();
  const std::size_t large = worker_.LargeLimit();
  const std::size_t domains = size + 8;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const auto note = [this](const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    ran_.push_back(name);
  };
  std::vector<std::uint64_t> tickets;
  for (std::size_t d = 0; d < domains; ++d) {
    const std::string name = std::to_string(d);
    tickets.push_back(worker_.NewTicket());
    worker_.Submit(
        static_cast<int>(d) + 1, tickets.back(), "k",
        [&, name](const std::atomic<bool>&) {
          note("whole" + name);
          released.wait();
          return RJudgeWorker::Verdict{"550 " + name};
        },
        Ready(name), RJudgeWorker::Size::kSmall, {}, [&, name](const std::atomic<bool>&) {
          note("trial" + name);
          return std::optional<RJudgeWorker::Verdict>{};
        });
  }
  const auto count = [&](const std::string& prefix) {
    const Lines ran = Ran();
    return static_cast<std::size_t>(
        std::count_if(ran.begin(), ran.end(), [&](const std::string& r) { return r.rfind(prefix, 0) == 0; }));
  };
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return count("trial") == domains && count("whole") == large; }));
  tickets.push_back(worker_.NewTicket());
  worker_.Submit(1000, tickets.back(), "k", Noting("never"), Ready("cheap"), RJudgeWorker::Size::kSmall, {},
                 [&](const std::atomic<bool>&) {
                   note("cheap");
                   return std::optional<RJudgeWorker::Verdict>{RJudgeWorker::Verdict{}};
                 });
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return ReadyHas("cheap"); }))
      << "the cheap one waits behind " << large << " outgrown judgements";
  EXPECT_EQ(ready_, Lines{"cheap"}) << "answered before any outgrown one ends";
  EXPECT_EQ(count("whole"), large) << "no more than the large share";
  const auto taken = worker_.Take(tickets.back(), "k");
  ASSERT_TRUE(taken.has_value());
  EXPECT_FALSE(taken->has_value()) << "the trial's verdict answers it";

  release.set_value();
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return ready_.size() == domains + 1; }));
  EXPECT_EQ(count("trial"), domains) << "each tried once";
  EXPECT_EQ(count("whole"), domains) << "each judged whole once";
  EXPECT_EQ(count("never"), 0u);
  const auto verdict = worker_.Take(tickets.front(), "k");
  ASSERT_TRUE(verdict.has_value() && verdict->has_value());
  EXPECT_EQ(**verdict, "550 0") << "the whole judgement's verdict";
  EXPECT_LE(worker_.ThreadsForTesting(), size);
  for (const std::uint64_t ticket : tickets) worker_.Leave(ticket);
}

// The memory a judgement used goes back to the system when it ends, also
// where a block it leaves behind (its verdict) lies above what it freed.
TEST_F(JudgeWorkerTest, AJudgementsMemoryGoesBackToTheSystem) {
  if (kSanitizedBuild || kThreadSanitizedBuild) GTEST_SKIP() << "the sanitizers' allocators keep their own memory";
  constexpr std::size_t kUsed = 256u << 20;
  constexpr std::size_t kBlock = 4000;
  const auto resident = [] {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, pages = 0;
    statm >> size >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  };
  const std::size_t start = resident();
  const std::uint64_t ticket = worker_.NewTicket();
  worker_.Submit(1, ticket, "k", [](const std::atomic<bool>&) {
    std::vector<std::unique_ptr<char[]>> blocks(kUsed / kBlock);
    for (auto& block : blocks) {
      block.reset(new char[kBlock]);
      std::memset(block.get(), 1, kBlock);
    }
    RJudgeWorker::Verdict verdict = "550 " + std::string(200, 'x');  // allocated after them
    blocks.clear();
    return verdict;
  }, Ready("used"));
  // Touching that much memory takes long on a busy machine: the waits end
  // on the events, the test's limit only catches a hang.
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return ReadyHas("used"); }));
  // The verdict goes out first; the memory goes back before the thread
  // takes another judgement.
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return worker_.GivenBackForTesting() == 1; }));
  const std::size_t after = resident();
  EXPECT_LT(after, start + (32u << 20)) << "resident " << (start >> 20) << " MiB before, " << (after >> 20)
                                         << " MiB after a judgement that used " << (kUsed >> 20) << " MiB";
  worker_.Leave(ticket);
}

// A turn is told although the server thread's queue is full when it comes.
TEST_F(JudgeWorkerTest, ATurnIsToldWhenTheQueueIsFull) {
  const std::uint64_t head = worker_.NewTicket();
  const std::uint64_t next = worker_.NewTicket();
  worker_.Join(1, head);
  worker_.Join(1, next);
  int filler = 0;
  const plat::HWND window = plat::CreateWindow([&](plat::HWND, plat::UINT msg, plat::WPARAM, plat::LPARAM) {
    if (msg == plat::WM_USER) ++filler;
    return plat::LRESULT{0};
  });
  plat::SetQueueLimitForTesting(1);
  ASSERT_TRUE(plat::PostMessage(window, plat::WM_USER, 0, 0));
  EXPECT_FALSE(plat::PostMessage(window, plat::WM_USER, 0, 0)) << "the queue is full";
  worker_.Submit(1, next, "k", Noting("next"), Ready("next"));
  worker_.Leave(head);
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return ReadyHas("next"); }));
  plat::SetQueueLimitForTesting(0);
  EXPECT_EQ(filler, 1);
  worker_.Leave(next);
  plat::DestroyWindow(window);
}

// The same flow through the administration sessions and the store.
class DelegatedJudgementTest : public AccountCommandsTest {
 protected:
  struct Session {
    RecordingOutput output;
    std::unique_ptr<RManagerClient> client;
    std::vector<std::string> Reply() const { return output.replies.empty() ? Lines{} : output.replies.front(); }
  };
  std::unique_ptr<Session> Open(const RAdminCaller& caller) {
    auto session = std::make_unique<Session>();
    session->client = std::make_unique<RManagerClient>(*hub_, server_, session->output, caller);
    return session;
  }
  // dadmin holds C:\ftp, bob is an account of its domain.
  void SetUpDomain() {
    AddUser("dadmin", L::Domain, {}, {"C:\\ftp|RLP"});
    AddUser("bob");
    server_.rights["C:\\ftp\\pub"] = "RL";
  }
  Lines GiveBobPub() { return Request("SETUSERSETUP", {"User=bob", "Access=C:\\ftp\\pub|RL"}); }
};

// The reply waits for the verdict and nothing is stored before it; the
// administrator's rules narrowed meanwhile make the request be judged
// again, on what holds when it is stored.
TEST_P(DelegatedJudgementTest, NothingIsStoredBeforeTheVerdictAndAChangeMeanwhileIsJudgedAgain) {
  SetUpDomain();
  auto session = Open(Admin(L::Domain, "dadmin"));
  EXPECT_EQ(session->client->ProcessCommand(GiveBobPub()), Lines{}) << "the reply waits for the verdict";
  EXPECT_EQ(StoredUser("bob").Access, Lines{}) << "nothing stored before the verdict";
  RUserSettings narrowed = User("dadmin");
  narrowed.Maintenance = L::Domain;
  narrowed.Access = {"C:\\ftp\\other|RLP"};
  ASSERT_TRUE(hub_->SaveUser(narrowed, "dadmin", id_));
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return !session->output.replies.empty(); }));
  EXPECT_EQ(session->Reply(),
            Lines{"550 The change gives bob R on C:\\ftp\\pub, which the administrator does not hold"});
  EXPECT_EQ(StoredUser("bob").Access, Lines{});

  // Unchanged meanwhile: the verdict stands and the change is stored.
  narrowed.Access = {"C:\\ftp|RLP"};
  ASSERT_TRUE(hub_->SaveUser(narrowed, "dadmin", id_));
  EXPECT_EQ(Ask(Admin(L::Domain, "dadmin"), GiveBobPub()), (Lines{"200-User=bob", "200 User settings saved"}));
  EXPECT_EQ(StoredUser("bob").Access, Lines{"C:\\ftp\\pub|RL"});
}

// A domain's requests are answered in the order they came, also one that
// changes no rule; a session that closes drops its request, and the next
// one goes on.
TEST_P(DelegatedJudgementTest, ADomainsRequestsAreAnsweredInArrivalOrder) {
  SetUpDomain();
  AddUser("carl");
  auto first = Open(Admin(L::Domain, "dadmin"));
  auto second = Open(Admin(L::Domain, "dadmin"));
  auto third = Open(Admin(L::Domain, "dadmin"));
  EXPECT_EQ(first->client->ProcessCommand(GiveBobPub()), Lines{});
  EXPECT_EQ(second->client->ProcessCommand(Request("SETUSERSETUP", {"User=carl", "Access=C:\\ftp\\pub|RL"})), Lines{});
  EXPECT_EQ(third->client->ProcessCommand(Request("SETUSERSETUP", {"User=bob", "Access=C:\\ftp\\pub|RL", "Note=only a note"})),
            Lines{})
      << "no rule changes, yet it waits behind the requests judged before it";
  second.reset();  // its session closes
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return !third->output.replies.empty(); }));
  EXPECT_EQ(first->Reply(), (Lines{"200-User=bob", "200 User settings saved"}));
  EXPECT_EQ(third->Reply(), (Lines{"200-User=bob", "200 User settings saved"}));
  EXPECT_EQ(StoredUser("bob").Access, Lines{"C:\\ftp\\pub|RL"}) << "the third saved on what the first stored";
  EXPECT_EQ(StoredUser("bob").Note, Lines{"only a note"});
  EXPECT_EQ(StoredUser("carl").Access, Lines{}) << "a closed session's request is never stored";
}

// Other domains' large judgements fill the pool's large share, held where
// they start: an account's one-rule save is judged and answered before any
// of them ends, while a save of many new rules waits with them, and a
// one-rule save of the same account behind it keeps its place.
TEST_P(DelegatedJudgementTest, AOneRuleSaveIsNotHeldBehindLargeJudgementsOfOtherDomains) {
  SetUpDomain();
  AddUser("carl");
  for (const char* folder : {"a", "b", "c"}) server_.rights["C:\\ftp\\pub\\" + std::string(folder)] = "RL";
  RJudgeWorker& worker = RJudgeWorker::OfThisThread();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<std::size_t> started{0};
  std::atomic<std::size_t> ended{0};
  std::vector<std::uint64_t> held;
  for (std::size_t d = 0; d < RJudgeWorker::DefaultThreads() + 8; ++d) {
    held.push_back(worker.NewTicket());
    worker.Submit(
        1000 + static_cast<int>(d), held.back(), "k",
        [&](const std::atomic<bool>&) {
          ++started;
          released.wait();
          ++ended;
          return RJudgeWorker::Verdict{};
        },
        [] {}, RJudgeWorker::Size::kLarge);
  }
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return started.load() == worker.LargeLimit(); }));

  auto small = Open(Admin(L::Domain, "dadmin"));
  EXPECT_EQ(small->client->ProcessCommand(GiveBobPub()), Lines{});
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return !small->output.replies.empty(); }));
  EXPECT_EQ(small->Reply(), (Lines{"200-User=bob", "200 User settings saved"}));

  auto large = Open(Admin(L::Domain, "dadmin"));
  EXPECT_EQ(large->client->ProcessCommand(Request(
                "SETUSERSETUP", {"User=carl", "Access=C:\\ftp\\pub\\a|RL", "Access=C:\\ftp\\pub\\b|RL",
                                 "Access=C:\\ftp\\pub\\c|RL"})),
            Lines{});
  auto behind = Open(Admin(L::Domain, "dadmin"));
  EXPECT_EQ(behind->client->ProcessCommand(Request("SETUSERSETUP", {"User=carl", "Access=C:\\ftp\\pub|R"})),
            Lines{});
  plat::SettleForTesting();
  EXPECT_TRUE(large->output.replies.empty()) << "many new rules wait for room among the large judgements";
  EXPECT_TRUE(behind->output.replies.empty()) << "a small save keeps its place behind its domain's large one";
  EXPECT_EQ(started.load(), worker.LargeLimit());

  release.set_value();
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return !behind->output.replies.empty(); }));
  EXPECT_EQ(large->Reply().back(), "200 User settings saved");
  EXPECT_EQ(behind->Reply().back(), "200 User settings saved");
  EXPECT_EQ(StoredUser("carl").Access, Lines{"C:\\ftp\\pub|R"});
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return ended.load() == held.size(); }));
  for (const std::uint64_t ticket : held) worker.Leave(ticket);
}

// A grant added behind 149 patterns that keep names apart (a '?' between
// two stars) is one changed rule, and spends the judge's whole budget.
// More such saves than the pool has threads, each the head of its line,
// held where they start whole: they outgrew their trials and hold no more
// than the large share, so another domain's one-rule save is judged and
// answered before any of them ends.
TEST_P(DelegatedJudgementTest, AOneRuleStepThatSpendsTheWholeBudgetLeavesTheSmallShareFree) {
  SetUpDomain();
  Lines refusals;
  for (int i = 0; i < 149; ++i) refusals.push_back("*" + std::to_string(2000 + i) + "-?" "?-*|");
  const std::size_t costly = RJudgeWorker::DefaultThreads() + 8;
  for (std::size_t i = 0; i < costly; ++i) AddUser("c" + std::to_string(i), L::None, {}, refusals);
  // The other domain: its administrator and an account.
  RUserSettings other = User("d2admin");
  other.Maintenance = L::Domain;
  other.Access = {"C:\\o|RLP"};
  other.HomeDir = "/srv/o";
  ASSERT_TRUE(hub_->SaveUser(other, "", kOtherDomain));
  other = User("o0");
  other.HomeDir = "/srv/o0";
  ASSERT_TRUE(hub_->SaveUser(other, "", kOtherDomain));
  server_.rights["C:\\o\\o0"] = "RL";

  RJudgeWorker& worker = RJudgeWorker::OfThisThread();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<std::size_t> trials{0};
  std::atomic<std::size_t> whole{0};
  std::atomic<std::size_t> passed{0};
  SetJudgementStartHookForTesting([&](RJudgeWorker::Size share) {
    if (share == RJudgeWorker::Size::kSmall) {
      ++trials;
      return;
    }
    ++whole;
    released.wait();
    ++passed;
  });
  std::vector<std::unique_ptr<Session>> sessions;
  for (std::size_t i = 0; i < costly; ++i) {
    Lines request = Request("SETUSERSETUP", {"User=c" + std::to_string(i)});
    for (const std::string& rule : refusals) request.push_back("Access=" + rule);
    request.push_back("Access=C:\\ftp\\pub|RL");
    sessions.push_back(Open(Admin(L::Domain, "dadmin")));
    EXPECT_EQ(sessions.back()->client->ProcessCommand(request), Lines{});
  }
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return whole.load() == worker.LargeLimit() && trials.load() == costly; }))
      << whole.load() << " of " << costly << " whole-budget steps moved to the large share, " << trials.load()
      << " tried";

  RAdminCaller otherAdmin = Caller(L::Domain, kOtherDomain, "d2admin");
  otherAdmin.localAddress = "127.0.0.1";
  auto cheap = Open(otherAdmin);
  EXPECT_EQ(cheap->client->ProcessCommand(
                {"SETUSERSETUP", "IP=10.0.0.1", "PortNo=21", "User=o0", "Access=C:\\o\\o0|RL"}),
            Lines{});
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return !cheap->output.replies.empty(); }))
      << "the cheap save waits behind " << whole.load() << " held whole-budget steps";
  EXPECT_EQ(cheap->Reply(), (Lines{"200-User=o0", "200 User settings saved"}));
  EXPECT_EQ(whole.load(), worker.LargeLimit()) << "none of the held ones ended, and no more started";
  EXPECT_EQ(trials.load(), costly + 1) << "each step tried once on the small share, the cheap one too";
  for (const auto& session : sessions) EXPECT_TRUE(session->output.replies.empty());

  // Their sessions close: the held judgements stop where they spend next.
  sessions.clear();
  release.set_value();
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return passed.load() == worker.LargeLimit(); }));
  SetJudgementStartHookForTesting(nullptr);
  EXPECT_EQ(whole.load(), worker.LargeLimit()) << "the dropped ones queued never start";
}

// Three costly saves of one domain held where their judgements start: a
// one-rule save of another account of the domain is judged and answered
// before any of them ends, while saves that meet one of them (the same
// account, the group its account lists, an account joining that group)
// are not judged until it leaves, and are stored after it.
TEST_P(DelegatedJudgementTest, AOneRuleSaveIsNotHeldBehindCostlySavesOfItsDomain) {
  SetUpDomain();
  AddUser("carl");
  AddGroup("staff");
  for (const char* name : {"a1", "a2", "a3"}) AddUser(name, L::None, {"staff"});
  for (const char* folder : {"a", "b", "c"}) server_.rights["C:\\ftp\\pub\\" + std::string(folder)] = "RL";
  RJudgeWorker& worker = RJudgeWorker::OfThisThread();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<std::size_t> started{0};
  SetJudgementStartHookForTesting([&](RJudgeWorker::Size size) {
    if (size != RJudgeWorker::Size::kLarge) return;
    ++started;
    released.wait();
  });
  std::vector<std::unique_ptr<Session>> costly;
  for (const char* name : {"a1", "a2", "a3"}) {
    costly.push_back(Open(Admin(L::Domain, "dadmin")));
    EXPECT_EQ(costly.back()->client->ProcessCommand(
                  Request("SETUSERSETUP", {"User=" + std::string(name), "Group=staff", "Access=C:\\ftp\\pub\\a|RL",
                                           "Access=C:\\ftp\\pub\\b|RL", "Access=C:\\ftp\\pub\\c|RL"})),
              Lines{});
  }
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return started.load() == std::min<std::size_t>(3, worker.LargeLimit()); }));

  auto cheap = Open(Admin(L::Domain, "dadmin"));
  EXPECT_EQ(cheap->client->ProcessCommand(GiveBobPub()), Lines{});
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return !cheap->output.replies.empty(); }));
  EXPECT_EQ(cheap->Reply(), (Lines{"200-User=bob", "200 User settings saved"}));
  EXPECT_EQ(StoredUser("bob").Access, Lines{"C:\\ftp\\pub|RL"});

  struct Row {
    const char* what;
    Lines request;
  };
  const std::vector<Row> rows = {
      {"the same account", Request("SETUSERSETUP", {"User=a1", "Group=staff", "Access=C:\\ftp\\pub|R"})},
      {"the group its account lists", Request("SETGROUPSETUP", {"Group=staff", "Access=C:\\ftp\\pub|R"})},
      {"an account joining that group", Request("SETUSERSETUP", {"User=carl", "Group=staff"})},
  };
  const std::uint64_t judged = worker.JudgementsForTesting();
  std::vector<std::unique_ptr<Session>> dependent;
  for (const Row& row : rows) {
    dependent.push_back(Open(Admin(L::Domain, "dadmin")));
    EXPECT_EQ(dependent.back()->client->ProcessCommand(row.request), Lines{}) << row.what;
  }
  plat::SettleForTesting();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(dependent[i]->output.replies.empty()) << rows[i].what;
  }
  EXPECT_EQ(worker.JudgementsForTesting(), judged) << "none of them is judged before its turn";
  for (const auto& session : costly) EXPECT_TRUE(session->output.replies.empty());

  release.set_value();
  ASSERT_TRUE(plat::PumpUntilForTesting([&] {
    return std::all_of(dependent.begin(), dependent.end(), [](const auto& s) { return !s->output.replies.empty(); });
  }));
  SetJudgementStartHookForTesting(nullptr);
  for (const auto& session : costly) EXPECT_EQ(session->Reply().back(), "200 User settings saved");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(dependent[i]->Reply().back().substr(0, 1), "2") << rows[i].what << ": " << dependent[i]->Reply().back();
  }
  EXPECT_EQ(StoredUser("a1").Access, Lines{"C:\\ftp\\pub|R"}) << "stored after the costly save of a1";
  EXPECT_EQ(StoredUser("a2").Access.size(), 3u);
  EXPECT_EQ(StoredGroup("staff").Access, Lines{"C:\\ftp\\pub|R"});
  EXPECT_EQ(StoredUser("carl").Group, Lines{"staff"});
}

// An account and a group it lists, saved at once: each drops a refusal
// that the other's refusal masks, so each alone hands on nothing, while
// both together give the account what the administrator does not hold.
// The group's save meets the account's and is judged only after it is
// stored, on the account without its refusal, and refused.
TEST_P(DelegatedJudgementTest, AnAccountAndAGroupItListsAreNotJudgedSideBySide) {
  AddUser("dadmin", L::Domain, {}, {"C:\\ftp\\secret|", "C:\\ftp|RLP"});
  AddGroup("solo", {"C:\\ftp\\secret|", "C:\\ftp|RLP"});
  AddUser("x", L::None, {"solo"}, {"C:\\ftp\\secret|"});
  server_.rights["C:\\ftp"] = "RL";
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  SetJudgementStartHookForTesting([&](RJudgeWorker::Size) {
    if (++started == 1) released.wait();
  });
  auto account = Open(Admin(L::Domain, "dadmin"));
  EXPECT_EQ(account->client->ProcessCommand(Request("SETUSERSETUP", {"User=x", "Group=solo"})), Lines{});
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return started.load() == 1; }));
  auto group = Open(Admin(L::Domain, "dadmin"));
  EXPECT_EQ(group->client->ProcessCommand(
                Request("SETGROUPSETUP", {"Group=solo", "Access=C:\\ftp|RLP"})),
            Lines{});
  plat::SettleForTesting();
  EXPECT_EQ(started.load(), 1) << "the group's save is not judged beside the account's";
  release.set_value();
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return !group->output.replies.empty(); }));
  SetJudgementStartHookForTesting(nullptr);
  EXPECT_EQ(account->Reply().back(), "200 User settings saved");
  EXPECT_EQ(group->Reply().back(), "550 The change gives x R on C:\\ftp\\secret, which the administrator does not hold");
  EXPECT_EQ(StoredUser("x").Access, Lines{});
  EXPECT_EQ(StoredGroup("solo").Access, (Lines{"C:\\ftp\\secret|", "C:\\ftp|RLP"}));
}

// The order in which the server itself puts a member's groups is no
// change the Group administrator asked for: changing only the password
// is no handing on, although the reordered groups read differently.
TEST_P(DelegatedJudgementTest, AGroupOrderTheServerMakesIsNoChange) {
  AddGroup("staff", {"C:\\data|R"});
  AddGroup("team", {"C:\\data|RL"});
  AddUser("gadmin", L::Group, {"staff"}, {"C:\\data|R"});
  AddUser("member", L::None, {"staff", "team"});
  EXPECT_EQ(As(Admin(L::Group, "gadmin"), "SETUSERSETUP", {"User=member", "Password=changed"}).back(),
            "200 User settings saved");
  EXPECT_EQ(StoredUser("member").Group, (Lines{"team", "staff"}));
  // A change the administrator asks for is still judged.
  server_.rights["C:\\more"] = "RL";
  EXPECT_EQ(As(Admin(L::Group, "gadmin"), "SETUSERSETUP", {"User=member", "Access=C:\\more|RL"}).back(),
            "550 The change gives member R on C:\\more, which the administrator does not hold");
}

// A group's members are judged on the worker from the domain's roster.
TEST_P(DelegatedJudgementTest, AGroupSaveJudgesEveryMemberOnTheWorker) {
  AddGroup("staff", {"C:\\ftp\\pub|RL"});
  AddUser("dadmin", L::Domain, {}, {"C:\\ftp|RLP"});
  for (int i = 0; i < 50; ++i) AddUser("m" + std::to_string(i), L::None, {"staff"});
  AddUser("wide", L::None, {"staff"}, {"C:\\etc\\secret|", "C:\\etc|RL"});
  server_.rights["C:\\ftp"] = "RL";
  server_.rights["C:\\etc"] = "RL";
  EXPECT_EQ(As(Admin(L::Domain, "dadmin"), "SETGROUPSETUP", {"Group=staff", "Access=C:\\ftp|RL"}).back(),
            "220 Group settings saved");
  const std::string refused =
      As(Admin(L::Domain, "dadmin"), "SETGROUPSETUP", {"Group=staff", "Access=C:\\etc|RL"}).back();
  EXPECT_EQ(refused.rfind("550 The change gives m", 0), 0u) << refused;
  EXPECT_NE(refused.find(" on C:\\etc"), std::string::npos) << refused;
  EXPECT_EQ(StoredGroup("staff").Access, Lines{"C:\\ftp|RL"});
}

// Requests that wait for the domain's members to be read keep the order
// they came in, whichever session the server asks again first.
TEST_P(DelegatedJudgementTest, RequestsThatWaitForTheMembersKeepTheirOrder) {
  AddGroup("staff", {"C:\\ftp\\pub|RL"});
  AddUser("dadmin", L::Domain, {}, {"C:\\ftp|RLP"});
  AddUser("m1", L::None, {"staff"});
  server_.rights["C:\\ftp"] = "RL";
  client_.reset();
  slices_ = true;
  Hub();
  struct Ordered final : RAdminOutput {
    std::vector<std::string>* order = nullptr;
    std::string name;
    void SendLines(const std::vector<std::string>&) override {}
    void SendReply(const std::vector<std::string>& lines, std::uint64_t) override {
      order->push_back(name + " " + lines.back());
    }
  };
  std::vector<std::string> order;
  Ordered later{};
  later.order = &order;
  later.name = "second";
  Ordered earlier{};
  earlier.order = &order;
  earlier.name = "first";
  // The session made first is asked again first.
  RManagerClient second(*hub_, server_, later, Admin(L::Domain, "dadmin"));
  RManagerClient first(*hub_, server_, earlier, Admin(L::Domain, "dadmin"));
  EXPECT_EQ(first.ProcessCommand(Request("SETGROUPSETUP", {"Group=staff", "Access=C:\\ftp|RL"})), Lines{});
  EXPECT_EQ(second.ProcessCommand(Request("SETGROUPSETUP", {"Group=staff", "Access=C:\\ftp|R"})), Lines{});
  while (hub_->roster().RunSlice(0)) {
  }
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (Lines{"first 220 Group settings saved", "second 220 Group settings saved"}));
  EXPECT_EQ(StoredGroup("staff").Access, Lines{"C:\\ftp|R"});
}

// A group's verdict stands through any change elsewhere in the domain, so
// a stream of other saves never keeps the request from ending; a change of
// what it judged (a member, its own rules or groups, a rule of a group a
// member lists) has it judged again.
TEST_P(DelegatedJudgementTest, AGroupVerdictIsJudgedAgainOnlyWhenWhatItJudgedChanged) {
  AddGroup("staff", {"C:\\ftp\\pub|RL"});
  AddGroup("side", {"C:\\ftp\\side|RL"});
  AddGroup("other", {"C:\\ftp\\other|RL"});
  AddUser("dadmin", L::Domain, {}, {"C:\\ftp|RLP"});
  AddUser("m1", L::None, {"staff", "side"});
  AddUser("m2", L::None, {"staff"});
  AddUser("elsewhere", L::None, {"other"});
  server_.rights["C:\\ftp"] = "RL";
  const auto resaveUser = [&](const std::string& name, Lines groups, Lines access, bool disabled = false) {
    RUserSettings user = User(name);
    user.HomeDir = "/srv/" + name;
    user.Group = std::move(groups);
    user.Access = std::move(access);
    user.Disabled = disabled;
    ASSERT_TRUE(hub_->SaveUser(user, name, id_)) << name;
  };
  const auto resaveGroup = [&](const std::string& name, Lines access) {
    RGroupSettings group;
    group.Name = name;
    group.Access = std::move(access);
    ASSERT_TRUE(hub_->SaveGroup(group, name, id_)) << name;
  };
  struct Row {
    std::string meanwhile;
    std::function<void()> change;
    std::uint64_t judgements;
  };
  const std::vector<Row> rows = {
      {"an account elsewhere changes", [&] { resaveUser("elsewhere", {"other"}, {"C:\\ftp\\e|RL"}); }, 1},
      {"a group no member lists changes", [&] { resaveGroup("other", {"C:\\ftp\\o|RL"}); }, 1},
      {"an account is made elsewhere", [&] { AddUser("newcomer", L::None, {"other"}); }, 1},
      {"a member's own rules change", [&] { resaveUser("m2", {"staff"}, {"C:\\ftp\\m2|RL"}); }, 2},
      {"a group a member lists changes", [&] { resaveGroup("side", {"C:\\ftp\\s|RL"}); }, 2},
      {"an account joins the group", [&] { resaveUser("elsewhere", {"other", "staff"}, {}); }, 2},
      {"a member leaves the group", [&] { resaveUser("elsewhere", {"other"}, {}); }, 2},
      {"a member is disabled", [&] { resaveUser("m2", {"staff"}, {}, true); }, 2},
  };
  RJudgeWorker& worker = RJudgeWorker::OfThisThread();
  int round = 0;
  for (const Row& row : rows) {
    auto session = Open(Admin(L::Domain, "dadmin"));
    const std::uint64_t before = worker.JudgementsForTesting();
    const std::string access = ++round % 2 == 0 ? "Access=C:\\ftp|RL" : "Access=C:\\ftp|R";
    EXPECT_EQ(session->client->ProcessCommand(Request("SETGROUPSETUP", {"Group=staff", access})), Lines{});
    row.change();  // by a System administrator, before the verdict is back
    ASSERT_TRUE(plat::PumpUntilForTesting([&] { return !session->output.replies.empty(); })) << row.meanwhile;
    EXPECT_EQ(session->Reply().back(), "220 Group settings saved") << row.meanwhile;
    EXPECT_EQ(worker.JudgementsForTesting() - before, row.judgements) << row.meanwhile;
  }
}

// A membership a System administrator stores while a group's save is
// judged is in the verdict the save is stored on: the judgement held at
// its start while the account joins, the save is judged again on the new
// member and refused, and nothing of it is stored.
TEST_P(DelegatedJudgementTest, AMembershipThatLandsWhileASaveIsJudgedIsJudged) {
  AddUser("dadmin", L::Domain, {}, {"C:\\ftp\\secret|", "C:\\ftp|RLP"});
  AddGroup("staff", {"C:\\ftp\\secret|", "C:\\ftp|RLP"});
  AddGroup("wide", {"C:\\ftp\\pub|RL"});
  AddUser("carol", L::None, {"wide"});
  server_.rights["C:\\ftp"] = "RL";
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::future<void> startedFuture = started.get_future();
  std::atomic<int> judgements{0};
  SetJudgementStartHookForTesting([&](RJudgeWorker::Size) {
    if (++judgements > 1) return;
    started.set_value();
    released.wait();
  });
  auto session = Open(Admin(L::Domain, "dadmin"));
  EXPECT_EQ(session->client->ProcessCommand(Request("SETGROUPSETUP", {"Group=staff", "Access=C:\\ftp|RLP"})), Lines{});
  // A hang-catcher: the judgement starts once the worker takes it.
  ASSERT_EQ(startedFuture.wait_for(plat::TestWaitLimit()), std::future_status::ready);
  RUserSettings carol = User("carol");
  carol.HomeDir = "/srv/carol";
  carol.Group = {"wide", "staff"};
  EXPECT_TRUE(hub_->SaveUser(carol, "carol", id_));  // by a System administrator
  release.set_value();
  ASSERT_TRUE(plat::PumpUntilForTesting([&] { return !session->output.replies.empty(); }));
  SetJudgementStartHookForTesting(nullptr);
  EXPECT_EQ(session->Reply().back(),
            "550 The change gives carol R on C:\\ftp\\secret, which the administrator does not hold");
  EXPECT_EQ(judgements.load(), 2) << "judged again on the new member";
  EXPECT_EQ(StoredGroup("staff").Access, (Lines{"C:\\ftp\\secret|", "C:\\ftp|RLP"}));
}

INSTANTIATE_TEST_SUITE_P(SettingsFile, DelegatedJudgementTest, ::testing::Values(StorageKind::IniFile));

}  // namespace
