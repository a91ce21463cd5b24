// VeltoAdmin's main window with every page, on the local server of the
// program folder given, for the activity pages' end-to-end test:
//   admin_probe_activity <program folder>
// Commands on stdin, one a line (the dialogs they open are answered):
//   expand                      keeps every tree item expanded until a select
//   select <caption>/<caption>  selects the tree item at that path
//   tab <caption>               shows the activity page's tab
//   auto                        checks both "Auto reload" boxes
//   spy <user>                  spies on the user's session
//   message <user> <text>       sends the user a message
//   kick <user> <note>          kicks the user's session with a note
//   block <address> <minutes>   adds a blocked address
//   unblock <address>           removes a blocked address
// and prints what changes, at most every 100 ms:
//   node <caption>              a tree item, the first time it shows
//   page                        an activity page is shown
//   users <row>;<row>...        the users list: a row's columns and its
//                               session's address, joined by '|'
//   bans <address>...           the blocked addresses, blank-separated
//   spy <line>                  each new line of a spy tab's log
//   spyfile <row>               a spy tab's file list when it changes: each
//                               file's type, name and size joined by '|'
//   domlog <line>               each new line of the domain log
//   timed <text>                a message box the window showed (errors)
// Ends on end of input.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "admin/client/admin_codecs.h"
#include "admin/ui/activity_page.h"
#include "admin/ui/admin_window.h"
#include "admin/ui/client_admin_model.h"
#include "admin/ui/kill_dialog.h"
#include "admin/ui/recording_dialogs.h"
#include "admin/ui/spy_page.h"
#include "admin/ui/wizard_form.h"
#include "tests/probe_input.h"
#include "tests/probe_window.h"

namespace {

using adminui::RActivityPage;

QTreeWidgetItem* ItemAt(QTreeWidget& tree, const QString& path) {
  QTreeWidgetItem* item = nullptr;
  for (const QString& caption : path.split('/')) {
    const int count = item ? item->childCount() : tree.topLevelItemCount();
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < count && !next; ++i) {
      QTreeWidgetItem* child = item ? item->child(i) : tree.topLevelItem(i);
      if (child->text(0) == caption) next = child;
    }
    if (!next) return nullptr;
    item = next;
  }
  return item;
}

bool SelectUser(RActivityPage& page, const QString& user) {
  page.tabs()->setCurrentWidget(page.usersTab());
  QTreeWidget* list = page.usersList();
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(1).compare(user, Qt::CaseInsensitive) == 0) {
      list->setCurrentItem(list->topLevelItem(i));
      list->topLevelItem(i)->setSelected(true);
      return true;
    }
  std::printf("no user %s\n", user.toStdString().c_str());
  return false;
}

// Prints the lines of a log view beyond those printed before.
void PrintNew(const char* kind, const QTextEdit* view, int& printed) {
  const QStringList lines = view->document()->isEmpty() ? QStringList() : view->toPlainText().split('\n');
  if (lines.size() < printed) printed = 0;
  for (int i = printed; i < lines.size(); ++i) std::printf("%s %s\n", kind, lines[i].toStdString().c_str());
  printed = static_cast<int>(lines.size());
}

}  // namespace

int main(int argc, char** argv) {
  RequireFolderArgument(argc, argv);
  QApplication app(argc, argv);
  ProbeWindow admin(argv[1]);
  auto& [settings, dialogs, services, model, window] = admin;
  window.resize(900, 600);

  const auto page = [&]() -> RActivityPage* { return dynamic_cast<RActivityPage*>(window.page()); };
  std::set<std::string> seen;
  bool expandAll = false;
  std::int32_t lastPage = 0;  // the node of the page shown; pages may reuse an address
  std::string lastUsers, lastBans;
  int spyPrinted = 0, domPrinted = 0;
  std::string lastSpyFiles;
  std::size_t timedPrinted = 0;
  const std::function<void(QTreeWidgetItem*)> visit = [&](QTreeWidgetItem* item) {
    if (seen.insert(item->text(0).toStdString()).second) std::printf("node %s\n", item->text(0).toStdString().c_str());
    if (expandAll && !item->isExpanded()) item->setExpanded(true);
    for (int i = 0; i < item->childCount(); ++i) visit(item->child(i));
  };
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (int i = 0; i < window.treeWidget()->topLevelItemCount(); ++i) visit(window.treeWidget()->topLevelItem(i));
    for (; timedPrinted < dialogs.timed.size(); ++timedPrinted)
      std::printf("timed %s\n", dialogs.timed[timedPrinted].text.simplified().toStdString().c_str());
    RActivityPage* p = page();
    if (p && p->GetNode() != lastPage) {
      std::printf("page\n");
      lastUsers.clear();
      lastBans.clear();
      spyPrinted = domPrinted = 0;
    }
    lastPage = p ? p->GetNode() : 0;
    if (p) {
      std::string users;
      for (int i = 0; i < p->usersList()->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = p->usersList()->topLevelItem(i);
        QStringList columns;
        for (int c = 0; c < item->columnCount(); ++c) columns << item->text(c);
        // The record's address, whatever kind of address the column shows.
        const RActivityPayload* payload = model.GetActivityPayload(p->GetNode());
        const auto index = static_cast<std::size_t>(item->data(0, Qt::UserRole).toInt());
        if (payload && index < payload->sessions.size())
          columns << QString::fromStdString(SplitBarFields(payload->sessions[index])[adminui::kFieldAddress]);
        users += (i ? ";" : "") + columns.join('|').toStdString();
      }
      if (users != lastUsers) std::printf("users %s\n", users.c_str());
      lastUsers = users;
      std::string bans;
      for (int i = 0; i < p->banList()->topLevelItemCount(); ++i)
        bans += (i ? " " : "") + p->banList()->topLevelItem(i)->text(0).toStdString();
      if (bans != lastBans) std::printf("bans %s\n", bans.c_str());
      lastBans = bans;
      if (auto* spy = dynamic_cast<adminui::RSpyPage*>(p->tabs()->widget(p->tabs()->count() - 1))) {
        PrintNew("spy", spy->logView(), spyPrinted);
        std::string files;
        for (int i = 0; i < spy->fileList()->topLevelItemCount(); ++i) {
          const QTreeWidgetItem* item = spy->fileList()->topLevelItem(i);
          files += (i ? ";" : "") + QStringList{item->text(0), item->text(1), item->text(3)}.join('|').toStdString();
        }
        if (files != lastSpyFiles) std::printf("spyfile %s\n", files.c_str());
        lastSpyFiles = files;
      }
      PrintNew("domlog", p->domainLog(), domPrinted);
    }
    std::fflush(stdout);
  });
  watch.start(100);

  const auto input = ReadCommandLines([&](const std::string& text) {
    const QString line = QString::fromStdString(text).trimmed();
    const QString word = line.section(' ', 0, 0);
    const QString rest = line.section(' ', 1);
    const QString first = rest.section(' ', 0, 0);
    const QString tail = rest.section(' ', 1);
    if (word == "expand") expandAll = true;
    if (word == "select") {
      expandAll = false;  // expanding moves the selection
      if (QTreeWidgetItem* item = ItemAt(*window.treeWidget(), rest)) window.treeWidget()->setCurrentItem(item);
      else std::printf("no node %s\n", rest.toStdString().c_str());
    }
    RActivityPage* p = page();
    if (!p) {
      std::fflush(stdout);
      return;
    }
    if (word == "tab") {
      for (int i = 0; i < p->tabs()->count(); ++i)
        if (p->tabs()->tabText(i) == rest) p->tabs()->setCurrentIndex(i);
    } else if (word == "auto") {
      p->autoCheck()->setChecked(true);
      p->autoBanCheck()->setChecked(true);
    } else if (word == "spy" && SelectUser(*p, rest)) {
      p->Spy();
    } else if (word == "message" && SelectUser(*p, first)) {
      dialogs.script = [&](QDialog& d) {
        static_cast<adminui::RWizardForm&>(d).editArea()->setText(tail);
        return adminui::kYes;
      };
      p->SendMessage();
    } else if (word == "kick" && SelectUser(*p, first)) {
      dialogs.script = [&](QDialog& d) {
        static_cast<adminui::RKillSelectDialog&>(d).messageEdit()->setText(tail);
        return adminui::kOk;
      };
      p->Kill();
    } else if (word == "block") {
      p->tabs()->setCurrentWidget(p->banTab());
      int step = 0;
      dialogs.script = [&](QDialog& d) {
        static_cast<adminui::RWizardForm&>(d).editArea()->setText(step++ == 0 ? first : tail);
        return adminui::kYes;
      };
      p->AddBlock();
    } else if (word == "unblock") {
      p->tabs()->setCurrentWidget(p->banTab());
      for (int i = 0; i < p->banList()->topLevelItemCount(); ++i)
        if (p->banList()->topLevelItem(i)->text(0) == rest) p->banList()->setCurrentItem(p->banList()->topLevelItem(i));
      p->RemoveBlock();
    }
    std::fflush(stdout);
  });
  return QApplication::exec();
}
