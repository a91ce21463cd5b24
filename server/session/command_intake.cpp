/*
 * Cleans a received control line in place and derives from it a masked copy, a command's argument
 * or the word of an unknown command. Stripping and cleaning change the caller's string; the rest
 * read a view and return new values. Masking looks for its verbs at the very first character, so a
 * line has to be trimmed before it is masked.
 */
#include "server/session/command_intake.h"

#include <algorithm>
#include <vector>

#include "server/runtime/text_utils.h"
#include "server/session/file_command_args.h"

namespace {

// The length of a SITE line up to the end of its password command word,
// in every form the dispatcher serves ("SITE PSWD", "SITE  PSWD",
// "SITEPSWD", "site\tpswd"), mistyped words included; 0 for any other
// line.
std::size_t SitePasswordPrefix(std::string_view line) {
  if (!StartsWithNoCase(line, "SITE")) return 0;
  const std::string argument = CommandArgument(line, line.size());
  const std::size_t word = SitePasswordWord(argument);
  if (word == 0) return 0;
  // The argument comes back trimmed, so its place has to be searched for: in "SITE  PSWD old" it
  // starts at 6, and 6 + 4 keeps ten characters.
  return line.find(argument, 4) + word;
}

}  // namespace

void StripTelnetInterrupt(std::string& line) {
  if (line.empty() || static_cast<unsigned char>(line[0]) != 0xFF) return;
  // Byte 0 is known to be 0xFF here and goes even when nothing follows it.
  std::size_t end = 1;
  while (end < line.size() && static_cast<unsigned char>(line[end]) >= 0xF0) ++end;
  line.erase(0, end);
}

void CleanCommandLine(std::string& line, bool urlDecode) {
  if (urlDecode) {
    // UrlDecode works on a terminated array and only ever shortens it.
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    UrlDecode(text.data());
    line.assign(text.data());
  }
  TrimString(line);
}

bool StartsWithNoCase(std::string_view line, std::string_view word) {
  if (line.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (FoldUpper(line[i]) != FoldUpper(word[i])) return false;
  return true;
}

std::size_t SitePasswordWord(std::string_view siteText) {
  constexpr std::string_view kWord = "PSWD";
  std::size_t kept = 0;
  while (kept < kWord.size() && kept < siteText.size() && FoldUpper(siteText[kept]) == kWord[kept]) ++kept;
  // The size test comes first because siteText[kept] may be read only inside the text. "PS old"
  // keeps 2, since a blank follows; "PX" matches one letter but X follows, so the result is 0.
  const bool wholeWord = kept == siteText.size() || siteText[kept] == ' ' || siteText[kept] == '\t';
  return kept >= 3 || (kept > 0 && wholeWord) ? kept : 0;
}

std::string MaskCommandLine(std::string_view line, bool anonymous) {
  return MaskSecrets(line.substr(0, kLoggedChars), anonymous);
}

std::string MaskSecrets(std::string_view line, bool anonymous) {
  std::string masked(line);
  if (const std::size_t prefix = SitePasswordPrefix(masked); prefix != 0) {
    masked.resize(prefix);
    masked += " xxxxx xxxxx";
  } else if (!anonymous && StartsWithNoCase(masked, "PASS")) {
    masked.resize(4);
    masked += " xxxxx";
  }
  return masked;
}

std::string UnknownCommandWord(std::string_view line) {
  const std::size_t start = line.find_first_not_of(' ');
  std::string word;
  if (start == std::string_view::npos) {
    word = line.substr(0, kLastCommandChars);
  } else {
    const std::size_t end = line.find(' ', start);
    word = line.substr(start, std::min<std::size_t>(end == std::string_view::npos ? line.size() - start
                                                                                   : end - start,
                                                    25));
  }
  for (char& c : word) c = FoldUpper(c);
  return word;
}

std::string CommandArgument(std::string_view line, std::size_t limit) {
  // The length test keeps substr from throwing on a line shorter than four characters. Blanks
  // after the verb count towards limit, because the cut comes before the trim.
  std::string argument(line.size() > 4 ? line.substr(4, limit) : std::string_view());
  TrimString(argument);
  return argument;
}
