// Test support: answers a wizard's steps in order through the recording
// dialogs. Each step names the caption it expects, the answer to give
// (null: leave the shown one) and the button; what every step showed is
// kept for the test to read. A text answer is typed as a user types it:
// the step is shown and the keys go to the box that has the focus (an
// empty answer is a press of Delete). Tests only; the user-interface
// thread.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>

#include <deque>
#include <string>
#include <vector>

#include "admin/ui/recording_dialogs.h"
#include "admin/ui/wizard_form.h"

namespace adminui {

// Types text into a text step as a user does: the step is shown and the
// keys go to the box that has the focus; an empty text is a press of
// Delete. The answer then is what was typed only if the step's text box
// took the focus with its shown answer selected.
inline void TypeAnswer(RWizardForm& form, const QString& text) {
  form.show();
  QWidget* keys = form.focusWidget();
  EXPECT_EQ(keys, form.editArea()) << "the text box has the focus";
  if (!keys) return;
  const auto press = [keys](Qt::Key key, const QString& typed) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, typed);
    QCoreApplication::sendEvent(keys, &event);
  };
  if (text.isEmpty()) press(Qt::Key_Delete, QString());
  for (const QChar c : text) press(Qt::Key_unknown, QString(c));
}

struct WizardAnswer {
  std::string caption;
  QString answer;  // null: keep what the step shows
  int result;      // kYes Next, kNo Previous, kCancel
};

struct WizardShown {
  std::string caption;
  std::string answer;  // as the step opened
  bool secret = false;
};

class WizardScript {
 public:
  // Installs itself as dialogs' script; a step beyond the list cancels.
  WizardScript(RRecordingDialogs& dialogs, std::deque<WizardAnswer> steps) : steps_(std::move(steps)) {
    dialogs.script = [this](QDialog& d) { return Answer(static_cast<RWizardForm&>(d)); };
  }
  std::vector<WizardShown> shown;
  bool done() const { return steps_.empty(); }

 private:
  static std::string Showing(RWizardForm& form) {
    if (!form.choiceList()->isHidden()) return form.choiceList()->currentText().toStdString();
    if (!form.yesRadio()->isHidden()) return form.yesRadio()->isChecked() ? "1" : "0";
    if (!form.editArea()->isHidden()) return form.editArea()->text().toStdString();
    return "";
  }
  int Answer(RWizardForm& form) {
    shown.push_back({form.windowTitle().toStdString(), Showing(form),
                     form.editArea()->echoMode() == QLineEdit::Password});
    if (steps_.empty()) return kCancel;
    const WizardAnswer step = steps_.front();
    steps_.pop_front();
    EXPECT_EQ(shown.back().caption, step.caption) << "step " << shown.size();
    if (!step.answer.isNull()) {
      if (!form.choiceList()->isHidden()) {
        if (form.choiceList()->isEditable()) form.choiceList()->setEditText(step.answer);
        else form.choiceList()->setCurrentIndex(form.choiceList()->findText(step.answer));
      } else if (!form.yesRadio()->isHidden()) {
        (step.answer == QLatin1String("1") ? form.yesRadio() : form.noRadio())->setChecked(true);
      } else {
        TypeAnswer(form, step.answer);
      }
    }
    return step.result;
  }

  std::deque<WizardAnswer> steps_;
};

}  // namespace adminui
