/*
 * Turns connection states and server figures into display texts, with the wording taken from
 * UiText. StatusPanelTexts builds four strings in a fixed order, and StatusTitle joins those same
 * strings, so the window title and the panels cannot differ for the same figures. FormatKBps
 * supplies the rates with their unit there and can also be called without it. No function here
 * keeps state between calls.
 */
#include "admin/ui/status_texts.h"

#include "admin/ui/ui_texts.h"

namespace adminui {
namespace {

QString Number(std::int64_t v) { return QString::number(v); }

}  // namespace

// The digits are cut, not rounded: 1048575 gives "1023.999", eight characters, which becomes
// "1023" and not "1024". Five characters is no upper limit, since large rates keep all their whole
// digits.
QString FormatKBps(std::uint32_t bytesPerSecond, bool withUnit) {
  QString text = QString::number(bytesPerSecond / 1024.0, 'f', 3);
  if (text.size() > 7)
    text.chop(4);
  else if (text.size() > 5)
    text.truncate(5);
  if (withUnit) text += ' ' + UiText(4015);
  return text;
}

QString ConnectionStatusText(const QString& serverName, int state, int adminLevel) {
  int suffix = 0;
  switch (state) {
    case kConnConnecting: suffix = 4023; break;
    case kConnConnected: suffix = 4024; break;
    case kConnUserSent: suffix = 4025; break;
    case kConnPasswordSent: suffix = 4026; break;
    case kConnMaintenanceAsked: suffix = 4027; break;
    case kConnLoggedIn:
    // The state after kConnLoggedIn is treated the same. In both, a level from 1 to 4 names the
    // administrator's role, and any other level falls back to the plain logged-in text.
    case kConnLoggedIn + 1:
      switch (adminLevel) {
        case 1: return serverName + "   [" + UiText(4068) + ']';
        case 2: return serverName + "   [" + UiText(4066) + ']';
        case 3: return serverName + "   [" + UiText(4067) + ']';
        case 4: return serverName + "   [" + UiText(4071) + ']';
        default: suffix = 4028; break;
      }
      break;
    // The server name is left out too, so the caller gets a completely empty string.
    default: return QString();
  }
  return serverName + "   " + UiText(suffix);
}

QStringList StatusPanelTexts(const StatusFigures& f) {
  // Still four entries, because callers index the list by panel.
  if (f.cleared) return {QStringLiteral(" "), QStringLiteral(" "), QStringLiteral(" "), QStringLiteral(" ")};
  const auto kbps = [](std::int64_t v) { return FormatKBps(static_cast<std::uint32_t>(v), true); };
  // A negative bandwidthDown means there is no separate download figure: bandwidthUp is then shown
  // alone and without a direction.
  const QString bandwidth = f.bandwidthDown >= 0 ? UiText(4080) + ": " + kbps(f.bandwidthDown) + " / " +
                                                       UiText(4079) + ": " + kbps(f.bandwidthUp)
                                                 : kbps(f.bandwidthUp);
  const QString sockets =
      Number(f.curSockets) + ' ' + UiText(4016) + ' ' + Number(f.maxSockets) + ' ' + UiText(4017);
  // A negative maxUsers drops the "of" part: 3 users, 1 of them anonymous, with a limit of 20 give
  // "3 (1) of 20 Users", without a limit "3 (1) Users".
  const QString users = f.maxUsers >= 0 ? Number(f.totalUsers) + " (" + Number(f.anonUsers) + ") " +
                                              UiText(4016) + ' ' + Number(f.maxUsers) + ' ' + UiText(4018)
                                        : Number(f.totalUsers) + " (" + Number(f.anonUsers) + ") " + UiText(4018);
  const QString transfers = Number(f.transfers) + ' ' + UiText(4019);
  return {bandwidth, sockets, users, transfers};
}

QString StatusTitle(const QString& caption, const StatusFigures& f) {
  if (f.cleared) return caption;
  return caption + " - " + StatusPanelTexts(f).join(QStringLiteral(", "));
}

}  // namespace adminui
