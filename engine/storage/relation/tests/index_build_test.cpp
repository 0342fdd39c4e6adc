// Index creation and builds on the in-memory relation with real index
// files: order and key count of a large build, refusals that leave nothing
// behind, temporary names that skip existing files.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "engine/foundation/files/file_system.h"
#include "engine/foundation/session/bookmark_list.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd::test {
namespace {

// A relation with a number and a name column, registered under handle 3 so that the coder can
// resolve the column names in index texts. The access mode kamRights is needed to create named
// indexes; the tests switch to kamInsert to see that refused.
class IndexBuildTest : public ::testing::Test, protected TDoublesEnvironment {
 protected:
  IndexBuildTest() {
    relation = std::make_unique<TMemoryRelation>(*services, 4, "Kunden.dat");
    relation->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Nr", 0u, ctLongInt));
    relation->AddColumnPrototype(std::make_unique<TCvdStringColumnDef>("Name", 20, 0u, ctString));
    EXPECT_EQ(relation->Open(false), 0);
    relation->SetAccessMode(kamRights);
    session->Register(3, *relation);
  }
  ~IndexBuildTest() override { relation.reset(); }

  // The fixed seed gives the same records in every run. Nr lies between 0 and distinct - 1 and
  // Name is N with one of 26 letters, so larger counts are sure to contain equal keys.
  void Fill(int count, int distinct) {
    std::mt19937 random(133);
    std::vector<uint8_t> record(relation->GetRecordSize());
    for (int i = 0; i < count; ++i) {
      relation->InitRecord(record.data());
      TCvdVariant v;
      SetVariantInteger(v, false, static_cast<int64_t>(random() % static_cast<unsigned>(distinct)));
      ASSERT_EQ(relation->SetColumnValue(record.data(), 1, v), 0);
      SetVariantString(v, u"N" + std::u16string(1, char16_t(u'a' + random() % 26)), false);
      ASSERT_EQ(relation->SetColumnValue(record.data(), 2, v), 0);
      relation->AppendRecord(record.data());
    }
  }

  // Asks the relation for the file name, so the tests don't depend on how it is formed from the
  // index name.
  bool FileExists(const std::string& indexName) {
    std::string file;
    relation->GetIndexFileName(indexName, file);
    return relation->GetFileSystem(0)->FileExists(file);
  }

  std::unique_ptr<TMemoryRelation> relation;
};

TEST_F(IndexBuildTest, ALargeBuildIsOrderedAndCountsEveryRecord) {
  const int count = 200000;
  Fill(count, 1000);
  int calls = 0;
  int32_t last = -1;
  // Every name starts with N, so the first key field, cut to one character, is equal in all
  // records. The order rests on Nr, and with 1000 values for 200000 records on the handling of
  // ties.
  const int16_t slot = relation->CreateIndexByText(
      "ByName", "-Name:1, Nr",
      [&](int32_t done, int32_t total) {
        ++calls;
        // Progress runs over twice the record count and may stand still but never go back. It
        // starts from -1 so that a first report of 0 passes.
        EXPECT_EQ(total, 2 * count);
        EXPECT_GE(done, last);
        last = done;
      },
      0, false);
  ASSERT_GE(slot, 0) << services->ErrorText();
  TCvdIndexFile& index = *relation->GetIndex(slot);
  EXPECT_TRUE(index.IsOpened());
  EXPECT_EQ(index.ReadKeyCount(), count);
  int32_t keys = 0;
  int32_t errors = 0;
  // Walks the tree and counts its keys, independently of the key count read from the index above.
  index.Tree().CheckOrder(keys, errors);
  EXPECT_EQ(keys, count);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(last, 2 * count);
  // For 400000 steps only about a hundred calls are allowed, so the callback must not run for each
  // record.
  EXPECT_LE(calls, 105);
  // Index names are found without regard to case.
  EXPECT_EQ(relation->FindIndex("byname"), slot);
  EXPECT_TRUE(FileExists("ByName"));
}

TEST_F(IndexBuildTest, RefusalsLeaveNoSlotAndNoFile) {
  Fill(50, 10);
  // 50 records share at most 10 values of Nr, so a unique index must meet a duplicate. The build
  // then fails with -30, and neither the file nor the slot may remain, or the name would stay
  // taken.
  EXPECT_EQ(relation->CreateIndexByText("Eindeutig", "Nr", nullptr, 0, true), -30);
  EXPECT_EQ(services->ErrorCode(), -30);
  EXPECT_EQ(services->ErrorText().find("Nr") != std::string::npos, true);
  EXPECT_FALSE(FileExists("Eindeutig"));
  EXPECT_EQ(relation->FindIndex("Eindeutig"), -6);
  // Names that could lead to another directory or drive, that hold a control character or are
  // empty are refused with -176. A last index number of -1 shows that no slot was taken.
  for (const char* bad : {"..\\x", "a/b", "x:y", "ctl\x07", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(relation->CreateIndexByText(bad, "Nr", nullptr, 0, false), -176);
    EXPECT_EQ(relation->GetLastIndexNo(), -1);
  }
  relation->SetAccessMode(kamInsert);
  EXPECT_EQ(relation->CreateIndexByText("ByNr", "Nr", nullptr, 0, false), -149);
  relation->SetAccessMode(kamRights);
  EXPECT_EQ(relation->CreateIndexByText("ByNr", "Nr", nullptr, 0, false), 0);
  // The name differs from the existing one only in case, so it counts as a duplicate and gives
  // -23.
  EXPECT_EQ(relation->CreateIndexByText("BYNR", "Name", nullptr, 0, false), -23);
}

TEST_F(IndexBuildTest, TemporaryIndexesSkipExistingFiles) {
  Fill(10, 5);
  ThvFileSystem& files = *relation->GetFileSystem(0);
  // These files exist on disk but belong to no index slot. The search for a free name must
  // therefore look at the file system and not just at the relation's own indexes.
  for (const char* name : {"tmp001", "tmp002"}) {
    std::string file;
    relation->GetIndexFileName(name, file);
    const int32_t handle = files.CreateFile(file);
    ASSERT_GE(handle, 0);
    files.CloseFile(handle);
  }
  TCvdIndexFields fields;
  ASSERT_EQ(relation->CompileIndexFieldsText("Nr", fields), 0);
  relation->SetAccessMode(kamInsert);  // temporary indexes need no restructure right
  const int16_t slot = relation->CreateTempIndex(fields, false);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(relation->GetIndex(slot)->Name(), "tmp003");
}

// With no records even a unique index succeeds. The callback still comes twice, each time with 0
// of 0, so a caller that computes a percentage must be ready for a total of zero.
TEST_F(IndexBuildTest, AnEmptyRelationBuildsAnEmptyIndex) {
  std::vector<std::pair<int32_t, int32_t>> calls;
  const int16_t slot = relation->CreateIndexByText(
      "Leer", "Nr", [&](int32_t d, int32_t t) { calls.emplace_back(d, t); }, 0, true);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(calls, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {0, 0}}));
  EXPECT_EQ(relation->GetIndex(slot)->ReadKeyCount(), 0);
}

}  // namespace
}  // namespace cvd::test

namespace cvd::test {
namespace {

// Both index files are deleted, but only the index named with sys_ comes back when it is opened.
// The user's index answers false with error -95.
TEST_F(IndexBuildTest, AMissingSystemIndexIsRebuiltOnFirstUse) {
  Fill(500, 50);
  const int16_t system = relation->CreateIndexByText("sys_Id", "Nr", nullptr, 0, false);
  const int16_t user = relation->CreateIndexByText("ByName", "Name", nullptr, 0, false);
  ASSERT_GE(system, 0);
  ASSERT_GE(user, 0);
  for (int16_t slot : {system, user}) {
    TCvdIndexFile& index = *relation->GetIndex(slot);
    // The index is closed before its file is deleted, so the later open really has to look for the
    // file.
    index.Close();
    ASSERT_TRUE(relation->GetFileSystem(0)->DeleteFile(index.FileName()));
  }
  EXPECT_TRUE(relation->EnsureIndexOpen(system, true));
  TCvdIndexFile& rebuilt = *relation->GetIndex(system);
  EXPECT_EQ(rebuilt.ReadKeyCount(), 500);
  int32_t keys = 0;
  int32_t errors = 0;
  rebuilt.Tree().CheckOrder(keys, errors);
  EXPECT_EQ(keys, 500);
  EXPECT_EQ(errors, 0);
  EXPECT_TRUE(FileExists("sys_Id"));
  // Nothing of the temporary file is left beside it.
  ThvFindFileRec rec;
  int found = 0;
  // FindClose belongs only to a search that found something, so the loop and the close both stand
  // inside the condition.
  if (relation->GetFileSystem(0)->FindFirst("*.$*", 0, rec)) {
    do ++found;
    while (relation->GetFileSystem(0)->FindNext(rec));
    relation->GetFileSystem(0)->FindClose(rec);
  }
  EXPECT_EQ(found, 0);

  EXPECT_FALSE(relation->EnsureIndexOpen(user, false));
  EXPECT_EQ(services->ErrorCode(), -95);
  std::string text;
  // The key definition is still known after the rebuild.
  relation->GetIndexFieldsText(system, true, text, 1, false);
  EXPECT_EQ(text, "Nr");
}

}  // namespace
}  // namespace cvd::test

namespace cvd::test {
namespace {

TEST_F(IndexBuildTest, LookupsFindByKeyAndKeepListsInIndexOrder) {
  Fill(300, 20);
  const int16_t slot = relation->CreateIndexByText("ByNr", "Nr", nullptr, 0, false);
  ASSERT_GE(slot, 0);
  std::vector<uint8_t> record(relation->GetRecordSize());
  ASSERT_EQ(relation->ReadRecord(17, record.data()), 0);
  int32_t nr = 0;
  ASSERT_TRUE(relation->GetIntegerValue(record.data(), 1, nr));
  // With 300 records and 20 values of Nr several records share a key, so the record found need not
  // be 17. That is why the test compares the Nr values and not the record numbers.
  const int32_t found = relation->FindRecordByKey(record.data(), slot);
  ASSERT_GT(found, 0);
  std::vector<uint8_t> other(record.size());
  ASSERT_EQ(relation->ReadRecord(found, other.data()), 0);
  int32_t foundNr = -1;
  relation->GetIntegerValue(other.data(), 1, foundNr);
  EXPECT_EQ(foundNr, nr);
  TCvdVariant v;
  // Fill made only values from 0 to 19, so 999 can't be found and the answer is 0. Only the buffer
  // changes; the stored record keeps its value.
  SetVariantInteger(v, false, 999);
  ASSERT_EQ(relation->SetColumnValue(record.data(), 1, v), 0);
  EXPECT_EQ(relation->FindRecordByKey(record.data(), slot), 0);

  // Every record inserted in a shuffled order comes out by (Nr, record
  // number).
  TCvdBookmarkList list;
  std::vector<int32_t> order(300);
  std::iota(order.begin(), order.end(), 1);
  // The shuffle makes InsertSorted place records at the front, in the middle and at the end of the
  // list. The fixed seed keeps the order the same in every run.
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (int32_t r : order) ASSERT_EQ(relation->InsertSorted(r, list, slot), 0);
  std::vector<std::pair<int32_t, int32_t>> expected;
  for (int32_t r = 1; r <= 300; ++r) {
    relation->ReadRecord(r, record.data());
    relation->GetIntegerValue(record.data(), 1, nr);
    // Pairs compare by their first member and then by the second, so sorting them gives the order
    // by Nr with the record number as tie-break.
    expected.emplace_back(nr, r);
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(list.UsedCount(), 300);
  for (int32_t i = 0; i < 300; ++i) EXPECT_EQ(list.GetItem(i), expected[size_t(i)].second) << i;
  // The lookups and insertions must have given back each read lock they took.
  EXPECT_EQ(relation->ReadLockCount(), 0);
}

}  // namespace
}  // namespace cvd::test

namespace cvd::test {
namespace {

TEST_F(IndexBuildTest, ObsoleteTemporaryIndexesGiveWayWhenTheSlotsAreFull) {
  Fill(5, 5);
  TCvdIndexFields fields;
  ASSERT_EQ(relation->CompileIndexFieldsText("Nr", fields), 0);
  const int16_t user = relation->CreateIndexByText("ByNr", "Nr", nullptr, 0, false);
  ASSERT_EQ(user, 0);
  EXPECT_EQ(relation->CanRemoveIndex(user), 0);
  // Each temporary index takes one slot, so the loop ends when none is free. The assertion stops
  // it if a creation fails, which would otherwise make it run forever.
  while (relation->FirstFreeIndexSlot() >= 0)
    ASSERT_GE(relation->CreateTempIndex(fields, false), 0);
  EXPECT_EQ(relation->GetLastIndexNo(), relation->IndexSlotCount() - 1);
  // No slot is free: the temporary indexes go, the user index stays.
  const int16_t slot = relation->CreateIndexByText("ByName", "Name", nullptr, 0, false);
  // Slot 0 still belongs to the user index, so the new one takes slot 1. With 1 also being the
  // last index number, all temporary indexes must be gone.
  EXPECT_EQ(slot, 1);
  EXPECT_EQ(relation->FindIndex("ByNr"), 0);
  EXPECT_EQ(relation->GetLastIndexNo(), 1);
  relation->SetAccessMode(kamInsert);
  EXPECT_EQ(relation->CanRemoveIndex(user), -34);
}

}  // namespace
}  // namespace cvd::test

namespace cvd::test {
namespace {

// Builds of random records where NULLs, equal values and equal prefixes
// make the ties count: the build writes the keys in the order of the
// index's comparison (it refuses keys that do not ascend under it), the
// tree keeps every rule with its nodes about nine tenths full, and a build
// whose keys go through many sorted runs on disk writes the same file as
// one sorted in memory.
class IndexBuildBytesTest : public ::testing::Test, protected TDoublesEnvironment {
 protected:
  // Creates a relation at the given level and fills it with random records. The seed is fixed, so
  // a failure can be repeated. Null values are made only from level 4 on, where the columns carry
  // the nullable flags.
  std::unique_ptr<TMemoryRelation> Filled(uint16_t level, int count) {
    const uint32_t nullable = level >= 4 ? (kcfNullIndicator | kcfNullable) : 0u;
    auto r = std::make_unique<TMemoryRelation>(*services, level, "Bytes.dat");
    r->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Nr", nullable, ctLongInt));
    r->AddColumnPrototype(std::make_unique<TCvdStringColumnDef>("Name", 20, nullable, ctString));
    r->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Datum", nullable, ctDate));
    r->AddColumnPrototype(std::make_unique<TCvdColumnDef>("Menge", nullable, ctFloat));
    EXPECT_EQ(r->Open(false), 0);
    r->SetAccessMode(kamRights);
    // The session's coder reads key texts of registered relations only.
    session->Register(level, *r);
    std::mt19937 random(1812);
    std::vector<uint8_t> record(r->GetRecordSize());
    // Upper and lower case pairs, umlauts and a blank make keys that differ in bytes but may stand
    // close together in the index order. There are nine letters, and the remainder by 9 below
    // leaves out the terminating zero.
    const char16_t letters[] = u"aAbB\u00e4\u00c4zZ ";
    for (int i = 0; i < count; ++i) {
      r->InitRecord(record.data());
      TCvdVariant v;
      // About one record in 16 gets a null Nr. At level 3 the condition stops before calling
      // random(), so the two levels work with different sequences.
      const bool nulls = level >= 4 && random() % 16 == 0;
      if (nulls) {
        SetVariantNull(v);
      } else {
        SetVariantInteger(v, false, static_cast<int32_t>(random() % 4000) - 2000);
      }
      EXPECT_EQ(r->SetColumnValue(record.data(), 1, v), 0);
      std::u16string name;
      // The length is drawn once, from 0 to 20, so empty names and names that fill the column both
      // occur.
      for (size_t k = random() % 21; k > 0; --k) name += letters[random() % 9];
      SetVariantString(v, name, false);
      EXPECT_EQ(r->SetColumnValue(record.data(), 2, v), 0);
      // A null date occurs only together with a null Nr, in about half of those records, so there
      // are keys with one null field and keys with two.
      if (nulls && random() % 2 == 0) {
        SetVariantNull(v);
      } else {
        SetVariantDate(v, 730000 + static_cast<int32_t>(random() % 900));
      }
      EXPECT_EQ(r->SetColumnValue(record.data(), 3, v), 0);
      // Values run from -125 to 125 in steps of an eighth, which a double holds exactly, so equal
      // amounts are equal bit for bit.
      SetVariantFloat(v, false, mtFloat, (static_cast<double>(random() % 2001) - 1000) / 8);
      EXPECT_EQ(r->SetColumnValue(record.data(), 4, v), 0);
      r->AppendRecord(record.data());
    }
    return r;
  }

  // Reads the complete index file for a byte comparison. If the file can't be opened the failure
  // is recorded and an empty vector returned, so the read is not tried with a bad handle.
  static std::vector<uint8_t> FileBytes(TMemoryRelation& r, int16_t slot) {
    ThvFileSystem& files = *r.GetFileSystem(0);
    const int32_t handle = files.OpenFile(r.GetIndex(slot)->FileName(), fmOpenRead);
    EXPECT_GE(handle, 0);
    if (handle < 0) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(files.GetFileSize(handle)));
    EXPECT_EQ(files.ReadFile(handle, bytes.data(), 0, static_cast<int32_t>(bytes.size())),
              static_cast<int32_t>(bytes.size()));
    files.CloseFile(handle);
    return bytes;
  }
};

TEST_F(IndexBuildBytesTest, BuildsInMemoryAndThroughRunsWriteTheSameSoundTree) {
  struct TCase {
    uint16_t level;
    const char* fields;
  };
  // The cases mix ascending and descending fields, shortened names and different column types.
  // Each list runs only on the relation of its own level.
  const TCase cases[] = {
      {4, "Nr, Name"},     {4, "-Nr, Datum"},   {4, "Name:6, -Datum"}, {4, "Datum, Menge"},
      {4, "-Menge, Name"}, {3, "Nr, Name"},     {3, "-Name:4, Nr"},    {3, "Datum, -Menge"},
  };
  const int count = 60000;
  for (uint16_t level : {4, 3}) {
    auto relation = Filled(level, count);
    int n = 0;
    for (const TCase& c : cases) {
      if (c.level != level) continue;
      SCOPED_TRACE(std::string(c.fields) + " level " + std::to_string(level));
      std::vector<std::vector<uint8_t>> files;
      // The first limit is 64 MiB, the second 16 KiB. Even at four bytes a key, 60000 keys need
      // 240000 bytes, so the second build can't hold them at once and has to go through sorted
      // runs on disk.
      for (const size_t memory : {size_t{64} << 20, size_t{16} << 10}) {
        relation->SetIndexBuildMemory(memory);
        // Each build gets a new name, since the index built before still holds its slot and its
        // file.
        const int16_t slot = relation->CreateIndexByText("Bytes" + std::to_string(++n), c.fields,
                                                         nullptr, 0, false);
        ASSERT_GE(slot, 0) << services->ErrorText();
        TCvdIndexFile& index = *relation->GetIndex(slot);
        EXPECT_EQ(index.ReadKeyCount(), count);
        const TCvdBTree::TShape shape = index.Tree().Shape();
        ASSERT_EQ(shape.Fault, "");
        ASSERT_FALSE(shape.Entries.empty());
        // Inner nodes hold keys of their own, so the entries of all tree levels together make the
        // record count. The int64_t start value sets the type in which the sum is kept.
        EXPECT_EQ(std::accumulate(shape.Entries.begin(), shape.Entries.end(), int64_t{0}), count);
        // The last level is the leaves: their entries divided by the most that so many nodes could
        // hold. Nodes packed full would give 1.0 and nodes split in half about 0.5; both fall
        // outside the limits below.
        const double leafFill = static_cast<double>(shape.Entries.back()) /
                                static_cast<double>(shape.Nodes.back() * index.Tree().MaxEntries());
        EXPECT_GT(leafFill, 0.85);
        EXPECT_LE(leafFill, 0.9);
        // Closed before its bytes are read, so FileBytes opens a file that the index is no longer
        // using.
        index.Close();
        files.push_back(FileBytes(*relation, slot));
      }
      // Equal bytes mean that ties were resolved in the same way on both paths. A merge that mixed
      // up records with equal keys could pass the order checks above but not this one.
      EXPECT_EQ(files[0], files[1]);
    }
  }
}

}  // namespace
}  // namespace cvd::test
