// The memory stream over one growable block, and the out-string holder.
#include "engine/foundation/base/memory_stream.h"

#include <cstring>
#include <limits>
#include <new>

#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// Keeps a byte stream in one owned block, tracking its position, its size and its allocated
// capacity apart. Write and SetSize grow the block through SetCapacity before they touch its
// bytes, and zero whatever lies between the old size and the new data. The out-string holder lends
// raw character buffers to be filled, then reads them back up to the first zero, converting when
// only the other width was used.
constexpr int64_t kGrowth = 4096;
constexpr int64_t kMaxStreamSize = std::numeric_limits<int32_t>::max();

}  // namespace

// The block must hold at least size bytes, since they become readable at once; a negative size
// counts as 0.
ThvMemoryStream::ThvMemoryStream(ThvMemBlock memory, int32_t size)
    : memory_(std::move(memory)), size_(size < 0 ? 0 : size), capacity_(size_) {}

void ThvMemoryStream::SetCapacity(int64_t capacity) {
  if (capacity <= capacity_) return;
  // Rounds up to whole steps: 1 gives 4096, 4097 gives 8192. A request above 2147479552 rounds
  // past the limit and throws.
  const int64_t rounded = (capacity + kGrowth - 1) / kGrowth * kGrowth;
  if (rounded > kMaxStreamSize) throw std::bad_alloc();
  ThvMemory::ReallocMem(memory_, static_cast<size_t>(rounded));
  capacity_ = static_cast<int32_t>(rounded);
}

int32_t ThvMemoryStream::Read(void* buffer, int32_t count) {
  // Negative when a seek went past the end, which then reads as 0 bytes.
  const int64_t available = std::min<int64_t>(count, int64_t{size_} - position_);
  if (available < 1) return 0;
  std::memcpy(buffer, memory_.get() + position_, static_cast<size_t>(available));
  position_ += static_cast<int32_t>(available);
  return static_cast<int32_t>(available);
}

int32_t ThvMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const int64_t end = int64_t{position_} + count;
  if (end > kMaxStreamSize) throw std::bad_alloc();
  SetCapacity(end);
  // After a seek past the end: size 10, position 15 and 4 bytes zero 10..14 and leave size 19.
  if (position_ > size_)
    std::memset(memory_.get() + size_, 0, static_cast<size_t>(position_ - size_));
  std::memcpy(memory_.get() + position_, buffer, static_cast<size_t>(count));
  position_ = static_cast<int32_t>(end);
  if (position_ > size_) size_ = position_;
  return count;
}

int64_t ThvMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning: base = 0; break;
    case TSeekOrigin::soCurrent: base = position_; break;
    case TSeekOrigin::soEnd: base = size_; break;
  }
  // Bounding offset first keeps base + offset from overflowing. A position beyond the size is
  // allowed.
  if (offset > kMaxStreamSize || offset < -kMaxStreamSize || base + offset < 0 ||
      base + offset > kMaxStreamSize) {
    throw EhvStreamError("Invalid stream position");
  }
  position_ = static_cast<int32_t>(base + offset);
  return position_;
}

void ThvMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EhvStreamError("Invalid stream size");
  if (newSize > kMaxStreamSize) throw std::bad_alloc();
  SetCapacity(newSize);
  const auto size = static_cast<int32_t>(newSize);
  // Shrinking keeps the block, so old bytes may still lie here.
  if (size > size_) std::memset(memory_.get() + size_, 0, static_cast<size_t>(size - size_));
  size_ = size;
  if (position_ > size_) position_ = size_;
}

ThvMemBlock ThvMemoryStream::DetachMemory() {
  // Take the size before this call; it is lost here.
  position_ = size_ = capacity_ = 0;
  return std::move(memory_);
}

char* ThvOutString::AnsiBuffer(int32_t size) {
  ansi_.resize(size < 0 ? 0 : static_cast<size_t>(size), '\0');
  return ansi_.data();
}

char16_t* ThvOutString::WideBuffer(int32_t size) {
  wide_.resize(size < 0 ? 0 : static_cast<size_t>(size), u'\0');
  return wide_.data();
}

namespace {

template <class S>
S UpToZero(const S& buffer) {
  // Without a zero, find gives npos and the whole buffer is kept.
  return buffer.substr(0, buffer.find(typename S::value_type{0}));
}

}  // namespace

std::string ThvOutString::AsAnsiString() const {
  // A non-empty buffer wins even if it starts with a zero.
  if (!ansi_.empty()) return UpToZero(ansi_);
  return os::WideToAnsi(UpToZero(wide_));
}

std::u16string ThvOutString::AsWideString() const {
  if (!wide_.empty()) return UpToZero(wide_);
  return os::AnsiToWide(UpToZero(ansi_));
}

}  // namespace cvd
