/*
 * Compiles stored SQL texts into calculations and conditions that are evaluated against a database
 * context, and registers both under the SQL dialect. Compile parses the text, binds the tree to
 * the context's relations and records which accessor each relation handle had. Evaluation compares
 * that record with the context it is given and compiles again when an accessor differs, so a tree
 * is not evaluated through accessors the context has replaced. Evaluating before a successful
 * Compile raises an engine error.
 */
#include "engine/sql/expr/sql_dialect.h"

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/sql/expr/condition.h"
#include "engine/sql/expr/expression.h"
#include "engine/sql/expr/expression_parser.h"

namespace cvd {

namespace {

// Binds Node to the relation being prepared first: a context of that
// relation's accessor alone (borrowed, so the bound accessors are the ones
// evaluation shows records through). A name that relation lacks is an
// unknown identifier there, and the tree is bound again in the whole
// context. Set gets the handles of the context that bound the tree.
template <class Node>
void BindPrimaryFirst(Node& node, TCvdDbContext& context, uint8_t options, TCvdRelationSet& set) {
  // With a single relation the narrow context would add nothing, so the first attempt is made only
  // when there are more. If two relations both have a column Name, an unqualified Name thus binds
  // to the primary's.
  TCvdAccessor* primary = context.GetPrimaryAccessor();
  if (primary != nullptr && context.Count() > 1) {
    TCvdDbContext own(context.Session(), *primary);
    try {
      node.Prepare(own, options, nullptr);
      set = TCvdRelationSet{};
      // Own ends with this block, so its handles are taken now; set then names the primary's
      // relation alone, even if the context holds others.
      own.GetHandleSet(set);
      return;
    } catch (const ECvdEngine& e) {
      // Only an unknown name leads to the second attempt; other errors, such as a type mismatch,
      // reach the caller.
      if (e.ErrorCode() != kErrUnknownIdentifier) throw;
    }
  }
  node.Prepare(context, options, nullptr);
  set = TCvdRelationSet{};
  context.GetHandleSet(set);
}

// Gathers each accessor the bound tree uses once, however many factors refer to it. Factors
// without an accessor are passed over, so the tree must be prepared before it is visited.
class TBindingCollector final : public TCvdSyntaxNodeVisitor {
 public:
  explicit TBindingCollector(TCvdSqlBindings& bindings) : bindings_(bindings) {}
  bool Visit(TCvdSyntaxNode& node) override {
    const auto* factor = dynamic_cast<const TCvdSimpleFactor*>(&node);
    if (factor == nullptr || factor->Accessor == nullptr) return true;
    for (const TCvdSqlBinding& b : bindings_) {
      if (b.Accessor == factor->Accessor) return true;
    }
    bindings_.push_back({factor->Accessor->RelationHandle(), factor->Accessor});
    return true;
  }

 private:
  TCvdSqlBindings& bindings_;
};

template <class Node>
TCvdSqlBindings BindingsOf(Node& node) {
  TCvdSqlBindings bindings;
  TBindingCollector collector(bindings);
  node.Accept(collector);
  return bindings;
}

// Only the pointers are compared: a binding's accessor may be gone.
bool StillBound(const TCvdSqlBindings& bindings, const TCvdDbContext& context) {
  // A tree that uses no accessor has no bindings and counts as bound in every context, so it is
  // not compiled again.
  for (const TCvdSqlBinding& b : bindings) {
    if (context.GetAccessor(b.Handle) != b.Accessor) return false;
  }
  return true;
}

// The context's primary for the time of one compile.
class TPrimaryFor {
 public:
  TPrimaryFor(TCvdDbContext& context, int16_t primary) : context_(context), old_(context.Primary()) {
    context.SetPrimary(primary);
  }
  // Runs also when Compile raises, so the caller's context gets its primary back either way.
  ~TPrimaryFor() { context_.SetPrimary(old_); }
  TPrimaryFor(const TPrimaryFor&) = delete;
  TPrimaryFor& operator=(const TPrimaryFor&) = delete;

 private:
  TCvdDbContext& context_;
  int16_t old_;
};

}  // namespace

// ---- calculation ------------------------------------------------------------------

TCvdSqlCalculation::TCvdSqlCalculation(TCvdServices* services, std::u16string text,
                                       bool queryColumn)
    : TCvdContextCalculation(services, std::move(text)), queryColumn_(queryColumn) {}

TCvdSqlCalculation::~TCvdSqlCalculation() { Unprepare(); }

void TCvdSqlCalculation::Unprepare() {
  expression_.reset();
  SetPreparedHandle(0);
}

void TCvdSqlCalculation::Compile(TCvdDbContext& context) {
  // Dropped first, so a failed parse or binding leaves no expression and a later evaluation raises
  // kErrNoValue instead of using the old tree.
  expression_.reset();
  std::unique_ptr<TCvdExpression> expression = ParseSqlExpressionText(Text());
  BindPrimaryFirst(*expression, context, queryColumn_ ? uint8_t{0} : kSqlPreparePrefixStar,
                   handleSet_);
  UsedRelations() = handleSet_;
  // Kept for EvaluateValue, which may run while another relation is primary; binding again under
  // this one lets names resolve by the same preference.
  boundPrimary_ = context.Primary();
  bindings_ = BindingsOf(*expression);
  // Stored last, once parsing, binding and collecting have all succeeded.
  expression_ = std::move(expression);
}

void TCvdSqlCalculation::EvaluateValue(TCvdDbContext& context, TCvdVariant& value) {
  // Comes before the binding test because Unprepare leaves bindings_ as they were.
  if (!expression_) RaiseEngineError(kErrNoValue, std::u16string_view(Text()));
  if (!StillBound(bindings_, context)) {
    TPrimaryFor primary(context, boundPrimary_);
    Compile(context);
  }
  expression_->EvaluateTop(value);
}

// ---- condition --------------------------------------------------------------------

TCvdSqlCondition::TCvdSqlCondition(TCvdServices* services, std::u16string text)
    : TCvdContextCondition(services, std::move(text)) {}

// The copy gets its own tree but the source's bindings, so evaluating it in a context with other
// accessors compiles the copy again and leaves the source alone. An unprepared source gives an
// unprepared copy.
TCvdSqlCondition::TCvdSqlCondition(const TCvdSqlCondition& source, CopyOf copy)
    : TCvdContextCondition(copy),
      condition_(source.condition_ ? source.condition_->Clone() : nullptr),
      boundPrimary_(source.boundPrimary_),
      bindings_(source.bindings_) {}

TCvdSqlCondition::~TCvdSqlCondition() { Unprepare(); }

std::unique_ptr<TCvdCondition> TCvdSqlCondition::Clone() const {
  return std::unique_ptr<TCvdCondition>(new TCvdSqlCondition(*this, CopyOf{*this}));
}

void TCvdSqlCondition::Unprepare() {
  condition_.reset();
  SetPreparedHandle(0);
}

void TCvdSqlCondition::Compile(TCvdDbContext& context) {
  condition_.reset();
  std::unique_ptr<TCvdSearchCondition> condition = ParseSqlConditionText(Text());
  TCvdRelationSet set{};
  // The handle set is needed only by the binding step here; unlike a calculation, a condition does
  // not keep it.
  BindPrimaryFirst(*condition, context, 0, set);
  boundPrimary_ = context.Primary();
  bindings_ = BindingsOf(*condition);
  condition_ = std::move(condition);
}

bool TCvdSqlCondition::EvaluateInContext(TCvdDbContext& context) {
  if (!condition_) RaiseEngineError(kErrBadCondition, std::u16string_view(Text()));
  // The same renewal as for calculations: if compiling fails here, condition_ stays empty and the
  // next call raises kErrBadCondition.
  if (!StillBound(bindings_, context)) {
    TPrimaryFor primary(context, boundPrimary_);
    Compile(context);
  }
  return condition_->IsTrue();
}

void AddSqlDialect(TCvdDialectRegistry& registry) {
  // Both entries share one dialect number and differ in what they make. The written return types
  // turn the concrete pointers into the base type, calculation or condition, that tells the two
  // apart.
  registry.RegisterDialect(
      kDialectSql, [](TCvdServices* services, std::u16string text) -> std::unique_ptr<TCvdCalculation> {
        return std::make_unique<TCvdSqlCalculation>(services, std::move(text));
      });
  registry.RegisterDialect(
      kDialectSql, [](TCvdServices* services, std::u16string text) -> std::unique_ptr<TCvdCondition> {
        return std::make_unique<TCvdSqlCondition>(services, std::move(text));
      });
}

}  // namespace cvd
