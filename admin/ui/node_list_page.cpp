/*
 * Builds a page that lists nodes and lets the user open, create or delete them, with the wording
 * and images taken from the texts it is given. Double click and, where enterOpens is set, the
 * Enter keys lead to OpenSelected, which has the main window select the node.
 */
#include "admin/ui/node_list_page.h"

#include <QKeyEvent>
#include <QListWidget>

#include "admin/ui/hinted_action.h"
#include "admin/ui/setup_page_kit.h"
#include "admin/ui/ui_texts.h"

namespace adminui {

RNodeListPage::RNodeListPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main,
                             const Texts& texts)
    : RNodeClientPanel(host, type, node, main), enterOpens_(texts.enterOpens) {
  setObjectName(QString::fromUtf8(texts.form));
  list_ = MakeListTab(this, texts.tab, texts.list, texts.hint);
  list_->installEventFilter(this);
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { OpenSelected(); });
  newAct_ = MakeHintedAction(this, texts.newText, texts.newHint, texts.newImage);
  deleteAct_ = MakeHintedAction(this, texts.deleteText, texts.deleteHint, 59);
  AddNewDeleteKeys(this, newAct_, deleteAct_);
  connect(newAct_, &QAction::triggered, this, [this] { NewItem(); });
  connect(deleteAct_, &QAction::triggered, this, [this] { DeleteItem(); });
  MergeActions({newAct_, deleteAct_}, UiText(texts.menu), main.UseMenuImages());
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { GetPopupMenu()->popup(list_->mapToGlobal(at)); });
}

void RNodeListPage::OpenSelected() {
  // SelectedNode's 0 means there is nothing to open, and the call then does nothing.
  if (const std::int32_t node = SelectedNode(list_)) main().SelectNode(node, false);
}

bool RNodeListPage::eventFilter(QObject* watched, QEvent* event) {
  if (enterOpens_ && watched == list_ && event->type() == QEvent::KeyRelease) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Return and the keypad's Enter are separate keys in Qt. The event still goes on to the base
    // class afterwards.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) OpenSelected();
  }
  return RNodeClientPanel::eventFilter(watched, event);
}

}  // namespace adminui
