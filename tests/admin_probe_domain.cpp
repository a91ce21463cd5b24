// The admin probe's domain settings commands:
//   domain-open <domain>         selects the local server's domain's
//                                settings page; prints "domain page"
//   domain-rule <A|D> <address>  adds an IP access rule and applies
//   domain-map <physical>|<mapped to>|<name>
//                                adds a virtual path through its wizard
//                                and applies
//   domain-link <folder>|<name>|<destination>
//                                adds a link through its wizard and
//                                applies
//   domain-greeting <text>       sets the greeting's reply text, applies
// Each change prints "domain applied" once Apply let the page go, or
// "domain refused" with the message shown.
#include <QLineEdit>
#include <QRadioButton>
#include <QTableWidget>
#include <QTreeWidget>

#include <cstdio>
#include <deque>
#include <memory>
#include <utility>

#include "admin/ui/domain_setup_page.h"
#include "admin/ui/ip_rule_list.h"
#include "admin/ui/path_link_lists.h"
#include "admin/ui/server_tree.h"
#include "admin/ui/wizard_form.h"
#include "tests/admin_probe_areas.h"

namespace {

std::string wanted;  // the domain whose settings page is kept shown; empty: none
bool announced = false;
// A change waits while the page is away (the window shows it anew after a
// save); given up after kPatienceTicks ticks of 50 ms.
std::string waiting;
int waitedTicks = 0;
constexpr int kPatienceTicks = 200;

adminui::RDomainSetupPage* Page(ProbeContext& probe) {
  return dynamic_cast<adminui::RDomainSetupPage*>(probe.window.page());
}

QTreeWidgetItem* Child(ProbeContext& probe, QTreeWidgetItem* parent, std::uint8_t type, const std::string& name = {}) {
  for (int i = 0; parent && i < parent->childCount(); ++i) {
    QTreeWidgetItem* child = parent->child(i);
    if (probe.model.GetNodeType(adminui::RServerTree::NodeOf(child)) != type) continue;
    if (name.empty() || child->text(0).toStdString() == name) return child;
  }
  return nullptr;
}

void Say(const char* text, const std::string& detail = {}) {
  std::printf("domain %s%s%s\n", text, detail.empty() ? "" : " ", detail.c_str());
  std::fflush(stdout);
}

void ApplyAndSay(ProbeContext& probe, adminui::RDomainSetupPage& page) {
  probe.dialogs.messages.clear();
  if (page.Apply()) Say("applied");
  else Say("refused", probe.dialogs.messages.empty() ? "" : probe.dialogs.messages.back().text.toStdString());
}

}  // namespace

bool DomainProbeCommand(ProbeContext& probe, const std::string& line) {
  const std::size_t space = line.find(' ');
  const std::string word = line.substr(0, space);
  const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
  if (word == "domain-open") {
    wanted = rest;
    announced = false;
    probe.holdsSelection = true;
    return true;
  }
  // Only this area's words: other areas have domain-... commands too.
  if (word != "domain-rule" && word != "domain-map" && word != "domain-link" && word != "domain-greeting")
    return false;
  adminui::RDomainSetupPage* page = Page(probe);
  if (!page) {
    waiting = line;
    waitedTicks = 0;
    return true;
  }
  if (word == "domain-rule" && rest.size() > 2) {
    (rest[0] == 'A' ? page->ipRules()->allowRadio() : page->ipRules()->denyRadio())->setChecked(true);
    page->ipRules()->ruleEdit()->setText(QString::fromStdString(rest.substr(2)));
    page->ipRules()->Add();
  } else if (word == "domain-map" || word == "domain-link") {
    // The wizard's three steps answered in order with Next.
    auto steps = std::make_shared<std::deque<QString>>();
    for (const QString& part : QString::fromStdString(rest).split('|')) steps->push_back(part);
    probe.dialogs.script = [steps](QDialog& dialog) {
      auto* form = dynamic_cast<adminui::RWizardForm*>(&dialog);
      if (!form || steps->empty()) return static_cast<int>(adminui::kCancel);
      form->editArea()->setText(steps->front());
      steps->pop_front();
      return static_cast<int>(adminui::kYes);
    };
    page->pathLinks()->AddEntry(word == "domain-map" ? 0 : 1);
    probe.dialogs.script = nullptr;
  } else if (word == "domain-greeting") {
    page->messageGrid()->item(0, 1)->setText(QString::fromStdString(rest));
  } else {
    Say("refused", "unknown command");
    return true;
  }
  ApplyAndSay(probe, *page);
  return true;
}

void DomainProbeTick(ProbeContext& probe) {
  if (wanted.empty()) return;
  if (adminui::RDomainSetupPage* page = Page(probe)) {
    if (!announced) {
      announced = true;
      page->UpdateActions();
      Say("page");
    }
    if (!waiting.empty()) DomainProbeCommand(probe, std::exchange(waiting, std::string()));
    return;
  }
  if (!waiting.empty() && ++waitedTicks > kPatienceTicks) {
    waiting.clear();
    Say("refused", "no page");
  }
  // Down the tree, expanding as it fills: local server, domains, the
  // domain, its settings node.
  QTreeWidgetItem* root = probe.window.treeWidget()->topLevelItem(0);
  QTreeWidgetItem* local = Child(probe, root, kNodeLocalServer);
  QTreeWidgetItem* domains = Child(probe, local, kNodeDomains);
  QTreeWidgetItem* domain = Child(probe, domains, kNodeDomain, wanted);
  QTreeWidgetItem* settings = Child(probe, domain, kNodeDomainSettings);
  for (QTreeWidgetItem* item : {local, domains, domain})
    if (item && !item->isExpanded()) item->setExpanded(true);
  if (settings && probe.window.treeWidget()->currentItem() != settings) probe.window.treeWidget()->setCurrentItem(settings);
}
