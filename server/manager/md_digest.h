// MD4 and MD5 message digests (RFC 1320, RFC 1321).
//
// Our own code, not OpenSSL: the TLS libraries are bound at run time and may
// be missing, while password checks and one-time passwords must always work.
// Plain functions over a caller-owned context; no shared state, any thread.
//
//   MdContext ctx;
//   Md5Begin(ctx);
//   Md5Update(ctx, data, size);   // as often as needed
//   MdDigest digest = Md5Finish(ctx);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

using MdDigest = std::array<std::uint8_t, 16>;

// One layout for both digests.
struct MdContext {
  std::uint32_t state[4];     // chaining words
  std::uint32_t count[2];     // message length in bits, low word first
  std::uint8_t buffer[64];    // input not yet digested
};

void Md4Begin(MdContext& ctx);
void Md4Update(MdContext& ctx, const void* data, std::size_t size);
// Returns the digest and fills the whole context with zero bytes.
MdDigest Md4Finish(MdContext& ctx);

void Md5Begin(MdContext& ctx);
void Md5Update(MdContext& ctx, const void* data, std::size_t size);
MdDigest Md5Finish(MdContext& ctx);

// One-shot forms.
MdDigest Md4(std::string_view text);
MdDigest Md5(std::string_view text);

// Bytes as upper-case hexadecimal digits, high nibble first: the text form of
// digests and one-time passwords.
std::string UpperHex(std::span<const std::uint8_t> bytes);
