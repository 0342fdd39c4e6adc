// The column format dialog; see grid_format_dialog.h.
//
// Divided into: the entry; building the window; Execute and its steps; the
// interactive handlers.
#include "app/forms/window/grid_format_dialog.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/data_grid.h"
#include "app/forms/controls/inspectable.h"
#include "app/forms/controls/labels.h"
#include "app/model/form/mask_element.h"
#include "data/components/field_defs.h"
#include "data/components/table.h"
#include "engine/foundation/schema/data_type.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/actions.h"
#include "platform/ui/core/application.h"
#include "platform/ui/core/prompt_service.h"
#include "platform/ui/design/inspector_grid.h"

namespace cvd::window {

namespace {

// Edits a grid's columns on clones and rebuilds the grid from them when the user confirms. Prepare
// clones each column into entries_ and fills the column chooser; the handlers then change entries_
// and columnsList_ together, because row i of the list stands for entries_[i]. The list's current
// row is the one record of the selection, and ShowSelectedColumn turns it into what the inspector
// shows. The inspector reads through source_, which refers to a control inside an entry, so both
// are dropped before entries are freed. Execute ends with Clear, after ApplyToGrid has cloned the
// entries once more into the grid.
QString Q(const std::string& ansi) { return QString::fromStdU16String(os::AnsiToWide(ansi)); }

// Out of sight in the grid, as every column control is.
void Park(controls::ILmxMaskControl& control) {
  // The x position stays as it was; only y leaves the visible area, and the widget is hidden as
  // well.
  QWidget& w = control.Widget();
  w.move(w.x(), -1000);
  w.hide();
}

// Compares exact class names, so a class derived from one of these four under a name of its own
// has no data page. Null counts as no page.
bool HasDataPage(const controls::ILmxMaskControl* control) {
  if (control == nullptr) return false;
  const std::string cls = control->ClassName();
  return cls == "TLmxMemoGridButton" || cls == "TLmxEdit" || cls == "TLmxDBEdit" || cls == "TLmxFormulaLabel";
}

}  // namespace

// ===== the entry =========================================================================

TDataGridColumnControls::TDataGridColumnControls(controls::TLmxLabel* formatControl,
                                                 controls::ILmxMaskControl* editControl)
    : FormatControl(formatControl), EditControl(editControl), edit_(editControl), format_(formatControl) {}

// Defined here rather than in the header because the header only forward declares TLmxLabel, and
// unique_ptr needs the complete type to delete it.
TDataGridColumnControls::~TDataGridColumnControls() = default;

// ===== building the window ===============================================================

TLmxDataGridFormatDialog::TLmxDataGridFormatDialog(ui::IPromptService& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts) {
  setObjectName(QStringLiteral("LmxDataGridFormatDialog"));
  setWindowTitle(QStringLiteral("Tabellen-Format"));
  auto* grid = new QGridLayout(this);

  auto* columnsLabel = new QLabel(QStringLiteral("Spalten"));
  columnsList_ = new QListWidget;
  columnsList_->setObjectName(QStringLiteral("ColumnsListBox"));
  // Dragging reorders only the lines; the rowsMoved handler below brings entries_ into the same
  // order.
  columnsList_->setDragDropMode(QAbstractItemView::InternalMove);
  moveUp_ = new QPushButton(QStringLiteral("\u25B2"));
  moveUp_->setObjectName(QStringLiteral("MoveUpBtn"));
  moveDown_ = new QPushButton(QStringLiteral("\u25BC"));
  moveDown_->setObjectName(QStringLiteral("MoveDownBtn"));
  auto* moves = new QVBoxLayout;
  moves->addWidget(moveUp_);
  moves->addWidget(moveDown_);
  moves->addStretch();

  auto* propertiesLabel = new QLabel(QStringLiteral("Spalten-Eigenschaften"));
  inspector_ = new ui::TInspectorGrid;
  inspector_->setObjectName(QStringLiteral("Inspector"));
  inspector_->SetPromptService(&prompts_);
  radioFormat_ = new QRadioButton(QStringLiteral("Format"));
  radioFormat_->setObjectName(QStringLiteral("RadioButtonFormat"));
  radioEdit_ = new QRadioButton(QStringLiteral("Daten"));
  radioEdit_->setObjectName(QStringLiteral("RadioButtonEdit"));
  // Checked before toggled is connected further down, so ShowSelectedColumn does not run while the
  // window is still being built.
  radioFormat_->setChecked(true);
  auto* radios = new QHBoxLayout;
  radios->addWidget(radioFormat_);
  radios->addWidget(radioEdit_);
  radios->addStretch();

  // The three commands: each an action with its hint, on a button.
  auto makeAction = [this](std::unique_ptr<ui::TUiAction>& action, const char* name, const char* caption,
                           const char* hint, std::function<void()> run) {
    action = std::make_unique<ui::TUiAction>();
    action->QtAction()->setObjectName(QString::fromLatin1(name));
    action->SetCaption(Q(caption));
    action->SetHint(Q(hint));
    action->OnExecute = [run = std::move(run)](ui::TUiAction&) { run(); };
    auto* button = new QToolButton;
    button->setObjectName(QString::fromLatin1(name) + QStringLiteral("Btn"));
    // The button takes its text, hint and enabled state from the action, so disabling deleteAct_
    // in UpdateButtons greys its button too.
    button->setDefaultAction(action->QtAction());
    return button;
  };
  auto* commands = new QHBoxLayout;
  // Captions and hints are ANSI bytes that makeAction converts with Q. A hex escape swallows every
  // hex digit after it, so the letter behind one must not be 0-9 or a-f: in \xFCgen the g ends it.
  commands->addWidget(makeAction(insertAct_, "InsertAct", "Einf\xFCgen...", "Neue Datenspalte(n) einf\xFCgen",
                                 [this] { InsertColumns(); }));
  commands->addWidget(makeAction(insertFormulaAct_, "InsertFormulaAct", "Formel", "Berechnete Spalte einf\xFCgen",
                                 [this] { InsertFormula(); }));
  commands->addWidget(makeAction(deleteAct_, "DeleteAct", "L\xF6schen", "Ausgew\xE4hlte Spalte l\xF6schen",
                                 [this] { DeleteSelected(); }));
  commands->addStretch();
  // The lambda keeps a raw pointer; it stays good because the three unique_ptrs are filled once,
  // above, and not replaced later.
  for (const auto* action : {&insertAct_, &insertFormulaAct_, &deleteAct_})
    QObject::connect((*action)->QtAction(), &QAction::triggered, this, [a = action->get()] { a->Execute(); });

  auto* buttons = new QDialogButtonBox;
  QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setDefault(true);
  buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  grid->addWidget(columnsLabel, 0, 0);
  grid->addWidget(propertiesLabel, 0, 2);
  grid->addWidget(columnsList_, 1, 0);
  grid->addLayout(moves, 1, 1);
  grid->addWidget(inspector_, 1, 2);
  grid->addLayout(commands, 2, 0);
  grid->addLayout(radios, 2, 2);
  grid->addWidget(buttons, 3, 0, 1, 3);
  resize(560, 400);

  // The column chooser: the table's columns, all selected at first.
  chooser_ = new QDialog(this);
  // One chooser serves every insertion. Its lines come from PrepareChooser, and the user's
  // selection stays between two openings until the next Prepare.
  chooser_->setObjectName(QStringLiteral("ColumnChooser"));
  chooser_->setWindowTitle(QStringLiteral("Spalten"));
  auto* chooserLayout = new QVBoxLayout(chooser_);
  chooserList_ = new QListWidget;
  chooserList_->setObjectName(QStringLiteral("ChooserListBox"));
  chooserList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  chooserLayout->addWidget(chooserList_);
  auto* chooserButtons = new QDialogButtonBox;
  chooserButtons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
  chooserButtons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
  connect(chooserButtons, &QDialogButtonBox::accepted, chooser_, &QDialog::accept);
  connect(chooserButtons, &QDialogButtonBox::rejected, chooser_, &QDialog::reject);
  chooserLayout->addWidget(chooserButtons);

  // Also arrives with row -1 when the list loses its current line; ShowSelectedColumn then leaves
  // the inspector empty.
  connect(columnsList_, &QListWidget::currentRowChanged, this, [this](int) { ShowSelectedColumn(); });
  connect(moveUp_, &QPushButton::clicked, this, [this] { MoveUp(); });
  connect(moveDown_, &QPushButton::clicked, this, [this] { MoveDown(); });
  // The two radio buttons exclude each other, so this one toggles on a change in either direction
  // and one connection is enough.
  connect(radioFormat_, &QRadioButton::toggled, this, [this](bool) { ShowSelectedColumn(); });
  // A dragged line moves its entry with it.
  connect(columnsList_->model(), &QAbstractItemModel::rowsMoved, this,
          [this](const QModelIndex&, int from, int, const QModelIndex&, int to) {
            // Qt reports the gap the line drops into, counted before the line is taken out.
            // Dragging row 0 of A B C to the end gives from 0 and to 3; to becomes 2, and erase
            // and insert yield B C A. Upward moves need no correction.
            if (to > from) --to;
            if (from < 0 || from >= static_cast<int>(entries_.size()) || to < 0 ||
                to >= static_cast<int>(entries_.size()))
              return;
            // Moved out first, so erase destroys an empty pointer and not the column's controls.
            // The controls keep their addresses, and inspected_ stays valid.
            auto entry = std::move(entries_[static_cast<size_t>(from)]);
            entries_.erase(entries_.begin() + from);
            entries_.insert(entries_.begin() + to, std::move(entry));
          });
  // With no entries yet, this disables both arrows and the delete command.
  UpdateButtons();
}

// Runs Clear while the child widgets still exist, since it works on the inspector and both lists;
// QWidget deletes them only after this body.
TLmxDataGridFormatDialog::~TLmxDataGridFormatDialog() { Clear(); }

// ===== Execute and its steps =============================================================

bool TLmxDataGridFormatDialog::Execute() {
  if (Grid == nullptr) return false;
  // The dialog's copies of the columns go however the dialog ends.
  struct TCleared {
    TLmxDataGridFormatDialog& Dialog;
    ~TCleared() { Dialog.Clear(); }
  } const cleared{*this};
  Prepare();
  const bool confirmed = RunModal(*this) == QDialog::Accepted;
  // Must come before the return: the guard above empties entries_ as Execute leaves, and
  // ApplyToGrid reads them.
  if (confirmed) ApplyToGrid();
  return confirmed;
}

// host_ has to be set before BuildEntries, which passes it to every Clone; it is null when the
// owner is no QWidget. Called on its own, the entries stay until the next Prepare or Execute, or
// the destructor.
void TLmxDataGridFormatDialog::Prepare() {
  if (Grid == nullptr) return;
  host_ = qobject_cast<QWidget*>(Grid->MaskImpl().Owner());
  BuildEntries();
  PrepareChooser();
}

// The header gets only the last three events, the edit control all six. An unset service is
// skipped, so whatever the control already has for it is kept.
void TLmxDataGridFormatDialog::Hand(controls::ILmxMaskControl& control, bool edit) const {
  if (edit) {
    if (Services.OnGetValuesList) control.SetOnGetValuesList(Services.OnGetValuesList);
    if (Services.OnNewMacro) control.SetOnNewMacro(Services.OnNewMacro);
    if (Services.OnFormulaAssistant) control.SetOnFormulaAssistant(Services.OnFormulaAssistant);
  }
  if (Services.OnEditText) control.SetOnEditText(Services.OnEditText);
  if (Services.OnCheckExpression) control.SetOnCheckExpression(Services.OnCheckExpression);
  if (Services.OnCheckCondition) control.SetOnCheckCondition(Services.OnCheckCondition);
}

// Takes ownership of both controls. The entry is stored before its line is added, so a handler
// reacting to the new line finds entries_ long enough. The line's text is the header's caption at
// this moment.
void TLmxDataGridFormatDialog::Append(controls::TLmxLabel* header, controls::ILmxMaskControl* edit) {
  Park(*header);
  Park(*edit);
  Hand(*header, false);
  Hand(*edit, true);
  entries_.push_back(std::make_unique<TDataGridColumnControls>(header, edit));
  columnsList_->addItem(Q(header->Caption()));
}

// Clears first, so a second Prepare does not double the columns. A column gets an entry only when
// its header clone is a TLmxLabel and its edit clone is not null.
void TLmxDataGridFormatDialog::BuildEntries() {
  Clear();
  controls::TLmxDataGridColumns& columns = Grid->DataGridColumns();
  for (size_t i = 0; i < columns.Count(); ++i) {
    const controls::TLmxDataGridColumn& column = columns.GetColumn(i);
    std::unique_ptr<controls::TLmxLabel> header(dynamic_cast<controls::TLmxLabel*>(column.FormatControl->Clone(host_)));
    controls::TMaskControlPtr edit(column.EditControl->Clone(host_));
    if (header == nullptr || edit == nullptr) continue;
    try {
      edit->SetDataSource(Grid->GetDataSource());
    } catch (const std::exception& e) {
      // The application's exception display says it; the other columns
      // still come.
      prompts_.MessageBox(Q(e.what()), QStringLiteral("Fehler"), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
    }
    // Reached after a failed binding too, so that column still gets its entry. The smart pointers
    // let go here because the entry frees the controls from now on.
    Append(header.release(), edit.release());
  }
  if (columnsList_->count() > 0) columnsList_->setCurrentRow(0);
  // Needed besides setCurrentRow, which sends no signal when the grid has no columns or the row is
  // unchanged.
  ShowSelectedColumn();
}

// Without a data source, or when its data set is no TCvdTable, the chooser stays empty.
void TLmxDataGridFormatDialog::PrepareChooser() {
  chooserList_->clear();
  chooserElements_.clear();
  db::TDataSource* source = Grid->GetDataSource();
  auto* table = source == nullptr ? nullptr : dynamic_cast<data::TCvdTable*>(source->DataSet());
  if (table == nullptr) return;
  data::TCvdFieldDefs& defs = table->FieldDefsCvd();
  for (int i = 0; i < defs.Count(); ++i) {
    data::TCvdFieldDef& def = defs.Items(i);
    const int type = static_cast<int>(def.DataTypeCvd());
    const int elementType = forms::DefaultElementType(type);
    // 0 means the type has no default element; such a column is not offered.
    if (elementType == 0) continue;
    std::unique_ptr<forms::TLmxMaskElement> element = forms::CreateMaskElement(elementType);
    auto* field = dynamic_cast<forms::TLmxMaskField*>(element.get());
    if (field == nullptr) continue;
    auto* input = dynamic_cast<forms::TLmxInputField*>(field);
    if (type == dtFloat && input != nullptr) {
      // For a float column LineCount carries the definition's precision, so a precision of 2 is
      // stored as LineCount 2.
      input->LineCount = static_cast<uint8_t>(def.Precision());
      input->Alignment = 2;
    }
    if (type == dtDate)
      if (auto* picker = dynamic_cast<forms::TLmxDateTimePickerField*>(field)) picker->TimePortion = 0;
    if (type == dtEnum && input != nullptr) input->SetValueListText(def.ExtraText);
    field->FieldName = def.Name();
    auto* line = new QListWidgetItem(Q(def.Name()), chooserList_);
    // The index of the element pushed next, so it must be read before push_back. It differs from i
    // once a definition was skipped: if the second of three is left out, the third has i = 2 but
    // its line holds 1.
    line->setData(Qt::UserRole, static_cast<int>(chooserElements_.size()));
    chooserElements_.push_back(std::move(element));
  }
  // Confirming the chooser unchanged therefore inserts every column offered.
  chooserList_->selectAll();
}

// Rebuilds all columns in entry order, which is how moves, insertions and deletions reach the
// grid. The entries are cloned and not handed over, so Clear can free them afterwards.
void TLmxDataGridFormatDialog::ApplyToGrid() {
  Grid->ClearColumns();
  for (const auto& entry : entries_) {
    std::unique_ptr<controls::TLmxLabel> header(dynamic_cast<controls::TLmxLabel*>(entry->FormatControl->Clone(host_)));
    controls::TMaskControlPtr edit(entry->EditControl->Clone(host_));
    if (header == nullptr || edit == nullptr) continue;
    // Clones are created with host_ as owner; the widgets of a grid column belong under the grid
    // itself.
    header->setParent(Grid);
    edit->Widget().setParent(Grid);
    // The dialog's copy was bound for its inspector; the grid's column
    // control stays unbound as the grid's own are (its cells edit the
    // data).
    edit->SetDataSource(nullptr);
    Park(*header);
    Park(*edit);
    Grid->DataGridColumns().Add(header.release(), edit.release());
  }
  // Called once, after the loop, when the full set of columns is in place.
  Grid->RealizeColumnConfiguration();
}

// The order matters: the inspector lets go of source_, source_ goes, and only then the entries
// whose controls it referred to.
void TLmxDataGridFormatDialog::Clear() {
  inspector_->SetSource(nullptr);
  source_.reset();
  inspected_ = nullptr;
  {
    // Keeps clear() from calling ShowSelectedColumn halfway through; UpdateButtons is called by
    // hand at the end instead.
    const QSignalBlocker block(columnsList_);
    columnsList_->clear();
  }
  entries_.clear();
  chooserList_->clear();
  chooserElements_.clear();
  UpdateButtons();
}

// ===== the interactive handlers ==========================================================

void TLmxDataGridFormatDialog::ShowSelectedColumn() {
  // Detached before source_ is destroyed, as the inspector holds only a raw pointer to it.
  inspector_->SetSource(nullptr);
  source_.reset();
  inspected_ = nullptr;
  const int row = SelectedEntry();
  // Before the early return, so that losing the selection also disables the buttons.
  UpdateButtons();
  if (row < 0) return;
  TDataGridColumnControls& entry = *entries_[static_cast<size_t>(row)];
  bool radiosVisible = true;
  if (TableWindowMode && !HasDataPage(entry.EditControl)) {
    // Only the header's format can be edited here.
    const QSignalBlocker block(radioFormat_);
    // Blocked because toggled would call this method again from within. The switch lasts: the next
    // column that has a data page opens on its format too.
    radioFormat_->setChecked(true);
    radiosVisible = false;
  }
  radioFormat_->setVisible(radiosVisible);
  radioEdit_->setVisible(radiosVisible);
  inspected_ = radiosVisible && radioEdit_->isChecked() ? entry.EditControl
                                                        : static_cast<controls::ILmxMaskControl*>(entry.FormatControl);
  // A control that is not inspectable leaves the inspector empty, although inspected_ still names
  // it.
  if (auto* inspectable = dynamic_cast<controls::ILmxInspectable*>(inspected_)) {
    source_ = std::make_unique<controls::TInspectableSource>(*inspectable);
    inspector_->SetSource(source_.get());
  }
}

// Returns -1 for no current line and for a row without an entry, so callers may index entries_
// with any result from 0 up.
int TLmxDataGridFormatDialog::SelectedEntry() const {
  const int row = columnsList_->currentRow();
  return row >= 0 && row < static_cast<int>(entries_.size()) ? row : -1;
}

void TLmxDataGridFormatDialog::SelectEntry(int index) { columnsList_->setCurrentRow(index); }

// Here to is the final index, not a gap as in rowsMoved: with A B C, from 0 to 2 gives B C A.
// Indexes out of range and a move onto itself do nothing.
void TLmxDataGridFormatDialog::MoveEntry(int from, int to) {
  const int n = static_cast<int>(entries_.size());
  if (from < 0 || from >= n || to < 0 || to >= n || from == to) return;
  auto entry = std::move(entries_[static_cast<size_t>(from)]);
  entries_.erase(entries_.begin() + from);
  entries_.insert(entries_.begin() + to, std::move(entry));
  {
    // Taking the line out shifts the current row, and the handler would run with a selection that
    // is only passing.
    const QSignalBlocker block(columnsList_);
    // Taking and inserting a line counts as a removal and an insertion for the model, not as
    // rowsMoved, so the entry is not moved a second time.
    QListWidgetItem* line = columnsList_->takeItem(from);
    columnsList_->insertItem(to, line);
  }
  SelectEntry(to);
  // SelectEntry sends no signal if the row is already current, so the refresh is made here in any
  // case.
  ShowSelectedColumn();
}

// At the top this asks for MoveEntry(0, -1) and without a selection for MoveEntry(-1, -2); both
// are refused there.
void TLmxDataGridFormatDialog::MoveUp() { MoveEntry(SelectedEntry(), SelectedEntry() - 1); }

void TLmxDataGridFormatDialog::MoveDown() {
  if (SelectedEntry() >= 0) MoveEntry(SelectedEntry(), SelectedEntry() + 1);
}

void TLmxDataGridFormatDialog::ShowEditControl(bool edit) {
  (edit ? radioEdit_ : radioFormat_)->setChecked(true);
  // Covers the case where the radio button was already checked. In TableWindowMode a column
  // without a data page falls back to the header even when edit is true.
  ShowSelectedColumn();
}

// The caller owns the result; both callers pass it straight to Append.
controls::TLmxLabel* TLmxDataGridFormatDialog::NewHeader(const std::string& caption) {
  controls::TControlCreateArgs args{Grid->MaskImpl().Unit()};
  args.Owner = host_;
  args.Parent = Grid;
  auto* header = new controls::TLmxLabel(args);
  header->SetCaption(caption);
  return header;
}

void TLmxDataGridFormatDialog::InsertColumns() {
  if (Grid == nullptr || RunModal(*chooser_) != QDialog::Accepted) return;
  controls::TCreateContext context{Grid->MaskImpl().Unit()};
  context.Owner = host_;
  context.Parent = Grid;
  for (int i = 0; i < chooserList_->count(); ++i) {
    QListWidgetItem* line = chooserList_->item(i);
    if (!line->isSelected()) continue;
    // Goes through the stored index and not i, which counts lines. at() throws on an index outside
    // chooserElements_.
    const forms::TLmxMaskElement& element = *chooserElements_.at(static_cast<size_t>(line->data(Qt::UserRole).toInt()));
    controls::ILmxMaskControl* edit = controls::CreateMaskControl(element, context);
    // Tested before NewHeader runs, so no header is created without an edit control to go with it.
    if (edit == nullptr) continue;
    // The reference cast would throw for anything but a field; PrepareChooser stores only elements
    // that passed this cast.
    Append(NewHeader(dynamic_cast<const forms::TLmxMaskField&>(element).FieldName), edit);
  }
  // Selects the last column added: two more after three columns make row 4 current.
  SelectEntry(columnsList_->count() - 1);
}

void TLmxDataGridFormatDialog::InsertFormula() {
  if (Grid == nullptr) return;
  controls::TCreateContext context{Grid->MaskImpl().Unit()};
  context.Owner = host_;
  context.Parent = Grid;
  forms::TLmxExpressionElement element;
  element.ResultFormat = 1;
  element.LineCount = 1;
  controls::ILmxMaskControl* formula = controls::CreateMaskControl(element, context);
  if (formula == nullptr) return;
  Append(NewHeader("Formel"), formula);
  SelectEntry(columnsList_->count() - 1);
  // Opens the new column on its formula control instead of the header. In TableWindowMode this
  // holds only if the control's class passes HasDataPage.
  ShowEditControl(true);
}

void TLmxDataGridFormatDialog::DeleteSelected() {
  const int row = SelectedEntry();
  if (row < 0) return;
  // The inspector and source_ still refer to a control of this entry, so they go before it is
  // erased.
  inspector_->SetSource(nullptr);
  source_.reset();
  inspected_ = nullptr;
  {
    const QSignalBlocker block(columnsList_);
    // takeItem passes ownership of the line to the caller, and the unique_ptr deletes it.
    const std::unique_ptr<QListWidgetItem> taken(columnsList_->takeItem(row));
  }
  entries_.erase(entries_.begin() + row);
  // The following column takes the selection, or the new last one: deleting row 1 of 4 selects row
  // 1, deleting row 3 selects min(3, 2) = 2.
  if (!entries_.empty()) SelectEntry(std::min(row, static_cast<int>(entries_.size()) - 1));
  // The row number can be the same as before the deletion, in which case no signal comes, though
  // another entry now stands there.
  ShowSelectedColumn();
}

void TLmxDataGridFormatDialog::UpdateButtons() {
  const int row = SelectedEntry();
  moveUp_->setEnabled(row > 0);
  // On the last of three entries row + 1 is 3, not below 3, so moving down is off; with a single
  // entry both arrows are off.
  moveDown_->setEnabled(row >= 0 && row + 1 < static_cast<int>(entries_.size()));
  if (deleteAct_) deleteAct_->SetEnabled(row >= 0);
}

}  // namespace cvd::window
