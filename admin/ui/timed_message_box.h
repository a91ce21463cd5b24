// RTimedMessageBox: a small modal box that sizes itself to its text, shows
// the icon of its kind and, given seconds, counts them down in its corner
// and closes as if OK had been pressed when none is left, so that an
// unattended program is not held up behind an error.
//
// Created, shown and deleted by ShowTimedMessage (or by a test); the
// user-interface thread.
#pragma once

#include <QDialog>
#include <QTimer>

#include "admin/ui/dialogs.h"

class QLabel;
class QPushButton;

namespace adminui {

class RTimedMessageBox : public QDialog {
 public:
  // kind: kWarning, kError or kInformation (others show as kInformation).
  RTimedMessageBox(const QString& text, MessageKind kind, int seconds, QWidget* parent = nullptr);

  int secondsLeft() const { return secondsLeft_; }
  QLabel* secondsLabel() const { return secsLabel_; }
  QLabel* messageLabel() const { return msgLabel_; }
  // One count-down step, as the one-second timer runs it.
  void Tick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void LayOut();

  MessageKind kind_;
  int secondsLeft_;
  QLabel* glyph_;
  QLabel* msgLabel_;
  QLabel* secsLabel_;
  QPushButton* button_;
  QTimer timer_;
};

void ShowTimedMessage(const QString& text, MessageKind kind, int seconds);

}  // namespace adminui
