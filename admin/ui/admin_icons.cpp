/*
 * Supplies the small pictures of the administration windows by number. A request is answered from
 * a cache if it can be; otherwise a switch decides whether the number has a PNG in the program's
 * resources, and only a number without one is painted here. The painting helpers share one 16 by
 * 16 grid, and the painter's scale turns the same strokes into the 32-pixel copy. A number neither
 * switch knows gives a fully transparent picture.
 */
#include "admin/ui/admin_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <map>

namespace adminui {
namespace {

// The drawing helpers below have their coordinates written for a 16-unit square, so a change here
// resizes the canvas but not the drawings.
constexpr int kSize = 16;

void Monitor(QPainter& p, QColor screen) {
  p.setPen(QPen(QColor(60, 60, 60), 1));
  p.setBrush(QColor(210, 210, 210));
  p.drawRect(2, 2, 12, 9);
  p.fillRect(4, 4, 9, 6, screen);
  p.drawLine(8, 11, 8, 13);
  p.drawLine(5, 14, 11, 14);
}

void Tower(QPainter& p, QColor light) {
  p.setPen(QPen(QColor(50, 50, 50), 1));
  p.setBrush(QColor(190, 190, 200));
  p.drawRect(4, 1, 8, 14);
  p.drawLine(5, 4, 11, 4);
  p.drawLine(5, 6, 11, 6);
  p.setBrush(light);
  p.drawEllipse(QPoint(8, 11), 2, 2);
}

// x is the middle of the figure: the body reaches from x - 4 to x + 4. Two figures at 5 and 11
// cover 1 to 9 and 7 to 15, so the one drawn second overlaps the first.
void Person(QPainter& p, int x, QColor shirt) {
  p.setPen(QPen(QColor(60, 40, 20), 1));
  p.setBrush(QColor(240, 200, 160));
  p.drawEllipse(QPoint(x, 5), 3, 3);
  p.setBrush(shirt);
  p.drawRoundedRect(x - 4, 9, 8, 6, 2, 2);
}

void Globe(QPainter& p, QColor sea) {
  p.setPen(QPen(QColor(20, 50, 90), 1));
  p.setBrush(sea);
  p.drawEllipse(1, 1, 14, 14);
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(5, 1, 6, 14);
  p.drawLine(1, 8, 15, 8);
}

void Folder(QPainter& p, QColor colour) {
  p.setPen(QPen(colour.darker(160), 1));
  p.setBrush(colour);
  p.drawRect(1, 4, 14, 10);
  p.drawRect(1, 2, 6, 2);
}

void Gear(QPainter& p) {
  p.setPen(QPen(QColor(70, 70, 70), 3));
  // Four lines through the centre, at 0, 45, 90 and 135 degrees, make eight teeth because each
  // sticks out on both sides. Restoring the painter after each keeps the turns from adding up.
  for (int a = 0; a < 180; a += 45) {
    p.save();
    p.translate(8, 8);
    p.rotate(a);
    p.drawLine(-7, 0, 7, 0);
    p.restore();
  }
  p.setPen(QPen(QColor(70, 70, 70), 1));
  p.setBrush(QColor(170, 170, 170));
  p.drawEllipse(QPoint(8, 8), 5, 5);
  p.setBrush(Qt::white);
  p.drawEllipse(QPoint(8, 8), 2, 2);
}

void Pulse(QPainter& p) {
  p.fillRect(1, 2, 14, 12, QColor(20, 40, 20));
  p.setPen(QPen(QColor(80, 240, 80), 1.5));
  p.drawPolyline(QPolygon({QPoint(1, 9), QPoint(5, 9), QPoint(7, 4), QPoint(9, 12), QPoint(11, 8), QPoint(15, 8)}));
}

void Envelope(QPainter& p) {
  p.setPen(QPen(QColor(120, 90, 20), 1));
  p.setBrush(QColor(255, 230, 140));
  p.drawRect(1, 3, 14, 10);
  p.drawLine(1, 3, 8, 9);
  p.drawLine(15, 3, 8, 9);
}

void Led(QPainter& p, QColor colour) {
  // The gradient starts up and left of the disc's middle at (8, 8), which gives the lamp its
  // highlight.
  QRadialGradient g(QPointF(6, 6), 8);
  g.setColorAt(0, colour.lighter(170));
  g.setColorAt(1, colour.darker(130));
  p.setPen(QPen(QColor(40, 40, 40), 1));
  p.setBrush(g);
  p.drawEllipse(2, 2, 12, 12);
}

void Arrow(QPainter& p, QColor colour, bool up) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  if (up)
    p.drawPolygon(QPolygon({QPoint(8, 1), QPoint(15, 8), QPoint(11, 8), QPoint(11, 15), QPoint(5, 15),
                            QPoint(5, 8), QPoint(1, 8)}));
  else
    p.drawPolygon(QPolygon({QPoint(2, 2), QPoint(14, 2), QPoint(8, 14)}));
}

void Draw(QPainter& p, int index) {
  switch (index) {
    case 0: Globe(p, QColor(90, 150, 220)); break;
    case 1: Monitor(p, QColor(120, 120, 120)); break;
    case 18: Monitor(p, QColor(60, 200, 90)); break;
    case 12: Tower(p, QColor(130, 130, 130)); break;
    case 19: Tower(p, QColor(60, 220, 90)); break;
    case 2: Folder(p, QColor(110, 160, 230)); break;
    case 3: Globe(p, QColor(80, 190, 120)); break;
    case 36: Globe(p, QColor(200, 90, 80)); break;
    case 4: Person(p, 5, QColor(200, 120, 40)); Person(p, 11, QColor(230, 160, 60)); break;
    case 5: Person(p, 8, QColor(210, 140, 50)); break;
    case 6: Person(p, 5, QColor(50, 100, 200)); Person(p, 11, QColor(80, 140, 230)); break;
    case 7: Person(p, 8, QColor(60, 120, 220)); break;
    case 21: Person(p, 8, QColor(150, 150, 150)); break;
    case 13: Gear(p); break;
    case 28: Pulse(p); break;
    case 34: Envelope(p); break;
    case 40: Led(p, QColor(200, 30, 30)); break;
    case 41: Led(p, QColor(230, 180, 20)); break;
    case 42: Led(p, QColor(30, 190, 50)); break;
    // The activity page's users tab, and the sessions' rows (TLS variants
    // in gold).
    case 22: Person(p, 5, QColor(60, 160, 90)); Person(p, 11, QColor(90, 190, 120)); break;
    case 24: Arrow(p, QColor(40, 160, 70), true); break;
    case 30: Arrow(p, QColor(190, 150, 30), true); break;
    case 25: Arrow(p, QColor(40, 110, 200), false); break;
    case 31: Arrow(p, QColor(190, 150, 30), false); break;
    case 26: Person(p, 8, QColor(170, 170, 170)); break;
    case 27: Person(p, 8, QColor(200, 60, 60)); break;
    case 37: Person(p, 8, QColor(190, 150, 30)); break;
    case 33: Person(p, 8, QColor(220, 180, 40)); break;
    default: break;
  }
}

// The command pictures, drawn as files (icons/draw_icons.py).
const char* PictureFile(int index) {
  // Null tells the callers that there is no file, and AdminIcon then paints the picture.
  switch (index) {
    case 8: return "blocked";
    case 10: return "log";
    case 23: return "listing";
    case 32: return "listing-secure";
    case kImageUp: return "up";
    case kImageRefresh: return "refresh";
    case kImageCut: return "cut";
    case kImageCopy: return "copy";
    case kImagePaste: return "paste";
    case kImageAbout: return "about";
    case kImageApply: return "apply";
    case kImageConnect: return "connect";
    case kImageDisconnect: return "disconnect";
    case kImageDelete: return "delete";
    case kImageRestore: return "restore";
    case kImageNew: return "new";
    case kImageFilter: return "filter";
    case kImageStopTransfer: return "stop-transfer";
    case kImageKillUser: return "kill-user";
    case kImageBlockAdd: return "block-add";
    case kImageBlockRemove: return "block-remove";
    case kImageBlockFlush: return "block-flush";
    default: return nullptr;
  }
}

}  // namespace

QString AdminPictureFile(int index, int size) {
  const char* name = PictureFile(index);
  return name ? QStringLiteral(":/admin/%1/%2.png").arg(size).arg(QLatin1String(name)) : QString();
}

QIcon AdminIcon(int index) {
  // Filled as icons are first asked for and kept until the program ends. There is no lock, hence
  // the rule that callers stay on the user-interface thread.
  static std::map<int, QIcon> made;
  // A negative number means no picture and is not cached.
  if (index < 0) return QIcon();
  auto it = made.find(index);
  if (it != made.end()) return it->second;
  QIcon icon;
  if (PictureFile(index)) {
    for (int size : {kSize, 2 * kSize}) icon.addFile(AdminPictureFile(index, size), QSize(size, size));
    return made.emplace(index, icon).first->second;
  }
  for (int scale : {1, 2}) {
    // At scale 2 the canvas is 32 pixels wide and the grid point (8, 8) lands on (16, 16).
    QPixmap pixmap(kSize * scale, kSize * scale);
    // A new pixmap's contents are undefined, so it is cleared before the strokes go on.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    Draw(p, index);
    // The painter lets go of the pixmap before the icon takes its copy.
    p.end();
    icon.addPixmap(pixmap);
  }
  return made.emplace(index, icon).first->second;
}

}  // namespace adminui
