// Two engines side by side in one process: the real one and a small one
// with other registrations. Sessions of each work, and each session sees
// only its own engine's language and dialects.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/session/session_list.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/runtime/engine.h"
#include "engine/session/database/table_maker.h"
#include "engine/sql/expr/sql_dialect.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/definition_records.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/testing/test_dialect.h"

namespace cvd {
namespace {

// A session in the process's list, opened on Engine with its database in
// Directory.
class TEngineSession {
 public:
  TEngineSession(const TCvdEngineParts& engine, const std::string& directory) {
    auto owned = std::make_unique<TCvdLocalSession>();
    session_ = owned.get();
    handle_ = Sessions().Add(std::move(owned));
    opened_ = handle_ > 0 && session_->Open(static_cast<TCvdSessionHandle>(handle_), engine) == 0;
    if (opened_) session_->AttachDatabaseDirectory(directory);
  }
  ~TEngineSession() {
    if (handle_ > 0) Sessions().Remove(handle_);
  }
  TEngineSession(const TEngineSession&) = delete;
  TEngineSession& operator=(const TEngineSession&) = delete;

  bool Opened() const { return opened_; }
  TCvdLocalSession& operator*() { return *session_; }
  TCvdLocalSession* operator->() { return session_; }

 private:
  TCvdLocalSession* session_ = nullptr;
  int handle_ = 0;
  bool opened_ = false;
};

// A level-5 table "Werte" whose computed column 2 is Text; the handle of the
// open table with one record appended, or a negated error.
int16_t MakeComputedTable(TCvdLocalSession& session, const std::string& text) {
  TCvdFieldSpec nr;
  nr.Name = "Nr";
  nr.Type = ctLongInt;
  TCvdFieldSpec computed;
  computed.Name = "Wert";
  computed.Type = ctLongInt;
  computed.Flags = kcfComputed;
  computed.DefaultText = text;
  const std::vector<TCvdFieldSpec> columns{nr, computed};
  if (const int16_t r = CreateTable(session, "Werte", "*", kNoEncryption, u"", 5, 100000, columns,
                                    nullptr, nullptr, nullptr, true, nullptr);
      r < 0)
    return r;
  const int16_t handle =
      session.OpenTableRelation(TableFileName("Werte"), u"", 0x0F, true, false, false);
  if (handle < 0) return handle;
  TCvdRelation& table = *session.GetRelation(handle);
  std::vector<uint8_t> record(table.GetRecordSize());
  table.InitRecord(record.data());
  table.PutIntegerValue(record.data(), 1, false, 1);
  if (const int32_t r = table.AppendRecord(record.data()); r < 0) return static_cast<int16_t>(r);
  return handle;
}

int32_t StoredValue(TCvdLocalSession& session, int16_t handle) {
  TCvdRelation& table = *session.GetRelation(handle);
  std::vector<uint8_t> record(table.GetRecordSize());
  EXPECT_EQ(table.ReadRecord(1, record.data()), 0);
  int32_t value = 0;
  table.GetIntegerValue(record.data(), 2, value);
  return value;
}

TEST(TwoEngines, EachSessionWorksWithOnlyItsOwnEnginesRegistrations) {
  TCvdEngine real;
  // The other engine: no language (the inert one) and a test dialect as
  // dialect 1 in place of SQL.
  TCvdDialectRegistry testDialects;
  test_support::AddTestDialects(testDialects, nullptr, 5);
  TCvdEngineParts other;
  other.Add(testDialects);

  testing_support::TTempDirectory realDir;
  testing_support::TTempDirectory otherDir;
  TEngineSession a(real.Parts(), realDir.EngineName());
  TEngineSession b(other, otherDir.EngineName());
  ASSERT_TRUE(a.Opened());
  ASSERT_TRUE(b.Opened());
  EXPECT_EQ(a->Services().Engine(), &real.Parts());
  EXPECT_EQ(b->Services().Engine(), &other);

  // The language: the real symbol store only in the real engine's session.
  EXPECT_NE(a->Services().LanguagePart<TCvdLanguageVariables>(), nullptr);
  EXPECT_EQ(b->Services().LanguagePart<TCvdLanguageVariables>(), nullptr);
  EXPECT_EQ(&b->Services().LanguageFactory(), &NullLanguageFactory());

  // Both work: a level-5 computed column made, compiled and evaluated by
  // each engine's own dialect 1.
  const int16_t ha = MakeComputedTable(*a, "3 + 4");
  ASSERT_GT(ha, 0) << a->Services().ErrorText();
  const int16_t hb = MakeComputedTable(*b, "7");
  ASSERT_GT(hb, 0) << b->Services().ErrorText();
  EXPECT_EQ(StoredValue(*a, ha), 7);
  EXPECT_EQ(StoredValue(*b, hb), 7);
  const auto* realExpression = a->GetRelation(ha)->GetColumnDef(2).Expression();
  const auto* otherExpression = b->GetRelation(hb)->GetColumnDef(2).Expression();
  ASSERT_NE(realExpression, nullptr);
  ASSERT_NE(otherExpression, nullptr);
  EXPECT_NE(dynamic_cast<const TCvdSqlCalculation*>(realExpression), nullptr);
  EXPECT_EQ(dynamic_cast<const TCvdSqlCalculation*>(otherExpression), nullptr);

  // The same texts through the other engine's services: each gets its own
  // dialect's class; the other engine has no native dialect at all.
  auto sqlText = TCvdCalculation::CreateFromText(&a->Services(), u"7", 5);
  auto testText = TCvdCalculation::CreateFromText(&b->Services(), u"7", 5);
  ASSERT_NE(sqlText, nullptr);
  ASSERT_NE(testText, nullptr);
  EXPECT_NE(dynamic_cast<TCvdSqlCalculation*>(sqlText.get()), nullptr);
  EXPECT_EQ(dynamic_cast<TCvdSqlCalculation*>(testText.get()), nullptr);
  EXPECT_NE(TCvdCalculation::CreateFromText(&a->Services(), u"@1", 5), nullptr);
  TCvdDialectRegistry sqlOnly;
  AddSqlDialect(sqlOnly);
  TCvdEngineParts third;
  third.Add(sqlOnly);
  TEngineSession c(third, otherDir.EngineName());
  ASSERT_TRUE(c.Opened());
  EXPECT_EQ(TCvdCalculation::CreateFromText(&c->Services(), u"@1", 5), nullptr);
  EXPECT_NE(dynamic_cast<TCvdSqlCalculation*>(
                TCvdCalculation::CreateFromText(&c->Services(), u"1", 5).get()),
            nullptr);
}

}  // namespace
}  // namespace cvd
