// RWizardForm: the one-question modal dialog every wizard of VeltoAdmin is
// built from. A wizard is a loop in its caller: one dialog per step, run
// through RDialogs::Exec, then the caller reads the result (kYes Next or
// Finish, kNo Previous, kCancel Cancel, Escape or the close box) and the
// answer, which the dialog writes back into the caller's text whenever it
// closes. The dialog checks nothing but that a required text answer is
// not blank. User-interface thread.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace adminui {

class RDialogs;

// The dialog's option bits.
enum WizardOptions : unsigned {
  wfPrevious = 0x01,      // a Previous button
  wfFinish = 0x02,        // Next reads "&Finish"
  wfBrowseFile = 0x04,    // a browse button that picks a file
  wfBrowseFolder = 0x08,  // a browse button that picks a folder
  wfOptional = 0x10,      // the answer may be empty; with wfChoice the list is editable
  wfYesNo = 0x20,         // the answer is a Yes/No pair ("1" or "0")
  wfChoice = 0x40,        // the answer is picked from a list
  wfInfo = 0x80,          // no answer at all
};

// What a picked folder becomes in the answer: the form the caller stores
// (a host folder turned into the server's drive form, served_folder.h), or
// refused with the message for the user.
struct RFolderForm {
  bool ok = false;
  QString folder;
  QString problem;
};
// The judge of a typed or picked folder and the title of the picker that
// picks it; empty: taken as typed.
struct FolderForm {
  std::function<RFolderForm(const QString& picked)> judge;
  QString pickerTitle;
  // The host folder the picker starts in for what the box holds; empty
  // (or none): what the box holds.
  std::function<QString(const QString& typed)> pickerStart = {};
  explicit operator bool() const { return static_cast<bool>(judge); }
  RFolderForm operator()(const QString& picked) const { return judge(picked); }
};

// folder as form makes it, written back; false when form refuses it, with
// its problem shown as an error box (folder is then as it was).
bool TakeFolderForm(const FolderForm& form, RDialogs& dialogs, QString& folder);

// A folder picked through the dialogs' modal road, starting at start, in
// a picker with the title (the home folder's by default); empty when none
// was picked.
QString PickFolder(RDialogs& dialogs, QWidget* parent, const QString& start, const QString& title = {});

class RWizardForm : public QDialog {
 public:
  // choices is read only with wfChoice and not kept.
  RWizardForm(QWidget* owner, RDialogs& dialogs, const QString& caption, const QString& question,
              const QString& label, QString& answer, unsigned options, const QStringList* choices = nullptr);

  void done(int result) override;
  void reject() override;

  // Fills the text box from a file or folder picker; a picked folder goes
  // through the folder form when one is set.
  void Browse();
  void SetFolderForm(FolderForm form) { folderForm_ = std::move(form); }

  // The controls, for tests and callers that style a step.
  QLabel* questionLabel() const { return text_; }
  QLabel* fieldLabel() const { return label_; }
  QLineEdit* editArea() const { return edit_; }
  QComboBox* choiceList() const { return list_; }
  QRadioButton* yesRadio() const { return yes_; }
  QRadioButton* noRadio() const { return no_; }
  QPushButton* browseButton() const { return browse_; }
  QPushButton* previousButton() const { return previous_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* nextButton() const { return next_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void UpdateNext();
  QString FinalAnswer() const;

  RDialogs& dialogs_;
  FolderForm folderForm_;
  QString& answer_;
  const unsigned options_;
  QLabel* text_;
  QLabel* label_;
  QLineEdit* edit_;
  QComboBox* list_;
  QRadioButton* yes_;
  QRadioButton* no_;
  QPushButton* browse_;
  QPushButton* previous_;
  QPushButton* cancel_;
  QPushButton* next_;
};

}  // namespace adminui
