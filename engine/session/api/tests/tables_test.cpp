// Tables through the handle API, over every session factory: definitions
// from records and back, structure changes between levels, descriptions,
// indexes and the link to a table's master.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/session/api/api_frame.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/api/tests/api_test_support.h"
#include "engine/session/core/link_model.h"
#include "engine/session/core/local_session.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/relation_list.h"

namespace cvd::apitest {
namespace {

// Runs the table tests once for each session factory, working on the base fixture's session_
// through CvdEng calls. The helpers create the pair Eltern and Kind, and child_ keeps the
// definition of Kind so that Restructure can send it again with another level or check.
// MakeParentAndChild therefore has to run before Restructure, whose keys and rules come from
// child_. Most tests encode records, pass them to the API, then decode what the API returns and
// compare; some look past the handles at the relation or the local session behind them.
class ApiTables : public TApiSessionTest {
 protected:
  // Callers take a result above 0 as the table handle and anything else as a failure.
  int16_t OpenNamed(const std::u16string& name) {
    return CvdEng::OpenTable(session_, name.c_str(), u"", 0x0F, 0, 0);
  }
  // Eltern (Nr, primary key) and Kind (Nr, ENr, Name) with a check and a
  // foreign key to Eltern, at Level.
  void MakeParentAndChild(uint16_t level, const std::u16string& check) {
    // A failing ASSERT leaves this helper but not the test that called it, so callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE. Eltern is created before Kind because the foreign key of
    // Kind names it.
    TApiTableRecords parent;
    SetInfo(parent, "Eltern", level);
    AppendField(parent, ApiField("Nr", ctLongInt));
    AppendKey(parent, {true, "PK_Eltern", "Nr"});
    ASSERT_EQ(CreateApiTable(session_, parent), 0) << LastError();
    // The handle is not handed on: a test that needs Eltern asks FindTable for it.
    ASSERT_GT(OpenNamed(u"Eltern"), 0) << LastError();
    // A test that loops over levels comes here more than once. Without the reset, the second pass
    // would append its columns, check and rule to those of the first.
    child_ = TApiTableRecords{};
    SetInfo(child_, "Kind", level);
    AppendField(child_, ApiField("Nr", ctLongInt));
    AppendField(child_, ApiField("ENr", ctLongInt));
    AppendField(child_, ApiField("Name", ctString, 20));
    AppendCheck(child_, {"ck_Name", check});
    // Kind.ENr refers to Eltern.Nr: the parent's column stands before the child's.
    AppendRule(child_, {"fk_Kind", "Eltern", "Nr", "ENr", 0, 3});
    ASSERT_EQ(CreateApiTable(session_, child_), 0) << LastError();
  }
  // Index counts from 0. A function that returns a value cannot use ASSERT, so after a failed read
  // the test goes on and decodes the record as it stands, zeroed at the start.
  std::u16string CheckText(int32_t table, int16_t index = 0) {
    std::array<uint8_t, kCheckSpecSize> record{};
    EXPECT_EQ(CvdEng::GetCheck(table, index, record.data()), 0) << LastError();
    return DecodeCheckSpec(record).Condition;
  }
  // Sends Kind again with a new level and check text, and its keys and rules as they were created.
  // The work is done on a copy, so child_ still describes the table as first made. The API's code
  // is returned unchecked because one test expects a failure.
  int16_t Restructure(int32_t table, uint16_t level, const std::u16string& check) {
    TApiTableRecords r = child_;
    SetInfo(r, "Kind", level);
    // The copy already holds ck_Name; without the clear the table would be given two checks of
    // that name.
    r.Checks.clear();
    AppendCheck(r, {"ck_Name", check});
    // Each column keeps its place: its record names its source column.
    r.Fields.clear();
    // Source columns count from 1: Nr gets 1, ENr 2, and Name below 3.
    int16_t n = 0;
    for (const char* name : {"Nr", "ENr"}) {
      TCvdFieldSpec f = ApiField(name, ctLongInt);
      f.ColumnNo = static_cast<uint16_t>(++n);
      AppendField(r, f);
    }
    TCvdFieldSpec text = ApiField("Name", ctString, 20);
    text.ColumnNo = 3;
    AppendField(r, text);
    return CvdEng::RestructureTable(table, r.Info.data(), u"", r.Fields, r.Keys, r.Checks, r.Rules,
                                    nullptr);
  }

  // Kind as MakeParentAndChild last defined it; Restructure does not update it.
  TApiTableRecords child_;
};

TEST_P(ApiTables, DefinitionsComeBackAsTheyWentInAtLevelsFourAndFive) {
  for (const uint16_t level : {uint16_t{4}, uint16_t{5}}) {
    SCOPED_TRACE(level);
    // Column references stand in square brackets at level 5 and in braces at level 4, so each
    // level gets its own notation and must return it unchanged.
    const std::u16string check = level == 5 ? u"[Name] <> 'x'" : u"{Name} <> 'x'";
    ASSERT_NO_FATAL_FAILURE(MakeParentAndChild(level, check));
    const int16_t t = OpenNamed(u"Kind");
    ASSERT_GT(t, 0) << LastError();
    std::array<uint8_t, kTableInfoRecordSize> info{};
    ASSERT_EQ(CvdEng::GetTableInfo(t, info.data()), 0);
    const TCvdTableInfoRecord got = DecodeTableInfoRecord(info);
    EXPECT_EQ(got.Level, level);
    EXPECT_EQ(got.Capacity, 1000u);
    // Looks for the name as a part, so a path or an extension around it does not matter.
    EXPECT_NE(got.FileName.find("Kind"), std::string::npos) << got.FileName;
    EXPECT_EQ(CvdEng::GetCheckCount(t), 1);
    std::array<uint8_t, kCheckSpecSize> c{};
    ASSERT_EQ(CvdEng::GetCheck(t, 0, c.data()), 0);
    EXPECT_EQ(DecodeCheckSpec(c), (TCvdCheckSpec{"ck_Name", check}));
    EXPECT_EQ(CvdEng::GetForeignKeyCount(t), 1);
    std::array<uint8_t, kIntegrityRuleSpecSize> fk{};
    ASSERT_EQ(CvdEng::GetForeignKey(t, 1, fk.data()), 0);
    EXPECT_EQ(DecodeIntegrityRuleSpec(fk),
              (TCvdIntegrityRuleSpec{"fk_Kind", "Eltern", "Nr", "ENr", 0, 3}));
    // Out of range: checks count from 0, foreign keys from 1.
    EXPECT_EQ(CvdEng::GetCheck(t, -1, c.data()), kApiNoIndex);
    // Kind has one check, so index 1 is the first past the end.
    EXPECT_EQ(CvdEng::GetCheck(t, 1, c.data()), kApiNoIndex);
    EXPECT_EQ(CvdEng::GetForeignKey(t, 0, fk.data()), kApiUnknownColumn);
    // With one foreign key, 1 is the valid number; 0 and 2 are its neighbours on either side.
    EXPECT_EQ(CvdEng::GetForeignKey(t, 2, fk.data()), kApiUnknownColumn);
    EXPECT_EQ(CvdEng::CloseTable(t), 0);
    // The rest of this pass clears both tables away, since the next level creates Eltern and Kind
    // again under the same names.
    ASSERT_EQ(CvdEng::CloseUnusedTables(session_), 0);
    // Eltern was opened by MakeParentAndChild and may or may not be open by now; it is closed just
    // when a handle is still found.
    const int16_t e = CvdEng::FindTable(session_, u"Eltern");
    if (e > 0) {
      EXPECT_EQ(CvdEng::CloseTable(e), 0);
    }
    // Kind goes first, because its foreign key refers to Eltern.
    ASSERT_EQ(CvdEng::DeleteTable(session_, u"Kind", u""), 0) << LastError();
    ASSERT_EQ(CvdEng::DeleteTable(session_, u"Eltern", u""), 0) << LastError();
  }
}

// Every column type a table can hold comes back from the table's column
// records with its name, type and length.
TEST_P(ApiTables, EveryColumnTypeComesBack) {
  for (const uint16_t level : {uint16_t{4}, uint16_t{5}}) {
    SCOPED_TRACE(level);
    TApiTableRecords r;
    // The tables are not dropped between passes, so the level in the name keeps them apart: Typen4
    // and Typen5.
    const std::string name = "Typen" + std::to_string(level);
    SetInfo(r, name, level);
    std::vector<TCvdFieldSpec> columns;
    // Walks the type numbers themselves, so a type added between ctChar and ctGuid is tested
    // without a change here, unless it has to be skipped.
    for (uint16_t type = ctChar; type <= ctGuid; ++type) {
      if (type == ctFormPlaceholder14 || type == ctFormPlaceholder15 || type == ctLink ||
          type == ctRelation)
        continue;  // Link and Relation columns need their targets; see below
      // Just the two text types get a length, 12; the others start with 0.
      TCvdFieldSpec f = ApiField("S" + std::to_string(type), type,
                                 type == ctString || type == ctWideString ? 12 : 0);
      if (type == ctEnum) f.ExtraText = "rot,gruen";
      if (type == ctFloat) f.Length = 2;
      if (level < 5 && (type == ctWideString || type == ctWideMemo || type == ctLargeInt ||
                        type == ctGuid || type == ctTimeStamp))
        continue;  // newer than level 4
      // Filled in step with the record buffer and after every skip, so columns[i] describes table
      // column i + 1.
      columns.push_back(f);
      AppendField(r, f);
    }
    ASSERT_EQ(CreateApiTable(session_, r), 0) << LastError();
    const int16_t t = OpenNamed(std::u16string(name.begin(), name.end()));
    ASSERT_GT(t, 0) << LastError();
    // Column records are read from the relation behind the handle, not through CvdEng.
    TCvdRelation* relation = TRelationList::Instance().GetRelation(t);
    ASSERT_NE(relation, nullptr);
    // Has to hold before the loop, which asks the relation for a column for each entry of columns.
    ASSERT_EQ(relation->ColumnCount(), static_cast<int32_t>(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i) {
      TCvdFieldSpec got;
      relation->GetColumnDefRecord(static_cast<int>(i + 1), got);
      SCOPED_TRACE(columns[i].Name);
      EXPECT_EQ(got.Name, columns[i].Name);
      // Char travels as a text of one character.
      EXPECT_EQ(got.Type, columns[i].Type == ctChar ? uint16_t{ctString} : columns[i].Type);
      if (columns[i].Type == ctChar) {
        EXPECT_EQ(got.Length, 1);
      }
      // For types other than these two and Char the length is not compared.
      if (columns[i].Type == ctString || columns[i].Type == ctWideString) {
        EXPECT_EQ(got.Length, columns[i].Length);
      }
      if (columns[i].Type == ctEnum) {
        EXPECT_EQ(got.ExtraText, "rot,gruen");
      }
    }
  }
}

// Link and Relation columns come back with the table they lead to, and the
// table's description with what it was made from.
TEST_P(ApiTables, LinkAndRelationColumnsComeBackWithTheirTargets) {
  for (const uint16_t level : {uint16_t{4}, uint16_t{5}}) {
    SCOPED_TRACE(level);
    const std::string target = "Ziel" + std::to_string(level);
    TApiTableRecords t;
    SetInfo(t, target, level);
    AppendField(t, ApiField("Wort", ctString, 20));
    AppendField(t, ApiField("Id", ctAutoInc));
    // The target has to exist before the table whose columns lead to it.
    ASSERT_EQ(CreateApiTable(session_, t), 0) << LastError();
    TApiTableRecords r;
    const std::string name = "Verweise" + std::to_string(level);
    SetInfo(r, name, level);
    AppendField(r, ApiField("Nr", ctAutoInc));
    TCvdFieldSpec link = ApiField("Verweis", ctLink);
    // ExtraText, which holds the value list of an Enum column, names the target table here.
    link.ExtraText = target;
    // The link table's file is named after the column.
    TCvdFieldSpec rel = ApiField("Worte" + std::to_string(level), ctRelation);
    // Worte4 and Worte5 give each pass a link table file of its own.
    rel.ExtraText = target;
    AppendField(r, link);
    AppendField(r, rel);
    ASSERT_EQ(CreateApiTable(session_, r), 0) << LastError();
    const int16_t h = OpenNamed(std::u16string(name.begin(), name.end()));
    ASSERT_GT(h, 0) << LastError();
    TCvdRelation* relation = TRelationList::Instance().GetRelation(h);
    ASSERT_NE(relation, nullptr);
    ASSERT_EQ(relation->ColumnCount(), 3);
    // Column 1 is the plain Nr, so the two columns under test are numbers 2 and 3.
    for (const auto& [no, want] : {std::pair{2, link}, std::pair{3, rel}}) {
      TCvdFieldSpec got;
      relation->GetColumnDefRecord(no, got);
      SCOPED_TRACE(want.Name);
      EXPECT_EQ(got.Name, want.Name);
      EXPECT_EQ(got.Type, want.Type);
      EXPECT_EQ(got.ExtraText, want.ExtraText);
    }
    std::array<uint8_t, kTableInfoRecordSize> info{};
    ASSERT_EQ(CvdEng::GetTableInfo(h, info.data()), 0) << LastError();
    const TCvdTableInfoRecord back = DecodeTableInfoRecord(info);
    // Decoded from the very record that was sent, so the expected values follow whatever SetInfo
    // fills in.
    const TCvdTableInfoRecord given = DecodeTableInfoRecord(r.Info);
    EXPECT_EQ(back.Level, level);
    EXPECT_EQ(back.LanguageDriver, "") << "\"*\": the default driver, none kept";
    EXPECT_EQ(back.EncryptionMethod, given.EncryptionMethod);
    EXPECT_EQ(back.Capacity, given.Capacity);
    EXPECT_EQ(CvdEng::CloseTable(h), 0);
  }
}

TEST_P(ApiTables, RecordsOutsideTheirRulesAreRefusedBeforeAnythingIsMade) {
  TApiTableRecords r;
  SetInfo(r, "Falsch", 5);
  AppendField(r, ApiField("A", 30));
  EXPECT_EQ(CreateApiTable(session_, r), kApiCannotCreateTable);
  r.Fields.clear();
  AppendField(r, ApiField("A", ctLongInt));
  r.Fields.pop_back();  // not a whole record
  EXPECT_EQ(CreateApiTable(session_, r), kApiCannotCreateTable);
  // Asked after both refusals: neither may leave a table behind.
  EXPECT_EQ(CvdEng::TableExists(session_, "Falsch"), 0);
  SetInfo(r, "../Draussen", 5);
  r.Fields.clear();
  // The column is valid again, so the name is all that is left to refuse.
  AppendField(r, ApiField("A", ctLongInt));
  EXPECT_EQ(CreateApiTable(session_, r), kApiCannotCreateTable) << "a name that leaves the database";
  // The record still carries the refused name, yet the answer is about the session: the handle is
  // judged before the record.
  EXPECT_EQ(CvdEng::CreateTable(session_ + 50, r.Info.data(), u"", r.Fields, {}, {}, {}),
            kApiInvalidSession);
}

// A data file for no record is one no open accepts: neither a new table
// nor a changed one gets it, and the old table stays whole.
TEST_P(ApiTables, ACapacityOfNoRecordsIsRefusedAndChangesNothing) {
  // Decodes the record, sets name and capacity and encodes it again, so the level and the other
  // settings stay as they were.
  auto noCapacity = [](TApiTableRecords& r, const std::string& name) {
    TCvdTableInfoRecord info = DecodeTableInfoRecord(r.Info);
    info.FileName = name;
    info.Capacity = 0;
    EncodeTableInfoRecord(info, r.Info);
  };
  TApiTableRecords r;
  SetInfo(r, "Leer", 5);
  AppendField(r, ApiField("A", ctLongInt));
  noCapacity(r, "Leer");
  EXPECT_EQ(CreateApiTable(session_, r), kApiCannotCreateTable);
  EXPECT_EQ(CvdEng::TableExists(session_, "Leer"), 0);

  ASSERT_NO_FATAL_FAILURE(MakeParentAndChild(5, u"[Name] <> 'x'"));
  const int16_t t = OpenNamed(u"Kind");
  ASSERT_GT(t, 0) << LastError();
  TApiTableRecords same = child_;
  noCapacity(same, "Kind");
  EXPECT_EQ(CvdEng::RestructureTable(t, same.Info.data(), u"", same.Fields, same.Keys, same.Checks,
                                     same.Rules, nullptr),
            kApiRestructureFailed);
  ASSERT_EQ(CvdEng::CloseTable(t), 0);
  // The table must still open after the refusal, and with its old capacity.
  const int16_t again = OpenNamed(u"Kind");
  ASSERT_GT(again, 0) << LastError();
  std::array<uint8_t, kTableInfoRecordSize> info{};
  ASSERT_EQ(CvdEng::GetTableInfo(again, info.data()), 0);
  EXPECT_EQ(DecodeTableInfoRecord(info).Capacity, 1000u);
}

TEST_P(ApiTables, RestructuringBelowLevelFourWithACheckFailsAndChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(MakeParentAndChild(5, u"[Name] <> 'x'"));
  const int16_t t = OpenNamed(u"Kind");
  ASSERT_GT(t, 0);
  EXPECT_EQ(Restructure(t, 3, u"{Name} <> 'x'"), kApiRestructureFailed);
  // The session reports the engine's own reason beside the API code, as the negated engine
  // constant. The length 255 leaves room for the closing zero in text.
  int16_t code = 0;
  char text[256];
  CvdEng::GetLastError(session_, code, text, 255);
  EXPECT_EQ(code, -kErrLevelUnsupported);
  std::array<uint8_t, kTableInfoRecordSize> info{};
  ASSERT_EQ(CvdEng::GetTableInfo(t, info.data()), 0) << "the handle stays";
  EXPECT_EQ(DecodeTableInfoRecord(info).Level, 5);
  EXPECT_EQ(CvdEng::GetCheckCount(t), 1);
}

// Brackets that are column references change with the level; a bracket in
// a literal stays.
TEST_P(ApiTables, CheckBracketsFollowTheLevelAndLiteralsStay) {
  ASSERT_NO_FATAL_FAILURE(MakeParentAndChild(5, u"[Name] = 'a{b}'"));
  const int16_t t = OpenNamed(u"Kind");
  ASSERT_GT(t, 0);
  // CheckText runs before the call, so the level 4 table is handed the check in level 5 notation
  // and the restructure has to convert it.
  ASSERT_EQ(Restructure(t, 4, CheckText(t)), 0) << LastError();
  EXPECT_EQ(CheckText(t), u"{Name} = 'a{b}'");
  // The way back starts from the converted text and uses the same handle, which stays valid across
  // a restructure.
  ASSERT_EQ(Restructure(t, 5, CheckText(t)), 0) << LastError();
  EXPECT_EQ(CheckText(t), u"[Name] = 'a{b}'");
}

// Calls the conversion directly and needs no session, so it is not repeated for each factory.
TEST(ApiCheckBrackets, OnlyBracketTokensChange) {
  // ToSquare true turns braces into square brackets, false the reverse. In the third row {Vor
  // Name} and {B} change, while {x} in double quotes and [y] in single quotes stay. A literal that
  // is never closed, an empty text and blanks come back without an error.
  const struct {
    const char16_t* From;
    bool ToSquare;
    const char16_t* To;
  } rows[] = {
      {u"{A} > 1", true, u"[A] > 1"},
      {u"[A] > 1", false, u"{A} > 1"},
      {u"{Vor Name} = \"{x}\" AND {B}='[y]'", true, u"[Vor Name] = \"{x}\" AND [B]='[y]'"},
      {u"[A] = 'offen", false, u"{A} = 'offen"},
      {u"", true, u""},
      {u"  ", true, u"  "},
  };
  for (const auto& row : rows)
    EXPECT_EQ(api::ConvertCheckBrackets(row.From, row.ToSquare), row.To) << (int)row.ToSquare;
}

TEST_P(ApiTables, TableHandlesNameTheirSessionAndOwnHandle) {
  ASSERT_NO_FATAL_FAILURE(MakeParentAndChild(5, u"[Name] <> 'x'"));
  const int16_t t = OpenNamed(u"Kind");
  ASSERT_GT(t, 0);
  // The low byte of a table handle is the table's own handle and the part above it is the session
  // less one: in session 2 the base is 256, and own handle 3 gives 259.
  const int32_t base = (session_ - 1) * 256;
  EXPECT_EQ(t & ~0xFF, base);
  EXPECT_EQ(CvdEng::GetCheckCount(base), kApiInvalidRelation) << "own handle 0";
  EXPECT_EQ(CvdEng::GetCheckCount(base + 255), kApiInvalidRelation) << "own handle 255";
  EXPECT_EQ(CvdEng::GetCheckCount(t + 65536), kApiInvalidRelation) << "never truncated";
  EXPECT_EQ(CvdEng::GetTableRecordCount(t), 0);
  // Adding 65536 leaves the low 16 bits as they are, so a handle cut to 16 bits would reach the
  // open table. The record count reports a bad handle as an invalid cursor, the check count as an
  // invalid relation.
  EXPECT_EQ(CvdEng::GetTableRecordCount(t + 65536), kApiInvalidCursor);
  char name[64];
  ASSERT_EQ(CvdEng::GetTableName(t, name, 63, 0), 0);
  EXPECT_STREQ(name, "Kind");
  // The length counts characters without the closing zero: 2 cuts Kind to Ki, and the result is
  // still terminated.
  ASSERT_EQ(CvdEng::GetTableName(t, name, 2, 0), 0);
  EXPECT_STREQ(name, "Ki");
}

TEST_P(ApiTables, IndexesByName) {
  ASSERT_NO_FATAL_FAILURE(MakeParentAndChild(5, u"[Name] <> 'x'"));
  const int16_t t = OpenNamed(u"Kind");
  ASSERT_GT(t, 0);
  EXPECT_EQ(CvdEng::CreateIndex(t, "nach_name", "Name", 0, 0, 0), 0) << LastError();
  char names[256];
  ASSERT_EQ(CvdEng::GetIndexNames(t, names, 255), 0);
  EXPECT_NE(std::string(names).find("nach_name"), std::string::npos) << names;
  // Kind has the columns Nr, ENr and Name, so Fehlt names none of them.
  EXPECT_EQ(CvdEng::CreateIndex(t, "kaputt", "Fehlt", 0, 0, 0), kApiBadIndexDefinition);
  EXPECT_EQ(CvdEng::DropIndex(t, "gibt_es_nicht"), kApiNoIndex);
  EXPECT_EQ(CvdEng::DropIndex(t, "nach_name"), 0) << LastError();
  // Reads the list afresh; names still holds the one from before the drop.
  ASSERT_EQ(CvdEng::GetIndexNames(t, names, 255), 0);
  EXPECT_EQ(std::string(names).find("nach_name"), std::string::npos) << names;
}

TEST_P(ApiTables, MasterLinksAndThePrimaryPutBackOnEveryPath) {
  ASSERT_NO_FATAL_FAILURE(MakeParentAndChild(5, u"[Name] <> 'x'"));
  // Still open from MakeParentAndChild.
  const int16_t parent = CvdEng::FindTable(session_, u"Eltern");
  const int16_t child = OpenNamed(u"Kind");
  ASSERT_GT(parent, 0);
  ASSERT_GT(child, 0);
  // Makes Eltern the master of Kind, with ENr holding the master's Nr.
  ASSERT_EQ(CvdEng::SetLinks(session_, u"$Eltern[Nr]=$Kind[ENr]"), 0) << LastError();
  ASSERT_EQ(CvdEng::SetPrimaryTable(session_, child), 0);
  TCvdLocalSession* local =
      TCvdLocalSession::GetLocalSession(static_cast<TCvdSessionHandle>(session_));
  ASSERT_NE(local, nullptr);
  // Taken after SetPrimaryTable, so it is the value each GetMasterLinkFor call below must leave
  // behind.
  const uint16_t before = local->AdlModel().Primary();
  char master[64];
  char detail[64];
  EXPECT_EQ(CvdEng::GetMasterLinkFor(child, parent, master, detail, 63, 63), 2);
  EXPECT_EQ(local->AdlModel().Primary(), before);
  // Lengths of 0 force the call to fail, which covers the error path as well as the success above.
  EXPECT_EQ(CvdEng::GetMasterLinkFor(child, parent, master, detail, 0, 0), kApiBufferTooSmall);
  EXPECT_EQ(local->AdlModel().Primary(), before) << "put back after -103 too";
  EXPECT_EQ(CvdEng::SetPrimaryTable(session_, parent + 65536), kApiCannotOpen);
}

// Each TEST_P above runs once for every entry of ApiSessionFactories().
INSTANTIATE_TEST_SUITE_P(Factories, ApiTables, ::testing::ValuesIn(ApiSessionFactories()),
                         FactoryName);

}  // namespace
}  // namespace cvd::apitest
