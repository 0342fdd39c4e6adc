// The presenters of the search and formula dialogs: the condition composed
// from its lines, the keyword text, the replacement list, the constant
// tables, and the checks of conditions and formulas over real tables and a
// real module.
#include <gtest/gtest.h>

#include <set>
#include <span>

#include "app/dialogs/search_dialog_model.h"
#include "app/dialogs/tests/table_fixture.h"
#include "engine/language/values/word_rows.h"
#include "platform/os/text_codec.h"

namespace cvd::shell {
namespace {

// Tests the functions behind the search and formula dialogs without showing a dialog. The first
// tests work on plain strings and lists, then come the constant button and word tables, and the
// last ones check conditions and formulas against the fixture's real tables and module. The checks
// answer nothing for good input and a message text otherwise. Wide results are turned into
// single-byte text before they are compared, which is why umlauts stand as bytes such as \xE4 in
// the expected strings.
std::string A(const std::u16string& text) { return os::WideToAnsi(text); }

TEST(ConditionText, LinesNeedFieldComparisonAndValueAndFollowTheirJunctions) {
  struct TCase {
    TConditionLine Lines[3];
    const char16_t* Junction1;
    const char16_t* Junction2;
    const char* Expected;
  };
  const TCase cases[] = {
      {{{u"Name", u"=", u"'Maier'"}, {u"Ort", u"wie", u"'B*'"}, {}}, u"und", u"", "$Name = 'Maier' und $Ort wie 'B*' "},
      // A line without a value contributes nothing.
      {{{u"Name", u"=", u""}, {u"Ort", u"wie", u"'B*'"}, {}}, u"und", u"", "und $Ort wie 'B*' "},
      // A second line without a junction starts directly with "$".
      {{{u"Name", u"=", u"'Maier'"}, {u"Ort", u"wie", u"'B*'"}, {}}, u"", u"", "$Name = 'Maier' $Ort wie 'B*' "},
      {{{}, {}, {u"Nr", u">", u"2"}}, u"oder", u"oder nicht", "oder nicht $Nr > 2 "},
      {{{u"Name", u"", u"'x'"}, {}, {}}, u"", u"", ""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(A(ComposeCondition(c.Lines, c.Junction1, c.Junction2)), c.Expected);
  }
}

TEST(ConditionText, KeywordsJoinWithCommasAndTheDirectInputWins) {
  const std::u16string onlyThird[3] = {u"", u"", u"Berlin"};
  // While the direct input is off its text is ignored, so "memo" does not appear.
  EXPECT_EQ(A(FulltextSearchText(false, u"memo", onlyThird)), "Berlin");
  const std::u16string firstAndThird[3] = {u"Bonn", u"", u"Berlin"};
  // An empty word is left out together with its separator, so no doubled " , " arises between the
  // first and the third.
  EXPECT_EQ(A(FulltextSearchText(false, u"", firstAndThird)), "Bonn , Berlin");
  const std::u16string all[3] = {u"a", u"b", u"c"};
  EXPECT_EQ(A(FulltextSearchText(false, u"", all)), "a , b , c");
  EXPECT_EQ(A(FulltextSearchText(true, u"a | b", all)), "a | b");
}

TEST(Replacements, AddedOnceRemovedWithTheSelectionMovingBack) {
  std::vector<std::u16string> lines;
  // The answer is the row of the new line, or nothing when the line is already there or when the
  // field or the expression is empty.
  EXPECT_EQ(AddReplacement(lines, u"Name", u"Upper(Name)"), 0);
  EXPECT_EQ(AddReplacement(lines, u"Name", u"Upper(Name)"), std::nullopt);
  EXPECT_EQ(AddReplacement(lines, u"", u"1"), std::nullopt);
  EXPECT_EQ(AddReplacement(lines, u"Ort", u""), std::nullopt);
  EXPECT_EQ(AddReplacement(lines, u"Ort", u"'Bonn'"), 1);
  EXPECT_EQ(AddReplacement(lines, u"Nr", u"Nr + 1"), 2);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(A(lines[0]), "Name := Upper(Name)");
  // A line with blanks is put in quotes and the lines are joined with semicolons.
  EXPECT_EQ(A(DelimitedReplacements(lines)), "\"Name := Upper(Name)\";\"Ort := 'Bonn'\";\"Nr := Nr + 1\"");
  // "a" needs no quotes and stays bare; a quote inside a line is doubled, so b"c becomes "b""c".
  EXPECT_EQ(A(DelimitedReplacements({u"a", u"b\"c"})), "a;\"b\"\"c\"");

  // current 2 → the line before it; current 0 → line 1; one left → 0; none → -1.
  std::vector<std::u16string> four = {u"a", u"b", u"c", u"d"};
  // The arguments are the rows to remove and the current row; the answer is the row to select in
  // the shortened list. Here "c" goes and row 1, "b", is selected.
  EXPECT_EQ(RemoveReplacements(four, {2}, 2), 1);
  EXPECT_EQ(four, (std::vector<std::u16string>{u"a", u"b", u"d"}));
  // Removing "a" from a, b, d leaves b, d, and the answer 1 selects "d", not the "b" that moved up
  // to row 0.
  EXPECT_EQ(RemoveReplacements(four, {0}, 0), 1);
  EXPECT_EQ(RemoveReplacements(four, {1}, 1), 0);
  EXPECT_EQ(four.size(), 1u);
  EXPECT_EQ(RemoveReplacements(four, {0}, 0), -1);
  EXPECT_EQ(RemoveReplacements(four, {}, -1), -1);
}

TEST(ExpressionError, CaptionAndHelpTopicCarryTheNumberWithoutItsSign) {
  EXPECT_EQ(ExpressionErrorCaption("Fehler im Audruck", -7), "Fehler im Audruck [7]");
  // The number is filled up with zeros to three digits, so 7 gives 007 while 123 stays as it is.
  EXPECT_EQ(ExpressionErrorHelpTopic(-7), "ctxErr007");
  EXPECT_EQ(ExpressionErrorHelpTopic(-123), "ctxErr123");
  // The bracket brings its own blank, so an empty title leaves a leading one.
  EXPECT_EQ(ExpressionErrorCaption("", 0), " [0]");
}

TEST(FormulaTables, InsertButtonsAndFunctionGroups) {
  struct TRow {
    const char* Name;
    const char* Caption;
    const char* Inserts;  // Left, then "|" and Right for a wrapping button
  };
  // The operators carry a blank on each side, so they can be put between two operands as they are;
  // the special characters below are inserted without blanks.
  const TRow operators[] = {
      {"ButtonAddition", "+", " + "},          {"ButtonSubstraction", "-", " - "},
      {"ButtonMultiplication", "*", " * "},    {"ButtonDivision", "/", " / "},
      {"ButtonDiv", "div", " div "},           {"ButtonMod", "mod", " mod "},
      {"ButtonAnd", "und", " und "},           {"ButtonOr", "oder", " oder "},
      {"ButtonNot", "nicht", " nicht "},       {"ButtonContains", "enth\xE4lt", " enth\xE4lt "},
      {"ButtonIsSimilar", "\xE4hnlich", " \xE4hnlich "}, {"ButtonEqual", "=", " = "},
      {"ButtonSmallerOrEqual", "<=", " <= "},  {"ButtonGreaterOrEqual", ">=", " >= "},
      {"ButtonNotEqual", "<>", " <> "},        {"ButtonSmaller", "<", " < "},
      {"ButtonGreater", ">", " > "},           {"ButtonIn", "in", " in "},
      {"ButtonIsLike", "wie", " wie "},        {"ButtonFromTo", "von bis", " von bis "},
  };
  const TRow specials[] = {
      {"ButtonDot", ".", "."},          {"ButtonColon", ":", ":"},        {"ButtonComma", ",", ","},
      {"ButtonSlash", "/", "/"},        {"ButtonSep", "|", "|"},          {"ButtonBackSlash", "\\", "\\"},
      {"ButtonArrowLeft", "<", "<"},    {"ButtonQuotationMarks", "' '", "\" \""},
      {"ButtonBracketRound", "( )", "(|)"}, {"ButtonBracketSquare", "[ ]", "[|]"},
  };
  // The sizes are compared first because the loop reads both tables with one index. ASSERT leaves
  // only this lambda, so the second table is still checked when the first has another size.
  auto check = [](std::span<const TInsertButton> table, std::span<const TRow> expected) {
    ASSERT_EQ(table.size(), expected.size());
    for (size_t i = 0; i < table.size(); ++i) {
      // Right is null for a button that only inserts. "(" and ")" give "(|)", while the button
      // that inserts the bar itself has no Right and gives a plain "|".
      const std::string inserts = std::string(table[i].Left) + (table[i].Right ? "|" + std::string(table[i].Right) : "");
      EXPECT_STREQ(table[i].Name, expected[i].Name);
      EXPECT_STREQ(table[i].Caption, expected[i].Caption) << expected[i].Name;
      EXPECT_EQ(inserts, expected[i].Inserts) << expected[i].Name;
    }
  };
  check(kOperatorButtons, operators);
  check(kSpecialCharButtons, specials);

  const std::vector<std::string> comparisons(kConditionComparisons.begin(), kConditionComparisons.end());
  // The literal is split after \xDF because the "e" that follows is a hex digit and would
  // otherwise be read as part of the escape.
  EXPECT_EQ(comparisons, (std::vector<std::string>{"gr\xF6\xDF" "er", "kleiner", "wie", "gr\xF6\xDF" "ergleich",
                                                    "kleinergleich", "gleich", "\xE4hnlich"}));
  const std::vector<std::string> junctions(kConditionJunctions.begin(), kConditionJunctions.end());
  EXPECT_EQ(junctions, (std::vector<std::string>{"und", "und nicht", "oder", "oder nicht"}));
  ASSERT_EQ(kConditionActions.size(), 4u);
  EXPECT_STREQ(kConditionActions[0], "Ersten passenden Datensatz selektieren");
  EXPECT_STREQ(kConditionActions[3], "Gefundene Datens\xE4tze von den Markierungen wegnehmen");

  const std::vector<std::string> functions = ExpressionFunctionNames();
  const std::set<std::string> set(functions.begin(), functions.end());
  size_t expected = 0;
  for (const TCvdWordRow& row : kWordRows) {
    // Counts again, straight from the word table, how many words belong to the listed groups; the
    // name list must have the same length.
    const bool listed = row.Group == 200 || row.Group == 201 || row.Group == 202 || row.Group == 206 || row.Group == 207;
    expected += listed;
  }
  EXPECT_EQ(functions.size(), expected);
  EXPECT_TRUE(set.count("Day"));
  EXPECT_FALSE(set.count("FindRec")) << "a database routine (group 203)";
}

class SearchChecks : public testing::TableFixture {};

TEST_F(SearchChecks, AConditionIsCheckedAgainstEveryTableOfTheDatabase) {
  EXPECT_EQ(CheckSearchCondition(*kunden, u"$Name = 'Maier' und $Ort wie 'B*' "), std::nullopt);
  EXPECT_EQ(CheckSearchCondition(*kunden, u"   "), std::nullopt);
  // A line 2 without line 1 leaves its junction in front.
  const auto error = CheckSearchCondition(*kunden, u"und $Ort wie 'B*' ");
  // Stops before the message is read, since there is none when the condition passes.
  ASSERT_TRUE(error);
  const std::string text = A(*error);
  // rfind from position 0 can only match at the start, so this tests the beginning of the message.
  EXPECT_EQ(text.rfind("Die Bedingung\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("\r\nist fehlerhaft. \r\n"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '.');
  // The code's text stands before the session's last error.
  const size_t codeText = text.find("fehlerhaft. \r\n") + 14;
  // 14 is the length of "fehlerhaft. " with its CR LF, so codeText is the first character behind
  // it; the colon must come later, with text in front of it.
  EXPECT_GT(text.find(": ", codeText), codeText) << text;
  EXPECT_TRUE(CheckSearchCondition(*kunden, u"$GibtEsNicht = 1"));
}

TEST_F(SearchChecks, AFormulaIsCheckedByTheModuleOrOnThePrimaryTable) {
  TFormulaContext onTable;
  onTable.PrimaryTable = kunden;
  // Blanks around a formula do no harm, and an empty formula passes too, as checked below.
  EXPECT_EQ(CheckFormula(onTable, u" Nr + 1 "), std::nullopt);
  const auto tableError = CheckFormula(onTable, u"Nr +");
  ASSERT_TRUE(tableError);
  EXPECT_EQ(A(*tableError).rfind("Die Formel\r\n", 0), 0u) << A(*tableError);
  EXPECT_NE(A(*tableError).find("\r\nenth\xE4lt einen Fehler. "), std::string::npos) << A(*tableError);
  EXPECT_EQ(CheckFormula(onTable, u""), std::nullopt);

  TFormulaContext onModule;
  // The module declares v, so the assignment to v is valid there. The context holds only a pointer
  // to the module.
  onModule.Module = &Module("kunden.mod", "var v = 3\n", kunden);
  EXPECT_EQ(CheckFormula(onModule, u"v := Nr"), std::nullopt);
  const auto moduleError = CheckFormula(onModule, u"v := := 2");
  ASSERT_TRUE(moduleError);
  // The module's message has the formula within its first sentence, while the check on a table
  // puts it on a line of its own.
  EXPECT_EQ(A(*moduleError).rfind("Die Formel v := := 2 enth\xE4lt einen Fehler.\r\n", 0), 0u) << A(*moduleError);
  // From here the text is checked as a condition: a complete comparison passes and one without its
  // right side fails.
  onModule.ConditionMode = true;
  EXPECT_EQ(CheckFormula(onModule, u"Nr > 1"), std::nullopt);
  EXPECT_TRUE(CheckFormula(onModule, u"Nr >"));
}

TEST_F(SearchChecks, ThePrimaryTableIsFoundByBaseNameAndOtherTablesFieldsAreQualified) {
  const std::vector<data::TCvdTable*> tables = {kunden, rechnung, personal};
  EXPECT_EQ(PrimaryIndexOf(tables, rechnung), 1);
  // A table that is not in the list and no table at all both fall back to the first entry.
  EXPECT_EQ(PrimaryIndexOf(tables, notizen), 0);
  EXPECT_EQ(PrimaryIndexOf(tables, nullptr), 0);
  EXPECT_EQ(TableLineText(*rechnung), "rechnung");
  // The two numbers are the row of the field's table and that of the primary table: 1 and 0
  // differ, so the table name is put in front, while 0 and 0 give the bare field name.
  EXPECT_EQ(FieldInsertText("rechnung", "Betrag", 1, 0), "rechnung.Betrag");
  EXPECT_EQ(FieldInsertText("kunden", "Name", 0, 0), "Name");
}

}  // namespace
}  // namespace cvd::shell
