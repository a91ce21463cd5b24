// Fuzzes MODE Z as the session drives it. The input's first byte picks the
// run:
// - inflation: the rest is an upload's compressed stream, fed in blocks of
//   the sizes a data socket delivers, each block drained while the stream
//   reports more output, as the upload loop does. What comes out is bounded
//   by zlib's largest ratio, so no stream makes an upload loop run on.
// - round trip: the rest is a download's file, deflated block by block at
//   the level the byte names and finished; inflating that stream must give
//   the file back exactly.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "server/session/mode_z.h"

namespace {

using fuzz::Check;

// Deflate never expands more than 1032 to 1 in reverse; a little over for
// headers and the last partial block.
constexpr std::uint64_t kMaxRatio = 1040;

// Inflates the blocks into out (when given); false on a stream error.
bool Inflate(const std::vector<std::vector<std::uint8_t>>& blocks, std::vector<std::uint8_t>* out,
             std::uint64_t& produced, bool& ended) {
  RModeZ z(false, RModeZ::kBlockSize, RModeZ::kDefaultLevel);
  std::uint64_t consumed = 0;
  for (const std::vector<std::uint8_t>& block : blocks) {
    if (ended) break;  // bytes after the end of the stream are not the file's
    consumed += block.size();
    const std::uint8_t* output = nullptr;
    std::uint32_t length = 0;
    int result = z.Process(block.data(), static_cast<std::uint32_t>(block.size()), output, length, false);
    for (;;) {
      if (result == RModeZ::kZError) return false;
      if (result == RModeZ::kZStreamEnd) ended = true;
      Check(length <= RModeZ::kBlockSize);
      produced += length;
      if (out != nullptr) out->insert(out->end(), output, output + length);
      Check(produced <= kMaxRatio * consumed + RModeZ::kBlockSize);
      if (result != RModeZ::kZMoreOutput) break;
      result = z.Process(nullptr, 0, output, length, false);
    }
  }
  return true;
}

// Block sizes as receives and file reads give them (1 to 0x8000 bytes),
// taken from the input before the bytes they cut.
std::vector<std::size_t> Cuts(FuzzedDataProvider& in) {
  std::vector<std::size_t> cuts;
  for (int i = 0; i < 4; ++i) cuts.push_back(in.ConsumeIntegralInRange<std::size_t>(1, RModeZ::kBlockSize));
  return cuts;
}

std::vector<std::vector<std::uint8_t>> Blocks(const std::vector<std::uint8_t>& bytes, const std::vector<std::size_t>& cuts) {
  std::vector<std::vector<std::uint8_t>> blocks;
  for (std::size_t at = 0, i = 0; at < bytes.size(); ++i) {
    const std::size_t n = std::min(bytes.size() - at, cuts[i % cuts.size()]);
    blocks.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  return blocks;
}

void InflateUpload(FuzzedDataProvider& in) {
  const std::vector<std::size_t> cuts = Cuts(in);
  const std::vector<std::uint8_t> stream = in.ConsumeRemainingBytes<std::uint8_t>();
  std::uint64_t produced = 0;
  bool ended = false;
  (void)Inflate(Blocks(stream, cuts), nullptr, produced, ended);
}

void RoundTrip(FuzzedDataProvider& in) {
  const int level = in.ConsumeIntegralInRange<int>(0, 9);
  const std::vector<std::size_t> readCuts = Cuts(in);
  const std::vector<std::size_t> receiveCuts = Cuts(in);
  const std::vector<std::uint8_t> file = in.ConsumeRemainingBytes<std::uint8_t>();

  RModeZ z(true, RModeZ::kBlockSize, ModeZLevelToUse(level));
  std::vector<std::uint8_t> stream;
  const std::uint8_t* output = nullptr;
  std::uint32_t length = 0;
  for (const std::vector<std::uint8_t>& block : Blocks(file, readCuts)) {
    Check(z.Process(block.data(), static_cast<std::uint32_t>(block.size()), output, length, false) == RModeZ::kZOk);
    stream.insert(stream.end(), output, output + length);
  }
  // The source is exhausted: finish until the stream ends, bounded.
  int result = RModeZ::kZOk;
  for (int rounds = 0; result != RModeZ::kZStreamEnd; ++rounds) {
    Check(rounds < 1000);
    result = z.Process(nullptr, 0, output, length, true);
    Check(result != RModeZ::kZError);
    stream.insert(stream.end(), output, output + length);
  }

  std::vector<std::uint8_t> back;
  std::uint64_t produced = 0;
  bool ended = false;
  Check(Inflate(Blocks(stream, receiveCuts), &back, produced, ended));
  Check(ended && back == file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    InflateUpload(in);
  } else {
    RoundTrip(in);
  }
  return 0;
}
