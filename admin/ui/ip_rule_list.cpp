/*
 * Shows address rules as rows of a list, lets the administrator change them and turns the rows
 * back into rule texts. The own rules fill the first own_ rows and inherited ones come after them;
 * selection, moves and collection all rest on that split, so code that adds or deletes an own row
 * must adjust own_ too. Add, Remove, Move and Edited end in Changed(), which refreshes the buttons
 * and then tells the page. While filling_ is set, Edited ignores the list's change signals, so
 * rows written by code do not count as edits.
 */
#include "admin/ui/ip_rule_list.h"

#include <QAction>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "admin/client/admin_codecs.h"
#include "admin/ui/hinted_action.h"
#include "admin/ui/ui_texts.h"

namespace adminui {
namespace {

// These texts are also data: Rules() compares the Access column with the allow text to choose
// between "A|" and "D|", so the two must stay different.
constexpr int kAllowText = 4000;
constexpr int kDenyText = 4001;
// The address as it was before an in-place edit.
constexpr int kAddressRole = Qt::UserRole;

}  // namespace

RIpRuleList::RIpRuleList(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("IPRuleList"));
  auto* editGroup = new QGroupBox(QStringLiteral(" Edit Rule "), this);
  editGroup->setObjectName(QStringLiteral("GroupBox1"));
  denyRadio_ = new QRadioButton(QStringLiteral("Deny access"), editGroup);
  denyRadio_->setObjectName(QStringLiteral("DenyRadio"));
  denyRadio_->setChecked(true);
  allowRadio_ = new QRadioButton(QStringLiteral("Allow access"), editGroup);
  allowRadio_->setObjectName(QStringLiteral("AllowRadio"));
  ruleEdit_ = new QLineEdit(editGroup);
  ruleEdit_->setObjectName(QStringLiteral("RuleEdit"));
  ruleEdit_->setToolTip(QStringLiteral("IP address, IP name, wildcard pattern or address range"));
  auto* ruleLabel = new QLabel(QStringLiteral("Rule"), editGroup);
  ruleLabel->setBuddy(ruleEdit_);
  addBtn_ = new QPushButton(QStringLiteral("&Add"), editGroup);
  addBtn_->setObjectName(QStringLiteral("AddIPBtn"));
  addBtn_->setDefault(true);
  removeBtn_ = new QPushButton(QStringLiteral("&Remove"), editGroup);
  removeBtn_->setObjectName(QStringLiteral("RemoveIPBtn"));
  auto* editGrid = new QGridLayout(editGroup);
  editGrid->addWidget(denyRadio_, 0, 0);
  editGrid->addWidget(allowRadio_, 0, 1);
  editGrid->addWidget(ruleLabel, 1, 0);
  editGrid->addWidget(ruleEdit_, 1, 1, 1, 2);
  editGrid->addWidget(addBtn_, 0, 3);
  editGrid->addWidget(removeBtn_, 1, 3);
  editGrid->setColumnStretch(2, 1);

  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("IPRuleLst"));
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({QStringLiteral("IP address"), QStringLiteral("Access")});
  list_->header()->setMinimumSectionSize(20);
  list_->setColumnWidth(0, 220);
  list_->setColumnWidth(1, 70);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Only the address is edited in place, and only by a double click.
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  upBtn_ = new QPushButton(this);
  upBtn_->setObjectName(QStringLiteral("IPUpBtn"));
  upBtn_->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
  upBtn_->setToolTip(QStringLiteral("Move rule up in list"));
  downBtn_ = new QPushButton(this);
  downBtn_->setObjectName(QStringLiteral("IPDownBtn"));
  downBtn_->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
  downBtn_->setToolTip(QStringLiteral("Move rule down in list"));
  auto* arrows = new QVBoxLayout;
  arrows->addStretch(1);
  arrows->addWidget(upBtn_);
  arrows->addWidget(downBtn_);
  arrows->addStretch(1);
  auto* listRow = new QHBoxLayout;
  listRow->addWidget(list_, 1);
  listRow->addLayout(arrows);

  auto* legend = new QLabel(QStringLiteral("Info:   xxx = exact match   xxx-xxx = range (IP numbers only)\n"
                                           "          * = match any   ? = match single character (IP names only)"),
                            this);
  legend->setObjectName(QStringLiteral("LegendLbl"));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(editGroup);
  column->addLayout(listRow, 1);
  column->addWidget(legend);

  addAct_ = MakeHintedAction(this, "&Add Rule", nullptr, -1);
  addAct_->setShortcut(QKeySequence(Qt::Key_Insert));
  deleteAct_ = MakeHintedAction(this, "&Delete Rule", nullptr, 59);
  deleteAct_->setShortcut(QKeySequence::Delete);
  // With the widget context, Insert and Delete act while the list has the focus, so Delete in the
  // rule box still erases characters. Adding the actions to the list also makes them its context
  // menu.
  for (QAction* a : {addAct_, deleteAct_}) {
    a->setShortcutContext(Qt::WidgetShortcut);
    list_->addAction(a);
  }
  list_->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(addAct_, &QAction::triggered, this, [this] { Add(); });
  connect(deleteAct_, &QAction::triggered, this, [this] { Remove(); });
  connect(addBtn_, &QPushButton::clicked, this, [this] { Add(); });
  connect(removeBtn_, &QPushButton::clicked, this, [this] { Remove(); });
  connect(upBtn_, &QPushButton::clicked, this, [this] { MoveUp(); });
  connect(downBtn_, &QPushButton::clicked, this, [this] { MoveDown(); });
  connect(ruleEdit_, &QLineEdit::textChanged, this, [this] { UpdateActions(); });
  connect(ruleEdit_, &QLineEdit::returnPressed, this, [this] { Add(); });
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
  // The list has no edit triggers, so editing is started from here. Inherited rows lack the
  // editable flag and are passed over.
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    if (!readOnly_ && item && (item->flags() & Qt::ItemIsEditable)) list_->editItem(item, 0);
  });
  // This signal also comes when code changes a row, which is why Edited has to look at filling_.
  connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int col) { Edited(item, col); });
  UpdateActions();
}

void RIpRuleList::SetReadOnly(bool on) {
  readOnly_ = on;
  ruleEdit_->setReadOnly(on);
  UpdateActions();
}

// Call this before SetRules, which leaves inherited rules out as long as the list has two columns.
void RIpRuleList::ShowGroupColumn() {
  list_->setHeaderLabels({QStringLiteral("IP address"), QStringLiteral("Access"), QStringLiteral("Group")});
}

// Makes a row that is not yet in the list; the caller inserts it. The address is stored a second
// time under kAddressRole so that Edited can compare an edit with the text before it. An own row
// becomes editable, while an inherited one gets a different background instead.
QTreeWidgetItem* RIpRuleList::NewRow(const QString& address, bool allow, const QString& group, bool own) const {
  auto* item = new QTreeWidgetItem({address, UiText(allow ? kAllowText : kDenyText), group});
  item->setData(0, kAddressRole, address);
  if (own) {
    item->setFlags(item->flags() | Qt::ItemIsEditable);
  } else {
    for (int c = 0; c < list_->columnCount(); ++c) item->setBackground(c, palette().color(QPalette::Midlight));
  }
  return item;
}

// Replaces all rows. own_ counts the rows really added and not the texts passed in, so skipped
// texts leave no gap in the numbering.
void RIpRuleList::SetRules(const std::vector<std::string>& rules, const std::vector<std::string>& inherited) {
  filling_ = true;
  list_->clear();
  own_ = 0;
  for (const std::string& rule : rules) {
    const std::vector<std::string> fields = SplitBarFields(rule);
    if (fields.size() < 2 || (fields[0] != "A" && fields[0] != "D")) continue;
    list_->addTopLevelItem(NewRow(QString::fromStdString(fields[1]), fields[0] == "A"));
    ++own_;
  }
  if (list_->columnCount() > 2) {
    for (const std::string& rule : inherited) {
      const std::vector<std::string> fields = SplitBarFields(rule);
      if (fields.size() < 3 || (fields[0] != "A" && fields[0] != "D")) continue;
      list_->addTopLevelItem(
          NewRow(QString::fromStdString(fields[1]), fields[0] == "A", QString::fromStdString(fields[2]), false));
    }
  }
  filling_ = false;
  UpdateActions();
}

// Reads the rows from the top, so the result has the order shown. Stopping at own_ leaves the
// inherited rows out.
std::vector<std::string> RIpRuleList::Rules() const {
  std::vector<std::string> rules;
  for (int i = 0; i < own_ && i < list_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = list_->topLevelItem(i);
    rules.push_back((row->text(1) == UiText(kAllowText) ? "A|" : "D|") + row->text(0).toStdString());
  }
  return rules;
}

std::vector<int> RIpRuleList::ColumnWidths() const { return {list_->columnWidth(0), list_->columnWidth(1)}; }

// A missing width leaves its column as it is, and widths beyond the second are ignored.
void RIpRuleList::SetColumnWidths(const std::vector<int>& widths) {
  for (int i = 0; i < 2 && i < static_cast<int>(widths.size()); ++i) list_->setColumnWidth(i, std::max(widths[i], 20));
}

// The callback comes last, when the rows and own_ agree again, so it can read Rules(). It may be
// unset.
void RIpRuleList::Changed() {
  UpdateActions();
  if (modified_) modified_();
}

// The current row can stay current after the selection is cleared, so both are tested. With own_
// at 2, rows 0 and 1 give their index and row 2, an inherited one, gives -1.
int RIpRuleList::SelectedOwn() const {
  QTreeWidgetItem* row = list_->currentItem();
  const int at = row && row->isSelected() ? list_->indexOfTopLevelItem(row) : -1;
  return at < own_ ? at : -1;
}

// Asks whether the widget would show if its window did. On a tab that is not the current one the
// answer is no.
bool RIpRuleList::Blocked() const { return readOnly_ || (onlyWhileShown_ && !isVisibleTo(window())); }

void RIpRuleList::Add() {
  if (Blocked()) return;
  const QString rule = ruleEdit_->text().trimmed();
  ruleEdit_->setText(rule);
  if (rule.isEmpty()) return;
  filling_ = true;
  QTreeWidgetItem* row = NewRow(rule, allowRadio_->isChecked());
  // A new rule goes to the top, ahead of the other own rules. Inherited rows shift down by one
  // and, with own_ raised as well, still begin right after the own ones.
  list_->insertTopLevelItem(0, row);
  ++own_;
  filling_ = false;
  list_->setCurrentItem(row);
  list_->setFocus();
  ruleEdit_->clear();
  Changed();
}

// Puts the removed rule back into the edit box and radio buttons, so that Add can restore it,
// though at the top of the list and not in its old place.
void RIpRuleList::Remove() {
  if (Blocked() || SelectedOwn() < 0) return;
  QTreeWidgetItem* row = list_->currentItem();
  const bool allow = row->text(1).compare(UiText(kAllowText), Qt::CaseInsensitive) == 0;
  (allow ? allowRadio_ : denyRadio_)->setChecked(true);
  ruleEdit_->setText(row->text(0));
  // Must be read before the delete, which also takes the row out of the list.
  const int at = list_->indexOfTopLevelItem(row);
  delete row;
  --own_;
  const int count = list_->topLevelItemCount();
  // Selects the row that moved into the gap, or the new last row: removing row 2 of 3 leaves 2
  // rows, and min(2, 1) selects row 1.
  if (count > 0) list_->setCurrentItem(list_->topLevelItem(std::min(at, count - 1)));
  else list_->clearSelection();
  ruleEdit_->setFocus();
  Changed();
}

void RIpRuleList::MoveUp() { Move(-1); }
void RIpRuleList::MoveDown() { Move(1); }

void RIpRuleList::Move(int by) {
  const int at = SelectedOwn();
  const int to = at + by;
  // Keeps the target among the own rows, so a rule cannot move past an inherited one. The test of
  // at is needed on its own: with nothing selected, at is -1 and a move down would give the
  // valid-looking target 0.
  if (readOnly_ || at < 0 || to < 0 || to >= own_) return;
  QTreeWidgetItem* row = list_->currentItem();
  filling_ = true;
  // Takes the row out without deleting it, so the same item goes back in with its address and
  // access. It has to be selected again afterwards.
  list_->takeTopLevelItem(at);
  list_->insertTopLevelItem(to, row);
  filling_ = false;
  list_->setCurrentItem(row);
  list_->setFocus();
  Changed();
}

void RIpRuleList::Edited(QTreeWidgetItem* item, int column) {
  if (filling_ || column != 0) return;
  // Normalised as the group page does it, and counted as a change: an
  // unmarked edit would never reach the server.
  QString address = item->text(0).trimmed();
  // Drops one trailing backslash from texts longer than three characters: "name\" becomes "name",
  // while "ab\" stays.
  if (address.size() > 3 && address.endsWith('\\')) address.chop(1);
  const QString before = item->data(0, kAddressRole).toString();
  // Both writes below raise the change signal again; without the flag this method would call
  // itself.
  filling_ = true;
  item->setText(0, address);
  item->setData(0, kAddressRole, address);
  filling_ = false;
  // Compares the trimmed text, so adding blanks around an address is not reported as a change.
  if (address != before) Changed();
}

// An arrow is enabled when the move would stay among the own rows: with three own rules, up works
// for rows 1 and 2 and down for rows 0 and 1.
void RIpRuleList::UpdateActions() {
  const int at = SelectedOwn();
  const bool canAdd = !readOnly_ && !ruleEdit_->text().trimmed().isEmpty();
  addBtn_->setEnabled(canAdd);
  addAct_->setEnabled(canAdd);
  removeBtn_->setEnabled(!readOnly_ && at >= 0);
  deleteAct_->setEnabled(!readOnly_ && at >= 0);
  upBtn_->setEnabled(!readOnly_ && at > 0);
  downBtn_->setEnabled(!readOnly_ && at >= 0 && at < own_ - 1);
}

}  // namespace adminui
