// The SQL dialect of tables' expressions (dialect 1): calculations (column
// defaults, computed columns) and conditions (checks, filters) written in
// SQL, compiled with the SQL parser into an expression tree or a search
// condition, prepared against the solver's current database context and
// evaluated there.
//
// Binding: a bare column name means a column of the relation being
// prepared whenever that relation has it; only names it lacks (qualified
// names, columns reached through links) are looked up among the other
// relations of the context. An expression of a table so never reads
// another table's column of the same name.
//
// Rebinding: a tree reads its columns through the accessors it was bound
// to. When it is evaluated in a context that holds other accessors for
// those relations (another context became the solver's, or the old one let
// its accessors go), it is bound again there first, so it never reads a
// stale or freed accessor.
//
// Options: calculations prepare with the prefix comparison of a trailing
// "*" («Name = 'Mei*'» is true for «Meier»); conditions, and calculations
// made for the columns of a query's result, compare exactly.
//
// States: created (no tree, prepared handle 0) -> Prepare parses and
// binds -> Evaluate any number of times -> Unprepare drops the tree.
// Failures leave as ECvdEngine: syntax errors as ESqlParser, binding and
// type errors from the tree, a condition without a tree as error 7 with
// its text, a calculation without one as error 161 with its text.
//
// Thread-safety: an object belongs to one session, on that session's
// thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/schema/relation_set.h"
#include "engine/storage/access/db_context.h"

namespace cvd {

class TCvdExpression;
class TCvdSearchCondition;

// The accessors a bound tree reads, by relation handle.
struct TCvdSqlBinding {
  uint16_t Handle = 0;
  const TCvdAccessor* Accessor = nullptr;
};
using TCvdSqlBindings = std::vector<TCvdSqlBinding>;

class TCvdSqlCalculation final : public TCvdContextCalculation {
 public:
  // QueryColumn: a column of a query's result, whose comparisons follow
  // the query's own rule (exact, as in its WHERE), not a table's "*".
  TCvdSqlCalculation(TCvdServices* services, std::u16string text, bool queryColumn = false);
  ~TCvdSqlCalculation() override;

  bool IsSql() const override { return true; }
  void Unprepare() override;

  // The tree of the last Prepare; nullptr when not compiled.
  TCvdExpression* Expression() const noexcept { return expression_.get(); }
  // The relations of the context the tree was bound in.
  const TCvdRelationSet& HandleSet() const noexcept { return handleSet_; }

 protected:
  void Compile(TCvdDbContext& context) override;
  void EvaluateValue(TCvdDbContext& context, TCvdVariant& value) override;

 private:
  TCvdRelationSet handleSet_{};
  std::unique_ptr<TCvdExpression> expression_;
  // The relation the tree was compiled for, and what it reads.
  int16_t boundPrimary_ = 0;
  TCvdSqlBindings bindings_;
  bool queryColumn_ = false;
};

class TCvdSqlCondition final : public TCvdContextCondition {
 public:
  TCvdSqlCondition(TCvdServices* services, std::u16string text);
  ~TCvdSqlCondition() override;

  bool IsSql() const override { return true; }
  // Same text; a copy of the tree when compiled (it stays evaluable),
  // prepared handle 0.
  std::unique_ptr<TCvdCondition> Clone() const override;
  void Unprepare() override;

  TCvdSearchCondition* Condition() const noexcept { return condition_.get(); }

 protected:
  void Compile(TCvdDbContext& context) override;
  // Unknown counts as false.
  bool EvaluateInContext(TCvdDbContext& context) override;

 private:
  TCvdSqlCondition(const TCvdSqlCondition& source, CopyOf copy);

  std::unique_ptr<TCvdSearchCondition> condition_;
  int16_t boundPrimary_ = 0;
  TCvdSqlBindings bindings_;
};

// Puts the calculation and condition factories of dialect 1 into Registry,
// an engine's; doing it again is harmless.
void AddSqlDialect(TCvdDialectRegistry& registry);

}  // namespace cvd
