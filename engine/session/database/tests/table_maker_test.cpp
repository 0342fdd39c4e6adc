// Creating, dropping and renaming tables through the local session.
#include "engine/session/database/table_maker.h"

#include <gtest/gtest.h>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/schema/named_defs.h"
#include "engine/session/database/alter_table.h"
#include "engine/storage/record/calculation.h"
#include "engine/storage/record/column_defs.h"
#include "engine/session/database/tests/database_fixture.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/tablefile/data_file.h"
#include "platform/os/directory.h"
#include "platform/os/path.h"

namespace cvd::test {
namespace {

class TableMaker : public TDatabaseFixture {};

// A dialect that only records what it is asked to compile; "kaputt" does
// not compile.
std::vector<std::pair<std::u16string, uint16_t>> makerPrepared;

// Stores nothing but the list entry and the handle, so the list shows which texts the table maker
// compiles, in what order and for which handle.
class TMakerCalculation final : public TCvdCalculation {
 public:
  using TCvdCalculation::TCvdCalculation;
  bool IsSql() const override { return false; }
  // The entry is added before the error can be raised, so a text that fails to compile is in the
  // list too. The handle is set last, so a failed calculation does not get one here.
  void Prepare(uint16_t handle) override {
    makerPrepared.emplace_back(Text(), handle);
    if (Text() == u"kaputt") RaiseEngineError(kErrSyntax, "kaputt");
    SetPreparedHandle(handle);
  }
  void Unprepare() override { SetPreparedHandle(0); }
  // The result is 7 whatever the record holds; the tests here look at what gets compiled, not at
  // computed values.
  void Evaluate(uint16_t, const uint8_t*, TCvdVariant& value) override {
    SetVariantInteger(value, false, 7);
  }
};

TEST_F(TableMaker, CreatesEveryColumnKindAndLeavesTheTableClosed) {
  // The field of type 14 stands last on purpose. It is dropped from the stored table, and at the
  // end it shifts nobody, so stored column c can be compared with columns[c - 1] for 1 to 18.
  const std::vector<TCvdFieldSpec> columns = {
      Field("Nr", ctAutoInc, 1), Field("Name", ctString, 30), Field("Kz", ctChar),
      Field("Menge", ctSmallInt), Field("Preis", ctFloat, 2), Field("B", ctByte),
      Field("Ok", ctBoolean), Field("Tag", ctDate), Field("Notiz", ctMemo),
      Field("Farbe", ctEnum, 0, "rot,gruen,blau"), Field("Bild", ctBlob), Field("Zeit", ctTime, 3),
      Field("Anzahl", ctLongInt), Field("Stempel", ctTimeStamp), Field("WName", ctWideString, 20),
      Field("WNotiz", ctWideMemo), Field("Gross", ctLargeInt), Field("Id", ctGuid),
      Field("Ungenutzt", 14)};
  ASSERT_EQ(Create("Kunden", columns, 0), 0) << session_->Services().ErrorText();
  EXPECT_EQ(session_->FindRelation("Kunden"), 0) << "closed after creation";
  EXPECT_TRUE(HasFile("Kunden.dat"));
  // The memo and blob columns put their contents in files of their own beside the .dat, and these
  // must exist even before the first record is written.
  EXPECT_TRUE(HasFile("Kunden.mmo"));
  EXPECT_TRUE(HasFile("Kunden.blb"));

  const int16_t h = Open("Kunden");
  ASSERT_GT(h, 0);
  TCvdRelation& r = Rel(h);
  EXPECT_EQ(r.GetLevel(), 5) << "level 0 means 5";
  ASSERT_EQ(r.ColumnCount(), 18) << "type 14 is not stored";
  for (int c = 1; c <= 18; ++c) {
    TCvdFieldSpec back;
    r.GetColumnDefRecord(c, back);
    EXPECT_EQ(back.Name, columns[c - 1].Name);
    // A Char column is reported as a string of length 1.
    EXPECT_EQ(back.Type, columns[c - 1].Type == ctChar ? uint16_t{ctString} : columns[c - 1].Type)
        << back.Name;
  }
  EXPECT_EQ(Append(h, 0, "Meier", 13, 2), 1);
  EXPECT_EQ(Rows(h).size(), 1u);
}

TEST_F(TableMaker, RefusesBadDefinitionsWithTheirErrors) {
  const std::vector<TCvdFieldSpec> plain = {Field("Nr", ctLongInt), Field("Name", ctString, 20)};
  // An empty column list is reported with the level error; there is no separate check for it in
  // the expected results.
  EXPECT_EQ(Create("Leer", {}), -kErrLevelUnsupported);
  // Below level 4 a name must be an identifier, unless it begins with "~".
  EXPECT_EQ(Create("ab cd", plain, 3), -kErrBadIdentifier);
  // The same space that was refused a line above passes at level 3 because of the leading "~", and
  // without it at level 4.
  EXPECT_EQ(Create("~ab cd", plain, 3), 0);
  EXPECT_EQ(Create("ab cd", plain, 4), 0);
  // A name that consists of nothing but an extension counts as a bad identifier as well.
  EXPECT_EQ(Create(".dat", plain), -kErrBadIdentifier);

  ASSERT_EQ(Create("Offen", plain), 0);
  const int16_t h = Open("Offen");
  ASSERT_GT(h, 0);
  // An open relation of the same name stops the creation, and the error text carries the table's
  // name.
  EXPECT_EQ(Create("Offen", plain), -kErrTableAlreadyOpen);
  EXPECT_EQ(session_->Services().ErrorText(), "Offen");

  // A relation column needs an AutoInc column in its own table. Nr is a LongInt here, so the
  // definition is refused although Nr could hold unique numbers.
  EXPECT_EQ(Create("OhneNr", {Field("Nr", ctLongInt), Field("Pos", ctRelation, 0, "Artikel")}),
            -kErrNoAutoInc);
  std::vector<TCvdFieldSpec> many = {Field("Nr", ctAutoInc, 1)};
  // Adds R1 to R11 beside a valid AutoInc column, so that the number of relation columns is the
  // one thing wrong. The error names R11, the first past the limit, which makes ten the most a
  // table can have.
  for (int i = 1; i <= 11; ++i) many.push_back(Field("R" + std::to_string(i), ctRelation, 0, "@"));
  EXPECT_EQ(Create("Viele", many), -kErrTooManyLinkColumns);
  EXPECT_EQ(session_->Services().ErrorText(), "R11");
  // Both refusals must come before the .dat file is made; a check moved behind the file creation
  // would show here.
  EXPECT_FALSE(HasFile("Viele.dat"));
  EXPECT_FALSE(HasFile("OhneNr.dat"));

  TCvdNamedDefs foreignKeys;
  // The key points at a parent table that does not exist. The error text names that parent, not
  // the key "FK", and the child's file must not be left behind.
  foreignKeys.Add(TCvdEngineForeignKeyDef::CreateFromNames("FK", "Nr", "Fehlt", "Nr", 0, 0));
  EXPECT_EQ(cvd::CreateTable(*session_, "Kind", "*", kNoEncryption, u"", 5, 1000, plain, nullptr,
                        nullptr, &foreignKeys, true, nullptr),
            -kErrTableNotFound);
  EXPECT_EQ(session_->Services().ErrorText(), "Fehlt");
  EXPECT_FALSE(HasFile("Kind.dat"));
}

TEST_F(TableMaker, RelationColumnsGetTheirRelationTables) {
  ASSERT_EQ(Create("Artikel", {Field("Nr", ctAutoInc, 1), Field("Name", ctString, 20)}), 0);
  // "Artikel" names another table as the related one, while "@" stands for the table being
  // created. Artikel is made first so that the relation has an existing partner.
  ASSERT_EQ(Create("Kunden", {Field("Nr", ctAutoInc, 1), Field("Name", ctString, 20),
                              Field("Gekauft", ctRelation, 0, "Artikel"),
                              Field("Freunde", ctRelation, 0, "@")}),
            0)
      << session_->Services().ErrorText();
  // A relation table is named after its column, not after the owner, so two tables with a relation
  // column of the same name collide. The attempt with "Andere" below relies on this.
  ASSERT_TRUE(HasFile("Gekauft.rel"));
  ASSERT_TRUE(HasFile("Freunde.rel"));
  const struct {
    const char* file;
    const char* owner;
    const char* related;
  } cases[] = {{"Gekauft.rel", "Kunden", "Artikel"}, {"Freunde.rel", "Kunden", "Kunden"}};
  for (const auto& c : cases) {
    const int16_t h = Open(c.file);
    ASSERT_GT(h, 0) << c.file;
    TCvdRelation& rel = Rel(h);
    ASSERT_EQ(rel.ColumnCount(), 2);
    TCvdFieldSpec owner, related;
    rel.GetColumnDefRecord(1, owner);
    rel.GetColumnDefRecord(2, related);
    // Column 1 links to the owner and column 2 to the related table. Gekauft.rel gets O-Kunden and
    // R-Artikel, Freunde.rel gets O-Kunden and R-Kunden; the prefixes keep the two names apart
    // when a table is related to itself.
    EXPECT_EQ(owner.Name, std::string("O-") + c.owner);
    EXPECT_EQ(owner.ExtraText, c.owner);
    EXPECT_EQ(owner.Type, ctLink);
    EXPECT_EQ(related.Name, std::string("R-") + c.related);
    EXPECT_EQ(related.ExtraText, c.related);
    // Left open, these handles would satisfy the FindRelation checks at the end even if opening
    // Kunden did not open its relation tables.
    session_->CloseRelation(h, true, true);
  }
  // A relation table that exists already is not overwritten.
  EXPECT_EQ(Create("Andere", {Field("Nr", ctAutoInc, 1), Field("Gekauft", ctRelation, 0, "@")}),
            -kErrTableExists);

  // The owner opens with its relation tables.
  const int16_t h = Open("Kunden");
  ASSERT_GT(h, 0);
  EXPECT_GT(session_->FindRelation("Gekauft.rel"), 0);
  EXPECT_GT(session_->FindRelation("Freunde.rel"), 0);
}

TEST_F(TableMaker, DeleteTableTakesEveryFileAndTheRelationTables) {
  ASSERT_EQ(Create("Artikel", {Field("Nr", ctAutoInc, 1), Field("Name", ctString, 20)}), 0);
  ASSERT_EQ(Create("Kunden", {Field("Nr", ctAutoInc, 1), Field("Name", ctString, 20),
                              Field("Notiz", ctMemo), Field("Bild", ctBlob),
                              Field("Gekauft", ctRelation, 0, "Artikel")}),
            0);
  {
    // Shared open: the drop closes it and reopens it exclusively.
    const int16_t h = Open("Kunden");
    ASSERT_GT(h, 0);
    auto& table = *session_->TableOf(h);
    // The index adds a file named from table and index, Kunden!NachName.ind, so the drop has more
    // to remove than the data, memo and blob files.
    ASSERT_GT(table.CreateIndex("NachName", "Name", nullptr, 0, false), 0)
        << session_->Services().ErrorText();
  }
  ASSERT_TRUE(HasFile("Kunden!NachName.ind"));
  EXPECT_EQ(DeleteTable(*session_, "Kunden", u"", TCvdRelationTableMode::All, {}, -1), 0)
      << session_->Services().ErrorText();
  EXPECT_EQ(session_->FindRelation("Kunden"), 0);
  // Searching each remaining name for "Kunden" covers the data, memo, blob and index files in one
  // go. Gekauft.rel does not contain the owner's name and therefore needs its own check.
  for (const std::string& f : Files()) EXPECT_EQ(f.find("Kunden"), std::string::npos) << f;
  EXPECT_FALSE(HasFile("Gekauft.rel"));
  // Mode All takes the relation table but must spare the table at its other end.
  EXPECT_TRUE(HasFile("Artikel.dat"));
  // Dropping a table that is already gone is an error, not a silent success.
  EXPECT_EQ(DeleteTable(*session_, "Kunden", u"", TCvdRelationTableMode::All, {}, -1),
            -kErrFileNotFound);
}

TEST_F(TableMaker, DeleteTableDeletesNothingWhenTheExclusiveOpenFails) {
  ASSERT_EQ(Create("Kunden", {Field("Nr", ctLongInt), Field("Name", ctString, 20)}), 0);
  // Another program holds the table open.
  TTableSession other(dir_.EngineName(), 9100);
  ASSERT_NE(other.Open("Kunden.dat"), nullptr);
  // Read before the drop, so that a driver switched for the exclusive open and not restored on the
  // failing path would show up below.
  const std::string driver = session_->Services().DriverName();
  // Any negative result will do here; what counts is that the data file is still there afterwards.
  EXPECT_LT(DeleteTable(*session_, "Kunden", u"", TCvdRelationTableMode::All, {}, -1), 0);
  EXPECT_TRUE(HasFile("Kunden.dat"));
  EXPECT_EQ(session_->Services().DriverName(), driver) << "the driver comes back";
}

TEST_F(TableMaker, RenameTableMovesTheFilesAndReopensASharedTable) {
  ASSERT_EQ(Create("Kunden", {Field("Nr", ctLongInt), Field("Name", ctString, 20),
                              Field("Notiz", ctMemo)}),
            0);
  int16_t h = Open("Kunden");
  ASSERT_GT(h, 0);
  ASSERT_EQ(Append(h, 7, "Meier"), 1);
  ASSERT_EQ(Create("Lieferanten", {Field("Nr", ctLongInt)}), 0);
  const int16_t other = Open("Lieferanten");
  ASSERT_GT(other, 0);
  // The target name belongs to an open table, so the rename is refused. Kunden must come through
  // this unharmed, since the next call renames it.
  EXPECT_EQ(RenameTable(*session_, "Kunden", "Lieferanten", u""), -kErrTableAlreadyOpen);

  EXPECT_EQ(RenameTable(*session_, "Kunden", "Klienten", u""), 0)
      << session_->Services().ErrorText();
  EXPECT_FALSE(HasFile("Kunden.dat"));
  EXPECT_TRUE(HasFile("Klienten.dat"));
  EXPECT_TRUE(HasFile("Klienten.mmo"));
  // The handle is looked up again under the new name; the one from before the rename is not relied
  // on.
  h = session_->FindRelation("Klienten");
  ASSERT_GT(h, 0) << "open again under its new name";
  // Append gave values for Nr and Name but not for the memo, so the row ends in an empty third
  // field after the last bar.
  EXPECT_EQ(Rows(h), std::vector<std::string>({"7|Meier|"}));
  EXPECT_EQ(RenameTable(*session_, "Fehlt", "Neu", u""), -kErrFileNotFound);
}

TEST_F(TableMaker, TemporaryTablesLiveInThePrivateDirectory) {
  const std::vector<TCvdFieldSpec> columns = {Field("Nr", ctLongInt), Field("Name", ctString, 20)};
  const int16_t a = CreateTempTable(*session_, "Sortierung", columns);
  // The same base name twice in one session: both must open, each with a file of its own.
  const int16_t b = CreateTempTable(*session_, "Sortierung", columns);
  ASSERT_GT(a, 0) << session_->Services().ErrorText();
  ASSERT_GT(b, 0);
  auto& table = *session_->TableOf(a);
  EXPECT_TRUE(table.Temporary());
  // rfind with start position 0 can match at the beginning and nowhere else, so a result of 0
  // means that the path starts with the private directory.
  EXPECT_EQ(table.FileName().rfind(session_->PrivateDirectory(), 0), 0u);
  const std::string bare = ExtractFileNameNoExt(table.FileName());
  // "Sortierung_" has 11 characters and 8 letters follow, 19 in all; substr(11) below picks out
  // those eight.
  ASSERT_EQ(bare.size(), std::string("Sortierung_").size() + 8);
  for (char c : bare.substr(11)) EXPECT_TRUE(c >= 'a' && c <= 'z') << bare;
  EXPECT_NE(bare, ExtractFileNameNoExt(session_->TableOf(b)->FileName()));
  EXPECT_EQ(Append(a, 1, "x"), 1);
  // Copied out now because the path is still needed after the relation is closed.
  const std::string file = os::NativePath(table.FileName());
  // The file must be seen to exist first, or its absence after the close would prove nothing.
  EXPECT_TRUE(os::IsRegularFile(file));
  session_->CloseRelation(a, true, true);
  EXPECT_FALSE(os::IsRegularFile(file)) << "closing drops it";
}

TEST_F(TableMaker, CreateTableLikeCopiesTheColumns) {
  ASSERT_EQ(Create("Kunden", {Field("Nr", ctAutoInc, 1), Field("Name", ctString, 20),
                              Field("Farbe", ctEnum, 0, "rot,gruen")},
                   4),
            0);
  const int16_t h = Open("Kunden");
  ASSERT_GT(h, 0);
  ASSERT_EQ(CreateTableLike(*session_, h, "Kopie", 100, 0), 0) << session_->Services().ErrorText();
  const int16_t copy = Open("Kopie");
  ASSERT_GT(copy, 0);
  // The source has level 4 on purpose. Create turns level 0 into 5, so a copy that took that
  // default instead of the source's level would be noticed.
  EXPECT_EQ(Rel(copy).GetLevel(), 4) << "the relation's own level";
  ASSERT_EQ(Rel(copy).ColumnCount(), 3);
  for (int c = 1; c <= 3; ++c) {
    TCvdFieldSpec a, b;
    Rel(h).GetColumnDefRecord(c, a);
    Rel(copy).GetColumnDefRecord(c, b);
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Type, b.Type);
    EXPECT_EQ(a.ExtraText, b.ExtraText);
  }
}

// Covers the refusals: an unknown column on an open table, then a handle that is not open. In the
// second call the column is missing too, yet the table error is the one reported.
TEST_F(TableMaker, BuildFullTextIndexNeedsARelationColumn) {
  ASSERT_EQ(Create("Kunden", {Field("Nr", ctAutoInc, 1), Field("Name", ctString, 20)}), 0);
  const int16_t h = Open("Kunden");
  ASSERT_GT(h, 0);
  EXPECT_EQ(BuildFullTextIndex(*session_, h, "Fehlt", u"Name", "Stopp.txt", {}).Result,
            -kErrColumnNotFound);
  EXPECT_EQ(BuildFullTextIndex(*session_, 200, "Fehlt", u"Name", "", {}).Result,
            -kErrTableNotFound);
}

// Computed columns are compiled for the new table when it is made; one
// that does not compile yet does not keep the table from being made, and a
// plain default is left for its first use.
TEST_F(TableMaker, ComputedColumnsArePreparedForTheNewTable) {
  // Registered under both dialects, so the recording calculation is used whichever of the two the
  // new table's formulas are compiled with.
  for (const uint8_t dialect : {kDialectNative, kDialectSql}) {
    engine_.Dialects().RegisterDialect(
        dialect, TCvdCalculation::TFactory([](TCvdServices* services, std::u16string text) {
          return std::make_unique<TMakerCalculation>(services, std::move(text));
        }));
  }
  // The list is global to the file, so entries from an earlier run would spoil the count below.
  makerPrepared.clear();
  TCvdFieldSpec sum = Field("Summe", ctLongInt, 0, "", kcfComputed);
  // The leading "@" marks the default as a formula and is cut off before compiling: "@Nr+1"
  // arrives as "Nr+1".
  sum.DefaultText = "@Nr+1";
  TCvdFieldSpec once = Field("Anlage", ctLongInt, 0, "", kcfComputed | kcfComputeOnce);
  once.DefaultText = "@kaputt";
  TCvdFieldSpec plain = Field("Vorgabe", ctLongInt);
  // Also a formula, but without the computed flag, so it must not appear in the list; that is why
  // two entries are expected for three formulas.
  plain.DefaultText = "@5";
  const int16_t r = Create("Rechnung", {Field("Nr", ctLongInt), sum, once, plain});
  EXPECT_EQ(r, 0) << session_->Services().ErrorText();
  ASSERT_EQ(makerPrepared.size(), 2u);
  // Entries follow the order of the columns, Summe before Anlage, and the second is there although
  // its Prepare raised an error.
  EXPECT_EQ(makerPrepared[0].first, u"Nr+1");
  EXPECT_EQ(makerPrepared[1].first, u"kaputt");
  EXPECT_NE(makerPrepared[0].second, 0);
  EXPECT_EQ(makerPrepared[0].second, makerPrepared[1].second) << "one handle, the new table's";
  EXPECT_TRUE(HasFile("Rechnung.dat"));
}

// Set null (1) and set default (2) are refused where a foreign key is
// defined: before a new table's files exist, and before a table being
// changed is touched.
TEST_F(TableMaker, ForeignKeyRulesOneAndTwoAreRefusedWhereTheyAreDefined) {
  TCvdNamedDefs parentKeys;
  // Gives the parent a key on the referenced column, so that the rule numbers are the one thing
  // wrong with the foreign keys below.
  parentKeys.Add(std::make_unique<TCvdCandidateKeyDef>("PK_Eltern", "Nr", true));
  ASSERT_EQ(cvd::CreateTable(*session_, "Eltern", "*", kNoEncryption, u"", 5, 1000,
                             std::vector<TCvdFieldSpec>{Field("Nr", ctLongInt)}, &parentKeys,
                             nullptr, nullptr, true, nullptr),
            0)
      << session_->Services().ErrorText();
  ASSERT_GT(Open("Eltern"), 0);
  const std::vector<TCvdFieldSpec> child = {Field("KNr", ctLongInt), Field("ENr", ctLongInt)};
  const auto keys = [](uint8_t update, uint8_t del) {
    auto defs = std::make_unique<TCvdNamedDefs>();
    defs->Add(TCvdEngineForeignKeyDef::CreateFromNames("fk_Kind", "ENr", "Eltern", "Nr", update, del));
    return defs;
  };
  const auto create = [&](const std::string& name, TCvdNamedDefs& foreignKeys) {
    return cvd::CreateTable(*session_, name, "*", kNoEncryption, u"", 5, 1000, child, nullptr,
                            nullptr, &foreignKeys, true, nullptr);
  };
  // Tries a refused rule for update alone (1/0), for delete alone (0/2) and for both (2/1), so
  // checking just one of the two positions would not pass.
  for (const auto& [update, del] : {std::pair{1, 0}, std::pair{0, 2}, std::pair{2, 1}}) {
    SCOPED_TRACE(std::to_string(update) + "/" + std::to_string(del));
    const auto foreignKeys = keys(static_cast<uint8_t>(update), static_cast<uint8_t>(del));
    // Without this, the code and text left by the previous round would satisfy the checks of the
    // next one.
    session_->Services().ClearError();
    EXPECT_EQ(create("Kind", *foreignKeys), -kErrNotSupported);
    EXPECT_EQ(session_->Services().ErrorCode(), -kErrNotSupported);
    EXPECT_EQ(session_->Services().ErrorText(), "fk_Kind");
    EXPECT_FALSE(HasFile("Kind.dat"));
  }
  // Cascade and no action are taken.
  ASSERT_EQ(create("Kind", *keys(3, 0)), 0) << session_->Services().ErrorText();

  const int16_t h = Open("Kind");
  ASSERT_GT(h, 0);
  std::vector<TCvdFieldSpec> same = child;
  // The numbers tie the fields to the existing columns, 1 to KNr and 2 to ENr, so the requested
  // change differs from the table in its foreign key alone.
  same[0].ColumnNo = 1;
  same[1].ColumnNo = 2;
  // The key list is a temporary, which lives until the call has returned, so the raw pointer stays
  // valid for the whole call.
  EXPECT_EQ(AlterTable(*session_, h, "*", kNoEncryption, u"", 5, 1000, same, nullptr, nullptr,
                       keys(0, 1).get(), nullptr),
            -kErrNotSupported);
  EXPECT_TRUE(Rel(h).IsOpen());
  // The access mode is still that of the normal open, so the refusal came before any switch to
  // another mode.
  EXPECT_EQ(Rel(h).AccessMode(), kTableModeAllRights) << "not reopened for the change";
  // No file with "~" in its name may be left in the directory after the refusal.
  for (const std::string& f : Files()) EXPECT_EQ(f.find('~'), std::string::npos) << f;
}

}  // namespace
}  // namespace cvd::test
