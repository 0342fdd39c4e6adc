// The scratch stack of byte blocks.
#include "engine/foundation/containers/scratch_stack.h"

#include <cstring>
#include <limits>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/precondition.h"

namespace cvd {

namespace {

// Saves nested state as blocks laid end to end in one byte vector, while a second vector holds the
// offset where each begins. A block ends where the next one starts, or at the end of the bytes for
// the top one. Pops check the size first, copy out, then let Drop cut both vectors back.
constexpr std::size_t kStringLengthSize = 4;

}  // namespace

void TCvdStack::Push(const void* buffer, std::size_t size) {
  starts_.push_back(bytes_.size());
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  try {
    bytes_.insert(bytes_.end(), p, p + size);
  } catch (...) {
    // Takes the offset back when the append throws, or an extra empty block would remain on the
    // stack.
    starts_.pop_back();
    throw;
  }
}

void TCvdStack::PushString(std::string_view s) {
  if (s.size() > std::numeric_limits<std::int32_t>::max()) RaiseImbalance(s.size());
  std::uint8_t prefix[kStringLengthSize];
  ThvMemory::WriteInteger(prefix, 0, static_cast<std::int32_t>(s.size()));
  starts_.push_back(bytes_.size());
  try {
    bytes_.insert(bytes_.end(), prefix, prefix + kStringLengthSize);
    bytes_.insert(bytes_.end(), s.begin(), s.end());
  } catch (...) {
    // The prefix may already be in when the characters fail to fit, so the bytes are cut back too.
    bytes_.resize(starts_.back());
    starts_.pop_back();
    throw;
  }
}

std::size_t TCvdStack::TopSize() const noexcept {
  return starts_.empty() ? 0 : bytes_.size() - starts_.back();
}

std::size_t TCvdStack::BlockSize(std::size_t depth) const noexcept {
  if (depth >= starts_.size()) return 0;
  const std::size_t index = starts_.size() - 1 - depth;
  // With starts 0, 4, 10 and 25 bytes in all, depth 1 gives 10 - 4 = 6 and depth 0 gives 25 - 10 =
  // 15.
  const std::size_t end = index + 1 < starts_.size() ? starts_[index + 1] : bytes_.size();
  return end - starts_[index];
}

void TCvdStack::RaiseImbalance(std::size_t wanted) const {
  std::string text = "scratch stack: " + std::to_string(wanted) + " bytes wanted, ";
  text += starts_.empty() ? "stack empty" : std::to_string(TopSize()) + " bytes on top";
  throw EhvPreconditionFailed(text);
}

void TCvdStack::Pop(void* buffer, std::size_t size) {
  // A smaller size is accepted, and the rest of the block is discarded with it.
  if (starts_.empty() || size > TopSize()) RaiseImbalance(size);
  if (size > 0) std::memcpy(buffer, bytes_.data() + starts_.back(), size);
  Drop();
}

std::string TCvdStack::PopString() {
  if (starts_.empty() || TopSize() < kStringLengthSize) RaiseImbalance(kStringLengthSize);
  const std::uint8_t* p = bytes_.data() + starts_.back();
  auto length = static_cast<std::uint32_t>(ThvMemory::ReadInteger(p, 0));
  // The subtraction cannot wrap, as at least 4 bytes were checked above. A negative stored length
  // turns into a large unsigned one and is refused here.
  if (length > TopSize() - kStringLengthSize)
    RaiseImbalance(kStringLengthSize + std::size_t(length));
  std::string s(reinterpret_cast<const char*>(p + kStringLengthSize), length);
  Drop();
  return s;
}

void TCvdStack::Drop() {
  if (starts_.empty()) RaiseImbalance(0);
  bytes_.resize(starts_.back());
  starts_.pop_back();
}

void TCvdStack::ReleaseToMark(TCvdStackMark mark) noexcept {
  if (mark >= starts_.size()) return;
  // The mark is a block count, so it indexes the first block to free; its offset must be read
  // before starts_ shrinks.
  bytes_.resize(starts_[mark]);
  starts_.resize(mark);
}

}  // namespace cvd
