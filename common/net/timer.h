// RTimer: the shared periodic and one-shot tick of the server.
//
// Every periodic object derives from RTimer and overrides OnTimer; plain
// functions register through StartCallback. All of them share one thread
// timer of 316 ms, made by the first RTimer constructed on a thread and
// killed when a destruction leaves no timer active. A period of N ms runs
// every N / 333 ticks, at least one, so periods run about 5% short.
//
// Example:
//   class Sweeper : public RTimer {
//     void OnTimer() override { ... }  // every 3 ticks
//   };
//   Sweeper s;           // creates the thread timer if needed
//   s.Start(1000);       // periodic; Start(1000, true) fires once
//   s.Stop();
//
// Thread rule: one thread only (the server thread). Ticks run in its
// message loop between other messages; no lock is taken anywhere.
// Handlers may start, stop and delete any timer, including their own and
// the one that follows in the active list.
#pragma once

#include <cstdint>

#include "platform/window.h"

class RTimer {
 public:
  using Callback = void (*)();

  static constexpr unsigned kTickMs = 316;
  static constexpr std::int32_t kMsPerTick = 333;

  RTimer();
  virtual ~RTimer();
  RTimer(const RTimer&) = delete;
  RTimer& operator=(const RTimer&) = delete;

  // Restarts the countdown and puts the timer at the head of the active
  // list. milliseconds <= 0 leaves it stopped.
  void Start(std::int32_t milliseconds, bool oneShot = false);
  // No effect on a stopped timer.
  void Stop();
  bool active() const { return active_; }

  virtual void OnTimer() {}

  // Runs function every milliseconds until StopCallback(function).
  static void StartCallback(Callback function, std::int32_t milliseconds);
  // Ends the newest registration of function; no effect when there is none.
  static void StopCallback(Callback function);
  // Test seam: whether function is registered.
  static bool CallbackRegisteredForTesting(Callback function);

  // The procedure of the shared thread timer.
  static void Tick(plat::HWND hwnd, plat::UINT msg, std::uintptr_t id, std::uint32_t tickMs);

 private:
  // One tick pass in progress (passes nest only if a handler pumps
  // messages). Stop and the destructor fix these so that the pass never
  // walks on to a timer that left the list or went away.
  struct Pass {
    RTimer* current;
    RTimer* next;
    Pass* outer;
  };

  void Fire();
  // The newest active registration of function, or null.
  static RTimer* FindCallback(Callback function);

  bool active_ = false;
  bool oneShot_ = false;
  std::int32_t period_ = 0;     // ticks
  std::int32_t ticksLeft_ = 0;  // until the next firing
  RTimer* next_ = nullptr;
  RTimer* previous_ = nullptr;
  bool callbackMode_ = false;
  Callback callback_ = nullptr;

  // Process-wide: the active list, newest first, and the shared thread timer.
  static RTimer* head_;
  static std::uintptr_t threadTimerId_;
  static bool threadTimerExists_;
  static Pass* pass_;
};
