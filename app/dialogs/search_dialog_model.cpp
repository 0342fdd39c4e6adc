/*
 * Holds the rules behind the search dialogs without any widget: it composes condition and keyword
 * texts, checks conditions and formulas, keeps the list of replacements and formats error
 * captions. Names and captions are Windows-1252, conditions and formulas are UTF-16, and Wide()
 * leads from the first to the second. The check functions answer no value when nothing is wrong
 * and otherwise a finished German message. Nothing is kept between calls; a list to be changed is
 * passed in by the caller.
 */
#include "app/dialogs/search_dialog_model.h"

#include <algorithm>
#include <cstdio>

#include "app/dialogs/name_text.h"
#include "data/components/database.h"
#include "data/components/dataset.h"
#include "data/components/table.h"
#include "engine/language/values/word_rows.h"
#include "modules/scripting/scripting.h"
#include "platform/db/db_errors.h"
#include "platform/os/text_codec.h"

namespace cvd::shell {

namespace {

// Some literals are split after a hex escape because the "e" that follows would be read as a
// further hex digit.
constexpr const char* kComparisons[] = {"gr\xF6\xDF" "er", "kleiner", "wie", "gr\xF6\xDF" "ergleich", "kleinergleich",
                                        "gleich", "\xE4hnlich"};
constexpr const char* kJunctions[] = {"und", "und nicht", "oder", "oder nicht"};
constexpr const char* kActions[] = {
    "Ersten passenden Datensatz selektieren", "Gefundene Datens\xE4tze markieren",
    "Gefundene Datens\xE4tze zu den Markierungen hinzuf\xFCgen", "Gefundene Datens\xE4tze von den Markierungen wegnehmen"};
// The order matters: ExpressionFunctionNames() lists the functions group by group in this
// sequence.
constexpr uint8_t kFunctionGroups[] = {200, 201, 202, 206, 207};

// The operator texts carry a blank on both sides, so that an inserted word such as "und" doesn't
// run into its neighbours.
constexpr TInsertButton kOperators[] = {
    {"ButtonAddition", "+", " + ", nullptr},
    {"ButtonSubstraction", "-", " - ", nullptr},
    {"ButtonMultiplication", "*", " * ", nullptr},
    {"ButtonDivision", "/", " / ", nullptr},
    {"ButtonDiv", "div", " div ", nullptr},
    {"ButtonMod", "mod", " mod ", nullptr},
    {"ButtonAnd", "und", " und ", nullptr},
    {"ButtonOr", "oder", " oder ", nullptr},
    {"ButtonNot", "nicht", " nicht ", nullptr},
    {"ButtonContains", "enth\xE4lt", " enth\xE4lt ", nullptr},
    {"ButtonIsSimilar", "\xE4hnlich", " \xE4hnlich ", nullptr},
    {"ButtonEqual", "=", " = ", nullptr},
    {"ButtonSmallerOrEqual", "<=", " <= ", nullptr},
    {"ButtonGreaterOrEqual", ">=", " >= ", nullptr},
    {"ButtonNotEqual", "<>", " <> ", nullptr},
    {"ButtonSmaller", "<", " < ", nullptr},
    {"ButtonGreater", ">", " > ", nullptr},
    {"ButtonIn", "in", " in ", nullptr},
    {"ButtonIsLike", "wie", " wie ", nullptr},
    {"ButtonFromTo", "von bis", " von bis ", nullptr},
};
// These texts have no blanks around them. The two bracket rows alone fill the fourth value, with
// the closing bracket.
constexpr TInsertButton kSpecialChars[] = {
    {"ButtonDot", ".", ".", nullptr},
    {"ButtonColon", ":", ":", nullptr},
    {"ButtonComma", ",", ",", nullptr},
    {"ButtonSlash", "/", "/", nullptr},
    {"ButtonSep", "|", "|", nullptr},
    {"ButtonBackSlash", "\\", "\\", nullptr},
    {"ButtonArrowLeft", "<", "<", nullptr},
    {"ButtonQuotationMarks", "' '", "\" \"", nullptr},
    {"ButtonBracketRound", "( )", "(", ")"},
    {"ButtonBracketSquare", "[ ]", "[", "]"},
};

std::u16string Wide(std::string_view ansi) { return os::AnsiToWide(ansi); }

}  // namespace

// The spans point into the constant arrays above, which live as long as the program, so a caller
// may keep them.
const std::span<const char* const> kConditionComparisons{kComparisons};
const std::span<const char* const> kConditionJunctions{kJunctions};
const std::span<const char* const> kConditionActions{kActions};
const std::span<const uint8_t> kExpressionFunctionGroups{kFunctionGroups};
const std::span<const TInsertButton> kOperatorButtons{kOperators};
const std::span<const TInsertButton> kSpecialCharButtons{kSpecialChars};

// Cuts every character up to and including the blank from both ends, thus tabs and line breaks
// too: "\t a b \r\n" gives "a b". A text of nothing else gives an empty one.
std::u16string Trimmed(std::u16string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && text[begin] <= u' ') ++begin;
  while (end > begin && text[end - 1] <= u' ') --end;
  return std::u16string(text.substr(begin, end - begin));
}

// ---- the search by condition ---------------------------------------------------

std::u16string MakeConditionLine(const std::u16string& field, const std::u16string& comparison,
                                 const std::u16string& value, const std::u16string& junction) {
  // An incomplete line is dropped together with its junction. A full one, such as Name, gleich, 5
  // with the junction "und", gives "und $Name gleich 5 "; the blank at the end separates it from
  // the line that follows.
  if (field.empty() || comparison.empty() || value.empty()) return {};
  std::u16string line = u"$" + field + u" " + comparison + u" " + value + u" ";
  return junction.empty() ? line : junction + u" " + line;
}

std::u16string ComposeCondition(const TConditionLine (&lines)[3], const std::u16string& junction1,
                                const std::u16string& junction2) {
  // The first line has no junction before it, hence the null entry; junction1 belongs to the
  // second line and junction2 to the third.
  const std::u16string* junctions[] = {nullptr, &junction1, &junction2};
  std::u16string condition;
  for (int i = 0; i < 3; ++i) {
    condition += MakeConditionLine(lines[i].Field, lines[i].Comparison, lines[i].Value,
                                   junctions[i] ? *junctions[i] : std::u16string());
  }
  return condition;
}

std::optional<std::u16string> CheckSearchCondition(data::TCvdDataSet& dataSet, const std::u16string& condition) {
  const std::u16string text = Trimmed(condition);
  // An empty condition counts as correct and never reaches the database.
  if (text.empty()) return std::nullopt;
  data::TCvdDatabase& database = dataSet.GetDatabase();
  const int16_t r = database.CheckCondition(text);
  if (r == 0) return std::nullopt;
  // The details are asked for with the session of the database that made the check, together with
  // the code it returned.
  const data::TCvdExpressionFault e = data::ExpressionFault(database.SessionHandle, r);
  return u"Die Bedingung\r\n" + e.Line + u"\r\nist fehlerhaft. " + u"\r\n" + Wide(e.CodeText) + u": " +
         Wide(e.LastError) + u".";
}

// ---- the keyword search --------------------------------------------------------

std::u16string FulltextSearchText(bool direct, const std::u16string& memo, const std::u16string (&keywords)[3]) {
  // In direct mode the memo is passed on unchanged and the keywords are ignored.
  if (direct) return memo;
  std::u16string text = keywords[0];
  for (int i = 1; i < 3; ++i) {
    // Empty keywords are skipped and the separator is set only after some text, so "", "a", "b"
    // gives "a , b" without a leading comma.
    if (keywords[i].empty()) continue;
    if (!text.empty()) text += u" , ";
    text += keywords[i];
  }
  return text;
}

// ---- the formula assistant -----------------------------------------------------

std::vector<std::string> ExpressionFunctionNames() {
  std::vector<std::string> names;
  // The groups form the outer loop, so the names come in the order of the group list, and within a
  // group in the order of kWordRows.
  for (uint8_t group : kExpressionFunctionGroups) {
    for (const TCvdWordRow& row : kWordRows) {
      if (row.Group == group) names.emplace_back(row.Name);
    }
  }
  return names;
}

std::string TableLineText(const data::TCvdTable& table) {
  // The folder goes first, then the last extension: "C:\data\Kunden.dat" becomes "Kunden".
  return WithoutExtension(WithoutFolder(table.TableName()));
}

int PrimaryIndexOf(const std::vector<data::TCvdTable*>& tables, data::TCvdDataSet* dataSet) {
  // The cast gives null both for a null data set and for one that isn't a table. The answer 0
  // therefore also means "not found", even with an empty list, and callers must not index with it
  // unchecked.
  const auto* table = dynamic_cast<const data::TCvdTable*>(dataSet);
  if (!table) return 0;
  const std::string base = table->GetBaseTableName();
  for (size_t i = 0; i < tables.size(); ++i) {
    // Names are compared without regard to case, and null entries are passed over while still
    // counting as positions.
    if (tables[i] && SameName(tables[i]->GetBaseTableName(), base)) return static_cast<int>(i);
  }
  return 0;
}

std::string FieldInsertText(const std::string& tableLine, const std::string& field, int tableIndex,
                            int primaryIndex) {
  // A field of the primary table stands alone, as "Name"; one of another table gets its line in
  // front, as "Kunden.Name".
  return tableIndex == primaryIndex ? field : tableLine + "." + field;
}

std::optional<std::u16string> CheckFormula(const TFormulaContext& context, const std::u16string& formula) {
  const std::u16string text = Trimmed(formula);
  if (text.empty()) return std::nullopt;
  // With a module the check reports a fault by throwing; without one it returns a code.
  // ConditionMode matters on the module's way alone.
  if (context.Module) {
    try {
      if (context.ConditionMode) {
        context.Module->CheckCondition(context.ContextId, text);
      } else {
        context.Module->CheckExpression(context.ContextId, text);
      }
    } catch (const db::Exception& e) {
      // The message quotes the formula as typed, although the trimmed text was checked.
      return u"Die Formel " + formula + u" enth\u00E4lt einen Fehler.\r\n" + Wide(e.Message());
    }
    return std::nullopt;
  }
  const int16_t r = data::CheckExpression(context.PrimaryTable, text);
  if (r == 0) return std::nullopt;
  // PrimaryTable may be null here; the fault is then looked up with session 0.
  int32_t session = 0;
  if (context.PrimaryTable) session = context.PrimaryTable->GetDatabase().SessionHandle;
  const data::TCvdExpressionFault e = data::ExpressionFault(session, r);
  return u"Die Formel\r\n" + e.Line + u"\r\nenth\u00E4lt einen Fehler. " + Wide(e.CodeText) + u": " +
         Wide(e.LastError);
}

// ---- search and replace --------------------------------------------------------

std::optional<int> AddReplacement(std::vector<std::u16string>& lines, const std::u16string& field,
                                  const std::u16string& expression) {
  if (field.empty() || expression.empty()) return std::nullopt;
  const std::u16string line = field + u" := " + expression;
  const auto found = std::find(lines.begin(), lines.end(), line);
  // Only an identical line counts as a duplicate, so the same field may appear again with another
  // expression. No value tells the caller that the list is unchanged; otherwise the answer is the
  // index of the new line.
  if (found != lines.end()) return std::nullopt;
  lines.push_back(line);
  return static_cast<int>(lines.size()) - 1;
}

int RemoveReplacements(std::vector<std::u16string>& lines, const std::vector<int>& selected, int currentIndex) {
  if (lines.empty()) return -1;
  std::vector<int> doomed = selected;
  std::sort(doomed.begin(), doomed.end(), std::greater<>());
  for (int at : doomed) {
    if (at >= 0 && at < static_cast<int>(lines.size())) lines.erase(lines.begin() + at);
  }
  if (lines.empty()) return -1;
  if (lines.size() == 1) return 0;
  const int select = currentIndex < 1 ? 1 : currentIndex - 1;
  return std::min(select, static_cast<int>(lines.size()) - 1);
}

std::u16string DelimitedReplacements(const std::vector<std::u16string>& lines) {
  std::u16string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) text += u';';
    const std::u16string& line = lines[i];
    // Lines with a blank, control character, semicolon or quote are quoted, since these would blur
    // the borders between lines. An empty line is written as "" to stay visible. The lines "A :=
    // 1" and "B" give "A := 1";B with the quotes around the first.
    const bool quote = line.empty() || std::any_of(line.begin(), line.end(), [](char16_t c) {
                         return c <= u' ' || c == u';' || c == u'"';
                       });
    if (!quote) {
      text += line;
      continue;
    }
    text += u'"';
    for (char16_t c : line) {
      // A quote inside a quoted line is doubled, so it can't be taken for the closing one.
      if (c == u'"') text += u'"';
      text += c;
    }
    text += u'"';
  }
  return text;
}

// ---- the expression error display ----------------------------------------------

std::string ExpressionErrorCaption(const std::string& title, int errorNumber) {
  // The number is shown with its sign turned, so -12 appears as "[12]". Widening to 64 bits first
  // keeps the negation of the smallest int from overflowing.
  return title + " [" + std::to_string(-static_cast<int64_t>(errorNumber)) + "]";
}

std::string ExpressionErrorHelpTopic(int errorNumber) {
  char topic[32];
  // The precision pads with zeros to at least three digits: -7 gives "ctxErr007" and -1234 gives
  // "ctxErr1234". The longest result for a 32-bit int stays well within the 32 bytes.
  std::snprintf(topic, sizeof topic, "ctxErr%.3lld", static_cast<long long>(-static_cast<int64_t>(errorNumber)));
  return topic;
}

}  // namespace cvd::shell
