// The engine's handle API for C++ clients: one free function per call, over
// 16-bit handles passed as int32_t. cvd_eng_c.h has the same calls for C.
//
// Results: 0 success, a positive value is data (a handle, a count, a flag),
// a negative value is one of the result codes of engine_error_codes.h
// (kApi...), whose texts GetErrorText gives. Engine failures behind a result
// code stay in the session's last error (GetLastError).
//
// Handles (0 and negative values never name anything; nothing above 32767
// is ever truncated into a valid handle):
//   session          list position + 1                           1..100
//   table            (session - 1) * 256 + the session's own     own part
//                    relation handle                             1..254
//   cursor, local    slot of the process's cursor table          1..255
//   cursor, remote   session * 256 + the server's cursor         256 and up
//   statement, local list position + 1                           1..255
//   statement,remote session * 256 + the server's statement      256 and up
// A bad handle answers its family's code (-105 session, -17 table, -101
// cursor, -104 statement) and changes nothing.
//
// Texts: input texts are zero-terminated, 8-bit Windows-1252 (char) or
// UTF-16 (char16_t); null counts as empty. An output text goes to (Buffer,
// Length): at most Length characters and a terminating zero, so the buffer
// holds Length + 1; a null buffer with a length above 0 answers -103.
// Records are fixed-size byte records (api_records.h and
// definition_records.h); arrays of them are byte spans of whole records.
//
// Every call is noexcept: whatever the engine throws inside becomes a result
// code through the engine's one guard. Initialize must have run before the
// first session is opened.
#pragma once

#include <cstdint>
#include <span>

#include "engine/foundation/session/services.h"

namespace cvd {
class TCvdEngineParts;
struct TCvdTableUsage;
}

namespace cvd::CvdEng {

// A long operation's progress: (done, total); an answer of 1 asks to stop.
using TCvdProgressCallback = int32_t (*)(int32_t done, int32_t total);

// ---- process start and end -----------------------------------------------------
// Engine (not owned) outlives Finalize; every session is opened on it.
void Initialize(const TCvdEngineParts& engine) noexcept;
// Frees every statement, closes every cursor and every session still open.
void Finalize() noexcept;

// ---- frame ---------------------------------------------------------------------
int16_t GetErrorText(int16_t code, char* buffer, int16_t bufferLength) noexcept;
int16_t GetLastError(int32_t session, int16_t& code, char* buffer, int16_t bufferLength) noexcept;
int16_t GetErrorLine(int32_t session, char16_t* buffer, int16_t bufferLength) noexcept;
int16_t GetHighestTableLevel() noexcept;
int16_t GetEngineVersion() noexcept;
// Buffer: null or from malloc (or an earlier AssignWideBuffer); the caller
// frees it with free.
int16_t AssignWideBuffer(char16_t*& buffer, const char16_t* source) noexcept;
// Counted arrays: the 32-bit count stands in the four bytes before the first
// element. Kind 3 and 20 give 8-byte elements, 18 4-byte ones; any other
// kind, or a negative count, frees the array and leaves null.
int32_t GetArrayLength(const void* array) noexcept;
int16_t AllocArray(void*& array, int16_t kind, int32_t count) noexcept;
int16_t FreeStatement(int32_t statement) noexcept;

// ---- sessions ------------------------------------------------------------------
int16_t OpenSession(const char* location) noexcept;
int16_t CloseSession(int32_t session) noexcept;
int16_t GetSessionInfo(int32_t session, uint8_t* settings) noexcept;
int16_t SetSessionInfo(int32_t session, const uint8_t* settings) noexcept;
int16_t SetPasswordCallback(int32_t session, TCvdPasswordCallback callback) noexcept;
int16_t SetStorageSizes(int32_t session, int32_t indexPageSize, int32_t blobBlockSize) noexcept;
int16_t SetSessionOptions(int32_t session, uint8_t optionA, uint8_t optionB,
                          int32_t lockTimeout) noexcept;
int16_t SetLogLevel(int32_t session, int16_t level) noexcept;

// ---- databases -----------------------------------------------------------------
int16_t CreateDatabase(int32_t session, int16_t kind, const char* location, int16_t withCatalog,
                       int16_t encryption, const char16_t* key) noexcept;
int16_t OpenDatabase(int32_t session, const char* location, const char16_t* serverPassword,
                     const char16_t* password, int32_t cacheSizeKB, int16_t options) noexcept;
int16_t CloseDatabase(int32_t session) noexcept;
int16_t IsSingleFileDatabase(int32_t session) noexcept;
int16_t GetDatabaseInfo(int32_t session, uint8_t* info) noexcept;
int16_t CloseUnusedTables(int32_t session) noexcept;

// ---- transactions --------------------------------------------------------------
// The session's transaction over all its tables: -63 when one runs already
// (engine error 183 kept) or when ending fails (the engine's error kept),
// -107 on a remote session. Ending without one running answers 0.
int16_t StartTransaction(int32_t session) noexcept;
int16_t EndTransaction(int32_t session, uint8_t commit) noexcept;

// ---- tables by name ------------------------------------------------------------
int16_t OpenTable(int32_t session, const char16_t* name, const char16_t* password,
                  int16_t accessMode, uint8_t remoteFlag, uint8_t openOption) noexcept;
int16_t FindTable(int32_t session, const char16_t* name) noexcept;
int16_t TableExists(int32_t session, const char* name) noexcept;
// The length of the whole list, whatever the buffer took.
int32_t GetTableNames(int32_t session, char* buffer, int32_t bufferLength) noexcept;
int16_t DeleteTable(int32_t session, const char16_t* name, const char16_t* password) noexcept;
int16_t RenameTable(int32_t session, const char16_t* oldName, const char16_t* newName,
                    const char16_t* password) noexcept;

// ---- links ---------------------------------------------------------------------
int16_t SetLinks(int32_t session, const char16_t* links) noexcept;
int16_t CheckLink(int32_t session, const char* link) noexcept;
int16_t GetLinks(int32_t session, char16_t* buffer, int16_t bufferLength) noexcept;
int16_t SetPrimaryTable(int32_t session, int32_t table) noexcept;

// In place, up to 255 characters; null is ignored. Never logged.
void ScrambleText(char* text) noexcept;

// ---- tables --------------------------------------------------------------------
// Info: a TCvdTableInfoRecord; the spans hold whole TCvdFieldSpec,
// TCvdKeySpec, TCvdCheckSpec and TCvdIntegrityRuleSpec records.
int16_t CreateTable(int32_t session, const uint8_t* info, const char16_t* key,
                    std::span<const uint8_t> fields, std::span<const uint8_t> keys,
                    std::span<const uint8_t> checks, std::span<const uint8_t> rules) noexcept;
int16_t RestructureTable(int32_t table, const uint8_t* info, const char16_t* key,
                         std::span<const uint8_t> fields, std::span<const uint8_t> keys,
                         std::span<const uint8_t> checks, std::span<const uint8_t> rules,
                         TCvdProgressCallback progress) noexcept;
int16_t CloseTable(int32_t table) noexcept;
// The next AutoInc value: the highest in the AutoInc index + 1.
int16_t ResetAutoInc(int32_t table) noexcept;
int16_t GetTableInfo(int32_t table, uint8_t* info) noexcept;
int16_t GetTableName(int32_t table, char* buffer, int16_t bufferLength, uint8_t fullPath) noexcept;
int32_t GetTableRecordCount(int32_t table) noexcept;
int16_t GetCheckCount(int32_t table) noexcept;
int16_t GetCheck(int32_t table, int16_t index, uint8_t* check) noexcept;
int16_t GetForeignKeyCount(int32_t table) noexcept;
int16_t GetForeignKey(int32_t table, int16_t index, uint8_t* rule) noexcept;
// Statistics: a TCvdTableStatistics record (api_records.h).
int16_t GetTableStatistics(int32_t table, uint8_t* statistics) noexcept;
// The relation table behind a Relation column: its file name.
int16_t GetRelationTableFile(int32_t table, const char* column, char* buffer,
                             int16_t bufferLength) noexcept;
// The relation tables' names, each ended by a zero byte, the list by one
// more; a list longer than the buffer is cut and its last byte set to zero.
int16_t GetRelationTableNames(int32_t table, char* buffer, int16_t bufferLength) noexcept;
// The first Relation column of Table that leads to TargetTable; empty when
// none does.
int16_t GetRelationColumn(int32_t table, int32_t targetTable, char* buffer,
                          int16_t bufferLength) noexcept;
int16_t GetIndexNames(int32_t table, char* buffer, int16_t bufferLength) noexcept;
// The field text of the named index (OptionA: plain names; OptionB: the
// length mode 0..2): 2 for the ID index, 1 for a unique index, else 0.
int16_t GetIndexFields(int32_t table, const char* name, char* buffer, int16_t bufferLength,
                       uint8_t optionA, uint8_t optionB) noexcept;
// Info: a TCvdIndexInfo record, all zeros when no index has the name.
int16_t GetIndexInfo(int32_t table, const char* name, uint8_t* info) noexcept;
// Name null: every index of the table and of its open relation tables.
int16_t RebuildIndex(int32_t table, const char* name, TCvdProgressCallback progress) noexcept;
// Full-text indexes, numbered from 1; Description: a TCvdFullTextIndexInfo.
int16_t GetFullTextIndexCount(int32_t table) noexcept;
int16_t GetFullTextIndex(int32_t table, int16_t index, uint8_t* description) noexcept;
int16_t CreateFullTextIndex(int32_t table, const char* name, const char* fields,
                            const char* wordTable, TCvdProgressCallback progress) noexcept;
// The keyword links of a Relation column. Description: a TCvdFullTextSpec, whose
// three result fields the build fills.
int16_t BuildFullTextIndex(int32_t table, uint8_t* description, TCvdProgressCallback progress) noexcept;
int16_t CreateIndex(int32_t table, const char* name, const char* fields, uint8_t option,
                    int32_t valueA, int32_t valueB) noexcept;
int16_t DropIndex(int32_t table, const char* name) noexcept;
int16_t GetLinkInfo(int32_t table, char* masterFields, char* detailFields, int16_t masterLength,
                    int16_t detailLength) noexcept;
int16_t GetMasterLinkFor(int32_t table, int32_t primaryTable, char* masterFields,
                         char* detailFields, int16_t masterLength, int16_t detailLength) noexcept;

// ---- cursor handle lists ---------------------------------------------------------
// A TCvdTableHdlList: 16-bit cursor handles, the first naming the primary
// table, with the count before them and a reference count before that. New
// lists hold one reference; the last Release frees the list.
int16_t* NewTableHdlList(int32_t count) noexcept;
void AddTableHdlListRef(int16_t* list) noexcept;
void ReleaseTableHdlList(int16_t* list) noexcept;

// One reference for the length of a call.
class TCvdTableHdlListRef {
 public:
  explicit TCvdTableHdlListRef(int16_t* list) noexcept : list_(list) { AddTableHdlListRef(list_); }
  ~TCvdTableHdlListRef() { ReleaseTableHdlList(list_); }
  TCvdTableHdlListRef(const TCvdTableHdlListRef&) = delete;
  TCvdTableHdlListRef& operator=(const TCvdTableHdlListRef&) = delete;

 private:
  int16_t* list_;
};

// ---- cursors -------------------------------------------------------------------
// Local cursor handles are the slots 1..255 of the process's cursor table,
// the lowest free one first: -2 when every slot is taken, -17 for a table
// handle that names no open table. A cursor goes with its session.
int16_t OpenCursor(int32_t table, const char* name) noexcept;
int16_t CloseCursor(int32_t cursor) noexcept;
int16_t GetCursorTable(int32_t cursor) noexcept;
// The client's record-moved callback: (session, cursor, new record number,
// old record number), called when deleting a record moved the table's last
// record into the freed number; every cursor of the table updates its marks
// first.
using TCvdRecordMovedCallback = void (*)(int32_t session, int32_t cursor, int32_t newNo,
                                         int32_t oldNo);
// Null removes it. Local cursors only.
int16_t SetRecordMovedCallback(int32_t cursor, TCvdRecordMovedCallback callback) noexcept;

// ---- positioning ---------------------------------------------------------------
// First/Last: 1; MoveBy 0; GotoRecord the number; GotoSequenceNo the
// position. -11 when there is no such record (the position kept), -201 for
// a read failure (the engine error kept).
int32_t FirstRecord(int32_t cursor) noexcept;
int32_t LastRecord(int32_t cursor) noexcept;
int32_t MoveBy(int32_t cursor, int32_t distance) noexcept;
int32_t GotoRecord(int32_t cursor, int32_t recordNo) noexcept;
int32_t GetRecordNo(int32_t cursor) noexcept;
int32_t GetSequenceNo(int32_t cursor) noexcept;
int32_t GotoSequenceNo(int32_t cursor, int32_t position) noexcept;
int32_t GetRecordCount(int32_t cursor) noexcept;
// 0 A before B, 1 the same place, 2 A after B in the order IndexName names
// ("Nummer" or empty, "Markierung", or an index: -16 when none has it).
int16_t CompareRecords(int32_t cursor, const char* indexName, int32_t recordA,
                       int32_t recordB) noexcept;
// 1 when records moved since the last call (the view recomputed), else 0.
int16_t Resynchronize(int32_t cursor, uint8_t reload) noexcept;
int16_t IsCursorReady(int32_t cursor) noexcept;

// ---- orders and filters --------------------------------------------------------
// "Nummer" or empty, "Markierung" (only with KeepMarks, else -15) or an
// index named without regard to case (-15 when none); -201 when the table
// cannot count its records.
int16_t SetIndex(int32_t cursor, const char* name, uint8_t keepMarks) noexcept;
int16_t GetIndexName(int32_t cursor, char* buffer, int16_t bufferLength) noexcept;
// -1 physical order, -2 marked records, else the index number.
int16_t GetIndexNo(int32_t cursor) noexcept;
// An SQL search condition over the cursor's table (null or empty: none);
// options 16 and 32 choose the evaluation mode. -44 when it does not
// compile.
int16_t SetFilter(int32_t cursor, const char16_t* condition, int16_t options) noexcept;

// ---- columns (1-based) ---------------------------------------------------------
int16_t GetColumnCount(int32_t cursor) noexcept;
int16_t GetColumnType(int32_t cursor, int16_t column) noexcept;
// Field: a TCvdFieldSpec record, left as it was for a column out of range.
int16_t GetColumnDef(int32_t cursor, int16_t column, uint8_t* field) noexcept;
// A name, a number or a unique prefix (40 characters taken); 0 for none.
int16_t GetColumnNo(int32_t cursor, const char* name) noexcept;
int32_t GetEnumValueIndex(int32_t cursor, int16_t column, const char* value) noexcept;
int16_t GetTableLevel(int32_t cursor) noexcept;
int16_t IsWritable(int32_t cursor) noexcept;

// ---- record images -------------------------------------------------------------
// A buffer shorter than GetRecordSize answers -103 and nothing is copied.
// While inserting or editing, a memo, blob or wide memo whose new content
// waits shows the reference -1. PutRecordBuffer keeps the record's own
// references whatever the image says: contents change through WriteBlob.
int32_t GetRecordSize(int32_t cursor) noexcept;
int16_t GetRecordBuffer(int32_t cursor, std::span<uint8_t> buffer) noexcept;
int16_t PutRecordBuffer(int32_t cursor, std::span<const uint8_t> buffer) noexcept;
int16_t GetRecordText(int32_t cursor, char* buffer, int16_t bufferLength) noexcept;
// Up to Count records in one call: record I's image at Images[I * size],
// size being GetRecordSize, and its record number in RecordNos[I]
// (RecordNos may be empty). Start says where the first one comes from; each
// further one is the next (or, from kReadPrior and kReadLast, the one
// before). The cursor stands on the last record read. Answers how many
// were read; when none, the first move's answer (-11 at either end, -201).
// A failure after the first record ends the batch: the next call meets it.
// -103 when Images holds fewer than Count images or RecordNos fewer than
// Count numbers; -19 for an unknown Start.
inline constexpr int16_t kReadCurrent = 0;  // the current record
inline constexpr int16_t kReadNext = 1;     // MoveBy(1) first
inline constexpr int16_t kReadPrior = 2;    // MoveBy(-1) first
inline constexpr int16_t kReadFirst = 3;    // FirstRecord first
inline constexpr int16_t kReadLast = 4;     // LastRecord first
int32_t ReadRecords(int32_t cursor, int16_t start, int32_t count, std::span<uint8_t> images,
                    std::span<int32_t> recordNos) noexcept;
// A data set's edit and post, one call each. EditRecordAt catches up with
// the other sessions' changes (Resynchronize with reload), goes to record
// RecordNo, takes it for editing (EditRecord) and copies its image into
// Image: RecordNo, or the answer of the step that failed (a failed step
// leaves no edit open). PostRecordAt puts Image into the record being
// edited, going to RecordNo first when the cursor stands elsewhere, and
// posts it (PostEdit); for RecordNo 0 into the new record, and posts that
// (PostNewRecord): the answer of the step that failed, else the post's.
// An Image shorter than GetRecordSize answers -103 and changes nothing.
int32_t EditRecordAt(int32_t cursor, int32_t recordNo, std::span<uint8_t> image) noexcept;
int16_t PostRecordAt(int32_t cursor, int32_t recordNo, std::span<const uint8_t> image) noexcept;
// 0 without an AutoInc column; a value below 1 stores NULL.
int32_t GetAutoIncValue(int32_t cursor) noexcept;
int16_t SetAutoIncValue(int32_t cursor, int32_t value) noexcept;
// Who uses the cursor's table (api_usage.h): -101 for a table that is no
// engine table; a table without a lock file counts one session.
int16_t GetTableUsage(int32_t cursor, TCvdTableUsage& usage) noexcept;

// ---- changes -------------------------------------------------------------------
// After a post the cursor stays on the record when it is still visible,
// else on the next visible one, else the prior, else the first.
int16_t NewRecord(int32_t cursor) noexcept;
int16_t CopyRecord(int32_t cursor) noexcept;
int16_t NewLinkedRecord(int32_t cursor, int32_t master) noexcept;
int16_t PostNewRecord(int32_t cursor) noexcept;
int16_t CancelNewRecord(int32_t cursor) noexcept;
// Waits for the record lock up to the session's lock time-out: -31.
int16_t EditRecord(int32_t cursor) noexcept;
int16_t PostEdit(int32_t cursor) noexcept;
int16_t CancelEdit(int32_t cursor) noexcept;
int16_t DeleteRecord(int32_t cursor) noexcept;
// -30 for a table without write rights, -100 when the table refuses.
int16_t DeleteAllRecords(int32_t cursor) noexcept;

// ---- marks ---------------------------------------------------------------------
// Non-positive numbers are skipped; duplicates are kept.
int16_t MarkRecords(int32_t cursor, std::span<const int32_t> records) noexcept;
// Copies at most Records' size of the live marks in list order; answers
// the live count, which may be more than was copied.
int32_t GetMarks(int32_t cursor, std::span<int32_t> records) noexcept;
int32_t GetMarkCount(int32_t cursor) noexcept;
// RecordNo 0 or below: the current record.
int16_t IsMarked(int32_t cursor, int32_t recordNo) noexcept;
int16_t ToggleMark(int32_t cursor) noexcept;
int16_t ClearMarks(int32_t cursor) noexcept;
// -44 when Condition does not compile; else what the marking pass answers.
int32_t MarkByCondition(int32_t cursor, const char16_t* condition, int16_t mode,
                        TCvdProgressCallback progress) noexcept;
// The marks become the records of the index range (read bracket): their
// count; 0 outside a ranged index order; -47 when the table cannot be read.
int32_t MarkIndexRange(int32_t cursor, TCvdProgressCallback progress) noexcept;
int16_t SortMarks(int32_t cursor, const char* keyExpression) noexcept;
int16_t SetMarkOrder(int32_t cursor, const char* indexName) noexcept;
// 1 on the next (Direction >= 0) or prior marked record of the order; -11
// when the marks are empty or none follows.
int16_t LocateMarkedRecord(int32_t cursor, int32_t direction, uint8_t fromEnd) noexcept;
int16_t SetFilterActive(int32_t cursor, uint8_t active) noexcept;
int16_t DeleteMarkedRecords(int32_t cursor, TCvdProgressCallback progress,
                            uint8_t callbackGiven) noexcept;

// ---- searches ------------------------------------------------------------------
// Key: the index's field values separated by ","; Exact asks for and
// reports an exact hit. The record number reached; -16 for no such index.
int32_t FindKey(int32_t cursor, const char* indexName, const char16_t* key, uint8_t& exact) noexcept;
int32_t FindKeyOfRecord(int32_t cursor, const char* indexName, std::span<const uint8_t> image,
                        uint8_t& exact) noexcept;
// The table's full-text index; its hits become the marks by Mode.
int16_t FullTextSearch(int32_t cursor, const char* indexName, const char16_t* text,
                       int16_t mode) noexcept;
// The record id of Key in the table a Link or Relation column points to
// (Found 2 exact, 1 a following record): -10 for another column, -1 when
// that table is not open, -11 when nothing is found.
int32_t FindLinkedRecord(int32_t cursor, int32_t column, const char16_t* key,
                         int16_t& found) noexcept;
int16_t GetLinkDisplayText(int32_t cursor, int16_t column, int32_t recordId, char16_t* buffer,
                           int16_t bufferLength) noexcept;
// Search: a TCvdFullTextSearch record (api_records.h), -103 when shorter;
// its search text is run on the full-text index its word table names (an
// empty name: the table's first) and the hits replace the marks. Option and
// Reserved are not used. -17 when the cursor's table is not open.
int32_t SearchFullText(int32_t cursor, std::span<const uint8_t> search, uint8_t option,
                       int32_t reserved) noexcept;
// A new cursor "RelTable_Access" on the relation table of Relation column
// Column, in the order of its index on the owner's record id and limited to
// the pairs of one record: the record id of Image (empty: of the cursor's
// current record; shorter than a record: -103). The new cursor's handle;
// -10 for no such Relation column, -22 for a table without a record id,
// OpenCursor's code when no cursor can be opened.
int16_t OpenRelationCursor(int32_t cursor, std::span<const uint8_t> image,
                           const char* column) noexcept;
// One pair (SourceId, target) of the relation table the cursor reads: Old
// = New changes nothing; Old < 1 adds (SourceId, New); else the pair
// (SourceId, Old) takes New as its target, or is deleted for New < 1 (-11
// when there is no such pair). -15 and nothing written for a cursor on a
// table that is no relation table.
int16_t SetRelationEntry(int32_t cursor, int32_t sourceId, int32_t oldTarget,
                         int32_t newTarget) noexcept;
// The cursor shows the records whose DetailFields equal MasterFields of the
// master cursor's current record (an equate join), and new records take
// their link values from it; -50 when the join cannot be built (the
// engine's error kept).
int16_t SetMasterCursor(int32_t cursor, int32_t master, int32_t option, const char* detailFields,
                        const char* masterFields) noexcept;

// ---- memo, blob and wide-memo contents -----------------------------------------
// The content's size in bytes (a blob without its 2-byte type, which
// BlobType receives; a wide memo two bytes a character); 0 for other
// columns; -10 for a column out of range.
int32_t BeginBlobRead(int32_t cursor, int16_t column, int32_t flags, int16_t& blobType) noexcept;
// Copies min(buffer size, content size) bytes and ends the transfer.
int16_t ReadBlob(int32_t cursor, std::span<uint8_t> buffer) noexcept;
// The new content while inserting or editing (-57); Memo, Blob or WideMemo
// columns only, a wide memo an even length (-10).
int16_t WriteBlob(int32_t cursor, int16_t column, std::span<const uint8_t> buffer) noexcept;

// ---- the engine language -------------------------------------------------------
// Statements and expressions run against the current records of Cursors (a
// TCvdTableHdlList; null or empty: the session's default relations, no
// primary table), with a fresh instance of script class ClassId (0: none)
// as the current object. Code receives the compiled code: its length as a
// 32-bit number, then the bytes; -103 when Code is shorter than that.
// A compile error answers its position in the line (GetErrorLine), a
// statement that fails at run time -7, a statement not followed by ";" -7
// with engine error 56; -101 for a cursor of the list that is no cursor of
// the session.
int16_t ExecuteStatements(int32_t session, int16_t classId, int16_t* cursors,
                          std::span<uint8_t> code, const char16_t* text) noexcept;
// Tests Text once as a condition: 0 whatever its truth value, -44 when the
// test ends in an engine error.
int16_t EvaluateExpression(int32_t session, int16_t* cursors, int16_t classId,
                           std::span<uint8_t> code, const char16_t* text) noexcept;
// ExecuteStatements of the cursor's session with the one cursor and no
// class; CheckExpression into a block of its own (255 bytes).
int16_t ExecuteForCursor(int32_t cursor, std::span<uint8_t> code, const char16_t* text) noexcept;
int16_t CheckExpression(int32_t cursor, const char16_t* text) noexcept;
// Column assignments on the cursor's current record (edit, assign, post),
// the cursor's table the only relation the text may name: 0, or -7 (a text
// that does not compile keeps engine error 87).
int16_t AssignColumns(int32_t cursor, const char* text) noexcept;
// Assignment run on every record of the cursor's table that meets
// Condition: 0; -44 when Condition does not compile; -7 with engine error
// 25 when Assignment does not compile or names another relation (nothing
// changed then); -7 when an assignment fails (the records before it keep
// their new values). Option is accepted and not used.
int16_t ReplaceValues(int32_t cursor, const char* condition, const char* assignment,
                      TCvdProgressCallback progress, uint8_t option) noexcept;
// The session's variable Name := the value of Expression, compiled with the
// link model's primary table: 0 or the negated engine error of compiling,
// evaluating or storing; -56 for a variable that holds no single value (an
// array, for one); -1 when no variable has the name.
int16_t SetVariable(int32_t session, const char* name, const char* expression) noexcept;
// The built-in words of a group, numbered from 1; Info receives the entry's
// information word. An index beyond the group gives an empty name and
// leaves Info as it was.
int16_t GetBuiltinWordCount(uint8_t group) noexcept;
int16_t GetBuiltinWord(uint8_t group, int16_t index, char* buffer, int16_t bufferLength,
                       int32_t& info) noexcept;

// ---- imports and exports -------------------------------------------------------
// Records of a local cursor's table (in the cursor's order) to and from a
// file: a delimited text file, an XML data packet (export only), a dBase
// file or another engine table. Mapping: a counted array of 16-bit entries
// (the 32-bit count in the four bytes before the first), entry i for column
// i + 1, the 1-based external column of that column; an entry below 1
// leaves the column out. Filter: a condition over the cursor's table (empty:
// every record or row). Progress: called with (0, total), after every total
// / 100 records or rows and at the end; an answer of 1 stops the transfer
// (engine error 114). CharSet 0 Windows-1252, 1 code page 850. Mode: 0
// append, 1 update, 2 append or update, 3 replace all, 4 delete; 1, 2 and 4
// find a row's record by the key of the cursor's index order. KeepAutoInc:
// AutoInc columns take the rows' values and the next value is recomputed.
// The number of records moved; -204 (export) / -205 (import) when an engine
// error ended the transfer, the error kept with the number moved (and the
// failing column) as its context text (GetErrorLine). Remote cursors: -107.
int32_t ExportToCvdTable(int32_t cursor, const char* file, const int16_t* mapping,
                         const char* filter, TCvdProgressCallback progress) noexcept;
int32_t ExportToText(int32_t cursor, const char* file, char quote, char separator,
                     uint8_t columnNames, uint8_t charSet, const int16_t* mapping, const char* filter,
                     TCvdProgressCallback progress) noexcept;
int32_t ExportToDBase(int32_t cursor, const char* file, uint8_t charSet, const int16_t* mapping,
                      const char* filter, TCvdProgressCallback progress) noexcept;
int32_t ExportToXml(int32_t cursor, const char* file, const int16_t* mapping, const char* filter,
                    TCvdProgressCallback progress) noexcept;
int32_t ImportFromCvdTable(int32_t cursor, const char* file, int32_t unusedA, int32_t unusedB,
                           int16_t mode, const int16_t* mapping, const char* filter,
                           int32_t unusedC, uint8_t keepAutoInc, TCvdProgressCallback progress,
                           int32_t& errorCount) noexcept;
int32_t ImportFromText(int32_t cursor, const char* file, int16_t mode, char quote, char separator,
                       uint8_t columnNames, uint8_t charSet, const int16_t* mapping,
                       const char* filter, int32_t unused, uint8_t keepAutoInc,
                       TCvdProgressCallback progress, int32_t& errorCount) noexcept;
int32_t ImportFromDBase(int32_t cursor, const char* file, int16_t mode, uint8_t charSet,
                        const int16_t* mapping, const char* filter, int32_t unused,
                        uint8_t keepAutoInc, TCvdProgressCallback progress,
                        int32_t& errorCount) noexcept;

}  // namespace cvd::CvdEng
