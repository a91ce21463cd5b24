// The stored form of secrets the server must read back in plain text (the
// local administration password, ODBC passwords, S/KEY pass phrases): each
// byte exclusive-or'd with byte (i mod 32) of the scramble key, then written
// as upper-case hexadecimal, two digits a byte. This hides a value from
// casual reading only; it is no encryption.
//
// The key is process-wide. It starts as the built-in default, which the
// administration program shares so that each reads the other's values; the
// settings store may replace it with SetScrambleKey at start-up.
// Thread rule: any thread; the key is read and replaced under a lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::size_t kScrambleKeySize = 32;
using ScrambleKey = std::array<std::uint8_t, kScrambleKeySize>;

// The built-in key.
const ScrambleKey& DefaultScrambleKey();

// Replaces the process-wide key; values written under another key are no
// longer readable.
void SetScrambleKey(const ScrambleKey& key);
ScrambleKey CurrentScrambleKey();

// The scrambled form of plain, exactly twice as long; empty for empty.
std::string ScrambleValue(std::string_view plain);

// The plain text of a scrambled form. Characters that are no hexadecimal
// digits are skipped, an unpaired last digit is dropped, and the text ends
// at the first zero byte it decodes to, as a stored text would.
std::string UnscrambleValue(std::string_view scrambled);
