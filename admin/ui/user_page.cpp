/*
 * Builds and runs the form in which an administrator edits one user account, copying values both
 * ways between the controls and the node's RUserSetupPayload. Restore fills the controls from the
 * payload; Apply checks the boxes first, then writes the payload and has the host save the node.
 * User edits end in Changed, while restoring_ marks the times when the page itself fills the
 * boxes. Number boxes find their rule in numbers_, and plain switches find their payload member in
 * switches_. Picking groups can take two rounds: SelectGroups asks for the list, and
 * OtherNodeChanged calls it again once the list has arrived.
 */
#include "admin/ui/user_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "admin/client/input_validation.h"
#include "admin/client/user_setup_payload.h"
#include "admin/ui/account_fields.h"
#include "admin/ui/ip_rule_list.h"
#include "admin/ui/dialogs.h"
#include "admin/ui/dir_rules_editor.h"
#include "admin/ui/list_select_dialog.h"
#include "admin/ui/setup_page_kit.h"
#include "admin/ui/ui_texts.h"

namespace adminui {
namespace {

// These codes are not ranks: the system administrator is 1 and the group administrator 2. Levels
// therefore have to be compared by name, as CutPrivileges does, and not with "less than".
constexpr int kSystem = 1;
constexpr int kGroupAdmin = 2;
constexpr int kDomainAdmin = 3;
constexpr int kReadOnlyAdmin = 4;
constexpr char kKeepPassword[] = "<<Encrypted>>";

// The privilege list in its order, and the Maintenance code of each item.
constexpr const char* kPrivileges[] = {"No Privilege", "Group Administrator", "Domain Administrator",
                                       "System Administrator", "Read-only Administrator"};
// Runs parallel to kPrivileges: item 3, "System Administrator", has code 1. Restore looks up the
// item by its code and Apply the code by its item, so both arrays must change together, along with
// the limit of 5 in Apply. CutPrivileges also relies on the lower privileges standing first.
constexpr std::uint8_t kPrivilegeCodes[] = {0, kGroupAdmin, kDomainAdmin, kSystem, kReadOnlyAdmin};

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The earliest expiry date the page lets a user pick. It reads the clock at each call, so a page
// left open past midnight moves on with the day.
QDate Tomorrow() { return QDate::currentDate().addDays(1); }

}  // namespace

// How a number box is judged (ValidateNumberText's rules); a speed of 0
// means no limit and empties its box.
struct RUserPage::NumberRule {
  // The rules below fill these by position. For example, kCredit takes decimals, negative figures
  // and zero but refuses an empty box, while kCount takes only whole numbers from 1.
  bool real, allowEmpty, allowNegative, allowZero, zeroIsBlank;
};

namespace {

constexpr RUserPage::NumberRule kCount{false, false, false, false, false};  // 1 and up
constexpr RUserPage::NumberRule kSpeed{true, true, true, true, true};       // blank: no limit
constexpr RUserPage::NumberRule kOptionalLimit{false, true, true, true, false};  // blank: none
constexpr RUserPage::NumberRule kCredit{true, false, true, true, false};
// The current figure may be left blank; the maximum may not, so switching the quota on demands a
// maximum, if only 0.
constexpr RUserPage::NumberRule kCurrentQuota{true, true, false, true, false};
constexpr RUserPage::NumberRule kMaximumQuota{true, false, false, true, false};

}  // namespace

// The tabs appear in the order in which they are added here. UpdateActions comes last because it
// touches controls of both the ratio tab and the quota tab, which must exist by then.
RUserPage::RUserPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main)
    : RAccountSetupPage(host, type, node, main, "TUserSetupForm") {
  BuildAccountTab();
  BuildGeneralTab();
  RDirRulesEditor::Options dirOptions;
  dirOptions.groupColumn = true;
  dirOptions.readOnly = level_ == kReadOnly;
  dirOptions.browse = main.model().IsUnderLocalServer(node);
  dirOptions.folders = ServedFolderForm(main.model(), node, ServedFolderKind::kRuleFolder);
  // Passed by address, so the editor works on the host's own flag and not on a copy; the host's
  // memory has to outlive the editor.
  dirOptions.executeWarned = &main.memory().executeWarned;
  dirOptions.modified = [this] { Changed(); };
  dirOptions.undo = [this] { Restore(); };
  // Made without a parent; addTab below puts it into the tab widget, which then owns it. The same
  // goes for the IP list.
  dirRules_ = new RDirRulesEditor(nullptr, main.dialogs(), dirOptions);
  tabs()->addTab(dirRules_, QStringLiteral("Dir Access"));
  ipRules_ = new RIpRuleList(nullptr);
  ipRules_->ShowGroupColumn();
  ipRules_->SetReadOnly(level_ == kReadOnly);
  ipRules_->SetOnlyWhileShown(true);
  ipRules_->SetOnModified([this] { Changed(); });
  tabs()->addTab(ipRules_, QStringLiteral("IP Access"));
  BuildRatiosTab();
  BuildQuotaTab();
  KeepTab(*tabs(), main.memory().tabs[type]);

  FinishPage({1008, "&Delete User", "Delete user|Remove user account from domain", "&Copy User",
              "Copy user|Create duplicate user account in domain"});

  // The clicked and activated signals come from the user only, not from setChecked or
  // setCurrentIndex. textChanged and dateChanged also fire when the program sets a value, so
  // during a Restore these two depend on restoring_ to tell filling from editing.
  for (QRadioButton* r : ratioRadios_) connect(r, &QRadioButton::clicked, this, [this] { Changed(); });
  for (QComboBox* b : {privilege_, passType_}) connect(b, &QComboBox::activated, this, [this] { Changed(); });
  connect(notes_, &QPlainTextEdit::textChanged, this, [this] { Changed(); });
  connect(expireDate_, &QDateEdit::dateChanged, this, [this] {
    // A picked date that is not in the future jumps to tomorrow: on 10 May, choosing 8 May gives
    // 11 May. While restoring, a stored date in the past is left alone, so the page shows what the
    // account really holds.
    if (!restoring_ && expireDate_->date() < Tomorrow()) expireDate_->setDate(Tomorrow());
    Changed();
  });

  UpdateActions();
}

RUserPage::~RUserPage() = default;

// Tells the base page that the boxes are being filled by the page itself. Restore raises the flag
// for its whole run, Apply only while it resets the password box.
bool RUserPage::Restoring() const { return restoring_; }

// Finds a box by the object name that AddEdit gave it; null when there is no such line edit.
// Renaming a control in a Build method therefore breaks callers that pass the old name, without a
// compile error.
QLineEdit* RUserPage::edit(const char* name) const { return findChild<QLineEdit*>(QString::fromLatin1(name)); }
QCheckBox* RUserPage::check(const char* name) const { return findChild<QCheckBox*>(QString::fromLatin1(name)); }

// No length limit on the boxes: Qt cuts a longer text that is set, which
// would change a stored value such as a speed of 1000 (0.9765625) on Apply.
QLineEdit* RUserPage::AddEdit(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  // textEdited does not fire for setText, so code that fills a box on the user's behalf, such as
  // the folder pickers, calls Changed itself.
  connect(e, &QLineEdit::textEdited, this, [this] { Changed(); });
  // Lets the page see the box lose the focus: eventFilter then runs CheckBox on it.
  e->installEventFilter(this);
  return e;
}

QLineEdit* RUserPage::AddNumber(QWidget* parent, const char* name, const NumberRule& rule) {
  QLineEdit* e = AddEdit(parent, name);
  // Only the address is kept, so a rule must live as long as the page; the constants at the top of
  // the file do.
  numbers_[e] = &rule;
  return e;
}

QCheckBox* RUserPage::AddCheck(QWidget* parent, const char* name, const char* caption) {
  auto* c = new QCheckBox(QString::fromUtf8(caption), parent);
  c->setObjectName(QString::fromLatin1(name));
  connect(c, &QCheckBox::clicked, this, [this] { Changed(); });
  return c;
}

QCheckBox* RUserPage::AddSwitch(QWidget* parent, const char* name, const char* caption,
                                bool RUserSetupPayload::*member) {
  QCheckBox* c = AddCheck(parent, name, caption);
  // Once listed here, the box is filled by Restore and written by Apply without further code.
  // Boxes whose value is not a plain bool of the payload, such as MaxIPChk, use AddCheck and are
  // handled by hand.
  switches_.push_back({c, member});
  return c;
}

void RUserPage::BuildAccountTab() {
  auto* tab = new QWidget;
  auto* grid = new QGridLayout(tab);
  grid->addWidget(AddSwitch(tab, "DisableChk", "Disable account", &RUserSetupPayload::Disable), 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("User name"), tab), 1, 0);
  name_ = AddEdit(tab, "UserEdt");
  grid->addWidget(name_, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Group(s)"), tab), 2, 0);
  groupsBtn_ = new QPushButton(QStringLiteral("..."), tab);
  groupsBtn_->setObjectName(QStringLiteral("GroupsBtn"));
  groupsBtn_->setToolTip(QStringLiteral("Select groups"));
  auto* groupsRow = new QHBoxLayout;
  groups_ = AddEdit(tab, "GroupEdt");
  groupsRow->addWidget(groups_, 1);
  groupsRow->addWidget(groupsBtn_);
  grid->addLayout(groupsRow, 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("Password"), tab), 3, 0);
  password_ = AddEdit(tab, "PassEdt");
  password_->setEchoMode(QLineEdit::Password);
  grid->addWidget(password_, 3, 1);
  grid->addWidget(new QLabel(QStringLiteral("Home directory"), tab), 4, 0);
  auto* homeBtn = new QPushButton(QStringLiteral("..."), tab);
  homeBtn->setObjectName(QStringLiteral("HomedirBtn"));
  homeBtn->setEnabled(main().model().IsUnderLocalServer(GetNode()));
  auto* homeRow = new QHBoxLayout;
  home_ = AddEdit(tab, "HomedirEdt");
  homeRow->addWidget(home_, 1);
  homeRow->addWidget(homeBtn);
  grid->addLayout(homeRow, 4, 1);
  grid->addWidget(AddSwitch(tab, "RelPathsChk", "Lock user in home directory", &RUserSetupPayload::RelPaths), 5, 1);
  grid->addWidget(new QLabel(QStringLiteral("Privilege"), tab), 6, 0);
  privilege_ = new QComboBox(tab);
  privilege_->setObjectName(QStringLiteral("PrivilegeBox"));
  // The item's index is also its index in kPrivilegeCodes, so the items must be added in this
  // order.
  for (const char* p : kPrivileges) privilege_->addItem(QString::fromUtf8(p));
  grid->addWidget(privilege_, 6, 1);
  grid->addWidget(new QLabel(QStringLiteral("Notes"), tab), 7, 0, Qt::AlignTop);
  notes_ = new QPlainTextEdit(tab);
  notes_->setObjectName(QStringLiteral("NotesEdt"));
  notes_->setLineWrapMode(QPlainTextEdit::NoWrap);
  grid->addWidget(notes_, 7, 1);
  expire_ = AddCheck(tab, "ExpireChk", "Automatically remove account on date");
  expire_->setToolTip(QStringLiteral("When enabled this will delete the account on the date set"));
  expireDate_ = new QDateEdit(Tomorrow(), tab);
  expireDate_->setObjectName(QStringLiteral("ExpireDate"));
  expireDate_->setCalendarPopup(true);
  // A signed 32-bit count of seconds since 1970 ends on 19 January 2038 at 03:14:07 UTC; the
  // latest date offered is the day before.
  expireDate_->setMaximumDate(QDate(2038, 1, 18));
  auto* expireRow = new QHBoxLayout;
  expireRow->addWidget(expire_);
  expireRow->addWidget(expireDate_);
  expireRow->addStretch(1);
  grid->addLayout(expireRow, 8, 1);
  grid->setRowStretch(7, 1);
  connect(groupsBtn_, &QPushButton::clicked, this, [this] { SelectGroups(); });
  connect(homeBtn, &QPushButton::clicked, this, [this] {
    const QString folder = PickFolder(main().dialogs(), this,
                                      Q(PickerStart(home_->text().trimmed().toStdString(), model().ServerDrives(GetNode()))));
    if (folder.isEmpty()) return;
    // The box holds what the page stores: a host folder in drive form.
    const RServedFolder judged = JudgeServedFolder(model(), GetNode(), folder, ServedFolderKind::kHomeFolder);
    // A refused folder only brings up the message; the box keeps its former text and the page is
    // not marked as changed.
    if (!judged.ok) {
      main().dialogs().Error(Q(judged.problem));
      return;
    }
    home_->setText(Q(judged.path));
    Changed();
  });
  tabs()->addTab(tab, QStringLiteral("Account"));
}

void RUserPage::BuildGeneralTab() {
  auto* tab = new QWidget;
  auto* grid = new QGridLayout(tab);
  int row = 0;
  grid->addWidget(AddSwitch(tab, "NeedSSLChk", "Require secure connection", &RUserSetupPayload::NeedSecure), row++, 0,
                  1, 3);
  grid->addWidget(AddSwitch(tab, "HideHiddenChk", "Hide 'hidden' files", &RUserSetupPayload::HideHidden), row++, 0, 1,
                  3);
  grid->addWidget(AddSwitch(tab, "AlwaysChk", "Always allow login", &RUserSetupPayload::AlwaysAllowLogin), row++, 0, 1,
                  3);
  grid->addWidget(
      AddSwitch(tab, "ChangePassChk", "Allow user to change password", &RUserSetupPayload::ChangePassword), row++, 0,
      1, 3);
  auto* maxIpRow = new QHBoxLayout;
  maxIpOn_ = AddCheck(tab, "MaxIPChk", "Allow only");
  maxIp_ = AddNumber(tab, "MaxIPEdt", kCount);
  maxIpRow->addWidget(maxIpOn_);
  maxIpRow->addWidget(maxIp_);
  maxIpRow->addWidget(new QLabel(QStringLiteral("login(s) from same IP address"), tab));
  maxIpRow->addStretch(1);
  grid->addLayout(maxIpRow, row++, 0, 1, 3);
  // Adds one line of caption, box and unit. It captures row by reference and moves it on with the
  // last cell, so the calls below stand on the page in the order they are made.
  const auto limit = [&](const char* name, const NumberRule& rule, const char* caption, const char* unit) {
    QLineEdit* e = AddNumber(tab, name, rule);
    grid->addWidget(new QLabel(QString::fromUtf8(caption), tab), row, 0);
    grid->addWidget(e, row, 1);
    grid->addWidget(new QLabel(QString::fromUtf8(unit), tab), row++, 2);
    return e;
  };
  upSpeed_ = limit("UpSpeedEdt", kSpeed, "Max. upload speed", "KBytes/sec");
  downSpeed_ = limit("DownSpeedEdt", kSpeed, "Max. download speed", "KBytes/sec");
  idle_ = limit("IdleEdt", kOptionalLimit, "Idle time-out", "minutes");
  session_ = limit("SessionEdt", kOptionalLimit, "Session time-out", "minutes");
  userLimit_ = limit("UserLimitEdt", kOptionalLimit, "Max. no. of users", "");
  grid->addWidget(new QLabel(QStringLiteral("Login message file"), tab), row, 0);
  auto* fileBtn = new QPushButton(QStringLiteral("..."), tab);
  fileBtn->setObjectName(QStringLiteral("LoginFileBtn"));
  // The file dialog browses the machine this program runs on, so the button works only for a node
  // under the local server. For other servers the path can still be typed.
  fileBtn->setEnabled(main().model().IsUnderLocalServer(GetNode()));
  auto* fileRow = new QHBoxLayout;
  loginFile_ = AddEdit(tab, "LoginFileEdt");
  fileRow->addWidget(loginFile_, 1);
  fileRow->addWidget(fileBtn);
  grid->addLayout(fileRow, row++, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Password type"), tab), row, 0);
  passType_ = new QComboBox(tab);
  passType_->setObjectName(QStringLiteral("PassTypeBox"));
  // The index of an item is the PasswordType value itself: 0 regular, 1 MD4, 2 MD5. Restore and
  // Apply use it without a table, so new types can only go at the end.
  passType_->addItems({QStringLiteral("Regular password"), QStringLiteral("OTP S/KEY MD4"),
                       QStringLiteral("OTP S/KEY MD5")});
  grid->addWidget(passType_, row++, 1);
  grid->setRowStretch(row, 1);
  grid->setColumnStretch(1, 1);
  connect(fileBtn, &QPushButton::clicked, this, [this] {
    const QString file = QFileDialog::getOpenFileName(this, QString(), loginFile_->text(),
                                                      QStringLiteral("All Files (*);;All Text Files (*.txt)"));
    if (file.isEmpty()) return;
    loginFile_->setText(file);
    Changed();
  });
  tabs()->addTab(tab, QStringLiteral("General"));
}

void RUserPage::BuildRatiosTab() {
  auto* tab = new QWidget;
  auto* column = new QVBoxLayout(tab);
  ratiosOn_ = AddCheck(tab, "RatiosChk", "Enable upload/download ratios");
  ratiosOn_->setToolTip(QStringLiteral("Enable the use of ratios for this account"));
  column->addWidget(ratiosOn_);
  const char* captions[4] = {"Count files per session", "Count bytes per session", "Count files over all sessions",
                             "Count bytes over all sessions"};
  const char* names[4] = {"FilesSessionRadio", "BytesSessionRadio", "FilesAllRadio", "BytesAllRadio"};
  // Button i stands for ratio mode i + 1, since mode 0 means that ratios are off. The four share
  // one parent, which makes Qt keep them mutually exclusive.
  for (int i = 0; i < 4; ++i) {
    ratioRadios_[i] = new QRadioButton(QString::fromUtf8(captions[i]), tab);
    ratioRadios_[i]->setObjectName(QString::fromLatin1(names[i]));
    column->addWidget(ratioRadios_[i]);
  }
  auto* ratio = new QGroupBox(QStringLiteral("Ratio"), tab);
  auto* ratioGrid = new QGridLayout(ratio);
  ratioGrid->addWidget(new QLabel(QStringLiteral("Uploads"), ratio), 0, 0);
  ratioGrid->addWidget(new QLabel(QStringLiteral("Downloads"), ratio), 0, 2);
  ratioUp_ = AddNumber(ratio, "RatioUpEdt", kCount);
  ratioDown_ = AddNumber(ratio, "RatioDownEdt", kCount);
  ratioGrid->addWidget(ratioUp_, 1, 0);
  ratioGrid->addWidget(new QLabel(QStringLiteral("/"), ratio), 1, 1);
  ratioGrid->addWidget(ratioDown_, 1, 2);
  auto* credit = new QGroupBox(QStringLiteral("Preset/Current"), tab);
  auto* creditRow = new QHBoxLayout(credit);
  creditRow->addWidget(new QLabel(QStringLiteral("Credit"), credit));
  credit_ = AddNumber(credit, "RatioCreditEdt", kCredit);
  creditRow->addWidget(credit_);
  filesLbl_ = new QLabel(QStringLiteral("Files"), credit);
  kbytesLbl_ = new QLabel(QStringLiteral("KBytes"), credit);
  creditRow->addWidget(filesLbl_);
  creditRow->addWidget(kbytesLbl_);
  auto* boxes = new QHBoxLayout;
  boxes->addWidget(ratio);
  boxes->addWidget(credit);
  column->addLayout(boxes);
  column->addStretch(1);
  tabs()->addTab(tab, QStringLiteral("UL/DL Ratios"));
}

void RUserPage::BuildQuotaTab() {
  auto* tab = new QWidget;
  auto* grid = new QGridLayout(tab);
  // Being a switch, this box is written to QuotaEnable by Apply's switch loop, before
  // WriteRatiosAndQuota reads that member.
  quotaOn_ = AddSwitch(tab, "QuotaChk", "Enable disk quota", &RUserSetupPayload::QuotaEnable);
  quotaOn_->setToolTip(QStringLiteral("Enable the use of disk quota limitations for this account"));
  grid->addWidget(quotaOn_, 0, 0, 1, 3);
  grid->addWidget(new QLabel(QStringLiteral("Current"), tab), 1, 0);
  currentQuota_ = AddNumber(tab, "CurQuotaEdt", kCurrentQuota);
  grid->addWidget(currentQuota_, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("MBytes"), tab), 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Maximum"), tab), 2, 0);
  maximumQuota_ = AddNumber(tab, "MaxQuotaEdt", kMaximumQuota);
  grid->addWidget(maximumQuota_, 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("MBytes"), tab), 2, 2);
  quotaBtn_ = new QPushButton(QStringLiteral("&Calculate current"), tab);
  quotaBtn_->setObjectName(QStringLiteral("QuotaBtn"));
  quotaBtn_->setToolTip(
      QStringLiteral("Calculate current disk space usage based on home directory and its sub-directories"));
  grid->addWidget(quotaBtn_, 3, 1);
  grid->setRowStretch(4, 1);
  grid->setColumnStretch(3, 1);
  connect(quotaBtn_, &QPushButton::clicked, this, [this] { CalculateQuota(); });
  tabs()->addTab(tab, QStringLiteral("Quota"));
}

// Null when the node has no payload or one of another kind, so callers test the result before use.
RUserSetupPayload* RUserPage::Payload() { return dynamic_cast<RUserSetupPayload*>(model().GetPayload(GetNode())); }

// Throws away what was typed and shows the payload again. It does nothing without a payload, or
// when called again while it is already filling the boxes.
void RUserPage::Restore() {
  const RUserSetupPayload* p = Payload();
  if (!p || restoring_) return;
  const RFlagScope scope(restoring_);
  for (const Switch& s : switches_) s.box->setChecked(p->*s.member);
  name_->setText(Q(p->name));
  QStringList groups;
  for (const std::string& g : p->Group) groups << Q(g);
  groups_->setText(groups.join(QStringLiteral(", ")));
  QString password = Q(p->Password);
  if (p->EncryptPasswords) password = p->PasswordType != 0 || !p->Password.empty() ? UiText(4002) : QString();
  password_->setText(password);
  home_->setText(Q(p->HomeDir));
  for (int i = 0; i < privilege_->count(); ++i)
    if (kPrivilegeCodes[i] == p->Maintenance) privilege_->setCurrentIndex(i);
  QStringList notes;
  for (const std::string& line : p->Note) notes << Q(line);
  notes_->setPlainText(notes.join('\n'));
  maxIpOn_->setChecked(p->MaxUsersLoginPerIP > 0);
  // With the limit off the box still shows 2. Apply checks this box whether or not the limit is
  // on, and kCount refuses an empty one.
  maxIp_->setText(QString::number(p->MaxUsersLoginPerIP > 0 ? p->MaxUsersLoginPerIP : 2));
  upSpeed_->setText(SpeedText(p->SpeedLimitUp));
  downSpeed_->setText(SpeedText(p->SpeedLimitDown));
  idle_->setText(MinutesText(p->IdleTimeOut));
  session_->setText(MinutesText(p->SessionTimeOut));
  // A negative number means no limit and shows as a blank box, which Apply turns back into -1. A
  // limit of 0 is a real value and shows as "0".
  userLimit_->setText(p->MaxNrUsers < 0 ? QString() : QString::number(p->MaxNrUsers));
  loginFile_->setText(Q(p->LoginMesFile));
  passType_->setCurrentIndex(p->PasswordType <= 2 ? p->PasswordType : 0);
  // Ratios and quota.
  const int mode = p->Ratios >= 1 && p->Ratios <= 4 ? p->Ratios : 1;
  ratioRadios_[mode - 1]->setChecked(true);
  ratiosOn_->setChecked(p->Ratios != 0);
  ratioUp_->setText(QString::number(p->RatioUp));
  ratioDown_->setText(QString::number(p->RatioDown));
  credit_->setText(CreditText(p->RatiosCredit, p->Ratios));
  currentQuota_->setText(MegabytesText(p->QuotaCurrent));
  maximumQuota_->setText(MegabytesText(p->QuotaMaximum));
  // Expiry: the date stays when the time has no local date.
  expire_->setChecked(p->Expire > 0);
  if (p->Expire > 0) {
    const QDateTime when = QDateTime::fromSecsSinceEpoch(p->Expire);
    if (when.isValid()) expireDate_->setDate(when.date());
  }
  ipRules_->SetRules(p->IPAccess, p->GroupIPAccess);
  dirRules_->Fill(p->Access, p->GroupAccess);
  CutPrivileges(p->Maintenance);
  // Comes after the last box is filled, so that a freshly restored page counts as unmodified.
  ClearModified();
  UpdateActions();
}

// Removes items from the end, so the rest keep their places in kPrivilegeCodes: a group
// administrator keeps two items, a domain administrator three. If the account already holds a
// privilege above that, the list stays whole and is locked instead, so its item remains selected
// and Apply writes the same code back.
void RUserPage::CutPrivileges(std::uint8_t maintenance) {
  // An administrator grants no level above their own.
  int keep = privilege_->count();
  if (level_ == kGroupAdmin) {
    if (maintenance == kDomainAdmin || maintenance == kSystem || maintenance == kReadOnlyAdmin) privilege_->setEnabled(false);
    else keep = 2;
  } else if (level_ == kDomainAdmin) {
    if (maintenance == kSystem || maintenance == kReadOnlyAdmin) privilege_->setEnabled(false);
    else keep = 3;
  }
  while (privilege_->count() > keep) privilege_->removeItem(privilege_->count() - 1);
}

bool RUserPage::eventFilter(QObject* watched, QEvent* event) {
  auto* box = qobject_cast<QLineEdit*>(watched);
  // A refusal opens a message, which takes the focus from the box; without the validating_ test
  // that would start the same check again. The event is always passed on, so the box still handles
  // its own loss of focus.
  if (box && event->type() == QEvent::FocusOut && !validating_ && !box->isReadOnly()) static_cast<void>(CheckBox(box));
  return RNodeClientPanel::eventFilter(watched, event);
}

// Checks a box by its kind: the name must be unique, the home folder must be one the server can
// serve, and a number must follow its rule. The box may be rewritten in its accepted form, and a
// refusal shows its message here, so callers only need to stop on false.
bool RUserPage::CheckBox(QLineEdit* box) {
  const RFlagScope scope(validating_, this);
  if (box == name_) {
    const QString text = box->text().trimmed();
    if (main().IsNameUnique(text, GetNode())) return true;
    // An empty name that fails gets message 2003, any other failing name 2018.
    RefuseEntry(main().dialogs(), box, UiText(text.isEmpty() ? 2003 : 2018), true);
    checkFailed_ = true;
    return false;
  }
  if (box == home_) {
    const RServedFolder judged = JudgeServedFolder(model(), GetNode(), box->text(), ServedFolderKind::kHomeFolder);
    // The judged form is put into the box even when the folder is then refused, so the message and
    // the box speak of the same path.
    if (Q(judged.path) != box->text()) box->setText(Q(judged.path));
    if (judged.ok) return true;
    RefuseEntry(main().dialogs(), box, Q(judged.problem), true);
    checkFailed_ = true;
    return false;
  }
  const auto number = numbers_.find(box);
  // A box without a rule, such as the password or the login message file, passes unchecked.
  if (number == numbers_.end()) return true;
  const NumberRule& n = *number->second;
  std::string text = box->text().toStdString();
  const int message = NumberEntryMessage(text, n.real, n.allowEmpty, n.allowNegative, n.allowZero);
  // In a speed box both "0" and "0.0" become blank, the sign for no limit. The order of the tests
  // matters: std::stod throws on text that is empty or no number, so it runs only after the check
  // has passed.
  if (message == 0 && n.zeroIsBlank && !text.empty() && std::stod(text) == 0) text.clear();
  // Set only when different, because setText moves the cursor and drops the undo history.
  if (Q(text) != box->text()) box->setText(Q(text));
  if (message == 0) return true;
  RefuseEntry(main().dialogs(), box, UiText(message), true);
  checkFailed_ = true;
  return false;
}

// Returns false when a box was refused or a check is still running, and true when the page is
// saved or had nothing to save. The payload is not touched until the checks have passed, so a
// refused Apply leaves it as it was.
bool RUserPage::Apply() {
  if (validating_) return false;
  RUserSetupPayload* p = Payload();
  if (!IsModified() || !p) return true;
  checkFailed_ = false;
  // Apply can be called while the cursor is still in a box, which then has not had its exit check.
  // It is checked first, so that the message concerns the box being typed in.
  if (auto* focused = qobject_cast<QLineEdit*>(QApplication::focusWidget()); focused && isAncestorOf(focused)) {
    if (!CheckBox(focused)) return false;
  }
  const bool quota = quotaOn_->isChecked();
  const bool ratios = ratiosOn_->isChecked();
  // The order decides which box is reported first when several are wrong. Quota and ratio figures
  // are checked only when their feature is on; otherwise a bad figure in a disabled box would
  // block the save.
  std::vector<QLineEdit*> order{home_, name_, maxIp_};
  if (quota) order.insert(order.end(), {currentQuota_, maximumQuota_});
  order.insert(order.end(), {upSpeed_, downSpeed_, idle_, session_, userLimit_});
  if (ratios) order.insert(order.end(), {ratioUp_, ratioDown_, credit_});
  for (QLineEdit* box : order)
    if (!CheckBox(box)) return false;
  // Trimmed in the boxes themselves, so the page goes on showing what it stores. CheckBox tested
  // the name without its outer blanks but left them in the box, so they have to go before the name
  // is read.
  for (QLineEdit* box : {name_, groups_, password_, home_, loginFile_}) box->setText(box->text().trimmed());

  const std::string typed = name_->text().toStdString();
  // Filled only on a rename, and before name is overwritten: changing "anna" to "anne" gives
  // oldName "anna", an unchanged name gives an empty one. The comparison is exact, so a change of
  // case is a rename too.
  p->oldName = typed != p->name ? p->name : std::string();
  p->name = typed;
  const QString password = password_->text();
  p->Password = p->EncryptPasswords && password.compare(UiText(4002), Qt::CaseInsensitive) == 0
                    ? std::string(kKeepPassword)
                    : password.toStdString();
  p->HomeDir = home_->text().toStdString();
  p->LoginMesFile = loginFile_->text().toStdString();
  for (const Switch& s : switches_) p->*s.member = s.box->isChecked();
  p->MaxUsersLoginPerIP = maxIpOn_->isChecked() ? maxIp_->text().toInt() : -1;
  p->SpeedLimitUp = SpeedValue(upSpeed_->text());
  p->SpeedLimitDown = SpeedValue(downSpeed_->text());
  const QString limit = userLimit_->text();
  p->MaxNrUsers = limit.isEmpty() ? -1 : limit.toInt();
  p->IdleTimeOut = SecondsValue(idle_->text());
  p->SessionTimeOut = SecondsValue(session_->text());
  // A time-out of 0 seconds is shown as a blank box. The check lets a typed 0 stand, as
  // zeroIsBlank is off for these boxes, so they are cleared here.
  if (p->IdleTimeOut == 0) idle_->clear();
  if (p->SessionTimeOut == 0) session_->clear();
  // Has to follow the switch loop above, which sets the QuotaEnable that it reads.
  WriteRatiosAndQuota(*p);
  // The stored time is local midnight at the start of the chosen day: 5 March means 00:00 on 5
  // March, not the end of that day. 0 means the account does not expire.
  p->Expire = expire_->isChecked() ? QDateTime(expireDate_->date(), QTime(0, 0)).toSecsSinceEpoch() : 0;
  const int item = privilege_->currentIndex();
  // An index outside the table, such as the -1 of a list with no selection, gives no privilege.
  p->Maintenance = item >= 0 && item < 5 ? kPrivilegeCodes[item] : 0;
  const int type = passType_->currentIndex();
  p->PasswordType = type == 1 || type == 2 ? static_cast<std::uint8_t>(type) : 0;
  p->Access = dirRules_->Entries();
  p->IPAccess = ipRules_->Rules();
  p->Group.clear();
  const QString groups = groups_->text();
  // Splitting an empty text would still yield one empty piece and so put the account in a nameless
  // group. "Staff, Guests" gives "Staff" and "Guests".
  if (!groups.isEmpty())
    for (const QString& g : groups.split(',')) p->Group.push_back(g.trimmed().toStdString());
  p->Note = NoteLines(notes_->toPlainText());

  main().SaveNode(GetNode());
  if (p->EncryptPasswords) {
    const RFlagScope scope(restoring_);
    password_->setText(UiText(4002));
  }
  ClearModified();
  UpdateActions();
  return true;
}

// Ratios are controlled by the check box, the quota by the payload's QuotaEnable. With either off,
// its figures stay in the payload as they were, so switching it on again finds the old values.
void RUserPage::WriteRatiosAndQuota(RUserSetupPayload& p) {
  const bool ratios = ratiosOn_->isChecked();
  std::uint8_t mode = 0;
  for (int i = 0; i < 4; ++i)
    if (ratios && ratioRadios_[i]->isChecked()) mode = static_cast<std::uint8_t>(i + 1);
  // The credit and the quota figures show rounded: a box that still shows
  // its figure keeps it exact, and the save leaves what sessions booked.
  if (ratios) {
    p.RatioUp = ratioUp_->text().toInt();
    p.RatioDown = ratioDown_->text().toInt();
    // Both conversions use the newly chosen mode. After a change from counting files to counting
    // bytes, the figure in the box is therefore read in the new unit.
    if (credit_->text() != CreditText(p.RatiosCredit, mode)) p.RatiosCredit = CreditValue(credit_->text(), mode);
  }
  if (p.QuotaEnable) {
    if (currentQuota_->text() != MegabytesText(p.QuotaCurrent)) p.QuotaCurrent = BytesValue(currentQuota_->text());
    if (maximumQuota_->text() != MegabytesText(p.QuotaMaximum)) p.QuotaMaximum = BytesValue(maximumQuota_->text());
  }
  // Takes the selected button's mode, 1 to 4, or 0 when ratios are off.
  p.Ratios = mode;
}

// Measures the folder named in the box, even if that path has not been applied yet. It runs in the
// user-interface thread, so the window does not respond until it is done. The result only fills
// the box; Apply stores it.
void RUserPage::CalculateQuota() {
  const QString home = home_->text().trimmed();
  if (home.isEmpty()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::uint64_t total = 0;
  GetDirectorySize(home.toStdString(), total);
  QApplication::restoreOverrideCursor();
  currentQuota_->setText(MegabytesText(static_cast<std::int64_t>(total)));
  Changed();
}

void RUserPage::UpdateActions() {
  RAccountSetupPage::UpdateActions();
  // The lines below enable controls by the check boxes alone, which would open them to an
  // administrator who may only read.
  if (level_ == kReadOnly) return;
  const bool ratios = ratiosOn_->isChecked();
  for (QRadioButton* r : ratioRadios_) r->setEnabled(ratios);
  for (QLineEdit* e : {ratioUp_, ratioDown_, credit_}) e->setEnabled(ratios);
  // Modes 1 and 3 count files, modes 2 and 4 count bytes; exactly one of the two unit labels is
  // visible.
  const bool files = ratioRadios_[0]->isChecked() || ratioRadios_[2]->isChecked();
  filesLbl_->setVisible(files);
  kbytesLbl_->setVisible(!files);
  const bool quota = quotaOn_->isChecked();
  currentQuota_->setEnabled(quota);
  maximumQuota_->setEnabled(quota);
  const RUserSetupPayload* p = const_cast<RUserPage*>(this)->Payload();
  if (p) quotaBtn_->setEnabled(quota && p->local);
}

// Can run twice for one click. If the groups are missing or out of date it requests them and
// returns with waitingGroups_ still set; their arrival starts it again from the top, so nothing
// else is carried over between the runs.
void RUserPage::SelectGroups() {
  waitingGroups_ = true;
  // Two steps up, from the user past the list that holds it to the domain, whose children include
  // the groups node.
  const std::int32_t domain = model().GetParent(model().GetParent(GetNode()));
  std::int32_t groupsNode = 0;
  for (const NodeRef& child : model().GetChildren(domain))
    if (model().GetNodeType(child.id) == kNodeGroups) groupsNode = child.id;
  if (groupsNode == 0) return;
  if (!model().HasChildrenLoaded(groupsNode) || model().AreChildrenExpired(groupsNode)) {
    // Asked for; OtherNodeChanged comes back here when they arrive.
    model().RequestChildren(groupsNode, 0);
    return;
  }
  // Cleared before the dialog opens, so that a change of the groups node while it is open does not
  // open a second one.
  waitingGroups_ = false;
  const std::vector<NodeRef> all = model().GetChildren(groupsNode);
  if (all.empty()) groupsBtn_->setEnabled(false);
  QLineEdit* box = groups_;
  box->setText(box->text().trimmed());
  const QStringList chosen = box->text().split(',');
  QStringList offered;
  for (const NodeRef& g : all) {
    const QString name = Q(g.name);
    // Groups already in the box are left out, whatever their case: with "staff, Guests" in the box
    // and the groups Guests, Sales and Staff in the domain, only Sales is offered.
    if (std::none_of(chosen.begin(), chosen.end(),
                     [&](const QString& c) { return c.trimmed().compare(name, Qt::CaseInsensitive) == 0; }))
      offered << name;
  }
  std::sort(offered.begin(), offered.end());  // by character codes: capitals first
  RListSelectDialog dialog(window(), true, offered, UiText(4013));
  if (main().dialogs().Exec(dialog) != kOk) return;
  // The indexes refer to the sorted list, so offered must not change between the dialog and this
  // loop. Choices are added behind the groups already in the box; nothing is removed.
  for (int index : dialog.selection()) {
    box->setText(box->text().isEmpty() ? offered[index] : box->text() + QStringLiteral(", ") + offered[index]);
    Changed();
  }
}

void RUserPage::OtherNodeChanged(std::int32_t node) {
  // The flag keeps an ordinary refresh of the groups from opening the dialog unasked. The node may
  // belong to another domain; SelectGroups looks up its own groups node again and goes on waiting
  // if that one is not ready.
  if (waitingGroups_ && model().GetNodeType(node) == kNodeGroups) SelectGroups();
}

void RUserPage::DeleteItem() {
  const RUserSetupPayload* p = Payload();
  if (!p || level_ == kReadOnly) return;
  // The question shows the stored name, so a new name typed but not yet applied does not appear in
  // it.
  if (!main().dialogs().Confirm(UiTextArgs(2016, {Q(p->name)}))) return;
  model().DeleteNode(GetNode());
  main().RemoveNode(GetNode(), true);
}

void RUserPage::CopyItem() {
  const RUserSetupPayload* p = Payload();
  if (!p || level_ == kReadOnly) return;
  // The copy's name is text 4014 followed by the stored name, not by what the name box holds at
  // the moment.
  model().CopyNodeItem(GetNode(), (UiText(4014) + Q(p->name)).toStdString());
}

RNodeClientPanel* MakeUserPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main) {
  return new RUserPage(host, type, node, main);
}

}  // namespace adminui
