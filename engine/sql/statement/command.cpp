#include "engine/sql/statement/command.h"

#include <filesystem>
#include <system_error>
#include <typeinfo>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/text/collation.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/sql/statement/query_nodes.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/session_context.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"

namespace cvd {

// ---- table places --------------------------------------------------------------------

namespace {

namespace fs = std::filesystem;

// Where the kernel arrives through Path: the existing part with ".." and
// symbolic links resolved (its real path), the rest taken lexically.
fs::path Resolved(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  return error ? path.lexically_normal() : resolved;
}

// True when the engine name Directory resolves to a directory that holds
// Target (not the directory itself).
bool Inside(const fs::path& target, const std::string& directory) {
  if (directory.empty()) return false;
  const fs::path relative = target.lexically_relative(Resolved(os::NativePath(directory)));
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

}  // namespace

void RequireTablePlace(TCvdSessionContext* session, std::u16string_view tableName,
                       bool temporaryAllowed) {
  const std::string name = os::WideToAnsi(tableName);
  const bool path = name.find_first_of("\\/:") != std::string::npos;
  const bool bare = !path && name != "." && name != "..";
  TCvdServices* services = session != nullptr ? session->SessionServices() : nullptr;
  const std::string database = services != nullptr ? services->DatabaseDirectory() : std::string();
  const bool compound = services != nullptr && services->IsCompoundDatabase();
  if (bare) {
    // A bare name is a file of the database, unless that file is a link
    // that leads elsewhere: the data file, named with or without its
    // extension, must resolve inside the database as a path must.
    if (compound || database.empty() || name.empty()) return;
    const std::string inside = ExpandRelativePath(database, name);
    std::string dir, base, ext;
    SplitFileName(name, dir, base, ext);
    bool outside = false;
    for (const std::string& file : {inside, ext.empty() ? inside + ".dat" : std::string()}) {
      if (file.empty()) continue;
      std::error_code error;
      const fs::path native = os::NativePath(file);
      if (!fs::is_symlink(fs::symlink_status(native, error))) continue;
      // Read by hand: a link to a file not made yet is still followed by
      // the create that makes it.
      fs::path target = fs::read_symlink(native, error);
      if (error) {
        outside = true;
        continue;
      }
      if (target.is_relative()) target = native.parent_path() / target;
      if (!Inside(Resolved(target), database)) outside = true;
    }
    if (!outside) return;
    RaiseEngineError(kErrBadTableName, std::string_view(name));
  }
  if (compound) {
    // The file's own names: what the services hand to the compound file
    // rather than to the OS (FileSystemForPath).
    std::string dir, base, ext;
    SplitFileName(name, dir, base, ext);
    if (ExcludeTrailingPathDelimiter(dir).empty() && name != "." && name != "..") return;
  } else {
    // A relative path is the database's, expanded as its file systems
    // expand it.
    const fs::path target = Resolved(os::NativePath(
        database.empty() ? name : ExpandRelativePath(database, name)));
    if (Inside(target, database)) return;
  }
  if (temporaryAllowed && session != nullptr && IsAbsolutePath(name) &&
      Inside(Resolved(os::NativePath(name)), session->PrivateDirectory())) {
    return;
  }
  RaiseEngineError(kErrBadTableName, std::string_view(name));
}

void RequireTablePlace(const TCvdSqlCommand& node, bool temporaryAllowed) {
  RequireTablePlace(node.Session, node.TableName, temporaryAllowed);
}

// ---- shared helpers --------------------------------------------------------------------

std::u16string QuotedTableName(std::u16string_view name) {
  return u"\"" + std::u16string(name) + u"\"";
}

void AppendNameList(std::u16string& list, std::u16string_view more) {
  if (more.empty()) return;
  if (!list.empty()) list += u",";
  list += more;
}

bool SameRelationName(std::u16string_view a, std::u16string_view b) {
  std::string na, nb;
  TCvdRelation::TableNameOfFile(os::WideToAnsi(a), na);
  TCvdRelation::TableNameOfFile(os::WideToAnsi(b), nb);
  return SqlNamesEqual(os::AnsiToWide(na), os::AnsiToWide(nb));
}

namespace {

// The names of a list of «"a","b"» (names never hold a double quote: the
// lexer's quoted names close at one).
std::vector<std::u16string> SplitQuotedNames(std::u16string_view list) {
  std::vector<std::u16string> names;
  size_t i = 0;
  while (i < list.size()) {
    const size_t open = list.find(u'"', i);
    if (open == std::u16string_view::npos) break;
    const size_t close = list.find(u'"', open + 1);
    if (close == std::u16string_view::npos) break;
    names.emplace_back(list.substr(open + 1, close - open - 1));
    i = close + 1;
  }
  return names;
}

}  // namespace

// ---- the command base -------------------------------------------------------------------

TCvdSqlCommand::~TCvdSqlCommand() = default;

std::u16string TCvdSqlCommand::GetTableNames() const { return QuotedTableName(TableName); }

std::u16string TCvdSqlCommand::GetAliasNames() const { return u"\"\""; }

void TCvdSqlCommand::GetSqlText(std::u16string&) const {}

std::u16string TCvdSqlCommand::SqlText() const {
  std::u16string text;
  GetSqlText(text);
  return text;
}

bool TCvdSqlCommand::ReferencesTable(std::u16string_view name) const {
  return SameRelationName(name, TableName);
}

void TCvdSqlCommand::Accept(TCvdSyntaxNodeVisitor& visitor) { visitor.Visit(*this); }

bool TCvdSqlCommand::ResolveOuterReference(TCvdSyntaxNode&, std::u16string_view,
                                           TCvdSqlVariable*&) {
  return false;
}

void TCvdSqlCommand::Prepare(TCvdDbContext&, uint8_t) {}

void TCvdSqlCommand::Complete(TCvdDbContext&, uint8_t) { Completed = true; }

bool TCvdSqlCommand::Equals(const TCvdSqlCommand& other) const {
  return typeid(*this) == typeid(other) && TableName == other.TableName;
}

TCvdRelation* TCvdSqlCommand::FindRelationObject(std::u16string_view name) const {
  if (Session == nullptr) return nullptr;
  const int16_t handle = Session->FindRelation(os::WideToAnsi(name));
  if (handle <= 0) return nullptr;
  return Session->RelationOf(static_cast<uint16_t>(handle));
}

bool TCvdSqlCommand::FindColumnType(std::u16string_view columnName, int8_t& type) const {
  std::u16string_view table;
  std::u16string_view column = columnName;
  const size_t dot = columnName.find(u'.');
  if (dot != std::u16string_view::npos) {
    table = columnName.substr(0, dot);
    column = columnName.substr(dot + 1);
    if (!table.empty() && table.front() == u'{') table.remove_prefix(1);
  } else if (!column.empty() && column.front() == u'{') {
    column.remove_prefix(1);
  }
  auto lookIn = [&](std::u16string_view name) {
    TCvdRelation* relation = FindRelationObject(name);
    if (relation == nullptr) return false;
    const int16_t number = relation->ColumnNoByName(os::WideToAnsi(column));
    if (number <= 0) return false;
    type = static_cast<int8_t>(relation->GetColumnDef(number).Type());
    return true;
  };
  for (const std::u16string& name : SplitQuotedNames(GetTableNames())) {
    if (!table.empty()) {
      if (SameRelationName(name, table)) return lookIn(name);
    } else if (lookIn(name)) {
      return true;
    }
  }
  return false;
}

TCvdOuterReferenceResolver TCvdSqlCommand::Resolver() {
  return [this](TCvdDbContext&, TCvdSimpleFactor& factor, std::u16string_view name,
                TCvdSqlVariable*& variable) {
    return ResolveOuterReference(factor, name, variable);
  };
}

void TCvdSqlCommand::TransferOuterReferences() {
  if (DbContext == nullptr) return;
  TCvdVariant value;
  for (TSqlOuterReference& reference : OuterReferences) {
    TCvdAccessor* accessor = DbContext->GetAccessor(reference.Handle);
    if (accessor == nullptr) RaiseSql(kErrUnknownIdentifier, reference.Variable->Name);
    const int16_t r = accessor->GetFieldValue(reference.Column, value);
    if (r < 0) RaiseSql(-r);
    TCvdVariant& held = reference.Variable->Value;
    bool changed = VariantIsEmpty(held) || VariantIsNull(held);
    if (!changed) {
      const int16_t c = SqlSolverOf(*DbContext).CompareVariants(held, value, kCompareCaseSensitive);
      changed = c != 2;  // 2: equal; 0 (a NULL) and errors count as changed
    }
    if (changed) {
      held = value;
      if (reference.Query != nullptr) reference.Query->MarkForReExecution();
    }
  }
}

}  // namespace cvd
