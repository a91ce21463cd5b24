// RServerTree: the tree widget of the main window as a view of the model's
// nodes: each item carries a node id (0 for the "dummy" placeholder that
// gives an unloaded node its expand button), the map from id to item, the
// images by node type, the queue of parents to sort at the next idle
// moment, and the tree-state path of the selection.
//
// Owned by the main window, which runs the algorithms; the widget is a
// child of the main window's left panel. User-interface thread.
#pragma once

#include <QString>
#include <QTreeWidget>

#include <cstdint>
#include <map>
#include <set>

#include "admin/ui/admin_model.h"

namespace adminui {

class RServerTree {
 public:
  RServerTree(QTreeWidget& widget, RAdminModel& model);

  QTreeWidget& widget() { return widget_; }
  // Adds an item as the last child of parent (top level when null).
  QTreeWidgetItem* Insert(QTreeWidgetItem* parent, const QString& caption, std::int32_t node);
  void AddPlaceholder(QTreeWidgetItem* item);
  QTreeWidgetItem* ItemOf(std::int32_t node) const;
  static std::int32_t NodeOf(const QTreeWidgetItem* item);
  // Removes the item's children (depth first) from the map and the tree.
  void RemoveChildren(QTreeWidgetItem* item);
  void Remove(QTreeWidgetItem* item);
  void QueueSort(QTreeWidgetItem* parent) { sortQueue_.insert(parent); }
  // Sorts each queued parent's children alphabetically, one level.
  void SortQueued();
  bool HasQueuedSorts() const { return !sortQueue_.empty(); }
  // Images follow the nodes' states (connected, enabled, offline).
  void RefreshImages();
  int ImageOf(std::int32_t node) const;
  // Captions from the selection up to its connected server, joined by
  // "|"; empty when the selection lies under no connected server.
  QString SelectionPath() const;
  QTreeWidgetItem* Selected() const;
  std::int32_t SelectedNode() const { return NodeOf(Selected()); }
  void CollapseAll(QTreeWidgetItem* item);

 private:
  void Forget(QTreeWidgetItem* item);

  QTreeWidget& widget_;
  RAdminModel& model_;
  std::map<std::int32_t, QTreeWidgetItem*> items_;
  std::set<QTreeWidgetItem*> sortQueue_;
};

}  // namespace adminui
