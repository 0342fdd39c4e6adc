// The value operations without a solver: over every pair of sample types,
// with and without strict typing, each answers what the solver's member of
// the same name answers, with the same value and the same error text.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/language/values/tests/value_samples.h"

namespace cvd::testing {
namespace {

struct TFreeAndMember {
  const char* Name;
  std::function<int16_t(const TCvdValueContext&, TCvdVariant&, const TCvdVariant&,
                        std::u16string&)>
      Free;
  std::function<int16_t(TValueSolver&, TCvdVariant&, const TCvdVariant&)> Member;
};

const TFreeAndMember kOperations[] = {
    {"Add", [](auto& c, auto& a, auto& b, auto& t) { return AddValues(c, a, b, t); },
     [](auto& s, auto& a, auto& b) { return s.AddValues(a, b); }},
    {"Subtract", [](auto& c, auto& a, auto& b, auto& t) { return SubtractValues(c, a, b, t); },
     [](auto& s, auto& a, auto& b) { return s.SubtractValues(a, b); }},
    {"Multiply", [](auto& c, auto& a, auto& b, auto&) { return MultiplyValues(c, a, b, a); },
     [](auto& s, auto& a, auto& b) { return s.MultiplyValues(a, b, a); }},
    {"Divide", [](auto& c, auto& a, auto& b, auto&) { return DivideValues(c, a, b, a); },
     [](auto& s, auto& a, auto& b) { return s.DivideValues(a, b, a); }},
    {"IntDiv", [](auto& c, auto& a, auto& b, auto&) { return IntDivValues(c, a, b, a); },
     [](auto& s, auto& a, auto& b) { return s.IntDivValues(a, b, a); }},
    {"Mod", [](auto& c, auto& a, auto& b, auto&) { return ModValues(c, a, b, a); },
     [](auto& s, auto& a, auto& b) { return s.ModValues(a, b, a); }},
    // The comparison's answer goes into A as an Integer, so that the
    // check below compares it as any other result.
    {"Compare",
     [](auto& c, auto& a, auto& b, auto& t) {
       const int16_t rc = CompareValues(c, a, b, 0, t);
       SetVariantInteger(a, false, rc);
       return rc;
     },
     [](auto& s, auto& a, auto& b) {
       const int16_t rc = s.CompareVariants(a, b, 0);
       SetVariantInteger(a, false, rc);
       return rc;
     }},
    // B's type is the conversion's target.
    {"Convert",
     [](auto& c, auto& a, auto& b, auto& t) {
       return ConvertValue(c, a, a, b.ValueType(), true, t);
     },
     [](auto& s, auto& a, auto& b) { return s.ConvertValue(a, a, b.ValueType(), true); }},
};

TEST(ValueContext, FreeOperationsAnswerAsTheSolversMembers) {
  TTwoClassRegistry registry;
  int checked = 0;
  for (const bool strict : {false, true}) {
    for (const TFreeAndMember& op : kOperations) {
      for (TMelloType ta : SampleTypes()) {
        for (TMelloType tb : SampleTypes()) {
          SCOPED_TRACE(std::string(op.Name) + " " + std::to_string(ta) + " " +
                       std::to_string(tb) + (strict ? " strict" : ""));
          TValueSolver solver(&registry);
          solver.SetStrictTypes(strict);
          solver.MarkErrorText();
          TCvdVariant viaSolver = Sample(ta);
          const int16_t memberRc = op.Member(solver, viaSolver, Sample(tb));

          const TCvdValueContext context{&registry, nullptr, strict};
          std::u16string text = u"untouched";
          TCvdVariant free = Sample(ta);
          const int16_t freeRc = op.Free(context, free, Sample(tb), text);

          EXPECT_EQ(freeRc, memberRc);
          EXPECT_TRUE(SameValue(free, viaSolver)) << Show(free) << " vs " << Show(viaSolver);
          EXPECT_EQ(text, solver.ErrorText());
          ++checked;
        }
      }
    }
  }
  EXPECT_EQ(checked, 2 * 8 * 13 * 13);
}

TEST(ValueContext, AnEmptyContextAddsAndNamesNoClass) {
  const TCvdValueContext none;
  std::u16string text;
  TCvdVariant a = Int(40);
  EXPECT_EQ(AddValues(none, a, Int(2), text), 0);
  EXPECT_TRUE(SameValue(a, Int(42)));
  EXPECT_TRUE(text.empty());

  // Without a registry a class id has no name and an object no class.
  TCvdVariant dog = Object(kDog, kDogHandle);
  EXPECT_EQ(AddValues(none, dog, Int(1), text), -44);
  EXPECT_EQ(text, u"Integer-><Unknown type>");
  TCvdVariant out;
  EXPECT_EQ(ConvertValue(none, out, Object(kDog, kDogHandle), kAnimal, false, text), -44);

  TTwoClassRegistry registry;
  const TCvdValueContext classes{&registry, nullptr, false};
  EXPECT_EQ(ConvertValue(classes, out, Object(kDog, kDogHandle), kAnimal, false, text), 0);
  EXPECT_EQ(out.ValueType(), kAnimal);
}

}  // namespace
}  // namespace cvd::testing
