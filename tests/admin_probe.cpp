// VeltoAdmin's main window on the local server of the program folder
// given, with its dialogs answered by a recorder, for the end-to-end tests:
//   admin_probe <program folder>
// It selects "<< Local Server >>" and prints its page's state text
// whenever it changes ("state <text>"), every tree item the first time it
// shows ("node <text>") and the status bar's figures when they change
// ("status <panels>"); a line "stop" on stdin clicks the page's Stop
// Server button, answering Yes (not connected) or OK to stopping at once
// (connected), a line "start" its Start Server button, and a line "expand"
// keeps every item of the tree expanded until the next "stop"; "shot
// <file>" saves the window as a picture; the page areas' commands are in
// admin_probe_areas.cpp. Ends on end of input.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "admin/ui/admin_window.h"
#include "admin/ui/client_admin_model.h"
#include "admin/ui/connect_page.h"
#include "admin/ui/recording_dialogs.h"
#include "admin/ui/server_tree.h"
#include "admin/ui/status_panels.h"
#include "tests/admin_probe_areas.h"
#include "tests/probe_input.h"
#include "tests/probe_window.h"

int main(int argc, char** argv) {
  RequireFolderArgument(argc, argv);
  QApplication app(argc, argv);
  ProbeWindow admin(argv[1]);
  auto& [settings, dialogs, services, model, window] = admin;
  ProbeContext probe{window, model, dialogs};

  const auto page = [&]() -> adminui::RConnectPage* {
    return dynamic_cast<adminui::RConnectPage*>(window.page());
  };
  std::string last;
  std::string lastStatus;
  std::set<std::string> seen;
  bool expandAll = false;
  const std::function<void(QTreeWidgetItem*)> visit = [&](QTreeWidgetItem* item) {
    if (seen.insert(item->text(0).toStdString()).second) std::printf("node %s\n", item->text(0).toStdString().c_str());
    if (expandAll && !item->isExpanded()) item->setExpanded(true);
    for (int i = 0; i < item->childCount(); ++i) visit(item->child(i));
  };
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    TickProbeAreas(probe);
    for (int i = 0; i < window.treeWidget()->topLevelItemCount(); ++i) visit(window.treeWidget()->topLevelItem(i));
    std::string status;
    for (int i = 1; i <= 4; ++i) status += window.statusPanels().panel(i)->text().toStdString() + "|";
    if (status != lastStatus) {
      lastStatus = status;
      std::printf("status %s\n", status.c_str());
    }
    std::fflush(stdout);
    if (!page()) {
      if (probe.holdsSelection) return;
      QTreeWidgetItem* root = window.treeWidget()->topLevelItem(0);
      for (int i = 0; root && i < root->childCount(); ++i)
        if (model.GetNodeType(adminui::RServerTree::NodeOf(root->child(i))) == kNodeLocalServer)
          window.treeWidget()->setCurrentItem(root->child(i));
      return;
    }
    const std::string now = page()->stateLabel()->text().toStdString();
    if (now == last) return;
    last = now;
    std::printf("state %s\n", now.c_str());
    std::fflush(stdout);
  });
  watch.start(50);

  const auto input = ReadCommandLines([&](const std::string& command) {
    if (RunProbeCommand(probe, command)) return;
    // Kept until the tree shows the items: on a busy machine the line can
    // come before the connection page does.
    if (command.rfind("expand", 0) == 0) expandAll = true;
    if (!page()) return;
    dialogs.answers = {adminui::kYes};
    // Connected, Stop asks how: OK keeps the first choice, stop at once.
    dialogs.script = [](QDialog& dialog) {
      return dialog.objectName() == QStringLiteral("TStopSelectForm") ? adminui::kOk : adminui::kCancel;
    };
    // A stopped server is not asked for again: expanding the local server
    // would start it.
    if (command.rfind("stop", 0) == 0) {
      expandAll = false;
      page()->stopButton()->click();
    }
    if (command.rfind("start", 0) == 0) page()->startButton()->click();
    if (command.rfind("shot ", 0) == 0) {
      const std::string path = command.substr(5);
      std::printf("shot %s\n", window.grab().save(QString::fromStdString(path)) ? "saved" : "failed");
      std::fflush(stdout);
    }
  });
  return QApplication::exec();
}
