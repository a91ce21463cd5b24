/*
 * Shows a list and records the chosen rows at the moment it closes. OK and a double click go
 * through accept(), Cancel and Escape through reject(), and both end in done(), which alone sets
 * the selection.
 */
#include "admin/ui/list_select_dialog.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QVBoxLayout>

namespace adminui {

RListSelectDialog::RListSelectDialog(QWidget* owner, bool multiSelect, const QStringList& items,
                                     const QString& caption)
    : QDialog(owner) {
  setObjectName(QStringLiteral("TListSelectForm"));
  setWindowTitle(caption);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("ListBox"));
  list_->addItems(items);
  list_->setSelectionMode(multiSelect ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  list_->setMinimumSize(248, 248);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_, 1);
  layout->addWidget(buttons);
  resize(280, 320);
  // The owner may be an inner widget, so the offset is taken from its top-level window. Without an
  // owner the placement is left to Qt.
  if (QWidget* top = owner ? owner->window() : nullptr) move(top->pos() + QPoint(40, 40));
}

void RListSelectDialog::done(int result) {
  // Clearing first makes Cancel return nothing even after an earlier OK.
  selection_.clear();
  if (result == QDialog::Accepted)
    for (int i = 0; i < list_->count(); ++i)
      if (list_->item(i)->isSelected()) selection_.push_back(i);
  QDialog::done(result);
}

}  // namespace adminui
