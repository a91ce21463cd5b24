/*
 * Turns the server's performance figures, or their absence, into the tip, icon name and menu
 * choices of a TrayView, keeping nothing between calls.
 */
#include "tray/tray_status.h"

#include <charconv>

#include "tray/tray_icon.h"
#include "tray/tray_texts.h"

namespace tray {

std::string FormatTrayRate(std::uint32_t bytesPerSecond) {
  // to_chars: the user's locale must not turn the point into a comma.
  char text[32];
  // The largest input, 4294967295, gives "4194303.999", 11 characters, so text cannot overflow.
  const auto result = std::to_chars(text, text + sizeof text, bytesPerSecond / 1024.0,
                                    std::chars_format::fixed, 3);
  std::string rate(text, result.ptr);
  // Cuts without rounding: 102400 gives "100.000", 7 characters, kept as "100.0"; 1024000 gives
  // "1000.000", 8 characters, and becomes "1000".
  if (rate.size() > 7)
    rate.resize(rate.size() - 4);
  else if (rate.size() > 5)
    rate.resize(5);
  return rate;
}

TrayView RunningView(const RPerfCountBlock& block) {
  const bool offline = block.serverOffline != 0;
  const std::uint32_t transfers = block.uploadsInProgress + block.downloadsInProgress;  // wraps
  const std::string tip = "Velto " + TrayText(offline ? kTextOffline : kTextOnline) + ": " +
                          FormatTrayRate(block.bandwidthBytesPerSecond) + " " + TrayText(kTextKBps) +
                          " " + std::to_string(block.socketsAlive) + " " + TrayText(kTextSocks) +
                          " " + std::to_string(block.currentSessions) + " " + TrayText(kTextUsers) +
                          " " + std::to_string(transfers) + " " + TrayText(kTextXfers);
  const char* icon;
  // Transfers outrank sessions: with one transfer and two sessions the transfer icon is chosen.
  if (transfers != 0)
    icon = offline ? kIconTransOffline : kIconTrans;
  else if (block.currentSessions != 0)
    icon = offline ? kIconUserOffline : kIconUser;
  else
    icon = offline ? kIconNormOffline : kIconNorm;
  return TrayView{tip, icon, false, true};
}

TrayView StoppedView(bool canStart, const std::string& refused) {
  std::string tip = "Velto " + TrayText(kTextStopped);
  if (!refused.empty()) {
    const std::string whole = tip + ": " + refused;
    // The length is counted in bytes with the "Velto Stopped: " part included; exactly
    // kMaxTipLength still fits.
    tip = whole.size() <= kMaxTipLength ? whole : tip + ": the start failed (see the message)";
  }
  return TrayView{tip, kIconStopped, canStart, false};
}

}  // namespace tray
