// TCvdResultSet: the result of a query over one or more relations, itself a
// relation, so that accessors, cursors and expressions read it like a table.
//
// It copies no values. Each row holds the record numbers the execution plan
// found, one per relation of the plan in the plan's order (below 1: the
// outer-join side without partner); a result record is composed on demand
// from the current records of those relations and from computed columns.
// Writes, blobs, memos and locks go to the underlying relations: writes and
// locks to the plan's first relation, blob and memo reads to the column's
// source relation.
//
// Rows live in one flat array (row r at [r * width, (r + 1) * width)); a
// record-moved notification of the first relation finds its rows through a
// hash index from first record number to rows, so deletes through the table
// cost what they touch, not the whole result. Rows a notification removes are
// only marked and leave the array at the next access by row number.
//
// The row order is the result's order: a result with an order key is filled
// sorted, so readers see the rows in key order without any index.
//
// Column origins: kind 0 copies a column of an underlying relation (its
// definition's origin names the relation handle and column); kind 1 is
// computed by its calculation in the plan's context; kind 2 stays empty.
// A kind-0 column whose relation has no current record (outer join) is NULL
// when its definition has a null indicator, else zero.
//
// Rows as they are read: a result asked to (SetStreaming) and filled while
// its reader holds its read bracket, with no order key, does not run its
// plan at Fill. Each row is made when a reader first reaches it, and read
// from the accessors where the plan left them. The bracket keeps every
// other writer out meanwhile; the rows stay, so a reader may go back. What
// needs all rows makes them first: the record count, the last row, going
// back while more are to come, a write through the result, the end of the
// reader's outermost bracket, and any write of the session to a table (a
// write watch), so no write ever changes a row the plan has still to make.
// A failure of the plan reaches the reader that asked for the next row, and
// every reader after it, until the next Fill.
//
// States: created -> SetColumns, SetDbContext, SetPlan, [SetOrder,
// SetRowLimit, SetStreaming] -> Open (DoOpen) -> Fill (again for each
// execution) -> ReadRecord by row number -> Close (DoClose clears the rows).
//
// Thread-safety: one session's thread, under the session's lock.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/storage/access/db_context.h"
#include "engine/storage/relation/relation.h"

namespace cvd {

class TCvdAccessor;
class TCvdQueryExecutionPlan;
class TCvdSessionContext;
class TCvdSqlSession;

class TCvdColumnOrigin {
 public:
  static constexpr uint8_t kSource = 0;    // a column of an underlying relation
  static constexpr uint8_t kComputed = 1;  // Calculation's value
  static constexpr uint8_t kEmpty = 2;     // neither read nor computed

  TCvdColumnOrigin() = default;
  // Calc: the calculation of a kind-1 column (owned), else nullptr.
  TCvdColumnOrigin(uint8_t kind, std::unique_ptr<TCvdContextCalculation> calc)
      : Kind(kind), Calculation(std::move(calc)) {}

  uint8_t Kind = kSource;
  std::unique_ptr<TCvdContextCalculation> Calculation;
};
using TCvdColumnOrigins = std::vector<std::unique_ptr<TCvdColumnOrigin>>;

// Its roles: records (read and changed), memo and blob contents, brackets
// and locks, and its columns' definitions. It has no indexes, no AutoInc
// counter of its own and no shared files: those operations answer as any
// relation lacking the role does (relation.h).
class TCvdResultSet final : public TCvdRelation,
                            public ICvdRecordSource,
                            public ICvdRecordStore,
                            public ICvdRelationBlobs,
                            public ICvdRelationLocking,
                            public ICvdRelationSchema,
                            private ICvdWriteWatch {
 public:
  // The largest number of entries an order key holds.
  static constexpr int kMaxOrderFields = 256;

  // A relation on the session's services named Name, without rows. Session
  // is not owned and must outlive the result set.
  TCvdResultSet(TCvdSessionContext& session, std::string name);
  TCvdResultSet(TCvdSqlSession& session, std::string name);
  // Closes the result set and frees the plan, the context and the rows.
  ~TCvdResultSet() override;

  TCvdSessionContext& Session() const noexcept { return session_; }

  // ---- set-up ----------------------------------------------------------------
  // Replaces the column definitions and origins (one origin per column, in
  // column order) and lays the columns out one after another. A kind-0
  // column gets a null indicator where its type can have one, so that a row
  // without partner reads NULL there.
  void SetColumns(std::vector<std::unique_ptr<TCvdColumnDef>> columns, TCvdColumnOrigins origins);
  // The same with copies of Columns' definitions (Columns keeps its own).
  void SetColumns(const TCvdColumnDefs& columns, TCvdColumnOrigins origins);
  TCvdColumnOrigins& ColumnOrigins() noexcept { return origins_; }
  // The accessors of the underlying relations; owned.
  void SetDbContext(std::unique_ptr<TCvdDbContext> context);
  TCvdDbContext* GetDbContext() const noexcept { return context_.get(); }
  // Takes the plan (which runs over GetDbContext's accessors), installs the
  // record-moved callback on every accessor of the context and makes the
  // relation set the context's handles.
  void SetPlan(std::unique_ptr<TCvdQueryExecutionPlan> plan);
  TCvdQueryExecutionPlan* GetPlan() const noexcept { return plan_.get(); }
  // Compiles a key text against the context into the order key; an empty
  // text clears it. 0, or -50 (recorded with the source column's name) for a
  // key field that is no column of the result, or the compiler's failure.
  int16_t SetOrder(std::string_view keyText);
  // Entries of result columns (bit 15: descending); all zero when unsorted.
  const TCvdIndexFields& OrderKey() const noexcept { return orderKey_; }
  void SetOrderKey(const TCvdIndexFields& key) noexcept { orderKey_ = key; }
  // 0: all rows; n >= 1: filling stops at n rows.
  void SetRowLimit(int32_t limit) noexcept { rowLimit_ = limit; }
  int32_t RowLimit() const noexcept { return rowLimit_; }
  const TCvdRelationSet& Relations() const noexcept { return relations_; }
  // Whether a Fill inside the reader's read bracket leaves the rows to be
  // made as they are read (see above).
  void SetStreaming(bool on) noexcept { streamWanted_ = on; }
  // True while rows are still to come from the plan.
  bool IsStreaming() const noexcept { return streaming_; }

  // ---- rows ------------------------------------------------------------------
  // Runs the plan and stores its rows, sorted by the order key when there
  // is one; may run again (each run starts empty). 0; -99 (error 99
  // recorded) when the sorter runs out of memory; the plan's or a read
  // lock's failure.
  int16_t Fill();
  // A fill that keeps one row per group and does not sort: for every row of
  // the plan, with the accessors on the row, Group answers the row's
  // 0-based group or a negated error; a group equal to the number of rows
  // kept so far is new, and the row is kept as its first. The order key is
  // not used. 0 or a negated error, as Fill.
  int16_t FillGroups(const std::function<int32_t()>& group);
  // The number of relations per row.
  int32_t RowWidth() const noexcept { return width_; }
  // The record number of the plan's first relation in 1-based Row; -1 when
  // the row does not exist.
  int32_t RowRecordNumber(int32_t row);
  // The record number of the relation at 0-based plan position Position in
  // 1-based Row; -1 when either does not exist.
  int32_t RowRecordNumberAt(int32_t row, int32_t position);
  // -10 for a column outside 1..count; 0 with Handle 0 and SourceColumn :=
  // Column for a column that is not kind 0; else 1 with its source.
  int16_t ColumnSource(int16_t column, uint16_t& handle, uint16_t& sourceColumn);
  // The result record from the accessors' current records (GetRecordSize
  // bytes).
  void ComposeRecord(uint8_t* buffer);
  // Stores Buffer's kind-0 columns that come from the plan's first relation
  // into its accessor's current record, and Blobs through that accessor.
  void WriteBack(const uint8_t* buffer, const TCvdBlobDataList& blobs);

  // ---- answered here ---------------------------------------------------------
  void ClearColumns() override;
  bool IsOpen() override { return open_; }
  bool IsReadOnly() override { return (AccessMode() & 7) == 0; }
  bool IsExclusive() override { return (AccessMode() & kamExclusive) != 0; }
  bool IsQueryResult() override { return true; }
  void GetFileName(std::string& name) override { name = name_; }
  void GetName(std::string& name) override { name = name_; }
  void GetFullPath(std::string& path) override;
  uint16_t GetLevel() override { return 5; }
  int16_t DoOpen(bool tolerant) override;
  int16_t DoClose() override;
  void UpdateColumnInfo() override;
  int16_t UpdateName() override { return 0; }
  int16_t FindColumn(std::string_view name) override;
  // The source's own origin; both texts empty without a source; -83
  // (recorded) for a column outside 1..count.
  int16_t GetColumnOrigin(int16_t column, std::string& tableName, std::string& columnName) override;
  void GetColumnName(int16_t column, std::string& name) override;

  uint16_t GetRecordSize() override;
  int32_t GetRecordCount() override;
  int32_t FirstRecordNo() override;
  int32_t NextRecordNo(int32_t recordNo) override;
  int32_t PriorRecordNo(int32_t recordNo) override;
  int32_t LastRecordNo() override;
  // Positions every accessor of the context on Row's records and composes
  // the record. 0 (row 0: all bytes zero), -19 for a row outside 0..count,
  // or a move's failure.
  int16_t ReadRecord(int32_t row, uint8_t* buffer) override;
  int16_t InitRecord(uint8_t* buffer) override;
  int32_t AppendRecord(const uint8_t* buffer, const TCvdBlobDataList& blobValues = {}) override;
  int16_t ModifyRecord(const uint8_t* newBuffer, const uint8_t* oldBuffer, int32_t row,
                       const TCvdBlobDataList& blobValues = {}) override;
  int16_t DeleteRecord(const uint8_t* buffer, int32_t row) override;
  // Deletes the first relation's record of every row (each record once):
  // the number deleted, or the first failure when none was.
  int32_t DeleteAll() override;
  int16_t ValidateRecord(uint8_t* buffer, uint8_t kindMask) override;
  int32_t GetCheckCount() override;
  TCvdCheckDef& GetCheck(int32_t index) override;
  int32_t GetForeignKeyCount() override { return 0; }
  TCvdEngineForeignKeyDef& GetForeignKey(int32_t index) override;

  void GetIdIndexFields(TCvdIndexFields& fields) override;

  int32_t GetBlobSize(int16_t column, int32_t blockNo) override;
  int32_t GetMemoSize(int16_t column, int32_t blockNo) override;
  int16_t ReadMemo(int16_t column, int32_t blockNo, std::string& text, bool crAsSpace,
                   int32_t maxLength) override;
  int32_t GetBlobType(int16_t column, int32_t blockNo) override;
  int16_t ReadBlob(int16_t column, int32_t blockNo, std::string& data) override;
  int16_t ReadWideMemo(int16_t column, int32_t blockNo, std::u16string& text) override;
  int16_t WriteMemo(uint8_t* buffer, int16_t column, std::string_view text) override;
  int16_t WriteBlob(uint8_t* buffer, int16_t column, std::string_view data) override;
  int16_t WriteWideMemo(uint8_t* buffer, int16_t column, std::u16string_view text) override;

  bool RefreshIfChanged() override;
  int16_t TryBeginWrite() override;
  int16_t LockTable() override;
  int16_t UnlockTable() override;
  int16_t LockRecord(int32_t row, ICvdRelationObserver* observer) override;
  void MoveRecordLock(int32_t oldRow, int32_t newRow) override;
  void UnlockRecord(int32_t row) override;
  uint16_t ReadLockCount() override;
  uint16_t WriteLockCount() override;
  int16_t BeginRead() override;
  int16_t BeginWrite() override;
  int16_t EndRead() override;
  int16_t EndWrite() override;
  int16_t Flush(bool force) override;

 private:
  // The plan's first relation and its accessor; nullptr without a context.
  TCvdAccessor* FirstAccessor() const;
  TCvdRelation* FirstRelation() const;
  // The relation and accessor of a kind-0 column's source; nullptr when
  // the column has none.
  TCvdRelation* SourceRelation(int column) const;
  // Record-moved notification of an accessor of the context.
  void OnRecordMoved(TCvdAccessor& accessor, int32_t deleted, int32_t movedFrom);
  void InstallCallbacks(bool on);
  // Drops the rows marked dead; the index survives when only rows at the
  // end went.
  void Compact();
  void ClearRows(bool release = false);
  int32_t RowCount() const noexcept {
    return width_ > 0 ? static_cast<int32_t>(rows_.size() / static_cast<size_t>(width_)) : 0;
  }
  int32_t FirstOf(int32_t row) const {
    return rows_[static_cast<size_t>(row) * width_ + firstPos_];
  }
  void AppendRow(const int32_t* records);
  void BuildIndex();
  // The 0-based row of 1-based Row after Compact; -1 when there is none.
  int32_t RowIndex(int32_t row);
  // The plan's rows in plan order, or sorted by the order key: 0 or a
  // negated error.
  int16_t FillRows();
  int16_t FillSorted();
  int16_t FillGroupRows(const std::function<int32_t()>& group);
  // No rows, and the row width of the context: 0, or -kErrInternal
  // (recorded) before the result was set up.
  int16_t BeginFill();
  // Fill's frame around Body (one of the fills above).
  int16_t FillWith(const std::function<int16_t()>& body);
  // The plan started, no row made: 0 or the plan's failure.
  int16_t StartStream();
  // Makes rows until there are Rows of them or the plan ends: 0, or the
  // plan's failure (kept for every later reader).
  int16_t Pull(int32_t rows);
  // Makes every row still to come: 0 or the failure.
  int16_t Drain() { return streaming_ ? Pull(INT32_MAX) : streamError_; }
  // The plan is done with: the watch goes, the accessors leave their
  // order and position.
  void EndStream() noexcept;
  void BeforeWrite() override;
  // Whether the rows are full after Count rows.
  bool LimitReached(int32_t count) const noexcept { return rowLimit_ >= 1 && count >= rowLimit_; }
  // Moves every accessor of the context to Row's records: 0 or the failure.
  int16_t PositionAccessors(int32_t rowIndex);
  // Blanks: an accessor on a blank record (number 0) counts as having one.
  // Only: the columns to compose (the others stay zero); nullptr: all.
  void Compose(uint8_t* buffer, bool blanks, const std::vector<int>* only = nullptr);
  // The first relation's column a column of this result writes to; 0 when
  // it writes nowhere.
  int16_t WriteColumn(int column) const;
  uint16_t FirstHandle() const;
  // Call's answer for the first relation; 0 without one.
  template <class Call>
  auto OnFirst(Call call);
  // Read's answer for a kind-0 column's source relation and source column;
  // 0 for a column without source.
  template <class Read>
  auto OnSource(int16_t column, Read read);
  // A memo, blob or wide memo goes into the first relation's record (its
  // layout) by Write, and the block number it got into Buffer's column.
  using TContentWrite = std::function<int16_t(TCvdRelation&, uint8_t* record, int16_t column)>;
  int16_t WriteContent(uint8_t* buffer, int16_t column, const TContentWrite& write);

  // What Compose needs of one column, taken from this result's own
  // definitions once per SetColumns (UpdateColumnInfo, ClearColumns, a new
  // context or plan): the source's definition is read on every compose, so a
  // source relation closed, reopened or replaced is never read through an
  // old layout.
  struct TComposeColumn {
    uint16_t Handle = 0;        // kind 0: the source relation's handle
    int SourceColumn = 0;       // kind 0: the source's column
    uint16_t Type = 0;          // this result's column type,
    uint32_t Offset = 0;        // offset,
    uint16_t Raw = 0;           // size without the null indicator
    bool NullIndicator = false;  // and whether it has one
  };
  // The plan of this result's columns; rebuilt when it is stale.
  const std::vector<TComposeColumn>& ComposePlan();
  void ForgetComposePlan() noexcept { composePlanValid_ = false; }

  TCvdSessionContext& session_;
  std::string name_;
  std::vector<TComposeColumn> composePlan_;
  bool composePlanValid_ = false;
  uint16_t composeRecordSize_ = 0;
  int32_t rowLimit_ = 0;
  TCvdColumnOrigins origins_;
  std::unique_ptr<TCvdDbContext> context_;
  std::unique_ptr<TCvdQueryExecutionPlan> plan_;
  TCvdIndexFields orderKey_{};
  bool open_ = false;
  TCvdRelationSet relations_{};
  std::vector<uint8_t> workRecord_;

  // Rows: width_ record numbers each; a row whose first number is kDeadRow
  // was removed and waits for Compact.
  static constexpr int32_t kDeadRow = INT32_MIN;
  int32_t width_ = 0;
  // Where the first relation's record number stands in a row.
  int32_t firstPos_ = 0;
  std::vector<int32_t> rows_;
  int32_t deadRows_ = 0;
  size_t firstDead_ = 0;
  // Streaming: wanted by the owner; running; the plan's failure; the
  // 0-based row the accessors stand on as the plan left them (-1: none);
  // the depth of the reader's brackets through this result.
  bool streamWanted_ = false;
  bool streaming_ = false;
  int16_t streamError_ = 0;
  int32_t planRow_ = -1;
  int32_t readDepth_ = 0;
  // First record number -> 0-based rows; valid while indexValid_.
  std::unordered_multimap<int32_t, int32_t> index_;
  bool indexValid_ = false;
};

}  // namespace cvd
