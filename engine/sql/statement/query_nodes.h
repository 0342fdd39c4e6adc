// The nodes of a query: the query itself (a body and its ORDER BY), the
// set operations of the body (UNION and EXCEPT in table expressions,
// INTERSECT in table terms, both nesting to the right), the primitives a
// term stands on (a named table or a parenthesised table expression, and
// the SELECT block), the select elements, the table references with their
// joins, the ORDER BY items, and the two predicates that hold a
// subquery or name a table (subquery comparisons, CONTAINS).
//
// Ownership: every node owns what it holds (std::unique_ptr); hand-overs
// between nodes (TakeExpression, TakeWhere, TakeHaving, ExtractElement,
// TakeSubquery) move the ownership out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/schema/index_fields.h"
#include "engine/foundation/schema/relation_set.h"
#include "engine/sql/expr/sql_frame.h"
#include "engine/sql/statement/command.h"

namespace cvd {

class TCvdAccessor;
class TCvdFulltextResult;
class TCvdRelation;
class TCvdSqlTableExpression;

// ---- ORDER BY items -----------------------------------------------------------

class TCvdSqlSortSpecification : public TCvdSyntaxNode {
 public:
  TCvdSqlSortSpecification() = default;
  TCvdSqlSortSpecification(std::u16string columnName, bool ascending)
      : ColumnName(std::move(columnName)), Ascending(ascending) {}
  TCvdSqlSortSpecification(const TCvdSqlSortSpecification&) = default;
  bool Equals(const TCvdSqlSortSpecification& other) const;
  void GetSqlText(std::u16string& text) const;

  // «column» or «qualifier.column».
  std::u16string ColumnName;
  bool Ascending = true;
};

class TCvdSqlSortSpecificationList {
 public:
  TCvdSqlSortSpecificationList() = default;
  TCvdSqlSortSpecificationList(const TCvdSqlSortSpecificationList& source);
  TCvdSqlSortSpecificationList(TCvdSqlSortSpecificationList&&) = default;
  TCvdSqlSortSpecificationList& operator=(TCvdSqlSortSpecificationList&&) = default;
  void Add(std::unique_ptr<TCvdSqlSortSpecification> item) { items_.push_back(std::move(item)); }
  size_t Count() const noexcept { return items_.size(); }
  TCvdSqlSortSpecification& Item(size_t i) const { return *items_[i]; }
  bool Equals(const TCvdSqlSortSpecificationList& other) const {
    return SameNodeList(items_, other.items_);
  }
  // The list as an index field text: "${column}" per entry, "-" in front
  // of a descending one, entries joined by ", ". A name that cannot stand
  // inside "${...}" raises ECvdEngine (it would end the name early).
  std::u16string IndexFieldText() const;
  // The key of the list over Relation, from resolved column numbers:
  // every ColumnName (its qualifier dropped) must be a column of Relation
  // (ECvdEngine 50 with the name otherwise).
  void BuildIndexFields(TCvdRelation& relation, TCvdIndexFields& fields) const;

 private:
  std::vector<std::unique_ptr<TCvdSqlSortSpecification>> items_;
};

// ---- table references -------------------------------------------------------

enum class TSqlJoinKind : uint8_t { None = 0, Inner = 1, LeftOuter = 2, RightOuter = 3, FullOuter = 4 };

class TCvdSqlTableReference : public TCvdSyntaxNode {
 public:
  explicit TCvdSqlTableReference(std::u16string tableName = {}) : TableName(std::move(tableName)) {}
  TCvdSqlTableReference(const TCvdSqlTableReference& source);
  ~TCvdSqlTableReference() override;

  // RelationName when set, else TableName.
  const std::u16string& GetName() const { return RelationName.empty() ? TableName : RelationName; }
  void GetTableNames(std::u16string& list) const;
  void GetAliasNames(std::u16string& list) const;
  void GetRelationNames(std::u16string& list) const;
  // Left and Right change places; left and right outer joins swap kinds.
  void SwapSides();
  // True when this reference, or a side of the join, names the table by
  // TableName, GetName or Alias.
  bool Matches(std::u16string_view name) const;
  void GetSqlText(std::u16string& text) const;
  void Accept(TCvdSyntaxNodeVisitor& visitor);
  bool Equals(const TCvdSqlTableReference& other) const;
  // Every alias of the leaves, paired with its relation name.
  void CollectAliases(std::vector<std::pair<std::u16string, std::u16string>>& pairs) const;
  // Calls F on every join condition (this node's, then the sides').
  void ForEachJoinCondition(const std::function<void(TCvdSearchCondition&)>& f);

  std::u16string Alias;
  std::u16string RelationName;
  bool IsJoin = false;
  std::u16string TableName;
  TSqlJoinKind JoinKind = TSqlJoinKind::None;
  std::unique_ptr<TCvdSqlTableReference> Left;
  std::unique_ptr<TCvdSqlTableReference> Right;
  std::unique_ptr<TCvdSearchCondition> JoinCondition;
};

class TCvdSqlTableReferenceList {
 public:
  TCvdSqlTableReferenceList() = default;
  TCvdSqlTableReferenceList(const TCvdSqlTableReferenceList& source);
  TCvdSqlTableReferenceList(TCvdSqlTableReferenceList&&) = default;
  TCvdSqlTableReferenceList& operator=(TCvdSqlTableReferenceList&&) = default;
  void Add(std::unique_ptr<TCvdSqlTableReference> item) { items_.push_back(std::move(item)); }
  size_t Count() const noexcept { return items_.size(); }
  TCvdSqlTableReference& Item(size_t i) const { return *items_[i]; }
  bool Equals(const TCvdSqlTableReferenceList& other) const {
    return SameNodeList(items_, other.items_);
  }

 private:
  std::vector<std::unique_ptr<TCvdSqlTableReference>> items_;
};

// ---- select elements --------------------------------------------------------

class TCvdSqlSelectElement : public TCvdSyntaxNode {
 public:
  TCvdSqlSelectElement(std::u16string tableName, std::unique_ptr<TCvdExpression> expression)
      : TableName(std::move(tableName)), Expression(std::move(expression)) {}
  TCvdSqlSelectElement(const TCvdSqlSelectElement& source);
  ~TCvdSqlSelectElement() override;
  bool IsAllColumns() const noexcept { return TableName.empty() && !Expression; }
  bool Equals(const TCvdSqlSelectElement& other) const;
  void GetSqlText(std::u16string& text) const;

  std::u16string TableName;  // «t.*»
  std::unique_ptr<TCvdExpression> Expression;
};

// ---- table primitives -------------------------------------------------------

class TCvdSqlTablePrimitive : public TCvdSyntaxNode {
 public:
  ~TCvdSqlTablePrimitive() override;
  virtual std::u16string GetTableNames() const = 0;
  virtual std::u16string GetAliasNames() const = 0;
  virtual std::u16string GetRelationNames() const = 0;
  virtual std::u16string GetName() const { return Name; }
  virtual void GetSqlText(std::u16string& text) const = 0;
  virtual bool IsNamedTable() const = 0;
  virtual std::unique_ptr<TCvdSqlTablePrimitive> Clone() const = 0;
  virtual void Normalize() = 0;
  virtual void Accept(TCvdSyntaxNodeVisitor& visitor) = 0;
  virtual void PrepareSelectList(TCvdDbContext& context, uint8_t options) = 0;
  virtual void PrepareConditions(TCvdDbContext& context, uint8_t options,
                                 const TCvdOuterReferenceResolver& resolver) = 0;
  virtual void QualifyAliases() = 0;
  virtual bool Equals(const TCvdSqlTablePrimitive& other) const = 0;

  // The result name of the primitive.
  std::u16string Name;
};

// «TABLE name» or «( table expression )».
class TCvdSqlTableSimplePrimitive final : public TCvdSqlTablePrimitive {
 public:
  explicit TCvdSqlTableSimplePrimitive(std::u16string tableName = {});
  explicit TCvdSqlTableSimplePrimitive(std::unique_ptr<TCvdSqlTableExpression> expression);
  ~TCvdSqlTableSimplePrimitive() override;

  std::u16string GetTableNames() const override;
  std::u16string GetAliasNames() const override;
  std::u16string GetRelationNames() const override;
  std::u16string GetName() const override;
  void GetSqlText(std::u16string& text) const override;
  bool IsNamedTable() const override { return !TableName.empty(); }
  std::unique_ptr<TCvdSqlTablePrimitive> Clone() const override;
  void Normalize() override;
  void Accept(TCvdSyntaxNodeVisitor& visitor) override;
  void PrepareSelectList(TCvdDbContext&, uint8_t) override {}
  void PrepareConditions(TCvdDbContext&, uint8_t, const TCvdOuterReferenceResolver&) override {}
  void QualifyAliases() override {}
  bool Equals(const TCvdSqlTablePrimitive& other) const override;

  // Returns Expression and names the primitive TableName instead.
  std::unique_ptr<TCvdSqlTableExpression> TakeExpression(std::u16string tableName);

  std::u16string TableName;
  std::u16string RelationName;
  std::unique_ptr<TCvdSqlTableExpression> Expression;
};

// One SELECT block.
class TCvdSqlSelectExpression final : public TCvdSqlTablePrimitive {
 public:
  explicit TCvdSqlSelectExpression(TCvdSessionContext* context);
  // Copies everything but Top (the copy has no row limit); Clone keeps it.
  TCvdSqlSelectExpression(const TCvdSqlSelectExpression& source);
  ~TCvdSqlSelectExpression() override;

  std::u16string GetTableNames() const override;
  std::u16string GetAliasNames() const override;
  std::u16string GetRelationNames() const override;
  void GetSqlText(std::u16string& text) const override;
  bool IsNamedTable() const override { return false; }
  std::unique_ptr<TCvdSqlTablePrimitive> Clone() const override;
  void Normalize() override;
  void Accept(TCvdSyntaxNodeVisitor& visitor) override;
  void PrepareSelectList(TCvdDbContext& context, uint8_t options) override;
  void PrepareConditions(TCvdDbContext& context, uint8_t options,
                         const TCvdOuterReferenceResolver& resolver) override;
  void QualifyAliases() override;
  bool Equals(const TCvdSqlTablePrimitive& other) const override;

  void AddElement(std::unique_ptr<TCvdSqlSelectElement> element, std::u16string alias = {});
  size_t ElementCount() const noexcept { return elements_.size(); }
  TCvdSqlSelectElement& Element(size_t i) const { return *elements_[i]; }
  const std::u16string& Alias(size_t i) const { return aliases_[i]; }
  // Removes element I with its alias.
  std::unique_ptr<TCvdSqlSelectElement> ExtractElement(size_t i);
  size_t GroupByCount() const noexcept { return GroupBy.size(); }
  TCvdExpression& GroupByItem(size_t i) const { return *GroupBy[i]; }
  std::unique_ptr<TCvdSearchCondition> TakeWhere() { return std::move(Where); }
  std::unique_ptr<TCvdSearchCondition> TakeHaving() { return std::move(Having); }
  void SetWhere(std::unique_ptr<TCvdSearchCondition> c) { Where = std::move(c); }
  void SetHaving(std::unique_ptr<TCvdSearchCondition> c) { Having = std::move(c); }
  // GROUP BY, or an aggregate among the select elements.
  bool IsGrouped() const;
  bool UsesTable(std::u16string_view name) const;

  TCvdSessionContext* Context;  // not owned
  TCvdSqlTableReferenceList TableReferences;
  std::unique_ptr<TCvdSearchCondition> Where;
  std::vector<std::unique_ptr<TCvdExpression>> GroupBy;
  std::unique_ptr<TCvdExpression> RasterFrom;
  std::unique_ptr<TCvdExpression> RasterTo;
  std::unique_ptr<TCvdExpression> RasterStep;
  std::unique_ptr<TCvdSearchCondition> Having;
  bool Distinct = false;
  TCvdRelationSet Relations{};
  int32_t Top = 0;  // 0: no limit

 private:
  std::vector<std::unique_ptr<TCvdSqlSelectElement>> elements_;
  std::vector<std::u16string> aliases_;
};

// ---- set operations -----------------------------------------------------------

// Primary [INTERSECT [ALL] [CORRESPONDING [BY (columns)]] Right].
class TCvdSqlTableTerm : public TCvdSyntaxNode {
 public:
  explicit TCvdSqlTableTerm(std::unique_ptr<TCvdSqlTablePrimitive> primary)
      : Primary(std::move(primary)) {}
  TCvdSqlTableTerm(const TCvdSqlTableTerm& source);
  ~TCvdSqlTableTerm() override;
  void Normalize();
  void Accept(TCvdSyntaxNodeVisitor& visitor);
  void GetSqlText(std::u16string& text) const;
  bool Equals(const TCvdSqlTableTerm& other) const;
  // Calls F on every primitive, left to right.
  void ForEachPrimitive(const std::function<void(TCvdSqlTablePrimitive&)>& f) const;

  std::unique_ptr<TCvdSqlTablePrimitive> Primary;
  std::unique_ptr<TCvdSqlTableTerm> Right;
  bool All = false;
  std::unique_ptr<std::vector<std::u16string>> CorrespondingColumns;
};

// Term [UNION|EXCEPT [ALL] [CORRESPONDING [BY (columns)]] Right].
class TCvdSqlTableExpression : public TCvdSyntaxNode {
 public:
  explicit TCvdSqlTableExpression(std::unique_ptr<TCvdSqlTableTerm> term) : Term(std::move(term)) {}
  TCvdSqlTableExpression(const TCvdSqlTableExpression& source);
  ~TCvdSqlTableExpression() override;
  void Normalize();
  void Accept(TCvdSyntaxNodeVisitor& visitor);
  void GetSqlText(std::u16string& text) const;
  bool Equals(const TCvdSqlTableExpression& other) const;
  void ForEachPrimitive(const std::function<void(TCvdSqlTablePrimitive&)>& f) const;
  std::u16string GetTableNames() const;
  std::u16string GetAliasNames() const;
  // The first primitive when it is a SELECT block, else nullptr.
  TCvdSqlSelectExpression* FirstSelect() const;

  std::unique_ptr<TCvdSqlTableTerm> Term;
  std::unique_ptr<TCvdSqlTableExpression> Right;
  bool IsUnion = false;  // with Right: UNION, else EXCEPT
  bool All = false;
  std::unique_ptr<std::vector<std::u16string>> CorrespondingColumns;
};

// ---- the query ----------------------------------------------------------------

class TCvdSqlQuery final : public TCvdSqlCommand {
 public:
  TCvdSqlQuery(TCvdSessionContext* session, TCvdSqlCommand* outerQuery = nullptr,
               std::unique_ptr<TCvdSqlTableExpression> body = nullptr);
  ~TCvdSqlQuery() override;

  std::u16string GetTableNames() const override;
  std::u16string GetAliasNames() const override;
  void GetSqlText(std::u16string& text) const override;
  bool ReferencesTable(std::u16string_view name) const override;
  void Accept(TCvdSyntaxNodeVisitor& visitor) override;
  bool ResolveOuterReference(TCvdSyntaxNode& requesting, std::u16string_view name,
                             TCvdSqlVariable*& variable) override;
  void Prepare(TCvdDbContext& context, uint8_t options) override;
  void Complete(TCvdDbContext& context, uint8_t options) override;
  void Normalize() override;
  bool Equals(const TCvdSqlCommand& other) const override;

  // A deep copy (without result, outer references or outer query).
  std::unique_ptr<TCvdSqlQuery> Clone() const;
  bool IsCorrelated();
  void ReExecute();
  // Whether the rows of the current run's result are stale (its outer
  // references changed): run state, kept in the current frame.
  void MarkForReExecution();
  bool NeedsReExecute();
  // Counts the runs of the query in the current frame: what was gathered
  // from one run's rows is stale once the count moves.
  void NoteRun();
  int64_t RunNumber();
  // Whether every column the query reads belongs to its own relations, so
  // that its rows never depend on an outer row. Known once the query's own
  // relations are bound (BindContext); false before.
  bool ReadsOnlyOwnColumns();
  void SetOuterQuery(TCvdSqlCommand* outer) noexcept { OuterQuery = outer; }
  void SetParameters(TCvdSqlVariableList* parameters) noexcept { Parameters = parameters; }
  void SetResultRelation(TCvdRelation* result) noexcept { Result = result; }

  TCvdSqlCommand* OuterQuery = nullptr;     // not owned
  TCvdSqlVariableList* Parameters = nullptr;  // not owned; own list when none is handed over
  std::unique_ptr<TCvdSqlTableExpression> Body;
  TCvdSqlSortSpecificationList SortSpecifications;
  TCvdRelation* Result = nullptr;  // not owned
  std::function<void()> OnReExecute;
  TCvdSqlFrameSlots ReExecuteState;
  TCvdSqlFrameSlots RunState;
  // The context the select list was bound in (not owned).
  TCvdDbContext* BindContext = nullptr;

 private:
  TCvdSqlVariableList& ParameterList();
  std::unique_ptr<TCvdSqlVariableList> ownParameters_;
};

// ---- predicates over a subquery or a full-text index -----------------------------

// «x op [ANY|SOME|ALL] (query)», «x IN (query)», «EXISTS (query)».
class TCvdSqlSubQueryComparison final : public TCvdBooleanFactor {
 public:
  TCvdSqlSubQueryComparison(TSqlPredicateKind kind, bool all, std::unique_ptr<TCvdSqlQuery> subquery);
  TCvdSqlSubQueryComparison(const TCvdSqlSubQueryComparison& source);
  ~TCvdSqlSubQueryComparison() override;

  void Translate(std::u16string& text) const override;
  void GetSqlText(std::u16string& text) const override;
  void Evaluate(TSqlRelationLevels& levels, TSqlTruth& truth) override;
  std::unique_ptr<TCvdBooleanFactor> Clone() const override;
  void ReplaceQualifier(std::u16string_view oldName, std::u16string_view newName) override;
  // Rewrites any comparison into EXISTS over the subquery (see the file
  // comment of query_nodes.cpp).
  void Prepare(TCvdDbContext& context, uint8_t options,
               const TCvdOuterReferenceResolver* resolver) override;
  bool Equals(const TCvdBooleanFactor& other) const override;

  // The command that runs the subquery takes it over; Subquery keeps
  // pointing at it.
  std::unique_ptr<TCvdSqlQuery> TakeSubquery() { return std::move(ownedSubquery_); }
  bool OwnsSubquery() const noexcept { return ownedSubquery_ != nullptr; }
  // True for EXISTS as written: its first row settles it.
  bool FirstRowDecides() const noexcept {
    return Kind == TSqlPredicateKind::Exists && leftProbe_ == nullptr;
  }
  // Result := the open relation of that name in the session.
  void BindResult(TCvdSessionContext& session, std::u16string_view name);

  bool All = false;
  TCvdSqlQuery* Subquery = nullptr;
  TCvdRelation* Result = nullptr;  // not owned
  // True when the comparison looks the left side up among the rows of one
  // run of an uncorrelated subquery instead of running it per outer row.
  bool LooksUp() const noexcept { return lookUp_; }

 private:
  // x IN / = ANY / <> ALL over the gathered rows of the subquery.
  TSqlTruth LookUp(TSqlRelationLevels& levels);

  std::unique_ptr<TCvdSqlQuery> ownedSubquery_;
  bool lookUp_ = false;
  // <> ALL: the negation of = ANY.
  bool lookUpNegated_ = false;
  TCvdSqlFrameSlots lookUpState_;
  // The left side of a comparison, read in the enclosing query.
  std::unique_ptr<TCvdExpression> leftProbe_;
  TCvdDbContext* probeContext_ = nullptr;  // not owned
  uint8_t probeOptions_ = 0;
  TCvdOuterReferenceResolver probeResolver_;
  bool probeReady_ = false;
};

// «CONTAINS (search IN table.*)» or «... IN *».
class TCvdSqlFulltextPredicate final : public TCvdBooleanFactor {
 public:
  TCvdSqlFulltextPredicate(std::unique_ptr<TCvdExpression> searchText, std::u16string tableName);
  TCvdSqlFulltextPredicate(const TCvdSqlFulltextPredicate& source);
  ~TCvdSqlFulltextPredicate() override;

  void Translate(std::u16string& text) const override;
  void GetSqlText(std::u16string& text) const override;
  void Evaluate(TSqlRelationLevels& levels, TSqlTruth& truth) override;
  std::unique_ptr<TCvdBooleanFactor> Clone() const override;
  void ReplaceQualifier(std::u16string_view oldName, std::u16string_view newName) override;
  void Prepare(TCvdDbContext& context, uint8_t options,
               const TCvdOuterReferenceResolver* resolver) override;
  bool Equals(const TCvdBooleanFactor& other) const override;

  // The search expression's value as text.
  std::u16string SearchText();
  std::u16string IndexName() const { return {}; }
  TCvdFulltextResult* FulltextResult() const;

  std::u16string TableName;  // empty for «*»
  TCvdAccessor* Accessor = nullptr;  // not owned
  uint16_t Level = 0;
};

}  // namespace cvd
