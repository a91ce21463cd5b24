/*
 * Shows one server of the administration tree: its connection entry, its running state and the
 * buttons to start, stop and connect. Edits stay in the boxes until Apply validates them, writes
 * them to the node's payload and saves the node; Restore fills the boxes from that payload again.
 * A one-second timer drives the rest through OnTimer: it counts down to a forced stop, refreshes
 * the state display and runs one step of the guided first setup of a local server. Dialogs keep
 * the event loop running, so ticks go on arriving while one is open, and flags such as wizardOpen_
 * and validatorRunning_ keep code from being entered twice.
 */
#include "admin/ui/connect_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "admin/client/admin_texts.h"
#include "admin/client/server_list.h"
#include "admin/client/wizard_payload.h"
#include "admin/ui/admin_icons.h"
#include "admin/ui/dialogs.h"
#include "admin/ui/hinted_action.h"
#include "admin/ui/master_wizard.h"
#include "admin/ui/setup_page_kit.h"
#include "admin/ui/ui_texts.h"

namespace adminui {
namespace {

// One tick of the page's timer. The tick counts below are multiples of it, so at 1000 ms a count
// of 15 lasts about 15 seconds, and changing this value stretches or shortens every wait.
constexpr int kTickMs = 1000;
// Ticks a local server gets to end by itself after a plain stop before OnTimer stops it by force.
constexpr int kForcedStopTicks = 15;
// These three are icon numbers handed to AdminIcon, not state codes; UpdateServerState maps states
// to them.
constexpr int kLedStopped = 40;
constexpr int kLedOffline = 41;
constexpr int kLedRunning = 42;

// Ticks waited for the daemon to run, to settle, and for the connection;
// the waits are ticks, never sleeps, so the window keeps answering.
constexpr int kStartTicks = 9;
// Counted after the daemon is first seen running, because a process that runs need not accept
// connections yet.
constexpr int kSettleTicks = 3;
// Used twice: for the login in step 1 of the first run, and in step 4 for the daemon to come back
// after the service was installed.
constexpr int kConnectTicks = 6;
constexpr int kStopTicks = 6;
// Step 2 gives up once its counter reaches kMaxRetries + 1, so 11 random ports are tried after the
// first attempt on the configured one.
constexpr int kMaxRetries = 10;
// How long the note that the administration port moves stays up.
constexpr int kPortNoteSeconds = 8;

// What the install did with the server's files, before anything says the
// service runs.
void ShowServiceReport(RAdminModel& model, RDialogs& dialogs) {
  const std::string report = model.LocalServiceReport();
  if (!report.empty())
    dialogs.List(QStringLiteral("What the install did, one line for each step and file:"),
                 QString::fromStdString(report));
}
// Step 2 adds a random draw below kPortSpan to this: a draw of 0 gives port 1025 and the largest,
// 64508, gives 65533. That stays above the privileged ports up to 1024 and within the 65535 that
// ValidatePort allows.
constexpr int kFirstPort = 1025;
constexpr int kPortSpan = 64509;

}  // namespace

// Asks how a connected server is to stop. The order of the captions is a contract: Mode() returns
// the position plus one, and RConnectPage::Stop uses that number to pick a request from its own
// table. A choice added or moved here has to be moved in that table and in both loops too.
RStopSelectDialog::RStopSelectDialog(QWidget* parent, bool remoteWarning) : QDialog(parent) {
  setObjectName(QStringLiteral("TStopSelectForm"));
  setWindowTitle(QStringLiteral("Stop Server"));
  auto* layout = new QVBoxLayout(this);
  const char* captions[5] = {"Stop server immediately", "Stop server after all users have logged off",
                             "Stop server after all transfers have completed",
                             "Put server offline, server keeps running",
                             "Cancel pending server stop or go online"};
  const char* hints[5] = {"Stop server now, do not wait for users to log off",
                          "Stop server after all users have logged off",
                          "Stop server after all file transfers have completed",
                          "Do not stop server, place offline so new users can not log in",
                          "If a pending server stop is in progress, cancel it, or go back online if server is offline"};
  for (int i = 0; i < 5; ++i) {
    radios_[i] = new QRadioButton(QString::fromUtf8(captions[i]), this);
    radios_[i]->setToolTip(QString::fromUtf8(hints[i]));
    layout->addWidget(radios_[i]);
  }
  // One choice is preselected, so accepting the dialog at once gives mode 1, the immediate stop.
  radios_[0]->setChecked(true);
  auto* warning = new QLabel(QStringLiteral("Warning: Once stopped you can not restart the server remotely. "
                                            "Servers can only be (re)started locally."),
                             this);
  warning->setObjectName(QStringLiteral("RemoteLbl"));
  warning->setWordWrap(true);
  QFont bold = warning->font();
  bold.setBold(true);
  warning->setFont(bold);
  warning->setVisible(remoteWarning);
  layout->addWidget(warning);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  setMinimumWidth(380);
}

// Returns 1 to 5 for the checked button from top to bottom, or 0 if none is checked, which the
// caller treats as no choice.
int RStopSelectDialog::Mode() const {
  for (int i = 0; i < 5; ++i)
    if (radios_[i]->isChecked()) return i + 1;
  return 0;
}

// The order matters: the actions come first because BuildControls passes Apply and Restore to its
// button row, and the two updates at the end touch widgets that BuildControls creates. Whether the
// node is the local server is settled once here and decides which controls are shown and which
// branches run later.
RConnectPage::RConnectPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main)
    : RNodeClientPanel(host, type, node, main), local_(main.model().IsUnderLocalServer(node)), timer_(*this) {
  setObjectName(QStringLiteral("TConnectForm"));
  applyAct_ = MakeHintedAction(this, "&Apply", "Apply|Save changes", 56);
  auto* div = MakeHintedAction(this, "-", nullptr, -1);
  connectAct_ = MakeHintedAction(this, "&Connect", "Connect|Connect to FTP server for maintenance", 57);
  disconAct_ = MakeHintedAction(this, "&Disconnect", "Disconnect|Disconnect from FTP server", 58);
  disconAct_->setVisible(false);
  auto* divider = MakeHintedAction(this, "-", nullptr, -1);
  deleteAct_ = MakeHintedAction(this, "&Delete",
                          "Delete server|Remove FTP server from the list of remotely administered servers", 59);
  deleteAct_->setShortcut(QKeySequence::Delete);
  // The shortcut works only while the focus is on this page or a child of it, which is also why
  // the action is added to the widget itself. Del pressed elsewhere in the window does not reach
  // it.
  deleteAct_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  addAction(deleteAct_);
  restoreAct_ = MakeHintedAction(this, "&Restore", "Restore|Undo changes", 60);
  BuildControls();
  timer_.SetTimer(kTickMs, false);
  connect(applyAct_, &QAction::triggered, this, [this] { static_cast<void>(Apply()); });
  connect(connectAct_, &QAction::triggered, this, [this] { Connect(); });
  connect(disconAct_, &QAction::triggered, this, [this] { Disconnect(); });
  connect(deleteAct_, &QAction::triggered, this, [this] { Delete(); });
  connect(restoreAct_, &QAction::triggered, this, [this] { Restore(); });
  MergeActions({applyAct_, div, connectAct_, disconAct_, divider, deleteAct_, restoreAct_}, UiText(1001),
               main.UseMenuImages());
  tabs_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tabs_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { GetPopupMenu()->popup(tabs_->mapToGlobal(at)); });
  // Called once here so the page shows a state and the right actions at once, without waiting for
  // the first tick.
  UpdateServerState();
  UpdateActions();
}

// The page may be closed in the middle of the first run. The wait cursor belongs to the whole
// application and the error suppression to the main window, so both would outlast the page if they
// were not undone here.
RConnectPage::~RConnectPage() {
  SetBusy(false);
  main().SuppressConnectErrors(false, 0);
}

void RConnectPage::BuildControls() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 6);
  tabs_ = MakePageTabs(this);
  outer->addWidget(tabs_);
  auto* sheet = new QWidget(tabs_);
  sheet->setObjectName(QStringLiteral("ServerTab"));
  tabs_->addTab(sheet, local_ ? UiText(4090) : QStringLiteral("FTP Server"));

  auto* grid = new QGridLayout;
  grid->setColumnStretch(1, 1);
  // Builds one labelled box and stores it in the member passed as edit. The rows hidden on the
  // local page are created too, so Restore and Apply can use the boxes on both kinds of page
  // without null checks.
  const auto row = [&](int r, const char* label, QLineEdit*& edit, const char* name, const char* hint) {
    auto* l = new QLabel(QString::fromUtf8(label), sheet);
    edit = new QLineEdit(sheet);
    edit->setObjectName(QString::fromUtf8(name));
    edit->setToolTip(QString::fromUtf8(hint));
    edit->setContextMenuPolicy(Qt::CustomContextMenu);
    // The handler copies the pointer, and edit has been assigned by now, so it holds the new box.
    connect(edit, &QWidget::customContextMenuRequested, this, [this, edit](const QPoint& at) {
      if (QMenu* popup = main().EditPopup()) popup->popup(edit->mapToGlobal(at));
    });
    // Sends the box's key and focus events to eventFilter, which marks the page modified and
    // validates.
    edit->installEventFilter(this);
    l->setBuddy(edit);
    l->setVisible(!local_ || std::string_view(name) == "PortEdit");
    edit->setVisible(!local_ || std::string_view(name) == "PortEdit");
    grid->addWidget(l, r, 0);
    grid->addWidget(edit, r, 1);
  };
  row(0, "Name", nameEdit_, "NameEdit", "Unique name or description for FTP server to remotely administer");
  row(1, "FTP server IP address or name", siteEdit_, "SiteEdit", "IP address or name of FTP server to remotely administer");
  row(2, "Account name", userEdit_, "UserEdit", "User ID name to login for remote administration");
  row(3, "Account password", passEdit_, "PassEdit", "Password to login for remote administration");
  // Never shown in clear: the box holds a password or the stars.
  passEdit_->setEchoMode(QLineEdit::Password);
  passChk_ = new QCheckBox(QStringLiteral("Save password"), sheet);
  passChk_->setToolTip(QStringLiteral("Check to remember password"));
  grid->addWidget(passChk_, 4, 1);
  row(5, "FTP server port", portEdit_, "PortEdit", "Port number of FTP server to remotely administer");
  portEdit_->setMaxLength(5);
  portEdit_->setMaximumWidth(80);
  sslChk_ = new QCheckBox(QStringLiteral("Use SSL to encrypt communications"), sheet);
  sslChk_->setToolTip(QStringLiteral(
      "Check to use SSL encryption for remote administration, or leave unchecked to use plain text connection"));
  grid->addWidget(sslChk_, 6, 1);
  // The local server's page keeps only the port: its address, account and
  // password are fixed.
  passChk_->setVisible(!local_);
  sslChk_->setVisible(!local_);
  // Qt emits clicked for the user's clicks but not for setChecked, so Restore can fill the check
  // boxes without marking the page modified.
  connect(passChk_, &QCheckBox::clicked, this, [this] { SetModified(); });
  connect(sslChk_, &QCheckBox::clicked, this, [this] { SetModified(); });

  rule_ = new QFrame(sheet);
  rule_->setFrameShape(QFrame::HLine);
  rule_->setFrameShadow(QFrame::Sunken);
  // The line, the LED and the two buttons get their real visibility from UpdateServerState.
  rule_->hide();
  serviceChk_ = new QCheckBox(QStringLiteral("Start automatically (system service)"), sheet);
  serviceChk_->setToolTip(QStringLiteral("Automatically start FTP server when the computer is started"));
  serviceChk_->setVisible(local_);
  connect(serviceChk_, &QCheckBox::clicked, this, [this] { ServiceClicked(); });
  led_ = new QLabel(sheet);
  led_->setFixedSize(16, 16);
  stateLbl_ = new QLabel(sheet);
  QFont bold = stateLbl_->font();
  bold.setBold(true);
  bold.setPixelSize(13);
  stateLbl_->setFont(bold);
  startBtn_ = new QPushButton(QStringLiteral("&Start Server"), sheet);
  startBtn_->setToolTip(QStringLiteral("Start FTP server"));
  startBtn_->hide();
  stopBtn_ = new QPushButton(QStringLiteral("&Stop Server"), sheet);
  stopBtn_->setToolTip(QStringLiteral("Stop FTP server"));
  stopBtn_->hide();
  connect(startBtn_, &QPushButton::clicked, this, [this] { Start(); });
  connect(stopBtn_, &QPushButton::clicked, this, [this] { Stop(); });

  auto* stateRow = new QHBoxLayout;
  stateRow->addWidget(led_);
  stateRow->addWidget(stateLbl_, 1);
  auto* startStopRow = new QHBoxLayout;
  startStopRow->addWidget(startBtn_);
  startStopRow->addWidget(stopBtn_);
  startStopRow->addStretch(1);

  auto* column = new QVBoxLayout(sheet);
  column->addLayout(grid);
  column->addWidget(serviceChk_);
  column->addWidget(rule_);
  column->addLayout(stateRow);
  column->addLayout(startStopRow);
  column->addStretch(1);
  // Enabled with their actions: only while something was changed.
  column->addLayout(ApplyRestoreButtons(sheet, applyAct_, restoreAct_));
}

// Watches the edit boxes. Typing marks the page modified, and leaving a box validates it; the
// password box has no rule of its own. The event is passed on to the base class in each case, so
// the box still handles it.
bool RConnectPage::eventFilter(QObject* watched, QEvent* event) {
  auto* edit = qobject_cast<QLineEdit*>(watched);
  if (edit && event->type() == QEvent::KeyRelease && edit->isModified()) SetModified();
  // An error box opened by a validator takes the focus away, which is itself a FocusOut. Without
  // the flag the same validator would start again inside its own message.
  if (edit && event->type() == QEvent::FocusOut && !validatorRunning_) {
    if (edit == nameEdit_) ValidateName();
    if (edit == siteEdit_) ValidateSite();
    if (edit == userEdit_) ValidateUser();
    if (edit == portEdit_) ValidatePort();
  }
  return RNodeClientPanel::eventFilter(watched, event);
}

// Common end of a failed check: the message first, then the tab brought to the front so that the
// box can take the focus. With select the old text is marked, so typing replaces it.
void RConnectPage::Reject(QLineEdit* edit, int text, bool select) {
  main().dialogs().Error(UiText(text));
  tabs_->setCurrentIndex(0);
  if (select) edit->selectAll();
  edit->setFocus();
  validationFailed_ = true;
}

bool RConnectPage::ValidateName() {
  const RFlagScope scope(validatorRunning_, this);
  const QString name = TrimBox(nameEdit_);
  // The local server's name is fixed and its box hidden, so there is nothing to check.
  if (local_) return true;
  if (name.isEmpty()) {
    Reject(nameEdit_, 2000, false);
    return false;
  }
  // The name reserved for the local server is refused in any mix of upper and lower case, besides
  // names that other nodes use.
  if (!main().IsNameUnique(name, GetNode()) || name.compare(UiText(kTextLocalServer), Qt::CaseInsensitive) == 0) {
    Reject(nameEdit_, 2001, true);
    return false;
  }
  return true;
}

bool RConnectPage::ValidateSite() {
  const RFlagScope scope(validatorRunning_, this);
  if (local_ || !TrimBox(siteEdit_).isEmpty()) return true;
  Reject(siteEdit_, 2002, false);
  return false;
}

bool RConnectPage::ValidateUser() {
  const RFlagScope scope(validatorRunning_, this);
  if (local_ || !TrimBox(userEdit_).isEmpty()) return true;
  Reject(userEdit_, 2003, false);
  return false;
}

// Unlike the other checks this one applies to the local server too, since the port is what its
// page still edits. Text that is not a number fails, and so do 0 and 70000, which fits the box's
// five characters but exceeds 65535.
bool RConnectPage::ValidatePort() {
  const RFlagScope scope(validatorRunning_, this);
  bool ok = false;
  const int port = TrimBox(portEdit_).toInt(&ok);
  if (ok && port >= 1 && port <= 65535) return true;
  Reject(portEdit_, 2004, true);
  return false;
}

// Fills the boxes from the payload and clears the modified state, the reverse of Apply. Without a
// payload it changes nothing.
void RConnectPage::Restore() {
  const RServerPayload* p = Payload();
  if (!p) return;
  passChk_->setChecked(p->entry.savePassword);
  const bool localPayload = p->type == kNodeLocalServer;
  if (localPayload) {
    nameEdit_->setText(UiText(kTextLocalServer));
    for (QWidget* w : {static_cast<QWidget*>(nameEdit_), static_cast<QWidget*>(siteEdit_),
                       static_cast<QWidget*>(userEdit_), static_cast<QWidget*>(passChk_), static_cast<QWidget*>(sslChk_)})
      w->setEnabled(false);
  } else {
    nameEdit_->setText(QString::fromStdString(p->name));
    sslChk_->setChecked(p->entry.useSSL);
  }
  siteEdit_->setText(QString::fromStdString(p->entry.host));
  userEdit_->setText(QString::fromStdString(p->entry.user));
  // The stars only show that a password is held. Apply recognises them and leaves the stored
  // password alone.
  if (!p->entry.password.empty() && passChk_->isChecked()) passEdit_->setText(kStars);
  portEdit_->setText(QString::number(p->entry.port));
  // This includes the password box, which may not have been refilled above. A flag left set would
  // make the next key release mark the page modified again.
  for (QLineEdit* e : {nameEdit_, siteEdit_, userEdit_, passEdit_, portEdit_}) e->setModified(false);
  ClearModified();
}

// Returns true when the caller may go on, which includes having nothing to save, and false when a
// check failed or a validator is still showing its message. The checks stop at the first failure,
// so one message appears at a time, and the payload is written only after all have passed.
bool RConnectPage::Apply() {
  if (validatorRunning_) return false;
  if (!IsModified()) {
    ClearModified();
    return true;
  }
  validationFailed_ = false;
  if (!ValidateName() || !ValidateSite() || !ValidateUser() || !ValidatePort()) return false;
  RServerPayload* p = Payload();
  if (!p) return true;
  passEdit_->setText(passEdit_->text().trimmed());
  if (!local_) {
    p->name = nameEdit_->text().toStdString();
    p->entry.host = siteEdit_->text().toStdString();
    p->entry.user = userEdit_->text().toStdString();
    p->entry.useSSL = sslChk_->isChecked();
  }
  // Unchanged stars keep the stored password. Any other text replaces it, and an emptied box
  // stores an empty one.
  if (passEdit_->text() != QLatin1String(kStars)) p->entry.password = passEdit_->text().toStdString();
  // No conversion check is needed, because ValidatePort has accepted the text.
  p->entry.port = portEdit_->text().toInt();
  p->entry.savePassword = passChk_->isChecked();
  passEdit_->setText(!p->entry.password.empty() && passChk_->isChecked() ? QString(kStars) : QString());
  main().SaveNode(GetNode());
  ClearModified();
  // The local server's port and password go into its settings file.
  if (const std::string problem = local_ ? model().LocalSettingsProblem() : std::string(); !problem.empty()) {
    // The problem is only reported: the node is saved by now, and Apply still returns true.
    main().dialogs().Error(QString::fromStdString(problem));
  }
  return true;
}

void RConnectPage::UpdateActions() {
  applyAct_->setEnabled(IsModified());
  restoreAct_->setEnabled(IsModified());
  const bool connected = model().IsConnected(GetNode());
  // Connect and Disconnect share one place in the menu: exactly one of them is visible.
  disconAct_->setVisible(connected);
  connectAct_->setVisible(!connected);
  // Del edits text while an edit box has the focus.
  deleteAct_->setShortcut(qobject_cast<QLineEdit*>(QApplication::focusWidget()) ? QKeySequence()
                                                                                 : QKeySequence(QKeySequence::Delete));
  deleteAct_->setEnabled(!local_);
}

void RConnectPage::Connect() {
  // Connecting with fields that do not pass would connect to what the
  // page no longer shows.
  if (!Apply()) return;
  main().ConnectServer(GetNode(), true);
}

void RConnectPage::Disconnect() { main().ConnectServer(GetNode(), false); }

void RConnectPage::Delete() {
  const RServerPayload* p = Payload();
  if (local_ || !p) return;
  if (main().dialogs().Confirm(UiTextArgs(2015, {QString::fromStdString(p->name)}))) main().RemoveNode(GetNode(), true);
}

// Condenses what the model knows into one state number: 0 unknown and nothing shown, 1 stopped, 2
// running, 3 offline, 5 a connected server reporting 2, and 4 a local daemon whose offline state
// cannot be told, shown as running. For example, a connected server reporting 1 becomes state 3,
// with LED 41 and text 4061. Runs on each tick, so it must stay cheap and repeatable.
void RConnectPage::UpdateServerState() {
  {
    const QSignalBlocker block(serviceChk_);
    serviceChk_->setChecked(local_ && model().IsServiceInstalled());
  }
  const bool connected = model().IsConnected(GetNode());
  int state = 0;
  if (connected) {
    const RServerPayload* p = Payload();
    // A connection without a payload counts as 0 and is shown as running.
    const int serverState = p ? p->serverState : 0;
    state = serverState == 1 ? 3 : serverState == 2 ? 5 : 2;
  } else if (local_) {
    if (!model().IsDaemonRunning()) {
      state = 1;
    } else {
      const int offline = model().DaemonOffline();
      state = offline < 0 ? 4 : offline > 0 ? 3 : 2;
    }
  }
  // A server that stopped may have run on a port its settings no longer
  // hold (changed while it ran, or the service's): the page shows the one
  // its next start takes.
  const bool stoppedNow = local_ && state == 1 && state_ >= 2 && firstRun_ < 0;
  // The old value is replaced only after the comparison above, so the reload happens once, on the
  // tick where a running state turns into 1, and not on each later tick while the server stays
  // stopped.
  state_ = state;
  if (stoppedNow) ReloadLocalEntry();
  int led = -1;
  int text = 0;
  switch (state) {
    case 1: led = kLedStopped, text = 4060; break;
    case 2:
    case 4: led = kLedRunning, text = 4059; break;
    case 3: led = kLedOffline, text = 4061; break;
    case 5: led = kLedOffline, text = 4062; break;
    default: break;
  }
  const bool shown = state != 0;
  led_->setVisible(shown);
  stateLbl_->setVisible(shown);
  rule_->setVisible(shown && !local_);
  led_->setPixmap(shown ? AdminIcon(led).pixmap(16, 16) : QPixmap());
  stateLbl_->setText(text ? UiText(text) : QString());
  // State 1 arises only for the local server, so a remote server's page does not offer Start.
  bool startShown = state == 1;
  bool stopShown = state >= 2;
  // For a remote server the buttons need administration level 1.
  if (!local_ && model().GetAdminLevel(GetNode()) != 1) startShown = stopShown = false;
  startBtn_->setVisible(startShown);
  stopBtn_->setVisible(stopShown);
}

void RConnectPage::Start() {
  if (!model().StartLocalServer()) main().dialogs().Error(LocalFailure(2031));
  // Cancels a forced stop still counting down, which would otherwise end the server just started.
  countdown_ = -1;
}

// A connected server is asked through the connection and may wait for users or transfers. A local
// one without a connection is stopped through the model after a confirmation, with a forced stop
// to follow if it does not end in time.
void RConnectPage::Stop() {
  if (model().IsConnected(GetNode())) {
    RStopSelectDialog dialog(this, !local_);
    if (main().dialogs().Exec(dialog) != kOk) return;
    static constexpr AdminRequestType kByMode[] = {kReqStopNow, kReqStopWaitUsers, kReqStopWaitXfers, kReqOffline,
                                              kReqOnline};
    const int mode = dialog.Mode();
    if (mode < 1 || mode > 5) return;
    // Set before the request is sent, since a stopping server drops the connection and that is no
    // error here.
    main().SuppressConnectErrors(true, GetNode());
    // Modes count from 1 and the table from 0: mode 4, the offline choice, takes entry 3,
    // kReqOffline.
    model().SendNodeRequest(GetNode(), kByMode[mode - 1], {});
    return;
  }
  if (!local_) return;
  if (!main().dialogs().Confirm(UiText(2032))) return;
  model().StopLocalServer(false);
  // A second click during the countdown does not restart it, so the deadline runs from the first
  // request.
  if (countdown_ < 0) countdown_ = kForcedStopTicks;
}

// Installs or removes the system service after the check box was clicked. The questions come
// before the switch; afterwards the entry is read again and the display updated, which also sets
// the box to what is really installed if the switch failed.
void RConnectPage::ServiceClicked() {
  if (!local_) return;
  const bool installed = model().IsServiceInstalled();
  // Read before anything switches, because the later decisions depend on whether the server ran
  // beforehand.
  const bool running = model().IsDaemonRunning();
  const bool wanted = serviceChk_->isChecked();
  if (wanted == installed) return;
  // Taken back, the server runs on other settings than the service's:
  // where each lies is told before anything switches.
  const QString note = wanted ? QString() : QString::fromStdString(model().LocalTakeBackNote());
  QString ask = running ? UiText(2033) : QString();
  // The note and the question share one dialog: with both, a blank line separates them; with
  // neither, nothing is asked.
  if (!note.isEmpty()) ask = note + (ask.isEmpty() ? QString() : QStringLiteral("\n\n") + ask);
  if (!ask.isEmpty() && !main().dialogs().Confirm(ask)) {
    // The click has already changed the box, so a refusal sets it back to the installed state.
    UpdateServerState();
    return;
  }
  if (wanted) {
    // Root's files meet the service's of before: one side is kept under
    // another name, and the user says which.
    const std::string clash = model().LocalServiceClashNote();
    // Here the answer only picks which side is kept; unlike the question above, either answer goes
    // on with the install.
    if (!clash.empty()) model().ChooseServiceClash(main().dialogs().Confirm(QString::fromStdString(clash)));
  }
  main().SuppressConnectErrors(true, GetNode());
  const bool done = wanted ? model().InstallService() : model().RemoveService();
  if (!done) {
    main().dialogs().Error(LocalFailure(wanted ? 2034 : 2035));
  } else if (wanted) {
    ShowServiceReport(model(), main().dialogs());
    // A server that ran before the install is started again, now as the service; one that was
    // stopped stays stopped.
    if (running) model().StartLocalServer();
  }
  // Its port and password are those of the settings it runs on now, or
  // that its next start takes, running or not.
  if (done) ReloadLocalEntry();
  if (!wanted && running) main().RefreshNode(GetNode());
  UpdateServerState();
}

void RConnectPage::ReloadLocalEntry() {
  if (!local_ || IsModified()) return;  // the user's own typing stays
  // The model's payload is dropped before it is requested again, so that Restore does not show the
  // former settings. If none is there yet, Restore returns and the boxes keep their text.
  model().ClearPayload(GetNode());
  model().RequestPayload(GetNode(), 0);
  Restore();
}

QString RConnectPage::LocalFailure(int fallback) {
  // The model's own word (the service manager's, or why the program was not
  // started) says more than the general text.
  const std::string why = model().LocalServerFailure();
  return why.empty() ? UiText(fallback) : QString::fromStdString(why);
}

// One tick. The countdown and the state display run even while a wizard is open; the first-run
// step comes last and only when no wizard is open and the payload has arrived.
void RConnectPage::OnTimer() {
  if (countdown_ > 0 && --countdown_ == 0) {
    // Asked again at the deadline, since the server may have ended by itself in the meantime.
    if (model().IsDaemonRunning()) model().StopLocalServer(true);
    countdown_ = -1;
  }
  UpdateServerState();
  // The wizard runs its own event loop, so ticks arrive during it. Without this return the step
  // that opened it would be entered a second time.
  if (wizardOpen_) return;
  if (firstRun_ < 0) {
    tabs_->setEnabled(true);
    return;
  }
  if (!Payload()) return;
  // A step may open a dialog during which the page is destroyed, so the pointer has to be tested
  // before any member is read again.
  const QPointer<RConnectPage> alive(this);
  RunFirstRunStep();
  // Usable again at once when the first run ends, not a tick later.
  if (alive && firstRun_ < 0) tabs_->setEnabled(true);
}

void RConnectPage::SetBusy(bool busy) {
  // Qt keeps override cursors on a stack, and each one set needs one restore. Ignoring repeated
  // calls keeps the two balanced: two calls with true push a single cursor.
  if (busy == busy_) return;
  busy_ = busy;
  if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
  else QApplication::restoreOverrideCursor();
}

// Steps: 0 asks the first stage; 1 starts the daemon and connects; 2
// checks the connection and retries on another port; 3 asks the second
// stage and sends the answers; 4 installs the service when asked; 5
// selects the new domain's users; -1 done.
void RConnectPage::RunFirstRunStep() {
  // Each call does one piece of work and returns; the position is kept in the step, its phase and
  // the tick and retry counters, and the next tick continues from there. OnTimer calls this only
  // with a payload present, which step 2 relies on when it writes the port.
  switch (firstRun_) {
    case 0: {
      if (!local_ || !model().IsFirstTime()) {
        firstRun_ = -1;
        return;
      }
      tabs_->setEnabled(false);
      // A wizard cancelled, or a window closed on it, is not asked again.
      model().SetFirstTime(false);
      main().SuppressConnectErrors(true, 0);
      const QPointer<RConnectPage> alive(this);
      int result;
      {
        // Raised only around the wizard, so that ticks resume the first run once it is closed.
        const RFlagScope open(wizardOpen_, this);
        result = RMasterWizard(main(), this, GetNode()).Run(RMasterWizard::kFirstStage, nullptr);
      }
      if (!alive) return;  // the window closed during the wizard
      if (result != RMasterWizard::kForward) {
        firstRun_ = -1;
        return;
      }
      SetBusy(true);
      SeedRandom();
      firstRunRetries_ = 0;
      firstRun_ = 1;
      firstRunPhase_ = 0;
      return;
    }
    case 1:
      // Phase 0 starts; 1 waits for the daemon; 2 lets it settle; 3 waits
      // for the connection.
      if (firstRunPhase_ == 0) {
        if (!model().StartLocalServer()) {
          if (model().IsDaemonRunning()) {
            // Started, but another program holds the administration port:
            // the server's reason is shown, and step 2 moves to another port.
            main().dialogs().TimedMessage(
                LocalFailure(2036) + QStringLiteral("\nVeltoAdmin moves the server to another administration port."),
                MessageKind::kInformation, kPortNoteSeconds);
            firstRun_ = 2;
            firstRunPhase_ = 0;
            return;
          }
          // Not started at all (a program others may write, a service that
          // refused): another port would not help, and the reason is known.
          GiveUpFirstRun(LocalFailure(2036));
          return;
        }
        firstRunPhase_ = 1;
        firstRunTicks_ = 0;
      } else if (firstRunPhase_ == 1) {
        // A daemon that does not appear within 9 ticks is handled like a blocked port: step 2
        // tries another one.
        if (model().IsDaemonRunning()) firstRunPhase_ = 2, firstRunTicks_ = 0;
        else if (++firstRunTicks_ >= kStartTicks) firstRun_ = 2;
      } else if (firstRunPhase_ == 2) {
        if (++firstRunTicks_ >= kSettleTicks) {
          // Counted from the tick that starts the daemon as 1: if it is seen running on tick 2,
          // the connection is opened on tick 5, and without a login tick 11 hands over to step 2.
          main().ConnectServer(GetNode(), true);
          firstRunPhase_ = 3;
          firstRunTicks_ = 0;
        }
      } else if (model().IsLoggedIn(GetNode()) || ++firstRunTicks_ >= kConnectTicks) {
        // Success and timeout both lead to step 2, which tells them apart by asking for the login
        // again.
        firstRun_ = 2;
      }
      // The phase is shared by the steps, and step 2 stops the daemon only in phase 0.
      if (firstRun_ == 2) firstRunPhase_ = 0;
      return;
    case 2: {
      if (model().IsLoggedIn(GetNode())) {
        SetBusy(false);
        firstRun_ = 3;
        return;
      }
      RServerPayload* p = Payload();
      if (firstRunRetries_ >= kMaxRetries + 1) {
        // After the last retry the default port goes back into the entry, so no random port that
        // failed stays saved.
        p->entry.port = kDefaultLocalPort;
        portEdit_->setText(QString::number(p->entry.port));
        main().SaveNode(GetNode());
        GiveUpFirstRun(UiText(2036));
        return;
      }
      // Another program may hold the administration port: stop the
      // daemon, wait for it, and try again on a random port.
      if (firstRunPhase_ == 0) {
        model().StopLocalServer(false);
        firstRunPhase_ = 1;
        firstRunTicks_ = 0;
        return;
      }
      // Goes on as soon as the daemon is gone, and on the sixth check even if it still runs, so a
      // daemon that hangs cannot hold up the setup.
      if (model().IsDaemonRunning() && ++firstRunTicks_ < kStopTicks) return;
      p->entry.port = kFirstPort + RandomBelow(kPortSpan);
      portEdit_->setText(QString::number(p->entry.port));
      main().SaveNode(GetNode());
      SetModified();
      ++firstRunRetries_;
      firstRun_ = 1;
      firstRunPhase_ = 0;
      return;
    }
    case 3: {
      // The wizard's answers live in the payload of a temporary node below the server. The node is
      // removed again whether the wizard was finished or cancelled.
      const std::int32_t wizard = model().AddNode(GetNode(), kNodeWizard, "Master Wizard", true);
      auto* answers = dynamic_cast<RMWizPayload*>(model().GetPayload(wizard));
      // Also the result if the node has no wizard payload, so that case ends like a cancelled
      // wizard.
      int result = RMasterWizard::kCancelled;
      const QPointer<RConnectPage> alive(this);
      if (answers) {
        const RFlagScope open(wizardOpen_, this);
        result = RMasterWizard(main(), this, GetNode()).Run(RMasterWizard::kSecondStage, answers);
      }
      if (!alive) return;
      if (result == RMasterWizard::kForward) {
        // The domain and the service choice are copied out before the node is saved and removed,
        // because answers belongs to that node.
        firstRunDomain_ = QString::fromStdString(answers->domainName);
        const bool service = answers->installService;
        main().SaveNode(wizard);
        SetBusy(true);
        firstRunRetries_ = 0;
        firstRun_ = service ? 4 : 5;
        firstRunPhase_ = 0;
      } else {
        firstRun_ = -1;
      }
      main().RemoveNode(wizard, false);
      main().RefreshNode(GetNode());
      return;
    }
    case 4:
      // The retry counter serves as a plain delay here: the first two calls only count, and the
      // third acts.
      if (firstRunRetries_ < 2) {
        ++firstRunRetries_;  // the answers reach the server first
        return;
      }
      if (firstRunPhase_ == 0) {
        // The connection is closed on purpose before the service takes over the server.
        main().ConnectServer(GetNode(), false);
        if (!model().InstallService()) main().dialogs().Error(LocalFailure(2034));
        else ShowServiceReport(model(), main().dialogs());
        // Done even if the install failed, so the server just set up runs in either case.
        static_cast<void>(model().StartLocalServer());
        firstRunPhase_ = 1;
        firstRunTicks_ = 0;
        return;
      }
      // Waits for the daemon for up to 6 checks and then goes on regardless, since the last step
      // only updates the tree.
      if (!model().IsDaemonRunning() && ++firstRunTicks_ < kConnectTicks) return;
      firstRun_ = 5;
      return;
    case 5:
      // The tree is refreshed before the selection, which names the new domain. The path is a
      // single string joined with '|', in which the domain comes before the server that holds it.
      main().RefreshNode(GetNode());
      main().SetTreeState(QStringList{UiText(3002), firstRunDomain_, UiText(3004), UiText(kTextLocalServer),
                                      QStringLiteral("-1")}
                              .join('|'));
      SetBusy(false);
      firstRun_ = -1;
      return;
    default: return;
  }
}

void RConnectPage::GiveUpFirstRun(const QString& why) {
  // The wait cursor goes before the message opens, and the run is marked as ended first, so no
  // later tick continues it. This page does not ask again by itself, since nothing here sets the
  // step back to 0.
  SetBusy(false);
  firstRun_ = -1;
  // Nothing was set up: the wizard stays due, for when the cause is fixed,
  // and a server it started stops rather than run on unreachable.
  model().SetFirstTime(true);
  if (model().IsDaemonRunning()) model().StopLocalServer(false);
  // While the message is open, ticks return early in OnTimer, so the tabs disabled in step 0 are
  // usable again only after it is closed.
  const RFlagScope open(wizardOpen_, this);
  main().dialogs().Error(why);
}

RNodeClientPanel* MakeConnectPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main) {
  return new RConnectPage(host, type, node, main);
}

}  // namespace adminui
