/*
 * Takes the text of MDTM and the SITE commands apart and converts between file times and calendar
 * text. The parsers work on views of the caller's text and return copies, so a result may outlive
 * its input. MDTM runs in two steps: parsing decides whether the argument carries a time at all,
 * and the conversion then rejects dates the calendar lacks. A SITE text is first matched to its
 * sub-command, and the whole text, command word included, then goes to the parser for it.
 * Malformed input yields a false, an empty or a fallback result.
 */
#include "server/session/file_command_args.h"

#include <cstdio>
#include <ctime>

#include "server/runtime/text_utils.h"

namespace {

constexpr std::size_t kPasswordChars = 99;
// File time of 1970-01-01, and units per second.
constexpr std::uint64_t kEpochFileTime = 116444736000000000ull;
constexpr std::uint64_t kUnitsPerSecond = 10000000ull;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strips blanks and tabs only; text made of nothing else becomes empty. The result still points
// into the caller's text.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The caller must make sure that from + count lies within the text and that the number fits an
// int. A count of 0 succeeds with 0, and after a failure value may hold the digits read so far.
bool Digits(std::string_view text, std::size_t from, std::size_t count, int& value) {
  value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Only the text is folded, so word must be given in capitals. A match needs no word end: "SETUP"
// starts with "SET".
bool StartsNoCase(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (FoldUpper(text[i]) != word[i]) return false;
  return true;
}

// Cuts before trimming, so leading blanks count towards the 99 characters.
std::string CutTrimmed(std::string_view text) {
  return std::string(Trim(text.substr(0, kPasswordChars)));
}

// Month must already be 1 to 12, as it indexes the table. February 2024 allows 29 days, February
// 2023 only 28.
bool DaysInMonthHold(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

// Each failed check returns result, the read form with the whole argument as its name. The time is
// collected in a separate object, so a half-read date never shows up in that answer.
RMdtmArgument ParseMdtmArgument(std::string_view argument) {
  RMdtmArgument result;
  result.fileName = std::string(argument);
  const std::size_t blank = argument.find(' ');
  // Fourteen digits, a blank and one more character make 16, the shortest set form. This also
  // keeps the fixed digit positions and argument[14] inside the text.
  if (blank == std::string_view::npos || argument.size() < 16 || blank < 14) return result;
  RMdtmArgument time;
  if (!Digits(argument, 0, 4, time.year) || !Digits(argument, 4, 2, time.month) ||
      !Digits(argument, 6, 2, time.day) || !Digits(argument, 8, 2, time.hour) ||
      !Digits(argument, 10, 2, time.minute) || !Digits(argument, 12, 2, time.second))
    return result;
  // Hour 24 and 31 February pass here on purpose of the two-step split: they stay a set form, and
  // MdtmFileTime refuses them, instead of being taken for a file name.
  if (time.year < 1980 || time.year > 2075 || time.month < 1 || time.month > 12 || time.day < 1 || time.day > 31 ||
      time.minute > 59 || time.second > 59)
    return result;
  const char mark = argument[14];
  if (mark == '+' || mark == '-') {
    // At most nine characters, the sign and eight digits, so the value cannot overflow an int. In
    // "+60 x" the cut at the blank leaves "+60".
    std::string_view number = argument.substr(14, 9);
    number = number.substr(0, number.find(' '));
    int value = 0;
    if (number.size() < 2 || !Digits(number, 1, number.size() - 1, value)) return result;
    if (mark == '-') value = -value;
    if (value < -1000 || value > 1000) return result;
    time.offsetMinutes = value;
  } else if (mark != ' ') {
    return result;
  }
  time.setForm = true;
  time.fileName = std::string(Trim(argument.substr(blank + 1)));
  return time;
}

// Expects fields that ParseMdtmArgument has accepted. The offset is in minutes: 00:30 on 1 January
// 2020 with +60 becomes 23:30 on 31 December 2019.
std::optional<std::uint64_t> MdtmFileTime(const RMdtmArgument& a) {
  // Without this check timegm would quietly carry 31 February over into March.
  if (a.hour > 23 || !DaysInMonthHold(a.year, a.month, a.day)) return std::nullopt;
  std::tm parts{};
  parts.tm_year = a.year - 1900;
  parts.tm_mon = a.month - 1;
  parts.tm_mday = a.day;
  parts.tm_hour = a.hour;
  parts.tm_min = a.minute;
  parts.tm_sec = a.second;
  return FileTimeOfSeconds(static_cast<std::int64_t>(timegm(&parts)) - std::int64_t{a.offsetMinutes} * 60);
}

// Signed arithmetic lets seconds before 1970 count down from the epoch value; one second adds
// 10000000 units.
std::uint64_t FileTimeOfSeconds(std::int64_t seconds) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(kEpochFileTime) +
                                    seconds * static_cast<std::int64_t>(kUnitsPerSecond));
}

// The division drops fractions of a second towards 1970, so half a second before it gives 0.
std::int64_t SecondsOfFileTime(std::uint64_t fileTime) {
  return (static_cast<std::int64_t>(fileTime) - static_cast<std::int64_t>(kEpochFileTime)) /
         static_cast<std::int64_t>(kUnitsPerSecond);
}

// Returns an empty string when gmtime_r cannot represent the time.
std::string FormatMdtmTime(std::uint64_t fileTime) {
  const std::time_t seconds = static_cast<std::time_t>(SecondsOfFileTime(fileTime));
  std::tm parts{};
  if (gmtime_r(&seconds, &parts) == nullptr) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

SiteCommand MatchSiteCommand(std::string_view text) {
  static constexpr std::pair<std::string_view, SiteCommand> kWords[] = {
      {"PSWD", SiteCommand::PSWD},   {"EXEC", SiteCommand::EXEC}, {"SET", SiteCommand::SET},
      {"MAINTENANCE", SiteCommand::MAINTENANCE}, {"INDEX", SiteCommand::INDEX}, {"ZONE", SiteCommand::ZONE},
      {"CHMOD", SiteCommand::CHMOD}, {"MSG", SiteCommand::MSG},
  };
  // The first match wins. No word here begins with another one; a new word that extends an
  // existing one must stand before it.
  for (const auto& [word, command] : kWords)
    if (StartsNoCase(text, word)) return command;
  return SiteCommand::None;
}

std::string SiteArgument(std::string_view text, std::size_t wordLength, std::size_t limit) {
  // substr throws when it starts past the end, so shorter text must leave here.
  if (text.size() <= wordLength) return {};
  return std::string(Trim(text.substr(wordLength, limit)));
}

bool ParsePswdArguments(std::string_view text, std::string& oldPassword, std::string& newPassword) {
  const std::size_t first = text.find('"');
  const std::size_t last = text.rfind('"');
  const std::size_t middle = text.find("\" \"");
  // The quoted form needs exactly one quote-blank-quote separator. In PSWD "a" "b" first is 5,
  // middle 7 and last 11, which gives one character from 6 and one from 10.
  if (first != std::string_view::npos && first != last && middle != std::string_view::npos && middle != first &&
      text.find("\" \"", middle + 1) == std::string_view::npos && middle + 2 <= last) {
    oldPassword = CutTrimmed(text.substr(first + 1, middle - first - 1));
    // When the last quote belongs to the separator itself, the length is 0 instead of an unsigned
    // wrap.
    newPassword = CutTrimmed(text.substr(middle + 3, last >= middle + 3 ? last - middle - 3 : 0));
    return true;
  }
  // Without quotes the old password is the first word after the command and the new one is all the
  // rest, blanks inside it included.
  std::size_t at = text.find(' ');
  if (at == std::string_view::npos) return false;
  while (at < text.size() && text[at] == ' ') ++at;
  const std::size_t end = text.find(' ', at);
  if (end == std::string_view::npos) return false;
  oldPassword = std::string(text.substr(at, std::min(end - at, kPasswordChars)));
  newPassword = CutTrimmed(text.substr(end));
  return true;
}

bool RChmodArgument::wantsReadOnly() const {
  // The mode's decimal digits are read as they were typed: 1544 % 1000 is 544, and 544 / 100 gives
  // owner digit 5.
  const std::uint32_t owner = (mode % 1000) / 100;
  return owner == 4 || owner == 5;
}

bool RChmodArgument::wantsHidden() const {
  const std::uint32_t owner = (mode % 1000) / 100;
  return owner == 0 || owner == 1;
}

RChmodArgument ParseChmodArgument(std::string_view text) {
  RChmodArgument result;
  // Skips the five letters of CHMOD, which the text is expected to begin with. Without digits
  // behind them the mode stays 0 and valid() is false.
  std::size_t at = std::min<std::size_t>(5, text.size());
  while (at < text.size() && IsBlank(text[at])) ++at;
  std::uint64_t mode = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    mode = mode * 10 + static_cast<std::uint64_t>(text[at] - '0');
    if (mode > 0xFFFFFFFFu) mode = 0xFFFFFFFFu;  // an absurd mode stays absurd, never wraps to 0
    ++at;
  }
  result.mode = static_cast<std::uint32_t>(mode);
  result.path = std::string(Trim(text.substr(at)));
  return result;
}

RExecArgument ParseExecArgument(std::string_view text) {
  RExecArgument result;
  std::string_view rest = text.substr(std::min<std::size_t>(4, text.size()));
  bool first = true;
  // Ends because each pass removes at least one character: after the blanks are skipped, rest is
  // either empty or starts with a word.
  while (true) {
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) break;
    std::size_t end = 0;
    while (end < rest.size() && !IsBlank(rest[end])) ++end;
    if (first)
      result.program = std::string(rest.substr(0, end));
    else
      result.arguments.emplace_back(rest.substr(0, end));
    first = false;
    rest.remove_prefix(end);
  }
  return result;
}
