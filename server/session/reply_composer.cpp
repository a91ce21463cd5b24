/*
 * Turns message files, hook texts and the ratio and quota texts into the finished lines of a
 * reply. File lines are loaded through RMessage, get code and mark in Prefixed and are expanded
 * there; account texts are first picked by number, then fetched and expanded. The catalogue
 * greeting, the fallback goodbye and the caller's final reply pass through without expansion. Each
 * method returns plain strings or fills the caller's vector, so sending and order stay with the
 * caller.
 */
#include "server/session/reply_composer.h"

#include "server/settings/ini_domain_settings.h"
#include "server/texts/message.h"
#include "server/texts/reply_catalogue.h"

namespace {

constexpr std::size_t kCodeChars = 3;
// A piece of a hook text is copied into a 2048-byte buffer.
constexpr std::size_t kPieceChars = 2047;

// Accepts a drive form such as "C:\x" or a name that starts with two backslashes. The size test
// comes first so that both index reads stay inside the name.
bool IsAbsolute(const std::string& name) {
  if (name.size() < 3) return false;
  return name[1] == ':' || (name[0] == '\\' && name[1] == '\\');
}

// The catalogue number of the first ratio line for a ratio kind, 0 for none.
int RatioText(int kind) {
  switch (kind) {
    case 1: return kTextRatioFilesPerSession;
    case 2: return kTextRatioBytesPerSession;
    case 3: return kTextRatioFilesOverall;
    case 4: return kTextRatioBytesOverall;
    default: return 0;
  }
}

}  // namespace

std::vector<std::string> RReplyComposer::Prefixed(const std::vector<std::string>& fileLines,
                                                  std::string_view code, char lastMark) const {
  std::vector<std::string> lines;
  lines.reserve(fileLines.size());
  for (std::size_t i = 0; i < fileLines.size(); ++i) {
    std::string line(code);
    // Greeting and Goodbye pass a blank, which ends the reply at this line; MessageFile passes '-'
    // because the caller's own reply still follows.
    line += i + 1 == fileLines.size() ? lastMark : '-';
    line += fileLines[i];
    // Code and mark are joined on before the expansion, so they count towards its length limit.
    lines.push_back(Expand(line));
  }
  return lines;
}

std::vector<std::string> RReplyComposer::Greeting(const std::string& signOnPath, const RConfinement& where) const {
  std::vector<std::string> fileLines;
  // A failed load must leave fileLines empty, since both the mark of the first line and the lines
  // after it depend on it.
  if (!signOnPath.empty() && !RMessage::LoadMessageFile("SignOnFile", signOnPath, where, domainID_, fileLines)) {
    fileLines.clear();
  }
  char first[kGreetingChars + 1];
  RMessage::GetTextInto(kReplyHello, first, sizeof first, domainID_);
  std::string hello(first);
  const char mark = fileLines.empty() ? ' ' : '-';
  // The mark overwrites the fourth character: "220 Ready" becomes "220-Ready" when file lines
  // follow. A bare "220" grows by the mark, and a shorter text stays as it is.
  if (hello.size() > kCodeChars) {
    hello[kCodeChars] = mark;
  } else if (hello.size() == kCodeChars) {
    hello += mark;
  }
  std::vector<std::string> lines;
  lines.push_back(std::move(hello));
  for (std::string& line : Prefixed(fileLines, "220", ' ')) lines.push_back(std::move(line));
  return lines;
}

std::vector<std::string> RReplyComposer::Goodbye(const std::string& signOffPath, const RConfinement& where) const {
  std::vector<std::string> fileLines;
  if (!signOffPath.empty() && RMessage::LoadMessageFile("SignOffFile", signOffPath, where, domainID_, fileLines) &&
      !fileLines.empty()) {
    return Prefixed(fileLines, "221", ' ');
  }
  std::string goodbye;
  // If the catalogue text cannot be had either, the result holds no lines at all.
  if (!RMessage::GetTextString(kTextGoodbye, goodbye, -1)) return {};
  return {goodbye};
}

bool RReplyComposer::MessageFile(const std::string& fileName, std::string_view code, std::vector<std::string>& lines,
                                 std::string_view setting, const RConfinement& where) const {
  if (fileName.empty()) return false;
  std::string path = fileName;
  if (!IsAbsolute(fileName)) {
    path = figures_.realFolder;
    // "C:\pub" needs the separator, while a drive root such as "C:\" already ends with one.
    if (path.empty() || path.back() != '\\') path += '\\';
    path += fileName;
  }
  std::vector<std::string> fileLines;
  if (!RMessage::LoadMessageFile(setting, path, where, domainID_, fileLines)) return false;
  lines = Prefixed(fileLines, code, '-');
  return true;
}

std::vector<std::string> RReplyComposer::AccountLines() const {
  std::vector<int> numbers;
  if (const int ratio = RatioText(figures_.ratioKind); ratio != 0) {
    // Kinds 1 and 3 count files, 2 and 4 bytes; the credit line must use the same unit as the
    // ratio line before it.
    const bool files = figures_.ratioKind == 1 || figures_.ratioKind == 3;
    numbers.push_back(ratio);
    numbers.push_back(files ? kTextRatioCreditFiles : kTextRatioCreditBytes);
  }
  if (figures_.quotaInForce) {
    numbers.push_back(kTextQuotaMax);
    numbers.push_back(kTextQuotaUsed);
  }
  std::vector<std::string> lines;
  for (int number : numbers) {
    std::string line;
    if (RMessage::GetTextString(number, line, -1)) lines.push_back(Expand(line));
  }
  return lines;
}

std::vector<std::string> RReplyComposer::WithAccount(const std::string& finalReply) const {
  std::vector<std::string> lines = AccountLines();
  if (!lines.empty()) {
    // The first line carries the final reply's code: "226-".
    std::string head = finalReply.substr(0, kCodeChars);
    // Pads a short reply, so that head is four characters in every case.
    head.resize(kCodeChars, ' ');
    head += '-';
    lines.front().replace(0, std::min(lines.front().size(), head.size()), head);
  }
  lines.push_back(finalReply);
  return lines;
}

std::vector<std::string> RReplyComposer::TextLines(std::string_view text) const {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view piece = text.substr(0, end);
    // A CR of a CR LF pair is part of the line break.
    std::string_view body = piece;
    // Only one CR is removed here; MakeOneLine deals with others during the expansion.
    if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
    lines.push_back(Expand(body.substr(0, kPieceChars)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}
