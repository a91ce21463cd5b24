/*
 * Turns command arguments and transfer figures into checked values and display text. The numeric
 * parsers share ReadDecimal, which advances a position through the text and refuses overflow; the
 * wrappers add their own ranges and separators. Two pairs work in sequence: SplitListArgument
 * feeds ListingOptions, and SplitUniqueName feeds UniqueNameCandidate, which is called with a
 * rising round until a name is free.
 */
#include "server/session/transfer_args.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads a decimal at pos (blanks first, an optional sign), as scanf's %d
// does; false when no digit follows or the value leaves the 64-bit range.
bool ReadDecimal(std::string_view text, std::size_t& pos, bool allowSign, std::int64_t& value) {
  while (pos < text.size() && (IsBlank(text[pos]) || text[pos] == '\r' || text[pos] == '\n')) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
    // Where signs are not allowed, "+5" fails just as "-5" does.
    if (!allowSign) return false;
    negative = text[pos] == '-';
    ++pos;
  }
  if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
  std::uint64_t magnitude = 0;
  // The negative range reaches one further than the positive one: 2^63 against 2^63 - 1.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
    // Tested before the multiplication, so magnitude cannot pass the limit. After
    // 922337203685477580 a positive number may still take a 7, as (limit - 7) / 10 is that same
    // value; for an 8 the quotient is one less and the read fails.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
    ++pos;
  }
  // The negation is done unsigned because 2^63, the magnitude of the lowest value, has no positive
  // signed form.
  value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

template <std::size_t N>
bool ReadByteList(std::string_view text, char separator, std::array<int, N>& numbers) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) {
      // The separator must follow the number directly, since ReadDecimal skips blanks before a
      // number but not after it: "10, 0" reads, "10 ,0" fails. After a failure the numbers read so
      // far stay in the array.
      if (pos >= text.size() || text[pos] != separator) return false;
      ++pos;
    }
    std::int64_t value = 0;
    if (!ReadDecimal(text, pos, true, value) || value < 0 || value > 255) return false;
    numbers[i] = static_cast<int>(value);
  }
  return true;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool ParsePortArgument(std::string_view argument, std::array<int, 6>& numbers) {
  return ReadByteList(argument, ',', numbers);
}

bool ParseDottedAddress(std::string_view text, std::array<int, 4>& numbers) {
  return ReadByteList(text, '.', numbers);
}

PortTargetCheck CheckPortTarget(std::string_view address, int port, std::string_view clientAddress,
                                bool blockBounce) {
  if (blockBounce && address != clientAddress) return PortTargetCheck::kForeignAddress;
  if (port < 1024) return PortTargetCheck::kPrivilegedPort;
  return PortTargetCheck::kAllowed;
}

TransferType ParseTransferType(std::string_view argument) {
  std::size_t pos = 0;
  while (pos < argument.size() && IsBlank(argument[pos])) ++pos;
  if (pos >= argument.size()) return TransferType::kUnknown;
  switch (Upper(argument[pos])) {
    case 'A':
      return TransferType::kAscii;
    case 'I':
      return TransferType::kBinary;
    case 'L': {
      ++pos;
      std::int64_t bits = 0;
      // Reading from just after the L accepts "L8" and "L 8" alike; a bare "L" has no digit and is
      // unknown.
      if (ReadDecimal(argument, pos, true, bits) && bits == 8) return TransferType::kBinary;
      return TransferType::kUnknown;
    }
    default:
      return TransferType::kUnknown;
  }
}

bool ParseSigned64(std::string_view text, std::int64_t& value) {
  std::size_t pos = 0;
  return ReadDecimal(text, pos, true, value);
}

bool ParseUnsigned32(std::string_view text, std::uint32_t& value) {
  std::size_t pos = 0;
  std::int64_t read = 0;
  // The lower bound needs no test, as a sign was already refused. value is written only on
  // success.
  if (!ReadDecimal(text, pos, false, read) || read > std::numeric_limits<std::uint32_t>::max()) return false;
  value = static_cast<std::uint32_t>(read);
  return true;
}

void SplitListArgument(std::string_view argument, std::string& options, std::string& path) {
  constexpr std::size_t kOptionChars = 253;
  std::size_t pos = 0;
  for (;;) {
    while (pos < argument.size() && IsBlank(argument[pos])) ++pos;
    // Stops at the first token without a dash, after its leading blanks. For "-1 *.zip" pos is 3,
    // so the options are "-1 " with the blank and the path is "*.zip".
    if (pos >= argument.size() || argument[pos] != '-') break;
    while (pos < argument.size() && !IsBlank(argument[pos])) ++pos;
  }
  // The cut shortens the options only; the path still starts at pos.
  options.assign(argument.substr(0, std::min(pos, kOptionChars)));
  path.assign(argument.substr(pos));
}

std::string ListingOptions(std::string options, bool longList, bool nlstListDirs) {
  if (longList) {
    if (options.empty()) options = "a";
    options += "l";
  } else if (options.empty() && !nlstListDirs) {
    options = "e";
  }
  return options;
}

std::string ShownFileName(std::string_view path) {
  std::size_t cut = path.rfind('/');
  // A backslash counts only when the path has no '/': "a/b\c" is shown as "b\c".
  if (cut == std::string_view::npos) cut = path.rfind('\\');
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string RateText(std::int64_t bytes, std::int64_t elapsedMs, std::string_view suffix) {
  // No elapsed time, or a negative one, counts as 1 ms, which keeps the division below from
  // dividing by zero.
  const double seconds = static_cast<double>(elapsedMs > 0 ? elapsedMs : 1) * 0.001;
  const double rate = static_cast<double>(bytes) / seconds;
  const std::string tail(suffix);
  char buffer[200];
  const char* format = rate > 100000 ? " (%.0f kB/sec - %" PRId64 " Bytes%s)"
                       : rate > 10000 ? " (%.1f kB/sec - %" PRId64 " Bytes%s)"
                       : rate > 1000  ? " (%.2f kB/sec - %" PRId64 " Bytes%s)"
                                      : " (%.0f Bytes/sec - %" PRId64 " Bytes%s)";
  // Uses the same limit of 1000 as the choice of format, so the number and its unit agree. 10
  // bytes in 6 ms are 1666.7 bytes per second, shown as 1.63 kB/sec.
  const double shown = rate > 1000 ? rate / 1024 : rate;
  std::snprintf(buffer, sizeof buffer, format, shown, bytes, tail.c_str());
  return buffer;
}

std::int32_t AdaptedReceiveTimeout(std::uint64_t bytes, std::uint64_t bytesAtLastCheck, std::int64_t elapsedMs,
                                   std::int32_t timeout) {
  constexpr std::int32_t kLowest = 90;
  constexpr std::int32_t kStep = 10;
  // The comparison with bytesAtLastCheck comes before the subtraction, which is unsigned and would
  // wrap to a huge value if the counter were behind.
  if (bytes <= 5000 || bytes <= bytesAtLastCheck || bytes - bytesAtLastCheck <= 3000) return timeout;
  // The added 10 ms keep the divisor above zero even when the elapsed time is 0 or negative.
  const double rate = static_cast<double>(bytes) / static_cast<double>(std::max<std::int64_t>(elapsedMs, 0) + 10);
  // The floor is tested before the step, so 91 becomes 81 while 90 stays. -1, no time-out, is
  // below the floor and stays too.
  return rate > 0.6 && timeout > kLowest ? timeout - kStep : timeout;
}

std::string DriveRootOf(std::string_view realFolder) {
  if (realFolder.size() >= 3 && realFolder[1] == ':' && realFolder[2] == '\\')
    return std::string(realFolder.substr(0, 3));
  if (realFolder.size() > 2 && realFolder[0] == '\\' && realFolder[1] == '\\') {
    // The search starts behind the two leading backslashes, so it finds the end of the server
    // name. "\\srv" has none and yields an empty root.
    const std::size_t server = realFolder.find('\\', 2);
    if (server == std::string_view::npos) return {};
    const std::size_t share = realFolder.find('\\', server + 1);
    if (share == std::string_view::npos) return std::string(realFolder) + "\\";
    return std::string(realFolder.substr(0, share + 1));
  }
  return {};
}

void SplitUniqueName(std::string_view name, std::string& base, std::string& extension) {
  constexpr std::size_t kExtensionChars = 100;
  constexpr std::size_t kNameChars = 199;
  const std::size_t dot = name.find('.');
  extension.clear();
  if (dot != std::string_view::npos) extension.assign(name.substr(dot + 1, kExtensionChars));
  // The extension is cut first because the base gets what it leaves of 199, at least 99
  // characters. Without a dot, dot is npos and min picks the limit.
  base.assign(name.substr(0, std::min(dot, kNameChars - extension.size())));
}

std::string UniqueNameCandidate(std::string_view base, std::string_view extension, long round) {
  constexpr std::size_t kNameChars = 199;
  char number[24];
  if (base.empty() && extension.empty()) {
    std::snprintf(number, sizeof number, "FTP%05ld", round);
    return number;
  }
  number[0] = '\0';
  if (round != 0) std::snprintf(number, sizeof number, "%ld", round);
  const std::string tail = std::string(number) + (extension.empty() ? "" : "." + std::string(extension));
  // The tail is kept whole and the base gives way: round 42 without an extension leaves 197
  // characters for it. The test keeps the unsigned subtraction from wrapping when a tail is longer
  // than the limit.
  const std::size_t room = tail.size() < kNameChars ? kNameChars - tail.size() : 0;
  return std::string(base.substr(0, room)) + tail;
}
