// The table data file: a header of any level (with or without a password)
// and its records, read as Open finds them; then a record appended and the
// file reopened, so that the writer runs over what the reader accepted.
#include <vector>

#include "engine/storage/tablefile/data_file.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/storage_bench.h"

namespace {

using namespace cvd;

constexpr int32_t kMaxRecords = 2000;

std::unique_ptr<TCvdDataFile1> NewFile(fuzz::TStorageBench& bench, bool withPassword) {
  auto file =
      std::make_unique<TCvdDataFile1>(bench.Storage("t.dat"), [](uint16_t, const std::string&) {});
  if (withPassword) file->SetPassword(u"Geheim");
  return file;
}

void ReadAll(TCvdDataFile1& file) {
  fuzz::Check(file.IsConsistent(), "an opened data file breaks its invariants");
  std::vector<uint8_t> record(file.RecordSize() + 1u);
  int32_t n = 0;
  for (int32_t r = file.FirstRecordNo(); r > 0 && n < kMaxRecords; r = file.NextRecordNo(r), ++n) {
    if (file.ReadRecord(r, record.data()) != 0) break;
    int32_t value = 0;
    file.GetAutoIncValue(record.data(), value);
  }
  file.ReadRecord(file.GetRecordCount() + 1, record.data());
  file.ReadAutoIncCounter();
  file.ReadIndexNames();
  TCvdIndexFields fields{};
  file.GetIdIndexColumns(fields);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const uint8_t options = input.Byte();
  const bool withPassword = (options & 1) != 0;
  const bool readOnly = (options & 2) != 0;
  fuzz::TStorageBench bench;
  bench.Put("t.dat", input.Rest());
  TCvdNamedDefs keys;
  TCvdNamedDefs foreign;
  try {
    auto file = NewFile(bench, withPassword);
    if (file->Open(readOnly, true, keys, foreign) != 0) return 0;
    ReadAll(*file);
    if (!readOnly && file->CanAppend()) {
      std::vector<uint8_t> record(file->RecordSize() + 1u, 0);
      file->AssignAutoIncValue(record.data());
      if (file->AppendRecord(record.data()) == 0) file->RemoveLastRecord();
      file->AppendRecord(record.data());
      file->Flush();
    }
    file->Close();
    auto again = NewFile(bench, withPassword);
    keys.Clear();
    foreign.Clear();
    if (again->Open(true, false, keys, foreign) == 0) ReadAll(*again);
  } catch (const std::runtime_error&) {
    // Damaged headers are refused with the engine's error.
  }
  return 0;
}
