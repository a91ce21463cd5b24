#include "server/runtime/crc32.h"

#include <zlib.h>

RCRC32& RCRC32::Update(const void* data, std::size_t count) {
  // zlib answers a null buffer with its start value, not with the running one.
  if (count == 0) return *this;
  // zlib inverts on entry and on exit; inverting around it gives the raw
  // table-driven update.
  value_ = ~static_cast<std::uint32_t>(
      crc32_z(~static_cast<uLong>(value_) & 0xFFFFFFFFu, static_cast<const Bytef*>(data), count));
  return *this;
}
