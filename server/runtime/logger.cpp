#include "server/runtime/logger.h"

#include <cstdio>

namespace {

constexpr std::string_view kLineBreak = "\r\n";
// Room the view keeps beyond the text itself.
constexpr std::size_t kSlack = 10;

}  // namespace

void RLogger::WriteToStdout(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

RLogger::RLogger(int controlId, int charLimit, bool enabled, Terminal terminal)
    : enabled_(enabled),
      controlId_(controlId),
      charLimit_(enabled ? charLimit : 0),
      terminal_(std::move(terminal)) {}

std::size_t RLogger::LineStartOrEnd(int index) const {
  std::size_t pos = 0;
  for (int i = 0; i < index; ++i) {
    std::size_t brk = text_.find(kLineBreak, pos);
    if (brk == std::string::npos) return text_.size();
    pos = brk + kLineBreak.size();
  }
  return pos;
}

void RLogger::AddLine(std::string_view text) {
  if (!enabled_ || charLimit_ <= 0) return;
  const std::size_t limit = static_cast<std::size_t>(charLimit_);
  const std::size_t n = text.size();
  if (n + kSlack >= limit) return;
  // Ten lines per pass (one, then nine more), so that once the limit is
  // reached the next lines append without trimming.
  while (!text_.empty() && n + text_.size() + kSlack >= limit) {
    text_.erase(0, LineStartOrEnd(1));
    text_.erase(0, LineStartOrEnd(9));
  }
  text_.append(text);
  text_.append(kLineBreak);
  if (terminal_) terminal_(text);
}

void RLogger::DropOlderHalf() {
  if (!enabled_) return;
  // The view counts the empty line after the last break as a line too.
  int lines = 1;
  for (std::size_t pos = text_.find(kLineBreak); pos != std::string::npos;
       pos = text_.find(kLineBreak, pos + kLineBreak.size()))
    ++lines;
  text_.erase(0, LineStartOrEnd(lines / 2));
}
