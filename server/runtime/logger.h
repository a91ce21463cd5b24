// The daemon window's on-screen log: a text buffer of lines under a
// character limit, trimmed from the oldest end, whose lines are also shown
// on the terminal (there is no window to draw them in).
//
// Base of the logger (RFTPSLogger), which owns it. Built disabled unless the
// daemon runs with the V switch; disabled, it keeps nothing and every call
// does nothing. Server thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

class RLogger {
 public:
  // Receives each line shown, without its line break.
  using Terminal = std::function<void(std::string_view line)>;
  static void WriteToStdout(std::string_view line);

  RLogger(int controlId, int charLimit, bool enabled, Terminal terminal = WriteToStdout);
  virtual ~RLogger() = default;
  RLogger(const RLogger&) = delete;
  RLogger& operator=(const RLogger&) = delete;

  // Appends the line, first dropping the oldest lines ten at a time until
  // it fits; a line that can never fit is not shown at all.
  void AddLine(std::string_view text);
  // Drops the older half of the lines (the view ran out of room).
  void DropOlderHalf();

  bool enabled() const { return enabled_; }
  int controlId() const { return controlId_; }
  // The lines as the view holds them, each ended by CR LF.
  const std::string& text() const { return text_; }

 private:
  // Offset where line `index` starts, or the whole length when there are
  // not that many lines, as the view's own line index does.
  std::size_t LineStartOrEnd(int index) const;

  bool enabled_;
  int controlId_;
  int charLimit_;
  std::string text_;
  Terminal terminal_;
};
