// RClientPanelForm, RNodeClientPanel, RTimerFormFriend, RPageHost: the page
// framework. Every page shown beside the server tree is an RNodeClientPanel
// bound to one node of the model; it builds its menu (group 5), pop-up
// menu and tool bar from its actions with MergeActions, and the main
// window merges them into its own while the page is shown.
//
// What the main window calls on a page, and when:
//   PayloadReady(0)        once, right after creation; PayloadReady(part)
//                          when the model reports that part of the node
//   ChildrenChanged()      new children of the page's node, or the node
//                          itself changed in the tree
//   OtherNodeChanged(id)   new children of another node
//   Apply()                before the page is left, refreshed or the
//                          window closes (false keeps the page), and
//                          before any tree expansion (result ignored)
//   OnTimer()              from the page's RTimerFormFriend
//   UpdateActions()        whenever the program is idle
//
// Owner: the main window creates a page into its page host and destroys it
// when it leaves the node. User-interface thread.
#pragma once

#include <QAction>
#include <QList>
#include <QMenu>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "admin/ui/admin_model.h"
#include "admin/ui/page_memory.h"

namespace adminui {

class RAdminSettings;
class RDialogs;

// The main window as pages see it.
class RPageHost {
 public:
  virtual ~RPageHost() = default;
  virtual RAdminModel& model() = 0;
  virtual RDialogs& dialogs() = 0;
  // VeltoAdmin.ini, where pages keep their view settings and list layouts.
  virtual RAdminSettings& settings() = 0;
  virtual bool UseMenuImages() const = 0;
  virtual void SaveNode(std::int32_t node) = 0;
  virtual void RemoveNode(std::int32_t node, bool selectNext) = 0;
  virtual void RefreshNode(std::int32_t node) = 0;
  virtual bool IsNameUnique(const QString& name, std::int32_t node) = 0;
  // Selects the node in the tree (its parent expanded first), which shows
  // its page.
  virtual void SelectNode(std::int32_t node, bool expandParent) = 0;
  // Connecting; disconnecting first makes the server the quiet node.
  virtual void ConnectServer(std::int32_t node, bool connect) = 0;
  virtual void SuppressConnectErrors(bool quiet, std::int32_t node) = 0;
  virtual void SetTreeState(const QString& path) = 0;
  virtual QMenu* EditPopup() = 0;
  // The computer's own addresses, dotted.
  virtual QStringList LocalAddresses() const = 0;
  // Sets the menu-images option (stored) as the menu command does.
  virtual void SetMenuImagesOption(bool on) = 0;
  // What pages of one kind carry over to the next page; outlives pages.
  virtual RPageMemory& memory() = 0;
};

class RClientPanelForm : public QWidget {
 public:
  explicit RClientPanelForm(QWidget* host);

  // Null before MergeActions.
  QMenu* GetMainMenu() const { return mainMenu_.get(); }
  QToolBar* GetToolBar() const { return toolBar_.get(); }
  QMenu* GetPopupMenu() const { return popupMenu_.get(); }
  void FitToOwner();
  // Images in both menus on or off; the tool bar keeps its images.
  void SetMenuImages(bool on);

 protected:
  // Builds the page's menu item (caption, group 5), pop-up menu and tool
  // bar from actions in their order; an action with the text "-" is a
  // separator in the menus and absent from the tool bar.
  void MergeActions(const QList<QAction*>& actions, const QString& caption, bool withImages);

 private:
  std::unique_ptr<QMenu> mainMenu_;
  std::unique_ptr<QMenu> popupMenu_;
  std::unique_ptr<QToolBar> toolBar_;
  QList<QAction*> actions_;
};

class RNodeClientPanel : public RClientPanelForm {
 public:
  RNodeClientPanel(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);

  std::int32_t GetNode() const { return node_; }
  std::uint8_t GetNodeType() const { return type_; }
  bool IsModified() const { return modified_; }
  void SetModified() { modified_ = true; }
  void ClearModified() { modified_ = false; }

  virtual void PayloadReady(int /*part*/) { Restore(); }
  virtual bool Apply() = 0;
  virtual void ChildrenChanged() { Restore(); }
  virtual void OtherNodeChanged(std::int32_t /*node*/) {}
  virtual void Restore() = 0;
  virtual void OnTimer() {}
  // The actions' enabled, checked and visible states, run when the
  // program is idle.
  virtual void UpdateActions() {}

 protected:
  RPageHost& main() { return main_; }
  RAdminModel& model() { return main_.model(); }

 private:
  const std::int32_t node_;
  const std::uint8_t type_;
  bool modified_ = false;
  RPageHost& main_;
};

// A page's periodic timer; stops when destroyed. The page outlives it.
class RTimerFormFriend {
 public:
  explicit RTimerFormFriend(RNodeClientPanel& page);
  // interval <= 0 stops it; once fires a single time.
  void SetTimer(int intervalMs, bool once);

 private:
  QTimer timer_;
};

// A page's tabs ("PageControl"): tabs that do not fit scroll, and their
// captions are never shortened, whatever the style prefers.
QTabWidget* MakePageTabs(QWidget* page);

// Line edits become read-only and push buttons disabled; check boxes,
// radio buttons, lists and the edit boxes inside other controls stay.
void SetFormReadOnly(QWidget& form);

// The pages' pseudo-random numbers; RandomBelow(0) draws nothing and is 0.
void SeedRandom();
int RandomBelow(int n);

}  // namespace adminui
