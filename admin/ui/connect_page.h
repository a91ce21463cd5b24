// RConnectPage, RStopSelectDialog: the page of a server node. For a remote
// server it edits how the program reaches that server (name, address,
// port, account, password with its save choice, SSL), connects and
// disconnects, removes the server from the list, shows its state and lets
// a System administrator stop it or take it offline. For the local server
// it shows whether the server on this computer runs, starts and stops it,
// and installs or removes it as the system service.
//
// Made by the main window for node types 2 and 3; reads and writes the
// node's RServerPayload. Its timer refreshes the state about once a second.
// User-interface thread.
#pragma once

#include <QAction>
#include <QDialog>

#include "admin/ui/node_page.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace adminui {

// How a connected server is to be stopped: 1 now, 2 after the users, 3
// after the transfers, 4 offline, 5 cancel a stop or go online; 0 none.
class RStopSelectDialog : public QDialog {
 public:
  RStopSelectDialog(QWidget* parent, bool remoteWarning);
  int Mode() const;
  QRadioButton* radio(int mode) const { return radios_[mode - 1]; }

 private:
  QRadioButton* radios_[5];
};

class RConnectPage : public RNodeClientPanel {
 public:
  // The forms' stars for a kept password.
  static constexpr char kStars[] = "************";

  RConnectPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);
  ~RConnectPage() override;

  bool Apply() override;
  void Restore() override;
  void OnTimer() override;
  void UpdateActions() override;
  // The LED, state text and buttons after the state of the server.
  void UpdateServerState();
  int serverState() const { return state_; }

  // Commands (the buttons and actions run them).
  void Connect();
  void Disconnect();
  void Delete();
  void Start();
  void Stop();
  void ServiceClicked();
  // The model's reason for a failed local action, else UiText(fallback).
  QString LocalFailure(int fallback);
  // The local server's port and password as its settings file holds them.
  void ReloadLocalEntry();

  // Controls, for tests and captures.
  QLineEdit* nameEdit() const { return nameEdit_; }
  QLineEdit* siteEdit() const { return siteEdit_; }
  QLineEdit* userEdit() const { return userEdit_; }
  QLineEdit* passEdit() const { return passEdit_; }
  QLineEdit* portEdit() const { return portEdit_; }
  QCheckBox* passChk() const { return passChk_; }
  QCheckBox* sslChk() const { return sslChk_; }
  QCheckBox* serviceChk() const { return serviceChk_; }
  QLabel* stateLabel() const { return stateLbl_; }
  QPushButton* startButton() const { return startBtn_; }
  QPushButton* stopButton() const { return stopBtn_; }
  QAction* connectAct() const { return connectAct_; }
  QAction* disconnectAct() const { return disconAct_; }
  QAction* applyAct() const { return applyAct_; }
  QAction* restoreAct() const { return restoreAct_; }
  QAction* deleteAct() const { return deleteAct_; }
  int forcedStopCountdown() const { return countdown_; }
  // The first-run setup's step: 0 at creation, -1 once it is finished.
  int firstRunStep() const { return firstRun_; }
  // A box's exit check, as leaving the box runs it; false when refused.
  bool ValidateName();
  bool ValidateSite();
  bool ValidateUser();
  bool ValidatePort();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void Reject(QLineEdit* edit, int text, bool select);
  RServerPayload* Payload() { return model().GetServerPayload(GetNode()); }
  // One tick of the first-run setup.
  void RunFirstRunStep();
  // Ends a first run that could not start or reach the server, with why.
  void GiveUpFirstRun(const QString& why);
  void SetBusy(bool busy);

  const bool local_;
  QTabWidget* tabs_;
  QLineEdit* nameEdit_;
  QLineEdit* siteEdit_;
  QLineEdit* userEdit_;
  QLineEdit* passEdit_;
  QLineEdit* portEdit_;
  QCheckBox* passChk_;
  QCheckBox* sslChk_;
  QCheckBox* serviceChk_;
  QFrame* rule_;
  QLabel* led_;
  QLabel* stateLbl_;
  QPushButton* startBtn_;
  QPushButton* stopBtn_;
  QAction* applyAct_;
  QAction* connectAct_;
  QAction* disconAct_;
  QAction* deleteAct_;
  QAction* restoreAct_;
  RTimerFormFriend timer_;
  bool validationFailed_ = false;
  int countdown_ = -1;
  int firstRun_ = 0;
  // Within a first-run step: ticks waited for the daemon or the connection.
  int firstRunTicks_ = 0;
  int firstRunPhase_ = 0;
  // Set while a first-run question or its error box is open, so that ticks
  // arriving in its modal loop return at once.
  bool wizardOpen_ = false;
  int firstRunRetries_ = 0;  // start-and-connect attempts
  QString firstRunDomain_;   // the domain it made
  // A box's check runs; Apply waits while its message is open.
  bool validatorRunning_ = false;
  bool busy_ = false;
  int state_ = 0;
};

// The PageFactory of server nodes.
RNodeClientPanel* MakeConnectPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);

}  // namespace adminui
