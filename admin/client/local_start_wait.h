// RLocalStartWait: the requests for the local server held while the server
// just started comes up. The thread goes on meanwhile: each tick of the
// shared timer (about 316 ms) asks whether the server runs and is online,
// and the held requests go, in order, once it was so on two ticks in a
// row, or after kGiveUpMs (the connection then reports what it finds).
//
// Owner: the settings cache, which it hands the requests back to through
// the release function. Thread rule: the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "admin/client/command_block.h"
#include "common/net/timer.h"

class RLocalStartWait : public RTimer {
 public:
  static constexpr std::int64_t kGiveUpMs = 12'000;
  using Online = std::function<bool()>;
  using Release = std::function<void(std::int32_t server, std::vector<std::unique_ptr<FTPCommandBlock>> held)>;

  RLocalStartWait(Online online, Release release);

  // Holds the requests for the server node from now on; no effect while
  // already holding for it.
  void Begin(std::int32_t server);
  bool Holds(std::int32_t server) const { return server_ != 0 && server_ == server; }
  void Hold(std::unique_ptr<FTPCommandBlock> block) { held_.push_back(std::move(block)); }

  void OnTimer() override;

 private:
  const Online online_;
  const Release release_;
  std::int32_t server_ = 0;  // 0: nothing held
  std::int64_t since_ = 0;   // plat::NowMs() at Begin
  int onlineTicks_ = 0;      // ticks in a row that found the server online
  std::vector<std::unique_ptr<FTPCommandBlock>> held_;
};
