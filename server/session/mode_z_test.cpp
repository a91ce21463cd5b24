/*
 * Checks the stream class against itself and against zlib's own one-call reader. Deflate and
 * Inflate play the session's part, with the same call loops as a download and an upload, and the
 * tests feed them generated data at several levels and block sizes. Damaged, cut and overlong
 * streams follow, then the option parser and the level cap.
 */
#include "server/session/mode_z.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The seed fixes the sequence, so a failure repeats with the same bytes. The data hardly
// compresses, which makes the stream about as long as the source.
Bytes Random(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes data(size);
  for (auto& b : data) b = static_cast<std::uint8_t>(generator());
  return data;
}

// The phrase has 56 characters, so steps of 7 alone would visit just 8 of them. Adding i / 13
// shifts the pattern by one every 13 bytes: index 13 gives 92, and so character 36. The result is
// varied but still compresses well.
Bytes Text(std::size_t size) {
  const std::string words = "the quick brown fox jumps over the lazy dog 0123456789\r\n";
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(words[(i * 7 + i / 13) % words.size()]);
  return data;
}

// A download: one Process per block read, then finish until the stream
// ends and gives no more output.
Bytes Deflate(const Bytes& source, int level, std::size_t block = RModeZ::kBlockSize) {
  // An empty source skips the block loop and still yields a complete stream from the finish calls.
  RModeZ z(true, RModeZ::kBlockSize, level);
  Bytes out;
  const std::uint8_t* produced = nullptr;
  std::uint32_t length = 0;
  for (std::size_t at = 0; at < source.size(); at += block) {
    const auto n = static_cast<std::uint32_t>(std::min(block, source.size() - at));
    // Compression answers kZOk even when the output buffer is full. What zlib still holds comes
    // out with later blocks or the finish calls.
    EXPECT_EQ(z.Process(source.data() + at, n, produced, length, false), RModeZ::kZOk);
    out.insert(out.end(), produced, produced + length);
  }
  int result = RModeZ::kZOk;
  // The limit makes a stream that never ends fail the check below instead of hanging the test.
  for (int calls = 0; calls < 1000; ++calls) {
    result = z.Process(nullptr, 0, produced, length, true);
    EXPECT_NE(result, RModeZ::kZError);
    out.insert(out.end(), produced, produced + length);
    // The call that ends the stream can still carry bytes, so one more empty call confirms that
    // nothing is left.
    if (result == RModeZ::kZStreamEnd && length == 0) break;
  }
  EXPECT_EQ(result, RModeZ::kZStreamEnd);
  return out;
}

// An upload: each received block, then empty calls while more output waits.
// Returns the last result.
int Inflate(const Bytes& stream, std::size_t block, Bytes& out) {
  RModeZ z(false, RModeZ::kBlockSize, RModeZ::kDefaultLevel);
  const std::uint8_t* produced = nullptr;
  std::uint32_t length = 0;
  int result = RModeZ::kZOk;
  // Stops at the end of the stream, so blocks after it are not fed in.
  for (std::size_t at = 0; at < stream.size() && result != RModeZ::kZStreamEnd; at += block) {
    const auto n = static_cast<std::uint32_t>(std::min(block, stream.size() - at));
    result = z.Process(stream.data() + at, n, produced, length, false);
    for (int calls = 0;; ++calls) {
      // Checked before the output is taken: an error ends the upload at once, and out keeps what
      // earlier calls gave.
      if (result == RModeZ::kZError) return result;
      out.insert(out.end(), produced, produced + length);
      if (result != RModeZ::kZMoreOutput || calls > 100000) break;
      result = z.Process(nullptr, 0, produced, length, false);
    }
  }
  return result;
}

TEST(ModeZTest, RoundTripsAcrossBlockBoundaries) {
  struct Source {
    const char* name;
    Bytes data;
  };
  const Source sources[] = {
      {"empty", {}},
      {"one byte", {0x42}},
      {"text over three blocks", Text(3 * RModeZ::kBlockSize + 17)},
      // Incompressible: the final flush needs more than one output buffer.
      {"random", Random(5 * RModeZ::kBlockSize + 3, 1)},
  };
  for (const Source& source : sources) {
    for (int level : {0, 1, 6, ModeZLevelToUse(9)}) {
      for (std::size_t block : {std::size_t{1000}, std::size_t{RModeZ::kBlockSize}}) {
        SCOPED_TRACE(std::string(source.name) + " level " + std::to_string(level) + " block " + std::to_string(block));
        const Bytes stream = Deflate(source.data, level, block);

        // zlib itself reads it as one complete stream.
        Bytes plain(source.data.size() + 1);
        // Holds the buffer size going in and the plain length coming out. The spare byte lets a
        // stream that is one byte too long show up as a difference, and gives the empty source a
        // real buffer.
        uLongf plainLength = plain.size();
        ASSERT_EQ(uncompress(plain.data(), &plainLength, stream.data(), stream.size()), Z_OK);
        plain.resize(plainLength);
        EXPECT_EQ(plain, source.data);

        // Single bytes split the header and trailer, 777 falls out of step with the blocks, and
        // 32769 makes the input buffer grow when the stream is long enough.
        for (std::size_t received : {std::size_t{1}, std::size_t{777}, std::size_t{RModeZ::kBlockSize + 1}}) {
          if (received == 1 && stream.size() > 4096) continue;  // byte by byte only for the small ones
          Bytes back;
          EXPECT_EQ(Inflate(stream, received, back), RModeZ::kZStreamEnd) << received;
          EXPECT_EQ(back, source.data) << received;
        }
      }
    }
  }
}

TEST(ModeZTest, CompressionLevelsDiffer) {
  // 131072 bytes, so level 1 must come out below 32768.
  const Bytes data = Text(4 * RModeZ::kBlockSize);
  const Bytes stored = Deflate(data, 0);
  const Bytes fast = Deflate(data, 1);
  const Bytes best = Deflate(data, 6);
  // Stored data still gains the stream header, block headers and trailer.
  EXPECT_GT(stored.size(), data.size());  // level 0 stores
  EXPECT_LT(fast.size(), data.size() / 4);
  EXPECT_LE(best.size(), fast.size());
}

TEST(ModeZTest, ABigBurstComesOutInFullBuffers) {
  // Highly compressible: one small input holds many output buffers.
  const Bytes zeros(20 * RModeZ::kBlockSize, 0);
  // 655360 zeros shrink so far that the whole stream goes in with a single call.
  const Bytes stream = Deflate(zeros, 6);
  RModeZ z(false, RModeZ::kBlockSize, 6);
  const std::uint8_t* produced = nullptr;
  std::uint32_t length = 0;
  int result = z.Process(stream.data(), static_cast<std::uint32_t>(stream.size()), produced, length, false);
  // Counts the call above, which already filled the first buffer.
  int calls = 1;
  std::size_t total = length;
  while (result == RModeZ::kZMoreOutput && calls < 100) {
    EXPECT_LE(length, RModeZ::kBlockSize);
    result = z.Process(nullptr, 0, produced, length, false);
    total += length;
    ++calls;
  }
  EXPECT_EQ(result, RModeZ::kZStreamEnd);
  EXPECT_EQ(total, zeros.size());
  // Twenty full buffers need at least twenty calls. The end may be reported with the last of them
  // or by one more empty call, so the exact number is left open.
  EXPECT_GE(calls, 20);
}

TEST(ModeZTest, BrokenStreamsAreRefusedOrNeverEnd) {
  const Bytes data = Random(2 * RModeZ::kBlockSize, 7);
  const Bytes good = Deflate(Text(2 * RModeZ::kBlockSize), 6);
  struct Case {
    const char* name;
    Bytes stream;
    int last;  // the result that ends the upload
  };
  Bytes badHeader = good;
  // The first byte names the compression method, so inflate refuses the stream before giving any
  // output.
  badHeader[0] ^= 0xFF;
  Bytes badTrailer = good;
  badTrailer.back() ^= 0x01;  // Adler-32 mismatch
  Bytes badBody = Deflate(data, 1);
  // The damage keeps away from both ends. Header and trailer stay intact, and the error must come
  // from the blocks or from the checksum over their output.
  for (std::size_t i = 10; i < badBody.size() - 10; i += 97) badBody[i] ^= 0x5A;
  // Takes the four checksum bytes and the last byte of the compressed data.
  Bytes cut(good.begin(), good.end() - 5);
  Bytes trailing = good;
  // The extra bytes stay pending, but Process reports the end of the stream before it looks at
  // pending input.
  trailing.insert(trailing.end(), {'x', 'y', 'z'});
  const Case cases[] = {
      {"bad header", badHeader, RModeZ::kZError},
      {"bad trailer", badTrailer, RModeZ::kZError},
      {"bad body", badBody, RModeZ::kZError},
      {"plain text", Text(500), RModeZ::kZError},
      {"cut short", cut, RModeZ::kZOk},  // never reaches its end: the upload fails
      {"trailing bytes", trailing, RModeZ::kZStreamEnd},
  };
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_EQ(Inflate(c.stream, 1000, out), c.last) << c.name;
  }
}

TEST(ModeZTest, OptsLevelOption) {
  struct Row {
    const char* argument;
    bool ok;
    int given;
  };
  // "MODE Z LEVEL " loses its last blank to trimming and is then shorter than the 13-character
  // prefix. Two blanks before the digit are accepted.
  const Row rows[] = {
      {"MODE Z LEVEL 9", true, 9},    {"mode z level 0", true, 0},  {"  Mode Z Level 5  ", true, 5},
      {"MODE Z LEVEL 10", false, 0},  {"MODE Z LEVEL -1", false, 0}, {"MODE Z LEVEL ", false, 0},
      {"MODE Z LEVEL x", false, 0},   {"MODE Z LEVEL 5x", false, 0}, {"MODE Z LEVEL  5", true, 5},
      {"UTF8 ON", false, 0},          {"", false, 0},
  };
  for (const Row& row : rows) {
    int given = -1;
    EXPECT_EQ(ParseModeZLevelOption(row.argument, given), row.ok) << row.argument;
    // A refused argument leaves given without meaning, so the zeros in those rows are not
    // compared.
    if (row.ok) {
      EXPECT_EQ(given, row.given) << row.argument;
    }
  }
  // The parser reports 9 as given; only the level used is capped.
  EXPECT_EQ(ModeZLevelToUse(9), 6);
  EXPECT_EQ(ModeZLevelToUse(6), 6);
  EXPECT_EQ(ModeZLevelToUse(1), 1);
}

}  // namespace
