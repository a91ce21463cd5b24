// RKillStr, RKillSelectDialog: the modal dialog behind "Kill User" on the
// activity page. It asks how to remove a session (kick only, kick and
// block the address for some minutes, kick and ban an address mask, kick
// and disable the account) and which note the server sends the user first;
// KickUserLines turns the answer into the KICKUSER request's lines.
//
// The caller owns the answer record, makes the dialog, runs it through
// RDialogs::Exec and deletes it; the dialog writes the record whenever it
// closes. User-interface thread.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

#include "admin/ui/session_rows.h"

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace adminui {

class RDialogs;

struct RKillStr {
  enum Mode : std::uint8_t { kKick = 0, kBan = 1, kBlock = 2, kDisable = 3 };
  std::uint8_t mode = kKick;
  std::int32_t minutes = 15;
  std::string ipMask;  // the session's address on entry, the IP field on exit
  std::string note;
};

class RKillSelectDialog : public QDialog {
 public:
  RKillSelectDialog(QWidget* owner, RDialogs& dialogs, RKillStr& answer);

  void done(int result) override;
  // The "Subnet" button: the address in the IP field becomes the mask of
  // its class's network.
  void NetBtnClick();

  QRadioButton* kickRadio() const { return radios_[0]; }
  QRadioButton* blockRadio() const { return radios_[1]; }
  QRadioButton* banRadio() const { return radios_[2]; }
  QRadioButton* disableRadio() const { return radios_[3]; }
  QLineEdit* timeEdit() const { return time_; }
  QLineEdit* ipEdit() const { return ip_; }
  QLineEdit* messageEdit() const { return message_; }
  QPushButton* netButton() const { return net_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  RDialogs& dialogs_;
  RKillStr& answer_;
  QRadioButton* radios_[4];
  QLineEdit* time_;
  QLineEdit* ip_;
  QLineEdit* message_;
  QPushButton* net_;
};

// The class network of an address: 10.1.2.3 -> 10.*.*.*, 150.20.1.2 ->
// 150.20.*.*, 200.1.2.3 -> 200.1.2.*; text without the needed dot comes
// back as it is (trimmed).
QString SubnetMask(const QString& address);

// KICKUSER's lines for a session record and an answer.
std::vector<std::string> KickUserLines(const Fields& session, const RKillStr& answer);

}  // namespace adminui
