#include "server/runtime/log_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/trusted_file.h"
#include "server/runtime/log_escape.h"
#include "server/runtime/log_target.h"

namespace {

char g_line[kLogLineBufferSize];

bool IsPrintableAscii(char c) { return c >= 0x20 && c < 0x7F; }

// Copies text into the line from `at` on, with what could end, forge or
// hide a line escaped as \xHH (log_escape.h): what a client sends (a
// command, a file name) must never do so, nor drive the terminal that
// shows the log. An escape or a character that does not fit whole goes
// with the rest of the text.
void AppendVisible(std::size_t at, const char* text) {
  constexpr std::size_t kEnd = sizeof g_line - 1;
  at = std::min(at, kEnd);
  for (std::string_view rest(text); !rest.empty() && at < kEnd;) {
    // Printable ASCII, nearly every line's whole text, goes in runs.
    std::size_t ascii = 0;
    while (ascii < rest.size() && IsPrintableAscii(rest[ascii])) ++ascii;
    if (ascii > 0) {
      const std::size_t fits = std::min(ascii, kEnd - at);
      std::memcpy(g_line + at, rest.data(), fits);
      at += fits;
      rest.remove_prefix(fits);
      continue;
    }
    if (const std::size_t plain = PlainCharLength(rest); plain > 0) {
      if (at + plain > kEnd) break;
      std::memcpy(g_line + at, rest.data(), plain);
      at += plain;
      rest.remove_prefix(plain);
      continue;
    }
    if (at + 4 > kEnd) break;
    WriteEscapedByte(static_cast<unsigned char>(rest[0]), g_line + at);
    at += 4;
    rest.remove_prefix(1);
  }
  g_line[at] = '\0';
}

// The date part of a line; it changes once a second, and making it is
// most of what formatting a line costs.
std::string_view DateText(std::time_t now) {
  static thread_local std::optional<std::time_t> madeFor;
  static thread_local char date[51];
  static thread_local std::size_t length = 0;
  if (now != madeFor) {
    madeFor = now;
    std::tm local{};
    // The program never sets a locale, so strftime speaks the classic one.
    length = now > 0 && localtime_r(&now, &local) != nullptr ? std::strftime(date, sizeof date, "%a %d%b%y %X", &local) : 0;
    if (length == 0) length = std::string_view("??? ??????? ??:??:??").copy(date, sizeof date);
  }
  return {date, length};
}

}  // namespace

const char* FormatLogLine(std::time_t now, const char* text, int category) {
  char* at = g_line;
  if (category >= 0) {
    *at++ = '[';
    at = std::to_chars(at, at + 12, category).ptr;
    *at++ = ']';
    *at++ = ' ';
  }
  const std::string_view date = DateText(now);
  at = std::copy(date.begin(), date.end(), at);
  at = std::copy_n(" - ", 3, at);
  AppendVisible(static_cast<std::size_t>(at - g_line), text);
  return g_line;
}

void AppendLogLine(RLogTarget& target, const char* line, std::time_t now) {
  char out[kLogLineBufferSize + 1];
  const std::size_t n = std::strlen(line);
  std::memcpy(out, line, n);
  out[n] = '\n';
  target.Append(std::string_view(out, n + 1), now);
}

const char* WriteLogLine(const char* path, const char* text, int category) {
  const char* line = FormatLogLine(std::time(nullptr), text, category);
  if (path == nullptr) return line;
  // Opened per line, so a rotated or removed file needs no closing step.
  // The folder may be open to other accounts: a link, a second name or a
  // file someone else made there never receives the line.
  int fd = plat::OpenTrustedFile(path, O_WRONLY | O_APPEND | O_CREAT, plat::kNoOtherOwner, 0644);
  if (fd < 0) return line;
  char out[kLogLineBufferSize + 1];
  std::size_t n = std::strlen(line);
  std::memcpy(out, line, n);
  out[n] = '\n';
  // One write, so lines of two writers never interleave inside a line.
  [[maybe_unused]] ssize_t written = write(fd, out, n + 1);
  close(fd);
  return line;
}
