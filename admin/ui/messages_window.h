// RMessagesWindow: the one window that shows the users' messages to the
// administrator, three lines each (when, domain and server; who and what;
// a blank line), marks new ones for the status bar, and replies to a
// sender, broadcasts to all users, cuts, copies and clears messages.
//
// The messages are the model's (GetMessages): what Cut, Clear and the
// 1000-line limit take out of the view is erased there too. Created hidden
// by the main window at its first show and kept until the program ends;
// its place is kept as [GLOBAL] MessageView. User-interface thread.
#pragma once

#include <QAction>
#include <QTimer>
#include <QWidget>

#include <cstdint>

#include "admin/ui/admin_model.h"

class QTextEdit;
class QToolBar;
class QLineEdit;

namespace adminui {

class RAdminSettings;
class RDialogs;

class RMessagesWindow : public QWidget {
 public:
  static constexpr int kMaxLines = 1000;

  RMessagesWindow(QWidget* parent, RAdminModel& model, RDialogs& dialogs, RAdminSettings& settings);
  ~RMessagesWindow() override;

  bool HasLines() const { return shown_ > 0; }
  bool HasNewMessages() const { return newMessages_; }
  bool IsInFront() const;
  void SetMenuImages(bool on);
  // One timer step: appends the messages that came in since the last.
  void Tick();
  QTextEdit* view() const { return view_; }
  int shownCount() const { return shown_; }

  QAction* cutAct() const { return cutAct_; }
  QAction* copyAct() const { return copyAct_; }
  QAction* clearAct() const { return clearAct_; }
  QAction* replyAct() const { return replyAct_; }
  QAction* replyAllAct() const { return replyAllAct_; }
  // The actions' update, as the idle update runs it.
  void UpdateActions();
  // Replies to the message at the caret (a double click does the same).
  void Reply();
  void Broadcast();
  void Cut();
  void Clear();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Place();
  void Append();
  int CaretMessage() const;
  static QString MessageLines(const RSysopMes& message);

  RAdminModel& model_;
  RDialogs& dialogs_;
  RAdminSettings& settings_;
  QTextEdit* view_;
  QToolBar* toolBar_;
  QAction* cutAct_;
  QAction* copyAct_;
  QAction* clearAct_;
  QAction* replyAct_;
  QAction* replyAllAct_;
  QTimer timer_;
  int shown_ = 0;
  bool newMessages_ = false;
  std::int64_t lastReleaseMs_ = -1;
};

}  // namespace adminui
