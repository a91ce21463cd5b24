// RAccountSetupPage: what the group and user pages share: the tabs with
// the Apply and Restore buttons below them, the page's menu (Apply, Delete,
// Copy, Restore) merged into the main window and used as the tabs' pop-up
// menu, and change tracking: a change marks the page modified, or is
// undone at once for a read-only administrator; Apply and Restore are
// enabled exactly while the page is modified.
//
// The main window creates and destroys the pages; user-interface thread.
#pragma once

#include <QAction>

#include "admin/ui/node_page.h"

class QPushButton;
class QTabWidget;

namespace adminui {

class RAccountSetupPage : public RNodeClientPanel {
 public:
  void PayloadReady(int part) override {
    if (part == 0) Restore();
  }
  void UpdateActions() override;
  // Delete (after a confirmation) and Copy of the page's account or group.
  virtual void DeleteItem() = 0;
  virtual void CopyItem() = 0;

  QTabWidget* tabs() const { return tabs_; }
  QAction* applyAct() const { return applyAct_; }
  QAction* restoreAct() const { return restoreAct_; }
  QAction* deleteAct() const { return deleteAct_; }
  QAction* copyAct() const { return copyAct_; }

 protected:
  static constexpr int kGroupAdmin = 2;
  static constexpr int kReadOnly = 4;
  struct Menu {
    int menuText;
    const char* deleteCaption;
    const char* deleteHint;
    const char* copyCaption;
    const char* copyHint;
  };
  RAccountSetupPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main, const char* formName);
  // After the tabs are filled: the actions, the menus and the buttons.
  void FinishPage(const Menu& menu);
  void Changed();
  // True while the page's class restores controls (changes then count not).
  virtual bool Restoring() const = 0;

  const int level_;

 private:
  QTabWidget* tabs_;
  QPushButton* applyBtn_ = nullptr;
  QPushButton* restoreBtn_ = nullptr;
  QAction* applyAct_ = nullptr;
  QAction* deleteAct_ = nullptr;
  QAction* copyAct_ = nullptr;
  QAction* restoreAct_ = nullptr;
};

}  // namespace adminui
