// TCvdAccessor: position and order, navigation, ranges, the insert/edit
// state machine and the reactions to the relation's notifications.
//
//   context and life      - constructor, GetRelation, helpers on keys
//   position and order    - GotoRecord .. SetOrder, ranges, Save/Restore
//   editing               - NewRecord .. BlankRecord, record buffers
//   observer reactions    - RecordMoved .. IndexRemoved
#include "engine/storage/access/accessor.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/precondition.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/relation/index_keys.h"
#include "engine/storage/relation/relation_bracket.h"
#include "engine/storage/relation/session_context.h"
#include "platform/os/clock.h"

namespace cvd {

namespace {

// A key starts with its record number in four bytes. In physical and marked order that number is
// the whole key; in index order the key has the length the index states.
constexpr size_t kRecordNoSize = 4;
// Passed to a new bookmark list, both in the constructor and when Assign takes over the list of
// its source.
constexpr int32_t kMarksCapacity = 1000;

// In a bound the same four bytes also tell whether it is set: a number above 0 means set, 0 means
// that side is open.
int32_t RecordNoOf(const uint8_t* key) { return ThvMemory::ReadInteger(key, 0); }

}  // namespace

// ==== context and life ======================================================

TCvdAccessor::TCvdAccessor(TCvdServices& services, std::string name, uint16_t relationHandle)
    : services_(services), name_(std::move(name)), relationHandle_(relationHandle) {
  // The relation must be open already, because the buffers take their size from its records.
  // Registration as observer comes last, so that a notice finds buffers, marks and keys in place.
  TCvdRelation& relation = GetRelation();
  recordBuffer_.assign(relation.GetRecordSize(), 0);
  editBuffer_.assign(relation.GetRecordSize(), 0);
  marks_ = std::make_unique<TCvdBookmarkList>(kMarksCapacity);
  ResizeKeys(kRecordNoSize);
  relation.AddObserver(this);
  registered_ = true;
}

TCvdAccessor::~TCvdAccessor() {
  if (!registered_) return;
  // The relation is looked up through the session instead of LookUpRelation, which throws when the
  // handle is gone; a destructor must not do that. If the relation has been closed meanwhile there
  // is nothing to unregister from.
  TCvdSessionContext* session = SessionContextOf(services_);
  if (TCvdRelation* relation = session ? session->RelationOf(relationHandle_) : nullptr)
    relation->RemoveObserver(this);
}

TCvdRelation& TCvdAccessor::LookUpRelation() const {
  // Dropping the kept pointer first means that a look-up which fails below leaves no old relation
  // behind.
  relation_ = nullptr;
  TCvdSessionContext* session = SessionContextOf(services_);
  // Read before the look-up: a change made meanwhile leaves the pointer
  // kept under an old generation, never under the new one.
  const uint64_t generation = session != nullptr ? session->RelationGeneration() : 0;
  TCvdRelation* relation = session ? session->RelationOf(relationHandle_) : nullptr;
  // Generation 0 stands for no usable count, so the pointer is handed out but not kept, and the
  // next call has to look again.
  if (relation != nullptr && generation != 0) {
    relation_ = relation;
    relationSeam_ = session;
    relationGeneration_ = generation;
  }
  if (relation == nullptr) {
    // One text for both ends: iterators of two temporaries made no range.
    const std::string number = std::to_string(relationHandle_);
    throw ECvdEngine(kErrTableNotFound,
                     u"relation handle " + std::u16string(number.begin(), number.end()));
  }
  return *relation;
}

// Gives nullptr both when the order is not an index order and when the index cannot be opened. The
// callers in this class turn that into an error, a default or no action, so a new caller must test
// it too.
TCvdIndexFile* TCvdAccessor::OrderIndex() const {
  if (order_ != kOrderIndex) return nullptr;
  TCvdRelation& relation = GetRelation();
  return relation.EnsureIndexOpen(indexNo_, false) ? relation.GetIndex(indexNo_) : nullptr;
}

// The three keys change size together, because bounds and current key are compared and copied at
// one common length. Filling them with zeros also sets the record numbers to 0, which removes a
// range that was set.
void TCvdAccessor::ResizeKeys(size_t size) {
  keyBuffer_.assign(size, 0);
  lowerKey_.assign(size, 0);
  upperKey_.assign(size, 0);
  Forget();
}

// Works from recordBuffer_, so the current record must have been read before. Outside an index
// order, or without a stored record, the key is left as it was.
void TCvdAccessor::BuildCurrentKey() {
  TCvdIndexFile* index = OrderIndex();
  if (index == nullptr || recordNo_ < 1) return;
  GetRelation().KeyBuilderOf(*index).Build(recordBuffer_.data(), keyBuffer_.data(), recordNo_);
  (void)GetRelation().CompleteStoredKey(*index, keyBuffer_.data());
}

int32_t TCvdAccessor::KeyRecordNo(const std::vector<uint8_t>& key) const {
  return RecordNoOf(key.data());
}

// Tests one side alone: the lower bound is passed as nullptr. KeyBelow does the same for the other
// side.
bool TCvdAccessor::KeyAbove(const uint8_t* upper, const uint8_t* key) {
  return GetRelation().KeyOutOfRange(indexNo_, upper, key, nullptr);
}

bool TCvdAccessor::KeyBelow(const uint8_t* key, const uint8_t* lower) {
  return GetRelation().KeyOutOfRange(indexNo_, nullptr, key, lower);
}

// Checks the rules that tie the fields together without changing them: equal key lengths, a key of
// four bytes outside index order, an index number that fits the order, and buffers of the
// relation's record size.
bool TCvdAccessor::IsConsistent() const {
  const size_t keySize = keyBuffer_.size();
  if (lowerKey_.size() != keySize || upperKey_.size() != keySize || keySize < kRecordNoSize)
    return false;
  if (order_ != kOrderIndex && keySize != kRecordNoSize) return false;
  if (order_ == kOrderIndex && indexNo_ == 255) return false;
  if (order_ == kOrderMarked && indexNo_ != 255) return false;
  // editRecordNo_ mirrors the state: -1 while browsing, 0 for a record being inserted, and the
  // record's number from 1 on while it is edited. The next two lines hold the other states to the
  // same scheme.
  if (state_ == kBrowse && editRecordNo_ != -1) return false;
  if (state_ == kInsert && editRecordNo_ != 0) return false;
  if (state_ == kEdit && editRecordNo_ < 1) return false;
  const size_t recordSize = GetRelation().GetRecordSize();
  return recordBuffer_.size() == recordSize && editBuffer_.size() == recordSize &&
         marks_ != nullptr && marks_->IsConsistent();
}

// ==== position and order ====================================================

void TCvdAccessor::ClearPosition() {
  // In recordNo_, -1 means no position, 0 the new or blank record, and 1 or more a stored record.
  // In sequenceNo_, -1 means not known yet, so GetSequenceNo works it out, while -2 means there is
  // none. The record buffer is not erased here, just marked as stale.
  recordNo_ = -1;
  sequenceNo_ = -1;
  recordLoaded_ = false;
}

// Drops what depends on individual records: position, marks and fulltext result. The order and its
// range stay.
void TCvdAccessor::Reset() {
  ClearPosition();
  marks_->Clear();
  fulltext_.reset();
  Forget();
}

void TCvdAccessor::SetQuiet(bool quiet) {
  if (quiet == quiet_ || !registered_) return;
  // An accessor that is editing, or that has a listener attached, needs the notices as they
  // happen, so the request to go quiet is passed over. Ending the quiet time is not subject to
  // this test.
  if (quiet && (state_ != kBrowse || OnRecordMoved || OnRecordsChanged || OnRecordsDeleted)) return;
  // Called as a run ends, also by unwinding: a relation no longer open
  // answers nothing rather than throwing.
  TCvdSessionContext* session = SessionContextOf(services_);
  TCvdRelation* relation = session != nullptr ? session->RelationOf(relationHandle_) : nullptr;
  if (relation == nullptr) return;
  relation->SetObserverQuiet(this, quiet);
  quiet_ = quiet;
  if (quiet) {
    // The count taken here is compared when the quiet time ends. If it was 12 and is still 12, no
    // notice was missed and the position holds; at 13 the accessor is reset.
    quietSince_ = relation->NoticeCount();
  } else if (relation->NoticeCount() != quietSince_) {
    // What the missed notices would have moved or dropped is gone as a whole.
    Reset();
  }
}

// Accepts -1 to the record count. -1 gives up the position, 0 goes to the record being inserted,
// and other numbers name stored records. The order's marks and range are not consulted; IsVisible
// does that.
int16_t TCvdAccessor::GotoRecord(int32_t recordNo) {
  if (recordNo < -1 || recordNo > GetRelation().GetRecordCount()) return -kErrRecordNotFound;
  if (recordNo == -1) {
    ClearPosition();
    return 0;
  }
  // Standing there already keeps the sequence number and the loaded buffer, which the lines below
  // would throw away.
  if (recordNo == recordNo_) return 0;
  if (recordNo == 0) {
    // Record 0 exists just while an insert is pending, which editRecordNo_ shows by being 0.
    if (editRecordNo_ != 0) return -kErrRecordNotFound;
    recordNo_ = 0;
    sequenceNo_ = -2;
    return 0;
  }
  recordNo_ = recordNo;
  sequenceNo_ = -1;
  recordLoaded_ = false;
  // The key of an index order comes from the record itself.
  if (order_ == kOrderIndex) return LoadRecord();
  return 0;
}

// Turns a relation's answer below 1 into this class's 16-bit result. The test against INT16_MIN
// keeps a larger negative value from being cut to a different number by the cast; such a value,
// like 0, becomes record not found.
int16_t TCvdAccessor::NoNeighbour(int32_t answer) {
  // A relation that failed while making its next record (a query result
  // whose plan raised) says so; every other answer below 1 is the end.
  return answer < 0 && answer != -kErrRecordNotFound && answer >= INT16_MIN
             ? static_cast<int16_t>(answer)
             : static_cast<int16_t>(-kErrRecordNotFound);
}

int16_t TCvdAccessor::First() {
  TCvdRelation& relation = GetRelation();
  int32_t recordNo = 0;
  if (order_ == kOrderPhysical && KeyRecordNo(lowerKey_) <= 0) {
    // Not counted first: a query result read as its plan runs would have to
    // make all its rows to count them.
    recordNo = relation.FirstRecordNo();
    if (recordNo < 1) return NoNeighbour(recordNo);
    recordNo_ = recordNo;
    sequenceNo_ = 1;
    recordLoaded_ = false;
    return 0;
  }
  const int32_t count = relation.GetRecordCount();
  if (count == 0) return -kErrRecordNotFound;
  // A negative count is an error code of the relation and is passed on instead of being taken for
  // an empty table.
  if (count < 0) return static_cast<int16_t>(count);
  switch (order_) {
    case kOrderPhysical: {
      // In physical order the bound is a record number, so the first record is the bound itself.
      // With a lower bound of 5 and 3 records there is none.
      recordNo = KeyRecordNo(lowerKey_);
      // A bound beyond the last record names no record.
      if (recordNo < 1 || recordNo > count) return -kErrRecordNotFound;
      break;
    }
    case kOrderMarked: {
      // The list is addressed by slots: FirstIndex gives a slot, and GetItem turns it into the
      // record number.
      const int32_t at = marks_->FirstIndex();
      if (at < 0) return -kErrRecordNotFound;
      recordNo = marks_->GetItem(at);
      break;
    }
    default: {
      TCvdIndexFile* index = OrderIndex();
      if (index == nullptr) return -kErrBadIndexFields;
      // The search runs on a copy, so an empty range or an error leaves the current key and the
      // position untouched.
      std::vector<uint8_t> key(keyBuffer_.size(), 0);
      const bool lowerSet = KeyRecordNo(lowerKey_) > 0;
      const bool upperSet = KeyRecordNo(upperKey_) > 0;
      int r;
      // With a lower bound the search starts at that bound, otherwise at the first key of the
      // index. A negative result is an error, and a positive one means no key was found.
      if (lowerSet) {
        key = lowerKey_;
        r = index->FindKey(key.data());
      } else {
        r = index->FirstKey(key.data());
      }
      if (r < 0) return static_cast<int16_t>(r);
      if (r != 0) return -kErrRecordNotFound;
      // The key found from the lower bound may already lie past the upper one. The range is then
      // empty, although the index has keys.
      if ((lowerSet || upperSet) &&
          relation.KeyOutOfRange(indexNo_, upperSet ? upperKey_.data() : nullptr, key.data(),
                                 lowerSet ? lowerKey_.data() : nullptr))
        return -kErrRecordNotFound;
      keyBuffer_ = key;
      recordNo = KeyRecordNo(keyBuffer_);
      // The key now comes straight from the index, so LoadRecord need not build it again from the
      // record.
      keyFromIndex_ = true;
    }
  }
  recordNo_ = recordNo;
  sequenceNo_ = 1;
  recordLoaded_ = false;
  return 0;
}

int16_t TCvdAccessor::Last() {
  TCvdRelation& relation = GetRelation();
  const int32_t count = relation.GetRecordCount();
  if (count == 0) return -kErrRecordNotFound;
  switch (order_) {
    case kOrderPhysical: {
      const int32_t upper = KeyRecordNo(upperKey_);
      // A bound beyond the last record ends the order at the last record.
      const int32_t recordNo = upper > 0 ? std::min(upper, count) : relation.LastRecordNo();
      if (recordNo < 1) return -kErrRecordNotFound;
      recordNo_ = recordNo;
      // Physical sequence numbers are record numbers, also under a bound.
      sequenceNo_ = recordNo;
      break;
    }
    case kOrderMarked: {
      const int32_t at = marks_->LastIndex();
      if (at < 0) return -kErrRecordNotFound;
      recordNo_ = marks_->GetItem(at);
      // The last mark's sequence number is the number of live marks, so nothing has to be walked
      // to get it.
      sequenceNo_ = marks_->LiveCount();
      break;
    }
    default: {
      TCvdIndexFile* index = OrderIndex();
      if (index == nullptr) return -kErrBadIndexFields;
      std::vector<uint8_t> key(keyBuffer_.size(), 0);
      const bool lowerSet = KeyRecordNo(lowerKey_) > 0;
      const bool upperSet = KeyRecordNo(upperKey_) > 0;
      int r;
      // The search for the upper bound can run off the end of the index, answered by 1; then the
      // last key of the index is the candidate.
      if (upperSet) {
        key = upperKey_;
        r = index->FindKey(key.data());
        if (r == 1) r = index->LastKey(key.data());
      } else {
        r = index->LastKey(key.data());
      }
      if (r < 0) return static_cast<int16_t>(r);
      if (r != 0) return -kErrRecordNotFound;
      auto outside = [&] {
        return (lowerSet || upperSet) &&
               relation.KeyOutOfRange(indexNo_, upperSet ? upperKey_.data() : nullptr, key.data(),
                                      lowerSet ? lowerKey_.data() : nullptr);
      };
      // The key found may lie just beyond the upper bound, so one step back is tried. If that key
      // is outside as well, it has passed the lower bound and the range is empty.
      if (outside()) {
        r = index->PriorKey(key.data());
        if (r < 0) return static_cast<int16_t>(r);
        if (r != 0 || outside()) return -kErrRecordNotFound;
      }
      keyBuffer_ = key;
      recordNo_ = KeyRecordNo(keyBuffer_);
      keyFromIndex_ = true;
      recordLoaded_ = false;
      // RecordCount may walk the range and then restore this position from the stack, so key and
      // record number must be set before the call. The sequence number stays -1, not known, if the
      // count fails or is 0.
      sequenceNo_ = -1;
      const int32_t visible = RecordCount();
      sequenceNo_ = visible > 0 ? visible : -1;
    }
  }
  recordLoaded_ = false;
  return 0;
}

// Tries the slot that the sequence number suggests before searching the list: with sequence number
// 5 that is slot 4, which is taken if it holds the current record. A list with gaps fails the
// comparison and goes to IndexOf. The answer is below 0 when the record is not marked.
int32_t TCvdAccessor::MarkPosition() {
  if (sequenceNo_ >= 1 && sequenceNo_ <= marks_->UsedCount() &&
      marks_->GetItem(sequenceNo_ - 1) == recordNo_)
    return sequenceNo_ - 1;
  return marks_->IndexOf(recordNo_);
}

// Finds the neighbour in the current order but leaves recordNo_ and sequenceNo_ to Next and Prior,
// which set them after success. In index order it does advance keyBuffer_. sequenceKnown turns
// false when the neighbour's number cannot be counted on from the current one.
int16_t TCvdAccessor::StepRecord(TCvdRelation& relation, bool forward, int32_t& recordNo,
                                 bool& sequenceKnown) {
  switch (order_) {
    case kOrderPhysical: {
      recordNo = forward ? relation.NextRecordNo(recordNo_) : relation.PriorRecordNo(recordNo_);
      if (recordNo < 1) return NoNeighbour(recordNo);
      const int32_t bound = KeyRecordNo(forward ? upperKey_ : lowerKey_);
      // Just the bound in the direction of the step is tested, and 0 means there is none. With an
      // upper bound of 10, the step from 10 to 11 answers record not found.
      return bound > 0 && (forward ? recordNo > bound : recordNo < bound) ? -kErrRecordNotFound : 0;
    }
    case kOrderMarked: {
      const int32_t at = MarkPosition();
      if (at < 0) sequenceKnown = false;
      // If the current record is not among the marks there is no neighbour to step to, so the walk
      // enters the list at its near end: the first mark going forward, the last going back.
      const int32_t step = at >= 0 ? (forward ? marks_->NextIndex(at) : marks_->PriorIndex(at))
                                   : (forward ? marks_->FirstIndex() : marks_->LastIndex());
      if (step < 0) return -kErrRecordNotFound;
      recordNo = marks_->GetItem(step);
      return 0;
    }
    default: {
      // OrderIndex, on the relation at hand: the index is open after it.
      TCvdIndexFile* index =
          relation.EnsureIndexOpen(indexNo_, false) ? relation.GetIndex(indexNo_) : nullptr;
      if (index == nullptr) return -kErrBadIndexFields;
      // The step works on a copy: a step that fails keeps the position.
      std::vector<uint8_t>& key = stepKey_;
      // stepKey_ keeps its storage between steps, so a long walk does not allocate a key each
      // time.
      key.assign(keyBuffer_.begin(), keyBuffer_.end());
      const int r = forward ? index->NextKey(key.data()) : index->PriorKey(key.data());
      if (r < 0) return static_cast<int16_t>(r);
      if (r != 0) return -kErrRecordNotFound;
      const std::vector<uint8_t>& bound = forward ? upperKey_ : lowerKey_;
      if (KeyRecordNo(bound) > 0) {
        // KeyAbove / KeyBelow with the open index's own order.
        const TCvdKeyComparer& comparer = relation.KeyComparerOf(*index);
        bool unique = true;
        if (forward ? comparer.Less(bound.data(), key.data(), unique)
                    : comparer.Less(key.data(), bound.data(), unique))
          return -kErrRecordNotFound;
      }
      // Copied in place: callers may hold the key buffer's address.
      std::copy(key.begin(), key.end(), keyBuffer_.begin());
      recordNo = KeyRecordNo(keyBuffer_);
      keyFromIndex_ = true;
      return 0;
    }
  }
}

int16_t TCvdAccessor::Next() {
  // Without a position the first call of Next goes to the first record, so a loop may begin with
  // Next after ClearPosition.
  if (recordNo_ == -1) return First();
  if (recordNo_ == 0) return -kErrRecordNotFound;
  TCvdRelation& relation = GetRelation();
  int32_t recordNo = 0;
  bool sequenceKnown = sequenceNo_ >= 1;
  const int16_t result = StepRecord(relation, true, recordNo, sequenceKnown);
  if (result == 0) {
    recordNo_ = recordNo;
    // Counts on from the old number while it is known; otherwise -1 leaves the work to
    // GetSequenceNo if someone asks.
    sequenceNo_ = sequenceKnown ? sequenceNo_ + 1 : -1;
    recordLoaded_ = false;
    return 0;
  }
  if (result == -kErrRecordNotFound && editRecordNo_ == 0) {
    // Stepping past the end while inserting returns to the new record.
    recordNo_ = 0;
    sequenceNo_ = -2;
    recordLoaded_ = false;
  }
  return result;
}

int16_t TCvdAccessor::Prior() {
  if (recordNo_ == -1) return Last();
  TCvdRelation& relation = GetRelation();
  // The new record counts as standing after the stored ones, so going back from it leads to the
  // last record of the order.
  if (recordNo_ == 0) {
    if (order_ == kOrderIndex) return Last();
    if (order_ == kOrderMarked) return Last();
    const int32_t count = relation.GetRecordCount();
    if (count < 1) return -kErrRecordNotFound;
    recordNo_ = count;
    sequenceNo_ = count;
    recordLoaded_ = false;
    return 0;
  }
  int32_t recordNo = 0;
  bool sequenceKnown = sequenceNo_ >= 1;
  const int16_t result = StepRecord(relation, false, recordNo, sequenceKnown);
  if (result != 0) return result;
  recordNo_ = recordNo;
  // From sequence number 1, or from an unknown one, the result is -1 and not 0, because 0 is no
  // valid sequence number.
  sequenceNo_ = sequenceKnown && sequenceNo_ > 1 ? sequenceNo_ - 1 : -1;
  recordLoaded_ = false;
  return 0;
}

int16_t TCvdAccessor::MoveBy(int32_t count) {
  if (count == 0) {
    // A move by 0 checks the position without stepping: a record number beyond the present count
    // is given up, and the answer then says that there is no current record.
    if (recordNo_ > GetRelation().GetRecordCount()) ClearPosition();
    return recordNo_ < 0 ? -kErrRecordNotFound : 0;
  }
  // The count is widened to 64 bits before abs, because the magnitude of INT32_MIN does not fit in
  // 32. A step that fails ends the loop, and the steps made before it stay made.
  for (int32_t i = 0; i < std::abs(static_cast<int64_t>(count)); ++i) {
    const int16_t r = count > 0 ? Next() : Prior();
    if (r < 0) return r;
  }
  return 0;
}

// Answers the record number reached, or a negative error code. In physical order the sequence
// number is the record number; marks are counted from the first one; an index order is walked from
// the nearest known place.
int32_t TCvdAccessor::GotoSequenceNo(int32_t sequenceNo) {
  if (sequenceNo < 1) return -kErrRecordNotFound;
  switch (order_) {
    case kOrderPhysical: {
      const int16_t r = GotoRecord(sequenceNo);
      if (r < 0) return r;
      sequenceNo_ = sequenceNo;
      return recordNo_;
    }
    case kOrderMarked: {
      int32_t at = marks_->FirstIndex();
      // Sequence number n needs n - 1 steps from the first live mark, so 1 takes the first mark
      // without a step.
      for (int32_t i = 1; i < sequenceNo && at >= 0; ++i) at = marks_->NextIndex(at);
      if (at < 0) return -kErrRecordNotFound;
      const int16_t r = GotoRecord(marks_->GetItem(at));
      if (r < 0) return r;
      sequenceNo_ = sequenceNo;
      return recordNo_;
    }
    default: break;
  }
  int16_t r;
  if (sequenceNo <= 1) {
    r = First();
  } else {
    const int32_t count = RecordCount();
    if (count < 0) return count;
    // A number at or past the end goes to the last record instead of failing.
    if (sequenceNo >= count) {
      r = Last();
    } else {
      TCvdBracket bracket(GetRelation(), false);
      if (bracket.Result() < 0) return bracket.Result();
      enum { kFromStart, kFromEnd, kFromHere } start = kFromStart;
      int64_t steps = sequenceNo - 1;
      // Chooses the shortest way. With 100 records and number 90 wanted, the start is 89 steps
      // away and the end 10, so the walk begins at the end with -10. If the accessor stands at 85,
      // it goes 5 steps from there instead.
      if (sequenceNo - 1 > count - sequenceNo) {
        start = kFromEnd;
        steps = sequenceNo - count;
      }
      if (sequenceNo_ >= 1 && recordNo_ >= 1 &&
          std::llabs(static_cast<int64_t>(sequenceNo) - sequenceNo_) < std::llabs(steps)) {
        start = kFromHere;
        steps = static_cast<int64_t>(sequenceNo) - sequenceNo_;
      }
      r = start == kFromStart ? First() : start == kFromEnd ? Last() : 0;
      if (r < 0) return r;
      MoveBy(static_cast<int32_t>(steps));
      return recordNo_;
    }
  }
  return r < 0 ? r : recordNo_;
}

// Tells whether the current record belongs to the order as it is now, with its marks or its range.
// A record number beyond the relation's count is not visible in any order.
bool TCvdAccessor::IsVisible() {
  if (recordNo_ < 0 || recordNo_ > GetRelation().GetRecordCount()) return false;
  switch (order_) {
    case kOrderPhysical: return true;
    case kOrderMarked: return recordNo_ == 0 || marks_->IndexOf(recordNo_) >= 0;
    case kOrderIndex: {
      const bool lowerSet = KeyRecordNo(lowerKey_) > 0;
      const bool upperSet = KeyRecordNo(upperKey_) > 0;
      if (!lowerSet && !upperSet) return true;
      // The bounds are compared with keyBuffer_, and loading the record brings that key up to date
      // first.
      if (recordNo_ >= 1 && !recordLoaded_) LoadRecord();
      return !GetRelation().KeyOutOfRange(indexNo_, upperSet ? upperKey_.data() : nullptr,
                                          keyBuffer_.data(), lowerSet ? lowerKey_.data() : nullptr);
    }
    default: return false;
  }
}

int32_t TCvdAccessor::RecordCount() {
  TCvdRelation& relation = GetRelation();
  // Marks are counted by the list. A physical order gives the relation's full count, even under a
  // range; just an index order with a range has to be walked.
  if (order_ == kOrderMarked) return marks_->LiveCount();
  if (order_ != kOrderIndex || !HasRange()) return relation.GetRecordCount();
  if (cachedCount_ >= 0) return cachedCount_;
  TCvdBracket bracket(relation, false);
  if (bracket.Result() < 0) return bracket.Result();
  // The walk uses First and Next and so moves the accessor, hence the saved position. Last is not
  // an option here, because in index order it calls RecordCount itself.
  SavePosition();
  int32_t count = 0;
  try {
    if (First() == 0) {
      count = 1;
      while (Next() == 0) ++count;
    }
  } catch (...) {
    // An exception during the walk must still take the saved blocks off the stack, or the next
    // RestorePosition would pop the wrong ones.
    RestorePosition();
    throw;
  }
  RestorePosition();
  // Stored after RestorePosition, which discards the count kept; the other way round the result
  // would be lost at once.
  cachedCount_ = count;
  return count;
}

int32_t TCvdAccessor::GetSequenceNo() {
  // Both a known number and -2, for none, are returned as they stand. Just -1 leads to the work
  // below, whose result is then kept.
  if (sequenceNo_ != -1) return sequenceNo_;
  if (recordNo_ < 1) return sequenceNo_ = -2;
  switch (order_) {
    case kOrderPhysical: sequenceNo_ = recordNo_; break;
    case kOrderMarked: {
      const int32_t ordinal = marks_->Ordinal(recordNo_);
      sequenceNo_ = ordinal >= 0 ? ordinal + 1 : -2;
      break;
    }
    default: {
      TCvdIndexFile* index = OrderIndex();
      if (index == nullptr) return sequenceNo_ = -2;
      // KeyOrdinal needs the current record's own key, which loading the record provides.
      if (!recordLoaded_ && LoadRecord() < 0) return sequenceNo_ = -2;
      TCvdBracket bracket(GetRelation(), false);
      if (bracket.Result() < 0) return sequenceNo_ = -2;
      const int32_t ordinal = index->Tree().KeyOrdinal(keyBuffer_.data());
      sequenceNo_ = ordinal >= 1 ? ordinal : -2;
    }
  }
  return sequenceNo_;
}

// Moves to the first visible record from the key on and answers its number, 0 when there is none,
// or a negative error. On entry, exact tells whether other keys are acceptable; if they are, it
// tells on return whether the key found matched.
int32_t TCvdAccessor::FindKey(uint8_t indexNo, const uint8_t* key, bool& exact) {
  TCvdRelation& relation = GetRelation();
  if (!relation.EnsureIndexOpen(indexNo, false)) return -kErrBadIndexFields;
  TCvdIndexFile* index = relation.GetIndex(indexNo);
  TCvdBracket bracket(relation, false);
  if (bracket.Result() < 0) return bracket.Result();
  const int32_t savedRecordNo = recordNo_;
  const int32_t savedSequenceNo = sequenceNo_;
  const bool exactOnEntry = exact;
  std::vector<uint8_t> found(key, key + index->KeySize());
  int r = index->FindKey(found.data());
  int32_t answer = 0;
  while (r == 0) {
    const bool matches = relation.KeysMatch(key, found.data(), index->Fields());
    // Keys come in order, so once an exact search meets a different key no match can follow, and
    // the answer stays 0.
    if (exactOnEntry && !matches) break;
    // IsVisible judges the current record, so the accessor has to move to a candidate before
    // testing it. A candidate outside the marks or the range is passed over by the NextKey below.
    const int16_t g = GotoRecord(RecordNoOf(found.data()));
    if (g < 0) {
      answer = g;
      break;
    }
    if (IsVisible()) {
      answer = recordNo_;
      if (!exactOnEntry) exact = matches;
      break;
    }
    r = index->NextKey(found.data());
  }
  if (r < 0) answer = r;
  // Without a hit the accessor goes back to where it stood. The sequence number is put back after
  // GotoRecord, which may have set it to -1.
  if (answer <= 0) {
    GotoRecord(savedRecordNo);
    sequenceNo_ = savedSequenceNo;
  }
  return answer;
}

// The range is given up with any change of order, since its bounds have the length and meaning of
// the old keys. The index number 254 selects the marks and 255 physical order, whatever kind says.
void TCvdAccessor::SetOrder(uint8_t kind, uint8_t indexNo) {
  ClearRange();
  Forget();
  if (indexNo == 254 || kind == kOrderMarked) {
    order_ = kOrderMarked;
    indexNo_ = 255;
    ResizeKeys(kRecordNoSize);
    const int32_t ordinal = recordNo_ >= 1 ? marks_->Ordinal(recordNo_) : -1;
    // A record that is marked keeps its place, its ordinal counting from 0 and the sequence number
    // from 1. One that is not marked is left for the first mark, and with no marks the position is
    // cleared.
    sequenceNo_ = ordinal + 1;
    if (ordinal < 0 && First() < 0) ClearPosition();
    return;
  }
  TCvdRelation& relation = GetRelation();
  if (indexNo == 255 || kind == kOrderPhysical || !relation.EnsureIndexOpen(indexNo, false)) {
    // An index that cannot be opened leaves the walk in physical order.
    order_ = kOrderPhysical;
    indexNo_ = 255;
    ResizeKeys(kRecordNoSize);
    sequenceNo_ = recordNo_ >= 1 ? recordNo_ : -1;
    return;
  }
  order_ = kOrderIndex;
  indexNo_ = indexNo;
  ResizeKeys(relation.GetIndex(indexNo)->KeySize());
  sequenceNo_ = -1;
  // The next step in index order starts from the current record's key, so it must be built now. In
  // the unloaded case ResizeKeys has just set the key's record number to 0, which makes LoadRecord
  // build it.
  if (recordNo_ >= 1) {
    if (recordLoaded_)
      BuildCurrentKey();
    else
      LoadRecord();
  }
}

bool TCvdAccessor::HasRange() const noexcept {
  return RecordNoOf(lowerKey_.data()) > 0 || RecordNoOf(upperKey_.data()) > 0;
}

// Each bound must have the key length of the current order and start with a record number above 0,
// otherwise HasRange takes it as not set. A null pointer opens that side. The position is not
// moved into the new range.
void TCvdAccessor::SetRange(const uint8_t* lower, const uint8_t* upper) {
  if (lower != nullptr)
    std::memcpy(lowerKey_.data(), lower, lowerKey_.size());
  else
    ThvMemory::WriteInteger(lowerKey_.data(), 0, 0);
  if (upper != nullptr)
    std::memcpy(upperKey_.data(), upper, upperKey_.size());
  else
    ThvMemory::WriteInteger(upperKey_.data(), 0, 0);
  Forget();
}

int16_t TCvdAccessor::SetRangeText(uint8_t indexNo, std::u16string_view lowerText, char separator,
                                   std::u16string_view upperText) {
  TCvdRelation& relation = GetRelation();
  // The bound must fit this order's keys, so an index order uses its own
  // index whatever number the caller passes.
  const int16_t boundIndex = order_ == kOrderIndex ? indexNo_ : indexNo;
  const uint8_t kind = order_ == kOrderIndex ? kOrderIndex : kOrderPhysical;
  std::vector<uint8_t> bound;
  for (const bool lower : {true, false}) {
    const std::u16string_view text = lower ? lowerText : upperText;
    // An empty text leaves the bound on that side as it was; use ClearRange to remove it.
    if (text.empty()) continue;
    const uint8_t r = relation.ParseRangeBound(kind, boundIndex, lower, separator, bound, text);
    if (r != 0) return -static_cast<int16_t>(r);
    std::vector<uint8_t>& target = lower ? lowerKey_ : upperKey_;
    std::memcpy(target.data(), bound.data(), std::min(bound.size(), target.size()));
  }
  Forget();
  return 0;
}

void TCvdAccessor::ClearRange() {
  // Zeroing the record number is enough, because a bound whose number is 0 is not looked at; the
  // remaining key bytes may stay.
  ThvMemory::WriteInteger(lowerKey_.data(), 0, 0);
  ThvMemory::WriteInteger(upperKey_.data(), 0, 0);
  Forget();
}

void TCvdAccessor::GetRange(std::vector<uint8_t>& lower, std::vector<uint8_t>& upper) const {
  lower = lowerKey_;
  upper = upperKey_;
}

// Tries the indexes in turn: the condition is tested in the solver's range mode, and an index
// counts if a range is set afterwards. The one with the highest status byte wins. Marks or a range
// already set are respected, and nothing is changed then.
void TCvdAccessor::ChooseIndexForCondition(std::string_view code) {
  if (order_ == kOrderMarked || HasRange()) return;
  TCvdSolver* solver = services_.Solver();
  if (solver == nullptr) return;
  TCvdRelation& relation = GetRelation();
  const uint8_t savedOrder = order_;
  const uint8_t savedIndex = indexNo_;
  int16_t first = indexNo_;
  int16_t last = indexNo_;
  // From physical order or index 0 the choice runs over the relation's indexes; another index
  // already chosen is the sole candidate.
  if (order_ == kOrderPhysical || indexNo_ == 0) {
    first = relation.GetFirstIndexNo();
    last = relation.GetLastIndexNo();
  }
  // Range mode stays on only for the tests below, whatever they raise.
  struct TRangeMode {
    TCvdSolver& solver;
    explicit TRangeMode(TCvdSolver& s) : solver(s) { solver.SetRangeMode(true); }
    ~TRangeMode() { solver.SetRangeMode(false); }
  } rangeMode(*solver);
  int16_t best = -1;
  int8_t bestScore = 0;
  for (int16_t i = first; i <= last; ++i) {
    if (i < 0 || !relation.EnsureIndexOpen(i, false)) continue;
    // SetOrder also clears the range of the index tried before, so HasRange below speaks for this
    // index alone.
    SetOrder(kOrderIndex, static_cast<uint8_t>(i));
    solver->ClearStatus();
    solver->TestCondition(code, 0);
    const int8_t score = solver->StatusByte();
    // The comparison is strict, so among equal scores the index with the lowest number is kept.
    if (HasRange() && score > bestScore) {
      best = i;
      bestScore = score;
    }
  }
  if (best >= 0) {
    // Trying the later indexes has replaced the winner's range, so the condition is tested once
    // more to set it again.
    SetOrder(kOrderIndex, static_cast<uint8_t>(best));
    solver->ClearStatus();
    solver->TestCondition(code, 0);
  } else {
    SetOrder(savedOrder, savedOrder == kOrderIndex ? savedIndex : 255);
  }
}

// Mode 0 takes over position, buffers and editing state. The other modes add order, current key
// and range; mode 2 also copies the marks, and mode 1 takes them away from the source, which is
// left with a new list.
void TCvdAccessor::Assign(TCvdAccessor& source, uint8_t mode) {
  // Loading first makes sure that the buffer copied below holds the source's current record.
  if (!source.recordLoaded_) source.LoadRecord();
  recordNo_ = source.recordNo_;
  sequenceNo_ = source.sequenceNo_;
  recordLoaded_ = source.recordLoaded_;
  recordBuffer_ = source.recordBuffer_;
  blobValues_ = source.blobValues_;
  state_ = source.state_;
  editRecordNo_ = source.editRecordNo_;
  editBuffer_ = source.editBuffer_;
  Forget();
  if (mode == 0) return;
  order_ = source.order_;
  indexNo_ = source.indexNo_;
  keyBuffer_ = source.keyBuffer_;
  // Makes this accessor build its key from the record at the next load, instead of relying on one
  // read by another accessor.
  keyFromIndex_ = false;
  lowerKey_ = source.lowerKey_;
  upperKey_ = source.upperKey_;
  if (mode == 2) {
    marks_->Assign(*source.marks_);
  } else if (mode == 1) {
    marks_ = std::exchange(source.marks_, std::make_unique<TCvdBookmarkList>(kMarksCapacity));
  }
}

// The stack blocks, pushed in this order and popped in reverse:
//   UpperKey, LowerKey, KeyBuffer   KeySize bytes each
//   IndexNo, Order, RecordLoaded    1 byte each
//   SequenceNo, RecordNo            4 bytes each
constexpr size_t kSavedBlocks = 8;

size_t TCvdAccessor::SavedPositionBlocks() noexcept { return kSavedBlocks; }

// Checks the shape alone: below the depth given there must be blocks of 4, 4, 1, 1 and 1 bytes and
// then three of equal size. The contents are not read, and nothing is popped.
bool TCvdAccessor::HoldsSavedPosition(const TCvdStack& stack, size_t depth) noexcept {
  if (stack.BlockCount() < depth + kSavedBlocks) return false;
  constexpr size_t kFixed[] = {4, 4, 1, 1, 1};  // from the top: RecordNo .. IndexNo
  for (size_t i = 0; i < std::size(kFixed); ++i)
    if (stack.BlockSize(depth + i) != kFixed[i]) return false;
  const size_t keySize = stack.BlockSize(depth + 5);
  return stack.BlockSize(depth + 6) == keySize && stack.BlockSize(depth + 7) == keySize;
}

// Must be paired with RestorePosition on the same stack, with whatever was pushed in between
// popped first. Editing state and marks are not part of what is saved.
void TCvdAccessor::SavePosition() {
  TCvdStack& stack = services_.Stack();
  stack.Push(upperKey_.data(), upperKey_.size());
  stack.Push(lowerKey_.data(), lowerKey_.size());
  stack.Push(keyBuffer_.data(), keyBuffer_.size());
  stack.Push(&indexNo_, 1);
  stack.Push(&order_, 1);
  const uint8_t loaded = recordLoaded_ ? 1 : 0;
  stack.Push(&loaded, 1);
  uint8_t word[4];
  ThvMemory::WriteInteger(word, 0, sequenceNo_);
  stack.Push(word, 4);
  ThvMemory::WriteInteger(word, 0, recordNo_);
  stack.Push(word, 4);
}

void TCvdAccessor::RestorePosition() {
  TCvdStack& stack = services_.Stack();
  Precondition(stack.BlockCount() >= kSavedBlocks, "RestorePosition without SavePosition");
  uint8_t word[4];
  stack.Pop(word, 4);
  const int32_t recordNo = ThvMemory::ReadInteger(word, 0);
  stack.Pop(word, 4);
  const int32_t sequenceNo = ThvMemory::ReadInteger(word, 0);
  uint8_t loaded = 0, order = 0, indexNo = 0;
  stack.Pop(&loaded, 1);
  stack.Pop(&order, 1);
  stack.Pop(&indexNo, 1);
  // The length of the keys depends on the order, which is why order and index number lie above
  // them on the stack and are popped first.
  size_t keySize = kRecordNoSize;
  if (order == kOrderIndex) {
    TCvdRelation& relation = GetRelation();
    TCvdIndexFile* index = relation.GetIndex(indexNo);
    Precondition(index != nullptr, "RestorePosition of an index order without its index");
    keySize = index->KeySize();
  }
  std::vector<uint8_t> key(keySize), lower(keySize), upper(keySize);
  stack.Pop(key.data(), keySize);
  stack.Pop(lower.data(), keySize);
  stack.Pop(upper.data(), keySize);
  order_ = order;
  indexNo_ = indexNo;
  keyBuffer_ = std::move(key);
  keyFromIndex_ = false;
  lowerKey_ = std::move(lower);
  upperKey_ = std::move(upper);
  sequenceNo_ = sequenceNo;
  recordNo_ = recordNo;
  (void)loaded;
  // The buffer may hold another record by now, so it is read again on demand, even if it was
  // loaded when the position was saved.
  recordLoaded_ = false;
  // The count kept belonged to the range before the restore.
  Forget();
}

std::unique_ptr<TCvdBookmarkList> TCvdAccessor::ExchangeMarks(
    std::unique_ptr<TCvdBookmarkList> list) {
  Precondition(list != nullptr, "ExchangeMarks without a list");
  // The caller gets the old list and owns it from then on. In marked order a sequence number is a
  // place in the list, so it is worked out afresh after the exchange.
  std::swap(list, marks_);
  if (order_ == kOrderMarked) sequenceNo_ = -1;
  return list;
}

void TCvdAccessor::SetMarks(std::unique_ptr<TCvdBookmarkList> list) {
  // The old list comes back as a result that nobody takes, and is freed here.
  ExchangeMarks(std::move(list));
}

int16_t TCvdAccessor::SortMarks(std::string_view fieldsText) {
  int16_t r = 0;
  if (fieldsText.empty()) {
    marks_->Pack();
    marks_->Sort();
  } else {
    r = GetRelation().SortRecordList(fieldsText, *marks_);
  }
  // Sorting changes the places of the marks but not the current record, so just its sequence
  // number has to be found again.
  if (order_ == kOrderMarked) sequenceNo_ = -1;
  return r;
}

void TCvdAccessor::SetFulltextResult(std::unique_ptr<TCvdFulltextResult> result) {
  fulltext_ = std::move(result);
}

// ==== editing ===============================================================

int16_t TCvdAccessor::NewRecord() {
  TCvdRelation& relation = GetRelation();
  if ((relation.AccessMode() & kamInsert) == 0) {
    services_.SetError(kErrNoPermission, "");
    return -kErrNoPermission;
  }
  // A pending edit or insert is ended before the position is noted, because cancelling an insert
  // moves back to the record it started from. That record is then what savedRecordNo_ keeps for
  // this insert.
  Cancel();
  savedRecordNo_ = recordNo_;
  recordLoaded_ = false;
  recordNo_ = 0;
  sequenceNo_ = -2;
  DropPendingValues();
  std::fill(editBuffer_.begin(), editBuffer_.end(), 0);
  int16_t r = relation.InitRecord(editBuffer_.data());
  if (r >= 0) r = ValidateRecord(services_, relationHandle_, editBuffer_.data(), 7);
  if (r < 0) return r;
  editRecordNo_ = 0;
  state_ = kInsert;
  return 0;
}

// Tries at least once, then sleeps and tries again until the time is up, and returns the error of
// the last attempt. A negative LockWaitTimeout counts as 0.
int16_t TCvdAccessor::LockWithRetry(TCvdRelation& relation) {
  const uint32_t started = os::TickCount();
  // The session's bound on its waits (a server's per request) ends it too.
  const uint32_t timeout = std::min(static_cast<uint32_t>(std::max(services_.LockWaitTimeout, 0)),
                                    services_.WaitLeft());
  for (;;) {
    int16_t r;
    {
      // The bracket closes before the sleep below, so that it is not held while waiting for
      // another holder to let go of the record.
      TCvdBracket bracket(relation, false);
      r = bracket.Result();
      if (r >= 0) r = relation.LockRecord(recordNo_, this);
    }
    if (r >= 0) return 0;
    os::Sleep(kLockRetryMilliseconds);
    if (os::TicksSince(started, os::TickCount()) >= timeout) return r;
  }
}

int16_t TCvdAccessor::Edit() {
  TCvdRelation& relation = GetRelation();
  if ((relation.AccessMode() & kamModify) == 0) {
    services_.SetError(kErrNoTableWriteRight, relation.Name());
    return -kErrNoTableWriteRight;
  }
  Cancel();
  if (recordNo_ < 1) return -kErrRecordNotFound;
  if (const int16_t r = LockWithRetry(relation); r < 0) return r;
  // The record is read again under the lock, because it may have been changed between the first
  // read and the moment the lock was granted.
  recordLoaded_ = false;
  if (const int16_t r = LoadRecord(); r < 0) {
    // The lock is of no use without the record; keeping it would block
    // every other session's edit of it.
    relation.UnlockRecord(recordNo_);
    return r;
  }
  // Changes go to editBuffer_, while recordBuffer_ keeps the record as read; Post hands both to
  // ModifyRecord as new and old image.
  editBuffer_ = recordBuffer_;
  editRecordNo_ = recordNo_;
  state_ = kEdit;
  return 0;
}

int16_t TCvdAccessor::Post() {
  TCvdRelation& relation = GetRelation();
  if (state_ == kEdit) {
    // The record being edited must still exist and still be the current one. Moving away without
    // Post or Cancel makes Post fail here.
    if (editRecordNo_ < 1 || editRecordNo_ > relation.GetRecordCount() ||
        editRecordNo_ != recordNo_) {
      services_.SetError(kErrRecordNotFound, relation.Name());
      return -kErrRecordNotFound;
    }
    // A change notice may have marked the old image as stale since Edit, and ModifyRecord needs
    // one, so it is read again.
    if (!recordLoaded_) {
      if (const int16_t r = relation.ReadRecord(recordNo_, recordBuffer_.data()); r < 0) return r;
      recordLoaded_ = true;
    }
    int16_t r;
    {
      TCvdBracket bracket(relation, true);
      r = bracket.Result();
      if (r >= 0)
        r = relation.ModifyRecord(editBuffer_.data(), recordBuffer_.data(), editRecordNo_,
                                  blobValues_);
    }
    // A failed write returns before the unlock, so the edit goes on with its lock and its values;
    // the caller can correct them and post again, or cancel.
    if (r < 0) return r;
    relation.UnlockRecord(editRecordNo_);
    DropPendingValues();
    editRecordNo_ = -1;
    state_ = kBrowse;
    recordLoaded_ = false;
    return 0;
  }
  if (state_ == kInsert) {
    // GetRecordBuffer supplies editBuffer_ here, because recordNo_ and editRecordNo_ are both 0.
    // As with an edit, a failure leaves the insert pending.
    const int16_t r = AppendRecord();
    if (r < 0) return r;
    DropPendingValues();
    editRecordNo_ = -1;
    state_ = kBrowse;
    recordLoaded_ = false;
    return 0;
  }
  return -kErrRecordNotFound;
}

void TCvdAccessor::Cancel() {
  if (state_ == kEdit) {
    GetRelation().UnlockRecord(editRecordNo_);
    DropPendingValues();
    editRecordNo_ = -1;
    state_ = kBrowse;
    return;
  }
  if (state_ != kInsert) return;
  TCvdRelation& relation = GetRelation();
  // The new record may already have drawn an automatic number; a number above 0 is handed back to
  // the relation, since the record will not be stored.
  if (relation.HasAutoIncColumn()) {
    int32_t value = 0;
    if (relation.GetAutoIncValue(editBuffer_.data(), value) > 0 && value > 0)
      relation.ReleaseAutoInc(value);
  }
  recordNo_ = savedRecordNo_;
  // The record from which the insert started may be gone by now, in which case there is no
  // position to return to.
  if (recordNo_ > relation.GetRecordCount()) recordNo_ = -1;
  sequenceNo_ = -1;
  DropPendingValues();
  editRecordNo_ = -1;
  recordLoaded_ = false;
  state_ = kBrowse;
  // A move made during the insert left the key of another record.
  if (order_ == kOrderIndex && recordNo_ >= 1) LoadRecord();
}

int16_t TCvdAccessor::Delete() {
  TCvdRelation& relation = GetRelation();
  if ((relation.AccessMode() & kamDelete) == 0) {
    services_.SetError(kErrNoTableWriteRight, relation.Name());
    return -kErrNoTableWriteRight;
  }
  if (recordNo_ < 1) return -kErrRecordNotFound;
  int16_t r;
  {
    TCvdBracket bracket(relation, true);
    if (bracket.Result() < 0) return bracket.Result();
    savedRecordNo_ = recordNo_;
    // A record being edited is already in editBuffer_; another one is read first, because
    // DeleteRecord is given its contents.
    if (recordNo_ != editRecordNo_ && !recordLoaded_) {
      if ((r = LoadRecord()) < 0) return r;
    }
    editBuffer_.assign(GetRecordBuffer(), GetRecordBuffer() + editBuffer_.size());
    r = relation.DeleteRecord(editBuffer_.data(), savedRecordNo_);
  }
  // After a failure the accessor returns to the record that should have gone. After success the
  // new position is the business of RecordMoved.
  if (r < 0) GotoRecord(savedRecordNo_);
  return r;
}

void TCvdAccessor::ExchangeRecordBuffer(std::vector<uint8_t>& buffer) {
  // The sizes must be equal, not just sufficient, because the caller's buffer becomes the
  // accessor's own and the old one goes back to the caller.
  Precondition(buffer.size() == recordBuffer_.size(),
               "ExchangeRecordBuffer: buffer is not the record size");
  if (EditingCurrent()) {
    editBuffer_.swap(buffer);
    return;
  }
  recordBuffer_.swap(buffer);
  recordLoaded_ = true;
}

void TCvdAccessor::AttachRecordBuffer(std::span<const uint8_t> image) {
  Precondition(image.size() >= recordBuffer_.size(),
               "AttachRecordBuffer: image below the record size");
  const size_t size = recordBuffer_.size();
  if (EditingCurrent()) {
    std::memcpy(editBuffer_.data(), image.data(), size);
    return;
  }
  if (std::memcmp(recordBuffer_.data(), image.data(), size) == 0) return;
  std::memcpy(recordBuffer_.data(), image.data(), size);
  recordLoaded_ = false;
}

int16_t TCvdAccessor::AppendRecord() {
  TCvdRelation& relation = GetRelation();
  // The relation checks the insert right (34) and validates the record
  // (defaults, computed columns) as it stores it; its answer is ours.
  const int32_t recordNo = relation.AppendRecord(GetRecordBuffer(), blobValues_);
  // An answer of 0 is no record number and no error code either, so it is reported as record not
  // found.
  if (recordNo <= 0) return recordNo < 0 ? static_cast<int16_t>(recordNo) : -kErrRecordNotFound;
  recordNo_ = recordNo;
  sequenceNo_ = -1;
  recordLoaded_ = false;
  // The next move in an index order starts from the new record's key, built
  // once from the record as stored: computed key columns included.
  if (OrderIndex() != nullptr) LoadRecord();
  return 0;
}

// Stores the current buffer under a given number, 0 meaning a new record. Unlike Edit and Post it
// takes no record lock and leaves the editing state alone.
int16_t TCvdAccessor::PutRecord(int32_t recordNo) {
  TCvdRelation& relation = GetRelation();
  if (recordNo < 0 || recordNo > relation.GetRecordCount()) return -kErrRecordNotFound;
  if (recordNo == 0) {
    const int16_t r = AppendRecord();
    DropPendingValues();
    return r;
  }
  std::vector<uint8_t> old(relation.GetRecordSize());
  // ModifyRecord wants the old image too, so the stored record is read into a buffer of its own
  // and the current one stays intact.
  int16_t r = relation.ReadRecord(recordNo, old.data());
  if (r >= 0) r = relation.ModifyRecord(GetRecordBuffer(), old.data(), recordNo, blobValues_);
  DropPendingValues();
  return r;
}

void TCvdAccessor::StandOnNoRecord() {
  (void)BlankRecord(false);
  // Set after BlankRecord, which clears this flag.
  noRecord_ = true;
}

int16_t TCvdAccessor::BlankRecord(bool withDefaults) {
  TCvdRelation& relation = GetRelation();
  noRecord_ = false;
  recordNo_ = 0;
  sequenceNo_ = -2;
  std::fill(recordBuffer_.begin(), recordBuffer_.end(), 0);
  // Marking the blank buffer as loaded keeps GetRecordBuffer from reading a record over it.
  recordLoaded_ = true;
  if (!withDefaults) {
    DropPendingValues();
    return 0;
  }
  int16_t r = relation.InitRecord(recordBuffer_.data());
  if (r >= 0) r = ValidateRecord(services_, relationHandle_, recordBuffer_.data(), 7);
  return r < 0 ? r : 0;
}

uint8_t* TCvdAccessor::GetRecordBuffer() {
  // Chooses the buffer the other methods work on: the edit buffer while standing on the record
  // being edited or inserted. The test for 0 or more matters because both numbers are -1 when
  // there is neither a position nor an edit, and would compare equal.
  if (recordNo_ >= 0 && recordNo_ == editRecordNo_) return editBuffer_.data();
  if (!recordLoaded_) LoadRecord();
  return recordBuffer_.data();
}

void TCvdAccessor::CopyRecordTo(std::span<uint8_t> dest) {
  Precondition(dest.size() >= recordBuffer_.size(), "CopyRecordTo: buffer below the record size");
  std::memcpy(dest.data(), GetRecordBuffer(), recordBuffer_.size());
}

void TCvdAccessor::SetRecordFrom(std::span<const uint8_t> source) {
  Precondition(source.size() >= recordBuffer_.size(),
               "SetRecordFrom: buffer below the record size");
  // Writes to the buffer in memory, edit or record buffer as GetRecordBuffer decides; the relation
  // sees it when the record is stored.
  std::memcpy(GetRecordBuffer(), source.data(), recordBuffer_.size());
}

void TCvdAccessor::BuildKey(const TCvdIndexFields& fields, uint8_t* key) {
  GetRelation().BuildKey(GetRecordBuffer(), fields, key, recordNo_);
}

uint8_t* TCvdAccessor::GetIndexKeyBuffer(int i) {
  TCvdIndexFile* index = OrderIndex();
  return index == nullptr ? nullptr : index->GetKeyBuffer(i);
}

int32_t TCvdAccessor::GetAutoIncValue(int32_t& value) {
  return GetRelation().GetAutoIncValue(GetRecordBuffer(), value);
}

int16_t TCvdAccessor::SetAutoIncValue(int32_t value) {
  return GetRelation().PutAutoIncValue(GetRecordBuffer(), value);
}

int16_t TCvdAccessor::LoadRecord() {
  // Without a stored record the buffer is filled with zeros and counts as loaded, so reading
  // values afterwards finds an empty record and not the previous one.
  if (recordNo_ <= 0) {
    std::fill(recordBuffer_.begin(), recordBuffer_.end(), 0);
    recordLoaded_ = true;
    return 0;
  }
  if (const int16_t r = GetRelation().ReadRecord(recordNo_, recordBuffer_.data()); r < 0) return r;
  recordLoaded_ = true;
  // A key that came from the index and carries this record's number is already right, so building
  // it again is skipped.
  if (!keyFromIndex_ || order_ != kOrderIndex || KeyRecordNo(keyBuffer_) != recordNo_)
    BuildCurrentKey();
  return 0;
}

// ==== observer reactions ====================================================

void TCvdAccessor::RecordMoved(int32_t recordNo, int32_t movedFromNo) {
  Forget();
  TCvdRelation& relation = GetRelation();
  // The current record is the one that went away, so its successor in the order takes its place.
  // This runs before the renumbering below, because the successor may be the very record that has
  // changed its number.
  if (recordNo_ == recordNo) {
    switch (order_) {
      case kOrderPhysical: {
        const int32_t count = relation.GetRecordCount();
        if (count == 0) {
          ClearPosition();
          break;
        }
        int32_t next = relation.IsQueryResult() ? recordNo_ : recordNo_ + 1;
        // Standing on record 3 with 10 records left leads to 4; standing on 10 with 9 left leads
        // to 9.
        recordNo_ = std::min(next, count);
        sequenceNo_ = recordNo_;
        recordLoaded_ = false;
        break;
      }
      case kOrderMarked: {
        const int32_t at = marks_->IndexOf(recordNo);
        int32_t to = at >= 0 ? marks_->NextIndex(at) : -1;
        // The removed record's mark is still in the list at this point. If it was the last one,
        // the mark before it becomes current.
        if (to < 0) to = marks_->PriorIndex(marks_->LastIndex());
        if (to < 0) {
          ClearPosition();
          break;
        }
        recordNo_ = marks_->GetItem(to);
        sequenceNo_ = -1;
        recordLoaded_ = false;
        break;
      }
      default: {
        TCvdIndexFile* index = OrderIndex();
        std::vector<uint8_t> key = keyBuffer_;
        // With the record number set to 0, the old key serves as a starting point for finding the
        // entry that now follows. If there is none inside the upper bound, the last record of the
        // range is taken.
        ThvMemory::WriteInteger(key.data(), 0, 0);
        const int r = index != nullptr ? index->FindKey(key.data()) : 1;
        if (r == 0 && !(KeyRecordNo(upperKey_) > 0 && KeyAbove(upperKey_.data(), key.data()))) {
          keyBuffer_ = key;
          recordNo_ = KeyRecordNo(keyBuffer_);
          recordLoaded_ = false;
        } else if (Last() < 0) {
          ClearPosition();
        }
      }
    }
  }
  if (movedFromNo > 0) {
    if (recordNo_ == movedFromNo) {
      recordNo_ = recordNo;
      // The moved record's key now carries its new number; a key that kept
      // the old one would be searched for in vain by the next move.
      if (order_ == kOrderIndex) ThvMemory::WriteInteger(keyBuffer_.data(), 0, recordNo);
    }
    if (editRecordNo_ == movedFromNo) editRecordNo_ = recordNo;
    if (savedRecordNo_ == movedFromNo) savedRecordNo_ = recordNo;
  }
  // These marks go before the moved record's marks are renumbered below; afterwards they would
  // carry the same number, and the loop would remove both.
  while (marks_->Remove(recordNo) >= 0) {
  }
  if (movedFromNo > 0) {
    for (int32_t at = marks_->IndexOf(movedFromNo); at >= 0; at = marks_->IndexOf(movedFromNo))
      marks_->SetItem(at, recordNo);
  }
  // The listener is called last, so it sees position, editing state and marks already adjusted.
  if (OnRecordMoved) OnRecordMoved(*this, recordNo, movedFromNo);
}

void TCvdAccessor::RecordChanged(int32_t recordNo) {
  Forget();
  // Just the buffer is marked as stale; the position stays, and the record is read again when it
  // is next needed.
  if (recordNo == recordNo_) recordLoaded_ = false;
  if (OnRecordsChanged) OnRecordsChanged();
}

void TCvdAccessor::RecordsRefreshed() {
  Forget();
  recordLoaded_ = false;
  if (OnRecordsChanged) OnRecordsChanged();
}

void TCvdAccessor::AllRecordsDeleted() {
  Reset();
  if (OnRecordsDeleted) OnRecordsDeleted();
}

void TCvdAccessor::CanRemoveIndex(int8_t indexNo, bool& allowed) {
  // An accessor that walks by this index objects to its removal, unless it is the default one,
  // which gives way and is switched over in IndexRemoved. The flag is not set to true here, so an
  // objection by another observer stands.
  if (!isDefault_ && order_ == kOrderIndex && indexNo_ == static_cast<uint8_t>(indexNo))
    allowed = false;
}

void TCvdAccessor::IndexRemoved(int8_t indexNo) {
  Forget();
  const auto removed = static_cast<uint8_t>(indexNo);
  // Without its index the walk goes on in physical order from the same record, whose number then
  // serves as sequence number.
  if (order_ == kOrderIndex && indexNo_ == removed) {
    order_ = kOrderPhysical;
    ResizeKeys(kRecordNoSize);
    sequenceNo_ = recordNo_ >= 1 ? recordNo_ : -1;
  }
  // The indexes behind the removed one move down by one: with index 4 in use and 2 removed, the
  // number becomes 3. 255 means no index and stays.
  if (indexNo_ != 255 && indexNo_ > removed) --indexNo_;
}

// ==== validation through the default accessor ===============================

int16_t ValidateRecord(TCvdServices& services, uint16_t relationHandle, uint8_t* buffer,
                       uint8_t kindMask) {
  // Reports a missing session or relation through SetError and a negative code, where
  // LookUpRelation would throw. The record is checked in the caller's buffer, which the relation
  // is given directly.
  TCvdSessionContext* session = SessionContextOf(services);
  TCvdRelation* relation = session ? session->RelationOf(relationHandle) : nullptr;
  if (relation == nullptr) {
    services.SetError(kErrTableNotFound, "");
    return -kErrTableNotFound;
  }
  return relation->ValidateRecord(buffer, kindMask);
}

}  // namespace cvd
