// Memo, blob and wide-memo contents of records replaced, emptied and grown
// again and again: the table check stays clean and every record reads back
// what a model of the table holds. Tables in a directory and in a compound
// file, at levels 3 and 5, with operations alone and batched in one write
// bracket. CVD_TEST_SCALE multiplies the number of random operations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/table/tests/peer/check_report.h"
#include "engine/storage/tablefile/blob_file.h"
#include "engine/storage/testing/table/table_session.h"

namespace cvd::test {
namespace {

constexpr int kChainName = 2, kChainNotiz = 3, kChainBild = 4, kChainText = 5;

int Scale() {
  const char* scale = std::getenv("CVD_TEST_SCALE");
  const int n = scale != nullptr ? std::atoi(scale) : 1;
  return n > 0 ? n : 1;
}

// What one record holds besides its AutoInc number.
struct TRecord {
  std::string Name;
  std::string Notiz;
  std::string Bild;
  std::u16string Text;
  bool operator==(const TRecord&) const = default;
};

struct TChainParam {
  uint16_t Level;
  bool Compound;
};

class TableChains : public ::testing::TestWithParam<TChainParam> {
 protected:
  void SetUp() override {
    if (GetParam().Compound) session.UseCompoundFile(dir.EngineName() + "\\Daten.cvd");
    ASSERT_EQ(session.Create("Artikel.dat", GetParam().Level,
                             {{"Nummer", ctAutoInc, 1, 0, ""},
                              {"Name", ctString, 20, 0, ""},
                              {"Notiz", ctMemo, 0, 0, ""},
                              {"Bild", ctBlob, 0, 0, ""},
                              {"Text", ctWideMemo, 0, 0, ""}}),
              0)
        << session.Services().ErrorText();
    table = session.Open("Artikel.dat");
    ASSERT_NE(table, nullptr) << session.Services().ErrorText();
  }

  // Appends Row with all three contents, from an empty buffer or from a
  // copy of record From (its block numbers included, as a caller copying a
  // record has them); the record number or a code.
  int32_t Append(const TRecord& row, int32_t from = 0) {
    std::vector<uint8_t> record(table->GetRecordSize());
    if (from > 0 && table->ReadRecord(from, record.data()) < 0) return -9999;
    if (table->InitRecord(record.data()) < 0) return -9999;
    table->PutStringValue(record.data(), kChainName, false, row.Name);
    return table->AppendRecord(record.data(),
                               {{kChainNotiz, row.Notiz, {}}, {kChainBild, row.Bild, {}}, {kChainText, {}, row.Text}});
  }

  // Gives the record the contents Values names.
  int16_t Modify(int32_t recordNo, const TCvdBlobDataList& values) {
    std::vector<uint8_t> old(table->GetRecordSize());
    if (table->ReadRecord(recordNo, old.data()) < 0) return -9999;
    std::vector<uint8_t> record = old;
    return table->ModifyRecord(record.data(), old.data(), recordNo, values);
  }

  int16_t Delete(int32_t recordNo) {
    std::vector<uint8_t> record(table->GetRecordSize());
    if (table->ReadRecord(recordNo, record.data()) < 0) return -9999;
    return table->DeleteRecord(record.data(), recordNo);
  }

  TRecord Read(int32_t recordNo) {
    std::vector<uint8_t> record(table->GetRecordSize());
    EXPECT_EQ(table->ReadRecord(recordNo, record.data()), 0);
    TRecord row;
    table->GetStringValue(record.data(), kChainName, row.Name);
    EXPECT_EQ(table->ReadMemoOf(record.data(), kChainNotiz, row.Notiz, false, -1), 0);
    EXPECT_EQ(table->ReadBlobOf(record.data(), kChainBild, row.Bild), 0);
    EXPECT_EQ(table->ReadWideMemoOf(record.data(), kChainText, row.Text), 0);
    return row;
  }

  // The check reports nothing and the table holds exactly Model.
  void ExpectTableIs(const std::vector<TRecord>& model) {
    TReportRelation report(session.Services(), 5);
    EXPECT_EQ(table->CheckIndexes(report), 0);
    EXPECT_EQ(report.Rows(), std::vector<std::string>{});
    EXPECT_FALSE(table->MemoFile()->Damaged());
    EXPECT_FALSE(table->BlobFile()->Damaged());
    ASSERT_EQ(table->GetRecordCount(), static_cast<int32_t>(model.size()));
    for (size_t i = 0; i < model.size(); ++i) {
      EXPECT_EQ(Read(static_cast<int32_t>(i + 1)), model[i]) << "record " << i + 1;
    }
  }

  testing_support::TTempDirectory dir;
  TTableSession session{dir.EngineName(), 4711};
  TCvdTableRelation* table = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Kinds, TableChains,
                         ::testing::Values(TChainParam{3, false}, TChainParam{4, true}, TChainParam{5, false},
                                           TChainParam{5, true}),
                         [](const auto& info) {
                           return std::string(info.param.Compound ? "Compound" : "Directory") +
                                  "Level" + std::to_string(info.param.Level);
                         });

// A record appended from a copy of another one brings that record's block
// numbers along: its new contents must not free the other record's chains.
TEST_P(TableChains, ARecordAppendedFromACopyLeavesTheOtherRecordsChains) {
  std::vector<TRecord> model{{"eins", std::string(600, 'a'), {}, {}}};
  ASSERT_EQ(Append(model[0]), 1);
  model[0].Notiz = std::string(700, 'b');
  ASSERT_EQ(Modify(1, {{kChainNotiz, model[0].Notiz, {}}}), 0);
  model.push_back({"zwei", std::string(35, 'c'), {}, {}});
  ASSERT_EQ(Append(model[1], 1), 2);
  ExpectTableIs(model);
  // The same with blobs and wide memos, and a value emptied in between.
  model[1].Bild = std::string(5000, 'x');
  model[1].Text = u"breit";
  ASSERT_EQ(Modify(2, {{kChainBild, model[1].Bild, {}}, {kChainText, {}, model[1].Text}}), 0);
  model[1].Bild = std::string(9000, 'y');
  ASSERT_EQ(Modify(2, {{kChainBild, model[1].Bild, {}}}), 0);
  model[0].Bild.clear();
  ASSERT_EQ(Modify(1, {{kChainBild, "", {}}}), 0);
  model.push_back({"drei", "kurz", std::string(40, 'z'), u"wide"});
  ASSERT_EQ(Append(model[2], 2), 3);
  ExpectTableIs(model);
}

// A free list that breaks under a write: the file gets a new free list from
// the chains the records hold and the chain the same operation wrote a
// moment before, and the write goes through.
TEST_P(TableChains, AFreeListBrokenUnderAWriteIsRebuilt) {
  TCvdBlobFile& blobs = *table->BlobFile();
  const std::string twoBlocks(static_cast<size_t>(blobs.BlockSize()) + 100, 'x');
  std::vector<TRecord> model{{"eins", "m", twoBlocks, u"w"}, {"zwei", {}, "b", {}}};
  ASSERT_EQ(Append(model[0]), 1);
  ASSERT_EQ(Append(model[1]), 2);
  ASSERT_EQ(Modify(1, {{kChainBild, "", {}}}), 0);
  model[0].Bild.clear();
  ASSERT_EQ(table->BeginWrite(), 0);
  // The freed chain heads the free list; its second block loses its link.
  std::vector<uint8_t> block(static_cast<size_t>(blobs.BlockSize()));
  const int32_t head = blobs.FirstFree();
  ASSERT_EQ(blobs.ReadBlock(head, block.data()), 0);
  const int32_t second = ThvMemory::ReadInteger(block.data(), 0);
  ASSERT_EQ(blobs.ReadBlock(second, block.data()), 0);
  ThvMemory::WriteInteger(block.data(), 0, 0);
  ASSERT_EQ(blobs.WriteBlock(second, block.data()), 0);
  ASSERT_EQ(table->EndWrite(), 0);

  // The blob takes the head; the wide memo meets the broken link.
  model[0].Bild = "neu";
  model[0].Text = u"auch neu";
  ASSERT_EQ(Modify(1, {{kChainBild, model[0].Bild, {}}, {kChainText, {}, model[0].Text}}), 0)
      << session.Services().ErrorText();
  EXPECT_TRUE(blobs.IsConsistent());
  ExpectTableIs(model);
}

// Lengths around the block boundaries of both files and the empty value.
std::string RandomBytes(std::mt19937& random, bool text, int32_t blobBlockSize) {
  const int32_t memoData = kMemoBlockSize - 4;
  const size_t lengths[] = {0,
                            1,
                            35,
                            static_cast<size_t>(memoData - 1),
                            static_cast<size_t>(memoData),
                            static_cast<size_t>(2 * memoData + 1),
                            600,
                            700,
                            static_cast<size_t>(blobBlockSize - kBlobFirstData),
                            static_cast<size_t>(blobBlockSize - kBlobFirstData + 1),
                            static_cast<size_t>(2 * blobBlockSize + 3)};
  const size_t length = lengths[random() % std::size(lengths)];
  std::string bytes(length, '\0');
  for (char& c : bytes) {
    // Memo texts keep to letters: a 0 or 26 byte ends a memo, and line ends
    // read back as CR LF.
    c = text ? static_cast<char>('a' + random() % 26) : static_cast<char>(random());
  }
  return bytes;
}

TEST_P(TableChains, RandomReplacementsKeepTheCheckCleanAndTheContents) {
  std::mt19937 random(20261214u + GetParam().Level + (GetParam().Compound ? 100u : 0u));
  const int32_t blockSize = table->BlobFile()->BlockSize();
  const auto memo = [&] { return RandomBytes(random, true, blockSize); };
  const auto blob = [&] { return RandomBytes(random, false, blockSize); };
  const auto wide = [&] {
    const std::string bytes = RandomBytes(random, false, blockSize);
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) {
      text[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                      static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    }
    return text;
  };

  std::vector<TRecord> model;
  int named = 0;
  const int batches = 40 * Scale();
  for (int batch = 0; batch < batches; ++batch) {
    SCOPED_TRACE("batch " + std::to_string(batch));
    // Every other batch runs inside one write bracket: its frees and
    // writes meet in one flush.
    const bool bracket = batch % 2 == 1;
    if (bracket) {
      ASSERT_EQ(table->BeginWrite(), 0);
    }
    const int steps = 1 + static_cast<int>(random() % 6);
    for (int step = 0; step < steps; ++step) {
      const unsigned op = random() % 10;
      if (model.empty() || op < 3) {
        TRecord row{"N" + std::to_string(++named), memo(), blob(), wide()};
        // Every other append starts from a copy of a record.
        const auto from = model.empty() || random() % 2 == 0
                              ? 0
                              : static_cast<int32_t>(1 + random() % model.size());
        ASSERT_EQ(Append(row, from), static_cast<int32_t>(model.size() + 1))
            << session.Services().ErrorText();
        model.push_back(row);
      } else if (op < 9) {
        const auto at = static_cast<size_t>(random() % model.size());
        TRecord& row = model[at];
        TCvdBlobDataList values;
        const unsigned columns = 1 + random() % 7;  // a non-empty subset of the three
        if (columns & 1) values.push_back({kChainNotiz, row.Notiz = memo(), {}});
        if (columns & 2) values.push_back({kChainBild, row.Bild = blob(), {}});
        if (columns & 4) {
          row.Text = wide();
          values.push_back({kChainText, {}, row.Text});
        }
        ASSERT_EQ(Modify(static_cast<int32_t>(at + 1), values), 0)
            << session.Services().ErrorText();
      } else {
        const auto at = static_cast<size_t>(random() % model.size());
        ASSERT_EQ(Delete(static_cast<int32_t>(at + 1)), 0) << session.Services().ErrorText();
        model[at] = model.back();
        model.pop_back();
      }
    }
    if (bracket) {
      ASSERT_EQ(table->EndWrite(), 0);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectTableIs(model));
    if (::testing::Test::HasFailure()) return;
  }
  // What the files hold, not only what the session kept in memory.
  session.Drop(*table);
  table = session.Open("Artikel.dat");
  ASSERT_NE(table, nullptr) << session.Services().ErrorText();
  ExpectTableIs(model);
}

}  // namespace
}  // namespace cvd::test
