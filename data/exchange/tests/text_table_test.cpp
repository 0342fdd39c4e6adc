// The delimited text parser over bytes written to a file (quoting, trims,
// NUL, line ends of every kind, huge values) and the text table on top of it
// (header modes, padding, code page 850, refused values and rows).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "data/exchange/file_table.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/testing/faulting_file_system.h"
#include "engine/foundation/testing/temp_directory.h"
#include "platform/os/text_codec.h"

namespace cvd::data {
namespace {

using testing_support::TTempDirectory;
using TRows = std::vector<std::vector<std::string>>;

// Binary mode keeps the line ends under test from being translated. The stream closes on return,
// so the bytes are on disk before a parser opens the file.
void PutFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A missing file reads as an empty string, so a comparison with expected bytes also shows that the
// file exists.
std::string GetFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Parse puts bytes into in.txt and reads them with the parser; Write sends rows through the parser
// into out.txt and returns the bytes. Both overwrite their file on each call, so the cases in one
// test do not mix.
class TextFiles : public ::testing::Test {
 protected:
  // Every row of Bytes as the parser reads it, with the result of each read.
  TRows Parse(const std::string& bytes, char separator = ';', char quote = '\'',
              std::vector<int>* results = nullptr) {
    PutFile(dir_.Native("in.txt"), bytes);
    // The second argument chooses the direction: false reads, true writes.
    TTextFileParser parser(fs_, false);
    parser.SetFileName(dir_.Native("in.txt"));
    parser.SetSeparator(separator);
    parser.SetQuote(quote);
    parser.Open();
    TRows rows;
    std::vector<std::string> row;
    // The end of the file is told by the result alone, since an empty row vector would not be a
    // clear sign. The same vector is reused for every read, so each row is copied into the list.
    for (int result; (result = parser.ReadRow(row)) != kRowEndOfFile;) {
      if (results) results->push_back(result);
      rows.push_back(row);
    }
    // The parser must have consumed every byte, including blank lines after the last row that
    // produce no row of their own.
    EXPECT_EQ(parser.GetPosition(), static_cast<int64_t>(bytes.size()));
    return rows;
  }

  std::string Write(const TRows& rows, char separator = ';', char quote = '\'') {
    TTextFileParser parser(fs_, true);
    parser.SetFileName(dir_.Native("out.txt"));
    parser.SetSeparator(separator);
    parser.SetQuote(quote);
    parser.Open();
    for (const auto& row : rows) parser.WriteRow(row);
    // Close comes before the file is read back, since written rows may still be waiting in memory.
    parser.Close();
    return GetFile(dir_.Native("out.txt"));
  }

  TTempDirectory dir_;
  ThvOSFileSystem fs_;
};

TEST_F(TextFiles, ReadsEveryShapeOfRow) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    TRows Rows;
  };
  // An expected {} means no row at all, while {{""}} is one row with one empty value. Blank lines
  // between rows vanish: after "c" the run of CR and LF leads straight to "d", whereas a blank
  // line at the very start counts as a row.
  const std::vector<TCase> cases = {
      {"doubled quote and empty value", "'a''b';;'c'\r\n", {{"a'b", "", "c"}}},
      {"text after the closing quote dropped", "'ab'cd;x\r\n", {{"ab", "x"}}},
      {"quoted line end kept, plain trimmed", "'x\r\ny'; \t b \r\n", {{"x\r\ny", "b"}}},
      {"quoted value not trimmed", "' a ';b", {{" a ", "b"}}},
      {"NUL reads as a blank", std::string("a\0b;c\r\n", 7), {{"a b", "c"}}},
      {"no final line end", "a;b\r\nc;d", {{"a", "b"}, {"c", "d"}}},
      {"lone CR and lone LF end rows", "a\rb\nc\r\n\r\n\n\rd", {{"a"}, {"b"}, {"c"}, {"d"}}},
      {"blank line at the start is one empty value", "\r\na", {{""}, {"a"}}},
      {"unterminated quote runs to the end", "'ab;c\r\nd", {{"ab;c\r\nd"}}},
      {"trailing separator gives an empty value", "a;\r\n", {{"a", ""}}},
      {"empty file", "", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Parse(c.Bytes), c.Rows);
  }
}

TEST_F(TextFiles, WritesQuotedAndBareRows) {
  // An empty value is written without quotes, and a quote inside a value is doubled.
  EXPECT_EQ(Write({{"a'b", "", "c"}}), "'a''b';;'c'\r\n");
  // Quote 0 turns quoting off; a row without values is then just a line end.
  EXPECT_EQ(Write({{"a", "b c"}, {}}, ',', 0), "a,b c\r\n\r\n");
  // What the writer writes, the reader gives back.
  const TRows rows = {{"x;y", "'", "line\r\nend", ""}, {"  kept  ", "\xE4\xF6"}};
  PutFile(dir_.Native("copy.txt"), Write(rows));
  EXPECT_EQ(Parse(GetFile(dir_.Native("copy.txt"))), rows);
}

// No quote is set on this parser, so values go out bare, and one containing the separator or a
// line end would be read back as several values or rows.
TEST_F(TextFiles, RefusesWhatCannotBeWrittenBare) {
  TTextFileParser parser(fs_, true);
  EXPECT_THROW(parser.SetSeparator(0), ETextFileParser);
  parser.SetFileName(dir_.Native("bare.txt"));
  parser.SetSeparator(';');
  parser.Open();
  for (const std::string bad : {"a;b", "a\rb", "a\nb"}) {
    // The result is the index of the first offending value: "ok" is 0, the bad one 1.
    EXPECT_EQ(parser.UnsafeValue({"ok", bad}), 1);
    EXPECT_THROW(parser.WriteRow({"ok", bad}), ETextFileParser);
  }
  // With quoting off a quote character is ordinary text. The file holds this row only, so the
  // refused rows left nothing behind, not even their "ok".
  parser.WriteRow({"a'b", "c"});
  parser.Close();
  EXPECT_EQ(GetFile(dir_.Native("bare.txt")), "a'b;c\r\n");
}

TEST_F(TextFiles, ReadsAValueOfTenMegabytes) {
  // 10 << 20 is 10,485,760 bytes. The NUL inside must turn into a blank without shortening the
  // value.
  std::string big(10 << 20, 'x');
  big[12345] = '\0';
  TRows rows = Parse("a;" + big + ";b");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 3u);
  EXPECT_EQ(rows[0][1].size(), big.size());
  EXPECT_EQ(rows[0][1][12345], ' ');
  EXPECT_EQ(rows[0][2], "b");
}

class TextTables : public TextFiles {
 protected:
  // These tables quote with a double quote, unlike the single quote that is the default of Parse
  // and Write. Columns are left to the caller, who adds them before Open when writing.
  std::unique_ptr<TPlainTextTable> NewTable(std::string name, bool writing, bool header) {
    auto table = std::make_unique<TPlainTextTable>(fs_);
    table->SetName(dir_.Native(name));
    table->Writing = writing;
    table->Separator = ';';
    table->Quote = '"';
    table->ColumnNamesFirstLine = header;
    return table;
  }
  static std::u16string Value(TExternalTable& t, int i) {
    std::u16string v;
    t.GetValue(i, v);
    return v;
  }
};

TEST_F(TextTables, WritesHeaderAndRowsAndReadsThemBack) {
  auto out = NewTable("t", true, true);
  out->AddColumn("Name", 1, 20);
  out->AddColumn("Ort", 1, 20);
  out->Open();
  // A name without an extension gets ".txt" on Open.
  EXPECT_EQ(out->Name, dir_.Native("t.txt"));
  out->Append();
  out->SetValue(0, u"M\u00FCller");
  out->SetValue(1, u"K\u00F6ln");
  out->Post();
  out->Append();
  out->SetValue(0, u"solo");
  // The second value was never set, so it is written as an empty one after the separator and the
  // row keeps its two columns.
  out->Post();
  EXPECT_EQ(out->GetPosition(), out->GetSize());
  out->Close();
  EXPECT_EQ(GetFile(dir_.Native("t.txt")), "\"Name\";\"Ort\"\r\n\"M\xFCller\";\"K\xF6ln\"\r\n\"solo\";\r\n");

  auto in = NewTable("t.txt", false, true);
  in->Open();
  ASSERT_EQ(in->GetColumnCount(), 2);
  std::string name;
  in->GetColumnName(1, name);
  EXPECT_EQ(name, "Ort");
  in->First();
  EXPECT_FALSE(in->Eof());
  EXPECT_EQ(Value(*in, 0), u"M\u00FCller");
  in->Next();
  EXPECT_EQ(Value(*in, 1), u"");
  in->Next();
  EXPECT_TRUE(in->Eof());
}

// Without a header the first row fixes the column count and is still delivered as data. The short
// second row is padded to three values; the long third row keeps its fourth, which can be read at
// index 3 although there are only three columns.
TEST_F(TextTables, NamesColumnsAfterTheFirstRowAndPadsShortRows) {
  PutFile(dir_.Native("n.txt"), "1;2;3\r\n4\r\n5;6;7;8\r\n");
  auto in = NewTable("n.txt", false, false);
  in->Open();
  ASSERT_EQ(in->GetColumnCount(), 3);
  std::string name;
  in->GetColumnName(2, name);
  EXPECT_EQ(name, "Column3");
  in->First();
  EXPECT_EQ(Value(*in, 2), u"3");
  in->Next();
  EXPECT_EQ(in->Row().size(), 3u);
  in->Next();
  EXPECT_EQ(in->Row().size(), 4u);
  EXPECT_EQ(Value(*in, 3), u"8");
  in->Next();
  EXPECT_TRUE(in->Eof());

  PutFile(dir_.Native("empty.txt"), "");
  auto empty = NewTable("empty.txt", false, true);
  // An empty file is no error even when a header line is expected: it has no columns and First is
  // at the end.
  empty->Open();
  EXPECT_EQ(empty->GetColumnCount(), 0);
  empty->First();
  EXPECT_TRUE(empty->Eof());
}

TEST_F(TextTables, TranslatesCodePage850BothWays) {
  auto out = NewTable("oem", true, false);
  // The file carries no mark of its character set, so writer and reader must both be told. In code
  // page 850 the letter is byte 84 hex, in the ANSI files above it would be E4.
  out->CharSet = TCvdCharSet::Oem;
  out->AddColumn("A", 1, 5);
  out->Open();
  out->Append();
  out->SetValue(0, u"\u00E4");
  out->Post();
  out->Close();
  EXPECT_EQ(GetFile(dir_.Native("oem.txt")), "\"\x84\"\r\n");
  auto in = NewTable("oem.txt", false, false);
  in->CharSet = TCvdCharSet::Oem;
  in->Open();
  in->First();
  EXPECT_EQ(Value(*in, 0), u"\u00E4");
}

TEST_F(TextTables, RefusesAppendsReadsAndValuesItCannotKeepWhole) {
  // Never opened and not in writing mode: Append refuses by its own check, which carries a text
  // but no engine error code.
  auto in = NewTable("none.txt", false, false);
  try {
    in->Append();
    FAIL();
  } catch (const ETable& e) {
    EXPECT_STREQ(e.what(), "Must be in writing mode to append");
    EXPECT_EQ(e.ErrorCode(), 0);
  }
  EXPECT_THROW(in->Open(), ETable);  // no such file

  auto noSep = NewTable("s", true, false);
  noSep->Separator = 0;
  EXPECT_THROW(noSep->Open(), ETable);

  auto bare = NewTable("bare", true, false);
  bare->Quote = 0;
  bare->AddColumn("Code", 1, 5);
  bare->AddColumn("Text", 1, 5);
  bare->Open();
  bare->Append();
  bare->SetValue(0, u"1");
  bare->SetValue(1, u"a;b");
  try {
    // Quoting is off and the value contains the separator, so Post must fail and say which row and
    // column is to blame.
    bare->Post();
    FAIL();
  } catch (const ETable& e) {
    EXPECT_EQ(e.ErrorCode(), kErrWriteFailed);
    EXPECT_NE(std::string(e.what()).find("Row 1, column \"Text\""), std::string::npos);
  }
  // The refused row is still the current one: correcting the value and posting again is enough,
  // without another Append, and the "1" in the first column is kept.
  bare->SetValue(1, u"ab");
  bare->Post();
  bare->Close();
  EXPECT_EQ(GetFile(dir_.Native("bare.txt")), "1;ab\r\n");
}

// A row whose bytes cannot be read is reported, never handed on in part;
// a write that fails reaches the caller.
TEST_F(TextTables, ReportsRowsAndFilesThatFailOnTheWay) {
  // The middle row is so long that Next has to fetch more bytes from the file, which gives the
  // fault below something to hit.
  PutFile(dir_.Native("f.txt"), "a;b\r\n" + std::string(100000, 'x') + ";y\r\nc;d\r\n");
  testing_support::TFaultPlan plan;
  testing_support::TFaultingFileSystem faulty(fs_, plan);
  TPlainTextTable in(faulty);
  in.SetName(dir_.Native("f.txt"));
  in.Separator = ';';
  in.Open();
  in.First();
  // The fault is set only after First, so that opening the file and reading the first row go
  // through.
  plan.FailAt(1, {"ReadFile"});
  try {
    in.Next();
    FAIL();
  } catch (const ETable& e) {
    EXPECT_EQ(e.ErrorCode(), kErrReadFailed);
    EXPECT_NE(std::string(e.what()).find("Row 2"), std::string::npos);
  }
  // No half-read values may remain after the error. The next call then reports the end; the row
  // "c;d" behind the failure is not delivered.
  EXPECT_TRUE(in.Row().empty());
  in.Next();
  EXPECT_TRUE(in.Eof());

  TPlainTextTable out(faulty);
  out.SetName(dir_.Native("w.txt"));
  out.Writing = true;
  out.Separator = ';';
  out.AddColumn("A", 1, 5);
  out.Open();
  out.Append();
  out.SetValue(0, u"v");
  out.Post();
  // Set after Post, so the failure strikes the write that Close still has to make, and Close must
  // throw instead of losing the row silently.
  plan.FailAt(1, {"WriteFile"});
  try {
    out.Close();
    FAIL();
  } catch (const ETable& e) {
    EXPECT_EQ(e.ErrorCode(), kErrWriteFailed);
  }
}

}  // namespace
}  // namespace cvd::data
