/*
 * Builds two three-column tables with their buttons and runs the wizards that add or edit a row.
 * The table rows are the only store of the entries: SetEntries fills them from '|'-joined texts
 * and Collect joins them again. AddEntry and EditEntry send a row through RunWizard and then
 * AddRow, which finds its sorted place, while DeleteEntry just removes it; all three end in
 * Changed, which refreshes the buttons and calls the modified callback. Index 0 stands for the
 * mappings and 1 for the links throughout.
 */
#include "admin/ui/path_link_lists.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "admin/client/admin_codecs.h"
#include "admin/client/input_validation.h"
#include "admin/ui/dialogs.h"
#include "admin/ui/ui_texts.h"
#include "admin/ui/wizard_form.h"

namespace adminui {
namespace {

constexpr int kMinWidth = 20;
constexpr int kMinPanel = 100;

// The three path kinds differ only in the two flags Judge passes to IsValidPhysicalPath: kPhysical
// sets neither, kMapTarget the first, kLinkFolder both.
enum class Check { kNone, kPhysical, kMapTarget, kLinkFolder, kName };

// A name is one path element: whatever follows a separator is dropped.
QString CutName(const QString& text) {
  // Cutting at each separator in turn leaves the part before the earliest one, whatever their
  // order: "a/b\c" becomes "a/b" and then "a". A leading separator leaves an empty name.
  QString name = text;
  for (QChar separator : {QChar('\\'), QChar('/')}) {
    const qsizetype at = name.indexOf(separator);
    if (at >= 0) name.truncate(at);
  }
  return name;
}

// Judges and normalises an answer; false when refused.
bool Judge(Check check, QString& answer) {
  // The check works on a copy, which is written back only on success, so a refused answer can be
  // shown again just as it was typed.
  std::string text = answer.toStdString();
  bool ok = true;
  switch (check) {
    case Check::kNone: return true;
    // Neither kNone nor kName can refuse, which is why steps using them carry 0 as their error
    // number.
    case Check::kName: answer = CutName(answer); return true;
    case Check::kPhysical: ok = IsValidPhysicalPath(text, false, false); break;
    case Check::kMapTarget: ok = IsValidPhysicalPath(text, true, false); break;
    case Check::kLinkFolder: ok = IsValidPhysicalPath(text, true, true); break;
  }
  if (ok) answer = QString::fromStdString(text);
  return ok;
}

int CompareFirst(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive); }

}  // namespace

// One wizard step: its texts are title, title + 1 (question) and title + 2
// (field label).
struct RPathLinkLists::Step {
  int title;
  unsigned options;
  // The step can offer a Browse button; it appears only if browse_ is on as well.
  bool browse;
  Check check;
  // Text number of the message shown when Judge refuses the answer.
  int error;
  // Previous keeps this step's answer (else it is dropped).
  bool keepOnPrevious;
  // The answer is a folder of the served tree, judged as this kind.
  std::optional<ServedFolderKind> folder;
};

RPathLinkLists::RPathLinkLists(QWidget* parent, RDialogs& dialogs) : QWidget(parent), dialogs_(dialogs) {
  setObjectName(QStringLiteral("PathLinkLists"));
  splitter_ = new QSplitter(Qt::Vertical, this);
  splitter_->setObjectName(QStringLiteral("Splitter"));
  splitter_->setChildrenCollapsible(false);
  // The two halves differ only in these texts, widths and object names; the loop builds both, and
  // i becomes the list index that every command takes.
  struct Side {
    const char* panel;
    const char* label;
    const char* list;
    const char* columns[3];
    int widths[3];
    const char* buttons[3];
  } const sides[2] = {
      {"PanelTop", "Virtual path mappings", "PathMapLst", {"Physical path", "Mapped to", "Virtual name"},
       {150, 150, 75}, {"AddPathBtn", "DelPathBtn", "EditMapBtn"}},
      {"PanelBottom", "Links", "LinkLst", {"Path", "Name", "Destination"}, {150, 150, 100},
       {"AddLnkBtn", "DelLnkBtn", "EditLnkBtn"}},
  };
  for (int i = 0; i < 2; ++i) {
    const Side& side = sides[i];
    auto* panel = new QWidget(splitter_);
    panel->setObjectName(QString::fromUtf8(side.panel));
    panel->setMinimumHeight(kMinPanel);
    auto* label = new QLabel(QString::fromUtf8(side.label), panel);
    QTreeWidget* list = lists_[i] = new QTreeWidget(panel);
    list->setObjectName(QString::fromUtf8(side.list));
    list->setRootIsDecorated(false);
    list->setHeaderLabels({QString::fromUtf8(side.columns[0]), QString::fromUtf8(side.columns[1]),
                           QString::fromUtf8(side.columns[2])});
    list->header()->setMinimumSectionSize(kMinWidth);
    // No caption cut off in a wider font than the widths were made for.
    for (int c = 0; c < 3; ++c) list->setColumnWidth(c, std::max(side.widths[c], list->header()->sectionSizeHint(c)));
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // No mnemonic: Alt+A applies the page.
    addBtn_[i] = new QPushButton(QStringLiteral("Add"), panel);
    delBtn_[i] = new QPushButton(QStringLiteral("&Delete"), panel);
    editBtn_[i] = new QPushButton(QStringLiteral("&Edit"), panel);
    QPushButton* buttons[3] = {addBtn_[i], delBtn_[i], editBtn_[i]};
    auto* buttonColumn = new QVBoxLayout;
    for (int b = 0; b < 3; ++b) {
      buttons[b]->setObjectName(QString::fromUtf8(side.buttons[b]));
      buttonColumn->addWidget(buttons[b]);
    }
    buttonColumn->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addWidget(list, 1);
    row->addLayout(buttonColumn);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 4, 0, 0);
    column->addWidget(label);
    column->addLayout(row, 1);
    connect(addBtn_[i], &QPushButton::clicked, this, [this, i] { AddEntry(i); });
    connect(delBtn_[i], &QPushButton::clicked, this, [this, i] { DeleteEntry(i); });
    connect(editBtn_[i], &QPushButton::clicked, this, [this, i] { EditEntry(i); });
    // Double clicks need no check of their own, since EditEntry returns at once when the widget is
    // read-only.
    connect(list, &QTreeWidget::itemDoubleClicked, this, [this, i] { EditEntry(i); });
    connect(list, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
  }
  // Extra height goes to the mappings, while the links panel keeps the height it was given.
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 0);
  splitter_->setSizes({300, panelHeight_});
  // The signal comes when the handle is moved, not from setSizes or a resize, so panelHeight_
  // holds the height that was asked for rather than one squeezed by a small window.
  connect(splitter_, &QSplitter::splitterMoved, this, [this] { panelHeight_ = splitter_->sizes().value(1); });
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(splitter_);
  UpdateActions();
}

void RPathLinkLists::SetReadOnly(bool on) {
  readOnly_ = on;
  // Add depends on the read-only state alone; Delete and Edit also need a selection and are left
  // to UpdateActions.
  for (QPushButton* b : {addBtn_[0], addBtn_[1]}) b->setEnabled(!on);
  UpdateActions();
}

void RPathLinkLists::SetEntries(const std::vector<std::string>& mappings, const std::vector<std::string>& links) {
  const std::vector<std::string>* sources[2] = {&mappings, &links};
  for (int i = 0; i < 2; ++i) {
    lists_[i]->clear();
    for (const std::string& text : *sources[i]) {
      const std::vector<std::string> fields = SplitBarFields(text);
      if (fields.size() < 3) continue;
      AddRow(i, {QString::fromStdString(fields[0]), QString::fromStdString(fields[1]),
                 QString::fromStdString(fields[2])}, false);
    }
  }
  // Changed is not called here, so that loading entries does not count as a modification.
  UpdateActions();
}

std::vector<std::string> RPathLinkLists::Collect(int list) const {
  std::vector<std::string> entries;
  for (int r = 0; r < lists_[list]->topLevelItemCount(); ++r) {
    const QTreeWidgetItem* row = lists_[list]->topLevelItem(r);
    entries.push_back((row->text(0) + '|' + row->text(1) + '|' + row->text(2)).toStdString());
  }
  return entries;
}

std::vector<std::string> RPathLinkLists::Mappings() const { return Collect(0); }
std::vector<std::string> RPathLinkLists::Links() const { return Collect(1); }

std::vector<int> RPathLinkLists::Layout() const {
  std::vector<int> numbers;
  for (QTreeWidget* list : lists_)
    for (int c = 0; c < 3; ++c) numbers.push_back(list->columnWidth(c));
  // The remembered height is used instead of the splitter's current sizes, which need not match it
  // before the widget is laid out.
  numbers.push_back(panelHeight_);
  return numbers;
}

void RPathLinkLists::SetLayout(const std::vector<int>& numbers) {
  // Widths are taken only as a full set of six. Number 4, for example, goes to list 4 / 3 = 1,
  // column 4 % 3 = 1, the middle column of the links.
  if (numbers.size() >= 6)
    for (int i = 0; i < 6; ++i) lists_[i / 3]->setColumnWidth(i % 3, std::max(numbers[i], kMinWidth));
  if (numbers.size() >= 7) {
    panelHeight_ = std::max(numbers[6], kMinPanel);
    // The mappings get what is left: in a splitter 400 high, a panel of 140 leaves 260. Neither
    // side is asked to go below kMinPanel.
    splitter_->setSizes({std::max(splitter_->height() - panelHeight_, kMinPanel), panelHeight_});
  }
}

void RPathLinkLists::AddRow(int list, const Entry& entry, bool select) {
  QTreeWidget* view = lists_[list];
  // The scan passes rows that are equal as well as smaller, ignoring case, so a new row lands
  // after existing ones with the same first field. It relies on the rows being sorted already,
  // which holds because every row is inserted here.
  int at = 0;
  while (at < view->topLevelItemCount() && CompareFirst(view->topLevelItem(at)->text(0), entry[0]) <= 0) ++at;
  auto* row = new QTreeWidgetItem({entry[0], entry[1], entry[2]});
  view->insertTopLevelItem(at, row);
  if (select) {
    view->setCurrentItem(row);
    view->setFocus();
  }
}

void RPathLinkLists::Changed() {
  UpdateActions();
  // The callback may be unset, and calling an empty std::function would throw.
  if (modified_) modified_();
}

void RPathLinkLists::AddEntry(int list) {
  // The command is public and can be called without its button, so the disabled button alone would
  // not keep a read-only list unchanged.
  if (readOnly_) return;
  Entry answers;
  if (!(list == 0 ? RunMappingWizard(answers) : RunLinkWizard(answers))) return;
  AddRow(list, answers, true);
  Changed();
}

void RPathLinkLists::EditEntry(int list) {
  QTreeWidgetItem* row = lists_[list]->currentItem();
  // In a Qt view the current item and the selection are separate things; a row that is current but
  // not selected must not be edited.
  if (readOnly_ || !row || !row->isSelected()) return;
  const Entry before{row->text(0), row->text(1), row->text(2)};
  Entry answers = before;
  // Finishing the wizard with the same three answers leaves the row in place and reports no
  // modification.
  if (!(list == 0 ? RunMappingWizard(answers) : RunLinkWizard(answers)) || answers == before) return;
  // Deleting the item also takes it out of the tree. Inserting a new row, rather than changing the
  // texts, moves the entry to its sorted place if its first field changed.
  delete row;
  AddRow(list, answers, true);
  Changed();
}

void RPathLinkLists::DeleteEntry(int list) {
  QTreeWidget* view = lists_[list];
  QTreeWidgetItem* row = view->currentItem();
  if (readOnly_ || !row || !row->isSelected()) return;
  // The position has to be read before the row is deleted. Deleting row 2 then selects row 1, and
  // deleting row 0 selects the new row 0.
  const int at = view->indexOfTopLevelItem(row);
  delete row;
  if (view->topLevelItemCount() > 0) {
    view->setCurrentItem(view->topLevelItem(std::max(at - 1, 0)));
    view->setFocus();
  }
  Changed();
}

void RPathLinkLists::UpdateActions() {
  for (int i = 0; i < 2; ++i) {
    const QTreeWidgetItem* row = lists_[i]->currentItem();
    const bool selected = row && row->isSelected();
    delBtn_[i]->setEnabled(!readOnly_ && selected);
    editBtn_[i]->setEnabled(!readOnly_ && selected);
  }
}

bool RPathLinkLists::RunMappingWizard(Entry& answers) {
  // The steps follow the columns of the list, since RunWizard stores the answer of step n in field
  // n.
  static const Step steps[3] = {
      {5100, 0, true, Check::kPhysical, 2041, false, ServedFolderKind::kVirtualFolder},
      {5103, wfPrevious, true, Check::kMapTarget, 2042, false, ServedFolderKind::kVirtualPlace},
      {5106, wfPrevious | wfFinish, false, Check::kName, 0, true, std::nullopt},
  };
  return RunWizard(steps, answers);
}

bool RPathLinkLists::RunLinkWizard(Entry& answers) {
  // The destination passes Judge unchecked, yet it still has a folder kind, so a folder form set
  // by the page can refuse or rewrite it.
  static const Step steps[3] = {
      {5109, wfOptional, true, Check::kLinkFolder, 2041, false, ServedFolderKind::kLinkFolder},
      {5112, wfPrevious, false, Check::kName, 0, false, std::nullopt},
      {5115, wfPrevious, true, Check::kNone, 0, true, ServedFolderKind::kLinkDestination},
  };
  return RunWizard(steps, answers);
}

bool RPathLinkLists::RunWizard(const Step (&steps)[3], Entry& answers) {
  // All steps work on this copy, and answers is written only when the last step is accepted;
  // leaving at any earlier point keeps the caller's values.
  Entry work = answers;
  int step = 0;
  // A refused answer is shown again once, in place of the kept one.
  QString refused;
  bool retry = false;
  for (;;) {
    const Step& s = steps[step];
    QString answer = retry ? refused : work[step];
    retry = false;
    const unsigned options = s.options | (s.browse && browse_ ? wfBrowseFolder : 0u);
    // Empty when the step asks for no folder or no callback is set; the answer is then judged by
    // Judge alone.
    const FolderForm folders = s.folder && folderForms_ ? folderForms_(*s.folder) : FolderForm();
    RWizardForm form(this, dialogs_, UiText(s.title), UiText(s.title + 1), UiText(s.title + 2), answer, options);
    if (folders) form.SetFolderForm(folders);
    const int result = dialogs_.Exec(form);
    // Trimmed before any decision, so spaces around a path neither cause a refusal nor get stored.
    answer = answer.trimmed();
    // kNo is the Previous button. On the first step it falls through to the test below and ends
    // the wizard like Cancel.
    if (result == kNo && step > 0) {
      // An answer that fails here is dropped without a message. A kept one has not met the folder
      // form yet, but it will, because the wizard finishes only by accepting the last step again.
      if (s.keepOnPrevious && Judge(s.check, answer)) work[step] = answer;
      --step;
      continue;
    }
    if (result != kYes) return false;
    if (!Judge(s.check, answer)) {
      dialogs_.Error(UiText(s.error));
      refused = answer;
      retry = true;
      continue;
    }
    // A host folder is stored in the server's drive form, or asked again.
    if (folders && !TakeFolderForm(folders, dialogs_, answer)) {
      // No error is raised here because TakeFolderForm gets the dialogs and reports the refusal
      // itself. It runs after Judge and so sees the normalised path.
      refused = answer;
      retry = true;
      continue;
    }
    work[step] = answer;
    if (step == 2) {
      answers = work;
      return true;
    }
    ++step;
  }
}

}  // namespace adminui
