// Large blocks: every byte of a block is its own, whether it came from the
// heap or from the system in huge pages, and ownership moves whole.
#include "platform/os/large_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace cvd::os {
namespace {

TEST(LargeBlock, HoldsEveryByteOfItsSize) {
  // Empty, from the heap, one byte past a huge page (aligned and trimmed).
  for (const std::size_t size : {std::size_t{0}, std::size_t{100}, (std::size_t{2} << 20) + 1,
                                 std::size_t{5} << 20}) {
    TLargeBlock block(size);
    ASSERT_EQ(block.Size(), size);
    ASSERT_EQ(block.Data() == nullptr, size == 0) << size;
    for (std::size_t i = 0; i < size; ++i) block.Data()[i] = static_cast<std::uint8_t>(i * 7);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < size; ++i) {
      wrong += block.Data()[i] != static_cast<std::uint8_t>(i * 7);
    }
    EXPECT_EQ(wrong, 0u) << size;
  }
}

TEST(LargeBlock, MovesOwnership) {
  TLargeBlock a(std::size_t{3} << 20);
  a.Data()[0] = 42;
  std::uint8_t* data = a.Data();
  TLargeBlock b(std::move(a));
  EXPECT_EQ(a.Data(), nullptr);
  EXPECT_EQ(a.Size(), 0u);
  EXPECT_EQ(b.Data(), data);
  TLargeBlock c(100);
  c = std::move(b);  // c's own block goes back
  EXPECT_EQ(c.Data(), data);
  EXPECT_EQ(c.Data()[0], 42);
  EXPECT_EQ(c.Size(), std::size_t{3} << 20);
}

}  // namespace
}  // namespace cvd::os
