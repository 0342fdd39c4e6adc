// Choice and its list check, ExecMacro, the font switches of the job print
// output, and the peeks at column references the call code uses.
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/relation/session_context.h"
#include "engine/storage/relation/relation.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// Restores the single-factor flag on every way out.
class TSingleFactorOff {
 public:
  explicit TSingleFactorOff(bool& flag) : flag_(flag), saved_(flag) { flag_ = false; }
  ~TSingleFactorOff() { flag_ = saved_; }
  TSingleFactorOff(const TSingleFactorOff&) = delete;
  TSingleFactorOff& operator=(const TSingleFactorOff&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

// Narrows the code the solver reads for a while; the whole code is back on
// every way out.
class TCodeLimit {
 public:
  TCodeLimit(std::string_view& code, std::string_view narrowed) : code_(code), saved_(code) {
    code_ = narrowed;
  }
  ~TCodeLimit() { Restore(); }
  void Restore() { code_ = saved_; }
  TCodeLimit(const TCodeLimit&) = delete;
  TCodeLimit& operator=(const TCodeLimit&) = delete;

 private:
  std::string_view& code_;
  std::string_view saved_;
};

// The characters the job print output reads as font switches.
constexpr char16_t kBoldOn = 6, kBoldOff = 7, kItalicOn = 11, kItalicOff = 12;

}  // namespace

void TCvdCoreSolver::RoutineChoice(TCvdVariant& value) {
  TSingleFactorOff single(SingleFactor);
  const uint16_t n = ReadCodeWord();
  if (error_ > 0) return;
  // Entry i (1-based) is entries[i - 1]; code from a file may hold any count.
  std::vector<uint16_t> entries;
  entries.reserve(n);
  for (uint16_t i = 0; i < n && error_ <= 0; ++i) entries.push_back(ReadCodeWord());
  if (error_ > 0) return;
  if (n < 2) return Fail(kErrIncompleteExpression);
  const size_t start = position_;
  for (const uint16_t entry : entries) {
    if (entry < 1 || start + entry - 1 > code_.size() + 1) return Fail(kErrIncompleteExpression);
  }
  const size_t end = start + entries[n - 1];
  // An alternative ends with the list: what follows the Choice belongs to
  // the expression around it, not to the last alternative.
  const std::string_view whole = code_;
  TCodeLimit limit(code_, whole.substr(0, end - 1));

  TCvdVariant selector;
  if (!EvaluateTyped(mtInteger, selector)) return;
  if (mode_ >= 2) {
    int64_t chosen = selector.AsInteger();
    if (chosen < 1 || chosen >= n) chosen = n - 1;
    position_ = start + entries[static_cast<size_t>(chosen) - 1] - 1;
    if (!EvaluatePart(value)) return;
    limit.Restore();
    position_ = end;
    return;
  }
  // The compiler's probe: the result's type is the widest of the
  // alternatives'.
  TCvdVariant result;
  for (uint16_t i = 1; i < n; ++i) {
    position_ = start + entries[i - 1] - 1;
    TCvdVariant alternative;
    if (!EvaluatePart(alternative)) return;
    const TMelloType have = result.ValueType();
    const TMelloType next = alternative.ValueType();
    if (VariantIsEmpty(result) || (VariantIsNull(result) && !VariantIsNull(alternative))) {
      result = alternative;
    } else if (VariantIsNull(alternative)) {
      continue;
    } else if (IsAssignable(next, have, StrictTypes())) {
      result = alternative;
    } else if (!IsAssignable(have, next, StrictTypes())) {
      std::u16string from, to;
      MelloTypeName(have, from);
      MelloTypeName(next, to);
      return Fail(kErrTypeMismatch, from + u"->" + to);
    }
  }
  value = result;
  limit.Restore();
  position_ = end;
}

void TCvdCoreSolver::RoutineChoiceCheck(TCvdVariant& value) {
  TCvdVariant selector;
  if (!EvaluateTyped(mtInteger, selector)) return;
  std::u16string offsets;
  while (error_ <= 0 && AcceptCode(TCvdCodeKind::kSeparator)) {
    offsets += static_cast<char16_t>(position_ - 1);
    TCvdVariant alternative;
    if (!EvaluatePart(alternative)) return;
  }
  if (error_ > 0) return;
  offsets += static_cast<char16_t>(position_ - 1);
  MarkRunTimeDependent();
  SetVariantString(value, offsets, false);
}

void TCvdCoreSolver::RoutineExecMacro(TCvdVariant& value) {
  std::u16string name;
  if (!ReadStringArg(name, CodeByte(TCvdCodeKind::kOpenBracket), u"", true)) {
    if (error_ <= 0) Fail(kErrSyntax, name);
    return;
  }
  // Without the program runner's hooks no module can be entered.
  if (!OnEnterModule || !OnEnterModule(os::WideToAnsi(name))) {
    return Fail(kErrFileNotFound, name);
  }
  while (error_ <= 0 && AcceptCode(TCvdCodeKind::kSeparator)) {
    if (!EvaluatePart(value)) break;
  }
  if (error_ <= 0) ExpectCloseBracket();
  if (OnLeaveModule) OnLeaveModule();
}

void TCvdCoreSolver::RoutinesFont(uint8_t code, TCvdVariant& value) {
  if (code != 1 && code != 2) return;
  int64_t on = 0;
  if (!ReadIntegerArg(on, CodeByte(TCvdCodeKind::kOpenBracket), 0, true) || !ExpectCloseBracket()) return;
  const char16_t c = code == 1 ? (on != 0 ? kBoldOn : kBoldOff) : (on != 0 ? kItalicOn : kItalicOff);
  SetVariantString(value, std::u16string(1, c), false);
}

int TCvdCoreSolver::PeekColumnRefKind() const noexcept {
  if (position_ < 1 || position_ > code_.size()) return 0;
  return CodeKindOf(code_[position_ - 1]) == TCvdCodeKind::kColumn ? 1 : 2;
}

int TCvdCoreSolver::PeekColumnRefType() {
  if (position_ < 1 || position_ + 3 > code_.size()) return -1;
  const auto table = static_cast<uint8_t>(code_[position_]);
  const auto column = static_cast<uint16_t>(static_cast<uint8_t>(code_[position_ + 1]) |
                                            static_cast<uint8_t>(code_[position_ + 2]) << 8);
  TCvdRelation* relation = RelationOfHandle(table);
  if (relation == nullptr || column < 1 || column > relation->ColumnCount()) return -1;
  return relation->ColumnType(column);
}

void TCvdCoreSolver::ReadColumnRefAt(uint8_t& table, uint16_t& column) {
  if (position_ < 1 || position_ + 3 > code_.size()) return;
  table = static_cast<uint8_t>(code_[position_]);
  column = static_cast<uint16_t>(static_cast<uint8_t>(code_[position_ + 1]) |
                                 static_cast<uint8_t>(code_[position_ + 2]) << 8);
  position_ += 4;
}

int16_t TCvdCoreSolver::CopyRecordColumns(uint16_t sourceHandle, uint16_t targetHandle) {
  TCvdAccessor* source = AccessorOfHandle(sourceHandle);
  TCvdAccessor* target = AccessorOfHandle(targetHandle);
  TCvdSessionContext* session = Session();
  if (source == nullptr || target == nullptr || session == nullptr) return -kErrBadTableName;
  std::vector<int16_t> list;
  // The copy is a new record: the target numbers its own AutoInc columns.
  session->MatchColumns(source->RelationHandle(), target->RelationHandle(), list, false);
  int16_t rc = target->BlankRecord(true);
  if (rc >= 0) rc = target->CopyValuesFrom(*source, TCvdAccessor::ColumnMapBytes(list));
  return rc < 0 ? rc : int16_t{0};
}

}  // namespace cvd
