/*
 * Drives a paged import and export assistant without drawing anything: public fields hold the
 * state of the controls, and the host is asked for messages, the overwrite question and progress.
 * SetDataSet comes first, since the captions, index lines and target columns derive from its data
 * set. Each choice of direction, file or external source then runs UpdatePages, which works out
 * from PageVisible whether a further page can follow. UpdateColumnLists fills the target and
 * source lists, the assign methods join them as "target=source" lines, and ApplyMappings turns
 * those into mappings for move_. StartTransfer copies the remaining settings into move_ and
 * executes it.
 */
#include "data/tools/batch_move_wizard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

#include "data/components/field_defs.h"
#include "data/exchange/data_exchange.h"
#include "engine/foundation/text/char_case.h"
#include "platform/os/directory.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"

namespace cvd::tools {

using data::TCvdTable;

// Texts are single-byte ANSI, with umlauts as hex escapes. A literal is split after an escape when
// the next letter is a hex digit: in "m\xF6" "chte" the c would otherwise become part of the
// escape. Entries with %d or %s are printf formats, so a changed text must keep its placeholder.
const std::array<TWizardText, 44> kBatchMoveWizardTexts = {{
    {"Form", "CorvoDB Import/Export Assistent"},
    {"PageDataSource", "Datenquelle"},
    {"PageTextFormat", "Format der Textdatei"},
    {"PagePreview", "Vorschau"},
    {"PageMapping", "Spaltenzuordnung"},
    {"PageMode", "Import/Export Modus"},
    {"DirectionGroup", "Ich m\xF6" "chte Datens\xE4tze \xFC" "bertragen"},
    {"Export", "In eine andere Datei oder Tabelle (Export)"},
    {"Import", "Aus einer anderen Datei oder Tabelle (Import)"},
    {"ExportAll", "Die gesamte Tabelle, %d Datens\xE4tze"},
    {"ExportFiltered", "Den eingestellten Filter verwenden, %d Datens\xE4tze"},
    {"SourceGroup", "Die andere Datei oder Tabelle ist eine"},
    {"SourceFile", "Datei (Geben Sie hier den Dateinamen an)"},
    {"SourceExternal", "ADO Datenquelle"},
    {"FileTypeLabel", "Dateityp"},
    {"FileNameLabel", "Dateiname"},
    {"ExternalSelect", "Ausw\xE4hlen"},
    {"ExternalConnected", "verbunden"},
    {"StatementLabel", "SQL Statement eingeben"},
    {"ColumnNames", "Die erste Zeile enth\xE4lt die Spaltennamen"},
    {"QuoteLabel", "Felder-umschlie\xDF" "endes Zeichen"},
    {"SeparatorLabel", "Trennzeichen f\xFCr Felder"},
    {"CharSetLabel", "Zeichensatz"},
    {"PreviewLabel", "Vorschau der Textdatei mit den eingestellten Werten"},
    {"ExportPreviewLabel", "Vorschau auf 10 Datens\xE4tze der Datei, die erzeugt wird."},
    {"ImportPreviewLabel", "Vorschau auf 10 Datens\xE4tze der zum Import ausgew\xE4hlten Datei"},
    {"RecalcAutoInc", "Neue Auto-Nummern erzeugen"},
    {"SameName", "Gleichnamige Spalten zuordnen"},
    {"SamePosition", "Spalten gleicher Position zuordnen"},
    {"AutoAssign", "Zuordnen"},
    {"MappingHelp",
     "Auf der linken Seite sind die Spalten der CorvoDB-Zieltabelle angeordnet. W\xE4hlen Sie dazu die passenden "
     "Spalten der Quelle auf der rechten Seite und verkn\xFCpfen Sie Quell- und Ziel-Spalte miteinander. Sie "
     "k\xF6nnen auch eine der unten vorgegebenen automatischen Zuordnungen verwenden."},
    {"ModeLabel", "Wie soll mit den Datens\xE4tzen der Quelle verfahren werden?"},
    {"IndexLabel", "Index f\xFCr Ersetzen- und L\xF6schen-Aktionen zur Identifikation \xFC" "bereinstimmender Datens\xE4tze."},
    {"FilterLabel", "Mit einem Filter die Transferdatenmenge einschr\xE4nken."},
    {"IgnoreCase", "Gro\xDF-Kleinschreibung mi\xDF" "achten"},
    {"Wildcard", "Das * Zeichen als Platzhalter zulassen"},
    {"TransferLabel", "Der \xDC" "bertragung der Daten wird jetzt durchgef\xFChrt"},
    {"ResultLabel", "Ergebnis des Datentransfers"},
    {"Prev", "Zur\xFC" "ck"},
    {"Next", "Weiter"},
    {"Cancel", "Abbrechen"},
    {"FileFilter",
     "Text Datei (*.txt)|*.txt|dBase Tabelle (*.dbf)|*.dbf|XML (*.xml)|*.xml|CorvoDB Tabelle (*.dat)|*.dat"},
    {"FileDialogTitle", "Datenimport"},
    {"Overwrite", "Die Datei %s existiert bereits. \xDC" "berschreiben?"},
}};

// The position is the value of FileType: 0 text, 1 dBase, 2 XML, 3 CorvoDB table. SetFileName,
// OpenSourceFile and StartTransfer rely on these numbers.
const std::array<const char*, 4> kBatchMoveFileTypes = {"Text Datei", "dBase Tabelle", "XML Daten Paket",
                                                        "CorvoDB Tabelle"};
// The position is ModeIndex and must stay in step with kModes in StartTransfer: append, copy,
// update, append or update, delete.
const std::array<const char*, 5> kBatchMoveModes = {
    "Datens\xE4tze der Quelle anf\xFCgen", "Inhalt der Zieltabelle ersetzen",
    "Datens\xE4tze bei \xDC" "bereinstimmung ersetzen", "Datensatz ersetzen oder einf\xFCgen, falls nicht vorhanden",
    "\xDC" "bereinstimmende Dantens\xE4tze l\xF6schen"};

// The key must match exactly, including case. An unknown key throws instead of returning null, so
// callers use the result without a test.
const char* BatchMoveWizardText(const char* control) {
  for (const TWizardText& t : kBatchMoveWizardTexts)
    if (std::strcmp(t.Control, control) == 0) return t.Text;
  throw std::logic_error(std::string("no text for ") + control);
}

namespace {

// The format must hold exactly one int conversion. A result longer than 255 characters is cut, not
// overrun.
std::string FormatInt(const char* format, int value) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Returns the extension in upper case with its dot, so "kunden.Dbf" gives ".DBF". A dot before the
// last slash belongs to a folder: "a.b\kunden" gives an empty result.
std::string Extension(const std::string& name) {
  size_t slash = name.find_last_of("\\/");
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return UpperCased(name.substr(dot));
}

bool FileExists(const std::string& name) { return !name.empty() && os::PathExists(os::NativePath(name)); }

// "Spalte" followed by the column's 1-based number.
bool IsNumberedColumn(const std::string& name, int position) {
  return name == "Spalte" + std::to_string(position);
}

// The number after "Spalte #" of a shown name, 0 for other names.
int ShownColumnNumber(const std::string& shown) {
  static const std::string prefix = "Spalte #";
  if (shown.compare(0, prefix.size(), prefix) != 0) return 0;
  // atoi stops at the first character that is no digit, so "Spalte #3 (Berlin)" gives 3 whatever
  // sample value follows the number.
  return std::atoi(shown.c_str() + prefix.size());
}

// A line without '=' comes back whole, because find returns npos and substr then takes everything.
// The same call therefore serves assigned and unassigned lines.
std::string TargetOf(const std::string& line) { return line.substr(0, line.find('=')); }

}  // namespace

// The host is kept by reference and must outlive the wizard. The external source may be null,
// which turns that choice off.
TBatchMoveWizard::TBatchMoveWizard(IBatchMoveWizardHost& host, IExternalSource* external)
    : host_(host), external_(external), files_(std::make_unique<data::TCvdExchangeTables>()) {
  RecalcAutoIncChecked = move_.RecalcAutoInc;
  ExternalEnabled = external_ != nullptr;
  transferDatabase_ = std::make_unique<data::TCvdDatabase>();
  // A name of its own among the application's databases.
  std::random_device random;
  transferDatabase_->SetDatabaseName("CvdTransfer" + std::to_string(random() % 100) + "_" +
                                     std::to_string(reinterpret_cast<std::uintptr_t>(this) % 100000));
  transferTable_ = std::make_unique<TCvdTable>();
  // The table is tied to its database by name only, so both must carry the same generated name.
  transferTable_->SetDatabaseName(transferDatabase_->DatabaseName());
}

// The transfer table goes before the database it belongs to is closed; the private table is
// independent of both.
TBatchMoveWizard::~TBatchMoveWizard() {
  transferTable_.reset();
  if (transferDatabase_->Connected()) transferDatabase_->Close();
  privateTable_.reset();
}

// The private copy takes precedence over the data set that was handed in, so for a TCvdTable the
// counts, previews and transfers work on the copy.
db::TDataSet* TBatchMoveWizard::WizardDataSet() const {
  return wizardTable_ != nullptr ? static_cast<db::TDataSet*>(wizardTable_) : dataSet_;
}

// 0 allows only import, 1 only export, and other values allow both with export chosen at first.
void TBatchMoveWizard::SetDirection(int direction) {
  restriction_ = direction;
  if (direction == 0) {
    ImportEnabled = true;
    ExportEnabled = false;
    ChooseImport(true);
  } else if (direction == 1) {
    ImportEnabled = false;
    ExportEnabled = true;
    ChooseImport(false);
  } else {
    ImportEnabled = ExportEnabled = true;
    ChooseImport(false);
  }
  UpdatePages();
}

// A TCvdTable is worked on through a private copy with the same filter, so that the index name and
// filter state set for a transfer do not disturb the caller's table. Other data sets are used
// directly and can only be exported. The data set is kept as a pointer and must stay alive while
// the wizard uses it.
void TBatchMoveWizard::SetDataSet(db::TDataSet& dataSet) {
  dataSet_ = &dataSet;
  if (auto* table = dynamic_cast<TCvdTable*>(&dataSet)) {
    privateTable_ = std::make_unique<TCvdTable>();
    privateTable_->SetDatabaseName(table->DatabaseName());
    privateTable_->Assign(*table);
    wizardTable_ = privateTable_.get();
    wizardTable_->SetFilter(table->Filter());
    wizardTable_->SetFiltered(table->Filtered());
    wizardTable_->Open();
    TableAfterOpen();
  } else {
    SetDirection(1);
  }
  db::TDataSet& ds = *WizardDataSet();
  if (!ds.Active()) ds.Open();
  const bool filtered = ds.Filtered();
  // The first count is taken with the filter off, the second after the data set's own setting is
  // restored, so the order of these lines decides which number each caption shows.
  ds.SetFiltered(false);
  ExportAllCaption = FormatInt(BatchMoveWizardText("ExportAll"), ds.RecordCount());
  ds.SetFiltered(filtered);
  ExportFilteredCaption = FormatInt(BatchMoveWizardText("ExportFiltered"), ds.RecordCount());
  ExportAllChecked = ExportAllEnabled = true;
  ExportFilteredChecked = filtered;
  if (filtered) ExportAllChecked = false;
  std::string trimmed = ds.Filter();
  // For a filter of blanks only, find_first_not_of returns npos and erase removes the whole text,
  // so such a filter counts as none.
  trimmed.erase(0, trimmed.find_first_not_of(' '));
  ExportFilteredEnabled = !trimmed.empty();
}

// Opens the private table again if Hide has closed it, and rebuilds the index lines because they
// come from the opened table.
void TBatchMoveWizard::Show() {
  Page = TBmwPage::DataSource;
  if (wizardTable_ != nullptr && !wizardTable_->Active()) {
    wizardTable_->Open();
    TableAfterOpen();
  }
  UpdatePages();
}

// Closes only the private copy; a data set that is used directly stays as its owner left it.
void TBatchMoveWizard::Hide() {
  if (privateTable_ != nullptr && privateTable_->Active()) privateTable_->Close();
}

// Line i describes IndexDefs().Items(i). StartTransfer uses IndexSelected as an index into those
// definitions, so the lines must not be sorted or filtered here.
void TBatchMoveWizard::TableAfterOpen() {
  IndexLines.clear();
  db::TIndexDefs& defs = wizardTable_->IndexDefs();
  defs.Update();
  for (int i = 0; i < defs.Count(); ++i) {
    const db::TIndexDef& d = defs.Items(i);
    // An expression index is described by its expression, other indexes by their field list.
    const std::string what = (d.Options & db::ixExpression) ? d.Expression : d.Fields;
    IndexLines.push_back(what + " (" + d.Name + ")");
  }
  IndexSelected = IndexLines.empty() ? -1 : 0;
}

// Export has no external target, so choosing it also drops an external choice made earlier. Import
// switches off both options for the amount of rows, which only apply to an export.
void TBatchMoveWizard::ChooseImport(bool import) {
  ImportChosen = import;
  if (!import) {
    ExternalChosen = false;
    ExternalEnabled = false;
    ExportAllEnabled = true;
    db::TDataSet* ds = WizardDataSet();
    ExportFilteredEnabled = ds != nullptr && !ds->Filter().empty();
  } else {
    ExternalEnabled = external_ != nullptr;
    ExportAllEnabled = ExportFilteredEnabled = false;
  }
  UpdatePages();
}

// A source that is already connected is disconnected first, so choosing it again makes a new
// connection. The request is ignored when there is no external source or the choice is disabled.
void TBatchMoveWizard::ChooseExternal(bool external) {
  if (external && (external_ == nullptr || !ExternalEnabled)) return;
  ExternalChosen = external;
  if (external) {
    if (external_->Connected()) external_->Disconnect();
    external_->Connect();
    UpdateColumnLists();
  }
  UpdatePages();
}

void TBatchMoveWizard::SetFileName(const std::string& name) {
  FileName = name;
  const std::string ext = Extension(name);
  // An unknown or missing extension counts as a text file, type 0.
  FileType = ext == ".DBF" ? 1 : ext == ".XML" ? 2 : ext == ".DAT" ? 3 : 0;
  // For an export this call may ask the overwrite question. After a yes the name is remembered, so
  // the UpdatePages below does not ask again.
  if (IsSourceReady()) agreedName_ = name;
  UpdatePages();
}

// Unlike SetFileName this leaves FileType as it is. In an export the name counts as agreed at
// once, so IsSourceReady asks no overwrite question for it.
void TBatchMoveWizard::FileChosen(const std::string& name) {
  ExternalChosen = false;
  FileName = name;
  if (!ImportChosen) agreedName_ = name;
  UpdateColumnLists();
  UpdatePages();
}

void TBatchMoveWizard::SetStatement(const std::string& sql) {
  Statement = sql;
  if (external_ != nullptr) external_->Close();
  // Set directly and not through UpdatePages, because the page test needs an active external
  // source and the statement is opened only when Next is called.
  NextEnabled = true;
}

// An external source must be active and an import file must exist. An export file is ready when it
// is new, already agreed to, or accepted in the question asked here. The test can therefore open a
// dialog, also when it is reached through PageVisible.
bool TBatchMoveWizard::IsSourceReady() {
  if (ExternalChosen) return external_ != nullptr && external_->Active();
  if (FileName.empty()) return false;
  if (ImportChosen) return FileExists(FileName);
  if (!FileExists(FileName) || FileName == agreedName_) return true;
  char text[600];
  std::snprintf(text, sizeof text, BatchMoveWizardText("Overwrite"), FileName.c_str());
  if (!host_.AskYesNo(text, "\xDC" "berschreiben")) return false;
  // PageVisible runs this test repeatedly while pages are updated; remembering the name keeps an
  // accepted question from coming back.
  agreedName_ = FileName;
  return true;
}

bool TBatchMoveWizard::PageVisible(TBmwPage page) {
  switch (page) {
    case TBmwPage::DataSource: return true;
    case TBmwPage::TextFormat:
      if (ExternalChosen || !IsSourceReady()) return false;
      // An import shows this page for each type but XML, since it also previews dBase and CorvoDB
      // tables. An export needs it only for text, where quote and separator matter.
      return ImportChosen ? FileType != 2 : FileType == 0;
    case TBmwPage::Mapping:
    case TBmwPage::Mode: return ImportChosen && IsSourceReady();
    case TBmwPage::Transfer: return IsSourceReady();
  }
  return false;
}

// Next is enabled as soon as one later page is visible, not necessarily the adjacent one. The
// Cancel caption is set back on the earlier pages because StartTransfer changes it after a
// success.
void TBatchMoveWizard::UpdatePages() {
  PrevEnabled = Page != TBmwPage::DataSource;
  if (Page != TBmwPage::Transfer) {
    bool following = false;
    for (int p = static_cast<int>(Page) + 1; p <= static_cast<int>(TBmwPage::Transfer) && !following; ++p)
      following = PageVisible(static_cast<TBmwPage>(p));
    NextEnabled = following;
    NextCaption = BatchMoveWizardText("Next");
    CancelCaption = BatchMoveWizardText("Cancel");
  } else {
    NextEnabled = true;
    NextCaption = "Transfer";
  }
}

// Only the first character of the quote and separator texts counts. An empty text becomes the null
// character, which the export preview treats as none. A character set other than "Oem" means ANSI.
void TBatchMoveWizard::CopyTextSettings() {
  move_.ColumnNames = ColumnNamesChecked;
  move_.Quote = QuoteText.empty() ? '\0' : QuoteText[0];
  move_.Separator = SeparatorText.empty() ? '\0' : SeparatorText[0];
  move_.CharSet = CharSetText == "Oem" ? data::tcsOem : data::tcsAnsi;
}

// Reads its settings from move_, so CopyTextSettings must have run before. Type 3 is no case here
// and would be opened as text; callers send it through the transfer table first. The caller owns
// the returned table, which is already open.
std::unique_ptr<TExternalTable> TBatchMoveWizard::OpenSourceFile() {
  TCvdExternalTableSettings settings;
  settings.Quote = move_.Quote;
  settings.Separator = move_.Separator;
  settings.ColumnNames = move_.ColumnNames;
  settings.CharSet = move_.CharSet;
  const TCvdTableFormat format = FileType == 1 ? data::tffDBase : FileType == 2 ? data::tffXmlPacket : data::tffSDF;
  std::unique_ptr<TExternalTable> t = files_->NewTable(format, 0, settings);
  t->SetName(FileName);
  t->Open();
  return t;
}

// Rebuilds both lists and so discards assignments made before. sourceNames_ keeps the full list in
// source order, while SourceList holds only the names not yet assigned.
void TBatchMoveWizard::UpdateColumnLists() {
  CopyTextSettings();
  TargetLines.clear();
  if (db::TDataSet* ds = WizardDataSet()) {
    ds->FieldDefs().Update();
    for (int i = 0; i < ds->FieldDefs().Count(); ++i) TargetLines.push_back(ds->FieldDefs().Items(i).Name);
  }
  TargetSelected = TargetLines.empty() ? -1 : 0;
  sourceNames_.clear();
  SourceList.clear();
  if (!ImportChosen) {
    UpdatePreview();
  } else if (ExternalChosen) {
    if (external_ != nullptr && external_->Active()) {
      db::TDataSet& ds = external_->DataSet();
      for (int i = 0; i < ds.Fields().Count(); ++i) sourceNames_.push_back(ds.Fields()[i].FieldName);
    }
  } else if (FileType == 2) {
    host_.ShowMessage("Import-Format nicht unterst\xFCtzt");
  } else if (FileType == 3) {
    SetTransferTable();
    try {
      // The table is left open or closed as it was found; only after an error is it closed in
      // either case.
      const bool wasActive = transferTable_->Active();
      if (!wasActive) transferTable_->Open();
      for (int i = 0; i < transferTable_->FieldDefs().Count(); ++i)
        sourceNames_.push_back(transferTable_->FieldDefs().Items(i).Name);
      if (!wasActive) transferTable_->Close();
    } catch (const std::exception& e) {
      if (transferTable_->Active()) transferTable_->Close();
      host_.ShowMessage(e.what());
    }
  } else if (FileExists(FileName)) {
    try {
      std::unique_ptr<TExternalTable> t = OpenSourceFile();
      t->First();
      std::vector<std::string> first;
      for (int i = 0; i < t->GetColumnCount(); ++i) {
        std::string name;
        t->GetColumnName(i, name);
        // A dBase name may carry a null character and what follows it; the name ends there.
        if (FileType == 1) name = name.substr(0, name.find('\0'));
        std::u16string value;
        if (!t->Eof()) t->GetValue(i, value);
        // A text file without column names shows the value of its first row as a hint: column 2
        // with the value "Berlin" becomes "Spalte #2 (Berlin)". In an empty file the brackets stay
        // empty. ApplyMappings reads the number back from this form, so both must change together.
        if (FileType == 0 && IsNumberedColumn(name, i + 1))
          name = "Spalte #" + std::to_string(i + 1) + " (" + os::WideToAnsi(value) + ")";
        sourceNames_.push_back(name);
      }
      t->Close();
    } catch (const std::exception& e) {
      host_.ShowMessage(e.what());
    }
  }
  SourceList = sourceNames_;
  SourceSelected = SourceList.empty() ? -1 : 0;
}

// An export shows text lines as the current quote and separator would form them; an import fills
// columns and rows from the source. The old preview is cleared first, so it stays empty when there
// is no open data set or no file.
void TBatchMoveWizard::UpdatePreview() {
  CopyTextSettings();
  ExportPreview.clear();
  PreviewColumns.clear();
  PreviewRows.clear();
  if (!ImportChosen) {
    db::TDataSet* ds = WizardDataSet();
    if (ds == nullptr || !ds->Active()) return;
    const std::string q = move_.Quote ? std::string(1, move_.Quote) : std::string();
    const std::string sep = move_.Separator ? std::string(1, move_.Separator) : std::string();
    // With quote ' and separator ; the values a and b give 'a';'b'. The separator stands only
    // between values, not after the last one.
    auto line = [&](const std::vector<std::string>& values) {
      std::string out;
      for (size_t i = 0; i < values.size(); ++i) out += (i ? sep : "") + q + values[i] + q;
      return out;
    };
    std::vector<std::string> names;
    for (int i = 0; i < ds->Fields().Count(); ++i) names.push_back(ds->Fields()[i].FieldName);
    if (move_.ColumnNames) ExportPreview.push_back(line(names));
    int n = 0;
    for (ds->First(); !ds->Eof(); ds->Next()) {
      // The test comes before the row is added, so the marker appears only when there is an
      // eleventh row.
      if (n == 10) {
        ExportPreview.push_back("<<< ----- >>>");
        break;
      }
      std::vector<std::string> values;
      for (int i = 0; i < ds->Fields().Count(); ++i) values.push_back(ds->Fields()[i].AsString());
      ExportPreview.push_back(line(values));
      ++n;
    }
    // The preview has moved the data set's cursor, so it is put on the first row again.
    ds->First();
    return;
  }
  if (ExternalChosen || !FileExists(FileName)) return;
  try {
    if (FileType == 3) {
      SetTransferTable();
      transferTable_->Open();
      for (int i = 0; i < transferTable_->Fields().Count(); ++i)
        PreviewColumns.push_back(transferTable_->Fields()[i].FieldName);
      int n = 0;
      for (transferTable_->First(); !transferTable_->Eof() && n < 10; transferTable_->Next(), ++n) {
        std::vector<std::string> row;
        for (int i = 0; i < transferTable_->Fields().Count(); ++i) row.push_back(transferTable_->Fields()[i].AsString());
        PreviewRows.push_back(row);
      }
      transferTable_->Close();
      return;
    }
    std::unique_ptr<TExternalTable> t = OpenSourceFile();
    for (int i = 0; i < t->GetColumnCount(); ++i) {
      std::string name;
      t->GetColumnName(i, name);
      PreviewColumns.push_back(name.substr(0, name.find('\0')));
    }
    int n = 0;
    for (t->First(); !t->Eof() && n < 10; t->Next(), ++n) {
      std::vector<std::string> row;
      for (int i = 0; i < t->GetColumnCount(); ++i) {
        std::u16string v;
        t->GetValue(i, v);
        row.push_back(os::WideToAnsi(v));
      }
      PreviewRows.push_back(row);
    }
    t->Close();
  } catch (const std::exception& e) {
    host_.ShowMessage(e.what());
  }
}

// Splits FileName at the last slash: "C:\data\kunden.dat" gives the location "C:\data" and the
// table name "kunden.dat". When both are unchanged it returns without touching a table that may be
// open. Otherwise table and database are closed before they are pointed elsewhere.
void TBatchMoveWizard::SetTransferTable() {
  const size_t slash = FileName.find_last_of("\\/");
  const std::string directory = slash == std::string::npos ? std::string() : FileName.substr(0, slash);
  const std::string name = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
  if (transferDatabase_->Location() == directory && transferTable_->TableName() == name) return;
  if (transferTable_->Active()) transferTable_->Close();
  if (transferDatabase_->Connected()) transferDatabase_->Close();
  transferDatabase_->SetLocation(directory);
  transferTable_->SetTableName(name);
}

// --- Mapping

void TBatchMoveWizard::Assign() {
  if (TargetSelected < 0 || SourceSelected < 0 || SourceList.empty()) return;
  std::string& line = TargetLines[static_cast<size_t>(TargetSelected)];
  const size_t eq = line.find('=');
  std::string source = SourceList[static_cast<size_t>(SourceSelected)];
  // The chosen source leaves the list before the old one is put back, so SourceSelected still
  // points at the right entry here.
  SourceList.erase(SourceList.begin() + SourceSelected);
  if (eq != std::string::npos) {
    // The source already on the line goes back to its place.
    const std::string old = line.substr(eq + 1);
    auto at = std::find(sourceNames_.begin(), sourceNames_.end(), old);
    // Finds the first listed name that comes later in source order. With sources A, B, C, D and
    // the list A, D, a returning C passes A and stops at D, which gives A, C, D.
    size_t pos = 0;
    while (pos < SourceList.size() &&
           std::find(sourceNames_.begin(), sourceNames_.end(), SourceList[pos]) < at)
      ++pos;
    SourceList.insert(SourceList.begin() + static_cast<long>(pos), old);
  }
  line = TargetOf(line) + "=" + source;
  // The selection moves on so that repeated calls fill the targets one after another; on the last
  // line it stays.
  if (TargetSelected + 1 < static_cast<int>(TargetLines.size())) ++TargetSelected;
  // The index stays and so names the next source, but is limited to the new end: the last of three
  // entries, index 2, becomes 1.
  SourceSelected = SourceList.empty() ? -1 : std::min(SourceSelected, static_cast<int>(SourceList.size()) - 1);
}

// Puts the source back at its place in source order, found as in Assign, and selects it. A
// following Assign thus restores the same pair.
void TBatchMoveWizard::Unassign() {
  if (TargetSelected < 0) return;
  std::string& line = TargetLines[static_cast<size_t>(TargetSelected)];
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return;
  const std::string old = line.substr(eq + 1);
  line = TargetOf(line);
  auto at = std::find(sourceNames_.begin(), sourceNames_.end(), old);
  size_t pos = 0;
  while (pos < SourceList.size() && std::find(sourceNames_.begin(), sourceNames_.end(), SourceList[pos]) < at) ++pos;
  SourceList.insert(SourceList.begin() + static_cast<long>(pos), old);
  SourceSelected = static_cast<int>(pos);
}

// Pairs targets and sources in order, relying on Assign to advance the target. Three targets and
// five sources give three pairs and leave two sources.
void TBatchMoveWizard::AssignAll() {
  TargetSelected = 0;
  SourceSelected = 0;
  while (!SourceList.empty() && TargetSelected >= 0) {
    const int before = TargetSelected;
    // Recorded before Assign, which does not advance past the last line. Without this stop the
    // last target would be assigned again and again, with its source swapped each time.
    const bool last = TargetSelected == static_cast<int>(TargetLines.size()) - 1;
    SourceSelected = 0;
    Assign();
    if (last || TargetSelected == before) break;
  }
}

void TBatchMoveWizard::UnassignAll() {
  for (std::string& line : TargetLines) line = TargetOf(line);
  SourceList = sourceNames_;
  SourceSelected = SourceList.empty() ? -1 : 0;
}

// Starts from bare target names, so a line can be compared whole with a source name. By name the
// case is ignored and targets without a match are skipped; by position each target takes the first
// source left. Erasing a used source keeps it from being assigned twice.
void TBatchMoveWizard::AutoAssign() {
  UnassignAll();
  for (std::string& line : TargetLines) {
    if (SourceList.empty()) break;
    auto at = SourceList.begin();
    if (SameNameChosen) {
      at = std::find_if(SourceList.begin(), SourceList.end(),
                        [&](const std::string& s) { return UpperCased(s) == UpperCased(line); });
      if (at == SourceList.end()) continue;
    }
    line += "=" + *at;
    SourceList.erase(at);
  }
  SourceSelected = SourceList.empty() ? -1 : 0;
}

// Text, dBase and XML sources are mapped by 1-based column number, external sources and CorvoDB
// tables by name. With the sources Nr and Name, the line "Kunde=Name" becomes "Kunde=$2" for a
// file and stays "Kunde=Name" for a table.
void TBatchMoveWizard::ApplyMappings() {
  std::vector<std::string> mappings;
  const bool byNumber = !ExternalChosen && FileType != 3;
  for (const std::string& line : TargetLines) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string target = line.substr(0, eq);
    const std::string source = line.substr(eq + 1);
    int n = ShownColumnNumber(source);
    if (n == 0) {
      auto at = std::find(sourceNames_.begin(), sourceNames_.end(), source);
      n = at == sourceNames_.end() ? 0 : static_cast<int>(at - sourceNames_.begin()) + 1;
    }
    // 0 means that the source is neither a numbered name nor in sourceNames_; the line is then
    // left out.
    if (n == 0) continue;
    // When new numbers are to be generated, an auto-increment target must not receive the source's
    // value, so its mapping is dropped.
    if (ImportChosen && RecalcAutoIncChecked && wizardTable_ != nullptr) {
      const data::TCvdFieldDef* def = wizardTable_->FieldDefsCvd().Find(target);
      if (def != nullptr && def->DataTypeCvd() == data::TCvdDataType::dtAutoInc) continue;
    }
    mappings.push_back(byNumber ? target + "=$" + std::to_string(n) : target + "=" + source);
  }
  move_.SetMappings(mappings);
}

// --- Paging and the transfer

void TBatchMoveWizard::Next() {
  if (Page == TBmwPage::Transfer) {
    StartTransfer();
    return;
  }
  if (Page == TBmwPage::DataSource) {
    if (ExternalChosen) {
      if (external_ == nullptr) return;
      external_->SetStatement(Statement);
      // When the statement cannot be opened the wizard stays on this page. PageVisible below also
      // needs the source to be active.
      if (!external_->Open()) return;
    } else if (FileType == 3) {
      SetTransferTable();
    }
  }
  for (int p = static_cast<int>(Page) + 1; p <= static_cast<int>(TBmwPage::Transfer); ++p) {
    const TBmwPage page = static_cast<TBmwPage>(p);
    if (!PageVisible(page)) continue;
    Page = page;
    if (page == TBmwPage::TextFormat) UpdatePreview();
    if (page == TBmwPage::Mapping) {
      UpdateColumnLists();
      // Text files without a header line have only made-up column names, so matching by name is
      // switched off for them.
      const bool names = ExternalChosen || FileType != 0 || ColumnNamesChecked;
      SameNameEnabled = names;
      if (!names) SameNameChosen = false;
    }
    break;
  }
  UpdatePages();
}

// Goes back to the nearest visible page. The data source page is always visible, so the search
// ends there at the latest.
void TBatchMoveWizard::Prev() {
  for (int p = static_cast<int>(Page) - 1; p >= 0; --p) {
    const TBmwPage page = static_cast<TBmwPage>(p);
    if (!PageVisible(page)) continue;
    Page = page;
    break;
  }
  UpdatePages();
}

void TBatchMoveWizard::StartTransfer() {
  CopyTextSettings();
  // An export never passes the mapping page, so the lists may still be empty here.
  if (sourceNames_.empty() && TargetLines.empty()) UpdateColumnLists();
  ApplyMappings();
  move_.Direction = ImportChosen ? data::TBatchMoveDirection::bmdImport : data::TBatchMoveDirection::bmdExport;
  ResultLines.clear();
  ProgressPercent = 0;
  try {
    // The other side of the move is either a data set or a file name; each branch clears the one
    // it does not use, so nothing remains from an earlier transfer.
    if (ExternalChosen) {
      move_.FileName.clear();
      move_.SetDataSet(external_ != nullptr ? &external_->DataSet() : nullptr);
    } else if (FileType < 3) {
      move_.SetDataSet(nullptr);
      move_.FileName = FileName;
      move_.FileType = FileType == 0 ? data::tffSDF : FileType == 1 ? data::tffDBase : data::tffXmlPacket;
    } else {
      move_.FileName.clear();
      SetTransferTable();
      if (ImportChosen) {
        transferTable_->Open();
      } else {
        // An export into a CorvoDB table is always a replacement: an existing table is deleted,
        // and its old field and index definitions are cleared so that they do not shape the new
        // one. The table level follows the wizard's table, or is 5 when the data set is of another
        // kind.
        ModeIndex = 1;
        if (transferTable_->Active()) transferTable_->Close();
        transferDatabase_->Open();
        if (transferTable_->Exists()) transferTable_->DeleteTable();
        transferTable_->FieldDefs().Clear();
        transferTable_->IndexDefs().Clear();
        transferTable_->SetTableLevel(wizardTable_ != nullptr ? wizardTable_->TableLevel : 5);
      }
      move_.SetDataSet(transferTable_.get());
    }
    static constexpr data::TCvdBatchMode kModes[] = {data::TCvdBatchMode::tbmAppend, data::TCvdBatchMode::tbmCopy,
                                                     data::TCvdBatchMode::tbmUpdate,
                                                     data::TCvdBatchMode::tbmAppendUpdate,
                                                     data::TCvdBatchMode::tbmDelete};
    move_.Mode = kModes[std::clamp(ModeIndex, 0, 4)];
    if (PrivateTable()) {
      std::string index;
      // Only modes 2 to 4 look for matching rows and need the selected index; for append and copy
      // its name stays empty.
      if (ModeIndex >= 2 && IndexSelected >= 0) {
        index = wizardTable_->IndexDefs().Items(IndexSelected).Name;
      }
      wizardTable_->SetIndexName(index);
    }
    std::string filter = FilterText;
    db::TDataSet* ds = WizardDataSet();
    // A filtered export into a CorvoDB table uses the data set's own filter text in place of the
    // one typed into the wizard.
    if (!ImportChosen && FileType == 3 && ExportFilteredChecked && ds != nullptr) filter = ds->Filter();
    move_.Filter = os::AnsiToWide(filter);
    // The callback captures this, so the wizard must not be destroyed while the move runs. It
    // leaves the bool argument untouched.
    move_.OnProgress = [this](db::TComponent&, int percent, bool&) {
      ProgressPercent = percent;
      host_.ShowProgress(percent);
    };
    // The cast gives null for a data set that is no TCvdDataSet.
    auto* cvd = dynamic_cast<data::TCvdDataSet*>(ds);
    move_.SetCvdDataSet(cvd);
    // Filtering is switched on only for a filtered export and off otherwise, whatever state the
    // data set had before.
    if (ds != nullptr) ds->SetFiltered(!ImportChosen && ExportFilteredChecked);
    move_.RecalcAutoInc = ImportChosen && RecalcAutoIncChecked;
    // A replace empties the table inside the batch move's transaction, so
    // that a failed row leaves the old content.
    move_.Execute();
    ResultLines.push_back("Der Import/Export wurde erfolgreich abgeschlossen.");
    ResultLines.push_back(FormatInt("%d Datens\xE4tze wurden \xFC" "bertragen.", move_.MovedCount));
    CancelCaption = "Schlie\xDF" "en";
  } catch (const std::exception& e) {
    ResultLines.push_back("Beim Import/Export ist ein Fehler aufgetreten:");
    ResultLines.push_back(e.what());
  }
  // Applies after success and failure alike, so the same click cannot start a second transfer;
  // UpdatePages enables the button again.
  NextEnabled = false;
}

}  // namespace cvd::tools
