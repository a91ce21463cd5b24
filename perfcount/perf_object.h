// The performance object "Velto FTP Server" as monitoring tools receive it:
// its 21 counters with their texts, the 904-byte object definition and the
// 1032-byte sample (definition, the one instance "Daemon", the counter
// block) built from the server's performance block.
//
// Every field is a 32-bit little-endian value written one by one (the
// layout of the performance-data structures with 4-byte pointer fields),
// never a compiler's struct. Pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "server/runtime/perf_count_block.h"

namespace perfcount {

inline constexpr std::size_t kObjectHeaderSize = 64;
inline constexpr std::size_t kCounterDefinitionSize = 40;
inline constexpr std::size_t kCounterCount = 21;
inline constexpr std::size_t kDefinitionSize =
    kObjectHeaderSize + kCounterCount * kCounterDefinitionSize;  // 904
inline constexpr std::size_t kInstanceSize = 40;
inline constexpr std::size_t kCounterBlockSize = 4 + 4 * kCounterCount;  // 88
inline constexpr std::size_t kSampleSize = kDefinitionSize + kInstanceSize + kCounterBlockSize;

inline constexpr std::uint32_t PERF_COUNTER_RAWCOUNT = 0x00010000;
inline constexpr std::uint32_t PERF_COUNTER_COUNTER = 0x10410400;
inline constexpr std::uint32_t PERF_DETAIL_NOVICE = 100;

// One published counter: its texts, how the monitor shows it, and the
// block slots (byte offsets) whose sum it carries; kNoSlot for none.
struct CounterInfo {
  const char* name;
  const char* help;
  std::uint32_t type;
  std::int32_t scale;
  int slot;
  int addedSlot;
};
inline constexpr int kNoSlot = -1;

extern const std::array<CounterInfo, kCounterCount> kCounters;

// The texts registered with the system besides the counters': the object
// first, a dummy entry last (it has no counter definition).
inline constexpr const char* kObjectName = "Velto FTP Server";
inline constexpr const char* kObjectHelp = "Velto server daemon performance data";
inline constexpr const char* kDummyName = "Dummy Entry";
inline constexpr const char* kDummyHelp =
    "This entry should be invisible, intended to work around a Windows bug";

using ObjectDefinition = std::array<std::uint8_t, kDefinitionSize>;

// The object header and the 21 counter definitions for the name and help
// indexes the counters were registered at.
ObjectDefinition BuildObjectDefinition(std::uint32_t firstCounter, std::uint32_t firstHelp);

// Writes the sample into out (kSampleSize bytes): the definition with its
// total length made 1032, the instance, and the counter block filled from
// block (sums wrap at 32 bits).
void WriteSample(const ObjectDefinition& definition, const RPerfCountBlock& block,
                 std::uint8_t* out);

// The value a counter publishes for a block.
std::uint32_t CounterValue(const CounterInfo& counter, const RPerfCountBlock& block);

}  // namespace perfcount
