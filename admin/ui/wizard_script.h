// Test support: answers a wizard's steps in order through the recording
// dialogs. Each step names the caption it expects, the answer to give
// (null: leave the shown one) and the button; what every step showed is
// kept for the test to read. Tests only; the user-interface thread.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include <deque>
#include <string>
#include <vector>

#include "admin/ui/recording_dialogs.h"
#include "admin/ui/wizard_form.h"

namespace adminui {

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
        form.editArea()->setText(step.answer);
      }
    }
    return step.result;
  }

  std::deque<WizardAnswer> steps_;
};

}  // namespace adminui
