// The transaction log as a crash leaves it: OpenExisting finds the last
// complete entry, ReadPrevious walks back to the header; then an entry is
// appended where the walk began and the log finished.
#include <vector>

#include "engine/foundation/crypto/table_encryption.h"
#include "engine/storage/txn/redo_log.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/storage_bench.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd;
  fuzz::TFuzzInput input(data, size);
  const uint8_t options = input.Byte();
  const int32_t recordSize = 1 + input.Word() % 2048;
  const int32_t columnCount = input.Byte();
  const bool alternative = (options & 2) != 0;
  const std::vector<uint8_t> file = input.Rest();
  const auto fileSize = static_cast<int64_t>(file.size());
  fuzz::TStorageBench bench;
  bench.Put(alternative ? "t.rtr" : "t.tra", file);
  TCvdFastEncryption cipher(0x2468ACE1u);
  try {
    TCvdRedoLog log(bench.Files, recordSize, columnCount, alternative, "t.dat",
                    (options & 1) != 0 ? &cipher : nullptr);
    if (log.OpenExisting() != 0) return 0;
    int64_t entries = 0;
    while (log.ReadPrevious()) {
      // Every record entry takes at least its head and trailer.
      fuzz::Check(++entries <= fileSize / (kRedoEntryHeadSize + kRedoTrailerSize) + 1,
                  "the backward walk of the log never reaches the header");
      fuzz::Check(log.EntryType() <= retDelete, "a column entry read as a record entry");
      fuzz::Check(log.EntryType() == retAppend ||
                      static_cast<int32_t>(log.RecordBuffer().size()) >= recordSize,
                  "a record image shorter than the record");
    }
    log.LogAppend(1);
    log.Finish();
  } catch (const std::runtime_error&) {
    // Failed transfers answer with the engine's error.
  }
  return 0;
}
