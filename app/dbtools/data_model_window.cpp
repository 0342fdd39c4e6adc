/*
 * Shows the tables of a project as small frames on a scrolling canvas, lets the user link their
 * columns in a dialog, and rebuilds a table with a progress window. The window matches its frames
 * to the table list each time it is shown. A mouse press in a frame makes that frame the selected
 * one, and the actions from the menu, the tool bar or a double click run through one dispatcher
 * that works on the selected frame's table. Work on table structure, full-text index and renaming
 * is passed on through callbacks, which may be unset. The link dialog edits a model and writes it
 * back as it closes.
 */
#include "app/dbtools/data_model_window.h"

#include <QtGui/QAction>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/dbtools/index_windows.h"
#include "app/dbtools/tool_text.h"
#include "platform/db/db_errors.h"
#include "platform/ui/core/application.h"

namespace cvd::dbtools {

// ----------------------------------------------------------------------------
// TTableElementsFrm

TTableElementsFrm::TTableElementsFrm(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("TableElementsFrm"));
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Raised);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(0);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("Caption"));
  title_->setAutoFillBackground(true);
  title_->setContentsMargins(4, 2, 4, 2);
  layout->addWidget(title_);
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("TableElementsListView"));
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Datentyp")});
  list_->setColumnWidth(0, 90);
  list_->setColumnWidth(1, 90);
  // Presses inside the tree are delivered to its viewport and would not reach mousePressEvent of
  // the frame, so the filter has to sit on the viewport.
  list_->viewport()->installEventFilter(this);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (OnListDblClick) OnListDblClick(*this);
  });
  layout->addWidget(list_);
  SetActiveLook(false);
}

// A null table empties the column list through RefreshColumns but leaves the caption as it was.
void TTableElementsFrm::SetTable(data::TCvdTable* table) {
  table_ = table;
  if (table != nullptr) SetCaption(Q(table->GetBaseTableName()));
  RefreshColumns();
}

void TTableElementsFrm::SetCaption(const QString& caption) { title_->setText(caption); }

// The list is cleared first, so that a missing table or one that cannot be opened shows no columns
// instead of those from the last call.
void TTableElementsFrm::RefreshColumns() {
  list_->clear();
  if (table_ == nullptr) return;
  // An inactive table without field definitions is opened and closed once to obtain them. A table
  // that is already active is left alone, since closing it here would take it away from whoever
  // opened it.
  if (!table_->Active() && table_->FieldDefsCvd().Count() == 0) {
    try {
      table_->Open();
      table_->Close();
    } catch (const std::exception&) {
      // A table that fails to open is no error for the window: its frame stays, with an empty
      // list.
      return;
    }
  }
  for (const auto& [name, description] : tools::FrameColumns(*table_))
    list_->addTopLevelItem(new QTreeWidgetItem({Q(name), Q(description)}));
}

// The colours are palette roles and not fixed values, so the title follows the colour scheme of
// the desktop.
void TTableElementsFrm::SetActiveLook(bool active) {
  active_ = active;
  title_->setStyleSheet(active ? QStringLiteral("background: palette(highlight); color: palette(highlighted-text);")
                               : QStringLiteral("background: palette(mid); color: palette(window-text);"));
}

// Handles presses on the frame itself and on its title, as the label passes them up to its parent.
// Presses in the list come in through eventFilter instead.
void TTableElementsFrm::mousePressEvent(QMouseEvent* event) {
  if (OnActivate) OnActivate(*this);
  QFrame::mousePressEvent(event);
}

// Every mouse button counts, so a right press selects the frame before its context menu opens. The
// base class returns false, which lets the press go on to the tree and select the row there as
// well.
bool TTableElementsFrm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && OnActivate) OnActivate(*this);
  return QFrame::eventFilter(watched, event);
}

// ----------------------------------------------------------------------------
// TLmxTableLinkDialog

TLmxTableLinkDialog::TLmxTableLinkDialog(std::int32_t session, std::vector<data::TCvdTable*> tables,
                                         ui::IPromptService& prompts, QWidget* parent)
    : QDialog(parent), model_(session, std::move(tables)), prompts_(prompts) {
  setObjectName(QStringLiteral("LmxTableLinkDialog"));
  setWindowTitle(QStringLiteral("Tabellen verkn\u00FCpfen"));
  setSizeGripEnabled(true);
  setMinimumWidth(410);
  setFixedHeight(300);
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  // Tables can only be picked from the list and are therefore passed to the model by index. The
  // column boxes are editable and are passed by their text.
  auto combo = [&](const char* name, bool editable) {
    auto* c = new QComboBox(this);
    c->setObjectName(QString::fromLatin1(name));
    c->setEditable(editable);
    return c;
  };
  tableA_ = combo("TableAComboBox", false);
  fieldA_ = combo("FieldAComboBox", true);
  tableB_ = combo("TableBComboBox", false);
  fieldB_ = combo("FieldBComboBox", true);
  grid->addWidget(new QLabel(QStringLiteral("Tabelle"), this), 0, 0);
  grid->addWidget(tableA_, 1, 0);
  grid->addWidget(new QLabel(QStringLiteral("Spalte"), this), 0, 1);
  grid->addWidget(fieldA_, 1, 1);
  grid->addWidget(new QLabel(Q("ist verkn\xFCpft mit"), this), 2, 0);
  grid->addWidget(tableB_, 3, 0);
  // The literal is split after the escape because b and e are hex digits: written in one piece,
  // they would be read as part of the \x escape.
  grid->addWidget(new QLabel(Q("stimmt \xFC" "berein mit"), this), 2, 1);
  grid->addWidget(fieldB_, 3, 1);
  layout->addLayout(grid);
  layout->addWidget(new QLabel(QStringLiteral("Liste der bestehenden Verkn\u00FCpfungen"), this));
  auto* row = new QHBoxLayout;
  links_ = new QListWidget(this);
  links_->setObjectName(QStringLiteral("ListBoxTableLinks"));
  row->addWidget(links_, 1);
  auto* side = new QVBoxLayout;
  auto button = [&](const char* name, const char* text, std::function<void()> run) {
    auto* b = new QPushButton(Q(text), this);
    b->setObjectName(QString::fromLatin1(name));
    connect(b, &QPushButton::clicked, this, std::move(run));
    side->addWidget(b);
  };
  button("ButtonAddLink", "Hinzuf\xFCgen", [this] { AddLink(); });
  button("ButtonReplaceLink", "Ersetzen", [this] { ReplaceLink(); });
  button("ButtonRemoveLink", "Entfernen", [this] { RemoveLink(); });
  side->addStretch();
  row->addLayout(side);
  layout->addLayout(row, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("ButtonOK"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
  cancel->setObjectName(QStringLiteral("ButtonCancel"));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(links_, &QListWidget::itemClicked, this, [this] { ListClicked(); });
  // The activated signal comes only from a choice by the user, not from setCurrentIndex.
  // ListClicked must therefore call FillFields itself after it sets a table.
  connect(tableA_, &QComboBox::activated, this, [this] { FillFields(tableA_, fieldA_); });
  connect(tableB_, &QComboBox::activated, this, [this] { FillFields(tableB_, fieldB_); });
  resize(410, 300);
}

// The model is loaded before the boxes and the list are filled, as both take their contents from
// it.
void TLmxTableLinkDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  model_.Load();
  for (QComboBox* box : {tableA_, tableB_}) {
    box->clear();
    for (const std::string& n : model_.TableNames()) box->addItem(Q(n));
    // A combo box selects the first item added to it when it was empty. Index -1 undoes that, so
    // no table counts as chosen until the user or a link sets one.
    box->setCurrentIndex(-1);
  }
  ShowLinks();
  if (!model_.Links.empty()) ListClicked();
}

// Rebuilds the list from the model and puts the current row back from model_.Selected; -1 leaves
// no row current. Setting the row by code raises no itemClicked, so the four combo boxes keep
// their contents.
void TLmxTableLinkDialog::ShowLinks() {
  links_->clear();
  for (const std::string& l : model_.Links) links_->addItem(Q(l));
  links_->setCurrentRow(model_.Selected);
}

// Without a chosen table the column list stays empty. Otherwise the table's index in the box is
// also its index in the model, because showEvent adds the names in the order of TableNames.
void TLmxTableLinkDialog::FillFields(QComboBox* table, QComboBox* fields) {
  fields->clear();
  if (table->currentIndex() < 0) return;
  for (const std::string& f : model_.FieldNames(table->currentIndex())) fields->addItem(Q(f));
}

// Spreads the current link over the four boxes. For each side the table comes first, then
// FillFields, then the column, because the column can only be found once the list holds the fields
// of that table.
void TLmxTableLinkDialog::ListClicked() {
  const int row = links_->currentRow();
  if (row < 0) return;
  model_.Selected = row;
  const tools::TLinkParts parts = tools::ParseLinkText(model_.Links[static_cast<size_t>(row)]);
  tableA_->setCurrentIndex(model_.IndexOfTable(parts.TableA));
  FillFields(tableA_, fieldA_);
  // MatchFixedString ignores case, so a link that says KUNDENNR finds the column KundenNr, and the
  // box then shows the spelling of the table. findText gives -1 when the table has no such column.
  fieldA_->setCurrentIndex(fieldA_->findText(Q(parts.ColumnA), Qt::MatchFixedString));
  // An unknown column leaves the edit empty, so that the first column put in by FillFields is not
  // mistaken for the one in the link.
  fieldA_->setEditText(fieldA_->currentIndex() < 0 ? QString() : fieldA_->currentText());
  tableB_->setCurrentIndex(model_.IndexOfTable(parts.TableB));
  FillFields(tableB_, fieldB_);
  fieldB_->setCurrentIndex(fieldB_->findText(Q(parts.ColumnB), Qt::MatchFixedString));
  fieldB_->setEditText(fieldB_->currentIndex() < 0 ? QString() : fieldB_->currentText());
}

void TLmxTableLinkDialog::Error(const std::string& text) {
  prompts_.MessageBox(Q(text), QStringLiteral("Fehler"), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
}

// The model decides whether the link can be added and supplies the message if not. An index of -1,
// no table chosen, is passed on as it is. After an error the boxes keep their contents for
// correction.
void TLmxTableLinkDialog::AddLink() {
  std::string error;
  if (!model_.Add(tableA_->currentIndex(), A(fieldA_->currentText()), tableB_->currentIndex(), A(fieldB_->currentText()),
                  error)) {
    Error(error);
    return;
  }
  ShowLinks();
}

void TLmxTableLinkDialog::ReplaceLink() {
  std::string error;
  // The row is read again from the list, because the arrow keys move it without a click and so
  // without ListClicked updating model_.Selected.
  model_.Selected = links_->currentRow();
  if (!model_.Replace(tableA_->currentIndex(), A(fieldA_->currentText()), tableB_->currentIndex(),
                      A(fieldB_->currentText()), error)) {
    Error(error);
    return;
  }
  ShowLinks();
}

// The row may be -1 when nothing is selected; it goes to the model unchanged. The list is then
// drawn again with the row the model holds after the removal.
void TLmxTableLinkDialog::RemoveLink() {
  model_.Selected = links_->currentRow();
  model_.Remove();
  ShowLinks();
}

void TLmxTableLinkDialog::done(int result) {
  // The list goes to the session whichever way the dialog closes.
  std::string error;
  // OK, Abbrechen, Esc and the close box all end in done, which is why the write happens here and
  // not in a button handler. If it fails, the base class is not called and the dialog stays open,
  // even after Abbrechen.
  if (!model_.Close(error)) {
    Error(error);
    return;
  }
  QDialog::done(result);
}

// ----------------------------------------------------------------------------
// The progress window of a rebuild

namespace {

// Progress window without a parent, made on the stack by RepairTable for the length of one
// rebuild. The bar is public because the table's progress handler sets it directly, with
// percentages that fit its range of 0 to 100.
class TLmxProgressForm : public QWidget {
 public:
  TLmxProgressForm() : QWidget(nullptr, Qt::Tool) {
    setObjectName(QStringLiteral("LmxProgressForm"));
    setWindowTitle(QStringLiteral("Fortschritt"));
    auto* layout = new QVBoxLayout(this);
    bar = new QProgressBar(this);
    bar->setObjectName(QStringLiteral("ProgressBar1"));
    bar->setRange(0, 100);
    layout->addWidget(bar);
    auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    cancel->setEnabled(false);  // a rebuild cannot be stopped
    layout->addWidget(cancel, 0, Qt::AlignHCenter);
    resize(238, 106);
  }
  QProgressBar* bar;
};

}  // namespace

// ----------------------------------------------------------------------------
// TDataModelFrm

TDataModelFrm::TDataModelFrm(ui::IPromptService& prompts, QWidget* owner) : app::TLmxStandardForm(owner), prompts_(prompts) {
  setObjectName(QStringLiteral("DataModelFrm"));
  setWindowTitle(QStringLiteral("Datenmodell"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* tools = new QToolBar(this);
  tools->setObjectName(QStringLiteral("DataModelToolBar"));
  // Both bars start hidden and stay out of the layout; GetToolBar and GetStatusBar hand them out
  // to callers.
  tools->hide();
  toolBar_ = tools;
  auto* status = new QStatusBar(this);
  status->setObjectName(QStringLiteral("DataModelStatusBar"));
  status->hide();
  statusBar_ = status;
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("ScrollBox"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setBackgroundRole(QPalette::Base);
  canvas_ = new QWidget;
  canvas_->setBackgroundRole(QPalette::Base);
  canvas_->setAutoFillBackground(true);
  // The scroll area takes ownership of the canvas. It does not resize the canvas by itself, as
  // widgetResizable is off by default, so LayoutFrames has to set the size.
  scroll_->setWidget(canvas_);
  scroll_->verticalScrollBar()->setSingleStep(40);
  layout->addWidget(scroll_);
  popup_ = new QMenu(this);
  popup_->setObjectName(QStringLiteral("PopupMenu1"));
  // actions_ is filled in the order of this table, and UpdateActions relies on equal positions in
  // both. The local variable tools does not get in the way of the namespace, because a name before
  // :: is never looked up as a variable.
  for (const tools::TDataModelAction& a : tools::kDataModelActions) {
    auto* action = new QAction(Q(a.Caption), this);
    action->setObjectName(QString::fromLatin1(a.Name));
    if (a.Hint[0] != '\0') action->setStatusTip(Q(a.Hint));
    // The lambda keeps this pointer and not a copy of the text, so the names in the table must
    // live as long as the actions.
    const char* name = a.Name;
    connect(action, &QAction::triggered, this, [this, name] { Execute(name); });
    actions_.push_back(action);
    addAction(action);
  }
  // The frames' menu: the "Tabelle" entries with their separators.
  for (const char* name : {"ActViewTableStructure", "ActEditTableStructure", "ActTableShowIndexes", "ActTableFullTextIndex",
                           "", "ActTableRepair", "ActTableRename", "", "ActTableStaticLinks"}) {
    // An empty name stands for a separator. Every other name must occur in the action table,
    // because Action returns null for one it does not know.
    if (name[0] == '\0')
      popup_->addSeparator();
    else
      popup_->addAction(Action(name));
  }
  tools->addAction(Action("ActTableShowIndexes"));
  tools->addAction(Action("ActEditTableStructure"));
  resize(548, 346);
  // No frame is selected yet, so this disables the actions that need one.
  UpdateActions();
}

// Members are destroyed before the QWidget base deletes its children, and frames_ as the last
// member goes first. The frames are thus released while the canvas they sit on still exists.
TDataModelFrm::~TDataModelFrm() = default;

// Finds an action by its object name, which is also the name Execute is called with. The
// comparison is case-sensitive.
QAction* TDataModelFrm::Action(const char* name) const {
  for (QAction* a : actions_)
    if (a->objectName() == QLatin1String(name)) return a;
  return nullptr;
}

void TDataModelFrm::UpdateActions() {
  const bool has = selected_ != nullptr;
  for (size_t i = 0; i < tools::kDataModelActions.size(); ++i)
    if (tools::kDataModelActions[i].NeedsFrame) actions_[i]->setEnabled(has);
}

// Takes the frames from the children of the canvas, in the order they were created. That order
// decides their places in LayoutFrames and which frame RefreshTables selects.
std::vector<TTableElementsFrm*> TDataModelFrm::Frames() const {
  std::vector<TTableElementsFrm*> out;
  for (QObject* child : canvas_->children())
    if (auto* frame = dynamic_cast<TTableElementsFrm*>(child)) out.push_back(frame);
  return out;
}

void TDataModelFrm::showEvent(QShowEvent* event) {
  app::TLmxStandardForm::showEvent(event);
  RefreshTables();
}

// Brings the frames in line with tables_ in two passes: first the frames whose table is no longer
// listed are removed, then each listed table has its frame refreshed or a new one made. Frames
// that stay keep their selection.
void TDataModelFrm::RefreshTables() {
  // Tables are compared by base name and not by pointer. A null table matches nothing, so a frame
  // without a table is removed.
  auto sameName = [](data::TCvdTable* a, data::TCvdTable* b) {
    return a != nullptr && b != nullptr && db::SameText(a->GetBaseTableName(), b->GetBaseTableName());
  };
  // Frames returns a list of its own, so the loop is not disturbed when a frame leaves the canvas.
  std::vector<TTableElementsFrm*> frames = Frames();
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    TTableElementsFrm* frame = *it;
    if (std::none_of(tables_.begin(), tables_.end(), [&](data::TCvdTable* t) { return sameName(t, frame->Table()); })) {
      // The selection must be dropped before the frame is destroyed, since SelectFrame still calls
      // the previously selected frame to change its look.
      if (frame == selected_) selected_ = nullptr;
      const auto owned = std::find(frames_.begin(), frames_.end(), frame);
      if (owned != frames_.end()) {
        // Out of the list before it goes, for what its going calls back.
        const app::TQtOwner<TTableElementsFrm> gone = std::move(*owned);
        frames_.erase(owned);
      }
    }
  }
  // Owners that no longer hold a frame are cleared out as well.
  std::erase_if(frames_, [](const app::TQtOwner<TTableElementsFrm>& owned) { return !owned; });
  for (data::TCvdTable* table : tables_) {
    TTableElementsFrm* found = nullptr;
    // Frames is asked again for each table, so frames made earlier in this loop count too. If
    // tables_ holds Kunden twice, the second entry finds the frame of the first and only refreshes
    // it.
    for (TTableElementsFrm* f : Frames())
      if (sameName(f->Table(), table)) found = f;
    if (found != nullptr) {
      found->RefreshColumns();
      continue;
    }
    auto* frame = new TTableElementsFrm(canvas_);
    frames_.emplace_back(frame);
    frame->SetTable(table);
    frame->OnActivate = [this](TTableElementsFrm& f) { SelectFrame(&f); };
    // The frame passed in is not needed: the press that began the double click has already
    // selected it through eventFilter, and Execute works on the selection.
    frame->OnListDblClick = [this](TTableElementsFrm&) { Execute("ActEditTableStructure"); };
    frame->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(frame, &QWidget::customContextMenuRequested, this,
            [this, frame](const QPoint& at) { popup_->popup(frame->mapToGlobal(at)); });
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    frame->show();
  }
  LayoutFrames();
  // Each call replaces the selection before it, so the last frame ends up selected: with three
  // frames, the third. Without frames nothing is selected, and UpdateActions below disables the
  // actions that need one.
  if (selected_ == nullptr)
    for (TTableElementsFrm* f : Frames()) SelectFrame(f);
  UpdateActions();
}

// Computes the grid from the number of frames and the width of the window, then sizes the canvas
// to hold it and scrolls back to the top left.
void TDataModelFrm::LayoutFrames() {
  const std::vector<TTableElementsFrm*> frames = Frames();
  const std::vector<tools::TFrameRect> rects = tools::LayoutFrames(static_cast<int>(frames.size()), width());
  int right = 0, bottom = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    frames[i]->setGeometry(rects[i].Left, rects[i].Top, rects[i].Width, rects[i].Height);
    // The canvas reaches 5 pixels past the outermost frame: Left 205 and Width 200 give 410.
    // Below, it is widened to at least the viewport, so the background fills the view when there
    // are few frames.
    right = std::max(right, rects[i].Left + rects[i].Width + 5);
    bottom = std::max(bottom, rects[i].Top + rects[i].Height + 5);
  }
  canvas_->resize(std::max(right, scroll_->viewport()->width()), std::max(bottom, scroll_->viewport()->height()));
  scroll_->horizontalScrollBar()->setValue(0);
  scroll_->verticalScrollBar()->setValue(0);
}

// Null is allowed and clears the selection. The old frame loses its active look before selected_
// changes, so at most one frame is drawn active.
void TDataModelFrm::SelectFrame(TTableElementsFrm* frame) {
  if (selected_ != nullptr) selected_->SetActiveLook(false);
  selected_ = frame;
  if (frame != nullptr) frame->SetActiveLook(true);
  UpdateActions();
}

void TDataModelFrm::RefreshTableFrame(const std::string& tableName) {
  for (TTableElementsFrm* f : Frames())
    if (f->Table() != nullptr && db::SameText(f->Table()->GetBaseTableName(), tableName)) {
      f->RefreshColumns();
      return;
    }
}

// The dialog covers all tables of the window and not just the selected one. OnLinksChanged is
// raised only when it was closed with OK.
void TDataModelFrm::ShowStaticLinks() {
  if (Database == nullptr) return;
  TLmxTableLinkDialog dialog(Database->SessionHandle, tables_, prompts_, this);
  if (RunModal(dialog) == QDialog::Accepted && OnLinksChanged) OnLinksChanged(*this);
}

// Runs an action by name. Arranging the frames works without a selection; everything after it
// needs a selected frame with a table. An unknown name does nothing.
void TDataModelFrm::Execute(const char* action) {
  const std::string name(action);
  if (name == "ActLayoutInWindow") {
    LayoutFrames();
    return;
  }
  if (selected_ == nullptr || selected_->Table() == nullptr) return;
  data::TCvdTable& table = *selected_->Table();
  // The name is copied before a callback runs, since a rename changes what the table returns.
  const std::string base = table.GetBaseTableName();
  if (name == "ActTableShowIndexes") {
    // Index definitions are marked as not up to date before the manager receives the table, so
    // that it need not rely on those read earlier.
    table.IndexDefs().Updated = false;
    TIndexManagerFrm manager(prompts_, this);
    manager.SetTable(table);
    RunModal(manager);
  } else if (name == "ActEditTableStructure") {
    if (OnEditTableStructure) OnEditTableStructure(*this, base);
  } else if (name == "ActViewTableStructure") {
    if (OnViewTableStructure) OnViewTableStructure(*this, base);
  } else if (name == "ActTableFullTextIndex") {
    if (OnCreateFullTextIndex) OnCreateFullTextIndex(*this, base);
    selected_->RefreshColumns();
  } else if (name == "ActTableRename") {
    if (OnRenameTable) OnRenameTable(*this, base);
    // The caption takes the name the table has now, not base. If the rename was called off, that
    // is still the old name. RefreshTableFrame reloads only the columns, so the caption has to be
    // set here.
    selected_->SetCaption(Q(table.GetBaseTableName()));
    RefreshTableFrame(table.GetBaseTableName());
  } else if (name == "ActTableRepair") {
    RepairTable();
  } else if (name == "ActTableStaticLinks") {
    ShowStaticLinks();
  }
}

// Relies on Execute having checked that a frame with a table is selected.
void TDataModelFrm::RepairTable() {
  data::TCvdTable& table = *selected_->Table();
  const std::string name = table.GetBaseTableName();
  // Any answer other than Ok leaves before the table is touched.
  if (prompts_.MessageBox(Q(db::Format("Die Tabelle %s wird neu aufgebaut. Dieser Vorgang kann je nach Gr\xF6\xDF" "e der "
                                       "Tabelle mehrere Minuten dauern.",
                                       {name})),
                          QStringLiteral("Best\u00E4tigen"), ui::TMessageButtons::OkCancel,
                          ui::TMessageIcon::Question) != ui::TModalResult::Ok)
    return;
  ui::TBusyCursor busy;
  TLmxProgressForm progress;
  // The handler ignores the bool it is given, in keeping with the disabled cancel button: a
  // running rebuild goes on to its end.
  table.OnProgress = [bar = progress.bar](data::TCvdDataSet&, int percent, bool&) { bar->setValue(percent); };
  progress.show();
  // The rebuild runs in this same thread, so the progress window needs this chance to be painted
  // before the work begins.
  QApplication::processEvents();
  const std::string error = tools::RebuildTable(table);
  // The handler points to the bar of the local progress window and must be removed before that
  // window is destroyed on return.
  table.OnProgress = nullptr;
  progress.close();
  if (!error.empty())
    prompts_.MessageBox(Q(error), QStringLiteral("Fehler"), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
}

}  // namespace cvd::dbtools
