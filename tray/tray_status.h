// What the tray shows for the local server: the tooltip text, the icon's
// name and which of start and stop the menu offers, from the server's
// performance block (running) or from nothing (stopped). Pure functions;
// any thread.
#pragma once

#include <cstdint>
#include <string>

#include "server/runtime/perf_count_block.h"

namespace tray {

// The seven icons, by the names the tray has always used for them.
inline constexpr char kIconNorm[] = "TrayNormIcon";
inline constexpr char kIconUser[] = "TrayUserIcon";
inline constexpr char kIconTrans[] = "TrayTransIcon";
inline constexpr char kIconNormOffline[] = "TrayNormOfflineIcon";
inline constexpr char kIconUserOffline[] = "TrayUserOfflineIcon";
inline constexpr char kIconTransOffline[] = "TrayTransOfflineIcon";
inline constexpr char kIconStopped[] = "TrayStoppedIcon";

struct TrayView {
  std::string tip;
  const char* icon;
  bool startEnabled;
  bool stopEnabled;
};

// Bytes per second as kilobytes per second with three decimals ('.' in
// every locale), shortened: a text longer than 7 characters loses its last
// 4 (the point and decimals), else one longer than 5 keeps its first 5.
// 0 -> "0.000", 12640 -> "12.34", 1264000 -> "1234".
std::string FormatTrayRate(std::uint32_t bytesPerSecond);

// A running server: "Velto Online: 12.34 KBps 7 Socks 3 Users 1 Xfers"
// ("Offline" while its offline flag is set), the icon by offline flag,
// transfers (uploads + downloads) and connections; stop offered.
TrayView RunningView(const RPerfCountBlock& block);

// No server: "Velto Stopped", the stopped icon; start offered when there is
// something to start (canStart). After a refused start, the tip goes on
// with why ("Velto Stopped: ...") when the whole reason fits in a tip, and
// else sends the reader to the message that holds it: a reason cut short
// could say the opposite of what it means.
TrayView StoppedView(bool canStart, const std::string& refused = {});

}  // namespace tray
