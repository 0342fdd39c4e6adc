// The scalar expression tree of SQL: an expression is a chain of terms
// joined by "+" and "-", a term a chain of factors joined by "*", "/", DIV
// and MOD, a factor an operand (literal, column, parameter, outer
// reference, parenthesised expression, function call) or a CASE operation.
//
// Both chains nest to the right as the parser builds them («a - b - c» is
// a, Rest (b, Rest (c))) but evaluate left to right: ((a - b) - c).
//
// A tree is built by the parser, prepared once against a database context
// (columns bound, parameters typed, every node's Type fixed) and then
// evaluated any number of times while the accessors move. Each node writes
// two texts: its SQL text (reparsable: quotes doubled, names bracketed
// where they need it) and its translation into the native language.
//
// Node fields hold text as UTF-16, as the tokens do. All failures raise
// ECvdEngine with an engine code.
//
// Once prepared, evaluation leaves the tree as it is: the values of one
// evaluation stay on the evaluating call's stack, and what lives across
// rows (aggregates) in the current execution frame (sql_frame.h).
//
// Thread-safety: a tree belongs to one statement on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/session/variant.h"
#include "engine/sql/expr/chain.h"
#include "engine/storage/record/column_defs.h"

namespace cvd {

class TCvdAccessor;
class TCvdCoreSolver;
class TCvdDbContext;
class TCvdExpression;
class TCvdFunction;
class TCvdSimpleFactor;

// ---- node types --------------------------------------------------------------

// A node's type is an internal column type code, or one of these two.
inline constexpr int8_t kSqlTypeUndetermined = int8_t{-99};
inline constexpr int8_t kSqlTypeNull = -1;
// The level of an evaluation whose truth may change with any record.
inline constexpr uint16_t kNoRelationLevel = 32767;
// The level of an evaluation that read no relation yet.
inline constexpr uint16_t kFirstRelationLevel = 0;

// The language value type of a node type; 0 for -1, -99 and types without
// values.
TMelloType SqlValueClass(int type) noexcept;
// The column type name messages use ("NULL" for -1); "<Unknown type>" for
// -99 and codes without a name.
std::u16string SqlTypeDisplayName(int type);

// ---- preparation -------------------------------------------------------------

// Options handed down through every Prepare.
inline constexpr uint8_t kSqlPrepareLenientLiterals = 1;  // locale forms too
inline constexpr uint8_t kSqlPrepareIgnoreCase = 2;       // texts and LIKE
inline constexpr uint8_t kSqlPreparePrefixStar = 4;       // trailing "*" = prefix

class TCvdSqlVariable;

// Asked for a name that no relation of the context holds (subqueries get
// one from their enclosing query): true when it set Variable for the name.
using TCvdOuterReferenceResolver = std::function<bool(
    TCvdDbContext& context, TCvdSimpleFactor& factor, std::u16string_view name,
    TCvdSqlVariable*& variable)>;

// Counts the column reads bound on this thread: a holder of numbers
// written into bound column reads (a plan's levels) sees by it whether any
// were bound again since.
uint64_t SqlColumnBindingGeneration() noexcept;

// The session's solver of the context; ECvdEngine (internal error) when it
// has none that can evaluate.
TCvdCoreSolver& SqlSolverOf(TCvdDbContext& context);

// ---- parameters and outer references -----------------------------------------

class TCvdSqlVariable {
 public:
  TCvdSqlVariable(std::u16string name, std::unique_ptr<TCvdColumnDef> columnDef)
      : Name(std::move(name)), ColumnDef(std::move(columnDef)) {}

  std::u16string Name;
  // The column the parameter was matched with; null when none.
  std::unique_ptr<TCvdColumnDef> ColumnDef;
  // Empty until the statement assigns it.
  TCvdVariant Value;
};

class TCvdSqlVariableList {
 public:
  TCvdSqlVariable& Add(std::unique_ptr<TCvdSqlVariable> variable);
  // The first of that name, case ignored; nullptr when none.
  TCvdSqlVariable* FindByName(std::u16string_view name) const;
  size_t Count() const noexcept { return items_.size(); }
  TCvdSqlVariable& Item(size_t i) const { return *items_[i]; }

 private:
  std::vector<std::unique_ptr<TCvdSqlVariable>> items_;
};

// ---- visitors ----------------------------------------------------------------

class TCvdSyntaxNode {
 public:
  virtual ~TCvdSyntaxNode() = default;
};

class TCvdSyntaxNodeVisitor {
 public:
  virtual ~TCvdSyntaxNodeVisitor() = default;
  // The expression and condition nodes ignore the answer.
  virtual bool Visit(TCvdSyntaxNode& node) = 0;
};

// ---- factors -----------------------------------------------------------------

enum class TSqlSign : uint8_t { None = 0, Minus = 1, Plus = 2 };

class TCvdFactor : public TCvdSyntaxNode {
 public:
  virtual bool IsAggregate() const = 0;
  virtual bool IsColumn() const = 0;
  virtual bool IsConstant() const = 0;
  virtual bool IsFunction() const = 0;
  virtual bool IsParameter() const = 0;
  virtual bool IsCaseOperation() const = 0;
  virtual bool IsLiteral() const = 0;
  virtual bool IsOuterReference() const { return false; }
  virtual std::u16string GetLiteralText() const = 0;
  // Sorted qualifiers (the part before the first ".") of the column
  // references below, each once.
  virtual void CollectTableQualifiers(std::vector<std::u16string>& qualifiers) const = 0;
  // Level := min (Level, the relation positions of the columns read).
  virtual void Evaluate(TCvdVariant& value, uint16_t& level) = 0;
  virtual void Translate(std::u16string& text) const = 0;
  virtual void GetSqlText(std::u16string& text) const = 0;
  virtual std::unique_ptr<TCvdFactor> Clone() const = 0;
  virtual void Accept(TCvdSyntaxNodeVisitor& visitor) = 0;
  virtual bool Equals(const TCvdFactor& other) const = 0;
  virtual void ReplaceQualifier(std::u16string_view oldName, std::u16string_view newName) = 0;
  virtual void AdoptColumnOf(const TCvdExpression&) {}
  virtual void MakeOuterReferences() {}
  virtual void Prepare(TCvdDbContext& context, uint8_t options,
                       const TCvdOuterReferenceResolver* resolver) = 0;
  virtual void ResetAggregates() {}
  virtual void CalcAggregates() {}

  TSqlSign Sign = TSqlSign::None;
  TCvdVariant Value;
  int8_t Type = kSqlTypeUndetermined;

 protected:
  TCvdFactor() = default;
  TCvdFactor(const TCvdFactor&) = default;
  // "-" or "+" for the sign.
  void WriteSign(std::u16string& text) const;
  // Sign 1 negates numbers; NULL and other types stay.
  void ApplySign(TCvdVariant& value) const;
};

enum class TSqlOperandKind : uint8_t {
  None = 0,
  Function = 1,
  Parenthesised = 2,
  Literal = 3,
  Column = 4,
  Parameter = 5,
  OuterReference = 6,
};

class TCvdSimpleFactor final : public TCvdFactor {
 public:
  TCvdSimpleFactor();
  TCvdSimpleFactor(const TCvdSimpleFactor& source);
  ~TCvdSimpleFactor() override;
  static std::unique_ptr<TCvdSimpleFactor> MakeColumn(std::u16string name);
  static std::unique_ptr<TCvdSimpleFactor> MakeLiteral(std::u16string text, int8_t type);

  void SetColumn(std::u16string name);
  void SetSubExpression(std::unique_ptr<TCvdExpression> expression);
  void SetLiteral(std::u16string text, int8_t type);
  // Positional: written "?" (the text numbered its parameters).
  void SetParameter(std::u16string name, bool positional = false);
  void SetFunction(std::unique_ptr<TCvdFunction> function);
  void SetParameterList(TCvdSqlVariableList* list) { ParameterList = list; }

  bool IsAggregate() const override;
  bool IsColumn() const override { return Kind == TSqlOperandKind::Column; }
  bool IsConstant() const override;
  bool IsFunction() const override { return Function != nullptr; }
  bool IsParameter() const override { return Kind == TSqlOperandKind::Parameter; }
  bool IsCaseOperation() const override { return false; }
  bool IsLiteral() const override { return Kind == TSqlOperandKind::Literal; }
  bool IsOuterReference() const override { return Kind == TSqlOperandKind::OuterReference; }
  std::u16string GetLiteralText() const override;
  void CollectTableQualifiers(std::vector<std::u16string>& qualifiers) const override;
  void Evaluate(TCvdVariant& value, uint16_t& level) override;
  void Translate(std::u16string& text) const override;
  void GetSqlText(std::u16string& text) const override;
  std::unique_ptr<TCvdFactor> Clone() const override;
  void Accept(TCvdSyntaxNodeVisitor& visitor) override;
  bool Equals(const TCvdFactor& other) const override;
  void ReplaceQualifier(std::u16string_view oldName, std::u16string_view newName) override;
  void AdoptColumnOf(const TCvdExpression& expression) override;
  void MakeOuterReferences() override;
  void Prepare(TCvdDbContext& context, uint8_t options,
               const TCvdOuterReferenceResolver* resolver) override;
  void ResetAggregates() override;
  void CalcAggregates() override;

  // Stores Value into the bound column of the accessor's current record.
  void AssignValue(const TCvdVariant& value);

  TCvdSqlVariableList* ParameterList = nullptr;
  TSqlOperandKind Kind = TSqlOperandKind::None;
  // The literal as written, or the column name («qualifier.column»).
  std::u16string Text;
  // The type the parser gave a literal: its SQL text is written in that
  // form even after Prepare retyped it to the column it is compared with.
  int8_t WrittenType = kSqlTypeUndetermined;
  std::u16string ParameterName;
  bool Positional = false;
  std::unique_ptr<TCvdExpression> SubExpression;
  std::unique_ptr<TCvdFunction> Function;
  TCvdSqlVariable* Variable = nullptr;  // owned by the list
  TCvdAccessor* Accessor = nullptr;
  uint16_t RelationPosition = kNoRelationLevel;
  uint16_t Column = 0;
  uint16_t ColumnSize = 0;
  bool FlagColumn = false;
  // Set at Prepare when the column is a whole field of the accessor's
  // current index: its value is decoded from the index key (KeyPosition
  // bytes after the record number) while the accessor stays in that index's
  // order, and read from the record otherwise. KeyPosition is the column's
  // record offset when the column is not read from the key.
  bool ReadFromKey = false;
  uint16_t KeyPosition = 0;
  uint8_t KeyIndex = 0;
};

// ---- terms and expressions -----------------------------------------------------

enum class TSqlTermOperator : uint8_t { Multiply = 0, Divide = 1, Div = 2, Mod = 3 };

class TCvdTerm : public TCvdSyntaxNode {
 public:
  TCvdTerm() = default;
  TCvdTerm(const TCvdTerm& source);
  TCvdTerm(const TCvdTerm& source, TNodeOnly);
  ~TCvdTerm() override;

  void Evaluate(TCvdVariant& value, uint16_t& level);
  void Translate(std::u16string& text) const;
  void GetSqlText(std::u16string& text) const;
  void Prepare(TCvdDbContext& context, uint8_t options, const TCvdOuterReferenceResolver* resolver);
  void Accept(TCvdSyntaxNodeVisitor& visitor);
  bool Equals(const TCvdTerm& other) const;

  TCvdCoreSolver* Solver = nullptr;
  std::unique_ptr<TCvdFactor> Factor;
  std::unique_ptr<TCvdTerm> Rest;
  TSqlTermOperator Operator = TSqlTermOperator::Multiply;
  int8_t Type = kSqlTypeUndetermined;
};

class TCvdExpression : public TCvdSyntaxNode {
 public:
  TCvdExpression() = default;
  TCvdExpression(const TCvdExpression& source);
  TCvdExpression(const TCvdExpression& source, TNodeOnly);
  ~TCvdExpression() override;
  // An expression of one factor.
  explicit TCvdExpression(std::unique_ptr<TCvdFactor> factor);

  void Evaluate(TCvdVariant& value, uint16_t& level);
  // Evaluate with a level of its own.
  void EvaluateTop(TCvdVariant& value);
  void Translate(std::u16string& text) const;
  void GetSqlText(std::u16string& text) const;
  std::u16string SqlText() const;
  std::u16string Translation() const;
  // Comma text of the qualifiers below, sorted, each once.
  std::u16string GetTableQualifiers() const;
  void CollectTableQualifiers(std::vector<std::u16string>& qualifiers) const;
  void Prepare(TCvdDbContext& context, uint8_t options, const TCvdOuterReferenceResolver* resolver);
  void ReplaceQualifier(std::u16string_view oldName, std::u16string_view newName);
  void MakeOuterReferences();
  void ResetAggregates();
  void CalcAggregates();
  void Accept(TCvdSyntaxNodeVisitor& visitor);
  bool Equals(const TCvdExpression& other) const;

  // Every factor of the chains, left to right.
  template <class F>
  void ForEachFactor(F f) const {
    for (const TCvdExpression* e = this; e != nullptr; e = e->Rest.get()) {
      for (const TCvdTerm* t = e->Term.get(); t != nullptr; t = t->Rest.get()) f(*t->Factor);
    }
  }

  bool IsSingleFactor() const noexcept;
  TCvdFactor* SingleFactor() const noexcept;
  bool IsSingleLiteral() const noexcept;
  bool IsSingleColumn() const noexcept;
  bool IsSingleParameterOrLiteral() const noexcept;
  bool IsConstant() const;
  bool IsAggregate() const;
  // Evaluate converts the result to that language type from now on.
  void SetType(TMelloType type);

  TCvdCoreSolver* Solver = nullptr;
  std::unique_ptr<TCvdTerm> Term;
  std::unique_ptr<TCvdExpression> Rest;
  bool Minus = false;
  int8_t Type = kSqlTypeUndetermined;
};

// The value list of an IN predicate.
class TCvdSqlValueSet {
 public:
  TCvdSqlValueSet() = default;
  TCvdSqlValueSet(const TCvdSqlValueSet& source);
  size_t Count() const noexcept { return items_.size(); }
  TCvdExpression& Item(size_t i) const { return *items_[i]; }
  void Add(std::unique_ptr<TCvdExpression> item) { items_.push_back(std::move(item)); }
  void Prepare(TCvdDbContext& context, uint8_t options, const TCvdOuterReferenceResolver* resolver);
  void Accept(TCvdSyntaxNodeVisitor& visitor);
  bool Equals(const TCvdSqlValueSet& other) const;

 private:
  std::vector<std::unique_ptr<TCvdExpression>> items_;
};

// ---- shared helpers ------------------------------------------------------------

// The literal Text read as a value of the column type Type (Definition may
// be null; it names enumeration values). Raises the reader's engine error.
// With kSqlPrepareLenientLiterals a text the fixed readers refuse is read
// once more in the locale's forms: reals with DecimalSeparator, dates,
// times and time stamps in the locale's date and time formats.
void SqlLiteralToValue(std::u16string_view text, int type, const TCvdColumnDef* definition,
                       uint8_t options, TCvdVariant& value, char decimalSeparator = ',');
// A column or table name as the parser reads it back: bare when it is a
// plain identifier no production would take for something else, else in
// brackets (or double quotes when it holds "]").
std::u16string SqlQuotedName(std::u16string_view name);
// A text as an SQL string literal, quotes doubled.
std::u16string SqlStringLiteral(std::u16string_view text);
// Raises ECvdEngine (Code, Text).
[[noreturn]] void RaiseSql(int code, std::u16string_view text = {});
// Adds S to the sorted list once.
void AddQualifier(std::vector<std::u16string>& list, std::u16string_view s);
// Case-insensitive equality of names (the engine's upper-case rule).
bool SqlNamesEqual(std::u16string_view a, std::u16string_view b);

}  // namespace cvd
