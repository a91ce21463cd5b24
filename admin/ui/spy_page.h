// RSpyPage: one spied session on a tab of the activity page: the client's
// commands and the server's replies as they happen, the files it
// transferred and its figures. The activity page hands it the new lines
// and files of the session's RSpy record at every tick and the session's
// record whenever the users list is refilled.
//
// All spy pages of a window share one layout (file-list height, detail
// width, column widths; RPageMemory::spy): what is dragged on one reaches
// the others at the next tick (SyncLayout); the activity page keeps it in
// SpyView.
//
// Owner: the activity page's tab widget, as the tab's page; deleted with
// the activity page or by "Close Spy". User-interface thread.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "admin/ui/page_memory.h"
#include "admin/ui/session_rows.h"

class QCheckBox;
class QLabel;
class QSplitter;
class QTextEdit;
class QTreeWidget;

namespace adminui {

class RSpyPage : public QWidget {
 public:
  static constexpr int kMaxViewLines = 500;

  // shared outlives the page.
  RSpyPage(QWidget* parent, std::string session, SpyLayout& shared);

  const std::string& session() const { return session_; }
  // Adds lines from shown on (all of them with full, the view emptied
  // first); shown becomes the number of lines. Nothing while frozen,
  // unless full.
  void AddLogLines(const std::vector<std::string>& lines, std::int32_t& shown, bool full);
  void AddFileLines(const std::vector<std::string>& entries, std::int32_t& shown, bool full);
  // The labels from a session record (lowercased by the caller); a label
  // without a value is hidden, so the lines below it close up.
  void ShowUserInfo(const Fields& record);
  void SyncLayout();

  QCheckBox* freezeCheck() const { return freeze_; }
  QTextEdit* logView() const { return log_; }
  QTreeWidget* fileList() const { return files_; }
  QLabel* label(int i) const { return labels_[i]; }
  QSplitter* verticalSplitter() const { return vertical_; }
  QSplitter* horizontalSplitter() const { return horizontal_; }
  void SortFiles(int column);  // a click on a column head

 private:
  void ApplyLayout(const SpyLayout& layout);
  void Sort();

  const std::string session_;
  SpyLayout& shared_;
  QCheckBox* freeze_;
  QTextEdit* log_;
  QTreeWidget* files_;
  QSplitter* vertical_;    // log above, files below
  QSplitter* horizontal_;  // log left, labels right
  std::array<QLabel*, 11> labels_{};
  int sortColumn_ = 0;
  bool ascending_ = true;
};

// "1.000" style: seconds with three decimals, cut as transfer rates are.
QString SpySeconds(std::int64_t milliseconds);

}  // namespace adminui
