/*
 * Checks that an engine's parts are looked up by type, separately for each engine. Results are
 * compared by address, so a lookup must answer the very object that was added, and a null pointer
 * when there is none.
 */
#include "engine/foundation/session/engine_parts.h"

#include <gtest/gtest.h>

namespace cvd {
namespace {

struct TPartsRegistryA {
  int Value = 0;
};
// Same layout as the struct above, so only the type can tell the two apart.
struct TPartsRegistryB {
  int Value = 0;
};
class IPartsShape {
 public:
  virtual ~IPartsShape() = default;
  virtual int Sides() const = 0;
};
class TPartsSquare final : public IPartsShape {
 public:
  int Sides() const override { return 4; }
};

TEST(EngineParts, TwoEnginesKeepTheirOwnPartsOfOneType) {
  TPartsRegistryA first{1}, second{2};
  TPartsRegistryB other{3};
  TCvdEngineParts engineOne, engineTwo;
  engineOne.Add(first);
  engineOne.Add(other);
  engineTwo.Add(second);
  EXPECT_EQ(engineOne.Find<TPartsRegistryA>(), &first);
  EXPECT_EQ(engineTwo.Find<TPartsRegistryA>(), &second);
  EXPECT_EQ(engineOne.Find<TPartsRegistryB>(), &other);
  EXPECT_EQ(engineTwo.Find<TPartsRegistryB>(), nullptr);
  // A null engine is allowed and simply has no parts.
  EXPECT_EQ(FindEnginePart<TPartsRegistryA>(nullptr), nullptr);

  // A second part of a type replaces the first; removing leaves none.
  engineOne.Add(second);
  EXPECT_EQ(engineOne.Find<TPartsRegistryA>(), &second);
  engineOne.Remove<TPartsRegistryA>();
  EXPECT_EQ(engineOne.Find<TPartsRegistryA>(), nullptr);
  EXPECT_EQ(engineOne.Find<TPartsRegistryB>(), &other);
}

TEST(EngineParts, AnImplementationIsFoundUnderTheInterfaceItWasListedAs) {
  TPartsSquare square;
  TCvdEngineParts engine;
  engine.Add<IPartsShape>(square);
  ASSERT_NE(engine.Find<IPartsShape>(), nullptr);
  EXPECT_EQ(engine.Find<IPartsShape>()->Sides(), 4);
  // The listing type is the key: the object's own class finds nothing.
  EXPECT_EQ(engine.Find<TPartsSquare>(), nullptr);
}

}  // namespace
}  // namespace cvd
