// RecordingView: a StatusView for tests. It records what the converter
// shows and says, presses Escape at a chosen poll and answers the question
// as told. Owned by the rlStatusWindow under test; the test keeps a plain
// pointer to it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cfgmigrate/status_window.h"

class RecordingView : public StatusView {
 public:
  // Set by the test before the conversion.
  bool openFails = false;
  long escapeAtPoll = 0;      // 1-based TakeEscape call that sees Escape; 0 never
  bool escapeEveryPoll = false;
  bool answerYes = true;
  std::function<void(const StatusState&)> onShow;  // called after each redraw

  // Recorded.
  int opens = 0;
  int closes = 0;
  int shows = 0;
  long polls = 0;
  int questions = 0;
  bool isOpen = false;
  StatusState last;
  std::vector<std::string> phases;  // each new line 0, in order
  std::vector<std::string> errors;

  bool Open() override {
    ++opens;
    if (openFails) {
      errors.push_back("Could not create the status window");
      return false;
    }
    isOpen = true;
    return true;
  }
  void Close() override {
    ++closes;
    isOpen = false;
  }
  void Show(const StatusState& state) override {
    ++shows;
    last = state;
    if (!state.line[0].empty() && (phases.empty() || phases.back() != state.line[0])) {
      phases.push_back(state.line[0]);
    }
    if (onShow) onShow(state);
  }
  bool TakeEscape() override {
    ++polls;
    return escapeEveryPoll || polls == escapeAtPoll;
  }
  bool AskCancel() override {
    ++questions;
    return answerYes;
  }
  void ShowError(const std::string& message) override { errors.push_back(message); }
};
