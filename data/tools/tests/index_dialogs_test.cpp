// The index definition and the index manager over real tables: field texts
// and the definition list, what a table level allows, and every index kind
// built, changed, regenerated and deleted through the table component.
#include "data/tools/index_dialogs.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "data/components/testing/components_testing.h"

namespace cvd::tools {
namespace {

using data::TCvdTable;
using data::testing::Column;
constexpr uint8_t kNullable = data::kCvdFlagNullable;

// Plays the user of the index manager. Tests queue one function in Edits for each opening of the
// definition dialog they expect, and read the recorded messages, questions and statuses
// afterwards.
class TIndexHost : public IIndexManagerHost {
 public:
  std::vector<std::string> Messages, Questions;
  std::deque<std::function<bool(TIndexDefinition&)>> Edits;
  // The answer AskOkCancel gives; false stands for Cancel.
  bool Ok = true;
  // Busy goes up on SetBusy(true) and down on SetBusy(false), so 0 after a call means that the two
  // were paired. Shown counts every opening of the dialog, also one that finds no queued edit.
  int Busy = 0, Shown = 0;
  std::vector<std::string> Statuses;
  void ShowMessage(const std::string& text) override { Messages.push_back(text); }
  bool AskOkCancel(const std::string& text) override {
    Questions.push_back(text);
    return Ok;
  }
  bool EditDefinition(TIndexDefinition& d) override {
    ++Shown;
    // An empty queue acts as Cancel. If the manager opens the dialog again after a refused index,
    // this ends the exchange instead of failing on a missing entry.
    if (Edits.empty()) return false;
    auto edit = Edits.front();
    Edits.pop_front();
    // AcceptOk runs only if the edit returned true, as it would after a press of OK. An entry that
    // AcceptOk rejects therefore reaches the manager as false.
    return edit(d) && d.AcceptOk();
  }
  void ShowProgress(const std::string& status, int) override { Statuses.push_back(status); }
  void SetBusy(bool busy) override { Busy += busy ? 1 : -1; }
};

class IndexDialogsTest : public data::testing::TComponentsTest {
 protected:
  // Personen (level Level): Id AutoInc, Name String 30, Ort String 20,
  // Notiz Memo, with the given names and towns.
  std::unique_ptr<TCvdTable> People(int level, const std::vector<std::pair<std::string, std::string>>& rows) {
    MakeTable({"Personen", static_cast<uint16_t>(level),
               {Column("Id", ctAutoInc), Column("Name", ctString, 30, kNullable), Column("Ort", ctString, 20, kNullable),
                Column("Notiz", ctMemo, 0, kNullable)},
               {}});
    auto t = std::make_unique<TCvdTable>();
    t->SetName("Tab");
    t->SetDatabaseName(DatabaseName());
    t->SetTableName("Personen");
    t->Open();
    // Id is left to the counter and Notiz gets no value. The order of the rows passed in is the
    // order in which they are appended.
    for (const auto& [name, town] : rows) t->AppendRecord({db::TVariant(), db::TVariant(name), db::TVariant(town)});
    t->Close();
    return t;
  }
  // The names in the order of index Index.
  std::string Order(TCvdTable& t, const std::string& index) {
    t.Open();
    // The index is set after opening and cleared again before closing, so the component doesn't
    // keep the name of an index that a test goes on to change or delete.
    t.SetIndexName(index);
    std::string out;
    for (t.First(); !t.Eof(); t.Next()) out += (out.empty() ? "" : ",") + t.FieldByName("Name").AsString();
    t.SetIndexName("");
    t.Close();
    return out;
  }
  // Finds a row of the manager by the index name in its first column, ignoring case, and gives -1
  // if there is none. Tests look a row up again after a change instead of keeping its number.
  int Row(TIndexManager& m, const std::string& name) {
    for (int i = 0; i < static_cast<int>(m.Rows().size()); ++i)
      if (db::SameText(m.Rows()[static_cast<size_t>(i)][0], name)) return i;
    return -1;
  }
  TIndexHost host;
};

TEST_F(IndexDialogsTest, AShortenedDescendingColumnThenAnotherGiveTheirFieldTexts) {
  auto t = People(5, {});
  TIndexDefinition d;
  d.SetEditableStringLength(true);
  d.SetTable(*t);
  EXPECT_EQ(d.Columns, (std::vector<std::string>{"Id", "Name", "Ort"}));  // sorted, no memo
  ASSERT_EQ(d.FulltextColumns.size(), 4u);                               // memos may be full text
  EXPECT_EQ(d.FulltextColumns[3].first, "Notiz");
  EXPECT_FALSE(d.OkEnabled());
  d.NameText = "ix";
  // Index 1 is Name in {Id, Name, Ort}. Insert moves it to the definition and selects it there, so
  // the length and direction set next apply to Name.
  d.SelectedColumn = 1;
  d.Insert();
  EXPECT_EQ(d.Columns, (std::vector<std::string>{"Id", "Ort"}));
  EXPECT_EQ(d.SelectedColumn, 0);
  EXPECT_TRUE(d.LengthEnabled());
  EXPECT_EQ(d.LengthMaximum(), 30);
  EXPECT_EQ(d.LengthValue(), 30);
  d.SetLength(10);
  d.SetDirection(false);
  d.SelectedColumn = 1;
  d.Insert();
  // FieldList holds all columns of the index, DescFieldList those that descend. Both carry the
  // shortened length, as in Name:10.
  EXPECT_EQ(d.FieldList(), "Name:10;Ort");
  EXPECT_EQ(d.DescFieldList(), "Name:10");
  EXPECT_EQ(d.DefinitionList(), (std::vector<std::string>{"1. Name:10, absteigend", "2. Ort, aufsteigend"}));
  // The full length is stored and shown without a length.
  d.SelectedDescription = 0;
  d.SetLength(30);
  EXPECT_EQ(d.FieldList(), "Name:30;Ort");
  EXPECT_EQ(d.DefinitionList()[0], "1. Name, absteigend");
  d.SelectedDescription = 1;
  // The selected second entry changes places with the first, so Name:30;Ort becomes Ort;Name:30.
  d.MoveUp();
  EXPECT_EQ(d.FieldList(), "Ort;Name:30");
  d.SelectedColumn = 0;  // Id: no length of its own
  d.Insert();
  EXPECT_FALSE(d.LengthEnabled());
  EXPECT_TRUE(d.OkEnabled());
  // All columns return to the sorted list. The name is still set, but an index without columns
  // can't be confirmed.
  d.DeleteAll();
  EXPECT_EQ(d.Columns, (std::vector<std::string>{"Id", "Name", "Ort"}));
  EXPECT_FALSE(d.OkEnabled());
  d.Kind = TIndexKind::Calculated;
  // An expression of blanks counts as empty.
  d.ExpressionText = "  ";
  EXPECT_FALSE(d.OkEnabled());
  d.ExpressionText = "Upper(Name)";
  EXPECT_TRUE(d.OkEnabled());
  d.Kind = TIndexKind::FullText;
  EXPECT_FALSE(d.UniqueEnabled());
  // The second member marks the column as part of the full-text index. A marked column isn't
  // enough for OK: a dictionary is needed, and a new one also needs a table name.
  d.FulltextColumns[1].second = true;
  EXPECT_FALSE(d.OkEnabled());
  d.Dictionary = 1;
  EXPECT_TRUE(d.NewDictionaryEnabled());
  EXPECT_FALSE(d.OkEnabled());
  d.DicTableName = "Worte";
  EXPECT_TRUE(d.OkEnabled());
  // OK is enabled whatever the capacity text says; AcceptOk checks it, and refuses text that isn't
  // a number.
  d.CapacityText = "viel";
  EXPECT_FALSE(d.AcceptOk());
  d.CapacityText = "1000000";
  EXPECT_TRUE(d.AcceptOk());
  // The accepted name is read from IndexName, while the entry itself is made in NameText.
  EXPECT_EQ(d.IndexName, "ix");
  EXPECT_FALSE(d.AcceptsNameChar('.'));
  EXPECT_THROW(d.SetEditableStringLength(false, true), std::logic_error);
}

TEST_F(IndexDialogsTest, TheTableLevelDecidesBetweenCapacityAndFullText) {
  // One row of expectations for a table level. Level 3 offers the capacity settings and short
  // expressions, levels 4 and 5 offer full text, and level 5 has a taller hint as well.
  struct TCase {
    int Level;
    bool Advanced, Fulltext;
    int MaxLength, HintHeight;
  };
  for (TCase c : {TCase{3, true, false, 40, 66}, TCase{4, false, true, 255, 66}, TCase{5, false, true, 255, 108}}) {
    SCOPED_TRACE(c.Level);
    auto t = People(c.Level, {});
    TIndexDefinition d;
    d.SetTable(*t);
    EXPECT_EQ(d.AdvancedVisible(), c.Advanced);
    EXPECT_EQ(d.FulltextVisible(), c.Fulltext);
    EXPECT_EQ(d.ExpressionMaxLength(), c.MaxLength);
    EXPECT_EQ(d.HintHeight(), c.HintHeight);
    // The hint names the same limit the expression field has, for example "(maximal 40 Zeichen)"
    // at level 3.
    EXPECT_NE(d.ExpressionHint().find("(maximal " + std::to_string(c.MaxLength) + " Zeichen)"), std::string::npos);
    EXPECT_EQ(d.Dictionaries[1], "(New Dictionary)");
    EXPECT_EQ(d.Dictionary, 0);
    // The component goes before the table is deleted, and the table has to be gone because the
    // next pass creates Personen again with another level.
    t.reset();
    ASSERT_EQ(CvdEng::DeleteTable(database->SessionHandle, u"Personen", u""), 0) << LastError();
  }
}

TEST_F(IndexDialogsTest, TheManagerBuildsEveryKindOfIndex) {
  // Level 4: the last level whose calculated keys are plain expressions.
  auto t = People(4, {{"Carla Meier", "Bonn"}, {"anna Schulz", "Aachen"}, {"Bert Meier", "Bonn"}, {"Dora Klein", "Celle"}});
  TIndexManager m(host);
  m.SetTable(*t);
  // The later check is made against this count, so it doesn't depend on what the manager lists for
  // a new table.
  const size_t before = m.Rows().size();

  // Hierarchical: town ascending, name (shortened) descending.
  host.Edits.push_back([](TIndexDefinition& d) {
    d.NameText = "ByOrt";
    // Taking Ort at index 2 first leaves {Id, Name}, so Name can still be found at index 1.
    // SetDirection then applies to Name, the column inserted last.
    d.SelectedColumn = 2;  // Ort
    d.Insert();
    d.SelectedColumn = 1;  // Name
    d.Insert();
    d.SetDirection(false);
    return true;
  });
  m.New();
  EXPECT_EQ(host.Busy, 0);
  EXPECT_TRUE(host.Messages.empty()) << host.Messages[0];
  ASSERT_EQ(m.Rows().size(), before + 1);
  const int row = Row(m, "ByOrt");
  ASSERT_GE(row, 0);
  // A leading minus marks a descending column.
  EXPECT_EQ(m.Rows()[static_cast<size_t>(row)][1], "Ort; -Name");
  EXPECT_EQ(m.Rows()[static_cast<size_t>(row)][2], "");
  EXPECT_NE(m.Rows()[static_cast<size_t>(row)][3], "");
  // Aachen comes first, then the two rows of Bonn with Carla before Bert because names descend,
  // then Celle.
  EXPECT_EQ(Order(*t, "ByOrt"), "anna Schulz,Carla Meier,Bert Meier,Dora Klein");

  // Calculated and unique; a duplicate key refuses it, the dialog comes
  // back with the same entries, and Cancel ends.
  host.Edits.push_back([](TIndexDefinition& d) {
    d.NameText = "BySur";
    d.Kind = TIndexKind::Calculated;
    // Two people live in Bonn, so this expression gives BONN twice and a unique index can't be
    // built.
    d.ExpressionText = "Upper(Ort)";
    d.UniqueChecked = true;
    return true;
  });
  host.Edits.push_back([](TIndexDefinition& d) {
    EXPECT_EQ(d.NameText, "BySur");
    EXPECT_TRUE(d.UniqueChecked);
    // With the name added the keys differ, for example BONNBert Meier and BONNCarla Meier, and the
    // second attempt succeeds.
    d.ExpressionText = "Upper(Ort) + Name";
    return true;
  });
  m.New();
  ASSERT_EQ(host.Messages.size(), 1u) << host.Messages.back();
  // One opening was for ByOrt and two were for BySur, the refused attempt and its repetition.
  EXPECT_EQ(host.Shown, 3);
  const int calc = Row(m, "BySur");
  ASSERT_GE(calc, 0);
  EXPECT_EQ(m.Rows()[static_cast<size_t>(calc)][2], "unique");
  EXPECT_EQ(Order(*t, "BySur"), "anna Schulz,Bert Meier,Carla Meier,Dora Klein");

  // Full text with a new dictionary: its index answers a word search.
  host.Edits.push_back([](TIndexDefinition& d) {
    d.NameText = "Volltext";
    d.Kind = TIndexKind::FullText;
    d.FulltextColumns[1].second = true;  // Name
    // Entry 1 of the dictionary list is the new dictionary, whose table is named in the next line.
    d.Dictionary = 1;
    d.DicTableName = "Worte";
    return true;
  });
  m.New();
  // The count is still 1 from the refused unique index, so building the full-text index added no
  // message.
  ASSERT_EQ(host.Messages.size(), 1u) << host.Messages.back();
  t->Open();
  ASSERT_EQ(t->FulltextIndexDefs().Count(), 1);
  EXPECT_EQ(t->FulltextIndexDefs().Items(0).Fields, "Name");
  t->FulltextIndexName = "Volltext";
  // The lower-case word finds Meier in both names, so the search ignores case. The rows come in
  // the order they were appended.
  t->SetWordFilter(u"meier");
  t->SetFiltered(true);
  std::string found;
  for (t->First(); !t->Eof(); t->Next()) found += t->FieldByName("Name").AsString() + ";";
  EXPECT_EQ(found, "Carla Meier;Bert Meier;");
  t->SetFiltered(false);
  t->Close();
}

TEST_F(IndexDialogsTest, ChangeReplacesOnlyAChangedIndexAndDeleteAsksFirst) {
  auto t = People(5, {{"Bert", "Bonn"}, {"Anna", "Aachen"}});
  t->AddIndex("ByName", "Name", 0, "");
  TIndexManager m(host);
  m.SetTable(*t);
  m.Select(Row(m, "ByName"));
  // Unchanged: OK leaves the index as it is.
  host.Edits.push_back([](TIndexDefinition& d) {
    EXPECT_TRUE(d.Editing());
    EXPECT_FALSE(d.FulltextChoosable());
    EXPECT_EQ(d.FieldList(), "Name");
    return true;
  });
  m.Change();
  // No progress was reported, which shows that the unchanged index was not built again.
  EXPECT_TRUE(host.Statuses.empty());
  EXPECT_EQ(Order(*t, "ByName"), "Anna,Bert");
  // Descending now: the index is made again.
  m.Select(Row(m, "ByName"));
  host.Edits.push_back([](TIndexDefinition& d) {
    d.SelectedDescription = 0;
    d.SetDirection(false);
    // If the definition failed to notice the new direction, this would answer Cancel and the order
    // check below would still see Anna first.
    return d.IsModified();
  });
  m.Change();
  EXPECT_EQ(Order(*t, "ByName"), "Bert,Anna");
  EXPECT_EQ(m.Rows()[static_cast<size_t>(Row(m, "ByName"))][1], "-Name");

  m.Select(Row(m, "ByName"));
  m.Regenerate();
  EXPECT_TRUE(host.Messages.empty());
  m.RegenerateAll();
  // When all indexes are done the manager shows its final status and sets the progress back to 0.
  EXPECT_EQ(m.StatusText(), "Fertig");
  EXPECT_EQ(m.Progress(), 0);

  m.Select(Row(m, "ByName"));
  host.Ok = false;
  m.Delete();
  EXPECT_EQ(host.Questions.back(), "Der Index ByName wird gel\xF6scht.\r\nSind Sie sicher?");
  EXPECT_GE(Row(m, "ByName"), 0);
  host.Ok = true;
  // The cancelled attempt left the row selected, so Delete can be called again without another
  // Select.
  m.Delete();
  EXPECT_EQ(Row(m, "ByName"), -1);
  // With no index set, the names come in the order they were appended, Bert before Anna.
  EXPECT_EQ(Order(*t, ""), "Bert,Anna");
}

TEST(IndexDialogTables, TheManagersColumns) {
  const char* captions[] = {"Name", "Definition", "Optionen", "Schl\xFCsselgr.", "Seitengr.", "Kapazit\xE4t"};
  const int widths[] = {150, 220, 62, 70, 65, 65};
  // The loop runs over the size of kIndexListColumns, so a column added there needs an entry in
  // both arrays above.
  for (size_t i = 0; i < kIndexListColumns.size(); ++i) {
    EXPECT_STREQ(kIndexListColumns[i].Caption, captions[i]);
    EXPECT_EQ(kIndexListColumns[i].Width, widths[i]);
    // The first three columns hold text; the sizes and the capacity from index 3 on are aligned to
    // the right.
    EXPECT_EQ(kIndexListColumns[i].RightAligned, i >= 3);
  }
  EXPECT_STREQ(kCapacityChoices[0], "1000000");
  EXPECT_STREQ(kCapacityChoices[4], "2000000000");
}

}  // namespace
}  // namespace cvd::tools
