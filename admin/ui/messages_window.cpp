/*
 * Shows the model's user messages as text, three blocks for each, and lets the administrator
 * answer or remove them. A one-second timer runs Tick, which has Append write whatever the store
 * holds beyond shown_, and then refreshes the actions. Message i of the store fills blocks 3i to
 * 3i+2 of the view, so the caret's block number divided by three finds its message. Append, Cut
 * and Clear therefore change text, store and shown_ together; if one got out of step, Reply would
 * answer the wrong sender.
 */
#include "admin/ui/messages_window.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>

#include "admin/ui/admin_icons.h"
#include "admin/ui/admin_settings.h"
#include "admin/ui/dialogs.h"
#include "admin/ui/hinted_action.h"
#include "admin/ui/ui_texts.h"
#include "admin/ui/wizard_form.h"

namespace adminui {
namespace {

constexpr int kDoubleClickMs = 500;
constexpr int kLinesPerMessage = 3;

// The clock starts at the first call, so the first reading can be 0; this is why "no release yet"
// is kept as -1 and not as 0.
std::int64_t NowMs() {
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock.elapsed();
}

// Zero and negative times give a placeholder shaped like the real pattern. In the C locale and
// UTC, time 1 becomes "Thu 01Jan70 00:00:01". strftime writes in the locale's encoding, hence
// fromLocal8Bit.
QString FormatTime(std::int64_t time) {
  if (time <= 0) return QStringLiteral("??? ??????? ??:??:??");
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%a %d%b%y %X", &local);
  return QString::fromLocal8Bit(buffer, static_cast<qsizetype>(n));
}

QAction* MakeAction(QWidget* owner, const char* text, const char* hint, QKeySequence key, int image) {
  QAction* action = MakeHintedAction(owner, text, hint, image);
  action->setShortcut(key);
  action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  // The shortcut's context counts from the widgets the action was added to, so without this the
  // key would not work across the window.
  owner->addAction(action);
  return action;
}

}  // namespace

RMessagesWindow::RMessagesWindow(QWidget* parent, RAdminModel& model, RDialogs& dialogs,
                                 RAdminSettings& settings)
    : QWidget(parent, Qt::Window),
      model_(model),
      dialogs_(dialogs),
      settings_(settings),
      view_(new QTextEdit(this)),
      toolBar_(new QToolBar(this)) {
  setObjectName(QStringLiteral("TMessageForm"));
  setWindowTitle(QStringLiteral("User messages"));
  setMinimumSize(50, 75);
  resize(345, 396);
  view_->setReadOnly(true);
  view_->setLineWrapMode(QTextEdit::NoWrap);
  view_->setToolTip(QStringLiteral("List of messages from users"));
  view_->setContextMenuPolicy(Qt::ActionsContextMenu);
  // Mouse events of a text edit arrive at its viewport; a filter on view_ itself would not see the
  // releases.
  view_->viewport()->installEventFilter(this);

  cutAct_ = MakeAction(this, "Cu&t", "Cut message|Remove message and copy to clipboard", QKeySequence::Cut, 52);
  copyAct_ = MakeAction(this, "&Copy", "Copy message|Copy message to clipboard", QKeySequence::Copy, 53);
  clearAct_ = MakeAction(this, "Clea&r", "Clear messages|Delete all messages", QKeySequence::Delete, 59);
  auto* separator = new QAction(this);
  separator->setSeparator(true);
  replyAct_ = MakeAction(this, "&Reply", "Send reply|Send reply message to user", QKeySequence(Qt::CTRL | Qt::Key_R), 57);
  replyAllAct_ =
      MakeAction(this, "&Broadcast", "Broadcast message| Send a message to all users", QKeySequence(Qt::CTRL | Qt::Key_B), 34);
  connect(cutAct_, &QAction::triggered, this, [this] { Cut(); });
  // Copy takes just the selected text, whereas Cut widens the selection to whole messages.
  connect(copyAct_, &QAction::triggered, view_, &QTextEdit::copy);
  connect(clearAct_, &QAction::triggered, this, [this] { Clear(); });
  connect(replyAct_, &QAction::triggered, this, [this] { Reply(); });
  connect(replyAllAct_, &QAction::triggered, this, [this] { Broadcast(); });
  // With ActionsContextMenu the view's own action list is its context menu, so the order here is
  // the order of the menu.
  view_->addActions({cutAct_, copyAct_, clearAct_, separator, replyAct_, replyAllAct_});
  toolBar_->addActions({cutAct_, copyAct_, clearAct_, separator, replyAct_, replyAllAct_});
  toolBar_->setIconSize(QSize(16, 16));

  auto* close = new QPushButton(QStringLiteral("&Close"), this);
  // Closing only hides the window: the timer runs on, and messages are still taken in and marked
  // as new.
  connect(close, &QPushButton::clicked, this, &QWidget::hide);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(toolBar_);
  layout->addWidget(view_, 1);
  layout->addWidget(close, 0, Qt::AlignHCenter);

  // Comes after resize, because Place sets only a position when no complete place is stored and
  // the default size then stands.
  Place();
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, [this] {
    Tick();
    UpdateActions();
  });
  timer_.start();
}

// Writes left, top, width and height in the order Place reads them. settings_ must outlive the
// window.
RMessagesWindow::~RMessagesWindow() {
  const QRect r = geometry();
  static_cast<void>(settings_.WriteString(
      "MessageView", QStringLiteral("%1|%2|%3|%4").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height()).toStdString()));
}

void RMessagesWindow::Place() {
  const QStringList fields = QString::fromStdString(settings_.ReadString("MessageView")).split('|');
  if (fields.size() <= 3) {
    move(50, 50);
    return;
  }
  int v[4];
  // A field that is not a number becomes 0; for width and height the minimum size then takes over
  // in setGeometry.
  for (int i = 0; i < 4; ++i) v[i] = fields[i].trimmed().toInt();
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QSize s = screen ? screen->geometry().size() : QSize(1024, 768);
  // Keeps the window reachable after a change to a smaller screen. With a width of 1920, a left
  // edge of 1885 or more becomes 30, and a stored width of 2500 becomes 1870.
  if (v[0] >= s.width() - 35) v[0] = 30;
  if (v[1] >= s.height() - 35) v[1] = 30;
  if (v[2] > s.width()) v[2] = s.width() - 50;
  if (v[3] > s.height()) v[3] = s.height() - 50;
  setGeometry(v[0], v[1], v[2], v[3]);
}

bool RMessagesWindow::IsInFront() const { return isVisible() && isActiveWindow(); }

void RMessagesWindow::SetMenuImages(bool on) {
  for (QAction* action : {cutAct_, copyAct_, clearAct_, replyAct_, replyAllAct_}) action->setIconVisibleInMenu(on);
}

bool RMessagesWindow::event(QEvent* event) {
  // Clears the mark at once; Tick would do it up to a second later.
  if (event->type() == QEvent::WindowActivate) newMessages_ = false;
  return QWidget::event(event);
}

// Takes two plain left releases less than 500 ms apart as a double click: releases at 1000 and
// 1400 open a reply, while at 1000 and 1500 the second one starts a new pair. The event is still
// passed on, so the view handles its clicks as usual.
bool RMessagesWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_->viewport() && event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton && mouse->modifiers() == Qt::NoModifier) {
      const std::int64_t now = NowMs();
      if (lastReleaseMs_ >= 0 && now - lastReleaseMs_ < kDoubleClickMs) {
        // Reset before Reply, so that a third quick click starts a new pair and does not open
        // another reply.
        lastReleaseMs_ = -1;
        Reply();
      } else {
        lastReleaseMs_ = now;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

QString RMessagesWindow::MessageLines(const RSysopMes& m) {
  const QString first = FormatTime(m.time) + " - " + QString::fromStdString(m.domainName) + " - " +
                        QString::fromStdString(m.server);
  const QString second = QString::fromStdString(m.user) + " (" + QString::number(m.session) + "): \"" +
                         QString::fromStdString(m.line) + '"';
  // The closing line break makes the third, empty block. kLinesPerMessage has to match the number
  // of blocks made here.
  return first + '\n' + second + '\n';
}

void RMessagesWindow::Tick() {
  // Append uses GetMessages without a check and relies on this one.
  std::vector<RSysopMes>* messages = model_.GetMessages();
  if (!messages) return;
  if (static_cast<int>(messages->size()) > shown_) Append();
  if (IsInFront()) newMessages_ = false;
}

void RMessagesWindow::Append() {
  std::vector<RSysopMes>& messages = *model_.GetMessages();
  QTextCursor end(view_->document());
  end.movePosition(QTextCursor::End);
  bool live = false;
  for (std::size_t i = static_cast<std::size_t>(shown_); i < messages.size(); ++i) {
    // Each message is three blocks, the last one empty: the first fills
    // the document's empty block, later ones start after the blank line.
    end.insertText(i == 0 ? MessageLines(messages[i]) : '\n' + MessageLines(messages[i]));
    // Node 0 marks a message read back from the messages file; such messages are shown but do not
    // count as new.
    live = live || messages[i].node != 0;
  }
  if (live && !IsInFront()) newMessages_ = true;
  shown_ = static_cast<int>(messages.size());
  // The oldest go, whole messages, until fewer than the limit remain.
  int drop = 0;
  while ((shown_ - drop) * kLinesPerMessage >= kMaxLines) ++drop;
  if (drop > 0) {
    QTextCursor top(view_->document());
    // From the start of the document, moving on 3 blocks for each dropped message ends at the
    // first line of the oldest one kept. With 340 messages, 7 go (21 blocks) and 333 stay, which
    // is 999 lines.
    top.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, drop * kLinesPerMessage);
    top.removeSelectedText();
    messages.erase(messages.begin(), messages.begin() + drop);
    shown_ -= drop;
  }
}

// Block 7 gives message 2, and a blank line belongs to the message above it. An empty view gives
// 0, so callers must check that this message exists.
int RMessagesWindow::CaretMessage() const { return view_->textCursor().blockNumber() / kLinesPerMessage; }

void RMessagesWindow::UpdateActions() {
  const std::vector<RSysopMes>* messages = model_.GetMessages();
  const int caret = CaretMessage();
  cutAct_->setEnabled(HasLines() && view_->hasFocus() && caret < shown_);
  copyAct_->setEnabled(view_->textCursor().hasSelection());
  replyAct_->setEnabled(messages && caret < static_cast<int>(messages->size()) &&
                        (*messages)[static_cast<std::size_t>(caret)].node != 0);
}

// Widens the selection to whole messages; without a selection it takes the one at the caret. A
// selection from block 4 to block 6 gives messages 1 and 2, so blocks 3 to 8 go. The check for
// shown_ == 0 also keeps the limit shown_ - 1 below from becoming -1.
void RMessagesWindow::Cut() {
  std::vector<RSysopMes>* messages = model_.GetMessages();
  if (!messages || shown_ == 0) return;
  const QTextCursor cursor = view_->textCursor();
  QTextCursor start(view_->document());
  start.setPosition(cursor.selectionStart());
  QTextCursor stop(view_->document());
  stop.setPosition(cursor.selectionEnd());
  const int first = std::min(start.blockNumber() / kLinesPerMessage, shown_ - 1);
  const int last = std::min(stop.blockNumber() / kLinesPerMessage, shown_ - 1);
  QStringList lines;
  // The text is collected before the removal, which renumbers the blocks.
  for (int b = first * kLinesPerMessage; b < (last + 1) * kLinesPerMessage; ++b)
    lines << view_->document()->findBlockByNumber(b).text();
  QTextCursor cut(view_->document());
  const QTextBlock after = view_->document()->findBlockByNumber((last + 1) * kLinesPerMessage);
  if (after.isValid()) {
    cut.setPosition(view_->document()->findBlockByNumber(first * kLinesPerMessage).position());
    // Ends at the start of the following message, which moves up to the first cut block and so
    // stays on a multiple of three.
    cut.setPosition(after.position(), QTextCursor::KeepAnchor);
  } else {
    // Up to the end: the line break before the first cut line goes too,
    // so the message before keeps its blank line as the last block.
    cut.setPosition(first == 0 ? 0 : view_->document()->findBlockByNumber(first * kLinesPerMessage).position() - 1);
    cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  }
  cut.removeSelectedText();
  QApplication::clipboard()->setText(lines.join('\n') + '\n');
  messages->erase(messages->begin() + first, messages->begin() + last + 1);
  shown_ -= last - first + 1;
}

void RMessagesWindow::Clear() {
  if (std::vector<RSysopMes>* messages = model_.GetMessages()) messages->clear();
  view_->clear();
  // Makes the next Append start with message 0, which goes into the empty block without a leading
  // line break.
  shown_ = 0;
}

void RMessagesWindow::Reply() {
  const std::vector<RSysopMes>* messages = model_.GetMessages();
  const int caret = CaretMessage();
  if (!messages || shown_ == 0 || caret >= static_cast<int>(messages->size())) return;
  // A copy, because Append may add to or erase from the store if the timer fires while the
  // question is open; a reference or the index could then be stale.
  const RSysopMes m = (*messages)[static_cast<std::size_t>(caret)];
  // A double click gets here whatever the state of replyAct_, so the test is made again: without a
  // node there is no server to send to.
  if (m.node == 0) return;
  QString answer;
  RWizardForm question(this, dialogs_, UiText(5118),
                       UiTextArgs(5119, {QString::fromStdString(m.user), QString::number(m.session),
                                         QString::fromStdString(m.domainName), QString::fromStdString(m.server)}),
                       UiText(5120), answer, wfFinish);
  if (dialogs_.Exec(question) == kYes && !answer.isEmpty())
    model_.SendUserMessage(m.node, m.session, answer.toStdString());
  // The double click that opened the reply has also selected a word. The selection is dropped
  // whether or not an answer was sent, and the caret stays.
  QTextCursor collapsed = view_->textCursor();
  collapsed.clearSelection();
  view_->setTextCursor(collapsed);
}

void RMessagesWindow::Broadcast() {
  QString answer;
  RWizardForm question(this, dialogs_, UiText(5118), UiText(5121), UiText(5120), answer, wfFinish);
  // Node 0 and session -1 take the place of one server and one session. No message has to be shown
  // for this.
  if (dialogs_.Exec(question) == kYes && !answer.isEmpty()) model_.SendUserMessage(0, -1, answer.toStdString());
}

}  // namespace adminui
