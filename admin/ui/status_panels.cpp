/*
 * Fills a status bar with six labels and keeps their texts, widths and tooltips up to date. The
 * state text and the hint share panel 0: both are stored, and the hint wins until it is set to
 * empty. ShowFigures takes the texts for panels 1 to 4 from StatusPanelTexts and fits the widths
 * to them. UpdateMessagesIcon has no timer of its own, so the blinking advances only as the caller
 * keeps calling it with the current time.
 */
#include "admin/ui/status_panels.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>

#include "admin/ui/admin_icons.h"
#include "admin/ui/status_texts.h"
#include "admin/ui/ui_texts.h"

namespace adminui {
namespace {

constexpr int kInitialWidth = 50;
constexpr int kBlinkMs = 500;
constexpr int kIconPanelWidth = 16 + 16;

// The part of a "tip|status line" hint before the bar.
QString TipOf(int number) { return UiText(number).section('|', 0, 0); }
// Takes all that follows the first bar: of "A|B|C" the tip is "A" and the status line "B|C".
QString LineOf(int number) { return UiText(number).section('|', 1); }

// Holds a reference to the handler, not a copy, so a function assigned after construction is still
// called. The handler's owner must therefore stay in place as long as the filter can get events.
// Returning false lets the label handle the event as well.
class DoubleClickFilter : public QObject {
 public:
  explicit DoubleClickFilter(std::function<void()>& handler, QObject* parent)
      : QObject(parent), handler_(handler) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonDblClick && handler_) handler_();
    return false;
  }

 private:
  std::function<void()>& handler_;
};

}  // namespace

RStatusPanels::RStatusPanels(QStatusBar& bar) : bar_(bar) {
  for (int i = 0; i < kPanels; ++i) {
    auto* label = new QLabel(QStringLiteral(" "), &bar_);
    label->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    if (i >= 1 && i <= 4) {
      label->setAlignment(Qt::AlignCenter);
      label->setFixedWidth(kInitialWidth);
    }
    panels_[static_cast<std::size_t>(i)] = label;
    if (i == 0) {
      // The status text gives way to the figures when the window is narrow:
      // it is cut at its end, the figures never overlap.
      label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      bar_.addWidget(label, 1);
    }
    else
      bar_.addPermanentWidget(label);
  }
  // The leading 0 is a filler that makes the index equal to the panel number.
  const int tips[] = {0, 4082, 4083, 4084, 4085};
  for (int i = 1; i <= 4; ++i) {
    panel(i)->setToolTip(TipOf(tips[i]));
    panel(i)->setStatusTip(LineOf(tips[i]));
  }
  panel(5)->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  panel(5)->setFixedWidth(0);
  panel(5)->hide();
  panel(5)->installEventFilter(new DoubleClickFilter(onMessagesPanel, panel(5)));
}

// The text is stored even while a hint covers it, and SetHint brings it back once the hint is
// empty.
void RStatusPanels::SetStatusText(const QString& text) {
  statusText_ = text;
  if (hint_.isEmpty()) panel(0)->setText(' ' + statusText_);
}

void RStatusPanels::SetHint(const QString& hint) {
  hint_ = hint;
  panel(0)->setText(' ' + (hint_.isEmpty() ? statusText_ : hint_));
}

void RStatusPanels::ShowFigures(const StatusFigures& figures) {
  const QStringList texts = StatusPanelTexts(figures);
  const QFontMetrics metrics(bar_.font());
  for (int i = 1; i <= 4; ++i) {
    QLabel* label = panel(i);
    label->setText(texts[i - 1]);
    // Text width plus both frame edges plus 12 pixels of room: a text of 80 with a frame of 1
    // gives 80 + 2 + 12 = 94.
    label->setFixedWidth(figures.cleared ? kInitialWidth
                                         : metrics.horizontalAdvance(texts[i - 1]) + 2 * label->frameWidth() + 12);
  }
}

void RStatusPanels::UpdateMessagesIcon(bool anyMessages, bool newMessages, bool messagesInFront,
                                       std::int64_t nowMs) {
  QLabel* icon = panel(5);
  const bool shown = anyMessages && !messagesInFront;
  icon->setVisible(shown);
  icon->setFixedWidth(shown ? kIconPanelWidth : 0);
  const int tip = newMessages ? 4086 : 4081;
  icon->setToolTip(TipOf(tip));
  icon->setStatusTip(LineOf(tip));
  if (newMessages) {
    // The icon changes only when more than 500 ms have passed: after a change at 1000, a call at
    // 1500 leaves it and one at 1501 switches it.
    if (nowMs - lastBlinkMs_ > kBlinkMs) {
      iconIndex_ = iconIndex_ == kMessagesIcon ? -1 : kMessagesIcon;
      lastBlinkMs_ = nowMs;
    }
  } else if (anyMessages) {
    // Once nothing is new the icon stays on, even if the blinking stopped in its blank phase.
    iconIndex_ = kMessagesIcon;
  }
  // An index of -1 clears the picture, while the fixed width keeps the neighbouring panels from
  // moving.
  icon->setPixmap(iconIndex_ > 0 ? AdminIcon(iconIndex_).pixmap(16, 16) : QPixmap());
}

}  // namespace adminui
