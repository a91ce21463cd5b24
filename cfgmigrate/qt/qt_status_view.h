// QtStatusView: the converter's status window as a small Qt window, centred
// on the screen and kept above other windows: two text lines, the task and
// overall bars with their percentages, and the hint "Press ESCAPE to
// cancel".
//
// The converter runs no event loop: the window is repainted when the state
// changes, and input (Escape) is taken when the converter asks for a
// cancel. When the calling program has no QApplication, Open makes one and
// Close removes it. Ctrl-C on the terminal the program runs in counts as
// Escape. The message boxes run through a BoxRunner, which tests replace to
// answer them headless. Made and used on the thread that converts (the
// program's main thread).
#pragma once

#include <QMessageBox>
#include <functional>
#include <memory>

#include "cfgmigrate/status_window.h"
#include "platform/console.h"

class QApplication;
class QLabel;
class QProgressBar;
class QWidget;

class QtStatusView : public StatusView {
 public:
  // Runs a modal box; returns the button chosen.
  using BoxRunner = std::function<QMessageBox::StandardButton(QMessageBox&)>;

  explicit QtStatusView(BoxRunner runBox = nullptr);
  ~QtStatusView() override;

  bool Open() override;
  void Close() override;
  void Show(const StatusState& state) override;
  bool TakeEscape() override;
  bool AskCancel() override;
  void ShowError(const std::string& message) override;

  // The open window, or null.
  QWidget* window() const;

 private:
  class EscapeFilter;
  struct Controls;

  bool EnsureApplication();
  void DropApplication();

  BoxRunner runBox_;
  std::unique_ptr<QApplication> app_;  // only when this view made it
  std::unique_ptr<Controls> controls_;
  std::unique_ptr<EscapeFilter> filter_;
  std::unique_ptr<plat::ConsoleBreakWatch> breaks_;
};
