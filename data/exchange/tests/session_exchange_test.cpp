// Engine tables as external tables and the language's dBase routines, on a
// real local session over a directory database.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "data/exchange/data_exchange.h"
#include "data/exchange/dbase_transfer.h"
#include "data/exchange/ext_cvd_table.h"
#include "data/exchange/xbase_table.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/session/database/table_maker.h"
#include "engine/session/testing/test_session.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd::data {
namespace {

// Fields not set here keep the defaults of TCvdFieldSpec. A length of 0 is for types whose size
// the caller does not choose, such as ctDate or ctMemo in Kinds.
TCvdFieldSpec Column(std::string name, uint16_t type, int32_t length = 0) {
  TCvdFieldSpec columnDef;
  columnDef.Name = std::move(name);
  columnDef.Type = type;
  columnDef.Length = length;
  return columnDef;
}

// The flag is assigned, not or-ed in, so it replaces whatever flags the spec had. Without
// kcfNullIndicator the "Ok" column could not be used to check that NULL survives a transfer.
TCvdFieldSpec NullableColumn(std::string name, uint16_t type) {
  TCvdFieldSpec columnDef = Column(std::move(name), type);
  columnDef.Flags = kcfNullIndicator;
  return columnDef;
}

// Binary mode keeps NUL bytes and line ends as they are on disk. A file that cannot be opened
// gives an empty string, not an error.
std::string SessionFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SessionExchange : public cvd::testing::TLocalSessionTest<cvd::test::TTestLanguageFactory> {
 protected:
  // The name as engine calls take it. Streams and ThvOSFileSystem work on dir_.Native instead, so
  // the same file appears under both forms in one test.
  std::string Path(const std::string& name) { return dir_.EngineName() + "\\" + name; }
  std::u16string ValueOf(TExternalTable& t, int i) {
    std::u16string v;
    t.GetValue(i, v);
    return v;
  }
  TCvdSessionHandle Handle() const { return static_cast<TCvdSessionHandle>(handle_); }
  // The kinds every move is tried with.
  std::vector<TCvdFieldSpec> Kinds() {
    // The tests address these columns by position, 0 for "Nr" up to 7 for "Menge", so a column put
    // in between shifts every index below. Only "Ok" carries a null indicator.
    return {Column("Nr", ctAutoInc, 1), Column("Name", ctString, 20), Column("Betrag", ctFloat, 2),
            NullableColumn("Ok", ctBoolean),    Column("Tag", ctDate),         Column("Notiz", ctMemo),
            Column("Bild", ctBlob),     Column("Menge", ctLongInt)};
  }
};

// Writes a table through TExtCvdTable, reads it back through a second object, then tries an empty
// table, a name with its own extension and a missing file.
TEST_F(SessionExchange, EngineTablesAreTargetsAndSources) {
  std::u16string blobText;
  // Every byte value from 0 to 255 once, so a blob that is cut at NUL or translated through a
  // character set no longer compares equal.
  for (int b = 0; b < 256; ++b) blobText.push_back(static_cast<char16_t>(b));
  {
    // The writing table lives in its own block, so it is closed and destroyed before the same file
    // is opened for reading.
    TExtCvdTable out(Handle());
    out.SetName(Path("ziel"));
    out.Writing = true;
    for (const TCvdFieldSpec& columnDef : Kinds()) out.AddFieldSpec(columnDef);
    out.Open();
    // A name without an extension gets ".dat"; "anders.tab" further down keeps its own.
    EXPECT_EQ(out.Name, Path("ziel.dat"));
    const std::vector<std::u16string> autoInc = {u"5", u"9", u"12"};
    for (size_t n = 0; n < autoInc.size(); ++n) {
      out.Append();
      out.SetValue(0, autoInc[n]);
      out.SetValue(1, u"Zeile " + std::u16string(1, u'0' + static_cast<char16_t>(n)));
      out.SetValue(4, u"24.12.2009");
      out.SetValue(5, std::u16string(600, u'm'));
      // The explicit length 2 is needed because the literal contains a zero unit, at which a
      // string built from the bare pointer would stop.
      out.SetValue(6, std::u16string(u"\x02\x00", 2) + blobText);
      out.Post();
    }
    out.Append();
    // "viel" is no number, so the integer column refuses it at once. The row begun here is never
    // posted, and Close must not store it: the size read back is 3, not 4.
    EXPECT_THROW(out.SetValue(7, u"viel"), ETable);
    out.Close();
  }
  TExtCvdTable in(Handle());
  in.SetName(Path("ziel"));
  in.Open();
  EXPECT_EQ(in.GetColumnCount(), 8);
  EXPECT_EQ(in.GetSize(), 3);
  std::vector<std::u16string> numbers;
  for (in.First(); !in.Eof(); in.Next()) {
    numbers.push_back(ValueOf(in, 0));
    EXPECT_EQ(ValueOf(in, 4), u"24.12.2009");
    EXPECT_EQ(ValueOf(in, 5), std::u16string(600, u'm'));
    EXPECT_EQ(ValueOf(in, 6), std::u16string(u"\x02\x00", 2) + blobText);
  }
  // The engine's own numbers, not the 5, 9, 12 of the source.
  EXPECT_EQ(numbers, (std::vector<std::u16string>{u"1", u"2", u"3"}));
  in.Close();

  // A table made by the engine without any row: Open succeeds and First lands on the end straight
  // away.
  ASSERT_EQ(CreateTable(*session_, Path("leer.dat"), "", kNoEncryption, u"", 5, 100, Kinds(),
                        nullptr, nullptr, nullptr, true, nullptr),
            0);
  TExtCvdTable empty(Handle());
  empty.SetName(Path("leer.dat"));
  empty.Open();
  empty.First();
  EXPECT_TRUE(empty.Eof());
  EXPECT_EQ(empty.GetSize(), 0);
  empty.Close();

  TExtCvdTable other(Handle());
  other.SetName(Path("anders.tab"));
  other.Writing = true;
  other.AddFieldSpec(Column("A", ctLongInt));
  other.Open();
  other.Close();
  EXPECT_TRUE(std::ifstream(dir_.Native("anders.tab")).good());
  TExtCvdTable missing(Handle());
  missing.SetName(Path("fehlt"));
  EXPECT_THROW(missing.Open(), ETable);
}

TEST_F(SessionExchange, DatToDbfWritesWhatDbfToDatReadsBack) {
  std::vector<TCvdFieldSpec> columns = Kinds();
  // The literal is split because a hex escape takes every hex digit that follows; unsplit, the "e"
  // would be read as part of \xDF.
  columns[1].Name = "Gr\xF6\xDF" "e-Ma\xDF";
  ASSERT_EQ(CreateTable(*session_, Path("quelle.dat"), "", kNoEncryption, u"", 5, 100, columns,
                        nullptr, nullptr, nullptr, true, nullptr),
            0);
  {
    TExtCvdTable out(Handle());
    // Writing stays unset, so Open takes the existing table made above, and rows are appended to
    // it all the same.
    out.SetName(Path("quelle.dat"));
    out.Open();
    const std::vector<std::vector<std::u16string>> rows = {
        {u"", u"M\u00FCller", u"3.25", u"True", u"24.12.2009", std::u16string(600, u'x'), u"", u"7"},
        {u"", u"Leer", u"", u"", u"", u"", u"", u""}};
    for (const auto& row : rows) {
      out.Append();
      for (size_t i = 0; i < row.size(); ++i) {
        // Empty cells are left untouched, except in column 3, where the empty text is set
        // explicitly so that the second row holds a NULL boolean.
        if (!row[i].empty() || i == 3) out.SetValue(static_cast<int>(i), row[i]);
      }
      out.Post();
    }
    out.Close();
  }
  const int16_t handle = session_->OpenTableRelation(Path("quelle.dat"), u"", 0xFBFF, true, false, false);
  ASSERT_GT(handle, 0);
  // The extension of the target is replaced: "export.txt" becomes export.dbf, with the memos
  // beside it in export.dbt.
  EXPECT_EQ(DatToDbf(Handle(), handle, Path("export.txt"), nullptr, 0), 0);
  session_->CloseRelation(handle, false, true);

  ThvOSFileSystem fs;
  TXbaseTable dbf(fs);
  dbf.SetName(dir_.Native("export.dbf"));
  dbf.Open();
  std::string name;
  dbf.GetColumnName(1, name);
  // Umlauts and sharp s are spelled out, the hyphen is dropped and the result is cut to the ten
  // characters of a dBase field name: GROESSEMASS loses its last S.
  EXPECT_EQ(name, "GROESSEMAS");
  dbf.First();
  EXPECT_EQ(ValueOf(dbf, 1), u"M\u00FCller");
  EXPECT_EQ(ValueOf(dbf, 3), u"True");
  EXPECT_EQ(ValueOf(dbf, 4), u"24.12.2009");
  EXPECT_EQ(ValueOf(dbf, 5), std::u16string(600, u'x'));
  dbf.Next();
  EXPECT_EQ(ValueOf(dbf, 3), u"");  // NULL stays NULL
  dbf.Close();
  const std::string dbt = SessionFileBytes(dir_.Native("export.dbt"));
  // The memo file starts with the number of its next free block, low byte first. 600 characters
  // take two blocks of 512 bytes and the empty memo a third, so block 4 is next.
  EXPECT_EQ(dbt.substr(0, 4), std::string("\x04\0\0\0", 4));  // blocks 1-2 and the empty memo

  EXPECT_EQ(DbfToDat(Handle(), Path("export.dbf"), Path("wieder"), nullptr, 5, false), 0);
  // The same import again must be refused, because the first one has already created the target.
  EXPECT_EQ(DbfToDat(Handle(), Path("export.dbf"), Path("wieder"), nullptr, 5, false), kErrTableExists);
  TExtCvdTable back(Handle());
  back.SetName(Path("wieder"));
  back.Open();
  back.GetColumnName(1, name);
  EXPECT_EQ(name, "GROESSEMAS");
  EXPECT_EQ(back.GetColumnType(0), ctFloat);  // N(10): longer than 8
  EXPECT_EQ(back.GetColumnType(3), ctBoolean);
  EXPECT_EQ(back.GetColumnType(5), ctMemo);
  back.First();
  EXPECT_EQ(ValueOf(back, 1), u"M\u00FCller");
  EXPECT_EQ(ValueOf(back, 4), u"24.12.2009");
  EXPECT_EQ(ValueOf(back, 5), std::u16string(600, u'x'));
  EXPECT_EQ(ValueOf(back, 7), u"7");
  back.Next();
  EXPECT_FALSE(back.Eof());
  back.Next();
  EXPECT_TRUE(back.Eof());
}

// Builds a dBase file by hand to check which numeric lengths become which column type, then
// imports a value that does not fit its column, a changed version byte, a missing file and a
// cancelled run.
TEST_F(SessionExchange, DbfToDatRefusesWhatItCannotImportWhole) {
  ThvOSFileSystem fs;
  TXbaseFile file;
  const std::vector<TXbaseColumn> columns = {{"Klein", ctByte}, {"Gross", ctLongInt}};
  dbase::CopyStructure(file, columns, 0, false);
  // N(9) becomes Float, N(8) LongInt, N(2) Byte.
  file.Fields[1].Length = 9;
  // The offset given here is only a placeholder; the loops below work out the real one.
  file.Fields.push_back({"ACHT", 'N', 0, 8, 0});
  uint32_t length = 1;
  for (TXbaseField& field : file.Fields) {
    field.Offset = static_cast<uint16_t>(length);
    length += field.Length;
  }
  file.Fields[0].Length = 2;
  // Offsets start at 1 because byte 0 of a record is the deletion mark. With lengths 2, 9 and 8
  // the fields lie at 1, 3 and 12 and the record is 20 bytes long. The pass has to run again since
  // the first length has just changed.
  length = 1;
  for (TXbaseField& field : file.Fields) {
    field.Offset = static_cast<uint16_t>(length);
    length += field.Length;
  }
  // Header length: 32 bytes of file header, 32 for each of three fields and one terminator, 129 in
  // all. It and the record length of 20 each fit in the low byte set here.
  file.Header[8] = 32 * 4 + 1;
  file.Header[10] = static_cast<uint8_t>(length);
  ASSERT_EQ(dbase::CreateDbf(fs, dir_.Native("n.dbf"), file), 0);
  for (const char* klein : {"5", "-9"}) {
    // Field numbers count from 1 here, while column indexes of the external tables count from 0.
    dbase::SetFieldText(file, 1, klein);
    dbase::SetFieldText(file, 2, "123456789");
    dbase::SetFieldText(file, 3, "12345678");
    file.Record[0] = ' ';
    ASSERT_EQ(dbase::WriteRecord(file, -1), 0);
  }
  dbase::FinishDbf(file);
  // The second record holds -9, which a byte column cannot take. The import stops with an error
  // naming the column, and the row before it stays in the table, hence the size of 1 below.
  EXPECT_EQ(DbfToDat(Handle(), Path("n.dbf"), Path("n"), nullptr, 5, false), kErrReadFailed);
  EXPECT_NE(session_->Services().ErrorText().find("KLEIN"), std::string::npos);
  TExtCvdTable n(Handle());
  n.SetName(Path("n"));
  n.Open();
  EXPECT_EQ(n.GetColumnType(0), ctByte);
  EXPECT_EQ(n.GetColumnType(1), ctFloat);
  EXPECT_EQ(n.GetColumnType(2), ctLongInt);
  EXPECT_EQ(n.GetSize(), 1);
  n.Close();

  std::string bytes = SessionFileBytes(dir_.Native("n.dbf"));
  // The first byte of a dBase file tells its version; the rest of the file is unchanged, so the
  // refusal can only come from this byte.
  bytes[0] = '\x30';
  std::ofstream(dir_.Native("v.dbf"), std::ios::binary) << bytes;
  EXPECT_EQ(DbfToDat(Handle(), Path("v.dbf"), Path("v"), nullptr, 5, false), kErrDbaseVersion);
  EXPECT_EQ(DbfToDat(Handle(), Path("fehlt.dbf"), Path("f"), nullptr, 5, false), kErrOpenFailed);
  // A progress callback that returns a value other than 0 cancels the import, and no target file
  // may be left behind.
  EXPECT_EQ(DbfToDat(Handle(), Path("n.dbf"), Path("stop"), [](int32_t, int32_t) { return 1; },
                     5, false),
            kErrUserBreak);
  EXPECT_FALSE(std::ifstream(dir_.Native("stop.dat")).good());
}

TEST_F(SessionExchange, InitializeRegistersTheFactoryAndTheHooks) {
  CvdData data;
  TCvdEngineParts parts;
  TCvdLanguageRegistry registry;
  data.Initialize(parts, registry);
  TCvdExternalTableFactory* factory = parts.Find<TCvdExternalTableFactory>();
  ASSERT_NE(factory, nullptr);
  EXPECT_NE(dynamic_cast<TPlainTextTable*>(factory->NewTable(TCvdTableFormat::Text, Handle(), {}).get()), nullptr);
  EXPECT_NE(dynamic_cast<TXmlTable*>(factory->NewTable(TCvdTableFormat::Xml, Handle(), {}).get()), nullptr);
  EXPECT_NE(dynamic_cast<TXbaseTable*>(factory->NewTable(TCvdTableFormat::DBase, Handle(), {}).get()), nullptr);
  EXPECT_NE(dynamic_cast<TExtCvdTable*>(factory->NewTable(TCvdTableFormat::Cvd, Handle(), {}).get()), nullptr);
  ASSERT_TRUE(registry.DBaseHooks().ExportTable);
  ASSERT_TRUE(registry.DBaseHooks().ImportDBaseFile);
  // The hook reports failure as a negative code, whereas DbfToDat returns the same code as a
  // positive number.
  EXPECT_EQ(registry.DBaseHooks().ImportDBaseFile(Handle(), Path("fehlt.dbf"), Path("t")),
            -kErrOpenFailed);
  ASSERT_EQ(CreateTable(*session_, Path("h.dat"), "", kNoEncryption, u"", 5, 100,
                        std::vector<TCvdFieldSpec>{Column("A", ctLongInt)}, nullptr, nullptr,
                        nullptr, true, nullptr),
            0);
  const int16_t h = session_->OpenTableRelation(Path("h.dat"), u"", 0xFBFF, true, false, false);
  ASSERT_GT(h, 0);
  // The hook takes the global handle, so the session's own handle is converted first; DatToDbf is
  // called with the unconverted one.
  EXPECT_EQ(registry.DBaseHooks().ExportTable(Handle(), static_cast<int16_t>(session_->GetGlobalHandle(h)),
                                              Path("h.dbf"), 0, 0),
            0);
  EXPECT_TRUE(std::ifstream(dir_.Native("h.dbf")).good());
}

}  // namespace
}  // namespace cvd::data
