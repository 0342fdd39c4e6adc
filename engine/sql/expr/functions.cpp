/*
 * Implements the function nodes of SQL expressions: the standard functions told apart by a numeric
 * Code, CAST, PICK and the CASE operation. Prepare comes first: it fetches the solver and settles
 * result types, and for an aggregate it reserves two slots in the run's frame. Evaluate then reads
 * the arguments, gives NULL as soon as one is NULL, and passes the rest to a switch over Code. An
 * aggregate instead needs ResetAggregate at the start of a group and CalcAggregate for each record
 * before Evaluate picks up the accumulated value. The same nodes also write themselves twice:
 * GetSqlText gives SQL that parses back to the same call, Translate gives the native language's
 * form.
 */
#include "engine/sql/expr/functions.h"

#include <cmath>
#include <limits>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/text/char_case.h"
#include "engine/foundation/time/date_time.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/routines/date_routines.h"
#include "engine/language/routines/math_routines.h"
#include "engine/language/routines/string_routines.h"
#include "engine/language/values/mello_types.h"
#include "engine/language/values/word_table.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/session_context.h"
#include "platform/os/text_codec.h"

namespace cvd {

ESqlCommand::ESqlCommand(int16_t code, std::u16string description)
    : ECvdEngine(code, std::move(description)) {}

namespace {

std::u16string SqlOf(const TCvdExpression& e) { return e.SqlText(); }

std::u16string TextOf(const TCvdVariant& v) { return SqlValueText(v); }

bool IsNarrowTextType(int t) { return t == ctChar || t == ctString || t == ctMemo; }

// The native routine a standard function translates to; a name the native
// language does not evaluate is refused rather than written.
std::u16string NativeRoutine(std::string_view name) {
  // FindResWord fills in group and code, which are not used here; just the fact that the name is
  // known matters. The check runs while the translation is being written, so an unknown routine
  // stops it with the name in the error.
  uint8_t group = 0, code = 0;
  if (!FindResWord(name, group, code)) RaiseSql(kErrUnknownIdentifier, os::AnsiToWide(name));
  return os::AnsiToWide(name);
}

void SetReal(TCvdVariant& value, double x) {
  // Floating-point faults give NULL, not an error.
  if (std::isfinite(x)) {
    SetVariantFloat(value, false, mtFloat, x);
  } else {
    SetVariantNull(value);
  }
}

// A count at or beyond the length gives the whole string, and zero or less gives an empty one.
// Testing the sign first keeps a negative count from turning into a huge unsigned one in the
// comparison below.
std::u16string RightStr(const std::u16string& s, int64_t n) {
  if (n <= 0) return {};
  if (static_cast<uint64_t>(n) >= s.size()) return s;
  return s.substr(s.size() - static_cast<size_t>(n));
}

std::u16string LeftStr(const std::u16string& s, int64_t n) {
  if (n <= 0) return {};
  // The minimum is taken in 64 bits before narrowing to size_t, so a very large count is cut to
  // the string's length and cannot wrap on a platform with a smaller size_t.
  return s.substr(0, static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(n), s.size())));
}

}  // namespace

std::u16string SqlValueText(const TCvdVariant& v) {
  // Strings are returned as the wide text they already hold. Other values are formatted into a
  // narrow string and then widened, so a string never passes through the narrow form, which could
  // lose characters.
  if (v.ValueType() == mtString) return v.Text();
  std::string s;
  VariantToString(v, s);
  return os::AnsiToWide(s);
}

// ---- base ------------------------------------------------------------------------

TCvdFunction::~TCvdFunction() = default;

// Arguments are copied as whole trees, so a clone can be prepared or have its qualifiers replaced
// without touching the source. Solver, SeparatorChar and ResultType are carried over as they stand
// and are set again by the clone's own Prepare.
TCvdFunction::TCvdFunction(const TCvdFunction& source)
    : TCvdSyntaxNode(),
      Solver(source.Solver),
      SeparatorChar(source.SeparatorChar),
      ResultType(source.ResultType) {
  for (const auto& a : source.Arguments) Arguments.push_back(std::make_unique<TCvdExpression>(*a));
}

bool TCvdFunction::IsConstant() const {
  // Determinism is tested first because a function without arguments would otherwise pass the loop
  // and count as constant, even if its result changes from call to call.
  if (!IsDeterministic()) return false;
  for (const auto& a : Arguments) {
    if (!a->IsConstant()) return false;
  }
  return true;
}

// Arguments are prepared here, so an override that derives its type from an argument has to call
// this first and read Arguments[i]->Type afterwards. Without session services SeparatorChar keeps
// its earlier value.
void TCvdFunction::Prepare(TCvdDbContext& context, uint8_t options,
                           const TCvdOuterReferenceResolver* resolver) {
  Solver = &SqlSolverOf(context);
  if (TCvdServices* services = context.Session()->SessionServices()) {
    SeparatorChar = services->Separator;
  }
  for (auto& a : Arguments) a->Prepare(context, options, resolver);
}

void TCvdFunction::ResetAggregate() {}
void TCvdFunction::CalcAggregate() {}

void TCvdFunction::Accept(TCvdSyntaxNodeVisitor& visitor) {
  visitor.Visit(*this);
  for (auto& a : Arguments) a->Accept(visitor);
}

void TCvdFunction::ReplaceQualifier(std::u16string_view oldName, std::u16string_view newName) {
  for (auto& a : Arguments) a->ReplaceQualifier(oldName, newName);
}

void TCvdFunction::MakeOuterReferences() {
  for (auto& a : Arguments) a->MakeOuterReferences();
}

void TCvdFunction::CollectTableQualifiers(std::vector<std::u16string>& qualifiers) const {
  for (const auto& a : Arguments) a->CollectTableQualifiers(qualifiers);
}

// Evaluates from left to right and stops at the first NULL: value becomes NULL, the result is
// false, and the arguments after it are not evaluated, so their slots in args must not be read.
// With no arguments the result is true and value is left alone.
bool TCvdFunction::EvaluateArguments(TCvdSqlArguments& args, TCvdVariant& value,
                                     uint16_t& level) {
  args.resize(Arguments.size());
  for (size_t i = 0; i < Arguments.size(); ++i) {
    TCvdVariant& v = args[i];
    Arguments[i]->Evaluate(v, level);
    if (VariantIsNull(v)) {
      SetVariantNull(value);
      return false;
    }
  }
  return true;
}

bool TCvdFunction::ArgumentsEqual(const TCvdFunction& other) const {
  if (Arguments.size() != other.Arguments.size()) return false;
  for (size_t i = 0; i < Arguments.size(); ++i) {
    if (!Arguments[i]->Equals(*other.Arguments[i])) return false;
  }
  return true;
}

// A missing argument gives empty text instead of an access past the end, which lets the text
// writers name optional arguments without checking the count first.
std::u16string TCvdFunction::ArgSql(size_t i) const {
  return i < Arguments.size() ? SqlOf(*Arguments[i]) : std::u16string();
}

std::u16string TCvdFunction::ArgNative(size_t i) const {
  return i < Arguments.size() ? Arguments[i]->Translation() : std::u16string();
}

// ---- standard functions ------------------------------------------------------------

bool TSqlStdFunction::IsAggregate() const { return (Code >= 1 && Code <= 8) || Code == 10 || Code == 11; }

std::unique_ptr<TCvdFunction> TSqlStdFunction::Clone() const {
  return std::make_unique<TSqlStdFunction>(*this);
}

bool TSqlStdFunction::Equals(const TCvdFunction& other) const {
  const auto* o = dynamic_cast<const TSqlStdFunction*>(&other);
  // Comparing typeid as well as Code keeps a derived node, such as PICK, from being equal to a
  // plain standard function that happens to carry the same code. The dynamic_cast alone would
  // accept the derived one.
  return o != nullptr && typeid(*o) == typeid(*this) && o->Code == Code && ArgumentsEqual(other);
}

void TSqlStdFunction::Prepare(TCvdDbContext& context, uint8_t options,
                              const TCvdOuterReferenceResolver* resolver) {
  // The base has to run first: it prepares the arguments, whose types are read just below.
  TCvdFunction::Prepare(context, options, resolver);
  // An aggregate's accumulator and count live in the run's frame.
  if (IsAggregate()) State.Allocate(2);
  // The operand's type is taken before SetType(mtFloat) is asked for further down. CEILING and
  // FLOOR therefore keep the operand's own type as ResultType although they compute in floating
  // point: over an integer column the result is again an integer, over a float column a float.
  const int8_t a = Arguments.empty() ? kSqlTypeUndetermined : Arguments[0]->Type;
  // Text results follow the operand's width: ctChar, ctString and ctMemo give ctString, anything
  // else, an undetermined type included, gives ctWideString. UPPER over a ctChar column thus
  // yields ctString, not ctChar.
  auto textBy = [](int8_t t) {
    return IsNarrowTextType(t) ? static_cast<int8_t>(ctString) : static_cast<int8_t>(ctWideString);
  };
  switch (Code) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 9: case 11: case 25: ResultType = a; break;
    case 7: ResultType = ctFloat; break;
    // SUM takes the column type that stands for the operand's value class, not the operand's own
    // column type, since the total is accumulated as a value of that class. An operand without a
    // class leaves the type undetermined.
    case 8: {
      const TMelloType c = SqlValueClass(a);
      ResultType = c == mtEmpty ? kSqlTypeUndetermined : static_cast<int8_t>(MelloTypeToColumnType(c));
      break;
    }
    case 10: ResultType = ctLongInt; break;
    case 12: case 13: case 31: ResultType = textBy(a); break;
    // Code 19, the weekday name, lies inside the EXTRACT range but gives text. Its own case keeps
    // it out of the default branch, which would make it ctLongInt like the other fields.
    case 19: ResultType = ctString; break;
    case 26: ResultType = ctByte; break;
    case 27: case 38: case 39: case 40: case 41: case 42: case 44: ResultType = ctFloat; break;
    case 43: ResultType = ctLargeInt; break;
    case 28: case 48: ResultType = ctDate; break;
    case 29: case 50: ResultType = ctTimeStamp; break;
    case 30: case 49: ResultType = ctTime; break;
    case kSqlFnTrimBoth: case kSqlFnTrimLeading: case kSqlFnTrimTrailing:
      // The operands of TRIM are stored as characters to strip first and text second, so the
      // result type follows the second one.
      ResultType = textBy(Arguments.size() > 1 ? Arguments[1]->Type : a);
      break;
    case 37: case 47: ResultType = ctLongInt; break;
    case kSqlFnLikePrefix: case kSqlFnLikePrefixHigh: ResultType = ctWideString; break;
    default:
      if (Code >= kSqlFnExtractYear && Code <= kSqlFnExtractWeek) ResultType = ctLongInt;
      break;
  }
  if (Arguments.empty()) return;
  if (Code >= kSqlFnExtractYear && Code <= kSqlFnExtractWeek) Arguments[0]->SetType(mtTimeStamp);
  switch (Code) {
    case 9: case 25: case 27: case 38: case 39: case 40: case 41: case 42: case 43: case 44:
      Arguments[0]->SetType(mtFloat);
      break;
    default: break;
  }
}

// Starts a new group. Nested aggregates in the arguments are reset even if this function is none
// itself, as in FLOOR(SUM(x)). COUNT starts at 0 and MAX, MIN, SUM and AVG at NULL, so a group
// without non-NULL values counts 0 while the others give NULL.
void TSqlStdFunction::ResetAggregate() {
  for (auto& a : Arguments) a->ResetAggregates();
  if (!IsAggregate()) return;
  TCvdSqlFrame& frame = SqlCurrentFrame();
  // The size passed to In must match the one Prepare gave to Allocate: slot 0 is the accumulator,
  // slot 1 the count that AVG needs. Without a preceding Prepare there are no slots to find.
  TCvdVariant* state = State.In(frame, 2);
  TCvdVariant& accumulator = state[0];
  TCvdVariant& count = state[1];
  switch (Code) {
    case 1: case 2: case 8: SetVariantNull(accumulator); break;
    case 7:
      SetVariantNull(accumulator);
      SetVariantInteger(count, false, 0);
      break;
    case 10: SetVariantInteger(accumulator, false, 0); break;
    default: break;
  }
}

// Adds the current record to the group. A NULL argument leaves the state untouched, so AVG over 4,
// NULL and 8 ends with accumulator 12 and count 2. COUNT goes up by one for each record whose
// argument is not NULL; for COUNT(*) that argument is the literal 1, so no record is skipped.
void TSqlStdFunction::CalcAggregate() {
  if (!IsAggregate()) return;
  uint16_t level = kNoRelationLevel;
  TCvdVariant value;
  TCvdSqlArguments args;
  const bool notNull = EvaluateArguments(args, value, level);
  TCvdSqlFrame& frame = SqlCurrentFrame();
  TCvdVariant* state = State.In(frame, 2);
  TCvdVariant& accumulator = state[0];
  TCvdVariant& count = state[1];
  if (Code == 10) {
    if (notNull) SetVariantInteger(accumulator, false, accumulator.AsInteger() + 1);
    return;
  }
  if (!notNull || Arguments.empty()) return;
  const TCvdVariant& v = args[0];
  switch (Code) {
    case 1:
    case 2: {
      if (VariantIsNull(accumulator)) {
        accumulator = v;
        break;
      }
      // CompareVariants answers with a negative error code, or with 1 for less and 3 for greater.
      // MAX replaces its accumulator on 3 and MIN on 1; on equality the value seen first stays.
      const int16_t c = Solver->CompareVariants(v, accumulator, 0);
      if (c < 0) RaiseSql(-c, Solver->ErrorText());
      if ((Code == 1 && c == 3) || (Code == 2 && c == 1)) accumulator = v;
      break;
    }
    case 7:
      // AVG counts the value and then falls through to SUM's addition, so count and accumulator
      // cover the same values. The count must go up before the first-value branch below leaves the
      // switch, or the first value would be missing from it.
      SetVariantInteger(count, false, count.AsInteger() + 1);
      [[fallthrough]];
    case 8: {
      if (VariantIsNull(accumulator)) {
        accumulator = v;
        break;
      }
      const int16_t r = Solver->AddValues(accumulator, v);
      if (r < 0) RaiseSql(-r, Solver->ErrorText());
      break;
    }
    default: break;
  }
}

// For MAX, MIN, SUM, COUNT and AVG the answer comes from the frame and the arguments are not
// evaluated here; CalcAggregate has already done that for the group. Scalar functions evaluate
// their arguments now and reach EvaluateScalar only if none is NULL.
void TSqlStdFunction::Evaluate(TCvdVariant& value, uint16_t& level) {
  switch (Code) {
    case 1: case 2: case 8: case 10: value = State.In(SqlCurrentFrame(), 2)[0]; return;
    case 7: {
      TCvdSqlFrame& frame = SqlCurrentFrame();
      const TCvdVariant* state = State.In(frame, 2);
      const TCvdVariant& accumulator = state[0];
      const TCvdVariant& count = state[1];
      // A group without non-NULL values has a count of 0. Leaving with NULL here keeps the
      // division below from dividing by it.
      if (VariantIsNull(accumulator) || VariantIsEmpty(accumulator)) {
        SetVariantNull(value);
        return;
      }
      const int16_t r = Solver->DivideValues(accumulator, count, value);
      if (r < 0) RaiseSql(-r, Solver->ErrorText());
      return;
    }
    case 3: case 4: case 5: case 6: case 11: case 26:
      // Parsed and written, but without an evaluation of their own.
      RaiseSql(kErrUnknownIdentifier, SqlTextOf(*this));
    default: break;
  }
  TCvdSqlArguments args;
  if (!EvaluateArguments(args, value, level)) return;
  EvaluateScalar(args, value);
}

std::u16string SqlTextOf(const TCvdFunction& f) {
  std::u16string s;
  f.GetSqlText(s);
  return s;
}

// Computes a scalar function from arguments already evaluated. None of them is NULL, because
// Evaluate returns earlier in that case, so the branches do not test for it. They index args
// directly and rely on the parser having supplied as many arguments as the code needs.
void TSqlStdFunction::EvaluateScalar(const TCvdSqlArguments& args, TCvdVariant& value) {
  auto arg = [&](size_t i) -> const TCvdVariant& { return args[i]; };
  auto real = [&](size_t i) { return arg(i).ValueType() == mtFloat ? arg(i).AsFloat()
                                                                    : static_cast<double>(arg(i).AsInteger()); };
  // A result of an integer type comes out as an integer.
  auto rounded = [&](double x) {
    // NaN and infinities become NULL. The bound just inside the range of int64_t comes before the
    // cast, because converting a double outside that range is undefined in C++. With an integer
    // ResultType, CEILING over 7.0 therefore stores the integer 7, otherwise the float 7.0.
    if (!std::isfinite(x)) return SetVariantNull(value);
    if (SqlValueClass(ResultType) == mtInteger) {
      if (x < -9.2e18 || x > 9.2e18) RaiseSql(kErrOutOfRange);
      SetVariantInteger(value, false, static_cast<int64_t>(x));
    } else {
      SetVariantFloat(value, false, mtFloat, x);
    }
  };
  // A float argument is cut towards zero, so a month of 3.9 counts as 3. Range checks on the parts
  // are left to the routine that receives them.
  auto integer = [&](size_t i) {
    const TCvdVariant& v = arg(i);
    return v.ValueType() == mtFloat ? static_cast<int64_t>(v.AsFloat()) : v.AsInteger();
  };
  // A routine kernel run as when executing: its error raised with its code,
  // or with NullOnFault the result NULL.
  auto kernel = [&](auto run, bool nullOnFault) {
    // The scope has to stay open until Error() has been read, as the kernels report faults through
    // the solver and not through a return value. With nullOnFault the NULL is written after run(),
    // so it replaces whatever the kernel may have stored.
    TCvdCoreSolver::TKernelScope scope(*Solver);
    run();
    if (Solver->Error() <= 0) return;
    if (!nullOnFault) RaiseSql(Solver->Error(), Solver->ErrorText());
    SetVariantNull(value);
  };
  switch (Code) {
    case 9: rounded(RoutineCeil(real(0))); return;
    case 25: rounded(RoutineFloor(real(0))); return;
    // A fault of LOG and EXP is NULL, not an error.
    case 27: kernel([&] { SetReal(value, RoutineLog(*Solver, real(0))); }, true); return;
    case 38: SetReal(value, std::sin(real(0))); return;
    case 39: SetReal(value, std::cos(real(0))); return;
    case 40: SetReal(value, std::atan(real(0))); return;
    case 41: kernel([&] { SetReal(value, RoutineExp(*Solver, real(0))); }, true); return;
    case 42: SetReal(value, RoutineFrac(real(0))); return;
    // Unlike LOG and EXP above, INT and SQRT pass false, so a fault in them stops the statement
    // with the solver's error code and text.
    case 43: kernel([&] { RoutineInt(*Solver, real(0), value); }, false); return;
    case 44: kernel([&] { SetReal(value, RoutineSqrt(*Solver, real(0))); }, false); return;
    case 12:
    case 13: {
      const std::u16string s = TextOf(arg(0));
      SetVariantString(value, Code == 12 ? RoutineUpper(s) : RoutineLower(s), false);
      return;
    }
    case 37:
    case 47: SetVariantInteger(value, false, RoutineLength(TextOf(arg(0)))); return;
    case 31: {
      const std::u16string s = TextOf(arg(0));
      // Built from two cuts: the right part from the start position on, then the left part of
      // that. SUBSTRING('abcdef' FROM 3 FOR 2) takes 6 - 3 + 1 = 4 characters, «cdef», and then 2
      // of them, «cd». A start of 0 or less asks for more than the length and gives the whole
      // string; a start past the end gives an empty one.
      std::u16string r = RightStr(s, static_cast<int64_t>(s.size()) - arg(1).AsInteger() + 1);
      if (Arguments.size() > 2) r = LeftStr(r, arg(2).AsInteger());
      SetVariantString(value, r, false);
      return;
    }
    case kSqlFnTrimBoth:
    case kSqlFnTrimLeading:
    case kSqlFnTrimTrailing: {
      const std::u16string chars = TextOf(arg(0));
      std::u16string s = TextOf(arg(1));
      // The right end is cut first, then the left. For BOTH 'x' FROM 'xxabx' the last other
      // character is at 3, leaving «xxab», and the first is at 2, leaving «ab». If the text
      // consists solely of the given characters, npos is turned into 0 on the right and into the
      // length on the left, so the result is empty either way.
      if (Code != kSqlFnTrimLeading) {
        const size_t last = s.find_last_not_of(chars);
        s.erase(last == std::u16string::npos ? 0 : last + 1);
      }
      if (Code != kSqlFnTrimTrailing) s.erase(0, std::min(s.size(), s.find_first_not_of(chars)));
      SetVariantString(value, s, false);
      return;
    }
    case 28:
      kernel([&] { RoutineMakeDate(*Solver, integer(0), integer(1), integer(2), value); }, false);
      return;
    case 30:
      kernel([&] {
        RoutineMakeTime(*Solver, integer(0), integer(1), integer(2), integer(3), value);
      }, false);
      return;
    case 29:
      kernel([&] {
        RoutineMakeDateTime(*Solver, integer(0), integer(1), integer(2), integer(3), integer(4),
                            integer(5), integer(6), value);
      }, false);
      return;
    case 48: SetVariantDate(value, DateToDayNumber(Today())); return;
    case 49: SetVariantTime(value, CurrentTimeTicks()); return;
    case 50: {
      TCvdTimeStamp ts;
      CurrentTimeStamp(ts);
      SetVariantTimeStamp(value, ts);
      return;
    }
    case kSqlFnLikePrefix:
    // Takes the fixed beginning of a LIKE pattern, up to the first unescaped «%» or «_», as a
    // bound for a range of strings. «ab%c» gives «ab»; with «!» as escape, «10!%x%» gives «10%x».
    // An escape character at the very end of the pattern is dropped.
    case kSqlFnLikePrefixHigh: {
      const std::u16string pattern = TextOf(arg(0));
      const std::u16string escapeText = Arguments.size() > 1 ? TextOf(arg(1)) : u"";
      // Zero means that there is no escape character. Of a longer escape text the first character
      // alone counts.
      const char16_t escape = escapeText.empty() ? 0 : escapeText[0];
      std::u16string prefix;
      for (size_t i = 0; i < pattern.size(); ++i) {
        const char16_t c = pattern[i];
        if (escape != 0 && c == escape) {
          if (i + 1 < pattern.size()) prefix += pattern[++i];
          continue;
        }
        if (c == u'%' || c == u'_') break;
        prefix += c;
      }
      // The upper bound is the same prefix followed by a run of highest characters, so that
      // strings beginning with the prefix sort between the two bounds.
      if (Code == kSqlFnLikePrefixHigh) prefix += TCvdServices::HighestWideString(255);
      SetVariantString(value, prefix, false);
      return;
    }
    default: break;
  }
  if (Code >= kSqlFnExtractYear && Code <= kSqlFnExtractWeek) {
    // Prepare asks the operand for a timestamp, and the kernels below accept nothing else. A value
    // of another class is reported as a type mismatch before AsTimeStamp reads it.
    if (arg(0).ValueType() != mtTimeStamp) RaiseSql(kErrTypeMismatch);
    const TCvdTimeStamp ts = arg(0).AsTimeStamp();
    // The weekday name must leave here: its slot in kParts, index 4, is a null pointer because the
    // table holds kernels that return integers.
    if (Code == 19) {
      SetVariantString(value, RoutineDayOfWeek(ts), false);
      return;
    }
    // The date routines' kernels, in the order of the codes 15 to 24.
    static constexpr int64_t (*kParts[])(const TCvdTimeStamp&) = {
        RoutineYear, RoutineMonth,       RoutineDay,    RoutineWeekDayNo, nullptr,
        RoutineHour, RoutineMillisecond, RoutineMinute, RoutineSecond,    RoutineWeek};
    // The index relies on the codes being consecutive from kSqlFnExtractYear. Code 20 gives index
    // 5, RoutineHour; a new field has to be added at the same place here and in the two name
    // tables.
    const int64_t n = kParts[Code - kSqlFnExtractYear](ts);
    SetVariantInteger(value, false, n);
    return;
  }
  // Functions without an evaluation of their own.
  RaiseSql(kErrUnknownIdentifier, SqlTextOf(*this));
}

namespace {

// One row serves both writers. Functions with a different argument layout, such as TRIM or
// SUBSTRING, have no row and are written by the switches. LEN and CHAR_LENGTH share the native
// Length but keep separate codes, so each is written back in SQL under its own name.
struct TStdTexts {
  uint8_t Code;
  std::u16string_view Sql;      // the name before "(" in SQL
  std::string_view Native;      // the native routine
};

// Functions written «NAME(a)» in SQL and «Native(a)» in the translation.
constexpr TStdTexts kUnary[] = {
    {1, u"MAX", "MAX"},       {2, u"MIN", "MIN"},        {5, u"FIRST", "FIRST"},
    {6, u"LAST", "LAST"},     {7, u"AVG", "AVG"},        {8, u"SUM", "SUM"},
    {9, u"CEILING", "Ceil"},  {12, u"UPPER", "UPPER"},   {13, u"LOWER", "LOWER"},
    {25, u"FLOOR", "Floor"},  {27, u"LOG", "Log"},       {37, u"LEN", "Length"},
    {38, u"SIN", "Sin"},      {39, u"COS", "Cos"},       {40, u"ARCTAN", "ArcTan"},
    {41, u"EXP", "Exp"},      {42, u"FRAC", "Frac"},     {43, u"INT", "Int"},
    {44, u"SQRT", "Sqrt"},    {47, u"CHAR_LENGTH", "Length"},
};

// Indexed by Code - kSqlFnExtractYear, like kExtractNative below and kParts in EvaluateScalar. The
// three must keep the same order: index 5 is HOUR, Hour and RoutineHour.
constexpr std::u16string_view kExtractFields[] = {u"YEAR",   u"MONTH",       u"DAY",
                                                  u"WEEKDAY", u"WEEKDAYNAME", u"HOUR",
                                                  u"MILLISECOND", u"MINUTE", u"SECOND",
                                                  u"WEEK"};
constexpr std::string_view kExtractNative[] = {"Year",      "Month",       "DAY",
                                               "WeekDayNo", "DayOfWeek",   "Hour",
                                               "Millisecond", "Minute",    "Second",
                                               "Week"};

const TStdTexts* UnaryTexts(uint8_t code) {
  for (const auto& t : kUnary) {
    if (t.Code == code) return &t;
  }
  return nullptr;
}

}  // namespace

void TSqlStdFunction::GetSqlText(std::u16string& text) const {
  if (const TStdTexts* t = UnaryTexts(Code)) {
    text += std::u16string(t->Sql) + u"(" + ArgSql(0) + u")";
    return;
  }
  if (Code >= kSqlFnExtractYear && Code <= kSqlFnExtractWeek) {
    text += u"EXTRACT(" + std::u16string(kExtractFields[Code - kSqlFnExtractYear]) + u" FROM " +
            ArgSql(0) + u")";
    return;
  }
  auto joined = [&](std::u16string_view name) {
    text += std::u16string(name) + u"(";
    for (size_t i = 0; i < Arguments.size(); ++i) {
      if (i > 0) text += u",";
      text += ArgSql(i);
    }
    text += u")";
  };
  switch (Code) {
    // The second argument as written, so the text reads back as this call.
    case 3: text += u"MAXN(" + ArgSql(0) + u", " + ArgSql(1) + u")"; return;
    case 4: text += u"MINN(" + ArgSql(0) + u", " + ArgSql(1) + u")"; return;
    case 10: {
      // An argument that is exactly the unsigned literal 1 is written as the star form. COUNT(1)
      // therefore also comes out as COUNT(*), which counts the same records; a signed 1 or a
      // longer expression is written out.
      const TCvdFactor* only = Arguments.size() == 1 ? Arguments[0]->SingleFactor() : nullptr;
      const bool star = only != nullptr && only->IsLiteral() && only->Sign == TSqlSign::None &&
                        only->GetLiteralText() == u"1";
      text += star ? u"COUNT(*)" : u"COUNT(" + ArgSql(0) + u")";
      return;
    }
    case 26: text += u"FULLTEXTRANK(" + ArgSql(0) + u", " + ArgSql(1) + u")"; return;
    // The vocabulary's names, so the text reads back as the same call.
    case 28: joined(u"MAKEDATEX"); return;
    case 29: joined(u"MAKEDATETIMEX"); return;
    case 30: joined(u"MAKETIMEX"); return;
    case 31:
      text += u"SUBSTRING(" + ArgSql(0) + u" FROM " + ArgSql(1);
      if (Arguments.size() > 2) text += u" FOR " + ArgSql(2);
      text += u")";
      return;
    case kSqlFnTrimBoth: text += u"TRIM(BOTH " + ArgSql(0) + u" FROM " + ArgSql(1) + u")"; return;
    case kSqlFnTrimLeading:
      text += u"TRIM(LEADING " + ArgSql(0) + u" FROM " + ArgSql(1) + u")";
      return;
    case kSqlFnTrimTrailing:
      text += u"TRIM(TRAILING " + ArgSql(0) + u" FROM " + ArgSql(1) + u")";
      return;
    case 48: text += u"CURRENT_DATE"; return;
    case 49: text += u"CURRENT_TIME"; return;
    case 50: text += u"CURRENT_TIMESTAMP"; return;
    default: return;
  }
}

void TSqlStdFunction::Translate(std::u16string& text) const {
  if (const TStdTexts* t = UnaryTexts(Code)) {
    text += NativeRoutine(t->Native) + u"(" + ArgNative(0) + u")";
    return;
  }
  if (Code >= kSqlFnExtractYear && Code <= kSqlFnExtractWeek) {
    text += NativeRoutine(kExtractNative[Code - kSqlFnExtractYear]) + u"(" + ArgNative(0) + u")";
    return;
  }
  auto joined = [&](std::string_view name) {
    text += NativeRoutine(name) + u"(";
    for (size_t i = 0; i < Arguments.size(); ++i) {
      if (i > 0) text += u",";
      text += ArgNative(i);
    }
    text += u")";
  };
  switch (Code) {
    case 3: text += NativeRoutine("MAXN") + u"(" + ArgNative(0) + u", 2)"; return;
    case 4: text += NativeRoutine("MINN") + u"(" + ArgNative(0) + u", 2)"; return;
    case 10: text += NativeRoutine("COUNT") + u"(" + ArgNative(0) + u")"; return;
    case 26:
      text += NativeRoutine("FullTextRank") + u"(" + ArgNative(0) + u", " + ArgNative(1) + u")";
      return;
    case 28: joined("MakeDate"); return;
    case 29: joined("MakeDateTime"); return;
    case 30: joined("MakeTime"); return;
    case 31: {
      const std::u16string s = ArgNative(0);
      std::u16string r = NativeRoutine("RightStr") + u"(" + s + u", " + NativeRoutine("Length") +
                         u"(" + s + u") - " + ArgNative(1) + u" + 1)";
      if (Arguments.size() > 2) r = NativeRoutine("LeftStr") + u"(" + r + u"," + ArgNative(2) + u")";
      text += r;
      return;
    }
    case kSqlFnTrimBoth:
      // The native trims take the text first and the characters second, the reverse of the stored
      // order. TRIM(BOTH c FROM t) becomes LTrim(RTrim(t, c), c), the same right-then-left order
      // as in EvaluateScalar.
      text += NativeRoutine("LTrim") + u"(" + NativeRoutine("RTrim") + u"(" + ArgNative(1) + u", " +
              ArgNative(0) + u"), " + ArgNative(0) + u")";
      return;
    case kSqlFnTrimLeading:
      text += NativeRoutine("LTrim") + u"(" + ArgNative(1) + u", " + ArgNative(0) + u")";
      return;
    case kSqlFnTrimTrailing:
      text += NativeRoutine("RTrim") + u"(" + ArgNative(1) + u", " + ArgNative(0) + u")";
      return;
    case 48: text += NativeRoutine("Today"); return;
    case 49: text += NativeRoutine("Now"); return;
    case 50:
      text += NativeRoutine("CombineDateTime") + u"(" + NativeRoutine("Today") + u", " +
              NativeRoutine("Now") + u")";
      return;
    default: RaiseSql(kErrUnknownIdentifier, SqlTextOf(*this));
  }
}

// ---- CAST --------------------------------------------------------------------------

std::unique_ptr<TCvdFunction> TSqlCastFunction::Clone() const {
  return std::make_unique<TSqlCastFunction>(*this);
}

bool TSqlCastFunction::Equals(const TCvdFunction& other) const {
  const auto* o = dynamic_cast<const TSqlCastFunction*>(&other);
  // The length belongs to the comparison because it changes the result: casts of the same operand
  // to CHAR(3) and CHAR(5) may cut differently.
  return o != nullptr && o->Target.DataType == Target.DataType && o->Target.Length == Target.Length &&
         ArgumentsEqual(other);
}

void TSqlCastFunction::Prepare(TCvdDbContext& context, uint8_t options,
                               const TCvdOuterReferenceResolver* resolver) {
  TCvdFunction::Prepare(context, options, resolver);
  const int8_t source = Arguments[0]->Type;
  const uint16_t target = SqlTypeToColumnType(Target.DataType);
  // Auto-increment and the long types are refused as targets before any conversion is tried, with
  // both type names in the message.
  switch (Target.DataType) {
    case TSqlDataType::AutoInc:
    case TSqlDataType::LongVarChar:
    case TSqlDataType::LongVarBinary:
    case TSqlDataType::LongVarWChar:
      throw ESqlCommand(kErrTypeMismatch,
                        SqlTypeDisplayName(source) + u"->" + SqlTypeDisplayName(target));
    default: break;
  }
  ResultType = static_cast<int8_t>(target);
  const TMelloType from = SqlValueClass(source);
  const TMelloType to = SqlValueClass(ResultType);
  // If either side has no value class yet, as with an operand of undetermined type, nothing can be
  // tested here and Evaluate's own conversion decides.
  if (from == mtEmpty || to == mtEmpty) return;
  TCvdVariant probe, converted;
  // Converts a default value of the source class as a trial. A pair of types the solver cannot
  // convert is thus reported at Prepare, even if no record is ever read. The converted value is
  // thrown away.
  SetVariantDefault(probe, from);
  const int16_t r = Solver->ConvertValue(converted, probe, to, true);
  if (r < 0) throw ESqlCommand(static_cast<int16_t>(-r), Solver->ErrorText());
}

void TSqlCastFunction::Evaluate(TCvdVariant& value, uint16_t& level) {
  TCvdSqlArguments args;
  if (!EvaluateArguments(args, value, level)) return;
  const TCvdVariant& a = args[0];
  // An integer cast to boolean skips the solver and is reduced to 0 or 1, so 5 becomes 1. The
  // second such test, after the conversion, does the same for sources that reach an integer
  // through the solver.
  if (ResultType == ctBoolean && a.ValueType() == mtInteger) {
    SetVariantInteger(value, false, a.AsInteger() != 0 ? 1 : 0);
    return;
  }
  const TMelloType to = SqlValueClass(ResultType);
  if (to == mtEmpty) RaiseSql(kErrTypeMismatch, SqlTypeDisplayName(ResultType));
  TCvdVariant converted;
  const int16_t r = Solver->ConvertValue(converted, a, to, true);
  if (r < 0) RaiseSql(-r, Solver->ErrorText());
  if (ResultType == ctBoolean && converted.ValueType() == mtInteger) {
    SetVariantInteger(converted, false, converted.AsInteger() != 0 ? 1 : 0);
  }
  // Text longer than the declared length is cut without an error, 'abcdef' AS CHAR(4) giving
  // «abcd». A length of 0 means none was given and nothing is cut. The length counts UTF-16 units.
  if (converted.ValueType() == mtString && Target.Length > 0 &&
      converted.Text().size() > static_cast<size_t>(Target.Length)) {
    SetVariantString(converted, converted.Text().substr(0, static_cast<size_t>(Target.Length)), false);
  }
  value = converted;
}

void TSqlCastFunction::GetSqlText(std::u16string& text) const {
  text += u"CAST(" + ArgSql(0) + u" AS " + os::AnsiToWide(SqlTypeName(Target.DataType));
  // The length as given (the character types take one), so the text reads
  // back as the same call.
  if (Target.Length > 0) text += u"(" + os::AnsiToWide(std::to_string(Target.Length)) + u")";
  text += u")";
}

void TSqlCastFunction::Translate(std::u16string& text) const {
  std::u16string typeName;
  // The native cast names the value class that the SQL type maps to, not the SQL type itself.
  MelloTypeName(SqlValueClass(SqlTypeToColumnType(Target.DataType)), typeName, nullptr);
  text += u"(" + ArgNative(0) + u" AS " + typeName + u")";
}

// ---- PICK --------------------------------------------------------------------------

TSqlPickFunction::TSqlPickFunction(const TSqlPickFunction& source)
    : TSqlStdFunction(source), Condition(source.Condition ? source.Condition->Clone() : nullptr) {}

std::unique_ptr<TCvdFunction> TSqlPickFunction::Clone() const {
  return std::make_unique<TSqlPickFunction>(*this);
}

bool TSqlPickFunction::Equals(const TCvdFunction& other) const {
  const auto* o = dynamic_cast<const TSqlPickFunction*>(&other);
  if (o == nullptr || !ArgumentsEqual(other)) return false;
  // Two nodes without a condition match; one with and one without do not. Past this line both
  // conditions exist and can be dereferenced.
  if (!Condition || !o->Condition) return !Condition && !o->Condition;
  return Condition->Equals(*o->Condition);
}

void TSqlPickFunction::Prepare(TCvdDbContext& context, uint8_t options,
                               const TCvdOuterReferenceResolver* resolver) {
  Solver = &SqlSolverOf(context);
  ResultType = Arguments.empty() ? kSqlTypeUndetermined : Arguments[0]->Type;
  if (Condition) Condition->Prepare(context, options, resolver);
}

void TSqlPickFunction::Accept(TCvdSyntaxNodeVisitor& visitor) {
  TCvdFunction::Accept(visitor);
  if (Condition) Condition->Accept(visitor);
}

void TSqlPickFunction::GetSqlText(std::u16string& text) const {
  // FROM is what the parser reads between the operand and the condition.
  text += u"PICK(" + ArgSql(0) + u" FROM " + (Condition ? Condition->SqlText() : u"") + u")";
}

void TSqlPickFunction::Translate(std::u16string& text) const {
  text += NativeRoutine("PICK") + u"(" + ArgNative(0) + u", " +
          (Condition ? Condition->Translation() : u"") + u")";
}

// ---- CASE --------------------------------------------------------------------------

TCvdSqlCaseOperation::TCvdSqlCaseOperation(const TCvdSqlCaseOperation& source)
    : TCvdFactor(source), SimpleForm(source.SimpleForm) {
  // Conditions[i] belongs to Results[i], and one extra entry at the end of Results is the ELSE
  // branch. The other methods rely on this pairing and recognise ELSE by Results being longer than
  // Conditions.
  for (const auto& c : source.Conditions) Conditions.push_back(c->Clone());
  for (const auto& r : source.Results) Results.push_back(std::make_unique<TCvdExpression>(*r));
}

std::unique_ptr<TCvdFactor> TCvdSqlCaseOperation::Clone() const {
  return std::make_unique<TCvdSqlCaseOperation>(*this);
}

void TCvdSqlCaseOperation::CollectTableQualifiers(std::vector<std::u16string>& qualifiers) const {
  for (const auto& r : Results) r->CollectTableQualifiers(qualifiers);
}

void TCvdSqlCaseOperation::Prepare(TCvdDbContext& context, uint8_t options,
                                   const TCvdOuterReferenceResolver* resolver) {
  for (auto& c : Conditions) c->Prepare(context, options, resolver);
  Type = kSqlTypeUndetermined;
  TCvdCoreSolver& solver = SqlSolverOf(context);
  for (auto& r : Results) {
    r->Prepare(context, options, resolver);
    // The first result with a determined type sets the type of the whole CASE; a negative type,
    // still undetermined, is passed over. Each later result must be assignable to that type, so
    // the order of the branches decides which type the others are measured against.
    if (r->Type < 0) continue;
    if (Type < 0) {
      Type = r->Type;
      continue;
    }
    const TMelloType target = SqlValueClass(r->Type), source = SqlValueClass(Type);
    if (target == mtEmpty || source == mtEmpty || !solver.IsAssignable(target, source, true)) {
      throw ESqlCommand(kErrTypeMismatch, SqlTypeDisplayName(r->Type) + u"->" + SqlTypeDisplayName(Type));
    }
  }
}

// Tests the conditions in order and evaluates the result of the first true one, so an error in a
// branch not taken is not raised. If none is true the ELSE result is used, or NULL without ELSE. A
// sign before CASE is applied last, to the chosen value.
void TCvdSqlCaseOperation::Evaluate(TCvdVariant& value, uint16_t& level) {
  bool done = false;
  for (size_t i = 0; i < Conditions.size(); ++i) {
    if (Conditions[i]->IsTrue()) {
      Results[i]->EvaluateTop(value);
      done = true;
      break;
    }
  }
  // Which branch is taken may change with any record.
  level = kNoRelationLevel;
  if (!done) {
    if (Results.size() > Conditions.size()) {
      Results.back()->EvaluateTop(value);
    } else {
      SetVariantNull(value);
    }
  }
  ApplySign(value);
}

namespace {

// «x = v» as the simple form's parser builds it: its Left, else null.
const TCvdBooleanFactor* SimpleWhen(const TCvdSearchCondition& c) {
  // Accepts a condition made of a single term with a single factor, a plain «=» with both operands
  // and no negation. Anything more could not be shortened to «WHEN v» without changing its
  // meaning.
  if (c.Rest || !c.Term || c.Term->Rest || !c.Term->Factor) return nullptr;
  const TCvdBooleanFactor& f = *c.Term->Factor;
  if (f.Kind != TSqlPredicateKind::Equal || f.Negated || !f.Left || !f.Right || f.Low ||
      f.Values || f.Condition) {
    return nullptr;
  }
  return &f;
}

// Looks for a «?» parameter anywhere in the visited tree. Found is set and not cleared again, so a
// new finder is needed for each search.
struct TPositionalFinder final : TCvdSyntaxNodeVisitor {
  bool Visit(TCvdSyntaxNode& node) override {
    const auto* f = dynamic_cast<const TCvdSimpleFactor*>(&node);
    if (f != nullptr && f->IsParameter() && f->Positional) Found = true;
    return true;
  }
  bool Found = false;
};

}  // namespace

// The parser stores «CASE x WHEN v» as separate conditions «x = v», so writing them out repeats x.
// That does no harm unless x contains «?»: «CASE ? WHEN 1 … WHEN 2 …» would become «? = 1» and «?
// = 2» and read back with two parameters in place of one. For that case this returns the operand
// to write once; null means the searched form is used.
const TCvdExpression* TCvdSqlCaseOperation::OperandToWrite() const {
  if (!SimpleForm || Conditions.empty()) return nullptr;
  const TCvdBooleanFactor* first = SimpleWhen(*Conditions[0]);
  if (first == nullptr) return nullptr;
  for (const auto& c : Conditions) {
    const TCvdBooleanFactor* when = SimpleWhen(*c);
    // The operand may be written once only while the conditions still share it. If a later change
    // made one differ, the searched form is used instead.
    if (when == nullptr || !when->Left->Equals(*first->Left)) return nullptr;
  }
  TPositionalFinder finder;
  // Accept is not const, hence the cast; the finder itself just reads the nodes.
  const_cast<TCvdExpression&>(*first->Left).Accept(finder);
  return finder.Found ? first->Left.get() : nullptr;
}

void TCvdSqlCaseOperation::GetSqlText(std::u16string& text) const {
  WriteSign(text);
  text += u"CASE";
  if (const TCvdExpression* operand = OperandToWrite()) {
    text += u" " + operand->SqlText();
    for (size_t i = 0; i < Conditions.size(); ++i) {
      text += u" WHEN " + SimpleWhen(*Conditions[i])->Right->SqlText() + u" THEN " +
              Results[i]->SqlText();
    }
    if (Results.size() > Conditions.size()) text += u" ELSE " + Results.back()->SqlText();
    text += u" END";
    return;
  }
  for (size_t i = 0; i < Conditions.size(); ++i) {
    text += u" WHEN " + Conditions[i]->SqlText() + u" THEN " + Results[i]->SqlText();
  }
  if (Results.size() > Conditions.size()) text += u" ELSE " + Results.back()->SqlText();
  text += u" END";
}

void TCvdSqlCaseOperation::Translate(std::u16string& text) const {
  WriteSign(text);
  const std::u16string choice = NativeRoutine("Choice"), sel = NativeRoutine("Sel");
  for (size_t i = 0; i < Conditions.size(); ++i) {
    // Each WHEN opens a Choice whose last argument is the next one, and the innermost ends with
    // the ELSE result or NULL. Two branches give «Choice(Sel(c1), r1, Choice(Sel(c2), r2, e))»,
    // which is why as many closing parentheses follow as there are conditions.
    text += choice + u"(" + sel + u"(" + Conditions[i]->Translation() + u"), " +
            Results[i]->Translation() + u", ";
  }
  text += Results.size() > Conditions.size() ? Results.back()->Translation() : u"NULL";
  text += std::u16string(Conditions.size(), u')');
}

void TCvdSqlCaseOperation::Accept(TCvdSyntaxNodeVisitor& visitor) {
  visitor.Visit(*this);
  for (auto& c : Conditions) c->Accept(visitor);
  for (auto& r : Results) r->Accept(visitor);
}

bool TCvdSqlCaseOperation::Equals(const TCvdFactor& other) const {
  const auto* o = dynamic_cast<const TCvdSqlCaseOperation*>(&other);
  // The sizes are compared before the loops, which index the other node's lists by this node's
  // counts. SimpleForm is left out, since it affects how the CASE is written and not its value.
  if (o == nullptr || o->Sign != Sign || o->Conditions.size() != Conditions.size() ||
      o->Results.size() != Results.size()) {
    return false;
  }
  for (size_t i = 0; i < Conditions.size(); ++i) {
    if (!Conditions[i]->Equals(*o->Conditions[i])) return false;
  }
  for (size_t i = 0; i < Results.size(); ++i) {
    if (!Results[i]->Equals(*o->Results[i])) return false;
  }
  return true;
}

void TCvdSqlCaseOperation::ReplaceQualifier(std::u16string_view oldName, std::u16string_view newName) {
  for (auto& c : Conditions) c->ReplaceQualifier(oldName, newName);
  for (auto& r : Results) r->ReplaceQualifier(oldName, newName);
}

}  // namespace cvd
