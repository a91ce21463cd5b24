#include "server/runtime/log_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

char g_line[kLogLineBufferSize];

}  // namespace

const char* FormatLogLine(std::time_t now, const char* text, int category) {
  char date[51] = "??? ??????? ??:??:??";
  std::tm local{};
  // The program never sets a locale, so strftime speaks the classic one.
  if (now > 0 && localtime_r(&now, &local) != nullptr)
    std::strftime(date, sizeof date, "%a %d%b%y %X", &local);
  if (category < 0)
    std::snprintf(g_line, sizeof g_line, "%s - %s", date, text);
  else
    std::snprintf(g_line, sizeof g_line, "[%d] %s - %s", category, date, text);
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
