/*
 * Shows what is going on at a server or domain: connected users, logs, blocked addresses and a tab
 * for each spied session. Requests leave through Send, replies gather in the node's payload, and
 * PayloadReady refills the view that the part number names, so the views are drawn from the
 * payload. OnTimer repeats requests for the tab on screen and passes new spy lines on.
 * UpdateActions fits the menu to the active tab and, through LogRequests, asks for a log when its
 * tab comes up. Sort orders and the spy layout live in the window's page memory, which Apply saves
 * together with the column widths.
 */
#include "admin/ui/activity_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHostInfo>
#include <QInputDialog>
#include <QLabel>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>
#include <utility>

#include "admin/client/admin_codecs.h"
#include "admin/client/admin_texts.h"
#include "admin/client/command_block.h"
#include "admin/client/input_validation.h"
#include "admin/client/node_tree.h"
#include "admin/ui/admin_icons.h"
#include "admin/ui/admin_settings.h"
#include "admin/ui/dialogs.h"
#include "admin/ui/hinted_action.h"
#include "admin/ui/kill_dialog.h"
#include "admin/ui/list_sort.h"
#include "admin/ui/spy_page.h"
#include "admin/ui/ui_texts.h"
#include "admin/ui/wizard_form.h"

namespace adminui {
namespace {

// One tick a second, in milliseconds. The reload periods are compared with Now(), whose default
// clock counts whole seconds.
constexpr int kTickMs = 1000;
constexpr int kReadOnly = 4;
constexpr int kGroupAdmin = 2;
constexpr int kSpyTabImage = 28;
constexpr int kUserColumns = 7;
constexpr int kBanColumns = 4;

QString Q(const std::string& s) { return QString::fromStdString(s); }

int CompareText(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive); }

// Lines of a log view: an empty document holds none.
int LineCount(const QTextEdit& view) {
  // A QTextDocument keeps at least one block, so blockCount alone would give 1 for a cleared view.
  return view.document()->isEmpty() ? 0 : view.document()->blockCount();
}

// Writes through a cursor of its own, so the view's cursor need not be moved. The new block comes
// before the text and only when there is text already; otherwise the log would open with a blank
// line.
void AppendLine(QTextEdit& view, const QString& line) {
  QTextCursor cursor(view.document());
  cursor.movePosition(QTextCursor::End);
  if (!view.document()->isEmpty()) cursor.insertBlock();
  cursor.insertText(line);
}

// Selects from the start of the first block to the start of the next, so the line break goes with
// the line. With a single block there is no next one, and the selection runs to the end of the
// text instead.
void DropFirstLine(QTextEdit& view) {
  QTextCursor first(view.document()->firstBlock());
  if (!first.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor))
    first.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  first.removeSelectedText();
}

// Both sides are put in upper case, so the filter "retr" finds "RETR". An empty filter lets all
// lines through.
bool PassesFilter(const std::string& line, const QString& filter) {
  return filter.isEmpty() || Q(line).toUpper().contains(filter.toUpper());
}

// Writes the form that ReadViewSettings splits again: the values 1, 0 and 40 become "1|0|40".
QString Joined(const std::vector<int>& values) {
  QStringList parts;
  for (int v : values) parts << QString::number(v);
  return parts.join('|');
}

QTextEdit* MakeLog(QWidget* parent, const char* hint) {
  auto* view = new QTextEdit(parent);
  view->setReadOnly(true);
  view->setLineWrapMode(QTextEdit::NoWrap);
  view->setToolTip(QString::fromUtf8(hint));
  return view;
}

// The last column is not stretched, because Apply saves the column widths and a stretched one
// would store the window's size instead of the user's choice. The minimum of 20 is also the floor
// used when widths are read back.
QTreeWidget* MakeList(QWidget* parent, const QStringList& columns, const char* hint) {
  auto* list = new QTreeWidget(parent);
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setHeaderLabels(columns);
  list->header()->setSectionsClickable(true);
  list->header()->setStretchLastSection(false);
  list->header()->setMinimumSectionSize(20);
  list->setToolTip(QString::fromUtf8(hint));
  return list;
}

}  // namespace

// The level is taken from the server node above this one. The order of the calls matters:
// BuildTabs makes the boxes and lists that ReadViewSettings writes to, and BuildActions needs
// level_ and hangs its pop-up menu on tabs_.
RActivityPage::RActivityPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main)
    : RNodeClientPanel(host, type, node, main),
      timer_(*this),
      clock_([] { return static_cast<std::int64_t>(std::time(nullptr)); }),
      level_(main.model().GetAdminLevel(main.model().GetServerNode(node))) {
  // Kept in a function member so that another resolver can take its place. Passing the page as the
  // context object makes Qt drop the answer if the page is destroyed before the lookup ends.
  resolver_ = [this](const QString& address, std::function<void(const QString&, bool)> done) {
    QHostInfo::lookupHost(address, this, [address, done](const QHostInfo& info) {
      // Without a name the lookup answers with the address itself.
      const bool ok = info.error() == QHostInfo::NoError && !info.hostName().isEmpty() && info.hostName() != address;
      done(info.hostName(), ok);
    });
  };
  timer_.SetTimer(kTickMs, false);
  // The periods count from now, since the request on the next line already fetches the first user
  // list.
  lastUsersFill_ = lastBanFill_ = Now();
  Send(kReqGetUserInfo);
  BuildTabs();
  ReadViewSettings();
  BuildActions();
}

// The payload can outlast the page, so the flag that LogRequests raises for a visible domain log
// is taken down when the page goes.
RActivityPage::~RActivityPage() {
  if (RActivityPayload* p = Payload()) p->reset = false;
}

// The four fixed tabs are built for both node types and the unsuitable ones merely hidden, so the
// other methods can use their lists, logs and boxes without testing for null.
void RActivityPage::BuildTabs() {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  tabs_ = MakePageTabs(this);
  box->addWidget(tabs_);
  // A designed tab: named (spy tabs are not), with its controls in a column.
  const auto addTab = [this](QWidget*& tab, const char* name, int image, const char* caption) {
    // The tab is stored through the reference at once, because callers pass the same member to
    // topCheck or MakeList right after this returns.
    tab = new QWidget;
    tab->setObjectName(QString::fromUtf8(name));
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(2, 2, 2, 2);
    tabs_->addTab(tab, AdminIcon(image), QString::fromUtf8(caption));
    return column;
  };
  const auto topCheck = [](QWidget* tab, QVBoxLayout* column, const char* text, const char* hint) {
    auto* check = new QCheckBox(QString::fromUtf8(text), tab);
    check->setToolTip(QString::fromUtf8(hint));
    column->addWidget(check, 0, Qt::AlignRight);
    return check;
  };

  QVBoxLayout* usersBox = addTab(usersTab_, "ActivityTab", 22, "Users");
  autoChk_ = topCheck(usersTab_, usersBox, "Auto reload", "Automatically reload user info periodically");
  users_ = MakeList(usersTab_,
                    {QStringLiteral("ID"), QStringLiteral("User"), QStringLiteral("IP"), QStringLiteral("Activity"),
                     QStringLiteral("File/Dir"), QStringLiteral("Last Command"), QStringLiteral("FTP Client")},
                    "List of currently connected users");
  // Together narrower than the page at the window's default size, so that
  // the last column shows too.
  const int widths[kUserColumns] = {40, 70, 100, 80, 100, 105, 85};
  // These widths add up to 580 pixels. They stand until ReadViewSettings finds a saved view.
  for (int i = 0; i < kUserColumns; ++i) users_->setColumnWidth(i, widths[i]);
  usersBox->addWidget(users_);
  // The selected session's figures, three to a row.
  auto* detailGrid = new QGridLayout;
  detailGrid->setContentsMargins(2, 2, 2, 2);
  detailGrid->setVerticalSpacing(0);
  // The labels follow the order of DetailLabels, three to a row: label 7 goes to row 2, column 1,
  // counted from 0.
  for (int i = 0; i < 12; ++i) {
    details_[i] = new QLabel(usersTab_);
    details_[i]->setWordWrap(true);
    detailGrid->addWidget(details_[i], i / 3, i % 3);
  }
  for (int c = 0; c < 3; ++c) detailGrid->setColumnStretch(c, 1);
  usersBox->addLayout(detailGrid);
  connect(users_->header(), &QHeaderView::sectionClicked, this, [this](int c) { ColumnClick(c); });
  // Refilling and sorting also move the selection, so ShowDetails does nothing while refilling_ is
  // set.
  connect(users_, &QTreeWidget::itemSelectionChanged, this, [this] { ShowDetails(); });
  connect(users_, &QTreeWidget::itemDoubleClicked, this, [this] { Spy(); });

  QVBoxLayout* banBox = addTab(banTab_, "BanTab", 8, "Blocked IPs");
  autoBanChk_ = topCheck(banTab_, banBox, "Auto reload", "Automatically reload banned IP info periodically");
  bans_ = MakeList(banTab_,
                   {QStringLiteral("IP address"), QStringLiteral("IP name"), QStringLiteral("Seconds left"),
                    QStringLiteral("No. hits")},
                   "List of currently blocked IPs");
  const int banWidths[kBanColumns] = {110, 140, 90, 75};
  for (int i = 0; i < kBanColumns; ++i) bans_->setColumnWidth(i, banWidths[i]);
  banBox->addWidget(bans_);
  connect(bans_->header(), &QHeaderView::sectionClicked, this, [this](int c) { BanColumnClick(c); });

  QVBoxLayout* sesBox = addTab(sesLogTab_, "SysLogTab", 10, "Session Log");
  sesLog_ = MakeLog(sesLogTab_, "Server log information since last server start");
  sesBox->addWidget(sesLog_);

  QVBoxLayout* domBox = addTab(domLogTab_, "DomLogTab", 10, "Domain Log");
  freezeChk_ = topCheck(domLogTab_, domBox, "Freeze", "Stop updating the log information");
  // A frozen view leaves shownCount alone, so unfreezing adds the lines that came in meanwhile.
  // The clicked signal comes from the user's click and not from setChecked.
  connect(freezeChk_, &QCheckBox::clicked, this, [this] {
    if (!freezeChk_->isChecked()) FillDomainLog(false, false);
  });
  domLog_ = MakeLog(domLogTab_, "Current log information for the domain");
  domBox->addWidget(domLog_);

  const bool server = GetNodeType() == kNodeServerActivity;
  // A server node shows blocked addresses and the session log. A domain node shows the domain log
  // instead, unless the administrator's level is that of a group administrator.
  tabs_->setTabVisible(tabs_->indexOf(domLogTab_), server ? false : level_ != kGroupAdmin);
  tabs_->setTabVisible(tabs_->indexOf(banTab_), server);
  tabs_->setTabVisible(tabs_->indexOf(sesLogTab_), server);
}

// The order of the table is the order of the menu. The names are the keys by which action() finds
// an entry, so renaming one means changing its uses in UpdateActions, LogRequests and Filter too.
void RActivityPage::BuildActions() {
  struct Row {
    const char* name;
    const char* text;
    const char* hint;
    int image;
    std::function<void()> run;
  };
  const Row rows[] = {
      {"RefreshUsersAct", "&Reload Info", "Reload user info|Reload user activity list", 51, [this] { ReloadUsers(); }},
      {"RefreshLogAct", "&Reload Log", "Reload log|Refresh session log info", 51, [this] { ReloadLog(); }},
      {"RefreshBanAct", "&Reload List", "Reload list|Refresh blocked IPs list info", 51, [this] { ReloadBanList(); }},
      {"DivAct", "-", nullptr, -1, nullptr},
      {"FilterAct", "&Filter...", "Filter text|Only show lines containing a specific entry", kImageFilter, [this] { Filter(); }},
      {"Div2Act", "-", nullptr, -1, nullptr},
      {"CopyAct", "&Copy", "Copy|Copy text to clipboard", 53, [this] { Copy(); }},
      {"ClearAct", "C&lear", "Clear|Erase log", 59, [this] { Clear(); }},
      {"Div3Act", "-", nullptr, -1, nullptr},
      {"MesAct", "Send &Message...", "Send message|Send message to user", 34, [this] { SendMessage(); }},
      {"MesAllAct", "&Broadcast...", "Broadcast message| Send a message to all users", 34, [this] { Broadcast(); }},
      {"KillXferAct", "Stop &Transfer", "Stop file transfer", kImageStopTransfer, [this] { StopTransfer(); }},
      {"KillAct", "&Kill User...", "Kill user|Remove user from server by force and optionally ban from entering again",
       kImageKillUser, [this] { Kill(); }},
      {"SpyAct", "&Spy on User...", "Spy on user|Show FTP commands and replies of user", 28, [this] { Spy(); }},
      {"AddBlockAct", "&Add IP...", "Add IP|Add IP to the list of blocked IPs", kImageBlockAdd, [this] { AddBlock(); }},
      {"RemoveBlockAct", "R&emove IP...", "Remove IP|Remove IP from list of blocked IPs", kImageBlockRemove, [this] { RemoveBlock(); }},
      {"FlushAct", "&Flush", "Flush list|Clear entire list of blocked IPs", kImageBlockFlush, [this] { Flush(); }},
      {"CloseSpyAct", "&Close Spy", "Close spy|Close spy tab", 58, [this] { CloseSpy(); }},
  };
  QList<QAction*> list;
  for (const Row& row : rows) {
    QAction* a = MakeHintedAction(this, row.text, row.hint, row.image);
    a->setObjectName(QString::fromUtf8(row.name));
    // The dividers have no function to run, and calling an empty std::function would throw.
    if (row.run) connect(a, &QAction::triggered, this, row.run);
    actions_.push_back(a);
    list << a;
  }
  action(QStringLiteral("CopyAct"))->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
  action(QStringLiteral("ClearAct"))->setShortcut(QKeySequence(Qt::Key_Delete));
  action(QStringLiteral("MesAct"))->setShortcut(QKeySequence(QStringLiteral("Ctrl+M")));
  action(QStringLiteral("MesAllAct"))->setShortcut(QKeySequence(QStringLiteral("Ctrl+B")));
  action(QStringLiteral("SpyAct"))->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
  action(QStringLiteral("FilterAct"))->setCheckable(true);
  // UpdateActions changes only the visibility of this action, so disabling it once here lasts for
  // the life of the page.
  if (level_ == kReadOnly) action(QStringLiteral("AddBlockAct"))->setEnabled(false);
  MergeActions(list, UiText(1010), main().UseMenuImages());
  tabs_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tabs_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (GetPopupMenu()) GetPopupMenu()->popup(tabs_->mapToGlobal(at));
  });
}

// Gives null for an unknown name. Callers use the result without a test, so the names they pass
// must stand in the table of BuildActions.
QAction* RActivityPage::action(const QString& name) const {
  for (QAction* a : actions_)
    if (a->objectName() == name) return a;
  return nullptr;
}

// Null means that the session has no open tab, which Restore and Spy use to avoid opening a second
// one.
RSpyPage* RActivityPage::spyPage(const std::string& session) const {
  for (const SpyTab& t : spies_)
    if (t.session == session) return t.page;
  return nullptr;
}

void RActivityPage::Send(std::uint8_t type, std::vector<std::string> lines) {
  model().SendNodeRequest(GetNode(), type, std::move(lines));
}

// ---------------------------------------------------------------------------
// View settings

void RActivityPage::ReadViewSettings() {
  RAdminSettings& ini = main().settings();
  const auto fields = [&](const char* key) { return SplitBarFields(ini.ReadString(key)); };
  // Widths below 20 are raised to 20, so that a saved "5" does not leave a column too narrow to
  // grab.
  const auto width = [](const std::string& text) { return std::max(20, static_cast<int>(FieldNumber(text))); };
  // The saved text needs two flags and seven widths, as in "1|0|40|70|100|80|100|105|85". A
  // shorter one is passed over whole, so the defaults are not half replaced.
  if (const Fields f = fields("UserInfoView"); f.size() >= 2 + kUserColumns) {
    autoChk_->setChecked(f[0] == "1");
    main().memory().hostNames = f[1] == "1";
    for (int i = 0; i < kUserColumns; ++i) users_->setColumnWidth(i, width(f[2 + i]));
  }
  if (const Fields f = fields("BlockInfoView"); f.size() >= 1 + kBanColumns) {
    autoBanChk_->setChecked(f[0] == "1");
    for (int i = 0; i < kBanColumns; ++i) bans_->setColumnWidth(i, width(f[1 + i]));
  }
  if (const Fields f = fields("SpyView"); f.size() >= 6) {
    SpyLayout& layout = main().memory().spy;
    // A height of 30 or less is not taken over, and the one already in the page memory stays.
    if (FieldNumber(f[0]) > 30) layout.listHeight = static_cast<int>(FieldNumber(f[0]));
    for (int i = 0; i < 5; ++i) layout.columns[i] = width(f[1 + i]);
  }
}

// Stores how the page looks; nothing is sent to the server. A failed write is only logged and the
// result is still true, so a settings file that cannot be written does not count as a failed save.
bool RActivityPage::Apply() {
  std::vector<int> userView{autoChk_->isChecked() ? 1 : 0, main().memory().hostNames ? 1 : 0};
  for (int i = 0; i < kUserColumns; ++i) userView.push_back(users_->columnWidth(i));
  std::vector<int> banView{autoBanChk_->isChecked() ? 1 : 0};
  for (int i = 0; i < kBanColumns; ++i) banView.push_back(bans_->columnWidth(i));
  const SpyLayout& spy = main().memory().spy;
  std::vector<int> spyView{spy.listHeight};
  spyView.insert(spyView.end(), spy.columns.begin(), spy.columns.end());
  RAdminSettings& ini = main().settings();
  bool written = ini.WriteString("UserInfoView", Joined(userView).toStdString());
  // The write stands before the && so that it is tried even when the one before it failed.
  written = ini.WriteString("BlockInfoView", Joined(banView).toStdString()) && written;
  written = ini.WriteString("SpyView", Joined(spyView).toStdString()) && written;
  if (!written) qWarning("VeltoAdmin: could not write the activity view to %s", ini.path().c_str());
  return true;
}

// ---------------------------------------------------------------------------
// Payload parts, restore, tick

void RActivityPage::PayloadReady(int part) {
  // Part 0 redraws the page as a whole and parts 1 to 4 refill one view each. Other numbers are
  // ignored.
  switch (part) {
    case 0: Restore(); break;
    case 1: FillUserList(); break;
    case 2: FillSessionLog(); break;
    case 3: FillDomainLog(false, false); break;
    case 4: FillBanList(); break;
    default: break;
  }
}

void RActivityPage::Restore() {
  RActivityPayload* p = Payload();
  if (!p) return;
  // A payload marked local gets shorter rounds: with auto reload on, users are asked for after 1
  // second and blocked addresses after 6.
  if (p->local) {
    usersPeriod_ = 1;
    banPeriod_ = 6;
  }
  // The spied sessions are kept in the payload, so a page opened anew gets its spy tabs back from
  // there. The full update at the end then fills them from the first stored line.
  for (const RSpy& spy : p->spies)
    if (!spyPage(spy.session)) AddSpyTab(spy.session, Q(spy.user));
  tabs_->setCurrentWidget(usersTab_);
  FillUserList();
  FillBanList();
  UpdateSpyTabs(true);
}

// Compares widgets and not tab indexes, so hidden tabs and added spy tabs do not upset it. A tab
// that is none of the four fixed ones is a spy tab.
RActivityPage::Tab RActivityPage::ActiveTab() const {
  QWidget* w = tabs_->currentWidget();
  if (w == usersTab_) return Tab::kUsers;
  if (w == banTab_) return Tab::kBan;
  if (w == sesLogTab_) return Tab::kSessionLog;
  if (w == domLogTab_) return Tab::kDomainLog;
  return Tab::kSpy;
}

RSpyPage* RActivityPage::ActiveSpy() const {
  for (const SpyTab& t : spies_)
    if (t.page == tabs_->currentWidget()) return t.page;
  return nullptr;
}

// An open spy tab asks for the user list even with auto reload off, because FillUserList also
// hands the spied session's record to its spy page. The period counts from the last fill, not from
// the last request.
void RActivityPage::OnTimer() {
  const Tab tab = ActiveTab();
  const bool spying = tab == Tab::kSpy;
  if (autoChk_->isChecked() || spying) {
    if (tab == Tab::kUsers || spying) {
      if (Now() - lastUsersFill_ >= usersPeriod_) Send(kReqGetUserInfo);
    } else {
      // Setting the time to 0 makes the list count as long overdue, so the first tick after a
      // return to the users tab asks at once.
      lastUsersFill_ = 0;
    }
  }
  if (autoBanChk_->isChecked()) {
    if (tab == Tab::kBan) {
      if (Now() - lastBanFill_ >= banPeriod_) Send(kReqGetBanInfo);
    } else {
      // The same device as for the users: back on this tab, the next tick reloads the list without
      // waiting for the period.
      lastBanFill_ = 0;
    }
  }
  UpdateSpyTabs(false);
  for (const SpyTab& t : spies_) t.page->SyncLayout();
}

// Visibility depends on the active tab alone, and enabling then depends on the selection, the
// focus and the administrator's level. It also ends in LogRequests, so calling it can send a
// request.
void RActivityPage::UpdateActions() {
  const Tab tab = ActiveTab();
  const bool u = tab == Tab::kUsers, s = tab == Tab::kSessionLog, d = tab == Tab::kDomainLog, b = tab == Tab::kBan,
             p = tab == Tab::kSpy;
  const struct {
    const char* name;
    bool visible;
  } visibility[] = {
      {"RefreshUsersAct", u}, {"SpyAct", u}, {"MesAllAct", u}, {"KillAct", u || p}, {"MesAct", u || p},
      {"KillXferAct", u || p}, {"RefreshLogAct", s}, {"CopyAct", s || d || p}, {"ClearAct", d || p},
      {"RefreshBanAct", b}, {"AddBlockAct", b}, {"RemoveBlockAct", b}, {"FlushAct", b}, {"CloseSpyAct", p},
      {"FilterAct", s || d}, {"Div2Act", s || d}, {"Div3Act", d || p}, {"DivAct", !d},
  };
  // The looked-up action is used without a test, so a name missing from BuildActions would crash
  // here.
  for (const auto& v : visibility) action(QString::fromUtf8(v.name))->setVisible(v.visible);
  const bool selectedRow = users_->currentItem() && users_->currentItem()->isSelected();
  action(QStringLiteral("KillAct"))->setEnabled(selectedRow && level_ != kReadOnly);
  action(QStringLiteral("SpyAct"))->setEnabled(selectedRow);
  action(QStringLiteral("MesAct"))->setEnabled(selectedRow);
  // GetTransferSession gives -1 when the session in question is in neither of the two states it
  // accepts.
  action(QStringLiteral("KillXferAct"))->setEnabled(GetTransferSession() > 0);
  action(QStringLiteral("RemoveBlockAct"))->setEnabled(bans_->currentItem() && level_ != kReadOnly);
  bool copy = false, clear = d;
  if (s) copy = sesLog_->textCursor().hasSelection();
  if (d) copy = domLog_->textCursor().hasSelection();
  if (RSpyPage* spy = ActiveSpy()) {
    // A spy tab holds a log and a file list side by side, so the focus decides which of them Copy
    // and Clear are for. Clear() makes the same choice.
    copy = spy->logView()->textCursor().hasSelection() && spy->logView()->hasFocus();
    clear = spy->logView()->hasFocus() || spy->fileList()->hasFocus();
  }
  action(QStringLiteral("CopyAct"))->setEnabled(copy);
  action(QStringLiteral("ClearAct"))->setEnabled(clear);
  LogRequests();
}

// Runs on each UpdateActions, so flags keep it from asking again and again. The session log is
// asked for once per page. The domain log is asked for whenever its tab becomes active, and
// domainLogActive_ holds back repeats while the tab stays in front.
void RActivityPage::LogRequests() {
  const Tab tab = ActiveTab();
  if (tab == Tab::kSessionLog && !sessionLogAsked_) {
    Send(kReqGetSessionLog);
    sessionLogAsked_ = true;
  }
  RActivityPayload* p = Payload();
  if (!p) return;
  if (tab == Tab::kDomainLog) {
    p->reset = true;
    if (!domainLogFirstShown_) {
      Send(kReqGetDomainLog);
      // A new page starts with an empty view, while shownCount in the payload may still count
      // lines drawn by an earlier page. The restart sets it to 0 and draws from the first line.
      FillDomainLog(true, false);
      domainLogFirstShown_ = true;
    } else if (!domainLogActive_) {
      Send(kReqGetDomainLog);
    }
    domainLogActive_ = true;
  } else {
    p->reset = false;
    domainLogActive_ = false;
  }
  // Clicking a checkable action flips its mark, so the mark is set again from the filter itself.
  action(QStringLiteral("FilterAct"))->setChecked(!p->filter.empty());
}

// ---------------------------------------------------------------------------
// The users list and its detail pane

void RActivityPage::FillUserList() {
  RActivityPayload* p = Payload();
  if (!p) return;
  // The next automatic request is measured from this moment.
  lastUsersFill_ = Now();
  // While this is set, ShowDetails returns at once. Otherwise the selection changes below could
  // empty selected_ before the row to reselect is found.
  refilling_ = true;
  users_->setUpdatesEnabled(false);
  QList<QTreeWidgetItem*> items;
  for (int i = 0; i < users_->topLevelItemCount(); ++i) items << users_->topLevelItem(i);
  QTreeWidgetItem* reselect = nullptr;
  int used = 0;
  for (std::size_t i = 0; i < p->sessions.size(); ++i) {
    const Fields f = SplitBarFields(p->sessions[i]);
    // Records that are too short give no row. The rows therefore need not match the record
    // numbers, which is why each row stores its own.
    if (f.size() < kMinSessionFields) continue;
    const SessionRow row = SessionRowOf(f, main().memory().hostNames);
    // Rows already there are reused in order, and new ones are made only when they run out. With
    // five rows and three sessions, three are rewritten and the last two are deleted after the
    // loop.
    QTreeWidgetItem* item = used < items.size() ? items[used] : new QTreeWidgetItem(users_);
    ++used;
    if (!selected_.isEmpty() && row.id == selected_) reselect = item;
    const QString texts[kUserColumns] = {row.id, row.user, row.ip, row.activity, row.fileDir, row.lastCommand, row.client};
    for (int c = 0; c < kUserColumns; ++c) item->setText(c, texts[c]);
    // This is the record's place in the payload and not the row's. Sorting moves rows about, and
    // ShowDetails and SessionInQuestion still find the right record by it.
    item->setData(0, Qt::UserRole, static_cast<int>(i));
    item->setData(0, Qt::UserRole + 1, row.image);
    // Image 34 of the rows is the messages envelope in our image set.
    item->setIcon(0, AdminIcon(row.image == 34 ? 37 : row.image));
    // An open spy tab is brought up to date from the same record, here in lower case.
    if (RSpyPage* spy = spyPage(f[kFieldSession])) spy->ShowUserInfo(SplitBarFields(Q(p->sessions[i]).toLower().toStdString()));
  }
  while (users_->topLevelItemCount() > used) delete users_->takeTopLevelItem(users_->topLevelItemCount() - 1);
  SortUsers();
  // When the selected session has left, the top row takes over. This comes after the sort, so it
  // is the first row as the user sees it.
  if (!reselect && users_->topLevelItemCount() > 0) reselect = users_->topLevelItem(0);
  if (reselect) {
    users_->setCurrentItem(reselect);
    reselect->setSelected(true);
    users_->scrollToItem(reselect);
  }
  users_->setUpdatesEnabled(true);
  refilling_ = false;
  // The calls held back during the refill are made up for by this one, after refilling_ is
  // cleared.
  ShowDetails();
}

// FillUserList calls this with refilling_ already set. The old value is put back at the end, so
// the details are drawn here only when the sort was not part of a refill.
void RActivityPage::SortUsers() {
  // Taking the rows out moves the selection; the pane waits for the end.
  const bool wasRefilling = std::exchange(refilling_, true);
  const ListOrder& order = main().memory().users;
  const int c = order.column;
  SortRows(*users_, order.ascending, [c](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    // Session numbers are compared as numbers; as text, "10" would come before "9".
    if (c == 0) return FieldNumber(a->text(0).toStdString()) < FieldNumber(b->text(0).toStdString());
    return CompareText(a->text(c), b->text(c)) < 0;
  });
  refilling_ = wasRefilling;
  if (!refilling_) ShowDetails();
}

// Another column sorts ascending, and the same column turns the order round. Column 2 has a longer
// cycle: the first click sorts ascending, the second descending, and the third swaps addresses for
// host names, or back, and starts ascending again.
void RActivityPage::ColumnClick(int column) {
  RPageMemory& v = main().memory();
  if (column != v.users.column) {
    v.users.column = column;
    v.users.ascending = true;
  } else if (column != 2 || v.users.ascending) {
    v.users.ascending = !v.users.ascending;
  } else {
    // "IP" clicked while descending: the other kind of address.
    v.hostNames = !v.hostNames;
    v.users.ascending = true;
    FillUserList();
  }
  SortUsers();
}

// Without a selected row the labels and selected_ are cleared, so the next refill falls back to
// the top row.
void RActivityPage::ShowDetails() {
  if (refilling_) return;
  RActivityPayload* p = Payload();
  if (!p) return;
  QTreeWidgetItem* item = users_->currentItem();
  if (!item || !item->isSelected()) {
    selected_.clear();
    for (QLabel* label : details_) label->clear();
    return;
  }
  const int index = item->data(0, Qt::UserRole).toInt();
  // The stored number is from the last fill, so it is checked against the present list before use.
  if (index < 0 || static_cast<std::size_t>(index) >= p->sessions.size()) return;
  const Fields f = SplitBarFields(p->sessions[static_cast<std::size_t>(index)]);
  if (f.size() < kMinSessionFields) return;
  const std::array<QString, 12> texts = DetailLabels(f, main().memory().hostNames);
  for (int i = 0; i < 12; ++i) details_[i]->setText(texts[i]);
  // Remembers the session by its id, because FillUserList needs it to find the row again after a
  // reload has changed the order.
  selected_ = Q(f[kFieldSession]);
}

void RActivityPage::showEvent(QShowEvent* event) {
  RNodeClientPanel::showEvent(event);
  if (!shown_) {
    // The lookups start once the page is on screen.
    shown_ = true;
    // FillBanList may have run before the page was visible, and its call was turned away then.
    // This one starts the chain.
    StartNextHostLookup();
  }
}

// Gives the record of the selected row on the users tab, or of the spied session on a spy tab, and
// an empty list when there is none. The gone flag is set only when a spy tab is open and its
// session is no longer listed, so that Kill can tell this from having nothing selected.
Fields RActivityPage::SessionInQuestion(bool* gone) {
  if (gone) *gone = false;
  RActivityPayload* p = Payload();
  if (!p) return {};
  const Tab tab = ActiveTab();
  if (tab == Tab::kUsers) {
    QTreeWidgetItem* item = users_->currentItem();
    if (!item || !item->isSelected()) return {};
    const int index = item->data(0, Qt::UserRole).toInt();
    if (index < 0 || static_cast<std::size_t>(index) >= p->sessions.size()) return {};
    Fields f = SplitBarFields(p->sessions[static_cast<std::size_t>(index)]);
    return f.size() >= kMinSessionFields ? f : Fields{};
  }
  if (tab == Tab::kSpy) {
    RSpyPage* spy = ActiveSpy();
    for (const std::string& record : p->sessions) {
      Fields f = SplitBarFields(record);
      if (f.size() >= kMinSessionFields && spy && f[kFieldSession] == spy->session()) return f;
    }
    if (gone) *gone = spy != nullptr;
  }
  return {};
}

// Gives the session's id when its state field is 2 or 3, and otherwise -1. UpdateActions and
// StopTransfer both test for a value above 0.
std::int32_t RActivityPage::GetTransferSession() {
  const Fields f = SessionInQuestion();
  if (f.empty()) return -1;
  const std::int64_t state = FieldNumber(f[kFieldState]);
  return state == 2 || state == 3 ? static_cast<std::int32_t>(FieldNumber(f[kFieldSession])) : -1;
}

void RActivityPage::Kill() {
  bool gone = false;
  const Fields f = SessionInQuestion(&gone);
  if (f.empty()) {
    if (gone) main().dialogs().Message(UiText(2044), MessageKind::kInformation, Buttons::kOk);
    return;
  }
  RKillStr answer;
  // The dialog opens with the session's own address as the mask. Its answer is read only after
  // kOk.
  answer.ipMask = f[kFieldAddress];
  RKillSelectDialog dialog(this, main().dialogs(), answer);
  if (main().dialogs().Exec(dialog) != kOk) return;
  Send(kReqKickUser, KickUserLines(f, answer));
}

void RActivityPage::SendMessage() {
  const Fields f = SessionInQuestion();
  if (f.empty()) return;
  const std::int32_t server = model().GetServerNode(GetNode());
  // Only the first letter of the name is raised for the question, so "bob" is shown as "Bob" and
  // "mcAdam" as "McAdam".
  const QString question =
      UiTextArgs(5119, {Q(f[kFieldUser]).left(1).toUpper() + Q(f[kFieldUser]).mid(1),
                        QString::number(FieldNumber(f[kFieldSession])), Q(f[kFieldDomain]), Q(model().GetNodeName(server))});
  QString answer;
  RWizardForm form(this, main().dialogs(), UiText(5118), question, UiText(5120), answer, wfFinish);
  // A finished wizard form answers kYes, unlike the kill dialog, which answers kOk.
  if (main().dialogs().Exec(form) != kYes) return;
  model().SendUserMessage(server, static_cast<std::int32_t>(FieldNumber(f[kFieldSession])), answer.trimmed().toStdString());
}

void RActivityPage::Broadcast() {
  QString answer;
  RWizardForm form(this, main().dialogs(), UiText(5118), UiText(5121), UiText(5120), answer, wfFinish);
  if (main().dialogs().Exec(form) != kYes) return;
  // Here -1 stands in the place of a session id and addresses all users.
  model().SendUserMessage(model().GetServerNode(GetNode()), -1, answer.trimmed().toStdString());
}

void RActivityPage::StopTransfer() {
  if (const std::int32_t session = GetTransferSession(); session > 0)
    Send(kReqStopXfer, {"ID=" + std::to_string(session)});
}

void RActivityPage::ReloadUsers() { Send(kReqGetUserInfo); }

// ---------------------------------------------------------------------------
// Spy tabs

void RActivityPage::Spy() {
  RActivityPayload* p = Payload();
  QTreeWidgetItem* item = users_->currentItem();
  if (!p || !item || !item->isSelected()) return;
  const std::string session = item->text(0).toStdString();
  // A session has at most one spy tab; spying on it again brings the open one to the front.
  if (RSpyPage* open = spyPage(session)) {
    tabs_->setCurrentWidget(open);
    return;
  }
  RSpy spy;
  spy.session = session;
  spy.user = item->text(1).toStdString();
  // The record goes into the payload before the request is sent, since UpdateSpyTabs takes the
  // lines from there and Restore rebuilds the tab from it.
  p->spies.push_back(std::move(spy));
  const int index = AddSpyTab(session, item->text(1));
  tabs_->setCurrentWidget(spies_[static_cast<std::size_t>(index)].page);
  // The field is named User but carries the session id, not the account's name.
  Send(kReqGetUserSpyLog, {"User=" + session});
}

// The page starts without a parent and addTab hands it to the tab widget. The result is the index
// in spies_, which differs from the tab's index because the fixed tabs come first.
int RActivityPage::AddSpyTab(const std::string& session, const QString& user) {
  auto* page = new RSpyPage(nullptr, session, main().memory().spy);
  tabs_->addTab(page, AdminIcon(kSpyTabImage), "(" + Q(session) + ") " + user);
  spies_.push_back({session, page});
  return static_cast<int>(spies_.size()) - 1;
}

void RActivityPage::CloseSpy() {
  const auto it = std::find_if(spies_.begin(), spies_.end(), [&](const SpyTab& t) { return t.page == tabs_->currentWidget(); });
  if (it == spies_.end()) return;
  // Copied because the entry is erased before the id is used to find the payload's record. That
  // record must go too, or the next Restore would open the tab again.
  const std::string session = it->session;
  delete it->page;  // leaves the tab widget with it
  spies_.erase(it);
  if (RActivityPayload* p = Payload()) {
    const auto spy = std::find_if(p->spies.begin(), p->spies.end(), [&](const RSpy& s) { return s.session == session; });
    if (spy != p->spies.end()) p->spies.erase(spy);
  }
}

// Passes each spy record to its page and then cuts the record to its limit. The cut comes second,
// so that lines are offered to the page before they can be dropped.
void RActivityPage::UpdateSpyTabs(bool full) {
  RActivityPayload* p = Payload();
  if (!p) return;
  const auto trim = [](std::vector<std::string>& v, std::int32_t& shown) {
    if (v.size() <= RActivityPayload::kMaxSpyLines) return;
    const auto drop = static_cast<std::int32_t>(v.size() - RActivityPayload::kMaxSpyLines);
    v.erase(v.begin(), v.begin() + drop);
    // The count refers to the front of the list, so it moves with the cut: with 12 lines shown and
    // 5 dropped it becomes 7. If more lines go than were shown, it stops at 0.
    shown = std::max(0, shown - drop);
  };
  for (RSpy& spy : p->spies) {
    RSpyPage* page = spyPage(spy.session);
    if (!page) continue;
    page->AddLogLines(spy.logLines, spy.shownLines, full);
    page->AddFileLines(spy.transfers, spy.shownFiles, full);
    trim(spy.logLines, spy.shownLines);
    trim(spy.transfers, spy.shownFiles);
  }
}

// ---------------------------------------------------------------------------
// Logs

void RActivityPage::ReloadLog() {
  // The old text goes at once, and the new text comes when part 2 of the payload arrives. Setting
  // the flag below keeps LogRequests from asking a second time.
  sesLog_->clear();
  Send(kReqGetSessionLog);
  sessionLogAsked_ = true;
}

// Writes the whole log anew, so a changed filter takes effect on old lines too. The domain log, by
// contrast, is continued from a count.
void RActivityPage::FillSessionLog() {
  RActivityPayload* p = Payload();
  if (!p) return;
  const QString filter = Q(p->filter);
  sesLog_->setUpdatesEnabled(false);
  sesLog_->clear();
  for (const std::string& line : p->startupLog)
    if (PassesFilter(line, filter)) AppendLine(*sesLog_, Q(line));
  sesLog_->setUpdatesEnabled(true);
}

// Adds only lines not yet handled, unless restart or the payload's own flag asks for a fresh
// start. While frozen it returns before touching the counts, so nothing is skipped later; force
// lets a new filter through even then.
void RActivityPage::FillDomainLog(bool restart, bool force) {
  RActivityPayload* p = Payload();
  if (!p || (freezeChk_->isChecked() && !force)) return;
  domLog_->setUpdatesEnabled(false);
  if (restart || p->restarted) {
    p->restarted = false;
    p->shownCount = 0;
    domLog_->clear();
  }
  const QString filter = Q(p->filter);
  for (std::size_t i = static_cast<std::size_t>(std::max(p->shownCount, 0)); i < p->domainLog.size(); ++i) {
    if (LineCount(*domLog_) >= kMaxDomainView) DropFirstLine(*domLog_);
    if (PassesFilter(p->domainLog[i], filter)) AppendLine(*domLog_, Q(p->domainLog[i]));
  }
  // Counts lines of the payload and not of the view, so a line held back by the filter is not
  // examined again on the next call.
  p->shownCount = static_cast<std::int32_t>(p->domainLog.size());
  domLog_->moveCursor(QTextCursor::End);
  domLog_->ensureCursorVisible();
  // Following the cursor to the end of a long unwrapped line scrolls the view to the right, so the
  // line starts are brought back into sight.
  domLog_->horizontalScrollBar()->setValue(0);
  domLog_->setUpdatesEnabled(true);
}

// Null on the users and blocked-address tabs, which have no log; Copy tests for this.
QTextEdit* RActivityPage::ActiveLog() const {
  switch (ActiveTab()) {
    case Tab::kSessionLog: return sesLog_;
    case Tab::kDomainLog: return domLog_;
    case Tab::kSpy: return ActiveSpy() ? ActiveSpy()->logView() : nullptr;
    default: return nullptr;
  }
}

void RActivityPage::Filter() {
  RActivityPayload* p = Payload();
  const Tab tab = ActiveTab();
  if (!p || (tab != Tab::kSessionLog && tab != Tab::kDomainLog)) return;
  QString proposed = Q(p->filter);
  if (const QTextCursor cursor = ActiveLog()->textCursor(); cursor.hasSelection()) {
    // Qt marks the line breaks in selectedText with the paragraph separator and not with a
    // newline, so that is the character looked for below.
    proposed = cursor.selectedText();
    // A selection over several lines proposes its first line only.
    const qsizetype end = proposed.indexOf(QChar::ParagraphSeparator);
    if (end >= 0) proposed.truncate(end);
    if (const qsizetype cr = proposed.indexOf('\r'); cr >= 0) proposed.truncate(cr);
  }
  QInputDialog query(this);
  query.setObjectName(QStringLiteral("FilterQuery"));
  query.setWindowTitle(UiText(2039));
  query.setLabelText(UiText(2040));
  query.setTextValue(proposed);
  if (main().dialogs().Exec(query) == kOk) {
    // Both logs share this filter, and an answer of blanks alone removes it. The domain log needs
    // force here, or a frozen view would keep the old choice of lines.
    p->filter = query.textValue().trimmed().toStdString();
    if (tab == Tab::kSessionLog) FillSessionLog();
    else FillDomainLog(true, true);
  }
  // The click has flipped the mark even if the question was cancelled, so it is set again from the
  // filter.
  action(QStringLiteral("FilterAct"))->setChecked(!p->filter.empty());
}

void RActivityPage::Copy() {
  if (QTextEdit* log = ActiveLog(); log && log->textCursor().hasSelection())
    QApplication::clipboard()->setText(log->textCursor().selection().toPlainText());
}

void RActivityPage::Clear() {
  RActivityPayload* p = Payload();
  // The stored lines go along with the view, and the count returns to 0 to match. With the view
  // cleared alone, a later restart would bring the old lines back.
  if (ActiveTab() == Tab::kDomainLog) {
    domLog_->clear();
    if (p) {
      p->domainLog.clear();
      p->shownCount = 0;
    }
    return;
  }
  RSpyPage* spy = ActiveSpy();
  if (!spy) return;
  if (spy->logView()->hasFocus()) {
    // The record keeps its lines; a full refill brings them back.
    spy->logView()->clear();
  } else if (spy->fileList()->hasFocus() && p) {
    // The file list is emptied in the record too, with its count, so cleared transfers do not come
    // back with a full refill.
    for (RSpy& record : p->spies) {
      if (record.session != spy->session()) continue;
      record.transfers.clear();
      record.shownFiles = 0;
      break;
    }
    spy->fileList()->clear();
  }
}

// ---------------------------------------------------------------------------
// Blocked addresses

void RActivityPage::FillBanList() {
  RActivityPayload* p = Payload();
  if (!p) return;
  lastBanFill_ = Now();
  // The rows are made anew, so the selection is remembered by its address and set again when that
  // address turns up.
  const QString selected = bans_->currentItem() ? bans_->currentItem()->text(0) : QString();
  bans_->setUpdatesEnabled(false);
  bans_->clear();
  for (const std::string& record : p->blocked) {
    const Fields f = SplitBarFields(record);
    if (f.size() < 3) continue;
    auto* item = new QTreeWidgetItem(bans_);
    item->setText(0, Q(f[0]));
    // A record holds address, seconds left and hits, and a fourth field once the lookup is done. A
    // "-" there means that no name was found, and it is shown as blank.
    item->setText(1, f.size() >= 4 && f[3] != "-" ? Q(f[3]) : QString());
    item->setText(2, Q(f[1]));
    item->setText(3, Q(f[2]));
    if (item->text(0) == selected) bans_->setCurrentItem(item);
  }
  SortBans();
  bans_->setUpdatesEnabled(true);
  // Each refill starts the next lookup, so the names come in one after another.
  StartNextHostLookup();
}

void RActivityPage::SortBans() {
  const ListOrder& order = main().memory().bans;
  const int c = order.column;
  SortRows(*bans_, order.ascending, [c](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    if (c <= 1) return CompareText(a->text(c), b->text(c)) < 0;
    return FieldNumber(a->text(c).toStdString()) < FieldNumber(b->text(c).toStdString());
  });
}

void RActivityPage::BanColumnClick(int column) {
  ListOrder& v = main().memory().bans;
  if (column == v.column) {
    v.ascending = !v.ascending;
  } else {
    v.column = column;
    v.ascending = true;
  }
  SortBans();
}

// Looks up one address at a time. The first record with exactly three fields is the next in line,
// because a finished lookup, even a failed one, has added a fourth.
void RActivityPage::StartNextHostLookup() {
  if (lookupRunning_ || !shown_) return;
  RActivityPayload* p = Payload();
  if (!p) return;
  lookupAddress_.clear();
  for (const std::string& record : p->blocked) {
    const Fields f = SplitBarFields(record);
    if (f.size() == 3) {
      lookupAddress_ = Q(f[0]);
      break;
    }
  }
  if (lookupAddress_.isEmpty()) return;
  // Set before the resolver is called, since a resolver may answer before it returns and
  // OnHostFound ignores answers while no lookup is running.
  lookupRunning_ = true;
  const QString address = lookupAddress_;
  resolver_(address, [this, address](const QString& name, bool ok) { OnHostFound(address, name, ok); });
}

void RActivityPage::OnHostFound(const QString& address, const QString& name, bool ok) {
  // Only the answer to the lookup under way is taken.
  if (!lookupRunning_ || address != lookupAddress_) return;
  // Cleared before FillBanList runs below, because that call ends in StartNextHostLookup, which
  // refuses to start while a lookup is marked as running.
  lookupRunning_ = false;
  RActivityPayload* p = Payload();
  if (!p) return;
  for (std::string& record : p->blocked) {
    const Fields f = SplitBarFields(record);
    if (f.size() != 3 || Q(f[0]) != address) continue;
    // A failed lookup is marked so that it is not tried again.
    QString found = ok ? name : QStringLiteral("-");
    // A bar inside the name would split into a further field when the record is read again.
    found.replace('|', '!');
    record += "|" + found.toStdString();
    FillBanList();
    return;
  }
}

// Asks in two steps, address and then minutes, with step as the state: 1 and 2 are the questions
// and 0 means that both are answered. Cancel at either one returns before anything is sent.
void RActivityPage::AddBlock() {
  QString address = bans_->currentItem() ? bans_->currentItem()->text(0) : QString();
  QString minutes = QStringLiteral("15");
  QString minutesAnswer = minutes;  // a refused answer is shown again
  RDialogs& dialogs = main().dialogs();
  int step = 1;
  while (step > 0) {
    if (step == 1) {
      QString answer = address;
      RWizardForm form(this, dialogs, UiText(5094), UiText(5095), UiText(5096), answer, 0);
      const int result = dialogs.Exec(form);
      // Kept before the answer is checked, so a refused address is there to correct when the
      // question comes up again.
      address = answer;
      if (result == kCancel) return;
      if (result != kYes) continue;
      std::string text = answer.toStdString();
      if (!IsValidIPText(text, false)) {
        dialogs.Error(UiText(kTextBadAddress));
        continue;
      }
      // The text is taken back after the check, so what is kept is what the check left in it.
      address = Q(text);
      step = 2;
    } else {
      RWizardForm form(this, dialogs, UiText(5097), UiText(5098), UiText(5099), minutesAnswer, wfPrevious | wfFinish);
      const int result = dialogs.Exec(form);
      if (result == kCancel) return;
      // The Previous button answers kNo. The minutes return to the starting value of 15, and the
      // address typed before is proposed again.
      if (result == kNo) {
        minutesAnswer = minutes;
        step = 1;
        continue;
      }
      if (result != kYes) continue;
      std::string text = minutesAnswer.toStdString();
      if (!ValidateNumberText(text, false, false, false, false)) {
        dialogs.Error(UiText(kTextPositive));
        continue;
      }
      minutes = Q(text);
      step = 0;
    }
  }
  Send(kReqBlockIP, {"IP=" + address.toStdString(), "Time=" + minutes.toStdString()});
  // Asks for the list right after the change, so that the new entry shows without waiting for a
  // reload; RemoveBlock and Flush do the same.
  Send(kReqGetBanInfo);
}

void RActivityPage::RemoveBlock() {
  QTreeWidgetItem* item = bans_->currentItem();
  // The level is tested here as well, so the method keeps the rule even when it is not reached
  // through the menu action that UpdateActions disables.
  if (!item || level_ == kReadOnly) return;
  Send(kReqUnBlockIP, {"IP=" + item->text(0).toStdString()});
  Send(kReqGetBanInfo);
}

void RActivityPage::Flush() {
  Send(kReqFlushBlockIP);
  Send(kReqGetBanInfo);
}

void RActivityPage::ReloadBanList() { Send(kReqGetBanInfo); }

RNodeClientPanel* MakeActivityPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main) {
  return new RActivityPage(host, type, node, main);
}

}  // namespace adminui
