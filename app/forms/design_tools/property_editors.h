// The form editor's side of the property inspector, without widgets: which
// properties the editor edits itself, the procedure list the controls offer
// for their event properties, the format number an element keeps after
// the format list changed, the items of an unbound radio group edited as
// lines, and the form and table lists of lookup and relation edits.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <cstddef>
#include <utility>
#include <vector>

namespace cvd::menuedit {

// The properties with an editor of the form editor (names compared
// exactly): Font, Color, ColorFocused, Picture, Glyph, ValueList,
// DataGridColumns. Any other keeps the inspector's own editor.
bool FormEditorEditsProperty(const QString& property);

inline const QString kNewMacroEntry = QStringLiteral("<Neues Makro>");
inline const QString kFormulaAssistantEntry = QStringLiteral("<Formel-Assistent>");

// The procedures of one module of a table family.
struct TModuleProcedures {
  QString ModuleFile;  // with folder and extension
  QStringList Procedures;
};

// The procedures of one table family: the form's own family also has the
// form's own module (its procedures without prefix).
struct TFamilyProcedures {
  bool OwnFamily = false;
  QStringList OwnModuleProcedures;
  std::vector<TModuleProcedures> Modules;
};

// The event properties' list: an empty line (no procedure), "<Neues
// Makro>", "<Formel-Assistent>", then the own family's names sorted (the
// own module's without prefix, the module elements' prefixed with their
// file name without folder and extension and "."), then every other
// family's prefixed names, each family sorted.
QStringList MacroList(const std::vector<TFamilyProcedures>& families);
// The menu editor's macros: the list without its three fixed entries.
QStringList MenuEditorMacros(const QStringList& macroList);

// The format number an element keeps when the form has Count formats: a
// number at or beyond the count becomes the last format's.
int FormatNumberAfterFormatListChange(int formatNo, size_t count);

// An unbound radio group edited as text: one item per line, value and
// caption both the line.
std::vector<std::pair<QString, QString>> RadioGroupItemsFromLines(const QStringList& lines);

// A lookup table edit's form list line: "name=file" with the form file's
// name without folder and extension.
QString FormListLine(const QString& formName, const QString& formFile);
// A table file's name without folder and extension.
QString TableListLine(const QString& tableFile);

}  // namespace cvd::menuedit
