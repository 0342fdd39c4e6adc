// The sample's tables: made from the data-access components' definitions,
// filled through the text import, then given their pictures, their RTF
// memo and the full-text index over what was imported.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "data/components/database.h"
#include "data/components/table.h"
#include "data/components/table_structure.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/storage/tablefile/blob_kind.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"
#include "tools/mksample/sample_internal.h"

namespace cvd::tools {
namespace {

using data::TCvdDataType;

// The buffer is zeroed and one byte longer than the size passed, so the text stays terminated even
// if the call fills all 255 bytes. The result is the code, a space and the text.
std::string LastError(int32_t session) {
  int16_t code = 0;
  char text[256] = {};
  CvdEng::GetLastError(session, code, text, 255);
  return std::to_string(code) + " " + text;
}

// Reads the session's last error at the moment of the call, so call it directly after the engine
// call that failed, before another one on the same session can replace the error.
[[noreturn]] void Fail(int32_t session, const std::string& what) {
  throw ESampleError(what + ": " + LastError(session));
}

// Shared by all four tables. The "@" form of the key expression in MakeKunden depends on the level
// set here, so the two have to change together.
data::TCvdTableProperties Properties(const std::string& name) {
  data::TCvdTableProperties p;
  p.TableName = name;
  p.TableLevel = 5;
  p.LangDriver = "*";
  p.Capacity = 1000;
  return p;
}

// The result holds pointers into t and copies nothing, so t must still be alive when CreateTable
// runs. The Make functions ensure this by keeping t as a local and passing the result straight on.
data::TCvdTableDefinitions Definitions(data::TCvdTable& t) {
  return {&t.FieldDefsCvd(), &t.IndexDefs(), &t.Constraints(), &t.ForeignKeyDefs(), nullptr};
}

// An open table with a cursor, closed again when it goes.
class TOpenTable {
 public:
  // The cursor is opened on the table handle, so the table comes first. For both handles a value
  // of zero or below counts as failure, and the constructor then throws with the engine's error
  // text.
  TOpenTable(data::TCvdDatabase& database, const std::string& name)
      : session_(database.SessionHandle) {
    table_ = database.OpenTableHandle(
        os::AnsiToWide(name), u"", 0,
        database.TableOpenMode(false, 15, data::TCvdFlushMode::tfmDefault));
    if (table_ <= 0) Fail(session_, "Kein Zugriff auf Tabelle " + name);
    cursor_ = CvdEng::OpenCursor(table_, name.c_str());
    if (cursor_ <= 0) Fail(session_, "Cursor auf " + name);
  }
  // Closes in the reverse order of opening: the cursor stands on the table, so it has to go first.
  ~TOpenTable() {
    if (cursor_ > 0) CvdEng::CloseCursor(cursor_);
    if (table_ > 0) CvdEng::CloseTable(table_);
  }
  // A copy would hold the same two handles and close them a second time.
  TOpenTable(const TOpenTable&) = delete;
  TOpenTable& operator=(const TOpenTable&) = delete;
  int32_t Table() const { return table_; }
  int16_t Cursor() const { return cursor_; }
  int32_t Session() const { return session_; }

  // Column numbers start at 1. An unknown name throws instead of returning, so callers can use the
  // result minus 1 as an index without checking it.
  int16_t ColumnNo(const char* name) const {
    const int16_t no = CvdEng::GetColumnNo(cursor_, name);
    if (no <= 0) throw ESampleError(std::string("Spalte ") + name + " fehlt");
    return no;
  }

 private:
  int32_t session_;
  int32_t table_ = 0;
  int16_t cursor_ = 0;
};

// The counted list of 16-bit entries the import takes: its count stands
// in the 32 bits before the first entry.
class TColumnMapping {
 public:
  // Two extra 16-bit words in front make room for the 32-bit count. For 16 entries the vector has
  // 18 words: the count fills words 0 and 1, the entries words 2 to 17.
  explicit TColumnMapping(const std::vector<int16_t>& entries) : words_(2 + entries.size()) {
    const int32_t count = static_cast<int32_t>(entries.size());
    std::memcpy(words_.data(), &count, sizeof count);
    std::copy(entries.begin(), entries.end(), words_.begin() + 2);
  }
  // Points at the first entry, past the count, and into words_: it is valid only while this object
  // lives.
  const int16_t* Get() const { return words_.data() + 2; }

 private:
  std::vector<int16_t> words_;
};

// Binary mode keeps line ends as they are in the file. HeaderNames therefore has to stop at a
// carriage return as well as at a line feed.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ESampleError("Datei fehlt: " + path);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Buffered bytes may reach the disk only on closing, so the stream is tested after close() to
  // catch a late write error too.
  out.close();
  if (!out) throw ESampleError("Datei l\xE4sst sich nicht schreiben: " + path);
}

// The names of the CSV's header line, in order.
std::vector<std::string> HeaderNames(const std::string& csv) {
  std::vector<std::string> names;
  const std::string line = csv.substr(0, csv.find_first_of("\r\n"));
  size_t start = 0;
  // For "Nr;Name" (7 characters) the first pass takes 0 to 2, the second finds no ';' and takes 3
  // to 7, and start becomes 8, which ends the loop. Because of the "<=", a trailing ';' gives an
  // empty last name, and an empty line gives one empty name. Quotes are not removed.
  while (start <= line.size()) {
    const size_t end = std::min(line.find(';', start), line.size());
    names.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// Imports the UTF-8 CSV file Source (header line, ';' separated) into the
// table: each column takes the CSV column of its name, the others stay
// empty. The file is converted to Windows-1252 first, as the import reads.
int32_t ImportCsv(TOpenTable& table, const std::string& source, const std::string& outDir) {
  const std::string utf8 = ReadAll(source);
  const std::vector<std::string> names = HeaderNames(utf8);
  const int columns = CvdEng::GetColumnCount(table.Cursor());
  // Indexed by table column, holding the 1-based position in the CSV, with 0 for a column the CSV
  // lacks. With the header "Name;Ort", and Name and Ort as table columns 2 and 3, the list starts
  // 0, 1, 2. A header name without a table column throws in ColumnNo.
  std::vector<int16_t> entries(static_cast<size_t>(columns), 0);
  for (size_t i = 0; i < names.size(); ++i) {
    const int16_t no = table.ColumnNo(names[i].c_str());
    entries[static_cast<size_t>(no - 1)] = static_cast<int16_t>(i + 1);
  }
  const std::string converted = outDir + "/import.txt";
  WriteAll(converted, os::Utf8ToAnsi(utf8));
  const TColumnMapping mapping(entries);
  int32_t errors = 0;
  const int32_t rows =
      CvdEng::ImportFromText(table.Cursor(), os::EngineName(converted).c_str(), 0, '"', ';', 1, 0,
                             mapping.Get(), "", 0, 0, nullptr, errors);
  // Removed before the result is checked, so an import that reports failure does not leave the
  // converted file in the output folder either.
  std::filesystem::remove(converted);
  // A single reported row error fails the build, even if other rows went in.
  if (rows < 0 || errors != 0) Fail(table.Session(), "Import von " + source);
  return rows;
}

// Writes Bytes into column Column of the cursor's record number Record.
void WriteBlob(TOpenTable& table, int32_t record, int16_t column, const std::string& bytes) {
  const int16_t cursor = table.Cursor();
  // GotoRecord returns the record it reached; any other number than the requested one means the
  // record is not there.
  if (CvdEng::GotoRecord(cursor, record) != record)
    Fail(table.Session(), "Datensatz " + std::to_string(record));
  if (CvdEng::EditRecord(cursor) != 0) Fail(table.Session(), "Datensatz bearbeiten");
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // Pointer and length are passed together, so zero bytes inside a picture do not cut it short.
  if (CvdEng::WriteBlob(cursor, column, {data, bytes.size()}) != 0)
    Fail(table.Session(), "Blob schreiben");
  if (CvdEng::PostEdit(cursor) != 0) Fail(table.Session(), "Datensatz speichern");
}

std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Bold and italic runs switched on and off, as memo print output reads
// them (it passes over what stands in nested groups).
constexpr char kRtfMemo[] =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 "
    "Stammkunde mit \\b Rahmenvertrag\\b0 , Lieferung \\i frei Haus\\i0 .\\par "
    "Ansprechpartnerin: Frau Schulz}";

// t only carries the definitions; the table itself comes into being in CreateTable at the end.
void MakeKunden(data::TCvdDatabase& database) {
  data::TCvdTable t;
  data::TCvdFieldDefs& f = t.FieldDefsCvd();
  // The AutoInc column shows the name as its indication field.
  f.Add("Nr", TCvdDataType::dtAutoInc).ExtraText = "Name";
  f.Add("Name", TCvdDataType::dtString, true, 40);
  f.Add("Ort", TCvdDataType::dtString, false, 30);
  f.Add("Kategorie", TCvdDataType::dtEnum).ExtraText = "Privat,Firma,Beh\xF6rde";
  f.Add("Umsatz", TCvdDataType::dtFloat).SetPrecision(2);
  f.Add("Rabatt", TCvdDataType::dtSmallInt);
  f.Add("Punkte", TCvdDataType::dtInteger);
  f.Add("Aktiv", TCvdDataType::dtBoolean);
  f.Add("Seit", TCvdDataType::dtDate);
  f.Add("Anruf", TCvdDataType::dtTime);
  f.Add("Geaendert", TCvdDataType::dtDateTime);
  f.Add("Notiz", TCvdDataType::dtMemo);
  f.Add("Bild", TCvdDataType::dtBlob);
  f.Add("NameW", TCvdDataType::dtWideString, false, 40);
  f.Add("Gross", TCvdDataType::dtLargeInt);
  f.Add("Kennung", TCvdDataType::dtGuid);
  db::TIndexDefs& ix = t.IndexDefs();
  ix.Add("pk_Nr", "Nr", db::ixPrimary | db::ixUnique);
  // The old-format report written by BuildSampleLegacyReport names this index.
  ix.Add("ix_Name", "Name", 0);
  ix.Add("ix_Umsatz", "Umsatz", 0).DescFields = "{Umsatz}";
  // At level 5 a calculated key names its expression after an "@".
  ix.Add("ix_NameGross", "", db::ixExpression).Expression = "@Upper(Name)";
  // BuildSampleReports sorts by this index so that customers of one category follow each other, as
  // its group header on Kategorie needs. Within a category they are ordered by name.
  ix.Add("ix_Kategorie", "Kategorie;Name", 0);
  data::CreateTable(database, Properties("KUNDEN"), Definitions(t));
}

// The word table that BuildSampleTables names when it creates the full-text index on KUNDEN, so it
// has to exist by then.
void MakeStichworte(data::TCvdDatabase& database) {
  data::TCvdTable t;
  t.FieldDefsCvd().Add("Wort", TCvdDataType::dtString, false, 40);
  t.FieldDefsCvd().Add("Id", TCvdDataType::dtAutoInc);
  t.IndexDefs().Add("ByWort", "Wort", 0);
  data::CreateTable(database, Properties("STICHWORTE"), Definitions(t));
}

void MakeArtikel(data::TCvdDatabase& database) {
  data::TCvdTable t;
  data::TCvdFieldDefs& f = t.FieldDefsCvd();
  f.Add("Nr", TCvdDataType::dtAutoInc).ExtraText = "Bezeichnung";
  f.Add("Bezeichnung", TCvdDataType::dtString, true, 40);
  f.Add("Preis", TCvdDataType::dtFloat).SetPrecision(2);
  f.Add("Bestand", TCvdDataType::dtInteger);
  t.IndexDefs().Add("pk_Nr", "Nr", db::ixPrimary | db::ixUnique);
  t.IndexDefs().Add("ix_Bezeichnung", "Bezeichnung", 0);
  data::CreateTable(database, Properties("ARTIKEL"), Definitions(t));
}

void MakeAuftraege(data::TCvdDatabase& database) {
  data::TCvdTable t;
  data::TCvdFieldDefs& f = t.FieldDefsCvd();
  f.Add("Nr", TCvdDataType::dtAutoInc);
  f.Add("KdNr", TCvdDataType::dtInteger, true);
  f.Add("Kunde", TCvdDataType::dtLink).ExtraText = "KUNDEN";
  f.Add("Positionen", TCvdDataType::dtRelation).ExtraText = "ARTIKEL";
  f.Add("Datum", TCvdDataType::dtDate);
  f.Add("Betrag", TCvdDataType::dtFloat).SetPrecision(2);
  f.Add("Status", TCvdDataType::dtEnum).ExtraText = "offen,geliefert,bezahlt";
  t.IndexDefs().Add("pk_Nr", "Nr", db::ixPrimary | db::ixUnique);
  t.IndexDefs().Add("ix_KdNr", "KdNr;Datum", 0);
  data::TCvdForeignKeyDef& k = t.ForeignKeyDefs().Add();
  k.Name = "fk_Kunde";
  k.ParentTableName = "KUNDEN";
  k.ParentFields = "Nr";
  k.ChildFields = "KdNr";
  // Deleting a customer also deletes the orders whose KdNr refers to it.
  k.DeleteAction = data::TCvdForeignKeyAction::tiaCascade;
  // The engine finds the parent of a foreign key among the open tables.
  TOpenTable kunden(database, "KUNDEN");
  // The local kunden outlives this call, which keeps the parent open while the key is created, and
  // closes it on return.
  data::CreateTable(database, Properties("AUFTRAEGE"), Definitions(t));
}

// The pictures go into the first five customers: one per embedded format,
// then a link to a bitmap file beside the tables.
void AddPictures(TOpenTable& kunden, const std::string& outDir) {
  const int16_t bild = kunden.ColumnNo("Bild");
  const std::pair<uint16_t, std::vector<uint8_t>> embedded[] = {
      {bfJpeg, SampleJpeg()}, {bfGif, SampleGif()}, {bfBitmap, SampleBmp()}, {bfPcx, SamplePcx()}};
  // Incremented before each use, so JPEG, GIF, BMP and PCX go to records 1 to 4 and the link to
  // record 5. The rows must have been imported already.
  int32_t record = 0;
  for (const auto& [format, bytes] : embedded)
    WriteBlob(kunden, ++record, bild, EncodeEmbeddedBlob(format, Text(bytes)));
  WriteAll(outDir + "/" + kLinkedPictureFile, Text(SampleBmp()));
  std::string linked;
  // Only the file name is encoded, without outDir, though the file itself was written there just
  // above.
  EncodeLinkedBlob(bfBitmap, kLinkedPictureFile, linked);
  WriteBlob(kunden, ++record, bild, linked);
  WriteBlob(kunden, 1, kunden.ColumnNo("Notiz"), kRtfMemo);
}

}  // namespace

void BuildSampleTables(data::TCvdDatabase& database, const std::string& sourceDir,
                       const std::string& outDir) {
  // KUNDEN must come before AUFTRAEGE, which opens it as the parent of its foreign key.
  MakeKunden(database);
  MakeStichworte(database);
  MakeArtikel(database);
  MakeAuftraege(database);
  for (const TSampleTable& s : SampleTables()) {
    // A table without a CSV file is created but gets no rows here.
    if (s.CsvFile == nullptr) continue;
    TOpenTable table(database, s.Name);
    const int32_t rows = ImportCsv(table, sourceDir + "/" + s.CsvFile, outDir);
    // Catches an import that reports no error yet delivers a different number of rows than the
    // sample's table list promises.
    if (rows != s.Rows) {
      throw ESampleError(std::string(s.Name) + ": " + std::to_string(rows) +
                         " Zeilen importiert, erwartet " + std::to_string(s.Rows));
    }
    if (std::string_view(s.Name) == "KUNDEN") {
      // Runs before the index is created, so that the RTF memo written to record 1 is already in
      // Notiz when the index is built over that column.
      AddPictures(table, outDir);
      if (CvdEng::CreateFullTextIndex(table.Table(), "ft_Notiz", "Notiz", "STICHWORTE", nullptr) !=
          0) {
        Fail(table.Session(), "Volltextindex");
      }
    }
  }
}

}  // namespace cvd::tools
