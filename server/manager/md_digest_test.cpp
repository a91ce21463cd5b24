/*
 * Checks both digests against known results, then against themselves: input fed in chunks has to
 * give the same digest as the one-shot form. A last test reads the raw bytes of a finished MD5
 * context to see that they are zero.
 */
#include "server/manager/md_digest.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// The expected strings are in lower case while UpperHex gives capitals, so the digits are
// converted before comparing.
std::string Hex(const MdDigest& d) {
  std::string out = UpperHex(d);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct DigestCase {
  const char* text;
  const char* md4;
  const char* md5;
};

// The test suites of RFC 1320 and RFC 1321.
constexpr DigestCase kSuite[] = {
    {"", "31d6cfe0d16ae931b73c59d7e0c089c0", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "bde52cb31de33e46245e05fbdbd6fb24", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "a448017aaf21d8525fc10ae87aa6729d", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "d9130a8164549fe818874806e1c7014b", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9",
     "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "043f8582f241db351ce627e153e7f0e4", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890123456789012345678901234567890123456789012345678901234567890"
     "1234567890",
     "e33b4ddc9c38f2199c3e7b164fcc0536", "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(MdDigest, RfcSuites) {
  for (const auto& c : kSuite) {
    EXPECT_EQ(Hex(Md4(c.text)), c.md4) << "MD4 of \"" << c.text << '"';
    EXPECT_EQ(Hex(Md5(c.text)), c.md5) << "MD5 of \"" << c.text << '"';
  }
}

// Feeding in chunks must not change the digest, whatever the cut points: the
// lengths around 55, 56 and 64 bytes decide how the padding spills over.
TEST(MdDigest, ChunkedUpdatesMatchOneShot) {
  std::string text;
  // The letters repeat every 26 bytes, which does not divide 64, so the blocks differ and a
  // repeated or swapped one would show.
  for (int i = 0; i < 200; ++i) text += static_cast<char>('a' + i % 26);
  for (std::size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 200u}) {
    std::string_view whole(text.data(), length);
    // Size 1 goes through the buffer byte by byte, 7 straddles block ends, 63 leaves a block one
    // byte short, and 64 bypasses the buffer.
    for (std::size_t chunk : {1u, 7u, 63u, 64u}) {
      // Fresh contexts for each chunk size, as Finish leaves the previous ones zeroed.
      MdContext md4, md5;
      Md4Begin(md4);
      Md5Begin(md5);
      for (std::size_t at = 0; at < length; at += chunk) {
        std::size_t n = std::min(chunk, length - at);
        Md4Update(md4, whole.data() + at, n);
        Md5Update(md5, whole.data() + at, n);
      }
      EXPECT_EQ(Md4Finish(md4), Md4(whole)) << "length " << length << " chunk " << chunk;
      EXPECT_EQ(Md5Finish(md5), Md5(whole)) << "length " << length << " chunk " << chunk;
    }
  }
}

TEST(MdDigest, FinishWipesContextAndEmptyUpdateIsHarmless) {
  MdContext ctx;
  Md5Begin(ctx);
  // A null pointer is allowed here only because the size is 0.
  Md5Update(ctx, nullptr, 0);
  Md5Update(ctx, "secret", 6);
  Md5Finish(ctx);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&ctx);
  for (std::size_t i = 0; i < sizeof ctx; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

}  // namespace
