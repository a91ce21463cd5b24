// RServerSetupPage: the page of a server's settings node. It edits the
// server-wide options (speed and user limits, anti-hammer blocking, file
// sharing of uploads and downloads, listing mask, passive port range,
// socket options, the security switch, the subject of the server's TLS
// certificate, the listing cache) and watches the server's listing cache:
// hit rate and contents, refreshed on demand or every 10 seconds, flushed
// on demand. Apply writes the node's RServerSetupPayload and saves the node
// (SETSERVERSETUP).
//
// Made by the main window for node type 4; the payload is the cache's.
// User-interface thread.
#pragma once

#include <QAction>

#include <map>
#include <vector>

#include "admin/ui/node_page.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class RServerSetupPayload;

namespace adminui {

class RServerSetupPage : public RNodeClientPanel {
 public:
  RServerSetupPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);
  ~RServerSetupPage() override;

  void PayloadReady(int part) override;
  void Restore() override;
  bool Apply() override;
  void OnTimer() override;
  void UpdateActions() override;

  void Flush();
  void RefreshCache();
  void SortCacheList(int column);

  // The boxes' exit checks, as leaving a box runs them; false when refused.
  bool CheckSpeed(QLineEdit* edit);     // speeds and passive ports: blank or a number
  bool CheckWhole(QLineEdit* edit);     // users and socket buffers: blank or a whole number
  bool CheckPositive(QLineEdit* edit);  // counts and times: a whole number of at least 1
  void NormaliseMask();
  bool CheckCertificate(QLineEdit* edit);

  // Controls, for tests and captures; the boxes by their object names.
  QTabWidget* tabs() const { return tabs_; }
  QLineEdit* edit(const char* name) const;
  QCheckBox* check(const char* name) const;
  QRadioButton* radio(const char* name) const;
  QTreeWidget* cacheList() const { return cacheList_; }
  QLabel* hitLabel() const { return hitLbl_; }
  QAction* applyAct() const { return applyAct_; }
  QAction* restoreAct() const { return restoreAct_; }
  QAction* flushAct() const { return flushAct_; }
  QAction* refreshAct() const { return refreshAct_; }
  bool timerRunning() const { return timerRunning_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // How a box is checked when it is left.
  enum class Rule { kSpeed, kWhole, kPositive, kMask, kCertificate };
  // A check box bound to a switch of the payload.
  struct Switch {
    QCheckBox* box;
    bool RServerSetupPayload::*member;
  };

  void BuildGeneral(QWidget* sheet);
  void BuildCertificate(QWidget* sheet);
  void BuildCache(QWidget* sheet);
  void BuildAdvanced(QWidget* sheet);
  QLineEdit* AddEdit(QWidget* parent, const char* name, int maxLength, Rule rule, const char* hint = nullptr);
  QCheckBox* AddCheck(QWidget* parent, const char* name, const char* caption, const char* hint = nullptr);
  QCheckBox* AddSwitch(QWidget* parent, const char* name, const char* caption, bool RServerSetupPayload::*member,
                       const char* hint = nullptr);
  QRadioButton* AddRadio(QWidget* parent, const char* name, const char* caption);
  bool RunRule(QLineEdit* edit, Rule rule);
  bool CheckNumber(QLineEdit* edit, bool real, bool allowEmpty, bool allowNegative);
  void Changed();
  void SecurityClicked();
  void FillCacheList();
  bool RunChecks();
  void WritePayload(RServerSetupPayload& p);
  bool CertificateTyped() const;
  void SaveView();
  RServerSetupPayload* Payload();

  const int level_;
  QTabWidget* tabs_ = nullptr;
  QWidget* cacheTab_ = nullptr;
  QWidget* cacheArea_ = nullptr;  // what the cache switch dims
  QTreeWidget* cacheList_ = nullptr;
  QLabel* hitLbl_ = nullptr;
  std::vector<Switch> switches_;
  std::map<const QLineEdit*, Rule> rules_;
  QLineEdit* upSpeed_ = nullptr;
  QLineEdit* downSpeed_ = nullptr;
  QLineEdit* maxUsers_ = nullptr;
  QCheckBox* hammer_ = nullptr;
  QLineEdit* hammerTimes_ = nullptr;
  QLineEdit* hammerPeriod_ = nullptr;
  QLineEdit* hammerBlock_ = nullptr;
  std::vector<QLineEdit*> certEdits_;  // in the order of their rows
  QLineEdit* country_ = nullptr;
  QCheckBox* cacheEnable_ = nullptr;
  QLineEdit* cacheSize_ = nullptr;
  QLineEdit* cacheTime_ = nullptr;
  QCheckBox* autoRefresh_ = nullptr;
  QCheckBox* security_ = nullptr;
  QLineEdit* packetTimeOut_ = nullptr;
  QLineEdit* dirMask_ = nullptr;
  QLineEdit* pasvLow_ = nullptr;
  QLineEdit* pasvHigh_ = nullptr;
  QLineEdit* sendBuffer_ = nullptr;
  QLineEdit* receiveBuffer_ = nullptr;
  QRadioButton* uploadRead_ = nullptr;
  QRadioButton* uploadNone_ = nullptr;
  QRadioButton* uploadFull_ = nullptr;
  QRadioButton* downloadFull_ = nullptr;
  QRadioButton* downloadRead_ = nullptr;
  QPushButton* restoreBtn_ = nullptr;
  QAction* applyAct_;
  QAction* dividerAct_;
  QAction* flushAct_;
  QAction* refreshAct_;
  QAction* restoreAct_;
  RTimerFormFriend timer_;
  bool checkFailed_ = false;
  bool checkRunning_ = false;  // a box's check runs; its message may be open
  bool restoring_ = true;      // until built
  bool timerRunning_ = false;
  int sortColumn_ = 0;
  bool ascending_ = true;
};

RNodeClientPanel* MakeServerSetupPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);

}  // namespace adminui
