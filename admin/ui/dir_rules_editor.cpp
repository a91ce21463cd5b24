/*
 * Edits an ordered list of directory rules in which the tree widget is itself the store: Fill
 * turns entries into rows and Entries reads them back. The first own_ rows are the page's own
 * rules and inherited ones follow, so a step that adds or removes an own row must adjust own_ as
 * well. A selection change runs ShowRights, which sets the check boxes from the row's rights text
 * and calls UpdateState to enable the controls; a click on a box runs RightClicked, which writes
 * the text back. Changes made by the user are reported through options_.modified.
 */
#include "admin/ui/dir_rules_editor.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "admin/ui/account_fields.h"
#include "admin/ui/dialogs.h"
#include "admin/ui/hinted_action.h"
#include "admin/ui/ui_texts.h"
#include "admin/ui/wizard_form.h"

namespace adminui {
namespace {

struct Right {
  const char* caption;
  const char* hint;
};
// The index is also the place in the rights text, in boxes_ and in the argument of RightClicked,
// so an entry cannot move here alone. "Execute" stands at index 4, which is kExecutePlace.
constexpr Right kRights[kRightPlaces] = {
    {"Read", "Allow client to download file"},
    {"Write", "Allow client to upload file"},
    {"Append", "Allow client to upload or append to file"},
    {"Delete", "Allow client to delete or change file"},
    {"Execute", "Allow client to execute file on server as Windows program"},
    {"List", "Allow client to list directoy"},
    {"Create", "Allow client to create directory"},
    {"Remove", "Allow client to delete directory"},
    {"Inherit", "Automatically apply rule to sub-directories as well"},
};
constexpr int kExecutePlace = 4;

QPushButton* Button(const char* caption, const char* hint, QWidget* parent) {
  auto* b = new QPushButton(QString::fromUtf8(caption), parent);
  b->setToolTip(QString::fromUtf8(hint));
  return b;
}

}  // namespace

// "/srv | abc | staff" gives "/srv", "abc" and "staff". An empty entry still gives one empty
// field, so Fill may read the first field unchecked.
QStringList BarFields(const std::string& entry) {
  QStringList fields = QString::fromStdString(entry).split('|');
  for (QString& f : fields) f = f.trimmed();
  return fields;
}

// "C:\data\" becomes "C:\data", while "C:\" has only three characters and stays, since "C:" alone
// is not the root of the drive. One call drops one delimiter at most.
QString WithoutTrailingDelimiter(QString path) {
  if (path.size() > 3 && (path.endsWith('\\') || path.endsWith('/'))) path.chop(1);
  return path;
}

RDirRulesEditor::RDirRulesEditor(QWidget* parent, RDialogs& dialogs, Options options)
    : QWidget(parent), dialogs_(dialogs), options_(std::move(options)) {
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("DirAccessLst"));
  list_->setToolTip(QStringLiteral("List of file and directory access rules"));
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // In-place editing would change a row without passing through the methods that call
  // options_.modified.
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QStringList headers{QStringLiteral("Path"), QStringLiteral("Access")};
  if (options_.groupColumn) headers << QStringLiteral("Group");
  list_->setHeaderLabels(headers);
  list_->setColumnWidth(0, 205);
  list_->setColumnWidth(1, 80);
  if (options_.groupColumn) list_->setColumnWidth(2, 75);
  QFont fixed = list_->font();
  fixed.setFamily(QStringLiteral("monospace"));
  fixed.setStyleHint(QFont::TypeWriter);
  // Kept as a property of the list so that MakeItem can fetch it for each row. With a fixed width,
  // the same right stands in the same column in every row.
  list_->setProperty("rightsFont", fixed);

  auto* files = new QGroupBox(QStringLiteral("Files:"), this);
  auto* dirs = new QGroupBox(QStringLiteral("Directories:"), this);
  auto* subs = new QGroupBox(QStringLiteral("Sub-directories:"), this);
  auto* filesLayout = new QVBoxLayout(files);
  auto* dirsLayout = new QVBoxLayout(dirs);
  auto* subsLayout = new QVBoxLayout(subs);
  const char* names[kRightPlaces] = {"ReadChk", "WriteChk", "AppendChk", "DeleteChk", "ExecChk",
                                     "ListChk", "CreateChk", "RemoveChk", "InheritChk"};
  // Places 0 to 4 go under Files, 5 to 7 under Directories and 8 under Sub-directories. The
  // clicked signal is not sent by setChecked, so filling the boxes in ShowRights does not count as
  // an edit.
  for (int i = 0; i < kRightPlaces; ++i) {
    auto* box = new QCheckBox(QString::fromUtf8(kRights[i].caption), this);
    box->setObjectName(QString::fromLatin1(names[i]));
    box->setToolTip(QString::fromUtf8(kRights[i].hint));
    (i < 5 ? filesLayout : i < 8 ? dirsLayout : subsLayout)->addWidget(box);
    connect(box, &QCheckBox::clicked, this, [this, i] { RightClicked(i); });
    boxes_[i] = box;
  }
  subsLayout->addStretch(1);
  dirsLayout->addStretch(1);

  up_ = Button("Up", "Move rule up in list", this);
  up_->setObjectName(QStringLiteral("DirUpBtn"));
  down_ = Button("Down", "Move rule down in list", this);
  down_->setObjectName(QStringLiteral("DirDownBtn"));
  // No Alt+A here: on the page that key applies (Insert adds).
  add_ = Button("Add", "Add new directory access rule to list (Insert)", this);
  add_->setObjectName(QStringLiteral("AddRuleBtn"));
  delete_ = Button("&Delete", "Remove directory access rule from list", this);
  delete_->setObjectName(QStringLiteral("DelRuleBtn"));
  edit_ = Button("&Edit", "Edit directory access rule", this);
  edit_->setObjectName(QStringLiteral("EditRuleBtn"));

  addAct_ = MakeHintedAction(this, "&Add Rule", nullptr, -1);
  addAct_->setShortcut(QKeySequence(Qt::Key_Insert));
  deleteAct_ = MakeHintedAction(this, "&Delete Rule", nullptr, 59);
  deleteAct_->setShortcut(QKeySequence::Delete);
  editAct_ = MakeHintedAction(this, "&Edit Rule", nullptr, -1);
  // The keys work in the list only, so an edit box keeps Delete and the
  // other tab's list keeps Insert.
  for (QAction* a : {addAct_, deleteAct_, editAct_}) {
    a->setShortcutContext(Qt::WidgetShortcut);
    list_->addAction(a);
  }
  // The pop-up menu is made of the actions added to the list, so disabling an action in
  // UpdateState covers both its key and its menu entry.
  list_->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(addAct_, &QAction::triggered, this, [this] { AddRule(); });
  connect(deleteAct_, &QAction::triggered, this, [this] { DeleteRule(); });
  connect(editAct_, &QAction::triggered, this, [this] { EditRule(); });
  connect(add_, &QPushButton::clicked, this, [this] { AddRule(); });
  connect(delete_, &QPushButton::clicked, this, [this] { DeleteRule(); });
  connect(edit_, &QPushButton::clicked, this, [this] { EditRule(); });
  connect(up_, &QPushButton::clicked, this, [this] { MoveRule(-1); });
  connect(down_, &QPushButton::clicked, this, [this] { MoveRule(1); });
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { ShowRights(); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { EditRule(); });

  auto* boxesRow = new QHBoxLayout;
  boxesRow->addWidget(files);
  boxesRow->addWidget(dirs);
  boxesRow->addWidget(subs);
  auto* moves = new QVBoxLayout;
  moves->addStretch(1);
  moves->addWidget(up_);
  moves->addWidget(down_);
  moves->addStretch(1);
  auto* top = new QHBoxLayout;
  top->addWidget(list_, 1);
  top->addLayout(moves);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(add_);
  buttons->addWidget(delete_);
  buttons->addWidget(edit_);
  auto* column = new QVBoxLayout(this);
  column->addLayout(top, 1);
  column->addLayout(boxesRow);
  column->addLayout(buttons);
  // Comes last because it touches the buttons, boxes and actions made above.
  UpdateState();
}

QTreeWidgetItem* RDirRulesEditor::MakeItem(const QString& path, const QString& rights, const QString& group,
                                           bool own) {
  auto* item = new QTreeWidgetItem;
  item->setText(0, path);
  item->setText(1, rights);
  item->setFont(1, list_->property("rightsFont").value<QFont>());
  if (options_.groupColumn) item->setText(2, group);
  // The shading covers each column, so an inherited row stands apart as a whole.
  if (!own)
    for (int c = 0; c < list_->columnCount(); ++c) item->setBackground(c, palette().color(QPalette::Midlight));
  return item;
}

void RDirRulesEditor::Fill(const std::vector<std::string>& own, const std::vector<std::string>& inherited) {
  // Without the block, ShowRights could run while the rows and own_ do not yet agree. It is
  // therefore called by hand at the end.
  const QSignalBlocker block(list_);
  list_->clear();
  own_ = 0;
  for (const std::string& entry : own) {
    const QStringList f = BarFields(entry);
    // value(1) gives an empty text when the entry has no '|', where f[1] would be out of range.
    list_->addTopLevelItem(MakeItem(f[0], RightsText(f.value(1)), QString(), true));
    ++own_;
  }
  if (options_.groupColumn)
    for (const std::string& entry : inherited) {
      const QStringList f = BarFields(entry);
      // An inherited entry without a group field is left out. Those shown do not raise own_, which
      // keeps them from being edited or returned by Entries.
      if (f.size() >= 3) list_->addTopLevelItem(MakeItem(f[0], RightsText(f[1]), f[2], false));
    }
  if (own_ > 0) list_->setCurrentItem(list_->topLevelItem(0));
  else list_->setCurrentItem(nullptr);
  ShowRights();
}

std::vector<std::string> RDirRulesEditor::Entries() const {
  std::vector<std::string> entries;
  // Stops before the inherited rows, which must not be sent as the page's own.
  for (int i = 0; i < own_ && i < list_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = list_->topLevelItem(i);
    entries.push_back((item->text(0) + '|' + RightsLetters(item->text(1))).toStdString());
  }
  return entries;
}

int RDirRulesEditor::Selected() const {
  const QList<QTreeWidgetItem*> items = list_->selectedItems();
  return items.isEmpty() ? -1 : list_->indexOfTopLevelItem(items.front());
}

void RDirRulesEditor::Select(int index) {
  // An index outside the list gives null, which leaves no current row.
  QTreeWidgetItem* item = list_->topLevelItem(index);
  list_->setCurrentItem(item);
  if (item) item->setSelected(true);
  list_->setFocus();
  ShowRights();
}

void RDirRulesEditor::ShowRights() {
  selecting_ = true;
  const int index = Selected();
  const QString rights = index >= 0 ? list_->topLevelItem(index)->text(1) : QString();
  // A text shorter than nine places leaves the remaining boxes unticked, and with no selection all
  // of them are cleared.
  for (int i = 0; i < kRightPlaces; ++i) boxes_[i]->setChecked(i < rights.size() && rights.at(i) != '-');
  selecting_ = false;
  UpdateState();
}

void RDirRulesEditor::UpdateState() {
  const int index = Selected();
  const bool own = IsOwn(index);
  // The boxes stay enabled on own rules even for a read-only administrator: the click has to reach
  // RightClicked, which then calls options_.undo.
  for (QCheckBox* box : boxes_) box->setEnabled(own);
  const bool ro = options_.readOnly;
  up_->setEnabled(!ro && own && index > 0);
  // With own_ at 3, row 2 is the last own rule and cannot go down, even when inherited rows follow
  // it.
  down_->setEnabled(!ro && own && index < own_ - 1);
  // Read before the button is disabled, because Qt takes the focus from a disabled widget. The
  // focus then goes to Add instead of to whichever control comes next.
  const bool hadFocus = delete_->hasFocus();
  deleteAct_->setEnabled(!ro && own);
  editAct_->setEnabled(!ro && own);
  addAct_->setEnabled(!ro);
  delete_->setEnabled(!ro && own);
  edit_->setEnabled(!ro && own);
  add_->setEnabled(!ro);
  if (hadFocus && !delete_->isEnabled()) add_->setFocus();
}

void RDirRulesEditor::RightClicked(int place) {
  if (selecting_) return;
  const int index = Selected();
  if (index < 0) return;
  if (options_.readOnly) {
    if (options_.undo) options_.undo();
    return;
  }
  // The rule cannot be changed, so the boxes are set back to its text.
  if (!IsOwn(index)) {
    ShowRights();
    return;
  }
  QString rights;
  // The text is rebuilt from all nine boxes, not patched at one place: with only places 0 and 5
  // ticked, it has letters there and '-' in the other seven.
  for (int i = 0; i < kRightPlaces; ++i) rights += boxes_[i]->isChecked() ? RightLetter(i) : QChar('-');
  QTreeWidgetItem* item = list_->topLevelItem(index);
  if (rights != item->text(1)) {
    item->setText(1, rights);
    list_->setFocus();
    if (options_.modified) options_.modified();
  }
  // Warns only when the box was just ticked, and once for as long as the flag behind the pointer
  // stays set. Without a flag there is no warning.
  if (place == kExecutePlace && boxes_[place]->isChecked() && options_.executeWarned && !*options_.executeWarned) {
    *options_.executeWarned = true;
    dialogs_.Beep(MessageKind::kWarning);
    dialogs_.Message(UiText(2047), MessageKind::kWarning, Buttons::kOk);
  }
}

// Asks whether the editor would show if its window did, so it is false on a tab that is not in
// front.
bool RDirRulesEditor::OnTab() const { return isVisibleTo(window()); }

bool RDirRulesEditor::AskPath(QString& path, bool editing) {
  // Two texts in a row are used: 5125 and 5126 for editing, 5028 and 5029 for adding.
  const int texts = editing ? 5125 : 5028;
  // A folder the server would not take is asked for again, as typed.
  for (;;) {
    RWizardForm form(window(), dialogs_, UiText(texts), UiText(texts + 1), UiText(5030), path,
                     wfFinish | (options_.browse ? wfBrowseFolder : 0u));
    if (options_.folders) form.SetFolderForm(options_.folders);
    if (dialogs_.Exec(form) != kYes) return false;
    path = WithoutTrailingDelimiter(path);
    // An empty path ends the question like a cancel, so no rule is added or changed.
    if (path.isEmpty()) return false;
    if (!options_.folders || TakeFolderForm(options_.folders, dialogs_, path)) return true;
  }
}

void RDirRulesEditor::AddRule() {
  if (options_.readOnly || !OnTab()) return;
  QString path;
  if (AskPath(path, false)) {
    // Right after the selected rule, never among the inherited ones.
    const int index = std::min(own_, Selected() + 1);
    // With own_ at 3, selected row 1 gives index 2, no selection gives 0, and inherited row 5
    // gives 3, the end of the own rules.
    list_->insertTopLevelItem(index, MakeItem(path, NewRuleRights(), QString(), true));
    // Raised before Select, whose UpdateState needs the new count to see the added row as an own
    // one.
    ++own_;
    Select(index);
    if (options_.modified) options_.modified();
  }
  list_->setFocus();
}

void RDirRulesEditor::EditRule() {
  const int index = Selected();
  if (options_.readOnly || !IsOwn(index)) return;
  QTreeWidgetItem* item = list_->topLevelItem(index);
  QString path = item->text(0);
  if (AskPath(path, true)) {
    item->setText(0, path);
    if (options_.modified) options_.modified();
  }
  list_->setFocus();
}

void RDirRulesEditor::DeleteRule() {
  const int index = Selected();
  if (options_.readOnly || !OnTab() || !IsOwn(index)) return;
  // Taking the item out of the tree hands over its ownership, so it is deleted here.
  delete list_->takeTopLevelItem(index);
  --own_;
  // Selects the rule above: deleting row 2 selects row 1, and deleting row 0 selects the row that
  // took its place. An emptied list only needs its boxes cleared.
  if (list_->topLevelItemCount() > 0) Select(std::max(0, index - 1));
  else ShowRights();
  if (options_.modified) options_.modified();
}

void RDirRulesEditor::MoveRule(int step) {
  const int index = Selected();
  const int target = index + step;
  // Both ends must be own rows, so a rule cannot leave the top or pass into the inherited ones:
  // with own_ at 3, row 2 has no target below it.
  if (options_.readOnly || !IsOwn(index) || !IsOwn(target)) return;
  QTreeWidgetItem* item = list_->takeTopLevelItem(index);
  list_->insertTopLevelItem(target, item);
  // Taking the row out lost its selection, so it is selected again at its new place and repeated
  // clicks keep moving the same rule.
  Select(target);
  if (options_.modified) options_.modified();
}

}  // namespace adminui
