// RIpRuleList: the IP Access tab's ordered allow and deny address rules,
// shared by the domain settings page and the group and user pages. The list
// order is the order in which the server tests the rules; it is kept exactly
// as the administrator arranges it. Rules travel as "A|address" or
// "D|address". On the user page the rules the account inherits from its
// groups follow the own rules, shown apart with their group named, and are
// never edited, moved or returned by Rules().
//
// The page owns the widget (a child control), fills it on reload, collects
// it on Apply and hears of every change through the modified callback.
// User-interface thread.
#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QAction;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace adminui {

class RIpRuleList : public QWidget {
 public:
  explicit RIpRuleList(QWidget* parent);

  // Called after every change the administrator makes.
  void SetOnModified(std::function<void()> modified) { modified_ = std::move(modified); }
  // Read-only: nothing can be added, removed, moved or edited.
  void SetReadOnly(bool on);
  // Adds the Group column that names where an inherited rule comes from.
  void ShowGroupColumn();
  // The commands act only while the widget is shown in its window (its tab
  // is the current one), so a shortcut never edits a hidden list.
  void SetOnlyWhileShown(bool on) { onlyWhileShown_ = on; }

  // Texts whose first field is not exactly "A" or "D", or that have no
  // address field, are not shown (and so dropped by the next Rules()).
  // Inherited rules ("A|address|group") are shown only with the Group column.
  void SetRules(const std::vector<std::string>& rules, const std::vector<std::string>& inherited = {});
  // The own rules only.
  std::vector<std::string> Rules() const;
  int ownCount() const { return own_; }

  // The two column widths, each at least 20 when set.
  std::vector<int> ColumnWidths() const;
  void SetColumnWidths(const std::vector<int>& widths);

  // The commands behind the buttons.
  void Add();
  void Remove();
  void MoveUp();
  void MoveDown();
  // Enables the buttons after the edit box and the selection.
  void UpdateActions();

  // Controls, for tests, captures and the pages' layouts.
  QTreeWidget* list() const { return list_; }
  QLineEdit* ruleEdit() const { return ruleEdit_; }
  QRadioButton* allowRadio() const { return allowRadio_; }
  QRadioButton* denyRadio() const { return denyRadio_; }
  QPushButton* addButton() const { return addBtn_; }
  QPushButton* removeButton() const { return removeBtn_; }
  QPushButton* upButton() const { return upBtn_; }
  QPushButton* downButton() const { return downBtn_; }
  QAction* addAction() const { return addAct_; }
  QAction* deleteAction() const { return deleteAct_; }

 private:
  QTreeWidgetItem* NewRow(const QString& address, bool allow, const QString& group = {}, bool own = true) const;
  // The selected row's index when it is an own rule, else -1.
  int SelectedOwn() const;
  bool Blocked() const;
  void Move(int by);
  void Edited(QTreeWidgetItem* item, int column);
  void Changed();

  std::function<void()> modified_;
  bool readOnly_ = false;
  bool filling_ = false;
  bool onlyWhileShown_ = false;
  int own_ = 0;
  QTreeWidget* list_;
  QLineEdit* ruleEdit_;
  QRadioButton* allowRadio_;
  QRadioButton* denyRadio_;
  QPushButton* addBtn_;
  QPushButton* removeBtn_;
  QPushButton* upBtn_;
  QPushButton* downBtn_;
  QAction* addAct_;
  QAction* deleteAct_;
};

}  // namespace adminui
