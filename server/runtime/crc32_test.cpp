#include "server/runtime/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The usual CRC-32: start from all ones, invert at the end.
std::uint32_t Crc(const std::string& data) {
  return ~RCRC32().Update(data.data(), data.size()).Value();
}

TEST(Crc32Test, KnownVectors) {
  struct Case {
    std::string data;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"abc", 0x352441C2u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {std::string(32, '\0'), 0x190A55ADu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Crc(c.data), c.crc) << "data [" << c.data << "]";
  }
}

TEST(Crc32Test, RunningValueCarriesAcrossBlocksAndEmptyUpdates) {
  std::mt19937 random(7);
  std::vector<unsigned char> data(100'000);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  const std::uint32_t expected =
      static_cast<std::uint32_t>(crc32_z(0, data.data(), data.size()));

  RCRC32 crc;
  crc.Update(nullptr, 0);
  for (std::size_t offset = 0; offset < data.size(); offset += 0x8000) {
    const std::size_t count = std::min<std::size_t>(0x8000, data.size() - offset);
    crc.Update(data.data() + offset, count).Update(data.data(), 0);
  }
  EXPECT_EQ(~crc.Value(), expected);

  // No inversion inside: a zero start over nothing stays zero, and a chosen
  // start is carried as given.
  EXPECT_EQ(RCRC32(0).Update("", 0).Value(), 0u);
  RCRC32 resumed(0x12345678u);
  EXPECT_EQ(resumed.Value(), 0x12345678u);
}

// The folding path takes blocks of 64 bytes or more and leaves the rest to
// the tables: every length around those edges, at every alignment, and
// split at odd points, must agree with zlib's own CRC.
TEST(Crc32Test, AgreesWithZlibAtEveryLengthAlignmentAndSplit) {
  std::mt19937 random(11);
  std::vector<unsigned char> data(1000);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  for (std::size_t align = 0; align < 16; ++align) {
    for (std::size_t length = 0; length + align <= 800; ++length) {
      const unsigned char* p = data.data() + align;
      const auto expected = static_cast<std::uint32_t>(crc32_z(0, p, length));
      ASSERT_EQ(~RCRC32().Update(p, length).Value(), expected) << "align " << align << " length " << length;
      const std::size_t split = length / 3;
      RCRC32 twoParts;
      twoParts.Update(p, split).Update(p + split, length - split);
      ASSERT_EQ(~twoParts.Value(), expected) << "align " << align << " length " << length << " split";
    }
  }
  std::vector<unsigned char> big(3'000'017);
  for (auto& byte : big) byte = static_cast<unsigned char>(random());
  EXPECT_EQ(~RCRC32().Update(big.data() + 1, big.size() - 1).Value(),
            static_cast<std::uint32_t>(crc32_z(0, big.data() + 1, big.size() - 1)));
}

}  // namespace
