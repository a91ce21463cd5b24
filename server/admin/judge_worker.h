// RJudgeWorker: judges the requests of Domain and Group administrators on
// threads of their own, so that the server thread only hands a judgement
// out and takes its verdict back. A judgement of a group with 100,000
// members takes seconds; every session would wait that long on the server
// thread.
//
// Each request that needs a verdict holds a ticket. A domain's tickets wait
// in one line, in the order they came. A ticket is judged once it is free:
// the head of its line, or independent (RJudgeFootprint) of every ticket
// ahead of it, since what those store changes nothing it is judged on.
// Whatever a ticket ahead stores may change what a ticket behind it that
// is not independent would be judged on, so that one's judgement starts
// only when it is free (those ahead that it meets left: their requests
// answered or their sessions gone): then its request is asked to run
// again (its Ready) and hands out its judgement on the store as it
// stands. A cheap save of one account so never waits behind costly saves
// of other accounts of its domain, while saves that meet keep the order
// they came in.
//
// Domains are judged side by side on a fixed pool of threads (as many as
// the machine has cores, at least two, or as many as the owner says). A
// free thread takes the oldest small judgement, one of a domain with none
// running first, else the oldest large one, again one of a domain with
// none running first. A judgement dropped while it runs holds its domain
// until it stops, so abandoned judgements never pile up. Large ones (the
// submitter's first estimate: many rules or many members) never hold the
// last quarter of the threads (at least one), so a small judgement never
// waits behind a crowd of whole-budget ones. The first estimate cannot
// see every costly judgement (one rule added behind many patterns that
// keep names apart is one rule), so a small one comes with a trial: the
// same judgement with a small budget. When the trial outgrows it, the
// judgement goes back to the queue, large, in its place by age, and runs
// whole on the large share; the trial's work, a small part of the whole,
// is lost. With more domains judged at once than threads,
// the later ones wait for a thread, so the threads and the memory of
// judgements at once stay bounded whatever the number of domains. What a
// judgement held goes back to the system when it ends, after its verdict
// is on its way. A turn is told from the server thread's own loop, never
// through the pool, so it never waits behind a judgement either.
//
// A verdict belongs to its ticket and to the key it was judged under (the
// rules judged, or stamps of them). The request runs again once it is
// known and takes it with the key it computes then: when anything it
// judges changed meanwhile, the keys differ and it is judged again. So a
// verdict is always one on the store it is stored on, whatever the
// footprints say; they only decide which judgements start when.
//
//   std::uint64_t ticket = worker.NewTicket();
//   if (auto verdict = worker.Take(ticket, key)) use(*verdict);
//   else worker.Submit(domainId, ticket, key, judgement, [&] { runAgain(); });
//   ...
//   worker.Leave(ticket);  // answered, or the session closed
//
// One per server thread (OfThisThread), made on first use and ended with
// the thread; Submit, Take and Leave on that thread only. Judgements run on
// the pool's threads and must read only what they own (copies, or
// snapshots nobody changes); Ready runs on the server thread from its loop,
// never inside a call of this class.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/window.h"
#include "server/admin/judge_footprint.h"

class RJudgeWorker {
 public:
  // The refusal's reply line; none when nothing is handed on.
  using Verdict = std::optional<std::string>;
  // Runs on the worker; dropped turns true once nobody waits for the
  // answer any more, and a long judgement may stop then.
  using Judgement = std::function<Verdict(const std::atomic<bool>& dropped)>;
  // A small judgement's trial on the small share: its verdict, or none
  // when it outgrew that share and must run whole as a large one.
  using Trial = std::function<std::optional<Verdict>(const std::atomic<bool>& dropped)>;
  using Ready = std::function<void()>;
  // The submitter's first estimate of a judgement's work.
  enum class Size { kSmall, kLarge };

  static RJudgeWorker& OfThisThread();

  // The pool's size when none is given: the cores, at least two.
  static std::size_t DefaultThreads();

  explicit RJudgeWorker(std::size_t threads = DefaultThreads());
  // Waits for the judgements that run, told they are dropped; nothing
  // queued runs.
  ~RJudgeWorker();
  RJudgeWorker(const RJudgeWorker&) = delete;
  RJudgeWorker& operator=(const RJudgeWorker&) = delete;

  std::uint64_t NewTicket() { return ++lastTicket_; }

  // The verdict the ticket's last judgement gave under key; none when it
  // was judged under another key or is not judged yet.
  std::optional<Verdict> Take(std::uint64_t ticket, const std::string& key) const;

  // Puts the ticket at the back of its domain's line unless it stands in
  // it, reaching what footprint says; free, judgement runs on the worker
  // (replacing an earlier one of the ticket under another key; one under
  // the same key runs on) and ready runs once its verdict is known. Else
  // ready runs once the ticket is free. A small judgement with a trial
  // runs the trial first, and judgement only when the trial outgrew the
  // small share.
  void Submit(int domainId, std::uint64_t ticket, std::string key, Judgement judgement, Ready ready,
              Size size = Size::kSmall, RJudgeFootprint footprint = {}, Trial trial = {});

  // Puts the ticket at the back of its domain's line unless it stands in
  // it, with nothing to judge yet (its request waits for what it needs to
  // hand a judgement out): it keeps its place for when it submits.
  void Join(int domainId, std::uint64_t ticket);

  // The ticket's request needs the worker no more: it leaves its line, its
  // judgement is dropped, and the requests of the tickets it held run
  // again.
  void Leave(std::uint64_t ticket);

  // Whether no request of the domain waits for a verdict.
  bool LineEmpty(int domainId) const;
  // Whether a request reaching footprint, holding no place in the
  // domain's line, is independent of every request in it: a request that
  // needs no judgement answers at once only then, else it waits its turn.
  bool Clear(int domainId, const RJudgeFootprint& footprint) const;

  // How many judgements were handed out, for tests that count work.
  std::uint64_t JudgementsForTesting() const { return lastJob_; }
  // How many threads the pool started, for tests that count them.
  std::size_t ThreadsForTesting() const { return threads_.size(); }
  // How many large judgements may run at once.
  std::size_t LargeLimit() const { return largeLimit_; }
  // How many judgements have ended and given their memory back; any
  // thread.
  std::uint64_t GivenBackForTesting() const { return givenBack_.load(); }

 private:
  struct Ticket {
    int domainId = 0;
    std::string key;  // of the judgement handed out
    std::uint64_t job = 0;
    std::optional<Verdict> verdict;
    Ready ready;
    RJudgeFootprint footprint;  // what it reached when it last submitted
    bool waits = false;         // submitted, not free: its turn is told
  };
  struct Job {
    std::uint64_t id = 0;
    int domainId = 0;
    Size size = Size::kSmall;
    Judgement judgement;
    Trial trial;  // of a small one not yet tried
    std::shared_ptr<std::atomic<bool>> dropped;
  };
  struct Done {
    std::uint64_t job = 0;
    Verdict verdict;
  };

  // The ticket's judgement, if one runs or waits, answers nobody.
  void Drop(Ticket& ticket);
  // Whether the ticket is independent of every ticket ahead of it.
  bool Free(const std::deque<std::uint64_t>& line, std::uint64_t ticketId) const;
  // Starts threads until every judgement that may start has one, as
  // far as the pool's size and the system allow; std::system_error when
  // the system gives none and the pool has none. Caller holds mutex_.
  void GrowLocked();
  // The judgement a free thread takes next; queue_.end() when none may
  // start now. Caller holds mutex_.
  std::deque<Job>::iterator NextLocked();
  // Whether a dropped judgement of the domain still runs. Caller holds
  // mutex_.
  bool HeldLocked(int domainId) const;
  // Tells the server thread's loop that a turn came, without waiting.
  void PostTurn();
  // Posts the wake-up to the server thread; a pool thread only.
  void Wake();
  void Run();  // a pool thread
  void OnWake();

  // Constant after construction.
  plat::HWND window_ = 0;
  std::size_t size_;        // threads the pool may hold
  std::size_t largeLimit_;  // of them, large judgements at once

  // Server thread only.
  std::uint64_t lastTicket_ = 0;
  std::uint64_t lastJob_ = 0;
  std::map<std::uint64_t, Ticket> tickets_;
  std::map<int, std::deque<std::uint64_t>> lines_;
  std::map<std::uint64_t, std::shared_ptr<std::atomic<bool>>> running_;  // by job
  std::vector<std::uint64_t> turned_;  // tickets whose turn came
  bool turnPosted_ = false;            // a wake-up for them is on its way
  std::vector<std::thread> threads_;

  // State below is protected by mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  // Judgements running by domain, with their dropped flags.
  std::multimap<int, std::shared_ptr<std::atomic<bool>>> judging_;
  std::size_t largeRunning_ = 0;
  std::size_t idle_ = 0;      // threads waiting for a judgement
  std::vector<Done> done_;
  bool stopping_ = false;

  std::atomic<std::uint64_t> givenBack_{0};
};
