// TDataSetTableModel: the one item model of every grid and list over a data
// set, in grid mode.
//
// Rows are the records of the model's data link window: BufferCount rows at
// most (the view says how many it can show, SetVisibleRows), so the data set
// fetches only the records on screen and never walks the whole table. A
// scroll of the data set moves the window and changes the rows' data; the
// row count changes only when the window fills or empties. Columns are the
// visible fields of the data set, or the fields named by SetColumns.
//
// The current record is the link's active row (ActiveRow); moving it
// (SetActiveRow, ScrollBy) moves the data set. The selection is the record
// marks: an IRecordMarks keyed by bookmark, so a marked record stays marked
// when it scrolls out of the window and back; SelectedRole reads a row's
// mark and MirrorSelection makes a QItemSelectionModel show the marks of
// the rows in the window.
//
// Invariants (IsConsistent):
//   1. rowCount() equals the link's RecordCount() outside a data event;
//   2. 0 <= ActiveRow() < rowCount(), or rowCount() is 0;
//   3. columnCount() equals the number of columns, each a field of the
//      data set while it is open; 0 while it is closed.
#pragma once

#include <QtCore/QAbstractTableModel>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/db/data_link.h"

class QItemSelectionModel;

namespace cvd::ui {

// The marks of a data set's records, by bookmark.
class IRecordMarks {
 public:
  virtual ~IRecordMarks() = default;
  virtual bool IsMarked(const db::TBookmark& bookmark) const = 0;
  virtual void SetMarked(const db::TBookmark& bookmark, bool marked) = 0;
  virtual void ClearMarks() = 0;
};

// Marks held in memory, the model's own unless it is given others.
class TBookmarkMarks : public IRecordMarks {
 public:
  bool IsMarked(const db::TBookmark& bookmark) const override { return marks_.count(bookmark) != 0; }
  void SetMarked(const db::TBookmark& bookmark, bool marked) override;
  void ClearMarks() override { marks_.clear(); }
  size_t Count() const { return marks_.size(); }

 private:
  std::set<db::TBookmark> marks_;
};

class TDataSetTableModel : public QAbstractTableModel {
 public:
  // A row's mark (bool); setData with it marks or unmarks the record.
  static constexpr int SelectedRole = Qt::UserRole + 1;
  // Whether the row is the data set's active record (bool).
  static constexpr int ActiveRole = Qt::UserRole + 2;

  explicit TDataSetTableModel(QObject* parent = nullptr);
  ~TDataSetTableModel() override;

  db::TDataSource* DataSource() const;
  void SetDataSource(db::TDataSource* source);
  // Field names (Windows-1252) of the columns in order; empty: every
  // visible field. A name the data set lacks gives no column.
  void SetColumns(std::vector<std::string> fieldNames);
  // The rows the view can show: the link's BufferCount.
  int VisibleRows() const;
  void SetVisibleRows(int rows);
  // Null for a column outside the model or a closed data set.
  db::TField* FieldOf(int column) const;

  int ActiveRow() const;
  // Makes Row's record the data set's active record (moving the data set).
  void SetActiveRow(int row);
  // Moves the data set by Distance records; the number moved.
  int ScrollBy(int distance);

  // REQUIRES: Marks outlives the model or is replaced first. Null: the
  // model's own TBookmarkMarks.
  void SetMarks(IRecordMarks* marks);
  IRecordMarks& Marks() const { return *marks_; }
  bool IsRowSelected(int row) const;
  void SelectRow(int row, bool selected);
  void ClearSelection();
  // The view's selection shows the marks of the rows in the window (whole
  // rows); the selection model must be over this model. Null: none.
  void MirrorSelection(QItemSelectionModel* selection);

  // The text a field shows for no value.
  QString NullText;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Edits the field of the index's record: the data set moves to it, goes
  // to edit mode (AutoEdit) and takes the text; false when the field or
  // record refuses (LastError says why).
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  const QString& LastError() const { return lastError_; }

  bool IsConsistent() const;

 private:
  class TLink;
  friend class TLink;
  // The link's window changed (scroll, new data, opening, closing).
  void WindowChanged(bool layout);
  void RowChanged(int row);
  void RebuildColumns();
  void ApplyMirror();
  db::TBookmark BookmarkOf(int row) const;
  // Calls F with the data set's active record set to Row of the window.
  template <class F>
  auto AtRow(int row, F f) const;

  std::unique_ptr<TLink> link_;
  std::vector<std::string> columnNames_;
  std::vector<db::TField*> columns_;
  int rows_ = 0;
  TBookmarkMarks ownMarks_;
  IRecordMarks* marks_ = &ownMarks_;
  QItemSelectionModel* selection_ = nullptr;
  bool mirroring_ = false;
  QString lastError_;
};

}  // namespace cvd::ui
