// Query nodes. The rewriting of a subquery comparison (Prepare) turns every
// form into EXISTS over the subquery, so that one evaluation serves all:
//   x IN (SELECT s ...)       EXISTS (SELECT s ... WHERE s = x)
//   x op ANY (SELECT s ...)   EXISTS (... WHERE s op' x)      op' mirrored
//   x op ALL (SELECT s ...)   NOT EXISTS (... WHERE NOT (s op' x))
// x becomes an outer reference of the subquery; a grouped subquery takes
// the new condition into HAVING (s may be an aggregate), others into WHERE,
// joined by AND to the condition already there. A DISTINCT without
// grouping counts as ungrouped: whether a row exists does not depend on
// its duplicates being dropped, and WHERE sees every row before that.
//
// Not rewritten: x IN, x = ANY and x <> ALL over a subquery that reads no
// column of an outer row. Its rows are the same for every outer row, so it
// runs once per run of the statement, and each outer row looks x up among
// the rows gathered from that run (sorted once, found by binary search),
// where the rewrite would run the subquery once per distinct x.
#include "engine/sql/statement/query_nodes.h"

#include <algorithm>
#include <typeinfo>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/sql/expr/column_binding.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/relation/fulltext_result.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/session_context.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// A null pointer copies to null, so an absent clause stays absent in the copy. How deep the copy
// goes is up to T's copy constructor.
template <class T>
std::unique_ptr<T> CopyOf(const std::unique_ptr<T>& p) {
  return p ? std::make_unique<T>(*p) : nullptr;
}

// Overload resolution prefers this plain function to the template above, so a search condition is
// copied through Clone and not through make_unique with its copy constructor.
std::unique_ptr<TCvdSearchCondition> CopyOf(const std::unique_ptr<TCvdSearchCondition>& p) {
  return p ? p->Clone() : nullptr;
}

// Items are dereferenced without a test, so a list given here must hold no null entry. The order
// is kept, which lists with a parallel one, such as the select elements and their aliases, depend
// on.
template <class T>
std::vector<std::unique_ptr<T>> CopyList(const std::vector<std::unique_ptr<T>>& list) {
  std::vector<std::unique_ptr<T>> copy;
  copy.reserve(list.size());
  for (const auto& item : list) copy.push_back(std::make_unique<T>(*item));
  return copy;
}

// Null stands for a set operation written without CORRESPONDING BY, and the copy has to keep that
// apart from a list that exists.
std::unique_ptr<std::vector<std::u16string>> CopyColumns(
    const std::unique_ptr<std::vector<std::u16string>>& p) {
  return p ? std::make_unique<std::vector<std::u16string>>(*p) : nullptr;
}

// Two missing lists are equal, and a missing one differs from one that exists. Existing lists must
// agree in spelling and in order: (a, b) is not (b, a).
bool SameColumns(const std::unique_ptr<std::vector<std::u16string>>& a,
                 const std::unique_ptr<std::vector<std::u16string>>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

// «[ALL ][CORRESPONDING BY (a, b) ]» after a set operator.
void WriteSetOptions(std::u16string& text, bool all,
                     const std::unique_ptr<std::vector<std::u16string>>& columns) {
  // Both options end in a blank because the text of the right operand follows directly, as in «
  // UNION ALL SELECT ...».
  if (all) text += u"ALL ";
  if (!columns) return;
  text += u"CORRESPONDING BY (";
  for (size_t i = 0; i < columns->size(); ++i) {
    if (i > 0) text += u", ";
    text += SqlQuotedName((*columns)[i]);
  }
  text += u") ";
}

// «a.b» with each part written so that the parser reads it back.
std::u16string QualifiedSqlName(std::u16string_view name) {
  // The split is at the first dot, and the rest is quoted as one part: «a.b.c» becomes «a» and
  // «b.c». A name without a dot is quoted whole.
  const size_t dot = name.find(u'.');
  if (dot == std::u16string_view::npos) return SqlQuotedName(name);
  return SqlQuotedName(name.substr(0, dot)) + u"." + SqlQuotedName(name.substr(dot + 1));
}

// The strict size test makes reading name[qualifier.size()] valid. The dot must follow directly:
// with qualifier «t», «t.x» matches, while «tab.x» fails because its second character is «a».
bool StartsWithQualifier(std::u16string_view name, std::u16string_view qualifier) {
  return name.size() > qualifier.size() && name[qualifier.size()] == u'.' &&
         SqlNamesEqual(name.substr(0, qualifier.size()), qualifier);
}

}  // namespace

// ---- ORDER BY items ---------------------------------------------------------------------

bool TCvdSqlSortSpecification::Equals(const TCvdSqlSortSpecification& other) const {
  // Spelling is compared exactly, so two items naming the same column in different letter case
  // count as different.
  return ColumnName == other.ColumnName && Ascending == other.Ascending;
}

// Ascending is the default order of SQL and is left unwritten; DESC alone appears in the text.
void TCvdSqlSortSpecification::GetSqlText(std::u16string& text) const {
  text += QualifiedSqlName(ColumnName);
  if (!Ascending) text += u" DESC";
}

TCvdSqlSortSpecificationList::TCvdSqlSortSpecificationList(
    const TCvdSqlSortSpecificationList& source)
    : items_(CopyList(source.items_)) {}

// Gives the key as expression text: (a DESC, b) becomes «-${a}, ${b}», with the minus in front of
// a descending column. An empty list gives an empty text.
std::u16string TCvdSqlSortSpecificationList::IndexFieldText() const {
  std::u16string text;
  for (size_t i = 0; i < items_.size(); ++i) {
    const std::u16string& name = items_[i]->ColumnName;
    // "}" would close the name early and let the rest be read as code.
    if (name.empty() || name.find_first_of(u"{}") != std::u16string::npos) {
      RaiseSql(kErrUnknownIdentifier, name);
    }
    if (i > 0) text += u", ";
    if (!items_[i]->Ascending) text += u"-";
    text += u"${" + name + u"}";
  }
  return text;
}

// Fills the binary key description from column numbers of the relation, so no text has to be
// compiled. The fields are cleared first, so entries of an earlier key cannot remain behind the
// new ones. The number of columns must stay below kIndexFieldCount; a list that reaches it raises
// an error.
void TCvdSqlSortSpecificationList::BuildIndexFields(TCvdRelation& relation,
                                                    TCvdIndexFields& fields) const {
  ClearIndexFields(fields);
  if (items_.size() >= static_cast<size_t>(kIndexFieldCount)) {
    RaiseSql(kErrExpressionTooLong);
  }
  for (size_t i = 0; i < items_.size(); ++i) {
    std::u16string_view name = items_[i]->ColumnName;
    // A qualifier is dropped, because the column is looked up in the one relation given: «t.x» is
    // looked up as «x».
    const size_t dot = name.find(u'.');
    if (dot != std::u16string_view::npos) name.remove_prefix(dot + 1);
    const int16_t column = relation.ColumnNoByName(os::WideToAnsi(name));
    // Column numbers start at 1, so zero or less means the name was not found. The message carries
    // the name as written, with its qualifier. The lines below rely on RaiseSql not returning.
    if (column <= 0) RaiseSql(kErrUnknownIdentifier, items_[i]->ColumnName);
    const TCvdColumnDef& def = relation.GetColumnDef(column);
    auto word = static_cast<uint16_t>(column);
    // The top bit marks a descending column: column 3 is stored as 0x0003, or as 0x8003 with DESC.
    // A positive int16_t leaves that bit free, so the number and the flag cannot collide.
    if (!items_[i]->Ascending) word |= 0x8000;
    index_fields::SetEntry(fields, static_cast<int>(i) + 1, word,
                           static_cast<uint16_t>(def.Size()), static_cast<uint8_t>(def.Type()));
  }
}

// ---- table references ----------------------------------------------------------------------

TCvdSqlTableReference::TCvdSqlTableReference(const TCvdSqlTableReference& source)
    : TCvdSyntaxNode(),
      Alias(source.Alias),
      RelationName(source.RelationName),
      IsJoin(source.IsJoin),
      TableName(source.TableName),
      JoinKind(source.JoinKind),
      Left(CopyOf(source.Left)),
      Right(CopyOf(source.Right)),
      JoinCondition(CopyOf(source.JoinCondition)) {}

TCvdSqlTableReference::~TCvdSqlTableReference() = default;

// A join node adds no name of its own; the names come from its leaves, left side first. Nested
// joins are flattened this way into one list.
void TCvdSqlTableReference::GetTableNames(std::u16string& list) const {
  if (IsJoin) {
    if (Left) Left->GetTableNames(list);
    if (Right) Right->GetTableNames(list);
    return;
  }
  AppendNameList(list, QuotedTableName(GetName()));
}

void TCvdSqlTableReference::GetRelationNames(std::u16string& list) const { GetTableNames(list); }

void TCvdSqlTableReference::GetAliasNames(std::u16string& list) const {
  if (IsJoin) {
    if (Left) Left->GetAliasNames(list);
    if (Right) Right->GetAliasNames(list);
    return;
  }
  AppendNameList(list, QuotedTableName(Alias));
}

// Exchanging the operands must also turn the direction of an outer join, or the other table would
// have its unmatched rows kept: «a LEFT OUTER JOIN b» becomes «b RIGHT OUTER JOIN a». Inner and
// full joins mean the same either way. Joins nested in the two sides are left as they are.
void TCvdSqlTableReference::SwapSides() {
  std::swap(Left, Right);
  if (JoinKind == TSqlJoinKind::LeftOuter) {
    JoinKind = TSqlJoinKind::RightOuter;
  } else if (JoinKind == TSqlJoinKind::RightOuter) {
    JoinKind = TSqlJoinKind::LeftOuter;
  }
}

// A leaf answers to its table name, to the name GetName gives and to its alias. A join answers for
// whatever either side matches.
bool TCvdSqlTableReference::Matches(std::u16string_view name) const {
  if (IsJoin) return (Left && Left->Matches(name)) || (Right && Right->Matches(name));
  return SameRelationName(TableName, name) || SameRelationName(GetName(), name) ||
         SameRelationName(Alias, name);
}

void TCvdSqlTableReference::GetSqlText(std::u16string& text) const {
  if (IsJoin) {
    // Indexed by the numeric value of TSqlJoinKind, so the order here must follow the enumeration.
    // The clamp to 4 below keeps a larger value inside the array, where it is written as FULL
    // OUTER JOIN.
    static constexpr std::u16string_view kWords[] = {u"JOIN", u"INNER JOIN", u"LEFT OUTER JOIN",
                                                     u"RIGHT OUTER JOIN", u"FULL OUTER JOIN"};
    if (Left) Left->GetSqlText(text);
    text += u" ";
    text += kWords[std::min<size_t>(static_cast<size_t>(JoinKind), 4)];
    text += u" ";
    if (Right) Right->GetSqlText(text);
    text += u"\n\rON (" + (JoinCondition ? JoinCondition->SqlText() : std::u16string()) + u")";
  } else {
    text += SqlQuotedName(TableName);
  }
  // An alias equal to the table name adds nothing and is left out, so «t t» is written as «t».
  if (!Alias.empty() && Alias != TableName) text += u" " + SqlQuotedName(Alias);
}

void TCvdSqlTableReference::Accept(TCvdSyntaxNodeVisitor& visitor) {
  visitor.Visit(*this);
  if (Left) Left->Accept(visitor);
  if (Right) Right->Accept(visitor);
  if (JoinCondition) JoinCondition->Accept(visitor);
}

bool TCvdSqlTableReference::Equals(const TCvdSqlTableReference& other) const {
  return Alias == other.Alias && RelationName == other.RelationName && IsJoin == other.IsJoin &&
         TableName == other.TableName && JoinKind == other.JoinKind && SameNode(Left, other.Left) &&
         SameNode(Right, other.Right) && SameNode(JoinCondition, other.JoinCondition);
}

// Adds one pair of alias and relation name per leaf, from left to right. QualifyAliases and
// TCvdSqlQuery::Prepare use the pairs to turn «alias.column» into «relation.column».
void TCvdSqlTableReference::CollectAliases(
    std::vector<std::pair<std::u16string, std::u16string>>& pairs) const {
  if (IsJoin) {
    if (Left) Left->CollectAliases(pairs);
    if (Right) Right->CollectAliases(pairs);
    return;
  }
  pairs.emplace_back(Alias, GetName());
}

// The condition of a join is handed over before those of the joins nested in it. It is passed by
// mutable reference, since callers prepare it or rename qualifiers in place.
void TCvdSqlTableReference::ForEachJoinCondition(
    const std::function<void(TCvdSearchCondition&)>& f) {
  if (JoinCondition) f(*JoinCondition);
  if (Left) Left->ForEachJoinCondition(f);
  if (Right) Right->ForEachJoinCondition(f);
}

TCvdSqlTableReferenceList::TCvdSqlTableReferenceList(const TCvdSqlTableReferenceList& source)
    : items_(CopyList(source.items_)) {}

// ---- select elements -------------------------------------------------------------------

TCvdSqlSelectElement::TCvdSqlSelectElement(const TCvdSqlSelectElement& source)
    : TCvdSyntaxNode(), TableName(source.TableName), Expression(CopyOf(source.Expression)) {}

TCvdSqlSelectElement::~TCvdSqlSelectElement() = default;

bool TCvdSqlSelectElement::Equals(const TCvdSqlSelectElement& other) const {
  return TableName == other.TableName && SameNode(Expression, other.Expression);
}

// An element has one of three forms, tested in this order: an expression, «t.*» when just a table
// name is set, and a bare «*» when neither is.
void TCvdSqlSelectElement::GetSqlText(std::u16string& text) const {
  if (Expression) {
    text += Expression->SqlText();
  } else if (!TableName.empty()) {
    text += SqlQuotedName(TableName) + u".*";
  } else {
    text += u"*";
  }
}

// ---- table primitives ------------------------------------------------------------------

TCvdSqlTablePrimitive::~TCvdSqlTablePrimitive() = default;

TCvdSqlTableSimplePrimitive::TCvdSqlTableSimplePrimitive(std::u16string tableName)
    : TableName(std::move(tableName)) {}

// TableName stays empty here. The other methods tell a parenthesised expression from a named table
// by that empty name together with a set Expression.
TCvdSqlTableSimplePrimitive::TCvdSqlTableSimplePrimitive(
    std::unique_ptr<TCvdSqlTableExpression> expression)
    : Expression(std::move(expression)) {}

TCvdSqlTableSimplePrimitive::~TCvdSqlTableSimplePrimitive() = default;

std::u16string TCvdSqlTableSimplePrimitive::GetTableNames() const {
  if (!TableName.empty()) return QuotedTableName(TableName);
  // A parenthesised expression reads the tables of its own primitives.
  return Expression ? Expression->GetTableNames() : std::u16string();
}

// A parenthesised expression passes on the aliases of its own primitives. A named table without an
// alias of its own answers with its table name.
std::u16string TCvdSqlTableSimplePrimitive::GetAliasNames() const {
  if (TableName.empty() && Expression) return Expression->GetAliasNames();
  return QuotedTableName(RelationName.empty() ? TableName : RelationName);
}

// Once Name is set, it stands for the whole parenthesised expression; until then the tables inside
// are listed.
std::u16string TCvdSqlTableSimplePrimitive::GetRelationNames() const {
  if (TableName.empty() && Name.empty() && Expression) return Expression->GetTableNames();
  return QuotedTableName(GetName());
}

std::u16string TCvdSqlTableSimplePrimitive::GetName() const {
  return Name.empty() ? TableName : Name;
}

void TCvdSqlTableSimplePrimitive::GetSqlText(std::u16string& text) const {
  if (TableName.empty() && Expression) {
    text += u"(";
    Expression->GetSqlText(text);
    text += u") ";
  } else {
    // Also «TABLE ''»: an empty name is still a name.
    text += u"TABLE " + SqlQuotedName(TableName);
  }
}

// The constructor takes the table name and nothing else, so the remaining fields are carried over
// by hand. A field added to the class must be added here too, or clones lose it.
std::unique_ptr<TCvdSqlTablePrimitive> TCvdSqlTableSimplePrimitive::Clone() const {
  auto copy = std::make_unique<TCvdSqlTableSimplePrimitive>(TableName);
  copy->Name = Name;
  copy->RelationName = RelationName;
  copy->Expression = CopyOf(Expression);
  return copy;
}

void TCvdSqlTableSimplePrimitive::Normalize() {
  if (Expression) Expression->Normalize();
}

void TCvdSqlTableSimplePrimitive::Accept(TCvdSyntaxNodeVisitor& visitor) {
  visitor.Visit(*this);
  if (Expression) Expression->Accept(visitor);
}

// The cast gives null for another kind of primitive, so a named table and a SELECT block compare
// as different and not as an error.
bool TCvdSqlTableSimplePrimitive::Equals(const TCvdSqlTablePrimitive& other) const {
  const auto* o = dynamic_cast<const TCvdSqlTableSimplePrimitive*>(&other);
  return o != nullptr && TableName == o->TableName && RelationName == o->RelationName &&
         Name == o->Name && SameNode(Expression, o->Expression);
}

// Hands the expression to the caller and turns this primitive into a plain reference to the given
// table. With a non-empty name, the name and text methods answer from that table from then on, and
// Expression is null.
std::unique_ptr<TCvdSqlTableExpression> TCvdSqlTableSimplePrimitive::TakeExpression(
    std::u16string tableName) {
  TableName = std::move(tableName);
  return std::move(Expression);
}

// ---- SELECT blocks -----------------------------------------------------------------------

TCvdSqlSelectExpression::TCvdSqlSelectExpression(TCvdSessionContext* context)
    : Context(context) {}

// Conditions, elements and grouping expressions are copied as nodes of their own, so changing the
// copy leaves the source alone, while Context is shared as a pointer. A new field must be added to
// this list, or copies start with its default.
TCvdSqlSelectExpression::TCvdSqlSelectExpression(const TCvdSqlSelectExpression& source)
    : TCvdSqlTablePrimitive(source),
      Context(source.Context),
      TableReferences(source.TableReferences),
      Where(CopyOf(source.Where)),
      GroupBy(CopyList(source.GroupBy)),
      RasterFrom(CopyOf(source.RasterFrom)),
      RasterTo(CopyOf(source.RasterTo)),
      RasterStep(CopyOf(source.RasterStep)),
      Having(CopyOf(source.Having)),
      Distinct(source.Distinct),
      Relations(source.Relations),
      Top(0),
      elements_(CopyList(source.elements_)),
      aliases_(source.aliases_) {}

TCvdSqlSelectExpression::~TCvdSqlSelectExpression() = default;

std::u16string TCvdSqlSelectExpression::GetTableNames() const {
  std::u16string list;
  for (size_t i = 0; i < TableReferences.Count(); ++i) TableReferences.Item(i).GetTableNames(list);
  return list;
}

std::u16string TCvdSqlSelectExpression::GetAliasNames() const {
  std::u16string list;
  for (size_t i = 0; i < TableReferences.Count(); ++i) TableReferences.Item(i).GetAliasNames(list);
  return list;
}

std::u16string TCvdSqlSelectExpression::GetRelationNames() const {
  std::u16string list;
  for (size_t i = 0; i < TableReferences.Count(); ++i) {
    TableReferences.Item(i).GetRelationNames(list);
  }
  return list;
}

void TCvdSqlSelectExpression::GetSqlText(std::u16string& text) const {
  text += u"SELECT ";
  if (Top > 0) text += u"TOP " + os::AnsiToWide(std::to_string(Top)) + u" ";
  if (Distinct) text += u"DISTINCT ";
  for (size_t i = 0; i < elements_.size(); ++i) {
    if (i > 0) text += u", ";
    elements_[i]->GetSqlText(text);
    // aliases_ runs parallel to elements_, so the same index serves both; an empty string means
    // that no AS was given.
    if (!aliases_[i].empty()) text += u" AS " + SqlQuotedName(aliases_[i]);
  }
  text += u" FROM ";
  for (size_t i = 0; i < TableReferences.Count(); ++i) {
    if (i > 0) text += u", ";
    TableReferences.Item(i).GetSqlText(text);
  }
  if (Where) text += u" WHERE " + Where->SqlText();
  if (!GroupBy.empty()) {
    text += u" GROUP BY ";
    for (size_t i = 0; i < GroupBy.size(); ++i) {
      if (i > 0) text += u", ";
      text += GroupBy[i]->SqlText();
    }
    // RASTER belongs to GROUP BY and is written when its three bounds are all present. With one
    // missing, the whole clause is left out of the text.
    if (RasterFrom && RasterTo && RasterStep) {
      text += u" RASTER FROM " + RasterFrom->SqlText() + u" TO " + RasterTo->SqlText() +
              u" STEP " + RasterStep->SqlText();
    }
  }
  if (Having) text += u" HAVING " + Having->SqlText();
}

std::unique_ptr<TCvdSqlTablePrimitive> TCvdSqlSelectExpression::Clone() const {
  // Unlike the copy constructor, a clone keeps the row limit.
  auto copy = std::make_unique<TCvdSqlSelectExpression>(*this);
  copy->Top = Top;
  return copy;
}

// Simplifies the block's own WHERE and HAVING. Join conditions are left as written.
void TCvdSqlSelectExpression::Normalize() {
  if (Where) Where->Simplify();
  if (Having) Having->Simplify();
}

void TCvdSqlSelectExpression::Accept(TCvdSyntaxNodeVisitor& visitor) {
  visitor.Visit(*this);
  for (const auto& element : elements_) {
    visitor.Visit(*element);
    if (element->Expression) element->Expression->Accept(visitor);
  }
  for (size_t i = 0; i < TableReferences.Count(); ++i) TableReferences.Item(i).Accept(visitor);
  if (Where) Where->Accept(visitor);
  for (const auto& e : GroupBy) e->Accept(visitor);
  if (RasterFrom) RasterFrom->Accept(visitor);
  if (RasterTo) RasterTo->Accept(visitor);
  if (RasterStep) RasterStep->Accept(visitor);
  if (Having) Having->Accept(visitor);
}

// First of two preparation steps, run from TCvdSqlQuery::Prepare. No resolver is passed, so these
// expressions are not given a way to reach columns of an enclosing query; the conditions get one
// in the second step.
void TCvdSqlSelectExpression::PrepareSelectList(TCvdDbContext& context, uint8_t options) {
  for (const auto& element : elements_) {
    if (element->Expression) element->Expression->Prepare(context, options, nullptr);
  }
}

// Second step, run from TCvdSqlQuery::Complete. A name that the block's own relations do not have
// can be looked up in the enclosing query through the resolver.
void TCvdSqlSelectExpression::PrepareConditions(TCvdDbContext& context, uint8_t options,
                                                const TCvdOuterReferenceResolver& resolver) {
  for (size_t i = 0; i < TableReferences.Count(); ++i) {
    TableReferences.Item(i).ForEachJoinCondition(
        [&](TCvdSearchCondition& c) { c.Prepare(context, options, &resolver); });
  }
  if (Where) Where->Prepare(context, options, &resolver);
  if (Having) Having->Prepare(context, options, &resolver);
}

// Replaces aliases by relation names throughout the block: with «FROM orders o», «o.id» becomes
// «orders.id». The pairs are gathered first as copies, and the table references keep their
// aliases; what changes is the qualifiers in conditions, select elements, GROUP BY and HAVING.
void TCvdSqlSelectExpression::QualifyAliases() {
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  for (size_t i = 0; i < TableReferences.Count(); ++i) {
    TableReferences.Item(i).CollectAliases(pairs);
  }
  for (const auto& pair : pairs) {
    // Named references, not a structured binding: the lambda below captures
    // them, which not every compiler of the sanitizer builds accepts.
    const std::u16string& alias = pair.first;
    const std::u16string& relation = pair.second;
    // Nothing has to be replaced when the alias is already the relation name, or when there is no
    // alias.
    if (alias == relation || alias.empty()) continue;
    for (size_t i = 0; i < TableReferences.Count(); ++i) {
      TableReferences.Item(i).ForEachJoinCondition(
          [&](TCvdSearchCondition& c) { c.ReplaceQualifier(alias, relation); });
    }
    for (const auto& element : elements_) {
      // «o.*» keeps its qualifier in TableName and not in an expression, so it needs this
      // replacement of its own.
      if (!element->TableName.empty() && SqlNamesEqual(element->TableName, alias)) {
        element->TableName = relation;
      }
      if (element->Expression) element->Expression->ReplaceQualifier(alias, relation);
    }
    if (Where) Where->ReplaceQualifier(alias, relation);
    for (const auto& e : GroupBy) e->ReplaceQualifier(alias, relation);
    if (Having) Having->ReplaceQualifier(alias, relation);
  }
}

// Compares what was written, including the row limit and the aliases. Context and Relations take
// no part, so blocks of different sessions can be equal.
bool TCvdSqlSelectExpression::Equals(const TCvdSqlTablePrimitive& other) const {
  const auto* o = dynamic_cast<const TCvdSqlSelectExpression*>(&other);
  return o != nullptr && Name == o->Name && Distinct == o->Distinct && Top == o->Top &&
         aliases_ == o->aliases_ && SameNodeList(elements_, o->elements_) &&
         TableReferences.Equals(o->TableReferences) && SameNode(Where, o->Where) &&
         SameNodeList(GroupBy, o->GroupBy) && SameNode(RasterFrom, o->RasterFrom) &&
         SameNode(RasterTo, o->RasterTo) && SameNode(RasterStep, o->RasterStep) &&
         SameNode(Having, o->Having);
}

// Elements and aliases must grow together, since both are read by one index. Pass an empty alias
// when there is none; leaving it out would shift the aliases of later elements.
void TCvdSqlSelectExpression::AddElement(std::unique_ptr<TCvdSqlSelectElement> element,
                                         std::u16string alias) {
  elements_.push_back(std::move(element));
  aliases_.push_back(std::move(alias));
}

// Gives ownership of the element to the caller and drops its alias. Later elements move down by
// one, so a loop that extracts must not advance after a removal. i must be below the element
// count, as it is not tested.
std::unique_ptr<TCvdSqlSelectElement> TCvdSqlSelectExpression::ExtractElement(size_t i) {
  std::unique_ptr<TCvdSqlSelectElement> element = std::move(elements_[i]);
  elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(i));
  aliases_.erase(aliases_.begin() + static_cast<std::ptrdiff_t>(i));
  return element;
}

// An aggregate in the select list makes one group of the rows even without GROUP BY. The rewrite
// of subquery comparisons asks this to choose between HAVING and WHERE. DISTINCT does not count.
bool TCvdSqlSelectExpression::IsGrouped() const {
  if (!GroupBy.empty()) return true;
  return std::any_of(elements_.begin(), elements_.end(), [](const auto& element) {
    return element->Expression && element->Expression->IsAggregate();
  });
}

bool TCvdSqlSelectExpression::UsesTable(std::u16string_view name) const {
  for (size_t i = 0; i < TableReferences.Count(); ++i) {
    if (TableReferences.Item(i).Matches(name)) return true;
  }
  return false;
}

// ---- set operations ----------------------------------------------------------------------

TCvdSqlTableTerm::TCvdSqlTableTerm(const TCvdSqlTableTerm& source)
    : TCvdSyntaxNode(),
      Primary(source.Primary ? source.Primary->Clone() : nullptr),
      Right(CopyOf(source.Right)),
      All(source.All),
      CorrespondingColumns(CopyColumns(source.CorrespondingColumns)) {}

TCvdSqlTableTerm::~TCvdSqlTableTerm() = default;

// Reduces the operand first and then goes on to the right one. A clause that could change rows,
// columns or their number, such as DISTINCT, TOP, WHERE or a second table, keeps the block as it
// is. After the reduction the primary is no longer a SELECT block, so FirstSelect finds none
// there.
void TCvdSqlTableTerm::Normalize() {
  // «SELECT * FROM t x» is the table itself.
  if (auto* block = dynamic_cast<TCvdSqlSelectExpression*>(Primary.get());
      block != nullptr && !block->Distinct && block->Top == 0 && block->ElementCount() == 1 &&
      block->Element(0).IsAllColumns() && block->TableReferences.Count() == 1 &&
      !block->TableReferences.Item(0).IsJoin && !block->Where && block->GroupBy.empty() &&
      !block->Having) {
    const TCvdSqlTableReference& reference = block->TableReferences.Item(0);
    auto table = std::make_unique<TCvdSqlTableSimplePrimitive>(reference.TableName);
    // The alias moves into RelationName, where GetAliasNames of the new primitive looks for it. It
    // has to be read before the next line, which frees the block and the reference with it.
    table->RelationName = reference.Alias;
    Primary = std::move(table);
  }
  if (Primary) Primary->Normalize();
  if (Right) Right->Normalize();
}

void TCvdSqlTableTerm::Accept(TCvdSyntaxNodeVisitor& visitor) {
  visitor.Visit(*this);
  if (Primary) Primary->Accept(visitor);
  if (Right) Right->Accept(visitor);
}

// Terms are chained by INTERSECT and expressions by UNION or EXCEPT, so the tree itself makes
// INTERSECT bind tighter and no parentheses are needed here.
void TCvdSqlTableTerm::GetSqlText(std::u16string& text) const {
  if (Primary) Primary->GetSqlText(text);
  if (Right) {
    text += u" INTERSECT ";
    WriteSetOptions(text, All, CorrespondingColumns);
    Right->GetSqlText(text);
  }
}

bool TCvdSqlTableTerm::Equals(const TCvdSqlTableTerm& other) const {
  return All == other.All && SameColumns(CorrespondingColumns, other.CorrespondingColumns) &&
         SameNode(Primary, other.Primary) && SameNode(Right, other.Right);
}

// Walks the INTERSECT chain from left to right. It does not enter parenthesised expressions: f
// receives the primitive holding one and must go into it itself, as GetTableNames does.
void TCvdSqlTableTerm::ForEachPrimitive(
    const std::function<void(TCvdSqlTablePrimitive&)>& f) const {
  for (const TCvdSqlTableTerm* t = this; t != nullptr; t = t->Right.get()) {
    if (t->Primary) f(*t->Primary);
  }
}

TCvdSqlTableExpression::TCvdSqlTableExpression(const TCvdSqlTableExpression& source)
    : TCvdSyntaxNode(),
      Term(CopyOf(source.Term)),
      Right(CopyOf(source.Right)),
      IsUnion(source.IsUnion),
      All(source.All),
      CorrespondingColumns(CopyColumns(source.CorrespondingColumns)) {}

TCvdSqlTableExpression::~TCvdSqlTableExpression() = default;

void TCvdSqlTableExpression::Normalize() {
  // A body that is one parenthesised expression is that expression.
  for (;;) {
    // With a second operand at either level, the parentheses enclose one operand of a set
    // operation and not the whole body, so they must stay.
    if (Right || !Term || Term->Right) break;
    auto* inner = dynamic_cast<TCvdSqlTableSimplePrimitive*>(Term->Primary.get());
    if (inner == nullptr || !inner->TableName.empty() || !inner->Expression) break;
    // The inner expression is taken out before the term that holds it goes away. One pass removes
    // one pair of parentheses, so «((SELECT ...))» takes two passes, and a third ends the loop.
    std::unique_ptr<TCvdSqlTableExpression> pulled = std::move(inner->Expression);
    std::unique_ptr<TCvdSqlTableTerm> oldTerm = std::move(Term);  // frees inner with it
    Term = std::move(pulled->Term);
    Right = std::move(pulled->Right);
    // The operator and its options belong to Right and must move with it. The outer values can be
    // overwritten, because the loop gets here only when the outer expression had no right operand.
    IsUnion = pulled->IsUnion;
    All = pulled->All;
    CorrespondingColumns = std::move(pulled->CorrespondingColumns);
  }
  if (Term) Term->Normalize();
  if (Right) Right->Normalize();
}

void TCvdSqlTableExpression::Accept(TCvdSyntaxNodeVisitor& visitor) {
  visitor.Visit(*this);
  if (Term) Term->Accept(visitor);
  if (Right) Right->Accept(visitor);
}

void TCvdSqlTableExpression::GetSqlText(std::u16string& text) const {
  if (Term) Term->GetSqlText(text);
  if (Right) {
    text += IsUnion ? u" UNION " : u" EXCEPT ";
    WriteSetOptions(text, All, CorrespondingColumns);
    Right->GetSqlText(text);
  }
}

bool TCvdSqlTableExpression::Equals(const TCvdSqlTableExpression& other) const {
  // Without a right operand there is no operator, so IsUnion means nothing and a difference in it
  // is ignored.
  return (!Right || IsUnion == other.IsUnion) && All == other.All &&
         SameColumns(CorrespondingColumns, other.CorrespondingColumns) &&
         SameNode(Term, other.Term) && SameNode(Right, other.Right);
}

void TCvdSqlTableExpression::ForEachPrimitive(
    const std::function<void(TCvdSqlTablePrimitive&)>& f) const {
  for (const TCvdSqlTableExpression* e = this; e != nullptr; e = e->Right.get()) {
    if (e->Term) e->Term->ForEachPrimitive(f);
  }
}

std::u16string TCvdSqlTableExpression::GetTableNames() const {
  std::u16string list;
  ForEachPrimitive([&](TCvdSqlTablePrimitive& p) { AppendNameList(list, p.GetTableNames()); });
  return list;
}

std::u16string TCvdSqlTableExpression::GetAliasNames() const {
  std::u16string list;
  ForEachPrimitive([&](TCvdSqlTablePrimitive& p) { AppendNameList(list, p.GetAliasNames()); });
  return list;
}

// Looks at the leftmost primitive alone. The result is null for a missing term, a named table or a
// parenthesised expression, so callers must test it. «SELECT * FROM t» also gives null once
// Normalize has reduced it to a table.
TCvdSqlSelectExpression* TCvdSqlTableExpression::FirstSelect() const {
  // Asked for every row a plan tests: the class is final, so its type
  // alone tells, without the search a cast makes.
  TCvdSqlTablePrimitive* primary = Term ? Term->Primary.get() : nullptr;
  // The null test must come first, since typeid of a dereferenced null pointer throws.
  return primary != nullptr && typeid(*primary) == typeid(TCvdSqlSelectExpression)
             ? static_cast<TCvdSqlSelectExpression*>(primary)
             : nullptr;
}

// ---- the query ---------------------------------------------------------------------------

TCvdSqlQuery::TCvdSqlQuery(TCvdSessionContext* session, TCvdSqlCommand* outerQuery,
                           std::unique_ptr<TCvdSqlTableExpression> body)
    : TCvdSqlCommand(session), OuterQuery(outerQuery), Body(std::move(body)) {}

TCvdSqlQuery::~TCvdSqlQuery() = default;

std::u16string TCvdSqlQuery::GetTableNames() const {
  return Body ? Body->GetTableNames() : std::u16string();
}

std::u16string TCvdSqlQuery::GetAliasNames() const {
  return Body ? Body->GetAliasNames() : std::u16string();
}

void TCvdSqlQuery::GetSqlText(std::u16string& text) const {
  if (Body) Body->GetSqlText(text);
  if (SortSpecifications.Count() == 0) return;
  text += u" ORDER BY ";
  for (size_t i = 0; i < SortSpecifications.Count(); ++i) {
    if (i > 0) text += u", ";
    SortSpecifications.Item(i).GetSqlText(text);
  }
}

// Answers for a body that is one SELECT block. For set operations and plain tables the result is
// false, which therefore does not prove that the table is not read.
bool TCvdSqlQuery::ReferencesTable(std::u16string_view name) const {
  if (!Body || Body->Right || !Body->Term || Body->Term->Right) return false;
  const TCvdSqlSelectExpression* block = Body->FirstSelect();
  return block != nullptr && block->UsesTable(name);
}

void TCvdSqlQuery::Accept(TCvdSyntaxNodeVisitor& visitor) {
  visitor.Visit(*this);
  if (Body) Body->Accept(visitor);
}

// A list set from outside is used before the query's own, which is created on first need. Set
// Parameters before names are resolved, or variables already added stay behind in the own list.
TCvdSqlVariableList& TCvdSqlQuery::ParameterList() {
  if (Parameters != nullptr) return *Parameters;
  if (!ownParameters_) ownParameters_ = std::make_unique<TCvdSqlVariableList>();
  return *ownParameters_;
}

// Works in two steps. A node inside a query asks that query, which passes the name to OuterQuery
// with itself as the requester. A request that comes from a query is the second step: the name is
// bound among this query's relations and becomes a variable for the inner one. The search ends
// there and does not go on to queries further out.
bool TCvdSqlQuery::ResolveOuterReference(TCvdSyntaxNode& requesting, std::u16string_view name,
                                         TCvdSqlVariable*& variable) {
  auto* query = dynamic_cast<TCvdSqlQuery*>(&requesting);
  if (query == nullptr) {
    // A column of this query's own expressions: the enclosing query may
    // have it.
    return OuterQuery != nullptr && OuterQuery->ResolveOuterReference(*this, name, variable);
  }
  // DbContext is set by Complete, so the enclosing query must have begun its completion before an
  // inner one can resolve names in it.
  if (DbContext == nullptr) return false;
  TCvdSqlColumnSlot slot;
  if (!SqlBindColumn(*DbContext, name, false, slot) || slot.Accessor == nullptr) return false;
  variable = &ParameterList().Add(
      std::make_unique<TCvdSqlVariable>(std::u16string(name), slot.Definition->Clone()));
  // Notes which inner query depends on which column of this query, together with the variable that
  // stands for the column there. The variable lives in the parameter list, so that list must
  // outlast this entry.
  OuterReferences.push_back({query, slot.Handle, slot.Column, variable});
  return true;
}

void TCvdSqlQuery::Prepare(TCvdDbContext& context, uint8_t options) {
  // One slot each for the re-execution mark and the run count. The mark and count methods below
  // read slot 1, so they need this call first.
  ReExecuteState.Allocate(1);
  RunState.Allocate(1);
  // Kept for ReadsOnlyOwnColumns, which needs the relations before Complete sets DbContext.
  BindContext = &context;
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  if (Body) {
    Body->ForEachPrimitive([&](TCvdSqlTablePrimitive& p) {
      if (auto* block = dynamic_cast<TCvdSqlSelectExpression*>(&p)) {
        for (size_t i = 0; i < block->TableReferences.Count(); ++i) {
          block->TableReferences.Item(i).CollectAliases(pairs);
        }
      }
    });
  }
  for (size_t i = 0; i < SortSpecifications.Count(); ++i) {
    std::u16string& name = SortSpecifications.Item(i).ColumnName;
    // ORDER BY names are plain strings and are rewritten here: with «FROM orders o», «o.id»
    // becomes «orders.id», the substring keeping the dot. The loop stops at the first match, so
    // the new name is not rewritten again by a later pair.
    for (const auto& [alias, relation] : pairs) {
      if (alias != relation && StartsWithQualifier(name, alias)) {
        name = relation + name.substr(alias.size());
        break;
      }
    }
  }
  if (Body) Body->ForEachPrimitive([&](TCvdSqlTablePrimitive& p) { p.PrepareSelectList(context, options); });
}

void TCvdSqlQuery::Complete(TCvdDbContext& context, uint8_t options) {
  // Must be set before the conditions are prepared: subqueries in them may ask this query for
  // outer columns, and ResolveOuterReference fails while it is null.
  DbContext = &context;
  const TCvdOuterReferenceResolver resolver = Resolver();
  if (Body) {
    Body->ForEachPrimitive(
        [&](TCvdSqlTablePrimitive& p) { p.PrepareConditions(context, options, resolver); });
  }
  Completed = true;
}

void TCvdSqlQuery::Normalize() {
  if (Body) Body->Normalize();
}

// The cast below relies on the base comparison having rejected commands of another kind.
bool TCvdSqlQuery::Equals(const TCvdSqlCommand& other) const {
  if (!TCvdSqlCommand::Equals(other)) return false;
  const auto& o = static_cast<const TCvdSqlQuery&>(other);
  return SameNode(Body, o.Body) && SortSpecifications.Equals(o.SortSpecifications);
}

// The clone has no outer query and none of the bindings or run state, so it must be linked,
// prepared and completed like a new query. The parameter list is shared and not copied.
std::unique_ptr<TCvdSqlQuery> TCvdSqlQuery::Clone() const {
  auto copy = std::make_unique<TCvdSqlQuery>(Session, nullptr, CopyOf(Body));
  copy->TableName = TableName;
  copy->SortSpecifications = TCvdSqlSortSpecificationList(SortSpecifications);
  copy->Parameters = Parameters;
  return copy;
}

bool TCvdSqlQuery::IsCorrelated() {
  TCvdCheckCorrelatedVisitor visitor;
  Accept(visitor);
  return visitor.Correlated;
}

// Runs the hook and then clears the mark in the current frame. In this order a hook that throws
// leaves the mark set, so the next evaluation tries again.
void TCvdSqlQuery::ReExecute() {
  if (OnReExecute) OnReExecute();
  SetVariantNull(*ReExecuteState.In(SqlCurrentFrame(), 1));
}

void TCvdSqlQuery::MarkForReExecution() {
  SetVariantInteger(*ReExecuteState.In(SqlCurrentFrame(), 1), false, 1);
}

// An empty value means the mark was not set in this frame, and null means it was cleared after a
// run. Neither asks for a new run.
bool TCvdSqlQuery::NeedsReExecute() {
  const TCvdVariant& state = *ReExecuteState.In(SqlCurrentFrame(), 1);
  return !VariantIsEmpty(state) && !VariantIsNull(state);
}

// Counts runs per frame, with the first run giving 1. Code that fills the result anew must call
// this, because LookUp gathers its rows again when the number changes and otherwise answers from
// the old ones.
void TCvdSqlQuery::NoteRun() {
  TCvdVariant& count = *RunState.In(SqlCurrentFrame(), 1);
  SetVariantInteger(count, false, VariantIsEmpty(count) ? 1 : count.AsInteger() + 1);
}

int64_t TCvdSqlQuery::RunNumber() {
  const TCvdVariant& count = *RunState.In(SqlCurrentFrame(), 1);
  return VariantIsEmpty(count) ? 0 : count.AsInteger();
}

namespace {

// Clears Own at the first column that does not bind among the relations
// of Context (an outer reference, bound or still to be bound).
class TOwnColumnsVisitor final : public TCvdSyntaxNodeVisitor {
 public:
  explicit TOwnColumnsVisitor(TCvdDbContext& context) : context_(context) {}
  bool Visit(TCvdSyntaxNode& node) override {
    auto* factor = dynamic_cast<TCvdSimpleFactor*>(&node);
    // After the first foreign column the answer is settled, and the remaining nodes are passed
    // over without binding.
    if (factor == nullptr || !Own) return true;
    // Tested before binding, because an outer reference might share its name with a column of the
    // subquery and would then pass as its own.
    if (factor->IsOuterReference()) {
      Own = false;
    } else if (factor->Kind == TSqlOperandKind::Column) {
      TCvdSqlColumnSlot slot;
      Own = SqlBindColumn(context_, factor->Text, true, slot) && slot.Accessor != nullptr;
    }
    return true;
  }
  bool Own = true;

 private:
  TCvdDbContext& context_;
};

// The rows of one run of a subquery, for look-ups: the values of its
// first column that are not NULL, sorted when their type orders them.
struct TSubqueryRows {
  // Run numbers start at 0, so -1 matches none and a new object gathers its rows on first use.
  int64_t Run = -1;
  std::vector<TCvdVariant> Values;
  // Kept apart from Values, which leaves NULLs out: a run that returned just NULL rows has no
  // values and yet is not empty. The first case makes a comparison unknown, the second makes it
  // false.
  bool Empty = true;
  bool HasNull = false;
  bool Sorted = false;
};

}  // namespace

// Needs Prepare to have set BindContext. Before that the answer is false, which sends the
// comparison to the rewrite, the form that also works for a correlated subquery.
bool TCvdSqlQuery::ReadsOnlyOwnColumns() {
  if (BindContext == nullptr || !Body) return false;
  TOwnColumnsVisitor visitor(*BindContext);
  Body->Accept(visitor);
  return visitor.Own;
}

// ---- subquery comparisons -----------------------------------------------------------------

TCvdSqlSubQueryComparison::TCvdSqlSubQueryComparison(TSqlPredicateKind kind, bool all,
                                                     std::unique_ptr<TCvdSqlQuery> subquery)
    : All(all), Subquery(subquery.get()), ownedSubquery_(std::move(subquery)) {
  Kind = kind;
}

TCvdSqlSubQueryComparison::TCvdSqlSubQueryComparison(const TCvdSqlSubQueryComparison& source)
    : TCvdBooleanFactor(source),
      All(source.All),
      Subquery(source.Subquery),
      Result(source.Result),
      lookUp_(source.lookUp_),
      lookUpNegated_(source.lookUpNegated_) {
  // The probe exists after a rewrite and holds the left side as it was before being moved into the
  // subquery. The copy gets its own expression but shares the context, which must outlive both.
  if (source.leftProbe_) {
    leftProbe_ = std::make_unique<TCvdExpression>(*source.leftProbe_);
    probeContext_ = source.probeContext_;
    probeOptions_ = source.probeOptions_;
    probeResolver_ = source.probeResolver_;
    probeReady_ = source.probeReady_;
  }
  // A copy owns a copy of a subquery still owned; one taken over by its
  // command is shared.
  if (source.ownedSubquery_) {
    // Subquery was first set to the source's pointer and must be turned to the clone; otherwise
    // the copy would use a query that is freed with its source.
    ownedSubquery_ = source.ownedSubquery_->Clone();
    Subquery = ownedSubquery_.get();
  }
}

TCvdSqlSubQueryComparison::~TCvdSqlSubQueryComparison() = default;

void TCvdSqlSubQueryComparison::Translate(std::u16string& text) const {
  text += u"NOT YET IMPLEMENTED";
}

// Writes the present state of the node. After a rewrite the kind is Exists, so the text shows
// EXISTS with the added condition inside the query. A comparison answered by look-up keeps its
// original form.
void TCvdSqlSubQueryComparison::GetSqlText(std::u16string& text) const {
  if (Negated) text += u"NOT ";
  const std::u16string query = Subquery != nullptr ? Subquery->SqlText() : std::u16string();
  if (Kind == TSqlPredicateKind::Exists) {
    text += u"EXISTS (" + query + u")";
    return;
  }
  const std::u16string left = Left ? Left->SqlText() : std::u16string();
  if (Kind == TSqlPredicateKind::In) {
    text += left + u" IN (" + query + u")";
    return;
  }
  text += left + u" " + std::u16string(PredicateOperatorSqlText(static_cast<uint8_t>(Kind))) +
          (All ? u" ALL (" : u" ANY (") + query + u")";
}

// Brings the result up to date if the subquery was marked, then answers by look-up or by whether
// rows exist. After a rewrite, rows alone do not decide between true and unknown, and the left
// side is read to tell them apart. BindResult must have been called before.
void TCvdSqlSubQueryComparison::Evaluate(TSqlRelationLevels& levels, TSqlTruth& truth) {
  if (Subquery != nullptr && Subquery->NeedsReExecute()) Subquery->ReExecute();
  if (Result == nullptr) RaiseSql(kErrNotSupported, u"subquery without result");
  // LookUp applies the negation itself, so its answer must not pass through the negation at the
  // end.
  if (lookUp_) {
    truth = LookUp(levels);
    return;
  }
  truth = Result->GetRecordCount() > 0 ? TSqlTruth::True : TSqlTruth::False;
  if (leftProbe_ && truth == TSqlTruth::True) {
    // The subquery kept the rows whose comparison is true or unknown: one
    // with a value on both sides makes it true, otherwise it stays unknown.
    if (!probeReady_) {
      // Preparation waits until here and happens once. An empty resolver is passed as null, the
      // same way Prepare received it.
      leftProbe_->Prepare(*probeContext_, probeOptions_,
                          probeResolver_ ? &probeResolver_ : nullptr);
      probeReady_ = true;
    }
    TCvdVariant left;
    leftProbe_->EvaluateTop(left);
    truth = TSqlTruth::Unknown;
    // With a NULL on the left no comparison can be true, and unknown stands. Otherwise one kept
    // row with a value decides. For 5 IN over {NULL, 5} both rows are kept, and the 5 gives true;
    // over {NULL, 7} just the NULL is kept, and the answer stays unknown; over {7} no row is kept,
    // which gave false above.
    if (!VariantIsNull(left)) {
      std::vector<uint8_t> record(Result->GetRecordSize());
      TCvdVariant value;
      for (int32_t n = Result->FirstRecordNo(); n > 0; n = Result->NextRecordNo(n)) {
        if (Result->ReadRecord(n, record.data()) < 0) break;
        Result->GetValue(record.data(), 1, value);
        if (!VariantIsNull(value)) {
          truth = TSqlTruth::True;
          break;
        }
      }
    }
  }
  // NOT turns true and false around but leaves unknown as it is, following the three-valued logic
  // of SQL.
  if (Negated && truth != TSqlTruth::Unknown) {
    truth = truth == TSqlTruth::True ? TSqlTruth::False : TSqlTruth::True;
  }
}

// Answers x IN, x = ANY and x <> ALL from the values of the latest run. The steps are gathering
// when the run number changed, reading the left side, searching, and applying the negation. All
// three forms are searched as «is equal to some value», and x <> ALL is the negation of that.
TSqlTruth TCvdSqlSubQueryComparison::LookUp(TSqlRelationLevels& levels) {
  const uint8_t mode = CompareMode();
  // Results below zero are error codes and are raised. Of the others, 0 means the two values do
  // not compare, 1 that the first is less and 2 that they are equal; the code below depends on
  // these numbers.
  auto compare = [&](const TCvdVariant& a, const TCvdVariant& b) {
    const int16_t c = Solver->CompareVariants(a, b, mode);
    if (c < 0) RaiseSql(-c, Solver->ErrorText());
    return c;
  };
  // The rows are held by the current frame and not by this node, so frames do not see each other's
  // rows. The shared pointer is untyped but remembers how to destroy what it was created with.
  std::shared_ptr<void>& held = SqlCurrentFrame().ObjectAt(lookUpState_.First());
  if (!held) held = std::make_shared<TSubqueryRows>();
  auto& rows = *static_cast<TSubqueryRows*>(held.get());
  const int64_t run = Subquery != nullptr ? Subquery->RunNumber() : 0;
  if (rows.Run != run) {
    // Everything is reset together; flags or values left from the last run would mix with the new
    // rows.
    rows = TSubqueryRows{};
    rows.Run = run;
    std::vector<uint8_t> record(Result->GetRecordSize());
    TCvdVariant value;
    for (int32_t n = Result->FirstRecordNo(); n > 0; n = Result->NextRecordNo(n)) {
      if (Result->ReadRecord(n, record.data()) < 0) RaiseSql(kErrReadFailed);
      Result->GetValue(record.data(), 1, value);
      rows.Empty = false;
      if (VariantIsNull(value)) {
        rows.HasNull = true;
      } else {
        rows.Values.push_back(value);
      }
    }
    // Sorted only where every pair orders; a type without an order is
    // compared value by value, as the comparison itself would.
    bool orders = true;
    // Neighbours are compared, which takes n - 1 comparisons for n values. With no value or one,
    // the loop does not run and the list counts as ordered.
    for (size_t i = 1; i < rows.Values.size() && orders; ++i) {
      orders = compare(rows.Values[i - 1], rows.Values[i]) != 0;
    }
    if (orders) {
      std::stable_sort(rows.Values.begin(), rows.Values.end(),
                       [&](const TCvdVariant& a, const TCvdVariant& b) { return compare(a, b) == 1; });
    }
    rows.Sorted = orders;
  }
  // The truth depends on the left side alone: it holds while the relations
  // that side reads keep their records.
  uint16_t level = kFirstRelationLevel;
  TCvdVariant left;
  Left->Evaluate(left, level);
  TSqlTruth truth = TSqlTruth::False;
  // Must be tested before the left side: over no rows IN is false even for a NULL, and x <> ALL
  // becomes true through the negation below.
  if (rows.Empty) {
    truth = TSqlTruth::False;
  } else if (VariantIsNull(left)) {
    truth = TSqlTruth::Unknown;
  } else {
    bool found = false;
    bool unknown = false;
    if (rows.Sorted) {
      // Finds the first value not less than the left side; a second comparison then tests for
      // equality. In {2, 5, 9}, 5 stops at 5 and is found. 6 stops at 9, which is not equal, so
      // the answer is false, or unknown if the run also had a NULL.
      auto it = std::lower_bound(
          rows.Values.begin(), rows.Values.end(), left,
          [&](const TCvdVariant& element, const TCvdVariant& probe) {
            const int16_t c = compare(element, probe);
            if (c == 0) unknown = true;
            return c == 1;
          });
      found = it != rows.Values.end() && compare(*it, left) == 2;
    } else {
      for (const TCvdVariant& element : rows.Values) {
        const int16_t c = compare(element, left);
        if (c == 2) {
          found = true;
          break;
        }
        // A value that does not compare does not end the search, since an equal one may still
        // follow and make the answer true.
        if (c == 0) unknown = true;
      }
    }
    if (found) {
      truth = TSqlTruth::True;
    } else if (rows.HasNull || unknown) {
      // Not found is a certain answer only when every value could be compared. With a NULL or an
      // incomparable value, equality can be neither shown nor ruled out.
      truth = TSqlTruth::Unknown;
    }
  }
  // Two negations cancel out: x <> ALL is turned around once, while NOT (x <> ALL ...) has both
  // flags set and keeps the answer of the search.
  if (lookUpNegated_ != Negated && truth != TSqlTruth::Unknown) {
    truth = truth == TSqlTruth::True ? TSqlTruth::False : TSqlTruth::True;
  }
  // Stored under the final truth value, so this must follow the negation.
  levels[static_cast<size_t>(truth)] = level;
  return truth;
}

std::unique_ptr<TCvdBooleanFactor> TCvdSqlSubQueryComparison::Clone() const {
  return std::make_unique<TCvdSqlSubQueryComparison>(*this);
}

// The subquery may name the enclosing query's tables by alias. Those references have to be renamed
// with the left side, or they would go on using an alias that the enclosing query has replaced.
void TCvdSqlSubQueryComparison::ReplaceQualifier(std::u16string_view oldName,
                                                 std::u16string_view newName) {
  TCvdBooleanFactor::ReplaceQualifier(oldName, newName);
  if (Subquery != nullptr) {
    TCvdReplaceOuterAliasVisitor visitor{std::u16string(oldName), std::u16string(newName)};
    Subquery->Accept(visitor);
  }
}

// Chooses how the comparison will be answered: by look-up for a membership test over an
// uncorrelated subquery, else by a rewrite into EXISTS. The rewrite changes the subquery's own
// condition, so it must happen before the subquery is completed and run.
void TCvdSqlSubQueryComparison::Prepare(TCvdDbContext& context, uint8_t options,
                                        const TCvdOuterReferenceResolver* resolver) {
  // A subquery is run by a command of its own, which takes it over before
  // the preparation; one still here sits where no command reaches it.
  if (ownedSubquery_ || Subquery == nullptr) {
    RaiseSql(kErrNotSupported, u"subquery in this place");
  }
  // EXISTS has no left side to rewrite. A comparison that was already rewritten also stops here,
  // so preparing it again does not add the condition twice.
  if (Kind == TSqlPredicateKind::Exists) return;
  TCvdSqlSelectExpression* block = Subquery->Body ? Subquery->Body->FirstSelect() : nullptr;
  // The comparison uses the first select element and needs it as an expression; «*» has none and
  // is refused.
  if (block == nullptr || block->ElementCount() == 0 || !block->Element(0).Expression) {
    RaiseSql(kErrNotSupported, u"subquery without a single SELECT column");
  }
  uint8_t kind;
  switch (Kind) {
    case TSqlPredicateKind::In: kind = static_cast<uint8_t>(TSqlPredicateKind::Equal); break;
    case TSqlPredicateKind::Equal: case TSqlPredicateKind::NotEqual: case TSqlPredicateKind::Less:
    case TSqlPredicateKind::LessEqual: case TSqlPredicateKind::Greater:
    case TSqlPredicateKind::GreaterEqual:
      kind = static_cast<uint8_t>(Kind);
      break;
    default:
      // LIKE and HAS over ANY, SOME or ALL have no comparison to become.
      RaiseSql(kErrNotSupported, PredicateOperatorSqlText(static_cast<uint8_t>(Kind)));
  }
  if (!Left) RaiseSql(kErrIncompleteExpression);
  // These three forms ask for equality with some value, or for the negation of that, which is what
  // LookUp searches for. The other comparisons and the remaining mixes of NotEqual and Equal with
  // ANY and ALL go through the rewrite.
  const bool memberTest = (Kind == TSqlPredicateKind::In && !All) ||
                          (Kind == TSqlPredicateKind::Equal && !All) ||
                          (Kind == TSqlPredicateKind::NotEqual && All);
  // A literal or parameter on the left takes the type of the subquery's
  // column in the rewrite; it keeps that path.
  if (memberTest && !Left->IsSingleParameterOrLiteral() && Subquery->ReadsOnlyOwnColumns()) {
    Solver = &SqlSolverOf(context);
    Options = options;
    // The left side stays in this query and is evaluated once per look-up, so it is prepared here
    // with this query's context and resolver.
    Left->Prepare(context, options, resolver);
    lookUp_ = true;
    lookUpNegated_ = Kind == TSqlPredicateKind::NotEqual;
    lookUpState_.Allocate(1);
    return;
  }
  // Read in this query, the left side tells a NULL there from a NULL row of
  // the subquery; it is prepared when first read, as the rows are.
  leftProbe_ = std::make_unique<TCvdExpression>(*Left);
  probeContext_ = &context;
  probeOptions_ = options;
  // Held by value because the probe is prepared at its first evaluation, when the resolver local
  // to Complete no longer exists. The context is kept as a pointer and must live until then.
  probeResolver_ = resolver != nullptr ? *resolver : TCvdOuterReferenceResolver();
  probeReady_ = false;
  Left->MakeOuterReferences();
  auto isNull = [](const TCvdExpression& operand) {
    auto factor = std::make_unique<TCvdBooleanFactor>();
    factor->Kind = TSqlPredicateKind::IsNull;
    factor->Left = std::make_unique<TCvdExpression>(operand);
    return SingleConditionOf(std::move(factor));
  };
  std::unique_ptr<TCvdSearchCondition> nullColumn = isNull(*block->Element(0).Expression);
  // Both null tests copy their operand, so they must be built before Left is moved into the
  // comparison.
  std::unique_ptr<TCvdSearchCondition> nullLeft = isNull(*Left);
  auto comparison = std::make_unique<TCvdBooleanFactor>();
  comparison->Left = std::make_unique<TCvdExpression>(*block->Element(0).Expression);
  comparison->Right = std::move(Left);
  // The operands changed places.
  kind = SwappedPredicateKind(kind);
  // ALL holds when no row breaks the comparison, so the search is for a row that does, and the
  // answer is negated. For 5 > ALL over {3, 7}, swapping gives s < 5 and negating gives s >= 5;
  // the 7 is kept, EXISTS is true and the result false. Over {3} nothing is kept, and the result
  // is true.
  if (All) {
    kind = NegatedPredicateKind(kind);
    Negated = !Negated;
  }
  comparison->Kind = static_cast<TSqlPredicateKind>(kind);
  // Rows whose comparison is unknown are kept too: with no row true they
  // make the whole comparison unknown rather than false.
  std::unique_ptr<TCvdSearchCondition> either = SingleConditionOf(std::move(comparison));
  // Rest of a condition joins by OR, giving «s op x OR s IS NULL OR x IS NULL».
  nullColumn->Rest = std::move(nullLeft);
  either->Rest = std::move(nullColumn);
  // Wrapping the alternatives in one factor acts as parentheses. Without it, an AND added to the
  // term would bind to the last alternative alone.
  auto eitherFactor = std::make_unique<TCvdBooleanFactor>();
  eitherFactor->Condition = std::move(either);
  std::unique_ptr<TCvdSearchCondition> condition = SingleConditionOf(std::move(eitherFactor));
  const bool intoHaving = block->IsGrouped();
  std::unique_ptr<TCvdSearchCondition> old = intoHaving ? block->TakeHaving() : block->TakeWhere();
  if (old) {
    // The old condition is wrapped as well, so that an OR in it stays together. «a OR b» leads to
    // «(s = x OR s IS NULL OR x IS NULL) AND (a OR b)».
    auto nested = std::make_unique<TCvdBooleanFactor>();
    nested->Condition = std::move(old);
    condition->Term->Rest = std::make_unique<TCvdBooleanTerm>();
    condition->Term->Rest->Factor = std::move(nested);
  }
  if (intoHaving) {
    block->SetHaving(std::move(condition));
  } else {
    block->SetWhere(std::move(condition));
  }
  // From here on the node is an EXISTS without a left side; Evaluate uses leftProbe_ to recognise
  // that it came from a comparison.
  Kind = TSqlPredicateKind::Exists;
}

bool TCvdSqlSubQueryComparison::Equals(const TCvdBooleanFactor& other) const {
  if (!TCvdBooleanFactor::Equals(other)) return false;
  const auto& o = static_cast<const TCvdSqlSubQueryComparison&>(other);
  if (All != o.All) return false;
  // With a subquery missing on one side, the two are equal only if it is missing on both; the line
  // below can then dereference the pointers.
  if (Subquery == nullptr || o.Subquery == nullptr) return Subquery == o.Subquery;
  return Subquery->Equals(*o.Subquery);
}

// Looks up by name the relation that holds the subquery's rows. If the session has none, Result
// becomes null and Evaluate raises an error. The relation is not owned here, and the call must be
// repeated when the rows move to another relation.
void TCvdSqlSubQueryComparison::BindResult(TCvdSessionContext& session, std::u16string_view name) {
  const int16_t handle = session.FindRelation(os::WideToAnsi(name));
  Result = handle > 0 ? session.RelationOf(static_cast<uint16_t>(handle)) : nullptr;
}

// ---- full-text predicates ----------------------------------------------------------------

TCvdSqlFulltextPredicate::TCvdSqlFulltextPredicate(std::unique_ptr<TCvdExpression> searchText,
                                                   std::u16string tableName)
    : TableName(std::move(tableName)) {
  Kind = TSqlPredicateKind::Contains;
  Left = std::move(searchText);
}

// A copy shares the accessor of its source, so both read the same full-text result.
TCvdSqlFulltextPredicate::TCvdSqlFulltextPredicate(const TCvdSqlFulltextPredicate& source)
    : TCvdBooleanFactor(source),
      TableName(source.TableName),
      Accessor(source.Accessor),
      Level(source.Level) {}

TCvdSqlFulltextPredicate::~TCvdSqlFulltextPredicate() = default;

void TCvdSqlFulltextPredicate::Translate(std::u16string& text) const {
  text += u"<Not yet implemented>";
}

void TCvdSqlFulltextPredicate::GetSqlText(std::u16string& text) const {
  if (Negated) text += u"NOT ";
  text += u"CONTAINS(" + (Left ? Left->SqlText() : std::u16string()) + u" IN " +
          (TableName.empty() ? u"*" : TableName + u".*") + u")";
}

// Tests whether the accessor's current record is among the hits, so the accessor must stand on the
// row in question. Without an accessor or a result there is no hit, and the short circuit keeps
// the null accessor from being read.
void TCvdSqlFulltextPredicate::Evaluate(TSqlRelationLevels& levels, TSqlTruth& truth) {
  const TCvdFulltextResult* result = FulltextResult();
  const bool hit = result != nullptr && result->IsHit(Accessor->RecordNo());
  truth = hit ? TSqlTruth::True : TSqlTruth::False;
  uint16_t& level = levels[static_cast<size_t>(truth)];
  // Lowers the level recorded for this truth value to the predicate's own, and keeps a lower one
  // noted by another condition.
  level = std::min(level, Level);
}

std::unique_ptr<TCvdBooleanFactor> TCvdSqlFulltextPredicate::Clone() const {
  return std::make_unique<TCvdSqlFulltextPredicate>(*this);
}

void TCvdSqlFulltextPredicate::ReplaceQualifier(std::u16string_view oldName,
                                                std::u16string_view newName) {
  TCvdBooleanFactor::ReplaceQualifier(oldName, newName);
  // Prepare finds the relation by this name, so an alias must be replaced here as well as in the
  // search text.
  if (SqlNamesEqual(TableName, oldName)) TableName = std::u16string(newName);
}

void TCvdSqlFulltextPredicate::Prepare(TCvdDbContext& context, uint8_t options,
                                       const TCvdOuterReferenceResolver* resolver) {
  if (Left) Left->Prepare(context, options, resolver);
  // Without a table name the predicate applies to the primary relation of the context. A name that
  // leads to no relation, or to one without an accessor in this context, ends in the error below.
  int32_t handle = context.Primary();
  if (!TableName.empty()) {
    TCvdSessionContext* session = context.Session();
    handle = session != nullptr ? session->FindRelation(os::WideToAnsi(TableName)) : 0;
  }
  TCvdAccessor* accessor = handle > 0 ? context.GetAccessor(static_cast<uint16_t>(handle)) : nullptr;
  if (accessor == nullptr) RaiseSql(kErrUnknownIdentifier, TableName);
  Level = static_cast<uint16_t>(context.IndexOfHandle(static_cast<uint16_t>(handle)));
  Accessor = accessor;
  // Attaches a fresh result sized for the relation's present record count. The search itself does
  // not run here: SearchText gives its text, and FulltextResult the object that takes the hits.
  accessor->SetFulltextResult(std::make_unique<TCvdFulltextResult>(
      std::string(), std::u16string(), accessor->GetRelation().GetRecordCount()));
}

bool TCvdSqlFulltextPredicate::Equals(const TCvdBooleanFactor& other) const {
  return TCvdBooleanFactor::Equals(other) &&
         TableName == static_cast<const TCvdSqlFulltextPredicate&>(other).TableName;
}

// A string value is returned directly, and other types go through their narrow text form. A
// predicate without a search expression gives an empty text.
std::u16string TCvdSqlFulltextPredicate::SearchText() {
  if (!Left) return {};
  TCvdVariant value;
  Left->EvaluateTop(value);
  if (value.ValueType() == mtString) return value.Text();
  std::string narrow;
  VariantToString(value, narrow);
  return os::AnsiToWide(narrow);
}

// Null until Prepare has found the accessor. The accessor owns the result, so the pointer must not
// be kept once another result is attached.
TCvdFulltextResult* TCvdSqlFulltextPredicate::FulltextResult() const {
  return Accessor != nullptr ? Accessor->GetFulltextResult() : nullptr;
}

}  // namespace cvd
