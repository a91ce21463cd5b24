/*
 * Turns the server's performance block into the byte layout that the performance library hands to
 * monitoring tools. The work is split in two: BuildObjectDefinition lays out the part that depends
 * only on the registered indexes, and WriteSample copies it and adds the instance and the current
 * values. The kCounters table drives both, so its order fixes each counter's text index, its
 * definition and the place of its value. FieldWriter puts down the fields in sequence, which means
 * that the order of the calls is the layout.
 */
#include "perfcount/perf_object.h"

#include <cstring>

namespace perfcount {
namespace {

// The definition is stored with the length it has without the instance, 904 + 88; WriteSample
// replaces it with the full 1032.
constexpr std::uint32_t kStoredTotalLength = kDefinitionSize + kCounterBlockSize;  // 992
constexpr std::uint32_t kDefaultCounter = 4;
constexpr char16_t kInstanceName[] = u"Daemon";
// The name follows the six 32-bit fields that open the instance, 6 * 4 = 24 bytes.
constexpr std::uint32_t kInstanceNameOffset = 24;
constexpr std::uint32_t kInstanceNameBytes = sizeof kInstanceName;  // 14, with its zero
constexpr std::size_t kTotalLengthOffset = 0;

// Little-endian fields at a moving position.
class FieldWriter {
 public:
  explicit FieldWriter(std::uint8_t* at) : at_(at) {}
  void U32(std::uint32_t v) {
    // Lowest byte first, by shifting, so the result does not depend on the byte order of the
    // machine.
    for (int i = 0; i < 4; ++i) *at_++ = static_cast<std::uint8_t>(v >> (8 * i));
  }
  // Keeps the two's complement bits: a scale of -3 is written as 0xfffffffd.
  void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
  void U16(std::uint16_t v) {
    *at_++ = static_cast<std::uint8_t>(v);
    *at_++ = static_cast<std::uint8_t>(v >> 8);
  }
  void Zeros(std::size_t n) {
    std::memset(at_, 0, n);
    at_ += n;
  }

 private:
  std::uint8_t* at_;
};

// Reads by byte offset with memcpy, which needs no alignment. The offset must leave four bytes
// inside the block, so kNoSlot must not be passed here.
std::uint32_t Slot(const RPerfCountBlock& block, int offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(&block) + offset, sizeof value);
  return value;
}

}  // namespace

// k: name, help, type, scale, the block slots it adds up.
const std::array<CounterInfo, kCounterCount> kCounters = {{
    {"Total Connections", "Total number of connections since the server was started",
     PERF_COUNTER_RAWCOUNT, 0, 0, kNoSlot},
    {"Maximum Connections", "Maximum number of concurrent connections since the server was started",
     PERF_COUNTER_RAWCOUNT, 0, 4, kNoSlot},
    {"Current Connections", "Current number of clients connected to the server",
     PERF_COUNTER_RAWCOUNT, 0, 8, kNoSlot},
    {"Connections/sec", "Number of clients connecting to the server per second",
     PERF_COUNTER_COUNTER, 1, 0, kNoSlot},
    {"Connections last 24h", "Number of clients that connected to the server in the past 24 hours",
     PERF_COUNTER_RAWCOUNT, -2, 12, kNoSlot},
    {"Total Logins", "Total number of clients that logged in since the server was started",
     PERF_COUNTER_RAWCOUNT, -3, 16, kNoSlot},
    {"Logins/sec", "Number of clients loging in to the server per second",
     PERF_COUNTER_COUNTER, 1, 16, kNoSlot},
    {"Server Bandwidth", "Server throughput in bytes per second", PERF_COUNTER_RAWCOUNT, -3, 20,
     kNoSlot},
    {"Total Uploads", "Total number of files uploaded since the server was started",
     PERF_COUNTER_RAWCOUNT, -1, 24, kNoSlot},
    {"Total Downloads", "Total number of files downloaded since the server was started",
     PERF_COUNTER_RAWCOUNT, -1, 28, kNoSlot},
    {"Total Transfers",
     "Total file transfers (uploaded and downloaded) since the server was started",
     PERF_COUNTER_RAWCOUNT, -1, 24, 28},
    {"Current Uploads", "Current number of files being uploaded to the server",
     PERF_COUNTER_RAWCOUNT, 0, 32, kNoSlot},
    {"Current Downloads", "Current number of files being downloaded from the server",
     PERF_COUNTER_RAWCOUNT, 0, 36, kNoSlot},
    {"Current Transfers",
     "Current number of files being transferred (uploaded and downloaded) to or from the server",
     PERF_COUNTER_RAWCOUNT, 0, 32, 36},
    {"Files Uploaded Error",
     "Total number of file uploads that ended in error since the server was started",
     PERF_COUNTER_RAWCOUNT, 0, 40, kNoSlot},
    {"Files Downloaded Error",
     "Total number of file downloads that ended in error since the server was started",
     PERF_COUNTER_RAWCOUNT, 0, 44, kNoSlot},
    {"Files Error",
     "Total number of file transfers that ended in error since the server was started",
     PERF_COUNTER_RAWCOUNT, 0, 40, 44},
    {"Total Kb Downloaded", "Total Kbytes downloaded since the server was started",
     PERF_COUNTER_RAWCOUNT, -3, 48, kNoSlot},
    {"Total Kb Uploaded", "Total Kbytes uploaded since the server was started",
     PERF_COUNTER_RAWCOUNT, -3, 52, kNoSlot},
    {"Total Kb Transferred", "Total Kbytes transferred since the server was started",
     PERF_COUNTER_RAWCOUNT, -3, 48, 52},
    {"Current Sockets", "Current number of WinSock sockets in use by the server",
     PERF_COUNTER_RAWCOUNT, 0, 56, kNoSlot},
}};

// The first slot must be a real one; only addedSlot may be kNoSlot. Total Transfers, for example,
// adds the values at offsets 24 and 28.
std::uint32_t CounterValue(const CounterInfo& counter, const RPerfCountBlock& block) {
  std::uint32_t value = Slot(block, counter.slot);
  if (counter.addedSlot != kNoSlot) value += Slot(block, counter.addedSlot);  // wraps
  return value;
}

// The sizes must agree with the calls: 12 fields and 16 zero bytes make the 64-byte header, then
// 21 times 10 fields make 840 bytes, together the 904 of the array. An added field needs its size
// constant changed too, or the writer runs past the end.
ObjectDefinition BuildObjectDefinition(std::uint32_t firstCounter, std::uint32_t firstHelp) {
  ObjectDefinition definition{};
  FieldWriter w(definition.data());
  w.U32(kStoredTotalLength);
  w.U32(kDefinitionSize);
  w.U32(kObjectHeaderSize);
  w.U32(firstCounter);
  w.U32(0);  // name pointer
  w.U32(firstHelp);
  w.U32(0);  // help pointer
  w.U32(PERF_DETAIL_NOVICE);
  w.U32(kCounterCount);
  w.U32(kDefaultCounter);
  w.U32(1);  // instances
  w.U32(0);  // code page: names are UTF-16
  w.Zeros(16);  // performance time and frequency
  for (std::uint32_t k = 0; k < kCounterCount; ++k) {
    const CounterInfo& c = kCounters[k];
    w.U32(kCounterDefinitionSize);
    // The object itself holds the first index, so counter k stands k + 1 steps of two further on.
    // With firstCounter 1848, counter 0 gets 1850 and counter 20 gets 1890; this must match the
    // order in which PerflibTexts lists the texts.
    w.U32(firstCounter + 2 * (k + 1));
    w.U32(0);
    w.U32(firstHelp + 2 * (k + 1));
    w.U32(0);
    w.I32(c.scale);
    w.U32(PERF_DETAIL_NOVICE);
    w.U32(c.type);
    // Size of the value in bytes.
    w.U32(4);
    // Offset of the value from the start of the counter block, whose first four bytes hold its
    // length. Counter 0 is at 4 and counter 20 at 84, ending exactly at 88.
    w.U32(4 + 4 * k);
  }
  return definition;
}

void WriteSample(const ObjectDefinition& definition, const RPerfCountBlock& block,
                 std::uint8_t* out) {
  std::memcpy(out, definition.data(), definition.size());
  // Must come after the copy, which brings the stored length of 992 with it.
  FieldWriter(out + kTotalLengthOffset).U32(kSampleSize);
  FieldWriter w(out + kDefinitionSize);
  w.U32(kInstanceSize);
  w.U32(0);  // parent object
  w.U32(0);  // parent instance
  w.I32(-1);  // no unique ID: the name tells the instance
  w.U32(kInstanceNameOffset);
  w.U32(kInstanceNameBytes);
  // The loop covers the whole array with its closing zero: 7 units, 14 bytes, as
  // kInstanceNameBytes says.
  for (char16_t c : kInstanceName) w.U16(static_cast<std::uint16_t>(c));
  // 40 - 24 - 14 leaves 2 bytes, which bring the counter block to a multiple of four, at offset
  // 944.
  w.Zeros(kInstanceSize - kInstanceNameOffset - kInstanceNameBytes);
  w.U32(kCounterBlockSize);
  // Same order as the definitions, so that each value lands at the offset its definition gives.
  for (const CounterInfo& c : kCounters) w.U32(CounterValue(c, block));
}

}  // namespace perfcount
