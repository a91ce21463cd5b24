/*
 * Everything about the box is settled in the constructor: it makes the labels and the button,
 * picks caption and icon from the kind and lets LayOut measure the text and fix the size. Showing
 * the box centres it and starts the timer when at least one second was given. From then on Tick
 * lowers secondsLeft_ and finally calls accept, the same slot the OK button is connected to, so
 * callers see one result for both. ShowTimedMessage keeps the box on its stack and blocks in exec
 * until it closes.
 */
#include "admin/ui/timed_message_box.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>

namespace adminui {
namespace {

constexpr int kMinClientWidth = 140;
constexpr int kMinClientHeight = 55;

QStyle::StandardPixmap IconOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::kWarning: return QStyle::SP_MessageBoxWarning;
    case MessageKind::kError: return QStyle::SP_MessageBoxCritical;
    default: return QStyle::SP_MessageBoxInformation;
  }
}

QString CaptionOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::kWarning: return QStringLiteral("Warning");
    case MessageKind::kError: return QStringLiteral("Error");
    default: return QStringLiteral("Information");
  }
}

}  // namespace

RTimedMessageBox::RTimedMessageBox(const QString& text, MessageKind kind, int seconds, QWidget* parent)
    : QDialog(parent),
      kind_(kind),
      secondsLeft_(seconds),
      glyph_(new QLabel(this)),
      msgLabel_(new QLabel(text, this)),
      secsLabel_(new QLabel(QStringLiteral("##"), this)),
      button_(new QPushButton(QStringLiteral("OK"), this)) {
  setObjectName(QStringLiteral("TfMsgDlg"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  QFont bold = font();
  bold.setBold(true);
  setFont(bold);
  QFont regular = bold;
  regular.setBold(false);
  msgLabel_->setFont(regular);
  msgLabel_->setWordWrap(true);
  QFont small = regular;
  // A font sized in pixels reports a point size of -1; the floor of 6 keeps the count-down
  // readable then, as it does for very small fonts.
  small.setPointSizeF(std::max(6.0, regular.pointSizeF() - 1));
  secsLabel_->setFont(small);
  secsLabel_->setAlignment(Qt::AlignRight | Qt::AlignBottom);
  secsLabel_->hide();
  button_->setDefault(true);
  connect(button_, &QPushButton::clicked, this, &QDialog::accept);
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
  setWindowTitle(CaptionOf(kind_));
  LayOut();
}

void RTimedMessageBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (QScreen* screen = this->screen())
    move(screen->availableGeometry().center() - rect().center());
  // With 0 or a negative count the timer stays off and the box waits for the user.
  if (secondsLeft_ >= 1) timer_.start();
}

void RTimedMessageBox::LayOut() {
  const QIcon icon = style()->standardIcon(IconOf(kind_), nullptr, this);
  const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  glyph_->setPixmap(icon.pixmap(iconSize, iconSize));

  // Words wrap at half the screen's width; a shorter text keeps its own.
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  const int wrapWidth = screen ? screen->geometry().width() / 2 : 400;
  // The tall rectangle leaves the height open, so only wrapWidth limits the measured text.
  const QRect textRect = QFontMetrics(msgLabel_->font())
                             .boundingRect(QRect(0, 0, wrapWidth, 100000),
                                           Qt::TextWordWrap | Qt::AlignLeft, msgLabel_->text());
  msgLabel_->setFixedWidth(textRect.width() + 2);

  // The icon beside the text, both centred on each other; the button
  // centred below; the count-down in the corner.
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(10, 10, 10, secondsLeft_ >= 1 ? 4 : 8);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(10);
  grid->addWidget(glyph_, 0, 0, Qt::AlignVCenter);
  grid->addWidget(msgLabel_, 0, 1, Qt::AlignVCenter);
  grid->addWidget(button_, 1, 0, 1, 2, Qt::AlignHCenter);
  if (secondsLeft_ >= 1) {
    secsLabel_->setText(QString::number(secondsLeft_));
    secsLabel_->show();
    grid->addWidget(secsLabel_, 2, 0, 1, 2, Qt::AlignRight);
    // The spacing applies to the whole grid, so a box with a count-down also has its button closer
    // to the text.
    grid->setVerticalSpacing(4);
  }
  // The fixed size must follow the last addWidget, or the hint would miss a row; activate then
  // places the children at once, before the box is shown.
  setFixedSize(grid->totalSizeHint().expandedTo(QSize(kMinClientWidth, kMinClientHeight)));
  grid->activate();
}

void RTimedMessageBox::Tick() {
  // A count of 1 drops to 0 here and closes the box in this same step.
  --secondsLeft_;
  secsLabel_->setText(QString::number(secondsLeft_));
  if (secondsLeft_ <= 0) {
    timer_.stop();
    accept();
  }
}

void ShowTimedMessage(const QString& text, MessageKind kind, int seconds) {
  RTimedMessageBox box(text, kind, seconds, QApplication::activeWindow());
  box.exec();
}

}  // namespace adminui
