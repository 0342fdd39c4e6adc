/*
 * Translates between the engine's column codes, the column kinds and the platform's field types,
 * and keeps one wrapper per platform definition that remembers the finer kind. The platform list
 * owns names, sizes and order. A wrapper finds its definition by collection ID on every access, so
 * deleting or moving other definitions does not disturb it. Items makes wrappers on demand, while
 * Add makes the platform definition and its wrapper together. Both Assign overloads of the list
 * clear it and rebuild it through Add, inside an update bracket.
 */
#include "data/components/field_defs.h"

#include <algorithm>
#include <array>

#include "platform/db/db_errors.h"
#include "platform/db/variant.h"

namespace cvd::data {

using db::TFieldType;

namespace {

// The row's position is the kind, so a new kind must be added at the index of its enumerator, not
// in the order of the engine codes.
struct TKindRow {
  std::int16_t Engine;
  TFieldType Field;
};

// Indexed by TCvdDataType.
constexpr std::array<TKindRow, 20> kKinds = {{
    {-1, TFieldType::ftUnknown},    // dtUnknown
    {1, TFieldType::ftString},      // dtString
    {16, TFieldType::ftInteger},    // dtInteger
    {2, TFieldType::ftSmallint},    // dtSmallInt
    {3, TFieldType::ftFloat},       // dtFloat
    {4, TFieldType::ftSmallint},    // dtByte
    {5, TFieldType::ftBoolean},     // dtBoolean
    {6, TFieldType::ftDate},        // dtDate
    {7, TFieldType::ftMemo},        // dtMemo
    {8, TFieldType::ftString},      // dtEnum
    {9, TFieldType::ftAutoInc},     // dtAutoInc
    {10, TFieldType::ftString},     // dtLink
    {11, TFieldType::ftBlob},       // dtBlob
    {13, TFieldType::ftTime},       // dtTime
    {12, TFieldType::ftString},     // dtRelation
    {17, TFieldType::ftDateTime},   // dtDateTime
    {18, TFieldType::ftWideString}, // dtWideString
    {19, TFieldType::ftBlob},       // dtWideMemo
    {20, TFieldType::ftLargeint},   // dtLargeInt
    {21, TFieldType::ftGuid},       // dtGuid
}};

// The top bit is masked off before the lookup, and a value past the table falls back to row 0. So
// 130 becomes 2 (dtInteger), while 25 becomes 0 (dtUnknown) instead of reading outside the array.
size_t KindIndex(TCvdDataType type) {
  size_t i = static_cast<size_t>(static_cast<std::uint8_t>(type) & 127);
  return i < kKinds.size() ? i : 0;
}

}  // namespace

std::int16_t DataTypeToEngineType(TCvdDataType type) { return kKinds[KindIndex(type)].Engine; }

// Not reversible: dtSmallInt and dtByte both give ftSmallint, and dtBlob and dtWideMemo both give
// ftBlob. Code that needs the exact kind must keep it beside the field type.
db::TFieldType DataTypeToFieldType(TCvdDataType type) { return kKinds[KindIndex(type)].Field; }

TCvdDataType EngineTypeToDataType(std::int16_t code) {
  // Char columns are read as strings of one character.
  if (code == 0) return TCvdDataType::dtString;
  // Engine codes do not follow the order of the rows, so the table is searched: code 16 stands in
  // row 2 and gives dtInteger, code 12 in row 14 gives dtRelation. Codes found in no row, such as
  // 14, end as dtUnknown.
  for (size_t i = 1; i < kKinds.size(); ++i)
    if (kKinds[i].Engine == code) return static_cast<TCvdDataType>(i);
  return TCvdDataType::dtUnknown;
}

// Picks the plainest kind for each field type: ftString gives dtString even when the column was an
// enumeration, a link or a relation. That is why wrappers store their kind and fall back on this
// only when the stored one no longer fits.
TCvdDataType FieldTypeToDataType(db::TFieldType type) {
  switch (type) {
    case TFieldType::ftString: return TCvdDataType::dtString;
    case TFieldType::ftSmallint: return TCvdDataType::dtSmallInt;
    case TFieldType::ftInteger:
    case TFieldType::ftWord: return TCvdDataType::dtInteger;
    case TFieldType::ftBoolean: return TCvdDataType::dtBoolean;
    case TFieldType::ftFloat: return TCvdDataType::dtFloat;
    case TFieldType::ftDate: return TCvdDataType::dtDate;
    case TFieldType::ftTime: return TCvdDataType::dtTime;
    case TFieldType::ftDateTime: return TCvdDataType::dtDateTime;
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic: return TCvdDataType::dtBlob;
    case TFieldType::ftAutoInc: return TCvdDataType::dtAutoInc;
    case TFieldType::ftMemo: return TCvdDataType::dtMemo;
    case TFieldType::ftWideString: return TCvdDataType::dtWideString;
    case TFieldType::ftLargeint: return TCvdDataType::dtLargeInt;
    case TFieldType::ftGuid: return TCvdDataType::dtGuid;
    case TFieldType::ftWideMemo: return TCvdDataType::dtWideMemo;
    default: return TCvdDataType::dtUnknown;
  }
}

// ----------------------------------------------------------------------------
// TCvdFieldDef

TCvdFieldDef::TCvdFieldDef(TCvdFieldDefs& collection, int id) : collection_(collection) {
  // The ID must be settled before the next lines, because GetFieldDef searches by it.
  if (id < 0) id = collection.FieldDefs().AddItem().ID();
  fieldDefId_ = id;
  dataType_ = FieldTypeToDataType(GetFieldDef().DataType);
  if (dataType_ == TCvdDataType::dtAutoInc) ExtraText = "$1";
}

TCvdFieldDef::~TCvdFieldDef() = default;

// Searches by ID because positions shift when a definition is deleted. The reference belongs to
// the platform list, so fetch it anew after the list has changed.
db::TFieldDef& TCvdFieldDef::GetFieldDef() const {
  db::TFieldDefs& defs = collection_.FieldDefs();
  for (int i = 0; i < defs.Count(); ++i)
    if (defs.Items(i).ID() == fieldDefId_) return defs.Items(i);
  throw db::EDatabaseError("FieldDef does not exist.");
}

// Gives -1 for a vanished definition where GetFieldDef throws; Remove relies on this to drop a
// wrapper whose definition is already gone.
int TCvdFieldDef::Index() const {
  db::TFieldDefs& defs = collection_.FieldDefs();
  for (int i = 0; i < defs.Count(); ++i)
    if (defs.Items(i).ID() == fieldDefId_) return i;
  return -1;
}

std::string TCvdFieldDef::DisplayName() const {
  for (int i = 0; i < collection_.FieldDefs().Count(); ++i)
    if (collection_.FieldDefs().Items(i).ID() == fieldDefId_) return collection_.FieldDefs().Items(i).Name;
  return "TCvdFieldDef";
}

TCvdDataType TCvdFieldDef::DataTypeCvd() const {
  TFieldType platform = GetFieldDef().DataType;
  // A stored dtLink maps to ftString and survives as long as the platform says ftString. If the
  // platform type has become ftInteger, the kind turns into dtInteger and the link is forgotten.
  // The member is mutable so that this can happen in a const read.
  if (DataTypeToFieldType(dataType_) != platform) dataType_ = FieldTypeToDataType(platform);
  return dataType_;
}

void TCvdFieldDef::SetDataTypeCvd(TCvdDataType type) {
  // Both sides are set together; with only one changed, the next DataTypeCvd could replace the
  // kind by the one derived from the field type.
  dataType_ = type;
  GetFieldDef().DataType = DataTypeToFieldType(type);
}

void TCvdFieldDef::Assign(const db::TFieldDef& source) {
  collection_.BeginUpdate();
  db::TFieldDef& def = GetFieldDef();
  def.Name = source.Name;
  def.DataType = source.DataType;
  // A platform definition knows no finer kind, so one that describes an enumeration or a link
  // arrives here as dtString.
  dataType_ = FieldTypeToDataType(source.DataType);
  def.Size = source.Size;
  def.Precision = source.Precision;
  def.Attributes = source.Attributes;
  def.InternalCalcField = source.InternalCalcField;
  if (dataType_ == TCvdDataType::dtAutoInc) ExtraText = "$1";
  collection_.EndUpdate();
}

void TCvdFieldDef::Assign(const TCvdFieldDef& source) {
  collection_.BeginUpdate();
  const db::TFieldDef& from = source.GetFieldDef();
  db::TFieldDef& def = GetFieldDef();
  def.Name = from.Name;
  def.DataType = from.DataType;
  // Takes the kind from the source wrapper, not from the field type, so a link or enumeration
  // stays one. RecOffset and RecSize are not copied and keep the target's values.
  dataType_ = source.DataTypeCvd();
  def.Size = from.Size;
  def.Precision = from.Precision;
  def.Attributes = from.Attributes;
  def.InternalCalcField = from.InternalCalcField;
  ColumnNo = source.ColumnNo;
  CalcExpression = source.CalcExpression;
  ExtraText = source.ExtraText;
  Flags = source.Flags;
  IsSpecial = source.IsSpecial;
  collection_.EndUpdate();
}

// ----------------------------------------------------------------------------
// TCvdFieldDefs

TCvdFieldDefs::TCvdFieldDefs(db::TDataSet* dataSet, db::TFieldDefs& fieldDefs)
    : dataSet_(dataSet), fieldDefs_(&fieldDefs) {}

TCvdFieldDefs::~TCvdFieldDefs() = default;

void TCvdFieldDefs::SetFieldDefs(db::TFieldDefs& fieldDefs) {
  // The old wrappers carry IDs of the previous list, which could match unrelated definitions in
  // the new one. References to them end here.
  items_.clear();
  fieldDefs_ = &fieldDefs;
}

TCvdFieldDef& TCvdFieldDefs::Items(int index) {
  db::TFieldDef& platform = fieldDefs_->Items(index);
  TCvdFieldDef* wrapper = FindByID(platform.ID());
  if (wrapper == nullptr) {
    // Wrappers are held by pointer, so references handed out earlier stay valid when the vector
    // grows.
    items_.push_back(std::make_unique<TCvdFieldDef>(*this, platform.ID()));
    wrapper = items_.back().get();
  } else {
    (void)wrapper->DataTypeCvd();  // reconciles a kind its platform type no longer allows
  }
  return *wrapper;
}

// Looks only among wrappers already made and creates none, unlike Items.
TCvdFieldDef* TCvdFieldDefs::FindByID(int id) const {
  for (const auto& item : items_)
    if (item->fieldDefId_ == id) return item.get();
  return nullptr;
}

TCvdFieldDef* TCvdFieldDefs::Find(const std::string& name) const {
  db::TFieldDef* def = fieldDefs_->FindDef(name);
  // A platform definition that neither Items nor Add has wrapped yet gives null here too.
  return def == nullptr ? nullptr : FindByID(def->ID());
}

TCvdFieldDef& TCvdFieldDefs::FieldDefByName(const std::string& name) const {
  TCvdFieldDef* def = Find(name);
  if (def == nullptr) db::DatabaseErrorFmt("Feld %s nicht gefunden", {name});
  return *def;
}

int TCvdFieldDefs::IndexOf(const std::string& name) const { return fieldDefs_->IndexOf(name); }

TCvdFieldDef& TCvdFieldDefs::Add(const std::string& name, TCvdDataType type, bool required, int size) {
  // Without an ID the wrapper's constructor appends the platform definition itself, so both lists
  // grow in one step.
  items_.push_back(std::make_unique<TCvdFieldDef>(*this));
  TCvdFieldDef& w = *items_.back();
  db::TFieldDef& def = w.GetFieldDef();
  def.Name = name;
  def.DataType = DataTypeToFieldType(type);
  // The definition is already counted, so the number starts at 1: the third definition gets 3. The
  // data set subtracts 1 to get back to the index.
  def.FieldNo = fieldDefs_->Count();
  // Set directly, since deriving it from the field type would turn a link or a byte into its
  // plainer relative.
  w.dataType_ = type;
  if (type == TCvdDataType::dtAutoInc) w.ExtraText = "$1";
  if (type == TCvdDataType::dtEnum) w.ExtraText = "one,two,three";
  if (size > 0) def.Size = size;
  def.SetRequired(required);
  return w;
}

void TCvdFieldDefs::Remove(TCvdFieldDef* item) {
  // The position is read first, because the erase destroys the wrapper that item points to.
  int index = item->Index();
  std::erase_if(items_, [item](const std::unique_ptr<TCvdFieldDef>& p) { return p.get() == item; });
  if (index >= 0) fieldDefs_->Delete(index);
}

void TCvdFieldDefs::Clear() {
  BeginUpdate();
  while (!items_.empty()) Remove(items_.back().get());
  // The loop removes only definitions that have a wrapper; this takes the ones never wrapped.
  fieldDefs_->Clear();
  EndUpdate();
}

void TCvdFieldDefs::Assign(const TCvdFieldDefs& source) {
  // Clear would empty the source before it was read.
  if (&source == this) return;
  BeginUpdate();
  Clear();
  for (int i = 0; i < source.Count(); ++i) {
    // Items may create a wrapper or reconcile its kind, hence the cast on a const source.
    TCvdFieldDef& from = const_cast<TCvdFieldDefs&>(source).Items(i);
    // Add supplies the definition and its field number; the wrapper's Assign then fills in the
    // name and the rest.
    Add("", from.DataTypeCvd()).Assign(from);
  }
  EndUpdate();
}

void TCvdFieldDefs::Assign(const db::TFieldDefs& source) {
  // Compares with the bound platform list, which Clear would empty in the same way.
  if (&source == fieldDefs_) return;
  BeginUpdate();
  Clear();
  for (int i = 0; i < source.Count(); ++i) {
    const db::TFieldDef& from = source.Items(i);
    Add("", FieldTypeToDataType(from.DataType)).Assign(from);
  }
  EndUpdate();
}

// ----------------------------------------------------------------------------
// Foreign keys and full-text indexes

void TCvdForeignKeyDef::Assign(const TCvdForeignKeyDef& source) {
  Name = source.Name;
  ParentTableName = source.ParentTableName;
  ParentFields = source.ParentFields;
  ChildFields = source.ChildFields;
  UpdateAction = source.UpdateAction;
  DeleteAction = source.DeleteAction;
}

void TCvdFulltextIndexDef::Assign(const TCvdFulltextIndexDef& source) {
  Name = source.Name;
  Fields = source.Fields;
  Dictionary = source.Dictionary;
  Options = source.Options;
  MinRelevance = source.MinRelevance;
}

}  // namespace cvd::data
