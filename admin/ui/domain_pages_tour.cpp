// The domain settings page on each of its tabs, with made-up settings, and
// the questions of its wizards: a piece of the window tour.
#include "admin/ui/window_tour.h"

#include <QCoreApplication>
#include <QTabWidget>
#include <QTreeWidget>

#include <memory>

#include "admin/client/domain_setup_payload.h"
#include "admin/ui/admin_window.h"
#include "admin/ui/domain_setup_page.h"
#include "admin/ui/ip_rule_list.h"
#include "admin/ui/memory_admin_model.h"
#include "admin/ui/recording_dialogs.h"
#include "admin/ui/server_tree.h"
#include "admin/ui/ui_texts.h"
#include "admin/ui/wizard_form.h"

namespace adminui {
namespace {

// Made-up settings in the form in which the payload stores them: fields of a rule, mapping or link
// are joined by bars, and the page splits them for display. Rotation 1 selects the Daily button.
std::unique_ptr<RDomainSetupPayload> ShownSettings() {
  auto p = std::make_unique<RDomainSetupPayload>(kNodeDomainSettings, "Settings");
  p->ReplyHello = "Welcome to the main domain";
  p->ReplySYST = "UNIX Type: L8";
  p->SignOnFile = "C:\\ftp\\messages\\welcome.txt";
  p->Logfile = "C:\\ftp\\logs\\main-%Y%N%D.log";
  p->LogIPDontLog = "10.0.0.1|10.0.0.2";
  p->Logging = true;
  p->rotation = 1;
  p->MaxNrUsers = 50;
  p->CacheTTL = 600;
  p->IPPassive = "0.0.0.0";
  p->RatioFree = {"*.nfo", "index.html", "readme.txt"};
  p->IPAccess = {"D|192.168.1.13", "A|192.168.1.*", "A|10.0.0.1-10.0.0.99", "D|*"};
  p->VirPath = {"C:\\ftp\\shared|%HOME%|shared", "D:\\archive|C:\\ftp\\pub|archive"};
  p->Link = {"|readme|C:\\ftp\\pub\\readme.txt", "%HOME%|incoming|C:\\ftp\\incoming"};
  return p;
}

}  // namespace

// Opens the settings page of the given domain, passes each tab to look and then each wizard
// question. The settings must be delivered before the node is selected, so that the page has
// values to show. Without a settings page it returns and no picture is taken.
void TourDomainPages(RAdminWindow& window, RMemoryAdminModel& model, RRecordingDialogs& dialogs,
                     std::int32_t domain, const TourLook& look) {
  // The domain's own sub-nodes, shown expanded.
  model.DeliverChildren(domain, {}, 1);
  // The sub-nodes appear through queued events, so the search below has to wait for them.
  SettleEvents();
  std::int32_t settings = 0;
  for (const NodeRef& c : model.GetChildren(domain))
    if (model.GetNodeType(c.id) == kNodeDomainSettings) settings = c.id;
  model.DeliverPayload(settings, ShownSettings());
  SettleEvents();
  window.treeWidget()->setCurrentItem(window.tree().ItemOf(settings));
  SettleEvents();
  auto* page = dynamic_cast<RDomainSetupPage*>(window.page());
  if (!page) return;
  const char* tabs[6] = {"domain-settings-general", "domain-settings-ip-access", "domain-settings-messages",
                         "domain-settings-logging", "domain-settings-ratios", "domain-settings-advanced"};
  for (int i = 0; i < 6; ++i) {
    page->tabs()->setCurrentIndex(i);
    // The second rule is selected, so the picture shows the list with a chosen row.
    if (i == 1) page->ipRules()->list()->setCurrentItem(page->ipRules()->list()->topLevelItem(1));
    // Lets the window's idle work catch up with the new tab before the picture is taken.
    window.RunIdle();
    LookAt(window, look, tabs[i]);
  }
  // Puts the General tab back in front, where the loop started.
  page->tabs()->setCurrentIndex(0);

  struct Step {
    int title;
    unsigned options;
    const char* answer;
    const char* name;
  } const steps[] = {
      {5100, wfBrowseFolder, "C:\\ftp\\shared", "wizard-mapping-step1"},
      {5103, wfPrevious | wfBrowseFolder, "%HOME%", "wizard-mapping-step2"},
      {5106, wfPrevious | wfFinish, "shared", "wizard-mapping-step3"},
      {5109, wfOptional | wfBrowseFolder, "", "wizard-link-step1"},
      {5112, wfPrevious, "readme", "wizard-link-step2"},
      {5115, wfPrevious | wfBrowseFolder, "C:\\ftp\\pub\\readme.txt", "wizard-link-step3"},
      {5025, wfFinish | wfBrowseFile, "*.nfo", "question-ratio-free-file"},
  };
  // Each question uses three texts in a row, title, title + 1 and title + 2: the first step takes
  // 5100 to 5102, the next starts at 5103. The answer is a new string for each form, because the
  // form works on the caller's string.
  for (const Step& s : steps) {
    QString answer = QString::fromUtf8(s.answer);
    RWizardForm form(&window, dialogs, UiText(s.title), UiText(s.title + 1), UiText(s.title + 2), answer, s.options);
    LookAtDialog(form, look, s.name);
  }
}

}  // namespace adminui
