// A stream over one growable heap block, and the holder through which a
// callee writes a text into a caller's buffer.
//
// ThvMemoryStream invariants:
//   1. 0 <= Size <= Capacity; Capacity is 0 or a multiple of 4096 (or the
//      size of a block taken over), and never shrinks while the block is held;
//   2. every byte in [0, Size) was written or is zero: a seek past the end
//      followed by a write, and a SetSize that grows, zero-fill the gap;
//   3. 0 <= Position <= INT32_MAX; Position may lie beyond Size.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/byte_stream.h"

namespace cvd {

class ThvMemoryStream : public ThvStream {
 public:
  // Empty stream: no block, all counters 0.
  ThvMemoryStream() = default;
  // Takes over Memory (Size bytes, allocated by ThvMemory::GetMem); Size and
  // Capacity = Size, Position = 0.
  ThvMemoryStream(ThvMemBlock memory, int32_t size);
  ThvMemoryStream(const ThvMemoryStream&) = delete;
  ThvMemoryStream& operator=(const ThvMemoryStream&) = delete;

  // min(Count, Size - Position) bytes, 0 when that is below 1.
  int32_t Read(void* buffer, int32_t count) override;
  // Grows the block as needed (std::bad_alloc leaves Size and Position as
  // they were) and answers Count.
  int32_t Write(const void* buffer, int32_t count) override;
  // A position below 0 or above INT32_MAX raises EhvStreamError.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return size_; }
  // Pulls Position back to NewSize when it was beyond.
  void SetSize(int64_t newSize) override;

  // Rounds up to a multiple of 4096; never shrinks.
  void SetCapacity(int64_t capacity);
  int32_t Capacity() const { return capacity_; }
  uint8_t* Memory() { return memory_.get(); }
  const uint8_t* Memory() const { return memory_.get(); }

  // Hands the block to the caller and empties the stream (all counters 0).
  ThvMemBlock DetachMemory();

 private:
  ThvMemBlock memory_;
  int32_t position_ = 0;
  int32_t size_ = 0;
  int32_t capacity_ = 0;
};

// Two-call text protocol: the caller sizes a buffer, the callee fills it,
// the caller reads the text up to its first zero.
class ThvOutString {
 public:
  // A buffer of Size characters; earlier content is kept where it fits and
  // new room is zero. The pointer is valid until the next resize.
  char* AnsiBuffer(int32_t size);
  char16_t* WideBuffer(int32_t size);

  // The 8-bit buffer up to its first zero byte; when that buffer is empty,
  // the wide text converted to Windows-1252.
  std::string AsAnsiString() const;
  // The wide buffer up to its first zero unit; when that buffer is empty,
  // the 8-bit text converted to wide.
  std::u16string AsWideString() const;

 private:
  std::string ansi_;
  std::u16string wide_;
};

}  // namespace cvd
