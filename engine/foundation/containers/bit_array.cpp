// Bit arrays: bits, growth, set algebra and the process-wide save slots.
#include "engine/foundation/containers/bit_array.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"

namespace cvd {

namespace {

// The save slots. Guarded by slotsMutex; emptied at program start.
std::mutex slotsMutex;
// A null entry is a slot not yet saved to, which LoadFromSlot reports as false.
std::array<std::unique_ptr<TCvdBitArray>, TCvdBitArray::kSlotCount> slots;

// In C++ the remainder of a negative number is negative, so the count is added before the second
// remainder: slot -1 becomes the last slot.
int SlotIndex(int slot) {
  return ((slot % TCvdBitArray::kSlotCount) + TCvdBitArray::kSlotCount) % TCvdBitArray::kSlotCount;
}

}  // namespace

// ===== Creation =====

TCvdBitArray::TCvdBitArray(std::size_t bitCount, bool growable)
    : owned_((bitCount + 7) / 8, 0),
      size_(bitCount),
      byteSize_((bitCount + 7) / 8),
      growable_(growable) {
  // All bit access goes through buffer_, so it must be set again whenever owned_ reallocates, as
  // Grow does.
  buffer_ = owned_.data();
}

TCvdBitArray::TCvdBitArray(TCvdBitArray&& other) noexcept { *this = std::move(other); }

TCvdBitArray& TCvdBitArray::operator=(TCvdBitArray&& other) noexcept {
  if (this != &other) {
    // Moving the vector hands over its heap block, so the pointer taken from other stays valid.
    // For an array on a caller's buffer owned_ is empty and only the pointer moves. The source
    // ends as an empty, fixed-size array.
    owned_ = std::move(other.owned_);
    buffer_ = std::exchange(other.buffer_, nullptr);
    size_ = std::exchange(other.size_, 0);
    byteSize_ = std::exchange(other.byteSize_, 0);
    growable_ = std::exchange(other.growable_, false);
    owns_ = std::exchange(other.owns_, true);
    other.owned_.clear();
  }
  return *this;
}

// Takes the highest index, not a count: maxIndex 8 means 9 bits and needs 2 bytes. The largest
// size_t wraps to size 0, which is refused. The bytes keep their contents and must outlive the
// array.
TCvdBitArray TCvdBitArray::CreateOnBuffer(std::size_t maxIndex, std::span<std::uint8_t> buffer) {
  std::size_t size = maxIndex + 1;
  std::size_t bytes = size / 8 + (size % 8 != 0 ? 1 : 0);
  if (size == 0 || buffer.size() < bytes) {
    RaiseEngineError(kErrOutOfRange,
                     std::string_view("bit array buffer of " + std::to_string(buffer.size()) +
                                      " bytes for bit " + std::to_string(maxIndex)));
  }
  TCvdBitArray array;
  array.buffer_ = buffer.data();
  array.size_ = size;
  array.byteSize_ = bytes;
  array.growable_ = false;
  array.owns_ = false;
  return array;
}

// ===== Bits =====

void TCvdBitArray::Grow(std::size_t index) {
  // Doubling keeps repeated growth cheap, and the second term covers a far index or an empty
  // array. With 2 bytes, bit 40 gives max(4, 6) = 6 bytes and a size of 48 bits, since the size
  // always grows to whole bytes.
  std::size_t newBytes = std::max(2 * byteSize_, index / 8 + 1);
  owned_.resize(newBytes, 0);
  buffer_ = owned_.data();
  byteSize_ = newBytes;
  size_ = 8 * newBytes;
}

void TCvdBitArray::SetBit(std::int64_t index, bool value) {
  // Must come before the cast, which would turn a negative index into a huge one and send it to
  // Grow.
  if (index < 0) RaiseEngineError(kErrOutOfRange, std::string_view("bit " + std::to_string(index)));
  auto i = static_cast<std::size_t>(index);
  if (i >= size_ && growable_) Grow(i);
  if (i >= size_) {
    RaiseEngineError(kErrOutOfRange, std::string_view("bit " + std::to_string(index) + " beyond " +
                                                      std::to_string(size_) + " bits"));
  }
  auto mask = static_cast<std::uint8_t>(1u << (i % 8));
  if (value) {
    buffer_[i / 8] |= mask;
  } else {
    buffer_[i / 8] &= static_cast<std::uint8_t>(~mask);
  }
}

bool TCvdBitArray::GetBit(std::int64_t index) const noexcept {
  // Unlike SetBit, an index outside the storage reads as false instead of raising an error.
  if (index < 0) return false;
  auto i = static_cast<std::size_t>(index);
  if (i / 8 >= byteSize_) return false;
  return (buffer_[i / 8] >> (i % 8)) & 1;
}

void TCvdBitArray::ClearAll() noexcept { std::fill_n(buffer_, byteSize_, std::uint8_t{0}); }

void TCvdBitArray::SetAll() noexcept {
  std::fill_n(buffer_, byteSize_, std::uint8_t{0xFF});
  // Clears the unused high bits of the last byte, because CountSet counts whole bytes. With 10
  // bits the mask is 0xFF >> 6 = 0x03, so the count is 10 and not 16.
  if (size_ % 8 != 0 && byteSize_ > 0)
    buffer_[byteSize_ - 1] = static_cast<std::uint8_t>(0xFF >> (8 - size_ % 8));
}

std::size_t TCvdBitArray::CountSet() const noexcept {
  std::size_t n = 0;
  for (std::size_t i = 0; i < byteSize_; ++i)
    n += static_cast<std::size_t>(std::popcount(buffer_[i]));
  return n;
}

// ===== Set algebra =====

void TCvdBitArray::Copy(TCvdBitArray& dest, const TCvdBitArray& source) noexcept {
  // The set operations, too, work on the bytes both arrays have. dest is never resized, and its
  // bytes past the end of source stay as they were.
  std::size_t n = std::min(dest.byteSize_, source.byteSize_);
  if (n > 0 && dest.buffer_ != source.buffer_) std::copy_n(source.buffer_, n, dest.buffer_);
}

void TCvdBitArray::Union(TCvdBitArray& dest, const TCvdBitArray& source) noexcept {
  std::size_t n = std::min(dest.byteSize_, source.byteSize_);
  for (std::size_t i = 0; i < n; ++i) dest.buffer_[i] |= source.buffer_[i];
}

void TCvdBitArray::Intersect(TCvdBitArray& dest, const TCvdBitArray& source) noexcept {
  std::size_t n = std::min(dest.byteSize_, source.byteSize_);
  for (std::size_t i = 0; i < n; ++i) dest.buffer_[i] &= source.buffer_[i];
}

void TCvdBitArray::Subtract(TCvdBitArray& dest, const TCvdBitArray& source) noexcept {
  std::size_t n = std::min(dest.byteSize_, source.byteSize_);
  for (std::size_t i = 0; i < n; ++i)
    dest.buffer_[i] &= static_cast<std::uint8_t>(~source.buffer_[i]);
}

// ===== Save slots =====

void TCvdBitArray::SaveToSlot(int slot) const {
  // The copy is made before the lock is taken, which keeps the allocation outside it. It owns its
  // memory even when this array lies on a caller's buffer.
  auto copy = std::make_unique<TCvdBitArray>(size_, false);
  Copy(*copy, *this);
  std::lock_guard<std::mutex> lock(slotsMutex);
  slots[SlotIndex(slot)] = std::move(copy);  // the old array is freed here
}

bool TCvdBitArray::LoadFromSlot(int slot) {
  // Held until the bits are copied, since a SaveToSlot on another thread would free the saved
  // array.
  std::lock_guard<std::mutex> lock(slotsMutex);
  const auto& saved = slots[SlotIndex(slot)];
  if (!saved) return false;
  Copy(*this, *saved);
  return true;
}

}  // namespace cvd
