/*
 * Turns a text, an optional hint and an image number into a QAction owned by the given object.
 */
#include "admin/ui/hinted_action.h"

#include "admin/ui/admin_icons.h"

namespace adminui {

QAction* MakeHintedAction(QObject* owner, const char* text, const char* hint, int image) {
  auto* action = new QAction(AdminIcon(image), QString::fromUtf8(text), owner);
  if (hint) {
    const QString h = QString::fromUtf8(hint);
    action->setToolTip(h.section('|', 0, 0));
    // Empty when the hint has no '|'.
    action->setStatusTip(h.section('|', 1));
  }
  return action;
}

}  // namespace adminui
