/*
 * Edits the settings of one domain on three tabs and sends its online, offline, reload and delete
 * commands. Restore copies the node's payload into the boxes; Apply runs the three field checks,
 * copies the boxes back into the payload, saves the node and calls Restore again. Edits arrive
 * through Changed, which marks the page modified, or undoes the edit for a read-only
 * administrator. Two flags keep the signals apart: restoring_ silences the change handlers while
 * boxes are filled by code, and checkRunning_ stops a field check from starting another.
 * UpdateActions draws the state light and buttons from the payload and the connection.
 */
#include "admin/ui/domain_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "admin/client/admin_texts.h"
#include "admin/client/domain_payload.h"
#include "admin/client/input_validation.h"
#include "admin/client/server_list.h"
#include "admin/ui/admin_icons.h"
#include "admin/ui/dialogs.h"
#include "admin/ui/hinted_action.h"
#include "admin/ui/setup_page_kit.h"
#include "admin/ui/ui_texts.h"

namespace adminui {
namespace {

// Images of the state light: stopped is a domain that is offline on a running server, offline
// means the server itself cannot be reached or is not running.
constexpr int kLedStopped = 40;
constexpr int kLedOffline = 41;
constexpr int kLedRunning = 42;
// A storage change of a domain this large asks first.
constexpr int kLargeUsers = 500;
// Passing either limit is enough, and the comparison is strict: 500 users and 300 groups go
// through without a question, 501 users do not.
constexpr int kLargeGroups = 300;

// The label text of each coupling grid row; rows 0-2 are the source's
// fields, 3-8 the tables', the rest the columns' (text 8009 + k is column
// field k; text 8040 the rule index, the last field on the wire).
constexpr int kCouplingRows[] = {8001, 8002, 8003, 8004, 8005, 8006, 8007, 8008, 8009, 8040, 8010,
                                 8011, 8036, 8021, 8012, 8015, 8013, 8035, 8014, 8016, 8017, 8018,
                                 8019, 8020, 8026, 8024, 8025, 8023, 8027, 8028, 8022, 8032, 8033,
                                 8037, 8029, 8030, 8031, 8034, 8038, 8039};
// Row k is labelled with text 8041 + k and edits sqlTemplates[k], so the labels run from 8041 to
// 8046.
constexpr int kTemplateRows = 6;

// Maps a grid row to its payload string, by reference, so that Restore can read and Apply can
// write through the same mapping. Row 4 is ODBCTables[1]; row 10 has text 8010 and is
// ODBCColumns[1]. Text 8040 takes column 0, which is free because text 8009 labels a table row.
// Reordering kCouplingRows from row 9 on is harmless, but the first nine rows are found by
// position.
std::string& CouplingValue(RDomainPayload& p, int row) {
  if (row < 3) return p.ODBCSource[static_cast<std::size_t>(row)];
  if (row < 9) return p.ODBCTables[static_cast<std::size_t>(row - 3)];
  const int text = kCouplingRows[row];
  return p.ODBCColumns[static_cast<std::size_t>(text == 8040 ? 0 : text - 8009)];
}

// Row of ODBCSource[2] in the coupling grid. It must follow any reordering of kCouplingRows, or
// the stars would cover another field.
constexpr int kPasswordRow = 2;

// The account password cell: shown as stars, typed without echo.
class RSecretDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    // Changes just the painted text, one star per character. The item keeps the real value, which
    // Apply reads, and the label in column 0 stays legible.
    if (index.column() == 1) option->text = QString(option->text.size(), QChar('*'));
  }
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
    auto* editor = new QLineEdit(parent);
    editor->setEchoMode(QLineEdit::Password);
    return editor;
  }
};

// Makes an empty grid with labels in column 0 and values in column 1. The caller must put an item
// in each cell, because QTableWidget::item returns null for an unset one and Restore and Apply use
// the result directly.
QTableWidget* MakeGrid(QWidget* parent, const char* name, int rows, const char* hint) {
  auto* grid = new QTableWidget(rows, 2, parent);
  grid->setObjectName(QString::fromUtf8(name));
  grid->setToolTip(QString::fromUtf8(hint));
  grid->horizontalHeader()->hide();
  grid->verticalHeader()->hide();
  grid->setColumnWidth(0, 260);
  return grid;
}

}  // namespace

bool IsDomainAddressFree(RAdminModel& model, std::int32_t domain, const std::string& address, int port) {
  for (const NodeRef& other : model.GetSiblingNames(domain)) {
    const auto* d = dynamic_cast<const RDomainPayload*>(model.GetPayload(other.id));
    if (d && d->IP == address && d->PortNo == port) return false;
  }
  // Without a server payload there is no administration port to compare with, and the pair counts
  // as free.
  const RServerPayload* server = model.GetServerPayload(domain);
  return !(address == "127.0.0.1" && server && server->entry.port == port);
}

RDomainPage::RDomainPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main)
    : RNodeClientPanel(host, type, node, main),
      local_(main.model().IsUnderLocalServer(node)),
      level_(main.model().GetAdminLevel(node)) {
  setObjectName(QStringLiteral("TDomainSelectForm"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 6);
  tabs_ = MakePageTabs(this);
  outer->addWidget(tabs_, 1);
  auto* domainTab = new QWidget(tabs_);
  domainTab->setObjectName(QStringLiteral("DomainTab"));
  tabs_->addTab(domainTab, QStringLiteral("Domain"));
  // This tab and the DNS tab are kept as members because Restore shows or hides them to suit the
  // domain.
  odbcTab_ = new QWidget(tabs_);
  odbcTab_->setObjectName(QStringLiteral("ODBCTab"));
  tabs_->addTab(odbcTab_, QStringLiteral("ODBC"));
  dnsTab_ = new QWidget(tabs_);
  dnsTab_->setObjectName(QStringLiteral("DNSTab"));
  tabs_->addTab(dnsTab_, QStringLiteral("Dynamic DNS"));

  // The actions must exist before the tabs are built, since BuildOdbcTab connects its button to
  // reloadAct_.
  applyAct_ = MakeHintedAction(this, "&Apply", "Apply|Save changes", 56);
  auto* div = MakeHintedAction(this, "-", nullptr, -1);
  deleteAct_ = MakeHintedAction(this, "&Delete Domain", "Delete domain|Remove domain and all its accounts from server", 59);
  // Limits the Delete key to this page and its children. Such a shortcut works through a widget
  // that owns the action, hence the addAction call. UpdateActions sets and clears the key itself.
  deleteAct_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  addAction(deleteAct_);
  reloadAct_ = MakeHintedAction(this, "Reload Accounts From &Database",
                                "Reload ODBC accounts|Flush Velto cache and reload ODBC user/group accounts", 51);
  auto* div1 = MakeHintedAction(this, "-", nullptr, -1);
  restoreAct_ = MakeHintedAction(this, "&Restore", "Restore|Undo changes", 60);
  connect(applyAct_, &QAction::triggered, this, [this] { static_cast<void>(Apply()); });
  connect(deleteAct_, &QAction::triggered, this, [this] { Delete(); });
  connect(reloadAct_, &QAction::triggered, this, [this] { ReloadOdbc(); });
  connect(restoreAct_, &QAction::triggered, this, [this] { Restore(); });

  BuildDomainTab(domainTab);
  BuildOdbcTab(odbcTab_);
  BuildDnsTab(dnsTab_);

  outer->addLayout(ApplyRestoreButtons(this, applyAct_, restoreAct_));

  if (level_ != 1) {
    SetFormReadOnly(*this);
    // The grids are locked by their edit triggers, so a double click or a key no longer opens a
    // cell editor.
    for (QTableWidget* grid : {odbcGrid_, templateGrid_}) grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Only a System administrator deletes a domain; a Domain administrator
    // may still reload the domain's accounts.
    deleteAct_->setEnabled(false);
    reloadAct_->setEnabled(level_ == 3);
    reloadBtn_->setEnabled(level_ == 3);
    // A read-only administrator's changes are undone; the others cannot make them.
    if (level_ != 4)
      for (QWidget* w : {static_cast<QWidget*>(storeBox_), static_cast<QWidget*>(sslBox_),
                         static_cast<QWidget*>(dynDnsChk_)})
        w->setEnabled(false);
  }
  MergeActions({applyAct_, div, deleteAct_, reloadAct_, div1, restoreAct_}, UiText(1003), main.UseMenuImages());
  tabs_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tabs_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { GetPopupMenu()->popup(tabs_->mapToGlobal(at)); });
  // A tab's contents may get their real width only when the tab is first shown, so the columns are
  // fitted again on each change of tab.
  connect(tabs_, &QTabWidget::currentChanged, this, [this] { FitGrids(); });
  // The flag starts out true so that signals sent while the controls are built do not count as
  // edits. Restore returns at once while it is set, so the boxes cannot be filled before this
  // point.
  restoring_ = false;
  UpdateActions();
}

void RDomainPage::BuildDomainTab(QWidget* sheet) {
  const auto makeEdit = [&](const char* name, int maxLength, const char* hint) {
    QLineEdit* e = MakePageEdit(sheet, this, main(), name, hint);
    if (maxLength > 0) LimitTyping(e, maxLength);
    connect(e, &QLineEdit::textChanged, this, [this] { Changed(); });
    return e;
  };
  nameEdit_ = makeEdit("NameEdit", 0, "Unique name or description for domain");
  siteEdit_ = makeEdit("SiteEdit", 15, "IP address of domain, or leave blank to use any available IP address");
  portEdit_ = makeEdit("PortEdit", 5, "Port number the FTP server listens on for clients (between 1 and 65535)");
  portEdit_->setMaximumWidth(80);
  storeBox_ = new QComboBox(sheet);
  storeBox_->setObjectName(QStringLiteral("StoreBox"));
  storeBox_->setToolTip(QStringLiteral(
      "Domain storage: INI file is easy to manipulate with editor, registry is faster for large numbers of users"));
  connect(storeBox_, &QComboBox::currentIndexChanged, this, [this] { Changed(); });
  sslBox_ = new QComboBox(sheet);
  sslBox_->setObjectName(QStringLiteral("SSLBox"));
  sslBox_->addItems({QStringLiteral("Regular FTP only, no SSL/TLS sessions"),
                     QStringLiteral("Allow SSL/TLS and regular sessions"), QStringLiteral("Allow only SSL/TLS sessions")});
  sslBox_->setToolTip(QStringLiteral("Encryption settings for the domain using SSL/TLS"));
  // Goes to SslChanged instead of Changed, because the port may have to move along with the
  // security mode.
  connect(sslBox_, &QComboBox::currentIndexChanged, this, [this] { SslChanged(); });
  dynDnsChk_ = new QCheckBox(QStringLiteral("Enable dynamic DNS"), sheet);
  dynDnsChk_->setObjectName(QStringLiteral("DynDNSChk"));
  connect(dynDnsChk_, &QCheckBox::toggled, this, [this] {
    if (restoring_) return;
    Changed();
    // For level 4, Changed has already called Restore, which put both the check mark and the tab
    // back, so there is nothing left to switch.
    if (level_ != 4) tabs_->setTabVisible(tabs_->indexOf(dnsTab_), dynDnsChk_->isChecked());
  });

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Name"), nameEdit_);
  form->addRow(QStringLiteral("Domain IP address"), siteEdit_);
  form->addRow(QStringLiteral("Domain type"), storeBox_);
  form->addRow(QStringLiteral("Security"), sslBox_);
  form->addRow(QStringLiteral("FTP port number"), portEdit_);
  form->addRow(QString(), dynDnsChk_);

  led_ = new QLabel(sheet);
  led_->setFixedSize(16, 16);
  stateLbl_ = new QLabel(sheet);
  stateLbl_->setObjectName(QStringLiteral("StartStopLbl"));
  QFont bold = stateLbl_->font();
  bold.setBold(true);
  stateLbl_->setFont(bold);
  startBtn_ = new QPushButton(QStringLiteral("Put Domain &Online"), sheet);
  startBtn_->setToolTip(QStringLiteral("Place domain online so users can login"));
  stopBtn_ = new QPushButton(QStringLiteral("Put Domain &Offline"), sheet);
  stopBtn_->setToolTip(QStringLiteral("Place domain offline so users can no longer login"));
  // Both buttons stay hidden until UpdateActions knows the domain's state; it then shows one of
  // them at most.
  startBtn_->hide();
  stopBtn_->hide();
  connect(startBtn_, &QPushButton::clicked, this, [this] { PutOnline(true); });
  connect(stopBtn_, &QPushButton::clicked, this, [this] { PutOnline(false); });
  auto* state = new QHBoxLayout;
  state->addWidget(led_);
  state->addWidget(stateLbl_);
  state->addSpacing(20);
  state->addWidget(startBtn_);
  state->addWidget(stopBtn_);
  state->addStretch(1);

  auto* column = new QVBoxLayout(sheet);
  column->addLayout(form);
  column->addSpacing(12);
  column->addLayout(state);
  column->addStretch(1);
}

void RDomainPage::BuildOdbcTab(QWidget* sheet) {
  couplingRadio_ = new QRadioButton(QStringLiteral("ODBC coupling settings"), sheet);
  templateRadio_ = new QRadioButton(QStringLiteral("SQL templates"), sheet);
  // clicked is sent for the user's clicks but not for setChecked, so code that checks a radio
  // button must call ShowGrid as well, as is done at the end of this method and in Restore.
  connect(couplingRadio_, &QRadioButton::clicked, this, [this] { ShowGrid(true); });
  connect(templateRadio_, &QRadioButton::clicked, this, [this] { ShowGrid(false); });
  couplingLbl_ = new QLabel(QStringLiteral("ODBC database coupling settings"), sheet);
  templateLbl_ = new QLabel(QStringLiteral("SQL templates"), sheet);
  odbcGrid_ = MakeGrid(sheet, "ODBCGrid", static_cast<int>(std::size(kCouplingRows)),
                       "Database source, table, column names, for coupling Velto to an ODBC source");
  for (int row = 0; row < odbcGrid_->rowCount(); ++row) {
    auto* label = new QTableWidgetItem(UiText(kCouplingRows[row]));
    // Enabled but neither selectable nor editable, so the label column cannot be changed by the
    // user.
    label->setFlags(Qt::ItemIsEnabled);
    odbcGrid_->setItem(row, 0, label);
    odbcGrid_->setItem(row, 1, new QTableWidgetItem);
  }
  templateGrid_ = MakeGrid(sheet, "TemplateGrid", kTemplateRows,
                           "SQL templates used for creating SQL statements, leave blank for default (Do not change, "
                           "unless you know exactly what you are doing!)");
  for (int row = 0; row < kTemplateRows; ++row) {
    auto* label = new QTableWidgetItem(UiText(8041 + row));
    label->setFlags(Qt::ItemIsEnabled);
    templateGrid_->setItem(row, 0, label);
    templateGrid_->setItem(row, 1, new QTableWidgetItem);
  }
  // A view does not take ownership of its delegate; the grid is passed as parent so that the
  // delegate is deleted with it.
  odbcGrid_->setItemDelegateForRow(kPasswordRow, new RSecretDelegate(odbcGrid_));
  // Connected after the cells are filled, since setItem also sends cellChanged. The lambda carries
  // the grid along, because both grids share one handler and the signal gives just row and column.
  for (QTableWidget* grid : {odbcGrid_, templateGrid_})
    connect(grid, &QTableWidget::cellChanged, this, [this, grid](int row, int column) { GridEdited(grid, row, column); });
  reloadBtn_ = new QPushButton(QStringLiteral("Reload Accounts From &Database"), sheet);
  reloadBtn_->setObjectName(QStringLiteral("ReloadODBCBtn"));
  connect(reloadBtn_, &QPushButton::clicked, reloadAct_, &QAction::trigger);

  auto* radios = new QHBoxLayout;
  radios->addWidget(couplingRadio_);
  radios->addWidget(templateRadio_);
  radios->addStretch(1);
  auto* reload = new QHBoxLayout;
  reload->addStretch(1);
  reload->addWidget(reloadBtn_);
  reload->addStretch(1);
  auto* column = new QVBoxLayout(sheet);
  column->addLayout(radios);
  column->addWidget(couplingLbl_);
  column->addWidget(templateLbl_);
  column->addWidget(odbcGrid_, 1);
  column->addWidget(templateGrid_, 1);
  column->addLayout(reload);
  couplingRadio_->setChecked(true);
  ShowGrid(true);
}

void RDomainPage::BuildDnsTab(QWidget* sheet) {
  dynNameEdit_ = new QLineEdit(sheet);
  dynNameEdit_->setObjectName(QStringLiteral("DynDNSNameEdt"));
  dynNameEdit_->setToolTip(QStringLiteral("Enter the symbolic IP name of your FTP server here"));
  connect(dynNameEdit_, &QLineEdit::textChanged, this, [this] { Changed(); });
  dynIpEdit_ = new QLineEdit(sheet);
  dynIpEdit_->setObjectName(QStringLiteral("DynDNSIPEdt"));
  // For display: Restore fills it from the payload, and Apply does not read it back.
  dynIpEdit_->setReadOnly(true);
  dynIpEdit_->setToolTip(QStringLiteral("Current numeric IP address of your FTP server"));
  QPalette grey = dynIpEdit_->palette();
  grey.setColor(QPalette::Text, Qt::gray);
  dynIpEdit_->setPalette(grey);
  auto* service = new QLabel(
      QStringLiteral("<a href=\"https://velto.example/dynamic-dns\">Namewell - Dynamic DNS service for a static IP "
                     "name</a>"),
      sheet);
  service->setObjectName(QStringLiteral("NamewellLbl"));
  service->setToolTip(QStringLiteral("Get information about the Namewell dynamic DNS service"));
  service->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  connect(service, &QLabel::linkActivated, this, [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("IP name"), dynNameEdit_);
  form->addRow(QStringLiteral("IP address"), dynIpEdit_);
  form->addRow(QString(), new QLabel(QStringLiteral("(Press <F5> to refresh)"), sheet));
  auto* column = new QVBoxLayout(sheet);
  column->addLayout(form);
  column->addSpacing(12);
  column->addWidget(service);
  column->addStretch(1);
}

// Looks the payload up afresh at each call. The result is null if the node has no domain payload,
// so callers test it before use.
RDomainPayload* RDomainPage::Payload() { return dynamic_cast<RDomainPayload*>(model().GetPayload(GetNode())); }

void RDomainPage::ShowGrid(bool coupling) {
  couplingLbl_->setVisible(coupling);
  odbcGrid_->setVisible(coupling);
  templateLbl_->setVisible(!coupling);
  templateGrid_->setVisible(!coupling);
}

void RDomainPage::FitGrids() {
  // Both grids take their width from the coupling grid. With a viewport of 700 and the 260 wide
  // label column the values get 440; with 400 the remaining 140 is raised to 200.
  for (QTableWidget* grid : {odbcGrid_, templateGrid_})
    grid->setColumnWidth(1, std::max(200, odbcGrid_->viewport()->width() - odbcGrid_->columnWidth(0)));
}

void RDomainPage::resizeEvent(QResizeEvent* event) {
  RNodeClientPanel::resizeEvent(event);
  FitGrids();
}

bool RDomainPage::eventFilter(QObject* watched, QEvent* event) {
  // Checks a box as the user leaves it. A refusal may open a message, which takes the focus and
  // sends another FocusOut; checkRunning_ keeps that from starting a second check. Other levels
  // cannot edit these boxes, so they are not checked. The event still goes on to the base class.
  if (event->type() == QEvent::FocusOut && !checkRunning_ && level_ == 1) {
    if (watched == nameEdit_) CheckName();
    else if (watched == siteEdit_) CheckSite();
    else if (watched == portEdit_) CheckPort();
  }
  return RNodeClientPanel::eventFilter(watched, event);
}

// --- Restore and Apply -------------------------------------------------------

void RDomainPage::Restore() {
  RDomainPayload* p = Payload();
  if (restoring_ || !p) return;
  // Filling the boxes sends the same signals as typing. With the flag set, Changed, SslChanged and
  // GridEdited ignore them.
  const RFlagScope scope(restoring_);
  storeBox_->clear();
  // An ODBC domain gets a single entry and the others get the two remaining kinds, so this box
  // cannot switch a domain to or from ODBC.
  if (p->storage == 2) storeBox_->addItem(UiText(4093));
  else storeBox_->addItems({UiText(4054), UiText(4055)});
  nameEdit_->setText(QString::fromStdString(p->name));
  siteEdit_->setText(p->IP == "0.0.0.0" || p->IP.empty() ? UiText(kTextAnyAddress) : QString::fromStdString(p->IP));
  portEdit_->setText(QString::number(p->PortNo));
  storeBox_->setCurrentIndex(p->storage == 1 ? 1 : 0);
  // Caps the value at the last of the three entries; a payload value of 5 would select entry 2.
  sslBox_->setCurrentIndex(std::min<int>(p->sslOption, 2));
  dynDnsChk_->setChecked(p->DynDNSEnable);
  tabs_->setTabVisible(tabs_->indexOf(dnsTab_), p->DynDNSEnable);
  dynNameEdit_->setText(QString::fromStdString(p->DynIPName));
  dynIpEdit_->setText(QString::fromStdString(p->DynIPAddress));
  for (int row = 0; row < odbcGrid_->rowCount(); ++row)
    odbcGrid_->item(row, 1)->setText(QString::fromStdString(CouplingValue(*p, row)));
  for (int row = 0; row < kTemplateRows; ++row)
    templateGrid_->item(row, 1)->setText(QString::fromStdString(p->sqlTemplates[static_cast<std::size_t>(row)]));
  // The coupling tab and the reload action make sense for ODBC storage alone. Such a domain
  // returns to the coupling grid at each Restore, including the one that ends Apply.
  const bool odbc = p->storage == 2;
  if (odbc) {
    couplingRadio_->setChecked(true);
    ShowGrid(true);
  }
  tabs_->setTabVisible(tabs_->indexOf(odbcTab_), odbc);
  reloadAct_->setVisible(odbc);
  ClearModified();
}

// Reverses what Restore does for display: an empty box or the any-address text, in any case of
// letters, becomes 0.0.0.0. Other text is returned trimmed but not validated, which is the task of
// CheckSite.
std::string RDomainPage::EnteredAddress() const {
  const QString text = siteEdit_->text().trimmed();
  if (text.isEmpty() || text.compare(UiText(kTextAnyAddress), Qt::CaseInsensitive) == 0) return "0.0.0.0";
  return text.toStdString();
}

bool RDomainPage::AddressTaken(QLineEdit* focus) {
  // The port may not have been checked yet when CheckSite gets here; toInt turns text that is not
  // a number into 0.
  if (IsDomainAddressFree(model(), GetNode(), EnteredAddress(), portEdit_->text().trimmed().toInt())) return false;
  RefuseField(main(), tabs_, focus, UiText(2013));
  checkFailed_ = true;
  return true;
}

// checkRunning_ is held until the method ends, so while the refusal message is open no second
// check starts and Apply returns false.
bool RDomainPage::CheckName() {
  const RFlagScope scope(checkRunning_, this);
  if (main().IsNameUnique(TrimBox(nameEdit_), GetNode())) return true;
  RefuseField(main(), tabs_, nameEdit_, UiText(2012));
  checkFailed_ = true;
  return false;
}

bool RDomainPage::CheckSite() {
  const RFlagScope scope(checkRunning_, this);
  std::string text = siteEdit_->text().toStdString();
  // The validator works on a copy and may change it, so a differing text is written back to the
  // box before anything else reads it.
  const bool valid = ValidateIPEntry(text, true);
  if (QString::fromStdString(text) != siteEdit_->text()) siteEdit_->setText(QString::fromStdString(text));
  if (!valid) {
    checkFailed_ = true;
    return false;
  }
  // A blank box is allowed and means any address. It is filled with the text for that, which
  // EnteredAddress turns into 0.0.0.0.
  if (siteEdit_->text().isEmpty()) siteEdit_->setText(UiText(kTextAnyAddress));
  const std::string address = EnteredAddress();
  if (!local_ && address == "127.0.0.1") {
    main().dialogs().Error(UiText(2030));
    checkFailed_ = true;
    return false;
  }
  // Comes last because a conflict can be judged only for an address that is already valid.
  return !AddressTaken(siteEdit_);
}

bool RDomainPage::CheckPort() {
  const RFlagScope scope(checkRunning_, this);
  std::string text = portEdit_->text().toStdString();
  const bool valid = IsValidPortText(text);
  // As in CheckSite, the text goes back if the check changed it, so that Apply later converts the
  // same port that was accepted.
  if (QString::fromStdString(text) != portEdit_->text()) portEdit_->setText(QString::fromStdString(text));
  if (!valid) {
    RefuseField(main(), tabs_, portEdit_, UiText(2004));
    checkFailed_ = true;
    return false;
  }
  return !AddressTaken(portEdit_);
}

// Returns true when there is nothing left to save, which includes an unmodified page, and false
// when a check is still running or something was refused.
bool RDomainPage::Apply() {
  if (checkRunning_) return false;
  if (!IsModified()) {
    ClearModified();
    return true;
  }
  RDomainPayload* p = Payload();
  if (!p) return true;
  checkFailed_ = false;
  // Stops at the first refusal, so the user sees one message at a time. The payload is not written
  // until all three checks have passed.
  if (!CheckName() || !CheckSite() || !CheckPort()) return false;

  p->PortNo = portEdit_->text().toInt();
  p->IP = EnteredAddress();
  p->name = nameEdit_->text().toStdString();
  p->DynIPName = dynNameEdit_->text().trimmed().toStdString();
  p->DynDNSEnable = dynDnsChk_->isChecked();
  // currentIndex is -1 when nothing is selected, and the cast would make 255 of that; it is stored
  // as 0 instead.
  p->sslOption = static_cast<std::uint8_t>(std::max(0, sslBox_->currentIndex()));
  for (int row = 0; row < odbcGrid_->rowCount(); ++row)
    CouplingValue(*p, row) = odbcGrid_->item(row, 1)->text().trimmed().toStdString();
  for (int row = 0; row < kTemplateRows; ++row)
    p->sqlTemplates[static_cast<std::size_t>(row)] = templateGrid_->item(row, 1)->text().trimmed().toStdString();
  // Skipped for ODBC domains: their box holds one entry at index 0, which would be read here as
  // storage 0.
  if (p->storage != 2) {
    const std::uint8_t storage = storeBox_->currentIndex() == 1 ? 1 : 0;
    if (storage != p->storage && (p->NoUsers > kLargeUsers || p->NoGroups > kLargeGroups)) {
      main().dialogs().Beep(MessageKind::kWarning);
      if (main().dialogs().Message(UiText(2029), MessageKind::kWarning, Buttons::kYesNo) != kYes) {
        Restore();
        return false;
      }
    }
    p->storage = storage;
  }
  main().SaveNode(GetNode());
  // Shows the values as stored, for example with the spaces trimmed from the grid cells. Restore
  // returns early if the payload is gone, so the modified mark is cleared once more below.
  Restore();
  ClearModified();
  return true;
}

// --- Changes -----------------------------------------------------------------

void RDomainPage::Changed() {
  if (restoring_) return;
  // A read-only administrator's controls still react, so the edit is taken back by reloading the
  // boxes from the payload.
  if (level_ == 4) {
    Restore();
    return;
  }
  SetModified();
}

void RDomainPage::SslChanged() {
  // Without this, loading an SSL-only domain that listens on port 21 would change its port on the
  // screen.
  if (restoring_) return;
  Changed();
  if (level_ == 4) return;
  // The usual port goes with the kind of session.
  const bool implicit = sslBox_->currentIndex() == 2;
  // Only the two usual ports are swapped: 21 becomes 990 for SSL-only sessions and 990 becomes 21
  // for the other modes. A port such as 2121 stays as it is.
  if (implicit && portEdit_->text() == QLatin1String("21")) portEdit_->setText(QStringLiteral("990"));
  if (!implicit && portEdit_->text() == QLatin1String("990")) portEdit_->setText(QStringLiteral("21"));
}

void RDomainPage::GridEdited(QTableWidget* grid, int row, int column) {
  if (restoring_ || column != 1) return;
  RDomainPayload* p = Payload();
  if (!p) return;
  // Compares with the payload, not with the cell's previous text, so opening a cell and leaving it
  // unchanged does not mark the page. Typing the stored value back does not clear a mark set
  // earlier.
  const std::string shown = grid == odbcGrid_ ? CouplingValue(*p, row) : p->sqlTemplates[static_cast<std::size_t>(row)];
  if (grid->item(row, 1)->text().toStdString() != shown) Changed();
}

// --- Commands ------------------------------------------------------------------

void RDomainPage::UpdateActions() {
  applyAct_->setEnabled(IsModified());
  restoreAct_->setEnabled(IsModified());
  QWidget* focus = QApplication::focusWidget();
  // While a text box or grid has the focus, the Delete key must act on the text, so the shortcut
  // is removed from the delete action. Elsewhere on the page the key asks to delete the domain.
  const bool editing = qobject_cast<QLineEdit*>(focus) || qobject_cast<QTableWidget*>(focus);
  deleteAct_->setShortcut(editing ? QKeySequence() : QKeySequence(QKeySequence::Delete));
  const RDomainPayload* p = Payload();
  const RServerPayload* server = model().GetServerPayload(GetNode());
  if (!p || !server) return;
  const bool serverOnline = model().IsConnected(GetNode()) && server->serverState == 0;
  // 3 means the server is not online, whatever the domain's own setting; 2 is an offline domain
  // and 1 a running one. drawnState_ starts at 0, which matches none of them, so the first call
  // draws.
  const int state = !serverOnline ? 3 : p->offline ? 2 : 1;
  if (state == drawnState_) return;
  drawnState_ = state;
  led_->setPixmap(AdminIcon(state == 1 ? kLedRunning : state == 2 ? kLedStopped : kLedOffline).pixmap(16, 16));
  stateLbl_->setText(UiText(state == 1 ? 4091 : 4092));
  // A System administrator gets the button that reverses the present state. In state 3 neither is
  // shown.
  startBtn_->setVisible(level_ == 1 && state == 2);
  stopBtn_->setVisible(level_ == 1 && state == 1);
}

void RDomainPage::PutOnline(bool online) {
  model().SendNodeRequest(GetNode(), online ? kReqDomainOnline : kReqDomainOffline, {});
  // The request does not change the payload here. Clearing the drawn state makes the next
  // UpdateActions draw the light and buttons again, even if the state turns out to be the same.
  drawnState_ = 0;
}

void RDomainPage::ReloadOdbc() {
  // The reload request goes out before the refresh, so that the refresh follows the command whose
  // result it is meant to show.
  model().SendNodeRequest(GetNode(), kReqOdbcReload, {});
  main().RefreshNode(GetNode());
}

void RDomainPage::Delete() {
  const RDomainPayload* p = Payload();
  // Checked here as well as through the disabled action, because the method is public.
  if (!p || level_ != 1) return;
  if (!main().dialogs().Confirm(UiTextArgs(2014, {QString::fromStdString(p->name)}))) return;
  model().DeleteNode(GetNode());
  // Stays last: this page belongs to the node being removed, so nothing after it should rely on
  // the node or the page.
  main().RemoveNode(GetNode(), true);
}

RNodeClientPanel* MakeDomainPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main) {
  return new RDomainPage(host, type, node, main);
}

}  // namespace adminui
