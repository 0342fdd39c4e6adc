// The file halves of the checks by independent readers (tests/oracles.py):
// run by that script with CVD_EXCHANGE_DIR naming a folder, they read the
// inputs the script wrote with Python's own writers and write what the
// script then reads with Python's readers and xmllint. Skipped otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "data/exchange/file_table.h"
#include "engine/foundation/files/os_file_system.h"

namespace cvd::data {
namespace {

std::string OracleDir() {
  const char* dir = std::getenv("CVD_EXCHANGE_DIR");
  return dir != nullptr ? dir : "";
}

// Each value as hex digits, values separated by blanks, one row a line:
// a form the script compares without any parser of ours in between.
std::string HexRow(const std::vector<std::string>& row) {
  static const char* digits = "0123456789abcdef";
  std::string line;
  for (size_t i = 0; i < row.size(); ++i) {
    if (i > 0) line.push_back(' ');
    line.push_back('=');
    for (unsigned char c : row[i]) {
      line.push_back(digits[c >> 4]);
      line.push_back(digits[c & 15]);
    }
  }
  return line + "\n";
}

TEST(ExchangeOracle, TextFilesOfPythonCsv) {
  const std::string dir = OracleDir();
  if (dir.empty()) GTEST_SKIP() << "run by oracles.py";
  ThvOSFileSystem fs;
  TPlainTextTable in(fs);
  in.SetName(dir + "/python.txt");
  in.Separator = ';';
  in.Quote = '\'';
  in.ColumnNamesFirstLine = true;
  in.Open();
  TPlainTextTable out(fs);
  out.SetName(dir + "/ours.txt");
  out.Writing = true;
  out.Separator = ';';
  out.Quote = '\'';
  out.ColumnNamesFirstLine = true;
  for (int i = 0; i < in.GetColumnCount(); ++i) {
    std::string name;
    in.GetColumnName(i, name);
    out.AddColumn(name, 1, 255);
  }
  out.Open();
  std::ofstream dump(dir + "/python.hex", std::ios::binary);
  for (in.First(); !in.Eof(); in.Next()) {
    dump << HexRow(in.Row());
    out.Append();
    for (size_t i = 0; i < in.Row().size(); ++i) {
      std::u16string value;
      in.GetValue(static_cast<int>(i), value);
      out.SetValue(static_cast<int>(i), value);
    }
    out.Post();
  }
  out.Close();
  in.Close();
}

}  // namespace
}  // namespace cvd::data
