// RecordingShell: an ITrayShell for tests that keeps every call and what
// the notification area would show, with a one-shot refusal switch.
// Tests only; user-interface thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tray/tray_icon.h"

namespace tray {

// Stands in for the notification area without drawing anything. Add, Modify and Delete are written
// to one list in call order, while shown and visible hold the resulting state. Tests play the
// mouse by calling listener directly.
class RecordingShell : public ITrayShell {
 public:
  bool Add(const TrayIconData& data) override {
    calls.push_back("add " + Describe(data));
    // The call is already in the list here, so a refused attempt is recorded too.
    if (Refused()) return false;
    shown = data;
    visible = true;
    return true;
  }
  bool Modify(const TrayIconData& data) override {
    calls.push_back("modify " + Describe(data));
    // Refused is asked first, so the switch is used up even when no icon is visible.
    if (Refused() || !visible) return false;
    shown = data;
    return true;
  }
  bool Delete(std::uint32_t id) override {
    calls.push_back("delete " + std::to_string(id));
    // Only the visibility changes; shown keeps the last accepted record.
    visible = false;
    return true;
  }
  void TrackPopupMenu(QMenu* menu) override { menus.push_back(menu); }
  void SetMouseListener(std::function<void(std::uint32_t, std::uint32_t)> l) override { listener = std::move(l); }
  void ShowMessage(const std::string& title, const std::string& text) override {
    messages.push_back(title + ": " + text);
  }

  static std::string Describe(const TrayIconData& d) {
    return std::to_string(d.id) + " " + d.iconName + " '" + d.tip + "'";
  }

  std::vector<std::string> calls;
  std::vector<QMenu*> menus;
  std::vector<std::string> messages;
  std::function<void(std::uint32_t, std::uint32_t)> listener;
  TrayIconData shown;
  bool visible = false;
  bool refuseNext = false;

 private:
  // Reads and clears the switch in one step: one refusal, then the next call is accepted again.
  bool Refused() {
    const bool refused = refuseNext;
    refuseNext = false;
    return refused;
  }
};

}  // namespace tray
