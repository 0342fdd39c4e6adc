// Definition lists: item IDs, update brackets, Assign, lookups.
#include <gtest/gtest.h>

#include "platform/db/db_errors.h"
#include "platform/db/field_defs.h"

namespace cvd::db {
namespace {

// Checks the lists that describe a table's fields, indexes and constraints, without opening a data
// set. The first test takes one field list through adding, lookup, deletion, copying and refresh,
// so its later steps rely on the state left by the earlier ones. The second picks indexes by field
// name, then splits a name list and copies constraints.
TEST(DbFieldDefs, ItemIdsAreNeverReusedAndUpdatesBracketChanges) {
  TFieldDefs defs;
  int changes = 0;
  defs.OnChange = [&] { ++changes; };
  defs.BeginUpdate();
  defs.Add("Nr", TFieldType::ftAutoInc).Attributes |= faReadonly;
  defs.Add("Name", TFieldType::ftString, 30, true);
  defs.Add("Id", TFieldType::ftGuid);
  EXPECT_EQ(changes, 0);
  defs.EndUpdate();
  EXPECT_EQ(changes, 1);
  // A GUID is sized by its text form: 32 hex digits, 4 hyphens and 2 braces make 38, though Add
  // got no size.
  EXPECT_EQ(defs.Items(2).Size, 38);
  EXPECT_EQ(defs.Items(1).FieldNo, 2);
  EXPECT_TRUE(defs.Items(1).Required());
  EXPECT_EQ(defs.IndexOf("NAME"), 1);
  EXPECT_THROW(defs.Add("name", TFieldType::ftInteger), EDatabaseError);
  EXPECT_THROW(defs.Add("", TFieldType::ftInteger), EDatabaseError);
  try {
    defs.Find("Ort");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Field 'Ort' not found");
  }
  int firstId = defs.Items(0).ID();
  defs.Delete(0);
  // After the delete the list holds Name and Id, so Items(1) is the last survivor and the new ID
  // must exceed its ID.
  EXPECT_GT(defs.Add("Nr2", TFieldType::ftInteger).ID(), defs.Items(1).ID());
  EXPECT_NE(defs.Items(0).ID(), firstId);

  TFieldDefs copy;
  copy.Assign(defs);
  ASSERT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy.Items(0).Name, "Name");
  EXPECT_EQ(copy.Items(0).Size, 30);

  int reads = 0;
  copy.OnUpdate = [&] { ++reads; };
  copy.Update();
  copy.Update();
  // The first Update left Updated set, so OnUpdate is skipped until the flag is cleared.
  EXPECT_EQ(reads, 1);
  copy.Updated = false;
  copy.Update();
  EXPECT_EQ(reads, 2);
}

TEST(DbIndexDefs, IndexForFieldsMatchesALeadingPart) {
  TIndexDefs defs;
  defs.Add("Primary", "Nr", ixPrimary | ixUnique);
  defs.Add("ByName", "Name; Vorname", 0);
  defs.Add("ByNameCI", "Name", ixCaseInsensitive);
  defs.Add("Calc", "Upper(Name)", ixExpression);
  EXPECT_EQ(defs.Items(3).Expression, "Upper(Name)");
  EXPECT_EQ(defs.GetIndexForFields("name", false)->Name, "ByName");
  EXPECT_EQ(defs.GetIndexForFields("name", true)->Name, "ByNameCI");
  // Vorname is only the second field of ByName, so no index starts with it.
  EXPECT_EQ(defs.GetIndexForFields("Vorname", false), nullptr);
  EXPECT_THROW(defs.Find("Missing"), EDatabaseError);
  EXPECT_THROW(defs.Add("primary", "X", 0), EDatabaseError);
  EXPECT_EQ(SplitFieldNames(" A ;B;; C"), (std::vector<std::string>{"A", "B", "C"}));

  TCheckConstraints checks;
  checks.Add().CustomConstraint = "Menge > 0";
  checks.Items(0).ErrorMessage = "Menge fehlt";
  TCheckConstraints copy;
  copy.Assign(checks);
  EXPECT_EQ(copy.Items(0).ErrorMessage, "Menge fehlt");
}

}  // namespace
}  // namespace cvd::db
