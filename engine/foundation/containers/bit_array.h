// Record sets as bit arrays (bit i = record i + 1), with set algebra between
// arrays and 16 process-wide save slots for the language's mark sets.
//
// Layout: bit i lives in byte i / 8 under the mask 1 << (i % 8).
// An array either owns a zero-filled buffer (growable or not) or lies over a
// caller's buffer, which it never frees or resizes.
// One array is used by one session at a time; the save slots are shared by
// all sessions and guarded by their own mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace cvd {

class TCvdBitArray {
 public:
  static constexpr int kSlotCount = 16;

  // Owns a zero-filled buffer of (bitCount + 7) / 8 bytes; Size = bitCount.
  TCvdBitArray(std::size_t bitCount, bool growable);
  // Size = maxIndex + 1 bits over the caller's buffer, not growable, borrowed.
  // ECvdEngine 43 when `buffer` holds fewer than (Size + 7) / 8 bytes.
  static TCvdBitArray CreateOnBuffer(std::size_t maxIndex, std::span<std::uint8_t> buffer);

  // A moved-from array is empty (Size 0).
  TCvdBitArray(TCvdBitArray&& other) noexcept;
  TCvdBitArray& operator=(TCvdBitArray&& other) noexcept;
  TCvdBitArray(const TCvdBitArray&) = delete;
  TCvdBitArray& operator=(const TCvdBitArray&) = delete;

  bool Growable() const noexcept { return growable_; }
  bool BorrowedBuffer() const noexcept { return !owns_; }
  std::size_t Size() const noexcept { return size_; }
  std::size_t ByteSize() const noexcept { return byteSize_; }
  const std::uint8_t* Buffer() const noexcept { return buffer_; }

  // Set or clear bit `index`. A growable array first grows for an index at
  // or beyond Size (new byte size: the larger of 2 * ByteSize and
  // index / 8 + 1; Size becomes 8 * ByteSize). An index at or beyond Size of
  // an array that cannot grow, or a negative one, is refused with ECvdEngine
  // 43 and nothing changes.
  void Include(std::int64_t index) { SetBit(index, true); }
  void Exclude(std::int64_t index) { SetBit(index, false); }
  void SetBit(std::int64_t index, bool value);

  // False for an index outside the buffer; never grows.
  bool GetBit(std::int64_t index) const noexcept;
  bool IsSet(std::int64_t index) const noexcept { return GetBit(index); }

  void ClearAll() noexcept;
  // Every bit of 0..Size-1 set; the bits of the last byte beyond Size clear.
  void SetAll() noexcept;
  // Set bits in the whole buffer.
  std::size_t CountSet() const noexcept;

  // Set algebra over the bytes both arrays have; Dest's further bytes stay.
  static void Copy(TCvdBitArray& dest, const TCvdBitArray& source) noexcept;
  static void Union(TCvdBitArray& dest, const TCvdBitArray& source) noexcept;
  static void Intersect(TCvdBitArray& dest, const TCvdBitArray& source) noexcept;
  static void Subtract(TCvdBitArray& dest, const TCvdBitArray& source) noexcept;

  // Replaces slot (slot mod 16) by a non-growable copy of this array.
  void SaveToSlot(int slot) const;
  // Copies slot (slot mod 16) into this array by the Copy rules; an empty
  // slot leaves the array unchanged. Answers whether the slot held an array.
  bool LoadFromSlot(int slot);

 private:
  TCvdBitArray() = default;
  void Grow(std::size_t index);

  std::vector<std::uint8_t> owned_;
  std::uint8_t* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::size_t byteSize_ = 0;
  bool growable_ = false;
  bool owns_ = true;
};

}  // namespace cvd
