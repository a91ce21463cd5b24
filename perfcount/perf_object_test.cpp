/*
 * Checks the sample against numbers written out by hand, so that a change to the layout constants
 * or to the counter table shows up as a difference. The first test compares the complete 1032
 * bytes for a block in which each slot has its own value. The second looks at the definition
 * before WriteSample adjusts it, at sums that pass 32 bits, and at block fields that must not
 * appear in the sample.
 */
#include "perfcount/perf_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace perfcount {
namespace {

std::uint32_t U32At(const std::uint8_t* bytes, std::size_t offset) {
  return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
         static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// Slot i of the block holds 1000 * (i + 1) + i, so every published value
// tells which slots it came from.
RPerfCountBlock Numbered() {
  // The copy below takes sizeof block bytes from this array, so a block that grows past 17 values
  // needs more of them here.
  std::uint32_t values[17];
  for (std::uint32_t i = 0; i < 17; ++i) values[i] = 1000 * (i + 1) + i;
  RPerfCountBlock block;
  std::memcpy(&block, values, sizeof block);
  return block;
}

// The value Numbered puts at a byte offset: Slot(8) is index 2, so 3002. Sums can be told apart
// too: Slot(24) + Slot(28) is 7006 + 8007 = 15013.
std::uint32_t Slot(int offset) { return 1000 * (offset / 4 + 1) + offset / 4; }

TEST(PerfObjectTest, SampleIsTheObjectFieldByField) {
  // Filled with 0xee so that a byte WriteSample leaves out does not pass as a zero.
  std::vector<std::uint8_t> out(kSampleSize, 0xee);
  // The name and help indexes differ, so swapping them in a field would be noticed.
  WriteSample(BuildObjectDefinition(1848, 1849), Numbered(), out.data());
  const std::uint8_t* b = out.data();

  // Object header.
  const std::uint32_t header[] = {1032, 904, 64, 1848, 0, 1849, 0, 100, 21, 4, 1, 0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(U32At(b, 4 * i), header[i]) << "header field " << i;

  // Counter definitions: type, scale and the block slots of each.
  const struct {
    std::uint32_t type;
    std::int32_t scale;
    std::uint32_t value;
  } counters[21] = {
      {0x00010000, 0, Slot(0)},           {0x00010000, 0, Slot(4)},
      {0x00010000, 0, Slot(8)},           {0x10410400, 1, Slot(0)},
      {0x00010000, -2, Slot(12)},         {0x00010000, -3, Slot(16)},
      {0x10410400, 1, Slot(16)},          {0x00010000, -3, Slot(20)},
      {0x00010000, -1, Slot(24)},         {0x00010000, -1, Slot(28)},
      {0x00010000, -1, Slot(24) + Slot(28)}, {0x00010000, 0, Slot(32)},
      {0x00010000, 0, Slot(36)},          {0x00010000, 0, Slot(32) + Slot(36)},
      {0x00010000, 0, Slot(40)},          {0x00010000, 0, Slot(44)},
      {0x00010000, 0, Slot(40) + Slot(44)}, {0x00010000, -3, Slot(48)},
      {0x00010000, -3, Slot(52)},         {0x00010000, -3, Slot(48) + Slot(52)},
      {0x00010000, 0, Slot(56)},
  };
  for (std::uint32_t k = 0; k < 21; ++k) {
    SCOPED_TRACE(testing::Message() << "counter " << k);
    // Definitions start after the 64-byte header and are 40 bytes each: counter 20 is at 864 and
    // ends at 904.
    const std::size_t at = 64 + 40 * k;
    const std::uint32_t expected[] = {40, 1848 + 2 * (k + 1), 0, 1849 + 2 * (k + 1), 0,
                                      static_cast<std::uint32_t>(counters[k].scale), 100,
                                      counters[k].type, 4, 4 + 4 * k};
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(U32At(b, at + 4 * i), expected[i]) << "field " << i;
    // 944 is the 904-byte definition plus the 40-byte instance; the next 4 bytes are the counter
    // block's own length.
    EXPECT_EQ(U32At(b, 944 + 4 + 4 * k), counters[k].value);
  }

  // The instance "Daemon" and the counter block's length.
  const std::uint8_t instance[40] = {40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff,
                                     24, 0, 0, 0, 14, 0, 0, 0, 'D', 0, 'a', 0, 'e', 0, 'm', 0,
                                     'o', 0, 'n', 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(b + 904, b + 944), std::vector<std::uint8_t>(instance, instance + 40));
  EXPECT_EQ(U32At(b, 944), 88u);
}

// The block is filled through its named fields here, which ties the slot offsets in the counter
// table to the members they are meant to read.
TEST(PerfObjectTest, StoredDefinitionAndWrappingSums) {
  const ObjectDefinition definition = BuildObjectDefinition(0, 0);
  EXPECT_EQ(U32At(definition.data(), 0), 992u) << "definition and counter block, before the instance";
  EXPECT_EQ(U32At(definition.data(), 12), 0u);
  // The name index in the first counter definition: one step of two after the object's 0.
  EXPECT_EQ(U32At(definition.data(), 64 + 4), 2u);

  RPerfCountBlock block{};
  block.filesUploaded = 0xfffffff0;
  block.filesDownloaded = 0x20;
  block.kilobytesDownloaded = 0xffffffff;
  block.kilobytesUploaded = 1;
  block.maxSockets = 77;     // not published
  block.serverOffline = 1;   // not published
  std::vector<std::uint8_t> out(kSampleSize);
  WriteSample(definition, block, out.data());
  // 0xfffffff0 + 0x20 is 0x100000010, of which 32 bits keep 0x10.
  EXPECT_EQ(U32At(out.data(), 944 + 4 + 4 * 10), 0x10u) << "total transfers wrap";
  EXPECT_EQ(U32At(out.data(), 944 + 4 + 4 * 19), 0u) << "total kilobytes wrap";
  // Counters whose slots were left at zero. Counter 20, the current sockets, must stay 0 although
  // maxSockets is 77.
  for (std::size_t k : {0u, 2u, 20u}) EXPECT_EQ(U32At(out.data(), 944 + 4 + 4 * k), 0u) << k;
}

}  // namespace
}  // namespace perfcount
