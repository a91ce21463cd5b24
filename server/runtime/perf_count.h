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
#include "server/runtime/perf_count_block.h"

namespace plat {
class SharedMemory;
}

// The session counters, which live in a library built on this one,
// register a function that fills their fields; the socket layer's figures
// and the offline flag are read by the block itself. Each tick starts from
// zeros. Server thread only.
using RPerfSource = void (*)(RPerfCountBlock& block);
void RegisterPerfSource(RPerfSource source);
void UnregisterPerfSource(RPerfSource source);

// A running kilobyte total as the block holds it: the whole part, kept
// modulo 2^32 (0 for a negative, infinite or not-a-number total).
std::uint32_t PerfKilobytes(double kilobytes);

class RPerfCount : public RTimer {
 public:
  // name: PerfBlockName of the server's runtime folder. A block that cannot
  // be made leaves the object inert: no timer, nothing written.
  explicit RPerfCount(const std::string& name);
  // Zeroes the block before it goes, for readers that still hold it.
  ~RPerfCount() override;

  void OnTimer() override;
  bool active() const { return block_ != nullptr; }

 private:
  std::unique_ptr<plat::SharedMemory> block_;
};
