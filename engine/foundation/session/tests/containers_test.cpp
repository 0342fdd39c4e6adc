/*
 * Exercises the bookmark list, the text chunk functions, the dynamic array and the linked list
 * through their public calls, each test on containers of its own. The bookmark tests build on one
 * convention: a deleted record leaves a 0 in its place, and zeros at the end are dropped. Small
 * cases fix the exact positions, then a random run compares the list with a plain vector that
 * follows the same convention. The remaining tests check the limits: piece length, index ranges,
 * and the position past the last item.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "engine/foundation/base/object_list.h"
#include "engine/foundation/containers/bit_array.h"
#include "engine/foundation/containers/double_linked_list.h"
#include "engine/foundation/containers/dyn_array.h"
#include "engine/foundation/session/bookmark_list.h"
#include "engine/foundation/session/text_chunks.h"

namespace cvd {
namespace {

// Reads by raw position, so a hole shows up as 0 and the positions after it stay visible to the
// comparison.
std::vector<int32_t> Entries(const TCvdBookmarkList& list) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < list.UsedCount(); ++i) out.push_back(list.GetItem(i));
  return out;
}

TEST(BookmarkList, HolesKeepPositionsAndTrailingHolesGo) {
  TCvdBookmarkList list(1);
  for (int32_t r : {5, 7, 9}) list.Add(r);
  // The last entry goes, so no hole is left behind and both counts drop to 2.
  list.Delete(2);
  EXPECT_EQ(list.UsedCount(), 2);
  EXPECT_EQ(list.LiveCount(), 2);

  list.Clear();
  for (int32_t r : {5, 7, 9}) list.Add(r);
  // Leaves {0, 7, 9}: three positions in use, the first live one at 1 with nothing live before it.
  list.Delete(0);
  EXPECT_EQ(list.UsedCount(), 3);
  EXPECT_EQ(list.FirstIndex(), 1);
  EXPECT_EQ(list.PriorIndex(1), -1);
  EXPECT_EQ(list.NextIndex(1), 2);
  EXPECT_EQ(list.NextIndex(3), -1);
  list.Delete(0);  // a hole stays a hole
  // Past the end: Delete ignores such an index, where GetItem and SetItem throw.
  list.Delete(17);
  EXPECT_EQ(list.LiveCount(), 2);
  EXPECT_TRUE(list.IsConsistent());

  list.Clear();
  for (int32_t r : {5, 7}) list.Add(r);
  // A record that is present is taken out and leaves a hole; one that is absent, like 3 below, is
  // appended.
  list.Toggle(5);
  EXPECT_EQ(Entries(list), (std::vector<int32_t>{0, 7}));
  list.Pack();
  EXPECT_EQ(Entries(list), (std::vector<int32_t>{7}));
  list.Toggle(3);
  EXPECT_EQ(Entries(list), (std::vector<int32_t>{7, 3}));

  list.Clear();
  for (int32_t r : {5, 8, 9}) list.Add(r);
  // Leaves {5, 0, 9}. Ordinal counts live entries only, so 9 at position 2 has ordinal 1.
  list.Delete(1);
  EXPECT_EQ(list.Ordinal(9), 1);
  EXPECT_EQ(list.Ordinal(8), -1);
  EXPECT_EQ(list.Remove(8), -1);
  // Position 1 does hold a 0, but a hole is never found as a record.
  EXPECT_EQ(list.IndexOf(0), -1);
}

TEST(BookmarkList, IndexesAreRangeChecked) {
  TCvdBookmarkList list;
  list.Add(4);
  EXPECT_THROW(list.GetItem(1), EhvListError);
  EXPECT_THROW(list.GetItem(-1), EhvListError);
  EXPECT_THROW(list.SetItem(1, 3), EhvListError);
  // With one entry, 1 is the highest index Insert takes, which appends; 2 would leave a gap.
  EXPECT_THROW(list.Insert(2, 3), EhvListError);
  list.Insert(1, 6);
  list.Insert(0, 2);
  EXPECT_EQ(Entries(list), (std::vector<int32_t>{2, 4, 6}));
  list.SetItem(2, 0);  // the counts follow a live entry turned into a hole
  EXPECT_EQ(Entries(list), (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(list.LiveCount(), 2);
  // Adding 0 would be a hole at the end, so the list does not grow.
  list.Add(0);
  EXPECT_EQ(list.UsedCount(), 2);
  EXPECT_TRUE(list.IsConsistent());
}

// The seed is fixed, so a failure repeats with the same step number. Every change is made to both
// the list and the model, and the model's size bounds the random indexes, so the two must stay
// equal in length for the run to make sense.
TEST(BookmarkList, RandomOperationsMatchAModel) {
  std::mt19937 rng(42);
  TCvdBookmarkList list;
  std::vector<int32_t> model;  // 0 is a hole
  auto modelIndexOf = [&](int32_t r) {
    auto it = std::find(model.begin(), model.end(), r);
    return it == model.end() ? -1 : static_cast<int32_t>(it - model.begin());
  };
  auto trim = [&] {
    while (!model.empty() && model.back() == 0) model.pop_back();
  };
  for (int step = 0; step < 6000; ++step) {
    // Records are 1 to 300, never 0, which marks a hole. The narrow range makes duplicates common,
    // so Toggle and IndexOf must agree with the model on the first match.
    const int32_t r = static_cast<int32_t>(rng() % 300) + 1;
    switch (rng() % 8) {
      case 0:
      case 1:
      case 2:
        list.Add(r);
        model.push_back(r);
        break;
      case 3:
        list.Toggle(r);
        if (int32_t i = modelIndexOf(r); i >= 0) {
          model[i] = 0;
          trim();
        } else {
          model.push_back(r);
        }
        break;
      case 4: {
        if (model.empty()) break;
        const int32_t i = static_cast<int32_t>(rng() % model.size());
        list.Delete(i);
        model[i] = 0;
        trim();
        break;
      }
      case 5: EXPECT_EQ(list.IndexOf(r), modelIndexOf(r)); break;
      case 6:
        // Packing and sorting are kept rare so that holes and disorder can build up between them.
        if (rng() % 50 == 0) {
          list.Pack();
          std::erase(model, 0);
        } else if (rng() % 50 == 0) {
          list.Sort();
          // Zeros sort before all records, so the list's Sort has to gather its holes at the
          // front.
          std::sort(model.begin(), model.end());
        }
        break;
      case 7: {
        // The extra 1 lets the index equal the size, which covers inserting at the end and into an
        // empty list.
        const int32_t i = static_cast<int32_t>(rng() % (model.size() + 1));
        list.Insert(i, r);
        model.insert(model.begin() + i, r);
        break;
      }
    }
    if (step % 500 == 0) {
      ASSERT_TRUE(list.IsConsistent()) << step;
      ASSERT_EQ(Entries(list), model) << step;
    }
  }
  EXPECT_EQ(Entries(list), model);
  EXPECT_TRUE(list.IsConsistent());

  std::vector<int32_t> live(static_cast<size_t>(list.LiveCount()));
  EXPECT_EQ(list.CopyLiveTo(live), list.LiveCount());
  std::vector<int32_t> modelLive = model;
  std::erase(modelLive, 0);
  EXPECT_EQ(live, modelLive);

  TCvdBookmarkList copy;
  copy.Assign(list);
  // Assign takes over live entries only, hence the comparison with the model without its holes.
  EXPECT_EQ(Entries(copy), modelLive);
}

TEST(BookmarkList, FromBitArray) {
  TCvdBitArray bits(20, false);
  // Bit n becomes record n + 1, so bits 0, 7, 8 and 19 give 1, 8, 9 and 20; the earlier 99 is
  // replaced.
  for (int bit : {0, 7, 8, 19}) bits.Include(bit);
  TCvdBookmarkList list;
  list.Add(99);
  list.AssignFromBitArray(bits);
  EXPECT_EQ(Entries(list), (std::vector<int32_t>{1, 8, 9, 20}));
  EXPECT_TRUE(list.IsConsistent());
}

TEST(BookmarkList, SortsLongSortedListsQuickly) {
  TCvdBookmarkList list;
  for (int32_t r = 1; r <= 200'000; ++r) list.Add(r);
  // Index 10 holds record 11. Sorting moves its hole to position 0, so records 1 to 10 sit at
  // their own number and later ones at one less: 199,999 is found at 199,998.
  list.Delete(10);
  list.Sort();
  EXPECT_EQ(list.GetItem(0), 0);
  EXPECT_EQ(list.GetItem(1), 1);
  EXPECT_EQ(list.IndexOf(199'999), 199'998);
  list.Toggle(100'000);
  EXPECT_EQ(list.IndexOf(100'000), -1);
  EXPECT_EQ(list.LiveCount(), 199'998);
}

struct ChunkCase {
  const char* name;
  std::string text;
  TCvdTextChunkList chunks;
};

TEST(TextChunks, SplitAndJoin) {
  const std::string x255(255, 'x');
  // A piece holds at most 255 characters, so 300 split into 255 and 45. The kind says what
  // followed the piece: nothing, a line end, or a blank that is left out of both pieces. A line
  // end right after a full piece belongs to that piece and adds no empty one.
  const std::vector<ChunkCase> cases = {
      {"empty", "", {}},
      {"long line at the end",
       std::string(300, 'a'),
       {{std::string(255, 'a'), tckCut}, {std::string(45, 'a'), tckCut}}},
      {"long line with a break",
       std::string(300, 'a') + "\r\n",
       {{std::string(255, 'a'), tckCut}, {std::string(45, 'a'), tckLineEnd}}},
      {"mixed line ends", "a\r\nb\rc", {{"a", tckLineEnd}, {"b", tckLineEnd}, {"c", tckCut}}},
      {"lone LF and empty line", "a\n\nb", {{"a", tckLineEnd}, {"", tckLineEnd}, {"b", tckCut}}},
      {"cut before a blank", x255 + " rest", {{x255, tckBlank}, {"rest", tckCut}}},
      {"line end after a full piece", x255 + "\r\nz", {{x255, tckLineEnd}, {"z", tckCut}}},
  };
  for (const ChunkCase& c : cases) {
    const TCvdTextChunkList chunks = TextToChunks(c.text);
    EXPECT_EQ(chunks, c.chunks) << c.name;
    std::string joined;
    ChunksToText(chunks, joined);
    EXPECT_EQ(ChunksTextLength(chunks), joined.size()) << c.name;
    // Joining writes every line end as CR LF; splitting the result again
    // gives the same pieces.
    EXPECT_EQ(TextToChunks(joined), chunks) << c.name;
  }

  const TCvdTextChunkList chunks = TextToChunks("ab\r\ncd");
  EXPECT_EQ(ChunkCount(chunks), 2);
  // Pieces are numbered from 1; a number outside the list gives an empty text.
  EXPECT_EQ(ChunkText(chunks, 2), "cd");
  EXPECT_EQ(ChunkText(chunks, 3), "");
  EXPECT_EQ(ChunkText(chunks, 0), "");
  // Room for four characters and the terminating zero, so the text is cut after the line end.
  char buffer[5];
  ChunksToBuffer(chunks, buffer);
  EXPECT_STREQ(buffer, "ab\r\n");
  char big[16];
  ChunksToBuffer(chunks, big);
  EXPECT_STREQ(big, "ab\r\ncd");
}

int CompareInts(const void* item, const void* key) {
  int32_t a;
  int32_t b;
  std::memcpy(&a, item, 4);
  std::memcpy(&b, key, 4);
  // Gives -1, 0 or 1 without the overflow that a plain subtraction could run into.
  return (a > b) - (a < b);
}

TEST(DynArray, SortedLookupAndDuplicates) {
  TDynArray array(0, 4);
  array.Sorted = true;
  array.Compare = CompareInts;
  for (int32_t v : {10, 20, 30, 40, 50}) array.Add(&v);
  EXPECT_EQ(array.Capacity(), 8);
  const int32_t twenty = 20;
  try {
    array.Add(&twenty);
    FAIL();
  } catch (const EhvListError& e) {
    EXPECT_STREQ(e.what(), "Duplicates not allowed.");
  }
  EXPECT_EQ(array.Count(), 5);

  int32_t index = -1;
  const int32_t probe = 35;
  // A failed search still answers where the key belongs: 35 goes before 40, at index 3.
  EXPECT_FALSE(array.Find(index, &probe));
  EXPECT_EQ(index, 3);
  EXPECT_TRUE(array.Find(index, &twenty));
  EXPECT_EQ(index, 1);

  array.AllowDuplicates = true;
  array.Add(&twenty);
  EXPECT_EQ(array.Count(), 6);

  array.Sorted = false;
  // Without sorting there is no such place, and a miss answers the count, 6.
  EXPECT_FALSE(array.Find(index, &probe));
  EXPECT_EQ(index, 6);
  EXPECT_EQ(array.IndexOf(&twenty), 1);

  array.Delete(0);
  const int32_t five = 5;
  array.Insert(0, &five);
  int32_t out = 0;
  array.GetItem(0, &out);
  EXPECT_EQ(out, 5);
  EXPECT_THROW(array.GetItem(6, &out), EhvListError);
  EXPECT_THROW(array.ItemPointer(-1), EhvListError);
  EXPECT_THROW(array.SetItem(6, &out), EhvListError);
  EXPECT_THROW(array.Insert(7, &out), EhvListError);
  const int32_t empty = array.AddEmpty();
  std::memcpy(&out, array.ItemPointer(empty), 4);
  EXPECT_EQ(out, 0);
}

bool ByFirstByte(void*, const void* a, const void* b) {
  // True only when b must come before a. Equal first bytes give false, which lets the sort keep
  // their order.
  return *static_cast<const uint8_t*>(b) < *static_cast<const uint8_t*>(a);
}

TEST(DoubleLinkedList, MovesInsertsAndSortsStably) {
  TDoubleLinkedList list(2);
  // The second byte numbers the items that share a first byte, so the order after sorting shows
  // whether it was stable.
  const uint8_t items[][2] = {{3, 0}, {1, 0}, {3, 1}, {2, 0}, {1, 1}};
  for (const auto& item : items) list.Insert(item);
  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(list.Position(), 5);
  EXPECT_EQ(list.Current(), nullptr);

  list.Last();
  list.Next();
  EXPECT_EQ(list.Position(), 5);
  EXPECT_EQ(list.Current(), nullptr);
  // The position past the end belongs to the cycle: Next goes from 5 to 0, and Prior from 0 back
  // to 5.
  list.Next();
  EXPECT_EQ(list.Position(), 0);
  EXPECT_EQ(list.Current()[0], 3);
  list.Prior();
  EXPECT_EQ(list.Position(), 5);
  list.Prior();
  EXPECT_EQ(list.Position(), 4);

  list.MoveTo(2);
  EXPECT_EQ(list.Current()[1], 1);
  const uint8_t inserted[2] = {9, 9};
  // Inserts before the current item, which stays current and moves from position 2 to 3.
  list.Insert(inserted);
  EXPECT_EQ(list.Position(), 3);
  EXPECT_EQ(list.Current()[1], 1);
  list.Prior();
  EXPECT_EQ(list.Current()[0], 9);
  // The item after the deleted one becomes current.
  list.DeleteCurrent();
  EXPECT_EQ(list.Current()[0], 3);

  list.Sort(ByFirstByte, nullptr);
  EXPECT_EQ(list.Position(), 0);
  std::vector<std::pair<int, int>> order;
  for (list.First(); list.Current(); list.Next())
    order.emplace_back(list.Current()[0], list.Current()[1]);
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}, {2, 0}, {3, 0}, {3, 1}}));

  list.Clear();
  EXPECT_TRUE(list.IsEmpty());
  list.Last();
  EXPECT_EQ(list.Position(), 0);
}

}  // namespace
}  // namespace cvd
