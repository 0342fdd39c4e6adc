// TLmxTableStructureForm: a read-only list of a table's columns, each with
// its description, that a data window's structure command opens beside
// itself. It copies what it shows, so it may outlive the window and the
// table it came from; it frees itself when closed.
#pragma once

#include <QtWidgets/QWidget>

class QTreeWidget;

namespace cvd::data {
class TCvdTable;
}

namespace cvd::dbtools {

class TLmxTableStructureForm : public QWidget {
 public:
  explicit TLmxTableStructureForm(QWidget* parent = nullptr);
  // One line per column of Table, in order: its name and its description.
  void SetDataSet(data::TCvdTable& table);
  QTreeWidget& ColumnsListView() const { return *list_; }

 private:
  QTreeWidget* list_;
};

}  // namespace cvd::dbtools
