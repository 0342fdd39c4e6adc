// The base of every SQL command node (queries, INSERT, UPDATE, DELETE and
// the definition statements): the session and table it works on, the
// database context it was completed with, the outer references a
// correlated subquery reads from its enclosing query, and the operations
// the statement calls on every command while it prepares and runs it.
//
// Lifecycle: the parser creates the node; the statement calls Normalize
// once, then Prepare (options 2) and Complete (options 0) against the
// command's context; the node lives as long as its command.
//
// Names (TableName and the names nodes hold) are UTF-16 like the tokens;
// they are narrowed to the engine's 8-bit names only where the session is
// asked. Every failure raises ECvdEngine.
//
// Thread-safety: a tree belongs to one statement on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/expr/condition.h"

namespace cvd {

class TCvdDbContext;
class TCvdRelation;
class TCvdSessionContext;
class TCvdSqlQuery;

// A column of an enclosing query's row that a subquery reads: the column's
// value is copied into Variable for each outer row.
struct TSqlOuterReference {
  TCvdSqlQuery* Query = nullptr;  // the subquery that uses the value; not owned
  uint16_t Handle = 0;            // relation handle in the enclosing context
  uint16_t Column = 0;
  TCvdSqlVariable* Variable = nullptr;  // owned by the query's parameter list
};

class TCvdSqlCommand : public TCvdSyntaxNode {
 public:
  // Session may be null (a tree parsed without a session: no table lookups).
  explicit TCvdSqlCommand(TCvdSessionContext* session) : Session(session) {}
  ~TCvdSqlCommand() override;
  TCvdSqlCommand(const TCvdSqlCommand&) = delete;
  TCvdSqlCommand& operator=(const TCvdSqlCommand&) = delete;

  // The tables read or written, each in double quotes, joined by ",".
  virtual std::u16string GetTableNames() const;
  // The alias names of the table references, same form; "\"\"" for a
  // command without any.
  virtual std::u16string GetAliasNames() const;
  // The command as SQL text (empty for the definition statements).
  virtual void GetSqlText(std::u16string& text) const;
  std::u16string SqlText() const;
  // True when the command uses a table of that name (file names compare by
  // their table part).
  virtual bool ReferencesTable(std::u16string_view name) const;
  // Visits the node, then its children.
  virtual void Accept(TCvdSyntaxNodeVisitor& visitor);
  // A column name that a subquery below could not resolve; true with the
  // variable that carries the value.
  virtual bool ResolveOuterReference(TCvdSyntaxNode& requesting, std::u16string_view name,
                                     TCvdSqlVariable*& variable);
  virtual void Prepare(TCvdDbContext& context, uint8_t options);
  virtual void Complete(TCvdDbContext& context, uint8_t options);
  // The internal type of «table.column» or a bare column of one of the
  // command's tables; false when none has it.
  virtual bool FindColumnType(std::u16string_view columnName, int8_t& type) const;
  // Called once after parsing.
  virtual void Normalize() {}
  // Structural equality of two trees (same statement read twice).
  virtual bool Equals(const TCvdSqlCommand& other) const;

  // For each outer reference: the enclosing row's column value is copied
  // into its variable when it differs from the one held (or none is held
  // yet), and the subquery is marked for re-execution.
  void TransferOuterReferences();
  // This command's ResolveOuterReference as the expressions' resolver.
  TCvdOuterReferenceResolver Resolver();

  TCvdSessionContext* const Session;
  TCvdDbContext* DbContext = nullptr;  // not owned; set by Complete
  std::u16string TableName;
  std::vector<TSqlOuterReference> OuterReferences;
  bool Completed = false;

 protected:
  // The open relation of that name in the session; nullptr when none.
  TCvdRelation* FindRelationObject(std::u16string_view name) const;
};

// The one check of where a statement may reach when it names a table by a
// file path (every statement kind, each table it names): the database and,
// unless TemporaryAllowed is false, the session's private directory of
// temporary tables. In a directory database the path is taken as the file
// systems open it (a relative one from the database directory) and then
// resolved as the kernel would walk it: ".." and symbolic links of the
// part that exists, so a link inside the database that leads out is out.
// In a compound-file database only the file's own names are inside: a
// name with a directory reaches the OS and leaves the database. Bare
// table names pass. Raises ECvdEngine 58 for any other place.
void RequireTablePlace(TCvdSessionContext* session, std::u16string_view tableName,
                       bool temporaryAllowed);
// The same for Node's TableName.
void RequireTablePlace(const TCvdSqlCommand& node, bool temporaryAllowed);

// Shared helpers of the statement nodes.
// «"name"».
std::u16string QuotedTableName(std::u16string_view name);
// Joins two comma lists, skipping empty ones.
void AppendNameList(std::u16string& list, std::u16string_view more);
// The table part of a file name, compared without regard to case.
bool SameRelationName(std::u16string_view a, std::u16string_view b);
// Equal when both are null or both hold equal nodes.
template <class T>
bool SameNode(const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) {
  if (!a || !b) return !a && !b;
  return a->Equals(*b);
}
template <class T>
bool SameNodeList(const std::vector<std::unique_ptr<T>>& a,
                  const std::vector<std::unique_ptr<T>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!SameNode(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace cvd
