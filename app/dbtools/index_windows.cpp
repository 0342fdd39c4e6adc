/*
 * Two Qt windows over presenter objects that hold the real state of index editing. In the
 * definition dialog a user's edit is written into the model, and Refresh then paints the widgets
 * from the model again, so the rules about what is visible, enabled or allowed stay in the model.
 * The manager window hands its tool bar commands to its manager and refills the list after each;
 * the manager calls back through the host interface for messages, questions, progress and the
 * nested definition dialog. In both windows filling_ marks the time in which the code itself
 * changes widgets, so that signals raised by it do not reach the model.
 */
#include "app/dbtools/index_windows.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include "app/dbtools/tool_text.h"

namespace cvd::dbtools {

using tools::TIndexKind;

namespace {

// Hands back the same pointer with its own type, so a widget can be created, named and stored in a
// member in one expression.
template <class T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

}  // namespace

// ----------------------------------------------------------------------------
// TIndexDefinitionDlg

TIndexDefinitionDlg::TIndexDefinitionDlg(tools::TIndexDefinition& definition, QWidget* parent)
    : QDialog(parent), model_(definition) {
  // The tabs are added in the fixed order General 0, Hierarchical 1, Calculated 2, Advanced 3,
  // Fulltext 4. Refresh shows and hides them by these numbers, so a page put in between means new
  // numbers there and for the callers of ShowPage.
  setObjectName(QStringLiteral("IndexDefinition"));
  setWindowTitle(QStringLiteral("Indexdefinition"));
  auto* layout = new QVBoxLayout(this);
  pages_ = Named(new QTabWidget(this), "NewIndexPageControl");
  layout->addWidget(pages_, 1);

  // General.
  auto* general = Named(new QWidget, "Index");
  auto* generalLayout = new QFormLayout(general);
  nameEdit_ = Named(new QLineEdit(general), "IndexNameEdit");
  generalLayout->addRow(QStringLiteral("Indexname"), nameEdit_);
  auto* typeBox = new QGroupBox(QStringLiteral("Indextyp"), general);
  auto* typeLayout = new QVBoxLayout(typeBox);
  hierarchicButton_ = Named(new QRadioButton(QStringLiteral("&Hierarchisch (Eine Liste von Datenfeldern)"), typeBox), "HirarchRBtn");
  calcButton_ = Named(new QRadioButton(QStringLiteral("Bere&chnet (Eine Berechnungsvorschrift)"), typeBox), "CalcRBtn");
  fulltextButton_ = Named(new QRadioButton(QStringLiteral("&Fulltext (Indexes each single word from the given fields) "), typeBox),
                          "FTextRBtn");
  // The three buttons share typeBox as parent, which makes Qt treat them as one exclusive group.
  // The direction buttons further down have another parent and so form a group of their own.
  for (QRadioButton* b : {hierarchicButton_, calcButton_, fulltextButton_}) typeLayout->addWidget(b);
  generalLayout->addRow(typeBox);
  uniqueCheck_ = Named(new QCheckBox(QStringLiteral("Eindeutigkeit"), general), "UniqueCheckBox");
  generalLayout->addRow(uniqueCheck_);
  pages_->addTab(general, QStringLiteral("Allgemein"));

  // Hierarchical.
  hierarchicPage_ = Named(new QWidget, "HirarchicTab");
  auto* hLayout = new QHBoxLayout(hierarchicPage_);
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(QStringLiteral("Tabellenfelder"), hierarchicPage_));
  columnsList_ = Named(new QListWidget(hierarchicPage_), "ColumnsListBox");
  left->addWidget(columnsList_);
  hLayout->addLayout(left, 1);
  auto* middle = new QVBoxLayout;
  middle->addStretch();
  // The helper is local to the constructor, therefore the connected slot takes its own copy of
  // command and captures nothing by reference. The command changes only the model; the Refresh
  // after it brings the lists up to date.
  auto button = [&](const char* name, const char* text, std::function<void(tools::TIndexDefinition&)> command) {
    auto* b = Named(new QToolButton(hierarchicPage_), name);
    b->setText(QString::fromUtf8(text));
    b->setFixedWidth(32);
    connect(b, &QToolButton::clicked, this, [this, command] {
      command(model_);
      Refresh();
    });
    middle->addWidget(b);
  };
  button("InsertBtn", ">", [](tools::TIndexDefinition& m) { m.Insert(); });
  button("DeleteBtn", "<", [](tools::TIndexDefinition& m) { m.Delete(); });
  button("DeleteAllBtn", "<<", [](tools::TIndexDefinition& m) { m.DeleteAll(); });
  // The escapes are the UTF-8 bytes of an upward and a downward triangle, which is why the helper
  // reads its text with fromUtf8.
  button("MoveUpBtn", "\xE2\x96\xB2", [](tools::TIndexDefinition& m) { m.MoveUp(); });
  button("MoveDownBtn", "\xE2\x96\xBC", [](tools::TIndexDefinition& m) { m.MoveDown(); });
  middle->addStretch();
  hLayout->addLayout(middle);
  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel(QStringLiteral("Indexfelder"), hierarchicPage_));
  definitionList_ = Named(new QListWidget(hierarchicPage_), "DefinitionListBox");
  right->addWidget(definitionList_);
  auto* direction = new QHBoxLayout;
  ascendingButton_ = Named(new QRadioButton(QStringLiteral("A&ufsteigend"), hierarchicPage_), "AscendingRBtn");
  descendingButton_ = Named(new QRadioButton(QStringLiteral("A&bsteigend"), hierarchicPage_), "DescendingRBtn");
  direction->addWidget(ascendingButton_);
  direction->addWidget(descendingButton_);
  right->addLayout(direction);
  auto* lengthRow = new QHBoxLayout;
  lengthLabel_ = new QLabel(Q("L\xE4nge"), hierarchicPage_);
  lengthEdit_ = Named(new QSpinBox(hierarchicPage_), "FieldLengthEdit");
  // This lifts the spin box from 0 to 1 and so changes its value, but valueChanged is connected
  // further down and the model does not notice. Refresh lowers the minimum to 0 while no length
  // can be edited.
  lengthEdit_->setMinimum(1);
  lengthRow->addWidget(lengthLabel_);
  lengthRow->addWidget(lengthEdit_);
  lengthRow->addStretch();
  right->addLayout(lengthRow);
  hLayout->addLayout(right, 1);
  pages_->addTab(hierarchicPage_, QStringLiteral("Hierarchisch"));

  // Calculated.
  calculatedPage_ = Named(new QWidget, "CalculatedTab");
  auto* cLayout = new QVBoxLayout(calculatedPage_);
  cLayout->addWidget(new QLabel(QStringLiteral("Berechnungsvorschrift"), calculatedPage_));
  hintLabel_ = Named(new QLabel(calculatedPage_), "ExpressionInfoLabel");
  hintLabel_->setWordWrap(true);
  cLayout->addWidget(hintLabel_);
  expressionEdit_ = Named(new QLineEdit(calculatedPage_), "IndexInput");
  cLayout->addWidget(expressionEdit_);
  cLayout->addStretch();
  pages_->addTab(calculatedPage_, QStringLiteral("Berechnet"));

  // Advanced.
  advancedPage_ = Named(new QWidget, "AdvancedTab");
  auto* aLayout = new QFormLayout(advancedPage_);
  capacityBox_ = Named(new QComboBox(advancedPage_), "CapacityComboBox");
  capacityBox_->setEditable(true);
  for (const char* c : tools::kCapacityChoices) capacityBox_->addItem(QString::fromLatin1(c));
  // The literal is split before the "e" because a hex escape takes in as many hex digits as
  // follow: written in one piece, \xDFe would be read as a single escape.
  aLayout->addRow(Q("Seitengr\xF6\xDF" "e"), capacityBox_);
  auto* capacityLabel = Named(new QLabel(Q(std::string(tools::kCapacityHint) + "\n\nAb Tabellen-Level 4 wird die Kapazit\xE4t bei der Tabelle gespeichert."),
                                         advancedPage_),
                              "CapacityLabel");
  capacityLabel->setWordWrap(true);
  aLayout->addRow(capacityLabel);
  pages_->addTab(advancedPage_, QStringLiteral("Erweitert"));

  // Full text.
  fulltextPage_ = Named(new QWidget, "FulltextTab");
  auto* fLayout = new QVBoxLayout(fulltextPage_);
  fLayout->addWidget(new QLabel(QStringLiteral("Check all columns which should be included in the fulltext index"), fulltextPage_));
  fulltextColumns_ = Named(new QListWidget(fulltextPage_), "ColumnsCheckListBox");
  fLayout->addWidget(fulltextColumns_);
  auto* dictionaryRow = new QFormLayout;
  dictionaryBox_ = Named(new QComboBox(fulltextPage_), "DictionaryComboBox");
  dictionaryRow->addRow(QStringLiteral("Dictionary Table"), dictionaryBox_);
  fLayout->addLayout(dictionaryRow);
  auto* group = Named(new QGroupBox(QStringLiteral("New Dictionary Options"), fulltextPage_), "NewDictionaryGroupBox");
  auto* gLayout = new QFormLayout(group);
  dicTableNameEdit_ = Named(new QLineEdit(group), "DicTableNameEdit");
  gLayout->addRow(QStringLiteral("Table Name"), dicTableNameEdit_);
  keywordLengthEdit_ = Named(new QSpinBox(group), "DicKeywordLenSpinEdit");
  // QSpinBox starts at 0, so the range moves it to 10 here. As the slot is connected later,
  // DicKeywordLength in the model keeps its own value until Refresh shows it.
  keywordLengthEdit_->setRange(10, 32768);
  gLayout->addRow(QStringLiteral("Maximum Keyword Length"), keywordLengthEdit_);
  fLayout->addWidget(group);
  pages_->addTab(fulltextPage_, QStringLiteral("Fulltext"));

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  ok_ = Named(new QPushButton(QStringLiteral("OK"), this), "OKBtn");
  ok_->setDefault(true);
  auto* cancel = Named(new QPushButton(QStringLiteral("Abbrechen"), this), "CancelBtn");
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(ok_, &QPushButton::clicked, this, [this] { OkClicked(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  // Edits go to the model at once; the dialog then shows the model again.
  connect(nameEdit_, &QLineEdit::textEdited, this, [this](const QString& text) {
    // Pasted text arrives here in one piece, so each character is tested by itself. If the model
    // refuses the "?" in "a?b", NameText becomes "ab"; Refresh then finds the edit differing from
    // the model and writes "ab" back. That does not loop, since textEdited is not emitted for
    // setText.
    std::string typed = A(text);
    std::string kept;
    for (char c : typed)
      if (model_.AcceptsNameChar(c)) kept += c;
    model_.NameText = kept;
    Changed();
  });
  auto kind = [this](TIndexKind k) {
    if (filling_) return;
    model_.Kind = k;
    Changed();
  };
  connect(hierarchicButton_, &QRadioButton::clicked, this, [kind] { kind(TIndexKind::Hierarchical); });
  connect(calcButton_, &QRadioButton::clicked, this, [kind] { kind(TIndexKind::Calculated); });
  connect(fulltextButton_, &QRadioButton::clicked, this, [kind] { kind(TIndexKind::FullText); });
  // The clicked signal comes from the user and not from setChecked, so Refresh can set the box
  // without coming back here.
  connect(uniqueCheck_, &QCheckBox::clicked, this, [this](bool on) {
    model_.UniqueChecked = on;
    Changed();
  });
  connect(columnsList_, &QListWidget::currentRowChanged, this, [this](int row) {
    // Refresh clears the list, which moves the current row to -1. Without the guard this would
    // overwrite SelectedColumn just before Refresh reads it to restore the row.
    if (!filling_) model_.SelectedColumn = row;
  });
  connect(columnsList_, &QListWidget::itemDoubleClicked, this, [this] {
    // No row needs to be passed: the first click of the double click has made the item current,
    // and with that SelectedColumn is already set.
    model_.Insert();
    Changed();
  });
  connect(definitionList_, &QListWidget::currentRowChanged, this, [this](int row) {
    // Another index field has its own direction and length, so a change of row needs the full
    // Refresh and not only the stored number.
    if (filling_) return;
    model_.SelectedDescription = row;
    Changed();
  });
  connect(ascendingButton_, &QRadioButton::clicked, this, [this] {
    model_.SetDirection(true);
    Changed();
  });
  connect(descendingButton_, &QRadioButton::clicked, this, [this] {
    model_.SetDirection(false);
    Changed();
  });
  connect(lengthEdit_, &QSpinBox::valueChanged, this, [this](int value) {
    // The signal valueChanged is also emitted for setValue and for a changed range. Without the
    // guard, Refresh showing 0 for a field without a length would call SetLength(0) on the model.
    if (filling_) return;
    model_.SetLength(value);
    Changed();
  });
  connect(expressionEdit_, &QLineEdit::textEdited, this, [this](const QString& text) {
    model_.ExpressionText = A(text);
    Changed();
  });
  connect(capacityBox_, &QComboBox::currentTextChanged, this, [this](const QString& text) {
    // This signal covers both a pick from the list and typed text. The model is not shown again
    // here, so the cursor stays where the user is typing.
    if (!filling_) model_.CapacityText = A(text);
  });
  connect(fulltextColumns_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    // Refresh gives each new item its check state while the item is already in the list, and each
    // of these steps emits itemChanged. The guard keeps the half-filled list from being written
    // back.
    if (filling_) return;
    // List rows and FulltextColumns have the same order, so the row is the index into the model.
    // The pair's second member is the tick.
    const int row = fulltextColumns_->row(item);
    if (row >= 0 && row < static_cast<int>(model_.FulltextColumns.size()))
      model_.FulltextColumns[static_cast<size_t>(row)].second = item->checkState() == Qt::Checked;
    Changed();
  });
  connect(dictionaryBox_, &QComboBox::activated, this, [this](int index) {
    model_.Dictionary = index;
    Changed();
  });
  connect(dicTableNameEdit_, &QLineEdit::textEdited, this, [this](const QString& text) {
    model_.DicTableName = A(text);
    Changed();
  });
  connect(keywordLengthEdit_, &QSpinBox::valueChanged, this, [this](int value) {
    if (!filling_) model_.DicKeywordLength = value;
  });
  // The first fill runs after the connections are made, which is harmless to the model because
  // Refresh holds filling_ during its work.
  Refresh();
  resize(520, 400);
}

// The slots come through here after a user's edit. While Refresh is running the call does nothing,
// which keeps a signal raised by the filling from starting a second Refresh inside the first.
void TIndexDefinitionDlg::Changed() {
  if (!filling_) Refresh();
}

// Paints the whole dialog from the model and writes nothing into it. The method must run through
// to its last line: if filling_ stayed set after an early return, later edits in the guarded slots
// would be dropped.
void TIndexDefinitionDlg::Refresh() {
  filling_ = true;
  // The text is set only when it differs, because setText puts the cursor at the end. Someone who
  // types "x" into the middle of "abc" gets "axbc", the model holds the same, and the cursor stays
  // behind the "x".
  if (A(nameEdit_->text()) != model_.NameText) nameEdit_->setText(Q(model_.NameText));
  hierarchicButton_->setChecked(model_.Kind == TIndexKind::Hierarchical);
  calcButton_->setChecked(model_.Kind == TIndexKind::Calculated);
  fulltextButton_->setChecked(model_.Kind == TIndexKind::FullText);
  fulltextButton_->setVisible(model_.FulltextVisible());
  fulltextButton_->setEnabled(model_.FulltextChoosable());
  uniqueCheck_->setChecked(model_.UniqueChecked);
  uniqueCheck_->setEnabled(model_.UniqueEnabled());
  // The General tab, number 0, is left alone and stays visible. Of the tabs 1, 2 and 4 at most one
  // is shown, as each asks for a different Kind; tab 3 depends on AdvancedVisible alone.
  pages_->setTabVisible(1, model_.Kind == TIndexKind::Hierarchical);
  pages_->setTabVisible(2, model_.Kind == TIndexKind::Calculated);
  pages_->setTabVisible(3, model_.AdvancedVisible());
  pages_->setTabVisible(4, model_.FulltextVisible() && model_.Kind == TIndexKind::FullText);

  columnsList_->clear();
  for (const std::string& c : model_.Columns) columnsList_->addItem(Q(c));
  // The row has to be set after the refill, since clear() has dropped it. A SelectedColumn of -1
  // leaves the list without a current row.
  columnsList_->setCurrentRow(model_.SelectedColumn);
  definitionList_->clear();
  for (const std::string& line : model_.DefinitionList()) definitionList_->addItem(Q(line));
  definitionList_->setCurrentRow(model_.SelectedDescription);
  // SelectedDescription can be -1 or lie behind the end of the list, for instance when there are
  // no index fields. Descriptions may be indexed only after this test; without a field the
  // direction buttons keep their last state.
  const bool hasDescription =
      model_.SelectedDescription >= 0 && model_.SelectedDescription < static_cast<int>(model_.Descriptions.size());
  if (hasDescription) {
    const bool asc = model_.Descriptions[static_cast<size_t>(model_.SelectedDescription)].Ascending;
    ascendingButton_->setChecked(asc);
    descendingButton_->setChecked(!asc);
  }
  lengthEdit_->setVisible(model_.EditableStringLength());
  lengthLabel_->setVisible(model_.EditableStringLength());
  lengthEdit_->setEnabled(model_.LengthEnabled());
  lengthLabel_->setEnabled(model_.LengthEnabled());
  // The range goes first because QSpinBox cuts a value to the range in force. With Qt's default
  // maximum of 99, a length of 120 set before setMaximum would end up as 99.
  if (model_.LengthEnabled()) {
    lengthEdit_->setMinimum(1);
    lengthEdit_->setMaximum(model_.LengthMaximum());
    lengthEdit_->setValue(model_.LengthValue());
  } else {
    // The minimum has to drop to 0 first, otherwise the following setValue(0) would be raised to 1
    // again.
    lengthEdit_->setMinimum(0);
    lengthEdit_->setValue(0);
  }

  hintLabel_->setText(Q(model_.ExpressionHint()));
  hintLabel_->setFixedHeight(model_.HintHeight());
  // The limit is set before the text because QLineEdit cuts a text to the limit in force. In the
  // other order a long expression could be shortened by the limit of the previous state.
  expressionEdit_->setMaxLength(model_.ExpressionMaxLength());
  if (A(expressionEdit_->text()) != model_.ExpressionText) expressionEdit_->setText(Q(model_.ExpressionText));
  capacityBox_->setEditText(Q(model_.CapacityText));

  fulltextColumns_->clear();
  for (const auto& [name, ticked] : model_.FulltextColumns) {
    // Passing the list to the constructor inserts the item at once, so its flags and check state
    // are set while it is already part of the list.
    auto* item = new QListWidgetItem(Q(name), fulltextColumns_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
  }
  dictionaryBox_->clear();
  for (const std::string& d : model_.Dictionaries) dictionaryBox_->addItem(Q(d));
  // The index counts in the order of Dictionaries, which is also what the activated slot stores.
  // Only a user's choice emits activated, so neither clear() nor this call changes the model.
  dictionaryBox_->setCurrentIndex(model_.Dictionary);
  dicTableNameEdit_->setEnabled(model_.NewDictionaryEnabled());
  keywordLengthEdit_->setEnabled(model_.NewDictionaryEnabled());
  keywordLengthEdit_->setValue(model_.DicKeywordLength);
  if (A(dicTableNameEdit_->text()) != model_.DicTableName) dicTableNameEdit_->setText(Q(model_.DicTableName));
  ok_->setEnabled(model_.OkEnabled());
  filling_ = false;
}

// The index counts hidden tabs too: Advanced is 3 even when only General and Advanced are visible.
void TIndexDefinitionDlg::ShowPage(int index) { pages_->setCurrentIndex(index); }

// The model decides whether its contents will do. If AcceptOk returns false the dialog stays open
// with the entries as they are.
void TIndexDefinitionDlg::OkClicked() {
  if (model_.AcceptOk()) accept();
}

// ----------------------------------------------------------------------------
// TIndexManagerFrm

TIndexManagerFrm::TIndexManagerFrm(ui::IPromptService& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts), manager_(*this) {
  // The manager has received this window as its host before the widgets exist. Host calls that
  // touch the list or the progress display may therefore come only after this constructor has
  // finished.
  setObjectName(QStringLiteral("IndexManagerFrm"));
  setWindowTitle(QStringLiteral("Index Management"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* toolBar = Named(new QToolBar(this), "IndexmanagerToolBar");
  toolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // The slot keeps its own copy of run, since the helper and its arguments are gone when a button
  // is pressed. FillList follows each command, even a cancelled one, so the list never depends on
  // a command reporting what it changed.
  auto act = [&](const char* name, const char* caption, std::function<void(tools::TIndexManager&)> run) {
    QAction* action = toolBar->addAction(Q(caption));
    action->setObjectName(QString::fromLatin1(name));
    connect(action, &QAction::triggered, this, [this, run] {
      run(manager_);
      FillList();
    });
  };
  act("NewIndexAct", "&Neu...", [](tools::TIndexManager& m) { m.New(); });
  act("EditIndexAct", "&\xC4ndern...", [](tools::TIndexManager& m) { m.Change(); });
  act("RepairAct", "&Reparieren", [](tools::TIndexManager& m) { m.Regenerate(); });
  act("RepairAllAct", "&Alle reparieren", [](tools::TIndexManager& m) { m.RegenerateAll(); });
  act("DeleteAct", "&L\xF6schen", [](tools::TIndexManager& m) { m.Delete(); });
  toolBar->addAction(QStringLiteral("&Hilfe"))->setObjectName(QStringLiteral("HelpAct"));
  layout->addWidget(toolBar);
  list_ = Named(new QTreeWidget(this), "IndexListView");
  list_->setRootIsDecorated(false);
  QStringList headers;
  // Caption, width and alignment come from the one table kIndexListColumns, which FillList uses
  // again for the cells. A column changed there changes in both places.
  for (const tools::TListColumn& c : tools::kIndexListColumns) headers << Q(c.Caption);
  list_->setHeaderLabels(headers);
  for (int i = 0; i < static_cast<int>(tools::kIndexListColumns.size()); ++i) {
    list_->setColumnWidth(i, tools::kIndexListColumns[static_cast<size_t>(i)].Width);
    if (tools::kIndexListColumns[static_cast<size_t>(i)].RightAligned)
      list_->headerItem()->setTextAlignment(i, Qt::AlignRight | Qt::AlignVCenter);
  }
  connect(list_, &QTreeWidget::currentItemChanged, this, [this] {
    if (filling_) return;
    // The position in the list is the manager's row number, so the list must keep the order of
    // Rows() and must not be sorted by the view. Without a current item the index is -1.
    manager_.Select(list_->indexOfTopLevelItem(list_->currentItem()));
    ShowProgress(manager_.StatusText(), manager_.Progress());
  });
  layout->addWidget(list_, 1);
  auto* status = Named(new QStatusBar(this), "IndexStatusBar");
  status->setSizeGripEnabled(false);
  statusText_ = new QLabel(status);
  statusText_->setFixedWidth(150);
  progress_ = Named(new QProgressBar(status), "IndexProgressBar");
  progress_->setFixedWidth(50);
  progress_->setTextVisible(false);
  status->addWidget(statusText_);
  status->addWidget(progress_);
  layout->addWidget(status);
  resize(660, 300);
}

// The manager has to know the table before FillList asks it for rows, selection and status.
void TIndexManagerFrm::SetTable(data::TCvdTable& table) {
  manager_.SetTable(table);
  FillList();
}

// Rebuilds the list from the manager. Clearing it and setting the current item both emit
// currentItemChanged; filling_ keeps these from reaching manager_.Select, where the -1 of the
// emptied list would replace the selection that is restored below.
void TIndexManagerFrm::FillList() {
  filling_ = true;
  list_->clear();
  for (const tools::TIndexManager::TRow& row : manager_.Rows()) {
    QStringList texts;
    for (const std::string& t : row) texts << Q(t);
    auto* item = new QTreeWidgetItem(texts);
    for (int i = 0; i < static_cast<int>(tools::kIndexListColumns.size()); ++i)
      if (tools::kIndexListColumns[static_cast<size_t>(i)].RightAligned) item->setTextAlignment(i, Qt::AlignRight | Qt::AlignVCenter);
    list_->addTopLevelItem(item);
  }
  // A negative selection means that no row is chosen, and then none is made current.
  if (manager_.Selected() >= 0) list_->setCurrentItem(list_->topLevelItem(manager_.Selected()));
  filling_ = false;
  statusText_->setText(Q(manager_.StatusText()));
  progress_->setValue(manager_.Progress());
}

void TIndexManagerFrm::ShowMessage(const std::string& text) {
  prompts_.MessageBox(Q(text), windowTitle(), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
}

// Only the OK button gives true; any other result counts as a refusal.
bool TIndexManagerFrm::AskOkCancel(const std::string& text) {
  return prompts_.MessageBox(Q(text), windowTitle(), ui::TMessageButtons::OkCancel, ui::TMessageIcon::Information) ==
         ui::TModalResult::Ok;
}

// A set OnEditDefinition takes the place of the dialog altogether. The dialog works directly on
// definition while the user types, so the changes are in it even after a cancel; the returned
// false alone tells the caller that they were not confirmed.
bool TIndexManagerFrm::EditDefinition(tools::TIndexDefinition& definition) {
  if (OnEditDefinition) return OnEditDefinition(definition);
  TIndexDefinitionDlg dialog(definition, this);
  return dialog.exec() == QDialog::Accepted;
}

void TIndexManagerFrm::ShowProgress(const std::string& status, int percent) {
  statusText_->setText(Q(status));
  progress_->setValue(percent);
  // A long run works on the thread of the window, so the label and bar are repainted only if
  // events are handled in between. This delivers clicks as well, which is why the window should be
  // disabled through SetBusy during such a run.
  QApplication::processEvents();
}

// Disabling the window also disables its child widgets, so neither the tool bar nor the list takes
// input until SetBusy(false).
void TIndexManagerFrm::SetBusy(bool busy) { setEnabled(!busy); }

}  // namespace cvd::dbtools
