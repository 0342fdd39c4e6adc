// Function calls of SQL expressions and the CASE operation.
//
// TSqlStdFunction carries the standard functions and aggregates by their
// code (the function table of the vocabulary, plus the codes EXTRACT and
// TRIM become and the two LIKE-prefix codes of query execution);
// TSqlCastFunction and TSqlPickFunction add their own operands. Any NULL
// argument makes a non-aggregate NULL. Aggregates keep their state in two
// slots of the current execution frame between ResetAggregate and
// Evaluate (the binder assigns them at Prepare): over no row COUNT gives 0
// and the others NULL. Arguments are evaluated onto the caller's stack.
//
// TCvdSqlCaseOperation knows only the searched form; the parser turns
// «CASE x WHEN v ...» into conditions «x = v».
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/sql/expr/condition.h"
#include "engine/sql/expr/expression.h"
#include "engine/sql/expr/sql_frame.h"
#include "engine/sql/syntax/vocabulary.h"

namespace cvd {

// Function codes beyond the vocabulary's table.
inline constexpr uint8_t kSqlFnExtractYear = 15;
inline constexpr uint8_t kSqlFnExtractWeek = 24;
inline constexpr uint8_t kSqlFnTrimBoth = 33;
inline constexpr uint8_t kSqlFnTrimLeading = 34;
inline constexpr uint8_t kSqlFnTrimTrailing = 35;
inline constexpr uint8_t kSqlFnCast = 36;
inline constexpr uint8_t kSqlFnLikePrefix = 45;
inline constexpr uint8_t kSqlFnLikePrefixHigh = 46;

// An SQL command's failure at Prepare (CAST to an unsupported type,
// incompatible CASE results); an engine error like any other.
class ESqlCommand : public ECvdEngine {
 public:
  ESqlCommand(int16_t code, std::u16string description);
};

// The argument values of one evaluation of a function.
using TCvdSqlArguments = std::vector<TCvdVariant>;

class TCvdFunction : public TCvdSyntaxNode {
 public:
  ~TCvdFunction() override;

  virtual bool IsDeterministic() const { return true; }
  virtual bool IsConstant() const;
  virtual bool IsAggregate() const { return false; }
  virtual void Evaluate(TCvdVariant& value, uint16_t& level) = 0;
  virtual void Translate(std::u16string& text) const = 0;
  virtual void GetSqlText(std::u16string& text) const = 0;
  virtual std::unique_ptr<TCvdFunction> Clone() const = 0;
  virtual bool Equals(const TCvdFunction& other) const = 0;
  virtual void Prepare(TCvdDbContext& context, uint8_t options,
                       const TCvdOuterReferenceResolver* resolver);
  virtual void ResetAggregate();
  virtual void CalcAggregate();
  virtual void Accept(TCvdSyntaxNodeVisitor& visitor);
  void ReplaceQualifier(std::u16string_view oldName, std::u16string_view newName);
  void MakeOuterReferences();
  void CollectTableQualifiers(std::vector<std::u16string>& qualifiers) const;

  TCvdCoreSolver* Solver = nullptr;
  char SeparatorChar = ',';
  int8_t ResultType = kSqlTypeUndetermined;
  std::vector<std::unique_ptr<TCvdExpression>> Arguments;

 protected:
  TCvdFunction() = default;
  TCvdFunction(const TCvdFunction& source);
  // Every argument into Args (one value each); false (Value NULL) when one
  // is NULL.
  bool EvaluateArguments(TCvdSqlArguments& args, TCvdVariant& value, uint16_t& level);
  bool ArgumentsEqual(const TCvdFunction& other) const;
  std::u16string ArgSql(size_t i) const;
  std::u16string ArgNative(size_t i) const;
};

class TSqlStdFunction : public TCvdFunction {
 public:
  explicit TSqlStdFunction(uint8_t code) : Code(code) {}
  TSqlStdFunction(const TSqlStdFunction&) = default;

  bool IsAggregate() const override;
  void Evaluate(TCvdVariant& value, uint16_t& level) override;
  void Translate(std::u16string& text) const override;
  void GetSqlText(std::u16string& text) const override;
  std::unique_ptr<TCvdFunction> Clone() const override;
  bool Equals(const TCvdFunction& other) const override;
  void Prepare(TCvdDbContext& context, uint8_t options,
               const TCvdOuterReferenceResolver* resolver) override;
  void ResetAggregate() override;
  void CalcAggregate() override;

  uint8_t Code;
  // The accumulator and the row count of an aggregate.
  TCvdSqlFrameSlots State;

 protected:
  void EvaluateScalar(const TCvdSqlArguments& args, TCvdVariant& value);
};

// The target of CAST: an SQL data type and, for the character types, a
// length (0: none written).
struct TSqlCastTarget {
  TSqlDataType DataType = TSqlDataType::None;
  int32_t Length = 0;
};

class TSqlCastFunction final : public TSqlStdFunction {
 public:
  TSqlCastFunction() : TSqlStdFunction(kSqlFnCast) {}
  TSqlCastFunction(const TSqlCastFunction&) = default;

  void Evaluate(TCvdVariant& value, uint16_t& level) override;
  void Translate(std::u16string& text) const override;
  void GetSqlText(std::u16string& text) const override;
  std::unique_ptr<TCvdFunction> Clone() const override;
  bool Equals(const TCvdFunction& other) const override;
  void Prepare(TCvdDbContext& context, uint8_t options,
               const TCvdOuterReferenceResolver* resolver) override;

  TSqlCastTarget Target;
};

// PICK (a AT condition): parsed, typed and written; no evaluation.
class TSqlPickFunction final : public TSqlStdFunction {
 public:
  TSqlPickFunction() : TSqlStdFunction(11) {}
  TSqlPickFunction(const TSqlPickFunction& source);

  void Translate(std::u16string& text) const override;
  void GetSqlText(std::u16string& text) const override;
  std::unique_ptr<TCvdFunction> Clone() const override;
  bool Equals(const TCvdFunction& other) const override;
  void Prepare(TCvdDbContext& context, uint8_t options,
               const TCvdOuterReferenceResolver* resolver) override;
  void Accept(TCvdSyntaxNodeVisitor& visitor) override;

  std::unique_ptr<TCvdSearchCondition> Condition;
};

class TCvdSqlCaseOperation final : public TCvdFactor {
 public:
  TCvdSqlCaseOperation() = default;
  TCvdSqlCaseOperation(const TCvdSqlCaseOperation& source);

  bool IsAggregate() const override { return false; }
  bool IsColumn() const override { return false; }
  bool IsConstant() const override { return false; }
  bool IsFunction() const override { return false; }
  bool IsParameter() const override { return false; }
  bool IsCaseOperation() const override { return true; }
  bool IsLiteral() const override { return false; }
  std::u16string GetLiteralText() const override { return {}; }
  void CollectTableQualifiers(std::vector<std::u16string>& qualifiers) const override;
  void Evaluate(TCvdVariant& value, uint16_t& level) override;
  void Translate(std::u16string& text) const override;
  void GetSqlText(std::u16string& text) const override;
  std::unique_ptr<TCvdFactor> Clone() const override;
  void Accept(TCvdSyntaxNodeVisitor& visitor) override;
  // Structural equality (the parse → print → parse round trip compares trees).
  bool Equals(const TCvdFactor& other) const override;
  void ReplaceQualifier(std::u16string_view oldName, std::u16string_view newName) override;
  void Prepare(TCvdDbContext& context, uint8_t options,
               const TCvdOuterReferenceResolver* resolver) override;

  std::vector<std::unique_ptr<TCvdSearchCondition>> Conditions;
  // One per condition, and the ELSE result last when there is one.
  std::vector<std::unique_ptr<TCvdExpression>> Results;
  // Written «CASE x WHEN v ...»: each condition «x = v» holds a copy of x.
  bool SimpleForm = false;

 private:
  // The operand when the text must be written in the simple form: each
  // copy of an operand holding positional parameters would be numbered
  // anew in the searched form. Null otherwise.
  const TCvdExpression* OperandToWrite() const;
};

// The text of a value as the string functions see it.
std::u16string SqlValueText(const TCvdVariant& v);

// The SQL text of a function call.
std::u16string SqlTextOf(const TCvdFunction& function);

}  // namespace cvd
