// The texts of the main window's status bar: the connection state of the
// selected node's server (panel 0) and the server's figures (panels 1 to 4
// and the window title). Pure functions; any thread.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

#include "admin/ui/admin_model.h"

namespace adminui {

// bytes per second / 1024 with three decimals, cut to at most five
// characters (to its length minus four beyond seven); with the unit
// " kBps" follows.
QString FormatKBps(std::uint32_t bytesPerSecond, bool withUnit);

// "name   [state]" for the connection state and administrator level;
// empty for a state that shows nothing.
QString ConnectionStatusText(const QString& serverName, int state, int adminLevel);

// Panels 1 to 4 (bandwidth, sockets, users, transfers); four blanks for
// cleared figures.
QStringList StatusPanelTexts(const StatusFigures& figures);

// The main window's title: its caption, and with figures " - " and the
// four panel texts joined with ", ".
QString StatusTitle(const QString& caption, const StatusFigures& figures);

}  // namespace adminui
