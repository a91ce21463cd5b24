#include "platform/system_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(SystemRandomTest, FillsWholeBuffersThatDiffer) {
  // Past the size the kernel serves in one call, and nothing.
  for (std::uint32_t length : {0u, 16u, 257u, 70000u}) {
    std::vector<unsigned char> a(length, 0), b(length, 0);
    ASSERT_TRUE(plat::RtlGenRandom(a.data(), length)) << length;
    ASSERT_TRUE(plat::RtlGenRandom(b.data(), length)) << length;
    if (length < 16) continue;
    EXPECT_NE(a, b) << length;
    // The tail is filled too: 16 zero bytes in a row from a real source
    // would be a one in 2^128 event.
    EXPECT_FALSE(std::all_of(a.end() - 16, a.end(), [](unsigned char c) { return c == 0; })) << length;
  }
}

TEST(SystemRandomTest, HexTextIsTwoDigitsABytesAndDiffers) {
  const std::string a = plat::RandomHex(12), b = plat::RandomHex(12);
  EXPECT_EQ(a.size(), 24u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
      << a;
  EXPECT_EQ(plat::RandomHex(0), "");
}

}  // namespace
