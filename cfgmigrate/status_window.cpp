#include "cfgmigrate/status_window.h"

#include <algorithm>

namespace {

bool ValidIndex(int index) { return index == 0 || index == 1; }

}  // namespace

rlStatusWindow::rlStatusWindow(std::unique_ptr<StatusView> view, Clock clock)
    : view_(std::move(view)), clock_(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }) {}

rlStatusWindow::~rlStatusWindow() { Close(); }

bool rlStatusWindow::Open() {
  Close();
  state_ = StatusState();
  if (!view_->Open()) return false;
  open_ = true;
  view_->Show(state_);
  lastDrawn_ = clock_();
  pending_ = false;
  cancelled_ = false;
  PollEscape();
  return true;
}

void rlStatusWindow::Close() {
  if (!open_) return;
  open_ = false;
  pending_ = false;
  view_->Close();
}

void rlStatusWindow::SetText(int index, std::string text) {
  if (!open_ || !ValidIndex(index)) return;
  state_.line[index] = std::move(text);
  // A new phase shows at once; item texts may wait for the next redraw.
  Changed(index == 0);
}

void rlStatusWindow::SetRange(int index, std::int64_t n) {
  if (!open_ || !ValidIndex(index)) return;
  state_.range[index] = n;
  state_.position[index] = 0;
  state_.percent[index] = "0%";
  Changed(false);
}

void rlStatusWindow::Step(int index) {
  if (!open_ || !ValidIndex(index)) return;
  const std::int64_t range = state_.range[index];
  // The bar stops at its end; the text counts the steps up to there.
  const std::int64_t before = std::clamp<std::int64_t>(state_.position[index], 0, std::max<std::int64_t>(range, 0));
  state_.position[index] = std::min(before + 1, std::max<std::int64_t>(range, 0));
  const std::int64_t percent = range > 0 ? std::min<std::int64_t>((before + 1) * 100 / range, 100) : 100;
  state_.percent[index] = std::to_string(percent) + "%";
  // The last step of a bar shows at once: it may be the last thing drawn.
  Changed(state_.position[index] == range);
}

bool rlStatusWindow::IsCancelled() {
  PollEscape();
  return cancelled_;
}

void rlStatusWindow::PollEscape() {
  if (!open_ || cancelled_) return;
  if (!view_->TakeEscape()) return;
  Flush();
  cancelled_ = view_->AskCancel();
}

void rlStatusWindow::ShowError(const std::string& message) {
  Flush();
  view_->ShowError(message);
}

void rlStatusWindow::Changed(bool now) {
  pending_ = true;
  if (now || clock_() - lastDrawn_ >= kRedrawInterval) Flush();
}

void rlStatusWindow::Flush() {
  if (!open_ || !pending_) return;
  view_->Show(state_);
  lastDrawn_ = clock_();
  pending_ = false;
}
