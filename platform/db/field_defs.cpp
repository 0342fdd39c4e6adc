// Field types, field and index definitions.
#include "platform/db/field_defs.h"

#include <algorithm>

#include "platform/db/db_errors.h"
#include "platform/db/variant.h"

namespace cvd::db {

// Keeps the lists of field and index definitions and the name comparison they share. Names are
// matched through SameText, so look-ups and duplicate checks ignore case, and Add refuses a bad
// definition before it touches the list. Update fills a list on demand through OnUpdate and does
// nothing while Updated is true. FieldTypeName indexes its table by the enum's value, so the table
// must keep the order and length of TFieldType.
const char* FieldTypeName(TFieldType type) {
  static const char* const kNames[] = {"Unknown",  "String", "SmallInt",   "Integer",  "Word", "Boolean",
                                       "Float",    "Date",   "Time",       "DateTime", "AutoInc", "Blob",
                                       "Memo",     "Graphic", "WideString", "LargeInt", "Guid", "WideMemo"};
  return kNames[static_cast<int>(type)];
}

bool IsBlobType(TFieldType type) {
  return type == TFieldType::ftBlob || type == TFieldType::ftMemo || type == TFieldType::ftGraphic ||
         type == TFieldType::ftWideMemo;
}

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values, so characters above 127 must pass
           // through unsigned char first.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::vector<std::string> SplitFieldNames(const std::string& names) {
  std::vector<std::string> out;
  size_t start = 0;
  // The last part has no ';' after it, so end becomes the length and start moves one past it,
  // which ends the loop. Parts that are empty or all blanks are dropped: "A; B;;C" gives A, B and
  // C.
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    std::string part = names.substr(start, end - start);
    size_t a = part.find_first_not_of(' ');
    size_t b = part.find_last_not_of(' ');
    if (a != std::string::npos) out.push_back(part.substr(a, b - a + 1));
    start = end + 1;
  }
  return out;
}

// ----------------------------------------------------------------------------
// Field definitions

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
  if (name.empty()) DatabaseError("Field name missing");
  if (IndexOf(name) >= 0) DatabaseErrorFmt("Duplicate field name '%s'", {name});
  if (size < 0) DatabaseErrorFmt("Invalid field size %d for field '%s'", {size, name});
  // AddItem reports a change at once; the bracket holds OnChange back until the definition is
  // filled in.
  BeginUpdate();
  TFieldDef& def = AddItem();
  def.Name = name;
  def.DataType = type;
  def.Size = type == TFieldType::ftGuid && size == 0 ? 38 : size;
  def.SetRequired(required);
  // The new item is already counted, so the first definition gets 1.
  def.FieldNo = Count();
  EndUpdate();
  return def;
}

int TFieldDefs::IndexOf(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(Items(i).Name, name)) return i;
  return -1;
}

TFieldDef* TFieldDefs::FindDef(const std::string& name) const {
  int i = IndexOf(name);
  return i < 0 ? nullptr : &Items(i);
}

TFieldDef& TFieldDefs::Find(const std::string& name) const {
  TFieldDef* def = FindDef(name);
  if (def == nullptr) DatabaseErrorFmt("Field '%s' not found", {name});
  return *def;
}

void TFieldDefs::Update() {
  if (Updated) return;
  if (OnUpdate) OnUpdate();
  // Set only after the reader returns: if it throws, the next Update runs it again.
  Updated = true;
}

// ----------------------------------------------------------------------------
// Index definitions

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields, std::uint32_t options) {
  if (IndexOf(name) >= 0) DatabaseErrorFmt("Duplicate index name '%s'", {name});
  BeginUpdate();
  TIndexDef& def = AddItem();
  def.Name = name;
  if (options & ixExpression)
    def.Expression = fields;
  else
    def.Fields = fields;
  def.Options = options;
  EndUpdate();
  return def;
}

int TIndexDefs::IndexOf(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(Items(i).Name, name)) return i;
  return -1;
}

TIndexDef& TIndexDefs::Find(const std::string& name) const {
  int i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt("Index '%s' not found", {name});
  return Items(i);
}

TIndexDef* TIndexDefs::GetIndexForFields(const std::string& fields, bool caseInsensitive) const {
  std::vector<std::string> wanted = SplitFieldNames(fields);
  if (wanted.empty()) return nullptr;
  for (int i = 0; i < Count(); ++i) {
    TIndexDef& def = Items(i);
    // An expression index keeps its text in Expression, not Fields, so it cannot match. Case
    // sensitivity must agree exactly in both directions.
    if ((def.Options & ixExpression) || caseInsensitive != ((def.Options & ixCaseInsensitive) != 0)) continue;
    std::vector<std::string> have = SplitFieldNames(def.Fields);
    if (have.size() < wanted.size()) continue;
    // Order counts: "A;B" matches an index on "a;b;c" but not one on "B;A". The size check above
    // keeps the comparison inside have.
    if (std::equal(wanted.begin(), wanted.end(), have.begin(), SameText)) return &def;
  }
  return nullptr;
}

void TIndexDefs::Update() {
  if (Updated) return;
  if (OnUpdate) OnUpdate();
  Updated = true;
}

}  // namespace cvd::db
