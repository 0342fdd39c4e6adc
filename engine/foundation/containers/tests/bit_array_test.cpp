/*
 * Pins down the bit array's byte layout, its growth, its bounds errors, the set operations and the
 * copies kept in numbered slots. Most cases compare raw bytes or the count of set bits with values
 * worked out by hand; the set operations are also compared with std::set. Arrays are local to
 * their test, but slots are shared by the whole process, so the tests that use them keep to
 * separate slot numbers.
 */
#include "engine/foundation/containers/bit_array.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

#include "engine/foundation/testing/raised_code.h"

namespace cvd {
namespace {

using test_support::RaisedCode;

TEST(BitArray, SetAllStopsAtSize) {
  TCvdBitArray a(10, false);
  EXPECT_EQ(a.ByteSize(), 2u);
  a.SetAll();
  EXPECT_EQ(a.Buffer()[0], 0xFF);
  // Bits 8 and 9 only: the six spare bits of the last byte must stay 0, or CountSet could report
  // more than the 10 bits.
  EXPECT_EQ(a.Buffer()[1], 3);
  EXPECT_EQ(a.CountSet(), 10u);
  TCvdBitArray whole(16, false);
  whole.SetAll();
  EXPECT_EQ(whole.Buffer()[1], 0xFF);
  a.ClearAll();
  EXPECT_EQ(a.CountSet(), 0u);
}

TEST(BitArray, LayoutIsLeastSignificantBitFirst) {
  TCvdBitArray a(16, false);
  a.Include(0);
  a.Include(9);
  EXPECT_EQ(a.Buffer()[0], 0x01);
  // Bit 9 lies in byte 9 / 8 = 1 under the mask 1 << (9 % 8) = 2.
  EXPECT_EQ(a.Buffer()[1], 0x02);
  a.SetBit(9, false);
  EXPECT_EQ(a.Buffer()[1], 0);
}

TEST(BitArray, GrowsOnDemand) {
  TCvdBitArray a(8, true);
  a.Include(100);
  EXPECT_EQ(a.ByteSize(), 13u);  // 100 / 8 + 1 beats 2 * 1
  EXPECT_EQ(a.Size(), 104u);
  for (int i = 8; i < 100; ++i) ASSERT_FALSE(a.GetBit(i)) << i;
  EXPECT_TRUE(a.GetBit(100));
  // Bit 104 is the first one past 13 bytes. Clearing it grows the array too, to max(104 / 8 + 1, 2
  // * 13) = 26 bytes, although no bit gets set.
  a.Exclude(104);  // doubling beats 104 / 8 + 1
  EXPECT_EQ(a.ByteSize(), 26u);
  EXPECT_EQ(a.CountSet(), 1u);

  TCvdBitArray empty(0, true);
  EXPECT_EQ(empty.ByteSize(), 0u);
  // Doubling 0 bytes would stay at 0, so here 3 / 8 + 1 = 1 decides the size.
  empty.Include(3);
  EXPECT_EQ(empty.ByteSize(), 1u);
}

TEST(BitArray, FixedArraysRefuseBitsBeyondThem) {
  TCvdBitArray a(10, false);
  EXPECT_FALSE(a.GetBit(1000));  // reading beyond: 0, no growth
  EXPECT_FALSE(a.GetBit(-1));
  EXPECT_EQ(a.ByteSize(), 2u);
  // The limit is the 10 bits asked for, not the 16 that the two bytes could hold.
  EXPECT_EQ(RaisedCode([&] { a.Include(10); }), 43);
  EXPECT_EQ(RaisedCode([&] { a.Include(-1); }), 43);
  // Being growable helps only upwards: a negative index is refused all the same.
  TCvdBitArray g(8, true);
  EXPECT_EQ(RaisedCode([&] { g.Include(-5); }), 43);
  EXPECT_EQ(a.CountSet(), 0u);
}

TEST(BitArray, OnCallersBuffer) {
  std::uint8_t bytes[3] = {0, 0, 0xAA};
  {
    // The first argument is the highest bit index, not a count: 15 allows bit 15 and refuses 16.
    // In the same way 24 further down needs 24 / 8 + 1 = 4 bytes, one more than the buffer has.
    // The inner scope ends the array before the bytes are checked, so they must outlive it.
    TCvdBitArray a = TCvdBitArray::CreateOnBuffer(15, bytes);  // 16 bits, 2 bytes
    EXPECT_TRUE(a.BorrowedBuffer());
    EXPECT_FALSE(a.Growable());
    a.Include(15);
    EXPECT_EQ(RaisedCode([&] { a.Include(16); }), 43);
  }
  EXPECT_EQ(bytes[1], 0x80);
  EXPECT_EQ(bytes[2], 0xAA);  // untouched, still the caller's
  EXPECT_EQ(RaisedCode([&] { TCvdBitArray::CreateOnBuffer(24, bytes); }), 43);
}

TEST(BitArray, SetAlgebraOverCommonBytes) {
  TCvdBitArray dest(128, false);
  TCvdBitArray source(32, false);
  dest.SetAll();
  // Leaves a gap that only the source can fill: the count of 128 shows that Union brought bit 0
  // back and kept the 96 bits past the source's end.
  dest.Exclude(0);
  source.SetAll();
  TCvdBitArray::Union(dest, source);
  EXPECT_EQ(dest.CountSet(), 128u);
  dest.ClearAll();
  dest.Include(100);
  TCvdBitArray::Union(dest, source);
  EXPECT_EQ(dest.CountSet(), 33u);  // first 4 bytes from source, bit 100 kept

  // Model check of the four operations on equal sizes.
  std::mt19937 random(7);
  // The fixed seed gives the same draws on every run. Repeated draws are harmless, as both the
  // array and the set ignore a second insert.
  TCvdBitArray x(200, false), y(200, false);
  std::set<int> sx, sy;
  for (int i = 0; i < 120; ++i) {
    int a = static_cast<int>(random() % 200), b = static_cast<int>(random() % 200);
    x.Include(a), sx.insert(a);
    y.Include(b), sy.insert(b);
  }
  auto check = [](const TCvdBitArray& arr, auto in) {
    for (int i = 0; i < 200; ++i) ASSERT_EQ(arr.GetBit(i), in(i)) << i;
  };
  // The operations write into their first argument, so t is filled from x again before each one.
  TCvdBitArray t(200, false);
  TCvdBitArray::Copy(t, x);
  TCvdBitArray::Intersect(t, y);
  check(t, [&](int i) { return sx.count(i) && sy.count(i); });
  TCvdBitArray::Copy(t, x);
  TCvdBitArray::Subtract(t, y);
  check(t, [&](int i) { return sx.count(i) && !sy.count(i); });
  TCvdBitArray::Copy(t, x);
  TCvdBitArray::Union(t, y);
  check(t, [&](int i) { return sx.count(i) || sy.count(i); });
}

// Slot 3 and slot 14 are used by no other test: the slots live as long as
// the process.
TEST(BitArraySlots, SaveKeepsTheLastCopyAndLoadCopiesWhatFits) {
  TCvdBitArray first(64, false);
  first.SetAll();
  first.SaveToSlot(3);
  TCvdBitArray second(64, false);
  second.Include(1);
  second.Include(63);
  second.SaveToSlot(3 + 16);  // taken modulo 16
  second.ClearAll();          // the slot holds a copy, not the array

  TCvdBitArray small(16, false);
  EXPECT_TRUE(small.LoadFromSlot(-13));  // -13 mod 16 = 3
  // A count of 1 also shows that the second save replaced the first, which would have set all 16
  // bits.
  EXPECT_EQ(small.CountSet(), 1u);       // bit 63 did not fit
  EXPECT_TRUE(small.GetBit(1));

  TCvdBitArray untouched(8, false);
  untouched.Include(2);
  // Nothing was saved in slot 14: the load answers false and bit 2 survives.
  EXPECT_FALSE(untouched.LoadFromSlot(14));
  EXPECT_EQ(untouched.CountSet(), 1u);
}

TEST(BitArraySlots, SharedSafelyBetweenThreads) {
  // Slots 4..7 belong to this test.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value, because the loop changes it while the threads run.
    threads.emplace_back([t] {
      TCvdBitArray a(256, false);
      a.Include(t);
      for (int i = 0; i < 300; ++i) {
        a.SaveToSlot(4 + (i + t) % 4);
        TCvdBitArray b(256, false);
        b.LoadFromSlot(4 + (i + 1) % 4);
        // Each saved array has exactly one bit set, so a load gives one bit, or none if the slot
        // is still empty. Two bits would mean a copy mixed from two threads' saves.
        EXPECT_LE(b.CountSet(), 1u);
      }
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace cvd
