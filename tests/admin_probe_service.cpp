// The administration probe's commands for the local server's service box
// and its tree item, with real mouse and key events:
//   service-box        clicks "Start automatically (system service)" on
//                      the local server's page, answering Yes to every
//                      question; prints "box <text>" for each message box
//                      it showed (lines joined by " / "), then
//                      "service <box ticked 1|0> port <the page's port>"
//   right-local        selects the collapsed local server item and
//                      presses Right on the tree; prints "local expanded"
//                      once its item shows expanded with children, and
//                      "box <text>" for each message box meanwhile
//   shot-boxes <prefix>   draws each box (or list) the last command showed as the
//                      program shows it, into <prefix><n>.png; prints
//                      "shot <n>"
#include <QCoreApplication>
#include <QMessageBox>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>
#include <memory>

#include "admin/ui/connect_page.h"
#include "admin/ui/dialogs.h"
#include "admin/ui/server_tree.h"
#include "tests/admin_probe_areas.h"

namespace {

QTreeWidgetItem* LocalItem(ProbeContext& probe) {
  QTreeWidgetItem* root = probe.window.treeWidget()->topLevelItem(0);
  for (int i = 0; root && i < root->childCount(); ++i)
    if (probe.model.GetNodeType(adminui::RServerTree::NodeOf(root->child(i))) == kNodeLocalServer)
      return root->child(i);
  return nullptr;
}

bool watchingExpansion = false;
std::size_t boxesTold = 0;
std::size_t lastBoxes = 0;  // the first box the last command showed

void TellBoxes(ProbeContext& probe, std::size_t from) {
  for (std::size_t i = from; i < probe.dialogs.messages.size(); ++i)
    std::printf("box %s\n", probe.dialogs.messages[i].text.split('\n').join(" / ").toStdString().c_str());
  boxesTold = probe.dialogs.messages.size();
}

}  // namespace

bool ServiceProbeCommand(ProbeContext& probe, const std::string& line) {
  if (line == "service-box") {
    QTreeWidgetItem* local = LocalItem(probe);
    if (local) probe.window.treeWidget()->setCurrentItem(local);
    QCoreApplication::processEvents();
    auto* page = dynamic_cast<adminui::RConnectPage*>(probe.window.page());
    if (!page) {
      std::printf("service no page\n");
      std::fflush(stdout);
      return true;
    }
    probe.dialogs.answers = {adminui::kYes, adminui::kYes, adminui::kYes};
    const std::size_t before = lastBoxes = probe.dialogs.messages.size();
    QTest::mouseClick(page->serviceChk(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(8, page->serviceChk()->height() / 2));
    TellBoxes(probe, before);
    // The page as the user sees it next: the timer's tick has run.
    QCoreApplication::processEvents();
    page = dynamic_cast<adminui::RConnectPage*>(probe.window.page());
    if (page)
      std::printf("service %d port %s\n", page->serviceChk()->isChecked() ? 1 : 0,
                  page->portEdit()->text().toStdString().c_str());
    std::fflush(stdout);
    return true;
  }
  if (line == "right-local") {
    QTreeWidgetItem* local = LocalItem(probe);
    if (!local) return true;
    local->setExpanded(false);
    probe.window.treeWidget()->setCurrentItem(local);
    probe.window.treeWidget()->setFocus();
    boxesTold = lastBoxes = probe.dialogs.messages.size();
    QTest::keyClick(probe.window.treeWidget(), Qt::Key_Right);
    watchingExpansion = true;
    TellBoxes(probe, boxesTold);
    std::printf("right sent\n");
    std::fflush(stdout);
    return true;
  }
  if (line.rfind("shot-boxes ", 0) == 0) {
    int n = 0;
    for (std::size_t i = lastBoxes; i < probe.dialogs.messages.size(); ++i) {
      const adminui::RRecordingDialogs::Shown& said = probe.dialogs.messages[i];
      const std::unique_ptr<QDialog> box =
          !said.heading.isEmpty()
              ? adminui::MakeListDialog(&probe.window, said.heading, said.text)
              : adminui::MakeMessageBox(
                    &probe.window, said.text, said.kind,
                    said.kind == adminui::MessageKind::kQuestion ? adminui::Buttons::kYesNo : adminui::Buttons::kOk);
      box->show();
      QCoreApplication::processEvents();
      box->grab().save(QString::fromStdString(line.substr(11)) + QString::number(++n) + ".png");
    }
    std::printf("shot %d\n", n);
    std::fflush(stdout);
    return true;
  }
  return false;
}

void ServiceProbeTick(ProbeContext& probe) {
  if (!watchingExpansion) return;
  if (probe.dialogs.messages.size() > boxesTold) {
    TellBoxes(probe, boxesTold);
    std::fflush(stdout);
  }
  QTreeWidgetItem* local = LocalItem(probe);
  if (!local || !local->isExpanded() || local->childCount() == 0 || local->child(0)->text(0).isEmpty()) return;
  watchingExpansion = false;
  std::printf("local expanded\n");
  std::fflush(stdout);
}
