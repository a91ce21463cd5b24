#include "server/manager/des_crypt.h"

#include <array>
#include <cstdint>

namespace {

// Tables of the DES standard; bit numbers count from 1 at the high bit.
constexpr std::uint8_t kPc1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr std::uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                                   23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                                   41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                                   44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr std::uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr std::uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                 2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr std::uint8_t kFinalPermutation[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31, 38, 6, 46, 14, 54, 22,
    62, 30, 37, 5, 45, 13, 53, 21, 61, 29, 36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11,
    51, 19, 59, 27, 34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
constexpr std::uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1,  2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0,  7,
     0,  15, 7,  4,  14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3,  8,
     4,  1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5,  0,
     15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0,  5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0,  1,  10, 6,  9,  11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,  9,  3,  2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3,  4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15,
     13, 8,  11, 5,  6,  15, 0,  3,  4,  7,  2,  12, 1,  10, 14, 9,
     10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14, 5,  2,  8,  4,
     3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9,  8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3,  0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7,  12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,
     13, 0,  11, 7,  4,  9,  1,  10, 14, 3,  5,  12, 2,  15, 8,  6,
     1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,  0,  5,  9,  2,
     6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8,  10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

constexpr char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// For each round, the key bit (1 = high bit of the first key byte) that feeds
// each of the 48 subkey bits: PC-1, the left shifts and PC-2 in one table.
using KeyBitTable = std::array<std::array<std::uint8_t, 48>, 16>;
constexpr KeyBitTable MakeKeyBitTable() {
  KeyBitTable table{};
  int shifted = 0;
  for (int round = 0; round < 16; ++round) {
    shifted += kShifts[round];
    for (int i = 0; i < 48; ++i) {
      int cd = kPc2[i] - 1;  // position in the 56-bit C||D register
      int half = cd / 28, at = cd % 28;
      table[round][i] = kPc1[half * 28 + (at + shifted) % 28];
    }
  }
  return table;
}
constexpr KeyBitTable kKeyBits = MakeKeyBitTable();

// S-box j combined with the permutation P: the 6 input bits of box j (high
// bit first, as the expansion delivers them) give the box's contribution to
// the 32-bit round function, already permuted.
using SpTable = std::array<std::array<std::uint32_t, 64>, 8>;
constexpr SpTable MakeSpTable() {
  SpTable table{};
  for (int box = 0; box < 8; ++box) {
    for (int in = 0; in < 64; ++in) {
      int row = (in >> 4 & 2) | (in & 1);
      int column = in >> 1 & 15;
      std::uint32_t unpermuted = std::uint32_t{kSBoxes[box][row * 16 + column]} << (28 - 4 * box);
      std::uint32_t permuted = 0;
      for (int i = 0; i < 32; ++i) {
        if (unpermuted >> (32 - kP[i]) & 1) permuted |= 1u << (31 - i);
      }
      table[box][in] = permuted;
    }
  }
  return table;
}
constexpr SpTable kSp = MakeSpTable();

constexpr std::uint32_t Rotl(std::uint32_t x, int n) {
  n &= 31;
  return n == 0 ? x : (x << n) | (x >> (32 - n));
}

// Six bits of the traditional salt rule; any byte is accepted.
std::uint32_t SaltBits(unsigned char c) {
  int code = c;
  if (code > 'Z') code -= 6;
  if (code > '9') code -= 7;
  return static_cast<std::uint32_t>(code - '.') & 63;
}

// The round function: expansion, salt swap, subkey, S-boxes and P.
std::uint32_t Round(std::uint32_t r, std::uint64_t subkey, std::uint32_t saltMask) {
  // Expansion: box j reads the input bits 4j-1 .. 4j+4 (counting from 0 at
  // the high bit, wrapping around).
  std::uint64_t e = 0;
  for (int box = 0; box < 8; ++box) e = e << 6 | (Rotl(r, 4 * box - 1) >> 26);
  // The salt exchanges expansion bits i and i + 24 where salt bit i is set.
  std::uint64_t swap = ((e >> 24) ^ e) & saltMask;
  e ^= swap | swap << 24;
  e ^= subkey;
  std::uint32_t f = 0;
  for (int box = 0; box < 8; ++box) f |= kSp[box][(e >> (42 - 6 * box)) & 63];
  return f;
}

}  // namespace

std::string CryptDES(std::string_view password, std::string_view salt) {
  if (salt.empty() || salt[0] == '\0') return std::string();
  bool oneSaltChar = salt.size() < 2 || salt[1] == '\0';

  std::uint64_t key = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    unsigned char c = i < password.size() ? static_cast<unsigned char>(password[i]) : 0;
    if (c == 0) password = password.substr(0, i);  // a zero byte ends the password
    key = key << 8 | static_cast<std::uint8_t>(c << 1);
  }
  std::uint64_t subkeys[16];
  for (int round = 0; round < 16; ++round) {
    std::uint64_t k = 0;
    for (int i = 0; i < 48; ++i) k = k << 1 | (key >> (64 - kKeyBits[round][i]) & 1);
    subkeys[round] = k;
  }

  std::uint32_t salt12 = SaltBits(static_cast<unsigned char>(salt[0])) |
                         SaltBits(oneSaltChar ? 0 : static_cast<unsigned char>(salt[1])) << 6;
  // Salt bit i names expansion bit i counted from the high bit of a 24-bit half.
  std::uint32_t saltMask = 0;
  for (int i = 0; i < 12; ++i) {
    if (salt12 >> i & 1) saltMask |= 1u << (23 - i);
  }

  // The initial permutation of a zero block is zero, and between the 25
  // encryptions the final and initial permutations cancel out.
  std::uint32_t left = 0, right = 0;
  for (int pass = 0; pass < 25; ++pass) {
    for (int round = 0; round < 16; ++round) {
      std::uint32_t next = left ^ Round(right, subkeys[round], saltMask);
      left = right;
      right = next;
    }
    std::swap(left, right);
  }
  std::uint64_t block = std::uint64_t{left} << 32 | right;
  std::uint64_t out = 0;
  for (int i = 0; i < 64; ++i) out = out << 1 | (block >> (64 - kFinalPermutation[i]) & 1);

  std::string text(13, '\0');
  text[0] = salt[0];
  text[1] = oneSaltChar ? salt[0] : salt[1];
  for (int i = 0; i < 11; ++i) {
    // 64 bits and two zero bits, 6 at a time from the high bit.
    int shift = 58 - 6 * i;
    std::uint64_t group = shift >= 0 ? out >> shift : out << -shift;
    text[2 + i] = kAlphabet[group & 63];
  }
  return text;
}
