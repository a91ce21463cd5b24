// RStatusPanels: the main window's status bar: panel 0 the hint or the
// connection state of the selected node's server, panels 1 to 4 the
// server's figures (each as wide as its text), panel 5 the messages icon,
// which blinks while unread messages wait. The bar's own size grip takes
// the place of the last panel.
//
// Owned by the main window; the labels are children of its status bar.
// User-interface thread.
#pragma once

#include <QLabel>
#include <QStatusBar>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>

#include "admin/ui/admin_model.h"

namespace adminui {

class RStatusPanels {
 public:
  static constexpr int kPanels = 6;
  static constexpr int kMessagesIcon = 34;

  explicit RStatusPanels(QStatusBar& bar);

  QLabel* panel(int i) const { return panels_[static_cast<std::size_t>(i)]; }
  // The connection state text, shown while no hint is.
  void SetStatusText(const QString& text);
  const QString& statusText() const { return statusText_; }
  void SetHint(const QString& hint);
  // Panels 1 to 4 and their widths.
  void ShowFigures(const StatusFigures& figures);
  // Panel 5: hidden with no messages or the messages window in front,
  // else the icon, blinking every 500 ms while some are new.
  void UpdateMessagesIcon(bool anyMessages, bool newMessages, bool messagesInFront, std::int64_t nowMs);
  int iconIndex() const { return iconIndex_; }
  // Called when panel 5 is double-clicked.
  std::function<void()> onMessagesPanel;

 private:
  QStatusBar& bar_;
  std::array<QLabel*, kPanels> panels_{};
  QString statusText_;
  QString hint_;
  int iconIndex_ = kMessagesIcon;
  std::int64_t lastBlinkMs_ = 0;
};

}  // namespace adminui
