// Choice and its list check, ExecMacro through the module hooks, and the
// font switches, over hand-built code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"
#include "engine/language/values/byte_code.h"

namespace cvd::test {
namespace {

// Builds the stored code of one Choice: parts[0] is the selector, the rest are the alternatives in
// order. The views point into parts, so parts must stay alive until AppendChoice returns.
std::string ChoiceOf(const std::vector<std::string>& parts, bool textForm) {
  std::vector<std::string_view> views(parts.begin(), parts.end());
  std::string code;
  EXPECT_EQ(AppendChoice(code, views, textForm), 0);
  return code;
}

class ChoiceRoutines : public ::testing::Test {
 protected:
  void SetUp() override { s.Running = true; }
  // Each run starts at position 1 with a cleared value, so no result of an earlier run can satisfy
  // a later check. Mode 3 executes the code, mode 0 only probes it.
  uint16_t Run(const std::string& code, uint8_t mode = 3) {
    ClearVariant(value);
    int32_t position = 1;
    uint16_t level = 0;
    return s.Evaluate(0, code, position, mode, value, level);
  }

  TInterpreterEnvironment env;
  // Bound through env, so env has to be declared before it: members are initialised in declaration
  // order.
  TCvdCoreSolver& s = *env.solver;
  TCvdVariant value;
};

TEST_F(ChoiceRoutines, ExecutingPicksOneAlternativeOutOfRangeTheLast) {
  // Serves as a tripwire: placed in an alternative that is not chosen, it would turn the run into
  // an error if it were evaluated.
  const std::string divByZero = Int(1) + Op('/') + Int(0);
  struct Case {
    int64_t selector;
    std::vector<std::string> alternatives;
    std::u16string expected;
  };
  // Selectors count from 1. With three alternatives 5 gives the third, and with two both 0 and -3
  // give the second.
  const Case cases[] = {
      {5, {Str(u"a"), Str(u"b"), Str(u"c")}, u"c"},
      {0, {Str(u"a"), Str(u"b")}, u"b"},
      {-3, {Str(u"a"), Str(u"b")}, u"b"},
      {1, {Str(u"a"), divByZero}, u"a"},  // the other alternative is never read
      {2, {divByZero, Str(u"x") + Op('+') + Str(u"y"), Str(u"c")}, u"xy"},
  };
  for (const bool textForm : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.selector) + (textForm ? " text form" : " token form"));
      std::vector<std::string> parts{Int(c.selector)};
      parts.insert(parts.end(), c.alternatives.begin(), c.alternatives.end());
      // What follows the Choice is read from its end on.
      ASSERT_EQ(Run(ChoiceOf(parts, textForm) + Op('+') + Str(u"!")), 0);
      EXPECT_EQ(value.Text(), c.expected + u"!");
    }
  }
}

TEST_F(ChoiceRoutines, ProbingWidensTheType) {
  const std::string intThenReal = ChoiceOf({Int(1), Int(7), Real(2.5)}, false);
  ASSERT_EQ(Run(intThenReal, 0), 0);
  EXPECT_EQ(value.ValueType(), mtFloat);
  // A NULL alternative leaves the type of the others.
  ASSERT_EQ(Run(ChoiceOf({Int(1), Op('?'), Int(7)}, false), 0), 0);
  EXPECT_EQ(value.ValueType(), mtInteger);
  // Executing, the chosen alternative's own type stands.
  ASSERT_EQ(Run(intThenReal, 3), 0);
  // Selector 1 picks Int(7), so the result is an integer although probing the same code gave
  // mtFloat.
  EXPECT_EQ(value.ValueType(), mtInteger);

  const bool strict = s.SetStrictTypes(true);
  EXPECT_EQ(Run(ChoiceOf({Int(1), Int(7), Str(u"x")}, false), 0), kErrTypeMismatch);
  EXPECT_NE(env.services->GetErrorMessage().find("Integer->String"), std::string::npos)
      << env.services->GetErrorMessage();
  s.SetStrictTypes(strict);
}

TEST_F(ChoiceRoutines, ListCheckAnswersTheEntryTable) {
  const std::vector<std::string> parts{Int(2), Str(u"ab"), Int(300) + Op('*') + Int(2), Real(1.5)};
  const std::string stored = ChoiceOf(parts, true);
  std::string list;
  // The same parts joined by plain commas, without the entry table that ChoiceOf writes.
  for (size_t i = 0; i < parts.size(); ++i) list += (i > 0 ? "," : "") + parts[i];
  ASSERT_EQ(Run("\xD6" + list, 0), static_cast<uint16_t>(-1));  // marked run-time
  // The entries the writer put into the stored Choice, as characters.
  const auto n = static_cast<size_t>(static_cast<uint8_t>(stored[1]) | static_cast<uint8_t>(stored[2]) << 8);
  ASSERT_EQ(n, parts.size());
  std::u16string entries;
  for (size_t i = 0; i < n; ++i) {
    // Entry i takes bytes 3 + 2i and 4 + 2i, so the last one here (i = 3) sits in bytes 9 and 10.
    // Each 16-bit entry becomes one character of the expected text.
    entries += static_cast<char16_t>(static_cast<uint8_t>(stored[3 + 2 * i]) |
                                     static_cast<uint8_t>(stored[4 + 2 * i]) << 8);
  }
  EXPECT_EQ(value.Text(), entries);
}

TEST_F(ChoiceRoutines, ExecMacroRunsInsideTheModuleItEnters) {
  std::vector<std::string> entered;
  int left = 0;
  s.OnEnterModule = [&](std::string_view name) {
    entered.emplace_back(name);
    // The hook's answer decides whether the call goes on: for any other name it returns false, and
    // the call ends with kErrFileNotFound.
    return name == "Rechnen.mod";
  };
  s.OnLeaveModule = [&] { ++left; };
  const std::string call = "\xDC(" + Str(u"Rechnen.mod") + "," + Int(1) + "," + Int(2) + "+" +
                           Int(3) + ")";
  ASSERT_EQ(Run(call), 0);
  EXPECT_EQ(value.AsInteger(), 5);
  EXPECT_EQ(entered, std::vector<std::string>{"Rechnen.mod"});
  EXPECT_EQ(left, 1);

  EXPECT_EQ(Run("\xDC(" + Str(u"Fehlt.mod") + "," + Int(1) + ")"), kErrFileNotFound);
  EXPECT_NE(env.services->GetErrorMessage().find("Fehlt.mod"), std::string::npos);
  // A module that was not entered is not left either, so the count stays at 1.
  EXPECT_EQ(left, 1);

  // A failing expression still leaves the module.
  EXPECT_EQ(Run("\xDC(" + Str(u"Rechnen.mod") + "," + Int(1) + "/" + Int(0) + ")"),
            kErrDivisionByZero);
  EXPECT_EQ(left, 2);

  // Without an enter hook even the call that worked above finds no module. Clearing both also
  // drops the lambdas that refer to this test's locals, which end before the fixture's solver
  // does.
  s.OnEnterModule = nullptr;
  s.OnLeaveModule = nullptr;
  EXPECT_EQ(Run(call), kErrFileNotFound);
}

TEST_F(ChoiceRoutines, FontSwitchCharacters) {
  struct Case {
    uint8_t code;
    int64_t on;
    char16_t expected;
  };
  // A nonzero argument switches on and 0 switches off: code 1 gives character 6 or 7, code 2 gives
  // 11 or 12.
  for (const Case& c : {Case{1, 1, 6}, Case{1, 0, 7}, Case{2, 2, 11}, Case{2, 0, 12}}) {
    // The code goes in as a raw byte after 0xD1, not as a digit.
    const std::string code = std::string("\xD1") + static_cast<char>(c.code) + "(" + Int(c.on) + ")";
    ASSERT_EQ(Run(code), 0);
    EXPECT_EQ(value.Text(), std::u16string(1, c.expected));
  }
}

}  // namespace
}  // namespace cvd::test
