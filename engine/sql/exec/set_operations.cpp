// The set operations' column correspondence, result columns and fills.
//
// EXCEPT and INTERSECT read both operands through accessors in record
// order and compare rows by their key in the result table's column types:
// every row of either operand is first copied into a blank result record
// through its map, so a LongInt row of one operand and a SmallInt row of
// the other compare as the values they will be in the result. Right's keys
// are sorted once; each row of Left is then looked up among them. This
// works the same for tables and for query results, which have no index of
// their own to search.
//
// UNION appends both operands within one write bracket of the result, so
// that its pages are written once at the end rather than every few rows.
#include "engine/sql/exec/set_operations.h"

#include <algorithm>
#include <memory>
#include <set>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/language_seam.h"
#include "engine/foundation/session/services.h"
#include "engine/language/values/word_table.h"
#include "engine/sql/exec/grouping.h"
#include "engine/sql/exec/query_command.h"
#include "engine/sql/exec/sql_command_session.h"
#include "engine/sql/statement/query_nodes.h"
#include "engine/storage/relation/relation_bracket.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/value_types.h"
#include "engine/storage/relation/index_keys.h"
#include "engine/storage/relation/relation.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// The level of the temporary result tables.
constexpr int16_t kResultLevel = 5;

int16_t ColumnByName(TCvdRelation& relation, std::u16string_view name) {
  const int16_t column = relation.ColumnNoByName(os::WideToAnsi(name));
  if (column <= 0) RaiseEngineError(kErrUnknownIdentifier, name);
  return column;
}

void SetPair(TCvdSetColumnMap& map, int k, int16_t column) {
  map[static_cast<size_t>(k)] = column;
  map[static_cast<size_t>(kSetMapTargets + k)] = static_cast<int16_t>(k);
}

bool IsText(uint16_t type) { return type == ctChar || type == ctString || type == ctWideString; }

bool IsSmallInteger(uint16_t type) {
  return type == ctSmallInt || type == ctByte || type == ctAutoInc || type == ctLongInt;
}

bool IsLinkish(uint16_t type) { return type == ctLink || type == ctRelation; }

bool SameTarget(const TCvdColumnDef& a, const TCvdColumnDef& b) {
  const auto* x = dynamic_cast<const TCvdAdlColumnDef*>(&a);
  const auto* y = dynamic_cast<const TCvdAdlColumnDef*>(&b);
  if (x == nullptr || y == nullptr) return false;
  std::string l = x->Target(), r = y->Target();
  std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return std::tolower(c); });
  std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return std::tolower(c); });
  return l == r;
}

std::string EnumNames(const TCvdColumnDef& def) {
  std::string text;
  if (const auto* e = dynamic_cast<const TCvdEnumColumnDef*>(&def)) e->JoinValues(',', text);
  return text;
}

bool Assignable(TCvdSolver* solver, const TCvdColumnDef& first, const TCvdColumnDef& second) {
  const TMelloType target = ColumnTypeToMelloType(first.Type());
  const TMelloType source = ColumnTypeToMelloType(second.Type());
  if (solver == nullptr) return target == source;
  return solver->IsAssignable(target, source, true);
}

// The result column of First merged with Second, or nullptr when they do
// not merge in this order.
std::unique_ptr<TCvdColumnDef> MergeColumn(TCvdSolver* solver, const TCvdColumnDef& first,
                                           const TCvdColumnDef& second) {
  const uint16_t f = first.Type();
  const uint16_t s = second.Type();
  // Defaults and computations belong to the operand, not to the result.
  const uint32_t keptFlags = first.Flags() & (kcfNullable | kcfNullIndicator);
  std::unique_ptr<TCvdColumnDef> merged;
  switch (f) {
    case ctEnum:
      if (s == ctEnum && EnumNames(first) == EnumNames(second)) merged = first.Clone();
      break;
    case ctAutoInc:
      if (IsSmallInteger(s)) merged = std::make_unique<TCvdColumnDef>(first.Name(), 0, ctLongInt);
      break;
    case ctLink:
      if (IsLinkish(s) && SameTarget(first, second)) merged = first.Clone();
      break;
    case ctRelation:
      if (IsLinkish(s) && SameTarget(first, second))
        merged = std::make_unique<TCvdStringColumnDef>(first.Name(), 255, 0, ctWideString);
      break;
    case ctBlob:
      if (s == ctBlob) merged = first.Clone();
      break;
    default:
      if (!Assignable(solver, first, second)) break;
      if (IsText(f) && IsText(s) && f != ctChar) {
        merged = std::make_unique<TCvdStringColumnDef>(
            first.Name(), std::max(first.GetCharLength(), second.GetCharLength()), keptFlags, f);
      } else if (f == ctFloat && s == ctFloat) {
        const auto& a = static_cast<const TCvdNumberColumnDef&>(first);
        const auto& b = static_cast<const TCvdNumberColumnDef&>(second);
        merged = std::make_unique<TCvdNumberColumnDef>(
            first.Name(), std::max(a.Precision(), b.Precision()), keptFlags, ctFloat);
      } else if (f == ctTime && s == ctTime) {
        const auto& a = static_cast<const TCvdTimeColumnDef&>(first);
        const auto& b = static_cast<const TCvdTimeColumnDef&>(second);
        merged = std::make_unique<TCvdTimeColumnDef>(
            first.Name(), static_cast<int16_t>(std::max(a.Precision(), b.Precision())), keptFlags,
            ctTime);
      } else {
        merged = first.Clone();
      }
      break;
  }
  if (!merged) return nullptr;
  merged->SetFlags(merged->Flags() & (kcfNullable | kcfNullIndicator));
  if (first.IsNullable() || second.IsNullable()) merged->SetNullable(kResultLevel);
  return merged;
}

// Runs Body between the read brackets of the operands and the write
// bracket of the result; the first failure wins.
template <typename TBody>
int32_t InBrackets(TCvdRelation& left, TCvdRelation& right, TCvdRelation& result, TBody body) {
  TCvdBracket leftReading(left, false);
  if (leftReading.Result() < 0) return leftReading.Result();
  TCvdBracket rightReading(right, false);
  if (rightReading.Result() < 0) return rightReading.Result();
  TCvdBracket writing(result, true);
  if (writing.Result() < 0) return writing.Result();
  TCvdNotificationPause held(result);
  const int32_t outcome = body();
  const int16_t flushed = result.Flush(true);
  held.Resume();
  const int16_t ended = writing.End();
  rightReading.End();
  leftReading.End();
  if (outcome < 0) return outcome;
  if (flushed < 0) return flushed;
  return ended < 0 ? ended : outcome;
}

// Copies the current row of an operand into the result record through the
// operand's column map. A pair of integer columns of one type takes the
// value as a number; every other pair goes through the accessor's copy
// (by text), which a number would only round-trip.
class TRowCopier {
 public:
  TRowCopier(TCvdAccessor& source, TCvdAccessor& output, const TCvdSetColumnMap& map)
      : source_(source), output_(output) {
    TCvdRelation& from = source.GetRelation();
    TCvdRelation& to = output.GetRelation();
    TCvdSetColumnMap rest{};
    int restCount = 0;
    for (int k = 1; k <= map[0]; ++k) {
      const int column = map[static_cast<size_t>(k)];
      const int target = map[static_cast<size_t>(kSetMapTargets + k)];
      const uint16_t type = to.GetColumnDef(target).Type();
      if (from.GetColumnDef(column).Type() == type && IsPlainInteger(type) &&
          !to.IsComputedColumn(target)) {
        numbers_.push_back({column, target, type});
        continue;
      }
      ++restCount;
      rest[static_cast<size_t>(restCount)] = static_cast<int16_t>(column);
      rest[static_cast<size_t>(kSetMapTargets + restCount)] = static_cast<int16_t>(target);
    }
    rest[0] = static_cast<int16_t>(restCount);
    if (restCount > 0) restBytes_ = TCvdAccessor::ColumnMapBytes(rest);
  }

  // The blanked result record filled from Source's current row: 0 or a
  // negated error.
  int16_t Copy() {
    if (!numbers_.empty()) {
      const uint8_t* from = source_.GetRecordBuffer();
      TCvdRelation& fromRelation = source_.GetRelation();
      TCvdRelation& to = output_.GetRelation();
      uint8_t* into = output_.GetRecordBuffer();
      for (const TPair& pair : numbers_) {
        fromRelation.GetValue(from, pair.source, value_);
        const bool isNull = VariantIsNull(value_);
        const int64_t number = isNull ? 0 : value_.AsInteger();
        switch (pair.type) {
          case ctLongInt:
            to.PutIntegerValue(into, pair.target, isNull, static_cast<int32_t>(number));
            break;
          case ctSmallInt:
            to.PutSmallIntValue(into, pair.target, isNull, static_cast<int16_t>(number));
            break;
          default:
            to.PutByteValue(into, pair.target, isNull, static_cast<uint8_t>(number));
            break;
        }
      }
    }
    if (restBytes_.empty()) return 0;
    const int16_t r = output_.CopyValuesFrom(source_, restBytes_);
    return r < 0 ? r : 0;
  }

 private:
  static bool IsPlainInteger(uint16_t type) {
    return type == ctLongInt || type == ctSmallInt || type == ctByte;
  }
  struct TPair {
    int source;
    int target;
    uint16_t type;
  };
  TCvdAccessor& source_;
  TCvdAccessor& output_;
  std::vector<TPair> numbers_;
  std::vector<uint8_t> restBytes_;
  TCvdVariant value_;
};

TCvdRelation* RelationOrFail(TCvdSqlSession& session, int handle) {
  TCvdRelation* relation = session.Context().RelationOf(static_cast<uint16_t>(handle));
  if (relation == nullptr) session.Services().SetError(kErrTableNotFound, "");
  return relation;
}

}  // namespace

int32_t ClearResultTable(TCvdRelation& result) {
  // The temporary tables are opened for inserts only; the query that owns
  // one empties it before every fill.
  result.SetAccessMode(result.AccessMode() | kamDelete);
  return result.DeleteAll();
}

void MatchSetColumns(TCvdRelation& left, TCvdRelation& right,
                     const std::vector<std::u16string>* corresponding, TCvdSetColumnMap& leftMap,
                     TCvdSetColumnMap& rightMap) {
  leftMap.fill(0);
  rightMap.fill(0);
  int count = 0;
  if (corresponding == nullptr) {
    if (left.ColumnCount() != right.ColumnCount()) RaiseEngineError(kErrColumnCountMismatch);
    count = left.ColumnCount();
    if (count >= kSetMapTargets) RaiseEngineError(kErrColumnCountMismatch);
    for (int k = 1; k <= count; ++k) {
      SetPair(leftMap, k, static_cast<int16_t>(k));
      SetPair(rightMap, k, static_cast<int16_t>(k));
    }
  } else if (!corresponding->empty()) {
    count = static_cast<int>(corresponding->size());
    if (count >= kSetMapTargets) RaiseEngineError(kErrColumnCountMismatch);
    for (int k = 1; k <= count; ++k) {
      const std::u16string& name = (*corresponding)[static_cast<size_t>(k - 1)];
      SetPair(leftMap, k, ColumnByName(left, name));
      SetPair(rightMap, k, ColumnByName(right, name));
    }
  } else {
    count = left.ColumnCount();
    if (count >= kSetMapTargets) RaiseEngineError(kErrColumnCountMismatch);
    for (int k = 1; k <= count; ++k) {
      SetPair(leftMap, k, static_cast<int16_t>(k));
      SetPair(rightMap, k,
              ColumnByName(right, os::AnsiToWide(left.GetColumnDef(k).Name())));
    }
  }
  leftMap[0] = static_cast<int16_t>(count);
  rightMap[0] = static_cast<int16_t>(count);
}

void MergeSetColumns(TCvdRelation& left, TCvdRelation& right, const TCvdSetColumnMap& leftMap,
                     const TCvdSetColumnMap& rightMap, TCvdSolver* solver,
                     std::vector<TCvdFieldSpec>& columns) {
  columns.clear();
  for (int k = 1; k <= leftMap[0]; ++k) {
    const TCvdColumnDef& l = left.GetColumnDef(leftMap[static_cast<size_t>(k)]);
    const TCvdColumnDef& r = right.GetColumnDef(rightMap[static_cast<size_t>(k)]);
    std::unique_ptr<TCvdColumnDef> merged = MergeColumn(solver, l, r);
    if (!merged) merged = MergeColumn(solver, r, l);
    if (!merged) {
      RaiseEngineError(kErrTypeMismatch, std::string(ColumnTypeName(l.Type())) + "<->" +
                                             std::string(ColumnTypeName(r.Type())));
    }
    // Right's type may win, never its name: the result's columns are
    // Left's, which is what ORDER BY over the whole chain names.
    merged->SetName(l.Name());
    TCvdFieldSpec record;
    MakeColumnDefRecord(static_cast<uint16_t>(k), *merged, record, kResultLevel);
    columns.push_back(std::move(record));
  }
}

int16_t CreateSetResult(TCvdSqlSession& session, TCvdRelation& left, TCvdRelation& right,
                        const std::vector<std::u16string>* corresponding,
                        TCvdSetColumnMap& leftMap, TCvdSetColumnMap& rightMap) {
  MatchSetColumns(left, right, corresponding, leftMap, rightMap);
  std::vector<TCvdFieldSpec> columns;
  MergeSetColumns(left, right, leftMap, rightMap, session.Services().Solver(), columns);
  const int16_t handle = session.CreateTempTable("SetOpResult", columns);
  if (handle < 1) {
    const int16_t code = handle < 0 ? static_cast<int16_t>(-handle) : kErrInternal;
    RaiseEngineError(code, session.Services().ErrorText());
  }
  return handle;
}

void AppendRemainingColumns(TCvdRelation& result, TCvdIndexFields& key) {
  int used = index_fields::FieldsCount(key, kIndexFieldCount - 1);
  for (int c = 1; c <= result.ColumnCount() && used < kIndexFieldCount; ++c) {
    const TCvdColumnDef& def = result.GetColumnDef(c);
    if (!IsIndexableType(def.Type())) continue;
    if (index_fields::FieldsContainColumn(key, static_cast<uint16_t>(c))) continue;
    ++used;
    index_fields::SetEntry(key, used, static_cast<uint16_t>(c), def.Size(),
                           static_cast<uint8_t>(def.Type()));
  }
}

namespace {

// The distinct rows a UNION has let through so far, kept in memory: their
// keys over the result's indexable columns side by side in one block, and
// an ordered set over them that compares as the result's unique index
// would (collation, case, NULL equal to NULL).
class TSeenRows {
 public:
  explicit TSeenRows(TCvdRelation& result) : fields_(FieldsOf(result)), comparer_(result, fields_),
        builder_(result, fields_), keySize_(static_cast<size_t>(comparer_.KeySize())),
        seen_(TLess{this}) {}

  // The bytes one row costs here at most: its key and the set's node.
  static size_t BytesPerRow(TCvdRelation& result) {
    const TCvdIndexFields fields = FieldsOf(result);
    const TCvdKeyComparer comparer(result, fields);
    return static_cast<size_t>(comparer.KeySize()) + kNodeBytes;
  }

  // True the first time a row of Record's values is met.
  bool FirstTime(const uint8_t* record) {
    const size_t at = keys_.size();
    keys_.resize(at + keySize_, uint8_t{0});
    // Record number 1 for every row, so that equal rows compare equal.
    builder_.Build(record, keys_.data() + at, 1);
    if (seen_.insert(static_cast<uint32_t>(at / keySize_)).second) return true;
    keys_.resize(at);
    return false;
  }

 private:
  // A red-black node's links and colour, the index, and the allocator's share.
  static constexpr size_t kNodeBytes = 48;
  static TCvdIndexFields FieldsOf(TCvdRelation& result) {
    TCvdIndexFields fields;
    ClearIndexFields(fields);
    AppendRemainingColumns(result, fields);
    return fields;
  }
  const uint8_t* Key(uint32_t i) const { return keys_.data() + static_cast<size_t>(i) * keySize_; }
  struct TLess {
    const TSeenRows* rows;
    bool operator()(uint32_t a, uint32_t b) const {
      bool unique = true;
      return rows->comparer_.Less(rows->Key(a), rows->Key(b), unique);
    }
  };
  TCvdIndexFields fields_;
  TCvdKeyComparer comparer_;
  TCvdKeyBuilder builder_;
  size_t keySize_;
  std::vector<uint8_t> keys_;
  std::set<uint32_t, TLess> seen_;
};

// Both operands appended to Result through their maps; with Seen, only
// the rows it has not met yet. A unique index on Result refuses the rows
// already there.
int32_t AppendOperands(TCvdSqlSession& session, int left, int right, int result,
                       const TCvdSetColumnMap& leftMap, const TCvdSetColumnMap& rightMap,
                       TSeenRows* seen) {
  TCvdRelation* l = RelationOrFail(session, left);
  TCvdRelation* r = RelationOrFail(session, right);
  TCvdRelation* target = RelationOrFail(session, result);
  if (l == nullptr || r == nullptr || target == nullptr) return -kErrTableNotFound;
  if (const int32_t cleared = ClearResultTable(*target); cleared < 0) return cleared;
  // A result that numbers its rows takes the operands' numbers: the
  // session's copy carries the counter over.
  if (target->HasAutoIncColumn()) {
    const int32_t first = session.CopyRecords(left, result, leftMap, true);
    if (first < 0) return first;
    const int32_t second = session.CopyRecords(right, result, rightMap, true);
    if (second < 0) return second;
    return first + second;
  }

  TCvdServices& services = session.Services();
  // Both operands go in within one write bracket of the result: its pages
  // reach the files once, at the bracket's end, not every few rows.
  return InBrackets(*l, *r, *target, [&]() -> int32_t {
    TCvdAccessor leftRows(services, "SetOpLeft", static_cast<uint16_t>(left));
    TCvdAccessor rightRows(services, "SetOpRight", static_cast<uint16_t>(right));
    TCvdAccessor output(services, "SetOpResult", static_cast<uint16_t>(result));
    int32_t appended = 0;
    const auto copy = [&](TCvdAccessor& source, const TCvdSetColumnMap& map) -> int16_t {
      TRowCopier copier(source, output, map);
      int16_t e = source.First();
      for (; e == 0; e = source.Next()) {
        int16_t f = output.BlankRecord(true);
        if (f == 0) f = copier.Copy();
        if (f < 0) return f;
        if (seen != nullptr && !seen->FirstTime(output.GetRecordBuffer())) continue;
        f = output.AppendRecord();
        if (f == 0) {
          ++appended;
        } else if (f == -kErrNotUnique) {
          // The result's unique index refused a row already there.
          services.ClearError();
        } else {
          return f;
        }
      }
      return e == -kErrRecordNotFound ? 0 : e;
    };
    if (const int16_t e = copy(leftRows, leftMap); e < 0) return e;
    if (const int16_t e = copy(rightRows, rightMap); e < 0) return e;
    return appended;
  });
}

}  // namespace

int32_t FillUnion(TCvdSqlSession& session, int left, int right, int result,
                  const TCvdSetColumnMap& leftMap, const TCvdSetColumnMap& rightMap) {
  return AppendOperands(session, left, right, result, leftMap, rightMap, nullptr);
}

int32_t FillDistinctUnion(TCvdSqlSession& session, int left, int right, int result,
                          const TCvdSetColumnMap& leftMap, const TCvdSetColumnMap& rightMap) {
  TCvdRelation* l = RelationOrFail(session, left);
  TCvdRelation* r = RelationOrFail(session, right);
  TCvdRelation* target = RelationOrFail(session, result);
  if (l == nullptr || r == nullptr || target == nullptr) return -kErrTableNotFound;
  // Every row might be distinct: the keys of all of them must fit in the
  // sort memory, else the result's own unique index finds the duplicates
  // on its files (made at the first such fill, kept for the next).
  const size_t rows = static_cast<size_t>(std::max(l->GetRecordCount(), 0)) +
                      static_cast<size_t>(std::max(r->GetRecordCount(), 0));
  const bool inMemory = !target->HasAutoIncColumn() &&
                        rows * TSeenRows::BytesPerRow(*target) <=
                            session.Services().SortMemoryBytes;
  if (inMemory) {
    TSeenRows seen(*target);
    // An index made by an earlier, larger fill keeps refusing duplicates;
    // the set only spares it the refused appends.
    return AppendOperands(session, left, right, result, leftMap, rightMap, &seen);
  }
  TCvdIndexFields key;
  ClearIndexFields(key);
  AppendRemainingColumns(*target, key);
  if (target->FindIndexForFields(key, true, false) < 0) {
    if (const int16_t made = target->CreateTempIndex(key, true); made < 0) return made;
  }
  return FillUnion(session, left, right, result, leftMap, rightMap);
}

int16_t FillExceptIntersect(TCvdSqlSession& session, int left, int right, int result,
                            const TCvdSetColumnMap& leftMap, const TCvdSetColumnMap& rightMap,
                            bool intersect, bool all) {
  TCvdRelation* l = RelationOrFail(session, left);
  TCvdRelation* r = RelationOrFail(session, right);
  TCvdRelation* target = RelationOrFail(session, result);
  if (l == nullptr || r == nullptr || target == nullptr) return -kErrTableNotFound;
  if (const int32_t cleared = ClearResultTable(*target); cleared < 0) return static_cast<int16_t>(cleared);

  TCvdIndexFields fields;
  ClearIndexFields(fields);
  AppendRemainingColumns(*target, fields);
  const TCvdKeyComparer comparer(*target, fields);
  TCvdKeyBuilder builder(*target, fields);
  const size_t keySize = static_cast<size_t>(comparer.KeySize());
  const auto less = [&comparer](const uint8_t* a, const uint8_t* b) {
    bool unique = true;
    return comparer.Less(a, b, unique);
  };

  TCvdServices& services = session.Services();

  return static_cast<int16_t>(InBrackets(*l, *r, *target, [&]() -> int32_t {
    TCvdAccessor leftRows(services, "SetOpLeft", static_cast<uint16_t>(left));
    TCvdAccessor rightRows(services, "SetOpRight", static_cast<uint16_t>(right));
    TCvdAccessor output(services, "SetOpResult", static_cast<uint16_t>(result));
    // The current row of Source as a result record in Output's buffer, and
    // its key at Key (record number 1, so that equal rows compare equal).
    const auto load = [&](TRowCopier& copier, uint8_t* key) -> int16_t {
      int16_t e = output.BlankRecord(false);
      if (e == 0) e = copier.Copy();
      if (e < 0) return e;
      std::fill(key, key + keySize, uint8_t{0});
      builder.Build(output.GetRecordBuffer(), key, 1);
      return 0;
    };

    // Right's keys side by side in one block, and their order.
    std::vector<uint8_t> rightKeys;
    int32_t rightCount = 0;
    TRowCopier rightCopier(rightRows, output, rightMap);
    int16_t e = rightRows.First();
    for (; e == 0; e = rightRows.Next()) {
      rightKeys.resize(rightKeys.size() + keySize);
      if (const int16_t f = load(rightCopier, rightKeys.data() + rightKeys.size() - keySize);
          f < 0) {
        return f;
      }
      ++rightCount;
    }
    if (e != -kErrRecordNotFound) return e;
    const auto rightKey = [&](int32_t i) { return rightKeys.data() + static_cast<size_t>(i) * keySize; };
    std::vector<int32_t> sorted(static_cast<size_t>(rightCount));
    for (int32_t i = 0; i < rightCount; ++i) sorted[static_cast<size_t>(i)] = i;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](int32_t a, int32_t b) { return less(rightKey(a), rightKey(b)); });
    // Where the run of keys equal to the one at each place of Sorted ends:
    // a Left row then needs one search for its run's start, not a second
    // for its end.
    std::vector<int32_t> runEnd(sorted.size());
    for (size_t i = sorted.size(); i-- > 0;) {
      const bool sameAsNext =
          i + 1 < sorted.size() && !less(rightKey(sorted[i]), rightKey(sorted[i + 1]));
      runEnd[i] = sameAsNext ? runEnd[i + 1] : static_cast<int32_t>(i + 1);
    }

    // How often each key of Left was met so far: for a key Right holds, at
    // the first of its equals in Sorted; for one it lacks, only where it
    // decides (EXCEPT without ALL keeps the first).
    std::vector<int32_t> metInRight(sorted.size(), 0);
    using TKey = std::vector<uint8_t>;
    const auto keyLess = [&less](const TKey& a, const TKey& b) { return less(a.data(), b.data()); };
    std::set<TKey, decltype(keyLess)> metElsewhere(keyLess);
    std::vector<uint8_t> key(keySize);
    TRowCopier leftCopier(leftRows, output, leftMap);
    e = leftRows.First();
    for (; e == 0; e = leftRows.Next()) {
      if (const int16_t f = load(leftCopier, key.data()); f < 0) return f;
      const auto first = std::lower_bound(
          sorted.begin(), sorted.end(), key.data(),
          [&](int32_t i, const uint8_t* k) { return less(rightKey(i), k); });
      const auto at = static_cast<size_t>(first - sorted.begin());
      const int32_t inRight = first != sorted.end() && !less(key.data(), rightKey(*first))
                                  ? runEnd[at] - static_cast<int32_t>(at)
                                  : 0;
      bool keep;
      if (inRight > 0) {
        int32_t& before = metInRight[at];
        // The m-th copy in Left survives INTERSECT ALL while Right still
        // has a partner for it, and EXCEPT ALL once Right's are used up.
        if (!all) {
          keep = before == 0 && intersect;
        } else {
          keep = intersect ? before < inRight : before >= inRight;
        }
        ++before;
      } else if (intersect) {
        keep = false;
      } else if (all) {
        keep = true;
      } else {
        keep = metElsewhere.insert(key).second;
      }
      if (!keep) continue;
      if (target->HasAutoIncColumn()) {
        if (const int16_t f = target->AssignAutoInc(output.GetRecordBuffer()); f < 0) return f;
      }
      if (const int16_t f = output.AppendRecord(); f < 0) return f;
    }
    return e == -kErrRecordNotFound ? 0 : e;
  }));
}

namespace {

// The two operands' handles of a UNION without ALL and without ORDER BY,
// the step whose duplicates FillDistinctUnion finds; false for any other
// step, or when an operand is not an open relation.
bool DistinctUnionOperands(TCvdQuery& query, int16_t& left, int16_t& right) {
  TCvdSqlTableExpression* body = query.QueryNode().Body.get();
  if (body == nullptr || body->Term == nullptr || !body->Right || !body->IsUnion || body->All) {
    return false;
  }
  if (query.QueryNode().SortSpecifications.Count() > 0 || body->Right->Term == nullptr) {
    return false;
  }
  const auto handle = [&query](TCvdSqlTablePrimitive* primitive) -> int16_t {
    auto* simple = dynamic_cast<TCvdSqlTableSimplePrimitive*>(primitive);
    if (simple == nullptr) return -1;
    const std::u16string& name =
        simple->RelationName.empty() ? simple->TableName : simple->RelationName;
    return query.Session.Context().FindRelation(os::WideToAnsi(name));
  };
  left = handle(body->Term->Primary.get());
  right = handle(body->Right->Term->Primary.get());
  return left > 0 && right > 0;
}

}  // namespace

int16_t PrepareSetStep(TCvdQuery& query) {
  int16_t left = 0, right = 0;
  if (!DistinctUnionOperands(query, left, right)) return PrepareSetOperation(query);
  TCvdSessionContext& context = query.Session.Context();
  TCvdSetColumnMap leftMap{}, rightMap{};
  const int16_t handle = CreateSetResult(
      query.Session, *context.RelationOf(static_cast<uint16_t>(left)),
      *context.RelationOf(static_cast<uint16_t>(right)),
      query.QueryNode().Body->CorrespondingColumns.get(), leftMap, rightMap);
  query.Kind = TCvdQuery::kKindUnion;
  query.Result = context.RelationOf(static_cast<uint16_t>(handle));
  query.OrderIndex = 255;
  return 0;
}

int16_t ExecuteSetStep(TCvdQuery& query) {
  int16_t left = 0, right = 0;
  if (!DistinctUnionOperands(query, left, right)) return ExecuteSetOperation(query);
  if (query.Result == nullptr) return -kErrNotSupported;
  TCvdSessionContext& context = query.Session.Context();
  TCvdSetColumnMap leftMap{}, rightMap{};
  try {
    MatchSetColumns(*context.RelationOf(static_cast<uint16_t>(left)),
                    *context.RelationOf(static_cast<uint16_t>(right)),
                    query.QueryNode().Body->CorrespondingColumns.get(), leftMap, rightMap);
  } catch (...) {
    const TCvdFailure failure = CurrentFailure();
    query.Session.Services().SetError(failure.Code, failure.Argument);
    return static_cast<int16_t>(-failure.Code);
  }
  const int32_t outcome =
      FillDistinctUnion(query.Session, left, right, query.Result->Handle(), leftMap, rightMap);
  return outcome < 0 ? static_cast<int16_t>(outcome) : 0;
}

}  // namespace cvd
