// RPerfCountBlock and its name: what every reader of the performance block
// needs (the tray program, the counter library, the administration
// program, the tests), without the rest of the server.
//
// Readers open the shared memory named PerfBlockName(runtime folder of the
// server they watch) read-only through OpenPerfCountBlock, which refuses a
// block another account planted (and anything else put at the name), and
// copy the seventeen values without a lock; each value is written with one
// aligned store. No change of the block can crash a reader. Any thread.
// Readers include this header and link the platform layer only.
//
//   auto view = OpenPerfCountBlock(plat::ConfiguredRuntimeDirectory());
//   RPerfCountBlock figures{};
//   if (view && ReadPerfCountBlock(*view, figures)) ...
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/runtime_scope.h"
#include "platform/shared_memory.h"

// Seventeen little-endian 32-bit values, no header.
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

inline constexpr char kPerfBlockName[] = "VeltoPerformanceCount";

// The block's name for the server whose runtime folder is runtimeFolder:
// "VeltoPerformanceCount" for the default runtime folder, a name of its own
// for any other, so that servers (and test runs) with different runtime
// folders never share one block. The one rule for the server and every
// reader.
inline std::string PerfBlockName(const std::string& runtimeFolder) {
  return plat::RuntimeScopedName(kPerfBlockName, runtimeFolder);
}

// The block of the server whose runtime folder is runtimeFolder, opened
// read-only; null when there is none that server made (see
// plat::SharedMemoryView::OpenFileMapping).
inline std::unique_ptr<plat::SharedMemoryView> OpenPerfCountBlock(const std::string& runtimeFolder) {
  return plat::SharedMemoryView::OpenFileMapping(PerfBlockName(runtimeFolder), sizeof(RPerfCountBlock),
                                                 runtimeFolder);
}

// The figures of an open block, none of them torn (two may come from two
// rewrites); false (figures untouched) when the block has been cut short
// since it was opened.
[[nodiscard]] inline bool ReadPerfCountBlock(const plat::SharedMemoryView& view, RPerfCountBlock& figures) {
  RPerfCountBlock copy;
  if (view.size() != sizeof copy || !view.Read(&copy)) return false;
  figures = copy;
  return true;
}
