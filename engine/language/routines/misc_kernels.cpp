// Kernels of the miscellaneous group, in three parts: texts and numbers,
// the clock and GUIDs, and the sources of ExecProg.
#include "engine/language/routines/misc_kernels.h"

#include <cmath>
#include <string>
#include <vector>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/text_chunks.h"
#include "engine/foundation/text/number_text.h"
#include "engine/foundation/text/string_edit.h"
#include "engine/foundation/time/date_time.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/routines/blob_kernels.h"
#include "engine/language/routines/routine_support.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/values/mello_types.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/field_variant.h"
#include "engine/storage/relation/relation.h"
#include "platform/os/random.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// Measures a text before it is allocated: a length of exactly 268435456 (2^28) passes and one more
// raises. The error is raised as an exception because these kernels have no solver to report it
// to.
void CheckTextLength(int64_t length) {
  if (length > kMaxRoutineText) RaiseEngineError(kErrOutOfMemory);
}

// S made Length characters long from Pattern repeated from its start.
std::u16string Cyclic(std::u16string_view pattern, int64_t length) {
  // The check has to come before the string is constructed; after it, the allocation would already
  // have been tried.
  CheckTextLength(length);
  std::u16string s(static_cast<size_t>(length), u'\0');
  // The remainder restarts the pattern, so "ab" made 5 long gives "ababa". An empty pattern would
  // divide by zero here, which is why both callers return early for one.
  for (size_t i = 0; i < s.size(); ++i) s[i] = pattern[i % pattern.size()];
  return s;
}

// FormatNumber works with 8-bit characters, so one UTF-16 unit is narrowed and its first byte
// taken. A conversion that yields nothing becomes character 0, the value that stands for no
// separator.
char EngineChar(char16_t c) {
  const std::string narrow = os::WideToAnsi(std::u16string_view(&c, 1));
  return narrow.empty() ? '\0' : narrow[0];
}

}  // namespace

// ---- texts and numbers -----------------------------------------------------------------

std::u16string RoutineLeftStr(std::u16string_view s, int64_t count) {
  // Negative counts must leave here, since the cast to size_t below would turn them into huge
  // ones.
  if (count <= 0) return {};
  return std::u16string(s.substr(0, static_cast<size_t>(std::min<int64_t>(count, s.size()))));
}

std::u16string RoutineRightStr(std::u16string_view s, int64_t count) {
  if (count <= 0) return {};
  // Because n is held to the length, the subtraction below cannot wrap: for "abc" and a count of
  // 5, n is 3 and the copy starts at 0.
  const auto n = static_cast<size_t>(std::min<int64_t>(count, s.size()));
  return std::u16string(s.substr(s.size() - n));
}

std::u16string RoutineNTimes(std::u16string_view s, int64_t count) {
  // The empty text leaves early because the next test divides by its size.
  if (count <= 0 || s.empty()) return {};
  // Checked before multiplying: the product must not wrap.
  if (count > kMaxRoutineText / static_cast<int64_t>(s.size())) CheckTextLength(kMaxRoutineText + 1);
  // The product is at most 2^28 here. For a text of 3 characters the quotient above is 89478485,
  // so a count of 89478486 has already raised the error.
  return Cyclic(s, static_cast<int64_t>(s.size()) * count);
}

std::u16string RoutineFillStr(std::u16string_view s, std::u16string_view fill, int64_t length) {
  // Tested before the length, so an empty Fill returns S whole even when Length is 0 or negative.
  if (fill.empty()) return std::u16string(s);
  if (length <= 0) return {};
  if (length <= static_cast<int64_t>(s.size())) return std::u16string(s.substr(0, static_cast<size_t>(length)));
  std::u16string result(s);
  // Fill starts with its own first character at the first added place: "ab" filled with "xyz" to
  // length 7 gives "abxyzxy".
  result += Cyclic(fill, length - static_cast<int64_t>(s.size()));
  return result;
}

std::u16string RoutineExchange(std::u16string_view s, std::u16string_view oldText,
                               std::u16string_view newText) {
  std::u16string result(s);
  ReplaceAllW(result, oldText, newText);
  return result;
}

std::u16string RoutineHexStr(int64_t value, int64_t digits) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  // The cast drops the upper half: -1 shows as FFFFFFFF and 4294967296 as 0.
  auto v = static_cast<uint32_t>(static_cast<uint64_t>(value));
  std::u16string s;
  // The digits come out lowest first, so each goes in at the front. Testing after the step gives 0
  // its one digit.
  do {
    s.insert(s.begin(), kDigits[v & 15]);
    v >>= 4;
  } while (v != 0);
  // Digits is a minimum and does not cut: 10 with 4 digits gives "000A", 2748 with 2 digits stays
  // "ABC".
  if (digits > static_cast<int64_t>(s.size())) {
    CheckTextLength(digits);
    s.insert(0, static_cast<size_t>(digits) - s.size(), u'0');
  }
  return s;
}

double RoutineRound(double x, int64_t precision) {
  // A negative precision is treated like 0 and does not round to tens or hundreds. Without
  // decimals 2.5 becomes 2 and 3.5 becomes 4.
  if (precision > 0) {
    // No double shows more decimals than this; a larger precision changes
    // nothing.
    RoundDecimals(x, static_cast<int>(std::min<int64_t>(precision, 30)));
    return x;
  }
  // The default rounding mode takes halves to the even neighbour.
  return std::nearbyint(x);
}

void RoutineStr(TCvdCoreSolver& solver, const TCvdVariant& number, const TCvdNumberForm& form,
                uint16_t handle, uint16_t column, TCvdVariant& value) {
  if (VariantIsNull(number)) return SetVariantString(value, u"", false);
  const TMelloType type = number.ValueType();
  double x = 0;
  if (type == mtInteger || type == mtBit) {
    // A handle other than 0 is the caller's sign that the argument was an Enum column standing
    // alone; width, decimals and characters in Form are then ignored.
    if (handle != 0) {
      TCvdRelation* relation = solver.RelationOfHandle(handle);
      std::string name;
      // Without a relation the name stays empty, and the result is an empty text rather than an
      // error.
      if (relation != nullptr) {
        relation->EnumValueName(column, static_cast<int32_t>(number.AsInteger()), name);
      }
      return SetVariantString(value, os::AnsiToWide(name), false);
    }
    x = static_cast<double>(number.AsInteger());
  } else {
    TCvdVariant real;
    // The typing rule is asked before the conversion is tried, so under strict typing a value can
    // be refused whatever its content. Either refusal names both types in the error.
    if (!solver.IsAssignable(mtFloat, type, solver.StrictTypes()) ||
        solver.ConvertValue(real, number, mtFloat, false) < 0) {
      std::u16string from, to;
      solver.MelloTypeName(type, from);
      solver.MelloTypeName(mtFloat, to);
      return solver.Fail(kErrTypeMismatch, from + u"->" + to);
    }
    x = real.AsFloat();
  }
  // Clamped while still 64 bits wide, since a plain narrowing to int could turn a huge width into
  // an unrelated small one. A precision of -3 becomes 0.
  const auto width = static_cast<int>(std::clamp<int64_t>(form.Width, -1000, 1000));
  const auto decimals = static_cast<int>(std::clamp<int64_t>(form.Precision, 0, 1000));
  const std::string text =
      FormatNumber(width, decimals, EngineChar(form.ThousandSeparator), x,
                   EngineChar(form.FillChar), EngineChar(form.DecimalChar));
  SetVariantString(value, os::AnsiToWide(text), false);
}

// ---- clock and GUIDs -------------------------------------------------------------------

std::u16string RoutineNewGuid(TCvdCoreSolver& solver) {
  TGuid guid{};
  if (solver.Executing()) {
    os::RandomBytes(guid.data(), guid.size());
    // A random GUID of version 4, variant 1: the high nibble of the third
    // field (stored little-endian, so byte 7) and the top bits of byte 8.
    guid[7] = static_cast<uint8_t>((guid[7] & 0x0F) | 0x40);
    // The mask clears the two top bits before they are set, keeping the other six random: E5
    // becomes 25 and then A5 (hexadecimal).
    guid[8] = static_cast<uint8_t>((guid[8] & 0x3F) | 0x80);
  }
  return CvdRelation::GuidToText(guid);
}

void RoutineToday(TCvdVariant& value) { SetVariantDate(value, DateToDayNumber(Today())); }

void RoutineNow(TCvdVariant& value) { SetVariantTime(value, CurrentTimeTicks()); }

// ---- values for automation objects -------------------------------------------------------

TCvdOleResult VariantToOle(const TCvdVariant& value) {
  TCvdOleResult ole;
  switch (value.ValueType()) {
    case mtNull: ole.Kind = kOleNull; break;
    case mtInteger: {
      const int64_t n = value.AsInteger();
      // Both limits belong to the 32-bit form: 2147483647 is still sent as 32 bits, 2147483648 as
      // 64.
      ole.Kind = n >= INT32_MIN && n <= INT32_MAX ? uint16_t{kOleInt32} : uint16_t{kOleInt64};
      ole.Integer = n;
      break;
    }
    case mtFloat:
      ole.Kind = kOleDouble;
      ole.Real = value.AsFloat();
      break;
    case mtString:
      ole.Kind = kOleWideString;
      ole.Text = value.Text();
      break;
    case mtTime: {
      // A time of day becomes a fraction of a day, so 06:00 is 0.25 and noon 0.5.
      constexpr double kTicksPerDay = 24.0 * 3600.0 * static_cast<double>(kTicksPerSecond);
      ole.Kind = kOleDate;
      ole.Real = static_cast<double>(value.AsTicks()) / kTicksPerDay;
      break;
    }
    case mtDate:
    case mtTimeStamp: {
      TCvdTimeStamp ts;
      if (value.ValueType() == mtDate) {
        ts.Date = DayNumberToDate(value.AsDayNumber());
      } else {
        ts = value.AsTimeStamp();
      }
      try {
        // The kind is set after the conversion has succeeded, so a date that throws leaves the
        // result unassigned.
        ole.Real = TimeStampToDateTime(ts);
        ole.Kind = kOleDate;
      } catch (const ECvdEngine&) {
        ole.Real = 0;
      }
      break;
    }
    case mtOleObject:
      // The cast gives null for an object that is no automation object; no reference is then taken
      // and the kind stays unset.
      if (auto* object = dynamic_cast<ICvdAutomationObject*>(value.Disp())) {
        object->AddRef();
        ole.Kind = kOleDispatch;
        ole.Dispatch = object;
      }
      break;
    default: break;
  }
  return ole;
}

// ---- the sources of ExecProg -------------------------------------------------------------

namespace {

// The common last step of the three sources. A refused start answers 0 and is decided before the
// hook is looked at, so 187 can appear only when the start was allowed.
int16_t RunLines(TCvdCoreSolver& solver, const TCvdTextChunkList& lines) {
  if (!routines::MayStartProgram(solver, u"ExecProg")) return 0;
  if (!solver.OnRunProgram) return kErrNotSupported;
  std::string text;
  ChunksToText(lines, text);
  return solver.OnRunProgram(os::AnsiToWide(text));
}

}  // namespace

int16_t RoutineExecArray(TCvdCoreSolver& solver, uint16_t variable) {
  std::vector<std::string> elements;
  TCvdLanguageVariables* variables = solver.Variables();
  // The array is copied out as a list before anything runs, so the program text no longer depends
  // on the variable.
  if (variables == nullptr || !variables->StringArrayToList(variable, elements)) {
    solver.Fail(kErrTypeMismatch, u"<unknown> -> String[]");
    return 0;
  }
  TCvdTextChunkList lines;
  for (const std::string& element : elements) {
    TCvdTextChunkList pieces = TextToChunks(element);
    // An element without chunks is passed over; back() on the empty list below would be undefined.
    if (pieces.empty()) continue;
    // A long element may fill several chunks, so just its last one ends the line. Without the mark
    // neighbouring elements would run together when the chunks are joined.
    pieces.back().Kind = tckLineEnd;
    lines.insert(lines.end(), pieces.begin(), pieces.end());
  }
  (void)RunLines(solver, lines);
  return 0;
}

int16_t RoutineExecText(TCvdCoreSolver& solver, std::u16string_view name, bool flag) {
  TCvdTextChunkList lines;
  const int16_t rc =
      ReadTextChunks(solver.Services().RamText(), os::WideToAnsi(name), lines,
                     flag ? 1 : 0, static_cast<int>(kMaxChunkLength));
  // A source that could not be read starts nothing, and its code becomes the routine's result.
  if (rc != 0) return rc;
  return RunLines(solver, lines);
}

int16_t RoutineExecMemo(TCvdCoreSolver& solver, uint16_t handle, uint16_t column) {
  TCvdAccessor* accessor = solver.AccessorOfHandle(handle);
  if (accessor == nullptr) return kErrTableNotFound;
  std::u16string text;
  // Read failures come back negative and are answered as positive codes, the form the other
  // sources use.
  if (const int16_t rc = ReadMemoText(*accessor, column, text); rc < 0) {
    return static_cast<int16_t>(-rc);
  }
  return RunLines(solver, TextToChunks(os::WideToAnsi(text)));
}

}  // namespace cvd
