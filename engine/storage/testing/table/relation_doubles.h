// Test doubles of the layers above table storage: a coder that compiles
// column lists only, a solver that converts the values the tests use, a
// variables store that counts its push/pop balance, a session context that
// holds relations by handle, and an in-memory relation whose indexes are
// real index files in a temporary directory.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/session/language_seam.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/cache/page_manager.h"
#include "engine/storage/relation/language_access.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/session_context.h"
#include "engine/storage/testing/table/stub_relation.h"

namespace cvd::test {

// What a test coder answers for an index's key text: the relation of
// RelationHandle in the services' session parses it as a table does
// without the language; a text that needs the language (an expression) is
// error 25, as is a relation the session does not know.
int16_t ParseIndexFieldsAsTable(TCvdServices& services, std::string_view text,
                                uint16_t relationHandle, TCvdIndexFields& fields);

// Column lists ("Name, -2, ${Other Name}:10") into index field lists of the
// session's relation (for indexes as the relation itself parses them); any
// expression is refused with error 25.
class TTestCoder final : public TCvdCoder {
 public:
  explicit TTestCoder(TCvdServices& services) : services_(services) {}
  bool SameCode(uint16_t, std::u16string_view text1, std::u16string_view text2) override {
    return text1 == text2;
  }
  int16_t CompileText(int, uint16_t, const TCvdRelationSet&, std::string& code,
                      TCvdRelationSet& usedRelations, std::u16string_view text, uint16_t&) override;
  int16_t Compile(int first, uint16_t relationHandle, std::string& code,
                  TCvdRelationSet& usedRelations, std::u16string_view text) override;
  int16_t CompileIndexFields(std::string_view text, uint16_t relationHandle,
                             TCvdIndexFields& fields) override;
  int16_t CompileShortKeyFields(std::string_view text, uint16_t relationHandle,
                                TCvdIndexFields& fields) override;

  // Calls of Compile so far.
  int compiles = 0;

 private:
  int16_t CompileList(std::string_view text, uint16_t relationHandle, TCvdIndexFields& fields,
                      int maxFields);
  TCvdServices& services_;
};

// A solver that evaluates nothing: conversions copy the value, a type is
// assignable to itself only, evaluations fail (-7), assignments fail (7,
// checked ones 58), no accessor is known. Test solvers replace what they
// need.
class TInertSolver : public TCvdStorageSolver {
 public:
  void SetErrorObject(uint16_t, std::string_view) override {}
  void SetErrorArgument(std::u16string_view) override {}
  int16_t ConvertValue(TCvdVariant& dest, const TCvdVariant& source, TMelloType, bool) override {
    if (&dest != &source) dest = source;
    return 0;
  }
  bool IsAssignable(TMelloType a, TMelloType b, bool) override { return a == b; }
  bool SetStrictTypes(bool on) override { return std::exchange(strict_, on); }
  void MelloTypeName(TMelloType, std::u16string& name) override { name = u"?"; }
  int16_t EvaluateOnBuffer(uint16_t, const uint8_t*, TCvdVariant& value,
                           std::string_view) override {
    ClearVariant(value);
    return -kErrBadCondition;
  }
  bool EvaluateCondition(std::string_view, uint16_t&, uint16_t&, int) override { return false; }
  int16_t TestCondition(std::string_view, int) override { return -kErrBadCondition; }
  void SetRangeMode(bool on) override { rangeMode_ = on; }
  void ClearStatus() override { status_ = 0; }
  int8_t StatusByte() override { return status_; }
  int16_t FollowLinkChain(std::string_view, int) override { return -kErrBadCondition; }
  void AssignColumn(std::string_view, int, uint16_t& err, int) override { err = 7; }
  TCvdAccessor* AccessorOfHandle(uint16_t) override { return nullptr; }
  TCvdDbContext* SwapDbContext(TCvdDbContext* context) override {
    return std::exchange(context_, context);
  }
  TCvdDbContext* CurrentDbContext() override { return context_; }
  void AssignFieldChecked(std::string_view, int, uint16_t& err, uint16_t, TCvdDbContext*,
                          int) override {
    err = 58;
  }

 protected:
  bool strict_ = false;
  bool rangeMode_ = false;
  int8_t status_ = 0;
  TCvdDbContext* context_ = nullptr;
};

// ConvertValue over the number, text and date conversions the tests use;
// the rest is a type mismatch (-44).
class TTestSolver final : public TInertSolver {
 public:
  int16_t ConvertValue(TCvdVariant& dest, const TCvdVariant& source, TMelloType target,
                       bool keepNull) override;
  bool IsAssignable(TMelloType targetType, TMelloType sourceType, bool strict) override;
  void MelloTypeName(TMelloType type, std::u16string& name) override;

  int conversions = 0;
};

// Session variables that only count how the state is saved and restored.
class TTestVariables final : public TCvdNullVariables {
 public:
  void PushVariableState() override { ++depth; }
  // A pop without a push is a fault of the caller; it is counted, never
  // hidden.
  void PopVariableState() override {
    if (--depth < 0) ++unbalancedPops;
  }

  int depth = 0;
  int unbalancedPops = 0;
};

// The test language: the doubles above for every new services context.
class TTestLanguageFactory final : public TCvdLanguageFactory {
 public:
  std::unique_ptr<TCvdVariables> CreateVariables(TCvdStack&, TCvdSorter&) override {
    return std::make_unique<TTestVariables>();
  }
  std::unique_ptr<TExternalCalls> CreateExternalCalls() override {
    return NullLanguageFactory().CreateExternalCalls();
  }
  std::unique_ptr<TCvdCoder> CreateCoder(TCvdServices& services) override {
    return std::make_unique<TTestCoder>(services);
  }
  std::unique_ptr<TCvdSolver> CreateSolver(TCvdServices&) override {
    return std::make_unique<TTestSolver>();
  }
  TCvdRamText& RamText() override { return NullLanguageFactory().RamText(); }
};

// Relations by local handle; BeginReadSet/EndReadSet bracket them in
// handle order.
class TTestSessionContext final : public TCvdSessionContext {
 public:
  explicit TTestSessionContext(TCvdServices& services) : services_(services) {}
  TCvdSessionHandle SessionHandle() const override { return services_.SessionHandle; }
  TCvdRelation* RelationOf(uint16_t localHandle) override;
  bool IsRelationOpen(uint16_t localHandle) override;
  int16_t FindRelation(std::string_view name) override;
  int16_t FindOrOpenTable(std::string_view name, uint16_t, std::string_view) override;
  int16_t BeginReadSet(const TCvdRelationSet& set) override;
  int16_t EndReadSet(const TCvdRelationSet& set) override;
  bool UserBreakPressed() override { return userBreak; }
  uint8_t TransactionState() const override { return services_.GetTransactionState(); }
  TCvdServices* SessionServices() override { return &services_; }
  TCvdDbContext* DefaultContext() override { return defaultContext; }

  // Registers Relation under Local (SetHandle included).
  void Register(uint16_t local, TCvdRelation& relation);

  bool userBreak = false;
  // What DefaultContext answers (not owned).
  TCvdDbContext* defaultContext = nullptr;

 private:
  TCvdServices& services_;
  std::map<uint16_t, TCvdRelation*> relations_;
};

// A small engine of the test language, services of that engine with its
// coder and solver, and a test session context set in them: what tests
// below the language need before they make relations. Undone in reverse
// when it goes, after the relations of a fixture deriving from it.
class TDoublesEnvironment {
 public:
  explicit TDoublesEnvironment(TCvdSessionHandle sessionHandle = 2);
  ~TDoublesEnvironment();
  TDoublesEnvironment(const TDoublesEnvironment&) = delete;
  TDoublesEnvironment& operator=(const TDoublesEnvironment&) = delete;

  TTestLanguageFactory factory;
  // Tests add the further parts they need (dialects, ...).
  TCvdEngineParts engine;
  std::unique_ptr<TCvdServices> services;
  std::unique_ptr<TTestSessionContext> session;
};

// A relation over records in a vector. Columns are laid out one after
// another from the prototypes given before Open; indexes are index files in
// a temporary directory, keyed on column 1.
class TMemoryRelation final : public TStubRelation {
 public:
  TMemoryRelation(TCvdServices& services, uint16_t level, std::string fileName);
  ~TMemoryRelation() override;

  // Before Open.
  void AddColumnPrototype(std::unique_ptr<TCvdColumnDef> def);

  bool IsOpen() override { return open_; }
  void GetDirectory(uint8_t, std::string& dir) override { dir = directoryText; }
  ThvFileSystem* GetFileSystem(uint8_t) override { return &fileSystem_; }
  int16_t FindFullTextIndex(std::string_view) override { return 0; }
  int32_t GetIndexPageSize() override { return 1024; }
  int16_t LockTable() override { return 0; }
  int16_t UnlockTable() override { return 0; }
  // Nothing is buffered.
  int16_t Flush(bool) override { return 0; }
  bool IsReadOnly() override { return (AccessMode() & kamRights) == 0; }
  bool IsExclusive() override { return (AccessMode() & kamExclusive) != 0; }
  void GetFileName(std::string& name) override { name = fileName_; }
  void GetName(std::string& name) override { name = Name(); }
  uint16_t GetLevel() override { return level_; }
  uint16_t GetRecordSize() override { return recordSize_; }
  int32_t GetRecordCount() override { return static_cast<int32_t>(records_.size()); }
  bool IsQueryResult() override { return false; }
  int16_t DoOpen(bool tolerant) override;
  int16_t DoClose() override;
  TCvdIndexFile* GetIndex(int16_t indexNo) override;
  void SetupIndex(int16_t indexNo, std::string_view name) override;
  void RemoveIndex(int16_t indexNo) override;
  int16_t FindColumn(std::string_view name) override;
  // Its own name and the column's.
  int16_t GetColumnOrigin(int16_t column, std::string& tableName,
                          std::string& columnName) override;
  int32_t GetCheckCount() override { return 0; }
  int32_t GetForeignKeyCount() override { return 0; }
  int32_t FirstRecordNo() override { return records_.empty() ? -kErrRecordNotFound : 1; }
  int32_t NextRecordNo(int32_t recordNo) override;
  int32_t PriorRecordNo(int32_t recordNo) override;
  int32_t LastRecordNo() override {
    return records_.empty() ? -kErrRecordNotFound : GetRecordCount();
  }
  int16_t ReadRecord(int32_t recordNo, uint8_t* buffer) override;
  int16_t InitRecord(uint8_t* buffer) override;
  // With maintainIndexes: an AutoInc value below 1 is assigned and the key
  // of the record goes into every open index.
  int32_t AppendRecord(const uint8_t* buffer, const TCvdBlobDataList& = {}) override;
  int16_t AssignAutoInc(uint8_t* buffer) override;
  int32_t GetNextAutoInc() override { return lastAutoInc_ + 1; }
  // The ID text of the record with AutoInc value RecordId; -98 when none.
  int16_t GetIdText(int32_t recordId, std::u16string& text) override;
  int16_t ModifyRecord(const uint8_t* newBuffer, const uint8_t*, int32_t recordNo,
                       const TCvdBlobDataList& = {}) override;
  int16_t DeleteRecord(const uint8_t*, int32_t recordNo) override;
  int32_t DeleteAll() override;
  int16_t ValidateRecord(uint8_t* buffer, uint8_t kindMask) override {
    return onValidate ? onValidate(buffer, kindMask) : validateResult;
  }
  void ReleaseAutoInc(int32_t value) override { releasedAutoIncs.push_back(value); }
  // One holder per record: another observer's lock answers -105.
  int16_t LockRecord(int32_t recordNo, ICvdRelationObserver* observer) override;
  void UnlockRecord(int32_t recordNo) override { recordLocks_.erase(recordNo); }
  void MoveRecordLock(int32_t oldNo, int32_t newNo) override;
  uint16_t ReadLockCount() override { return readLocks_; }
  uint16_t WriteLockCount() override { return writeLocks_; }
  int16_t BeginRead() override {
    if (refuseRead != 0) return refuseRead;
    ++readLocks_;
    return 0;
  }
  int16_t BeginWrite() override {
    ++writeLocks_;
    return 0;
  }
  int16_t EndRead() override;
  int16_t EndWrite() override;

  // Records 1..count as stored.
  std::vector<std::vector<uint8_t>>& Records() { return records_; }
  void FailNextOpen() { failOpen_ = true; }
  // When not 0, BeginRead answers it and takes no bracket.
  int16_t refuseRead = 0;
  // What GetDirectory answers (empty by default).
  std::string directoryText;
  // AppendRecord keeps the open indexes and the AutoInc values as a table
  // does.
  // (ModifyRecord and DeleteRecord keep the open indexes as well, and a
  // deleted record's lock goes with it.)
  bool maintainIndexes = false;
  // What ValidateRecord answers.
  int16_t validateResult = 0;
  // When set, ValidateRecord runs it instead (and answers what it answers).
  std::function<int16_t(uint8_t* buffer, uint8_t kindMask)> onValidate;
  // The AutoInc values given back, in order.
  std::vector<int32_t> releasedAutoIncs;
  // The records locked and by whom.
  const std::map<int32_t, ICvdRelationObserver*>& RecordLocks() const { return recordLocks_; }

 private:
  uint16_t level_;
  std::string fileName_;
  bool open_ = false;
  bool failOpen_ = false;
  uint16_t recordSize_ = 0;
  uint16_t readLocks_ = 0;
  uint16_t writeLocks_ = 0;
  int32_t lastAutoInc_ = 0;
  std::map<int32_t, ICvdRelationObserver*> recordLocks_;
  // Every open index: the record's key out (Insert false) or in.
  void UpdateIndexes(const uint8_t* record, int32_t recordNo, bool insert);
  std::vector<std::unique_ptr<TCvdColumnDef>> prototypes_;
  std::vector<std::vector<uint8_t>> records_;
  std::vector<std::unique_ptr<TCvdIndexFile>> slots_;
  testing_support::TTempDirectory directory_;
  ThvOSFileSystem fileSystem_;
  TCvdPageManager pageManager_;
};

}  // namespace cvd::test
