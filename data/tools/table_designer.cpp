/*
 * Edits a table's structure as a list of column designs and carries it out on the table component.
 * SetTable reads definitions and properties and keeps a second copy as the old state; the column
 * setters change the selected column of the working copy. ChangeList compares the two copies, with
 * OldColumnNo linking a column to its old one through renaming and moving. Apply checks the
 * working copy, has the change list confirmed, writes it to the component and creates or alters
 * the table; if altering fails, the old definitions are written back. Cancel asks before changes
 * are discarded.
 */
#include "data/tools/table_designer.h"

#include <algorithm>
#include <charconv>

#include "data/components/database.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/schema/column_tools.h"
#include "platform/db/db_errors.h"
#include "platform/db/field_defs.h"

namespace cvd::tools {


using D = TCvdDataType;

const std::array<TColumnPanels, 19> kColumnPanels = {{
    {D::dtString, cpString | cpCalculated},
    {D::dtInteger, cpNumeric | cpCalculated},
    {D::dtSmallInt, cpNumeric | cpCalculated},
    {D::dtFloat, cpNumeric | cpFloat | cpCalculated},
    {D::dtByte, cpNumeric | cpCalculated},
    {D::dtBoolean, cpNumeric | cpCalculated},
    {D::dtDate, cpCalculated},
    {D::dtMemo, cpCalculated},
    {D::dtEnum, cpNumeric | cpEnum | cpCalculated},
    {D::dtAutoInc, cpAutoInc},
    {D::dtLink, cpLink | cpCalculated},
    {D::dtBlob, cpCalculated},
    {D::dtTime, cpNumeric | cpCalculated},
    {D::dtRelation, cpLink | cpCalculated},
    {D::dtDateTime, cpNumeric | cpCalculated},
    {D::dtWideString, cpString | cpCalculated},
    {D::dtWideMemo, cpCalculated},
    {D::dtLargeInt, cpNumeric | cpCalculated},
    {D::dtGuid, cpNumeric | cpCalculated},
}};

const char* const kDesignerCaption = "CorvoDB Tabellen Designer";

// Indexed with the dm constants, so the order of the texts must match theirs. Umlauts are written
// as one-byte escapes.
const std::array<const char*, 12> kDesignerMessages = {
    "Es ist nicht m\xF6glich eine Tabelle nur mit einem Schl\xFCssel zu sch\xFCtzen. Ein Passwort muss zus\xE4tzlich "
    "angegeben werden.",
    "Der Name der verkn\xFCpften Tabelle muss angegeben werden.",
    "Eine Tabelle ohne Feld vom Typ AutoNummer kann nicht mit Link- oder Relationsfeldern mit anderen Tabellen "
    "verkn\xFCpft werden. Soll eine Spalte vom Typ AutoNummer hinzugef\xFCgt werden?",
    "Die Eigenschaft \"Anzeigeinformation\" der Spalte vom Typ AutoNummer beinhaltet einen ung\xFCltigen Wert.Bitte "
    "selektieren Sie die Spalte und ersetzen Sie den Wert mit einer g\xFCltigen Indexdefinition oder w\xE4hlen Sie in "
    "der Liste eine Tabellen-Spalte, die dem wichtigstem Sortierkriterium entspricht.",
    "Wollen Sie alle eingetragenen \xC4nderungen verwerfen?",
    "Keine \xC4nderungen",
    "Die Tabelle wird ohne \xC4nderung reorganisiert.",
    "Version der Tabelle ge\xE4ndert.",
    "Passwort oder Schl\xFCssel ge\xE4ndert.",
    "Restrukturieren",
    "\xC4ndern der Tabelleneigenschaften",
    "Diese \xC4nderungen werden durchgef\xFChrt",
};

namespace {

// The values index kChangeTexts; a new kind of change goes at the same place in both.
enum TChangeText {
  ctRenamed,
  ctRetyped,
  ctShrunk,
  ctGrown,
  ctChoices,
  ctIndication,
  ctLink,
  ctUnique,
  ctNullDistinction,
  ctFormula,
  ctDeleted,
  ctNew,
};
// The text for ctGrown is split in two literals because the e after xDF is a hex digit and would
// be read as part of the escape.
constexpr std::array<const char*, 12> kChangeTexts = {
    "%s umbenannt.",
    "%s Datentyp ge\xE4ndert.",
    "%s verkleinert.",
    "%s vergr\xF6\xDF" "ert.",
    "%s Auswahloptionen ge\xE4ndert.",
    "%s Anzeigeinformation der AutoNummer-Spalte ge\xE4ndert.",
    "%s Verkn\xFCpfung ge\xE4ndert.",
    "%s Eindeutigkeit-Eigenschaft der AutoNummer-Spalte ge\xE4ndert.",
    "%s Eigenschaft Null-Unterscheidung ge\xE4ndert.",
    "%s Berechnungsformel ge\xE4ndert.",
    "%s gel\xF6scht.",
    "%s neu.",
};

std::string Text(TChangeText t, const std::string& name) { return db::Format(kChangeTexts[t], {name}); }

// The integer a text holds, as the platform reads it; EConvertError else.
int StrToInt(const std::string& text) {
  // Blanks around the number are allowed, other characters are not: " 12 " gives 12, while "12a"
  // fails because the parse stops before the end. A value too large for int fails through ec.
  std::string t = text;
  while (!t.empty() && t.front() == ' ') t.erase(0, 1);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  int value = 0;
  const char* first = t.data();
  // from_chars takes a minus sign but no plus sign, so a leading plus is stepped over.
  if (!t.empty() && t[0] == '+') ++first;
  auto [end, ec] = std::from_chars(first, t.data() + t.size(), value);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size())
    throw db::EConvertError(db::Format("'%s' ist keine g\xFCltige Ganzzahl", {text}));
  return value;
}

// Wipes a secret before its storage goes.
void Wipe(std::string& s) {
  // Writes through a volatile pointer are not optimized away, as plain writes just before a clear
  // could be.
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

std::vector<std::string> SplitNames(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::string item;
  // The separator added at the end closes the last item too. Blank items are dropped, so "Name;
  // ;City" gives Name and City, and callers may read the first character of each result.
  for (char c : text + separator) {
    if (c == separator) {
      size_t a = item.find_first_not_of(' ');
      size_t b = item.find_last_not_of(' ');
      if (a != std::string::npos) out.push_back(item.substr(a, b - a + 1));
      item.clear();
    } else {
      item += c;
    }
  }
  return out;
}

}  // namespace

unsigned ColumnPanelsOf(TCvdDataType type) {
  for (const TColumnPanels& p : kColumnPanels)
    if (p.Type == type) return p.Panels;
  return 0;
}

std::string DataTypeName(TCvdDataType type) { return ColumnTypeName(static_cast<int>(type)); }

TColumnDesign NewColumnDesign(const std::string& name, TCvdDataType type) {
  TColumnDesign c;
  c.Name = name;
  c.Type = type;
  // What the column page shows for a new column before anything is typed.
  if (type == D::dtString || type == D::dtWideString) c.Size = 30;
  if (type == D::dtFloat) c.Precision = 2;
  return c;
}

// ----------------------------------------------------------------------------
// TCvdTableProperties

TCvdTableProperties::~TCvdTableProperties() { Wipe(password_); }

void TCvdTableProperties::SetTableLevel(int level) {
  if (level < 1 || level > 3) throw ECvdTableDesigner("Version must be between 1 and 3.");
  tableLevel_ = level;
}

void TCvdTableProperties::SetPassword(const std::string& password) {
  if (password.size() > 10) throw ECvdTableDesigner("Maximum length of password is 10 characters.");
  Wipe(password_);
  password_ = password;
}

TCvdEncryptionMethod TCvdTableProperties::SecurityLevel() const {
  // The method is derived from the password and not stored: a password means temClassic, none
  // means temNone.
  return password_.empty() ? TCvdEncryptionMethod::temNone : TCvdEncryptionMethod::temClassic;
}

std::string TCvdTableProperties::Key() const {
  // Password abc with Code 7 gives "abc;7", the form SetSecurity takes apart again. Without a
  // password the code is left out as well.
  return password_.empty() ? std::string() : password_ + ";" + std::to_string(Code);
}

void TCvdTableProperties::SetSecurity(TCvdEncryptionMethod method, const std::string& key) {
  switch (method) {
    case TCvdEncryptionMethod::temDefault:
    case TCvdEncryptionMethod::temNone:
      Wipe(password_);
      Code = 0;
      break;
    case TCvdEncryptionMethod::temProtection:
    case TCvdEncryptionMethod::temFastEncrypt:
    case TCvdEncryptionMethod::temBlowfish:
      Wipe(password_);
      password_ = key;
      Code = 0;
      break;
    case TCvdEncryptionMethod::temClassic: {
      // The first semicolon divides password and code: "abc;7" gives abc and 7. Without one, npos
      // makes substr take the whole key and the code stays 0; a code that is no integer also
      // counts as 0.
      size_t semi = key.find(';');
      Wipe(password_);
      password_ = key.substr(0, semi);
      Code = 0;
      if (semi != std::string::npos) {
        try {
          Code = StrToInt(key.substr(semi + 1));
        } catch (const db::EConvertError&) {
          Code = 0;
        }
      }
      break;
    }
    case TCvdEncryptionMethod::temRijndael: break;
  }
}

// ----------------------------------------------------------------------------
// TCvdTableDesigner

TCvdTableDesigner::TCvdTableDesigner(ITableDesignerHost& host) : host_(host) {}

TCvdTableDesigner::~TCvdTableDesigner() { table_ = nullptr; }

void TCvdTableDesigner::ReadDefinitions(data::TCvdFieldDefs& defs, std::vector<TColumnDesign>& columns) const {
  columns.clear();
  for (int i = 0; i < defs.Count(); ++i) {
    data::TCvdFieldDef& d = defs.Items(i);
    TColumnDesign c;
    c.Name = d.Name();
    c.Type = d.DataTypeCvd();
    // Size is kept only for strings and precision only for floats, so ChangeList reports no
    // difference in a value the column does not use.
    c.Size = (c.Type == D::dtString || c.Type == D::dtWideString) ? d.Size() : 0;
    c.Precision = c.Type == D::dtFloat ? d.Precision() : 0;
    c.Required = d.Required();
    c.ExtraText = d.ExtraText;
    c.IsSpecial = d.IsSpecial;
    c.CalcExpression = d.CalcExpression;
    // The number ties the design to the table's column; ChangeList looks for it as the one-based
    // place in oldColumns_.
    c.OldColumnNo = d.ColumnNo;
    columns.push_back(std::move(c));
  }
}

void TCvdTableDesigner::WriteDefinitions(data::TCvdFieldDefs& defs, const std::vector<TColumnDesign>& columns) const {
  defs.BeginUpdate();
  defs.Clear();
  for (const TColumnDesign& c : columns) {
    data::TCvdFieldDef& d = defs.Add(c.Name, c.Type, c.Required, c.Size);
    d.SetPrecision(c.Precision);
    d.ExtraText = c.ExtraText;
    if (c.Type == D::dtAutoInc) {
      // The engine reads the indication as column references.
      std::string joined;
      // "Name;$City" becomes "$Name;$City": a dollar sign already there is not doubled, which
      // matters when definitions read from a table are written back.
      for (const std::string& name : SplitNames(c.ExtraText, ';'))
        joined += (joined.empty() ? "" : ";") + (name[0] == '$' ? name : "$" + name);
      d.ExtraText = joined;
    }
    d.IsSpecial = c.IsSpecial;
    d.CalcExpression = c.CalcExpression;
    d.GetFieldDef().InternalCalcField = !c.CalcExpression.empty();
    d.ColumnNo = static_cast<std::int16_t>(c.OldColumnNo);
  }
  defs.EndUpdate();
}

void TCvdTableDesigner::SetTable(data::TCvdTable& table) {
  if (table_ != nullptr) return;
  // A closed table's level and columns are its own only once it was open.
  if (!table.Active() && !table.TableName().empty() && table.Exists()) {
    table.Open();
    table.Close();
  }
  // A level below 1 is replaced by 3; one above 3 makes SetTableLevel throw before the table is
  // bound.
  const int level = table.TableLevel < 1 ? 3 : table.TableLevel;
  TCvdTableProperties p;
  p.SetTableLevel(level);
  // With a database its location is taken, or its name if the location is empty. Without one the
  // path is cut from the table name, so "data/Orders" gives data and Orders.
  if (!table.DatabaseName().empty()) {
    data::TCvdDatabase& database = table.GetDatabase();
    p.DatabaseName = database.Location().empty() ? table.DatabaseName() : database.Location();
  } else {
    const std::string& name = table.TableName();
    size_t slash = name.find_last_of("\\/");
    p.DatabaseName = slash == std::string::npos ? std::string() : name.substr(0, slash);
  }
  {
    const std::string& name = table.TableName();
    size_t slash = name.find_last_of("\\/");
    p.TableName = slash == std::string::npos ? name : name.substr(slash + 1);
  }
  std::string key(table.Password.begin(), table.Password.end());
  p.SetSecurity(table.EncryptionMethod, key);
  Wipe(key);
  p.LangDriver = table.LangDriver;
  table_ = &table;
  properties_ = p;
  oldProperties_ = p;
  ReadDefinitions(table.FieldDefsCvd(), oldColumns_);
  columns_ = oldColumns_;
  columnCounter_ = ColumnCount();
  selected_ = columns_.empty() ? -1 : ColumnCount() - 1;
  modified_ = false;
}

void TCvdTableDesigner::SetNewTable(bool flag) {
  // Only a bound table is emptied, so SetTable has to come first. With oldColumns_ gone too,
  // ChangeList lists no column as deleted.
  if (flag && table_ != nullptr) {
    table_->FieldDefsCvd().Clear();
    columns_.clear();
    oldColumns_.clear();
    columnCounter_ = 0;
    selected_ = -1;
  }
  newTable_ = flag;
}

void TCvdTableDesigner::SetReadOnly(bool flag) { readOnly_ = flag; }

void TCvdTableDesigner::Changed() { modified_ = true; }

TColumnDesign& TCvdTableDesigner::Current() {
  if (selected_ < 0 || selected_ >= ColumnCount()) throw ECvdTableDesigner("No column selected.");
  return columns_[static_cast<size_t>(selected_)];
}

void TCvdTableDesigner::Select(int index) { selected_ = index >= 0 && index < ColumnCount() ? index : -1; }

std::array<std::string, 3> TCvdTableDesigner::Row(int index) const {
  const TColumnDesign& c = Column(index);
  return {std::to_string(index + 1), c.Name, DataTypeName(c.Type)};
}

bool TCvdTableDesigner::NameInUse(const std::string& name) const {
  return std::any_of(columns_.begin(), columns_.end(), [&](const TColumnDesign& c) { return db::SameText(c.Name, name); });
}

void TCvdTableDesigner::NewColumn() {
  std::string name;
  do {
    // The counter is a first guess and moves up until a name is free: after loading three columns
    // it is 3, so Spalte3 is tried, then Spalte4 if that is taken. Zero, as in an empty list,
    // starts at Spalte1.
    name = "Spalte" + std::to_string(columnCounter_ == 0 ? 1 : columnCounter_);
    if (columnCounter_ == 0) columnCounter_ = 1;
    if (NameInUse(name)) ++columnCounter_;
  } while (NameInUse(name));
  ++columnCounter_;
  const int at = selected_ < 0 ? 0 : selected_ + 1;
  columns_.insert(columns_.begin() + at, NewColumnDesign(name, D::dtString));
  selected_ = at;
  Changed();
}

void TCvdTableDesigner::DeleteColumn() {
  if (selected_ < 0) return;
  // oldColumns_ is untouched, which is how ChangeList notices the deletion. The selection keeps
  // its index and so falls on the following column, or on the new last one at the end.
  columns_.erase(columns_.begin() + selected_);
  if (columns_.empty()) {
    selected_ = -1;
    columnCounter_ = 0;
  } else if (selected_ >= ColumnCount()) {
    selected_ = ColumnCount() - 1;
  }
  Changed();
}

void TCvdTableDesigner::MoveUp() {
  if (selected_ <= 0) return;
  std::swap(columns_[static_cast<size_t>(selected_)], columns_[static_cast<size_t>(selected_ - 1)]);
  --selected_;
  Changed();
}

void TCvdTableDesigner::MoveDown() {
  if (selected_ < 0 || selected_ + 1 >= ColumnCount()) return;
  std::swap(columns_[static_cast<size_t>(selected_)], columns_[static_cast<size_t>(selected_ + 1)]);
  ++selected_;
  Changed();
}

void TCvdTableDesigner::SetColumnName(const std::string& name) {
  Current().Name = name;
  Changed();
}

std::string TCvdTableDesigner::DefaultIndication() const {
  for (const TColumnDesign& c : columns_)
    if (c.Type != D::dtRelation && c.Type != D::dtMemo && c.Type != D::dtBlob && c.Type != D::dtAutoInc) return c.Name;
  return {};
}

void TCvdTableDesigner::SetColumnType(TCvdDataType type) {
  TColumnDesign& c = Current();
  if (c.Type == type) return;
  TColumnDesign fresh = NewColumnDesign(c.Name, type);
  // The other settings start anew with the type. Name and old number stay, so the change is listed
  // as a new data type and not as one column deleted and another added.
  fresh.OldColumnNo = c.OldColumnNo;
  c = fresh;
  // The column already has type dtAutoInc here, so DefaultIndication passes over it and picks
  // another; with none suitable the text is empty.
  if (type == D::dtAutoInc) c.ExtraText = DefaultIndication();
  Changed();
}

void TCvdTableDesigner::SetSizeText(const std::string& text) {
  int size = StrToInt(text);
  // Parsing and range check come before the assignment, so refused input leaves the column and
  // modified_ as they were.
  if (size < 1 || size > 255) throw ECvdTableDesigner("Size must be between 1 and 255.");
  Current().Size = size;
  Changed();
}

void TCvdTableDesigner::SetPrecisionText(const std::string& text) {
  int precision = StrToInt(text);
  if (precision < 0 || precision > 9) throw ECvdTableDesigner("Precision must be between 0 and 9.");
  Current().Precision = precision;
  Changed();
}

void TCvdTableDesigner::SetNullDistinction(bool ticked) {
  Current().Required = !ticked;
  Changed();
}

void TCvdTableDesigner::SetChoices(const std::vector<std::string>& lines) {
  std::string comma;
  for (const std::string& l : lines) {
    // Comma text quotes an item that holds a blank, a comma or a quote.
    std::string item = l;
    // The lines A, B C and an empty one give A,"B C","". Quoting an empty line keeps its place;
    // unquoted it would vanish at the start, as the separator is added only once comma holds
    // something.
    if (item.empty() || item.find_first_of(" ,\"") != std::string::npos) {
      std::string q = "\"";
      for (char ch : item) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
      item = q + "\"";
    }
    comma += (comma.empty() ? "" : ",") + item;
  }
  Current().ExtraText = comma;
  Changed();
}

void TCvdTableDesigner::SetLinkedTable(const std::string& name) {
  Current().ExtraText = name;
  Changed();
}

void TCvdTableDesigner::SetLinkIndex(bool ticked) {
  TColumnDesign& c = Current();
  if (c.Type != D::dtLink || readOnly_) return;
  // The flag is stored reversed here, so a ticked index means IsSpecial is false, unlike in
  // SetUnique.
  c.IsSpecial = !ticked;
  Changed();
}

void TCvdTableDesigner::SetUnique(bool ticked) {
  Current().IsSpecial = ticked;
  Changed();
}

void TCvdTableDesigner::SetIndicationText(const std::string& text) {
  std::string held = text;
  // The page shows commas and the design holds semicolons, the separator WriteDefinitions splits
  // at; IndicationText turns them back.
  std::replace(held.begin(), held.end(), ',', ';');
  Current().ExtraText = held;
  Changed();
}

std::string TCvdTableDesigner::IndicationText() const {
  if (selected_ < 0) return {};
  std::string shown = Column(selected_).ExtraText;
  std::replace(shown.begin(), shown.end(), ';', ',');
  return shown;
}

void TCvdTableDesigner::SetCalcExpression(const std::string& text) {
  Current().CalcExpression = text;
  Changed();
}

void TCvdTableDesigner::SetKeyText(const std::string& text) {
  // An empty field means code 0; other text that is no integer throws before Code is changed.
  // Changed is not called, as Cancel compares the properties itself.
  properties_.Code = text.empty() ? 0 : StrToInt(text);
}

void TCvdTableDesigner::SetLevelIndex(int index) {
  // The index counts from 0 and the level from 1, so index 2 is level 3, the only level that keeps
  // LangDriver.
  properties_.SetTableLevel(index + 1);
  if (properties_.TableLevel() < 3) properties_.LangDriver.clear();
}

// ----------------------------------------------------------------------------
// The change list

std::vector<TStructureChange> TCvdTableDesigner::ChangeList() const {
  std::vector<TStructureChange> list;
  for (size_t i = 0; i < oldColumns_.size(); ++i) {
    const TColumnDesign& o = oldColumns_[i];
    const std::string number = std::to_string(i + 1);
    // Columns are matched by number and not by name: with Id, Name and City as old columns, a
    // missing number 2 reads as Name deleted, even if a new column is called Name.
    auto n = std::find_if(columns_.begin(), columns_.end(),
                          [&](const TColumnDesign& c) { return c.OldColumnNo == static_cast<int>(i + 1); });
    if (n == columns_.end()) {
      list.push_back({number, Text(ctDeleted, o.Name)});
      continue;
    }
    std::string text;
    // Only the first difference in this order is listed: a column both renamed and retyped shows
    // as renamed.
    if (n->Name != o.Name) {
      text = Text(ctRenamed, o.Name);
    } else if (n->Type != o.Type) {
      text = Text(ctRetyped, o.Name);
    } else if (n->Size < o.Size) {
      text = Text(ctShrunk, o.Name);
    } else if (n->Size > o.Size) {
      text = Text(ctGrown, o.Name);
    } else if (!db::SameText(n->ExtraText, o.ExtraText) &&
               (o.Type == D::dtEnum || o.Type == D::dtAutoInc || o.Type == D::dtLink || o.Type == D::dtRelation)) {
      text = Text(o.Type == D::dtEnum ? ctChoices : o.Type == D::dtAutoInc ? ctIndication : ctLink, o.Name);
    } else if (n->Required != o.Required) {
      text = Text(o.Type == D::dtAutoInc ? ctUnique : ctNullDistinction, o.Name);
    } else if (!db::SameText(n->CalcExpression, o.CalcExpression)) {
      text = Text(ctFormula, o.Name);
    }
    if (!text.empty()) list.push_back({number, text});
  }
  for (const TColumnDesign& c : columns_)
    if (c.OldColumnNo == 0) list.push_back({"", Text(ctNew, c.Name)});
  if (properties_.TableLevel() != oldProperties_.TableLevel()) list.push_back({"", kDesignerMessages[dmLevelChanged]});
  if (properties_.SecurityLevel() != oldProperties_.SecurityLevel() ||
      !db::SameText(properties_.Key(), oldProperties_.Key()))
    list.push_back({"", kDesignerMessages[dmKeyChanged]});
  // The list never comes back empty: confirming without changes still reorganizes the table, and
  // these two lines say so.
  if (list.empty()) {
    list.push_back({"", kDesignerMessages[dmNoChanges]});
    list.push_back({"", kDesignerMessages[dmReorganizedUnchanged]});
  }
  return list;
}

// ----------------------------------------------------------------------------
// Apply and cancel

bool TCvdTableDesigner::Apply() {
  if (readOnly_ || table_ == nullptr) return false;
  if (columns_.empty()) return true;
  // Key() leaves the code out when there is no password, so the code would be lost without notice.
  if (properties_.Code != 0 && properties_.Password().empty()) {
    host_.ShowMessage(kDesignerMessages[dmKeyWithoutPassword]);
    return false;
  }
  for (const TColumnDesign& c : columns_) {
    if ((c.Type == D::dtLink || c.Type == D::dtRelation) && c.ExtraText.empty()) {
      host_.ShowMessage(kDesignerMessages[dmLinkedTableMissing]);
      return false;
    }
  }
  if (newTable_ && std::none_of(columns_.begin(), columns_.end(), [](const TColumnDesign& c) { return c.Type == D::dtAutoInc; })) {
    // After yes the column is added and selected, and Apply ends with false and nothing created;
    // the next call finds the column and does not ask again. After no, the table is made without
    // one.
    if (host_.AskYesNo(kDesignerMessages[dmAskAutoInc], false)) {
      std::string name = "Laufende_Nummer";
      for (int k = 1; NameInUse(name); ++k) name = "Laufende_Nummer" + std::to_string(k);
      TColumnDesign c = NewColumnDesign(name, D::dtAutoInc);
      c.ExtraText = DefaultIndication();
      columns_.push_back(c);
      selected_ = ColumnCount() - 1;
      Changed();
      return false;
    }
  }
  if (!host_.ConfirmChanges(ChangeList())) return false;

  data::TCvdTable& table = *table_;
  // The component's definitions as they were, for writing back if the new ones are refused.
  std::vector<TColumnDesign> kept;
  ReadDefinitions(table.FieldDefsCvd(), kept);
  // An existing table that was closed is opened for the change and closed again afterwards, on
  // success and after a caught error.
  const bool wasActive = table.Active();
  // The destructor ends the busy state on each way out, including exceptions not caught below.
  struct TBusy {
    ITableDesignerHost& host;
    explicit TBusy(ITableDesignerHost& h) : host(h) { host.SetBusy(true); }
    ~TBusy() { host.SetBusy(false); }
  } busy(host_);
  try {
    if (newTable_) {
      table.FieldDefsCvd().Clear();
    } else if (!wasActive) {
      table.Open();
    }
    table.SetTableLevel(properties_.TableLevel());
    table.EncryptionMethod = properties_.SecurityLevel();
    std::string key = properties_.Key();
    table.Password.assign(key.begin(), key.end());
    Wipe(key);
    table.LangDriver = properties_.LangDriver;
    WriteDefinitions(table.FieldDefsCvd(), columns_);
    if (newTable_) {
      table.CreateTable();
    } else {
      // previous is declared before restore and so still exists when the destructor moves it back.
      // The handler set below captures this; left in the table it could be called after the
      // designer is gone.
      data::TCvdProgressEvent previous = table.OnProgress;
      struct TRestore {
        data::TCvdTable& t;
        data::TCvdProgressEvent& saved;
        ~TRestore() { t.OnProgress = std::move(saved); }
      } restore{table, previous};
      host_.ShowProgress(kDesignerMessages[dmRestructuring], 0);
      table.OnProgress = [this](data::TCvdDataSet&, int percent, bool&) {
        host_.ShowProgress(kDesignerMessages[dmRestructuring], percent);
      };
      table.AlterTable();
      if (!wasActive) table.Close();
    }
  } catch (const data::ECorvoDBError& e) {
    if (newTable_) {
      table.FieldDefsCvd().Clear();
    } else {
      if (!wasActive && table.Active()) table.Close();
      // The table is as it was; so are the component's definitions and key.
      WriteDefinitions(table.FieldDefsCvd(), kept);
      std::string key = oldProperties_.Key();
      table.Password.assign(key.begin(), key.end());
      Wipe(key);
      table.EncryptionMethod = oldProperties_.SecurityLevel();
      table.SetTableLevel(oldProperties_.TableLevel());
    }
    // The message asks the user to correct the AutoInc column's indication, so the selection moves
    // to that column.
    if (e.ErrorCode == kApiBadIndexDefinition) {
      host_.ShowMessage(kDesignerMessages[dmBadIndication]);
      for (int i = 0; i < ColumnCount(); ++i)
        if (columns_[static_cast<size_t>(i)].Type == D::dtAutoInc) selected_ = i;
    } else {
      host_.ShowMessage(e.what());
    }
    return false;
  } catch (const db::EDatabaseError& e) {
    // A definition the components refuse before the engine sees it.
    if (!newTable_) WriteDefinitions(table.FieldDefsCvd(), kept);
    if (!wasActive && table.Active()) table.Close();
    host_.ShowMessage(e.what());
    return false;
  }
  modified_ = false;
  return true;
}

bool TCvdTableDesigner::Cancel() {
  // The setters for code and level do not set modified_, so the properties are compared here. Code
  // is compared by itself because Key() is empty without a password and would hide a changed code.
  const bool changed = modified_ || properties_.TableLevel() != oldProperties_.TableLevel() ||
                       properties_.SecurityLevel() != oldProperties_.SecurityLevel() ||
                       properties_.Key() != oldProperties_.Key() || properties_.Code != oldProperties_.Code ||
                       properties_.LangDriver != oldProperties_.LangDriver;
  if (!changed || readOnly_) return true;
  return host_.AskYesNo(kDesignerMessages[dmDiscard], true);
}

}  // namespace cvd::tools
