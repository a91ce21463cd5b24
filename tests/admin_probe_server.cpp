// The administration probe's commands for the server-level setup pages
// (one line each, fields after the word joined by '|'):
//   select <name>|<name>|...   selects the tree item at that path of names
//                              from the servers root, expanding on the way;
//                              prints "page <form>" once its page shows
//   wizard <answer>|...        the answers of the next wizard steps, in
//                              order: a text, "1"/"0" for Yes/No, "<keep>"
//                              for what the step shows, "<prev>" for
//                              Previous, "<cancel>" for Cancel; each step
//                              prints "step <caption>", each message box
//                              "message <its lines joined by " / ">", each
//                              timed message "timed <the same>"
//   settings <Box>=<text>|...  types into the server settings page and
//                              clicks its Apply button; prints "applied 1",
//                              or "applied 0" when the page kept its changes
//   new-domain                 runs the domain list's new-domain wizard;
//                              prints "wizard done"
//   domain <Box>=<text>|...    types into the domain page or the domain
//                              settings page, clicks Apply
//   fields <Box>=<text>|...    the same on any page shown
//   domain-offline, domain-online   the domain page's buttons
//   new-server                 runs the servers root's add-server wizard;
//                              prints "wizard done"
//   add-rule <path>            adds a directory rule on the user or group
//                              page shown and clicks Apply; prints
//                              "applied 1" or "applied 0"
//   shown [<Box>]              prints "shown <Apply enabled 1|0> <text>":
//                              the box's text, or without one the paths of
//                              the directory rules of the user or group
//                              page shown joined by '|'
// A domain page prints "domain-state <its state text>" whenever that
// changes.
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <deque>

#include "admin/ui/dir_rules_editor.h"
#include "admin/ui/domain_list_page.h"
#include "admin/ui/domain_page.h"
#include "admin/ui/domain_setup_page.h"
#include "admin/ui/group_page.h"
#include "admin/ui/server_list_page.h"
#include "admin/ui/server_setup_page.h"
#include "admin/ui/user_page.h"
#include "admin/ui/wizard_form.h"
#include "tests/admin_probe_areas.h"

namespace {

using adminui::RWizardForm;

std::deque<QString> wizardAnswers;
QStringList pendingPath;
std::size_t messagesShown = 0;
std::size_t timedShown = 0;
QString lastPage;
QString lastDomainState;

void Print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int AnswerStep(RWizardForm& form) {
  Print("step " + form.windowTitle().toStdString());
  if (wizardAnswers.empty()) return adminui::kCancel;
  const QString answer = wizardAnswers.front();
  wizardAnswers.pop_front();
  if (answer == QLatin1String("<cancel>")) return adminui::kCancel;
  if (answer == QLatin1String("<prev>")) return adminui::kNo;
  if (answer != QLatin1String("<keep>")) {
    if (!form.choiceList()->isHidden()) {
      if (form.choiceList()->isEditable()) form.choiceList()->setEditText(answer);
      else form.choiceList()->setCurrentIndex(form.choiceList()->findText(answer));
    } else if (!form.yesRadio()->isHidden()) {
      (answer == QLatin1String("1") ? form.yesRadio() : form.noRadio())->setChecked(true);
    } else {
      form.editArea()->setText(answer);
    }
  }
  return adminui::kYes;
}

// Box=text pairs into the page's line edits by name; false when one is missing.
bool Type(QWidget* page, const QString& fields) {
  for (const QString& pair : fields.split('|', Qt::SkipEmptyParts)) {
    const qsizetype at = pair.indexOf('=');
    auto* edit = page->findChild<QLineEdit*>(pair.left(at));
    if (!edit) return false;
    edit->setText(pair.mid(at + 1));
    Q_EMIT edit->textEdited(edit->text());  // as typing tells the page
  }
  return true;
}

// The page's Apply button: named on the settings pages, by its caption on
// the account pages.
QPushButton* ApplyButton(adminui::RNodeClientPanel* page) {
  if (!page) return nullptr;
  if (auto* named = page->findChild<QPushButton*>(QStringLiteral("ApplyBtn"))) return named;
  for (QPushButton* button : page->findChildren<QPushButton*>())
    if (button->text() == QLatin1String("&Apply")) return button;
  return nullptr;
}

// The page's Apply button clicked once the idle update has enabled it;
// true when the page took its changes.
bool ClickApply(ProbeContext& probe, adminui::RNodeClientPanel* page) {
  if (!page) return false;
  probe.window.RunIdle();
  QPushButton* apply = ApplyButton(page);
  if (!apply || !apply->isEnabled()) return false;
  const QPointer<adminui::RNodeClientPanel> alive(page);
  apply->click();
  return alive && !alive->IsModified();
}

QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& name) {
  for (int i = 0; parent && i < parent->childCount(); ++i)
    if (parent->child(i)->text(0) == name) return parent->child(i);
  return nullptr;
}

// The directory rules of the user or group page shown, or nothing.
// Its tab is brought to the front: the rules change only there.
adminui::RDirRulesEditor* ShownRules(adminui::RNodeClientPanel* page) {
  auto* account = dynamic_cast<adminui::RAccountSetupPage*>(page);
  adminui::RDirRulesEditor* rules = nullptr;
  if (auto* user = dynamic_cast<adminui::RUserPage*>(page)) rules = user->dirRules();
  if (auto* group = dynamic_cast<adminui::RGroupPage*>(page)) rules = group->dirRules();
  if (rules) account->tabs()->setCurrentWidget(rules);
  return rules;
}

}  // namespace

bool ServerPagesCommand(ProbeContext& probe, const std::string& line) {
  const QString text = QString::fromStdString(line);
  const QString word = text.section(' ', 0, 0);
  const QString rest = text.section(' ', 1);
  if (word == "select") {
    pendingPath = rest.split('|');
    return true;
  }
  if (word == "wizard") {
    for (const QString& answer : rest.split('|')) wizardAnswers.push_back(answer);
    probe.dialogs.script = [](QDialog& d) {
      auto* form = dynamic_cast<RWizardForm*>(&d);
      return form ? AnswerStep(*form) : static_cast<int>(adminui::kCancel);
    };
    return true;
  }
  adminui::RNodeClientPanel* page = probe.window.page();
  if (word == "settings") {
    auto* setup = dynamic_cast<adminui::RServerSetupPage*>(page);
    Print(std::string("applied ") + (setup && Type(setup, rest) && ClickApply(probe, setup) ? "1" : "0"));
    return true;
  }
  if (word == "domain") {
    adminui::RNodeClientPanel* domain = dynamic_cast<adminui::RDomainPage*>(page);
    if (!domain) domain = dynamic_cast<adminui::RDomainSetupPage*>(page);
    Print(std::string("applied ") + (domain && Type(domain, rest) && ClickApply(probe, domain) ? "1" : "0"));
    return true;
  }
  if (word == "fields") {
    Print(std::string("applied ") + (page && Type(page, rest) && ClickApply(probe, page) ? "1" : "0"));
    return true;
  }
  if (word == "domain-offline" || word == "domain-online") {
    if (auto* domain = dynamic_cast<adminui::RDomainPage*>(page)) domain->PutOnline(word == "domain-online");
    return true;
  }
  if (word == "new-domain") {
    if (auto* list = dynamic_cast<adminui::RDomainListPage*>(page)) list->NewDomain();
    Print("wizard done");
    return true;
  }
  if (word == "new-server") {
    probe.window.treeWidget()->setCurrentItem(probe.window.treeWidget()->topLevelItem(0));
    // The page follows the selection from the event loop.
    QDeadlineTimer deadline(10000);
    while (!dynamic_cast<adminui::RServerListPage*>(probe.window.page()) && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (auto* list = dynamic_cast<adminui::RServerListPage*>(probe.window.page())) list->NewServer();
    Print("wizard done");
    return true;
  }
  if (word == "add-rule") {
    adminui::RDirRulesEditor* rules = ShownRules(page);
    if (rules) {
      wizardAnswers.push_back(rest);
      probe.dialogs.script = [](QDialog& d) {
        auto* form = dynamic_cast<RWizardForm*>(&d);
        return form ? AnswerStep(*form) : static_cast<int>(adminui::kCancel);
      };
      rules->AddRule();
      wizardAnswers.clear();
    }
    Print(std::string("applied ") + (rules && ClickApply(probe, page) ? "1" : "0"));
    return true;
  }
  if (word == "shown") {
    QString shown;
    if (rest.isEmpty()) {
      if (adminui::RDirRulesEditor* rules = ShownRules(page)) {
        QStringList paths;
        for (int i = 0; i < rules->ownCount(); ++i) paths << rules->list()->topLevelItem(i)->text(0);
        shown = paths.join('|');
      }
    } else if (auto* box = page ? page->findChild<QLineEdit*>(rest) : nullptr) {
      shown = box->text();
    }
    probe.window.RunIdle();
    QPushButton* apply = ApplyButton(page);
    Print(std::string("shown ") + (apply && apply->isEnabled() ? "1 " : "0 ") + shown.toStdString());
    return true;
  }
  return false;
}

void ServerPagesTick(ProbeContext& probe) {
  const auto& messages = probe.dialogs.messages;
  for (; messagesShown < messages.size(); ++messagesShown)
    Print("message " + messages[messagesShown].text.split('\n').join(QStringLiteral(" / ")).toStdString());
  const auto& timed = probe.dialogs.timed;
  timedShown = std::min(timedShown, timed.size());  // another area may have taken them
  for (; timedShown < timed.size(); ++timedShown)
    Print("timed " + timed[timedShown].text.split('\n').join(QStringLiteral(" / ")).toStdString());
  const QString shown = probe.window.page() ? probe.window.page()->objectName() : QString();
  if (shown != lastPage) {
    lastPage = shown;
    lastDomainState.clear();
    Print("page " + shown.toStdString());
  }
  if (auto* domain = dynamic_cast<adminui::RDomainPage*>(probe.window.page())) {
    const QString state = domain->stateLabel()->text();
    if (!state.isEmpty() && state != lastDomainState) {
      lastDomainState = state;
      Print("domain-state " + state.toStdString());
    }
  }
  if (pendingPath.isEmpty()) return;
  QTreeWidgetItem* item = probe.window.treeWidget()->topLevelItem(0);
  for (const QString& name : pendingPath) {
    if (!item->isExpanded()) item->setExpanded(true);
    item = Child(item, name);
    if (!item) return;  // not listed yet: the next tick looks again
  }
  probe.window.treeWidget()->setCurrentItem(item);
  pendingPath.clear();
}
