// Two small windows over a table's columns: the table structure window, a
// read-only list of the columns with their descriptions (non-modal, freed
// when closed), and the field list dialog, a multi-selection list of a data
// set's fields whose opener sets the caption and reads the chosen names.
#pragma once

#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <optional>
#include <string>

class QTreeWidget;
class QListWidget;

namespace cvd::db {
class TDataSet;
}
namespace cvd::data {
class TCvdTable;
}

namespace cvd::dbtools {

class TLmxTableStructureForm : public QWidget {
 public:
  explicit TLmxTableStructureForm(QWidget* parent = nullptr);
  QTreeWidget* ColumnsListView;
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
