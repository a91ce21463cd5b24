#include "server/runtime/perf_count.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/shared_memory.h"
#include "server/runtime/daemon_state.h"

namespace {

constexpr int kPerfPeriodMs = 900;

std::vector<RPerfSource>& Sources() {
  static std::vector<RPerfSource> sources;
  return sources;
}

}  // namespace

void RegisterPerfSource(RPerfSource source) { Sources().push_back(source); }

void UnregisterPerfSource(RPerfSource source) {
  auto& s = Sources();
  s.erase(std::remove(s.begin(), s.end(), source), s.end());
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
  figures.serverOffline = ServerOffline.load() || ClockOffline.load() ? 1 : 0;
  std::uint32_t values[17];
  std::memcpy(values, &figures, sizeof values);
  auto* out = static_cast<std::uint32_t*>(block_->data());
  // One aligned store per value, so a reader never sees half of one.
  for (int i = 0; i < 17; ++i)
    std::atomic_ref<std::uint32_t>(out[i]).store(values[i], std::memory_order_relaxed);
}
