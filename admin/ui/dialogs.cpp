/*
 * Shows Qt's modal dialogs and message boxes and turns their answers into the forms' result codes.
 * Building is kept apart from running: MakeMessageBox and MakeListDialog return a finished window
 * that has not been shown, and Message and List run it over the active window and destroy it when
 * they return.
 */
#include "admin/ui/dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QTextBrowser>
#include <QVBoxLayout>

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
    // Enter answers No unless the user moves to Yes first, so a hasty key press confirms nothing.
    box->setDefaultButton(QMessageBox::No);
  } else {
    box->setStandardButtons(QMessageBox::Ok);
  }
  return box;
}

int RQtDialogs::Message(const QString& text, MessageKind kind, Buttons buttons) {
  const std::unique_ptr<QMessageBox> box = MakeMessageBox(QApplication::activeWindow(), text, kind, buttons);
  const int result = box->exec();
  // Qt answers with its own button value, not with 6 or 7, so it is mapped here. Whatever is not
  // Yes counts as kNo.
  if (buttons == Buttons::kYesNo) return result == QMessageBox::Yes ? kYes : kNo;
  return kOk;
}

std::unique_ptr<QDialog> MakeListDialog(QWidget* parent, const QString& heading, const QString& text) {
  auto dialog = std::make_unique<QDialog>(parent);
  dialog->setObjectName(QStringLiteral("TListForm"));
  dialog->setWindowTitle(UiText(4021));
  auto* layout = new QVBoxLayout(dialog.get());
  auto* label = new QLabel(heading, dialog.get());
  label->setWordWrap(true);
  layout->addWidget(label);
  // One entry per line, its continuation lines nested under it; wrapped
  // at the window's width and selectable, so a path can be copied.
  QString html = QStringLiteral("<ul>");
  bool nested = false;
  // The lines "A", "  b", "  c" and "D" give an outer list with A and D and one inner list with b
  // and c. Tags are added only where the indentation changes, so neighbouring inner lines share a
  // list.
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    const bool inner = line.startsWith(QLatin1Char(' '));
    if (inner != nested) html += inner ? QStringLiteral("<ul>") : QStringLiteral("</ul>");
    nested = inner;
    // Escaping keeps a '<' or '&' in a path as plain text instead of markup.
    html += QStringLiteral("<li>") + line.trimmed().toHtmlEscaped() + QStringLiteral("</li>");
  }
  // When the last line was an inner one, two lists are still open.
  html += nested ? QStringLiteral("</ul></ul>") : QStringLiteral("</ul>");
  auto* list = new QTextBrowser(dialog.get());
  list->setObjectName(QStringLiteral("ListText"));
  list->setHtml(html);
  list->setOpenLinks(false);
  layout->addWidget(list, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog.get());
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);
  layout->addWidget(buttons);
  dialog->resize(760, 460);
  return dialog;
}

int RQtDialogs::List(const QString& heading, const QString& text) {
  const std::unique_ptr<QDialog> dialog = MakeListDialog(QApplication::activeWindow(), heading, text);
  dialog->exec();
  return kOk;
}

void RQtDialogs::Beep(MessageKind) { QApplication::beep(); }

void RQtDialogs::TimedMessage(const QString& text, MessageKind kind, int seconds) {
  ShowTimedMessage(text, kind, seconds);
}

}  // namespace adminui
