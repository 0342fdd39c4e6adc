// A table opened over a data file of any content: the header's columns,
// keys, ID list, Link columns and index-name list become column
// definitions and index slots (names that cannot be file names refused),
// missing system indexes are built, every index is opened and the records
// are read; then the table is closed again. Full-text indexes of the list
// ("<name>.ift") join the table's full-text list and are opened (there is
// neither file nor dictionary: the open is refused).
#include <memory>
#include <vector>

#include "engine/foundation/session/services.h"
#include "engine/storage/fulltext/table_fulltext_list.h"
#include "engine/storage/table/table_relation.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/storage_bench.h"

namespace {

using namespace cvd;

constexpr int32_t kMaxRecords = 500;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const uint8_t options = input.Byte();
  const bool tolerant = (options & 1) != 0;
  const uint16_t mode = (options & 2) != 0 ? 0x100 : 0x10F;  // read-only or all rights
  auto files = std::make_unique<test::TMemoryFileSystem>();
  files->CloseFile(files->CreateFile("t.dat"));
  files->Contents("t.dat") = input.Rest();
  TCvdPageManager manager;
  // Tables of this engine have their full-text list.
  TCvdTableFullTextFactory fullText{&NewTableFullTextList};
  TCvdEngineParts engine;
  engine.Add(fullText);
  TCvdServices services(1, &engine);
  services.SessionId = 1;
  services.SetDatabaseFileSystem(
      ThvFileSystemRef(files.release(), [](ThvFileSystem* f) { delete f; }));
  try {
    TCvdTableRelation table(services, manager);
    table.SetFileName("t.dat");
    table.SetAccessMode(mode);
    table.SetHandle(1);
    if (table.Open(tolerant) < 0) return 0;
    for (int16_t slot = table.GetFirstIndexNo(); slot <= table.GetLastIndexNo(); ++slot) {
      fuzz::Check(slot == 0 ? table.GetIndex(slot) == nullptr : table.GetIndex(slot) != nullptr,
                  "a table's slots 1 .. last hold indexes and slot 0 none");
      table.EnsureIndexOpen(slot, true);
    }
    if (TCvdTableFullTextList* list = FullTextOf(table)) {
      for (int32_t n = 1; n <= list->FullTextIndexCount(); ++n) {
        fuzz::Check(!list->OpenFullTextIndex(n), "a full-text index without its file stays closed");
      }
    }
    std::vector<uint8_t> record(table.GetRecordSize() + 1u);
    int32_t n = 0;
    for (int32_t r = table.FirstRecordNo(); r > 0 && n < kMaxRecords; r = table.NextRecordNo(r)) {
      if (table.ReadRecord(r, record.data()) != 0) break;
      ++n;
    }
    table.Close();
  } catch (const std::runtime_error&) {
    // Damaged headers are refused with the engine's error.
  }
  return 0;
}
