// The sample's tables read back through the handle API: their rows, column
// kinds, indexes, foreign key and relation table, the pictures of KUNDEN's
// blob sniffed by the picture library, and the RTF memo.
#include <gtest/gtest.h>

#include <strings.h>
#include <sys/wait.h>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "engine/session/api/cvd_eng.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/definition_records.h"
#include "engine/storage/tablefile/blob_kind.h"
#include "platform/image/picture.h"
#include "platform/image/picture_kind.h"
#include "platform/os/path.h"
#include "tools/mksample/tests/sample_fixture.h"

namespace cvd::tools {
namespace {

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

class SampleTablesTest : public ::testing::Test {
 protected:
  // The folder of the sample the session opens.
  virtual std::string Folder() { return BuiltSample().Folder(); }
  void SetUp() override {
    const std::string folder = Folder();
    SampleApplication().MakeCurrent();
    place_ = os::EngineName(folder);
    session_ = CvdEng::OpenSession(place_.c_str());
    ASSERT_GT(session_, 0);
    ASSERT_EQ(CvdEng::OpenDatabase(session_, place_.c_str(), u"", u"", 0, 0), 0) << LastError();
  }
  void TearDown() override {
    for (const auto& [name, handles] : open_) {
      CvdEng::CloseCursor(handles.second);
    }
    if (session_ > 0) CvdEng::CloseSession(session_);
  }
  std::string LastError() const {
    int16_t code = 0;
    char text[256] = {};
    CvdEng::GetLastError(session_, code, text, 255);
    return std::to_string(code) + " " + text;
  }
  // The table handle and a cursor of Name, opened once per test; the
  // session's close closes the tables.
  std::pair<int16_t, int16_t> Open(const std::string& name) {
    if (auto it = open_.find(name); it != open_.end()) return it->second;
    const std::u16string wide(name.begin(), name.end());
    // A database with a catalog opens its tables with the database.
    int16_t table = CvdEng::FindTable(session_, wide.c_str());
    if (table <= 0) table = CvdEng::OpenTable(session_, wide.c_str(), u"", 0x0F, 0, 0);
    EXPECT_GT(table, 0) << name << ": " << LastError();
    const int16_t cursor = table > 0 ? CvdEng::OpenCursor(table, name.c_str()) : int16_t{0};
    EXPECT_GT(cursor, 0) << name << ": " << LastError();
    return open_[name] = {table, cursor};
  }
  std::vector<TCvdFieldSpec> Columns(int16_t cursor) {
    std::vector<TCvdFieldSpec> columns;
    for (int16_t c = 1; c <= CvdEng::GetColumnCount(cursor); ++c) {
      std::array<uint8_t, kFieldSpecSize> raw{};
      EXPECT_EQ(CvdEng::GetColumnDef(cursor, c, raw.data()), 0);
      columns.push_back(DecodeFieldSpec(raw));
    }
    return columns;
  }
  std::string Blob(int16_t cursor, int32_t record, const char* column, int16_t& kind) {
    EXPECT_EQ(CvdEng::GotoRecord(cursor, record), record);
    const int32_t size =
        CvdEng::BeginBlobRead(cursor, CvdEng::GetColumnNo(cursor, column), 0, kind);
    EXPECT_GE(size, 0) << LastError();
    std::string bytes(static_cast<size_t>(std::max(size, 0)), '\0');
    if (size > 0) {
      EXPECT_GE(CvdEng::ReadBlob(cursor, {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()}),
                0);
    }
    return bytes;
  }
  std::string IndexFields(int16_t table, const char* name) {
    char fields[256] = {};
    CvdEng::GetIndexFields(table, name, fields, 255, 0, 0);
    return fields;
  }

  std::string place_;
  int16_t session_ = 0;
  std::map<std::string, std::pair<int16_t, int16_t>> open_;
};

TEST_F(SampleTablesTest, EveryTableOpensWithItsRowsAbout150InAll) {
  int total = 0;
  for (const TSampleTable& t : SampleTables()) {
    const auto [table, cursor] = Open(t.Name);
    ASSERT_GT(cursor, 0);
    if (t.CsvFile == nullptr) continue;
    EXPECT_EQ(CvdEng::GetRecordCount(cursor), t.Rows) << t.Name;
    // The relation table's pairs are no rows of their own.
    if (std::string_view(t.Name).find('.') == std::string_view::npos) total += t.Rows;
  }
  EXPECT_EQ(total, 150);
  // AUFTRAEGE's Relation column keeps its pairs in a table of its own.
  EXPECT_TRUE(std::filesystem::exists(BuiltSample().Path("Positionen.rel")));
}

TEST_F(SampleTablesTest, KundenHoldsEveryColumnKind) {
  const std::vector<std::pair<const char*, uint16_t>> expected = {
      {"Nr", ctAutoInc},     {"Name", ctString},         {"Ort", ctString},
      {"Kategorie", ctEnum}, {"Umsatz", ctFloat},        {"Rabatt", ctSmallInt},
      {"Punkte", ctLongInt}, {"Aktiv", ctBoolean},       {"Seit", ctDate},
      {"Anruf", ctTime},     {"Geaendert", ctTimeStamp}, {"Notiz", ctMemo},
      {"Bild", ctBlob},      {"NameW", ctWideString},    {"Gross", ctLargeInt},
      {"Kennung", ctGuid}};
  const std::vector<TCvdFieldSpec> columns = Columns(Open("KUNDEN").second);
  ASSERT_EQ(columns.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(columns[i].Name, expected[i].first);
    EXPECT_EQ(columns[i].Type, expected[i].second) << columns[i].Name;
  }
  // The AutoInc's indication field is the key of the table's ID index.
  char idFields[256] = {};
  CvdEng::GetIndexFields(Open("KUNDEN").first, "sys_Id", idFields, 255, 0, 0);
  EXPECT_NE(std::string(idFields).find("Name"), std::string::npos) << idFields;
  EXPECT_EQ(columns[3].ExtraText, "Privat,Firma,Beh\xF6rde");

  const std::vector<TCvdFieldSpec> orders = Columns(Open("AUFTRAEGE").second);
  ASSERT_EQ(orders.size(), 7u);
  EXPECT_EQ(orders[2].Type, ctLink);
  EXPECT_TRUE(SameName(orders[2].ExtraText, "KUNDEN")) << orders[2].ExtraText;
  EXPECT_EQ(orders[3].Type, ctRelation);
  EXPECT_TRUE(SameName(orders[3].ExtraText, "ARTIKEL")) << orders[3].ExtraText;
}

// The records that Filter selects, written out by the text export.
std::string Exported(const TBuiltSample& sample, int16_t cursor, const char* filter) {
  const int n = CvdEng::GetColumnCount(cursor);
  std::vector<int16_t> words(2 + static_cast<size_t>(n));
  std::memcpy(words.data(), &n, sizeof n);
  for (int i = 0; i < n; ++i) words[2 + static_cast<size_t>(i)] = static_cast<int16_t>(i + 1);
  const std::string file = sample.Dir.Native("export.txt");
  EXPECT_GT(CvdEng::ExportToText(cursor, os::EngineName(file).c_str(), '"', ';', 0, 0,
                                 words.data() + 2, filter, nullptr),
            0);
  return FileText(file);
}

// What the export writes of the first customer and the first order: each
// kind kept what its CSV text said, the link the customer's number.
TEST_F(SampleTablesTest, ImportedValuesReadBackAsTheirKinds) {
  const std::string customer = Exported(BuiltSample(), Open("KUNDEN").second, "Nr = 1");
  for (const char* part :
       {"\"1\";\"Anna M\xFCller\";\"Berlin\";\"Privat\";\"2867.81\";\"5\";\"16268\";\"False\";"
        "\"27.05.2004\";\"14:00:00.000\";\"22.08.2025_11:19:27.000\";",
        ";;\"Anna M\xFCller\";\"10000000000\";\"{9859778A-D582-4462-BD71-053989969DEC}\""}) {
    EXPECT_NE(customer.find(part), std::string::npos) << part << " in " << customer;
  }
  EXPECT_EQ(Exported(BuiltSample(), Open("AUFTRAEGE").second, "Nr = 2"),
            "\"2\";\"14\";\"14\";;\"04.10.2025\";\"1839.72\";\"geliefert\"\r\n");
}

TEST_F(SampleTablesTest, TheIndexesAndTheCascadingForeignKeyExist) {
  const int16_t kunden = Open("KUNDEN").first;
  char names[1024] = {};
  CvdEng::GetIndexNames(kunden, names, sizeof names - 1);
  for (const char* name : {"pk_Nr", "ix_Name", "ix_Umsatz", "ix_NameGross", "ix_Kategorie"}) {
    EXPECT_NE(std::string(names).find(name), std::string::npos) << name << " in " << names;
  }
  EXPECT_EQ(IndexFields(kunden, "ix_Umsatz").substr(0, 1), "-") << "descending";
  EXPECT_EQ(IndexFields(kunden, "ix_NameGross").substr(0, 1), "(") << "calculated";
  EXPECT_EQ(CvdEng::GetFullTextIndexCount(kunden), 1);

  const int16_t auftraege = Open("AUFTRAEGE").first;
  ASSERT_EQ(CvdEng::GetForeignKeyCount(auftraege), 1) << LastError();
  std::array<uint8_t, kIntegrityRuleSpecSize> raw{};
  ASSERT_EQ(CvdEng::GetForeignKey(auftraege, 1, raw.data()), 0);
  const TCvdIntegrityRuleSpec fk = DecodeIntegrityRuleSpec(raw);
  EXPECT_TRUE(SameName(fk.ReferencedTable, "KUNDEN")) << fk.ReferencedTable;
  EXPECT_EQ(fk.DeleteRule, 3) << "cascade";
}

TEST_F(SampleTablesTest, TheBlobHoldsEveryPictureFormatAndALinkedFile) {
  const int16_t cursor = Open("KUNDEN").second;
  const std::pair<uint16_t, int> embedded[] = {{bfJpeg, image::kKindJpeg},
                                               {bfGif, image::kKindGif},
                                               {bfBitmap, image::kKindBitmap},
                                               {bfPcx, image::kKindPcx}};
  int32_t record = 0;
  for (const auto& [format, kind] : embedded) {
    SCOPED_TRACE(kind);
    int16_t blobKind = 0;
    const std::string bytes = Blob(cursor, ++record, "Bild", blobKind);
    EXPECT_EQ(blobKind, EmbeddedBlobKind(format));
    EXPECT_EQ(image::SniffKind({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}),
              kind);
    // Each decodes into the 16 x 16 ramp: red across, green down.
    const image::TPicture picture = image::TPicture::FromBytes({bytes.begin(), bytes.end()});
    ASSERT_EQ(picture.Status, image::TImageStatus::Ok);
    ASSERT_EQ(picture.Raster.Width, 16);
    ASSERT_EQ(picture.Raster.Height, 16);
    const uint8_t* corner = &picture.Raster.Pixels[(15 * 16 + 15) * 4];
    EXPECT_NEAR(corner[0], 240, 8);
    EXPECT_NEAR(corner[1], 240, 8);
    EXPECT_NEAR(corner[2], 128, 8);
  }
  int16_t blobKind = 0;
  const std::string link = Blob(cursor, ++record, "Bild", blobKind);
  EXPECT_EQ(blobKind, LinkedBlobKind(bfBitmap));
  EXPECT_NE(link.find(kLinkedPictureFile), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(BuiltSample().Path(kLinkedPictureFile)));
  // The rest have no picture.
  EXPECT_TRUE(Blob(cursor, ++record, "Bild", blobKind).empty());

  const std::string memo = Blob(cursor, 1, "Notiz", blobKind);
  EXPECT_EQ(memo.substr(0, 6), "{\\rtf1");
}

// Deleting a customer on a sample of its own: the foreign key takes its
// orders along.
class SampleCascade : public SampleTablesTest {
 protected:
  std::string Folder() override {
    const std::string folder = own_.Native("Beispiel");
    BuildSample(SampleApplication(), CVD_SAMPLE_SOURCE_DIR, folder);
    return folder;
  }
  testing_support::TTempDirectory own_;
};

TEST_F(SampleCascade, DeletingACustomerDeletesItsOrders) {
  const int16_t kunden = Open("KUNDEN").second;
  const int16_t auftraege = Open("AUFTRAEGE").second;
  const std::string orders = Exported(BuiltSample(), auftraege, "KdNr = 1");
  ASSERT_EQ(std::count(orders.begin(), orders.end(), '\n'), 2) << orders;
  ASSERT_EQ(CvdEng::GotoRecord(kunden, 1), 1);
  ASSERT_EQ(CvdEng::DeleteRecord(kunden), 0) << LastError();
  EXPECT_EQ(CvdEng::GetRecordCount(kunden), 39);
  EXPECT_EQ(CvdEng::GetRecordCount(auftraege), 78);
}

}  // namespace
}  // namespace cvd::tools

namespace cvd::tools {
namespace {

// The build folder's own sample, made by its target "sample" as scripts/run
// makes it; the session opens it after the target has run.
class SampleTarget : public SampleTablesTest {
 protected:
  static int BuildTarget() {
    const std::string command = std::string("'") + CVD_CMAKE_COMMAND + "' --build '" + CVD_BUILD_DIR +
                                "' --target sample >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Folder() override {
    EXPECT_EQ(BuildTarget(), 0);
    return std::string(CVD_BUILD_DIR) + "/sample/Beispiel";
  }
  void Reopen() {
    TearDown();
    open_.clear();
    session_ = 0;
    SetUp();
  }
  std::string Town() {
    const std::string row = Exported(BuiltSample(), Open("KUNDEN").second, "Nr = 1");
    const size_t from = row.find("\";\"", row.find("\";\"") + 3) + 3;
    return row.substr(from, row.find('"', from) - from);
  }
};

// A user's record survives the next build of the target: the sample is
// built only when it is missing. The town goes back to its own value after.
TEST_F(SampleTarget, ASecondBuildKeepsARecordEditedAfterTheFirst) {
  const std::string town = Town();
  ASSERT_FALSE(town.empty());
  ASSERT_EQ(CvdEng::GotoRecord(Open("KUNDEN").second, 1), 1);
  ASSERT_EQ(CvdEng::AssignColumns(Open("KUNDEN").second, "Ort := \"Neustadt am Test\""), 0) << LastError();
  Reopen();
  const std::string kept = Town();
  ASSERT_EQ(CvdEng::GotoRecord(Open("KUNDEN").second, 1), 1);
  EXPECT_EQ(CvdEng::AssignColumns(Open("KUNDEN").second, ("Ort := \"" + town + "\"").c_str()), 0) << LastError();
  EXPECT_EQ(kept, "Neustadt am Test");
}

}  // namespace
}  // namespace cvd::tools
