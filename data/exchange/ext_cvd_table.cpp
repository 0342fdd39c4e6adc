// TExtCvdTable.
#include "data/exchange/ext_cvd_table.h"

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/session/core/local_session.h"
#include "engine/session/database/table_maker.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation.h"

namespace cvd::data {

namespace {

constexpr uint32_t kTargetCapacity = 10000000;
constexpr uint16_t kMoveAccessMode = 0xFBFF;

}  // namespace

TExtCvdTable::~TExtCvdTable() {
  try {
    Close();
  } catch (...) {
    // Close reports where it is called; a destructor cannot.
  }
}

// Looks the session up by its handle on each call instead of keeping a pointer, so a session that
// has ended leads to an exception and not to a stale pointer.
TCvdLocalSession& TExtCvdTable::Session() const {
  TCvdLocalSession* session = TCvdLocalSession::GetLocalSession(sessionHandle_);
  if (session == nullptr) throw ETable::Fmt(kApiInvalidSession, "No local session %d", sessionHandle_);
  return *session;
}

// The accessor is set only between a successful Open and the next Close. Going through here turns
// a call on a closed table into an error naming it.
TCvdAccessor& TExtCvdTable::Accessor() const {
  if (accessor_ == nullptr) throw ETable::Fmt(0, "Table \"%s\" is not open.", Name.c_str());
  return *accessor_;
}

int TExtCvdTable::GetColumnCount() { return Accessor().GetRelation().ColumnCount(); }

// Callers count columns from 0 while the relation counts from 1, hence the index + 1 here and in
// the other column methods.
void TExtCvdTable::GetColumnName(int index, std::string& name) {
  name = Accessor().GetRelation().GetColumnDef(index + 1).Name();
}

int TExtCvdTable::GetColumnType(int index) { return Accessor().GetRelation().ColumnType(index + 1); }

int TExtCvdTable::GetColumnSize(int index) { return Accessor().GetRelation().ColumnSize(index + 1); }

int64_t TExtCvdTable::GetSize() { return Accessor().RecordCount(); }

// The sequence number starts at 1 and the position at 0, so the first record answers 0.
int64_t TExtCvdTable::GetPosition() { return Accessor().GetSequenceNo() - 1; }

void TExtCvdTable::GetValue(int index, std::u16string& value) {
  TCvdAccessor& accessor = Accessor();
  value.clear();
  int16_t result = 0;
  if (accessor.GetRelation().ColumnType(index + 1) == ctBlob) {
    std::string bytes;
    result = accessor.ReadBlob(index + 1, bytes, -1);
    // Each byte becomes one character with the same value, without a code page: 0xE4 turns into
    // U+00E4. The loop variable must be unsigned, or bytes from 0x80 up could be sign-extended to
    // values like 0xFFE4.
    for (unsigned char c : bytes) value.push_back(c);
  } else {
    result = accessor.GetAsWideString(index + 1, value);
  }
  if (result < 0) {
    throw ETable::Fmt(kErrReadFailed, "Column \"%s\" of table \"%s\" cannot be read.",
                      accessor.GetRelation().GetColumnDef(index + 1).Name().c_str(), Name.c_str());
  }
}

void TExtCvdTable::SetValue(int index, std::u16string_view value) {
  TCvdAccessor& accessor = Accessor();
  const int type = accessor.GetRelation().ColumnType(index + 1);
  // A value for an auto-increment column is dropped without an error, so a whole row can be copied
  // column by column.
  if (type == ctAutoInc) return;
  int16_t result = 0;
  if (type == ctBlob) {
    std::string bytes;
    for (char16_t c : value) {
      // The reverse of GetValue: one character is one byte. A character above 0xFF is refused
      // rather than cut, and the negative result skips SetBlob and leads to the exception below.
      if (c > 0xFF) {
        result = -kErrBadParameter;
        break;
      }
      bytes.push_back(static_cast<char>(c));
    }
    if (result == 0) result = accessor.SetBlob(index + 1, bytes);
  } else {
    result = accessor.SetAsWideString(index + 1, value, value.empty());
  }
  if (result < 0) {
    throw ETable::Fmt(kErrWriteFailed, "Column \"%s\" cannot take the value (%d).",
                      accessor.GetRelation().GetColumnDef(index + 1).Name().c_str(), result);
  }
}

void TExtCvdTable::Open() {
  // Closing an open table also clears its field specs, so they must be added again before it is
  // reopened for writing. On a table not yet open Close does nothing, and specs added earlier
  // survive.
  Close();
  SetName(TableFileName(Name));
  TCvdLocalSession& session = Session();
  if (Writing) {
    const int16_t created =
        CreateTable(session, Name, "", kNoEncryption, u"", Level, kTargetCapacity, FieldSpecs,
                    nullptr, nullptr, nullptr, true, nullptr);
    if (created < 0) throw ETable::Fmt(created, "Could not create CorvoDB table \"%s\".", Name.c_str());
  }
  const int16_t handle =
      session.OpenTableRelation(Name, Password, kMoveAccessMode, true, false, false);
  if (handle < 1) throw ETable::Fmt(handle, "Could not open CorvoDB table \"%s\".", Name.c_str());
  tableHandle_ = handle;
  accessor_ = session.GetAccessor(handle);
  // Set even for an empty table; First is what finds out whether there is a record.
  eof_ = false;
}

void TExtCvdTable::Close() {
  // Returns before the session is looked up, so a table that was never opened can be destroyed
  // after its session has ended.
  if (tableHandle_ == 0) return;
  TCvdLocalSession& session = Session();
  const int16_t handle = tableHandle_;
  // The members are reset before anything that can still fail, so a second Close, such as the one
  // in the destructor, has nothing left to do even if this one throws.
  tableHandle_ = 0;
  TCvdAccessor* accessor = accessor_;
  accessor_ = nullptr;
  FieldSpecs.clear();
  eof_ = true;
  int16_t flushed = 0;
  if (accessor != nullptr && Writing && session.IsRelationOpen(handle)) {
    flushed = accessor->GetRelation().Flush(true);
  }
  if (session.IsRelationOpen(handle)) session.CloseRelation(handle, false, true);
  // Thrown only after the relation is closed, so a failed flush does not leave the table open.
  if (flushed < 0) throw ETable::Fmt(flushed, "Could not flush table \"%s\".", Name.c_str());
}

void TExtCvdTable::First() {
  // An empty table counts as at its end even if the accessor's First succeeds.
  eof_ = Accessor().First() < 0 || Accessor().RecordCount() == 0;
  if (eof_) Accessor().ClearPosition();
}

void TExtCvdTable::Next() {
  if (Accessor().Next() < 0) {
    Accessor().ClearPosition();
    eof_ = true;
  }
}

void TExtCvdTable::Append() {
  const int16_t result = Accessor().NewRecord();
  if (result < 0) throw ETable::Fmt(result, "Could not append to table \"%s\".", Name.c_str());
}

void TExtCvdTable::Post() {
  const int16_t result = Accessor().Post();
  if (result < 0) {
    // Discards the rejected record before throwing, so that a later Append does not meet one still
    // pending.
    Accessor().Cancel();
    throw ETable::Fmt(result, "Could not post to table \"%s\".", Name.c_str());
  }
}

void TExtCvdTable::Flush() {
  const int16_t result = Accessor().GetRelation().Flush(false);
  if (result < 0) throw ETable::Fmt(result, "Could not flush table \"%s\".", Name.c_str());
}

}  // namespace cvd::data
