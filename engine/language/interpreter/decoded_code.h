// The decoded form of CvdCode and the cache that keeps it: each code string
// the interpreter meets is decoded once into a tree of nodes whose operators
// are resolved to their level, whose literals are values already and whose
// variables are slot indexes, so an evaluation reads no byte of the code
// again. The stored code is never changed; the tree only mirrors what the
// byte-code walk of core_solver.cpp would read from it, positions included,
// so that a failure reports the same code and position either way. Its
// leaves (literals, variables, columns) are read by ReadElementOperands
// (code_readers.h), the decoding the lister renders too.
//
// What decodes: the arithmetic levels (+ - * / Mod Div, unary signs,
// parentheses), integer, real and string literals, NULL, scalar variables
// read and assigned, columns of the current records read, NLoop over such
// bodies, calls of the built-in functions (routines the word table names as
// functions of plain-typed parameters) and of module procedures, with such
// sums as their arguments. Anything else (casts, rounding suffixes,
// substrings, member access, malformed or cut-short code) leaves the code
// undecoded, and the byte-code walk runs it as before: it owns every
// element kind and every error of the format.
//
// A call runs the routine's own handler or the procedure call of the walk,
// which read their argument lists as always; where they evaluate an
// argument, the argument's node is run instead of the walk (the
// interpreter's argument feed), so the code of an argument is not read
// again either.
//
// Conditions decode on their own (DecodeCondition), the way the condition
// walk reads them: NOT, AND, OR and brackets over comparisons (< <= = <>
// >= >) of two such sums. Any other part (a value alone, From, Has, Like,
// Similar, in, assignments, loops) leaves the condition with the walk.
//
// Numbers are looked up in the symbol store by the first run and the
// variables found are kept with the tree for the runs after it, for as long
// as the store's change stamp says no number was given another variable.
// Nodes that only compute on numbers are also kept as a flat list of steps
// run on plain Integers and Reals (decoded_run.cpp).
//
// The cache is direct-mapped on the code's address and length and checks the
// bytes on every hit, a word at a time, so a buffer rewritten in place is decoded again and a
// freed buffer reused for other code never meets a stale tree. It holds at
// most kDecodeSlots codes of at most kMaxDecodedCodeBytes bytes each; a
// colliding code evicts the slot's occupant unless an evaluation is running
// on it.
//
// Thread-safety: one session's interpreter; no locks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/session/variant.h"

namespace cvd {

class TCvdSingleVariable;

// Nodes nested deeper than this leave the code undecoded: the walk's own
// depth and stack guards then decide, as they always did.
inline constexpr int kMaxDecodedDepth = 32;
// Distinct variables one decoded code may name.
inline constexpr size_t kMaxDecodedVariables = 16;
// Distinct columns one decoded code may read.
inline constexpr size_t kMaxDecodedColumns = 16;
// Arguments one procedure call may pass in the tree.
inline constexpr size_t kMaxDecodedArguments = 32;
inline constexpr size_t kDecodeSlots = 256;
inline constexpr size_t kMaxDecodedCodeBytes = 4096;

enum class TCvdNodeKind : uint8_t {
  kConstant,  // Arg: index into Constants
  kVariable,  // Slot
  kAssign,    // Slot; Arg: the sum assigned; Mark: position after ':='; Count 1: v := v + e, e without v
  kNegate,    // Arg: the factor
  kPlus,      // Arg: the factor
  kGroup,     // Arg: the sum inside the brackets
  kSum,       // Links [Arg, Arg + Count): additive level
  kTerm,      // Links [Arg, Arg + Count): multiplicative level
  kNLoop,     // Slot (the counter); Arg: the bound's sum; Links [Mark, Mark + Count): body
  kColumn,    // Slot: index into Columns
  // Links [Arg, Arg + Count): the arguments, each with AfterOperator where
  // it starts; Slot: the group byte; BodyStart: where the handler starts
  // reading (the routine's code byte).
  kRoutine,
  // Mark: the procedure's number; Links and BodyStart as kRoutine
  // (BodyStart: where its argument list would start).
  kProcedure,
  // Condition parts: their truth, never a value.
  kCompare,   // Slot: the operator's byte; Arg: the left sum; Mark: the right sum
  kNot,       // Arg: the part negated
  kAnd,       // Links [Arg, Arg + Count); a link's AfterOperator is 1 where a skip follows the operator
  kOr,        // as kAnd
};

struct TCvdDecodedNode {
  TCvdNodeKind Kind = TCvdNodeKind::kConstant;
  uint8_t Slot = 0;
  // Set where the node and all below it are numbers joined by + - * / and
  // signs only, storing nothing: such a node may be computed on plain
  // Integers and Reals, and where an operand turns out to be anything else
  // computed again the general way without an effect repeated.
  bool Scalar = false;
  // A Scalar node under no Scalar node: its steps in Steps, [First, First
  // + Count); Count 0 where it has none.
  uint32_t StepsFirst = 0;
  uint32_t StepsCount = 0;
  uint32_t Arg = 0;
  uint32_t Count = 0;
  uint32_t Mark = 0;
  // The 1-based position the walk stands at after this node.
  uint32_t End = 0;
  // NLoop: where the body starts and where the walk stands after it.
  uint32_t BodyStart = 0;
  uint32_t BodyEnd = 0;
  // kCompare: bit i set where the comparison reads Columns[i], whose
  // dependency level it then takes.
  uint32_t ColumnMask = 0;
};

// A Scalar node flattened into postfix order: operands pushed, operators
// applied to the top and their right operand, so that it computes in one
// loop without a call per node. A right operand that is a variable or a
// literal is named by the operator's step itself instead of pushed.
enum class TCvdStepKind : uint8_t { kLoad, kNegate, kAdd, kSubtract, kMultiply, kDivide };
enum class TCvdStepSource : uint8_t { kStack, kVariable, kInteger, kReal, kColumn };

struct TCvdScalarStep {
  TCvdStepKind Kind = TCvdStepKind::kLoad;
  // kLoad and the operators: where the (right) operand comes from.
  TCvdStepSource Source = TCvdStepSource::kStack;
  uint8_t Slot = 0;
  int64_t Integer = 0;
  double Real = 0;
};

// The deepest stack of operands steps may build; deeper nodes keep no steps.
inline constexpr size_t kMaxScalarStack = 32;

// The integer form of a whole code: its Scalar steps again, where every
// operand is a variable or an Integer literal and every operator + - * or a
// sign, with the operator and the operand's source in one opcode, so that a
// statement of Integers runs one switch a step and stores in place. The
// stack discipline is checked when the form is made.
enum class TCvdIntegerOp : uint8_t {
  kPushVariable, kPushInteger,
  kAddVariable, kAddInteger, kAddStack,
  kSubtractVariable, kSubtractInteger, kSubtractStack,
  kMultiplyVariable, kMultiplyInteger, kMultiplyStack,
  kNegate,
};
struct TCvdIntegerStep {
  TCvdIntegerOp Op = TCvdIntegerOp::kPushInteger;
  uint8_t Slot = 0;
  int64_t Integer = 0;
};
// kValue: the root sum alone; kAssign: the root assigns its sum to the
// variable of slot IntegerTarget; kCompare: the root compares two sums, the
// left one's steps first, and IntegerTarget holds bit r - 1 for each order r
// (1 less, 2 equal, 3 greater) under which its operator holds.
enum class TCvdIntegerForm : uint8_t { kNone, kValue, kAssign, kCompare };

// One operand of a level: its operator byte (0 for the first), the node,
// the position after the operator and after the operand.
struct TCvdDecodedLink {
  uint8_t Operator = 0;
  uint32_t Node = 0;
  uint32_t AfterOperator = 0;
  uint32_t End = 0;
};

// A column of a table of the database context, as the code names it.
struct TCvdDecodedColumn {
  uint8_t Table = 0;
  uint16_t Column = 0;
};

struct TCvdDecodedCode {
  std::vector<TCvdDecodedNode> Nodes;
  std::vector<TCvdDecodedLink> Links;
  std::vector<TCvdVariant> Constants;
  std::vector<TCvdScalarStep> Steps;
  // Variable numbers by slot.
  std::vector<uint16_t> Variables;
  // Columns by slot.
  std::vector<TCvdDecodedColumn> Columns;
  uint32_t Root = 0;
  // Set by the cache when it decodes, never the same for two trees of the
  // process: what a solver keeps for a tree (its columns) is known by it.
  uint64_t Serial = 0;
  // A condition (DecodeCondition): Root is a condition part.
  bool Condition = false;
  // A condition where an AND or OR has no skip after it yet: the walk
  // writes them on its first run of code it may hand back.
  bool MissingSkips = false;
  // The position after the whole code's sum.
  uint32_t End = 0;
  // Some node calls a module procedure: the procedures' parameter counts
  // are checked before each run, and the variables found again after each
  // call that changed the store.
  bool CallsProcedures = false;

  // The integer form (TCvdIntegerForm), made with the tree.
  TCvdIntegerForm IntegerForm = TCvdIntegerForm::kNone;
  uint8_t IntegerTarget = 0;
  // Steps of the value, or of the left side of a comparison.
  uint32_t IntegerLeft = 0;
  std::vector<TCvdIntegerStep> IntegerSteps;

  // The variables a run found for the numbers, kept for the runs after it
  // as long as the symbol store's change stamp is still Stamp (0: none).
  struct TResolved {
    uint64_t Stamp = 0;
    // False: a number named no scalar or a defined variable, and the walk
    // runs the code.
    bool Usable = false;
    std::array<TCvdSingleVariable*, kMaxDecodedVariables> Variables{};
    // The variable is a scalar of exactly the plain kind, whose value is
    // its storage: it can be read and written there without a virtual call.
    std::array<bool, kMaxDecodedVariables> Plain{};
    // Every variable is Plain.
    bool AllPlain = false;
  };
  mutable TResolved Resolved;
};

// The tree of Code read from position 1 as the walk reads one sum; nullptr
// when Code holds anything the tree does not cover.
std::unique_ptr<TCvdDecodedCode> DecodeCode(std::string_view code);
// The tree of Code read as the condition walk reads a whole condition;
// nullptr when it holds anything the tree does not cover.
std::unique_ptr<TCvdDecodedCode> DecodeCondition(std::string_view code);

class TCvdDecodeCache {
 public:
  using TDecoder = std::unique_ptr<TCvdDecodedCode> (*)(std::string_view);
  explicit TCvdDecodeCache(TDecoder decoder = DecodeCode) : decoder_(decoder) {}
  TCvdDecodeCache(const TCvdDecodeCache&) = delete;
  TCvdDecodeCache& operator=(const TCvdDecodeCache&) = delete;

  // The decoded form of Code (decoded now when its slot holds other bytes),
  // pinned until Release(Slot); nullptr when Code does not decode, is too
  // long, or its slot is pinned by a running evaluation.
  const TCvdDecodedCode* Acquire(std::string_view code, size_t& slot);
  void Release(size_t slot) noexcept { --slots_[slot].Pins; }
  // How many times a code was decoded (tests: a hit decodes nothing).
  uint64_t Decodes() const noexcept { return decodes_; }
  // How many times a tree was handed out (tests: the tree ran, not the walk).
  uint64_t Served() const noexcept { return served_; }

 private:
  struct TSlot {
    const char* Data = nullptr;
    std::string Bytes;
    // Null with Data set: the code does not decode, and that is kept too.
    std::unique_ptr<TCvdDecodedCode> Decoded;
    uint32_t Pins = 0;
  };
  static size_t SlotOf(std::string_view code) noexcept;

  TDecoder decoder_;
  std::array<TSlot, kDecodeSlots> slots_;
  uint64_t decodes_ = 0;
  uint64_t served_ = 0;
};

}  // namespace cvd
