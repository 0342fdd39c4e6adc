/*
 * Carries the base part of a relation: opening and closing around the implementation's DoOpen and
 * DoClose, handing change notices to observers, and finding columns by number or name. Open
 * reduces file names to table names once DoOpen has succeeded, and Close drops the column
 * definitions again. Observers sit in one list of all accessors and, beside it, either among the
 * listeners or in the quiet set. Notify walks a copy of the listeners, while adding, removing,
 * quieting and waking correct the marks of rounds still running on the thread.
 */
#include "engine/storage/relation/relation.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <span>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/text/number_text.h"

namespace cvd {

namespace {

// Copies char by char without decoding a code page, which is enough for the decimal column numbers
// NoSuchColumn passes.
std::u16string Widen(std::string_view s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

TCvdRelation::TCvdRelation(TCvdServices& services) : services_(services) {}

TCvdRelation::~TCvdRelation() = default;

void TCvdRelation::GetDirectory(uint8_t, std::string& dir) { dir.clear(); }

// ---- base behaviour ----------------------------------------------------------

void TCvdRelation::UpdateColumnInfo() {
  // Overrides lay the definitions out anew in place.
  columns_.Touch();
  // The mask starts from zero because the loop only ORs bits in; a kind whose last column is gone
  // would otherwise stay set.
  columnKinds_ = 0;
  for (int n = 1; n <= ColumnCount(); ++n) {
    TCvdColumnDef& def = GetColumnDef(n);
    columnKinds_ |= def.DefaultKind();
    if (def.Type() == ctAutoInc) autoIncColumn_ = static_cast<int16_t>(n);
  }
}

// Never returns. The int16_t result type exists so that the header's forwards can use the call as
// one branch of a conditional expression.
int16_t TCvdRelation::RaiseUnsupported() { RaiseEngineError(kErrLevelUnsupported); }

int16_t TCvdRelation::AddIndexInFreeSlot(std::string_view name) {
  const int16_t slots = IndexSlotCount();
  for (int16_t s = 0; s < slots; ++s) {
    if (GetIndex(s) != nullptr) continue;
    SetupIndex(s, name);
    // The mark only rises here, because an index may fill a gap: with slots 0, 1 and 3 taken, the
    // new one goes to 2 and the last slot stays 3.
    if (s > lastIndexSlot_) lastIndexSlot_ = s;
    return s;
  }
  services_.SetError(kErrTooManyIndexes, name);
  return -kErrTooManyIndexes;
}

int16_t TCvdRelation::UpdateName() {
  std::string fileName;
  GetFileName(fileName);
  TableNameOfFile(fileName, name_);
  return 0;
}

// When DoClose refuses, its code is returned and the columns and the work buffer stay as they
// were.
int16_t TCvdRelation::Close() {
  const int16_t result = DoClose();
  if (result != 0) return result;
  ClearColumns();
  workBuffer_.clear();
  // clear() alone keeps the capacity; this asks for the memory itself to be given back.
  workBuffer_.shrink_to_fit();
  return 0;
}

void TCvdRelation::GetColumnName(int16_t column, std::string& name) {
  name = GetColumnDef(column).Name();
}

int16_t TCvdRelation::Open(bool tolerant) {
  const int16_t result = DoOpen(tolerant);
  if (result < 0) {
    // Cleans up whatever DoOpen had set up before it failed. Close's own result is dropped so that
    // the caller gets the reason the open failed.
    Close();
    return result;
  }
  UpdateName();
  for (int n = 1; n <= ColumnCount(); ++n) {
    TCvdColumnDef& def = GetColumnDef(n);
    // Only these two column types have a target to shorten; the type test also spares the other
    // columns the dynamic_cast.
    if (def.Type() != ctLink && def.Type() != ctRelation) continue;
    auto* adl = dynamic_cast<TCvdAdlColumnDef*>(&def);
    if (adl == nullptr) continue;
    std::string target;
    TableNameOfFile(adl->Target(), target);
    adl->SetTarget(std::move(target));
  }
  return result;
}

// ---- observers ---------------------------------------------------------------

namespace {

// The notification rounds under way on this thread (they nest: an observer
// may cause another round), each with the observers removed from its
// relation since it began. Removals are marked here rather than searched
// for in the live list, so a round costs one pass over its observers.
struct TNotificationRound {
  const TCvdRelation* Relation;
  std::vector<ICvdRelationObserver*> Removed;
};
// A stack, innermost round last. Rounds of different relations share it, so code that marks
// removals compares Relation first.
thread_local std::vector<TNotificationRound> t_rounds;

}  // namespace

namespace {

// Observers come and go mostly in the order opposite to their coming (a
// statement's accessors are freed from the last to the first): the search
// starts at the end.
bool EraseLast(std::vector<ICvdRelationObserver*>& list, ICvdRelationObserver* observer) {
  const auto it = std::find(list.rbegin(), list.rend(), observer);
  if (it == list.rend()) return false;
  // A reverse iterator's base() points one element further on. For b found in {a, b, c}, it.base()
  // is c and next(it).base() is b, the element to erase.
  list.erase(std::next(it).base());
  return true;
}

}  // namespace

// A newcomer is not in the copy a running round walks, so it hears from the next round on.
// Duplicates are not filtered: an observer added twice is told twice.
void TCvdRelation::AddObserver(ICvdRelationObserver* observer) {
  if (observer == nullptr) return;
  observers_.push_back(observer);
  listeners_.push_back(observer);
  // Back within a round: its mark of removal no longer holds.
  for (TNotificationRound& round : t_rounds) {
    if (round.Relation == this) std::erase(round.Removed, observer);
  }
}

void TCvdRelation::RemoveObserver(ICvdRelationObserver* observer) {
  if (!EraseLast(observers_, observer)) return;
  // An observer taken out of the quiet set was not among the listeners, so the listener list is
  // searched only when the set did not hold it.
  if (quiet_.empty() || quiet_.erase(observer) == 0) EraseLast(listeners_, observer);
  for (TNotificationRound& round : t_rounds) {
    // Outer rounds are marked as well, since their copies may still hold this pointer after the
    // observer has been destroyed.
    if (round.Relation == this) round.Removed.push_back(observer);
  }
}

void TCvdRelation::SetObserverQuiet(ICvdRelationObserver* observer, bool quiet) {
  if (quiet) {
    // Fails for an observer that is already quiet or was never added, so neither gets into the
    // quiet set.
    if (!EraseLast(listeners_, observer)) return;
    quiet_.insert(observer);
    for (TNotificationRound& round : t_rounds) {
      if (round.Relation == this) round.Removed.push_back(observer);
    }
    return;
  }
  if (quiet_.empty() || quiet_.erase(observer) == 0) return;
  // A woken observer joins at the end, so it may be told later than before it was quieted.
  listeners_.push_back(observer);
  // Woken within a round it was quieted in: told as one that kept listening.
  for (TNotificationRound& round : t_rounds) {
    if (round.Relation == this) std::erase(round.Removed, observer);
  }
}

// Indexes follow the order of adding and include quiet observers. A removal shifts the later ones
// down by one.
ICvdRelationObserver* TCvdRelation::GetAccessor(int index) const noexcept {
  if (index < 0 || index >= static_cast<int>(observers_.size())) return nullptr;
  return observers_[static_cast<size_t>(index)];
}

void TCvdRelation::SuspendNotifications(bool resume) {
  if (!resume) {
    ++suspended_;
    return;
  }
  if (suspended_ <= 0) return;
  // Notices raised during suspension are dropped, not queued; this one refresh stands for them
  // all. Two nested brackets count 1, 2, 1, 0 and send it only at 0. The check above ignores a
  // surplus resume, so the count never goes negative.
  if (--suspended_ == 0) NotifyRefreshed();
}

void TCvdRelation::Notify(const std::function<void(ICvdRelationObserver&)>& send) {
  if (suspended_ != 0) return;
  // Counted even when nobody listens, so that a quiet observer can later tell that it missed a
  // round.
  ++notices_;
  // The listeners as the round starts; a few (the common case: a record
  // operation's accessors) are copied without a heap allocation.
  constexpr size_t kInline = 8;
  std::array<ICvdRelationObserver*, kInline> few{};
  std::vector<ICvdRelationObserver*> many;
  std::span<ICvdRelationObserver* const> snapshot;
  if (listeners_.size() <= kInline) {
    std::copy(listeners_.begin(), listeners_.end(), few.begin());
    snapshot = std::span<ICvdRelationObserver* const>(few.data(), listeners_.size());
  } else {
    many = listeners_;
    snapshot = many;
  }
  t_rounds.push_back({this, {}});
  // The loop reaches its round by index and takes the reference anew for each observer, because a
  // nested Notify inside send pushes onto t_rounds and may move its elements.
  const size_t depth = t_rounds.size();
  struct TPop {
    // Runs on every way out, including an exception from an observer; a round left behind would
    // shift the stack for the rounds outside it.
    ~TPop() { t_rounds.pop_back(); }
  } pop;
  for (ICvdRelationObserver* observer : snapshot) {
    // An observer removed by an earlier one during this round is gone.
    const std::vector<ICvdRelationObserver*>& removed = t_rounds[depth - 1].Removed;
    if (!removed.empty() && std::find(removed.begin(), removed.end(), observer) != removed.end()) {
      continue;
    }
    send(*observer);
  }
}

void TCvdRelation::NotifyRecordMoved(int32_t recordNo, int32_t movedFromNo) {
  Notify([&](ICvdRelationObserver& o) { o.RecordMoved(recordNo, movedFromNo); });
}

void TCvdRelation::NotifyRecordChanged(int32_t recordNo) {
  Notify([&](ICvdRelationObserver& o) { o.RecordChanged(recordNo); });
}

void TCvdRelation::NotifyRefreshed() {
  Notify([](ICvdRelationObserver& o) { o.RecordsRefreshed(); });
}

void TCvdRelation::NotifyAllDeleted() {
  Notify([](ICvdRelationObserver& o) { o.AllRecordsDeleted(); });
}

void TCvdRelation::ReportIndexError(int code, std::string_view indexName) {
  services_.SetError(code, indexName);
}

// ---- handles -------------------------------------------------------------------

void TCvdRelation::SetHandle(uint16_t local) {
  handle_ = local;
  HandleSetOf(local, handleSet_);
}

uint16_t TCvdRelation::GetGlobalHandle() const noexcept {
  // Session 3 with handle 5 gives 2 * 256 + 5 = 517. Values of different sessions stay apart only
  // while handles are below 256.
  return static_cast<uint16_t>((services_.SessionHandle - 1) * 256 + handle_);
}

// ---- columns -----------------------------------------------------------------

void TCvdRelation::NoSuchColumn(int column) const {
  const std::string number = std::to_string(column);
  services_.SetError(kErrColumnNotFound, number);
  throw ECvdEngine(kErrColumnNotFound, Widen(number));
}

int16_t TCvdRelation::CheckColumnNo(int column) const {
  if (column >= 1 && column <= columns_.Count()) return 0;
  services_.SetError(kErrColumnNotFound, std::to_string(column));
  return -kErrColumnNotFound;
}

int16_t TCvdRelation::ColumnNoByName(std::string_view name) const {
  for (int n = 1; n <= columns_.Count(); ++n) {
    const std::string& columnName = columns_.Items(n - 1).Name();
    const bool equal = services_.CaseSensitiveNames
                           ? columnName == name
                           : services_.CompareShortStrings(columnName, name, 0) == 0;
    if (equal) return static_cast<int16_t>(n);
  }
  return 0;
}

int16_t TCvdRelation::FindColumnNo(std::string_view text) const {
  if (text.empty()) return 0;
  size_t position = 1;
  const uint16_t number = ScanShortNumber(text, position);
  // The scan position is 1-based, so "12" counts as a number only if the scan stops at 3, one past
  // its end. Text with a remainder, or the number 0, goes on to the name search.
  if (number != 0 && position == text.size() + 1) return static_cast<int16_t>(number);
  if (const int16_t n = ColumnNoByName(text); n >= 1) return n;
  if (services_.NamePrefixOption) {
    for (int n = 1; n <= columns_.Count(); ++n) {
      // starts_with compares exactly, so case matters here even where full names are compared
      // through CompareShortStrings. The first match in column order wins.
      if (columns_.Items(n - 1).Name().starts_with(text)) return static_cast<int16_t>(n);
    }
  }
  return 0;
}

void TCvdRelation::EnumValueName(int column, int32_t index, std::string& name) const {
  name.clear();
  auto* def = dynamic_cast<const TCvdEnumColumnDef*>(&GetColumnDef(column));
  // A column of another type makes the cast yield nullptr, while a column number outside the list
  // has already raised in GetColumnDef. With three values, indexes 1 to 3 pass and read elements 0
  // to 2.
  if (def == nullptr || index < 1 || index > static_cast<int32_t>(def->Values().size())) return;
  name = def->Values()[static_cast<size_t>(index - 1)];
}

int32_t TCvdRelation::EnumValueIndex(int column, std::string_view name) const {
  auto* def = dynamic_cast<const TCvdEnumColumnDef*>(&GetColumnDef(column));
  return def == nullptr ? 0 : def->IndexOfName(name);
}

void TCvdRelation::RelationTableFileName(std::string_view columnName, std::string& fileName) {
  // Below level 2 "Departments" becomes "Departme.rel"; shorter names are taken whole.
  fileName = GetLevel() < 2 ? std::string(columnName.substr(0, 8)) : std::string(columnName);
  fileName += ".rel";
}

void TCvdRelation::TableNameOfFile(std::string_view fileName, std::string& name) {
  // The colon counts as a separator too, so "C:Orders.DAT" gives "Orders" just as
  // "C:\data\Orders.DAT" does.
  const size_t slash = fileName.find_last_of("\\/:");
  std::string_view base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  if (base.size() >= 4) {
    std::string extension(base.substr(base.size() - 4));
    // Folds ASCII letters only, so the result does not depend on the locale. The folding is done
    // on a copy, and the name keeps its own case.
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (extension == ".dat") base.remove_suffix(4);
  }
  name = base;
}

}  // namespace cvd
