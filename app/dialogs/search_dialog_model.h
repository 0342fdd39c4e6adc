// What the search and formula dialogs compute without a window: the
// condition composed from three lines, the keyword search text, the
// formula assistant's lists and insertion buttons, the checks of a
// condition and of a formula against the engine, the replacement list and
// the caption and help topic of the expression error display. Texts the
// engine reads are UTF-16; names of tables and fields are Windows-1252.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cvd::data {
class TCvdDataSet;
class TCvdTable;
}  // namespace cvd::data
namespace cvd::scripting {
class TCvdMelloModule;
}

namespace cvd::shell {

// ---- the search by condition ---------------------------------------------------

// The defaults of the comparison and junction lists; the data window fills
// its own.
extern const std::span<const char* const> kConditionComparisons;
extern const std::span<const char* const> kConditionJunctions;
// The items of the action group, in order.
extern const std::span<const char* const> kConditionActions;

struct TConditionLine {
  std::u16string Field, Comparison, Value;
};

// Empty unless field, comparison and value are all given; the value stands
// as typed (a text constant brings its own quotes).
std::u16string MakeConditionLine(const std::u16string& field, const std::u16string& comparison,
                                 const std::u16string& value, const std::u16string& junction);
// The three lines, the second and third after their junctions.
std::u16string ComposeCondition(const TConditionLine (&lines)[3], const std::u16string& junction1,
                                const std::u16string& junction2);

// Empty when Condition, trimmed, is empty or compiles against the cursors of
// every data set of DataSet's database; otherwise the message that keeps
// the dialog open.
std::optional<std::u16string> CheckSearchCondition(data::TCvdDataSet& dataSet, const std::u16string& condition);

// ---- the keyword search --------------------------------------------------------

// The memo's text when typed directly, else the filled keywords joined by
// " , ".
std::u16string FulltextSearchText(bool direct, const std::u16string& memo, const std::u16string (&keywords)[3]);

// ---- the formula assistant -----------------------------------------------------

// The groups of the engine's built-in routines the assistant lists, in
// order: dates and times, strings and system, mathematics, string
// positions, miscellaneous.
extern const std::span<const uint8_t> kExpressionFunctionGroups;
// Every routine name of those groups, group by group in table order (UTF-8,
// as the word table holds them).
std::vector<std::string> ExpressionFunctionNames();

struct TInsertButton {
  const char* Name;
  const char* Caption;  // Windows-1252
  const char* Left;     // what the button inserts, or puts before the selection
  const char* Right;    // non-null: the selection is wrapped in Left and Right
};
extern const std::span<const TInsertButton> kOperatorButtons;
extern const std::span<const TInsertButton> kSpecialCharButtons;

// The line of a table in the table list: its name without folder and
// extension.
std::string TableLineText(const data::TCvdTable& table);
// The index of the first table whose base table name equals DataSet's,
// without regard to case; 0 when none does or DataSet is no table.
int PrimaryIndexOf(const std::vector<data::TCvdTable*>& tables, data::TCvdDataSet* dataSet);
// A field of the primary table is inserted by name, one of another table as
// table line + "." + name.
std::string FieldInsertText(const std::string& tableLine, const std::string& field, int tableIndex,
                            int primaryIndex);

struct TFormulaContext {
  scripting::TCvdMelloModule* Module = nullptr;
  int32_t ContextId = 0;
  bool ConditionMode = false;
  // The table at PrimaryIndex, checked against when there is no module.
  data::TCvdTable* PrimaryTable = nullptr;
};
// Empty when Formula, trimmed, is empty or passes the module's check (or,
// without a module, the engine's check on the primary table's cursor);
// otherwise the message that keeps the assistant open.
std::optional<std::u16string> CheckFormula(const TFormulaContext& context, const std::u16string& formula);

std::u16string Trimmed(std::u16string_view text);

// ---- search and replace --------------------------------------------------------

// Appends Field + " := " + Expression unless the list holds that line
// already; answers the line to select, or nothing when no field or no
// expression is given.
std::optional<int> AddReplacement(std::vector<std::u16string>& lines, const std::u16string& field,
                                  const std::u16string& expression);
// Deletes the lines at Selected; answers the line to select afterwards
// (-1: none) from the list's current index before the deletion.
int RemoveReplacements(std::vector<std::u16string>& lines, const std::vector<int>& selected, int currentIndex);
// The list as the opener reads it: ";"-delimited, each line in double
// quotes when it holds a blank, a ";" or a quote (quotes doubled).
std::u16string DelimitedReplacements(const std::vector<std::u16string>& lines);

// ---- the expression error display ----------------------------------------------

// Title + " [" + -ErrorNumber + "]".
std::string ExpressionErrorCaption(const std::string& title, int errorNumber);
// "ctxErr" and -ErrorNumber in three digits.
std::string ExpressionErrorHelpTopic(int errorNumber);

}  // namespace cvd::shell
