// Delimited text: any bytes parse into rows without a crash, the position
// never passes the size, and rows written with a quote character read back
// as they were.
//
// Input: separator, quote and character-set bytes, then the file.
#include <stdexcept>
#include <string>
#include <vector>

#include "data/exchange/text_parser.h"
#include "engine/storage/testing/memory_file_system.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd;
  using namespace cvd::data;
  fuzz::TFuzzInput input(data, size);
  const char separator = static_cast<char>(input.Byte());
  const char quote = static_cast<char>(input.Byte());
  const bool oem = (input.Byte() & 1) != 0;
  const std::vector<uint8_t> bytes = input.Rest();
  if (separator == 0) return 0;
  test::TMemoryFileSystem fs;
  const int32_t handle = fs.CreateFile("in.txt");
  if (!bytes.empty()) fs.WriteFile(handle, bytes.data(), 0, static_cast<int32_t>(bytes.size()));
  fs.CloseFile(handle);

  std::vector<std::vector<std::string>> rows;
  {
    TTextFileParser parser(fs, false);
    parser.SetFileName("in.txt");
    parser.SetSeparator(separator);
    parser.SetQuote(quote);
    parser.SetCharSet(oem ? TCvdCharSet::Oem : TCvdCharSet::Ansi);
    parser.Open();
    std::vector<std::string> row;
    while (parser.ReadRow(row) != kRowEndOfFile) {
      fuzz::Check(parser.GetPosition() <= parser.GetSize(), "the position passed the size");
      fuzz::Check(parser.LastResult() == kRowRead, "a row of a readable file failed");
      rows.push_back(row);
      fuzz::Check(rows.size() <= bytes.size() + 1, "more rows than bytes");
    }
  }
  const bool lineEnd = separator == '\r' || separator == '\n' || quote == '\r' || quote == '\n';
  if (oem || quote == 0 || quote == separator || lineEnd) return 0;
  // A row of one empty value is a blank line, which readers skip.
  for (const auto& row : rows) {
    if (row.size() == 1 && row[0].empty()) return 0;
  }
  {
    TTextFileParser writer(fs, true);
    writer.SetFileName("out.txt");
    writer.SetSeparator(separator);
    writer.SetQuote(quote);
    writer.Open();
    for (const auto& row : rows) writer.WriteRow(row);
    writer.Close();
  }
  TTextFileParser reader(fs, false);
  reader.SetFileName("out.txt");
  reader.SetSeparator(separator);
  reader.SetQuote(quote);
  reader.Open();
  std::vector<std::string> row;
  for (const auto& expected : rows) {
    fuzz::Check(reader.ReadRow(row) == kRowRead && row == expected, "a written row reads back otherwise");
  }
  fuzz::Check(reader.ReadRow(row) == kRowEndOfFile, "a written file has more rows");
  return 0;
}
