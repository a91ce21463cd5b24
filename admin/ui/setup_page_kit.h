// The small pieces the setup pages share: reporting a refused field
// (warning beep, error box, the field's tab to the front, its text
// selected and focused), trimming a box in place, a process-wide flag held
// for a scope, one wizard step from three numbered texts, and a node list
// filled from a node's children. User-interface thread.
#pragma once

#include <QListWidget>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>

#include "admin/client/served_folder.h"
#include "admin/ui/node_page.h"
#include "admin/ui/wizard_form.h"

class QAction;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace adminui {

// Sets flag for its lifetime. Given the flag's owner, a scope held across
// a modal question leaves the flag alone when the owner went meanwhile.
class RFlagScope {
 public:
  explicit RFlagScope(bool& flag, QObject* owner = nullptr) : flag_(flag), owner_(owner), owned_(owner != nullptr) {
    flag_ = true;
  }
  ~RFlagScope() {
    if (!owned_ || owner_) flag_ = false;
  }
  RFlagScope(const RFlagScope&) = delete;
  RFlagScope& operator=(const RFlagScope&) = delete;

 private:
  bool& flag_;
  const QPointer<QObject> owner_;
  const bool owned_;
};

// The box's text trimmed, written back when it changed.
QString TrimBox(QLineEdit* edit);
// Makes the tab holding control the current one.
void ShowPageOfControl(QTabWidget* tabs, QWidget* control);
// Beep and error box with text, then the field's tab, selection and focus.
void RefuseField(RPageHost& main, QTabWidget* tabs, QLineEdit* edit, const QString& text, bool select = true);

// The Apply and Restore buttons under a setup page's tabs, each enabled
// with its action; restoreButton, when given, receives the Restore button.
QHBoxLayout* ApplyRestoreButtons(QWidget* page, QAction* apply, QAction* restore,
                                 QPushButton** restoreButton = nullptr);
// A row that starts where a check box's caption starts: for what sits
// below a check box and goes with it.
QHBoxLayout* IndentedRow(const QWidget& page);
// An edit box of a setup page with its name, hint and the main window's
// edit pop-up menu; filter sees its focus changes.
QLineEdit* MakePageEdit(QWidget* parent, QObject* filter, RPageHost& main, const char* name, const char* hint);
// At most length characters typed; the page itself may show more (a
// speed of 100 bytes per second shows as 0.09765625).
void LimitTyping(QLineEdit* edit, int length);
// A list page's one tab holding its list (list mode, wrapping).
QListWidget* MakeListTab(QWidget* page, const char* caption, const char* listName, const char* hint);
// Insert and Delete for a list page's New and Delete, active within it.
void AddNewDeleteKeys(QWidget* page, QAction* newAct, QAction* deleteAct);

// One wizard step: caption, question and field label are the three texts;
// answer is read and written back. kYes (Next or Finish), kNo (Previous)
// or kCancel. A secret answer is typed without echo. The owner may be
// deleted while the step is open: callers check it before going on.
// A folder picked in the step goes through folders when given.
int AskWizardStep(RPageHost& main, QWidget* owner, const std::array<int, 3>& texts, QString& answer,
                  unsigned options, const QStringList* choices = nullptr, bool secret = false,
                  const FolderForm& folders = {});

// A home or an access rule's folder typed or picked for an account under
// node, in the form the server stores it (served_folder.h): a host path
// through the drive table of the node's server when the model knows it.
RServedFolder JudgeServedFolder(const RAdminModel& model, std::int32_t node, const QString& typed,
                                ServedFolderKind kind);
// The title of the picker of a folder of the kind.
QString FolderPickerTitle(ServedFolderKind kind);
// The same as a wizard step's folder form.
FolderForm ServedFolderForm(const RAdminModel& model, std::int32_t node, ServedFolderKind kind);
inline std::array<int, 3> Texts3(int first) { return {first, first + 1, first + 2}; }

// A new node's wizard loop after one step's answer: kStop when the window
// closed (alive false) or on Cancel, which removes the half-made node;
// kAsk after Previous (one step back, its stored answer shown) or anything
// but Next; kCheck after Next, for the caller to check and take the answer.
// repeat says whether the next ask shows the refused answer again.
enum class WizardMove { kStop, kAsk, kCheck };
WizardMove AfterWizardStep(RPageHost& main, bool alive, std::int32_t node, int result, int& step, bool& repeat);

// A list page's list: one item per child of node (caption the name, the
// child's node id as data), sorted by caption, image by the child.
void FillNodeList(QListWidget* list, RAdminModel& model, std::int32_t node,
                  const std::function<int(std::int32_t child)>& image);
// The node id of the list's selected item; 0 when none.
std::int32_t SelectedNode(const QListWidget* list);

}  // namespace adminui
