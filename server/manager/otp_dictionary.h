// The 2048-word dictionary of the six-word one-time-password form (RFC 2289).
//
// Entries 0 to 570 are the words of 1 to 3 letters, entries 571 to 2047 the
// four-letter words, each group in ascending order, all upper case. Constant
// data; any thread.
#pragma once

#include <string_view>

constexpr int kOtpWordCount = 2048;
constexpr int kOtpFirstLongWord = 571;  // first four-letter word

// The word at index (0 to 2047).
std::string_view OtpWord(int index);

// Binary search for an upper-case word among entries first..last (inclusive);
// only the first 4 letters count. Returns the index, or -1.
int OtpFindWord(std::string_view word, int first, int last);
