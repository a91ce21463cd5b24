// admin_ui_capture <out-folder>: draws VeltoAdmin's windows on the memory
// model, with made-up servers and figures, and saves each as a PNG: the
// main window on a remote server's and on the local server's connection
// page, the stop dialog, the timed message box, the About box, the splash
// window, the list viewer, the messages window and its reply question,
// the activity pages (activity_capture.cpp) and the domain settings page
// with its wizards (domain_pages_capture.cpp).
// Run it under Xvfb (scripts/admin_screenshot.sh) and look at the files.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTreeWidget>

#include "admin/ui/activity_capture.h"
#include "admin/ui/admin_settings.h"
#include "admin/ui/admin_window.h"
#include "admin/ui/account_pages_capture.h"
#include "admin/ui/connect_page.h"
#include "admin/ui/domain_pages_capture.h"
#include "admin/ui/local_control.h"
#include "admin/ui/memory_admin_model.h"
#include "admin/ui/messages_window.h"
#include "admin/ui/page_registry.h"
#include "admin/ui/recording_dialogs.h"
#include "admin/ui/server_pages_capture.h"
#include "admin/ui/server_tree.h"
#include "admin/ui/small_dialogs.h"
#include "admin/ui/timed_message_box.h"
#include "admin/ui/wizard_form.h"

namespace {

class ShownLocal : public adminui::RLocalControl {
 public:
  bool HasDaemon() const override { return true; }
  bool IsDaemonRunning() const override { return true; }
  int DaemonOffline() const override { return 0; }
  bool Start() override { return true; }
  void Stop(bool) override {}
  bool IsServiceInstalled() const override { return false; }
  bool InstallService() override { return false; }
  bool RemoveService() override { return false; }
};

void Settle() {
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

const adminui::StatusFigures kFigures{.cleared = false, .bandwidthUp = 52345, .bandwidthDown = 1264,
                                      .maxSockets = 1024, .maxUsers = 50, .curSockets = 9, .anonUsers = 1,
                                      .totalUsers = 4, .transfers = 2};

std::int32_t Find(adminui::RAdminModel& model, std::int32_t server, const std::string& name) {
  for (const adminui::NodeRef& domains : model.GetChildren(server))
    for (const adminui::NodeRef& d : model.GetChildren(domains.id))
      if (d.name == name) return d.id;
  return 0;
}

void Save(QWidget& w, const QString& folder, const char* name) {
  Settle();
  w.grab().save(folder + '/' + name + ".png");
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);
  adminui::RAdminSettings settings((out + "/VeltoAdmin.ini").toStdString());
  adminui::RRecordingDialogs dialogs;
  ShownLocal local;
  adminui::RMemoryAdminModel model(nullptr, local, true);
  model.SetServerList({adminui::RMemoryAdminModel::Listed("office", "ftp.example.net", "admin", 21, "x"),
                       adminui::RMemoryAdminModel::Listed("backup", "10.0.0.6", "root", 2121)});
  adminui::RAdminWindow window(model, dialogs, settings, {});
  model.SetPoster(window.MakePoster());
  adminui::RegisterPages(window);
  window.resize(820, 520);
  window.show();
  Settle();
  window.RunIdle();
  QTreeWidgetItem* root = window.treeWidget()->topLevelItem(0);
  std::int32_t office = 0, localNode = 0;
  for (const adminui::NodeRef& c : model.GetChildren(adminui::RServerTree::NodeOf(root))) {
    if (c.name == "office") office = c.id;
    if (model.GetNodeType(c.id) == kNodeLocalServer) localNode = c.id;
  }
  model.SetConnectState(office, adminui::kConnLoggedIn, 1);
  model.DeliverChildren(office, {{kNodeDomain, "main"}, {kNodeDomain, "pub"}}, 1);
  Settle();
  window.treeWidget()->setCurrentItem(window.tree().ItemOf(office));
  model.GetMessages()->push_back(
      adminui::RMemoryAdminModel::UserMessage("Could you raise my quota?", "Anna", "main", "office", 12, office, 1765700000));
  window.messagesWindow()->Tick();
  Settle();
  model.SetStatus(kFigures);  // after the page has made office the status target
  Settle();
  window.RunIdle();
  Save(window, out, "main-window-remote");

  window.treeWidget()->setCurrentItem(window.tree().ItemOf(localNode));
  Settle();
  window.RunIdle();
  Save(window, out, "main-window-local");
  if (window.page()) Save(*window.page(), out, "connect-page-local");
  window.treeWidget()->setCurrentItem(window.tree().ItemOf(office));
  Settle();
  if (window.page()) Save(*window.page(), out, "connect-page-remote");

  adminui::RStopSelectDialog stop(&window, true);
  stop.show();
  Save(stop, out, "stop-dialog");
  stop.hide();
  adminui::RTimedMessageBox timed(QStringLiteral("Unable to connect to server\nftp.example.net port 21."),
                                  adminui::MessageKind::kError, 4);
  timed.show();
  Save(timed, out, "timed-message-box");
  timed.hide();
  adminui::RAboutBox about(&window);
  about.show();
  Save(about, out, "about-box");
  about.hide();
  adminui::RListViewer list(&window, {QStringLiteral("127.0.0.1"), QStringLiteral("192.168.1.20")},
                            QStringLiteral("Local IP addresses"));
  list.show();
  Save(list, out, "list-viewer");
  list.hide();
  auto* splash = new adminui::RSplashWindow;
  splash->show();
  Save(*splash, out, "splash");
  splash->close();
  window.messagesWindow()->show();
  Save(*window.messagesWindow(), out, "messages-window");
  QString message = QStringLiteral("Done: 2 GB more.");
  adminui::RWizardForm question(window.messagesWindow(), dialogs, QStringLiteral("Send message"),
                                QStringLiteral("Please enter the message to send to user \"Anna\" (session ID 12) "
                                               "on domain \"main\" of server \"office\"."),
                                QStringLiteral("Message"), message, adminui::wfFinish);
  question.show();
  Save(question, out, "message-question");
  question.hide();
  adminui::CaptureActivityPages(window, model, office, out);
  window.messagesWindow()->hide();
  window.resize(940, 600);
  adminui::CaptureDomainPages(window, model, dialogs, Find(model, office, "main"),
                              [&](QWidget& w, const char* name) { Save(w, out, name); });
  adminui::CaptureAccountPages(window, model, dialogs, office, [&](QWidget* w, const char* name) {
    if (w) Save(*w, out, name);
    else Settle();
  });
  adminui::CaptureServerPages(window, model, dialogs, out);
  return 0;
}
