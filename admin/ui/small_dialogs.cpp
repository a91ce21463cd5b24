#include "admin/ui/small_dialogs.h"

#include <QDialogButtonBox>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QSysInfo>
#include <QTextEdit>
#include <QVBoxLayout>

#include "admin/ui/ui_texts.h"

namespace adminui {
namespace {

constexpr int kSplashWidth = 466;
constexpr int kSplashHeight = 293;
constexpr int kSplashMs = 3000;

}  // namespace

QString ProductVersionText() { return QStringLiteral("5.2.0.0"); }
QString FileVersionText() { return QStringLiteral("5.2.0.0"); }
QString CopyrightText() { return QStringLiteral("Copyright \u00a9 the Velto developers"); }

RAboutBox::RAboutBox(QWidget* parent) : QDialog(parent), buildLbl_(new QLabel(this)) {
  setObjectName(QStringLiteral("TAboutForm"));
  setWindowTitle(QStringLiteral("About Velto"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 16, 24, 16);
  layout->setSpacing(4);

  // QLabel's default text format detects the tags, so the mark is rendered as a small superscript
  // and not shown as markup.
  auto* title = new QLabel(QStringLiteral("Velto<sup><small>TM</small></sup>"), this);
  title->setObjectName(QStringLiteral("TitleLbl"));
  QFont titleFont(QStringLiteral("Arial"));
  titleFont.setPixelSize(37);
  titleFont.setBold(true);
  title->setFont(titleFont);
  title->setStyleSheet(QStringLiteral("color: navy;"));
  // The navy title stands out from a grey shadow one pixel off.
  auto* shadow = new QGraphicsDropShadowEffect(title);
  shadow->setOffset(1, 1);
  // Without blur the shadow is a sharp copy of the letters.
  shadow->setBlurRadius(0);
  shadow->setColor(Qt::gray);
  title->setGraphicsEffect(shadow);
  layout->addWidget(title, 0, Qt::AlignHCenter);

  // What the program is on the system it runs on.
  auto* subtitle = new QLabel(QStringLiteral("FTP Server Daemon for ") + QSysInfo::prettyProductName(), this);
  // The test finds this label by its object name, so the name must stay as it is.
  subtitle->setObjectName(QStringLiteral("SystemLbl"));
  QFont bold = subtitle->font();
  bold.setBold(true);
  subtitle->setFont(bold);
  layout->addWidget(subtitle, 0, Qt::AlignHCenter);
  layout->addSpacing(10);

  auto* version = new QLabel(ProductVersionText(), this);
  version->setObjectName(QStringLiteral("VersionLbl"));
  layout->addWidget(version, 0, Qt::AlignHCenter);
  buildLbl_->setObjectName(QStringLiteral("BuildLbl"));
  buildLbl_->setText(UiText(4088) + ' ' + FileVersionText());
  layout->addWidget(buildLbl_, 0, Qt::AlignHCenter);
  auto* copyright = new QLabel(CopyrightText(), this);
  copyright->setObjectName(QStringLiteral("CopyrightLbl"));
  layout->addWidget(copyright, 0, Qt::AlignHCenter);
  layout->addSpacing(10);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons, 0, Qt::AlignHCenter);
  // The dialog takes the size its layout asks for and cannot be resized by the user; it follows
  // when a label's text changes.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

RSplashWindow::RSplashWindow() {
  setObjectName(QStringLiteral("TStartSplashForm"));
  setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  // Closing deletes the object, so it must be created with new, and no pointer to it may be used
  // after the close.
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(kSplashWidth, kSplashHeight);
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &QWidget::close);
  // The timer is a member and dies with the window, so after an early click no timeout can reach a
  // deleted object.
  timer_.start(kSplashMs);
}

// Later drawing covers earlier drawing, so the order is background, arrows, then texts.
void RSplashWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, height());
  sky.setColorAt(0, QColor(0x1d, 0x3f, 0x7a));
  sky.setColorAt(1, QColor(0x5b, 0x9b, 0xd5));
  p.fillRect(rect(), sky);
  // Two arrows crossing: files going up and down.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 60));
  // Widget y grows downwards: this triangle has its tip at y 150 above its base at 230, the next
  // one its tip at 200 below its base at 120.
  const QPolygon up({QPoint(70, 230), QPoint(110, 150), QPoint(150, 230)});
  const QPolygon down({QPoint(130, 120), QPoint(170, 200), QPoint(210, 120)});
  p.drawPolygon(up);
  p.drawPolygon(down);
  QFont title(QStringLiteral("Arial"));
  title.setPixelSize(64);
  title.setBold(true);
  p.setFont(title);
  // The name is drawn twice: first in translucent black, 2 pixels right and down, then in white on
  // top, which leaves a shadow.
  p.setPen(QColor(0, 0, 0, 90));
  p.drawText(QRect(2, 62, width(), 90), Qt::AlignHCenter, QStringLiteral("Velto"));
  p.setPen(Qt::white);
  p.drawText(QRect(0, 60, width(), 90), Qt::AlignHCenter, QStringLiteral("Velto"));
  QFont small = font();
  small.setPixelSize(13);
  p.setFont(small);
  p.drawText(QRect(0, 8, width() - 12, 20), Qt::AlignRight, ProductVersionText());
  p.drawText(QRect(0, height() - 28, width(), 20), Qt::AlignHCenter, CopyrightText());
  p.drawText(QRect(0, 150, width(), 20), Qt::AlignHCenter, UiText(4021));
}

void RSplashWindow::mousePressEvent(QMouseEvent*) { close(); }

RListViewer::RListViewer(QWidget* parent, const QStringList& lines, const QString& caption)
    : QDialog(parent), list_(new QTextEdit(this)) {
  setObjectName(QStringLiteral("TShowListForm"));
  setWindowTitle(caption);
  list_->setReadOnly(true);
  list_->setLineWrapMode(QTextEdit::NoWrap);
  list_->setAcceptRichText(false);
  // Set as plain text, so that markup in a line is shown literally; an empty list gives an empty
  // view.
  list_->setPlainText(lines.join('\n'));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
  resize(225, 274);
}

}  // namespace adminui
