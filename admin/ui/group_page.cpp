/*
 * Moves one group's data between the payload of its node and the boxes of three tabs. Restore
 * copies the payload into the boxes and clears the modified mark; edits after that report through
 * Changed(), and Apply checks the name, copies the boxes back into the payload and has the main
 * window save the node. Two flags keep this in order: reloading_ marks a fill in progress, and
 * checkRunning_ stops the name check from starting again while its message is open.
 */
#include "admin/ui/group_page.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include "admin/client/user_setup_payload.h"
#include "admin/ui/account_fields.h"
#include "admin/ui/ip_rule_list.h"
#include "admin/ui/dialogs.h"
#include "admin/ui/dir_rules_editor.h"
#include "admin/ui/setup_page_kit.h"
#include "admin/ui/ui_texts.h"

namespace adminui {

RGroupPage::RGroupPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main)
    : RAccountSetupPage(host, type, node, main, "TGroupSetupForm") {
  const bool readOnly = level_ == kReadOnly;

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
  dirOptions.folders = ServedFolderForm(main.model(), node, ServedFolderKind::kRuleFolder);
  // A pointer, so the editor works on the main window's own flag and not on a copy kept by this
  // page.
  dirOptions.executeWarned = &main.memory().executeWarned;
  dirOptions.modified = [this] { Changed(); };
  dirOptions.undo = [this] { Restore(); };
  dirRules_ = new RDirRulesEditor(nullptr, main.dialogs(), dirOptions);
  ipRules_ = new RIpRuleList(nullptr);
  ipRules_->SetReadOnly(readOnly);
  ipRules_->SetOnlyWhileShown(true);
  ipRules_->SetOnModified([this] { Changed(); });
  tabs()->addTab(account, QStringLiteral("Account"));
  tabs()->addTab(dirRules_, QStringLiteral("Dir Access"));
  tabs()->addTab(ipRules_, QStringLiteral("IP Access"));
  KeepTab(*tabs(), main.memory().tabs[type]);

  FinishPage({1009, "&Delete Group", "Delete group|Remove group from domain", "&Copy Group",
              "Copy group|Create duplicate group in domain"});

  connect(nameEdit_, &QLineEdit::textEdited, this, [this] { Changed(); });
  // Unlike textEdited on the name box, textChanged also fires when Restore sets the text from
  // code, so the notes depend on reloading_ to tell a fill from typing.
  connect(notesEdit_, &QPlainTextEdit::textChanged, this, [this] { Changed(); });
  nameEdit_->installEventFilter(this);

  if (level_ == kGroupAdmin) {
    // A group administrator changes rules and notes, not the group itself.
    nameEdit_->setEnabled(false);
    deleteAct()->setEnabled(false);
    copyAct()->setEnabled(false);
  }
  UpdateActions();
}

RGroupPage::~RGroupPage() = default;

bool RGroupPage::Restoring() const { return reloading_; }

// Looks the payload up afresh on each call and gives null when the node has none or one of another
// type, so callers test the result before use.
RGroupSetupPayload* RGroupPage::Payload() {
  return dynamic_cast<RGroupSetupPayload*>(model().GetPayload(GetNode()));
}

// Does nothing without a payload, or when a fill is already running, since the rule editor's undo
// callback can call it again. The modified mark is cleared last, after the boxes have been set.
void RGroupPage::Restore() {
  const RGroupSetupPayload* p = Payload();
  if (!p || reloading_) return;
  const RFlagScope scope(reloading_);
  nameEdit_->setText(QString::fromStdString(p->name));
  QStringList notes;
  for (const std::string& line : p->Note) notes << QString::fromStdString(line);
  notesEdit_->setPlainText(notes.join('\n'));
  ipRules_->SetRules(p->IPAccess);
  dirRules_->Fill(p->Access, {});
  ClearModified();
  UpdateActions();
}

// Checks the name when the focus leaves its box with unsaved changes. The refusal message can
// itself take the focus away, and checkRunning_ keeps that second FocusOut from starting another
// check. The event goes on to the base class either way.
bool RGroupPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == nameEdit_ && event->type() == QEvent::FocusOut && !checkRunning_ && !nameEdit_->isReadOnly() &&
      IsModified())
    ValidateName();
  return RNodeClientPanel::eventFilter(watched, event);
}

bool RGroupPage::ValidateName() {
  const RFlagScope scope(checkRunning_, this);
  const bool ok = main().IsNameUnique(nameEdit_->text(), GetNode());
  if (!ok) {
    // An empty name or one of blanks alone, such as "  ", gets text 2021; another refused name
    // gets 2020.
    RefuseEntry(main().dialogs(), nameEdit_, UiText(nameEdit_->text().trimmed().isEmpty() ? 2021 : 2020), true);
    checkFailed_ = true;
  }
  return ok;
}

// Returns false while a name check is running or when the name is refused, and then the payload is
// left as it was. With nothing modified it returns true without saving.
bool RGroupPage::Apply() {
  if (checkRunning_) return false;
  if (IsModified()) {
    RGroupSetupPayload* p = Payload();
    if (!p) return true;
    checkFailed_ = false;
    if (!ValidateName()) return false;
    const std::string typed = nameEdit_->text().toStdString();
    // Must run before the name is overwritten. Renaming "staff" to "crew" gives oldName "staff";
    // an unchanged name gives an empty oldName.
    p->oldName = p->name != typed ? p->name : std::string();
    p->name = typed;
    p->Access = dirRules_->Entries();
    p->IPAccess = ipRules_->Rules();
    p->Note = NoteLines(notesEdit_->toPlainText());
    main().SaveNode(GetNode());
    ClearModified();
    UpdateActions();
  }
  return true;
}

// Tests the level itself and so does not rely on the action being disabled. The payload's name is
// read for the question before the model deletes the node, and the payload is not touched
// afterwards.
void RGroupPage::DeleteItem() {
  const RGroupSetupPayload* p = Payload();
  if (!p || level_ == kReadOnly || level_ == kGroupAdmin) return;
  if (!main().dialogs().Confirm(UiTextArgs(2017, {QString::fromStdString(p->name)}))) return;
  model().DeleteNode(GetNode());
  main().RemoveNode(GetNode(), true);
}

void RGroupPage::CopyItem() {
  const RGroupSetupPayload* p = Payload();
  if (!p || level_ == kReadOnly || level_ == kGroupAdmin) return;
  // The copy is named by putting text 4020 in front of the present name.
  model().CopyNodeItem(GetNode(), (UiText(4020) + QString::fromStdString(p->name)).toStdString());
}

RNodeClientPanel* MakeGroupPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main) {
  return new RGroupPage(host, type, node, main);
}

}  // namespace adminui
