// The pure parts of the data-connection and transfer commands: reading
// their arguments, the PORT target checks, the ls options of LIST and NLST,
// the shown file name, the rate text of transfer log lines, the adaptive
// packet time-out, the drive root ALLO measures and the candidate names of
// STOU.
//
// Free functions without state; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Six decimal numbers separated by commas (blanks before a number are
// allowed), each 0 to 255; what follows the sixth is ignored.
[[nodiscard]] bool ParsePortArgument(std::string_view argument, std::array<int, 6>& numbers);

// Four dotted decimal numbers of an IPv4 address text, each 0 to 255.
[[nodiscard]] bool ParseDottedAddress(std::string_view text, std::array<int, 4>& numbers);

enum class PortTargetCheck { kAllowed, kForeignAddress, kPrivilegedPort };
// Where a PORT command may send the data connection: only back to the
// client unless site-to-site transfers are allowed (blockBounce off), and
// never to a port below 1024.
PortTargetCheck CheckPortTarget(std::string_view address, int port, std::string_view clientAddress,
                                bool blockBounce);

enum class TransferType { kAscii, kBinary, kUnknown };
// TYPE: A, I, or L followed by 8 (with or without a blank); letter case
// ignored.
TransferType ParseTransferType(std::string_view argument);

// A signed 64-bit decimal with blanks before it; false when none is there
// or it does not fit.
[[nodiscard]] bool ParseSigned64(std::string_view text, std::int64_t& value);
// An unsigned 32-bit decimal with blanks before it; a sign or a value that
// does not fit fails.
[[nodiscard]] bool ParseUnsigned32(std::string_view text, std::uint32_t& value);

// Splits the argument of LIST or NLST into its ls options (every leading
// token that starts with '-', with the blanks between them, at most 253
// characters) and the path argument (the rest).
void SplitListArgument(std::string_view argument, std::string& options, std::string& path);
// The option letters a listing runs with: LIST adds "l" (to "a" when no
// options were given); NLST without options lists with "e" unless the
// domain wants folders listed too.
std::string ListingOptions(std::string options, bool longList, bool nlstListDirs);

// The part of a path after its last '/', else after its last '\', else all.
std::string ShownFileName(std::string_view path);

// " (1.63 kB/sec - 10 Bytes, suffix)" style rate text of a transfer log
// line: bytes moved in elapsedMs milliseconds.
std::string RateText(std::int64_t bytes, std::int64_t elapsedMs, std::string_view suffix);

// The adaptive packet time-out: the receive time-out (seconds, -1 none) of
// an upload's data connection after a progress check, which runs every
// third second. A steady upload (more than 5000 bytes in all, more than
// 3000 since the last check, above 0.6 bytes per millisecond since the
// transfer started) lowers a time-out above 90 s by 10 s; else it stays.
std::int32_t AdaptedReceiveTimeout(std::uint64_t bytes, std::uint64_t bytesAtLastCheck, std::int64_t elapsedMs,
                                   std::int32_t timeout);

// The root whose free space ALLO reports: "X:\" for a drive path, the share
// root with its trailing '\' for \\server\share\..., else empty.
std::string DriveRootOf(std::string_view realFolder);

// The name STOU tries in round i: base, the number (none for 0) and
// "." + extension when there is one, the base shortened so that the name
// stays within 199 characters. With neither base nor extension it is
// "FTP" and the number in five digits.
std::string UniqueNameCandidate(std::string_view base, std::string_view extension, long round);
// Splits a file name at its first '.' into base and extension, with the
// extension cut to 100 and the base to 199 less the extension.
void SplitUniqueName(std::string_view name, std::string& base, std::string& extension);
