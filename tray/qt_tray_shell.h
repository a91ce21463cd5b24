// QtTrayShell: the notification area through QSystemTrayIcon, with the
// tray program's icons (16 and 32 pixels, from the program's resources)
// found by their names. The desktop's tray host may come and go; Qt puts
// the icon back when a new one appears.
//
// One per program; created, used and destroyed on the user-interface
// thread after the QApplication.
#pragma once

#include <QSystemTrayIcon>

#include <functional>

#include "tray/tray_icon.h"

namespace tray {

class QtTrayShell : public ITrayShell {
 public:
  QtTrayShell();
  ~QtTrayShell() override;

  bool Add(const TrayIconData& data) override;
  bool Modify(const TrayIconData& data) override;
  bool Delete(std::uint32_t id) override;
  void TrackPopupMenu(QMenu* menu) override;
  void SetMouseListener(std::function<void(std::uint32_t, std::uint32_t)> listener) override;
  void ShowMessage(const std::string& title, const std::string& text) override;

  // The picture of a named icon; null for a name the program has none for.
  static QIcon IconByName(const std::string& name);

 private:
  bool Apply(const TrayIconData& data);

  QSystemTrayIcon tray_;
  std::uint32_t id_ = 0;
  std::function<void(std::uint32_t, std::uint32_t)> listener_;
};

}  // namespace tray
