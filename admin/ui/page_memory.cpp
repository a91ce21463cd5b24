/*
 * Restores a tab index clamped to the tabs already added; slot must outlive tabs, as the
 * connection refers to it.
 */
#include "admin/ui/page_memory.h"

#include <QTabWidget>

#include <algorithm>

namespace adminui {

void KeepTab(QTabWidget& tabs, int& slot) {
  tabs.setCurrentIndex(std::clamp(slot, 0, std::max(0, tabs.count() - 1)));
  QObject::connect(&tabs, &QTabWidget::currentChanged, &tabs, [&slot](int index) {
    if (index >= 0) slot = index;
  });
}

}  // namespace adminui
