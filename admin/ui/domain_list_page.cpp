/*
 * Lists the domains of one server and lets a System administrator, level 1, add or delete them.
 * The wizard adds a domain node to the model first, then puts each accepted answer straight into
 * that node's payload and saves the node once, after the fourth step. The order of steps matters,
 * because the port check reads the address stored by the first one. Deleting asks first, then goes
 * through the model, the main window and the list row in turn.
 */
#include "admin/ui/domain_list_page.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QPointer>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "admin/client/admin_texts.h"
#include "admin/client/domain_payload.h"
#include "admin/client/input_validation.h"
#include "admin/ui/dialogs.h"
#include "admin/ui/domain_page.h"
#include "admin/ui/hinted_action.h"
#include "admin/ui/setup_page_kit.h"
#include "admin/ui/ui_texts.h"
#include "admin/ui/wizard_form.h"

namespace adminui {
namespace {

constexpr int kDomainImage = 3;

}  // namespace

RDomainListPage::RDomainListPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main)
    : RNodeListPage(host, type, node, main,
                    {"TDomainsForm", "Domains", "DomainListView", "List of domains that exist on this server", 1004,
                     "&New Domain", "New domain|Create new domain on FTP server", kDomainImage, "&Delete Domain",
                     "Delete domain|Remove domain and all its accounts from server", true}),
      local_(main.model().IsUnderLocalServer(node)),
      level_(main.model().GetAdminLevel(node)) {
  // These run here, not in the base constructor, because virtual calls made there would not reach
  // this class's overrides and level_ would not be set yet.
  ChildrenChanged();
  UpdateActions();
}

void RDomainListPage::ChildrenChanged() {
  FillNodeList(list(), model(), GetNode(), [](std::int32_t) { return kDomainImage; });
}

// Other levels lose the delete action altogether but still see New Domain greyed. Delete also
// needs a selected row and the focus in the list.
void RDomainListPage::UpdateActions() {
  const bool system = level_ == 1;
  deleteAct()->setVisible(system);
  deleteAct()->setEnabled(system && SelectedNode(list()) != 0 && list()->hasFocus());
  newAct()->setEnabled(system);
}

// Checks selection and level itself, since it is public and can be called without the action.
// Deleting the item at the end also takes its row out of the list, as Qt does for list items.
void RDomainListPage::Delete() {
  const std::int32_t node = SelectedNode(list());
  if (!node || level_ != 1) return;
  const QString name = list()->selectedItems().front()->text();
  if (!main().dialogs().Confirm(UiTextArgs(2014, {name}))) return;
  model().DeleteNode(node);
  main().RemoveNode(node, false);
  delete list()->selectedItems().front();
}

QStringList RDomainListPage::AddressChoices() {
  QStringList choices = main().LocalAddresses();
  choices << QStringLiteral("127.0.0.1") << UiText(kTextAnyAddress);
  std::sort(choices.begin(), choices.end(),
            [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  choices.erase(std::unique(choices.begin(), choices.end(),
                            [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }),
                choices.end());
  return choices;
}

void RDomainListPage::NewDomain() {
  if (level_ != 1) return;
  const std::int32_t node = model().AddNode(GetNode(), kNodeDomain, "", true);
  auto* p = dynamic_cast<RDomainPayload*>(model().GetPayload(node));
  if (!p) return;
  const QStringList choices = AddressChoices();
  const QString any = UiText(kTextAnyAddress);
  const QPointer<RDomainListPage> alive(this);
  QString answer;
  bool repeat = false;  // the step again, with the answer refused
  int step = 1;
  while (step <= 4) {
    int result = kCancel;
    switch (step) {
      case 1:
        if (!repeat) answer = p->IP == "0.0.0.0" ? any : QString::fromStdString(p->IP);
        result = AskWizardStep(main(), this, {5000, 5001, 5003}, answer,
                               local_ ? (wfChoice | wfOptional) : wfOptional, &choices);
        break;
      case 2:
        if (!repeat) answer = QString::fromStdString(p->name);
        result = AskWizardStep(main(), this, Texts3(5004), answer, wfPrevious);
        break;
      case 3:
        if (!repeat) answer = QString::number(p->PortNo);
        result = AskWizardStep(main(), this, Texts3(5007), answer, wfPrevious);
        break;
      case 4: {
        // Every visit starts again from the settings file.
        p->storage = 0;
        const QStringList stores{UiText(4054), UiText(4055), UiText(4093)};
        if (!repeat) answer = stores.front();
        result = AskWizardStep(main(), this, Texts3(5046), answer, wfPrevious | wfFinish | wfChoice, &stores);
        if (result == kYes) {
          const auto at = std::find_if(stores.begin(), stores.end(), [&](const QString& s) {
            return s.compare(answer, Qt::CaseInsensitive) == 0;
          });
          // The position in stores is the storage value itself, so the order of the three texts
          // must stay: picking the third gives 2, ODBC. An answer that matches none gives 0.
          p->storage = static_cast<std::uint8_t>(at == stores.end() ? 0 : at - stores.begin());
        }
        break;
      }
      default: break;
    }
    const WizardMove move = AfterWizardStep(main(), !alive.isNull(), node, result, step, repeat);
    if (move == WizardMove::kStop) return;
    if (move == WizardMove::kAsk) continue;
    // Next: the step's check, then the answer is stored.
    if (step == 1) {
      std::string address = answer.trimmed().toStdString();
      if (!local_ && address == "127.0.0.1") {
        main().dialogs().Error(UiText(2030));
        continue;
      }
      if (address.empty() || QString::fromStdString(address).compare(any, Qt::CaseInsensitive) == 0)
        address = "0.0.0.0";
      if (!IsValidIPText(address, true)) {
        main().dialogs().Error(UiText(kTextBadAddress));
        continue;
      }
      p->IP = address;
    } else if (step == 2) {
      if (!main().IsNameUnique(answer, node)) {
        main().dialogs().Error(UiText(2012));
        continue;
      }
      p->name = answer.trimmed().toStdString();
    } else if (step == 3) {
      std::string port = answer.toStdString();
      if (!IsValidPortText(port)) {
        main().dialogs().Error(UiText(2004));
        continue;
      }
      // Uses the address stored in step 1. The text has passed IsValidPortText by now, so
      // std::stoi gets a number.
      if (!IsDomainAddressFree(model(), node, p->IP, std::stoi(port))) {
        main().dialogs().Error(UiText(2013));
        continue;
      }
      p->PortNo = std::stoi(port);
    }
    ++step;
    repeat = false;
  }
  main().SaveNode(node);
}

RNodeClientPanel* MakeDomainListPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main) {
  return new RDomainListPage(host, type, node, main);
}

}  // namespace adminui
