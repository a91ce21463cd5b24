// TerminalStatusView: the status window as one line on the terminal, for a
// conversion without a display.
//
// On a terminal the line is redrawn in place; otherwise each new phase is
// written as a line of its own. Ctrl-C stands for Escape and asks before
// cancelling (when standard input is a terminal to answer from; without one
// the request stands). A termination request (SIGTERM) cancels without
// asking, so that the converter stops cleanly. Errors go to the error
// stream. Used on the converting thread.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "cfgmigrate/status_window.h"
#include "platform/console.h"

class TerminalStatusView : public StatusView {
 public:
  // The standard streams, redrawn in place when standard error is a
  // terminal.
  TerminalStatusView();
  // For tests: the streams to use and whether out and in are a terminal.
  TerminalStatusView(std::ostream& out, std::istream& in, bool interactive);
  ~TerminalStatusView() override;

  bool Open() override;
  void Close() override;
  void Show(const StatusState& state) override;
  bool TakeEscape() override;
  bool AskCancel() override;
  void ShowError(const std::string& message) override;

 private:
  void ClearLine();

  // Constant after construction.
  std::ostream& out_;
  std::istream& in_;
  const bool interactive_;
  const bool canAsk_;

  std::unique_ptr<plat::ConsoleBreakWatch> breaks_;
  bool terminate_ = false;
  bool lineShown_ = false;
  std::string phase_;  // the phase last written, off a terminal
};
