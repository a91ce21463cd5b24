// Fuzzes the argument readers of the transfer commands with whole command
// lines as a client sends them: PORT's six numbers, REST's offset, ALLO's
// size, TYPE, and the dotted address text, each behind the argument cut
// the dispatcher makes. Besides not crashing, what a reader accepts must
// be in range and read back the same from its own canonical text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "server/session/command_intake.h"
#include "server/session/transfer_args.h"

namespace {

using fuzz::Check;

template <std::size_t N>
std::string Joined(const std::array<int, N>& numbers, char separator) {
  std::string text;
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) text += separator;
    text += std::to_string(numbers[i]);
  }
  return text;
}

template <std::size_t N>
void CheckByteList(const std::array<int, N>& numbers, char separator,
                   bool (*parse)(std::string_view, std::array<int, N>&)) {
  for (int n : numbers) Check(n >= 0 && n <= 255);
  std::array<int, N> again{};
  Check(parse(Joined(numbers, separator), again) && again == numbers);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  // The dispatcher's cut for PORT; the other commands cut shorter.
  const std::string argument = CommandArgument(line, 2047);

  std::array<int, 6> port{};
  if (ParsePortArgument(argument, port)) CheckByteList<6>(port, ',', ParsePortArgument);

  std::array<int, 4> address{};
  if (ParseDottedAddress(argument, address)) CheckByteList<4>(address, '.', ParseDottedAddress);

  std::int64_t offset = 0;
  if (ParseSigned64(argument, offset)) {
    std::int64_t again = 0;
    Check(ParseSigned64(std::to_string(offset), again) && again == offset);
  }

  std::uint32_t bytes = 0;
  if (ParseUnsigned32(argument, bytes)) {
    std::uint32_t again = 0;
    Check(ParseUnsigned32(std::to_string(bytes), again) && again == bytes);
  }

  (void)ParseTransferType(argument);
  return 0;
}
