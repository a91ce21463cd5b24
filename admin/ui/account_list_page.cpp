/*
 * Runs the two list pages with one shared base class and a constant Kind table for each page. The
 * base builds the list, the actions and their connections; the derived classes supply the lock
 * rule, the row image and the New wizard. Rows carry the child's node id, and the actions work
 * from that id, through the model and the main window, instead of from row numbers. Fill rebuilds
 * the rows when children change. Both wizards add a node first, let the questions fill its
 * payload, and then either save the node or remove it again.
 */
#include "admin/ui/account_list_page.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "admin/client/user_setup_payload.h"
#include "admin/ui/admin_icons.h"
#include "admin/ui/dialogs.h"
#include "admin/ui/hinted_action.h"
#include "admin/ui/setup_page_kit.h"
#include "admin/ui/ui_texts.h"
#include "admin/ui/wizard_form.h"

namespace adminui {
namespace {

// Administrator levels as GetAdminLevel reports them; the Locked overrides compare level_ with
// these.
constexpr int kGroupAdmin = 2;
constexpr int kReadOnly = 4;
constexpr int kNodeRole = Qt::UserRole;

// The values are matched to the fields of Kind by position, so 1007 is menuText, 4020 copyText and
// 2017 confirmText. Pages keep a reference to the table, which therefore has to outlive them; its
// static lifetime takes care of that.
const RAccountListPage::Kind kGroups{
    "TGroupsForm", "Groups", "List of groups that exist in this domain", 1007, 4020, 2017, kNodeGroup,
    "&New Group", "New group|Create new group in domain", "&Delete Group", "Delete group|Remove group from domain",
    "&Copy Group", "Copy group|Copy group settings to new group in domain"};
const RAccountListPage::Kind kUsers{
    "TUsersForm", "Users", "List of users that exist in this domain", 1006, 4014, 2016, kNodeUser,
    "&New User", "New user|Create new user account in domain", "&Delete User",
    "Delete user|Remove user account from domain", "&Copy User",
    "Copy user|Copy user account settings to new account in domain"};

}  // namespace

// Does not fill the list: Fill calls Image, which is still pure virtual while the base is being
// constructed. The derived constructors call Fill instead. The administrator level is read once
// here and stays fixed for the life of the page.
RAccountListPage::RAccountListPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main,
                                   const Kind& kind)
    : RNodeClientPanel(host, type, node, main), level_(main.model().GetAdminLevel(node)), kind_(kind) {
  setObjectName(QString::fromLatin1(kind.formName));
  tabs_ = MakePageTabs(this);
  list_ = new QListWidget;
  list_->setObjectName(QString::fromLatin1(kind.formName) + QStringLiteral("ListView"));
  list_->setToolTip(QString::fromUtf8(kind.listHint));
  list_->setViewMode(QListView::ListMode);
  list_->setFlow(QListView::TopToBottom);
  list_->setWrapping(true);
  list_->setResizeMode(QListView::Adjust);
  list_->setSortingEnabled(true);
  list_->installEventFilter(this);
  tabs_->addTab(list_, QString::fromUtf8(kind.tab));
  auto* column = new QVBoxLayout(this);
  column->addWidget(tabs_);

  newAct_ = MakeHintedAction(this, kind.newCaption, kind.newHint, kImageNew);
  newAct_->setShortcut(QKeySequence(Qt::Key_Insert));
  deleteAct_ = MakeHintedAction(this, kind.deleteCaption, kind.deleteHint, 59);
  deleteAct_->setShortcut(QKeySequence::Delete);
  copyAct_ = MakeHintedAction(this, kind.copyCaption, kind.copyHint, 53);
  for (QAction* a : {newAct_, deleteAct_}) {
    // This context makes Insert and Delete work while the focus is on the page or on a widget
    // inside it. Copy has no shortcut and is left out of the loop.
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(a);
  }
  connect(newAct_, &QAction::triggered, this, [this] { New(); });
  connect(deleteAct_, &QAction::triggered, this, [this] { DeleteSelected(); });
  connect(copyAct_, &QAction::triggered, this, [this] { CopySelected(); });
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { OpenSelected(); });
  MergeActions({newAct_, deleteAct_, copyAct_}, UiText(kind.menuText), main.UseMenuImages());
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (GetPopupMenu()) GetPopupMenu()->popup(list_->mapToGlobal(at));
  });
}

// Remembers the selection by node id and not by row, because the list is sorted and a renamed
// child may land elsewhere. The id must be read before clear, and list signals stay blocked during
// the rebuild.
void RAccountListPage::Fill() {
  const std::int32_t selected = SelectedNode();
  const QSignalBlocker block(list_);
  list_->clear();
  for (const NodeRef& child : model().GetChildren(GetNode())) {
    auto* item = new QListWidgetItem(AdminIcon(Image(child.id)), QString::fromStdString(child.name));
    item->setData(kNodeRole, child.id);
    list_->addItem(item);
    if (child.id == selected) list_->setCurrentItem(item);
  }
}

void RAccountListPage::OtherNodeChanged(std::int32_t node) {
  // A child saved, renamed or copied: the list follows the tree.
  if (model().GetParent(node) == GetNode()) Fill();
}

// Returns 0 for no selection, and the callers treat 0 as no node.
std::int32_t RAccountListPage::SelectedNode() const {
  const QList<QListWidgetItem*> items = list_->selectedItems();
  return items.isEmpty() ? 0 : items.front()->data(kNodeRole).toInt();
}

// Delete and Copy also need the focus in the list, not just a selected row.
void RAccountListPage::UpdateActions() {
  const bool locked = Locked();
  const bool picked = SelectedNode() != 0 && list_->hasFocus();
  newAct_->setEnabled(!locked);
  deleteAct_->setEnabled(!locked && picked);
  copyAct_->setEnabled(!locked && picked);
}

// Opens the child when Enter is released, then passes the event on, so the list still handles the
// key itself.
bool RAccountListPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyRelease) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) OpenSelected();
  }
  return RNodeClientPanel::eventFilter(watched, event);
}

void RAccountListPage::OpenSelected() {
  if (const std::int32_t node = SelectedNode()) main().SelectNode(node, true);
}

void RAccountListPage::DeleteSelected() {
  const std::int32_t node = SelectedNode();
  if (node == 0 || Locked()) return;
  const QString name = QString::fromStdString(model().GetNodeName(node));
  if (!main().dialogs().Confirm(UiTextArgs(kind_.confirmText, {name}))) return;
  model().DeleteNode(node);
  main().RemoveNode(node, false);
  // value(0) yields null if nothing is selected any more, and deleting null does nothing. Deleting
  // the item also takes its row out of the list.
  delete list_->selectedItems().value(0);
}

// Only asks the model for the copy and adds no row here; "Staff" is requested as "Copy of Staff".
void RAccountListPage::CopySelected() {
  const std::int32_t node = SelectedNode();
  if (node == 0 || Locked()) return;
  model().CopyNodeItem(node, (UiText(kind_.copyText) + QString::fromStdString(model().GetNodeName(node))).toStdString());
}

// ---------------------------------------------------------------------------

RGroupsPage::RGroupsPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main)
    : RAccountListPage(host, type, node, main, kGroups) {
  // Image already resolves to this class here, which it would not do in the base constructor.
  Fill();
}

bool RGroupsPage::Locked() const { return level_ == kGroupAdmin || level_ == kReadOnly; }

int RGroupsPage::Image(std::int32_t) { return 5; }

void RGroupsPage::UpdateActions() {
  RAccountListPage::UpdateActions();
  deleteAct()->setVisible(!Locked());
}

// The node is added before the question because the suggested name comes from its payload. Each
// way out without a save removes the node again; a taken name shows the error and repeats the
// question with the same answer.
void RGroupsPage::New() {
  if (Locked()) return;
  const std::int32_t node = model().AddNode(GetNode(), kNodeGroup, std::string(), true);
  auto* payload = dynamic_cast<RGroupSetupPayload*>(model().GetPayload(node));
  if (!payload) {
    model().RemoveNode(node);
    return;
  }
  QString answer = QString::fromStdString(payload->name);
  for (;;) {
    if (AskWizardStep(main(), window(), Texts3(5043), answer, wfFinish) != kYes) {
      main().RemoveNode(node, true);
      return;
    }
    if (main().IsNameUnique(answer, node)) break;
    main().dialogs().Error(UiText(2020));
  }
  payload->name = answer.trimmed().toStdString();
  main().SaveNode(node);
}

// ---------------------------------------------------------------------------

RUsersPage::RUsersPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main)
    : RAccountListPage(host, type, node, main, kUsers) {
  Fill();
}

bool RUsersPage::Locked() const { return level_ == kReadOnly; }

int RUsersPage::Image(std::int32_t child) { return model().GetNodeEnabled(child) == 0 ? 21 : 7; }

// Walks steps 1 to 4, keeping the answers in local variables so that going back shows them again.
// A continue repeats the current step, kNo goes back one, cancel removes the new node, and step 5
// ends the loop. Typing "ftp" gives Anonymous and jumps from step 1 to 3.
void RUsersPage::New() {
  if (Locked()) return;
  const std::int32_t node = model().AddNode(GetNode(), kNodeUser, std::string(), true);
  auto* p = dynamic_cast<RUserSetupPayload*>(model().GetPayload(node));
  if (!p) {
    model().RemoveNode(node);
    return;
  }
  p->RelPaths = true;
  p->expiry = 1;  // already past: the account is read again when next shown
  QString name = QString::fromStdString(p->name);
  QString password = QString::fromStdString(p->Password);
  QString home = QString::fromStdString(p->HomeDir);
  QString lock = p->RelPaths ? QStringLiteral("1") : QStringLiteral("0");
  const auto isAnonymous = [&] { return name.compare(QStringLiteral("Anonymous"), Qt::CaseInsensitive) == 0; };
  const FolderForm homes = ServedFolderForm(model(), GetNode(), ServedFolderKind::kHomeFolder);
  int step = 1;
  while (step <= 4) {
    int result = kCancel;
    switch (step) {
      case 1: result = AskWizardStep(main(), window(), Texts3(5031), name, 0); break;
      case 2:
        result = AskWizardStep(main(), window(), Texts3(5034), password, wfPrevious | wfOptional, nullptr, true);
        break;
      case 3:
        result = AskWizardStep(main(), window(), Texts3(5037), home, wfPrevious | (p->local ? wfBrowseFolder : 0u),
                               nullptr, false, homes);
        break;
      case 4: result = AskWizardStep(main(), window(), Texts3(5040), lock, wfPrevious | wfFinish | wfYesNo); break;
    }
    if (result == kCancel) {
      main().RemoveNode(node, true);
      return;
    }
    if (result == kNo) {
      // Goes back by number, so Previous at step 3 shows the password step even for the anonymous
      // account that skipped it.
      if (step > 1) --step;
      continue;
    }
    if (result != kYes) continue;
    switch (step) {
      case 1:
        // The variable itself is replaced, so if Anonymous is taken, the repeated question shows
        // that name instead of what was typed.
        if (name.compare(QStringLiteral("FTP"), Qt::CaseInsensitive) == 0) name = QStringLiteral("Anonymous");
        if (!main().IsNameUnique(name, node)) {
          main().dialogs().Error(UiText(2018));
          continue;
        }
        p->name = name.trimmed().toStdString();
        step = isAnonymous() ? 3 : 2;
        break;
      case 2:
        p->Password = password.toStdString();
        step = 3;
        break;
      case 3:
        if (!TakeFolderForm(homes, main().dialogs(), home)) continue;
        p->HomeDir = home.toStdString();
        step = 4;
        break;
      case 4:
        p->RelPaths = lock == QStringLiteral("1");
        step = 5;
        break;
    }
  }
  // Added after the loop, so stepping back and forth cannot add it twice. The home C:\ftp\pub
  // gives the rule C:\ftp\pub|RLP.
  p->Access.push_back(p->HomeDir + "|RLP");
  main().SaveNode(node);
  // Must follow the save, and p must not be used after it.
  if (level_ == kGroupAdmin) model().ClearPayload(node);
}

RNodeClientPanel* MakeGroupsPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main) {
  return new RGroupsPage(host, type, node, main);
}

RNodeClientPanel* MakeUsersPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main) {
  return new RUsersPage(host, type, node, main);
}

}  // namespace adminui
