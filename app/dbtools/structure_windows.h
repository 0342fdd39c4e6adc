// Two small windows over a table's columns: the table structure window, a
// read-only list of the columns with their descriptions (non-modal, freed
// when closed), and the field list dialog, a multi-selection list of a data
// set's fields whose opener sets the caption and reads the chosen names.
#pragma once

#include <QtCore/QAbstractItemModel>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QListWidget;
class QTreeView;

namespace cvd::db {
class TDataSet;
}
namespace cvd::data {
class TCvdTable;
}

namespace cvd::dbtools {

// A table's columns, one row each: the name, then the description.
class TColumnListModel : public QAbstractTableModel {
 public:
  explicit TColumnListModel(QObject* parent) : QAbstractTableModel(parent) {}
  void SetColumns(std::vector<std::pair<std::string, std::string>> columns);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  std::vector<std::pair<std::string, std::string>> columns_;
};

class TLmxTableStructureForm : public QWidget {
 public:
  explicit TLmxTableStructureForm(QWidget* parent = nullptr);
  QTreeView* ColumnsListView;
  // One line per column in order: its name and its description.
  void SetDataSet(data::TCvdTable& table);
};

class TLmxFieldListDialog : public QDialog {
 public:
  explicit TLmxFieldListDialog(QWidget* parent = nullptr);
  QListWidget* FieldListBox;
  // The field definitions brought up to date, one line per definition.
  void SetDataSet(db::TDataSet* dataSet);
  db::TDataSet* DataSet() const { return dataSet_; }
  int SelectedCount() const;
  // The N-th selected line (from 0, in list order); nothing when fewer are
  // selected.
  std::optional<QString> GetSelected(int n) const;

 private:
  db::TDataSet* dataSet_ = nullptr;
};

}  // namespace cvd::dbtools
