// The vocabulary of CvdCode: every kind byte by name (TCvdCodeKind), how its
// operands are laid out, and the properties the compilers, the walkers and
// the lister ask of a kind. byte_code.h describes the element layout; this
// header is the one place that says which byte is which.
//
//   ---- kinds ----             TCvdCodeKind, one byte each
//   ---- operand layouts ----   kElementKinds (ORDER KIND), OperandLayoutOf
//   ---- properties ----        operators and their precedence, groups
//
// The kinds that are words of the language take their byte from the word
// table (word_rows.h): a word's code is written once. Kind bytes are stored
// in program files and never change meaning.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "engine/language/values/word_rows.h"

namespace cvd {

// ============================================================================
// kinds
// ============================================================================

// Two names share a byte where the format gives one byte two roles: kUpTo is
// kLessEqual (a range's upper bound is written as "less or equal"), and
// kSeparator is kAnd (AND separates conditions as ',' separates arguments).
enum class TCvdCodeKind : uint8_t {
  kEnd = 0x00,             // terminator after a text-compiled Choice list or NLoop body
  kBang = 0x21,            // '!' as the text compiler writes it
  kOpenBracket = 0x28,     // '(' grouping, argument list
  kCloseBracket = 0x29,    // ')'
  kMultiply = 0x2A,        // '*'
  kPlus = 0x2B,            // '+' addition, unary plus
  kAnd = WordCode("and"),  // 0x2C ',' AND; also the separator of arguments and list items
  kSeparator = kAnd,       // 0x2C ',' between arguments and list items
  kMinus = 0x2D,           // '-' subtraction, unary minus
  kDot = 0x2E,             // '.' member access
  kDivide = 0x2F,          // '/' real division
  kWidth = 0x3A,           // ':' print width, an integer literal follows
  kDecimals = 0x3B,        // ';' decimal places, an integer literal follows
  kNull = 0x3F,            // '?' NULL
  kRealLiteral = 0x40,     // '@' f64
  kStringLiteral = 0x41,   // 'A' u16 n, n UTF-16 units
  kIntegerLiteral = 0x42,  // 'B' i64
  kWordLiteral = 0x43,     // 'C' u16, an integer 256..65535
  kByteLiteral = 0x44,     // 'D' u8, an integer 0..255
  kTableValue = 0x45,      // 'E' u8, a table as a value
  kPrintWidth = 0x46,      // 'F' print width option
  kSetSuffix = 0x47,       // 'G' suffix S of a record-set routine
  kAtName = 0x48,          // 'H' u8 n, a name with a leading @, resolved by the compiler
  kHLine = WordCode("HL"),          // 0x49 print layout: horizontal line
  kVLine = WordCode("VL"),          // 0x4A print layout: vertical line
  kEndVLine = WordCode("EVL"),      // 0x4B print layout: vertical line at the end
  kVMark = WordCode("VX"),          // 0x4C print layout: vertical mark
  kCenterForm = WordCode("C_Form"), // 0x58 print layout: centred
  kLeftForm = WordCode("L_Form"),   // 0x59 'Y' left-aligned in a width
  kRightForm = WordCode("R_Form"),  // 0x5A 'Z' right-aligned in a width
  kOpenIndex = 0x5B,       // '[' index, substring
  kOr = WordCode("or"),    // 0x5C '\' OR
  kCloseIndex = 0x5D,      // ']'
  kTimeLiteral = 0x5E,     // '^' i64 ticks
  kDateLiteral = 0x5F,     // '_' i32 packed date
  kDateTimeLiteral = 0x60, // '`' i32 packed date, u32 ms
  kCloseBrace = 0x7D,      // '}' as the text compiler writes it
  kNot = WordCode("not"),                  // 0x7E '~' NOT
  kFrom = WordCode("From"),                // 0x7F lower bound of a range
  kLess = WordCode("Less"),                // 0x80 <
  kLessEqual = WordCode("upto"),           // 0x81 <=; also the upper bound of a range
  kUpTo = kLessEqual,                      // 0x81 upper bound of a range
  kEqual = WordCode("Equal"),              // 0x82 =
  kNotEqual = WordCode("Not_Equal"),       // 0x83 <>
  kGreaterEqual = WordCode("Ab"),          // 0x84 >=
  kGreater = WordCode("Greater"),          // 0x85 >
  kHas = WordCode("Has"),                  // 0x86 the text contains the other
  kLike = WordCode("Like"),                // 0x87 pattern match
  kSimilar = WordCode("similar"),          // 0x88 similarity
  kIn = WordCode("in"),                    // 0x8A a value list or Alles follows
  kMod = WordCode("Mod"),                  // 0x99 remainder of the integer division
  kDiv = WordCode("Div"),                  // 0x9A integer division
  kScalarVariable = 0xB5,  // u16 variable, read like kVariable
  kProperty = 0xB6,        // u16 member number of a property
  kMethod = 0xB7,          // u16 member number of a method
  kOleMember = 0xB8,       // u16 n, n UTF-16 units: member of an OLE object by name
  kColumn = 0xB9,          // u8 table, u16 column
  kTypeCast = 0xBA,        // u16 type code or class id
  kDateRoutine = 0xC8,     // u8 routine of group 200, date and time
  kStringRoutine = 0xC9,   // u8 routine of group 201, strings and system
  kMathRoutine = 0xCA,     // u8 routine of group 202, mathematics
  kTableRoutine = 0xCB,    // u8 routine of group 203, tables
  kTextFileRoutine = 0xCC, // u8 routine of group 204, text files
  kGroup205 = 0xCD,        // u8, a group without routines
  kPositionRoutine = 0xCE, // u8 routine of group 206, string positions
  kMiscRoutine = 0xCF,     // u8 routine of group 207, miscellaneous
  kGroup208 = 0xD0,        // u8, a group without routines
  kFontRoutine = 0xD1,     // u8 routine of group 209, fonts
  kPrint = WordCode("Print"),          // 0xD2 u8 n, the argument's code
  kAllColumns = WordCode("Alles"),     // 0xD3 all columns of the primary relation
  kChoice = WordCode("Choice"),        // 0xD5 u16 n, n u16 entries, then the list code
  kChoiceCheck = 0xD6,                 // Choice's check prefix (never stored)
  kNLoop = WordCode("NLoop"),          // 0xD7 a kNLoopBody and a kEnd follow
  kSel = WordCode("Sel"),              // 0xD8 relation set, u8 n, the condition's code
  kLink = WordCode("Link"),            // 0xD9 relation set, u8 n, the arguments' code
  kExists = WordCode("Exists"),        // 0xDA relation set, u8 n, the arguments' code
  kCountRecs = WordCode("CountRecs"),  // 0xDB relation set, u8 n, the arguments' code
  kExecMacro = WordCode("ExecMacro"),  // 0xDC '(' module name, code, ')' follow
  kFields = WordCode("Fields"),        // 0xDD u8 n, the argument's code
  kLinkSum = WordCode("LinkSum"),      // 0xDE relation set, u8 n, the arguments' code
  kProcedureCall = WordCode("Default"),  // 0xDF u16 procedure; Default is procedure 0
  kValueList = 0xE0,       // u32 n, the code of a membership test's list
  kAggregateGroup = WordGroup("Sum"),  // 0xE3 first byte of a statistic function's name
  kExternalCall = 0xE7,    // u16 external library procedure
  kClassFunction = 0xE8,   // u16 function of a global script class
  kUserAggregate = 0xEC,   // first byte of a user aggregate's variable name
  kNLoopBody = 0xFA,       // u8 n, the loop body's code
  kArrayVariable = 0xFB,   // u16 variable, u8 dimensions
  kSkip = 0xFC,            // u16 length of the right operand of AND/OR
  kAssign = 0xFD,          // :=
  kLinkPath = 0xFE,        // u8 n, (n + 1) x (u8 table, u16 column)
  kVariable = 0xFF,        // u16 variable
};

constexpr uint8_t CodeByte(TCvdCodeKind kind) noexcept { return static_cast<uint8_t>(kind); }
constexpr char CodeChar(TCvdCodeKind kind) noexcept { return static_cast<char>(kind); }
// The kind a byte of code names (any byte converts; ElementKindOf tells
// whether it has a meaning).
constexpr TCvdCodeKind CodeKindOf(uint8_t byte) noexcept { return static_cast<TCvdCodeKind>(byte); }
constexpr TCvdCodeKind CodeKindOf(char byte) noexcept {
  return static_cast<TCvdCodeKind>(static_cast<uint8_t>(byte));
}

// The code of the routine Name in the routine group Group (or of the
// aggregate Name in kAggregateGroup), from the word table: the routine
// tables name their routines instead of writing their codes again. A name
// the group does not hold does not compile.
consteval uint8_t RoutineCode(TCvdCodeKind group, std::string_view name) {
  return WordCode(name, CodeByte(group));
}

// ============================================================================
// operand layouts
// ============================================================================

// How the operands after a kind byte are laid out.
enum class TCvdOperandLayout : uint8_t {
  kNone,         // 1
  kByte,         // u8: 2
  kWord,         // u16: 3
  kInt32,        // 4 bytes: 5
  kEightBytes,   // 8 bytes: 9
  kWideText,     // u16 n, 2n bytes: 3 + 2n
  kShortName,    // u8 n, n bytes: 2 + n
  kColumnRef,    // u8 table, u16 column: 4
  kLinkPath,     // u8 n, 3(n + 1) bytes: 2 + 3(n + 1)
  kArrayRef,     // u16 variable, u8 dimensions: 4
  kValueList,    // u32 n, nested code: 5 + n
  kRecordSet,    // 32-byte set, u8 n, nested code: 34 + n
  kShortNested,  // u8 n, nested code: 2 + n
  kChoice,       // u16 n, n u16 entries: 3 + 2n, then the list code
  kSkip,         // u16 length of what follows: 3
  kRoutine,      // u8 code within the group: 2
};

struct TCvdElementKind {
  TCvdCodeKind Kind;
  TCvdOperandLayout Layout;
  const char* Meaning;
};

// ORDER KIND: every kind that stands in code as an element, by byte
// (kAggregateGroup and kUserAggregate begin variable names, not elements).
inline constexpr TCvdElementKind kElementKinds[] = {
    {TCvdCodeKind::kEnd, TCvdOperandLayout::kNone, "terminator after a text-compiled Choice list or NLoop body"},
    {TCvdCodeKind::kBang, TCvdOperandLayout::kNone, "'!' as the text compiler writes it"},
    {TCvdCodeKind::kOpenBracket, TCvdOperandLayout::kNone, "'(' grouping, argument list"},
    {TCvdCodeKind::kCloseBracket, TCvdOperandLayout::kNone, "')'"},
    {TCvdCodeKind::kMultiply, TCvdOperandLayout::kNone, "'*' multiplication"},
    {TCvdCodeKind::kPlus, TCvdOperandLayout::kNone, "'+' addition, unary plus"},
    {TCvdCodeKind::kAnd, TCvdOperandLayout::kNone, "',' AND, separator of arguments and list items"},
    {TCvdCodeKind::kMinus, TCvdOperandLayout::kNone, "'-' subtraction, unary minus"},
    {TCvdCodeKind::kDot, TCvdOperandLayout::kNone, "'.' member access"},
    {TCvdCodeKind::kDivide, TCvdOperandLayout::kNone, "'/' real division"},
    {TCvdCodeKind::kWidth, TCvdOperandLayout::kNone, "':' print width, an integer literal follows"},
    {TCvdCodeKind::kDecimals, TCvdOperandLayout::kNone, "';' decimal places, an integer literal follows"},
    {TCvdCodeKind::kNull, TCvdOperandLayout::kNone, "'?' NULL"},
    {TCvdCodeKind::kRealLiteral, TCvdOperandLayout::kEightBytes, "'@' real literal (f64)"},
    {TCvdCodeKind::kStringLiteral, TCvdOperandLayout::kWideText, "'A' string literal"},
    {TCvdCodeKind::kIntegerLiteral, TCvdOperandLayout::kEightBytes, "'B' integer literal (i64)"},
    {TCvdCodeKind::kWordLiteral, TCvdOperandLayout::kWord, "'C' integer literal 256..65535"},
    {TCvdCodeKind::kByteLiteral, TCvdOperandLayout::kByte, "'D' integer literal 0..255"},
    {TCvdCodeKind::kTableValue, TCvdOperandLayout::kByte, "'E' a table as a value"},
    {TCvdCodeKind::kPrintWidth, TCvdOperandLayout::kNone, "'F' print width option"},
    {TCvdCodeKind::kSetSuffix, TCvdOperandLayout::kNone, "'G' suffix S of a record-set routine"},
    {TCvdCodeKind::kAtName, TCvdOperandLayout::kShortName, "'H' name with a leading @, resolved by the compiler"},
    {TCvdCodeKind::kHLine, TCvdOperandLayout::kNone, "HL print layout word"},
    {TCvdCodeKind::kVLine, TCvdOperandLayout::kNone, "VL print layout word"},
    {TCvdCodeKind::kEndVLine, TCvdOperandLayout::kNone, "EVL print layout word"},
    {TCvdCodeKind::kVMark, TCvdOperandLayout::kNone, "VX print layout word"},
    {TCvdCodeKind::kCenterForm, TCvdOperandLayout::kNone, "C_Form print layout word"},
    {TCvdCodeKind::kLeftForm, TCvdOperandLayout::kNone, "'Y' left-aligned width (L_Form)"},
    {TCvdCodeKind::kRightForm, TCvdOperandLayout::kNone, "'Z' right-aligned width (R_Form)"},
    {TCvdCodeKind::kOpenIndex, TCvdOperandLayout::kNone, "'[' index"},
    {TCvdCodeKind::kOr, TCvdOperandLayout::kNone, "'\\' OR"},
    {TCvdCodeKind::kCloseIndex, TCvdOperandLayout::kNone, "']'"},
    {TCvdCodeKind::kTimeLiteral, TCvdOperandLayout::kEightBytes, "'^' time literal (i64 ticks)"},
    {TCvdCodeKind::kDateLiteral, TCvdOperandLayout::kInt32, "'_' date literal (i32 packed date)"},
    {TCvdCodeKind::kDateTimeLiteral, TCvdOperandLayout::kEightBytes, "'`' date-time literal (i32 date, u32 ms)"},
    {TCvdCodeKind::kCloseBrace, TCvdOperandLayout::kNone, "'}' as the text compiler writes it"},
    {TCvdCodeKind::kNot, TCvdOperandLayout::kNone, "'~' NOT"},
    {TCvdCodeKind::kFrom, TCvdOperandLayout::kNone, "von: lower bound of a range"},
    {TCvdCodeKind::kLess, TCvdOperandLayout::kNone, "less"},
    {TCvdCodeKind::kLessEqual, TCvdOperandLayout::kNone, "less or equal; upper bound of a range"},
    {TCvdCodeKind::kEqual, TCvdOperandLayout::kNone, "equal"},
    {TCvdCodeKind::kNotEqual, TCvdOperandLayout::kNone, "not equal"},
    {TCvdCodeKind::kGreaterEqual, TCvdOperandLayout::kNone, "greater or equal"},
    {TCvdCodeKind::kGreater, TCvdOperandLayout::kNone, "greater"},
    {TCvdCodeKind::kHas, TCvdOperandLayout::kNone, "contains"},
    {TCvdCodeKind::kLike, TCvdOperandLayout::kNone, "pattern match"},
    {TCvdCodeKind::kSimilar, TCvdOperandLayout::kNone, "similarity"},
    {TCvdCodeKind::kIn, TCvdOperandLayout::kNone, "in: a value list or Alles follows"},
    {TCvdCodeKind::kMod, TCvdOperandLayout::kNone, "Mod"},
    {TCvdCodeKind::kDiv, TCvdOperandLayout::kNone, "Div"},
    {TCvdCodeKind::kScalarVariable, TCvdOperandLayout::kWord, "scalar variable (read like 0xFF)"},
    {TCvdCodeKind::kProperty, TCvdOperandLayout::kWord, "property by member number"},
    {TCvdCodeKind::kMethod, TCvdOperandLayout::kWord, "method by member number"},
    {TCvdCodeKind::kOleMember, TCvdOperandLayout::kWideText, "member of an OLE object by name"},
    {TCvdCodeKind::kColumn, TCvdOperandLayout::kColumnRef, "column of a table"},
    {TCvdCodeKind::kTypeCast, TCvdOperandLayout::kWord, "type cast to a type code or class id"},
    {TCvdCodeKind::kDateRoutine, TCvdOperandLayout::kRoutine, "routine of group 200, date and time"},
    {TCvdCodeKind::kStringRoutine, TCvdOperandLayout::kRoutine, "routine of group 201, strings and system"},
    {TCvdCodeKind::kMathRoutine, TCvdOperandLayout::kRoutine, "routine of group 202, mathematics"},
    {TCvdCodeKind::kTableRoutine, TCvdOperandLayout::kRoutine, "routine of group 203, tables"},
    {TCvdCodeKind::kTextFileRoutine, TCvdOperandLayout::kRoutine, "routine of group 204, text files"},
    {TCvdCodeKind::kGroup205, TCvdOperandLayout::kRoutine, "group byte 205 (no routines)"},
    {TCvdCodeKind::kPositionRoutine, TCvdOperandLayout::kRoutine, "routine of group 206, string positions"},
    {TCvdCodeKind::kMiscRoutine, TCvdOperandLayout::kRoutine, "routine of group 207, miscellaneous"},
    {TCvdCodeKind::kGroup208, TCvdOperandLayout::kRoutine, "group byte 208 (no routines)"},
    {TCvdCodeKind::kFontRoutine, TCvdOperandLayout::kRoutine, "routine of group 209, fonts"},
    {TCvdCodeKind::kPrint, TCvdOperandLayout::kShortNested, "Print: the argument's code"},
    {TCvdCodeKind::kAllColumns, TCvdOperandLayout::kNone, "Alles: all columns of the primary relation"},
    {TCvdCodeKind::kChoice, TCvdOperandLayout::kChoice, "Choice: count and entries, then the list code"},
    {TCvdCodeKind::kChoiceCheck, TCvdOperandLayout::kNone, "Choice check prefix (never stored)"},
    {TCvdCodeKind::kNLoop, TCvdOperandLayout::kNone, "NLoop: 0xFA body and 0x00 follow"},
    {TCvdCodeKind::kSel, TCvdOperandLayout::kRecordSet, "Sel: the condition's code"},
    {TCvdCodeKind::kLink, TCvdOperandLayout::kRecordSet, "Link/LoopRecs: the arguments' code"},
    {TCvdCodeKind::kExists, TCvdOperandLayout::kRecordSet, "Exists/Sub: the arguments' code"},
    {TCvdCodeKind::kCountRecs, TCvdOperandLayout::kRecordSet, "CountRecs/LinkCount: the arguments' code"},
    {TCvdCodeKind::kExecMacro, TCvdOperandLayout::kNone, "ExecMacro: '(' module name, code, ')' follow"},
    {TCvdCodeKind::kFields, TCvdOperandLayout::kShortNested, "Fields: the argument's code"},
    {TCvdCodeKind::kLinkSum, TCvdOperandLayout::kRecordSet, "LinkSum/SumRecs: the arguments' code"},
    {TCvdCodeKind::kProcedureCall, TCvdOperandLayout::kWord, "call of a module procedure"},
    {TCvdCodeKind::kValueList, TCvdOperandLayout::kValueList, "value list of a membership test"},
    {TCvdCodeKind::kExternalCall, TCvdOperandLayout::kWord, "call of an external library procedure"},
    {TCvdCodeKind::kClassFunction, TCvdOperandLayout::kWord, "function of a global script class"},
    {TCvdCodeKind::kNLoopBody, TCvdOperandLayout::kShortNested, "NLoop body"},
    {TCvdCodeKind::kArrayVariable, TCvdOperandLayout::kArrayRef, "array variable"},
    {TCvdCodeKind::kSkip, TCvdOperandLayout::kSkip, "skip: length of the right operand of AND/OR"},
    {TCvdCodeKind::kAssign, TCvdOperandLayout::kNone, ":= assignment"},
    {TCvdCodeKind::kLinkPath, TCvdOperandLayout::kLinkPath, "link path"},
    {TCvdCodeKind::kVariable, TCvdOperandLayout::kWord, "scalar variable"},
};
static_assert(std::size(kElementKinds) == 88, "a kind was added or dropped: see ORDER KIND");

namespace code_elements_detail {
struct TKindIndex {
  std::array<int16_t, 256> Entry{};
  constexpr TKindIndex() {
    Entry.fill(-1);
    for (size_t i = 0; i < std::size(kElementKinds); ++i) {
      Entry[CodeByte(kElementKinds[i].Kind)] = static_cast<int16_t>(i);
    }
  }
};
inline constexpr TKindIndex kKindIndex;
}  // namespace code_elements_detail

// The table entry of a kind; nullptr for a byte that is no element.
constexpr const TCvdElementKind* ElementKindOf(uint8_t kind) noexcept {
  const int16_t i = code_elements_detail::kKindIndex.Entry[kind];
  return i < 0 ? nullptr : &kElementKinds[i];
}
constexpr const TCvdElementKind* ElementKindOf(TCvdCodeKind kind) noexcept {
  return ElementKindOf(CodeByte(kind));
}
// The layout of a kind byte (kNone for bytes without a table entry).
constexpr TCvdOperandLayout OperandLayoutOf(uint8_t kind) noexcept {
  const TCvdElementKind* e = ElementKindOf(kind);
  return e == nullptr ? TCvdOperandLayout::kNone : e->Layout;
}
constexpr TCvdOperandLayout OperandLayoutOf(TCvdCodeKind kind) noexcept {
  return OperandLayoutOf(CodeByte(kind));
}
// The bytes of operands after the kind byte when their number is fixed;
// -1 when a count in the operands decides.
constexpr int FixedOperandSize(TCvdCodeKind kind) noexcept {
  switch (OperandLayoutOf(kind)) {
    case TCvdOperandLayout::kNone: return 0;
    case TCvdOperandLayout::kByte:
    case TCvdOperandLayout::kRoutine: return 1;
    case TCvdOperandLayout::kWord:
    case TCvdOperandLayout::kSkip: return 2;
    case TCvdOperandLayout::kColumnRef:
    case TCvdOperandLayout::kArrayRef: return 3;
    case TCvdOperandLayout::kInt32: return 4;
    case TCvdOperandLayout::kEightBytes: return 8;
    default: return -1;
  }
}

// ============================================================================
// properties
// ============================================================================

// The comparisons < <= = <> >= > and has, like, similar.
constexpr bool IsComparison(TCvdCodeKind kind) noexcept {
  return kind >= TCvdCodeKind::kLess && kind <= TCvdCodeKind::kSimilar;
}
// A comparison, a range bound (kFrom) or membership (kIn): what may stand
// between the two sides of a condition.
constexpr bool IsRelation(TCvdCodeKind kind) noexcept {
  return kind == TCvdCodeKind::kFrom || IsComparison(kind) || kind == TCvdCodeKind::kIn;
}
constexpr bool IsRoutineGroup(TCvdCodeKind kind) noexcept {
  return kind >= TCvdCodeKind::kDateRoutine && kind <= TCvdCodeKind::kFontRoutine;
}
// Sel, Link, Exists, CountRecs and LinkSum: a relation set and nested code.
constexpr bool IsRecordSetRoutine(TCvdCodeKind kind) noexcept {
  return OperandLayoutOf(kind) == TCvdOperandLayout::kRecordSet;
}
// The literals whose value follows the kind byte.
constexpr bool IsLiteral(TCvdCodeKind kind) noexcept {
  switch (kind) {
    case TCvdCodeKind::kRealLiteral:
    case TCvdCodeKind::kStringLiteral:
    case TCvdCodeKind::kIntegerLiteral:
    case TCvdCodeKind::kWordLiteral:
    case TCvdCodeKind::kByteLiteral:
    case TCvdCodeKind::kTimeLiteral:
    case TCvdCodeKind::kDateLiteral:
    case TCvdCodeKind::kDateTimeLiteral: return true;
    default: return false;
  }
}

// How tightly a binary operator binds, loosest first; 0 for a kind that is
// no binary operator. A type cast applies to the whole sum before it; NOT is
// a prefix and binds tighter than AND.
enum class TCvdPrecedence : uint8_t {
  kNone = 0,
  kOr = 1,        // '\'
  kAnd = 2,       // ','
  kRelation = 3,  // comparisons, von/bis, in
  kSum = 4,       // + -
  kProduct = 5,   // * / Mod Div
};
constexpr TCvdPrecedence PrecedenceOf(TCvdCodeKind kind) noexcept {
  switch (kind) {
    case TCvdCodeKind::kOr: return TCvdPrecedence::kOr;
    case TCvdCodeKind::kAnd: return TCvdPrecedence::kAnd;
    case TCvdCodeKind::kPlus:
    case TCvdCodeKind::kMinus: return TCvdPrecedence::kSum;
    case TCvdCodeKind::kMultiply:
    case TCvdCodeKind::kDivide:
    case TCvdCodeKind::kMod:
    case TCvdCodeKind::kDiv: return TCvdPrecedence::kProduct;
    default: return IsRelation(kind) ? TCvdPrecedence::kRelation : TCvdPrecedence::kNone;
  }
}
constexpr bool IsBinaryOperator(TCvdCodeKind kind) noexcept {
  return PrecedenceOf(kind) != TCvdPrecedence::kNone;
}
// An operator of either arity: the binary ones and NOT (a prefix).
constexpr bool IsOperator(TCvdCodeKind kind) noexcept {
  return IsBinaryOperator(kind) || kind == TCvdCodeKind::kNot;
}

}  // namespace cvd
