/*
 * Drives the paged setup of a keyword index for one table. Prepare reads the field definitions and
 * fills the page values, Next and Prev store the page being left and step over hidden ones, and
 * Next on the last page starts the build. The steps share source_, the table to index, and
 * keywordTable_, which the wizard owns while the source holds a plain pointer to it. newIndex_
 * decides whether the run first creates a keyword table and a relation column or goes straight to
 * the build. Prepare has to come first because it sets source_, through which the later steps
 * reach the table.
 */
#include "data/tools/fulltext_wizard.h"

#include <algorithm>
#include <charconv>

#include "platform/db/db_errors.h"
#include "platform/db/field_defs.h"

namespace cvd::tools {

using D = data::TCvdDataType;

const char* const kFulltextWizardCaption = "Volltext-Index erstellen";

namespace {

// The hex escape ends at the r because r is no hex digit; a letter from a to f in that place would
// be read as part of the number.
constexpr const char* kKeywordColumn = "Stichw\xF6rter";

// Strips spaces but not tabs or line ends; a text of spaces alone gives an empty string.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// A dot counts as the start of an extension if it stands after the last slash: "dir.x\words" stays
// whole, while "dir\words.dat" becomes "dir\words".
std::string WithoutExtension(const std::string& name) {
  size_t slash = name.find_last_of("\\/");
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? name : name.substr(0, dot);
}

// Folds a to z to capitals and compares as unsigned bytes, so characters above 127, such as
// umlauts, sort after the ASCII letters.
bool LessText(const std::string& a, const std::string& b) {
  auto up = [](char c) { return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c); };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return up(x) < up(y); });
}

// The list must already be in LessText order. Equal names go behind those present, and the
// position is worked out before insert, which makes the iterator invalid.
void SortedInsert(std::vector<std::string>& list, const std::string& item, int& selected) {
  auto at = std::upper_bound(list.begin(), list.end(), item, LessText);
  selected = static_cast<int>(at - list.begin());
  list.insert(at, item);
}

// Moves the selected entry of From into To, as the list buttons do.
void MoveSelected(std::vector<std::string>& from, int& fromSelected, std::vector<std::string>& to, int& toSelected) {
  if (fromSelected < 0 || fromSelected >= static_cast<int>(from.size())) return;
  const int i = fromSelected;
  // A copy, since erase destroys the entry in the list.
  const std::string item = from[static_cast<size_t>(i)];
  from.erase(from.begin() + i);
  // The selection moves to the entry before the removed one: removing 3 selects 2, removing 0
  // keeps 0, and an emptied list gives -1.
  fromSelected = from.empty() ? -1 : std::max(0, i - 1);
  SortedInsert(to, item, toSelected);
}

// Restores a table's progress handler when it goes.
struct TProgressRedirect {
  data::TCvdTable& table;
  data::TCvdProgressEvent saved;
  // saved takes the old handler in the initialiser list, before the body overwrites it. The table
  // must outlive this object.
  TProgressRedirect(data::TCvdTable& t, data::TCvdProgressEvent handler) : table(t), saved(t.OnProgress) {
    table.OnProgress = std::move(handler);
  }
  ~TProgressRedirect() { table.OnProgress = std::move(saved); }
};

}  // namespace

TFulltextWizard::~TFulltextWizard() {
  // The table must not keep the keyword table that goes with the wizard.
  if (source_ != nullptr && keywordTable_ != nullptr && source_->FullTextTable() == keywordTable_.get())
    source_->SetFullTextTable(nullptr);
}

bool TFulltextWizard::ColumnExists(const std::string& name) const {
  return source_ != nullptr && source_->FieldDefsCvd().IndexOf(name) >= 0;
}

bool TFulltextWizard::HasAutoIncColumn() const {
  data::TCvdFieldDefs& defs = source_->FieldDefsCvd();
  for (int i = 0; i < defs.Count(); ++i)
    if (defs.Items(i).DataTypeCvd() == D::dtAutoInc) return true;
  return false;
}

bool TFulltextWizard::Prepare(data::TCvdTable& table) {
  source_ = &table;
  ready_ = false;
  // A closed table without definitions is opened once to load them; the checks below read them and
  // would otherwise find no columns.
  if (!table.Active() && table.FieldDefsCvd().Count() == 0) {
    table.Open();
    table.Close();
  }
  if (!HasAutoIncColumn()) {
    host_.ShowMessage("Die Tabelle muss ein Feld vom Typ AutoInc enthalten.");
    return false;
  }
  newIndex_ = true;
  RelTables.clear();
  data::TCvdFieldDefs& defs = table.FieldDefsCvd();
  bool wide = false;
  {
    // One scratch table in the same database is pointed at each relation's target in turn to see
    // whether it has the shape of a keyword table.
    data::TCvdTable target;
    target.SetDatabaseName(table.DatabaseName());
    for (int i = 0; i < defs.Count(); ++i) {
      data::TCvdFieldDef& d = defs.Items(i);
      if (d.DataTypeCvd() == D::dtWideString || d.DataTypeCvd() == D::dtWideMemo) wide = true;
      if (d.DataTypeCvd() != D::dtRelation) continue;
      const std::string name = WithoutExtension(d.ExtraText);
      bool autoInc = false, small = false, text = false, wideText = false;
      try {
        target.SetTableName(name);
        target.Open();
        for (int k = 0; k < target.FieldDefsCvd().Count(); ++k) {
          const D t = target.FieldDefsCvd().Items(k).DataTypeCvd();
          autoInc |= t == D::dtAutoInc;
          small |= t == D::dtSmallInt;
          text |= t == D::dtString;
          wideText |= t == D::dtWideString;
        }
        target.Close();
      } catch (const db::EDatabaseError&) {
        // A target that cannot be opened or read is left out of the list. It is closed here so
        // that the next relation can set another name.
        if (target.Active()) target.Close();
        continue;
      }
      // The shape looked for is the one CreateKeywordTable makes: an AutoInc, a SmallInt and a
      // text column.
      if (!autoInc || !small) continue;
      if (text) RelTables.push_back(d.Name() + ", " + name);
      // The third part marks a wide keyword column and is what UpdateButtons looks for. A target
      // with both kinds of text column gets two entries.
      if (wideText) RelTables.push_back(d.Name() + ", " + name + ", Unicode");
    }
  }
  existingVisible_ = !RelTables.empty();
  page_ = existingVisible_ ? wpExisting : wpKeywordTable;
  if (existingVisible_) RelTableText = RelTables.front();
  // The usual column name is offered if it is still free; otherwise the box starts empty and Next
  // stays disabled for a new index until a name is given.
  FieldSelectText = ColumnExists(kKeywordColumn) ? std::string() : std::string(kKeywordColumn);
  MaxLength = 20;
  TableSelectText.clear();
  FillColumns(wide);
  UnicodeVisible = UseUnicode;
  if (Columns.empty()) {
    host_.ShowMessage("Die Tabelle muss mindestens ein alphanummerisches Feld enthalten.");
    return false;
  }
  SelectedColumn = 0;
  ready_ = true;
  // When the first page shows and RefreshIndex is set, this call already opens the first listed
  // keyword table and attaches it to the source.
  UpdateButtons();
  return true;
}

// Starts the choice of columns over: both lists and selections are cleared, then string and memo
// columns are listed, the wide ones just when useUnicode is set.
void TFulltextWizard::FillColumns(bool useUnicode) {
  UseUnicode = useUnicode;
  Columns.clear();
  FTFields.clear();
  SelectedColumn = SelectedFTField = -1;
  data::TCvdFieldDefs& defs = source_->FieldDefsCvd();
  for (int i = 0; i < defs.Count(); ++i) {
    const D t = defs.Items(i).DataTypeCvd();
    if (t == D::dtString || t == D::dtMemo || (useUnicode && (t == D::dtWideString || t == D::dtWideMemo)))
      Columns.push_back(defs.Items(i).Name());
  }
  std::sort(Columns.begin(), Columns.end(), LessText);
  if (!Columns.empty()) SelectedColumn = 0;
}

// The page numbers follow the enum order from 0 to 4. The first page depends on Prepare having
// found relations, the second on a new index being made.
bool TFulltextWizard::PageVisible(int page) const {
  if (page == wpExisting) return existingVisible_;
  if (page == wpKeywordTable) return newIndex_;
  return page >= wpColumns && page <= wpRun;
}

// Besides the buttons this applies the choice on the first page, so it must run again after
// RefreshIndex or RelTableText changes.
void TFulltextWizard::UpdateButtons() {
  nextEnabled_ = false;
  switch (page_) {
    case wpExisting:
      if (RefreshIndex) {
        newIndex_ = false;
        // Takes an entry of RelTables apart: "Ref, words, Unicode" gives the field "Ref", then the
        // rest "words, Unicode", whose own comma ends the table name "words".
        const size_t first = RelTableText.find(',');
        FieldSelectText = RelTableText.substr(0, first);
        const std::string rest = first == std::string::npos ? std::string() : Trim(RelTableText.substr(first + 1));
        const size_t second = rest.find(',');
        if (second == std::string::npos) {
          TableSelectText = rest;
          UseUnicode = false;
        } else {
          TableSelectText = Trim(rest.substr(0, second));
          FillColumns(true);
        }
        relationFieldName_ = FieldSelectText;
        KeywordControlsEnabled = false;
        if (keywordTable_ == nullptr) {
          keywordTable_ = std::make_unique<data::TCvdTable>();
          keywordTable_->SetDatabaseName(source_->DatabaseName());
        }
        // The open table is closed before it gets another name; if the name is the same it stays
        // open.
        if (keywordTable_->Active() && !db::SameText(keywordTable_->TableName(), TableSelectText)) keywordTable_->Close();
        keywordTable_->SetTableName(TableSelectText);
        try {
          keywordTable_->Open();
          source_->SetFullTextTable(keywordTable_.get());
        } catch (const std::exception& e) {
          host_.ShowMessage(e.what());
        }
      } else {
        // Detaches the keyword table from the source; the object stays in keywordTable_ until Run
        // replaces it or the wizard goes.
        source_->SetFullTextTable(nullptr);
        KeywordControlsEnabled = true;
        newIndex_ = true;
      }
      prevVisible_ = false;
      nextEnabled_ = true;
      break;
    case wpKeywordTable:
      prevVisible_ = existingVisible_;
      // Both names must be given: an empty column name is no column either.
      nextEnabled_ = !FieldSelectText.empty() && !ColumnExists(FieldSelectText) && !TableSelectText.empty();
      if (newIndex_)
        KeywordControlsEnabled = true;
      else
        nextEnabled_ = true;
      break;
    case wpColumns:
      prevVisible_ = true;
      nextEnabled_ = !FTFields.empty();
      break;
    case wpLimits:
    case wpRun:
      // Once Run has started there is no way back, because ran_ stays set.
      prevVisible_ = !ran_;
      nextEnabled_ = true;
      break;
  }
}

// Copies the edit values of a page into the private fields that Run works with, so an edit counts
// from the moment its page is left.
void TFulltextWizard::LeavePage(int page) {
  switch (page) {
    case wpKeywordTable:
      keywordTableName_ = TableSelectText;
      relationFieldName_ = FieldSelectText;
      maxKeywordLength_ = MaxLength;
      break;
    case wpColumns: {
      std::string joined;
      for (const std::string& c : FTFields) joined += (joined.empty() ? "" : ",") + c;
      columns_ = joined;
      break;
    }
    case wpLimits: {
      int value = 0;
      auto [end, ec] = std::from_chars(UpperLimitText.data(), UpperLimitText.data() + UpperLimitText.size(), value);
      // The whole text must be a number that fits an int: "500" gives 500, while "500x", an empty
      // text or an overflow gives 1000.
      upperLimit_ = ec == std::errc() && end == UpperLimitText.data() + UpperLimitText.size() ? value : 1000;
      break;
    }
    default: break;
  }
}

void TFulltextWizard::Next() {
  if (page_ == wpRun) {
    Run();
    return;
  }
  if (page_ == wpKeywordTable && db::SameText(TableSelectText, FieldSelectText)) {
    host_.ShowMessage("Der Name Stichworttabelle und der Feldname d\xFCrfen nicht gleich sein.");
    return;
  }
  LeavePage(page_);
  // With an existing index chosen, page 1 is hidden and page 0 leads straight to page 2.
  int next = page_ + 1;
  while (next <= wpRun && !PageVisible(next)) ++next;
  if (next <= wpRun) page_ = next;
  UpdateButtons();
}

void TFulltextWizard::Prev() {
  LeavePage(page_);
  int prev = page_ - 1;
  while (prev >= wpExisting && !PageVisible(prev)) --prev;
  if (prev >= wpExisting) page_ = prev;
  UpdateButtons();
}

void TFulltextWizard::Insert() {
  MoveSelected(Columns, SelectedColumn, FTFields, SelectedFTField);
  UpdateButtons();
}

void TFulltextWizard::Delete() {
  MoveSelected(FTFields, SelectedFTField, Columns, SelectedColumn);
  UpdateButtons();
}

void TFulltextWizard::InsertAll() {
  while (!Columns.empty()) {
    SelectedColumn = 0;
    MoveSelected(Columns, SelectedColumn, FTFields, SelectedFTField);
  }
  // The moves leave the selection on the entry inserted last, so it is set back to the top.
  SelectedFTField = FTFields.empty() ? -1 : 0;
  UpdateButtons();
}

void TFulltextWizard::DeleteAll() {
  while (!FTFields.empty()) {
    SelectedFTField = 0;
    MoveSelected(FTFields, SelectedFTField, Columns, SelectedColumn);
  }
  SelectedColumn = Columns.empty() ? -1 : 0;
  UpdateButtons();
}

// Reports the clash but changes nothing; UpdateButtons is what keeps Next disabled for a new
// index.
void TFulltextWizard::FieldSelectExit() {
  if (ColumnExists(FieldSelectText)) host_.ShowMessage(db::Format("Feld (%s) existiert bereits", {FieldSelectText}));
}

std::unique_ptr<data::TCvdTable> TFulltextWizard::CreateKeywordTable() {
  auto table = std::make_unique<data::TCvdTable>();
  try {
    table->SetDatabaseName(source_->DatabaseName());
    table->SetTableName(keywordTableName_);
    table->SetTableLevel(source_->TableLevel);
    data::TCvdFieldDefs& defs = table->FieldDefsCvd();
    defs.Add("Stichwort", UseUnicode ? D::dtWideString : D::dtString, false, maxKeywordLength_);
    defs.Add("H\xE4ufigkeit", D::dtSmallInt);
    defs.Add("Laufende_Nummer", D::dtAutoInc).ExtraText = "Stichwort";
    table->CreateTable();
  } catch (const std::exception& e) {
    // The null result makes AddRelationColumn return at once, and with no full-text table attached
    // Run ends as Cancel.
    host_.ShowMessage(e.what());
    return nullptr;
  }
  return table;
}

void TFulltextWizard::AddRelationColumn(data::TCvdTable* keywordTable) {
  if (keywordTable == nullptr) return;
  data::TCvdTable& source = *source_;
  const std::string name = WithoutExtension(keywordTable->TableName());
  phase_ = 0;
  {
    // The inner block puts the old progress handler back before the source is reopened below.
    TProgressRedirect redirect(source, [this](data::TCvdDataSet&, int percent, bool&) { host_.ShowProgress(phase_, percent); });
    try {
      if (!source.Active()) source.Open();
      source.FieldDefsCvd().Add(relationFieldName_, D::dtRelation, false, 0).ExtraText = name;
      source.AlterTable();
      // Attached after the restructuring has gone through; an exception before this line leaves
      // the source's full-text table as it was.
      source.SetFullTextTable(keywordTable);
      keywordTable->Open();
    } catch (const std::exception& e) {
      host_.ShowMessage(e.what());
    }
  }
  // Runs after success and after a reported error alike, so the source is open again when Run goes
  // on.
  if (source.Active()) source.Close();
  source.Open();
}

void TFulltextWizard::Run() {
  prevVisible_ = false;
  ran_ = true;
  LeavePage(wpRun);
  if (newIndex_) {
    if (keywordTable_ != nullptr) {
      // The source lets go of the old keyword table before reset destroys it, or it would keep a
      // dangling pointer.
      if (source_->FullTextTable() == keywordTable_.get()) source_->SetFullTextTable(nullptr);
      keywordTable_.reset();
    }
    keywordTable_ = CreateKeywordTable();
    AddRelationColumn(keywordTable_.get());
  }
  if (source_->FullTextTable() == nullptr) {
    result_ = TWizardResult::Cancel;
    return;
  }
  phase_ = 1;
  // Covers the build to the end of the function and restores the handler even if the build throws.
  TProgressRedirect redirect(*source_, [this](data::TCvdDataSet&, int percent, bool&) { host_.ShowProgress(phase_, percent); });
  if (!source_->Active()) source_->Open();
  // The build is done when the call returns: the index answers at once.
  source_->CreateKeywordIndex(columns_, relationFieldName_, upperLimit_, StopWordFile);
  result_ = TWizardResult::Ok;
}

}  // namespace cvd::tools
