// The group and user lists, every tab of a group's and a user's page, the
// group selection and each step of the new-user, new-group and rule-path
// questions: a piece of the window tour.
#include "admin/ui/window_tour.h"

#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTabWidget>
#include <QTreeWidget>

#include "admin/client/served_folder.h"
#include "admin/client/user_setup_payload.h"
#include "admin/ui/account_list_page.h"
#include "admin/ui/admin_window.h"
#include "admin/ui/dialogs.h"
#include "admin/ui/group_page.h"
#include "admin/ui/list_select_dialog.h"
#include "admin/ui/memory_admin_model.h"
#include "admin/ui/recording_dialogs.h"
#include "admin/ui/rules_read_back.h"
#include "admin/ui/ui_texts.h"
#include "admin/ui/user_page.h"
#include "admin/ui/wizard_form.h"

namespace adminui {
namespace {

// Fills a user's payload by hand, with values for the rights, address, ratio and quota tabs, so
// that the pictures show controls in use and not a blank form.
std::unique_ptr<RUserSetupPayload> Bob() {
  auto p = std::make_unique<RUserSetupPayload>(kNodeUser, "bob");
  p->Password = "secret";
  p->HomeDir = "C:\\srv\\ftp\\bob";
  p->RelPaths = true;
  p->Group = {"Staff"};
  p->Note = {"Sales team, second floor.", "Ask before raising the quota."};
  p->MaxUsersLoginPerIP = 2;
  p->SpeedLimitUp = 1536 * 1024;
  p->IdleTimeOut = 900;
  p->Ratios = 2;
  p->RatioUp = 1;
  p->RatioDown = 3;
  p->RatiosCredit = 2048 * 1024;
  p->QuotaEnable = true;
  // This is 700 * 1024 * 1024. The maximum on the next line is 2048 * 1024 * 1024, or 2^31, one
  // more than a signed 32-bit number holds.
  p->QuotaCurrent = 734003200;
  p->QuotaMaximum = 2147483648;
  p->Maintenance = 2;
  p->Access = {"C:\\srv\\ftp\\bob|RWAMLCDP", "C:\\srv\\ftp\\bob\\reports|RLP"};
  // A rule that comes from a group carries the group's name as a third field; the account's own
  // rules above have two fields.
  p->GroupAccess = {"C:\\srv\\ftp\\pub|RLP|Staff", "C:\\srv\\ftp\\incoming|WLP|Staff"};
  p->IPAccess = {"A|192.168.1.*", "D|10.0.0.13"};
  p->GroupIPAccess = {"D|172.16.*|Staff"};
  return p;
}

}  // namespace

// The server node must already have a "Domains" child holding a domain "main" with "Users" and
// "Groups" below it. The account lists and payloads are put into the model first and the pages
// opened afterwards, so no page has to wait for a server.
void TourAccountPages(RAdminWindow& window, RMemoryAdminModel& model, RRecordingDialogs& dialogs,
                      std::int32_t server, const TourLook& look) {
  const std::int32_t domain = ChildNamed(model, ChildNamed(model, server, "Domains"), "main");
  const std::int32_t users = ChildNamed(model, domain, "Users");
  const std::int32_t groups = ChildNamed(model, domain, "Groups");
  // The lists come before the lookups of "amy", "bob" and "Staff" below, which find those nodes by
  // name among the delivered children.
  model.DeliverChildren(users, {{kNodeUser, "Anonymous"}, {kNodeUser, "amy"}, {kNodeUser, "bob"}}, 0);
  model.DeliverChildren(groups, {{kNodeGroup, "Sales"}, {kNodeGroup, "Staff"}}, 0);
  model.SetNodeEnabled(ChildNamed(model, users, "amy"), 0);
  const std::int32_t bob = ChildNamed(model, users, "bob");
  model.DeliverPayload(bob, Bob());
  auto staff = std::make_unique<RGroupSetupPayload>(kNodeGroup, "Staff");
  staff->Access = {"C:\\srv\\ftp\\pub|RLP", "C:\\srv\\ftp\\incoming|WLP", "C:\\srv\\ftp\\tools|RELP"};
  staff->IPAccess = {"D|172.16.*", "A|*"};
  staff->Note = {"Everyone on the payroll."};
  const std::int32_t staffNode = ChildNamed(model, groups, "Staff");
  model.DeliverPayload(staffNode, std::move(staff));

  // The events are settled before returning because the callers read window.page() or take a
  // picture straight afterwards.
  const auto show = [&](std::int32_t node) {
    window.SelectNode(node, true);
    SettleEvents();
  };
  show(groups);
  LookAt(window, look, "groups-page");
  show(staffNode);
  // The page is fetched after the selection, and the cast skips the tab pictures if a page of
  // another class is in place.
  if (auto* page = dynamic_cast<RGroupPage*>(window.page())) {
    const char* names[] = {"group-page-account", "group-page-dir-access", "group-page-ip-access"};
    // The bound must match the number of names, and the names must stand in the order of the
    // page's tabs, since the index picks both.
    for (int i = 0; i < 3; ++i) {
      page->tabs()->setCurrentIndex(i);
      LookAt(window, look, names[i]);
    }
    page->tabs()->setCurrentIndex(0);
  }
  show(users);
  LookAt(window, look, "users-page");
  show(bob);
  if (auto* page = dynamic_cast<RUserPage*>(window.page())) {
    const char* names[] = {"user-page-account", "user-page-general", "user-page-dir-access",
                           "user-page-ip-access", "user-page-ratios", "user-page-quota"};
    // Six names for six tabs; a tab added to the user page needs a name here and a higher bound.
    for (int i = 0; i < 6; ++i) {
      page->tabs()->setCurrentIndex(i);
      LookAt(window, look, names[i]);
    }
    page->tabs()->setCurrentIndex(0);
  }

  RListSelectDialog select(&window, true, {"Beta", "Sales", "Support"}, UiText(4013));
  // One entry is selected by hand so that the picture shows a selected row beside unselected ones.
  select.list()->item(1)->setSelected(true);
  LookAtDialog(select, look, "list-select-dialog");

  // The firstText id starts a run of three: title, question and field label. The first step, at
  // 5031, uses 5031, 5032 and 5033, and the next step starts at 5034.
  struct Step {
    const char* name;
    int firstText;
    const char* answer;
    unsigned options;
  } steps[] = {
      {"wizard-new-user-1", 5031, "carol", 0},
      {"wizard-new-user-2", 5034, "secret", wfPrevious | wfOptional},
      {"wizard-new-user-3", 5037, "C:\\srv\\ftp\\carol", wfPrevious | wfBrowseFolder},
      {"wizard-new-user-4", 5040, "1", wfPrevious | wfFinish | wfYesNo},
      {"wizard-new-group", 5043, "Support", wfFinish},
      {"wizard-rule-path", 5028, "C:\\srv\\ftp\\shared", wfFinish | wfBrowseFolder},
      {"wizard-rule-path-edit", 5125, "C:\\srv\\ftp\\shared", wfFinish | wfBrowseFolder},
  };
  for (const Step& s : steps) {
    // The form is handed this variable as its answer, so it is declared first and outlives the
    // form.
    QString answer = QString::fromLatin1(s.answer);
    // The rule's edit step keeps the add step's field label.
    const int label = s.firstText == 5125 ? 5030 : s.firstText + 2;
    RWizardForm form(&window, dialogs, UiText(s.firstText), UiText(s.firstText + 1), UiText(label), answer,
                     s.options);
    // The step that starts at text 5034 asks for the password, so its sample answer is drawn
    // masked.
    if (s.firstText == 5034) form.editArea()->setEchoMode(QLineEdit::Password);
    LookAtDialog(form, look, s.name);
  }
  // What a folder of this computer given for a remote server's account is
  // answered with.
  const RServedFolder refused = ServedFolder("/srv/ftp/carol", nullptr, ServedFolderKind::kHomeFolder);
  LookAtDialog(*MakeMessageBox(&window, QString::fromStdString(refused.problem), MessageKind::kError, Buttons::kOk),
               look, "home-folder-refused");
  // A save the server refused.
  LookAtDialog(*MakeMessageBox(&window, UiText(2055) + "\n\n550 Access is outside the domain's folders",
                               MessageKind::kError, Buttons::kOk),
               look, "save-refused");
  // A save stored without the rules the administrator holds no right to
  // hand on.
  const RRulesTrimmed trimmed{"bob", false, {{"C:\\private|RWL", ""}, {"C:\\ftp\\pub|RWLP", "C:\\ftp\\pub|RLP"}}};
  // The two pairs cover both outcomes: the first rule has nothing in its second half, and the
  // second goes from RWLP to RLP, losing its W.
  LookAtDialog(*MakeMessageBox(&window, RulesTrimmedText(trimmed), MessageKind::kWarning, Buttons::kOk), look,
               "rules-trimmed");
}

}  // namespace adminui
