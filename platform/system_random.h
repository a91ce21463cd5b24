// Random bytes from the system's source (the kernel's generator), for the
// secrets the programs make themselves.
//
// Thread rule: any thread.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// Fills length bytes at buffer. False when the source failed; the buffer
// is then unspecified and must not be used.
[[nodiscard]] bool RtlGenRandom(void* buffer, std::uint32_t length);

// length random bytes as lower-case hex digits (twice as many), for names
// nobody else can choose beforehand; empty when the source failed.
std::string RandomHex(std::uint32_t length);

}  // namespace plat
