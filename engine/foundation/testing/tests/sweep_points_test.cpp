// The points a crash-point sweep visits: at the default scale the ends, the
// first point of every phase and a stride whose offset follows the seed, so
// that the seeds together cover every point; at the full-sweep scale every
// point.
#include "engine/foundation/testing/sweep_points.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cvd::testing_support {
namespace {

// Sets CVD_TEST_SCALE and the gtest seed for one scope.
class TSweepSettings {
 public:
  TSweepSettings(const char* scale, int32_t seed) : seed_(GTEST_FLAG_GET(random_seed)) {
    if (const char* old = std::getenv("CVD_TEST_SCALE")) scale_ = old;
    setenv("CVD_TEST_SCALE", scale, 1);
    GTEST_FLAG_SET(random_seed, seed);
  }
  ~TSweepSettings() {
    if (scale_) {
      setenv("CVD_TEST_SCALE", scale_->c_str(), 1);
    } else {
      unsetenv("CVD_TEST_SCALE");
    }
    GTEST_FLAG_SET(random_seed, seed_);
  }

 private:
  std::optional<std::string> scale_;
  int32_t seed_;
};

// 200 points in phases: a long run of journal writes, three single points
// (a create, a sync-marked rewrite, a removal) and page writes.
std::vector<std::string> SweepPhases() {
  std::vector<std::string> phases(200, "write .dat");
  for (size_t i = 0; i < 90; ++i) phases[i] = "write .jnl";
  phases[0] = "create .jnl";
  phases[91] = "write .jnl after its sync";
  phases[150] = "remove .jnl";
  return phases;
}

TEST(SweepPoints, TheDefaultVisitsTheEndsEveryPhaseAndAStrideThatTheSeedsShareOut) {
  const std::vector<std::string> phases = SweepPhases();
  std::set<int64_t> everySeed;
  int64_t stride = 0;
  for (int32_t seed = 1; seed <= 40; ++seed) {
    TSweepSettings settings("1", seed);
    const TSweepPoints sweep = SweepPoints(1, 200, phases, 12, 3);
    SCOPED_TRACE("seed " + std::to_string(seed));
    ASSERT_GT(sweep.Stride, 1);
    stride = sweep.Stride;
    EXPECT_EQ(sweep.Offset, seed % sweep.Stride);
    EXPECT_LT(sweep.Points.size(), 40u);
    EXPECT_TRUE(std::is_sorted(sweep.Points.begin(), sweep.Points.end()));
    const std::set<int64_t> points(sweep.Points.begin(), sweep.Points.end());
    for (int64_t p : {1, 2, 3, 198, 199, 200}) EXPECT_EQ(points.count(p), 1u) << p;
    for (int64_t p : {1, 91, 92, 151}) EXPECT_EQ(points.count(p), 1u) << "phase at " << p;
    EXPECT_EQ(sweep.Phases, 5u);
    EXPECT_EQ(sweep.PhasesVisited, 5u);
    for (int64_t p = 1 + sweep.Offset; p <= 200; p += sweep.Stride) EXPECT_EQ(points.count(p), 1u);
    everySeed.insert(points.begin(), points.end());
  }
  ASSERT_LE(stride, 40);
  EXPECT_EQ(everySeed.size(), 200u);
}

TEST(SweepPoints, TheFullScaleAndShortSweepsVisitEveryPoint) {
  {
    TSweepSettings settings("10", 7);
    const TSweepPoints sweep = SweepPoints(0, 199, SweepPhases());
    EXPECT_EQ(sweep.Points.size(), 200u);
    EXPECT_EQ(sweep.Points.front(), 0);
    EXPECT_EQ(sweep.Points.back(), 199);
  }
  TSweepSettings settings("1", 7);
  EXPECT_EQ(SweepPoints(5, 22).Points.size(), 18u);
  // A larger scale visits more points of a long sweep.
  const size_t atOne = SweepPoints(1, 2000).Points.size();
  TSweepSettings three("3", 7);
  EXPECT_GT(SweepPoints(1, 2000).Points.size(), 2 * atOne);
}

}  // namespace
}  // namespace cvd::testing_support
