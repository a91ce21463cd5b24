// RPathLinkLists: a domain's virtual path mappings (physical folder, the
// folder it shows in, the name it shows as) and links (folder where the
// link shows, its name, its destination), each list with Add, Edit and
// Delete; adding and editing run a three-step wizard of question dialogs.
// Entries travel as three fields joined by '|'; both lists are kept sorted
// by their first column.
//
// The page owns the widget (a child control), fills it on reload, collects
// it on Apply and hears of every change through the modified callback. The
// dialogs outlive it. User-interface thread.
#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "admin/client/served_folder.h"
#include "admin/ui/wizard_form.h"

class QPushButton;
class QSplitter;
class QTreeWidget;

namespace adminui {

class RDialogs;

class RPathLinkLists : public QWidget {
 public:
  using Entry = std::array<QString, 3>;

  RPathLinkLists(QWidget* parent, RDialogs& dialogs);

  void SetOnModified(std::function<void()> modified) { modified_ = std::move(modified); }
  void SetReadOnly(bool on);
  // Browse buttons in the wizards: only for a node of the local server.
  void SetBrowse(bool on) { browse_ = on; }
  // What a typed or picked folder of each kind is stored as (a host path
  // in the server's drive form, or refused); unset: as typed.
  void SetFolderForms(std::function<FolderForm(ServedFolderKind)> forms) { folderForms_ = std::move(forms); }

  // Texts with fewer than three fields are not shown (and so dropped by
  // the next collection); further fields are ignored.
  void SetEntries(const std::vector<std::string>& mappings, const std::vector<std::string>& links);
  std::vector<std::string> Mappings() const;
  std::vector<std::string> Links() const;

  // Three mapping widths, three link widths (each at least 20), then the
  // links panel's height (at least 100); fewer numbers set less.
  std::vector<int> Layout() const;
  void SetLayout(const std::vector<int>& numbers);

  // The commands behind the buttons (list 0 mappings, 1 links).
  void AddEntry(int list);
  void EditEntry(int list);
  void DeleteEntry(int list);
  void UpdateActions();

  // The wizards: answers in and out; true when the last step was
  // finished, false on Cancel (answers then unchanged).
  bool RunMappingWizard(Entry& answers);
  bool RunLinkWizard(Entry& answers);

  QTreeWidget* list(int which) const { return lists_[which]; }
  QPushButton* addButton(int which) const { return addBtn_[which]; }
  QPushButton* editButton(int which) const { return editBtn_[which]; }
  QPushButton* deleteButton(int which) const { return delBtn_[which]; }
  QSplitter* splitter() const { return splitter_; }

 private:
  struct Step;
  bool RunWizard(const Step (&steps)[3], Entry& answers);
  void AddRow(int list, const Entry& entry, bool select);
  std::vector<std::string> Collect(int list) const;
  void Changed();

  RDialogs& dialogs_;
  std::function<void()> modified_;
  bool readOnly_ = false;
  bool browse_ = false;
  std::function<FolderForm(ServedFolderKind)> folderForms_;
  int panelHeight_ = 140;
  QSplitter* splitter_;
  QTreeWidget* lists_[2];
  QPushButton* addBtn_[2];
  QPushButton* editBtn_[2];
  QPushButton* delBtn_[2];
};

}  // namespace adminui
