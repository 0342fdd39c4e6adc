// Tables through the handle API, over every session factory: the AutoInc
// reset, statistics, index descriptions and rebuilds, the relation tables
// behind Relation columns, and full-text indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/session/api/api_frame.h"
#include "engine/session/api/api_records.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/api/tests/api_cursor_support.h"
#include "engine/session/api/tests/api_test_support.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/relation_list.h"
#include "engine/storage/relation/stored_table.h"

namespace cvd::apitest {
namespace {

class ApiTableCalls : public TApiSessionTest {
 protected:
  int16_t OpenByName(const std::u16string& name) {
    return CvdEng::OpenTable(session_, name.c_str(), u"", 0x0F, 0, 0);
  }
  // For a local session and an open table only: the handle is looked up in this process's relation
  // list and the result is dereferenced.
  static TCvdRelation& RelationOf(int16_t table) {
    return *TRelationList::Instance().GetRelation(table);
  }
  // The session lives behind a server: the process has no relation of it.
  bool Remote() const { return GetParam().Name != "Local"; }
  // Appends records of the given names through the API.
  void AppendNames(int16_t table, std::initializer_list<std::string> names) {
    // A failed ASSERT leaves this helper only, and the calling test goes on. The cursor is the
    // helper's own and is closed again at the end.
    const int16_t c = CvdEng::OpenCursor(table, "fill");
    ASSERT_GT(c, 0) << LastError();
    // Column 2 must be the table's Name, as it is in Zahlen and in Texte. Column 1 is the AutoInc
    // number, which the table fills in itself.
    for (const std::string& name : names)
      EXPECT_GT(AppendThroughApi(c, [&](TApiImage& image) { image.PutString(2, name); }), 0)
          << LastError();
    CvdEng::CloseCursor(c);
  }
  // Zahlen (Nr AutoInc, Name), open, with the given AutoInc values (behind
  // a server: the values the table gives, 1, 2, ...).
  int16_t MakeNumbers(std::initializer_list<int32_t> values) {
    TApiTableRecords r;
    SetInfo(r, "Zahlen", 5);
    AppendField(r, ApiField("Nr", ctAutoInc));
    AppendField(r, ApiField("Name", ctString, 20));
    EXPECT_EQ(CreateApiTable(session_, r), 0) << LastError();
    const int16_t t = OpenByName(u"Zahlen");
    EXPECT_GT(t, 0) << LastError();
    // The failed handle goes back to the caller, whose own ASSERT then stops the test.
    if (t <= 0) return t;
    if (Remote()) {
      // The API gives no way here to choose the number, so a list passed for a server must count
      // 1, 2, 3 without gaps. A list such as 5, 40, 7 works in the local session only.
      int32_t next = 0;
      for (const int32_t value : values) {
        EXPECT_EQ(value, ++next) << "numbered by the table";
        AppendNames(t, {"n" + std::to_string(value)});
      }
      return t;
    }
    // Locally the records go straight into the relation, past the API, which allows any AutoInc
    // value to be stored.
    TCvdRelation& rel = RelationOf(t);
    std::vector<uint8_t> record(rel.GetRecordSize());
    for (const int32_t value : values) {
      // One buffer serves all the records, so it is initialised again before the next values are
      // put in.
      rel.InitRecord(record.data());
      rel.PutAutoIncValue(record.data(), value);
      rel.PutStringValue(record.data(), 2, false, "n" + std::to_string(value));
      EXPECT_EQ(rel.BeginWrite(), 0);
      EXPECT_GT(rel.AppendRecord(record.data()), 0) << LastError();
      rel.EndWrite();
    }
    return t;
  }
  std::string IndexFields(int32_t t, const char* name, int16_t* result, uint8_t a = 1,
                          uint8_t b = 0) {
    char text[128];
    // The buffer is filled with 'x' and has no zero of its own, so the text comes out right only
    // if the call writes its terminator. An empty result therefore means that the call cleared the
    // buffer, also when it failed.
    std::memset(text, 'x', sizeof text);
    *result = CvdEng::GetIndexFields(t, name, text, 127, a, b);
    return text;
  }
};

TEST_P(ApiTableCalls, ResetAutoIncTakesTheHighestValueOfTheAutoIncIndex) {
  if (Remote()) GTEST_SKIP() << "ResetAutoInc is not forwarded to a server (it answers -107)";
  const int16_t t = MakeNumbers({5, 40, 7});
  ASSERT_GT(t, 0);
  ASSERT_EQ(CvdEng::CreateIndex(t, "nach_nr", "Nr", 1, 0, 0), 0) << LastError();
  TCvdRelation& rel = RelationOf(t);
  // Moves the counter far away from the stored values, so the 41 below can only come from the
  // reset.
  rel.StoredTable()->SetNextAutoInc(1000);
  EXPECT_EQ(CvdEng::ResetAutoInc(t), 0) << LastError();
  // The highest value is 40, though 7 was appended last, so the next number is 40 + 1.
  EXPECT_EQ(rel.GetNextAutoInc(), 41);
  // t + 65536 has the same low 16 bits as t. It must be refused, which shows that the handle is
  // checked at its full width and not cut to int16_t first. The other tests use the same trick.
  EXPECT_EQ(CvdEng::ResetAutoInc(t + 65536), kApiInvalidRelation);
}

TEST_P(ApiTableCalls, StatisticsCountRecordsColumnsAndFileSizes) {
  if (Remote())
    GTEST_SKIP() << "the file sizes are checked against records appended and flushed through "
                    "the in-process relation";
  const int16_t t = MakeNumbers({1, 2, 3});
  ASSERT_GT(t, 0);
  TCvdRelation& rel = RelationOf(t);
  // Writes the records out first, so that the file's size on disk can be compared with the
  // reported figures.
  ASSERT_EQ(rel.Flush(true), 0);
  std::array<uint8_t, kTableStatisticsSize> record{};
  ASSERT_EQ(CvdEng::GetTableStatistics(t, record.data()), 0) << LastError();
  const TCvdTableStatistics before = DecodeTableStatistics(record);
  EXPECT_EQ(before.RecordCount, 3u);
  EXPECT_EQ(before.ColumnCount, 2);
  EXPECT_EQ(before.RecordSize, rel.GetRecordSize());
  // The data the file holds, which the file on disk may exceed.
  const auto onDisk = std::filesystem::file_size(std::filesystem::path(dir_.Native()) / "Zahlen.dat");
  EXPECT_GT(before.DataFileKB, 0u);
  EXPECT_LE(before.DataFileKB, onDisk / 1024);
  EXPECT_GE(before.TotalKB, before.DataFileKB);
  // A thousand more records add their bytes.
  std::vector<uint8_t> buffer(rel.GetRecordSize());
  // The added records keep the values InitRecord gives them, as only their number and size matter:
  // 3 + 1000 = 1003.
  ASSERT_EQ(rel.BeginWrite(), 0);
  for (int i = 0; i < 1000; ++i) {
    rel.InitRecord(buffer.data());
    ASSERT_GT(rel.AppendRecord(buffer.data()), 0);
  }
  rel.EndWrite();
  ASSERT_EQ(CvdEng::GetTableStatistics(t, record.data()), 0);
  const TCvdTableStatistics more = DecodeTableStatistics(record);
  EXPECT_EQ(more.RecordCount, 1003u);
  // The growth is 1000 record sizes in KB, and the tolerance takes up the rounding of both figures
  // to whole KB. With records of 40 bytes it would be 39.06, and a reported 39 or 40 would both
  // pass.
  EXPECT_NEAR(static_cast<double>(more.DataFileKB - before.DataFileKB),
              1000.0 * rel.GetRecordSize() / 1024, 1.0);
  // An open index file counts in the total.
  ASSERT_EQ(CvdEng::CreateIndex(t, "nach_name", "Name", 0, 0, 0), 0) << LastError();
  ASSERT_EQ(CvdEng::GetTableStatistics(t, record.data()), 0);
  const TCvdTableStatistics after = DecodeTableStatistics(record);
  EXPECT_GT(after.TotalKB, more.TotalKB);
  EXPECT_EQ(CvdEng::GetTableStatistics(t, nullptr), kApiBufferTooSmall);
  EXPECT_EQ(CvdEng::GetTableStatistics(t + 65536, record.data()), kApiInvalidRelation);
}

TEST_P(ApiTableCalls, IndexFieldsAnswerTheKindOfIndex) {
  const int16_t t = MakeNumbers({1, 2});
  ASSERT_GT(t, 0);
  ASSERT_EQ(CvdEng::CreateIndex(t, "eindeutig", "Nr", 1, 0, 0), 0) << LastError();
  ASSERT_EQ(CvdEng::CreateIndex(t, "nach_name", "Name", 0, 0, 0), 0) << LastError();
  // The answer tells the kind of index and is not a plain status: 1 for the index made with 1, 0
  // for the one made with 0, and 2 for the ID index further down. Names are found whatever their
  // case, and a null name is treated like an unknown one.
  const struct {
    const char* Name;
    int16_t Result;
    const char* Text;
  } rows[] = {
      {"eindeutig", 1, "Nr"},
      {"nach_name", 0, "Name"},
      {"NACH_NAME", 0, "Name"},
      {"fehlt", kApiNoIndex, ""},
      {nullptr, kApiNoIndex, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name != nullptr ? row.Name : "(null)");
    int16_t result = 0;
    const std::string text = IndexFields(t, row.Name, &result);
    EXPECT_EQ(result, row.Result);
    EXPECT_EQ(text, row.Text);
  }
  // A table with an AutoInc column has its ID index, the one more name.
  char names[256] = {};
  ASSERT_EQ(CvdEng::GetIndexNames(t, names, 255), 0);
  std::string idName;
  // Takes one name off the comma-separated list per round. From "a,b" the first round gives "a"
  // and leaves "b"; in the second no comma is found, substr takes the whole rest, and the empty
  // remainder ends the loop.
  for (std::string rest = names; !rest.empty();) {
    const size_t comma = rest.find(',');
    const std::string name = rest.substr(0, comma);
    // The test made the other two names itself, so the one left over must be the ID index.
    if (name != "eindeutig" && name != "nach_name") idName = name;
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
  }
  ASSERT_FALSE(idName.empty()) << names;
  int16_t result = 0;
  IndexFields(t, idName.c_str(), &result);
  EXPECT_EQ(result, 2) << "the ID index";
  EXPECT_EQ(IndexFields(t + 65536, "eindeutig", &result), "") << "cleared for a bad handle";
  EXPECT_EQ(result, kApiInvalidRelation);
  char small[4];
  // The size counts characters without the closing zero: 2 gives "Na" plus its terminator. The
  // answer stays 0, the kind of index, so a caller is not told that the text was cut.
  EXPECT_EQ(CvdEng::GetIndexFields(t, "nach_name", small, 2, 1, 0), 0);
  EXPECT_STREQ(small, "Na");
}

TEST_P(ApiTableCalls, IndexInfoDescribesTheIndexAndIsZeroForAnUnknownName) {
  const int16_t t = MakeNumbers({1, 2, 3});
  ASSERT_GT(t, 0);
  ASSERT_EQ(CvdEng::CreateIndex(t, "nach_name", "Name", 0, 0, 0), 0) << LastError();
  std::array<uint8_t, kIndexInfoSize> record;
  // Filled beforehand, so a byte the call leaves alone cannot pass for a zero it wrote.
  record.fill(0xAA);
  ASSERT_EQ(CvdEng::GetIndexInfo(t, "nach_name", record.data()), 0) << LastError();
  const TCvdIndexInfo info = DecodeIndexInfo(record);
  EXPECT_EQ(info.Name, "nach_name");
  if (!Remote()) {
    TCvdRelation& rel = RelationOf(t);
    TCvdIndexFile& index = *rel.GetIndex(rel.FindIndex("nach_name"));
    // The index's own key size includes 4 bytes for the record number, which the description
    // leaves out.
    EXPECT_EQ(info.KeySize, index.KeySize() - 4) << "without the record number";
  }
  // The key holds the Name column, declared with a length of 20.
  EXPECT_GE(info.KeySize, 20);
  EXPECT_GT(info.PageSize, 0u);
  EXPECT_GT(info.Capacity, 3u);
  EXPECT_GT(info.FigureB, 0);
  EXPECT_LE(info.FigureA, info.FigureB);
  // An unknown name is no error here: the answer is 0 and the record is all zeros, so a caller has
  // to look at the contents. The cast gives the null entry the same type as the literals, which
  // the braced list needs for its element type.
  for (const char* unknown : {"fehlt", "", static_cast<const char*>(nullptr)}) {
    record.fill(0xAA);
    EXPECT_EQ(CvdEng::GetIndexInfo(t, unknown, record.data()), 0);
    EXPECT_TRUE(std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0; }));
  }
  EXPECT_EQ(CvdEng::GetIndexInfo(t + 65536, "nach_name", record.data()), kApiInvalidRelation);
}

// The callback gets two numbers and no context pointer, so its count lives outside the test. It
// must be set to 0 before each rebuild that is measured.
int32_t gRebuildProgressCalls = 0;
int32_t CountRebuildProgress(int32_t, int32_t) {
  ++gRebuildProgressCalls;
  return 0;
}

TEST_P(ApiTableCalls, RebuildIndexRefillsOneOrEveryIndex) {
  if (Remote())
    GTEST_SKIP() << "the index is emptied behind the table's back through the in-process "
                    "relation, and progress is not forwarded to a server's client";
  const int16_t t = MakeNumbers({4, 5, 6, 7});
  ASSERT_GT(t, 0);
  ASSERT_EQ(CvdEng::CreateIndex(t, "nach_name", "Name", 0, 0, 0), 0) << LastError();
  TCvdRelation& rel = RelationOf(t);
  TCvdIndexFile& index = *rel.GetIndex(rel.FindIndex("nach_name"));
  // Emptied behind the table's back, then rebuilt from the records.
  ASSERT_EQ(rel.BeginWrite(), 0);
  index.Clear();
  rel.EndWrite();
  // Proves that the index is really empty, so the 4 keys found later come from the rebuild.
  ASSERT_EQ(index.ReadKeyCount(), 0);
  gRebuildProgressCalls = 0;
  EXPECT_EQ(CvdEng::RebuildIndex(t, "nach_name", CountRebuildProgress), 0) << LastError();
  // Looked up by name again instead of through the earlier reference, so the check also holds if
  // the rebuild puts another object in its place.
  EXPECT_EQ(rel.GetIndex(rel.FindIndex("nach_name"))->ReadKeyCount(), 4);
  EXPECT_GT(gRebuildProgressCalls, 0);
  // A null name stands for every index of the table, and the progress callback may be null too.
  EXPECT_EQ(CvdEng::RebuildIndex(t, nullptr, nullptr), 0) << LastError();
  EXPECT_EQ(rel.GetIndex(rel.FindIndex("nach_name"))->ReadKeyCount(), 4);
  EXPECT_EQ(CvdEng::RebuildIndex(t, "fehlt", nullptr), kApiNoIndex);
  EXPECT_EQ(CvdEng::RebuildIndex(t + 65536, nullptr, nullptr), kApiInvalidRelation);
}

TEST_P(ApiTableCalls, RelationColumnsNameTheirRelationTables) {
  TApiTableRecords articles;
  SetInfo(articles, "Artikel", 5);
  AppendField(articles, ApiField("Nr", ctAutoInc));
  AppendField(articles, ApiField("Name", ctString, 20));
  ASSERT_EQ(CreateApiTable(session_, articles), 0) << LastError();
  TApiTableRecords customers;
  SetInfo(customers, "Kunden", 5);
  AppendField(customers, ApiField("Nr", ctAutoInc));
  TCvdFieldSpec bought = ApiField("Gekauft", ctRelation);
  // ExtraText names the table that the Relation column leads to. Artikel has been created by now,
  // and both Relation columns point to it.
  bought.ExtraText = "Artikel";
  AppendField(customers, bought);
  TCvdFieldSpec wanted = ApiField("Gewuenscht", ctRelation);
  wanted.ExtraText = "Artikel";
  AppendField(customers, wanted);
  ASSERT_EQ(CreateApiTable(session_, customers), 0) << LastError();
  const int16_t article = OpenByName(u"Artikel");
  const int16_t customer = OpenByName(u"Kunden");
  ASSERT_GT(article, 0) << LastError();
  ASSERT_GT(customer, 0) << LastError();

  char text[64];
  ASSERT_EQ(CvdEng::GetRelationTableFile(customer, "Gekauft", text, 63), 0);
  // The file is named after the column, not after either of the two tables.
  EXPECT_STREQ(text, "Gekauft.rel");

  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(CvdEng::GetRelationTableNames(customer, text, 63), 0);
  // The names stand one behind the other, each with its zero, and one more zero ends the list: 7 +
  // 1 + 10 + 1 + 1 = 20 bytes. The explicit length is needed because a plain string compare would
  // stop at the first zero.
  EXPECT_EQ(std::string(text, 20), std::string("Gekauft\0Gewuenscht\0\0", 20));
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(CvdEng::GetRelationTableNames(customer, text, 4), 0);
  // Here the size includes the closing zero, unlike in GetIndexFields: 4 gives "Gek" and a zero,
  // and the fifth byte keeps its fill.
  EXPECT_EQ(std::string(text, 5), std::string("Gek\0x", 5)) << "cut, its last byte zero";
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(CvdEng::GetRelationTableNames(article, text, 63), 0);
  EXPECT_EQ(std::string(text, 2), std::string("\0x", 2)) << "a single zero byte";

  ASSERT_EQ(CvdEng::GetRelationColumn(customer, article, text, 63), 0);
  EXPECT_STREQ(text, "Gekauft") << "the first one";
  // The direction matters. Artikel has no Relation column to Kunden, which answers 0 with an empty
  // text and not an error.
  ASSERT_EQ(CvdEng::GetRelationColumn(article, customer, text, 63), 0);
  EXPECT_STREQ(text, "");
  // Every index of the table and of the relation tables open behind it.
  EXPECT_EQ(CvdEng::RebuildIndex(customer, nullptr, nullptr), 0) << LastError();
  // The second handle is checked like the first.
  EXPECT_EQ(CvdEng::GetRelationColumn(customer, article + 65536, text, 63), kApiInvalidRelation);
  EXPECT_EQ(CvdEng::GetRelationTableNames(customer + 65536, text, 63), kApiInvalidRelation);
  EXPECT_EQ(CvdEng::GetRelationTableFile(customer + 65536, "Gekauft", text, 63),
            kApiInvalidRelation);
}

// Stichworte (Wort, Id) with its keyword index, and Texte (Nr, Name, and a
// Relation column Worte that leads to Stichworte) holding Names.
void MakeWordTables(TApiTableRecords& words, TApiTableRecords& texts) {
  SetInfo(words, "Stichworte", 5);
  AppendField(words, ApiField("Wort", ctString, 40));
  AppendField(words, ApiField("Id", ctAutoInc));
  SetInfo(texts, "Texte", 5);
  AppendField(texts, ApiField("Nr", ctAutoInc));
  AppendField(texts, ApiField("Name", ctString, 40));
  TCvdFieldSpec links = ApiField("Worte", ctRelation);
  // Ties Texte to the word table by name only. SetUp creates Stichworte before Texte.
  links.ExtraText = "Stichworte";
  AppendField(texts, links);
}

class ApiFullText : public ApiTableCalls {
 protected:
  void SetUp() override {
    ApiTableCalls::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only. Without this check the
    // tables would be created on a session that may not have been opened.
    if (HasFatalFailure()) return;
    TApiTableRecords words;
    TApiTableRecords texts;
    MakeWordTables(words, texts);
    ASSERT_EQ(CreateApiTable(session_, words), 0) << LastError();
    ASSERT_EQ(CreateApiTable(session_, texts), 0) << LastError();
    words_ = OpenByName(u"Stichworte");
    ASSERT_GT(words_, 0) << LastError();
    // The keyword index on Wort, which is made before any build or search uses the word table.
    ASSERT_EQ(CvdEng::CreateIndex(words_, "ByWort", "Wort", 0, 0, 0), 0) << LastError();
    texts_ = OpenByName(u"Texte");
    ASSERT_GT(texts_, 0) << LastError();
    // The tests count on these records: berta stands in records 1 and 2, dora only in record 3,
    // and there are four different words in all.
    AppendNames(texts_, {"anna berta", "berta carla", "dora"});
  }
  // A description that builds without error. The tests change one part of it at a time, so a
  // refusal can be traced to that part.
  static TCvdFullTextSpec Description() {
    TCvdFullTextSpec description;
    description.WordTable = u"Stichworte";
    description.RelationColumn = u"Worte";
    description.IndexedFields = {u"Name"};
    description.CharList = u"_0123456789";
    description.Unread = 1;
    description.Options = {0, 1, 0, 0, 0};
    return description;
  }
  int16_t Build(const TCvdFullTextSpec& description, TCvdFullTextSpec* out = nullptr) {
    std::array<uint8_t, kFullTextSpecSize> record{};
    EncodeFullTextSpec(description, record);
    // The build writes its figures back into the same record, which is why it is decoded after the
    // call. out is filled after a failure as well.
    const int16_t r = CvdEng::BuildFullTextIndex(texts_, record.data(), nullptr);
    if (out != nullptr) *out = DecodeFullTextSpec(record);
    return r;
  }

  int16_t words_ = 0;
  int16_t texts_ = 0;
};

TEST_P(ApiFullText, FullTextIndexesAreMadeCountedAndDescribed) {
  // Texte already has its Relation column and its ID index, and neither counts as a full-text
  // index.
  EXPECT_EQ(CvdEng::GetFullTextIndexCount(texts_), 0);
  ASSERT_EQ(CvdEng::CreateFullTextIndex(texts_, "Volltext", "Name", "Stichworte", nullptr), 0)
      << LastError();
  EXPECT_EQ(CvdEng::GetFullTextIndexCount(texts_), 1);
  std::array<uint8_t, kFullTextIndexInfoSize> record{};
  ASSERT_EQ(CvdEng::GetFullTextIndex(texts_, 1, record.data()), 0) << LastError();
  EXPECT_EQ(DecodeFullTextIndexInfo(record),
            (TCvdFullTextIndexInfo{"Volltext", "Name", "Stichworte"}));
  EXPECT_EQ(CvdEng::GetFullTextIndex(texts_, 0, record.data()), kApiNoIndex) << "from 1";
  EXPECT_EQ(CvdEng::GetFullTextIndex(texts_, 2, record.data()), kApiNoIndex);
  EXPECT_EQ(CvdEng::CreateFullTextIndex(texts_, "Volltext", "Name", "Stichworte", nullptr),
            kApiBadIndexDefinition)
      << "the name is taken";
  EXPECT_EQ(CvdEng::CreateFullTextIndex(texts_, "Anders", "Name", "Fehlt", nullptr),
            kApiBadIndexDefinition)
      << "no such word table";
  // Neither of the refused attempts left an index behind.
  EXPECT_EQ(CvdEng::GetFullTextIndexCount(texts_), 1);
  EXPECT_EQ(CvdEng::GetFullTextIndexCount(texts_ + 65536), kApiInvalidRelation);
}

// The search record names the full-text index by its word table; the hits
// become the cursor's marks.
TEST_P(ApiFullText, ASearchRecordMarksTheHitsOfItsText) {
  // The index bears the name of its word table here, and the search record below asks for it by
  // that name.
  ASSERT_EQ(CvdEng::CreateFullTextIndex(texts_, "Stichworte", "Name", "Stichworte", nullptr), 0)
      << LastError();
  const int16_t c = CvdEng::OpenCursor(texts_, "suche");
  ASSERT_GT(c, 0);
  TCvdFullTextSearch search;
  search.WordTable = u"Stichworte";
  search.RelationTables = {u"Texte"};
  search.SearchText = u"berta";
  // A vector and not an array, because SearchFullText takes a span whose length it checks at run
  // time. The encoder wants the exact length in its type, hence the explicit spans.
  std::vector<uint8_t> record(kFullTextSearchSize);
  EncodeFullTextSearch(search, std::span<uint8_t, kFullTextSearchSize>(record.data(),
                                                                      kFullTextSearchSize));
  // Decoding what was just encoded must give the same search, so a wrong result further down is
  // not the fault of the record's layout.
  EXPECT_EQ(DecodeFullTextSearch(std::span<const uint8_t, kFullTextSearchSize>(
                record.data(), kFullTextSearchSize)),
            search);
  // Any answer from 0 up is a success; the hits themselves are read from the cursor's marks.
  EXPECT_GE(CvdEng::SearchFullText(c, record, 0, 0), 0) << LastError();
  EXPECT_EQ(CvdEng::GetMarkCount(c), 2) << "anna berta, berta carla";
  EXPECT_EQ(CvdEng::IsMarked(c, 3), 0);
  // The marks are replaced, not added to.
  search.SearchText = u"dora";
  EncodeFullTextSearch(search, std::span<uint8_t, kFullTextSearchSize>(record.data(),
                                                                      kFullTextSearchSize));
  EXPECT_GE(CvdEng::SearchFullText(c, record, 0, 0), 0) << LastError();
  // Added to the earlier hits this would be 3 marks. Only record 3 is left, so the second search
  // cleared the first one's marks.
  EXPECT_EQ(CvdEng::GetMarkCount(c), 1);
  EXPECT_EQ(CvdEng::IsMarked(c, 3), 1);
  search.WordTable = u"Fehlt";
  EncodeFullTextSearch(search, std::span<uint8_t, kFullTextSearchSize>(record.data(),
                                                                      kFullTextSearchSize));
  EXPECT_LT(CvdEng::SearchFullText(c, record, 0, 0), 0) << "no index of that word table";
  // One byte short of the full record is refused, although the rest of it is well formed.
  EXPECT_EQ(CvdEng::SearchFullText(c, std::span(record).first(kFullTextSearchSize - 1), 0, 0),
            kApiBufferTooSmall);
  EXPECT_EQ(CvdEng::SearchFullText(c + 1, record, 0, 0), kApiInvalidCursor);
  EXPECT_EQ(CvdEng::CloseCursor(c), 0);
}

TEST(ApiFullTextOptions, OptionBytesBecomeTheOptionWord) {
  // Each byte switches one bit: byte 0 gives 1, byte 2 gives 8, byte 3 gives 16 and byte 4 gives
  // 4. Byte 1 works the other way round and gives 2 when it is zero. Any nonzero value counts as
  // set, so 7, 9, 2, 3, 4 makes 1 + 8 + 16 + 4 = 29.
  const struct {
    std::array<uint8_t, 5> Bytes;
    uint16_t Word;
  } rows[] = {
      {{0, 1, 0, 0, 0}, 0},  {{1, 1, 0, 0, 0}, 1},  {{0, 0, 0, 0, 0}, 2},
      {{0, 1, 0, 0, 1}, 4},  {{0, 1, 1, 0, 0}, 8},  {{0, 1, 0, 1, 0}, 16},
      {{1, 0, 1, 1, 1}, 31}, {{7, 9, 2, 3, 4}, 29},
  };
  for (const auto& row : rows) EXPECT_EQ(api::FullTextBuildOptions(row.Bytes), row.Word);
}

TEST_P(ApiFullText, BuildFillsTheWordTableAndReportsItsFigures) {
  TCvdFullTextSpec out;
  ASSERT_EQ(Build(Description(), &out), 0) << LastError();
  // The results are unsigned in the record, so a failure shows as a negative number only after the
  // cast.
  EXPECT_GE(static_cast<int32_t>(out.Results[0]), 0) << "the build's answer";
  // berta occurs in two texts but is one word, so the count is 4 and not 5. The word table holds
  // the same number of records.
  EXPECT_EQ(out.Results[1], 4u) << "anna, berta, carla, dora";
  EXPECT_EQ(CvdEng::GetTableRecordCount(words_), 4);
  EXPECT_EQ(out.Results[2], 3u);
  // What the caller passed comes back as it was.
  TCvdFullTextSpec expected = Description();
  // The results are the only part the build may change. Once they are copied over, one comparison
  // covers all the other fields.
  expected.Results = out.Results;
  EXPECT_EQ(out, expected);
}

// Fields written as the language references columns ("$Name", "${Name}"),
// as the table component passes them, are the table's fields too.
TEST_P(ApiFullText, FieldsWrittenAsColumnReferencesAreBuilt) {
  // The second round builds over a word table that the first has already filled and must report 4
  // words again.
  for (const char16_t* field : {u"$Name", u"${Name}"}) {
    TCvdFullTextSpec description = Description();
    description.IndexedFields = {field};
    TCvdFullTextSpec out;
    ASSERT_EQ(Build(description, &out), 0) << LastError();
    EXPECT_EQ(out.Results[1], 4u);
  }
  TCvdFullTextSpec description = Description();
  description.IndexedFields = {u"$Fehlt"};
  EXPECT_EQ(Build(description), kApiBadExpression);
}

// The Relation column's own link table closed behind it: the build itself
// fails, with a negative answer and the engine's error for GetLastError.
TEST_P(ApiFullText, AFailedBuildAnswersAFailureAndKeepsTheError) {
  if (Remote())
    GTEST_SKIP() << "the link table is closed behind the engine's back through the in-process "
                    "relation";
  char names[256] = {};
  ASSERT_EQ(CvdEng::GetRelationTableNames(texts_, names, 255), 0) << LastError();
  ASSERT_NE(names[0], 0);
  // Takes the first name of the zero-separated list, which is enough because Texte has a single
  // Relation column.
  const std::string linkTable = names;
  // Widens the name character by character, which is right for plain ASCII names like this one.
  const int16_t links = CvdEng::FindTable(session_, std::u16string(linkTable.begin(), linkTable.end()).c_str());
  ASSERT_GT(links, 0) << linkTable;
  // Closes the relation object directly and not through CloseTable, so the description still
  // passes the checks made beforehand and the failure comes from the build itself.
  ASSERT_EQ(RelationOf(links).Close(), 0);
  TCvdFullTextSpec out;
  EXPECT_EQ(Build(Description(), &out), kApiEngineFailure);
  EXPECT_LT(static_cast<int32_t>(out.Results[0]), 0) << "the build's own answer";
  int16_t code = 0;
  char text[256] = {};
  CvdEng::GetLastError(session_, code, text, 255);
  EXPECT_NE(code, 0) << "the engine's error is kept";
  // The failed build left no words in the word table.
  EXPECT_EQ(CvdEng::GetTableRecordCount(words_), 0);
}

TEST_P(ApiFullText, BuildRefusesWhatDoesNotLeadToTheWordTable) {
  TCvdFullTextSpec description = Description();
  description.RelationColumn = u"Fehlt";
  EXPECT_EQ(Build(description), kApiUnknownColumn);
  // Name exists but is a String column, and it answers the same as a column that does not exist.
  description.RelationColumn = u"Name";
  EXPECT_EQ(Build(description), kApiUnknownColumn) << "no Relation column";
  description = Description();
  // One unknown field fails the whole list, though Name before it is valid.
  description.IndexedFields = {u"Name", u"Fehlt"};
  EXPECT_EQ(Build(description), kApiBadExpression);
  // This field does exist, but in the word table. The answer therefore differs from that for an
  // unknown name.
  description.IndexedFields = {u"Stichworte.Wort"};
  EXPECT_EQ(Build(description), kApiUnknownColumn) << "a field of another table";
  // Starts again from the working description, so only the word table is wrong in the next call.
  description = Description();
  description.WordTable = u"Nirgends";
  EXPECT_EQ(Build(description), kApiInvalidRelation);
  // Has to come after the other refusals, because from here on every description would fail for
  // the closed word table.
  ASSERT_EQ(CvdEng::CloseTable(words_), 0);
  EXPECT_EQ(Build(Description()), kApiInvalidRelation) << "the word table must be open";
  // A null record is answered as a buffer that is too small even though the word table is closed
  // by now, so the record is checked first.
  EXPECT_EQ(CvdEng::BuildFullTextIndex(texts_, nullptr, nullptr), kApiBufferTooSmall);
}

// ApiFullText derives from ApiTableCalls, but parameters are not inherited by a derived suite, so
// each needs its own instantiation. The tests of the base suite are not repeated here.
INSTANTIATE_TEST_SUITE_P(Factories, ApiFullText, ::testing::ValuesIn(ApiSessionFactories()),
                         FactoryName);

INSTANTIATE_TEST_SUITE_P(Factories, ApiTableCalls, ::testing::ValuesIn(ApiSessionFactories()),
                         FactoryName);

// A remote session: any table call that reaches it is counted, as none of
// the calls tried on it has a remote method.
class TTableCallsRemote : public TCvdSession, public ICvdRemoteSession,
                          public ICvdRemoteTableCalls {
 public:
  // Reports an open session, so a refusal in the test below cannot stem from a closed one.
  bool IsOpen() override { return true; }
  int16_t Open(TCvdSessionHandle, const TCvdEngineParts&) override { return 0; }
  void Close() override {}
  // A table call that strays into another group of calls throws here instead of going unnoticed.
  // The cursor, mark and statement groups do the same.
  ICvdRemoteSessionCalls& SessionCalls() override { throw std::logic_error("not here"); }
  // The object serves as its own table-call group, so whatever arrives there ends up in the one
  // counter.
  ICvdRemoteTableCalls& TableCalls() override { return *this; }
  ICvdRemoteCursorCalls& CursorCalls() override { throw std::logic_error("not here"); }
  ICvdRemoteMarkCalls& MarkCalls() override { throw std::logic_error("not here"); }
  ICvdRemoteStatementCalls& StatementCalls() override { throw std::logic_error("not here"); }
  int16_t CloseTable(int32_t) override { return Reached(); }
  int16_t GetTableInfo(int32_t, std::span<uint8_t>) override { return Reached(); }
  int16_t GetTableName(int32_t, bool, std::string&) override { return Reached(); }
  int32_t GetTableRecordCount(int32_t) override { return Reached(); }
  int16_t GetCheckCount(int32_t) override { return Reached(); }
  int16_t GetCheck(int32_t, int16_t, std::span<uint8_t>) override { return Reached(); }
  int16_t GetForeignKeyCount(int32_t) override { return Reached(); }
  int16_t GetForeignKey(int32_t, int16_t, std::span<uint8_t>) override { return Reached(); }
  int16_t GetIndexNames(int32_t, std::string&) override { return Reached(); }

  int Calls = 0;

 private:
  // Answers 0, which is not kApiNotSupportedByServer, so a call that got through is caught by its
  // result as well as by the count.
  int16_t Reached() {
    ++Calls;
    return 0;
  }
};

TEST(ApiTableCallsRemote, CallsWithoutARemoteMethodAnswerNotAvailable) {
  auto owned = std::make_unique<TTableCallsRemote>();
  // Taken before the ownership moves into the session list. It is valid only until the session is
  // closed, so Calls has to be read before CloseSession.
  TTableCallsRemote* remote = owned.get();
  const int h = Sessions().Add(std::move(owned));
  ASSERT_GT(h, 0);
  // A table handle carries its session: session 1 starts at 1 and session 2 at 257. No table is
  // opened, as the calls must be refused before one is needed.
  const int32_t t = (h - 1) * 256 + 1;
  std::array<uint8_t, 2048> record{};
  char text[16];
  // The calls run while this array is being initialised, so all of them are done before the loop
  // compares the first result.
  const struct {
    const char* Call;
    int16_t Result;
  } rows[] = {
      {"ResetAutoInc", CvdEng::ResetAutoInc(t)},
      {"GetTableStatistics", CvdEng::GetTableStatistics(t, record.data())},
      {"GetIndexFields", CvdEng::GetIndexFields(t, "i", text, 15, 0, 0)},
      {"GetIndexInfo", CvdEng::GetIndexInfo(t, "i", record.data())},
      {"RebuildIndex", CvdEng::RebuildIndex(t, nullptr, nullptr)},
      {"GetRelationTableFile", CvdEng::GetRelationTableFile(t, "c", text, 15)},
      {"GetRelationTableNames", CvdEng::GetRelationTableNames(t, text, 15)},
      {"GetRelationColumn", CvdEng::GetRelationColumn(t, t, text, 15)},
      {"GetFullTextIndexCount", CvdEng::GetFullTextIndexCount(t)},
      {"GetFullTextIndex", CvdEng::GetFullTextIndex(t, 1, record.data())},
      {"CreateFullTextIndex", CvdEng::CreateFullTextIndex(t, "f", "a", "w", nullptr)},
      {"BuildFullTextIndex", CvdEng::BuildFullTextIndex(t, record.data(), nullptr)},
  };
  for (const auto& row : rows) EXPECT_EQ(row.Result, kApiNotSupportedByServer) << row.Call;
  // The refusals were decided on the client's side, without asking the remote session.
  EXPECT_EQ(remote->Calls, 0);
  (void)CvdEng::CloseSession(h);
  // Closing the session also takes it out of the list, so the stand-alone test leaves no session
  // behind for the tests that follow.
  EXPECT_FALSE(Sessions().Exists(h));
}

}  // namespace
}  // namespace cvd::apitest
