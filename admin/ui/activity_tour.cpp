// The activity pages with made-up sessions, logs, blocked addresses and a
// spy tab, and the kill dialog: a piece of the window tour.
#include "admin/ui/window_tour.h"

#include <QApplication>
#include <QLineEdit>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeWidget>

#include "admin/ui/activity_page.h"
#include "admin/ui/admin_window.h"
#include "admin/ui/dialogs.h"
#include "admin/ui/kill_dialog.h"
#include "admin/ui/memory_admin_model.h"
#include "admin/ui/server_tree.h"
#include "admin/ui/spy_page.h"
#include "admin/ui/ui_texts.h"
#include "admin/ui/wizard_form.h"

namespace adminui {
// Fills the model first and then lets the widgets show it, handing each state to LookAt under its
// own name. The server needs a child "Activity" and, under "Domains", a domain "main" with its own
// "Activity".
void TourActivityPages(RAdminWindow& window, RMemoryAdminModel& model, std::int32_t server, const TourLook& look) {
  const std::int32_t activity = ChildNamed(model, server, "Activity");
  const std::int32_t domain = ChildNamed(model, ChildNamed(model, server, "Domains"), "main");
  const std::int32_t domainActivity = ChildNamed(model, domain, "Activity");
  RActivityPayload& p = model.Activity(activity);
  p.local = true;
  // Four sessions for four looks: a TLS download at 42 percent with a quota, an upload with byte
  // credit, a user idle for 95 seconds with 7 files of credit, and an administration session.
  p.sessions = {
      "anna|main|2|192.168.1.20|anna-laptop.example.net|RETR linux.iso|/pub|/pub/linux.iso|1765700000|725|0|0|"
      "734003200|1843200|0|1702400|734003200|42|0|1|12|1|120.5|500|0|0|1|256|0|TLS_AES_256_GCM_SHA384|FileZ 3.66",
      "bob|main|3|10.0.0.6||STOR backup.tar|/in|/in/backup.tar|1765700100|310|0|52428800|0|980000|950000|0|"
      "52428800|0|3|0|14|0|0|0|2|10485760|0|0|0||",
      "carl|main|0|10.0.0.7||NOOP|/docs||1765699000|1890|95|1024|8192|0|0|0|0|0|1|2|15|0|0|0|1|7.000|0|0|0||lftp",
      "admin|Local Setup Domain|1|127.0.0.1|localhost|SITE MAINTENANCE|/||1765700200|40|2|0|0|0|0|0|0|0|0|0|16|0|0|"
      "0|0|0|0|0|0||",
  };
  // One entry of each kind: name known, lookup failed, and not looked up yet.
  p.blocked = {"203.0.113.9|840|3|scanner.example.org", "198.51.100.23|45|17|-", "10.0.0.99|600|1"};
  p.startupLog = {"Starting FTP Server...", "Using epoll - max. 65536 sockets",
                  "Domain \"main\" listening on 0.0.0.0 port 21", "Settings loaded from VeltoDaemon.ini"};
  window.treeWidget()->setCurrentItem(window.tree().ItemOf(activity));
  // The page is changed by events, so they must run before window.page() is read.
  SettleEvents();
  auto* page = dynamic_cast<RActivityPage*>(window.page());
  if (!page) return;
  // Must come before PayloadReady(4), which starts lookups. This resolver never answers, so the
  // nameless entry stays as it is and no real lookup is made.
  page->SetResolver([](const QString&, std::function<void(const QString&, bool)>) {});
  page->PayloadReady(1);
  page->PayloadReady(4);
  // Rows sort by ID, so this is session 12; Spy below opens its tab for the same one.
  page->usersList()->setCurrentItem(page->usersList()->topLevelItem(0));
  window.RunIdle();
  LookAt(window, look, "activity-users");

  page->tabs()->setCurrentWidget(page->banTab());
  window.RunIdle();
  LookAt(*page, look, "activity-blocked");
  page->tabs()->setCurrentWidget(page->sessionLogTab());
  window.RunIdle();
  page->PayloadReady(2);
  LookAt(*page, look, "activity-session-log");

  page->tabs()->setCurrentWidget(page->usersTab());
  page->Spy();
  // Spy has just added this entry to the payload, so the last one belongs to the new tab.
  RSpy& spy = p.spies.back();
  spy.logLines = {"C|USER anna", "R|331 Password required for anna.", "C|PASS ********", "R|230 User logged in.",
                  "C|CWD /pub", "R|250 CWD command successful. \"/pub\" is current directory.", "C|TYPE I",
                  "R|200 Type set to I.", "C|PASV", "R|227 Entering Passive Mode (192,168,1,5,195,80).",
                  "C|RETR linux.iso", "R|150 Opening BINARY mode data connection for linux.iso (734003200 Bytes)."};
  spy.transfers = {"0|1048576|1000|/pub/readme.txt", "0|52428800|4210|/pub/tools.zip", "1|2048|12|/in/notes.txt"};
  // The tick draws the log lines and files, the refill after it the figures.
  page->OnTimer();
  page->PayloadReady(1);
  LookAt(*page, look, "activity-spy");

  RKillStr answer;
  answer.ipMask = "192.168.1.20";
  RKillSelectDialog kill(&window, window.dialogs(), answer);
  LookAtDialog(kill, look, "kill-dialog");
  QString address = QStringLiteral("203.0.113.9");
  RWizardForm step(&window, window.dialogs(), UiText(5094), UiText(5095), UiText(5096), address, 0);
  LookAtDialog(step, look, "block-ip-step1");

  RActivityPayload& d = model.Activity(domainActivity);
  // Two lines in three are downloads, the rest completed transfers. The remainders stay one digit
  // long, so the times keep their form: i = 13 gives session 23 at 02:13:01.
  for (int i = 0; i < 40; ++i)
    d.domainLog.push_back("(" + std::to_string(10 + i) + ") 14.12.2026 02:1" + std::to_string(i % 10) +
                          ":0" + std::to_string(i % 6) + " - anna (192.168.1.20) > " +
                          (i % 3 ? "RETR /pub/file" + std::to_string(i) + ".dat" : std::string("226 Transfer complete.")));
  // Opens all parents of the node, from the nearest up to the root, before it is selected.
  for (QTreeWidgetItem* up = window.tree().ItemOf(domainActivity)->parent(); up; up = up->parent()) up->setExpanded(true);
  SettleEvents();
  window.treeWidget()->setCurrentItem(window.tree().ItemOf(domainActivity));
  SettleEvents();
  // Fetched anew, because the earlier pointer belongs to the server's page.
  if (auto* domainPage = dynamic_cast<RActivityPage*>(window.page())) {
    domainPage->tabs()->setCurrentWidget(domainPage->domainLogTab());
    // The idle pass draws the cached lines at once, so no PayloadReady(3) is needed.
    window.RunIdle();
    LookAt(window, look, "activity-domain-log");
  }
}

}  // namespace adminui
