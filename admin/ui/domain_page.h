// RDomainPage: the page of a domain node: the domain's name, listening
// address and port, storage, SSL mode and dynamic-DNS name; for a domain
// kept in an ODBC data source also the coupling to that source and the SQL
// templates. It shows whether the domain is online and puts it online or
// offline, reloads an ODBC domain's accounts and deletes the domain. Apply
// writes the node's RDomainPayload and saves the node (SETDOMAIN).
//
// Made by the main window for node type 8; the payload is the cache's.
// User-interface thread.
#pragma once

#include <QAction>

#include "admin/ui/node_page.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableWidget;
class RDomainPayload;

namespace adminui {

// Whether address and port are free on the server of domain: no other
// domain there has the same address text and port, and they are not
// 127.0.0.1 with the port of this program's own administration connection.
bool IsDomainAddressFree(RAdminModel& model, std::int32_t domain, const std::string& address, int port);

class RDomainPage : public RNodeClientPanel {
 public:
  RDomainPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);

  void Restore() override;
  bool Apply() override;
  void UpdateActions() override;

  void Delete();
  void PutOnline(bool online);
  void ReloadOdbc();

  // The boxes' exit checks; false when refused.
  bool CheckName();
  bool CheckSite();
  bool CheckPort();

  // Controls, for tests and captures.
  QTabWidget* tabs() const { return tabs_; }
  QLineEdit* nameEdit() const { return nameEdit_; }
  QLineEdit* siteEdit() const { return siteEdit_; }
  QLineEdit* portEdit() const { return portEdit_; }
  QComboBox* storeBox() const { return storeBox_; }
  QComboBox* sslBox() const { return sslBox_; }
  QCheckBox* dynDnsChk() const { return dynDnsChk_; }
  QLineEdit* dynDnsNameEdit() const { return dynNameEdit_; }
  QTableWidget* odbcGrid() const { return odbcGrid_; }
  QTableWidget* templateGrid() const { return templateGrid_; }
  QLabel* stateLabel() const { return stateLbl_; }
  QPushButton* startButton() const { return startBtn_; }
  QPushButton* stopButton() const { return stopBtn_; }
  QAction* applyAct() const { return applyAct_; }
  QAction* deleteAct() const { return deleteAct_; }
  QAction* reloadAct() const { return reloadAct_; }
  int onlineState() const { return drawnState_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildDomainTab(QWidget* sheet);
  void BuildOdbcTab(QWidget* sheet);
  void BuildDnsTab(QWidget* sheet);
  void Changed();
  void SslChanged();
  void GridEdited(QTableWidget* grid, int row, int column);
  void ShowGrid(bool coupling);
  void FitGrids();
  std::string EnteredAddress() const;
  bool AddressTaken(QLineEdit* focus);
  std::string GridValue(const RDomainPayload& p, bool templates, int row) const;
  RDomainPayload* Payload();

  const bool local_;
  const int level_;
  QTabWidget* tabs_ = nullptr;
  QWidget* odbcTab_ = nullptr;
  QWidget* dnsTab_ = nullptr;
  QLineEdit* nameEdit_ = nullptr;
  QLineEdit* siteEdit_ = nullptr;
  QLineEdit* portEdit_ = nullptr;
  QComboBox* storeBox_ = nullptr;
  QComboBox* sslBox_ = nullptr;
  QCheckBox* dynDnsChk_ = nullptr;
  QLabel* led_ = nullptr;
  QLabel* stateLbl_ = nullptr;
  QPushButton* startBtn_ = nullptr;
  QPushButton* stopBtn_ = nullptr;
  QRadioButton* couplingRadio_ = nullptr;
  QRadioButton* templateRadio_ = nullptr;
  QLabel* couplingLbl_ = nullptr;
  QLabel* templateLbl_ = nullptr;
  QTableWidget* odbcGrid_ = nullptr;
  QTableWidget* templateGrid_ = nullptr;
  QPushButton* reloadBtn_ = nullptr;
  QLineEdit* dynNameEdit_ = nullptr;
  QLineEdit* dynIpEdit_ = nullptr;
  QAction* applyAct_;
  QAction* deleteAct_;
  QAction* reloadAct_;
  QAction* restoreAct_;
  bool checkFailed_ = false;
  bool restoring_ = true;       // until built, and while the boxes are filled
  bool checkRunning_ = false;  // a box's check runs; its message may be open
  int drawnState_ = 0;
};

RNodeClientPanel* MakeDomainPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);

}  // namespace adminui
