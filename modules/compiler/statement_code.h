// Statement code: the byte form the module compiler writes and the module
// interpreter runs. This file owns the opcode table, the code buffer the
// compiler emits into, the one bounds-checked reader every walker of the
// code uses, and the listing that tests compare against their goldens.
//
// Layout: one opcode byte, then its operands, little-endian. Positions are
// 1-based byte positions in the buffer. Operand kinds:
//   u8, u16, u32
//   str   u16 length, then that many bytes (expression code or a text)
//   jump  u32: the target minus the position of the operand itself
//         (backward jumps wrap); a pending operand of an exit chain holds
//         the position of the previous chained operand (0 ends the chain)
//   list  strings up to and including an empty one
//
// Opcode numbers are stored in program files: append only. The compiler
// (module_compiler.cpp), the interpreter (modules/runtime) and the listing
// below change together with this table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace cvd {

enum class TCvdStatementOp : uint8_t {
  kJump = 0,             // jump         always
  kJumpIfFalse = 1,      // jump         when the last condition was false
  kEnd = 2,              // -            end of a body or of the text
  kAssign = 3,           // u16 var      variable := current value
  kRedefine = 4,         // u16 var      defined variable := current value's text
  kCondition = 5,        // str code     condition flag := condition
  kExpression = 6,       // str code     current value := expression
  kStringExpression = 7, // str code     string register := String expression
  kDataLoop = 8,         // record       data loop of a job
  kLoadText = 9,         // str text     string register := text
  kDeclareDynamic = 10,  // -            declare from the string register
  kSourceLine = 11,      // u32 line     print a source line (line-table index)
  kPrintLine = 12,       // -            print the string register's items
  kDoDynamic = 13,       // -            compile and run the string register
  kSetAccess = 16,       // -
  kFilter = 17,          // -
  kPrimaryTable = 18,    // u8 handle
  kDotCommands = 19,     // -
  kRelation = 20,        // -
  kSelection = 21,       // -
  kAppendAssign = 22,    // -            column assignment with post
  kReplaceAssign = 23,   // -            column assignment
  kCompileRegister = 25, // -            never emitted
  kExit = 26,            // -            set the exit flag and stop
  kEndPrintLine = 27,    // -
  kLoadValue = 28,       // str text     current value := text
  kFont = 31,            // str text
  kSetFont = 32,         // str text
  kReturn = 33,          // -            result := current value, stop
  kLineMarker = 34,      // u16 module, u16 line
  kSortBy = 35,          // -
  kTry = 36,             // jump         push the handler position
  kEndTry = 37,          // -            pop the innermost handler
  kAggregates = 38,      // list         mark the aggregated variables
};
inline constexpr uint8_t kHighestStatementOp = 38;

// The operand layout of an opcode.
enum class TCvdOperandKind : uint8_t { kNone, kJump, kU8, kU16, kString, kMarker, kList, kDataLoop };

// Unassigned numbers (14, 15, 24, 29, 30 and above 38) answer nullopt.
std::optional<TCvdOperandKind> StatementOperands(uint8_t op) noexcept;
const char* StatementOpName(uint8_t op) noexcept;

// The most a code buffer may hold (the RAM file a program is saved through).
inline constexpr int64_t kMaxStatementCode = 32'000'000;
// Each growth of the recorded capacity; the program file stores the
// recorded capacity, so its steps stay what older programs were saved with.
inline constexpr int32_t kCapacityStep = 4096;
inline constexpr int32_t kCapacityReserve = 32768;

// The code buffer of one compiler. Positions are 1-based; Length() is the
// position the next byte goes to (1 when empty).
//
// Invariants:
//  1. bytes_.size() == Length() - 1 <= Capacity() <= kMaxStatementCode.
//  2. Capacity() is a multiple of kCapacityStep.
class TCvdCodeBuffer {
 public:
  int32_t Length() const noexcept { return static_cast<int32_t>(bytes_.size()) + 1; }
  int32_t Capacity() const noexcept { return capacity_; }
  std::string_view Bytes() const noexcept { return bytes_; }

  // Room for Count more bytes: false (nothing changed) when the buffer
  // would pass its cap. Memory grows geometrically; only the recorded
  // capacity moves in its fixed steps.
  bool Reserve(int32_t count);
  // Each answers false, emitting nothing, when the room is refused.
  bool EmitOp(TCvdStatementOp op) { return EmitU8(static_cast<uint8_t>(op)); }
  bool EmitU8(uint8_t v);
  bool EmitU16(uint16_t v);
  bool EmitU32(uint32_t v);
  // A string operand; false also for more than 65535 bytes.
  bool EmitString(std::string_view s);
  // Opcode and a jump operand holding Value; the operand's position, or 0.
  int32_t EmitJump(TCvdStatementOp op, uint32_t value = 0);
  // The jump operand at OperandPosition now leads to Target.
  void PatchJump(int32_t operandPosition, int32_t target);
  uint32_t ReadU32At(int32_t position) const;
  // Overwrites the bytes from Position (1-based) with Bytes. REQUIRES: they
  // lie inside the buffer.
  void Patch(int32_t position, std::string_view bytes);
  // Puts Bytes in front of the code: false (nothing changed) past the cap.
  bool Prepend(std::string_view bytes);
  // Takes the last byte off (the end opcode of a text compiled in place).
  void DropLast();
  void Clear();
  // Replaces the whole buffer (a loaded program). REQUIRES: Capacity >=
  // Bytes.size() and both within the cap.
  void Assign(std::string bytes, int32_t capacity);

  bool IsConsistent() const;
  // Exchanges the contents (each string keeps its storage).
  void Swap(TCvdCodeBuffer& other) noexcept {
    bytes_.swap(other.bytes_);
    std::swap(capacity_, other.capacity_);
    derived_.swap(other.derived_);
  }

  // What a reader built from these bytes once (the interpreter's decoded
  // program), kept beside them until they change: every change above drops
  // it, and it moves with the bytes in Swap. The stored bytes are never
  // touched for it.
  struct TDerived {
    virtual ~TDerived() = default;
  };
  const std::shared_ptr<TDerived>& Derived() const noexcept { return derived_; }
  void SetDerived(std::shared_ptr<TDerived> derived) const noexcept { derived_ = std::move(derived); }

 private:
  std::string bytes_;
  int32_t capacity_ = 0;
  mutable std::shared_ptr<TDerived> derived_;
};

// Reads statement code with every access checked against the end of the
// code: a read past it fails (Ok() turns false) and yields zeros, never a
// byte beyond the buffer.
class TCvdStatementReader {
 public:
  explicit TCvdStatementReader(std::string_view code) : code_(code) {}

  int32_t Position() const noexcept { return position_; }
  void SetPosition(int32_t position) noexcept { position_ = position; }
  bool AtEnd() const noexcept { return position_ < 1 || position_ > Size(); }
  bool Ok() const noexcept { return ok_; }
  int32_t Size() const noexcept { return static_cast<int32_t>(code_.size()); }

  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  // A string operand, pointing into the code.
  std::string_view String();
  // N raw bytes, pointing into the code.
  std::string_view Raw(int32_t n);
  // A data loop's operand (the layout below), pointing into the code.
  std::string_view DataLoopOperand();
  // A jump operand: its target (operand position + operand, 32-bit
  // arithmetic), the position moved past it.
  int32_t JumpTarget();

 private:
  bool Need(int32_t n);
  std::string_view code_;
  int32_t position_ = 1;
  bool ok_ = true;
};

// The operand of a data loop (opcode 8), 129 + n bytes, little-endian:
//   OFFSET SIZE
//   0      32   relation set of the loop (bit h: relation handle h)
//   32     32   relation set of the selection condition
//   64     4    end position (1-based): where the run goes on after the loop
//   68     2    driving relation handle
//   70     1    all rows: 1 every row of the tables, 0 rows linked to the
//                current record of the primary relation
//   71     1    key flag: the rows run in the order of the key fields
//   72     1    selection flag: the condition text is given at run time
//   73     1    job selection: that text is the job's selection
//   74     2    key size: the key fields' lengths + 4
//   76     50   key fields: 10 entries of 5 bytes (index_fields.h)
//   126    1    n, then n bytes: the condition code, or the code of the
//                String expression that yields its text, or nothing
//   127+n  2    zero
// The loop's body follows the operand.
inline constexpr int32_t kDataLoopHeader = 126;
inline constexpr int32_t kDataLoopOperandMin = 129;
inline constexpr int32_t kDataLoopEndOffset = 64;
inline constexpr int32_t kDataLoopDrivingOffset = 68;
inline constexpr int32_t kDataLoopKeyFieldsOffset = 76;

// One line per opcode: position, name, operands (jump targets as
// absolute positions, strings as their length or, for texts, quoted).
// Stops with a "damaged" line at an unknown opcode or a short operand.
std::string ListStatementCode(std::string_view code);

// Whether Code can be run without reading out of bounds: every opcode is
// known, every operand lies inside, every jump lands on an opcode
// boundary (or just past the last byte) and the code ends with an opcode
// boundary. Procedure entries are checked by the loader against Starts.
bool VerifyStatementCode(std::string_view code, std::string* starts = nullptr);

}  // namespace cvd
