/*
 * Checks RWizardForm from outside: a test builds the form with option bits, drives its controls by
 * clicks, set text or key events, then reads the result and the caller's answer. Some tests run
 * the form through the recording dialogs, whose script plays the user; others work on the form
 * directly and show it only where focus, keys or visibility matter. The answer string is shared
 * with the form by reference, so it must outlive the form and is compared only after the form has
 * closed.
 */
#include "admin/ui/wizard_form.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "admin/ui/recording_dialogs.h"
#include "common/desktop/test_application.h"

namespace adminui {
namespace {

// GoogleTest builds a new fixture for each test, so a script left in dialogs never reaches the
// next one.
class WizardFormTest : public ::testing::Test {
 protected:
  void SetUp() override { desktop::TestApplication(); }

  // One step run through the dialogs, as a wizard's loop runs it; the
  // script sets the controls and picks the result.
  int Run(QString& answer, unsigned options, std::function<int(RWizardForm&)> script,
          const QStringList* choices = nullptr) {
    // The form lives only for this call; what outlasts it is the returned result and the text in
    // answer.
    RWizardForm form(nullptr, dialogs, QStringLiteral("Add new domain - step 1"), QStringLiteral("Question?"),
                     QStringLiteral("Field"), answer, options, choices);
    // The cast is unchecked, so this script fits only a wizard form. It also refers to Run's own
    // parameter, so a test that uses dialogs again after Run must install another script first.
    dialogs.script = [&](QDialog& d) { return script(static_cast<RWizardForm&>(d)); };
    return dialogs.Exec(form);
  }

  RRecordingDialogs dialogs;
};

TEST_F(WizardFormTest, ShowsOneAnswerControlByItsOptions) {
  const QStringList choices{QStringLiteral("a")};
  // The options are sums of WizardOptions bits: 0x43 is wfPrevious, wfFinish and wfChoice, so the
  // list, the Previous button and "&Finish" are expected.
  struct Case {
    unsigned options;
    bool edit, list, yesNo, browse, previous;
    const char* next;
  } cases[] = {
      {0x00, true, false, false, false, false, "&Next"},
      {0x03, true, false, false, false, true, "&Finish"},
      {0x0A, true, false, false, true, false, "&Finish"},
      {0x21, false, false, true, false, true, "&Next"},
      {0x43, false, true, false, false, true, "&Finish"},
      {0x6C, false, true, false, true, false, "&Next"},  // the list wins over Yes/No; browse still shows
      {0x83, false, false, false, false, true, "&Finish"},
      {0x8C, false, false, false, false, false, "&Next"},  // no browse button on an information step
  };
  for (const Case& c : cases) {
    // The trace prints the bits in decimal: a failure under 108 is the 0x6C row.
    SCOPED_TRACE(c.options);
    QString answer;
    RWizardForm form(nullptr, dialogs, "t", "q", "l", answer, c.options, &choices);
    // The form is never shown here, so isVisible would be false for every control; isHidden tells
    // which ones the form itself hid.
    EXPECT_EQ(!form.editArea()->isHidden(), c.edit);
    EXPECT_EQ(!form.choiceList()->isHidden(), c.list);
    EXPECT_EQ(!form.yesRadio()->isHidden() && !form.noRadio()->isHidden(), c.yesNo);
    EXPECT_EQ(!form.browseButton()->isHidden(), c.browse);
    EXPECT_EQ(!form.previousButton()->isHidden(), c.previous);
    EXPECT_EQ(form.nextButton()->text().toStdString(), c.next);
    if (c.browse && c.edit) {
      // An unshown form has not laid out its controls yet; without this the positions compared
      // next would mean nothing.
      form.layout()->activate();
      EXPECT_LT(form.editArea()->geometry().right(), form.browseButton()->x()) << "the box ends before the button";
    }
  }
}

TEST_F(WizardFormTest, RequiredTextKeepsNextDisabledWhileBlank) {
  // An answer of blanks only counts as missing, just as an empty one does.
  QString answer = QStringLiteral("   ");
  RWizardForm form(nullptr, dialogs, "t", "q", "l", answer, 0);
  form.show();
  EXPECT_FALSE(form.nextButton()->isEnabled());
  // The key goes to the dialog itself, where QDialog turns Enter into a click on its default
  // button if that button is enabled.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(&form, &enter);
  EXPECT_TRUE(form.isVisible()) << "Enter does nothing while Next is disabled";
  form.editArea()->setText(QStringLiteral(" x "));
  EXPECT_TRUE(form.nextButton()->isEnabled());
  QCoreApplication::sendEvent(&form, &enter);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), kYes);
  EXPECT_EQ(answer, QStringLiteral("x"));
  // Each of these bits alone lifts the rule: optional text, Yes/No, a list and an information step
  // all let Next through with an empty answer.
  for (unsigned optional : {0x10u, 0x20u, 0x40u, 0x80u}) {
    QString empty;
    RWizardForm step(nullptr, dialogs, "t", "q", "l", empty, optional);
    EXPECT_TRUE(step.nextButton()->isEnabled()) << optional;
  }
}

TEST_F(WizardFormTest, WritesTheAnswerBackWhateverTheResult) {
  // Two entries differ only in case, so "Beta" fits both index 1 and index 2 and the test can tell
  // that the last match wins.
  const QStringList choices{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("BETA")};
  struct Case {
    const char* name;
    QString initial;
    unsigned options;
    std::function<int(RWizardForm&)> script;
    int result;
    QString answer;
  } cases[] = {
      {"text trimmed", "old", 0,
       [](RWizardForm& f) {
         f.editArea()->setText(QStringLiteral("  new name  "));
         f.nextButton()->click();
         return f.result();
       },
       kYes, "new name"},
      {"text kept on Previous", " old ", 0x01,
       [](RWizardForm& f) {
         // Previous trims as Next does: " old " comes back as "old".
         f.previousButton()->click();
         return f.result();
       },
       kNo, "old"},
      {"yes/no starts at No unless 1", "", 0x21,
       [](RWizardForm& f) {
         EXPECT_TRUE(f.noRadio()->isChecked());
         f.cancelButton()->click();
         return f.result();
       },
       kCancel, "0"},
      {"yes/no starts at Yes", "1", 0x21,
       [](RWizardForm& f) {
         EXPECT_TRUE(f.yesRadio()->isChecked());
         f.reject();  // Escape or the close box
         return f.result();
       },
       kCancel, "1"},
      {"choice matched without case, last match", "Beta", 0x41,
       [](RWizardForm& f) {
         EXPECT_EQ(f.choiceList()->currentIndex(), 2);
         f.nextButton()->click();
         return f.result();
       },
       kYes, "BETA"},
      {"choice without a match", "gamma", 0x41,
       [](RWizardForm& f) {
         // Nothing is selected, yet Next still works on a fixed list; the unmatched "gamma" is
         // replaced by an empty answer.
         EXPECT_EQ(f.choiceList()->currentIndex(), -1);
         f.nextButton()->click();
         return f.result();
       },
       kYes, ""},
      {"editable choice keeps typed text untrimmed", "x", 0x50,
       [](RWizardForm& f) {
         EXPECT_TRUE(f.choiceList()->isEditable());
         f.choiceList()->setEditText(QStringLiteral(" typed "));
         f.nextButton()->click();
         return f.result();
       },
       kYes, " typed "},
      {"information step", " kept ", 0x81,
       [](RWizardForm& f) {
         EXPECT_EQ(f.fieldLabel()->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
         f.nextButton()->click();
         return f.result();
       },
       kYes, "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The form writes into the string it is given, so each case works on a copy and the table
    // stays as written.
    QString answer = c.initial;
    EXPECT_EQ(Run(answer, c.options, c.script, &choices), c.result);
    EXPECT_EQ(answer.toStdString(), c.answer.toStdString());
  }
}

// Keys as the window system delivers them: to the open pop-up while there
// is one, else to the window that has the focus. A button's shortcut
// clicks it a moment later (it shows the press): the wait sees that too.
void PressKey(QWidget& form, Qt::Key key) {
  // windowHandle is null until a widget has a native window, so the form must have been shown
  // before a key is pressed.
  QWidget* popup = QApplication::activePopupWidget();
  QTest::keyClick((popup ? popup : &form)->windowHandle(), key);
  QTest::qWait(300);
}

TEST_F(WizardFormTest, EscapeOnAnOpenListClosesTheListOnly) {
  const QStringList choices{QStringLiteral("Alpha"), QStringLiteral("Beta")};
  // The fixed list of "Admin privilege" and "Domain type", the editable
  // one of "Domain IP address".
  for (unsigned options : {unsigned(wfPrevious | wfChoice), unsigned(wfChoice | wfOptional)}) {
    SCOPED_TRACE(options);
    QString answer = QStringLiteral("Alpha");
    RWizardForm form(nullptr, dialogs, "t", "q", "l", answer, options, &choices);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    // F4 is handled by the control with the focus, so the list has to hold it before the key is
    // sent.
    form.choiceList()->setFocus();
    desktop::DrainEvents();
    PressKey(form, Qt::Key_F4);
    // Stops the test here if no list opened, since the next Escape would then go to the form and
    // cancel the step.
    ASSERT_TRUE(QApplication::activePopupWidget()) << "F4 opens the list";

    PressKey(form, Qt::Key_Escape);
    EXPECT_FALSE(QApplication::activePopupWidget()) << "the list closes";
    EXPECT_TRUE(form.isVisible()) << "the step stays";
    // The result is still unset, which shows that the first Escape did not finish the dialog
    // behind the list.
    EXPECT_EQ(form.result(), kResultNone);

    // With the list closed, Escape cancels the step as before.
    PressKey(form, Qt::Key_Escape);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), kCancel);
    EXPECT_EQ(answer.toStdString(), "Alpha");
  }
}

TEST_F(WizardFormTest, TextBoxTakesAtMostTwoHundredCharacters) {
  QString answer;
  EXPECT_EQ(Run(answer, 0,
                [](RWizardForm& f) {
                  f.editArea()->setText(QString(250, QLatin1Char('a')));
                  f.nextButton()->click();
                  return f.result();
                }),
            kYes);
  EXPECT_EQ(answer.size(), 200);
}

TEST_F(WizardFormTest, InformationStepGivesNextTheFocus) {
  QString answer;
  RWizardForm form(nullptr, dialogs, "t", "q", "l", answer, 0x81);
  form.show();
  desktop::DrainEvents();
  // hasFocus needs an active window, which a test platform may not grant; focusWidget names the
  // control that would get the focus once the window is active.
  EXPECT_TRUE(form.nextButton()->hasFocus() || form.focusWidget() == form.nextButton());
}

TEST_F(WizardFormTest, StaysClearOfTheScreenCorner) {
  QWidget owner;
  // Centring a 581 by 222 dialog on this owner would give x = 50 - 290 = -240 and y = 50 - 111 =
  // -61, so both coordinates are raised to 40.
  owner.setGeometry(0, 0, 100, 100);
  QString answer;
  RWizardForm form(&owner, dialogs, "t", "q", "l", answer, 0);
  EXPECT_EQ(form.pos(), QPoint(40, 40));
  // Far enough from the corner for true centring: without a window frame, x = 200 + 500 - 290 =
  // 410 and y = 300 + 400 - 111 = 589.
  owner.setGeometry(200, 300, 1000, 800);
  RWizardForm centred(&owner, dialogs, "t", "q", "l", answer, 0);
  EXPECT_EQ(centred.size(), QSize(581, 222)) << "a short question keeps the dialog's size";
  const QRect o = owner.frameGeometry();
  EXPECT_EQ(centred.pos(), QPoint(o.left() + o.width() / 2 - 581 / 2, o.top() + o.height() / 2 - 222 / 2));
}

TEST_F(WizardFormTest, TypingReplacesTheAnswerShown) {
  // Each answer control that takes text: the shown answer is selected
  // when the step opens, so the keys typed replace it.
  const QStringList choices{QStringLiteral("Alpha")};
  for (unsigned options : {0u, unsigned(wfPrevious | wfBrowseFolder), unsigned(wfOptional | wfChoice)}) {
    SCOPED_TRACE(options);
    QString answer = QStringLiteral("New Account");
    RWizardForm form(nullptr, dialogs, "t", "q", "l", answer, options, &choices);
    form.show();
    // Read after show, because the focus and the selection are looked at as the user finds them
    // when the step opens.
    QWidget* keys = form.focusWidget();
    ASSERT_TRUE(keys);
    for (const QChar c : QStringLiteral("joe")) {
      // The character travels in the event's text, so no real key code is needed. Were the old
      // answer not selected, "joe" would be added to it instead of replacing it.
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(keys, &press);
    }
    form.nextButton()->click();
    EXPECT_EQ(answer.toStdString(), "joe");
  }
}

TEST_F(WizardFormTest, BrowseFillsTheTextBoxFromThePicker) {
  QString answer;
  RWizardForm form(nullptr, dialogs, "t", "q", "l", answer, wfBrowseFolder);
  // Browse runs its picker through the same dialogs object, so the script receives a file dialog
  // here and not the wizard form.
  dialogs.script = [](QDialog& d) {
    auto& picker = static_cast<QFileDialog&>(d);
    // No folder form is set, so the picker carries the default title.
    EXPECT_EQ(picker.windowTitle().toStdString(), "Select home directory");
    EXPECT_EQ(picker.fileMode(), QFileDialog::Directory);
    picker.selectFile(QStringLiteral("/srv/ftp"));
    return static_cast<int>(QDialog::Accepted);
  };
  form.Browse();
  EXPECT_EQ(form.editArea()->text().toStdString(), "/srv/ftp");
  // The box still holds the first pick, so a rejected picker that cleared or changed it would be
  // noticed.
  dialogs.script = [](QDialog&) { return static_cast<int>(QDialog::Rejected); };
  form.Browse();
  EXPECT_EQ(form.editArea()->text().toStdString(), "/srv/ftp") << "a cancelled picker changes nothing";
}

}  // namespace
}  // namespace adminui
