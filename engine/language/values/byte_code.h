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
// The kinds by name, their layouts (kElementKinds) and their properties are
// in code_elements.h. Every table that must change with this one: the kind
// table there, the element walker's and the writers' switch in byte_code.cpp, the code lister and the interpreter's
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
#include "engine/language/values/code_elements.h"
#include "engine/language/values/code_readers.h"

namespace cvd {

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

// One element decoded: where it stands and how long it is, as the walker
// finds it, and its operands, as ReadElementOperands reads them. This is
// the form the lister renders and the interpreter's decoder builds its tree
// from, so both read every element the same way.
struct TCvdDecodedElement {
  TCvdCodeElement Element;
  TCvdElementOperands Operands;
  // 0, or the error of reading the operands (they run past the code).
  int16_t OperandError = 0;
};

// The element whose kind byte stands at Position (1-based) of Code, its
// layout checked against the end of Code and its operands read; false when
// Position is outside Code or the element or its operands run past the end.
// The element's Depth is 0: nested code is not entered.
bool DecodeElementAt(std::string_view code, size_t position, TCvdDecodedElement& out);

// The element walker with each element decoded: the same elements, in the
// same order, into nested code as they come.
class TCvdElementDecoder {
 public:
  explicit TCvdElementDecoder(std::string_view code) : code_(code), walker_(code) {}
  // As TCvdElementWalker::Next; an element whose operands cannot be read
  // still comes, with OperandError set.
  int16_t Next(TCvdDecodedElement& e);

 private:
  std::string_view code_;
  TCvdElementWalker walker_;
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
// 'A' (or kOleMember as Kind) and the text.
int16_t AppendStringLiteral(std::string& code, std::u16string_view text,
                            TCvdCodeKind kind = TCvdCodeKind::kStringLiteral);
void AppendColumnRef(std::string& code, uint8_t table, uint16_t column);
// A kind of the word layout (kVariable, kScalarVariable, kProcedureCall,
// kExternalCall, kClassFunction, kProperty, kMethod, kTypeCast) with its u16.
void AppendWordElement(std::string& code, TCvdCodeKind kind, uint16_t value);
void AppendRoutine(std::string& code, uint8_t group, uint8_t routineCode);
// kPrint, kFields or kNLoopBody with nested code of at most 255 bytes.
int16_t AppendShortNested(std::string& code, TCvdCodeKind kind, std::string_view nested);
// A record-set routine (IsRecordSetRoutine) with nested code of at most 255 bytes.
int16_t AppendRecordSetRoutine(std::string& code, TCvdCodeKind kind, const TCvdRelationSet& set,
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
