// The decoder reads code the way the byte-code walk does (EvaluateSum,
// EvaluateTerm, EvaluateFactor, NLoop in core_solver.cpp; OrChain, AndChain,
// NotTerm, Comparison in condition_walk.cpp) and records the positions the
// walk would stand at; where the walk would meet anything but the elements
// the tree covers, or an error of the format, it gives up and the walk keeps
// that code.
#include "engine/language/interpreter/decoded_code.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/base/stamp.h"
#include "engine/language/values/byte_code.h"
#include "engine/language/values/code_elements.h"
#include "engine/language/values/code_readers.h"
#include "engine/language/values/word_rows.h"

namespace cvd {

namespace {

// Per routine of the routine groups: how many parameters it takes when the
// word table names it a function whose parameters are all plain values (a
// table counts: it is passed as its number); -1 for any other routine,
// whose arguments may be read another way or which may change things.
class TRoutineShapes {
 public:
  TRoutineShapes() {
    for (auto& group : counts_) group.fill(-1);
    std::array<std::array<bool, 256>, kGroups> refused{};
    for (const TCvdWordRow& row : kWordRows) {
      if (row.Group < kFirstGroup || row.Group >= kFirstGroup + kGroups) continue;
      const size_t g = row.Group - kFirstGroup;
      const int count = row.Kind == 1 ? PlainParameters(row.Parameters) : -1;
      if (count < 0) refused[g][row.Code] = true;
      if (refused[g][row.Code]) {
        counts_[g][row.Code] = -1;
      } else if (counts_[g][row.Code] < 0) {
        counts_[g][row.Code] = static_cast<int8_t>(count);
      } else if (counts_[g][row.Code] != count) {
        // Spellings of one routine that disagree: leave it to the walk.
        refused[g][row.Code] = true;
        counts_[g][row.Code] = -1;
      }
    }
  }

  int Of(uint8_t group, uint8_t code) const noexcept {
    if (group < kFirstGroup || group >= kFirstGroup + kGroups) return -1;
    return counts_[group - kFirstGroup][code];
  }

 private:
  static constexpr uint8_t kFirstGroup = CodeByte(TCvdCodeKind::kDateRoutine);
  static constexpr size_t kGroups = CodeByte(TCvdCodeKind::kFontRoutine) - kFirstGroup + 1;

  // "A, B: Integer; C: String": the number of names, -1 where a type is no
  // plain value.
  static int PlainParameters(std::string_view list) {
    int names = 0;
    while (!list.empty()) {
      const size_t end = std::min(list.find(';'), list.size());
      std::string_view part = list.substr(0, end);
      list.remove_prefix(std::min(end + 1, list.size()));
      const size_t colon = part.find(':');
      if (colon == std::string_view::npos) return -1;
      std::string_view type = part.substr(colon + 1);
      while (!type.empty() && type.front() == ' ') type.remove_prefix(1);
      static constexpr std::string_view kPlain[] = {"Real", "Integer", "String", "DateTime",
                                                   "Date", "Time", "Table"};
      if (std::find(std::begin(kPlain), std::end(kPlain), type) == std::end(kPlain)) return -1;
      names += 1 + static_cast<int>(std::count(part.begin(), part.begin() + colon, ','));
    }
    return names;
  }

  std::array<std::array<int8_t, 256>, kGroups> counts_{};
};

int RoutineParameters(uint8_t group, uint8_t code) {
  static const TRoutineShapes shapes;
  return shapes.Of(group, code);
}

class TDecoder {
 public:
  explicit TDecoder(std::string_view code) : code_(code) {}

  std::unique_ptr<TCvdDecodedCode> Run() {
    out_ = std::make_unique<TCvdDecodedCode>();
    size_t p = 1;
    uint32_t root = 0;
    if (!Sum(p, 0, root)) return nullptr;
    out_->Root = root;
    out_->End = static_cast<uint32_t>(p);
    // A column in a loop body that never runs raises no level in the walk:
    // the run raises the levels of all its columns up front, so such code
    // stays with the walk.
    if (hasLoop_ && !out_->Columns.empty()) return nullptr;
    MarkScalars();
    return std::move(out_);
  }

  std::unique_ptr<TCvdDecodedCode> RunCondition() {
    out_ = std::make_unique<TCvdDecodedCode>();
    out_->Condition = true;
    size_t p = 1;
    uint32_t root = 0;
    // Text after the whole condition is the walk's error to report.
    if (!OrChain(p, 0, root) || p <= code_.size() || hasLoop_) return nullptr;
    out_->Root = root;
    out_->End = static_cast<uint32_t>(p);
    MarkScalars();
    return std::move(out_);
  }

 private:
  bool At(size_t p, uint8_t b) const noexcept {
    return p >= 1 && p <= code_.size() && static_cast<uint8_t>(code_[p - 1]) == b;
  }

  uint32_t Add(const TCvdDecodedNode& node) {
    out_->Nodes.push_back(node);
    return static_cast<uint32_t>(out_->Nodes.size() - 1);
  }

  // A chain of one operand is that operand; a longer one becomes a node
  // over its links, which end at End.
  uint32_t LinkNode(TCvdNodeKind kind, uint32_t first, const std::vector<TCvdDecodedLink>& links,
                    size_t end) {
    if (links.size() == 1) return first;
    TCvdDecodedNode n;
    n.Kind = kind;
    n.Arg = static_cast<uint32_t>(out_->Links.size());
    n.Count = static_cast<uint32_t>(links.size());
    n.End = static_cast<uint32_t>(end);
    out_->Links.insert(out_->Links.end(), links.begin(), links.end());
    return Add(n);
  }

  bool SlotOf(uint16_t number, uint8_t& slot) {
    auto& vars = out_->Variables;
    for (size_t i = 0; i < vars.size(); ++i) {
      if (vars[i] == number) {
        slot = static_cast<uint8_t>(i);
        return true;
      }
    }
    if (vars.size() >= kMaxDecodedVariables) return false;
    vars.push_back(number);
    slot = static_cast<uint8_t>(vars.size() - 1);
    return true;
  }

  bool ColumnSlotOf(uint8_t table, uint16_t column, uint8_t& slot) {
    auto& columns = out_->Columns;
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].Table == table && columns[i].Column == column) {
        slot = static_cast<uint8_t>(i);
        return true;
      }
    }
    if (columns.size() >= kMaxDecodedColumns) return false;
    columns.push_back({table, column});
    slot = static_cast<uint8_t>(columns.size() - 1);
    return true;
  }

  // ---- conditions ----

  // One chain of a condition: parts of Next joined by Op, each operator
  // followed by a skip element or not yet.
  template <class TNext>
  bool Chain(size_t& p, int depth, TCvdCodeKind op, TCvdNodeKind kind, TNext next,
             uint32_t& node) {
    std::vector<TCvdDecodedLink> links;
    uint32_t first = 0;
    if (!(this->*next)(p, depth, first)) return false;
    links.push_back({0, first, 0, static_cast<uint32_t>(p)});
    while (At(p, CodeByte(op))) {
      ++p;
      uint32_t skipped = 0;
      if (At(p, CodeByte(TCvdCodeKind::kSkip))) {
        // A skip is stepped over, its length checked as the lister checks it.
        TCvdDecodedElement skip;
        ++p;
        if (!Element(p, skip)) return false;
        skipped = 1;
      } else {
        out_->MissingSkips = true;
      }
      uint32_t operand = 0;
      if (!(this->*next)(p, depth, operand)) return false;
      links.push_back({CodeByte(op), operand, skipped, static_cast<uint32_t>(p)});
    }
    node = LinkNode(kind, first, links, p);
    return true;
  }

  bool OrChain(size_t& p, int depth, uint32_t& node) {
    if (depth >= kMaxDecodedDepth) return false;
    return Chain(p, depth, TCvdCodeKind::kOr, TCvdNodeKind::kOr, &TDecoder::AndChain, node);
  }

  bool AndChain(size_t& p, int depth, uint32_t& node) {
    return Chain(p, depth, TCvdCodeKind::kAnd, TCvdNodeKind::kAnd, &TDecoder::NotTerm, node);
  }

  bool NotTerm(size_t& p, int depth, uint32_t& node) {
    if (depth >= kMaxDecodedDepth) return false;
    if (At(p, CodeByte(TCvdCodeKind::kNot))) {
      ++p;
      TCvdDecodedNode n;
      n.Kind = TCvdNodeKind::kNot;
      if (!NotTerm(p, depth + 1, n.Arg)) return false;
      n.End = static_cast<uint32_t>(p);
      node = Add(n);
      return true;
    }
    if (At(p, CodeByte(TCvdCodeKind::kOpenBracket))) {
      ++p;
      if (!OrChain(p, depth + 1, node) || !At(p, CodeByte(TCvdCodeKind::kCloseBracket))) return false;
      ++p;
      return true;
    }
    return Comparison(p, depth, node);
  }

  bool Comparison(size_t& p, int depth, uint32_t& node) {
    TCvdDecodedNode n;
    n.Kind = TCvdNodeKind::kCompare;
    uint32_t left = 0;
    if (!Sum(p, depth + 1, left) || p > code_.size()) return false;
    const TCvdCodeKind op = CodeKindOf(code_[p - 1]);
    if (op < TCvdCodeKind::kLess || op > TCvdCodeKind::kGreater) return false;
    ++p;
    uint32_t right = 0;
    if (!Sum(p, depth + 1, right)) return false;
    n.Slot = CodeByte(op);
    n.Arg = left;
    n.Mark = right;
    n.End = static_cast<uint32_t>(p);
    n.ColumnMask = ColumnsUnder(left) | ColumnsUnder(right);
    node = Add(n);
    return true;
  }

  uint32_t ColumnsUnder(uint32_t index) const {
    const TCvdDecodedNode& n = out_->Nodes[index];
    switch (n.Kind) {
      case TCvdNodeKind::kColumn: return 1u << n.Slot;
      case TCvdNodeKind::kNegate:
      case TCvdNodeKind::kPlus:
      case TCvdNodeKind::kGroup: return ColumnsUnder(n.Arg);
      case TCvdNodeKind::kSum:
      case TCvdNodeKind::kTerm:
      case TCvdNodeKind::kRoutine:
      case TCvdNodeKind::kProcedure: {
        uint32_t mask = 0;
        for (uint32_t i = 0; i < n.Count; ++i) mask |= ColumnsUnder(out_->Links[n.Arg + i].Node);
        return mask;
      }
      default: return 0;
    }
  }

  bool Constant(const TCvdVariant& value, size_t p, uint32_t& node) {
    out_->Constants.push_back(value);
    TCvdDecodedNode n;
    n.Kind = TCvdNodeKind::kConstant;
    n.Arg = static_cast<uint32_t>(out_->Constants.size() - 1);
    n.End = static_cast<uint32_t>(p);
    node = Add(n);
    return true;
  }

  // One level: operands of Next joined by the operator bytes Ops.
  template <class TNext>
  bool Level(size_t& p, int depth, TCvdNodeKind kind, const uint8_t (&ops)[4], TNext next,
             uint32_t& node) {
    std::vector<TCvdDecodedLink> links;
    uint32_t first = 0;
    if (!(this->*next)(p, depth, first)) return false;
    links.push_back({0, first, 0, static_cast<uint32_t>(p)});
    for (;;) {
      if (p > code_.size()) break;
      const auto b = static_cast<uint8_t>(code_[p - 1]);
      if (b != ops[0] && b != ops[1] && b != ops[2] && b != ops[3]) break;
      ++p;
      const auto afterOperator = static_cast<uint32_t>(p);
      uint32_t operand = 0;
      if (!(this->*next)(p, depth, operand)) return false;
      links.push_back({b, operand, afterOperator, static_cast<uint32_t>(p)});
    }
    node = LinkNode(kind, first, links, p);
    return true;
  }

  bool Sum(size_t& p, int depth, uint32_t& node) {
    static constexpr uint8_t kOps[4] = {'+', '-', '-', '+'};
    if (!Level(p, depth, TCvdNodeKind::kSum, kOps, &TDecoder::Term, node)) return false;
    // The walk steps over a 0x00 where a cast could stand; a cast or a
    // rounding suffix stays with the walk.
    if (At(p, 0xBA)) return false;
    if (At(p, 0x00)) ++p;
    return !At(p, ';');
  }

  bool Term(size_t& p, int depth, uint32_t& node) {
    static constexpr uint8_t kOps[4] = {'*', '/', 0x99, 0x9A};
    return Level(p, depth, TCvdNodeKind::kTerm, kOps, &TDecoder::Factor, node);
  }

  // The element whose kind byte stands before P, decoded as the lister
  // decodes it; P moves past it.
  bool Element(size_t& p, TCvdDecodedElement& e) const {
    if (!DecodeElementAt(code_, p - 1, e)) return false;
    p = e.Element.Position + e.Element.Length;
    return true;
  }

  bool Factor(size_t& p, int depth, uint32_t& node) {
    if (p > code_.size() || depth >= kMaxDecodedDepth) return false;
    const auto kind = static_cast<uint8_t>(code_[p - 1]);
    ++p;
    TCvdDecodedElement e;
    const TCvdElementOperands& op = e.Operands;
    TCvdDecodedNode n;
    switch (kind) {
      case '(': {
        uint32_t inner = 0;
        if (!Sum(p, depth + 1, inner) || !At(p, ')')) return false;
        ++p;
        n.Kind = TCvdNodeKind::kGroup;
        n.Arg = inner;
        break;
      }
      case '+':
      case '-': {
        uint32_t operand = 0;
        if (!Factor(p, depth + 1, operand)) return false;
        n.Kind = kind == '-' ? TCvdNodeKind::kNegate : TCvdNodeKind::kPlus;
        n.Arg = operand;
        break;
      }
      case '?': {
        TCvdVariant v;
        SetVariantNull(v);
        if (!Constant(v, p, node)) return false;
        return Trailer(p);
      }
      case '@': {
        if (!Element(p, e)) return false;
        TCvdVariant v;
        SetVariantFloat(v, false, mtFloat, op.Real);
        Constant(v, p, node);
        return Trailer(p);
      }
      case 'A': {
        if (!Element(p, e)) return false;
        TCvdVariant v;
        SetVariantString(v, op.Text, false);
        Constant(v, p, node);
        return Trailer(p);
      }
      case 'B':
      case 'C':
      case 'D': {
        if (!Element(p, e)) return false;
        TCvdVariant v;
        SetVariantInteger(v, false, op.Integer);
        Constant(v, p, node);
        return Trailer(p);
      }
      case 0xB5:
      case 0xFF: {
        if (!Element(p, e) || !SlotOf(static_cast<uint16_t>(op.Integer), n.Slot)) return false;
        if (At(p, 0xFD)) {
          ++p;
          n.Kind = TCvdNodeKind::kAssign;
          n.Mark = static_cast<uint32_t>(p);
          uint32_t assigned = 0;
          // A condition's comparison stores nothing.
          if (out_->Condition || !Sum(p, depth + 1, assigned)) return false;
          n.Arg = assigned;
          n.Count = AppendsToItself(assigned, n.Slot) ? 1 : 0;
        } else {
          n.Kind = TCvdNodeKind::kVariable;
        }
        break;
      }
      case CodeByte(TCvdCodeKind::kColumn): {
        if (!Element(p, e)) return false;
        // A column assigned to stays with the walk.
        if (At(p, CodeByte(TCvdCodeKind::kAssign)) || !ColumnSlotOf(op.Table, op.Column, n.Slot)) return false;
        n.Kind = TCvdNodeKind::kColumn;
        break;
      }
      case 0xD7:
        // No loop inside a condition's comparison: its body could store.
        if (out_->Condition || !NLoop(p, depth, n)) return false;
        hasLoop_ = true;
        break;
      case CodeByte(TCvdCodeKind::kProcedureCall): {
        // A procedure runs code that may store: not inside a condition,
        // which the walk must be able to run again after a failure.
        if (!Element(p, e) || out_->Condition) return false;
        n.Kind = TCvdNodeKind::kProcedure;
        n.Mark = static_cast<uint32_t>(op.Integer);
        n.BodyStart = static_cast<uint32_t>(p);
        // The procedure's parameter count is checked before a run.
        if (!Arguments(p, depth, kMaxDecodedArguments, n)) return false;
        out_->CallsProcedures = true;
        break;
      }
      default: {
        if (!IsRoutineGroup(CodeKindOf(kind))) return false;
        n.BodyStart = static_cast<uint32_t>(p);
        if (!Element(p, e)) return false;
        const auto code = static_cast<uint8_t>(code_[n.BodyStart - 1]);
        const int parameters = RoutineParameters(kind, code);
        if (parameters < 0) return false;
        n.Kind = TCvdNodeKind::kRoutine;
        n.Slot = kind;
        // A function of parameters named without its list reads what
        // follows its own way: the walk keeps it.
        if (parameters > 0 && !At(p, CodeByte(TCvdCodeKind::kOpenBracket))) return false;
        if (!Arguments(p, depth, static_cast<size_t>(parameters), n)) return false;
        break;
      }
    }
    n.End = static_cast<uint32_t>(p);
    node = Add(n);
    return Trailer(p);
  }

  // An argument list, '(' sums separated by ',' ')', of at most Most
  // arguments, or none without brackets; the links into N.
  bool Arguments(size_t& p, int depth, size_t most, TCvdDecodedNode& n) {
    std::vector<TCvdDecodedLink> arguments;
    if (At(p, CodeByte(TCvdCodeKind::kOpenBracket))) {
      ++p;
      for (;;) {
        const auto start = static_cast<uint32_t>(p);
        uint32_t argument = 0;
        if (arguments.size() >= most || !Sum(p, depth + 1, argument)) return false;
        arguments.push_back({CodeByte(TCvdCodeKind::kSeparator), argument, start,
                             static_cast<uint32_t>(p)});
        if (!At(p, CodeByte(TCvdCodeKind::kSeparator))) break;
        ++p;
      }
      if (!At(p, CodeByte(TCvdCodeKind::kCloseBracket))) return false;
      ++p;
    }
    n.Arg = static_cast<uint32_t>(out_->Links.size());
    n.Count = static_cast<uint32_t>(arguments.size());
    out_->Links.insert(out_->Links.end(), arguments.begin(), arguments.end());
    return true;
  }

  // Whether the sum Node is v + e for the variable of Slot, e reading no v
  // and storing nothing: such an assignment may extend v's own text in place.
  bool AppendsToItself(uint32_t node, uint8_t slot) const {
    const TCvdDecodedNode& sum = out_->Nodes[node];
    if (sum.Kind != TCvdNodeKind::kSum || sum.Count != 2) return false;
    const TCvdDecodedLink& left = out_->Links[sum.Arg];
    const TCvdDecodedLink& right = out_->Links[sum.Arg + 1];
    const TCvdDecodedNode& read = out_->Nodes[left.Node];
    return read.Kind == TCvdNodeKind::kVariable && read.Slot == slot && right.Operator == '+' &&
           !Names(right.Node, slot);
  }

  bool Names(uint32_t index, uint8_t slot) const {
    const TCvdDecodedNode& n = out_->Nodes[index];
    switch (n.Kind) {
      case TCvdNodeKind::kConstant: return false;
      case TCvdNodeKind::kVariable: return n.Slot == slot;
      // A store inside e could reach v through a bound reference.
      case TCvdNodeKind::kAssign: return true;
      case TCvdNodeKind::kNegate:
      case TCvdNodeKind::kPlus:
      case TCvdNodeKind::kGroup: return Names(n.Arg, slot);
      case TCvdNodeKind::kSum:
      case TCvdNodeKind::kTerm:
        for (uint32_t i = 0; i < n.Count; ++i) {
          if (Names(out_->Links[n.Arg + i].Node, slot)) return true;
        }
        return false;
      case TCvdNodeKind::kColumn: return false;
      default: return true;
    }
    return true;
  }

  // Member access and substrings depend on the value's type at run time:
  // the walk keeps code where either could follow a factor.
  bool Trailer(size_t p) const noexcept { return !At(p, '.') && !At(p, '['); }

  bool NLoop(size_t& p, int depth, TCvdDecodedNode& n) {
    if (!At(p, CodeByte(TCvdCodeKind::kNLoopBody))) return false;
    ++p;
    TCvdDecodedElement loopBody;
    size_t end = p;
    if (!Element(end, loopBody)) return false;
    // The walk steps over the body's element and the terminator after it.
    ++end;
    if (end > code_.size() + 1) return false;
    p = loopBody.Element.Position + (loopBody.Element.Length - loopBody.Element.NestedLength);
    TCvdDecodedElement counter;
    if (!At(p, CodeByte(TCvdCodeKind::kVariable))) return false;
    ++p;
    if (!Element(p, counter) || !SlotOf(static_cast<uint16_t>(counter.Operands.Integer), n.Slot) ||
        !At(p, ',')) {
      return false;
    }
    ++p;
    uint32_t bound = 0;
    if (!Sum(p, depth + 1, bound)) return false;
    n.Kind = TCvdNodeKind::kNLoop;
    n.Arg = bound;
    n.BodyStart = static_cast<uint32_t>(p);
    std::vector<TCvdDecodedLink> body;
    while (At(p, ',')) {
      ++p;
      const auto afterComma = static_cast<uint32_t>(p);
      uint32_t item = 0;
      if (!Sum(p, depth + 1, item)) return false;
      body.push_back({',', item, afterComma, static_cast<uint32_t>(p)});
    }
    n.BodyEnd = static_cast<uint32_t>(p);
    n.Mark = static_cast<uint32_t>(out_->Links.size());
    n.Count = static_cast<uint32_t>(body.size());
    out_->Links.insert(out_->Links.end(), body.begin(), body.end());
    p = end;
    return true;
  }

  // A node's operands are added before the node itself, so one pass in
  // order sees every operand marked first.
  void MarkScalars() {
    auto& nodes = out_->Nodes;
    for (TCvdDecodedNode& n : nodes) {
      switch (n.Kind) {
        case TCvdNodeKind::kConstant: {
          const TMelloType type = out_->Constants[n.Arg].ValueType();
          n.Scalar = type == mtInteger || type == mtFloat;
          break;
        }
        case TCvdNodeKind::kVariable:
        case TCvdNodeKind::kColumn: n.Scalar = true; break;
        case TCvdNodeKind::kNegate:
        case TCvdNodeKind::kPlus:
        case TCvdNodeKind::kGroup: n.Scalar = nodes[n.Arg].Scalar; break;
        case TCvdNodeKind::kSum:
        case TCvdNodeKind::kTerm:
          n.Scalar = true;
          for (uint32_t i = 0; i < n.Count; ++i) {
            const TCvdDecodedLink& link = out_->Links[n.Arg + i];
            // Mod and Div keep their own rules for Reals.
            if (link.Operator == 0x99 || link.Operator == 0x9A || !nodes[link.Node].Scalar) {
              n.Scalar = false;
            }
          }
          break;
        default: n.Scalar = false; break;
      }
    }
    std::vector<bool> under(nodes.size(), false);
    for (size_t i = nodes.size(); i-- > 0;) {
      const TCvdDecodedNode& n = nodes[i];
      if (!n.Scalar) continue;
      if (n.Kind == TCvdNodeKind::kSum || n.Kind == TCvdNodeKind::kTerm) {
        for (uint32_t k = 0; k < n.Count; ++k) under[out_->Links[n.Arg + k].Node] = true;
      } else if (n.Kind != TCvdNodeKind::kConstant && n.Kind != TCvdNodeKind::kVariable &&
                 n.Kind != TCvdNodeKind::kColumn) {
        under[n.Arg] = true;
      }
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (!nodes[i].Scalar || under[i]) continue;
      const auto first = static_cast<uint32_t>(out_->Steps.size());
      size_t depth = 0, deepest = 0;
      Emit(static_cast<uint32_t>(i), depth, deepest);
      if (deepest > kMaxScalarStack) {
        out_->Steps.resize(first);
        continue;
      }
      nodes[i].StepsFirst = first;
      nodes[i].StepsCount = static_cast<uint32_t>(out_->Steps.size() - first);
    }
  }

  void Push(const TCvdScalarStep& step, size_t& depth, size_t& deepest) {
    out_->Steps.push_back(step);
    if (step.Kind == TCvdStepKind::kLoad) deepest = std::max(deepest, ++depth);
    if (step.Kind >= TCvdStepKind::kAdd && step.Source == TCvdStepSource::kStack) --depth;
  }

  // Where a variable or a literal operand is read from, through any
  // brackets and unary pluses around it; false for anything else.
  bool Operand(uint32_t index, TCvdScalarStep& step) const {
    const TCvdDecodedNode* n = &out_->Nodes[index];
    while (n->Kind == TCvdNodeKind::kPlus || n->Kind == TCvdNodeKind::kGroup) n = &out_->Nodes[n->Arg];
    if (n->Kind == TCvdNodeKind::kVariable) {
      step.Source = TCvdStepSource::kVariable;
      step.Slot = n->Slot;
      return true;
    }
    if (n->Kind == TCvdNodeKind::kColumn) {
      step.Source = TCvdStepSource::kColumn;
      step.Slot = n->Slot;
      return true;
    }
    if (n->Kind != TCvdNodeKind::kConstant) return false;
    const TCvdVariant& c = out_->Constants[n->Arg];
    if (c.ValueType() == mtFloat) {
      step.Source = TCvdStepSource::kReal;
      step.Real = c.AsFloat();
    } else {
      step.Source = TCvdStepSource::kInteger;
      step.Integer = c.AsInteger();
    }
    return true;
  }

  void Emit(uint32_t index, size_t& depth, size_t& deepest) {
    const TCvdDecodedNode& n = out_->Nodes[index];
    TCvdScalarStep step;
    switch (n.Kind) {
      case TCvdNodeKind::kConstant:
      case TCvdNodeKind::kVariable:
      case TCvdNodeKind::kColumn:
        (void)Operand(index, step);
        return Push(step, depth, deepest);
      case TCvdNodeKind::kPlus:
      case TCvdNodeKind::kGroup: return Emit(n.Arg, depth, deepest);
      case TCvdNodeKind::kNegate:
        Emit(n.Arg, depth, deepest);
        step.Kind = TCvdStepKind::kNegate;
        return Push(step, depth, deepest);
      case TCvdNodeKind::kSum:
      case TCvdNodeKind::kTerm:
        for (uint32_t k = 0; k < n.Count; ++k) {
          const TCvdDecodedLink& link = out_->Links[n.Arg + k];
          if (k == 0) {
            Emit(link.Node, depth, deepest);
            continue;
          }
          step = TCvdScalarStep{};
          if (!Operand(link.Node, step)) Emit(link.Node, depth, deepest);
          step.Kind = link.Operator == '+'   ? TCvdStepKind::kAdd
                      : link.Operator == '-' ? TCvdStepKind::kSubtract
                      : link.Operator == '*' ? TCvdStepKind::kMultiply
                                             : TCvdStepKind::kDivide;
          Push(step, depth, deepest);
        }
        return;
      default: return;
    }
  }

  std::string_view code_;
  std::unique_ptr<TCvdDecodedCode> out_;
  bool hasLoop_ = false;
};

// The Scalar steps of Node as integer steps appended to Out; false (Out
// as it may stand then is dropped by the caller) where a step reads a Real,
// a column or divides, or the stack would run out of its bounds.
bool IntegerStepsOf(const TCvdDecodedCode& code, const TCvdDecodedNode& node, std::vector<TCvdIntegerStep>& out) {
  if (!node.Scalar || node.StepsCount == 0) return false;
  size_t depth = 0;
  for (uint32_t i = 0; i < node.StepsCount; ++i) {
    const TCvdScalarStep& step = code.Steps[node.StepsFirst + i];
    TCvdIntegerStep integer;
    integer.Slot = step.Slot;
    integer.Integer = step.Integer;
    if (step.Kind == TCvdStepKind::kNegate) {
      if (depth == 0) return false;
      integer.Op = TCvdIntegerOp::kNegate;
      out.push_back(integer);
      continue;
    }
    // The operand's place among the three forms of each operator.
    int source = 0;
    switch (step.Source) {
      case TCvdStepSource::kVariable: source = 0; break;
      case TCvdStepSource::kInteger: source = 1; break;
      case TCvdStepSource::kStack: source = 2; break;
      default: return false;
    }
    switch (step.Kind) {
      case TCvdStepKind::kLoad:
        if (source == 2 || depth == kMaxScalarStack) return false;
        ++depth;
        integer.Op = source == 0 ? TCvdIntegerOp::kPushVariable : TCvdIntegerOp::kPushInteger;
        break;
      case TCvdStepKind::kAdd:
      case TCvdStepKind::kSubtract:
      case TCvdStepKind::kMultiply: {
        if (depth < (source == 2 ? 2u : 1u)) return false;
        if (source == 2) --depth;
        const int base = step.Kind == TCvdStepKind::kAdd        ? static_cast<int>(TCvdIntegerOp::kAddVariable)
                         : step.Kind == TCvdStepKind::kSubtract ? static_cast<int>(TCvdIntegerOp::kSubtractVariable)
                                                                : static_cast<int>(TCvdIntegerOp::kMultiplyVariable);
        integer.Op = static_cast<TCvdIntegerOp>(base + source);
        break;
      }
      default: return false;
    }
    out.push_back(integer);
  }
  return depth == 1;
}

bool IsPush(TCvdIntegerOp op) noexcept {
  return op == TCvdIntegerOp::kPushVariable || op == TCvdIntegerOp::kPushInteger;
}

// Integers wrap at 64 bits, a ring where + and * commute and a - e is
// -e + a: an operand pushed only to wait below a bracketed right side (a + b
// * c) becomes the operand of the operator that takes it, after that side,
// and the stack is not used for it. Reads have no effects, and a read that
// finds no Integer declines the whole form, so their order is free.
void FoldWaitingOperands(std::vector<TCvdIntegerStep>& steps) {
  for (size_t k = 0; k + 1 < steps.size();) {
    if (!IsPush(steps[k].Op) || !IsPush(steps[k + 1].Op)) {
      ++k;
      continue;
    }
    // The operator that takes steps[k] as its left operand: the first one
    // of the stack that finds the right side alone above it.
    size_t m = 0;
    size_t depth = 0;
    for (size_t j = k + 1; j < steps.size() && m == 0; ++j) {
      const TCvdIntegerOp op = steps[j].Op;
      if (IsPush(op)) {
        ++depth;
      } else if (op == TCvdIntegerOp::kAddStack || op == TCvdIntegerOp::kSubtractStack ||
                 op == TCvdIntegerOp::kMultiplyStack) {
        if (depth == 1) m = j;
        --depth;
      }
    }
    if (m == 0) {
      ++k;
      continue;
    }
    const TCvdIntegerStep waiting = steps[k];
    const int source = waiting.Op == TCvdIntegerOp::kPushVariable ? 0 : 1;
    TCvdIntegerStep taken = waiting;
    std::vector<TCvdIntegerStep> folded;
    switch (steps[m].Op) {
      case TCvdIntegerOp::kAddStack:
        taken.Op = static_cast<TCvdIntegerOp>(static_cast<int>(TCvdIntegerOp::kAddVariable) + source);
        break;
      case TCvdIntegerOp::kMultiplyStack:
        taken.Op = static_cast<TCvdIntegerOp>(static_cast<int>(TCvdIntegerOp::kMultiplyVariable) + source);
        break;
      default: {  // a - e = -e + a
        TCvdIntegerStep negate;
        negate.Op = TCvdIntegerOp::kNegate;
        folded.push_back(negate);
        taken.Op = static_cast<TCvdIntegerOp>(static_cast<int>(TCvdIntegerOp::kAddVariable) + source);
        break;
      }
    }
    folded.insert(folded.begin(), steps.begin() + static_cast<std::ptrdiff_t>(k + 1),
                  steps.begin() + static_cast<std::ptrdiff_t>(m));
    folded.push_back(taken);
    steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(k), steps.begin() + static_cast<std::ptrdiff_t>(m + 1));
    steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(k), folded.begin(), folded.end());
    // The right side now starts at K and may hold waiting operands itself.
  }
}

// The integer form of a decoded code, where it has one.
void MakeIntegerForm(TCvdDecodedCode& code) {
  if (!code.Columns.empty() || code.CallsProcedures) return;
  const TCvdDecodedNode& root = code.Nodes[code.Root];
  std::vector<TCvdIntegerStep> steps, right;
  TCvdIntegerForm form = TCvdIntegerForm::kNone;
  if (code.Condition) {
    if (root.Kind != TCvdNodeKind::kCompare || !IntegerStepsOf(code, code.Nodes[root.Arg], steps) ||
        !IntegerStepsOf(code, code.Nodes[root.Mark], right)) {
      return;
    }
    form = TCvdIntegerForm::kCompare;
  } else if (root.Kind == TCvdNodeKind::kAssign) {
    if (!IntegerStepsOf(code, code.Nodes[root.Arg], steps)) return;
    form = TCvdIntegerForm::kAssign;
  } else {
    if (!IntegerStepsOf(code, root, steps)) return;
    form = TCvdIntegerForm::kValue;
  }
  FoldWaitingOperands(steps);
  FoldWaitingOperands(right);
  code.IntegerLeft = static_cast<uint32_t>(steps.size());
  steps.insert(steps.end(), right.begin(), right.end());
  code.IntegerTarget = root.Slot;
  if (form == TCvdIntegerForm::kCompare) {
    // The orders (1 less, 2 equal, 3 greater) under which the operator holds, bit r - 1.
    switch (CodeKindOf(root.Slot)) {
      case TCvdCodeKind::kLess: code.IntegerTarget = 0b001; break;
      case TCvdCodeKind::kLessEqual: code.IntegerTarget = 0b011; break;
      case TCvdCodeKind::kEqual: code.IntegerTarget = 0b010; break;
      case TCvdCodeKind::kGreaterEqual: code.IntegerTarget = 0b110; break;
      case TCvdCodeKind::kGreater: code.IntegerTarget = 0b100; break;
      default: code.IntegerTarget = 0b101; break;  // not equal
    }
  }
  code.IntegerSteps = std::move(steps);
  code.IntegerForm = form;
}

}  // namespace

std::unique_ptr<TCvdDecodedCode> DecodeCode(std::string_view code) {
  if (code.empty()) return nullptr;
  std::unique_ptr<TCvdDecodedCode> decoded = TDecoder(code).Run();
  if (decoded != nullptr) MakeIntegerForm(*decoded);
  return decoded;
}

std::unique_ptr<TCvdDecodedCode> DecodeCondition(std::string_view code) {
  if (code.empty()) return nullptr;
  std::unique_ptr<TCvdDecodedCode> decoded = TDecoder(code).RunCondition();
  if (decoded != nullptr) MakeIntegerForm(*decoded);
  return decoded;
}

namespace {

// Whether A and B, both Size bytes, are equal: codes of up to 32 bytes, as
// a hit nearly always has, in four overlapping words without a loop or a
// call; longer ones by memcmp.
bool SameBytes(const char* a, const char* b, size_t size) noexcept {
  const auto word = [](const char* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
  };
  if (size >= 8 && size <= 32) {
    const size_t half = size / 2;
    // Words at 0, half - 8 (or 0), half, size - 8: every byte is in one.
    const size_t second = half >= 8 ? half - 8 : 0;
    const size_t third = half + 8 <= size ? half : size - 8;
    const uint64_t differ = (word(a) ^ word(b)) | (word(a + second) ^ word(b + second)) |
                            (word(a + third) ^ word(b + third)) |
                            (word(a + size - 8) ^ word(b + size - 8));
    return differ == 0;
  }
  if (size < 8) {
    uint64_t differ = 0;
    for (size_t i = 0; i < size; ++i) differ |= static_cast<uint8_t>(a[i] ^ b[i]);
    return differ == 0;
  }
  return std::memcmp(a, b, size) == 0;
}

}  // namespace

size_t TCvdDecodeCache::SlotOf(std::string_view code) noexcept {
  auto key = reinterpret_cast<uintptr_t>(code.data()) ^ (static_cast<uintptr_t>(code.size()) << 1);
  key *= 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(key >> 56) % kDecodeSlots;
}

const TCvdDecodedCode* TCvdDecodeCache::Acquire(std::string_view code, size_t& slot) {
  if (code.empty() || code.size() > kMaxDecodedCodeBytes) return nullptr;
  slot = SlotOf(code);
  TSlot& s = slots_[slot];
  const bool hit = s.Data == code.data() && s.Bytes.size() == code.size() &&
                   SameBytes(s.Bytes.data(), code.data(), code.size());
  if (!hit) {
    if (s.Pins != 0) return nullptr;
    s.Data = nullptr;
    s.Decoded = decoder_(code);
    if (s.Decoded != nullptr) {
      s.Decoded->Serial = NextStamp();
    }
    ++decodes_;
    s.Bytes.assign(code);
    s.Data = code.data();
  }
  if (s.Decoded == nullptr) return nullptr;
  ++served_;
  ++s.Pins;
  return s.Decoded.get();
}

}  // namespace cvd
