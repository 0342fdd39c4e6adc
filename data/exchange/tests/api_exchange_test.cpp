// The handle API's imports and exports over a real engine: the exchange's
// table factory and dBase hooks installed by CvdData, sessions opened
// through the API on directory databases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <array>
#include <string>
#include <vector>

#include "data/exchange/data_exchange.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/testing/session_engine.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/cursor.h"
#include "engine/storage/access/cursor_table.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/definition_records.h"
#include "platform/os/text_codec.h"

namespace cvd::data {
namespace {

// The engine of this test program, with the exchange installed as a
// program does it.
struct TExchangeEngine {
  // Engine is constructed from Language, so Language has to be declared first. Destruction runs
  // the other way round, with Data going before the engine it was installed in.
  TCvdRuntimeLanguageFactory Language;
  testing::TSessionTestEngine Engine{Language};
  CvdData Data;
  TExchangeEngine() {
    Data.Initialize(Engine.Parts(), Language.Registry());
    CvdEng::Initialize(Engine.Parts());
  }
};

// The static local is built by the first call and lives until the program ends. Every test calls
// this from SetUp, so all of them share one engine and keep apart only by their own session and
// directory.
void EnsureEngine() { static TExchangeEngine engine; }

TCvdFieldSpec Field(std::string name, uint16_t type, int32_t length = 0, uint8_t flags = 0) {
  TCvdFieldSpec f;
  f.Name = std::move(name);
  f.Type = type;
  f.Length = length;
  f.Flags = flags;
  return f;
}

// A counted array of 16-bit entries as the calls take it.
class TMapping {
 public:
  // The 32-bit count fills the first two 16-bit words and the entries follow, so the vector is
  // always two words longer than the mapping itself.
  TMapping(std::initializer_list<int16_t> entries) : words_(2 + entries.size()) {
    const int32_t count = static_cast<int32_t>(entries.size());
    std::memcpy(words_.data(), &count, sizeof count);
    std::copy(entries.begin(), entries.end(), words_.begin() + 2);
  }
  // Entry i holds i + 1, which pairs each table column with the external column in the same place:
  // n = 3 gives the count 3 and then 1, 2, 3. The braces build an empty mapping first, so the
  // count must be written again after the resize.
  static TMapping Identity(int n) {
    TMapping m{};
    m.words_.resize(2 + static_cast<size_t>(n));
    std::memcpy(m.words_.data(), &n, sizeof n);
    for (int i = 0; i < n; ++i) m.words_[2 + static_cast<size_t>(i)] = static_cast<int16_t>(i + 1);
    return m;
  }
  // The pointer skips the count, which a reader finds two words before it. It points into the
  // vector, so the mapping must outlive the call it is passed to; the tests keep theirs in named
  // variables.
  const int16_t* Get() const { return words_.data() + 2; }

 private:
  std::vector<int16_t> words_;
};

// Binary mode keeps line ends as the bytes CR LF, which the comparisons below spell out. A file
// that cannot be opened yields an empty string.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is destroyed at the end of the statement, so the file is complete and
// closed before an import opens it.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The progress callback is a plain function without a context argument, so its state has to be
// global. SetUp resets all three variables; a test that records more than one run must reset them
// itself.
int32_t g_stopAtCall = 0;
int32_t g_calls = 0;
std::vector<std::pair<int32_t, int32_t>> g_reports;
// Calls are counted from 1 and only the one whose number equals g_stopAtCall answers 1. With 0 the
// callback never stops anything, and after an ignored answer the later calls answer 0 again.
int32_t Recording(int32_t done, int32_t total) {
  g_reports.emplace_back(done, total);
  return ++g_calls == g_stopAtCall ? 1 : 0;
}

class ApiExchange : public ::testing::Test {
 protected:
  // The steps build on each other: the session must exist before the database is created, and the
  // database before it is opened. A failed assertion here skips the test body, but TearDown still
  // runs.
  void SetUp() override {
    EnsureEngine();
    g_stopAtCall = 0;
    g_calls = 0;
    g_reports.clear();
    place_ = dir_.EngineName();
    session_ = CvdEng::OpenSession(place_.c_str());
    ASSERT_GT(session_, 0);
    ASSERT_EQ(CvdEng::CreateDatabase(session_, 0, place_.c_str(), 1, 1, u""), 0) << LastError();
    ASSERT_EQ(CvdEng::OpenDatabase(session_, place_.c_str(), u"", u"", 0, 0), 0) << LastError();
  }
  // Cursors go before the session they were opened in. The session number is tested because SetUp
  // may have failed before getting one. dir_ is destroyed only after this, when the session has
  // been closed.
  void TearDown() override {
    for (const int16_t c : cursors_) CvdEng::CloseCursor(c);
    if (session_ > 0) CvdEng::CloseSession(session_);
  }

  // The buffer is zero-filled and one character longer than the length passed, so the text is
  // terminated even when it fills all 255 places.
  std::string LastError() const {
    int16_t code = 0;
    char text[256] = {};
    CvdEng::GetLastError(session_, code, text, 255);
    return std::to_string(code) + " " + text;
  }
  // The code comes back negated, which is why the tests compare it with values such as
  // -kErrUserBreak.
  int16_t LastCode() const {
    int16_t code = 0;
    char text[256] = {};
    CvdEng::GetLastError(session_, code, text, 255);
    return code;
  }
  std::string ErrorLine() const {
    char16_t line[256] = {};
    CvdEng::GetErrorLine(session_, line, 255);
    return os::WideToAnsi(line);
  }
  // The same file has two names: this one for the engine's calls, and the one from Native for the
  // standard streams of FileBytes and WriteFile.
  std::string File(const std::string& name) const { return place_ + "\\" + name; }
  std::string Native(const std::string& name) const { return dir_.Native(name); }

  // A new table of the columns, opened, with a cursor on it: the cursor.
  int16_t MakeTable(const std::string& name, const std::vector<TCvdFieldSpec>& fields,
                    uint16_t accessMode = 0x0F) {
    std::array<uint8_t, kTableInfoRecordSize> info{};
    TCvdTableInfoRecord record;
    record.FileName = name;
    record.Level = 5;
    record.LanguageDriver = "*";
    record.EncryptionMethod = TCvdEncryptionMethod::temNone;
    record.Capacity = 100000;
    EncodeTableInfoRecord(record, info);
    std::vector<uint8_t> bytes;
    for (const TCvdFieldSpec& f : fields) {
      std::array<uint8_t, kFieldSpecSize> b{};
      EncodeFieldSpec(f, b);
      // The encoded columns lie one behind the other without gaps, each exactly kFieldSpecSize
      // bytes, so the number of columns follows from the length.
      bytes.insert(bytes.end(), b.begin(), b.end());
    }
    // EXPECT is used here because ASSERT needs a function returning void and this one returns the
    // cursor.
    EXPECT_EQ(CvdEng::CreateTable(session_, info.data(), u"", bytes, {}, {}, {}), 0) << LastError();
    // Each char is widened by itself, which is right for plain ASCII names only; a name with an
    // umlaut would need AnsiToWide.
    const std::u16string wide(name.begin(), name.end());
    const int16_t table = CvdEng::OpenTable(session_, wide.c_str(), u"", static_cast<int16_t>(accessMode), 0, 0);
    EXPECT_GT(table, 0) << LastError();
    // The table handle is kept under its name because CreateIndex takes the table, while the
    // imports and exports take the cursor.
    tables_[name] = table;
    const int16_t cursor = CvdEng::OpenCursor(table, name.c_str());
    EXPECT_GT(cursor, 0) << LastError();
    cursors_.push_back(cursor);
    return cursor;
  }

  // This reaches past the API to the accessor under the cursor, so records are written and read
  // back without the import and export code under test.
  static TCvdAccessor& Acc(int16_t cursor) { return CursorOf(static_cast<uint16_t>(cursor))->Accessor(); }

  // Appends a record: one text per column, "" leaves a column as it is.
  void AddRow(int16_t cursor, const std::vector<std::u16string>& values) {
    TCvdAccessor& a = Acc(cursor);
    ASSERT_EQ(a.NewRecord(), 0);
    for (size_t i = 0; i < values.size(); ++i) {
      // Skipping the setter keeps whatever NewRecord put into the column, so a test can leave a
      // value out instead of storing an empty text.
      if (values[i].empty()) continue;
      const int column = static_cast<int>(i) + 1;
      const int type = a.GetRelation().ColumnType(column);
      int16_t r = 0;
      // Memos and blobs have their own setters, which take the content as 8-bit text; the other
      // kinds are converted from their written form.
      if (type == ctMemo) {
        r = a.SetMemo(column, os::WideToAnsi(values[i]));
      } else if (type == ctBlob) {
        r = a.SetBlob(column, os::WideToAnsi(values[i]));
      } else {
        r = a.SetAsWideString(column, values[i], false);
      }
      // Only a negative result counts as a failure. ASSERT leaves just this helper, so the calling
      // test continues after it.
      ASSERT_GE(r, 0) << "column " << column;
    }
    ASSERT_EQ(a.Post(), 0) << LastError();
  }

  // Every record in physical order, each column as text (memos and blobs
  // by content).
  std::vector<std::vector<std::string>> Rows(int16_t cursor) {
    std::vector<std::vector<std::string>> rows;
    TCvdAccessor& a = Acc(cursor);
    // The order is set on the cursor's own accessor and not put back. A test that relies on the
    // cursor's index must therefore finish its imports before calling Rows.
    a.SetOrder(TCvdAccessor::kOrderPhysical, 255);
    // The loop ends at the first nonzero answer, whatever its reason, so a read error would show
    // up as missing rows.
    for (int16_t r = a.First(); r == 0; r = a.Next()) {
      std::vector<std::string> row;
      for (int c = 1; c <= a.GetRelation().ColumnCount(); ++c) {
        std::string text;
        const int type = a.GetRelation().ColumnType(c);
        if (type == ctMemo) {
          a.ReadMemo(c, text, -1);
        } else if (type == ctBlob) {
          a.ReadBlob(c, text, -1);
        } else {
          std::u16string wide;
          a.GetAsWideString(c, wide);
          text = os::WideToAnsi(wide);
        }
        row.push_back(text);
      }
      rows.push_back(row);
    }
    return rows;
  }

  testing_support::TTempDirectory dir_;
  std::string place_;
  int16_t session_ = 0;
  std::vector<int16_t> cursors_;
  std::map<std::string, int16_t> tables_;
};

// The columns every kind of file carries; the blob travels between engine
// tables only.
std::vector<TCvdFieldSpec> Kinds() {
  return {Field("Nr", ctLongInt),          Field("Name", ctString, 20),
          Field("Betrag", ctFloat, 2),     Field("Ok", ctBoolean, 0, kcfNullIndicator),
          Field("Tag", ctDate),            Field("Notiz", ctMemo),
          Field("Klein", ctSmallInt),      Field("Byte", ctByte),
          Field("Zeichen", ctChar, 1)};
}

std::vector<std::vector<std::u16string>> KindRows() {
  // The values aim at weak spots of the formats: umlauts, a separator and both quote characters
  // inside a text, a leap day, a line break in a memo, a zero byte. The first memo has 601
  // characters, more than one 512-byte dBase memo block. The third row leaves all but Nr, Name and
  // Zeichen unset.
  return {{u"1", u"M\u00FCller & S\u00F6hne", u"3.25", u"True", u"24.12.2009",
           std::u16string(600, u'x') + u"\u00E4", u"-12", u"200", u"A"},
          {u"2", u"a;b'c\"d", u"-0.5", u"False", u"29.02.2000", u"Zeile 1\r\nZeile 2", u"7", u"0",
           u"z"},
          {u"3", u"Leer", u"", u"", u"", u"", u"", u"", u"-"}};
}

TEST_F(ApiExchange, EveryFormatRoundTripsATableOfEveryColumnKind) {
  const int16_t source = MakeTable("Quelle", Kinds());
  for (const auto& row : KindRows()) AddRow(source, row);
  // The expectation is read back from the source instead of being written out, so the comparison
  // does not depend on how the engine formats dates and numbers.
  const auto expected = Rows(source);
  const TMapping all = TMapping::Identity(static_cast<int>(Kinds().size()));
  ASSERT_EQ(CvdEng::ExportToText(source, File("k.txt").c_str(), '"', ';', 1, 0, all.Get(), "",
                                 nullptr),
            3)
      << LastError();
  ASSERT_EQ(CvdEng::ExportToDBase(source, File("k.dbf").c_str(), 0, all.Get(), "", nullptr), 3)
      << LastError();
  // The export gets no extension and adds ".dat" itself, which is why the import below asks for
  // k_kopie.dat.
  ASSERT_EQ(CvdEng::ExportToCvdTable(source, File("k_kopie").c_str(), all.Get(), "", nullptr), 3)
      << LastError();
  // XML is only written here and checked by its record count; the loop below reads back the other
  // three files.
  ASSERT_EQ(CvdEng::ExportToXml(source, File("k.xml").c_str(), all.Get(), "", nullptr), 3)
      << LastError();

  int n = 0;
  // The order of this list matters: n counts along with it and picks the import call, 1 for text,
  // 2 for dBase and 3 for the engine table.
  for (const char* file : {"k.txt", "k.dbf", "k_kopie.dat"}) {
    SCOPED_TRACE(file);
    const int16_t target = MakeTable("Ziel" + std::to_string(++n), Kinds());
    // Starting at -1 lets the later check for 0 prove that the import really set the error count.
    int32_t errors = -1;
    int32_t r = 0;
    const std::string name = File(file);
    if (n == 1) {
      r = CvdEng::ImportFromText(target, name.c_str(), 0, '"', ';', 1, 0, all.Get(), "", 0, 0,
                                 nullptr, errors);
    } else if (n == 2) {
      r = CvdEng::ImportFromDBase(target, name.c_str(), 0, 0, all.Get(), "", 0, 0, nullptr, errors);
    } else {
      r = CvdEng::ImportFromCvdTable(target, name.c_str(), 0, 0, 0, all.Get(), "", 0, 0, nullptr,
                                     errors);
    }
    EXPECT_EQ(r, 3) << LastError() << " / " << ErrorLine();
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(Rows(target), expected);
  }
}

TEST_F(ApiExchange, BlobsAndAutoIncNumbersBetweenEngineTables) {
  const int16_t source = MakeTable("Bilder", {Field("Nr", ctAutoInc, 1), Field("Bild", ctBlob)});
  // The type bytes, then every byte value.
  std::string bytes("\x02\x00", 2);
  // With the two type bytes this makes 258 bytes. Zero, line ends and the codes above 127 are all
  // included, so a step that treats the blob as text would change it.
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  TCvdAccessor& a = Acc(source);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(a.NewRecord(), 0);
    // Record 1 keeps its blob unset and each other record loses i bytes at the end, giving lengths
    // of 258, 256, 255 and 254. A mix-up of records or a lost last byte therefore shows in the
    // comparison.
    if (i != 1) {
      ASSERT_GE(a.SetBlob(2, bytes.substr(0, bytes.size() - static_cast<size_t>(i))), 0);
    }
    ASSERT_EQ(a.Post(), 0);
  }
  const auto expected = Rows(source);
  const TMapping all = TMapping::Identity(2);
  ASSERT_EQ(CvdEng::ExportToCvdTable(source, File("b").c_str(), all.Get(), "", nullptr), 5)
      << LastError();
  // The numbers as the source has them (KeepAutoInc), the next one after
  // the highest.
  const int16_t target = MakeTable("Ziel", {Field("Nr", ctAutoInc, 1), Field("Bild", ctBlob)});
  int32_t errors = -1;
  ASSERT_EQ(CvdEng::ImportFromCvdTable(target, File("b.dat").c_str(), 0, 0, 0, all.Get(), "", 0, 1,
                                       nullptr, errors),
            5)
      << LastError();
  const auto rows = Rows(target);
  ASSERT_EQ(rows.size(), expected.size());
  // The numbers in b.dat were given by the engine during the export, so this equality also rests
  // on source and copy having been numbered alike.
  EXPECT_EQ(rows, expected);
  // Without KeepAutoInc the engine numbers them anew.
  const int16_t fresh = MakeTable("Neu", {Field("Nr", ctAutoInc, 1), Field("Bild", ctBlob)});
  ASSERT_EQ(CvdEng::ImportFromCvdTable(fresh, File("b.dat").c_str(), 0, 0, 0, all.Get(), "", 0, 0,
                                       nullptr, errors),
            5)
      << LastError();
  // Only the count is checked, because the new numbers are up to the engine.
  EXPECT_EQ(Rows(fresh).size(), 5u);
}

TEST_F(ApiExchange, ExportsCountFilterAndStop) {
  const int16_t c = MakeTable("Zahlen", {Field("Nr", ctLongInt), Field("Name", ctString, 10)});
  // This table exists only so that the filter on Andere.Wert further down names a real table and
  // column and fails because it is not the exported one.
  const int16_t other = MakeTable("Andere", {Field("Wert", ctLongInt)});
  (void)other;
  const TMapping both = TMapping::Identity(2);
  // No records: an empty file and 0.
  EXPECT_EQ(CvdEng::ExportToText(c, File("leer.txt").c_str(), 0, ';', 0, 0, both.Get(), "", nullptr),
            0);
  EXPECT_EQ(FileBytes(Native("leer.txt")), "");
  for (int i = 1; i <= 250; ++i) AddRow(c, {std::u16string(os::AnsiToWide(std::to_string(i))), u"n"});
  // The filter lets through 241 to 250, so 10 rows are written. Progress still counts the records
  // examined, which is why the last report below says 250 of 250.
  EXPECT_EQ(CvdEng::ExportToText(c, File("f.txt").c_str(), 0, ';', 0, 0, both.Get(), "Nr > 240",
                                 &Recording),
            10)
      << LastError();
  // ASSERT is needed here, since front() on an empty vector is undefined.
  ASSERT_FALSE(g_reports.empty());
  EXPECT_EQ(g_reports.front(), std::make_pair(0, 250));
  EXPECT_EQ(g_reports[1], std::make_pair(2, 250));  // every 250 / 100 records
  EXPECT_EQ(g_reports.back(), std::make_pair(250, 250));
  // Only the mapped column, in its external place.
  const TMapping second{0, 1};
  EXPECT_EQ(CvdEng::ExportToText(c, File("g.txt").c_str(), 0, ';', 0, 0, second.Get(), "Nr = 3",
                                 nullptr),
            1);
  EXPECT_EQ(FileBytes(Native("g.txt")), "n\r\n");

  // A filter over another table: error 7, nothing written.
  EXPECT_EQ(CvdEng::ExportToText(c, File("h.txt").c_str(), 0, ';', 0, 0, both.Get(), "Andere.Wert = 1",
                                 nullptr),
            kApiExportFailed);
  // The condition is refused before any record is handled, so the count in the error line stays at
  // 0.
  EXPECT_EQ(LastCode(), -kErrBadCondition) << LastError();
  EXPECT_EQ(ErrorLine(), "Erfolgreich exportiert: 0");

  // The first answer 1 inside the loop stops after the first interval; the
  // opening call's answer does not count.
  g_reports.clear();
  g_calls = 0;
  // Call 1 is the opening report with 0 records done. Its answer is ignored and all later calls
  // answer 0, so the export runs through to 250.
  g_stopAtCall = 1;
  EXPECT_EQ(CvdEng::ExportToText(c, File("s.txt").c_str(), 0, ';', 0, 0, both.Get(), "", &Recording),
            250)
      << "the opening call";
  g_reports.clear();
  g_calls = 0;
  // Call 2 is the first report inside the loop, after 250 / 100 = 2 records. The export then
  // returns the 2 rows written and leaves them in the file, with the break visible only in the
  // error code; a stopped import returns kApiImportFailed instead.
  g_stopAtCall = 2;
  EXPECT_EQ(CvdEng::ExportToText(c, File("s.txt").c_str(), 0, ';', 0, 0, both.Get(), "", &Recording),
            2);
  EXPECT_EQ(LastCode(), -kErrUserBreak);
  EXPECT_EQ(FileBytes(Native("s.txt")), "1;n\r\n2;n\r\n");

  EXPECT_EQ(CvdEng::ExportToText(999, File("x.txt").c_str(), 0, ';', 0, 0, both.Get(), "", nullptr),
            kApiInvalidCursor);
  EXPECT_EQ(CvdEng::ExportToText(300, File("x.txt").c_str(), 0, ';', 0, 0, both.Get(), "", nullptr),
            kApiInvalidCursor);
}

// The import modes on a target with a key index, from a text file of
// (Nr, Name) rows; the first two target records share keys with rows.
TEST_F(ApiExchange, ImportModesFindRecordsByTheKeyOfTheOrder) {
  // Keys 1 and 2 exist in the target and key 5 does not, so each mode shows what it does with a
  // match and with a miss. The order 1, 5, 2 differs from key order, which makes appended rows
  // recognizable.
  WriteFile(Native("rows.txt"), "1;eins neu\r\n5;fuenf\r\n2;zwei neu\r\n");
  struct TCase {
    int16_t Mode;
    bool Indexed;
    int32_t Result;
    std::vector<std::vector<std::string>> Records;
  };
  // As the records show, mode 0 appends, 1 updates matches, 2 updates or appends, 3 replaces the
  // whole content and 4 deletes matches. Result counts only rows that had an effect: in mode 1 the
  // unmatched key 5 is left out, giving 2, and is not an error either. Without an index as the
  // cursor's order, mode 1 finds nothing.
  const std::vector<TCase> cases = {
      {0, true, 3, {{"1", "eins"}, {"2", "zwei"}, {"3", "drei"}, {"1", "eins neu"}, {"5", "fuenf"}, {"2", "zwei neu"}}},
      {1, true, 2, {{"1", "eins neu"}, {"2", "zwei neu"}, {"3", "drei"}}},
      {1, false, 0, {{"1", "eins"}, {"2", "zwei"}, {"3", "drei"}}},
      {2, true, 3, {{"1", "eins neu"}, {"2", "zwei neu"}, {"3", "drei"}, {"5", "fuenf"}}},
      {3, true, 3, {{"1", "eins neu"}, {"5", "fuenf"}, {"2", "zwei neu"}}},
      // The last record moves into the freed place.
      {4, true, 2, {{"3", "drei"}}},
  };
  int n = 0;
  for (const TCase& test : cases) {
    SCOPED_TRACE("mode " + std::to_string(test.Mode) + (test.Indexed ? " indexed" : " physical"));
    // Each case gets a table of its own, Modus1 to Modus6, so no case sees the records another one
    // changed.
    const std::string name = "Modus" + std::to_string(++n);
    const int16_t c = MakeTable(name, {Field("Nr", ctLongInt), Field("Name", ctString, 20)});
    for (const char16_t* row : {u"1;eins", u"2;zwei", u"3;drei"}) {
      const std::u16string text(row);
      // The key is the one character before the semicolon and the name starts at position 2; a key
      // of two digits would break this split.
      AddRow(c, {text.substr(0, 1), text.substr(2)});
    }
    ASSERT_EQ(CvdEng::CreateIndex(tables_[name], "nach_nr", "Nr", 0, 0, 0), 0) << LastError();
    // The index exists in every case and only its choice for the cursor differs. So the physical
    // case shows that having an index is not enough for a match.
    if (test.Indexed) {
      ASSERT_EQ(CvdEng::SetIndex(c, "nach_nr", 0), 0) << LastError();
    }
    const TMapping both = TMapping::Identity(2);
    int32_t errors = -1;
    EXPECT_EQ(CvdEng::ImportFromText(c, File("rows.txt").c_str(), test.Mode, 0, ';', 0, 0,
                                     both.Get(), "", 0, 0, nullptr, errors),
              test.Result)
        << LastError();
    EXPECT_EQ(errors, 0);
    // Rows reads in physical order, so the expected lists show where records are stored. In mode 4
    // deleting 1 moves 3 to the front, and deleting 2 then leaves 3 alone.
    EXPECT_EQ(Rows(c), test.Records);
  }
}

// The index chosen for the cursor finds the records of every import, not
// only of the first one: the import's refresh keeps the cursor's order.
TEST_F(ApiExchange, EveryImportOnACursorFindsByItsIndex) {
  const int16_t c = MakeTable("Folge", {Field("Nr", ctLongInt), Field("Name", ctString, 20)});
  for (const char16_t* nr : {u"1", u"2", u"3"}) AddRow(c, {nr, u"alt"});
  ASSERT_EQ(CvdEng::CreateIndex(tables_["Folge"], "nach_nr", "Nr", 0, 0, 0), 0) << LastError();
  ASSERT_EQ(CvdEng::SetIndex(c, "nach_nr", 0), 0) << LastError();
  const TMapping both = TMapping::Identity(2);
  int32_t errors = -1;
  WriteFile(Native("neu.txt"), "1;neu\r\n3;neu\r\n");
  // The second round is the real check: it finds its two records only if the first import left the
  // cursor on nach_nr.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(CvdEng::ImportFromText(c, File("neu.txt").c_str(), 1, 0, ';', 0, 0, both.Get(), "", 0,
                                     0, nullptr, errors),
              2)
        << "update " << round << ": " << LastError();
  }
  WriteFile(Native("weg.txt"), "2;\r\n");
  // Mode 4 needs only the key, so the name in the row may be empty. This third import depends on
  // the kept order as well.
  EXPECT_EQ(CvdEng::ImportFromText(c, File("weg.txt").c_str(), 4, 0, ';', 0, 0, both.Get(), "", 0, 0,
                                   nullptr, errors),
            1)
      << LastError();
  // The content is read only now, because Rows puts the accessor into physical order and would
  // spoil the imports before it.
  EXPECT_EQ(Rows(c), (std::vector<std::vector<std::string>>{{"1", "neu"}, {"3", "neu"}}));
}

// A text longer than its column is stored cut, as the column's layout
// demands, and the row is counted among the failed ones; the import goes on.
TEST_F(ApiExchange, ATextCutToItsColumnCountsAsAnErrorRow) {
  const int16_t c = MakeTable("Kurz", {Field("Nr", ctLongInt), Field("Name", ctString, 5),
                                        Field("Weit", ctWideString, 3), Field("Z", ctChar, 1)});
  const TMapping all = TMapping::Identity(4);
  // Row 1 fills every column exactly. Each later row is one character too long in one column: 6
  // for 5 in Name, 4 for 3 in Weit, 2 for 1 in Z.
  WriteFile(Native("kurz.txt"),
            "1;fuenf;abc;x\r\n2;sechs6;abc;x\r\n3;fuenf;abcd;x\r\n4;fuenf;abc;xy\r\n");
  int32_t errors = -1;
  EXPECT_EQ(CvdEng::ImportFromText(c, File("kurz.txt").c_str(), 0, 0, ';', 0, 0, all.Get(), "", 0, 0,
                                   nullptr, errors),
            4)
      << LastError();
  // The two counts overlap: all 4 rows are stored and 3 of them are also counted as errors, so the
  // result minus the errors is not the number of stored rows.
  EXPECT_EQ(errors, 3);
  // The last cut row is named with its column and both lengths.
  EXPECT_EQ(ErrorLine(), "Feld: Z, Zeile: 4, L\xE4nge 2 auf 1 gek\xFCrzt");
  EXPECT_EQ(Rows(c), (std::vector<std::vector<std::string>>{{"1", "fuenf", "abc", "x"},
                                                            {"2", "sechs", "abc", "x"},
                                                            {"3", "fuenf", "abc", "x"},
                                                            {"4", "fuenf", "abc", "x"}}));
}

TEST_F(ApiExchange, ImportFailuresNameTheColumnAndKeepWhatCameBefore) {
  const int16_t c = MakeTable("Daten", {Field("Nr", ctLongInt), Field("Tag", ctDate),
                                         Field("Klein", ctByte)});
  const TMapping all = TMapping::Identity(3);
  WriteFile(Native("datum.txt"), "1;24.12.2009;1\r\n2;31.02.2009;2\r\n3;01.01.2001;3\r\n");
  int32_t errors = -1;
  // The 31st of February in row 2 ends the import: row 1 stays stored, and row 3 is not tried
  // although it is valid.
  EXPECT_EQ(CvdEng::ImportFromText(c, File("datum.txt").c_str(), 0, 0, ';', 0, 0, all.Get(), "", 0,
                                   0, nullptr, errors),
            kApiImportFailed);
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(LastCode(), -kErrReadFailed) << LastError();
  EXPECT_EQ(ErrorLine(), "Erfolgreich importiert: 1, Feld: Tag, Zeile: 2");
  EXPECT_EQ(Rows(c).size(), 1u);

  // A number too large for its column fails its row; it never wraps.
  WriteFile(Native("byte.txt"), "4;;-9\r\n");
  // A byte column holds 0 to 255, and -9 cut to eight bits would come out as 247. The message
  // names Klein, so the empty date before it was accepted.
  EXPECT_EQ(CvdEng::ImportFromText(c, File("byte.txt").c_str(), 0, 0, ';', 0, 0, all.Get(), "", 0,
                                   0, nullptr, errors),
            kApiImportFailed);
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(ErrorLine(), "Erfolgreich importiert: 0, Feld: Klein, Zeile: 1");
  EXPECT_EQ(Rows(c).size(), 1u);

  // A row that cannot be read whole is not imported.
  WriteFile(Native("kaputt.txt"), "5;01.01.2001;5\r\n'6;01.01.2001;6\r\n");
  (void)CvdEng::ImportFromText(c, File("kaputt.txt").c_str(), 0, '\'', ';', 0, 0, all.Get(), "",
                               0, 0, nullptr, errors);
  // The quote before the 6 is never closed, so that row cannot be read whole. Only the absence of
  // key 6 is checked, which is why the result of the call is dropped.
  for (const auto& row : Rows(c)) EXPECT_NE(row[0], "6");

  // A filter keeps rows out; a callback answering 1 stops with 114.
  WriteFile(Native("viele.txt"), [] {
    std::string text;
    // This makes 30 rows, 10 to 39. The same number goes into the byte column, so the range must
    // stay below 256.
    for (int i = 10; i < 40; ++i) text += std::to_string(i) + ";01.01.2001;" + std::to_string(i) + "\r\n";
    return text;
  }());
  const size_t before = Rows(c).size();
  // Of the 30 rows only 10 to 14 pass the filter. Rows kept out are not errors, and the result
  // counts just the 5 stored ones.
  EXPECT_EQ(CvdEng::ImportFromText(c, File("viele.txt").c_str(), 0, 0, ';', 0, 0, all.Get(),
                                   "Nr < 15", 0, 0, nullptr, errors),
            5)
      << LastError();
  EXPECT_EQ(Rows(c).size(), before + 5);
  // g_calls is still 0 here because the imports above passed no callback, so the second report of
  // the next call is the one that stops it.
  g_stopAtCall = 2;
  EXPECT_EQ(CvdEng::ImportFromText(c, File("viele.txt").c_str(), 0, 0, ';', 0, 0, all.Get(), "", 0,
                                   0, &Recording, errors),
            kApiImportFailed);
  EXPECT_EQ(LastCode(), -kErrUserBreak);
  // Rows imported before the stop remain, so the test asks only for fewer than all 30 and does not
  // fix the report interval.
  EXPECT_LT(Rows(c).size(), before + 5 + 30);

  // A file that is not there; a table without write rights.
  EXPECT_EQ(CvdEng::ImportFromDBase(c, File("fehlt.dbf").c_str(), 0, 0, all.Get(), "", 0, 0,
                                    nullptr, errors),
            kApiImportFailed);
  // Access mode 0 opens the table without write rights. The text file named next does exist, so
  // the refusal can come only from the table.
  const int16_t readOnly = MakeTable("Lesen", {Field("Nr", ctLongInt)}, 0);
  EXPECT_EQ(CvdEng::ImportFromText(readOnly, File("datum.txt").c_str(), 0, 0, ';', 0, 0, all.Get(),
                                   "", 0, 0, nullptr, errors),
            kApiTableReadOnly);
  EXPECT_EQ(LastCode(), -kErrNoPermission);
}

// A time stamp has no dBase type of its own: its field holds the date.
TEST_F(ApiExchange, ATimeStampGoesIntoDBaseAsItsDate) {
  const int16_t c =
      MakeTable("Zeiten", {Field("Nr", ctLongInt), Field("Zeit", ctTimeStamp, 0, kcfNullIndicator)});
  AddRow(c, {u"1", u"24.12.2009 18:30:15"});
  AddRow(c, {u"2", u"01.03.2000_00:00"});
  const TMapping both = TMapping::Identity(2);
  ASSERT_EQ(CvdEng::ExportToDBase(c, File("zeiten.dbf").c_str(), 0, both.Get(), "", nullptr), 2)
      << LastError();
  const std::string dbf = FileBytes(Native("zeiten.dbf"));
  // The header is 32 bytes for the file, 32 for each of the two fields and one end byte, together
  // 97. A record has the deletion mark, 11 characters for Nr and 8 for the date, together 20.
  const size_t header = 32 * 3 + 1, length = 1 + 11 + 8;
  // More bytes are allowed because a dBase file may carry an end mark behind the last record.
  ASSERT_GE(dbf.size(), header + 2 * length);
  // The second field's descriptor starts at 64. Its name takes 11 bytes, filled up with zeros, and
  // the type letter follows; the explicit length 12 keeps the zeros in the string.
  EXPECT_EQ(dbf.substr(32 * 2, 12), std::string("ZEIT\0\0\0\0\0\0\0D", 12));
  // The date begins 12 bytes into its record, behind the deletion mark and Nr: at 97 + 12 = 109
  // for the first and 129 for the second. It is stored as year, month and day without separators.
  for (const auto& [row, date] : {std::pair{0, "20091224"}, {1, "20000301"}})
    EXPECT_EQ(dbf.substr(header + row * length + 12, 8), date) << row;
}

// DatToDbf and DbfToDat of the language reach the exchange through the
// hooks CvdData filled.
TEST_F(ApiExchange, TheLanguageMovesTablesToAndFromDBaseFiles) {
  const int16_t c = MakeTable("Kunden", {Field("Nr", ctLongInt), Field("Name", ctString, 20),
                                          Field("Notiz", ctMemo)});
  // With 700 characters the memo is longer than one 512-byte dBase block, while the second record
  // has none; both must survive the way there and back.
  AddRow(c, {u"1", u"M\u00FCller", std::u16string(700, u'n')});
  AddRow(c, {u"2", u"Meier", u""});
  std::vector<uint8_t> block(4096);
  // The statement gets the table as its handle modulo 256, so a handle of 258 would be written as
  // 2.
  const std::u16string own = os::AnsiToWide(std::to_string(tables_["Kunden"] % 256));
  const std::u16string dbf = os::AnsiToWide(File("kunden.dbf"));
  const std::u16string back = os::AnsiToWide(File("zurueck.dat"));
  ASSERT_EQ(CvdEng::ExecuteStatements(session_, 0, nullptr, block,
                                      (u"DatToDbf(" + own + u", '" + dbf + u"')").c_str()),
            0)
      << LastError();
  // A dBase III file that has a memo file starts with 83 hex, so this shows that Notiz was
  // exported as a memo.
  EXPECT_EQ(FileBytes(Native("kunden.dbf")).substr(0, 1), "\x83");
  ASSERT_EQ(CvdEng::ExecuteStatements(session_, 0, nullptr, block,
                                      (u"DbfToDat('" + dbf + u"', '" + back + u"')").c_str()),
            0)
      << LastError();
  const int16_t table = CvdEng::OpenTable(session_, u"zurueck", u"", 0x0F, 0, 0);
  ASSERT_GT(table, 0) << LastError();
  const int16_t cursor = CvdEng::OpenCursor(table, "zurueck");
  ASSERT_GT(cursor, 0);
  // Unlike the cursors from MakeTable, this one has to be entered by hand so that TearDown closes
  // it before the session.
  cursors_.push_back(cursor);
  // DbfToDat built the second table from the dBase file alone, so the comparison covers the column
  // order as well as the values.
  EXPECT_EQ(Rows(cursor), Rows(c));
  // A second import into the same table is refused.
  EXPECT_NE(CvdEng::ExecuteStatements(session_, 0, nullptr, block,
                                      (u"DbfToDat('" + dbf + u"', '" + back + u"')").c_str()),
            0);
}

// The files of the export calls for the independent readers of
// tests/oracles.py, which runs this with CVD_EXCHANGE_DIR set.
TEST_F(ApiExchange, ForOracles) {
  const char* dir = std::getenv("CVD_EXCHANGE_DIR");
  // The skip leaves the test at once, so an ordinary run neither creates tables nor needs the
  // directory.
  if (dir == nullptr) GTEST_SKIP() << "run by oracles.py";
  const int16_t source = MakeTable("Quelle", Kinds());
  for (const auto& row : KindRows()) AddRow(source, row);
  const TMapping all = TMapping::Identity(static_cast<int>(Kinds().size()));
  // The files go into the directory given from outside and not into dir_, because they must still
  // be there after the test for the other readers. EngineName turns the native path into the form
  // the engine's calls take.
  const std::string out = os::EngineName(dir) + "\\";
  EXPECT_EQ(CvdEng::ExportToText(source, (out + "api.txt").c_str(), '"', ';', 1, 0, all.Get(), "",
                                 nullptr),
            3);
  EXPECT_EQ(CvdEng::ExportToDBase(source, (out + "api.dbf").c_str(), 0, all.Get(), "", nullptr), 3);
  // The filter drops the third record, so api.xml holds 2 records where the text and dBase files
  // hold 3.
  EXPECT_EQ(CvdEng::ExportToXml(source, (out + "api.xml").c_str(), all.Get(), "Nr < 3", nullptr), 2);
  const int16_t stamps =
      MakeTable("Zeiten", {Field("Nr", ctLongInt), Field("Zeit", ctTimeStamp, 0, kcfNullIndicator)});
  AddRow(stamps, {u"1", u"24.12.2009 18:30:15"});
  AddRow(stamps, {u"2", u"01.03.2000_00:00"});
  const TMapping both = TMapping::Identity(2);
  EXPECT_EQ(CvdEng::ExportToDBase(stamps, (out + "stamps.dbf").c_str(), 0, both.Get(), "", nullptr), 2);
}

}  // namespace
}  // namespace cvd::data
