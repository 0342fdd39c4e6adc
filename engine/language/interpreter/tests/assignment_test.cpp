// Assignments to variables: the implicit conversions, the strict-types
// refusal with its text, continue-on-error, and binding one variable to
// another.
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/time/date_time.h"
#include "engine/language/interpreter/assignment.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"
#include "engine/storage/access/db_context.h"

namespace cvd::test {
namespace {

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// environment and may declare names such as "v" again.
class VariableAssignment : public ::testing::Test {
 protected:
  uint16_t Declare(const char* name, TMelloType type) {
    return static_cast<uint16_t>(env.variables->DeclareVariable(name, false, type));
  }
  // The check does not stop the test: if the evaluation fails, the failure is recorded and the
  // variant is returned as it stands.
  TCvdVariant Value(uint16_t number) {
    TCvdVariant x;
    uint16_t l = 0;
    EXPECT_EQ(env.variables->EvaluateVariable(number, 3, x, l), 0);
    return x;
  }

  TInterpreterEnvironment env;
  // Members are initialised in the order they are declared, so env must stay above this reference
  // into it.
  TCvdCoreSolver& s = *env.solver;
};

TEST_F(VariableAssignment, ValuesConvertOrWidenTheVariable) {
  TCvdVariant text, day, real, empty, untyped;
  SetVariantString(text, u"abc", false);
  SetVariantDate(day, 740000);
  SetVariantFloat(real, false, mtFloat, 2.5);
  SetVariantDefault(untyped, mtUntyped);
  // Source is a reference, so the variants above must outlive the table.
  struct TCase {
    const char* Name;
    const TCvdVariant& Source;
    TMelloType Becomes;
  };
  // Strict assignability refuses all but the empty values into Integer:
  // without strict types the variable takes a String or a Real instead.
  const TCase cases[] = {
      {"e", empty, mtInteger}, {"u", untyped, mtInteger}, {"t", text, mtString},
      {"d", day, mtFloat},     {"r", real, mtFloat},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Every case needs a variable of its own, because the assignment may change the type: after
    // "t" the Integer variable is a String.
    const uint16_t v = Declare(c.Name, mtInteger);
    uint16_t error = 0;
    s.AssignVariable(v, c.Source, error);
    EXPECT_EQ(error, 0);
    const TCvdVariant stored = Value(v);
    EXPECT_EQ(stored.ValueType(), c.Becomes);
    if (c.Becomes == mtInteger) {
      EXPECT_EQ(stored.AsInteger(), 0);
    }
  }
  // The loop checks mainly the resulting type. These two assignments check that the content
  // survives, with day number 740000 arriving as the Float 740000.0.
  uint16_t error = 0;
  const uint16_t t = Declare("t3", mtInteger);
  s.AssignVariable(t, text, error);
  EXPECT_EQ(Value(t).Text(), u"abc");
  const uint16_t d = Declare("d3", mtInteger);
  s.AssignVariable(d, day, error);
  EXPECT_DOUBLE_EQ(Value(d).AsFloat(), 740000.0);
}

TEST_F(VariableAssignment, StrictTypesRefuseAndKeepTheValue) {
  const uint16_t v = Declare("v", mtInteger);
  TCvdVariant seven, text;
  SetVariantInteger(seven, false, 7);
  SetVariantString(text, u"abc", false);
  uint16_t error = 0;
  // The 7 has to be stored before strict types are switched on, so that the refused String can be
  // shown to leave it untouched.
  s.AssignVariable(v, seven, error);
  s.SetStrictTypes(true);
  s.AssignVariable(v, text, error);
  EXPECT_EQ(error, kErrTypeMismatch);
  // The error text names the source type first and the target type second.
  EXPECT_EQ(s.ErrorText(), u"String->Integer");
  EXPECT_EQ(Value(v).AsInteger(), 7);
  // Binding needs equal types too, but binds all the same.
  const uint16_t w = Declare("w", mtString);
  // CopyVariable returns the error code negated in 16 bits, unlike AssignVariable, which hands
  // back the positive code through its last argument.
  EXPECT_EQ(s.CopyVariable(v, w), static_cast<uint16_t>(-kErrTypeMismatch));
  s.SetStrictTypes(false);
}

TEST_F(VariableAssignment, ContinueOnErrorRecordsTheProducingError) {
  const uint16_t v = Declare("v", mtInteger);
  TCvdVariant one;
  SetVariantInteger(one, false, 1);
  s.SetContinueOnError(true);
  // The error goes in already set, as if evaluating the source had failed. The assignment moves it
  // to the error object and clears the argument.
  uint16_t error = kErrNoValue;
  s.AssignVariable(v, one, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(s.ErrorObjectCode(), kErrNoValue);
  // A clean assignment overwrites the recorded code with 0, so the error object speaks for the
  // latest assignment.
  error = 0;
  s.AssignVariable(v, one, error);
  EXPECT_EQ(s.ErrorObjectCode(), 0);
  s.SetContinueOnError(false);
}

TEST(ColumnAssignmentHead, TheTargetTableComesFromTheHeadOrTheFirstTarget) {
  TCvdDbContext context;
  context.SetPrimary(6);
  // The 9 is a marker that shows start is written by the call. Positions count from 1: after the
  // three head bytes the targets begin at 4, and without a head they begin at 1.
  size_t start = 9;
  const std::string headed = std::string("E\x03\x00", 3) + Col(4, 1);
  EXPECT_EQ(CvdCoreSolver::ReadTargetHandle(&context, headed, start), 3);
  EXPECT_EQ(start, 4u);
  EXPECT_EQ(CvdCoreSolver::ReadTargetHandle(&context, Col(4, 1), start), 4);
  EXPECT_EQ(start, 1u);
  EXPECT_EQ(CvdCoreSolver::ReadTargetHandle(&context, Link({{6, 1}, {2, 3}}), start), 6);
  EXPECT_EQ(start, 1u);
  // Code that names no column gives handle 0 and start 0. The primary table 6 set above does not
  // step in as a default.
  EXPECT_EQ(CvdCoreSolver::ReadTargetHandle(&context, Int(1), start), 0);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(CvdCoreSolver::ReadTargetHandle(&context, "", start), 0);
}

}  // namespace
}  // namespace cvd::test
