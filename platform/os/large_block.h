// Blocks of memory of many megabytes that are filled once and dropped
// whole (the records and the order of a sort). Taken straight from the
// system, and where it allows in huge pages: the first touch of each small
// page of such a block costs a fault, and under virtual machines faults
// cost as much as the work on the memory itself.
//
// Not thread-safe (one owner); the memory is not initialised.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cvd::os {

class TLargeBlock {
 public:
  TLargeBlock() = default;
  // Bytes may be 0 (an empty block). Throws std::bad_alloc when the system
  // gives no memory.
  explicit TLargeBlock(std::size_t bytes);
  ~TLargeBlock();
  TLargeBlock(TLargeBlock&& other) noexcept;
  TLargeBlock& operator=(TLargeBlock&& other) noexcept;
  TLargeBlock(const TLargeBlock&) = delete;
  TLargeBlock& operator=(const TLargeBlock&) = delete;

  std::uint8_t* Data() const noexcept { return data_; }
  std::size_t Size() const noexcept { return size_; }

 private:
  void Release() noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // bytes mapped from the system; 0: from the heap
};

}  // namespace cvd::os
