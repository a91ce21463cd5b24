/*
 * Asks one question per dialog and writes the answer back into the caller's string. The
 * constructor builds the controls for every kind of step, hides them, and shows those the option
 * bits call for; from then on, which control is hidden tells the other methods what kind of step
 * it is. Typing goes through UpdateNext, which guards the Next button, and Browse fills the text
 * box from a file or folder picker. The buttons, Escape and the close box end in done(), which
 * stores the answer before the dialog closes.
 */
#include "admin/ui/wizard_form.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

#include "admin/ui/dialogs.h"
#include "admin/ui/ui_texts.h"

namespace adminui {
namespace {

constexpr int kWidth = 581;
constexpr int kHeight = 222;
constexpr int kMargin = 40;  // nearest a dialog comes to the screen's top-left
constexpr int kMaxAnswer = 200;
constexpr int kTextFinish = 4058;
constexpr int kTextSelectHomeFolder = 4012;
constexpr unsigned kBrowse = wfBrowseFile | wfBrowseFolder;
// Steps with any of these bits let Next be pressed while the text box is empty, three of them
// because they do not use that box.
constexpr unsigned kAnswerOptional = wfOptional | wfYesNo | wfChoice | wfInfo;

QPushButton* MakeButton(QWidget* parent, const QString& text, const QString& hint) {
  auto* button = new QPushButton(text, parent);
  button->setMinimumWidth(100);
  button->setToolTip(hint);
  // An auto-default button takes the Enter key when it has the focus. With this off, Enter goes to
  // the dialog's default button, Next.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

// Keeps references to dialogs and answer, not copies, so both must outlive the form. choices is
// read only during construction and may be null.
RWizardForm::RWizardForm(QWidget* owner, RDialogs& dialogs, const QString& caption, const QString& question,
                         const QString& label, QString& answer, unsigned options, const QStringList* choices)
    : QDialog(owner),
      dialogs_(dialogs),
      answer_(answer),
      options_(options),
      text_(new QLabel(question, this)),
      label_(new QLabel(label, this)),
      edit_(new QLineEdit(answer, this)),
      list_(new QComboBox(this)),
      yes_(new QRadioButton(QStringLiteral("Yes"), this)),
      no_(new QRadioButton(QStringLiteral("No"), this)),
      browse_(new QPushButton(QStringLiteral("..."), this)),
      previous_(MakeButton(this, QStringLiteral("&Previous"), QStringLiteral("Go back to previous step"))),
      cancel_(MakeButton(this, QStringLiteral("&Cancel"), QString())),
      next_(MakeButton(this, QStringLiteral("&Next"), QStringLiteral("Go to next step"))) {
  setObjectName(QStringLiteral("TWizardForm"));
  setWindowTitle(caption);

  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QFont questionFont = text_->font();
  questionFont.setPixelSize(13);
  text_->setFont(questionFont);
  QFont bold = label_->font();
  bold.setBold(true);
  label_->setFont(bold);
  edit_->setMaxLength(kMaxAnswer);
  auto* pair = new QButtonGroup(this);
  pair->addButton(yes_);
  pair->addButton(no_);
  browse_->setFixedSize(25, 25);
  browse_->setToolTip(QStringLiteral("Browse"));
  browse_->setAutoDefault(false);
  next_->setDefault(true);

  // The question takes what room is left; the answer and the buttons sit
  // below it.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 16);
  column->addWidget(text_, 1);
  column->addWidget(label_);
  auto* answerRow = new QHBoxLayout;
  answerRow->addWidget(edit_, 1);
  answerRow->addWidget(list_, 1);
  answerRow->addStretch(1);
  answerRow->addWidget(yes_);
  answerRow->addStretch(1);
  answerRow->addWidget(no_);
  answerRow->addStretch(1);
  answerRow->addWidget(browse_);
  column->addLayout(answerRow);
  column->addSpacing(8);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {previous_, cancel_, next_}) {
    buttons->addStretch(1);
    buttons->addWidget(b);
  }
  buttons->addStretch(1);
  column->addLayout(buttons);

  for (QWidget* w : {static_cast<QWidget*>(browse_), static_cast<QWidget*>(previous_), static_cast<QWidget*>(edit_),
                     static_cast<QWidget*>(yes_), static_cast<QWidget*>(no_), static_cast<QWidget*>(list_)}) {
    w->hide();
  }
  previous_->setVisible(options & wfPrevious);
  // One kind wins when several bits are set, in this order: info, choice, Yes/No, then the text
  // box as the fallback. An info step shows no answer control at all.
  if (options & wfInfo) {
    label_->setAlignment(Qt::AlignCenter);
  } else if (options & wfChoice) {
    list_->show();
  } else if (options & wfYesNo) {
    yes_->show();
    no_->show();
  } else {
    edit_->show();
  }
  // The Yes/No pair keeps its stretches; the text box and the list fill
  // the row.
  if (yes_->isHidden()) {
    // Counting from 0, the row holds edit, list, stretch, Yes, stretch, No, stretch, browse; 2, 4
    // and 6 are the gaps around the pair.
    for (int i : {2, 4, 6}) answerRow->setStretch(i, 0);
  } else {
    answerRow->setStretch(0, 0);
    answerRow->setStretch(1, 0);
  }
  if (!(options & wfInfo) && (options & kBrowse)) browse_->show();
  if (options & wfFinish) next_->setText(UiText(kTextFinish));
  // Any answer other than "1" starts on No, an empty one included.
  if (options & wfYesNo) {
    label_->setAlignment(Qt::AlignCenter);
    (answer == QStringLiteral("1") ? yes_ : no_)->setChecked(true);
  }
  if ((options & wfChoice) && choices != nullptr) {
    list_->addItems(*choices);
    if (options & wfOptional) {
      list_->setEditable(true);
      list_->setEditText(answer);
    } else {
      // Compared without regard to case, and the last match wins. With no match the index is -1,
      // so nothing is preselected and the current text is empty.
      int match = -1;
      for (int i = 0; i < choices->size(); ++i) {
        if (choices->at(i).compare(answer, Qt::CaseInsensitive) == 0) match = i;
      }
      list_->setCurrentIndex(match);
    }
  }

  // A long question wraps onto more lines, so the height grows with it but does not fall below
  // kHeight.
  resize(kWidth, std::max(kHeight, column->heightForWidth(kWidth)));
  if (owner != nullptr) {
    const QRect o = owner->frameGeometry();
    // Centres the dialog on its owner. With an owner at left 100 and 800 wide, and this dialog 581
    // wide, x is 100 + 400 - 290 = 210; one at left 0 and 400 wide would give -90, which is raised
    // to 40.
    move(std::max(kMargin, o.left() + o.width() / 2 - width() / 2),
         std::max(kMargin, o.top() + o.height() / 2 - height() / 2));
  }

  connect(previous_, &QPushButton::clicked, this, [this] { done(kNo); });
  connect(cancel_, &QPushButton::clicked, this, [this] { done(kCancel); });
  connect(next_, &QPushButton::clicked, this, [this] {
    if (next_->isEnabled()) done(kYes);
  });
  connect(browse_, &QPushButton::clicked, this, [this] { Browse(); });
  connect(edit_, &QLineEdit::textChanged, this, [this] { UpdateNext(); });
  // The first text was set before the signal was connected, so the button's state has to be worked
  // out once here.
  UpdateNext();
}

void RWizardForm::UpdateNext() {
  // Blanks alone count as empty, in keeping with the trimming in FinalAnswer.
  next_->setEnabled((options_ & kAnswerOptional) || !edit_->text().trimmed().isEmpty());
}

QString RWizardForm::FinalAnswer() const {
  if (!list_->isHidden()) return list_->currentText();
  if (!yes_->isHidden()) return yes_->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
  // An info step also ends here and returns the text the hidden box was given, trimmed.
  return edit_->text().trimmed();
}

void RWizardForm::done(int result) {
  // Stored whatever the result, so Previous and Cancel change the caller's string as well. A
  // caller that wants the old value after Cancel must have kept it.
  answer_ = FinalAnswer();
  QDialog::done(result);
}

// Escape and the close box cancel, with the same result as the button.
// Escape reaches the dialog only when no open list takes it first: a
// shortcut on the Cancel button would cancel the whole step instead.
void RWizardForm::reject() { done(kCancel); }

void RWizardForm::Browse() {
  QString picked;
  if (options_ & wfBrowseFile) {
    // An empty box starts the picker in the program's own folder, otherwise at the path typed so
    // far.
    const QString start = edit_->text().isEmpty() ? QCoreApplication::applicationDirPath() : edit_->text();
    QFileDialog picker(this, QString(), start,
                       QStringLiteral("All Files (*);;All Text Files (*.txt)"));
    picker.setFileMode(QFileDialog::AnyFile);
    picker.setOption(QFileDialog::ReadOnly, false);
    if (dialogs_.Exec(picker) == QDialog::Accepted && !picker.selectedFiles().isEmpty()) {
      picked = picker.selectedFiles().front();
    }
  } else {
    const QString start = folderForm_.pickerStart ? folderForm_.pickerStart(edit_->text()) : edit_->text();
    picked = PickFolder(dialogs_, this, start, folderForm_.pickerTitle);
    // A folder the form refuses is dropped after its error was shown, and the box keeps its
    // earlier text.
    if (!picked.isEmpty() && folderForm_ && !TakeFolderForm(folderForm_, dialogs_, picked)) picked.clear();
  }
  // Setting the text fires textChanged, so Next is enabled or disabled to match the picked path.
  if (!picked.isEmpty()) edit_->setText(picked);
  edit_->setFocus();
}

// On success folder is replaced by the form's own version of it. On failure the problem is shown
// and folder stays as it was.
bool TakeFolderForm(const FolderForm& form, RDialogs& dialogs, QString& folder) {
  const RFolderForm formed = form(folder);
  if (!formed.ok) {
    dialogs.Error(formed.problem);
    return false;
  }
  folder = formed.folder;
  return true;
}

// Returns an empty string when the user cancels, which callers take as no choice. An empty title
// gets the default text.
QString PickFolder(RDialogs& dialogs, QWidget* parent, const QString& start, const QString& title) {
  QFileDialog picker(parent, title.isEmpty() ? UiText(kTextSelectHomeFolder) : title, start);
  picker.setFileMode(QFileDialog::Directory);
  picker.setOption(QFileDialog::ShowDirsOnly, true);
  if (dialogs.Exec(picker) == QDialog::Accepted && !picker.selectedFiles().isEmpty()) {
    return picker.selectedFiles().front();
  }
  return {};
}

void RWizardForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // What the user types replaces the answer shown: the text starts
  // selected in the box that has the focus.
  if (!edit_->isHidden()) {
    edit_->setFocus();
    edit_->selectAll();
    return;
  }
  if (!list_->isHidden() && list_->isEditable()) {
    list_->setFocus();
    list_->lineEdit()->selectAll();
    return;
  }
  // With no answer control to type in, the focus goes to Next. Yes/No steps and fixed lists match
  // none of the three cases and keep Qt's own choice of focus.
  const bool infoStep = edit_->isHidden() && list_->isHidden() && yes_->isHidden() && browse_->isHidden();
  if (infoStep && next_->isEnabled()) next_->setFocus();
}

}  // namespace adminui
