/*
 * Shows and edits one server's settings on four tabs: general, certificate, listing cache and
 * advanced. Restore copies the node's payload into the boxes; Apply checks the boxes, writes them
 * back into the payload and has the host save the node. Edits arrive in Changed, which marks the
 * page modified unless restoring_ says that the program itself is filling the boxes. Single boxes
 * are also checked as they lose focus, with checkRunning_ keeping one check from starting another.
 * The cache list is separate from this: it is asked for through the model, arrives as part 1 of
 * PayloadReady, and can be asked for again by timer.
 */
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
#include "common/net/certificate_files.h"
#include "platform/service_layout.h"
#include "server/runtime/daemon_service.h"

namespace adminui {
namespace {

// The pause between two requests for cache information while auto refresh is on: ten seconds.
constexpr int kCacheTickMs = 10000;
// The header labels, the default widths, the stored view and the six-field test in FillCacheList
// all depend on this count and have to change with it.
constexpr int kCacheColumns = 6;

// In the order the certificate boxes are checked.
struct CertRow {
  const char* name;
  const char* label;
  std::string RServerSetupPayload::*member;
};
// certEdits_ is filled in this order, so box i and row i belong together wherever the two are
// walked by index: in Restore, WritePayload and Apply.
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
  // A negative limit stands for none and shows as a blank box, while 0 shows as "0". Fifteen
  // digits keep small fractions: a limit of 1 byte shows as 0.0009765625.
  return limit < 0 ? QString() : QString::number(limit / 1024.0, 'g', 15);
}

QString ShowCount(std::int32_t value) { return value < 0 ? QString() : QString::number(value); }

// Blank text gives 0 here, so callers for which blank means "no limit" have to test for it before
// they convert.
double NumberOf(const QLineEdit* edit) { return edit->text().toDouble(); }

// The text's leading whole number; 0 when it has none.
long long LeadingNumber(const QString& text) {
  // Stops at the first character that is not a digit: "12 s" gives 12, and "-3" gives 0 because
  // the minus sign comes first.
  long long value = 0;
  qsizetype i = 0;
  while (i < text.size() && text[i].isDigit()) value = value * 10 + text[i++].digitValue();
  return value;
}

// Where the server looks for its certificate pair, as far as this program
// can know it: beside the local server's settings file; for a remote
// server, what its start-up log says.
struct CertificatePlace {
  QString folder;  // empty: not known here
  // Chooses between the service's account with its restart command and the general advice at the
  // end of the message.
  bool service = false;
};

// Why a subject typed for a server that reported no certificate was not
// applied, and how the server gets its first certificate.
QString NoCertificateText(const CertificatePlace& place) {
  // Trailing slashes go, so that "/srv/ftp//" becomes "/srv/ftp" before the file name is joined
  // on; the length test keeps a lone "/" from being emptied, since an empty folder means "not
  // known".
  QString folder = place.folder;
  while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
  const QString name = QString::fromUtf8(kCertificateBaseName);
  // With no folder known, the bare name is used, which suits a command run inside the server's own
  // folder as the text then advises.
  const QString base = folder.isEmpty() ? name : folder + "/" + name;
  QString text = QStringLiteral(
      "The certificate's subject was not applied: the server reports no certificate, and it makes no first "
      "certificate; it only gives the one it has a new subject. (It reports none when there is no certificate "
      "where it looks for one, when the certificate's subject lacks one of the seven fields, or when the "
      "server's computer has no TLS libraries.)\n\n");
  if (folder.isEmpty()) {
    text += QStringLiteral(
        "To give it one, make a certificate with all seven fields and its key in the folder where the server "
        "looks for them. Its start-up log names that folder (\"Unable to load the SSL certificate (file %1.crt "
        "in ...)\"): the folder of the settings file it runs on, beside its program unless it was started on "
        "a settings file elsewhere (as the service is, on the one in its state folder). For example, in that "
        "folder:\n\n").arg(name);
  } else {
    text += QStringLiteral("To give it one, make a certificate with all seven fields and its key in %1, beside the "
                           "settings file the server runs on, where it looks for them, for example:\n\n")
                .arg(folder);
  }
  const QString account = QString::fromUtf8(kServiceAccount);
  text += QString::fromStdString(
              SelfSignedCertificateCommand(base.toStdString(), place.service ? kServiceAccount : "")) +
          QStringLiteral("\n\n");
  text += place.service
              ? QStringLiteral("(made as the service's account %1, so that both files are its own: the key owner-only, the "
                               "certificate readable, as every client gets it), "
                               "and restart the server: systemctl restart %2. Its subject then shows here and can "
                               "be changed.\n\n")
                    .arg(account, QString::fromUtf8(plat::kServiceName))
              : QStringLiteral("make both files readable by the server's account only, and restart the server. Its "
                               "subject then shows here and can be changed.\n\n");
  // Holds because Apply calls SaveNode before it shows this message; that order must stay.
  return text + QStringLiteral("The page's other settings were sent to the server.");
}

}  // namespace

// Builds the sheets first, because everything after them works on finished boxes: the stored view,
// the read-only pass and UpdateActions. The administrator's level is read once here and kept for
// the page's lifetime.
RServerSetupPage::RServerSetupPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main)
    : RNodeClientPanel(host, type, node, main), level_(main.model().GetAdminLevel(node)), timer_(*this) {
  setObjectName(QStringLiteral("TServerSetupForm"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 6);
  tabs_ = MakePageTabs(this);
  outer->addWidget(tabs_, 1);
  const auto sheet = [this](const char* name, const char* caption) {
    auto* w = new QWidget(tabs_);
    w->setObjectName(QString::fromUtf8(name));
    tabs_->addTab(w, QString::fromUtf8(caption));
    return w;
  };
  BuildGeneral(sheet("GeneralTab", "General"));
  BuildCertificate(sheet("CertTab", "SSL Certificate"));
  cacheTab_ = sheet("DirCacheTab", "Dir Cache");
  BuildCache(cacheTab_);
  BuildAdvanced(sheet("AdvancedTab", "Advanced"));

  applyAct_ = MakeHintedAction(this, "&Apply", "Apply|Save changes", 56);
  // Kept as a member, unlike the second divider below, because UpdateActions shows and hides it
  // together with Flush and Refresh.
  dividerAct_ = MakeHintedAction(this, "-", nullptr, -1);
  flushAct_ = MakeHintedAction(this, "&Flush", "Flush cache|Remove all directory listings from cache", 52);
  refreshAct_ = MakeHintedAction(this, "&Refresh", "Refresh cache|Refresh directory listing cache info", 51);
  auto* div = MakeHintedAction(this, "-", nullptr, -1);
  restoreAct_ = MakeHintedAction(this, "&Restore", "Restore|Undo changes", 60);
  connect(applyAct_, &QAction::triggered, this, [this] { static_cast<void>(Apply()); });
  connect(flushAct_, &QAction::triggered, this, [this] { Flush(); });
  connect(refreshAct_, &QAction::triggered, this, [this] { RefreshCache(); });
  connect(restoreAct_, &QAction::triggered, this, [this] { Restore(); });

  outer->addLayout(ApplyRestoreButtons(this, applyAct_, restoreAct_, &restoreBtn_));

  KeepTab(*tabs_, main.memory().tabs[type]);
  // The stored view is the auto refresh flag followed by the six widths, such as
  // "1|40|40|50|140|75|100". With fewer than seven fields, as when nothing was stored, the
  // defaults stay. A width that is no number reads as 0 and is raised to 20, so no column
  // disappears.
  const QStringList view = QString::fromStdString(main.settings().ReadString("DirCacheView")).split('|');
  if (view.size() > kCacheColumns) {
    autoRefresh_->setChecked(view[0] == QLatin1String("1"));
    for (int i = 0; i < kCacheColumns; ++i) cacheList_->setColumnWidth(i, std::max(20, view[i + 1].toInt()));
  }
  // Done after the boxes exist, since it works on the whole form. Levels other than 1 can look but
  // not type, and eventFilter runs no checks on a read-only box.
  if (level_ != 1) SetFormReadOnly(*this);
  MergeActions({applyAct_, dividerAct_, flushAct_, refreshAct_, div, restoreAct_}, UiText(1002), main.UseMenuImages());
  tabs_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tabs_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { GetPopupMenu()->popup(tabs_->mapToGlobal(at)); });
  // From here on Changed() takes a change as an edit. Building the sheets already puts text into
  // the mask box, which is not one.
  restoring_ = false;
  // The cache switch is still unchecked at this point, so a stored auto refresh starts no timer
  // until the payload has set the switch and this runs again.
  UpdateActions();
}

RServerSetupPage::~RServerSetupPage() = default;

// Makes a box and enters it in rules_, where eventFilter finds the check to run when the box loses
// focus; a box missing from that table is not checked there. A maxLength of 0 sets no limit on
// typing.
QLineEdit* RServerSetupPage::AddEdit(QWidget* parent, const char* name, int maxLength, Rule rule, const char* hint) {
  QLineEdit* e = MakePageEdit(parent, this, main(), name, hint);
  if (maxLength > 0) LimitTyping(e, maxLength);
  connect(e, &QLineEdit::textChanged, this, [this] { Changed(); });
  rules_[e] = rule;
  return e;
}

QCheckBox* RServerSetupPage::AddCheck(QWidget* parent, const char* name, const char* caption, const char* hint) {
  auto* c = new QCheckBox(QString::fromUtf8(caption), parent);
  c->setObjectName(QString::fromUtf8(name));
  if (hint) c->setToolTip(QString::fromUtf8(hint));
  return c;
}

// Ties a check box to one bool of the payload. Restore and WritePayload walk switches_, so a
// further on/off setting needs no lines of its own in either. AddCheck alone makes a box that
// neither marks the page modified nor reaches the payload.
QCheckBox* RServerSetupPage::AddSwitch(QWidget* parent, const char* name, const char* caption,
                                       bool RServerSetupPayload::*member, const char* hint) {
  QCheckBox* c = AddCheck(parent, name, caption, hint);
  connect(c, &QCheckBox::toggled, this, [this] { Changed(); });
  switches_.push_back({c, member});
  return c;
}

QRadioButton* RServerSetupPage::AddRadio(QWidget* parent, const char* name, const char* caption) {
  auto* r = new QRadioButton(QString::fromUtf8(caption), parent);
  r->setObjectName(QString::fromUtf8(name));
  // Choosing one radio button toggles two, the new one on and the old one off; reacting to "on"
  // alone gives one change for each choice.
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
    return edit;
  };
  upSpeed_ = unitRow(0, "Max. upload speed",
                     AddEdit(sheet, "UpSpeedEdit", 6, Rule::kSpeed,
                             "Maximum total file upload transfer speed for the server, leave blank for unlimited"),
                     "KBytes/sec");
  downSpeed_ = unitRow(1, "Max. download speed",
                       AddEdit(sheet, "DownSpeedEdit", 6, Rule::kSpeed,
                               "Maximum total file download transfer speed for the server, leave blank for unlimited"),
                       "KBytes/sec");
  maxUsers_ = unitRow(2, "Max. no. of users", AddEdit(sheet, "MaxUsersEdit", 4, Rule::kWhole, "leave blank for unlimited"),
                      nullptr);
  grid->setColumnStretch(3, 1);

  auto* column = new QVBoxLayout(sheet);
  column->addLayout(grid);
  column->addWidget(AddSwitch(sheet, "CheckAnonChk", "Check anonymous passwords", &RServerSetupPayload::CheckAnonPass));
  column->addWidget(
      AddSwitch(sheet, "DelPartChk", "Delete partially uploaded files", &RServerSetupPayload::DeletePartialUploads));
  column->addWidget(
      AddSwitch(sheet, "LowerCaseChk", "Use only lower case for files/dirs", &RServerSetupPayload::LowerCaseFileDir));
  column->addWidget(AddSwitch(sheet, "AntiTOutChk", "Block anti time-out schemes", &RServerSetupPayload::BlockAntiTimeOut));
  column->addWidget(AddSwitch(sheet, "FTPBounceChk", "Block \"FTP_bounce\" attacks and FXP",
                              &RServerSetupPayload::BlockFTPBounceAttack));
  hammer_ = AddSwitch(sheet, "HammerChk", "Block users who connect more than", &RServerSetupPayload::AntiHammer,
                      "Automatically ignore users that \"hammer\" the server with login attempts");
  column->addWidget(hammer_);
  // The sentence goes on below its check box, so that it fits a narrow page.
  QHBoxLayout* rest = IndentedRow(*this);
  const auto small = [&](const char* name, int length, const char* after) {
    QLineEdit* e = AddEdit(sheet, name, length, Rule::kPositive);
    e->setMaximumWidth(40);
    rest->addWidget(e);
    rest->addWidget(new QLabel(QString::fromUtf8(after), sheet));
    return e;
  };
  hammerTimes_ = small("HammerTimesEdit", 2, "times within");
  hammerPeriod_ = small("HammerPeriodEdit", 3, "seconds for");
  // Minutes in the box but seconds in the payload: Restore divides by 60 and WritePayload
  // multiplies, so 300 shows as 5 and is written back as 300.
  hammerBlock_ = small("HammerBlockEdit", 3, "minutes");
  rest->addStretch(1);
  column->addLayout(rest);
  column->addStretch(1);
}

void RServerSetupPage::BuildCertificate(QWidget* sheet) {
  auto* form = new QFormLayout(sheet);
  for (const CertRow& row : kCertRows) {
    // The two special rows are recognised by the payload member they edit, so renaming a box or
    // label does not upset them.
    const bool common = row.member == &RServerSetupPayload::CertCommon;
    const bool country = row.member == &RServerSetupPayload::CertCountry;
    QLineEdit* e = AddEdit(sheet, row.name, country ? 2 : 0, Rule::kCertificate,
                           common    ? "Server IP name or IP address if no name is available"
                           : country ? "2 letter abbreviation of the organization's country (example: \"US\" for "
                                       "United States)"
                                     : nullptr);
    // Kept apart from the other boxes because WritePayload turns the country into capitals.
    if (country) {
      e->setMaximumWidth(40);
      country_ = e;
    }
    certEdits_.push_back(e);
    form->addRow(QString::fromUtf8(row.label), e);
  }
}

void RServerSetupPage::BuildCache(QWidget* sheet) {
  auto* column = new QVBoxLayout(sheet);
  // The switch is a child of the sheet and not of cacheArea_: UpdateActions disables that area
  // when the cache is off, and a switch inside it could not be turned on again.
  cacheEnable_ = AddSwitch(sheet, "EnableChk", "Enable cache", &RServerSetupPayload::DirCacheEnable,
                           "Enable caching of directory listings to speed up the process");
  column->addWidget(cacheEnable_);
  // Everything below the switch goes dim with it.
  cacheArea_ = new QWidget(sheet);
  auto* area = new QVBoxLayout(cacheArea_);
  area->setContentsMargins(0, 0, 0, 0);
  auto* grid = new QGridLayout;
  const auto unitRow = [&](int row, const char* label, const char* name, int length, const char* unit) {
    QLineEdit* e = AddEdit(cacheArea_, name, length, Rule::kPositive);
    e->setMaximumWidth(80);
    grid->addWidget(new QLabel(QString::fromUtf8(label), cacheArea_), row, 0);
    grid->addWidget(e, row, 1);
    grid->addWidget(new QLabel(QString::fromUtf8(unit), cacheArea_), row, 2);
    return e;
  };
  cacheSize_ = unitRow(0, "Max. size", "CacheSizeEdit", 3, "listings");
  cacheTime_ = unitRow(1, "Time-out", "CacheTimeEdit", 7, "seconds");
  hitLbl_ = new QLabel(cacheArea_);
  hitLbl_->setObjectName(QStringLiteral("CacheHitLbl"));
  grid->addWidget(new QLabel(QStringLiteral("Cache hit rate:"), cacheArea_), 2, 0);
  grid->addWidget(hitLbl_, 2, 1);
  grid->setColumnStretch(3, 1);
  area->addLayout(grid);
  cacheList_ = new QTreeWidget(cacheArea_);
  cacheList_->setObjectName(QStringLiteral("CacheInfoLst"));
  cacheList_->setRootIsDecorated(false);
  cacheList_->setSelectionBehavior(QAbstractItemView::SelectRows);
  cacheList_->setHeaderLabels({QStringLiteral("Hits"), QStringLiteral("Idle"), QStringLiteral("Size"),
                               QStringLiteral("Path"), QStringLiteral("User"), QStringLiteral("Domain")});
  const int widths[kCacheColumns] = {40, 40, 50, 140, 75, 100};
  for (int i = 0; i < kCacheColumns; ++i) cacheList_->setColumnWidth(i, widths[i]);
  // The same lower bound as the constructor applies to stored widths, so a width saved from this
  // header comes back unchanged.
  cacheList_->header()->setMinimumSectionSize(20);
  cacheList_->header()->setSectionsClickable(true);
  // Sorting is done by the page and not by the tree widget, because the first three columns hold
  // numbers that would sort wrongly as text.
  connect(cacheList_->header(), &QHeaderView::sectionClicked, this, [this](int c) { SortCacheList(c); });
  area->addWidget(cacheList_, 1);
  // Auto refresh is the program's own choice, not a server setting.
  autoRefresh_ = AddCheck(cacheArea_, "AutoChk", "Auto refresh");
  area->addWidget(autoRefresh_);
  column->addWidget(cacheArea_, 1);
}

void RServerSetupPage::BuildAdvanced(QWidget* sheet) {
  auto* column = new QVBoxLayout(sheet);
  auto* server = new QGroupBox(QStringLiteral("Server"), sheet);
  auto* sg = new QGridLayout(server);
  security_ = AddSwitch(server, "SecurityChk", "Enable security", &RServerSetupPayload::Security);
  // The signal clicked comes from the user alone, while toggled also follows setChecked. So
  // Restore can set this box without raising the question, and the answer "no" can set it back
  // without asking again.
  connect(security_, &QCheckBox::clicked, this, [this] { SecurityClicked(); });
  sg->addWidget(security_, 0, 0, 1, 2);
  sg->addWidget(AddSwitch(server, "CiphersChk", "Enable low-security SSL ciphers", &RServerSetupPayload::UseAllCiphers),
                0, 2, 1, 3);
  sg->addWidget(new QLabel(QStringLiteral("Packet time-out"), server), 1, 0);
  packetTimeOut_ = AddEdit(server, "PacketTOutEdit", 4, Rule::kPositive);
  packetTimeOut_->setMaximumWidth(60);
  sg->addWidget(packetTimeOut_, 1, 1);
  sg->addWidget(new QLabel(QStringLiteral("seconds"), server), 1, 2);
  sg->addWidget(AddSwitch(server, "DynPackTOutChk", "Adaptive time-out", &RServerSetupPayload::PacketTimeOutDynamic), 1,
                3, 1, 2);
  sg->addWidget(new QLabel(QStringLiteral("Dir listing mask"), server), 2, 0);
  dirMask_ = AddEdit(server, "DirMaskEdit", 9, Rule::kMask);
  dirMask_->setText(QStringLiteral("rwxrwxrwx"));
  dirMask_->setMaximumWidth(90);
  sg->addWidget(dirMask_, 2, 1);
  auto* range = new QHBoxLayout;
  range->addWidget(new QLabel(QStringLiteral("PASV port range"), server));
  // Ports use the speed rule, which lets blank, decimal and negative entries through; WritePayload
  // turns them into a valid start and count.
  pasvLow_ = AddEdit(server, "PasvLowEdt", 5, Rule::kSpeed);
  pasvHigh_ = AddEdit(server, "PasvHighEdt", 5, Rule::kSpeed);
  pasvLow_->setMaximumWidth(60);
  pasvHigh_->setMaximumWidth(60);
  range->addWidget(pasvLow_);
  range->addWidget(new QLabel(QStringLiteral("-"), server));
  range->addWidget(pasvHigh_);
  range->addStretch(1);
  sg->addLayout(range, 2, 2, 1, 3);
  sg->setColumnStretch(4, 1);
  column->addWidget(server);

  auto* sockets = new QGroupBox(QStringLiteral("Sockets"), sheet);
  auto* kg = new QGridLayout(sockets);
  kg->addWidget(AddSwitch(sockets, "OOBInlineChk", "Inline out-of-band data", &RServerSetupPayload::SocketInlineOOB), 0,
                0, 1, 2);
  kg->addWidget(AddSwitch(sockets, "KeepAliveChk", "Send keep-alive's", &RServerSetupPayload::SocketKeepAlive), 1, 0, 1,
                2);
  kg->addWidget(AddSwitch(sockets, "NoNaggleChk", "Disable Nagle algorithm", &RServerSetupPayload::SocketNoNagle), 0, 2,
                1, 3);
  const auto buffer = [&](int row, const char* label, const char* name) {
    kg->addWidget(new QLabel(QString::fromUtf8(label), sockets), row, 2);
    QLineEdit* e = AddEdit(sockets, name, 5, Rule::kWhole);
    e->setMaximumWidth(70);
    kg->addWidget(e, row, 3);
    kg->addWidget(new QLabel(QStringLiteral("bytes"), sockets), row, 4);
    return e;
  };
  sendBuffer_ = buffer(1, "Send buffer", "SndBufEdit");
  receiveBuffer_ = buffer(2, "Receive buffer", "RcvBufEdit");
  kg->setColumnStretch(5, 1);
  column->addWidget(sockets);

  auto* files = new QHBoxLayout;
  auto* uploads = new QGroupBox(QStringLiteral("File Uploads"), sheet);
  auto* ul = new QVBoxLayout(uploads);
  // Radio buttons under one parent exclude one another, so the separate group boxes keep the
  // choice for uploads independent of the one for downloads.
  uploadRead_ = AddRadio(uploads, "OpenReadRadio", "Allow no/read access");
  uploadNone_ = AddRadio(uploads, "OpenExclusiveRadio", "Allow no access");
  uploadFull_ = AddRadio(uploads, "OpenSharedRadio", "Allow full access");
  for (QRadioButton* r : {uploadRead_, uploadNone_, uploadFull_}) ul->addWidget(r);
  auto* downloads = new QGroupBox(QStringLiteral("File Downloads"), sheet);
  auto* dl = new QVBoxLayout(downloads);
  downloadFull_ = AddRadio(downloads, "OpenDownSharedRadio", "Allow full access");
  downloadRead_ = AddRadio(downloads, "OpenDownReadRadio", "Allow read access");
  dl->addWidget(downloadFull_);
  dl->addWidget(downloadRead_);
  dl->addStretch(1);
  files->addWidget(uploads);
  files->addWidget(downloads);
  column->addLayout(files);
  column->addStretch(1);
}

// These three find a box by the object name it was built with and return null when no child of
// that name and type exists.
QLineEdit* RServerSetupPage::edit(const char* name) const { return findChild<QLineEdit*>(QString::fromUtf8(name)); }
QCheckBox* RServerSetupPage::check(const char* name) const { return findChild<QCheckBox*>(QString::fromUtf8(name)); }
QRadioButton* RServerSetupPage::radio(const char* name) const {
  return findChild<QRadioButton*>(QString::fromUtf8(name));
}

// Looked up anew on every call instead of being kept. The result is null when the node has no
// payload or one of another type, so callers test it before use.
RServerSetupPayload* RServerSetupPage::Payload() {
  return dynamic_cast<RServerSetupPayload*>(model().GetPayload(GetNode()));
}

// Runs a box's rule as it loses focus and then passes the event on in either case, so the box
// still handles it. Focus can move while a refusal is being dealt with; checkRunning_ stops that
// from starting a second check. The verdict is dropped here, and Apply reads it from checkFailed_.
bool RServerSetupPage::eventFilter(QObject* watched, QEvent* event) {
  auto* e = qobject_cast<QLineEdit*>(watched);
  if (e && event->type() == QEvent::FocusOut && !checkRunning_ && !e->isReadOnly()) {
    if (const auto rule = rules_.find(e); rule != rules_.end()) static_cast<void>(RunRule(e, rule->second));
  }
  return RNodeClientPanel::eventFilter(watched, event);
}

bool RServerSetupPage::RunRule(QLineEdit* e, Rule rule) {
  switch (rule) {
    case Rule::kSpeed: return CheckSpeed(e);
    case Rule::kWhole: return CheckWhole(e);
    case Rule::kPositive: return CheckPositive(e);
    // The mask is corrected instead of judged, so this rule cannot fail.
    case Rule::kMask: NormaliseMask(); return true;
    case Rule::kCertificate: return CheckCertificate(e);
  }
  return true;
}

// --- Field checks ----------------------------------------------------------

namespace {

// Runs the number rule on the box; writes back the trimmed (or emptied)
// text; the refusal text or 0.
int JudgeBox(QLineEdit* edit, bool real, bool allowEmpty, bool allowNegative) {
  std::string text = edit->text().toStdString();
  const int message = NumberEntryMessage(text, real, allowEmpty, allowNegative, false);
  // Written back only when the rule changed the text, because setText moves the cursor and drops
  // the undo history even for equal text.
  if (message == 0 && QString::fromStdString(text) != edit->text()) edit->setText(QString::fromStdString(text));
  return message;
}

}  // namespace

bool RServerSetupPage::CheckNumber(QLineEdit* e, bool real, bool allowEmpty, bool allowNegative) {
  // Held until the method returns, refusal included: meanwhile eventFilter starts no further check
  // and Apply returns false at once.
  const RFlagScope scope(checkRunning_, this);
  const int message = JudgeBox(e, real, allowEmpty, allowNegative);
  if (message == 0) return true;
  RefuseField(main(), tabs_, e, UiText(message));
  // Apply also runs a check through eventFilter, whose return value speaks of the event and not of
  // the check, so the failure is recorded here as well.
  checkFailed_ = true;
  return false;
}

// The three differ in what they let through: a speed may be decimal, blank or negative; a whole
// number may be blank or negative; the last kind may be none of these.
bool RServerSetupPage::CheckSpeed(QLineEdit* e) { return CheckNumber(e, true, true, true); }
bool RServerSetupPage::CheckWhole(QLineEdit* e) { return CheckNumber(e, false, true, true); }
bool RServerSetupPage::CheckPositive(QLineEdit* e) { return CheckNumber(e, false, false, false); }

// Makes nine characters of whatever was typed, each being the letter of its place or "-". A wrong
// or missing character becomes the letter, which grants the right: "R--" becomes "r--rwxrwx", and
// an empty box becomes "rwxrwxrwx". Text beyond nine characters is cut off.
void RServerSetupPage::NormaliseMask() {
  const RFlagScope scope(checkRunning_, this);
  QLineEdit* e = dirMask_;
  QString mask = e->text().leftJustified(9, ' ', true).toLower();
  static constexpr char kLetters[] = "rwx";
  for (int i = 0; i < 9; ++i) {
    const QChar want = QLatin1Char(kLetters[i % 3]);
    if (mask[i] != want && mask[i] != QLatin1Char('-')) mask[i] = want;
  }
  if (mask != e->text()) e->setText(mask);
}

// A subject is all or nothing: a blank box passes while all seven are blank and is refused as soon
// as one of them holds text.
bool RServerSetupPage::CheckCertificate(QLineEdit* e) {
  const RFlagScope scope(checkRunning_, this);
  if (!TrimBox(e).isEmpty()) return true;
  // Leaving the box by way of the Restore button must not be refused, since Restore is about to
  // replace the text anyway.
  if (QApplication::focusWidget() == restoreBtn_) return true;
  if (!CertificateTyped()) return true;
  RefuseField(main(), tabs_, e, UiText(2053));
  checkFailed_ = true;
  return false;
}

// --- Restore and Apply -------------------------------------------------------

void RServerSetupPage::Restore() {
  RServerSetupPayload* p = Payload();
  // Without a payload the boxes stay as they are. The flag makes Changed() return at once for
  // every box filled below, so showing stored values does not count as editing, and it also stops
  // a nested call.
  if (restoring_ || !p) return;
  const RFlagScope scope(restoring_);
  for (const Switch& s : switches_) s.box->setChecked(p->*s.member);
  // Only the local server's security switch can be changed here.
  security_->setEnabled(p->local);
  hammerTimes_->setText(QString::number(p->AntiHammerTries));
  hammerPeriod_->setText(QString::number(p->AntiHammerWindow));
  hammerBlock_->setText(QString::number(p->AntiHammerBlock / 60));
  upSpeed_->setText(ShowSpeed(p->SpeedLimitUp));
  downSpeed_->setText(ShowSpeed(p->SpeedLimitDown));
  maxUsers_->setText(ShowCount(p->MaxNrUsers));
  // The payload keeps a start and a count, the boxes show first and last port: 40000 with a count
  // of 50 gives 40000 and 40049. A start of 0 means that no range is set, and both boxes stay
  // blank.
  const bool pasv = p->PASVPortStart > 0;
  pasvLow_->setText(pasv ? QString::number(p->PASVPortStart) : QString());
  pasvHigh_->setText(pasv ? QString::number(p->PASVPortStart + p->PASVPortRange - 1) : QString());
  cacheSize_->setText(QString::number(p->DirCacheSize));
  cacheTime_->setText(QString::number(p->DirCacheTime));
  hitLbl_->setText(QString::number(p->DirCacheHitRate) + QStringLiteral(" %"));
  (p->OpenFilesUploadMode == 1 ? uploadNone_ : p->OpenFilesUploadMode == 0 ? uploadRead_ : uploadFull_)
      ->setChecked(true);
  (p->OpenFilesDownloadMode == 1 ? downloadRead_ : downloadFull_)->setChecked(true);
  receiveBuffer_->setText(p->SocketRcvBuffer > 0 ? QString::number(p->SocketRcvBuffer) : QString());
  sendBuffer_->setText(p->SocketSndBuffer > 0 ? QString::number(p->SocketSndBuffer) : QString());
  packetTimeOut_->setText(QString::number(p->PacketTimeOut));
  dirMask_->setText(QString::fromStdString(p->DirListMask));
  for (std::size_t i = 0; i < certEdits_.size(); ++i)
    certEdits_[i]->setText(QString::fromStdString(p->*kCertRows[i].member));
  ClearModified();
}

// Stops at the first refusal, so the user deals with one box at a time. It checks boxes that never
// had the focus too, which eventFilter alone would miss.
bool RServerSetupPage::RunChecks() {
  NormaliseMask();
  for (QLineEdit* e : {upSpeed_, downSpeed_})
    if (!CheckSpeed(e)) return false;
  if (!CheckWhole(maxUsers_)) return false;
  for (QLineEdit* e : {hammerTimes_, hammerPeriod_, hammerBlock_, cacheSize_, cacheTime_})
    if (!CheckPositive(e)) return false;
  for (QLineEdit* e : {pasvLow_, pasvHigh_})
    if (!CheckSpeed(e)) return false;
  for (QLineEdit* e : {receiveBuffer_, sendBuffer_})
    if (!CheckWhole(e)) return false;
  if (!CheckPositive(packetTimeOut_)) return false;
  if (CertificateTyped())
    for (QLineEdit* e : certEdits_)
      if (!CheckCertificate(e)) return false;
  return true;
}

// Spaces alone count as nothing typed, in line with the trimming in CheckCertificate.
bool RServerSetupPage::CertificateTyped() const {
  return std::any_of(certEdits_.begin(), certEdits_.end(),
                     [](const QLineEdit* c) { return !c->text().trimmed().isEmpty(); });
}

// Expects boxes that passed RunChecks. It also changes some of them, filling the upper port and
// the capital letters of the country, so Apply calls it with restoring_ set.
void RServerSetupPage::WritePayload(RServerSetupPayload& p) {
  // Blank becomes -1, no limit. Otherwise KBytes become whole bytes with the fraction cut: "1.5"
  // gives 1536, and "0.3" gives 307 out of 307.2.
  const auto speed = [](const QLineEdit* e) {
    return e->text().isEmpty() ? -1 : static_cast<std::int32_t>(std::trunc(NumberOf(e) * 1024));
  };
  const auto whole = [](const QLineEdit* e) { return static_cast<std::int32_t>(std::trunc(NumberOf(e))); };
  const auto orUnset = [&](const QLineEdit* e) { return e->text().isEmpty() ? -1 : whole(e); };
  p.SpeedLimitUp = speed(upSpeed_);
  p.SpeedLimitDown = speed(downSpeed_);
  p.MaxNrUsers = orUnset(maxUsers_);
  p.AntiHammerTries = whole(hammerTimes_);
  p.AntiHammerWindow = whole(hammerPeriod_);
  p.AntiHammerBlock = whole(hammerBlock_) * 60;
  p.DirCacheSize = whole(cacheSize_);
  p.DirCacheTime = whole(cacheTime_);
  p.PacketTimeOut = whole(packetTimeOut_);
  for (const Switch& s : switches_) p.*s.member = s.box->isChecked();
  // Restore reads the same numbers back: 1 is no access, 0 is no/read access, and full access is
  // written as 2. For downloads, 1 is read access and 0 full access.
  p.OpenFilesUploadMode = uploadNone_->isChecked() ? 1 : uploadRead_->isChecked() ? 0 : 2;
  p.OpenFilesDownloadMode = downloadRead_->isChecked() ? 1 : 0;
  p.SocketRcvBuffer = orUnset(receiveBuffer_);
  p.SocketSndBuffer = orUnset(sendBuffer_);
  p.DirListMask = dirMask_->text().toStdString();

  // Passive ports: a start and a count of at most 50 ports, all within
  // 1..65535. A port typed with decimals counts by its whole part.
  if (pasvLow_->text().isEmpty()) {
    p.PASVPortStart = p.PASVPortRange = 0;
  } else {
    // A single port may be given by its lower box alone: "2000" becomes 2000 to 2000, a count of
    // 1.
    if (pasvHigh_->text().isEmpty()) pasvHigh_->setText(pasvLow_->text());
    const double lo = std::trunc(NumberOf(pasvLow_));
    const double hi = std::trunc(NumberOf(pasvHigh_));
    // Clamped while still a double, because converting a value that does not fit the integer type
    // is undefined. The bounds lie just outside the valid ports, so the tests below still see a
    // start that is too low or too high.
    std::int32_t start = static_cast<std::int32_t>(std::clamp(lo, -1.0, 70000.0));
    // 40000 to 40100 would be 101 ports and is cut to 50; an upper port below the lower one gives
    // a negative count and is raised to 1.
    std::int32_t range = static_cast<std::int32_t>(std::clamp(hi - lo + 1, 1.0, 50.0));
    if (start < 1) {
      start = range = 0;
    } else {
      start = std::min(start, 65535);
      // The range is shortened at the top: start 65530 with 50 ports would end at 65579, so the
      // count becomes 6, for 65530 to 65535.
      if (start + range - 1 > 65535) range = 65536 - start;
    }
    p.PASVPortStart = start;
    p.PASVPortRange = range;
  }
  country_->setText(country_->text().toUpper());
  for (std::size_t i = 0; i < certEdits_.size(); ++i) p.*kCertRows[i].member = certEdits_[i]->text().toStdString();
}

// Returns false when a check refuses a box or is still running, and true when nothing stands in
// the way of leaving the page. That includes a page without changes and one whose payload is gone.
bool RServerSetupPage::Apply() {
  if (checkRunning_) return false;
  if (IsModified()) {
    RServerSetupPayload* p = Payload();
    if (!p) return true;
    // An earlier refusal on leaving a box may have left this set, and it would otherwise count
    // against the present check.
    checkFailed_ = false;
    // The focused box's own check first, as leaving it would run it.
    if (auto* focused = qobject_cast<QLineEdit*>(QApplication::focusWidget()); focused && isAncestorOf(focused)) {
      // The event goes straight to the filter and not to the box, so the check runs while the box
      // keeps its focus and cursor.
      QEvent out(QEvent::FocusOut);
      eventFilter(focused, &out);
      if (checkFailed_) return false;
    }
    if (!RunChecks()) return false;
    // A server without a certificate takes no subject: it only gives the
    // certificate it has a new one. The boxes go back to what it has, and
    // the administrator is told instead of seeing the subject vanish.
    const bool subjectRefused = CertificateTyped() && !p->certificate;
    {
      const RFlagScope scope(restoring_);  // the normalised boxes are not new changes
      WritePayload(*p);
      if (subjectRefused) {
        for (std::size_t i = 0; i < certEdits_.size(); ++i) {
          // Payload and box are emptied together, so the refused subject is not sent and a later
          // Restore does not bring it back from this payload.
          p->*kCertRows[i].member = std::string();
          certEdits_[i]->clear();
        }
      }
    }
    main().SaveNode(GetNode());
    if (subjectRefused) {
      main().dialogs().Beep(MessageKind::kWarning);
      CertificatePlace place;
      // Only for the local server can the folder be named. For a remote one the place stays empty,
      // and the text points to the server's start-up log instead.
      if (model().IsUnderLocalServer(GetNode())) {
        place.folder = QString::fromStdString(model().LocalServerFilesFolder());
        place.service = model().IsServiceInstalled();
      }
      main().dialogs().Message(NoCertificateText(place), MessageKind::kWarning, Buttons::kOk);
    }
  }
  // Done even when no setting changed, because moving a column or ticking auto refresh does not
  // mark the page as modified.
  SaveView();
  ClearModified();
  return true;
}

void RServerSetupPage::SaveView() {
  // Written in the form the constructor reads: the flag first, then the widths in column order.
  std::string view = autoRefresh_->isChecked() ? "1" : "0";
  for (int i = 0; i < kCacheColumns; ++i) view += "|" + std::to_string(cacheList_->columnWidth(i));
  static_cast<void>(main().settings().WriteString("DirCacheView", view));
}

// --- Changes -----------------------------------------------------------------

void RServerSetupPage::Changed() {
  if (restoring_) return;
  // At this level an edit is undone at once by filling the boxes from the payload again. Restore
  // sets restoring_, so the changes it causes return above instead of coming back here.
  if (level_ == 4) {
    Restore();
    return;
  }
  SetModified();
  // With the cache switched off, the listed entries and the hit rate would no longer describe
  // anything, so they go before the change is even applied.
  if (!cacheEnable_->isChecked()) {
    cacheList_->clear();
    hitLbl_->clear();
  }
}

void RServerSetupPage::SecurityClicked() {
  if (restoring_ || level_ == 4 || security_->isChecked()) return;
  // Turning every check off is asked, not merely announced.
  if (!main().dialogs().Confirm(UiText(2046))) security_->setChecked(true);
}

// --- The listing cache ----------------------------------------------------------

void RServerSetupPage::PayloadReady(int part) {
  // Part 0 carries the settings: it replaces whatever the boxes hold and then asks for the cache
  // information. Part 1 is shown only if the cache box is checked and a payload is there, because
  // FillCacheList uses the payload without testing it.
  if (part == 0) {
    Restore();
    model().SendNodeRequest(GetNode(), kReqGetDirCacheInfo, {});
    return;
  }
  if (part == 1 && cacheEnable_->isChecked() && Payload()) FillCacheList();
}

void RServerSetupPage::FillCacheList() {
  const RServerSetupPayload* p = Payload();
  hitLbl_->setText(QString::number(p->DirCacheHitRate) + QStringLiteral("%"));
  // Drawing is held back until the rows are sorted, so a refresh does not flicker through an empty
  // and an unsorted list.
  cacheList_->setUpdatesEnabled(false);
  cacheList_->clear();
  for (const std::string& entry : p->cacheEntries) {
    const std::vector<std::string> fields = SplitBarFields(entry);
    // A shorter entry is left out, as the loop below reads six fields without further tests;
    // fields beyond the sixth are ignored.
    if (fields.size() < 6) continue;
    QStringList columns;
    for (int i = 0; i < kCacheColumns; ++i) columns << QString::fromStdString(fields[static_cast<std::size_t>(i)]);
    cacheList_->addTopLevelItem(new QTreeWidgetItem(columns));
  }
  // A negative column keeps the current column and direction, so a refresh does not turn the order
  // round as a second click on the header would.
  SortCacheList(-1);
  cacheList_->setUpdatesEnabled(true);
}

void RServerSetupPage::SortCacheList(int column) {
  if (column >= 0) {
    // A second click on the same column reverses the order; another column starts ascending.
    if (column == sortColumn_) ascending_ = !ascending_;
    else sortColumn_ = column, ascending_ = true;
  }
  // Taken items belong to this list until they are added back below. They are taken from the top
  // so that their present order is kept for rows that compare equal.
  QList<QTreeWidgetItem*> items;
  while (cacheList_->topLevelItemCount() > 0) items << cacheList_->takeTopLevelItem(0);
  const int c = sortColumn_;
  std::stable_sort(items.begin(), items.end(), [c, this](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    // Descending order swaps the two sides instead of negating the result: equal rows then still
    // compare as false both ways, which stable_sort requires.
    if (!ascending_) std::swap(a, b);
    // Hits, idle and size are compared as numbers, so 512 comes before 10240; as text it would
    // come after. Path, user and domain follow the rules of the user's language.
    if (c <= 2) return LeadingNumber(a->text(c)) < LeadingNumber(b->text(c));
    return QString::localeAwareCompare(a->text(c), b->text(c)) < 0;
  });
  cacheList_->addTopLevelItems(items);
}

void RServerSetupPage::OnTimer() { RefreshCache(); }

// Sends the request and nothing more; the list changes when the answer reaches PayloadReady as
// part 1.
void RServerSetupPage::RefreshCache() { model().SendNodeRequest(GetNode(), kReqGetDirCacheInfo, {}); }

void RServerSetupPage::Flush() {
  // The flush is requested first, so that the information asked for next describes the cache after
  // it.
  model().SendNodeRequest(GetNode(), kReqDirCacheFlush, {});
  RefreshCache();
}

// Derives the state of actions, boxes and timer from the boxes as they stand, not from the
// payload, so a switch takes effect on the page before it is applied. Repeated calls do no harm to
// the timer, because only a change of the wanted state touches it.
void RServerSetupPage::UpdateActions() {
  applyAct_->setEnabled(IsModified());
  restoreAct_->setEnabled(IsModified());
  const bool cacheTab = tabs_->currentWidget() == cacheTab_;
  const bool enabled = cacheEnable_->isChecked();
  for (QAction* act : {flushAct_, refreshAct_, dividerAct_}) act->setVisible(cacheTab);
  flushAct_->setEnabled(enabled);
  refreshAct_->setEnabled(enabled);
  const bool hammer = hammer_->isChecked();
  for (QLineEdit* e : {hammerTimes_, hammerPeriod_, hammerBlock_}) e->setEnabled(hammer);
  cacheArea_->setEnabled(enabled);
  const bool wanted = enabled && autoRefresh_->isChecked();
  if (wanted && !timerRunning_) {
    timer_.SetTimer(kCacheTickMs, false);
    timerRunning_ = true;
    // The first request goes out at once, so the list does not stay old for the first ten seconds.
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
