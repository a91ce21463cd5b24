#include "server/runtime/log_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

char g_line[kLogLineBufferSize];

// Copies text into the line from `at` on, each control byte as \xHH: what
// a client sends (a command, a file name) must never end a line, start a
// forged one or drive the terminal that shows the log. Bytes of 0x80 and up
// are text of the ANSI code page and stay. An escape that does not fit
// whole goes with the rest of the text.
void AppendVisible(std::size_t at, const char* text) {
  static constexpr char kHex[] = "0123456789abcdef";
  constexpr std::size_t kEnd = sizeof g_line - 1;
  at = std::min(at, kEnd);
  for (; *text != '\0' && at < kEnd; ++text) {
    const auto c = static_cast<unsigned char>(*text);
    if (c >= 0x20 && c != 0x7F) {
      g_line[at++] = *text;
      continue;
    }
    if (at + 4 > kEnd) break;
    g_line[at++] = '\\';
    g_line[at++] = 'x';
    g_line[at++] = kHex[c >> 4];
    g_line[at++] = kHex[c & 0xF];
  }
  g_line[at] = '\0';
}

}  // namespace

const char* FormatLogLine(std::time_t now, const char* text, int category) {
  char date[51] = "??? ??????? ??:??:??";
  std::tm local{};
  // The program never sets a locale, so strftime speaks the classic one.
  if (now > 0 && localtime_r(&now, &local) != nullptr)
    std::strftime(date, sizeof date, "%a %d%b%y %X", &local);
  const int head = category < 0 ? std::snprintf(g_line, sizeof g_line, "%s - ", date)
                                : std::snprintf(g_line, sizeof g_line, "[%d] %s - ", category, date);
  AppendVisible(static_cast<std::size_t>(std::max(head, 0)), text);
  return g_line;
}

const char* WriteLogLine(const char* path, const char* text, int category) {
  const char* line = FormatLogLine(std::time(nullptr), text, category);
  if (path == nullptr) return line;
  // Opened per line, so a rotated or removed file needs no closing step.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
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
