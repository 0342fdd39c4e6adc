// Variable objects: scalar value access and stream forms, then the element
// storage of arrays and the array operations.
#include "engine/language/symbols/variable_objects.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/precondition.h"
#include "engine/foundation/containers/bit_array.h"
#include "engine/foundation/containers/sorter.h"
#include "engine/foundation/session/bookmark_list.h"
#include "engine/foundation/text/collation.h"
#include "engine/language/symbols/section_stream.h"
#include "engine/language/values/mello_types.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// The limit counts bytes after conversion to 8-bit text, not characters of the wide original.
constexpr size_t kMaxShortString = 255;
// Dividing a byte offset by this gives the index into the side vector of texts, so it must stay
// equal to the width ElementWidth returns for mtString.
constexpr size_t kStringSlot = 4;

[[noreturn]] void RaiseIncompatible(const char* what) { RaiseEngineError(kErrTypeMismatch, what); }

// The range test relies on the type codes from mtInteger to mtOleObject being contiguous; mtBit
// lies outside it, so a Bit can be an array element but not a scalar.
bool IsScalarType(TMelloType type) noexcept {
  return (type >= mtInteger && type <= mtOleObject) || type == mtUntyped || type >= mtFirstClassId;
}

// 8-bit text of a value, cut to a short string.
std::string ShortAnsi(const TCvdVariant& value) {
  std::string s = os::WideToAnsi(value.Text());
  if (s.size() > kMaxShortString) s.resize(kMaxShortString);
  return s;
}

// The nearest integer, ties to even; false for a number outside Int64.
bool RoundToInt64(double x, int64_t& out) noexcept {
  if (!std::isfinite(x)) return false;
  // nearbyint follows the rounding mode in force, so ties go to even only under the default mode:
  // 2.5 gives 2 and 3.5 gives 4.
  const double r = std::nearbyint(x);
  // The literal is 2^63, which a double holds exactly while Int64's maximum is not representable.
  // Hence the lower end is allowed and the upper one excluded; casting a number outside this range
  // would be undefined behaviour. On false, out keeps its old value.
  if (r < -9.2233720368547758e18 || r >= 9.2233720368547758e18) return false;
  out = static_cast<int64_t>(r);
  return true;
}

// a * b, saturating at Int64's maximum (both operands non-negative).
int64_t SaturatingProduct(int64_t a, int64_t b) noexcept {
  int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return std::numeric_limits<int64_t>::max();
  return r;
}

}  // namespace

// ---- Array header ---------------------------------------------------------------

void EncodeArrayHeader(const TCvdArrayHeader& header, std::span<uint8_t, kArrayHeaderSize> out) {
  // The fields below fill bytes 0 to 48 only; clearing first gives the last three bytes a defined
  // value, so equal headers encode to equal bytes.
  std::fill(out.begin(), out.end(), uint8_t{0});
  for (int d = 0; d < kMaxArrayDimensions; ++d) ThvMemory::WriteInteger(out.data(), 4 * d, header.Bounds[d]);
  ThvMemory::WriteInteger(out.data(), 40, header.ElementSize);
  ThvMemory::WriteInteger(out.data(), 44, header.ByteSize);
  ThvMemory::WriteByte(out.data(), 48, header.DimensionCount);
}

TCvdArrayHeader DecodeArrayHeader(std::span<const uint8_t, kArrayHeaderSize> in) {
  TCvdArrayHeader header;
  for (int d = 0; d < kMaxArrayDimensions; ++d) header.Bounds[d] = ThvMemory::ReadInteger(in.data(), 4 * d);
  header.ElementSize = ThvMemory::ReadInteger(in.data(), 40);
  header.ByteSize = ThvMemory::ReadInteger(in.data(), 44);
  header.DimensionCount = ThvMemory::ReadByte(in.data(), 48);
  return header;
}

bool IsPlausibleArrayHeader(const TCvdArrayHeader& header) noexcept {
  // Only the single fields are judged. Whether the byte size suits the bounds is not compared
  // here; ElementAddress and BitIndex test each access against the real buffer instead.
  if (header.DimensionCount > kMaxArrayDimensions) return false;
  if (header.ElementSize < 0 || header.ByteSize < 0) return false;
  return std::all_of(header.Bounds.begin(), header.Bounds.end(), [](int32_t b) { return b >= 0; });
}

void WriteArrayHeader(TCvdSectionWriter& out, const TCvdArrayHeader& header) {
  std::array<uint8_t, kArrayHeaderSize> bytes;
  EncodeArrayHeader(header, bytes);
  out.Bytes(bytes.data(), bytes.size());
}

bool ReadArrayHeader(TCvdSectionReader& in, TCvdArrayHeader& header) {
  std::array<uint8_t, kArrayHeaderSize> bytes{};
  if (!in.Bytes(bytes.data(), bytes.size())) return false;
  // The header is assigned before it is judged, so an implausible one still reaches the caller
  // along with the false result. A short read leaves it untouched.
  header = DecodeArrayHeader(bytes);
  if (IsPlausibleArrayHeader(header)) return true;
  in.Fail();
  return false;
}

// This is the number of bytes an access touches, as opposed to the header's ElementSize, which is
// the distance between elements. ElementAddress needs both.
size_t ElementWidth(TMelloType type) noexcept {
  switch (type) {
    case mtInteger:
    case mtFloat:
    case mtTime:
    case mtTimeStamp:
      return 8;
    case mtString:
    case mtDate:
      return 4;
    default:
      return IsObjectType(type) ? 4 : 0;
  }
}

// ---- Base ------------------------------------------------------------------------

TCvdVariable::TCvdVariable(TCvdSectionReader& in, uint8_t flags)
    : Name(in.String()), Module(0), Type(0), Flags(flags) {
  // Type comes before module in the stream although the members are declared the other way round;
  // the order must match WriteDefinition.
  Type = in.U16();
  Module = in.U8();
}

void TCvdVariable::WriteDefinition(TCvdSectionWriter& out) const {
  out.String(Name);
  out.U16(Type);
  out.U8(static_cast<uint8_t>(Module));
}

// ---- Scalars ---------------------------------------------------------------------

TCvdSingleVariable::TCvdSingleVariable(std::string name, uint8_t flags, uint16_t module,
                                       TMelloType type)
    : TCvdVariable(std::move(name), flags, module, type) {
  CreateValue();
}

TCvdSingleVariable::TCvdSingleVariable(TCvdSectionReader& in, uint8_t flags) : TCvdVariable(in, flags) {
  in.Bytes(Definition.data(), Definition.size());
  CreateValue();
}

bool IsScalarVariableType(TMelloType type) noexcept { return IsScalarType(type); }

void TCvdSingleVariable::CreateValue() {
  // The type is checked before the reference test, so a reference with an unsuitable type is
  // refused too, as is such a type read from a stream.
  Precondition(IsScalarType(Type), "Invalid variable data type in TCvdSingleVariable.Create");
  // A reference starts with a null value_ and gets its storage from BindTo. Until then reads yield
  // an empty value and writes are dropped.
  if (IsReference()) return;
  value_ = std::make_shared<TCvdVariant>();
  // Reset is virtual, but during construction the call lands in this class's own version, so it
  // cannot depend on a derived override.
  Reset();
}

void TCvdSingleVariable::Retire() noexcept {
  // A count of one means no bound reference holds the storage, so it can be cleared in place and
  // its allocation kept for Renew. When it is shared, clearing would wipe the value the other
  // holder still reads, so only this pointer is dropped.
  if (value_ && value_.use_count() == 1) {
    ClearVariant(*value_);
  } else {
    value_.reset();
  }
}

void TCvdSingleVariable::Renew(std::string_view name, uint8_t flags, uint16_t module, TMelloType type) {
  Precondition(IsScalarType(type), "Invalid variable data type in TCvdSingleVariable.Create");
  Name.assign(name);
  Flags = flags;
  Module = module;
  Type = type;
  Definition = {};
  if (IsReference()) {
    // Kept storage must go here, or the renewed reference would look bound to a private value.
    value_.reset();
    return;
  }
  // Storage still held elsewhere is replaced instead of reused; the Reset below would otherwise
  // overwrite the other holder's value.
  if (!value_ || value_.use_count() != 1) value_ = std::make_shared<TCvdVariant>();
  Reset();
}

void TCvdSingleVariable::Renew(uint16_t module, TMelloType type) {
  Precondition(IsScalarType(type), "Invalid variable data type in TCvdSingleVariable.Create");
  // With no flags the variable is not a reference, so unlike the longer form this one ends with
  // storage in every case.
  Flags = 0;
  Module = module;
  Type = type;
  Definition = {};
  if (!value_ || value_.use_count() != 1) value_ = std::make_shared<TCvdVariant>();
  Reset();
}

void TCvdSingleVariable::ReadValue(TCvdSectionReader& in) {
  // The value is read into a local first, so an unsupported type raises before the stored value
  // changes, and an unbound reference still consumes its bytes and leaves the reader at the next
  // record.
  TCvdVariant v;
  switch (Type) {
    case mtInteger: SetVariantInteger(v, false, in.I64()); break;
    case mtFloat: SetVariantFloat(v, false, mtFloat, in.F64()); break;
    case mtTime: SetVariantTime(v, in.I64()); break;
    case mtDate: SetVariantDate(v, in.I32()); break;
    case mtTimeStamp: {
      TCvdTimeStamp ts;
      ts.Date = in.I32();
      ts.Time = in.I32();
      SetVariantTimeStamp(v, ts);
      break;
    }
    case mtString: SetVariantString(v, os::AnsiToWide(in.String()), false); break;
    default: RaiseIncompatible("Incompatible type");
  }
  if (value_) *value_ = std::move(v);
}

void TCvdSingleVariable::WriteDefinition(TCvdSectionWriter& out) const {
  TCvdVariable::WriteDefinition(out);
  out.Bytes(Definition.data(), Definition.size());
}

void TCvdSingleVariable::WriteValue(TCvdSectionWriter& out) const {
  static const TCvdVariant kEmpty{};
  // An unbound reference writes from an empty variant, so its record keeps the layout ReadValue
  // expects for the type.
  const TCvdVariant& v = value_ ? *value_ : kEmpty;
  switch (Type) {
    case mtInteger: {
      // The value may have taken another numeric tag since it was declared.
      int64_t n = v.AsInteger();
      // A Real held in an Integer variable is rounded, so 2.5 is written as 2. A NaN, an infinity
      // or a number outside Int64 becomes 0, because the field must still take its eight bytes.
      if (v.ValueType() == mtFloat && !RoundToInt64(v.AsFloat(), n)) n = 0;
      out.I64(n);
      break;
    }
    case mtFloat: out.F64(v.ValueType() == mtInteger ? static_cast<double>(v.AsInteger()) : v.AsFloat()); break;
    case mtTime: out.I64(v.AsTicks()); break;
    case mtDate: out.I32(v.AsDayNumber()); break;
    case mtTimeStamp: {
      const TCvdTimeStamp ts = v.AsTimeStamp();
      out.I32(ts.Date);
      out.I32(ts.Time);
      break;
    }
    case mtString: out.String(os::WideToAnsi(v.Text())); break;
    default: break;
  }
}

// Type and definition are taken over along with the storage, so the reference decodes the value as
// its target does. Afterwards a write through either variable is seen by both.
void TCvdSingleVariable::BindTo(TCvdVariable& other) {
  auto* scalar = dynamic_cast<TCvdSingleVariable*>(&other);
  if (scalar == nullptr) RaiseIncompatible("Incompatible types");
  Type = scalar->Type;
  Definition = scalar->Definition;
  value_ = scalar->value_;
}

void TCvdSingleVariable::Reset() {
  if (value_) SetVariantDefault(*value_, Type);
}

void TCvdSingleVariable::GetValue(TCvdVariant& value) const {
  if (value_) {
    value = *value_;
  } else {
    ClearVariant(value);
  }
}

// The value is copied with its own type tag and without a check against Type. That is how a
// variable can come to hold another numeric tag, which WriteValue has to allow for.
void TCvdSingleVariable::SetValue(const TCvdVariant& value) {
  if (value_) *value_ = value;
}

void TCvdSingleVariable::SetText(std::string_view text) {
  if (Type != mtString) RaiseIncompatible("Incompatible types");
  if (value_) SetVariantString(*value_, os::AnsiToWide(text), false);
}

// The old value is not converted: Reset replaces it with the default of the new type.
void TCvdSingleVariable::SetType(TMelloType type) {
  Type = type;
  Reset();
}

void TCvdSingleVariable::SetNumber(double value) {
  if (Type == mtFloat) {
    if (value_) SetVariantFloat(*value_, false, mtFloat, value);
  } else if (Type == mtObject) {
    int64_t id = 0;
    // The number is rounded before the range test, so 41.6 becomes object id 42, while 3e9 is
    // refused because it does not fit 32 bits. The test runs even when there is no storage to
    // write to.
    if (!RoundToInt64(value, id) || id < std::numeric_limits<int32_t>::min() ||
        id > std::numeric_limits<int32_t>::max()) {
      RaiseIncompatible("Incompatible types");
    }
    if (value_) SetVariantObject(*value_, mtObject, static_cast<int32_t>(id), false);
  } else {
    RaiseIncompatible("Incompatible types");
  }
}

// ---- Defined variables ------------------------------------------------------------

TCvdDefVariable::TCvdDefVariable(std::string name, const TCvdDefinition& definition, uint16_t module,
                                 std::string code)
    : TCvdSingleVariable(std::move(name), kVarReadOnly, module, mtUntyped), code_(std::move(code)) {
  // The base constructor has already created a value for mtUntyped, a type its check lets through.
  // Definition belongs to the base, so it can only be set in the body.
  Definition = definition;
}

// Only the code text is stored for this class; the inherited value is neither read nor written,
// and GetValue builds its result from code_.
void TCvdDefVariable::ReadValue(TCvdSectionReader& in) { code_ = in.String(); }

void TCvdDefVariable::WriteValue(TCvdSectionWriter& out) const { out.String(code_); }

void TCvdDefVariable::GetValue(TCvdVariant& value) const {
  // Code bytes are not text: each byte becomes the character of that code.
  SetVariantString(value, std::u16string(code_.begin(), code_.end()), false);
  // Where char is signed, a byte from 0x80 up is sign-extended when copied into a 16-bit
  // character: 0xE3 arrives as 0xFFE3. Cutting back to eight bits restores 0x00E3.
  for (char16_t& c : value.MutableText()) c = static_cast<char16_t>(static_cast<uint8_t>(c));
}

// ---- Statistic functions and user aggregates ---------------------------------------

TCvdStatisticFunction::TCvdStatisticFunction(std::string name, const TCvdDefinition& definition,
                                             uint16_t module, TMelloType type)
    : TCvdSingleVariable(std::move(name), kVarStatistic, module, type) {
  Definition = definition;
  FlagA = 0;
  FlagB = 1;
  CreateValues();
}

TCvdStatisticFunction::TCvdStatisticFunction(TCvdSectionReader& in, uint8_t flags)
    : TCvdSingleVariable(in, flags) {
  FlagB = 1;
  // Values has no stream form, so its size is worked out again from the name, which the base
  // constructor has read by now.
  CreateValues();
}

uint8_t TCvdStatisticFunction::AggregateCode() const noexcept {
  // The cast keeps codes from 0x80 up positive where char is signed.
  return Name.size() >= 2 ? static_cast<uint8_t>(Name[1]) : 0;
}

void TCvdStatisticFunction::CreateValues() {
  constexpr uint8_t kMaxN = 7, kMinN = 8, kAverage = 10;
  const uint8_t code = AggregateCode();
  // A name whose second byte is 10 gets two empty variants here; for other codes the vector stays
  // empty, so code indexing Values must look at the aggregate code first.
  if (code == kMaxN || code == kMinN || code == kAverage) Values.resize(2);
}

TCvdUserAggregate::TCvdUserAggregate(std::string name, std::string calculateCode,
                                     std::string resetCode, uint16_t objectId, TMelloType type)
    : TCvdSingleVariable(std::move(name), 0, 0, type),
      ObjectId(objectId),
      CalculateCode(std::move(calculateCode)),
      ResetCode(std::move(resetCode)) {}

// ---- Array storage -----------------------------------------------------------------

std::vector<uint8_t>& TCvdArrayValue::Buffer() {
  // A separate flag is needed because a byte size of 0 gives an empty buffer that still counts as
  // allocated.
  if (!allocated_) {
    // The constructor takes any header, and a negative size cast straight to size_t would ask for
    // an enormous block.
    buffer_.assign(static_cast<size_t>(std::max(header_.ByteSize, 0)), 0);
    allocated_ = true;
  }
  return buffer_;
}

std::vector<std::string>& TCvdArrayValue::Strings() {
  // The slot count follows the buffer at each call, so a resized buffer is matched here: new slots
  // hold empty texts and surplus ones are destroyed. A 10-byte buffer gives 2 slots. An offset
  // that ElementAddress accepted leaves room for 4 bytes, so its slot exists.
  const size_t slots = Buffer().size() / kStringSlot;
  if (strings_.size() != slots) strings_.resize(slots);
  return strings_;
}

// ---- Arrays --------------------------------------------------------------------------

TCvdArrayVariable::TCvdArrayVariable(std::string name, const TCvdArrayHeader& header, uint8_t flags,
                                     uint16_t module, TMelloType elementType)
    : TCvdVariable(std::move(name), flags, module, elementType), declared_(header) {
  if (!IsReference()) storage_ = std::make_shared<TCvdArrayValue>(header);
}

TCvdArrayVariable::TCvdArrayVariable(TCvdSectionReader& in, uint8_t flags) : TCvdVariable(in, flags) {
  // If the header cannot be read or is implausible, no storage is made even for a non-reference,
  // and element accesses are then refused.
  if (ReadArrayHeader(in, declared_) && !IsReference()) {
    storage_ = std::make_shared<TCvdArrayValue>(declared_);
  }
}

const TCvdArrayHeader& TCvdArrayVariable::Header() const noexcept {
  // Redimension changes the header inside the storage and leaves declared_ alone, so the storage's
  // copy is the current one, also when seen through a bound reference.
  return storage_ ? storage_->header_ : declared_;
}

void TCvdArrayVariable::WriteDefinition(TCvdSectionWriter& out) const {
  TCvdVariable::WriteDefinition(out);
  WriteArrayHeader(out, Header());
}

void TCvdArrayVariable::BindTo(TCvdVariable& other) {
  auto* array = dynamic_cast<TCvdArrayVariable*>(&other);
  if (array == nullptr) RaiseIncompatible("Incompatible types");
  // Only the storage is shared. Type stays this variable's own, while Header() now reports the
  // bounds of the other array if that one has storage.
  storage_ = array->storage_;
}

void TCvdArrayVariable::Reset() {
  if (!storage_) return;
  std::vector<uint8_t>& buffer = storage_->Buffer();
  std::fill(buffer.begin(), buffer.end(), uint8_t{0});
  if (Type == mtString) {
    // Swapping with a temporary gives the text's memory back, where clear() would normally keep
    // the capacity.
    for (std::string& s : storage_->Strings()) std::string().swap(s);
  }
}

int16_t TCvdArrayVariable::CheckIndices(TIndices indices) const {
  const TCvdArrayHeader& h = Header();
  const int dims = std::min<int>(h.DimensionCount, kMaxArrayDimensions);
  for (int d = 0; d < dims; ++d) {
    // Bounds are inclusive, so a bound of 4 accepts 0 to 4. Indices beyond the dimension count are
    // ignored.
    const int32_t index = d < static_cast<int>(indices.size()) ? indices[d] : 0;
    if (index < 0 || index > h.Bounds[d]) return -kErrNotAllowedValue;
  }
  return 0;
}

int64_t TCvdArrayVariable::ElementCount() const noexcept {
  const TCvdArrayHeader& h = Header();
  const int dims = std::min<int>(h.DimensionCount, kMaxArrayDimensions);
  int64_t count = 1;
  // Widening to 64 bits before adding 1 avoids overflow at the largest 32-bit bound. Bounds 2 and
  // 3 give 3 * 4 = 12 elements; with no dimensions the result is 1.
  for (int d = 0; d < dims; ++d) count = SaturatingProduct(count, std::max<int64_t>(int64_t{h.Bounds[d]} + 1, 0));
  return count;
}

int32_t TCvdArrayVariable::GetBound(int dimension) const noexcept {
  // Dimensions are numbered from 1 here. The limit is the fixed maximum, not the array's own
  // dimension count.
  if (dimension < 1 || dimension > kMaxArrayDimensions) return 0;
  return Header().Bounds[dimension - 1];
}

int16_t TCvdArrayVariable::ElementAddress(TIndices indices, size_t& offset) {
  // The result is success with no offset set, so callers must take the BitIndex path for Bit
  // arrays before coming here, as GetElement and SetElement do.
  if (Type == mtBit) return 0;
  if (!storage_) return -kErrNotAllowedValue;
  if (const int16_t rc = CheckIndices(indices); rc != 0) return rc;
  const TCvdArrayHeader& h = Header();
  const int dims = std::min<int>(h.DimensionCount, kMaxArrayDimensions);
  // Every index lies within its bound, so the element number is below the
  // element count and the sums cannot overflow before saturating.
  int64_t element = 0;
  for (int d = 0; d < dims; ++d) {
    const int64_t index = d < static_cast<int>(indices.size()) ? indices[d] : 0;
    // Each step scales the number so far by the size of the next dimension. With bounds 2 and 3,
    // indices 1 and 2 go 0 * 3 + 1 = 1, then 1 * 4 + 2 = 6; at element size 8 that is byte offset
    // 48.
    element = SaturatingProduct(element, int64_t{h.Bounds[d]} + 1);
    if (element > std::numeric_limits<int64_t>::max() - index) return -kErrNotAllowedValue;
    element += index;
  }
  const int64_t bytes = SaturatingProduct(element, h.ElementSize);
  const size_t size = storage_->Buffer().size();
  // The whole access must fit, so offset 48 in an Integer array needs a buffer of at least 56
  // bytes. Adding in unsigned arithmetic keeps a saturated offset from wrapping round; a negative
  // element size is caught by the first test.
  if (bytes < 0 || static_cast<uint64_t>(bytes) + ElementWidth(Type) > size) return -kErrNotAllowedValue;
  offset = static_cast<size_t>(bytes);
  return 0;
}

int16_t TCvdArrayVariable::BitIndex(TIndices indices, int64_t& bit) {
  if (!storage_) return -kErrNotAllowedValue;
  if (const int16_t rc = CheckIndices(indices); rc != 0) return rc;
  // All indices are checked against their bounds, but only the first selects the bit.
  bit = indices.empty() ? 0 : indices[0];
  const auto bitCount = static_cast<int64_t>(storage_->Buffer().size()) * 8;
  // Both limits matter: with a bound of 9 the buffer is 2 bytes after Redimension, and bits 10 to
  // 15 exist there but are refused by the bound.
  return bit < bitCount ? 0 : -kErrNotAllowedValue;
}

int16_t TCvdArrayVariable::GetElement(TIndices indices, TCvdVariant& value) {
  // Clearing first means each error return below leaves the value empty.
  ClearVariant(value);
  if (Type == mtBit) {
    int64_t bit = 0;
    if (const int16_t rc = BitIndex(indices, bit); rc != 0) return rc;
    std::vector<uint8_t>& buffer = storage_->Buffer();
    // The size minus one would wrap for an empty buffer; BitIndex has just succeeded, which proves
    // there is at least one byte.
    const auto bits = TCvdBitArray::CreateOnBuffer(buffer.size() * 8 - 1, buffer);
    SetVariantInteger(value, false, bits.GetBit(bit) ? 1 : 0);
    return 0;
  }
  size_t offset = 0;
  if (const int16_t rc = ElementAddress(indices, offset); rc != 0) return rc;
  const uint8_t* p = storage_->Buffer().data() + offset;
  switch (Type) {
    case mtInteger: SetVariantInteger(value, false, ThvMemory::ReadInt64(p, 0)); break;
    case mtFloat: SetVariantFloat(value, false, mtFloat, ThvMemory::ReadDouble(p, 0)); break;
    // The slot's bytes in the buffer hold no text; the offset serves only to find it, so offset 12
    // means text 3.
    case mtString: SetVariantString(value, os::AnsiToWide(storage_->Strings()[offset / kStringSlot]), false); break;
    case mtTime: SetVariantTime(value, ThvMemory::ReadInt64(p, 0)); break;
    case mtDate: SetVariantDate(value, ThvMemory::ReadInteger(p, 0)); break;
    case mtTimeStamp:
      SetVariantTimeStamp(value, {ThvMemory::ReadInteger(p, 0), ThvMemory::ReadInteger(p, 4)});
      break;
    default:
      if (IsObjectType(Type)) SetVariantObject(value, Type, ThvMemory::ReadInteger(p, 0), false);
  }
  return 0;
}

int16_t TCvdArrayVariable::SetElement(TIndices indices, const TCvdVariant& value) {
  const TMelloType vt = value.ValueType();
  // Integer and Real convert into each other, a Bit takes an Integer, and object types are
  // interchangeable without comparing their classes. Other types must match exactly.
  const bool accepted = vt == Type || (Type == mtBit && vt == mtInteger) ||
                        (Type == mtFloat && vt == mtInteger) || (Type == mtInteger && vt == mtFloat) ||
                        (IsObjectType(Type) && IsObjectType(vt));
  if (!accepted) return -kErrTypeMismatch;
  if (Type == mtBit) {
    int64_t bit = 0;
    if (const int16_t rc = BitIndex(indices, bit); rc != 0) return rc;
    std::vector<uint8_t>& buffer = storage_->Buffer();
    auto bits = TCvdBitArray::CreateOnBuffer(buffer.size() * 8 - 1, buffer);
    // Any non-zero integer sets the bit, so a stored 2 reads back as 1.
    bits.SetBit(bit, value.AsInteger() != 0);
    return 0;
  }
  size_t offset = 0;
  if (const int16_t rc = ElementAddress(indices, offset); rc != 0) return rc;
  uint8_t* p = storage_->Buffer().data() + offset;
  switch (Type) {
    case mtInteger: {
      int64_t n = value.AsInteger();
      // Rounding comes before the write, so a number that does not fit Int64 leaves the old
      // element in place.
      if (vt == mtFloat && !RoundToInt64(value.AsFloat(), n)) return -kErrNotAllowedValue;
      ThvMemory::WriteInt64(p, 0, n);
      break;
    }
    case mtFloat:
      ThvMemory::WriteDouble(p, 0, vt == mtInteger ? static_cast<double>(value.AsInteger()) : value.AsFloat());
      break;
    case mtString: storage_->Strings()[offset / kStringSlot] = ShortAnsi(value); break;
    case mtTime: ThvMemory::WriteInt64(p, 0, value.AsTicks()); break;
    case mtDate: ThvMemory::WriteInteger(p, 0, value.AsDayNumber()); break;
    case mtTimeStamp: {
      const TCvdTimeStamp ts = value.AsTimeStamp();
      ThvMemory::WriteInteger(p, 0, ts.Date);
      ThvMemory::WriteInteger(p, 4, ts.Time);
      break;
    }
    default:
      // Only the id is kept, not the value's own object type; GetElement tags it with the array's
      // Type on the way out.
      if (IsObjectType(Type)) ThvMemory::WriteInteger(p, 0, value.ObjectId());
  }
  return 0;
}

int16_t TCvdArrayVariable::Redimension(const TBounds& bounds) {
  if (!storage_) return -kErrNotAllowedValue;
  TCvdArrayHeader next = storage_->header_;
  next.Bounds = bounds;
  if (!IsPlausibleArrayHeader(next)) return -kErrNotAllowedValue;
  const TCvdArrayHeader saved = storage_->header_;
  // ElementCount reads the header through the storage, so the new bounds must be in place before
  // it is called; the saved copy undoes this if the size turns out too large.
  storage_->header_ = next;
  const int64_t count = ElementCount();
  // A Bit array holds one bit per element.
  const int64_t bytes = Type == mtBit ? (count > std::numeric_limits<int64_t>::max() - 7 ? count : count + 7) / 8
                                      : SaturatingProduct(count, saved.ElementSize);
  if (bytes > std::numeric_limits<int32_t>::max()) {
    storage_->header_ = saved;
    return -kErrNotAllowedValue;
  }
  // Buffer() must run while ByteSize still holds the old size: an array not touched so far is
  // allocated here at that size and only then resized.
  std::vector<uint8_t>& buffer = storage_->Buffer();
  // Elements keep their byte position, not their indices. Going from bounds 1,1 to 1,2 moves
  // indices 1,0 from element 2 to element 3, so they now read what 1,1 held. Added bytes are zero.
  buffer.resize(static_cast<size_t>(bytes), 0);
  // The resize and this call may both move the block, so pointers into the buffer taken earlier
  // are invalid afterwards.
  buffer.shrink_to_fit();
  storage_->header_.ByteSize = static_cast<int32_t>(bytes);
  // Cut-off texts go with their slots; the rest stay where they lie.
  if (Type == mtString) storage_->Strings();
  return 0;
}

void TCvdArrayVariable::ToBookmarks(TCvdBookmarkList& list) {
  if (!storage_) return;
  std::vector<uint8_t>& buffer = storage_->Buffer();
  if (Type == mtInteger || Type == mtFloat) {
    for (size_t off = 0; off + 8 <= buffer.size(); off += 8) {
      int64_t n = 0;
      if (Type == mtInteger) {
        n = ThvMemory::ReadInt64(buffer.data(), off);
      } else if (!RoundToInt64(ThvMemory::ReadDouble(buffer.data(), off), n)) {
        continue;
      }
      // Record numbers are 32-bit; a larger number names no record.
      if (n > 0 && n <= std::numeric_limits<int32_t>::max()) list.Add(static_cast<int32_t>(n));
    }
  } else if (Type == mtBit && !buffer.empty()) {
    const auto bits = TCvdBitArray::CreateOnBuffer(buffer.size() * 8 - 1, buffer);
    // The cap keeps the loop counter within what the cast to a 32-bit record number can hold.
    const int64_t count = static_cast<int64_t>(std::min<size_t>(buffer.size() * 8, std::numeric_limits<int32_t>::max()));
    // Starting at 1 skips bit 0, in line with the numeric branch, which takes only numbers above
    // 0.
    for (int64_t i = 1; i < count; ++i) {
      if (bits.GetBit(i)) list.Add(static_cast<int32_t>(i));
    }
  }
}

int16_t TCvdArrayVariable::FromBookmarks(TCvdBookmarkList& list) {
  // An empty list leaves the array as it was; it does not clear it.
  if (!storage_ || list.LiveCount() == 0) return 0;
  if (Type == mtInteger || Type == mtFloat) {
    if (ElementCount() < list.LiveCount()) {
      TBounds bounds{};
      // The other bounds are zero, so the array becomes flat: 25 records give bounds 24,0,0 and so
      // on, which multiply to 25 elements. An array already large enough keeps its shape, and
      // elements past the last record keep their old contents.
      bounds[0] = list.LiveCount() - 1;
      if (const int16_t rc = Redimension(bounds); rc != 0) return rc;
    }
    std::vector<uint8_t>& buffer = storage_->Buffer();
    // Each record is written as 8 bytes, so a smaller element size must not make neighbouring
    // writes overlap.
    const size_t step = static_cast<size_t>(std::max(Header().ElementSize, 8));
    size_t off = 0;
    for (int32_t i = list.FirstIndex(); i >= 0 && off + 8 <= buffer.size(); i = list.NextIndex(i)) {
      const int32_t record = list.GetItem(i);
      if (Type == mtInteger) {
        ThvMemory::WriteInt64(buffer.data(), off, record);
      } else {
        ThvMemory::WriteDouble(buffer.data(), off, record);
      }
      off += step;
    }
  } else if (Type == mtBit) {
    std::vector<uint8_t>& buffer = storage_->Buffer();
    if (buffer.empty()) return 0;
    auto bits = TCvdBitArray::CreateOnBuffer(buffer.size() * 8 - 1, buffer);
    for (int32_t i = list.FirstIndex(); i >= 0; i = list.NextIndex(i)) {
      const int32_t record = list.GetItem(i);
      // A Bit array is not grown, so records beyond its last bit are dropped. A negative number
      // becomes huge as size_t and fails the same test. Bits set earlier are not cleared first.
      if (static_cast<size_t>(record) < buffer.size() * 8) bits.Include(record);
    }
  }
  return 0;
}

int16_t TCvdArrayVariable::SortStrings(TCvdSorter& sorter, int32_t n) {
  if (!storage_ || Type != mtString || n < 0) return 0;
  std::vector<std::string>& strings = storage_->Strings();
  if (strings.empty()) return 0;
  // n is the last index, not a count: 9 with 12 slots sorts 10 texts and leaves the last two
  // alone. Widening before the + 1 avoids overflow at the largest n.
  const size_t count = std::min<size_t>(static_cast<size_t>(n) + 1, strings.size());
  std::vector<std::string> sorted;
  try {
    TCvdSorterPass pass(sorter);
    // The comparison reaches the texts through this address, so the vector must not be resized or
    // reordered until the sorted slots have been read back.
    sorter.SetCompareData(reinterpret_cast<std::uintptr_t>(&strings));
    // The records are slot numbers; the texts stay where they are.
    for (uint32_t i = 0; i < count; ++i) sorter.Add(&i, sizeof i);
    sorter.Sort([](const void* a, const void* b, std::uintptr_t data, bool& distinct) {
      const auto& texts = *reinterpret_cast<const std::vector<std::string>*>(data);
      uint32_t ia = 0, ib = 0;
      // The record bytes are copied out because the pointers come untyped, with no promise of
      // alignment for uint32_t.
      std::memcpy(&ia, a, sizeof ia);
      std::memcpy(&ib, b, sizeof ib);
      const int c = CompareShortText(texts[ia], texts[ib]);
      if (c == 0) distinct = false;
      return c < 0;
    });
    // Texts are copied into a second vector, so an exception or an early end of the sorter leaves
    // the array unchanged. For b, a, c the slots come back as 1, 0, 2 and the copy reads a, b, c.
    sorted.reserve(count);
    uint32_t slot = 0;
    while (sorter.ReadNext({reinterpret_cast<uint8_t*>(&slot), sizeof slot})) sorted.push_back(strings[slot]);
  } catch (const std::exception&) {
    return kErrOutOfMemory;
  }
  // A sorter that stops early without throwing is caught by the count. Note that this error code
  // is returned positive, unlike the negative codes of the element methods.
  if (sorted.size() != count) return kErrOutOfMemory;
  std::move(sorted.begin(), sorted.end(), strings.begin());
  return 0;
}

}  // namespace cvd
