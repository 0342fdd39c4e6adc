// The fuzz target of the SQL expression and condition parser: any text is
// read both ways; a text that parses prints to a text that parses to an
// equal tree, copies and simplifies without harm, and translates or is
// refused with an engine error. The first byte chooses the parameter form;
// the rest is read as one UTF-16 unit per byte (so ASCII and the umlauts
// come often). Linked into the tests here and into the libFuzzer driver.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/foundation/base/engine_error.h"
#include "engine/sql/expr/expression_parser.h"

namespace cvd {

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

template <class Tree, class Parse>
void CheckText(const std::u16string& text, bool positional, Parse parse) {
  std::unique_ptr<Tree> tree;
  try {
    tree = parse(text, positional);
  } catch (const ESqlParser& e) {
    Require(e.Row() >= 1 && e.Column() >= 1);
    return;
  } catch (const ECvdEngine& e) {
    // Nesting too deep, or a text too long for positions.
    Require(e.ErrorCode() == kErrExpressionTooLong);
    return;
  }
  const std::u16string printed = tree->SqlText();
  std::unique_ptr<Tree> again = parse(printed, positional);
  Require(tree->Equals(*again));
  Require(again->SqlText() == printed);
  Tree copy(*tree);
  Require(copy.Equals(*tree));
  try {
    (void)tree->Translation();
  } catch (const ECvdEngine&) {
    // No exact native form: refused.
  }
}

}  // namespace

int FuzzSqlExpression(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool positional = (data[0] & 1) != 0;
  std::u16string text;
  for (size_t i = 1; i < size; ++i) text += static_cast<char16_t>(data[i]);
  CheckText<TCvdExpression>(text, positional, [](const std::u16string& t, bool p) {
    return ParseSqlExpressionText(t, p);
  });
  CheckText<TCvdSearchCondition>(text, positional, [](const std::u16string& t, bool p) {
    auto c = ParseSqlConditionText(t, p);
    return c;
  });
  // Simplified conditions print and read back too.
  try {
    auto c = ParseSqlConditionText(text, positional);
    c->Simplify();
    auto again = ParseSqlConditionText(c->SqlText(), positional);
    again->Simplify();
    Require(c->Equals(*again));
  } catch (const ECvdEngine&) {
  }
  return 0;
}

}  // namespace cvd
