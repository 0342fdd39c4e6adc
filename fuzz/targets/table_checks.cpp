// The integrity check of a table over memo, blob and index files of any
// content: a level-5 table with a Name, a Memo, a Blob and a WideMemo column
// gets the input's memo and blob images, four records whose first-block
// numbers come from the input, and a name index whose file the input damages
// byte by byte; the check walks the free lists, chains and keys, looks every
// record's key up, and writes its findings into a report relation in memory.
// It must end, leave no read bracket open and keep the table consistent.
// Then one record is appended with a memo and a blob: a damaged file whose
// chains are whole gets a new free list first.
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "engine/foundation/schema/index_fields.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/table/tests/peer/check_report.h"
#include "engine/storage/tablefile/data_file.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/storage_bench.h"

namespace {

using namespace cvd;

constexpr int kRecords = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  std::vector<int32_t> blocks;
  for (int i = 0; i < 3 * kRecords; ++i) {
    // Small numbers mostly, now and then one beyond any file or below 0.
    const uint16_t word = input.Word();
    blocks.push_back(word >= 0xFFF0 ? -static_cast<int32_t>(word & 0xF) : word);
  }
  // Bits flipped in the index file: offset, mask.
  std::vector<std::pair<uint16_t, uint8_t>> flips(input.Byte() % 8);
  for (auto& flip : flips) {
    flip.first = input.Word();
    flip.second = input.Byte();
  }
  std::vector<uint8_t> memoImage = input.Part();
  std::vector<uint8_t> blobImage = input.Rest();

  auto files = std::make_unique<test::TMemoryFileSystem>();
  test::TMemoryFileSystem& fileSystem = *files;
  TCvdPageManager manager;
  TCvdPageManager creatorManager;  // none of the created pages stays cached
  TCvdServices services(1);
  services.SessionId = 1;
  services.SetDatabaseFileSystem(
      ThvFileSystemRef(files.release(), [](ThvFileSystem* f) { delete f; }));
  try {
    {
      TCvdTableRelation creator(services, creatorManager);
      creator.SetFileName("t.dat");
      creator.SetAccessMode(0x10F);
      creator.SetHandle(1);
      creator.PrepareCreate(5);
      creator.DataFile().AddColumn("Nummer", ctAutoInc, 0, 0, "", "");
      creator.DataFile().AddColumn("Name", ctString, 10, 0, "", "");
      creator.DataFile().AddColumn("Notiz", ctMemo, 0, 0, "", "");
      creator.DataFile().AddColumn("Bild", ctBlob, 0, 0, "", "");
      creator.DataFile().AddColumn("Text", ctWideMemo, 0, 0, "", "");
      TCvdNamedDefs keys;
      TCvdNamedDefs foreignKeys;
      if (creator.CreateFiles(keys, foreignKeys) != 0) return 0;
    }
    fileSystem.Contents("t.mmo") = std::move(memoImage);
    fileSystem.Contents("t.blb") = std::move(blobImage);

    {
      TCvdTableRelation writer(services, creatorManager);
      writer.SetFileName("t.dat");
      writer.SetAccessMode(0x10F);
      writer.SetHandle(1);
      if (writer.Open(true) < 0) return 0;
      if (writer.BeginWrite() == 0) {
        std::vector<uint8_t> record(writer.GetRecordSize(), 0);
        for (int n = 0; n < kRecords; ++n) {
          writer.DataFile().SetAutoIncValue(record.data(), n + 1);
          writer.PutStringValue(record.data(), 2, false, std::string(1, static_cast<char>('d' - n)));
          for (int column = 3; column <= 5; ++column) {
            writer.PutBlockNumber(record.data(), column,
                                  blocks[static_cast<size_t>(3 * n + column - 3)]);
          }
          writer.DataFile().AppendRecord(record.data());
        }
        writer.EndWrite();
      }
      TCvdIndexFields fields{};
      index_fields::SetEntry(fields, 1, 2, 10, ctString);
      writer.CreateIndex("ByName", fields, nullptr, 0, false);
      writer.Close();
    }
    std::vector<uint8_t>& index = fileSystem.Contents("t!ByName.ind");
    for (const auto& [at, mask] : flips) {
      if (!index.empty()) index[at % index.size()] ^= mask;
    }

    TCvdTableRelation table(services, manager);
    table.SetFileName("t.dat");
    table.SetAccessMode(0x10F);
    table.SetHandle(1);
    if (table.Open(true) < 0) return 0;
    test::TReportRelation report(services, 5);
    fuzz::Check(table.CheckIndexes(report) == 0, "the check answers 0 once its bracket is open");
    fuzz::Check(table.ReadLockCount() == 0, "the check leaves no read bracket open");
    fuzz::Check(table.IsConsistent(), "the check leaves the table consistent");
    std::vector<uint8_t> record(table.GetRecordSize(), 0);
    if (table.InitRecord(record.data()) >= 0) {
      table.AppendRecord(record.data(), {{3, "Notiz", {}}, {4, std::string(700, 'b'), {}}});
    }
    fuzz::Check(table.ReadLockCount() == 0, "the append leaves no read bracket open");
    table.Close();
  } catch (const std::runtime_error&) {
    // A file the engine refuses ends the run with the engine's error.
  }
  return 0;
}
