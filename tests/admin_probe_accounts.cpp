/*
 * Carries out the probe's account commands (group-new, user-new, user-set, user-delete) by working
 * the administration window's own pages and dialogs. Run parses a line, waits for the tree node it
 * needs, brings up that node's page, prepares the dialog answers and then triggers the page's
 * action. Waiting runs the event loop from inside the command, so timers and other events are
 * handled meanwhile. The outcome is printed as a "done" or "error" line, after the messages the
 * pages showed.
 */
#include "tests/admin_probe_accounts.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "admin/ui/account_fields.h"
#include "admin/ui/account_list_page.h"
#include "admin/ui/admin_window.h"
#include "admin/ui/dir_rules_editor.h"
#include "admin/ui/recording_dialogs.h"
#include "admin/ui/server_tree.h"
#include "admin/ui/user_page.h"
#include "admin/ui/wizard_form.h"

namespace probe_accounts {
namespace {

// Set by the first account command; nothing here clears it again.
bool inUse = false;

// Runs the event loop until done holds, at most 120 seconds: a busy machine
// may take long to show a page, and nothing waits longer than it must.
bool WaitFor(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done() && std::chrono::steady_clock::now() < end) {
    // Handles events for up to 20 ms; the short sleep after it keeps an idle wait from taking a
    // whole processor.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Asks once more, so a condition met in the last round still counts. This also means done is
  // called again after it held, so it must bear repeating.
  return done();
}

// Holds references only and is made anew for each command; the window, model and dialogs must
// outlive it.
class Driver {
 public:
  Driver(adminui::RAdminWindow& window, adminui::RAdminModel& model, adminui::RRecordingDialogs& dialogs)
      : window_(window), model_(model), dialogs_(dialogs) {}

  // The first domain of the local server, and its list nodes.
  std::int32_t ListNode(std::uint8_t type) {
    // Walks root, local server, domains node, domain, list, starting afresh each round so that
    // nodes appearing late are found. The first list of the wanted type wins; 0 means none came in
    // time.
    std::int32_t found = 0;
    WaitFor([&] {
      for (const adminui::NodeRef& server : model_.GetChildren(Root()))
        if (model_.GetNodeType(server.id) == kNodeLocalServer)
          for (const adminui::NodeRef& domains : model_.GetChildren(server.id))
            if (model_.GetNodeType(domains.id) == kNodeDomains)
              for (const adminui::NodeRef& domain : model_.GetChildren(domains.id))
                for (const adminui::NodeRef& list : model_.GetChildren(domain.id))
                  if (model_.GetNodeType(list.id) == type) return (found = list.id) != 0;
      return false;
    });
    return found;
  }
  // Waits for a child of that name to appear; 0 after the time limit. Among children of the same
  // name the last one counts.
  std::int32_t Child(std::int32_t parent, const std::string& name) {
    std::int32_t found = 0;
    WaitFor([&] {
      for (const adminui::NodeRef& c : model_.GetChildren(parent))
        if (c.name == name) found = c.id;
      return found != 0;
    });
    return found;
  }
  template <typename Page>
  Page* Show(std::int32_t node) {
    // Selects the node again each round until its page is up. The node is compared as well as the
    // type, because a page of the same type may belong to another node.
    Page* page = nullptr;
    WaitFor([&] {
      page = dynamic_cast<Page*>(window_.page());
      if (page && page->GetNode() == node) return true;
      window_.SelectNode(node, true);
      return false;
    });
    // After a timeout page can still point to another node's page, which must not be handed out.
    return page && page->GetNode() == node ? page : nullptr;
  }
  // Answers the wizard's steps in order.
  void Answer(std::vector<QString> answers) {
    // Shared, because the script outlives this call and may be copied; every copy must go on
    // counting from the same step.
    auto step = std::make_shared<std::size_t>(0);
    dialogs_.script = [answers, step](QDialog& d) {
      auto* wizard = dynamic_cast<adminui::RWizardForm*>(&d);
      // Any other dialog, and a step beyond the answers given, is cancelled, so an unexpected
      // question cannot be answered by mistake.
      if (!wizard || *step >= answers.size()) return static_cast<int>(adminui::kCancel);
      const QString& answer = answers[(*step)++];
      // A visible Yes button marks a yes/no step, where "0" means No and anything else Yes; the
      // other steps take the answer as text.
      if (!wizard->yesRadio()->isHidden()) (answer == "0" ? wizard->noRadio() : wizard->yesRadio())->setChecked(true);
      else wizard->editArea()->setText(answer);
      return static_cast<int>(adminui::kYes);
    };
  }
  std::string LastMessage() const {
    return dialogs_.messages.empty() ? std::string() : dialogs_.messages.back().text.toStdString();
  }

  adminui::RAdminWindow& window_;
  adminui::RAdminModel& model_;
  adminui::RRecordingDialogs& dialogs_;

 private:
  std::int32_t Root() { return adminui::RServerTree::NodeOf(window_.treeWidget()->topLevelItem(0)); }
};

// Qt's setText does not emit textEdited, so it is emitted by hand for the page to see the change
// as typing.
void Type(QLineEdit* edit, const QString& text) {
  edit->setText(text);
  Q_EMIT edit->textEdited(text);
}

// The user page's change for one key; false for an unknown key.
bool SetField(adminui::RUserPage& page, const std::string& key, const QString& value) {
  if (key == "pass") {
    Type(page.edit("PassEdt"), value);
  } else if (key == "loginfile") {
    // Typed key by key, as an administrator changes one box of the page.
    QLineEdit* box = page.edit("LoginFileEdt");
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, value);
  } else if (key == "groups") {
    Type(page.edit("GroupEdt"), value);
  } else if (key == "quota") {
    if (!page.check("QuotaChk")->isChecked()) page.check("QuotaChk")->click();
    Type(page.edit("MaxQuotaEdt"), value);
  } else if (key == "disable") {
    // A click toggles the box, so it is made only when the state differs: "1" switches it on, any
    // other value off.
    if (page.check("DisableChk")->isChecked() != (value == "1")) page.check("DisableChk")->click();
  } else if (key == "rights") {
    adminui::RDirRulesEditor* rules = page.dirRules();
    if (rules->ownCount() == 0) return false;
    // Made current before the boxes are compared, as the rights are changed on the first rule.
    rules->list()->setCurrentItem(rules->list()->topLevelItem(0));
    const QString wanted = adminui::RightsText(value);
    // A '-' at a place means the right is off, anything else on. The text must have at least
    // kRightPlaces characters, or at() goes past its end.
    for (int i = 0; i < adminui::kRightPlaces; ++i)
      if (rules->rightBox(i)->isChecked() != (wanted.at(i) != '-')) rules->rightBox(i)->click();
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool InUse() { return inUse; }

// True means the line was an account command, even when it failed; the failure shows only in the
// printed line. False leaves the line to others.
bool Run(adminui::RAdminWindow& window, adminui::RAdminModel& model, adminui::RRecordingDialogs& dialogs,
         const std::string& line) {
  std::istringstream in(line);
  std::string command, name;
  in >> command >> name;
  if (command != "group-new" && command != "user-new" && command != "user-set" && command != "user-delete") return false;
  // Set before the first wait, so that code run by the nested event loop already sees it.
  inUse = true;
  Driver d(window, model, dialogs);
  const auto report = [&](bool ok, const std::string& why) {
    // What the pages showed on the way, for a reader of a failed run.
    for (const auto& t : dialogs.timed) std::printf("timed %s\n", t.text.toStdString().c_str());
    for (const auto& t : dialogs.messages) std::printf("message %s\n", t.text.toStdString().c_str());
    dialogs.timed.clear();
    dialogs.messages.clear();
    if (ok) std::printf("done %s %s\n", command.c_str(), name.c_str());
    else std::printf("error %s %s: %s\n", command.c_str(), name.c_str(), why.c_str());
    std::fflush(stdout);
  };
  const QString qname = QString::fromStdString(name);
  if (command == "group-new") {
    auto* page = d.Show<adminui::RGroupsPage>(d.ListNode(kNodeGroups));
    if (!page) return report(false, "no group list page"), true;
    // The script must be in place before New, which brings up the wizard.
    d.Answer({qname});
    page->New();
    // Success is judged by the new node appearing in the tree, not by the wizard ending.
    report(d.Child(d.ListNode(kNodeGroups), name) != 0, "no group node");
    return true;
  }
  if (command == "user-new") {
    // Read as single words, so neither can contain a blank; one left out stays empty.
    std::string password, home;
    in >> password >> home;
    auto* page = d.Show<adminui::RUsersPage>(d.ListNode(kNodeUsers));
    if (!page) return report(false, "no user list page"), true;
    d.Answer({qname, QString::fromStdString(password), QString::fromStdString(home), "1"});
    page->New();
    report(d.Child(d.ListNode(kNodeUsers), name) != 0, "no user node");
    return true;
  }
  const std::int32_t users = d.ListNode(kNodeUsers);
  if (command == "user-delete") {
    auto* page = d.Show<adminui::RUsersPage>(users);
    if (!page) return report(false, "no user list page"), true;
    // The list may fill after the page shows. The result is not needed here, as the search below
    // decides.
    WaitFor([&] { return !page->list()->findItems(qname, Qt::MatchExactly).isEmpty(); });
    const QList<QListWidgetItem*> items = page->list()->findItems(qname, Qt::MatchExactly);
    if (items.isEmpty()) return report(false, "not listed"), true;
    page->list()->setCurrentItem(items.front());
    // Set beforehand, since the confirmation is asked during DeleteSelected.
    dialogs.answers = {adminui::kYes};
    page->DeleteSelected();
    report(true, "");
    return true;
  }
  std::string key, value;
  in >> key;
  // Takes the rest of the line, blanks included: "user-set u groups a b" gives the key "groups"
  // and the value "a b".
  std::getline(in >> std::ws, value);
  auto* page = d.Show<adminui::RUserPage>(d.Child(users, name));
  if (!page) return report(false, "no user page"), true;
  if (!SetField(*page, key, QString::fromStdString(value))) return report(false, "unknown key " + key), true;
  // Apply first: the refusal's message is shown by it, and read after.
  const bool applied = page->Apply();
  // The message is copied out before report runs, which empties the list it comes from.
  report(applied, d.LastMessage());
  return true;
}

}  // namespace probe_accounts
