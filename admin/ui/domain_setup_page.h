// RDomainSetupPage: the page of a domain's settings node. It edits the
// domain's reply texts, message files, logging switches and log file,
// the downloads free of ratios, the user limit, the account cache's
// lifetime, the passive-mode address and the domain options, with the IP
// access rules (RIpRuleList) and the virtual paths and links
// (RPathLinkLists) as child widgets. Apply writes the node's
// RDomainSetupPayload and saves the node (SETDOMAINSETUP).
//
// Made by the main window for node type 9; the page host and its model,
// dialogs and settings outlive it. User-interface thread.
#pragma once

#include <QAction>

#include <array>
#include <string>
#include <vector>

#include "admin/ui/node_page.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QTabWidget;
class RDomainSetupPayload;

namespace adminui {

class RIpRuleList;
class RPathLinkLists;

class RDomainSetupPage : public RNodeClientPanel {
 public:
  RDomainSetupPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);
  ~RDomainSetupPage() override;

  bool Apply() override;
  void Restore() override;
  void UpdateActions() override;

  // Commands.
  void AddFreeFile();
  void RemoveFreeFile();
  // Ctrl+Alt+V on the Logging tab: shows or hides the admin-activity pair.
  void ToggleAdminActivity();
  // The browse button beside edit: picks a file and, for a message file,
  // opens it in the desktop's editor.
  void BrowseFor(QLineEdit* edit);

  // A box's exit check, as leaving the box runs it; false when refused.
  bool CheckNumber(QLineEdit* edit);
  bool CheckPassiveAddress();
  bool CheckMessageFile(QLineEdit* edit);

  // Controls, for tests and captures; the boxes by their object names.
  QTabWidget* tabs() const { return tabs_; }
  QLineEdit* edit(const char* objectName) const;
  QCheckBox* check(const char* objectName) const;
  QRadioButton* rotation(int index) const { return rotation_[index]; }
  QTableWidget* messageGrid() const { return grid_; }
  QListWidget* freeFiles() const { return freeFiles_; }
  RIpRuleList* ipRules() const { return ipRules_; }
  RPathLinkLists* pathLinks() const { return pathLinks_; }
  QAction* applyAct() const { return applyAct_; }
  QAction* restoreAct() const { return restoreAct_; }
  QAction* removeFreeAct() const { return removeFreeAct_; }
  QAction* browseAct() const { return browseAct_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Switch;
  // A box holding a file name, bound to its text in the payload.
  struct FileBox {
    QLineEdit* RDomainSetupPage::*box;
    std::string RDomainSetupPayload::*key;
  };
  static const std::array<FileBox, 5>& FileBoxes();
  void BuildGeneral();
  void BuildMessages();
  void BuildLogging();
  void BuildRatios();
  void BuildAdvanced();
  QCheckBox* AddSwitch(QWidget* parent, const char* name, const char* caption, bool RDomainSetupPayload::*key);
  QLineEdit* AddEdit(QWidget* parent, const char* name, int maxLength);
  QPushButton* AddBrowse(QWidget* parent, QLineEdit* edit);
  void Changed();
  bool RunExitCheck(QWidget* focused);
  void Reject(QLineEdit* edit, int text);
  void UpdateDependents();
  void SaveLayout();
  RDomainSetupPayload* Payload();

  const int level_;
  const bool readOnly_;
  bool reloading_ = false;     // the boxes are being filled: no change, no nested reload
  bool checkRunning_ = false;  // a box's check runs; its message may be open
  bool warned_ = false;
  QTabWidget* tabs_;
  QWidget* loggingTab_ = nullptr;
  std::vector<Switch> switches_;
  QLineEdit* maxUsers_ = nullptr;
  QLineEdit* signOn_ = nullptr;
  QLineEdit* signOff_ = nullptr;
  QLineEdit* dirChange_ = nullptr;
  QLineEdit* dirChange2_ = nullptr;
  QLineEdit* logFile_ = nullptr;
  QLineEdit* dontLog_ = nullptr;
  QLineEdit* ttl_ = nullptr;
  QLineEdit* pasvIp_ = nullptr;
  QCheckBox* passEncrypt_ = nullptr;
  QCheckBox* mdtm_ = nullptr;
  QCheckBox* pastOnly_ = nullptr;
  QCheckBox* passive_ = nullptr;
  QRadioButton* rotation_[5] = {};
  QTableWidget* grid_ = nullptr;
  QListWidget* freeFiles_ = nullptr;
  RIpRuleList* ipRules_ = nullptr;
  RPathLinkLists* pathLinks_ = nullptr;
  QCheckBox* maintScreen_ = nullptr;
  QCheckBox* maintFile_ = nullptr;
  QCheckBox* odbcScreen_ = nullptr;
  QCheckBox* odbcFile_ = nullptr;
  QPushButton* applyBtn_;
  QPushButton* restoreBtn_;
  QAction* applyAct_;
  QAction* restoreAct_;
  QAction* removeFreeAct_;
  QAction* browseAct_;
};

// The PageFactory of domain settings nodes.
RNodeClientPanel* MakeDomainSetupPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);

}  // namespace adminui
