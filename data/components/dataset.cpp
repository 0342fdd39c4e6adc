// TCvdDataSet (see dataset.h): buffers, fetching, positions, editing,
// database and notifications. Field values are in field_values.cpp.
#include "data/components/dataset.h"

#include "data/components/blob_stream.h"
#include "data/components/field_text.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/foundation/session/engine_parts.h"
#include "engine/session/api/api_frame.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/storage/record/definition_records.h"
#include "engine/storage/record/field_codec.h"
#include "platform/os/text_codec.h"

namespace cvd::data {

using db::TBookmark;
using db::TBookmarkFlag;
using db::TDataSetState;
using db::TGetMode;
using db::TGetResult;
using db::TRecordBuffer;

namespace {

// Feeds the platform's TDataSet from an engine cursor. Fetches copy record images into buffers,
// and each buffer also carries slot indexes and an info block with the record's number, flag and
// stale mark. PositionState says where the scan stands: 1 before the first record, 2 after the
// last, 0 on a record; whatever moves the cursor has to keep it right, because the next fetch
// chooses its start by it. Edits, posts and deletes go back through the same cursor, after a check
// that the record shown is still the one stored. The engine's move reports renumber the buffers
// meanwhile, so a record number read before an engine call may be out of date after it.
constexpr int kInfoSize = 16;
constexpr int kSlotsSize = 8;
// Offsets inside the info block: the sequence number takes bytes 0 to 3, the flag byte 4, the
// record number bytes 5 to 8 and the stale mark byte 9.
constexpr int kSeqAt = 0;
constexpr int kFlagAt = 4;
constexpr int kRecNoAt = 5;
constexpr int kStaleAt = 9;
constexpr size_t kSlotGrowth = 100;

// Copies byte by byte because the integers in a buffer need not be aligned: the record number
// starts at offset 5 of its block.
std::int32_t ReadInt(const std::uint8_t* p) {
  std::int32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;
}

void WriteInt(std::uint8_t* p, std::int32_t v) { std::memcpy(p, &v, 4); }

// A bookmark is the four bytes of a record number. It names a place in the table, so it does not
// follow a record that is renumbered later.
TBookmark MakeBookmark(std::int32_t recNo) {
  TBookmark b(4, '\0');
  std::memcpy(b.data(), &recNo, 4);
  return b;
}

// 0 for a bookmark of the wrong size.
std::int32_t BookmarkRecNo(const TBookmark& b) {
  // 0 is no stored record's number, so InternalGotoBookmark and BookmarkValid refuse it without a
  // special case.
  if (b.size() != 4) return 0;
  return ReadInt(reinterpret_cast<const std::uint8_t*>(b.data()));
}

}  // namespace

// Makes dataSet the listener for progress reports on the calling thread until the scope ends.
// Without the shared parts the scope does nothing.
TCvdProgressScope::TCvdProgressScope(TCvdDataSet* dataSet)
    : parts_(FindEnginePart<TCvdDataParts>(api::Engine())) {
  if (parts_ == nullptr) return;
  const std::lock_guard<std::recursive_mutex> guard(parts_->Lock);
  TCvdDataSet*& current = parts_->ProgressDataSets[std::this_thread::get_id()];
  // For the first scope of a thread the map has just created a null entry, so outer_ becomes null
  // and the destructor erases the entry. A nested scope gets the outer data set here and puts it
  // back.
  outer_ = std::exchange(current, dataSet);
}

// Has to run on the thread that built the scope, since the entry is found by the current thread's
// id.
TCvdProgressScope::~TCvdProgressScope() {
  if (parts_ == nullptr) return;
  const std::lock_guard<std::recursive_mutex> guard(parts_->Lock);
  if (outer_ != nullptr)
    parts_->ProgressDataSets[std::this_thread::get_id()] = outer_;
  else
    parts_->ProgressDataSets.erase(std::this_thread::get_id());
}

// Answers 1 when the handler asks to stop, else 0. The lock is held for the lookup and released
// before OnProgress runs, so a slow handler does not block other threads.
std::int32_t ProgressCallback(std::int32_t done, std::int32_t total) {
  TCvdDataSet* ds = nullptr;
  if (TCvdDataParts* parts = FindEnginePart<TCvdDataParts>(api::Engine())) {
    const std::lock_guard<std::recursive_mutex> guard(parts->Lock);
    const auto found = parts->ProgressDataSets.find(std::this_thread::get_id());
    if (found != parts->ProgressDataSets.end()) ds = found->second;
  }
  if (ds == nullptr || !ds->OnProgress) return 0;
  // The product is taken in 64 bits: 30,000,000 done times 100 is 3,000,000,000, more than a
  // 32-bit int holds. A total of 0 or less counts as 100 percent.
  int percent = total > 0 ? static_cast<int>(static_cast<std::int64_t>(done) * 100 / total) : 100;
  bool stop = false;
  ds->OnProgress(*ds, percent, stop);
  return stop ? 1 : 0;
}

// ----------------------------------------------------------------------------
// Construction and buffers

TCvdDataSet::TCvdDataSet(db::TComponent* owner)
    : db::TDataSet(owner), fieldDefsCvd_(this, FieldDefs()), foreignKeyDefs_(this) {
  // Both vectors are indexed by the same slot number and must keep the same length.
  relationSlots_.resize(kSlotGrowth);
  relationSlotUsed_.assign(kSlotGrowth, false);
  TextFormat = &LocaleFieldText();
}

TCvdDataSet::~TCvdDataSet() {
  MarkDestroying();
  // Closing has to happen here: once the base destructor runs, virtual calls no longer reach this
  // class's InternalClose and the cursor would stay open.
  if (Active()) Close();
}

// A buffer holds the record image, the calculated fields, two slot indexes and the info block, in
// that order. With RecordSize 100 and CalcFieldsSize 20 the slots lie at 120 and 124, the info
// block at 128, and the whole buffer is 144 bytes. Both sizes must stay unchanged while buffers
// exist.
int TCvdDataSet::InfoOffset() const { return RecordSize + CalcFieldsSize() + kSlotsSize; }

TRecordBuffer TCvdDataSet::AllocRecordBuffer() {
  size_t size = static_cast<size_t>(RecordSize + CalcFieldsSize() + kSlotsSize + kInfoSize);
  TRecordBuffer b = new std::uint8_t[size]();
  // The buffer starts zeroed, but 0 is a valid slot index. Without the -1 a fresh buffer would
  // give back relation slot 0, which may belong to another buffer.
  WriteInt(b + RecordSize + CalcFieldsSize(), -1);
  WriteInt(b + RecordSize + CalcFieldsSize() + 4, -1);
  return b;
}

void TCvdDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  if (buffer == nullptr) return;
  // Must come before the delete, because the slot indexes are stored in the buffer itself.
  ReleaseSlots(buffer);
  delete[] buffer;
  buffer = nullptr;
}

std::int32_t TCvdDataSet::RelationSlotOf(TRecordBuffer buffer) const {
  return ReadInt(buffer + RecordSize + CalcFieldsSize() + 4);
}

void TCvdDataSet::SetRelationSlotOf(TRecordBuffer buffer, std::int32_t slot) {
  WriteInt(buffer + RecordSize + CalcFieldsSize() + 4, slot);
}

// Empties the slot and marks it free for another buffer. Writing -1 afterwards makes a second
// release harmless, and an index outside the vector is ignored.
void TCvdDataSet::ReleaseRelationSlot(TRecordBuffer buffer) {
  std::int32_t slot = ReadInt(buffer + RecordSize + CalcFieldsSize() + 4);
  if (slot >= 0 && static_cast<size_t>(slot) < relationSlots_.size()) {
    relationSlots_[static_cast<size_t>(slot)].clear();
    relationSlotUsed_[static_cast<size_t>(slot)] = false;
  }
  WriteInt(buffer + RecordSize + CalcFieldsSize() + 4, -1);
}

// To be called before a buffer takes another record; otherwise the new record would show the blob
// or relation data of the old one.
void TCvdDataSet::ReleaseSlots(TRecordBuffer buffer) {
  FreeBlobSlot(buffer);
  ReleaseRelationSlot(buffer);
}

std::int32_t TCvdDataSet::SequenceNo(TRecordBuffer buffer) const { return ReadInt(buffer + InfoOffset() + kSeqAt); }
void TCvdDataSet::SetSequenceNo(TRecordBuffer buffer, std::int32_t value) {
  WriteInt(buffer + InfoOffset() + kSeqAt, value);
}
std::int32_t TCvdDataSet::RecordNoOf(TRecordBuffer buffer) const { return ReadInt(buffer + InfoOffset() + kRecNoAt); }
void TCvdDataSet::SetRecordNoOf(TRecordBuffer buffer, std::int32_t value) {
  WriteInt(buffer + InfoOffset() + kRecNoAt, value);
}
// The mark is set by NotifyRecordMoved when the record's number has gone to another record.
// InternalEdit and InternalDelete refuse such a buffer.
bool TCvdDataSet::IsStale(TRecordBuffer buffer) const { return buffer[InfoOffset() + kStaleAt] != 0; }
void TCvdDataSet::SetStale(TRecordBuffer buffer, bool value) { buffer[InfoOffset() + kStaleAt] = value ? 1 : 0; }

TBookmark TCvdDataSet::GetBookmarkData(TRecordBuffer buffer) { return MakeBookmark(RecordNoOf(buffer)); }

void TCvdDataSet::SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) {
  SetRecordNoOf(buffer, BookmarkRecNo(bookmark));
}

TBookmarkFlag TCvdDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[InfoOffset() + kFlagAt]);
}

void TCvdDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[InfoOffset() + kFlagAt] = static_cast<std::uint8_t>(flag);
}

void TCvdDataSet::ClearCalcFields(TRecordBuffer buffer) {
  std::memset(buffer + RecordSize, 0, static_cast<size_t>(CalcFieldsSize()));
}

// Gives -1 without an open session, so the error routines can be called at any stage of opening or
// closing.
std::int32_t TCvdDataSet::SessionOf() const {
  return database_ != nullptr && database_->SessionHandle > 0 ? database_->SessionHandle : -1;
}

// ----------------------------------------------------------------------------
// Opening and closing

void TCvdDataSet::InternalOpen() {
  CreateCursor();
  if (CursorHandle <= 0) db::DatabaseError("No cursor is open", this);
  ForgetMarkCount();
  try {
    CursorWritable = CvdEng::IsWritable(CursorHandle) > 0;
    CvdEng::SetRecordMovedCallback(CursorHandle, &data::NotifyRecordMoved);
    GetDatabase().RegisterClient(*this);
    // Clearing Updated makes Update read the columns of this cursor instead of keeping definitions
    // from an earlier open.
    FieldDefs().Updated = false;
    FieldDefs().Update();
    TableLevel = CvdEng::GetTableLevel(CursorHandle);
    RecordSize = static_cast<std::uint16_t>(std::max(CvdEng::GetRecordSize(CursorHandle), 0));
    workBuffer_.assign(512, 0);
    MarksValid = false;
    // Standing before the first record makes the first gmNext fetch start with kReadFirst.
    PositionState = 1;
    // A filter set while the data set was closed takes effect here. It is inside the try, so a
    // refused filter closes the cursor again.
    if (Filtered() && (!FilterCondition.empty() || !WordFilter.empty()))
      ApplyFilter(FilterCondition, WordFilter, FilterOptions);
  } catch (...) {
    // The cursor already exists at this point, and a failed open would otherwise leave it open and
    // the data set registered with its database.
    InternalClose();
    throw;
  }
}

void TCvdDataSet::InternalClose() {
  TCvdDatabase* database = database_;
  // The member is cleared at once and the local copy serves the last step. From here SessionOf
  // answers -1.
  database_ = nullptr;
  workBuffer_.clear();
  for (auto& slot : relationSlots_) slot.clear();
  std::fill(relationSlotUsed_.begin(), relationSlotUsed_.end(), false);
  for (TRecordBuffer& b : keyBuffers_) FreeRecordBuffer(b);
  keyBuffers_.clear();
  ForgetMarkCount();
  if (CursorHandle > 0) {
    // The callback is taken off before the cursor closes, so closing reports no moves to a data
    // set that is being torn down.
    CvdEng::SetRecordMovedCallback(CursorHandle, nullptr);
    CvdEng::CloseCursor(CursorHandle);
  }
  CursorHandle = 0;
  // Last: a Temporary database frees itself here.
  if (database != nullptr) database->UnRegisterClient(*this);
}

// Builds two lists in step, the engine's definitions in fieldDefsCvd_ and the platform's in
// FieldDefs. The engine counts columns from 1, and that number becomes both FieldNo and ColumnNo.
// Without a cursor both lists stay empty.
void TCvdDataSet::InternalInitFieldDefs() {
  fieldDefsCvd_.Clear();
  FieldDefs().Clear();
  if (CursorHandle <= 0) return;
  std::int16_t count = CvdEng::GetColumnCount(CursorHandle);
  for (std::int16_t i = 1; i <= count; ++i) {
    std::array<std::uint8_t, kFieldSpecSize> record{};
    CvdEng::GetColumnDef(CursorHandle, i, record.data());
    TCvdFieldSpec column = DecodeFieldSpec(record);
    TCvdDataType kind = EngineTypeToDataType(static_cast<std::int16_t>(column.Type));
    TCvdFieldDef& def = fieldDefsCvd_.Add(column.Name, kind, false, 0);
    db::TFieldDef& p = def.GetFieldDef();
    p.FieldNo = i;
    // The platform's definition takes at most 40 characters of the name, while Add above received
    // all of it.
    p.Name = column.Name.substr(0, 40);
    p.InternalCalcField = (column.Flags & kCvdFlagComputed) != 0;
    p.Attributes = p.InternalCalcField ? std::uint32_t{db::faReadonly} : 0u;
    def.ColumnNo = i;
    // A column is required unless the engine flags it nullable.
    p.SetRequired((column.Flags & kCvdFlagNullable) == 0);
    def.RecOffset = column.Offset;
    def.RecSize = column.Size;
    def.Flags = column.Flags;
    def.IsSpecial = (column.Flags & kCvdFlagSpecial) != 0;
    switch (kind) {
      case TCvdDataType::dtString:
      // Length means different things by kind: the size for texts, the precision for floats and
      // times.
      case TCvdDataType::dtWideString: p.Size = column.Length; break;
      case TCvdDataType::dtFloat:
      case TCvdDataType::dtTime: p.Precision = column.Length; break;
      case TCvdDataType::dtEnum:
        def.ExtraText = column.ExtraText;
        p.Size = 20;
        break;
      case TCvdDataType::dtAutoInc: {
        // Splits the text at commas outside quotes, drops the quotes and joins the parts with
        // semicolons: 1,"a,b",3 becomes 1;a,b;3. A trailing comma keeps its empty last part, so 5,
        // becomes 5; while an empty text stays empty.
        std::vector<std::string> items;
        std::string item;
        bool quoted = false;
        for (char c : column.ExtraText) {
          if (c == '"') {
            quoted = !quoted;
          } else if (c == ',' && !quoted) {
            items.push_back(item);
            item.clear();
          } else {
            item += c;
          }
        }
        if (!item.empty() || !items.empty()) items.push_back(item);
        std::string joined;
        for (size_t k = 0; k < items.size(); ++k) joined += (k ? ";" : "") + items[k];
        def.ExtraText = joined;
        p.Attributes |= db::faReadonly;
        break;
      }
      case TCvdDataType::dtLink:
        p.Size = 255;
        def.ExtraText = column.ExtraText;
        break;
      case TCvdDataType::dtRelation:
        p.Size = 8192;
        def.ExtraText = column.ExtraText;
        break;
      case TCvdDataType::dtGuid: p.Size = 38; break;
      case TCvdDataType::dtUnknown:
        // A column of a kind without a field form is shown, never written.
        p.Attributes |= db::faReadonly;
        break;
      default: break;
    }
    if (p.Required()) p.Attributes |= db::faRequired;
    def.CalcExpression = column.DefaultText;
  }
}

// ----------------------------------------------------------------------------
// Fetching

void TCvdDataSet::ReadCurrentRecord(TRecordBuffer buffer) {
  // Loads the record the cursor stands on. The caller sets PositionState first, because
  // StoreRecordInfo derives the bookmark flag from it.
  ReleaseSlots(buffer);
  CvdEng::GetRecordBuffer(CursorHandle, std::span<std::uint8_t>(buffer, RecordSize));
  StoreRecordInfo(buffer, CvdEng::GetRecordNo(CursorHandle));
}

// The last step of loading a buffer; the image must already be in place, since GetCalcFields works
// from it. PositionState goes before the number: state 0 with number 57 gives bfCurrent and with
// number 0 bfInserted, but state 2 gives bfEOF whatever the number.
void TCvdDataSet::StoreRecordInfo(TRecordBuffer buffer, std::int32_t recNo) {
  // 0 means not yet worked out; UpdateSequenceNumbers fills it in when someone asks.
  SetSequenceNo(buffer, 0);
  TBookmarkFlag flag = PositionState == 1   ? TBookmarkFlag::bfBOF
                       : PositionState == 2 ? TBookmarkFlag::bfEOF
                       : recNo != 0         ? TBookmarkFlag::bfCurrent
                                            : TBookmarkFlag::bfInserted;
  SetBookmarkFlag(buffer, flag);
  SetRecordNoOf(buffer, recNo);
  SetStale(buffer, false);
  GetCalcFields(buffer);
}

// Makes a blank buffer that belongs to no record: number 0, flag bfEOF, slots released.
void TCvdDataSet::InternalInitRecord(TRecordBuffer buffer) {
  std::memset(buffer, 0, RecordSize);
  ClearCalcFields(buffer);
  ReleaseSlots(buffer);
  SetSequenceNo(buffer, 0);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfEOF);
  SetRecordNoOf(buffer, 0);
  SetStale(buffer, false);
}

TGetResult TCvdDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  TGetResult stop = TGetResult::grOK;
  // stop has a meaning when no record was filled; with one record the answer is grOK.
  return FetchRecords(std::span<TRecordBuffer>(&buffer, 1), mode, doCheck, stop) == 1 ? TGetResult::grOK : stop;
}

int TCvdDataSet::GetRecords(std::span<TRecordBuffer> buffers, TGetMode mode, bool doCheck) {
  TGetResult stop = TGetResult::grOK;
  return FetchRecords(buffers, mode, doCheck, stop);
}

// Fills the buffers from the front and returns how many hold records. If that is fewer than asked,
// stop says why. Records the filter refuses take no buffer, so several engine reads may be needed.
int TCvdDataSet::FetchRecords(std::span<TRecordBuffer> buffers, TGetMode mode, bool doCheck, TGetResult& stop) {
  // The current record is one record, whatever the buffers.
  if (mode == TGetMode::gmCurrent && buffers.size() > 1) buffers = buffers.first(1);
  size_t filled = 0;
  while (filled < buffers.size()) {
    // Where the engine starts: the first record of a scan that stands
    // before the first, the last of one that stands after the last.
    std::int16_t start = CvdEng::kReadCurrent;
    if (mode == TGetMode::gmNext) start = PositionState == 1 ? CvdEng::kReadFirst : CvdEng::kReadNext;
    if (mode == TGetMode::gmPrior) start = PositionState == 2 ? CvdEng::kReadLast : CvdEng::kReadPrior;
    // Asks just for what is still missing. If 10 were wanted and the filter passed 7 of the 10
    // read, the next round asks for 3.
    const size_t ask = buffers.size() - filled;
    readImages_.resize(ask * RecordSize);
    readNumbers_.resize(ask);
    const std::int32_t r = CvdEng::ReadRecords(CursorHandle, start, static_cast<std::int32_t>(ask), readImages_,
                                               readNumbers_);
    // The cursor now stands on a record, so the next round goes on with kReadNext or kReadPrior.
    // With the old state it would read the first or last records again.
    if (r > 0 && start != CvdEng::kReadNext && start != CvdEng::kReadPrior) PositionState = 0;
    if (r <= 0) {
      if (r != kApiNoRecord) {
        stop = TGetResult::grError;
      } else if (start == CvdEng::kReadCurrent) {
        stop = PositionState == 1 ? TGetResult::grBOF : TGetResult::grEOF;
      } else if (mode == TGetMode::gmNext) {
        stop = TGetResult::grEOF;
        // Not even a first record was found, so the view is empty and the scan now stands after
        // the last. Running out through kReadNext leaves PositionState as it was.
        if (start == CvdEng::kReadFirst) PositionState = 2;
      } else {
        stop = TGetResult::grBOF;
        if (start == CvdEng::kReadLast) PositionState = 1;
      }
      // The buffer that got no record is blanked, so no earlier record shows through.
      InternalInitRecord(buffers[filled]);
      // Records already filled stay; the next fetch meets the failure again.
      if (stop == TGetResult::grError && doCheck && filled == 0)
        RaiseCorvoDBError(SessionOf(), "Fetching record", r);
      return static_cast<int>(filled);
    }
    // The engine was asked for no more than the free buffers, so filled stays within range. A
    // refused record's buffer is simply overwritten by the next image.
    for (size_t i = 0; i < static_cast<size_t>(r); ++i) {
      TRecordBuffer buffer = buffers[filled];
      ReleaseSlots(buffer);
      std::memcpy(buffer, readImages_.data() + i * RecordSize, RecordSize);
      StoreRecordInfo(buffer, readNumbers_[i]);
      if (FilterRecord(buffer)) {
        ++filled;
      } else if (mode == TGetMode::gmCurrent) {
        // There is no other record to try in gmCurrent. The result is grError without an
        // exception, even with doCheck set.
        InternalInitRecord(buffer);
        stop = TGetResult::grError;
        return static_cast<int>(filled);
      }
    }
    // A short batch met the end or a failure: the next round hears which.
  }
  return static_cast<int>(filled);
}

// ----------------------------------------------------------------------------
// Positions

void TCvdDataSet::InternalFirst() {
  CvdEng::FirstRecord(CursorHandle);
  // The state decides, not the cursor: with 1 the next gmNext reads the first record itself
  // instead of the one after it.
  PositionState = 1;
}

void TCvdDataSet::InternalLast() {
  if (State() == TDataSetState::dsInsert)
    CvdEng::GotoRecord(CursorHandle, 0);
  else
    CvdEng::LastRecord(CursorHandle);
  // Lets the next gmPrior start with kReadLast, so the last record is not skipped.
  PositionState = 2;
}

void TCvdDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  std::int32_t recNo = BookmarkRecNo(bookmark);
  // A number below 1 is not sent to the engine but treated as a failed call, so it raises like any
  // other failure. PositionState changes after a successful move and not before.
  std::int32_t r = recNo > 0 ? CvdEng::GotoRecord(CursorHandle, recNo) : -11;
  if (r < 0) RaiseCorvoDBError(SessionOf(), "Going to bookmark", r);
  PositionState = 0;
}

void TCvdDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  // One call whatever the distance: over a server a step by step walk, or
  // asking first where the cursor stands, costs a round trip each.
  const std::int32_t n = RecordNoOf(buffer);
  if (n == 0) {
    // A new record's buffer: the cursor leaves a record it stands on.
    if (CvdEng::GetRecordNo(CursorHandle) == 0) return;
    CvdEng::GotoRecord(CursorHandle, 0);
    // Number 0 is the place of a record not yet stored. If the cursor did not get there, the scan
    // counts as standing after the last record.
    PositionState = CvdEng::GetRecordNo(CursorHandle) == 0 ? 0 : 2;
    return;
  }
  // GotoRecord answers the number it reached. Any other number, or a failure, sets the state to
  // after the last and raises nothing.
  PositionState = CvdEng::GotoRecord(CursorHandle, n) == n ? 0 : 2;
}

bool TCvdDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (CursorHandle <= 0 || bookmark.size() != 4) return false;
  std::int32_t recNo = BookmarkRecNo(bookmark);
  // Checks against the number of records in the table, not in the filtered view. In a table of 50
  // records 50 is valid and 51 is not, but a valid bookmark may still name a record the filter
  // hides.
  std::int32_t count = CvdEng::GetTableRecordCount(CvdEng::GetCursorTable(CursorHandle));
  return recNo >= 1 && recNo <= count;
}

int TCvdDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  std::string order = GetOrderName();
  std::int16_t r = CvdEng::CompareRecords(CursorHandle, order.c_str(), BookmarkRecNo(a), BookmarkRecNo(b));
  if (r < 0) RaiseCorvoDBError(SessionOf(), "Comparing bookmarks", r);
  // The engine answers 0, 1 or 2, which becomes -1, 0 or 1. An empty bookmark was sorted behind
  // every filled one before the engine was asked.
  return r - 1;
}

// A name the engine looks up, not a text for the user. It makes CompareRecords use the order of
// the filtered or the plain view.
std::string TCvdDataSet::GetOrderName() { return Filtered() ? "Markierung" : "Nummer"; }

bool TCvdDataSet::IsSequenced() { return CursorHandle > 0 && CvdEng::IsCursorReady(CursorHandle) == 1; }

// Gives the buffers in the ring their sequence numbers with a single engine query, whatever their
// count.
void TCvdDataSet::UpdateSequenceNumbers() {
  bool all = true;
  for (int i = 0; i < RecordCountInRing(); ++i) all = all && SequenceNo(Buffers(i)) != 0;
  // A single missing number renumbers the whole ring, which costs no further engine call.
  if (all) return;
  if (!IsSequenced()) {
    // Without a ready order the record number stands in for the sequence number.
    for (int i = 0; i < RecordCountInRing(); ++i) SetSequenceNo(Buffers(i), RecordNoOf(Buffers(i)));
    return;
  }
  // GetSequenceNo answers for the cursor's record, so the cursor has to stand on the active one
  // first.
  UpdateCursorPos();
  std::int32_t s = CvdEng::GetSequenceNo(CursorHandle);
  // Neighbours are counted by their distance from the active row: with s 40 and ActiveRecord 2,
  // rows 0 to 3 get 38, 39, 40 and 41.
  for (int i = 0; i < RecordCountInRing(); ++i) SetSequenceNo(Buffers(i), s + (i - ActiveRecord()));
}

// Answers 0 for a record being inserted and -1 for an empty data set.
int TCvdDataSet::GetRecNo() {
  CheckActive();
  if (State() == TDataSetState::dsInsert || IsEmpty()) return State() == TDataSetState::dsInsert ? 0 : -1;
  UpdateSequenceNumbers();
  return SequenceNo(ActiveBuffer());
}

void TCvdDataSet::GotoRecordChecked(std::int32_t recNo, bool sequence) {
  CheckActive();
  CheckBrowseMode();
  DoBeforeScroll();
  std::int32_t r =
      sequence ? CvdEng::GotoSequenceNo(CursorHandle, recNo) : CvdEng::GotoRecord(CursorHandle, recNo);
  // The move succeeded if the engine answers the very number asked for. Another number of 0 or
  // more means not found, a negative one an engine failure; both raise and leave PositionState
  // alone.
  if (r == recNo) {
    PositionState = 0;
    Resync(db::rmCenter);
    DoAfterScroll();
    return;
  }
  if (r >= 0) db::DatabaseErrorFmt("Datensatz %d nicht gefunden", {recNo}, this);
  RaiseCorvoDBErrorFmt(SessionOf(), "Positionieren auf Datensatz Nummer %d", {recNo}, r);
}

// The same value can lead to different records: RecNo is a place in the shown order when the data
// set is sequenced, while SetRecordNumber takes the table's own number.
void TCvdDataSet::DoSetRecNo(int value) { GotoRecordChecked(value, IsSequenced()); }

void TCvdDataSet::SetRecordNumber(std::int32_t recNo) { GotoRecordChecked(recNo, false); }

std::int32_t TCvdDataSet::GetRecordNumber() {
  CheckActive();
  if (State() == TDataSetState::dsInsert) return 0;
  if (Bof() && Eof()) return -1;
  TRecordBuffer b = GetActiveRecordBuffer();
  return b == nullptr ? -1 : RecordNoOf(b);
}

// For use while calculated fields are worked out, when the record in CalcBuffer need not be the
// active one. In other states the answer is -1.
std::int32_t TCvdDataSet::CalcRecordNumber() const {
  if (State() != TDataSetState::dsCalcFields || CalcBuffer() == nullptr) return -1;
  return RecordNoOf(CalcBuffer());
}

int TCvdDataSet::GetRecordCount() {
  CheckActive();
  // The engine cannot know what the OnFilterRecord handler rejects, so the records are fetched and
  // counted one by one. On a large table this reads the whole view and calls the handler for each
  // record.
  if (Filtered() && OnFilterRecord()) {
    std::int32_t savedRecNo = CvdEng::GetRecordNo(CursorHandle);
    int savedState = PositionState;
    PositionState = 1;
    int count = 0;
    TRecordBuffer temp = AllocRecordBuffer();
    try {
      while (GetRecord(temp, TGetMode::gmNext, true) == TGetResult::grOK) ++count;
    } catch (...) {
      FreeRecordBuffer(temp);
      CvdEng::GotoRecord(CursorHandle, savedRecNo);
      PositionState = savedState;
      throw;
    }
    FreeRecordBuffer(temp);
    // The count has moved the shared cursor to the end. Without restoring number and state, the
    // next fetch would go on from there; the error path does the same.
    CvdEng::GotoRecord(CursorHandle, savedRecNo);
    PositionState = savedState;
    return count;
  }
  return CvdEng::GetRecordCount(CursorHandle);
}

// False, possibly with the buffer untouched, unless the active row is a stored record. The image
// comes from the cursor, not from the active buffer, so unposted changes are missing.
bool TCvdDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != TBookmarkFlag::bfCurrent) return false;
  UpdateCursorPos();
  return CvdEng::GetRecordBuffer(CursorHandle, std::span<std::uint8_t>(buffer, RecordSize)) == 0;
}

// ----------------------------------------------------------------------------
// Editing

void TCvdDataSet::InternalEdit() {
  TRecordBuffer b = ActiveBuffer();
  if (IsStale(b)) db::DatabaseError("This record has been deleted", this);
  // One engine call catches up with the other sessions, locks the record
  // and reads it afresh. Catching up may renumber the records shown (the
  // moves reach the buffers during the call): then the lock is on the old
  // number and the edit starts again at the new one.
  std::vector<std::uint8_t> image(RecordSize);
  // Two attempts allow for one renumbering. If the shown record 50 becomes 12 during the first
  // call, the second locks 12; if it moves again, the edit ends with the deleted message.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Kept for comparison: NotifyRecordMoved may write a new number into b while the engine call
    // runs.
    const std::int32_t recNo = RecordNoOf(b);
    if (recNo < 1) break;
    const std::int32_t r = CvdEng::EditRecordAt(CursorHandle, recNo, image);
    if (r < 0) {
      if (RecordNoOf(b) != recNo) continue;
      // The engine's message is taken before anything else is asked. A
      // number another session has since given to another record, or no
      // record there at all: the record is gone for the user. Else the
      // lock or the read failed.
      try {
        RaiseCorvoDBError(SessionOf(), "Datensatz lesen", r);
      } catch (const db::EDatabaseError&) {
        // Decides which error the user sees: leaving the loop reports a deleted record, rethrowing
        // reports the engine's own failure on a record that still exists.
        if (!CursorOnShownRecord(b)) break;
        throw;
      }
    }
    if (RecordNoOf(b) != recNo || !ShowsRecord(b, image)) {
      // The lock is on a record the user does not see and has to be given back before retrying or
      // giving up.
      CvdEng::CancelEdit(CursorHandle);
      if (RecordNoOf(b) != recNo) continue;
      break;
    }
    PositionState = 0;
    // The buffer is replaced after every check has passed, so a refused edit leaves the row as it
    // was shown.
    ReleaseSlots(b);
    std::memcpy(b, image.data(), RecordSize);
    StoreRecordInfo(b, recNo);
    return;
  }
  db::DatabaseError("This record has been deleted", this);
}

void TCvdDataSet::InternalInsert() {
  TRecordBuffer b = ActiveBuffer();
  // Where Cancel returns to: the record the new one was inserted before.
  cancelReturnNo_ = GetBookmarkFlag(b) == TBookmarkFlag::bfInserted ? RecordNoOf(b) : 0;
  std::int16_t r = 0;
  // CopyRecordNo is set by AppendCopy for the length of its Append. At 0 the engine starts an
  // ordinary new record.
  if (CopyRecordNo >= 1) {
    CvdEng::GotoRecord(CursorHandle, CopyRecordNo);
    r = CvdEng::CopyRecord(CursorHandle);
  } else {
    r = CvdEng::NewRecord(CursorHandle);
  }
  if (r < 0) RaiseCorvoDBErrorFmt(SessionOf(), "Datensatz wird in Datenquelle %s eingef\xFCgt", {Name()}, r);
  ReleaseSlots(b);
  // Reads back what the engine put into the new record, so copied values show at once.
  CvdEng::GetRecordBuffer(CursorHandle, std::span<std::uint8_t>(b, RecordSize));
  SetSequenceNo(b, 0);
  // The number becomes 0, but the bookmark flag is left alone because InternalCancel still asks
  // for it.
  SetRecordNoOf(b, 0);
  SetStale(b, false);
  GetCalcFields(b);
}

// Hands the buffer to the cursor without posting it. Blobs and relations are not part of the image
// and follow through their own calls, so the cursor must already stand on the record.
void TCvdDataSet::WriteRecordToCursor() {
  TRecordBuffer b = ActiveBuffer();
  std::int16_t r = CvdEng::PutRecordBuffer(CursorHandle, std::span<const std::uint8_t>(b, RecordSize));
  if (r < 0) RaiseCorvoDBErrorFmt(SessionOf(), "Schreiben des Datensatzes in Datenmenge %s", {Name()}, r);
  WriteBlobs();
  WriteRelations();
}

// Decides whether InternalPost can use the single call. A blob counts when it was changed; a
// relation column counts even if untouched.
bool TCvdDataSet::WritesBesideImage(TRecordBuffer buffer) {
  for (int i = 0; i < FieldCount(); ++i) {
    db::TField& f = Fields()[i];
    if (f.FieldKind != db::TFieldKind::fkData) continue;
    if (IsBlobModified(f, buffer)) return true;
    if (f.FieldNo() >= 1 && DefOf(f).DataTypeCvd() == TCvdDataType::dtRelation) return true;
  }
  return false;
}

void TCvdDataSet::InternalPost() {
  TRecordBuffer b = ActiveBuffer();
  // The engine puts a posted record into its cursor's marks or takes it
  // out when a filter or the marked view stands on the cursor.
  ForgetMarkCount();
  if (!WritesBesideImage(b)) {
    // The image alone: put and posted in one engine call.
    const bool editing = State() == TDataSetState::dsEdit;
    // Number 0 tells the engine to append; an edit passes the number of its record, so the cursor
    // need not be moved first.
    const std::int16_t r =
        CvdEng::PostRecordAt(CursorHandle, editing ? RecordNoOf(b) : 0, std::span<const std::uint8_t>(b, RecordSize));
    if (r < 0)
      RaiseCorvoDBErrorFmt(SessionOf(),
                           editing ? "Schreiben des Datensatzes in Datenmenge %s"
                                   : "Datensatz wird an Datenquelle %s angef\xFCgt",
                           {Name()}, r);
    if (!editing) cancelReturnNo_ = 0;
    PositionState = 0;
    return;
  }
  if (State() == TDataSetState::dsEdit) {
    TRecordBuffer b = ActiveBuffer();
    // Something may have moved the cursor since the edit began. The image, blobs and relations go
    // to the cursor's record, so it is brought back before anything is written.
    if (CvdEng::GetRecordNo(CursorHandle) != RecordNoOf(b)) {
      std::int32_t g = CvdEng::GotoRecord(CursorHandle, RecordNoOf(b));
      if (g < 0) RaiseCorvoDBErrorFmt(SessionOf(), "Schreiben des Datensatzes in Datenmenge %s", {Name()}, g);
    }
    WriteRecordToCursor();
    std::int16_t r = CvdEng::PostEdit(CursorHandle);
    if (r < 0) RaiseCorvoDBErrorFmt(SessionOf(), "Schreiben des Datensatzes in Datenmenge %s", {Name()}, r);
  } else {
    WriteRecordToCursor();
    std::int16_t r = CvdEng::PostNewRecord(CursorHandle);
    if (r < 0) RaiseCorvoDBErrorFmt(SessionOf(), "Datensatz wird an Datenquelle %s angef\xFCgt", {Name()}, r);
    cancelReturnNo_ = 0;
  }
  PositionState = 0;
}

void TCvdDataSet::InternalCancel() {
  // The cancelled edit leaves the cursor on its record, so PositionState needs no change.
  if (State() == TDataSetState::dsEdit) {
    std::int16_t r = CvdEng::CancelEdit(CursorHandle);
    if (r < 0) RaiseCorvoDBError(SessionOf(), "Cancelling record", r);
    return;
  }
  if (State() != TDataSetState::dsInsert) return;
  TRecordBuffer b = ActiveBuffer();
  CvdEng::PutRecordBuffer(CursorHandle, std::span<const std::uint8_t>(b, RecordSize));
  std::int16_t r = CvdEng::CancelNewRecord(CursorHandle);
  if (r < 0) RaiseCorvoDBError(SessionOf(), "Cancelling Record", r);
  PositionState = 0;
  TBookmarkFlag flag = GetBookmarkFlag(b);
  std::int32_t back = cancelReturnNo_;
  cancelReturnNo_ = 0;
  // Goes back to the record the new one was inserted before, if the engine still reaches that
  // number. After an append, or if the number is gone, the last record is taken; if that fails
  // too, the state becomes after the last.
  if (flag != TBookmarkFlag::bfBOF && flag != TBookmarkFlag::bfEOF && back != 0 &&
      CvdEng::GotoRecord(CursorHandle, back) == back)
    return;
  if (CvdEng::LastRecord(CursorHandle) < 0) PositionState = 2;
}

// Tells whether the stored record is still the one the buffer shows. When true, the cursor stands
// on it, which InternalDelete relies on: DeleteRecord is given no number.
bool TCvdDataSet::CursorOnShownRecord(TRecordBuffer buffer) {
  if (RecordNoOf(buffer) < 1) return false;
  // What other sessions changed becomes visible first, and the record is
  // read afresh rather than from what the cursor read before. Catching up
  // may renumber the shown record, so its number is taken after.
  CvdEng::Resynchronize(CursorHandle, 1);
  const std::int32_t recNo = RecordNoOf(buffer);
  if (CvdEng::GotoRecord(CursorHandle, recNo) != recNo) return false;
  PositionState = 0;
  std::vector<std::uint8_t> image(RecordSize);
  if (CvdEng::GetRecordBuffer(CursorHandle, image) < 0) return false;
  return ShowsRecord(buffer, image);
}

// Compares identity rather than content where it can. With id 7 in both images the record is the
// same even if another session changed its name; without an id a single differing byte makes it
// another record.
bool TCvdDataSet::ShowsRecord(TRecordBuffer buffer, std::span<const std::uint8_t> image) {
  // A record's AutoInc id names it for good, whatever else others changed
  // in it; without one (or without a value) the whole image must match.
  for (int i = 0; i < fieldDefsCvd_.Count(); ++i) {
    const TCvdFieldDef& def = fieldDefsCvd_.Items(i);
    // Skips columns of other kinds and any that would reach past the record image.
    if (def.DataTypeCvd() != TCvdDataType::dtAutoInc || def.RecOffset + def.RecSize > RecordSize) continue;
    const std::uint8_t* shown = buffer + def.RecOffset;
    // An id of nothing but zero bytes is no value and cannot identify the record, so the whole
    // image decides.
    if (std::all_of(shown, shown + def.RecSize, [](std::uint8_t c) { return c == 0; })) break;
    return std::memcmp(image.data() + def.RecOffset, shown, def.RecSize) == 0;
  }
  return std::memcmp(image.data(), buffer, RecordSize) == 0;
}

void TCvdDataSet::InternalDelete() {
  if (!GetCanModify()) db::DatabaseError("Ein schreibgesch\xFCtzte Datenmenge kann nicht ge\xE4ndert werden", this);
  TRecordBuffer b = ActiveBuffer();
  if (IsStale(b)) db::DatabaseError("This record has been deleted", this);
  ForgetMarkCount();
  if (State() == TDataSetState::dsEdit) {
    // The edit holds the record's lock and stands on it.
    CvdEng::CancelEdit(CursorHandle);
  } else if (!CursorOnShownRecord(b)) {
    // Another session deleted or moved the record: its number may now
    // belong to another one, which must not go in its place.
    db::DatabaseError("This record has been deleted", this);
  }
  std::int16_t r = CvdEng::DeleteRecord(CursorHandle);
  if (r < 0) RaiseCorvoDBError(SessionOf(), "Datensatz l\xF6schen", r);
  // With no record left, the scan stands after the last.
  if (CvdEng::GetRecordCount(CursorHandle) == 0) PositionState = 2;
}

// Adds a record straight from a buffer, apart from the edit and insert states. The boolean
// argument is not used.
void TCvdDataSet::InternalAddRecord(TRecordBuffer buffer, bool) {
  ForgetMarkCount();
  std::int16_t r = CvdEng::NewRecord(CursorHandle);
  if (r < 0) RaiseCorvoDBError(SessionOf(), "Datensatz anf\xFCgen", r);
  std::int32_t autoInc = CvdEng::GetAutoIncValue(CursorHandle);
  // The caller's AutoInc values never reach the table: an engine that
  // assigns the value at post finds the column empty.
  std::vector<std::uint8_t> image(buffer, buffer + RecordSize);
  // Empties the AutoInc columns in the copy; the caller's buffer keeps its values.
  for (int i = 0; i < fieldDefsCvd_.Count(); ++i) {
    TCvdFieldDef& def = fieldDefsCvd_.Items(i);
    if (def.DataTypeCvd() == TCvdDataType::dtAutoInc)
      CvdFieldCodec::PutIntegerField(image.data(), def.RecOffset, def.RecSize, true, 0,
                                     static_cast<std::int16_t>(TableLevel), (def.Flags & kCvdFlagNullIndicator) != 0);
  }
  CvdEng::PutRecordBuffer(CursorHandle, image);
  // A positive value, read after NewRecord, is given back once the image with the empty columns is
  // in place. At 0 or less the step is left out.
  if (autoInc > 0) CvdEng::SetAutoIncValue(CursorHandle, autoInc);
  r = CvdEng::PostNewRecord(CursorHandle);
  if (r < 0) {
    // Drops the unfinished record, so a failed add leaves none pending in the cursor.
    CvdEng::CancelNewRecord(CursorHandle);
    RaiseCorvoDBErrorFmt(SessionOf(), "Datensatz anf\xFCgen %s", {Name()}, r);
  }
  PositionState = 0;
}

void TCvdDataSet::InternalRefresh() {
  ForgetMarkCount();
  CvdEng::Resynchronize(CursorHandle, 1);
}

void TCvdDataSet::AppendCopy() {
  // InternalInsert, reached through Append, reads this number. It is the cursor's record, so the
  // cursor has to stand on the one to copy; at 0 the result is an ordinary empty record.
  CopyRecordNo = CvdEng::GetRecordNo(CursorHandle);
  try {
    Append();
  } catch (...) {
    CopyRecordNo = 0;
    throw;
  }
  // The copy counts as changed from the start, so it can be posted even if the user alters
  // nothing.
  MarkModified();
  // Cleared here and on failure alike; a number left behind would turn the next plain insert into
  // a copy.
  CopyRecordNo = 0;
}

void TCvdDataSet::MarkModified() {
  // The platform sets its modified flag on a field change event.
  if (State() != TDataSetState::dsEdit && State() != TDataSetState::dsInsert) return;
  for (int i = 0; i < FieldCount(); ++i)
    if (Fields()[i].FieldKind == db::TFieldKind::fkData) {
      // One event is enough, so the first data field stands for the record. A data set without
      // data fields sends none.
      DataEvent(db::TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(&Fields()[i]));
      return;
    }
}

// For callers that work on the cursor directly: puts it on the active record and hands over
// unposted values. During an insert the cursor is not moved, because it holds the new record and
// would leave it.
void TCvdDataSet::SyncCursor() {
  CheckActive();
  TRecordBuffer b = GetActiveRecordBuffer();
  if (b != nullptr && State() != TDataSetState::dsInsert) InternalSetToRecord(b);
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) WriteRecordToCursor();
}

// Chooses the buffer that field values are read from and written to. A search buffer takes
// precedence while filtering or calculating, key entry has its own buffers, and an empty data set
// answers null.
TRecordBuffer TCvdDataSet::GetActiveRecordBuffer() {
  if (searchBuffer_ != nullptr && (State() == TDataSetState::dsFilter || State() == TDataSetState::dsCalcFields))
    return searchBuffer_;
  switch (State()) {
    case TDataSetState::dsBrowse:
      if (Bof() && Eof() && RecordCountInRing() > 0) InternalInitRecord(ActiveBuffer());
      return IsEmpty() ? nullptr : ActiveBuffer();
    case TDataSetState::dsSetKey:
      return KeyIndex >= 0 && static_cast<size_t>(KeyIndex) < keyBuffers_.size()
                 ? keyBuffers_[static_cast<size_t>(KeyIndex)]
                 : nullptr;
    default: return db::TDataSet::GetActiveRecordBuffer();
  }
}

// Lets the fields write search values into a key buffer instead of a record. The buffers are made
// on first use and live until InternalClose frees them.
void TCvdDataSet::SetKeyMode(int keyIndex, bool clear) {
  CheckBrowseMode();
  KeyIndex = keyIndex;
  while (keyBuffers_.size() < 3) keyBuffers_.push_back(AllocRecordBuffer());
  if (clear) InternalInitRecord(keyBuffers_[0]);
  SetState(TDataSetState::dsSetKey);
  DataEvent(db::TDataEvent::deDataSetChange, 0);
}

void TCvdDataSet::EndKeyMode() {
  // Sent while the state is still dsSetKey, so attached controls can write pending input into the
  // key buffer.
  DataEvent(db::TDataEvent::deCheckBrowseMode, 0);
  SetState(TDataSetState::dsBrowse);
  DataEvent(db::TDataEvent::deDataSetChange, 0);
}

std::unique_ptr<db::TStream> TCvdDataSet::CreateBlobStream(db::TField& field, db::TBlobStreamMode mode) {
  return std::make_unique<TCvdBlobStream>(field, mode);
}

// ----------------------------------------------------------------------------
// Database

TCvdDatabase& TCvdDataSet::GetDatabase() {
  // Looks the database up by name on first use and keeps it. An unknown name is taken as a
  // location, and a temporary database is made for it.
  if (database_ == nullptr) {
    TCvdDatabase* found = FindDatabase(databaseName_);
    if (found == nullptr) {
      found = new TCvdDatabase(nullptr);
      found->SetDatabaseName(databaseName_);
      found->SetLocation(databaseName_);
      found->Temporary = true;
    }
    try {
      found->SetConnected(true);
    } catch (...) {
      // A temporary database without data sets has nobody to free it later. One that other data
      // sets already use must stay.
      if (found->Temporary && found->DataSetCount() == 0) delete found;
      throw;
    }
    // Stored after the connection stands, so a failed attempt leaves no reference and the next
    // call looks it up again.
    database_ = found;
  }
  return *database_;
}

std::string TCvdDataSet::GetDatabaseDirectory() {
  // Before a database is found its name doubles as the directory, just as GetDatabase would use
  // it.
  if (database_ == nullptr) return databaseName_;
  return database_->DatabaseType() == TCvdDatabaseType::dbtSingleFile ? "\\" : database_->Location();
}

void TCvdDataSet::SetDatabaseName(const std::string& name) {
  std::string value = name;
  if (!value.empty() && value.back() == '\\') value.pop_back();
  if (value == databaseName_) return;
  bool wasActive = Active() && !Loading();
  if (wasActive) Close();
  // Forces the next GetDatabase to look up the new name.
  database_ = nullptr;
  databaseName_ = value;
  if (wasActive) Open();
}

std::string TCvdDataSet::Version() const {
  int v = CvdEng::GetEngineVersion();
  return db::Format("%d.%d.%d/%d.%d.%d", {5, v, 21, v / 1000, v % 1000 / 100, v % 10});
}

// ----------------------------------------------------------------------------
// Notifications

void TCvdDataSet::NotifyRecordMoved(std::int32_t newRecNo, std::int32_t oldRecNo) {
  // The engine takes a deleted record off the marks and renumbers a moved one.
  ForgetMarkCount();
  // A negative old number means that no record changed its number, so forgetting the mark count
  // was all there was to do.
  if (oldRecNo < 0 || !Active()) return;
  const bool sequenced = IsSequenced();
  // The upper bound is included on purpose: there is one buffer more than BufferCount, and its
  // number has to follow as well.
  for (int i = 0; i <= BufferCount(); ++i) {
    TRecordBuffer b = Buffers(i);
    if (b == nullptr) continue;
    // If record 50 takes the place of deleted record 12, a buffer showing 12 becomes stale and one
    // showing 50 becomes 12. The new number is tested first, in one chain, so a buffer just
    // renumbered to 12 is not marked stale too.
    if (RecordNoOf(b) == newRecNo) {
      SetStale(b, true);
    } else if (RecordNoOf(b) == oldRecNo) {
      SetRecordNoOf(b, newRecNo);
      // Without a sequence the record number is the sequence number and has to change with it.
      if (!sequenced) SetSequenceNo(b, newRecNo);
    }
  }
}

}  // namespace cvd::data
