/*
 * Drives a real RAdminWindow over an in-memory model and hands each window, page or dialog to the
 * caller's look function. TourWindows builds the objects, plays the server's part by setting
 * connection states and delivering children, and settles the posted events before each look. The
 * order matters: a server must be logged in and its domains delivered before pages below it can be
 * selected. The activity, domain, account and server pieces run in the middle on the same window
 * and model, and the walk ends by closing and reopening the connection.
 */
#include "admin/ui/window_tour.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTreeWidget>

#include "admin/client/local_server.h"
#include "admin/ui/admin_settings.h"
#include "admin/ui/dialogs.h"
#include "admin/ui/admin_window.h"
#include "admin/ui/connect_page.h"
#include "admin/ui/local_control.h"
#include "admin/ui/memory_admin_model.h"
#include "admin/ui/messages_window.h"
#include "admin/ui/page_registry.h"
#include "admin/ui/recording_dialogs.h"
#include "admin/ui/server_tree.h"
#include "admin/ui/small_dialogs.h"
#include "admin/ui/timed_message_box.h"
#include "admin/ui/wizard_form.h"

namespace adminui {
namespace {

// Plays a local server that is installed and running without touching the computer: Start reports
// success, Stop does nothing, and installing or removing the service reports failure.
class ShownLocal : public RLocalControl {
 public:
  bool HasDaemon() const override { return true; }
  bool IsDaemonRunning() const override { return true; }
  int DaemonOffline() const override { return 0; }
  bool Start() override { return true; }
  void Stop(bool) override {}
  bool IsServiceInstalled() const override { return true; }
  bool InstallService() override { return false; }
  bool RemoveService() override { return false; }
  std::string FilesFolder() const override { return "/var/lib/velto/"; }
};

// Made-up figures for the status display, set once office is selected.
const StatusFigures kFigures{.cleared = false, .bandwidthUp = 52345, .bandwidthDown = 1264,
                             .maxSockets = 1024, .maxUsers = 50, .curSockets = 9, .anonUsers = 1,
                             .totalUsers = 4, .transfers = 2};

}  // namespace

void SettleEvents() {
  // Handling one event may post another, so several rounds are run. The fixed count keeps a source
  // that posts without end from holding the walk.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

void LookAt(QWidget& shown, const TourLook& look, const QString& name) {
  SettleEvents();
  look(shown, name);
}

void LookAtDialog(QWidget& dialog, const TourLook& look, const QString& name) {
  // Shown with show() rather than exec(), which would wait for a user. Hiding it afterwards does
  // not go through done(), so the dialog reports no result.
  dialog.show();
  LookAt(dialog, look, name);
  dialog.hide();
}

std::int32_t ChildNamed(RAdminModel& model, std::int32_t parent, const std::string& name) {
  // The first match wins where names repeat. Calls are nested below to walk down a path, as in
  // office, "Domains", "main"; a missing step passes 0 on as the next parent.
  for (const NodeRef& c : model.GetChildren(parent))
    if (c.name == name) return c.id;
  return 0;
}

void TourWindows(const std::string& settingsFile, const TourLook& look) {
  // Declared in order of dependence: the window uses the model, the dialogs and the settings, and
  // being declared last it is destroyed first.
  RAdminSettings settings(settingsFile);
  RRecordingDialogs dialogs;
  ShownLocal local;
  // Starts with no poster, since that comes from the window, which itself needs the model. It is
  // set right after the window is built.
  RMemoryAdminModel model(nullptr, local, true);
  model.SetServerList({RMemoryAdminModel::Listed("office", "ftp.example.net", "admin", 21, "x"),
                       RMemoryAdminModel::Listed("backup", "10.0.0.6", "root", 2121)});
  RAdminWindow window(model, dialogs, settings, {});
  model.SetPoster(window.MakePoster());
  RegisterPages(window);
  window.show();
  SettleEvents();
  // The idle work is run by hand after settling, so that the picture does not depend on when the
  // program would get to it.
  window.RunIdle();
  QTreeWidgetItem* root = window.treeWidget()->topLevelItem(0);
  // Office is found by its name, the local server by its node type. An id stays 0 if its node is
  // not among the root's children.
  std::int32_t office = 0, localNode = 0;
  for (const NodeRef& c : model.GetChildren(RServerTree::NodeOf(root))) {
    if (c.name == "office") office = c.id;
    if (model.GetNodeType(c.id) == kNodeLocalServer) localNode = c.id;
  }
  model.SetConnectState(office, kConnLoggedIn, 1);
  // Stands for the server's answer after log-in. These two domains are what the later look-ups of
  // "main" rely on.
  model.DeliverChildren(office, {{kNodeDomain, "main"}, {kNodeDomain, "pub"}}, 1);
  SettleEvents();
  window.treeWidget()->setCurrentItem(window.tree().ItemOf(office));
  // Puts a user's message straight into the model's list; the Tick below lets the messages window
  // take it up at once.
  model.GetMessages()->push_back(
      RMemoryAdminModel::UserMessage("Could you raise my quota?", "Anna", "main", "office", 12, office, 1765700000));
  window.messagesWindow()->Tick();
  SettleEvents();
  model.SetStatus(kFigures);  // after the page has made office the status target
  SettleEvents();
  window.RunIdle();
  LookAt(window, look, "main-window-remote");

  // Moves the selection to the local server and then back to office, so that the connect page is
  // seen for both kinds of server.
  window.treeWidget()->setCurrentItem(window.tree().ItemOf(localNode));
  SettleEvents();
  window.RunIdle();
  LookAt(window, look, "main-window-local");
  if (window.page()) LookAt(*window.page(), look, "connect-page-local");
  window.treeWidget()->setCurrentItem(window.tree().ItemOf(office));
  SettleEvents();
  if (window.page()) LookAt(*window.page(), look, "connect-page-remote");
  // Either the page or its menu may be null, and the menu's picture is then left out. popup()
  // returns at once, where exec() would block the walk until a choice was made.
  if (QMenu* menu = window.page() ? window.page()->GetMainMenu() : nullptr) {
    menu->popup(window.mapToGlobal(QPoint(60, 40)));
    LookAt(*menu, look, "page-menu-server");
    menu->hide();
  }

  RStopSelectDialog stop(&window, true);
  LookAtDialog(stop, look, "stop-dialog");
  // Giving the service again where root's files and the service's of before
  // both changed: the question the service box asks.
  using plat::ChangedSide;
  // The made-up clash mixes items changed on both sides with items changed on one, values that are
  // hidden, and an entry without an item name, so the box is seen with each form of line. The
  // lines also make it a long text, which tests the box's size.
  const std::string clash = plat::ServiceClashQuestion(
      {{"/opt/velto/VeltoDaemon.ini", "/var/lib/velto/VeltoDaemon.ini",
        {{"[Domain1] MaxUsers", ChangedSide::kBoth, "20", "50"},
         {"[USER=alice|1] HomeDir", ChangedSide::kBoth, "C:\\home\\alice", "C:\\alicenew"},
         {"[USER=carol|1] Password", ChangedSide::kBoth, "(not shown)", "(not shown)"},
         {"[USER=bob|1] Access2", ChangedSide::kRoots, "C:\\pub|RL", "(not set)"},
         {"[USER=bob|1] HomeDir", ChangedSide::kRoots, "C:\\bob2", "C:\\bob"},
         {"[USER=dave|1] Enable", ChangedSide::kService, "1", "0"}}},
       {"/opt/velto/VeltoDrives.txt", "/var/lib/velto/VeltoDrives.txt",
        {{"drive D:", ChangedSide::kBoth, "/srv/data", "/mnt/data"}}},
       {"/opt/velto/VirezIrez.key", "/var/lib/velto/VirezIrez.key",
        {{"", ChangedSide::kBoth, "(not shown)", "(not shown)"}}}});
  LookAtDialog(*MakeMessageBox(&window, QString::fromStdString(clash), MessageKind::kQuestion, Buttons::kYesNo),
               look, "service-clash-box");
  // What an install did with the server's files: a list, a line per step,
  // file and side.
  const QString report = QStringLiteral(
      "The service runs as the existing account velto (uid 998).\n"
      "The state folder /var/lib/velto is velto's, owner-only: the server keeps its own files there.\n"
      "Merged root's /opt/velto/VeltoDaemon.ini into the service's /var/lib/velto/VeltoDaemon.ini item by item:\n"
      "  root's, changed there alone: [Domain1] MaxUsers, [USER=alice|1] HomeDir, [USER=alice|1] Access1, "
      "[USER=alice|1] Access2, [USER=bob|1] HomeDir, [USER=bob|1] Access1, [USER=carol|1] Enable, "
      "[USER=carol|1] HomeDir, [USER=dave|1] Access3, [GLOBAL] PASVPortStart\n"
      "  the service's, changed there alone: [Domain1] User3, [USER=erin|1] Password, [USER=erin|1] HomeDir, "
      "[USER=erin|1] Access1, [Domain1] Logfile\n"
      "  the service's, kept at an earlier install: [Domain2] SignOn\n"
      "Root's /opt/velto/VeltoDaemon.ini is now /opt/velto/VeltoDaemon.ini.before-service; the service's earlier "
      "file is kept as /var/lib/velto/VeltoDaemon.ini.service-earlier-20261218-021500.\n"
      "Kept the service's /var/lib/velto/VeltoDrives.txt: what an administrator set in it is the same as in "
      "root's; root's /opt/velto/VeltoDrives.txt is now /opt/velto/VeltoDrives.txt.before-service.\n"
      "Kept the service's /var/lib/velto/VeltoStartUpLog.txt, a log of its own; root's "
      "/opt/velto/VeltoStartUpLog.txt is now /opt/velto/VeltoStartUpLog.txt.before-service.\n"
      "The log folder /var/log/velto is velto's, owner-only.\n"
      "Wrote /etc/systemd/system/Velto.service: it runs the server as velto, which may bind ports below 1024 and "
      "gains no other privilege.\n"
      "Its runtime folder (its lock and stop request): /run/velto, which systemd makes at each start and removes "
      "at stop.\n"
      "Its state folder (settings, drive table, registry file, start-up log, certificate): /var/lib/velto, which "
      "systemd keeps for it.\n"
      "Enabled Velto.service; VeltoAdmin has started it.");
  LookAtDialog(*MakeListDialog(&window, QStringLiteral("What the install did, one line for each step and file:"),
                               report),
               look, "service-report-list");
  // A text with a line break, so the box is seen with more than one line. It has no owner window.
  RTimedMessageBox timed(QStringLiteral("Unable to connect to server\nftp.example.net port 21."),
                         MessageKind::kError, 4);
  LookAtDialog(timed, look, "timed-message-box");
  RAboutBox about(&window);
  LookAtDialog(about, look, "about-box");
  // Help > Local IP Address..., with this computer's addresses.
  dialogs.script = [&look](QDialog& d) {
    LookAtDialog(d, look, "list-viewer");
    return static_cast<int>(kOk);
  };
  window.action(QStringLiteral("LocalIPAct"))->trigger();
  // Cleared so that later dialogs in the walk are not looked at under the name "list-viewer". The
  // pieces below get the same dialogs object.
  dialogs.script = nullptr;
  // Made with new because the splash window deletes itself on closing; it must not be used after
  // close().
  auto* splash = new RSplashWindow;
  splash->show();
  LookAt(*splash, look, "splash");
  splash->close();
  window.messagesWindow()->show();
  LookAt(*window.messagesWindow(), look, "messages-window");
  // The form keeps a reference to this string, so it is declared before the form and outlives it.
  QString message = QStringLiteral("Done: 2 GB more.");
  RWizardForm question(window.messagesWindow(), dialogs, QStringLiteral("Send message"),
                       QStringLiteral("Please enter the message to send to user \"Anna\" (session ID 12) "
                                      "on domain \"main\" of server \"office\"."),
                       QStringLiteral("Message"), message, wfFinish);
  LookAtDialog(question, look, "message-question");
  // Runs while the messages window is still open; it is hidden before the domain, account and
  // server pages.
  TourActivityPages(window, model, office, look);
  window.messagesWindow()->hide();
  TourDomainPages(window, model, dialogs, ChildNamed(model, ChildNamed(model, office, "Domains"), "main"), look);
  TourAccountPages(window, model, dialogs, office, look);
  TourServerPages(window, model, dialogs, look);

  // The connection goes and comes back, as the local server's restart
  // after an install makes it: the branch opens again as it was.
  const std::int32_t mainDomain = ChildNamed(model, ChildNamed(model, office, "Domains"), "main");
  // Selects a node deep in the branch, so the pictures before and after show whether the selection
  // and the open lists come back.
  window.SelectNode(ChildNamed(model, mainDomain, "Users"), true);
  SettleEvents();
  window.RunIdle();
  LookAt(window, look, "main-window-before-reconnection");
  // Closing is settled before the new log-in, so that the window handles the loss on its own
  // rather than together with the return.
  model.SetConnectState(office, kConnClosed);
  SettleEvents();
  model.SetConnectState(office, kConnLoggedIn, 1);
  model.DeliverChildren(office, {{kNodeDomain, "main"}, {kNodeDomain, "pub"}}, 1);
  SettleEvents();
  // The server answers what the window asked again for the lists it had
  // open, as it answers an expansion.
  const std::int32_t mainAgain = ChildNamed(model, ChildNamed(model, office, "Domains"), "main");
  // Both lists are filled below the new "main" node before the last look; without them the branch
  // could not show its users and groups.
  model.DeliverChildren(ChildNamed(model, mainAgain, "Users"),
                        {{kNodeUser, "Anonymous"}, {kNodeUser, "amy"}, {kNodeUser, "bob"}}, 1);
  model.DeliverChildren(ChildNamed(model, mainAgain, "Groups"), {{kNodeGroup, "Sales"}, {kNodeGroup, "Staff"}}, 1);
  SettleEvents();
  window.RunIdle();
  LookAt(window, look, "main-window-after-reconnection");
}

}  // namespace adminui
