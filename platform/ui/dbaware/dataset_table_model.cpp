// The grid-mode table model: the link window as rows, reading a row's
// fields by pointing the data set at that buffer, and the marks as the
// selection.
#include "platform/ui/dbaware/dataset_table_model.h"

#include <QtCore/QItemSelectionModel>
#include <algorithm>

#include "platform/db/db_errors.h"
#include "platform/os/text_codec.h"
#include "platform/ui/dbaware/field_binding.h"

namespace cvd::ui {

// ----------------------------------------------------------------------------
// Marks

void TBookmarkMarks::SetMarked(const db::TBookmark& bookmark, bool marked) {
  // BookmarkOf gives an empty bookmark for a row outside the window, and the selection handler
  // passes it on unchecked. Dropping it here keeps a key that names no record out of the set.
  if (bookmark.empty()) return;
  if (marked)
    marks_.insert(bookmark);
  else
    marks_.erase(bookmark);
}

// ----------------------------------------------------------------------------
// The model's link: every event of the window goes to the model.

class TDataSetTableModel::TLink : public db::TDataLink {
 public:
  explicit TLink(TDataSetTableModel& model) : model_(model) {}

 protected:
  // Opening, closing and layout events take the reset path because the field pointers in columns_
  // may no longer hold. The two data set events below keep the columns and only adjust rows.
  void ActiveChanged() override { model_.WindowChanged(true); }
  void LayoutChanged() override { model_.WindowChanged(true); }
  void DataSetChanged() override { model_.WindowChanged(false); }
  void DataSetScrolled(int) override { model_.WindowChanged(false); }
  // The changed field is not looked at: the whole active row is announced again, so fields that
  // depend on it are redrawn too.
  void RecordChanged(db::TField*) override { model_.RowChanged(ActiveRecord()); }
  void EditingChanged() override { model_.RowChanged(ActiveRecord()); }

 private:
  TDataSetTableModel& model_;
};

// ----------------------------------------------------------------------------
// The window

TDataSetTableModel::TDataSetTableModel(QObject* parent)
    : QAbstractTableModel(parent), link_(std::make_unique<TLink>(*this)) {}

TDataSetTableModel::~TDataSetTableModel() {
  // The selection goes first, so whatever events the detaching raises find nothing to mirror into.
  MirrorSelection(nullptr);
  // link_ is declared before the other members and so destroyed after them. Detaching it here,
  // while the model is still whole, keeps data events from reaching members that are gone.
  link_->SetDataSource(nullptr);
}

db::TDataSource* TDataSetTableModel::DataSource() const { return link_->DataSource(); }

void TDataSetTableModel::SetDataSource(db::TDataSource* source) {
  link_->SetDataSource(source);
  WindowChanged(true);
}

void TDataSetTableModel::SetColumns(std::vector<std::string> fieldNames) {
  columnNames_ = std::move(fieldNames);
  WindowChanged(true);
}

int TDataSetTableModel::VisibleRows() const { return link_->BufferCount(); }

void TDataSetTableModel::SetVisibleRows(int rows) {
  // The window keeps at least one row: a view too low to show any, asking for 0, still gets a
  // buffer of 1.
  link_->SetBufferCount(std::max(rows, 1));
  WindowChanged(false);
}

db::TField* TDataSetTableModel::FieldOf(int column) const {
  if (column < 0 || column >= static_cast<int>(columns_.size())) return nullptr;
  return columns_[static_cast<size_t>(column)];
}

void TDataSetTableModel::RebuildColumns() {
  columns_.clear();
  db::TDataSet* ds = link_->DataSet();
  if (!link_->Active() || ds == nullptr) return;
  if (columnNames_.empty()) {
    for (int i = 0; i < ds->FieldCount(); ++i) {
      db::TField& field = ds->Fields()[i];
      // Visible counts only when no names were set. A field named through SetColumns becomes a
      // column even if it is not Visible, and a name given twice gives two columns.
      if (field.Visible) columns_.push_back(&field);
    }
  } else {
    for (const std::string& name : columnNames_)
      if (db::TField* field = ds->FindField(name)) columns_.push_back(field);
  }
}

void TDataSetTableModel::WindowChanged(bool layout) {
  if (layout) {
    // The fields may be new objects (a data set that closed frees the
    // fields it made): nothing of the old columns is read again.
    beginResetModel();
    // Columns and row count both change between begin and end of the reset, so a view never sees
    // new columns with the old row count.
    RebuildColumns();
    rows_ = link_->Active() ? link_->RecordCount() : 0;
    endResetModel();
  } else {
    // Rows are places in the window, not records, so growth and shrinkage are always told at the
    // end. From 3 to 5 rows inserts 3 to 4; from 10 to 7 removes 7 to 9. The dataChanged below
    // then covers records that moved between places.
    const int rows = link_->Active() ? link_->RecordCount() : 0;
    if (rows > rows_) {
      beginInsertRows({}, rows_, rows - 1);
      rows_ = rows;
      endInsertRows();
    } else if (rows < rows_) {
      beginRemoveRows({}, rows, rows_ - 1);
      rows_ = rows;
      endRemoveRows();
    }
    // A scroll shifts every row's record; only the window is on screen,
    // so telling all of it costs no more than the rows shown.
    if (rows_ > 0 && !columns_.empty())
      Q_EMIT dataChanged(index(0, 0), index(rows_ - 1, static_cast<int>(columns_.size()) - 1));
  }
  // The indicator of the current record is in the vertical header, which dataChanged does not
  // cover.
  if (rows_ > 0) Q_EMIT headerDataChanged(Qt::Vertical, 0, rows_ - 1);
  // This comes last because the mirror builds indexes from rows_ and columns_, which must already
  // match the new window.
  ApplyMirror();
}

void TDataSetTableModel::RowChanged(int row) {
  if (row < 0 || row >= rows_ || columns_.empty()) return;
  Q_EMIT dataChanged(index(row, 0), index(row, static_cast<int>(columns_.size()) - 1));
}

template <class F>
auto TDataSetTableModel::AtRow(int row, F f) const {
  // The field objects read whichever buffer the link points at, so the active record is moved for
  // the length of the call only. The restorer's destructor puts it back on a return and on an
  // exception alike. F's result is held by value before that happens, so it must not refer into
  // the buffer.
  const int saved = link_->ActiveRecord();
  link_->SetActiveRecord(row);
  struct TRestore {
    TLink& link;
    int row;
    ~TRestore() { link.SetActiveRecord(row); }
  } restore{*link_, saved};
  return f();
}

int TDataSetTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TDataSetTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TDataSetTableModel::data(const QModelIndex& index, int role) const {
  // Both counts are checked because, during a data event, the link's window may already be shorter
  // than rows_, which WindowChanged has yet to update.
  if (!index.isValid() || index.row() >= rows_ || index.row() >= link_->RecordCount()) return {};
  db::TField* field = FieldOf(index.column());
  if (field == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
      const bool display = role == Qt::DisplayRole;
      return AtRow(index.row(), [&] { return TFieldBinding::FieldText(*field, display, NullText); });
    }
    case Qt::TextAlignmentRole:
      switch (field->Alignment) {
        case db::TAlignment::taRightJustify: return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
        case db::TAlignment::taCenter: return static_cast<int>(Qt::AlignHCenter | Qt::AlignVCenter);
        default: return static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter);
      }
    case SelectedRole: return IsRowSelected(index.row());
    case ActiveRole: return index.row() == ActiveRow();
    default: return {};
  }
}

QVariant TDataSetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // The rows of the window have no numbers of their own: the row header
  // is the indicator of the current record.
  if (orientation == Qt::Vertical) {
    if (section < 0 || section >= rows_) return {};
    return section == ActiveRow() ? QStringLiteral("\u25B6") : QString();
  }
  db::TField* field = FieldOf(section);
  if (field == nullptr) return {};
  return QString::fromStdU16String(os::AnsiToWide(field->DisplayLabel()));
}

Qt::ItemFlags TDataSetTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  db::TField* field = FieldOf(index.column());
  db::TDataSet* ds = link_->DataSet();
  // The link, the field and the data set must all allow changes. setData asks the same flags, so a
  // cell shown as fixed also refuses a direct call.
  if (field != nullptr && ds != nullptr && !link_->ReadOnly && field->CanModify() && ds->CanModify())
    flags |= Qt::ItemIsEditable;
  return flags;
}

bool TDataSetTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.row() >= rows_) return false;
  // Marking goes by bookmark and neither moves the data set nor needs an editable field.
  if (role == SelectedRole) {
    SelectRow(index.row(), value.toBool());
    return true;
  }
  if (role != Qt::EditRole) return false;
  db::TField* field = FieldOf(index.column());
  if (field == nullptr || !(flags(index) & Qt::ItemIsEditable)) return false;
  lastError_.clear();
  try {
    // Edit and the field both work on the active record, so the move has to come first. No
    // dataChanged is sent from here: RowChanged sends it when the link reports the change.
    SetActiveRow(index.row());
    if (!link_->Edit()) {
      lastError_ = QStringLiteral("The record cannot be edited now");
      return false;
    }
    TFieldBinding::SetFieldText(*field, value.toString());
  } catch (const db::EDatabaseError& e) {
    lastError_ = QString::fromStdU16String(os::AnsiToWide(e.what()));
    return false;
  } catch (const db::EConvertError& e) {
    lastError_ = QString::fromStdU16String(os::AnsiToWide(e.what()));
    return false;
  }
  return true;
}

// ----------------------------------------------------------------------------
// The current record

int TDataSetTableModel::ActiveRow() const { return rows_ == 0 ? 0 : link_->ActiveRecord(); }

void TDataSetTableModel::SetActiveRow(int row) {
  if (row < 0 || row >= rows_) return;
  // MoveBy takes a relative step: with row 2 active, asking for row 5 moves by 3. A distance of 0
  // leaves the data set alone.
  const int distance = row - link_->ActiveRecord();
  if (distance != 0) link_->DataSet()->MoveBy(distance);
}

int TDataSetTableModel::ScrollBy(int distance) {
  db::TDataSet* ds = link_->DataSet();
  if (ds == nullptr || !link_->Active()) return 0;
  return ds->MoveBy(distance);
}

// ----------------------------------------------------------------------------
// Marks as the selection

void TDataSetTableModel::SetMarks(IRecordMarks* marks) {
  // marks_ is never null after this, which is why the other methods use it without a check.
  marks_ = marks == nullptr ? &ownMarks_ : marks;
  WindowChanged(false);
}

db::TBookmark TDataSetTableModel::BookmarkOf(int row) const {
  db::TDataSet* ds = link_->DataSet();
  if (ds == nullptr || row < 0 || row >= std::min(rows_, link_->RecordCount())) return {};
  return AtRow(row, [&] { return ds->GetBookmark(); });
}

bool TDataSetTableModel::IsRowSelected(int row) const {
  const db::TBookmark bookmark = BookmarkOf(row);
  return !bookmark.empty() && marks_->IsMarked(bookmark);
}

void TDataSetTableModel::SelectRow(int row, bool selected) {
  const db::TBookmark bookmark = BookmarkOf(row);
  if (bookmark.empty()) return;
  marks_->SetMarked(bookmark, selected);
  if (!columns_.empty()) Q_EMIT dataChanged(index(row, 0), index(row, static_cast<int>(columns_.size()) - 1), {SelectedRole});
  ApplyMirror();
}

void TDataSetTableModel::ClearSelection() {
  // This drops the marks of records outside the window as well; only the rows in it need a
  // repaint.
  marks_->ClearMarks();
  if (rows_ > 0 && !columns_.empty())
    Q_EMIT dataChanged(index(0, 0), index(rows_ - 1, static_cast<int>(columns_.size()) - 1), {SelectedRole});
  ApplyMirror();
}

void TDataSetTableModel::MirrorSelection(QItemSelectionModel* selection) {
  // Drops all three connections to the former selection model, so it can no longer change marks or
  // move the data set.
  if (selection_ != nullptr) QObject::disconnect(selection_, nullptr, this, nullptr);
  selection_ = selection;
  if (selection_ == nullptr) return;
  // What the user selects or deselects in the view marks or unmarks the
  // records; moving the view's current row moves the data set.
  connect(selection_, &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected, const QItemSelection& deselected) {
            // Without this test, ApplyMirror's own reselection after a scroll would come back as
            // deselected rows and unmark records the user had marked.
            if (mirroring_) return;
            // A selected row brings one index per column; taking column 0 alone handles each row
            // once. This relies on the view selecting whole rows.
            for (const QModelIndex& i : deselected.indexes())
              if (i.column() == 0) marks_->SetMarked(BookmarkOf(i.row()), false);
            for (const QModelIndex& i : selected.indexes())
              if (i.column() == 0) marks_->SetMarked(BookmarkOf(i.row()), true);
          });
  connect(selection_, &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
    if (!mirroring_ && current.isValid()) SetActiveRow(current.row());
  });
  // The selection model may die before this one; ApplyMirror then finds null and does nothing.
  connect(selection_, &QObject::destroyed, this, [this] { selection_ = nullptr; });
  ApplyMirror();
}

void TDataSetTableModel::ApplyMirror() {
  if (selection_ == nullptr || mirroring_) return;
  // Set while the selection is being written, so the handlers ignore the signals this causes and a
  // nested call returns at once. The destructor below clears it on every way out.
  mirroring_ = true;
  struct TDone {
    bool& flag;
    ~TDone() { flag = false; }
  } done{mirroring_};
  QItemSelection marked;
  const int last = static_cast<int>(columns_.size()) - 1;
  if (last >= 0) {
    for (int row = 0; row < rows_; ++row)
      if (IsRowSelected(row)) marked.select(index(row, 0), index(row, last));
  }
  // One call replaces the whole selection: rows without a mark lose theirs, while marks of records
  // outside the window stay in marks_ untouched.
  selection_->select(marked, QItemSelectionModel::ClearAndSelect);
  if (rows_ > 0 && last >= 0) {
    // The view's current column is kept while the row follows the data set. It is cut to the last
    // column, so column 5 in a model of 3 columns becomes 2; with no current index it starts at 0.
    const int column = selection_->currentIndex().isValid() ? selection_->currentIndex().column() : 0;
    // NoUpdate moves the current index only, leaving the selection just made from the marks.
    selection_->setCurrentIndex(index(ActiveRow(), std::min(column, last)), QItemSelectionModel::NoUpdate);
  }
}

bool TDataSetTableModel::IsConsistent() const {
  const int linkRows = link_->Active() ? link_->RecordCount() : 0;
  if (rows_ != linkRows) return false;
  if (rows_ > 0 && (ActiveRow() < 0 || ActiveRow() >= rows_)) return false;
  if (!link_->Active()) return columns_.empty();
  db::TDataSet* ds = link_->DataSet();
  for (db::TField* field : columns_) {
    bool found = false;
    // Fields are compared by address, not by name, so a pointer left from an earlier opening fails
    // even if a field of the same name exists now.
    for (int i = 0; i < ds->FieldCount() && !found; ++i) found = &ds->Fields()[i] == field;
    if (!found) return false;
  }
  return true;
}

}  // namespace cvd::ui
