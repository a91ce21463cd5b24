// Random bytes from the system's source (the kernel's generator), for the
// secrets the programs make themselves.
//
// Thread rule: any thread.
#pragma once

#include <cstdint>

namespace plat {

// Fills length bytes at buffer. False when the source failed; the buffer
// is then unspecified and must not be used.
[[nodiscard]] bool RtlGenRandom(void* buffer, std::uint32_t length);

}  // namespace plat
