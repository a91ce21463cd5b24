// RUserPage: the page of a user node. It edits one account of a domain
// as GETUSERSETUP reports it, on six tabs: Account (name, groups,
// password, home folder, privilege, notes, expiry), General (switches,
// limits, time-outs, login message, password type), Dir Access and IP
// Access (the account's own rules, with the rules it inherits from its
// groups shown apart and never sent), UL/DL Ratios and Quota. Apply checks
// every box, writes the node's RUserSetupPayload and saves the node
// (SETUSERSETUP); the page also deletes and copies the account. The
// privileges offered are cut to what the administrator's level may grant.
//
// Made by the main window for node type 14; user-interface thread.
#pragma once

#include <QAction>

#include <map>
#include <vector>

#include "admin/ui/account_setup_page.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class RUserSetupPayload;

namespace adminui {

class RIpRuleList;
class RDirRulesEditor;

class RUserPage : public RAccountSetupPage {
 public:
  RUserPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);
  ~RUserPage() override;

  bool Apply() override;
  void Restore() override;
  void OtherNodeChanged(std::int32_t node) override;
  void UpdateActions() override;
  void DeleteItem() override;
  void CopyItem() override;
  // The group selection; it waits when the domain's groups are not loaded.
  void SelectGroups();
  // A box's exit check, as leaving the box runs it; false when refused.
  bool CheckBox(QLineEdit* box);

  // Controls, for tests and probes; the boxes by their object names.
  QLineEdit* edit(const char* name) const;
  QCheckBox* check(const char* name) const;
  QComboBox* privilegeBox() const { return privilege_; }
  QComboBox* passTypeBox() const { return passType_; }
  QPlainTextEdit* notesEdit() const { return notes_; }
  QDateEdit* expireDate() const { return expireDate_; }
  QRadioButton* ratioRadio(int mode) const { return ratioRadios_[mode - 1]; }
  QLabel* filesLabel() const { return filesLbl_; }
  QLabel* kbytesLabel() const { return kbytesLbl_; }
  QPushButton* groupsButton() const { return groupsBtn_; }
  QPushButton* quotaButton() const { return quotaBtn_; }
  RDirRulesEditor* dirRules() const { return dirRules_; }
  RIpRuleList* ipRules() const { return ipRules_; }
  bool waitingForGroups() const { return waitingGroups_; }

  struct NumberRule;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool Restoring() const override;

 private:
  // A check box bound to a switch of the payload.
  struct Switch {
    QCheckBox* box;
    bool RUserSetupPayload::*member;
  };

  RUserSetupPayload* Payload();
  QLineEdit* AddEdit(QWidget* parent, const char* name);
  QLineEdit* AddNumber(QWidget* parent, const char* name, const NumberRule& rule);
  QCheckBox* AddCheck(QWidget* parent, const char* name, const char* caption);
  QCheckBox* AddSwitch(QWidget* parent, const char* name, const char* caption, bool RUserSetupPayload::*member);
  void BuildAccountTab();
  void BuildGeneralTab();
  void BuildRatiosTab();
  void BuildQuotaTab();
  void CutPrivileges(std::uint8_t maintenance);
  void CalculateQuota();
  void WriteRatiosAndQuota(RUserSetupPayload& p);

  std::vector<Switch> switches_;
  std::map<const QLineEdit*, const NumberRule*> numbers_;
  QLineEdit* name_ = nullptr;
  QLineEdit* groups_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* home_ = nullptr;
  QCheckBox* expire_ = nullptr;
  QCheckBox* maxIpOn_ = nullptr;
  QLineEdit* maxIp_ = nullptr;
  QLineEdit* upSpeed_ = nullptr;
  QLineEdit* downSpeed_ = nullptr;
  QLineEdit* idle_ = nullptr;
  QLineEdit* session_ = nullptr;
  QLineEdit* userLimit_ = nullptr;
  QLineEdit* loginFile_ = nullptr;
  QCheckBox* ratiosOn_ = nullptr;
  QLineEdit* ratioUp_ = nullptr;
  QLineEdit* ratioDown_ = nullptr;
  QLineEdit* credit_ = nullptr;
  QCheckBox* quotaOn_ = nullptr;
  QLineEdit* currentQuota_ = nullptr;
  QLineEdit* maximumQuota_ = nullptr;
  QComboBox* privilege_ = nullptr;
  QComboBox* passType_ = nullptr;
  QPlainTextEdit* notes_ = nullptr;
  QDateEdit* expireDate_ = nullptr;
  QRadioButton* ratioRadios_[4] = {};
  QLabel* filesLbl_ = nullptr;
  QLabel* kbytesLbl_ = nullptr;
  QPushButton* groupsBtn_ = nullptr;
  QPushButton* quotaBtn_ = nullptr;
  RDirRulesEditor* dirRules_ = nullptr;
  RIpRuleList* ipRules_ = nullptr;
  bool waitingGroups_ = false;
  bool checkFailed_ = false;
  bool restoring_ = false;   // the boxes are being filled: no change
  bool validating_ = false;  // a box's check runs; its message may be open
};

RNodeClientPanel* MakeUserPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);

}  // namespace adminui
