/*
 * Asks how a session is to be removed and turns the answer into request lines. The constructor
 * sets up the widgets around the caller's answer record, the event filter screens keys typed into
 * the time and IP fields, and done() copies the widgets back into the same record before the
 * dialog closes. The record is held by reference, so it must outlive the dialog. SubnetMask and
 * KickUserLines touch no widgets and work on plain values alone.
 */
#include "admin/ui/kill_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "admin/ui/dialogs.h"

namespace adminui {

// Only ipMask is read from the record. The dialog opens on a plain kick, 15 minutes and an empty
// message, whatever mode, minutes and note held before.
RKillSelectDialog::RKillSelectDialog(QWidget* owner, RDialogs& dialogs, RKillStr& answer)
    : QDialog(owner), dialogs_(dialogs), answer_(answer) {
  setObjectName(QStringLiteral("KillSelectForm"));
  setWindowTitle(QStringLiteral("Kill User"));
  // The row order fixes what each index of radios_ means; done() and the radio accessors rely on
  // it. It is not the order of RKillStr::Mode, where kBan is 1 and kBlock is 2, so an index must
  // not be stored as a mode.
  const char* captions[4][2] = {
      {"Kick user", "Force user off the server"},
      {"Kick user and block IP", "Remove user and block IP from connecting for a specified time"},
      {"Kick user and ban IP", "Remove user and block their IP address from logging in again"},
      {"Kick user and disable account", "Remove user and disable the account"},
  };
  auto* grid = new QGridLayout(this);
  for (int i = 0; i < 4; ++i) {
    radios_[i] = new QRadioButton(QString::fromUtf8(captions[i][0]), this);
    radios_[i]->setToolTip(QString::fromUtf8(captions[i][1]));
    grid->addWidget(radios_[i], i, 0);
  }
  radios_[0]->setChecked(true);
  time_ = new QLineEdit(QStringLiteral("15"), this);
  time_->setObjectName(QStringLiteral("TimeEdit"));
  // Four digits hold a typed time to 9999 at most, far inside the record's 32-bit field.
  time_->setMaxLength(4);
  time_->setFixedWidth(60);
  time_->setToolTip(QStringLiteral("Time to block IP from connecting"));
  time_->installEventFilter(this);
  grid->addWidget(time_, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("minutes"), this), 1, 2);
  ip_ = new QLineEdit(QString::fromStdString(answer.ipMask), this);
  ip_->setObjectName(QStringLiteral("IPEdit"));
  ip_->setMaxLength(15);
  ip_->setMinimumWidth(130);
  ip_->setToolTip(QStringLiteral("IP address to block, may contain wildcards '*' and '?'"));
  ip_->installEventFilter(this);
  grid->addWidget(ip_, 2, 1);
  net_ = new QPushButton(QStringLiteral("Subnet"), this);
  net_->setToolTip(QStringLiteral("Automatically calculate sub-net mask to block range of IPs"));
  // Push buttons in a QDialog are auto-default; without this, Enter could press Subnet instead of
  // OK.
  net_->setAutoDefault(false);
  connect(net_, &QPushButton::clicked, this, [this] { NetBtnClick(); });
  grid->addWidget(net_, 2, 2);
  grid->addWidget(new QLabel(QStringLiteral("Message to user"), this), 4, 0, 1, 3);
  message_ = new QLineEdit(this);
  message_->setToolTip(QStringLiteral("Server will attempt to send this message to the user just before disconnecting"));
  grid->addWidget(message_, 5, 0, 1, 3);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // Both buttons pass their own result code to done(), the one place where the widgets are read.
  // Escape gets there too, through QDialog::reject().
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { done(kOk); });
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(kCancel); });
  grid->addWidget(buttons, 6, 0, 1, 3);
  resize(338, 223);
}

void RKillSelectDialog::done(int result) {
  // Every close writes the answer; only an OK result leads to a request.
  answer_.mode = radios_[0]->isChecked()   ? RKillStr::kKick
                 : radios_[1]->isChecked() ? RKillStr::kBlock
                 : radios_[2]->isChecked() ? RKillStr::kBan
                 : radios_[3]->isChecked() ? RKillStr::kDisable
                                           : RKillStr::kKick;
  // Text that is no number, such as an empty field, gives 15. A number is taken as it is, 0
  // included.
  bool ok = false;
  const int minutes = time_->text().trimmed().toInt(&ok);
  answer_.minutes = ok ? minutes : 15;
  answer_.ipMask = ip_->text().trimmed().toStdString();
  answer_.note = message_->text().trimmed().toStdString();
  // Comes last, because it ends the modal run and the caller may read the record right after.
  QDialog::done(result);
}

void RKillSelectDialog::NetBtnClick() { ip_->setText(SubnetMask(ip_->text())); }

bool RKillSelectDialog::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == time_ || watched == ip_) && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    // Keys without text (arrows, Home, Delete) move and edit as usual.
    if (text.isEmpty() || key->key() == Qt::Key_Backspace) return false;
    const QChar c = text[0];
    // Digits pass in both fields, the dot and the wildcards in the IP field only. For a refused
    // key the filter returns true, so the line edit never receives it.
    const bool allowed = c.isDigit() || (watched == ip_ && (c == '.' || c == '*' || c == '?'));
    if (!allowed) {
      dialogs_.Beep(MessageKind::kWarning);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

QString SubnetMask(const QString& address) {
  const QString text = address.trimmed();
  qsizetype digits = 0;
  while (digits < text.size() && text[digits].isDigit()) ++digits;
  // Without a leading number class C applies.
  const int first = digits > 0 ? text.left(std::min<qsizetype>(digits, 4)).toInt() : 192;
  qsizetype cut = -1;
  QString tail;
  if (first < 128) {
    cut = text.indexOf('.');
    tail = QStringLiteral(".*.*.*");
  } else if (first < 192) {
    const qsizetype dot = text.indexOf('.');
    cut = dot < 0 ? -1 : text.indexOf('.', dot + 1);
    tail = QStringLiteral(".*.*");
  } else {
    // The cut is at the last dot, not at the third, so the shorter 200.1 becomes 200.*.
    cut = text.lastIndexOf('.');
    tail = QStringLiteral(".*");
  }
  return cut < 0 ? text : text.left(cut) + tail;
}

std::vector<std::string> KickUserLines(const Fields& session, const RKillStr& answer) {
  std::vector<std::string> lines;
  switch (answer.mode) {
    case RKillStr::kBan:
      lines = {"Type=BanIP", "IPMask=" + answer.ipMask, "User=" + session[kFieldUser]};
      break;
    case RKillStr::kBlock:
      // Always the session's own address, whatever the IP field holds.
      lines = {"Type=Block", "IPMask=" + session[kFieldAddress], "Time=" + std::to_string(answer.minutes)};
      break;
    case RKillStr::kDisable: lines = {"Type=Disable", "User=" + session[kFieldUser]}; break;
    // A plain kick adds no Type line; its request holds just the ID and perhaps a note.
    default: break;
  }
  lines.push_back("ID=" + session[kFieldSession]);
  if (!answer.note.empty()) lines.push_back("Note=" + answer.note);
  return lines;
}

}  // namespace adminui
