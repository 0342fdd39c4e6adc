/*
 * Gives the parsed table and index statements their behaviour once the parser has filled them in:
 * placement checks, definitions made on request, and comparison of trees. In Prepare, CREATE TABLE
 * and ALTER TABLE check the table's own place and then the places of their foreign keys' parents.
 * Field and check definitions are built from the stored nodes for a given table level. ALTER TABLE
 * keeps its column changes in two parallel lists and derives the kind of each change from them.
 */
#include "engine/sql/statement/definition_nodes.h"

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/precondition.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/relation/session_context.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// A tree parsed without a session has no services either; CreateCheckDef then receives null.
TCvdServices* ServicesOf(TCvdSessionContext* session) {
  return session != nullptr ? session->SessionServices() : nullptr;
}

bool SameCandidateKey(const TCvdCandidateKeyDef& a, const TCvdCandidateKeyDef& b) {
  return a.Name() == b.Name() && a.Primary() == b.Primary() && a.Columns() == b.Columns();
}

bool SameForeignKey(const TCvdEngineForeignKeyDef& a, const TCvdEngineForeignKeyDef& b) {
  return a.Name() == b.Name() && a.Columns() == b.Columns() &&
         a.ReferencedTable() == b.ReferencedTable() &&
         a.ReferencedColumns() == b.ReferencedColumns() && a.OnUpdate() == b.OnUpdate() &&
         a.OnDelete() == b.OnDelete();
}

// Definitions are paired by position, so the same constraints in another order compare unequal.
// The count test comes first so that i is valid in both lists.
template <class T, class Same>
bool SameDefs(const TCvdNamedDefs& a, const TCvdNamedDefs& b, Same same) {
  if (a.Count() != b.Count()) return false;
  for (int i = 0; i < a.Count(); ++i) {
    if (!same(a.ItemAs<T>(i), b.ItemAs<T>(i))) return false;
  }
  return true;
}

// Returns other as a T when both the node type and the table name match, else null, so each Equals
// tests one pointer before its own fields. The names must match exactly, case included.
template <class T>
const T* SameKind(const TCvdSqlCommand& self, const TCvdSqlCommand& other) {
  const auto* o = dynamic_cast<const T*>(&other);
  return o != nullptr && self.TableName == o->TableName ? o : nullptr;
}

// The parents of the foreign keys are opened to check the new keys
// against them: they answer to the same places as the table itself.
void RequireParentPlaces(const TCvdSqlCommand& node, const TCvdSqlTableConstraints& constraints) {
  for (int i = 0; i < constraints.ForeignKeys.Count(); ++i) {
    const std::string& parent =
        constraints.ForeignKeys.ItemAs<TCvdEngineForeignKeyDef>(i).ReferencedTable();
    // Parents may not lie in the temporary directory, even for CREATE TABLE, which allows it for
    // the new table itself.
    RequireTablePlace(node.Session, os::AnsiToWide(parent), false);
  }
}

}  // namespace

bool TCvdSqlTableConstraints::Equals(const TCvdSqlTableConstraints& other) const {
  return SameDefs<TCvdCandidateKeyDef>(Keys, other.Keys, SameCandidateKey) &&
         SameDefs<TCvdEngineForeignKeyDef>(ForeignKeys, other.ForeignKeys, SameForeignKey) &&
         SameNodeList(Checks, other.Checks);
}

// ---- CREATE TABLE -------------------------------------------------------------------

void TCvdSqlCreateTableCommand::GetFieldSpec(int column, TCvdFieldSpec& field) const {
  // Columns count from 1 here, so column 3 reads Columns[2]; the checks of GetCheckDef count from
  // 0.
  Precondition(column >= 1 && column <= ColumnCount(), "column number outside the definition");
  Columns[static_cast<size_t>(column - 1)]->FillFieldSpec(field, Level);
}

std::unique_ptr<TCvdCheckDef> TCvdSqlCreateTableCommand::GetCheckDef(int check) const {
  return Constraints.Checks.at(static_cast<size_t>(check))->CreateCheckDef(Level, ServicesOf(Session));
}

void TCvdSqlCreateTableCommand::Prepare(TCvdDbContext&, uint8_t) {
  RequireTablePlace(*this, true);
  RequireParentPlaces(*this, Constraints);
}

bool TCvdSqlCreateTableCommand::Equals(const TCvdSqlCommand& other) const {
  const auto* o = SameKind<TCvdSqlCreateTableCommand>(*this, other);
  return o != nullptr && Level == o->Level && Language == o->Language &&
         Encryption == o->Encryption && Password == o->Password && Capacity == o->Capacity &&
         SameNodeList(Columns, o->Columns) && Constraints.Equals(o->Constraints);
}

// ---- ALTER TABLE --------------------------------------------------------------------

void TCvdSqlAlterTableCommand::AddChange(std::u16string oldName,
                                         std::unique_ptr<TCvdSqlColumnDefinition> definition) {
  // The two lists grow together and share one index per change; adding to just one would pair
  // names with the wrong definitions.
  OldNames.push_back(std::move(oldName));
  NewDefinitions.push_back(std::move(definition));
}

TSqlColumnChange TCvdSqlAlterTableCommand::GetChangeKind(int change) const {
  const size_t i = static_cast<size_t>(change);
  // The null test comes first because a drop has an old name too, and the later tests need a
  // definition. The bounds check of at() also covers OldNames[i], as the lists are equally long.
  if (!NewDefinitions.at(i)) return TSqlColumnChange::Drop;
  if (OldNames[i].empty()) return TSqlColumnChange::Add;
  return NewDefinitions[i]->DataType == TSqlDataType::None ? TSqlColumnChange::Rename
                                                           : TSqlColumnChange::Modify;
}

std::u16string TCvdSqlAlterTableCommand::GetNewName(int change) const {
  const auto& definition = NewDefinitions.at(static_cast<size_t>(change));
  return definition ? definition->Name : std::u16string();
}

// A dropped column has no definition, so callers must rule out Drop first. A rename passes, but
// its data type is None.
const TCvdSqlColumnDefinition& TCvdSqlAlterTableCommand::Definition(int change) const {
  const auto& definition = NewDefinitions.at(static_cast<size_t>(change));
  Precondition(definition != nullptr, "a column change without a new definition");
  return *definition;
}

TSqlDataType TCvdSqlAlterTableCommand::GetNewDataType(int change) const {
  return Definition(change).DataType;
}

void TCvdSqlAlterTableCommand::GetFieldSpec(int change, TCvdFieldSpec& field, int tableLevel) const {
  // A nonzero tableLevel wins over the statement's own: tableLevel 4 with Level 7 uses 4, and
  // tableLevel 0 uses 7.
  Definition(change).FillFieldSpec(field, tableLevel != 0 ? tableLevel : Level);
}

std::unique_ptr<TCvdCheckDef> TCvdSqlAlterTableCommand::GetCheckDef(int check,
                                                                    int tableLevel) const {
  return Constraints.Checks.at(static_cast<size_t>(check))
      ->CreateCheckDef(tableLevel != 0 ? tableLevel : Level, ServicesOf(Session));
}

void TCvdSqlAlterTableCommand::Prepare(TCvdDbContext&, uint8_t) {
  // Unlike CREATE TABLE, altering a table in the temporary directory by its path is refused.
  RequireTablePlace(*this, false);
  RequireParentPlaces(*this, Constraints);
}

bool TCvdSqlAlterTableCommand::Equals(const TCvdSqlCommand& other) const {
  const auto* o = SameKind<TCvdSqlAlterTableCommand>(*this, other);
  return o != nullptr && Level == o->Level && Encryption == o->Encryption &&
         Password == o->Password && Language == o->Language &&
         KeepEncryption == o->KeepEncryption && Capacity == o->Capacity &&
         OldNames == o->OldNames && SameNodeList(NewDefinitions, o->NewDefinitions) &&
         DroppedConstraints == o->DroppedConstraints && Constraints.Equals(o->Constraints);
}

// ---- indexes and DROP ---------------------------------------------------------------

bool TCvdSqlCreateFulltextIndexCommand::Equals(const TCvdSqlCommand& other) const {
  const auto* o = SameKind<TCvdSqlCreateFulltextIndexCommand>(*this, other);
  return o != nullptr && IndexName == o->IndexName && Columns == o->Columns &&
         DictionaryName == o->DictionaryName && CreateDictionary == o->CreateDictionary &&
         UpdateDictionary == o->UpdateDictionary;
}

std::u16string TCvdSqlCreateIndexCommand::IndexFieldText() const {
  std::u16string text;
  for (size_t i = 0; i < SortSpecifications.Count(); ++i) {
    const TCvdSqlSortSpecification& item = SortSpecifications.Item(i);
    // A brace in the name would end or open a field of its own.
    if (item.ColumnName.find_first_of(u"{}") != std::u16string::npos) {
      RaiseEngineError(kErrUnknownIdentifier, std::u16string_view(item.ColumnName));
    }
    if (i > 0) text += u',';
    // A minus before the brace marks a descending column: b ascending, then a descending, gives
    // {b},-{a}.
    if (!item.Ascending) text += u'-';
    text += u'{' + item.ColumnName + u'}';
  }
  return text;
}

void TCvdSqlCreateIndexCommand::IndexFields(TCvdRelation& relation, TCvdIndexFields& fields) const {
  // Takes the open relation to build the fields, where IndexFieldText needs just the names.
  SortSpecifications.BuildIndexFields(relation, fields);
}

bool TCvdSqlCreateIndexCommand::Equals(const TCvdSqlCommand& other) const {
  const auto* o = SameKind<TCvdSqlCreateIndexCommand>(*this, other);
  return o != nullptr && IndexName == o->IndexName && Unique == o->Unique &&
         SortSpecifications.Equals(o->SortSpecifications);
}

bool TCvdSqlUpdateIndexCommand::Equals(const TCvdSqlCommand& other) const {
  const auto* o = SameKind<TCvdSqlUpdateIndexCommand>(*this, other);
  return o != nullptr && IndexName == o->IndexName && Fulltext == o->Fulltext;
}

// DROP INDEX and DROP FULLTEXTINDEX of the same table and index compare equal, as the parser keeps
// no difference between them.
bool TCvdSqlDropCommand::Equals(const TCvdSqlCommand& other) const {
  const auto* o = SameKind<TCvdSqlDropCommand>(*this, other);
  return o != nullptr && IndexName == o->IndexName;
}

}  // namespace cvd
