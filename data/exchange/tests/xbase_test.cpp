// dBase files: the structure of an export, records and memos written and
// read back, the header checks against damaged files, foreign memo kinds.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "data/exchange/xbase_table.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/testing/faulting_file_system.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/record/column_type.h"

namespace cvd::data {
namespace {

// Checks the dBase code by writing files through TXbaseTable, or patching their bytes by hand, and
// comparing both the raw bytes and the values read back. WriteOne makes a one-record file in the
// fixture's temporary directory. DbfBytes and DbfPut move whole files in and out as byte strings,
// so a case can alter a single header byte of a good file and open the result. Offsets into the
// bytes follow from the layout: 32 header bytes, 32 per field, one terminator, then records that
// start with a flag byte.
std::string DbfBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void DbfPut(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Every case gets a fresh directory and the real file system, so files never carry over from one
// case to the next.
class DbaseFiles : public ::testing::Test {
 protected:
  std::u16string Get(TXbaseTable& t, int i) {
    std::u16string v;
    t.GetValue(i, v);
    return v;
  }
  // A file of the given columns with one record of Values.
  void WriteOne(const std::string& name, const std::vector<TXbaseColumn>& columns,
                const std::vector<std::u16string>& values) {
    TXbaseTable t(fs_);
    t.SetName(dir_.Native(name));
    // Writing and the structure are set before Open, because creating the file already writes the
    // header and the field descriptors.
    t.Writing = true;
    t.CopyStructure(columns, 0);
    t.Open();
    t.Append();
    for (size_t i = 0; i < values.size(); ++i) t.SetValue(static_cast<int>(i), values[i]);
    t.Post();
    t.Close();
  }
  testing_support::TTempDirectory dir_;
  ThvOSFileSystem fs_;
};

// Expected widths follow from the column data: a text of 300 is cut to 254, and a float of 7
// digits gets 9 characters with 2 decimals. The first two names both shorten to GROESSEMAS, so the
// second becomes GROESSEMA1. The hyphen is dropped and the umlauts are expanded before the cut to
// ten characters.
TEST_F(DbaseFiles, BuildsTheStructureOfAnExport) {
  const std::vector<TXbaseColumn> columns = {
      {"Gr\xF6\xDF" "e-Ma\xDF", ctString, 300, 0, 0}, {"Gr\xF6\xDF" "e-Ma\xDF" "2", ctSmallInt},
      {"Preis", ctFloat, 0, 7, 2},  {"Ok", ctBoolean},       {"Tag", ctDate},
      {"Notiz", ctMemo},            {"Nr", ctAutoInc},       {"Gross", ctLargeInt},
      {"Zeit", ctTime},             {"Bild", ctBlob},        {"Rel", ctRelation}};
  TXbaseFile file;
  dbase::CopyStructure(file, columns, 0, false);
  struct TExpect {
    const char* Name;
    char Type;
    int Length, Decimals;
  };
  const std::vector<TExpect> expect = {
      {"GROESSEMAS", 'C', 254, 0}, {"GROESSEMA1", 'N', 6, 0}, {"PREIS", 'N', 9, 2},
      {"OK", 'L', 1, 0},           {"TAG", 'D', 8, 0},        {"NOTIZ", 'M', 10, 0},
      {"NR", 'N', 10, 0},          {"GROSS", 'N', 20, 0},     {"ZEIT", 'C', 5, 0},
      {"BILD", 'C', 9, 0},         {"REL", 'C', 254, 0}};
  ASSERT_EQ(file.Fields.size(), expect.size());
  // Offsets start at 1 because byte 0 of a record is the deletion flag. After the loop the running
  // sum is also the record length.
  int offset = 1;
  for (size_t i = 0; i < expect.size(); ++i) {
    SCOPED_TRACE(expect[i].Name);
    EXPECT_EQ(file.Fields[i].Name, expect[i].Name);
    EXPECT_EQ(file.Fields[i].Type, expect[i].Type);
    EXPECT_EQ(file.Fields[i].Length, expect[i].Length);
    EXPECT_EQ(file.Fields[i].Decimals, expect[i].Decimals);
    EXPECT_EQ(file.Fields[i].Offset, offset);
    offset += expect[i].Length;
  }
  // The memo column alone turns version 0x03 into 0x83.
  EXPECT_EQ(file.Version(), 0x83);
  EXPECT_EQ(file.RecordLength(), offset);
  // Eleven descriptors and the leading 32 bytes make 12 units of 32, and the terminator adds one:
  // 385.
  EXPECT_EQ(file.HeaderLength(), 32 * 12 + 1);
  // A count of 3 takes only the first three columns. That leaves the memo column out, so the
  // version drops back to 0x03.
  dbase::CopyStructure(file, columns, 3, false);
  EXPECT_EQ(file.Version(), 0x03);
  EXPECT_EQ(file.Fields.size(), 3u);
}

TEST_F(DbaseFiles, WritesRecordsAndMemosThatReadBack) {
  const std::vector<TXbaseColumn> columns = {{"Name", ctString, 10}, {"Ok", ctBoolean},
                                             {"Tag", ctDate},         {"Betrag", ctFloat, 0, 6, 2},
                                             {"Text", ctMemo}};
  // 600 characters and two end marks are 602 bytes, which is more than one block of 512. The memo
  // therefore takes blocks 1 and 2, and the file is three blocks long with its header block.
  const std::string memo(600, 'm');
  WriteOne("a", columns, {u"M\u00FCller", u"", u"24.12.2009", u"3,25", std::u16string(memo.begin(), memo.end())});
  const std::string dbf = DbfBytes(dir_.Native("a.dbf"));
  ASSERT_GE(dbf.size(), 32u);
  EXPECT_EQ(static_cast<uint8_t>(dbf[0]), 0x83);
  const size_t headerLength = 32 * 6 + 1;
  EXPECT_EQ(dbf.substr(headerLength - 1, 1), "\x0D");
  // The record is the flag, ten characters of name, a question mark for the empty boolean, the
  // date as year, month and day, the number right-justified in 8, and the memo's block number
  // right-justified in 10.
  EXPECT_EQ(dbf.substr(headerLength, 1 + 10 + 1 + 8 + 8 + 10),
            " M\xFCller    ?20091224    3.25         1");
  EXPECT_EQ(dbf.back(), '\x1A');
  const std::string dbt = DbfBytes(dir_.Native("a.dbt"));
  ASSERT_EQ(dbt.size(), 3u * 512);
  // The first four bytes of the memo file hold the next free block, low byte first: 3 after blocks
  // 1 and 2 are used.
  EXPECT_EQ(dbt.substr(0, 4), std::string("\x03\0\0\0", 4));
  EXPECT_EQ(dbt.substr(512, 600), memo);
  EXPECT_EQ(dbt.substr(1112), std::string(3 * 512 - 1112, '\x1A'));

  TXbaseTable in(fs_);
  in.SetName(dir_.Native("a"));
  in.Open();
  ASSERT_EQ(in.GetColumnCount(), 5);
  std::string name;
  in.GetColumnName(3, name);
  EXPECT_EQ(name, "BETRAG");
  in.First();
  ASSERT_FALSE(in.Eof());
  EXPECT_EQ(Get(in, 0), u"M\u00FCller");
  EXPECT_EQ(Get(in, 1), u"");  // NULL
  EXPECT_EQ(Get(in, 2), u"24.12.2009");
  // The comma of the written value was stored as a point, and a number is read back as it is
  // stored.
  EXPECT_EQ(Get(in, 3), u"3.25");
  EXPECT_EQ(Get(in, 4), std::u16string(memo.begin(), memo.end()));
  EXPECT_FALSE(in.IsDeleted());
  in.Next();
  EXPECT_TRUE(in.Eof());
}

// A trailing blank survives, since memos are not trimmed. On reading, a lone LF is dropped and
// each CR becomes CR LF, so the second text does not come back as it was written.
TEST_F(DbaseFiles, KeepsMemoLinesAndTheirEnds) {
  std::string line;
  for (int i = 0; i < 20; ++i) line += "wort ";
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {std::u16string(line.begin(), line.end()), std::u16string(line.begin(), line.end())},
      {u"a\nb\rc\r\nd", u"ab\r\nc\r\nd"},
      {u"", u""}};
  for (const auto& [written, read] : cases) {
    WriteOne("m", {{"M", ctMemo}}, {written});
    TXbaseTable in(fs_);
    in.SetName(dir_.Native("m.dbf"));
    in.Open();
    in.First();
    EXPECT_EQ(Get(in, 0), read);
  }
  // The empty memo still has its block, all 0x1A.
  EXPECT_EQ(DbfBytes(dir_.Native("m.dbt")).substr(512), std::string(512, '\x1A'));
}

// Seconds are cut off and not rounded: 23:59:59.999 stays 23:59 and does not turn into midnight.
// An empty time is stored as five blanks.
TEST_F(DbaseFiles, WritesTimesAsHoursAndMinutesOfTheValue) {
  const std::vector<std::pair<std::u16string, std::string>> cases = {
      {u"13:45:10", "13:45"}, {u"09:05:59.900", "09:05"}, {u"23:59:59.999", "23:59"},
      {u"13:45", "13:45"},    {u"", "     "}};
  for (const auto& [written, stored] : cases) {
    SCOPED_TRACE(stored);
    WriteOne("t", {{"Zeit", ctTime}}, {written});
    // One field puts the first record at 32 * 2 + 1 = 65. The six bytes are the flag and the time.
    EXPECT_EQ(DbfBytes(dir_.Native("t.dbf")).substr(32 * 2 + 1, 1 + 5), " " + stored);
  }
  TXbaseTable t(fs_);
  t.SetName(dir_.Native("u"));
  t.Writing = true;
  t.CopyStructure(std::vector<TXbaseColumn>{{"Zeit", ctTime}}, 0);
  t.Open();
  t.Append();
  EXPECT_THROW(t.SetValue(0, u"25:99"), ETable);
}

// The fields are 3, 3, 8 and 5 characters wide. 1000 is too wide for the first, and 12345,5 needs
// seven characters where the last has five. The failure has to come from SetValue itself and name
// the column, so that a caller can tell which value was refused.
TEST_F(DbaseFiles, RefusesValuesTheFieldsCannotHold) {
  TXbaseTable t(fs_);
  t.SetName(dir_.Native("w"));
  t.Writing = true;
  t.CopyStructure(std::vector<TXbaseColumn>{{"Klein", ctByte}, {"Text", ctString, 3},
                                            {"Tag", ctDate}, {"Wert", ctFloat, 0, 3, 1}},
                  0);
  t.Open();
  t.Append();
  const std::vector<std::pair<int, std::u16string>> bad = {
      {0, u"1000"}, {0, u"abc"}, {1, u"four"}, {2, u"31.02.2020"}, {3, u"12345,5"}};
  for (const auto& [column, value] : bad) {
    SCOPED_TRACE(column);
    try {
      t.SetValue(column, value);
      ADD_FAILURE();
    } catch (const ETable& e) {
      EXPECT_EQ(e.ErrorCode(), kErrWriteFailed);
      std::string name;
      t.GetColumnName(column, name);
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos);
    }
  }
  // A refused value leaves the record buffer as it was, so the same record can still be filled and
  // posted. Text and Tag were never accepted and stay blank, and 99,94 is rounded to the single
  // decimal of its field.
  t.SetValue(0, u"-9");
  t.SetValue(3, u"99,94");
  t.Post();
  t.Close();
  EXPECT_EQ(DbfBytes(dir_.Native("w.dbf")).substr(32 * 5 + 1, 1 + 3 + 3 + 8 + 5),
            std::string("  -9") + std::string(3 + 8, ' ') + " 99.9");
}

// The good file has a header of 97 bytes (0x61), records of 1 + 4 + 6 = 11 bytes (0x0B) and one
// record. Each case changes one header item so that it no longer agrees with the others or with
// the file size. A count of 2, for instance, would need 119 bytes where the file has 109.
TEST_F(DbaseFiles, RefusesDamagedHeadersAndUnknownVersions) {
  WriteOne("good", {{"A", ctString, 4}, {"B", ctSmallInt}}, {u"x", u"1"});
  const std::string good = DbfBytes(dir_.Native("good.dbf"));
  struct TCase {
    const char* Name;
    size_t At;
    std::string Bytes;
    int16_t Result;
  };
  const std::vector<TCase> cases = {
      {"version 0x30", 0, "\x30", kDbaseUnknownVersion},
      {"header length", 8, "\x62", static_cast<int16_t>(-kErrReadFailed)},
      {"header length beyond the file", 8, std::string("\xFF\x7F", 2),
       static_cast<int16_t>(-kErrReadFailed)},
      {"record length", 10, "\x0C", static_cast<int16_t>(-kErrReadFailed)},
      {"record count", 4, "\x02", static_cast<int16_t>(-kErrReadFailed)},
      {"field length", 32 + 16, "\x09", static_cast<int16_t>(-kErrReadFailed)},
      {"terminator", 32 * 3, std::string(1, '\0'), static_cast<int16_t>(-kErrReadFailed)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string bytes = good;
    bytes.replace(c.At, c.Bytes.size(), c.Bytes);
    DbfPut(dir_.Native("bad.dbf"), bytes);
    TXbaseFile file;
    EXPECT_EQ(dbase::OpenDbf(fs_, dir_.Native("bad.dbf"), false, file), c.Result);
    // A refused file must not stay open: OpenDbf closes it before it returns.
    EXPECT_LT(file.Handle, 0);
  }
  DbfPut(dir_.Native("short.dbf"), good.substr(0, 20));
  TXbaseFile file;
  EXPECT_EQ(dbase::OpenDbf(fs_, dir_.Native("short.dbf"), false, file), -kErrReadFailed);
  TXbaseTable t(fs_);
  t.SetName(dir_.Native("bad.dbf"));
  // The table turns the result for an unknown version into an exception with a code of its own,
  // distinct from that for a damaged file.
  DbfPut(dir_.Native("bad.dbf"), "\x30" + good.substr(1));
  try {
    t.Open();
    FAIL();
  } catch (const ETable& e) {
    EXPECT_EQ(e.ErrorCode(), kErrDbaseVersion);
  }
}

// A memo file found whatever the case of its name; a memo block beyond it
// reads as an error, not as bytes of somewhere else.
TEST_F(DbaseFiles, FindsCompanionsAndChecksMemoBlocks) {
  WriteOne("c", {{"M", ctMemo}}, {u"inhalt"});
  // OpenMemoFile appends a lower-case .dbt to the base name, so after this rename the memo is
  // found only if the lookup ignores case.
  std::rename(dir_.Native("c.dbf").c_str(), dir_.Native("C.DBF").c_str());
  std::rename(dir_.Native("c.dbt").c_str(), dir_.Native("C.DBT").c_str());
  TXbaseTable in(fs_);
  in.SetName(dir_.Native("C.DBF"));
  in.Open();
  in.First();
  EXPECT_EQ(Get(in, 0), u"inhalt");
  in.Close();
  std::string bytes = DbfBytes(dir_.Native("C.DBF"));
  // 32 * 2 + 1 + 1 skips the header and the flag byte to the memo field. Block 999 would start at
  // byte 511488, far beyond the two blocks of the memo file.
  bytes.replace(32 * 2 + 1 + 1, 10, "       999");
  DbfPut(dir_.Native("C.DBF"), bytes);
  in.Open();
  in.First();
  std::u16string value;
  EXPECT_THROW(in.GetValue(0, value), ETable);
}

// dBase IV memos: an 8-byte block header whose length counts itself; the
// block size comes from the memo file's header.
TEST_F(DbaseFiles, ReadsDbaseFourMemos) {
  WriteOne("iv", {{"M", ctMemo}}, {u"x"});
  std::string dbf = DbfBytes(dir_.Native("iv.dbf"));
  // Version 0x8B selects memos with a block header and lets the block size in the memo file count.
  dbf[0] = '\x8B';
  dbf.replace(32 * 2 + 2, 10, "         2");
  DbfPut(dir_.Native("iv.dbf"), dbf);
  std::string dbt(3 * 64, '\0');
  dbt[0] = 3;
  // Bytes 20 and 21 hold the block size. With 64, the block 2 named in the record starts at byte
  // 128.
  dbt[20] = 64;
  const std::string text = "vier\x1A" "nicht";
  // The length 12 includes the 8 bytes of the block header, which leaves 4 for the text "vier".
  // What follows in the block must not show up in the value.
  const std::string block = std::string("\xFF\xFF\x08\x00", 4) + std::string("\x0C\0\0\0", 4) + text;
  dbt.replace(128, block.size(), block);
  DbfPut(dir_.Native("iv.dbt"), dbt);
  TXbaseTable in(fs_);
  in.SetName(dir_.Native("iv.dbf"));
  in.Open();
  in.First();
  EXPECT_EQ(Get(in, 0), u"vier");
}

// Every write of a dBase target that fails reaches the caller: creating the
// file, appending a record, writing a memo.
TEST_F(DbaseFiles, ReportsEveryFailedWrite) {
  const std::vector<TXbaseColumn> columns = {{"A", ctString, 4}, {"M", ctMemo}};
  testing_support::TFaultPlan plan;
  testing_support::TFaultingFileSystem faulty(fs_, plan);
  int failures = 0;
  // Each pass lets a later WriteFile call fail. CreateDbf makes five of them for these two
  // columns, WriteMemo two and WriteRecord three, so the passes move through creating, the memo,
  // the record and the close.
  for (int at = 1; at <= 12; ++at) {
    SCOPED_TRACE(at);
    TXbaseTable t(faulty);
    t.SetName(dir_.Native("f" + std::to_string(at)));
    t.Writing = true;
    t.CopyStructure(columns, 0);
    // Armed before Open, so that the writes which create the file are counted too.
    plan.FailAt(at, {"WriteFile"});
    try {
      t.Open();
      t.Append();
      t.SetValue(0, u"abc");
      t.SetValue(1, u"memo");
      t.Post();
      t.Close();
    } catch (const ETable& e) {
      EXPECT_GT(e.ErrorCode(), 0);
      ++failures;
      continue;
    }
    // The fault came after the last write: the file is whole.
    EXPECT_GT(plan.Calls(), 0);
    // Without an exception, fewer writes than the failing one may have been made. A count that
    // reached it would mean that a failed write was swallowed.
    EXPECT_LT(plan.Calls(), at);
  }
  EXPECT_GE(failures, 8);
  plan.FailAt(0, {});
}

}  // namespace
}  // namespace cvd::data
