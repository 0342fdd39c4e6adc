/*
 * Covers candidate and foreign key definitions, the list that owns them, the comma text routines
 * and a few small helpers of neighbouring headers. The key tests build a definition from text,
 * read it back in its different text forms and clone it. Two parsers are at work here with
 * different rules for empty items: the one for candidate key references and ParseCommaText.
 */
#include "engine/foundation/schema/named_defs.h"

#include <gtest/gtest.h>

#include "engine/foundation/base/guid.h"
#include "engine/foundation/base/precondition.h"
#include "engine/foundation/schema/blob_data.h"
#include "engine/foundation/schema/database_name.h"
#include "engine/foundation/schema/type_codes.h"

namespace cvd {
namespace {

using Strings = std::vector<std::string>;

TEST(NamedDefs, IndexOfIgnoresCaseByTheEngineRules) {
  TCvdNamedDefs defs;
  defs.Add(std::make_unique<TCvdCandidateKeyDef>("uq_straße", "a", false));
  defs.Add(std::make_unique<TCvdCandidateKeyDef>("pk_kunden", "Nr", true));
  defs.Add(std::make_unique<TCvdCandidateKeyDef>("\xE4nderung", "a", false));  // änderung
  EXPECT_EQ(defs.IndexOf("PK_Kunden"), 1);
  EXPECT_EQ(defs.IndexOf("\xC4NDERUNG"), 2);  // ÄNDERUNG
  // "ß" does not match "SS", and below, a mere prefix of a name does not match either.
  EXPECT_EQ(defs.IndexOf("UQ_STRASSE"), -1);
  EXPECT_EQ(defs.IndexOf("pk"), -1);
  defs.Remove("PK_KUNDEN");
  EXPECT_EQ(defs.Count(), 2);
  defs.Remove("missing");
  EXPECT_EQ(defs.Count(), 2);
  // One of three entries is gone, so 0 and 1 are the valid indexes and 2 is the first bad one.
  EXPECT_THROW(defs.Items(2), EhvListError);
  // Entry 0 is a candidate key, so asking for it as a foreign key throws.
  EXPECT_THROW(defs.ItemAs<TCvdEngineForeignKeyDef>(0), EhvPreconditionFailed);
  EXPECT_TRUE(defs.ItemAs<TCvdCandidateKeyDef>(0).Columns() == Strings{"a"});
}

TEST(CandidateKey, ColumnsFromReferences) {
  // An empty item between two commas is kept as an empty name, but blanks after the last comma add
  // no column. ParseCommaText differs: there a comma at the end adds an empty item.
  struct Case {
    const char* text;
    Strings columns;
  } cases[] = {
      {"$Nr,${Kunden Nr}", {"Nr", "Kunden Nr"}},
      {"$a, ${b c}", {"a", "b c"}},
      {" Name ,\tOrt\r\n", {"Name", "Ort"}},
      {"a,,b", {"a", "", "b"}},
      {"a, ", {"a"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    TCvdCandidateKeyDef key("k", c.text, true);
    EXPECT_EQ(key.Columns(), c.columns) << c.text;
  }
  TCvdCandidateKeyDef key("pk", "$Nr,${Kunden Nr}", true);
  // The braces are put around each name, even "Nr", which was given without them.
  EXPECT_EQ(key.ColumnReferences(), "${Nr},${Kunden Nr}");
  EXPECT_EQ(key.ColumnNames(), u"Nr,Kunden Nr");
  EXPECT_TRUE(key.Primary());
  // AddColumn stores "$x" as it is; the "$" is dropped when ColumnNames joins the list.
  key.AddColumn("$x");
  EXPECT_EQ(key.ColumnNames(), u"Nr,Kunden Nr,x");

  // The UTF-16 "ß" must arrive as the single Windows-1252 byte \xDF.
  auto wide = TCvdCandidateKeyDef::CreateW("uq", u"${Straße}", false);
  EXPECT_EQ(wide->Columns(), Strings{"Stra\xDF"
                                     "e"});
}

TEST(CandidateKey, CloneKeepsAwkwardColumnNames) {
  // A blank and a quote are characters that comma text has to enclose or double, so they would
  // show a clone that garbles names on the way.
  TCvdCandidateKeyDef key("pk", "${Kunden Nr},${a\"b}", true);
  // Set in the source so that the 0 read from the clone proves the compiled key was left behind.
  index_fields::SetEntry(key.IndexFields(), 1, 3, 4, 16);
  auto clone = key.Clone();
  auto& copy = dynamic_cast<TCvdCandidateKeyDef&>(*clone);
  EXPECT_EQ(copy.Name(), "pk");
  EXPECT_TRUE(copy.Primary());
  EXPECT_EQ(copy.Columns(), (Strings{"Kunden Nr", "a\"b"}));
  EXPECT_EQ(index_fields::RawColumn(copy.IndexFields(), 1), 0);  // compiled again by the table
}

TEST(ForeignKey, NamesCommaTextAndClone) {
  auto fk = TCvdEngineForeignKeyDef::CreateFromNames(
      "fk_kunde", "a,b", "Kunden", "Nr,\"Kunden Nr\"", TCvdEngineForeignKeyDef::kNoAction,
      TCvdEngineForeignKeyDef::kCascade);
  EXPECT_EQ(fk->Columns(), (Strings{"$a", "$b"}));
  EXPECT_EQ(fk->ColumnNames(), u"a,b");
  EXPECT_EQ(fk->ReferencedColumnNames(), u"Nr,Kunden Nr");
  EXPECT_EQ(fk->ColumnsCommaText(), "$a,$b");
  // The "$" stands inside the quotes: it was put in front of the parsed name, and the quotes come
  // back when the list is formatted because of the blank.
  EXPECT_EQ(fk->ReferencedColumnsCommaText(), "$Nr,\"$Kunden Nr\"");

  TCvdEngineForeignKeyDef stored("fk", "$a, b", "T", "x", 1, 2);  // stored unchanged
  EXPECT_EQ(stored.Columns(), (Strings{"$a", "b"}));
  EXPECT_EQ(stored.ColumnNames(), u"a,b");
  // Changed after construction, so the clone has to take the current state and not the
  // constructor's arguments.
  stored.AddReferencedColumn("y");
  stored.SetReferencedTable("U");
  stored.SetOnUpdate(3);
  auto clone = stored.Clone();
  auto& copy = dynamic_cast<TCvdEngineForeignKeyDef&>(*clone);
  EXPECT_EQ(copy.ReferencedColumns(), (Strings{"x", "y"}));
  EXPECT_EQ(copy.ReferencedTable(), "U");
  EXPECT_EQ(copy.OnUpdate(), 3);
  EXPECT_EQ(copy.OnDelete(), 2);
}

TEST(CommaText, RoundTrips) {
  // The empty list and the list of one empty item must stay apart: the first gives an empty text,
  // the second a pair of quotes. {"a", ""} becomes "a,", whose last comma brings the empty item
  // back.
  const Strings lists[] = {
      {}, {""}, {"a"}, {"a", "", "b"}, {"Kunden Nr", "x,y", "say \"hi\"", "$a"}, {"a", ""},
  };
  for (const auto& items : lists) {
    EXPECT_EQ(ParseCommaText(FormatCommaText(items)), items) << FormatCommaText(items);
  }
  EXPECT_EQ(FormatCommaText({"a b", "c"}), "\"a b\",c");
  EXPECT_EQ(ParseCommaText(" a , b ,"), (Strings{"a", "b", ""}));
}

TEST(CommonDecls, SmallRoutines) {
  EXPECT_FALSE(IsObjectType(6));
  EXPECT_TRUE(IsObjectType(7));
  EXPECT_FALSE(IsObjectType(999));
  EXPECT_TRUE(IsObjectType(1000));

  EXPECT_TRUE(HasServerName("Kunden@host.example"));
  // The first "@" splits the name, so a later one stays in the server part.
  EXPECT_EQ(ExtractServerName("Kunden@host@x"), "host@x");
  EXPECT_EQ(ExtractDatabaseName("Kunden@host@x"), "Kunden");
  EXPECT_FALSE(HasServerName("/data/Kunden"));
  EXPECT_EQ(ExtractServerName("/data/Kunden"), "");
  // Without an "@" the whole text is the database name.
  EXPECT_EQ(ExtractDatabaseName("/data/Kunden"), "/data/Kunden");
  EXPECT_EQ(ExtractServerName(u"db@srv"), u"srv");
  EXPECT_EQ(ExtractDatabaseName(u"db@srv"), u"db");

  TCvdBlobDataList list{{3, "memo", u""}, {0, "", u"ignored"}};
  ClearBlobDataList(list);
  EXPECT_TRUE(list.empty());

  for (std::uint8_t b : NullGuid()) EXPECT_EQ(b, 0);
  // The last enumerator fixes the numbering: a new one put in before it would shift the value and
  // fail here.
  EXPECT_EQ(tntLPWStr, 12);
}

}  // namespace
}  // namespace cvd
