/*
 * Builds the lists of names that the form editor offers from a project. The project is a row of
 * families, each with a table file and its elements, and the lists come from walking the families
 * in project order. Form and table lines take their file names through Stem. For the macro list
 * the walk only gathers each family's procedure names, and MacroList then adds the prefixes, sorts
 * and joins them.
 */
#include "app/forms/design_tools/project_lists.h"

#include "app/forms/controls/controls_unit.h"
#include "app/forms/design_tools/form_property_editors.h"
#include "app/forms/design_tools/property_editors.h"
#include "app/model/project/project.h"
#include "modules/scripting/scripting.h"

namespace cvd::menuedit {
namespace {

// Only the last dot counts: "kunden.old.db" gives "kunden.old". A name whose single dot comes
// first, such as ".db", stays whole instead of becoming empty.
std::string Stem(const std::string& fileName) {
  std::string name = shell::NameOf(fileName);
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
}

// The module elements' names of Family, prefixed; nothing when the source
// cannot give them.
void AddFamilyModules(const shell::TLmxProjectFamily& family, const TModuleProcedureSource& source,
                      TFamilyProcedures& into) {
  for (size_t i = 0; i < family.ElementCount(); ++i) {
    const shell::TLmxProjectElement* element = family.GetElement(i);
    if (element->Kind() != shell::kKindModule) continue;
    // An empty std::function throws when called, so a missing source is treated like one that has
    // no answer.
    const std::optional<QStringList> names = source ? source(family, element->FileName) : std::nullopt;
    if (!names) continue;
    // A module with an empty name list still gets its entry; it adds no line to the macro list.
    into.Modules.push_back({controls::FromAnsiText(element->FileName), *names});
  }
}

}  // namespace

std::vector<std::string> ProjectFormList(const shell::TLmxProject& project, const std::string& tableName) {
  std::vector<std::string> lines;
  for (size_t f = 0; f < project.FamilyCount(); ++f) {
    const shell::TLmxProjectFamily& family = *project.GetFamily(f);
    // The walk goes on after a match, so two table files with the same name in different folders
    // both add their forms.
    if (!shell::SameText(Stem(family.FileName), tableName)) continue;
    for (size_t i = 0; i < family.ElementCount(); ++i) {
      const shell::TLmxProjectElement* element = family.GetElement(i);
      if (element->Kind() == shell::kKindForm) lines.push_back(element->Name + "=" + Stem(element->FileName));
    }
  }
  return lines;
}

std::vector<std::string> ProjectTableList(const shell::TLmxProject& project) {
  std::vector<std::string> lines;
  for (size_t f = 0; f < project.FamilyCount(); ++f) lines.push_back(Stem(project.GetFamily(f)->FileName));
  return lines;
}

QStringList ProjectMacroList(const shell::TLmxProject& project, const std::string& formName,
                             const QStringList& ownProcedures, const TModuleProcedureSource& source) {
  const shell::TLmxProjectElement* form = project.FindElement(formName);
  // With no element of that name, own stays null and matches no family: ownProcedures are then
  // left out and every family is listed as a foreign one.
  const shell::TLmxProjectFamily* own = form != nullptr ? project.FamilyOfElement(form) : nullptr;
  std::vector<TFamilyProcedures> families;
  for (size_t f = 0; f < project.FamilyCount(); ++f) {
    const shell::TLmxProjectFamily& family = *project.GetFamily(f);
    TFamilyProcedures entry;
    // Compared by address, so two families with equal names are not confused.
    entry.OwnFamily = &family == own;
    if (entry.OwnFamily) entry.OwnModuleProcedures = ownProcedures;
    AddFamilyModules(family, source, entry);
    families.push_back(std::move(entry));
  }
  return MacroList(families);
}

QStringList ModuleFileProcedureNames(scripting::TCvdMelloScripting& scripting, data::TCvdTable* table,
                                     const std::string& moduleFile) {
  // The module lives only for this call and points to the caller's table and scripting, which must
  // outlast it.
  scripting::TCvdMelloModule module;
  module.FileName = moduleFile;
  module.PrimaryTable = table;
  module.Scripting = &scripting;
  return ModuleProcedureNames(module);
}

}  // namespace cvd::menuedit
