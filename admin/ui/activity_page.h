// RActivityPage: the page of a server's or a domain's activity node. It
// watches a live server: the logged-in sessions with a detail pane, the
// server's session log, the domain's log, the blocked addresses and one
// spy tab per spied session; from it the administrator kicks, messages,
// stops transfers, spies, blocks and unblocks addresses.
//
// Everything shown comes from the node's RActivityPayload, which the
// settings cache fills and which outlives the page; the page only sends
// requests and redraws the part the main window reports (PayloadReady).
// Spy lines are picked up by the one-second tick.
//
// Made by the main window for node types 6 and 10; owned by it while the
// node is shown. User-interface thread.
#pragma once

#include <QAction>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "admin/ui/node_page.h"
#include "admin/ui/session_rows.h"

class QCheckBox;
class QLabel;
class QTabWidget;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace adminui {

class RSpyPage;

class RActivityPage : public RNodeClientPanel {
 public:
  static constexpr int kMaxDomainView = 2000;
  // Reverse lookup of an address; done(name, ok) arrives later on this
  // thread, never after the page is gone.
  using Resolver = std::function<void(const QString& address, std::function<void(const QString&, bool)> done)>;

  RActivityPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);
  ~RActivityPage() override;

  void PayloadReady(int part) override;
  bool Apply() override;
  void Restore() override;
  void OnTimer() override;
  void UpdateActions() override;

  // Fills and the actions (the menus and buttons run them).
  void FillUserList();
  void FillSessionLog();
  void FillDomainLog(bool restart, bool force);
  void FillBanList();
  void ShowDetails();
  void ColumnClick(int column);
  void BanColumnClick(int column);
  void Spy();
  void CloseSpy();
  void Kill();
  void SendMessage();
  void Broadcast();
  void StopTransfer();
  void Filter();
  void Copy();
  void Clear();
  void AddBlock();
  void RemoveBlock();
  void Flush();
  void ReloadLog();
  void ReloadBanList();
  void ReloadUsers();
  // The session a transfer action acts on, or -1.
  std::int32_t GetTransferSession();

  // Tests: a clock (seconds) and a resolver in place of the real ones.
  void SetClock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }
  void SetResolver(Resolver resolver) { resolver_ = std::move(resolver); }

  // Controls, for tests and captures.
  QTabWidget* tabs() const { return tabs_; }
  QWidget* usersTab() const { return usersTab_; }
  QWidget* banTab() const { return banTab_; }
  QWidget* sessionLogTab() const { return sesLogTab_; }
  QWidget* domainLogTab() const { return domLogTab_; }
  QTreeWidget* usersList() const { return users_; }
  QTreeWidget* banList() const { return bans_; }
  QTextEdit* sessionLog() const { return sesLog_; }
  QTextEdit* domainLog() const { return domLog_; }
  QCheckBox* autoCheck() const { return autoChk_; }
  QCheckBox* autoBanCheck() const { return autoBanChk_; }
  QCheckBox* freezeCheck() const { return freezeChk_; }
  QLabel* detail(int i) const { return details_[i]; }
  QAction* action(const QString& name) const;
  RSpyPage* spyPage(const std::string& session) const;
  std::size_t spyCount() const { return spies_.size(); }
  const QString& selectedSession() const { return selected_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct SpyTab {
    std::string session;
    RSpyPage* page;
  };
  enum class Tab { kUsers, kBan, kSessionLog, kDomainLog, kSpy };

  RActivityPayload* Payload() { return model().GetActivityPayload(GetNode()); }
  void BuildActions();
  void BuildTabs();
  void ReadViewSettings();
  std::int64_t Now() const { return clock_(); }
  Tab ActiveTab() const;
  RSpyPage* ActiveSpy() const;
  int AddSpyTab(const std::string& session, const QString& user);
  void UpdateSpyTabs(bool full);
  // The record that Kill, Send Message and Stop Transfer act on; empty
  // when there is none. gone: on a spy tab whose session has left.
  Fields SessionInQuestion(bool* gone = nullptr);
  void SortUsers();
  void SortBans();
  void LogRequests();
  void StartNextHostLookup();
  void OnHostFound(const QString& address, const QString& name, bool ok);
  void Send(std::uint8_t type, std::vector<std::string> lines = {});
  QTextEdit* ActiveLog() const;

  QTabWidget* tabs_;
  QWidget* usersTab_;
  QWidget* banTab_;
  QWidget* sesLogTab_;
  QWidget* domLogTab_;
  QTreeWidget* users_;
  QTreeWidget* bans_;
  QTextEdit* sesLog_;
  QTextEdit* domLog_;
  QCheckBox* autoChk_;
  QCheckBox* autoBanChk_;
  QCheckBox* freezeChk_;
  QLabel* details_[12];
  std::vector<QAction*> actions_;
  std::vector<SpyTab> spies_;
  RTimerFormFriend timer_;
  std::function<std::int64_t()> clock_;
  Resolver resolver_;
  const int level_;
  int usersPeriod_ = 5;
  int banPeriod_ = 16;
  std::int64_t lastUsersFill_ = 0;
  std::int64_t lastBanFill_ = 0;
  bool refilling_ = false;
  QString selected_;
  bool sessionLogAsked_ = false;
  bool domainLogFirstShown_ = false;
  bool domainLogActive_ = false;
  bool lookupRunning_ = false;
  QString lookupAddress_;
  bool shown_ = false;
};

// The PageFactory of activity nodes.
RNodeClientPanel* MakeActivityPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);

}  // namespace adminui
