// rlStatusWindow, StatusView, StatusState: the converter's progress display
// and its only way to learn that the user wants to stop.
//
// rlStatusWindow keeps what is shown (two text lines; the task bar and the
// overall bar with their percentages) and the cancelled flag, and asks its
// StatusView to draw it: a Qt window where a display is there, a status line
// on the terminal otherwise, a recorder in tests. Escape (Ctrl-C on the
// terminal) leads to a confirmation question; a Yes holds until the next
// Open.
//
// The converter has no event loop: the view is redrawn when the state
// changes, at most every kRedrawInterval except for a new phase text, and
// processes its input when asked for a cancel. One object serves every
// conversion of the process; it is used on the thread that converts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct StatusState {
  std::string line[2];  // 0: the phase, 1: the item
  std::int64_t range[2] = {0, 0};     // 0: the task bar, 1: the overall bar
  std::int64_t position[2] = {0, 0};
  std::string percent[2] = {"0%", "0%"};
};

class StatusView {
 public:
  virtual ~StatusView() = default;
  // Makes and shows the window with empty lines and bars at 0%; false when
  // it cannot be made (the view has then told the user why).
  virtual bool Open() = 0;
  virtual void Close() = 0;
  // Draws the state now.
  virtual void Show(const StatusState& state) = 0;
  // True when Escape or Ctrl-C was pressed since the last call.
  virtual bool TakeEscape() = 0;
  // "Are you sure you want to cancel?", No being the default: true for Yes.
  virtual bool AskCancel() = 0;
  // The error box "Conversion Error" with the message; returns when the
  // user has seen it.
  virtual void ShowError(const std::string& message) = 0;
};

class rlStatusWindow {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kRedrawInterval{50};

  // view draws every conversion of this object's life.
  explicit rlStatusWindow(std::unique_ptr<StatusView> view, Clock clock = nullptr);
  ~rlStatusWindow();
  rlStatusWindow(const rlStatusWindow&) = delete;
  rlStatusWindow& operator=(const rlStatusWindow&) = delete;

  // Shows a fresh window, clears the cancelled flag and polls Escape once;
  // false when the window cannot be made.
  bool Open();
  void Close();
  bool IsOpen() const { return open_; }

  // index 0: text line 0 / the task bar; 1: text line 1 / the overall bar.
  // Without an open window these change nothing.
  void SetText(int index, std::string text);
  // Range 0 to n; the bar restarts at 0 and "0%".
  void SetRange(int index, std::int64_t n);
  // One step on; the percentage is (steps taken) * 100 / range.
  void Step(int index);

  // Polls Escape, then tells whether the user confirmed cancelling.
  bool IsCancelled();
  // Asks the question when Escape was pressed since the last poll and no
  // Yes was given yet.
  void PollEscape();

  // The error box; the window, when open, is brought up to date first.
  void ShowError(const std::string& message);

  const StatusState& state() const { return state_; }

 private:
  void Changed(bool now);
  void Flush();

  // Constant after construction.
  std::unique_ptr<StatusView> view_;
  Clock clock_;

  StatusState state_;
  bool open_ = false;
  bool cancelled_ = false;
  bool pending_ = false;  // a change not drawn yet
  std::chrono::steady_clock::time_point lastDrawn_{};
};
