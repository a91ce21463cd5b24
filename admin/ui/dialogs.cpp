#include "admin/ui/dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>

#include "admin/ui/timed_message_box.h"
#include "admin/ui/ui_texts.h"

namespace adminui {

int RQtDialogs::Exec(QDialog& dialog) {
  const int result = dialog.exec();
  // QDialog answers 1 for accept and 0 for reject; the forms answer 2.
  return result == QDialog::Rejected ? kCancel : result;
}

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const QString& text, MessageKind kind, Buttons buttons) {
  auto box = std::make_unique<QMessageBox>(parent);
  box->setWindowTitle(UiText(4021));
  box->setText(text);
  // A name, an address or a command in it can be copied.
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  switch (kind) {
    case MessageKind::kWarning: box->setIcon(QMessageBox::Warning); break;
    case MessageKind::kError: box->setIcon(QMessageBox::Critical); break;
    case MessageKind::kInformation: box->setIcon(QMessageBox::Information); break;
    case MessageKind::kQuestion: box->setIcon(QMessageBox::Question); break;
  }
  if (buttons == Buttons::kYesNo) {
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::No);
  } else {
    box->setStandardButtons(QMessageBox::Ok);
  }
  return box;
}

int RQtDialogs::Message(const QString& text, MessageKind kind, Buttons buttons) {
  const std::unique_ptr<QMessageBox> box = MakeMessageBox(QApplication::activeWindow(), text, kind, buttons);
  const int result = box->exec();
  if (buttons == Buttons::kYesNo) return result == QMessageBox::Yes ? kYes : kNo;
  return kOk;
}

void RQtDialogs::Beep(MessageKind) { QApplication::beep(); }

void RQtDialogs::TimedMessage(const QString& text, MessageKind kind, int seconds) {
  ShowTimedMessage(text, kind, seconds);
}

}  // namespace adminui
