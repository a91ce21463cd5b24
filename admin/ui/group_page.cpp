#include "admin/ui/group_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "admin/client/user_setup_payload.h"
#include "admin/ui/account_fields.h"
#include "admin/ui/account_ip_rules.h"
#include "admin/ui/dialogs.h"
#include "admin/ui/dir_rules_editor.h"
#include "admin/ui/hinted_action.h"
#include "admin/ui/ui_texts.h"

namespace adminui {
namespace {

constexpr int kReadOnly = 4;
constexpr int kGroupAdmin = 2;

// Shared by every group page of the program run.
int lastTab = 0;
bool reloading = false;
bool checkRunning = false;
bool executeWarned = false;

}  // namespace

RGroupPage::RGroupPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main)
    : RNodeClientPanel(host, type, node, main), level_(main.model().GetAdminLevel(node)) {
  setObjectName(QStringLiteral("TGroupSetupForm"));
  const bool readOnly = level_ == kReadOnly;
  tabs_ = new QTabWidget(this);

  auto* account = new QWidget;
  nameEdit_ = new QLineEdit(account);
  nameEdit_->setObjectName(QStringLiteral("GroupEdt"));
  notesEdit_ = new QPlainTextEdit(account);
  notesEdit_->setObjectName(QStringLiteral("NotesEdt"));
  notesEdit_->setLineWrapMode(QPlainTextEdit::NoWrap);
  auto* accountLayout = new QVBoxLayout(account);
  accountLayout->addWidget(new QLabel(QStringLiteral("Group name"), account));
  accountLayout->addWidget(nameEdit_);
  accountLayout->addWidget(new QLabel(QStringLiteral("Notes"), account));
  accountLayout->addWidget(notesEdit_, 1);

  RDirRulesEditor::Options dirOptions;
  dirOptions.readOnly = readOnly;
  dirOptions.browse = main.model().IsUnderLocalServer(node);
  dirOptions.executeWarned = &executeWarned;
  dirOptions.modified = [this] { Changed(); };
  dirOptions.undo = [this] { Restore(); };
  dirRules_ = new RDirRulesEditor(nullptr, main.dialogs(), dirOptions);
  RAccountIPRules::Options ipOptions;
  ipOptions.readOnly = readOnly;
  ipOptions.modified = [this] { Changed(); };
  ipRules_ = new RAccountIPRules(nullptr, ipOptions);
  tabs_->addTab(account, QStringLiteral("Account"));
  tabs_->addTab(dirRules_, QStringLiteral("Dir Access"));
  tabs_->addTab(ipRules_, QStringLiteral("IP Access"));
  tabs_->setCurrentIndex(lastTab);

  applyAct_ = MakeHintedAction(this, "&Apply", "Apply|Save changes", 56);
  auto* div1 = MakeHintedAction(this, "-", nullptr, -1);
  deleteAct_ = MakeHintedAction(this, "&Delete Group", "Delete group|Remove group from domain", 59);
  copyAct_ = MakeHintedAction(this, "&Copy Group", "Copy group|Create duplicate group in domain", 53);
  auto* div2 = MakeHintedAction(this, "-", nullptr, -1);
  restoreAct_ = MakeHintedAction(this, "&Restore", "Restore|Undo changes", 60);
  connect(applyAct_, &QAction::triggered, this, [this] { static_cast<void>(Apply()); });
  connect(restoreAct_, &QAction::triggered, this, [this] { Restore(); });
  connect(deleteAct_, &QAction::triggered, this, [this] { DeleteGroup(); });
  connect(copyAct_, &QAction::triggered, this, [this] { CopyGroup(); });
  MergeActions({applyAct_, div1, deleteAct_, copyAct_, div2, restoreAct_}, UiText(1009), main.UseMenuImages());
  tabs_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tabs_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (GetPopupMenu()) GetPopupMenu()->popup(tabs_->mapToGlobal(at));
  });

  applyBtn_ = new QPushButton(QStringLiteral("&Apply"), this);
  restoreBtn_ = new QPushButton(QStringLiteral("&Restore"), this);
  connect(applyBtn_, &QPushButton::clicked, applyAct_, &QAction::trigger);
  connect(restoreBtn_, &QPushButton::clicked, restoreAct_, &QAction::trigger);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(applyBtn_);
  buttons->addWidget(restoreBtn_);
  auto* column = new QVBoxLayout(this);
  column->addWidget(tabs_, 1);
  column->addLayout(buttons);

  connect(nameEdit_, &QLineEdit::textEdited, this, [this] { Changed(); });
  connect(notesEdit_, &QPlainTextEdit::textChanged, this, [this] { Changed(); });
  nameEdit_->installEventFilter(this);

  if (readOnly) {
    SetFormReadOnly(*this);
    deleteAct_->setEnabled(false);
    copyAct_->setEnabled(false);
  } else if (level_ == kGroupAdmin) {
    // A group administrator changes rules and notes, not the group itself.
    nameEdit_->setEnabled(false);
    deleteAct_->setEnabled(false);
    copyAct_->setEnabled(false);
  }
  UpdateActions();
}

RGroupPage::~RGroupPage() { lastTab = tabs_->currentIndex(); }

RGroupSetupPayload* RGroupPage::Payload() {
  return dynamic_cast<RGroupSetupPayload*>(model().GetPayload(GetNode()));
}

void RGroupPage::PayloadReady(int part) {
  if (part == 0) Restore();
}

void RGroupPage::Changed() {
  if (reloading) return;
  if (level_ == kReadOnly) {
    Restore();
    return;
  }
  SetModified();
  UpdateActions();
}

void RGroupPage::Restore() {
  const RGroupSetupPayload* p = Payload();
  if (!p || reloading) return;
  reloading = true;
  nameEdit_->setText(QString::fromStdString(p->name));
  QStringList notes;
  for (const std::string& line : p->Note) notes << QString::fromStdString(line);
  notesEdit_->setPlainText(notes.join('\n'));
  ipRules_->Fill(p->IPAccess, {});
  dirRules_->Fill(p->Access, {});
  ClearModified();
  reloading = false;
  UpdateActions();
}

bool RGroupPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == nameEdit_ && event->type() == QEvent::FocusOut && !checkRunning && !nameEdit_->isReadOnly() &&
      IsModified())
    ValidateName();
  return RNodeClientPanel::eventFilter(watched, event);
}

bool RGroupPage::ValidateName() {
  checkRunning = true;
  bool ok = main().IsNameUnique(nameEdit_->text(), GetNode());
  if (!ok) {
    RefuseEntry(main().dialogs(), nameEdit_, UiText(nameEdit_->text().trimmed().isEmpty() ? 2021 : 2020), true);
    checkFailed_ = true;
  }
  checkRunning = false;
  return ok;
}

bool RGroupPage::Apply() {
  if (checkRunning) return false;
  if (IsModified()) {
    RGroupSetupPayload* p = Payload();
    if (!p) return true;
    checkFailed_ = false;
    if (!ValidateName()) return false;
    const std::string typed = nameEdit_->text().toStdString();
    p->oldName = p->name != typed ? p->name : std::string();
    p->name = typed;
    p->Access = dirRules_->Entries();
    p->IPAccess = ipRules_->Entries();
    p->Note = NoteLines(notesEdit_->toPlainText());
    main().SaveNode(GetNode());
    ClearModified();
    UpdateActions();
  }
  return true;
}

void RGroupPage::UpdateActions() {
  const bool modified = IsModified();
  for (QWidget* b : {static_cast<QWidget*>(applyBtn_), static_cast<QWidget*>(restoreBtn_)}) {
    if (!modified && b->hasFocus()) tabs_->setFocus();
    b->setEnabled(modified);
  }
  applyAct_->setEnabled(modified);
  restoreAct_->setEnabled(modified);
}

void RGroupPage::DeleteGroup() {
  const RGroupSetupPayload* p = Payload();
  if (!p || level_ == kReadOnly || level_ == kGroupAdmin) return;
  if (!main().dialogs().Confirm(UiTextArgs(2017, {QString::fromStdString(p->name)}))) return;
  model().DeleteNodeItem(GetNode());
  main().RemoveNode(GetNode(), true);
}

void RGroupPage::CopyGroup() {
  const RGroupSetupPayload* p = Payload();
  if (!p || level_ == kReadOnly || level_ == kGroupAdmin) return;
  model().CopyNodeItem(GetNode(), (UiText(4020) + QString::fromStdString(p->name)).toStdString());
}

RNodeClientPanel* MakeGroupPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main) {
  return new RGroupPage(host, type, node, main);
}

}  // namespace adminui
