// Column definitions: construction and sizes by type, cloning, the stream
// form and the column record made from a definition.
#include "engine/storage/record/column_defs.h"

#include <algorithm>
#include <stdexcept>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/precondition.h"
#include "engine/foundation/base/stamp.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// The limit covers enumeration names and the short text of a column. The column's own name does
// not pass through CutShort.
constexpr size_t kMaxShortStringChars = 255;

std::string CutShort(std::string s) {
  if (s.size() > kMaxShortStringChars) s.resize(kMaxShortStringChars);
  return s;
}

// The four integer helpers go through ThvMemory in both directions, so each writer and its reader
// have to keep the same width and codec calls.
void WriteU16(ThvStream& stream, uint16_t value) {
  uint8_t bytes[2];
  ThvMemory::WriteSmallInt(bytes, 0, value);
  stream.WriteBuffer(bytes, sizeof bytes);
}

uint16_t ReadU16(ThvStream& stream) {
  uint8_t bytes[2];
  stream.ReadBuffer(bytes, sizeof bytes);
  return ThvMemory::ReadSmallInt(bytes, 0);
}

void WriteU32(ThvStream& stream, uint32_t value) {
  uint8_t bytes[4];
  // The casts to int32_t here and back in ReadU32 keep all 32 bits, so flags with the top bit set
  // survive the round trip.
  ThvMemory::WriteInteger(bytes, 0, static_cast<int32_t>(value));
  stream.WriteBuffer(bytes, sizeof bytes);
}

uint32_t ReadU32(ThvStream& stream) {
  uint8_t bytes[4];
  stream.ReadBuffer(bytes, sizeof bytes);
  return static_cast<uint32_t>(ThvMemory::ReadInteger(bytes, 0));
}

// Names are held as ANSI but stored as wide strings with the length form of WriteWideString32;
// ReadWide32AsAnsi is the exact counterpart and has to change together with it.
void WriteAnsiAsWide32(ThvStream& stream, std::string_view s) {
  WriteWideString32(stream, os::AnsiToWide(s));
}

std::string ReadWide32AsAnsi(ThvStream& stream) { return os::WideToAnsi(ReadWideString32(stream)); }

// The test is on the indicator flag, not on kcfNullable: a column can be nullable and still have
// no null byte. Every size computed here adds this value, so flags have to be final before a size
// is.
uint16_t NullByte(uint32_t flags) { return (flags & kcfNullIndicator) != 0 ? 1 : 0; }

// The fewest bytes before the null byte that a type's value takes at any
// table level: Float is a 6-byte real below level 2, a Time field may be as
// small as its minutes, and a text column of no characters still keeps its
// length (String) or count (WideString).
uint16_t SmallestStorageSize(uint16_t type) noexcept {
  switch (type) {
    case ctString: return 1;
    case ctFloat: return 6;
    case ctTime:
    case ctWideString: return 2;
    default: return ColumnStorageSize(type);
  }
}

}  // namespace

// A result of 0 is no error: String, WideString and Time also give 0, because their size depends
// on length or precision and their subclasses set it afterwards. The null byte is not included.
uint16_t ColumnStorageSize(uint16_t type) noexcept {
  switch (type) {
    case ctChar:
    case ctByte:
    case ctBoolean:
    case ctEnum: return 1;
    case ctSmallInt: return 2;
    case ctDate:
    case ctMemo:
    case ctAutoInc:
    case ctLink:
    case ctBlob:
    case ctLongInt:
    case ctWideMemo: return 4;
    case ctFloat:
    case ctTimeStamp:
    case ctLargeInt: return 8;
    case ctGuid: return 16;
    default: return 0;
  }
}

// ===== TCvdColumnDef =====

TCvdColumnDef::TCvdColumnDef(std::string name, uint32_t flags, uint16_t type)
    : name_(std::move(name)),
      type_(type),
      size_(static_cast<uint16_t>(ColumnStorageSize(type) + NullByte(flags))),
      flags_(flags) {}

TCvdColumnDef::~TCvdColumnDef() = default;

// Clone methods call this after construction, so the real size and offset replace what the
// constructor worked out. The expression is not among the copied fields; a clone has none until
// SetExpression gives it one.
void TCvdColumnDef::CopyBaseTo(TCvdColumnDef& dest) const {
  dest.name_ = name_;
  dest.type_ = type_;
  dest.size_ = size_;
  dest.flags_ = flags_;
  dest.offset_ = offset_;
}

std::unique_ptr<TCvdColumnDef> TCvdColumnDef::Clone() const {
  auto copy = std::make_unique<TCvdColumnDef>(name_, flags_, type_);
  CopyBaseTo(*copy);
  return copy;
}

// The type goes first because CreateFromStream has to read it to choose the class before anything
// else can be loaded. The offset is not part of the stream form.
void TCvdColumnDef::SaveBase(ThvStream& stream) const {
  WriteU16(stream, type_);
  WriteAnsiAsWide32(stream, name_);
  WriteU32(stream, flags_);
  WriteU16(stream, size_);
}

void TCvdColumnDef::SaveToStream(ThvStream& stream) const { SaveBase(stream); }

// Starts after the type, which CreateFromStream has already consumed and which the constructor has
// put into type_. The order has to mirror SaveBase.
void TCvdColumnDef::LoadFromStream(ThvStream& stream) {
  name_ = ReadWide32AsAnsi(stream);
  flags_ = ReadU32(stream);
  size_ = ReadU16(stream);
  // The null byte counts towards the minimum: a String with an indicator needs at least 1 + 1 = 2
  // bytes, a Float 6 + 1 = 7. This keeps later subtractions of the null byte, as in GetCharLength,
  // from going below zero.
  if (size_ < SmallestStorageSize(type_) + NullByte(flags_)) {
    throw EhvStreamError("Invalid size " + std::to_string(size_) + " of a column of type " +
                         std::to_string(type_) + " in stream");
  }
}

// The class of each type is the one the SQL processor's factory makes; the
// stream then overwrites every field the factory filled in.
std::unique_ptr<TCvdColumnDef> TCvdColumnDef::CreateFromStream(ThvStream& stream) {
  const uint16_t type = ReadU16(stream);
  // Values above 0x7FFF would turn negative in the int16_t parameter, so they are turned away
  // before the cast. The empty name and zero flags are placeholders that the load replaces.
  std::unique_ptr<TCvdColumnDef> def =
      type <= 0x7FFF ? CreateForType(static_cast<int16_t>(type), "", 0) : nullptr;
  if (def == nullptr) {
    throw EhvStreamError("Invalid column type " + std::to_string(type) + " in stream");
  }
  // The call is virtual: a subclass reads the common part first and then its own fields. If it
  // throws, def frees the half-loaded definition.
  def->LoadFromStream(stream);
  return def;
}

std::unique_ptr<TCvdColumnDef> TCvdColumnDef::CreateForType(int16_t type, std::string name,
                                                            uint16_t flags) {
  uint32_t f = flags;
  if (type < 0) return nullptr;
  const auto t = static_cast<uint16_t>(type);
  // This has to be settled before the constructors run, as they add the null byte to the size. A
  // nullable String that gets the indicator takes 80 + 1 + 1 = 82 bytes. No table level is passed
  // in, so the newest is assumed.
  if ((f & kcfNullable) != 0 && CanHaveNullIndicator(t, kNewestTableLevel)) f |= kcfNullIndicator;
  switch (t) {
    case ctChar: return std::make_unique<TCvdStringColumnDef>(std::move(name), 1, f, t);
    case ctString:
    // 80 is a length in characters: without a null byte it makes 81 bytes for a String and (80 +
    // 1) * 2 = 162 for a WideString.
    case ctWideString: return std::make_unique<TCvdStringColumnDef>(std::move(name), 80, f, t);
    case ctFloat: return std::make_unique<TCvdNumberColumnDef>(std::move(name), 2, f, t);
    case ctEnum: return std::make_unique<TCvdEnumColumnDef>(std::move(name), nullptr, f, t);
    case ctAutoInc: return std::make_unique<TCvdRecordIdColumnDef>(std::move(name), "", f, t);
    case ctLink:
    case ctRelation: return std::make_unique<TCvdAdlColumnDef>(std::move(name), "", f, t);
    case ctTime: return std::make_unique<TCvdTimeColumnDef>(std::move(name), 4, f, t);
    case ctSmallInt:
    case ctByte:
    case ctBoolean:
    case ctDate:
    case ctMemo:
    case ctBlob:
    case ctLongInt:
    case ctTimeStamp:
    case ctWideMemo:
    case ctLargeInt:
    case ctGuid: return std::make_unique<TCvdColumnDef>(std::move(name), f, t);
    // Types without a class end as nullptr, which CreateFromStream turns into a stream error;
    // other callers have to test for it.
    default: return nullptr;
  }
}

// Takes ownership and frees the previous expression; nullptr removes it. The flags stay as they
// are, although DefaultKind reads both together.
void TCvdColumnDef::SetExpression(std::unique_ptr<TCvdCalculation> calc) {
  expression_ = std::move(calc);
}

// Without an expression the compute flags do not matter, and kcfComputeOnce counts only together
// with kcfComputed. An expression on a column that is not computed is its default.
uint8_t TCvdColumnDef::DefaultKind() const noexcept {
  if (expression_ == nullptr) return kdkNone;
  if ((flags_ & kcfComputed) == 0) return kdkDefault;
  return (flags_ & kcfComputeOnce) != 0 ? kdkComputeOnce : kdkComputeAlways;
}

// The byte is added only when the indicator is new, so a second call does not grow the size again:
// a LongInt goes from 4 to 5 and stays there. If the level allows no indicator, only the nullable
// flag is set. The offset is not changed.
void TCvdColumnDef::SetNullable(int level) {
  flags_ |= kcfNullable;
  if (CanHaveNullIndicator(type_, level) && !HasNullIndicator()) {
    flags_ |= kcfNullIndicator;
    ++size_;
  }
}

int32_t TCvdColumnDef::GetCharLength() const noexcept {
  const int32_t raw = static_cast<int32_t>(size_) - NullByte(flags_);
  switch (type_) {
    case ctChar: return 1;
    // Reverses the size rule of TCvdStringColumnDef, and the limit is tested on the size including
    // the null byte. 255 characters take 256 or 257 bytes, 256 characters take 258 or 259, so 258
    // separates the one-byte from the two-byte length with or without the null byte.
    case ctString: return std::max(0, size_ < 258 ? raw - 1 : raw - 2);
    // One two-byte unit is not text: 162 bytes give 81 - 1 = 80 characters. The smallest size, 2,
    // gives 0.
    case ctWideString: return std::max(0, raw / 2 - 1);
    default: return 0;
  }
}

// ===== Subclasses =====

TCvdNumberColumnDef::TCvdNumberColumnDef(std::string name, uint16_t precision, uint32_t flags,
                                         uint16_t type)
    : TCvdColumnDef(std::move(name), flags, type), precision_(precision) {}

std::unique_ptr<TCvdColumnDef> TCvdNumberColumnDef::Clone() const {
  auto copy = std::make_unique<TCvdNumberColumnDef>(Name(), precision_, Flags(), Type());
  CopyBaseTo(*copy);
  // CopyBaseTo knows only the base fields and the constructor takes no digits, so they are copied
  // separately.
  copy->digits_ = digits_;
  return copy;
}

void TCvdNumberColumnDef::SaveToStream(ThvStream& stream) const {
  SaveBase(stream);
  WriteU16(stream, digits_);
  WriteU16(stream, precision_);
}

// Reads in the order SaveToStream writes: common part, digits, precision. Swapping the last two
// would exchange their values without any error.
void TCvdNumberColumnDef::LoadFromStream(ThvStream& stream) {
  TCvdColumnDef::LoadFromStream(stream);
  digits_ = ReadU16(stream);
  precision_ = ReadU16(stream);
}

TCvdStringColumnDef::TCvdStringColumnDef(std::string name, int32_t length, uint32_t flags,
                                         uint16_t type)
    : TCvdColumnDef(std::move(name), flags, type) {
  // Negative lengths count as 0. The arithmetic is done in 64 bits because doubling a large length
  // for WideString would overflow an int32_t.
  const int64_t len = std::max<int32_t>(length, 0);
  int64_t size;
  if (type == ctChar) {
    size = 1;
  } else if (type == ctWideString) {
    size = (len + 1) * 2;
  } else {
    // The length prefix takes one byte up to 255 characters and two from 256 on: 255 gives 256
    // bytes, 256 gives 258. GetCharLength depends on this boundary.
    size = len < 256 ? len + 1 : len + 2;
  }
  size += NullByte(flags);
  // The cap keeps the cast from wrapping round to a small size. A WideString of 32767 characters
  // would need 65536 bytes, is held at 65535, and then reports 32766 characters.
  SetSize(static_cast<uint16_t>(std::min<int64_t>(size, 0xFFFF)));
}

std::unique_ptr<TCvdColumnDef> TCvdStringColumnDef::Clone() const {
  // Length 0 is only a placeholder; CopyBaseTo puts the original's size in place of the computed
  // one.
  auto copy = std::make_unique<TCvdStringColumnDef>(Name(), 0, Flags(), Type());
  CopyBaseTo(*copy);
  return copy;
}

TCvdTimeColumnDef::TCvdTimeColumnDef(std::string name, int16_t precision, uint32_t flags,
                                     uint16_t type)
    : TCvdColumnDef(std::move(name), flags, type),
      precision_(precision >= 1 && precision <= 4 ? static_cast<uint16_t>(precision) : 2) {
  // Precisions 1 and 2 take 2 bytes, 3 and 4 take 4, plus the null byte. The initializer has
  // already replaced anything outside 1 to 4 by 2, so a request for 7 gives a 2-byte field.
  SetSize(static_cast<uint16_t>((precision_ <= 2 ? 2 : 4) + NullByte(flags)));
}

std::unique_ptr<TCvdColumnDef> TCvdTimeColumnDef::Clone() const {
  auto copy = std::make_unique<TCvdTimeColumnDef>(Name(), precision_, Flags(), Type());
  CopyBaseTo(*copy);
  return copy;
}

void TCvdTimeColumnDef::SaveToStream(ThvStream& stream) const {
  SaveBase(stream);
  WriteU16(stream, precision_);
}

void TCvdTimeColumnDef::LoadFromStream(ThvStream& stream) {
  // The size stays as read from the stream; it is not worked out again from the precision that
  // follows.
  TCvdColumnDef::LoadFromStream(stream);
  precision_ = ReadU16(stream);
}

TCvdShortTextColumnDef::TCvdShortTextColumnDef(std::string name, std::string text, uint32_t flags,
                                               uint16_t type)
    : TCvdColumnDef(std::move(name), flags, type), text_(CutShort(std::move(text))) {}

void TCvdShortTextColumnDef::SetShortText(std::string text) { text_ = CutShort(std::move(text)); }

void TCvdShortTextColumnDef::SaveToStream(ThvStream& stream) const {
  SaveBase(stream);
  WriteAnsiAsWide32(stream, text_);
}

void TCvdShortTextColumnDef::LoadFromStream(ThvStream& stream) {
  TCvdColumnDef::LoadFromStream(stream);
  // Cutting here as well keeps the 255 limit for text_ on every way in: constructor, setter and
  // stream.
  text_ = CutShort(ReadWide32AsAnsi(stream));
}

std::unique_ptr<TCvdColumnDef> TCvdAdlColumnDef::Clone() const {
  auto copy = std::make_unique<TCvdAdlColumnDef>(Name(), Target(), Flags(), Type());
  CopyBaseTo(*copy);
  return copy;
}

std::unique_ptr<TCvdColumnDef> TCvdRecordIdColumnDef::Clone() const {
  auto copy = std::make_unique<TCvdRecordIdColumnDef>(Name(), DisplayText(), Flags(), Type());
  CopyBaseTo(*copy);
  return copy;
}

TCvdEnumColumnDef::TCvdEnumColumnDef(std::string name, const std::vector<std::string>* values,
                                     uint32_t flags, uint16_t type)
    : TCvdColumnDef(std::move(name), flags, type) {
  if (values != nullptr) {
    // The position in the list is the value IndexOfName reports, so names are kept in the given
    // order and duplicates are not dropped.
    for (const std::string& v : *values) values_.push_back(CutShort(v));
  }
}

std::unique_ptr<TCvdColumnDef> TCvdEnumColumnDef::Clone() const {
  auto copy = std::make_unique<TCvdEnumColumnDef>(Name(), &values_, Flags(), Type());
  CopyBaseTo(*copy);
  return copy;
}

void TCvdEnumColumnDef::SaveToStream(ThvStream& stream) const {
  SaveBase(stream);
  // The count is 16 bits wide; an enumeration never comes near it, but the
  // stream must not announce fewer names than follow.
  const size_t count = std::min<size_t>(values_.size(), 0xFFFF);
  WriteU16(stream, static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) WriteAnsiAsWide32(stream, values_[i]);
}

void TCvdEnumColumnDef::LoadFromStream(ThvStream& stream) {
  TCvdColumnDef::LoadFromStream(stream);
  const uint16_t count = ReadU16(stream);
  // The names are collected aside and moved in at the end, so a read that throws midway leaves the
  // old list whole. The base fields have been replaced by then.
  std::vector<std::string> values;
  for (uint16_t i = 0; i < count; ++i) values.push_back(CutShort(ReadWide32AsAnsi(stream)));
  values_ = std::move(values);
}

// The result counts from 1, and 0 means the name is not in the list. The comparison is exact,
// including case, and the first of equal names wins.
int32_t TCvdEnumColumnDef::IndexOfName(std::string_view name) const {
  if (name.size() == 1) {
    const auto code = static_cast<unsigned char>(name[0]);
    // A single character with code 1 to 15 is taken as the index itself and is not checked against
    // the number of names. The digit "3" has code 51, so it is looked up as a name.
    if (code >= 1 && code <= 15) return code;
  }
  const auto it = std::find(values_.begin(), values_.end(), name);
  return it == values_.end() ? 0 : static_cast<int32_t>(it - values_.begin()) + 1;
}

// Replaces whatever text held. "Red" and "Green" with a comma give "Red,Green"; an empty list
// gives an empty text.
void TCvdEnumColumnDef::JoinValues(char separator, std::string& text) const {
  text.clear();
  for (size_t i = 0; i < values_.size(); ++i) {
    if (i > 0) text.push_back(separator);
    text += values_[i];
  }
}

// ===== TCvdColumnDefs =====

int TCvdColumnDefs::Add(std::unique_ptr<TCvdColumnDef> def) {
  items_.push_back(std::move(def));
  // Each change of the list takes a new stamp, so a stamp kept from before no longer matches.
  Touch();
  return Count() - 1;
}

void TCvdColumnDefs::Delete(int index) {
  // Tested before the erase, which is undefined for an index outside the list. After a deletion
  // the later columns move down by one, so indexes kept by callers no longer fit.
  Precondition(index >= 0 && index < Count(), "Column index out of range");
  items_.erase(items_.begin() + index);
  Touch();
}

void TCvdColumnDefs::Touch() noexcept { stamp_ = NextStamp(); }

void TCvdColumnDefs::FailIndex() { throw EhvPreconditionFailed("Column index out of range"); }

// ===== Column record =====

void MakeColumnDefRecord(uint16_t columnNo, const TCvdColumnDef& def, TCvdFieldSpec& fieldSpec,
                         int16_t level) {
  // Starting from a fresh record keeps values of an earlier column out of fields that not every
  // type sets, such as Length and ExtraText.
  fieldSpec = TCvdFieldSpec{};
  fieldSpec.ColumnNo = columnNo;
  fieldSpec.Name = def.Name().substr(0, kSpecNameChars);
  fieldSpec.Type = def.Type();
  // The record holds only the low 8 bits; higher flags of the definition do not reach it.
  fieldSpec.Flags = static_cast<uint8_t>(def.Flags() & 0xFF);
  fieldSpec.Offset = static_cast<uint16_t>(def.Offset());
  fieldSpec.Size = def.Size();

  switch (def.Type()) {
    case ctChar:
      // Char appears in the record as a String of length 1, while Size keeps the definition's own
      // size, which has no length prefix.
      fieldSpec.Type = ctString;
      fieldSpec.Length = 1;
      break;
    case ctString:
    case ctWideString: fieldSpec.Length = def.GetCharLength(); break;
    case ctFloat:
      // The type number alone does not prove the class, since a plain TCvdColumnDef can be built
      // with any type. In that case Length keeps its initial value; the casts below work the same
      // way.
      if (const auto* number = dynamic_cast<const TCvdNumberColumnDef*>(&def)) {
        fieldSpec.Length = number->Precision();
      }
      break;
    case ctEnum:
      if (const auto* e = dynamic_cast<const TCvdEnumColumnDef*>(&def))
        e->JoinValues(',', fieldSpec.ExtraText);
      break;
    case ctAutoInc:
      fieldSpec.Length = 1;
      if (const auto* id = dynamic_cast<const TCvdRecordIdColumnDef*>(&def)) {
        fieldSpec.ExtraText = id->DisplayText();
      }
      break;
    case ctLink:
    case ctRelation:
      if (const auto* link = dynamic_cast<const TCvdAdlColumnDef*>(&def))
        fieldSpec.ExtraText = link->Target();
      break;
    case ctTime:
      if (const auto* time = dynamic_cast<const TCvdTimeColumnDef*>(&def)) {
        fieldSpec.Length = time->Precision();
      }
      break;
    default: break;
  }

  if (const TCvdCalculation* expression = def.Expression()) {
    std::string text = os::WideToAnsi(expression->Text());
    // Counterpart of the mark rule in CreateFromText: from level 5 on, unmarked text is read as
    // SQL, so a native "a+1" has to be written as "@a+1". At level 4 it stays "a+1", since native
    // is the default there.
    if (level >= 5 && !expression->IsSql()) text.insert(text.begin(), '@');
    fieldSpec.DefaultText = std::move(text);
  }
  // Cut only after the mark is inserted, so the mark counts towards the limit and, standing in
  // front, is not what gets lost. The joined names of a long enumeration may end in the middle of
  // a name.
  if (fieldSpec.DefaultText.size() > kSpecTextChars) fieldSpec.DefaultText.resize(kSpecTextChars);
  if (fieldSpec.ExtraText.size() > kSpecTextChars) fieldSpec.ExtraText.resize(kSpecTextChars);
}

}  // namespace cvd
