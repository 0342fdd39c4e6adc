// Large blocks: small ones from the heap, the rest mapped in whole huge
// pages and advised as such.
#include "platform/os/large_block.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>
#include <utility>

namespace cvd::os {

namespace {

// Below this a block comes from the heap: huge pages would waste more than
// the faults they save.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

TLargeBlock::TLargeBlock(std::size_t bytes) : size_(bytes) {
  if (bytes == 0) return;
  if (bytes < kHugePage) {
    data_ = static_cast<std::uint8_t*>(std::malloc(bytes));
    if (data_ == nullptr) throw std::bad_alloc();
    return;
  }
  // One huge page more, so the block can start on a huge-page boundary.
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  const std::size_t mapped = rounded + kHugePage;
  void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) throw std::bad_alloc();
  auto* raw = static_cast<std::uint8_t*>(base);
  const auto address = reinterpret_cast<std::uintptr_t>(raw);
  std::uint8_t* aligned = raw + (kHugePage - address % kHugePage) % kHugePage;
  // The parts before and after the aligned block go back at once.
  if (aligned > raw) munmap(raw, static_cast<std::size_t>(aligned - raw));
  std::uint8_t* end = aligned + rounded;
  if (raw + mapped > end) munmap(end, static_cast<std::size_t>(raw + mapped - end));
  // Advice only: a system without huge pages still gives small ones.
  madvise(aligned, rounded, MADV_HUGEPAGE);
  data_ = aligned;
  mapped_ = rounded;
}

TLargeBlock::~TLargeBlock() { Release(); }

TLargeBlock::TLargeBlock(TLargeBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

TLargeBlock& TLargeBlock::operator=(TLargeBlock&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

void TLargeBlock::Release() noexcept {
  if (data_ == nullptr) return;
  if (mapped_ > 0) {
    munmap(data_, mapped_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

}  // namespace cvd::os
