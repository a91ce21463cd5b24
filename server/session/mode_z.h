// RModeZ: the MODE Z stream of one data connection. Downloads and listings
// are deflated, uploads inflated, one block at a time, in the zlib stream
// format (header and Adler-32 trailer).
//
// Created by the session when a data connection becomes ready while MODE Z
// is on and deleted when the transfer ends or is aborted; the session owns
// it. Server thread only.
//
// Download (compress):
//   RModeZ z(true, RModeZ::kBlockSize, level);
//   for each block read:  z.Process(block, n, out, outLen, false)  -> send out
//   source exhausted:     z.Process(nullptr, 0, out, outLen, true) -> send out,
//                         repeat until it gives kZStreamEnd and no output
// Upload (decompress):
//   int r = z.Process(block, n, out, outLen, false);   -> write out
//   while (r == RModeZ::kZMoreOutput) r = z.Process(nullptr, 0, out, outLen, false);
//   kZStreamEnd: the stream is complete; later data is not part of it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <zlib.h>

class RModeZ {
 public:
  enum Result : int {
    kZOk = 0,
    kZError = 1,
    kZMoreOutput = 2,  // decompress only: call again with no input
    kZStreamEnd = 3,
  };
  static constexpr std::uint32_t kBlockSize = 0x8000;
  static constexpr int kDefaultLevel = 6;

  // level 0 to 9 for compression; ignored for decompression.
  RModeZ(bool compress, std::uint32_t outputSize, int level);
  ~RModeZ();
  RModeZ(const RModeZ&) = delete;
  RModeZ& operator=(const RModeZ&) = delete;

  // One step over the pending input plus these length bytes. The output
  // stays valid until the next call. finish (compress only) asks for the
  // end of the stream and stays asked: call again with no input until
  // kZStreamEnd. A stream whose set-up failed answers kZError.
  [[nodiscard]] int Process(const void* input, std::uint32_t length, const std::uint8_t*& output,
                            std::uint32_t& outputLength, bool finish);

  bool compress() const { return compress_; }
  std::uint32_t pending() const { return pending_; }

 private:
  bool compress_;
  bool ready_ = false;  // the zlib stream was set up
  std::vector<std::uint8_t> input_;
  std::vector<std::uint8_t> output_;
  z_stream stream_{};
  std::uint32_t pending_ = 0;  // unconsumed bytes at the front of input_
  bool finishing_ = false;
};

// OPTS MODE Z LEVEL n: true when the trimmed argument is "MODE Z LEVEL "
// (any letter case) followed by one digit, 0 to 9; given is that
// number, which the reply shows. The level used is ModeZLevelToUse(given).
[[nodiscard]] bool ParseModeZLevelOption(std::string_view argument, int& given);
// Levels above 6 cost much more time for little gain, so they run as 6.
constexpr int ModeZLevelToUse(int given) { return given > 6 ? 6 : given; }
