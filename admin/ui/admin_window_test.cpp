/*
 * Runs a real main window against an in-memory model, recorded dialogs and a clock that moves when
 * a test changes nowMs. A test acts on the model or the window, then checks the tree, the page,
 * the menus, the status bar, the recorded dialogs or the saved settings. Model messages reach the
 * window as posted Qt events, so a test that sends one directly must drain the events before it
 * looks at the result. Timed work is driven by hand through OnMainTimer and RunIdle, so a deadline
 * passes only when the test moves the clock and then ticks. MakeWindow stands for a restart: what
 * the new window knows of the old one comes from the settings.
 */
#include "admin/ui/admin_window.h"
#include "admin/ui/connect_page.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>

#include "admin/ui/messages_window.h"
#include "admin/ui/status_panels.h"
#include "admin/ui/test_fixture.h"
#include "platform/interface_addresses.h"
#include "platform/socket.h"

namespace adminui {
namespace {

// Takes the direct children in tree order, so a comparison checks the sorting as well as the
// names.
std::vector<std::string> Captions(QTreeWidgetItem* item) {
  std::vector<std::string> out;
  for (int i = 0; i < item->childCount(); ++i) out.push_back(item->child(i)->text(0).toStdString());
  return out;
}

// The titles keep their "&" marks, so the expected lists must spell them too.
std::vector<std::string> MenuTitles(QMenuBar* bar) {
  std::vector<std::string> out;
  for (QAction* a : bar->actions()) out.push_back(a->text().toStdString());
  return out;
}

// Matches the whole request text. It tells that a request was made at some time, not when or how
// often.
bool Asked(const RMemoryAdminModel& model, const std::string& request) {
  return std::find(model.requests.begin(), model.requests.end(), request) != model.requests.end();
}

class AdminWindowTest : public WindowTest {
 protected:
  // Searches by name at each call. Node numbers must not be carried over a restart or a reload, so
  // tests ask again afterwards.
  std::int32_t Office() { return Find(Root(), "office"); }
  // Needs a server whose branch has been delivered; before that its tree item holds just the
  // placeholder.
  std::int32_t Domains(std::int32_t server) { return Find(server, "Domains"); }
};

TEST_F(AdminWindowTest, TreeFillsFromTheCacheAndWaitsForChildren) {
  QTreeWidgetItem* root = window->treeWidget()->topLevelItem(0);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->text(0).toStdString(), "Velto Servers");
  EXPECT_TRUE(root->isExpanded());
  window->RunIdle();  // sorts the servers
  EXPECT_EQ(Captions(root), (std::vector<std::string>{"<< Local Server >>", "office"}));
  const std::int32_t office = Office();
  // The placeholder child gives the item its expand arrow while the real children are still
  // unknown.
  EXPECT_EQ(Captions(Item(office)), std::vector<std::string>{"dummy"});

  // Not connected: the expansion is refused and the model connects.
  Item(office)->setExpanded(true);
  desktop::DrainEvents();
  EXPECT_FALSE(Item(office)->isExpanded());
  EXPECT_TRUE(Asked(*model, "children " + std::to_string(office) + " 1"));
  EXPECT_TRUE(Asked(*model, "connect " + std::to_string(office) + " 1"));

  // The domain list arrives: the server expands, and so does a domains
  // node with up to 30 domains.
  LogIn(office, {"main", "pub"});
  EXPECT_TRUE(Item(office)->isExpanded());
  EXPECT_EQ(Captions(Item(office)), (std::vector<std::string>{"Settings", "Activity", "Domains"}));
  const std::int32_t domains = Domains(office);
  EXPECT_TRUE(Item(domains)->isExpanded());
  EXPECT_EQ(Captions(Item(domains)), (std::vector<std::string>{"main", "pub"}));
  // The children of "main" are in place although nothing has opened that domain yet.
  EXPECT_EQ(Captions(Item(Find(domains, "main"))), (std::vector<std::string>{"Settings", "Activity", "Users", "Groups"}));
}

TEST_F(AdminWindowTest, ThirtyOneDomainsStayCollapsed) {
  // Tests both sides of the limit: 30 domains open the node, 31 leave it closed.
  for (int count : {30, 31}) {
    const std::int32_t office = Office();
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("d" + std::to_string(i));
    LogIn(office, names);
    EXPECT_EQ(Item(Domains(office))->isExpanded(), count <= 30) << count;
    // Reloads the branch between the two passes. Draining here keeps messages of the 30-domain
    // pass out of the 31-domain one.
    window->RefreshNode(office);
    desktop::DrainEvents();
  }
}

TEST_F(AdminWindowTest, UsersNodeShowsAnExpandButtonOnlyWithUsers) {
  const std::int32_t office = Office();
  // An empty domain list builds the Domains node alone, so the two domains can be added by hand
  // with their own user counts.
  model->DeliverChildren(office, {}, 0);
  const std::int32_t domains = Domains(office);
  const std::int32_t with = model->AddNode(domains, kNodeDomain, "with", true);
  const std::int32_t without = model->AddNode(domains, kNodeDomain, "without", true);
  model->SetDomainCounts(with, 3, 0, false);
  model->DeliverChildren(domains, {}, 1);
  // DeliverChildren replaced nothing below the domains node itself.
  desktop::DrainEvents();
  window->RunIdle();
  // Checked with ASSERT because the lines below dereference items found under these two.
  ASSERT_TRUE(Item(with) && Item(without));
  // The domain has 3 users but its Users item has one child: the item needs a single child to be
  // expandable, and the users themselves are not loaded. Groups, with a count of 0, gets none.
  EXPECT_EQ(Item(Find(with, "Users"))->childCount(), 1);
  EXPECT_EQ(Item(Find(with, "Groups"))->childCount(), 0);
  EXPECT_EQ(Item(Find(without, "Users"))->childCount(), 0);
}

TEST_F(AdminWindowTest, TreeStateSurvivesARestart) {
  const std::int32_t office = Office();
  LogIn(office, {"main", "pub"});
  const std::int32_t main = Find(Domains(office), "main");
  window->SelectNode(Find(main, "Users"), true);
  desktop::DrainEvents();
  window->close();
  EXPECT_TRUE(window->isVisible());  // the first request only sets the deadline
  // One millisecond past the 500 ms deadline, so the next tick saves the view and closes.
  nowMs += 501;
  window->OnMainTimer();
  EXPECT_FALSE(window->isVisible());
  // The path runs from the selected node up to its server, separated by bars. The root is left
  // out.
  EXPECT_EQ(settings.ReadString("TreeState"), "Users|main|Domains|office");

  MakeWindow();
  // The last field is the node reached so far, -1 at the start. Each step takes the name before it
  // and puts that node's number in its place: "Domains|office|-1" becomes "Domains|" and the
  // number of office.
  EXPECT_EQ(window->pendingPath().toStdString(), "Users|main|Domains|office|-1");
  window->OnMainTimer();  // selects office, which connects
  const std::int32_t office2 = Office();
  EXPECT_EQ(window->tree().SelectedNode(), office2);
  window->OnMainTimer();  // the domains are not there yet: the path waits
  EXPECT_EQ(window->pendingPath().toStdString(), "Users|main|Domains|" + std::to_string(office2));
  LogIn(office2, {"main", "pub"});
  // Three names are left, Domains, main and Users, so three ticks are enough at one name per tick.
  for (int i = 0; i < 3; ++i) window->OnMainTimer();
  desktop::DrainEvents();
  EXPECT_TRUE(window->pendingPath().isEmpty());
  const std::int32_t selected = window->tree().SelectedNode();
  EXPECT_EQ(model->GetNodeName(selected), "Users");
  // Both domains have a Users node, so the parent's name is needed to tell that the right one was
  // selected.
  EXPECT_EQ(model->GetNodeName(model->GetParent(selected)), "main");
}

TEST_F(AdminWindowTest, NoTreeStateUnderAServerThatIsNotConnected) {
  // Seeded with an old path, so that the empty value below proves the close overwrote it rather
  // than left it alone.
  settings.WriteString("TreeState", "old|path");
  Select(Office());
  window->close();
  nowMs += 501;
  window->OnMainTimer();
  EXPECT_EQ(settings.ReadString("TreeState"), "");
  MakeWindow();
  // An empty saved path stays empty; it does not get the -1 that a real path is given.
  EXPECT_TRUE(window->pendingPath().isEmpty());
}

TEST_F(AdminWindowTest, PageMenuIsMergedBetweenEditAndViewAndTakenOut) {
  // A node without a page: the servers root here.
  window->RegisterPage(kNodeServersRoot,
                       [](QWidget*, std::uint8_t, std::int32_t, RPageHost&) -> RNodeClientPanel* { return nullptr; });
  // Going to office and back makes the root's page be asked for anew, through the factory just
  // registered.
  Select(Office());
  Select(Root());
  const std::vector<std::string> plain{"&File", "&Edit", "&View", "&Window", "&Help"};
  EXPECT_EQ(MenuTitles(window->mainMenu()), plain);
  // Counted while no page is merged in, as the base for both tool bar checks below.
  const int toolItems = static_cast<int>(window->mainToolBar()->actions().size());
  Select(Office());
  ASSERT_TRUE(window->page());
  EXPECT_EQ(MenuTitles(window->mainMenu()),
            (std::vector<std::string>{"&File", "&Edit", "&Server", "&View", "&Window", "&Help"}));
  // A separator and the page's five buttons (its "-" actions have none),
  // after the window's own; the panel arrows keep the end.
  const QList<QAction*> tools = window->mainToolBar()->actions();
  EXPECT_EQ(static_cast<int>(tools.size()), toolItems + 6);
  EXPECT_EQ(tools.indexOf(window->page()->GetToolBar()->actions().at(0)), tools.indexOf(window->action("AboutAct")) + 1);
  // The panel arrows are widgets placed in the tool bar, so the last action is recognised by its
  // widget's name.
  EXPECT_EQ(window->mainToolBar()->widgetForAction(tools.back())->objectName().toStdString(), "RightCollapseBtn");

  Select(Root());
  EXPECT_EQ(window->page(), nullptr);
  EXPECT_EQ(MenuTitles(window->mainMenu()), plain);
  // The count is back to the base, so the separator went out along with the page's buttons.
  EXPECT_EQ(static_cast<int>(window->mainToolBar()->actions().size()), toolItems);
}

// A key as the window system delivers it: to the open pop-up while there
// is one, else to the main window.
void PressKey(QWidget& window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // The key goes to the native window handle rather than to the widget, so Qt runs its normal
  // dispatch, including the matching of Alt shortcuts. The handle exists only once the widget has
  // been shown.
  QWidget* popup = QApplication::activePopupWidget();
  QTest::keyClick((popup ? popup : &window)->windowHandle(), key, modifiers);
  desktop::DrainEvents();
}

// What a menu hands the style to draw for its separators: their texts.
class SeparatorRecorder : public QProxyStyle {
 public:
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    // The cast gives null for options of another kind, so the result is tested before its fields
    // are read.
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element == CE_MenuItem && item && item->menuItemType == QStyleOptionMenuItem::Separator)
      drawn.push_back(item->text.toStdString());
    // Passes every element on, so the menu is still drawn as usual while its separators are
    // recorded.
    QProxyStyle::drawControl(element, option, painter, widget);
  }
  // Mutable because drawControl is const in the base class.
  mutable std::vector<std::string> drawn;
};

TEST_F(AdminWindowTest, PageMenuSeparatorsAreDrawnWithoutText) {
  Select(Office());
  ASSERT_TRUE(window->page());
  window->activateWindow();
  // Alt shortcuts work only in the active window, and activation is asynchronous, so the test
  // waits for it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  PressKey(*window, Qt::Key_S, Qt::AltModifier);  // "&Server"
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_TRUE(menu) << "Alt+S opens the page's menu";
  EXPECT_EQ(menu, window->page()->GetMainMenu());
  SeparatorRecorder recorder;
  menu->setStyle(&recorder);
  // Rendering to a picture makes the style draw each item at once, without waiting for a paint
  // event. The picture itself is not needed.
  static_cast<void>(menu->grab());
  // A widget does not own the style it is given, and the menu outlives the local recorder, so the
  // recorder must be taken off before the test ends.
  menu->setStyle(nullptr);
  // Apply, -, Connect or Disconnect, -, Delete, Restore.
  EXPECT_EQ(recorder.drawn, (std::vector<std::string>{"", ""})) << "a separator is a line, no \"-\" beside it";
  // Closes the pop-up, which would otherwise go on receiving the keys.
  PressKey(*window, Qt::Key_Escape);
}

TEST_F(AdminWindowTest, LocalIpAddressesShowDottedInNetworkOrder) {
  plat::SetInterfaceSourceForTesting([] {
    return std::vector<plat::InterfaceAddress>{{plat::inet_addr("192.0.2.2"), true, false},
                                               {plat::inet_addr("127.0.0.1"), true, true}};
  });
  // The program's own window: the addresses come from the interfaces.
  RAdminWindow::Environment env;
  // The clock alone is set. With localAddresses left empty, the window falls back on the
  // computer's interfaces.
  env.clock = [this] { return nowMs; };
  // The old window goes before the new one is built, so the two never share the model and settings
  // at the same time.
  window.reset();
  window = std::make_unique<RAdminWindow>(*model, dialogs, settings, env);
  // The model must be given the new window's poster, since the one it had belonged to the
  // destroyed window.
  model->SetPoster(window->MakePoster());
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

  QString shown;
  // Stands in for the user: it notes the title and text of a dialog that has a text box, then
  // answers OK.
  dialogs.script = [&shown](QDialog& d) {
    if (auto* list = d.findChild<QTextEdit*>()) shown = d.windowTitle() + ": " + list->toPlainText();
    return static_cast<int>(kOk);
  };
  PressKey(*window, Qt::Key_H, Qt::AltModifier);  // "&Help"
  ASSERT_TRUE(qobject_cast<QMenu*>(QApplication::activePopupWidget())) << "Alt+H opens the help menu";
  PressKey(*window, Qt::Key_L);                   // "&Local IP Address..."
  // Set back before the check, so that a failing expectation cannot leave the replacement in place
  // for later tests.
  plat::SetInterfaceSourceForTesting(nullptr);
  EXPECT_EQ(shown.toStdString(), "Local IP addresses: 192.0.2.2\n127.0.0.1");
}

TEST_F(AdminWindowTest, StatusBarShowsTheFiguresAndTheConnection) {
  const QString displayName = QApplication::applicationDisplayName();
  const std::int32_t office = Office();
  Select(office);
  LogIn(office, {"main"}, 3);
  EXPECT_EQ(window->statusPanels().panel(0)->text().toStdString(), " office   [Domain Administrator]");
  // Rates are divided by 1024 and shown with four digits: 12636 gives 12.34 and 1264 gives 1.234.
  // With maxUsers at -1 the users figure has no "of" part, while the sockets read "7 of 500".
  model->SetStatus({.cleared = false, .bandwidthUp = 1264, .bandwidthDown = 12636, .maxSockets = 500,
                    .maxUsers = -1, .curSockets = 7, .anonUsers = 1, .totalUsers = 3, .transfers = 2});
  desktop::DrainEvents();
  RStatusPanels& panels = window->statusPanels();
  EXPECT_EQ(panels.panel(1)->text().toStdString(), "Down: 12.34 kBps / Up: 1.234 kBps");
  EXPECT_EQ(panels.panel(3)->text().toStdString(), "3 (1) Users");
  // The figures keep their room in a window of the starting width; the
  // status text gives way.
  window->resize(686, 512);
  desktop::DrainEvents();
  // Starts at 1 because panel 0 holds the status text, which is allowed to shrink.
  for (int i = 1; i <= 4; ++i) {
    EXPECT_GE(panels.panel(i)->width(), panels.panel(i)->sizeHint().width()) << "figures fit: panel " << i;
    // QRect::right() is x + width - 1, so a panel that begins directly after its neighbour passes.
    EXPECT_GE(panels.panel(i)->x(), panels.panel(i - 1)->geometry().right()) << "no overlap: panel " << i;
  }
  // The figures are the main window's: its title shows them, and the
  // application's name, which the desktop adds to every other window's
  // title, stays as it was.
  EXPECT_EQ(window->windowTitle().toStdString(),
            "Velto Administrator - office - Down: 12.34 kBps / Up: 1.234 kBps, 7 of 500 Sockets, 3 (1) Users, "
            "2 Xfers");
  EXPECT_EQ(QApplication::applicationDisplayName(), displayName);
  // Default figures mean there are none: the panel shrinks to a blank of at most 50 pixels and the
  // title drops back to its caption.
  model->SetStatus(StatusFigures{});
  desktop::DrainEvents();
  EXPECT_EQ(panels.panel(1)->text().toStdString(), " ");
  EXPECT_EQ(panels.panel(1)->maximumWidth(), 50);
  EXPECT_EQ(window->windowTitle().toStdString(), "Velto Administrator - office");
  EXPECT_EQ(QApplication::applicationDisplayName(), displayName);
}

TEST_F(AdminWindowTest, ConnectionErrorsWaitForTheFirstClickAndSkipTheQuietServer) {
  const std::int32_t office = Office();
  model->SetConnectState(office, kConnHostNotFound);
  desktop::DrainEvents();
  EXPECT_TRUE(dialogs.timed.empty());
  ASSERT_EQ(dialogs.beeps.size(), 1u);  // the beep sounds anyway

  // Emits the tree's signal by hand in place of a mouse press. From here on, connection errors may
  // open their box.
  emit window->treeWidget()->itemPressed(Item(Root()), 0);
  // Both states are posted before the events are drained, so the checks below also cover that each
  // gets its own box, in order.
  model->SetConnectState(office, kConnHostNotFound);
  model->SetConnectState(office, kConnBadPassword);
  desktop::DrainEvents();
  ASSERT_EQ(dialogs.timed.size(), 2u);
  EXPECT_EQ(dialogs.timed[0].text.toStdString(), "Unable to find server\n10.0.0.5.");
  EXPECT_EQ(dialogs.timed[0].seconds, 4);
  EXPECT_EQ(dialogs.timed[1].text.toStdString(), "Incorrect password for user \"admin\"\non server 10.0.0.5 port 2100.");

  // A drop after log-in: an information box, and the branch goes back to
  // one placeholder with the server selected.
  LogIn(office, {"main"});
  model->SetConnectState(office, kConnClosed);
  desktop::DrainEvents();
  ASSERT_EQ(dialogs.timed.size(), 3u);
  EXPECT_EQ(dialogs.timed[2].text.toStdString(), "Lost connection to server\n10.0.0.5 port 2100.");
  EXPECT_EQ(dialogs.timed[2].kind, MessageKind::kInformation);
  EXPECT_EQ(Captions(Item(office)), std::vector<std::string>{"dummy"});
  EXPECT_FALSE(Item(office)->isExpanded());
  EXPECT_EQ(window->tree().SelectedNode(), office);

  // A disconnect the user asked for stays quiet.
  LogIn(office, {"main"});
  // Asking for the disconnect first is what makes the same kConnClosed state, reported as a lost
  // connection above, pass without a box.
  window->ConnectServer(office, false);
  model->SetConnectState(office, kConnClosed);
  desktop::DrainEvents();
  EXPECT_EQ(dialogs.timed.size(), 3u);
}

// A server's connection that goes and comes back (the local server's
// restart after an install) gives its branch back as it was: the items
// that were open, and the one selected; the others stay closed.
TEST_F(AdminWindowTest, ABranchComesBackOpenAsItWasWithItsServer) {
  const std::int32_t office = Office();
  LogIn(office, {"main", "pub", "zeta"});
  // Selected only to open "main"; the next line moves the selection to "zeta". "pub" is never
  // opened and shows that closed items stay closed.
  window->SelectNode(Find(Find(Domains(office), "main"), "Groups"), true);
  window->SelectNode(Find(Find(Domains(office), "zeta"), "Users"), true);
  desktop::DrainEvents();
  ASSERT_TRUE(Item(Find(Domains(office), "main"))->isExpanded());

  model->SetConnectState(office, kConnClosed);
  desktop::DrainEvents();
  EXPECT_EQ(Captions(Item(office)), std::vector<std::string>{"dummy"});
  LogIn(office, {"main", "pub", "zeta"});
  // Looked up again, because the branch was torn down and built anew.
  const std::int32_t domains = Domains(office);
  EXPECT_TRUE(Item(office)->isExpanded());
  EXPECT_TRUE(Item(Find(domains, "main"))->isExpanded());
  EXPECT_FALSE(Item(Find(domains, "pub"))->isExpanded());
  EXPECT_TRUE(Item(Find(domains, "zeta"))->isExpanded());
  const std::int32_t selected = window->tree().SelectedNode();
  EXPECT_EQ(model->GetNodeName(selected), "Users");
  EXPECT_EQ(model->GetNodeName(model->GetParent(selected)), "zeta");
  ASSERT_NE(window->page(), nullptr);
  EXPECT_EQ(window->page()->GetNode(), selected) << "its page is shown";

  // Given back once: a later drop keeps what is open then.
  Item(Find(domains, "main"))->setExpanded(false);
  model->SetConnectState(office, kConnClosed);
  desktop::DrainEvents();
  LogIn(office, {"main", "pub", "zeta"});
  // The first drop had recorded "main" as open. It stays closed here, so the second drop recorded
  // the branch afresh.
  EXPECT_FALSE(Item(Find(Domains(office), "main"))->isExpanded());
}

TEST_F(AdminWindowTest, ClosingWaitsHalfASecondAndThePageMayRefuse) {
  window->close();
  const std::int64_t deadline = window->closeDeadline();
  // The deadline counts from the first request. The second close 200 ms later is refused, and the
  // 301 ms after it bring the clock to 501, past the deadline.
  EXPECT_EQ(deadline, nowMs + 500);
  nowMs += 200;
  window->close();  // refused: the deadline has not passed
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isClosing());
  nowMs += 301;
  window->OnMainTimer();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(window->isClosing());
  EXPECT_EQ(settings.ReadString("MainViewState"), "0");
  // The view is saved as five fields separated by bars, the form in which a test below writes it.
  EXPECT_EQ(QString::fromStdString(settings.ReadString("MainView")).split('|').size(), 5);
  EXPECT_EQ(settings.ReadString("StatusBar"), "1");

  // A page whose edits do not pass keeps the program open.
  MakeWindow();
  Select(Office());
  // The cast is unchecked and relies on office, a server node, having the connect page.
  auto* page = static_cast<RConnectPage*>(window->page());
  page->portEdit()->setText("0");
  // Setting the text from code does not count as typing in a QLineEdit, so the page is marked as
  // modified by hand to give the close some edits to apply.
  page->SetModified();
  window->close();
  // Zero means that no close is pending, so later ticks do not close the window after the page has
  // refused.
  EXPECT_EQ(window->closeDeadline(), 0);
  EXPECT_EQ(dialogs.messages.back().text.toStdString(), "Please specify a port number between 1 and 65535.");
}

TEST_F(AdminWindowTest, SavedViewComesBackOnTheScreen) {
  // Must be written before MakeWindow, since the view is restored as the new window comes up. The
  // position and size lie far outside the screen.
  settings.WriteString("MainView", "99999|99999|99999|99999|5");
  MakeWindow();
  const QSize screen = window->screen()->geometry().size();
  // An unusable position becomes 30, 30, and the size is cut to leave at least 50 pixels of the
  // screen in each direction.
  EXPECT_EQ(window->geometry().left(), 30);
  EXPECT_EQ(window->geometry().top(), 30);
  EXPECT_LE(window->width(), screen.width() - 50);
  EXPECT_LE(window->height(), screen.height() - 50);
}

TEST_F(AdminWindowTest, InstanceEventAndTrayMessageClose) {
  // 0x800A: nothing while visible.
  window->MakePoster()(kMsgCloseIfHidden, 0, 0);
  desktop::DrainEvents();
  EXPECT_EQ(window->closeDeadline(), 0);
  instanceSet = true;
  // This tick finds the event set and only starts the close. A second tick past the deadline is
  // needed to finish it.
  window->OnMainTimer();
  EXPECT_NE(window->closeDeadline(), 0);
  nowMs += 501;
  window->OnMainTimer();
  EXPECT_FALSE(window->isVisible());
}

TEST_F(AdminWindowTest, PanelsHideAndShow) {
  window->ToggleLeftPanel();  // F7
  EXPECT_FALSE(window->leftPanel()->isVisible());
  window->ToggleLeftPanel();
  EXPECT_TRUE(window->leftPanel()->isVisible());
  window->ToggleLeftPanel();
  // The two panels are never hidden together: hiding the right one first brings back the left.
  window->ToggleRightPanel();  // F8 with the left hidden: left back, right gone
  EXPECT_TRUE(window->leftPanel()->isVisible());
  EXPECT_FALSE(window->rightPanel()->isVisible());
  window->ToggleRightPanel();
  EXPECT_TRUE(window->rightPanel()->isVisible());

  // The arrows that do the same sit at the tool bar's end; the tree and
  // the page start right below the tool bar.
  desktop::DrainEvents();
  // Zero means nothing sits above the tree inside its panel.
  EXPECT_EQ(window->treeWidget()->mapTo(window->leftPanel(), QPoint(0, 0)).y(), 0);
  // Searched for under the tool bar, so finding the button also proves where it sits.
  auto* left = window->mainToolBar()->findChild<QToolButton*>(QStringLiteral("LeftCollapseBtn"));
  auto* right = window->mainToolBar()->findChild<QToolButton*>(QStringLiteral("RightCollapseBtn"));
  ASSERT_TRUE(left && right);
  EXPECT_TRUE(left->isVisible() && right->isVisible());
  // Each hides its own panel, or brings back the other one when that is
  // the hidden one.
  left->click();
  EXPECT_FALSE(window->leftPanel()->isVisible());
  right->click();
  EXPECT_TRUE(window->leftPanel()->isVisible());
  right->click();
  EXPECT_FALSE(window->rightPanel()->isVisible());
  left->click();
  EXPECT_TRUE(window->rightPanel()->isVisible());
}

TEST_F(AdminWindowTest, DeleteKeyOnTheTreeClicksThePagesDeleteItem) {
  Select(Office());
  // Builds the release event alone, as that is the half of the key stroke tested here. sendEvent
  // delivers it at once, so no draining is needed.
  const auto release = [&](Qt::KeyboardModifiers mods) {
    QKeyEvent key(QEvent::KeyRelease, Qt::Key_Delete, mods);
    QCoreApplication::sendEvent(window->treeWidget(), &key);
  };
  // Delete with Shift held is ignored, so no question has been asked yet.
  release(Qt::ShiftModifier);
  EXPECT_TRUE(dialogs.messages.empty());
  // The answer is queued before the key, because the question is asked while the key event is
  // being handled. No keeps the server.
  dialogs.answers = {kNo};
  release(Qt::NoModifier);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_TRUE(dialogs.messages[0].text.startsWith("Are you sure you want to delete server \"office\"?"));
}

TEST_F(AdminWindowTest, FirstRunSelectsTheLocalServer) {
  // Set before the tick, which is where the first-run selection is made.
  model->SetFirstTime(true);
  window->OnMainTimer();
  EXPECT_EQ(model->GetNodeType(window->tree().SelectedNode()), kNodeLocalServer);
}

TEST_F(AdminWindowTest, MessagesIconBlinksWhileMessagesAreNew) {
  model->GetMessages()->push_back(RMemoryAdminModel::UserMessage("hi", "Anna", "", "", 0, Office(), 1));
  // The message was put straight into the model's list, so the messages window has to tick before
  // it knows of it.
  window->messagesWindow()->Tick();
  ASSERT_TRUE(window->messagesWindow()->HasNewMessages());
  std::vector<int> icons;
  for (int i = 0; i < 3; ++i) {
    // Each pass moves the clock far enough for the icon to change once. The index alternates
    // between -1, which shows no icon, and 34.
    nowMs += 501;
    window->RunIdle();
    icons.push_back(window->statusPanels().iconIndex());
  }
  EXPECT_EQ(icons, (std::vector<int>{-1, 34, -1}));
  EXPECT_TRUE(window->statusPanels().panel(5)->isVisibleTo(window.get()));
}

}  // namespace
}  // namespace adminui
