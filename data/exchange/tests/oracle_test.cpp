// The file halves of the checks by independent readers (tests/oracles.py):
// run by that script with CVD_EXCHANGE_DIR naming a folder, they read the
// inputs the script wrote with Python's own writers and write what the
// script then reads with Python's readers and xmllint. Skipped otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "data/exchange/file_table.h"
#include "data/exchange/xbase_table.h"
#include "data/exchange/xml_table.h"
#include "engine/storage/record/column_type.h"
#include "engine/foundation/files/os_file_system.h"
#include "platform/os/text_codec.h"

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

// python.txt as the oracle script writes it: ';' between values, "'"
// around them, the column names on the first line.
void OpenPythonRows(TPlainTextTable& in, const std::string& dir) {
  in.SetName(dir + "/python.txt");
  in.Separator = ';';
  in.Quote = '\'';
  in.ColumnNamesFirstLine = true;
  in.Open();
}

TEST(ExchangeOracle, TextFilesOfPythonCsv) {
  const std::string dir = OracleDir();
  if (dir.empty()) GTEST_SKIP() << "run by oracles.py";
  ThvOSFileSystem fs;
  TPlainTextTable in(fs);
  OpenPythonRows(in, dir);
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

// The rows of python.txt as an XML data packet of string columns, and a
// second packet of every column type with fixed values.
TEST(ExchangeOracle, XmlPacketsForXmllint) {
  const std::string dir = OracleDir();
  if (dir.empty()) GTEST_SKIP() << "run by oracles.py";
  ThvOSFileSystem fs;
  TPlainTextTable in(fs);
  OpenPythonRows(in, dir);
  TXmlTable out(fs);
  out.SetName(dir + "/rows.xml");
  out.Writing = true;
  for (int i = 0; i < in.GetColumnCount(); ++i) {
    std::string name;
    in.GetColumnName(i, name);
    out.AddColumn(name, ctString, 255);
  }
  out.Open();
  for (in.First(); !in.Eof(); in.Next()) {
    out.Append();
    for (int i = 0; i < in.GetColumnCount(); ++i) {
      std::u16string value;
      in.GetValue(i, value);
      out.SetValue(i, value);
    }
    out.Post();
  }
  out.Close();

  TXmlTable kinds(fs);
  kinds.SetName(dir + "/kinds.xml");
  kinds.Writing = true;
  const std::vector<std::pair<int, std::u16string>> columns = {
      {ctString, u"&<>\"\u00e4"}, {ctSmallInt, u"-5"}, {ctFloat, u"3,25"}, {ctByte, u"7"},
      {ctBoolean, u"True"}, {ctDate, u"24.12.2009"}, {ctMemo, u"m\r\n\u00fc"}, {ctEnum, u"e"},
      {ctAutoInc, u"1"}, {ctLink, u"2"}, {ctBlob, u""}, {ctTime, u"13:45"}, {ctLongInt, u"9"},
      {ctTimeStamp, u"24.12.2009 13:45:10.250"}, {ctWideString, u"w"}, {ctWideMemo, u"wm"},
      {ctLargeInt, u"12345678901"}, {ctGuid, u"{x}"}};
  for (size_t i = 0; i < columns.size(); ++i) {
    kinds.AddColumn("K" + std::to_string(columns[i].first), columns[i].first, 10);
  }
  kinds.Open();
  for (int n = 0; n < 3; ++n) {
    kinds.Append();
    for (size_t i = 0; i < columns.size(); ++i) kinds.SetValue(static_cast<int>(i), columns[i].second);
    kinds.Post();
  }
  kinds.Close();
}

// Our dBase files for dbfread and dbf: every field kind, memos around the
// block size, a deleted record; and one without memos.
TEST(ExchangeOracle, DbaseFilesForDbfread) {
  const std::string dir = OracleDir();
  if (dir.empty()) GTEST_SKIP() << "run by oracles.py";
  ThvOSFileSystem fs;
  const std::vector<TXbaseColumn> columns = {{"Name", ctString, 20}, {"Zahl", ctSmallInt},
                                             {"Preis", ctFloat, 0, 7, 2}, {"Ok", ctBoolean},
                                             {"Tag", ctDate}, {"Notiz", ctMemo}};
  TXbaseFile file;
  dbase::CopyStructure(file, columns, 0, false);
  ASSERT_EQ(dbase::CreateDbf(fs, dir + "/ours.dbf", file), 0);
  const std::vector<size_t> memoSizes = {510, 511, 512, 1024, 0, 5};
  for (size_t n = 0; n < memoSizes.size(); ++n) {
    dbase::SetFieldText(file, 1, "Name \xE4" + std::to_string(n));
    dbase::SetFieldText(file, 2, std::to_string(100 - static_cast<int>(n) * 50));
    dbase::SetFieldText(file, 3, std::to_string(n) + ",25");
    dbase::SetFieldText(file, 4, n % 3 == 0 ? "True" : n % 3 == 1 ? "False" : "");
    dbase::SetFieldText(file, 5, n == 4 ? "" : "0" + std::to_string(n + 1) + ".02.2020");
    dbase::SetFieldText(file, 6, std::string(memoSizes[n], static_cast<char>('a' + n)));
    file.Record[0] = n == 5 ? '*' : ' ';
    ASSERT_EQ(dbase::WriteRecord(file, -1), 0);
  }
  ASSERT_EQ(dbase::FinishMemoFile(file), 0);
  ASSERT_EQ(dbase::FinishDbf(file), 0);

  TXbaseTable plain(fs);
  plain.SetName(dir + "/plain");
  plain.Writing = true;
  plain.CopyStructure(std::vector<TXbaseColumn>{{"Code", ctLongInt}, {"Text", ctString, 5}}, 0);
  plain.Open();
  plain.Append();
  plain.SetValue(0, u"-12");
  plain.SetValue(1, u"abc");
  plain.Post();
  plain.Close();
}

// The files dbf wrote, read through the external table: each record's
// deletion flag and values as hex.
TEST(ExchangeOracle, DbaseFilesOfPythonDbf) {
  const std::string dir = OracleDir();
  if (dir.empty()) GTEST_SKIP() << "run by oracles.py";
  ThvOSFileSystem fs;
  for (const char* name : {"py_db3", "py_plain", "py_fp"}) {
    SCOPED_TRACE(name);
    TXbaseTable in(fs);
    in.SetName(dir + "/" + name);
    in.Open();
    std::ofstream dump(dir + "/" + name + ".hex", std::ios::binary);
    for (in.First(); !in.Eof(); in.Next()) {
      std::vector<std::string> row = {in.IsDeleted() ? "*" : " "};
      for (int i = 0; i < in.GetColumnCount(); ++i) {
        std::u16string value;
        in.GetValue(i, value);
        row.push_back(os::WideToAnsi(value));
      }
      dump << HexRow(row);
    }
    EXPECT_EQ(in.File().MemoErrors, 0);
  }
}

}  // namespace
}  // namespace cvd::data
