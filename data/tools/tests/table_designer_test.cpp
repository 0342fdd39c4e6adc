// The table designer over real tables: the working copy's commands, the
// change list paired by old column number, apply through the engine with
// the records surviving, and a failing restructure that leaves the table
// as it was.
#include "data/tools/table_designer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "data/components/testing/components_testing.h"

namespace cvd::tools {
namespace {

using data::TCvdTable;
using data::testing::Column;
using D = TCvdDataType;
constexpr uint8_t kNull = data::kCvdFlagNullable;

// The window's part, scripted: answers given in order, everything shown kept.
class TScriptedHost : public ITableDesignerHost {
 public:
  // Both lists grow over the whole test, so their sizes count across several Apply or Cancel
  // calls; a test expecting a second refusal checks for size 2.
  std::vector<std::string> Messages, Questions;
  // Replaced each time the changes are put up for confirmation. After an Apply that stops before
  // that point, it still holds the previous list.
  std::vector<TStructureChange> LastChanges;
  std::vector<int> Progress;
  // Setting ConfirmOk to false makes Apply stop once the change list has been shown, so a test can
  // read the list without restructuring the table.
  bool Yes = true, ConfirmOk = true;
  // Busy is a nesting depth, and MaxBusy keeps its peak. A peak of 1 with Busy back at 0 means the
  // busy state was entered without nesting and left again, which the failing restructure must
  // manage as well.
  int Busy = 0, MaxBusy = 0;
  void ShowMessage(const std::string& text) override { Messages.push_back(text); }
  bool AskYesNo(const std::string& text, bool) override {
    Questions.push_back(text);
    return Yes;
  }
  bool ConfirmChanges(const std::vector<TStructureChange>& changes) override {
    LastChanges = changes;
    return ConfirmOk;
  }
  void ShowProgress(const std::string& status, int percent) override {
    EXPECT_EQ(status, "Restrukturieren");
    Progress.push_back(percent);
  }
  void SetBusy(bool busy) override {
    Busy += busy ? 1 : -1;
    MaxBusy = std::max(MaxBusy, Busy);
  }
  // Flattens the last change list for comparison. The old column number stands before the bar, as
  // in "2|Name umbenannt."; new columns and changes to the table as a whole have no old number, so
  // their texts start with the bar.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const TStructureChange& c : LastChanges) out.push_back(c.Column + "|" + c.Text);
    return out;
  }
};

class TableDesignerTest : public data::testing::TComponentsTest {
 protected:
  // Kunden (level 3): Nr LongInt, Name String 20, Ort String 15, Betrag
  // Float 2, Farbe Enum, with Rows records.
  void MakeKunden(int rows) {
    // The choices of an enum column travel in ExtraText as a comma-separated list.
    TCvdFieldSpec e = Column("Farbe", ctEnum, 0, kNull);
    e.ExtraText = "rot,gruen,blau";
    MakeTable({"Kunden", 3,
               {Column("Nr", ctLongInt, 0, kNull), Column("Name", ctString, 20, kNull), Column("Ort", ctString, 15, kNull),
                Column("Betrag", ctFloat, 2, kNull), e},
               {}});
    auto t = Table("Kunden");
    t->Open();
    const char* colours[] = {"rot", "gruen", "blau"};
    // Record 3 becomes "Name 3", "Ort3", 3.75 and "rot", since 3 % 3 is 0. Nr runs from 1 without
    // gaps or duplicates, which lets Values use it as the map key.
    for (int i = 1; i <= rows; ++i)
      t->AppendRecord({i, "Name " + std::to_string(i), "Ort" + std::to_string(i % 4), i * 1.25, colours[i % 3]});
    // The table has to be closed again, because a table held open elsewhere cannot be
    // restructured.
    t->Close();
  }
  std::unique_ptr<TCvdTable> Table(const std::string& name) {
    auto t = std::make_unique<TCvdTable>();
    t->SetName("Tab");
    t->SetDatabaseName(DatabaseName());
    t->SetTableName(name);
    return t;
  }
  // Every record as "column=value" texts by Nr.
  std::map<int, std::map<std::string, std::string>> Values(const std::string& name) {
    auto t = Table(name);
    t->Open();
    std::map<int, std::map<std::string, std::string>> out;
    for (t->First(); !t->Eof(); t->Next()) {
      // Nr is the key, so records sharing a number would collapse into one entry. Comparing map
      // sizes counts records only while the numbers are distinct.
      auto& row = out[t->FieldByName("Nr").AsInteger()];
      for (int i = 0; i < t->FieldCount(); ++i) row[t->Fields()[i].FieldName] = t->Fields()[i].AsString();
    }
    return out;
  }
  std::vector<std::string> ColumnNames(const std::string& name) {
    auto t = Table(name);
    t->Open();
    std::vector<std::string> out;
    // Gives each column as "name:type" in table order, so one comparison covers names, types and
    // positions.
    for (int i = 0; i < t->FieldDefsCvd().Count(); ++i)
      out.push_back(t->FieldDefsCvd().Items(i).Name() + ":" + DataTypeName(t->FieldDefsCvd().Items(i).DataTypeCvd()));
    return out;
  }
  // Compares the name exactly, including case, within the working copy. A missing name is recorded
  // as a nonfatal failure, so the test carries on with -1.
  int Find(TCvdTableDesigner& d, const std::string& name) {
    for (int i = 0; i < d.ColumnCount(); ++i)
      if (d.Column(i).Name == name) return i;
    ADD_FAILURE() << name;
    return -1;
  }

  TScriptedHost host;
};

// Mixes every kind of column edit in one working copy, applies it once, and then compares the
// records read before and after, matched by Nr.
TEST_F(TableDesignerTest, AddsRenamesRetypesAndDropsColumnsAndTheRecordsSurvive) {
  MakeKunden(25);
  const auto before = Values("Kunden");
  auto table = Table("Kunden");
  TCvdTableDesigner d(host);
  d.SetTable(*table);
  ASSERT_EQ(d.ColumnCount(), 5);
  // Loading a table selects its last column, index 4 of 5. Row numbers its columns from 1, so
  // index 1 shows "2".
  EXPECT_EQ(d.Selected(), 4);
  EXPECT_EQ(d.Row(1), (std::array<std::string, 3>{"2", "Name", "Zeichenkette"}));
  EXPECT_FALSE(d.Modified());

  d.Select(Find(d, "Name"));
  d.SetColumnName("Firma");
  d.SetSizeText("30");
  d.Select(Find(d, "Ort"));
  d.SetSizeText("40");
  d.Select(Find(d, "Nr"));
  d.SetColumnType(D::dtLargeInt);
  d.Select(Find(d, "Farbe"));
  d.DeleteColumn();
  // NewColumn inserts behind the selected column, so selecting Ort first is what puts Notiz
  // between Ort and Betrag in the final order.
  d.Select(Find(d, "Ort"));
  d.NewColumn();
  EXPECT_EQ(d.Column(d.Selected()).Name, "Spalte5");  // the counter stood at 5
  EXPECT_EQ(d.ColumnCounter(), 6);
  d.SetColumnName("Notiz");
  d.SetSizeText("12");
  EXPECT_TRUE(d.Modified());

  ASSERT_TRUE(d.Apply());
  // Old columns come first in the order of their numbers, new ones last. Name was renamed and also
  // widened from 20 to 30, yet it gets the rename line alone; Betrag moved back one place and gets
  // no line. The literal is split after \xDF because the following "e" is a hex digit and would be
  // read as part of the escape.
  EXPECT_EQ(host.Texts(), (std::vector<std::string>{"1|Nr Datentyp ge\xE4ndert.", "2|Name umbenannt.",
                                                    "3|Ort vergr\xF6\xDF" "ert.", "5|Farbe gel\xF6scht.", "|Notiz neu."}));
  EXPECT_EQ(host.MaxBusy, 1);
  EXPECT_EQ(host.Busy, 0);
  EXPECT_FALSE(host.Progress.empty());
  EXPECT_FALSE(table->Active());
  EXPECT_EQ(ColumnNames("Kunden"), (std::vector<std::string>{"Nr:LargeInt", "Firma:Zeichenkette", "Ort:Zeichenkette",
                                                             "Notiz:Zeichenkette", "Betrag:Float"}));
  const auto after = Values("Kunden");
  ASSERT_EQ(after.size(), before.size());
  // Values are compared as texts, so Nr must read the same after going from LongInt to LargeInt.
  // Firma is checked against the old Name, Notiz must be empty in the old records, and Farbe must
  // be gone.
  for (const auto& [nr, row] : before) {
    const auto& now = after.at(nr);
    EXPECT_EQ(now.at("Nr"), row.at("Nr"));
    EXPECT_EQ(now.at("Firma"), row.at("Name"));
    EXPECT_EQ(now.at("Ort"), row.at("Ort"));
    EXPECT_EQ(now.at("Betrag"), row.at("Betrag"));
    EXPECT_EQ(now.at("Notiz"), "");
    EXPECT_EQ(now.count("Farbe"), 0u);
  }
}

// Holds the table open through a second database while Apply runs, checks that neither the stored
// table nor the component's definitions changed, then frees the table and applies the same working
// copy again.
TEST_F(TableDesignerTest, AFailingRestructureLeavesTheTableAsItWasAndSaysWhy) {
  MakeKunden(10);
  const auto before = Values("Kunden");
  const auto columns = ColumnNames("Kunden");
  auto table = Table("Kunden");
  TCvdTableDesigner d(host);
  d.SetTable(*table);
  // Another session has the table open: it cannot be restructured now.
  data::TCvdDatabase other;
  // A second database name on the same directory gives a session of its own, separate from the one
  // the designer's table uses.
  other.SetDatabaseName("Andere");
  other.SetLocation(dir.EngineName());
  other.Open();
  TCvdTable holder;
  holder.SetDatabaseName("Andere");
  holder.SetTableName("Kunden");
  holder.Open();
  d.Select(Find(d, "Name"));
  d.SetColumnName("Firma");
  EXPECT_FALSE(d.Apply());
  // The wording comes from below the designer, so the test asks for exactly one message that isn't
  // empty and leaves its text open.
  ASSERT_EQ(host.Messages.size(), 1u);
  EXPECT_FALSE(host.Messages[0].empty());
  EXPECT_EQ(host.Busy, 0);
  EXPECT_EQ(d.Column(Find(d, "Firma")).OldColumnNo, 2);  // the working copy as the user left it
  EXPECT_FALSE(table->Active());
  ASSERT_EQ(table->FieldDefsCvd().Count(), 5);  // the component's definitions put back
  EXPECT_EQ(table->FieldDefsCvd().Items(1).Name(), "Name");
  // Both the holder and its database are closed before the retry. The working copy still pairs
  // Firma with old column 2, so the second Apply renames that column.
  holder.Close();
  other.Close();
  EXPECT_EQ(ColumnNames("Kunden"), columns);
  EXPECT_EQ(Values("Kunden"), before);
  // Once the table is free, the same design applies.
  EXPECT_TRUE(d.Apply()) << host.Messages.back();
  EXPECT_EQ(ColumnNames("Kunden")[1], "Firma:Zeichenkette");
}

// Covers two refusals on the same new column: a link without a linked table, whose exact message
// is known here, and an enum without choices, where only the arrival of a second message is
// checked.
TEST_F(TableDesignerTest, ARefusedDefinitionKeepsTheDialogOpenAndTheTableUnchanged) {
  MakeKunden(3);
  const auto before = Values("Kunden");
  auto table = Table("Kunden");
  TCvdTableDesigner d(host);
  d.SetTable(*table);
  d.NewColumn();
  d.SetColumnType(D::dtLink);
  EXPECT_FALSE(d.Apply());
  EXPECT_EQ(host.Messages, (std::vector<std::string>{"Der Name der verkn\xFCpften Tabelle muss angegeben werden."}));
  d.SetColumnType(D::dtEnum);  // no choices: the components refuse it
  EXPECT_FALSE(d.Apply());
  ASSERT_EQ(host.Messages.size(), 2u);
  // Checks the stored records, the stored columns and the component's definitions separately,
  // because the sixth column exists in the working copy and must not leak into any of them.
  EXPECT_EQ(Values("Kunden"), before);
  EXPECT_EQ(ColumnNames("Kunden").size(), 5u);
  EXPECT_EQ(table->FieldDefsCvd().Count(), 5);
}

// Refuses the confirmation each time, so the table stays untouched and the edits remain in the
// working copy between the two Apply calls.
TEST_F(TableDesignerTest, TheChangeListNamesEachChangeOnceByTheOldColumn) {
  MakeKunden(0);
  auto table = Table("Kunden");
  TCvdTableDesigner d(host);
  d.SetTable(*table);
  host.ConfirmOk = false;
  // Nothing changed: two lines, and OK still restructures.
  EXPECT_FALSE(d.Apply());
  EXPECT_EQ(host.Texts(), (std::vector<std::string>{"|Keine \xC4nderungen", "|Die Tabelle wird ohne \xC4nderung reorganisiert."}));

  d.Select(Find(d, "Name"));
  d.SetColumnName("name");  // the case alone is a rename
  d.Select(Find(d, "Ort"));
  // Down from 15, so the line says "verkleinert"; the other direction would say "vergrößert".
  d.SetSizeText("10");
  d.Select(Find(d, "Betrag"));
  d.SetNullDistinction(false);
  d.Select(Find(d, "Farbe"));
  d.SetChoices({"rot", "gelb"});
  d.Select(Find(d, "Nr"));
  d.SetCalcExpression("1+1");
  // Password and key are both set but share a single line in the list, while the level change gets
  // its own. Kunden was made with level 3, and index 1 selects a different one.
  d.Properties().SetPassword("geheim");
  d.SetKeyText("42");
  d.SetLevelIndex(1);
  EXPECT_FALSE(d.Apply());
  EXPECT_EQ(host.Texts(),
            (std::vector<std::string>{"1|Nr Berechnungsformel ge\xE4ndert.", "2|Name umbenannt.", "3|Ort verkleinert.",
                                      "4|Betrag Eigenschaft Null-Unterscheidung ge\xE4ndert.",
                                      "5|Farbe Auswahloptionen ge\xE4ndert.", "|Version der Tabelle ge\xE4ndert.",
                                      "|Passwort oder Schl\xFCssel ge\xE4ndert."}));
  // The list is shown to the user, so it may say that the password or key changed but must not
  // contain either value.
  for (const TStructureChange& c : host.LastChanges) {
    EXPECT_EQ(c.Text.find("geheim"), std::string::npos);
    EXPECT_EQ(c.Text.find("42"), std::string::npos);
  }
}

TEST_F(TableDesignerTest, TheLinkedTablesCaseIsNoChangeButAnotherTableIs) {
  MakeTable({"Orte", 3, {Column("Id", ctAutoInc), Column("Ort", ctString, 20, kNull)}, {}});
  TCvdFieldSpec link = Column("Wohnort", ctLink, 0, kNull);
  // For a link column ExtraText carries the name of the linked table.
  link.ExtraText = "Orte";
  MakeTable({"Leute", 3, {Column("Nr", ctAutoInc), link}, {}});
  auto table = Table("Leute");
  TCvdTableDesigner d(host);
  d.SetTable(*table);
  host.ConfirmOk = false;
  d.Select(Find(d, "Wohnort"));
  ASSERT_EQ(d.Column(d.Selected()).Type, D::dtLink);
  // Table names are compared without case here, so "ORTE" against "Orte" counts as no change,
  // whereas a column name differing only in case counts as a rename.
  d.SetLinkedTable("ORTE");
  EXPECT_FALSE(d.Apply());
  EXPECT_EQ(host.Texts(), (std::vector<std::string>{"|Keine \xC4nderungen", "|Die Tabelle wird ohne \xC4nderung reorganisiert."}));
  d.SetLinkedTable("Leute");
  EXPECT_FALSE(d.Apply());
  EXPECT_EQ(host.Texts(), (std::vector<std::string>{"2|Wohnort Verkn\xFCpfung ge\xE4ndert."}));
  // The link index box only belongs to link columns and is its inverse.
  d.SetLinkIndex(false);
  EXPECT_TRUE(d.Column(d.Selected()).IsSpecial);
}

TEST_F(TableDesignerTest, ANewTableGetsItsRunningNumberAndItsIndicationWithDollars) {
  MakeTable({"Orte", 3, {Column("Id", ctAutoInc), Column("Ort", ctString, 20, kNull)}, {}});
  auto table = Table("Neu");
  table->SetTableLevel(3);
  TCvdTableDesigner d(host);
  d.SetTable(*table);
  d.SetNewTable(true);
  EXPECT_FALSE(d.OkEnabled());
  // Each new column goes behind the selected one and becomes the selection itself, so the three
  // end up in this order and index 2 is Wohnort.
  for (const char* name : {"Name", "Ort", "Wohnort"}) {
    d.NewColumn();
    d.SetColumnName(name);
  }
  d.Select(2);
  d.SetColumnType(D::dtLink);
  d.SetLinkedTable("ORTE");
  // No AutoInc column: Yes adds one and keeps the dialog open.
  EXPECT_FALSE(d.Apply());
  // The scripted host answers yes. Apply still returns false, so the user can look at the added
  // column first, and the added column is now selected.
  ASSERT_EQ(host.Questions.size(), 1u);
  EXPECT_EQ(d.Column(d.Selected()).Name, "Laufende_Nummer");
  EXPECT_EQ(d.Column(d.Selected()).ExtraText, "Name");
  // The indication has three forms. The user types "Name, Ort", the working copy stores "Name;
  // Ort", and the table component receives "$Name;$Ort" on Apply. IndicationText turns the stored
  // form back into the typed one.
  d.SetIndicationText("Name, Ort");
  EXPECT_EQ(d.Column(d.Selected()).ExtraText, "Name; Ort");
  EXPECT_EQ(d.IndicationText(), "Name, Ort");
  ASSERT_TRUE(d.Apply());
  EXPECT_EQ(host.Texts(), (std::vector<std::string>{"|Name neu.", "|Ort neu.", "|Wohnort neu.", "|Laufende_Nummer neu."}));
  // What the table component hands the engine.
  EXPECT_EQ(table->FieldDefsCvd().FieldDefByName("Laufende_Nummer").ExtraText, "$Name;$Ort");
  auto check = Table("Neu");
  check->Open();
  EXPECT_EQ(check->FieldDefsCvd().FieldDefByName("Wohnort").DataTypeCvd(), D::dtLink);
  // Two values fill Name and Ort by position; the link and the running number are left without a
  // value.
  check->AppendRecord({db::TVariant("A"), db::TVariant("B")});
  EXPECT_EQ(check->RecordCount(), 1);
}

TEST_F(TableDesignerTest, ColumnCommandsNamesAndCounters) {
  MakeKunden(0);
  auto table = Table("Kunden");
  TCvdTableDesigner d(host);
  d.SetTable(*table);
  EXPECT_EQ(d.ColumnCounter(), 5);
  // The counter rises past names in use, compared without case.
  d.Select(0);
  // With the counter at 5, "Spalte5" would be next, but "SPALTE5" is the same name without case.
  // NewColumn therefore takes 6 and leaves the counter at 7.
  d.SetColumnName("SPALTE5");
  d.NewColumn();
  EXPECT_EQ(d.Selected(), 1);
  EXPECT_EQ(d.Column(1).Name, "Spalte6");
  EXPECT_EQ(d.ColumnCounter(), 7);
  d.MoveUp();
  EXPECT_EQ(d.Column(0).Name, "Spalte6");
  d.MoveUp();
  EXPECT_EQ(d.Selected(), 0);
  // There are six columns now, so index 5 is the last and MoveDown changes nothing. Deleting it
  // moves the selection to the new last column, 4.
  d.Select(5);
  d.MoveDown();
  EXPECT_EQ(d.Selected(), 5);
  d.DeleteColumn();
  EXPECT_EQ(d.Selected(), 4);
  while (d.ColumnCount() > 0) d.DeleteColumn();
  // Deleting the last remaining column resets the counter, and the next new column is called
  // "Spalte1".
  EXPECT_EQ(d.ColumnCounter(), 0);
  EXPECT_FALSE(d.OkEnabled());
  EXPECT_TRUE(d.Apply());  // nothing to do: closes
  d.NewColumn();
  EXPECT_EQ(d.Column(0).Name, "Spalte1");

  // Sizes, precisions and the table page refuse what they cannot hold.
  struct TCase {
    const char* Text;
    const char* Error;
  };
  // 0 and 256 lie just outside the permitted range of 1 to 255, and "x" fails earlier as a number,
  // with a different message. If a text is accepted, ADD_FAILURE records it without throwing.
  for (TCase c : {TCase{"0", "Size must be between 1 and 255."}, TCase{"256", "Size must be between 1 and 255."},
                  TCase{"x", "'x' ist keine g\xFCltige Ganzzahl"}}) {
    try {
      d.SetSizeText(c.Text);
      ADD_FAILURE() << c.Text;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.Error);
    }
  }
  EXPECT_THROW(d.SetPrecisionText("10"), ECvdTableDesigner);
  // Eleven characters are refused and the ten of the next line accepted, so ten is the limit.
  EXPECT_THROW(d.Properties().SetPassword("elfZeichen!"), ECvdTableDesigner);
  d.Properties().SetPassword("zehnZeiche");
  d.Properties().LangDriver = "ANSI";
  d.SetLevelIndex(2);
  EXPECT_TRUE(d.LangDriverEnabled());
  EXPECT_EQ(d.Properties().LangDriver, "ANSI");
  // Choosing index 0 disables the language driver and also clears it, so the "ANSI" set above does
  // not survive. Index 2 kept it.
  d.SetLevelIndex(0);
  EXPECT_FALSE(d.LangDriverEnabled());
  EXPECT_EQ(d.Properties().LangDriver, "");
  EXPECT_THROW(d.SetLevelIndex(3), ECvdTableDesigner);
}

TEST_F(TableDesignerTest, CancelAsksOnlyAfterAChangeAndALevelFourTableIsRefused) {
  MakeKunden(0);
  auto table = Table("Kunden");
  TCvdTableDesigner d(host);
  d.SetTable(*table);
  EXPECT_TRUE(d.Cancel());
  EXPECT_TRUE(host.Questions.empty());
  // A key counts as a change, so Cancel now asks; answering no keeps the dialog open.
  d.SetKeyText("7");
  host.Yes = false;
  EXPECT_FALSE(d.Cancel());
  EXPECT_EQ(host.Questions, (std::vector<std::string>{"Wollen Sie alle eingetragenen \xC4nderungen verwerfen?"}));
  // A key alone is not a protection.
  EXPECT_FALSE(d.Apply());
  // Compares the first 30 bytes. The texts use one byte per umlaut, so the cut falls after "Tabe".
  EXPECT_EQ(host.Messages.at(0).substr(0, 30), "Es ist nicht m\xF6glich eine Tabe");

  // Level 5 lies beyond the range of 1 to 3 that the designer handles, so SetTable throws instead
  // of loading the columns.
  MakeTable({"Neu5", 5, {Column("Nr", ctLongInt, 0, kNull)}, {}});
  auto five = Table("Neu5");
  five->Open();
  TCvdTableDesigner d5(host);
  try {
    d5.SetTable(*five);
    ADD_FAILURE() << "level 5 designed";
  } catch (const ECvdTableDesigner& e) {
    EXPECT_STREQ(e.what(), "Version must be between 1 and 3.");
  }
}

TEST(TableDesignerProperties, KeysSplitByTheirMethodAndJoinWithTheCode) {
  struct TCase {
    TCvdEncryptionMethod Method;
    const char* Key;
    const char* Password;
    int Code;
  };
  // The classic method splits the key at the semicolon: "pw;12" becomes password "pw" and code 12,
  // and a code that is missing or not a number becomes 0. The protection method keeps "a;5" whole,
  // and the first two methods drop the key.
  for (TCase c : {TCase{TCvdEncryptionMethod::temNone, "x;1", "", 0}, TCase{TCvdEncryptionMethod::temDefault, "x", "", 0},
                  TCase{TCvdEncryptionMethod::temProtection, "a;5", "a;5", 0},
                  TCase{TCvdEncryptionMethod::temBlowfish, "b", "b", 0}, TCase{TCvdEncryptionMethod::temClassic, "pw;12", "pw", 12},
                  TCase{TCvdEncryptionMethod::temClassic, "pw;zz", "pw", 0},
                  TCase{TCvdEncryptionMethod::temClassic, "pw", "pw", 0}}) {
    TCvdTableProperties p;
    p.SetSecurity(c.Method, c.Key);
    EXPECT_EQ(p.Password(), c.Password) << c.Key;
    EXPECT_EQ(p.Code, c.Code) << c.Key;
  }
  TCvdTableProperties p;
  p.SetSecurity(TCvdEncryptionMethod::temClassic, "pw;12");
  // This call leaves the properties as they were: the classic method and the joined key "pw;12"
  // remain.
  p.SetSecurity(TCvdEncryptionMethod::temRijndael, "other");
  EXPECT_EQ(p.Key(), "pw;12");
  EXPECT_EQ(p.SecurityLevel(), TCvdEncryptionMethod::temClassic);
  // Clearing the password clears the whole key, code included, and sets the method back to none.
  p.SetPassword("");
  EXPECT_EQ(p.Key(), "");
  EXPECT_EQ(p.SecurityLevel(), TCvdEncryptionMethod::temNone);
  EXPECT_EQ(p.TableLevel(), 2);
}

TEST(TableDesignerTables, EveryTypeHasItsPanelsAndItsName) {
  ASSERT_EQ(kColumnPanels.size(), 19u);
  for (size_t i = 0; i < kColumnPanels.size(); ++i) {
    // Type values start at 1 and the table is in their order, so a type is found at its value
    // minus one. A new type must be entered at the matching place.
    EXPECT_EQ(static_cast<size_t>(kColumnPanels[i].Type), i + 1);
    const unsigned p = kColumnPanels[i].Panels;
    EXPECT_EQ((p & cpCalculated) != 0, kColumnPanels[i].Type != D::dtAutoInc) << i;
  }
  EXPECT_EQ(ColumnPanelsOf(D::dtFloat), cpNumeric | cpFloat | cpCalculated);
  EXPECT_EQ(ColumnPanelsOf(D::dtDate), unsigned{cpCalculated});
  const char* names[] = {"Zeichenkette", "Integer", "SmallInt", "Float", "Byte", "JaNein", "Datum", "Memo", "Auswahl", "AutoNummer",
                         "Kopplung", "Blob", "Zeit", "Relation", "DatumZeit", "Unicode", "UnicodeMemo", "LargeInt", "GUID"};
  for (int i = 0; i < 19; ++i) EXPECT_EQ(DataTypeName(static_cast<D>(i + 1)), names[i]) << i;
  for (const char* m : kDesignerMessages) EXPECT_NE(std::string(m), "");
}

}  // namespace
}  // namespace cvd::tools
