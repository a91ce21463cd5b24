/*
 * Converts between stored account values and the text of the input boxes, and leads the user back
 * to a box whose check failed. Typed numbers pass through Number, which turns unusable text into
 * 0; speeds, time-outs and quotas then go through Cut, which limits them to the target type.
 * Directory rights are matched by position, with kPayloadLetters fixing the order.
 */
#include "admin/ui/account_fields.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include <QLineEdit>
#include <QStackedWidget>
#include <QStringList>
#include <QTabWidget>

#include "admin/ui/dialogs.h"
#include "admin/ui/ui_texts.h"

namespace adminui {
namespace {

// The number of a box that its check accepted; 0 for an empty or bad text.
double Number(const QString& text) {
  bool ok = false;
  const double v = text.trimmed().toDouble(&ok);
  return ok && std::isfinite(v) ? v : 0.0;
}

template <typename T>
T Cut(double v) {
  // Clamped before the conversion: a double past the target is undefined.
  if (!(v > 0)) return 0;
  // The comparison has to be >=: the largest 64-bit integer rounds up to 2^63 as a double, and
  // that value itself no longer fits the type.
  if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

QString Format(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return QString::fromLatin1(text);
}

}  // namespace

QString SpeedText(std::int32_t bytesPerSecond) {
  return bytesPerSecond > 0 ? Format("%.15g", bytesPerSecond / 1024.0) : QString();
}

std::int32_t SpeedValue(const QString& text) {
  const std::int32_t v = Cut<std::int32_t>(Number(text) * 1024.0);
  return v < 1 ? 0 : v;
}

QString MinutesText(std::int32_t seconds) {
  // Widened first, because adding 59 near the 32-bit maximum would overflow. 90 seconds give 149 /
  // 60, shown as 2.
  return seconds >= 1 ? QString::number((static_cast<std::int64_t>(seconds) + 59) / 60) : QString();
}

std::int32_t SecondsValue(const QString& text) {
  // Fractions go before the multiplication, so "1.5" stores 60 seconds, not 90.
  return Cut<std::int32_t>(std::trunc(Number(text)) * 60.0);
}

QString MegabytesText(std::int64_t bytes) { return Format("%.3f", static_cast<double>(bytes) / 1048576.0); }

std::int64_t BytesValue(const QString& text) { return Cut<std::int64_t>(Number(text) * 1048576.0); }

bool IsByteRatio(std::uint8_t mode) { return mode == 2 || mode == 4; }

QString CreditText(float credit, std::uint8_t mode) {
  double v = credit;
  if (IsByteRatio(mode)) v /= 1024.0;
  return Format("%.1f", v);
}

float CreditValue(const QString& text, std::uint8_t mode) {
  // Cut is not used here because a credit may be negative, and Cut would make it 0.
  double v = Number(text);
  if (IsByteRatio(mode)) v *= 1024.0;
  // Within what the 32-bit field holds, as the payload reader keeps it.
  if (v > 1e20) v = 1e20;
  if (v < -1e20) v = -1e20;
  return static_cast<float>(v);
}

QChar RightLetter(int place) {
  const QString letter = UiText(4003 + place);
  return letter.isEmpty() ? QChar('-') : letter.at(0);
}

QString RightsText(const QString& letters) {
  QString text;
  // Runs over the places, not over the input, so the result has nine characters in place order;
  // unknown or repeated letters have no effect.
  for (int i = 0; i < kRightPlaces; ++i)
    text += letters.contains(QChar(kPayloadLetters[i]), Qt::CaseSensitive) ? RightLetter(i) : QChar('-');
  return text;
}

// Looks only at whether a place is '-', not at which letter stands there, so the display letters
// may differ from the payload letters.
QString RightsLetters(const QString& rightsText) {
  QString letters;
  for (int i = 0; i < kRightPlaces && i < rightsText.size(); ++i)
    if (rightsText.at(i) != '-') letters += QChar(kPayloadLetters[i]);
  return letters;
}

QString NewRuleRights() { return RightsText(QStringLiteral("RLP")); }

std::vector<std::string> NoteLines(const QString& text) {
  std::vector<std::string> lines;
  for (QString line : text.split('\n')) {
    while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
    lines.push_back(line.toStdString());
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

void RefuseEntry(RDialogs& dialogs, QWidget* box, const QString& message, bool select) {
  dialogs.Error(message);
  // The tab that holds the box comes to the front.
  for (QWidget* w = box; w && w->parentWidget(); w = w->parentWidget()) {
    // QTabWidget keeps its pages in an inner QStackedWidget, so w is a page when its parent is a
    // stack and its grandparent a tab widget. The walk goes on to the top, which also opens outer
    // tabs around nested ones.
    auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
    auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
    if (tabs) tabs->setCurrentWidget(w);
  }
  if (auto* edit = qobject_cast<QLineEdit*>(box); edit && select) edit->selectAll();
  box->setFocus();
}

}  // namespace adminui
