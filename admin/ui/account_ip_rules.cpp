/*
 * Shows address rules as rows of a flat list and turns them back into "A|pattern" and "D|pattern"
 * entries. Fill puts the own rules in rows 0 to own_ - 1 and the inherited ones after them; own_
 * alone separates the two, so adding or removing an own row must adjust it. Buttons, shortcuts and
 * the pattern box lead to AddRule, RemoveRule and MoveRule, which change the list, recompute the
 * enabled states and then call the modified callback. Edited handles in-place typing, and filling_
 * keeps it from reacting to changes the code makes itself.
 */
#include "admin/ui/account_ip_rules.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "admin/ui/dir_rules_editor.h"
#include "admin/ui/hinted_action.h"
#include "admin/ui/ui_texts.h"

namespace adminui {

// The initializer moves options into options_, so the body must read options_; the parameter is
// moved-from by then.
RAccountIPRules::RAccountIPRules(QWidget* parent, Options options) : QWidget(parent), options_(std::move(options)) {
  auto* edit = new QGroupBox(QStringLiteral(" Edit Rule "), this);
  deny_ = new QRadioButton(QStringLiteral("Deny access"), edit);
  deny_->setObjectName(QStringLiteral("DenyRadio"));
  deny_->setToolTip(QStringLiteral("Deny access to IP address in rule"));
  deny_->setChecked(true);
  allow_ = new QRadioButton(QStringLiteral("Allow access"), edit);
  allow_->setObjectName(QStringLiteral("AllowRadio"));
  allow_->setToolTip(QStringLiteral("Allow access to IP address in rule"));
  rule_ = new QLineEdit(edit);
  rule_->setObjectName(QStringLiteral("RuleEdit"));
  rule_->setToolTip(
      QStringLiteral("IP address to allow or block, can be numerical or symbolic, with wildcards and ranges"));
  auto* editLayout = new QGridLayout(edit);
  editLayout->addWidget(deny_, 0, 0);
  editLayout->addWidget(allow_, 1, 0);
  editLayout->addWidget(new QLabel(QStringLiteral("Rule"), edit), 2, 0);
  editLayout->addWidget(rule_, 3, 0);
  auto* legend = new QLabel(QStringLiteral("Info:\nxxx = exact match\nxxx-xxx = range (IP numbers only)\n"
                                           "* = match any\n? = match single character (IP names only)"),
                            this);

  add_ = new QPushButton(QStringLiteral("&Add"), this);
  add_->setObjectName(QStringLiteral("AddIPBtn"));
  add_->setToolTip(QStringLiteral("Add IP access rule to the list of IP access rules"));
  remove_ = new QPushButton(QStringLiteral("&Remove"), this);
  remove_->setObjectName(QStringLiteral("RemoveIPBtn"));
  remove_->setToolTip(QStringLiteral("Delete IP access rule from the list of IP access rules"));
  up_ = new QPushButton(QStringLiteral("Up"), this);
  up_->setObjectName(QStringLiteral("IPUpBtn"));
  up_->setToolTip(QStringLiteral("Move rule up in list"));
  down_ = new QPushButton(QStringLiteral("Down"), this);
  down_->setObjectName(QStringLiteral("IPDownBtn"));
  down_->setToolTip(QStringLiteral("Move rule down in list"));

  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("IPRuleLst"));
  list_->setToolTip(QStringLiteral("IP access rules, determining user account access"));
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  QStringList headers{QStringLiteral("IP address"), QStringLiteral("Access")};
  if (options_.groupColumn) headers << QStringLiteral("Group");
  list_->setHeaderLabels(headers);
  list_->setColumnWidth(0, 180);
  list_->setColumnWidth(1, 60);

  addAct_ = MakeHintedAction(this, "&Add Rule", nullptr, -1);
  addAct_->setShortcut(QKeySequence(Qt::Key_Insert));
  deleteAct_ = MakeHintedAction(this, "&Delete Rule", nullptr, 59);
  deleteAct_->setShortcut(QKeySequence::Delete);
  for (QAction* a : {addAct_, deleteAct_}) {
    // With the actions attached to the list and this context, Insert and Delete act only while the
    // list itself has the focus. In the pattern box the same keys keep their text-editing meaning.
    a->setShortcutContext(Qt::WidgetShortcut);
    list_->addAction(a);
  }
  list_->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(addAct_, &QAction::triggered, this, [this] { AddRule(); });
  connect(deleteAct_, &QAction::triggered, this, [this] { RemoveRule(); });
  connect(add_, &QPushButton::clicked, this, [this] { AddRule(); });
  connect(remove_, &QPushButton::clicked, this, [this] { RemoveRule(); });
  connect(up_, &QPushButton::clicked, this, [this] { MoveRule(-1); });
  connect(down_, &QPushButton::clicked, this, [this] { MoveRule(1); });
  connect(rule_, &QLineEdit::returnPressed, this, [this] { AddRule(); });
  connect(rule_, &QLineEdit::textChanged, this, [this] { UpdateState(); });
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateState(); });
  // itemChanged also fires for changes made by code, not just by typing, which is why Edited
  // checks filling_ first.
  connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) { Edited(item, column); });

  auto* buttons = new QVBoxLayout;
  buttons->addWidget(add_);
  buttons->addWidget(remove_);
  buttons->addStretch(1);
  auto* top = new QHBoxLayout;
  top->addWidget(edit, 1);
  top->addLayout(buttons);
  top->addWidget(legend);
  auto* moves = new QVBoxLayout;
  moves->addStretch(1);
  moves->addWidget(up_);
  moves->addWidget(down_);
  moves->addStretch(1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(list_, 1);
  bottom->addLayout(moves);
  auto* column = new QVBoxLayout(this);
  column->addLayout(top);
  column->addWidget(new QLabel(QStringLiteral("IP access rules"), this));
  column->addLayout(bottom, 1);
  UpdateState();
}

// Builds a row without inserting it; the caller puts it in the list, which then owns it. An own
// row can be edited in place, while an inherited one gets a background in each column instead.
QTreeWidgetItem* RAccountIPRules::MakeItem(const QString& pattern, bool allow, const QString& group, bool own) {
  auto* item = new QTreeWidgetItem;
  item->setText(0, pattern);
  item->setText(1, UiText(allow ? 4000 : 4001));
  item->setData(0, Qt::UserRole, pattern);  // the pattern before an in-place edit
  if (options_.groupColumn) item->setText(2, group);
  if (own) {
    item->setFlags(item->flags() | Qt::ItemIsEditable);
  } else {
    for (int c = 0; c < list_->columnCount(); ++c) item->setBackground(c, palette().color(QPalette::Midlight));
  }
  return item;
}

void RAccountIPRules::Fill(const std::vector<std::string>& own, const std::vector<std::string>& inherited) {
  filling_ = true;
  list_->clear();
  own_ = 0;
  for (const std::string& entry : own) {
    const QStringList f = BarFields(entry);
    if (f.size() < 2 || (f[0] != "A" && f[0] != "D")) continue;
    list_->addTopLevelItem(MakeItem(f[1], f[0] == "A", QString(), true));
    ++own_;
  }
  if (options_.groupColumn)
    for (const std::string& entry : inherited) {
      const QStringList f = BarFields(entry);
      if (f.size() < 3 || (f[0] != "A" && f[0] != "D")) continue;
      list_->addTopLevelItem(MakeItem(f[1], f[0] == "A", f[2], false));
    }
  filling_ = false;
  UpdateState();
}

std::vector<std::string> RAccountIPRules::Entries() const {
  std::vector<std::string> entries;
  // Stops at own_, which keeps the inherited rows out of the result. List order is kept, and a row
  // whose access text is not the allow text counts as deny.
  for (int i = 0; i < own_ && i < list_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = list_->topLevelItem(i);
    entries.push_back(((item->text(1) == UiText(4000) ? "A|" : "D|") + item->text(0)).toStdString());
  }
  return entries;
}

int RAccountIPRules::Selected() const {
  const QList<QTreeWidgetItem*> items = list_->selectedItems();
  return items.isEmpty() ? -1 : list_->indexOfTopLevelItem(items.front());
}

// Call this after own_ is up to date, because UpdateState decides from it whether the row is an
// own rule.
void RAccountIPRules::Select(int index) {
  QTreeWidgetItem* item = list_->topLevelItem(index);
  list_->setCurrentItem(item);
  if (item) item->setSelected(true);
  UpdateState();
}

// False while another tab covers this widget, even if the window itself is not on screen yet.
// AddRule and RemoveRule use it to do nothing from a hidden tab.
bool RAccountIPRules::OnTab() const { return isVisibleTo(window()); }

// Index -1, no selection, fails IsOwn and so disables Remove, Up and Down. With own_ at 3, row 2
// can move up but not down, since 2 < 2 is false, even if inherited rows follow.
void RAccountIPRules::UpdateState() {
  const int index = Selected();
  const bool ro = options_.readOnly;
  const bool canAdd = !ro && !rule_->text().trimmed().isEmpty();
  add_->setEnabled(canAdd);
  addAct_->setEnabled(canAdd);
  remove_->setEnabled(!ro && IsOwn(index));
  deleteAct_->setEnabled(!ro && IsOwn(index));
  up_->setEnabled(!ro && IsOwn(index) && index >= 1);
  down_->setEnabled(!ro && IsOwn(index) && index < own_ - 1);
}

void RAccountIPRules::AddRule() {
  if (options_.readOnly || !OnTab()) return;
  const QString pattern = rule_->text().trimmed();
  rule_->setText(pattern);
  if (pattern.isEmpty()) return;
  filling_ = true;
  list_->insertTopLevelItem(0, MakeItem(pattern, allow_->isChecked(), QString(), true));
  filling_ = false;
  // Counted before Select(0): with an empty list own_ goes from 0 to 1, and only then does row 0
  // pass IsOwn and enable Remove.
  ++own_;
  Select(0);
  list_->setFocus();
  rule_->clear();
  if (options_.modified) options_.modified();
}

void RAccountIPRules::RemoveRule() {
  const int index = Selected();
  if (options_.readOnly || !OnTab() || !IsOwn(index)) return;
  QTreeWidgetItem* item = list_->topLevelItem(index);
  (item->text(1).compare(UiText(4000), Qt::CaseInsensitive) == 0 ? allow_ : deny_)->setChecked(true);
  rule_->setText(item->text(0));
  // takeTopLevelItem hands the row to the caller, who must delete it. Selection signals raised
  // here still see the old own_, so the state is computed again below once the count is right.
  delete list_->takeTopLevelItem(index);
  --own_;
  const int count = list_->topLevelItemCount();
  // Keeps the same position, or the new last row: removing row 2 of 3 selects row 1.
  if (count > 0) Select(std::min(index, count - 1));
  else UpdateState();
  rule_->setFocus();
  if (options_.modified) options_.modified();
}

void RAccountIPRules::MoveRule(int step) {
  const int index = Selected();
  const int target = index + step;
  // Checking the target as well keeps own rules together at the front. Row 0 with step -1 gives
  // -1, and the last own row with step 1 gives own_; both are refused.
  if (options_.readOnly || !IsOwn(index) || !IsOwn(target)) return;
  filling_ = true;
  QTreeWidgetItem* item = list_->takeTopLevelItem(index);
  list_->insertTopLevelItem(target, item);
  filling_ = false;
  Select(target);
  list_->setFocus();
  if (options_.modified) options_.modified();
}

void RAccountIPRules::Edited(QTreeWidgetItem* item, int column) {
  if (filling_ || column != 0) return;
  const QString typed = item->text(0);
  const QString clean = WithoutTrailingDelimiter(typed.trimmed());
  const QString old = item->data(0, Qt::UserRole).toString();
  // Both setters below emit itemChanged, which would call Edited again without this flag.
  filling_ = true;
  item->setText(0, clean);
  item->setData(0, Qt::UserRole, clean);
  filling_ = false;
  if (typed != old && options_.modified) options_.modified();
}

}  // namespace adminui
