// The interpreter's parts: the session's objects it owns, and the class
// registry over them that its value operations read.
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"
#include "engine/language/objects/exception_class.h"
#include "engine/language/objects/script_objects.h"
#include "engine/language/values/mello_types.h"

namespace cvd::test {
namespace {

TEST(SolverParts, TheClassRegistryReadsTheInterpretersOwnObjects) {
  TInterpreterEnvironment env;
  TCvdCoreSolver& solver = *env.solver;
  const TMelloType exception = RegisterExceptionClass();
  ASSERT_GE(exception, mtFirstClassId);

  const TCvdClassRegistry* registry = solver.ClassRegistry();
  ASSERT_NE(registry, nullptr);
  std::u16string name;
  ASSERT_TRUE(registry->ClassName(exception, name));
  EXPECT_EQ(name, u"Exception");

  const uint16_t handle = solver.Objects().CreateObject(exception);
  ASSERT_NE(handle, 0);
  EXPECT_EQ(registry->ClassOfObject(handle), exception);
  EXPECT_TRUE(registry->InheritsFrom(exception, exception));

  // The value operations see the object's class through the same registry.
  TCvdVariant object;
  SetVariantObject(object, mtObject, handle, false);
  TCvdVariant typed;
  EXPECT_EQ(solver.ConvertValue(typed, object, exception, false), 0);
  EXPECT_EQ(typed.ValueType(), exception);

  solver.Objects().FreeObject(handle);
  EXPECT_EQ(registry->ClassOfObject(handle), 0);
  EXPECT_EQ(solver.ConvertValue(typed, object, exception, false), -kErrTypeMismatch);
}

}  // namespace
}  // namespace cvd::test
