#include "server/runtime/crc32.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// The byte-wise update, from zlib's tables. zlib inverts on entry and on
// exit; inverting around it gives the raw update.
std::uint32_t TableUpdate(std::uint32_t value, const unsigned char* data, std::size_t count) {
  // zlib answers a null buffer with its start value, not with the running one.
  if (count == 0) return value;
  return ~static_cast<std::uint32_t>(crc32_z(~static_cast<uLong>(value) & 0xFFFFFFFFu, data, count));
}

#if defined(__x86_64__)

#define VELTO_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

VELTO_FOLD_TARGET inline __m128i Load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// One fold: the lane times the constants, plus the next 16 bytes.
VELTO_FOLD_TARGET inline __m128i Fold(__m128i lane, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(lane, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// Powers of x modulo the bit-reflected IEEE polynomial: each pair (low
// half, high half) moves a lane forward by a fixed distance.
constexpr long long kBy16Lo = 0x01751997d0, kBy16Hi = 0x00ccaa009e;
constexpr long long kBy64Lo = 0x0154442bd4, kBy64Hi = 0x01c6e41596;
constexpr long long kBy256Lo = 0x011542778a, kBy256Hi = 0x01322d1430;

// Folds the rest 16 bytes at a time into the lane, then reduces it to 32
// bits (Barrett): the raw running value after the first count - count % 16
// bytes.
VELTO_FOLD_TARGET std::uint32_t FinishFold(__m128i x1, const unsigned char* data, std::size_t count) {
  const __m128i k3k4 = _mm_set_epi64x(kBy16Hi, kBy16Lo);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  while (count >= 16) {
    x1 = Fold(x1, k3k4, Load(data));
    data += 16;
    count -= 16;
  }

  // 128 bits to 64.
  __m128i x2r = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2r);
  x2r = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, low32);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k5, 0x00), x2r);

  // Barrett reduction to 32 bits.
  __m128i t = _mm_and_si128(x1, low32);
  t = _mm_clmulepi64_si128(t, poly, 0x10);
  t = _mm_and_si128(t, low32);
  t = _mm_clmulepi64_si128(t, poly, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

// Carry-less multiplication folds 64 bytes per step, four lanes at a time.
// Runs on count >= 64 and returns the raw running value after the first
// count - count % 16 bytes.
VELTO_FOLD_TARGET std::uint32_t FoldUpdate(std::uint32_t value, const unsigned char* data, std::size_t count) {
  const __m128i k1k2 = _mm_set_epi64x(kBy64Hi, kBy64Lo);
  const __m128i k3k4 = _mm_set_epi64x(kBy16Hi, kBy16Lo);
  __m128i x1 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(value)));
  __m128i x2 = Load(data + 16);
  __m128i x3 = Load(data + 32);
  __m128i x4 = Load(data + 48);
  data += 64;
  count -= 64;
  while (count >= 64) {
    x1 = Fold(x1, k1k2, Load(data));
    x2 = Fold(x2, k1k2, Load(data + 16));
    x3 = Fold(x3, k1k2, Load(data + 32));
    x4 = Fold(x4, k1k2, Load(data + 48));
    data += 64;
    count -= 64;
  }
  x1 = Fold(x1, k3k4, x2);
  x1 = Fold(x1, k3k4, x3);
  x1 = Fold(x1, k3k4, x4);
  return FinishFold(x1, data, count);
}

bool CanFold() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return can;
}

// The same folding four times as wide: 256 bytes per step in four 512-bit
// lanes, where the processor multiplies four pairs in one instruction. A
// received block goes through at several times the speed of the narrow
// folds, which matters for uploads, whose checksum runs on every block.
#define VELTO_WIDE_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))

VELTO_WIDE_TARGET inline __m512i WideFold(__m512i lane, __m512i k, __m512i next) {
  const __m512i lo = _mm512_clmulepi64_epi128(lane, k, 0x00);
  const __m512i hi = _mm512_clmulepi64_epi128(lane, k, 0x11);
  return _mm512_xor_si512(_mm512_xor_si512(hi, lo), next);
}

// Runs on count >= 256; returns the raw running value after the first
// count - count % 16 bytes.
VELTO_WIDE_TARGET std::uint32_t WideFoldUpdate(std::uint32_t value, const unsigned char* data, std::size_t count) {
  const __m512i by256 = _mm512_set_epi64(kBy256Hi, kBy256Lo, kBy256Hi, kBy256Lo, kBy256Hi, kBy256Lo, kBy256Hi, kBy256Lo);
  const __m512i by64 = _mm512_set_epi64(kBy64Hi, kBy64Lo, kBy64Hi, kBy64Lo, kBy64Hi, kBy64Lo, kBy64Hi, kBy64Lo);
  __m512i x1 = _mm512_xor_si512(_mm512_loadu_si512(data),
                                _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(value))));
  __m512i x2 = _mm512_loadu_si512(data + 64);
  __m512i x3 = _mm512_loadu_si512(data + 128);
  __m512i x4 = _mm512_loadu_si512(data + 192);
  data += 256;
  count -= 256;
  while (count >= 256) {
    x1 = WideFold(x1, by256, _mm512_loadu_si512(data));
    x2 = WideFold(x2, by256, _mm512_loadu_si512(data + 64));
    x3 = WideFold(x3, by256, _mm512_loadu_si512(data + 128));
    x4 = WideFold(x4, by256, _mm512_loadu_si512(data + 192));
    data += 256;
    count -= 256;
  }
  x1 = WideFold(x1, by64, x2);
  x1 = WideFold(x1, by64, x3);
  x1 = WideFold(x1, by64, x4);
  // Four 16-byte lanes in a row, folded into one as the narrow path does.
  alignas(64) __m128i lanes[4];
  _mm512_store_si512(lanes, x1);
  const __m128i k3k4 = _mm_set_epi64x(kBy16Hi, kBy16Lo);
  __m128i x = Fold(lanes[0], k3k4, lanes[1]);
  x = Fold(x, k3k4, lanes[2]);
  x = Fold(x, k3k4, lanes[3]);
  return FinishFold(x, data, count);
}

bool CanFoldWide() {
  static const bool can = CanFold() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
  return can;
}

#endif

}  // namespace

RCRC32& RCRC32::Update(const void* data, std::size_t count) {
  auto bytes = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
  // The tables manage about a byte per cycle; folding is many times faster
  // and keeps checksums of uploads and downloads off the transfer's path.
  if (count >= 64 && CanFold()) {
    const std::size_t folded = count - count % 16;
    value_ = count >= 256 && CanFoldWide() ? WideFoldUpdate(value_, bytes, count) : FoldUpdate(value_, bytes, count);
    bytes += folded;
    count -= folded;
  }
#endif
  value_ = TableUpdate(value_, bytes, count);
  return *this;
}
