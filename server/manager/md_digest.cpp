/*
 * Digests a byte stream into 16 bytes with MD4 or MD5, in pieces or in one call. The two share
 * start values, buffering and padding, and differ in the block transform that the public functions
 * pass to Update and Finish. Update gathers input into 64-byte blocks and transforms each full
 * one; Finish pads the rest, appends the length and wipes the context. A context needs Begin
 * before its first Update and again after Finish, and must stay with one digest in between.
 */
#include "server/manager/md_digest.h"

#include <cstring>

namespace {

using Transform = void (*)(std::uint32_t state[4], const std::uint8_t block[64]);

// n must lie between 1 and 31, because shifting a 32-bit value by 32 is undefined; the shift
// tables here run from 3 to 23.
constexpr std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Assembles the word byte by byte, so the host's byte order does not matter: 01 02 03 04 gives
// 0x04030201. Widening before the shift keeps p[3] << 24 out of the sign bit of int.
std::uint32_t LoadLe32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void StoreLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

void LoadBlock(std::uint32_t x[16], const std::uint8_t block[64]) {
  for (int i = 0; i < 16; ++i) x[i] = LoadLe32(block + 4 * i);
}

void Md4Transform(std::uint32_t state[4], const std::uint8_t block[64]) {
  std::uint32_t x[16];
  LoadBlock(x, block);
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  auto f = [](std::uint32_t u, std::uint32_t v, std::uint32_t w) { return (u & v) | (~u & w); };
  auto g = [](std::uint32_t u, std::uint32_t v, std::uint32_t w) {
    return (u & v) | (u & w) | (v & w);
  };
  auto h = [](std::uint32_t u, std::uint32_t v, std::uint32_t w) { return u ^ v ^ w; };

  static constexpr int kShift1[4] = {3, 7, 11, 19};
  for (int i = 0; i < 16; ++i) {
    std::uint32_t t = Rotl(a + f(b, c, d) + x[i], kShift1[i % 4]);
    // The order matters: each variable is read before it is overwritten. The names move round one
    // place per step, so after 16 steps, a multiple of four, they are back on their own words, as
    // the final additions expect.
    a = d, d = c, c = b, b = t;
  }
  static constexpr int kShift2[4] = {3, 5, 9, 13};
  for (int i = 0; i < 16; ++i) {
    int k = (i % 4) * 4 + i / 4;  // 0,4,8,12,1,5,...
    std::uint32_t t = Rotl(a + g(b, c, d) + x[k] + 0x5a827999u, kShift2[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  static constexpr int kShift3[4] = {3, 9, 11, 15};
  // Each entry is its index with the four bits reversed: 1 (0001) gives 8 (1000), 3 (0011) gives
  // 12 (1100).
  static constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int i = 0; i < 16; ++i) {
    std::uint32_t t = Rotl(a + h(b, c, d) + x[kOrder3[i]] + 0x6ed9eba1u, kShift3[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  // Adding the words the block started with keeps the steps from simply being run backwards.
  state[0] += a, state[1] += b, state[2] += c, state[3] += d;
}

// Sine-derived constants of RFC 1321.
constexpr std::uint32_t kMd5T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

constexpr int kMd5Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void Md5Transform(std::uint32_t state[4], const std::uint8_t block[64]) {
  std::uint32_t x[16];
  LoadBlock(x, block);
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    int round = i / 16;
    std::uint32_t fn;
    int k;
    switch (round) {
      case 0: fn = (b & c) | (~b & d); k = i; break;
      // i runs on across the rounds, but multiples of 16 vanish in the remainder: i = 16 gives
      // word 1, i = 17 gives 86 % 16 = 6.
      case 1: fn = (b & d) | (c & ~d); k = (5 * i + 1) % 16; break;
      case 2: fn = b ^ c ^ d; k = (3 * i + 5) % 16; break;
      default: fn = c ^ (b | ~d); k = (7 * i) % 16; break;
    }
    // Unlike the MD4 step, this one adds b after the rotation and has a constant of its own for
    // each i.
    std::uint32_t t = b + Rotl(a + fn + x[k] + kMd5T[i], kMd5Shift[round][i % 4]);
    a = d, d = c, c = b, b = t;
  }
  state[0] += a, state[1] += b, state[2] += c, state[3] += d;
}

void Begin(MdContext& ctx) {
  std::memset(&ctx, 0, sizeof ctx);
  ctx.state[0] = 0x67452301u;
  ctx.state[1] = 0xefcdab89u;
  ctx.state[2] = 0x98badcfeu;
  ctx.state[3] = 0x10325476u;
}

// On return the buffer holds the bytes that did not fill a block. With 60 bytes waiting and 70
// coming in, 4 complete the buffered block, 64 are digested straight from the input and 2 are
// kept.
void Update(MdContext& ctx, const void* data, std::size_t size, Transform transform) {
  if (size == 0) return;  // data may be null then
  const auto* in = static_cast<const std::uint8_t*>(data);
  // Has to be read before the count moves on, since it tells how full the buffer was left by the
  // previous call.
  std::size_t used = (ctx.count[0] >> 3) & 63;
  // The bit count is 64 bits wide, kept as two words; sizes beyond 2^61 bytes wrap as in the RFCs.
  std::uint64_t bits = (std::uint64_t{ctx.count[1]} << 32 | ctx.count[0]) +
                       (static_cast<std::uint64_t>(size) << 3);
  ctx.count[0] = static_cast<std::uint32_t>(bits);
  ctx.count[1] = static_cast<std::uint32_t>(bits >> 32);

  if (used != 0) {
    std::size_t take = 64 - used;
    // An exact fit goes on to the transform, so the buffer is never left full and `used` stays
    // below 64.
    if (size < take) {
      std::memcpy(ctx.buffer + used, in, size);
      return;
    }
    std::memcpy(ctx.buffer + used, in, take);
    transform(ctx.state, ctx.buffer);
    in += take;
    size -= take;
  }
  for (; size >= 64; in += 64, size -= 64) transform(ctx.state, in);
  if (size != 0) std::memcpy(ctx.buffer, in, size);
}

MdDigest Finish(MdContext& ctx, Transform transform) {
  std::uint8_t length[8];
  // The length is saved first because the padding also passes through Update and raises the count.
  StoreLe32(length, ctx.count[0]);
  StoreLe32(length + 4, ctx.count[1]);
  std::size_t used = (ctx.count[0] >> 3) & 63;
  static constexpr std::uint8_t kPadding[64] = {0x80};
  // Fills the block up to byte 56, leaving 8 for the length. At least the 0x80 byte is added: 55
  // bytes used take 1, while 56 take 64 and spill into another block.
  Update(ctx, kPadding, used < 56 ? 56 - used : 120 - used, transform);
  // These 8 bytes complete the block, so the last transform runs here and the state is final.
  Update(ctx, length, 8, transform);
  MdDigest digest;
  for (int i = 0; i < 4; ++i) StoreLe32(digest.data() + 4 * i, ctx.state[i]);
  std::memset(&ctx, 0, sizeof ctx);
  return digest;
}

}  // namespace

void Md4Begin(MdContext& ctx) { Begin(ctx); }
void Md4Update(MdContext& ctx, const void* data, std::size_t size) {
  Update(ctx, data, size, Md4Transform);
}
MdDigest Md4Finish(MdContext& ctx) { return Finish(ctx, Md4Transform); }

void Md5Begin(MdContext& ctx) { Begin(ctx); }
void Md5Update(MdContext& ctx, const void* data, std::size_t size) {
  Update(ctx, data, size, Md5Transform);
}
MdDigest Md5Finish(MdContext& ctx) { return Finish(ctx, Md5Transform); }

MdDigest Md4(std::string_view text) {
  MdContext ctx;
  Md4Begin(ctx);
  Md4Update(ctx, text.data(), text.size());
  return Md4Finish(ctx);
}

MdDigest Md5(std::string_view text) {
  MdContext ctx;
  Md5Begin(ctx);
  Md5Update(ctx, text.data(), text.size());
  return Md5Finish(ctx);
}

// Leading zeros stay, so 0x0A becomes "0A" and the result has two digits per byte.
std::string UpperHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}
