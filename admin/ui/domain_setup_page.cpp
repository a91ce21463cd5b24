/*
 * Shows and edits the settings of one domain on six tabs. Restore copies the node's payload into
 * the widgets, and Apply checks the entries, copies them back and asks the main window to save the
 * node. In between, edits by the user reach Changed, which marks the page modified or, for a
 * read-only administrator, puts the old values back. The flag reloading_ keeps Restore's own
 * writes from counting as edits, and checkRunning_ keeps a field check from starting a second one.
 * Tables of member pointers tie most widgets to their payload fields, so both directions use the
 * same pairs.
 */
#include "admin/ui/domain_setup_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "admin/client/admin_codecs.h"
#include "admin/client/admin_texts.h"
#include "admin/client/domain_payload.h"
#include "admin/client/domain_setup_payload.h"
#include "admin/client/input_validation.h"
#include "admin/ui/dialogs.h"
#include "admin/ui/hinted_action.h"
#include "admin/ui/ip_rule_list.h"
#include "admin/ui/path_link_lists.h"
#include "admin/ui/setup_page_kit.h"
#include "admin/ui/ui_texts.h"
#include "admin/ui/view_numbers.h"
#include "admin/ui/wizard_form.h"

namespace adminui {
namespace {

using P = RDomainSetupPayload;

constexpr int kLevelReadOnly = 4;
constexpr int kStorageODBC = 2;
// BuildMessages uses half of this as the least width of a column, which is 100 pixels.
constexpr int kGridMinValueWidth = 200;

// Ties a row of the message grid to the number of its label text and to the payload field it
// edits.
struct GridRow {
  int label;
  std::string P::*key;
};
// The index in this table is the row in the grid. The count 8 also appears in the loops of
// BuildMessages, Restore and Apply and in the cellChanged handler, so a new row has to change
// those too.
constexpr GridRow kGridRows[8] = {
    {6000, &P::ReplyHello},   {6001, &P::ReplyHelp},    {6002, &P::ReplyOffline},  {6003, &P::ReplyDown},
    {6004, &P::ReplyTooMany}, {6005, &P::ReplyNoAnon},  {6006, &P::ReplyNoCredit}, {6007, &P::ReplySYST},
};

// One kind of log entry with its two switches, for the screen and for the file. The caption is put
// on the file switch, which stands to the right, and serves for both.
struct LogRow {
  const char* screenName;
  bool P::*screen;
  const char* fileName;
  const char* caption;
  bool P::*file;
};
// The order here is the order on the Logging tab. Rows can be moved freely, because BuildLogging
// recognises the ones it treats specially by their field and not by their place.
constexpr LogRow kLogRows[] = {
    {"LogSSysChk", &P::LogSystemMes, "LogFSysChk", "Log system messages", &P::LogFileSystemMes},
    {"LogSSecChk", &P::LogSecurityMes, "LogFSecChk", "Log security messages", &P::LogFileSecurityMes},
    {"LogSDownChk", &P::LogGETs, "LogFDownChk", "Log file downloads", &P::LogFileGETs},
    {"LogSUpChk", &P::LogPUTs, "LogFUpChk", "Log file uploads", &P::LogFilePUTs},
    {"LogSIPChk", &P::LogIPNames, "LogFIPChk", "Log IP names", &P::LogFileIPNames},
    {"LogSComChk", &P::LogFTPCommands, "LogFComChk", "Log FTP commands", &P::LogFileFTPCommands},
    {"LogSRepChk", &P::LogFTPReplies, "LogFRepChk", "Log FTP replies", &P::LogFileFTPReplies},
    {"LogSSockChk", &P::LogWinSock, "LogFSockChk", "Log WinSock activity", &P::LogFileWinSock},
    {"LogSDLLChk", &P::LogAccessDLL, "LogFDLLChk", "Log access DLL activity", &P::LogFileAccessDLL},
    {"LogSODBCChk", &P::LogODBC, "LogFODBCChk", "Log ODBC activity", &P::LogFileODBC},
    {"LogSMaintChk", &P::LogMaintenance, "LogFMaintChk", "Log admin activity", &P::LogFileMaintenance},
};

// The don't-log list is typed with any of , ; : between addresses.
std::string DontLogToPayload(const QString& shown) {
  std::string text = shown.toStdString();
  for (char& c : text)
    if (c == ',' || c == ';' || c == ':') c = '|';
  return text;
}

QString DontLogShown(const std::string& value) {
  // The reverse of DontLogToPayload. The list comes back with commas, whichever separator was
  // typed.
  QStringList fields;
  for (const std::string& f : SplitBarFields(value)) fields << QString::fromStdString(f);
  return fields.join(',');
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Pairs a check box with its payload field. AddSwitch fills the list of these pairs, and Restore
// and Apply walk it, so a box made by AddSwitch needs no further code to be loaded and saved.
struct RDomainSetupPage::Switch {
  QCheckBox* box;
  bool P::*key;
};

// Builds the widgets and connects them, but fills none from the payload, which is Restore's part.
// The administrator's level is read once here and kept for the life of the page.
RDomainSetupPage::RDomainSetupPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main)
    : RNodeClientPanel(host, type, node, main),
      level_(main.model().GetAdminLevel(node)),
      readOnly_(level_ == kLevelReadOnly) {
  setObjectName(QStringLiteral("TDomainSetupForm"));
  setWindowTitle(QStringLiteral("Setup Domain"));
  // The actions must exist before the tabs are built: AddBrowse reads the tool tip of browseAct_
  // and BuildRatios connects to removeFreeAct_.
  applyAct_ = MakeHintedAction(this, "&Apply", "Apply|Save changes", 56);
  auto* div = MakeHintedAction(this, "-", nullptr, -1);
  restoreAct_ = MakeHintedAction(this, "&Restore", "Restore|Undo changes", 60);
  removeFreeAct_ = MakeHintedAction(this, "&Remove", "Remove|Remove file from the list", -1);
  browseAct_ = MakeHintedAction(this, "...", "Browse for file and edit it", -1);
  connect(applyAct_, &QAction::triggered, this, [this] { static_cast<void>(Apply()); });
  connect(restoreAct_, &QAction::triggered, this, [this] { Restore(); });
  connect(removeFreeAct_, &QAction::triggered, this, [this] { RemoveFreeFile(); });

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 6);
  tabs_ = MakePageTabs(this);
  outer->addWidget(tabs_, 1);
  // The order of these calls is the order of the tabs, from index 0 for General to 5 for Advanced.
  // BuildGeneral also creates pathLinks_, which is used further down.
  BuildGeneral();
  ipRules_ = new RIpRuleList(tabs_);
  tabs_->addTab(ipRules_, QStringLiteral("IP Access"));
  BuildMessages();
  BuildLogging();
  BuildRatios();
  BuildAdvanced();
  applyBtn_ = new QPushButton(QStringLiteral("&Apply"), this);
  applyBtn_->setObjectName(QStringLiteral("ApplyBtn"));
  restoreBtn_ = new QPushButton(QStringLiteral("&Restore"), this);
  restoreBtn_->setObjectName(QStringLiteral("RestoreBtn"));
  // The buttons trigger the actions instead of calling Apply and Restore, so button, menu and
  // enabled state stay together: triggering a disabled action does nothing.
  connect(applyBtn_, &QPushButton::clicked, this, [this] { applyAct_->trigger(); });
  connect(restoreBtn_, &QPushButton::clicked, this, [this] { restoreAct_->trigger(); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(applyBtn_);
  buttons->addWidget(restoreBtn_);
  outer->addLayout(buttons);

  ipRules_->SetOnModified([this] { Changed(); });
  pathLinks_->SetOnModified([this] { Changed(); });
  // Browsing for folders makes sense on the machine the server runs on, so it is offered under the
  // local server alone.
  pathLinks_->SetBrowse(model().IsUnderLocalServer(node));
  pathLinks_->SetFolderForms([this, node](ServedFolderKind kind) { return ServedFolderForm(model(), node, kind); });
  KeepTab(*tabs_, main.memory().tabs[type]);

  // Fewer than two numbers means that no usable widths were stored, and the list keeps its own.
  if (const std::vector<int> ip = ReadViewNumbers(main.settings(), "IPAccessView"); ip.size() >= 2)
    ipRules_->SetColumnWidths(ip);
  pathLinks_->SetLayout(ReadViewNumbers(main.settings(), "MapLinkView"));

  // Has to follow the building of the tabs, since it works on the widgets that exist. The grid,
  // the rule list and the path lists are switched separately. Changed undoes an edit that still
  // gets through.
  if (readOnly_) {
    SetFormReadOnly(*this);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ipRules_->SetReadOnly(true);
    pathLinks_->SetReadOnly(true);
  }

  // Ctrl+Alt+V shows or hides the admin activity switches. The context limits the shortcut to
  // times when the focus is in this page.
  auto* adminActivity = new QAction(this);
  adminActivity->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_V));
  adminActivity->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  addAction(adminActivity);
  connect(adminActivity, &QAction::triggered, this, [this] { ToggleAdminActivity(); });

  MergeActions({applyAct_, div, restoreAct_}, UiText(1005), main.UseMenuImages());
  tabs_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tabs_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { GetPopupMenu()->popup(tabs_->mapToGlobal(at)); });
  UpdateActions();
}

RDomainSetupPage::~RDomainSetupPage() = default;

// Listens to textEdited, which Qt sends for typing but not for setText. Code that fills a box
// therefore does not mark the page modified, and code that sets a box for the user, such as
// BrowseFor, must call Changed itself. A maxLength of 0 leaves the widget's own limit in place.
QLineEdit* RDomainSetupPage::AddEdit(QWidget* parent, const char* name, int maxLength) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromUtf8(name));
  if (maxLength > 0) edit->setMaxLength(maxLength);
  // Lets eventFilter see the box lose the focus, which starts the check of its entry.
  edit->installEventFilter(this);
  connect(edit, &QLineEdit::textEdited, this, [this] { Changed(); });
  return edit;
}

QCheckBox* RDomainSetupPage::AddSwitch(QWidget* parent, const char* name, const char* caption, bool P::*key) {
  auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
  box->setObjectName(QString::fromUtf8(name));
  // The signal clicked comes from the user and not from setChecked, so Restore can set the boxes
  // without getting here. The dependents are updated first, and if Changed then restores the page
  // it updates them again.
  connect(box, &QCheckBox::clicked, this, [this] {
    UpdateDependents();
    Changed();
  });
  switches_.push_back({box, key});
  return box;
}

// The button follows browseAct_, which UpdateActions enables for local payloads. Each button
// carries its own box into BrowseFor, so one action serves them all.
QPushButton* RDomainSetupPage::AddBrowse(QWidget* parent, QLineEdit* edit) {
  auto* button = new QPushButton(QStringLiteral("..."), parent);
  button->setToolTip(browseAct_->toolTip());
  button->setFixedWidth(28);
  connect(button, &QPushButton::clicked, this, [this, edit] { BrowseFor(edit); });
  connect(browseAct_, &QAction::changed, button,
          [this, button] { button->setEnabled(!readOnly_ && browseAct_->isEnabled()); });
  return button;
}

void RDomainSetupPage::BuildGeneral() {
  auto* sheet = new QWidget(tabs_);
  sheet->setObjectName(QStringLiteral("GeneralTab"));
  // Four characters limit the number to 9999.
  maxUsers_ = AddEdit(sheet, "MaxUsersEdit", 4);
  maxUsers_->setMaximumWidth(60);
  maxUsers_->setToolTip(QStringLiteral("Maximum number of users logged in to this domain, or blank for no limit"));
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Max. no. of users"), sheet));
  row->addWidget(maxUsers_);
  row->addStretch(1);
  pathLinks_ = new RPathLinkLists(sheet, main().dialogs());
  auto* column = new QVBoxLayout(sheet);
  column->addLayout(row);
  column->addWidget(pathLinks_, 1);
  tabs_->addTab(sheet, QStringLiteral("General"));
}

void RDomainSetupPage::BuildMessages() {
  auto* sheet = new QWidget(tabs_);
  sheet->setObjectName(QStringLiteral("MessagesTab"));
  grid_ = new QTableWidget(8, 2, sheet);
  grid_->setObjectName(QStringLiteral("MessageGrid"));
  grid_->horizontalHeader()->hide();
  grid_->verticalHeader()->hide();
  grid_->horizontalHeader()->setStretchLastSection(true);
  grid_->horizontalHeader()->setMinimumSectionSize(kGridMinValueWidth / 2);
  grid_->setColumnWidth(0, 170);
  grid_->setEditTriggers(QAbstractItemView::AllEditTriggers);
  for (int r = 0; r < 8; ++r) {
    auto* label = new QTableWidgetItem(UiText(kGridRows[r].label));
    // With no other flag set, the label cells can be neither edited nor selected.
    label->setFlags(Qt::ItemIsEnabled);
    label->setBackground(palette().button());
    grid_->setItem(r, 0, label);
    grid_->setItem(r, 1, new QTableWidgetItem);
    grid_->setRowHeight(r, 22);
  }
  grid_->setMinimumHeight(8 * 22 + 4);
  // The signal also comes when code sets a cell, so reloading_ has to keep Restore's writes out.
  // The bounds on the row protect the lookup in kGridRows.
  connect(grid_, &QTableWidget::cellChanged, this, [this](int row, int col) {
    const P* p = Payload();
    if (reloading_ || col != 1 || !p || row < 0 || row >= 8) return;
    // Typing a cell's old text again is no change.
    if (grid_->item(row, 1)->text().toStdString() != p->*kGridRows[row].key) Changed();
  });
  auto* files = new QGridLayout;
  const struct {
    const char* name;
    const char* label;
  } rows[4] = {{"SignOnEdit", "Signon message file"},
               {"SignOffEdit", "Signoff message file"},
               {"PrimDirChgEdit", "Primary dir change message file"},
               {"SecDirChgEdit", "Secondary dir change message file"}};
  // Runs parallel to rows: the box at index i gets the name and label at index i, so both lists
  // must keep the same order.
  QLineEdit** boxes[4] = {&signOn_, &signOff_, &dirChange_, &dirChange2_};
  for (int i = 0; i < 4; ++i) {
    QLineEdit* e = *boxes[i] = AddEdit(sheet, rows[i].name, 0);
    files->addWidget(new QLabel(QString::fromUtf8(rows[i].label), sheet), i, 0);
    files->addWidget(e, i, 1);
    files->addWidget(AddBrowse(sheet, e), i, 2);
  }
  files->setColumnStretch(1, 1);
  auto* column = new QVBoxLayout(sheet);
  column->addWidget(grid_, 1);
  column->addLayout(files);
  tabs_->addTab(sheet, QStringLiteral("Messages"));
}

void RDomainSetupPage::BuildLogging() {
  auto* sheet = loggingTab_ = new QWidget(tabs_);
  sheet->setObjectName(QStringLiteral("LoggingTab"));
  auto* switches = new QGridLayout;
  switches->addWidget(new QLabel(QStringLiteral("Screen"), sheet), 0, 0);
  switches->addWidget(new QLabel(QStringLiteral("File"), sheet), 0, 1);
  int r = 1;
  for (const LogRow& row : kLogRows) {
    QCheckBox* screen = AddSwitch(sheet, row.screenName, "", row.screen);
    QCheckBox* file = AddSwitch(sheet, row.fileName, row.caption, row.file);
    switches->addWidget(screen, r, 0, Qt::AlignHCenter);
    switches->addWidget(file, r, 1);
    ++r;
    // These two pairs are remembered because they are not always visible: Restore hides the ODBC
    // pair for domains stored elsewhere, and ToggleAdminActivity shows and hides the other.
    if (row.screen == &P::LogODBC) odbcScreen_ = screen, odbcFile_ = file;
    if (row.screen == &P::LogMaintenance) maintScreen_ = screen, maintFile_ = file;
  }
  switches->setRowStretch(r, 1);

  QCheckBox* enable = AddSwitch(sheet, "FileEnableChk", "Enable logging to file", &P::Logging);
  logFile_ = AddEdit(sheet, "LogFileEdit", 0);
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(new QLabel(QStringLiteral("Log file name"), sheet));
  fileRow->addWidget(logFile_, 1);
  fileRow->addWidget(AddBrowse(sheet, logFile_));
  // One above the other: five in a row do not fit beside the switches.
  auto* rotationBox = new QGroupBox(QStringLiteral("Log file rotation"), sheet);
  auto* rotationColumn = new QVBoxLayout(rotationBox);
  const char* names[5] = {"RotNeverRadio", "RotDailyRadio", "RotWeekRadio", "RotMonthRadio", "RotYearRadio"};
  const char* captions[5] = {"Never", "Daily", "Weekly", "Monthly", "Yearly"};
  // The index of a button is the value stored in rotation, so 0 is Never and 4 is Yearly. Changing
  // the order would give saved settings another meaning.
  for (int i = 0; i < 5; ++i) {
    rotation_[i] = new QRadioButton(QString::fromUtf8(captions[i]), rotationBox);
    rotation_[i]->setObjectName(QString::fromUtf8(names[i]));
    connect(rotation_[i], &QRadioButton::clicked, this, [this] { Changed(); });
    rotationColumn->addWidget(rotation_[i]);
  }
  // What the log file name may hold, two to a line.
  auto* legend = new QGridLayout;
  legend->setVerticalSpacing(0);
  const char* codes[] = {"%D = day of the month", "%M = month (text)", "%N = month (number)", "%Y = year (4 digits)",
                         "%X = year (2 digits)", "%I = domain ID", "%S = domain name"};
  // The code at index 3 goes to row 1, column 1. Seven codes take four rows, the last one half
  // filled.
  for (int i = 0; i < 7; ++i) legend->addWidget(new QLabel(QString::fromUtf8(codes[i]), sheet), i / 2, i % 2);
  dontLog_ = AddEdit(sheet, "DontLogEdit", 0);
  dontLog_->setToolTip(QStringLiteral("IP addresses separated by commas"));

  auto* right = new QVBoxLayout;
  right->addWidget(enable);
  right->addLayout(fileRow);
  right->addWidget(rotationBox);
  right->addLayout(legend);
  right->addWidget(new QLabel(QStringLiteral("Do not log clients from these IPs"), sheet));
  right->addWidget(dontLog_);
  right->addStretch(1);
  auto* row = new QHBoxLayout(sheet);
  row->addLayout(switches);
  row->addSpacing(12);
  row->addLayout(right, 1);
  tabs_->addTab(sheet, QStringLiteral("Logging"));
}

void RDomainSetupPage::BuildRatios() {
  auto* sheet = new QWidget(tabs_);
  sheet->setObjectName(QStringLiteral("RatiosTab"));
  freeFiles_ = new QListWidget(sheet);
  freeFiles_->setObjectName(QStringLiteral("FreeFilesLst"));
  // The list sorts itself, so Apply stores the files in the sorted order and not in the order they
  // were loaded or added.
  freeFiles_->setSortingEnabled(true);
  auto* add = new QPushButton(QStringLiteral("&Add"), sheet);
  add->setObjectName(QStringLiteral("AddFreeBtn"));
  auto* remove = new QPushButton(QStringLiteral("&Remove"), sheet);
  remove->setObjectName(QStringLiteral("RemoveFreeBtn"));
  connect(add, &QPushButton::clicked, this, [this] { AddFreeFile(); });
  connect(remove, &QPushButton::clicked, this, [this] { removeFreeAct_->trigger(); });
  // The button copies the state of its action, which UpdateActions sets again whenever the
  // selection changes.
  connect(removeFreeAct_, &QAction::changed, remove, [this, remove] { remove->setEnabled(removeFreeAct_->isEnabled()); });
  connect(freeFiles_, &QListWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(add);
  buttons->addWidget(remove);
  buttons->addStretch(1);
  auto* row = new QHBoxLayout;
  row->addWidget(freeFiles_, 1);
  row->addLayout(buttons);
  auto* column = new QVBoxLayout(sheet);
  column->addWidget(new QLabel(QStringLiteral("Files free for downloading"), sheet));
  column->addLayout(row, 1);
  tabs_->addTab(sheet, QStringLiteral("UL/DL Ratios"));
}

void RDomainSetupPage::BuildAdvanced() {
  auto* sheet = new QWidget(tabs_);
  sheet->setObjectName(QStringLiteral("AdvancedTab"));
  // Six characters allow up to 999999 seconds.
  ttl_ = AddEdit(sheet, "TTLEdt", 6);
  ttl_->setMaximumWidth(80);
  auto* ttlRow = new QHBoxLayout;
  ttlRow->addWidget(new QLabel(QStringLiteral("Account cache time-to-live"), sheet));
  ttlRow->addWidget(ttl_);
  ttlRow->addWidget(new QLabel(QStringLiteral("seconds"), sheet));
  ttlRow->addStretch(1);
  // A setting that depends on the one above sits indented below it.
  const auto indented = [sheet](QWidget* w, QBoxLayout* column) {
    // Uses the sheet as the row's helper and keeps the widget at its natural width, with the
    // stretch taking the rest of the line.
    QHBoxLayout* row = IndentedRow(*sheet);
    row->addWidget(w);
    row->addStretch(1);
    column->addLayout(row);
  };
  auto* column = new QVBoxLayout(sheet);
  column->addLayout(ttlRow);
  passEncrypt_ = AddSwitch(sheet, "PassEncryptChk", "Store passwords in encrypted form", &P::EncryptPasswords);
  column->addWidget(passEncrypt_);
  mdtm_ = AddSwitch(sheet, "MDTMAllowChk", "Allow MDTM command to change file date/time", &P::MDTMCanChange);
  column->addWidget(mdtm_);
  pastOnly_ = AddSwitch(sheet, "CheckChk", "Block future dates/times", &P::MDTMPastOnly);
  indented(pastOnly_, column);
  passive_ = AddSwitch(sheet, "PasvChk", "Allow passive mode data transfers, use IP", &P::EnablePassive);
  column->addWidget(passive_);
  pasvIp_ = AddEdit(sheet, "PasvIPEdit", 0);
  // Wide enough for the any-address text that stands for 0.0.0.0.
  pasvIp_->setMinimumWidth(200);
  indented(pasvIp_, column);
  column->addWidget(AddSwitch(sheet, "URLDecodeChk", "Convert URL characters in commands to ASCII", &P::URLDecode));
  column->addWidget(AddSwitch(sheet, "NLSTListDirsChk", "NLST command also lists directories", &P::NLSTListDirs));
  column->addWidget(AddSwitch(sheet, "AutoHomeChk", "Automatically create home directory", &P::AutoHomedir));
  column->addStretch(1);
  // A second handler on the same box, after the one from AddSwitch that marks the change. The
  // warning comes once and then stays away until Restore clears warned_, so ticking back and forth
  // does not repeat it.
  connect(passEncrypt_, &QCheckBox::clicked, this, [this] {
    if (reloading_ || warned_ || readOnly_) return;
    warned_ = true;
    main().dialogs().Beep(MessageKind::kWarning);
    main().dialogs().Message(UiText(2048), MessageKind::kWarning, Buttons::kOk);
  });
  tabs_->addTab(sheet, QStringLiteral("Advanced"));
}

// The file boxes with their fields, used alike by Restore and Apply. The table holds member
// pointers and no widgets, so a single static copy serves every page. FileBoxes covers loading and
// saving; which of the boxes are checked is decided in RunExitCheck and Apply.
const std::array<RDomainSetupPage::FileBox, 5>& RDomainSetupPage::FileBoxes() {
  static const std::array<FileBox, 5> boxes{{{&RDomainSetupPage::signOn_, &P::SignOnFile},
                                             {&RDomainSetupPage::signOff_, &P::SignOffFile},
                                             {&RDomainSetupPage::dirChange_, &P::DirChangeMesFile},
                                             {&RDomainSetupPage::dirChange2_, &P::DirChangeMesFile2},
                                             {&RDomainSetupPage::logFile_, &P::Logfile}}};
  return boxes;
}

// Finds a box by the object name given to AddEdit, and gives null for a name that no box has.
QLineEdit* RDomainSetupPage::edit(const char* objectName) const {
  return findChild<QLineEdit*>(QString::fromUtf8(objectName));
}

QCheckBox* RDomainSetupPage::check(const char* objectName) const {
  return findChild<QCheckBox*>(QString::fromUtf8(objectName));
}

// Looked up anew on each call and not kept, so the page works with the payload the model holds
// now. The result is null when there is none or it has another type, and callers have to allow for
// that.
P* RDomainSetupPage::Payload() { return dynamic_cast<P*>(model().GetPayload(GetNode())); }

// The common way in for edits by the user. Calls that come while Restore fills the widgets are
// dropped, since the page would otherwise count as modified as soon as it was loaded.
void RDomainSetupPage::Changed() {
  if (reloading_) return;
  // A read-only administrator's change is undone at once.
  if (readOnly_) {
    Restore();
    return;
  }
  SetModified();
  UpdateActions();
}

// The date restriction matters while MDTM may change dates, and the address while passive mode is
// on. Disabled widgets keep their values, and Apply still saves them.
void RDomainSetupPage::UpdateDependents() {
  pastOnly_->setEnabled(mdtm_->isChecked());
  pasvIp_->setEnabled(passive_->isChecked());
}

// Fills the widgets from the payload and throws away unsaved edits. Without a payload it leaves
// the page as it is, and a call from within a running Restore returns at once.
void RDomainSetupPage::Restore() {
  const P* p = Payload();
  if (!p || reloading_) return;
  const RFlagScope reloading(reloading_);
  // The admin activity switches go back to hidden on each reload. Their values are still loaded
  // below and saved by Apply, whether they are shown or not.
  maintScreen_->hide();
  maintFile_->hide();
  for (const Switch& s : switches_) s.box->setChecked(p->*s.key);
  // A negative number of users means no limit and shows as blank, while 0 is shown as 0. The
  // time-to-live differs: 0 is blank there too. Apply stores -1 for a blank in either box.
  maxUsers_->setText(p->MaxNrUsers < 0 ? QString() : QString::number(p->MaxNrUsers));
  ttl_->setText(p->CacheTTL > 0 ? QString::number(p->CacheTTL) : QString());
  std::string passive = p->IPPassive;
  static_cast<void>(ValidateIPEntry(passive, true));  // shows 0.0.0.0 as the any-address text
  pasvIp_->setText(Q(passive));
  for (const FileBox& f : FileBoxes()) (this->*f.box)->setText(Q(p->*f.key));
  dontLog_->setText(DontLogShown(p->LogIPDontLog));
  for (int i = 0; i < 5; ++i) {
    // Unchecking one by one: exclusive radios never clear all at once.
    rotation_[i]->setAutoExclusive(false);
    rotation_[i]->setChecked(i == p->rotation);
    rotation_[i]->setAutoExclusive(true);
  }
  freeFiles_->clear();
  for (const std::string& f : p->RatioFree) freeFiles_->addItem(Q(f));
  // These lists report edits through the callbacks set in the constructor, and reloading_ is still
  // set here, so a report caused by loading would be ignored.
  ipRules_->SetRules(p->IPAccess);
  pathLinks_->SetEntries(p->VirPath, p->Link);
  for (int r = 0; r < 8; ++r) grid_->item(r, 1)->setText(Q(p->*kGridRows[r].key));
  // The storage type belongs to the domain, which is the parent node. If its payload is not there,
  // the ODBC switches are left as they are.
  const auto* domain = dynamic_cast<const RDomainPayload*>(model().GetPayload(model().GetParent(GetNode())));
  if (domain && domain->storage != kStorageODBC) {
    odbcScreen_->hide();
    odbcFile_->hide();
  }
  warned_ = false;
  // Runs after the switches were loaded, because setChecked does not reach the click handler that
  // would otherwise do this.
  UpdateDependents();
  // Comes after all widgets are filled, and UpdateActions after it, so that Apply and Restore end
  // up disabled.
  ClearModified();
  UpdateActions();
}

bool RDomainSetupPage::eventFilter(QObject* watched, QEvent* event) {
  // A refusal may show a message and move the focus, which would bring another FocusOut. While a
  // check runs, such events start no new one.
  if (event->type() == QEvent::FocusOut && !checkRunning_) {
    if (auto* e = qobject_cast<QLineEdit*>(watched)) RunExitCheck(e);
  }
  return RNodeClientPanel::eventFilter(watched, event);
}

// Picks the check that belongs to a widget and gives its result. A widget without one counts as
// valid, so Apply can pass in whatever has the focus.
bool RDomainSetupPage::RunExitCheck(QWidget* focused) {
  if (focused == maxUsers_ || focused == ttl_) return CheckNumber(static_cast<QLineEdit*>(focused));
  if (focused == pasvIp_) return CheckPassiveAddress();
  if (focused == signOn_ || focused == signOff_) return CheckMessageFile(static_cast<QLineEdit*>(focused));
  return true;
}

void RDomainSetupPage::Reject(QLineEdit* edit, int text) { RefuseField(main(), tabs_, edit, UiText(text)); }

// Gives false after a refusal has been shown. An accepted entry may be rewritten on the way, so
// the box can hold another text afterwards.
bool RDomainSetupPage::CheckNumber(QLineEdit* edit) {
  if (reloading_) return true;
  const RFlagScope running(checkRunning_, this);
  std::string text = edit->text().toStdString();
  // Blank means "no limit"; a negative number means the same and is blanked.
  if (const int message = NumberEntryMessage(text, false, true, true, true)) {
    Reject(edit, message);
    return false;
  }
  // Written back just when the check changed the text, which leaves the cursor alone in the usual
  // case.
  if (Q(text) != edit->text()) edit->setText(Q(text));
  return true;
}

bool RDomainSetupPage::CheckPassiveAddress() {
  if (reloading_) return true;
  const RFlagScope running(checkRunning_, this);
  QLineEdit* box = pasvIp_;
  std::string text = box->text().toStdString();
  if (!ValidateIPEntry(text, true)) {
    Reject(box, kTextBadAddress);
    return false;
  }
  if (Q(text) != box->text()) box->setText(Q(text));
  return true;
}

// Used for the signon and signoff files. As with the other checks, the cleaned-up text replaces
// what was typed.
bool RDomainSetupPage::CheckMessageFile(QLineEdit* box) {
  const RFlagScope running(checkRunning_, this);
  std::string text = box->text().toStdString();
  if (!IsValidPhysicalPath(text, false, true)) {
    Reject(box, kTextBadFilePath);
    return false;
  }
  if (Q(text) != box->text()) box->setText(Q(text));
  return true;
}

// Gives false when an entry was refused and true otherwise, also when there was nothing to save.
// The payload is not touched until all checks have passed, so a refusal leaves it as it was.
bool RDomainSetupPage::Apply() {
  // Refuses a call that arrives while a field check is still under way, for example during its
  // message.
  if (checkRunning_) return false;
  if (IsModified()) {
    P* p = Payload();
    if (!p) return true;
    // A shortcut or menu command leaves the focus in the box being edited, so no FocusOut has
    // checked it yet. That box goes first, and a refusal then concerns the entry the user was just
    // typing. The others follow, whether visited or not.
    QWidget* focused = QApplication::focusWidget();
    if (focused && isAncestorOf(focused) && !RunExitCheck(focused)) return false;
    if (!CheckPassiveAddress() || !CheckNumber(maxUsers_) || !CheckMessageFile(signOn_) ||
        !CheckMessageFile(signOff_) || !CheckNumber(ttl_))
      return false;
    // Trimmed before the tests for an empty box below, so that an entry of blanks counts as no
    // limit.
    for (QLineEdit* box : {maxUsers_, dontLog_, ttl_}) TrimBox(box);
    for (const Switch& s : switches_) p->*s.key = s.box->isChecked();
    const QString maxUsers = maxUsers_->text();
    p->MaxNrUsers = maxUsers.isEmpty() ? -1 : ReadDecimal(maxUsers.toStdString());
    const QString ttl = ttl_->text();
    p->CacheTTL = ttl.isEmpty() ? -1 : ReadDecimal(ttl.toStdString());
    const QString passive = pasvIp_->text();
    // The display text must not reach the payload, which holds the any-address as 0.0.0.0.
    p->IPPassive = passive == UiText(kTextAnyAddress) ? "0.0.0.0" : passive.toStdString();
    for (const FileBox& f : FileBoxes()) p->*f.key = TrimBox(this->*f.box).toStdString();
    p->LogIPDontLog = DontLogToPayload(dontLog_->text());
    // If no button is checked, the stored value stays. That happens when it lies outside 0 to 4,
    // since Restore then checks none.
    for (int i = 0; i < 5; ++i)
      if (rotation_[i]->isChecked()) p->rotation = i;
    for (int r = 0; r < 8; ++r) p->*kGridRows[r].key = grid_->item(r, 1)->text().trimmed().toStdString();
    p->IPAccess = ipRules_->Rules();
    // The list is written as a whole, so files removed on the page disappear from the payload too.
    p->RatioFree.clear();
    for (int i = 0; i < freeFiles_->count(); ++i) p->RatioFree.push_back(freeFiles_->item(i)->text().toStdString());
    p->VirPath = pathLinks_->Mappings();
    p->Link = pathLinks_->Links();
    // Called after the last field has been written, because it saves the payload as it stands. The
    // page then counts as unmodified.
    main().SaveNode(GetNode());
    ClearModified();
    UpdateActions();
  }
  // Column widths are kept even if no setting was changed, as they belong to the view and not to
  // the domain.
  SaveLayout();
  return true;
}

// Writes under the two names that the constructor reads, so they have to be changed together.
void RDomainSetupPage::SaveLayout() {
  WriteViewNumbers(main().settings(), "IPAccessView", ipRules_->ColumnWidths());
  WriteViewNumbers(main().settings(), "MapLinkView", pathLinks_->Layout());
}

// Brings the actions, buttons and lists in line with the page's state. It has to be called after a
// change of the modified flag, of the payload or of the selection in the free files list.
void RDomainSetupPage::UpdateActions() {
  const bool modified = IsModified();
  if (!modified && (applyAct_->isEnabled() || restoreAct_->isEnabled())) {
    // The focus leaves a button that is about to be disabled.
    QWidget* focused = QApplication::focusWidget();
    // Done before the buttons are disabled, so the focus goes to the current tab and not to
    // whatever widget Qt would choose.
    if (focused == applyBtn_ || focused == restoreBtn_) tabs_->currentWidget()->setFocus();
  }
  applyAct_->setEnabled(modified);
  restoreAct_->setEnabled(modified);
  applyBtn_->setEnabled(modified);
  restoreBtn_->setEnabled(modified);
  removeFreeAct_->setEnabled(!readOnly_ && !freeFiles_->selectedItems().isEmpty());
  const P* p = Payload();
  // The "..." buttons listen to this action and change with it.
  browseAct_->setEnabled(p && p->local);
  ipRules_->UpdateActions();
  pathLinks_->UpdateActions();
}

// Asks for a file name in a one-step wizard and adds it. A cancelled wizard or a blank answer
// changes nothing.
void RDomainSetupPage::AddFreeFile() {
  if (readOnly_) return;
  QString answer;
  const unsigned options = wfFinish | (model().IsUnderLocalServer(GetNode()) ? wfBrowseFile : 0u);
  RWizardForm form(this, main().dialogs(), UiText(5025), UiText(5026), UiText(5027), answer, options);
  if (main().dialogs().Exec(form) != kYes || answer.trimmed().isEmpty()) return;
  auto* item = new QListWidgetItem(answer.trimmed());
  freeFiles_->addItem(item);
  // Selected through the item and not by row, because sorting decides where the new entry lands.
  freeFiles_->setCurrentItem(item);
  freeFiles_->setFocus();
  Changed();
}

void RDomainSetupPage::RemoveFreeFile() {
  const QList<QListWidgetItem*> selected = freeFiles_->selectedItems();
  if (readOnly_ || selected.isEmpty()) return;
  // Read before the item is deleted, which takes it out of the list. The entry that moves up is
  // then selected, or the new last one: after removing row 2 of three, min(2, 1) selects row 1.
  const int at = freeFiles_->row(selected.front());
  delete selected.front();
  if (freeFiles_->count() > 0) freeFiles_->setCurrentRow(std::min(at, freeFiles_->count() - 1));
  Changed();
}

// Works while the Logging tab is in front and does nothing elsewhere. Both boxes switch together,
// and the state of the screen box decides for the pair.
void RDomainSetupPage::ToggleAdminActivity() {
  if (tabs_->currentWidget() != loggingTab_) return;
  // isHidden reports whether the box itself was hidden, independently of its parents.
  const bool show = maintScreen_->isHidden();
  maintScreen_->setVisible(show);
  maintFile_->setVisible(show);
}

// Lets the user pick a file and puts it into the box in the form the server stores. A cancelled
// dialog or a refused file leaves the box alone. The dialog starts at the current entry, or at the
// program's folder if the box is empty.
void RDomainSetupPage::BrowseFor(QLineEdit* box) {
  if (!browseAct_->isEnabled()) return;
  QFileDialog dialog(this, QString(), box->text().isEmpty() ? QCoreApplication::applicationDirPath() : box->text());
  dialog.setObjectName(QStringLiteral("BrowseFileDialog"));
  dialog.setWindowTitle(FolderPickerTitle(box == logFile_ ? ServedFolderKind::kLogFile : ServedFolderKind::kMessageFile));
  // Allows the name of a file that does not exist yet, such as a log file still to be written.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilters({QStringLiteral("All Files (*)"), QStringLiteral("All Text Files (*.txt)")});
  if (!box->text().isEmpty()) dialog.selectFile(box->text());
  if (main().dialogs().Exec(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = dialog.selectedFiles().front();
  // The box holds what the server stores: a file of its own in drive form.
  const ServedFolderKind kind = box == logFile_ ? ServedFolderKind::kLogFile : ServedFolderKind::kMessageFile;
  // Translates the local path into the server's form. With drive D at /srv/ftp,
  // /srv/ftp/logs/main.log becomes D:\logs\main.log. If there is no such form, problem holds the
  // text shown to the user.
  const RServedFolder judged = JudgeServedFolder(model(), GetNode(), path, kind);
  if (!judged.ok) {
    main().dialogs().Error(QString::fromStdString(judged.problem));
    return;
  }
  box->setText(QString::fromStdString(judged.path));
  // Needed because setText sends no textEdited, so the edit handler does not run.
  Changed();
  // Opens a message file for editing in the desktop's program for it. This takes the path as
  // picked, since the drive form in the box may not exist on this machine.
  if (box != logFile_) QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

RNodeClientPanel* MakeDomainSetupPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main) {
  return new RDomainSetupPage(host, type, node, main);
}

}  // namespace adminui
