// Statement code: the opcode table, the code buffer with its capacity
// rule, the bounds-checked reader, the listing and the verifier.
//
// Structure:
//   1. opcode table
//   2. code buffer
//   3. reader
//   4. listing and verifier
#include "modules/compiler/statement_code.h"

#include <cstdio>
#include <vector>

namespace cvd {

// ===== 1. opcode table =====================================================

namespace {

// Assigned tells a gap in the numbering from an opcode without operands, since both carry kNone.
struct TOpRow {
  const char* Name;
  TCvdOperandKind Operands;
  bool Assigned;
};

// The row index is the opcode number, so the gaps need their placeholder rows: without the two
// after dodynamic, setaccess would no longer sit at 16. A new opcode goes at the end, together
// with its enum value and a raised kHighestStatementOp.
constexpr TOpRow kOps[kHighestStatementOp + 1] = {
    {"jump", TCvdOperandKind::kJump, true},
    {"jumpfalse", TCvdOperandKind::kJump, true},
    {"end", TCvdOperandKind::kNone, true},
    {"assign", TCvdOperandKind::kU16, true},
    {"redefine", TCvdOperandKind::kU16, true},
    {"cond", TCvdOperandKind::kString, true},
    {"expr", TCvdOperandKind::kString, true},
    {"strexpr", TCvdOperandKind::kString, true},
    {"dataloop", TCvdOperandKind::kDataLoop, true},
    {"text", TCvdOperandKind::kString, true},
    {"declare", TCvdOperandKind::kNone, true},
    {"sourceline", TCvdOperandKind::kJump, true},  // u32, not a jump: listed raw
    {"print", TCvdOperandKind::kNone, true},
    {"dodynamic", TCvdOperandKind::kNone, true},
    {"", TCvdOperandKind::kNone, false},
    {"", TCvdOperandKind::kNone, false},
    {"setaccess", TCvdOperandKind::kNone, true},
    {"filter", TCvdOperandKind::kNone, true},
    {"primtable", TCvdOperandKind::kU8, true},
    {"dotcommands", TCvdOperandKind::kNone, true},
    {"relation", TCvdOperandKind::kNone, true},
    {"selection", TCvdOperandKind::kNone, true},
    {"append", TCvdOperandKind::kNone, true},
    {"replace", TCvdOperandKind::kNone, true},
    {"", TCvdOperandKind::kNone, false},
    {"compileregister", TCvdOperandKind::kNone, true},
    {"exit", TCvdOperandKind::kNone, true},
    {"endline", TCvdOperandKind::kNone, true},
    {"value", TCvdOperandKind::kString, true},
    {"", TCvdOperandKind::kNone, false},
    {"", TCvdOperandKind::kNone, false},
    {"font", TCvdOperandKind::kString, true},
    {"setfont", TCvdOperandKind::kString, true},
    {"return", TCvdOperandKind::kNone, true},
    {"line", TCvdOperandKind::kMarker, true},
    {"sortby", TCvdOperandKind::kNone, true},
    {"try", TCvdOperandKind::kJump, true},
    {"endtry", TCvdOperandKind::kNone, true},
    {"aggregates", TCvdOperandKind::kList, true},
};
static_assert(sizeof kOps / sizeof kOps[0] == kHighestStatementOp + 1);

}  // namespace

std::optional<TCvdOperandKind> StatementOperands(uint8_t op) noexcept {
  // The range test comes first, so that a byte from 39 to 255 does not index past the table.
  if (op > kHighestStatementOp || !kOps[op].Assigned) return std::nullopt;
  return kOps[op].Operands;
}

const char* StatementOpName(uint8_t op) noexcept {
  return op <= kHighestStatementOp && kOps[op].Assigned ? kOps[op].Name : "?";
}

// ===== 2. code buffer ======================================================

bool TCvdCodeBuffer::Reserve(int32_t count) {
  // Length() is already one more than the bytes held, so the request includes one spare byte. An
  // empty buffer asked for 256 needs 257 and its capacity goes from 0 to 4096. The sum is made in
  // 64 bits so that it cannot overflow.
  const int64_t needed = static_cast<int64_t>(Length()) + count;
  int64_t capacity = capacity_;
  while (capacity < needed) {
    // Growth stops a reserve short of the cap. The last step allowed starts at 31,965,184 and
    // leads to 31,969,280; from there another step is refused, as adding 32,768 would pass
    // 32,000,000.
    if (capacity + kCapacityReserve > kMaxStatementCode) return false;
    capacity += kCapacityStep;
  }
  // Stored after the loop has succeeded, so a refusal leaves the recorded capacity as it was.
  capacity_ = static_cast<int32_t>(capacity);
  return true;
}

bool TCvdCodeBuffer::EmitU8(uint8_t v) {
  derived_.reset();
  // Asks for 256 bytes though one is written, which decides when the recorded capacity steps: with
  // 3840 bytes held, 4097 are needed and it moves to 8192. A smaller request would change the
  // capacity stored in program files.
  if (!Reserve(256)) return false;
  bytes_.push_back(static_cast<char>(v));
  return true;
}

bool TCvdCodeBuffer::EmitU16(uint16_t v) {
  derived_.reset();
  if (!Reserve(256)) return false;
  bytes_.push_back(static_cast<char>(v & 0xFF));
  bytes_.push_back(static_cast<char>(v >> 8));
  return true;
}

bool TCvdCodeBuffer::EmitU32(uint32_t v) {
  derived_.reset();
  if (!Reserve(256)) return false;
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return true;
}

bool TCvdCodeBuffer::EmitString(std::string_view s) {
  derived_.reset();
  // The size is tested before the cast, so the count fits both the int32_t request and the
  // two-byte length. The 2 is that length prefix. An empty string is valid and writes two zero
  // bytes, the form that ends a list.
  if (s.size() > 0xFFFF || !Reserve(static_cast<int32_t>(s.size()) + 2)) return false;
  const auto n = static_cast<uint16_t>(s.size());
  bytes_.push_back(static_cast<char>(n & 0xFF));
  bytes_.push_back(static_cast<char>(n >> 8));
  bytes_.append(s);
  return true;
}

int32_t TCvdCodeBuffer::EmitJump(TCvdStatementOp op, uint32_t value) {
  if (!Reserve(256)) return 0;
  EmitOp(op);
  // Taken between opcode and operand: this is the position PatchJump expects and the one from
  // which the jump distance is measured.
  const int32_t at = Length();
  EmitU32(value);
  return at;
}

void TCvdCodeBuffer::PatchJump(int32_t operandPosition, int32_t target) {
  derived_.reset();
  // A backward distance wraps to a large unsigned number. With the operand at 11 and the target at
  // 5 the difference is -6, stored as 0xFFFFFFFA; JumpTarget adds 11 in 32 bits and gets 5 again.
  const auto v = static_cast<uint32_t>(target - operandPosition);
  for (int i = 0; i < 4; ++i) {
    // The access is checked: an operand position of 0, which EmitJump answers on refusal, throws
    // std::out_of_range instead of writing outside the bytes.
    bytes_.at(static_cast<size_t>(operandPosition - 1 + i)) = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
}

uint32_t TCvdCodeBuffer::ReadU32At(int32_t position) const {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    // The cast to uint8_t comes first because char may be signed, and a byte of 0x80 or more would
    // otherwise spread its sign over the higher bits.
    v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes_.at(static_cast<size_t>(position - 1 + i))))
         << (8 * i);
  }
  return v;
}

void TCvdCodeBuffer::DropLast() {
  derived_.reset();
  if (!bytes_.empty()) bytes_.pop_back();
}

void TCvdCodeBuffer::Clear() {
  derived_.reset();
  bytes_.clear();
  bytes_.shrink_to_fit();
  // The recorded capacity goes back to zero with the bytes, so the steps of the next code do not
  // depend on what was compiled before.
  capacity_ = 0;
}

void TCvdCodeBuffer::Patch(int32_t position, std::string_view bytes) {
  derived_.reset();
  // std::string::replace shortens the replaced range at the end of the string, so bytes reaching
  // past it would lengthen the buffer without a Reserve. Hence the precondition that they lie
  // inside.
  bytes_.replace(static_cast<size_t>(position - 1), bytes.size(), bytes);
}

bool TCvdCodeBuffer::Prepend(std::string_view bytes) {
  derived_.reset();
  if (!Reserve(static_cast<int32_t>(bytes.size()))) return false;
  // Relative jumps within the old code stay right, since operand and target move by the same
  // distance. Absolute positions, such as the end position in a data loop's operand, are not
  // adjusted here.
  bytes_.insert(0, bytes);
  return true;
}

void TCvdCodeBuffer::Assign(std::string bytes, int32_t capacity) {
  derived_.reset();
  bytes_ = std::move(bytes);
  // The capacity is taken over unchecked; IsConsistent is the test for the size, cap and step
  // rules.
  capacity_ = capacity;
}

bool TCvdCodeBuffer::IsConsistent() const {
  return static_cast<int64_t>(bytes_.size()) <= capacity_ && capacity_ <= kMaxStatementCode &&
         capacity_ % kCapacityStep == 0;
}

// ===== 3. reader ===========================================================

bool TCvdStatementReader::Need(int32_t n) {
  // Failure sticks: once ok_ is false each later read fails too, so a caller may read several
  // operands and test Ok() once. With 10 bytes and position 9, two bytes fit (8 + 2 = 10) and
  // three do not.
  if (!ok_ || position_ < 1 || static_cast<int64_t>(position_) - 1 + n > Size()) {
    ok_ = false;
    return false;
  }
  return true;
}

uint8_t TCvdStatementReader::U8() {
  if (!Need(1)) return 0;
  return static_cast<uint8_t>(code_[static_cast<size_t>(position_++ - 1)]);
}

uint16_t TCvdStatementReader::U16() {
  // Both bytes are asked for at once, so a value cut off by the end does not move the position.
  if (!Need(2)) return 0;
  // The low byte is read in its own statement because C++ does not fix which operand of | is
  // evaluated first.
  const uint16_t lo = U8();
  return static_cast<uint16_t>(lo | (U8() << 8));
}

uint32_t TCvdStatementReader::U32() {
  if (!Need(4)) return 0;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(U8()) << (8 * i);
  return v;
}

std::string_view TCvdStatementReader::String() {
  const uint16_t n = U16();
  // If the length itself could not be read, n is 0 but this still fails, as ok_ is already false.
  // An empty view therefore means either an empty string or a failure, and Ok() tells them apart.
  if (!Need(n)) return {};
  const std::string_view s = code_.substr(static_cast<size_t>(position_ - 1), n);
  position_ += n;
  return s;
}

std::string_view TCvdStatementReader::Raw(int32_t n) {
  // A negative count yields an empty view without turning Ok() false.
  if (n < 0 || !Need(n)) return {};
  const std::string_view s = code_.substr(static_cast<size_t>(position_ - 1), static_cast<size_t>(n));
  position_ += n;
  return s;
}

std::string_view TCvdStatementReader::DataLoopOperand() {
  const int32_t at = position_;
  (void)Raw(kDataLoopHeader);
  const uint8_t n = U8();
  (void)Raw(n + 2);
  if (!ok_) return {};
  // The view covers header, count byte, condition and the two closing bytes: 126 + 1 + n + 2, so
  // 134 bytes for n = 5.
  return code_.substr(static_cast<size_t>(at - 1), static_cast<size_t>(kDataLoopOperandMin + n));
}

int32_t TCvdStatementReader::JumpTarget() {
  const int32_t at = position_;
  const uint32_t v = U32();
  if (!ok_) return 0;
  // The sum is unsigned so that backward jumps wrap as intended. The target is not checked against
  // the code; that is left to the caller, as VerifyStatementCode does.
  return static_cast<int32_t>(static_cast<uint32_t>(at) + v);
}

// ===== 4. listing and verifier =============================================

namespace {

// Opcode 28's operand is a definition's code, listed by its length like
// every other code.
bool IsText(uint8_t op) {
  return op == static_cast<uint8_t>(TCvdStatementOp::kLoadText) ||
         op == static_cast<uint8_t>(TCvdStatementOp::kFont) ||
         op == static_cast<uint8_t>(TCvdStatementOp::kSetFont);
}

// Walks one opcode's operands; false for an unknown opcode or an operand
// past the end. Line receives the listing of the operands.
bool Operands(uint8_t op, TCvdStatementReader& r, std::string& line, int32_t& jumpTarget) {
  jumpTarget = 0;
  const std::optional<TCvdOperandKind> kind = StatementOperands(op);
  if (!kind) return false;
  char buf[48];
  switch (*kind) {
    case TCvdOperandKind::kNone: break;
    case TCvdOperandKind::kJump:
      // The source line shares the four-byte layout of a jump but holds a plain number, so the
      // operand position must not be added to it.
      if (op == static_cast<uint8_t>(TCvdStatementOp::kSourceLine)) {
        std::snprintf(buf, sizeof buf, " %u", r.U32());
      } else {
        jumpTarget = r.JumpTarget();
        std::snprintf(buf, sizeof buf, " ->%d", jumpTarget);
      }
      line += buf;
      break;
    case TCvdOperandKind::kU8: std::snprintf(buf, sizeof buf, " %u", r.U8()); line += buf; break;
    case TCvdOperandKind::kU16: std::snprintf(buf, sizeof buf, " %u", r.U16()); line += buf; break;
    case TCvdOperandKind::kMarker: {
      // Read before the call, since the order in which function arguments are evaluated is
      // unspecified and module and line could change places.
      const uint16_t module = r.U16();
      std::snprintf(buf, sizeof buf, " %u:%u", module, r.U16());
      line += buf;
      break;
    }
    case TCvdOperandKind::kString: {
      const std::string_view s = r.String();
      if (IsText(op)) {
        line += " \"";
        line += s;
        line += '"';
      } else {
        std::snprintf(buf, sizeof buf, " [%zu]", s.size());
        line += buf;
      }
      break;
    }
    case TCvdOperandKind::kList:
      for (int n = 0; r.Ok(); ++n) {
        const std::string_view s = r.String();
        // Ends the loop both at the closing empty string and on a failed read, which also yields
        // an empty view; the final Ok() separates the two.
        if (s.empty()) break;
        std::snprintf(buf, sizeof buf, " [%zu]", s.size());
        line += buf;
      }
      break;
    case TCvdOperandKind::kDataLoop: {
      const std::string_view operand = r.DataLoopOperand();
      // Must come before the operand is indexed, because a failed read returns an empty view.
      if (!r.Ok()) return false;
      uint32_t end = 0;
      for (int i = 0; i < 4; ++i)
        end |= static_cast<uint32_t>(static_cast<uint8_t>(operand[kDataLoopEndOffset + i])) << (8 * i);
      // This end position is absolute, unlike a jump operand, so nothing is added to it.
      jumpTarget = static_cast<int32_t>(end);
      std::snprintf(buf, sizeof buf, " ->%u [%zu]", end, operand.size() - kDataLoopOperandMin);
      line += buf;
      break;
    }
  }
  // Short operands read as zeros in the cases above and are reported here, so the text in line
  // counts only when the answer is true.
  return r.Ok();
}

}  // namespace

std::string ListStatementCode(std::string_view code) {
  std::string out;
  TCvdStatementReader r(code);
  char buf[32];
  while (!r.AtEnd()) {
    const int32_t at = r.Position();
    const uint8_t op = r.U8();
    std::snprintf(buf, sizeof buf, "%5d ", at);
    std::string line = buf;
    line += StatementOpName(op);
    int32_t target = 0;
    if (!Operands(op, r, line, target)) {
      out += line + " damaged\n";
      // The listing cannot go on: without a complete operand the start of the next opcode is
      // unknown.
      break;
    }
    out += line + "\n";
  }
  return out;
}

bool VerifyStatementCode(std::string_view code, std::string* startsOut) {
  // Also keeps the size within int32_t, which the positions and the casts below rely on.
  if (code.size() > static_cast<size_t>(kMaxStatementCode)) return false;
  // Byte p - 1 is 1 where an opcode starts at position p; the end counts.
  std::string starts(code.size() + 1, '\0');
  TCvdStatementReader r(code);
  std::vector<int32_t> jumps;
  while (!r.AtEnd()) {
    starts[static_cast<size_t>(r.Position() - 1)] = 1;
    const uint8_t op = r.U8();
    std::string ignored;
    int32_t target = 0;
    if (!Operands(op, r, ignored, target)) return false;
    const std::optional<TCvdOperandKind> kind = StatementOperands(op);
    if ((kind == TCvdOperandKind::kJump && op != static_cast<uint8_t>(TCvdStatementOp::kSourceLine)) ||
        kind == TCvdOperandKind::kDataLoop) {
      // Targets are collected and checked after the walk, because a forward jump leads to an
      // opcode not yet marked in starts.
      jumps.push_back(target);
    }
  }
  starts[code.size()] = 1;
  for (int32_t target : jumps) {
    // The range test protects the index into starts. Take a jump at 1 with its operand at 2 to 5
    // and an end at 6: a stored 4 leads to 6 and passes, 5 leads to 7, just past the code, and
    // passes, while 1 leads to 3, inside the operand, and fails.
    if (target < 1 || target > static_cast<int32_t>(code.size()) + 1 ||
        starts[static_cast<size_t>(target - 1)] == 0) {
      return false;
    }
  }
  // Handed out on success alone; after a failure the caller's string is unchanged.
  if (startsOut != nullptr) *startsOut = std::move(starts);
  return true;
}

}  // namespace cvd
