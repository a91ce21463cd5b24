#include "admin/ui/server_setup_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "admin/client/admin_codecs.h"
#include "admin/client/input_validation.h"
#include "admin/client/server_setup_payload.h"
#include "admin/ui/admin_settings.h"
#include "admin/ui/dialogs.h"
#include "admin/ui/hinted_action.h"
#include "admin/ui/setup_page_kit.h"
#include "admin/ui/ui_texts.h"

namespace adminui {
namespace {

constexpr int kCacheTickMs = 10000;
constexpr int kCacheColumns = 6;

// Shared by every page of this kind.
int lastTab = 0;
bool restoreRunning = false;
bool checkRunning = false;

struct SwitchRow {
  const char* name;
  bool RServerSetupPayload::*member;
};
constexpr SwitchRow kSwitches[] = {
    {"CheckAnonChk", &RServerSetupPayload::CheckAnonPass},
    {"DelPartChk", &RServerSetupPayload::DeletePartialUploads},
    {"LowerCaseChk", &RServerSetupPayload::LowerCaseFileDir},
    {"AntiTOutChk", &RServerSetupPayload::BlockAntiTimeOut},
    {"FTPBounceChk", &RServerSetupPayload::BlockFTPBounceAttack},
    {"HammerChk", &RServerSetupPayload::AntiHammer},
    {"EnableChk", &RServerSetupPayload::DirCacheEnable},
    {"SecurityChk", &RServerSetupPayload::Security},
    {"CiphersChk", &RServerSetupPayload::UseAllCiphers},
    {"DynPackTOutChk", &RServerSetupPayload::PacketTimeOutDynamic},
    {"OOBInlineChk", &RServerSetupPayload::SocketInlineOOB},
    {"KeepAliveChk", &RServerSetupPayload::SocketKeepAlive},
    {"NoNaggleChk", &RServerSetupPayload::SocketNoNagle},
};

// In the order the certificate boxes are checked.
struct CertRow {
  const char* name;
  const char* label;
  std::string RServerSetupPayload::*member;
};
constexpr CertRow kCertRows[] = {
    {"SSLCommonEdt", "Common name", &RServerSetupPayload::CertCommon},
    {"SSLEMailEdt", "E-mail", &RServerSetupPayload::CertEmail},
    {"SSLOrgEdt", "Organization", &RServerSetupPayload::CertOrganization},
    {"SSLUnitEdt", "Unit", &RServerSetupPayload::CertOrgUnit},
    {"SSLCityEdt", "City/town", &RServerSetupPayload::CertCity},
    {"SSLStateEdt", "State/province", &RServerSetupPayload::CertState},
    {"SSLCountryEdt", "Country", &RServerSetupPayload::CertCountry},
};

// A limit in bytes per second shown in KBytes per second: 1536 as "1.5".
QString ShowSpeed(std::int32_t limit) {
  return limit < 0 ? QString() : QString::number(limit / 1024.0, 'g', 15);
}

QString ShowCount(std::int32_t value) { return value < 0 ? QString() : QString::number(value); }

double NumberOf(const QLineEdit* edit) { return edit->text().toDouble(); }

// The text's leading whole number; 0 when it has none.
long long LeadingNumber(const QString& text) {
  long long value = 0;
  qsizetype i = 0;
  while (i < text.size() && text[i].isDigit()) value = value * 10 + text[i++].digitValue();
  return value;
}

}  // namespace

RServerSetupPage::RServerSetupPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main)
    : RNodeClientPanel(host, type, node, main), level_(main.model().GetAdminLevel(node)), timer_(*this) {
  setObjectName(QStringLiteral("TServerSetupForm"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 6);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("PageControl"));
  outer->addWidget(tabs_, 1);
  const auto sheet = [this](const char* name, const char* caption) {
    auto* w = new QWidget(tabs_);
    w->setObjectName(QString::fromUtf8(name));
    tabs_->addTab(w, QString::fromUtf8(caption));
    return w;
  };
  BuildGeneral(sheet("GeneralTab", "General"));
  BuildCertificate(sheet("CertTab", "SSL Certificate"));
  BuildCache(sheet("DirCacheTab", "Dir Cache"));
  BuildAdvanced(sheet("AdvancedTab", "Advanced"));

  applyAct_ = MakeHintedAction(this, "&Apply", "Apply|Save changes", 56);
  dividerAct_ = MakeHintedAction(this, "-", nullptr, -1);
  flushAct_ = MakeHintedAction(this, "&Flush", "Flush cache|Remove all directory listings from cache", 52);
  refreshAct_ = MakeHintedAction(this, "&Refresh", "Refresh cache|Refresh directory listing cache info", 51);
  auto* div = MakeHintedAction(this, "-", nullptr, -1);
  restoreAct_ = MakeHintedAction(this, "&Restore", "Restore|Undo changes", 60);
  connect(applyAct_, &QAction::triggered, this, [this] { static_cast<void>(Apply()); });
  connect(flushAct_, &QAction::triggered, this, [this] { Flush(); });
  connect(refreshAct_, &QAction::triggered, this, [this] { RefreshCache(); });
  connect(restoreAct_, &QAction::triggered, this, [this] { Restore(); });

  outer->addLayout(ApplyRestoreButtons(this, applyAct_, restoreAct_));

  tabs_->setCurrentIndex(lastTab);
  const QStringList view = QString::fromStdString(main.settings().ReadString("DirCacheView")).split('|');
  if (view.size() > kCacheColumns) {
    check("AutoChk")->setChecked(view[0] == QLatin1String("1"));
    for (int i = 0; i < kCacheColumns; ++i) cacheList_->setColumnWidth(i, std::max(20, view[i + 1].toInt()));
  }
  if (level_ != 1) SetFormReadOnly(*this);
  MergeActions({applyAct_, dividerAct_, flushAct_, refreshAct_, div, restoreAct_}, UiText(1002), main.UseMenuImages());
  tabs_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tabs_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { GetPopupMenu()->popup(tabs_->mapToGlobal(at)); });
  restoring_ = false;
  UpdateActions();
}

RServerSetupPage::~RServerSetupPage() { lastTab = tabs_->currentIndex(); }

QLineEdit* RServerSetupPage::AddEdit(QWidget* parent, const char* name, int maxLength, const char* hint) {
  QLineEdit* e = MakePageEdit(parent, this, main(), name, hint);
  if (maxLength > 0) LimitTyping(e, maxLength);
  connect(e, &QLineEdit::textChanged, this, [this] { Changed(); });
  return e;
}

QCheckBox* RServerSetupPage::AddCheck(QWidget* parent, const char* name, const char* caption, const char* hint,
                                      bool marks) {
  auto* c = new QCheckBox(QString::fromUtf8(caption), parent);
  c->setObjectName(QString::fromUtf8(name));
  if (hint) c->setToolTip(QString::fromUtf8(hint));
  if (marks) connect(c, &QCheckBox::toggled, this, [this] { Changed(); });
  return c;
}

QRadioButton* RServerSetupPage::AddRadio(QWidget* parent, const char* name, const char* caption) {
  auto* r = new QRadioButton(QString::fromUtf8(caption), parent);
  r->setObjectName(QString::fromUtf8(name));
  connect(r, &QRadioButton::toggled, this, [this](bool on) {
    if (on) Changed();
  });
  return r;
}

void RServerSetupPage::BuildGeneral(QWidget* sheet) {
  auto* grid = new QGridLayout;
  const auto unitRow = [&](int row, const char* label, QLineEdit* edit, const char* unit) {
    grid->addWidget(new QLabel(QString::fromUtf8(label), sheet), row, 0);
    edit->setMaximumWidth(90);
    grid->addWidget(edit, row, 1);
    if (unit) grid->addWidget(new QLabel(QString::fromUtf8(unit), sheet), row, 2);
  };
  unitRow(0, "Max. upload speed",
          AddEdit(sheet, "UpSpeedEdit", 6,
                  "Maximum total file upload transfer speed for the server, leave blank for unlimited"),
          "KBytes/sec");
  unitRow(1, "Max. download speed",
          AddEdit(sheet, "DownSpeedEdit", 6,
                  "Maximum total file download transfer speed for the server, leave blank for unlimited"),
          "KBytes/sec");
  unitRow(2, "Max. no. of users", AddEdit(sheet, "MaxUsersEdit", 4, "leave blank for unlimited"), nullptr);
  grid->setColumnStretch(3, 1);

  auto* column = new QVBoxLayout(sheet);
  column->addLayout(grid);
  column->addWidget(AddCheck(sheet, "CheckAnonChk", "Check anonymous passwords"));
  column->addWidget(AddCheck(sheet, "DelPartChk", "Delete partially uploaded files"));
  column->addWidget(AddCheck(sheet, "LowerCaseChk", "Use only lower case for files/dirs"));
  column->addWidget(AddCheck(sheet, "AntiTOutChk", "Block anti time-out schemes"));
  column->addWidget(AddCheck(sheet, "FTPBounceChk", "Block \"FTP_bounce\" attacks and FXP"));
  auto* hammer = new QHBoxLayout;
  hammer->addWidget(AddCheck(sheet, "HammerChk", "Block users who connect more than",
                             "Automatically ignore users that \"hammer\" the server with login attempts"));
  const auto small = [&](QLineEdit* e, const char* after) {
    e->setMaximumWidth(40);
    hammer->addWidget(e);
    hammer->addWidget(new QLabel(QString::fromUtf8(after), sheet));
  };
  small(AddEdit(sheet, "HammerTimesEdit", 2), "times within");
  small(AddEdit(sheet, "HammerPeriodEdit", 3), "seconds for");
  small(AddEdit(sheet, "HammerBlockEdit", 3), "minutes");
  hammer->addStretch(1);
  column->addLayout(hammer);
  column->addStretch(1);
}

void RServerSetupPage::BuildCertificate(QWidget* sheet) {
  auto* form = new QFormLayout(sheet);
  for (const CertRow& row : kCertRows) {
    const bool common = std::string_view(row.name) == "SSLCommonEdt";
    const bool country = std::string_view(row.name) == "SSLCountryEdt";
    QLineEdit* e = AddEdit(sheet, row.name, country ? 2 : 0,
                           common    ? "Server IP name or IP address if no name is available"
                           : country ? "2 letter abbreviation of the organization's country (example: \"US\" for "
                                       "United States)"
                                     : nullptr);
    if (country) e->setMaximumWidth(40);
    certEdits_.push_back(e);
    form->addRow(QString::fromUtf8(row.label), e);
  }
}

void RServerSetupPage::BuildCache(QWidget* sheet) {
  auto* column = new QVBoxLayout(sheet);
  QCheckBox* enable = AddCheck(sheet, "EnableChk", "Enable cache",
                               "Enable caching of directory listings to speed up the process");
  column->addWidget(enable);
  auto* grid = new QGridLayout;
  const auto unitRow = [&](int row, const char* label, const char* name, int length, const char* unit) {
    auto* l = new QLabel(QString::fromUtf8(label), sheet);
    l->setObjectName(QString::fromUtf8(name) + QStringLiteral("Lbl"));
    QLineEdit* e = AddEdit(sheet, name, length);
    e->setMaximumWidth(80);
    auto* u = new QLabel(QString::fromUtf8(unit), sheet);
    u->setObjectName(QString::fromUtf8(name) + QStringLiteral("Unit"));
    grid->addWidget(l, row, 0);
    grid->addWidget(e, row, 1);
    grid->addWidget(u, row, 2);
  };
  unitRow(0, "Max. size", "CacheSizeEdit", 3, "listings");
  unitRow(1, "Time-out", "CacheTimeEdit", 7, "seconds");
  auto* hitCaption = new QLabel(QStringLiteral("Cache hit rate:"), sheet);
  hitCaption->setObjectName(QStringLiteral("HitCaptionLbl"));
  hitLbl_ = new QLabel(sheet);
  hitLbl_->setObjectName(QStringLiteral("CacheHitLbl"));
  grid->addWidget(hitCaption, 2, 0);
  grid->addWidget(hitLbl_, 2, 1);
  grid->setColumnStretch(3, 1);
  column->addLayout(grid);
  cacheList_ = new QTreeWidget(sheet);
  cacheList_->setObjectName(QStringLiteral("CacheInfoLst"));
  cacheList_->setRootIsDecorated(false);
  cacheList_->setSelectionBehavior(QAbstractItemView::SelectRows);
  cacheList_->setHeaderLabels({QStringLiteral("Hits"), QStringLiteral("Idle"), QStringLiteral("Size"),
                               QStringLiteral("Path"), QStringLiteral("User"), QStringLiteral("Domain")});
  const int widths[kCacheColumns] = {40, 40, 50, 140, 75, 100};
  for (int i = 0; i < kCacheColumns; ++i) cacheList_->setColumnWidth(i, widths[i]);
  cacheList_->header()->setMinimumSectionSize(20);
  cacheList_->header()->setSectionsClickable(true);
  connect(cacheList_->header(), &QHeaderView::sectionClicked, this, [this](int c) { SortCacheList(c); });
  column->addWidget(cacheList_, 1);
  // Auto refresh is the program's own choice, not a server setting.
  column->addWidget(AddCheck(sheet, "AutoChk", "Auto refresh", nullptr, false));
}

void RServerSetupPage::BuildAdvanced(QWidget* sheet) {
  auto* column = new QVBoxLayout(sheet);
  auto* server = new QGroupBox(QStringLiteral(" Server  "), sheet);
  auto* sg = new QGridLayout(server);
  QCheckBox* security = AddCheck(server, "SecurityChk", "Enable security");
  connect(security, &QCheckBox::clicked, this, [this] { SecurityClicked(); });
  sg->addWidget(security, 0, 0, 1, 2);
  sg->addWidget(AddCheck(server, "CiphersChk", "Enable low-security SSL ciphers"), 0, 2, 1, 3);
  sg->addWidget(new QLabel(QStringLiteral("Packet time-out"), server), 1, 0);
  QLineEdit* packet = AddEdit(server, "PacketTOutEdit", 4);
  packet->setMaximumWidth(60);
  sg->addWidget(packet, 1, 1);
  sg->addWidget(new QLabel(QStringLiteral("seconds"), server), 1, 2);
  sg->addWidget(AddCheck(server, "DynPackTOutChk", "Adaptive time-out"), 1, 3, 1, 2);
  sg->addWidget(new QLabel(QStringLiteral("Dir listing mask"), server), 2, 0);
  QLineEdit* mask = AddEdit(server, "DirMaskEdit", 9);
  mask->setText(QStringLiteral("rwxrwxrwx"));
  mask->setMaximumWidth(90);
  sg->addWidget(mask, 2, 1);
  auto* range = new QHBoxLayout;
  range->addWidget(new QLabel(QStringLiteral("PASV port range"), server));
  QLineEdit* low = AddEdit(server, "PasvLowEdt", 5);
  QLineEdit* high = AddEdit(server, "PasvHighEdt", 5);
  low->setMaximumWidth(60);
  high->setMaximumWidth(60);
  range->addWidget(low);
  range->addWidget(new QLabel(QStringLiteral("-"), server));
  range->addWidget(high);
  range->addStretch(1);
  sg->addLayout(range, 2, 2, 1, 3);
  sg->setColumnStretch(4, 1);
  column->addWidget(server);

  auto* sockets = new QGroupBox(QStringLiteral(" Sockets  "), sheet);
  auto* kg = new QGridLayout(sockets);
  kg->addWidget(AddCheck(sockets, "OOBInlineChk", "Inline out-of-band data"), 0, 0, 1, 2);
  kg->addWidget(AddCheck(sockets, "KeepAliveChk", "Send keep-alive's"), 1, 0, 1, 2);
  kg->addWidget(AddCheck(sockets, "NoNaggleChk", "Disable Nagle algorithm"), 0, 2, 1, 3);
  const auto buffer = [&](int row, const char* label, const char* name) {
    kg->addWidget(new QLabel(QString::fromUtf8(label), sockets), row, 2);
    QLineEdit* e = AddEdit(sockets, name, 5);
    e->setMaximumWidth(70);
    kg->addWidget(e, row, 3);
    kg->addWidget(new QLabel(QStringLiteral("bytes"), sockets), row, 4);
  };
  buffer(1, "Send buffer", "SndBufEdit");
  buffer(2, "Receive buffer", "RcvBufEdit");
  kg->setColumnStretch(5, 1);
  column->addWidget(sockets);

  auto* files = new QHBoxLayout;
  auto* uploads = new QGroupBox(QStringLiteral(" File Uploads  "), sheet);
  auto* ul = new QVBoxLayout(uploads);
  ul->addWidget(AddRadio(uploads, "OpenReadRadio", "Allow no/read access"));
  ul->addWidget(AddRadio(uploads, "OpenExclusiveRadio", "Allow no access"));
  ul->addWidget(AddRadio(uploads, "OpenSharedRadio", "Allow full access"));
  auto* downloads = new QGroupBox(QStringLiteral("File Downloads"), sheet);
  auto* dl = new QVBoxLayout(downloads);
  dl->addWidget(AddRadio(downloads, "OpenDownSharedRadio", "Allow full access"));
  dl->addWidget(AddRadio(downloads, "OpenDownReadRadio", "Allow read access"));
  dl->addStretch(1);
  files->addWidget(uploads);
  files->addWidget(downloads);
  column->addLayout(files);
  column->addStretch(1);
}

QLineEdit* RServerSetupPage::edit(const char* name) const { return findChild<QLineEdit*>(QString::fromUtf8(name)); }
QCheckBox* RServerSetupPage::check(const char* name) const { return findChild<QCheckBox*>(QString::fromUtf8(name)); }
QRadioButton* RServerSetupPage::radio(const char* name) const {
  return findChild<QRadioButton*>(QString::fromUtf8(name));
}

RServerSetupPayload* RServerSetupPage::Payload() {
  return dynamic_cast<RServerSetupPayload*>(model().GetPayload(GetNode()));
}

bool RServerSetupPage::eventFilter(QObject* watched, QEvent* event) {
  auto* e = qobject_cast<QLineEdit*>(watched);
  if (e && event->type() == QEvent::FocusOut && !checkRunning && !e->isReadOnly()) {
    const QString name = e->objectName();
    if (name == "UpSpeedEdit" || name == "DownSpeedEdit" || name == "PasvLowEdt" || name == "PasvHighEdt")
      CheckSpeed(e);
    else if (name == "MaxUsersEdit" || name == "SndBufEdit" || name == "RcvBufEdit") CheckWhole(e);
    else if (name == "DirMaskEdit") NormaliseMask();
    else if (name.startsWith(QLatin1String("SSL"))) CheckCertificate(e);
    else CheckPositive(e);
  }
  return RNodeClientPanel::eventFilter(watched, event);
}

// --- Field checks ----------------------------------------------------------

namespace {

// Runs the number rule on the box; writes back the trimmed (or emptied)
// text; the refusal text or 0.
int JudgeBox(QLineEdit* edit, bool real, bool allowEmpty, bool allowNegative) {
  std::string text = edit->text().toStdString();
  const int message = NumberEntryMessage(text, real, allowEmpty, allowNegative, false);
  if (message == 0 && QString::fromStdString(text) != edit->text()) edit->setText(QString::fromStdString(text));
  return message;
}

}  // namespace

bool RServerSetupPage::CheckNumber(QLineEdit* e, bool real, bool allowEmpty, bool allowNegative) {
  const RFlagScope scope(checkRunning);
  const int message = JudgeBox(e, real, allowEmpty, allowNegative);
  if (message == 0) return true;
  RefuseField(main(), tabs_, e, UiText(message));
  checkFailed_ = true;
  return false;
}

bool RServerSetupPage::CheckSpeed(QLineEdit* e) { return CheckNumber(e, true, true, true); }
bool RServerSetupPage::CheckWhole(QLineEdit* e) { return CheckNumber(e, false, true, true); }
bool RServerSetupPage::CheckPositive(QLineEdit* e) { return CheckNumber(e, false, false, false); }

void RServerSetupPage::NormaliseMask() {
  const RFlagScope scope(checkRunning);
  QLineEdit* e = edit("DirMaskEdit");
  QString mask = e->text().leftJustified(9, ' ', true).toLower();
  static constexpr char kLetters[] = "rwx";
  for (int i = 0; i < 9; ++i) {
    const QChar want = QLatin1Char(kLetters[i % 3]);
    if (mask[i] != want && mask[i] != QLatin1Char('-')) mask[i] = want;
  }
  if (mask != e->text()) e->setText(mask);
}

bool RServerSetupPage::CheckCertificate(QLineEdit* e) {
  const RFlagScope scope(checkRunning);
  if (!TrimBox(e).isEmpty()) return true;
  if (QApplication::focusWidget() == findChild<QPushButton*>(QStringLiteral("RestoreBtn"))) return true;
  const bool anyFilled =
      std::any_of(certEdits_.begin(), certEdits_.end(), [](const QLineEdit* c) { return !c->text().trimmed().isEmpty(); });
  if (!anyFilled) return true;
  RefuseField(main(), tabs_, e, UiText(2053));
  checkFailed_ = true;
  return false;
}

// --- Restore and Apply -------------------------------------------------------

void RServerSetupPage::Restore() {
  RServerSetupPayload* p = Payload();
  if (restoreRunning || !p) return;
  const RFlagScope scope(restoreRunning);
  restoring_ = true;
  for (const SwitchRow& row : kSwitches) check(row.name)->setChecked(p->*row.member);
  // Only the local server's security switch can be changed here.
  check("SecurityChk")->setEnabled(p->local);
  edit("HammerTimesEdit")->setText(QString::number(p->AntiHammerTries));
  edit("HammerPeriodEdit")->setText(QString::number(p->AntiHammerWindow));
  edit("HammerBlockEdit")->setText(QString::number(p->AntiHammerBlock / 60));
  edit("UpSpeedEdit")->setText(ShowSpeed(p->SpeedLimitUp));
  edit("DownSpeedEdit")->setText(ShowSpeed(p->SpeedLimitDown));
  edit("MaxUsersEdit")->setText(ShowCount(p->MaxNrUsers));
  const bool pasv = p->PASVPortStart > 0;
  edit("PasvLowEdt")->setText(pasv ? QString::number(p->PASVPortStart) : QString());
  edit("PasvHighEdt")->setText(pasv ? QString::number(p->PASVPortStart + p->PASVPortRange - 1) : QString());
  edit("CacheSizeEdit")->setText(QString::number(p->DirCacheSize));
  edit("CacheTimeEdit")->setText(QString::number(p->DirCacheTime));
  hitLbl_->setText(QString::number(p->DirCacheHitRate) + QStringLiteral(" %"));
  radio(p->OpenFilesUploadMode == 1   ? "OpenExclusiveRadio"
        : p->OpenFilesUploadMode == 0 ? "OpenReadRadio"
                                      : "OpenSharedRadio")
      ->setChecked(true);
  radio(p->OpenFilesDownloadMode == 1 ? "OpenDownReadRadio" : "OpenDownSharedRadio")->setChecked(true);
  edit("RcvBufEdit")->setText(p->SocketRcvBuffer > 0 ? QString::number(p->SocketRcvBuffer) : QString());
  edit("SndBufEdit")->setText(p->SocketSndBuffer > 0 ? QString::number(p->SocketSndBuffer) : QString());
  edit("PacketTOutEdit")->setText(QString::number(p->PacketTimeOut));
  edit("DirMaskEdit")->setText(QString::fromStdString(p->DirListMask));
  for (const CertRow& row : kCertRows) edit(row.name)->setText(QString::fromStdString(p->*row.member));
  ClearModified();
  restoring_ = false;
}

bool RServerSetupPage::RunChecks() {
  NormaliseMask();
  for (const char* name : {"UpSpeedEdit", "DownSpeedEdit"})
    if (!CheckSpeed(edit(name))) return false;
  if (!CheckWhole(edit("MaxUsersEdit"))) return false;
  for (const char* name : {"HammerTimesEdit", "HammerPeriodEdit", "HammerBlockEdit", "CacheSizeEdit", "CacheTimeEdit"})
    if (!CheckPositive(edit(name))) return false;
  for (const char* name : {"PasvLowEdt", "PasvHighEdt"})
    if (!CheckSpeed(edit(name))) return false;
  for (const char* name : {"RcvBufEdit", "SndBufEdit"})
    if (!CheckWhole(edit(name))) return false;
  if (!CheckPositive(edit("PacketTOutEdit"))) return false;
  const bool anyCert = std::any_of(certEdits_.begin(), certEdits_.end(),
                                   [](const QLineEdit* c) { return !c->text().trimmed().isEmpty(); });
  if (anyCert)
    for (QLineEdit* e : certEdits_)
      if (!CheckCertificate(e)) return false;
  return true;
}

void RServerSetupPage::WritePayload(RServerSetupPayload& p) {
  const auto speed = [](const QLineEdit* e) {
    return e->text().isEmpty() ? -1 : static_cast<std::int32_t>(std::trunc(NumberOf(e) * 1024));
  };
  const auto whole = [](const QLineEdit* e) { return static_cast<std::int32_t>(std::trunc(NumberOf(e))); };
  const auto orUnset = [&](const QLineEdit* e) { return e->text().isEmpty() ? -1 : whole(e); };
  p.SpeedLimitUp = speed(edit("UpSpeedEdit"));
  p.SpeedLimitDown = speed(edit("DownSpeedEdit"));
  p.MaxNrUsers = orUnset(edit("MaxUsersEdit"));
  p.AntiHammerTries = whole(edit("HammerTimesEdit"));
  p.AntiHammerWindow = whole(edit("HammerPeriodEdit"));
  p.AntiHammerBlock = whole(edit("HammerBlockEdit")) * 60;
  p.DirCacheSize = whole(edit("CacheSizeEdit"));
  p.DirCacheTime = whole(edit("CacheTimeEdit"));
  p.PacketTimeOut = whole(edit("PacketTOutEdit"));
  for (const SwitchRow& row : kSwitches) p.*row.member = check(row.name)->isChecked();
  p.OpenFilesUploadMode = radio("OpenExclusiveRadio")->isChecked() ? 1 : radio("OpenReadRadio")->isChecked() ? 0 : 2;
  p.OpenFilesDownloadMode = radio("OpenDownReadRadio")->isChecked() ? 1 : 0;
  p.SocketRcvBuffer = orUnset(edit("RcvBufEdit"));
  p.SocketSndBuffer = orUnset(edit("SndBufEdit"));
  p.DirListMask = edit("DirMaskEdit")->text().toStdString();

  // Passive ports: a start and a count of at most 50 ports, all within
  // 1..65535. A port typed with decimals counts by its whole part.
  QLineEdit* low = edit("PasvLowEdt");
  QLineEdit* high = edit("PasvHighEdt");
  if (low->text().isEmpty()) {
    p.PASVPortStart = p.PASVPortRange = 0;
  } else {
    if (high->text().isEmpty()) high->setText(low->text());
    const double lo = std::trunc(NumberOf(low));
    const double hi = std::trunc(NumberOf(high));
    std::int32_t start = static_cast<std::int32_t>(std::clamp(lo, -1.0, 70000.0));
    std::int32_t range = static_cast<std::int32_t>(std::clamp(hi - lo + 1, 1.0, 50.0));
    if (start < 1) {
      start = range = 0;
    } else {
      start = std::min(start, 65535);
      if (start + range - 1 > 65535) range = 65536 - start;
    }
    p.PASVPortStart = start;
    p.PASVPortRange = range;
  }
  QLineEdit* country = edit("SSLCountryEdt");
  country->setText(country->text().toUpper());
  for (const CertRow& row : kCertRows) p.*row.member = edit(row.name)->text().toStdString();
}

bool RServerSetupPage::Apply() {
  if (checkRunning) return false;
  if (IsModified()) {
    RServerSetupPayload* p = Payload();
    if (!p) return true;
    checkFailed_ = false;
    // The focused box's own check first, as leaving it would run it.
    if (auto* focused = qobject_cast<QLineEdit*>(QApplication::focusWidget()); focused && isAncestorOf(focused)) {
      QEvent out(QEvent::FocusOut);
      eventFilter(focused, &out);
      if (checkFailed_) return false;
    }
    if (!RunChecks()) return false;
    restoring_ = true;  // the normalised boxes are not new changes
    WritePayload(*p);
    restoring_ = false;
    main().SaveNode(GetNode());
  }
  SaveView();
  ClearModified();
  return true;
}

void RServerSetupPage::SaveView() {
  std::string view = check("AutoChk")->isChecked() ? "1" : "0";
  for (int i = 0; i < kCacheColumns; ++i) view += "|" + std::to_string(cacheList_->columnWidth(i));
  static_cast<void>(main().settings().WriteString("DirCacheView", view));
}

// --- Changes -----------------------------------------------------------------

void RServerSetupPage::Changed() {
  if (restoring_ || restoreRunning) return;
  if (level_ == 4) {
    Restore();
    return;
  }
  SetModified();
  if (!check("EnableChk")->isChecked()) {
    cacheList_->clear();
    hitLbl_->clear();
  }
}

void RServerSetupPage::SecurityClicked() {
  QCheckBox* security = check("SecurityChk");
  if (restoring_ || level_ == 4 || security->isChecked()) return;
  // Turning every check off is asked, not merely announced.
  if (!main().dialogs().Confirm(UiText(2046))) security->setChecked(true);
}

// --- The listing cache ----------------------------------------------------------

void RServerSetupPage::PayloadReady(int part) {
  if (part == 0) {
    Restore();
    model().SendNodeRequest(GetNode(), kReqGetDirCacheInfo, {});
    return;
  }
  if (part == 1 && check("EnableChk")->isChecked() && Payload()) FillCacheList();
}

void RServerSetupPage::FillCacheList() {
  const RServerSetupPayload* p = Payload();
  hitLbl_->setText(QString::number(p->DirCacheHitRate) + QStringLiteral("%"));
  cacheList_->setUpdatesEnabled(false);
  cacheList_->clear();
  for (const std::string& entry : p->cacheEntries) {
    const std::vector<std::string> fields = SplitBarFields(entry);
    if (fields.size() < 6) continue;
    QStringList columns;
    for (int i = 0; i < kCacheColumns; ++i) columns << QString::fromStdString(fields[static_cast<std::size_t>(i)]);
    cacheList_->addTopLevelItem(new QTreeWidgetItem(columns));
  }
  SortCacheList(-1);
  cacheList_->setUpdatesEnabled(true);
}

void RServerSetupPage::SortCacheList(int column) {
  if (column >= 0) {
    if (column == sortColumn_) ascending_ = !ascending_;
    else sortColumn_ = column, ascending_ = true;
  }
  QList<QTreeWidgetItem*> items;
  while (cacheList_->topLevelItemCount() > 0) items << cacheList_->takeTopLevelItem(0);
  const int c = sortColumn_;
  std::stable_sort(items.begin(), items.end(), [c, this](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    if (!ascending_) std::swap(a, b);
    if (c <= 2) return LeadingNumber(a->text(c)) < LeadingNumber(b->text(c));
    return QString::localeAwareCompare(a->text(c), b->text(c)) < 0;
  });
  cacheList_->addTopLevelItems(items);
}

void RServerSetupPage::OnTimer() { RefreshCache(); }

void RServerSetupPage::RefreshCache() { model().SendNodeRequest(GetNode(), kReqGetDirCacheInfo, {}); }

void RServerSetupPage::Flush() {
  model().SendNodeRequest(GetNode(), kReqDirCacheFlush, {});
  RefreshCache();
}

void RServerSetupPage::UpdateActions() {
  applyAct_->setEnabled(IsModified());
  restoreAct_->setEnabled(IsModified());
  const bool cacheTab = tabs_->currentWidget() && tabs_->currentWidget()->objectName() == "DirCacheTab";
  const bool enabled = check("EnableChk")->isChecked();
  for (QAction* act : {flushAct_, refreshAct_, dividerAct_}) act->setVisible(cacheTab);
  flushAct_->setEnabled(enabled);
  refreshAct_->setEnabled(enabled);
  const bool hammer = check("HammerChk")->isChecked();
  for (const char* name : {"HammerTimesEdit", "HammerPeriodEdit", "HammerBlockEdit"}) edit(name)->setEnabled(hammer);
  for (QWidget* w : {static_cast<QWidget*>(edit("CacheSizeEdit")), static_cast<QWidget*>(edit("CacheTimeEdit")),
                     static_cast<QWidget*>(cacheList_), static_cast<QWidget*>(hitLbl_),
                     static_cast<QWidget*>(check("AutoChk"))})
    w->setEnabled(enabled);
  for (const char* name : {"CacheSizeEditLbl", "CacheSizeEditUnit", "CacheTimeEditLbl", "CacheTimeEditUnit", "HitCaptionLbl"})
    findChild<QLabel*>(QString::fromUtf8(name))->setEnabled(enabled);
  const bool wanted = enabled && check("AutoChk")->isChecked();
  if (wanted && !timerRunning_) {
    timer_.SetTimer(kCacheTickMs, false);
    timerRunning_ = true;
    OnTimer();
  } else if (!wanted && timerRunning_) {
    timer_.SetTimer(0, false);
    timerRunning_ = false;
  }
}

RNodeClientPanel* MakeServerSetupPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main) {
  return new RServerSetupPage(host, type, node, main);
}

}  // namespace adminui
