// The session's scratch stack: a LIFO of byte blocks that nested engine
// operations (expression evaluation, sorting inside sorting, the language's
// variable store) use to save and restore state.
//
// Every user takes off what it put on, so the stack is back at its earlier
// top when an operation ends. Not thread-safe: one stack per session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cvd {

// A position on the stack: the number of blocks below and including the top
// block at the time the mark was taken.
using TCvdStackMark = std::size_t;

class TCvdStack {
 public:
  TCvdStack() = default;
  TCvdStack(const TCvdStack&) = delete;
  TCvdStack& operator=(const TCvdStack&) = delete;

  // Pushes a copy of `size` bytes as one block.
  void Push(const void* buffer, std::size_t size);
  // Pushes one block of 4 + L bytes: a 32-bit little-endian length L, then
  // the L characters.
  void PushString(std::string_view s);

  // Copies the first `size` bytes of the top block into `buffer` and frees
  // the block. REQUIRES: a top block of at least `size` bytes; otherwise
  // EhvPreconditionFailed and the stack is unchanged.
  void Pop(void* buffer, std::size_t size);
  // Pops a block pushed by PushString. EhvPreconditionFailed (stack
  // unchanged) when the top block is not such a block.
  std::string PopString();
  // Frees the top block without copying; EhvPreconditionFailed on an empty
  // stack.
  void Drop();

  // Size of the top block; 0 on an empty stack.
  std::size_t TopSize() const noexcept;
  // Size of the block Depth places below the top (0: the top block); 0
  // beyond the bottom. Lets a caller check a saved layout before it pops.
  std::size_t BlockSize(std::size_t depth) const noexcept;
  bool Empty() const noexcept { return starts_.empty(); }
  std::size_t BlockCount() const noexcept { return starts_.size(); }

  TCvdStackMark Mark() const noexcept { return starts_.size(); }
  // Frees blocks from the top until the top is the one marked (or the stack
  // is empty).
  void ReleaseToMark(TCvdStackMark mark) noexcept;

 private:
  [[noreturn]] void RaiseImbalance(std::size_t wanted) const;

  // All blocks lie back to back in bytes_; starts_[i] is where block i
  // begins, the top block being the last one. Keeping one byte vector spares
  // an allocation per push.
  std::vector<std::uint8_t> bytes_;
  std::vector<std::size_t> starts_;
};

}  // namespace cvd
