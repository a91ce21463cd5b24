#include "server/runtime/log_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "server/runtime/log_escape.h"

namespace {

char g_line[kLogLineBufferSize];

// Copies text into the line from `at` on, with what could end, forge or
// hide a line escaped as \xHH (log_escape.h): what a client sends (a
// command, a file name) must never do so, nor drive the terminal that
// shows the log. An escape or a character that does not fit whole goes
// with the rest of the text.
void AppendVisible(std::size_t at, const char* text) {
  constexpr std::size_t kEnd = sizeof g_line - 1;
  at = std::min(at, kEnd);
  for (std::string_view rest(text); !rest.empty() && at < kEnd;) {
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
