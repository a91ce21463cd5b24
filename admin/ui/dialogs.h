// RDialogs: the one road of every modal dialog, message box and beep of
// VeltoAdmin's windows, so that tests answer them headless. The program
// uses RQtDialogs; tests use RRecordingDialogs (recording_dialogs.h).
//
// Result codes are the forms' modal results: kOk 1, kCancel 2, kYes 6,
// kNo 7. Thread rule: the user-interface thread.
#pragma once

#include <QString>

#include <memory>

class QDialog;
class QMessageBox;
class QWidget;

namespace adminui {

enum ModalResult : int { kResultNone = 0, kOk = 1, kCancel = 2, kYes = 6, kNo = 7 };
enum class MessageKind { kWarning = 0, kError = 1, kInformation = 2, kQuestion = 3 };
enum class Buttons { kOk, kYesNo };

class RDialogs {
 public:
  virtual ~RDialogs() = default;
  // Runs dialog modally; its result code.
  virtual int Exec(QDialog& dialog) = 0;
  // A message box with the given buttons; kOk, kYes or kNo.
  virtual int Message(const QString& text, MessageKind kind, Buttons buttons) = 0;
  // The system sound of a kind (warning before an error box, question
  // before a Yes/No box).
  virtual void Beep(MessageKind kind) = 0;
  // The box that closes by itself after seconds (0 or less: stays).
  virtual void TimedMessage(const QString& text, MessageKind kind, int seconds) = 0;
  // A list to read under a heading, one entry per line of text (a line
  // that begins with blanks belongs to the entry above it), where a message
  // box would make one paragraph of many paths and names. kOk.
  virtual int List(const QString& heading, const QString& text) = 0;

  // Beep, then the box: the error box of every failed check.
  void Error(const QString& text) {
    Beep(MessageKind::kWarning);
    Message(text, MessageKind::kError, Buttons::kOk);
  }
  // Beep, then Yes and No; true for Yes.
  bool Confirm(const QString& text) {
    Beep(MessageKind::kQuestion);
    return Message(text, MessageKind::kQuestion, Buttons::kYesNo) == kYes;
  }
};

// The box RQtDialogs::Message shows, made but not shown.
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const QString& text, MessageKind kind, Buttons buttons);

// The dialog RQtDialogs::List shows, made but not shown.
std::unique_ptr<QDialog> MakeListDialog(QWidget* parent, const QString& heading, const QString& text);

class RQtDialogs : public RDialogs {
 public:
  int Exec(QDialog& dialog) override;
  int Message(const QString& text, MessageKind kind, Buttons buttons) override;
  void Beep(MessageKind kind) override;
  void TimedMessage(const QString& text, MessageKind kind, int seconds) override;
  int List(const QString& heading, const QString& text) override;
};

}  // namespace adminui
