// Query results as relations over real level-5 tables of a local session:
// rows filled by an execution plan (plain, sorted, limited, outer-joined),
// records composed from the underlying relations, writes and deletes that
// go to the first relation and keep the rows in step, and the table
// operations a result refuses.
#include "engine/sql/exec/result_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/schema/index_fields.h"
#include "engine/foundation/testing/raised_code.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/session/core/local_session.h"
#include "engine/session/database/table_maker.h"
#include "engine/session/testing/test_session.h"
#include "engine/sql/exec/query_plan.h"
#include "engine/sql/expr/sql_dialect.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/fulltext_result.h"

namespace cvd::test {
namespace {

// Each field comes out nullable, which the NULL name and the missing Betrag in the tests below
// depend on. Length stays 0 where the caller gives none, as for Id and the memo.
TCvdFieldSpec RsetField(std::string name, uint16_t type, int32_t length = 0) {
  TCvdFieldSpec field;
  field.Name = std::move(name);
  field.Type = type;
  field.Length = length;
  field.Flags = static_cast<uint8_t>(kcfNullable);
  return field;
}

// A result column: column Column of relation Handle (kind 0), or a kind-1
// column computed by SQL text.
struct TRsetColumn {
  // Handle must not be 0 here: RsetMake would take the column for a computed one and look at Sql
  // and Name, which this constructor leaves empty.
  TRsetColumn(int handle, uint16_t column)
      : Handle(static_cast<uint16_t>(handle)), Column(column) {}
  // Handle keeps its 0, and that alone tells RsetMake to compile Sql instead of cloning a source
  // column.
  TRsetColumn(std::u16string sql, std::string name) : Sql(std::move(sql)), Name(std::move(name)) {}
  uint16_t Handle = 0;
  uint16_t Column = 0;
  std::u16string Sql;
  std::string Name;
};

// Kunden (Id, Name, Notiz memo) and Auftrag (KundeId, Betrag), both level 5.
class ResultSetTest : public cvd::testing::TLocalSessionTest<TCvdRuntimeLanguageFactory> {
 protected:
  // Column numbers count from 1 in the order of the field lists in SetUp; reordering those lists
  // means changing these constants too.
  static constexpr uint16_t kId = 1, kName = 2, kNotiz = 3;
  static constexpr uint16_t kKundeId = 1, kBetrag = 2;

  // A fatal failure in the base SetUp only leaves that function, so it is checked here before
  // session_ is used to create the tables.
  void SetUp() override {
    TLocalSessionTest::SetUp();
    if (HasFatalFailure()) return;
    kunden_ = RsetTable("Kunden", {RsetField("Id", ctLongInt), RsetField("Name", ctString, 20),
                                   RsetField("Notiz", ctMemo)});
    auftrag_ =
        RsetTable("Auftrag", {RsetField("KundeId", ctLongInt), RsetField("Betrag", ctLongInt)});
    ASSERT_GT(kunden_, 0);
    ASSERT_GT(auftrag_, 0);
  }

  TCvdServices& Services() { return session_->Services(); }
  // Looks the relation up anew on each call and dereferences it unchecked, so the handle must be
  // open. A reference kept from it must not be used once the handle is released.
  TCvdRelation& Rel(int16_t handle) { return *session_->GetRelation(handle); }

  // Creates the table and then opens it as a relation of the session. The creation is checked with
  // EXPECT because ASSERT cannot be used in a function returning a value; a failure is reported
  // with the session's error text, and callers judge the handle they get.
  int16_t RsetTable(const std::string& name, const std::vector<TCvdFieldSpec>& columns) {
    const int16_t r = CreateTable(*session_, name, "*", kNoEncryption, u"", 5, 100000, columns,
                                  nullptr, nullptr, nullptr, false, nullptr);
    EXPECT_EQ(r, 0) << Services().ErrorText();
    return session_->OpenTableRelation(name, u"", 0x0F, true, false, false);
  }

  // Writes through the session's accessor for Kunden: blank the buffer, fill it, set the memo,
  // then append. A failed ASSERT leaves only this helper, which is why tests wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  void AddKunde(int id, const std::string& name, const std::string& notiz = "") {
    TCvdAccessor& a = *session_->GetAccessor(kunden_);
    ASSERT_EQ(a.BlankRecord(true), 0);
    TCvdRelation& t = Rel(kunden_);
    t.PutIntegerValue(a.GetRecordBuffer(), kId, false, id);
    t.PutStringValue(a.GetRecordBuffer(), kName, false, name);
    // Without a Notiz the memo column stays as BlankRecord left it, so no memo is written for an
    // empty text.
    if (!notiz.empty()) {
      ASSERT_EQ(a.SetMemo(kNotiz, notiz), 0);
    }
    ASSERT_EQ(a.AppendRecord(), 0);
    a.DropPendingValues();
  }
  // Goes past the accessor and writes to the relation directly, with its own buffer and its own
  // BeginWrite and EndWrite around the append.
  void AddAuftrag(int kundeId, int betrag) {
    TCvdRelation& t = Rel(auftrag_);
    std::vector<uint8_t> record(t.GetRecordSize());
    t.InitRecord(record.data());
    t.PutIntegerValue(record.data(), kKundeId, false, kundeId);
    t.PutIntegerValue(record.data(), kBetrag, false, betrag);
    ASSERT_EQ(t.BeginWrite(), 0);
    // The relation's append succeeds with a number above 0, while the accessor's append in
    // AddKunde succeeds with 0; the two checks cannot be exchanged.
    ASSERT_GT(t.AppendRecord(record.data()), 0);
    t.EndWrite();
  }

  // A result over Handles (their accessors in this order, the first one
  // primary) with Columns; no plan yet.
  std::unique_ptr<TCvdResultSet> RsetMake(const std::vector<int16_t>& handles,
                                          const std::vector<TRsetColumn>& columns) {
    // The result is only built here, not registered with the session, so the caller owns it. It
    // still needs RsetPlan, and SetOrder if rows are to be sorted, before Fill can deliver rows.
    auto result = std::make_unique<TCvdResultSet>(*session_, "Ergebnis");
    auto context = std::make_unique<TCvdDbContext>(session_);
    for (const int16_t h : handles) {
      context->AddAccessor(
          std::make_unique<TCvdAccessor>(Services(), "rset", static_cast<uint16_t>(h)));
    }
    std::vector<std::unique_ptr<TCvdColumnDef>> defs;
    TCvdColumnOrigins origins;
    for (const TRsetColumn& c : columns) {
      if (c.Handle != 0) {
        // The clone keeps the source column's type and width, and SetOrigin ties it to relation
        // and column. The source definition itself belongs to the relation and is left alone.
        auto def = Rel(static_cast<int16_t>(c.Handle)).GetColumnDef(c.Column).Clone();
        def->SetOrigin(c.Handle, c.Column);
        defs.push_back(std::move(def));
        // A stored column gets a default origin as a placeholder, so that defs and origins have
        // one entry per column and the same index means the same column in both.
        origins.push_back(std::make_unique<TCvdColumnOrigin>());
      } else {
        // Computed columns are nullable integers whatever their SQL, so a test may only use
        // expressions that give a whole number or NULL.
        defs.push_back(TCvdColumnDef::CreateForType(ctLongInt, c.Name, kcfNullable));
        origins.push_back(std::make_unique<TCvdColumnOrigin>(
            TCvdColumnOrigin::kComputed, std::make_unique<TCvdSqlCalculation>(&Services(), c.Sql)));
      }
    }
    result->SetColumns(std::move(defs), std::move(origins));
    result->SetDbContext(std::move(context));
    return result;
  }

  // A plan over the result's context: one relation, or Kunden joined with
  // Auftrag by Id = KundeId with Kind.
  void RsetPlan(TCvdResultSet& result, int kind = -1) {
    auto plan = std::make_unique<TCvdQueryExecutionPlan>(*session_);
    // Plan and result share one context and therefore the same accessors. The context must have
    // been set on the result before, as RsetMake does.
    plan->SetContext(result.GetDbContext());
    TCvdDbContext& context = *result.GetDbContext();
    plan->AddRelation(context.GetAccessorAt(0)->RelationHandle());
    // Kind 1 delivers matching pairs only: six customers with five orders between two of them give
    // five rows. Kind 2 also keeps a customer without an order. Either needs Kunden as the first
    // accessor and Auftrag as the second, since the key columns are fixed below.
    if (kind >= 0) {
      plan->AddRelation(context.GetAccessorAt(1)->RelationHandle());
      TCvdIndexFields masterKey{}, detailKey{};
      // Both keys have a single entry at position 1, and both name ctLongInt, so Id and KundeId
      // are compared as the same type.
      index_fields::SetEntry(masterKey, 1, kId, 5, static_cast<uint8_t>(ctLongInt));
      index_fields::SetEntry(detailKey, 1, kKundeId, 5, static_cast<uint8_t>(ctLongInt));
      plan->AddJoin(static_cast<uint8_t>(kind), static_cast<uint16_t>(auftrag_), masterKey,
                    detailKey, static_cast<uint16_t>(kunden_));
    }
    // The plan is opened while it is still held here; the next line gives it to the result and
    // leaves the local pointer empty.
    plan->Open();
    result.SetPlan(std::move(plan));
  }

  // Column Column of every row as text ("NULL" for NULL).
  std::vector<std::string> RsetColumnTexts(TCvdResultSet& result, int column) {
    std::vector<std::string> texts;
    // Rows are numbered from 1 and share this one buffer. A failed read is reported but still adds
    // a text, so the list has as many entries as the result has rows.
    std::vector<uint8_t> record(result.GetRecordSize());
    for (int32_t row = 1; row <= result.GetRecordCount(); ++row) {
      EXPECT_EQ(result.ReadRecord(row, record.data()), 0);
      TCvdVariant value;
      result.GetValue(record.data(), column, value);
      std::string text = "NULL";
      if (!VariantIsNull(value)) VariantToString(value, text);
      texts.push_back(text);
    }
    return texts;
  }

  int16_t kunden_ = 0;
  int16_t auftrag_ = 0;
};

using RsetTexts = std::vector<std::string>;

TEST_F(ResultSetTest, AnUnopenedResultHasNoRowsAndRowNumbersOutsideTheRowsAreRefused) {
  auto result = RsetMake({kunden_}, {{kunden_, kId}, {kunden_, kName}});
  EXPECT_EQ(result->GetRecordCount(), 0);
  EXPECT_FALSE(result->IsOpen());
  EXPECT_EQ(result->FirstRecordNo(), -kErrRecordNotFound);
  EXPECT_EQ(result->LastRecordNo(), -kErrRecordNotFound);
  // Asking for a row's record number outside the rows answers a plain -1, not the negated error
  // code that the calls around it give.
  EXPECT_EQ(result->RowRecordNumber(1), -1);
  std::vector<uint8_t> record(result->GetRecordSize());
  EXPECT_EQ(result->ReadRecord(1, record.data()), -kErrRecordNotFound);
  EXPECT_TRUE(result->IsQueryResult());
  EXPECT_EQ(result->GetLevel(), 5);
  // The columns lie one after another.
  EXPECT_EQ(result->ColumnOffset(2), result->ColumnSize(1));
  // The record is exactly the sum of its columns, with no header and no room for flags beside
  // them.
  EXPECT_EQ(result->GetRecordSize(), result->ColumnSize(1) + result->ColumnSize(2));
}

TEST_F(ResultSetTest, ColumnsAreFoundByNumberNameAndTableQualifiedName) {
  auto result =
      RsetMake({kunden_, auftrag_},
               {{kunden_, kId}, {kunden_, kName}, {auftrag_, kBetrag}, {u"Betrag * 2", "Doppelt"}});
  // Column 0 means not found. Numbers work with or without the dollar sign and must lie within the
  // four columns, and names ignore case. A table prefix must fit a stored column, so auftrag.name
  // fails, but a computed column is found under Kunden as well.
  struct {
    const char* Name;
    int16_t Column;
  } const cases[] = {
      {"$2", 2},
      {"2", 2},
      {"4", 4},
      {"5", 0},
      {"0", 0},
      {"Name", 2},
      {"name", 2},
      {"kunden.name", 2},
      {"KUNDEN.Id", 1},
      {"auftrag.name", 0},
      {"Auftrag.Betrag", 3},
      {"Doppelt", 4},
      {"Kunden.Doppelt", 4},
      {"Nichts", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(result->FindColumn(c.Name), c.Column) << c.Name;

  uint16_t handle = 0, source = 0;
  // ColumnSource answers 1 for a stored column with its relation and source column, 0 for a
  // computed one with handle 0 and its own number in the result, and -10 for a number past the
  // last column.
  EXPECT_EQ(result->ColumnSource(3, handle, source), 1);
  EXPECT_EQ(handle, auftrag_);
  EXPECT_EQ(source, kBetrag);
  EXPECT_EQ(result->ColumnSource(4, handle, source), 0);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(source, 4);
  EXPECT_EQ(result->ColumnSource(5, handle, source), -10);
  std::string table, column;
  EXPECT_EQ(result->GetColumnOrigin(9, table, column), -kErrColumnNotFound);
  EXPECT_EQ(result->GetColumnOrigin(4, table, column), 0);
  EXPECT_EQ(table, "");
  std::string name;
  result->GetColumnName(2, name);
  EXPECT_EQ(name, "Kunden.Name");
  // A computed column has no name of the form table and column, so this comes back empty although
  // FindColumn finds it as Doppelt.
  result->GetColumnName(4, name);
  EXPECT_EQ(name, "");
}

TEST_F(ResultSetTest, OperationsAQueryResultCannotDoRaiseTheLevelError) {
  auto result = RsetMake({kunden_}, {{kunden_, kId}});
  TCvdResultSet& r = *result;
  std::vector<uint8_t> record(8);
  std::u16string text;
  // Each call is wrapped on its own, so that one raising does not keep the others from being
  // tried.
  const std::function<void()> calls[] = {
      [&] { r.SetupIndex(0, "x"); },
      [&] { r.RemoveIndex(0); },
      [&] { r.DiscardBuffers(); },
      [&] { r.AssignAutoInc(record.data()); },
      [&] { r.AdjustAutoInc(record.data()); },
      [&] { r.GetIdText(1, text); },
      [&] {
        TCvdFulltextResult found("x", u"x", 0);
        r.FullTextSearch(u"i", u"x", 0, 0, found);
      },
      [&] { r.GetLockInfo(); },
      [&] { r.TryBeginRead(); },
      [&] { r.Reload(0, 0, 0); },
  };
  // The lambdas have no names, so the index is printed on failure: 6, for example, is the
  // full-text search. Keep that in mind when inserting a call.
  for (size_t i = 0; i < std::size(calls); ++i)
    EXPECT_EQ(test_support::RaisedCode(calls[i]), kErrLevelUnsupported) << i;
}

TEST_F(ResultSetTest, AQueryResultHasNoIndexesAutoIncCounterOrSharedFilesOfItsOwn) {
  auto result = RsetMake({kunden_}, {{kunden_, kId}});
  TCvdResultSet& r = *result;
  // These three parts are null for a query result, so code that works on any relation must test
  // them before use. Store, Blobs and Locking below are present even before the result is opened.
  EXPECT_EQ(r.Indexes(), nullptr);
  EXPECT_EQ(r.AutoIncValues(), nullptr);
  EXPECT_EQ(r.SharedFiles(), nullptr);
  EXPECT_NE(r.Store(), nullptr);
  EXPECT_NE(r.Blobs(), nullptr);
  EXPECT_NE(r.Locking(), nullptr);
  // The questions whose answer is "none" get it, as before.
  EXPECT_EQ(r.GetIndex(0), nullptr);
  EXPECT_EQ(r.GetLastIndexNo(), -1);
  EXPECT_EQ(r.CheckIndexes(r), 0);
  EXPECT_EQ(r.FindFullTextIndex("x"), 0);
  EXPECT_EQ(r.GetIndexPageSize(), 100000);
  EXPECT_EQ(r.GetNextAutoInc(), 0);
  // Only asking about indexes gets an answer; trying to add one raises the level error.
  EXPECT_EQ(test_support::RaisedCode([&] { r.AddIndex("x"); }), kErrLevelUnsupported);
}

TEST_F(ResultSetTest, AnOrderedResultDeliversItsRowsInKeyOrderAndAnUnorderedOneInPlanOrder) {
  const std::pair<int, const char*> kunden[] = {
      {1, "Meier"}, {2, "Abel"}, {3, "Zander"}, {4, "Kern"}, {5, "Abel"}};
  for (const auto& [id, name] : kunden) ASSERT_NO_FATAL_FAILURE(AddKunde(id, name));
  // Limit 0 means no limit. The limit applies after sorting: -Name with limit 2 gives Zander and
  // Meier, ids 3 and 1, where cutting first would have left Meier and Abel. Equal names keep the
  // plan's order in a descending sort too, hence 2 before 5.
  struct {
    const char* Order;
    int32_t Limit;
    RsetTexts Ids;
  } const cases[] = {
      {"", 0, {"1", "2", "3", "4", "5"}},
      {"Name", 0, {"2", "5", "4", "1", "3"}},  // equal names keep the plan's order
      {"-Name", 0, {"3", "1", "4", "2", "5"}},
      {"Kunden.Name, -Id", 0, {"5", "2", "4", "1", "3"}},
      {"", 2, {"1", "2"}},
      {"-Name", 2, {"3", "1"}},
  };
  for (const auto& c : cases) {
    auto result = RsetMake({kunden_}, {{kunden_, kId}, {kunden_, kName}});
    RsetPlan(*result);
    ASSERT_EQ(result->SetOrder(c.Order), 0) << c.Order;
    result->SetRowLimit(c.Limit);
    ASSERT_EQ(result->Open(false), 0);
    ASSERT_EQ(result->Fill(), 0) << c.Order;
    EXPECT_EQ(RsetColumnTexts(*result, 1), c.Ids) << c.Order << " limit " << c.Limit;
    // A second execution starts afresh.
    ASSERT_EQ(result->Fill(), 0);
    // Rows added to those of the first run would show here as a doubled count, 10 instead of 5 in
    // the unlimited cases.
    EXPECT_EQ(result->GetRecordCount(), static_cast<int32_t>(c.Ids.size()));
  }
}

TEST_F(ResultSetTest, AnAccessorOnARegisteredResultReadsItsRowsInTheResultsOrder) {
  for (const auto& [id, name] : {std::pair{1, "Meier"}, {2, "Abel"}, {3, "Zander"}})
    ASSERT_NO_FATAL_FAILURE(AddKunde(id, name));
  auto owned = RsetMake({kunden_}, {{kunden_, kName}, {u"Id * 10", "Zehn"}});
  RsetPlan(*owned);
  // The session takes ownership in the next statement. This reference stays good because only the
  // owner changes, not the object.
  TCvdResultSet& result = *owned;
  const int16_t handle = session_->AddRelation(std::move(owned));
  ASSERT_GT(handle, 0);
  // A result keeps no files: no stored table, none for the session.
  EXPECT_EQ(result.StoredTable(), nullptr);
  EXPECT_EQ(session_->TableOf(handle), nullptr);
  // Once the session knows the result, a bare name means its own column.
  ASSERT_EQ(result.SetOrder("-Zehn"), 0);
  // The key entry holds the result's column number, 2 for Zehn, with the bit 0x8000 set for
  // descending order.
  EXPECT_EQ(index_fields::RawColumn(result.OrderKey(), 1), 2 | 0x8000);
  ASSERT_EQ(result.Open(false), 0);
  ASSERT_EQ(result.Fill(), 0);
  TCvdAccessor& reader = *session_->GetAccessor(handle);
  RsetTexts names;
  for (int16_t r = reader.First(); r == 0; r = reader.Next()) {
    std::string text;
    ASSERT_EQ(reader.GetAsString(1, text), 1);
    names.push_back(text);
  }
  EXPECT_EQ(names, (RsetTexts{"Zander", "Abel", "Meier"}));
  // Each execution fills afresh and sees what the table holds now.
  ASSERT_NO_FATAL_FAILURE(AddKunde(4, "Kern"));
  // Kern has Id 4 and so Zehn 40, more than Zander's 30, which puts the new row first under the
  // order set earlier.
  ASSERT_EQ(result.Fill(), 0);
  EXPECT_EQ(RsetColumnTexts(result, 1), (RsetTexts{"Kern", "Zander", "Abel", "Meier"}));
}

TEST_F(ResultSetTest, AnOrderNamingNoColumnOfTheResultIsRefused) {
  ASSERT_NO_FATAL_FAILURE(AddKunde(1, "Meier"));
  // Kunden does have a Name, but this result does not carry it, and an order can only use the
  // result's own columns.
  auto result = RsetMake({kunden_}, {{kunden_, kId}});
  EXPECT_EQ(result->SetOrder("Name"), -kErrUnknownIdentifier);
  EXPECT_EQ(Services().ErrorCode(), -kErrUnknownIdentifier);
  EXPECT_EQ(Services().ErrorText(), "Name");
  // An empty order is valid and leaves a key without entries, which reads as column 0 at position
  // 1.
  EXPECT_EQ(result->SetOrder(""), 0);
  EXPECT_EQ(index_fields::RawColumn(result->OrderKey(), 1), 0);
}

TEST_F(ResultSetTest, ALeftJoinRowWithoutPartnerReadsNullFromTheMissingSide) {
  ASSERT_NO_FATAL_FAILURE(AddKunde(1, "Meier"));
  ASSERT_NO_FATAL_FAILURE(AddKunde(2, "Abel"));
  ASSERT_NO_FATAL_FAILURE(AddKunde(3, "Zander"));
  ASSERT_NO_FATAL_FAILURE(AddAuftrag(1, 10));
  ASSERT_NO_FATAL_FAILURE(AddAuftrag(3, 30));
  // An amount of 0 is needed to tell a real zero from a missing partner. It is appended last, so
  // Meier's rows keep the sequence 10, 0 when sorted by name.
  ASSERT_NO_FATAL_FAILURE(AddAuftrag(1, 0));
  auto result = RsetMake({kunden_, auftrag_},
                         {{kunden_, kName}, {auftrag_, kBetrag}, {u"Betrag + 1", "Plus"}});
  RsetPlan(*result, 2);
  ASSERT_EQ(result->SetOrder("Name"), 0);
  ASSERT_EQ(result->Open(false), 0);
  ASSERT_EQ(result->Fill(), 0);
  EXPECT_EQ(RsetColumnTexts(*result, 1), (RsetTexts{"Abel", "Meier", "Meier", "Zander"}));
  // Abel has no order: no record for Auftrag, and NULL (not 0) for its
  // column and for what is computed from it; a real 0 stays 0.
  EXPECT_LT(result->RowRecordNumberAt(1, 1), 1);
  EXPECT_EQ(RsetColumnTexts(*result, 2), (RsetTexts{"NULL", "10", "0", "30"}));
  EXPECT_EQ(RsetColumnTexts(*result, 3), (RsetTexts{"NULL", "11", "1", "31"}));
}

TEST_F(ResultSetTest, AColumnOfTheSourcesTypeAndWidthIsCopiedAsItIsAnOtherOneByValue) {
  ASSERT_NO_FATAL_FAILURE(AddKunde(7, "Meier"));
  ASSERT_NO_FATAL_FAILURE(AddKunde(-3, ""));
  // Kunde -3 without a name: NULL, which both ways of copying keep.
  TCvdAccessor& a = *session_->GetAccessor(kunden_);
  ASSERT_EQ(a.GotoRecord(2), 0);
  ASSERT_EQ(a.Edit(), 0);
  // The true marks the value as NULL; the empty text beside it does not count. Record 2 already
  // had an empty name, which is not the same thing.
  Rel(kunden_).PutStringValue(a.GetRecordBuffer(), kName, true, "");
  ASSERT_EQ(a.Post(), 0);
  auto result = RsetMake({kunden_}, {{kunden_, kId}, {kunden_, kId}, {kunden_, kName}, {kunden_, kName}});
  // Columns 2 and 4 differ from their source (a float, a string of 80).
  std::vector<std::unique_ptr<TCvdColumnDef>> defs;
  // The definitions belong to the result, so they are cloned before two of them are replaced and
  // the whole set is handed back.
  for (int c = 1; c <= 4; ++c) defs.push_back(result->GetColumnDef(c).Clone());
  defs[1] = TCvdColumnDef::CreateForType(ctFloat, "IdAlsZahl", kcfNullable);
  defs[3] = TCvdColumnDef::CreateForType(ctString, "NameLang", kcfNullable);
  // A definition made by CreateForType knows no source. Without an origin, columns 2 and 4 would
  // not be tied to Id and Name of Kunden.
  defs[1]->SetOrigin(static_cast<uint16_t>(kunden_), kId);
  defs[3]->SetOrigin(static_cast<uint16_t>(kunden_), kName);
  for (int c : {0, 2}) defs[static_cast<size_t>(c)]->SetOrigin(static_cast<uint16_t>(kunden_), c == 0 ? kId : kName);
  // An empty origin list will do here because no column is computed.
  result->SetColumns(std::move(defs), TCvdColumnOrigins{});
  RsetPlan(*result);
  ASSERT_EQ(result->Open(false), 0);
  ASSERT_EQ(result->Fill(), 0);
  // Makes sure the float definition is really in force, as otherwise the texts below would be
  // those of a plain copy and prove nothing about conversion.
  ASSERT_EQ(result->GetColumnDef(2).Type(), ctFloat);
  EXPECT_EQ(RsetColumnTexts(*result, 1), (RsetTexts{"7", "-3"}));
  EXPECT_EQ(RsetColumnTexts(*result, 2), (RsetTexts{"7", "-3"}));
  EXPECT_EQ(RsetColumnTexts(*result, 3), (RsetTexts{"Meier", "NULL"}));
  EXPECT_EQ(RsetColumnTexts(*result, 4), (RsetTexts{"Meier", "NULL"}));
  // New definitions are taken at once: the same columns, swapped.
  std::vector<std::unique_ptr<TCvdColumnDef>> swapped;
  swapped.push_back(Rel(kunden_).GetColumnDef(kName).Clone());
  swapped.back()->SetOrigin(static_cast<uint16_t>(kunden_), kName);
  swapped.push_back(Rel(kunden_).GetColumnDef(kId).Clone());
  swapped.back()->SetOrigin(static_cast<uint16_t>(kunden_), kId);
  result->SetColumns(std::move(swapped), TCvdColumnOrigins{});
  // Filled again without another Open. Column 1 was an integer and is now a string, so a way of
  // copying kept from the first Fill would give wrong values here.
  ASSERT_EQ(result->Fill(), 0);
  EXPECT_EQ(RsetColumnTexts(*result, 1), (RsetTexts{"Meier", "NULL"}));
  EXPECT_EQ(RsetColumnTexts(*result, 2), (RsetTexts{"7", "-3"}));
}

TEST_F(ResultSetTest, AnAccessorFollowsItsHandleWhenTheRelationUnderItGoesOrIsReplaced) {
  ASSERT_NO_FATAL_FAILURE(AddKunde(7, "Meier"));
  auto accessor = std::make_unique<TCvdAccessor>(Services(), "kept", static_cast<uint16_t>(kunden_));
  EXPECT_EQ(&accessor->GetRelation(), &Rel(kunden_));
  // The accessor stands on a record before the handle is released, so the refusal of Next below
  // concerns an accessor already in use.
  ASSERT_EQ(accessor->First(), 0);
  session_->ReleaseHandle(kunden_);
  // Nothing under the handle: refused, never the freed relation.
  EXPECT_EQ(test_support::RaisedCode([&] { accessor->GetRelation(); }), kErrTableNotFound);
  EXPECT_EQ(test_support::RaisedCode([&] { accessor->Next(); }), kErrTableNotFound);
  // The next table opened takes the lowest free handle: the same one.
  const int16_t lager = RsetTable("Lager", {RsetField("Fach", ctLongInt)});
  // The checks that follow only mean something if the handle is really reused, so a different one
  // ends the test here. From now on kunden_ names Lager.
  ASSERT_EQ(lager, kunden_);
  EXPECT_EQ(&accessor->GetRelation(), &Rel(lager));
  EXPECT_EQ(accessor->GetRelation().ColumnCount(), 1);
  EXPECT_EQ(accessor->GetRelation().Name(), "Lager");
}

TEST_F(ResultSetTest, DeletingARowRemovesTheRecordAndRowsFollowTheRecordMovedIntoTheHole) {
  for (int id = 1; id <= 5; ++id) ASSERT_NO_FATAL_FAILURE(AddKunde(id, "K" + std::to_string(id)));
  auto result = RsetMake({kunden_}, {{kunden_, kId}, {kunden_, kName}});
  RsetPlan(*result);
  ASSERT_EQ(result->Open(false), 0);
  ASSERT_EQ(result->Fill(), 0);
  std::vector<uint8_t> record(result->GetRecordSize());
  // The second argument is a row number. Without an order, row 3 is also record 3.
  ASSERT_EQ(result->DeleteRecord(record.data(), 3), 0);
  EXPECT_EQ(Rel(kunden_).GetRecordCount(), 4);
  EXPECT_EQ(result->GetRecordCount(), 4);
  // Record 5 moved into record 3's place; its row now names 3.
  EXPECT_EQ(result->RowRecordNumber(4), 3);
  // The rows keep their sequence although the records moved: the row of Id 5 is still last, now
  // reading record 3. Had it kept record 5, it would point past the four records left.
  EXPECT_EQ(RsetColumnTexts(*result, 1), (RsetTexts{"1", "2", "4", "5"}));
  EXPECT_EQ(result->DeleteRecord(record.data(), 9), -kErrRecordNotFound);
}

TEST_F(ResultSetTest, RowsFollowManyDeletesMadeThroughTheTable) {
  const int count = 1000;
  ASSERT_EQ(Rel(kunden_).BeginWrite(), 0);
  for (int id = 1; id <= count; ++id) ASSERT_NO_FATAL_FAILURE(AddKunde(id, "K"));
  Rel(kunden_).EndWrite();
  auto result = RsetMake({kunden_}, {{kunden_, kId}});
  RsetPlan(*result);
  ASSERT_EQ(result->SetOrder("-Id"), 0);
  ASSERT_EQ(result->Open(false), 0);
  ASSERT_EQ(result->Fill(), 0);
  // Every odd Id goes through another accessor, record by record.
  TCvdAccessor& other = *session_->GetAccessor(kunden_);
  ASSERT_EQ(Rel(kunden_).BeginWrite(), 0);
  // Runs from the last record down because a delete moves the last record into the hole. Deleting
  // record 999 of 1000 brings record 1000 there, which was already looked at; running upward would
  // skip the moved one.
  for (int32_t recordNo = Rel(kunden_).GetRecordCount(); recordNo >= 1; --recordNo) {
    ASSERT_EQ(other.GotoRecord(recordNo), 0);
    TCvdVariant id;
    ASSERT_EQ(other.GetFieldValue(kId, id), 0);
    if (id.AsInteger() % 2 == 1) {
      ASSERT_EQ(other.Delete(), 0);
    }
  }
  Rel(kunden_).EndWrite();
  // The result was not filled again and no delete went through it, yet its rows have shrunk from
  // 1000 to the 500 even ids.
  ASSERT_EQ(result->GetRecordCount(), count / 2);
  RsetTexts expected;
  for (int id = count; id >= 2; id -= 2) expected.push_back(std::to_string(id));
  EXPECT_EQ(RsetColumnTexts(*result, 1), expected);
}

TEST_F(ResultSetTest, DeleteAllRemovesEachRecordOfTheRowsOnceAndNothingElse) {
  // A join repeats a customer per order: deleting it twice would delete the
  // record that moved into its place.
  for (int id = 1; id <= 6; ++id) ASSERT_NO_FATAL_FAILURE(AddKunde(id, "K" + std::to_string(id)));
  for (const int id : {2, 2, 2, 5, 5}) ASSERT_NO_FATAL_FAILURE(AddAuftrag(id, id * 10));
  auto result = RsetMake({kunden_, auftrag_}, {{kunden_, kId}, {auftrag_, kBetrag}});
  RsetPlan(*result, 1);
  ASSERT_EQ(result->Open(false), 0);
  ASSERT_EQ(result->Fill(), 0);
  ASSERT_EQ(result->GetRecordCount(), 5);
  // The answer counts deleted records, not rows: five rows name only customers 2 and 5.
  EXPECT_EQ(result->DeleteAll(), 2);
  EXPECT_EQ(result->GetRecordCount(), 0);
  auto rest = RsetMake({kunden_}, {{kunden_, kId}});
  RsetPlan(*rest);
  // Deletes move records, so the table's own sequence need no longer follow Id; sorting makes the
  // expected list independent of that.
  ASSERT_EQ(rest->SetOrder("Id"), 0);
  ASSERT_EQ(rest->Fill(), 0);
  EXPECT_EQ(RsetColumnTexts(*rest, 1), (RsetTexts{"1", "3", "4", "6"}));
  // The orders stay although their rows are gone, since a delete reaches only the first relation.
  EXPECT_EQ(Rel(auftrag_).GetRecordCount(), 5);
  // Nothing left to delete: 0, and a result whose table refuses deletes
  // answers the refusal.
  EXPECT_EQ(result->DeleteAll(), 0);
}

TEST_F(ResultSetTest, DeleteAllEmptiesALargeResult) {
  const int count = 10000;
  TCvdRelation& t = Rel(kunden_);
  ASSERT_EQ(t.BeginWrite(), 0);
  std::vector<uint8_t> record(t.GetRecordSize());
  for (int id = 1; id <= count; ++id) {
    // The one buffer serves all records and is reset each time, so nothing carries over from the
    // record before.
    t.InitRecord(record.data());
    t.PutIntegerValue(record.data(), kId, false, id);
    ASSERT_GT(t.AppendRecord(record.data()), 0);
  }
  t.EndWrite();
  auto result = RsetMake({kunden_}, {{kunden_, kId}});
  RsetPlan(*result);
  ASSERT_EQ(result->SetOrder("Id"), 0);
  ASSERT_EQ(result->Open(false), 0);
  ASSERT_EQ(result->Fill(), 0);
  ASSERT_EQ(result->GetRecordCount(), count);
  EXPECT_EQ(result->DeleteAll(), count);
  EXPECT_EQ(t.GetRecordCount(), 0);
  EXPECT_EQ(result->GetRecordCount(), 0);
}

TEST_F(ResultSetTest, WritesGoOnlyToTheFirstRelationsOwnColumns) {
  ASSERT_NO_FATAL_FAILURE(AddKunde(1, "Meier"));
  ASSERT_NO_FATAL_FAILURE(AddAuftrag(1, 10));
  // Betrag is column 2 of Auftrag, as Name is of Kunden.
  auto result = RsetMake({kunden_, auftrag_}, {{auftrag_, kBetrag}, {kunden_, kName}});
  RsetPlan(*result, 1);
  ASSERT_EQ(result->Open(false), 0);
  ASSERT_EQ(result->Fill(), 0);
  ASSERT_EQ(result->GetRecordCount(), 1);
  // ModifyRecord takes the record as it was read beside the changed one, so two buffers are kept
  // and the changes go into the copy.
  std::vector<uint8_t> old(result->GetRecordSize()), changed(result->GetRecordSize());
  ASSERT_EQ(result->ReadRecord(1, old.data()), 0);
  changed = old;
  result->PutIntegerValue(changed.data(), 1, false, 99);
  result->PutStringValue(changed.data(), 2, false, "Neu");
  ASSERT_EQ(result->BeginWrite(), 0);
  ASSERT_EQ(result->ModifyRecord(changed.data(), old.data(), 1), 0);
  result->EndWrite();
  EXPECT_EQ(RsetColumnTexts(*result, 2), (RsetTexts{"Neu"}));
  // The 99 was dropped without an error: ModifyRecord answered 0 and Auftrag still holds 10. Going
  // by the source column number alone would have put it into Name, which is column 2 as well.
  EXPECT_EQ(RsetColumnTexts(*result, 1), (RsetTexts{"10"}));

  // An append through the result adds a first-relation record and a row.
  std::vector<uint8_t> fresh(result->GetRecordSize());
  ASSERT_EQ(result->InitRecord(fresh.data()), 0);
  result->PutStringValue(fresh.data(), 2, false, "Abel");
  result->PutIntegerValue(fresh.data(), 1, false, 77);
  ASSERT_EQ(result->BeginWrite(), 0);
  // The new row is the second one of the result. The 77 for Betrag is ignored as in the change
  // above, so Auftrag gets no record.
  EXPECT_EQ(result->AppendRecord(fresh.data()), 2);
  result->EndWrite();
  EXPECT_EQ(Rel(kunden_).GetRecordCount(), 2);
  EXPECT_EQ(Rel(auftrag_).GetRecordCount(), 1);
  // The appended row stands at the end although its customer has no order, so it was added to the
  // rows directly and not found by the join.
  EXPECT_EQ(RsetColumnTexts(*result, 2), (RsetTexts{"Neu", "Abel"}));
}

TEST_F(ResultSetTest, MemosAreReadThroughTheirSourceRelation) {
  ASSERT_NO_FATAL_FAILURE(AddKunde(1, "Meier", "erste Notiz"));
  ASSERT_NO_FATAL_FAILURE(AddKunde(2, "Abel", "zweite"));
  auto result = RsetMake({kunden_}, {{kunden_, kName}, {kunden_, kNotiz}});
  RsetPlan(*result);
  ASSERT_EQ(result->SetOrder("Name"), 0);
  ASSERT_EQ(result->Open(false), 0);
  ASSERT_EQ(result->Fill(), 0);
  std::vector<uint8_t> record(result->GetRecordSize());
  // Sorted by name, Abel comes before Meier, so the memos appear in the reverse of the order they
  // were written.
  const char* expected[] = {"zweite", "erste Notiz"};
  for (int32_t row = 1; row <= 2; ++row) {
    ASSERT_EQ(result->ReadRecord(row, record.data()), 0);
    std::string text;
    // Memos are addressed by the result's column number, 2 here, although Notiz is column 3 of
    // Kunden.
    ASSERT_EQ(result->ReadMemoOf(record.data(), 2, text, false, 1000), 0);
    EXPECT_EQ(text, expected[row - 1]);
    EXPECT_EQ(result->GetMemoSizeOf(record.data(), 2), static_cast<int32_t>(text.size()));
  }
  // A memo written through the result lands in the first relation.
  ASSERT_EQ(result->ReadRecord(1, record.data()), 0);
  std::vector<uint8_t> old = record;
  ASSERT_EQ(result->BeginWrite(), 0);
  // Record and old are equal, so the memo entry is the only change. It too names the result's
  // column 2.
  ASSERT_EQ(result->ModifyRecord(record.data(), old.data(), 1, {{2, "geändert", u""}}), 0);
  result->EndWrite();
  // The record is read again before its memo, so that the text comes from the row as it now stands
  // and not from the buffer used for writing.
  ASSERT_EQ(result->ReadRecord(1, record.data()), 0);
  std::string text;
  ASSERT_EQ(result->ReadMemoOf(record.data(), 2, text, false, 1000), 0);
  EXPECT_EQ(text, "geändert");
}

}  // namespace
}  // namespace cvd::test
