// The rewriting of a query. Every operand of a set operation that is not a
// named table, and every subquery of a comparison in WHERE or HAVING,
// becomes a subcommand of its own; its place is taken by a table named
// "SplitQuery" (the comparison keeps its place and points at the moved
// subquery). After the subcommands are bound, the same left-to-right walk
// gives each such place the name of the next subcommand's result, so the
// operands are read like tables.
#include <memory>
#include <utility>
#include <vector>

#include "engine/sql/exec/query_command.h"

namespace cvd {

namespace {

bool IsNamedPrimitive(const TCvdSqlTablePrimitive& primary) {
  auto* simple = dynamic_cast<const TCvdSqlTableSimplePrimitive*>(&primary);
  return simple != nullptr && !simple->TableName.empty();
}

bool IsSimpleTerm(const TCvdSqlTableTerm& term) {
  return !term.Right && term.Primary && IsNamedPrimitive(*term.Primary);
}

bool IsSimpleExpression(const TCvdSqlTableExpression& expression) {
  return !expression.Right && expression.Term && IsSimpleTerm(*expression.Term);
}

std::unique_ptr<TCvdSqlTablePrimitive> SplitPlaceholder() {
  return std::make_unique<TCvdSqlTableSimplePrimitive>(std::u16string(kSplitQueryName));
}

std::unique_ptr<TCvdSqlTableExpression> ExpressionOver(std::unique_ptr<TCvdSqlTablePrimitive> p) {
  return std::make_unique<TCvdSqlTableExpression>(std::make_unique<TCvdSqlTableTerm>(std::move(p)));
}

// The subquery comparisons of a search condition, OR-branch by OR-branch,
// each AND factor in order, parenthesised conditions included; subqueries
// are not entered (their own command splits them).
class TSplitComparisonCollector final : public TCvdSyntaxNodeVisitor {
 public:
  bool Visit(TCvdSyntaxNode& node) override {
    if (auto* comparison = dynamic_cast<TCvdSqlSubQueryComparison*>(&node)) {
      Found.push_back(comparison);
    }
    return true;
  }
  std::vector<TCvdSqlSubQueryComparison*> Found;
};

std::vector<TCvdSqlSubQueryComparison*> SubqueryComparisons(TCvdSqlSelectExpression& select) {
  TSplitComparisonCollector collector;
  if (select.Where) select.Where->Accept(collector);
  if (select.Having) select.Having->Accept(collector);
  return std::move(collector.Found);
}

class TQuerySplitter {
 public:
  TQuerySplitter(TCvdCommand& command, TCvdSqlQuery& node) : command_(command), node_(node) {}

  void SplitBody(TCvdSqlTableExpression& body) {
    if (body.Right) {
      if (!IsSimpleTerm(*body.Term)) SplitTerm(body.Term);
      if (!IsSimpleExpression(*body.Right)) {
        if (!body.Right->Right) {
          SplitTerm(body.Right->Term);
        } else {
          auto place = ExpressionOver(SplitPlaceholder());
          std::swap(place, body.Right);
          Add(std::move(place));
        }
      }
      return;
    }
    TCvdSqlTableTerm& term = *body.Term;
    if (term.Right) {
      if (!IsNamedPrimitive(*term.Primary)) SplitPrimary(term.Primary);
      if (!IsSimpleTerm(*term.Right)) SplitTerm(term.Right);
      return;
    }
    if (auto* select = dynamic_cast<TCvdSqlSelectExpression*>(term.Primary.get())) {
      for (TCvdSqlSubQueryComparison* comparison : SubqueryComparisons(*select)) {
        if (comparison->OwnsSubquery()) command_.AddSubCommand(comparison->TakeSubquery(), node_);
      }
    }
  }

 private:
  // A term of a UNION or EXCEPT, or the right side of an INTERSECT.
  void SplitTerm(std::unique_ptr<TCvdSqlTableTerm>& term) {
    if (!term->Right) {
      if (dynamic_cast<TCvdSqlSelectExpression*>(term->Primary.get()) != nullptr) {
        auto select = SplitPlaceholder();
        std::swap(select, term->Primary);
        Add(ExpressionOver(std::move(select)));
        return;
      }
      auto* simple = dynamic_cast<TCvdSqlTableSimplePrimitive*>(term->Primary.get());
      if (simple != nullptr && simple->Expression) {
        Add(simple->TakeExpression(std::u16string(kSplitQueryName)));
        return;
      }
    }
    auto place = std::make_unique<TCvdSqlTableTerm>(SplitPlaceholder());
    std::swap(place, term);
    Add(std::make_unique<TCvdSqlTableExpression>(std::move(place)));
  }

  // The left operand of an INTERSECT.
  void SplitPrimary(std::unique_ptr<TCvdSqlTablePrimitive>& primary) {
    auto* simple = dynamic_cast<TCvdSqlTableSimplePrimitive*>(primary.get());
    if (simple != nullptr && simple->Expression) {
      Add(simple->TakeExpression(std::u16string(kSplitQueryName)));
      return;
    }
    auto moved = SplitPlaceholder();
    std::swap(moved, primary);
    Add(ExpressionOver(std::move(moved)));
  }

  void Add(std::unique_ptr<TCvdSqlTableExpression> body) {
    if (!body) return;
    command_.AddSubCommand(
        std::make_unique<TCvdSqlQuery>(node_.Session, &node_, std::move(body)), node_);
  }

  TCvdCommand& command_;
  TCvdSqlQuery& node_;
};

class TSplitNameBinder {
 public:
  explicit TSplitNameBinder(TCvdQuery& query) : query_(query) {}

  void BindExpression(TCvdSqlTableExpression& expression) {
    if (expression.Term) BindTerm(*expression.Term);
    if (expression.Right) BindExpression(*expression.Right);
  }

 private:
  void BindTerm(TCvdSqlTableTerm& term) {
    if (term.Primary) BindPrimary(*term.Primary);
    if (term.Right) BindTerm(*term.Right);
  }

  void BindPrimary(TCvdSqlTablePrimitive& primary) {
    if (auto* simple = dynamic_cast<TCvdSqlTableSimplePrimitive*>(&primary)) {
      if (simple->TableName == kSplitQueryName) simple->TableName = NextName();
      return;
    }
    auto* select = dynamic_cast<TCvdSqlSelectExpression*>(&primary);
    if (select == nullptr) return;
    for (size_t i = 0; i < select->TableReferences.Count(); ++i) {
      TCvdSqlTableReference& reference = select->TableReferences.Item(i);
      if (!reference.IsJoin && reference.TableName == kSplitQueryName) {
        reference.TableName = NextName();
      }
    }
    if (query_.Node->Session == nullptr) return;
    for (TCvdSqlSubQueryComparison* comparison : SubqueryComparisons(*select)) {
      comparison->BindResult(*query_.Node->Session, NextName());
    }
  }

  std::u16string NextName() { return query_.SubResultName(next_++); }

  TCvdQuery& query_;
  size_t next_ = 0;
};

}  // namespace

int16_t TCvdQuery::Split() {
  TCvdSqlQuery& node = QueryNode();
  if (!node.Body) return 0;
  TQuerySplitter(*this, node).SplitBody(*node.Body);
  return SubCommands ? SubCommands->SplitAll() : 0;
}

void TCvdQuery::BindSplitNames() {
  TCvdSqlQuery& node = QueryNode();
  if (!node.Body || !SubCommands) return;
  TSplitNameBinder(*this).BindExpression(*node.Body);
}

}  // namespace cvd
