#include "engine/sql/exec/query_plan.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>
#include <unordered_map>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/session/variant.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/sql/expr/condition.h"
#include "engine/sql/expr/expression.h"
#include "engine/sql/statement/query_nodes.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/btree/btree.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/field_variant.h"
#include "engine/storage/relation/fulltext_result.h"
#include "engine/storage/relation/index_keys.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/session_context.h"

namespace cvd {

namespace {

constexpr int32_t kLowRecordNo = 1;
constexpr int32_t kHighRecordNo = 0x7FFFFFFF;
// A node's probe answers are kept for relations of at most kMemoRecords
// records, while at least one probe in eight repeats a key once the probes
// are kMemoTrial beyond twice the records, and for at most kMemoLimit keys.
constexpr int32_t kMemoRecords = 1 << 16;
constexpr int32_t kMemoTrial = 4096;
constexpr size_t kMemoLimit = size_t{1} << 17;

[[noreturn]] void RaisePlanError(const char* text) { throw ECvdEngineText(kErrException, text); }

bool HasKey(const TCvdIndexFields& key) { return index_fields::RawColumn(key, 1) != 0; }

// Entries of a key given by columns alone take the column's whole value.
void CompleteKeyEntries(TCvdRelation& relation, TCvdIndexFields& key) {
  for (int i = 1; i <= kShortIndexFieldCount; ++i) {
    const uint16_t raw = index_fields::RawColumn(key, i);
    if (raw == 0) break;
    if (index_fields::Length(key, i) != 0) continue;
    const int column = raw & 0x3FFF;
    if (column < 1 || column > relation.ColumnCount()) continue;
    const TCvdColumnDef& def = relation.GetColumnDef(column);
    index_fields::SetEntry(key, i, raw, static_cast<uint16_t>(def.Size()),
                           static_cast<uint8_t>(def.Type()));
  }
}

// Stores Value into Column of Record; false when it cannot be stored.
bool PutValue(TCvdRelation& relation, uint8_t* record, int column, const TCvdVariant& value) {
  if (column < 1 || column > relation.ColumnCount()) return false;
  const TCvdColumnDef& def = relation.GetColumnDef(column);
  if (def.Type() == ctMemo || def.Type() == ctBlob || def.Type() == ctWideMemo) return false;
  return CvdRelation::PutFieldVariant(record, static_cast<uint16_t>(def.Type()),
                                      static_cast<uint32_t>(def.Offset()),
                                      static_cast<uint16_t>(def.Size()), value,
                                      static_cast<int16_t>(relation.GetLevel()),
                                      relation.HasNullIndicator(column)) >= 0;
}

// Whether Value goes into Column unchanged and is no NULL: an integer into
// an integer column that holds it.
bool ExactIntegerBound(TCvdRelation& relation, int column, const TCvdVariant& value) {
  if (value.ValueType() != mtInteger || column < 1 || column > relation.ColumnCount()) return false;
  const int64_t v = value.AsInteger();
  switch (relation.GetColumnDef(column).Type()) {
    case ctLongInt:
    case ctAutoInc:
      return v >= INT32_MIN && v <= INT32_MAX;
    case ctLargeInt:
      return true;
    default:
      return false;
  }
}

// The integer width of a column type whose value bytes a probe may copy
// from one record into another; 0 for any other type.
int CopyableIntegerBytes(int type) {
  switch (type) {
    case ctSmallInt: return 2;
    case ctLongInt:
    case ctAutoInc: return 4;
    case ctLargeInt: return 8;
    default: return 0;
  }
}

// The key of Index with the first Set fields taken from Record and the rest
// at the low (High false) or high end of the key order.
void RangeKey(TCvdRelation& relation, TCvdIndexFile& index, int16_t indexNo, const uint8_t* record,
              int set, bool high, std::vector<uint8_t>& key) {
  key.assign(index.KeySize(), 0);
  // The relation's builder of the index, compiled once: a node sets its
  // range for every row of the nodes before it.
  relation.KeyBuilderOf(index).Build(record, key.data(), high ? kHighRecordNo : kLowRecordNo);
  relation.MakeRangeKey(key.data(), indexNo, high, static_cast<int16_t>(set));
}

// Levels of column reads and full-text predicates as node numbers of one
// plan; a read of a relation the plan does not hold gets the level that
// never skips.
class TFilterLevelNumbering final : public TCvdSyntaxNodeVisitor {
 public:
  // Nodes: the relation leaves in node-number order.
  explicit TFilterLevelNumbering(const std::vector<const TCvdQueryRelationNode*>& nodes) {
    for (const TCvdQueryRelationNode* node : nodes) {
      if (node != nullptr) levels_.emplace(node->Accessor(), node->NodeNumber());
    }
  }

  bool Visit(TCvdSyntaxNode& node) override {
    if (auto* factor = dynamic_cast<TCvdSimpleFactor*>(&node)) {
      if (factor->Kind == TSqlOperandKind::Column && factor->Accessor != nullptr)
        factor->RelationPosition = LevelOf(factor->Accessor);
    } else if (auto* fulltext = dynamic_cast<TCvdSqlFulltextPredicate*>(&node)) {
      if (fulltext->Accessor != nullptr) fulltext->Level = LevelOf(fulltext->Accessor);
    }
    return true;
  }

 private:
  uint16_t LevelOf(const TCvdAccessor* accessor) const {
    const auto it = levels_.find(accessor);
    return it != levels_.end() ? static_cast<uint16_t>(it->second) : kNoRelationLevel;
  }

  // The first node of each accessor, as a search in node order finds it.
  std::unordered_map<const TCvdAccessor*, int32_t> levels_;
};

// The highest level a predicate reads, when it reads nothing but columns
// of the plan's relations, literals and parameters through plain
// comparisons: then its truth is known as soon as that relation stands on
// a record. Anything else (subqueries, functions, outer references,
// full-text searches) leaves it to the whole row.
class TEarlyLevel final : public TCvdSyntaxNodeVisitor {
 public:
  bool Visit(TCvdSyntaxNode& node) override {
    if (auto* factor = dynamic_cast<TCvdSimpleFactor*>(&node)) {
      switch (factor->Kind) {
        case TSqlOperandKind::Column:
          if (factor->Accessor == nullptr || factor->RelationPosition == kNoRelationLevel)
            Plain = false;
          else
            Level = std::max<int32_t>(Level, factor->RelationPosition);
          break;
        case TSqlOperandKind::Literal:
        case TSqlOperandKind::Parameter:
        case TSqlOperandKind::Parenthesised:
          break;
        default:
          Plain = false;
      }
    } else if (dynamic_cast<TCvdFactor*>(&node) != nullptr) {
      Plain = false;
    } else if (auto* predicate = dynamic_cast<TCvdBooleanFactor*>(&node)) {
      if (typeid(*predicate) != typeid(TCvdBooleanFactor)) Plain = false;
    }
    return true;
  }

  bool Plain = true;
  int32_t Level = 0;
};

}  // namespace

uint8_t SwapJoinKind(uint8_t kind) noexcept {
  static constexpr uint8_t kSwap[5] = {kJoinCross, kJoinInner, kJoinRight, kJoinLeft, kJoinFull};
  return kind < 5 ? kSwap[kind] : kind;
}

TCvdKeyRange::TCvdKeyRange() = default;
TCvdKeyRange::TCvdKeyRange(std::unique_ptr<TCvdExpression> low,
                           std::unique_ptr<TCvdExpression> high)
    : Low(std::move(low)), High(std::move(high)) {}
TCvdKeyRange::TCvdKeyRange(TCvdKeyRange&&) noexcept = default;
TCvdKeyRange& TCvdKeyRange::operator=(TCvdKeyRange&&) noexcept = default;
TCvdKeyRange::~TCvdKeyRange() = default;

// ==== nodes =================================================================

TCvdQueryExecNode::~TCvdQueryExecNode() = default;
void TCvdQueryExecNode::SetLinkIndex(uint16_t, int16_t, const TCvdIndexFields&, uint16_t) {}
bool TCvdQueryExecNode::IsLinked(uint16_t, uint16_t) const { return false; }
bool TCvdQueryExecNode::PushLink(uint8_t, uint16_t, const TCvdIndexFields&,
                                 const TCvdIndexFields&, uint16_t) {
  return false;
}
void TCvdQueryExecNode::FixRecord(uint16_t, int32_t) {}
void TCvdQueryExecNode::SetIndexKeys(uint16_t, int16_t, std::span<const uint8_t>,
                                     std::span<const uint8_t>) {}
void TCvdQueryExecNode::SetIndexRanges(uint16_t, int16_t, TCvdKeyRanges&) {}
void TCvdQueryExecNode::SetOrderIndex(uint16_t, int16_t) {}
void TCvdQueryExecNode::SetFulltextResult(uint16_t, TCvdFulltextResult*) {}
void TCvdQueryExecNode::PrepareLinkIndexes(TCvdSessionContext&) {}

void TCvdQueryExecNode::SetMode(uint8_t mode) {
  mode_ = mode;
  if (mode == kModeRemember) {
    ForgetMatches();
    position_ = 0;
  } else if (mode == kModeUnmatched) {
    Init();
    position_ = 0;
  }
}

void TCvdQueryExecNode::ForgetMatches() {
  // One bit per record the relation has now; a record added during the
  // scan grows the array.
  const size_t bits = std::max<size_t>(RecordSetSize(), 1);
  if (!recordSet_ || recordSet_->Size() < bits)
    recordSet_ = std::make_unique<TCvdBitArray>(bits, true);
  else
    recordSet_->ClearAll();
}

void TCvdQueryExecNode::MarkMatched() {
  if (position_ > 0 && recordSet_ != nullptr) recordSet_->Include(position_ - 1);
}

// ---- relation leaves ------------------------------------------------------

TCvdQueryRelationNode::TCvdQueryRelationNode(TCvdQueryExecutionPlan* plan,
                                             TCvdSessionContext* session, TCvdAccessor* accessor)
    : TCvdQueryExecNode(plan), session_(session), accessor_(accessor) {}

TCvdQueryRelationNode::~TCvdQueryRelationNode() {
  // A factor that outlives the node evaluates again.
  *leadExact_ = false;
}

std::unique_ptr<TCvdQueryExecNode> TCvdQueryRelationNode::Clone() const {
  auto copy = std::make_unique<TCvdQueryRelationNode>(plan_, session_, accessor_);
  copy->indexNo_ = indexNo_;
  copy->indexName_ = indexName_;
  if (indexNo_ != kPlanNoIndex) {
    copy->lowKey_ = lowKey_;
    copy->highKey_ = highKey_;
  }
  copy->linkHandle_ = linkHandle_;
  copy->linkKey_ = linkKey_;
  return copy;
}

uint16_t TCvdQueryRelationNode::Handle() const noexcept {
  return accessor_ != nullptr ? accessor_->RelationHandle() : uint16_t{0};
}

void TCvdQueryRelationNode::GetText(std::string& text) {
  TCvdRelation& relation = accessor_->GetRelation();
  std::string name;
  relation.GetName(name);
  text += name;
  if (accessor_->Order() == TCvdAccessor::kOrderIndex) {
    std::string fields;
    relation.GetIndexFieldsText(accessor_->IndexNo(), true, fields, 0, false);
    text += "(" + fields + ")";
  }
}

TCvdQueryRelationNode* TCvdQueryRelationNode::FindNode(uint16_t handle) {
  return Handle() == handle ? this : nullptr;
}

void TCvdQueryRelationNode::RememberIndexName() {
  indexName_.clear();
  if (indexNo_ < 0) return;
  if (const TCvdIndexFile* index = accessor_->GetRelation().GetIndex(indexNo_)) {
    indexName_ = index->Name();
  }
}

int16_t TCvdQueryRelationNode::OpenIndexes() {
  // Each run learns its answers afresh.
  probeMemo_.Clear();
  memo_ = TMemo::None;
  memoOn_ = true;
  probes_ = 0;
  probeHits_ = 0;
  if (indexNo_ < 0) return 0;
  TCvdRelation& relation = accessor_->GetRelation();
  if (!indexName_.empty()) {
    // Slots close up when an index goes (another statement's temporary
    // index, say): the index is found again by its name.
    const TCvdIndexFile* index = relation.GetIndex(indexNo_);
    if (index == nullptr || index->Name() != indexName_) {
      const int16_t slot = relation.FindIndex(indexName_);
      if (slot < 0) return -1;
      indexNo_ = slot;
    }
  }
  return relation.EnsureIndexOpen(indexNo_, false) ? int16_t{0} : int16_t{-1};
}

void TCvdQueryRelationNode::SetLinkIndex(uint16_t handle, int16_t indexNo,
                                         const TCvdIndexFields& linkKey, uint16_t linkHandle) {
  if (handle != Handle()) return;
  indexNo_ = indexNo;
  RememberIndexName();
  linkKey_ = linkKey;
  linkHandle_ = linkHandle;
}

void TCvdQueryRelationNode::FixRecord(uint16_t handle, int32_t recordNo) {
  if (handle == Handle()) fixedRecord_ = recordNo;
}

void TCvdQueryRelationNode::SetIndexKeys(uint16_t handle, int16_t indexNo,
                                         std::span<const uint8_t> highKey,
                                         std::span<const uint8_t> lowKey) {
  if (handle != Handle() || indexNo_ != kPlanNoIndex) return;
  indexNo_ = indexNo;
  RememberIndexName();
  highKey_.assign(highKey.begin(), highKey.end());
  lowKey_.assign(lowKey.begin(), lowKey.end());
}

void TCvdQueryRelationNode::SetIndexRanges(uint16_t handle, int16_t indexNo,
                                           TCvdKeyRanges& ranges) {
  if (handle != Handle() || indexNo_ != kPlanNoIndex || fulltextResult_ != nullptr) return;
  indexNo_ = indexNo;
  RememberIndexName();
  keyRanges_ = std::move(ranges);
  ranges.clear();
}

void TCvdQueryRelationNode::SetOrderIndex(uint16_t handle, int16_t indexNo) {
  if (handle == Handle() && fulltextResult_ == nullptr) {
    indexNo_ = indexNo;
    RememberIndexName();
  }
}

void TCvdQueryRelationNode::SetFulltextResult(uint16_t handle, TCvdFulltextResult* result) {
  if (handle == Handle() && fulltextResult_ == nullptr) fulltextResult_ = result;
}

void TCvdQueryRelationNode::CollectHandles(std::vector<uint16_t>& handles) const {
  handles.push_back(Handle());
}

int32_t TCvdQueryRelationNode::Number(int32_t first) {
  nodeNumber_ = first;
  return first;
}

size_t TCvdQueryRelationNode::RecordSetSize() const {
  const int32_t count = accessor_->GetRelation().GetRecordCount();
  return count > 0 ? static_cast<size_t>(count) : 1;
}

void TCvdQueryRelationNode::Init() {
  *leadExact_ = false;
  probeOne_ = false;
  memo_ = TMemo::None;
  accessor_->ClearPosition();
  parked_ = false;
  position_ = 0;
  if (fulltextResult_ != nullptr) {
    auto copy = std::make_unique<TCvdFulltextResult>(
        fulltextResult_->Name(), fulltextResult_->SearchText(), fulltextResult_->Count());
    copy->AssignBits(fulltextResult_->Hits());
    accessor_->SetFulltextResult(std::move(copy));
  }
  // This runs for every row of the nodes before this one: an accessor
  // already in the node's order (off its position since ClearPosition)
  // only drops its range, which is all a new SetOrder would change.
  if (indexNo_ >= 0) {
    if (accessor_->Order() == TCvdAccessor::kOrderIndex &&
        accessor_->IndexNo() == static_cast<uint8_t>(indexNo_)) {
      accessor_->ClearRange();
    } else {
      accessor_->SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(indexNo_));
    }
  } else if (indexNo_ == kPlanMarkedOrder) {
    accessor_->SetOrder(TCvdAccessor::kOrderMarked, 255);
  } else if (accessor_->Order() == TCvdAccessor::kOrderPhysical) {
    accessor_->ClearRange();
  } else {
    accessor_->SetOrder(TCvdAccessor::kOrderPhysical, 255);
  }
  const bool indexOrder =
      indexNo_ >= 0 && accessor_->Order() == TCvdAccessor::kOrderIndex &&
      accessor_->IndexNo() == static_cast<uint8_t>(indexNo_);
  if (!keyRanges_.empty()) {
    if (indexOrder) ApplyKeyRanges();
  } else if (linkHandle_ != 0) {
    // The records that never matched are looked for among all records: the
    // other side stands on no record then.
    if (indexOrder && mode_ != kModeUnmatched) ApplyLinkRange();
  } else if (!lowKey_.empty() && lowKey_.size() == accessor_->KeySize() &&
             highKey_.size() == lowKey_.size()) {
    accessor_->SetRange(lowKey_.data(), highKey_.data());
  }
  accessor_->ClearPosition();
}

bool TCvdQueryRelationNode::ProbeFits(TCvdRelation& relation, const TCvdIndexFile& index) const {
  if (relation.GetLevel() < 4) return false;
  const TCvdIndexFields& fields = index.Fields();
  if (index_fields::RawColumn(fields, 1) == index_fields::kExpressionColumn) return false;
  const int count = index_fields::FieldsCount(fields, relation.MaxIndexFields() - 1);
  if (count < 1 || count > kIndexFieldCount || count > static_cast<int>(keyRanges_.size()))
    return false;
  for (int i = 1; i <= count; ++i) {
    // Each part must be the column's bytes as they stand in the record, so
    // that the key built from the bounds' record is the range key itself;
    // texts are left to the general path (their keys may be rewritten).
    const uint16_t raw = index_fields::RawColumn(fields, i);
    const uint16_t type = index_fields::TypeCode(fields, i);
    const int column = raw & 0x3FFF;
    if ((raw & 0x4000) != 0 || column < 1 || column > relation.ColumnCount()) return false;
    switch (type) {
      case ctSmallInt:
      case ctFloat:
      case ctByte:
      case ctBoolean:
      case ctDate:
      case ctEnum:
      case ctAutoInc:
      case ctTime:
      case ctLongInt:
      case ctTimeStamp:
      case ctLargeInt:
        break;
      default:
        return false;
    }
    const TCvdColumnDef& def = relation.GetColumnDef(column);
    if (def.Type() != type || def.Size() != index_fields::Length(fields, i)) return false;
    // Both ends one value, read without side effects: it is read once.
    const TCvdKeyRange& range = keyRanges_[static_cast<size_t>(i - 1)];
    if (!range.Low || !range.High || !range.Low->Equals(*range.High)) return false;
    if (!range.Low->IsSingleColumn() && !range.Low->IsSingleParameterOrLiteral()) return false;
  }
  return true;
}

void TCvdQueryRelationNode::FindProbeSources(TCvdRelation& relation, const TCvdIndexFile& index) {
  probeSources_.clear();
  const TCvdIndexFields& fields = index.Fields();
  const int count = index_fields::FieldsCount(fields, relation.MaxIndexFields() - 1);
  for (int i = 1; i <= count; ++i) {
    TProbeSource source;
    const TCvdExpression& bound = *keyRanges_[static_cast<size_t>(i - 1)].Low;
    const TCvdColumnDef& def = relation.GetColumnDef(index_fields::RawColumn(fields, i) & 0x3FFF);
    const int bytes = CopyableIntegerBytes(def.Type());
    auto* factor = dynamic_cast<TCvdSimpleFactor*>(bound.SingleFactor());
    // A plain integer column of another relation of the same width, read
    // as it is (not from an index key, no sign, no conversion).
    if (bytes > 0 && factor != nullptr && factor->Kind == TSqlOperandKind::Column &&
        factor->Accessor != nullptr && factor->Accessor != accessor_ && !factor->ReadFromKey &&
        factor->Sign != TSqlSign::Minus &&
        def.Size() == bytes + (def.HasNullIndicator() ? 1 : 0)) {
      TCvdRelation& outer = factor->Accessor->GetRelation();
      const int column = factor->Column;
      if (outer.GetLevel() >= 4 && column >= 1 && column <= outer.ColumnCount()) {
        const TCvdColumnDef& from = outer.GetColumnDef(column);
        const bool sameKind = from.Type() == def.Type() ||
                              (bytes == 4 && CopyableIntegerBytes(from.Type()) == 4);
        const bool unconverted =
            (bound.Type < 0 || SqlValueClass(bound.Type) == mtInteger) &&
            (bound.Term->Type < 0 || SqlValueClass(bound.Term->Type) == mtInteger) &&
            (factor->Type < 0 || SqlValueClass(factor->Type) == mtInteger);
        if (sameKind && unconverted &&
            from.Size() == bytes + (from.HasNullIndicator() ? 1 : 0)) {
          source.Accessor = factor->Accessor;
          source.From = from.Offset();
          source.FromNull = from.HasNullIndicator() ? static_cast<int32_t>(from.Offset()) + bytes : -1;
          source.To = def.Offset();
          source.ToNull = def.HasNullIndicator() ? static_cast<int32_t>(def.Offset()) + bytes : -1;
          source.Bytes = bytes;
          // An integer of 32 or 64 bits put unchanged (see ExactIntegerBound).
          source.Exact = bytes >= 4;
        }
      }
    }
    probeSources_.push_back(source);
  }
}

bool TCvdQueryRelationNode::ApplyProbe(TCvdRelation& relation, TCvdIndexFile& index) {
  // Another index, or one made anew at the same place, is judged afresh;
  // so is one without a builder (it costs little to judge).
  if (&index != probeIndex_ || !probeBuilder_ || !probeBuilder_->SameFields(index.Fields())) {
    probeIndex_ = &index;
    probeBuilder_.reset();
    probeSources_.clear();
    if (ProbeFits(relation, index)) {
      probeBuilder_ = std::make_unique<TCvdKeyBuilder>(relation, index.Fields());
      FindProbeSources(relation, index);
    }
  }
  if (!probeBuilder_) return false;
  const TCvdIndexFields& fields = index.Fields();
  const int count = static_cast<int>(probeSources_.size());
  std::vector<uint8_t>& record = rangeRecord_;
  record.assign(relation.GetRecordSize(), 0);
  bool exact = false;
  for (int i = 1; i <= count; ++i) {
    const TProbeSource& source = probeSources_[static_cast<size_t>(i - 1)];
    if (source.Accessor != nullptr && !source.Accessor->OnNoRecord()) {
      const uint8_t* from = source.Accessor->GetRecordBuffer();
      if (source.FromNull >= 0 && from[source.FromNull] == 0) return false;
      std::memcpy(record.data() + source.To, from + source.From, static_cast<size_t>(source.Bytes));
      if (source.ToNull >= 0) record[static_cast<size_t>(source.ToNull)] = 1;
      if (i == 1) exact = source.Exact;
      continue;
    }
    const int column = index_fields::RawColumn(fields, i) & 0x3FFF;
    TCvdVariant value;
    keyRanges_[static_cast<size_t>(i - 1)].Low->EvaluateTop(value);
    // A NULL bound or one the column cannot hold takes the general path,
    // which keeps their ranges as they always were.
    if (VariantIsNull(value) || !PutValue(relation, record.data(), column, value)) return false;
    if (i == 1) exact = ExactIntegerBound(relation, column, value);
  }
  lowKey_.resize(index.KeySize());
  highKey_.resize(index.KeySize());
  probeBuilder_->Build(record.data(), lowKey_.data(), kLowRecordNo);
  std::memcpy(highKey_.data(), lowKey_.data(), lowKey_.size());
  ThvMemory::WriteInteger(highKey_.data(), 0, kHighRecordNo);
  accessor_->SetRange(lowKey_.data(), highKey_.data());
  *leadExact_ = exact;
  // Every field of a unique index held at one value: one key at most.
  probeOne_ = index.IsUnique();
  if (probeOne_) NoteProbe(index);
  return true;
}

size_t TCvdQueryRelationNode::TProbeMemo::SlotOf(uint64_t key) const noexcept {
  // The finaliser of MurmurHash3: every key bit reaches the low bits.
  uint64_t h = key;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 33;
  return static_cast<size_t>(h) & (slots_.size() - 1);
}

const int32_t* TCvdQueryRelationNode::TProbeMemo::Find(uint64_t key) const {
  if (slots_.empty()) return nullptr;
  for (size_t i = SlotOf(key);; i = (i + 1) & (slots_.size() - 1)) {
    const TSlot& slot = slots_[i];
    if (slot.Used == 0) return nullptr;
    if (slot.Key == key) return &slot.RecordNo;
  }
}

void TCvdQueryRelationNode::TProbeMemo::Add(uint64_t key, int32_t recordNo) {
  // At most two thirds full, so that a search meets a free slot soon.
  if ((size_ + 1) * 3 > slots_.size() * 2) {
    std::vector<TSlot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(64, old.size() * 2), TSlot{});
    size_ = 0;
    for (const TSlot& slot : old) {
      if (slot.Used != 0) Add(slot.Key, slot.RecordNo);
    }
  }
  for (size_t i = SlotOf(key);; i = (i + 1) & (slots_.size() - 1)) {
    TSlot& slot = slots_[i];
    if (slot.Used == 0) {
      slot = {key, recordNo, 1};
      ++size_;
      return;
    }
    if (slot.Key == key) {
      slot.RecordNo = recordNo;
      return;
    }
  }
}

void TCvdQueryRelationNode::TProbeMemo::Clear() {
  slots_.clear();
  size_ = 0;
}

void TCvdQueryRelationNode::NoteProbe(TCvdIndexFile& index) {
  // Answers are taken only where the first record the range gives is the
  // row: no hit list or matched marks pass records over.
  if (!memoOn_ || mode_ != kModeNormal || fulltextResult_ != nullptr || fixedRecord_ != 0) return;
  if (probes_ == 0) {
    // A large relation is probed by few of its keys, each answer seldom
    // asked again: a hash of them would cost more than it saves.
    memoRecords_ = accessor_->GetRelation().GetRecordCount();
    if (memoRecords_ > kMemoRecords) {
      memoOn_ = false;
      return;
    }
  }
  const uint64_t stamp = index.Tree().Storage().ChangeStamp();
  if (stamp != probeMemoStamp_) {
    probeMemo_.Clear();
    probeMemoStamp_ = stamp;
  }
  const size_t bytes = lowKey_.size() - 4;
  if (bytes > sizeof probeKey_) {
    memoOn_ = false;
    return;
  }
  probeKey_ = 0;
  std::memcpy(&probeKey_, lowKey_.data() + 4, bytes);
  ++probes_;
  if (const int32_t* known = probeMemo_.Find(probeKey_)) {
    ++probeHits_;
    memo_ = TMemo::Known;
    memoRecord_ = *known;
    return;
  }
  // Keys that hardly repeat are not worth keeping: by the time the probes
  // are twice the records, repeated keys would have shown.
  if (probes_ >= kMemoTrial + 2 * static_cast<int64_t>(memoRecords_) &&
      probeHits_ < probes_ / 8) {
    memoOn_ = false;
    probeMemo_.Clear();
    return;
  }
  if (probeMemo_.Size() < kMemoLimit) memo_ = TMemo::Learn;
}

void TCvdQueryRelationNode::ApplyKeyRanges() {
  TCvdRelation& relation = accessor_->GetRelation();
  TCvdIndexFile& index = *relation.GetIndex(indexNo_);
  probeOne_ = false;
  memo_ = TMemo::None;
  // An equality on every field of the index (a join through it, most
  // often): one key built straight from the values, no range ends filled.
  if (ApplyProbe(relation, index)) return;
  const TCvdIndexFields& fields = index.Fields();
  const int count = std::min<int>(
      {index_fields::FieldsCount(fields, relation.MaxIndexFields() - 1),
       static_cast<int>(keyRanges_.size()), kIndexFieldCount});
  // The record the bounds are put in is kept between scans: this runs for
  // every row of the relations before the node.
  std::vector<uint8_t>& record = rangeRecord_;
  record.resize(relation.GetRecordSize());
  int exactEnds = 0;
  for (const bool high : {false, true}) {
    std::fill(record.begin(), record.end(), 0);
    int set = 0;
    // A bound stands only behind bounds of all the fields before it: a
    // field left open makes the rest of the key open too.
    for (int i = 1; i <= count; ++i) {
      const uint16_t raw = index_fields::RawColumn(fields, i);
      const bool descending = (raw & 0x8000) != 0;
      TCvdKeyRange& range = keyRanges_[static_cast<size_t>(i - 1)];
      TCvdExpression* bound = (high != descending) ? range.High.get() : range.Low.get();
      if (bound == nullptr) break;
      TCvdVariant value;
      bound->EvaluateTop(value);
      if (!PutValue(relation, record.data(), raw & 0x3FFF, value)) break;
      if (i == 1 && ExactIntegerBound(relation, raw & 0x3FFF, value)) ++exactEnds;
      set = i;
    }
    RangeKey(relation, index, indexNo_, record.data(), set, high, high ? highKey_ : lowKey_);
  }
  accessor_->SetRange(lowKey_.data(), highKey_.data());
  *leadExact_ = exactEnds == 2;
}

void TCvdQueryRelationNode::ApplyLinkRange() {
  TCvdRelation& relation = accessor_->GetRelation();
  TCvdIndexFile& index = *relation.GetIndex(indexNo_);
  const TCvdIndexFields& fields = index.Fields();
  const int fieldCount = index_fields::FieldsCount(fields, relation.MaxIndexFields() - 1);
  TCvdAccessor* linking =
      plan_->DbContext() != nullptr ? plan_->DbContext()->GetAccessor(linkHandle_) : nullptr;
  std::vector<uint8_t> record(relation.GetRecordSize(), 0);
  bool exact = linking != nullptr;
  int set = 0;
  for (int k = 1; exact && k <= kShortIndexFieldCount && k <= fieldCount; ++k) {
    const uint16_t column = index_fields::FieldColumn(linkKey_, k);
    if (column == 0) break;
    TCvdVariant value;
    // A NULL equals nothing, so a row whose link value is NULL has no
    // partner.
    const uint16_t target = index_fields::FieldColumn(fields, k);
    if (linking->GetFieldValue(column, value) < 0 || VariantIsNull(value) || target < 1 ||
        target > relation.ColumnCount() || !CvdRelation::ValueFitsColumn(relation.GetColumnDef(target), value) ||
        !PutValue(relation, record.data(), index_fields::FieldColumn(fields, k), value)) {
      exact = false;
      break;
    }
    set = k;
  }
  RangeKey(relation, index, indexNo_, record.data(), set, false, lowKey_);
  RangeKey(relation, index, indexNo_, record.data(), set, true, highKey_);
  if (exact)
    accessor_->SetRange(lowKey_.data(), highKey_.data());
  else
    accessor_->SetRange(highKey_.data(), lowKey_.data());
}

void TCvdQueryRelationNode::Clear() {
  accessor_->SetOrder(TCvdAccessor::kOrderPhysical, 255);
  Park();
}

void TCvdQueryRelationNode::Park() {
  // Record 0 in browse state: column reads see no values, and the next
  // step finds no record until the next Init.
  accessor_->StandOnNoRecord();
  parked_ = true;
  position_ = 0;
}

uint8_t TCvdQueryRelationNode::Next(int32_t level) {
  if (parked_) return kPlanEnd;
  if (fixedRecord_ != 0) {
    // Fixed on no record (a table without position): no row at all.
    if (fixedRecord_ < 0 || accessor_->RecordNo() == fixedRecord_) return kPlanEnd;
    if (accessor_->GotoRecord(fixedRecord_) < 0) return kPlanEnd;
    position_ = fixedRecord_;
    return kPlanRow;
  }
  if (level > 0 && level - 1 < nodeNumber_) return kPlanEnd;
  if (accessor_->RecordNo() == 0) return kPlanEnd;
  if (probeOne_ && position_ > 0 && mode_ != kModeUnmatched) return kPlanEnd;
  if (memo_ == TMemo::Known) {
    memo_ = TMemo::None;
    if (memoRecord_ == 0) return kPlanEnd;
    if (accessor_->GotoRecord(memoRecord_) == 0) {
      if (!plan_->EarlyPredicatesHold(nodeNumber_)) return kPlanEnd;
      position_ = memoRecord_;
      return kPlanRow;
    }
    // The record is not where it was: the answers go, the index decides.
    probeMemo_.Clear();
    accessor_->ClearPosition();
  }
  for (;;) {
    const int16_t r = accessor_->Next();
    if (memo_ == TMemo::Learn && (r == 0 || r == -kErrRecordNotFound)) {
      memo_ = TMemo::None;
      probeMemo_.Add(probeKey_, r == 0 ? accessor_->RecordNo() : 0);
    }
    if (r == -kErrRecordNotFound) return kPlanEnd;
    if (r < 0) {
      plan_->SetLastError(r);
      return kPlanFault;
    }
    const int32_t recordNo = accessor_->RecordNo();
    if (fulltextResult_ != nullptr && !fulltextResult_->IsHit(recordNo)) continue;
    if (mode_ == kModeUnmatched && recordSet_ && recordSet_->GetBit(recordNo - 1)) continue;
    if (!plan_->EarlyPredicatesHold(nodeNumber_)) {
      if (probeOne_) return kPlanEnd;
      continue;
    }
    position_ = recordNo;
    return kPlanRow;
  }
}

// ---- join operators -------------------------------------------------------

TCvdQueryOperatorNode::TCvdQueryOperatorNode(TCvdQueryExecutionPlan* plan,
                                             std::unique_ptr<TCvdQueryExecNode> left,
                                             std::unique_ptr<TCvdQueryExecNode> right,
                                             uint8_t joinKind)
    : TCvdQueryExecNode(plan), left_(std::move(left)), right_(std::move(right)),
      joinKind_(joinKind) {}

TCvdQueryOperatorNode::~TCvdQueryOperatorNode() = default;

std::unique_ptr<TCvdQueryExecNode> TCvdQueryOperatorNode::Clone() const {
  auto copy =
      std::make_unique<TCvdQueryOperatorNode>(plan_, left_->Clone(), right_->Clone(), joinKind_);
  copy->leftHandle_ = leftHandle_;
  copy->rightHandle_ = rightHandle_;
  copy->leftKey_ = leftKey_;
  copy->rightKey_ = rightKey_;
  copy->condition_ = condition_;
  return copy;
}

void TCvdQueryOperatorNode::GetText(std::string& text) {
  left_->GetText(text);
  static constexpr const char* kJoins[5] = {"", "\r\nIJ ", "\r\nLJ ", "\r\nRJ ", "\r\nFJ "};
  if (joinKind_ < 5) text += kJoins[joinKind_];
  right_->GetText(text);
}

TCvdQueryRelationNode* TCvdQueryOperatorNode::FindNode(uint16_t handle) {
  TCvdQueryRelationNode* found = left_->FindNode(handle);
  return found != nullptr ? found : right_->FindNode(handle);
}

int16_t TCvdQueryOperatorNode::OpenIndexes() {
  const int16_t r = left_->OpenIndexes();
  return r != 0 ? r : right_->OpenIndexes();
}

void TCvdQueryOperatorNode::SetLinkIndex(uint16_t handle, int16_t indexNo,
                                         const TCvdIndexFields& linkKey, uint16_t linkHandle) {
  left_->SetLinkIndex(handle, indexNo, linkKey, linkHandle);
  right_->SetLinkIndex(handle, indexNo, linkKey, linkHandle);
}

bool TCvdQueryOperatorNode::IsLinked(uint16_t handleA, uint16_t handleB) const {
  if (joinKind_ != kJoinCross && ((leftHandle_ == handleA && rightHandle_ == handleB) ||
                                  (leftHandle_ == handleB && rightHandle_ == handleA)))
    return true;
  return left_->IsLinked(handleA, handleB) || right_->IsLinked(handleA, handleB);
}

bool TCvdQueryOperatorNode::PushLink(uint8_t kind, uint16_t detailHandle,
                                     const TCvdIndexFields& masterKey,
                                     const TCvdIndexFields& detailKey, uint16_t masterHandle) {
  if (left_->PushLink(kind, detailHandle, masterKey, detailKey, masterHandle)) return true;
  if (right_->PushLink(kind, detailHandle, masterKey, detailKey, masterHandle)) return true;
  if (joinKind_ != kJoinCross) return false;
  if (left_->FindNode(detailHandle) != nullptr && right_->FindNode(masterHandle) != nullptr) {
    joinKind_ = kind;
    SetLink(detailHandle, detailKey, masterHandle, masterKey);
    return true;
  }
  if (left_->FindNode(masterHandle) != nullptr && right_->FindNode(detailHandle) != nullptr) {
    joinKind_ = SwapJoinKind(kind);
    SetLink(masterHandle, masterKey, detailHandle, detailKey);
    return true;
  }
  return false;
}

void TCvdQueryOperatorNode::SetLink(uint16_t leftHandle, const TCvdIndexFields& leftKey,
                                    uint16_t rightHandle, const TCvdIndexFields& rightKey) {
  leftHandle_ = leftHandle;
  leftKey_ = leftKey;
  rightHandle_ = rightHandle;
  rightKey_ = rightKey;
}

void TCvdQueryOperatorNode::FixRecord(uint16_t handle, int32_t recordNo) {
  left_->FixRecord(handle, recordNo);
  right_->FixRecord(handle, recordNo);
}

void TCvdQueryOperatorNode::SetIndexKeys(uint16_t handle, int16_t indexNo,
                                         std::span<const uint8_t> highKey,
                                         std::span<const uint8_t> lowKey) {
  left_->SetIndexKeys(handle, indexNo, highKey, lowKey);
  right_->SetIndexKeys(handle, indexNo, highKey, lowKey);
}

void TCvdQueryOperatorNode::SetIndexRanges(uint16_t handle, int16_t indexNo,
                                           TCvdKeyRanges& ranges) {
  left_->SetIndexRanges(handle, indexNo, ranges);
  right_->SetIndexRanges(handle, indexNo, ranges);
}

void TCvdQueryOperatorNode::SetOrderIndex(uint16_t handle, int16_t indexNo) {
  left_->SetOrderIndex(handle, indexNo);
  right_->SetOrderIndex(handle, indexNo);
}

void TCvdQueryOperatorNode::SetFulltextResult(uint16_t handle, TCvdFulltextResult* result) {
  left_->SetFulltextResult(handle, result);
  right_->SetFulltextResult(handle, result);
}

void TCvdQueryOperatorNode::PrepareLinkIndexes(TCvdSessionContext& session) {
  left_->PrepareLinkIndexes(session);
  right_->PrepareLinkIndexes(session);
  if (joinKind_ == kJoinCross || !HasKey(rightKey_)) return;
  TCvdQueryRelationNode* node = right_->FindNode(rightHandle_);
  TCvdRelation* relation = session.RelationOf(rightHandle_);
  if (node == nullptr || relation == nullptr) RaisePlanError("Could not create index.");
  TCvdIndexFields key{};
  CopyShortIndexFields(key, rightKey_);
  CompleteKeyEntries(*relation, key);
  int16_t indexNo = node->LinkHandle() == leftHandle_ && node->IndexNo() >= 0 &&
                            relation->EnsureIndexOpen(node->IndexNo(), false)
                        ? node->IndexNo()
                        : relation->FindIndexForShortFields(key, false, false);
  if (indexNo < 0) {
    indexNo = relation->FindIndexForShortFields(key, false, true);
    if (indexNo >= 0) plan_->AddTemporaryIndex(rightHandle_, indexNo);
  }
  if (indexNo < 0) RaisePlanError("Could not create index.");
  right_->SetLinkIndex(rightHandle_, indexNo, leftKey_, leftHandle_);
}

void TCvdQueryOperatorNode::CollectHandles(std::vector<uint16_t>& handles) const {
  left_->CollectHandles(handles);
  right_->CollectHandles(handles);
}

int32_t TCvdQueryOperatorNode::Number(int32_t first) {
  const int32_t last = left_->Number(first);
  nodeNumber_ = right_->Number(last + 1);
  return nodeNumber_;
}

void TCvdQueryOperatorNode::Init() {
  position_ = 0;
  right_->SetMode(joinKind_ == kJoinRight || joinKind_ == kJoinFull ? kModeRemember
                                                                     : kModeNormal);
  left_->Init();
  right_->Init();
}

void TCvdQueryOperatorNode::Clear() {
  left_->Clear();
  right_->Clear();
  position_ = 0;
}

void TCvdQueryOperatorNode::Park() {
  left_->Park();
  right_->Park();
  position_ = 0;
}

uint8_t TCvdQueryOperatorNode::NextRight(int32_t level) {
  for (;;) {
    const uint8_t r = right_->Next(level);
    if (r != kPlanRow || right_->Mode() == kModeUnmatched || condition_ == nullptr ||
        condition_->IsTrue())
      return r;
  }
}

uint8_t TCvdQueryOperatorNode::NextJoined(int32_t level) {
  uint8_t r;
  if (right_->Mode() == kModeUnmatched) {
    r = NextRight(level);
  } else {
    if (left_->Position() <= 0) {
      r = kPlanEnd;
    } else if (right_->Mode() == kModeRemember && level > 0 && level - 1 < right_->NodeNumber()) {
      // A skip must not cost the right records still to come for this left
      // row their mark: they matched, though the filter drops their rows,
      // and must not come back as never matched.
      while ((r = NextRight(0)) == kPlanRow) right_->MarkMatched();
    } else {
      r = NextRight(level);
    }
    while (r == kPlanEnd) {
      r = left_->Next(level);
      if (r != kPlanRow) break;
      // The left side moved on at the skipped relation or before it: the
      // skip is spent, and the relations after it start afresh (the next
      // left row must not be cut short by it too).
      level = 0;
      right_->Init();
      r = NextRight(0);
      if (r == kPlanEnd && (joinKind_ == kJoinLeft || joinKind_ == kJoinFull)) {
        // The left row without partner comes once, the right side on no
        // record; that marks no right record as matched.
        right_->Park();
        r = kPlanRow;
      }
    }
    if (r == kPlanEnd && right_->Mode() == kModeRemember) {
      // The left side is exhausted: now the right records that never
      // matched, with the left side on no record.
      right_->SetMode(kModeUnmatched);
      left_->Clear();
      // The filter's skip was decided by a row of the matched phase: it
      // says nothing about the records that never matched.
      r = NextRight(0);
    }
  }
  if (r == kPlanRow) {
    ++position_;
    if (right_->Mode() == kModeRemember) right_->MarkMatched();
  }
  return r;
}

uint8_t TCvdQueryOperatorNode::Next(int32_t level) {
  if (mode_ != kModeUnmatched) return NextJoined(level);
  // The rows of the subtree run afresh, the left side of the join above on
  // no record; those that matched there are passed over. A skip the filter
  // asks for passes over failing rows only, matched or not.
  for (;;) {
    const uint8_t r = NextJoined(level);
    if (r != kPlanRow) return r;
    RowKey(key_);
    if (matched_.count(key_) == 0) return r;
    level = 0;
  }
}

void TCvdQueryOperatorNode::RowKey(std::vector<int32_t>& key) {
  if (leaves_.empty()) {
    std::vector<uint16_t> handles;
    CollectHandles(handles);
    for (const uint16_t handle : handles) leaves_.push_back(FindNode(handle)->Accessor());
  }
  key.resize(leaves_.size());
  for (size_t i = 0; i < leaves_.size(); ++i) key[i] = leaves_[i]->RecordNo();
}

void TCvdQueryOperatorNode::MarkMatched() {
  if (position_ <= 0) return;
  RowKey(key_);
  matched_.insert(key_);
}

void TCvdQueryOperatorNode::ForgetMatches() { matched_.clear(); }

// ==== the plan ===============================================================

TCvdQueryExecutionPlan::TCvdQueryExecutionPlan(TCvdSessionContext& session) : session_(session) {}

TCvdQueryExecutionPlan::~TCvdQueryExecutionPlan() {
  FreeTree();
  DropTemporaryIndexes();
}

void TCvdQueryExecutionPlan::FreeTree() {
  early_.clear();
  root_.reset();
  nodes_.clear();
  handleOrder_.clear();
  numberedWhere_ = nullptr;
  where_ = nullptr;
  whereCommand_ = nullptr;
  resumeLevel_ = 0;
}

void TCvdQueryExecutionPlan::SetContext(TCvdDbContext* context) {
  context_ = context;
  FreeTree();
}

void TCvdQueryExecutionPlan::AddRelation(uint16_t handle) {
  TCvdAccessor* accessor = context_ != nullptr ? context_->GetAccessor(handle) : nullptr;
  if (accessor == nullptr) RaiseEngineError(kErrTableNotFound, std::string_view("query plan"));
  nodes_.push_back(std::make_unique<TCvdQueryRelationNode>(this, &session_, accessor));
}

void TCvdQueryExecutionPlan::AddJoin(uint8_t kind, uint16_t detailHandle,
                                     const TCvdIndexFields& masterKey,
                                     const TCvdIndexFields& detailKey, uint16_t masterHandle) {
  if (nodes_.size() < 2 || kind > kJoinFull) RaisePlanError("Invalid link");
  std::unique_ptr<TCvdQueryExecNode> right = std::move(nodes_.back());
  nodes_.pop_back();
  std::unique_ptr<TCvdQueryExecNode> left = std::move(nodes_.back());
  nodes_.pop_back();
  const bool linked = detailHandle != 0 || masterHandle != 0;
  bool detailLeft = false;
  if (linked) {
    if (left->FindNode(detailHandle) != nullptr && right->FindNode(masterHandle) != nullptr) {
      detailLeft = true;
    } else if (!(left->FindNode(masterHandle) != nullptr &&
                 right->FindNode(detailHandle) != nullptr)) {
      // The two subtrees go back as they were.
      nodes_.push_back(std::move(left));
      nodes_.push_back(std::move(right));
      RaisePlanError("Invalid link");
    }
  }
  auto node = std::make_unique<TCvdQueryOperatorNode>(this, std::move(left), std::move(right), kind);
  if (linked) {
    if (detailLeft)
      node->SetLink(detailHandle, detailKey, masterHandle, masterKey);
    else
      node->SetLink(masterHandle, masterKey, detailHandle, detailKey);
  }
  nodes_.push_back(std::move(node));
}

void TCvdQueryExecutionPlan::AddConditionJoin(uint8_t kind, TCvdSearchCondition* condition) {
  const TCvdIndexFields none{};
  AddJoin(kind, 0, none, none, 0);
  static_cast<TCvdQueryOperatorNode*>(nodes_.back().get())->SetCondition(condition);
}

void TCvdQueryExecutionPlan::Open() {
  if (nodes_.empty()) RaisePlanError("Could not open indexes.");
  root_ = std::move(nodes_.front());
  nodes_.erase(nodes_.begin());
  if (root_->OpenIndexes() != 0) RaisePlanError("Could not open indexes.");
  handleOrder_.clear();
  numberedWhere_ = nullptr;
  whereCommand_ = nullptr;
  root_->CollectHandles(handleOrder_);
  if (handleOrder_.size() > static_cast<size_t>(kMaxHandles)) handleOrder_.resize(kMaxHandles);
  root_->Number(0);
}

void TCvdQueryExecutionPlan::BuildFromLinks(TCvdLinkModel& model, TCvdDbContext& context,
                                            const TCvdRelationSet& relations) {
  TCvdRelationSet set{};
  AddLinkMasters(model, relations, set);
  SetContext(&context);
  const uint16_t primary = model.PrimaryTable();
  // Depth first from a relation: each detail joins under its master.
  auto addTree = [&](auto& self, uint16_t handle) -> void {
    AddRelation(handle);
    ExcludeHandle(set, handle);
    for (uint16_t h = 1; h <= 254; ++h) {
      if (!HandleInSet(set, h) || model.MasterOf(h) != handle) continue;
      self(self, h);
      TCvdIndexFields detailKey{}, masterKey{};
      if (!model.LinkKeys(h, detailKey, masterKey)) RaisePlanError("Invalid link");
      AddJoin(kJoinInner, h, masterKey, detailKey, handle);
    }
  };
  if (primary != 0 && HandleInSet(set, primary)) addTree(addTree, primary);
  for (uint16_t h = 1; h <= 254; ++h) {
    if (!HandleInSet(set, h)) continue;
    const bool first = nodes_.empty();
    AddRelation(h);
    ExcludeHandle(set, h);
    if (!first) {
      const TCvdIndexFields none{};
      AddJoin(kJoinCross, 0, none, none, 0);
    }
  }
  Open();
  TCvdDbContext::TOrder order{};
  for (size_t i = 0; i < handleOrder_.size() && i < order.size(); ++i) order[i] = handleOrder_[i];
  context.SetHandleList(order);
}

void TCvdQueryExecutionPlan::BuildSingle(TCvdDbContext& context, uint16_t handle) {
  SetContext(&context);
  AddRelation(handle);
  Open();
}

void TCvdQueryExecutionPlan::FixRecord(uint16_t handle, int32_t recordNo) {
  if (root_) root_->FixRecord(handle, recordNo);
}

void TCvdQueryExecutionPlan::SetIndexKeys(uint16_t handle, int16_t indexNo,
                                          std::span<const uint8_t> highKey,
                                          std::span<const uint8_t> lowKey) {
  if (root_) root_->SetIndexKeys(handle, indexNo, highKey, lowKey);
}

void TCvdQueryExecutionPlan::SetIndexRanges(uint16_t handle, int16_t indexNo,
                                            TCvdKeyRanges& ranges) {
  if (root_) root_->SetIndexRanges(handle, indexNo, ranges);
  ranges.clear();
}

void TCvdQueryExecutionPlan::SetOrderIndex(uint16_t handle, int16_t indexNo) {
  if (root_) root_->SetOrderIndex(handle, indexNo);
}

void TCvdQueryExecutionPlan::SetFulltextResult(uint16_t handle, TCvdFulltextResult* result) {
  if (root_) root_->SetFulltextResult(handle, result);
}

bool TCvdQueryExecutionPlan::IsLinked(uint16_t handleA, uint16_t handleB) const {
  return root_ && root_->IsLinked(handleA, handleB);
}

bool TCvdQueryExecutionPlan::PushLink(uint8_t kind, uint16_t detailHandle,
                                      const TCvdIndexFields& masterKey,
                                      const TCvdIndexFields& detailKey, uint16_t masterHandle) {
  return root_ && root_->PushLink(kind, detailHandle, masterKey, detailKey, masterHandle);
}

void TCvdQueryExecutionPlan::SetCondition(TCvdCoreSolver* solver, uint16_t object,
                                          std::string code) {
  solver_ = solver;
  conditionObject_ = object;
  condition_ = std::move(code);
}

void TCvdQueryExecutionPlan::SetLastError(int16_t error) noexcept {
  lastError_ = error;
}

int16_t TCvdQueryExecutionPlan::Reset() {
  rowCount_ = 0;
  lastError_ = 0;
  resumeLevel_ = 0;
  if (!root_) return 0;
  if (root_->OpenIndexes() != 0) {
    lastError_ = -kErrIndexOpenFailed;
    return lastError_;
  }
  root_->PrepareLinkIndexes(session_);
  root_->Reserved();
  NumberFilterLevels();
  return 0;
}

void TCvdQueryExecutionPlan::NumberFilterLevels() {
  // Every numbering of any plan on this thread, or a new binding of a
  // column read, makes a new generation: a plan whose numbering is still
  // the last one need not walk its condition again on every run.
  thread_local uint64_t generation = 0;
  TCvdSqlSelectExpression* select =
      command_ != nullptr && command_->Body ? command_->Body->FirstSelect() : nullptr;
  where_ = select != nullptr ? select->Where.get() : nullptr;
  whereCommand_ = command_;
  if (select == nullptr || !select->Where) {
    early_.clear();
    return;
  }
  const uint64_t current = generation + SqlColumnBindingGeneration();
  if (numberedWhere_ == select->Where.get() && numberedGeneration_ == current) return;
  std::vector<const TCvdQueryRelationNode*> nodes;
  for (const uint16_t handle : handleOrder_) nodes.push_back(root_->FindNode(handle));
  TFilterLevelNumbering numbering(nodes);
  select->Where->Accept(numbering);
  ++generation;
  numberedWhere_ = select->Where.get();
  numberedGeneration_ = generation + SqlColumnBindingGeneration();
  FindEarlyPredicates(*select->Where);
}

void TCvdQueryExecutionPlan::FindEarlyPredicates(TCvdSearchCondition& where) {
  early_.clear();
  // Only a conjunction of predicates over inner joins: a row an outer join
  // keeps without partner must not lose its partner to a predicate of the
  // whole row.
  if (where.Rest != nullptr || HandleCount() < 2) return;
  bool inner = true;
  auto walk = [&](auto& self, TCvdQueryExecNode* node) -> void {
    auto* join = dynamic_cast<TCvdQueryOperatorNode*>(node);
    if (join == nullptr) return;
    if (join->JoinKind() != kJoinInner && join->JoinKind() != kJoinCross) inner = false;
    self(self, join->Left());
    self(self, join->Right());
  };
  walk(walk, root_.get());
  if (!inner) return;
  const int32_t last = HandleCount() - 1;
  std::vector<std::vector<TCvdBooleanFactor*>> early(static_cast<size_t>(last));
  bool any = false;
  for (TCvdBooleanTerm* term = where.Term.get(); term != nullptr; term = term->Rest.get()) {
    if (!term->Factor) continue;
    TEarlyLevel level;
    term->Factor->Accept(level);
    // The innermost relation's predicates wait for the whole row anyway.
    if (!level.Plain || level.Level >= last) continue;
    early[static_cast<size_t>(level.Level)].push_back(term->Factor.get());
    any = true;
  }
  if (any) early_ = std::move(early);
}

bool TCvdQueryExecutionPlan::EarlyPredicatesHold(int32_t node) {
  if (node < 0 || static_cast<size_t>(node) >= early_.size()) return true;
  for (TCvdBooleanFactor* predicate : early_[static_cast<size_t>(node)]) {
    TSqlRelationLevels levels = FreshRelationLevels();
    TSqlTruth truth = TSqlTruth::Unknown;
    predicate->Evaluate(levels, truth);
    if (truth != TSqlTruth::True) return false;
  }
  return true;
}

int16_t TCvdQueryExecutionPlan::Restart() {
  const int16_t r = Reset();
  if (r < 0) return r;
  if (root_) root_->Init();
  return 0;
}

int32_t TCvdQueryExecutionPlan::FilterLevel() {
  if (whereCommand_ != command_ || command_ == nullptr) {
    // A plan run without Reset, or given another command since.
    TCvdSqlSelectExpression* select =
        command_ != nullptr && command_->Body ? command_->Body->FirstSelect() : nullptr;
    where_ = select != nullptr ? select->Where.get() : nullptr;
    whereCommand_ = command_;
  }
  if (where_ != nullptr) {
    const int32_t level = where_->EvaluateLevel();
    if (level < 0) return -1;
    // The level is the innermost node the deciding reads came from: that
    // relation moves on next.
    return level < HandleCount() ? level + 1 : 0;
  }
  if (solver_ != nullptr && !condition_.empty()) {
    uint16_t error = 0;
    uint16_t level = 0;
    const bool holds =
        solver_->TestConditionInContext(conditionObject_, condition_, 3, context_, error, level);
    if (error != 0) {
      lastError_ = static_cast<int16_t>(-static_cast<int16_t>(error));
      return kFilterFailed;
    }
    // The solver's level is not tied to the plan's nodes: no relation is
    // skipped for it.
    return holds ? -1 : 0;
  }
  return -1;
}

bool TCvdQueryExecutionPlan::Next() {
  if (!root_ || lastError_ < 0) return false;
  for (;;) {
    const uint8_t r = root_->Next(resumeLevel_);
    if (r != kPlanRow) {
      resumeLevel_ = 0;
      if (r == kPlanFault && lastError_ == 0) lastError_ = -kErrReadFailed;
      return false;
    }
    ++rowCount_;
    if (command_ != nullptr) command_->TransferOuterReferences();
    const int32_t level = FilterLevel();
    if (level == kFilterFailed) return false;
    if (level < 0) {
      resumeLevel_ = 0;
      return true;
    }
    resumeLevel_ = level;
  }
}

std::shared_ptr<const bool> TCvdQueryExecutionPlan::LeadRangeExact(uint16_t handle) const {
  TCvdQueryRelationNode* node = root_ ? root_->FindNode(handle) : nullptr;
  return node != nullptr ? node->LeadRangeExact() : nullptr;
}

TCvdAccessor* TCvdQueryExecutionPlan::AccessorOfHandle(uint16_t handle) const {
  TCvdQueryRelationNode* node = root_ ? root_->FindNode(handle) : nullptr;
  return node != nullptr ? node->Accessor() : nullptr;
}

int32_t TCvdQueryExecutionPlan::NodeNumberOfHandle(uint16_t handle) const {
  TCvdQueryRelationNode* node = root_ ? root_->FindNode(handle) : nullptr;
  return node != nullptr ? node->NodeNumber() : -1;
}

int TCvdQueryExecutionPlan::RelationCount() const {
  return context_ != nullptr ? context_->Count() : 0;
}

uint16_t TCvdQueryExecutionPlan::HandleAt(int position) const {
  return position >= 0 && position < HandleCount() ? handleOrder_[static_cast<size_t>(position)]
                                                   : uint16_t{0};
}

void TCvdQueryExecutionPlan::GetText(std::string& text) const {
  if (root_) root_->GetText(text);
}

void TCvdQueryExecutionPlan::AddTemporaryIndex(uint16_t handle, int16_t indexNo) {
  TCvdRelation* relation = session_.RelationOf(handle);
  TCvdIndexFile* index = relation != nullptr ? relation->GetIndex(indexNo) : nullptr;
  if (index != nullptr) temporaryIndexes_.push_back({handle, relation, index->Name()});
}

void TCvdQueryExecutionPlan::DropTemporaryIndexes() {
  for (auto it = temporaryIndexes_.rbegin(); it != temporaryIndexes_.rend(); ++it) {
    // The relation may have gone (or been reopened) since: only its own
    // index is dropped.
    TCvdRelation* relation = session_.RelationOf(it->Handle);
    if (relation != it->Relation) continue;
    const int16_t slot = relation->FindIndex(it->Name);
    if (slot >= 0) relation->DeleteIndex(slot);
  }
  temporaryIndexes_.clear();
}

// ==== the plan of record loops and cursor links ==============================

namespace {

class TCvdQueryLinkPlan final : public TCvdLinkPlan {
 public:
  explicit TCvdQueryLinkPlan(TCvdSessionContext& session) : session_(session), plan_(session) {}

  int16_t BuildFromLinks(TCvdLinkModel& model, const TCvdRelationSet& relations) override {
    return Guarded([&] {
      TCvdServices* services = session_.SessionServices();
      if (services == nullptr) RaiseEngineError(kErrNotSupported, std::string_view("query plan"));
      TCvdRelationSet set{};
      AddLinkMasters(model, relations, set);
      plan_.SetContext(nullptr);
      // Accessors of the plan's own, so that the walk leaves the tables'
      // other accessors where they stand.
      context_ = std::make_unique<TCvdDbContext>(&session_);
      for (int h = 1; h <= TCvdDbContext::kMaxRelations; ++h) {
        if (!HandleInSet(set, h) || session_.RelationOf(static_cast<uint16_t>(h)) == nullptr)
          continue;
        context_->AddAccessor(
            std::make_unique<TCvdAccessor>(*services, "link plan", static_cast<uint16_t>(h)));
      }
      plan_.BuildFromLinks(model, *context_, relations);
      return int16_t{0};
    });
  }
  TCvdAccessor* AccessorOf(uint16_t relation) override { return plan_.AccessorOfHandle(relation); }
  int16_t FixRecord(uint16_t relation, int32_t recordNo) override {
    plan_.FixRecord(relation, recordNo);
    return 0;
  }
  int16_t Restart() override {
    return Guarded([&] { return plan_.Restart(); });
  }
  bool Next() override {
    if (error_ < 0) return false;
    return Guarded([&] { return plan_.Next() ? int16_t{1} : int16_t{0}; }) == 1;
  }
  int RelationCount() const override { return plan_.RelationCount(); }
  int16_t LastError() const override { return error_ < 0 ? error_ : plan_.LastError(); }

 private:
  // Failures come back as codes, recorded in the session, as the record
  // loops expect of a plan.
  template <class F>
  int16_t Guarded(F f) {
    try {
      error_ = 0;
      return f();
    } catch (...) {
      const TCvdFailure failure = CurrentFailure();
      if (TCvdServices* services = session_.SessionServices())
        services->SetError(failure.Code, failure.Argument);
      error_ = static_cast<int16_t>(-failure.Code);
      return error_;
    }
  }

  TCvdSessionContext& session_;
  std::unique_ptr<TCvdDbContext> context_;
  TCvdQueryExecutionPlan plan_;
  int16_t error_ = 0;
};

}  // namespace

std::unique_ptr<TCvdLinkPlan> NewQueryLinkPlan(TCvdSessionContext& session) {
  return std::make_unique<TCvdQueryLinkPlan>(session);
}

}  // namespace cvd
