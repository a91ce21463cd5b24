/*
 * Turns a zlib stream into repeatable steps: Process puts new bytes behind those still unread,
 * runs zlib once into one output buffer of fixed size, and keeps the unread rest for the next
 * call. Its result tells the caller whether to call again. A separate parser reads the level a
 * client asks for.
 */
#include "server/session/mode_z.h"

#include <algorithm>
#include <cstring>

#include "server/runtime/text_utils.h"

RModeZ::RModeZ(bool compress, std::uint32_t outputSize, int level)
    : compress_(compress), input_(kBlockSize), output_(outputSize > 0 ? outputSize : kBlockSize) {
  // A failed set-up leaves the stream unusable; Process then reports an
  // error instead of handing zlib a half-made state.
  const int result = compress_ ? deflateInit(&stream_, std::clamp(level, 0, 9)) : inflateInit(&stream_);
  ready_ = result == Z_OK;
}

RModeZ::~RModeZ() {
  if (!ready_) return;
  if (compress_) {
    deflateEnd(&stream_);
  } else {
    inflateEnd(&stream_);
  }
}

int RModeZ::Process(const void* input, std::uint32_t length, const std::uint8_t*& output,
                   std::uint32_t& outputLength, bool finish) {
  output = output_.data();
  outputLength = 0;
  if (!ready_) return kZError;

  if (length > 0) {
    const std::uint64_t needed = std::uint64_t{pending_} + length;
    // With 100 bytes pending and 32768 new, 32868 are needed and the buffer grows to 65536.
    if (needed > input_.size()) {
      // Whole blocks plus one, keeping the pending bytes at the front.
      input_.resize(static_cast<std::size_t>((needed / kBlockSize) * kBlockSize + kBlockSize));
    }
    std::memcpy(input_.data() + pending_, input, length);
    pending_ += length;
  }

  // Set afresh on each call, since a resize may have moved the input buffer.
  stream_.next_in = input_.data();
  stream_.avail_in = pending_;
  stream_.next_out = output_.data();
  stream_.avail_out = static_cast<uInt>(output_.size());

  int result;
  if (compress_) {
    // Once zlib has been given Z_FINISH it accepts no other flush mode, so the request is
    // remembered.
    if (finish) finishing_ = true;
    result = deflate(&stream_, finishing_ ? Z_FINISH : Z_NO_FLUSH);
  } else {
    result = inflate(&stream_, Z_NO_FLUSH);
  }
  // Z_BUF_ERROR only means that no progress was possible, as on an empty call with nothing left to
  // give.
  if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return kZError;

  outputLength = static_cast<std::uint32_t>(output_.size() - stream_.avail_out);
  const std::uint32_t consumed = pending_ - stream_.avail_in;
  if (consumed > 0 && stream_.avail_in > 0) {
    std::memmove(input_.data(), input_.data() + consumed, stream_.avail_in);
  }
  pending_ = stream_.avail_in;

  if (result == Z_STREAM_END) return kZStreamEnd;
  if (compress_) return kZOk;
  // A full output buffer may leave more inside zlib even when no input is pending.
  return (stream_.avail_out == 0 || pending_ > 0) ? kZMoreOutput : kZOk;
}

bool ParseModeZLevelOption(std::string_view argument, int& given) {
  constexpr std::string_view kPrefix = "MODE Z LEVEL ";
  std::string text(argument);
  TrimString(text);
  if (text.size() <= kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (FoldUpper(text[i]) != kPrefix[i]) return false;
  }
  const std::size_t at = text.find_first_not_of(" \t", kPrefix.size());
  // The digit must be the last character: "10" fails here, while extra blanks before a single
  // digit pass.
  if (at != text.size() - 1) return false;
  const char digit = text.back();
  if (digit < '0' || digit > '9') return false;
  given = digit - '0';
  return true;
}
