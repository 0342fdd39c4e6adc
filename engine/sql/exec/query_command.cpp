#include "engine/sql/exec/query_command.h"

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <set>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/sql/exec/grouping.h"
#include "engine/sql/exec/set_operations.h"
#include "engine/sql/exec/query_plan.h"
#include "engine/sql/exec/result_set.h"
#include "engine/sql/exec/sql_command_session.h"
#include "engine/sql/expr/column_binding.h"
#include "engine/sql/expr/functions.h"
#include "engine/sql/expr/sql_dialect.h"
#include "engine/sql/plan/join_planner.h"
#include "engine/sql/statement/definition_nodes.h"
#include "engine/storage/relation/relation_bracket.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/relation/index_keys.h"
#include "engine/storage/relation/language_access.h"
#include "engine/storage/relation/relation.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// Tables are opened for reading and writing with every right but the
// restructure and exclusive bits (an exclusive session adds its bit; the
// session adds write-through).
constexpr uint16_t kTableOpenMode = 0xF8FF;
// A result set gives its rows every right but the exclusive one.
constexpr uint16_t kResultSetMode = 0xFBFF;
constexpr char kContextAccessor[] = "Statement_Context";
constexpr char kResultHolder[] = "Statement_ResultSetHolder";
constexpr char kIntermediateHolder[] = "Statement_IntermediateHolder";

std::string Narrow(std::u16string_view text) { return os::WideToAnsi(text); }

bool IsDigits(std::u16string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// The column a one-factor expression reads: its factor, or nullptr.
TCvdSimpleFactor* ColumnFactor(const TCvdExpression* e) {
  if (e == nullptr || e->Minus || !e->IsSingleColumn()) return nullptr;
  auto* f = dynamic_cast<TCvdSimpleFactor*>(e->SingleFactor());
  if (f == nullptr || f->Accessor == nullptr || f->Sign != TSqlSign::None) return nullptr;
  return f;
}

// ---- key ranges -------------------------------------------------------------------------

struct TRangeEntry {
  uint16_t Column = 0;
  uint16_t Other = 0;  // the relation a join bound reads; 0 for a value
  uint16_t Strength = 0;
  bool Join = false;
  std::unique_ptr<TCvdExpression> Low;
  std::unique_ptr<TCvdExpression> High;
  // The factors of WHERE the bounds come from, where the bound admits
  // exactly the rows that make the factor true (non-strict, not negated).
  TCvdBooleanFactor* LowFrom = nullptr;
  TCvdBooleanFactor* HighFrom = nullptr;
};
using TRangeTable = std::map<uint16_t, std::vector<TRangeEntry>>;
// The strength of an equality, the strongest range.
constexpr uint16_t kEqualityStrength = 4;
// A table of fewer records is read whole where it has no index for the
// look-up: reading it costs about what one search of an index would, and an
// index made for the statement costs files, names and a build on every
// preparation.
constexpr int32_t kMinRecordsForTemporaryIndex = 32;

// Collects the key ranges the AND chains of a query's conditions give.
class TRangeCollector {
 public:
  TRangeCollector(TCvdDbContext& context, TRangeTable& table) : context_(context), table_(table) {}

  // Allowed: the relations that may take ranges from Condition (an outer
  // join's ON condition must not narrow the side it keeps whole); nullptr
  // for all.
  void Collect(TCvdSearchCondition& condition, const std::set<uint16_t>* allowed) {
    // OR at the top: no range holds for every row.
    if (condition.Rest) return;
    allowed_ = allowed;
    for (TCvdBooleanTerm* t = condition.Term.get(); t != nullptr; t = t->Rest.get()) {
      if (t->Factor) Analyse(*t->Factor);
    }
  }

 private:
  struct TColumn {
    uint16_t Handle;
    uint16_t Column;
    uint16_t Type;
  };

  bool ColumnOf(const TCvdExpression* e, TColumn& column) const {
    const TCvdSimpleFactor* f = ColumnFactor(e);
    if (f == nullptr) return false;
    const uint16_t handle = f->Accessor->RelationHandle();
    if (context_.GetAccessor(handle) != f->Accessor) return false;
    column = {handle, f->Column, f->Accessor->GetRelation().GetColumnDef(f->Column).Type()};
    return true;
  }
  static bool IsValue(const TCvdExpression* e) { return e != nullptr && e->IsConstant(); }
  static bool IsText(uint16_t type) { return SqlValueClass(type) == mtString; }

  void Analyse(TCvdBooleanFactor& factor) {
    if (dynamic_cast<TCvdSqlSubQueryComparison*>(&factor) != nullptr ||
        dynamic_cast<TCvdSqlFulltextPredicate*>(&factor) != nullptr) {
      return;
    }
    if (factor.Condition) {
      if (!factor.Negated && !factor.Condition->Rest) {
        for (TCvdBooleanTerm* t = factor.Condition->Term.get(); t != nullptr; t = t->Rest.get()) {
          if (t->Factor) Analyse(*t->Factor);
        }
      }
      return;
    }
    TColumn left{}, right{};
    const bool leftColumn = ColumnOf(factor.Left.get(), left);
    const bool rightColumn = ColumnOf(factor.Right.get(), right);
    switch (factor.Kind) {
      case TSqlPredicateKind::Between:
        if (!factor.Negated && leftColumn && IsValue(factor.Low.get()) &&
            IsValue(factor.Right.get())) {
          Add(left, TSqlPredicateKind::GreaterEqual, *factor.Low, 0, &factor);
          Add(left, TSqlPredicateKind::LessEqual, *factor.Right, 0, &factor);
        }
        return;
      case TSqlPredicateKind::Like:
        if (!factor.Negated && leftColumn && IsText(left.Type) && factor.Right &&
            factor.Right->IsSingleParameterOrLiteral() &&
            (factor.Options & kSqlPrepareIgnoreCase) == 0) {
          AddLike(left, *factor.Right, factor.EscapeChar);
        }
        return;
      default: break;
    }
    auto kind = static_cast<uint8_t>(factor.Kind);
    if (factor.Negated) kind = NegatedPredicateKind(kind);
    const auto swapped = static_cast<TSqlPredicateKind>(SwappedPredicateKind(kind));
    const auto direct = static_cast<TSqlPredicateKind>(kind);
    TCvdBooleanFactor* source = factor.Negated ? nullptr : &factor;
    if (leftColumn && rightColumn) {
      if (left.Handle == right.Handle) return;
      Add(left, direct, *factor.Right, right.Handle, source);
      Add(right, swapped, *factor.Left, left.Handle, source);
    } else if (leftColumn && IsValue(factor.Right.get())) {
      Add(left, direct, *factor.Right, 0, source);
    } else if (rightColumn && IsValue(factor.Left.get())) {
      Add(right, swapped, *factor.Left, 0, source);
    }
  }

  void Add(const TColumn& column, TSqlPredicateKind kind, const TCvdExpression& value,
           uint16_t other, TCvdBooleanFactor* source = nullptr) {
    bool low = false, high = false;
    uint16_t strength = 0;
    bool exact = false;
    switch (kind) {
      case TSqlPredicateKind::Equal: exact = true; [[fallthrough]];
      case TSqlPredicateKind::EqualOrBothNull: low = high = true; strength = kEqualityStrength; break;
      case TSqlPredicateKind::LessEqual: high = true; strength = 2; exact = true; break;
      case TSqlPredicateKind::GreaterEqual: low = true; strength = 2; exact = true; break;
      // A strict bound on a text would need the collation's successor.
      case TSqlPredicateKind::Less: high = !IsText(column.Type); strength = 1; break;
      case TSqlPredicateKind::Greater: low = !IsText(column.Type); strength = 1; break;
      default: break;
    }
    if (!low && !high) return;
    source_ = exact ? source : nullptr;
    Merge(column, strength, other,
          low ? std::make_unique<TCvdExpression>(value) : nullptr,
          high ? std::make_unique<TCvdExpression>(value) : nullptr);
    source_ = nullptr;
  }

  void AddLike(const TColumn& column, const TCvdExpression& pattern, char16_t escape) {
    auto bound = [&](uint8_t code) {
      auto function = std::make_unique<TSqlStdFunction>(code);
      function->Arguments.push_back(std::make_unique<TCvdExpression>(pattern));
      if (escape != 0) {
        function->Arguments.push_back(std::make_unique<TCvdExpression>(
            TCvdSimpleFactor::MakeLiteral(std::u16string(1, escape), ctString)));
      }
      auto factor = std::make_unique<TCvdSimpleFactor>();
      factor->SetFunction(std::move(function));
      auto e = std::make_unique<TCvdExpression>(std::move(factor));
      e->Prepare(context_, 0, nullptr);
      return e;
    };
    Merge(column, 3, 0, bound(kSqlFnLikePrefix), bound(kSqlFnLikePrefixHigh));
  }

  void Merge(const TColumn& column, uint16_t strength, uint16_t other,
             std::unique_ptr<TCvdExpression> low, std::unique_ptr<TCvdExpression> high) {
    if (allowed_ != nullptr && allowed_->count(column.Handle) == 0) return;
    std::vector<TRangeEntry>& entries = table_[column.Handle];
    for (TRangeEntry& e : entries) {
      if (e.Column != column.Column || e.Other != other) continue;
      if (low && !high && !e.Low && e.High) {
        e.Low = std::move(low);
        e.LowFrom = source_;
        e.Strength = 3;
        return;
      }
      if (high && !low && !e.High && e.Low) {
        e.High = std::move(high);
        e.HighFrom = source_;
        e.Strength = 3;
        return;
      }
      if (e.Strength >= strength) return;
      e.LowFrom = low ? source_ : nullptr;
      e.HighFrom = high ? source_ : nullptr;
      e.Low = std::move(low);
      e.High = std::move(high);
      e.Strength = strength;
      return;
    }
    TRangeEntry entry;
    entry.Column = column.Column;
    entry.Other = other;
    entry.Strength = strength;
    entry.Join = other != 0;
    entry.LowFrom = low ? source_ : nullptr;
    entry.HighFrom = high ? source_ : nullptr;
    entry.Low = std::move(low);
    entry.High = std::move(high);
    entries.push_back(std::move(entry));
  }

  TCvdDbContext& context_;
  TRangeTable& table_;
  const std::set<uint16_t>* allowed_ = nullptr;
  TCvdBooleanFactor* source_ = nullptr;
};

const TRangeEntry* EntryFor(const std::vector<TRangeEntry>& entries, uint16_t column) {
  for (const TRangeEntry& e : entries) {
    if (e.Column == column) return &e;
  }
  return nullptr;
}

// Strength x weight per leading key field that has a range (weights 100,
// 50, 25, ...); 0 when a join range's column is not in the key, or when a
// ranged field is descending (its bounds would run the wrong way).
int32_t KeyScore(const TCvdIndexFields& fields, const std::vector<TRangeEntry>& entries) {
  if (index_fields::RawColumn(fields, 1) == index_fields::kExpressionColumn) return 0;
  int32_t score = 0;
  int32_t weight = 100;
  for (int i = 1; i <= kIndexFieldCount; ++i) {
    const uint16_t column = index_fields::FieldColumn(fields, i);
    if (column == 0) break;
    const TRangeEntry* e = EntryFor(entries, column);
    if (e == nullptr) break;
    if ((index_fields::RawColumn(fields, i) & 0x8000) != 0) return 0;
    score += e->Strength * weight;
    weight /= 2;
  }
  for (const TRangeEntry& e : entries) {
    if (e.Join && !index_fields::FieldsContainColumn(fields, e.Column)) return 0;
  }
  return score;
}

// True when Index is unique and every one of its fields has an equality
// range: it finds one record at most.
bool PinsOneRecord(const TCvdIndexFile& index, const std::vector<TRangeEntry>& entries) {
  if (!index.IsUnique()) return false;
  const TCvdIndexFields& fields = index.Fields();
  if (index_fields::RawColumn(fields, 1) == index_fields::kExpressionColumn) return false;
  int count = 0;
  for (int i = 1; i <= kIndexFieldCount; ++i) {
    const uint16_t column = index_fields::FieldColumn(fields, i);
    if (column == 0) break;
    const TRangeEntry* e = EntryFor(entries, column);
    if (e == nullptr || e->Strength < kEqualityStrength || !e->Low || !e->High) return false;
    ++count;
  }
  return count > 0;
}

// ---- join order -------------------------------------------------------------------------

// The planner's view of a query: one planner relation per item of the FROM
// list (an item written as a join counts as one, its own tree deciding the
// order inside it), sized by the records of its tables, narrowed by the
// value ranges of its columns, joined by the ranges between columns of two
// items.
class TQueryJoinCatalogue final : public TCvdJoinCatalogue {
 public:
  // Equality keeps about a tenth of the records, any other bound a third.
  static constexpr double kEqualShare = 0.1;
  static constexpr double kBoundShare = 1.0 / 3.0;

  TQueryJoinCatalogue(const std::vector<std::vector<uint16_t>>& units, const TRangeTable& ranges,
                      const std::function<TCvdRelation*(uint16_t)>& relationOf)
      : units_(units) {
    std::map<uint16_t, int> unitOf;
    for (size_t u = 0; u < units.size(); ++u) {
      for (const uint16_t h : units[u]) unitOf[h] = static_cast<int>(u);
    }
    rows_.assign(units.size(), 1.0);
    filter_.assign(units.size(), 1.0);
    indexed_.resize(units.size());
    for (size_t u = 0; u < units.size(); ++u) {
      for (const uint16_t h : units[u]) {
        TCvdRelation* relation = relationOf(h);
        if (relation != nullptr) {
          rows_[u] = std::min(rows_[u] * std::max(1.0, double(relation->GetRecordCount())), 1e300);
          // Only a single table's index can serve a look-up from outside.
          if (units[u].size() == 1) LeadingColumns(*relation, indexed_[u]);
        }
        auto it = ranges.find(h);
        if (it == ranges.end()) continue;
        for (const TRangeEntry& e : it->second) {
          if (e.Other == 0) filter_[u] *= e.Strength >= 4 ? kEqualShare : kBoundShare;
        }
      }
    }
    // Each pair of tables in different items: their join ranges, paired
    // up side by side (an equality puts an entry on both sides).
    for (const auto& [h, entries] : ranges) {
      auto hu = unitOf.find(h);
      if (hu == unitOf.end()) continue;
      std::map<uint16_t, std::vector<const TRangeEntry*>> byOther;
      for (const TRangeEntry& e : entries) {
        if (e.Join && e.Other > h) byOther[e.Other].push_back(&e);
      }
      for (const auto& [o, mine] : byOther) {
        auto ou = unitOf.find(o);
        if (ou == unitOf.end() || ou->second == hu->second) continue;
        std::vector<const TRangeEntry*> theirs;
        if (auto it = ranges.find(o); it != ranges.end()) {
          for (const TRangeEntry& e : it->second) {
            if (e.Join && e.Other == h) theirs.push_back(&e);
          }
        }
        for (size_t i = 0; i < std::max(mine.size(), theirs.size()); ++i) {
          const TRangeEntry* a = i < mine.size() ? mine[i] : nullptr;
          const TRangeEntry* b = i < theirs.size() ? theirs[i] : nullptr;
          TCvdJoinPredicate p;
          p.Left = hu->second;
          p.LeftColumn = a != nullptr ? a->Column : -1;
          p.Right = ou->second;
          p.RightColumn = b != nullptr ? b->Column : -1;
          p.Equality = (a == nullptr || a->Strength >= 4) && (b == nullptr || b->Strength >= 4);
          predicates_.push_back(p);
        }
      }
    }
  }

  int RelationCount() const override { return static_cast<int>(units_.size()); }
  double Cardinality(int u) const override { return rows_[static_cast<size_t>(u)]; }
  double FilterSelectivity(int u) const override { return filter_[static_cast<size_t>(u)]; }
  bool HasIndex(int u, int column) const override {
    return indexed_[static_cast<size_t>(u)].count(column) != 0;
  }
  const std::vector<TCvdJoinPredicate>& JoinPredicates() const override { return predicates_; }

 private:
  // The first columns of the relation's indexes that ascend by a column.
  static void LeadingColumns(TCvdRelation& relation, std::set<int>& columns) {
    for (int16_t i = relation.GetFirstIndexNo(); i <= relation.GetLastIndexNo(); ++i) {
      if (!relation.EnsureIndexOpen(i, false)) continue;
      const TCvdIndexFile* index = relation.GetIndex(i);
      if (index == nullptr) continue;
      const uint16_t raw = index_fields::RawColumn(index->Fields(), 1);
      if (raw == 0 || raw == index_fields::kExpressionColumn || (raw & 0x8000) != 0) continue;
      columns.insert(index_fields::FieldColumn(index->Fields(), 1));
    }
  }

  const std::vector<std::vector<uint16_t>>& units_;
  std::vector<double> rows_;
  std::vector<double> filter_;
  std::vector<std::set<int>> indexed_;
  std::vector<TCvdJoinPredicate> predicates_;
};

uint8_t PlanJoinKind(const TCvdSqlTableReference& reference) {
  switch (reference.JoinKind) {
    case TSqlJoinKind::Inner: return kJoinInner;
    case TSqlJoinKind::LeftOuter: return kJoinLeft;
    case TSqlJoinKind::RightOuter: return kJoinRight;
    case TSqlJoinKind::FullOuter: return kJoinFull;
    default: return reference.JoinCondition ? kJoinInner : kJoinCross;
  }
}

// Calls F on every subquery comparison of Condition, parenthesised ones
// included.
template <class F>
void ForEachSubQueryComparison(TCvdSearchCondition* condition, F f) {
  for (TCvdSearchCondition* c = condition; c != nullptr; c = c->Rest.get()) {
    for (TCvdBooleanTerm* t = c->Term.get(); t != nullptr; t = t->Rest.get()) {
      if (!t->Factor) continue;
      if (auto* s = dynamic_cast<TCvdSqlSubQueryComparison*>(t->Factor.get())) f(*s);
      ForEachSubQueryComparison(t->Factor->Condition.get(), f);
    }
  }
}

}  // namespace

// ---- construction -------------------------------------------------------------------------

TCvdQuery::TCvdQuery(TCvdSqlSession& session, std::unique_ptr<TCvdSqlCommand> node)
    : TCvdDmlCommand(session, std::move(node)) {
  QueryNode().OnReExecute = [this] {
    if (Execute() < 0) throw ECvdEngineText(kErrInternal, "Error in statement recalculation");
  };
}

TCvdQuery::~TCvdQuery() {
  TCvdQuery::Unprepare();
  if (Node) QueryNode().OnReExecute = nullptr;
}

TCvdDbContext* TCvdQuery::GetContext() {
  if (Context) return Context.get();
  if (auto* r = dynamic_cast<TCvdResultSet*>(Result)) return r->GetDbContext();
  if (auto* r = dynamic_cast<TCvdResultSet*>(Intermediate)) return r->GetDbContext();
  return nullptr;
}

uint16_t TCvdQuery::ResultHandle() const noexcept {
  return Result == nullptr ? 0 : Result->Handle();
}

bool TCvdQuery::ResultIsRead() {
  return Result != nullptr && Result->AccessorCount() > ownResultAccessors_;
}

TCvdRelation* TCvdQuery::TargetOf(uint16_t handle) {
  for (const auto& [alias, target] : aliasTargets_) {
    if (alias == handle) return Session.Context().RelationOf(target);
  }
  return Session.Context().RelationOf(handle);
}

void TCvdQuery::NewHolder(TCvdRelation& relation, const char* name,
                          std::unique_ptr<TCvdAccessor>& holder) {
  holder = std::make_unique<TCvdAccessor>(Session.Services(), name, relation.Handle());
}

// ---- OpenTables ---------------------------------------------------------------------------

int16_t TCvdQuery::OpenAlias(const std::u16string& tableName, std::u16string& relationName) {
  TCvdSessionContext& session = Session.Context();
  const std::string name = Narrow(tableName);
  // A path may name only a table of the database or of the session's own
  // directory, even one that is open already.
  try {
    RequireTablePlace(&session, tableName, true);
  } catch (...) {
    const TCvdFailure failure = CurrentFailure();
    RecordError(failure.Code, failure.Argument);
    return static_cast<int16_t>(-failure.Code);
  }
  int16_t target = session.FindRelation(name);
  if (target <= 0) {
    const uint16_t mode = Session.IsExclusive() ? kTableOpenMode | kamExclusive : kTableOpenMode;
    target = session.FindOrOpenTable(name, mode, "");
    if (target < 0) return target;
    if (target == 0) {
      RecordError(kErrTableNotFound, name);
      return -kErrTableNotFound;
    }
  }
  TCvdRelation* relation = session.RelationOf(static_cast<uint16_t>(target));
  if (relation == nullptr) return -kErrTableNotFound;
  std::string relationBase;
  relation->GetName(relationBase);
  const std::string aliasName = Session.MakeUniqueRelationName("AliasFor" + relationBase);
  const int16_t alias = Session.OpenVirtualRelation(aliasName, *relation);
  if (alias < 0) return alias;
  IncludeHandle(Relations, alias);
  session.RelationOf(static_cast<uint16_t>(alias))->SetTemporary(true);
  aliasTargets_.emplace_back(static_cast<uint16_t>(alias), static_cast<uint16_t>(target));
  relationName = os::AnsiToWide(aliasName);
  aliasHandles_[relationName] = static_cast<uint16_t>(alias);
  return alias;
}

int16_t TCvdQuery::OpenReference(TCvdSqlTableReference& reference) {
  if (reference.IsJoin) {
    int16_t r = reference.Left ? OpenReference(*reference.Left) : 0;
    if (r >= 0 && reference.Right) r = OpenReference(*reference.Right);
    return r;
  }
  std::u16string relationName;
  const int16_t r = OpenAlias(reference.TableName, relationName);
  if (r >= 0) reference.RelationName = relationName;
  return r;
}

int16_t TCvdQuery::OpenTables() {
  int16_t r = 0;
  TCvdSqlTableExpression* body = QueryNode().Body.get();
  if (body == nullptr) r = -1;
  for (TCvdSqlTableExpression* e = body; e != nullptr && r >= 0; e = e->Right.get()) {
    for (TCvdSqlTableTerm* t = e->Term.get(); t != nullptr && r >= 0; t = t->Right.get()) {
      TCvdSqlTablePrimitive* primary = t->Primary.get();
      if (auto* simple = dynamic_cast<TCvdSqlTableSimplePrimitive*>(primary);
          simple != nullptr && !simple->TableName.empty()) {
        std::u16string relationName;
        r = OpenAlias(simple->TableName, relationName);
        if (r >= 0) {
          tableAlias_ = simple->RelationName;
          simple->RelationName = relationName;
        }
      } else if (auto* select = dynamic_cast<TCvdSqlSelectExpression*>(primary)) {
        for (size_t i = 0; i < select->TableReferences.Count() && r >= 0; ++i) {
          r = OpenReference(select->TableReferences.Item(i));
        }
        if (r >= 0) select->QualifyAliases();
      } else {
        r = -1;
      }
    }
  }
  Context = std::make_unique<TCvdDbContext>(&Session.Context());
  for (int h = 1; h <= TCvdDbContext::kMaxRelations; ++h) {
    if (!HandleInSet(Relations, h)) continue;
    Context->AddAccessor(std::make_unique<TCvdAccessor>(Session.Services(), kContextAccessor,
                                                        static_cast<uint16_t>(h)));
  }
  if (r >= 0 && !body->Right && body->Term && !body->Term->Right) {
    if (auto* select = dynamic_cast<TCvdSqlSelectExpression*>(body->Term->Primary.get())) {
      r = ExpandStars(*select);
    }
  }
  return r < 0 ? r : 0;
}

int16_t TCvdQuery::ExpandStars(TCvdSqlSelectExpression& select) {
  TCvdSessionContext& session = Session.Context();
  auto appendColumns = [&](uint16_t handle) {
    TCvdRelation* relation = session.RelationOf(handle);
    if (relation == nullptr) return;
    std::string name;
    relation->GetName(name);
    for (int c = 1; c <= relation->ColumnCount(); ++c) {
      const std::u16string text =
          os::AnsiToWide(name) + u"." + os::AnsiToWide(relation->GetColumnDef(c).Name());
      select.AddElement(std::make_unique<TCvdSqlSelectElement>(
          std::u16string(), std::make_unique<TCvdExpression>(TCvdSimpleFactor::MakeColumn(text))));
    }
  };
  const size_t count = select.ElementCount();
  for (size_t i = 0; i < count; ++i) {
    std::u16string alias = select.Alias(0);
    std::unique_ptr<TCvdSqlSelectElement> element = select.ExtractElement(0);
    if (element->Expression) {
      select.AddElement(std::move(element), std::move(alias));
    } else if (!element->TableName.empty()) {
      const int16_t handle = session.FindRelation(Narrow(element->TableName));
      if (handle <= 0) {
        RecordError(kErrUnknownIdentifier, Narrow(element->TableName));
        return -kErrUnknownIdentifier;
      }
      appendColumns(static_cast<uint16_t>(handle));
    } else {
      // The tables in the order the query names them.
      for (const auto& [alias, target] : aliasTargets_) appendColumns(alias);
    }
  }
  return 0;
}

// ---- BuildResult --------------------------------------------------------------------------

int16_t TCvdQuery::BuildResult() {
  try {
    TCvdSqlTableExpression* body = QueryNode().Body.get();
    if (body == nullptr || !body->Term) return -1;
    int16_t r;
    if (body->Right || body->Term->Right) {
      r = PrepareSetStep(*this);
    } else if (auto* simple = dynamic_cast<TCvdSqlTableSimplePrimitive*>(body->Term->Primary.get())) {
      r = BuildTableResult(*simple);
    } else if (auto* select = dynamic_cast<TCvdSqlSelectExpression*>(body->Term->Primary.get())) {
      r = BuildSelectResult(*select);
    } else {
      r = -1;
    }
    if (r < 0) {
      ReleaseBuilt();
      return r;
    }
    if (Result == nullptr) return -1;
    Result->SetTemporary(true);
    QueryNode().SetResultRelation(Result);
    NewHolder(*Result, kResultHolder, ResultHolder);
    // Nobody outside knows the handle yet: whoever stands on it now (the
    // holder, the session's own accessor) is no reader.
    ownResultAccessors_ = Result->AccessorCount();
    return 0;
  } catch (...) {
    const TCvdFailure failure = CurrentFailure();
    RecordError(failure.Code, failure.Argument);
    return static_cast<int16_t>(-failure.Code);
  }
}

void TCvdQuery::ReleaseBuilt() {
  IntermediateHolder.reset();
  if (Intermediate != nullptr) Session.CloseRelation(Intermediate->Handle());
  Intermediate = nullptr;
  ResultHolder.reset();
  if (Result != nullptr) Session.CloseRelation(Result->Handle());
  Result = nullptr;
}

int16_t TCvdQuery::BuildTableResult(TCvdSqlTableSimplePrimitive& primitive) {
  TCvdSessionContext& session = Session.Context();
  if (aliasTargets_.empty() || session.FindRelation(Narrow(primitive.RelationName)) <= 0) {
    return -kErrBadTableName;
  }
  const uint16_t alias = aliasTargets_.front().first;
  TCvdRelation* table = session.RelationOf(aliasTargets_.front().second);
  if (table == nullptr) return -kErrBadTableName;
  const bool sorted = QueryNode().SortSpecifications.Count() > 0;
  // An ORDER BY is honoured by a sorted key-set result: an index on the
  // user's table would outlive the query.
  if (ResultMode == 1 || ResultMode == 3 || sorted) {
    TCvdRelation* aliasRelation = session.RelationOf(alias);
    return aliasRelation == nullptr ? -kErrBadTableName : BuildKeySetResult(*aliasRelation, sorted);
  }
  const int16_t h =
      Session.OpenVirtualRelation(Session.MakeUniqueRelationName("TableResultSet"), *table);
  if (h < 0) return h;
  Result = session.RelationOf(static_cast<uint16_t>(h));
  return 0;
}

int16_t TCvdQuery::TableSortKey(TCvdRelation& table, TCvdIndexFields& key) {
  ClearIndexFields(key);
  const TCvdSqlSortSpecificationList& orderItems = QueryNode().SortSpecifications;
  auto* simple = dynamic_cast<TCvdSqlTableSimplePrimitive*>(QueryNode().Body->Term->Primary.get());
  for (size_t i = 0; i < orderItems.Count() && i < static_cast<size_t>(kIndexFieldCount - 1); ++i) {
    const TCvdSqlSortSpecification& item = orderItems.Item(i);
    std::u16string_view name = item.ColumnName;
    bool ok = true;
    if (const size_t dot = name.find(u'.'); dot != std::u16string_view::npos) {
      const std::u16string_view qualifier = name.substr(0, dot);
      ok = SqlNamesEqual(qualifier, tableAlias_) ||
           (simple != nullptr && (SameRelationName(qualifier, simple->TableName) ||
                                  SqlNamesEqual(qualifier, simple->RelationName)));
      name.remove_prefix(dot + 1);
    }
    int32_t column = ok ? table.ColumnNoByName(Narrow(name)) : 0;
    if (ok && column <= 0 && IsDigits(name) && name.size() < 6) {
      column = std::stoi(Narrow(name));
    }
    if (column < 1 || column > table.ColumnCount()) {
      RecordError(kErrUnknownIdentifier, Narrow(item.ColumnName));
      return -kErrUnknownIdentifier;
    }
    const TCvdColumnDef& def = table.GetColumnDef(column);
    index_fields::SetEntry(key, static_cast<int>(i) + 1,
                           static_cast<uint16_t>(column | (item.Ascending ? 0 : 0x8000)),
                           def.Size(), static_cast<uint8_t>(def.Type()));
  }
  return 0;
}

int16_t TCvdQuery::BuildKeySetResult(TCvdRelation& table, bool ordered) {
  auto result = std::make_unique<TCvdResultSet>(Session,
                                                Session.MakeUniqueRelationName("KeySetResult"));
  std::vector<std::unique_ptr<TCvdColumnDef>> columns;
  TCvdColumnOrigins origins;
  for (int c = 1; c <= table.ColumnCount(); ++c) {
    columns.push_back(table.GetColumnDef(c).Clone());
    columns.back()->SetOrigin(table.Handle(), static_cast<uint16_t>(c));
    origins.push_back(std::make_unique<TCvdColumnOrigin>());
  }
  result->SetColumns(std::move(columns), std::move(origins));
  result->SetAccessMode(table.AccessMode());
  result->SetDbContext(std::move(Context));
  auto plan = std::make_unique<TCvdQueryExecutionPlan>(Session.Context());
  plan->BuildSingle(*result->GetDbContext(), table.Handle());
  result->SetPlan(std::move(plan));
  if (ordered) {
    // The key over the result's own columns (their sizes are the result's).
    TCvdIndexFields key{};
    if (const int16_t r = TableSortKey(*result, key); r < 0) return r;
    result->SetOrderKey(key);
  }
  TCvdResultSet* raw = result.get();
  const int16_t h = Session.AddRelation(std::move(result));
  if (h < 0) return h;
  Result = raw;
  keySet_ = true;
  return 0;
}

int16_t TCvdQuery::CheckGroupedElements(TCvdSqlSelectExpression& select) {
  for (size_t i = 0; i < select.ElementCount(); ++i) {
    const TCvdExpression* e = select.Element(i).Expression.get();
    if (e == nullptr || e->IsAggregate()) continue;
    const std::u16string text = e->SqlText();
    bool grouped = false;
    for (size_t g = 0; g < select.GroupByCount() && !grouped; ++g) {
      grouped = SqlNamesEqual(select.GroupByItem(g).SqlText(), text);
    }
    if (!grouped) {
      RecordError(kErrGroupByMismatch, Narrow(text));
      return -kErrGroupByMismatch;
    }
  }
  return 0;
}

int16_t TCvdQuery::BuildSelectResult(TCvdSqlSelectExpression& select) {
  TCvdSessionContext& session = Session.Context();
  const bool grouped = select.IsGrouped();
  if (grouped) {
    if (const int16_t r = CheckGroupedElements(select); r < 0) return r;
  }
  std::vector<std::unique_ptr<TCvdColumnDef>> columns;
  TCvdColumnOrigins origins;
  if (BuildColumns(select, true, columns, origins) < 0) return kApiSqlExecFailed;
  auto result = std::make_unique<TCvdResultSet>(
      Session, Session.MakeUniqueRelationName("SimpleResultSet"));
  result->SetAccessMode(kResultSetMode);
  result->SetColumns(std::move(columns), std::move(origins));
  result->SetDbContext(std::move(Context));
  TCvdResultSet* simple = result.get();
  if (const int16_t r = simple->Open(false); r < 0) return r;
  if (const int16_t h = Session.AddRelation(std::move(result)); h < 0) return h;
  Result = simple;

  if (select.GroupByCount() > 0) {
    Kind = kKindGrouped;
    std::u16string text;
    if (const int16_t r = BuildGroupText(*this, true, text); r < 0) return r;
    // "$n" names the n-th non-aggregate element: the n-th column here.
    TCvdIndexFields key{};
    int entry = 0;
    for (size_t at = text.find(u'$'); at != std::u16string::npos; at = text.find(u'$', at + 1)) {
      size_t end = at + 1;
      while (end < text.size() && text[end] >= u'0' && text[end] <= u'9') ++end;
      const std::u16string digits = text.substr(at + 1, end - at - 1);
      const int column = IsDigits(digits) && digits.size() < 6 ? std::stoi(Narrow(digits)) : 0;
      if (column < 1 || column > simple->ColumnCount() || entry >= kIndexFieldCount - 1) {
        RecordError(kErrOrderByColumn, "");
        return -kErrOrderByColumn;
      }
      const TCvdColumnDef& def = simple->GetColumnDef(column);
      index_fields::SetEntry(key, ++entry, static_cast<uint16_t>(column), def.Size(),
                             static_cast<uint8_t>(def.Type()));
    }
    simple->SetOrderKey(key);
  } else if (!grouped && !select.Distinct) {
    Kind = kKindSelect;
    if (const int16_t r = ApplySelectOrder(*simple, select); r < 0) return r;
  } else {
    Kind = kKindGrouped;
  }

  if (Kind == kKindGrouped) {
    Intermediate = Result;
    Result = nullptr;
    NewHolder(*Intermediate, kIntermediateHolder, IntermediateHolder);
    std::vector<std::unique_ptr<TCvdColumnDef>> groupColumns;
    TCvdColumnOrigins groupOrigins;
    if (BuildColumns(select, false, groupColumns, groupOrigins) < 0) return kApiSqlExecFailed;
    std::vector<TCvdFieldSpec> records(groupColumns.size());
    for (size_t c = 0; c < groupColumns.size(); ++c) {
      MakeColumnDefRecord(static_cast<uint16_t>(c + 1), *groupColumns[c], records[c],
                          kNewestTableLevel);
    }
    const int16_t h = Session.CreateTempTable("GroupResultSet", records);
    if (h < 0) return h;
    Result = session.RelationOf(static_cast<uint16_t>(h));
  } else {
    simple->SetRowLimit(select.Top);
  }
  return 0;
}

int16_t TCvdQuery::ApplySelectOrder(TCvdResultSet& result, TCvdSqlSelectExpression&) {
  const TCvdSqlSortSpecificationList& orderItems = QueryNode().SortSpecifications;
  TCvdIndexFields key{};
  TCvdDbContext* context = result.GetDbContext();
  for (size_t i = 0; i < orderItems.Count(); ++i) {
    const TCvdSqlSortSpecification& item = orderItems.Item(i);
    const std::string name = Narrow(item.ColumnName);
    int column = 0;
    // A number is the position in the select list; a name is a result
    // column's name first (an alias), else a column of the tables that the
    // result shows.
    if (IsDigits(item.ColumnName)) {
      column = item.ColumnName.size() < 6 ? std::stoi(name) : 0;
      if (column > result.ColumnCount()) column = 0;
    }
    for (int c = 1; column == 0 && c <= result.ColumnCount(); ++c) {
      if (SqlNamesEqual(os::AnsiToWide(result.GetColumnDef(c).Name()), item.ColumnName)) column = c;
    }
    TCvdSqlColumnSlot slot;
    if (column == 0 && context != nullptr && SqlBindColumn(*context, item.ColumnName, true, slot)) {
      for (int c = 1; column == 0 && c <= result.ColumnCount(); ++c) {
        uint16_t h = 0, s = 0;
        if (result.ColumnSource(static_cast<int16_t>(c), h, s) == 1 && h == slot.Handle &&
            s == slot.Column) {
          column = c;
        }
      }
    }
    if (column == 0 || i + 1 >= static_cast<size_t>(kIndexFieldCount)) {
      RecordError(kErrOrderByColumn, name);
      return -kErrOrderByColumn;
    }
    const TCvdColumnDef& def = result.GetColumnDef(column);
    index_fields::SetEntry(key, static_cast<int>(i) + 1,
                           static_cast<uint16_t>(column | (item.Ascending ? 0 : 0x8000)),
                           def.Size(), static_cast<uint8_t>(def.Type()));
  }
  result.SetOrderKey(key);
  return 0;
}

int16_t TCvdQuery::BuildColumns(TCvdSqlSelectExpression& select, bool resultSetMode,
                                std::vector<std::unique_ptr<TCvdColumnDef>>& columns,
                                std::vector<std::unique_ptr<TCvdColumnOrigin>>& origins) {
  // Columns of tables joined by commas may meet rows without partner.
  bool commas = select.TableReferences.Count() > 1;
  for (size_t i = 0; i < select.TableReferences.Count() && !commas; ++i) {
    std::u16string text;
    select.TableReferences.Item(i).GetSqlText(text);
    commas = text.find(u',') != std::u16string::npos;
  }
  std::vector<std::u16string> names;
  for (size_t i = 0; i < select.ElementCount(); ++i) {
    TCvdExpression* e = select.Element(i).Expression.get();
    if (e == nullptr) continue;
    const bool aggregate = e->IsAggregate();
    if (resultSetMode && aggregate) continue;
    const std::u16string& alias = select.Alias(i);
    std::unique_ptr<TCvdColumnDef> def;
    auto origin = std::make_unique<TCvdColumnOrigin>();
    std::u16string name;
    if (const TCvdSimpleFactor* f = ColumnFactor(e)) {
      TCvdRelation& relation = f->Accessor->GetRelation();
      const TCvdColumnDef& source = relation.GetColumnDef(f->Column);
      if (!commas && (Kind == kKindNamedTable || Kind == kKindSelect)) {
        def = source.Clone();
        if (relation.GetLevel() == 1 && source.Type() == ctFloat) {
          def->SetSize(static_cast<uint16_t>(def->Size() + 2));
        }
      } else if (source.Type() == ctAutoInc) {
        def = TCvdColumnDef::CreateForType(ctLongInt, source.Name(), kcfNullable);
      } else {
        def = source.Clone();
        def->SetNullable(kNewestTableLevel);
      }
      def->SetOrigin(f->Accessor->RelationHandle(), f->Column);
      name = alias.empty() ? os::AnsiToWide(source.Name()) : alias;
    } else {
      // MAX (column) and its kind keep the column's type.
      const TCvdSimpleFactor* argument = nullptr;
      if (auto* factor = dynamic_cast<TCvdSimpleFactor*>(e->SingleFactor());
          factor != nullptr && !e->Minus && factor->Function) {
        auto* function = dynamic_cast<TSqlStdFunction*>(factor->Function.get());
        if (function != nullptr && ((function->Code >= 1 && function->Code <= 6) ||
                                    function->Code == 11) &&
            !function->Arguments.empty()) {
          argument = ColumnFactor(function->Arguments[0].get());
        }
      }
      if (argument != nullptr) {
        const TCvdColumnDef& source = argument->Accessor->GetRelation().GetColumnDef(argument->Column);
        def = source.Type() == ctAutoInc ? TCvdColumnDef::CreateForType(ctLongInt, source.Name(), 0)
                                         : source.Clone();
        def->SetNullable(kNewestTableLevel);
      } else {
        const int type = e->Type >= 0 ? static_cast<int>(e->Type) : static_cast<int>(ctSmallInt);
        def = TCvdColumnDef::CreateForType(static_cast<int16_t>(type), "", kcfNullable);
        if (!def) def = TCvdColumnDef::CreateForType(ctSmallInt, "", kcfNullable);
      }
      name = alias.empty() ? e->SqlText() : alias;
      if (resultSetMode && !aggregate) {
        // A calculation of its own, compiled from the element's text: the
        // result may be read after the statement and its tree are gone.
        auto calculation = std::make_unique<TCvdSqlCalculation>(&Session.Services(), e->SqlText(),
                                                                true);
        if (TCvdDbContext* context = GetContext(); context != nullptr) {
          try {
            TCvdDbContextScope scope(StorageSolver(Session.Services()), context);
            calculation->Prepare(static_cast<uint16_t>(context->Primary()));
          } catch (...) {
            const TCvdFailure failure = CurrentFailure();
            RecordError(failure.Code, failure.Argument);
            return static_cast<int16_t>(-failure.Code);
          }
        }
        origin = std::make_unique<TCvdColumnOrigin>(TCvdColumnOrigin::kComputed,
                                                    std::move(calculation));
      } else {
        origin->Kind = TCvdColumnOrigin::kEmpty;
      }
    }
    // Unique among the columns so far: "_" and a counter, the base cut so
    // that the whole stays within the longest name.
    std::u16string unique = name;
    auto taken = [&](const std::u16string& candidate) {
      return std::any_of(names.begin(), names.end(),
                         [&](const std::u16string& n) { return SqlNamesEqual(n, candidate); });
    };
    for (int counter = 1; taken(unique); ++counter) {
      const std::u16string suffix = u"_" + os::AnsiToWide(std::to_string(counter));
      std::u16string base = name;
      if (base.size() + suffix.size() > kMaxColumnName) base.resize(kMaxColumnName - suffix.size());
      unique = base + suffix;
    }
    names.push_back(unique);
    def->SetName(Narrow(unique));
    columns.push_back(std::move(def));
    origins.push_back(std::move(origin));
  }
  return 0;
}

// ---- Complete -----------------------------------------------------------------------------

void TCvdQuery::LimitExistsResults(TCvdSqlSelectExpression& select) {
  auto limit = [](TCvdSqlSubQueryComparison& comparison) {
    if (!comparison.FirstRowDecides()) return;
    if (auto* result = dynamic_cast<TCvdResultSet*>(comparison.Result)) result->SetRowLimit(1);
  };
  ForEachSubQueryComparison(select.Where.get(), limit);
  ForEachSubQueryComparison(select.Having.get(), limit);
}

int16_t TCvdQuery::Complete() {
  const int16_t r = TCvdDmlCommand::Complete();
  if (r < 0) return r;
  TCvdSqlTableExpression* body = QueryNode().Body.get();
  TCvdSqlSelectExpression* select = body != nullptr ? body->FirstSelect() : nullptr;
  if (select != nullptr && !body->Right && !body->Term->Right) LimitExistsResults(*select);
  TCvdResultSet* target = nullptr;
  if (Kind == kKindSelect) target = dynamic_cast<TCvdResultSet*>(Result);
  if (Kind == kKindGrouped) target = dynamic_cast<TCvdResultSet*>(Intermediate);
  if (target == nullptr || select == nullptr) return 0;
  try {
    return Optimise(*target);
  } catch (...) {
    const TCvdFailure failure = CurrentFailure();
    RecordError(failure.Code, failure.Argument);
    return kApiEngineFailure;
  }
}

bool TCvdQuery::IsForeignTemporaryIndex(TCvdRelation& table, const TCvdIndexFile& index) {
  if (table.ClassifyIndexName(index.Name()) != 2) return false;
  return std::none_of(temporaryIndexes_.begin(), temporaryIndexes_.end(),
                      [&](const TTemporaryIndex& own) {
                        return own.Handle == table.Handle() && own.Name == index.Name();
                      });
}

int16_t TCvdQuery::FindOrMakeIndex(uint16_t handle, const TCvdIndexFields& fields, bool make) {
  TCvdRelation* table = TargetOf(handle);
  if (table == nullptr || table->IsQueryResult()) return -1;
  // The index is filled from the records as they stand under the read lock.
  // A temporary index belongs to the statement that made it: one made by
  // another statement goes when that one is unprepared, so it is never
  // taken here.
  TCvdBracket reading(*table, false);
  if (reading.Result() < 0) return -1;
  try {
    const int16_t found = table->FindIndexForFields(fields, false, false);
    if (found >= 0) {
      const TCvdIndexFile* index = table->GetIndex(found);
      if (index != nullptr && !IsForeignTemporaryIndex(*table, *index)) return found;
    }
    if (!make || table->IsReadOnly() || table->GetRecordCount() < 0) return -1;
    const int16_t slot = table->CreateTempIndex(fields, false);
    if (slot < 0) return -1;
    if (TCvdIndexFile* index = table->GetIndex(slot)) {
      temporaryIndexes_.push_back({table->Handle(), index->Name()});
    }
    return slot;
  } catch (const ECvdEngine&) {
    return -1;
  }
}

int16_t TCvdQuery::Optimise(TCvdResultSet& result) {
  TCvdDbContext* context = result.GetDbContext();
  TCvdSqlSelectExpression& select = *QueryNode().Body->FirstSelect();
  TCvdSessionContext& session = Session.Context();
  if (context == nullptr) return 0;

  auto handleOf = [&](const TCvdSqlTableReference& reference) -> uint16_t {
    if (auto known = aliasHandles_.find(reference.GetName()); known != aliasHandles_.end() &&
                                                              session.RelationOf(known->second) != nullptr) {
      return known->second;
    }
    const int16_t h = session.FindRelation(Narrow(reference.GetName()));
    return h > 0 ? static_cast<uint16_t>(h) : 0;
  };
  std::function<void(const TCvdSqlTableReference&, std::set<uint16_t>&)> handlesOf =
      [&](const TCvdSqlTableReference& reference, std::set<uint16_t>& set) {
        if (!reference.IsJoin) {
          set.insert(handleOf(reference));
          return;
        }
        if (reference.Left) handlesOf(*reference.Left, set);
        if (reference.Right) handlesOf(*reference.Right, set);
      };

  // 1-2: the ranges of the ON conditions (depth first) and of WHERE.
  TRangeTable ranges;
  TRangeCollector collector(*context, ranges);
  // The ON conditions of inner joins: filters of the joined rows as WHERE is.
  std::vector<TCvdSearchCondition*> innerConditions;
  std::function<void(TCvdSqlTableReference&)> collectJoins = [&](TCvdSqlTableReference& reference) {
    if (!reference.IsJoin) return;
    if (reference.Left) collectJoins(*reference.Left);
    if (reference.Right) collectJoins(*reference.Right);
    if (!reference.JoinCondition) return;
    // An outer join keeps every row of its preserved side: its ON condition
    // may narrow only the other side.
    std::set<uint16_t> allowed;
    switch (reference.JoinKind) {
      case TSqlJoinKind::LeftOuter:
        if (reference.Right) handlesOf(*reference.Right, allowed);
        break;
      case TSqlJoinKind::RightOuter:
        if (reference.Left) handlesOf(*reference.Left, allowed);
        break;
      case TSqlJoinKind::FullOuter: return;
      default:
        collector.Collect(*reference.JoinCondition, nullptr);
        innerConditions.push_back(reference.JoinCondition.get());
        return;
    }
    collector.Collect(*reference.JoinCondition, &allowed);
  };
  for (size_t i = 0; i < select.TableReferences.Count(); ++i) {
    collectJoins(select.TableReferences.Item(i));
  }
  if (select.Where) collector.Collect(*select.Where, nullptr);
  // The factors of WHERE and of inner joins' ON conditions, none of them
  // left to a range of an earlier plan.
  std::set<TCvdBooleanFactor*> whereFactors;
  if (select.Where) innerConditions.push_back(select.Where.get());
  {
    struct TFactors final : TCvdSyntaxNodeVisitor {
      explicit TFactors(std::set<TCvdBooleanFactor*>& out) : Out(out) {}
      bool Visit(TCvdSyntaxNode& node) override {
        if (auto* f = dynamic_cast<TCvdBooleanFactor*>(&node)) {
          f->Enforced.reset();
          Out.insert(f);
        }
        return true;
      }
      std::set<TCvdBooleanFactor*>& Out;
    } factors(whereFactors);
    for (TCvdSearchCondition* condition : innerConditions) condition->Accept(factors);
  }

  // 3: join order, by the planner over the items of the FROM list; an item
  // written as a join keeps its tree, its sides put by their ranges as
  // before (never across an outer join).
  auto strengthOf = [&](uint16_t handle) {
    int32_t sum = 0;
    if (auto it = ranges.find(handle); it != ranges.end()) {
      for (const TRangeEntry& e : it->second) sum += e.Strength;
    }
    return sum;
  };
  std::function<int32_t(TCvdSqlTableReference&)> score = [&](TCvdSqlTableReference& reference) {
    if (!reference.IsJoin) return strengthOf(handleOf(reference));
    const int32_t left = reference.Left ? score(*reference.Left) : 0;
    const int32_t right = reference.Right ? score(*reference.Right) : 0;
    if ((left < right && reference.JoinKind != TSqlJoinKind::LeftOuter) ||
        (left == right && reference.JoinKind == TSqlJoinKind::RightOuter)) {
      reference.SwapSides();
    }
    return left + right;
  };
  std::vector<std::vector<uint16_t>> units;
  for (size_t i = 0; i < select.TableReferences.Count(); ++i) {
    TCvdSqlTableReference& reference = select.TableReferences.Item(i);
    if (reference.IsJoin) score(reference);
    std::set<uint16_t> handles;
    handlesOf(reference, handles);
    units.emplace_back(handles.begin(), handles.end());
  }
  std::vector<size_t> order;
  // The column each table is looked up by, where the planner chose one.
  std::map<uint16_t, uint16_t> lookups;
  if (units.size() > 1) {
    const TQueryJoinCatalogue catalogue(units, ranges,
                                        [&](uint16_t handle) { return TargetOf(handle); });
    const TCvdJoinOrder chosen = ChooseJoinOrder(catalogue);
    if (chosen.Steps.size() == units.size()) {
      for (const TCvdJoinStep& step : chosen.Steps) {
        order.push_back(static_cast<size_t>(step.Relation));
        const std::vector<uint16_t>& unit = units[static_cast<size_t>(step.Relation)];
        if (step.LookupColumn > 0 && unit.size() == 1)
          lookups[unit.front()] = static_cast<uint16_t>(step.LookupColumn);
      }
    }
  }
  if (order.size() != units.size()) {
    order.resize(units.size());
    std::iota(order.begin(), order.end(), size_t{0});
  }

  // 4: the plan.
  auto plan = std::make_unique<TCvdQueryExecutionPlan>(session);
  plan->SetContext(context);
  plan->SetCommand(&QueryNode());
  std::function<void(TCvdSqlTableReference&)> add = [&](TCvdSqlTableReference& reference) {
    if (!reference.IsJoin) {
      plan->AddRelation(handleOf(reference));
      return;
    }
    add(*reference.Left);
    add(*reference.Right);
    plan->AddConditionJoin(PlanJoinKind(reference), reference.JoinCondition.get());
  };
  for (size_t k = 0; k < order.size(); ++k) {
    add(select.TableReferences.Item(order[k]));
    if (k > 0) plan->AddConditionJoin(kJoinCross, nullptr);
  }
  plan->Open();
  TCvdQueryExecutionPlan& opened = *plan;
  result.SetPlan(std::move(plan));

  // 5: an index and its key ranges per relation, in plan order. An index
  // made for the statement pays only where a relation is read more than
  // once per run: an inner relation of a join (read per outer row) or any
  // relation of a correlated subquery (run per outer row). The outermost
  // relation of a query run once is read once, and a scan of it is linear
  // where building an index is not.
  int16_t made = 0;
  const std::vector<uint16_t> handleOrder(opened.HandleOrder());
  const bool runsRepeatedly = QueryNode().IsCorrelated();
  for (const uint16_t handle : handleOrder) {
    auto it = ranges.find(handle);
    if (it == ranges.end()) continue;
    std::vector<TRangeEntry>& entries = it->second;
    const int32_t position = opened.NodeNumberOfHandle(handle);
    // A table the planner looks up by one join column takes its range
    // from that one alone; the other joins are the filter's.
    auto lookup = lookups.find(handle);
    std::erase_if(entries, [&](const TRangeEntry& e) {
      if (e.Other == 0) return false;
      if (lookup != lookups.end() && e.Column != lookup->second) return true;
      const int32_t other = opened.NodeNumberOfHandle(e.Other);
      return other < 0 || other >= position;
    });
    // One entry per column, the strongest (the later one at equal strength).
    std::vector<TRangeEntry> kept;
    for (TRangeEntry& e : entries) {
      auto same = std::find_if(kept.begin(), kept.end(),
                               [&](const TRangeEntry& k) { return k.Column == e.Column; });
      if (same == kept.end()) {
        kept.push_back(std::move(e));
      } else if (e.Strength >= same->Strength) {
        *same = std::move(e);
      }
    }
    entries = std::move(kept);
    if (entries.empty()) continue;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TRangeEntry& a, const TRangeEntry& b) { return a.Strength > b.Strength; });
    TCvdRelation* table = TargetOf(handle);
    if (table == nullptr) continue;
    TCvdIndexFields ideal{};
    int fields = 0;
    for (const TRangeEntry& e : entries) {
      if (fields == 2) break;
      const TCvdColumnDef& def = table->GetColumnDef(e.Column);
      if (!IsIndexableType(def.Type())) continue;
      index_fields::SetEntry(ideal, ++fields, e.Column, def.Size(), static_cast<uint8_t>(def.Type()));
    }
    int32_t best = KeyScore(ideal, entries);
    int16_t chosen = -1;
    int16_t pinning = -1;
    int32_t pinningScore = 0;
    // The best index the table has, should none be made.
    int16_t existing = -1;
    int32_t existingScore = 0;
    for (int16_t i = table->GetFirstIndexNo(); i <= table->GetLastIndexNo(); ++i) {
      if (i < 1 || !table->EnsureIndexOpen(i, false)) continue;
      const TCvdIndexFile* index = table->GetIndex(i);
      if (index == nullptr || IsForeignTemporaryIndex(*table, *index)) continue;
      const int32_t s = KeyScore(index->Fields(), entries);
      if (s > existingScore) {
        existingScore = s;
        existing = i;
      }
      if (s > best) {
        best = s;
        chosen = i;
      }
      if (s > pinningScore && PinsOneRecord(*index, entries)) {
        pinningScore = s;
        pinning = i;
      }
    }
    // No index serves this table: it is read whole, the others still
    // take theirs.
    if (best <= 0) continue;
    // A unique index held at one key reads one record at most, which no
    // index made for the statement would narrow; making one would cost a
    // build and its files on every prepare.
    if (chosen < 0 && pinning >= 0) chosen = pinning;
    if (chosen < 0) {
      const bool worthMaking = (runsRepeatedly || handle != handleOrder.front()) &&
                               table->GetRecordCount() >= kMinRecordsForTemporaryIndex;
      chosen = FindOrMakeIndex(handle, ideal, worthMaking);
      if (chosen >= 0) {
        made = chosen;
      } else {
        // None made (a relation read once): an index of the table on a
        // part of the conditions still narrows the scan to its range.
        chosen = existing;
      }
      if (chosen < 0) continue;
    }
    const TCvdIndexFile* index = table->GetIndex(chosen);
    if (index == nullptr) continue;
    TCvdKeyRanges keyRanges;
    for (int f = 1; f <= kIndexFieldCount; ++f) {
      const uint16_t column = index_fields::FieldColumn(index->Fields(), f);
      if (column == 0) break;
      const TRangeEntry* e = EntryFor(entries, column);
      keyRanges.emplace_back(e && e->Low ? std::make_unique<TCvdExpression>(*e->Low) : nullptr,
                             e && e->High ? std::make_unique<TCvdExpression>(*e->High) : nullptr);
    }
    opened.SetIndexRanges(handle, chosen, keyRanges);
    // A factor of WHERE (or of an inner join's ON) holds for every row the
    // range on the index's first field gives (while the bounds are exact)
    // when the range keeps every bound the factor sets: it is not evaluated
    // again. A BETWEEN sets two; a range that kept one of them and took the
    // other from another factor holds only part of it.
    const TRangeEntry* lead = EntryFor(entries, index_fields::FieldColumn(index->Fields(), 1));
    if (lead != nullptr && lead->Low && lead->High) {
      const std::shared_ptr<const bool> exact = opened.LeadRangeExact(handle);
      for (TCvdBooleanFactor* f : {lead->LowFrom, lead->HighFrom}) {
        if (f == nullptr || !exact || whereFactors.count(f) == 0) continue;
        const bool bothEnds =
            f->Kind == TSqlPredicateKind::Between || f->Kind == TSqlPredicateKind::Equal;
        if (bothEnds && (lead->LowFrom != f || lead->HighFrom != f)) continue;
        f->Enforced = exact;
      }
    }
  }
  return made;
}

// ---- Execute ------------------------------------------------------------------------------

bool TCvdQuery::IsCorrelated() {
  if (correlated_ < 0) correlated_ = QueryNode().IsCorrelated() ? 1 : 0;
  return correlated_ == 1;
}

int32_t TCvdQuery::ExecuteSelect(TCvdSqlSelectExpression& select) {
  if (select.Where && searches_ < 0) {
    TCvdFulltextVisitor find(false);
    select.Where->Accept(find);
    searches_ = find.Found ? 1 : 0;
  }
  if (select.Where && searches_ == 1) {
    try {
      TCvdFulltextVisitor fulltext;
      select.Where->Accept(fulltext);
    } catch (...) {
      // A failed search keeps its own error.
      const TCvdFailure failure = CurrentFailure();
      if (failure.Code != kErrorAlreadyRecorded) RecordError(failure.Code, failure.Argument);
      return -failure.Code;
    }
  }
  auto* target = dynamic_cast<TCvdResultSet*>(Kind == kKindSelect ? Result : Intermediate);
  if (target == nullptr) return -kErrNotSupported;
  // Groups of integers are gathered while the plan runs, without sorting
  // the rows first.
  if (Kind == kKindGrouped && select.IsGrouped() && GroupsWhileFilling(*this)) {
    return ExecuteGrouping(*this, true);
  }
  int16_t r;
  try {
    r = target->IsOpen() ? 0 : target->Open(false);
    if (r >= 0) r = target->Fill();
  } catch (...) {
    const TCvdFailure failure = CurrentFailure();
    RecordError(failure.Code, failure.Argument);
    r = static_cast<int16_t>(-failure.Code);
  }
  if (r < 0) {
    target->Close();
    return r;
  }
  if (Kind == kKindGrouped) return select.IsGrouped() ? ExecuteGrouping(*this) : ExecuteDistinct(*this);
  return 0;
}

int32_t TCvdQuery::Execute() {
  int32_t r = TCvdDmlCommand::Execute();
  if (r < 0) return r;
  TCvdSqlTableExpression* body = QueryNode().Body.get();
  if (body == nullptr || !body->Term || Result == nullptr) return -kErrNotSupported;
  const bool setOperation = body->Right || body->Term->Right;
  TCvdSqlTablePrimitive* primary = body->Term->Primary.get();
  if (setOperation) {
    r = ExecuteSetStep(*this);
  } else if (auto* select = dynamic_cast<TCvdSqlSelectExpression*>(primary)) {
    r = ExecuteSelect(*select);
  } else if (keySet_) {
    // Every run shows the table as it is now.
    r = Result->IsOpen() ? 0 : Result->Open(false);
    if (r >= 0) r = static_cast<TCvdResultSet*>(Result)->Fill();
    if (r < 0) Result->Close();
  } else if (!Result->IsOpen()) {
    r = Result->Open(false);
    if (r < 0) Result->Close();
  }
  QueryNode().NoteRun();
  Session.ResolveLinkColumns(Result->Handle());
  return r < 0 ? r : 0;
}

// ---- Unprepare ----------------------------------------------------------------------------

void TCvdQuery::DropTemporaryIndexes() {
  for (auto it = temporaryIndexes_.rbegin(); it != temporaryIndexes_.rend(); ++it) {
    TCvdRelation* table = Session.Context().RelationOf(it->Handle);
    if (table == nullptr) continue;
    const int16_t slot = table->FindIndex(it->Name);
    if (slot >= 0) table->DeleteIndex(slot);
  }
  temporaryIndexes_.clear();
}

int16_t TCvdQuery::Unprepare() {
  const bool built = Result != nullptr || Intermediate != nullptr || !aliasTargets_.empty();
  IntermediateHolder.reset();
  if (Intermediate != nullptr) Session.CloseRelation(Intermediate->Handle());
  Intermediate = nullptr;
  ResultHolder.reset();
  Result = nullptr;
  if (Node) QueryNode().SetResultRelation(nullptr);
  const int16_t r = TCvdDmlCommand::Unprepare();
  DropTemporaryIndexes();
  if (built) {
    // A relation over another (results over aliases, aliases over subquery
    // results) becomes unused only when the one above it has gone.
    for (int pass = 0; pass < 3; ++pass) Session.CloseUnusedTemporaries();
  }
  aliasTargets_.clear();
  aliasHandles_.clear();
  Relations = TCvdRelationSet{};
  keySet_ = false;
  tableAlias_.clear();
  Kind = kKindNamedTable;
  OrderIndex = 255;
  correlated_ = -1;
  searches_ = -1;
  return r;
}

}  // namespace cvd
