/*
 * Leads the user through copying records between an open table and another file or table, in
 * either direction. All pages are built once in the constructor, and PageVisible decides from the
 * direction, file type and file name which of them the user gets to see. "Weiter" checks the
 * source, reads the column lists and jumps to the next visible page; on the last page the same
 * button runs the transfer. UpdatePages derives the state of the buttons and choices from the
 * widgets, so it has to run after each change that affects them. The caller must set the table
 * with SetDataSet before a transfer can run, and the table must outlive its use here, since only
 * its address is kept.
 */
#include "app/dbtools/batch_move_wizard_form.h"

#include <QtCore/QFileInfo>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "app/dbtools/tool_text.h"
#include "platform/db/db_errors.h"
#include "platform/os/path.h"

namespace cvd::dbtools {

namespace {

// The values are the indexes of the pages in pages_, so the constructor must add the pages in this
// same order.
enum TPage { pgSource, pgText, pgMapping, pgMode, pgTransfer };

// Returns the widget with its own type, so that creating, naming and storing it fit into one
// expression.
template <class T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

}  // namespace

TCvdBatchMoveWizardForm::TCvdBatchMoveWizardForm(ui::IPromptService& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts) {
  setObjectName(QStringLiteral("CvdBatchMoveWizardForm"));
  setWindowTitle(QStringLiteral("CorvoDB Import/Export Assistent"));
  auto* layout = new QVBoxLayout(this);
  pages_ = Named(new QStackedWidget(this), "PageControl");
  layout->addWidget(pages_, 1);

  // Data source.
  auto* source = new QWidget;
  auto* ls = new QVBoxLayout(source);
  // The literals are split after some \x escapes because a hex escape takes in every hex digit
  // that follows: without the break, the 'c' after \xF6 would become part of the character code.
  auto* direction = new QGroupBox(Q("Ich m\xF6" "chte Datens\xE4tze \xFC" "bertragen"), source);
  auto* ld = new QVBoxLayout(direction);
  exportButton_ = Named(new QRadioButton(QStringLiteral("In eine andere Datei oder Tabelle (Export)"), direction), "ExportRBtn");
  exportAll_ = Named(new QRadioButton(direction), "ExportAllRBtn");
  exportFiltered_ = Named(new QRadioButton(direction), "ExportFilteredRBtn");
  importButton_ = Named(new QRadioButton(QStringLiteral("Aus einer anderen Datei oder Tabelle (Import)"), direction), "ImportRBtn");
  // Adding the two export choices to this widget's layout makes it their parent. Radio buttons
  // exclude each other among siblings, so "all" and "filtered" form a pair of their own and do not
  // clear the choice between export and import.
  auto* exportChoice = new QWidget(direction);
  auto* le = new QVBoxLayout(exportChoice);
  le->setContentsMargins(20, 0, 0, 0);
  le->addWidget(exportAll_);
  le->addWidget(exportFiltered_);
  ld->addWidget(exportButton_);
  ld->addWidget(exportChoice);
  ld->addWidget(importButton_);
  ls->addWidget(direction);
  auto* file = new QGroupBox(QStringLiteral("Die andere Datei oder Tabelle ist eine"), source);
  auto* lf = new QFormLayout(file);
  fileType_ = Named(new QComboBox(file), "FileTypeComboBox");
  // The order matters: the index is used as the file type throughout, with 0 for text, 1 for
  // dBase, 2 for XML and 3 for a CorvoDB table.
  fileType_->addItems({QStringLiteral("Text Datei"), QStringLiteral("dBase Tabelle"), QStringLiteral("XML Daten Paket"),
                       QStringLiteral("CorvoDB Tabelle")});
  lf->addRow(QStringLiteral("Dateityp"), fileType_);
  fileName_ = Named(new QLineEdit(file), "FileNameEdit");
  lf->addRow(QStringLiteral("Dateiname"), fileName_);
  ls->addWidget(file);
  ls->addStretch();
  pages_->addWidget(source);

  // Text format.
  auto* text = new QWidget;
  auto* lt = new QVBoxLayout(text);
  columnNames_ = Named(new QCheckBox(Q("Die erste Zeile enth\xE4lt die Spaltennamen"), text), "ColumnNamesCheckBox");
  columnNames_->setChecked(true);
  lt->addWidget(columnNames_);
  auto* formats = new QFormLayout;
  quote_ = Named(new QComboBox(text), "QuoteComboBox");
  quote_->setEditable(true);
  quote_->addItems({QStringLiteral("\""), QStringLiteral("'")});
  separator_ = Named(new QComboBox(text), "SeparatorComboBox");
  separator_->setEditable(true);
  separator_->addItems({QStringLiteral(";"), QStringLiteral(",")});
  charSet_ = Named(new QComboBox(text), "CharSetComboBox");
  // Index 1 is read as the OEM character set and anything else as ANSI, so new entries need a
  // change where the index is evaluated.
  charSet_->addItems({QStringLiteral("Ansi"), QStringLiteral("Oem")});
  formats->addRow(Q("Felder-umschlie\xDF" "endes Zeichen"), quote_);
  formats->addRow(Q("Trennzeichen f\xFCr Felder"), separator_);
  formats->addRow(QStringLiteral("Zeichensatz"), charSet_);
  lt->addLayout(formats);
  lt->addWidget(new QLabel(QStringLiteral("Vorschau der Textdatei mit den eingestellten Werten"), text));
  // Both previews share the page; UpdatePages shows the one that fits the direction and hides the
  // other.
  exportPreview_ = Named(new QPlainTextEdit(text), "ExportPreviewMemo");
  exportPreview_->setReadOnly(true);
  exportPreview_->setLineWrapMode(QPlainTextEdit::NoWrap);
  importPreview_ = Named(new QListWidget(text), "ImportPreviewList");
  lt->addWidget(exportPreview_, 1);
  lt->addWidget(importPreview_, 1);
  pages_->addWidget(text);

  // Column mapping.
  auto* mapping = new QWidget;
  auto* lm = new QVBoxLayout(mapping);
  auto* help = new QLabel(Q("Auf der linken Seite sind die Spalten der CorvoDB-Zieltabelle angeordnet. W\xE4hlen Sie dazu die "
                            "passenden Spalten der Quelle auf der rechten Seite und verkn\xFCpfen Sie Quell- und Ziel-Spalte "
                            "miteinander. Sie k\xF6nnen auch eine der unten vorgegebenen automatischen Zuordnungen verwenden."),
                          mapping);
  help->setWordWrap(true);
  lm->addWidget(help);
  auto* lists = new QHBoxLayout;
  targets_ = Named(new QListWidget(mapping), "TargetList");
  sourceList_ = Named(new QListWidget(mapping), "SourceList");
  auto* buttons = new QVBoxLayout;
  // The helper itself captures by reference and may only be used inside the constructor. The click
  // handler outlives it, so it keeps its own copy of run. It first hands the selected rows to
  // mapping_, which works on them, and then redraws both lists from the result.
  auto mapButton = [&](const char* name, const char* caption, std::function<void()> run) {
    auto* b = Named(new QPushButton(QString::fromLatin1(caption), mapping), name);
    connect(b, &QPushButton::clicked, this, [this, run] {
      mapping_.SelectedLine = targets_->currentRow();
      mapping_.SelectedSource = sourceList_->currentRow();
      run();
      ShowMapping();
    });
    buttons->addWidget(b);
  };
  mapButton("AssignAllBtn", "<<", [this] { mapping_.AssignAll(); });
  mapButton("AssignBtn", "<", [this] { mapping_.Assign(); });
  mapButton("UnassignBtn", ">", [this] { mapping_.Unassign(); });
  mapButton("UnassignAllBtn", ">>", [this] { mapping_.UnassignAll(); });
  lists->addWidget(targets_, 1);
  lists->addLayout(buttons);
  lists->addWidget(sourceList_, 1);
  lm->addLayout(lists, 1);
  auto* autos = new QHBoxLayout;
  sameName_ = Named(new QRadioButton(QStringLiteral("Gleichnamige Spalten zuordnen"), mapping), "SameNameRBtn");
  samePosition_ = Named(new QRadioButton(QStringLiteral("Spalten gleicher Position zuordnen"), mapping), "SamePositionRBtn");
  auto* assign = Named(new QPushButton(QStringLiteral("Zuordnen"), mapping), "AutoAssignBtn");
  connect(assign, &QPushButton::clicked, this, [this] {
    mapping_.AutoAssign(sameName_->isChecked());
    ShowMapping();
  });
  autos->addWidget(sameName_);
  autos->addWidget(samePosition_);
  autos->addWidget(assign);
  lm->addLayout(autos);
  recalcAutoInc_ = Named(new QCheckBox(Q("Neue Auto-Nummern erzeugen"), mapping), "RecalcAutoIncCheckBox");
  recalcAutoInc_->setChecked(true);
  lm->addWidget(recalcAutoInc_);
  pages_->addWidget(mapping);

  // Mode.
  auto* mode = new QWidget;
  auto* lmo = new QVBoxLayout(mode);
  lmo->addWidget(new QLabel(QStringLiteral("Wie soll mit den Datens\u00E4tzen der Quelle verfahren werden?"), mode));
  const char* modeCaptions[] = {"Datens\xE4tze der Quelle anf\xFCgen", "Inhalt der Zieltabelle ersetzen",
                                "Datens\xE4tze bei \xDC" "bereinstimmung ersetzen",
                                "Datensatz ersetzen oder einf\xFCgen, falls nicht vorhanden",
                                "\xDC" "bereinstimmende Dantens\xE4tze l\xF6schen"};
  // The index of a button is the mode number that Settings() passes on, so the captions must stay
  // in this order: 0 appends, 1 replaces the whole content, 2 replaces matches, 3 replaces or
  // inserts, 4 deletes matches.
  for (int i = 0; i < 5; ++i) {
    modes_[i] = new QRadioButton(Q(modeCaptions[i]), mode);
    modes_[i]->setObjectName(QStringLiteral("ModeRBtn%1").arg(i));
    // The mode decides whether the index list can be used, so a click has to refresh the page
    // state.
    connect(modes_[i], &QRadioButton::clicked, this, [this] { UpdatePages(); });
    lmo->addWidget(modes_[i]);
  }
  modes_[0]->setChecked(true);
  lmo->addWidget(new QLabel(Q("Index f\xFCr Ersetzen- und L\xF6schen-Aktionen zur Identifikation \xFC" "bereinstimmender "
                              "Datens\xE4tze."),
                            mode));
  indexes_ = Named(new QListWidget(mode), "IndexList");
  lmo->addWidget(indexes_, 1);
  lmo->addWidget(new QLabel(QStringLiteral("Mit einem Filter die Transferdatenmenge einschr\u00E4nken."), mode));
  filter_ = Named(new QLineEdit(mode), "FilterEdit");
  lmo->addWidget(filter_);
  pages_->addWidget(mode);

  // Transfer.
  auto* transfer = new QWidget;
  auto* ltr = new QVBoxLayout(transfer);
  ltr->addWidget(new QLabel(Q("Der \xDC" "bertragung der Daten wird jetzt durchgef\xFChrt"), transfer));
  progress_ = Named(new QProgressBar(transfer), "TransferProgressBar");
  ltr->addWidget(progress_);
  ltr->addWidget(new QLabel(QStringLiteral("Ergebnis des Datentransfers"), transfer));
  result_ = Named(new QPlainTextEdit(transfer), "ResultMemo");
  result_->setReadOnly(true);
  ltr->addWidget(result_, 1);
  pages_->addWidget(transfer);

  auto* row = new QHBoxLayout;
  row->addStretch();
  prev_ = Named(new QPushButton(Q("Zur\xFC" "ck"), this), "PrevBtn");
  next_ = Named(new QPushButton(QStringLiteral("Weiter"), this), "NextBtn");
  cancel_ = Named(new QPushButton(QStringLiteral("Abbrechen"), this), "CancelBtn");
  row->addWidget(prev_);
  row->addWidget(next_);
  row->addWidget(cancel_);
  layout->addLayout(row);
  connect(prev_, &QPushButton::clicked, this, [this] { PrevClicked(); });
  connect(next_, &QPushButton::clicked, this, [this] { NextClicked(); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  for (QRadioButton* b : {exportButton_, importButton_, exportAll_, exportFiltered_})
    connect(b, &QRadioButton::clicked, this, [this] { UpdatePages(); });
  // textEdited fires only for typing, not for setText, which is why SetFileName sets the type
  // itself. Setting the index here does not emit activated either, so UpdatePages is called
  // directly.
  connect(fileName_, &QLineEdit::textEdited, this, [this](const QString& name) {
    fileType_->setCurrentIndex(tools::FileTypeFromName(A(name)));
    UpdatePages();
  });
  connect(fileType_, &QComboBox::activated, this, [this] { UpdatePages(); });
  // Connected only after the boxes have been filled, because currentTextChanged also fires for
  // changes made by code.
  for (QComboBox* c : {quote_, separator_, charSet_})
    connect(c, &QComboBox::currentTextChanged, this, [this] { UpdatePreview(); });
  connect(columnNames_, &QCheckBox::clicked, this, [this] { UpdatePreview(); });
  exportButton_->setChecked(true);
  resize(560, 420);
  // Setting a radio button from code emits no clicked signal, so the first state has to be worked
  // out explicitly.
  UpdatePages();
}

// 0 allows import only and 1 export only; any other value leaves both open and preselects export.
void TCvdBatchMoveWizardForm::SetDirection(int direction) {
  exportButton_->setEnabled(direction != 0);
  importButton_->setEnabled(direction != 1);
  (direction == 0 ? importButton_ : exportButton_)->setChecked(true);
  UpdatePages();
}

// Opens the table if necessary, then fills in the record counts and the index list that belong to
// it.
void TCvdBatchMoveWizardForm::SetDataSet(data::TCvdTable& table) {
  table_ = &table;
  if (!table.Active()) table.Open();
  // The filter is switched off just for the full count and then put back as it was, so the second
  // count shows what the caller's setting lets through. Without the saved value the table would
  // stay unfiltered.
  const bool filtered = table.Filtered();
  table.SetFiltered(false);
  const int all = table.RecordCount();
  table.SetFiltered(filtered);
  const int shown = table.RecordCount();
  exportAll_->setText(Q(db::Format("Die gesamte Tabelle, %d Datens\xE4tze", {all})));
  exportFiltered_->setText(Q(db::Format("Den eingestellten Filter verwenden, %d Datens\xE4tze", {shown})));
  exportAll_->setChecked(!filtered);
  exportFiltered_->setChecked(filtered);
  exportFiltered_->setEnabled(!table.Filter().empty());
  indexes_->clear();
  table.IndexDefs().Update();
  for (int i = 0; i < table.IndexDefs().Count(); ++i) {
    const db::TIndexDef& d = table.IndexDefs().Items(i);
    // An expression index is described by its expression, any other by its field list.
    const std::string what = (d.Options & db::ixExpression) != 0 ? d.Expression : d.Fields;
    auto* item = new QListWidgetItem(Q(db::Format("%s (%s)", {what, d.Name})), indexes_);
    // The visible text combines the description with the name, so the bare index name is stored
    // with the item for Settings() to read back.
    item->setData(Qt::UserRole, Q(d.Name));
  }
  indexes_->setCurrentRow(0);
  UpdatePages();
}

void TCvdBatchMoveWizardForm::SetFileName(const std::string& engineName) {
  fileName_->setText(Q(engineName));
  fileType_->setCurrentIndex(tools::FileTypeFromName(engineName));
  UpdatePages();
}

bool TCvdBatchMoveWizardForm::Import() const { return importButton_->isChecked(); }
int TCvdBatchMoveWizardForm::FileType() const { return fileType_->currentIndex(); }
int TCvdBatchMoveWizardForm::Page() const { return pages_->currentIndex(); }

// An import needs an existing file. An export is ready at once when the file does not exist;
// otherwise the user must agree to overwrite it. This may open a message box, so it is called only
// from "Weiter" and not from the code that refreshes the page.
bool TCvdBatchMoveWizardForm::IsSourceReady() {
  const std::string name = A(fileName_->text());
  if (name.empty()) return false;
  const bool exists = QFileInfo::exists(QString::fromStdString(os::NativePath(name)));
  if (Import()) return exists;
  if (!exists || name == agreedName_) return true;
  if (prompts_.MessageBox(Q(db::Format("Die Datei %s existiert bereits. \xDC" "berschreiben?", {name})),
                          Q("\xDC" "berschreiben"), ui::TMessageButtons::YesNo,
                          ui::TMessageIcon::Question) != ui::TModalResult::Yes)
    return false;
  // Agreement is remembered by name: going back and forth does not ask again, but changing the
  // name to another existing file does.
  agreedName_ = name;
  return true;
}

// Applies the same conditions as IsSourceReady without asking. An export to an existing file not
// yet agreed to counts as not ready, so every page after the first stays hidden until the user has
// answered.
bool TCvdBatchMoveWizardForm::PageVisible(int page) const {
  // Readiness asks no question here: an export's question comes with "Weiter".
  const std::string name = A(fileName_->text());
  const bool exists = !name.empty() && QFileInfo::exists(QString::fromStdString(os::NativePath(name)));
  const bool ready = !name.empty() && (Import() ? exists : (!exists || name == agreedName_));
  switch (page) {
    case pgSource: return true;
    // An import shows the text page for types 0 and 1, an export only for type 0. An export to a
    // dBase table thus goes from the source page straight to the transfer, while an XML import
    // goes on to the mapping.
    case pgText: return ready && (Import() ? FileType() != 2 && FileType() != 3 : FileType() == 0);
    case pgMapping:
    case pgMode: return ready && Import();
    case pgTransfer: return ready;
  }
  return false;
}

void TCvdBatchMoveWizardForm::UpdatePages() {
  exportAll_->setEnabled(!Import());
  // The filtered export needs a table that has a filter text, whether or not the filter is
  // switched on at the moment.
  exportFiltered_->setEnabled(!Import() && table_ != nullptr && !table_->Filter().empty());
  // Only modes 2 to 4 look for matching records and so need an index; appending and replacing the
  // whole content do not.
  indexes_->setEnabled(modes_[2]->isChecked() || modes_[3]->isChecked() || modes_[4]->isChecked());
  const int page = Page();
  // done_ locks both directions once a transfer has run, so one form carries out one transfer.
  prev_->setEnabled(page != pgSource && !done_);
  if (page == pgTransfer) {
    next_->setText(QStringLiteral("Transfer"));
    next_->setEnabled(!done_);
  } else {
    bool following = false;
    for (int p = page + 1; p <= pgTransfer; ++p) following |= PageVisible(p);
    // For an export to an existing file no later page is visible before the user has agreed, and
    // the question comes only with "Weiter". Without this exception the button would stay disabled
    // and the question could never be asked.
    if (!following && page == pgSource && !A(fileName_->text()).empty() && !Import()) following = true;
    next_->setText(QStringLiteral("Weiter"));
    next_->setEnabled(following);
  }
  exportPreview_->setVisible(!Import());
  importPreview_->setVisible(Import());
}

// Reads the columns of both sides anew whenever the source page is left. The table's fields are
// the targets; for an export the source list stays empty.
void TCvdBatchMoveWizardForm::UpdateColumnLists() {
  std::vector<std::string> targets;
  if (table_ != nullptr)
    for (int i = 0; i < table_->FieldDefsCvd().Count(); ++i) targets.push_back(table_->FieldDefsCvd().Items(i).Name());
  // Cleared before reading, so that after a failure the mapping shows no columns left over from an
  // earlier file. The error is reported and the wizard carries on with an empty list.
  sources_.clear();
  if (Import()) {
    try {
      sources_ = tools::FileSourceColumns(FileType(), A(fileName_->text()), A(quote_->currentText()).c_str()[0],
                                          A(separator_->currentText()).c_str()[0], columnNames_->isChecked(),
                                          charSet_->currentIndex() == 1 ? data::tcsOem : data::tcsAnsi);
    } catch (const std::exception& e) {
      prompts_.MessageBox(Q(e.what()), windowTitle(), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
    }
  }
  mapping_.SetColumns(targets, sources_);
  ShowMapping();
  // A text file without a heading line has no names to match, so the choice then falls to matching
  // by position.
  sameName_->setEnabled(columnNames_->isChecked() || FileType() != 0);
  (sameName_->isEnabled() ? sameName_ : samePosition_)->setChecked(true);
}

// mapping_ holds the real state and the lists only display it. Clearing a list loses its current
// row, so the selection has to be set again from mapping_ after filling.
void TCvdBatchMoveWizardForm::ShowMapping() {
  targets_->clear();
  for (const std::string& l : mapping_.Lines()) targets_->addItem(Q(l));
  targets_->setCurrentRow(mapping_.SelectedLine);
  sourceList_->clear();
  for (const std::string& s : mapping_.Sources()) sourceList_->addItem(Q(s));
  sourceList_->setCurrentRow(mapping_.SelectedSource);
}

void TCvdBatchMoveWizardForm::UpdatePreview() {
  exportPreview_->clear();
  importPreview_->clear();
  // The old preview is already cleared here, so without an open table both stay empty.
  if (table_ == nullptr || !table_->Active()) return;
  if (!Import()) {
    const std::string q = A(quote_->currentText()), s = A(separator_->currentText());
    QStringList lines;
    // Only the first character of an editable box counts, and an empty box yields '\0'.
    for (const std::string& line : tools::ExportPreview(*table_, columnNames_->isChecked(), q.empty() ? '\0' : q[0],
                                                        s.empty() ? '\0' : s[0]))
      lines << Q(line);
    exportPreview_->setPlainText(lines.join(QLatin1Char('\n')));
  } else {
    // Shows the columns that UpdateColumnLists stored in sources_, so that method has to run
    // first.
    for (const std::string& s : sources_) importPreview_->addItem(Q(s));
  }
}

// Takes a snapshot of all pages, including those the user never saw, whose widgets then supply
// their defaults. The index name is filled in even for modes that do not use one.
tools::TTransferSettings TCvdBatchMoveWizardForm::Settings() const {
  tools::TTransferSettings s;
  s.Import = Import();
  s.FileType = FileType();
  s.FileName = A(fileName_->text());
  s.ColumnNames = columnNames_->isChecked();
  const std::string q = A(quote_->currentText()), sep = A(separator_->currentText());
  s.Quote = q.empty() ? '\0' : q[0];
  s.Separator = sep.empty() ? '\0' : sep[0];
  s.CharSet = charSet_->currentIndex() == 1 ? data::tcsOem : data::tcsAnsi;
  for (int i = 0; i < 5; ++i)
    if (modes_[i]->isChecked()) s.Mode = i;
  // With no index in the list there is no current item, and the name keeps its initial value.
  if (QListWidgetItem* item = indexes_->currentItem()) s.IndexName = A(item->data(Qt::UserRole).toString());
  s.Filter = A(filter_->text());
  s.RecalcAutoInc = recalcAutoInc_->isChecked();
  s.ExportFiltered = exportFiltered_->isChecked();
  return s;
}

void TCvdBatchMoveWizardForm::StartTransfer() {
  if (table_ == nullptr) return;
  // The names of the table's auto-number fields go to the mapping together with the user's choice
  // of whether to create new numbers.
  std::vector<std::string> autoInc;
  for (int i = 0; i < table_->FieldDefsCvd().Count(); ++i)
    if (table_->FieldDefsCvd().Items(i).DataTypeCvd() == data::TCvdDataType::dtAutoInc)
      autoInc.push_back(table_->FieldDefsCvd().Items(i).Name());
  const tools::TTransferSettings s = Settings();
  const std::vector<std::string> mappings =
      s.Import ? mapping_.Mappings(FileType() != 3, s.RecalcAutoInc, autoInc) : std::vector<std::string>{};
  std::int32_t moved = 0;
  progress_->setValue(0);
  const std::vector<std::string> lines = tools::StartTransfer(*table_, s, mappings, moved);
  QStringList text;
  for (const std::string& l : lines) text << Q(l);
  result_->setPlainText(text.join(QLatin1Char('\n')));
  // Success is recognised by the beginning of the first report line, so this text must match the
  // one the transfer produces. The report must have at least one line. The bar jumps from 0 to 100
  // on success and otherwise stays at 0.
  if (lines.front().rfind("Der Import/Export wurde", 0) == 0) {
    cancel_->setText(Q("Schlie\xDF" "en"));
    progress_->setValue(100);
  }
  // Set after a failed transfer too; it must come before UpdatePages, which reads it to lock the
  // buttons.
  done_ = true;
  UpdatePages();
  next_->setEnabled(false);
}

void TCvdBatchMoveWizardForm::NextClicked() {
  const int page = Page();
  if (page == pgTransfer) {
    StartTransfer();
    return;
  }
  if (page == pgSource) {
    // A missing import file or a refused overwrite keeps the user on this page.
    if (!IsSourceReady()) {
      UpdatePages();
      return;
    }
    // Has to come before the page change, since the preview and the mapping page both show what is
    // read here.
    UpdateColumnLists();
  }
  // Takes the first visible page and skips the rest: an XML import goes from page 0 past the text
  // page to 2, an export to a dBase table from 0 to 4.
  for (int p = page + 1; p <= pgTransfer; ++p)
    if (PageVisible(p)) {
      pages_->setCurrentIndex(p);
      break;
    }
  if (Page() == pgText) UpdatePreview();
  UpdatePages();
}

// Walks back over the same visible pages. The source page is always visible, so the search ends
// there at the latest.
void TCvdBatchMoveWizardForm::PrevClicked() {
  for (int p = Page() - 1; p >= pgSource; --p)
    if (PageVisible(p)) {
      pages_->setCurrentIndex(p);
      break;
    }
  UpdatePages();
}

}  // namespace cvd::dbtools
