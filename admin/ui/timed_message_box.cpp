#include "admin/ui/timed_message_box.h"

#include <QApplication>
#include <QFontMetrics>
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
  if (secondsLeft_ >= 1) timer_.start();
}

void RTimedMessageBox::LayOut() {
  const QIcon icon = style()->standardIcon(IconOf(kind_), nullptr, this);
  const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  glyph_->setPixmap(icon.pixmap(iconSize, iconSize));
  glyph_->setGeometry(10, 0, iconSize, iconSize);

  // Words wrap at half the screen's width.
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  const int wrapWidth = screen ? screen->geometry().width() / 2 : 400;
  const QRect textRect = QFontMetrics(msgLabel_->font())
                             .boundingRect(QRect(0, 0, wrapWidth, 100000),
                                           Qt::TextWordWrap | Qt::AlignLeft, msgLabel_->text());
  const int textW = textRect.width() + 2;
  const int textH = textRect.height();
  const QSize buttonSize = button_->sizeHint();
  int buttonTop;
  if (iconSize > textH) {
    glyph_->move(10, 10);
    msgLabel_->setGeometry(0, 10 + iconSize / 2 - textH / 2, textW, textH);
    buttonTop = 10 + iconSize + 10;
  } else {
    msgLabel_->setGeometry(0, 10, textW, textH);
    glyph_->move(10, 10 + textH / 2 - iconSize / 2);
    buttonTop = 10 + textH + 10;
  }
  const int clientW = std::max(kMinClientWidth, iconSize + textW + 30);
  // Room below the button for the count-down in the corner.
  const int secsH = QFontMetrics(secsLabel_->font()).height();
  const int clientH = std::max(kMinClientHeight, buttonTop + buttonSize.height() + 8 +
                                                     (secondsLeft_ >= 1 ? secsH / 2 : 0));
  msgLabel_->move(glyph_->geometry().right() + 1 + 10, msgLabel_->y());
  button_->setGeometry((clientW - buttonSize.width()) / 2, buttonTop, buttonSize.width(), buttonSize.height());
  setFixedSize(clientW, clientH);
  if (secondsLeft_ >= 1) {
    const int w = QFontMetrics(secsLabel_->font()).horizontalAdvance(QStringLiteral("000"));
    secsLabel_->setGeometry(clientW - 10 - w, clientH - 10 - secsH + 6, w, secsH);
    secsLabel_->setText(QString::number(secondsLeft_));
    secsLabel_->show();
  }
}

void RTimedMessageBox::Tick() {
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
