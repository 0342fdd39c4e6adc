/*
 * Lets SQL expressions call routines of the engine's own language. One static table maps a
 * routine's group and number to its parameter types, result type and a body that calls the kernel.
 * The lookup functions answer name and signature queries, and the call node uses the same table to
 * translate, prepare and evaluate. Prepare must run before Evaluate: it fills in omitted
 * arguments, brings the given ones to the wanted types and resolves the table of CurrentRecordId.
 * Evaluate then hands the argument values to the body through a small typed reader and turns
 * errors left in the solver into SQL errors.
 */
#include "engine/sql/expr/routine_call.h"

#include <array>
#include <cmath>
#include <initializer_list>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/text/number_text.h"
#include "engine/foundation/time/date_time.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/routines/date_routines.h"
#include "engine/language/routines/math_routines.h"
#include "engine/language/routines/misc_kernels.h"
#include "engine/language/routines/position_routines.h"
#include "engine/language/routines/string_routines.h"
#include "engine/language/values/mello_types.h"
#include "engine/language/values/word_table.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/field_variant.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/session_context.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// The evaluated arguments of one call, read as the kernels take them.
class TRoutineArgs {
 public:
  // Holds references only, so a reader must not outlive the argument vector and solver of the
  // evaluation that built it.
  TRoutineArgs(TCvdCoreFunction& call, const TCvdSqlArguments& values, TCvdCoreSolver& solver)
      : call_(call), values_(values), solver_(solver) {}

  TCvdCoreSolver& Solver() const { return solver_; }
  const TCvdCoreFunction& Call() const { return call_; }
  const TCvdVariant& Value(size_t i) const { return values_[i]; }
  // A Float is cut toward zero, not rounded: 2.9 reads as 2 and -2.9 as -2.
  int64_t Integer(size_t i) const {
    const TCvdVariant& v = Value(i);
    return v.ValueType() == mtFloat ? static_cast<int64_t>(v.AsFloat()) : v.AsInteger();
  }
  double Real(size_t i) const {
    const TCvdVariant& v = Value(i);
    return v.ValueType() == mtFloat ? v.AsFloat() : static_cast<double>(v.AsInteger());
  }
  std::u16string Text(size_t i) const { return SqlValueText(Value(i)); }
  // The first character of a text argument; Default for the empty text.
  char16_t FirstChar(size_t i, char16_t fallback) const {
    const std::u16string s = Text(i);
    return s.empty() ? fallback : s[0];
  }
  // A TimeStamp passes through unchanged; another type goes through the solver's conversion. That
  // reports failure as a negative code, so the sign is turned before raising.
  TCvdTimeStamp Stamp(size_t i) const {
    const TCvdVariant& v = Value(i);
    if (v.ValueType() == mtTimeStamp) return v.AsTimeStamp();
    TCvdVariant converted;
    const int16_t r = solver_.ConvertValue(converted, v, mtTimeStamp, true);
    if (r < 0) RaiseSql(-r, solver_.ErrorText());
    return converted.AsTimeStamp();
  }

 private:
  TCvdCoreFunction& call_;
  const TCvdSqlArguments& values_;
  TCvdCoreSolver& solver_;
};

using TRoutineBody = void (*)(const TRoutineArgs& a, TCvdVariant& value);

// A routine SQL evaluates: its parameters' and result's language types and
// the kernel call. The types are those of the word table's signatures.
struct TSqlRoutine {
  uint8_t Group;
  uint8_t Number;
  // An initializer_list does not own its elements. They live as long as the table because each row
  // is brace-initialised inside a static array; a row assembled in some other way could be left
  // pointing at dead storage.
  std::initializer_list<TMelloType> Parameters;
  TMelloType Result;
  // Null for a routine the node computes itself, so Prepare and Evaluate test it before going
  // further.
  TRoutineBody Body;
};

void SetText(TCvdVariant& value, std::u16string_view s) { SetVariantString(value, s, false); }
void SetInteger(TCvdVariant& value, int64_t n) { SetVariantInteger(value, false, n); }
void SetReal(TCvdVariant& value, double x) { SetVariantFloat(value, false, mtFloat, x); }

// The kernel is a template argument, not a captured value, so each instantiation is an ordinary
// function that fits the plain pointer type TRoutineBody. The same holds for the adapters below.
template <int64_t (*Kernel)(const TCvdTimeStamp&)>
void IntegerOfStamp(const TRoutineArgs& a, TCvdVariant& value) {
  SetInteger(value, Kernel(a.Stamp(0)));
}
template <std::u16string (*Kernel)(const TCvdTimeStamp&)>
void TextOfStamp(const TRoutineArgs& a, TCvdVariant& value) {
  SetText(value, Kernel(a.Stamp(0)));
}
// These kernels write the result themselves and get the solver, whose error state Evaluate checks
// after the body returns.
template <void (*Kernel)(TCvdCoreSolver&, const TCvdTimeStamp&, int64_t, TCvdVariant&)>
void TimeText(const TRoutineArgs& a, TCvdVariant& value) {
  Kernel(a.Solver(), a.Stamp(0), a.Integer(1), value);
}
template <std::u16string (*Kernel)(std::u16string_view)>
void TextOfText(const TRoutineArgs& a, TCvdVariant& value) {
  SetText(value, Kernel(a.Text(0)));
}
template <int64_t (*Kernel)(std::u16string_view)>
void IntegerOfText(const TRoutineArgs& a, TCvdVariant& value) {
  SetInteger(value, Kernel(a.Text(0)));
}
template <std::u16string (*Kernel)(int64_t)>
void TextOfInteger(const TRoutineArgs& a, TCvdVariant& value) {
  SetText(value, Kernel(a.Integer(0)));
}

// ---- miscellaneous rules ---------------------------------------------------------

char AnsiChar(char16_t c) {
  // Converts a single UTF-16 unit and keeps only the first byte of the outcome; an empty outcome
  // gives the zero character.
  const std::string s = os::WideToAnsi(std::u16string_view(&c, 1));
  return s.empty() ? '\0' : s[0];
}

// Takes value, width, decimals, thousands separator, fill and decimal separator, in that order. An
// Enum column gives the name of its value; everything else is formatted as a number.
void StrOf(const TRoutineArgs& a, TCvdVariant& value) {
  const TCvdVariant& v = a.Value(0);
  const TCvdCoreFunction& call = a.Call();
  // Both tests are needed: the value itself is a bare integer, and only the argument's type tells
  // that it is an enumeration. Prepare leaves such a column unconverted for this reason.
  if (v.ValueType() == mtInteger && call.Arguments[0]->Type == ctEnum) {
    // The name of the value in the column's enumeration.
    const TCvdSimpleFactor* column =
        dynamic_cast<const TCvdSimpleFactor*>(call.Arguments[0]->SingleFactor());
    if (column != nullptr && column->Accessor != nullptr) {
      const auto* def = dynamic_cast<const TCvdEnumColumnDef*>(
          &column->Accessor->GetRelation().GetColumnDef(column->Column));
      const int64_t n = v.AsInteger();
      // Enum values count from 1 while the name list counts from 0. With three names, 3 gives the
      // last one; 0 or 4 matches no name and is formatted as a number below.
      if (def != nullptr && n >= 1 && static_cast<size_t>(n) <= def->Values().size()) {
        SetText(value, os::AnsiToWide(def->Values()[static_cast<size_t>(n - 1)]));
        return;
      }
    }
  }
  const double x = a.Real(0);
  // An empty text selects the fallback: the zero character for thousands, a blank for fill, and
  // the call's SeparatorChar for the decimal separator.
  const char thousands = AnsiChar(a.FirstChar(3, 0));
  const char fill = AnsiChar(a.FirstChar(4, u' '));
  const char decimal = AnsiChar(a.FirstChar(5, static_cast<char16_t>(call.SeparatorChar)));
  // Clamped while still 64 bits wide, so a huge argument cannot wrap in the cast to int: -5
  // becomes 0 and 300 becomes 255.
  const int width = static_cast<int>(std::clamp<int64_t>(a.Integer(1), 0, 255));
  const int decimals = static_cast<int>(std::clamp<int64_t>(a.Integer(2), 0, 255));
  SetText(value, os::AnsiToWide(FormatNumber(width, decimals, thousands, x, fill, decimal)));
}

constexpr TMelloType I = mtInteger, R = mtFloat, S = mtString, T = mtTimeStamp;

// The search takes the first match, so a pair of group and number must occur once. Adding a row is
// what makes a routine evaluable in SQL. A body may read as many arguments as its row has
// parameters, because Prepare pads the call, and it sees no NULL, because Evaluate returns before
// calling it.
const TSqlRoutine kRoutines[] = {
    {200, 1, {T}, I, IntegerOfStamp<RoutineDay>},
    {200, 2, {T}, I, IntegerOfStamp<RoutineMonth>},
    {200, 3, {T}, I, IntegerOfStamp<RoutineYear>},
    {200, 4, {T, I}, S, TimeText<RoutineTimeStr>},
    {200, 5, {T}, S, TextOfStamp<RoutineDateStr>},
    {200, 6, {T}, S, TextOfStamp<RoutineDayOfWeek>},
    {200, 7, {T}, I, IntegerOfStamp<RoutineWeek>},
    {200, 8, {T, I}, S, TimeText<RoutineDateTimeStr>},
    {200, 9, {S}, T, [](const TRoutineArgs& a, TCvdVariant& v) {
       RoutineDateTimeVal(a.Solver(), a.Text(0), v);
     }},
    {200, 10, {T}, I, IntegerOfStamp<RoutineHour>},
    {200, 11, {T}, I, IntegerOfStamp<RoutineMinute>},
    {200, 12, {T}, I, IntegerOfStamp<RoutineSecond>},
    {200, 13, {T}, I, IntegerOfStamp<RoutineMillisecond>},
    {200, 15, {mtDate, mtTime}, T, [](const TRoutineArgs& a, TCvdVariant& v) {
       TCvdTimeStamp ts;
       // Reads the day number and the ticks straight from the values, without the converting
       // Stamp, so it depends on Prepare having brought the arguments to Date and Time. The output
       // is the middle parameter.
       DayAndTicksToTimeStamp(a.Value(0).AsDayNumber(), ts, a.Value(1).AsTicks());
       SetVariantTimeStamp(v, ts);
     }},
    {200, 16, {T}, I, IntegerOfStamp<RoutineWeekDayNo>},
    {200, 17, {I, I, I}, mtDate, [](const TRoutineArgs& a, TCvdVariant& v) {
       RoutineMakeDate(a.Solver(), a.Integer(0), a.Integer(1), a.Integer(2), v);
     }},
    {200, 18, {I, I, I, I}, mtTime, [](const TRoutineArgs& a, TCvdVariant& v) {
       RoutineMakeTime(a.Solver(), a.Integer(0), a.Integer(1), a.Integer(2), a.Integer(3), v);
     }},
    {200, 19, {I, I, I, I, I, I, I}, T, [](const TRoutineArgs& a, TCvdVariant& v) {
       RoutineMakeDateTime(a.Solver(), a.Integer(0), a.Integer(1), a.Integer(2), a.Integer(3),
                           a.Integer(4), a.Integer(5), a.Integer(6), v);
     }},
    {201, 3, {S}, S, TextOfText<RoutineUpper>},
    {201, 5, {S}, I, IntegerOfText<RoutineLength>},
    {201, 9, {S}, I, IntegerOfText<RoutineAsc>},
    {201, 46, {S}, S, TextOfText<RoutineLower>},
    {201, 47, {S}, R, [](const TRoutineArgs& a, TCvdVariant& v) {
       RoutineRealVal(a.Solver(), a.Text(0), v);
     }},
    {202, 1, {R}, R, [](const TRoutineArgs& a, TCvdVariant& v) {
       SetReal(v, RoutineAbs(a.Real(0)));
     }},
    {202, 4, {I}, I, [](const TRoutineArgs& a, TCvdVariant& v) {
       SetInteger(v, RoutineRandom(a.Integer(0)));
     }},
    {202, 10, {I}, S, TextOfInteger<RoutineChr>},
    {202, 11, {I}, S, TextOfInteger<RoutineDigitStr>},
    {kRoutineGroupTable, kRoutineCurrentRecordId, {I}, I, nullptr},  // evaluated by the node
    {206, 1, {S, S}, I, [](const TRoutineArgs& a, TCvdVariant& v) {
       SetInteger(v, RoutinePos(a.Text(0), a.Text(1)));
     }},
    {206, 2, {S, S}, I, [](const TRoutineArgs& a, TCvdVariant& v) {
       SetInteger(v, RoutineScan(a.Text(0), a.Text(1)));
     }},
    {206, 15, {S, S}, S, [](const TRoutineArgs& a, TCvdVariant& v) {
       SetText(v, RoutineLTrim(a.Text(0), a.Text(1)));
     }},
    {206, 16, {S, S}, S, [](const TRoutineArgs& a, TCvdVariant& v) {
       SetText(v, RoutineRTrim(a.Text(0), a.Text(1)));
     }},
    {207, 22, {R, I}, R, [](const TRoutineArgs& a, TCvdVariant& v) {
       SetReal(v, RoutineRound(a.Real(0), a.Integer(1)));
     }},
    {207, 27, {S, I}, S, [](const TRoutineArgs& a, TCvdVariant& v) {
       SetText(v, RoutineNTimes(a.Text(0), a.Integer(1)));
     }},
    {207, 28, {S, S, S}, S, [](const TRoutineArgs& a, TCvdVariant& v) {
       SetText(v, RoutineExchange(a.Text(0), a.Text(1), a.Text(2)));
     }},
    {207, 30, {R, I, I, S, S, S}, S, StrOf},
    {207, 33, {}, mtDate, [](const TRoutineArgs&, TCvdVariant& v) { RoutineToday(v); }},
    {207, 34, {}, mtTime, [](const TRoutineArgs&, TCvdVariant& v) { RoutineNow(v); }},
    {207, 35, {S, I}, S, [](const TRoutineArgs& a, TCvdVariant& v) {
       SetText(v, RoutineLeftStr(a.Text(0), a.Integer(1)));
     }},
    {207, 36, {S, I}, S, [](const TRoutineArgs& a, TCvdVariant& v) {
       SetText(v, RoutineRightStr(a.Text(0), a.Integer(1)));
     }},
    {207, 73, {S, S, I}, S, [](const TRoutineArgs& a, TCvdVariant& v) {
       SetText(v, RoutineFillStr(a.Text(0), a.Text(1), a.Integer(2)));
     }},
    {207, 88, {I, I}, S, [](const TRoutineArgs& a, TCvdVariant& v) {
       SetText(v, RoutineHexStr(a.Integer(0), a.Integer(1)));
     }},
    {207, 90, {}, S, [](const TRoutineArgs& a, TCvdVariant& v) {
       SetText(v, RoutineNewGuid(a.Solver()));
     }},
};

// The result points into the static table and stays valid; null means SQL does not evaluate the
// routine.
const TSqlRoutine* FindRoutineEntry(uint8_t group, uint8_t number) {
  for (const TSqlRoutine& r : kRoutines) {
    if (r.Group == group && r.Number == number) return &r;
  }
  return nullptr;
}

std::u16string LanguageTypeName(TMelloType type) {
  std::u16string name;
  MelloTypeName(type, name, nullptr);
  return name;
}

// Declared noreturn because callers use the table entry right after the null check. The user sees
// the same error code as for an unknown identifier, with the routine's name.
[[noreturn]] void RaiseNotEvaluable(const TCvdCoreFunction& f) {
  RaiseSql(kErrUnknownIdentifier, f.RoutineName());
}

}  // namespace

// Succeeds for routines SQL cannot evaluate too; IsSqlEvaluableRoutine tells those apart. The
// outputs count only on true: group and number may already be overwritten when a later test fails.
bool FindSqlRoutine(std::u16string_view name, uint8_t& group, uint8_t& number, int& minimum,
                    int& maximum) {
  const std::string narrow = os::WideToAnsi(name);
  // Only names the table can hold: a text that does not survive the code
  // page is no routine's name.
  if (os::AnsiToWide(narrow) != name) return false;
  if (!FindResWord(narrow, group, number)) return false;
  // The word table also holds words outside the routine groups, so finding the name is not enough.
  if (group < kFirstRoutineGroup || group > kLastRoutineGroup) return false;
  // Takes number before group, the reverse of FindResWord. Both are uint8_t, so a swap would
  // compile without complaint; ResWordName has the same order.
  const int index = IndexOfResWord(number, group);
  if (index < 1 || ResWordKind(index) == 2) return false;
  minimum = MinParamCount(index);
  maximum = CountSignatureParams(index);
  return true;
}

// Also true for CurrentRecordId, whose row has no body.
bool IsSqlEvaluableRoutine(uint8_t group, uint8_t number) {
  return FindRoutineEntry(group, number) != nullptr;
}

// Leaves both outputs untouched when it returns false.
bool SqlRoutineSignature(uint8_t group, uint8_t number, std::vector<TMelloType>& parameters,
                         TMelloType& result) {
  const TSqlRoutine* routine = FindRoutineEntry(group, number);
  if (routine == nullptr) return false;
  parameters.assign(routine->Parameters);
  result = routine->Result;
  return true;
}

bool TCvdCoreFunction::IsDeterministic() const {
  // The two exceptions are the random number (202, 4) and the new GUID (207, 90), which can differ
  // from call to call with equal arguments.
  return !(Group == 202 && Number == 4) && !(Group == 207 && Number == 90);
}

bool TCvdCoreFunction::IsConstant() const { return TCvdFunction::IsConstant(); }

std::u16string TCvdCoreFunction::RoutineName() const {
  // This name replaces the word table's wherever the call is written or reported, since SQL text,
  // translation and errors all come through here.
  if (Group == 201 && Number == 9) return u"ASCII";
  return os::AnsiToWide(ResWordName(Number, Group));
}

std::unique_ptr<TCvdFunction> TCvdCoreFunction::Clone() const {
  return std::make_unique<TCvdCoreFunction>(*this);
}

// Compares what was written, not what Prepare resolved: RelationHandle is left out, while
// TableName follows the SQL rules for equal names.
bool TCvdCoreFunction::Equals(const TCvdFunction& other) const {
  const auto* o = dynamic_cast<const TCvdCoreFunction*>(&other);
  return o != nullptr && o->Group == Group && o->Number == Number &&
         SqlNamesEqual(o->TableName, TableName) && ArgumentsEqual(other);
}

void TCvdCoreFunction::WriteArguments(std::u16string& text, bool native) const {
  // A call without arguments is written as the bare name, with no empty parentheses.
  if (Arguments.empty()) return;
  text += u"(";
  for (size_t i = 0; i < Arguments.size(); ++i) {
    if (i > 0) text += u", ";
    text += native ? ArgNative(i) : ArgSql(i);
  }
  text += u")";
}

void TCvdCoreFunction::GetSqlText(std::u16string& text) const {
  text += RoutineName();
  if (Group == kRoutineGroupTable && Number == kRoutineCurrentRecordId) {
    // The table is kept as a name outside Arguments, so WriteArguments would not write it.
    text += u"(" + SqlQuotedName(TableName) + u")";
    return;
  }
  WriteArguments(text, false);
}

void TCvdCoreFunction::Translate(std::u16string& text) const {
  // Unlike GetSqlText, which writes any routine, translation refuses one that has no table row.
  if (!IsSqlEvaluableRoutine(Group, Number)) RaiseNotEvaluable(*this);
  text += RoutineName();
  if (Group == kRoutineGroupTable && Number == kRoutineCurrentRecordId) {
    // The name goes out unquoted here, so a parenthesis, comma or quote in it would change how the
    // text reads. A table named «Orders(2)» is therefore refused.
    if (TableName.find_first_of(u"(),'\"") != std::u16string::npos) RaiseNotEvaluable(*this);
    text += u"(" + TableName + u")";
    return;
  }
  WriteArguments(text, true);
}

// Works in a fixed order: pad the omitted arguments, run the base Prepare over all of them, then
// compare each argument's type with the signature and convert, retype or refuse.
void TCvdCoreFunction::Prepare(TCvdDbContext& context, uint8_t options,
                               const TCvdOuterReferenceResolver* resolver) {
  // Only the address is kept, and Evaluate goes through it to the session, so the context must
  // outlive the evaluations.
  context_ = &context;
  const TSqlRoutine* routine = FindRoutineEntry(Group, Number);
  if (routine == nullptr || routine->Body == nullptr) {
    // CurrentRecordId, and routines SQL does not evaluate (refused when
    // evaluated, as the parser accepts every routine).
    TCvdFunction::Prepare(context, options, resolver);
    if (routine != nullptr) {
      ResultType = static_cast<int8_t>(ctLongInt);
      TCvdSessionContext* session = context.Session();
      // Without a session the handle is 0, which ends in the same unknown-identifier error as a
      // table that is not found.
      const int16_t handle =
          session != nullptr ? session->FindRelation(os::WideToAnsi(TableName)) : int16_t{0};
      if (handle < 1) RaiseSql(kErrUnknownIdentifier, TableName);
      RelationHandle = static_cast<uint16_t>(handle);
    }
    return;
  }
  const std::vector<TMelloType> parameters(routine->Parameters);
  // Omitted trailing arguments become literals holding their type's default. A call of (207, 30)
  // with two arguments gets four more: one integer and three texts. A second Prepare finds the
  // list full and adds nothing.
  for (size_t i = Arguments.size(); i < parameters.size(); ++i) {
    TCvdVariant def;
    SetVariantDefault(def, parameters[i]);
    std::string s;
    VariantToString(def, s);
    Arguments.push_back(std::make_unique<TCvdExpression>(TCvdSimpleFactor::MakeLiteral(
        os::AnsiToWide(s), static_cast<int8_t>(MelloTypeToColumnType(parameters[i])))));
  }
  // Must follow the padding, so that the new literals are prepared too, and precede the loop,
  // which reads the arguments' types and the solver.
  TCvdFunction::Prepare(context, options, resolver);
  ResultType = static_cast<int8_t>(MelloTypeToColumnType(routine->Result));
  for (size_t i = 0; i < Arguments.size() && i < parameters.size(); ++i) {
    TCvdExpression& argument = *Arguments[i];
    const TMelloType wanted = parameters[i];
    // Str shows an Enum column's value by its name.
    if (Group == 207 && Number == 30 && i == 0 && argument.IsSingleColumn() &&
        argument.Type == ctEnum) {
      // Converting to the wanted Float would hide the Enum type StrOf looks for. This covers a
      // bare column only; an Enum inside a larger expression is checked like any other argument.
      continue;
    }
    const TMelloType given = SqlValueClass(argument.Type);
    if (given == wanted) continue;
    // An argument of undetermined type simply takes the wanted one. An empty class is never
    // offered to the solver, so it ends as a retyped literal or as an error.
    if (argument.Type == kSqlTypeUndetermined ||
        (given != mtEmpty && Solver->IsAssignable(wanted, given, Solver->StrictTypes()))) {
      argument.SetType(wanted);
      continue;
    }
    // Reached only when the solver refuses the assignment. A literal still gets a chance: it is
    // given the wanted type and prepared again, since the change was made on the factor beneath
    // the expression.
    if (argument.IsSingleLiteral()) {
      TCvdFactor& literal = *argument.SingleFactor();
      literal.Type = static_cast<int8_t>(MelloTypeToColumnType(wanted));
      argument.Prepare(context, options, resolver);
      continue;
    }
    // The message shows the type given, then the type wanted.
    RaiseSql(kErrTypeMismatch, LanguageTypeName(given) + u"->" + LanguageTypeName(wanted));
  }
}

void TCvdCoreFunction::Evaluate(TCvdVariant& value, uint16_t& level) {
  const TSqlRoutine* routine = FindRoutineEntry(Group, Number);
  // Routines without a row pass the parser and Prepare, so this is where their evaluation is
  // refused.
  if (routine == nullptr) RaiseNotEvaluable(*this);
  TCvdSqlArguments args;
  // On a NULL argument the value is already NULL and no kernel runs.
  if (!EvaluateArguments(args, value, level)) return;
  if (Solver == nullptr) RaiseSql(kErrInternal, u"SQL routine call evaluated before Prepare");
  if (routine->Body == nullptr) {
    // CurrentRecordId: the table's next auto-number minus 1.
    TCvdSessionContext* session = context_ != nullptr ? context_->Session() : nullptr;
    // The handle comes from Prepare but the relation is fetched anew at each evaluation, so one
    // that can no longer be found raises an error here.
    TCvdRelation* relation = session != nullptr ? session->RelationOf(RelationHandle) : nullptr;
    if (relation == nullptr) RaiseSql(kErrUnknownIdentifier, TableName);
    // Widened to 64 bits before subtracting, so a counter of 0 gives -1 and is lifted to 0 instead
    // of wrapping. A next number of 8 gives 7, and 1 gives 0.
    SetVariantInteger(value, false, std::max<int64_t>(int64_t{relation->GetNextAutoInc()} - 1, 0));
    return;
  }
  // Stays open past the body, until the kernel's error has been read from the solver.
  TCvdCoreSolver::TKernelScope scope(*Solver);
  // The kernel writes to a local, so a failed call raises before its result can reach the caller's
  // value.
  TCvdVariant result;
  routine->Body(TRoutineArgs(*this, args, *Solver), result);
  if (Solver->Error() > 0) RaiseSql(Solver->Error(), Solver->ErrorText());
  // A kernel may leave the result empty; SQL expressions get NULL instead.
  if (VariantIsEmpty(result)) SetVariantNull(result);
  value = result;
}

}  // namespace cvd
