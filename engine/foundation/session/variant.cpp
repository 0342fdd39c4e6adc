// Engine values: payload sharing, the setters, conversions and text forms of
// TCvdVariant, and the interpreter's value stack.
#include "engine/foundation/session/variant.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/text/number_text.h"
#include "engine/foundation/time/date_text.h"
#include "platform/os/text_codec.h"

namespace cvd {

// ===== Payloads =====

struct TCvdVariant::TTextPayload {
  // Starts at 1 for the value that creates the payload, so the creator stores the pointer without
  // counting again.
  std::atomic<int32_t> Refs{1};
  std::u16string Text;
};

struct TCvdVariant::TListPayload {
  std::atomic<int32_t> Refs{1};
  std::vector<int32_t> Items;
};

namespace {

// Text() returns a reference, so values without a text payload need an object that outlives the
// call to refer to.
const std::u16string kEmptyText;

// Strings and blobs share one payload type, so counting, freeing and unsharing treat both tags
// alike.
bool UsesText(TMelloType t) { return t == mtString || t == mtBlob; }

}  // namespace

// Everything that touches the representation goes through here, so the
// routines below stay free functions as callers know them.
class TCvdVariantAccess {
 public:
  using Text = TCvdVariant::TTextPayload;
  using List = TCvdVariant::TListPayload;

  // V holds tag T with no payload and Extra/Data given.
  static void SetPlain(TCvdVariant& v, TMelloType t, int32_t extra, int64_t data) noexcept {
    // Release picks the payload's kind from the current tag, so it must run before type_ is
    // overwritten.
    if (v.payload_) v.Release();
    v.type_ = t;
    v.extra_ = extra;
    v.data_ = data;
  }

  // V holds tag T (3 or 11) with an unshared text payload. Its content is
  // the old text when KeepContent, else unspecified (the caller replaces it).
  static std::u16string& OwnText(TCvdVariant& v, TMelloType t, bool keepContent = false) {
    // A count of 1 means no other value shares the text, so it can be written in place. The
    // acquire load pairs with the decrement in Release, so whatever another thread did with the
    // payload before dropping it is finished before the write. Extra and Data are not touched on
    // this path; blob setters store their byte count afterwards.
    if (UsesText(v.type_) && v.text_ && v.text_->Refs.load(std::memory_order_acquire) == 1) {
      v.type_ = t;
      return v.text_->Text;
    }
    auto* fresh = new Text;
    // The old text is copied before Release, which may free it.
    if (keepContent && UsesText(v.type_) && v.text_) fresh->Text = v.text_->Text;
    const int64_t data = v.data_;
    if (v.payload_) v.Release();
    v.type_ = t;
    v.extra_ = 0;
    // Keeping the content of a blob means keeping its byte count too, because BlobBytes takes its
    // length from Data.
    v.data_ = keepContent ? data : 0;
    v.text_ = fresh;
    return fresh->Text;
  }

  // Gives V a list that no other value shares. A list still without a payload gets its first one
  // here, a shared list is copied, and a value of any other tag is replaced by an empty list. The
  // fresh path resets Extra, so callers store the item count after their change.
  static std::vector<int32_t>& OwnList(TCvdVariant& v) {
    if (v.type_ == mtList && v.list_ && v.list_->Refs.load(std::memory_order_acquire) == 1) {
      return v.list_->Items;
    }
    auto* fresh = new List;
    if (v.type_ == mtList && v.list_) fresh->Items = v.list_->Items;
    if (v.payload_) v.Release();
    v.type_ = mtList;
    v.extra_ = 0;
    v.data_ = 0;
    v.list_ = fresh;
    return fresh->Items;
  }

  static void SetCount(TCvdVariant& v, int64_t count) noexcept { v.data_ = count; }
  static void SetExtra(TCvdVariant& v, int32_t extra) noexcept { v.extra_ = extra; }

  static void SetDisp(TCvdVariant& v, ICvdAutomation* disp) noexcept {
    // The new reference is taken first because V may already hold this same object, and SetPlain
    // could then drop its last reference.
    if (disp) disp->AddRef();
    SetPlain(v, mtOleObject, 0, 0);
    v.disp_ = disp;
  }
};

using Access = TCvdVariantAccess;

// ===== TCvdVariant =====

TCvdVariant::TCvdVariant(TCvdVariant&& other) noexcept
    : type_(other.type_), extra_(other.extra_), data_(other.data_) {
  // The reference moves along with the pointer, so the count stays as it is. The source is left
  // empty with a null payload, and its destructor then has nothing to release.
  payload_ = other.payload_;
  other.payload_ = nullptr;
  other.type_ = mtEmpty;
  other.extra_ = 0;
  other.data_ = 0;
}

TCvdVariant& TCvdVariant::AssignShared(const TCvdVariant& other) noexcept {
  if (this == &other) return *this;
  // Take the new reference before dropping the old one: both may be the
  // same payload.
  if (other.payload_) other.AddPayloadRef();
  if (payload_) Release();
  type_ = other.type_;
  extra_ = other.extra_;
  data_ = other.data_;
  payload_ = other.payload_;
  return *this;
}

TCvdVariant& TCvdVariant::operator=(TCvdVariant&& other) noexcept {
  if (this == &other) return *this;
  // If both sides share one payload, each holds its own reference, so dropping this one cannot
  // free what is about to be taken over.
  if (payload_) Release();
  type_ = other.type_;
  extra_ = other.extra_;
  data_ = other.data_;
  payload_ = other.payload_;
  other.payload_ = nullptr;
  other.type_ = mtEmpty;
  other.extra_ = 0;
  other.data_ = 0;
  return *this;
}

// Adds a reference for the payload kind named by type_. Relaxed order is enough because the caller
// already has a value holding the payload, so it cannot be freed meanwhile.
void TCvdVariant::AddPayloadRef() const noexcept {
  if (UsesText(type_)) {
    text_->Refs.fetch_add(1, std::memory_order_relaxed);
  } else if (type_ == mtList) {
    list_->Refs.fetch_add(1, std::memory_order_relaxed);
  } else if (type_ == mtOleObject) {
    disp_->AddRef();
  }
}

// Drops this value's reference. fetch_sub returns the count before the decrement, so 1 marks the
// last holder, which deletes the payload; the acquire-release order makes the other threads'
// earlier accesses complete before that. Only the pointer is reset here, so callers that keep the
// value must set tag, Extra and Data themselves.
void TCvdVariant::Release() noexcept {
  if (UsesText(type_)) {
    if (text_->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete text_;
  } else if (type_ == mtList) {
    if (list_->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete list_;
  } else if (type_ == mtOleObject) {
    disp_->Release();
  }
  payload_ = nullptr;
}

// Reinterprets the bits and does not convert the number: SetVariantFloat stores 1.0 as its Double
// bit pattern, and this reads the same pattern back.
double TCvdVariant::DataAsFloat() const noexcept { return std::bit_cast<double>(data_); }

const std::u16string& TCvdVariant::Text() const noexcept {
  return UsesText(type_) && text_ ? text_->Text : kEmptyText;
}

std::span<const uint8_t> TCvdVariant::BlobBytes() const noexcept {
  if (type_ != mtBlob || !text_) return {};
  // The length comes from Data and not from the text, which holds whole 16-bit units: a 3-byte
  // blob occupies 2 units, so the text alone would suggest 4 bytes.
  return {reinterpret_cast<const uint8_t*>(text_->Text.data()), static_cast<size_t>(data_)};
}

std::span<const int32_t> TCvdVariant::ListItems() const noexcept {
  if (type_ != mtList || !list_) return {};
  return list_->Items;
}

std::u16string& TCvdVariant::MutableText() {
  assert(UsesText(type_));
  // If A and B share a text, this gives A its own copy first, so writing through the result leaves
  // B unchanged. The reference must not be kept across a later copy of the value, since writing
  // through it would then change the copy too.
  return Access::OwnText(*this, type_, true);
}

// ===== Routines =====

void InitVariant(TCvdVariant& v) noexcept { ClearVariant(v); }
void FinalizeVariant(TCvdVariant& v) noexcept { ClearVariant(v); }

void ClearVariant(TCvdVariant& v) noexcept { Access::SetPlain(v, mtEmpty, 0, 0); }

void AssignVariant(TCvdVariant& dest, const TCvdVariant& source) noexcept {
  const TMelloType t = source.ValueType();
  const bool known =
      t <= mtList || t == mtBlob || t == mtUntyped || t == mtNull || t >= mtFirstClassId;
  if (!known) {
    ClearVariant(dest);
    return;
  }
  dest = source;
}

void SetVariantNull(TCvdVariant& v) noexcept { Access::SetPlain(v, mtNull, 0, 0); }

void SetVariantInteger(TCvdVariant& v, bool isNull, int64_t value) noexcept {
  if (isNull) return SetVariantNull(v);
  Access::SetPlain(v, mtInteger, 0, value);
}

void SetVariantFloat(TCvdVariant& v, bool isNull, TMelloType typeCode, double value) noexcept {
  if (isNull) return SetVariantNull(v);
  // Only tag 2 reads Data as a Double; any other code would misread it.
  assert(typeCode == mtFloat);
  (void)typeCode;
  Access::SetPlain(v, mtFloat, 0, std::bit_cast<int64_t>(value));
}

void SetVariantString(TCvdVariant& v, std::u16string_view s, bool isNull) {
  if (isNull) return SetVariantNull(v);
  Access::OwnText(v, mtString).assign(s);
}

void SetVariantFromWideBuffer(TCvdVariant& v, std::span<const uint8_t> buffer) {
  std::u16string& text = Access::OwnText(v, mtString);
  text.clear();
  // Without room for the count word there is nothing to read, and buffer.size() - 2 below would
  // wrap around.
  if (buffer.size() < 2) return;
  size_t count = ThvMemory::ReadSmallInt(buffer.data(), 0);
  // A 10-byte buffer has room for (10 - 2) / 2 = 4 units, so a stated count of 20 is cut to 4.
  count = std::min(count, (buffer.size() - 2) / 2);
  text.resize(count);
  for (size_t i = 0; i < count; ++i) {
    text[i] = static_cast<char16_t>(ThvMemory::ReadSmallInt(buffer.data(), 2 + 2 * i));
  }
}

void SetVariantTime(TCvdVariant& v, TCvdTicks value) noexcept {
  Access::SetPlain(v, mtTime, 0, value);
}

void SetVariantDate(TCvdVariant& v, int64_t dayNumber) noexcept {
  Access::SetPlain(v, mtDate, 0, dayNumber);
}

void SetVariantTimeStamp(TCvdVariant& v, const TCvdTimeStamp& ts) noexcept {
  // The time goes through uint32_t so that a negative value does not spread its sign into the
  // upper half of Data. AsTimeStamp reads the low 32 bits back as signed.
  Access::SetPlain(v, mtTimeStamp, ts.Date, static_cast<uint32_t>(ts.Time));
}

void SetVariantObject(TCvdVariant& v, TMelloType typeCode, int32_t objectId, bool isNull) noexcept {
  if (isNull) return SetVariantNull(v);
  Access::SetPlain(v, IsObjectType(typeCode) ? typeCode : mtObject, objectId, 0);
}

void SetVariantOleObject(TCvdVariant& v, ICvdAutomation* disp, bool isNull) noexcept {
  if (isNull) return SetVariantNull(v);
  // A null interface still gives tag 8, which is different from the NULL value that isNull
  // produces.
  Access::SetDisp(v, disp);
}

namespace {

// Bytes packed two to a UTF-16 unit, the low byte first; an odd count leaves
// the high byte of the last unit zero.
void PackBytes(std::u16string& text, const uint8_t* p1, size_t n1, const uint8_t* p2, size_t n2) {
  const size_t total = n1 + n2;
  // Rounds up to whole units: 3 bytes need (3 + 1) / 2 = 2 units and 4 bytes also need 2. The
  // source bytes must not lie inside this text, because assign overwrites it before they are
  // copied.
  text.assign((total + 1) / 2, u'\0');
  auto* out = reinterpret_cast<uint8_t*>(text.data());
  // memcpy must not be given a null pointer even for zero bytes, and SetVariantDefault passes null
  // with size 0.
  if (n1) std::memcpy(out, p1, n1);
  if (n2) std::memcpy(out + n1, p2, n2);
}

}  // namespace

void SetVariantBlob(TCvdVariant& v, const void* data, size_t size, bool isNull) {
  if (isNull) return SetVariantNull(v);
  PackBytes(Access::OwnText(v, mtBlob), static_cast<const uint8_t*>(data), size, nullptr, 0);
  // Must follow OwnText, which sets Data to 0 whenever it makes a new payload.
  Access::SetCount(v, static_cast<int64_t>(size));
}

void SetVariantTaggedBlob(TCvdVariant& v, const void* data, uint16_t tag, bool isNull,
                          size_t size) {
  if (isNull) return SetVariantNull(v);
  uint8_t head[2];
  ThvMemory::WriteSmallInt(head, 0, tag);
  PackBytes(Access::OwnText(v, mtBlob), head, 2, static_cast<const uint8_t*>(data), size);
  // The count includes the tag word: 5 bytes of data give a 7-byte blob in 4 units.
  Access::SetCount(v, static_cast<int64_t>(size + 2));
}

void SetVariantDefault(TCvdVariant& v, TMelloType typeCode) {
  switch (typeCode) {
    case mtEmpty: return ClearVariant(v);
    case mtInteger: return SetVariantInteger(v, false, 0);
    case mtFloat: return SetVariantFloat(v, false, mtFloat, 0.0);
    case mtString: return SetVariantString(v, u"", false);
    case mtTime: return SetVariantTime(v, 0);
    case mtDate: return SetVariantDate(v, 0);
    case mtTimeStamp: return SetVariantTimeStamp(v, {});
    case mtObject: return SetVariantObject(v, mtObject, 0, false);
    case mtOleObject: return SetVariantOleObject(v, nullptr, false);
    case mtBlob: return SetVariantBlob(v, nullptr, 0, false);
    // The untyped marker has no zero value of its own, so the result carries the integer tag and
    // not 254.
    case mtUntyped: return SetVariantInteger(v, false, 0);
    case mtNull: return SetVariantNull(v);
    default:
      if (typeCode >= mtFirstClassId) SetVariantObject(v, typeCode, 0, false);
  }
}

void SetVariantList(TCvdVariant& v) noexcept {
  // An empty list needs no payload until its first item.
  Access::SetPlain(v, mtList, 0, 0);
}

bool NegateVariant(TCvdVariant& v) noexcept {
  switch (v.ValueType()) {
    case mtInteger:
      // Negating the lowest Int64 directly would be signed overflow, which is undefined.
      // Subtracting from 0 in unsigned arithmetic wraps instead, so 5 becomes -5 and the lowest
      // value stays itself.
      Access::SetPlain(v, mtInteger, 0,
                       static_cast<int64_t>(0 - static_cast<uint64_t>(v.AsInteger())));
      return true;
    case mtFloat:
      Access::SetPlain(v, mtFloat, 0, std::bit_cast<int64_t>(-v.AsFloat()));
      return true;
    case mtNull: return true;
    default: return false;
  }
}

long double VariantToFloat(const TCvdVariant& v) noexcept {
  switch (v.ValueType()) {
    case mtInteger: return static_cast<long double>(v.AsInteger());
    case mtFloat: return v.AsFloat();
    default: return 0;
  }
}

void VariantToString(const TCvdVariant& v, std::string& s) {
  const TMelloType t = v.ValueType();
  // Class ids form an open range that the switch cannot list, so object tags are handled ahead of
  // it.
  if (IsObjectType(t)) {
    s = std::to_string(v.ObjectId());
    return;
  }
  switch (t) {
    case mtEmpty: s.clear(); break;
    case mtInteger: s = std::to_string(v.AsInteger()); break;
    case mtFloat: s = FloatToStrDec(-1, v.AsFloat()); break;
    case mtString: s = os::WideToAnsi(v.Text()); break;
    case mtTime: TicksToStr(4, s, v.AsTicks()); break;
    case mtDate:
      // A day number beyond 32 bits names no calendar date.
      if (v.AsInteger() != v.AsDayNumber()) {
        s.clear();
      } else {
        DateToStrDMY(DayNumberToDate(v.AsDayNumber()), s);
      }
      break;
    case mtTimeStamp: TimeStampToStr(v.AsTimeStamp(), 4, s); break;
    case mtOleObject: s = v.Disp() ? "<OleObject>" : "<Null>"; break;
    case mtNull: s = "<null>"; break;
    default: break;
  }
}

void VariantToTimeStamp(const TCvdVariant& v, TCvdTimeStamp& ts) {
  switch (v.ValueType()) {
    case mtTime:
      ts.Date = 0;
      ts.Time = static_cast<int32_t>(TicksToMilliseconds(v.AsTicks()));
      return;
    case mtDate:
      ts.Date = DayNumberToDate(v.AsDayNumber());
      ts.Time = 0;
      return;
    case mtTimeStamp: ts = v.AsTimeStamp(); return;
    default: throw ECvdEngineText(kErrTypeMismatch, "Variant is not a date/time value");
  }
}

void VariantToValueBuffer(const TCvdVariant& v, uint16_t& typeWord,
                          std::span<uint8_t, kValueBufferSize> buffer, bool& isNull) {
  switch (v.ValueType()) {
    case mtString: {
      const std::u16string& text = v.Text();
      // 255 units fill the buffer exactly: 2 bytes of count plus 2 * 255 bytes of text make 512,
      // which is kValueBufferSize.
      const size_t count = std::min<size_t>(text.size(), 255);
      typeWord = mtString;
      // Bytes behind the last unit keep their old content, so readers must go by the count. The
      // numeric cases likewise write just their first 8 bytes.
      ThvMemory::WriteSmallInt(buffer.data(), 0, static_cast<uint16_t>(count));
      for (size_t i = 0; i < count; ++i)
        ThvMemory::WriteSmallInt(buffer.data(), 2 + 2 * i, text[i]);
      isNull = false;
      break;
    }
    case mtEmpty:
      typeWord = mtEmpty;
      std::memset(buffer.data(), 0, buffer.size());
      isNull = false;
      break;
    case mtInteger:
      typeWord = mtInteger;
      ThvMemory::WriteInt64(buffer.data(), 0, v.AsInteger());
      isNull = false;
      break;
    case mtFloat:
      typeWord = mtFloat;
      ThvMemory::WriteDouble(buffer.data(), 0, v.AsFloat());
      isNull = false;
      break;
    case mtTimeStamp:
      // Readers of this form know numbers only; a day count with the time as
      // fraction keeps the value comparable and readable back.
      typeWord = mtFloat;
      ThvMemory::WriteDouble(buffer.data(), 0, TimeStampToDays(v.AsTimeStamp()));
      isNull = false;
      break;
    case mtNull:
      typeWord = mtNull;
      std::memset(buffer.data(), 0, buffer.size());
      isNull = true;
      break;
    // typeWord, buffer and isNull all stay as the caller passed them, so a caller that may hand in
    // such a tag has to preset them.
    default: break;
  }
}

void CopyVariantList(TCvdVariant& dest, const TCvdVariant& source) {
  std::span<const int32_t> items = source.ListItems();
  // The items are copied out before Dest is cleared, because Dest and Source may be the same
  // value, or Dest may hold the last reference to the list.
  std::vector<int32_t> copy(items.begin(), items.end());
  SetVariantList(dest);
  if (copy.empty()) return;
  Access::OwnList(dest) = std::move(copy);
  // Set last, since OwnList resets Extra to 0 when it creates the payload.
  Access::SetExtra(dest, static_cast<int32_t>(dest.ListItems().size()));
}

void AppendToVariantList(TCvdVariant& v, int32_t item) {
  // Appending to a list shared with another value works on a copy: if A and B share two items,
  // appending to A gives A three items and leaves B with two.
  std::vector<int32_t>& items = Access::OwnList(v);
  items.push_back(item);
  Access::SetExtra(v, static_cast<int32_t>(items.size()));
}

void ClearVariantList(TCvdVariant& v) noexcept { SetVariantList(v); }

// ===== TCvdVariantStack =====

TCvdVariant* TCvdVariantStack::Push() {
  // Growing may move the array, which is why earlier addresses from Push and Top end here. With 10
  // of 10 slots used, it grows to 20.
  if (count_ == Capacity()) values_.resize(static_cast<size_t>(count_) + 10);
  // The slot is not cleared here. It is empty because Drop clears what it removes and resize
  // creates empty values, so nothing may be left in slots above Count().
  return &values_[count_++];
}

void TCvdVariantStack::Drop(int32_t n) noexcept {
  // Clamping makes a negative N do nothing and an N that is too large empty the stack. Each value
  // is cleared at once, so its payload reference goes now and not when the slot is next used; the
  // array keeps its length.
  n = std::clamp(n, 0, count_);
  for (int32_t i = 0; i < n; ++i) ClearVariant(values_[--count_]);
}

void TCvdVariantStack::SetCapacity(int32_t n) {
  n = std::max(n, 0);
  values_.resize(static_cast<size_t>(n));
  // Shrinking destroys the values above N, so the count must follow or Top and Drop would reach
  // past the array.
  count_ = std::min(count_, n);
}

void TCvdVariantStack::EnsureCapacity(int32_t n) {
  // One step is enough: growing by ten from the count alone could stay below
  // N when the array already holds more than Count + 10 slots.
  if (Capacity() < n) SetCapacity(std::max(n, count_ + 10));
}

}  // namespace cvd
