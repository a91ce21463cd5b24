/*
 * Turns a page's list of actions into a menu, a pop-up menu and a tool bar, and holds the small
 * helpers that pages share. MergeActions puts the same QAction objects into all three, so enabling
 * or checking an action shows in each of them at once. SetMenuImages works on the actions kept
 * from the last merge and does nothing before one.
 */
#include "admin/ui/node_page.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>
#include <ctime>

namespace adminui {

RClientPanelForm::RClientPanelForm(QWidget* host) : QWidget(host) {
  if (host) setGeometry(0, 0, host->width(), host->height());
}

void RClientPanelForm::FitToOwner() {
  if (parentWidget()) resize(parentWidget()->size());
}

void RClientPanelForm::SetMenuImages(bool on) {
  if (!mainMenu_ || !popupMenu_) return;
  for (QAction* action : actions_) action->setIconVisibleInMenu(on);
}

void RClientPanelForm::MergeActions(const QList<QAction*>& actions, const QString& caption,
                                    bool withImages) {
  toolBar_.reset();
  popupMenu_.reset();
  mainMenu_.reset();
  actions_ = actions;
  mainMenu_ = std::make_unique<QMenu>(caption);
  mainMenu_->menuAction()->setProperty("group", 5);
  popupMenu_ = std::make_unique<QMenu>();
  toolBar_ = std::make_unique<QToolBar>(QString(caption).remove(caption.indexOf('&'), 1));
  // The bar now belongs to the widget as well as to toolBar_. The unique_ptr is a member and so
  // goes before the QWidget base deletes its children; a deleted child leaves its parent's list,
  // so the bar is deleted once.
  toolBar_->setParent(this);
  toolBar_->setMovable(false);
  toolBar_->setFloatable(false);
  toolBar_->hide();
  if (!actions.isEmpty()) toolBar_->addSeparator();
  for (QAction* action : actions) {
    // A menu draws a separator's text as a heading: the "-" goes.
    if (action->text() == QLatin1String("-")) {
      // This changes the shared action itself. On a second merge its text is already empty, but it
      // is still a separator, so the tool bar skips it again.
      action->setSeparator(true);
      action->setText(QString());
    }
    mainMenu_->addAction(action);
    popupMenu_->addAction(action);
    if (!action->isSeparator()) toolBar_->addAction(action);
  }
  SetMenuImages(withImages);
}

RNodeClientPanel::RNodeClientPanel(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main)
    : RClientPanelForm(host), node_(node), type_(type), main_(main) {}

RTimerFormFriend::RTimerFormFriend(RNodeClientPanel& page) {
  QObject::connect(&timer_, &QTimer::timeout, &page, [&page] { page.OnTimer(); });
}

void RTimerFormFriend::SetTimer(int intervalMs, bool once) {
  // Stopping first lets an interval of 0 or less simply return.
  timer_.stop();
  if (intervalMs <= 0) return;
  timer_.setSingleShot(once);
  timer_.start(intervalMs);
}

QTabWidget* MakePageTabs(QWidget* page) {
  auto* tabs = new QTabWidget(page);
  tabs->setObjectName(QStringLiteral("PageControl"));
  tabs->setUsesScrollButtons(true);
  tabs->setElideMode(Qt::ElideNone);
  return tabs;
}

void SetFormReadOnly(QWidget& form) {
  for (QLineEdit* edit : form.findChildren<QLineEdit*>()) {
    QObject* owner = edit->parent();
    // The search is recursive and also finds the edit inside an editable combo box or spin box,
    // whose parent is that control.
    if (qobject_cast<QComboBox*>(owner) || qobject_cast<QAbstractSpinBox*>(owner)) continue;
    edit->setReadOnly(true);
  }
  for (QPushButton* button : form.findChildren<QPushButton*>()) button->setEnabled(false);
}

void SeedRandom() { std::srand(static_cast<unsigned>(std::time(nullptr))); }

// A remainder by zero is undefined, hence the guard; with n = 5 the result is 0 to 4.
int RandomBelow(int n) { return n == 0 ? 0 : std::rand() % n; }

}  // namespace adminui
