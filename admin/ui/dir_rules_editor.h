// RDirRulesEditor: the "Dir Access" tab of the group and user pages: an
// ordered list of directory rules (path and the nine rights), the rights
// check boxes of the selected rule, and the buttons that add, edit, delete
// and move rules. The page's own rules come first and are edited; on the
// user page the rules the account inherits from its groups follow, shown
// apart (another colour, their group named) and never edited or sent.
//
// Owner: the page, which outlives it and is told of every change through
// the callbacks. User-interface thread.
#pragma once

#include <QAction>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "admin/ui/wizard_form.h"

class QCheckBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace adminui {

class RDialogs;

class RDirRulesEditor : public QWidget {
 public:
  struct Options {
    bool groupColumn = false;   // the user page's third column
    bool readOnly = false;      // a read-only administrator
    bool browse = false;        // the path question may browse (local server)
    FolderForm folders;         // what a typed or picked folder is stored as; none: as typed
    bool* executeWarned = nullptr;  // shown-once flag, kept by the page class
    std::function<void()> modified;  // a rule changed
    std::function<void()> undo;      // a read-only administrator's change: restore the page
  };
  RDirRulesEditor(QWidget* parent, RDialogs& dialogs, Options options);

  // Own entries ("path|letters"), then inherited ("path|letters|group").
  void Fill(const std::vector<std::string>& own, const std::vector<std::string>& inherited);
  // The own rules as payload texts, in list order.
  std::vector<std::string> Entries() const;
  int ownCount() const { return own_; }

  // The commands of the buttons and the pop-up menu.
  void AddRule();
  void EditRule();
  void DeleteRule();
  void MoveRule(int step);
  // A click on the rights box of a place (0-based), after it toggled.
  void RightClicked(int place);
  // Enables the boxes, buttons and actions after the selection.
  void UpdateState();

  QTreeWidget* list() const { return list_; }
  QCheckBox* rightBox(int place) const { return boxes_[place]; }
  QPushButton* upButton() const { return up_; }
  QPushButton* downButton() const { return down_; }
  QPushButton* addButton() const { return add_; }
  QPushButton* deleteButton() const { return delete_; }
  QPushButton* editButton() const { return edit_; }
  QAction* addAction() const { return addAct_; }
  QAction* deleteAction() const { return deleteAct_; }
  QAction* editAction() const { return editAct_; }

 private:
  int Selected() const;
  bool IsOwn(int index) const { return index >= 0 && index < own_; }
  QTreeWidgetItem* MakeItem(const QString& path, const QString& rights, const QString& group, bool own);
  void Select(int index);
  void ShowRights();
  bool AskPath(QString& path, bool editing);
  bool OnTab() const;

  RDialogs& dialogs_;
  Options options_;
  int own_ = 0;
  bool selecting_ = false;
  QTreeWidget* list_;
  std::array<QCheckBox*, 9> boxes_{};
  QPushButton* up_;
  QPushButton* down_;
  QPushButton* add_;
  QPushButton* delete_;
  QPushButton* edit_;
  QAction* addAct_;
  QAction* deleteAct_;
  QAction* editAct_;
};

// Splits a payload entry at '|', each field trimmed.
QStringList BarFields(const std::string& entry);
// A trailing '\' or '/' goes when the path is longer than three characters.
QString WithoutTrailingDelimiter(QString path);

}  // namespace adminui
