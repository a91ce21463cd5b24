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
#include <vector>

#include "admin/ui/node_page.h"

class QCheckBox;
class QLabel;
class QLineEdit;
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

  // Controls, for tests and captures.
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
  void BuildGeneral(QWidget* sheet);
  void BuildCertificate(QWidget* sheet);
  void BuildCache(QWidget* sheet);
  void BuildAdvanced(QWidget* sheet);
  QLineEdit* AddEdit(QWidget* parent, const char* name, int maxLength, const char* hint = nullptr);
  QCheckBox* AddCheck(QWidget* parent, const char* name, const char* caption, const char* hint = nullptr,
                      bool marks = true);
  QRadioButton* AddRadio(QWidget* parent, const char* name, const char* caption);
  bool CheckNumber(QLineEdit* edit, bool real, bool allowEmpty, bool allowNegative);
  void Changed();
  void SecurityClicked();
  void FillCacheList();
  bool RunChecks();
  void WritePayload(RServerSetupPayload& p);
  void SaveView();
  RServerSetupPayload* Payload();

  const int level_;
  QTabWidget* tabs_ = nullptr;
  QTreeWidget* cacheList_ = nullptr;
  QLabel* hitLbl_ = nullptr;
  std::vector<QLineEdit*> certEdits_;
  QAction* applyAct_;
  QAction* dividerAct_;
  QAction* flushAct_;
  QAction* refreshAct_;
  QAction* restoreAct_;
  RTimerFormFriend timer_;
  bool checkFailed_ = false;
  bool restoring_ = true;  // until built
  bool timerRunning_ = false;
  int sortColumn_ = 0;
  bool ascending_ = true;
};

RNodeClientPanel* MakeServerSetupPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);

}  // namespace adminui
