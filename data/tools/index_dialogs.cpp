/*
 * Edits the definition of a table's index and carries out index work on the table.
 * TIndexDefinition holds the dialog's values: SetTable fills the choices, LoadIndex takes over an
 * existing index and keeps its loaded state, and IsModified compares against that. TIndexManager
 * lists the indexes as rows of text and creates, changes, rebuilds or deletes them, while the host
 * shows the dialog, messages and progress. LoadIndex needs SetTable first, because it takes the
 * used columns out of the list built there. Creating and deleting end by reading the rows anew,
 * which puts the selection back on the first row.
 */
#include "data/tools/index_dialogs.h"

#include <algorithm>
#include <charconv>

#include "data/components/database.h"
#include "engine/session/api/api_records.h"
#include "engine/session/api/cvd_eng.h"
#include "platform/db/db_errors.h"
#include "platform/db/field_defs.h"

namespace cvd::tools {

using D = data::TCvdDataType;

// The order is that of the cells 0 to 5 that RefreshList fills, so the two have to change
// together.
const std::array<TListColumn, 6> kIndexListColumns = {{
    {"Name", 150, false},
    {"Definition", 220, false},
    {"Optionen", 62, false},
    {"Schl\xFCsselgr.", 70, true},
    {"Seitengr.", 65, true},
    {"Kapazit\xE4t", 65, true},
}};
// Change compares a row's definition cell with this text exactly, so it must equal what
// RefreshList produces, including the semicolon.
const char* const kDefectIndexText = "DEFEKT; L\xD6SCHEN UND NEU ERSTELLEN";
// The code recognises this entry by its position 1 in Dictionaries, not by its text.
const char* const kNewDictionary = "(New Dictionary)";
// The largest choice, 2000000000, still lies below the 32-bit limit of 2147483647 that AcceptOk
// enforces.
const std::array<const char*, 5> kCapacityChoices = {"1000000", "10000000", "100000000", "1000000000", "2000000000"};
const char* const kCapacityHint =
    "F\xFCr Tabellen bis Level 3 kann die Kapazit\xE4t des Index festgelegt werden. \xC4ndern Sie diesen Wert, falls "
    "Ihre Tabelle sehr gro\xDF ist oder um zu optimieren. Die Kapazit\xE4t ist die maximale Anzahl an Datens\xE4tzen "
    "die der Index halten kann.";

namespace {

constexpr const char* kDefectEngineText = "DEFECT, DELETE AND RECREATE";

// True if the whole text is one number; spaces or trailing letters fail. Check the result before
// using value, since "12x" writes 12 and still returns false.
bool ParseInt(const std::string& text, std::int64_t& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Sorted as a list box sorts: without regard to case.
bool LessText(const std::string& a, const std::string& b) {
  // Folds a to z alone and compares unsigned, which puts umlauts behind Z.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    return static_cast<unsigned char>(up(x)) < static_cast<unsigned char>(up(y));
  });
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Keeps empty parts: "a;" gives "a" and "", and an empty text gives one empty part, so callers
// must expect empty items.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Cuts at the last dot: "a.b.c" becomes "a.b", and a name without a dot is returned as it is.
std::string WithoutExtension(const std::string& name) {
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// An item "name" or "name:length" of a field text.
std::string ItemName(const std::string& item) { return item.substr(0, item.find(':')); }

// Ends the busy state in its destructor, so early returns and exceptions in the manager's methods
// are covered too.
struct TBusy {
  IIndexManagerHost& host;
  explicit TBusy(IIndexManagerHost& h) : host(h) { host.SetBusy(true); }
  ~TBusy() { host.SetBusy(false); }
};

}  // namespace

// ----------------------------------------------------------------------------
// TIndexDefinition

void TIndexDefinition::SetTable(data::TCvdTable& table) {
  table_ = &table;
  // Opening a closed table once loads its field definitions; without them the column lists would
  // stay empty.
  if (!table.Active() && table.FieldDefsCvd().Count() == 0) {
    table.Open();
    table.Close();
  }
  level_ = table.TableLevel;
  Columns.clear();
  FulltextColumns.clear();
  sizes_.clear();
  stringColumns_.clear();
  data::TCvdFieldDefs& defs = table.FieldDefsCvd();
  for (int i = 0; i < defs.Count(); ++i) {
    data::TCvdFieldDef& d = defs.Items(i);
    const D t = d.DataTypeCvd();
    // Sizes are kept for every column, even those skipped below, since FullLength looks them up by
    // name.
    sizes_.emplace_back(d.Name(), d.Size());
    if (t == D::dtString || t == D::dtWideString) stringColumns_.push_back(d.Name());
    if (t == D::dtUnknown || t == D::dtBlob || t == D::dtRelation) continue;
    FulltextColumns.emplace_back(d.Name(), false);
    // Memo columns can be ticked for a full-text index but are not offered as key columns.
    if (t != D::dtMemo) Columns.push_back(d.Name());
  }
  std::sort(Columns.begin(), Columns.end(), LessText);
  SelectedColumn = Columns.empty() ? -1 : 0;
  // From level 4 on, CapacityText keeps the value it had.
  if (level_ < 4) CapacityText = std::to_string(table.Capacity);
  // The first two places are fixed: 0 means no dictionary and 1 a new one, with the database's
  // tables following from 2. OkEnabled, DictionaryText and AddIndex rely on these numbers.
  Dictionaries = {"", kNewDictionary};
  if (!table.DatabaseName().empty()) {
    std::vector<std::string> names;
    table.GetDatabase().GetTableNames(names, false);
    Dictionaries.insert(Dictionaries.end(), names.begin(), names.end());
  }
  Dictionary = 0;
}

std::string TIndexDefinition::ExpressionHint() const {
  return db::Format("Bitte geben Sie einen CorvoDB Ausdruck ein (maximal %d Zeichen). Beispiel:", {ExpressionMaxLength()}) +
         "\r\n\r\nAbs(Debit)\r\nNachname + \" \" + Vorname";
}

void TIndexDefinition::SetEditableStringLength(bool flag, bool dialogVisible) {
  if (dialogVisible) throw std::logic_error("EditableStringLength must be set before displaying this dialog");
  editableStringLength_ = flag;
}

// Takes an existing index into the dialog. If the name is not found the definition stays a new
// one, and IsModified then answers true.
void TIndexDefinition::LoadIndex(const std::string& name) {
  if (table_ == nullptr) return;
  db::TIndexDefs& defs = table_->IndexDefs();
  if (!defs.Updated) defs.Update();
  db::TIndexDef* found = nullptr;
  for (int i = 0; i < defs.Count(); ++i)
    if (db::SameText(defs.Items(i).Name, name)) found = &defs.Items(i);
  if (found == nullptr) return;
  editing_ = true;
  NameText = nameWithExtension_ ? found->Name : WithoutExtension(found->Name);
  UniqueChecked = (found->Options & db::ixUnique) != 0;
  loadedName_ = found->Name;
  // Reduced to the two flags that IsModified can rebuild from the dialog; further options would
  // make each index look changed.
  loadedOptions_ = found->Options & (db::ixUnique | db::ixExpression);
  if ((found->Options & db::ixExpression) != 0) {
    Kind = TIndexKind::Calculated;
    // "(A+B)" is shown as "A+B"; the length check below keeps a lone bracket from being cut.
    ExpressionText = found->Expression;
    // The engine keeps the expression in brackets of its own.
    if (ExpressionText.size() >= 2 && ExpressionText.front() == '(' && ExpressionText.back() == ')')
      ExpressionText = ExpressionText.substr(1, ExpressionText.size() - 2);
    // Kept without the brackets, in the form the user edits, so that an untouched expression
    // compares as equal.
    loadedExpression_ = ExpressionText;
    return;
  }
  Kind = TIndexKind::Hierarchical;
  std::vector<std::string> descNames;
  // Names without their lengths. An empty DescFields yields one empty name, which matches no
  // column.
  for (const std::string& item : Split(found->DescFields, ';')) descNames.push_back(ItemName(Trim(item)));
  Descriptions.clear();
  for (const std::string& raw : Split(found->Fields, ';')) {
    std::string item = Trim(raw);
    if (item.empty()) continue;
    TIndexDescription d;
    d.Name = ItemName(item);
    if (size_t colon = item.find(':'); colon != std::string::npos) {
      std::int64_t length = 0;
      // "Nachname:20" gives 20. No length, or one that cannot be read, gives 0, which stands for
      // the whole column.
      d.Length = ParseInt(item.substr(colon + 1), length) ? static_cast<int>(length) : 0;
    }
    d.Ascending = std::none_of(descNames.begin(), descNames.end(), [&](const std::string& n) { return db::SameText(n, d.Name); });
    Descriptions.push_back(d);
    // A column is either in the definition or among the free ones, so a used one leaves Columns.
    auto it = std::find_if(Columns.begin(), Columns.end(), [&](const std::string& c) { return db::SameText(c, d.Name); });
    if (it != Columns.end()) Columns.erase(it);
  }
  SelectedDescription = Descriptions.empty() ? -1 : 0;
  SelectedColumn = Columns.empty() ? -1 : 0;
  // The loaded state is written by the same functions IsModified uses later, so spacing in the
  // engine's text does not count as a change.
  loadedFields_ = FieldList();
  loadedDescFields_ = DescFieldList();
}

// Gives 0 for a column the table does not have.
int TIndexDefinition::FullLength(const std::string& column) const {
  for (const auto& [name, size] : sizes_)
    if (db::SameText(name, column)) return size;
  return 0;
}

// Leaves a valid selection alone and otherwise picks the first column, or -1 when none is left.
void TIndexDefinition::SelectFirstColumn() {
  if (SelectedColumn < 0 || SelectedColumn >= static_cast<int>(Columns.size()))
    SelectedColumn = Columns.empty() ? -1 : 0;
}

void TIndexDefinition::Insert() {
  if (SelectedColumn < 0 || SelectedColumn >= static_cast<int>(Columns.size())) return;
  // A new entry starts with length 0, the full column, and ascending.
  Descriptions.push_back({Columns[static_cast<size_t>(SelectedColumn)], 0, true});
  Columns.erase(Columns.begin() + SelectedColumn);
  SelectedDescription = static_cast<int>(Descriptions.size()) - 1;
  // The old index is dropped on purpose, so SelectFirstColumn goes to the top of the list.
  SelectedColumn = -1;
  SelectFirstColumn();
}

void TIndexDefinition::Delete() {
  if (SelectedDescription < 0 || SelectedDescription >= static_cast<int>(Descriptions.size())) return;
  Columns.push_back(Descriptions[static_cast<size_t>(SelectedDescription)].Name);
  // The name was added at the end, so the list has to be sorted again. The entry's length and
  // direction are lost.
  std::sort(Columns.begin(), Columns.end(), LessText);
  Descriptions.erase(Descriptions.begin() + SelectedDescription);
  // Deleting the last of three entries moves the selection from 2 to 1; deleting the single entry
  // gives -1.
  if (SelectedDescription >= static_cast<int>(Descriptions.size()))
    SelectedDescription = static_cast<int>(Descriptions.size()) - 1;
  SelectFirstColumn();
}

void TIndexDefinition::DeleteAll() {
  while (!Descriptions.empty()) {
    SelectedDescription = 0;
    Delete();
  }
  SelectFirstColumn();
}

// The order of Descriptions is the order in which FieldList writes the key columns, so moving an
// entry changes the index itself.
void TIndexDefinition::MoveUp() {
  if (SelectedDescription <= 0 || SelectedDescription >= static_cast<int>(Descriptions.size())) return;
  std::swap(Descriptions[static_cast<size_t>(SelectedDescription)], Descriptions[static_cast<size_t>(SelectedDescription - 1)]);
  --SelectedDescription;
}

void TIndexDefinition::MoveDown() {
  if (SelectedDescription < 0 || SelectedDescription + 1 >= static_cast<int>(Descriptions.size())) return;
  std::swap(Descriptions[static_cast<size_t>(SelectedDescription)], Descriptions[static_cast<size_t>(SelectedDescription + 1)]);
  ++SelectedDescription;
}

void TIndexDefinition::SetDirection(bool ascending) {
  if (SelectedDescription >= 0 && SelectedDescription < static_cast<int>(Descriptions.size()))
    Descriptions[static_cast<size_t>(SelectedDescription)].Ascending = ascending;
}

// A partial length can be set if the flag allows it and the selected entry is a string or wide
// string column.
bool TIndexDefinition::LengthEnabled() const {
  if (!editableStringLength_ || SelectedDescription < 0 || SelectedDescription >= static_cast<int>(Descriptions.size()))
    return false;
  const std::string& name = Descriptions[static_cast<size_t>(SelectedDescription)].Name;
  return std::any_of(stringColumns_.begin(), stringColumns_.end(), [&](const std::string& c) { return db::SameText(c, name); });
}

int TIndexDefinition::LengthMaximum() const {
  return LengthEnabled() ? FullLength(Descriptions[static_cast<size_t>(SelectedDescription)].Name) : 0;
}

int TIndexDefinition::LengthValue() const {
  if (!LengthEnabled()) return 0;
  const TIndexDescription& d = Descriptions[static_cast<size_t>(SelectedDescription)];
  // A stored 0 is shown as the full size, so a column of 30 characters without a length of its own
  // shows 30.
  return d.Length != 0 ? d.Length : FullLength(d.Name);
}

void TIndexDefinition::SetLength(int length) {
  if (!LengthEnabled()) return;
  // For a column of 30 characters, 0 becomes 1 and 50 becomes 30.
  Descriptions[static_cast<size_t>(SelectedDescription)].Length = std::clamp(length, 1, LengthMaximum());
}

std::vector<std::string> TIndexDefinition::DefinitionList() const {
  std::vector<std::string> lines;
  int i = 0;
  for (const TIndexDescription& d : Descriptions) {
    ++i;
    // A length equal to the column size is left out: Nachname with 30 of 30 reads "1. Nachname,
    // aufsteigend", with 10 "1. Nachname:10, aufsteigend".
    std::string line = d.Length != 0 && d.Length != FullLength(d.Name)
                           ? db::Format("%d. %s:%d, ", {i, d.Name, d.Length})
                           : db::Format("%d. %s, ", {i, d.Name});
    lines.push_back(line + (d.Ascending ? "aufsteigend" : "absteigend"));
  }
  return lines;
}

bool TIndexDefinition::OkEnabled() const {
  if (NameText.empty()) return false;
  switch (Kind) {
    case TIndexKind::Hierarchical: return !Descriptions.empty();
    case TIndexKind::Calculated: return !Trim(ExpressionText).empty();
    case TIndexKind::FullText:
      // A full-text index needs a ticked column and a dictionary, and for position 1 also the name
      // of the table to create.
      return std::any_of(FulltextColumns.begin(), FulltextColumns.end(), [](const auto& c) { return c.second; }) &&
             Dictionary > 0 && (Dictionary != 1 || !Trim(DicTableName).empty());
  }
  return false;
}

bool TIndexDefinition::AcceptOk() {
  std::int64_t capacity = 0;
  // The value is parsed with 64 bits and checked here, so the cast in Capacity loses nothing. On
  // failure IndexName and Unique keep their old values.
  if (!ParseInt(CapacityText, capacity) || capacity < INT32_MIN || capacity > INT32_MAX) return false;
  IndexName = NameText;
  Unique = UniqueChecked;
  return true;
}

// Joins the entries in key order, for instance "Nachname:10;Ort"; a length of 0 is not written.
std::string TIndexDefinition::FieldList() const {
  std::string out;
  for (const TIndexDescription& d : Descriptions)
    out += (out.empty() ? "" : ";") + (d.Length != 0 ? d.Name + ":" + std::to_string(d.Length) : d.Name);
  return out;
}

// Writes the descending entries in the form of FieldList, length included, which LoadIndex cuts
// off again when it compares names.
std::string TIndexDefinition::DescFieldList() const {
  std::string out;
  for (const TIndexDescription& d : Descriptions)
    if (!d.Ascending) out += (out.empty() ? "" : ";") + (d.Length != 0 ? d.Name + ":" + std::to_string(d.Length) : d.Name);
  return out;
}

std::string TIndexDefinition::FulltextFieldList() const {
  std::string out;
  for (const auto& [name, ticked] : FulltextColumns)
    if (ticked) out += (out.empty() ? "" : ";") + Trim(name);
  return out;
}

// For a new dictionary the typed name counts, not the list entry; a position out of range gives an
// empty text.
std::string TIndexDefinition::DictionaryText() const {
  if (Dictionary == 1) return Trim(DicTableName);
  return Dictionary > 0 && Dictionary < static_cast<int>(Dictionaries.size()) ? Dictionaries[static_cast<size_t>(Dictionary)]
                                                                              : std::string();
}

std::int32_t TIndexDefinition::Capacity() const {
  std::int64_t capacity = 0;
  // An unreadable text gives 0; AcceptOk refuses such a text beforehand.
  return ParseInt(CapacityText, capacity) ? static_cast<std::int32_t>(capacity) : 0;
}

bool TIndexDefinition::IsModified() const {
  // A definition that was not loaded from an index has nothing to compare with and counts as
  // modified.
  if (!editing_) return true;
  const std::uint32_t options = (UniqueChecked ? db::ixUnique : 0u) | (Kind == TIndexKind::Calculated ? db::ixExpression : 0u);
  bool same = options == loadedOptions_;
  if (Kind == TIndexKind::Calculated)
    same = same && Expression() == loadedExpression_;
  else
    same = same && FieldList() == loadedFields_ && DescFieldList() == loadedDescFields_;
  if (Kind == TIndexKind::FullText)
    same = same && FulltextFieldList() == loadedFulltextFields_ && DictionaryText() == loadedDictionary_ &&
           MinRelevance == loadedMinRelevance_;
  // Extensions are ignored, so "ByOrt" and "ByOrt.x" are the same name, but a change of case alone
  // counts as a modification.
  return !(same && WithoutExtension(NameText) == WithoutExtension(loadedName_));
}

// ----------------------------------------------------------------------------
// TIndexManager

void TIndexManager::SetTable(data::TCvdTable& table) {
  table_ = &table;
  RefreshList();
}

void TIndexManager::Progress(const std::string& status, int percent) {
  status_ = status;
  progress_ = percent;
  host_.ShowProgress(status_, progress_);
}

// Builds the rows from freshly read definitions. The old rows and the selection are gone
// afterwards, so callers copy a name they still need.
void TIndexManager::RefreshList() {
  rows_.clear();
  if (table_ == nullptr) return;
  db::TIndexDefs& defs = table_->IndexDefs();
  defs.Update();
  for (int i = 0; i < defs.Count(); ++i) {
    const db::TIndexDef& d = defs.Items(i);
    TRow row;
    row[0] = d.Name;
    if ((d.Options & db::ixExpression) != 0) {
      row[1] = d.Expression;
    } else {
      // Without fields the text comes from Expression, which the next line also checks for the
      // engine's defect message.
      std::string text = d.Fields.empty() ? d.Expression : d.Fields;
      // Written with a comma, this text is split at it below and joined again with "; ", which
      // yields exactly kDefectIndexText.
      if (text == kDefectEngineText) text = "DEFEKT, L\xD6SCHEN UND NEU ERSTELLEN";
      // A semicolon takes precedence as separator; the comma counts just where no semicolon
      // occurs.
      std::vector<std::string> items = Split(text, text.find(';') != std::string::npos ? ';' : ',');
      std::vector<std::string> desc;
      for (const std::string& item : Split(d.DescFields, ';')) desc.push_back(ItemName(Trim(item)));
      std::string shown;
      for (std::string item : items) {
        item = Trim(item);
        // A minus sign from the engine is removed first, so the mark is set from DescFields alone
        // and cannot be doubled: fields "Name:10;Ort" with descending "Ort" show as "Name:10;
        // -Ort".
        if (!item.empty() && item[0] == '-') item.erase(0, 1);
        if (std::any_of(desc.begin(), desc.end(), [&](const std::string& n) { return !n.empty() && db::SameText(n, ItemName(item)); }))
          item = "-" + item;
        shown += (shown.empty() ? "" : "; ") + item;
      }
      row[1] = shown;
    }
    row[2] = (d.Options & db::ixUnique) != 0 ? "unique" : "";
    std::array<std::uint8_t, kIndexInfoSize> info{};
    // Key size, page size and capacity need the handle of an open table; without it, or if the
    // call fails, these three cells stay empty.
    if (table_->TableHandle > 0 && CvdEng::GetIndexInfo(table_->TableHandle, d.Name.c_str(), info.data()) >= 0) {
      TCvdIndexInfo decoded = DecodeIndexInfo(info);
      row[3] = std::to_string(decoded.KeySize);
      row[4] = std::to_string(decoded.PageSize);
      row[5] = std::to_string(decoded.Capacity);
    }
    rows_.push_back(row);
  }
  Select(rows_.empty() ? -1 : 0);
}

void TIndexManager::Select(int index) {
  // An index outside the rows clears the selection to -1, and status and progress then stay as
  // they were.
  selected_ = index >= 0 && index < static_cast<int>(rows_.size()) ? index : -1;
  if (selected_ >= 0) {
    status_ = rows_[static_cast<size_t>(selected_)][0];
    progress_ = 0;
  }
}

// Creates the index and returns false after a reported database error, which lets New and Change
// show the dialog again with the same values.
bool TIndexManager::AddIndex(TIndexDefinition& definition) {
  data::TCvdTable& table = *table_;
  // Set before the index is created, so that the call works with the chosen capacity.
  table.Capacity = definition.Capacity();
  data::TCvdProgressEvent previous = table.OnProgress;
  // Puts the old handler back on each way out. It refers to previous, which is declared earlier
  // and therefore still exists when this destructor runs.
  struct TRestore {
    data::TCvdTable& t;
    data::TCvdProgressEvent& saved;
    ~TRestore() { t.OnProgress = std::move(saved); }
  } restore{table, previous};
  const std::string name = definition.IndexName;
  // name is captured by value, so the handler does not depend on the definition object.
  table.OnProgress = [this, name](data::TCvdDataSet&, int percent, bool&) { Progress(name, percent); };
  Progress(name, 0);
  try {
    if (definition.Kind == TIndexKind::Calculated) {
      table.AddIndex(name, definition.ExpressionText, db::ixExpression | (definition.Unique ? db::ixUnique : 0u));
    } else if (definition.Kind == TIndexKind::FullText) {
      const std::string dictionary = definition.DictionaryText();
      if (definition.Dictionary == 1) {
        // A new dictionary: the keyword column first, its id, and the
        // keyword index the full-text index looks its words up in.
        data::TCvdTable words;
        words.SetDatabaseName(table.DatabaseName());
        words.SetTableName(dictionary);
        words.SetTableLevel(table.TableLevel);
        // Keeps the word length between 10 and 255: 5 becomes 10 and 300 becomes 255.
        words.FieldDefsCvd().Add("Wort", D::dtString, false, std::clamp(definition.DicKeywordLength, 10, 255));
        words.FieldDefsCvd().Add("Id", D::dtAutoInc);
        words.IndexDefs().Add("ByWort", "Wort", 0);
        words.CreateTable();
      }
      // The table is opened just for the build and is closed again afterwards if it was closed
      // before.
      const bool wasActive = table.Active();
      if (!wasActive) table.Open();
      try {
        table.CreateFulltextIndex(name, definition.FulltextFieldList(), dictionary);
      } catch (...) {
        // Closes the table on failure too, then passes the error on to the handler below, which
        // shows it.
        if (!wasActive) table.Close();
        throw;
      }
      if (!wasActive) table.Close();
      // Marks the index definitions as out of date, so that the next reader that checks Updated
      // loads them again.
      table.IndexDefs().Updated = false;
    } else {
      table.AddIndex(name, definition.FieldList(), definition.Unique ? db::ixUnique : 0u, definition.DescFieldList());
    }
  } catch (const db::EDatabaseError& e) {
    host_.ShowMessage(e.what());
    return false;
  }
  return true;
}

void TIndexManager::New() {
  if (table_ == nullptr) return;
  TBusy busy(host_);
  TIndexDefinition definition;
  definition.SetTable(*table_);
  // A failed creation returns to the dialog with the entries kept; the loop ends on success or
  // when the user cancels.
  for (;;) {
    if (!host_.EditDefinition(definition)) break;
    if (AddIndex(definition)) break;
  }
  RefreshList();
}

void TIndexManager::Change() {
  // A defective index cannot be loaded into the dialog, so it is turned away here; Delete still
  // accepts it.
  if (table_ == nullptr || selected_ < 0 || rows_[static_cast<size_t>(selected_)][1] == kDefectIndexText) return;
  TBusy busy(host_);
  // Copied because RefreshList clears the rows this name comes from.
  const std::string old = rows_[static_cast<size_t>(selected_)][0];
  TIndexDefinition definition;
  definition.SetTable(*table_);
  definition.LoadIndex(old);
  if (host_.EditDefinition(definition) && definition.IsModified()) {
    try {
      // The old index goes first because the new one may carry the same name. If this fails,
      // nothing is created and the list is read again.
      table_->DeleteIndex(old);
    } catch (const db::EDatabaseError& e) {
      host_.ShowMessage(e.what());
      RefreshList();
      return;
    }
    // The old index is already dropped at this point, so a failed creation leads back to the
    // dialog until it succeeds or the user cancels.
    while (!AddIndex(definition))
      if (!host_.EditDefinition(definition)) break;
  }
  RefreshList();
}

void TIndexManager::Regenerate() {
  if (table_ == nullptr || selected_ < 0) return;
  TBusy busy(host_);
  const std::string name = rows_[static_cast<size_t>(selected_)][0];
  data::TCvdTable& table = *table_;
  data::TCvdProgressEvent previous = table.OnProgress;
  struct TRestore {
    data::TCvdTable& t;
    data::TCvdProgressEvent& saved;
    ~TRestore() { t.OnProgress = std::move(saved); }
  } restore{table, previous};
  table.OnProgress = [this, name](data::TCvdDataSet&, int percent, bool&) { Progress(name, percent); };
  Progress(name, 0);
  // Remembered before the attempt, so that a table the caller had open stays open.
  const bool wasActive = table.Active();
  try {
    if (!wasActive) table.Open();
    table.RegenerateIndex(name);
  } catch (const db::EDatabaseError& e) {
    host_.ShowMessage(db::Format("Index %s kann nicht regeneriert werden", {name}) + "\r\n" + e.what());
  }
  // Active is asked as well because Open itself may have failed.
  if (!wasActive && table.Active()) table.Close();
}

void TIndexManager::RegenerateAll() {
  // Regenerate leaves the rows as they are, so the positions hold for the whole loop. An index
  // that fails with a database error is reported and the next one follows.
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
    Select(i);
    Regenerate();
  }
  status_ = "Fertig";
  progress_ = 0;
  host_.ShowProgress(status_, progress_);
}

void TIndexManager::Delete() {
  if (table_ == nullptr || selected_ < 0) return;
  TBusy busy(host_);
  // Kept as a copy for the messages and the call, independent of the rows.
  const std::string name = rows_[static_cast<size_t>(selected_)][0];
  // Cancelling returns before RefreshList, so rows and selection stay as they are.
  if (!host_.AskOkCancel(db::Format("Der Index %s wird gel\xF6scht.\r\nSind Sie sicher?", {name}))) return;
  try {
    table_->DeleteIndex(name);
  } catch (const data::ECorvoDBError& e) {
    host_.ShowMessage(db::Format("Index %s kann nicht gel\xF6scht werden:", {name}) + e.what());
  }
  // Also reached after a reported error, so the list shows what the table really has.
  RefreshList();
}

}  // namespace cvd::tools
