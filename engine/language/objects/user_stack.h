// The argument stack of member calls and external procedure calls: entry 0
// the result slot, entry 1 the handle of the object called, entries 2.. the
// arguments. The caller fills it with TUserStackBuilder and pops it in
// reverse order after the call; the callee reads its arguments in place and
// writes its result and variable parameters back (texts by replacing the
// entry's buffer through SetWideBuffer).
//
// Memory: every String buffer is a zero-terminated UTF-16 block and every
// array a counted array (a 32-bit element count just before the first
// element), both from the C heap, so that a callee may replace them with
// SetWideBuffer and AllocCountedArray. The builder owns whatever its entries
// hold when they are popped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/foundation/session/variant.h"

namespace cvd {

// Entry kinds.
inline constexpr uint16_t kStackReal = 3;
inline constexpr uint16_t kStackObject = 16;
inline constexpr uint16_t kStackString = 18;
inline constexpr uint16_t kStackInteger = 20;
// Entry modes.
inline constexpr uint16_t kStackModeValue = 1;
inline constexpr uint16_t kStackModeVariable = 2;
inline constexpr uint16_t kStackModeArray = 4;

inline constexpr int kUserStackCapacity = 20;
// Result slot and object handle take two entries.
inline constexpr int kMaxMemberParams = kUserStackCapacity - 2;

struct TUserStackEntry {
  int32_t Tag = 0;  // the variable a variable parameter came from
  uint16_t Kind = 0;
  uint16_t Mode = 0;
  union {
    int64_t Integer = 0;
    double Real;
    char16_t* Text;  // zero-terminated, or null for no buffer
    void* Array;     // the first element of a counted array
  };
};
static_assert(sizeof(TUserStackEntry) == 16);

struct TUserStack {
  std::array<TUserStackEntry, kUserStackCapacity> Entries{};
  int32_t Count = 0;
};

// Replaces Buffer by a block of max(length of Text + 1, MinLength + 1)
// characters holding Text; a null Text releases Buffer (left null).
void SetWideBuffer(char16_t*& buffer, const char16_t* text, size_t minLength = 0);
// The text of a buffer; empty for none.
std::u16string WideBufferText(const char16_t* buffer);

// Releases Block and allocates Count elements for Kind 18 (pointers) or 3
// and 20 (8 bytes), zero-filled; another Kind or a negative Count only
// releases. Block points at the first element.
void AllocCountedArray(void*& block, uint16_t kind, int32_t count);
int32_t CountedArrayLength(const void* block) noexcept;
// Releases the block only (String arrays: see TUserStackBuilder::Pop).
void FreeCountedArray(void*& block) noexcept;
// A byte string of the block's count of bytes.
std::string CountedBufferToString(const void* block);

class TUserStackBuilder {
 public:
  TUserStackBuilder() = default;
  TUserStackBuilder(const TUserStackBuilder&) = delete;
  TUserStackBuilder& operator=(const TUserStackBuilder&) = delete;
  ~TUserStackBuilder() { Clear(); }

  // A fresh stack of empty entries (an old one is cleared first).
  void Init();
  // Pops every entry and releases the stack.
  void Clear();

  // Every push answers 0, or -60 when the stack is full (or not initialised)
  // and nothing was pushed.
  int16_t PushEmpty();
  int16_t PushInteger(int64_t value);
  int16_t PushReal(double value);
  int16_t PushString(std::u16string_view text);
  // A String slot without buffer (a String result).
  int16_t PushStringSlot();
  int16_t PushObject(int32_t handle);
  int16_t PushIntegerArray(const int64_t* source, int32_t count);
  int16_t PushRealArray(const double* source, int32_t count);
  int16_t PushVarInteger(int32_t tag, int64_t value);
  int16_t PushVarReal(int32_t tag, double value);
  int16_t PushVarIntegerArray(int32_t tag, const int64_t* source, int32_t count);
  int16_t PushVarRealArray(int32_t tag, const double* source, int32_t count);
  // Mode 3 with a buffer of at least 1024 characters.
  int16_t PushVarString(int32_t tag, std::u16string_view text);

  // Pops release the top entry; on an empty stack they answer zeros.
  void Pop();
  int64_t PopInteger();
  double PopReal();
  int32_t PopHandle();
  std::u16string PopString();
  // Copy min(Count, the array's count) elements to Dest; the element count
  // of the array is the result.
  int32_t PopIntegerArray(int64_t* dest, int32_t count);
  int32_t PopRealArray(double* dest, int32_t count);
  int32_t PopTaggedIntegerArray(int32_t& tag, int64_t* dest, int32_t count);
  int32_t PopTaggedRealArray(int32_t& tag, double* dest, int32_t count);
  // Real gives type 2, String 3, Integer 1, any other kind an empty value.
  TCvdVariant PopVariant();
  TCvdVariant PopTaggedVariant(int32_t& tag);

  int32_t TopTag() const noexcept;
  // Bounds zero-filled; Bounds[0] = count - 1 when the top entry holds an
  // array of kind 3, 18 or 20.
  void GetArrayHigh(std::span<int32_t> bounds) const noexcept;

  int32_t Count() const noexcept { return stack_ ? stack_->Count : 0; }
  // REQUIRES: Init was called.
  TUserStack& Stack() noexcept { return *stack_; }

 private:
  TUserStackEntry* NewEntry(uint16_t kind, uint16_t mode, int32_t tag);
  int16_t PushArray(uint16_t kind, uint16_t mode, int32_t tag, const void* source, int32_t count);
  const TUserStackEntry* Top() const noexcept;
  int32_t CopyArrayOut(void* dest, int32_t count);

  std::unique_ptr<TUserStack> stack_;
};

}  // namespace cvd
