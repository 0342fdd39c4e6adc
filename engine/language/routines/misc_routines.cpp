// The dispatcher of the miscellaneous group, divided as the routines are:
// the outside parties' registration, argument helpers, values and objects,
// strings, numbers and bits, arrays, session and tables, memo and blob
// columns, program text, the in-memory text and the clipboard, the print
// position and the clock, and the dispatch itself.
#include "engine/language/routines/misc_routines.h"

#include <mutex>
#include <string>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/stack_budget.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/session/text_chunks.h"
#include "engine/foundation/text/text_forms.h"
#include "engine/language/interpreter/calls.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/interpreter_helpers.h"
#include "engine/language/io/mello_file.h"
#include "engine/language/io/ram_text.h"
#include "engine/language/routines/blob_kernels.h"
#include "engine/language/routines/misc_kernels.h"
#include "engine/language/routines/routine_support.h"
#include "engine/language/routines/table_kernels.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/values/mello_types.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/value_types.h"
#include "engine/storage/relation/session_context.h"
#include "engine/storage/relation/stored_table.h"
#include "engine/storage/tablefile/blob_kind.h"
#include "engine/language/io/session_texts.h"
#include "platform/os/text_codec.h"

namespace cvd {

using routines::kArgsNext;
using routines::kArgsOpen;
using routines::SetInteger;
using routines::SetReal;
using routines::SetText;

namespace {

// ---- argument helpers -------------------------------------------------------------------

// The routine codes of the group, from the word table where it names the
// routine.
enum : uint8_t {
  // These values serve as case labels in the dispatch, so RoutineCode has to be evaluated while
  // compiling, and two names with the same code in one switch would not compile. The codes written
  // as plain numbers are matched by number alone.
  kHigh = RoutineCode(TCvdCodeKind::kMiscRoutine, "High"), kNote = RoutineCode(TCvdCodeKind::kMiscRoutine, "Note"), kReadMemo = RoutineCode(TCvdCodeKind::kMiscRoutine, "ReadMemo"), kCopyMemo = RoutineCode(TCvdCodeKind::kMiscRoutine, "CopyMemo"), kCopyBlob = RoutineCode(TCvdCodeKind::kMiscRoutine, "CopyBlob"), kClearBlob = RoutineCode(TCvdCodeKind::kMiscRoutine, "ClearBlob"),
  kFileNo = RoutineCode(TCvdCodeKind::kMiscRoutine, "FileNo"), kTestBit = RoutineCode(TCvdCodeKind::kMiscRoutine, "TestBit"), kMaxFile = RoutineCode(TCvdCodeKind::kMiscRoutine, "MaxFile"), kFindTable = RoutineCode(TCvdCodeKind::kMiscRoutine, "FindTable"), kStrSort = RoutineCode(TCvdCodeKind::kMiscRoutine, "StrSort"), kRound = RoutineCode(TCvdCodeKind::kMiscRoutine, "Round"),
  kMemAvail = 24, kUserNo = RoutineCode(TCvdCodeKind::kMiscRoutine, "UserNo"), kCalc = RoutineCode(TCvdCodeKind::kMiscRoutine, "Calc"), kNTimes = RoutineCode(TCvdCodeKind::kMiscRoutine, "NTimes"), kExchange = RoutineCode(TCvdCodeKind::kMiscRoutine, "Exchange"), kGotoXY = RoutineCode(TCvdCodeKind::kMiscRoutine, "GotoXY"),
  kStr = RoutineCode(TCvdCodeKind::kMiscRoutine, "Str"), kHalt = RoutineCode(TCvdCodeKind::kMiscRoutine, "Halt"), kToday = RoutineCode(TCvdCodeKind::kMiscRoutine, "Today"), kNow = RoutineCode(TCvdCodeKind::kMiscRoutine, "Now"), kLeftStr = RoutineCode(TCvdCodeKind::kMiscRoutine, "LeftStr"), kRightStr = RoutineCode(TCvdCodeKind::kMiscRoutine, "RightStr"),
  kPlaySound = RoutineCode(TCvdCodeKind::kMiscRoutine, "PlaySound"), kLinkBlob = RoutineCode(TCvdCodeKind::kMiscRoutine, "LinkBlob"), kWhereX = RoutineCode(TCvdCodeKind::kMiscRoutine, "WhereX"), kWhereY = RoutineCode(TCvdCodeKind::kMiscRoutine, "WhereY"), kFSum = RoutineCode(TCvdCodeKind::kMiscRoutine, "FSum"), kRedim = RoutineCode(TCvdCodeKind::kMiscRoutine, "Redim"),
  kInArray = RoutineCode(TCvdCodeKind::kMiscRoutine, "InArray"), kMarkRel = RoutineCode(TCvdCodeKind::kMiscRoutine, "MarkRel"), kRelIndex = RoutineCode(TCvdCodeKind::kMiscRoutine, "RelIndex"), kClrArray = RoutineCode(TCvdCodeKind::kMiscRoutine, "ClrArray"), kNetId = RoutineCode(TCvdCodeKind::kMiscRoutine, "NetId"), kExecProg = RoutineCode(TCvdCodeKind::kMiscRoutine, "ExecProg"),
  kPrivDir = RoutineCode(TCvdCodeKind::kMiscRoutine, "PrivDir"), kNHandles = RoutineCode(TCvdCodeKind::kMiscRoutine, "NHandles"), kMemoStr = RoutineCode(TCvdCodeKind::kMiscRoutine, "MemoStr"), kMemoNothing = 58, kMemo2Html = RoutineCode(TCvdCodeKind::kMiscRoutine, "Memo2Html"),
  kText2Clip = RoutineCode(TCvdCodeKind::kMiscRoutine, "Text2Clip"), kClip2Text = RoutineCode(TCvdCodeKind::kMiscRoutine, "Clip2Text"), kMemoLen = RoutineCode(TCvdCodeKind::kMiscRoutine, "MemoLen"), kEmbedBlob = RoutineCode(TCvdCodeKind::kMiscRoutine, "EmbedBlob"), kBlobSize = RoutineCode(TCvdCodeKind::kMiscRoutine, "BlobSize"),
  kBitAnd = RoutineCode(TCvdCodeKind::kMiscRoutine, "BitAnd"), kBitAndNot = RoutineCode(TCvdCodeKind::kMiscRoutine, "BitAndNot"), kBitOr = RoutineCode(TCvdCodeKind::kMiscRoutine, "BitOr"), kNote2 = 72, kFillStr = RoutineCode(TCvdCodeKind::kMiscRoutine, "FillStr"), kSubst = RoutineCode(TCvdCodeKind::kMiscRoutine, "Subst"),
  kToHtml = RoutineCode(TCvdCodeKind::kMiscRoutine, "ToHtml"), kSaveBits = 76, kRestoreBits = 77, kCountBits = 78, kGetLinkedFile = RoutineCode(TCvdCodeKind::kMiscRoutine, "GetLinkedFile"),
  kDbfToDat = RoutineCode(TCvdCodeKind::kMiscRoutine, "DbfToDat"), kCreateObject = RoutineCode(TCvdCodeKind::kMiscRoutine, "CreateObject"), kCreateOleObject = RoutineCode(TCvdCodeKind::kMiscRoutine, "CreateOleObject"), kBitNot = RoutineCode(TCvdCodeKind::kMiscRoutine, "BitNot"), kBitXor = RoutineCode(TCvdCodeKind::kMiscRoutine, "BitXor"),
  kBitShl = RoutineCode(TCvdCodeKind::kMiscRoutine, "BitShl"), kBitShr = RoutineCode(TCvdCodeKind::kMiscRoutine, "BitShr"), kHexStr = RoutineCode(TCvdCodeKind::kMiscRoutine, "HexStr"), kIsUndef = RoutineCode(TCvdCodeKind::kMiscRoutine, "IsUndef"), kNewGuid = RoutineCode(TCvdCodeKind::kMiscRoutine, "NewGuid"), kAssigned = RoutineCode(TCvdCodeKind::kMiscRoutine, "Assigned"),
};

using TSolver = TCvdCoreSolver;

// The type's name as the mismatch errors below show it, on either side of the arrow.
std::u16string TypeName(TSolver& s, TMelloType type) {
  std::u16string name;
  s.MelloTypeName(type, name);
  return name;
}

// An array element without index brackets at the position.
bool AtWholeArray(TSolver& s) {
  const std::string_view code = s.Code();
  const size_t p = s.Position();
  // Nothing is consumed here; callers use the answer to choose how to read the argument. The
  // length test comes first so that the look at p + 3 stays inside the code.
  if (!s.PeekCode(TCvdCodeKind::kArrayVariable) || p + 3 > code.size()) return false;
  // An array element that ends the code exactly counts as whole, since no bracket can follow it.
  return p + 3 == code.size() || code[p + 3] != '[';
}

// Sep, then a whole array: its number as the code names it. Error 51 when
// none stands there.
bool ReadArray(TSolver& s, uint8_t sep, uint16_t& number) {
  // Sep 0 means the caller has already taken the bracket in front of the array, as BitOperation
  // and ExecProg do before they look at the argument.
  if (sep != 0 && !s.Expect(sep)) return false;
  if (!AtWholeArray(s)) {
    s.Fail(kErrArrayExpected);
    return false;
  }
  s.SetPosition(s.Position() + 1);
  number = s.ReadCodeWord();
  (void)s.ReadCodeByte();
  // The error field also carries results as negative numbers (see BitArraySlot), so a value above
  // 0 is what counts as failure.
  return s.Error() <= 0;
}

// '(' and a column element read in place: its handle and column. A column
// of another type than the routine takes (or no column) is error Wrong.
bool ReadColumn(TSolver& s, uint16_t& handle, uint16_t& column, std::initializer_list<int> types,
                int16_t wrong) {
  if (!s.Expect(kArgsOpen)) return false;
  // The column is identified, not evaluated: the caller gets handle and column number and reads or
  // writes the field itself. The position has moved past the column afterwards, even when the type
  // is then refused.
  const int16_t type = s.ColumnAtPosition(true, handle, column);
  for (const int t : types) {
    if (type == t) return true;
  }
  s.Fail(wrong);
  return false;
}

bool MemoColumnOpen(TSolver& s, uint16_t& handle, uint16_t& column) {
  return ReadColumn(s, handle, column, {ctMemo, ctWideMemo}, kErrMemoExpected);
}

bool Close(TSolver& s) { return s.ExpectCloseBracket(); }

// ---- values and objects -------------------------------------------------------------------

void Assigned(TSolver& s, TCvdVariant& value) {
  TCvdVariant v;
  if (!s.Expect(kArgsOpen) || !s.EvaluatePart(v) || !Close(s)) return;
  const TMelloType type = v.ValueType();
  // Settled before the type tests, so an empty or NULL value answers 0 without the mismatch error
  // below.
  if (VariantIsEmpty(v) || VariantIsNull(v)) return SetInteger(value, 0);
  // An object variable can hold the right type and still refer to nothing; id 0 marks that, as a
  // null interface does for automation objects.
  if (IsObjectType(type)) return SetInteger(value, v.ObjectId() != 0 ? 1 : 0);
  if (type == mtOleObject) return SetInteger(value, v.Disp() != nullptr ? 1 : 0);
  SetInteger(value, 0);
  // A value that is no object already has its answer 0. The error is added while executing or
  // under strict typing; a check with loose typing lets it pass.
  if (s.Executing() || s.StrictTypes()) s.Fail(kErrTypeMismatch, TypeName(s, type) + u"->Object");
}

void IsUndef(TSolver& s, TCvdVariant& value) {
  TCvdVariant v;
  // The argument is optional: without an opening bracket v is tested just as it was constructed.
  if (s.AcceptCode(kArgsOpen)) {
    if (!s.EvaluatePart(v) || !Close(s)) return;
  }
  SetInteger(value, VariantIsNull(v) ? 1 : 0);
}

void CreateObject(TSolver& s, TCvdVariant& value) {
  std::u16string name;
  if (!routines::ReadSoleString(s, name)) return;
  const TMelloType classId = s.Objects().FindClassByName(os::WideToAnsi(name));
  // Class id 0 means the name is not known. There is no Executing test in this routine, so lookup
  // and creation also run when the compiler probes the call.
  if (classId == 0) return s.Fail(kErrUnknownClass, name);
  SetVariantObject(value, classId, s.Objects().CreateObject(classId), false);
}

void CreateOleObject(TSolver& s, TCvdVariant& value) {
  std::u16string name;
  if (!routines::ReadSoleString(s, name)) return;
  // The probe learns the result type from an empty object reference, without the factory being
  // called.
  if (!s.Executing()) return SetVariantOleObject(value, nullptr, false);
  ICvdAutomationFactory* factory = s.Registry().AutomationFactory();
  ICvdAutomationObject* object = nullptr;
  // The factory belongs to an outside party and may throw anything. Whatever it throws becomes a
  // failure of the solver here, so that no exception passes through the interpreter.
  try {
    if (factory != nullptr) object = factory->Create(name);
  } catch (...) {
    const TCvdFailure failure = CurrentFailure();
    return s.Fail(failure.Code, os::AnsiToWide(failure.Argument));
  }
  // Reached with null both when no factory is registered and when the factory does not know the
  // name; the caller sees the same error for the two.
  if (object == nullptr) return s.Fail(kErrUnknownClass, name);
  SetVariantOleObject(value, object, false);
  // The value holds its own reference now; the factory's is given back.
  object->Release();
}

// ---- strings --------------------------------------------------------------------------------

void TwoArgumentText(TSolver& s, uint8_t code, TCvdVariant& value) {
  std::u16string text;
  int64_t count = 0;
  // In these reads the value before the last is the default and the last tells whether the
  // argument must be present. Each read also takes the separator in front of its argument, so
  // their order is the order of the call.
  if (!s.ReadStringArg(text, kArgsOpen, {}, true) || !s.ReadIntegerArg(count, kArgsNext, 0, true) ||
      !Close(s))
    return;
  switch (code) {
    case kNTimes: return SetText(value, RoutineNTimes(text, count));
    case kLeftStr: return SetText(value, RoutineLeftStr(text, count));
    // Stands for RightStr, the one remaining code the dispatch sends here.
    default: return SetText(value, RoutineRightStr(text, count));
  }
}

void Exchange(TSolver& s, TCvdVariant& value) {
  std::u16string text, oldText, newText;
  if (!s.ReadStringArg(text, kArgsOpen, {}, true) ||
      !s.ReadStringArg(oldText, kArgsNext, {}, true) ||
      !s.ReadStringArg(newText, kArgsNext, {}, true) || !Close(s))
    return;
  SetText(value, RoutineExchange(text, oldText, newText));
}

void FillStr(TSolver& s, TCvdVariant& value) {
  std::u16string text, fill;
  int64_t length = 0;
  // Fill and length may be left out. With the text alone Fill is empty and the text comes back
  // unchanged; with a Fill but no length the length is 0 and the result is empty.
  if (!s.ReadStringArg(text, kArgsOpen, {}, true) || !s.ReadStringArg(fill, kArgsNext, {}, false) ||
      !s.ReadIntegerArg(length, kArgsNext, 0, false) || !Close(s))
    return;
  SetText(value, RoutineFillStr(text, fill, length));
}

void Str(TSolver& s, TCvdVariant& value) {
  if (!s.Expect(kArgsOpen)) return;
  // An Enum column standing alone shows its value's name: where a lone
  // column element would end tells whether the argument is just that.
  uint16_t handle = 0, column = 0;
  // The position is noted, a column is tried, its end is remembered, and the position is put back
  // so that the argument can be evaluated normally.
  const size_t start = s.Position();
  const bool isEnum = s.ColumnAtPosition(true, handle, column) == ctEnum;
  const size_t columnEnd = s.Position();
  s.SetPosition(start);
  TCvdVariant number;
  if (!s.EvaluatePart(number)) return;
  // Evaluation that stops where the lone column ended proves nothing followed it. For an Enum
  // column Kind, Str(Kind) shows the name, while in Str(Kind + 1) evaluation ends later, the
  // handle is cleared and the number is formatted.
  if (!isEnum || s.Position() != columnEnd) handle = column = 0;
  TCvdNumberForm form;
  // The decimal character defaults to the session's own separator and replaces the comma preset in
  // TCvdNumberForm.
  const char16_t separator = os::AnsiToWide(std::string(1, s.Services().Separator))[0];
  // The formatting arguments are read for an Enum column too, although its name ignores them;
  // skipping them would leave the code position short of the closing bracket.
  if (!s.ReadIntegerArg(form.Width, kArgsNext, 1, false) ||
      !s.ReadIntegerArg(form.Precision, kArgsNext, 0, false) ||
      !s.ReadCharArg(form.ThousandSeparator, kArgsNext, 0, false) ||
      !s.ReadCharArg(form.FillChar, kArgsNext, u' ', false) ||
      !s.ReadCharArg(form.DecimalChar, kArgsNext, separator, false) || !Close(s))
    return;
  RoutineStr(s, number, form, handle, column, value);
}

void HexStr(TSolver& s, TCvdVariant& value) {
  int64_t number = 0, digits = 0;
  // Without the second argument there is no padding: HexStr(255) is "FF", HexStr(255, 4) is
  // "00FF".
  if (!s.ReadIntegerArg(number, kArgsOpen, 0, true) ||
      !s.ReadIntegerArg(digits, kArgsNext, 0, false) || !Close(s))
    return;
  SetText(value, RoutineHexStr(number, digits));
}

void ToHtml(TSolver& s, TCvdVariant& value) {
  std::u16string text, keep;
  if (!s.ReadStringArg(text, kArgsOpen, {}, true) || !s.ReadStringArg(keep, kArgsNext, {}, false) ||
      !Close(s))
    return;
  // The encoding changes text in place; keep is handed on as the caller gave it and is empty when
  // left out.
  HtmlEncodeW(text, keep);
  SetText(value, text);
}

// Note keeps retained text 1; code 72 retained text 2, which a read also
// discards.
void Note(TSolver& s, uint8_t code, TCvdVariant& value) {
  // A reference to the solver's own text, so the assignment and the clearing below change what the
  // next call finds.
  std::u16string& retained = s.RetainedText(code == kNote ? 0 : 1);
  std::u16string text;
  if (s.ReadStringArg(text, kArgsOpen, {}, true) && Close(s)) {
    // Just the first 255 characters are kept while the answer is the full text: of 300 characters,
    // 300 are returned now and 255 by a later read. A pure check stores nothing.
    if (!s.CheckOnly()) retained = text.substr(0, 255);
    return SetText(value, text);
  }
  // Without a usable text argument the call is a read of the retained text, so the error left by
  // trying to read the argument is dropped.
  s.SetError(0);
  SetText(value, s.CheckOnly() ? std::u16string() : retained);
  // The clearing comes after the text has been handed to value; the other way round the read would
  // return nothing.
  if (code == kNote2) retained.clear();
}

// ---- numbers and bits -----------------------------------------------------------------------

void Round(TSolver& s, TCvdVariant& value) {
  double x = 0;
  int64_t precision = 0;
  if (!s.ReadRealArg(x, kArgsOpen, 0, true) || !s.ReadIntegerArg(precision, kArgsNext, 0, false) ||
      !Close(s))
    return;
  const double rounded = RoutineRound(x, precision);
  // The precision also decides the result type: Round(2.25, 1) is a Real, Round(2.25) the Integer
  // 2.
  if (precision > 0) return SetReal(value, rounded);
  // 2^63 is the first double beyond the Integer range.
  if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) {
    // The condition is written as a negated range so that NaN, for which each comparison is false,
    // ends here as well. Casting such a value to Integer would be undefined. The lower limit -2^63
    // itself still fits.
    return s.Fail(kErrOutOfRange);
  }
  SetInteger(value, static_cast<int64_t>(rounded));
}

void TestBit(TSolver& s, TCvdVariant& value) {
  int64_t number = 0, bit = 0;
  if (!s.ReadIntegerArg(number, kArgsOpen, 0, true) || !s.ReadIntegerArg(bit, kArgsNext, 0, true) ||
      !Close(s))
    return;
  const auto low = static_cast<uint32_t>(static_cast<uint64_t>(number));
  // The bit number is taken modulo 32: for 5, bit 2 gives 1 and bit 1 gives 0, and bit 34 is bit 2
  // again.
  SetInteger(value, (low >> (bit & 31)) & 1);
}

// Translates the routine code into the operation letter BitArrayOperation takes, for both its
// two-array form and its form with one array and a number.
char BitLetter(uint8_t code) {
  switch (code) {
    case kBitAnd: return 'D';
    case kBitAndNot: return 'F';
    case kBitOr: return 'G';
    case kSaveBits: return 'L';
    case kRestoreBits: return 'M';
    // Stands for kCountBits, the one other code the two callers pass.
    default: return 'N';
  }
}

void BitOperation(TSolver& s, uint8_t code, TCvdVariant& value) {
  if (!s.Expect(kArgsOpen)) return;
  // The first argument decides the form: a whole array means the operation works on two Bit
  // arrays, anything else that it works on two Integers.
  if (AtWholeArray(s)) {
    uint16_t a = 0, b = 0;
    if (!ReadArray(s, 0, a) || !ReadArray(s, kArgsNext, b) || !Close(s)) return;
    SetInteger(value, 0);
    // A probe has by now checked both arguments and has its Integer result; the arrays stay
    // untouched.
    if (!s.Executing()) return;
    const int32_t r = s.BitArrayOperation(BitLetter(code), a, b);
    // A failure comes back negative and is stored as a positive code. Other results are not
    // reported, and the routine's value stays 0.
    if (r < 0) s.SetError(static_cast<int16_t>(-r));
    return;
  }
  int64_t o1 = 0, o2 = 0;
  // Steps back onto the opening bracket, which ReadIntegerArg expects to take itself.
  s.SetPosition(s.Position() - 1);
  if (!s.ReadIntegerArg(o1, kArgsOpen, 0, true) || !s.ReadIntegerArg(o2, kArgsNext, 0, true) ||
      !Close(s))
    return;
  const auto u1 = static_cast<uint64_t>(o1), u2 = static_cast<uint64_t>(o2);
  // All 64 bits take part. With 12 and 10, BitAnd gives 8, BitAndNot 4 and BitOr 14.
  const uint64_t r = code == kBitAnd ? u1 & u2 : code == kBitAndNot ? u1 & ~u2 : u1 | u2;
  SetInteger(value, static_cast<int64_t>(r));
}

void BitUnary(TSolver& s, uint8_t code, TCvdVariant& value) {
  // The preset 1 is the shift count when the second argument is left out. BitXor demands its
  // second argument, and BitNot takes none.
  int64_t o = 0, n = 1;
  if (!s.ReadIntegerArg(o, kArgsOpen, 0, true)) return;
  if (code == kBitXor && !s.ReadIntegerArg(n, kArgsNext, 0, true)) return;
  if ((code == kBitShl || code == kBitShr) && !s.ReadIntegerArg(n, kArgsNext, 1, false)) return;
  if (!Close(s)) return;
  // Working unsigned makes the right shift bring in zeros instead of copies of the sign:
  // BitShr(-1, 60) is 15.
  const auto u = static_cast<uint64_t>(o);
  uint64_t r = 0;
  switch (code) {
    case kBitNot: r = ~u; break;
    case kBitXor: r = u ^ static_cast<uint64_t>(n); break;
    // A shift past the 64 bits leaves none of them.
    case kBitShl: r = n >= 0 && n < 64 ? u << n : 0; break;
    // This branch is BitShr. Counts below 0 or above 63 are caught in both directions because such
    // a shift is undefined in C++.
    default: r = n >= 0 && n < 64 ? u >> n : 0; break;
  }
  SetInteger(value, static_cast<int64_t>(r));
}

// 'L', 'M', 'N' on one Bit array: the count of set bits, or the failure,
// goes negated into the error field.
void BitArraySlot(TSolver& s, uint8_t code, TCvdVariant& value) {
  uint16_t a = 0;
  int64_t argument = 0;
  if (!ReadArray(s, kArgsOpen, a) || !s.ReadIntegerArg(argument, kArgsNext, 0, false) || !Close(s))
    return;
  // The routine's own value is 0 in each case; a program finds the outcome in the error field.
  SetInteger(value, 0);
  if (!s.Executing()) return;
  // A result of 5 is stored as -5, which the solver's readers do not take for a failure, and a
  // result of -44 becomes the error 44.
  s.SetError(static_cast<int16_t>(-s.BitArrayOperation(BitLetter(code), a, argument)));
}

// ---- arrays -------------------------------------------------------------------------------

void High(TSolver& s, TCvdVariant& value) {
  int64_t dimension = 0;
  uint16_t array = 0;
  if (!s.ReadIntegerArg(dimension, kArgsOpen, 0, true) || !ReadArray(s, kArgsNext, array) ||
      !Close(s))
    return;
  // Dimensions count from 1. The test also runs while checking, before the array is asked for its
  // bound.
  if (dimension < 1 || dimension > kMaxArrayDimensions) return s.Fail(kErrBadParameter, u"Dimension");
  // GetArrayBound is given the array number as the code names it, as is RedimensionArray. The
  // resetting, sorting and searching calls below take the number that AbsoluteNumber returns.
  SetInteger(value, s.Variables()->GetArrayBound(array, static_cast<int>(dimension)));
}

void Redim(TSolver& s, TCvdVariant& value) {
  uint16_t array = 0;
  TCvdArrayVariable::TBounds bounds{};
  if (!ReadArray(s, kArgsOpen, array)) return;
  // Runs over all possible dimensions, whatever the call supplies. The first bound is required and
  // a missing later one is passed on as 0.
  for (size_t i = 0; i < bounds.size(); ++i) {
    int64_t n = 0;
    if (!s.ReadIntegerArg(n, kArgsNext, 0, i == 0)) return;
    // Limits rather than narrows: 4294967301 would otherwise shrink to 5 and give a small array
    // without any error.
    bounds[i] = static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
  }
  if (!Close(s)) return;
  ClearVariant(value);
  if (!s.Executing()) return;
  const int16_t rc = s.Variables()->RedimensionArray(array, bounds);
  // The code is negated on its way into the error field, unlike SortArray's in StrSort, which is
  // stored as it comes.
  if (rc != 0) s.SetError(static_cast<int16_t>(-rc));
}

void ClrArray(TSolver& s, TCvdVariant& value) {
  uint16_t array = 0;
  if (!ReadArray(s, kArgsOpen, array) || !Close(s)) return;
  ClearVariant(value);
  // Checking stops before this line, so compiling a program leaves the contents of its arrays
  // alone.
  if (s.Executing()) s.Variables()->ResetArray(s.Variables()->AbsoluteNumber(array));
}

void StrSort(TSolver& s, TCvdVariant& value) {
  uint16_t array = 0;
  int64_t index = 0;
  if (!ReadArray(s, kArgsOpen, array) || !s.ReadIntegerArg(index, kArgsNext, 0, true) || !Close(s))
    return;
  SetInteger(value, 0);
  TCvdLanguageVariables& variables = *s.Variables();
  const uint16_t absolute = variables.AbsoluteNumber(array);
  // Negative indexes all become -1, and large ones stop at the 32-bit limit instead of wrapping
  // round.
  const auto n = static_cast<int32_t>(std::clamp<int64_t>(index, -1, INT32_MAX));
  // Called in both modes with the mode as its first argument, so that a wrong element type can be
  // reported while compiling.
  const int16_t rc = variables.SortArray(s.Executing(), absolute, n);
  // The mismatch gets its own branch because its message names the array's type; other codes go
  // into the error field without an argument.
  if (rc == kErrTypeMismatch) {
    return s.Fail(kErrTypeMismatch, TypeName(s, variables.VariableTypeOf(absolute)) + u"->String");
  }
  if (rc != 0) s.SetError(rc);
}

void InArray(TSolver& s, TCvdVariant& value) {
  TCvdVariant wanted;
  uint16_t array = 0;
  if (!s.Expect(kArgsOpen) || !s.EvaluatePart(wanted) || !ReadArray(s, kArgsNext, array) ||
      !Close(s))
    return;
  TCvdLanguageVariables& variables = *s.Variables();
  const uint16_t absolute = variables.AbsoluteNumber(array);
  const TMelloType element = variables.VariableTypeOf(absolute);
  // The types are compared before the Executing test below, so searching an array for a value that
  // cannot be assigned to its elements is already an error at compile time.
  if (!s.IsAssignable(element, wanted.ValueType(), s.StrictTypes())) {
    return s.Fail(kErrTypeMismatch,
                  TypeName(s, wanted.ValueType()) + u" -> " + TypeName(s, element));
  }
  TCvdVariant converted;
  // Searching needs the element's own type, because the finder is chosen by the converted value.
  // If the conversion fails, the original value goes on.
  if (s.ConvertValue(converted, wanted, element, false) < 0) converted = wanted;
  if (!s.Executing()) return SetInteger(value, 0);
  int32_t at = -1;
  switch (converted.ValueType()) {
    case mtInteger: at = variables.FindIntegerElement(absolute, converted.AsInteger()); break;
    case mtFloat: at = variables.FindFloatElement(absolute, converted.AsFloat()); break;
    case mtString:
      // String elements are compared as 8-bit text, so the wanted text is narrowed first.
      at = variables.FindStringElement(absolute, os::WideToAnsi(converted.Text()));
      break;
    default: value = converted; return;
  }
  // The finders return a position and a negative number for no match; position 0 is therefore a
  // hit.
  SetInteger(value, at >= 0 ? 1 : 0);
}

// ---- session and tables -----------------------------------------------------------------

void FindTable(TSolver& s, TCvdVariant& value) {
  std::u16string name;
  if (!routines::ReadSoleString(s, name)) return;
  TCvdSessionContext* session = SessionContextOf(s.Services());
  const int16_t handle = session != nullptr ? session->FindRelation(os::WideToAnsi(name)) : 0;
  // An unknown table is no error: failure codes and a missing session both show as 0, so a program
  // can test the answer directly.
  SetInteger(value, handle > 0 ? handle : 0);
}

int64_t MaxFile(TSolver& s) {
  TCvdSessionContext* session = SessionContextOf(s.Services());
  if (session == nullptr) return 0;
  // Counting down makes the first open handle the highest: with 1, 3 and 7 open the answer is 7.
  // The loop ends when handle reaches 0, before the unsigned counter could wrap.
  for (uint16_t handle = 254; handle >= 1; --handle) {
    if (session->IsRelationOpen(handle)) return handle;
  }
  return 0;
}

void FSum(TSolver& s, TCvdVariant& value) {
  uint16_t handle = 0, first = 0;
  if (!s.Expect(kArgsOpen)) return;
  // The first argument names the column where the sum starts; its value is not evaluated here.
  if (s.ColumnAtPosition(true, handle, first) < 0) return s.Fail(kErrNotAColumn);
  int64_t count = 0;
  if (!s.ReadIntegerArg(count, kArgsNext, 0, true) || !Close(s)) return;
  double sum = 0;
  TCvdAccessor* accessor = s.AccessorOfHandle(handle);
  if (accessor != nullptr) {
    TCvdRelation& relation = accessor->GetRelation();
    int64_t counted = 0;
    // The count applies to numeric columns and not to places: starting at an Integer followed by a
    // String and a Real, a count of 2 adds the Integer and the Real. The end of the record stops
    // the sum when fewer are left.
    for (int column = first; column <= relation.ColumnCount() && counted < count; ++column) {
      const TMelloType type = ColumnTypeToMelloType(static_cast<uint16_t>(relation.ColumnType(column)));
      if (type != mtInteger && type != mtFloat) continue;
      TCvdVariant v;
      // A field that cannot be read ends the loop, and what has been added so far is the answer.
      if (accessor->GetFieldValue(column, v) < 0) break;
      // The value's own type is tested again because a numeric column may hold no number in this
      // record; such a field adds nothing but still counts.
      if (v.ValueType() == mtInteger) sum += static_cast<double>(v.AsInteger());
      if (v.ValueType() == mtFloat) sum += v.AsFloat();
      ++counted;
    }
  }
  SetReal(value, sum);
  // The sum belongs to the accessor's current record, so the expression must not pass for a
  // constant.
  s.MarkRunTimeDependent();
}

// A relation of the current context that is a stored relation table, as
// that table; nullptr otherwise (an alias of one included).
ICvdStoredTable* RelationTableOf(TSolver& s, int64_t handle) {
  TCvdDbContext* context = s.CurrentDbContext();
  // The range is checked while the handle is still 64 bits wide; narrowed first, 65537 would
  // become relation 1.
  if (context == nullptr || handle < 1 || handle > TCvdDbContext::kMaxRelations) return nullptr;
  TCvdAccessor* accessor = context->GetAccessor(static_cast<uint16_t>(handle));
  if (accessor == nullptr || !accessor->GetRelation().IsRelationTable()) return nullptr;
  return accessor->GetRelation().StoredTable();
}

void RelIndex(TSolver& s, TCvdVariant& value) {
  int64_t table = 0, indexNo = 0, third = 0;
  if (!s.ReadIntegerArg(table, kArgsOpen, 0, true) ||
      !s.ReadIntegerArg(indexNo, kArgsNext, 0, true) ||
      !s.ReadIntegerArg(third, kArgsNext, 0, false) || !Close(s))
    return;
  SetInteger(value, 0);
  if (!s.Executing()) return;
  ICvdStoredTable* relation = RelationTableOf(s, table);
  // A table that is no relation table and an index number outside 16 bits both leave the answer at
  // 0, without an error. MarkRel reports a wrong table instead.
  if (relation == nullptr || indexNo < INT16_MIN || indexNo > INT16_MAX) return;
  SetInteger(value, relation->ConfigureRelationTableIndex(
                        static_cast<int16_t>(indexNo),
                        static_cast<uint16_t>(std::clamp<int64_t>(third, 0, UINT16_MAX))));
}

void MarkRel(TSolver& s, TCvdVariant& value) {
  int64_t table = 0, relTable = 0, mask = 0, mode = 0;
  if (!s.ReadIntegerArg(table, kArgsOpen, 0, true) ||
      !s.ReadIntegerArg(relTable, kArgsNext, 0, true) ||
      !s.ReadIntegerArg(mask, kArgsNext, 0, false) ||
      !s.ReadIntegerArg(mode, kArgsNext, 0, false) || !Close(s))
    return;
  SetInteger(value, 0);
  if (!s.Executing()) return;
  TCvdDbContext* context = s.CurrentDbContext();
  // The first table just has to be open in the current context; the second must also be a stored
  // relation table, which RelationTableOf tests below.
  const bool inContext = context != nullptr && table >= 1 && table <= TCvdDbContext::kMaxRelations &&
                         context->GetAccessor(static_cast<uint16_t>(table)) != nullptr;
  if (!inContext || RelationTableOf(s, relTable) == nullptr) return s.Fail(kErrBadTableName);
  // The two optional arguments in the kernel's order: link-type mask, mode.
  SetInteger(value, RoutineMarkRel(s, static_cast<uint16_t>(table), static_cast<uint16_t>(relTable),
                                   mask, mode));
}

// Name made the place below the server's root it leads to in a session
// that serves a remote client; false (the statement failed) when outside.
bool ConfineName(TSolver& s, std::u16string& name) {
  // Without a confinement the name stays exactly as the program wrote it.
  if (s.Services().Confinement() == nullptr) return true;
  std::string file;
  if (!routines::StatementFileName(s, name, file)) return false;
  // The name is replaced in place, so callers must use it after this call and not a copy made
  // before. They call it while executing and after all arguments have been read.
  name = os::AnsiToWide(file);
  return true;
}

void DbfToDat(TSolver& s, TCvdVariant& value) {
  std::u16string dbase, table;
  if (!s.ReadStringArg(dbase, kArgsOpen, {}, true) ||
      !s.ReadStringArg(table, kArgsNext, {}, true) || !Close(s))
    return;
  SetInteger(value, 0);
  // Both names are settled before the import hook is looked up, so a refused name ends the
  // statement without any file being opened here.
  if (!s.Executing() || !ConfineName(s, dbase) || !ConfineName(s, table)) return;
  const TCvdDBaseImport& import = s.Registry().DBaseHooks().ImportDBaseFile;
  if (!import) return s.Fail(kErrNotSupported, u"DbfToDat");
  // The hook answers 0 for success. For anything else its number is not passed on: the failure is
  // marked as one already recorded.
  if (import(s.Services().SessionHandle, os::WideToAnsi(dbase), os::WideToAnsi(table)) != 0) {
    s.Fail(kErrorAlreadyRecorded);
  }
}

}  // namespace

namespace {

// ---- memo and blob columns --------------------------------------------------------------

void MemoRoutine(TSolver& s, uint8_t code, TCvdVariant& value) {
  uint16_t handle = 0, column = 0;
  if (!MemoColumnOpen(s, handle, column)) return;
  // Each branch reads its remaining arguments and the closing bracket in both modes and does its
  // work just while executing, so a call with wrong arguments fails before a memo or file is
  // touched.
  const bool executing = s.Executing();
  TCvdAccessor* accessor = s.AccessorOfHandle(handle);
  switch (code) {
    case kMemoStr:
    case kMemoLen: {
      int64_t length = 255;
      if (code == kMemoStr && !s.ReadIntegerArg(length, kArgsNext, 255, false)) return;
      if (!Close(s)) return;
      std::u16string text;
      // In other modes, or without an accessor, the text stays empty: MemoLen then answers 0 and
      // MemoStr an empty text, which still gives the probe the right type.
      if (s.Mode() == 3 && accessor != nullptr) {
        if (const int16_t rc = ReadMemoText(*accessor, column, text); rc < 0) s.SetError(-rc);
      }
      if (code == kMemoLen) {
        SetInteger(value, static_cast<int64_t>(text.size()));
      } else {
        // A length of 0 or less means no limit. MemoStr of a memo with 1000 characters gives 255
        // by default, 10 for a length of 10 and all 1000 for a length of 0.
        if (length > 0 && static_cast<uint64_t>(length) < text.size()) text.resize(length);
        SetText(value, text);
      }
      break;
    }
    case kReadMemo: {
      std::u16string name;
      int64_t mode = 0, fourth = 0;
      if (!s.ReadStringArg(name, kArgsNext, {}, true) ||
          !s.ReadIntegerArg(mode, kArgsNext, 0, false) ||
          !s.ReadIntegerArg(fourth, kArgsNext, 0, false) || !Close(s))
        return;
      // While checking, the name may not have its final value, so it is resolved just when
      // executing.
      if (executing && !ConfineName(s, name)) return;
      SetInteger(value, executing ? RoutineWriteMemo(s, handle, column, mode, name) : 0);
      break;
    }
    case kCopyMemo: {
      std::u16string name;
      int64_t charSet = 0;
      if (!s.ReadStringArg(name, kArgsNext, {}, true) ||
          !s.ReadIntegerArg(charSet, kArgsNext, 0, false) || !Close(s))
        return;
      // The character set flag is taken and changes nothing: memos are
      // written as the engine's 8-bit text.
      if (executing && !ConfineName(s, name)) return;
      SetInteger(value, executing ? RoutineMemoToFile(s, handle, column, name) : 0);
      break;
    }
    case kMemo2Html: {
      std::u16string texts[5];
      // All five texts must be given; the loop returns at the first one missing.
      for (std::u16string& text : texts) {
        if (!s.ReadStringArg(text, kArgsNext, {}, true)) return;
      }
      if (!Close(s)) return;
      int64_t result = 0;
      if (executing) {
        const TCvdMemoToHtmlHook hook = s.Registry().MemoToHtmlHook();
        // A missing hook shows in the routine's value as the not-supported code; the error field
        // stays as it is.
        result = hook ? hook(handle, column, texts[0], texts[1], texts[2], texts[3], texts[4], u"")
                      : kErrNotSupported;
      }
      SetInteger(value, result);
      break;
    }
    default:  // 58: the session layer's operation does nothing
      if (!Close(s)) return;
      break;
  }
  // The answer depends on the current record or on files. The early returns above skip this mark
  // because the call has already failed.
  s.MarkRunTimeDependent();
}

enum : int64_t { kNoSoundPlayer = -2 };

// Answers -1 when the blob cannot be read, 0 when it was played and also when it is no sound, and
// -2 when no player is registered or the player reports failure.
int64_t PlaySound(TSolver& s, uint16_t handle, uint16_t column) {
  TCvdAccessor* accessor = s.AccessorOfHandle(handle);
  std::string blob;
  if (accessor == nullptr || accessor->ReadBlob(column, blob, -1) < 0) return -1;
  // The kind tells whether the blob holds a file name or the sound itself; the player is called
  // differently for the two.
  const uint16_t kind = BlobKindOf(blob);
  const bool linked = kind == LinkedBlobKind(bfWave);
  if (!linked && kind != EmbeddedBlobKind(bfWave)) return 0;
  ICvdSoundPlayer* player = s.Registry().SoundPlayer();
  // Without a player the answer tells it apart from a blob that is no sound.
  if (player == nullptr) return kNoSoundPlayer;
  const bool played = linked ? player->PlayFile(LinkedBlobName(blob))
                             : player->PlayData(BlobContent(blob));
  return played ? 0 : -2;
}

void BlobRoutine(TSolver& s, uint8_t code, TCvdVariant& value) {
  uint16_t handle = 0, column = 0;
  if (!ReadColumn(s, handle, column, {ctBlob}, kErrBlobExpected)) return;
  const bool executing = s.Executing();
  std::u16string name;
  int64_t format = 0;
  // Copying, linking and embedding take a file name, and linking and embedding also a format. The
  // other codes close the bracket straight after the column.
  if (code == kCopyBlob || code == kLinkBlob || code == kEmbedBlob) {
    if (!s.ReadStringArg(name, kArgsNext, {}, true)) return;
  }
  if ((code == kLinkBlob || code == kEmbedBlob) && !s.ReadIntegerArg(format, kArgsNext, 0, false))
    return;
  if (!Close(s)) return;
  // An empty name is passed on as it is, since turning it into a path would make it name
  // something.
  if (executing && !name.empty() && !ConfineName(s, name)) return;
  switch (code) {
    case kCopyBlob: SetInteger(value, executing ? RoutineCopyBlob(s, handle, column, name) : 0); break;
    case kLinkBlob:
      SetInteger(value, executing ? RoutineLinkBlob(s, handle, column, format, name) : 0);
      break;
    case kEmbedBlob:
      SetInteger(value, executing ? RoutineEmbedBlob(s, handle, column, format, name) : 0);
      break;
    case kClearBlob: {
      SetInteger(value, 0);
      TCvdAccessor* accessor = s.AccessorOfHandle(handle);
      if (executing && accessor != nullptr) {
        // Clearing means storing an empty blob. The value stays 0 either way, and a failure goes
        // into the error field as a positive code.
        if (const int16_t rc = accessor->SetBlob(column, {}); rc < 0) s.SetError(-rc);
      }
      break;
    }
    case kGetLinkedFile: {
      // The empty text is set first, so it remains the answer in other modes and when the link
      // cannot be read.
      SetText(value, u"");
      if (s.Mode() != 3) break;
      std::string file;
      const int16_t rc = LinkedFileName(s, handle, column, file);
      if (rc < 0) {
        s.SetError(static_cast<int16_t>(-rc));
      } else {
        SetText(value, os::AnsiToWide(file));
      }
      break;
    }
    case kBlobSize: {
      TCvdAccessor* accessor = s.AccessorOfHandle(handle);
      // The stored size includes the bytes that hold the blob's kind; they are taken off so that
      // the answer is the size of the content.
      SetInteger(value, (accessor != nullptr ? accessor->GetBlobSize(column) : 0) -
                            static_cast<int64_t>(kBlobKindBytes));
      break;
    }
    // This is PlaySound, the one code left that the dispatch sends here.
    default: SetInteger(value, executing ? PlaySound(s, handle, column) : 0); break;
  }
  s.MarkRunTimeDependent();
}

// ---- program text -------------------------------------------------------------------------

void ExecProg(TSolver& s, TCvdVariant& value) {
  if (!s.Expect(kArgsOpen)) return;
  const bool executing = s.Executing();
  int64_t result = 0;
  uint16_t handle = 0, column = 0;
  const size_t start = s.Position();
  const int16_t type = s.ColumnAtPosition(true, handle, column);
  // The source is chosen by what stands in the code: a memo column, then a whole array, and
  // anything else is read as a string naming a text. A memo column must be recognised first, or it
  // would be evaluated as a string and its content taken for a file name.
  const bool memo = type == ctMemo || type == ctWideMemo;
  // Trying for a column may have moved the position, and the array test and the string read both
  // have to begin at the argument.
  if (!memo) s.SetPosition(start);
  if (memo) {
    if (!Close(s)) return;
    if (executing) result = RoutineExecMemo(s, handle, column);
  } else if (AtWholeArray(s)) {
    uint16_t array = 0;
    if (!ReadArray(s, 0, array) || !Close(s)) return;
    if (executing) result = RoutineExecArray(s, array);
  } else {
    std::u16string name;
    int64_t flag = 1;
    // Back onto the opening bracket, which ReadStringArg takes itself.
    s.SetPosition(s.Position() - 1);
    if (!s.ReadStringArg(name, kArgsOpen, {}, true) ||
        !s.ReadIntegerArg(flag, kArgsNext, 1, false) || !Close(s))
      return;
    // The name of the in-memory text stands for no file, so it must not be turned into a path; it
    // would no longer be recognised afterwards.
    if (executing && !IsRamTextName(os::WideToAnsi(name)) && !ConfineName(s, name)) return;
    // The argument is passed on inverted: left out it is 1 and the kernel gets false, and an
    // explicit 0 gives true.
    if (executing) result = RoutineExecText(s, name, flag == 0);
  }
  SetInteger(value, result);
}

// ---- the in-memory text and the clipboard ----------------------------------------------------

void Subst(TSolver& s, TCvdVariant& value) {
  std::u16string oldText;
  TCvdVariant second;
  if (!s.ReadStringArg(oldText, kArgsOpen, {}, true) || !s.Expect(kArgsNext) ||
      !s.EvaluatePart(second))
    return;
  const bool executing = s.Executing();
  // The type of the second argument chooses the form: a String replaces text in the in-memory
  // text, an Integer is a table handle and must be followed by a column number.
  if (second.ValueType() == mtString) {
    int64_t flags = 0;
    if (!s.ReadIntegerArg(flags, kArgsNext, 0, false) || !Close(s)) return;
    // While checking, the arguments are still evaluated and the answer is 0, but the in-memory
    // text is left alone.
    const int16_t rc = executing ? LanguageTexts(s.Services()).Text.RamTextReplace(
                                       oldText, second.Text(), static_cast<int>(flags))
                                 : 0;
    return SetInteger(value, rc);
  }
  if (second.ValueType() == mtInteger) {
    int64_t column = 0, third = 0;
    if (!s.ReadIntegerArg(column, kArgsNext, 0, true) ||
        !s.ReadIntegerArg(third, kArgsNext, 0, false) || !Close(s))
      return;
    // Kept at 64 bits until its range has been tested, since narrowing first could make a wrong
    // number match an open table.
    const int64_t handle = second.AsInteger();
    int16_t rc = 0;
    if (executing) {
      // Outside the 16-bit numbers no relation and no column can answer.
      rc = handle < 1 || handle > UINT16_MAX ? -2
           : column < 0 || column > UINT16_MAX
               ? -3
               : SubstColumnText(s, static_cast<uint16_t>(handle), static_cast<uint16_t>(column),
                                 oldText);
    }
    return SetInteger(value, rc);
  }
  if (!Close(s)) return;
  value = second;
}

// ---- the dispatch -------------------------------------------------------------------------

void Dispatch(TSolver& s, uint8_t code, TCvdVariant& value) {
  switch (code) {
    case kAssigned: return Assigned(s, value);
    case kIsUndef: return IsUndef(s, value);
    case kCalc:
      // Calc evaluates its argument straight into value, so the result keeps the argument's type.
      if (s.Expect(kArgsOpen) && s.EvaluatePart(value)) (void)Close(s);
      return;
    case kCreateObject: return CreateObject(s, value);
    case kCreateOleObject: return CreateOleObject(s, value);
    case kNewGuid: return SetText(value, RoutineNewGuid(s));
    case kMemAvail: return SetInteger(value, MemAvailable());

    case kNTimes:
    case kLeftStr:
    case kRightStr: return TwoArgumentText(s, code, value);
    case kExchange: return Exchange(s, value);
    case kFillStr: return FillStr(s, value);
    case kStr: return Str(s, value);
    case kHexStr: return HexStr(s, value);
    case kToHtml: return ToHtml(s, value);
    case kNote:
    case kNote2: return Note(s, code, value);

    case kRound: return Round(s, value);
    case kTestBit: return TestBit(s, value);
    case kBitAnd:
    case kBitAndNot:
    case kBitOr: return BitOperation(s, code, value);
    case kBitXor:
    case kBitNot:
    case kBitShl:
    case kBitShr: return BitUnary(s, code, value);
    case kSaveBits:
    case kRestoreBits:
    case kCountBits: return BitArraySlot(s, code, value);

    case kHigh: return High(s, value);
    case kRedim: return Redim(s, value);
    case kClrArray: return ClrArray(s, value);
    case kStrSort: return StrSort(s, value);
    case kInArray: return InArray(s, value);

    case kFileNo: {
      TCvdDbContext* context = s.CurrentDbContext();
      // Without a context there is no primary table, and the answer is 0.
      return SetInteger(value, context != nullptr ? context->Primary() : 0);
    }
    case kMaxFile: return SetInteger(value, MaxFile(s));
    case kFindTable: return FindTable(s, value);
    case kUserNo: return SetInteger(value, s.Services().SessionId);
    case kNetId:
      // The probe gets an empty text, which has the right type without naming a session.
      return SetText(value, s.Executing() ? os::AnsiToWide(s.Services().SessionName) : u"");
    case kPrivDir: return SetText(value, os::AnsiToWide(s.Services().TempPath()));
    case kHalt:
      // Halt does not stop anything itself: it sets the session's break flag and returns normally.
      // While checking the flag stays unset, or compiling a program would break the session.
      if (TCvdSessionContext* session = SessionContextOf(s.Services()); session && s.Executing())
        session->SetUserBreak(true);
      return SetInteger(value, 1);
    case kFSum: return FSum(s, value);
    case kRelIndex: return RelIndex(s, value);
    case kMarkRel: return MarkRel(s, value);
    case kDbfToDat: return DbfToDat(s, value);

    case kMemoStr:
    case kMemoLen:
    case kReadMemo:
    case kCopyMemo:
    case kMemo2Html:
    case kMemoNothing: return MemoRoutine(s, code, value);
    case kCopyBlob:
    case kClearBlob:
    case kGetLinkedFile:
    case kLinkBlob:
    case kEmbedBlob:
    case kBlobSize:
    case kPlaySound: return BlobRoutine(s, code, value);

    case kExecProg: return ExecProg(s, value);

    case kSubst: return Subst(s, value);
    case kText2Clip:
      // The outcome of the transfer is dropped; the routine answers 0 whether or not it succeeded.
      // Clip2Text does the same in the other direction.
      if (s.Executing()) (void)LanguageTexts(s.Services()).Text.RamTextToClipboard(s.Registry().Clipboard());
      return SetInteger(value, 0);
    case kClip2Text:
      if (s.Executing()) (void)LanguageTexts(s.Services()).Text.RamTextFromClipboard(s.Registry().Clipboard());
      return SetInteger(value, 0);
    case kNHandles: return SetInteger(value, LanguageTexts(s.Services()).Files.FreeHandleCount());

    case kGotoXY: {
      int64_t x = 0, y = 0;
      if (!s.ReadIntegerArg(x, kArgsOpen, 0, true) || !s.ReadIntegerArg(y, kArgsNext, 0, true) ||
          !Close(s))
        return;
      // The probe is told 1 without the hook being called, so compiling does not move the print
      // position.
      if (!s.Executing()) return SetInteger(value, 1);
      const auto hook = s.Registry().PrintPositionHooks().GotoXY;
      return SetInteger(value, hook ? hook(x, y) : 0);
    }
    case kWhereX:
    case kWhereY: {
      // A local copy of the hooks, because the reference below points into it and must stay valid
      // until the call.
      const TCvdPrintPositionHooks hooks = s.Registry().PrintPositionHooks();
      const auto& hook = code == kWhereX ? hooks.WhereX : hooks.WhereY;
      return SetInteger(value, hook ? hook() : 0);
    }
    case kToday: return RoutineToday(value);
    case kNow: return RoutineNow(value);
    // Codes without a routine end here, with value and error field left as they were. They can
    // arrive because InstallMiscRoutines registers the whole range of codes.
    default: return;
  }
}

}  // namespace

// The one function the registry knows for this group; it gives the dispatcher, which is private to
// this source, an address that can be registered.
void RoutinesMisc(TCvdCoreSolver& solver, uint8_t code, TCvdVariant& value) {
  Dispatch(solver, code, value);
}

void InstallMiscRoutines(TCvdLanguageRegistry& registry) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int code = 0; code <= 255; ++code) {
    registry.SetRoutine(TCvdCodeKind::kMiscRoutine, static_cast<uint8_t>(code), RoutinesMisc);
  }
}

}  // namespace cvd
