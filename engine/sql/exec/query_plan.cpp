#include "engine/sql/exec/query_plan.h"

#include "engine/foundation/base/engine_error.h"
#include "engine/sql/expr/expression.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/relation/session_context.h"

namespace cvd {

uint8_t SwapJoinKind(uint8_t kind) noexcept {
  static constexpr uint8_t kSwap[5] = {0, 1, 3, 2, 4};
  return kind < 5 ? kSwap[kind] : kind;
}

TCvdKeyRange::TCvdKeyRange() = default;
TCvdKeyRange::TCvdKeyRange(std::unique_ptr<TCvdExpression> low, std::unique_ptr<TCvdExpression> high)
    : Low(std::move(low)), High(std::move(high)) {}
TCvdKeyRange::TCvdKeyRange(TCvdKeyRange&&) noexcept = default;
TCvdKeyRange& TCvdKeyRange::operator=(TCvdKeyRange&&) noexcept = default;
TCvdKeyRange::~TCvdKeyRange() = default;

TCvdQueryExecNode::~TCvdQueryExecNode() = default;
void TCvdQueryExecNode::SetLinkIndex(uint16_t, int16_t, const TCvdIndexFields&, uint16_t) {}
void TCvdQueryExecNode::FixRecord(uint16_t, int32_t) {}
void TCvdQueryExecNode::SetIndexKeys(uint16_t, int16_t, std::span<const uint8_t>, std::span<const uint8_t>) {}
void TCvdQueryExecNode::SetIndexRanges(uint16_t, int16_t, TCvdKeyRanges&) {}
void TCvdQueryExecNode::SetOrderIndex(uint16_t, int16_t) {}
void TCvdQueryExecNode::SetFulltextResult(uint16_t, TCvdFulltextResult*) {}
bool TCvdQueryExecNode::IsLinked(uint16_t, uint16_t) const { return false; }
bool TCvdQueryExecNode::PushLink(uint8_t, uint16_t, const TCvdIndexFields&, const TCvdIndexFields&, uint16_t) {
  return false;
}
void TCvdQueryExecNode::PrepareLinkIndexes(TCvdSessionContext&) {}
void TCvdQueryExecNode::SetMode(uint8_t mode) { mode_ = mode; }

TCvdQueryRelationNode::TCvdQueryRelationNode(TCvdQueryExecutionPlan* plan, TCvdSessionContext* session,
                                             TCvdAccessor* accessor)
    : TCvdQueryExecNode(plan), session_(session), accessor_(accessor) {}
TCvdQueryRelationNode::~TCvdQueryRelationNode() = default;
std::unique_ptr<TCvdQueryExecNode> TCvdQueryRelationNode::Clone() const { return nullptr; }
void TCvdQueryRelationNode::GetText(std::string&) {}
TCvdQueryRelationNode* TCvdQueryRelationNode::FindNode(uint16_t) { return nullptr; }
int16_t TCvdQueryRelationNode::OpenIndexes() { return 0; }
void TCvdQueryRelationNode::SetLinkIndex(uint16_t, int16_t, const TCvdIndexFields&, uint16_t) {}
void TCvdQueryRelationNode::FixRecord(uint16_t, int32_t) {}
void TCvdQueryRelationNode::SetIndexKeys(uint16_t, int16_t, std::span<const uint8_t>, std::span<const uint8_t>) {}
void TCvdQueryRelationNode::SetIndexRanges(uint16_t, int16_t, TCvdKeyRanges&) {}
void TCvdQueryRelationNode::SetOrderIndex(uint16_t, int16_t) {}
void TCvdQueryRelationNode::SetFulltextResult(uint16_t, TCvdFulltextResult*) {}
void TCvdQueryRelationNode::CollectHandles(std::vector<uint16_t>&) const {}
int32_t TCvdQueryRelationNode::Number(int32_t first) { return first; }
void TCvdQueryRelationNode::Init() {}
void TCvdQueryRelationNode::Clear() {}
uint8_t TCvdQueryRelationNode::Next(int32_t) { return kPlanEnd; }
void TCvdQueryRelationNode::Park() {}
uint16_t TCvdQueryRelationNode::Handle() const noexcept { return 0; }
size_t TCvdQueryRelationNode::RecordSetSize() const { return 1; }

TCvdQueryOperatorNode::TCvdQueryOperatorNode(TCvdQueryExecutionPlan* plan, std::unique_ptr<TCvdQueryExecNode> left,
                                             std::unique_ptr<TCvdQueryExecNode> right, uint8_t joinKind)
    : TCvdQueryExecNode(plan), left_(std::move(left)), right_(std::move(right)), joinKind_(joinKind) {}
TCvdQueryOperatorNode::~TCvdQueryOperatorNode() = default;
std::unique_ptr<TCvdQueryExecNode> TCvdQueryOperatorNode::Clone() const { return nullptr; }
void TCvdQueryOperatorNode::GetText(std::string&) {}
TCvdQueryRelationNode* TCvdQueryOperatorNode::FindNode(uint16_t) { return nullptr; }
int16_t TCvdQueryOperatorNode::OpenIndexes() { return 0; }
void TCvdQueryOperatorNode::SetLinkIndex(uint16_t, int16_t, const TCvdIndexFields&, uint16_t) {}
bool TCvdQueryOperatorNode::IsLinked(uint16_t, uint16_t) const { return false; }
bool TCvdQueryOperatorNode::PushLink(uint8_t, uint16_t, const TCvdIndexFields&, const TCvdIndexFields&, uint16_t) {
  return false;
}
void TCvdQueryOperatorNode::FixRecord(uint16_t, int32_t) {}
void TCvdQueryOperatorNode::SetIndexKeys(uint16_t, int16_t, std::span<const uint8_t>, std::span<const uint8_t>) {}
void TCvdQueryOperatorNode::SetIndexRanges(uint16_t, int16_t, TCvdKeyRanges&) {}
void TCvdQueryOperatorNode::SetOrderIndex(uint16_t, int16_t) {}
void TCvdQueryOperatorNode::SetFulltextResult(uint16_t, TCvdFulltextResult*) {}
void TCvdQueryOperatorNode::PrepareLinkIndexes(TCvdSessionContext&) {}
void TCvdQueryOperatorNode::CollectHandles(std::vector<uint16_t>&) const {}
int32_t TCvdQueryOperatorNode::Number(int32_t first) { return first; }
void TCvdQueryOperatorNode::Init() {}
void TCvdQueryOperatorNode::Clear() {}
uint8_t TCvdQueryOperatorNode::Next(int32_t) { return kPlanEnd; }
void TCvdQueryOperatorNode::Park() {}
void TCvdQueryOperatorNode::SetLink(uint16_t, const TCvdIndexFields&, uint16_t, const TCvdIndexFields&) {}
uint8_t TCvdQueryOperatorNode::NextRight(int32_t) { return kPlanEnd; }

TCvdQueryExecutionPlan::TCvdQueryExecutionPlan(TCvdSessionContext& session) : session_(session) {}
TCvdQueryExecutionPlan::~TCvdQueryExecutionPlan() = default;
void TCvdQueryExecutionPlan::SetContext(TCvdDbContext* context) { context_ = context; }
void TCvdQueryExecutionPlan::AddRelation(uint16_t) {}
void TCvdQueryExecutionPlan::AddJoin(uint8_t, uint16_t, const TCvdIndexFields&, const TCvdIndexFields&, uint16_t) {}
void TCvdQueryExecutionPlan::AddConditionJoin(uint8_t, TCvdSearchCondition*) {}
void TCvdQueryExecutionPlan::Open() {}
void TCvdQueryExecutionPlan::BuildFromLinks(TCvdLinkModel&, TCvdDbContext&, const TCvdRelationSet&) {}
void TCvdQueryExecutionPlan::BuildSingle(TCvdDbContext&, uint16_t) {}
void TCvdQueryExecutionPlan::FixRecord(uint16_t, int32_t) {}
void TCvdQueryExecutionPlan::SetIndexKeys(uint16_t, int16_t, std::span<const uint8_t>, std::span<const uint8_t>) {}
void TCvdQueryExecutionPlan::SetIndexRanges(uint16_t, int16_t, TCvdKeyRanges& ranges) { ranges.clear(); }
void TCvdQueryExecutionPlan::SetOrderIndex(uint16_t, int16_t) {}
void TCvdQueryExecutionPlan::SetFulltextResult(uint16_t, TCvdFulltextResult*) {}
bool TCvdQueryExecutionPlan::IsLinked(uint16_t, uint16_t) const { return false; }
bool TCvdQueryExecutionPlan::PushLink(uint8_t, uint16_t, const TCvdIndexFields&, const TCvdIndexFields&, uint16_t) {
  return false;
}
void TCvdQueryExecutionPlan::SetCondition(TCvdCoreSolver* solver, uint16_t object, std::string code) {
  solver_ = solver;
  conditionObject_ = object;
  condition_ = std::move(code);
}
int16_t TCvdQueryExecutionPlan::Reset() { return 0; }
int16_t TCvdQueryExecutionPlan::Restart() { return 0; }
bool TCvdQueryExecutionPlan::Next() { return false; }
void TCvdQueryExecutionPlan::SetLastError(int16_t error) noexcept { lastError_ = error; }
TCvdAccessor* TCvdQueryExecutionPlan::AccessorOfHandle(uint16_t) const { return nullptr; }
int32_t TCvdQueryExecutionPlan::NodeNumberOfHandle(uint16_t) const { return -1; }
int TCvdQueryExecutionPlan::RelationCount() const { return 0; }
uint16_t TCvdQueryExecutionPlan::HandleAt(int) const { return 0; }
void TCvdQueryExecutionPlan::GetText(std::string&) const {}
void TCvdQueryExecutionPlan::AddTemporaryIndex(uint16_t, int16_t) {}
void TCvdQueryExecutionPlan::DropTemporaryIndexes() {}
int32_t TCvdQueryExecutionPlan::FilterLevel() { return -1; }
void TCvdQueryExecutionPlan::FreeTree() {}

std::unique_ptr<TCvdLinkPlan> NewQueryLinkPlan(TCvdSessionContext&) { return nullptr; }

}  // namespace cvd
