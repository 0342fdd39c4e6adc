// The marks, the cursor's own order and the session's calls that the
// reports, the grid and the dialogs make through the data-access
// components, over real engine tables.
#include <gtest/gtest.h>

#include "data/components/table.h"
#include "data/components/testing/components_testing.h"

namespace cvd::data {
namespace {

using testing::Column;
constexpr uint8_t kNull = kCvdFlagNullable;

class CvdMarksTest : public testing::TComponentsTest {
 protected:
  std::unique_ptr<TCvdTable> Table(const std::string& name, const std::string& component) {
    auto t = std::make_unique<TCvdTable>();
    t->SetName(component);
    t->SetDatabaseName(DatabaseName());
    t->SetTableName(name);
    return t;
  }
  // Personen (Id, Name, Nr) with Dora, Anna, Carl, Bert as records 1..4 and
  // the index nach_name.
  std::unique_ptr<TCvdTable> People() {
    MakeTable({"Personen", 5, {Column("Id", ctAutoInc), Column("Name", ctString, 20, kNull), Column("Nr", ctLongInt, 0, kNull)}, {}});
    const int16_t h = static_cast<int16_t>(database->OpenTableHandle(
        u"Personen", u"", 0, database->TableOpenMode(false, 15, TCvdFlushMode::tfmDefault)));
    EXPECT_EQ(CvdEng::CreateIndex(h, "nach_name", "Name", 0, 0, 0), 0) << LastError();
    auto t = Table("Personen", "P");
    t->Open();
    int nr = 0;
    for (const char* n : {"Dora", "Anna", "Carl", "Bert"}) t->AppendRecord({db::TVariant(), db::TVariant(n), ++nr});
    return t;
  }
  static std::string Names(TCvdTable& t) {
    std::string out;
    for (t.First(); !t.Eof(); t.Next()) out += (out.empty() ? "" : ",") + t.FieldByName("Name").AsString();
    return out;
  }
  using TMarks = std::vector<int32_t>;
};

// The count the window shows is kept between the data set's own calls;
// whatever changed the marks since (its own calls, another session's
// deletion caught up by an edit, a call past the data set it is told of),
// it is the engine's own answer again. A script's own question always asks
// the engine, even before the data set is told.
TEST_F(CvdMarksTest, TheKeptMarkCountFollowsEveryChangeOfTheMarks) {
  auto p = People();
  const auto engineCount = [&] { return CvdEng::GetMarkCount(p->CursorHandle); };
  const auto same = [&](const char* after) {
    EXPECT_EQ(p->ShownMarkCount(), engineCount()) << after;
    EXPECT_EQ(p->ShownAsMarked(1), CvdEng::IsMarked(p->CursorHandle, 1) >= 1) << after;
  };
  same("opening");
  const int32_t first[] = {1, 2};
  p->AddMarks(first);
  same("adding marks");
  p->SetRecordNumber(3);
  p->ToggleMark();
  same("a toggle");
  EXPECT_EQ(p->MarkCount(), 3);

  // Past the data set: a script's question gets the engine's answer at
  // once, and the window's after it is told.
  EXPECT_EQ(p->ShownMarkCount(), 3);
  CvdEng::ClearMarks(p->CursorHandle);
  EXPECT_EQ(p->MarkCount(), 0);
  EXPECT_FALSE(p->IsMarked(1));
  p->AddMarks(first);
  EXPECT_EQ(p->ShownMarkCount(), 2);
  CvdEng::ClearMarks(p->CursorHandle);
  ForgetMarkCounts();
  same("marks cleared past the data set");
  EXPECT_FALSE(p->IsMarked(1));

  // Another session deletes a marked record: the edit that catches up
  // hears the record moves.
  p->AddMarks(first);
  EXPECT_EQ(p->MarkCount(), 2);
  {
    TCvdDatabase second;
    second.SetDatabaseName("Zweite");
    second.SetLocation(dir.EngineName());
    second.Open();
    TCvdTable other;
    other.SetDatabaseName("Zweite");
    other.SetTableName("Personen");
    other.Open();
    other.SetRecordNumber(1);
    other.Delete();
  }
  p->SetRecordNumber(2);
  p->Edit();
  p->Cancel();
  same("another session's deletion");
  EXPECT_EQ(p->ShownMarkCount(), 1);
}

TEST_F(CvdMarksTest, MarksAreSetFoundTakenOutAndShownInTheOrderOfAnIndex) {
  auto p = People();
  EXPECT_TRUE(p->MarkedRecords().empty());
  EXPECT_EQ(p->MarkByCondition(u"$Name > 'B'", 1), 3);
  EXPECT_EQ(p->MarkedRecords(), (TMarks{1, 3, 4}));
  EXPECT_TRUE(p->IsMarked(3));
  EXPECT_FALSE(p->IsMarked(2));

  // Taking one out keeps the others' order; an unmarked one changes nothing.
  EXPECT_GE(p->UnmarkRecord(3), 0);
  EXPECT_EQ(p->UnmarkRecord(2), 0);
  EXPECT_EQ(p->MarkedRecords(), (TMarks{1, 4}));
  const int32_t again[] = {3, 0, -5};
  EXPECT_GE(p->AddMarks(again), 0);
  EXPECT_EQ(p->MarkedRecords(), (TMarks{1, 4, 3})) << "non-positive numbers are skipped";

  // The marked view in the order of the index, the component's own order
  // left as it was.
  const std::optional<std::string> key = p->IndexFieldsOf("nach_name", false, 1);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(p->IndexFieldsOf("nach_name", true, 0), "Name");
  EXPECT_EQ(p->IndexFieldsOf("gibtsnicht", true, 0), std::nullopt);
  EXPECT_GE(p->SortMarks(*key), 0);
  EXPECT_GE(p->SetCursorOrder("Markierung"), 0);
  EXPECT_EQ(p->CursorIndexName(), "Markierung");
  p->Refresh();
  EXPECT_EQ(Names(*p), "Bert,Carl,Dora");
  EXPECT_EQ(p->IndexName(), "");

  EXPECT_LT(p->SetCursorOrder("gibtsnicht"), 0);
  EXPECT_EQ(p->CursorIndexName(), "Markierung") << "a refused order keeps the one before";
  EXPECT_GE(p->SetCursorOrder("Nummer"), 0);
  EXPECT_GE(p->ClearMarks(), 0);
  EXPECT_TRUE(p->MarkedRecords().empty());
  p->Refresh();
  EXPECT_EQ(Names(*p), "Dora,Anna,Carl,Bert");

  // What the engine refuses comes back as its code, the session's error
  // telling why.
  const int32_t bad = p->MarkByCondition(u"$Name >", 1);
  EXPECT_LT(bad, 0);
  EXPECT_EQ(p->CheckExpression(u"Nr + 1"), 0);
  const int16_t refused = p->CheckExpression(u"Nr +");
  EXPECT_NE(refused, 0);
  const TCvdExpressionFault fault = ExpressionFault(database->SessionHandle, refused);
  EXPECT_FALSE(fault.CodeText.empty());
  EXPECT_NE(CheckExpression(nullptr, u"1"), 0) << "no data set, no cursor";

  // A closed data set has no marks to give.
  p->Close();
  EXPECT_TRUE(p->MarkedRecords().empty());
  EXPECT_FALSE(p->IsMarked(1));
}

TEST_F(CvdMarksTest, TheSessionKeepsItsLinksAndReadsThemFromThePrimaryTable) {
  MakeTable({"Kunden", 5, {Column("Nummer", ctLongInt, 0, kNull), Column("Name", ctString, 20, kNull)}, {}});
  MakeTable({"Auftraege", 5, {Column("Nr", ctAutoInc), Column("KundeNr", ctLongInt, 0, kNull)}, {}});
  MakeTable({"Orte", 5, {Column("Ort", ctString, 20, kNull)}, {}});
  auto k = Table("Kunden", "K");
  auto a = Table("Auftraege", "A");
  auto o = Table("Orte", "O");
  k->Open();
  a->Open();
  o->Open();
  k->AppendRecord({1, db::TVariant("Maier")});

  ASSERT_EQ(database->SetLinks(u"$AUFTRAEGE[KundeNr]=$KUNDEN[Nummer]"), 0) << database->LastErrorText();
  const std::optional<std::u16string> links = database->GetLinks();
  ASSERT_TRUE(links.has_value());
  EXPECT_NE(links->find(u"KundeNr"), std::u16string::npos);

  ASSERT_TRUE(database->SetPrimaryTable("Kunden"));
  const auto link = database->LinkOf("Auftraege");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->MasterTable, "Kunden");
  EXPECT_EQ(link->MasterFields, "Nummer");
  EXPECT_EQ(link->DetailFields, "KundeNr");
  EXPECT_EQ(database->LinkOf("Kunden"), std::nullopt) << "the primary table is nobody's detail";
  EXPECT_EQ(database->MasterLinkKind(*a, *k), 2);
  EXPECT_LE(database->MasterLinkKind(*o, *k), 0) << "a table outside the links";
  EXPECT_TRUE(database->SetPrimaryTable(*a));
  EXPECT_FALSE(database->SetPrimaryTable("GibtEsNicht"));

  EXPECT_EQ(database->CheckCondition(u"$Name = 'Maier' und $KundeNr > 0"), 0);
  const int16_t refused = database->CheckCondition(u"und $Name");
  EXPECT_NE(refused, 0);
  EXPECT_FALSE(ExpressionFault(database->SessionHandle, refused).CodeText.empty());

  EXPECT_LT(database->SetVariable("GibtEsNicht", "1"), 0);
  EXPECT_NE(database->SetLinks(u"$AUFTRAEGE[Fehlt]=$KUNDEN[Nummer]"), 0);
  EXPECT_FALSE(database->LastErrorText().empty());

  // A script names a table by its handle; the name it gets opens the table.
  const std::string file = OpenTableFileName(k->TableHandle);
  auto byName = Table(file, "N");
  byName->Open();
  EXPECT_EQ(byName->FieldByName("Name").AsString(), "Maier") << file;
  EXPECT_EQ(OpenTableFileName(9999), "");
}

}  // namespace
}  // namespace cvd::data
