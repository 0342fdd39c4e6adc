// The query execution plan: a tree of join operators over relation leaves,
// run as nested loops over the accessors of one database context. Each
// successful Next leaves every accessor of the context on the records of
// the next row that passes the plan's filter; whoever reads the context's
// accessors sees that row. SQL queries and result sets build plans from
// table references and join conditions; record loops, cursors and print
// output build them from the session's table links (BuildFromLinks).
//
// Node numbers: relation leaves are numbered 0, 1, 2, ... from left to
// right, which is also the order of HandleOrder and of the context once the
// plan imposed it. A filter that fails reports the number of the innermost
// relation whose values made it fail; the nodes numbered above it then
// report "no more rows" so that relation moves on at once, while every
// combination the skip passes over would fail the filter too. The SQL
// filter's column reads carry these node numbers as their levels (Reset
// gives them), not their places in the context: a join order other than
// the FROM order would otherwise skip past rows with partners.
//
// A side of an outer join that has no partner stands on no record: its
// accessor is blanked at record 0 (browse state), which SQL column reads
// answer as NULL.
//
// Ownership: the plan owns its tree; it never owns the context, the SQL
// command or the native condition. Temporary indexes made for link joins
// are dropped when the plan goes or is rebuilt.
//
// Thread-safety: one session's thread, under the session's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/containers/bit_array.h"
#include "engine/foundation/schema/index_fields.h"
#include "engine/foundation/schema/relation_set.h"
#include "engine/storage/relation/link_seams.h"

namespace cvd {

class TCvdAccessor;
class TCvdBooleanFactor;
class TCvdCoreSolver;
class TCvdDbContext;
class TCvdExpression;
class TCvdFulltextResult;
class TCvdIndexFile;
class TCvdKeyBuilder;
class TCvdLinkModel;
class TCvdQueryExecutionPlan;
class TCvdQueryRelationNode;
class TCvdRelation;
class TCvdSearchCondition;
class TCvdSessionContext;
class TCvdSqlQuery;

// Join kinds.
enum : uint8_t {
  kJoinCross = 0,
  kJoinInner = 1,
  kJoinLeft = 2,
  kJoinRight = 3,
  kJoinFull = 4,
};
// The join kind with the two sides exchanged.
uint8_t SwapJoinKind(uint8_t kind) noexcept;

// Results of a node's Next.
enum : uint8_t {
  kPlanFault = 0,
  kPlanRow = 1,
  kPlanEnd = 2,
};

// Relation node index choices beside an index number 0 and above.
enum : int16_t {
  kPlanPhysicalOrder = -1,
  kPlanMarkedOrder = -2,
  kPlanNoIndex = -3,
};

// The two bounds of one index field; either may be missing.
struct TCvdKeyRange {
  std::unique_ptr<TCvdExpression> Low;
  std::unique_ptr<TCvdExpression> High;
  TCvdKeyRange();
  TCvdKeyRange(std::unique_ptr<TCvdExpression> low, std::unique_ptr<TCvdExpression> high);
  TCvdKeyRange(TCvdKeyRange&&) noexcept;
  TCvdKeyRange& operator=(TCvdKeyRange&&) noexcept;
  ~TCvdKeyRange();
};
using TCvdKeyRanges = std::vector<TCvdKeyRange>;

class TCvdQueryExecNode {
 public:
  // Modes.
  static constexpr uint8_t kModeNormal = 0;
  static constexpr uint8_t kModeRemember = 1;   // remembers the matched records
  static constexpr uint8_t kModeUnmatched = 2;  // delivers the records never matched

  explicit TCvdQueryExecNode(TCvdQueryExecutionPlan* plan) : plan_(plan) {}
  virtual ~TCvdQueryExecNode();
  TCvdQueryExecNode(const TCvdQueryExecNode&) = delete;
  TCvdQueryExecNode& operator=(const TCvdQueryExecNode&) = delete;

  virtual std::unique_ptr<TCvdQueryExecNode> Clone() const = 0;
  // Relation: its name and "(" index fields ")" when read through an index;
  // operator: Left, the join ("\r\nIJ ", "\r\nLJ ", "\r\nRJ ", "\r\nFJ "),
  // Right.
  virtual void GetText(std::string& text) = 0;
  // The relation node of Handle in this subtree; nullptr when none.
  virtual TCvdQueryRelationNode* FindNode(uint16_t handle) = 0;
  // 0, or -1 when an index of the subtree cannot be opened.
  virtual int16_t OpenIndexes() = 0;
  virtual void SetLinkIndex(uint16_t handle, int16_t indexNo, const TCvdIndexFields& linkKey,
                            uint16_t linkHandle);
  // True when a join of this subtree links A and B (either way round).
  virtual bool IsLinked(uint16_t handleA, uint16_t handleB) const;
  // Lets the deepest cross join with Detail on one side and Master on the
  // other take the link (AddJoin's argument order); false when none took it.
  virtual bool PushLink(uint8_t kind, uint16_t detailHandle, const TCvdIndexFields& masterKey,
                        const TCvdIndexFields& detailKey, uint16_t masterHandle);
  virtual void FixRecord(uint16_t handle, int32_t recordNo);
  virtual void SetIndexKeys(uint16_t handle, int16_t indexNo, std::span<const uint8_t> highKey,
                            std::span<const uint8_t> lowKey);
  // Takes the ranges out of Ranges when the relation node takes the index.
  virtual void SetIndexRanges(uint16_t handle, int16_t indexNo, TCvdKeyRanges& ranges);
  virtual void SetOrderIndex(uint16_t handle, int16_t indexNo);
  virtual void SetFulltextResult(uint16_t handle, TCvdFulltextResult* result);
  // Finds or makes the indexes the link joins read their right side by;
  // raises "Could not create index." when one cannot be had.
  virtual void PrepareLinkIndexes(TCvdSessionContext& session);
  virtual void CollectHandles(std::vector<uint16_t>& handles) const = 0;
  virtual int32_t Number(int32_t first) = 0;
  virtual void Reserved() {}
  // Prepares the subtree for a new scan.
  virtual void Init() = 0;
  // Puts the subtree on no record in physical order.
  virtual void Clear() = 0;
  // kPlanRow, kPlanEnd or kPlanFault (the accessor's error in the plan's
  // LastError).
  virtual uint8_t Next(int32_t level) = 0;
  // Puts the subtree on no record, so that its next Next answers kPlanEnd
  // until the next Init (the missing side of an outer join).
  virtual void Park() = 0;

  void SetMode(uint8_t mode);
  uint8_t Mode() const noexcept { return mode_; }
  // Remember mode: notes the subtree's current row as matched, unless the
  // subtree stands on no row (Position 0).
  virtual void MarkMatched();
  int32_t NodeNumber() const noexcept { return nodeNumber_; }
  int32_t Position() const noexcept { return position_; }
  TCvdBitArray* RecordSet() noexcept { return recordSet_.get(); }
  TCvdQueryExecutionPlan* Plan() const noexcept { return plan_; }

 protected:
  // The bits of the matched records: as many as the subtree's first
  // relation has records.
  virtual size_t RecordSetSize() const { return 1; }
  // Entering remember mode: no row has matched yet.
  virtual void ForgetMatches();

  int32_t nodeNumber_ = 0;
  std::unique_ptr<TCvdBitArray> recordSet_;
  uint8_t mode_ = kModeNormal;
  int32_t position_ = 0;
  TCvdQueryExecutionPlan* plan_;
};

class TCvdQueryRelationNode final : public TCvdQueryExecNode {
 public:
  TCvdQueryRelationNode(TCvdQueryExecutionPlan* plan, TCvdSessionContext* session,
                        TCvdAccessor* accessor);
  ~TCvdQueryRelationNode() override;

  std::unique_ptr<TCvdQueryExecNode> Clone() const override;
  void GetText(std::string& text) override;
  TCvdQueryRelationNode* FindNode(uint16_t handle) override;
  int16_t OpenIndexes() override;
  void SetLinkIndex(uint16_t handle, int16_t indexNo, const TCvdIndexFields& linkKey,
                    uint16_t linkHandle) override;
  void FixRecord(uint16_t handle, int32_t recordNo) override;
  void SetIndexKeys(uint16_t handle, int16_t indexNo, std::span<const uint8_t> highKey,
                    std::span<const uint8_t> lowKey) override;
  void SetIndexRanges(uint16_t handle, int16_t indexNo, TCvdKeyRanges& ranges) override;
  void SetOrderIndex(uint16_t handle, int16_t indexNo) override;
  void SetFulltextResult(uint16_t handle, TCvdFulltextResult* result) override;
  void CollectHandles(std::vector<uint16_t>& handles) const override;
  int32_t Number(int32_t first) override;
  void Init() override;
  void Clear() override;
  uint8_t Next(int32_t level) override;
  void Park() override;

  TCvdAccessor* Accessor() const noexcept { return accessor_; }
  uint16_t Handle() const noexcept;
  int16_t IndexNo() const noexcept { return indexNo_; }
  int32_t FixedRecord() const noexcept { return fixedRecord_; }
  uint16_t LinkHandle() const noexcept { return linkHandle_; }
  const TCvdIndexFields& LinkKey() const noexcept { return linkKey_; }
  const std::vector<uint8_t>& LowKey() const noexcept { return lowKey_; }
  const std::vector<uint8_t>& HighKey() const noexcept { return highKey_; }
  const TCvdKeyRanges& KeyRanges() const noexcept { return keyRanges_; }
  TCvdFulltextResult* FulltextResult() const noexcept { return fulltextResult_; }
  // True while the node's current range bounds the first field of its
  // index at both ends with exact values: a 32-bit or 64-bit integer put
  // unchanged into an integer column, so no NULL key and no rounded bound.
  std::shared_ptr<const bool> LeadRangeExact() const { return leadExact_; }

 protected:
  size_t RecordSetSize() const override;

 private:
  // Builds Low and High keys of the index from the key ranges.
  void ApplyKeyRanges();
  // The key ranges as one key when every field of Index is held at one
  // value: false (nothing set) when they are not, or a value does not fit.
  bool ApplyProbe(TCvdRelation& relation, TCvdIndexFile& index);
  bool ProbeFits(TCvdRelation& relation, const TCvdIndexFile& index) const;
  void FindProbeSources(TCvdRelation& relation, const TCvdIndexFile& index);
  // Builds the keys of the link range from the current record of the
  // linking relation.
  void ApplyLinkRange();
  void FillKey(int fromField, bool high, std::vector<uint8_t>& key);
  // Keeps the name of the index in IndexNo, so that a run finds it again
  // after other indexes of the table went and its slot moved.
  void RememberIndexName();

  TCvdSessionContext* session_;
  TCvdAccessor* accessor_;
  int16_t indexNo_ = kPlanNoIndex;
  std::string indexName_;
  std::vector<uint8_t> lowKey_;
  std::vector<uint8_t> highKey_;
  int32_t fixedRecord_ = 0;
  TCvdKeyRanges keyRanges_;
  TCvdFulltextResult* fulltextResult_ = nullptr;
  uint16_t linkHandle_ = 0;
  TCvdIndexFields linkKey_{};
  std::vector<uint8_t> rangeRecord_;
  std::shared_ptr<bool> leadExact_ = std::make_shared<bool>(false);
  // On no record after Park (or in mode 2 between scans): Next ends.
  bool parked_ = false;
  // The index the probe was judged for, and its key builder when the key
  // ranges make one key of it: a builder is kept from run to run while the
  // index at hand is that index with the builder's fields (a point query
  // run again and again judges once).
  const TCvdIndexFile* probeIndex_ = nullptr;
  std::unique_ptr<TCvdKeyBuilder> probeBuilder_;
  // Per field of the probed index: where its value lies in the record of
  // another relation when it is copied from there byte for byte (Accessor
  // nullptr: the bound is evaluated).
  struct TProbeSource {
    TCvdAccessor* Accessor = nullptr;
    uint32_t From = 0;
    int32_t FromNull = -1;
    uint32_t To = 0;
    int32_t ToNull = -1;
    int Bytes = 0;
    bool Exact = false;
  };
  std::vector<TProbeSource> probeSources_;
  // The current range holds one key of a unique index: the row after the
  // first is not looked for.
  bool probeOne_ = false;
  // The answers of this run's probes of a unique index, by the key's value
  // bytes: the record, or 0 for none. An inner relation is probed once per
  // outer row, and outer rows repeat their keys; the answers hold while
  // the index's storage shows no change (its change stamp).
  void NoteProbe(TCvdIndexFile& index);
  enum class TMemo : uint8_t { None, Known, Learn };
  // Keys of at most 8 value bytes, as one word, to records: open
  // addressing in one array of 16-byte slots (the look-ups must be cheap).
  class TProbeMemo {
   public:
    // Nullptr when Key is not there.
    const int32_t* Find(uint64_t key) const;
    void Add(uint64_t key, int32_t recordNo);
    size_t Size() const noexcept { return size_; }
    void Clear();

   private:
    struct TSlot {
      uint64_t Key = 0;
      int32_t RecordNo = 0;
      uint32_t Used = 0;
    };
    size_t SlotOf(uint64_t key) const noexcept;
    std::vector<TSlot> slots_;
    size_t size_ = 0;
  };
  TProbeMemo probeMemo_;
  uint64_t probeMemoStamp_ = 0;
  uint64_t probeKey_ = 0;
  TMemo memo_ = TMemo::None;
  int32_t memoRecord_ = 0;
  bool memoOn_ = true;
  int32_t memoRecords_ = 0;
  int64_t probes_ = 0;
  int64_t probeHits_ = 0;
};

class TCvdQueryOperatorNode final : public TCvdQueryExecNode {
 public:
  TCvdQueryOperatorNode(TCvdQueryExecutionPlan* plan, std::unique_ptr<TCvdQueryExecNode> left,
                        std::unique_ptr<TCvdQueryExecNode> right, uint8_t joinKind);
  ~TCvdQueryOperatorNode() override;

  std::unique_ptr<TCvdQueryExecNode> Clone() const override;
  void GetText(std::string& text) override;
  TCvdQueryRelationNode* FindNode(uint16_t handle) override;
  int16_t OpenIndexes() override;
  void SetLinkIndex(uint16_t handle, int16_t indexNo, const TCvdIndexFields& linkKey,
                    uint16_t linkHandle) override;
  bool IsLinked(uint16_t handleA, uint16_t handleB) const override;
  bool PushLink(uint8_t kind, uint16_t detailHandle, const TCvdIndexFields& masterKey,
                const TCvdIndexFields& detailKey, uint16_t masterHandle) override;
  void FixRecord(uint16_t handle, int32_t recordNo) override;
  void SetIndexKeys(uint16_t handle, int16_t indexNo, std::span<const uint8_t> highKey,
                    std::span<const uint8_t> lowKey) override;
  void SetIndexRanges(uint16_t handle, int16_t indexNo, TCvdKeyRanges& ranges) override;
  void SetOrderIndex(uint16_t handle, int16_t indexNo) override;
  void SetFulltextResult(uint16_t handle, TCvdFulltextResult* result) override;
  void PrepareLinkIndexes(TCvdSessionContext& session) override;
  void CollectHandles(std::vector<uint16_t>& handles) const override;
  int32_t Number(int32_t first) override;
  void Init() override;
  void Clear() override;
  uint8_t Next(int32_t level) override;
  void Park() override;
  void MarkMatched() override;

 protected:
  void ForgetMatches() override;

 public:
  TCvdQueryExecNode* Left() const noexcept { return left_.get(); }
  TCvdQueryExecNode* Right() const noexcept { return right_.get(); }
  uint8_t JoinKind() const noexcept { return joinKind_; }
  uint16_t LeftHandle() const noexcept { return leftHandle_; }
  uint16_t RightHandle() const noexcept { return rightHandle_; }
  const TCvdIndexFields& LeftKey() const noexcept { return leftKey_; }
  const TCvdIndexFields& RightKey() const noexcept { return rightKey_; }
  TCvdSearchCondition* Condition() const noexcept { return condition_; }
  // Links LeftHandle (with LeftKey) to RightHandle (with RightKey).
  void SetLink(uint16_t leftHandle, const TCvdIndexFields& leftKey, uint16_t rightHandle,
               const TCvdIndexFields& rightKey);
  void SetCondition(TCvdSearchCondition* condition) noexcept { condition_ = condition; }

 private:
  uint8_t NextRight(int32_t level);
  // The next row of the join itself, whatever the node's own mode.
  uint8_t NextJoined(int32_t level);
  // The record numbers the leaves of the subtree stand on (0 for a leaf on
  // no record): one row of the subtree.
  void RowKey(std::vector<int32_t>& key);

  std::unique_ptr<TCvdQueryExecNode> left_;
  std::unique_ptr<TCvdQueryExecNode> right_;
  uint8_t joinKind_;
  uint16_t leftHandle_ = 0;
  uint16_t rightHandle_ = 0;
  TCvdIndexFields leftKey_{};
  TCvdIndexFields rightKey_{};
  TCvdSearchCondition* condition_ = nullptr;
  // As the right side of a right or full join, the subtree's rows that
  // matched, by the records of its leaves: a record number of one relation
  // cannot tell its rows apart.
  std::vector<TCvdAccessor*> leaves_;
  std::set<std::vector<int32_t>> matched_;
  std::vector<int32_t> key_;
};

class TCvdQueryExecutionPlan {
 public:
  // At most this many relations take part in one plan.
  static constexpr int kMaxHandles = 255;

  explicit TCvdQueryExecutionPlan(TCvdSessionContext& session);
  ~TCvdQueryExecutionPlan();
  TCvdQueryExecutionPlan(const TCvdQueryExecutionPlan&) = delete;
  TCvdQueryExecutionPlan& operator=(const TCvdQueryExecutionPlan&) = delete;

  // ---- building ----------------------------------------------------------
  // Context is not owned; the tree built so far is freed.
  void SetContext(TCvdDbContext* context);
  // Pushes a leaf over the context's accessor of Handle (ECvdEngine 88 when
  // the context holds none).
  void AddRelation(uint16_t handle);
  // Replaces the two top nodes (Left the lower, Right the top) by a join.
  // With handles, Detail and Master must lie one in each subtree ("Invalid
  // link" otherwise); both 0: a join without link.
  void AddJoin(uint8_t kind, uint16_t detailHandle, const TCvdIndexFields& masterKey,
               const TCvdIndexFields& detailKey, uint16_t masterHandle);
  // As AddJoin, with an SQL join condition (not owned) and no link.
  void AddConditionJoin(uint8_t kind, TCvdSearchCondition* condition);
  // Takes the bottom node of the stack as the tree, opens its indexes
  // ("Could not open indexes." when one fails) and numbers it.
  void Open();
  // The tree of the session's table links over Relations and their
  // masters, opened, with the context's order set to the plan's.
  void BuildFromLinks(TCvdLinkModel& model, TCvdDbContext& context,
                      const TCvdRelationSet& relations);
  void BuildSingle(TCvdDbContext& context, uint16_t handle);

  // ---- tuning the relation leaves (nothing happens for a handle the tree
  // does not hold) ---------------------------------------------------------
  void FixRecord(uint16_t handle, int32_t recordNo);
  void SetIndexKeys(uint16_t handle, int16_t indexNo, std::span<const uint8_t> highKey,
                    std::span<const uint8_t> lowKey);
  // Ranges is emptied in every case.
  void SetIndexRanges(uint16_t handle, int16_t indexNo, TCvdKeyRanges& ranges);
  void SetOrderIndex(uint16_t handle, int16_t indexNo);
  void SetFulltextResult(uint16_t handle, TCvdFulltextResult* result);
  bool IsLinked(uint16_t handleA, uint16_t handleB) const;
  bool PushLink(uint8_t kind, uint16_t detailHandle, const TCvdIndexFields& masterKey,
                const TCvdIndexFields& detailKey, uint16_t masterHandle);

  // ---- filters ----------------------------------------------------------
  // The first SELECT block's Where filters the rows; the command's outer
  // references are refreshed per row. Not owned; nullptr: none.
  void SetCommand(TCvdSqlQuery* command) noexcept { command_ = command; }
  TCvdSqlQuery* Command() const noexcept { return command_; }
  // A native-language condition (compiled code of Solver, evaluated in the
  // plan's context) filters the rows when the command has no Where. An
  // empty code: none.
  void SetCondition(TCvdCoreSolver* solver, uint16_t object, std::string code);

  // ---- running ----------------------------------------------------------
  // RowCount := 0, the indexes opened, the link indexes prepared: 0, or a
  // negated engine error (LastError too).
  int16_t Reset();
  // Reset, then the tree prepared for a new scan.
  int16_t Restart();
  // True when a row was found. False at the end of the data and when an
  // accessor move or the filter failed: LastError tells them apart.
  bool Next();
  // 0, or the negated engine error that ended the last scan.
  int16_t LastError() const noexcept { return lastError_; }
  void SetLastError(int16_t error) noexcept;
  int32_t RowCount() const noexcept { return rowCount_; }

  // The WHERE's predicates that read no relation after the leaf numbered
  // Node (see FindEarlyPredicates) hold for the relations' current records;
  // true where there are none. A row they refuse never reaches the leaves
  // after Node.
  bool EarlyPredicatesHold(int32_t node);

  // ---- looking at it ----------------------------------------------------
  TCvdQueryExecNode* Root() const noexcept { return root_.get(); }
  TCvdDbContext* DbContext() const noexcept { return context_; }
  TCvdSessionContext& Session() const noexcept { return session_; }
  TCvdAccessor* AccessorOfHandle(uint16_t handle) const;
  // The flag of the node of Handle telling its range exact (see
  // TCvdQueryRelationNode::LeadRangeExact); nullptr without such a node.
  std::shared_ptr<const bool> LeadRangeExact(uint16_t handle) const;
  // -1 when the tree holds no such relation.
  int32_t NodeNumberOfHandle(uint16_t handle) const;
  // The accessors of the context.
  int RelationCount() const;
  // The handles in plan order (HandleOrder).
  int HandleCount() const noexcept { return static_cast<int>(handleOrder_.size()); }
  uint16_t HandleAt(int position) const;
  const std::vector<uint16_t>& HandleOrder() const noexcept { return handleOrder_; }
  void GetText(std::string& text) const;

  // A temporary index made for a link join: dropped with the plan.
  void AddTemporaryIndex(uint16_t handle, int16_t indexNo);
  void DropTemporaryIndexes();

 private:
  enum TFilterLevel : int32_t { kFilterHolds = -1, kFilterFailed = -2 };
  // The filter's level for the current row: kFilterHolds when it holds,
  // kFilterFailed when it could not be tested (lastError_ says why).
  int32_t FilterLevel();
  // Gives the column reads of the SQL filter the node numbers of their
  // relations as levels.
  void NumberFilterLevels();
  // The predicates of a WHERE that is a conjunction, over a tree of inner
  // joins, by the leaf after which they can be decided (not the last one,
  // which decides them with the whole row anyway).
  void FindEarlyPredicates(TCvdSearchCondition& where);
  void FreeTree();

  TCvdSessionContext& session_;
  std::unique_ptr<TCvdQueryExecNode> root_;
  std::vector<std::unique_ptr<TCvdQueryExecNode>> nodes_;
  TCvdSqlQuery* command_ = nullptr;
  TCvdCoreSolver* solver_ = nullptr;
  uint16_t conditionObject_ = 0;
  std::string condition_;
  TCvdDbContext* context_ = nullptr;
  int32_t resumeLevel_ = 0;
  // The WHERE whose column reads carry this tree's node numbers, and the
  // numbering generation that left them so (see NumberFilterLevels).
  const void* numberedWhere_ = nullptr;
  uint64_t numberedGeneration_ = 0;
  // The WHERE a run tests every row with, found once per run (Reset) for
  // the command it was found in.
  TCvdSearchCondition* where_ = nullptr;
  const TCvdSqlQuery* whereCommand_ = nullptr;
  std::vector<uint16_t> handleOrder_;
  std::vector<std::vector<TCvdBooleanFactor*>> early_;
  int32_t rowCount_ = 0;
  int16_t lastError_ = 0;
  struct TTemporaryIndex {
    uint16_t Handle;
    TCvdRelation* Relation;
    std::string Name;
  };
  std::vector<TTemporaryIndex> temporaryIndexes_;
};

// The plan behind the record loops and cursor links: a plan over accessors
// of its own (one per relation of the session's link tree) in a context of
// its own.
std::unique_ptr<TCvdLinkPlan> NewQueryLinkPlan(TCvdSessionContext& session);

}  // namespace cvd
