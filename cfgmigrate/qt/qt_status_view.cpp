/*
 * Draws the converter's progress in a frameless Qt window and collects the user's wish to cancel,
 * without an event loop of its own. Open builds the widgets and starts listening for Escape and
 * console breaks; Show copies a state into the widgets and paints at once. TakeEscape lets Qt
 * deliver waiting events, which may set the filter's flag, and then reads and clears that flag.
 * controls_ is null while the window is closed, and the methods that use it test it first. An
 * application made here is kept at least as long as the window.
 */
#include "cfgmigrate/qt/qt_status_view.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <iostream>
#include <limits>

namespace {

constexpr int kWidth = 350;
constexpr int kHeight = 120;
constexpr int kSideLabelWidth = 60;

// QApplication keeps references to these for its whole life.
int g_argc = 1;
char g_name[] = "cfgmigrate";
char* g_argv[] = {g_name, nullptr};

// Qt's progress bar takes int, while the counts are 64-bit. Negative counts become 0 and
// 3000000000 becomes 2147483647 instead of wrapping to a wrong number.
int BarValue(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<int>::max()));
}

}  // namespace

// Notes Escape pressed in any window of the program, so that focus inside
// the status window does not matter.
class QtStatusView::EscapeFilter : public QObject {
 public:
  bool pressed = false;

 protected:
  // Returning true stops the key press here, so no widget sees it. The flag stays set until
  // TakeEscape clears it, so several presses between two polls count as one.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      pressed = true;
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
};

// Only the window is held by value. The labels and bars are its children and are deleted with it,
// so these pointers must not be deleted or used after Close. Index 0 is the task, 1 the overall
// progress.
struct QtStatusView::Controls {
  QFrame window;
  QLabel* line[2] = {};
  QProgressBar* bar[2] = {};
  QLabel* percent[2] = {};
  QLabel* hint = nullptr;
};

QtStatusView::QtStatusView(BoxRunner runBox)
    : runBox_(runBox ? std::move(runBox) : [](QMessageBox& box) {
        return static_cast<QMessageBox::StandardButton>(box.exec());
      }) {}

QtStatusView::~QtStatusView() { Close(); }

QWidget* QtStatusView::window() const { return controls_ ? &controls_->window : nullptr; }

bool QtStatusView::EnsureApplication() {
  if (QApplication::instance() == nullptr) app_ = std::make_unique<QApplication>(g_argc, g_argv);
  // A program with only a QCoreApplication cannot show widgets.
  return qobject_cast<QApplication*>(QApplication::instance()) != nullptr;
}

// The application stays while the window is open, because widgets must be gone before it.
// ShowError can thus call this with the window still up. If the calling program made the
// application, app_ is empty and nothing happens.
void QtStatusView::DropApplication() {
  if (!controls_) app_.reset();
}

// Starts with Close, so a second Open begins with a new window and no leftover Escape.
bool QtStatusView::Open() {
  Close();
  if (!EnsureApplication()) {
    std::cerr << "Conversion Error: Could not create the status window\n";
    return false;
  }
  controls_ = std::make_unique<Controls>();
  QFrame& w = controls_->window;
  // No title and no task-bar button; above the installer's windows.
  w.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  w.setFrameStyle(QFrame::Panel | QFrame::Raised);
  w.setLineWidth(2);
  w.setObjectName("StatusWindow");
  // The width is fixed by an equal minimum and maximum, but the height is only a minimum, so a
  // larger font can make the window taller.
  w.setMinimumSize(kWidth, kHeight);
  w.setMaximumWidth(kWidth);

  auto* layout = new QVBoxLayout(&w);
  layout->setContentsMargins(8, 6, 8, 6);
  layout->setSpacing(3);
  layout->addStretch(1);
  for (QLabel*& line : controls_->line) {
    line = new QLabel(&w);
    line->setAlignment(Qt::AlignCenter);
    layout->addWidget(line);
  }
  layout->addStretch(1);
  const char* names[2] = {"task", "overall"};
  for (int i = 0; i < 2; ++i) {
    auto* row = new QHBoxLayout();
    auto* name = new QLabel(names[i], &w);
    name->setFixedWidth(kSideLabelWidth);
    name->setAlignment(Qt::AlignCenter);
    controls_->bar[i] = new QProgressBar(&w);
    controls_->bar[i]->setTextVisible(false);
    // An empty range makes Qt show a busy bar until Show brings the first real range.
    controls_->bar[i]->setRange(0, 0);
    controls_->bar[i]->setMaximumHeight(QFontMetrics(w.font()).height() + 2);
    controls_->percent[i] = new QLabel("0%", &w);
    controls_->percent[i]->setFixedWidth(kSideLabelWidth);
    controls_->percent[i]->setAlignment(Qt::AlignCenter);
    row->addWidget(name);
    row->addWidget(controls_->bar[i], 1);
    row->addWidget(controls_->percent[i]);
    layout->addLayout(row);
  }
  controls_->hint = new QLabel("Press ESCAPE to cancel", &w);
  controls_->hint->setAlignment(Qt::AlignCenter);
  layout->addSpacing(2);
  layout->addWidget(controls_->hint);

  w.resize(w.minimumSizeHint().expandedTo(QSize(kWidth, kHeight)));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // On a 1920x1080 screen at the origin the centre is (959,539) and the window's own is
    // (174,59), so its corner goes to (785,480).
    w.move(screen->geometry().center() - w.rect().center());
  }
  filter_ = std::make_unique<EscapeFilter>();
  QApplication::instance()->installEventFilter(filter_.get());
  breaks_ = std::make_unique<plat::ConsoleBreakWatch>();
  w.show();
  w.raise();
  w.activateWindow();
  w.repaint();
  QCoreApplication::processEvents();
  return true;
}

// The filter is taken off the application before it is deleted, and the widgets go before the
// application. Calling it on a closed view does no harm, as the destructor and Open rely on.
void QtStatusView::Close() {
  breaks_.reset();
  if (filter_) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(filter_.get());
    filter_.reset();
  }
  controls_.reset();
  DropApplication();
}

void QtStatusView::Show(const StatusState& state) {
  if (!controls_) return;
  for (int i = 0; i < 2; ++i) {
    QLabel* line = controls_->line[i];
    // Long names are shortened in the middle rather than cut off.
    const QString text = QString::fromLocal8Bit(state.line[i].c_str());
    line->setText(line->fontMetrics().elidedText(text, Qt::ElideMiddle, line->contentsRect().width()));
    line->setToolTip(text);
    // The range is set before the value because QProgressBar ignores a value outside its current
    // range.
    controls_->bar[i]->setRange(0, BarValue(state.range[i]));
    controls_->bar[i]->setValue(BarValue(state.position[i]));
    controls_->percent[i]->setText(QString::fromStdString(state.percent[i]));
  }
  controls_->window.repaint();
}

bool QtStatusView::TakeEscape() {
  if (!controls_) return false;
  QCoreApplication::processEvents();
  // The break is taken before the flag is looked at, so a break and a key press in the same poll
  // are both used up and ask only one question.
  const bool broke = breaks_ && breaks_->Take() != plat::ConsoleBreak::kNone;
  const bool pressed = filter_->pressed || broke;
  filter_->pressed = false;
  return pressed;
}

bool QtStatusView::AskCancel() {
  QMessageBox box(QMessageBox::Question, "Cancel?", "Are you sure you want to cancel?",
                  QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::No);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  return runBox_(box) == QMessageBox::Yes;
}

void QtStatusView::ShowError(const std::string& message) {
  // The box may come after the window closed; it needs an application too.
  if (!EnsureApplication()) {
    std::cerr << "Conversion Error: " << message << "\n";
    return;
  }
  QMessageBox box(QMessageBox::Critical, "Conversion Error", QString::fromLocal8Bit(message.c_str()),
                  QMessageBox::Ok);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  runBox_(box);
  DropApplication();
}
