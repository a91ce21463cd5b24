#include "server/admin/judge_worker.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "platform/heap.h"
#include "platform/timer.h"

namespace {

// One message for every wake-up: verdicts came back or a turn came.
constexpr plat::UINT kWake = plat::WM_USER + 72;
// Tells of a turn when the loop's queue was full.
constexpr std::uintptr_t kTurnTimer = 1;

}  // namespace

RJudgeWorker& RJudgeWorker::OfThisThread() {
  // Ended with its thread, before the thread's loop, which the worker's
  // window made first.
  thread_local RJudgeWorker worker;
  return worker;
}

std::size_t RJudgeWorker::DefaultThreads() {
  // Two, so that one long judgement never holds every other domain.
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

RJudgeWorker::RJudgeWorker(std::size_t threads)
    : size_(std::max<std::size_t>(1, threads)),
      // A quarter of the threads, at least one, stays for small judgements
      // (none when the pool has one thread only).
      largeLimit_(size_ == 1 ? 1 : size_ - std::max<std::size_t>(1, size_ / 4)) {
  window_ = plat::CreateWindow([this](plat::HWND hwnd, plat::UINT msg, plat::WPARAM w, plat::LPARAM l) {
    if (msg == plat::WM_TIMER && w == kTurnTimer) plat::KillTimer(hwnd, kTurnTimer);
    else if (msg != kWake) return plat::DefWindowProc(hwnd, msg, w, l);
    OnWake();
    return plat::LRESULT{0};
  });
}

RJudgeWorker::~RJudgeWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (Job& job : queue_) job.dropped->store(true);
  }
  for (auto& [id, dropped] : running_) dropped->store(true);
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  plat::DestroyWindow(window_);
}

std::optional<RJudgeWorker::Verdict> RJudgeWorker::Take(std::uint64_t ticket, const std::string& key) const {
  const auto at = tickets_.find(ticket);
  if (at == tickets_.end() || !at->second.verdict || at->second.key != key) return std::nullopt;
  return at->second.verdict;
}

bool RJudgeWorker::LineEmpty(int domainId) const {
  const auto at = lines_.find(domainId);
  return at == lines_.end() || at->second.empty();
}

bool RJudgeWorker::Clear(int domainId, const RJudgeFootprint& footprint) const {
  const auto at = lines_.find(domainId);
  if (at == lines_.end()) return true;
  return std::all_of(at->second.begin(), at->second.end(),
                     [&](std::uint64_t id) { return Independent(tickets_.at(id).footprint, footprint); });
}

bool RJudgeWorker::Free(const std::deque<std::uint64_t>& line, std::uint64_t ticketId) const {
  const RJudgeFootprint& footprint = tickets_.at(ticketId).footprint;
  for (const std::uint64_t id : line) {
    if (id == ticketId) return true;
    if (!Independent(tickets_.at(id).footprint, footprint)) return false;
  }
  return true;
}

void RJudgeWorker::Join(int domainId, std::uint64_t ticketId) {
  auto [at, added] = tickets_.try_emplace(ticketId);
  if (!added) return;
  at->second.domainId = domainId;
  lines_[domainId].push_back(ticketId);
}

void RJudgeWorker::Submit(int domainId, std::uint64_t ticketId, std::string key, Judgement judgement, Ready ready,
                          Size size, RJudgeFootprint footprint, Trial trial) {
  Join(domainId, ticketId);
  Ticket& ticket = tickets_.at(ticketId);
  ticket.ready = std::move(ready);
  ticket.footprint = std::move(footprint);
  // Asked again while its judgement of the same things runs: that verdict
  // still answers it.
  if (ticket.job != 0 && ticket.key == key) return;
  ticket.verdict.reset();
  ticket.key = std::move(key);
  Drop(ticket);
  ticket.waits = !Free(lines_.at(ticket.domainId), ticketId);
  if (ticket.waits) return;  // its turn comes when those ahead it meets leave
  ticket.job = ++lastJob_;
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  running_[ticket.job] = dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (size == Size::kLarge) trial = nullptr;
    queue_.push_back({ticket.job, ticket.domainId, size, std::move(judgement), std::move(trial), std::move(dropped)});
    try {
      GrowLocked();
    } catch (const std::system_error&) {
      // No thread would ever judge it: the request is answered an error.
      queue_.pop_back();
      running_.erase(ticket.job);
      ticket.job = 0;
      throw;
    }
  }
  wake_.notify_all();
}

std::deque<RJudgeWorker::Job>::iterator RJudgeWorker::NextLocked() {
  // Of each size, a domain with none running goes before a second
  // judgement of a domain, so one domain's independent saves never crowd
  // the others out.
  const auto oldest = [this](Size size) {
    auto first = queue_.end();
    for (auto at = queue_.begin(); at != queue_.end(); ++at) {
      if (at->size != size || HeldLocked(at->domainId)) continue;
      if (judging_.count(at->domainId) == 0) return at;
      if (first == queue_.end()) first = at;
    }
    return first;
  };
  const auto small = oldest(Size::kSmall);
  if (small != queue_.end() || largeRunning_ >= largeLimit_) return small;
  return oldest(Size::kLarge);
}

bool RJudgeWorker::HeldLocked(int domainId) const {
  const auto [first, last] = judging_.equal_range(domainId);
  return std::any_of(first, last, [](const auto& running) { return running.second->load(); });
}

void RJudgeWorker::GrowLocked() {
  // Each idle thread takes one judgement that may start now: a large one
  // only while large ones have room.
  std::size_t small = 0;
  std::size_t large = 0;
  for (const Job& job : queue_) {
    if (!HeldLocked(job.domainId)) ++(job.size == Size::kSmall ? small : large);
  }
  const std::size_t startable = small + std::min(large, largeLimit_ - std::min(largeLimit_, largeRunning_));
  for (std::size_t have = idle_; have < startable && threads_.size() < size_; ++have) {
    try {
      threads_.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      // Out of threads: the judgements wait for a running one to end.
      if (threads_.empty()) throw;
      return;
    }
    ++idle_;  // counted idle until it takes its first judgement
  }
}

void RJudgeWorker::Leave(std::uint64_t ticketId) {
  const auto at = tickets_.find(ticketId);
  if (at == tickets_.end()) return;
  Drop(at->second);
  const int domainId = at->second.domainId;
  tickets_.erase(at);
  std::deque<std::uint64_t>& line = lines_[domainId];
  std::erase(line, ticketId);
  if (line.empty()) {
    lines_.erase(domainId);
    return;
  }
  // Those now free run again from the loop, not inside the caller's
  // request.
  for (const std::uint64_t id : line) {
    Ticket& next = tickets_.at(id);
    if (!next.waits || !Free(line, id)) continue;
    next.waits = false;
    turned_.push_back(id);
  }
  if (!turned_.empty()) PostTurn();
}

void RJudgeWorker::PostTurn() {
  if (turnPosted_) return;
  turnPosted_ = true;
  // A full queue has room for no post; a timer's message needs none.
  if (!plat::PostMessage(window_, kWake, 0, 0)) plat::SetTimer(window_, kTurnTimer, 0, nullptr);
}

void RJudgeWorker::Drop(Ticket& ticket) {
  if (ticket.job == 0) return;
  const auto at = running_.find(ticket.job);
  if (at != running_.end()) {
    at->second->store(true);
    running_.erase(at);
  }
  ticket.job = 0;
}

void RJudgeWorker::Wake() {
  // A full queue drains: the thread may wait, the answer must not be lost.
  while (!plat::PostMessage(window_, kWake, 0, 0)) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wake_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stopping_; })) return;
  }
}

void RJudgeWorker::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  bool counted = true;  // as idle, by GrowLocked
  bool owesTrim = false;  // a trial's memory is not given back yet
  for (;;) {
    const auto at = NextLocked();
    if (stopping_) return;
    if (at == queue_.end()) {
      if (owesTrim) {
        // A thread keeps no heap while it waits for work.
        owesTrim = false;
        lock.unlock();
        plat::HeapMin();
        lock.lock();
        continue;
      }
      if (!counted) ++idle_;
      counted = true;
      wake_.wait(lock);
      continue;
    }
    if (counted) --idle_;
    counted = false;
    Job job = std::move(*at);
    queue_.erase(at);
    if (job.dropped->load()) continue;
    const bool large = job.size == Size::kLarge;
    const auto running = judging_.emplace(job.domainId, job.dropped);
    if (large) ++largeRunning_;
    lock.unlock();
    std::optional<Verdict> verdict;
    if (job.trial) {
      verdict = job.trial(*job.dropped);
      job.trial = nullptr;
    } else {
      verdict = job.judgement(*job.dropped);
      job.judgement = nullptr;
    }
    lock.lock();
    judging_.erase(running);
    if (large) --largeRunning_;
    if (!verdict && !job.dropped->load()) {
      // Outgrown: whole, on the large share, before the large ones that
      // came after it. This thread takes the next judgement at once: a
      // heap trim here would keep a small one waiting.
      job.size = Size::kLarge;
      const auto place =
          std::find_if(queue_.begin(), queue_.end(), [&](const Job& queued) { return queued.id > job.id; });
      queue_.insert(place, std::move(job));
      owesTrim = true;
      wake_.notify_all();  // an idle thread may take it while this one takes a small one
      continue;
    }
    done_.push_back({job.id, verdict ? std::move(*verdict) : Verdict{}});
    lock.unlock();
    // Its room (a large one's, a dropped one's domain) may let others start
    // on idle threads.
    wake_.notify_all();
    Wake();
    // The memory it used goes back to the system once its verdict is on
    // its way, before this thread takes another: a pool thread keeps no
    // heap for a judgement that may never come.
    plat::HeapMin();
    ++givenBack_;
    lock.lock();
  }
}

void RJudgeWorker::OnWake() {
  turnPosted_ = false;
  std::vector<Done> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done.swap(done_);
  }
  std::vector<std::uint64_t> ready;
  ready.swap(turned_);
  for (Done& d : done) {
    // A job dropped meanwhile answers nobody.
    if (running_.erase(d.job) == 0) continue;
    for (auto& [id, ticket] : tickets_) {
      if (ticket.job != d.job) continue;
      ticket.job = 0;
      ticket.verdict = std::move(d.verdict);
      ready.push_back(id);
      break;
    }
  }
  for (std::uint64_t id : ready) {
    // Each request may leave or submit: look the ticket up again.
    const auto at = tickets_.find(id);
    if (at == tickets_.end() || !at->second.ready) continue;
    Ready call = at->second.ready;
    call();
  }
}
