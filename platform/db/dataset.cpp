// TDataSet: the state machine and the buffer ring (see dataset.h).
//
//   names          — state and event names for messages and logs
//   life           — construction, Open, Close, fields
//   ring           — buffers, fetching next and prior, Resync, MoveBy
//   editing        — Edit, Insert/Append, Post, Cancel, Delete
//   field data     — the checked write path, conversions, calculated fields
//   bookmarks, searches, filters, controls and data events
#include "platform/db/dataset.h"

#include <algorithm>
#include <cstring>

#include "platform/db/data_link.h"

namespace cvd::db {
namespace {

// dsSetKey counts as editing because key values are entered through the same field write path.
bool InEditModes(TDataSetState s) {
  return s == TDataSetState::dsEdit || s == TDataSetState::dsInsert || s == TDataSetState::dsSetKey;
}

// Holds a temporary state for a scope.
class TTempState {
 public:
  // The enter method returns the state it replaced, and the destructor hands that to the leave
  // method. Nested scopes therefore unwind one by one, also when a handler throws.
  TTempState(TDataSet& dataSet, TDataSetState state,
             TDataSetState (TDataSet::*enter)(TDataSetState), void (TDataSet::*leave)(TDataSetState))
      : dataSet_(dataSet), leave_(leave), saved_((dataSet.*enter)(state)) {}
  ~TTempState() { (dataSet_.*leave_)(saved_); }

 private:
  TDataSet& dataSet_;
  void (TDataSet::*leave_)(TDataSetState);
  TDataSetState saved_;
};

}  // namespace

// ----------------------------------------------------------------------------
// Names

const char* DataEventName(TDataEvent event) {
  // The enum value is the index, so the names must stay in the order of TDataEvent.
  static const char* const kNames[] = {"deFieldChange",    "deRecordChange", "deDataSetChange", "deDataSetScroll",
                                       "deLayoutChange",   "deUpdateRecord", "deUpdateState",   "deCheckBrowseMode",
                                       "dePropertyChange", "deFocusControl"};
  return kNames[static_cast<int>(event)];
}

// ----------------------------------------------------------------------------
// Life

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {
  fieldDefs_.OnUpdate = [this] { InternalInitFieldDefs(); };
}

TDataSet::~TDataSet() {
  MarkDestroying();
  // A subclass closes in its own destructor while its hooks still exist;
  // here only what is left of the links is cut.
  for (TDataSource* source : std::vector<TDataSource*>(dataSources_)) source->SetDataSet(nullptr);
  for (TField* f : fields_.fields_) f->dataSet_ = nullptr;
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset", this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset", this);
}

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseError("Cannot modify a read-only dataset", this);
}

void TDataSet::Open() {
  if (Active()) return;
  if (BeforeOpen) BeforeOpen(*this);
  bool cursorOpened = false;
  try {
    // Without persistent data fields the definitions make them; persistent
    // calculated fields alone do not stop that.
    defaultFields_ = std::none_of(fields_.fields_.begin(), fields_.fields_.end(),
                                  [](TField* f) { return f->FieldKind == TFieldKind::fkData; });
    // A subclass may make record buffers while it opens, before the fields
    // are bound: they get the calculated fields' area already (binding
    // comes to the same size).
    calcFieldsSize_ = 0;
    // Each calculated or lookup field takes its data size plus one byte: sizes 4 and 8 give 5 + 9
    // = 14. The sum must match the one BindFields makes, since buffers made before and after
    // binding share one layout.
    for (TField* f : fields_.fields_)
      if (f->FieldKind != TFieldKind::fkData && f->FieldKind != TFieldKind::fkInternalCalc)
        calcFieldsSize_ += 1 + f->DataSize();
    InternalOpen();
    cursorOpened = true;
    // A subclass that did not create and bind its fields gets it done here.
    fieldDefs_.Update();
    if (defaultFields_) CreateFields();
    BindFields(true);
    UpdateBufferCount();
    GetNextRecords();
    // The ring starts at the first record, so bof_ is set by hand after the fetch cleared it. eof_
    // is true only for an empty result, even if the fetch already reached the last record.
    bof_ = true;
    eof_ = recordCount_ == 0;
  } catch (...) {
    // Undoes a partial opening. InternalClose runs only if InternalOpen had finished, and an error
    // from it is swallowed so that the caller gets the original exception.
    FreeBuffers();
    if (cursorOpened && IsCursorOpen()) {
      try {
        InternalClose();
      } catch (...) {
      }
    }
    BindFields(false);
    if (defaultFields_) {
      // Fields made by CreateFields are destroyed and the list is rebuilt from the remaining owned
      // ones, so the next Open again decides afresh whether to make default fields.
      std::erase_if(ownedFields_, [](const std::unique_ptr<TField>& f) { return f->createdByDefault_; });
      fields_.fields_.clear();
      for (auto& f : ownedFields_) fields_.fields_.push_back(f.get());
      defaultFields_ = false;
    }
    fieldDefs_.Updated = false;
    throw;
  }
  // The state changes only after everything above succeeded. This is where the links become
  // active, so a failed Open never shows them a half-open data set.
  SetState(TDataSetState::dsBrowse);
  if (AfterOpen) AfterOpen(*this);
  if (!IsEmpty()) DoAfterScroll();
}

void TDataSet::Close() {
  if (!Active()) return;
  if (BeforeClose) BeforeClose(*this);
  InternalClose();
  // The buffers go after the cursor is closed, whereas a failed Open frees them before closing it.
  // FreeRecordBuffer must therefore work in both situations.
  FreeBuffers();
  BindFields(false);
  if (defaultFields_) {
    // Default fields go; fields added by the user stay.
    std::erase_if(ownedFields_, [](const std::unique_ptr<TField>& f) { return f->createdByDefault_; });
    fields_.fields_.clear();
    for (auto& f : ownedFields_) fields_.fields_.push_back(f.get());
    defaultFields_ = false;
  }
  fieldDefs_.Updated = false;
  SetState(TDataSetState::dsInactive);
  if (AfterClose) AfterClose(*this);
}

TField& TDataSet::AddField(std::unique_ptr<TField> field) {
  // Binding and the size of the calculated area are settled during Open, so a field cannot join
  // later. The checks come before the pointer is stored; when one throws, the field is destroyed
  // with its unique_ptr.
  CheckInactive();
  if (field->FieldName.empty()) DatabaseError("Field name missing", this);
  if (fields_.FindField(field->FieldName) != nullptr)
    DatabaseErrorFmt("Duplicate field name '%s'", {field->FieldName}, this);
  field->dataSet_ = this;
  fields_.fields_.push_back(field.get());
  ownedFields_.push_back(std::move(field));
  return *ownedFields_.back();
}

void TDataSet::CreateFields() {
  // With a persistent calculated field C and the definitions A and B, inserting at 0 and then at 1
  // gives A, B, C.
  int place = 0;  // default fields come first, in the order of their definitions
  for (int i = 0; i < fieldDefs_.Count(); ++i) {
    const TFieldDef& def = fieldDefs_.Items(i);
    // A definition whose name is already taken by a persistent field keeps that field.
    if (fields_.FindField(def.Name) != nullptr) continue;
    std::unique_ptr<TField> field = CreateFieldOf(def.DataType);
    field->FieldName = def.Name;
    field->Size = def.Size;
    if (auto* f = dynamic_cast<TFloatField*>(field.get()); f != nullptr && def.Precision > 0)
      f->Precision = def.Precision;
    field->Required = def.Required();
    field->ReadOnly = (def.Attributes & faReadonly) != 0;
    if (def.InternalCalcField) field->FieldKind = TFieldKind::fkInternalCalc;
    // By this mark Close and a failed Open tell these fields from those the user added.
    field->createdByDefault_ = true;
    field->dataSet_ = this;
    fields_.fields_.insert(fields_.fields_.begin() + place++, field.get());
    ownedFields_.push_back(std::move(field));
  }
}

// Binding ties data fields to their definitions by name and lays out the calculated ones behind
// each other. Unbinding only resets the numbers of the data fields and the size of the area.
void TDataSet::BindFields(bool binding) {
  calcFieldsSize_ = 0;
  int calcNo = 0;
  for (TField* field : fields_.fields_) {
    if (!binding) {
      if (field->FieldKind == TFieldKind::fkData || field->FieldKind == TFieldKind::fkInternalCalc)
        field->fieldNo_ = 0;
      continue;
    }
    if (field->FieldKind == TFieldKind::fkData || field->FieldKind == TFieldKind::fkInternalCalc) {
      TFieldDef& def = fieldDefs_.Find(field->FieldName);
      bool sameClass = def.DataType == field->DataType() ||
                       (def.DataType == TFieldType::ftGraphic && field->DataType() == TFieldType::ftBlob);
      if (!sameClass)
        DatabaseErrorFmt("Type mismatch for field '%s', expecting: %s actual: %s",
                         {field->DisplayName(), FieldTypeName(field->DataType()), FieldTypeName(def.DataType)}, this);
      field->fieldNo_ = def.FieldNo;
      // A different size is an error only for strings, wide strings and GUIDs; other types with a
      // different size are accepted as they are.
      if (field->Size != def.Size && field->DataType() != TFieldType::ftFloat && !IsBlobType(def.DataType)) {
        if (field->DataType() == TFieldType::ftString || field->DataType() == TFieldType::ftWideString ||
            field->DataType() == TFieldType::ftGuid)
          DatabaseErrorFmt("Size mismatch for field '%s', expecting: %d actual: %d",
                           {field->DisplayName(), field->Size, def.Size}, this);
      }
    } else {
      if (field->Lookup()) {
        if (field->LookupDataSet == nullptr || field->KeyFields.empty() || field->LookupKeyFields.empty() ||
            field->LookupResultField.empty())
          DatabaseErrorFmt("Lookup information for field '%s' is incomplete", {field->DisplayName()}, this);
        // Calculating a lookup runs a search on the other data set, which cannot be the one busy
        // calculating.
        if (field->LookupDataSet == this) DatabaseError("Circular datalinks are not allowed", this);
      }
      // Calculated fields get negative numbers, apart from the definitions' own. With sizes 4 and
      // 8 the first has number -1 and offset 0, the second -2 and offset 5.
      field->fieldNo_ = -(++calcNo);
      field->offset_ = calcFieldsSize_;
      calcFieldsSize_ += 1 + field->DataSize();
    }
  }
}

// ----------------------------------------------------------------------------
// Ring

void TDataSet::UpdateBufferCount() {
  // The ring serves the most demanding link: links asking for 10 and 5 give 10, and no link at all
  // gives 1. A closed cursor has no ring to size; Open calls this again.
  if (!IsCursorOpen()) return;
  int wanted = 1;
  for (TDataSource* source : dataSources_)
    for (TDataLink* link : source->dataLinks_) wanted = std::max(wanted, link->BufferCount());
  SetBufferCount(wanted);
}

// buffers_ holds one more buffer than bufferCount_. A record is read into the buffer behind the
// last one and then moved into place, so this spare must exist even when the ring is full.
void TDataSet::SetBufferCount(int value) {
  if (value == bufferCount_ && !buffers_.empty()) return;
  if (buffers_.empty()) {
    // The first sizing, at open: every buffer plus the temporary one.
    buffers_.reserve(static_cast<size_t>(value) + 1);
    for (int i = 0; i <= value; ++i) buffers_.push_back(AllocRecordBuffer());
    bufferCount_ = value;
    return;
  }
  if (value > bufferCount_) {
    for (int i = bufferCount_; i < value; ++i) buffers_.push_back(AllocRecordBuffer());
    bufferCount_ = value;
    // Following records fill the new room first, and preceding ones take what is left.
    int added = GetNextRecords();
    (void)added;
    // Preceding records push the contents back, so the windows move along by the same number and
    // keep showing the same records.
    int before = GetPriorRecords();
    for (TDataSource* source : dataSources_)
      for (TDataLink* link : source->dataLinks_) link->firstRecord_ += before;
  } else {
    // Drop records before the active one first, so the active record stays.
    int drop = std::max(0, activeRecord_ - (value - 1));
    // Shrinking to 5 with active record 7 drops 3: each turn sends the first buffer to the very
    // end, and the active record arrives at 4, the last slot. Ten records become 7 and are then
    // cut to 5.
    for (int i = 0; i < drop; ++i) MoveBuffer(0, bufferCount_);
    activeRecord_ -= drop;
    recordCount_ -= drop;
    // If the record the cursor stood on was dropped, -1 makes the next SetCurrentRecord position
    // the cursor again.
    if (currentRecord_ >= 0) currentRecord_ = currentRecord_ - drop >= 0 ? currentRecord_ - drop : -1;
    if (recordCount_ > value) recordCount_ = value;
    if (currentRecord_ >= value) currentRecord_ = -1;
    // The dropped buffers are at the end by now, so freeing from the back leaves the kept records
    // and one spare.
    while (static_cast<int>(buffers_.size()) > value + 1) {
      FreeRecordBuffer(buffers_.back());
      buffers_.pop_back();
    }
    bufferCount_ = value;
    for (TDataSource* source : dataSources_)
      for (TDataLink* link : source->dataLinks_) link->firstRecord_ = std::max(0, link->firstRecord_ - drop);
  }
}

void TDataSet::FreeBuffers() {
  for (TRecordBuffer& b : buffers_)
    if (b != nullptr) FreeRecordBuffer(b);
  buffers_.clear();
  bufferCount_ = 0;
  ClearBuffers();
}

// Resets only the counters; the buffers stay allocated for the next fetch. An empty ring is at
// both ends at once, which IsConsistent also requires, and -1 marks the cursor's place as unknown.
void TDataSet::ClearBuffers() {
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = true;
  eof_ = true;
}

// Expects the one record in buffer 0 and the cursor on it. It clears both end flags, so callers
// that want one set do so afterwards.
void TDataSet::ActivateBuffers() {
  recordCount_ = 1;
  activeRecord_ = 0;
  currentRecord_ = 0;
  bof_ = false;
  eof_ = false;
}

// Moves one pointer and shifts those between by one place; no record is copied. In [A B C D],
// moving 0 to 3 gives [B C D A], and moving 3 to 0 gives [D A B C].
void TDataSet::MoveBuffer(int from, int to) {
  if (from == to) return;
  TRecordBuffer b = buffers_[from];
  if (from < to)
    std::move(buffers_.begin() + from + 1, buffers_.begin() + to + 1, buffers_.begin() + from);
  else
    std::move_backward(buffers_.begin() + to, buffers_.begin() + from, buffers_.begin() + from + 1);
  buffers_[to] = b;
}

// Brings the source's cursor to the record in the given buffer, unless currentRecord_ says it is
// there already. Buffers flagged bfBOF or bfEOF have no record to go to, so the cursor goes to
// that end. The index is stored last, so a failed move is not taken for done.
void TDataSet::SetCurrentRecord(int index) {
  if (currentRecord_ == index) return;
  TRecordBuffer b = buffers_[index];
  switch (GetBookmarkFlag(b)) {
    case TBookmarkFlag::bfCurrent:
    case TBookmarkFlag::bfInserted: InternalSetToRecord(b); break;
    case TBookmarkFlag::bfBOF: InternalFirst(); break;
    case TBookmarkFlag::bfEOF: InternalLast(); break;
  }
  currentRecord_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

// Reads into the buffer behind the last record and then takes it in. With room the count grows; a
// full ring [A B C] becomes [B C D], and A's buffer is the new spare. activeRecord_ stays as it
// is, so the caller has to adjust it.
bool TDataSet::GetNextRecord() {
  TGetMode mode = TGetMode::gmNext;
  if (recordCount_ > 0) {
    SetCurrentRecord(recordCount_ - 1);
    // The cursor of an insert stands on the record the new one goes before.
    if (state_ == TDataSetState::dsInsert && currentRecord_ == activeRecord_ &&
        GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent)
      mode = TGetMode::gmCurrent;
  }
  bool ok = GetRecord(buffers_[recordCount_], mode, true) == TGetResult::grOK;
  if (!ok) {
    // A failed read may have moved the cursor off the last record, so its cached place no longer
    // holds.
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else if (recordCount_ < bufferCount_) {
    ++recordCount_;
  } else {
    MoveBuffer(0, recordCount_);
  }
  currentRecord_ = recordCount_ - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (recordCount_ > 0) SetCurrentRecord(0);
  bool ok = GetRecord(buffers_[recordCount_], TGetMode::gmPrior, true) == TGetResult::grOK;
  if (!ok) {
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else {
    // The new record goes to the front. With room, activeRecord_ grows too and still means the
    // same record. In a full ring the last record falls into the spare place and the unchanged
    // index now means the record before.
    MoveBuffer(recordCount_, 0);
    if (recordCount_ < bufferCount_) {
      ++recordCount_;
      ++activeRecord_;
    }
  }
  currentRecord_ = 0;
  return true;
}

// Stops at the first read that is not grOK. The first n buffers are then filled, and callers take
// a short count as the sign that the cursor has run off the end.
int TDataSet::GetRecords(std::span<TRecordBuffer> buffers, TGetMode mode, bool doCheck) {
  int n = 0;
  for (TRecordBuffer buffer : buffers) {
    if (GetRecord(buffer, mode, doCheck) != TGetResult::grOK) break;
    ++n;
  }
  return n;
}

int TDataSet::GetNextRecords() {
  int n = 0;
  // An insert's neighbour comes one at a time (see GetNextRecord).
  if (state_ == TDataSetState::dsInsert) {
    while (recordCount_ < bufferCount_ && GetNextRecord()) ++n;
    return n;
  }
  if (recordCount_ >= bufferCount_) return 0;
  if (recordCount_ > 0) SetCurrentRecord(recordCount_ - 1);
  // The buffers past the last record are free while the ring is not full:
  // they fill in one step.
  const int wanted = bufferCount_ - recordCount_;
  // The span ends before the spare, so this only fills free room and never scrolls the ring.
  n = GetRecords(std::span<TRecordBuffer>(buffers_.data() + recordCount_, static_cast<size_t>(wanted)),
                 TGetMode::gmNext, true);
  if (n > 0) {
    const int before = recordCount_;
    // ActivateBuffers sets the count to 1, so the real count is computed from before on the next
    // line: 0 + 5 records is 5.
    if (before == 0) ActivateBuffers();
    recordCount_ = before + n;
    currentRecord_ = recordCount_ - 1;
  }
  // After a short read the cursor is past the last record, which overrides the place noted just
  // above.
  if (n < wanted) CursorPosChanged();
  return n;
}

int TDataSet::GetPriorRecords() { return GetPriorRecords(bufferCount_); }

int TDataSet::GetPriorRecords(int count) {
  int n = 0;
  // An insert's neighbours and an empty ring come one at a time.
  if (state_ == TDataSetState::dsInsert || recordCount_ == 0) {
    while (n < count && recordCount_ < bufferCount_ && GetPriorRecord()) ++n;
    return n;
  }
  // Limited to the free room, so fetching backwards here never pushes out a record at the end of
  // the ring.
  const int wanted = std::min(count, bufferCount_ - recordCount_);
  if (wanted <= 0) return 0;
  SetCurrentRecord(0);
  // The free buffers after the last record fill in one step, the nearest
  // record first; they then go before the first one, the farthest first.
  const auto first = buffers_.begin() + recordCount_;
  n = GetRecords(std::span<TRecordBuffer>(buffers_.data() + recordCount_, static_cast<size_t>(wanted)),
                 TGetMode::gmPrior, true);
  if (n > 0) {
    // With C and D in a ring of 4, the read gives [C D B A]. The rotation makes it [B A C D] and
    // the reversal of the first two [A B C D]; an active index of 0 becomes 2 and still means C.
    std::rotate(buffers_.begin(), first, first + n);
    std::reverse(buffers_.begin(), buffers_.begin() + n);
    recordCount_ += n;
    activeRecord_ += n;
    currentRecord_ = 0;
  }
  if (n < wanted) CursorPosChanged();
  return n;
}

// Rebuilds the ring around the record under the cursor. With rmExact that record must still exist.
// Otherwise the next one and then the previous one may take its place, and the ring ends up empty
// when there is none.
void TDataSet::Resync(unsigned mode) {
  CheckActive();
  TRecordBuffer spare = buffers_[recordCount_];
  if (mode & rmExact) {
    CursorPosChanged();
    if (GetRecord(spare, TGetMode::gmCurrent, true) != TGetResult::grOK) DatabaseError("Record not found", this);
  } else if (GetRecord(spare, TGetMode::gmCurrent, false) != TGetResult::grOK &&
             GetRecord(spare, TGetMode::gmNext, false) != TGetResult::grOK &&
             GetRecord(spare, TGetMode::gmPrior, false) != TGetResult::grOK) {
    ClearBuffers();
    DataEvent(TDataEvent::deDataSetChange, 0);
    return;
  }
  // The number of records wanted before the active one: its old row, so a grid keeps its place, or
  // the middle with rmCenter, which is 4 for a ring of 10.
  int count = (mode & rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
  MoveBuffer(recordCount_, 0);
  ActivateBuffers();
  struct TNotify {
    TDataSet& ds;
    // Sent from the destructor, so the links hear of the new ring even when a fetch below throws.
    ~TNotify() { ds.DataEvent(TDataEvent::deDataSetChange, 0); }
  } notify{*this};
  GetPriorRecords(count);
  GetNextRecords();
  // Uses room left at the end of the data. In a ring of 5 with old row 2 and one record following,
  // the calls bring 2 and 1 records; this one adds another in front and the active row becomes 3.
  GetPriorRecords();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  // Listeners are told before this data set finishes its own edit; through this event a master
  // link brings its detail to browse mode first.
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  switch (state_) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      // Lets the controls hand over pending input before modified_ is looked at; without it, typed
      // text would be cancelled as no change. An edit with no change is cancelled rather than
      // posted.
      UpdateRecord();
      if (modified_)
        Post();
      else
        Cancel();
      break;
    case TDataSetState::dsSetKey: Post(); break;
    default: break;
  }
}

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  {
    struct TDone {
      TDataSet& ds;
      ~TDone() {
        // Set after the fetch, because ActivateBuffers clears bof_. The destructor does it also
        // when the fetch throws, and the links are then told in either case.
        ds.bof_ = true;
        ds.DataEvent(TDataEvent::deDataSetChange, 0);
      }
    } done{*this};
    // The cursor goes in front of the first record, so the fetch forward begins with it and leaves
    // it active at index 0.
    InternalFirst();
    GetNextRecords();
    eof_ = recordCount_ == 0;
  }
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  {
    struct TDone {
      TDataSet& ds;
      ~TDone() {
        ds.eof_ = true;
        ds.DataEvent(TDataEvent::deDataSetChange, 0);
      }
    } done{*this};
    InternalLast();
    // Fetching backwards from the end keeps the last record active: a full ring of 3 ends with
    // active index 2.
    GetPriorRecords();
    bof_ = recordCount_ == 0;
  }
  DoAfterScroll();
}

// Returns the signed number of records really moved, which is less than asked at an end. An end
// flag is set only when a step beyond the end fails, so landing exactly on the last record leaves
// eof_ false.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  DoBeforeScroll();
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = eof_ = false;
    int shift = 0;  // how far the ring's contents moved, for the links
    {
      struct TDone {
        TDataSet& ds;
        int& shift;
        ~TDone() { ds.DataEvent(TDataEvent::deDataSetScroll, shift); }
      } done{*this, shift};
      while (distance > 0) {
        if (activeRecord_ < recordCount_ - 1) {
          ++activeRecord_;
        } else {
          bool full = recordCount_ == bufferCount_;
          if (!GetNextRecord()) {
            eof_ = true;
            break;
          }
          // In a full ring the contents slide under a fixed row. From row 4 of a full ring of 5,
          // three steps leave the row at 4, give a shift of -3 and return 3. With room left, the
          // row advances instead.
          if (full)
            --shift;
          else
            ++activeRecord_;
        }
        --distance;
        ++moved;
      }
      while (distance < 0) {
        if (activeRecord_ > 0) {
          --activeRecord_;
        } else {
          bool full = recordCount_ == bufferCount_;
          if (!GetPriorRecord()) {
            bof_ = true;
            break;
          }
          // A record added in front always moves the contents back by one. With room,
          // GetPriorRecord also raised activeRecord_, and the next line takes it back to the new
          // record at 0.
          ++shift;
          if (!full) --activeRecord_;
        }
        ++distance;
        --moved;
      }
    }
  }
  DoAfterScroll();
  return moved;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  if (BeforeRefresh) BeforeRefresh(*this);
  // Puts the cursor on the active record first, so the refresh and the Resync after it work from
  // that place.
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
  if (AfterRefresh) AfterRefresh(*this);
}

// Checks the ring's rules: one spare buffer, an active index inside the records or 0 when empty, a
// cursor index of -1 or inside, and both end flags set on an empty ring.
bool TDataSet::IsConsistent() const {
  if (!Active()) return buffers_.empty() && recordCount_ == 0;
  if (static_cast<int>(buffers_.size()) != bufferCount_ + 1 || bufferCount_ < 1) return false;
  if (recordCount_ < 0 || recordCount_ > bufferCount_) return false;
  if (recordCount_ == 0 ? activeRecord_ != 0 : activeRecord_ >= recordCount_) return false;
  if (currentRecord_ < -1 || currentRecord_ >= std::max(recordCount_, 1)) return false;
  if (recordCount_ == 0 && !(bof_ && eof_)) return false;
  return true;
}

// ----------------------------------------------------------------------------
// Editing

void TDataSet::CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent) {
  // Runs the operation until it succeeds or the error handler gives up. An action other than
  // daFail or daAbort goes round again; without a handler daFail stands and the error is rethrown.
  // Exceptions that are not EDatabaseError are not offered to the handler.
  for (;;) {
    try {
      if (ChangesPlaceCursor()) {
        operation();
        // Such a source places the cursor itself during the operation, so it is taken to stand on
        // the active record afterwards without another move.
        if (recordCount_ > 0) currentRecord_ = activeRecord_;
        return;
      }
      UpdateCursorPos();
      operation();
      return;
    } catch (EDatabaseError& e) {
      // Where a failed operation left the cursor is unknown.
      if (ChangesPlaceCursor()) CursorPosChanged();
      TDataAction action = TDataAction::daFail;
      if (errorEvent) errorEvent(*this, e, action);
      if (action == TDataAction::daFail) throw;
      if (action == TDataAction::daAbort) Abort();
    } catch (...) {
      if (ChangesPlaceCursor()) CursorPosChanged();
      throw;
    }
  }
}

void TDataSet::Edit() {
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
  CheckActive();
  // There is no record to edit in an empty data set, so editing starts a new one.
  if (recordCount_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  // A handler that throws here stops the edit before the source has been touched.
  if (BeforeEdit) BeforeEdit(*this);
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(TDataSetState::dsEdit);
  // Follows the state event, so the links reload the record when they already know that it is
  // being edited.
  DataEvent(TDataEvent::deRecordChange, 0);
  if (AfterEdit) AfterEdit(*this);
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  // The usual flag of a new record; Insert into an empty ring and Append replace it with the flag
  // of an end.
  SetBookmarkFlag(buffer, TBookmarkFlag::bfInserted);
}

void TDataSet::BeginInsertAppend() {
  // A pending edit is finished and the right to modify checked before the ring changes, so an
  // exception here needs no repair.
  CheckBrowseMode();
  CheckCanModify();
  if (BeforeInsert) BeforeInsert(*this);
  DoBeforeScroll();
}

void TDataSet::RestoreRingAt(const TBookmark& bookmark) {
  // Puts the ring back around the record that was active before a failed
  // insert; the failure may have left the cursor anywhere.
  if (bookmark.empty()) {
    // No bookmark means the ring was empty or its active record had none, so it starts again at
    // the first record.
    ClearBuffers();
    InternalFirst();
    GetNextRecords();
    eof_ = recordCount_ == 0;
    DataEvent(TDataEvent::deDataSetChange, 0);
    return;
  }
  InternalGotoBookmark(bookmark);
  Resync(0);
}

void TDataSet::EndInsertAppend(const TBookmark& restoreAt) {
  SetState(TDataSetState::dsInsert);
  try {
    if (OnNewRecord) OnNewRecord(*this);
  } catch (...) {
    // The new record never existed: the source forgets it, the ring goes
    // back to where it was.
    UpdateCursorPos();
    InternalCancel();
    SetState(TDataSetState::dsBrowse);
    RestoreRingAt(restoreAt);
    throw;
  }
  // Values set by OnNewRecord do not count as changes. A new record the user never touches is thus
  // cancelled by CheckBrowseMode instead of posted.
  modified_ = false;
  DataEvent(TDataEvent::deDataSetChange, 0);
  if (AfterInsert) AfterInsert(*this);
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  TBookmark oldCurrent = GetBookmark();
  int savedCount = recordCount_, savedActive = activeRecord_;
  // The spare buffer takes the active slot and the rest moves back: [A B C] with B active becomes
  // [A new B C]. In a full ring of 3 the count stays 3 and C lands in the spare place.
  MoveBuffer(recordCount_, activeRecord_);
  TRecordBuffer buffer = buffers_[activeRecord_];
  try {
    InitRecord(buffer);
    // In a filled ring the new record carries the bookmark of the one it goes before, so moving
    // the cursor to it finds that neighbour. An empty ring has no neighbour, and the flag sends
    // the cursor to the start.
    if (recordCount_ == 0)
      SetBookmarkFlag(buffer, TBookmarkFlag::bfBOF);
    else
      SetBookmarkData(buffer, oldCurrent);
    if (recordCount_ < bufferCount_) ++recordCount_;
    // The buffer at the active slot now stands for the new record; the
    // cursor is to be found again before it is used.
    CursorPosChanged();
    InternalInsert();
  } catch (...) {
    recordCount_ = savedCount;
    activeRecord_ = savedActive;
    // The same move the other way round, made with the saved indexes, puts the buffers back in
    // their former order before the ring is fetched again.
    MoveBuffer(activeRecord_, recordCount_);
    CursorPosChanged();
    RestoreRingAt(oldCurrent);
    throw;
  }
  EndInsertAppend(oldCurrent);
}

void TDataSet::Append() {
  BeginInsertAppend();
  TBookmark oldCurrent = GetBookmark();
  try {
    ClearBuffers();
    TRecordBuffer buffer = buffers_[0];
    InitRecord(buffer);
    // For this flag SetCurrentRecord calls InternalLast, so GetPriorRecords below fetches the last
    // records in front of the new one. In a ring of 5 the new record ends up at row 4.
    SetBookmarkFlag(buffer, TBookmarkFlag::bfEOF);
    recordCount_ = 1;
    bof_ = false;
    GetPriorRecords();
    InternalInsert();
  } catch (...) {
    RestoreRingAt(oldCurrent);
    throw;
  }
  EndInsertAppend(oldCurrent);
}

// Fields the user cannot fill are exempt: read-only ones, and auto-increment ones that the source
// numbers.
void TDataSet::CheckRequiredFields() {
  for (TField* f : fields_.fields_)
    if (f->Required && !f->ReadOnly && f->FieldKind == TFieldKind::fkData &&
        f->DataType() != TFieldType::ftAutoInc && f->IsNull())
      DatabaseErrorFmt("Field '%s' must have a value", {f->DisplayName()}, this);
}

void TDataSet::Post() {
  // Raises an error outside the edit modes, so Post while browsing fails here. In dsSetKey it
  // collects the input, and only the state changes afterwards.
  UpdateRecord();
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) {
    if (state_ == TDataSetState::dsSetKey) SetState(TDataSetState::dsBrowse);
    return;
  }
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  if (BeforePost) BeforePost(*this);
  CheckOperation(
      [this] {
        // Checked inside the operation, so a missing value also goes to OnPostError, and a retry
        // after the handler filled it in checks again.
        CheckRequiredFields();
        InternalPost();
      },
      OnPostError);
  SetState(TDataSetState::dsBrowse);
  // The posted record may now sort elsewhere or be gone from view; the ring is rebuilt around it
  // or its nearest neighbour.
  Resync(0);
  if (AfterPost) AfterPost(*this);
}

void TDataSet::Cancel() {
  if (state_ == TDataSetState::dsSetKey) {
    SetState(TDataSetState::dsBrowse);
    DataEvent(TDataEvent::deDataSetChange, 0);
    return;
  }
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  if (BeforeCancel) BeforeCancel(*this);
  // Noted before the state changes. Giving up a new record makes another one active, which is a
  // scroll; cancelling an edit stays where it is.
  bool scrolls = state_ == TDataSetState::dsInsert;
  if (scrolls) DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  SetState(TDataSetState::dsBrowse);
  Resync(0);
  if (AfterCancel) AfterCancel(*this);
  if (scrolls) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  // A new record is not in the source yet, so deleting it means cancelling it.
  if (state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsSetKey) {
    Cancel();
    return;
  }
  if (recordCount_ == 0) DatabaseError("Cannot perform this operation on an empty dataset", this);
  CheckCanModify();
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  if (BeforeDelete) BeforeDelete(*this);
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  SetState(TDataSetState::dsBrowse);
  // The cursor's record is gone, so Resync takes the following one, or the previous one at the
  // end. With neither left, the ring is empty.
  Resync(0);
  if (AfterDelete) AfterDelete(*this);
  DoAfterScroll();
}

void TDataSet::AppendRecord(const std::vector<TVariant>& values) {
  Append();
  try {
    // An empty value leaves the field as OnNewRecord set it, and values beyond the last field are
    // ignored.
    for (size_t i = 0; i < values.size() && i < static_cast<size_t>(fields_.Count()); ++i)
      if (!values[i].IsEmpty()) fields_[static_cast<int>(i)].SetValue(values[i]);
    Post();
  } catch (...) {
    // Cancels only while the record is still new; an exception from AfterPost comes when it is
    // already stored.
    if (state_ == TDataSetState::dsInsert) Cancel();
    throw;
  }
}

void TDataSet::InternalAddRecord(TRecordBuffer, bool) { DatabaseError("Adding whole records is not supported", this); }

void TDataSet::UpdateRecord() {
  if (!InEditModes(state_)) DatabaseError("Dataset not in edit or insert mode", this);
  DataEvent(TDataEvent::deUpdateRecord, 0);
}

void TDataSet::SetState(TDataSetState value) {
  if (state_ == value) return;
  state_ = value;
  // Each real change of state starts unmodified, and this comes before the event so that listeners
  // see the cleared flag.
  modified_ = false;
  DataEvent(TDataEvent::deUpdateState, 0);
}

TDataSetState TDataSet::SetTempState(TDataSetState value) {
  TDataSetState old = state_;
  state_ = value;
  // A temporary state sends no event, and DataEvent stays silent while the depth is above 0. It is
  // a counter because such states nest, as when a calculation runs inside another.
  ++tempDepth_;
  return old;
}

void TDataSet::RestoreState(TDataSetState value) {
  state_ = value;
  --tempDepth_;
}

// ----------------------------------------------------------------------------
// Field data

TRecordBuffer TDataSet::GetActiveRecordBuffer() {
  // Decides which record the fields read. During a calculation or a filter it is the record being
  // worked on, often not the active one, and handlers need no special access for that. Null means
  // there is no record to read.
  switch (state_) {
    case TDataSetState::dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert: return ActiveBuffer();
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsInternalCalc: return calcBuffer_;
    case TDataSetState::dsFilter: return filterBuffer_;
    default: return nullptr;
  }
}

bool TDataSet::GetFieldData(TField& field, void* buffer, bool nativeFormat) {
  // Without a buffer there is nothing to convert, so the plain form answers directly. Otherwise
  // the value is read into a native copy first.
  if (nativeFormat || buffer == nullptr) return GetFieldData(field, buffer);
  std::vector<std::uint8_t> native(static_cast<size_t>(std::max(field.DataSize(), 1)));
  bool has = GetFieldData(field, native.data());
  if (has) DataConvert(field, native.data(), buffer, false);
  return has;
}

void TDataSet::DataConvert(TField& field, const void* source, void* dest, bool toNative) {
  switch (field.DataType()) {
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime: {
      if (toNative) {
        double v = 0;
        std::memcpy(&v, source, sizeof v);
        // The native forms come from the timestamp: a date is its day number and a time its
        // milliseconds, 4 bytes each, while a date with time is a double of milliseconds. A time
        // of 0.25 is stored as 21600000.
        TTimeStamp ts = DateTimeToTimeStamp(TDateTime{v});
        if (field.DataType() == TFieldType::ftDate)
          std::memcpy(dest, &ts.Date, 4);
        else if (field.DataType() == TFieldType::ftTime)
          std::memcpy(dest, &ts.Time, 4);
        else {
          double ms = TimeStampToMSecs(ts);
          std::memcpy(dest, &ms, 8);
        }
      } else {
        double out = 0;
        if (field.DataType() == TFieldType::ftDateTime) {
          double ms = 0;
          std::memcpy(&ms, source, 8);
          out = TimeStampToDateTime(MSecsToTimeStamp(ms)).Value;
        } else {
          std::int32_t v = 0;
          std::memcpy(&v, source, 4);
          // The reverse of the above: 21600000 / 86400000 is 0.25 again.
          out = field.DataType() == TFieldType::ftDate ? TimeStampToDateTime(TTimeStamp{0, v}).Value
                                                      : v / 86400000.0;
        }
        std::memcpy(dest, &out, sizeof out);
      }
      break;
    }
    default: std::memcpy(dest, source, static_cast<size_t>(field.DataSize()));
  }
}

void TDataSet::SetFieldValue(TField& field, const void* buffer, bool nativeFormat) {
  if (field.dataSet_ != this) DatabaseErrorFmt("Field '%s' is not a field of this dataset", {field.DisplayName()}, this);
  std::vector<std::uint8_t> native;
  if (!nativeFormat && buffer != nullptr) {
    native.resize(static_cast<size_t>(std::max(field.DataSize(), 1)));
    DataConvert(field, buffer, native.data(), true);
    buffer = native.data();
  }
  bool calculated = field.FieldKind == TFieldKind::fkCalculated || field.FieldKind == TFieldKind::fkLookup;
  if (calculated) {
    // Calculated and lookup fields can be written only during a calculation. They skip validation,
    // events and OnChange, since the calculation is not an edit by the user.
    if (state_ != TDataSetState::dsCalcFields && state_ != TDataSetState::dsInternalCalc)
      DatabaseErrorFmt("Field '%s' cannot be modified", {field.DisplayName()}, this);
    SetFieldData(field, buffer);
    return;
  }
  if (state_ == TDataSetState::dsInternalCalc && field.FieldKind == TFieldKind::fkInternalCalc) {
    SetFieldData(field, buffer);
    return;
  }
  if (!InEditModes(state_)) DatabaseError("Dataset not in edit or insert mode", this);
  // While a key is being entered, read-only fields are writable and Validate is skipped, because
  // the values are search keys and not record data.
  if (state_ != TDataSetState::dsSetKey && (field.ReadOnly || field.FieldKind == TFieldKind::fkInternalCalc))
    DatabaseErrorFmt("Field '%s' cannot be modified", {field.DisplayName()}, this);
  // Runs before the write, so a rejected value never reaches the record.
  if (state_ != TDataSetState::dsSetKey) field.Validate(buffer);
  SetFieldData(field, buffer);
  // DataEvent marks the record modified and recalculates before the controls hear of it, so
  // OnChange on the next line sees current calculated fields.
  DataEvent(TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(&field));
  if (field.OnChange) field.OnChange(field);
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (calcFieldsSize_ == 0 && !OnCalcFields) return;
  // The former buffer is kept because a calculation may start inside another. The guard puts it
  // back even when the handler throws.
  TRecordBuffer saved = calcBuffer_;
  calcBuffer_ = buffer;
  struct TBack {
    TRecordBuffer& slot;
    TRecordBuffer saved;
    ~TBack() { slot = saved; }
  } back{calcBuffer_, saved};
  TTempState temp(*this, TDataSetState::dsCalcFields, &TDataSet::SetTempState, &TDataSet::RestoreState);
  CalculateFields(buffer);
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  // Old results go first, so a field the handler does not set is not left over from another
  // record. Lookups come before OnCalcFields, whose handler can then use them.
  ClearCalcFields(buffer);
  for (TField* f : fields_.fields_)
    if (f->FieldKind == TFieldKind::fkLookup) CalcLookupValue(*f);
  if (OnCalcFields) OnCalcFields(*this);
}

void TDataSet::CalcLookupValue(TField& field) {
  TDataSet* other = field.LookupDataSet;
  if (other == nullptr || !other->Active()) return;
  TVariant keys = FieldValues(field.KeyFields);
  // A null in any part of the key means no search, and the field stays cleared.
  bool anyNull = keys.IsNull();
  if (keys.Type() == TVarType::Array)
    for (const TVariant& k : keys.AsArray()) anyNull = anyNull || k.IsNull();
  if (anyNull) return;
  field.SetValue(other->Lookup(field.LookupKeyFields, keys, field.LookupResultField));
}

TVariant TDataSet::FieldValues(const std::string& names) const {
  std::vector<std::string> list = SplitFieldNames(names);
  // One name gives the plain value and several give an array in the order of the names;
  // CalcLookupValue tells the two apart when it looks for nulls.
  if (list.size() == 1) return FieldByName(list[0]).Value();
  TVariant::TArray values;
  for (const std::string& n : list) values.push_back(FieldByName(n).Value());
  return TVariant(std::move(values));
}

void TDataSet::SetFieldValues(const std::string& names, const TVariant& value) {
  std::vector<std::string> list = SplitFieldNames(names);
  if (list.size() == 1) {
    FieldByName(list[0]).SetValue(value);
    return;
  }
  const TVariant::TArray& values = value.AsArray();
  // Checked before the first write, so a wrong count leaves the record unchanged.
  if (values.size() != list.size()) DatabaseError("Wrong number of values for the fields", this);
  for (size_t i = 0; i < list.size(); ++i) FieldByName(list[i]).SetValue(values[i]);
}

// ----------------------------------------------------------------------------
// Bookmarks and searches

TBookmark TDataSet::GetBookmark() {
  if (!Active() || IsEmpty()) return {};
  // A record still being inserted has no bookmark of its own and gives an empty one, which
  // GotoBookmark ignores and RestoreRingAt takes as a start from the first record.
  if (GetBookmarkFlag(ActiveBuffer()) != TBookmarkFlag::bfCurrent) return {};
  return GetBookmarkData(ActiveBuffer());
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark);
  // With rmExact a vanished record is an error instead of a silent move to its neighbour.
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // Only emptiness is compared: an empty bookmark sorts after a set one, and two set ones count as
  // equal here.
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  return 0;
}

bool TDataSet::GetCurrentRecord(TRecordBuffer) { return false; }

bool TDataSet::FindRecord(bool, bool) {
  SetFound(false);
  return false;
}

bool TDataSet::Locate(const std::string&, const TVariant&, unsigned) { return false; }

TVariant TDataSet::Lookup(const std::string&, const TVariant&, const std::string&) { return TVariant::Null(); }

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField&, TBlobStreamMode) {
  DatabaseError("Blob streams are not supported by this dataset", this);
}

// ----------------------------------------------------------------------------
// Filters

void TDataSet::SetFilter(const std::string& text) { SetFilterText(text); }

void TDataSet::SetFilterText(const std::string& text) {
  filterText_ = text;
  // The ring still holds records chosen by the old text, so it is read again from the start. An
  // unused filter needs no reading.
  if (Active() && filtered_) First();
}

void TDataSet::SetFiltered(bool value) { SetFilteredState(value); }

void TDataSet::SetFilteredState(bool value) {
  if (filtered_ == value) return;
  // A pending edit is finished while the old filter setting is still in force.
  if (Active()) CheckBrowseMode();
  filtered_ = value;
  if (Active()) First();
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent event) {
  if (Active()) CheckBrowseMode();
  onFilterRecord_ = std::move(event);
  if (Active() && filtered_) First();
}

bool TDataSet::FilterRecord(TRecordBuffer buffer) {
  if (!filtered_ || !onFilterRecord_) return true;
  TRecordBuffer saved = filterBuffer_;
  filterBuffer_ = buffer;
  struct TBack {
    TRecordBuffer& slot;
    TRecordBuffer saved;
    ~TBack() { slot = saved; }
  } back{filterBuffer_, saved};
  TTempState temp(*this, TDataSetState::dsFilter, &TDataSet::SetTempState, &TDataSet::RestoreState);
  // A handler that does nothing lets the record through. It reads the fields through
  // filterBuffer_, and the temporary state keeps the controls from being told.
  bool accept = true;
  onFilterRecord_(*this, accept);
  return accept;
}

// ----------------------------------------------------------------------------
// Controls and data events

void TDataSet::DisableControls() {
  // Only the outermost call notes the state, which the last EnableControls compares with the one
  // it finds.
  if (disableCount_ == 0) {
    disableState_ = state_;
    enableEvent_ = TDataEvent::deDataSetChange;
  }
  ++disableCount_;
}

void TDataSet::EnableControls() {
  if (disableCount_ == 0) return;
  if (--disableCount_ > 0) return;
  // The state comes first and then one event in place of the withheld ones. If the data set was
  // closed at either end of the pause, the state event alone is enough.
  if (disableState_ != state_) DataEvent(TDataEvent::deUpdateState, 0);
  if (disableState_ != TDataSetState::dsInactive && state_ != TDataSetState::dsInactive)
    DataEvent(enableEvent_, 0);
}

void TDataSet::DataEvent(TDataEvent event, std::intptr_t info) {
  if (event == TDataEvent::deFieldChange) {
    TField& field = *reinterpret_cast<TField*>(info);
    // This part runs even with the controls disabled or in a temporary state, so no change of a
    // data field is missed by Post. A calculated field does not mark the record as modified.
    if (field.FieldKind == TFieldKind::fkData || field.FieldKind == TFieldKind::fkInternalCalc) modified_ = true;
    if (state_ != TDataSetState::dsSetKey && AutoCalcFields && field.FieldKind == TFieldKind::fkData)
      GetCalcFields(ActiveBuffer());
  }
  if (tempDepth_ > 0) return;
  if (disableCount_ > 0) {
    // Closing or a new layout while disabled may have replaced the fields, so the single event
    // sent at the end becomes deLayoutChange, which makes field links look up their field again.
    if ((event == TDataEvent::deUpdateState && state_ == TDataSetState::dsInactive) ||
        event == TDataEvent::deLayoutChange)
      enableEvent_ = TDataEvent::deLayoutChange;
    return;
  }
  for (TDataSource* source : std::vector<TDataSource*>(dataSources_)) source->DataEvent(event, info);
}

void TDataSet::AddDataSource(TDataSource& source) {
  dataSources_.push_back(&source);
  // The links of the new source may ask for more buffers than the ring has now; removing a source
  // can let it shrink again.
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource& source) {
  std::erase(dataSources_, &source);
  if (Active()) UpdateBufferCount();
}

}  // namespace cvd::db
