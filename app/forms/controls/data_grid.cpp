/*
 * Shows the records of a data set as a table inside a form and keeps its layout in a form element.
 * A column is defined by a pair of hidden controls: a label that holds title, width and alignment,
 * and an edit control that decides field, display text and cell editor. Reading an element fills
 * the definitions, and realizing them against a data source picks those that become visible
 * columns. The model, view and delegate look up these definitions for headers, cells and editors.
 * User moves and resizes flow back into the definitions, with syncing_ telling them apart from the
 * grid's own changes. Row marks are kept by the table and mirrored into the view's selection.
 */
#include "app/forms/controls/data_grid.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyledItemDelegate>
#include <algorithm>
#include <memory>
#include <cstring>

#include "app/base/qt_owner.h"
#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/edits.h"
#include "app/forms/controls/labels.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"
#include "data/components/dataset.h"
#include "data/components/table.h"
#include "platform/db/data_link.h"
#include "platform/db/field_defs.h"
#include "platform/db/fields.h"

namespace cvd::controls {

// Captions are single-byte text that FromAnsiText converts when the menu is built. A literal is
// split after an escape when the next letter is a hex digit: in "\xFC" "ckg" the c would otherwise
// become part of the escape. The delete entry must stay second, because the menu code enables it
// by position, and separators count as positions too.
const std::array<TGridMenuItem, 12> kGridMenu = {{
    {"R\xFC" "ckg\xE4ngig: Datensatz", TGridCommand::CancelEdit},
    {"Datensatz l\xF6schen", TGridCommand::DeleteRecord},
    {"-", TGridCommand::None},
    {"Anfang der Tabelle", TGridCommand::First},
    {"Vorheriger Datensatz", TGridCommand::Prior},
    {"N\xE4" "chster Datensatz", TGridCommand::Next},
    {"Ende der Tabelle", TGridCommand::Last},
    {"Vorherige Markierung", TGridCommand::PriorMark},
    {"N\xE4" "chste Markierung", TGridCommand::NextMark},
    {"-", TGridCommand::None},
    {"Markierung umschalten", TGridCommand::ToggleMark},
    {"Alle Markierungen entfernen", TGridCommand::ClearMarks},
}};

namespace {

// Serves both as the fixed height of the view's rows and as the divisor in UpdateVisibleRows; the
// two must agree, or the model would hold a different number of records than fits on screen.
constexpr int kRowHeight = 20;
constexpr int kDefaultColumnWidth = 120;

// Compares without regard to case, byte by byte. The lambda takes unsigned char because tolower is
// undefined for negative values, which bytes such as umlauts would be as plain char.
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// A bookmark carries the record number as the raw bytes of an int32. Another size yields 0, which
// the callers treat as no record, since they accept only numbers above 0. The copy avoids reading
// an int through a pointer that may not be aligned.
int32_t RecordNumberOf(const db::TBookmark& bookmark) {
  int32_t n = 0;
  if (bookmark.size() != sizeof n) return 0;
  std::memcpy(&n, bookmark.data(), sizeof n);
  return n;
}

Qt::Alignment QtAlignmentOf(TAlignment a) {
  switch (a) {
    case taRightJustify: return Qt::AlignRight | Qt::AlignVCenter;
    case taCenter: return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

// The unbound class of a control: a cell editor gets its data from the
// grid, not from a binding of its own.
std::string UnboundClassOf(const std::string& className) {
  // The prefix has six characters, so "TLmxDBMemoButton" becomes "TLmx" plus "MemoButton". A name
  // without the prefix is returned unchanged.
  if (className.rfind("TLmxDB", 0) == 0) {
    const std::string plain = "TLmx" + className.substr(6);
    return plain;
  }
  return className;
}

}  // namespace

// ===== the column definitions ===================================================

TLmxDataGridColumns::~TLmxDataGridColumns() { Clear(); }

// Takes ownership of both controls. The entry also keeps the plain pointers in its View part,
// which is what lookups and callers use; they are valid only as long as the entry is in the list.
void TLmxDataGridColumns::Add(TLmxLabel* format, ILmxMaskControl* edit) {
  items_.push_back({{format, edit}, TMaskControlPtr(edit), std::unique_ptr<TLmxLabel>(format)});
}

void TLmxDataGridColumns::Delete(size_t index) {
  if (index >= items_.size()) return;
  // Out of the list before its controls go: their going may ask the grid.
  const TEntry item = std::move(items_[index]);
  // The local entry is destroyed when the function returns, after this erase, so a lookup made
  // while the controls are being destroyed no longer finds them.
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

// Goes from the back so that no erase has to shift entries, and through Delete so that the list is
// consistent while each pair is destroyed.
void TLmxDataGridColumns::Clear() {
  while (!items_.empty()) Delete(items_.size() - 1);
}

// Finds a definition by the identity of its edit control, which stays the same when definitions
// move. The result is -1 if there is none, so check it before casting to size_t.
int TLmxDataGridColumns::IndexOfEditControl(const ILmxMaskControl* control) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].View.EditControl == control) return static_cast<int>(i);
  return -1;
}

// The target index is the entry's position after the move. With A, B, C, D, Move(0, 2) first
// leaves B, C, D and then inserts at 2, giving B, C, A, D. Equal or out-of-range indexes change
// nothing.
void TLmxDataGridColumns::Move(size_t from, size_t to) {
  if (from == to || from >= items_.size() || to >= items_.size()) return;
  TEntry item = std::move(items_[from]);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(from));
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(to), std::move(item));
}

// ===== the model ===================================================================

QVariant TLmxGridModel::data(const QModelIndex& index, int role) const {
  // The base model supplies the field's value and the grid only reshapes it for display. Other
  // roles, the edit role among them, pass through unformatted, so a cell editor starts from the
  // value and not from its display form.
  QVariant value = TDataSetTableModel::data(index, role);
  if (!index.isValid() || index.column() >= grid_.ColumnCount()) return value;
  if (role == Qt::DisplayRole)
    return FromAnsiText(grid_.CellDisplayText(index.column(), ToAnsiText(value.toString())));
  if (role == Qt::TextAlignmentRole) {
    const TLmxDataGridColumn& def = grid_.GridColumn(index.column());
    if (def.FormatControl) return QVariant::fromValue(QtAlignmentOf(def.FormatControl->Alignment()));
  }
  return value;
}

QVariant TLmxGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The title is read from the column's label at each query, so the label stays the one place that
  // holds it. Sections without a grid column fall back to the base model's title.
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < grid_.ColumnCount()) {
    const TLmxDataGridColumn& def = grid_.GridColumn(section);
    if (def.FormatControl) return def.FormatControl->text();
  }
  return TDataSetTableModel::headerData(section, orientation, role);
}

// ===== the view ====================================================================

class TLmxDataGrid::TView : public QTableView {
 public:
  TView(TLmxDataGrid& grid) : QTableView(&grid), grid_(grid) {}

 protected:
  // Shift never starts or extends a selection; Ctrl toggles the mark of
  // the row; plain navigation moves the record and leaves the marks.
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override {
    if (!index.isValid()) return QItemSelectionModel::NoUpdate;
    // The event may be null when the view itself asks. For a press the modifiers of the event
    // count, since the global keyboard state may have changed by the time the event is handled.
    Qt::KeyboardModifiers modifiers = QApplication::keyboardModifiers();
    if (event != nullptr && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress))
      modifiers = static_cast<const QInputEvent*>(event)->modifiers();
    if (event != nullptr && event->type() == QEvent::MouseButtonPress && (modifiers & Qt::ControlModifier))
      return QItemSelectionModel::Toggle | QItemSelectionModel::Rows;
    return QItemSelectionModel::NoUpdate;
  }
  // One record per notch: forward goes to the prior record. A touchpad or
  // a fine wheel sends parts of a notch, which add up until one is whole.
  void wheelEvent(QWheelEvent* event) override {
    // Qt reports 120 units per wheel notch. Three parts of 50 add up to 150: one notch is scrolled
    // and 30 stay for the next event. Division rounds toward zero, so -150 gives -1 notch and a
    // rest of -30, and both directions behave alike.
    wheelRest_ += event->angleDelta().y();
    const int notches = wheelRest_ / 120;
    wheelRest_ -= notches * 120;
    if (notches != 0) grid_.model_->ScrollBy(-notches);
    event->accept();
  }
  // Returning true tells Qt that the focus change is done. The grid is asked first, so Tab on an
  // outer column can leave it; elsewhere the base class turns Tab into a step to the next cell.
  bool focusNextPrevChild(bool next) override {
    if (grid_.LeaveByTab(next)) return true;
    return QTableView::focusNextPrevChild(next);
  }
  void keyPressEvent(QKeyEvent* event) override {
    // A true result means the key is used up, whether a record was appended or the window scrolled
    // by one. Passing it on to the base class as well would move a second time.
    if (event->key() == Qt::Key_Down && event->modifiers() == Qt::NoModifier && grid_.AppendBelowLastRow()) {
      event->accept();
      return;
    }
    QTableView::keyPressEvent(event);
  }
  void contextMenuEvent(QContextMenuEvent* event) override {
    // Position 1 is the delete entry of kGridMenu. popup returns at once, and the chosen entry
    // reaches RunCommand later through its triggered signal.
    grid_.menu_->actions().at(1)->setEnabled(grid_.AllowDelete());
    grid_.menu_->popup(event->globalPos());
  }

 private:
  TLmxDataGrid& grid_;
  int wheelRest_ = 0;
};

// The cell editor of a column is a control of the column control's class
// that read what the column control writes.
class TLmxDataGrid::TDelegate : public QStyledItemDelegate {
 public:
  TDelegate(TLmxDataGrid& grid) : QStyledItemDelegate(&grid), grid_(grid) {}

  // Builds an editor of the unbound class and copies the column control's settings by way of a
  // form element. Without a column control, or when the class cannot be created or set up, Qt's
  // standard editor is used instead; returning null means that the cell cannot be edited.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    ILmxMaskControl* control = index.column() < grid_.ColumnCount()
                                   ? grid_.GridColumn(index.column()).EditControl
                                   : nullptr;
    if (control == nullptr) return QStyledItemDelegate::createEditor(parent, option, index);
    // A placeholder's column is shown, never written.
    if (dynamic_cast<TLmxPlaceholderControl*>(control) != nullptr) return nullptr;
    TControlCreateArgs args{grid_.impl_.Unit()};
    args.Owner = grid_.impl_.Owner();
    args.Parent = parent;
    ILmxMaskControl* editor = grid_.impl_.Unit().Classes().Create(UnboundClassOf(control->ClassName()), args);
    if (editor == nullptr) return QStyledItemDelegate::createEditor(parent, option, index);
    // Until the view takes it, an editor that cannot be set up goes.
    app::TQtOwner<QWidget> made(&editor->Widget());
    try {
      std::unique_ptr<forms::TLmxMaskElement> element = control->CreateElement();
      control->WriteProperties(*element);
      editor->ReadProperties(*element);
    } catch (const std::exception&) {
      // Destroys the half-configured control before the standard editor is made, so that it does
      // not stay behind as a child of the view.
      made.reset();
      return QStyledItemDelegate::createEditor(parent, option, index);
    }
    // The handlers are handed over directly from the column control, separately from the
    // properties that travelled through the element.
    editor->SetOnEnter(control->GetOnEnter());
    editor->SetOnExit(control->GetOnExit());
    editor->SetOnDblClick(control->GetOnDblClick());
    editor->Widget().setVisible(true);
    editor->Widget().setParent(parent);
    // From here on the view owns the editor and disposes of it when editing ends.
    return made.release();
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* line = dynamic_cast<QLineEdit*>(editor)) {
      // setText also resets the line edit's modified flag. setModelData relies on this to tell
      // typed text from loaded text. The edit role gives the value without the display formatting.
      line->setText(index.data(Qt::EditRole).toString());
      return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    if (auto* line = dynamic_cast<QLineEdit*>(editor)) {
      // An editor left unchanged leaves the record as it is.
      if (line->isModified()) model->setData(index, line->text());
      return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
  }
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override {
    editor->setGeometry(option.rect);
  }

 protected:
  // Handles Tab inside an open cell editor, where the view itself does not see the key. Shift+Tab
  // may arrive as Backtab or as Tab with Shift, and both count as backward. Away from the outer
  // columns the base class handles the key.
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      const bool tab = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
      const bool backTab = key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
      // LeaveByTab both tests for the edge and moves the focus, so it is called only once the key
      // is known to be a Tab. The editor is then committed and closed with NoHint, which keeps the
      // view from opening an editor in a neighbouring cell.
      if ((tab || backTab) && grid_.LeaveByTab(tab)) {
        auto* editor = qobject_cast<QWidget*>(object);
        Q_EMIT commitData(editor);
        Q_EMIT closeEditor(editor, QAbstractItemDelegate::NoHint);
        return true;
      }
    }
    return QStyledItemDelegate::eventFilter(object, event);
  }

 private:
  TLmxDataGrid& grid_;
};

// ===== the grid ====================================================================

TLmxDataGrid::TLmxDataGrid(const TControlCreateArgs& args)
    : QFrame(args.Parent), impl_(*this, args.Unit), inspectable_(*this, *this) {
  impl_.SetOwner(args.Owner);
  setFrameShape(QFrame::NoFrame);
  // The model must exist and know where marks come from before the view is attached and the
  // selection is mirrored further down.
  model_ = std::make_unique<TLmxGridModel>(*this);
  model_->SetMarks(this);
  view_ = new TView(*this);
  view_->setObjectName(QStringLiteral("GridView"));
  view_->setModel(model_.get());
  delegate_ = new TDelegate(*this);
  view_->setItemDelegate(delegate_);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Several rows can be selected at once because the selection displays marks. Which input changes
  // it is decided by the view's selectionCommand.
  view_->setSelectionMode(QAbstractItemView::MultiSelection);
  view_->setTabKeyNavigation(true);
  view_->setTextElideMode(Qt::ElideRight);
  view_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  // The rows are the records on screen; the data set is the scroll bar.
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->verticalHeader()->setDefaultSectionSize(kRowHeight);
  view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view_->horizontalHeader()->setDefaultSectionSize(kDefaultColumnWidth);
  view_->horizontalHeader()->setSectionsMovable(true);
  view_->horizontalHeader()->setHighlightSections(false);
  view_->setCornerButtonEnabled(false);
  // The selection model is created by setModel, so mirroring and the selectionChanged connection
  // can only follow it. Setting another model on the view would replace it and lose both.
  model_->MirrorSelection(view_->selectionModel());
  // The header sends these signals for moves and resizes made by code as well; the handlers tell
  // the two apart by syncing_.
  QObject::connect(view_->horizontalHeader(), &QHeaderView::sectionMoved, this,
                   [this](int logical, int from, int to) { ColumnMovedByUser(logical, from, to); });
  QObject::connect(view_->horizontalHeader(), &QHeaderView::sectionResized, this,
                   [this](int logical, int from, int to) { ColumnResizedByUser(logical, from, to); });
  QObject::connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (OnSelectionChanged) OnSelectionChanged(*this);
  });

  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("GridPopupMenu"));
  for (const TGridMenuItem& item : kGridMenu) {
    if (std::strcmp(item.Caption, "-") == 0) {
      menu_->addSeparator();
      continue;
    }
    QAction* action = menu_->addAction(FromAnsiText(item.Caption));
    const TGridCommand command = item.Command;
    QObject::connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
  }
  QObject::connect(menu_, &QMenu::aboutToShow, this,
                   [this] { menu_->actions().at(1)->setEnabled(AllowDelete()); });

  PublishCommonProperties(published_, *this);
  // Publishes a boolean as the text "True" or "False". On setting, "true" in any case switches the
  // flag on and every other text, such as "1", switches it off.
  auto flag = [this](const char* name, std::function<bool()> get, std::function<void(bool)> set) {
    published_.Add(name, [get] { return std::string(get() ? "True" : "False"); },
                   [set](const std::string& v) { set(SameText(v, "True")); });
  };
  flag("AllowAppend", [this] { return AllowAppend; }, [this](bool v) { AllowAppend = v; });
  flag("AllowDelete", [this] { return AllowDelete(); }, [this](bool v) { SetAllowDelete(v); });
  flag("AllowEdit", [this] { return AllowEdit(); }, [this](bool v) { SetAllowEdit(v); });
  flag("AllowFormat", [this] { return AllowFormat(); }, [this](bool v) { SetAllowFormat(v); });
  flag("AllowScrolling", [this] { return AllowScrolling(); }, [this](bool v) { SetAllowScrolling(v); });
  flag("ShowHeader", [this] { return ShowHeader(); }, [this](bool v) { SetShowHeader(v); });
  flag("ShowIndicator", [this] { return ShowIndicator(); }, [this](bool v) { SetShowIndicator(v); });
  published_.Add("ElementType", [] { return std::string("DataGrid"); }, nullptr);
  // The inspector shows "Formular" where the grid stores "Form"; the setter translates back, so
  // the stored value does not depend on the display text.
  published_.Add("MasterName", [this] { return MasterName == "Form" ? std::string("Formular") : MasterName; },
                 [this](const std::string& v) { MasterName = v == "Formular" ? "Form" : v; });
  published_.Add("OnEnterAction", [this] { return onEnterAction_; }, [this](const std::string& v) { onEnterAction_ = v; });
  published_.Add("Sorting", [this] { return Sorting; }, [this](const std::string& v) { Sorting = v; });
  published_.Add("TableName", [this] { return TableName; }, [this](const std::string& v) { ChangeTableName(v); });
  TInspectorHooks& hooks = inspectable_.Hooks;
  hooks.ChangeTable = [this](const std::string& name) { ChangeTableName(name); };
  // The list is built at the time of asking, because the data source can change. It is empty when
  // there is no source or its data set is not a TCvdTable.
  hooks.IndexList = [this] {
    db::TDataSource* source = GetDataSource();
    auto* table = source != nullptr ? dynamic_cast<data::TCvdTable*>(source->DataSet()) : nullptr;
    return table != nullptr ? IndexDescriptions(*table) : std::vector<std::string>();
  };
  // These calls bring the view's frame, its edit triggers and the Appending property in line with
  // the initial settings, before any element is read.
  SetFrameType(ftStandard);
  SetAllowEdit(true);
  UpdateAppending(false);
}

// The order matters: members are destroyed before the QFrame base deletes its child widgets, so
// the view would outlive the model it points to. It is detached first, then the model lets go of
// the data source, and only then do the column controls go.
TLmxDataGrid::~TLmxDataGrid() {
  model_->MirrorSelection(nullptr);
  view_->setModel(nullptr);
  model_->SetDataSource(nullptr);
  columns_.Clear();
}

void TLmxDataGrid::SetAllowEdit(bool value) {
  flags_.AllowEdit = value;
  view_->setEditTriggers(value ? QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                                     QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed
                               : QAbstractItemView::NoEditTriggers);
}

// Covers both moving and resizing by the user. Widths set by code still take effect while the
// sections are fixed.
void TLmxDataGrid::SetAllowFormat(bool value) {
  flags_.AllowFormat = value;
  view_->horizontalHeader()->setSectionsMovable(value);
  view_->horizontalHeader()->setSectionResizeMode(value ? QHeaderView::Interactive : QHeaderView::Fixed);
}

// Changes only the resize mode and leaves flags_.AllowFormat and the moving of columns alone. A
// later SetAllowFormat overwrites the mode set here.
void TLmxDataGrid::LockColumnSizing(bool locked) {
  view_->horizontalHeader()->setSectionResizeMode(locked ? QHeaderView::Fixed : QHeaderView::Interactive);
}

void TLmxDataGrid::SetAllowScrolling(bool value) {
  flags_.AllowScrolling = value;
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void TLmxDataGrid::SetShowHeader(bool value) {
  flags_.ShowHeader = value;
  view_->horizontalHeader()->setVisible(value);
}

void TLmxDataGrid::SetShowIndicator(bool value) {
  flags_.ShowIndicator = value;
  view_->verticalHeader()->setVisible(value);
}

// The grid's own frame is switched off, so the look is drawn by the view. Standard gives a plain
// styled panel, Flat a sunken box and other looks a plain box.
void TLmxDataGrid::SetFrameType(TLmxFrameType value) {
  look_ = GridLookOf(value);
  view_->setFrameShape(look_ == TGridLook::Standard ? QFrame::StyledPanel : QFrame::Box);
  view_->setFrameShadow(look_ == TGridLook::Flat ? QFrame::Sunken : QFrame::Plain);
}

void TLmxDataGrid::SetFont(const QFont& font) {
  impl_.SetFont(font);
  view_->setFont(font);
  view_->horizontalHeader()->setFont(font);
}

void TLmxDataGrid::SetColor(TColor color) {
  impl_.SetColor(color);
  const QColor c = ColorToQColor(color);
  // A color without a valid QColor is still stored in impl_ but leaves the view's palette as it
  // was.
  if (!c.isValid()) return;
  QPalette palette = view_->palette();
  palette.setColor(QPalette::Base, c);
  palette.setColor(QPalette::Window, c);
  view_->setPalette(palette);
}

// Names that differ only in case count as the same table and change nothing. Otherwise columns and
// sorting are dropped, since they belong to the old table. The source is fetched after the handler
// has run, so a source attached by the handler is the one that gets opened.
void TLmxDataGrid::ChangeTableName(const std::string& name) {
  if (SameText(name, TableName)) return;
  TableName = name;
  ClearColumns();
  Sorting.clear();
  if (OnTableNameChanged) OnTableNameChanged(*this);
  if (db::TDataSource* source = GetDataSource())
    if (source->DataSet() != nullptr) source->DataSet()->Open();
}

void TLmxDataGrid::SetDataSource(db::TDataSource* source) {
  // Fields of another data set are no longer the grid's to fill.
  if ((source != nullptr ? source->DataSet() : nullptr) != formulaDataSet_) formulaLinks_.clear();
  model_->SetDataSource(source);
  UpdateVisibleRows();
}

// No layout manages the view, so it is stretched over the grid by hand at each resize, and the
// number of rows is then counted anew.
void TLmxDataGrid::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  view_->setGeometry(rect());
  UpdateVisibleRows();
}

void TLmxDataGrid::UpdateVisibleRows() {
  // The rows on screen, the last one perhaps in part; the view may not be
  // laid out yet, so its parts are counted here.
  int height = this->height() - 2 * view_->frameWidth();
  // isHidden is true only if the header was switched off explicitly, while isVisible would also be
  // false before the window is first shown.
  if (!view_->horizontalHeader()->isHidden()) height -= view_->horizontalHeader()->sizeHint().height();
  // Rounds up to include a partly visible row. With 274 pixels left, (274 + 19) / 20 gives 14:
  // thirteen full rows take 260 pixels and the fourteenth shows 14. Even a grid too small for one
  // row keeps a single record.
  model_->SetVisibleRows(std::max(1, (height + kRowHeight - 1) / kRowHeight));
}

bool TLmxDataGrid::eventFilter(QObject* watched, QEvent* event) { return QFrame::eventFilter(watched, event); }

QTableView& TLmxDataGrid::View() { return *view_; }

// ----- elements -------------------------------------------------------------------

std::unique_ptr<forms::TLmxMaskElement> TLmxDataGrid::CreateElement() {
  return std::make_unique<forms::TLmxConnectionField>();
}

// Copies by writing this grid to an element and reading it back, so the clone builds column
// controls of its own. It shows no columns until RealizeColumnConfiguration runs on it.
ILmxMaskControl* TLmxDataGrid::Clone(QObject* owner) {
  TControlCreateArgs args{impl_.Unit()};
  args.Owner = owner;
  args.Parent = parentWidget();
  auto* clone = new TLmxDataGrid(args);
  std::unique_ptr<forms::TLmxMaskElement> element = CreateElement();
  WriteProperties(*element);
  clone->ReadProperties(*element);
  return clone;
}

void TLmxDataGrid::ReadProperties(const forms::TLmxMaskElement& element) {
  // An element of another type makes the cast throw std::bad_cast before anything has been
  // changed.
  const auto& field = dynamic_cast<const forms::TLmxConnectionField&>(element);
  ReadCommonProperties(*this, field);
  SetFontNo(field.FontNumber);
  displayKind_ = field.DisplayKind;
  impl_.SetElementColor(field.Color);
  // Assigned directly instead of through ChangeTableName, which would clear the sorting and open
  // the data set in the middle of reading.
  TableName = field.LinkText;
  Sorting = field.SortText;
  MasterName = field.FormName;
  const TDataGridFlags f = GridFlagsFromWord(field.Flags);
  // The seven flags handled here use the low seven bits. Higher bits are kept and written back
  // unchanged: 0x0185 splits into flags 0x05 and a rest of 0x0180.
  otherFlagBits_ = static_cast<uint16_t>(field.Flags & ~0x7F);
  SetShowHeader(f.ShowHeader);
  SetAllowScrolling(f.AllowScrolling);
  SetShowIndicator(f.ShowIndicator);
  SetAllowFormat(f.AllowFormat);
  AllowAppend = f.AllowAppend;
  SetAllowEdit(f.AllowEdit);
  SetAllowDelete(f.AllowDelete);
  ReadColumns(field);
  onEnterAction_ = field.Action.Text;
}

// Page 0 of the embedded form holds the header labels and page 1 the edit controls, paired by
// index. That is why unequal element counts are rejected. The old columns are cleared before this
// check, so a bad element leaves the grid empty.
void TLmxDataGrid::ReadColumns(const forms::TLmxConnectionField& element) {
  ClearColumns();
  const forms::TLmxMask* form = element.Form.get();
  if (form == nullptr || form->PageCount() < 2 ||
      form->GetPage(0)->ElementCount() != form->GetPage(1)->ElementCount())
    throw ELmxControlError("Illegeal mask structure for data grid.");
  const forms::TLmxMaskPage& headers = *form->GetPage(0);
  const forms::TLmxMaskPage& edits = *form->GetPage(1);
  TCreateContext context{impl_.Unit()};
  context.Owner = impl_.Owner();
  context.Parent = this;
  // A failure half-way leaves the grid without columns, not with some.
  struct TAllOrNone {
    TLmxDataGrid& Grid;
    bool Done = false;
    ~TAllOrNone() {
      if (!Done) Grid.ClearColumns();
    }
  } columns{*this};
  for (size_t i = 0; i < headers.ElementCount(); ++i) {
    TControlCreateArgs args{impl_.Unit()};
    args.Owner = impl_.Owner();
    args.Parent = this;
    auto label = std::make_unique<TLmxLabel>(args);
    label->ReadProperties(*headers.GetElement(i));
    // Label and edit control only carry a column's definition; the view paints the cells, so
    // neither may appear on the form.
    label->hide();
    ILmxMaskControl* edit = CreateMaskControl(*edits.GetElement(i), context);
    // When no control is created for an element, the whole pair is skipped and the label is freed
    // by its unique_ptr. Later definitions then have a lower index than their elements.
    if (edit == nullptr) continue;
    edit->Widget().hide();
    columns_.Add(label.release(), edit);
  }
  // Must stay the last step: until it is set, leaving the function by an exception clears the
  // columns already added.
  columns.Done = true;
}

void TLmxDataGrid::WriteProperties(forms::TLmxMaskElement& element) {
  auto& field = dynamic_cast<forms::TLmxConnectionField&>(element);
  WriteCommonProperties(field, *this);
  field.FontNumber = GetFontNo();
  field.DisplayKind = displayKind_;
  field.Color = impl_.ElementColor();
  field.LinkText = TableName;
  field.SortText = Sorting;
  field.FormName = MasterName;
  // AllowAppend is a member of its own and not kept in flags_, so it is merged into a copy before
  // the flags are packed.
  TDataGridFlags flags = flags_;
  flags.AllowAppend = AllowAppend;
  field.Flags = static_cast<uint16_t>(GridFlagsToWord(flags) | otherFlagBits_);
  if (!field.Form) field.Form = std::make_unique<forms::TLmxMask>();
  // The two pages are appended, while ReadColumns looks at pages 0 and 1. Pass an element whose
  // form has no pages yet, such as one fresh from CreateElement.
  forms::TLmxMaskPage* headers = field.Form->AddPage(std::make_unique<forms::TLmxMaskPage>());
  forms::TLmxMaskPage* edits = field.Form->AddPage(std::make_unique<forms::TLmxMaskPage>());
  // Writes all definitions, including those without a grid column such as static labels, so they
  // survive saving and loading.
  for (size_t i = 0; i < columns_.Count(); ++i) {
    const TLmxDataGridColumn& def = columns_.GetColumn(i);
    std::unique_ptr<forms::TLmxMaskElement> label = def.FormatControl->CreateElement();
    def.FormatControl->WriteProperties(*label);
    headers->AddElement(std::move(label));
    std::unique_ptr<forms::TLmxMaskElement> edit = def.EditControl->CreateElement();
    def.EditControl->WriteProperties(*edit);
    edits->AddElement(std::move(edit));
  }
  field.Action.Kind = 1;
  field.Action.Text = onEnterAction_;
}

// ----- columns --------------------------------------------------------------------

const TLmxDataGridColumn& TLmxDataGrid::GridColumn(int i) const {
  // Translates a visible column into its definition by way of the edit control. With definitions
  // A, static label, B the grid columns are A, B, and index 1 finds definition 2. Each control in
  // gridColumns_ must have its entry in columns_, as the -1 of a failed lookup is not checked
  // here; a bad index makes at() throw.
  const int def = columns_.IndexOfEditControl(gridColumns_.at(static_cast<size_t>(i)));
  return columns_.GetColumn(static_cast<size_t>(def));
}

// Names are built from the grid's name, the control's type and its position. The field name of an
// unbound formula label derives from this name, so renaming has to come before the fields are
// looked up.
void TLmxDataGrid::RenameColumnControls() {
  const std::string name = GetLmxName();
  for (size_t i = 0; i < columns_.Count(); ++i) {
    const TLmxDataGridColumn& def = columns_.GetColumn(i);
    def.FormatControl->SetLmxName(ColumnControlName(name, def.FormatControl->GetElementType(), i));
    def.EditControl->SetLmxName(ColumnControlName(name, def.EditControl->GetElementType(), i));
  }
}

// A bound control answers with its data field, an unbound formula label with an identifier made
// from its name. An empty result means that the control yields no grid column.
std::string TLmxDataGrid::ColumnFieldName(ILmxMaskControl& control) {
  std::string name = control.GetDataField();
  if (name.empty() && dynamic_cast<TLmxFormulaLabel*>(&control) != nullptr)
    name = FieldIdentifier(control.GetLmxName());
  return name;
}

// Bound formula labels are passed over, because their column shows a field of the table. Null
// means that no visible formula column has this field name.
TLmxFormulaLabel* TLmxDataGrid::FormulaLabelOfField(const std::string& fieldName) const {
  for (ILmxMaskControl* control : gridColumns_) {
    auto* formula = dynamic_cast<TLmxFormulaLabel*>(control);
    if (formula != nullptr && formula->GetDataField().empty() && ColumnFieldName(*formula) == fieldName)
      return formula;
  }
  return nullptr;
}

// The field is calculated and read-only, so it is never stored in the table. The data set takes
// ownership, and the reference is valid as long as it keeps the field. The caller closes an open
// data set first.
db::TField& TLmxDataGrid::AddFormulaField(db::TDataSet& dataSet, const std::string& fieldName) {
  auto field = std::make_unique<db::TStringField>();
  field->FieldName = fieldName;
  field->SetName(fieldName);
  field->Size = kFormulaFieldSize;
  field->FieldKind = db::TFieldKind::fkCalculated;
  field->ReadOnly = true;
  return dataSet.AddField(std::move(field));
}

// Turns the definitions into visible columns for the current data set. It can run again, since
// gridColumns_ and the formula links are rebuilt each time, but definitions deleted here stay gone
// until an element is read again. It throws if no data set is attached.
void TLmxDataGrid::RealizeColumnConfiguration() {
  db::TDataSource* source = GetDataSource();
  db::TDataSet* dataSet = source ? source->DataSet() : nullptr;
  if (dataSet == nullptr)
    throw ELmxControlError("Cannot realize column cofiguration before being connected to a datasource.");
  RenameColumnControls();
  gridColumns_.clear();
  formulaLinks_.clear();
  formulaDataSet_ = dataSet;
  db::TFieldDefs& defs = dataSet->FieldDefs();
  if (!defs.Updated && defs.Count() == 0) {
    // A failed update is tolerated: the definitions stay empty, and the second loop then drops no
    // column for want of a field.
    try {
      defs.Update();
    } catch (const std::exception&) {
    }
  }
  // A closed data set may not know its columns yet: then no definition is
  // dropped, the realization once the data set is open drops them.
  const bool fieldsKnown = defs.Count() > 0;
  // Each formula label shows a calculated field of its own, which the data
  // set computes per record; the fields are bound to their labels before
  // the data set reads a record with them. Fields are added to a closed
  // data set only, so it opens again once all are there.
  bool reopen = false;
  for (size_t i = 0; i < columns_.Count(); ++i) {
    ILmxMaskControl* control = columns_.GetColumn(i).EditControl;
    auto* label = dynamic_cast<TLmxFormulaLabel*>(control);
    if (label == nullptr || !control->GetDataField().empty()) continue;
    const std::string fieldName = ColumnFieldName(*control);
    if (fieldName.empty()) continue;
    // A field left by an earlier run is found and reused, so only the first run adds it and needs
    // the data set closed.
    db::TField* field = dataSet->FindField(fieldName);
    if (field == nullptr) {
      if (dataSet->Active()) {
        dataSet->Close();
        reopen = true;
      }
      field = &AddFormulaField(*dataSet, fieldName);
    }
    // A column of the table that happens to bear the name is shown, not
    // computed.
    if (field->Calculated()) formulaLinks_.push_back({field, label});
  }
  if (reopen) dataSet->Open();
  // There is no increment in the loop header because Delete moves the next definition to index i.
  // Only the paths that keep a definition advance.
  for (size_t i = 0; i < columns_.Count();) {
    const TLmxDataGridColumn& def = columns_.GetColumn(i);
    ILmxMaskControl* control = def.EditControl;
    const std::string fieldName = ColumnFieldName(*control);
    if (fieldName.empty()) {
      // A control without a column (a static label) yields no grid column.
      ++i;
      continue;
    }
    if (control->GetDataField().empty()) {
      // A formula label's column (its field is known before the data set
      // opens again with it).
      gridColumns_.push_back(control);
      ++i;
      continue;
    }
    try {
      if (fieldsKnown && defs.FindDef(fieldName) == nullptr) {
        // Delete destroys the control and invalidates both def and control, so nothing may use
        // them before the next round.
        columns_.Delete(i);
        continue;
      }
      if (auto* edit = dynamic_cast<TLmxEdit*>(control)) {
        edit->setFrame(false);
        edit->setAlignment(QtAlignmentOf(def.FormatControl->Alignment()));
      }
      // The column control stays unbound: the grid's cells show and edit
      // the data, a hidden bound control would write it as well.
      if (db::TField* field = dataSet->FindField(fieldName))
        field->Alignment = static_cast<db::TAlignment>(def.FormatControl->Alignment());
      gridColumns_.push_back(control);
      ++i;
    } catch (const std::exception&) {
      // A column that cannot be set up is dropped and the others are still realized. The control
      // enters gridColumns_ only after all steps that may fail, so no dangling pointer is left
      // there.
      columns_.Delete(i);
    }
  }
  ApplyColumns();
}

// Passes the field names to the model in grid order and resets the header to match. syncing_ is
// set throughout, so these moves and widths are not taken for the user's.
void TLmxDataGrid::ApplyColumns() {
  std::vector<std::string> names;
  for (ILmxMaskControl* control : gridColumns_) names.push_back(ColumnFieldName(*control));
  syncing_ = true;
  model_->SetColumns(names);
  QHeaderView* header = view_->horizontalHeader();
  // Sorts the header from left to right so that visual and logical order agree, as column lookups
  // use the logical index. From 2, 0, 1 the first step gives 0, 2, 1 and the second 0, 1, 2.
  for (int i = 0; i < header->count(); ++i)
    if (header->visualIndex(i) != i) header->moveSection(header->visualIndex(i), i);
  SyncHeaderSizes();
  syncing_ = false;
}

void TLmxDataGrid::SyncHeaderSizes() {
  for (int i = 0; i < ColumnCount(); ++i) {
    const TLmxDataGridColumn& def = GridColumn(i);
    view_->setColumnWidth(i, def.FormatControl ? def.FormatControl->width() : kDefaultColumnWidth);
  }
}

// The model loses its columns before the controls are destroyed, because its headers and cells
// read from them. gridColumns_ goes first, as its pointers are owned by columns_.
void TLmxDataGrid::ClearColumns() {
  gridColumns_.clear();
  formulaLinks_.clear();
  syncing_ = true;
  model_->SetColumns({});
  syncing_ = false;
  columns_.Clear();
}

// While syncing_ is set the resize handler ignores the new widths, so they are copied to the
// labels afterwards, without reporting a layout change.
void TLmxDataGrid::BestFitColumns() {
  syncing_ = true;
  view_->resizeColumnsToContents();
  syncing_ = false;
  for (int i = 0; i < ColumnCount(); ++i) {
    const TLmxDataGridColumn& def = GridColumn(i);
    def.FormatControl->resize(view_->columnWidth(i), def.FormatControl->height());
  }
}

int TLmxDataGrid::GetColumnWidth(int i) const {
  if (i < 0 || i >= ColumnCount()) return kDefaultColumnWidth;
  // A closed data set leaves the view without columns (a window stores its
  // layout as it closes): the header label keeps the width.
  if (i >= view_->model()->columnCount()) return GridColumn(i).FormatControl->width();
  return view_->columnWidth(i);
}

void TLmxDataGrid::SetColumnWidth(int i, int width) {
  if (i < 0 || i >= ColumnCount()) return;
  // The label keeps the lasting width: it is what gets saved and what ApplyColumns restores. The
  // view is only brought into line with it.
  GridColumn(i).FormatControl->resize(width, GridColumn(i).FormatControl->height());
  syncing_ = true;
  view_->setColumnWidth(i, width);
  syncing_ = false;
}

// Reorders the grid columns and the definitions together. The indexes may differ: with definitions
// A, static, B, C and grid columns A, B, C, a move from 0 to 2 moves definition 0 to 3, giving
// static, B, C, A. The target control is fetched before the erase shifts the positions.
void TLmxDataGrid::MoveColumn(int from, int to) {
  if (from < 0 || from >= ColumnCount() || to < 0 || to >= ColumnCount() ||
      static_cast<size_t>(to) >= columns_.Count() || from == to)
    return;
  ILmxMaskControl* moved = gridColumns_[static_cast<size_t>(from)];
  ILmxMaskControl* target = gridColumns_[static_cast<size_t>(to)];
  gridColumns_.erase(gridColumns_.begin() + from);
  gridColumns_.insert(gridColumns_.begin() + to, moved);
  columns_.Move(static_cast<size_t>(columns_.IndexOfEditControl(moved)),
                static_cast<size_t>(columns_.IndexOfEditControl(target)));
  ApplyColumns();
}

void TLmxDataGrid::ColumnMovedByUser(int, int oldVisual, int newVisual) {
  if (syncing_) return;
  // The header's order becomes the columns' order: the model's columns
  // follow the definitions, the header shows them unmoved.
  syncing_ = true;
  // Undoes the drag in the header before MoveColumn reorders the data. Dragging column 0 to 2
  // shows 1, 2, 0; this returns it to 0, 1, 2, and the model then delivers its columns in the new
  // order. Without it the move would be applied twice.
  view_->horizontalHeader()->moveSection(newVisual, oldVisual);
  syncing_ = false;
  MoveColumn(oldVisual, newVisual);
  if (OnColumnLayoutChanged) OnColumnLayoutChanged(*this);
}

void TLmxDataGrid::ColumnResizedByUser(int logical, int, int newSize) {
  if (syncing_ || logical < 0 || logical >= ColumnCount()) return;
  const TLmxDataGridColumn& def = GridColumn(logical);
  // Storing the width in the label makes it last through the next ApplyColumns and into a saved
  // element.
  def.FormatControl->resize(newSize, def.FormatControl->height());
  if (OnColumnLayoutChanged) OnColumnLayoutChanged(*this);
}

// The column's control decides the text: the two memo button classes show MemoCellText, an edit
// control applies its own format and other controls leave the text as it is. An index outside the
// grid columns also returns it unchanged.
std::string TLmxDataGrid::CellDisplayText(int column, const std::string& text) const {
  if (column < 0 || column >= ColumnCount()) return text;
  ILmxMaskControl* control = gridColumns_[static_cast<size_t>(column)];
  const std::string cls = control->ClassName();
  if (cls == "TLmxMemoGridButton" || cls == "TLmxDBMemoButton") return MemoCellText(text);
  if (auto* edit = dynamic_cast<TLmxEdit*>(control)) return edit->FormatDisplayText(text);
  return text;
}

// Only the column counts, not the row: with five columns, Tab leaves from column 4 and Shift+Tab
// from column 0. An empty grid or one without a current cell is at the edge in both directions.
// True is returned only if OnFocusNext was there to take the focus.
bool TLmxDataGrid::LeaveByTab(bool forward) {
  const QModelIndex current = view_->currentIndex();
  const int columns = model_->columnCount();
  const bool atEdge = columns == 0 || !current.isValid() ||
                      (forward ? current.column() >= columns - 1 : current.column() <= 0);
  if (!atEdge || !OnFocusNext) return false;
  OnFocusNext(*this, forward);
  return true;
}

// ----- appending, sorting, selection ---------------------------------------------

void TLmxDataGrid::UpdateAppending(bool linkedToMaster) {
  // With a master link either permission is enough; without one only the table's counts. The
  // result is stored as a property of the view, so a later change of AllowAppend takes effect at
  // the next call.
  const bool permitted = linkedToMaster ? (TableAppendAllowed || LinkAppendAllowed) : TableAppendAllowed;
  view_->setProperty("Appending", AllowAppend && permitted);
}

bool TLmxDataGrid::Appending() const { return view_->property("Appending").toBool(); }

// True means that the key has been dealt with, by scrolling or by appending. Only a data set in
// browse state qualifies, so a record being edited or inserted is left alone.
bool TLmxDataGrid::AppendBelowLastRow() {
  if (!Appending()) return false;
  db::TDataSource* source = GetDataSource();
  db::TDataSet* dataSet = source != nullptr ? source->DataSet() : nullptr;
  if (dataSet == nullptr || !dataSet->Active() || dataSet->State() != db::TDataSetState::dsBrowse) return false;
  // Only the last row of the window can lie on the last record.
  if (model_->rowCount() > 0 && model_->ActiveRow() < model_->rowCount() - 1) return false;
  // Scrolling by one doubles as the test for a further record: a result other than 0 means the
  // window moved and nothing is appended. An empty grid skips this and appends at once.
  if (model_->rowCount() > 0 && model_->ScrollBy(1) != 0) return true;
  dataSet->Append();
  return true;
}

void TLmxDataGrid::ApplySorting() {
  if (Sorting.empty()) return;
  db::TDataSource* source = GetDataSource();
  auto* table = source ? dynamic_cast<data::TCvdTable*>(source->DataSet()) : nullptr;
  if (table == nullptr) return;
  table->SetIndexName("");
  // Sorting holds a description, not an index name. The position of the match is used directly in
  // IndexDefs, so IndexDescriptions must list the indexes in that same order. A negative result
  // selects none.
  const int match = MatchSortDescription(IndexDescriptions(*table), Sorting);
  if (match >= 0) table->SetIndexName(table->IndexDefs().Items(match).Name);
}

// The gate for the mark functions: they get a table only while it is open with a positive cursor
// handle, and otherwise do nothing or report unmarked.
data::TCvdDataSet* TLmxDataGrid::MarkedDataSet() const {
  db::TDataSource* source = GetDataSource();
  auto* table = source ? dynamic_cast<data::TCvdDataSet*>(source->DataSet()) : nullptr;
  return table && table->Active() && table->CursorHandle > 0 ? table : nullptr;
}

bool TLmxDataGrid::IsMarked(const db::TBookmark& bookmark) const {
  data::TCvdDataSet* table = MarkedDataSet();
  const int32_t record = RecordNumberOf(bookmark);
  return table != nullptr && record > 0 && table->ShownAsMarked(record);
}

void TLmxDataGrid::SetMarked(const db::TBookmark& bookmark, bool marked) {
  data::TCvdDataSet* table = MarkedDataSet();
  const int32_t record = RecordNumberOf(bookmark);
  if (table == nullptr || record <= 0) return;
  if (!marked) {
    table->UnmarkRecord(record);
  } else if (!table->IsMarked(record)) {
    const int32_t one[1] = {record};
    table->AddMarks(one);
  }
}

void TLmxDataGrid::ClearMarks() {
  if (data::TCvdDataSet* table = MarkedDataSet()) table->ClearMarks();
}

// The focused record is the model's active row, which follows the data set's current record, not
// the view's current cell.
void TLmxDataGrid::UnselectFocusedRecord() { model_->SelectRow(model_->ActiveRow(), false); }
bool TLmxDataGrid::IsFocusedRecordSelected() const { return model_->IsRowSelected(model_->ActiveRow()); }
void TLmxDataGrid::ClearSelection() { model_->ClearSelection(); }

void TLmxDataGrid::SelectMarkedRecords() {
  // The selection reads the table's marks: showing them again is enough.
  model_->MirrorSelection(view_->selectionModel());
}

// Cancelling is done here on the data set; the other commands go to OnCommand and have no effect
// without a handler. Deleting is checked here too, so the rule does not depend on the menu entry
// being disabled.
void TLmxDataGrid::RunCommand(TGridCommand command) {
  if (command == TGridCommand::CancelEdit) {
    if (db::TDataSource* source = GetDataSource())
      if (source->DataSet() != nullptr) source->DataSet()->Cancel();
    return;
  }
  if (command == TGridCommand::DeleteRecord && !AllowDelete()) return;
  if (OnCommand) OnCommand(*this, command);
}

void TLmxDataGrid::InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) {
  // Ids 0 to 7 are common to the controls and never reach OnControllerMember. For higher ids the
  // result code is set to 0 first, so it stays 0 if no handler is attached.
  if (memberId <= 7) {
    InvokeCommonMember(*this, operation, memberId, resultCode, frame);
    return;
  }
  resultCode = 0;
  if (OnControllerMember) OnControllerMember(operation, memberId, resultCode, frame);
}

}  // namespace cvd::controls
