// A table opened beside a transaction log of any content, as a crash
// leaves one: the open replays the log backwards and answers an error or
// recovers. A recovered table must be consistent: every index holds one key
// per record, and every record and its memo and blob contents can be read.
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/btree/index_file.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/targets/log_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd;
  fuzz::TFuzzInput input(data, size);
  const uint8_t options = input.Byte();
  const bool tolerant = (options & 1) != 0;
  const uint16_t level = (options & 2) != 0 ? 3 : 5;
  // Recovery bypasses the rights: an open without any must recover too.
  const uint16_t mode = kamExclusive | ((options & 4) != 0 ? 0 : 0x0F);
  auto owned = std::make_unique<test::TMemoryFileSystem>();
  test::TMemoryFileSystem& files = *owned;
  std::unique_ptr<TCvdServices> services = fuzz::LogServices(std::move(owned));
  try {
    if (!fuzz::MakeLogTable(*services, level)) return 0;
    TCvdPageManager manager;
    TCvdTableRelation table(*services, manager);
    fuzz::SetUpLogTable(table, mode);
    const std::string logName = fuzz::LogFileOf(table, files);
    files.CloseFile(files.CreateFile(logName));
    files.Contents(logName) = input.Rest();
    if (table.Open(tolerant) < 0) return 0;
    fuzz::Check(table.IsConsistent(), "a recovered table is consistent");
    fuzz::Check(table.ReadLockCount() == 0, "the open leaves no read bracket open");
    const int32_t count = table.GetRecordCount();
    if (!tolerant) {
      // The whole log was replayed (a failed step fails the open).
      for (int16_t slot = table.GetFirstIndexNo(); slot <= table.GetLastIndexNo(); ++slot) {
        if (table.GetIndex(slot) == nullptr || !table.EnsureIndexOpen(slot, false)) continue;
        fuzz::Check(table.GetIndex(slot)->ReadKeyCount() == count,
                    "an index holds one key per record after recovery");
      }
    }
    std::vector<uint8_t> record(table.GetRecordSize());
    std::string text;
    for (int32_t n = 1; n <= count; ++n) {
      fuzz::Check(table.ReadRecord(n, record.data()) == 0, "a recovered record can be read");
      fuzz::Check(table.ReadMemoOf(record.data(), fuzz::kLogNotiz, text, false, -1) == 0,
                  "a recovered record's memo can be read");
      fuzz::Check(table.ReadBlobOf(record.data(), fuzz::kLogBild, text) == 0,
                  "a recovered record's blob can be read");
    }
    table.Close();
  } catch (const std::runtime_error&) {
    // Failed transfers answer with the engine's error.
  }
  return 0;
}
