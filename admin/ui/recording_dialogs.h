// RRecordingDialogs: the dialogs of tests. Records every message, beep and
// timed message; answers message boxes from a queue (kYes, kNo; kOk when
// empty) and modal dialogs through a script that may set the dialog's
// controls before it returns a result (kCancel without one).
// Tests only; the user-interface thread.
#pragma once

#include <QDialog>
#include <QPointer>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "admin/ui/dialogs.h"

namespace adminui {

class RRecordingDialogs : public RDialogs {
 public:
  struct Shown {
    QString text;
    MessageKind kind;
    int seconds;           // timed messages; -1 for message boxes and lists
    QString heading = {};  // a list's (List); empty for a message box
  };

  int Exec(QDialog& dialog) override {
    execs.push_back(dialog.objectName());
    if (!script) return kCancel;
    // As a real modal loop: the script may delete the dialog's owner.
    const QPointer<QDialog> alive(&dialog);
    const int result = script(dialog);
    if (alive) dialog.done(result);
    return result;
  }
  int Message(const QString& text, MessageKind kind, Buttons buttons) override {
    messages.push_back({text, kind, -1});
    if (buttons == Buttons::kOk || answers.empty()) return buttons == Buttons::kOk ? kOk : kNo;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // Recorded with the messages, in their order.
  int List(const QString& heading, const QString& text) override {
    messages.push_back({text, MessageKind::kInformation, -1, heading});
    return kOk;
  }
  void Beep(MessageKind kind) override { beeps.push_back(kind); }
  void TimedMessage(const QString& text, MessageKind kind, int seconds) override {
    timed.push_back({text, kind, seconds});
  }

  std::vector<QString> execs;
  std::vector<Shown> messages;
  std::vector<Shown> timed;
  std::vector<MessageKind> beeps;
  std::deque<int> answers;
  std::function<int(QDialog&)> script;
};

}  // namespace adminui
