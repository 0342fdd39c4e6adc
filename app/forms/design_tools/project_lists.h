// What the form editor gathers from the project for its elements: the
// forms of a table (lookup and relation edits), the project's tables, and
// the procedure names of the event properties' macro list.
#pragma once

#include <QtCore/QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cvd::shell {
class TLmxProject;
class TLmxProjectFamily;
}  // namespace cvd::shell

namespace cvd::data {
class TCvdTable;
}

namespace cvd::scripting {
class TCvdMelloScripting;
}

namespace cvd::menuedit {

// One line per form of the project table named TableName (its table
// file's name without folder and extension, letter case ignored): the
// form's name, "=", the form file's name without folder and extension.
std::vector<std::string> ProjectFormList(const shell::TLmxProject& project, const std::string& tableName);
// The table file name of every project table, without folder and
// extension, in project order.
std::vector<std::string> ProjectTableList(const shell::TLmxProject& project);

// The procedure names of a module element of Family; nothing when the
// family's table cannot be had (the family then adds no names).
using TModuleProcedureSource =
    std::function<std::optional<QStringList>(const shell::TLmxProjectFamily& family, const std::string& moduleFile)>;

// The macro list of the form whose project element is named FormName:
// the fixed entries, the form's own module's names (OwnProcedures) with
// its family's module elements, then every other family's module elements.
QStringList ProjectMacroList(const shell::TLmxProject& project, const std::string& formName,
                             const QStringList& ownProcedures, const TModuleProcedureSource& source);

// The procedure names of ModuleFile compiled over Table with Scripting.
QStringList ModuleFileProcedureNames(scripting::TCvdMelloScripting& scripting, data::TCvdTable* table,
                                     const std::string& moduleFile);

}  // namespace cvd::menuedit
