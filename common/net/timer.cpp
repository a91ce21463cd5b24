/*
 * Counts down the running timers from a single platform timer. Start links a timer in at the head
 * of an intrusive list, and Tick walks that list, taking one tick off each timer it reaches and
 * firing those that run out. Each walk keeps its position in a stack-held Pass chained through
 * pass_, which Stop and the destructor correct when a handler changes the list.
 */
#include "common/net/timer.h"

#include "platform/timer.h"

RTimer* RTimer::head_ = nullptr;
std::uintptr_t RTimer::threadTimerId_ = 0;
bool RTimer::threadTimerExists_ = false;
RTimer::Pass* RTimer::pass_ = nullptr;

RTimer::RTimer() {
  if (!threadTimerExists_) {
    threadTimerId_ = plat::SetTimer(0, 0, kTickMs, &RTimer::Tick);
    threadTimerExists_ = threadTimerId_ != 0;
  }
}

RTimer::~RTimer() {
  Stop();
  for (Pass* p = pass_; p != nullptr; p = p->outer) {
    // Tells Tick not to touch this object once its handler returns; outer passes may be firing it
    // too.
    if (p->current == this) p->current = nullptr;
  }
  if (head_ == nullptr && threadTimerExists_) {
    plat::KillTimer(0, threadTimerId_);
    threadTimerExists_ = false;
  }
}

void RTimer::Start(std::int32_t milliseconds, bool oneShot) {
  Stop();
  if (milliseconds <= 0) return;
  // 1000 ms gives 3 ticks; 200 ms divides to 0 and is raised to 1.
  period_ = milliseconds / kMsPerTick;
  if (period_ < 1) period_ = 1;
  ticksLeft_ = period_;
  next_ = head_;
  previous_ = nullptr;
  if (head_ != nullptr) head_->previous_ = this;
  head_ = this;
  oneShot_ = oneShot;
  active_ = true;
}

void RTimer::Stop() {
  if (!active_) return;
  for (Pass* p = pass_; p != nullptr; p = p->outer) {
    // Must come before next_ is cleared, or the pass would lose the rest of the list.
    if (p->next == this) p->next = next_;
  }
  if (previous_ != nullptr) {
    previous_->next_ = next_;
  } else {
    head_ = next_;
  }
  if (next_ != nullptr) next_->previous_ = previous_;
  next_ = nullptr;
  previous_ = nullptr;
  active_ = false;
}

void RTimer::StartCallback(Callback function, std::int32_t milliseconds) {
  auto* timer = new RTimer;
  timer->callbackMode_ = true;
  timer->callback_ = function;
  timer->Start(milliseconds, false);
  // A timer that never started could never be found again by StopCallback.
  if (!timer->active_) delete timer;
}

RTimer* RTimer::FindCallback(Callback function) {
  for (RTimer* t = head_; t != nullptr; t = t->next_) {
    if (t->callbackMode_ && t->callback_ == function) return t;
  }
  return nullptr;
}

void RTimer::StopCallback(Callback function) {
  delete FindCallback(function);  // stops it first
}

bool RTimer::CallbackRegisteredForTesting(Callback function) { return FindCallback(function) != nullptr; }

void RTimer::Fire() {
  if (!callbackMode_) {
    OnTimer();
  } else if (callback_ != nullptr) {
    callback_();
  }
}

void RTimer::Tick(plat::HWND, plat::UINT, std::uintptr_t, std::uint32_t) {
  Pass pass{nullptr, head_, pass_};
  pass_ = &pass;
  while (pass.next != nullptr) {
    RTimer* timer = pass.next;
    pass.current = timer;
    pass.next = timer->next_;
    // With a period of 3, the count goes 2, 1, 0 and the third tick fires.
    if (--timer->ticksLeft_ > 0) continue;
    timer->Fire();
    if (pass.current == nullptr) continue;  // its handler deleted it
    // The flag as the handler left it: a one-shot restart stops here again.
    if (timer->oneShot_) {
      timer->Stop();
    } else {
      timer->ticksLeft_ = timer->period_;
    }
  }
  pass_ = pass.outer;
}
