// dBase files: any bytes as a ".dbf" with a ".dbt" or ".fpt" beside it are
// opened or refused; every record, field text and memo of an opened file is
// read without going past a buffer, and a field text never exceeds what its
// field (or memo file) holds.
//
// Input: a byte of options (bit 0: the memo file is ".fpt"; bit 1: code
// page 850), the ".dbf" as a part, the memo file as the rest.
#include <stdexcept>
#include <string>

#include "data/exchange/xbase_table.h"
#include "engine/storage/testing/memory_file_system.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd;
  using namespace cvd::data;
  fuzz::TFuzzInput input(data, size);
  const uint8_t options = input.Byte();
  const std::vector<uint8_t> dbf = input.Part();
  const std::vector<uint8_t> memo = input.Rest();
  test::TMemoryFileSystem fs;
  const auto put = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    const int32_t handle = fs.CreateFile(name);
    if (!bytes.empty()) fs.WriteFile(handle, bytes.data(), 0, static_cast<int32_t>(bytes.size()));
    fs.CloseFile(handle);
  };
  put("t.dbf", dbf);
  put((options & 1) != 0 ? "t.fpt" : "t.dbt", memo);

  TXbaseFile file;
  if (dbase::OpenDbf(fs, "t.dbf", (options & 2) != 0, file) == 0) {
    const uint32_t count = std::min<uint32_t>(file.RecordCount(), 200);
    for (uint32_t n = 1; n <= count; ++n) {
      if (dbase::ReadRecord(file, static_cast<int32_t>(n)) != 0) continue;
      dbase::IsDeleted(file);
      for (size_t f = 1; f <= file.Fields.size(); ++f) {
        const std::string text = dbase::GetFieldText(file, static_cast<int>(f));
        const TXbaseField& field = file.Fields[f - 1];
        if (field.Type != 'M') {
          // Dates gain their two points, Booleans become "False".
          fuzz::Check(text.size() <= std::max<size_t>(field.Length + 2u, 5), "a field text longer than its field");
        } else {
          // Every LF dropped, every CR doubled at most.
          fuzz::Check(text.size() <= 2 * memo.size(), "a memo longer than its file");
        }
      }
    }
    dbase::CloseDbf(file);
  }

  TXbaseTable table(fs);
  table.SetName("t.dbf");
  try {
    table.Open();
    int rows = 0;
    for (table.First(); !table.Eof() && rows < 200; table.Next(), ++rows) {
      for (int i = 0; i < table.GetColumnCount(); ++i) {
        std::u16string value;
        try {
          table.GetValue(i, value);
        } catch (const ETable&) {
          // A memo beyond its file.
        }
      }
    }
  } catch (const ETable&) {
    // Refused: damaged or of an unknown version.
  }
  return 0;
}
