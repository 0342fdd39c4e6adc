// The statement keyword table: its order under the engine's compare (the
// bisection depends on it), its size, and look-ups in any letter case.
#include <gtest/gtest.h>

#include "engine/foundation/text/collation.h"
#include "modules/compiler/keywords.h"

namespace cvd {
namespace {

TEST(StatementKeywords, SortedUnderTheShortTextCompareAndAllFound) {
  const auto table = StatementKeywords();
  ASSERT_EQ(table.size(), 77u);
  for (size_t i = 1; i < table.size(); ++i) {
    // "fuss" and "fu\xDF" compare equal; such neighbours must mean the same.
    const int c = CompareShortText(table[i - 1].Name, table[i].Name);
    EXPECT_TRUE(c < 0 || (c == 0 && table[i - 1].Code == table[i].Code))
        << table[i - 1].Name << " / " << table[i].Name;
  }
  for (const TCvdStatementKeyword& k : table) EXPECT_EQ(FindStatementKeyword(k.Name), k.Code) << k.Name;
}

TEST(StatementKeywords, LookUpIgnoresCaseAndRefusesOtherWords) {
  const struct {
    const char* Word;
    uint8_t Code;
  } cases[] = {
      {"IF", kKwIf},         {"Falls", kKwIf},          {"ENDPROC", kKwEndProc},
      {"Prim\xC4rDatei", kKwPrimTableIs}, {"GRUPPENFU\xDF", kKwGroupFooter}, {"vardef", kKwDim},
      {"x", kKwNone},        {"", kKwNone},             {"procedures", kKwNone},
      {"aggregatesaggregates", kKwNone},
  };
  for (const auto& c : cases) EXPECT_EQ(FindStatementKeyword(c.Word), c.Code) << c.Word;
}

}  // namespace
}  // namespace cvd
