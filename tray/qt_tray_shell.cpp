/*
 * Shows the tray's records through a single QSystemTrayIcon and reports its activations back as
 * mouse message numbers. Each accepted record passes through Apply, which also stores its id.
 * Later changes and removals must carry that id, and clicks are reported under it.
 */
#include "tray/qt_tray_shell.h"

#include <QCursor>
#include <QFile>
#include <QMenu>

namespace tray {

QtTrayShell::QtTrayShell() {
  QObject::connect(&tray_, &QSystemTrayIcon::activated, &tray_,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     // Activations before a listener is set, or after an empty one replaced it,
                     // are dropped.
                     if (!listener_) return;
                     switch (reason) {
                       case QSystemTrayIcon::Trigger: listener_(id_, kMouseLeftDown); break;
                       case QSystemTrayIcon::Context: listener_(id_, kMouseRightDown); break;
                       case QSystemTrayIcon::DoubleClick: listener_(id_, kMouseLeftDoubleClick); break;
                       default: break;
                     }
                   });
}

QtTrayShell::~QtTrayShell() = default;

QIcon QtTrayShell::IconByName(const std::string& name) {
  QIcon icon;
  for (const char* size : {"16", "32"}) {
    // "TrayNormIcon" is looked up as :/tray/16/TrayNormIcon.png and :/tray/32/TrayNormIcon.png.
    // One of the two is enough; with neither, the icon stays null, which Apply takes as an unknown
    // name.
    const QString file = QStringLiteral(":/tray/%1/%2.png").arg(size, QString::fromStdString(name));
    if (QFile::exists(file)) icon.addFile(file);
  }
  return icon;
}

bool QtTrayShell::Apply(const TrayIconData& data) {
  const QIcon icon = IconByName(data.iconName);
  // Tested before anything is stored, so an unknown name leaves the earlier id, picture and
  // tooltip in place.
  if (icon.isNull()) return false;
  id_ = data.id;
  tray_.setIcon(icon);
  tray_.setToolTip(QString::fromStdString(data.tip));
  return true;
}

bool QtTrayShell::Add(const TrayIconData& data) {
  if (!Apply(data)) return false;
  tray_.show();
  return true;
}

bool QtTrayShell::Modify(const TrayIconData& data) {
  // Apply comes last because it changes the icon. A false from here makes RTrayIcon::Show fall
  // back to Add.
  return data.id == id_ && tray_.isVisible() && Apply(data);
}

bool QtTrayShell::Delete(std::uint32_t id) {
  if (id != id_ || !tray_.isVisible()) return false;
  tray_.hide();
  return true;
}

void QtTrayShell::TrackPopupMenu(QMenu* menu) {
  // The menu's bottom right corner at the pointer, as the tray has always
  // opened it; Qt keeps it on the screen.
  menu->popup(QCursor::pos() - QPoint(menu->sizeHint().width(), menu->sizeHint().height()));
}

void QtTrayShell::SetMouseListener(std::function<void(std::uint32_t, std::uint32_t)> listener) {
  listener_ = std::move(listener);
}

void QtTrayShell::ShowMessage(const std::string& title, const std::string& text) {
  tray_.showMessage(QString::fromStdString(title), QString::fromStdString(text), QSystemTrayIcon::Warning);
}

}  // namespace tray
