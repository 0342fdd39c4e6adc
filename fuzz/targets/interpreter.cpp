// The interpreter's walk over arbitrary code: the first byte picks the mode
// (0..3), whether strict types are on, and whether the code is walked as an
// expression, as a condition (mode 1 standing for 2) or, checking only, as
// a column-assignment list; the rest is the code. The world is
// fixed and made once: a small in-memory table in the default context, a
// scalar of each common type, an array and a defined variable. Nothing runs
// as executing (the running flag stays clear), so no input changes the
// table; assignments to variables may, which is part of what is walked.
// With bits 4 and 5 both set the rest is the name of a statistic function
// instead (its own code, as compiled program files store it), accumulated
// and reset over the table's relation.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/session/services.h"
#include "fuzz/table_world.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/objects/script_objects.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd {
namespace {

class TFuzzClass final : public TMelloObjectClass {
 public:
  using TMelloObjectClass::TMelloObjectClass;
  std::unique_ptr<TMelloObject> CreateInstance(uint16_t owner, uint16_t classId) override {
    return std::make_unique<TMelloObject>(owner, classId);
  }
};

struct TFixedWorld : fuzz::TFuzzTableWorld {
  TFixedWorld() : TFuzzTableWorld(TCvdSessionHandle{5}) {
    auto& variables = *services->LanguagePart<TCvdLanguageVariables>();
    variables.InitSystemVariables();
    variables.DeclareVariable("i", false, mtInteger);
    variables.DeclareVariable("s", false, mtString);
    variables.DeclareVariable("r", false, mtFloat);
    variables.DeclareVariable("d", false, mtDate);
    TCvdArrayHeader h;
    h.DimensionCount = 2;
    h.Bounds[0] = 2;
    h.Bounds[1] = 2;
    h.ElementSize = 8;
    h.ByteSize = 72;
    variables.DeclareArray("a", false, h, mtInteger);
    variables.DeclareDefined("def", TCvdDefinition{}, test::Var(1) + "+" + test::Int(1));
    aggregate = static_cast<uint16_t>(
        variables.DeclareStatistic(std::string("\xE3\x04\x00", 3) + test::Var(1), mtInteger, {}));
    // Calls: a procedure with a variable, a value and an array parameter,
    // and a script class whose object sits in a variable.
    int16_t error = 0;
    if (TCvdMelloProc* proc = variables.AddProcedure("p", error)) {
      proc->ResultType = mtInteger;
      proc->ParameterCount = 3;
      AddDeclaration(proc->Declarations, "x", {}, {}, 1, kDeclScalar, mtInteger);
      AddDeclaration(proc->Declarations, "y", {}, {}, 0, kDeclScalar, mtFloat);
      AddDeclaration(proc->Declarations, "b", h, {}, 1, kDeclArray, mtInteger);
    }
    std::vector<TMemberAttributes> members(1);
    members[0].Name = "M";
    members[0].MinArgs = 1;
    members[0].Signature = {{"", mtInteger, 0, 0},
                            {"v", mtInteger, 2, 0},
                            {"t", mtString, 2, 0},
                            {"w", mtDate, 0, 0},
                            {"q", mtFloat, 2, 2}};
    std::unique_ptr<TMelloObjectClass> cls =
        std::make_unique<TFuzzClass>("FuzzClass", std::move(members), "");
    const int32_t classId = RegisterObjectClass(cls);
    if (classId >= mtFirstClassId) {
      const int32_t o = variables.DeclareVariable("o", false, static_cast<TMelloType>(classId));
      TCvdVariant v;
      SetVariantObject(v, static_cast<TMelloType>(classId),
                       solver->Objects().CreateObject(static_cast<TMelloType>(classId)), false);
      if (o > 0) (void)variables.SetVariableValue(static_cast<uint16_t>(o), v);
    }
  }

  uint16_t aggregate = 0;
};

}  // namespace
}  // namespace cvd

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cvd::TFixedWorld world;
  if (size == 0) return 0;
  cvd::TCvdCoreSolver& solver = *world.solver;
  solver.SetStrictTypes((data[0] & 4) != 0);
  solver.SetContinueOnError((data[0] & 8) != 0);
  const std::string_view code(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 0x30) == 0x30) {
    auto& variables = *world.services->LanguagePart<cvd::TCvdLanguageVariables>();
    cvd::TCvdDefinition definition{};
    definition[0] = static_cast<uint8_t>(2 | (data[0] >> 7));  // table 1, maybe handle 0
    variables.ReplaceVariable(std::make_unique<cvd::TCvdStatisticFunction>(
                                  std::string(code), definition, 0,
                                  (data[0] & 2) != 0 ? cvd::mtFloat : cvd::mtInteger),
                              world.aggregate);
    cvd::TCvdRelationSet set{};
    set[0] = static_cast<uint8_t>(2 | (data[0] >> 7));
    for (int record = 0; record < 3; ++record) (void)solver.CalcAggregates(set);
    solver.ResetAggregates((data[0] >> 6) & 1, set, (data[0] & 1) != 0);
    return 0;
  }
  const auto mode = static_cast<uint8_t>(data[0] & 3);
  uint16_t level = 0;
  if ((data[0] & 0x30) == 0x10) {
    // Skip elements are the only thing a walk may add to the code.
    std::string walked(code);
    uint16_t error = 0;
    (void)solver.EvaluateCondition(0, walked, mode == 1 ? 2 : mode, error, level);
    if (walked.size() < code.size() || (walked.size() - code.size()) % 3 != 0) __builtin_trap();
    return 0;
  }
  if ((data[0] & 0x30) == 0x20) {
    uint16_t error = 0;
    solver.AssignColumn(code, 0, error, 1);
    return 0;
  }
  cvd::TCvdVariant value;
  int32_t position = 1;
  (void)solver.Evaluate(0, code, position, mode, value, level);
  if (static_cast<size_t>(position) > code.size() + 1) __builtin_trap();
  return 0;
}
