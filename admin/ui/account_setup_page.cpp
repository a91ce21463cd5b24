/*
 * Assembles the frame of an account page in two stages. The constructor makes the empty tab
 * widget, the derived class fills it, and FinishPage then adds the actions, menu and buttons
 * around it. Edits arrive through Changed, which sets the modified state that UpdateActions turns
 * into enabled or disabled controls.
 */
#include "admin/ui/account_setup_page.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "admin/ui/hinted_action.h"
#include "admin/ui/ui_texts.h"

namespace adminui {

// The level is read once, so a page keeps the rights it was opened with.
RAccountSetupPage::RAccountSetupPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main,
                                     const char* formName)
    : RNodeClientPanel(host, type, node, main), level_(main.model().GetAdminLevel(node)) {
  setObjectName(QString::fromLatin1(formName));
  tabs_ = MakePageTabs(this);
}

void RAccountSetupPage::FinishPage(const Menu& menu) {
  applyAct_ = MakeHintedAction(this, "&Apply", "Apply|Save changes", 56);
  auto* div1 = MakeHintedAction(this, "-", nullptr, -1);
  deleteAct_ = MakeHintedAction(this, menu.deleteCaption, menu.deleteHint, 59);
  copyAct_ = MakeHintedAction(this, menu.copyCaption, menu.copyHint, 53);
  auto* div2 = MakeHintedAction(this, "-", nullptr, -1);
  restoreAct_ = MakeHintedAction(this, "&Restore", "Restore|Undo changes", 60);
  connect(applyAct_, &QAction::triggered, this, [this] { static_cast<void>(Apply()); });
  connect(restoreAct_, &QAction::triggered, this, [this] { Restore(); });
  connect(deleteAct_, &QAction::triggered, this, [this] { DeleteItem(); });
  connect(copyAct_, &QAction::triggered, this, [this] { CopyItem(); });
  MergeActions({applyAct_, div1, deleteAct_, copyAct_, div2, restoreAct_}, UiText(menu.menuText),
               main().UseMenuImages());
  tabs_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tabs_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (GetPopupMenu()) GetPopupMenu()->popup(tabs_->mapToGlobal(at));
  });

  applyBtn_ = new QPushButton(QStringLiteral("&Apply"), this);
  restoreBtn_ = new QPushButton(QStringLiteral("&Restore"), this);
  // The buttons trigger the actions instead of calling the methods, so button and menu share one
  // path, and a disabled action does nothing either way.
  connect(applyBtn_, &QPushButton::clicked, applyAct_, &QAction::trigger);
  connect(restoreBtn_, &QPushButton::clicked, restoreAct_, &QAction::trigger);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(applyBtn_);
  buttons->addWidget(restoreBtn_);
  auto* column = new QVBoxLayout(this);
  column->addWidget(tabs_, 1);
  column->addLayout(buttons);

  // UpdateActions does not touch Delete and Copy, so disabling them once is enough.
  if (level_ == kReadOnly) {
    SetFormReadOnly(*this);
    deleteAct_->setEnabled(false);
    copyAct_->setEnabled(false);
  }
}

void RAccountSetupPage::Changed() {
  // Restoring sets controls, which reports changes again. Without this return a read-only page
  // would call Restore from within Restore.
  if (Restoring()) return;
  if (level_ == kReadOnly) {
    Restore();
    return;
  }
  SetModified();
  UpdateActions();
}

void RAccountSetupPage::UpdateActions() {
  // The actions and buttons are null until FinishPage has run.
  if (!applyAct_) return;
  const bool modified = IsModified();
  for (QPushButton* b : {applyBtn_, restoreBtn_}) {
    // A button that loses its state while focused hands the focus on.
    if (!modified && b->hasFocus()) tabs_->setFocus();
    b->setEnabled(modified);
  }
  applyAct_->setEnabled(modified);
  restoreAct_->setEnabled(modified);
}

}  // namespace adminui
