// The in-memory data set (see mem_dataset.h).
//
//   buffers and rows  — layout, loading and storing, blob slots
//   fetching          — GetRecord with the master and filter conditions
//   editing hooks     — post, delete, the hook log and injected failures
//   searching         — Locate, Lookup, FindRecord, record numbers
//   blob streams
#include "platform/db/testing/mem_dataset.h"

#include <algorithm>
#include <cstring>

#include "platform/os/text_codec.h"

namespace cvd::db {
namespace {

// Keeps rows in memory and serves them through flat record buffers. A buffer holds the row id in
// bytes 0 to 7, the bookmark flag in byte 8, a blob slot number in bytes 9 to 12, the stored
// fields from byte 16, and calculated fields from recordSize_ on. LoadRow copies a row into a
// buffer and StoreRow copies an edited buffer back on post. GetRecord moves pos_ while fetching;
// searches scan through one shared scratch buffer and leave pos_ alone until MoveToRow.
// InternalOpen has to compute the offsets before a buffer is allocated.
constexpr int kIdAt = 0;
constexpr int kFlagAt = 8;
constexpr int kSlotAt = 9;
constexpr int kHeader = 16;

// Builds a throwaway field of the same type and size, so the width comes from the field class that
// will later read and write those bytes.
int NativeSize(const TFieldDef& def) {
  std::unique_ptr<TField> probe = MakeField(def.DataType);
  probe->Size = def.Size;
  return probe->DataSize();
}

// Works on UTF-16 so that accented capitals fold too: A-Z and U+00C0 to U+00DE lie 0x20 below
// their small letters. U+00D7 is the multiplication sign in the middle of that range and must stay
// as it is.
std::string Lower(const std::string& s) {
  std::u16string w = os::AnsiToWide(s);
  for (char16_t& c : w)
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c = static_cast<char16_t>(c + 0x20);
  return os::WideToAnsi(w);
}

// Picks the fields that MatchKeys compares as strings, and so the ones for which the partial-key
// and case-insensitive options have an effect.
bool IsTextField(const TField& f) {
  switch (f.DataType()) {
    case TFieldType::ftString:
    case TFieldType::ftWideString:
    case TFieldType::ftMemo:
    case TFieldType::ftWideMemo:
    case TFieldType::ftGuid: return true;
    default: return false;
  }
}

}  // namespace

// A blob's content as a memory stream; every write goes back to the record
// buffer at once, so the field and its links see it while the stream lives.
class TMemBlobStream : public TMemoryStream {
 public:
  // The stream keeps the raw buffer pointer and looks the slot up again on each store, so it must
  // be gone before that record buffer is freed. bmWrite starts from nothing and stores that at
  // once, which empties the blob even if no write follows.
  TMemBlobStream(TMemDataSet& dataSet, TField& field, TRecordBuffer buffer, int index, TBlobStreamMode mode)
      : dataSet_(dataSet), field_(field), buffer_(buffer), index_(index), mode_(mode) {
    if (mode != TBlobStreamMode::bmWrite) {
      const std::string& bytes = dataSet_.SlotOf(buffer_)[static_cast<size_t>(index_)];
      // The qualified call bypasses the override below, which would refuse a bmRead stream and
      // report a change for content that was merely loaded.
      TMemoryStream::Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
      TMemoryStream::Seek(0, TSeekOrigin::Beginning);
    } else {
      Store();
    }
  }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (mode_ == TBlobStreamMode::bmRead) DatabaseError("Cannot modify a read-only blob stream", &dataSet_);
    std::int64_t n = TMemoryStream::Write(buffer, count);
    Store();
    return n;
  }
  void SetSize(std::int64_t size) override {
    if (mode_ == TBlobStreamMode::bmRead) DatabaseError("Cannot modify a read-only blob stream", &dataSet_);
    TMemoryStream::SetSize(size);
    Store();
  }

 private:
  // Copies the whole stream content into the slot, not just the part written, so many small writes
  // to a large blob are costly. The field's marker byte follows the length: a blob of zero bytes
  // reads back as null.
  void Store() {
    std::string bytes(Memory().begin(), Memory().end());
    dataSet_.SlotOf(buffer_)[static_cast<size_t>(index_)] = bytes;
    buffer_[kHeader + dataSet_.offsets_[static_cast<size_t>(index_)]] = bytes.empty() ? 0 : 1;
    if (auto* blob = dynamic_cast<TBlobField*>(&field_)) blob->Modified = true;
    dataSet_.DataEvent(TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(&field_));
    if (field_.OnChange) field_.OnChange(field_);
  }

  TMemDataSet& dataSet_;
  TField& field_;
  TRecordBuffer buffer_;
  int index_;
  TBlobStreamMode mode_;
};

// ----------------------------------------------------------------------------
// Buffers and rows

TMemDataSet::TMemDataSet(TComponent* owner) : TDataSet(owner), masterLink_(*this) {
  // Visible compares rows with the master's current values, so rows fetched earlier no longer fit
  // once the master moves or is disabled. First fetches them anew.
  auto refetch = [this](TMasterDataLink&) {
    if (Active()) First();
  };
  masterLink_.OnMasterChange = refetch;
  masterLink_.OnMasterDisable = refetch;
}

TMemDataSet::~TMemDataSet() {
  MarkDestroying();
  // Closing has to happen here, while this class's overrides and members still exist; by the time
  // the base destructor runs they are gone.
  if (Active()) Close();
  masterLink_.SetDataSource(nullptr);
}

// Logs the call before it may fail, so a failing hook still shows up in the log. FailHook is
// cleared before the error is raised, which makes an injected failure strike once and lets a retry
// pass. The callers run this first, before they change rows or buffers.
void TMemDataSet::Hook(const char* name) {
  if (HookLog != nullptr) HookLog->push_back(name);
  if (!FailHook.empty() && FailHook == name) {
    FailHook.clear();
    DatabaseErrorFmt("Injected failure in %s", {name}, this);
  }
}

// Gives each field a marker byte (0 for null) followed by its native bytes. Fields of 4 and 8
// bytes get offsets 0 and 5, the area takes 14 bytes, and recordSize_ becomes 16 + 14 = 30.
void TMemDataSet::InternalOpen() {
  Hook("InternalOpen");
  offsets_.clear();
  int at = 0;
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    offsets_.push_back(at);
    at += 1 + NativeSize(FieldDefs().Items(i));
  }
  recordSize_ = kHeader + at;
  // Rows outlive a close, so they are fitted to the layout just computed. Bytes added by the
  // resize are zero, which reads as null.
  for (TRow& row : rows_) {
    row.Image.resize(static_cast<size_t>(at));
    row.Blobs.resize(offsets_.size());
  }
  // -1 stands before the first row, so the first gmNext lands on row 0.
  pos_ = -1;
  open_ = true;
}

void TMemDataSet::InternalClose() {
  Hook("InternalClose");
  // The scratch buffer was sized for this layout; dropping it makes Scratch allocate a fitting one
  // after the next open.
  if (scratch_ != nullptr) FreeRecordBuffer(scratch_);
  open_ = false;
}

// Strings can't live in raw bytes, so the buffer carries the number of a slot in slots_ that holds
// its blob contents. Freed slot numbers are used again before the list grows. The buffer starts
// zeroed: id 0, fields null.
TRecordBuffer TMemDataSet::AllocRecordBuffer() {
  bufferSize_ = recordSize_ + CalcFieldsSize();
  TRecordBuffer b = new std::uint8_t[static_cast<size_t>(bufferSize_)]();
  std::int32_t slot = 0;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    slot = static_cast<std::int32_t>(slots_.size());
    slots_.emplace_back();
  }
  // One string per field, blob or not, so that a field index serves both offsets_ and the slot.
  slots_[static_cast<size_t>(slot)].assign(offsets_.size(), std::string());
  // The slot number sits at the odd offset 9, so it is copied with memcpy here and wherever it is
  // read, not accessed through an int pointer.
  std::memcpy(b + kSlotAt, &slot, 4);
  return b;
}

// The slot number must be read before the bytes are deleted. Calling delete[] on a buffer directly
// would leave its slot occupied for good.
void TMemDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  std::int32_t slot = 0;
  std::memcpy(&slot, buffer + kSlotAt, 4);
  slots_[static_cast<size_t>(slot)].clear();
  freeSlots_.push_back(slot);
  delete[] buffer;
  buffer = nullptr;
}

std::vector<std::string>& TMemDataSet::SlotOf(TRecordBuffer buffer) {
  std::int32_t slot = 0;
  std::memcpy(&slot, buffer + kSlotAt, 4);
  return slots_.at(static_cast<size_t>(slot));
}

// One buffer shared by the searches, the record count and GetRecNo. Its content lasts until the
// next of these scans.
TRecordBuffer TMemDataSet::Scratch() {
  if (scratch_ == nullptr) scratch_ = AllocRecordBuffer();
  return scratch_;
}

std::int64_t TMemDataSet::IdOf(TRecordBuffer buffer) const {
  std::int64_t id = 0;
  std::memcpy(&id, buffer + kIdAt, 8);
  return id;
}

int TMemDataSet::IndexOfId(std::int64_t id) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].Id == id) return static_cast<int>(i);
  return -1;
}

// The index must be a valid row. The buffer keeps its own slot number, and the blobs are copied
// into that slot, so edits don't reach the row before StoreRow.
void TMemDataSet::LoadRow(TRecordBuffer buffer, int index) {
  const TRow& row = rows_[static_cast<size_t>(index)];
  std::memcpy(buffer + kIdAt, &row.Id, 8);
  buffer[kFlagAt] = static_cast<std::uint8_t>(TBookmarkFlag::bfCurrent);
  std::memcpy(buffer + kHeader, row.Image.data(), row.Image.size());
  SlotOf(buffer) = row.Blobs;
  // Comes last because calculated values may depend on the stored fields loaded above.
  GetCalcFields(buffer);
}

void TMemDataSet::StoreRow(TRow& row, TRecordBuffer buffer) {
  // Stops at recordSize_, which leaves the calculated fields out of the stored row.
  row.Image.assign(buffer + kHeader, buffer + recordSize_);
  row.Blobs = SlotOf(buffer);
}

// A bookmark is the 8 raw bytes of the row id, not a position, so it survives inserts and deletes
// of other rows. Id 0 means no row and gives an empty bookmark.
TBookmark TMemDataSet::GetBookmarkData(TRecordBuffer buffer) {
  std::int64_t id = IdOf(buffer);
  return id == 0 ? TBookmark() : TBookmark(reinterpret_cast<const char*>(buffer + kIdAt), 8);
}

void TMemDataSet::SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) {
  std::int64_t id = 0;
  if (bookmark.size() == 8) std::memcpy(&id, bookmark.data(), 8);
  std::memcpy(buffer + kIdAt, &id, 8);
}

TBookmarkFlag TMemDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[kFlagAt]);
}

void TMemDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[kFlagAt] = static_cast<std::uint8_t>(flag);
}

void TMemDataSet::ClearCalcFields(TRecordBuffer buffer) {
  std::memset(buffer + recordSize_, 0, static_cast<size_t>(CalcFieldsSize()));
}

void TMemDataSet::InternalInitRecord(TRecordBuffer buffer) {
  Hook("InternalInitRecord");
  std::memset(buffer + kIdAt, 0, 8);
  std::memset(buffer + kHeader, 0, static_cast<size_t>(recordSize_ - kHeader));
  for (std::string& b : SlotOf(buffer)) b.clear();
  // A new detail row belongs to the master's record.
  if (masterLink_.Active() && !masterLink_.Fields().empty()) {
    std::vector<std::string> details = SplitFieldNames(DetailFields);
    for (size_t i = 0; i < details.size() && i < masterLink_.Fields().size(); ++i) {
      TField& own = FieldByName(details[i]);
      TField& master = *masterLink_.Fields()[i];
      std::vector<std::uint8_t> native(static_cast<size_t>(std::max(master.DataSize(), 1)));
      // Raw bytes are copied, so the widths must agree. On a mismatch, or when the master's value
      // is null, the detail field stays null.
      if (master.DataSize() != own.DataSize() || !master.GetData(native.data())) continue;
      int at = kHeader + offsets_[static_cast<size_t>(FieldIndex(own))];
      buffer[at] = 1;
      // Written straight into the given buffer, since SetFieldData would go to whatever
      // GetActiveRecordBuffer returns.
      std::memcpy(buffer + at + 1, native.data(), static_cast<size_t>(own.DataSize()));
    }
  }
}

// FieldNo counts from 1, while offsets_ and the blob slots count from 0.
int TMemDataSet::FieldIndex(const TField& field) const {
  int index = field.FieldNo() - 1;
  if (index < 0 || index >= static_cast<int>(offsets_.size()))
    DatabaseErrorFmt("Field '%s' is not bound", {field.DisplayName()}, this);
  return index;
}

// While readBuffer_ is set, field reads and writes go to that buffer instead of the active record.
// ValueIn and FindRecord use this to examine rows without moving the cursor.
TRecordBuffer TMemDataSet::GetActiveRecordBuffer() {
  if (readBuffer_ != nullptr) return readBuffer_;
  return TDataSet::GetActiveRecordBuffer();
}

// Returns false for null. A null buffer pointer asks just whether there is a value, and nothing is
// copied.
bool TMemDataSet::GetFieldData(TField& field, void* buffer) {
  TRecordBuffer rec = GetActiveRecordBuffer();
  if (rec == nullptr) return false;
  std::uint8_t* at = nullptr;
  if (field.FieldKind == TFieldKind::fkCalculated || field.FieldKind == TFieldKind::fkLookup)
    at = rec + recordSize_ + field.Offset();
  else
    at = rec + kHeader + offsets_[static_cast<size_t>(FieldIndex(field))];
  if (at[0] == 0) return false;
  if (buffer != nullptr) std::memcpy(buffer, at + 1, static_cast<size_t>(field.DataSize()));
  return true;
}

void TMemDataSet::SetFieldData(TField& field, const void* buffer) {
  TRecordBuffer rec = GetActiveRecordBuffer();
  if (rec == nullptr) DatabaseError("No current record", this);
  std::uint8_t* at = nullptr;
  if (field.FieldKind == TFieldKind::fkCalculated || field.FieldKind == TFieldKind::fkLookup) {
    at = rec + recordSize_ + field.Offset();
  } else {
    int index = FieldIndex(field);
    at = rec + kHeader + offsets_[static_cast<size_t>(index)];
    // The blob's bytes live outside the record, so clearing the marker alone would leave the old
    // content in the slot for the next stream to read.
    if (IsBlobType(field.DataType()) && buffer == nullptr) SlotOf(rec)[static_cast<size_t>(index)].clear();
  }
  at[0] = buffer == nullptr ? 0 : 1;
  if (buffer != nullptr)
    std::memcpy(at + 1, buffer, static_cast<size_t>(field.DataSize()));
  else
    std::memset(at + 1, 0, static_cast<size_t>(field.DataSize()));
}

TVariant TMemDataSet::ValueIn(TRecordBuffer buffer, TField& field) {
  TRecordBuffer saved = readBuffer_;
  readBuffer_ = buffer;
  // Puts the previous buffer back even if reading the value throws, and lets calls nest.
  struct TBack {
    TRecordBuffer& slot;
    TRecordBuffer saved;
    ~TBack() { slot = saved; }
  } back{readBuffer_, saved};
  return field.Value();
}

// ----------------------------------------------------------------------------
// Fetching

bool TMemDataSet::Visible(TRecordBuffer buffer) {
  if (masterLink_.Active() && !masterLink_.Fields().empty()) {
    std::vector<std::string> details = SplitFieldNames(DetailFields);
    for (size_t i = 0; i < details.size() && i < masterLink_.Fields().size(); ++i) {
      TVariant want = masterLink_.Fields()[i]->Value();
      TVariant have = ValueIn(buffer, FieldByName(details[i]));
      // A null master value matches nothing, not even detail rows whose own field is null.
      if (want.IsNull() || !(want == have)) return false;
    }
  }
  return FilterRecord(buffer);
}

// Steps in the asked direction until a row is visible. With pos_ at 1 and row 2 filtered out,
// gmNext loads row 2, rejects it, then loads row 3 and returns grOK. Running off either end parks
// pos_ at -1 or n, so repeated calls don't drift further.
TGetResult TMemDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool) {
  const int n = RowCount();
  for (;;) {
    switch (mode) {
      case TGetMode::gmCurrent:
        if (pos_ < 0) return TGetResult::grBOF;
        if (pos_ >= n) return TGetResult::grEOF;
        break;
      case TGetMode::gmNext:
        if (pos_ < n) ++pos_;
        if (pos_ >= n) {
          pos_ = n;
          return TGetResult::grEOF;
        }
        break;
      case TGetMode::gmPrior:
        if (pos_ >= 0) --pos_;
        if (pos_ < 0) {
          pos_ = -1;
          return TGetResult::grBOF;
        }
        break;
    }
    LoadRow(buffer, pos_);
    if (Visible(buffer)) return TGetResult::grOK;
    // gmCurrent has no direction to move in; looping would test the same hidden row forever.
    if (mode == TGetMode::gmCurrent) return TGetResult::grError;
  }
}

void TMemDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  std::int64_t id = 0;
  if (bookmark.size() == 8) std::memcpy(&id, bookmark.data(), 8);
  int index = IndexOfId(id);
  if (index < 0) DatabaseError("Record not found", this);
  pos_ = index;
}

void TMemDataSet::InternalSetToRecord(TRecordBuffer buffer) { InternalGotoBookmark(GetBookmarkData(buffer)); }

// ----------------------------------------------------------------------------
// Editing hooks

void TMemDataSet::InternalPost() {
  Hook("InternalPost");
  TRecordBuffer rec = ActiveBuffer();
  if (State() == TDataSetState::dsEdit) {
    int index = IndexOfId(IdOf(rec));
    if (index < 0) DatabaseError("Record not found", this);
    StoreRow(rows_[static_cast<size_t>(index)], rec);
    pos_ = index;
    return;
  }
  TRow row;
  row.Id = nextId_;
  StoreRow(row, rec);
  // A new row goes to the end by default. A bfBOF flag puts it first, and bfInserted puts it
  // before the row whose id the buffer carries, if that row still exists.
  int at = RowCount();
  if (GetBookmarkFlag(rec) == TBookmarkFlag::bfBOF) {
    at = 0;
  } else if (GetBookmarkFlag(rec) == TBookmarkFlag::bfInserted) {
    int before = IndexOfId(IdOf(rec));
    if (before >= 0) at = before;
  }
  rows_.insert(rows_.begin() + at, std::move(row));
  ++nextId_;
  // The buffer held the neighbour's id or none until now. It takes the new row's id so that later
  // lookups by id find the posted row; the id is read from rows_ because row has been moved from.
  std::memcpy(rec + kIdAt, &rows_[static_cast<size_t>(at)].Id, 8);
  pos_ = at;
}

void TMemDataSet::InternalDelete() {
  Hook("InternalDelete");
  int index = IndexOfId(IdOf(ActiveBuffer()));
  if (index < 0) DatabaseError("Record not found", this);
  rows_.erase(rows_.begin() + index);
  // The following row has slid into this index. After deleting the last row, pos_ equals the row
  // count, which GetRecord reports as the end.
  pos_ = index;
}

bool TMemDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != TBookmarkFlag::bfCurrent) return false;
  std::vector<std::string> blobs = SlotOf(ActiveBuffer());
  // Copies the id and flag but skips the slot number: two buffers sharing a slot would overwrite
  // each other's blobs and free it twice. The blob contents are copied separately.
  std::memcpy(buffer, ActiveBuffer(), static_cast<size_t>(kSlotAt));
  std::memcpy(buffer + kHeader, ActiveBuffer() + kHeader, static_cast<size_t>(bufferSize_ - kHeader));
  SlotOf(buffer) = std::move(blobs);
  return true;
}

// ----------------------------------------------------------------------------
// Bookmarks, searching, record numbers

bool TMemDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (bookmark.size() != 8) return false;
  std::int64_t id = 0;
  std::memcpy(&id, bookmark.data(), 8);
  return IndexOfId(id) >= 0;
}

// Orders by present row position, not by id, since a row inserted in the middle has a newer id
// than those after it. A bookmark whose row is gone counts as -1 and sorts before existing rows.
int TMemDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() || b.empty()) return TDataSet::CompareBookmarks(a, b);
  std::int64_t ia = 0, ib = 0;
  std::memcpy(&ia, a.data(), std::min<size_t>(8, a.size()));
  std::memcpy(&ib, b.data(), std::min<size_t>(8, b.size()));
  int pa = IndexOfId(ia), pb = IndexOfId(ib);
  return pa < pb ? -1 : pa > pb ? 1 : 0;
}

// With a filter or an active master link, a record number need not match the row's position in
// rows_.
bool TMemDataSet::IsSequenced() { return !Filtered() && !masterLink_.Active(); }

// On success the scratch buffer still holds the matching row, which Lookup relies on. The match
// function is called for visible rows only, which DoSetRecNo relies on for counting. A start
// outside the rows yields -1.
int TMemDataSet::FindRow(int start, int step, const std::function<bool(TRecordBuffer)>& match) {
  TRecordBuffer scratch = Scratch();
  for (int i = start; i >= 0 && i < RowCount(); i += step) {
    LoadRow(scratch, i);
    if (Visible(scratch) && match(scratch)) return i;
  }
  return -1;
}

bool TMemDataSet::MatchKeys(TRecordBuffer buffer, const std::vector<TField*>& fields,
                            const std::vector<TVariant>& values, unsigned options) {
  for (size_t i = 0; i < fields.size(); ++i) {
    TVariant have = ValueIn(buffer, *fields[i]);
    const TVariant& want = values[i];
    if (want.IsClear()) {
      if (!have.IsNull()) return false;
      continue;
    }
    if (have.IsNull()) return false;
    if (IsTextField(*fields[i])) {
      std::string h = have.AsString(), w = want.AsString();
      if (options & loCaseInsensitive) h = Lower(h), w = Lower(w);
      // Cuts the field's text to the key's length: key "Sm" matches "Smith". An empty key thus
      // matches any text that isn't null.
      if (options & loPartialKey) h = h.substr(0, w.size());
      if (h != w) return false;
    } else if (!(have == want) && have.AsString() != want.AsString()) {
      return false;
    }
  }
  return true;
}

namespace {

// A single key field may be given as a plain value; several need an array with exactly one value
// per field.
std::vector<TVariant> KeyList(const TVariant& keyValues, size_t count) {
  if (count == 1 && keyValues.Type() != TVarType::Array) return {keyValues};
  const TVariant::TArray& values = keyValues.AsArray();
  if (values.size() != count) throw EDatabaseError("Wrong number of key values");
  return values;
}

}  // namespace

bool TMemDataSet::Locate(const std::string& keyFields, const TVariant& keyValues, unsigned options) {
  CheckBrowseMode();
  std::vector<TField*> fields;
  for (const std::string& n : SplitFieldNames(keyFields)) fields.push_back(&FieldByName(n));
  std::vector<TVariant> values = KeyList(keyValues, fields.size());
  int index = FindRow(0, 1, [&](TRecordBuffer b) { return MatchKeys(b, fields, values, options); });
  if (index < 0) return false;
  MoveToRow(index);
  return true;
}

// Reads its results from the scratch buffer FindRow left behind, so the cursor stays put and no
// scroll events fire. One result field gives a plain value, several give an array, and no match
// gives null.
TVariant TMemDataSet::Lookup(const std::string& keyFields, const TVariant& keyValues,
                             const std::string& resultFields) {
  CheckActive();
  std::vector<TField*> fields;
  for (const std::string& n : SplitFieldNames(keyFields)) fields.push_back(&FieldByName(n));
  std::vector<TVariant> values = KeyList(keyValues, fields.size());
  int index = FindRow(0, 1, [&](TRecordBuffer b) { return MatchKeys(b, fields, values, 0); });
  if (index < 0) return TVariant::Null();
  std::vector<std::string> names = SplitFieldNames(resultFields);
  if (names.size() == 1) return ValueIn(scratch_, FieldByName(names[0]));
  TVariant::TArray out;
  for (const std::string& n : names) out.push_back(ValueIn(scratch_, FieldByName(n)));
  return TVariant(std::move(out));
}

// pos_ changes after DoBeforeScroll, so an exception raised there leaves the cursor where it was.
// Resync then rebuilds the buffers around the new position.
void TMemDataSet::MoveToRow(int index) {
  DoBeforeScroll();
  pos_ = index;
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

bool TMemDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  SetFound(false);
  if (!OnFilterRecord()) return false;
  int start = 0;
  if (restart) {
    start = goForward ? 0 : RowCount() - 1;
  } else {
    int here = IsEmpty() ? -1 : IndexOfId(IdOf(ActiveBuffer()));
    // Starts next to the current row so that it isn't found again: from row 4 going back, the
    // search begins at 3. From row 0 it begins at -1 and finds nothing.
    start = here < 0 ? (goForward ? 0 : RowCount() - 1) : here + (goForward ? 1 : -1);
  }
  // The filter condition is the search condition, filtered or not.
  int index = FindRow(start, goForward ? 1 : -1, [&](TRecordBuffer b) {
    TRecordBuffer saved = readBuffer_;
    readBuffer_ = b;
    // The handler runs in dsFilter state with field access redirected to the scanned row. Both
    // must be undone on either way out, or later field access would keep hitting the scratch
    // buffer.
    TDataSetState old = SetTempState(TDataSetState::dsFilter);
    bool accept = true;
    try {
      OnFilterRecord()(*this, accept);
    } catch (...) {
      RestoreState(old);
      readBuffer_ = saved;
      throw;
    }
    RestoreState(old);
    readBuffer_ = saved;
    return accept;
  });
  if (index < 0) return false;
  MoveToRow(index);
  SetFound(true);
  return true;
}

int TMemDataSet::GetRecordCount() {
  int count = 0;
  TRecordBuffer scratch = Scratch();
  for (int i = 0; i < RowCount(); ++i) {
    LoadRow(scratch, i);
    if (Visible(scratch)) ++count;
  }
  return count;
}

// Counts visible rows from 1 up to the active one, loading each on the way, so the cost grows with
// the position. An insert in progress gives 0; an empty set or a row that isn't visible gives -1.
int TMemDataSet::GetRecNo() {
  if (State() == TDataSetState::dsInsert) return 0;
  if (IsEmpty()) return -1;
  std::int64_t id = IdOf(ActiveBuffer());
  int number = 0;
  TRecordBuffer scratch = Scratch();
  for (int i = 0; i < RowCount(); ++i) {
    LoadRow(scratch, i);
    if (!Visible(scratch)) continue;
    ++number;
    if (rows_[static_cast<size_t>(i)].Id == id) return number;
  }
  return -1;
}

void TMemDataSet::DoSetRecNo(int value) {
  CheckBrowseMode();
  int number = 0;
  // The counter rises once per visible row, so value 3 stops at the third visible one. A value
  // below 1 matches nothing and ends in the error below.
  int index = FindRow(0, 1, [&](TRecordBuffer) { return ++number == value; });
  if (index < 0) DatabaseErrorFmt("Record %d not found", {value}, this);
  MoveToRow(index);
}

// ----------------------------------------------------------------------------
// Blob streams

std::unique_ptr<TStream> TMemDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  CheckActive();
  if (!IsBlobType(field.DataType())) DatabaseErrorFmt("Field '%s' is not a blob field", {field.DisplayName()}, this);
  // Writing needs a state in which fields may change, because the stream stores into the record
  // buffer as it goes, and bmWrite does so on creation.
  if (mode != TBlobStreamMode::bmRead) {
    TDataSetState s = State();
    if (s != TDataSetState::dsEdit && s != TDataSetState::dsInsert && s != TDataSetState::dsSetKey &&
        s != TDataSetState::dsCalcFields && s != TDataSetState::dsFilter && s != TDataSetState::dsNewValue &&
        s != TDataSetState::dsInternalCalc)
      DatabaseError("Dataset not in edit or insert mode", this);
    if (field.ReadOnly) DatabaseErrorFmt("Field '%s' cannot be modified", {field.DisplayName()}, this);
  }
  TRecordBuffer rec = GetActiveRecordBuffer();
  if (rec == nullptr) {
    // An empty data set reads an empty blob.
    if (mode == TBlobStreamMode::bmRead) return std::make_unique<TMemoryStream>();
    DatabaseError("No current record", this);
  }
  return std::make_unique<TMemBlobStream>(*this, field, rec, FieldIndex(field), mode);
}

}  // namespace cvd::db
