// RAdminWindow: VeltoAdmin's main window: the tree of servers, domains,
// users and groups on the left, the selected node's page on the right,
// menus, tool bar and status bar. It routes the model's administration
// messages (posted as Qt events) to the tree, the pages and the status
// bar, shows connection errors in the timed message box, and keeps its
// view, tree state and options in VeltoAdmin.ini.
//
// Closing is two-step: the first request lets the page apply its edits and
// sets a deadline 500 ms ahead; the main timer's first tick past it saves
// the view and closes for good.
//
// Owner: the program start (or a test), which also owns the model, the
// dialogs and the settings, all of which outlive the window. The window
// owns its page and the messages window. User-interface thread.
#pragma once

#include <QEvent>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "admin/ui/admin_model.h"
#include "admin/ui/node_page.h"

class QSplitter;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace adminui {

class RAdminSettings;
class RDialogs;
class RMessagesWindow;
class RServerTree;
class RStatusPanels;

// One administration message on its way to the main window.
class RAdminEvent : public QEvent {
 public:
  static QEvent::Type EventType();
  RAdminEvent(std::uint32_t message, std::int64_t wParam, std::int64_t lParam)
      : QEvent(EventType()), message(message), wParam(wParam), lParam(lParam) {}
  const std::uint32_t message;
  const std::int64_t wParam;
  const std::int64_t lParam;
};

// Makes the page of a node type into the page host.
using PageFactory = std::function<RNodeClientPanel*(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main)>;

class RAdminWindow : public QMainWindow, public RPageHost {
 public:
  // What the window asks of the rest of the program.
  struct Environment {
    // True while the single-instance event is set (tested each tick).
    std::function<bool()> instanceEventSet;
    // True while a tray program runs.
    std::function<bool()> trayRunning;
    // Ends the tray program, or starts it; empty when it is not installed.
    std::function<void(bool run)> setTrayRunning;
    // The computer's own addresses, dotted; by default its interfaces'.
    std::function<QStringList()> localAddresses;
    // Milliseconds of a steady clock.
    std::function<std::int64_t()> clock;
  };

  RAdminWindow(RAdminModel& model, RDialogs& dialogs, RAdminSettings& settings, Environment environment);
  ~RAdminWindow() override;

  // The model's Poster: posts to this window from any thread.
  Poster MakePoster();
  void RegisterPage(std::uint8_t type, PageFactory factory) { factories_[type] = std::move(factory); }

  // --- RPageHost ---------------------------------------------------------------
  RAdminModel& model() override { return model_; }
  RDialogs& dialogs() override { return dialogs_; }
  RAdminSettings& settings() override { return settings_; }
  bool UseMenuImages() const override { return menuImages_; }
  void SaveNode(std::int32_t node) override;
  void RemoveNode(std::int32_t node, bool selectNext) override;
  void RefreshNode(std::int32_t node) override;
  bool IsNameUnique(const QString& name, std::int32_t node) override;
  void ConnectServer(std::int32_t node, bool connect) override;
  void SuppressConnectErrors(bool quiet, std::int32_t node) override;
  void SetTreeState(const QString& path) override { pendingPath_ = path; }
  QMenu* EditPopup() override { return editPopup_; }
  QStringList LocalAddresses() const override { return env_.localAddresses(); }
  void SetMenuImagesOption(bool on) override;
  RPageMemory& memory() override { return memory_; }

  // --- Tree and pages -------------------------------------------------------
  void ShowNodePage(std::int32_t node);
  bool ClosePage();
  void SelectNode(std::int32_t node, bool expandParent) override;
  RNodeClientPanel* page() const { return page_; }
  RServerTree& tree() { return *tree_; }
  QTreeWidget* treeWidget() const;
  const QString& pendingPath() const { return pendingPath_; }
  // The tree's expanding event: true allows the expansion.
  bool OnExpanding(QTreeWidgetItem* item, int wish);

  // --- Ticks and idle (tests call them) -----------------------------------------
  void OnMainTimer();
  void RunIdle();

  // --- Parts for tests and captures ---------------------------------------
  RStatusPanels& statusPanels() { return *status_; }
  RMessagesWindow* messagesWindow() const { return messages_; }
  QMenuBar* mainMenu() const;
  QToolBar* mainToolBar() const { return toolBar_; }
  QAction* action(const QString& name) const;
  bool isClosing() const { return closing_; }
  std::int64_t closeDeadline() const { return closeDeadline_; }
  QWidget* leftPanel() const { return leftPanel_; }
  QWidget* rightPanel() const { return rightPanel_; }
  void ToggleLeftPanel();
  void ToggleRightPanel();

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildActions();
  void BuildMenus();
  void BuildPanels();
  void FirstShow();
  void RestoreView();
  void SaveView();
  void Route(const RAdminEvent& event);
  void OnConnectState(int state, std::int32_t server);
  void OnPayloadReady(int part, std::int32_t node);
  void OnChildrenReady(int expand, std::int32_t node);
  void OnNodeChanged(bool select, std::int32_t node);
  void OnStatus();
  void OnWizardStored(std::int64_t id);
  void OnSaveRefused(std::int64_t id);
  void OnRulesTrimmed(std::int64_t id);
  void OnReadBack(std::int32_t node);
  void UpdateTitle();
  void OnShowWindow();
  void AddOrUpdateItem(std::int32_t node, bool select);
  void UpdateStatusText(std::int32_t node);
  void AdvancePendingPath();
  // A branch's open items and selection, kept when its server's connection
  // goes (a restart after an install, a reload) and given back as the
  // branch is loaded again.
  std::optional<QString> BranchPath(const QTreeWidgetItem* item) const;
  void KeepBranch(QTreeWidgetItem* server);
  void RestoreBranch(QTreeWidgetItem* item);
  void OnTreeKey(QKeyEvent* key);
  void OnTreeRightButton(const QPoint& position);
  void ClickPopupItem(const QString& containing);
  void MergePage();
  void DropPage();
  void UnmergePage();
  void ToggleFocus();
  void SetMenuImages(bool on);
  void PressLeftButton();
  void PressRightButton();
  void SetLeftWidth(int width);
  std::int64_t Now() const { return env_.clock(); }

  RAdminModel& model_;
  RDialogs& dialogs_;
  RAdminSettings& settings_;
  Environment env_;
  std::map<std::uint8_t, PageFactory> factories_;

  QWidget* leftPanel_ = nullptr;
  QWidget* rightPanel_ = nullptr;
  QWidget* pageHost_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QToolButton* leftCollapse_ = nullptr;
  QToolButton* rightCollapse_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  QAction* pageButtonsEnd_ = nullptr;  // the page's buttons go before it
  QList<QAction*> mergedToolActions_;
  QMenu* editPopup_ = nullptr;
  std::unique_ptr<RServerTree> tree_;
  std::unique_ptr<RStatusPanels> status_;
  RMessagesWindow* messages_ = nullptr;
  RNodeClientPanel* page_ = nullptr;
  std::map<QString, QAction*> actions_;
  QTimer mainTimer_;
  QTimer idleTimer_;

  bool firstShown_ = false;
  bool closing_ = false;
  bool menuImages_ = false;
  bool quietAll_ = false;
  std::int32_t quietNode_ = -1;
  bool popupPending_ = false;
  QPoint popupPoint_;
  int rememberedLeftWidth_ = 228;
  std::int64_t closeDeadline_ = 0;
  bool instanceCloseAsked_ = false;
  int ticks_ = 0;
  bool firstRunSelected_ = false;
  bool trayRunning_ = false;
  bool treeExpandGuard_ = false;
  QString pendingPath_;
  QString caption_;  // the title without the figures
  std::map<std::int32_t, bool> loggedIn_;
  // By server node: the paths (BranchPath) of the items that were open and
  // of the one selected when its connection went; each is given back once.
  struct KeptBranch {
    std::set<QString> open;
    std::optional<QString> selected;
  };
  std::map<std::int32_t, KeptBranch> keptBranches_;
  std::int32_t branchSelected_ = 0;  // given back, selected once built
  int childrenDepth_ = 0;            // OnChildrenReady calls running
  RPageMemory memory_;
};

}  // namespace adminui
