// The project tree's rows: a copy of the presenter's nodes, rebuilt as a
// whole whenever the presenter's tree changes.
#include <QtCore/QString>

#include "app/dialogs/dialog_text.h"
#include "app/shell/projectwindow/project_window.h"

namespace cvd::shell {

// The address of a row is the internal pointer of its model index, so a row must not move between
// two rebuilds. Children holds pointers for that reason: the vector may grow without moving the
// rows themselves. Index is the row's place in Parent->Children.
struct TProjectTreeModel::TRow {
  TProjectTreeNode* Node = nullptr;
  QString Text;
  int Kind = 0;
  Qt::ItemFlags Flags;
  TRow* Parent = nullptr;
  int Index = 0;
  std::vector<std::unique_ptr<TRow>> Children;
};

TProjectTreeModel::TProjectTreeModel(TLmxProjectWindowModel& presenter, std::function<QIcon(int kind)> iconOf)
    : presenter_(presenter), iconOf_(std::move(iconOf)), top_(std::make_unique<TRow>()) {}

TProjectTreeModel::~TProjectTreeModel() = default;

// Replacing top_ frees the old rows, so indexes taken before the reset must not be used after it.
// The flags are worked out here once per row, which is why a change of the presenter's Debugging
// needs another rebuild.
void TProjectTreeModel::Rebuild() {
  beginResetModel();
  top_ = std::make_unique<TRow>();
  const std::function<void(TRow&, TProjectTreeNode&)> add = [&](TRow& parent, TProjectTreeNode& node) {
    auto row = std::make_unique<TRow>();
    row->Node = &node;
    row->Text = FromAnsi(node.Text);
    row->Kind = node.Kind;
    row->Flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (presenter_.CanEditNode(&node)) row->Flags |= Qt::ItemIsEditable;
    // The range test relies on the order of the kind constants from nkForm to nkText. The flags
    // only let a drag begin; the window's CanDropNode decides on each target.
    if (!presenter_.Debugging && (node.Kind == nkTableFolder || (node.Kind >= nkForm && node.Kind <= nkText)))
      row->Flags |= Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    row->Parent = &parent;
    row->Index = static_cast<int>(parent.Children.size());
    TRow& added = *parent.Children.emplace_back(std::move(row));
    for (size_t i = 0; i < node.ChildCount(); ++i) add(added, *node.Child(i));
  };
  if (presenter_.Root()) add(*top_, *presenter_.Root());
  endResetModel();
}

TProjectTreeModel::TRow* TProjectTreeModel::RowOf(const QModelIndex& index) const {
  return index.isValid() ? static_cast<TRow*>(index.internalPointer()) : top_.get();
}

TProjectTreeModel::TRow* TProjectTreeModel::Find(TRow& row, const TProjectTreeNode* node) const {
  if (row.Node == node) return &row;
  for (const auto& child : row.Children)
    if (TRow* found = Find(*child, node)) return found;
  return nullptr;
}

// The null test comes first because top_ itself has no node: Find would match it and hand out an
// index for the invisible top row.
QModelIndex TProjectTreeModel::IndexOf(const TProjectTreeNode* node) const {
  if (node == nullptr) return {};
  TRow* row = Find(*top_, node);
  return row == nullptr ? QModelIndex() : createIndex(row->Index, 0, row);
}

// The stored pointer may outlive its node until the next rebuild. It is therefore only compared
// with the presenter's current nodes and not followed before a match is found.
TProjectTreeNode* TProjectTreeModel::NodeOf(const QModelIndex& index) const {
  if (!index.isValid()) return nullptr;
  TProjectTreeNode* stored = RowOf(index)->Node;
  for (TProjectTreeNode* node : presenter_.Nodes())
    if (node == stored) return node;
  return nullptr;
}

QModelIndex TProjectTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  TRow* owner = RowOf(parent);
  if (static_cast<size_t>(row) >= owner->Children.size()) return {};
  return createIndex(row, 0, owner->Children[static_cast<size_t>(row)].get());
}

// Rows directly below top_ report no parent, which makes the project's root node a top-level row
// for the view.
QModelIndex TProjectTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  TRow* owner = RowOf(child)->Parent;
  if (owner == nullptr || owner == top_.get()) return {};
  return createIndex(owner->Index, 0, owner);
}

int TProjectTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return 0;
  return static_cast<int>(RowOf(parent)->Children.size());
}

int TProjectTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TProjectTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const TRow& row = *RowOf(index);
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return row.Text;
    case Qt::DecorationRole: return iconOf_ ? iconOf_(row.Kind) : QVariant();
    default: return {};
  }
}

// The row reference is used again after OnRename, so the callback must not rebuild the tree at
// once; the window queues the rebuild for this reason. Without a callback a new name counts as
// refused. True is returned even then, because the row's text has been set and announced.
bool TProjectTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid()) return false;
  TRow& row = *RowOf(index);
  TProjectTreeNode* node = NodeOf(index);
  if (node == nullptr) return false;
  const std::string text = ToAnsi(value.toString());
  if (text == node->Text) return false;
  // A refused name puts the node's own text back.
  row.Text = OnRename && OnRename(*node, text) ? value.toString() : FromAnsi(node->Text);
  emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
  return true;
}

Qt::ItemFlags TProjectTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  return RowOf(index)->Flags;
}

}  // namespace cvd::shell
