/*
 * Turns USER lines and the security layer's text answers into names, numbers and verdicts, keeping
 * nothing between calls. ParseDecimal lies under both MinutesToSeconds and ParseSpeedLimits, so
 * they share its tolerance of leading blanks and trailing text. Bad input gives a fallback or a
 * capped value, not an error.
 */
#include "server/session/login_rules.h"

#include <climits>

#include "server/runtime/text_utils.h"
#include "server/session/command_intake.h"

RUserNames UserNamesFromLine(std::string_view line) {
  RUserNames names;
  names.typed = CommandArgument(line, kTypedNameChars);
  names.user = names.typed.substr(0, kUserNameChars);
  for (char& c : names.user) c = FoldUpper(c);
  if (names.user == "FTP") {
    names.user = "ANONYMOUS";
    names.typed = "ANONYMOUS";
  }
  return names;
}

bool ServerOrDomainFull(const RSessionLimitInput& input) {
  if (input.serverLimit >= 0 && input.serverLimit < input.connected) return true;
  return input.domainLimit >= 0 && input.domainLimit < input.domainSessions;
}

bool TooManyWrongPasswords(std::uint32_t count) {
  return (count >= 3 && count <= 99) || (count > 100 && count % 100 != 0);
}

std::int32_t ParseDecimal(std::string_view text, std::int32_t fallback) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return fallback;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // value is at most INT_MAX before each step, so ten times it plus a digit fits in 64 bits.
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) value = INT_MAX;  // an absurd answer stays a large limit
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

std::int32_t MinutesToSeconds(std::string_view text) {
  const std::int32_t minutes = ParseDecimal(text, 0);
  if (minutes <= 0) return -1;
  // 35791394 minutes is the most that fits, 2147483640 seconds; one more would overflow and gives
  // INT_MAX.
  return minutes > INT_MAX / 60 ? INT_MAX : minutes * 60;
}

void ParseSpeedLimits(std::string_view text, std::int32_t& upload, std::int32_t& download) {
  const std::size_t bar = text.find('|');
  upload = ParseDecimal(text.substr(0, bar), 0);
  download = bar == std::string_view::npos ? upload : ParseDecimal(text.substr(bar + 1), 0);
}
