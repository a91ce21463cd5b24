/*
 * Draws progress as one terminal line and turns console breaks into cancel requests. Open creates
 * the break watch that TakeEscape reads, and Close drops it. TakeEscape notes a termination
 * request in terminate_, which AskCancel consults, so it has to be called first.
 */
#include "cfgmigrate/terminal_status_view.h"

#include <iostream>

#include "cfgmigrate/text_helpers.h"

namespace {

// A status line longer than a narrow terminal would wrap and could no
// longer be redrawn in place.
constexpr std::size_t kLineWidth = 79;

}  // namespace

// Output and input are judged apart: with standard error redirected, a question can still be
// answered from the keyboard.
TerminalStatusView::TerminalStatusView()
    : out_(std::cerr), in_(std::cin), interactive_(plat::StreamIsTerminal(2)), canAsk_(plat::StreamIsTerminal(0)) {}

TerminalStatusView::TerminalStatusView(std::ostream& out, std::istream& in, bool interactive)
    : out_(out), in_(in), interactive_(interactive), canAsk_(interactive) {}

TerminalStatusView::~TerminalStatusView() { Close(); }

bool TerminalStatusView::Open() {
  breaks_ = std::make_unique<plat::ConsoleBreakWatch>();
  terminate_ = false;
  // Forgotten here so that a later conversion starting with the same phase text writes it again.
  phase_.clear();
  return true;
}

void TerminalStatusView::Close() {
  if (!breaks_) return;
  ClearLine();
  breaks_.reset();
}

void TerminalStatusView::Show(const StatusState& state) {
  if (!interactive_) {
    if (!state.line[0].empty() && state.line[0] != phase_) {
      phase_ = state.line[0];
      out_ << phase_ << "\n" << std::flush;
    }
    return;
  }
  std::string line = state.line[0];
  if (!state.line[1].empty()) line += " " + state.line[1];
  const std::string bars = "  task " + state.percent[0] + "  overall " + state.percent[1];
  // With 50% and 10% the bars take 23 characters, leaving room for 56: a longer text keeps its
  // last 53 behind "...".
  const std::size_t room = kLineWidth > bars.size() ? kLineWidth - bars.size() : 0;
  // The end holds the counts, so a long line loses its beginning.
  if (line.size() > room) line = "..." + line.substr(line.size() - (room >= 3 ? room - 3 : 0));
  // Returns to the first column and erases to the line's end, so a shorter text leaves no remains
  // of a longer one.
  out_ << "\r\x1b[K" << line << bars << std::flush;
  lineShown_ = true;
}

bool TerminalStatusView::TakeEscape() {
  if (!breaks_) return false;
  switch (breaks_->Take()) {
    case plat::ConsoleBreak::kNone:
      return false;
    case plat::ConsoleBreak::kTerminate:
      terminate_ = true;
      return true;
    case plat::ConsoleBreak::kInterrupt:
      return true;
  }
  return false;
}

bool TerminalStatusView::AskCancel() {
  // Nobody to answer, or told to stop: the request stands.
  if (terminate_ || !canAsk_) return true;
  ClearLine();
  out_ << "Are you sure you want to cancel? [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(in_, answer)) {
    // End of input counts as No; clearing the stream state lets a later question try to read
    // again.
    in_.clear();
    return false;
  }
  answer = ToUpperText(TrimBlanks(answer));
  return answer == "Y" || answer == "YES";
}

void TerminalStatusView::ShowError(const std::string& message) {
  ClearLine();
  out_ << "Conversion Error: " << message << "\n" << std::flush;
}

void TerminalStatusView::ClearLine() {
  // Only Show on a terminal sets lineShown_, so redirected output gets no control sequences.
  if (!lineShown_) return;
  out_ << "\r\x1b[K" << std::flush;
  lineShown_ = false;
}
