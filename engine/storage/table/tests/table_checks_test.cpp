// The integrity check of a table on damaged fixtures: a level-5 table with
// a memo, a blob and a name index, written through the file layers and then
// damaged through them or byte by byte on disk; one row per damage with the
// findings the report relation receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/table/tests/peer/check_report.h"
#include "engine/storage/tablefile/blob_file.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/testing/file_bytes.h"
#include "engine/storage/testing/table/table_session.h"

namespace cvd::test {
namespace {

constexpr int kRecords = 200;  // a name index of two levels
constexpr int kNameColumn = 2;
constexpr int kMemoColumn = 3;
constexpr int kBlobColumn = 4;

std::string NameOf(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "Name %03d", n);
  return text;
}

// Blobs of one and two blocks, among them the lengths around the first
// block's capacity (the block size - 8: the length sits beside the link).
size_t BlobLength(int n, int32_t blockSize) {
  if (n == 1) return static_cast<size_t>(blockSize) - 7;
  if (n == 3) return static_cast<size_t>(blockSize) - 8;
  return n % 2 == 0 ? static_cast<size_t>(blockSize) + 900 : 100;
}

// The table under check and the helpers that damage it.
class TCheckFixture {
 public:
  // Records 1..kRecords with names, memos of 1 to 3 blocks and blobs of 1
  // or 2 blocks (BlobLength); a freed 3-block memo chain on the free list; the name
  // index "ByName" (slot 2) beside "sys_Inr".
  void Build(bool withStorage, int records = kRecords) {
    std::vector<TColumnDesc> columns{{"Nummer", ctAutoInc, 0, 0, ""},
                                     {"Name", ctString, 20, 0, ""}};
    if (withStorage) {
      columns.push_back({"Notiz", ctMemo, 0, 0, ""});
      columns.push_back({"Bild", ctBlob, 0, 0, ""});
    }
    ASSERT_EQ(session.Create("Artikel.dat", 5, columns), 0) << session.Services().ErrorText();
    table = session.Open("Artikel.dat");
    ASSERT_NE(table, nullptr) << session.Services().ErrorText();
    ASSERT_EQ(table->BeginWrite(), 0);
    std::vector<uint8_t> record(table->GetRecordSize(), 0);
    int32_t spare = 0;
    for (int n = 1; n <= records; ++n) {
      std::fill(record.begin(), record.end(), 0);
      table->DataFile().SetAutoIncValue(record.data(), n);
      table->PutStringValue(record.data(), kNameColumn, false, NameOf(n));
      if (withStorage) {
        const int32_t memo = table->MemoFile()->WriteValue(
            0, std::string(static_cast<size_t>(n % 3) * 250 + 10, 'm'));
        ASSERT_GT(memo, 0);
        memos.push_back(memo);
        table->PutBlockNumber(record.data(), kMemoColumn, memo);
        const int32_t blob = table->BlobFile()->WriteValue(
            0, std::string(BlobLength(n, table->BlobFile()->BlockSize()), 'b'));
        ASSERT_GT(blob, 0);
        blobs.push_back(blob);
        table->PutBlockNumber(record.data(), kBlobColumn, blob);
        if (n == records / 2) {
          spare = table->MemoFile()->WriteValue(0, std::string(600, 's'));
          ASSERT_GT(spare, 0);
        }
      }
      ASSERT_GT(table->DataFile().AppendRecord(record.data()), 0);
    }
    if (withStorage) {
      ASSERT_GE(table->MemoFile()->DeleteChain(spare), 0);
    }
    ASSERT_EQ(table->EndWrite(), 0);
    ASSERT_EQ(table->CreateIndex("ByName", "Name", nullptr, 0, false), 2)
        << session.Services().ErrorText();
    ASSERT_EQ(table->RebuildIndexes(nullptr), 0) << session.Services().ErrorText();
  }

  void Reopen() {
    session.Drop(*table);
    table = session.Open("Artikel.dat");
    ASSERT_NE(table, nullptr) << session.Services().ErrorText();
  }

  // Closes the table, lets Edit change the bytes of file Name in the
  // table's directory, and opens the table again.
  void DamageOnDisk(const std::string& name, const std::function<void(Bytes&)>& edit) {
    session.Drop(*table);
    Bytes bytes = ReadAll(dir.Native(name));
    edit(bytes);
    WriteAll(dir.Native(name), bytes);
    table = session.Open("Artikel.dat");
    ASSERT_NE(table, nullptr) << session.Services().ErrorText();
  }

  // Runs F inside a write bracket of the open table.
  void Change(const std::function<void()>& f) {
    ASSERT_EQ(table->BeginWrite(), 0);
    f();
    ASSERT_EQ(table->EndWrite(), 0);
  }

  void SetBlock(int32_t recordNo, int column, int32_t block) {
    Change([&] {
      std::vector<uint8_t> record(table->GetRecordSize());
      ASSERT_GE(table->DataFile().ReadRecord(recordNo, record.data()), 0);
      table->PutBlockNumber(record.data(), column, block);
      ASSERT_GE(table->DataFile().WriteRecord(recordNo, record.data()), 0);
    });
  }

  // The key of RecordNo under Name in the name index.
  std::vector<uint8_t> NameKey(int32_t recordNo, const std::string& name) {
    EXPECT_TRUE(table->EnsureIndexOpen(2, false));
    TCvdIndexFile& index = *table->GetIndex(2);
    std::vector<uint8_t> record(table->GetRecordSize(), 0);
    table->PutStringValue(record.data(), kNameColumn, false, name);
    std::vector<uint8_t> key(index.KeySize(), 0);
    table->BuildKey(record.data(), index.Fields(), key.data(), recordNo);
    return key;
  }

  // The free list's last block gets the first free block as its link.
  void CloseFreeList() {
    Change([&] {
      TCvdMemoFile& memo = *table->MemoFile();
      std::vector<uint8_t> block(static_cast<size_t>(memo.BlockSize()));
      int32_t n = memo.FirstFree();
      ASSERT_LE(n, memo.LastBlock());
      for (int steps = 0;; ++steps) {
        ASSERT_LT(steps, 10);
        ASSERT_EQ(memo.ReadBlock(n, block.data()), 0);
        const int32_t link = ThvMemory::ReadInteger(block.data(), 0);
        if (link == memo.LastBlock() + 1) break;
        n = link;
      }
      ThvMemory::WriteInteger(block.data(), 0, memo.FirstFree());
      ASSERT_EQ(memo.WriteBlock(n, block.data()), 0);
    });
  }

  std::vector<std::string> Check(TReportRelation& report) {
    EXPECT_EQ(table->CheckIndexes(report), 0);
    EXPECT_TRUE(table->IsConsistent());
    EXPECT_EQ(table->ReadLockCount(), 0);
    return report.Rows();
  }

  std::vector<std::string> Check() {
    TReportRelation report(session.Services(), 5);
    return Check(report);
  }

  testing_support::TTempDirectory dir;
  TTableSession session{dir.EngineName(), 1};
  TCvdTableRelation* table = nullptr;
  std::vector<int32_t> memos;  // first blocks by record, from record 1
  std::vector<int32_t> blobs;
};

const char kIndexFile[] = "Artikel!ByName.ind";

// Findings of the index "ByName" and of the memo and blob files.
std::string OnIndex(int severity, const std::string& text) {
  return "Artikel|3|ByName|" + std::to_string(severity) + "|" + text;
}
std::string OnFile(const char* file, int severity, const std::string& text) {
  return std::string("Artikel|4|") + file + "|" + std::to_string(severity) + "|" + text;
}

struct TDamageCase {
  const char* Label;
  std::function<void(TCheckFixture&)> Damage;
  std::vector<std::string> Findings;
};

const TDamageCase kDamageCases[] = {
    {"Clean", [](TCheckFixture&) {}, {}},
    {"IndexMissesTheLastKey",
     [](TCheckFixture& f) {
       f.Change([&] {
         std::vector<uint8_t> key = f.NameKey(kRecords, NameOf(kRecords));
         ASSERT_EQ(f.table->GetIndex(2)->DeleteKey(key.data()), 0);
       });
     },
     {OnIndex(2, "Index has wrong number of items"),
      OnIndex(1, "Index does not include all table records"),
      OnIndex(2, "Record 200 - Key cannot be found.")}},
    {"IndexHoldsAKeyMoreThanTheRecords",
     [](TCheckFixture& f) {
       f.Change([&] {
         std::vector<uint8_t> key = f.NameKey(kRecords + 1, "Name 999");
         ASSERT_EQ(f.table->GetIndex(2)->InsertKey(key.data()), 0);
       });
     },
     {OnIndex(2, "Index has wrong number of items"),
      OnIndex(2, "Record 201 - Key points to non-existing record."),
      OnIndex(2, "Index contains loop")}},
    {"StoredKeyCountFarAboveTheKeys",
     [](TCheckFixture& f) {
       f.Change([&] {
         ASSERT_TRUE(f.table->EnsureIndexOpen(2, false));
         // The count of a level-5 index opens its owner data.
         uint8_t count[4];
         ThvMemory::WriteInteger(count, 0, 8388696);
         f.table->GetIndex(2)->Tree().WriteOwnerData(0, count, 4);
       });
       ASSERT_EQ(f.table->GetIndex(2)->ReadKeyCount(), 8388696);
     },
     {OnIndex(2, "Index has wrong number of items")}},
    {"TreeLinksBackToTheRoot",
     [](TCheckFixture& f) {
       f.DamageOnDisk(kIndexFile, [](Bytes& bytes) {
         const int32_t nodeSize = ThvMemory::ReadInteger(bytes.data(), 6);
         ASSERT_GE(nodeSize, 256);
         ASSERT_GE(bytes[14], 2) << "the tree needs an inner root";
         // P0 of the root (page 1) names the root itself.
         ThvMemory::WriteInteger(bytes.data(), static_cast<size_t>(nodeSize), 1);
       });
     },
     {OnIndex(2, "Index ist corrupt")}},
    {"IndexFileIsGone",
     [](TCheckFixture& f) {
       f.session.Drop(*f.table);
       std::filesystem::remove(f.dir.Native(kIndexFile));
       f.table = f.session.Open("Artikel.dat");
       ASSERT_NE(f.table, nullptr);
     },
     {OnIndex(1, "Index cannot be found")}},
    {"UnsortedPairInALeaf",
     [](TCheckFixture& f) {
       f.DamageOnDisk(kIndexFile, [](Bytes& bytes) {
         // Names 2 and 3 change places in every node that holds both (the
         // stale copies a rebuild leaves in free nodes do not matter).
         const int32_t nodeSize = ThvMemory::ReadInteger(bytes.data(), 6);
         const std::string first = NameOf(2), second = NameOf(3);
         int swapped = 0;
         for (size_t at = 0; at + static_cast<size_t>(nodeSize) <= bytes.size(); at += nodeSize) {
           const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(at);
           const auto end = begin + nodeSize;
           auto p = std::search(begin, end, first.begin(), first.end());
           auto q = std::search(begin, end, second.begin(), second.end());
           if (p == end || q == end) continue;
           std::swap_ranges(p, p + static_cast<std::ptrdiff_t>(first.size()), q);
           ++swapped;
         }
         ASSERT_GT(swapped, 0);
       });
     },
     // The reader's walk cannot step past the pair, so it misses the rest;
     // neither key is where a search for it goes.
     {OnIndex(2, "Index has unordered sequence"),
      OnIndex(2, "Record 2 - Key does not match the record."),
      OnIndex(1, "Index does not include all table records"),
      OnIndex(2, "Record 2 - Key cannot be found."), OnIndex(2, "Record 3 - Key cannot be found.")}},
    {"KeyChangedInPlace",
     [](TCheckFixture& f) {
       f.DamageOnDisk(kIndexFile, [](Bytes& bytes) {
         // "Name 005" becomes "Name 004" (one bit) wherever it is stored: a
         // twin of the key before it, still in order, so that neither the
         // counts nor the order see it.
         const std::string name = NameOf(5);
         int changed = 0;
         for (auto p = bytes.begin();
              (p = std::search(p, bytes.end(), name.begin(), name.end())) != bytes.end(); ++p) {
           *(p + 7) ^= 0x01;
           ++changed;
         }
         ASSERT_GT(changed, 0);
       });
     },
     {OnIndex(2, "Record 5 - Key does not match the record."),
      OnIndex(2, "Record 5 - Key cannot be found.")}},
    {"MemoPointsBeyondTheFile",
     [](TCheckFixture& f) {
       f.SetBlock(2, kMemoColumn, 9999);
       f.SetBlock(5, kMemoColumn, 9999);
     },
     {OnFile("Memo", 2, "Record 2, field Notiz - Points to non-existing block.")}},
    {"MemoBlockUsedTwice",
     [](TCheckFixture& f) { f.SetBlock(4, kMemoColumn, f.memos[2]); },
     {OnFile("Memo", 2, "Record 4, field Notiz - Block is used twice.")}},
    {"MemoChainThroughAFreeBlock",
     [](TCheckFixture& f) { f.SetBlock(6, kMemoColumn, f.table->MemoFile()->FirstFree()); },
     {OnFile("Memo", 2, "Record 6, field Notiz - Chain contains unused block.")}},
    {"BlobBlockUsedTwice",
     [](TCheckFixture& f) { f.SetBlock(7, kBlobColumn, f.blobs[1]); },
     {OnFile("Blob", 2, "Record 7, field Bild - Block is used twice.")}},
    {"FreeListCycleMetInTheSession",
     [](TCheckFixture& f) { f.CloseFreeList(); },
     {OnFile("Memo", 1, "Freelist contains cycles")}},
    {"FreeListCycleFoundAtOpen",
     [](TCheckFixture& f) {
       f.CloseFreeList();
       f.Reopen();
     },
     {OnFile("Memo", 2, "Storage file is corrupt")}},
    {"MemoFileThatCannotBeOpened",
     [](TCheckFixture& f) {
       f.session.Drop(*f.table);
       WriteAll(f.dir.Native("Artikel.mmo"), {});
       f.table = f.session.Open("Artikel.dat", 0x0F, true);
       ASSERT_NE(f.table, nullptr) << f.session.Services().ErrorText();
     },
     {OnFile("Memo", 2, "Read error")}},
    {"MemoChainNobodyOwns",
     [](TCheckFixture& f) {
       f.Change([&] { ASSERT_GT(f.table->MemoFile()->WriteValue(0, "lost"), 0); });
     },
     {OnFile("Memo", 1, "Unused block not in freelist")}},
};

class TableCheckDamage : public ::testing::TestWithParam<TDamageCase> {
 protected:
  TCheckFixture f;
};

TEST_P(TableCheckDamage, ReportsEachFindingWithItsSeverity) {
  ASSERT_NO_FATAL_FAILURE(f.Build(true));
  ASSERT_NO_FATAL_FAILURE(GetParam().Damage(f));
  EXPECT_EQ(f.Check(), GetParam().Findings);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TableCheckDamage, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.Label); });

// Without memo and blob columns only the indexes are checked.
TEST(TableChecks, ATableWithoutStorageColumnsReportsIndexFindingsOnly) {
  TCheckFixture f;
  ASSERT_NO_FATAL_FAILURE(f.Build(false));
  EXPECT_EQ(f.Check(), std::vector<std::string>{});
  f.Change([&] {
    std::vector<uint8_t> key = f.NameKey(kRecords, NameOf(kRecords));
    ASSERT_EQ(f.table->GetIndex(2)->DeleteKey(key.data()), 0);
  });
  EXPECT_EQ(f.Check(),
            (std::vector<std::string>{OnIndex(2, "Index has wrong number of items"),
                                      OnIndex(1, "Index does not include all table records"),
                                      OnIndex(2, "Record 200 - Key cannot be found.")}));
}

// A report that refuses its rows does not stop the check; the memo and
// blob files checked by themselves answer their status.
TEST(TableChecks, StatusesAndRefusedReportRows) {
  TCheckFixture f;
  ASSERT_NO_FATAL_FAILURE(f.Build(true));
  f.SetBlock(4, kMemoColumn, f.memos[2]);
  TReportRelation refusing(f.session.Services(), 5);
  refusing.refuseAppends = true;
  EXPECT_TRUE(f.Check(refusing).empty());

  TReportRelation report(f.session.Services(), 5);
  EXPECT_EQ(f.table->CheckStorageFile(report, ctMemo, f.table->MemoFile()), 7);
  EXPECT_EQ(f.table->CheckStorageFile(report, ctBlob, f.table->BlobFile()), 0);
  f.SetBlock(4, kMemoColumn, 9999);
  EXPECT_EQ(f.table->CheckStorageFile(report, ctMemo, f.table->MemoFile()), 5);
  EXPECT_EQ(report.rows.size(), 2u);
  EXPECT_EQ(f.table->ReadLockCount(), 0);

  TCheckFixture plain;
  ASSERT_NO_FATAL_FAILURE(plain.Build(false));
  EXPECT_EQ(plain.table->CheckStorageFile(report, ctMemo, plain.table->MemoFile()), 2);
  EXPECT_EQ(plain.table->CheckStorageFile(report, ctBlob, plain.table->BlobFile()), 2);
}

// The texts take the report's level: a level-1 report holds code page 850,
// a later one the ANSI text as given.
TEST(TableChecks, RowsTakeTheLevelOfTheReport) {
  TCheckFixture f;
  ASSERT_NO_FATAL_FAILURE(f.Build(false));
  const struct {
    uint16_t Level;
    std::vector<uint8_t> Stored;
  } cases[] = {{1, {4, 'G', 'r', 0x94, 0xE1}}, {5, {4, 'G', 'r', 0xF6, 0xDF}}};
  for (const auto& c : cases) {
    TReportRelation report(f.session.Services(), c.Level);
    std::vector<uint8_t> buffer(report.GetRecordSize(), 0xEE);
    EXPECT_EQ(f.table->AddCheckResult("Gr\xF6\xDF", 3, buffer.data(), report, "Gr\xF6\xDF", 2,
                                      "Gr\xF6\xDF"),
              0);
    ASSERT_EQ(report.rows.size(), 1u);
    const std::vector<uint8_t>& row = report.rows[0];
    for (int column : {1, 3, 5}) {
      const auto at = row.begin() + report.ColumnOffset(column);
      EXPECT_EQ(std::vector<uint8_t>(at, at + 5), c.Stored) << c.Level << " " << column;
    }
    EXPECT_EQ(row[static_cast<size_t>(report.ColumnOffset(2))], 3);
    EXPECT_EQ(row[static_cast<size_t>(report.ColumnOffset(4))], 2);
    report.refuseAppends = true;
    EXPECT_EQ(f.table->AddCheckResult("T", 3, buffer.data(), report, "M", 1, "O"), -4);
  }
}

// A memo file opened damaged (its free list runs in a circle) gets a new
// free list at the next write: the chain nobody owned and the blocks of the
// circle are free again, and every record keeps its memo.
TEST(TableChecks, ADamagedFreeListIsRebuiltByTheNextWrite) {
  TCheckFixture f;
  ASSERT_NO_FATAL_FAILURE(f.Build(true));
  f.Change([&] { ASSERT_GT(f.table->MemoFile()->WriteValue(0, "lost"), 0); });
  f.CloseFreeList();
  f.Reopen();
  EXPECT_EQ(f.Check(), std::vector<std::string>{OnFile("Memo", 2, "Storage file is corrupt")});

  std::vector<uint8_t> old(f.table->GetRecordSize());
  ASSERT_EQ(f.table->ReadRecord(1, old.data()), 0);
  std::vector<uint8_t> record = old;
  const std::string memo(600, 'n');
  ASSERT_EQ(f.table->ModifyRecord(record.data(), old.data(), 1, {{kMemoColumn, memo, {}}}), 0)
      << f.session.Services().ErrorText();
  EXPECT_EQ(f.Check(), std::vector<std::string>{});
  EXPECT_TRUE(f.table->MemoFile()->IsConsistent());
  for (int n = 1; n <= kRecords; ++n) {
    ASSERT_EQ(f.table->ReadRecord(n, record.data()), 0);
    std::string text;
    ASSERT_EQ(f.table->ReadMemoOf(record.data(), kMemoColumn, text, false, -1), 0);
    EXPECT_EQ(text, n == 1 ? memo : std::string(static_cast<size_t>(n % 3) * 250 + 10, 'm')) << n;
  }
}

// What a reader of an index sees: the keys of the walk (at most Limit) and,
// per record, whether the search for its key ends at the same bytes.
struct TIndexView {
  std::vector<std::vector<uint8_t>> Walk;
  int WalkEnd = 0;
  std::vector<bool> Found;
  bool operator==(const TIndexView&) const = default;
};

TIndexView ViewOf(TCvdTableRelation& table, int16_t slot, size_t limit) {
  TIndexView view;
  if (!table.EnsureIndexOpen(slot, false)) {
    view.WalkEnd = -9999;
    return view;
  }
  TCvdIndexFile& index = *table.GetIndex(slot);
  std::vector<uint8_t> key(index.KeySize());
  int r = index.FirstKey(key.data());
  while (r == 0 && view.Walk.size() < limit) {
    view.Walk.push_back(key);
    r = index.NextKey(key.data());
  }
  view.WalkEnd = r;
  std::vector<uint8_t> record(table.GetRecordSize());
  for (int32_t n = 1; n <= table.GetRecordCount(); ++n) {
    EXPECT_EQ(table.ReadRecord(n, record.data()), 0);
    table.BuildKey(record.data(), index.Fields(), key.data(), n);
    const std::vector<uint8_t> built = key;
    view.Found.push_back(index.Tree().Find(key.data()) == 0 && key == built);
  }
  return view;
}

// One bit flipped in each byte of a small index file in turn (bit n % 8 of
// byte n): whenever a reader would see other keys or miss a record's key,
// the check reports the index (or the table no longer opens). Every byte of
// every key is such a byte. The zeros that end each page beyond its last
// used byte are only sampled: no reader looks at them.
TEST(TableChecks, AFlippedBitInAnyKeyIsReported) {
  TCheckFixture f;
  constexpr int kSmall = 12;
  ASSERT_NO_FATAL_FAILURE(f.Build(false, kSmall));
  struct {
    const char* File;
    int16_t Slot;
    const char* Index;
  } const indexes[] = {{kIndexFile, 2, "ByName"}, {"Artikel!sys_Inr.ind", 1, "sys_Inr"}};
  for (const auto& c : indexes) {
    SCOPED_TRACE(c.File);
    const TIndexView clean = ViewOf(*f.table, c.Slot, 2 * kSmall);
    ASSERT_EQ(clean.Walk.size(), static_cast<size_t>(kSmall));
    ASSERT_EQ(clean.Found, std::vector<bool>(kSmall, true));
    f.session.Drop(*f.table);
    const Bytes original = ReadAll(f.dir.Native(c.File));
    const std::string prefix = std::string("Artikel|3|") + c.Index + "|";
    const auto nodeSize = static_cast<size_t>(ThvMemory::ReadInteger(original.data(), 6));
    ASSERT_GT(nodeSize, 0u);
    std::vector<size_t> usedEnd(original.size() / nodeSize + 1, 0);
    for (size_t at = 0; at < original.size(); ++at) {
      if (original[at] != 0) usedEnd[at / nodeSize] = at % nodeSize + 1;
    }
    size_t seen = 0;
    for (size_t at = 0; at < original.size(); ++at) {
      if (at % nodeSize > usedEnd[at / nodeSize] + 8 && at % 61 != 0) continue;
      Bytes bytes = original;
      bytes[at] ^= static_cast<uint8_t>(1u << (at % 8));
      WriteAll(f.dir.Native(c.File), bytes);
      f.table = f.session.Open("Artikel.dat");
      if (f.table == nullptr) {
        ++seen;
        continue;
      }
      const TIndexView view = ViewOf(*f.table, c.Slot, 2 * kSmall);
      const std::vector<std::string> rows = f.Check();
      f.session.Drop(*f.table);
      if (view == clean) continue;
      ++seen;
      EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                              [&](const std::string& row) { return row.starts_with(prefix); }))
          << "byte " << at << " of " << original.size();
      if (::testing::Test::HasFailure()) break;
    }
    WriteAll(f.dir.Native(c.File), original);
    f.table = f.session.Open("Artikel.dat");
    ASSERT_NE(f.table, nullptr);
    const size_t keyBytes = clean.Walk.size() * clean.Walk[0].size();
    EXPECT_GE(seen, keyBytes);
  }
}

}  // namespace
}  // namespace cvd::test
