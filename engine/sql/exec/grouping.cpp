// Grouping, DISTINCT and the entry points of the set operations.
//
//   ---- order keys       ORDER BY over a result table
//   ---- grouping         one row per group of the Intermediate, RASTER fill
//   ---- DISTINCT         the distinct rows of the Intermediate
//   ---- set operations   which relations are the operands; prepare, execute
//
// The result tables are temporary tables of the query. After a fill the
// rows are stored again in the order of the ORDER BY index, so a reader
// that walks the table in record order sees the rows in ORDER BY order.
#include "engine/sql/exec/grouping.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <exception>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/language/values/solver.h"
#include "engine/sql/exec/command_objects.h"
#include "engine/sql/exec/query_command.h"
#include "engine/sql/exec/result_set.h"
#include "engine/sql/exec/set_operations.h"
#include "engine/sql/exec/spill_sort.h"
#include "engine/sql/exec/sql_command_session.h"
#include "engine/sql/expr/expression.h"
#include "engine/sql/expr/functions.h"
#include "engine/sql/expr/sql_frame.h"
#include "engine/sql/statement/query_nodes.h"
#include "engine/storage/relation/relation_bracket.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/relation/index_keys.h"
#include "engine/storage/relation/relation.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

int16_t Fail(TCvdServices& services, int code, std::u16string_view text) {
  services.SetError(code, os::WideToAnsi(text));
  return static_cast<int16_t>(-code);
}

TCvdSqlSelectExpression* SelectOf(TCvdQuery& query) {
  TCvdSqlTableExpression* body = query.QueryNode().Body.get();
  if (body == nullptr || body->Term == nullptr) return nullptr;
  return dynamic_cast<TCvdSqlSelectExpression*>(body->Term->Primary.get());
}

bool SameText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  }
  return true;
}

// The 0-based select element each GROUP BY expression stands for (the
// first non-aggregate element of the same text) and its 1-based position
// among the non-aggregate elements. -172 recorded for an expression that
// is no such element.
int16_t GroupElements(TCvdQuery& query, TCvdSqlSelectExpression& select,
                      std::vector<size_t>& elements, std::vector<int>& positions) {
  elements.clear();
  positions.clear();
  for (size_t g = 0; g < select.GroupByCount(); ++g) {
    const std::u16string text = select.GroupByItem(g).SqlText();
    int position = 0;
    bool found = false;
    for (size_t i = 0; i < select.ElementCount() && !found; ++i) {
      TCvdExpression* e = select.Element(i).Expression.get();
      if (e == nullptr || e->IsAggregate()) continue;
      ++position;
      if (SameText(e->SqlText(), text)) {
        elements.push_back(i);
        positions.push_back(position);
        found = true;
      }
    }
    if (!found) return Fail(query.Session.Services(), kErrGroupByMismatch, text);
  }
  return 0;
}

bool HoldsNoIndexableValue(int type) { return type >= 0 && !IsIndexableType(static_cast<uint16_t>(type)); }

// ---- order keys ------------------------------------------------------------------------

// The column of Result an ORDER BY item names: its whole text as a column
// name, a column number, or the name after a qualifier. 0 when none.
int16_t OrderColumn(TCvdRelation& result, std::u16string_view item) {
  const std::string text = os::WideToAnsi(item);
  int16_t column = result.ColumnNoByName(text);
  if (column > 0) return column;
  column = result.FindColumnNo(text);
  if (column >= 1 && column <= result.ColumnCount()) return column;
  const size_t dot = text.find('.');
  if (dot != std::string::npos) {
    column = result.ColumnNoByName(text.substr(dot + 1));
    if (column > 0) return column;
  }
  return 0;
}

// The ORDER BY key over Result; Used gets the number of fields.
int16_t OrderKeyOf(TCvdQuery& query, TCvdRelation& result, TCvdIndexFields& key, int& used) {
  ClearIndexFields(key);
  used = 0;
  TCvdServices& services = query.Session.Services();
  const TCvdSqlSortSpecificationList& list = query.QueryNode().SortSpecifications;
  for (size_t i = 0; i < list.Count(); ++i) {
    const TCvdSqlSortSpecification& item = list.Item(i);
    const int16_t column = OrderColumn(result, item.ColumnName);
    if (column < 1) return Fail(services, kErrUnknownIdentifier, item.ColumnName);
    const TCvdColumnDef& def = result.GetColumnDef(column);
    if (!IsIndexableType(def.Type())) return Fail(services, kErrWrongColumnType, item.ColumnName);
    if (index_fields::FieldsContainColumn(key, static_cast<uint16_t>(column))) continue;
    if (used >= kIndexFieldCount - 1) break;
    ++used;
    index_fields::SetEntry(key, used,
                           static_cast<uint16_t>(column | (item.Ascending ? 0 : 0x8000)),
                           def.Size(), static_cast<uint8_t>(def.Type()));
  }
  return 0;
}

// The rows of Result stored again in the order of index IndexNo, so that
// record order is ORDER BY order. 0 or a negated error.
int16_t StoreInIndexOrder(TCvdQuery& query, TCvdRelation& result, uint8_t indexNo) try {
  if (indexNo == 255 || result.GetRecordCount() < 2) return 0;
  // The rows wait in the sort memory, beyond it on a temporary file.
  TCvdRowSpill rows(query.Session.Services());
  TCvdAccessor reader(query.Session.Services(), "ResultOrder", result.Handle());
  reader.SetOrder(TCvdAccessor::kOrderIndex, indexNo);
  TCvdBracket reading(result, false);
  if (reading.Result() < 0) return reading.Result();
  int16_t e = reader.First();
  for (; e == 0; e = reader.Next()) {
    TCvdBlobDataList blobs;
    const uint8_t* buffer = reader.GetRecordBuffer();
    for (int c = 1; c <= result.ColumnCount(); ++c) {
      const uint16_t type = result.ColumnType(c);
      TCvdBlobData blob;
      blob.Column = c;
      if (type == ctMemo) {
        e = result.ReadMemoOf(buffer, c, blob.Text, false, INT32_MAX);
      } else if (type == ctBlob) {
        e = result.ReadBlobOf(buffer, c, blob.Text);
      } else if (type == ctWideMemo) {
        e = result.ReadWideMemoOf(buffer, c, blob.WideText);
      } else {
        continue;
      }
      if (e < 0) break;
      e = 0;
      blobs.push_back(std::move(blob));
    }
    if (e < 0) break;
    rows.Push({buffer, result.GetRecordSize()}, blobs);
  }
  reading.End();
  if (e != -kErrRecordNotFound) return e;
  if (const int32_t r = ClearResultTable(result); r < 0) return static_cast<int16_t>(r);
  TCvdBracket writing(result, true);
  if (writing.Result() < 0) return writing.Result();
  int16_t outcome = 0;
  std::vector<uint8_t> record;
  for (TCvdBlobDataList blobs; rows.Next(record, blobs);) {
    if (const int32_t r = result.AppendRecord(record.data(), blobs); r < 0) {
      outcome = static_cast<int16_t>(r);
      break;
    }
  }
  const int16_t flushed = result.Flush(true);
  writing.End();
  return outcome < 0 ? outcome : (flushed < 0 ? flushed : 0);
} catch (...) {
  return KeySortFailure(query.Session.Services());
}

// ---- grouping ---------------------------------------------------------------------------

// What a RASTER clause fills after the group rows.
struct TRaster {
  bool active = false;
  int column = 0;  // of Result
  TCvdVariant current;
  TCvdVariant upper;
  TCvdVariant step;
};

// The current value advanced by Step; false when it does not grow (a
// step of zero or below, or a value without order), which would never
// reach the upper limit.
bool AdvanceRaster(TCvdLanguageSolver& solver, TRaster& raster) {
  TCvdVariant next = raster.current;
  if (solver.AddValues(next, raster.step) < 0) return false;
  const bool grows = solver.CompareVariants(next, raster.current, 0) == 3;
  raster.current = next;
  return grows;
}

class TGrouping {
 public:
  TGrouping(TCvdQuery& query, TCvdSqlSelectExpression& select)
      : query_(query),
        select_(select),
        services_(query.Session.Services()),
        intermediate_(*query.Intermediate),
        result_(*query.Result) {}

  // Filling: see ExecuteGrouping.
  int16_t Run(bool filling);

 private:
  int16_t PrepareRaster(const std::vector<size_t>& elements, const std::vector<int>& positions);
  void CollectFunctions();
  void ResetAll();
  void CalcAll();
  // Writes the group row of the Intermediate row loaded last.
  int16_t WriteGroupRow(TCvdAccessor& output);
  int16_t FillRaster(TCvdAccessor& output);
  int16_t Walk(TCvdAccessor& output);
  // The grouping while the Intermediate fills: the row's group (a new one
  // gets fresh accumulators) and the row added to its aggregates.
  int32_t GroupOfRow();
  // The group rows of a fill by GroupOfRow, in the order of the group key.
  int16_t WriteGroups(TCvdAccessor& output);
  // Exchanges the accumulators in the frame with those of group G.
  void SwapState(size_t g);

  TCvdQuery& query_;
  TCvdSqlSelectExpression& select_;
  TCvdServices& services_;
  TCvdRelation& intermediate_;
  TCvdRelation& result_;
  TCvdIndexFields groupKey_{};
  bool hasGroupKey_ = false;
  // The functions of the select list and HAVING, in the order a walk of the
  // trees meets them, found once per run: a row then touches only these
  // (resets run over all of them, rows feed the aggregates).
  std::vector<TCvdFunction*> functions_;
  std::vector<TCvdFunction*> aggregates_;
  TRaster raster_;
  TCvdLanguageSolver* solver_ = nullptr;
  // Grouping while filling: the select elements of the group columns, the
  // group of each value combination (encoded by GroupCode), and per group
  // the accumulators of the aggregates (two each).
  std::vector<size_t> groupElements_;
  std::vector<TSqlStdFunction*> stateful_;
  std::unordered_map<std::string, int32_t> groups_;
  std::vector<std::vector<TCvdVariant>> states_;
  std::string code_;
};

namespace {

// Column kinds whose values are equal exactly when their numbers are: a
// group of them is found by its numbers alone.
bool GroupsByNumber(uint16_t type) {
  switch (type) {
    case ctSmallInt: case ctByte: case ctBoolean: case ctDate: case ctEnum: case ctAutoInc:
    case ctTime: case ctLongInt: case ctTimeStamp: case ctLargeInt:
      return true;
    default:
      return false;
  }
}

// Appends Value to Code so that two values give the same bytes exactly
// when they are the same number (NULL apart).
void AppendGroupCode(const TCvdVariant& value, std::string& code) {
  const TMelloType type = value.ValueType();
  if (VariantIsNull(value) || VariantIsEmpty(value)) {
    code.push_back('\0');
    return;
  }
  code.push_back('\1');
  const int32_t extra = value.Extra();
  const int64_t data = value.Data();
  code.append(reinterpret_cast<const char*>(&type), sizeof type);
  code.append(reinterpret_cast<const char*>(&extra), sizeof extra);
  code.append(reinterpret_cast<const char*>(&data), sizeof data);
}

}  // namespace

int32_t TGrouping::GroupOfRow() {
  code_.clear();
  for (const size_t e : groupElements_) {
    TCvdVariant value;
    select_.Element(e).Expression->EvaluateTop(value);
    AppendGroupCode(value, code_);
  }
  auto [it, fresh] = groups_.try_emplace(code_, static_cast<int32_t>(states_.size()));
  const auto g = static_cast<size_t>(it->second);
  if (fresh) {
    states_.emplace_back(stateful_.size() * 2);
    ResetAll();
  } else {
    SwapState(g);
  }
  CalcAll();
  SwapState(g);
  return it->second;
}

void TGrouping::SwapState(size_t g) {
  std::vector<TCvdVariant>& held = states_[g];
  TCvdSqlFrame& frame = SqlCurrentFrame();
  for (size_t i = 0; i < stateful_.size(); ++i) {
    TCvdVariant* slots = stateful_[i]->State.In(frame, 2);
    std::swap(slots[0], held[2 * i]);
    std::swap(slots[1], held[2 * i + 1]);
  }
}

int16_t TGrouping::WriteGroups(TCvdAccessor& output) {
  const int32_t top = select_.Top;
  const int32_t count = static_cast<int32_t>(states_.size());
  std::vector<uint8_t> record(intermediate_.GetRecordSize());
  // The groups in the order of their key, as the sorted walk writes them.
  TCvdKeyBuilder builder(intermediate_, groupKey_);
  const TCvdKeyComparer comparer(intermediate_, groupKey_);
  const auto keySize = static_cast<size_t>(builder.KeySize());
  std::vector<uint8_t> keys(keySize * static_cast<size_t>(count));
  for (int32_t g = 0; g < count; ++g) {
    if (const int16_t r = intermediate_.ReadRecord(g + 1, record.data()); r < 0) return r;
    builder.Build(record.data(), keys.data() + keySize * static_cast<size_t>(g), g + 1);
  }
  std::vector<int32_t> order(static_cast<size_t>(count));
  for (int32_t g = 0; g < count; ++g) order[static_cast<size_t>(g)] = g;
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    bool unique = true;
    return comparer.Less(keys.data() + keySize * static_cast<size_t>(a),
                         keys.data() + keySize * static_cast<size_t>(b), unique);
  });
  for (const int32_t g : order) {
    if (const int16_t r = intermediate_.ReadRecord(g + 1, record.data()); r < 0) return r;
    SwapState(static_cast<size_t>(g));
    const int16_t r = WriteGroupRow(output);
    SwapState(static_cast<size_t>(g));
    if (r < 0) return r;
    if (top > 0 && result_.GetRecordCount() >= top) break;
  }
  return 0;
}

int16_t TGrouping::PrepareRaster(const std::vector<size_t>& elements,
                                 const std::vector<int>& positions) {
  if (!select_.RasterFrom || !select_.RasterTo || !select_.RasterStep) return 0;
  // The raster runs over the one group column; with several the column
  // text "$1, $2" names no column.
  if (elements.size() != 1) {
    std::u16string text;
    for (size_t i = 0; i < positions.size(); ++i) {
      text += (i > 0 ? u", $" : u"$") + os::AnsiToWide(std::to_string(positions[i]));
    }
    services_.SetError(kErrNotAColumn, os::WideToAnsi(text));
    return -kErrBadCondition;
  }
  solver_ = services_.LanguagePart<TCvdLanguageSolver>();
  auto* resultSet = dynamic_cast<TCvdResultSet*>(&intermediate_);
  if (solver_ == nullptr || resultSet == nullptr || resultSet->GetDbContext() == nullptr) {
    return Fail(services_, kErrBadCondition, select_.RasterFrom->SqlText());
  }
  try {
    TCvdDbContext& context = *resultSet->GetDbContext();
    TCvdVariant to;
    select_.RasterFrom->Prepare(context, 0, nullptr);
    select_.RasterTo->Prepare(context, 0, nullptr);
    select_.RasterStep->Prepare(context, 0, nullptr);
    select_.RasterFrom->EvaluateTop(raster_.current);
    select_.RasterTo->EvaluateTop(to);
    select_.RasterStep->EvaluateTop(raster_.step);
    raster_.upper = to;
    if (solver_->AddValues(raster_.upper, raster_.step) < 0) {
      return Fail(services_, kErrBadCondition, select_.RasterStep->SqlText());
    }
  } catch (...) {
    const TCvdFailure failure = CurrentFailure();
    services_.SetError(failure.Code, failure.Argument);
    return -kErrBadCondition;
  }
  raster_.active = true;
  raster_.column = static_cast<int>(elements[0]) + 1;
  return 0;
}

namespace {

class TFunctionCollector final : public TCvdSyntaxNodeVisitor {
 public:
  explicit TFunctionCollector(std::vector<TCvdFunction*>& functions) : functions_(functions) {}
  bool Visit(TCvdSyntaxNode& node) override {
    if (auto* function = dynamic_cast<TCvdFunction*>(&node)) functions_.push_back(function);
    return true;
  }

 private:
  std::vector<TCvdFunction*>& functions_;
};

}  // namespace

void TGrouping::CollectFunctions() {
  functions_.clear();
  TFunctionCollector collector(functions_);
  for (size_t i = 0; i < select_.ElementCount(); ++i) {
    if (select_.Element(i).Expression) select_.Element(i).Expression->Accept(collector);
  }
  if (select_.Having) select_.Having->Accept(collector);
  aggregates_.clear();
  for (TCvdFunction* f : functions_) {
    if (f->IsAggregate()) aggregates_.push_back(f);
  }
}

void TGrouping::ResetAll() {
  for (TCvdFunction* f : functions_) f->ResetAggregate();
}

void TGrouping::CalcAll() {
  for (TCvdFunction* f : aggregates_) f->CalcAggregate();
}

int16_t TGrouping::WriteGroupRow(TCvdAccessor& output) {
  if (const int16_t r = output.BlankRecord(false); r < 0) return r;
  for (size_t i = 0; i < select_.ElementCount(); ++i) {
    TCvdExpression* e = select_.Element(i).Expression.get();
    if (e == nullptr || static_cast<int>(i) + 1 > result_.ColumnCount()) continue;
    if (HoldsNoIndexableValue(e->Type)) continue;
    TCvdVariant value;
    e->EvaluateTop(value);
    if (const int16_t r = output.SetValue(static_cast<int>(i) + 1, value); r < 0) return r;
  }
  result_.ValidateRecord(output.GetRecordBuffer(), kdkComputeOnce | kdkComputeAlways);
  int16_t outcome = 0;
  // A subquery of HAVING that reads the group's columns was last given the
  // values of the fill's final row: it must see this group's row.
  if (select_.Having) query_.QueryNode().TransferOuterReferences();
  if (!select_.Having || select_.Having->IsTrue()) outcome = output.AppendRecord();
  if (raster_.active && !AdvanceRaster(*solver_, raster_)) raster_.active = false;
  return outcome;
}

int16_t TGrouping::FillRaster(TCvdAccessor& output) {
  while (raster_.active && solver_->CompareVariants(raster_.current, raster_.upper, 0) == 1) {
    if (const int16_t r = output.BlankRecord(false); r < 0) return r;
    if (const int16_t r = output.SetValue(raster_.column, raster_.current); r < 0) return r;
    if (const int16_t r = output.AppendRecord(); r < 0) return r;
    if (!AdvanceRaster(*solver_, raster_)) break;
  }
  return 0;
}

int16_t TGrouping::Walk(TCvdAccessor& output) {
  const int32_t top = select_.Top;
  const auto topReached = [&] { return top > 0 && result_.GetRecordCount() >= top; };
  std::vector<uint8_t> record(intermediate_.GetRecordSize());
  const auto load = [&](int32_t row) { return intermediate_.ReadRecord(row, record.data()); };
  // Made once: a builder and a comparer work out their parts when made.
  TCvdKeyBuilder builder(intermediate_, groupKey_);
  const TCvdKeyComparer comparer(intermediate_, groupKey_);
  const auto keySize = static_cast<size_t>(builder.KeySize());
  std::vector<uint8_t> keyA(keySize, 0), keyB(keySize, 0);

  CollectFunctions();
  ResetAll();
  int32_t row = intermediate_.FirstRecordNo();
  if (row <= 0) {
    // Aggregates over no rows still give one row (COUNT 0), unless the
    // rows are grouped: no group, no row.
    if (select_.GroupByCount() == 0) return WriteGroupRow(output);
    return 0;
  }
  if (const int16_t r = load(row); r < 0) return r;
  CalcAll();
  if (hasGroupKey_) builder.Build(record.data(), keyA.data(), row);
  int32_t previous = row;
  for (row = intermediate_.NextRecordNo(row); row > 0; row = intermediate_.NextRecordNo(row)) {
    if (const int16_t r = load(row); r < 0) return r;
    if (hasGroupKey_) builder.Build(record.data(), keyB.data(), row);
    if (hasGroupKey_ && !comparer.Match(keyB.data(), keyA.data())) {
      // The previous row closes its group: its row is current while the
      // group's row is written.
      if (const int16_t r = load(previous); r < 0) return r;
      if (const int16_t r = WriteGroupRow(output); r < 0) return r;
      if (topReached()) return 0;
      if (const int16_t r = load(row); r < 0) return r;
      ResetAll();
    }
    CalcAll();
    keyA.swap(keyB);
    previous = row;
  }
  if (const int16_t r = load(previous); r < 0) return r;
  if (const int16_t r = WriteGroupRow(output); r < 0) return r;
  return FillRaster(output);
}

int16_t TGrouping::Run(bool filling) {
  std::vector<size_t> elements;
  std::vector<int> positions;
  if (const int16_t r = GroupElements(query_, select_, elements, positions); r < 0) return r;
  groupElements_ = elements;
  // 1. The group key over the Intermediate's group columns.
  ClearIndexFields(groupKey_);
  for (size_t g = 0; g < positions.size(); ++g) {
    if (positions[g] > intermediate_.ColumnCount()) return -kErrExpressionTooLong;
    const TCvdColumnDef& def = intermediate_.GetColumnDef(positions[g]);
    if (!IsIndexableType(def.Type())) {
      services_.SetError(kErrWrongColumnType, def.Name());
      return -kErrExpressionTooLong;
    }
    index_fields::SetEntry(groupKey_, static_cast<int>(g) + 1,
                           static_cast<uint16_t>(positions[g]), def.Size(),
                           static_cast<uint8_t>(def.Type()));
    hasGroupKey_ = true;
  }
  // 2. Empty the result.
  if (ClearResultTable(result_) < 0) return -kErrExpressionTooLong;
  // 3. The ORDER BY index.
  TCvdIndexFields order;
  int used = 0;
  if (const int16_t r = OrderKeyOf(query_, result_, order, used); r < 0) return r;
  query_.OrderIndex = 255;
  if (used > 0) {
    const int16_t slot = result_.FindIndexForFields(order, true, true);
    if (slot < 0) return -kErrExpressionTooLong;
    query_.OrderIndex = static_cast<uint8_t>(slot);
  }
  // 4. RASTER.
  if (const int16_t r = PrepareRaster(elements, positions); r < 0) return r;
  // The groups gathered as the plan runs.
  if (filling) {
    auto* target = dynamic_cast<TCvdResultSet*>(&intermediate_);
    if (target == nullptr) return -kErrNotSupported;
    CollectFunctions();
    stateful_.clear();
    for (TCvdFunction* f : aggregates_) {
      auto* standard = dynamic_cast<TSqlStdFunction*>(f);
      if (standard == nullptr) return -kErrNotSupported;
      stateful_.push_back(standard);
    }
    groups_.clear();
    states_.clear();
    int16_t r;
    try {
      r = target->IsOpen() ? 0 : target->Open(false);
      if (r >= 0) r = target->FillGroups([this] { return GroupOfRow(); });
    } catch (...) {
      const TCvdFailure failure = CurrentFailure();
      services_.SetError(failure.Code, failure.Argument);
      r = static_cast<int16_t>(-failure.Code);
    }
    if (r < 0) {
      target->Close();
      return r;
    }
  }
  // 5.-10.
  TCvdBracket reading(intermediate_, false);
  if (reading.Result() < 0) return -kErrMemoOpen;
  int16_t outcome = 0;
  TCvdBracket writing(result_, true);
  if (writing.Result() < 0) return writing.Result();
  try {
    TCvdAccessor output(services_, "GroupResult", result_.Handle());
    outcome = filling ? WriteGroups(output) : Walk(output);
  } catch (...) {
    const TCvdFailure failure = CurrentFailure();
    services_.SetError(failure.Code, failure.Argument);
    outcome = -kErrExpressionTooLong;
  }
  // 11.
  const int16_t flushed = result_.Flush(true);
  writing.End();
  reading.End();
  if (outcome < 0) return outcome;
  if (flushed < 0) return flushed;
  return StoreInIndexOrder(query_, result_, query_.OrderIndex);
}

// ---- set operations ----------------------------------------------------------------------

// Set operations nest to the right as the parser builds them: «a EXCEPT b
// EXCEPT c» is «a EXCEPT (b EXCEPT c)». After the rewriting, each operand
// is a primitive naming a table or the result of a split-off query.
struct TSetOperation {
  uint8_t kind = TCvdQuery::kKindNamedTable;
  bool all = false;
  const std::vector<std::u16string>* corresponding = nullptr;
  TCvdSqlTablePrimitive* left = nullptr;
  TCvdSqlTablePrimitive* right = nullptr;
};

bool DescribeSetOperation(TCvdQuery& query, TSetOperation& op) {
  TCvdSqlTableExpression* body = query.QueryNode().Body.get();
  if (body == nullptr || body->Term == nullptr) return false;
  if (body->Right) {
    op.kind = body->IsUnion ? TCvdQuery::kKindUnion : TCvdQuery::kKindNamedTable;
    op.all = body->All;
    op.corresponding = body->CorrespondingColumns.get();
    op.left = body->Term->Primary.get();
    op.right = body->Right->Term ? body->Right->Term->Primary.get() : nullptr;
  } else if (body->Term->Right) {
    op.kind = TCvdQuery::kKindIntersect;
    op.all = body->Term->All;
    op.corresponding = body->Term->CorrespondingColumns.get();
    op.left = body->Term->Primary.get();
    op.right = body->Term->Right->Primary.get();
  } else {
    return false;
  }
  return op.left != nullptr && op.right != nullptr;
}

// The handle of the relation an operand names: 0 or more, or a negated
// error recorded with the name.
int16_t OperandHandle(TCvdQuery& query, TCvdSqlTablePrimitive& primitive) {
  auto* simple = dynamic_cast<TCvdSqlTableSimplePrimitive*>(&primitive);
  if (simple == nullptr) return Fail(query.Session.Services(), kErrTableNotFound, primitive.Name);
  const std::u16string& name = simple->RelationName.empty() ? simple->TableName : simple->RelationName;
  const int16_t handle = query.Session.Context().FindRelation(os::WideToAnsi(name));
  if (handle < 1) return Fail(query.Session.Services(), kErrTableNotFound, name);
  return handle;
}

int16_t Operands(TCvdQuery& query, TSetOperation& op, int16_t& left, int16_t& right) {
  if (!DescribeSetOperation(query, op)) return -kErrNotSupported;
  left = OperandHandle(query, *op.left);
  if (left < 0) return left;
  right = OperandHandle(query, *op.right);
  return right < 0 ? right : 0;
}

}  // namespace

int16_t BuildGroupText(TCvdQuery& query, bool withDollar, std::u16string& text) {
  text.clear();
  TCvdSqlSelectExpression* select = SelectOf(query);
  if (select == nullptr) return 0;
  std::vector<size_t> elements;
  std::vector<int> positions;
  if (const int16_t r = GroupElements(query, *select, elements, positions); r < 0) return r;
  for (size_t i = 0; i < positions.size(); ++i) {
    if (i > 0) text += u", ";
    if (withDollar) text += u"$";
    text += os::AnsiToWide(std::to_string(positions[i]));
  }
  return 0;
}

int16_t SortKeyFromOrderBy(TCvdQuery& query, TCvdRelation& result, TCvdIndexFields& key) {
  int used = 0;
  return OrderKeyOf(query, result, key, used);
}

int16_t ExecuteGrouping(TCvdQuery& query, bool filling) {
  TCvdSqlSelectExpression* select = SelectOf(query);
  if (select == nullptr || query.Intermediate == nullptr || query.Result == nullptr) {
    return -kErrNotSupported;
  }
  return TGrouping(query, *select).Run(filling);
}

bool GroupsWhileFilling(TCvdQuery& query) {
  TCvdSqlSelectExpression* select = SelectOf(query);
  if (select == nullptr || select->GroupByCount() == 0 || query.Intermediate == nullptr ||
      dynamic_cast<TCvdResultSet*>(query.Intermediate) == nullptr) {
    return false;
  }
  if (select->RasterFrom || select->RasterTo || select->RasterStep) return false;
  // A subquery keeps its state in the run's frame, where the accumulators
  // of the groups take turns.
  if (query.SubCommands && query.SubCommands->Count() > 0) return false;
  std::vector<size_t> elements;
  std::vector<int> positions;
  if (GroupElements(query, *select, elements, positions) < 0) return false;
  for (const int position : positions) {
    if (position < 1 || position > query.Intermediate->ColumnCount()) return false;
    if (!GroupsByNumber(query.Intermediate->GetColumnDef(position).Type())) return false;
  }
  std::vector<TCvdFunction*> functions;
  TFunctionCollector collector(functions);
  for (size_t i = 0; i < select->ElementCount(); ++i) {
    if (select->Element(i).Expression) select->Element(i).Expression->Accept(collector);
  }
  if (select->Having) select->Having->Accept(collector);
  for (TCvdFunction* f : functions) {
    if (f->IsAggregate() && dynamic_cast<TSqlStdFunction*>(f) == nullptr) return false;
  }
  return true;
}

int16_t ExecuteDistinct(TCvdQuery& query) {
  TCvdSqlSelectExpression* select = SelectOf(query);
  if (select == nullptr || query.Intermediate == nullptr || query.Result == nullptr) {
    return -kErrNotSupported;
  }
  TCvdServices& services = query.Session.Services();
  TCvdRelation& intermediate = *query.Intermediate;
  TCvdRelation& result = *query.Result;
  // 1. The key: the ORDER BY columns, then every other indexable column.
  TCvdIndexFields key;
  int used = 0;
  if (const int16_t r = OrderKeyOf(query, result, key, used); r < 0) return r;
  AppendRemainingColumns(result, key);
  // 2. A unique index on it, made once per prepared query.
  int16_t slot = -1;
  if (query.OrderIndex != 255 && result.GetIndex(query.OrderIndex) != nullptr) {
    slot = query.OrderIndex;
  } else {
    slot = result.CreateTempIndex(key, true);
    if (slot < 0) return slot;
  }
  query.OrderIndex = static_cast<uint8_t>(slot);
  // A second run starts from an empty result, not from the first run's rows.
  if (const int32_t r = ClearResultTable(result); r < 0) return static_cast<int16_t>(r);
  // 3. Copy the rows; the unique index refuses the duplicates.
  TCvdBracket reading(intermediate, false);
  if (reading.Result() < 0) return reading.Result();
  TCvdBracket writing(result, true);
  if (writing.Result() < 0) return writing.Result();
  int16_t outcome = 0;
  try {
    TCvdAccessor output(services, "ResultSet", result.Handle());
    std::vector<uint8_t> record(intermediate.GetRecordSize());
    const int32_t top = select->Top;
    for (int32_t row = intermediate.FirstRecordNo(); row > 0 && outcome == 0;
         row = intermediate.NextRecordNo(row)) {
      // TOP counts distinct rows: the duplicates the index refuses do not.
      if (top > 0 && result.GetRecordCount() >= top) break;
      outcome = output.BlankRecord(false);
      if (outcome == 0) outcome = intermediate.ReadRecord(row, record.data());
      for (size_t i = 0; outcome == 0 && i < select->ElementCount(); ++i) {
        TCvdExpression* e = select->Element(i).Expression.get();
        if (e == nullptr || static_cast<int>(i) + 1 > result.ColumnCount()) continue;
        TCvdVariant value;
        e->EvaluateTop(value);
        const int16_t r = output.SetValue(static_cast<int>(i) + 1, value);
        if (r < 0) outcome = r;
      }
      // Without grouping every row is its own group: HAVING keeps or drops
      // it as it stands, before the duplicates go.
      if (outcome == 0 && select->Having) {
        query.QueryNode().TransferOuterReferences();
        if (!select->Having->IsTrue()) continue;
      }
      if (outcome == 0) outcome = output.AppendRecord();
      if (outcome == -kErrNotUnique) {
        services.ClearError();
        outcome = 0;
      }
    }
  } catch (...) {
    const TCvdFailure failure = CurrentFailure();
    services.SetError(failure.Code, failure.Argument);
    outcome = static_cast<int16_t>(-failure.Code);
  }
  const int16_t flushed = result.Flush(true);
  writing.End();
  reading.End();
  if (outcome == -kErrRecordNotFound) outcome = 0;
  if (outcome < 0) return outcome;
  if (flushed < 0) return flushed;
  return StoreInIndexOrder(query, result, query.OrderIndex);
}

int16_t PrepareSetOperation(TCvdQuery& query) {
  TSetOperation op;
  int16_t left = 0, right = 0;
  if (const int16_t r = Operands(query, op, left, right); r < 0) return r;
  query.Kind = op.kind;
  TCvdSessionContext& session = query.Session.Context();
  TCvdSetColumnMap leftMap{}, rightMap{};
  const int16_t handle =
      CreateSetResult(query.Session, *session.RelationOf(static_cast<uint16_t>(left)),
                      *session.RelationOf(static_cast<uint16_t>(right)), op.corresponding,
                      leftMap, rightMap);
  query.Result = session.RelationOf(static_cast<uint16_t>(handle));
  TCvdRelation& result = *query.Result;
  query.OrderIndex = 255;
  TCvdIndexFields key;
  int used = 0;
  if (const int16_t r = OrderKeyOf(query, result, key, used); r < 0) return r;
  int16_t slot = -1;
  if (op.kind == TCvdQuery::kKindUnion && !op.all) {
    // Without ALL the index refuses every row already there.
    AppendRemainingColumns(result, key);
    slot = result.CreateTempIndex(key, true);
  } else if (used > 0) {
    slot = result.FindIndexForFields(key, false, true);
  } else {
    return 0;
  }
  if (slot < 0) return slot;
  if (used > 0) query.OrderIndex = static_cast<uint8_t>(slot);
  return 0;
}

int16_t ExecuteSetOperation(TCvdQuery& query) {
  TSetOperation op;
  int16_t left = 0, right = 0;
  if (const int16_t r = Operands(query, op, left, right); r < 0) return r;
  if (query.Result == nullptr) return -kErrNotSupported;
  TCvdSessionContext& session = query.Session.Context();
  TCvdSetColumnMap leftMap{}, rightMap{};
  try {
    MatchSetColumns(*session.RelationOf(static_cast<uint16_t>(left)),
                    *session.RelationOf(static_cast<uint16_t>(right)), op.corresponding, leftMap,
                    rightMap);
  } catch (...) {
    const TCvdFailure failure = CurrentFailure();
    return Fail(query.Session.Services(), failure.Code, os::AnsiToWide(failure.Argument));
  }
  const int handle = query.Result->Handle();
  int32_t outcome;
  if (op.kind == TCvdQuery::kKindUnion) {
    outcome = FillUnion(query.Session, left, right, handle, leftMap, rightMap);
  } else {
    // Operands that are query results are read like tables: nothing here
    // needs an index of theirs.
    outcome = FillExceptIntersect(query.Session, left, right, handle, leftMap, rightMap,
                                  op.kind == TCvdQuery::kKindIntersect, op.all);
  }
  if (outcome < 0) return static_cast<int16_t>(outcome);
  return StoreInIndexOrder(query, *query.Result, query.OrderIndex);
}

}  // namespace cvd
