/*
 * Holds the rules of the form editor's property editing as plain functions over strings, lists and
 * numbers, without state or widgets. MacroList turns the gathered procedures of the table families
 * into one list, whose three leading entries MenuEditorMacros cuts off again by position. The
 * others decide single values: whether a property is edited here, which format number stays valid,
 * and how lines are written or read.
 */
#include "app/forms/design_tools/property_editors.h"

#include <algorithm>
#include <iterator>

namespace cvd::menuedit {
namespace {

// The file name without folder and extension; the stored names may use
// either separator.
QString Stem(const QString& file) {
  // lastIndexOf answers -1 when a separator is missing. With neither present the maximum is -1 and
  // mid(0) keeps the whole name.
  const qsizetype slash = std::max(file.lastIndexOf(QLatin1Char('/')), file.lastIndexOf(QLatin1Char('\\')));
  QString name = file.mid(slash + 1);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? name.left(dot) : name;
}

void AddPrefixed(const std::vector<TModuleProcedures>& modules, QStringList& into) {
  for (const TModuleProcedures& module : modules) {
    const QString prefix = Stem(module.ModuleFile) + QLatin1Char('.');
    for (const QString& name : module.Procedures) into << prefix + name;
  }
}

}  // namespace

bool FormEditorEditsProperty(const QString& property) {
  constexpr const char* kEdited[] = {"Font",  "Color",     "ColorFocused",   "Picture",
                                     "Glyph", "ValueList", "DataGridColumns"};
  return std::any_of(std::begin(kEdited), std::end(kEdited),
                     [&property](const char* name) { return property == QLatin1String(name); });
}

QStringList MacroList(const std::vector<TFamilyProcedures>& families) {
  // MenuEditorMacros drops these entries by count, so its number must change together with this
  // list.
  QStringList list = {QString(), kNewMacroEntry, kFormulaAssistantEntry};
  // Two passes put the own family first wherever it stands in families. Sorting happens per
  // family, so the others keep their given order.
  for (const TFamilyProcedures& family : families) {
    if (!family.OwnFamily) continue;
    QStringList names = family.OwnModuleProcedures;
    AddPrefixed(family.Modules, names);
    // Plain and prefixed names are sorted together: "Zeigen", "karte.Druck" and "Berechnen" become
    // "Berechnen", "karte.Druck", "Zeigen".
    names.sort(Qt::CaseInsensitive);
    list << names;
  }
  for (const TFamilyProcedures& family : families) {
    if (family.OwnFamily) continue;
    QStringList names;
    AddPrefixed(family.Modules, names);
    names.sort(Qt::CaseInsensitive);
    list << names;
  }
  return list;
}

QStringList MenuEditorMacros(const QStringList& macroList) { return macroList.mid(3); }

int FormatNumberAfterFormatListChange(int formatNo, size_t count) {
  // Without this case last would be -1 and so would the answer. With 3 formats, 5 becomes 2 and 1
  // stays 1.
  if (count == 0) return 0;
  const int last = static_cast<int>(count) - 1;
  return formatNo > last ? last : formatNo;
}

std::vector<std::pair<QString, QString>> RadioGroupItemsFromLines(const QStringList& lines) {
  std::vector<std::pair<QString, QString>> items;
  // Empty and repeated lines become items too; nothing is filtered here.
  for (const QString& line : lines) items.emplace_back(line, line);
  return items;
}

QString FormListLine(const QString& formName, const QString& formFile) {
  return formName + QLatin1Char('=') + Stem(formFile);
}

QString TableListLine(const QString& tableFile) { return Stem(tableFile); }

}  // namespace cvd::menuedit
