/*
 * Implements the DELETE, INSERT and UPDATE statements as tree nodes that can be printed, visited,
 * compared, prepared and, for the latter two, applied to a record. Prepare pairs columns with
 * values by position and gives each value its column's type; Complete records the context and
 * prepares a WHERE condition. AssignValues then writes into the accessor's current record, which
 * the caller must have opened and must post afterwards. INSERT keeps what it learned about its
 * assignments from one row to the next and stores plain literals and parameters directly; other
 * values are evaluated first.
 */
#include "engine/sql/statement/write_nodes.h"

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/field_codec.h"
#include "engine/storage/record/field_variant.h"
#include "engine/storage/record/value_types.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/session_context.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

void AppendWhere(std::u16string& text, const std::unique_ptr<TCvdSearchCondition>& where) {
  if (where) text += u" WHERE " + where->SqlText();
}

// A list «x, y, » whose last comma becomes the closing parenthesis: «x, y) ».
void CloseList(std::u16string& text) {
  // For VALUES(1, 2, the comma behind the 2 is overwritten and its blank stays, giving VALUES(1,
  // 2) and a blank. An empty list has no comma to replace and takes the other branch.
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, u", ") == 0) {
    text[text.size() - 2] = u')';
  } else {
    text += u") ";
  }
}

// Values[i] takes the type of Columns[i]; both are prepared.
void PrepareAssignments(std::vector<std::unique_ptr<TCvdExpression>>& columns,
                        std::vector<std::unique_ptr<TCvdExpression>>& values,
                        TCvdDbContext& context, uint8_t options,
                        const TCvdOuterReferenceResolver& resolver) {
  // Stops at the shorter list without raising; a lack of values is reported later, when they are
  // assigned.
  for (size_t i = 0; i < values.size() && i < columns.size(); ++i) {
    columns[i]->Prepare(context, options, &resolver);
    // The order matters: the column must be prepared before its type can be taken over, and the
    // value must have that type before its own Prepare. This is how '7' for an integer column
    // comes to evaluate to 7.
    values[i]->Term->Factor->AdoptColumnOf(*columns[i]);
    values[i]->Prepare(context, options, &resolver);
  }
}

void Assign(const std::vector<std::unique_ptr<TCvdExpression>>& columns,
            const std::vector<std::unique_ptr<TCvdExpression>>& values) {
  // Checked ahead of the loop, so a short list raises before the record is touched.
  if (values.size() < columns.size()) RaiseSql(kErrColumnCountMismatch);
  TCvdVariant work;
  for (size_t i = 0; i < columns.size(); ++i) {
    values[i]->EvaluateTop(work);
    // A target must be a single column factor; anything else gives null here and raises.
    auto* column = dynamic_cast<TCvdSimpleFactor*>(columns[i]->SingleFactor());
    if (column == nullptr) RaiseSql(kErrInternal, u"column expected");
    column->AssignValue(work);
  }
}

// The value of Source stored into Column's field of its accessor's record
// as it is, when that is all the general path (evaluate, then the
// relation's SetColumnValue) would do: a value of the column's own kind,
// not NULL, no sign to apply, no conversion the expression asks for, and a
// column whose bytes are the value's. False, with the record as it was,
// for anything else; the general path then answers as it always did.
bool StoreDirect(const TCvdExpression& expression, const TCvdSimpleFactor& source,
                 const TCvdSimpleFactor& column, std::optional<std::string>& literalBytes) {
  // A signed operand such as -5 holds its sign apart from its value, so copying the value would
  // lose it.
  if (source.Sign != TSqlSign::None) return false;
  const TCvdVariant* value = nullptr;
  if (source.Kind == TSqlOperandKind::Literal) {
    value = &source.Value;
  } else if (source.Kind == TSqlOperandKind::Parameter && source.Variable != nullptr) {
    value = &source.Variable->Value;
  } else {
    return false;
  }
  const TMelloType kind = value->ValueType();
  // Empty and NULL values are left to the general path.
  if (kind == mtEmpty || kind == mtNull) return false;
  // A negative Type means that no type was set and so no conversion is asked for. For '7' going to
  // an integer column, the type calls for an integer while the literal is a text, so this returns
  // false and evaluation does the conversion.
  if (expression.Type >= 0) {
    const TMelloType target = SqlValueClass(expression.Type);
    if (target != mtEmpty && target != kind) return false;
  }
  TCvdAccessor* accessor = column.Accessor;
  if (accessor == nullptr) return false;
  TCvdRelation& relation = accessor->GetRelation();
  const int c = column.Column;
  // Column numbers start at 1; the range is checked before the definition is fetched.
  if (c < 1 || c > relation.ColumnCount()) return false;
  const TCvdColumnDef& def = relation.GetColumnDef(c);
  const uint16_t type = def.Type();
  switch (type) {
    // Chains, links and link lists have paths of their own.
    case ctMemo:
    case ctBlob:
    case ctWideMemo:
    case ctRelation:
    case ctLink: return false;
    default: break;
  }
  // Even without a requested conversion, the column's own kind has to match the value's, as the
  // bytes are stored unconverted.
  if (ColumnTypeToMelloType(type) != kind) return false;
  // A literal's text is the same on every run: its 8-bit form is made
  // once, and then stored as PutFieldVariant stores a text.
  if (type == ctString && source.Kind == TSqlOperandKind::Literal) {
    const auto level = static_cast<int16_t>(relation.GetLevel());
    const bool nullable = def.HasNullIndicator();
    // Asked before a byte is written, so a refusal leaves the buffer unchanged for the general
    // path.
    if (!CvdFieldCodec::FieldHolds(type, def.Size(), nullable, level)) return false;
    // The bytes live in the caller's assignment entry: the first row converts the text and later
    // rows reuse it. They must be dropped whenever the literal may have changed.
    if (!literalBytes) literalBytes = os::WideToAnsi(value->Text());
    CvdFieldCodec::PutStringField(accessor->GetRecordBuffer(), def.Offset(), def.Size(), false,
                                  *literalBytes, level, nullable);
    return true;
  }
  // Zero means stored; any other result sends the value through the general path.
  return CvdRelation::PutFieldVariant(accessor->GetRecordBuffer(), type, def.Offset(), def.Size(),
                                      *value, static_cast<int16_t>(relation.GetLevel()),
                                      def.HasNullIndicator()) == 0;
}

}  // namespace

// ---- DELETE --------------------------------------------------------------------------

TCvdSqlDeleteCommand::~TCvdSqlDeleteCommand() = default;

void TCvdSqlDeleteCommand::GetSqlText(std::u16string& text) const {
  text += u"DELETE FROM " + SqlQuotedName(TableName);
  AppendWhere(text, Where);
}

void TCvdSqlDeleteCommand::Accept(TCvdSyntaxNodeVisitor& visitor) {
  visitor.Visit(*this);
  if (Where) Where->Accept(visitor);
}

void TCvdSqlDeleteCommand::Complete(TCvdDbContext& context, uint8_t options) {
  DbContext = &context;
  const TCvdOuterReferenceResolver resolver = Resolver();
  if (Where) Where->Prepare(context, options, &resolver);
  // If preparing WHERE raises, this line is not reached and Completed keeps its former value.
  Completed = true;
}

void TCvdSqlDeleteCommand::Normalize() {
  if (Where) Where->Simplify();
}

bool TCvdSqlDeleteCommand::Equals(const TCvdSqlCommand& other) const {
  // The cast relies on the base comparison having turned away other kinds of statement, so that
  // call must stay first.
  return TCvdSqlCommand::Equals(other) &&
         SameNode(Where, static_cast<const TCvdSqlDeleteCommand&>(other).Where);
}

// ---- INSERT --------------------------------------------------------------------------

TCvdSqlInsertCommand::~TCvdSqlInsertCommand() = default;

std::u16string TCvdSqlInsertCommand::GetTableNames() const {
  // The target table comes first, followed by the tables of the query, if there is one.
  std::u16string names = QuotedTableName(TableName);
  if (Query) AppendNameList(names, Query->GetTableNames());
  return names;
}

std::u16string TCvdSqlInsertCommand::ColumnName(size_t i) const {
  const TCvdFactor* factor = Columns[i]->SingleFactor();
  const auto* column = dynamic_cast<const TCvdSimpleFactor*>(factor);
  // An entry that is not a plain column yields an empty name, not an error.
  return column != nullptr ? column->Text : std::u16string();
}

void TCvdSqlInsertCommand::GetSqlText(std::u16string& text) const {
  text += u"INSERT INTO " + SqlQuotedName(TableName);
  if (!Columns.empty()) {
    text += u" (";
    for (const auto& column : Columns) text += column->SqlText() + u", ";
    CloseList(text);
  }
  // A query is printed without VALUES, even if the statement was written as VALUES SELECT; the
  // tree read back is the same.
  if (Query) {
    text += u" " + Query->SqlText();
    return;
  }
  text += u" VALUES(";
  for (const auto& value : Values) text += value->SqlText() + u", ";
  CloseList(text);
}

void TCvdSqlInsertCommand::Accept(TCvdSyntaxNodeVisitor& visitor) {
  visitor.Visit(*this);
  if (Query) {
    Query->Accept(visitor);
    return;
  }
  // The target columns are not visited, so a visitor sees the values or the query but not the
  // column list.
  for (const auto& value : Values) value->Accept(visitor);
}

void TCvdSqlInsertCommand::Prepare(TCvdDbContext& context, uint8_t options) {
  // The remembered entries point into the column and value nodes and hold converted literal text.
  // Both may be outdated after a new Prepare, so the next AssignValues builds them again.
  assignmentsKnown_ = false;
  assignments_.clear();
  // Once filled, the list counts as given: a second Prepare skips this block and keeps the columns
  // found the first time.
  if (Columns.empty()) {
    TCvdSessionContext* session = Session != nullptr ? Session : context.Session();
    // Without a session the handle is 0, which ends in the same table-not-found error as an
    // unknown name.
    const int16_t handle =
        session != nullptr ? session->FindRelation(os::WideToAnsi(TableName)) : int16_t{0};
    TCvdAccessor* accessor =
        handle > 0 ? context.GetAccessor(static_cast<uint16_t>(handle)) : nullptr;
    if (accessor == nullptr) RaiseSql(kErrTableNotFound, TableName);
    TCvdRelation& relation = accessor->GetRelation();
    // More values than the table has columns is refused, never cut.
    if (Values.size() > static_cast<size_t>(relation.ColumnCount())) {
      RaiseSql(kErrColumnCountMismatch, TableName);
    }
    // Relation columns count from 1. Two values take columns 1 and 2; with no values nothing is
    // added, though the table must still exist.
    for (int c = 1; c <= relation.ColumnCount() && static_cast<size_t>(c) <= Values.size(); ++c) {
      AddColumn(std::make_unique<TCvdExpression>(
          TCvdSimpleFactor::MakeColumn(os::AnsiToWide(relation.GetColumnDef(c).Name()))));
    }
  }
  // A query prepares its own expressions, and there are no single values to pair with the columns.
  if (Query) {
    Query->Prepare(context, options);
    return;
  }
  PrepareAssignments(Columns, Values, context, options, Resolver());
}

void TCvdSqlInsertCommand::Complete(TCvdDbContext& context, uint8_t) {
  DbContext = &context;
  Completed = true;
}

void TCvdSqlInsertCommand::Normalize() {
  if (Query) Query->Normalize();
}

bool TCvdSqlInsertCommand::Equals(const TCvdSqlCommand& other) const {
  if (!TCvdSqlCommand::Equals(other)) return false;
  const auto& o = static_cast<const TCvdSqlInsertCommand&>(other);
  return SameNodeList(Columns, o.Columns) && SameNodeList(Values, o.Values) &&
         SameNode(Query, o.Query);
}

void TCvdSqlInsertCommand::AssignValues() {
  if (Values.size() < Columns.size()) RaiseSql(kErrColumnCountMismatch);
  // Runs for the first row after a Prepare; later rows reuse the entries. The size comparison also
  // catches a column list that has changed since.
  if (!assignmentsKnown_ || assignments_.size() != Columns.size()) {
    assignments_.assign(Columns.size(), TAssignment{});
    for (size_t i = 0; i < Columns.size(); ++i) {
      TAssignment& a = assignments_[i];
      a.Column = dynamic_cast<TCvdSimpleFactor*>(Columns[i]->SingleFactor());
      // Source stays null for a computed value such as 40 + 1, which is then evaluated for each
      // row.
      if (Values[i]->IsSingleParameterOrLiteral()) {
        a.Source = dynamic_cast<TCvdSimpleFactor*>(Values[i]->SingleFactor());
      }
    }
    assignmentsKnown_ = true;
  }
  TCvdVariant work;
  for (size_t i = 0; i < Columns.size(); ++i) {
    TAssignment& a = assignments_[i];
    // A refusal by StoreDirect is no error: the value goes on to the evaluation below. An entry
    // without a column also falls through, and raises there.
    if (a.Source != nullptr && a.Column != nullptr &&
        StoreDirect(*Values[i], *a.Source, *a.Column, a.LiteralBytes)) {
      continue;
    }
    Values[i]->EvaluateTop(work);
    if (a.Column == nullptr) RaiseSql(kErrInternal, u"column expected");
    a.Column->AssignValue(work);
  }
}

// Puts the equivalent of TABLE name in place of the query and hands the former one to the caller,
// who then owns it; it is null if there was none. The new query is not yet prepared or completed.
std::unique_ptr<TCvdSqlQuery> TCvdSqlInsertCommand::ReplaceQueryByTable(std::u16string name) {
  std::unique_ptr<TCvdSqlQuery> previous = std::move(Query);
  Query = std::make_unique<TCvdSqlQuery>(
      Session, nullptr,
      std::make_unique<TCvdSqlTableExpression>(std::make_unique<TCvdSqlTableTerm>(
          std::make_unique<TCvdSqlTableSimplePrimitive>(std::move(name)))));
  return previous;
}

// ---- UPDATE --------------------------------------------------------------------------

TCvdSqlUpdateCommand::~TCvdSqlUpdateCommand() = default;

void TCvdSqlUpdateCommand::GetSqlText(std::u16string& text) const {
  text += u"UPDATE " + SqlQuotedName(TableName) + u" SET ";
  for (size_t i = 0; i < Values.size() && i < Columns.size(); ++i) {
    text += Columns[i]->SqlText() + u" = " + Values[i]->SqlText() + u", ";
  }
  // Cuts the comma and blank left behind the last assignment.
  if (text.size() >= 2) text.resize(text.size() - 2);
  AppendWhere(text, Where);
}

void TCvdSqlUpdateCommand::Accept(TCvdSyntaxNodeVisitor& visitor) {
  visitor.Visit(*this);
  // WHERE is not visited, so whoever collects parameters has to send the visitor to Where as well.
  for (const auto& value : Values) value->Accept(visitor);
}

void TCvdSqlUpdateCommand::Prepare(TCvdDbContext& context, uint8_t options) {
  // WHERE is left to Complete; a caller that wants both parts ready needs both calls.
  PrepareAssignments(Columns, Values, context, options, Resolver());
}

void TCvdSqlUpdateCommand::Complete(TCvdDbContext& context, uint8_t options) {
  DbContext = &context;
  const TCvdOuterReferenceResolver resolver = Resolver();
  if (Where) Where->Prepare(context, options, &resolver);
  Completed = true;
}

void TCvdSqlUpdateCommand::Normalize() {
  if (Where) Where->Simplify();
}

bool TCvdSqlUpdateCommand::Equals(const TCvdSqlCommand& other) const {
  if (!TCvdSqlCommand::Equals(other)) return false;
  const auto& o = static_cast<const TCvdSqlUpdateCommand&>(other);
  return SameNodeList(Columns, o.Columns) && SameNodeList(Values, o.Values) &&
         SameNode(Where, o.Where);
}

// Unlike INSERT, nothing is remembered between rows: each value is evaluated anew, as in X * 2,
// which depends on the current record.
void TCvdSqlUpdateCommand::AssignValues() { Assign(Columns, Values); }

}  // namespace cvd
