// The small text operations the converter shares: the old file's switch
// words, numbers, trimming, case-blind comparison and the key=value split.
//
// All texts are 8-bit, as the settings files hold them; only the letters a
// to z change case. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// TRUE, YES, ON, 1 give true and FALSE, NO, OFF, 0 false, in any case; any
// other text (blanks around a word included) gives false.
bool TextToBool(std::string_view text);
// The same words; any other text gives def, as the server reads a switch
// whose default is def.
bool TextToBool(std::string_view text, bool def);
// "1" or "0".
std::string BoolToText(bool value);
std::string IntToString(std::int64_t value);
// Leading white space, an optional sign and decimal digits, as strtol reads
// them; 0 without digits; held to the 32-bit range.
std::int32_t StringToInt(std::string_view text);
// Without the characters 1 to 32 (controls and the blank) at either end.
std::string TrimBlanks(std::string_view text);
std::string ToUpperText(std::string_view text);
bool SameTextNoCase(std::string_view a, std::string_view b);
std::string ReplaceCommasWithBars(std::string_view text);

// A status text with its count: "what (k/n)".
std::string CountedText(std::string_view what, int k, int n);

// key := the text before the first '=', value := the rest; both empty when
// the line has no '=' or begins with one.
void SplitKeyLine(std::string_view line, std::string& key, std::string& value);
// The key of a line, or empty when it has none (the rule of SplitKeyLine).
std::string_view KeyOfLine(std::string_view line);
