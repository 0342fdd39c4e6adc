/*
 * Shows a table's columns in a read-only tree and a data set's fields in a multi-selection list.
 * The structure window keeps its rows in a model that is replaced as a whole when a table is
 * given, and the view then asks it for each cell. The field dialog copies the field names into its
 * list, and the selection is read back from that list by count and position, so nothing about it
 * is stored separately.
 */
#include "app/dbtools/structure_windows.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QVBoxLayout>

#include "app/dbtools/tool_text.h"
#include "data/components/table.h"
#include "data/tools/data_model.h"
#include "platform/db/dataset.h"

namespace cvd::dbtools {

void TColumnListModel::SetColumns(std::vector<std::pair<std::string, std::string>> columns) {
  // The reset pair makes attached views drop their indexes and read everything again; without it
  // they would keep rows that no longer exist when the new list is shorter.
  beginResetModel();
  columns_ = std::move(columns);
  endResetModel();
}

int TColumnListModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells have no children here. Returning 0 keeps the tree view
  // from treating a row as a branch.
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

int TColumnListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant TColumnListModel::data(const QModelIndex& index, int role) const {
  // Roles other than the display text get an empty value, so the view falls back to its defaults.
  // The row is checked because an index may be older than the current columns.
  if (role != Qt::DisplayRole || !index.isValid() || static_cast<size_t>(index.row()) >= columns_.size()) return {};
  const auto& [name, description] = columns_[static_cast<size_t>(index.row())];
  return Q(index.column() == 0 ? name : description);
}

QVariant TColumnListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
  if (section == 0) return QStringLiteral("Name");
  if (section == 1) return QStringLiteral("Beschreibung");
  return {};
}

TLmxTableStructureForm::TLmxTableStructureForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("LmxTableStructureForm"));
  // Closing the window deletes it, so it has to be created with new, and a pointer kept by the
  // opener is dead after the close.
  setAttribute(Qt::WA_DeleteOnClose);
  ColumnsListView = new QTreeView(this);
  ColumnsListView->setObjectName(QStringLiteral("ColumnsListView"));
  ColumnsListView->setRootIsDecorated(false);
  // The view does not own its model, so the form is made the parent. SetDataSet casts the model
  // back to this type without a check; setting another model here would break it.
  ColumnsListView->setModel(new TColumnListModel(this));
  // The widths come after the model because the header has no sections to size before that.
  ColumnsListView->setColumnWidth(0, 120);
  ColumnsListView->setColumnWidth(1, 200);
  ColumnsListView->setToolTip(QString::fromUtf8(
      "Die Spalten der Datenbanktabelle mit ihrer Beschreibung; ein Doppelklick ändert sie."));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(ColumnsListView);
  resize(340, 260);
}

void TLmxTableStructureForm::SetDataSet(data::TCvdTable& table) {
  static_cast<TColumnListModel*>(ColumnsListView->model())->SetColumns(tools::FrameColumns(table));
}

TLmxFieldListDialog::TLmxFieldListDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("LmxFieldListDialog"));
  setWindowTitle(QStringLiteral("Dialog"));
  setSizeGripEnabled(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Markieren Sie die gewünschten Felder"), this));
  FieldListBox = new QListWidget(this);
  FieldListBox->setObjectName(QStringLiteral("FieldListBox"));
  FieldListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
  layout->addWidget(FieldListBox);
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  resize(260, 300);
}

void TLmxFieldListDialog::SetDataSet(db::TDataSet* dataSet) {
  dataSet_ = dataSet;
  FieldListBox->clear();
  // Null is allowed and leaves an empty list. The data set is kept as a plain pointer and is not
  // freed here.
  if (dataSet == nullptr) return;
  db::TFieldDefs& defs = dataSet->FieldDefs();
  defs.Update();
  for (int i = 0; i < defs.Count(); ++i) FieldListBox->addItem(Q(defs.Items(i).Name));
}

int TLmxFieldListDialog::SelectedCount() const {
  int count = 0;
  for (int i = 0; i < FieldListBox->count(); ++i)
    if (FieldListBox->item(i)->isSelected()) ++count;
  return count;
}

std::optional<QString> TLmxFieldListDialog::GetSelected(int n) const {
  if (n < 0) return std::nullopt;
  for (int i = 0; i < FieldListBox->count(); ++i) {
    if (!FieldListBox->item(i)->isSelected()) continue;
    if (n-- == 0) return FieldListBox->item(i)->text();
  }
  return std::nullopt;
}

}  // namespace cvd::dbtools
