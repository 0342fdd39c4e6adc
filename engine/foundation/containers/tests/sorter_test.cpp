/*
 * Checks the sorter against reference models, along with the scratch stack it is built on, the
 * stack and memory budget routines and the GUID order. A sorter test adds byte records, sorts them
 * with a comparison that sees raw record bytes, then reads them back through a cursor that moves
 * with each read. Saving a sorter's state puts blocks on the shared stack, so a restore works only
 * when those blocks are on top again. Random input comes from fixed seeds, so a failing run can be
 * repeated.
 */
#include "engine/foundation/containers/sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>

#include "engine/foundation/base/guid.h"
#include "engine/foundation/base/precondition.h"
#include "engine/foundation/base/stack_budget.h"
#include "engine/foundation/containers/scratch_stack.h"
#include "engine/foundation/testing/raised_code.h"

namespace cvd {
namespace {

using test_support::RaisedCode;

// ===== Scratch stack =====

TEST(ScratchStack, PushPopAndStrings) {
  TCvdStack stack;
  EXPECT_EQ(stack.TopSize(), 0u);
  std::uint32_t value = 0xA1B2C3D4;
  stack.Push(&value, sizeof value);
  stack.PushString("abc");
  EXPECT_EQ(stack.TopSize(), 7u);  // 32-bit length + 3 characters
  EXPECT_EQ(stack.PopString(), "abc");
  stack.PushString("");
  EXPECT_EQ(stack.TopSize(), 4u);
  EXPECT_EQ(stack.PopString(), "");
  std::uint16_t low = 0;
  // Popping fewer bytes than the block holds still removes the whole block, which is why the stack
  // is empty afterwards. The expected 0xC3D4 is the low half of the value, so this check relies on
  // a little-endian host.
  stack.Pop(&low, sizeof low);  // fewer bytes than the block: its first ones
  EXPECT_EQ(low, 0xC3D4);
  EXPECT_TRUE(stack.Empty());
}

// Each refused call must leave the blocks as they were. The 3-byte block survives a 4-byte pop and
// a string pop, and the malformed string stays on top with its 6 bytes, which gives the two blocks
// counted at the end.
TEST(ScratchStack, ImbalanceIsRefusedAndLeavesTheStack) {
  TCvdStack stack;
  std::uint8_t bytes[8] = {};
  EXPECT_THROW(stack.Pop(bytes, 1), EhvPreconditionFailed);
  EXPECT_THROW(stack.Drop(), EhvPreconditionFailed);
  stack.Push(bytes, 3);
  EXPECT_THROW(stack.Pop(bytes, 4), EhvPreconditionFailed);
  EXPECT_THROW((void)stack.PopString(), EhvPreconditionFailed);  // no room for a length
  std::uint8_t bad[6] = {9, 0, 0, 0, 'a', 'b'};                  // claims 9 characters, has 2
  stack.Push(bad, sizeof bad);
  EXPECT_THROW((void)stack.PopString(), EhvPreconditionFailed);
  EXPECT_EQ(stack.BlockCount(), 2u);
  EXPECT_EQ(stack.TopSize(), 6u);
}

TEST(ScratchStack, ReleaseToMarkFreesExactlyTheBlocksAfterIt) {
  TCvdStack stack;
  stack.PushString("keep");
  // The mark is taken with one block on the stack, so releasing to it drops the three integers and
  // keeps the string.
  TCvdStackMark mark = stack.Mark();
  for (int i = 0; i < 3; ++i) stack.Push(&i, sizeof i);
  EXPECT_EQ(stack.BlockCount(), 4u);
  stack.ReleaseToMark(mark);
  EXPECT_EQ(stack.BlockCount(), 1u);
  EXPECT_EQ(stack.PopString(), "keep");
  stack.ReleaseToMark(mark);  // below the mark already: nothing to free
  EXPECT_TRUE(stack.Empty());
}

// ===== Sorter =====

bool IntBefore(const void* a, const void* b, std::uintptr_t, bool&) {
  // Copying the keys out avoids any assumption about how a record is aligned. Only the first four
  // bytes are read, so the same comparison also serves longer records that start with their key.
  std::int32_t x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return x < y;
}

// Reads from wherever the cursor stands, not from the first record, so a call after a partial read
// returns only the rest. Records must fit the 4-byte buffer.
std::vector<std::int32_t> ReadAllInts(TCvdSorter& sorter) {
  std::vector<std::int32_t> out;
  std::uint8_t buffer[4];
  while (sorter.ReadNext(buffer)) {
    std::int32_t v;
    std::memcpy(&v, buffer, 4);
    out.push_back(v);
  }
  EXPECT_TRUE(sorter.EndReached());
  return out;
}

TEST(Sorter, EmptySortedSorterEndsAtOnce) {
  TCvdStack stack;
  TCvdSorter sorter(stack);
  sorter.Sort(IntBefore);
  EXPECT_TRUE(sorter.Eof());
  std::uint8_t buffer[4] = {7, 7, 7, 7};
  EXPECT_FALSE(sorter.ReadNext(buffer));
  // The end counts as reached only once a read has failed. Eof can be true earlier, as the nested
  // pass test shows right after SaveState.
  EXPECT_TRUE(sorter.EndReached());
  EXPECT_EQ(buffer[0], 7);  // untouched
}

TEST(Sorter, SortsAgainstStdSortModel) {
  std::mt19937 random(42);
  for (int n : {1, 2, 3, 7, 64, 1000, 4097}) {
    TCvdStack stack;
    TCvdSorter sorter(stack);
    std::vector<std::int32_t> model;
    for (int i = 0; i < n; ++i) {
      // The cast comes before the subtraction so that the result is signed, from -250 to 249. With
      // 4097 records over 500 possible keys, repeats are certain.
      auto v = static_cast<std::int32_t>(random() % 500) - 250;  // many duplicates
      model.push_back(v);
      sorter.Add(&v, sizeof v);
    }
    sorter.Sort(IntBefore);
    ASSERT_TRUE(sorter.IsConsistent());
    std::sort(model.begin(), model.end());
    EXPECT_EQ(ReadAllInts(sorter), model) << n;
    // The first pass used up the cursor. First rewinds it, and the second pass must give the same
    // list without another sort.
    sorter.First();
    EXPECT_EQ(ReadAllInts(sorter), model) << n;
  }
}

// The order of equal keys is the merge sort's own: deal alternately, sort
// both halves, merge taking the second half's head when it comes first.
// This model does exactly that on a linked chain.
struct ModelNode {
  std::int32_t key, seq;
  ModelNode* next;
};

// Not stable: three equal keys numbered 0, 1, 2 are dealt into 0, 2 and 1, and since ties take the
// first half the result is 0, 2, 1.
ModelNode* ModelSort(ModelNode* head) {
  if (!head || !head->next) return head;
  ModelNode *a = nullptr, *b = nullptr, **ea = &a, **eb = &b;
  bool toA = true;
  // The step to n->next is still sound after the body, because a node's link is overwritten only
  // when a later node joins the same half.
  for (ModelNode* n = head; n; n = n->next, toA = !toA) {
    if (toA)
      *ea = n, ea = &n->next;
    else
      *eb = n, eb = &n->next;
  }
  *ea = *eb = nullptr;
  // Both halves had to be closed with null first. Otherwise the last node of one half would still
  // link to a node of the other.
  a = ModelSort(a);
  b = ModelSort(b);
  ModelNode *out = nullptr, **e = &out;
  while (a && b) {
    if (b->key < a->key)
      *e = b, b = b->next;
    else
      *e = a, a = a->next;
    e = &(*e)->next;
  }
  *e = a ? a : b;
  return out;
}

TEST(Sorter, EqualKeysComeOutInTheMergeSortsOwnOrder) {
  std::mt19937 random(3);
  const int n = 777;
  std::vector<ModelNode> model(n);
  TCvdStack stack;
  TCvdSorter sorter(stack);
  for (int i = 0; i < n; ++i) {
    // The vector has its full size before the loop, so the links between its elements stay valid.
    // Five keys over 777 records force at least 156 records to share one.
    model[i] = {static_cast<std::int32_t>(random() % 5), i, i + 1 < n ? &model[i + 1] : nullptr};
    std::int32_t record[2] = {model[i].key, i};
    sorter.Add(record, sizeof record);
  }
  sorter.Sort(IntBefore);  // compares the key only
  std::uint8_t buffer[8];
  for (ModelNode* m = ModelSort(&model[0]); m; m = m->next) {
    ASSERT_TRUE(sorter.ReadNext(buffer));
    std::int32_t seq;
    std::memcpy(&seq, buffer + 4, 4);
    ASSERT_EQ(seq, m->seq);
  }
  EXPECT_FALSE(sorter.ReadNext(buffer));
}

TEST(Sorter, CompareDataReachesTheComparison) {
  TCvdStack stack;
  TCvdSorter sorter(stack);
  sorter.SetCompareData(1);  // 1: descending
  for (std::int32_t v : {3, 1, 2}) sorter.Add(&v, sizeof v);
  // The comparison reverses its arguments when the data is 1. If the value did not arrive, the
  // records would come out as 1, 2, 3.
  sorter.Sort([](const void* a, const void* b, std::uintptr_t data, bool& distinct) {
    distinct = true;
    return data == 1 ? IntBefore(b, a, 0, distinct) : IntBefore(a, b, 0, distinct);
  });
  EXPECT_EQ(ReadAllInts(sorter), (std::vector<std::int32_t>{3, 2, 1}));
}

TEST(Sorter, NestedPassRestoresTheOuterSortWithItsCursor) {
  TCvdStack stack;
  stack.PushString("below");
  // Taken above an unrelated block, so that comparing marks at the end shows that every block
  // pushed by the saves is gone and nothing beneath was touched.
  TCvdStackMark before = stack.Mark();
  TCvdSorter sorter(stack);
  sorter.SetCompareData(77);
  for (std::int32_t v : {5, 3, 9, 1}) sorter.Add(&v, sizeof v);
  sorter.Sort(IntBefore);
  std::uint8_t buffer[4];
  ASSERT_TRUE(sorter.ReadNext(buffer));  // outer cursor now at 3

  // From here the sorter behaves as an empty one until the matching RestoreState, and the outer
  // records and cursor are set aside.
  sorter.SaveState();
  EXPECT_NE(sorter.CompareData(), 77u);  // now the address of the sorter's list state
  EXPECT_NE(sorter.CompareData(), 0u);
  EXPECT_TRUE(sorter.Eof());
  EXPECT_FALSE(sorter.EndReached());
  for (std::int32_t v : {40, 10, 30, 20}) sorter.Add(&v, sizeof v);
  {
    // The braces end this level before the second one is sorted. Its record 1000 must therefore be
    // missing from the list read next.
    TCvdSorterPass innermost(sorter);  // a third level inside the second
    std::int32_t v = 1000;
    sorter.Add(&v, sizeof v);
  }
  sorter.Sort(IntBefore);
  EXPECT_EQ(ReadAllInts(sorter), (std::vector<std::int32_t>{10, 20, 30, 40}));
  sorter.RestoreState();

  EXPECT_EQ(sorter.CompareData(), 77u);
  EXPECT_FALSE(sorter.EndReached());
  EXPECT_TRUE(sorter.IsConsistent());
  // The 1 was read before the save, so only the three records after it remain.
  EXPECT_EQ(ReadAllInts(sorter), (std::vector<std::int32_t>{3, 5, 9}));
  EXPECT_EQ(stack.Mark(), before);
  EXPECT_EQ(stack.PopString(), "below");
}

TEST(Sorter, PassGuardRestoresOnError) {
  TCvdStack stack;
  TCvdSorter sorter(stack);
  std::int32_t v = 1;
  sorter.Add(&v, sizeof v);
  try {
    TCvdSorterPass pass(sorter);
    sorter.Add(&v, sizeof v);
    sorter.Sort([](const void*, const void*, std::uintptr_t, bool&) -> bool {
      throw std::runtime_error("x");
    });
  } catch (const std::runtime_error&) {
  }
  // The guard was declared inside the try block, so it is already destroyed here. The one record
  // left is the outer one.
  EXPECT_EQ(sorter.SavedLevels(), 0u);
  EXPECT_EQ(sorter.Count(), 1u);
  EXPECT_TRUE(stack.Empty());
}

TEST(Sorter, ThrowingCompareLeavesAllRecordsReadable) {
  TCvdStack stack;
  TCvdSorter sorter(stack);
  for (std::int32_t v = 0; v < 50; ++v) sorter.Add(&v, sizeof v);
  int calls = 0;
  EXPECT_THROW(sorter.Sort([&](const void* a, const void* b, std::uintptr_t, bool& d) {
    // Sorting 50 records takes at least 49 comparisons, so the 30th call is always reached and the
    // sort is abandoned part way. No record may be lost or the chain left broken by that.
    if (++calls == 30) throw std::runtime_error("stop");
    return IntBefore(a, b, 0, d);
  }),
               std::runtime_error);
  EXPECT_TRUE(sorter.IsConsistent());
  std::vector<std::int32_t> inOrder(50);
  for (int i = 0; i < 50; ++i) inOrder[i] = i;
  EXPECT_EQ(ReadAllInts(sorter), inOrder);
}

TEST(Sorter, RestoreWithoutMatchingSaveIsRefused) {
  TCvdStack stack;
  TCvdSorter sorter(stack);
  EXPECT_THROW(sorter.RestoreState(), EhvPreconditionFailed);
  sorter.SaveState();
  std::uint8_t stray = 1;
  stack.Push(&stray, 1);  // someone else's block on top, same size as ours
  stack.Push(&stray, 1);
  EXPECT_THROW(sorter.RestoreState(), EhvPreconditionFailed);
  // Three blocks from SaveState plus the two strays. The refused restore must not consume any of
  // them, because the same restore has to succeed once the strays are dropped.
  EXPECT_EQ(stack.BlockCount(), 5u);  // nothing was taken away
  stack.Drop();
  stack.Drop();
  sorter.RestoreState();
  EXPECT_TRUE(stack.Empty());
}

TEST(Sorter, RecordSizeLimitAndAddAfterSort) {
  TCvdStack stack;
  TCvdSorter sorter(stack);
  std::vector<std::uint8_t> big(32768, 1);
  EXPECT_EQ(RaisedCode([&] { sorter.Add(big.data(), big.size()); }), 59);
  // A wide string is stored as a 2-byte count and 2 bytes per unit, so 16383 units need 2 + 32766
  // = 32768 bytes, one more than the largest record accepted below.
  EXPECT_EQ(RaisedCode([&] { sorter.AddWideString(std::u16string(16383, u'x')); }), 59);
  EXPECT_EQ(sorter.Count(), 0u);
  sorter.Add(big.data(), 32767);
  EXPECT_EQ(sorter.NextSize(), 32767u);
  std::uint8_t small[4];
  EXPECT_THROW(sorter.ReadNext(small), EhvPreconditionFailed);

  TCvdSorter ints(stack);
  for (std::int32_t v : {2, 1}) ints.Add(&v, sizeof v);
  ints.Sort(IntBefore);
  std::int32_t late = 0;
  // The value 0 would sort before 1 and 2, yet it is read last, because adding does not sort
  // again.
  ints.Add(&late, sizeof late);  // joins the end of the sorted order
  EXPECT_TRUE(ints.IsConsistent());
  EXPECT_EQ(ReadAllInts(ints), (std::vector<std::int32_t>{1, 2, 0}));
}

TEST(Sorter, RecordsOfEverySizeAcrossBlocksReadBackWhole) {
  // Sizes from a bare key to the largest record, so records fill blocks
  // unevenly and many blocks are started; the first four bytes are the key.
  std::mt19937 random(5);
  TCvdStack stack;
  TCvdSorter sorter(stack);
  std::vector<std::vector<std::uint8_t>> model;
  for (int i = 0; i < 300; ++i) {
    std::size_t size = i % 50 == 0 ? TCvdSorter::kMaxRecordSize : 4 + random() % 3000;
    // This overrides the line above, so record 0 gets 4 bytes and not the maximum. The largest
    // size is left for records 50, 100, 150, 200 and 250.
    if (i % 7 == 0) size = 4 + i % 3;
    std::vector<std::uint8_t> record(size);
    for (auto& b : record) b = static_cast<std::uint8_t>(random());
    model.push_back(record);
    sorter.Add(record.data(), record.size());
  }
  sorter.Sort(
      [](const void* a, const void* b, std::uintptr_t, bool&) { return std::memcmp(a, b, 4) < 0; });
  ASSERT_TRUE(sorter.IsConsistent());
  EXPECT_EQ(sorter.Count(), model.size());
  std::vector<std::vector<std::uint8_t>> out;
  std::vector<std::uint8_t> buffer(TCvdSorter::kMaxRecordSize);
  while (!sorter.Eof()) {
    // The size has to be asked for before the read, which moves the cursor on. The buffer is
    // longer than most records, so the size tells which bytes belong to this one.
    const std::size_t size = sorter.NextSize();
    ASSERT_TRUE(sorter.ReadNext(buffer));
    out.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
  }
  // std::sort promises no order for equal keys, so the comparison with the model relies on the
  // four-byte keys being distinct. The fixed seed makes them the same in every run.
  std::sort(model.begin(), model.end(),
            [](const auto& a, const auto& b) { return std::memcmp(a.data(), b.data(), 4) < 0; });
  EXPECT_EQ(out, model);
}

TEST(Sorter, WideStrings) {
  TCvdStack stack;
  TCvdSorter sorter(stack);
  for (const char16_t* s : {u"Müller", u"", u"Abel"}) sorter.AddWideString(s);
  sorter.Sort([](const void* a, const void* b, std::uintptr_t, bool&) {
    auto text = [](const void* p) {
      const auto* b = static_cast<const std::uint8_t*>(p);
      // Rebuilds the text from its little-endian 2-byte count and 2-byte units, so "Abel" takes 10
      // bytes. Comparing the raw bytes instead would order by length first.
      std::u16string s(b[0] | b[1] << 8, u'\0');
      for (std::size_t i = 0; i < s.size(); ++i) s[i] = char16_t(b[2 + 2 * i] | b[3 + 2 * i] << 8);
      return s;
    };
    return text(a) < text(b);
  });
  EXPECT_EQ(sorter.NextSize(), 2u);  // the empty text: its count alone
  std::u16string s;
  std::vector<std::u16string> out;
  while (sorter.ReadNextWideString(s)) out.push_back(s);
  EXPECT_EQ(out, (std::vector<std::u16string>{u"", u"Abel", u"Müller"}));
  EXPECT_EQ(s, u"Müller");  // untouched at the end
}

// ===== Budget routines and GUID order =====

std::int32_t HeadroomAtDepth(int depth) {
  // The volatile array keeps a real frame at each level, and using it after the recursive call
  // stops that call from becoming a jump that reuses the frame. The term added to the result is
  // zero.
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  if (depth == 0) return StackAvailable();
  std::int32_t r = HeadroomAtDepth(depth - 1);
  return r + pad[0] * 0;
}

TEST(SysUtils, StackAvailableIsRealAndShrinksWithDepth) {
  std::int32_t shallow = StackAvailable();
  std::int32_t deep = HeadroomAtDepth(40);
  EXPECT_GT(deep, 0);
  EXPECT_LT(deep, shallow);
  // Locals may sit on a sanitizer's fake stack; return address and frame
  // pointer never do.
  EXPECT_GE(shallow - deep, 40 * 16);
  // A new thread has a stack of its own, so the routine must find the limits of the calling
  // thread's stack.
  std::int32_t inThread = 0;
  std::thread([&] { inThread = StackAvailable(); }).join();
  EXPECT_GT(inThread, 0);
  EXPECT_EQ(MemAvailable(), 0x7FFFFFFE);
}

TEST(SysUtils, Buffers) {
  void* p = nullptr;
  AllocBuffer(p, 100);
  ASSERT_NE(p, nullptr);
  std::memset(p, 0, 100);
  FreeBuffer(p);
  EXPECT_EQ(p, nullptr);
  // The first call set the pointer to null, and freeing null must be harmless.
  FreeBuffer(p);
}

TEST(Guid, Order) {
  TGuid zero = NullGuid();
  // Builds a GUID that is zero except for one byte, so each comparison below shows which byte
  // position outranks which.
  auto with = [](int index, std::uint8_t value) {
    TGuid g{};
    g[index] = value;
    return g;
  };
  EXPECT_EQ(CompareGuid(zero, with(15, 1)), -1);
  EXPECT_EQ(CompareGuid(zero, zero), 0);
  // Field by field: the first field's high byte (3) outranks everything after.
  EXPECT_EQ(CompareGuid(with(3, 1), with(0, 255)), 1);
  EXPECT_EQ(CompareGuid(with(4, 1), with(7, 1)), 1);    // second field before third
  // Read as little-endian, byte 9 holding 1 is worth 256, which beats 255 in byte 8.
  EXPECT_EQ(CompareGuid(with(9, 1), with(8, 255)), 1);  // bytes 8..9 little-endian
  EXPECT_EQ(CompareGuid(with(8, 1), with(15, 255)), 1);
  EXPECT_EQ(CompareGuid(with(15, 1), with(10, 255)), 1);  // last six: byte 15 first
  EXPECT_EQ(CompareGuid(with(11, 1), with(10, 255)), 1);
}

}  // namespace
}  // namespace cvd
