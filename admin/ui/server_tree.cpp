/*
 * Keeps a Qt tree widget and a map from node id to item in step, so that code holding a node id
 * can reach the item that shows it. Insert fills both. Removal runs Forget over the whole doomed
 * subtree before an item is deleted, because the map and the sort queue hold plain pointers.
 * Images are computed from the model's state at the moment of the call, so a state change shows
 * only after RefreshImages.
 */
#include "admin/ui/server_tree.h"

#include <QStringList>

#include "admin/ui/admin_icons.h"

namespace adminui {
namespace {

constexpr int kNodeRole = Qt::UserRole;
constexpr char kPlaceholder[] = "dummy";

}  // namespace

RServerTree::RServerTree(QTreeWidget& widget, RAdminModel& model) : widget_(widget), model_(model) {}

QTreeWidgetItem* RServerTree::Insert(QTreeWidgetItem* parent, const QString& caption, std::int32_t node) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(&widget_);
  item->setText(0, caption);
  item->setData(0, kNodeRole, node);
  // Only positive ids enter the map; a placeholder's 0 stays out and gets no icon. Inserting an id
  // again points its entry at the newer item.
  if (node > 0) {
    items_[node] = item;
    item->setIcon(0, AdminIcon(ImageOf(node)));
  }
  return item;
}

void RServerTree::AddPlaceholder(QTreeWidgetItem* item) { Insert(item, kPlaceholder, 0); }

QTreeWidgetItem* RServerTree::ItemOf(std::int32_t node) const {
  const auto it = items_.find(node);
  return it == items_.end() ? nullptr : it->second;
}

std::int32_t RServerTree::NodeOf(const QTreeWidgetItem* item) {
  return item ? item->data(0, kNodeRole).toInt() : 0;
}

void RServerTree::Forget(QTreeWidgetItem* item) {
  for (int i = 0; i < item->childCount(); ++i) Forget(item->child(i));
  sortQueue_.erase(item);
  const std::int32_t node = NodeOf(item);
  // When an id was inserted twice, forgetting the older item must leave the newer item's entry
  // alone, hence the pointer comparison.
  if (node > 0 && ItemOf(node) == item) items_.erase(node);
}

void RServerTree::RemoveChildren(QTreeWidgetItem* item) {
  for (QTreeWidgetItem* child : item->takeChildren()) {
    Forget(child);
    delete child;
  }
}

void RServerTree::Remove(QTreeWidgetItem* item) {
  // Must come before the delete, which also destroys the children that Forget walks. The item must
  // not be null.
  Forget(item);
  delete item;
}

void RServerTree::SortQueued() {
  for (QTreeWidgetItem* parent : sortQueue_) parent->sortChildren(0, Qt::AscendingOrder);
  sortQueue_.clear();
}

int RServerTree::ImageOf(std::int32_t node) const {
  switch (model_.GetNodeType(node)) {
    case kNodeServersRoot: return 0;
    case kNodeServer: return model_.IsConnected(node) ? 19 : 12;
    case kNodeLocalServer: return model_.IsConnected(node) ? 18 : 1;
    case kNodeServerSettings:
    case kNodeDomainSettings: return 13;
    case kNodeServerActivity:
    case kNodeDomainActivity: return 28;
    case kNodeDomains: return 2;
    case kNodeDomain: return model_.IsDomainOffline(node) ? 36 : 3;
    case kNodeGroups: return 4;
    case kNodeGroup: return 5;
    case kNodeUsers: return 6;
    case kNodeUser: return model_.GetNodeEnabled(node) != 0 ? 7 : 21;
    default: return -1;
  }
}

void RServerTree::RefreshImages() {
  for (const auto& [node, item] : items_) item->setIcon(0, AdminIcon(ImageOf(node)));
}

QTreeWidgetItem* RServerTree::Selected() const {
  const QList<QTreeWidgetItem*> selected = widget_.selectedItems();
  return selected.isEmpty() ? nullptr : selected.first();
}

QString RServerTree::SelectionPath() const {
  QStringList names;
  for (const QTreeWidgetItem* item = Selected(); item; item = item->parent()) {
    names << item->text(0);
    const std::int32_t node = NodeOf(item);
    const std::uint8_t type = model_.GetNodeType(node);
    // With "Main" selected under the connected server "Scripted", the path is
    // "Main|Domains|Scripted": innermost caption first, server last.
    if ((type == kNodeServer || type == kNodeLocalServer) && model_.IsConnected(node))
      return names.join('|');
  }
  return QString();
}

void RServerTree::CollapseAll(QTreeWidgetItem* item) {
  for (int i = 0; i < item->childCount(); ++i) CollapseAll(item->child(i));
  item->setExpanded(false);
}

}  // namespace adminui
