/*
 * Keeps the wanted state of one tray icon and sends it to the shell as a whole record. The setters
 * store a changed value and call Show only while the icon is shown, so changes made while hidden
 * go out with the next Show. Clicks come back through the listener set in the constructor.
 */
#include "tray/tray_icon.h"

namespace tray {
namespace {

std::uint32_t NextIconId() {
  static std::uint32_t next = 100;
  return next++;
}

}  // namespace

std::string RecordTip(const std::string& tip) {
  if (tip.size() <= kMaxTipLength) return tip;
  // The search starts at index 63, so a blank just after 63 characters still counts: 62 letters
  // and " yy" become the 62 letters. A blank at index 0 is ignored, as cutting there would leave
  // nothing.
  const std::size_t blank = tip.rfind(' ', kMaxTipLength);
  return tip.substr(0, blank == std::string::npos || blank == 0 ? kMaxTipLength : blank);
}

RTrayIcon::RTrayIcon(const std::string& iconName, ITrayShell& shell,
                     std::function<void(std::uint32_t message)> postToOwner)
    : shell_(shell), postToOwner_(std::move(postToOwner)), id_(NextIconId()), iconName_(iconName) {
  shell_.SetMouseListener([this](std::uint32_t id, std::uint32_t message) { OnMouse(id, message); });
  Show();
}

RTrayIcon::~RTrayIcon() {
  Hide();
  // The listener holds this object's address and must not outlive it.
  shell_.SetMouseListener({});
}

TrayIconData RTrayIcon::Record() const {
  return TrayIconData{id_, iconName_, hasTip_ ? RecordTip(tip_) : std::string()};
}

void RTrayIcon::Show() {
  const TrayIconData data = Record();
  const bool done = shown_ ? shell_.Modify(data) : shell_.Add(data);
  // A shell that lost the icon (its tray restarted) takes it as new.
  if (!done) shell_.Add(data);
  shown_ = true;
}

void RTrayIcon::Hide() {
  if (shown_) shell_.Delete(id_);
  shown_ = false;
}

void RTrayIcon::SetTip(const std::string& tip) {
  // Compares the full text, not the cut one. hasTip_ lets a first empty tip count as a change.
  if (hasTip_ && tip == tip_) return;
  tip_ = tip;
  hasTip_ = true;
  if (shown_) Show();
}

void RTrayIcon::SetIcon(const std::string& iconName) {
  if (iconName == iconName_) return;
  iconName_ = iconName;
  if (shown_) Show();
}

void RTrayIcon::OnMouse(std::uint32_t id, std::uint32_t mouseMessage) {
  // The shell has one listener for whatever id it reports, so other ids are dropped here.
  if (id != id_) return;
  if (mouseMessage == kMouseLeftDown && leftMenu_ != nullptr) {
    shell_.TrackPopupMenu(leftMenu_);
  } else if (mouseMessage == kMouseRightDown && rightMenu_ != nullptr) {
    shell_.TrackPopupMenu(rightMenu_);
  } else if (mouseMessage == kMouseLeftDoubleClick && dblClickMessage_ != 0) {
    postToOwner_(dblClickMessage_);
  }
}

}  // namespace tray
