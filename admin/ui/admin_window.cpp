/*
 * Runs the administrator's main window, with the server tree on the left and the selected node's
 * page on the right. The model's answers and the window's own requests arrive as posted events,
 * which Route hands to the handlers after the code that caused them has returned. A new selection
 * posts kMsgShowPage; ShowNodePage then applies and drops the old page and either builds the new
 * one through a factory or asks the model for what is missing, and the answer leads back to it.
 * One timer drives closing and the restored selection, the other the state of the actions. Once
 * closing_ is set, the handlers do nothing more.
 */
#include "admin/ui/admin_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "admin/ui/admin_icons.h"
#include "admin/ui/admin_settings.h"
#include "admin/ui/dialogs.h"
#include "admin/ui/hinted_action.h"
#include "admin/ui/master_wizard.h"
#include "admin/ui/messages_window.h"
#include "admin/ui/server_tree.h"
#include "admin/ui/small_dialogs.h"
#include "admin/ui/status_panels.h"
#include "admin/ui/status_texts.h"
#include "admin/ui/rules_read_back.h"
#include "admin/ui/ui_texts.h"
#include "platform/interface_addresses.h"
#include "platform/socket.h"

namespace adminui {
namespace {

constexpr int kMainTimerMs = 1000;
constexpr int kIdleMs = 100;
constexpr int kCloseDelayMs = 500;
// With one tick a second, the first-run wizard's node is looked for during roughly the first ten
// seconds.
constexpr int kFirstRunTicks = 10;
constexpr int kTimedBoxSeconds = 4;
constexpr int kAutoExpandDomains = 30;
constexpr int kMenuGroup = 5;
constexpr int kDefaultWidth = 860;
constexpr int kDefaultHeight = 600;
constexpr int kDefaultLeftWidth = 228;

bool IsServerType(std::uint8_t type) { return type == kNodeServer || type == kNodeLocalServer; }

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The menu bar's top-level menus stay ordered by their group; a page's
// menu (group 5) goes between Edit (2) and View (9).
void InsertByGroup(QMenuBar* bar, QMenu* menu) {
  const int group = menu->menuAction()->property("group").toInt();
  for (QAction* existing : bar->actions()) {
    // A strict comparison puts a menu after those of the same group. An action without the
    // property counts as 0 and is passed over.
    if (existing->property("group").toInt() > group) {
      bar->insertMenu(existing, menu);
      return;
    }
  }
  bar->addMenu(menu);
}

// A small arrow at the tool bar's end that hides or shows a panel.
QToolButton* MakeCollapseButton(QWidget* parent, const char* name, Qt::ArrowType arrow) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromUtf8(name));
  button->setArrowType(arrow);
  button->setAutoRaise(true);
  return button;
}

// The machine's own addresses, dotted. The list holds them in network
// byte order, as the socket calls take them.
QStringList MachineAddresses() {
  QStringList dotted;
  // The text is copied into a QString at once, so the next address may reuse whatever buffer
  // inet_ntoa returns.
  for (const std::uint32_t a : plat::GetInterfaceAddresses())
    dotted << QString::fromLatin1(plat::inet_ntoa(plat::in_addr{a}));
  return dotted;
}

QMenu* AddGroupMenu(QMenuBar* bar, const QString& title, int group) {
  auto* menu = new QMenu(title, bar);
  // Set before InsertByGroup, which reads the group back from the menu's action.
  menu->menuAction()->setProperty("group", group);
  InsertByGroup(bar, menu);
  return menu;
}

}  // namespace

QEvent::Type RAdminEvent::EventType() {
  // Registered once, on the first call; posting and receiving code must compare against the same
  // number.
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

RAdminWindow::RAdminWindow(RAdminModel& model, RDialogs& dialogs, RAdminSettings& settings, Environment environment)
    : model_(model), dialogs_(dialogs), settings_(settings), env_(std::move(environment)) {
  setObjectName(QStringLiteral("TAdminForm"));
  caption_ = UiText(4021);
  setWindowTitle(caption_);
  // Room for every page and the status bar's figures.
  resize(kDefaultWidth, kDefaultHeight);
  if (!env_.clock) {
    // The default clock counts milliseconds from its own first call. A close deadline is that
    // count plus 500, so it is never 0, the value that stands for no close asked.
    env_.clock = [] {
      static const auto start = std::chrono::steady_clock::now();
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
  }
  if (!env_.localAddresses) env_.localAddresses = MachineAddresses;
  // The order matters: BuildMenus looks the actions up by name and puts the two collapse buttons,
  // made by BuildPanels, into the tool bar.
  BuildActions();
  BuildPanels();
  BuildMenus();
  // Connection errors stay quiet until the user first clicks into the tree.
  SuppressConnectErrors(true, 0);
  // The timers are only prepared here. FirstShow starts them, once the tree has its root and the
  // messages window exists.
  mainTimer_.setInterval(kMainTimerMs);
  connect(&mainTimer_, &QTimer::timeout, this, [this] { OnMainTimer(); });
  idleTimer_.setInterval(kIdleMs);
  connect(&idleTimer_, &QTimer::timeout, this, [this] { RunIdle(); });
}

RAdminWindow::~RAdminWindow() {
  // Set first, so that selection changes and messages caused by the teardown below are ignored.
  closing_ = true;
  mainTimer_.stop();
  idleTimer_.stop();
  if (page_) UnmergePage();
  page_ = nullptr;
  // Pages call back into this window when they go: they go now, with the
  // ones whose deletion is still pending, while the window is whole.
  qDeleteAll(pageHost_->findChildren<RNodeClientPanel*>(Qt::FindDirectChildrenOnly));
  delete messages_;
}

Poster RAdminWindow::MakePoster() {
  // The guarded pointer turns null when the window goes, so a model that outlives it posts
  // nothing. postEvent takes over the event and delivers it in the window's own thread, which lets
  // the caller be on another one.
  QPointer<RAdminWindow> self(this);
  return [self](std::uint32_t message, std::int64_t wParam, std::int64_t lParam) {
    if (self) QCoreApplication::postEvent(self.data(), new RAdminEvent(message, wParam, lParam));
  };
}

QTreeWidget* RAdminWindow::treeWidget() const { return &tree_->widget(); }
QMenuBar* RAdminWindow::mainMenu() const { return menuBar(); }

QAction* RAdminWindow::action(const QString& name) const {
  const auto it = actions_.find(name);
  // Null for an unknown name. The callers in this file use the result without a test, so a name
  // changed in BuildActions must be changed at each of its uses too.
  return it == actions_.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------
// Building

void RAdminWindow::BuildActions() {
  // The object name doubles as the key in actions_. Adding the action to the window itself keeps
  // its shortcut working whether or not a menu or tool bar that holds it is visible.
  const auto make = [this](const char* name, const char* text, int image, QKeySequence key = {},
                           const char* hint = nullptr) {
    QAction* a = MakeHintedAction(this, text, hint, image);
    a->setObjectName(QString::fromUtf8(name));
    if (!key.isEmpty()) a->setShortcut(key);
    addAction(a);
    actions_[a->objectName()] = a;
    return a;
  };
  connect(make("ExitAct", "E&xit", -1, {}, "Exit|Exit the Velto administrator program"), &QAction::triggered, this,
          &QWidget::close);
  connect(make("CutAct", "Cu&t", 52, QKeySequence::Cut), &QAction::triggered, this, [] {
    // The edit commands act on whatever has the focus when they are triggered. The casts give null
    // for no widget or for another kind, and then nothing happens.
    QWidget* w = QApplication::focusWidget();
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->cut();
    if (auto* t = qobject_cast<QTextEdit*>(w)) t->cut();
  });
  connect(make("CopyAct", "&Copy", 53, QKeySequence::Copy), &QAction::triggered, this, [] {
    QWidget* w = QApplication::focusWidget();
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->copy();
    if (auto* t = qobject_cast<QTextEdit*>(w)) t->copy();
  });
  connect(make("PasteAct", "&Paste", 54, QKeySequence::Paste), &QAction::triggered, this, [] {
    QWidget* w = QApplication::focusWidget();
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->paste();
    if (auto* t = qobject_cast<QTextEdit*>(w)) t->paste();
  });
  connect(make("UpAct", "Up", 50, {}, "Up|Select the node above"), &QAction::triggered, this, [this] {
    if (QTreeWidgetItem* item = tree_->Selected(); item && item->parent()) {
      tree_->widget().setCurrentItem(item->parent());
    }
  });
  connect(make("RefreshAct", "&Refresh", 51, Qt::Key_F5, "Refresh|Read the selected node again"),
          &QAction::triggered, this, [this] {
            const std::int32_t node = tree_->SelectedNode();
            // ClosePage comes first: if the page refuses to be applied, the refresh is given up
            // and the user's entries stay on the screen.
            if (node > 0 && ClosePage()) RefreshNode(node);
          });
  connect(make("ToggleAct", "T&oggle Panels", -1, Qt::Key_F6), &QAction::triggered, this, [this] { ToggleFocus(); });
  connect(make("LeftAct", "&Hide/show Left Panel", -1, Qt::Key_F7), &QAction::triggered, this,
          [this] { ToggleLeftPanel(); });
  connect(make("RightAct", "Hide/sho&w Right Panel", -1, Qt::Key_F8), &QAction::triggered, this,
          [this] { ToggleRightPanel(); });
  QAction* splash = make("SplashMnuAct", "S&plash Screen", -1);
  splash->setCheckable(true);
  // The stored value is flipped, not the action's check mark. RunIdle sets the mark from the
  // settings again, so after a failed write it goes back to what is stored.
  connect(splash, &QAction::triggered, this,
          [this] { static_cast<void>(settings_.WriteBool("ShowSplash", !settings_.ReadBool("ShowSplash", true))); });
  QAction* toolbar = make("ToolbarMnuAct", "&Toolbar", -1);
  toolbar->setCheckable(true);
  connect(toolbar, &QAction::triggered, this, [this](bool on) { toolBar_->setVisible(on); });
  QAction* statusbar = make("StatbarMnuAct", "&Status Bar", -1);
  statusbar->setCheckable(true);
  // Hiding the bar also tells the model that the figures are no longer wanted; FirstShow does the
  // same for the state found at the start.
  connect(statusbar, &QAction::triggered, this, [this](bool on) {
    statusBar()->setVisible(on);
    model_.SetStatisticsWanted(on);
  });
  QAction* images = make("MenuImagesAct", "&Menu Images", -1);
  images->setCheckable(true);
  connect(images, &QAction::triggered, this, [this](bool on) { SetMenuImagesOption(on); });
  QAction* tray = make("TrayIconAct", "Tray &Icon", -1);
  tray->setCheckable(true);
  // trayRunning_ is not changed here. The main timer reads the real state from the environment,
  // and RunIdle then corrects the check mark.
  connect(tray, &QAction::triggered, this, [this] {
    if (env_.setTrayRunning) env_.setTrayRunning(!trayRunning_);
  });
  connect(make("MessagesAct", "&Messages", 34, Qt::Key_F2), &QAction::triggered, this, [this] {
    messages_->show();
    messages_->raise();
    messages_->activateWindow();
  });
  connect(make("LocalIPAct", "&Local IP Address...", -1), &QAction::triggered, this, [this] {
    RListViewer viewer(this, env_.localAddresses(), UiText(2045));
    dialogs_.Exec(viewer);
  });
  connect(make("AboutAct", "&About Velto...", 55), &QAction::triggered, this, [this] {
    RAboutBox about(this);
    dialogs_.Exec(about);
  });
}

void RAdminWindow::BuildMenus() {
  QMenuBar* bar = menuBar();
  QMenu* file = AddGroupMenu(bar, QStringLiteral("&File"), 1);
  file->addAction(action("ExitAct"));
  QMenu* edit = AddGroupMenu(bar, QStringLiteral("&Edit"), 2);
  edit->addActions({action("CutAct"), action("CopyAct"), action("PasteAct")});
  QMenu* view = AddGroupMenu(bar, QStringLiteral("&View"), 9);
  view->addActions({action("UpAct"), action("RefreshAct"), action("ToggleAct")});
  view->addSeparator();
  view->addActions({action("LeftAct"), action("RightAct")});
  view->addSeparator();
  view->addActions({action("SplashMnuAct"), action("ToolbarMnuAct"), action("StatbarMnuAct"),
                    action("MenuImagesAct"), action("TrayIconAct")});
  QMenu* window = AddGroupMenu(bar, QStringLiteral("&Window"), 10);
  window->addAction(action("MessagesAct"));
  QMenu* help = AddGroupMenu(bar, QStringLiteral("&Help"), 11);
  help->addActions({action("LocalIPAct"), action("AboutAct")});

  editPopup_ = new QMenu(this);
  editPopup_->addActions({action("CutAct"), action("CopyAct"), action("PasteAct")});

  toolBar_ = addToolBar(QStringLiteral("Tools"));
  toolBar_->setObjectName(QStringLiteral("MainToolbar"));
  toolBar_->setMovable(false);
  toolBar_->setIconSize(QSize(16, 16));
  toolBar_->addActions({action("UpAct"), action("RefreshAct")});
  toolBar_->addSeparator();
  toolBar_->addActions({action("CutAct"), action("CopyAct"), action("PasteAct")});
  toolBar_->addSeparator();
  toolBar_->addAction(action("AboutAct"));
  // The page's buttons go before the panel arrows, which keep the end.
  auto* spacer = new QWidget(toolBar_);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // addWidget returns the action that stands for the spacer. MergePage needs it as the place to
  // insert a page's buttons in front of.
  pageButtonsEnd_ = toolBar_->addWidget(spacer);
  toolBar_->addWidget(leftCollapse_);
  toolBar_->addWidget(rightCollapse_);
}

void RAdminWindow::BuildPanels() {
  auto* central = new QWidget(this);
  auto* layout = new QHBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  splitter_ = new QSplitter(Qt::Horizontal, central);
  splitter_->setChildrenCollapsible(false);
  splitter_->setOpaqueResize(true);
  layout->addWidget(splitter_);

  leftPanel_ = new QWidget(splitter_);
  leftPanel_->setObjectName(QStringLiteral("LeftPanel"));
  auto* leftLayout = new QVBoxLayout(leftPanel_);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  leftLayout->setSpacing(0);
  leftCollapse_ = MakeCollapseButton(this, "LeftCollapseBtn", Qt::LeftArrow);
  connect(leftCollapse_, &QToolButton::clicked, this, [this] { PressLeftButton(); });
  auto* treeWidget = new QTreeWidget(leftPanel_);
  treeWidget->setObjectName(QStringLiteral("TreeView"));
  treeWidget->setHeaderHidden(true);
  treeWidget->setIndentation(19);
  treeWidget->setContextMenuPolicy(Qt::CustomContextMenu);
  // The selection stays highlighted when the tree loses the focus.
  QPalette palette = treeWidget->palette();
  palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   palette.color(QPalette::Active, QPalette::HighlightedText));
  treeWidget->setPalette(palette);
  leftLayout->addWidget(treeWidget);
  tree_ = std::make_unique<RServerTree>(*treeWidget, model_);

  rightPanel_ = new QWidget(splitter_);
  rightPanel_->setObjectName(QStringLiteral("RightMainPanel"));
  auto* rightLayout = new QVBoxLayout(rightPanel_);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->setSpacing(0);
  rightCollapse_ = MakeCollapseButton(this, "RightCollapseBtn", Qt::RightArrow);
  connect(rightCollapse_, &QToolButton::clicked, this, [this] { PressRightButton(); });
  pageHost_ = new QFrame(rightPanel_);
  pageHost_->setObjectName(QStringLiteral("RightPanel"));
  static_cast<QFrame*>(pageHost_)->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  pageHost_->installEventFilter(this);
  rightLayout->addWidget(pageHost_, 1);
  splitter_->setStretchFactor(1, 1);
  splitter_->setSizes({kDefaultLeftWidth, kDefaultWidth - kDefaultLeftWidth});
  setCentralWidget(central);

  status_ = std::make_unique<RStatusPanels>(*statusBar());
  status_->onMessagesPanel = [this] { action("MessagesAct")->trigger(); };

  connect(treeWidget, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    // Set while this window expands an item itself. Without it the signal would lead into
    // OnExpanding, which may ask the model for children again and moves the selection.
    if (treeExpandGuard_) return;
    if (!OnExpanding(item, 1)) {
      // Qt reports the expansion after the fact: take it back.
      const QSignalBlocker block(tree_->widget());
      item->setExpanded(false);
    }
  });
  connect(treeWidget, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (closing_) return;
    const std::int32_t node = tree_->SelectedNode();
    if (!tree_->Selected()) return;
    UpdateStatusText(node);
    // Posted rather than called, so the page changes after the tree has finished its own handling.
    // Route reads the selection when the event arrives, so of several quick changes the last one
    // counts.
    QCoreApplication::postEvent(this, new RAdminEvent(kMsgShowPage, 0, 0));
  });
  connect(treeWidget, &QTreeWidget::itemPressed, this, [this] {
    // A press in the tree means the user has taken over: the saved selection is no longer pursued,
    // and connection errors get their boxes from now on.
    pendingPath_.clear();
    SuppressConnectErrors(false, 0);
  });
  connect(treeWidget, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& position) { OnTreeRightButton(position); });
  treeWidget->installEventFilter(this);
}

// ---------------------------------------------------------------------------
// Life

void RAdminWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Read again at each show, for the window can be hidden to the tray and come back. The tree, the
  // messages window and the timers are set up once, behind firstShown_.
  menuImages_ = settings_.ReadBool("MenuImages", false);
  action("MenuImagesAct")->setChecked(menuImages_);
  SetMenuImages(menuImages_);
  statusBar()->setVisible(settings_.ReadBool("StatusBar", true));
  toolBar_->setVisible(settings_.ReadBool("ToolBar", true));
  leftCollapse_->setToolTip(UiText(4077));
  rightCollapse_->setToolTip(UiText(4078));
  if (!firstShown_) {
    firstShown_ = true;
    FirstShow();
  }
}

void RAdminWindow::FirstShow() {
  model_.SetStatisticsWanted(statusBar()->isVisible());
  const std::int32_t root = model_.AddNode(0, kNodeServersRoot, "", false);
  tree_->Insert(nullptr, Q(model_.GetNodeName(root)), root);
  // This node has parent 0 and gets no tree item here; AddOrUpdateItem likewise passes over
  // parentless nodes other than the servers root.
  const std::int32_t messagesNode = model_.AddNode(0, kNodeMessages, "Messages", true);
  static_cast<void>(messagesNode);
  messages_ = new RMessagesWindow(this, model_, dialogs_, settings_);
  messages_->hide();
  messages_->SetMenuImages(menuImages_);
  UpdateStatusText(root);
  QCoreApplication::postEvent(this, new RAdminEvent(kMsgShowPage, 0, 0));
  {
    // The root's page has just been requested by the event above. With the signals on, the
    // selection would post the same request a second time.
    const QSignalBlocker block(tree_->widget());
    tree_->widget().setCurrentItem(tree_->ItemOf(root));
  }
  // The root's children are normally not loaded yet, so this asks for them, and OnChildrenReady
  // builds the server items when they come.
  OnExpanding(tree_->ItemOf(root), 1);
  RestoreView();
  mainTimer_.start();
  idleTimer_.start();
}

void RAdminWindow::RestoreView() {
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  const QSize s = screen ? screen->geometry().size() : QSize(1024, 768);
  const QString mainView = Q(settings_.ReadString("MainView"));
  if (!mainView.isEmpty()) {
    const QStringList f = mainView.split('|');
    if (f.size() > 4) {
      int v[5];
      // The fields are left, top, width, height and the left panel's width; text that is no number
      // reads as 0. On a 1920 by 1080 screen, 1900|100|800|600|790 has its left edge past 1885, so
      // it becomes 30, and 790 leaves less than 25 for the page, so the panel gets 800 / 3 = 266.
      // Fewer than five fields leave the default size and place.
      for (int i = 0; i < 5; ++i) v[i] = f[i].trimmed().toInt();
      if (v[0] >= s.width() - 35) v[0] = 30;
      if (v[1] >= s.height() - 35) v[1] = 30;
      if (v[2] > s.width()) v[2] = s.width() - 50;
      if (v[3] > s.height()) v[3] = s.height() - 50;
      if (v[4] > v[2] - 25 || v[4] < 35) v[4] = v[2] / 3;
      setGeometry(v[0], v[1], v[2], v[3]);
      splitter_->setSizes({v[4], std::max(1, v[2] - v[4])});
    }
  } else {
    move(30, 30);
  }
  const QString state = Q(settings_.ReadString("MainViewState")).section('|', 0, 0).trimmed();
  if (state == QLatin1String("1"))
    setWindowState(Qt::WindowMinimized);
  else if (state == QLatin1String("2"))
    setWindowState(Qt::WindowMaximized);
  const QString treeState = Q(settings_.ReadString("TreeState"));
  // The added -1 is the anchor AdvancePendingPath starts from: any negative number stands for the
  // tree's top item. The servers are not in the tree yet, so the path is walked later, by the main
  // timer.
  if (!treeState.isEmpty()) pendingPath_ = treeState + "|-1";
}

void RAdminWindow::SaveView() {
  // A hidden panel is shown again first, and it is the opposite button that does so. The panel
  // width stored below then belongs to a window with both panels.
  if (!leftPanel_->isVisible()) PressRightButton();
  if (!rightPanel_->isVisible()) PressLeftButton();
  const bool minimised = isMinimized();
  const bool maximised = isMaximized();
  static_cast<void>(settings_.WriteString("MainViewState", minimised ? "1" : maximised ? "2" : "0"));
  // A minimised, maximised or hidden window leaves MainView as it was, so the last normal size and
  // place survive.
  if (!minimised && !maximised && isVisible()) {
    const QRect r = geometry();
    static_cast<void>(settings_.WriteString(
        "MainView", QStringLiteral("%1|%2|%3|%4|%5")
                        .arg(r.left())
                        .arg(r.top())
                        .arg(r.width())
                        .arg(r.height())
                        .arg(leftPanel_->width())
                        .toStdString()));
  }
  // Deleted before the new path is known, so that no old path remains when nothing is selected.
  static_cast<void>(settings_.Delete("TreeState"));
  const QString path = tree_->SelectionPath();
  if (!path.isEmpty()) static_cast<void>(settings_.WriteString("TreeState", path.toStdString()));
  static_cast<void>(settings_.WriteBool("StatusBar", statusBar()->isVisible()));
  static_cast<void>(settings_.WriteBool("ToolBar", toolBar_->isVisible()));
  // Set before the page goes, so that what its closing sets off is ignored, and so that the next
  // closeEvent accepts.
  closing_ = true;
  ClosePage();
}

void RAdminWindow::closeEvent(QCloseEvent* event) {
  // Closing takes two rounds. The first request is ignored, but applies the page and sets a
  // deadline; if the page refuses, no deadline is set and the window stays. With a request at
  // 10000 ms the deadline is 10500: a tick at 10300 does nothing, while the one at 11300 saves the
  // view and calls close again, which is accepted here because SaveView has set closing_. In
  // between, messages are still handled.
  if (closing_) {
    event->accept();
    return;
  }
  if (closeDeadline_ == 0) {
    event->ignore();
    if (ClosePage()) closeDeadline_ = Now() + kCloseDelayMs;
    return;
  }
  // A further request after the deadline, but ahead of the timer's tick, finishes the close
  // itself.
  if (Now() > closeDeadline_) {
    SaveView();
    event->accept();
  } else {
    event->ignore();
  }
}

void RAdminWindow::OnMainTimer() {
  // This check must stay ahead of the instance test below, which returns early; otherwise a close
  // asked for there would never be completed by the timer.
  if (closeDeadline_ != 0 && Now() > closeDeadline_) {
    SaveView();
    close();
    return;
  }
  if (env_.instanceEventSet && env_.instanceEventSet()) {
    // The event may stay set over many ticks, but the close is asked for once.
    if (!instanceCloseAsked_) {
      instanceCloseAsked_ = true;
      close();
    }
    return;
  }
  // Tried again on the following ticks, because the local server's item appears only when the
  // root's children have arrived. firstRunSelected_ ends the search, so the selection is not
  // pulled back from the user later.
  if (ticks_ < kFirstRunTicks && !firstRunSelected_ && model_.IsFirstTime()) {
    QTreeWidgetItem* root = tree_->widget().topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i) {
      const std::int32_t node = RServerTree::NodeOf(root->child(i));
      if (model_.GetNodeType(node) != kNodeLocalServer) continue;
      if (!root->isExpanded()) {
        treeExpandGuard_ = true;
        root->setExpanded(true);
        treeExpandGuard_ = false;
      }
      tree_->widget().setCurrentItem(root->child(i));
      firstRunSelected_ = true;
      break;
    }
  }
  // One level of the path per tick, which gives the children asked for by the last step time to
  // come.
  if (!pendingPath_.isEmpty()) AdvancePendingPath();
  ++ticks_;
  if (env_.trayRunning) trayRunning_ = env_.trayRunning();
}

void RAdminWindow::RunIdle() {
  if (closing_) return;
  QTreeWidgetItem* selected = tree_->Selected();
  // The servers root has parent 0, so Up is off there and when nothing is selected.
  action("UpAct")->setEnabled(selected && model_.GetParent(RServerTree::NodeOf(selected)) != 0);
  action("RefreshAct")->setEnabled(selected != nullptr);
  // Building a branch only queues its sorts. They run here, after the handlers that added the
  // items have finished.
  if (tree_->HasQueuedSorts()) tree_->SortQueued();
  action("SplashMnuAct")->setChecked(settings_.ReadBool("ShowSplash", true));
  action("ToolbarMnuAct")->setChecked(toolBar_->isVisible());
  action("StatbarMnuAct")->setChecked(statusBar()->isVisible());
  action("TrayIconAct")->setEnabled(static_cast<bool>(env_.setTrayRunning));
  action("TrayIconAct")->setChecked(trayRunning_);
  if (page_) page_->UpdateActions();
  if (messages_) {
    messages_->UpdateActions();
    status_->UpdateMessagesIcon(messages_->HasLines(), messages_->HasNewMessages(), messages_->IsInFront(), Now());
  }
}

void RAdminWindow::changeEvent(QEvent* event) {
  // The hiding below waits for a zero timer, so that it happens after Qt has finished with the
  // state change. OnShowWindow brings the window back.
  QMainWindow::changeEvent(event);
  // Minimised under the local server while the tray runs: the tray icon
  // is the way back.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && trayRunning_ &&
      model_.IsUnderLocalServer(tree_->SelectedNode()))
    QTimer::singleShot(0, this, [this] { hide(); });
}

void RAdminWindow::OnShowWindow() {
  show();
  // Only the minimised bit is cleared: a window that was maximised comes back maximised.
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  raise();
  activateWindow();
}

// ---------------------------------------------------------------------------
// Messages

bool RAdminWindow::event(QEvent* event) {
  if (event->type() == RAdminEvent::EventType()) {
    Route(static_cast<const RAdminEvent&>(*event));
    return true;
  }
  // Taken here because QMainWindow would show the tip as a temporary status bar message over the
  // panels.
  if (event->type() == QEvent::StatusTip) {
    status_->SetHint(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
  }
  return QMainWindow::event(event);
}

void RAdminWindow::Route(const RAdminEvent& e) {
  // After closing has begun only two messages get through, and kMsgCloseIfHidden tests closing_
  // once more itself.
  if (closing_ && e.message != kMsgShowWindow && e.message != kMsgCloseIfHidden) return;
  const auto node = static_cast<std::int32_t>(e.lParam);
  switch (e.message) {
    case kMsgConnectState: OnConnectState(static_cast<int>(e.wParam & 0xFF), node); break;
    case kMsgPayloadReady: OnPayloadReady(static_cast<int>(e.wParam), node); break;
    case kMsgChildrenReady: OnChildrenReady(static_cast<int>(e.wParam), node); break;
    case kMsgNodeChanged: OnNodeChanged(e.wParam != 0, node); break;
    case kMsgStatus: OnStatus(); break;
    case kMsgShowPage:
      // The selected node is looked up on delivery, not carried in the event, so a request that
      // was overtaken by another click shows the newer node.
      if (const std::int32_t selected = tree_->SelectedNode(); selected > 0) ShowNodePage(selected);
      break;
    case kMsgRefresh: action("RefreshAct")->trigger(); break;
    case kMsgShowWindow: OnShowWindow(); break;
    case kMsgCloseIfHidden:
      if (!closing_ && !isVisible()) close();
      break;
    case kMsgRepaintTree: tree_->RefreshImages(); break;
    case kMsgWizardStored: OnWizardStored(e.wParam); break;
    case kMsgSaveRefused: OnSaveRefused(e.wParam); break;
    case kMsgRulesTrimmed: OnRulesTrimmed(e.wParam); break;
    case kMsgReadBack: OnReadBack(node); break;
    default: break;
  }
}

void RAdminWindow::SuppressConnectErrors(bool quiet, std::int32_t node) {
  // Either one server is quiet or all of them or none. (true, 0) silences all, (true, 7) only
  // server 7 and lifts the general silence, (false, 0) neither. -1 matches no server.
  if (quiet && node > 0) {
    quietNode_ = node;
    quietAll_ = false;
  } else {
    quietNode_ = -1;
    quietAll_ = quiet;
  }
}

void RAdminWindow::OnConnectState(int state, std::int32_t server) {
  const RServerPayload* payload = model_.GetServerPayload(server);
  const QString host = payload ? Q(payload->entry.host) : QString();
  const QString port = payload ? QString::number(payload->entry.port) : QString();
  const QString user = payload ? Q(payload->entry.user) : QString();
  // Read before the switch changes it: whether a login had succeeded decides if a closed or
  // timed-out connection is worth a message. A server not seen before gets a false entry.
  const bool hadLoggedIn = loggedIn_[server];
  QString text;
  MessageKind kind = MessageKind::kError;
  bool updateStatus = false;
  switch (state) {
    case kConnClosed:
      updateStatus = true;
      // A connection that ends without ever having logged in closes without a text here. After a
      // login it is reported as information, which does not beep.
      if (hadLoggedIn) {
        text = UiTextArgs(2022, {host, port});
        kind = MessageKind::kInformation;
      }
      loggedIn_[server] = false;
      break;
    case kConnConnecting:
    case kConnUserSent:
    case kConnPasswordSent:
    case kConnMaintenanceAsked: updateStatus = true; break;
    case kConnConnected:
      updateStatus = true;
      tree_->RefreshImages();
      break;
    case kConnLoggedIn:
      updateStatus = true;
      loggedIn_[server] = true;
      tree_->RefreshImages();
      break;
    case kConnNetworkDown:
    case kConnNetworkDown2: text = UiText(2027); break;
    case kConnLoginRefused: text = UiTextArgs(2028, {host, port}); break;
    case kConnBadPassword: text = UiTextArgs(2023, {user, host, port}); break;
    case kConnHostNotFound: text = UiTextArgs(2025, {host}); break;
    case kConnNoMaintenance: text = UiTextArgs(2024, {user, host, port}); break;
    case kConnFailed: text = UiTextArgs(2026, {host, port}); break;
    case kConnDropped:
      // After a login nothing is said here and the login mark stays set, so a kConnClosed that
      // follows still reports the lost connection.
      if (!hadLoggedIn) text = UiTextArgs(2026, {host, port});
      break;
    case kConnReplyTooLarge:
      text = UiTextArgs(2054, {host, port});
      loggedIn_[server] = false;  // this message says the connection is gone
      break;
    default: break;
  }
  if (updateStatus) UpdateStatusText(tree_->SelectedNode() > 0 ? tree_->SelectedNode() : server);
  // The local server's password comes from its settings file: when that
  // could not be read, that is why the login failed.
  if (!text.isEmpty() && kind == MessageKind::kError && model_.GetNodeType(server) == kNodeLocalServer) {
    if (const std::string problem = model_.LocalSettingsProblem(); !problem.empty()) text += "\n\n" + Q(problem);
  }
  // Every error beeps, even one whose box stays quiet.
  if (!text.isEmpty() && kind == MessageKind::kError) dialogs_.Beep(MessageKind::kWarning);
  if (!text.isEmpty() && server != quietNode_ && !quietAll_) dialogs_.TimedMessage(text, kind, kTimedBoxSeconds);
  // While the connection is being made or still stands, the branch below is left as it is.
  if (state == kConnConnecting || model_.IsConnected(server)) return;
  // The connection is gone: the server's branch goes back to one
  // placeholder, so that expanding it connects again.
  QTreeWidgetItem* item = tree_->ItemOf(server);
  if (!item) return;
  // The open items and the selection are noted down first, since the steps below destroy them. The
  // page is changed before the model deletes the nodes, so that a page of a node in the branch is
  // applied while its node still exists.
  KeepBranch(item);
  tree_->RefreshImages();
  ShowNodePage(server);
  model_.DeleteChildren(server);
  tree_->RemoveChildren(item);
  // The placeholder gives the childless item something to expand, and expanding it leads to
  // OnExpanding and a new request.
  tree_->AddPlaceholder(item);
  tree_->CollapseAll(item);
  tree_->widget().setCurrentItem(item);
}

void RAdminWindow::OnWizardStored(std::int64_t id) {
  const std::optional<RWizardStored> stored = model_.Told().wizards.Take(id);
  // Take hands an item out once, so an id that was already used shows no second box.
  if (!stored) return;
  MessageKind kind = MessageKind::kInformation;
  const QString text = MasterWizardOutcome(*stored, &kind);
  dialogs_.Message(text, kind, Buttons::kOk);
}

void RAdminWindow::OnRulesTrimmed(std::int64_t id) {
  const std::optional<RRulesTrimmed> trimmed = model_.Told().trims.Take(id);
  if (!trimmed) return;
  dialogs_.Message(RulesTrimmedText(*trimmed), MessageKind::kWarning, Buttons::kOk);
}

void RAdminWindow::OnReadBack(std::int32_t node) {
  // An open page of the node is read again by the refresh that follows
  // every save; a payload already gone is on its way.
  if (closing_ || (page_ && page_->GetNode() == node) || !model_.HasPayload(node)) return;
  // Cleared before asking: should the node be selected before the answer comes, ShowNodePage finds
  // no payload and waits instead of showing the values as they were sent.
  model_.ClearPayload(node);
  model_.RequestPayload(node, 0);
}

void RAdminWindow::OnSaveRefused(std::int64_t id) {
  const std::optional<RSaveRefusal> told = model_.Told().refusals.Take(id);
  if (!told) return;
  const RSaveRefusal& refusal = *told;
  dialogs_.Message(UiText(2055) + "\n\n" + Q(refusal.reply), MessageKind::kError, Buttons::kOk);
  const std::int32_t node = refusal.reload;
  // Looked at after the box has closed, because messages can be handled while it is open: the
  // window may be closing by now or the node may be gone, which the model reports as type 0.
  if (closing_ || node <= 0 || model_.GetNodeType(node) == 0) return;
  // The page may show what the server refused: it goes unapplied and
  // comes back with what the server holds.
  bool shown = false;
  // Climbs from the page's node to the top. The page counts as affected when the refused node is
  // its own or one above it, as with a user's page below a refused list.
  for (std::int32_t n = page_ ? page_->GetNode() : 0; n > 0 && !shown; n = model_.GetParent(n)) shown = n == node;
  // DropPage, not ClosePage, which would apply the page and send the refused values again.
  if (shown) DropPage();
  if (model_.IsListNode(node)) {
    RefreshNode(node);
    ShowNodePage(node);
    return;
  }
  model_.ClearPayload(node);
  // A node that is not shown needs no request now; with its payload cleared, ShowNodePage asks for
  // it at the next visit.
  if (shown) model_.RequestPayload(node, 0);
}

void RAdminWindow::OnStatus() {
  status_->ShowFigures(model_.Status());
  UpdateTitle();
}

// The figures are this window's own: the dialogs keep their titles.
void RAdminWindow::UpdateTitle() { setWindowTitle(StatusTitle(caption_, model_.Status())); }

void RAdminWindow::UpdateStatusText(std::int32_t node) {
  const std::int32_t server = model_.GetServerNode(node);
  status_->SetStatusText(ConnectionStatusText(Q(model_.GetNodeName(server)), model_.GetConnectState(server),
                                              model_.GetAdminLevel(server)));
}

// ---------------------------------------------------------------------------
// The tree

bool RAdminWindow::OnExpanding(QTreeWidgetItem* item, int wish) {
  // True means that the children are there and the item may stay open. False means that they have
  // been asked for, or that nothing can be done, and the caller must leave the item closed; the
  // answer opens it according to the wish sent along.
  if (closing_ || !item) return false;
  // Pending entries are applied before the tree changes, but a refusal does not stop the
  // expansion.
  if (page_) static_cast<void>(page_->Apply());
  const std::int32_t node = RServerTree::NodeOf(item);
  if (!model_.HasChildrenLoaded(node) || model_.AreChildrenExpired(node)) {
    model_.RequestChildren(node, wish);
    return false;
  }
  tree_->widget().setCurrentItem(item);
  return true;
}

void RAdminWindow::AddOrUpdateItem(std::int32_t node, bool select) {
  if (closing_) return;
  const std::int32_t parent = model_.GetParent(node);
  // Only the servers root may be without a parent in the tree; the messages node ends here.
  if (parent == 0 && model_.GetNodeType(node) != kNodeServersRoot) return;
  QTreeWidgetItem* parentItem = tree_->ItemOf(parent);
  const QString name = Q(model_.GetNodeName(node));
  bool changed = false;
  QTreeWidgetItem* item = tree_->ItemOf(node);
  if (item) {
    if (item->text(0) != name) {
      item->setText(0, name);
      changed = true;
    }
    if (page_ && page_->GetNode() == node) page_->ChildrenChanged();
  } else {
    item = tree_->Insert(parentItem, name, node);
    const std::uint8_t type = model_.GetNodeType(node);
    // An unopened item needs a placeholder to be expandable. Servers get one regardless, while
    // group and user lists get one only if the domain reports a count above 0, so an empty list
    // shows nothing to open.
    if (IsServerType(type) || (type == kNodeGroups && model_.DomainGroupCount(parent) > 0) ||
        (type == kNodeUsers && model_.DomainUserCount(parent) > 0))
      tree_->AddPlaceholder(item);
    changed = true;
  }
  const std::uint8_t parentType = model_.GetNodeType(parent);
  // Only lists of servers, domains, groups and users are sorted, and only after a new or changed
  // name. Other parents get no sort, so their children are not rearranged.
  if (changed && parentItem &&
      (parentType == kNodeServersRoot || parentType == kNodeDomains || parentType == kNodeGroups || parentType == kNodeUsers))
    tree_->QueueSort(parentItem);
  if (select) {
    if (parentItem && !parentItem->isExpanded()) {
      treeExpandGuard_ = true;
      parentItem->setExpanded(true);
      treeExpandGuard_ = false;
    }
    tree_->widget().setCurrentItem(item);
    QCoreApplication::postEvent(this, new RAdminEvent(kMsgShowPage, 0, 0));
  }
}

void RAdminWindow::OnChildrenReady(int expand, std::int32_t node) {
  if (closing_) return;
  const std::int32_t selected = tree_->SelectedNode();
  // Type 0 means that the model no longer knows the node, so its item goes and a neighbour is
  // selected.
  if (model_.GetNodeType(node) == 0) {
    RemoveNode(node, true);
    return;
  }
  if (!model_.HasChildrenLoaded(node)) return;
  QTreeWidgetItem* item = tree_->ItemOf(node);
  if (!item) return;
  const bool wasExpanded = item->isExpanded();
  // Counts the nested calls of the loop below. The early returns all lie above this line, so the
  // count comes back to 0 when the outermost call is done.
  ++childrenDepth_;
  {
    // Removing items makes Qt move the selection, which would post page requests for items that
    // happen to be next. A blocker restores the state it found, so the nested calls do not switch
    // the signals on too early.
    const QSignalBlocker block(tree_->widget());
    tree_->RemoveChildren(item);
    for (const NodeRef& child : model_.GetChildren(node)) {
      AddOrUpdateItem(child.id, false);
      // Builds the next level as well if the model already has it; a child whose children are not
      // loaded returns at once and keeps its placeholder.
      OnChildrenReady(0, child.id);
    }
  }
  bool expandIt = expand != 0;
  // A list of 30 domains opens by itself, one of 31 only if asked to.
  if (model_.GetNodeType(node) == kNodeDomains && item->childCount() <= kAutoExpandDomains) expandIt = true;
  treeExpandGuard_ = true;
  if (expand == -1 && wasExpanded)
    item->setExpanded(true), tree_->widget().expandItem(item);
  else if (expandIt)
    item->setExpanded(true);
  treeExpandGuard_ = false;
  // The items were made anew, so the earlier selection is found again by its node number and set
  // without signals: the page has not changed.
  if (QTreeWidgetItem* again = tree_->ItemOf(selected)) {
    const QSignalBlocker block(tree_->widget());
    tree_->widget().setCurrentItem(again);
  }
  RestoreBranch(item);
  // Selected once the whole branch is built: a caller further up puts its
  // own selection back after the children it built.
  if (--childrenDepth_ == 0 && branchSelected_ != 0) {
    if (QTreeWidgetItem* kept = tree_->ItemOf(branchSelected_)) tree_->widget().setCurrentItem(kept);
    branchSelected_ = 0;
  }
  // The page of this node is told of its new children. With no page open and this node selected,
  // the answer is the one ShowNodePage was waiting for, and it is called again. A page of another
  // node merely hears that something changed.
  if (page_ && page_->GetNode() == node) {
    page_->ChildrenChanged();
  } else if (!page_ && tree_->SelectedNode() == node) {
    ShowNodePage(node);
  } else if (page_) {
    page_->OtherNodeChanged(node);
  }
}

void RAdminWindow::OnNodeChanged(bool select, std::int32_t node) {
  // A node whose parent has no item cannot be placed; it will be built along with the parent's
  // children.
  if (closing_ || !tree_->ItemOf(model_.GetParent(node))) return;
  AddOrUpdateItem(node, select);
  QCoreApplication::postEvent(this, new RAdminEvent(kMsgChildrenReady, -1, node));
}

void RAdminWindow::OnPayloadReady(int part, std::int32_t node) {
  if (closing_) return;
  QTreeWidgetItem* item = tree_->ItemOf(node);
  // Noted before ShowNodePage can change page_. The first answer for the selected node creates its
  // page; later ones, with a part number above 0, only pass that part to the open page.
  const bool shownAlready = page_ && page_->GetNode() == node;
  if (model_.HasPayload(node) && item && tree_->Selected() == item && !shownAlready) ShowNodePage(node);
  if (page_ && part > 0 && page_->GetNode() == node) page_->PayloadReady(part);
}

void RAdminWindow::SelectNode(std::int32_t node, bool expandParent) {
  QTreeWidgetItem* item = tree_->ItemOf(node);
  if (!item) return;
  // With expandParent the item is brought into view by opening its parent; without it the item
  // itself is opened, which loads its children.
  QTreeWidgetItem* toExpand = expandParent ? item->parent() : item;
  if (!toExpand) return;
  if (!toExpand->isExpanded() && !OnExpanding(toExpand, 1)) {
    // The children are on their way; the selection still moves.
  } else {
    treeExpandGuard_ = true;
    toExpand->setExpanded(true);
    treeExpandGuard_ = false;
  }
  // After OnExpanding, which selects the item it was asked to open and not necessarily the one
  // wanted here.
  tree_->widget().setCurrentItem(item);
  tree_->widget().setFocus();
  QCoreApplication::postEvent(this, new RAdminEvent(kMsgShowPage, 0, 0));
}

void RAdminWindow::AdvancePendingPath() {
  // The names run from the deepest to the topmost, and the last field is the node to search under.
  // For c|b|a|-1 the first step looks for a below the root; if that is node 7, c|b|7 is left, and
  // the next step looks for b below node 7.
  QStringList fields = pendingPath_.split('|');
  for (QString& f : fields) f = f.trimmed();
  if (fields.size() < 2) {
    pendingPath_.clear();
    return;
  }
  bool ok = false;
  int anchor = fields.last().toInt(&ok);
  if (!ok) anchor = -1;
  const QString name = fields[fields.size() - 2];
  QTreeWidgetItem* anchorItem = anchor < 0 ? tree_->widget().topLevelItem(0) : tree_->ItemOf(anchor);
  // The node reached by the last step has gone, so the rest of the path leads nowhere.
  if (!anchorItem) {
    pendingPath_.clear();
    return;
  }
  for (int i = 0; i < anchorItem->childCount(); ++i) {
    QTreeWidgetItem* child = anchorItem->child(i);
    if (child->text(0).compare(name, Qt::CaseInsensitive) != 0) continue;
    const std::int32_t id = RServerTree::NodeOf(child);
    // Opening the item found asks for its children if need be, and the next step searches among
    // those.
    SelectNode(id, false);
    // Drops the old anchor and the name just matched; the new node's number takes their place. If
    // no child matches, this is not reached and the path stays for another try at the next tick.
    fields.removeLast();
    fields.removeLast();
    pendingPath_ = fields.isEmpty() ? QString() : fields.join('|') + '|' + QString::number(id);
    return;
  }
}

std::optional<QString> RAdminWindow::BranchPath(const QTreeWidgetItem* item) const {
  // The names below the server, apart by a character no name holds.
  QStringList names;
  // Climbs to the server and then turns the names round, so a path reads from the top down. Names
  // serve as the key because the nodes are deleted with the connection. An item with no server
  // above it gives no path at all.
  for (; item; item = item->parent()) {
    if (IsServerType(model_.GetNodeType(RServerTree::NodeOf(item)))) {
      std::reverse(names.begin(), names.end());
      return names.join(QChar(0x1f));
    }
    names << item->text(0);
  }
  return std::nullopt;
}

void RAdminWindow::KeepBranch(QTreeWidgetItem* server) {
  KeptBranch kept;
  const std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
    // Stops at a closed item, so open items hidden beneath one are not remembered.
    if (!item->isExpanded()) return;
    if (const std::optional<QString> path = BranchPath(item)) kept.open.insert(*path);
    for (int i = 0; i < item->childCount(); ++i) walk(item->child(i));
  };
  walk(server);
  const QTreeWidgetItem* selected = tree_->Selected();
  // The selection is kept only if it is the server or lies below it; a selection elsewhere is none
  // of this branch's business.
  for (const QTreeWidgetItem* up = selected; up; up = up->parent()) {
    if (up == server) kept.selected = BranchPath(selected);
  }
  if (kept.open.empty() && !kept.selected) return;
  keptBranches_[RServerTree::NodeOf(server)] = std::move(kept);
}

void RAdminWindow::RestoreBranch(QTreeWidgetItem* item) {
  const auto found = keptBranches_.find(model_.GetServerNode(RServerTree::NodeOf(item)));
  if (found == keptBranches_.end()) return;
  KeptBranch& kept = found->second;
  const auto giveBack = [&](QTreeWidgetItem* one) {
    const std::optional<QString> path = BranchPath(one);
    if (!path) return;
    const std::int32_t node = RServerTree::NodeOf(one);
    // Erasing is also the test, so each path is opened once, and an item the user closes later is
    // not opened again by the next answer.
    if (kept.open.erase(*path) != 0 && !one->isExpanded()) {
      // Opened once its children are there: those of a node not loaded
      // yet are asked for, and open it when they come.
      if (model_.HasChildrenLoaded(node) && !model_.AreChildrenExpired(node)) {
        treeExpandGuard_ = true;
        one->setExpanded(true);
        treeExpandGuard_ = false;
      } else {
        model_.RequestChildren(node, 1);
      }
    }
    if (kept.selected == path) {
      kept.selected.reset();
      // Only noted here. OnChildrenReady selects it when the outermost call is finished, since its
      // callers would otherwise put back their own earlier selection.
      branchSelected_ = node;
    }
  };
  giveBack(item);
  // The item's children have just been built, so they are matched in the same pass. Deeper levels
  // get their turn when their own children arrive.
  for (int i = 0; i < item->childCount(); ++i) giveBack(item->child(i));
  // The record stays while paths are still waiting for levels that have not been loaded.
  if (kept.open.empty() && !kept.selected) keptBranches_.erase(found);
}

void RAdminWindow::RefreshNode(std::int32_t node) {
  if (closing_) return;
  model_.DeleteChildren(node);
  bool wasExpanded = false;
  if (QTreeWidgetItem* item = tree_->ItemOf(node)) {
    // Read before the children go, because an item without children can no longer tell. The answer
    // reopens the item if it was open.
    wasExpanded = item->isExpanded();
    tree_->RemoveChildren(item);
    tree_->CollapseAll(item);
    {
      const QSignalBlocker block(tree_->widget());
      // Selected without signals, so no page is requested until the data is on its way.
      tree_->widget().setCurrentItem(item);
    }
    OnExpanding(item, wasExpanded ? 1 : 0);
  }
  // A server's payload is kept: OnConnectState takes the host, port and user for its messages from
  // it.
  if (!IsServerType(model_.GetNodeType(node))) {
    model_.ClearPayload(node);
    model_.RequestPayload(node, wasExpanded ? 1 : 0);
  }
  tree_->RefreshImages();
}

void RAdminWindow::SaveNode(std::int32_t node) {
  model_.SaveNode(node);
  QTreeWidgetItem* item = tree_->ItemOf(node);
  // A node without an item is new to the tree. The posted message adds it and, with its 1, selects
  // it.
  if (!item) {
    QCoreApplication::postEvent(this, new RAdminEvent(kMsgNodeChanged, 1, node));
    return;
  }
  const std::uint8_t type = model_.GetNodeType(node);
  // The local server's text in the tree is not replaced by the node's name.
  if (type != kNodeLocalServer) {
    const QString name = Q(model_.GetNodeName(node));
    if (item->text(0) != name) {
      item->setText(0, name);
      if ((type == kNodeServer || type == kNodeDomain || type == kNodeGroup || type == kNodeUser) && item->parent())
        tree_->QueueSort(item->parent());
    }
  }
  tree_->RefreshImages();
}

void RAdminWindow::RemoveNode(std::int32_t node, bool selectNext) {
  if (closing_) return;
  model_.RemoveNode(node);
  QTreeWidgetItem* item = tree_->ItemOf(node);
  if (!item) return;
  QTreeWidgetItem* next = nullptr;
  if (QTreeWidgetItem* parent = item->parent()) {
    const int index = parent->indexOfChild(item);
    // The neighbour is chosen while the item is still in place: the one before it, else the one
    // after it, else the parent. Removing the first of three selects the second; removing an only
    // child selects the parent.
    next = index > 0 ? parent->child(index - 1) : index + 1 < parent->childCount() ? parent->child(index + 1) : parent;
  }
  // The page may be the caller (its Delete command): it goes after the
  // handler has returned.
  if (page_ && page_->GetNode() == node) DropPage();
  tree_->Remove(item);
  if (selectNext && next) {
    tree_->widget().setFocus();
    tree_->widget().setCurrentItem(next);
  }
}

bool RAdminWindow::IsNameUnique(const QString& name, std::int32_t node) {
  // An empty name counts as taken. The comparison ignores case and the spaces around the new name,
  // and the node itself is not among its siblings, so keeping its own name passes.
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return false;
  for (const NodeRef& sibling : model_.GetSiblingNames(node))
    if (Q(sibling.name).compare(trimmed, Qt::CaseInsensitive) == 0) return false;
  return true;
}

void RAdminWindow::ConnectServer(std::int32_t node, bool connect) {
  // A disconnect the user asked for should bring up no boxes. The silence for this server lasts
  // until another page is opened or the tree is pressed.
  if (!connect) SuppressConnectErrors(true, model_.GetServerNode(node));
  model_.ConnectServer(node, connect);
}

// ---------------------------------------------------------------------------
// Pages

void RAdminWindow::MergePage() {
  if (QMenu* menu = page_->GetMainMenu()) InsertByGroup(menuBar(), menu);
  // The page's tool bar joins the main one: its buttons (led by its
  // separator) follow the main buttons while the page is shown.
  if (QToolBar* bar = page_->GetToolBar()) {
    // The list is kept so that UnmergePage takes out exactly the actions that were put in.
    mergedToolActions_ = bar->actions();
    toolBar_->insertActions(pageButtonsEnd_, mergedToolActions_);
  }
}

void RAdminWindow::UnmergePage() {
  if (QMenu* menu = page_->GetMainMenu()) menuBar()->removeAction(menu->menuAction());
  for (QAction* a : mergedToolActions_) toolBar_->removeAction(a);
  mergedToolActions_.clear();
}

bool RAdminWindow::ClosePage() {
  if (!page_) return true;
  // False means that the page refused its entries and is still open, so the caller must not go on
  // to anything that needs it gone.
  if (!page_->Apply()) return false;
  DropPage();
  return true;
}

void RAdminWindow::DropPage() {
  // The page's menu and buttons come out while page_ still points to it. It is hidden now and
  // deleted from the event loop later, since one of its own handlers may be running. page_ is
  // cleared at once, so nothing else reaches the old page.
  UnmergePage();
  page_->hide();
  page_->deleteLater();
  page_ = nullptr;
}

void RAdminWindow::ShowNodePage(std::int32_t node) {
  if (closing_) return;
  model_.SetStatusTarget(node);
  // Makes repeated requests for the same node harmless: the page and its unsaved entries stay.
  if (page_ && page_->GetNode() == node) {
    popupPending_ = false;
    return;
  }
  if (!ClosePage()) {
    const QSignalBlocker block(tree_->widget());
    // The old page refused to close, so the selection returns to its node and tree and page agree
    // again. The signals are off, or this would request another page.
    if (QTreeWidgetItem* back = tree_->ItemOf(page_->GetNode())) tree_->widget().setCurrentItem(back);
    return;
  }
  const std::int32_t server = model_.GetServerNode(node);
  const std::string serverName = server > 0 ? model_.GetNodeName(server) : std::string();
  caption_ = serverName.empty() ? UiText(4021) : UiText(4021) + " - " + Q(serverName);
  UpdateTitle();
  // The silence set for a disconnected server ends when another page is opened.
  quietNode_ = -1;
  const std::uint8_t type = model_.GetNodeType(node);
  if (type == kNodeUsers || type == kNodeGroups) {
    QTreeWidgetItem* item = tree_->ItemOf(node);
    if (!item) return;
    // The item has a placeholder or old children but the list is not loaded. No page is made now;
    // OnChildrenReady calls again when the list arrives, as no page is open and the node is
    // selected.
    if (item->childCount() > 0 && (!model_.HasChildrenLoaded(node) || model_.AreChildrenExpired(node))) {
      model_.RequestChildren(node, 0);
      return;
    }
  }
  // List nodes are shown without a payload of their own. Other nodes need one that has not
  // expired, else it is requested and OnPayloadReady comes back here. A type without a factory
  // leaves the right side empty.
  if (model_.IsListNode(node) || (model_.HasPayload(node) && !model_.IsPayloadExpired(node))) {
    const auto factory = factories_.find(type);
    if (factory != factories_.end()) page_ = factory->second(pageHost_, type, node, *this);
  } else {
    model_.RequestPayload(node, 0);
  }
  if (page_) {
    // The page is sized, merged and filled before it is shown, so it does not appear empty or at a
    // wrong size first.
    page_->setGeometry(pageHost_->contentsRect());
    MergePage();
    page_->PayloadReady(0);
    page_->show();
    // A right click on an unselected item waits for this moment, because the menu belongs to the
    // page. If the payload is still to come, the request stays pending and the menu opens with the
    // page.
    if (popupPending_ && page_->GetPopupMenu()) page_->GetPopupMenu()->popup(popupPoint_);
    popupPending_ = false;
  }
  tree_->widget().setFocus();
}

// ---------------------------------------------------------------------------
// Keys, mouse, panels, options

bool RAdminWindow::eventFilter(QObject* watched, QEvent* event) {
  // The page lies in its frame without a layout, so it has to follow the frame's size here.
  if (watched == pageHost_ && event->type() == QEvent::Resize && page_) page_->setGeometry(pageHost_->contentsRect());
  if (watched == &tree_->widget() && event->type() == QEvent::KeyRelease)
    OnTreeKey(static_cast<QKeyEvent*>(event));
  return QMainWindow::eventFilter(watched, event);
}

void RAdminWindow::OnTreeKey(QKeyEvent* key) {
  if (!tree_->Selected() || !page_ || !page_->GetPopupMenu()) return;
  // The keypad bit is masked out, so Delete and Insert on the keypad count as the plain keys.
  const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
  if (key->key() == Qt::Key_Delete && mods == Qt::NoModifier)
    ClickPopupItem(UiText(4073));
  else if (key->key() == Qt::Key_Insert && mods == Qt::NoModifier)
    ClickPopupItem(UiText(4074));
  else if (key->key() == Qt::Key_F10 && mods == Qt::ShiftModifier)
    page_->GetPopupMenu()->popup(QCursor::pos());
}

void RAdminWindow::ClickPopupItem(const QString& containing) {
  const QString wanted = containing.toLower();
  for (QAction* item : page_->GetPopupMenu()->actions()) {
    QString caption = item->text();
    // Takes out the first mnemonic mark, so that Ne&w matches new. Without a mark the count is 0
    // and nothing is removed.
    caption.remove(caption.indexOf('&'), caption.contains('&') ? 1 : 0);
    if (caption.toLower().contains(wanted)) {
      item->trigger();
      return;
    }
  }
}

void RAdminWindow::OnTreeRightButton(const QPoint& position) {
  QTreeWidgetItem* item = tree_->widget().itemAt(position);
  if (!item) return;
  const QPoint global = tree_->widget().viewport()->mapToGlobal(position);
  if (item == tree_->Selected()) {
    if (page_ && page_->GetPopupMenu()) page_->GetPopupMenu()->popup(global);
    return;
  }
  // Set before the selection moves, since the selection is what leads to the page that opens the
  // menu.
  popupPending_ = true;
  popupPoint_ = global;
  tree_->widget().setCurrentItem(item);
}

void RAdminWindow::ToggleFocus() {
  if (page_ && page_->isAncestorOf(QApplication::focusWidget())) {
    activateWindow();
    tree_->widget().setFocus();
  } else if (page_) {
    if (QWidget* first = page_->nextInFocusChain(); first && page_->isAncestorOf(first))
      first->setFocus(Qt::TabFocusReason);
    else
      page_->setFocus();
  }
}

void RAdminWindow::SetLeftWidth(int width) {
  splitter_->setSizes({width, std::max(1, splitter_->width() - width)});
}

void RAdminWindow::PressLeftButton() {
  // The button moves the divider to the left in steps: with both panels shown it hides the tree,
  // with the page hidden it brings the page back. A panel is hidden only while the other is
  // visible, so one of them remains.
  if (rightPanel_->isVisible()) {
    rememberedLeftWidth_ = leftPanel_->width();
    leftPanel_->hide();
    rightCollapse_->setToolTip(UiText(4075));
  } else {
    rightPanel_->show();
    SetLeftWidth(rememberedLeftWidth_);
    leftCollapse_->setToolTip(UiText(4077));
    // The page that comes back is read again, since it may have been hidden for a while.
    QCoreApplication::postEvent(this, new RAdminEvent(kMsgRefresh, 0, 0));
  }
}

void RAdminWindow::PressRightButton() {
  // The mirror image of PressLeftButton, without the refresh: first it hides the page, and if the
  // tree is hidden it brings that back.
  if (leftPanel_->isVisible()) {
    rememberedLeftWidth_ = leftPanel_->width();
    rightPanel_->hide();
    leftCollapse_->setToolTip(UiText(4076));
  } else {
    leftPanel_->show();
    SetLeftWidth(rememberedLeftWidth_);
    rightCollapse_->setToolTip(UiText(4078));
  }
}

void RAdminWindow::ToggleLeftPanel() {
  if (rightPanel_->isVisible()) {
    // With the page visible, one press is enough: the left button hides the tree and the right one
    // shows it again.
    if (leftPanel_->isVisible())
      PressLeftButton();
    else
      PressRightButton();
  } else {
    // With only the tree shown, the first press brings the page back and the second hides the
    // tree, since the tree may not go while it is the only panel.
    PressLeftButton();
    PressLeftButton();
  }
}

void RAdminWindow::ToggleRightPanel() {
  if (leftPanel_->isVisible()) {
    if (rightPanel_->isVisible())
      PressRightButton();
    else
      PressLeftButton();
  } else {
    // The same two steps the other way round: the tree comes back first, then the page is hidden.
    PressRightButton();
    PressRightButton();
  }
}

void RAdminWindow::SetMenuImagesOption(bool on) {
  static_cast<void>(settings_.WriteBool("MenuImages", on));
  // setChecked does not emit triggered, so this does not call the handler again.
  action("MenuImagesAct")->setChecked(on);
  SetMenuImages(on);
}

void RAdminWindow::SetMenuImages(bool on) {
  menuImages_ = on;
  for (const auto& [name, a] : actions_) a->setIconVisibleInMenu(on);
  // Null when showEvent first calls this; FirstShow passes the setting on once it has made the
  // window.
  if (messages_) messages_->SetMenuImages(on);
  if (page_) page_->SetMenuImages(on);
}

}  // namespace adminui
