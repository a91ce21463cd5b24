/*
 * Shows the children of the page's node as a list, and adds or deletes remote servers through the
 * model and the main window. A new server's node is created first, then its payload is filled by
 * five modal questions, and it is saved once the last answer is accepted. The local server is
 * listed too, but both the delete action's state and Delete itself hold it back.
 */
#include "admin/ui/server_list_page.h"

#include <QListWidget>
#include <QPointer>
#include <QTabWidget>
#include <QVBoxLayout>

#include "admin/client/admin_texts.h"
#include "admin/client/input_validation.h"
#include "admin/client/server_list.h"
#include "admin/ui/dialogs.h"
#include "admin/ui/hinted_action.h"
#include "admin/ui/setup_page_kit.h"
#include "admin/ui/ui_texts.h"
#include "admin/ui/wizard_form.h"

namespace adminui {
namespace {

constexpr int kLocalServerImage = 1;
constexpr int kServerImage = 12;
constexpr int kSteps = 5;

}  // namespace

RServerListPage::RServerListPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main)
    : RNodeListPage(host, type, node, main,
                    {"TServersForm", "FTP Servers", "ServerListView",
                     "List of Velto servers that can be remotely administered", 1000, "&New Server",
                     "New server|Create new FTP server to administer remotely", kServerImage, "&Delete Server",
                     "Delete server|Remove FTP server from the list of remotely administered servers", false}) {
  // The base class is complete by now, so the list and the actions can be used; during
  // construction these virtual calls reach this class's own versions.
  ChildrenChanged();
  UpdateActions();
}

void RServerListPage::ChildrenChanged() {
  FillNodeList(list(), model(), GetNode(), [this](std::int32_t child) {
    return model().GetNodeType(child) == kNodeLocalServer ? kLocalServerImage : kServerImage;
  });
}

void RServerListPage::UpdateActions() {
  const std::int32_t node = SelectedNode(list());
  // Node 0 means no selection and is tested first, so the model is not asked for its type. The
  // list must also have the focus for deletion to be offered.
  deleteAct()->setEnabled(node != 0 && model().GetNodeType(node) != kNodeLocalServer && list()->hasFocus());
  newAct()->setEnabled(true);
}

void RServerListPage::Delete() {
  const std::int32_t node = SelectedNode(list());
  // Tested again because Delete is public and can be called without the action. The selection is
  // also what makes front() below valid.
  if (!node || model().GetNodeType(node) == kNodeLocalServer) return;
  if (!main().dialogs().Confirm(UiTextArgs(2015, {list()->selectedItems().front()->text()}))) return;
  main().RemoveNode(node, true);
  ChildrenChanged();
}

void RServerListPage::NewServer() {
  const std::int32_t node = model().AddNode(GetNode(), kNodeServer, "", true);
  RServerPayload* p = model().GetServerPayload(node);
  if (!p) return;
  // A modal question runs an event loop in which this page may be deleted; the pointer then reads
  // null, and AfterWizardStep is told so.
  const QPointer<RServerListPage> alive(this);
  QString answer;
  bool repeat = false;
  int step = 1;
  while (step <= kSteps) {
    // Step 1 has no extra buttons, steps 2 to 4 offer Previous, and step 5 offers Previous and
    // Finish.
    const unsigned options = step == 1 ? 0u : step == kSteps ? (wfPrevious | wfFinish) : unsigned{wfPrevious};
    // On a repeat the typed answer is kept; otherwise the field starts from the payload, so a step
    // visited again shows what was stored for it.
    if (!repeat) {
      switch (step) {
        case 1: answer = QString::fromStdString(p->entry.host); break;
        case 2: answer = QString::number(p->entry.port); break;
        case 3: answer = QString::fromStdString(p->name); break;
        case 4: answer = QString::fromStdString(p->entry.user); break;
        default: answer = QString::fromStdString(p->entry.password); break;
      }
    }
    // Each step owns three consecutive texts: step 1 starts at 5010, step 2 at 5013 and step 5 at
    // 5022. The last argument is true only for the password.
    const int result = AskWizardStep(main(), this, Texts3(5010 + 3 * (step - 1)), answer, options, nullptr,
                                     step == kSteps);
    const WizardMove move = AfterWizardStep(main(), !alive.isNull(), node, result, step, repeat);
    // kStop leaves without saving, and kAsk returns to the loop without storing this answer.
    if (move == WizardMove::kStop) return;
    if (move == WizardMove::kAsk) continue;
    const std::string text = answer.trimmed().toStdString();
    switch (step) {
      case 1: p->entry.host = text; break;
      case 2: {
        std::string port = text;
        if (!IsValidPortText(port)) {
          main().dialogs().Error(UiText(2004));
          // This continues the while loop, not the switch, so the step is not advanced. The check
          // has to come before stoi, which throws on text that is no number or does not fit an
          // int.
          continue;
        }
        p->entry.port = std::stoi(port);
        break;
      }
      case 3:
        // The list file keys a server's section by its name: a second
        // server of the same name would overwrite the first one's entry.
        if (!main().IsNameUnique(answer, node) ||
            answer.trimmed().compare(UiText(kTextLocalServer), Qt::CaseInsensitive) == 0) {
          main().dialogs().Error(UiText(2001));
          continue;
        }
        p->name = text;
        break;
      case 4: p->entry.user = text; break;
      default: p->entry.password = text; break;
    }
    // Reached only with an accepted answer. After step 5 it gives 6, which ends the loop; clearing
    // repeat makes the next question load its own value.
    ++step;
    repeat = false;
  }
  main().SaveNode(node);
}

RNodeClientPanel* MakeServerListPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main) {
  return new RServerListPage(host, type, node, main);
}

}  // namespace adminui
