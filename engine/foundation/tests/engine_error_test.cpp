/*
 * Checks that a raised engine error keeps its code, widens its 8-bit description to UTF-16, builds
 * the what() text, and that ErrorCodeOf keeps -5 but answers 0 for 7.
 */
#include "engine/foundation/engine_error.h"

#include <gtest/gtest.h>

namespace cvd {
namespace {

TEST(EngineError, CarriesCodeDescriptionAndMessage) {
  try {
    RaiseEngineError(19, std::string_view("Kunden.dat \xFC"));
    FAIL();
  } catch (const ECvdEngine& e) {
    EXPECT_EQ(e.ErrorCode(), 19);
    EXPECT_EQ(e.Description(), u"Kunden.dat \u00FC");
    EXPECT_STREQ(e.what(), "Code = 19, Description = Kunden.dat \xFC");
  }
  EXPECT_EQ(ErrorCodeOf(-5), -5);
  EXPECT_EQ(ErrorCodeOf(7), 0);
}

}  // namespace
}  // namespace cvd
