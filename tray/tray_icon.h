// RTrayIcon, ITrayShell, TrayIconData: one icon in the desktop's
// notification area for an owner.
//
// RTrayIcon adds the icon, changes its picture and tooltip only when they
// really change, shows a pop-up menu on a click and hands a double click to
// its owner as a message. The notification area itself is an ITrayShell:
// QtTrayShell in the program, a recorder in tests. The shell re-adds the
// icon by itself when the desktop's tray restarts.
//
// Created, used and destroyed on the user-interface thread; the shell and
// the menus outlive the icon.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QMenu;

namespace tray {

// Mouse messages the shell reports for an icon.
inline constexpr std::uint32_t kMouseLeftDown = 513;
inline constexpr std::uint32_t kMouseLeftDoubleClick = 515;
inline constexpr std::uint32_t kMouseRightDown = 516;

// The notification record: which icon, its picture by name and its tooltip.
struct TrayIconData {
  std::uint32_t id = 0;
  std::string iconName;
  std::string tip;  // at most kMaxTipLength characters
};
inline constexpr std::size_t kMaxTipLength = 63;

class ITrayShell {
 public:
  virtual ~ITrayShell() = default;
  // Put the icon into the notification area, change it, take it out. False
  // when the shell refused.
  virtual bool Add(const TrayIconData& data) = 0;
  virtual bool Modify(const TrayIconData& data) = 0;
  virtual bool Delete(std::uint32_t id) = 0;
  // Shows the menu at the mouse pointer; its commands go to whoever
  // listens to the menu's actions.
  virtual void TrackPopupMenu(QMenu* menu) = 0;
  // Where the shell reports mouse messages (icon ID, message); one
  // listener, replaced by the next call, none after an empty function.
  virtual void SetMouseListener(std::function<void(std::uint32_t, std::uint32_t)> listener) = 0;
  // A message from the icon (a balloon where the desktop shows one).
  virtual void ShowMessage(const std::string& title, const std::string& text) = 0;
};

// The tooltip as the record carries it: a text of more than 63 characters
// is cut at the last blank that keeps it within 63, so no number is shown
// cut in half (at 63 when it has no blank).
std::string RecordTip(const std::string& tip);

class RTrayIcon {
 public:
  // Takes the next icon ID (the first is 100) and shows iconName with no
  // tooltip. postToOwner receives the double-click message.
  RTrayIcon(const std::string& iconName, ITrayShell& shell,
            std::function<void(std::uint32_t message)> postToOwner);
  // Takes a shown icon out of the notification area.
  ~RTrayIcon();
  RTrayIcon(const RTrayIcon&) = delete;
  RTrayIcon& operator=(const RTrayIcon&) = delete;

  // Hands the icon to the shell: as a change while shown, else (or when the
  // change is refused) as an addition. Shown afterwards.
  void Show();
  void Hide();
  // Nothing happens for the text or name already shown.
  void SetTip(const std::string& tip);
  void SetIcon(const std::string& iconName);
  void SetRightMenu(QMenu* menu) { rightMenu_ = menu; }
  void SetLeftMenu(QMenu* menu) { leftMenu_ = menu; }
  void SetDblClickMessage(std::uint32_t message) { dblClickMessage_ = message; }
  // A mouse message from the shell for the icon id.
  void OnMouse(std::uint32_t id, std::uint32_t mouseMessage);

  std::uint32_t id() const { return id_; }
  bool shown() const { return shown_; }

 private:
  TrayIconData Record() const;

  ITrayShell& shell_;
  std::function<void(std::uint32_t)> postToOwner_;
  const std::uint32_t id_;
  std::string iconName_;
  std::string tip_;
  bool hasTip_ = false;
  QMenu* rightMenu_ = nullptr;
  QMenu* leftMenu_ = nullptr;
  std::uint32_t dblClickMessage_ = 0;
  bool shown_ = false;
};

}  // namespace tray
