// Relation tables and linked cursors through the handle API: the pairs of a
// Relation column kept one by one, the cursor on one record's pairs, marks
// taken from its key range and sorted, and a detail cursor joined to a
// master by field lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/api/tests/api_cursor_support.h"

namespace cvd::apitest {
namespace {

using TPairs = std::vector<std::pair<int32_t, int32_t>>;

class ApiRelations : public TApiCursorTest {
 protected:
  // Artikel (Nr AutoInc, Name) and Kunden (Nr AutoInc, Name, Gekauft a
  // Relation column to Artikel) at Level, with customers Names; the
  // cursors on Kunden and on the relation table behind Gekauft.
  void MakeCustomers(uint16_t level, const std::vector<std::string>& names) {
    const std::string suffix = std::to_string(level);
    TApiTableRecords articles;
    SetInfo(articles, "Artikel" + suffix, level);
    AppendField(articles, ApiField("Nr", ctAutoInc));
    AppendField(articles, ApiField("Name", ctString, 20));
    ASSERT_EQ(CreateApiTable(session_, articles), 0) << LastError();
    TApiTableRecords customers;
    SetInfo(customers, "Kunden" + suffix, level);
    AppendField(customers, ApiField("Nr", ctAutoInc));
    AppendField(customers, ApiField("Name", ctString, 20));
    column_ = "Gekauft" + suffix;  // each level its own relation table file
    TCvdFieldSpec bought = ApiField(column_, ctRelation);
    bought.ExtraText = "Artikel" + suffix;
    AppendField(customers, bought);
    ASSERT_EQ(CreateApiTable(session_, customers), 0) << LastError();
    ASSERT_GT(OpenNamed("Artikel" + suffix), 0) << LastError();
    const int16_t t = OpenNamed("Kunden" + suffix);
    ASSERT_GT(t, 0) << LastError();
    customers_ = Open(t);
    ASSERT_GT(customers_, 0);
    for (const std::string& name : names) {
      ASSERT_GT(AppendThroughApi(customers_, [&](TApiImage& image) { image.PutString(2, name); }),
                0)
          << LastError();
      ids_.push_back(CvdEng::GetAutoIncValue(customers_));
    }
    char file[64] = {};
    ASSERT_EQ(CvdEng::GetRelationTableNames(t, file, 63), 0);
    pairTable_ = OpenNamed(file);
    ASSERT_GT(pairTable_, 0) << file;
    pairs_ = Open(pairTable_);
    ASSERT_GT(pairs_, 0);
  }

  int16_t OpenNamed(const std::string& name) {
    const std::u16string wide(name.begin(), name.end());
    const int16_t found = CvdEng::FindTable(session_, wide.c_str());
    return found > 0 ? found : CvdEng::OpenTable(session_, wide.c_str(), u"", 0x0F, 0, 0);
  }

  // Every record of the cursor's view as (source, target), in view order.
  TPairs PairsOf(int16_t c) {
    TPairs pairs;
    TApiImage image(c);
    for (int32_t r = CvdEng::FirstRecord(c); r >= 0; r = CvdEng::MoveBy(c, 1)) {
      if (!image.Read(c)) break;
      pairs.emplace_back(image.Link(1), image.Link(2));
    }
    return pairs;
  }

  std::string column_;
  std::vector<int32_t> ids_;  // the customers' record ids
  int16_t customers_ = 0;
  int16_t pairTable_ = 0;
  int16_t pairs_ = 0;
};

TEST_P(ApiRelations, PairsAreAddedRetargetedAndDeletedOneByOne) {
  for (const uint16_t level : {uint16_t{4}, uint16_t{5}}) {
    SCOPED_TRACE(level);
    MakeCustomers(level, {"anna", "bert"});
    if (HasFatalFailure()) return;
    EXPECT_EQ(CvdEng::SetRelationEntry(pairs_, 1, 0, 10), 0) << LastError();
    EXPECT_EQ(CvdEng::SetRelationEntry(pairs_, 2, 0, 12), 0) << LastError();
    EXPECT_EQ(CvdEng::SetRelationEntry(pairs_, 1, -4, 11), 0) << LastError();
    EXPECT_EQ(PairsOf(pairs_), (TPairs{{1, 10}, {2, 12}, {1, 11}}));
    // The same target twice changes nothing, not even a missing pair.
    EXPECT_EQ(CvdEng::SetRelationEntry(pairs_, 1, 10, 10), 0);
    EXPECT_EQ(CvdEng::SetRelationEntry(pairs_, 7, 99, 99), 0);
    EXPECT_EQ(CvdEng::GetRecordCount(pairs_), 3);
    EXPECT_EQ(CvdEng::SetRelationEntry(pairs_, 1, 12, 13), kApiNoRecord) << "12 is 2's";
    EXPECT_EQ(CvdEng::SetRelationEntry(pairs_, 3, 10, 13), kApiNoRecord);
    EXPECT_EQ(CvdEng::SetRelationEntry(pairs_, 1, 11, 21), 0) << LastError();
    EXPECT_EQ(CvdEng::SetRelationEntry(pairs_, 1, 10, 0), 0) << LastError();
    // Deleting a pair may move the last record into its number: the set
    // counts, not the places.
    TPairs left = PairsOf(pairs_);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (TPairs{{1, 21}, {2, 12}}));
    // Not a relation table: refused, and nothing written into it.
    EXPECT_EQ(CvdEng::SetRelationEntry(customers_, 1, 0, 5), kApiInvalidAccess);
    EXPECT_EQ(CvdEng::SetRelationEntry(customers_, 1, 1, 5), kApiInvalidAccess);
    EXPECT_EQ(CvdEng::GetRecordCount(customers_), 2);
    EXPECT_EQ(CvdEng::SetRelationEntry(0, 1, 0, 5), kApiInvalidCursor);
  }
}

TEST_P(ApiRelations, ARelationCursorShowsThePairsOfOneRecord) {
  for (const uint16_t level : {uint16_t{4}, uint16_t{5}}) {
    SCOPED_TRACE(level);
    ids_.clear();
    MakeCustomers(level, {"anna", "bert", "carl"});
    if (HasFatalFailure()) return;
    ASSERT_EQ(ids_.size(), 3u);
    const int32_t anna = ids_[0], bert = ids_[1], carl = ids_[2];
    for (const auto& [source, target] :
         TPairs{{bert, 30}, {anna, 10}, {bert, 20}, {carl, 5}, {anna, 11}})
      ASSERT_EQ(CvdEng::SetRelationEntry(pairs_, source, 0, target), 0) << LastError();
    // The current record: bert's pairs, in the order of the index.
    ASSERT_EQ(CvdEng::GotoRecord(customers_, 2), 2);
    const int16_t rel = CvdEng::OpenRelationCursor(customers_, {}, column_.c_str());
    char indexes[256] = {};
    CvdEng::GetIndexNames(pairTable_, indexes, 255);
    ASSERT_GT(rel, 0) << LastError() << " indexes: " << indexes;
    cursors_.push_back(rel);
    EXPECT_EQ(CvdEng::GetCursorTable(rel), pairTable_);
    EXPECT_EQ(CvdEng::GetRecordCount(rel), 2);
    TPairs shown = PairsOf(rel);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].first, bert);
    EXPECT_EQ(shown[1].first, bert);
    EXPECT_GE(CvdEng::GetIndexNo(rel), 0) << "an index order";
    // The marks of the range are the pairs of the record.
    EXPECT_EQ(CvdEng::MarkIndexRange(rel, nullptr), 2);
    std::array<int32_t, 4> marks{};
    ASSERT_EQ(CvdEng::GetMarks(rel, marks), 2);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(CvdEng::GotoRecord(rel, marks[i]), marks[i]);
      EXPECT_EQ(PairsOf(rel).size(), 2u);
    }
    // An image names another record; the current one stays.
    std::vector<uint8_t> image(static_cast<size_t>(CvdEng::GetRecordSize(customers_)));
    ASSERT_EQ(CvdEng::GotoRecord(customers_, 1), 1);
    ASSERT_EQ(CvdEng::GetRecordBuffer(customers_, image), 0);
    ASSERT_EQ(CvdEng::GotoRecord(customers_, 3), 3);
    const int16_t ofAnna = CvdEng::OpenRelationCursor(customers_, image, column_.c_str());
    ASSERT_GT(ofAnna, 0) << LastError();
    cursors_.push_back(ofAnna);
    EXPECT_EQ(PairsOf(ofAnna), (TPairs{{anna, 10}, {anna, 11}}));
    EXPECT_EQ(CvdEng::GetRecordNo(customers_), 3);
    EXPECT_EQ(CvdEng::OpenRelationCursor(customers_, std::span(image).first(3), column_.c_str()),
              kApiBufferTooSmall);
    EXPECT_EQ(CvdEng::OpenRelationCursor(customers_, {}, "Fehlt"), kApiUnknownColumn);
    EXPECT_EQ(CvdEng::OpenRelationCursor(customers_, {}, "Name"), kApiUnknownColumn);
    EXPECT_EQ(CvdEng::OpenRelationCursor(0, {}, column_.c_str()), kApiInvalidCursor);
    ASSERT_EQ(CvdEng::CloseCursor(rel), 0);
    ASSERT_EQ(CvdEng::CloseCursor(ofAnna), 0);
    cursors_.resize(cursors_.size() - 2);
  }
}

TEST_P(ApiRelations, MarksAreSortedByAKeyExpression) {
  const int16_t t = MakeNames("Namen", 5, {"d", "b", "e", "a", "c"});
  ASSERT_GT(t, 0);
  const int16_t c = Open(t);
  ASSERT_GT(c, 0);
  const std::array<int32_t, 4> given{1, 2, 3, 4};
  ASSERT_EQ(CvdEng::MarkRecords(c, given), 0);
  EXPECT_GE(CvdEng::SortMarks(c, "Name"), 0) << LastError();
  std::array<int32_t, 4> marks{};
  ASSERT_EQ(CvdEng::GetMarks(c, marks), 4);
  EXPECT_EQ(marks, (std::array<int32_t, 4>{4, 2, 1, 3})) << "a, b, d, e";
  EXPECT_LT(CvdEng::SortMarks(c, "Fehlt"), 0);
  ASSERT_EQ(CvdEng::GetMarks(c, marks), 4);
  EXPECT_EQ(marks, (std::array<int32_t, 4>{4, 2, 1, 3})) << "a failed sort keeps the list";
  // Marked order walks them sorted.
  ASSERT_EQ(CvdEng::SetIndex(c, "Markierung", 1), 0);
  ASSERT_EQ(CvdEng::FirstRecord(c), 1);
  EXPECT_EQ(NameOf(c), "a");
  ASSERT_EQ(CvdEng::MoveBy(c, 1), 0);
  EXPECT_EQ(NameOf(c), "b");
  EXPECT_EQ(CvdEng::SortMarks(0, "Name"), kApiInvalidCursor);
}

TEST_P(ApiRelations, ADetailCursorFollowsItsMastersRecord) {
  const int16_t master = MakeNames("Kunden", 5, {"anna", "bert", "carl"});
  ASSERT_GT(master, 0);
  TApiTableRecords orders;
  SetInfo(orders, "Bestellungen", 5);
  AppendField(orders, ApiField("Nr", ctLongInt));
  AppendField(orders, ApiField("KdNr", ctLongInt));
  ASSERT_EQ(CreateApiTable(session_, orders), 0) << LastError();
  const int16_t detail = CvdEng::OpenTable(session_, u"Bestellungen", u"", 0x0F, 0, 0);
  ASSERT_GT(detail, 0) << LastError();
  const int16_t m = Open(master);
  const int16_t d = Open(detail);
  int32_t nr = 0;
  for (const int32_t customer : {2, 1, 2, 3, 2}) {
    ++nr;
    ASSERT_GT(AppendThroughApi(d, [&](TApiImage& image) {
      image.PutInteger(1, nr);
      image.PutInteger(2, customer);
    }), 0) << LastError();
  }
  ASSERT_GT(m, 0);
  ASSERT_GT(d, 0);
  ASSERT_EQ(CvdEng::GotoRecord(m, 2), 2);
  ASSERT_EQ(CvdEng::SetMasterCursor(d, m, 0, "KdNr", "Nr"), 0) << LastError();
  EXPECT_EQ(CvdEng::GetRecordCount(d), 3);
  std::vector<int32_t> seen;
  for (int32_t r = CvdEng::FirstRecord(d); r >= 0; r = CvdEng::MoveBy(d, 1))
    seen.push_back(CvdEng::GetRecordNo(d));
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 3, 5}));
  // A join that cannot be built leaves the code of its kind.
  EXPECT_EQ(CvdEng::SetMasterCursor(d, m, 0, "Fehlt", "Nr"), kApiBadEquateJoin);
  EXPECT_EQ(CvdEng::SetMasterCursor(d, 0, 0, "KdNr", "Nr"), kApiInvalidCursor);
  EXPECT_EQ(CvdEng::SetMasterCursor(d, m + d + 1, 0, "KdNr", "Nr"), kApiInvalidCursor);
  EXPECT_EQ(CvdEng::SetMasterCursor(0, m, 0, "KdNr", "Nr"), kApiInvalidCursor);
}

INSTANTIATE_TEST_SUITE_P(Factories, ApiRelations, ::testing::ValuesIn(ApiSessionFactories()),
                         FactoryName);

}  // namespace
}  // namespace cvd::apitest
