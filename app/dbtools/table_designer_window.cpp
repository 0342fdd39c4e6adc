/*
 * Lets the user edit a table's columns and properties through a designer object that holds the
 * design; the widgets only mirror it. A field's signal goes through Edit, which calls the designer
 * and then shows the selected column again, while toolbar actions go through Command, which
 * rebuilds the list. List rows and designer columns share the same index. The filling_ flag marks
 * the times when the window itself changes widgets, so that their signals are not taken for user
 * input. SetTable has to load the designer before the lists are filled, and OK closes the window
 * only when the designer's Apply agrees.
 */
#include "app/dbtools/table_designer_window.h"

#include <QtCore/QFileInfo>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include "app/dbtools/tool_text.h"
#include "data/components/database.h"

namespace cvd::dbtools {

using tools::TColumnDesign;
using tools::TStructureChange;
using D = data::TCvdDataType;

// ----------------------------------------------------------------------------
// TTableStructureDifferenceDlg

TTableStructureDifferenceDlg::TTableStructureDifferenceDlg(const std::vector<TStructureChange>& changes,
                                                           QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("TableStructureDifferenceDlg"));
  setWindowTitle(Q(tools::kDesignerMessages[tools::dmDifferenceCaption]));
  setMinimumSize(400, 260);
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(Q(tools::kDesignerMessages[tools::dmDifferenceLabel]), this);
  layout->addWidget(label);
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("ModificationsListView"));
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({QStringLiteral("Spalte"), QStringLiteral("Modifikation")});
  list_->setColumnWidth(0, 60);
  // One row per change, in the order given. The list is only for reading; the answer is the
  // dialog's result, accepted with Ok and rejected with Abbruch.
  for (const TStructureChange& c : changes) list_->addTopLevelItem(new QTreeWidgetItem({Q(c.Column), Q(c.Text)}));
  layout->addWidget(list_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* ok = new QPushButton(QStringLiteral("&Ok"), this);
  ok->setObjectName(QStringLiteral("OkBtn"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("&Abbruch"), this);
  cancel->setObjectName(QStringLiteral("CancelBtn"));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  resize(460, 300);
}

// ----------------------------------------------------------------------------
// TCvdTableDesignerWindow

TCvdTableDesignerWindow::TCvdTableDesignerWindow(ui::IPromptService& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts), designer_(*this) {
  setObjectName(QStringLiteral("CvdTableDesigner"));
  setWindowTitle(Q(tools::kDesignerCaption));
  setSizeGripEnabled(true);
  setMinimumSize(618, 459);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);

  auto* toolBar = new QToolBar(this);
  toolBar->setObjectName(QStringLiteral("ToolBar"));
  toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // Adds one toolbar action that runs a designer operation through Command.
  auto command = [&](const char* name, const char* caption, std::function<void(tools::TCvdTableDesigner&)> run) {
    QAction* action = toolBar->addAction(Q(caption));
    action->setObjectName(QString::fromLatin1(name));
    // The function is captured by value because the action fires long after this lambda's
    // parameter is gone.
    connect(action, &QAction::triggered, this, [this, run] { Command(run); });
  };
  command("AddColumnBtn", "&Neu", [](tools::TCvdTableDesigner& d) { d.NewColumn(); });
  command("DeleteColumnBtn", "&L\xF6schen", [](tools::TCvdTableDesigner& d) { d.DeleteColumn(); });
  command("ColumnUpBtn", "&Auf", [](tools::TCvdTableDesigner& d) { d.MoveUp(); });
  command("ColumnDownBtn", "A&b", [](tools::TCvdTableDesigner& d) { d.MoveDown(); });
  layout->addWidget(toolBar);

  auto* splitter = new QSplitter(this);
  list_ = new QTreeWidget(splitter);
  list_->setObjectName(QStringLiteral("ColumnListView"));
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({QString(), QStringLiteral("Spalte"), QStringLiteral("Datentyp")});
  list_->setColumnWidth(0, 30);
  list_->setColumnWidth(1, 130);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // This signal also comes when FillList clears and refills the list, not just from a click;
  // RowSelected tells the two apart by filling_.
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { RowSelected(); });
  pages_ = new QTabWidget(splitter);
  pages_->setObjectName(QStringLiteral("PageControl"));
  QWidget* columnPage = BuildColumnPage();
  columnPage->setObjectName(QStringLiteral("ColumnsTabSheet"));
  pages_->addTab(columnPage, QStringLiteral("Spalte"));
  QWidget* tablePage = BuildTablePage();
  tablePage->setObjectName(QStringLiteral("TableTabSheet"));
  pages_->addTab(tablePage, QStringLiteral("Tabelle"));
  // The list keeps room for its three columns whatever the page needs.
  list_->setMinimumWidth(250);
  splitter->setChildrenCollapsible(false);
  // Extra width goes to the pages: the list has stretch 0 and keeps its 250 pixels, the pages have
  // stretch 1.
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({250, 450});
  layout->addWidget(splitter, 1);

  auto* buttonPanel = new QHBoxLayout;
  buttonPanel->setContentsMargins(8, 4, 8, 4);
  buttonPanel->addStretch();
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setObjectName(QStringLiteral("OkBtn"));
  ok_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("Abbrechen"), this);
  cancel_->setObjectName(QStringLiteral("CancelBtn"));
  connect(ok_, &QPushButton::clicked, this, [this] { OkClicked(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { CancelClicked(); });
  buttonPanel->addWidget(ok_);
  buttonPanel->addWidget(cancel_);
  layout->addLayout(buttonPanel);

  status_ = new QStatusBar(this);
  status_->setObjectName(QStringLiteral("DesignerStatusBar"));
  status_->setSizeGripEnabled(false);
  statusText_ = new QLabel(QStringLiteral("Fortschritt"), status_);
  statusText_->setFixedWidth(150);
  progress_ = new QProgressBar(status_);
  progress_->setObjectName(QStringLiteral("RestructureProgressBar"));
  progress_->setFixedWidth(50);
  progress_->setTextVisible(false);
  status_->addWidget(statusText_);
  status_->addWidget(progress_);
  layout->addWidget(status_);
  resize(700, 480);
}

TCvdTableDesignerWindow::~TCvdTableDesignerWindow() = default;

// Builds the panels for all column types at once. ShowColumn later shows those that fit the
// selected type, so changing a type creates or destroys no widget.
QWidget* TCvdTableDesignerWindow::BuildColumnPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  // Each group gets a widget of its own with its own form layout, so that hiding the widget hides
  // its labels and fields together.
  auto panel = [&](const char* name) {
    auto* w = new QWidget(page);
    w->setObjectName(QString::fromLatin1(name));
    auto* form = new QFormLayout(w);
    form->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(w);
    return std::pair<QWidget*, QFormLayout*>(w, form);
  };
  auto line = [&](const char* name, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    return e;
  };
  auto [fieldDef, fieldForm] = panel("FieldDefPanel");
  nameEdit_ = line("NameEdit", fieldDef);
  fieldForm->addRow(QStringLiteral("Name"), nameEdit_);
  typeBox_ = new QComboBox(fieldDef);
  typeBox_->setObjectName(QStringLiteral("DataTypeBox"));
  // The position in the box stands for the type: entry 0 is type value 1. The handler below adds 1
  // to the index and ShowColumn subtracts 1, so kColumnPanels has to list the types in the order
  // of their values, from 1 and without gaps.
  for (const tools::TColumnPanels& p : tools::kColumnPanels) typeBox_->addItem(Q(tools::DataTypeName(p.Type)));
  fieldForm->addRow(QStringLiteral("Datentyp"), typeBox_);
  // The name is handed over when input ends, with Enter or on leaving the field, so the designer
  // does not see half-typed names.
  connect(nameEdit_, &QLineEdit::editingFinished, this,
          [this] { Edit([this] { designer_.SetColumnName(A(nameEdit_->text())); }); });
  // Activated comes only from a choice by the user; setCurrentIndex in ShowColumn does not raise
  // it.
  connect(typeBox_, &QComboBox::activated, this,
          [this](int index) { Edit([this, index] { designer_.SetColumnType(static_cast<D>(index + 1)); }); });

  QFormLayout* form = nullptr;
  std::tie(stringPanel_, form) = panel("StringDefPanel");
  sizeEdit_ = line("SizeEdit", stringPanel_);
  sizeEdit_->setText(QStringLiteral("30"));
  // The literal is split because a hex escape takes in every hex digit that follows; joined up,
  // the e would become part of the escape. The same goes for the other split captions.
  form->addRow(Q("Gr\xF6\xDF" "e"), sizeEdit_);
  connect(sizeEdit_, &QLineEdit::editingFinished, this,
          [this] { Edit([this] { designer_.SetSizeText(A(sizeEdit_->text())); }); });

  std::tie(numericPanel_, form) = panel("NumericDefPanel");
  nullableCheck_ = new QCheckBox(QStringLiteral("Unterscheidung zwischen 0 und leer"), numericPanel_);
  nullableCheck_->setObjectName(QStringLiteral("NullableCheckBox"));
  form->addRow(nullableCheck_);
  // Clicked is used rather than toggled, since setChecked raises toggled as well and showing a
  // column would then count as an edit.
  connect(nullableCheck_, &QCheckBox::clicked, this,
          [this](bool on) { Edit([this, on] { designer_.SetNullDistinction(on); }); });

  std::tie(floatPanel_, form) = panel("FloatDefPanel");
  precisionEdit_ = line("PrecisionEdit", floatPanel_);
  precisionEdit_->setText(QStringLiteral("2"));
  form->addRow(QStringLiteral("Nachkommastellen"), precisionEdit_);
  connect(precisionEdit_, &QLineEdit::editingFinished, this,
          [this] { Edit([this] { designer_.SetPrecisionText(A(precisionEdit_->text())); }); });

  std::tie(enumPanel_, form) = panel("EnumDefPanel");
  enumMemo_ = new QPlainTextEdit(enumPanel_);
  enumMemo_->setObjectName(QStringLiteral("EnumMemo"));
  enumMemo_->setMaximumHeight(90);
  form->addRow(Q("Auswahlm\xF6glichkeiten"), enumMemo_);
  // Unlike the line edits, the memo reports every change of its text, including setPlainText in
  // ShowColumn. The filling_ test keeps the mere display of a column from writing its choices
  // back.
  connect(enumMemo_, &QPlainTextEdit::textChanged, this, [this] {
    if (filling_) return;
    std::vector<std::string> lines;
    // Empty lines are dropped: "red", an empty line and "blue" give two choices.
    for (const QString& l : enumMemo_->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) lines.push_back(A(l));
    Edit([this, lines] { designer_.SetChoices(lines); });
  });

  std::tie(linkPanel_, form) = panel("LinkPanel");
  auto* linkRow = new QHBoxLayout;
  linkedTableBox_ = new QComboBox(linkPanel_);
  linkedTableBox_->setObjectName(QStringLiteral("LinkedTableBox"));
  linkedTableBox_->setEditable(true);
  fileButton_ = new QPushButton(QStringLiteral("..."), linkPanel_);
  fileButton_->setObjectName(QStringLiteral("FileBtn"));
  fileButton_->setFixedWidth(28);
  linkRow->addWidget(linkedTableBox_, 1);
  linkRow->addWidget(fileButton_);
  form->addRow(Q("Verkn\xFCpfte Tabelle"), linkRow);
  linkIndexCheck_ = new QCheckBox(Q("Index \xFC" "ber Koppelfeld erstellen"), linkPanel_);
  linkIndexCheck_->setObjectName(QStringLiteral("LinkIndexCheckBox"));
  linkIndexCheck_->setChecked(true);
  form->addRow(linkIndexCheck_);
  // An editable box needs two handlers, this one for a typed name and the next for a pick from the
  // list. The name need not be in the list.
  connect(linkedTableBox_->lineEdit(), &QLineEdit::editingFinished, this,
          [this] { Edit([this] { designer_.SetLinkedTable(A(linkedTableBox_->currentText())); }); });
  connect(linkedTableBox_, &QComboBox::activated, this,
          [this](int) { Edit([this] { designer_.SetLinkedTable(A(linkedTableBox_->currentText())); }); });
  connect(linkIndexCheck_, &QCheckBox::clicked, this, [this](bool on) { Edit([this, on] { designer_.SetLinkIndex(on); }); });
  connect(fileButton_, &QPushButton::clicked, this, [this] {
    ui::TFileDialogSpec dialog;
    dialog.Filter = QStringLiteral("CorvoDB tables (*.dat)|*.DAT");
    QStringList files = prompts_.OpenFiles(dialog, false);
    if (files.isEmpty()) return;
    // Only the name without folder and last extension is kept: "data/Orders.dat" becomes "Orders",
    // and "a.b.dat" becomes "a.b".
    linkedTableBox_->setEditText(QFileInfo(files.first()).completeBaseName());
    // Setting the text from code raises neither of the box's two signals, so the chosen table is
    // passed on here.
    Edit([this] { designer_.SetLinkedTable(A(linkedTableBox_->currentText())); });
  });

  std::tie(autoIncPanel_, form) = panel("AutoIncPanel");
  indicationBox_ = new QComboBox(autoIncPanel_);
  indicationBox_->setObjectName(QStringLiteral("IndicationComboBox"));
  indicationBox_->setEditable(true);
  form->addRow(QStringLiteral("Anzeige in verkn\u00FCpften Tabellen"), indicationBox_);
  uniqueCheck_ = new QCheckBox(QStringLiteral("Eindeutig"), autoIncPanel_);
  uniqueCheck_->setObjectName(QStringLiteral("UniqueCheckBox"));
  form->addRow(uniqueCheck_);
  connect(indicationBox_->lineEdit(), &QLineEdit::editingFinished, this,
          [this] { Edit([this] { designer_.SetIndicationText(A(indicationBox_->currentText())); }); });
  connect(uniqueCheck_, &QCheckBox::clicked, this, [this](bool on) { Edit([this, on] { designer_.SetUnique(on); }); });

  // The stretch takes up the free height, which keeps the calculation panel at the bottom of the
  // page whichever panels above it are visible.
  layout->addStretch();
  std::tie(calcPanel_, form) = panel("CalculatedFieldPanel");
  calcEdit_ = line("CalcFieldExpressionEdit", calcPanel_);
  calcEdit_->setToolTip(QStringLiteral(
      "If an expression is entered here,  the field value will be re-calculated each time the record changes. "));
  form->addRow(QStringLiteral("Berechnungsvorschrift"), calcEdit_);
  connect(calcEdit_, &QLineEdit::editingFinished, this,
          [this] { Edit([this] { designer_.SetCalcExpression(A(calcEdit_->text())); }); });
  return page;
}

QWidget* TCvdTableDesignerWindow::BuildTablePage() {
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  auto line = [&](const char* name, const char* label) {
    auto* e = new QLineEdit(page);
    e->setObjectName(QString::fromLatin1(name));
    form->addRow(Q(label), e);
    return e;
  };
  databaseEdit_ = line("DatabaseNameEdit", "Name der Datenbank");
  databaseEdit_->setReadOnly(true);
  tableNameEdit_ = line("TablenameEdit", "Name der Tabelle");
  tableNameEdit_->setReadOnly(true);
  passwordEdit_ = line("PasswordEdit", "Passwort");
  passwordEdit_->setEchoMode(QLineEdit::Password);
  passwordEdit_->setMaxLength(10);
  keyEdit_ = line("KeyEdit", "Schl\xFCssel");
  keyEdit_->setEchoMode(QLineEdit::Password);
  levelBox_ = new QComboBox(page);
  levelBox_->setObjectName(QStringLiteral("TableLevelComboBox"));
  // The entries stand for levels 1 to 3, so the index is one less than the level; ShowTable
  // subtracts 1 accordingly.
  levelBox_->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
  form->addRow(QStringLiteral("Tabellenversion"), levelBox_);
  langDriverEdit_ = line("LangDriverEdit", "Sprachtreiber");
  connect(passwordEdit_, &QLineEdit::editingFinished, this, [this] {
    Edit([this] { designer_.Properties().SetPassword(A(passwordEdit_->text())); });
  });
  connect(keyEdit_, &QLineEdit::editingFinished, this, [this] { Edit([this] { designer_.SetKeyText(A(keyEdit_->text())); }); });
  connect(levelBox_, &QComboBox::activated, this, [this](int index) {
    Edit([this, index] { designer_.SetLevelIndex(index); });
    // Edit refreshes only the column side. The table page is read again here because the level
    // shown and the state of the language driver field come from the designer.
    ShowTable();
  });
  connect(langDriverEdit_, &QLineEdit::editingFinished, this,
          [this] { designer_.Properties().LangDriver = A(langDriverEdit_->text()); });
  return page;
}

void TCvdTableDesignerWindow::SetTable(data::TCvdTable& table) {
  designer_.SetTable(table);
  std::vector<std::string> names;
  // Without a database name there is nothing to list; the link box stays empty, but a name can
  // still be typed.
  if (!table.DatabaseName().empty()) table.GetDatabase().GetTableNames(names, false);
  linkedTableBox_->clear();
  for (const std::string& n : names) linkedTableBox_->addItem(Q(n));
  FillList();
  ShowTable();
  pages_->setCurrentIndex(0);
}

void TCvdTableDesignerWindow::SetNewTable(bool flag) {
  designer_.SetNewTable(flag);
  FillList();
}

void TCvdTableDesignerWindow::SetReadOnly(bool flag) {
  designer_.SetReadOnly(flag);
  if (flag) cancel_->setText(Q("Schlie\xDF" "en"));
  // The search also finds the edits inside the editable combo boxes. Those are left out, as their
  // boxes are enabled or disabled as a whole below. The database and table names stay read-only
  // for either flag.
  for (QLineEdit* e : findChildren<QLineEdit*>())
    if (e->parent() != linkedTableBox_ && e->parent() != indicationBox_) e->setReadOnly(flag || e == databaseEdit_ || e == tableNameEdit_);
  enumMemo_->setReadOnly(flag);
  for (QCheckBox* c : {nullableCheck_, linkIndexCheck_, uniqueCheck_}) c->setEnabled(!flag);
  for (QComboBox* c : {typeBox_, linkedTableBox_, indicationBox_, levelBox_}) c->setEnabled(!flag);
  fileButton_->setEnabled(!flag);
  for (QAction* a : findChildren<QAction*>()) a->setEnabled(!flag);
  ok_->setEnabled(designer_.OkEnabled());
  // The loop above enables the link index box whatever the column type; ShowColumn narrows that
  // again to link columns.
  ShowColumn();
}

void TCvdTableDesignerWindow::FillList() {
  // Clearing the list and setting the current item both raise the selection signal. Without the
  // flag, the clear would reach RowSelected and set the designer's selection to -1 before it is
  // restored below.
  filling_ = true;
  list_->clear();
  for (int i = 0; i < designer_.ColumnCount(); ++i) {
    auto row = designer_.Row(i);
    list_->addTopLevelItem(new QTreeWidgetItem({Q(row[0]), Q(row[1]), Q(row[2])}));
  }
  if (designer_.Selected() >= 0) {
    QTreeWidgetItem* item = list_->topLevelItem(designer_.Selected());
    list_->setCurrentItem(item);
    list_->scrollToItem(item);
  }
  filling_ = false;
  ok_->setEnabled(designer_.OkEnabled());
  // RowSelected was held back during the refill, so the page is updated here. The call comes after
  // the flag is reset: filling_ is a plain bool that ShowColumn clears at its end, so a call
  // inside a guarded stretch would lift the guard too early.
  ShowColumn();
}

void TCvdTableDesignerWindow::RowSelected() {
  if (filling_) return;
  QTreeWidgetItem* item = list_->currentItem();
  // No current item is passed on as -1, the same value that means no selection in FillList and
  // ShowColumn.
  designer_.Select(item == nullptr ? -1 : list_->indexOfTopLevelItem(item));
  ShowColumn();
}

// Copies the selected column from the designer into the widgets. The order matters in places, and
// filling_ stays set until the last field is written.
void TCvdTableDesignerWindow::ShowColumn() {
  filling_ = true;
  const int selected = designer_.Selected();
  const bool has = selected >= 0;
  const TColumnDesign column = has ? designer_.Column(selected) : TColumnDesign{};
  // The value is a set of bits, so one type can show several panels. Without a selection it is 0
  // and all of them are hidden.
  const unsigned panels = has ? tools::ColumnPanelsOf(column.Type) : 0u;
  // This panel has no member and is found by its object name on the first page; renaming it in
  // BuildColumnPage or reordering the pages would make the lookup return null.
  pages_->widget(0)->findChild<QWidget*>(QStringLiteral("FieldDefPanel"))->setVisible(has);
  stringPanel_->setVisible(panels & tools::cpString);
  numericPanel_->setVisible(panels & tools::cpNumeric);
  floatPanel_->setVisible(panels & tools::cpFloat);
  enumPanel_->setVisible(panels & tools::cpEnum);
  linkPanel_->setVisible(panels & tools::cpLink);
  autoIncPanel_->setVisible(panels & tools::cpAutoInc);
  calcPanel_->setVisible(panels & tools::cpCalculated);
  if (has) {
    nameEdit_->setText(Q(column.Name));
    typeBox_->setCurrentIndex(static_cast<int>(column.Type) - 1);
    sizeEdit_->setText(QString::number(column.Size));
    precisionEdit_->setText(QString::number(column.Precision));
    // The box means that empty and 0 are kept apart, so it is the opposite of Required.
    nullableCheck_->setChecked(!column.Required);
    QString choices = Q(column.ExtraText);
    // ExtraText has two uses: comma-separated choices for an enumeration and the table name for a
    // link or relation. Each editor is therefore filled only for its own types. For an
    // enumeration, "red,blue" becomes two lines.
    enumMemo_->setPlainText(column.Type == D::dtEnum ? choices.split(QLatin1Char(',')).join(QLatin1Char('\n')) : QString());
    linkedTableBox_->setEditText(column.Type == D::dtLink || column.Type == D::dtRelation ? choices : QString());
    // IsSpecial is read both ways: for a link a cleared flag means that an index is wanted, while
    // the box for unique values further down is checked when the flag is set.
    linkIndexCheck_->setChecked(!column.IsSpecial);
    linkIndexCheck_->setEnabled(column.Type == D::dtLink && !designer_.ReadOnly());
    // The candidates are rebuilt each time, since names and types may have changed since the last
    // display. Auto-increment columns are left out.
    indicationBox_->clear();
    for (int i = 0; i < designer_.ColumnCount(); ++i)
      if (designer_.Column(i).Type != D::dtAutoInc) indicationBox_->addItem(Q(designer_.Column(i).Name));
    // This has to follow the loop: the first item added to an empty box becomes current and puts
    // its own name into the edit.
    indicationBox_->setEditText(column.Type == D::dtAutoInc ? Q(designer_.IndicationText()) : QString());
    uniqueCheck_->setChecked(column.IsSpecial);
    calcEdit_->setText(Q(column.CalcExpression));
  }
  filling_ = false;
}

// Needs no filling_ guard, because setText and setCurrentIndex do not raise the signals that this
// page is connected to.
void TCvdTableDesignerWindow::ShowTable() {
  const tools::TCvdTableProperties& p = designer_.Properties();
  databaseEdit_->setText(Q(p.DatabaseName));
  tableNameEdit_->setText(Q(p.TableName));
  passwordEdit_->setText(Q(p.Password()));
  // Code 0 stands for no key and is shown as an empty field, not as the digit 0.
  keyEdit_->setText(p.Code == 0 ? QString() : QString::number(p.Code));
  levelBox_->setCurrentIndex(p.TableLevel() - 1);
  langDriverEdit_->setEnabled(designer_.LangDriverEnabled() && !designer_.ReadOnly());
  langDriverEdit_->setText(Q(p.LangDriver));
}

// The common path for changes from the fields. It does nothing while the window fills itself or
// when the design is read-only; otherwise it runs the change and then shows what the designer
// holds, whether or not the change succeeded.
void TCvdTableDesignerWindow::Edit(const std::function<void()>& edit) {
  if (filling_ || designer_.ReadOnly()) return;
  try {
    edit();
  } catch (const std::exception& e) {
    // After a failure the code goes on, so the refresh below replaces the entered text with the
    // designer's current value.
    ShowMessage(e.what());
  }
  // The row of the column shows its name and type as they are now.
  const int selected = designer_.Selected();
  // Only the texts of this row are replaced, which leaves the list's selection alone. The upper
  // bound covers a list that has fewer rows than the designer has columns.
  if (selected >= 0 && selected < list_->topLevelItemCount()) {
    auto row = designer_.Row(selected);
    QTreeWidgetItem* item = list_->topLevelItem(selected);
    for (int c = 0; c < 3; ++c) item->setText(c, Q(row[static_cast<size_t>(c)]));
  }
  ShowColumn();
}

void TCvdTableDesignerWindow::Command(const std::function<void(tools::TCvdTableDesigner&)>& command) {
  if (designer_.ReadOnly()) return;
  // The column page comes to the front first, so the result of the command is visible even if it
  // was started from the table page.
  pages_->setCurrentIndex(0);
  command(designer_);
  // A command can add, remove or move rows, so the whole list is rebuilt, unlike in Edit.
  FillList();
}

void TCvdTableDesignerWindow::OkClicked() {
  // The edit being typed in is written before anything else.
  if (auto* edit = qobject_cast<QLineEdit*>(focusWidget())) emit edit->editingFinished();
  // Moving the focus makes the field that had it finish its input, which also covers editable
  // combo boxes, before Apply reads the design.
  ok_->setFocus();
  const int before = designer_.ColumnCount();
  const bool close = designer_.Apply();
  // Apply may change the number of columns; the list is then rebuilt so that row and column
  // indexes match again, which matters when the window stays open.
  if (designer_.ColumnCount() != before) FillList();
  if (close) accept();
}

void TCvdTableDesignerWindow::CancelClicked() {
  // The designer decides: when Cancel returns false the window stays open with the design as it
  // is.
  if (designer_.Cancel()) reject();
}

void TCvdTableDesignerWindow::ShowMessage(const std::string& text) {
  prompts_.MessageBox(Q(text), windowTitle(), ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
}

bool TCvdTableDesignerWindow::AskYesNo(const std::string& text, bool warning) {
  // Only Yes counts as agreement; every other result of the box is taken as no.
  return prompts_.MessageBox(Q(text), windowTitle(), ui::TMessageButtons::YesNo,
                             warning ? ui::TMessageIcon::Warning : ui::TMessageIcon::Question) == ui::TModalResult::Yes;
}

bool TCvdTableDesignerWindow::ConfirmChanges(const std::vector<TStructureChange>& changes) {
  // A handler that is set replaces the dialog and its answer is final, so the changes can be
  // confirmed without a window.
  if (OnConfirmChanges) return OnConfirmChanges(changes);
  TTableStructureDifferenceDlg dialog(changes, this);
  return dialog.exec() == QDialog::Accepted;
}

void TCvdTableDesignerWindow::ShowProgress(const std::string& status, int percent) {
  statusText_->setText(Q(status));
  progress_->setValue(percent);
  // The caller's work does not return to the event loop, so pending events are handled here to
  // repaint the text and bar. This can deliver clicks as well, which is why SetBusy(true) belongs
  // before a run that reports progress.
  QApplication::processEvents();
}

void TCvdTableDesignerWindow::SetBusy(bool busy) {
  setEnabled(!busy);
  // Leaving the busy state does not simply enable OK: if the designer does not allow it, the
  // button stays grey while the rest of the window is usable again.
  ok_->setEnabled(!busy && designer_.OkEnabled());
  cancel_->setEnabled(!busy);
}

}  // namespace cvd::dbtools
