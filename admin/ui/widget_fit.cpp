/*
 * Finds texts that do not fit by comparing each visible widget's actual size with an estimate of
 * what its text needs. CutTexts collects the window and its descendants, sends tab bars to
 * CheckTabs and asks Needed about the rest, then looks for siblings whose rectangles cross.
 * Findings go as readable lines into one list, so an empty list means nothing was found. Nothing
 * is changed in the widgets, and hidden ones are passed over.
 */
#include "admin/ui/widget_fit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QToolButton>

namespace adminui {
namespace {

// Climbs to the nearest ancestor with a name of its own, skipping Qt's internal "qt_" names. An
// unnamed label inside "TWizardForm" reads "TWizardForm > QLabel".
QString NameOf(const QWidget& w) {
  for (const QWidget* at = &w; at; at = at->parentWidget())
    if (!at->objectName().isEmpty() && !at->objectName().startsWith(QLatin1String("qt_")))
      return at == &w ? at->objectName() : at->objectName() + QStringLiteral(" > ") + w.metaObject()->className();
  return QString::fromLatin1(w.metaObject()->className());
}

QString Describe(const QWidget& w, const QString& text, QSize has, QSize needs) {
  return QStringLiteral("%1 \"%2\": %3x%4, needs %5x%6")
      .arg(NameOf(w), text.simplified())
      .arg(has.width())
      .arg(has.height())
      .arg(needs.width())
      .arg(needs.height());
}

// The room a widget's text needs, or an invalid size when it shows none.
QSize Needed(const QWidget& w, QString& text) {
  if (const auto* label = qobject_cast<const QLabel*>(&w)) {
    text = label->text();
    if (text.isEmpty() || !label->pixmap().isNull()) return {};
    // A wrapped label can always take its width, so 0 is given there and only the height counts.
    if (label->wordWrap()) return {0, label->heightForWidth(label->width())};
    return label->minimumSizeHint();
  }
  if (qobject_cast<const QCheckBox*>(&w) || qobject_cast<const QRadioButton*>(&w)) {
    text = static_cast<const QAbstractButton&>(w).text();
    return w.sizeHint();
  }
  if (const auto* button = qobject_cast<const QPushButton*>(&w)) {
    // Styles widen buttons beyond their text; only the text counts here.
    text = button->text();
    QString shown = text;
    // The mnemonic mark takes no room: "&Next" is measured as "Next".
    shown.remove(QLatin1Char('&'));
    return {button->fontMetrics().horizontalAdvance(shown) + 6, button->fontMetrics().height()};
  }
  if (const auto* box = qobject_cast<const QGroupBox*>(&w)) {
    text = box->title();
    if (text.isEmpty()) return {};
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = text;
    option.subControls = QStyle::SC_GroupBoxLabel | (box->isCheckable() ? QStyle::SC_GroupBoxCheckBox : QStyle::SC_None);
    const QRect title = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    // Measured from the box's left edge to the title's end plus one space. Height 0 leaves the
    // height unchecked.
    return {title.right() + 1 + box->fontMetrics().horizontalAdvance(QLatin1Char(' ')), 0};
  }
  // A default QSize is -1 by -1 and thus invalid, which CutTexts takes as nothing to measure.
  return {};
}

bool Checked(const QWidget& w) {
  return qobject_cast<const QLabel*>(&w) || qobject_cast<const QAbstractButton*>(&w) ||
         qobject_cast<const QGroupBox*>(&w);
}

void CheckTabs(const QTabBar& bar, QStringList& cut) {
  for (int i = 0; i < bar.count(); ++i) {
    if (!bar.isTabVisible(i)) continue;
    QString shown = bar.tabText(i);
    shown.remove(QLatin1Char('&'));
    const int icon = bar.tabIcon(i).isNull() ? 0 : bar.iconSize().width() + 4;
    // With a caption of 50 pixels and an icon 16 wide, a tab needs 50 + 20 + 8 = 78.
    const QSize needs(bar.fontMetrics().horizontalAdvance(shown) + icon + 8, 0);
    const QRect has = bar.tabRect(i);
    if (has.width() < needs.width()) cut << Describe(bar, bar.tabText(i), has.size(), needs);
  }
}

}  // namespace

QStringList CutTexts(const QWidget& window) {
  QStringList cut;
  // findChildren leaves out the window itself, which matters when a lone tab bar is passed in.
  QList<const QWidget*> all{&window};
  for (const QWidget* w : window.findChildren<QWidget*>()) all << w;
  for (const QWidget* w : all) {
    // Child dialogs and menus are descendants too, but windows of their own, so they are left out.
    if (!w->isVisible() || w->window() != window.window()) continue;
    if (const auto* bar = qobject_cast<const QTabBar*>(w)) CheckTabs(*bar, cut);
    if (qobject_cast<const QToolButton*>(w)) continue;
    QString text;
    const QSize needs = Needed(*w, text);
    if (needs.isValid() && (w->width() < needs.width() || w->height() < needs.height()))
      cut << Describe(*w, text, w->size(), needs);
    if (!Checked(*w) || !w->parentWidget()) continue;
    // Two texts of one parent that cover each other.
    bool after = false;  // each pair once
    for (const QObject* o : w->parentWidget()->children()) {
      const auto* other = qobject_cast<const QWidget*>(o);
      // Turns true on reaching w itself, so only later siblings are compared and a pair is
      // reported on the earlier one's turn.
      after = after || other == w;
      if (!after || !other || other == w || !other->isVisible() || !Checked(*other)) continue;
      if (w->geometry().intersects(other->geometry()))
        cut << QStringLiteral("%1 \"%2\" overlaps %3").arg(NameOf(*w), text.simplified(), NameOf(*other));
    }
  }
  return cut;
}

}  // namespace adminui
