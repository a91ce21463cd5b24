// Running CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320), used for
// transfer checksums (XCRC and on-the-fly sums of uploads and downloads).
//
// Update applies no inversion of its own: start from 0xFFFFFFFF and invert
// the final value to get the usual CRC-32. The raw form lets a transfer keep
// one running value across blocks and stop at any point.
// Thread rule: one object per transfer; not shared.
#pragma once

#include <cstddef>
#include <cstdint>

class RCRC32 {
 public:
  explicit RCRC32(std::uint32_t start = 0xFFFFFFFFu) : value_(start) {}

  // Runs the CRC over count bytes, from and into the running value.
  RCRC32& Update(const void* data, std::size_t count);

  std::uint32_t Value() const { return value_; }

 private:
  std::uint32_t value_;
};
