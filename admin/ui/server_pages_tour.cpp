// The servers root's list, the server settings page on each tab, the
// domain list and domain pages, and every step of the new-domain,
// new-server and first-run wizards: a piece of the window tour.
#include "admin/ui/window_tour.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <deque>

#include "admin/client/domain_payload.h"
#include "admin/client/server_setup_payload.h"
#include "admin/client/wizard_payload.h"
#include "admin/ui/admin_window.h"
#include "admin/ui/dialogs.h"
#include "admin/ui/domain_list_page.h"
#include "admin/ui/domain_page.h"
#include "admin/ui/master_wizard.h"
#include "admin/ui/memory_admin_model.h"
#include "admin/ui/recording_dialogs.h"
#include "admin/ui/server_list_page.h"
#include "admin/ui/server_setup_page.h"
#include "admin/ui/server_tree.h"
#include "admin/ui/wizard_form.h"

namespace adminui {
namespace {

// Answers a wizard's steps from a list, saving each step as it opens.
void ScriptSteps(RRecordingDialogs& dialogs, const TourLook& look, const QString& prefix,
                 std::deque<QString>& answers) {
  // The script keeps references to look and answers, so both must outlive the dialogs it handles.
  // The step counter belongs to the lambda, so each call of ScriptSteps numbers its pictures from
  // 1 again.
  dialogs.script = [&look, prefix, &answers, step = 0](QDialog& d) mutable {
    auto* form = dynamic_cast<RWizardForm*>(&d);
    // A dialog of another kind, or a step beyond the end of the list, is cancelled, which ends a
    // wizard that asks more than was planned instead of letting it run on.
    if (!form || answers.empty()) return static_cast<int>(kCancel);
    const QString answer = answers.front();
    answers.pop_front();
    // A null answer means that the step is drawn and accepted just as the wizard filled it; an
    // empty but non-null string would overwrite the box.
    if (!answer.isNull()) {
      if (!form->choiceList()->isHidden()) form->choiceList()->setCurrentText(answer);
      else if (!form->yesRadio()->isHidden()) (answer == "1" ? form->yesRadio() : form->noRadio())->setChecked(true);
      else form->editArea()->setText(answer);
    }
    // Drawn after the answer is filled in, so the picture shows it. The number is padded to two
    // digits so that file names sort in step order: the thirteenth step of "first-run-b" gives
    // "first-run-b-step-13", after "-step-09".
    LookAtDialog(d, look, QStringLiteral("%1-step-%2").arg(prefix).arg(++step, 2, 10, QLatin1Char('0')));
    return static_cast<int>(kYes);
  };
}

}  // namespace

// Most stops select a tree node, run the pending events and cast the window's page to the type
// they expect; a page of another type is passed over. The stops share one window and model, so
// what an earlier stop puts there is still present for the later ones.
void TourServerPages(RAdminWindow& window, RMemoryAdminModel& model, RRecordingDialogs& dialogs,
                     const TourLook& look) {
  const std::int32_t root = RServerTree::NodeOf(window.treeWidget()->topLevelItem(0));
  const std::int32_t local = ChildNamed(model, root, "<< Local Server >>");
  model.SetConnectState(local, kConnLoggedIn, 1);
  // The two domains are delivered for the server itself but looked up under its Domains node, so
  // the events have to be settled before the lookups below.
  model.DeliverChildren(local, {{kNodeDomain, "Main"}, {kNodeDomain, "Archive"}}, 1);
  SettleEvents();
  const std::int32_t domains = ChildNamed(model, local, "Domains");
  const std::int32_t mainDomain = ChildNamed(model, domains, "Main");
  const std::int32_t archive = ChildNamed(model, domains, "Archive");
  // The payloads are filled directly in the model before their pages are opened. Main gets the
  // dynamic DNS values and Archive the ODBC ones, and each is later drawn on the tab that shows
  // them.
  auto* m = dynamic_cast<RDomainPayload*>(model.GetPayload(mainDomain));
  m->IP = "0.0.0.0";
  m->PortNo = 21;
  m->sslOption = 1;
  m->DynDNSEnable = true;
  m->DynIPName = "ftp.example.net";
  m->DynIPAddress = "203.0.113.7";
  auto* a = dynamic_cast<RDomainPayload*>(model.GetPayload(archive));
  a->IP = "10.0.0.7";
  a->PortNo = 2121;
  a->storage = 2;
  a->ODBCSource = {"VeltoUsers", "velto", "secret"};
  a->ODBCTables = {"Users", "Groups", "UserDirs", "GroupDirs", "UserIPs", "GroupIPs"};
  a->ODBCColumns[0] = "RuleNo";
  a->ODBCColumns[1] = "Name";
  a->ODBCColumns[2] = "Password";

  // The servers root's list.
  window.treeWidget()->setCurrentItem(window.tree().ItemOf(root));
  SettleEvents();
  window.RunIdle();
  LookAt(window, look, QStringLiteral("server-list-page"));

  // The server settings page, each tab.
  const std::int32_t settingsNode = ChildNamed(model, local, "Settings");
  window.treeWidget()->setCurrentItem(window.tree().ItemOf(settingsNode));
  model.DeliverPayload(settingsNode);
  auto* s = dynamic_cast<RServerSetupPayload*>(model.GetPayload(settingsNode));
  s->local = true;
  // Values that the page converts: 1536 bytes show as 1.5 KBytes, a block of 300 seconds as 5
  // minutes, and port 40000 with a range of 50 as 40000 to 40049.
  s->SpeedLimitUp = 1536;
  s->MaxNrUsers = 50;
  s->AntiHammer = true;
  s->AntiHammerBlock = 300;
  s->PASVPortStart = 40000;
  s->PASVPortRange = 50;
  s->DirCacheHitRate = 42;
  s->CertCommon = "ftp.example.net";
  s->CertEmail = "admin@example.net";
  s->CertOrganization = "Example Ltd";
  s->CertCountry = "NL";
  s->certificate = true;
  // Each entry holds the cache list's six columns in order: hits, idle, size, path, user and
  // domain. The first one has 12 hits, 5 idle and a size of 2048.
  s->cacheEntries = {"12|5|2048|/pub/releases|bob|Main", "3|40|512|/incoming|anonymous|Main",
                     "7|2|10240|/archive/2026|ann|Archive"};
  SettleEvents();
  window.RunIdle();
  if (auto* page = dynamic_cast<RServerSetupPage*>(window.page())) {
    // Part 1 is the cache information; the page fills its list from cacheEntries on it, provided
    // that its cache switch is on.
    page->PayloadReady(1);
    LookAt(window, look, QStringLiteral("server-settings-general"));
    const char* tabs[] = {"general", "certificate", "dir-cache", "advanced"};
    // The names in tabs follow the order in which the page adds its sheets, because the index
    // serves both.
    for (int i = 0; i < 4; ++i) {
      page->tabs()->setCurrentIndex(i);
      window.RunIdle();
      LookAt(*page, look, QStringLiteral("server-settings-%1").arg(tabs[i]));
    }
    // A whole subject typed for a server without a certificate: what the
    // page says when it applies.
    s->certificate = false;
    // The payload already gave common name, e-mail, organization and country; these three complete
    // the seven, since Apply refuses a subject that is only partly filled.
    for (const char* box : {"SSLUnitEdt", "SSLCityEdt", "SSLStateEdt"}) page->edit(box)->setText(QStringLiteral("x"));
    dialogs.messages.clear();
    if (page->Apply() && !dialogs.messages.empty()) {
      const RRecordingDialogs::Shown said = dialogs.messages.back();
      LookAtDialog(*MakeMessageBox(&window, said.text, said.kind, Buttons::kOk), look,
                   QStringLiteral("server-settings-no-certificate"));
    }
    page->tabs()->setCurrentIndex(0);
  }

  // The domain list, the domain page and its tabs.
  window.treeWidget()->setCurrentItem(window.tree().ItemOf(domains));
  SettleEvents();
  window.RunIdle();
  LookAt(window, look, QStringLiteral("domain-list-page"));
  window.treeWidget()->setCurrentItem(window.tree().ItemOf(mainDomain));
  SettleEvents();
  window.RunIdle();
  if (auto* page = dynamic_cast<RDomainPage*>(window.page())) {
    LookAt(window, look, QStringLiteral("domain-page"));
    page->tabs()->setCurrentIndex(2);
    LookAt(*page, look, QStringLiteral("domain-page-dynamic-dns"));
  }
  window.treeWidget()->setCurrentItem(window.tree().ItemOf(archive));
  SettleEvents();
  window.RunIdle();
  if (auto* page = dynamic_cast<RDomainPage*>(window.page())) {
    page->tabs()->setCurrentIndex(1);
    LookAt(*page, look, QStringLiteral("domain-page-odbc"));
  }

  // The new-domain wizard, on the domain list.
  window.treeWidget()->setCurrentItem(window.tree().ItemOf(domains));
  SettleEvents();
  if (auto* list = dynamic_cast<RDomainListPage*>(window.page())) {
    // Answers are matched to steps by position alone, here and in the lists below: a step added to
    // a wizard shifts all the answers after it.
    std::deque<QString> answers{QString(), QStringLiteral("Shop"), QStringLiteral("2100"),
                                QStringLiteral("Store in .INI file")};
    ScriptSteps(dialogs, look, QStringLiteral("new-domain"), answers);
    list->NewDomain();
  }
  SettleEvents();

  // The new-server wizard, on the servers root.
  window.treeWidget()->setCurrentItem(window.tree().ItemOf(root));
  SettleEvents();
  if (auto* list = dynamic_cast<RServerListPage*>(window.page())) {
    std::deque<QString> answers{QStringLiteral("ftp.example.org"), QStringLiteral("21"), QStringLiteral("Mirror"),
                                QStringLiteral("admin"), QStringLiteral("secret")};
    ScriptSteps(dialogs, look, QStringLiteral("new-server"), answers);
    list->NewServer();
  }
  SettleEvents();

  // The first-run wizard, both stages, every step.
  std::deque<QString> first{QString(), QStringLiteral("1"), QString()};
  ScriptSteps(dialogs, look, QStringLiteral("first-run-a"), first);
  RMasterWizard(window, &window).Run(RMasterWizard::kFirstStage, nullptr);
  RMWizPayload answers(kNodeWizard, "Master Wizard");
  std::deque<QString> second{QStringLiteral("192.168.1.20"), QString(), QStringLiteral("0"), QStringLiteral("1"),
                             QStringLiteral("/srv/ftp/pub"), QStringLiteral("1"), QStringLiteral("1"),
                             QStringLiteral("alice"), QStringLiteral("secret"), QStringLiteral("/srv/ftp/alice"),
                             QStringLiteral("0"), QStringLiteral("Domain Administrator"), QString()};
  ScriptSteps(dialogs, look, QStringLiteral("first-run-b"), second);
  RMasterWizard(window, &window, local).Run(RMasterWizard::kSecondStage, &answers);
  // The script still refers to the local deques, so it is taken off before they go out of scope.
  dialogs.script = nullptr;
  // The stored result is made by hand, with one account whose login was not tried and one whose
  // login was refused, so that the message drawn covers both cases.
  RWizardStored stored{.code = 220, .text = "Wizard settings saved",
                       .accounts = {{"Anonymous", true, false, RWizardStored::Login::kNotTried, {}},
                                    {"alice", true, true, RWizardStored::Login::kRefused,
                                     "530 Not logged in, home directory does not exist."}},
                       .loginAt = "127.0.0.1:21"};
  MessageKind kind{};
  const QString outcome = MasterWizardOutcome(stored, &kind);
  LookAtDialog(*MakeMessageBox(&window, outcome, kind, Buttons::kOk), look, QStringLiteral("first-run-stored"));
  window.SetMenuImagesOption(false);
}

}  // namespace adminui
