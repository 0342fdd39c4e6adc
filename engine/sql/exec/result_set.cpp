#include "engine/sql/exec/result_set.h"

#include "engine/foundation/base/engine_error.h"
#include "engine/sql/exec/sql_session.h"
#if __has_include("engine/sql/exec/query_plan.h")
#include "engine/sql/exec/query_plan.h"
#else
namespace cvd {
class TCvdQueryExecutionPlan {
 public:
  virtual ~TCvdQueryExecutionPlan() = default;
};
}  // namespace cvd
#endif

namespace cvd {

namespace {

[[noreturn]] void RaiseUnsupported() { RaiseEngineError(kErrLevelUnsupported); }

}  // namespace

TCvdResultSet::TCvdResultSet(TCvdSessionContext& session, std::string name)
    : TCvdRelation(*session.SessionServices()), session_(session), name_(std::move(name)) {
  SetName(name_);
}

TCvdResultSet::TCvdResultSet(TCvdSqlSession& session, std::string name)
    : TCvdResultSet(session.Context(), std::move(name)) {}

TCvdResultSet::~TCvdResultSet() = default;

void TCvdResultSet::SetColumns(TCvdColumnDefs&, TCvdColumnOrigins origins) {
  origins_ = std::move(origins);
}
void TCvdResultSet::SetColumns(std::vector<std::unique_ptr<TCvdColumnDef>>,
                               TCvdColumnOrigins origins) {
  origins_ = std::move(origins);
}
void TCvdResultSet::SetDbContext(std::unique_ptr<TCvdDbContext> context) {
  context_ = std::move(context);
}
void TCvdResultSet::SetPlan(std::unique_ptr<TCvdQueryExecutionPlan> plan) {
  plan_ = std::move(plan);
}
int16_t TCvdResultSet::SetOrder(std::string_view) { return -kErrNotSupported; }
int16_t TCvdResultSet::Fill() { return -kErrNotSupported; }
int32_t TCvdResultSet::RowRecordNumber(int32_t) { return -1; }
int32_t TCvdResultSet::RowRecordNumberAt(int32_t, int32_t) { return -1; }
int16_t TCvdResultSet::ColumnSource(int16_t, uint16_t&, uint16_t&) { return -10; }
void TCvdResultSet::ComposeRecord(uint8_t*) {}
void TCvdResultSet::WriteBack(const uint8_t*, const TCvdBlobDataList&) {}

void TCvdResultSet::ClearColumns() {
  TCvdRelation::ClearColumns();
  origins_.clear();
}
void TCvdResultSet::GetFullPath(std::string& path) { path.clear(); }
int16_t TCvdResultSet::DoOpen(bool) {
  open_ = true;
  return 0;
}
int16_t TCvdResultSet::DoClose() {
  open_ = false;
  return 0;
}
void TCvdResultSet::UpdateColumnInfo() { TCvdRelation::UpdateColumnInfo(); }
int16_t TCvdResultSet::FindColumn(std::string_view) { return -10; }
int16_t TCvdResultSet::GetColumnOrigin(int16_t, std::string&, std::string&) { return -10; }
void TCvdResultSet::GetColumnName(int16_t, std::string& name) { name.clear(); }
uint16_t TCvdResultSet::GetRecordSize() { return 0; }
int32_t TCvdResultSet::GetRecordCount() { return 0; }
int32_t TCvdResultSet::FirstRecordNo() { return -kErrRecordNotFound; }
int32_t TCvdResultSet::NextRecordNo(int32_t) { return -kErrRecordNotFound; }
int32_t TCvdResultSet::PriorRecordNo(int32_t) { return -kErrRecordNotFound; }
int32_t TCvdResultSet::LastRecordNo() { return -kErrRecordNotFound; }
int16_t TCvdResultSet::ReadRecord(int32_t, uint8_t*) { return -kErrRecordNotFound; }
int16_t TCvdResultSet::InitRecord(uint8_t*) { return 0; }
int32_t TCvdResultSet::AppendRecord(const uint8_t*, const TCvdBlobDataList&) {
  return -kErrNotSupported;
}
int16_t TCvdResultSet::ModifyRecord(const uint8_t*, const uint8_t*, int32_t,
                                    const TCvdBlobDataList&) {
  return -kErrNotSupported;
}
int16_t TCvdResultSet::DeleteRecord(const uint8_t*, int32_t) { return -kErrNotSupported; }
int32_t TCvdResultSet::DeleteAll() { return -kErrNotSupported; }
int16_t TCvdResultSet::ValidateRecord(uint8_t*, uint8_t) { return 0; }
void TCvdResultSet::ReleaseAutoInc(int32_t) {}
int32_t TCvdResultSet::GetCheckCount() { return 0; }
TCvdCheckDef& TCvdResultSet::GetCheck(int32_t) { RaiseUnsupported(); }
TCvdEngineForeignKeyDef& TCvdResultSet::GetForeignKey(int32_t) { RaiseUnsupported(); }
void TCvdResultSet::GetIdIndexFields(TCvdIndexFields& fields) { ClearIndexFields(fields); }
int32_t TCvdResultSet::GetBlobSize(int16_t, int32_t) { return 0; }
int32_t TCvdResultSet::GetMemoSize(int16_t, int32_t) { return 0; }
int16_t TCvdResultSet::ReadMemo(int16_t, int32_t, std::string& text, bool, int32_t) {
  text.clear();
  return 0;
}
int32_t TCvdResultSet::GetBlobType(int16_t, int32_t) { return 0; }
int16_t TCvdResultSet::ReadBlob(int16_t, int32_t, std::string& data) {
  data.clear();
  return 0;
}
int16_t TCvdResultSet::ReadWideMemo(int16_t, int32_t, std::u16string& text) {
  text.clear();
  return 0;
}
int16_t TCvdResultSet::WriteMemo(uint8_t*, int16_t, std::string_view) { return -kErrNotSupported; }
int16_t TCvdResultSet::WriteBlob(uint8_t*, int16_t, std::string_view) { return -kErrNotSupported; }
int16_t TCvdResultSet::WriteWideMemo(uint8_t*, int16_t, std::u16string_view) {
  return -kErrNotSupported;
}
bool TCvdResultSet::RefreshIfChanged() { return false; }
int16_t TCvdResultSet::TryBeginWrite() { return 0; }
int16_t TCvdResultSet::LockTable() { return 0; }
int16_t TCvdResultSet::UnlockTable() { return 0; }
int16_t TCvdResultSet::LockRecord(int32_t, ICvdRelationObserver*) { return 0; }
void TCvdResultSet::MoveRecordLock(int32_t, int32_t) {}
void TCvdResultSet::UnlockRecord(int32_t) {}
uint16_t TCvdResultSet::ReadLockCount() { return 0; }
uint16_t TCvdResultSet::WriteLockCount() { return 0; }
int16_t TCvdResultSet::BeginRead() { return 0; }
int16_t TCvdResultSet::BeginWrite() { return 0; }
int16_t TCvdResultSet::EndRead() { return 0; }
int16_t TCvdResultSet::EndWrite() { return 0; }
int16_t TCvdResultSet::Flush(bool) { return 0; }

void TCvdResultSet::SetupIndex(int16_t, std::string_view) { RaiseUnsupported(); }
void TCvdResultSet::RemoveIndex(int16_t) { RaiseUnsupported(); }
int16_t TCvdResultSet::DiscardBuffers() { RaiseUnsupported(); }
int16_t TCvdResultSet::AssignAutoInc(uint8_t*) { RaiseUnsupported(); }
int16_t TCvdResultSet::AdjustAutoInc(const uint8_t*) { RaiseUnsupported(); }
int16_t TCvdResultSet::GetIdText(int32_t, std::u16string&) { RaiseUnsupported(); }
int16_t TCvdResultSet::FullTextSearch(std::u16string_view, std::u16string_view, int, uint16_t,
                                      TCvdFulltextResult&) {
  RaiseUnsupported();
}
int16_t TCvdResultSet::GetLockInfo() { RaiseUnsupported(); }
int16_t TCvdResultSet::TryBeginRead() { RaiseUnsupported(); }
void TCvdResultSet::Reload(int32_t, uint16_t, uint64_t) { RaiseUnsupported(); }

}  // namespace cvd
