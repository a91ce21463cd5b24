// RAccountIPRules: the "IP Access" tab of the group and user pages: an
// ordered list of allow and deny address rules with the editor above it
// (Deny/Allow, the pattern, Add takes the pattern in at the top, Remove
// takes the selected rule back into the editor), up and down buttons and
// in-place editing of a pattern. On the user page the rules the account
// inherits from its groups follow the own rules, shown apart with their
// group named, and are never edited or sent.
//
// Owner: the page, which outlives it. User-interface thread.
#pragma once

#include <QAction>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace adminui {

class RAccountIPRules : public QWidget {
 public:
  struct Options {
    bool groupColumn = false;
    bool readOnly = false;
    std::function<void()> modified;
  };
  RAccountIPRules(QWidget* parent, Options options);

  // Own entries ("A|pattern" or "D|pattern"), then inherited
  // ("A|pattern|group"); entries of another form are not shown.
  void Fill(const std::vector<std::string>& own, const std::vector<std::string>& inherited);
  std::vector<std::string> Entries() const;
  int ownCount() const { return own_; }

  void AddRule();
  void RemoveRule();
  void MoveRule(int step);
  void UpdateState();

  QTreeWidget* list() const { return list_; }
  QLineEdit* ruleEdit() const { return rule_; }
  QRadioButton* allowRadio() const { return allow_; }
  QRadioButton* denyRadio() const { return deny_; }
  QPushButton* addButton() const { return add_; }
  QPushButton* removeButton() const { return remove_; }
  QPushButton* upButton() const { return up_; }
  QPushButton* downButton() const { return down_; }
  QAction* addAction() const { return addAct_; }
  QAction* deleteAction() const { return deleteAct_; }

 private:
  int Selected() const;
  bool IsOwn(int index) const { return index >= 0 && index < own_; }
  QTreeWidgetItem* MakeItem(const QString& pattern, bool allow, const QString& group, bool own);
  void Select(int index);
  void Edited(QTreeWidgetItem* item, int column);
  bool OnTab() const;

  Options options_;
  int own_ = 0;
  bool filling_ = false;
  QTreeWidget* list_;
  QLineEdit* rule_;
  QRadioButton* allow_;
  QRadioButton* deny_;
  QPushButton* add_;
  QPushButton* remove_;
  QPushButton* up_;
  QPushButton* down_;
  QAction* addAct_;
  QAction* deleteAct_;
};

}  // namespace adminui
