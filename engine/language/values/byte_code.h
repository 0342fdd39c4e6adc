// CvdCode, the compiled form of every expression, condition, assignment and
// statement text: a pre-resolved token stream in source order. This header
// is the manual of its elements; the walker and the writers below read and
// write them by this table alone.
//
// Element layout: one kind byte, then the operands without padding; every
// multi-byte number is little-endian. Positions count from 1.
//
//   kind | operands ...................................... | step-over
//   -----+-------------------------------------------------+----------------
//   'D'  | u8                                              | 2
//   'C'  | u16                                             | 3
//   'B'  | i64            ('@' f64, '^' i64 ticks,          | 9
//        |                 '`' i32 packed date + u32 ms)   |
//   '_'  | i32 packed date                                 | 5
//   'A'  | u16 n, n UTF-16 units         (0xB8 the same)   | 3 + 2n
//   'H'  | u8 n, n 8-bit characters                        | 2 + n
//   0xB9 | u8 table, u16 column                            | 4
//   0xFE | u8 n, (n + 1) x (u8 table, u16 column)          | 2 + 3(n + 1)
//   0xFB | u16 variable, u8 dimensions                     | 4
//   0xE0 | u32 n, n bytes of nested code                   | 5 + n
//   0xD8 | 32-byte relation set, u8 n, n bytes nested code | 34 + n
//   0xD2 | u8 n, n bytes of nested code (0xDD, 0xFA alike) | 2 + n
//   0xD5 | u16 n, n x u16 entries; then the list code      | 3 + 2n (header)
//   0xFC | u16 length of the right operand that follows    | 3
//   0xC8..0xD1 | u8 code of the routine in that group      | 2
//   any other byte                                         | 1
//
// A Choice header is followed by its list code (inline elements); its last
// entry is the number of bytes from the list's start to the next element,
// so a reader that steps over the whole Choice moves 3 + 2n + entry n.
//
// Every table that must change with this one: the element walker's and the
// writers' switch in byte_code.cpp, the code lister and the interpreter's
// dispatch (grep "ORDER KIND"). Kind bytes are stored in program files and
// never change meaning.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/schema/relation_set.h"

namespace cvd {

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
  uint8_t Kind;
  TCvdOperandLayout Layout;
  const char* Meaning;
};

// ORDER KIND: every kind byte that has a meaning of its own, by byte.
inline constexpr TCvdElementKind kElementKinds[] = {
    {0x00, TCvdOperandLayout::kNone, "terminator after a text-compiled Choice list or NLoop body"},
    {0x21, TCvdOperandLayout::kNone, "'!' as the text compiler writes it"},
    {0x28, TCvdOperandLayout::kNone, "'(' grouping, argument list"},
    {0x29, TCvdOperandLayout::kNone, "')'"},
    {0x2A, TCvdOperandLayout::kNone, "'*' multiplication"},
    {0x2B, TCvdOperandLayout::kNone, "'+' addition, unary plus"},
    {0x2C, TCvdOperandLayout::kNone, "',' AND, separator of arguments and list items"},
    {0x2D, TCvdOperandLayout::kNone, "'-' subtraction, unary minus"},
    {0x2E, TCvdOperandLayout::kNone, "'.' member access"},
    {0x2F, TCvdOperandLayout::kNone, "'/' real division"},
    {0x3A, TCvdOperandLayout::kNone, "':' print width, an integer literal follows"},
    {0x3B, TCvdOperandLayout::kNone, "';' decimal places, an integer literal follows"},
    {0x3F, TCvdOperandLayout::kNone, "'?' NULL"},
    {0x40, TCvdOperandLayout::kEightBytes, "'@' real literal (f64)"},
    {0x41, TCvdOperandLayout::kWideText, "'A' string literal"},
    {0x42, TCvdOperandLayout::kEightBytes, "'B' integer literal (i64)"},
    {0x43, TCvdOperandLayout::kWord, "'C' integer literal 256..65535"},
    {0x44, TCvdOperandLayout::kByte, "'D' integer literal 0..255"},
    {0x45, TCvdOperandLayout::kByte, "'E' a table as a value"},
    {0x46, TCvdOperandLayout::kNone, "'F' print width option"},
    {0x47, TCvdOperandLayout::kNone, "'G' suffix S of a record-set routine"},
    {0x48, TCvdOperandLayout::kShortName, "'H' name with a leading @, resolved by the compiler"},
    {0x49, TCvdOperandLayout::kNone, "HL print layout word"},
    {0x4A, TCvdOperandLayout::kNone, "VL print layout word"},
    {0x4B, TCvdOperandLayout::kNone, "EVL print layout word"},
    {0x4C, TCvdOperandLayout::kNone, "VX print layout word"},
    {0x58, TCvdOperandLayout::kNone, "C_Form print layout word"},
    {0x59, TCvdOperandLayout::kNone, "'Y' left-aligned width (L_Form)"},
    {0x5A, TCvdOperandLayout::kNone, "'Z' right-aligned width (R_Form)"},
    {0x5B, TCvdOperandLayout::kNone, "'[' index"},
    {0x5C, TCvdOperandLayout::kNone, "'\\' OR"},
    {0x5D, TCvdOperandLayout::kNone, "']'"},
    {0x5E, TCvdOperandLayout::kEightBytes, "'^' time literal (i64 ticks)"},
    {0x5F, TCvdOperandLayout::kInt32, "'_' date literal (i32 packed date)"},
    {0x60, TCvdOperandLayout::kEightBytes, "'`' date-time literal (i32 date, u32 ms)"},
    {0x7D, TCvdOperandLayout::kNone, "'}' as the text compiler writes it"},
    {0x7E, TCvdOperandLayout::kNone, "'~' NOT"},
    {0x7F, TCvdOperandLayout::kNone, "von: lower bound of a range"},
    {0x80, TCvdOperandLayout::kNone, "less"},
    {0x81, TCvdOperandLayout::kNone, "less or equal; upper bound of a range"},
    {0x82, TCvdOperandLayout::kNone, "equal"},
    {0x83, TCvdOperandLayout::kNone, "not equal"},
    {0x84, TCvdOperandLayout::kNone, "greater or equal"},
    {0x85, TCvdOperandLayout::kNone, "greater"},
    {0x86, TCvdOperandLayout::kNone, "contains"},
    {0x87, TCvdOperandLayout::kNone, "pattern match"},
    {0x88, TCvdOperandLayout::kNone, "similarity"},
    {0x8A, TCvdOperandLayout::kNone, "in: a value list or Alles follows"},
    {0x99, TCvdOperandLayout::kNone, "Mod"},
    {0x9A, TCvdOperandLayout::kNone, "Div"},
    {0xB5, TCvdOperandLayout::kWord, "scalar variable (read like 0xFF)"},
    {0xB6, TCvdOperandLayout::kWord, "property by member number"},
    {0xB7, TCvdOperandLayout::kWord, "method by member number"},
    {0xB8, TCvdOperandLayout::kWideText, "member of an OLE object by name"},
    {0xB9, TCvdOperandLayout::kColumnRef, "column of a table"},
    {0xBA, TCvdOperandLayout::kWord, "type cast to a type code or class id"},
    {0xC8, TCvdOperandLayout::kRoutine, "routine of group 200, date and time"},
    {0xC9, TCvdOperandLayout::kRoutine, "routine of group 201, strings and system"},
    {0xCA, TCvdOperandLayout::kRoutine, "routine of group 202, mathematics"},
    {0xCB, TCvdOperandLayout::kRoutine, "routine of group 203, tables"},
    {0xCC, TCvdOperandLayout::kRoutine, "routine of group 204, text files"},
    {0xCD, TCvdOperandLayout::kRoutine, "group byte 205 (no routines)"},
    {0xCE, TCvdOperandLayout::kRoutine, "routine of group 206, string positions"},
    {0xCF, TCvdOperandLayout::kRoutine, "routine of group 207, miscellaneous"},
    {0xD0, TCvdOperandLayout::kRoutine, "group byte 208 (no routines)"},
    {0xD1, TCvdOperandLayout::kRoutine, "routine of group 209, fonts"},
    {0xD2, TCvdOperandLayout::kShortNested, "Print: the argument's code"},
    {0xD3, TCvdOperandLayout::kNone, "Alles: all columns of the primary relation"},
    {0xD5, TCvdOperandLayout::kChoice, "Choice: count and entries, then the list code"},
    {0xD6, TCvdOperandLayout::kNone, "Choice check prefix (never stored)"},
    {0xD7, TCvdOperandLayout::kNone, "NLoop: 0xFA body and 0x00 follow"},
    {0xD8, TCvdOperandLayout::kRecordSet, "Sel: the condition's code"},
    {0xD9, TCvdOperandLayout::kRecordSet, "Link/LoopRecs: the arguments' code"},
    {0xDA, TCvdOperandLayout::kRecordSet, "Exists/Sub: the arguments' code"},
    {0xDB, TCvdOperandLayout::kRecordSet, "CountRecs/LinkCount: the arguments' code"},
    {0xDC, TCvdOperandLayout::kNone, "ExecMacro: '(' module name, code, ')' follow"},
    {0xDD, TCvdOperandLayout::kShortNested, "Fields: the argument's code"},
    {0xDE, TCvdOperandLayout::kRecordSet, "LinkSum/SumRecs: the arguments' code"},
    {0xDF, TCvdOperandLayout::kWord, "call of a module procedure"},
    {0xE0, TCvdOperandLayout::kValueList, "value list of a membership test"},
    {0xE7, TCvdOperandLayout::kWord, "call of an external library procedure"},
    {0xE8, TCvdOperandLayout::kWord, "function of a global script class"},
    {0xFA, TCvdOperandLayout::kShortNested, "NLoop body"},
    {0xFB, TCvdOperandLayout::kArrayRef, "array variable"},
    {0xFC, TCvdOperandLayout::kSkip, "skip: length of the right operand of AND/OR"},
    {0xFD, TCvdOperandLayout::kNone, ":= assignment"},
    {0xFE, TCvdOperandLayout::kLinkPath, "link path"},
    {0xFF, TCvdOperandLayout::kWord, "scalar variable"},
};
static_assert(std::size(kElementKinds) == 88, "a kind was added or dropped: see ORDER KIND");

// The layout of a kind byte (kNone for bytes without a table entry).
TCvdOperandLayout OperandLayoutOf(uint8_t kind) noexcept;
// The table entry of a kind; nullptr for a byte without one.
const TCvdElementKind* ElementKindOf(uint8_t kind) noexcept;

// One element as the walker found it. Positions count from 1 within the
// whole code; nested code is the tail of its element.
struct TCvdCodeElement {
  uint8_t Kind = 0;
  size_t Position = 0;
  size_t Length = 0;        // the step-over length
  size_t NestedLength = 0;  // bytes of nested code at its tail (0: none)
  int Depth = 0;            // 0 for elements of the outermost code
};

// Walks code element by element, into nested code as it comes. Every
// operand and nested length is checked against the end of the code and of
// the enclosing nested code before it is used. No recursion: depth costs
// heap, never stack.
class TCvdElementWalker {
 public:
  explicit TCvdElementWalker(std::string_view code) : code_(code) {}
  // 1 with the next element in E; 0 at the end; -41 when an element runs
  // past its code (the walk then stays failed).
  int16_t Next(TCvdCodeElement& e);

 private:
  std::string_view code_;
  size_t pos_ = 0;
  std::vector<size_t> ends_;
  bool failed_ = false;
};

// Walks the whole code: 0 when it holds whole elements only, else -41.
int16_t CheckCode(std::string_view code);

// The 0-based index after the element at Index0, a Choice with its whole
// list, within the first Limit bytes of Code; -41 when it runs past Limit.
int16_t StepOverElement(std::string_view code, size_t index0, size_t limit, size_t& next);

// ---- writers ----------------------------------------------------------------
// Each appends one element to Code. Those that can meet a limit of the format
// answer -60 and leave Code unchanged.

inline constexpr size_t kMaxStringUnits = 65535;
inline constexpr size_t kMaxShortNested = 255;
inline constexpr size_t kMaxSkipLength = 65535;
inline constexpr size_t kMaxChoiceExpressions = 100;

// The shortest of 'D', 'C', 'B'.
void AppendIntegerLiteral(std::string& code, int64_t value);
void AppendRealLiteral(std::string& code, double value);
// 'A' (or 0xB8 as Kind) and the text.
int16_t AppendStringLiteral(std::string& code, std::u16string_view text, uint8_t kind = 0x41);
void AppendColumnRef(std::string& code, uint8_t table, uint16_t column);
// Kind 0xFF, 0xB5, 0xDF, 0xE7, 0xE8, 0xB6, 0xB7 or 0xBA with its u16.
void AppendWordElement(std::string& code, uint8_t kind, uint16_t value);
void AppendRoutine(std::string& code, uint8_t group, uint8_t routineCode);
// 0xD2, 0xDD or 0xFA with nested code of at most 255 bytes.
int16_t AppendShortNested(std::string& code, uint8_t kind, std::string_view nested);
// A record-set routine (0xD8..0xDB, 0xDE) with nested code of at most 255 bytes.
int16_t AppendRecordSetRoutine(std::string& code, uint8_t kind, const TCvdRelationSet& set,
                               std::string_view nested);
// 0xE0 and the list's code.
void AppendValueList(std::string& code, std::string_view nested);
// A skip element with a zero length; answers the index after it, which
// EndSkip takes once the right operand is written.
size_t BeginSkip(std::string& code);
int16_t EndSkip(std::string& code, size_t afterSkip);
// A Choice over Expressions (selector first), separated by ','; the text
// compiler's form adds the 0x00 after the list.
int16_t AppendChoice(std::string& code, std::span<const std::string_view> expressions,
                     bool textCompilerForm);

}  // namespace cvd
