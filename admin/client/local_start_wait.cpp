#include "admin/client/local_start_wait.h"

#include <utility>

#include "platform/timer.h"

RLocalStartWait::RLocalStartWait(Online online, Release release)
    : online_(std::move(online)), release_(std::move(release)) {}

void RLocalStartWait::Begin(std::int32_t server) {
  if (Holds(server)) return;
  server_ = server;
  since_ = plat::NowMs();
  onlineTicks_ = 0;
  Start(static_cast<std::int32_t>(kMsPerTick));
}

void RLocalStartWait::OnTimer() {
  // Twice in a row: a server that went online and straight down again
  // (a settings error) is not taken for a running one.
  onlineTicks_ = online_() ? onlineTicks_ + 1 : 0;
  if (onlineTicks_ < 2 && plat::NowMs() - since_ < kGiveUpMs) return;
  Stop();
  const std::int32_t server = std::exchange(server_, 0);
  release_(server, std::exchange(held_, {}));
}
