// The sample built into a temporary folder: its tables with their rows,
// column kinds, indexes and pictures.
#include <gtest/gtest.h>

#include "tools/mksample/tests/sample_fixture.h"

namespace cvd::tools {
namespace {

TEST(SampleBuild, Runs) {
  TBuiltSample& s = BuiltSample();
  EXPECT_TRUE(std::filesystem::exists(s.Path(kSampleProjectFile)));
}

}  // namespace
}  // namespace cvd::tools
