// A session with one level-4 table "T" whose rows cover every
// pair of NULL, 1 and 2 in the integer columns X and Y, with a text S, a
// Float F, a Date D and an enumeration E ("rot", "gelb", "blau") per row;
// and the helpers the SQL tests share:
// parse, prepare in the table's context and evaluate row by row.
// The fixture is a template on its shell: SqlTableTest
// (sql_table_fixture.h) runs it on the session double over real tables, the
// tests of SQL through a real session on their own shell.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/session/services.h"
#include "engine/foundation/time/date_time.h"
#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/sql/expr/condition.h"
#include "engine/sql/expr/expression_parser.h"
#include "engine/sql/expr/functions.h"
#include "engine/sql/expr/sql_dialect.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/testing/table/table_session.h"
#include "platform/os/text_codec.h"

namespace cvd::test {

using TOptInt = std::optional<int>;

struct TSqlTestRow {
  TOptInt X;
  TOptInt Y;
  std::optional<std::string> S;
  std::optional<double> F;
  int DayOffset;  // days after 1.1.2026
};

enum : uint16_t {
  kSqlColX = 1,
  kSqlColY = 2,
  kSqlColS = 3,
  kSqlColF = 4,
  kSqlColD = 5,
  kSqlColE = 6
};

inline std::vector<TSqlTestRow> SqlTestRows() {
  std::vector<TSqlTestRow> rows;
  const TOptInt values[] = {std::nullopt, 1, 2};
  const std::optional<std::string> texts[] = {std::nullopt, "50%", "500", "abc", "ABC",
                                              "Meier", "MEIER", "a_c%x", "", "xxaxx"};
  const std::optional<double> reals[] = {std::nullopt, 1.5, -2.25, 0.0};
  int i = 0;
  for (const TOptInt& x : values) {
    for (const TOptInt& y : values) {
      rows.push_back({x, y, texts[static_cast<size_t>(i) % std::size(texts)],
                      reals[static_cast<size_t>(i) % std::size(reals)], i * 40});
      ++i;
    }
  }
  // One more row for each text not yet used.
  for (size_t t = static_cast<size_t>(i); t < std::size(texts); ++t) {
    rows.push_back({1, 1, texts[t], 1.0, 7});
  }
  return rows;
}

// A value as the tests compare it: "NULL", a string's text (UTF-8), else
// the engine's text form.
inline std::string SqlDisplayText(const TCvdVariant& v) {
  if (VariantIsNull(v)) return "NULL";
  if (v.ValueType() == mtString) return os::WideToUtf8(v.Text());
  std::string s;
  VariantToString(v, s);
  return s;
}

// Shell: a fixture with dir_ and a session_ that opens tables by name.
template <class Shell>
class TSqlTableTestOn : public Shell {
 protected:
  using Shell::dir_;
  using Shell::session_;
  static constexpr uint16_t kNullable = kcfNullable | kcfNullIndicator;

  void SetUp() override {
    // Level-5 tables keep their expressions in SQL, as in a session (whose
    // engine has the SQL dialect already).
    if constexpr (requires { this->engine_.Dialects(); }) AddSqlDialect(this->engine_.Dialects());
    Shell::SetUp();
    if (this->HasFatalFailure()) return;
    {
      TTableSession maker(dir_.EngineName(), 7811);
      ASSERT_EQ(maker.Create("T.dat", 4,
                             {{"X", ctLongInt, 0, kNullable, ""},
                              {"Y", ctLongInt, 0, kNullable, ""},
                              {"S", ctString, 20, kNullable, ""},
                              {"F", ctFloat, 0, kNullable, ""},
                              {"D", ctDate, 0, 0, ""},
                              {"E", ctEnum, 0, 0, "rot,gelb,blau"}}),
                0);
    }
    table_ = session_->OpenTableRelation("T.dat", u"", 0x0F, true, false, false);
    ASSERT_GT(table_, 0);
    rows = SqlTestRows();
    TCvdRelation& t = *session_->GetRelation(table_);
    std::vector<uint8_t> record(t.GetRecordSize());
    ASSERT_EQ(t.BeginWrite(), 0);
    const TCvdDayNumber firstDay = DateToDayNumber(EncodeDatePacked(2026, 1, 1));
    for (const TSqlTestRow& r : rows) {
      t.InitRecord(record.data());
      t.PutIntegerValue(record.data(), kSqlColX, !r.X, r.X.value_or(0));
      t.PutIntegerValue(record.data(), kSqlColY, !r.Y, r.Y.value_or(0));
      t.PutStringValue(record.data(), kSqlColS, !r.S, r.S.value_or(""));
      ASSERT_EQ(t.PutFloatValue(record.data(), kSqlColF, !r.F, r.F.value_or(0)), 0);
      t.PutIntegerValue(record.data(), kSqlColD, false,
                        DayNumberToDate(static_cast<TCvdDayNumber>(firstDay + r.DayOffset)));
      t.PutByteValue(record.data(), kSqlColE, false, static_cast<uint8_t>(r.DayOffset % 3 + 1));
      ASSERT_GT(t.AppendRecord(record.data()), 0);
    }
    t.EndWrite();
    accessor_ = session_->GetAccessor(table_);
    context_ = std::make_unique<TCvdDbContext>(session_, *accessor_);
  }
  void TearDown() override {
    context_.reset();
    Shell::TearDown();
  }

  std::unique_ptr<TCvdExpression> Expr(std::u16string_view text, uint8_t options = 0) {
    auto e = ParseSqlExpressionText(std::u16string(text));
    SetParameterList(*e);
    e->Prepare(*context_, options, nullptr);
    return e;
  }
  std::unique_ptr<TCvdSearchCondition> Cond(std::u16string_view text, uint8_t options = 0) {
    auto c = ParseSqlConditionText(std::u16string(text));
    SetParameterList(*c);
    c->Prepare(*context_, options, nullptr);
    return c;
  }

  // The expression's value on the current rows.
  static TCvdVariant ValueOf(TCvdExpression& e) {
    TCvdVariant v;
    e.EvaluateTop(v);
    return v;
  }

  // Visits every row in record order (row index, as in `rows`).
  template <class Check>
  void ForEachRow(Check check) {
    TCvdRelationSet set{};
    IncludeHandle(set, static_cast<uint16_t>(table_));
    ASSERT_EQ(session_->BeginReadSet(set), 0);
    ASSERT_EQ(accessor_->First(), 0);
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(accessor_->RecordNo(), static_cast<int32_t>(i + 1));
      check(i);
      if (i + 1 < rows.size()) {
        ASSERT_EQ(accessor_->Next(), 0);
      }
    }
    ASSERT_EQ(session_->EndReadSet(set), 0);
  }

  // Every parameter below refers to the fixture's list.
  struct TParameterBinder final : TCvdSyntaxNodeVisitor {
    explicit TParameterBinder(TCvdSqlVariableList& list) : List(list) {}
    bool Visit(TCvdSyntaxNode& node) override {
      if (auto* f = dynamic_cast<TCvdSimpleFactor*>(&node)) f->SetParameterList(&List);
      return true;
    }
    TCvdSqlVariableList& List;
  };
  template <class Node>
  void SetParameterList(Node& node) {
    TParameterBinder binder(parameters);
    node.Accept(binder);
  }

  int16_t table_ = 0;
  TCvdAccessor* accessor_ = nullptr;
  std::unique_ptr<TCvdDbContext> context_;
  std::vector<TSqlTestRow> rows;
  TCvdSqlVariableList parameters;
};

}  // namespace cvd::test
