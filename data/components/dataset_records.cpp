// TCvdDataSet (see dataset.h): the record operations the windows need
// beyond the platform's: marks and the marked view, searches by key,
// condition and full text, deleting the marked records, replacing column
// values, link texts and the cursor's position for engine evaluations.
//
// Every operation here names the engine cursor itself, so that no window
// has to: the window asks the data set, the data set keeps the cursor and
// its own records in step. Divided into: marks; the view and its order;
// searches; changing many records; links and evaluation.
#include <algorithm>
#include <array>

#include "data/components/dataset.h"
#include "data/components/table_structure.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/text/number_text.h"
#include "engine/session/api/api_records.h"
#include "engine/session/api/cvd_eng.h"
#include "platform/os/text_codec.h"

namespace cvd::data {

using db::TDataSetState;

namespace {

constexpr const char* kMarkedOrder = "Markierung";
// GetIndexNo's answer for a cursor that shows only its marked records.
enum : std::int16_t { kMarkedOnlyIndexNo = -2 };
constexpr std::int16_t kFindNextMode = 5;

std::vector<std::int32_t> MarksOf(std::int32_t cursor, std::int32_t* failure = nullptr) {
  const std::int32_t n = CvdEng::GetMarkCount(cursor);
  if (n < 0 && failure != nullptr) *failure = n;
  if (n <= 0) return {};
  std::vector<std::int32_t> marks(static_cast<size_t>(n));
  const std::int32_t got = CvdEng::GetMarks(cursor, marks);
  if (got < 0) {
    if (failure != nullptr) *failure = got;
    return {};
  }
  marks.resize(static_cast<size_t>(std::min(got, n)));
  return marks;
}

// A cursor of its own on a table, closed with the scope.
class TOwnCursor {
 public:
  TOwnCursor(std::int32_t table, const char* name) : handle_(CvdEng::OpenCursor(table, name)) {}
  ~TOwnCursor() {
    if (handle_ > 0) CvdEng::CloseCursor(handle_);
  }
  TOwnCursor(const TOwnCursor&) = delete;
  TOwnCursor& operator=(const TOwnCursor&) = delete;
  std::int16_t Handle() const { return handle_; }

 private:
  std::int16_t handle_;
};

// The marks of a cursor, added in batches, none twice.
class TMarkBatch {
 public:
  static constexpr size_t kSize = 1024;
  explicit TMarkBatch(std::int32_t cursor) : cursor_(cursor), present_(MarksOf(cursor)) {
    std::sort(present_.begin(), present_.end());
  }
  std::int16_t Add(std::int32_t recordNo) {
    ++count_;
    if (std::binary_search(present_.begin(), present_.end(), recordNo)) return 0;
    pending_.push_back(recordNo);
    return pending_.size() < kSize ? 0 : Flush();
  }
  std::int16_t Flush() {
    const std::int16_t r = CvdEng::MarkRecords(cursor_, pending_);
    pending_.clear();
    return r;
  }
  std::int32_t Count() const { return count_; }

 private:
  std::int32_t cursor_;
  std::vector<std::int32_t> present_;
  std::vector<std::int32_t> pending_;
  std::int32_t count_ = 0;
};

// Walks Order on a cursor of its own and marks on Cursor every record whose
// key equals its neighbour's: the count, or the first engine code.
std::int32_t MarkEqualKeys(std::int32_t cursor, const std::string& order, CvdEng::TCvdProgressCallback progress) {
  const TOwnCursor walk(CvdEng::GetCursorTable(cursor), "Doppelte");
  if (walk.Handle() <= 0) return walk.Handle() < 0 ? walk.Handle() : kApiInvalidCursor;
  if (const std::int16_t r = CvdEng::SetIndex(walk.Handle(), order.c_str(), 0); r < 0) return r;
  const std::int32_t total = CvdEng::GetRecordCount(walk.Handle());
  if (total < 0) return total;
  const std::int32_t interval = ProgressInterval(total);
  TMarkBatch marks(cursor);
  std::int32_t done = 0;
  std::int32_t prior = 0;
  bool inGroup = false;
  for (std::int32_t m = CvdEng::FirstRecord(walk.Handle()); m >= 0; m = CvdEng::MoveBy(walk.Handle(), 1)) {
    const std::int32_t current = CvdEng::GetRecordNo(walk.Handle());
    if (current < 0) return current;
    if (prior > 0) {
      const std::int16_t same = CvdEng::CompareRecords(walk.Handle(), order.c_str(), prior, current);
      if (same < 0) return same;
      if (same == 1) {
        // The group's first record is marked with its second.
        if (!inGroup)
          if (const std::int16_t r = marks.Add(prior); r < 0) return r;
        if (const std::int16_t r = marks.Add(current); r < 0) return r;
      }
      inGroup = same == 1;
    }
    prior = current;
    if (++done % interval == 0 && progress != nullptr && progress(done, total) == 1) break;
  }
  if (const std::int16_t r = marks.Flush(); r < 0) return r;
  return marks.Count();
}

}  // namespace

// ---------------------------------------------------------------------------
// Marks

std::int32_t TCvdDataSet::MarkCount() {
  if (CursorHandle <= 0) return 0;
  const std::int32_t n = CvdEng::GetMarkCount(CursorHandle);
  // A failure is not kept: the next call asks again.
  markCount_ = std::max(n, -1);
  return n;
}

std::int32_t TCvdDataSet::ShownMarkCount() {
  if (CursorHandle > 0 && markCount_ >= 0) return markCount_;
  return MarkCount();
}

std::vector<std::int32_t> TCvdDataSet::MarkedRecords(std::int32_t* failure) {
  return CursorHandle > 0 ? MarksOf(CursorHandle, failure) : std::vector<std::int32_t>{};
}

bool TCvdDataSet::IsMarked(std::int32_t recNo) { return recNo > 0 && CvdEng::IsMarked(CursorHandle, recNo) >= 1; }

bool TCvdDataSet::ShownAsMarked(std::int32_t recNo) {
  if (recNo <= 0 || ShownMarkCount() == 0) return false;
  return IsMarked(recNo);
}

bool TCvdDataSet::ToggleMark() {
  SyncCursor();
  ForgetMarkCount();
  const std::int16_t r = CvdEng::ToggleMark(CursorHandle);
  if (r < 0) RaiseCorvoDBError(SessionOf(), kMarkedOrder, r);
  return IsMarked(GetRecordNumber());
}

std::int16_t TCvdDataSet::ClearMarks() {
  ForgetMarkCount();
  return CvdEng::ClearMarks(CursorHandle);
}

std::int16_t TCvdDataSet::AddMarks(std::span<const std::int32_t> records) {
  ForgetMarkCount();
  return CvdEng::MarkRecords(CursorHandle, records);
}

std::int16_t TCvdDataSet::ReplaceMarks(std::span<const std::int32_t> records) {
  if (const std::int16_t r = ClearMarks(); r != 0) return r;
  if (const std::int16_t r = AddMarks(records); r != 0) return r;
  Refresh();
  return 0;
}

bool TCvdDataSet::GoToMarked(int direction, bool fromEnd) {
  CheckBrowseMode();
  SyncCursor();
  if (CvdEng::LocateMarkedRecord(CursorHandle, direction, fromEnd ? 1 : 0) != 1) return false;
  SetRecordNumber(CvdEng::GetRecordNo(CursorHandle));
  return true;
}

std::int32_t TCvdDataSet::MarkByCondition(const std::u16string& condition, std::int16_t mode) {
  ForgetMarkCount();
  return CvdEng::MarkByCondition(CursorHandle, condition.c_str(), mode, nullptr);
}

std::int32_t TCvdDataSet::FindByCondition(const std::u16string& condition) {
  if (Active() && !IsEmpty()) SyncCursor();
  ForgetMarkCount();
  const std::int32_t r = CvdEng::MarkByCondition(CursorHandle, condition.c_str(), kFindNextMode, nullptr);
  if (r >= 1) SetRecordNumber(CvdEng::GetRecordNo(CursorHandle));
  return r;
}

std::int32_t TCvdDataSet::MarkDuplicates(const std::string& order) {
  const TCvdProgressScope progress(this);
  ForgetMarkCount();
  return MarkEqualKeys(CursorHandle, order, ProgressCallback);
}

// ---------------------------------------------------------------------------
// The view and its order

namespace {

// Shows record RecordNo, or the first record when the view leaves it out.
void ShowRecordOrFirst(TCvdDataSet& dataSet, std::int32_t recordNo) {
  if (recordNo > 0) {
    try {
      dataSet.SetRecordNumber(recordNo);
      return;
    } catch (const ECorvoDBError&) {
      // Not in the order shown (a mark filter left it out).
    }
  }
  dataSet.First();
}

}  // namespace

bool TCvdDataSet::ShowMarkedOnly() {
  if (MarkCount() <= 0) return false;
  const std::int32_t recordNo = GetRecordNumber();
  ForgetMarkCount();
  const std::int16_t r = CvdEng::SetIndex(CursorHandle, kMarkedOrder, 1);
  if (r < 0) RaiseCorvoDBError(SessionOf(), kMarkedOrder, r);
  Refresh();
  ShowRecordOrFirst(*this, recordNo);
  return true;
}

void TCvdDataSet::ShowAllRecords(const std::string& order) {
  CheckBrowseMode();
  const std::int32_t recordNo = GetRecordNumber();
  ForgetMarkCount();
  const std::int16_t r = CvdEng::SetIndex(CursorHandle, order.c_str(), 1);
  if (r < 0) RaiseCorvoDBError(SessionOf(), "Sortierung", r);
  // The record shown stays current in the whole table's order.
  if (recordNo > 0) CvdEng::GotoRecord(CursorHandle, recordNo);
  Resync(0);
}

bool TCvdDataSet::ShowsMarkedOnly() { return CursorHandle > 0 && CursorIndexNo() == kMarkedOnlyIndexNo; }

std::int16_t TCvdDataSet::CursorIndexNo() { return CvdEng::GetIndexNo(CursorHandle); }

std::string TCvdDataSet::CursorIndexName() {
  std::array<char, 1025> name{};
  if (CvdEng::GetIndexName(CursorHandle, name.data(), 1024) < 0) return {};
  return name.data();
}

std::int32_t TCvdDataSet::CursorRecordCount() { return CvdEng::GetRecordCount(CursorHandle); }

void TCvdDataSet::FollowCursor() {
  ForgetMarkCount();
  CvdEng::Resynchronize(CursorHandle, 1);
  const std::int32_t n = CvdEng::GetRecordNo(CursorHandle);
  if (n < 1)
    Resync(0);
  else if (n == GetRecordNumber())
    Resync(db::rmExact);
  else
    SetRecordNumber(n);
  const TDataSetState state = State();
  if ((state == TDataSetState::dsEdit || state == TDataSetState::dsInsert) && !Modified() && Fields().Count() > 0) {
    db::TField& first = Fields()[0];
    first.SetValue(first.Value());
  }
}

// ---------------------------------------------------------------------------
// Searches

std::int32_t TCvdDataSet::GoToKey(const std::string& indexName, const std::u16string& key, bool exactOnly,
                                  bool& exact) {
  std::uint8_t equal = exactOnly ? 1 : 0;
  const std::int32_t r = CvdEng::FindKey(CursorHandle, indexName.c_str(), key.c_str(), equal);
  exact = equal != 0;
  if (r >= 1 && (exact || !exactOnly)) {
    SetRecordNumber(CvdEng::GetRecordNo(CursorHandle));
    return r;
  }
  // The engine's cursor goes back under the record shown.
  if (Active() && !IsEmpty()) SyncCursor();
  return r;
}

std::string TCvdDataSet::IndexKeyFields(const std::string& name) {
  const std::int16_t table = CursorHandle > 0 ? CvdEng::GetCursorTable(CursorHandle) : std::int16_t{0};
  if (table <= 0) return {};
  std::array<char, 1024> buffer{};
  if (CvdEng::GetIndexFields(table, name.c_str(), buffer.data(), static_cast<std::int16_t>(buffer.size()), 1, 0) < 0)
    return {};
  return buffer.data();
}

std::vector<std::string> TCvdDataSet::FullTextIndexNames() {
  std::vector<std::string> names;
  const std::int16_t table = CursorHandle > 0 ? CvdEng::GetCursorTable(CursorHandle) : std::int16_t{0};
  const std::int16_t count = table > 0 ? CvdEng::GetFullTextIndexCount(table) : std::int16_t{0};
  for (std::int16_t i = 1; i <= count; ++i) {
    std::array<std::uint8_t, kFullTextIndexInfoSize> record{};
    if (CvdEng::GetFullTextIndex(table, i, record.data()) < 0) continue;
    std::string name = DecodeFullTextIndexInfo(record).Name;
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

std::int32_t TCvdDataSet::SearchFullText(std::span<const std::uint8_t> request) {
  ForgetMarkCount();
  const std::int32_t r = CvdEng::SearchFullText(CursorHandle, request, 0, 0);
  // The engine answers 0 and makes the hits the cursor's marks.
  return r < 0 ? r : MarkCount();
}

// ---------------------------------------------------------------------------
// Changing many records

std::int16_t TCvdDataSet::DeleteMarked(bool transaction) {
  const std::int32_t session = GetDatabase().SessionHandle;
  CheckBrowseMode();
  std::int32_t recordNo = GetRecordNumber();
  ForgetMarkCount();
  const auto deleteMarked = [&]() -> std::int16_t {
    if (!transaction) return CvdEng::DeleteMarkedRecords(CursorHandle, nullptr, 0);
    // Inside a transaction the script started itself, the deletion joins it
    // and the script ends it.
    const std::int16_t started = CvdEng::StartTransaction(session);
    if (started != 0 && started != kApiTransactionFailed) return started;
    // The deletion takes the deleted records off the marks; undone, they
    // are marked again.
    const std::vector<std::int32_t> marks = MarksOf(CursorHandle);
    const std::int16_t r = CvdEng::DeleteMarkedRecords(CursorHandle, nullptr, 0);
    if (started != 0) return r;
    const std::int16_t ended = CvdEng::EndTransaction(session, r == 0 ? 1 : 0);
    if (r != 0) {
      // The engine's view of the table is the one before the deletion again.
      CvdEng::Resynchronize(CursorHandle, 1);
      if (ended == 0 && CvdEng::ClearMarks(CursorHandle) == 0) CvdEng::MarkRecords(CursorHandle, marks);
      return r;
    }
    return ended;
  };
  const std::int16_t r = deleteMarked();
  if (r != 0) return r;
  recordNo = std::min(recordNo, CvdEng::GetRecordCount(CursorHandle));
  // The ring still holds deleted records: read it again before moving.
  CvdEng::FirstRecord(CursorHandle);
  Resync(0);
  ShowRecordOrFirst(*this, recordNo);
  return 0;
}

TCvdDataSet::TReplaceResult TCvdDataSet::ReplaceColumns(const std::string& condition, const std::string& replacement) {
  const std::int32_t session = GetDatabase().SessionHandle;
  // Both texts compile before any record changes: the replacement on a
  // condition no record meets, the condition while the records meeting it
  // are found on a cursor of its own (the marks stay).
  const std::int16_t checked = CvdEng::ReplaceValues(CursorHandle, "False", replacement.c_str(), nullptr, 0);
  if (checked < 0) RaiseCorvoDBErrorFmt(session, "Fehler in der Ersetzungvorschrift %s", {replacement}, checked);
  std::vector<std::int32_t> records;
  {
    const TOwnCursor finder(CvdEng::GetCursorTable(CursorHandle), "Ersetzen");
    if (finder.Handle() < 0)
      RaiseCorvoDBErrorFmt(session, "Fehler in der Filterbedingung %s", {condition}, finder.Handle());
    const std::u16string wideCondition = os::AnsiToWide(condition);
    const std::int32_t matching = CvdEng::MarkByCondition(finder.Handle(), wideCondition.c_str(), 1, nullptr);
    if (matching < 0) RaiseCorvoDBErrorFmt(session, "Fehler in der Filterbedingung %s", {condition}, matching);
    if (matching > 0) records = MarksOf(finder.Handle());
  }
  CheckBrowseMode();
  const std::int32_t shown = GetRecordNumber();
  TReplaceResult result;
  for (const std::int32_t recordNo : records) {
    std::int32_t r = CvdEng::GotoRecord(CursorHandle, recordNo);
    if (r >= 0) r = CvdEng::AssignColumns(CursorHandle, replacement.c_str());
    if (r < 0) {
      result.Failure = r;
      result.FailedRecord = recordNo;
      break;
    }
    ++result.Changed;
  }
  if (Active()) {
    Refresh();
    if (shown > 0) SetRecordNumber(shown);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Links and evaluation

std::int32_t TCvdDataSet::CursorAutoIncValue() { return CvdEng::GetAutoIncValue(CursorHandle); }

std::int32_t TCvdDataSet::FindLinkedRecord(int fieldNo, const std::u16string& key, std::int16_t& match) {
  return CvdEng::FindLinkedRecord(CursorHandle, fieldNo, key.c_str(), match);
}

std::optional<std::string> TCvdDataSet::LinkDisplayText(int fieldNo, std::int32_t id) {
  std::array<char16_t, 256> buffer{};
  if (CvdEng::GetLinkDisplayText(CursorHandle, static_cast<std::int16_t>(fieldNo), id, buffer.data(), 255) < 0)
    return std::nullopt;
  return os::WideToAnsi(std::u16string(buffer.data()));
}

void TCvdDataSet::ShowRecordToEngine() {
  if (!Active() || CursorHandle <= 0) return;
  const std::int32_t recNo = GetRecordNumber();
  if (recNo > 0) CvdEng::GotoRecord(CursorHandle, recNo);
  const TDataSetState state = State();
  if ((state == TDataSetState::dsEdit || state == TDataSetState::dsInsert) && ActiveBuffer() && RecordSize > 0)
    CvdEng::PutRecordBuffer(CursorHandle, std::span<const std::uint8_t>(ActiveBuffer(), RecordSize));
}

TCvdDataSet::TCursorAtCalcRecord::TCursorAtCalcRecord(db::TDataSet& dataSet) {
  auto* cvd = dynamic_cast<TCvdDataSet*>(&dataSet);
  if (cvd == nullptr || cvd->CursorHandle <= 0) return;
  const std::int32_t recNo = cvd->CalcRecordNumber();
  const std::int32_t at = CvdEng::GetRecordNo(cvd->CursorHandle);
  if (recNo <= 0 || recNo == at) return;
  cursor_ = cvd->CursorHandle;
  back_ = at;
  CvdEng::GotoRecord(cursor_, recNo);
}

TCvdDataSet::TCursorAtCalcRecord::~TCursorAtCalcRecord() {
  if (cursor_ > 0 && back_ > 0) CvdEng::GotoRecord(cursor_, back_);
}

}  // namespace cvd::data
