// What the routine groups share: the code readers, punctuation, typed
// evaluation and argument readers, the small helpers, the assignment and
// error-object slots, and the key poller of the engine.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/time/date_time.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/values/code_readers.h"
#include "engine/language/values/mello_types.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/relation/relation.h"
#include "platform/os/text_codec.h"

namespace cvd {

// Returns one character, or an empty text both when no poller is registered and when the poller
// has no key, so a caller cannot tell the two apart.
std::u16string TCvdCoreSolver::PollKey(std::u16string_view allowed) {
  ICvdKeyPoller* poller = registry_.KeyPoller();
  if (poller == nullptr) return {};
  const std::optional<char16_t> key = poller->Poll(allowed);
  return key ? std::u16string(1, *key) : std::u16string();
}

// ---- code readers ----------------------------------------------------------------------

bool TCvdCoreSolver::ReadNeeds(size_t n) {
  // position_ is 1-based, so position_ - 1 bytes are already consumed. With 10 bytes and position_
  // 9, two remain: n = 2 passes and n = 3 fails. Once the first two tests hold, the subtraction
  // cannot wrap around, whereas adding a large n to the position could.
  if (position_ >= 1 && position_ <= code_.size() && n <= code_.size() - (position_ - 1)) {
    return true;
  }
  Fail(kErrIncompleteExpression);
  return false;
}

// Returns 0 when the code has run out, so a 0 is a real byte only if no error was raised.
uint8_t TCvdCoreSolver::ReadCodeByte() {
  if (!ReadNeeds(1)) return 0;
  return static_cast<uint8_t>(code_[position_++ - 1]);
}

// The shared code readers report through err, and this method turns that into the solver's error.
// The word is returned in either case, so callers must check the error state before using it; the
// next two readers work the same way.
uint16_t TCvdCoreSolver::ReadCodeWord() {
  int16_t err = 0;
  const uint16_t w = ReadWordFromCode(code_, position_, err);
  if (err != 0) Fail(kErrIncompleteExpression);
  return w;
}

int64_t TCvdCoreSolver::ReadCodeInt64() {
  int16_t err = 0;
  const int64_t v = ReadInt64FromCode(code_, position_, err);
  if (err != 0) Fail(kErrIncompleteExpression);
  return v;
}

std::u16string TCvdCoreSolver::ReadWideLiteral() {
  int16_t err = 0;
  std::u16string s = ReadWideStringFromCode(code_, position_, err);
  if (err != 0) Fail(kErrIncompleteExpression);
  return s;
}

// ---- punctuation ----------------------------------------------------------------------

bool TCvdCoreSolver::PeekCode(uint8_t b) const noexcept {
  // The end of the code gives a plain false and no error, which lets callers probe for optional
  // parts.
  return position_ >= 1 && position_ <= code_.size() &&
         static_cast<uint8_t>(code_[position_ - 1]) == b;
}

// Moves on only after a match, so a caller can try several bytes in turn at the same position.
bool TCvdCoreSolver::AcceptCode(uint8_t b) noexcept {
  if (!PeekCode(b)) return false;
  ++position_;
  return true;
}

// Differs from Expect only in the error: a missing separator here means too few arguments, not a
// missing character.
bool TCvdCoreSolver::AcceptArgument(uint8_t b) {
  if (AcceptCode(b)) return true;
  Fail(kErrTooFewArguments);
  return false;
}

bool TCvdCoreSolver::Expect(uint8_t b) {
  if (AcceptCode(b)) return true;
  Fail(kErrExpected, std::u16string(1, static_cast<char16_t>(b)));
  return false;
}

// An error already present wins; without this test, a failed argument would be reported as a
// missing bracket. Negative marks do not stop the check.
bool TCvdCoreSolver::ExpectCloseBracket() {
  if (error_ > 0) return false;
  return Expect(TCvdCodeKind::kCloseBracket);
}

// Consumes and returns whichever of the four bytes stands next, or returns 0 and stays put. After
// any error other than the mark -1 it finds nothing, so a loop over operators ends by itself.
uint8_t TCvdCoreSolver::ScanOperator(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) noexcept {
  if (error_ != 0 && error_ != -1) return 0;
  if (position_ < 1 || position_ > code_.size()) return 0;
  const auto b = static_cast<uint8_t>(code_[position_ - 1]);
  if (b != b1 && b != b2 && b != b3 && b != b4) return 0;
  ++position_;
  return b;
}

// ---- typed evaluation and argument readers ------------------------------------------

bool TCvdCoreSolver::EvaluatePart(TCvdVariant& value) {
  // An argument is a full expression even when the caller is reading a single factor, so the flag
  // is cleared for the nested EvaluateSum. It is put back on the exception path too, or later
  // reads would run with the wrong setting.
  const bool saved = SingleFactor;
  SingleFactor = false;
  try {
    EvaluateSum(value);
  } catch (...) {
    SingleFactor = saved;
    throw;
  }
  SingleFactor = saved;
  // Marks are negative and count as success here.
  return error_ <= 0;
}

// Conversion is tried only after a successful evaluation, so the first error stands.
bool TCvdCoreSolver::EvaluateTyped(TMelloType type, TCvdVariant& value) {
  return EvaluatePart(value) && ConvertTyped(type, value);
}

bool TCvdCoreSolver::ConvertOtherTyped(TMelloType type, TCvdVariant& value) {
  // Assignability is settled first, because it depends on strictTypes_. Float into integer, for
  // instance, passes only without strict types. The conversion then works in place, with value as
  // both source and target.
  if (IsAssignable(type, value.ValueType(), strictTypes_)) {
    (void)ConvertValue(value, value, type, strictTypes_);
    return true;
  }
  std::u16string from, to;
  MelloTypeName(value.ValueType(), from);
  MelloTypeName(type, to);
  Fail(kErrTypeMismatch, from + u"->" + to);
  return false;
}

// Decides how an argument starts. With the separator present it is read; without it, a required
// argument fails and an optional one takes its default. If acceptArgument is set, the default also
// needs a closing bracket next: a call that ends there gets it, while another byte in that place
// means too few arguments.
TCvdCoreSolver::TArg TCvdCoreSolver::BeginArgument(uint8_t sep, bool required,
                                                   bool acceptArgument) {
  if (AcceptCode(sep)) return TArg::kRead;
  if (required) {
    Fail(kErrTooFewArguments);
    return TArg::kFailed;
  }
  // Readers of the AcceptArgument kind take the default only before ')'.
  if (acceptArgument && !PeekCode(TCvdCodeKind::kCloseBracket)) {
    Fail(kErrTooFewArguments);
    return TArg::kFailed;
  }
  return TArg::kDefault;
}

// The common body of the typed readers: take extracts a T from the variant once that has been
// converted to type. When the method returns false, out has not been written.
template <class T, class TTake>
bool TCvdCoreSolver::ReadArgument(T& out, uint8_t sep, const T& def, bool required,
                                  bool acceptArgument, TMelloType type, TTake take) {
  switch (BeginArgument(sep, required, acceptArgument)) {
    case TArg::kFailed: return false;
    case TArg::kDefault: out = def; return true;
    case TArg::kRead: break;
  }
  TCvdVariant v;
  if (!EvaluateTyped(type, v)) return false;
  out = take(v);
  return true;
}

bool TCvdCoreSolver::ReadCharArg(char16_t& c, uint8_t sep, char16_t def, bool required) {
  // An empty text names no character: the default stands, never a NUL that
  // would end up inside the text built from it.
  return ReadArgument(c, sep, def, required, true, mtString, [def](const TCvdVariant& v) {
    // Only the first UTF-16 unit of a longer text counts, so "abc" gives 'a'.
    return v.Text().empty() ? def : v.Text()[0];
  });
}

// Passes false for acceptArgument, so an optional number takes its default whatever follows in the
// code.
bool TCvdCoreSolver::ReadIntegerArg(int64_t& n, uint8_t sep, int64_t def, bool required) {
  return ReadArgument(n, sep, def, required, false, mtInteger,
                      [](const TCvdVariant& v) { return v.AsInteger(); });
}

bool TCvdCoreSolver::ReadDateArg(int64_t& dayNumber, uint8_t sep, int64_t def, bool allowSmall,
                                 bool required) {
  if (!ReadArgument(dayNumber, sep, def, required, true, mtDate,
                    [](const TCvdVariant& v) { return v.AsInteger(); })) {
    return false;
  }
  // Day 367 is 1 January of year 1, the first day a date may name.
  if (!allowSmall && dayNumber < 367) {
    Fail(kErrInvalidDate, os::AnsiToWide(std::to_string(dayNumber)));
    dayNumber = 367;
    return false;
  }
  return true;
}

bool TCvdCoreSolver::ReadTimeArg(int64_t& ticks, uint8_t sep, int64_t def, bool required) {
  return ReadArgument(ticks, sep, def, required, true, mtTime,
                      [](const TCvdVariant& v) { return v.AsTicks(); });
}

bool TCvdCoreSolver::ReadTimeStampArg(TCvdTimeStamp& ts, uint8_t sep, bool allowSmall,
                                      bool required) {
  // An omitted argument and a null both become TCvdTimeStamp{}, and both then go through the date
  // check below unless allowSmall is set.
  if (!ReadArgument(ts, sep, TCvdTimeStamp{}, required, false, mtTimeStamp,
                    [](const TCvdVariant& v) {
                      return VariantIsNull(v) ? TCvdTimeStamp{} : v.AsTimeStamp();
                    })) {
    return false;
  }
  // Packed date 545 is 1 January of year 1.
  constexpr int32_t kFirstPackedDate = 545;
  if (!allowSmall && ts.Date < kFirstPackedDate) {
    Fail(kErrInvalidDate, os::AnsiToWide(std::to_string(ts.Date)));
    ts.Date = kFirstPackedDate;
    return false;
  }
  return true;
}

bool TCvdCoreSolver::ReadRealArg(double& x, uint8_t sep, double def, bool required) {
  return ReadArgument(x, sep, def, required, true, mtFloat,
                      [](const TCvdVariant& v) { return v.AsFloat(); });
}

bool TCvdCoreSolver::ReadStringArg(std::u16string& s, uint8_t sep, std::u16string_view def,
                                   bool required) {
  return ReadArgument(s, sep, std::u16string(def), required, true, mtString,
                      [](const TCvdVariant& v) { return v.Text(); });
}

bool TCvdCoreSolver::ReadTableArg(uint16_t& handle, uint8_t sep, int64_t def, bool required) {
  int64_t n = 0;
  if (!ReadIntegerArg(n, sep, def, required)) return false;
  // The range is enforced only while executing. There, 0 fails with the text "#0" and leaves
  // 0xFFFF as the handle.
  if (Executing() && (n < 1 || n > TCvdDbContext::kMaxRelations)) {
    Fail(kErrBadTableName, os::AnsiToWide("#" + std::to_string(n)));
    handle = 0xFFFF;
    return false;
  }
  handle = static_cast<uint16_t>(n);
  return true;
}

bool TCvdCoreSolver::ReadValueArg(TCvdVariant& value, uint8_t sep, bool required,
                                  TMelloType type) {
  // Does the same steps as ReadArgument, but the result stays a variant and a missing argument
  // becomes the default value of its type.
  switch (BeginArgument(sep, required, false)) {
    case TArg::kFailed: return false;
    case TArg::kDefault: SetVariantDefault(value, type); return true;
    case TArg::kRead: break;
  }
  return EvaluateTyped(type, value);
}

// Reads from a code and position of the caller's, not from the solver's own. A variable reference
// is replaced by the variable's value; anything else is read as an integer literal. Failures go to
// error as positive codes instead of through Fail.
int32_t TCvdCoreSolver::ReadIntArgument(std::string_view code, size_t& position, int16_t& error) {
  error = 0;
  if (position < 1 || position > code.size()) {
    error = kErrIncompleteExpression;
    return 0;
  }
  if (CodeKindOf(code[position - 1]) != TCvdCodeKind::kVariable) {
    const int64_t n = ReadIntegerLiteral(code, position, error);
    return static_cast<int32_t>(n);
  }
  ++position;
  const uint16_t number = ReadWordFromCode(code, position, error);
  if (error != 0) return 0;
  TCvdVariant v;
  uint16_t level = 0;
  if (const int16_t rc = VariableValue(number, v, level); rc < 0) {
    error = static_cast<int16_t>(-rc);
    return 0;
  }
  if (v.ValueType() == mtInteger) return static_cast<int32_t>(v.AsInteger());
  if (v.ValueType() == mtFloat) {
    // Rounding goes half away from zero, so 2.5 gives 3 and -2.5 gives -3. The clamp keeps the
    // cast within 32 bits: 3000000000.0 becomes 2147483647.
    const double x = std::round(v.AsFloat());
    return static_cast<int32_t>(std::clamp(x, -2147483647.0, 2147483647.0));
  }
  std::u16string name, integer;
  MelloTypeName(v.ValueType(), name);
  MelloTypeName(mtInteger, integer);
  errorText_ = name + u"->" + integer;
  error = kErrTypeMismatch;
  return 0;
}

// Returns the number plus one, so that 0 can mean "no number": a stored 0 comes back as 1 and a
// stored 12 as 13. Callers must subtract the one again.
int64_t TCvdCoreSolver::ReadOptionalNumber(std::string_view code, size_t& position) {
  // Two bytes are needed, the width mark and the kind after it. With a code of 5 bytes, position 5
  // is refused because nothing follows the mark.
  if (position < 1 || position >= code.size() || CodeKindOf(code[position - 1]) != TCvdCodeKind::kWidth)
    return 0;
  const TCvdCodeKind kind = CodeKindOf(code[position]);
  // Works on a copy, so a literal that cannot be read leaves the caller's position on the width
  // mark. A variable moves the position even if its value cannot be used, and then gives 0.
  size_t p = position + 1;
  int16_t error = 0;
  if (kind == TCvdCodeKind::kWordLiteral || kind == TCvdCodeKind::kByteLiteral) {
    const int64_t n = ReadIntegerLiteral(code, p, error);
    if (error != 0) return 0;
    position = p;
    return n + 1;
  }
  if (kind == TCvdCodeKind::kVariable) {
    const int32_t n = ReadIntArgument(code, p, error);
    position = p;
    return error != 0 ? 0 : int64_t{n} + 1;
  }
  return 0;
}

// ---- helpers of the routine groups --------------------------------------------------

void TCvdCoreSolver::TypePlaceholder(TMelloType type, TCvdVariant& value) {
  // Gives value a fixed content of the wanted type without evaluating anything. Object types get
  // object 0, and a type that is neither listed nor an object type leaves value as it was.
  switch (type) {
    case mtInteger:
    case mtBit: SetVariantInteger(value, false, 9999); return;
    case mtFloat: SetVariantFloat(value, false, mtFloat, 99999999.99999999); return;
    case mtString: SetVariantString(value, u"<DEFAULT>", false); return;
    case mtTime: SetVariantTime(value, 999999999); return;
    case mtDate: SetVariantDate(value, 999999); return;
    case mtTimeStamp: {
      TCvdTimeStamp ts;
      EncodeTimeStamp(999999, 999999, ts);
      SetVariantTimeStamp(value, ts);
      return;
    }
    default:
      if (IsObjectType(type)) SetVariantObject(value, type, 0, false);
  }
}

// Finds the type of the column reference at the current position, or -1 if there is none. A link
// path counts as the column it ends in. With advance false the position stays, so the caller can
// look first and evaluate the same code afterwards.
int16_t TCvdCoreSolver::ColumnAtPosition(bool advance, uint16_t& handle, uint16_t& column) {
  if (position_ < 1 || position_ > code_.size()) return -1;
  const TCvdCodeKind kind = CodeKindOf(code_[position_ - 1]);
  size_t p = position_;
  int16_t err = 0;
  uint8_t h = 0;
  uint16_t c = 0;
  if (kind == TCvdCodeKind::kColumn) {
    ReadColumnRef(code_, p, h, c, err);
  } else if (kind == TCvdCodeKind::kLinkPath) {
    uint8_t n = 0;
    std::vector<uint8_t> entries;
    ReadByteTriples(code_, p, n, entries, err);
    if (err == 0) {
      // The final column lies in the triple after the n counted ones: handle, low byte, high byte.
      // For n = 2 it starts at entries[6], and the bytes 5, 0x34, 0x12 give handle 5 and column
      // 0x1234.
      const size_t last = static_cast<size_t>(n) * 3;
      h = entries[last];
      c = static_cast<uint16_t>(entries[last + 1] | entries[last + 2] << 8);
    }
  } else {
    return -1;
  }
  if (err != 0) return -1;
  TCvdDbContext* context = CurrentDbContext();
  TCvdAccessor* accessor = context != nullptr ? context->GetAccessor(h) : nullptr;
  if (accessor == nullptr) return -1;
  handle = h;
  column = c;
  if (advance) position_ = p;
  TCvdRelation& relation = accessor->GetRelation();
  // Columns are numbered from 1. By now handle, column and, if asked for, the position have been
  // set, so -1 from this line differs from the earlier ones, which change nothing.
  if (c < 1 || c > relation.ColumnCount()) return -1;
  return relation.ColumnType(c);
}

// Returns 0 or a positive error code. On a type mismatch the error text names the element type
// found, followed by the three that are accepted.
int16_t TCvdCoreSolver::CheckNumericArray(uint16_t variableNo) {
  if (variables_ == nullptr || !variables_->IsArrayVariable(variableNo)) return kErrArrayExpected;
  const TMelloType type = variables_->VariableTypeOf(variables_->AbsoluteNumber(variableNo));
  if (type == mtInteger || type == mtFloat || type == mtBit) return 0;
  std::u16string element, i, r, b;
  MelloTypeName(type, element);
  MelloTypeName(mtInteger, i);
  MelloTypeName(mtFloat, r);
  MelloTypeName(mtBit, b);
  errorText_ = element + u" -> " + i + u"/" + r + u"/" + b;
  return kErrTypeMismatch;
}

double TCvdCoreSolver::AbsReal(double x) noexcept { return std::fabs(x); }

namespace {

// Bit arrays saved by one session and taken back by another: process-wide.
struct TBitArraySlots {
  // Held for the whole copy in either direction, so one session cannot read a slot that another is
  // still writing.
  std::mutex Lock;
  std::array<std::vector<uint8_t>, 16> Slots;
};

TBitArraySlots& BitArraySlots() {
  // Built on first use; C++ makes that initialization thread-safe, and the slots start out as
  // empty vectors.
  static TBitArraySlots slots;
  return slots;
}

}  // namespace

// Changes bit array a and returns how many of its elements are set, or a negative code if a is no
// bit array. L saves a to a shared slot and M loads it back, with argument choosing the slot. D, F
// and G combine a with the bit array whose variable number is argument. Other letters just count.
int32_t TCvdCoreSolver::BitArrayOperation(char operation, uint16_t a, int64_t argument) {
  auto bitArray = [this](uint16_t number) -> std::vector<uint8_t>* {
    if (variables_ == nullptr || !variables_->IsArrayVariable(number)) return nullptr;
    if (variables_->VariableTypeOf(variables_->AbsoluteNumber(number)) != mtBit) return nullptr;
    return variables_->GetArrayBuffer(number);
  };
  std::vector<uint8_t>* bitsA = bitArray(a);
  if (bitsA == nullptr) return -kErrTypeMismatch;
  // The second modulo brings negative arguments into range: -1 % 16 is -1, and adding 16 gives
  // slot 15. An argument of 18 gives slot 2.
  const auto slot = static_cast<size_t>(((argument % 16) + 16) % 16);
  switch (operation) {
    case 'L': {
      TBitArraySlots& slots = BitArraySlots();
      const std::scoped_lock lock(slots.Lock);
      slots.Slots[slot] = *bitsA;
      break;
    }
    case 'M': {
      TBitArraySlots& slots = BitArraySlots();
      const std::scoped_lock lock(slots.Lock);
      const std::vector<uint8_t>& saved = slots.Slots[slot];
      // Zeroed first, so that a shorter saved array leaves no old bits in the tail. A longer one
      // is cut, because a keeps its size.
      std::fill(bitsA->begin(), bitsA->end(), uint8_t{0});
      std::copy_n(saved.begin(), std::min(saved.size(), bitsA->size()), bitsA->begin());
      break;
    }
    case 'D':
    case 'F':
    case 'G': {
      const auto numberB = static_cast<uint16_t>(argument);
      // The range is tested on the full argument, since 65537 cut to 16 bits would name variable
      // 1.
      std::vector<uint8_t>* bitsB =
          argument >= 0 && argument <= UINT16_MAX ? bitArray(numberB) : nullptr;
      if (bitsB == nullptr) return -kErrTypeMismatch;
      // Only the bytes both arrays have are combined; bytes of a beyond the end of the other array
      // stay as they are.
      const size_t n = std::min(bitsA->size(), bitsB->size());
      for (size_t i = 0; i < n; ++i) {
        const uint8_t b = (*bitsB)[i];
        uint8_t& x = (*bitsA)[i];
        // With x = 1100 and b = 1010 in binary, D gives 1000, F gives 0100 and G gives 1110.
        x = static_cast<uint8_t>(operation == 'D' ? x & b : operation == 'F' ? x & ~b : x | b);
      }
      break;
    }
    default: break;
  }
  // Only the bits of elements count: a longer partner may have set the
  // padding of the last byte.
  const int64_t elements = variables_->GetArrayElementCount(a);
  int32_t count = 0;
  for (size_t i = 0; i < bitsA->size(); ++i) {
    uint8_t byte = (*bitsA)[i];
    const int64_t first = static_cast<int64_t>(i) * 8;
    if (first >= elements) break;
    // With 10 elements, byte 0 counts in full. Byte 1 starts at element 8 with two left, so the
    // mask is (1 << 2) - 1 = 3 and the other six bits are dropped.
    if (elements - first < 8) byte &= static_cast<uint8_t>((1u << (elements - first)) - 1);
    count += std::popcount(byte);
  }
  return count;
}

std::u16string TCvdCoreSolver::Soundex(std::u16string_view s) {
  // The American Soundex: the first letter, then the digits of the
  // consonants that follow, equal neighbours once, H and W no separators.
  static constexpr char kCodes[] = "01230120022455012623010202";
  std::u16string out;
  char previous = 0;
  for (char16_t ch : s) {
    char16_t up = ch >= u'a' && ch <= u'z' ? static_cast<char16_t>(ch - 32) : ch;
    // Characters other than ASCII letters are skipped without touching previous, so equal codes on
    // either side of a hyphen still merge.
    if (up < u'A' || up > u'Z') continue;
    const char code = kCodes[up - u'A'];
    if (out.empty()) {
      out.push_back(up);
      // The first letter's code takes part in the comparison: in "Scan" the c has the same code 2
      // as the S and is dropped, which gives S500.
      previous = code;
      continue;
    }
    // Leaving previous alone lets equal codes merge across H and W. In "Ashcraft" the c after "sh"
    // is dropped, and the result is A261.
    if (up == u'H' || up == u'W') continue;
    if (code != '0' && code != previous) out.push_back(static_cast<char16_t>(code));
    // A vowel stores '0' here and so separates equal codes: "sees" gives S200, with the last s
    // counted.
    previous = code;
    if (out.size() == 4) break;
  }
  // A text without letters stays empty instead of being padded with zeros.
  if (!out.empty()) out.resize(4, u'0');
  return out;
}

// Two texts without any ASCII letter both give an empty code and therefore count as equal.
bool TCvdCoreSolver::SoundexEqual(std::u16string_view a, std::u16string_view b) {
  return Soundex(a) == Soundex(b);
}

// ---- types ----------------------------------------------------------------------------

bool TCvdCoreSolver::IsAssignable(TMelloType target, TMelloType source, bool strict) {
  // The order matters: an empty type is refused even for an untyped target, and only then does
  // null fit every remaining target.
  if (target == mtEmpty || source == mtEmpty) return false;
  if (source == mtNull || target == mtUntyped) return true;
  auto any = [source](std::initializer_list<TMelloType> types) {
    return std::find(types.begin(), types.end(), source) != types.end();
  };
  // Each case lists what passes under strict types and then what is added without them. Integer
  // fits float either way, while float fits integer only without strict types.
  switch (target) {
    case mtInteger:
      return any({mtInteger, mtBit}) || (!strict && any({mtFloat, mtTime, mtDate}));
    case mtFloat:
      return any({mtInteger, mtFloat}) || (!strict && any({mtTime, mtDate, mtTimeStamp}));
    case mtString: return source == mtString;
    case mtTime: return source == mtTime || (!strict && any({mtInteger, mtFloat}));
    case mtDate: return source == mtDate || (!strict && any({mtInteger, mtFloat}));
    case mtTimeStamp:
      return any({mtTime, mtDate, mtTimeStamp}) || (!strict && any({mtInteger, mtFloat}));
    case mtBit: return any({mtInteger, mtBit});
    case mtOleObject:
    case mtList:
    case mtBlob: return source == target;
    default: break;
  }
  if (IsObjectType(target) && IsObjectType(source)) {
    // Object types match when they are the same, when the target is the general mtObject, or when
    // the source's class derives from the target's.
    if (target == source || target == mtObject) return true;
    return IsSubclassOf(MelloTypeToClassId(source), MelloTypeToClassId(target));
  }
  return false;
}

bool TCvdCoreSolver::IsComparable(TMelloType a, TMelloType b) {
  // One direction is enough: under strict types float does not fit integer, but integer fits
  // float, so the two can be compared.
  return IsAssignable(a, b, strictTypes_) || IsAssignable(b, a, strictTypes_);
}

// ---- assignment ------------------------------------------------------------------------

void TCvdCoreSolver::AssignVariable(uint16_t variableNo, const TCvdVariant& value,
                                    uint16_t& error) {
  // 0xFFFF is the mark -1, not a failure, so it is dropped before it could reach the error object.
  if (error == 0xFFFF) error = 0;
  if (continueOnError_) {
    // With continueOnError_ set, the error that came with the value moves to the error object and
    // the assignment goes on. A code of 0 is passed on as well.
    SetErrorObjectCode(static_cast<int16_t>(error), std::u16string_view(errorText_).substr(0, 255));
    error = 0;
  }
  // A check-only run stops before the variable is looked up, though the error handling above has
  // already taken place.
  if (checkOnly_) return;
  TCvdVariable* found = variables_ != nullptr ? variables_->GetVariable(variableNo) : nullptr;
  // The scalar family without a dynamic_cast: every argument of a call
  // comes this way.
  TCvdSingleVariable* variable = found != nullptr ? found->AsSingle() : nullptr;
  if (variable == nullptr) {
    error = kErrVariableExpected;
    return;
  }
  const TMelloType target = variable->Type;
  const TMelloType source = value.ValueType();
  try {
    if (source == mtEmpty || source == mtUntyped) {
      // A value without content resets the variable to the default of its own type.
      TCvdVariant zero;
      SetVariantDefault(zero, target);
      variable->SetValue(zero);
    } else if (source == target) {
      variable->SetValue(value);
    } else if (IsObjectType(target) && IsObjectType(source) &&
               IsSubclassOf(MelloTypeToClassId(source), MelloTypeToClassId(target))) {
      variable->SetValue(value);
    } else if (IsAssignable(target, source, true)) {
      // Reached only by pairs that fit even under strict rules, such as integer into float. Looser
      // pairs, such as date into integer, fall to the branches below, where they either fail or
      // change the variable's type.
      TCvdVariant converted;
      if (const int16_t rc = ConvertValue(converted, value, target, strictTypes_); rc < 0) {
        error = static_cast<uint16_t>(-rc);
        return;
      }
      variable->SetValue(converted);
    } else if (strictTypes_) {
      std::u16string from, to;
      MelloTypeName(source, from);
      MelloTypeName(target, to);
      errorText_ = from + u"->" + to;
      error = kErrTypeMismatch;
    } else {
      // Without strict types the variable takes the value's kind instead.
      const TMelloType widened = source == mtString ? mtString : mtFloat;
      // Text makes the variable a string and everything else makes it a float, so a date assigned
      // to an integer variable leaves a float there. The conversion comes before SetType, so if it
      // returns an error the variable keeps its old type and value.
      TCvdVariant converted;
      if (const int16_t rc = ConvertValue(converted, value, widened, false); rc < 0) {
        error = static_cast<uint16_t>(-rc);
        return;
      }
      variable->SetType(widened);
      variable->SetValue(converted);
    }
  } catch (const std::exception&) {
    // Any standard exception from the branches above is reported as a type mismatch; its own
    // message is not kept.
    std::u16string from, to;
    MelloTypeName(source, from);
    MelloTypeName(target, to);
    errorText_ = from + u"->" + to;
    error = kErrTypeMismatch;
  }
}

uint16_t TCvdCoreSolver::CopyVariable(uint16_t target, uint16_t source) {
  if (variables_ == nullptr) return kErrVariableExpected;
  TCvdVariable* t = variables_->GetVariable(target);
  TCvdVariable* s = variables_->GetVariable(source);
  if (t == nullptr || s == nullptr) return kErrVariableExpected;
  uint16_t result = 0;
  // Flags are compared without kVarReference, so a reference and a plain variable of the same type
  // count as alike.
  if (strictTypes_ &&
      (t->Type != s->Type || (t->Flags & ~kVarReference) != (s->Flags & ~kVarReference))) {
    std::u16string from, to;
    MelloTypeName(s->Type, from);
    MelloTypeName(t->Type, to);
    errorText_ = from + u"->" + to;
    // The negated code, held in 16 bits, falls in the range of marks rather than errors, and the
    // binding below still takes place.
    result = static_cast<uint16_t>(-kErrTypeMismatch);
  }
  try {
    t->BindTo(*s);
  } catch (const std::exception&) {
    return static_cast<uint16_t>(-kErrTypeMismatch);
  }
  return result;
}

}  // namespace cvd
