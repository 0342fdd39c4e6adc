// The condition walk: NOT, AND, OR and brackets read here, each
// comparison's operands by the ordinary evaluator; short-circuits over skip
// elements (written into the code on first use); in mode 0 with the range
// request set, the index ranges of the primary accessor. An executing
// condition the decoded form covers runs over its tree (decoded_run.cpp)
// and comes here only where that run cannot decide it.
#include "engine/language/interpreter/condition_walk.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/schema/index_fields.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/text/string_edit.h"
#include "engine/foundation/text/wildcard.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/value_types.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/session_context.h"
#include "engine/foundation/base/engine_result.h"
#include "platform/os/text_codec.h"

namespace cvd {

// ---- the logic ----------------------------------------------------------------------

TCvdTruth TruthNot(TCvdTruth x, bool modeZero) noexcept {
  // Undecided passes through NOT unchanged, since the opposite of an unknown answer is unknown
  // too.
  switch (x) {
    case TCvdTruth::kTrue: return TCvdTruth::kFalse;
    // In mode 0 a decided value comes out as kFalse whichever way it is negated. Run then only
    // asks whether the whole is kUndecided, so turning kFalse into kTrue here would carry no
    // information.
    case TCvdTruth::kFalse: return modeZero ? TCvdTruth::kFalse : TCvdTruth::kTrue;
    case TCvdTruth::kUndecided: break;
  }
  return TCvdTruth::kUndecided;
}

// Outside mode 0 this is three-valued logic: a single kFalse settles the result even beside
// kUndecided. In mode 0 the result is kUndecided only if both sides are, so kUndecided with kTrue
// gives kFalse there.
TCvdTruth TruthAnd(TCvdTruth x, TCvdTruth y, bool modeZero) noexcept {
  if (modeZero) {
    return x == TCvdTruth::kUndecided && y == TCvdTruth::kUndecided ? TCvdTruth::kUndecided
                                                                      : TCvdTruth::kFalse;
  }
  if (x == TCvdTruth::kFalse || y == TCvdTruth::kFalse) return TCvdTruth::kFalse;
  if (x == TCvdTruth::kTrue && y == TCvdTruth::kTrue) return TCvdTruth::kTrue;
  return TCvdTruth::kUndecided;
}

// Outside mode 0 one kTrue settles the result, so kTrue with kUndecided is kTrue. In mode 0 the
// same pair gives kUndecided, because one open side is enough to leave the whole open.
TCvdTruth TruthOr(TCvdTruth x, TCvdTruth y, bool modeZero) noexcept {
  if (modeZero) {
    return x == TCvdTruth::kUndecided || y == TCvdTruth::kUndecided ? TCvdTruth::kUndecided
                                                                      : TCvdTruth::kFalse;
  }
  if (x == TCvdTruth::kTrue || y == TCvdTruth::kTrue) return TCvdTruth::kTrue;
  if (x == TCvdTruth::kFalse && y == TCvdTruth::kFalse) return TCvdTruth::kFalse;
  return TCvdTruth::kUndecided;
}

// ---- the walk ----------------------------------------------------------------------

namespace {

constexpr size_t kFilledTextLength = 255;

// What each stretch of the condition returns to the chain around it: its truth value and the pair
// of levels, which are combined side by side. Run passes only the Reject half of the pair on to
// the caller.
struct TPart {
  TCvdTruth Value = TCvdTruth::kTrue;
  TCvdLevelPair Levels;
};

bool IsTextColumn(int16_t type) { return type == ctString || type == ctWideString; }

// Whether comparison operator Op holds for the order R (1 less, 2 equal,
// 3 greater).
bool OrderHolds(TCvdCodeKind op, int r) {
  // The tests expect r to be 1, 2 or 3. A 0 would pass as "less", so a caller has to sort out
  // failures and values without an order before it asks.
  switch (op) {
    case TCvdCodeKind::kLess: return r < 2;
    case TCvdCodeKind::kLessEqual: return r <= 2;
    case TCvdCodeKind::kEqual: return r == 2;
    case TCvdCodeKind::kGreaterEqual: return r >= 2;
    case TCvdCodeKind::kGreater: return r > 2;
    default: return r != 2;  // kNotEqual
  }
}

// Everything from Text up to 255 characters: the highest text that begins
// with Text.
std::u16string Filled(std::u16string_view text) {
  std::u16string s(text);
  // The check also protects the unsigned subtraction: a text of 300 characters would make 255 -
  // 300 wrap around. Text of 255 characters or more is returned unchanged.
  if (s.size() < kFilledTextLength)
    s += TCvdServices::HighestWideString(static_cast<int>(kFilledTextLength - s.size()));
  return s;
}

}  // namespace

// Walks one condition by recursive descent: OrChain calls AndChain, that calls NotTerm, and that
// calls Comparison or, for a bracket, OrChain again. All of them advance the shared pos_, and the
// first error stored in error_ stops the chains on the way out. An object serves a single Run,
// since position, error and collected bounds are not reset.
class TCvdConditionWalk {
 public:
  TCvdConditionWalk(TCvdCoreSolver& solver, uint16_t object, std::string_view code, uint8_t mode)
      : s_(solver), object_(object), code_(code), mode_(mode) {
    // The level belonging to handle 0. It is what an empty condition reports and the second level
    // given to every comparison.
    never_ = static_cast<uint16_t>(solver.ContextIndexOf(0));
  }

  bool Run(uint16_t& error, uint16_t& level, std::string* handBack);

 private:
  TPart OrChain(int depth);
  TPart AndChain(int depth);
  template <class TOperand>
  TPart Chain(int depth, TCvdCodeKind op, bool orChain, TOperand operand);
  TPart NotTerm(int depth);
  TPart Comparison(int depth);
  // The evaluator on the walk's code from the walk position: its status
  // (positive error, 0, or a negative mark); a value-less result is 161.
  int16_t Operand(TCvdVariant& value, uint16_t& level);
  int16_t DecideIn(const TCvdVariant& left, TCvdCodeKind rightKind, const TCvdVariant& right,
                   uint16_t& level, bool& t);
  bool TextColumnComparison(TPart& part);
  void DeriveRange(TCvdCodeKind op, uint16_t column, const TCvdVariant& right,
                   const TCvdVariant& upper);

  // Positions count from 1, so the element at pos_ is code_[pos_ - 1] and pos_ == size() + 1 means
  // the end. Kind does not check this itself, so Inside has to be asked first.
  bool Inside() const noexcept { return pos_ >= 1 && pos_ <= code_.size(); }
  TCvdCodeKind Kind() const noexcept { return CodeKindOf(code_[pos_ - 1]); }
  void InsertSkip(size_t start);
  // Only notes the failure; the text goes to the solver because the report is made from there. Run
  // does the reporting once, after the walk has unwound.
  void Fail(uint16_t code, std::u16string_view text) {
    error_ = code;
    s_.errorText_ = text;
  }
  TCvdDbContext* Context() const { return s_.CurrentDbContext(); }
  TCvdAccessor* PrimaryAccessor() const;

  TCvdCoreSolver& s_;
  uint16_t object_;
  // Views the caller's code until the first skip is inserted, and copy_ from then on. The caller's
  // code must therefore outlive the walk.
  std::string_view code_;
  std::string copy_;
  bool copied_ = false;
  size_t pos_ = 1;
  uint8_t mode_;
  uint16_t error_ = 0;
  uint16_t never_ = 1;
  // The bounds the first index field got in this walk, for a range on the
  // second field.
  std::optional<TCvdVariant> firstLow_;
  std::optional<TCvdVariant> firstHigh_;
  // Set once a comparison has given the first index field a range. DeriveRange needs it, together
  // with both bounds, before it narrows the second field.
  bool firstFieldSet_ = false;
};

bool TCvdConditionWalk::Run(uint16_t& error, uint16_t& level, std::string* handBack) {
  error = 0;
  if (code_.empty()) {
    // No condition means that every record qualifies, in every mode.
    level = never_;
    return true;
  }
  TPart whole;
  // Storage below answers some faults by exceptions; none leaves a walk.
  const auto keepError = [this](TCvdStatus& failure) {
    const std::string& argument = failure.Argument();
    Fail(static_cast<uint16_t>(CodeOf(failure.Code())),
         std::u16string(argument.begin(), argument.end()));
  };
  // A fault that ended the walk early leaves no usable truth value, so the default kTrue of TPart
  // must not survive it.
  if (!GuardedCall(keepError, [&] { whole = OrChain(0); })) whole.Value = TCvdTruth::kUndecided;
  level = whole.Levels.Reject;
  // The outer chain stops at the first element that does not continue it. Code left over at that
  // point, such as a closing bracket without an opening one, is an error, but an earlier error
  // takes precedence.
  if (error_ == 0 && pos_ <= code_.size()) Fail(kErrExpected, u"or");
  if (error_ > 0) {
    level = 0;
    // The report gets code_ and not the caller's code, because pos_ already counts the skip
    // elements inserted during this walk.
    s_.ReportListError(error_, code_, pos_);
  }
  error = error_;
  // This has to follow the report: code_ may view copy_, which is emptied by the move. Skips
  // recorded before an error are handed back as well, as each covers an operand that was walked
  // completely.
  if (copied_ && handBack != nullptr) *handBack = std::move(copy_);
  // The modes differ in how they treat kUndecided: mode 2 lets it pass, mode 3 rejects it, and
  // mode 0 answers true for nothing else. A failed walk can therefore still return true in modes 0
  // and 2, so callers must look at error first.
  switch (mode_) {
    case 0: return whole.Value == TCvdTruth::kUndecided;
    case 2: return whole.Value != TCvdTruth::kFalse;
    case 3: return whole.Value == TCvdTruth::kTrue;
    default: return false;
  }
}

// Answers null as long as any link is absent: the context, a primary handle, the session or the
// relation behind the handle. The relation is checked before the accessor is requested.
TCvdAccessor* TCvdConditionWalk::PrimaryAccessor() const {
  TCvdDbContext* context = Context();
  if (context == nullptr || context->Primary() <= 0) return nullptr;
  TCvdSessionContext* session = s_.Session();
  if (session == nullptr || session->RelationOf(static_cast<uint16_t>(context->Primary())) == nullptr)
    return nullptr;
  return context->GetPrimaryAccessor();
}

// Start is the position of the operand's first element and pos_ the position just after its last.
// With start 10 and pos_ 30 the length is 20, the bytes 20 and 0 follow the skip mark at position
// 10, and pos_ becomes 33.
void TCvdConditionWalk::InsertSkip(size_t start) {
  // The length leaves out the three bytes of the skip itself, which Chain steps over separately.
  // Skips inserted inside the operand are included, because inner chains finish first and have
  // already moved pos_.
  const size_t length = pos_ - start;
  // A right operand longer than a skip can span is walked in full every
  // time rather than given a length that misreads.
  if (length > 0xFFFF) return;
  if (!copied_) {
    copy_.assign(code_);
    copied_ = true;
  }
  const char skip[3] = {CodeChar(TCvdCodeKind::kSkip), static_cast<char>(length & 0xFF),
                        static_cast<char>(length >> 8)};
  copy_.insert(start - 1, skip, 3);
  // The insertion may move the string's memory, so the view has to be taken again before anything
  // reads through it.
  code_ = copy_;
  pos_ += 3;
}

// Each operand of OR is a whole AND chain, which is what makes AND bind tighter.
TPart TCvdConditionWalk::OrChain(int depth) {
  return Chain(depth, TCvdCodeKind::kOr, true, [this](int d) { return AndChain(d); });
}

TPart TCvdConditionWalk::AndChain(int depth) {
  return Chain(depth, TCvdCodeKind::kAnd, false, [this](int d) { return NotTerm(d); });
}

// Folds operands from left to right into one running part: a OR b OR c combines a with b, then
// that result with c. Depth is passed on unchanged, since only NOT and brackets nest; operands at
// depth 0 are the ones that may set an index range.
template <class TOperand>
TPart TCvdConditionWalk::Chain(int depth, TCvdCodeKind op, bool orChain, TOperand operand) {
  const bool modeZero = mode_ == 0;
  TPart left = operand(depth);
  while (Inside() && error_ == 0 && Kind() == op) {
    if (orChain && modeZero && s_.scanStart_ && depth == 0) {
      // An alternative can reach records outside any one range.
      if (TCvdAccessor* primary = PrimaryAccessor()) {
        primary->ClearRange();
        // Clearing the flag also keeps the comparisons further right from setting a new range in
        // this walk, as Comparison checks it before calling DeriveRange.
        s_.scanStart_ = false;
      }
    }
    ++pos_;
    bool hasSkip = false;
    size_t skipLength = 0;
    // Taken after the operator, so that a skip inserted later stands between the operator and its
    // right operand, where the check below looks for it.
    size_t start = pos_;
    if (Inside() && Kind() == TCvdCodeKind::kSkip) {
      // A skip takes three bytes, the mark and a two-byte length, and the last of them lies at
      // pos_ + 2.
      if (pos_ + 2 > code_.size()) {
        Fail(kErrIncompleteExpression, {});
        break;
      }
      // The length is stored low byte first: the bytes 44 and 1 give 300.
      skipLength = static_cast<uint8_t>(code_[pos_]) | static_cast<uint8_t>(code_[pos_ + 1]) << 8;
      pos_ += 3;
      hasSkip = true;
    }
    const TCvdTruth decided = orChain ? TCvdTruth::kTrue : TCvdTruth::kFalse;
    // TRUE OR x and FALSE AND x are settled without x. Mode 0 still walks x, because its logic
    // needs both sides and x may supply a range. Without a skip x is walked too, as its end is not
    // known yet.
    if (hasSkip && !modeZero && left.Value == decided) {
      // The skipped operand adds nothing to the levels either, so the part keeps those of its left
      // side.
      pos_ += skipLength;
      continue;
    }
    const TPart right = operand(depth);
    if (orChain) {
      left.Value = TruthOr(left.Value, right.Value, modeZero);
      left.Levels = LevelsOr(left.Levels, right.Levels);
    } else {
      left.Value = TruthAnd(left.Value, right.Value, modeZero);
      left.Levels = LevelsAnd(left.Levels, right.Levels);
    }
    // A right operand cut short by an error has no length to record.
    if (!hasSkip && error_ == 0) InsertSkip(start);
  }
  return left;
}

TPart TCvdConditionWalk::NotTerm(int depth) {
  if (Inside() && Kind() == TCvdCodeKind::kNot) {
    ++pos_;
    // The recursion accepts repeated NOTs and binds NOT to the next term only, so NOT a AND b
    // negates just a. The greater depth keeps the negated comparison from setting an index range,
    // which would cover exactly the records the NOT excludes.
    TPart part = NotTerm(depth + 1);
    part.Value = TruthNot(part.Value, mode_ == 0);
    part.Levels = LevelsNot(part.Levels);
    return part;
  }
  if (Inside() && Kind() == TCvdCodeKind::kOpenBracket) {
    ++pos_;
    // Inside brackets the depth is above 0, so comparisons there set no range and an OR there
    // leaves an existing range alone: it only adds alternatives to one operand of the outer chain.
    TPart part = OrChain(depth + 1);
    // After an error inside the brackets the position is wherever the walk stopped, so a complaint
    // about the missing bracket would only hide the real cause.
    if (error_ == 0) {
      if (Inside() && Kind() == TCvdCodeKind::kCloseBracket) {
        ++pos_;
      } else {
        Fail(kErrExpected, u")");
      }
    }
    return part;
  }
  return Comparison(depth);
}

int16_t TCvdConditionWalk::Operand(TCvdVariant& value, uint16_t& level) {
  // The evaluator counts positions in 32 bits, so a larger position is capped rather than wrapped
  // to a negative number.
  auto position = static_cast<int32_t>(std::min<size_t>(pos_, INT32_MAX));
  value = TCvdVariant();
  const auto status = static_cast<int16_t>(
      s_.EvaluateUnreported(object_, code_, position, mode_, value, level));
  // The position is taken back before the status is checked, so an error is reported at the place
  // where evaluation stopped.
  pos_ = static_cast<size_t>(position);
  if (status > 0) return status;
  if (value.ValueType() == mtEmpty || value.ValueType() == mtUntyped) {
    s_.errorText_.clear();
    return kErrNoValue;
  }
  if (s_.Services().CaretOption && value.ValueType() == mtString) {
    std::u16string text = value.Text();
    ReplaceCaretW(text);
    SetVariantString(value, text, false);
  }
  return status;
}

// Executing, a String column of a table of the context compared with a
// string literal is decided from the record's stored text and the literal
// decoded once for the scan: what the general comparison decides, without a
// value made for either side. Anything else (other operators, a caret
// option, an expression on either side) takes the general way.
bool TCvdConditionWalk::TextColumnComparison(TPart& part) {
  // Each return of false comes before pos_ moves, so Comparison can start over from the same
  // column element.
  if (mode_ != 3 || s_.Services().CaretOption) return false;
  constexpr size_t kColumnElement = 4;
  const size_t at = pos_ - 1;
  // The shortest match takes eight bytes: four for the column element, one for the operator, and
  // three for the literal's mark and length.
  if (code_.size() < at + kColumnElement + 4 || CodeKindOf(code_[at]) != TCvdCodeKind::kColumn)
    return false;
  const TCvdCodeKind op = CodeKindOf(code_[at + kColumnElement]);
  if (op < TCvdCodeKind::kLess || op > TCvdCodeKind::kGreater) return false;
  const size_t literal = at + kColumnElement + 1;
  if (CodeKindOf(code_[literal]) != TCvdCodeKind::kStringLiteral) return false;
  const size_t units = static_cast<uint8_t>(code_[literal + 1]) |
                       static_cast<size_t>(static_cast<uint8_t>(code_[literal + 2])) << 8;
  // Offsets count from 0 here. With the column at offset 0 the literal starts at 5, and three
  // characters of two bytes each give 5 + 3 + 6 = 14 as the offset just past it.
  const size_t end = literal + 3 + 2 * units;
  if (end > code_.size()) return false;
  // The literal must be the entire right side. If anything other than AND, OR or a closing bracket
  // follows, it is only the start of a longer expression.
  if (end < code_.size()) {
    const TCvdCodeKind next = CodeKindOf(code_[end]);
    if (next != TCvdCodeKind::kAnd && next != TCvdCodeKind::kOr && next != TCvdCodeKind::kCloseBracket)
      return false;
  }
  const auto handle = static_cast<uint8_t>(code_[at + 1]);
  const auto column = static_cast<uint16_t>(static_cast<uint8_t>(code_[at + 2]) |
                                            static_cast<uint8_t>(code_[at + 3]) << 8);
  TCvdDbContext* context = Context();
  TCvdAccessor* accessor = context != nullptr ? context->GetAccessor(handle) : nullptr;
  if (accessor == nullptr) return false;
  TCvdRelation& relation = accessor->GetRelation();
  if (column < 1 || column > relation.ColumnCount() || relation.ColumnType(column) != ctString)
    return false;

  TCvdCoreSolver::TWalkTexts& texts = s_.walkTexts_;
  const std::string_view element = code_.substr(literal, end - literal);
  // The raw bytes of the literal element serve as the key of the decoded text, so the decoding is
  // repeated only when a different literal comes up. Conditions that alternate between literals
  // decode each time.
  if (texts.LiteralElement != element) {
    texts.LiteralElement.assign(element);
    texts.Literal.resize(units);
    for (size_t i = 0; i < units; ++i) {
      texts.Literal[i] = static_cast<char16_t>(static_cast<uint8_t>(element[3 + 2 * i]) |
                                               static_cast<uint8_t>(element[4 + 2 * i]) << 8);
    }
  }
  const bool present = relation.GetStringValue(accessor->GetRecordBuffer(), column, texts.ColumnBytes);
  const uint16_t level = static_cast<uint16_t>(s_.ContextIndexOf(handle));
  // end counts from 0 and pos_ from 1, hence the added one. From here on the comparison is decided
  // and must return true.
  pos_ = end + 1;
  bool t = false;
  // A NULL has no order under strict typing; otherwise it reads as ''.
  if (present || !s_.strictTypes_) {
    texts.Column.resize(present ? texts.ColumnBytes.size() : 0);
    for (size_t i = 0; i < texts.Column.size(); ++i)
      texts.Column[i] = os::AnsiCharToWide(static_cast<unsigned char>(texts.ColumnBytes[i]));
    const int sign =
        s_.Services().CompareWideStrings(texts.Column, texts.Literal, s_.Services().CompareOptions);
    t = OrderHolds(op, sign < 0 ? 1 : sign == 0 ? 2 : 3);
  }
  part.Value = t ? TCvdTruth::kTrue : TCvdTruth::kFalse;
  part.Levels = ComparisonLevels(part.Value, level, never_);
  return true;
}

TPart TCvdConditionWalk::Comparison(int depth) {
  if (TPart part; TextColumnComparison(part)) return part;
  // In the trial walk, a bare column of the primary table compared with
  // something may give the scan an index range.
  uint16_t comparedColumn = 0;
  // The column element covers the bytes at offsets pos_ - 1 to pos_ + 2, which puts the operator
  // at offset pos_ + 3. The length check makes sure that byte exists.
  if (mode_ == 0 && Inside() && Kind() == TCvdCodeKind::kColumn && pos_ + 4 <= code_.size()) {
    TCvdDbContext* context = Context();
    const auto handle = static_cast<uint8_t>(code_[pos_]);
    const TCvdCodeKind op = CodeKindOf(code_[pos_ + 3]);
    if (context != nullptr && context->Primary() > 0 && handle == context->Primary() &&
        op >= TCvdCodeKind::kFrom && op <= TCvdCodeKind::kSimilar) {
      comparedColumn = static_cast<uint16_t>(static_cast<uint8_t>(code_[pos_ + 1]) |
                                             static_cast<uint8_t>(code_[pos_ + 2]) << 8);
    }
  }
  TCvdVariant left;
  TCvdVariant right;
  TCvdVariant upper;
  uint16_t level = 0;
  uint16_t rightLevel = 0;
  int16_t err = Operand(left, level);
  // kEnd stands for a condition made of a single value, for instance a Boolean column with no
  // operator behind it.
  TCvdCodeKind op = TCvdCodeKind::kEnd;  // none: a value alone
  bool t = false;
  if (err <= 0) {
    if (Inside() && Kind() >= TCvdCodeKind::kFrom && Kind() <= TCvdCodeKind::kIn) op = Kind();
    if (op != TCvdCodeKind::kEnd) ++pos_;
    // Caret rewriting of the right side stops at the value list, whose
    // elements are rewritten one by one.
    const TCvdCodeKind rightKind = Inside() ? Kind() : TCvdCodeKind::kEnd;
    if (op != TCvdCodeKind::kEnd) {
      const bool caret = s_.Services().CaretOption;
      if (op == TCvdCodeKind::kIn) s_.Services().CaretOption = false;
      const int16_t r = Operand(right, rightLevel);
      s_.Services().CaretOption = caret;
      // A positive error from the right side always replaces what the left side gave. A negative
      // mark is kept only if there was none before, so the first mark stands.
      if (r > 0 || (err == 0 && r != 0)) err = r;
    }
    if (op == TCvdCodeKind::kFrom && err <= 0) {
      // The range test is written as a lower bound, the less-or-equal element and an upper bound.
      // Without that element the upper operand is missing.
      if (Inside() && Kind() == TCvdCodeKind::kLessEqual) {
        ++pos_;
        uint16_t upperLevel = 0;
        const int16_t r = Operand(upper, upperLevel);
        if (r > 0 || (err == 0 && r != 0)) err = r;
        rightLevel = std::max(rightLevel, upperLevel);
      } else {
        err = kErrLogicalOperandMissing;
        s_.errorText_.clear();
      }
    }
    level = std::max(level, rightLevel);
    // Values are compared only if all operands were evaluated without a mark. A negative mark
    // skips the comparison and leaves the part undecided.
    if (err == 0) {
      const bool texts = left.ValueType() == mtString && right.ValueType() == mtString;
      if (op == TCvdCodeKind::kEnd) {
        TCvdVariant zero;
        SetVariantDefault(zero, left.ValueType());
        const int16_t r = VariantIsNull(left) ? 0 : s_.CompareVariants(left, zero, 0);
        if (r < 0) err = static_cast<int16_t>(-r);
        // A value alone holds if it differs from the default of its type, so a number holds when
        // it is not 0. NULL does not hold.
        t = r > 0 && r != 2;
      } else if (op == TCvdCodeKind::kFrom) {
        const int16_t r1 = s_.CompareVariants(left, right, 0);
        // Once the lower comparison has failed the upper one is not made, so the first failure is
        // the one reported.
        const int16_t r2 = r1 < 0 ? 0 : s_.CompareVariants(left, upper, 0);
        if (r1 < 0 || r2 < 0) err = static_cast<int16_t>(-(r1 < 0 ? r1 : r2));
        // Both ends are included: with bounds 3 and 7 the values 3 and 7 hold. A result of 0 from
        // either comparison makes the test false.
        t = r1 > 0 && r2 > 0 && r1 >= 2 && r2 <= 2;
      } else if (texts && op == TCvdCodeKind::kHas) {
        // This is an exact search that ignores the compare options. An empty right text is found
        // in every text.
        t = left.Text().find(right.Text()) != std::u16string::npos;
      } else if (texts && op == TCvdCodeKind::kLike) {
        t = WildcardMatch(left.Text(), right.Text(),
                          (s_.Services().CompareOptions & kCompareLikeCaseSensitive) != 0, u'?',
                          u'*', 0);
      } else if (texts && op == TCvdCodeKind::kSimilar) {
        t = TCvdCoreSolver::SoundexEqual(left.Text(), right.Text());
      } else if (op == TCvdCodeKind::kIn) {
        err = DecideIn(left, rightKind, right, level, t);
      } else {
        const int16_t r = s_.CompareVariants(left, right, s_.Services().CompareOptions);
        if (r < 0) {
          err = static_cast<int16_t>(-r);
        } else if (r > 0 && op >= TCvdCodeKind::kHas) {
          err = kErrTextNotAllowed;
          s_.errorText_ = std::u16string(1, static_cast<char16_t>(CodeByte(op)));
        } else if (r > 0) {
          t = OrderHolds(op, r);
        }
      }
    }
  }
  TPart part;
  if (err != 0) {
    // A negative mark means undecided, not failed, so it must not reach error_, where it would
    // stop the chains and be reported.
    if (err > 0) error_ = static_cast<uint16_t>(err);
    part.Value = TCvdTruth::kUndecided;
    part.Levels = {level, never_};
  } else {
    part.Value = t ? TCvdTruth::kTrue : TCvdTruth::kFalse;
    part.Levels = ComparisonLevels(part.Value, level, never_);
  }
  // The left side may be undecided here, since only the right operands supply bounds. They must
  // report level 0, because the range is set once for a scan and cannot follow a value that
  // changes with the records.
  if (mode_ == 0 && error_ == 0 && s_.scanStart_ && comparedColumn != 0 && depth == 0 &&
      rightLevel == 0 && op != TCvdCodeKind::kEnd) {
    DeriveRange(op, comparedColumn, right, upper);
  }
  return part;
}

// Returns 0 with the answer in t, or a positive error code. level is raised by the level of each
// element evaluated, so the caller sees what the list depends on.
int16_t TCvdConditionWalk::DecideIn(const TCvdVariant& left, TCvdCodeKind rightKind,
                                    const TCvdVariant& right, uint16_t& level, bool& t) {
  t = false;
  if (rightKind == TCvdCodeKind::kAllColumns) {
    if (left.ValueType() != mtString) {
      std::u16string name;
      s_.MelloTypeName(left.ValueType(), name);
      s_.errorText_ = name + u"->String";
      return kErrTypeMismatch;
    }
    TCvdDbContext* context = Context();
    if (context == nullptr || context->Primary() <= 0) return 0;
    // The kernel reports into the interpreter's field; the walk answers its
    // failures as its own status.
    const int16_t before = s_.Error();
    // The left text acts as the pattern here and the columns as the texts searched: 'ab*' holds if
    // some text column of the primary table's record begins with ab.
    t = RoutineFindText(s_, static_cast<uint16_t>(context->Primary()), left.Text()) > 0;
    const int16_t failed = s_.Error();
    if (failed == before) return 0;
    // The field is put back to its earlier value so that the failure travels only through the
    // return value, like those of other operands.
    s_.SetError(before);
    return failed;
  }
  if (rightKind != TCvdCodeKind::kValueList) {
    s_.errorText_ = u"[";
    return kErrExpected;
  }
  // The evaluator hands the list's code over one byte per character.
  const std::u16string& units = right.Text();
  std::string list(units.size(), '\0');
  std::transform(units.begin(), units.end(), list.begin(),
                 [](char16_t c) { return static_cast<char>(c & 0xFF); });
  int32_t position = 1;
  while (static_cast<size_t>(position) <= list.size()) {
    TCvdVariant element;
    uint16_t elementLevel = 0;
    const auto status = static_cast<int16_t>(
        s_.EvaluateUnreported(object_, list, position, mode_, element, elementLevel));
    level = std::max(level, elementLevel);
    if (status > 0) return status;
    // The evaluator stops on the separator, so one step leads to the next element. After the last
    // element the step goes past the end and closes the loop.
    ++position;  // the separator
    if (s_.Services().CaretOption && element.ValueType() == mtString) {
      std::u16string text = element.Text();
      ReplaceCaretW(text);
      SetVariantString(element, text, false);
    }
    const int16_t r = s_.CompareVariants(left, element, 0);
    if (r < 0) return static_cast<int16_t>(-r);
    // In mode 0 a match does not end the loop, so each element is still evaluated, an error in a
    // later one surfaces, and t stays false.
    if (mode_ != 0 && r == 2) {
      t = true;
      return 0;
    }
  }
  return 0;
}

// Returns the number of the first text column that matches, counted from 1. Both "no match" and
// "no such table" answer 0; only the second also sets the solver's error, which is how DecideIn
// tells them apart.
int32_t RoutineFindText(TCvdCoreSolver& solver, uint16_t handle, std::u16string_view pattern) {
  TCvdAccessor* accessor =
      solver.RelationOfHandle(handle) != nullptr ? solver.AccessorOfHandle(handle) : nullptr;
  if (accessor == nullptr) {
    solver.Fail(kErrTableNotFound, u"#" + os::AnsiToWide(std::to_string(handle)));
    return 0;
  }
  TCvdRelation& relation = accessor->GetRelation();
  // Each column's whole text is matched: a pattern names what a column
  // holds, not its first character.
  for (int column = 1; column <= relation.ColumnCount(); ++column) {
    if (!IsTextColumn(relation.ColumnType(column))) continue;
    std::u16string text;
    // A column that cannot be read counts as not matching, and the search goes on with the next
    // one.
    if (accessor->GetAsWideString(column, text) < 0) continue;
    if (WildcardMatch(text, pattern, false, u'?', u'*', 0)) return column;
  }
  return 0;
}

// ---- index ranges -------------------------------------------------------------------

namespace {

// An absent bound leaves that end of the range open, which differs from a bound holding NULL.
struct TBounds {
  std::optional<TCvdVariant> Low;
  std::optional<TCvdVariant> High;
  uint8_t Kind = 0;
};

std::optional<TCvdVariant> TextBound(std::u16string text) {
  TCvdVariant v;
  SetVariantString(v, text, false);
  return v;
}

// A bound outside what the column stores is moved to the column's end, so
// that the key holds the nearest value instead of its low bytes.
void Clamp(TCvdCoreSolver& solver, TCvdRelation& relation, int16_t columnType,
           std::optional<TCvdVariant>& bound) {
  // Text has no numeric limits to be moved to, and NULL has no place between them, so both stay as
  // they are.
  if (!bound || IsTextColumn(columnType) || VariantIsNull(*bound)) return;
  TCvdVariant lowest, highest;
  relation.GetMinValue(static_cast<uint16_t>(columnType), 0, lowest, false);
  relation.GetMaxValue(static_cast<uint16_t>(columnType), 0, highest);
  const TMelloType type = bound->ValueType();
  if (lowest.ValueType() != mtEmpty &&
      solver.ConvertValue(lowest, lowest, type, false) == 0 &&
      solver.CompareVariants(*bound, lowest, 0) == 1) {
    bound = lowest;
  }
  // Comparison result 3 means greater. For a column whose highest value is 255, a bound of 300
  // becomes 255. The limit is converted to the bound's type first, so that like is compared with
  // like.
  if (highest.ValueType() != mtEmpty &&
      solver.ConvertValue(highest, highest, type, false) == 0 &&
      solver.CompareVariants(*bound, highest, 0) == 3) {
    bound = highest;
  }
}

// The bounds one comparison puts on its column (Value and Upper converted
// to the column's type) and the kind of range: 4 exact, 3 a prefix, 2 both
// ends, 1 one end, 0 none.
TBounds BoundsOf(TCvdCodeKind op, int16_t columnType, const TCvdVariant& value,
                 const TCvdVariant& upper, TCvdCompareOptions flags, bool caret) {
  TBounds b;
  const bool text = IsTextColumn(columnType) && value.ValueType() == mtString;
  const bool caseSensitive = (flags & kCompareCaseSensitive) != 0;
  const bool pattern = (flags & kComparePattern) != 0;
  const std::u16string s = value.ValueType() == mtString ? value.Text() : std::u16string();
  // A trailing star counts as a wildcard only if the pattern option is set; otherwise it is an
  // ordinary character and stays in the bound.
  const bool starred = text && pattern && !s.empty() && s.back() == u'*';
  const std::u16string stem = starred ? s.substr(0, s.size() - 1) : s;
  switch (op) {
    case TCvdCodeKind::kFrom:
      b = {value, upper, 2};
      break;
    case TCvdCodeKind::kLess:
    case TCvdCodeKind::kLessEqual:
      if (text && caseSensitive) break;
      // For <= 'ab*' the upper bound is ab filled up, so all texts beginning with ab are inside;
      // for < 'ab*' it is plain ab. Without a star both operators give the value itself, so the
      // bound can be wider than the comparison.
      b.High = starred ? *TextBound(op == TCvdCodeKind::kLessEqual ? Filled(stem) : stem) : value;
      b.Kind = 1;
      break;
    case TCvdCodeKind::kGreaterEqual:
    case TCvdCodeKind::kGreater:
      if (text && caseSensitive) break;
      // The mirror image: > 'ab*' starts after all texts beginning with ab, while >= 'ab*' starts
      // at ab itself.
      b.Low = starred ? *TextBound(op == TCvdCodeKind::kGreater ? Filled(stem) : stem) : value;
      b.Kind = 1;
      break;
    case TCvdCodeKind::kEqual:
      if (starred) {
        b = {TextBound(stem), TextBound(Filled(stem)), 3};
      } else {
        b = {value, value, 4};
      }
      break;
    case TCvdCodeKind::kLike: {
      if (!text) break;
      // Only the part before the first wildcard can bound the range: 'ab?d' gives ab up to ab
      // filled, which also contains texts the pattern rejects. A pattern that begins with a
      // wildcard gives the range from the empty text upwards.
      const size_t wild = s.find_first_of(caret ? std::u16string_view(u"*?^") : u"*?");
      if (wild != std::u16string::npos) {
        b = {TextBound(s.substr(0, wild)), TextBound(Filled(s.substr(0, wild))), 3};
      } else {
        b = {value, value, 4};
      }
      break;
    }
    case TCvdCodeKind::kSimilar:
      if (!text || s.empty()) break;
      // A Soundex code keeps the first letter of its text, so texts that sound alike are looked
      // for under that letter.
      b = {TextBound(s.substr(0, 1)), TextBound(Filled(s.substr(0, 1))), 3};
      break;
    // The remaining operators, such as kHas, tell nothing about where in the order a matching
    // value lies, so Kind stays 0.
    default: break;
  }
  return b;
}

}  // namespace

void TCvdConditionWalk::DeriveRange(TCvdCodeKind op, uint16_t column, const TCvdVariant& right,
                                    const TCvdVariant& upper) {
  TCvdAccessor* accessor = PrimaryAccessor();
  if (accessor == nullptr || accessor->Order() != TCvdAccessor::kOrderIndex) return;
  TCvdRelation& relation = accessor->GetRelation();
  const auto indexNo = static_cast<int16_t>(accessor->IndexNo());
  if (!relation.EnsureIndexOpen(indexNo, false)) return;
  TCvdIndexFile* index = relation.GetIndex(indexNo);
  if (index == nullptr || column < 1 || column > relation.ColumnCount()) return;
  const TCvdIndexFields& fields = index->Fields();
  const uint16_t first = index_fields::RawColumn(fields, 1);
  // An index over an expression has no plain column as its first field, so a comparison of a
  // column cannot be placed in it.
  if (first == index_fields::kExpressionColumn) return;
  const int fieldCount = index_fields::FieldsCount(fields, relation.MaxIndexFields() - 1);
  auto isField = [&](int i) {
    const uint16_t raw = index_fields::RawColumn(fields, i);
    // The low 14 bits of a field entry hold the column number, and the top bit marks a descending
    // field. An entry with bit 0x4000 set is not used for a range.
    return i <= fieldCount && (raw & 0x4000) == 0 && (raw & 0x3FFF) == column;
  };
  auto descending = [&](int i) { return (index_fields::RawColumn(fields, i) & 0x8000) != 0; };

  const int16_t columnType = relation.ColumnType(column);
  const TMelloType type = ColumnTypeToMelloType(static_cast<uint16_t>(columnType));
  TCvdVariant value, value2;
  TBounds b;
  // A value that does not convert to the column's type bounds nothing.
  if (s_.ConvertValue(value, right, type, false) == 0 &&
      (op != TCvdCodeKind::kFrom || s_.ConvertValue(value2, upper, type, false) == 0)) {
    b = BoundsOf(op, columnType, value, value2, s_.Services().CompareOptions,
                 s_.Services().CaretOption);
  }
  Clamp(s_, relation, columnType, b.Low);
  Clamp(s_, relation, columnType, b.High);

  const size_t keySize = index->KeySize();
  // A key from the given field values, the fields after them at their
  // lowest (Upper false) or highest values.
  auto makeKey = [&](const std::vector<TCvdVariant>& values, bool upperEnd) {
    // Every key has the index's full key size and starts zeroed; the number of values passed tells
    // MakeRangeKey how many leading fields are fixed.
    std::vector<uint8_t> key(keySize, 0);
    relation.MakeKeyFromValues(indexNo, values, key.data(), upperEnd ? INT32_MAX : 1);
    relation.MakeRangeKey(key.data(), indexNo, upperEnd, static_cast<int16_t>(values.size()));
    return key;
  };
  auto setRange = [&](const std::optional<std::vector<uint8_t>>& low,
                      const std::optional<std::vector<uint8_t>>& high) {
    accessor->SetRange(low ? low->data() : nullptr, high ? high->data() : nullptr);
  };

  if (isField(1)) {
    // status_ remembers the kind found for the first field, and a later comparison on that field
    // overwrites it. A kind of 0 returns with the range untouched but also bars the second field,
    // which requires a 4.
    s_.status_ = static_cast<int8_t>(b.Kind);
    if (b.Kind == 0) return;
    // In a descending field greater values come first in key order, so the column's high bound is
    // the low end of the key range.
    if (descending(1)) std::swap(b.Low, b.High);
    firstLow_ = b.Low;
    firstHigh_ = b.High;
    firstFieldSet_ = true;
    std::optional<std::vector<uint8_t>> low, high;
    if (b.Low) low = makeKey({*b.Low}, false);
    if (b.High) high = makeKey({*b.High}, true);
    setRange(low, high);
    return;
  }
  // Keys are ordered by the second field only among equal first fields, so it can narrow the range
  // only after an exact match (4) on the first.
  if (s_.status_ != 4 || !firstFieldSet_ || !firstLow_ || !firstHigh_ || !isField(2)) return;
  if (b.Kind == 0) return;
  if (descending(2)) std::swap(b.Low, b.High);
  // For a = 5 AND b >= 3 on an ascending index over a and b, the low key is built from 5 and 3,
  // and the high key from 5 with b at its highest.
  const std::vector<uint8_t> low =
      b.Low ? makeKey({*firstLow_, *b.Low}, false) : makeKey({*firstLow_}, false);
  const std::vector<uint8_t> high =
      b.High ? makeKey({*firstHigh_, *b.High}, true) : makeKey({*firstHigh_}, true);
  setRange(low, high);
  // The sum is above 4, for example 4 + 1 = 5, so another comparison on the second field in this
  // walk fails the check for 4 and leaves the range alone.
  s_.status_ = static_cast<int8_t>(s_.status_ + b.Kind);
}

// ---- the solver's entry points ------------------------------------------------------

namespace {

// The walk out of line: its frame is set up only where the decoded tree
// cannot decide, not on every record a scan tests.
[[gnu::noinline]] bool WalkCondition(TCvdCoreSolver& solver, uint16_t object, std::string_view code,
                                     uint8_t mode, uint16_t& error, uint16_t& level,
                                     std::string* handBack) {
  TCvdConditionWalk walk(solver, object, code, mode);
  return walk.Run(error, level, handBack);
}

}  // namespace

bool TCvdCoreSolver::EvaluateCondition(uint16_t object, std::string& code, uint8_t mode,
                                       uint16_t& error, uint16_t& level) {
  if (mode == 3) {
    // A negative answer means that the decoded form could not decide, and the walk takes over from
    // the beginning. Otherwise 1 means the condition holds.
    if (const int holds = RunDecodedCondition(object, code, true, level); holds >= 0) {
      error = 0;
      return holds == 1;
    }
  }
  // code is both the text being walked and the place where the version with skips is stored. That
  // works because Run assigns it only after its last read.
  return WalkCondition(*this, object, code, mode, error, level, &code);
}

// A view cannot be written back to, so skips found here last only for this walk and are worked out
// again by the next one.
bool TCvdCoreSolver::EvaluateCondition(uint16_t object, std::string_view code, uint8_t mode,
                                       uint16_t& error, uint16_t& level) {
  if (mode == 3) {
    if (const int holds = RunDecodedCondition(object, code, false, level); holds >= 0) {
      error = 0;
      return holds == 1;
    }
  }
  return WalkCondition(*this, object, code, mode, error, level, nullptr);
}

bool TCvdCoreSolver::EvaluateCondition(std::string_view code, uint16_t& word1, uint16_t& word2,
                                       int mode) {
  // word1 receives the error and word2 the level; the object is 0.
  return EvaluateCondition(0, code, static_cast<uint8_t>(mode), word1, word2);
}

// Returns 0 if the condition could be evaluated and the negated error code if not. Whether it
// holds is ignored. flag is passed on as the mode.
int16_t TCvdCoreSolver::TestCondition(std::string_view code, int flag) {
  // Only whether the condition can be evaluated counts: nothing it names
  // may act meanwhile.
  const bool saved = std::exchange(checkOnly_, true);
  uint16_t error = 0;
  uint16_t level = 0;
  try {
    (void)EvaluateCondition(0, code, static_cast<uint8_t>(flag), error, level);
  } catch (...) {
    // checkOnly_ goes back to its previous value, not to false, so a test made within another test
    // does not switch the outer one off, even when an exception passes through.
    checkOnly_ = saved;
    throw;
  }
  checkOnly_ = saved;
  return static_cast<int16_t>(-static_cast<int16_t>(error));
}

}  // namespace cvd
