// The data model window's grid and rows, the rebuild of a table, and the
// link dialog's list against what the engine's session reports.
#include "data/tools/data_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/components/testing/components_testing.h"
#include "engine/session/api/cvd_eng.h"
#include "platform/os/text_codec.h"

namespace cvd::tools {
namespace {

using data::testing::Column;

TEST(DataModelLayout, FramesFillRowsOfTheWindowsWidth) {
  // A frame is 244 wide and 220 high, and the next one starts 274 to the right or 225 further
  // down. At a width of 556 the second frame ends at 279 + 244 = 523; a third would start at 553
  // and run past the edge, so it opens a new row. A width of 200 is too narrow for even one frame,
  // yet each row still gets one.
  EXPECT_EQ(LayoutFrames(3, 556), (std::vector<TFrameRect>{{5, 5, 244, 220}, {279, 5, 244, 220}, {5, 230, 244, 220}}));
  EXPECT_EQ(LayoutFrames(2, 200), (std::vector<TFrameRect>{{5, 5, 244, 220}, {5, 230, 244, 220}}));
  EXPECT_TRUE(LayoutFrames(0, 556).empty());
}

TEST(DataModelLayout, LinkTextsSplitIntoTheirFourParts) {
  EXPECT_EQ(ParseLinkText("$Auftraege[KundeNr]=$Kunden[Nr]"), (TLinkParts{"Auftraege", "KundeNr", "Kunden", "Nr"}));
  // A list of several fields stays one part, commas included.
  EXPECT_EQ(ParseLinkText("$A[x,y]=$B[u,v]"), (TLinkParts{"A", "x,y", "B", "u,v"}));
  // Text without the expected form gives four empty parts; text that breaks off, as in the next
  // case, keeps the parts read so far.
  EXPECT_EQ(ParseLinkText("kaputt"), TLinkParts{});
  EXPECT_EQ(ParseLinkText("$A[x]="), (TLinkParts{"A", "x", "", ""}));
}

TEST(DataModelLayout, TheActionsAndTheirTexts) {
  ASSERT_EQ(kDataModelActions.size(), 8u);
  EXPECT_STREQ(kDataModelActions[0].Hint, "\xD6" "ffnet die Indexverwaltung");
  EXPECT_STREQ(kDataModelActions[6].Caption, "Verkn&\xFCpfungen...");
  int needing = 0;
  for (const TDataModelAction& a : kDataModelActions) needing += a.NeedsFrame ? 1 : 0;
  // The remaining two of the eight actions can be used without a selected frame.
  EXPECT_EQ(needing, 6);
}

class DataModelTest : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    // The names are long on purpose, 35 and 38 characters, so that a few links together exceed 255
    // characters.
    MakeTable({"Kunden_mit_einem_recht_langen_Namen", 5,
               {Column("Nr", ctAutoInc), Column("Name", ctString, 30, data::kCvdFlagNullable),
                Column("Zweit", ctLongInt, 0, data::kCvdFlagNullable), Column("Dritt", ctLongInt, 0, data::kCvdFlagNullable)},
               {}});
    MakeTable({"Auftraege_mit_einem_recht_langen_Namen", 5,
               {Column("Nr", ctLongInt, 0, data::kCvdFlagNullable), Column("KundeNr", ctLongInt, 0, data::kCvdFlagNullable),
                Column("Zweit", ctLongInt, 0, data::kCvdFlagNullable), Column("Dritt", ctLongInt, 0, data::kCvdFlagNullable)},
               {}});
    for (const char* name : {"Kunden_mit_einem_recht_langen_Namen", "Auftraege_mit_einem_recht_langen_Namen", "Worte.rel"}) {
      auto t = std::make_unique<data::TCvdTable>();
      t->SetDatabaseName(DatabaseName());
      t->SetTableName(name);
      tables.push_back(std::move(t));
    }
  }
  void TearDown() override {
    // The tables are released before the base class takes down the database they belong to.
    tables.clear();
    TComponentsTest::TearDown();
  }
  std::vector<data::TCvdTable*> List() {
    std::vector<data::TCvdTable*> out;
    for (auto& t : tables) out.push_back(t.get());
    return out;
  }
  std::string SessionLinks() {
    // One character more than the length passed to the engine, so the buffer always ends in a
    // zero; the text is then cut at the first one.
    std::u16string text(4096, u'\0');
    CvdEng::GetLinks(database->SessionHandle, text.data(), 4095);
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    return os::WideToAnsi(text);
  }
  std::vector<std::unique_ptr<data::TCvdTable>> tables;
};

TEST_F(DataModelTest, TheLinkListIsWhatTheEngineReportsAfterEveryClose) {
  // The project's tables are open in the session, as the links need them.
  tables[0]->Open();
  tables[1]->Open();
  TTableLinkModel model(database->SessionHandle, List());
  model.Load();
  // List() passes three tables and the model offers two: Worte.rel is left out. The table numbers
  // used below are positions in this list.
  EXPECT_EQ(model.TableNames(), (std::vector<std::string>{"Kunden_mit_einem_recht_langen_Namen",
                                                          "Auftraege_mit_einem_recht_langen_Namen"}));
  EXPECT_TRUE(model.Links.empty());
  EXPECT_EQ(model.FieldNames(1), (std::vector<std::string>{"Nr", "KundeNr", "Zweit", "Dritt"}));
  std::string error;
  // A table index of -1 stands for no choice and is answered with the model's text for an
  // incomplete expression. Neither this nor the unknown field below leaves a row behind.
  EXPECT_FALSE(model.Add(-1, "Nr", 0, "Nr", error));
  EXPECT_EQ(error, "Ausdruck nicht vollst\xE4ndig");
  EXPECT_FALSE(model.Add(1, "Fehlt", 0, "Nr", error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(model.Links.empty());
  // Enough links that their text is longer than 255 characters.
  for (const char* column : {"KundeNr", "Zweit", "Dritt"})
    ASSERT_TRUE(model.Add(1, column, 0, "Nr", error)) << error;
  ASSERT_TRUE(model.Add(0, "Zweit", 1, "Nr", error)) << error;
  // The row just added becomes the selected one, counted from 0.
  EXPECT_EQ(model.Selected, 3);
  ASSERT_TRUE(model.Close(error)) << error;
  const std::string stored = SessionLinks();
  // The first link alone has 89 characters and the other three 87 each, 350 together without
  // separators.
  EXPECT_GT(stored.size(), 255u);
  TTableLinkModel again(database->SessionHandle, List());
  again.Load();
  // A new model knows nothing of the first one, so equal lists show that Close stored the links in
  // the session and that Load reads them back whole and in order.
  ASSERT_EQ(again.Links, model.Links);
  EXPECT_EQ(ParseLinkText(again.Links[0]),
            (TLinkParts{"Auftraege_mit_einem_recht_langen_Namen", "KundeNr", "Kunden_mit_einem_recht_langen_Namen", "Nr"}));

  // Removing the last row selects the one before it; closing writes the
  // list, whatever button closed it.
  again.Selected = 3;
  again.Remove();
  EXPECT_EQ(again.Selected, 2);
  again.Selected = 0;
  // Replace works on the selected row 0, whose text then equals that of row 2. The count of three
  // at the end shows that both rows survive Close and Load.
  ASSERT_TRUE(again.Replace(1, "Dritt", 0, "Nr", error)) << error;
  ASSERT_TRUE(again.Close(error)) << error;
  TTableLinkModel third(database->SessionHandle, List());
  third.Load();
  EXPECT_EQ(third.Links, again.Links);
  EXPECT_EQ(third.Links.size(), 3u);
}

TEST_F(DataModelTest, FramesDescribeTheColumnsAndARebuildKeepsTheRecords) {
  auto& kunden = *tables[0];
  kunden.Open();
  kunden.AppendRecord({db::TVariant(), db::TVariant("Anna"), 1, 2});
  kunden.Close();
  kunden.Open();
  const auto rows = FrameColumns(kunden);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].first, "Name");
  // rfind with position 0 tests whether the text begins with these words; more may follow them.
  EXPECT_EQ(rows[1].second.rfind("Zeichenkette mit 30 Zeichen", 0), 0u) << rows[1].second;
  // An empty string means success; otherwise the result is the reason for the failure. The table
  // is usable right afterwards without being opened again.
  EXPECT_EQ(RebuildTable(kunden), "");
  ASSERT_EQ(kunden.RecordCount(), 1);
  EXPECT_EQ(kunden.FieldByName("Name").AsString(), "Anna");
  // A table held by another session cannot be rebuilt: the reason comes back.
  data::TCvdDatabase other;
  // A second database object on the same directory has its own session, and the table it opens
  // there is what blocks the rebuild.
  other.SetDatabaseName("Andere");
  other.SetLocation(dir.EngineName());
  other.Open();
  data::TCvdTable held;
  held.SetDatabaseName("Andere");
  held.SetTableName("Kunden_mit_einem_recht_langen_Namen");
  held.Open();
  EXPECT_NE(RebuildTable(kunden), "");
  // After the refusal the table is still open on its record.
  EXPECT_EQ(kunden.FieldByName("Name").AsString(), "Anna");
}

}  // namespace
}  // namespace cvd::tools
