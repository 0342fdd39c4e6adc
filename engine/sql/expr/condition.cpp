#include "engine/sql/expr/condition.h"

#include <algorithm>
#include <array>
#include <typeinfo>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/wildcard.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/record/field_codec.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

struct TKindRow {
  std::u16string_view Sql;
  std::u16string_view Native;
  uint8_t Negated;
  uint8_t Swapped;
};

constexpr std::array<TKindRow, 17> kKinds = {{
    {u"", u"", 0, 0},
    {u"IS NULL", u"", 2, 0},
    {u"IS NOT NULL", u"", 1, 0},
    {u"=", u"=", 5, 3},
    {u"", u"", 0, 4},
    {u"<>", u"<>", 3, 5},
    {u"<", u"<", 9, 8},
    {u"<=", u"<=", 8, 9},
    {u">", u">", 7, 6},
    {u">=", u">=", 6, 7},
    {u"", u"", 0, 0},
    {u"BETWEEN", u"BETWEEN", 0, 0},
    {u"LIKE", u"LIKE", 0, 0},
    {u"HAS", u"HAS", 0, 0},
    {u"CONTAINS", u"CONTAINS", 0, 0},
    {u"FULLTEXTRANK", u"FULLTEXTRANK", 0, 0},
    {u"", u"", 0, 0},
}};

const TKindRow* Row(uint8_t kind) {
  kind &= 0x7F;
  return kind < kKinds.size() ? &kKinds[kind] : nullptr;
}

TSqlTruth Not(TSqlTruth t) {
  return t == TSqlTruth::Unknown ? t : (t == TSqlTruth::True ? TSqlTruth::False : TSqlTruth::True);
}

std::u16string Sql(const TCvdExpression& e) { return e.SqlText(); }

// One AND or OR list, its parts in order. The deciding truth (false for AND,
// true for OR) of one part decides the list alone, at that part's level;
// otherwise an unknown part makes the list unknown, and since every part
// read reports its levels, the list depends on all of them.
template <typename TList, typename TEvaluatePart>
void EvaluateList(TList& first, TSqlTruth deciding, TSqlRelationLevels& levels, TSqlTruth& truth,
                  TEvaluatePart evaluatePart) {
  if (first.Rest == nullptr) {
    // One part: its truth and level are the list's (the loop below gives
    // the same, by a longer way, on every row a filter tests).
    TSqlTruth part = TSqlTruth::True;
    TSqlRelationLevels partLevels = FreshRelationLevels();
    evaluatePart(first, partLevels, part);
    truth = part;
    levels[static_cast<size_t>(part)] = partLevels[static_cast<size_t>(part)];
    return;
  }
  TSqlTruth result = Not(deciding);
  uint16_t level = kFirstRelationLevel;
  for (TList* n = &first; n != nullptr; n = n->Rest.get()) {
    TSqlTruth part = TSqlTruth::True;
    TSqlRelationLevels partLevels = FreshRelationLevels();
    evaluatePart(*n, partLevels, part);
    const uint16_t partLevel = partLevels[static_cast<size_t>(part)];
    if (part == deciding) {
      result = part;
      level = partLevel;
      break;
    }
    if (part == TSqlTruth::Unknown) result = part;
    level = std::max(level, partLevel);
  }
  truth = result;
  levels[static_cast<size_t>(result)] = level;
}

// The native translation of an operand; a parameter has none, and a
// comparison written without one could not mean what the SQL means.
std::u16string NativeOperand(const TCvdExpression& e, std::u16string_view kindText,
                             const std::u16string& other) {
  std::u16string text = e.Translation();
  if (text.empty()) {
    RaiseSql(kErrTypeMismatch, u"NULL " + std::u16string(kindText) + u" " + other);
  }
  return text;
}

}  // namespace

std::u16string_view PredicateOperatorSqlText(uint8_t kind) {
  const TKindRow* r = Row(kind);
  return r ? r->Sql : u"";
}
std::u16string_view PredicateOperatorNativeText(uint8_t kind) {
  const TKindRow* r = Row(kind);
  return r ? r->Native : u"";
}
uint8_t NegatedPredicateKind(uint8_t kind) {
  const TKindRow* r = Row(kind);
  return r ? r->Negated : 0;
}
uint8_t SwappedPredicateKind(uint8_t kind) {
  const TKindRow* r = Row(kind);
  return r ? r->Swapped : 0;
}

// ---- direct comparisons ------------------------------------------------------------
//
// A predicate on a column of a number, date, time or fixed text type against
// a literal, a parameter or another such column is the shape of nearly
// every filter a scan tests on each row. The general way builds the value
// of each operand through the expression tree (three virtual levels, the
// relation looked up by handle, the value converted to its node type) and
// orders the two by the solver. Here Prepare notes where each column lies
// in its record, and a row reads the bytes where they stand and orders them
// by the same rules (texts by the same collation call). Any value outside
// those rules (a parameter of another type, a time against a number, a key
// read in index order) takes the general way for that row.

namespace {

struct TDirectOperand {
  const TCvdSimpleFactor* Factor = nullptr;
  bool IsColumn = false;
  // Columns: the coordinates of the value in the record.
  uint16_t ColumnType = 0;
  uint32_t Offset = 0;
  uint16_t Size = 0;
  int16_t Level = 0;
  bool Nullable = false;
  // Literals and parameters: the value class the expression converts into
  // (mtEmpty when it converts nothing).
  TMelloType Class = mtEmpty;
  // A literal written with a minus: its value negated once.
  bool Signed = false;
  TCvdVariant SignedValue;
  // A text column's value on the current row (kept for its capacity).
  mutable std::string Bytes;
  mutable std::u16string Text;
};

}  // namespace

struct TCvdBooleanFactor::TDirectComparison {
  TDirectOperand Left;
  TDirectOperand Right;
  TDirectOperand Low;
};

namespace {

// A value of a direct class (or NULL) without a variant: Integer holds
// integers, day numbers and ticks; Text views a text held elsewhere.
struct TDirectValue {
  TMelloType Type = mtNull;
  int64_t Integer = 0;
  double Real = 0;
  TCvdTimeStamp Stamp{};
  std::u16string_view Text;
};

// The value class a column of Type reads as, mtEmpty for the types a direct
// comparison leaves to the general way (texts, enumerations, links, GUIDs,
// memos and blobs).
TMelloType DirectColumnClass(uint16_t type) {
  switch (type) {
    case ctSmallInt:
    case ctByte:
    case ctBoolean:
    case ctAutoInc:
    case ctLongInt:
    case ctLargeInt: return mtInteger;
    case ctFloat: return mtFloat;
    case ctDate: return mtDate;
    case ctTime: return mtTime;
    case ctTimeStamp: return mtTimeStamp;
    case ctChar:
    case ctString:
    case ctWideString: return mtString;
    default: return mtEmpty;
  }
}

bool IsDirectClass(TMelloType t) {
  return t == mtInteger || t == mtFloat || t == mtDate || t == mtTime || t == mtTimeStamp ||
         t == mtString;
}

// Sets Operand up for E; false when E is not a plain column, literal or
// parameter of a direct type.
bool SetUpDirectOperand(const TCvdExpression* e, TDirectOperand& operand) {
  if (e == nullptr) return false;
  const auto* factor = dynamic_cast<const TCvdSimpleFactor*>(e->SingleFactor());
  if (factor == nullptr) return false;
  if (factor->Sign != TSqlSign::None && factor->Kind != TSqlOperandKind::Literal) return false;
  const TMelloType target = e->Type >= 0 ? SqlValueClass(e->Type) : mtEmpty;
  operand.Factor = factor;
  switch (factor->Kind) {
    case TSqlOperandKind::Column: {
      if (factor->Accessor == nullptr) return false;
      TCvdRelation& relation = factor->Accessor->GetRelation();
      if (factor->Column < 1 || factor->Column > relation.ColumnCount()) return false;
      const TCvdColumnDef& def = relation.GetColumnDef(factor->Column);
      const TMelloType read = DirectColumnClass(def.Type());
      if (read == mtEmpty || (target != mtEmpty && target != read)) return false;
      operand.IsColumn = true;
      operand.ColumnType = def.Type();
      operand.Offset = def.Offset();
      operand.Size = def.Size();
      operand.Level = static_cast<int16_t>(relation.GetLevel());
      operand.Nullable = def.HasNullIndicator();
      return true;
    }
    case TSqlOperandKind::Literal:
      operand.Class = target;
      if (factor->Sign == TSqlSign::Minus) {
        operand.Signed = true;
        operand.SignedValue = factor->Value;
        NegateVariant(operand.SignedValue);
      }
      return true;
    case TSqlOperandKind::Parameter:
      if (factor->Variable == nullptr) return false;
      operand.Class = target;
      return true;
    default: return false;
  }
}

// A column's value in Record, as the engine reads it into a value.
void DecodeColumn(const TDirectOperand& operand, const uint8_t* record, TDirectValue& value) {
  using namespace CvdFieldCodec;
  const uint32_t offset = operand.Offset;
  const uint16_t size = operand.Size;
  const int16_t level = operand.Level;
  const bool nullable = operand.Nullable;
  value.Type = mtNull;
  switch (operand.ColumnType) {
    case ctSmallInt: {
      int16_t v = 0;
      if (GetSmallIntField(record, offset, size, v, level, nullable)) {
        value.Type = mtInteger;
        value.Integer = v;
      }
      return;
    }
    case ctByte:
    case ctBoolean: {
      uint8_t v = 0;
      if (GetByteField(record, offset, size, v, level, nullable)) {
        value.Type = mtInteger;
        value.Integer = operand.ColumnType == ctBoolean ? (v != 0 ? 1 : 0) : v;
      }
      return;
    }
    case ctAutoInc:
    case ctLongInt: {
      int32_t v = 0;
      if (GetIntegerField(record, offset, size, v, level, nullable)) {
        value.Type = mtInteger;
        value.Integer = v;
      }
      return;
    }
    case ctLargeInt: {
      int64_t v = 0;
      if (GetLargeIntField(record, offset, size, v, level, nullable)) {
        value.Type = mtInteger;
        value.Integer = v;
      }
      return;
    }
    case ctFloat: {
      double v = 0;
      if (GetFloatField(record, offset, size, v, level, nullable)) {
        value.Type = mtFloat;
        value.Real = v;
      }
      return;
    }
    case ctDate: {
      int32_t packed = 0;
      const bool present = GetIntegerField(record, offset, size, packed, level, nullable);
      // Day number 0 is no date, as the engine's reading has it.
      const TCvdDayNumber day = present && packed != 0 ? DateToDayNumber(packed) : 0;
      if (day != 0) {
        value.Type = mtDate;
        value.Integer = day;
      }
      return;
    }
    case ctTime: {
      TCvdTicks ticks = 0;
      if (GetTimeField(record, offset, size, ticks, level, nullable)) {
        value.Type = mtTime;
        value.Integer = ticks;
      }
      return;
    }
    case ctTimeStamp: {
      TCvdTimeStamp ts;
      if (GetTimeStampField(record, offset, size, ts, level, nullable) && ts.Date != 0) {
        value.Type = mtTimeStamp;
        value.Stamp = ts;
      }
      return;
    }
    case ctChar: {
      char c = 0;
      const bool present = GetCharField(record, offset, size, c, level, nullable);
      // The zero byte is what an empty value stores.
      operand.Text.clear();
      if (c != '\0') operand.Text.push_back(os::AnsiCharToWide(static_cast<unsigned char>(c)));
      if (present) {
        value.Type = mtString;
        value.Text = operand.Text;
      }
      return;
    }
    case ctString: {
      const bool present = GetStringField(record, offset, size, operand.Bytes, level, nullable);
      if (present) {
        operand.Text.resize(operand.Bytes.size());
        for (size_t i = 0; i < operand.Bytes.size(); ++i) {
          operand.Text[i] = os::AnsiCharToWide(static_cast<unsigned char>(operand.Bytes[i]));
        }
        value.Type = mtString;
        value.Text = operand.Text;
      }
      return;
    }
    case ctWideString: {
      if (GetWideStringField(record, offset, size, operand.Text, level, nullable)) {
        value.Type = mtString;
        value.Text = operand.Text;
      }
      return;
    }
    default: return;
  }
}

// The operand's value on this row; false where the general way has to
// read it (it would convert or refuse the value).
bool ReadDirect(const TDirectOperand& operand, TDirectValue& value, uint16_t& level) {
  const TCvdSimpleFactor& factor = *operand.Factor;
  if (operand.IsColumn) {
    TCvdAccessor& accessor = *factor.Accessor;
    if (factor.ReadFromKey && accessor.Order() == TCvdAccessor::kOrderIndex &&
        accessor.IndexNo() == factor.KeyIndex) {
      return false;
    }
    if (accessor.OnNoRecord()) {
      value.Type = mtNull;
    } else {
      DecodeColumn(operand, accessor.GetRecordBuffer(), value);
    }
    level = std::max(level, factor.RelationPosition);
    return true;
  }
  const TCvdVariant& v = operand.Signed                             ? operand.SignedValue
                         : factor.Kind == TSqlOperandKind::Literal ? factor.Value
                                                                   : factor.Variable->Value;
  const TMelloType t = v.ValueType();
  value.Type = t;
  if (t == mtNull) return true;
  if (!IsDirectClass(t) || (operand.Class != mtEmpty && t != operand.Class)) return false;
  if (t == mtFloat) {
    value.Real = v.AsFloat();
  } else if (t == mtString) {
    value.Text = v.Text();
  } else if (t == mtTimeStamp) {
    value.Stamp = v.AsTimeStamp();
  } else {
    value.Integer = v.AsInteger();
  }
  return true;
}

// The order of two values of direct classes as the solver gives it (1
// less, 2 equal, 3 greater, 0 none), or -1 for a pair it converts or
// refuses (a time or a time stamp against another class, a text against a
// non-text). Texts are ordered by the session's collation in Mode, as the
// solver orders them.
int16_t DirectOrder(const TDirectValue& a, const TDirectValue& b, const TCvdServices* services,
                    uint8_t mode) {
  const TMelloType ta = a.Type, tb = b.Type;
  if (ta == mtNull || tb == mtNull) return 0;
  if (ta == mtString || tb == mtString) {
    if (ta != tb) return -1;
    const int sign =
        services != nullptr
            ? services->CompareWideStrings(a.Text, b.Text, mode)
            : CompareWithPatternW(a.Text.data(), b.Text.data(), static_cast<int>(a.Text.size()),
                                  static_cast<int>(b.Text.size()), mode);
    return sign < 0 ? 1 : sign == 0 ? 2 : 3;
  }
  if (ta == mtTimeStamp || tb == mtTimeStamp) {
    if (ta != tb) return -1;
    return TCvdLanguageSolver::CompareTimeStampCodes(a.Stamp, b.Stamp);
  }
  if (ta == mtTime || tb == mtTime) {
    if (ta != tb) return -1;
    return TCvdLanguageSolver::CompareInt64(a.Integer, b.Integer);
  }
  if (ta == mtFloat || tb == mtFloat) {
    const double x = ta == mtFloat ? a.Real : static_cast<double>(a.Integer);
    const double y = tb == mtFloat ? b.Real : static_cast<double>(b.Integer);
    return TCvdLanguageSolver::CompareReal(x, y);
  }
  return TCvdLanguageSolver::CompareInt64(a.Integer, b.Integer);
}

// The truth of an order C (as DirectOrder, >= 0) for Kind.
TSqlTruth TruthOfOrder(int16_t c, TSqlPredicateKind kind, bool bothNull) {
  if (c == 0) {
    return kind == TSqlPredicateKind::EqualOrBothNull && bothNull ? TSqlTruth::True
                                                                   : TSqlTruth::Unknown;
  }
  bool r = false;
  switch (kind) {
    case TSqlPredicateKind::Equal:
    case TSqlPredicateKind::EqualOrBothNull: r = c == 2; break;
    case TSqlPredicateKind::NotEqual: r = c != 2; break;
    case TSqlPredicateKind::Less: r = c < 2; break;
    case TSqlPredicateKind::LessEqual: r = c <= 2; break;
    case TSqlPredicateKind::Greater: r = c > 2; break;
    case TSqlPredicateKind::GreaterEqual: r = c >= 2; break;
    default: break;
  }
  return r ? TSqlTruth::True : TSqlTruth::False;
}

}  // namespace

void TCvdBooleanFactor::DropDirectEvaluation() noexcept { direct_.reset(); }

void TCvdBooleanFactor::SetUpDirectEvaluation() {
  direct_.reset();
  // The statement layer's predicates evaluate operands of their own.
  if (typeid(*this) != typeid(TCvdBooleanFactor) || Condition || Values || !Left) return;
  bool twoOperands = true;
  switch (Kind) {
    case TSqlPredicateKind::IsNull:
    case TSqlPredicateKind::IsNotNull: twoOperands = false; break;
    case TSqlPredicateKind::Equal:
    case TSqlPredicateKind::EqualOrBothNull:
    case TSqlPredicateKind::NotEqual:
    case TSqlPredicateKind::Less:
    case TSqlPredicateKind::LessEqual:
    case TSqlPredicateKind::Greater:
    case TSqlPredicateKind::GreaterEqual:
    case TSqlPredicateKind::Between: break;
    default: return;
  }
  // The general way tells IS NULL by the operands present, not the kind.
  if (twoOperands != (Right != nullptr)) return;
  if ((Kind == TSqlPredicateKind::Between) != (Low != nullptr)) return;
  auto direct = std::make_shared<TDirectComparison>();
  if (!SetUpDirectOperand(Left.get(), direct->Left)) return;
  if (Right && !SetUpDirectOperand(Right.get(), direct->Right)) return;
  if (Low && !SetUpDirectOperand(Low.get(), direct->Low)) return;
  // A comparison of constants alone gains nothing.
  if (!direct->Left.IsColumn && !direct->Right.IsColumn && !direct->Low.IsColumn) return;
  direct_ = std::move(direct);
}

bool TCvdBooleanFactor::EvaluateDirect(TSqlRelationLevels& levels, TSqlTruth& truth) {
  const TDirectComparison& d = *direct_;
  uint16_t level = kFirstRelationLevel;
  TDirectValue left, right;
  if (!ReadDirect(d.Left, left, level)) return false;
  TSqlTruth result;
  if (!Right) {
    result = (left.Type == mtNull) == (Kind == TSqlPredicateKind::IsNull) ? TSqlTruth::True
                                                                         : TSqlTruth::False;
  } else {
    if (!ReadDirect(d.Right, right, level)) return false;
    const TCvdServices* services = Solver->ValueContext().Services;
    const uint8_t mode = CompareMode();
    int16_t c = DirectOrder(left, right, services, mode);
    if (c < 0) return false;
    if (Kind != TSqlPredicateKind::Between) {
      result = TruthOfOrder(c, Kind, left.Type == mtNull && right.Type == mtNull);
    } else {
      result = TruthOfOrder(c, TSqlPredicateKind::LessEqual, false);
      if (result != TSqlTruth::False) {
        if (!ReadDirect(d.Low, right, level)) return false;
        c = DirectOrder(left, right, services, mode);
        if (c < 0) return false;
        const TSqlTruth low = TruthOfOrder(c, TSqlPredicateKind::GreaterEqual, false);
        if (low != TSqlTruth::True) result = low;
      }
    }
  }
  truth = result;
  levels[static_cast<size_t>(truth)] = level;
  return true;
}

// ---- predicates ----------------------------------------------------------------

TCvdBooleanFactor::TCvdBooleanFactor(const TCvdBooleanFactor& source)
    : TCvdSyntaxNode(),
      Solver(source.Solver),
      Left(source.Left ? std::make_unique<TCvdExpression>(*source.Left) : nullptr),
      Right(source.Right ? std::make_unique<TCvdExpression>(*source.Right) : nullptr),
      Low(source.Low ? std::make_unique<TCvdExpression>(*source.Low) : nullptr),
      Values(source.Values ? std::make_unique<TCvdSqlValueSet>(*source.Values) : nullptr),
      Condition(source.Condition ? source.Condition->Clone() : nullptr),
      Options(source.Options),
      Negated(source.Negated),
      Kind(source.Kind),
      EscapeChar(source.EscapeChar) {}

TCvdBooleanFactor::~TCvdBooleanFactor() = default;

std::unique_ptr<TCvdBooleanFactor> TCvdBooleanFactor::Clone() const {
  return std::make_unique<TCvdBooleanFactor>(*this);
}

uint8_t TCvdBooleanFactor::CompareMode() const noexcept {
  uint8_t mode = 0;
  if ((Options & kSqlPrepareIgnoreCase) == 0) mode |= kCompareCaseSensitive;
  if ((Options & kSqlPreparePrefixStar) != 0) mode |= kComparePattern;
  return mode;
}

TSqlTruth TCvdBooleanFactor::Compare(const TCvdVariant& left, const TCvdVariant& right,
                                     TSqlPredicateKind kind) const {
  const int16_t c = Solver->CompareVariants(left, right, CompareMode());
  if (c < 0) RaiseSql(-c, Solver->ErrorText());
  if (c == 0) {
    if (kind == TSqlPredicateKind::EqualOrBothNull) {
      // Two NULLs are equal here; one NULL leaves it unknown, exactly as
      // «a = b OR (a IS NULL AND b IS NULL)», which this kind stands for.
      return VariantIsNull(left) && VariantIsNull(right) ? TSqlTruth::True
                                                                    : TSqlTruth::Unknown;
    }
    return TSqlTruth::Unknown;
  }
  bool r = false;
  switch (kind) {
    case TSqlPredicateKind::Equal:
    case TSqlPredicateKind::EqualOrBothNull: r = c == 2; break;
    case TSqlPredicateKind::NotEqual: r = c != 2; break;
    case TSqlPredicateKind::Less: r = c < 2; break;
    case TSqlPredicateKind::LessEqual: r = c <= 2; break;
    case TSqlPredicateKind::Greater: r = c > 2; break;
    case TSqlPredicateKind::GreaterEqual: r = c >= 2; break;
    default: break;
  }
  return r ? TSqlTruth::True : TSqlTruth::False;
}

void TCvdBooleanFactor::Evaluate(TSqlRelationLevels& levels, TSqlTruth& truth) {
  if (Enforced && *Enforced && !Negated && !Condition && Left) {
    // A column of a relation on no record (the missing side of an outer
    // join) reads NULL: the factor is then evaluated.
    auto onRecord = [](const std::unique_ptr<TCvdExpression>& e) {
      const TCvdFactor* single = e ? e->SingleFactor() : nullptr;
      if (single == nullptr || !single->IsColumn()) return true;
      const auto* column = static_cast<const TCvdSimpleFactor*>(single);
      return column->Accessor != nullptr && column->Accessor->RecordNo() > 0;
    };
    if (onRecord(Left) && onRecord(Right)) {
      // The level stays the one that never skips: a true part decides no
      // AND list.
      truth = TSqlTruth::True;
      return;
    }
  }
  if (Condition) {
    Condition->Evaluate(levels, truth);
  } else if (direct_ && EvaluateDirect(levels, truth)) {
    // Read straight from the records.
  } else if (Kind == TSqlPredicateKind::Contains || Kind == TSqlPredicateKind::FullTextRank ||
             Kind == TSqlPredicateKind::Exists || !Left) {
    // Full-text and subquery predicates are evaluated by their own nodes.
    return;
  } else {
    // The innermost relation read: the predicate keeps its truth while
    // that relation and the ones before it keep their records.
    uint16_t level = kFirstRelationLevel;
    TCvdVariant leftValue;
    TCvdVariant rightValue;
    Left->Evaluate(leftValue, level);
    if (Right) {
      switch (Kind) {
        case TSqlPredicateKind::Between: {
          Right->Evaluate(rightValue, level);
          truth = Compare(leftValue, rightValue, TSqlPredicateKind::LessEqual);
          if (truth != TSqlTruth::False) {
            Low->Evaluate(rightValue, level);
            const TSqlTruth low = Compare(leftValue, rightValue, TSqlPredicateKind::GreaterEqual);
            if (low != TSqlTruth::True) truth = low;
          }
          break;
        }
        case TSqlPredicateKind::Like:
        case TSqlPredicateKind::Has: {
          Right->Evaluate(rightValue, level);
          if (VariantIsNull(leftValue) || VariantIsNull(rightValue)) {
            truth = TSqlTruth::Unknown;
            break;
          }
          const std::u16string& s = leftValue.Text();
          const std::u16string& p = rightValue.Text();
          bool match;
          if (Kind == TSqlPredicateKind::Like) {
            // The wildcard matcher lets an empty pattern match anything;
            // in SQL it stands for the empty text alone.
            match = p.empty() ? s.empty()
                              : WildcardMatch(s, p, (Options & kSqlPrepareIgnoreCase) == 0, u'_',
                                              u'%', EscapeChar);
          } else {
            match = !p.empty() && s.find(p) != std::u16string::npos;
          }
          truth = match ? TSqlTruth::True : TSqlTruth::False;
          break;
        }
        default:
          Right->Evaluate(rightValue, level);
          truth = Compare(leftValue, rightValue, Kind);
          break;
      }
    } else if (Values) {
      truth = TSqlTruth::False;
      for (size_t i = 0; i < Values->Count(); ++i) {
        Values->Item(i).Evaluate(rightValue, level);
        const TSqlTruth t = Compare(leftValue, rightValue, TSqlPredicateKind::Equal);
        if (t == TSqlTruth::True) {
          truth = t;
          break;
        }
        if (t == TSqlTruth::Unknown) truth = t;
      }
    } else if (Kind == TSqlPredicateKind::IsNull || Kind == TSqlPredicateKind::IsNotNull) {
      const bool isNull = VariantIsNull(leftValue);
      truth = isNull == (Kind == TSqlPredicateKind::IsNull) ? TSqlTruth::True : TSqlTruth::False;
    } else {
      truth = TSqlTruth::False;
    }
    levels[static_cast<size_t>(truth)] = level;
  }
  if (Negated) {
    const uint16_t level = levels[static_cast<size_t>(truth)];
    truth = Not(truth);
    levels[static_cast<size_t>(truth)] = level;
  }
}

void TCvdBooleanFactor::ReplaceQualifier(std::u16string_view oldName, std::u16string_view newName) {
  if (Left) Left->ReplaceQualifier(oldName, newName);
  if (Right) Right->ReplaceQualifier(oldName, newName);
  if (Low) Low->ReplaceQualifier(oldName, newName);
  if (Values) {
    for (size_t i = 0; i < Values->Count(); ++i) Values->Item(i).ReplaceQualifier(oldName, newName);
  }
  if (Condition) Condition->ReplaceQualifier(oldName, newName);
}

void TCvdBooleanFactor::Prepare(TCvdDbContext& context, uint8_t options,
                                const TCvdOuterReferenceResolver* resolver) {
  Solver = &SqlSolverOf(context);
  direct_.reset();
  if (Condition) {
    Condition->Prepare(context, options, resolver);
    return;
  }
  Options = options;
  auto early = [](const std::unique_ptr<TCvdExpression>& e) {
    return e && !e->IsSingleParameterOrLiteral();
  };
  const bool leftEarly = early(Left), rightEarly = early(Right), lowEarly = early(Low);
  if (leftEarly) Left->Prepare(context, options, resolver);
  if (rightEarly) Right->Prepare(context, options, resolver);
  if (lowEarly) Low->Prepare(context, options, resolver);
  // A literal or parameter is read as the column it is compared with.
  auto adopt = [](TCvdExpression* target, const TCvdExpression& source) {
    if (target != nullptr && target->IsSingleParameterOrLiteral()) {
      target->SingleFactor()->AdoptColumnOf(source);
    }
  };
  if (leftEarly) {
    adopt(Right.get(), *Left);
    adopt(Low.get(), *Left);
    if (Values) {
      for (size_t i = 0; i < Values->Count(); ++i) adopt(&Values->Item(i), *Left);
    }
  }
  if (rightEarly) {
    adopt(Left.get(), *Right);
    adopt(Low.get(), *Right);
  }
  if (Left && !leftEarly) Left->Prepare(context, options, resolver);
  if (Right && !rightEarly) Right->Prepare(context, options, resolver);
  if (Low && !lowEarly) Low->Prepare(context, options, resolver);
  if (Values) Values->Prepare(context, options, resolver);
  // Types not yet known (two parameters) and the NULL literal compare with
  // anything.
  auto check = [&](const TCvdExpression* other) {
    if (!Left || other == nullptr || Left->Type < 0 || other->Type < 0) return;
    const TMelloType a = SqlValueClass(Left->Type), b = SqlValueClass(other->Type);
    if (a == mtEmpty || b == mtEmpty || !Solver->IsComparable(a, b)) {
      RaiseSql(kErrTypeMismatch,
               SqlTypeDisplayName(other->Type) + u"->" + SqlTypeDisplayName(Left->Type));
    }
  };
  check(Right.get());
  check(Low.get());
  if (Values) {
    for (size_t i = 0; i < Values->Count(); ++i) check(&Values->Item(i));
  }
  SetUpDirectEvaluation();
}

void TCvdBooleanFactor::Simplify() {
  if (Condition) Condition->Simplify();
}

void TCvdBooleanFactor::Accept(TCvdSyntaxNodeVisitor& visitor) {
  visitor.Visit(*this);
  if (Left) Left->Accept(visitor);
  if (Right) Right->Accept(visitor);
  if (Low) Low->Accept(visitor);
  if (Values) Values->Accept(visitor);
  if (Condition) Condition->Accept(visitor);
}

bool TCvdBooleanFactor::Equals(const TCvdBooleanFactor& other) const {
  auto same = [](const auto& a, const auto& b) {
    if (!a || !b) return !a && !b;
    return a->Equals(*b);
  };
  return typeid(*this) == typeid(other) && Negated == other.Negated && Kind == other.Kind &&
         EscapeChar == other.EscapeChar &&
         same(Left, other.Left) && same(Right, other.Right) && same(Low, other.Low) &&
         same(Values, other.Values) && same(Condition, other.Condition);
}

void TCvdBooleanFactor::GetSqlText(std::u16string& text) const {
  if (Negated) text += u"NOT ";
  if (Condition) {
    text += u"(" + Condition->SqlText() + u")";
    return;
  }
  if (!Left) return;
  const std::u16string left = Sql(*Left);
  switch (Kind) {
    case TSqlPredicateKind::IsNull:
    case TSqlPredicateKind::IsNotNull:
      text += left + u" " + std::u16string(PredicateOperatorSqlText(static_cast<uint8_t>(Kind)));
      return;
    case TSqlPredicateKind::In: {
      text += left + u" IN (";
      if (Values) {
        for (size_t i = 0; i < Values->Count(); ++i) {
          if (i > 0) text += u", ";
          text += Sql(Values->Item(i));
        }
      }
      text += u")";
      return;
    }
    case TSqlPredicateKind::EqualOrBothNull: {
      // No operator of its own: written as what it stands for, which
      // simplifies back to this kind.
      const std::u16string right = Sql(*Right);
      text += u"(" + left + u" = " + right + u" OR (" + left + u" IS NULL AND " + right +
              u" IS NULL))";
      return;
    }
    case TSqlPredicateKind::Between:
      text += left + u" BETWEEN " + Sql(*Low) + u" AND " + Sql(*Right);
      return;
    default:
      if (!Right) return;
      text += left + u" " + std::u16string(PredicateOperatorSqlText(static_cast<uint8_t>(Kind))) +
              u" " + Sql(*Right);
      if (Kind == TSqlPredicateKind::Like && EscapeChar != 0) {
        text += u" ESCAPE " + SqlStringLiteral(std::u16string(1, EscapeChar));
      }
      return;
  }
}

void TCvdBooleanFactor::Translate(std::u16string& text) const {
  if (Negated) text += u"NOT ";
  if (Condition) {
    text += u"(" + Condition->Translation() + u")";
    return;
  }
  if (Kind == TSqlPredicateKind::Exists) {
    text += u"Exists(1)";
    return;
  }
  if (!Left) return;
  switch (Kind) {
    case TSqlPredicateKind::In: {
      const std::u16string left = NativeOperand(*Left, u"in", u"");
      text += left + u" in [";
      for (size_t i = 0; Values && i < Values->Count(); ++i) {
        if (i > 0) text += u", ";
        text += NativeOperand(Values->Item(i), u"in", left);
      }
      text += u"]";
      return;
    }
    case TSqlPredicateKind::IsNull:
      text += u"IsUndef(" + NativeOperand(*Left, u"IS NULL", u"") + u")";
      return;
    case TSqlPredicateKind::IsNotNull:
      text += u"NOT IsUndef (" + NativeOperand(*Left, u"IS NOT NULL", u"") + u")";
      return;
    case TSqlPredicateKind::Between: {
      const std::u16string left = NativeOperand(*Left, u"VON", u"");
      text += left + u" VON " + NativeOperand(*Low, u"VON", left) + u" BIS " +
              NativeOperand(*Right, u"BIS", left);
      return;
    }
    case TSqlPredicateKind::EqualOrBothNull: {
      const std::u16string left = NativeOperand(*Left, u"=", u"");
      const std::u16string right = NativeOperand(*Right, u"=", left);
      text += u"(" + left + u" = " + right + u" OR (IsUndef(" + left + u") AND IsUndef(" + right +
              u")))";
      return;
    }
    case TSqlPredicateKind::Like: {
      // The native pattern knows no escape and reads "*" and "?" as
      // wildcards: such a pattern has no exact translation.
      const TCvdFactor* pattern = Right ? Right->SingleFactor() : nullptr;
      const std::u16string literal = pattern != nullptr ? pattern->GetLiteralText() : u"";
      if (EscapeChar != 0 || pattern == nullptr || !pattern->IsLiteral() ||
          literal.find_first_of(u"*?") != std::u16string::npos) {
        std::u16string sql;
        GetSqlText(sql);
        RaiseSql(kErrOperatorMismatch, sql);
      }
      std::u16string right = NativeOperand(*Right, u"LIKE", u"");
      for (char16_t& c : right) {
        if (c == u'%') c = u'*';
        else if (c == u'_') c = u'?';
      }
      text += NativeOperand(*Left, u"LIKE", u"") + u" LIKE " + right;
      return;
    }
    default: TranslateComparison(text); return;
  }
}

void TCvdBooleanFactor::TranslateComparison(std::u16string& text) const {
  const std::u16string_view op = PredicateOperatorNativeText(static_cast<uint8_t>(Kind));
  if (!Right || op.empty()) {
    RaiseSql(kErrOperatorMismatch, std::u16string(PredicateOperatorSqlText(static_cast<uint8_t>(Kind))));
  }
  const std::u16string left = Left->Translation();
  const std::u16string right = Right->Translation();
  if (right.empty()) RaiseSql(kErrTypeMismatch, u"NULL " + std::u16string(op) + u" " + left);
  if (left.empty()) RaiseSql(kErrTypeMismatch, right + u" " + std::u16string(op) + u" NULL");
  text += left + u" " + std::u16string(op) + u" " + right;
}

// ---- AND lists -------------------------------------------------------------------

TCvdBooleanTerm::TCvdBooleanTerm(const TCvdBooleanTerm& source, TNodeOnly)
    : TCvdSyntaxNode(), Factor(source.Factor ? source.Factor->Clone() : nullptr) {}

TCvdBooleanTerm::TCvdBooleanTerm(const TCvdBooleanTerm& source)
    : TCvdBooleanTerm(source, kNodeOnly) {
  CopyRestChain(*this, source);
}

TCvdBooleanTerm::~TCvdBooleanTerm() { FreeRestChain(*this); }

void TCvdBooleanTerm::Evaluate(TSqlRelationLevels& levels, TSqlTruth& truth) {
  // A false part alone keeps the list false.
  EvaluateList(*this, TSqlTruth::False, levels, truth,
               [](TCvdBooleanTerm& t, TSqlRelationLevels& partLevels, TSqlTruth& part) {
                 t.Factor->Evaluate(partLevels, part);
               });
}

void TCvdBooleanTerm::GetSqlText(std::u16string& text) const {
  for (const TCvdBooleanTerm* t = this; t != nullptr; t = t->Rest.get()) {
    t->Factor->GetSqlText(text);
    if (t->Rest) text += u" AND ";
  }
}

void TCvdBooleanTerm::Translate(std::u16string& text) const {
  for (const TCvdBooleanTerm* t = this; t != nullptr; t = t->Rest.get()) {
    t->Factor->Translate(text);
    if (t->Rest) text += u" AND ";
  }
}

void TCvdBooleanTerm::Simplify() {
  for (TCvdBooleanTerm* t = this; t != nullptr; t = t->Rest.get()) {
    t->Factor->Simplify();
    TCvdSearchCondition* inner = t->Factor->Condition.get();
    if (inner == nullptr || inner->Rest != nullptr || !inner->Term) continue;
    if (inner->Term->Rest == nullptr) {
      std::unique_ptr<TCvdBooleanFactor> only = std::move(inner->Term->Factor);
      only->Negated = only->Negated != t->Factor->Negated;
      t->Factor = std::move(only);
    } else if (!t->Factor->Negated) {
      // «a AND (b AND c)»: AND is associative, the parentheses go.
      std::unique_ptr<TCvdBooleanTerm> list = std::move(inner->Term);
      std::unique_ptr<TCvdBooleanTerm> after = std::move(t->Rest);
      t->Factor = std::move(list->Factor);
      t->Rest = std::move(list->Rest);
      TCvdBooleanTerm* last = t;
      while (last->Rest) last = last->Rest.get();
      last->Rest = std::move(after);
    }
  }
}

void TCvdBooleanTerm::Prepare(TCvdDbContext& context, uint8_t options,
                              const TCvdOuterReferenceResolver* resolver) {
  for (TCvdBooleanTerm* t = this; t != nullptr; t = t->Rest.get()) {
    t->Factor->Prepare(context, options, resolver);
  }
}

void TCvdBooleanTerm::Accept(TCvdSyntaxNodeVisitor& visitor) {
  AcceptChain(*this, visitor, [&](TCvdBooleanTerm& t) { t.Factor->Accept(visitor); });
}

bool TCvdBooleanTerm::Equals(const TCvdBooleanTerm& other) const {
  return ChainsEqual(*this, other, [](const TCvdBooleanTerm& a, const TCvdBooleanTerm& b) {
    return a.Factor->Equals(*b.Factor);
  });
}

// ---- OR lists -------------------------------------------------------------------

TCvdSearchCondition::TCvdSearchCondition(const TCvdSearchCondition& source, TNodeOnly)
    : TCvdSyntaxNode(), Term(source.Term ? std::make_unique<TCvdBooleanTerm>(*source.Term) : nullptr) {}

TCvdSearchCondition::TCvdSearchCondition(const TCvdSearchCondition& source)
    : TCvdSearchCondition(source, kNodeOnly) {
  CopyRestChain(*this, source);
}

TCvdSearchCondition::~TCvdSearchCondition() { FreeRestChain(*this); }

std::unique_ptr<TCvdSearchCondition> TCvdSearchCondition::Clone() const {
  return std::make_unique<TCvdSearchCondition>(*this);
}

void TCvdSearchCondition::Evaluate(TSqlRelationLevels& levels, TSqlTruth& truth) {
  if (Rest == nullptr && Term != nullptr && Term->Rest == nullptr) {
    // One predicate (the common filter): both lists of one part would give
    // its truth at its level.
    TSqlTruth part = TSqlTruth::True;
    TSqlRelationLevels partLevels = FreshRelationLevels();
    Term->Factor->Evaluate(partLevels, part);
    truth = part;
    levels[static_cast<size_t>(part)] = partLevels[static_cast<size_t>(part)];
    return;
  }
  // A true branch alone keeps the list true.
  EvaluateList(*this, TSqlTruth::True, levels, truth,
               [](TCvdSearchCondition& c, TSqlRelationLevels& partLevels, TSqlTruth& part) {
                 c.Term->Evaluate(partLevels, part);
               });
}

TSqlTruth TCvdSearchCondition::EvaluateTruth() {
  TSqlRelationLevels levels = FreshRelationLevels();
  TSqlTruth truth = TSqlTruth::Unknown;
  Evaluate(levels, truth);
  return truth;
}

int32_t TCvdSearchCondition::EvaluateLevel() {
  TSqlRelationLevels levels = FreshRelationLevels();
  TSqlTruth truth = TSqlTruth::Unknown;
  if (Rest == nullptr && Term != nullptr && Term->Rest == nullptr) {
    // One predicate, asked for every row a scan reads: its own truth and
    // level, as Evaluate would hand them on.
    truth = TSqlTruth::True;
    Term->Factor->Evaluate(levels, truth);
  } else {
    Evaluate(levels, truth);
  }
  if (truth == TSqlTruth::True) return -1;
  return levels[static_cast<size_t>(truth)];
}

void TCvdSearchCondition::GetSqlText(std::u16string& text) const {
  for (const TCvdSearchCondition* c = this; c != nullptr; c = c->Rest.get()) {
    c->Term->GetSqlText(text);
    if (c->Rest) text += u" OR ";
  }
}

void TCvdSearchCondition::Translate(std::u16string& text) const {
  for (const TCvdSearchCondition* c = this; c != nullptr; c = c->Rest.get()) {
    c->Term->Translate(text);
    if (c->Rest) text += u" OR ";
  }
}

std::u16string TCvdSearchCondition::SqlText() const {
  std::u16string s;
  GetSqlText(s);
  return s;
}

std::u16string TCvdSearchCondition::Translation() const {
  std::u16string s;
  Translate(s);
  return s;
}

namespace {

// A branch of exactly two non-negated IS NULL predicates over A and B, in
// either order.
bool IsBothNullBranch(const TCvdBooleanTerm& term, const TCvdExpression& a,
                      const TCvdExpression& b) {
  if (!term.Rest || term.Rest->Rest) return false;
  const TCvdBooleanFactor& p = *term.Factor;
  const TCvdBooleanFactor& q = *term.Rest->Factor;
  auto isNull = [](const TCvdBooleanFactor& f) {
    return f.Kind == TSqlPredicateKind::IsNull && !f.Negated && !f.Condition && f.Left;
  };
  if (!isNull(p) || !isNull(q)) return false;
  return (p.Left->Equals(a) && q.Left->Equals(b)) || (p.Left->Equals(b) && q.Left->Equals(a));
}

}  // namespace

void TCvdSearchCondition::Simplify() {
  for (TCvdSearchCondition* c = this; c != nullptr; c = c->Rest.get()) c->Term->Simplify();
  // One predicate around a parenthesised OR list: the list itself.
  if (!Rest && Term && !Term->Rest) {
    TCvdBooleanFactor& f = *Term->Factor;
    if (!f.Negated && f.Condition && !f.Left && !f.Right && !f.Low && !f.Values) {
      std::unique_ptr<TCvdSearchCondition> inner = std::move(f.Condition);
      Term = std::move(inner->Term);
      Rest = std::move(inner->Rest);
    }
  }
  // «a = b OR (a IS NULL AND b IS NULL)» is one predicate.
  for (TCvdSearchCondition* c = this; c != nullptr; c = c->Rest.get()) {
    if (!c->Term || c->Term->Rest || !c->Rest || c->Rest->Rest) continue;
    TCvdBooleanFactor& f = *c->Term->Factor;
    const bool equal = (f.Kind == TSqlPredicateKind::Equal && !f.Negated) ||
                       (f.Kind == TSqlPredicateKind::NotEqual && f.Negated);
    if (!equal || f.Condition || !f.Left || !f.Right) continue;
    if (!IsBothNullBranch(*c->Rest->Term, *f.Left, *f.Right)) continue;
    f.Kind = TSqlPredicateKind::EqualOrBothNull;
    f.Negated = false;
    c->Rest.reset();
    break;
  }
}

void TCvdSearchCondition::Prepare(TCvdDbContext& context, uint8_t options,
                                  const TCvdOuterReferenceResolver* resolver) {
  for (TCvdSearchCondition* c = this; c != nullptr; c = c->Rest.get()) {
    c->Term->Prepare(context, options, resolver);
  }
}

void TCvdSearchCondition::ReplaceQualifier(std::u16string_view oldName, std::u16string_view newName) {
  for (TCvdSearchCondition* c = this; c != nullptr; c = c->Rest.get()) {
    for (TCvdBooleanTerm* t = c->Term.get(); t != nullptr; t = t->Rest.get()) {
      t->Factor->ReplaceQualifier(oldName, newName);
    }
  }
}

void TCvdSearchCondition::Accept(TCvdSyntaxNodeVisitor& visitor) {
  AcceptChain(*this, visitor, [&](TCvdSearchCondition& c) { c.Term->Accept(visitor); });
}

bool TCvdSearchCondition::Equals(const TCvdSearchCondition& other) const {
  return ChainsEqual(*this, other, [](const TCvdSearchCondition& a, const TCvdSearchCondition& b) {
    return a.Term->Equals(*b.Term);
  });
}

std::unique_ptr<TCvdSearchCondition> SingleConditionOf(std::unique_ptr<TCvdBooleanFactor> factor) {
  auto c = std::make_unique<TCvdSearchCondition>();
  c->Term = std::make_unique<TCvdBooleanTerm>();
  c->Term->Factor = std::move(factor);
  return c;
}

// ---- visitors --------------------------------------------------------------------

bool TCvdCheckCorrelatedVisitor::Visit(TCvdSyntaxNode& node) {
  if (auto* factor = dynamic_cast<TCvdFactor*>(&node)) {
    if (factor->IsOuterReference()) Correlated = true;
  }
  return true;
}

bool TCvdReplaceOuterAliasVisitor::Visit(TCvdSyntaxNode& node) {
  if (auto* condition = dynamic_cast<TCvdSearchCondition*>(&node)) {
    condition->ReplaceQualifier(OldQualifier, NewQualifier);
  }
  return true;
}

}  // namespace cvd
