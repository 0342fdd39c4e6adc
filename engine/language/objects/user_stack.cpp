/*
 * Carries arguments and results between a caller and a native member on a fixed-size stack of
 * tagged entries. Pushes claim the next entry and copy text or array data into C-heap blocks;
 * typed pops read the entry found by Top and then call Pop, which frees its block through
 * ReleaseEntry. The free functions manage the same two block shapes, so a callee can swap a block
 * in place and the builder can still release it. Init has to come before the pushes, and values
 * come off in reverse order.
 */
#include "engine/language/objects/user_stack.h"
#include "engine/foundation/base/engine_error_codes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace cvd {

namespace {

// The count sits in the 4 bytes just before the first element; the header
// is 8 bytes so that the elements stay 8-byte aligned.
constexpr size_t kArrayHeader = 8;

// The const_cast lets the read in CountedArrayLength and the free in FreeCountedArray share one
// address computation. The block must be non-null and point at the first element.
uint8_t* HeaderOf(const void* block) {
  return static_cast<uint8_t*>(const_cast<void*>(block)) - kArrayHeader;
}

size_t WideLength(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// calloc zero-fills, so the terminator and any spare room need no separate write. "Hallo" with
// minLength 1023 gives max(6, 1024) = 1024 units; with 0 it gives 6.
char16_t* NewWideBuffer(std::u16string_view text, size_t minLength) {
  const size_t units = std::max(text.size() + 1, minLength + 1);
  auto* buffer = static_cast<char16_t*>(std::calloc(units, sizeof(char16_t)));
  if (buffer == nullptr) throw std::bad_alloc();
  std::copy(text.begin(), text.end(), buffer);
  return buffer;
}

void ReleaseEntry(TUserStackEntry& e) {
  // Mode is a set of bits: 7 is value, variable and array together, while 3 lacks the array bit
  // and falls through to the plain String test.
  if (e.Mode & kStackModeArray) {
    if (e.Array != nullptr && e.Kind == kStackString) {
      auto** items = static_cast<char16_t**>(e.Array);
      // The element buffers go first, because the pointers to them live inside the block freed
      // below.
      for (int32_t i = 0, n = CountedArrayLength(e.Array); i < n; ++i) std::free(items[i]);
    }
    FreeCountedArray(e.Array);
  } else if (e.Kind == kStackString) {
    std::free(e.Text);
  }
  // The reset leaves no stale pointer behind that could be freed a second time.
  e = TUserStackEntry{};
}

}  // namespace

void SetWideBuffer(char16_t*& buffer, const char16_t* text, size_t minLength) {
  // The new buffer is built before the old one is freed, so text may point into the old buffer,
  // and an allocation that throws leaves buffer as it was.
  char16_t* fresh = text == nullptr
                        ? nullptr
                        : NewWideBuffer(std::u16string_view(text, WideLength(text)), minLength);
  std::free(buffer);
  buffer = fresh;
}

std::u16string WideBufferText(const char16_t* buffer) {
  return buffer == nullptr ? std::u16string() : std::u16string(buffer, WideLength(buffer));
}

void AllocCountedArray(void*& block, uint16_t kind, int32_t count) {
  // Freeing also nulls block, so the early return and a failed allocation below both leave null,
  // not a dangling pointer. Element buffers of an old String array are not freed here; their owner
  // has to do that first.
  FreeCountedArray(block);
  const size_t width = kind == kStackString                          ? sizeof(char16_t*)
                       : kind == kStackReal || kind == kStackInteger ? 8
                                                                     : 0;
  if (width == 0 || count < 0) return;
  // Three integers take 8 + 3 * 8 = 32 bytes, with the count in bytes 4 to 7. A count of 0 still
  // gives a non-null block that is all header.
  auto* header =
      static_cast<uint8_t*>(std::calloc(1, kArrayHeader + width * static_cast<size_t>(count)));
  if (header == nullptr) throw std::bad_alloc();
  std::memcpy(header + kArrayHeader - 4, &count, 4);
  block = header + kArrayHeader;
}

int32_t CountedArrayLength(const void* block) noexcept {
  if (block == nullptr) return 0;
  int32_t count = 0;
  std::memcpy(&count, HeaderOf(block) + kArrayHeader - 4, 4);
  return count;
}

void FreeCountedArray(void*& block) noexcept {
  if (block != nullptr) std::free(HeaderOf(block));
  block = nullptr;
}

// The element count is used as a byte count: an Integer block of length 1 holding "abcdefgh" gives
// "a".
std::string CountedBufferToString(const void* block) {
  const int32_t n = CountedArrayLength(block);
  if (n <= 0) return {};
  return std::string(static_cast<const char*>(block), static_cast<size_t>(n));
}

// ---- builder ----------------------------------------------------------------

void TUserStackBuilder::Init() {
  // Entries have no destructor that frees their blocks, so replacing the stack without popping
  // them would leak.
  Clear();
  stack_ = std::make_unique<TUserStack>();
}

void TUserStackBuilder::Clear() {
  if (!stack_) return;
  while (stack_->Count > 0) Pop();
  stack_.reset();
}

// Null stands for both a missing and a full stack, and Count moves only on success. The pointer
// refers into the stack itself and is valid until Init or Clear replaces it.
TUserStackEntry* TUserStackBuilder::NewEntry(uint16_t kind, uint16_t mode, int32_t tag) {
  if (!stack_ || stack_->Count >= kUserStackCapacity) return nullptr;
  TUserStackEntry& e = stack_->Entries[static_cast<size_t>(stack_->Count++)];
  e = TUserStackEntry{};
  e.Kind = kind;
  e.Mode = mode;
  e.Tag = tag;
  return &e;
}

int16_t TUserStackBuilder::PushEmpty() { return NewEntry(0, 0, 0) ? 0 : -60; }

int16_t TUserStackBuilder::PushInteger(int64_t value) {
  TUserStackEntry* e = NewEntry(kStackInteger, kStackModeValue, 0);
  if (!e) return -kErrExpressionTooLong;
  e->Integer = value;
  return 0;
}

int16_t TUserStackBuilder::PushReal(double value) {
  TUserStackEntry* e = NewEntry(kStackReal, kStackModeValue, 0);
  if (!e) return -kErrExpressionTooLong;
  e->Real = value;
  return 0;
}

int16_t TUserStackBuilder::PushString(std::u16string_view text) {
  // Testing the capacity here avoids allocating a buffer for a refused push and lets the NewEntry
  // result be used unchecked. Since the buffer is allocated before the entry is claimed, a throw
  // leaves Count unchanged.
  if (!stack_ || stack_->Count >= kUserStackCapacity) return -kErrExpressionTooLong;
  char16_t* buffer = NewWideBuffer(text, 0);
  NewEntry(kStackString, kStackModeValue, 0)->Text = buffer;
  return 0;
}

int16_t TUserStackBuilder::PushStringSlot() {
  return NewEntry(kStackString, kStackModeValue, 0) ? 0 : -60;
}

int16_t TUserStackBuilder::PushObject(int32_t handle) {
  TUserStackEntry* e = NewEntry(kStackObject, kStackModeValue, 0);
  if (!e) return -kErrExpressionTooLong;
  e->Integer = handle;
  return 0;
}

int16_t TUserStackBuilder::PushArray(uint16_t kind, uint16_t mode, int32_t tag, const void* source,
                                     int32_t count) {
  if (!stack_ || stack_->Count >= kUserStackCapacity) return -kErrExpressionTooLong;
  void* block = nullptr;
  // A count of 0 or less gives an empty array, not a null block, and source is then not read.
  AllocCountedArray(block, kind, std::max(count, 0));
  if (count > 0) std::memcpy(block, source, static_cast<size_t>(count) * 8);
  NewEntry(kind, mode, tag)->Array = block;
  return 0;
}

int16_t TUserStackBuilder::PushIntegerArray(const int64_t* source, int32_t count) {
  return PushArray(kStackInteger, 7, 0, source, count);
}

int16_t TUserStackBuilder::PushRealArray(const double* source, int32_t count) {
  return PushArray(kStackReal, 7, 0, source, count);
}

int16_t TUserStackBuilder::PushVarInteger(int32_t tag, int64_t value) {
  TUserStackEntry* e = NewEntry(kStackInteger, 3, tag);
  if (!e) return -kErrExpressionTooLong;
  e->Integer = value;
  return 0;
}

int16_t TUserStackBuilder::PushVarReal(int32_t tag, double value) {
  TUserStackEntry* e = NewEntry(kStackReal, 3, tag);
  if (!e) return -kErrExpressionTooLong;
  e->Real = value;
  return 0;
}

int16_t TUserStackBuilder::PushVarIntegerArray(int32_t tag, const int64_t* source, int32_t count) {
  return PushArray(kStackInteger, 7, tag, source, count);
}

int16_t TUserStackBuilder::PushVarRealArray(int32_t tag, const double* source, int32_t count) {
  return PushArray(kStackReal, 7, tag, source, count);
}

int16_t TUserStackBuilder::PushVarString(int32_t tag, std::u16string_view text) {
  if (!stack_ || stack_->Count >= kUserStackCapacity) return -kErrExpressionTooLong;
  // Room for a callee that writes up to 1023 characters in place.
  char16_t* buffer = NewWideBuffer(text, 1023);
  NewEntry(kStackString, 3, tag)->Text = buffer;
  return 0;
}

const TUserStackEntry* TUserStackBuilder::Top() const noexcept {
  if (!stack_ || stack_->Count == 0) return nullptr;
  return &stack_->Entries[static_cast<size_t>(stack_->Count - 1)];
}

void TUserStackBuilder::Pop() {
  if (!stack_ || stack_->Count == 0) return;
  // The count drops first, so it becomes the index of the old top: with Count 3, entry 2 is
  // released.
  ReleaseEntry(stack_->Entries[static_cast<size_t>(--stack_->Count)]);
}

int64_t TUserStackBuilder::PopInteger() {
  const TUserStackEntry* e = Top();
  // The value is copied out before Pop resets the entry. Kind is not checked, so the caller must
  // pop in the types it pushed.
  const int64_t value = e ? e->Integer : 0;
  Pop();
  return value;
}

double TUserStackBuilder::PopReal() {
  const TUserStackEntry* e = Top();
  const double value = e ? e->Real : 0;
  Pop();
  return value;
}

int32_t TUserStackBuilder::PopHandle() {
  return static_cast<int32_t>(static_cast<uint32_t>(PopInteger()));
}

std::u16string TUserStackBuilder::PopString() {
  const TUserStackEntry* e = Top();
  std::u16string text;
  if (e && e->Kind == kStackString && !(e->Mode & kStackModeArray)) text = WideBufferText(e->Text);
  Pop();
  return text;
}

int32_t TUserStackBuilder::CopyArrayOut(void* dest, int32_t count) {
  const TUserStackEntry* e = Top();
  int32_t n = 0;
  if (e && (e->Mode & kStackModeArray) && e->Kind != kStackString && e->Array) {
    // The result is the full length even when dest is smaller: an array of 2 popped with count 1
    // copies one element and answers 2.
    n = CountedArrayLength(e->Array);
    const int32_t copy = std::min(std::max(count, 0), n);
    if (copy > 0) std::memcpy(dest, e->Array, static_cast<size_t>(copy) * 8);
  }
  Pop();
  return n;
}

int32_t TUserStackBuilder::PopIntegerArray(int64_t* dest, int32_t count) {
  return CopyArrayOut(dest, count);
}

int32_t TUserStackBuilder::PopRealArray(double* dest, int32_t count) {
  return CopyArrayOut(dest, count);
}

int32_t TUserStackBuilder::PopTaggedIntegerArray(int32_t& tag, int64_t* dest, int32_t count) {
  // The tag must be read while the entry is still on top; after the pop, TopTag would answer for
  // the entry below.
  tag = TopTag();
  return CopyArrayOut(dest, count);
}

int32_t TUserStackBuilder::PopTaggedRealArray(int32_t& tag, double* dest, int32_t count) {
  tag = TopTag();
  return CopyArrayOut(dest, count);
}

TCvdVariant TUserStackBuilder::PopVariant() {
  const TUserStackEntry* e = Top();
  TCvdVariant value;
  // Arrays and objects leave the value empty, but their entry is popped all the same.
  if (e && !(e->Mode & kStackModeArray)) {
    if (e->Kind == kStackReal)
      SetVariantFloat(value, false, mtFloat, e->Real);
    else if (e->Kind == kStackString)
      SetVariantString(value, WideBufferText(e->Text), false);
    else if (e->Kind == kStackInteger)
      SetVariantInteger(value, false, e->Integer);
  }
  Pop();
  return value;
}

TCvdVariant TUserStackBuilder::PopTaggedVariant(int32_t& tag) {
  tag = TopTag();
  return PopVariant();
}

int32_t TUserStackBuilder::TopTag() const noexcept {
  const TUserStackEntry* e = Top();
  return e ? e->Tag : 0;
}

// A bound of 0 means either one element or no array on top; an empty array gives -1.
void TUserStackBuilder::GetArrayHigh(std::span<int32_t> bounds) const noexcept {
  std::fill(bounds.begin(), bounds.end(), 0);
  const TUserStackEntry* e = Top();
  if (bounds.empty() || !e || !(e->Mode & kStackModeArray) || e->Array == nullptr) return;
  if (e->Kind == kStackReal || e->Kind == kStackString || e->Kind == kStackInteger)
    bounds[0] = CountedArrayLength(e->Array) - 1;
}

}  // namespace cvd
