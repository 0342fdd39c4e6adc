// TCvdVariant, the one value type passed between the engine's parts (column
// values, literals, variables, routine arguments and results), its routines,
// and TCvdVariantStack, the interpreter's value stack.
//
// Layout (24 bytes, no heap for numbers, dates and object ids):
//   ValueType  16-bit tag (see the table below)
//   Extra      32-bit: object id, packed date of a time stamp, list count
//   Data       64-bit: Int64 / Double / ticks / day number / milliseconds of
//              a time stamp in its low 32 bits / blob byte count
//   payload    one pointer, meaning fixed by the tag:
//                3, 11  shared text (tag 11: the bytes packed two per unit)
//                9      shared list of 32-bit items
//                8      automation interface (one reference held), or null
// Text and list payloads are shared between copies and copied on the first
// write, so a copy of a value is a few stores and, for payload tags, one
// atomic increment. Observably every copy is a deep copy.
//
//   tag   meaning                payload
//   0     empty                  -
//   1     integer                Data (Int64)
//   2     float                  Data (Double)
//   3     string                 Text
//   4     time of day / duration Data (100-ns ticks)
//   5     date                   Data (day number)
//   6     date and time          Extra (packed date), low 32 bits of Data (ms)
//   7     object reference       Extra (object id)
//   8     automation object      Disp
//   9     list                   items; Extra = count
//   11    blob                   Text (packed bytes); Data = byte count
//   254   untyped marker         -
//   255   NULL                   -
//   1000+ object of a class      Extra (object id)
//
// Thread-safety: a value is used by one thread at a time; distinct values
// that share a payload may be used by different threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/time/date_time.h"

namespace cvd {

using TMelloType = uint16_t;

inline constexpr TMelloType mtEmpty = 0;
inline constexpr TMelloType mtInteger = 1;
inline constexpr TMelloType mtFloat = 2;
inline constexpr TMelloType mtString = 3;
inline constexpr TMelloType mtTime = 4;
inline constexpr TMelloType mtDate = 5;
inline constexpr TMelloType mtTimeStamp = 6;
inline constexpr TMelloType mtObject = 7;
inline constexpr TMelloType mtOleObject = 8;
inline constexpr TMelloType mtList = 9;
inline constexpr TMelloType mtBlob = 11;
inline constexpr TMelloType mtUntyped = 254;
inline constexpr TMelloType mtNull = 255;
inline constexpr TMelloType mtFirstClassId = 1000;

constexpr bool IsObjectType(TMelloType t) noexcept { return t == mtObject || t >= mtFirstClassId; }

// An automation (COM-style) object: reference counted by its holders. A value
// of tag 8 holds one reference for as long as it holds the interface.
class ICvdAutomation {
 public:
  virtual uint32_t AddRef() = 0;
  // Frees the object when the last reference goes.
  virtual uint32_t Release() = 0;

 protected:
  ~ICvdAutomation() = default;
};

class TCvdVariant {
 public:
  TCvdVariant() noexcept = default;
  // Inline: values are copied on every read of a variable, and most hold
  // a number, with no payload to count.
  TCvdVariant(const TCvdVariant& other) noexcept
      : type_(other.type_), extra_(other.extra_), data_(other.data_), payload_(other.payload_) {
    if (payload_) AddPayloadRef();
  }
  TCvdVariant(TCvdVariant&& other) noexcept;
  TCvdVariant& operator=(const TCvdVariant& other) noexcept {
    if (payload_ != nullptr || other.payload_ != nullptr) return AssignShared(other);
    type_ = other.type_;
    extra_ = other.extra_;
    data_ = other.data_;
    return *this;
  }
  TCvdVariant& operator=(TCvdVariant&& other) noexcept;
  ~TCvdVariant() {
    if (payload_) Release();
  }

  TMelloType ValueType() const noexcept { return type_; }
  int32_t Extra() const noexcept { return extra_; }
  // The raw 64 bits of Data.
  int64_t Data() const noexcept { return data_; }
  double DataAsFloat() const noexcept;

  int64_t AsInteger() const noexcept { return data_; }
  double AsFloat() const noexcept { return DataAsFloat(); }
  TCvdTicks AsTicks() const noexcept { return data_; }
  TCvdDayNumber AsDayNumber() const noexcept { return static_cast<TCvdDayNumber>(data_); }
  // Extra and the low 32 bits of Data, the layout of TCvdTimeStamp.
  TCvdTimeStamp AsTimeStamp() const noexcept {
    return {extra_, static_cast<int32_t>(static_cast<uint32_t>(data_))};
  }
  int32_t ObjectId() const noexcept { return extra_; }

  // Tags 3 and 11; the empty text for any other tag.
  const std::u16string& Text() const noexcept;
  // Tag 11: the bytes (Data() of them).
  std::span<const uint8_t> BlobBytes() const noexcept;
  // Tag 8: the interface or null (no reference is added).
  ICvdAutomation* Disp() const noexcept { return type_ == mtOleObject ? disp_ : nullptr; }
  // Tag 9: the items in order; empty for any other tag.
  std::span<const int32_t> ListItems() const noexcept;

  // SetVariantInteger(*this, false, Value), inline for the interpreter's
  // loops.
  void SetInteger(int64_t value) noexcept {
    if (payload_) Release();
    type_ = mtInteger;
    extra_ = 0;
    data_ = value;
  }

  // Writable text of a tag-3 or tag-11 value, unshared first.
  // REQUIRES: ValueType() is 3 or 11.
  std::u16string& MutableText();

 private:
  friend class TCvdVariantAccess;

  struct TTextPayload;
  struct TListPayload;

  bool HasPayload() const noexcept { return payload_ != nullptr; }
  // Copy assignment where either side holds a payload.
  TCvdVariant& AssignShared(const TCvdVariant& other) noexcept;
  void AddPayloadRef() const noexcept;
  void Release() noexcept;

  TMelloType type_ = mtEmpty;
  int32_t extra_ = 0;
  int64_t data_ = 0;
  union {
    void* payload_ = nullptr;
    TTextPayload* text_;
    TListPayload* list_;
    ICvdAutomation* disp_;
  };
};

static_assert(sizeof(TCvdVariant) == 24);

// ---- Routines ---------------------------------------------------------------

// Fresh values are constructed empty; InitVariant and FinalizeVariant are
// ClearVariant, kept for callers that manage values by hand.
void InitVariant(TCvdVariant& v) noexcept;
void ClearVariant(TCvdVariant& v) noexcept;
void FinalizeVariant(TCvdVariant& v) noexcept;
// Dest := a copy of Source (every tag but 0..9, 11, 254, 255, 1000+ leaves Dest empty).
void AssignVariant(TCvdVariant& dest, const TCvdVariant& source) noexcept;
inline bool VariantIsEmpty(const TCvdVariant& v) noexcept { return v.ValueType() == mtEmpty; }
inline bool VariantIsNull(const TCvdVariant& v) noexcept { return v.ValueType() == mtNull; }

void SetVariantNull(TCvdVariant& v) noexcept;
void SetVariantInteger(TCvdVariant& v, bool isNull, int64_t value) noexcept;
// Tag 2 (the only code callers pass; any other is stored as 2).
void SetVariantFloat(TCvdVariant& v, bool isNull, TMelloType typeCode, double value) noexcept;
void SetVariantString(TCvdVariant& v, std::u16string_view s, bool isNull);
// Tag 3 from a 16-bit little-endian character count followed by that many
// UTF-16 units. A count beyond the buffer is cut to the units present; an
// empty buffer gives the empty text.
void SetVariantFromWideBuffer(TCvdVariant& v, std::span<const uint8_t> buffer);
void SetVariantTime(TCvdVariant& v, TCvdTicks value) noexcept;
void SetVariantDate(TCvdVariant& v, int64_t dayNumber) noexcept;
void SetVariantTimeStamp(TCvdVariant& v, const TCvdTimeStamp& ts) noexcept;
// TypeCode 7 or a class id (1000 and above); any other code stores 7.
void SetVariantObject(TCvdVariant& v, TMelloType typeCode, int32_t objectId, bool isNull) noexcept;
// Tag 8 holding one more reference on Disp (which may be null), or NULL.
void SetVariantOleObject(TCvdVariant& v, ICvdAutomation* disp, bool isNull) noexcept;
void SetVariantBlob(TCvdVariant& v, const void* data, size_t size, bool isNull);
// The 16-bit Tag (little-endian) followed by Size bytes of Data.
void SetVariantTaggedBlob(TCvdVariant& v, const void* data, uint16_t tag, bool isNull, size_t size);
// The zero value of TypeCode; V unchanged for a code without one (9, 10,
// 12..253, 256..999).
void SetVariantDefault(TCvdVariant& v, TMelloType typeCode);
// An empty list (tag 9).
void SetVariantList(TCvdVariant& v) noexcept;

// Integer (wrapping at the lowest value) and float negated: true; NULL: true;
// anything else unchanged: false.
bool NegateVariant(TCvdVariant& v) noexcept;
// Integer converted, float as it is, 0 for every other tag.
long double VariantToFloat(const TCvdVariant& v) noexcept;
// The text form (Windows-1252); S unchanged for 9, 11, 254 and tags without
// a text form.
void VariantToString(const TCvdVariant& v, std::string& s);
// Tags 4, 5 and 6; any other tag throws ECvdEngine 44 with the text
// "Variant is not a date/time value".
void VariantToTimeStamp(const TCvdVariant& v, TCvdTimeStamp& ts);

inline constexpr size_t kValueBufferSize = 512;
// The fixed-buffer value form of old table levels (little-endian):
//   3    TypeWord 3: 16-bit count, then at most 255 UTF-16 units
//   0    TypeWord 0: all zero
//   1    TypeWord 1: Int64 at offset 0
//   2    TypeWord 2: Double at offset 0
//   6    TypeWord 2: the time stamp as a day count with fraction (Double)
//   255  TypeWord 255, all zero, IsNull
// Other tags write nothing.
void VariantToValueBuffer(const TCvdVariant& v, uint16_t& typeWord,
                          std::span<uint8_t, kValueBufferSize> buffer, bool& isNull);

// List part. REQUIRES for Append/Clear: tag 9 (any other value first becomes
// an empty list).
void CopyVariantList(TCvdVariant& dest, const TCvdVariant& source);
void AppendToVariantList(TCvdVariant& v, int32_t item);
void ClearVariantList(TCvdVariant& v) noexcept;

// ---- Value stack --------------------------------------------------------------

// The interpreter's stack of values. Grows by ten slots at a time and never
// shrinks; addresses from Push and Top stay valid until a Push that grows it.
class TCvdVariantStack {
 public:
  TCvdVariantStack() = default;
  TCvdVariantStack(const TCvdVariantStack&) = delete;
  TCvdVariantStack& operator=(const TCvdVariantStack&) = delete;

  // The new, empty top value.
  TCvdVariant* Push();
  // REQUIRES: Count() > 0.
  TCvdVariant* Top() noexcept { return &values_[count_ - 1]; }
  // Clears the top N values (at most Count()) and drops them.
  void Drop(int32_t n) noexcept;
  // Length N; values above the new length are released and Count() cut to it.
  void SetCapacity(int32_t n);
  // At least N slots.
  void EnsureCapacity(int32_t n);

  int32_t Count() const noexcept { return count_; }
  int32_t Capacity() const noexcept { return static_cast<int32_t>(values_.size()); }
  TCvdVariant& operator[](int32_t index) noexcept { return values_[index]; }

 private:
  std::vector<TCvdVariant> values_;
  int32_t count_ = 0;
};

}  // namespace cvd
