/*
 * Makes a relation double answerable through any role pointer while giving it no behaviour of its
 * own. The constructor registers the object itself for each role, so a call made through a role
 * arrives at the virtual function of the same object: a derived double's override if there is one,
 * otherwise the fallback below. Each fallback goes straight to Unused, which throws before any
 * argument is read or output written. The fallbacks keep no state and don't depend on one another,
 * so overriding one leaves its neighbours raising.
 */
#include "engine/storage/testing/table/stub_relation.h"

namespace cvd::test {

// The cast picks the relation base explicitly. The object is also a TCvdIndexSlotDefaults, so a
// plain *this would bring that class's copy constructor into the overload choice. TCvdRelation is
// the first base in the class declaration and is therefore already constructed when the slot
// defaults receive the reference.
TStubRelation::TStubRelation(TCvdServices& services)
    : TCvdRelation(services), TCvdIndexSlotDefaults(static_cast<TCvdRelation&>(*this)) {
  // The same this converts to a different base for different fields, so the stored pointers need
  // not be equal as addresses. Designated initializers must stay in the order in which the roles
  // structure declares its fields.
  SetRoles({.Source = this,
            .Schema = this,
            .Store = this,
            .AutoInc = this,
            .Indexes = this,
            .Blobs = this,
            .Locking = this,
            .SharedFiles = this});
}

// Throws instead of returning an error code, so that code handling negative results can't take a
// missing override for an ordinary failure. The name is a hand-written literal and must follow a
// rename: GetLockInfo on TMemoryRelation gives "relation double without GetLockInfo".
void TStubRelation::Unused(const char* operation) {
  throw EUnusedOperation(std::string("relation double without ") + operation);
}

// The value-returning fallbacks need no return statement because Unused is declared [[noreturn]];
// without that, running off their end would be undefined behaviour.
uint16_t TStubRelation::GetRecordSize() { Unused("GetRecordSize"); }
int32_t TStubRelation::GetRecordCount() { Unused("GetRecordCount"); }
int32_t TStubRelation::FirstRecordNo() { Unused("FirstRecordNo"); }
int32_t TStubRelation::NextRecordNo(int32_t) { Unused("NextRecordNo"); }
int32_t TStubRelation::PriorRecordNo(int32_t) { Unused("PriorRecordNo"); }
int32_t TStubRelation::LastRecordNo() { Unused("LastRecordNo"); }
int16_t TStubRelation::ReadRecord(int32_t, uint8_t*) { Unused("ReadRecord"); }
int16_t TStubRelation::InitRecord(uint8_t*) { Unused("InitRecord"); }
// The declaration gives the blob list no default, so a call through TStubRelation must pass one,
// although TMemoryRelation's override defaults it to an empty list: default arguments follow the
// static type.
int32_t TStubRelation::AppendRecord(const uint8_t*, const TCvdBlobDataList&) {
  Unused("AppendRecord");
}
int16_t TStubRelation::ModifyRecord(const uint8_t*, const uint8_t*, int32_t,
                                    const TCvdBlobDataList&) {
  Unused("ModifyRecord");
}
int16_t TStubRelation::DeleteRecord(const uint8_t*, int32_t) { Unused("DeleteRecord"); }
int32_t TStubRelation::DeleteAll() { Unused("DeleteAll"); }
int16_t TStubRelation::ValidateRecord(uint8_t*, uint8_t) { Unused("ValidateRecord"); }
int16_t TStubRelation::AssignAutoInc(uint8_t*) { Unused("AssignAutoInc"); }
int16_t TStubRelation::AdjustAutoInc(const uint8_t*) { Unused("AdjustAutoInc"); }
void TStubRelation::ReleaseAutoInc(int32_t) { Unused("ReleaseAutoInc"); }
int32_t TStubRelation::GetNextAutoInc() { Unused("GetNextAutoInc"); }
int16_t TStubRelation::GetIdText(int32_t, std::u16string&) { Unused("GetIdText"); }
// Slot bookkeeping such as AddIndex is inherited, but opening and dropping the index files is not:
// a double with indexes supplies GetIndex, SetupIndex and RemoveIndex itself.
TCvdIndexFile* TStubRelation::GetIndex(int16_t) { Unused("GetIndex"); }
void TStubRelation::SetupIndex(int16_t, std::string_view) { Unused("SetupIndex"); }
void TStubRelation::RemoveIndex(int16_t) { Unused("RemoveIndex"); }
void TStubRelation::GetIdIndexFields(TCvdIndexFields&) { Unused("GetIdIndexFields"); }
int32_t TStubRelation::GetIndexPageSize() { Unused("GetIndexPageSize"); }
int16_t TStubRelation::CheckIndexes(TCvdRelation&) { Unused("CheckIndexes"); }
int16_t TStubRelation::FindFullTextIndex(std::string_view) { Unused("FindFullTextIndex"); }
int16_t TStubRelation::FullTextSearch(std::u16string_view, std::u16string_view, int, uint16_t,
                                      TCvdFulltextResult&) {
  Unused("FullTextSearch");
}
// TMemoryRelation overrides none of the blob and memo operations, so they raise there too, even
// though its AppendRecord accepts a blob list.
int32_t TStubRelation::GetBlobSize(int16_t, int32_t) { Unused("GetBlobSize"); }
int32_t TStubRelation::GetMemoSize(int16_t, int32_t) { Unused("GetMemoSize"); }
int16_t TStubRelation::ReadMemo(int16_t, int32_t, std::string&, bool, int32_t) {
  Unused("ReadMemo");
}
int32_t TStubRelation::GetBlobType(int16_t, int32_t) { Unused("GetBlobType"); }
int16_t TStubRelation::ReadBlob(int16_t, int32_t, std::string&) { Unused("ReadBlob"); }
int16_t TStubRelation::ReadWideMemo(int16_t, int32_t, std::u16string&) { Unused("ReadWideMemo"); }
int16_t TStubRelation::WriteMemo(uint8_t*, int16_t, std::string_view) { Unused("WriteMemo"); }
int16_t TStubRelation::WriteBlob(uint8_t*, int16_t, std::string_view) { Unused("WriteBlob"); }
int16_t TStubRelation::WriteWideMemo(uint8_t*, int16_t, std::u16string_view) {
  Unused("WriteWideMemo");
}
int16_t TStubRelation::GetLockInfo() { Unused("GetLockInfo"); }
bool TStubRelation::RefreshIfChanged() { Unused("RefreshIfChanged"); }
int16_t TStubRelation::TryBeginRead() { Unused("TryBeginRead"); }
int16_t TStubRelation::TryBeginWrite() { Unused("TryBeginWrite"); }
int16_t TStubRelation::LockTable() { Unused("LockTable"); }
int16_t TStubRelation::UnlockTable() { Unused("UnlockTable"); }
int16_t TStubRelation::LockRecord(int32_t, ICvdRelationObserver*) { Unused("LockRecord"); }
void TStubRelation::MoveRecordLock(int32_t, int32_t) { Unused("MoveRecordLock"); }
void TStubRelation::UnlockRecord(int32_t) { Unused("UnlockRecord"); }
void TStubRelation::Reload(int32_t, uint16_t, uint64_t) { Unused("Reload"); }
uint16_t TStubRelation::ReadLockCount() { Unused("ReadLockCount"); }
uint16_t TStubRelation::WriteLockCount() { Unused("WriteLockCount"); }
int16_t TStubRelation::BeginRead() { Unused("BeginRead"); }
int16_t TStubRelation::BeginWrite() { Unused("BeginWrite"); }
// Override the End calls together with the Begin calls. If a destructor closes the bracket, an
// exception leaving it ends the process, since destructors are noexcept by default.
int16_t TStubRelation::EndRead() { Unused("EndRead"); }
int16_t TStubRelation::EndWrite() { Unused("EndWrite"); }
int16_t TStubRelation::Flush(bool) { Unused("Flush"); }
int16_t TStubRelation::DiscardBuffers() { Unused("DiscardBuffers"); }
// A bool has no spare value for an error; a default of false would pass for a real answer.
bool TStubRelation::IsOpen() { Unused("IsOpen"); }
bool TStubRelation::IsReadOnly() { Unused("IsReadOnly"); }
bool TStubRelation::IsExclusive() { Unused("IsExclusive"); }
bool TStubRelation::IsQueryResult() { Unused("IsQueryResult"); }
void TStubRelation::GetFileName(std::string&) { Unused("GetFileName"); }
void TStubRelation::GetName(std::string&) { Unused("GetName"); }
void TStubRelation::GetFullPath(std::string&) { Unused("GetFullPath"); }
uint16_t TStubRelation::GetLevel() { Unused("GetLevel"); }
int32_t TStubRelation::GetCheckCount() { Unused("GetCheckCount"); }
// A reference can't be null, so there is no neutral result. With a check count of 0, as in
// TMemoryRelation, a loop bounded by the count never gets here.
TCvdCheckDef& TStubRelation::GetCheck(int32_t) { Unused("GetCheck"); }
int32_t TStubRelation::GetForeignKeyCount() { Unused("GetForeignKeyCount"); }
TCvdEngineForeignKeyDef& TStubRelation::GetForeignKey(int32_t) { Unused("GetForeignKey"); }
int16_t TStubRelation::DoOpen(bool) { Unused("DoOpen"); }
int16_t TStubRelation::FindColumn(std::string_view) { Unused("FindColumn"); }
int16_t TStubRelation::GetColumnOrigin(int16_t, std::string&, std::string&) {
  Unused("GetColumnOrigin");
}

}  // namespace cvd::test
