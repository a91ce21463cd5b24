// SortRows: the stable, comparator-driven sort of a report list's rows
// that the pages' lists use in place of Qt's own (which compares texts
// only); the current row stays current. User-interface thread.
#pragma once

#include <QList>
#include <QTreeWidget>

#include <algorithm>
#include <utility>

namespace adminui {

// less(a, b) orders two rows ascending; descending swaps them first.
template <typename Less>
void SortRows(QTreeWidget& list, bool ascending, Less less) {
  QTreeWidgetItem* current = list.currentItem();
  QList<QTreeWidgetItem*> items;
  while (list.topLevelItemCount() > 0) items << list.takeTopLevelItem(0);
  std::stable_sort(items.begin(), items.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    if (!ascending) std::swap(a, b);
    return less(a, b);
  });
  list.addTopLevelItems(items);
  if (current) list.setCurrentItem(current);
}

}  // namespace adminui
