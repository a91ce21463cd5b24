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
#include "admin/ui/ui_texts.h"

namespace adminui {
namespace {

constexpr int kSystem = 1;
constexpr int kGroupAdmin = 2;
constexpr int kDomainAdmin = 3;
constexpr int kReadOnlyAdmin = 4;
constexpr char kKeepPassword[] = "<<Encrypted>>";

// Shared by every user page of the program run.
int lastTab = 0;
bool restoring = false;
bool validating = false;
bool executeWarned = false;

class ValidatingScope {
 public:
  ValidatingScope() { validating = true; }
  ~ValidatingScope() { validating = false; }
};

// The privilege list in its order, and the Maintenance code of each item.
constexpr const char* kPrivileges[] = {"No Privilege", "Group Administrator", "Domain Administrator",
                                       "System Administrator", "Read-only Administrator"};
constexpr std::uint8_t kPrivilegeCodes[] = {0, kGroupAdmin, kDomainAdmin, kSystem, kReadOnlyAdmin};

// The number boxes and how each is judged (ValidateNumberText's rules).
struct NumberBox {
  const char* name;
  bool real, allowEmpty, allowNegative, allowZero;
};
constexpr NumberBox kNumberBoxes[] = {
    {"MaxIPEdt", false, false, false, false},     {"RatioUpEdt", false, false, false, false},
    {"RatioDownEdt", false, false, false, false}, {"RatioCreditEdt", true, false, true, true},
    {"CurQuotaEdt", true, true, false, true},     {"MaxQuotaEdt", true, false, false, true},
    {"UpSpeedEdt", true, true, true, true},       {"DownSpeedEdt", true, true, true, true},
    {"IdleEdt", false, true, true, true},         {"SessionEdt", false, true, true, true},
    {"UserLimitEdt", false, true, true, true},
};

// No length limit on the boxes: Qt cuts a longer text that is set, which
// would change a stored value such as a speed of 1000 (0.9765625) on Apply.
QLineEdit* Edit(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  return e;
}

QCheckBox* Check(QWidget* parent, const char* name, const char* caption) {
  auto* c = new QCheckBox(QString::fromUtf8(caption), parent);
  c->setObjectName(QString::fromLatin1(name));
  return c;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

QDate Tomorrow() { return QDate::currentDate().addDays(1); }

}  // namespace

RUserPage::RUserPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main)
    : RAccountSetupPage(host, type, node, main, "TUserSetupForm") {
  BuildAccountTab();
  BuildGeneralTab();
  RDirRulesEditor::Options dirOptions;
  dirOptions.groupColumn = true;
  dirOptions.readOnly = level_ == kReadOnly;
  dirOptions.browse = main.model().IsUnderLocalServer(node);
  dirOptions.executeWarned = &executeWarned;
  dirOptions.modified = [this] { Changed(); };
  dirOptions.undo = [this] { Restore(); };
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
  tabs()->setCurrentIndex(lastTab);

  FinishPage({1008, "&Delete User", "Delete user|Remove user account from domain", "&Copy User",
              "Copy user|Create duplicate user account in domain"});

  // Every change marks the page modified (or is undone when read-only).
  for (QLineEdit* e : findChildren<QLineEdit*>()) {
    if (e->objectName() == QLatin1String("RuleEdit")) continue;
    connect(e, &QLineEdit::textEdited, this, [this] { Changed(); });
    e->installEventFilter(this);
  }
  // The rights boxes report through the rule editor.
  for (QCheckBox* c : findChildren<QCheckBox*>())
    if (!dirRules_->isAncestorOf(c)) connect(c, &QCheckBox::clicked, this, [this] { Changed(); });
  for (QRadioButton* r : ratioRadios_) connect(r, &QRadioButton::clicked, this, [this] { Changed(); });
  for (QComboBox* b : {privilege_, passType_}) connect(b, &QComboBox::activated, this, [this] { Changed(); });
  connect(notes_, &QPlainTextEdit::textChanged, this, [this] { Changed(); });
  connect(expireDate_, &QDateEdit::dateChanged, this, [this] {
    if (!restoring && expireDate_->date() < Tomorrow()) expireDate_->setDate(Tomorrow());
    Changed();
  });

  UpdateActions();
}

RUserPage::~RUserPage() { lastTab = tabs()->currentIndex(); }

bool RUserPage::Restoring() const { return restoring; }

QLineEdit* RUserPage::edit(const char* name) const { return findChild<QLineEdit*>(QString::fromLatin1(name)); }
QCheckBox* RUserPage::check(const char* name) const { return findChild<QCheckBox*>(QString::fromLatin1(name)); }

void RUserPage::BuildAccountTab() {
  auto* tab = new QWidget;
  auto* grid = new QGridLayout(tab);
  grid->addWidget(Check(tab, "DisableChk", "Disable account"), 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("User name"), tab), 1, 0);
  grid->addWidget(Edit(tab, "UserEdt"), 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Group(s)"), tab), 2, 0);
  groupsBtn_ = new QPushButton(QStringLiteral("..."), tab);
  groupsBtn_->setObjectName(QStringLiteral("GroupsBtn"));
  groupsBtn_->setToolTip(QStringLiteral("Select groups"));
  auto* groupsRow = new QHBoxLayout;
  groupsRow->addWidget(Edit(tab, "GroupEdt"), 1);
  groupsRow->addWidget(groupsBtn_);
  grid->addLayout(groupsRow, 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("Password"), tab), 3, 0);
  QLineEdit* pass = Edit(tab, "PassEdt");
  pass->setEchoMode(QLineEdit::Password);
  grid->addWidget(pass, 3, 1);
  grid->addWidget(new QLabel(QStringLiteral("Home directory"), tab), 4, 0);
  auto* homeBtn = new QPushButton(QStringLiteral("..."), tab);
  homeBtn->setObjectName(QStringLiteral("HomedirBtn"));
  homeBtn->setEnabled(main().model().IsUnderLocalServer(GetNode()));
  auto* homeRow = new QHBoxLayout;
  homeRow->addWidget(Edit(tab, "HomedirEdt"), 1);
  homeRow->addWidget(homeBtn);
  grid->addLayout(homeRow, 4, 1);
  grid->addWidget(Check(tab, "RelPathsChk", "Lock user in home directory"), 5, 1);
  grid->addWidget(new QLabel(QStringLiteral("Privilege"), tab), 6, 0);
  privilege_ = new QComboBox(tab);
  privilege_->setObjectName(QStringLiteral("PrivilegeBox"));
  for (const char* p : kPrivileges) privilege_->addItem(QString::fromUtf8(p));
  grid->addWidget(privilege_, 6, 1);
  grid->addWidget(new QLabel(QStringLiteral("Notes"), tab), 7, 0, Qt::AlignTop);
  notes_ = new QPlainTextEdit(tab);
  notes_->setObjectName(QStringLiteral("NotesEdt"));
  notes_->setLineWrapMode(QPlainTextEdit::NoWrap);
  grid->addWidget(notes_, 7, 1);
  QCheckBox* expire = Check(tab, "ExpireChk", "Automatically remove account on date");
  expire->setToolTip(QStringLiteral("When enabled this will delete the account on the date set"));
  expireDate_ = new QDateEdit(Tomorrow(), tab);
  expireDate_->setObjectName(QStringLiteral("ExpireDate"));
  expireDate_->setCalendarPopup(true);
  expireDate_->setMaximumDate(QDate(2038, 1, 18));
  auto* expireRow = new QHBoxLayout;
  expireRow->addWidget(expire);
  expireRow->addWidget(expireDate_);
  expireRow->addStretch(1);
  grid->addLayout(expireRow, 8, 1);
  grid->setRowStretch(7, 1);
  connect(groupsBtn_, &QPushButton::clicked, this, [this] { SelectGroups(); });
  connect(homeBtn, &QPushButton::clicked, this, [this] {
    const QString folder = QFileDialog::getExistingDirectory(this, UiText(4012), edit("HomedirEdt")->text());
    if (folder.isEmpty()) return;
    edit("HomedirEdt")->setText(folder);
    Changed();
  });
  tabs()->addTab(tab, QStringLiteral("Account"));
}

void RUserPage::BuildGeneralTab() {
  auto* tab = new QWidget;
  auto* grid = new QGridLayout(tab);
  int row = 0;
  for (auto [name, caption] : {std::pair{"NeedSSLChk", "Require secure connection"},
                               std::pair{"HideHiddenChk", "Hide 'hidden' files"},
                               std::pair{"AlwaysChk", "Always allow login"},
                               std::pair{"ChangePassChk", "Allow user to change password"}})
    grid->addWidget(Check(tab, name, caption), row++, 0, 1, 3);
  auto* maxIpRow = new QHBoxLayout;
  maxIpRow->addWidget(Check(tab, "MaxIPChk", "Allow only"));
  maxIpRow->addWidget(Edit(tab, "MaxIPEdt"));
  maxIpRow->addWidget(new QLabel(QStringLiteral("login(s) from same IP address"), tab));
  maxIpRow->addStretch(1);
  grid->addLayout(maxIpRow, row++, 0, 1, 3);
  struct Limit {
    const char* name;
    const char* caption;
    const char* unit;
  };
  for (const Limit& l : {Limit{"UpSpeedEdt", "Max. upload speed", "KBytes/sec"},
                         Limit{"DownSpeedEdt", "Max. download speed", "KBytes/sec"},
                         Limit{"IdleEdt", "Idle time-out", "minutes"}, Limit{"SessionEdt", "Session time-out", "minutes"},
                         Limit{"UserLimitEdt", "Max. no. of users", ""}}) {
    grid->addWidget(new QLabel(QString::fromUtf8(l.caption), tab), row, 0);
    grid->addWidget(Edit(tab, l.name), row, 1);
    grid->addWidget(new QLabel(QString::fromUtf8(l.unit), tab), row++, 2);
  }
  grid->addWidget(new QLabel(QStringLiteral("Login message file"), tab), row, 0);
  auto* fileBtn = new QPushButton(QStringLiteral("..."), tab);
  fileBtn->setObjectName(QStringLiteral("LoginFileBtn"));
  fileBtn->setEnabled(main().model().IsUnderLocalServer(GetNode()));
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(Edit(tab, "LoginFileEdt"), 1);
  fileRow->addWidget(fileBtn);
  grid->addLayout(fileRow, row++, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Password type"), tab), row, 0);
  passType_ = new QComboBox(tab);
  passType_->setObjectName(QStringLiteral("PassTypeBox"));
  passType_->addItems({QStringLiteral("Regular password"), QStringLiteral("OTP S/KEY MD4"),
                       QStringLiteral("OTP S/KEY MD5")});
  grid->addWidget(passType_, row++, 1);
  grid->setRowStretch(row, 1);
  grid->setColumnStretch(1, 1);
  connect(fileBtn, &QPushButton::clicked, this, [this] {
    const QString file = QFileDialog::getOpenFileName(this, QString(), edit("LoginFileEdt")->text(),
                                                      QStringLiteral("All Files (*);;All Text Files (*.txt)"));
    if (file.isEmpty()) return;
    edit("LoginFileEdt")->setText(file);
    Changed();
  });
  tabs()->addTab(tab, QStringLiteral("General"));
}

void RUserPage::BuildRatiosTab() {
  auto* tab = new QWidget;
  auto* column = new QVBoxLayout(tab);
  QCheckBox* on = Check(tab, "RatiosChk", "Enable upload/download ratios");
  on->setToolTip(QStringLiteral("Enable the use of ratios for this account"));
  column->addWidget(on);
  const char* captions[4] = {"Count files per session", "Count bytes per session", "Count files over all sessions",
                             "Count bytes over all sessions"};
  const char* names[4] = {"FilesSessionRadio", "BytesSessionRadio", "FilesAllRadio", "BytesAllRadio"};
  for (int i = 0; i < 4; ++i) {
    ratioRadios_[i] = new QRadioButton(QString::fromUtf8(captions[i]), tab);
    ratioRadios_[i]->setObjectName(QString::fromLatin1(names[i]));
    column->addWidget(ratioRadios_[i]);
  }
  auto* ratio = new QGroupBox(QStringLiteral(" Ratio "), tab);
  auto* ratioGrid = new QGridLayout(ratio);
  ratioGrid->addWidget(new QLabel(QStringLiteral("Uploads"), ratio), 0, 0);
  ratioGrid->addWidget(new QLabel(QStringLiteral("Downloads"), ratio), 0, 2);
  ratioGrid->addWidget(Edit(ratio, "RatioUpEdt"), 1, 0);
  ratioGrid->addWidget(new QLabel(QStringLiteral("/"), ratio), 1, 1);
  ratioGrid->addWidget(Edit(ratio, "RatioDownEdt"), 1, 2);
  auto* credit = new QGroupBox(QStringLiteral(" Preset/Current "), tab);
  auto* creditRow = new QHBoxLayout(credit);
  creditRow->addWidget(new QLabel(QStringLiteral("Credit"), credit));
  creditRow->addWidget(Edit(credit, "RatioCreditEdt"));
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
  QCheckBox* on = Check(tab, "QuotaChk", "Enable disk quota");
  on->setToolTip(QStringLiteral("Enable the use of disk quota limitations for this account"));
  grid->addWidget(on, 0, 0, 1, 3);
  grid->addWidget(new QLabel(QStringLiteral("Current"), tab), 1, 0);
  grid->addWidget(Edit(tab, "CurQuotaEdt"), 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("MBytes"), tab), 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Maximum"), tab), 2, 0);
  grid->addWidget(Edit(tab, "MaxQuotaEdt"), 2, 1);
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

RUserSetupPayload* RUserPage::Payload() { return dynamic_cast<RUserSetupPayload*>(model().GetPayload(GetNode())); }

void RUserPage::Restore() {
  const RUserSetupPayload* p = Payload();
  if (!p || restoring) return;
  restoring = true;
  check("DisableChk")->setChecked(p->Disable);
  edit("UserEdt")->setText(Q(p->name));
  QStringList groups;
  for (const std::string& g : p->Group) groups << Q(g);
  edit("GroupEdt")->setText(groups.join(QStringLiteral(", ")));
  QString password = Q(p->Password);
  if (p->EncryptPasswords) password = p->PasswordType != 0 || !p->Password.empty() ? UiText(4002) : QString();
  edit("PassEdt")->setText(password);
  edit("HomedirEdt")->setText(Q(p->HomeDir));
  for (int i = 0; i < privilege_->count(); ++i)
    if (kPrivilegeCodes[i] == p->Maintenance) privilege_->setCurrentIndex(i);
  QStringList notes;
  for (const std::string& line : p->Note) notes << Q(line);
  notes_->setPlainText(notes.join('\n'));
  check("NeedSSLChk")->setChecked(p->NeedSecure);
  check("RelPathsChk")->setChecked(p->RelPaths);
  check("HideHiddenChk")->setChecked(p->HideHidden);
  check("AlwaysChk")->setChecked(p->AlwaysAllowLogin);
  check("MaxIPChk")->setChecked(p->MaxUsersLoginPerIP > 0);
  edit("MaxIPEdt")->setText(QString::number(p->MaxUsersLoginPerIP > 0 ? p->MaxUsersLoginPerIP : 2));
  check("ChangePassChk")->setChecked(p->ChangePassword);
  edit("UpSpeedEdt")->setText(SpeedText(p->SpeedLimitUp));
  edit("DownSpeedEdt")->setText(SpeedText(p->SpeedLimitDown));
  edit("IdleEdt")->setText(MinutesText(p->IdleTimeOut));
  edit("SessionEdt")->setText(MinutesText(p->SessionTimeOut));
  edit("UserLimitEdt")->setText(p->MaxNrUsers < 0 ? QString() : QString::number(p->MaxNrUsers));
  edit("LoginFileEdt")->setText(Q(p->LoginMesFile));
  passType_->setCurrentIndex(p->PasswordType <= 2 ? p->PasswordType : 0);
  // Ratios and quota.
  const int mode = p->Ratios >= 1 && p->Ratios <= 4 ? p->Ratios : 1;
  ratioRadios_[mode - 1]->setChecked(true);
  check("RatiosChk")->setChecked(p->Ratios != 0);
  edit("RatioUpEdt")->setText(QString::number(p->RatioUp));
  edit("RatioDownEdt")->setText(QString::number(p->RatioDown));
  edit("RatioCreditEdt")->setText(CreditText(p->RatiosCredit, p->Ratios));
  check("QuotaChk")->setChecked(p->QuotaEnable);
  edit("CurQuotaEdt")->setText(MegabytesText(p->QuotaCurrent));
  edit("MaxQuotaEdt")->setText(MegabytesText(p->QuotaMaximum));
  // Expiry: the date stays when the time has no local date.
  check("ExpireChk")->setChecked(p->Expire > 0);
  if (p->Expire > 0) {
    const QDateTime when = QDateTime::fromSecsSinceEpoch(p->Expire);
    if (when.isValid()) expireDate_->setDate(when.date());
  }
  ipRules_->SetRules(p->IPAccess, p->GroupIPAccess);
  dirRules_->Fill(p->Access, p->GroupAccess);
  CutPrivileges(p->Maintenance);
  ClearModified();
  restoring = false;
  UpdateActions();
}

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
  if (box && event->type() == QEvent::FocusOut && !validating && !box->isReadOnly()) static_cast<void>(CheckBox(box));
  return RNodeClientPanel::eventFilter(watched, event);
}

bool RUserPage::CheckBox(QLineEdit* box) {
  const ValidatingScope scope;
  const QString name = box->objectName();
  if (name == QLatin1String("UserEdt")) {
    const QString text = box->text().trimmed();
    if (main().IsNameUnique(text, GetNode())) return true;
    RefuseEntry(main().dialogs(), box, UiText(text.isEmpty() ? 2003 : 2018), true);
    checkFailed_ = true;
    return false;
  }
  if (name == QLatin1String("HomedirEdt")) {
    std::string text = box->text().toStdString();
    const bool ok = IsValidPhysicalPath(text, false, false);
    if (Q(text) != box->text()) box->setText(Q(text));
    if (ok) return true;
    RefuseEntry(main().dialogs(), box, UiText(2019), true);
    checkFailed_ = true;
    return false;
  }
  for (const NumberBox& n : kNumberBoxes) {
    if (name != QLatin1String(n.name)) continue;
    std::string text = box->text().toStdString();
    const int message = NumberEntryMessage(text, n.real, n.allowEmpty, n.allowNegative, n.allowZero);
    // A speed of 0 means no limit: the box is emptied.
    if (message == 0 && n.real && n.allowNegative && n.allowEmpty && !text.empty() && std::stod(text) == 0)
      text.clear();
    if (Q(text) != box->text()) box->setText(Q(text));
    if (message == 0) return true;
    RefuseEntry(main().dialogs(), box, UiText(message), true);
    checkFailed_ = true;
    return false;
  }
  return true;
}

bool RUserPage::Apply() {
  if (validating) return false;
  RUserSetupPayload* p = Payload();
  if (!IsModified() || !p) return true;
  checkFailed_ = false;
  if (auto* focused = qobject_cast<QLineEdit*>(QApplication::focusWidget()); focused && isAncestorOf(focused)) {
    if (!CheckBox(focused)) return false;
  }
  const bool quota = check("QuotaChk")->isChecked();
  const bool ratios = check("RatiosChk")->isChecked();
  std::vector<const char*> order{"HomedirEdt", "UserEdt", "MaxIPEdt"};
  if (quota) order.insert(order.end(), {"CurQuotaEdt", "MaxQuotaEdt"});
  order.insert(order.end(), {"UpSpeedEdt", "DownSpeedEdt", "IdleEdt", "SessionEdt", "UserLimitEdt"});
  if (ratios) order.insert(order.end(), {"RatioUpEdt", "RatioDownEdt", "RatioCreditEdt"});
  for (const char* name : order)
    if (!CheckBox(edit(name))) return false;
  for (const char* name : {"UserEdt", "GroupEdt", "PassEdt", "HomedirEdt", "LoginFileEdt"})
    edit(name)->setText(edit(name)->text().trimmed());

  const std::string typed = edit("UserEdt")->text().toStdString();
  p->oldName = typed != p->name ? p->name : std::string();
  p->name = typed;
  const QString password = edit("PassEdt")->text();
  p->Password = p->EncryptPasswords && password.compare(UiText(4002), Qt::CaseInsensitive) == 0
                    ? std::string(kKeepPassword)
                    : password.toStdString();
  p->HomeDir = edit("HomedirEdt")->text().toStdString();
  p->LoginMesFile = edit("LoginFileEdt")->text().toStdString();
  p->Disable = check("DisableChk")->isChecked();
  p->NeedSecure = check("NeedSSLChk")->isChecked();
  p->RelPaths = check("RelPathsChk")->isChecked();
  p->HideHidden = check("HideHiddenChk")->isChecked();
  p->AlwaysAllowLogin = check("AlwaysChk")->isChecked();
  p->ChangePassword = check("ChangePassChk")->isChecked();
  p->MaxUsersLoginPerIP = check("MaxIPChk")->isChecked() ? edit("MaxIPEdt")->text().toInt() : -1;
  p->SpeedLimitUp = SpeedValue(edit("UpSpeedEdt")->text());
  p->SpeedLimitDown = SpeedValue(edit("DownSpeedEdt")->text());
  const QString limit = edit("UserLimitEdt")->text();
  p->MaxNrUsers = limit.isEmpty() ? -1 : limit.toInt();
  p->IdleTimeOut = SecondsValue(edit("IdleEdt")->text());
  p->SessionTimeOut = SecondsValue(edit("SessionEdt")->text());
  if (p->IdleTimeOut == 0) edit("IdleEdt")->clear();
  if (p->SessionTimeOut == 0) edit("SessionEdt")->clear();
  WriteRatiosAndQuota(*p);
  p->Expire = check("ExpireChk")->isChecked() ? QDateTime(expireDate_->date(), QTime(0, 0)).toSecsSinceEpoch() : 0;
  const int item = privilege_->currentIndex();
  p->Maintenance = item >= 0 && item < 5 ? kPrivilegeCodes[item] : 0;
  const int type = passType_->currentIndex();
  p->PasswordType = type == 1 || type == 2 ? static_cast<std::uint8_t>(type) : 0;
  p->Access = dirRules_->Entries();
  p->IPAccess = ipRules_->Rules();
  p->Group.clear();
  const QString groups = edit("GroupEdt")->text();
  if (!groups.isEmpty())
    for (const QString& g : groups.split(',')) p->Group.push_back(g.trimmed().toStdString());
  p->Note = NoteLines(notes_->toPlainText());

  main().SaveNode(GetNode());
  restoring = true;
  if (p->EncryptPasswords) edit("PassEdt")->setText(UiText(4002));
  restoring = false;
  ClearModified();
  UpdateActions();
  return true;
}

void RUserPage::WriteRatiosAndQuota(RUserSetupPayload& p) {
  p.QuotaEnable = check("QuotaChk")->isChecked();
  const bool ratios = check("RatiosChk")->isChecked();
  std::uint8_t mode = 0;
  for (int i = 0; i < 4; ++i)
    if (ratios && ratioRadios_[i]->isChecked()) mode = static_cast<std::uint8_t>(i + 1);
  if (ratios) {
    p.RatioUp = edit("RatioUpEdt")->text().toInt();
    p.RatioDown = edit("RatioDownEdt")->text().toInt();
    p.RatiosCredit = CreditValue(edit("RatioCreditEdt")->text(), mode);
  }
  if (p.QuotaEnable) {
    p.QuotaCurrent = BytesValue(edit("CurQuotaEdt")->text());
    p.QuotaMaximum = BytesValue(edit("MaxQuotaEdt")->text());
  }
  p.Ratios = mode;
}

void RUserPage::CalculateQuota() {
  const QString home = edit("HomedirEdt")->text().trimmed();
  if (home.isEmpty()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::uint64_t total = 0;
  GetDirectorySize(home.toStdString(), total);
  QApplication::restoreOverrideCursor();
  edit("CurQuotaEdt")->setText(MegabytesText(static_cast<std::int64_t>(total)));
  Changed();
}

void RUserPage::UpdateActions() {
  RAccountSetupPage::UpdateActions();
  if (level_ == kReadOnly) return;
  const bool ratios = check("RatiosChk")->isChecked();
  for (QRadioButton* r : ratioRadios_) r->setEnabled(ratios);
  for (const char* name : {"RatioUpEdt", "RatioDownEdt", "RatioCreditEdt"}) edit(name)->setEnabled(ratios);
  const bool files = ratioRadios_[0]->isChecked() || ratioRadios_[2]->isChecked();
  filesLbl_->setVisible(files);
  kbytesLbl_->setVisible(!files);
  const bool quota = check("QuotaChk")->isChecked();
  edit("CurQuotaEdt")->setEnabled(quota);
  edit("MaxQuotaEdt")->setEnabled(quota);
  const RUserSetupPayload* p = const_cast<RUserPage*>(this)->Payload();
  if (p) quotaBtn_->setEnabled(quota && p->local);
}

void RUserPage::SelectGroups() {
  waitingGroups_ = true;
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
  waitingGroups_ = false;
  const std::vector<NodeRef> all = model().GetChildren(groupsNode);
  if (all.empty()) groupsBtn_->setEnabled(false);
  QLineEdit* box = edit("GroupEdt");
  box->setText(box->text().trimmed());
  const QStringList chosen = box->text().split(',');
  QStringList offered;
  for (const NodeRef& g : all) {
    const QString name = Q(g.name);
    if (std::none_of(chosen.begin(), chosen.end(),
                     [&](const QString& c) { return c.trimmed().compare(name, Qt::CaseInsensitive) == 0; }))
      offered << name;
  }
  std::sort(offered.begin(), offered.end());  // by character codes: capitals first
  RListSelectDialog dialog(window(), true, offered, UiText(4013));
  if (main().dialogs().Exec(dialog) != kOk) return;
  for (int index : dialog.selection()) {
    box->setText(box->text().isEmpty() ? offered[index] : box->text() + QStringLiteral(", ") + offered[index]);
    Changed();
  }
}

void RUserPage::OtherNodeChanged(std::int32_t node) {
  if (waitingGroups_ && model().GetNodeType(node) == kNodeGroups) SelectGroups();
}

void RUserPage::DeleteItem() {
  const RUserSetupPayload* p = Payload();
  if (!p || level_ == kReadOnly) return;
  if (!main().dialogs().Confirm(UiTextArgs(2016, {Q(p->name)}))) return;
  model().DeleteNode(GetNode());
  main().RemoveNode(GetNode(), true);
}

void RUserPage::CopyItem() {
  const RUserSetupPayload* p = Payload();
  if (!p || level_ == kReadOnly) return;
  model().CopyNodeItem(GetNode(), (UiText(4014) + Q(p->name)).toStdString());
}

RNodeClientPanel* MakeUserPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main) {
  return new RUserPage(host, type, node, main);
}

}  // namespace adminui
