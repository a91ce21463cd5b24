/*
 * Gathers the figures in a local block on each timer tick, then copies them to shared memory one
 * value at a time. Registered sources run first, so the socket and offline fields set after them
 * replace anything a source wrote there.
 */
#include "server/runtime/perf_count.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/net/win_socket.h"
#include "platform/shared_memory.h"
#include "server/runtime/daemon_state.h"

namespace {

constexpr int kPerfPeriodMs = 900;

// Built on first use, so a source may register during static initialization.
std::vector<RPerfSource>& Sources() {
  static std::vector<RPerfSource> sources;
  return sources;
}

}  // namespace

void RegisterPerfSource(RPerfSource source) { Sources().push_back(source); }

// Removes every entry equal to source; one that was never registered changes nothing.
void UnregisterPerfSource(RPerfSource source) {
  auto& s = Sources();
  s.erase(std::remove(s.begin(), s.end(), source), s.end());
}

// The remainder is taken before the cast because converting an out-of-range double is undefined:
// 4294967297.9 gives 1.
std::uint32_t PerfKilobytes(double kilobytes) {
  if (!std::isfinite(kilobytes) || kilobytes < 1) return 0;
  return static_cast<std::uint32_t>(std::fmod(std::trunc(kilobytes), 4294967296.0));
}

RPerfCount::RPerfCount(const std::string& name)
    : block_(plat::SharedMemory::CreateFileMapping(name, sizeof(RPerfCountBlock))) {
  if (block_) Start(kPerfPeriodMs, false);
}

RPerfCount::~RPerfCount() {
  if (block_) std::memset(block_->data(), 0, block_->size());
}

void RPerfCount::OnTimer() {
  if (!block_) return;
  RPerfCountBlock figures{};
  for (RPerfSource source : Sources()) source(figures);
  figures.bandwidthBytesPerSecond = RWinSocket::Bandwidth();
  // Without the clamp a count of -1 would be published as 4294967295.
  figures.socketsAlive = static_cast<std::uint32_t>(std::max(RWinSocket::LiveSockets(), 0));
  figures.maxSockets = RWinSocket::GetMaxSockets();
  figures.serverOffline = ServerOffline.load() || ClockOffline.load() ? 1 : 0;
  std::uint32_t values[17];
  std::memcpy(values, &figures, sizeof values);
  auto* out = static_cast<std::uint32_t*>(block_->data());
  // One aligned store per value, so a reader never sees half of one.
  for (int i = 0; i < 17; ++i)
    std::atomic_ref<std::uint32_t>(out[i]).store(values[i], std::memory_order_relaxed);
}
