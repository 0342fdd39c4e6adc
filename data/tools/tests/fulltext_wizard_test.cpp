// The full-text index wizard over real tables: its pages in order, the new
// keyword table and relation column, an index that answers the table's word
// filter, and a second run that renews the index found through the relation column.
#include "data/tools/fulltext_wizard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/components/testing/components_testing.h"

namespace cvd::tools {
namespace {

using data::testing::Column;
// Passed as the last argument of Column, this lets a column stay null. The rows of Texts() give
// values for Nr and Titel alone, so Inhalt and Zahl rely on it.
constexpr uint8_t kNull3 = data::kCvdFlagNullable;

// Takes the wizard's messages and progress calls and keeps them, so a test can run all the pages
// without a window and check afterwards what was reported.
class TWizardHost : public IFulltextWizardHost {
 public:
  std::vector<std::string> Messages;
  std::vector<int> Phases;
  void ShowMessage(const std::string& text) override { Messages.push_back(text); }
  void ShowProgress(int phase, int) override {
    // A phase is stored when it differs from the last one stored, so the calls 0, 0, 1, 1 leave
    // {0, 1}. The checks on front and back therefore don't depend on how many steps a phase
    // reports.
    if (Phases.empty() || Phases.back() != phase) Phases.push_back(phase);
  }
};

class FulltextWizardTest : public data::testing::TComponentsTest {
 protected:
  // Returns a closed component that the caller owns. It creates nothing in the database: a table
  // of this name must exist by the time the component is opened.
  std::unique_ptr<data::TCvdTable> Table(const std::string& name) {
    auto t = std::make_unique<data::TCvdTable>();
    t->SetDatabaseName(DatabaseName());
    t->SetTableName(name);
    return t;
  }
  // Creates the table and returns it closed. Its titles hold four different words (anna, berta,
  // carla, dora), with berta in two records, so a lookup by word can give one title or two.
  std::unique_ptr<data::TCvdTable> Texts() {
    MakeTable({"Texte", 3,
               {Column("Nr", ctAutoInc), Column("Titel", ctString, 40, kNull3), Column("Inhalt", ctMemo, 0, kNull3),
                Column("Zahl", ctLongInt, 0, kNull3)},
               {}});
    auto t = Table("Texte");
    t->Open();
    // The empty variant for Nr leaves the counter value to the AutoInc column.
    for (const char* title : {"anna berta", "berta carla", "dora"}) t->AppendRecord({db::TVariant(), db::TVariant(title)});
    t->Close();
    return t;
  }
  // The titles whose keywords, through the relation column, hold Word.
  static std::string Found(data::TCvdTable& t, const std::string& word) {
    // Opens the table when needed and leaves it open, so a caller that needs it closed must close
    // it afterwards.
    if (!t.Active()) t.Open();
    std::string out;
    for (t.First(); !t.Eof(); t.Next()) {
      const std::string keywords = t.FieldByName("Stichw\xF6rter").AsString();
      // This is a plain substring search: "bert" would find the same records as "berta". The words
      // searched here are not parts of one another, so the results stay unambiguous.
      if (keywords.find(word) != std::string::npos) out += (out.empty() ? "" : ",") + t.FieldByName("Titel").AsString();
    }
    return out;
  }
  // The titles the table shows, in order.
  static std::string Titles(data::TCvdTable& t) {
    std::string out;
    // The table must be open already. The loop sees the rows the current filter lets through,
    // which is what makes the word filter testable here.
    for (t.First(); !t.Eof(); t.Next()) out += (out.empty() ? "" : ",") + t.FieldByName("Titel").AsString();
    return out;
  }
  TWizardHost host;
};

TEST_F(FulltextWizardTest, ANewKeywordIndexIsBuiltAndLinksEachRecordToItsWords) {
  auto texts = Texts();
  TFulltextWizard wizard(host);
  ASSERT_TRUE(wizard.Prepare(*texts));
  EXPECT_EQ(wizard.Page(), wpKeywordTable);
  // Without a relation column there is no index to renew, so the page for existing ones is left
  // out. The keyword table page comes first and has no page before it.
  EXPECT_FALSE(wizard.PageVisible(wpExisting));
  EXPECT_FALSE(wizard.PrevVisible());
  EXPECT_EQ(wizard.FieldSelectText, "Stichw\xF6rter");
  EXPECT_EQ(wizard.MaxLength, 20);
  EXPECT_FALSE(wizard.NextEnabled());
  // The text and memo columns are offered, sorted by name instead of in table order; the counter
  // Nr and the number Zahl are left out.
  EXPECT_EQ(wizard.Columns, (std::vector<std::string>{"Inhalt", "Titel"}));
  EXPECT_FALSE(wizard.UnicodeVisible);

  // The keyword table may not be named as the column.
  wizard.TableSelectText = "STICHW\xF6RTER";
  // The button check accepts this name, because the clash is found later, in Next. The comparison
  // there ignores case: STICHW...RTER equals the suggested column name, so the wizard shows its
  // message and stays on the page.
  wizard.UpdateButtons();
  EXPECT_TRUE(wizard.NextEnabled());
  wizard.Next();
  EXPECT_EQ(wizard.Page(), wpKeywordTable);
  ASSERT_EQ(host.Messages.size(), 1u);
  EXPECT_EQ(host.Messages[0], "Der Name Stichworttabelle und der Feldname d\xFCrfen nicht gleich sein.");
  wizard.TableSelectText = "Worte";
  wizard.UpdateButtons();
  wizard.Next();
  ASSERT_EQ(wizard.Page(), wpColumns);
  EXPECT_FALSE(wizard.NextEnabled());
  // Columns is {Inhalt, Titel} here, so index 1 is Titel. Once it has moved to FTFields one entry
  // is left, and the selection falls back to index 0.
  wizard.SelectedColumn = 1;  // Titel
  wizard.Insert();
  EXPECT_EQ(wizard.FTFields, (std::vector<std::string>{"Titel"}));
  EXPECT_EQ(wizard.SelectedColumn, 0);
  EXPECT_TRUE(wizard.NextEnabled());
  wizard.Next();
  EXPECT_EQ(wizard.Page(), wpLimits);
  wizard.Next();
  EXPECT_EQ(wizard.Page(), wpRun);
  EXPECT_EQ(wizard.NextCaption(), "Ausf\xFChren");
  // On the run page Next carries out the work instead of turning a page, as its caption says.
  // Result is set when the call returns.
  wizard.Next();
  // The host already holds the message about the equal names, so a message that explains a failure
  // here would be the second one or a later one.
  ASSERT_EQ(wizard.Result(), TWizardResult::Ok) << (host.Messages.size() > 1 ? host.Messages.back() : "");
  EXPECT_FALSE(wizard.PrevVisible());
  EXPECT_EQ(host.Phases.front(), 0);
  EXPECT_EQ(host.Phases.back(), 1);

  // The keyword table and the relation column exist; each record is linked
  // to the keywords of its title.
  auto words = Table("Worte");
  words->Open();
  EXPECT_EQ(words->FieldDefsCvd().Items(0).Name(), "Stichwort");
  // The titles give at least anna, berta, carla and dora.
  EXPECT_GE(words->RecordCount(), 4);
  words->Close();
  ASSERT_GE(texts->FieldDefsCvd().IndexOf("Stichw\xF6rter"), 0);
  EXPECT_EQ(texts->FieldDefsCvd().FieldDefByName("Stichw\xF6rter").DataTypeCvd(), data::TCvdDataType::dtRelation);
  EXPECT_EQ(Found(*texts, "berta"), "anna berta,berta carla");
  EXPECT_EQ(Found(*texts, "dora"), "dora");

  // The table's word filter searches through the new index.
  texts->Close();
  texts->Open();
  texts->SetWordFilter(u"berta");
  texts->SetFiltered(true);
  EXPECT_EQ(Titles(*texts), "anna berta,berta carla");
  // The filter is still on, so the new word takes effect without switching it off and on again.
  texts->SetWordFilter(u"dora");
  EXPECT_EQ(Titles(*texts), "dora");
  // The filter must be off before the second run is checked, since Found walks through the rows
  // the table shows.
  texts->SetFiltered(false);
  texts->SetWordFilter(u"");

  // A second run finds the index through the relation column and renews it.
  TWizardHost again;
  TFulltextWizard renew(again);
  texts->Close();
  // With no keyword table set on the component, the wizard has to find the index through the
  // relation column.
  texts->SetFullTextTable(nullptr);
  ASSERT_TRUE(renew.Prepare(*texts));
  // An entry names the relation column first and the keyword table after the comma.
  ASSERT_EQ(renew.RelTables, (std::vector<std::string>{"Stichw\xF6rter, Worte"}));
  EXPECT_EQ(renew.Page(), wpExisting);
  EXPECT_FALSE(renew.NewIndex());
  EXPECT_EQ(renew.TableSelectText, "Worte");
  // The keyword table is already known from the index found, so Next leads from wpExisting
  // straight to wpColumns.
  EXPECT_FALSE(renew.PageVisible(wpKeywordTable));
  renew.Next();
  EXPECT_EQ(renew.Page(), wpColumns);
  renew.InsertAll();
  EXPECT_EQ(renew.FTFields, (std::vector<std::string>{"Inhalt", "Titel"}));
  // The three steps go to the limits page, to the run page, and then start the run.
  renew.Next();
  renew.Next();
  renew.Next();
  ASSERT_EQ(renew.Result(), TWizardResult::Ok);
  EXPECT_TRUE(again.Messages.empty());
  EXPECT_EQ(Found(*texts, "carla"), "berta carla");
}

// Each table lacks one of the two things Prepare asks for: the first has text but no counter, the
// second a counter but no text. Both wizards share one host, so the messages stand in the order of
// the calls.
TEST_F(FulltextWizardTest, TablesThatCannotHaveAKeywordIndexAreRefused) {
  MakeTable({"OhneZaehler", 3, {Column("Titel", ctString, 20, kNull3)}, {}});
  MakeTable({"OhneText", 3, {Column("Nr", ctAutoInc), Column("Zahl", ctLongInt, 0, kNull3)}, {}});
  auto a = Table("OhneZaehler");
  TFulltextWizard first(host);
  EXPECT_FALSE(first.Prepare(*a));
  auto b = Table("OhneText");
  TFulltextWizard second(host);
  EXPECT_FALSE(second.Prepare(*b));
  EXPECT_EQ(host.Messages, (std::vector<std::string>{"Die Tabelle muss ein Feld vom Typ AutoInc enthalten.",
                                                     "Die Tabelle muss mindestens ein alphanummerisches Feld enthalten."}));
}

TEST_F(FulltextWizardTest, ColumnListsMoveTheirEntriesAndTakenNamesAreReported) {
  MakeTable({"Viele", 3,
             {Column("Nr", ctAutoInc), Column("A", ctString, 20, kNull3), Column("B", ctString, 20, kNull3),
              Column("C", ctMemo, 0, kNull3), Column("Stichw\xF6rter", ctString, 20, kNull3)},
             {}});
  auto t = Table("Viele");
  TFulltextWizard wizard(host);
  ASSERT_TRUE(wizard.Prepare(*t));
  // An ordinary string column already has the name the wizard would suggest, so the field name
  // starts empty and a keyword table name alone doesn't enable Next.
  EXPECT_EQ(wizard.FieldSelectText, "");
  wizard.TableSelectText = "Worte";
  wizard.UpdateButtons();
  EXPECT_FALSE(wizard.NextEnabled());
  wizard.FieldSelectText = "A";
  // Leaving the field reports the taken name, while UpdateButtons keeps Next off for the same
  // reason.
  wizard.FieldSelectExit();
  EXPECT_EQ(host.Messages.back(), "Feld (A) existiert bereits");
  wizard.UpdateButtons();
  EXPECT_FALSE(wizard.NextEnabled());
  wizard.FieldSelectText = "Worte_Relation";
  wizard.UpdateButtons();
  EXPECT_TRUE(wizard.NextEnabled());
  ASSERT_EQ(wizard.Columns, (std::vector<std::string>{"A", "B", "C", "Stichw\xF6rter"}));
  wizard.SelectedColumn = 0;
  wizard.Insert();
  EXPECT_EQ(wizard.SelectedColumn, 0);
  EXPECT_EQ(wizard.Columns.front(), "B");
  // After A has moved, Columns is {B, C, Stichwörter}, so index 2 is the last entry. Inserting it
  // leaves two entries, and the selection moves to index 1 instead of pointing past the end.
  wizard.SelectedColumn = 2;
  wizard.Insert();
  EXPECT_EQ(wizard.SelectedColumn, 1);
  EXPECT_EQ(wizard.FTFields, (std::vector<std::string>{"A", "Stichw\xF6rter"}));
  // Both entries go back to Columns, which again holds all four.
  wizard.DeleteAll();
  EXPECT_TRUE(wizard.FTFields.empty());
  EXPECT_EQ(wizard.Columns.size(), 4u);
}

}  // namespace
}  // namespace cvd::tools
