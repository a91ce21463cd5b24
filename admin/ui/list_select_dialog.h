// RListSelectDialog: a small modal dialog that shows a list of texts and
// hands back the indexes of those the administrator selected (OK or a
// double click); Cancel hands back none. The account page picks groups
// with it. Made by its caller for one run; user-interface thread.
#pragma once

#include <QDialog>
#include <QStringList>

#include <vector>

class QListWidget;

namespace adminui {

class RListSelectDialog : public QDialog {
 public:
  RListSelectDialog(QWidget* owner, bool multiSelect, const QStringList& items, const QString& caption);

  // Ascending indexes of the selected items; empty unless closed with OK.
  const std::vector<int>& selection() const { return selection_; }
  QListWidget* list() const { return list_; }

  void done(int result) override;

 private:
  QListWidget* list_;
  std::vector<int> selection_;
};

}  // namespace adminui
