/*
 * Builds the widgets that setup pages have in common and carries the steps of their wizards. A
 * wizard loop asks through AskWizardStep and hands the result to AfterWizardStep, which tells the
 * caller to stop, ask again or check the answer. Folders typed or picked go through
 * JudgeServedFolder, either directly or wrapped by ServedFolderForm for use inside a step. Nothing
 * is stored here between calls: the widgets belong to their Qt parents, while the layouts of
 * ApplyRestoreButtons and IndentedRow are returned without a parent for the caller to insert.
 */
#include "admin/ui/setup_page_kit.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QValidator>
#include <QVBoxLayout>

#include <algorithm>

#include "admin/ui/admin_icons.h"
#include "admin/ui/dialogs.h"
#include "admin/ui/ui_texts.h"
#include "admin/ui/wizard_form.h"

namespace adminui {

QString TrimBox(QLineEdit* edit) {
  const QString text = edit->text().trimmed();
  // Writing only on a real change spares the box a needless change signal and leaves the cursor
  // where it was.
  if (text != edit->text()) edit->setText(text);
  return text;
}

void ShowPageOfControl(QTabWidget* tabs, QWidget* control) {
  // A null tabs ends the loop at once, so pages without tabs may call this too. A control that
  // lies on none of the tabs leaves the current one as it is.
  for (int i = 0; tabs && i < tabs->count(); ++i) {
    if (tabs->widget(i)->isAncestorOf(control)) {
      tabs->setCurrentIndex(i);
      return;
    }
  }
}

void RefuseField(RPageHost& main, QTabWidget* tabs, QLineEdit* edit, const QString& text, bool select) {
  main.dialogs().Error(text);
  // The tab comes forward before the focus is set, so that the field is visible when it receives
  // it.
  ShowPageOfControl(tabs, edit);
  if (select) edit->selectAll();
  edit->setFocus();
}

QHBoxLayout* ApplyRestoreButtons(QWidget* page, QAction* apply, QAction* restore, QPushButton** restoreButton) {
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QAction* act : {apply, restore}) {
    auto* button = new QPushButton(act->text(), page);
    button->setObjectName(act == apply ? QStringLiteral("ApplyBtn") : QStringLiteral("RestoreBtn"));
    QObject::connect(button, &QPushButton::clicked, act, &QAction::trigger);
    // enabledChanged reports later changes only, so the present state has to be copied once by
    // hand.
    button->setEnabled(act->isEnabled());
    QObject::connect(act, &QAction::enabledChanged, button, &QWidget::setEnabled);
    buttons->addWidget(button);
    if (act == restore && restoreButton) *restoreButton = button;
  }
  return buttons;
}

QHBoxLayout* IndentedRow(const QWidget& page) {
  auto* row = new QHBoxLayout;
  row->addSpacing(page.style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                  page.style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing));
  return row;
}

QLineEdit* MakePageEdit(QWidget* parent, QObject* filter, RPageHost& main, const char* name, const char* hint) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromUtf8(name));
  if (hint) e->setToolTip(QString::fromUtf8(hint));
  e->installEventFilter(filter);
  e->setContextMenuPolicy(Qt::CustomContextMenu);
  // The edit is the connection's context, so the handler goes when the edit does; main is held by
  // reference and must outlive it. Without a pop-up from main, a right click shows nothing, since
  // the custom policy also turns off Qt's own menu.
  QObject::connect(e, &QWidget::customContextMenuRequested, e, [&main, e](const QPoint& at) {
    if (QMenu* popup = main.EditPopup()) popup->popup(e->mapToGlobal(at));
  });
  return e;
}

namespace {

// A validator is used because QLineEdit's own maximum length would also cut text set by the
// program. With a length of 3, a typed fourth character is refused, while setText may still show
// ten.
class RTypedLength : public QValidator {
 public:
  RTypedLength(int length, QObject* parent) : QValidator(parent), length_(length) {}
  State validate(QString& input, int&) const override { return input.size() <= length_ ? Acceptable : Invalid; }

 private:
  const int length_;
};

}  // namespace

// setValidator takes no ownership; making the edit the parent is what frees the validator.
void LimitTyping(QLineEdit* edit, int length) { edit->setValidator(new RTypedLength(length, edit)); }

QListWidget* MakeListTab(QWidget* page, const char* caption, const char* listName, const char* hint) {
  // Installs the page's layout, so page must not have one yet.
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(6, 6, 6, 6);
  auto* tabs = MakePageTabs(page);
  outer->addWidget(tabs);
  auto* list = new QListWidget(tabs);
  list->setObjectName(QString::fromUtf8(listName));
  list->setFlow(QListView::TopToBottom);
  list->setWrapping(true);
  list->setResizeMode(QListView::Adjust);
  list->setToolTip(QString::fromUtf8(hint));
  tabs->addTab(list, QString::fromUtf8(caption));
  return list;
}

void AddNewDeleteKeys(QWidget* page, QAction* newAct, QAction* deleteAct) {
  newAct->setShortcut(Qt::Key_Insert);
  deleteAct->setShortcut(QKeySequence::Delete);
  for (QAction* act : {newAct, deleteAct}) {
    // Limits the keys to focus inside the page; with the default window-wide context, Delete
    // pressed elsewhere in the window could trigger this page's action. The context refers to the
    // widgets an action was added to, hence addAction on the page.
    act->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    page->addAction(act);
  }
}

int AskWizardStep(RPageHost& main, QWidget* owner, const std::array<int, 3>& texts, QString& answer,
                  unsigned options, const QStringList* choices, bool secret, const FolderForm& folders) {
  // The owner may go while the step is open (the window closing): the
  // step goes with it and counts as cancelled.
  QPointer<RWizardForm> form = new RWizardForm(owner, main.dialogs(), UiText(texts[0]), UiText(texts[1]),
                                               UiText(texts[2]), answer, options, choices);
  if (secret) form->editArea()->setEchoMode(QLineEdit::Password);
  if (folders) form->SetFolderForm(folders);
  const int result = main.dialogs().Exec(*form);
  if (!form) return kCancel;
  // A finished form is still a child of owner, so without this each step asked would leave one
  // behind until the owner goes.
  delete form;
  return result;
}

RServedFolder JudgeServedFolder(const RAdminModel& model, std::int32_t node, const QString& typed,
                                ServedFolderKind kind) {
  RServedFolder judged = ServedFolder(typed.toStdString(), model.ServerDrives(node), kind);
  // The drive table's problem is looked up only after a refusal and put in front of it, since a
  // missing table may be why the path was refused.
  if (const std::string why = judged.ok ? std::string() : model.ServerDrivesProblem(node); !why.empty())
    judged.problem = why + "\n\n" + judged.problem;
  return judged;
}

QString FolderPickerTitle(ServedFolderKind kind) {
  switch (kind) {
    case ServedFolderKind::kHomeFolder: return UiText(4012);
    case ServedFolderKind::kRuleFolder: return QStringLiteral("Select the folder of the access rule");
    case ServedFolderKind::kVirtualFolder: return QStringLiteral("Select the physical folder of the virtual path");
    case ServedFolderKind::kVirtualPlace: return QStringLiteral("Select the folder the virtual path shows in");
    case ServedFolderKind::kLinkFolder: return QStringLiteral("Select the folder the link shows in");
    case ServedFolderKind::kLinkDestination: return QStringLiteral("Select the folder the link leads to");
    case ServedFolderKind::kMessageFile: return QStringLiteral("Select the message file");
    case ServedFolderKind::kLogFile: return QStringLiteral("Select the log file");
  }
  // The switch has no default, so that a compiler can warn about a kind without a title; this line
  // serves values outside the enumeration.
  return {};
}

FolderForm ServedFolderForm(const RAdminModel& model, std::int32_t node, ServedFolderKind kind) {
  // Both functions hold the model by reference, so it must outlive the form. They ask for the
  // server's drives at each call, so a table that arrives while the step is open is used.
  return {[&model, node, kind](const QString& picked) {
            const RServedFolder judged = JudgeServedFolder(model, node, picked, kind);
            return RFolderForm{judged.ok, QString::fromStdString(judged.path), QString::fromStdString(judged.problem)};
          },
          FolderPickerTitle(kind),
          [&model, node](const QString& typed) {
            return QString::fromStdString(PickerStart(typed.trimmed().toStdString(), model.ServerDrives(node)));
          }};
}

WizardMove AfterWizardStep(RPageHost& main, bool alive, std::int32_t node, int result, int& step, bool& repeat) {
  // Has to come first: with the window gone, main must not be touched. On kStop, step and repeat
  // keep their values.
  if (!alive) return WizardMove::kStop;
  if (result == kCancel) {
    main.RemoveNode(node, true);
    return WizardMove::kStop;
  }
  // Set before the answer is checked, so that a refused one is shown again. Step isn't advanced
  // here; after kCheck that is left to the caller.
  repeat = true;
  if (result == kNo) {
    // Steps count from 1: Previous leads from 3 to 2, and from 1 back to 1.
    step = std::max(1, step - 1);
    repeat = false;
    return WizardMove::kAsk;
  }
  return result == kYes ? WizardMove::kCheck : WizardMove::kAsk;
}

void FillNodeList(QListWidget* list, RAdminModel& model, std::int32_t node,
                  const std::function<int(std::int32_t child)>& image) {
  list->setUpdatesEnabled(false);
  // Clearing drops the selection as well; a caller that wants it back must read SelectedNode
  // before the refill.
  list->clear();
  for (const NodeRef& child : model.GetChildren(node)) {
    auto* item = new QListWidgetItem(AdminIcon(image(child.id)), QString::fromStdString(child.name), list);
    item->setData(Qt::UserRole, child.id);
  }
  list->sortItems();
  list->setUpdatesEnabled(true);
}

std::int32_t SelectedNode(const QListWidget* list) {
  const QList<QListWidgetItem*> selected = list->selectedItems();
  return selected.isEmpty() ? 0 : selected.front()->data(Qt::UserRole).toInt();
}

}  // namespace adminui
