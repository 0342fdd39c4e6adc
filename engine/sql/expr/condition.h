// SQL search conditions: an OR list (TCvdSearchCondition) of AND lists
// (TCvdBooleanTerm) of predicates (TCvdBooleanFactor).
//
// Truth values are three-valued with Kleene's rules throughout: AND is
// false as soon as one part is false, OR true as soon as one part is true,
// and unknown otherwise when a part is unknown; NOT leaves unknown alone.
// «x IN (NULL, 1)» with x = 2 is unknown, as is LIKE or HAS on a NULL.
//
// Relation levels: beside its truth an evaluation records, in the slot of
// the truth obtained, the relation position (plan position) up to which the
// records must stay the same for that truth to stay: the innermost
// relation a predicate read; for AND the level of the false part that
// decided, else the innermost of all parts; for OR the level of the true
// branch that decided, else the innermost of all branches. A row search
// may skip every row that keeps those records. 32767 (kNoRelationLevel)
// means the truth may change with any record (a subquery, a CASE).
// EvaluateLevel answers -1 for true, else the level of the truth obtained.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/sql/expr/expression.h"

namespace cvd {

class TCvdSearchCondition;

enum class TSqlTruth : uint8_t { False = 0, True = 1, Unknown = 2 };
using TSqlRelationLevels = std::array<uint16_t, 3>;
inline TSqlRelationLevels FreshRelationLevels() {
  return {kNoRelationLevel, kNoRelationLevel, kNoRelationLevel};
}

enum class TSqlPredicateKind : uint8_t {
  None = 0,
  IsNull = 1,
  IsNotNull = 2,
  Equal = 3,
  // Equal, and true for two NULLs: what «a = b OR (a IS NULL AND b IS
  // NULL)» simplifies to.
  EqualOrBothNull = 4,
  NotEqual = 5,
  Less = 6,
  LessEqual = 7,
  Greater = 8,
  GreaterEqual = 9,
  In = 10,
  Between = 11,
  Like = 12,
  Has = 13,
  Contains = 14,
  FullTextRank = 15,
  Exists = 16,
};

// Lookups by kind (bit 7 masked off): empty text / kind None where none.
std::u16string_view PredicateOperatorSqlText(uint8_t kind);
std::u16string_view PredicateOperatorNativeText(uint8_t kind);
uint8_t NegatedPredicateKind(uint8_t kind);
uint8_t SwappedPredicateKind(uint8_t kind);

class TCvdBooleanFactor : public TCvdSyntaxNode {
 public:
  TCvdBooleanFactor() = default;
  TCvdBooleanFactor(const TCvdBooleanFactor& source);
  ~TCvdBooleanFactor() override;

  virtual void Translate(std::u16string& text) const;
  virtual void GetSqlText(std::u16string& text) const;
  virtual void Evaluate(TSqlRelationLevels& levels, TSqlTruth& truth);
  virtual std::unique_ptr<TCvdBooleanFactor> Clone() const;
  virtual void ReplaceQualifier(std::u16string_view oldName, std::u16string_view newName);
  virtual void Prepare(TCvdDbContext& context, uint8_t options,
                       const TCvdOuterReferenceResolver* resolver);
  virtual void Simplify();
  void Accept(TCvdSyntaxNodeVisitor& visitor);
  // Nodes of the statement layer (subqueries, full-text) compare their own
  // fields too.
  virtual bool Equals(const TCvdBooleanFactor& other) const;

  TCvdCoreSolver* Solver = nullptr;
  std::unique_ptr<TCvdExpression> Left;
  // The right operand; for BETWEEN the upper bound.
  std::unique_ptr<TCvdExpression> Right;
  // The lower bound of BETWEEN.
  std::unique_ptr<TCvdExpression> Low;
  std::unique_ptr<TCvdSqlValueSet> Values;
  // A parenthesised condition; then no operand is used.
  std::unique_ptr<TCvdSearchCondition> Condition;
  uint8_t Options = 0;
  bool Negated = false;
  TSqlPredicateKind Kind = TSqlPredicateKind::Equal;
  char16_t EscapeChar = 0;
  // Set by a plan that reads the column on the left through an index range
  // it built from this factor: while the flag holds (the range's bounds on
  // that column are exact values) and the column's relation stands on a
  // record, every row the range gives makes the factor true, and it is not
  // evaluated again. A copy starts without.
  std::shared_ptr<const bool> Enforced;

  // Whether Prepare found the shape the direct evaluation serves (tests
  // compare both evaluations by it).
  bool HasDirectEvaluation() const noexcept { return direct_ != nullptr; }
  // Turns the direct evaluation off (until the next Prepare): every row
  // then goes the general way.
  void DropDirectEvaluation() noexcept;

 protected:
  // The collation options of comparisons under Options.
  uint8_t CompareMode() const noexcept;

 private:
  // The truth of Left Kind Right.
  TSqlTruth Compare(const TCvdVariant& left, const TCvdVariant& right, TSqlPredicateKind kind) const;
  void TranslateComparison(std::u16string& text) const;
  // Prepare's last step: sets direct_ where every operand is a column, a
  // literal or a parameter of a number, date, time or fixed text type.
  void SetUpDirectEvaluation();
  // Evaluates through direct_; false (nothing set) where this row needs
  // the general way.
  bool EvaluateDirect(TSqlRelationLevels& levels, TSqlTruth& truth);

  // The operands of a comparison read without the expression tree; a copy
  // starts without and sets it up at its own Prepare.
  struct TDirectComparison;
  std::shared_ptr<TDirectComparison> direct_;
};

class TCvdBooleanTerm : public TCvdSyntaxNode {
 public:
  TCvdBooleanTerm() = default;
  TCvdBooleanTerm(const TCvdBooleanTerm& source);
  TCvdBooleanTerm(const TCvdBooleanTerm& source, TNodeOnly);
  ~TCvdBooleanTerm() override;

  void Evaluate(TSqlRelationLevels& levels, TSqlTruth& truth);
  void GetSqlText(std::u16string& text) const;
  void Translate(std::u16string& text) const;
  void Simplify();
  void Prepare(TCvdDbContext& context, uint8_t options, const TCvdOuterReferenceResolver* resolver);
  void Accept(TCvdSyntaxNodeVisitor& visitor);
  bool Equals(const TCvdBooleanTerm& other) const;

  std::unique_ptr<TCvdBooleanFactor> Factor;
  std::unique_ptr<TCvdBooleanTerm> Rest;
};

class TCvdSearchCondition : public TCvdSyntaxNode {
 public:
  TCvdSearchCondition() = default;
  TCvdSearchCondition(const TCvdSearchCondition& source);
  TCvdSearchCondition(const TCvdSearchCondition& source, TNodeOnly);
  ~TCvdSearchCondition() override;
  std::unique_ptr<TCvdSearchCondition> Clone() const;

  void Evaluate(TSqlRelationLevels& levels, TSqlTruth& truth);
  TSqlTruth EvaluateTruth();
  int32_t EvaluateLevel();
  bool IsTrue() { return EvaluateLevel() < 0; }
  void GetSqlText(std::u16string& text) const;
  void Translate(std::u16string& text) const;
  std::u16string SqlText() const;
  std::u16string Translation() const;
  // Folds redundant parentheses and «a = b OR (a IS NULL AND b IS NULL)»;
  // the truth of the condition never changes.
  void Simplify();
  void Prepare(TCvdDbContext& context, uint8_t options, const TCvdOuterReferenceResolver* resolver);
  void ReplaceQualifier(std::u16string_view oldName, std::u16string_view newName);
  void Accept(TCvdSyntaxNodeVisitor& visitor);
  bool Equals(const TCvdSearchCondition& other) const;

  std::unique_ptr<TCvdBooleanTerm> Term;
  std::unique_ptr<TCvdSearchCondition> Rest;
};

// A search condition of one predicate.
std::unique_ptr<TCvdSearchCondition> SingleConditionOf(std::unique_ptr<TCvdBooleanFactor> factor);

// Sets Correlated when a factor below is an outer reference.
class TCvdCheckCorrelatedVisitor final : public TCvdSyntaxNodeVisitor {
 public:
  bool Visit(TCvdSyntaxNode& node) override;
  bool Correlated = false;
};

// Renames a qualifier in every condition it visits.
class TCvdReplaceOuterAliasVisitor final : public TCvdSyntaxNodeVisitor {
 public:
  TCvdReplaceOuterAliasVisitor(std::u16string oldQualifier, std::u16string newQualifier)
      : OldQualifier(std::move(oldQualifier)), NewQualifier(std::move(newQualifier)) {}
  bool Visit(TCvdSyntaxNode& node) override;
  std::u16string OldQualifier;
  std::u16string NewQualifier;
};

}  // namespace cvd
