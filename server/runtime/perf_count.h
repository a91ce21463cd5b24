// The performance block: seventeen figures about the server in shared
// memory, rewritten every 900 ms, which the administration program, the
// tray program and the counter library read without talking to the server.
//
// Owned by the daemon window (created last, deleted last among the server
// objects). Server thread only; readers in other processes see each 32-bit
// value either old or new, never torn.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/net/timer.h"

namespace plat {
class SharedMemory;
}

// The layout other programs read: seventeen little-endian 32-bit values.
struct RPerfCountBlock {
  std::uint32_t sessionsStarted;
  std::uint32_t maxSimultaneousSessions;
  std::uint32_t currentSessions;
  std::uint32_t sessionsLast24h;
  std::uint32_t loginsSinceStart;
  std::uint32_t bandwidthBytesPerSecond;
  std::uint32_t filesUploaded;
  std::uint32_t filesDownloaded;
  std::uint32_t uploadsInProgress;
  std::uint32_t downloadsInProgress;
  std::uint32_t uploadsFailed;
  std::uint32_t downloadsFailed;
  std::uint32_t kilobytesDownloaded;
  std::uint32_t kilobytesUploaded;
  std::uint32_t socketsAlive;
  std::uint32_t maxSockets;
  std::uint32_t serverOffline;
};
static_assert(sizeof(RPerfCountBlock) == 68, "other programs read exactly 68 bytes");

// The subsystems that keep the figures (session counters, socket layer)
// register a function that fills their fields; each tick starts from zeros.
// Server thread only.
using RPerfSource = void (*)(RPerfCountBlock& block);
void RegisterPerfSource(RPerfSource source);
void UnregisterPerfSource(RPerfSource source);

inline constexpr char kPerfBlockName[] = "Global\\VeltoPerformanceCount";

class RPerfCount : public RTimer {
 public:
  // A block that cannot be made leaves the object inert: no timer, nothing
  // written.
  explicit RPerfCount(const std::string& name = kPerfBlockName);
  // Zeroes the block before it goes, for readers that still hold it.
  ~RPerfCount() override;

  void OnTimer() override;
  bool active() const { return block_ != nullptr; }

 private:
  std::unique_ptr<plat::SharedMemory> block_;
};
