// The crash points a sweep visits. A sweep that stops an operation at each
// of its changes in turn runs the operation once per change; CI runs every
// sweep at the default scale, so by default a sweep visits
//  - the first and the last few points, where an operation makes its journal
//    or log and where it commits and takes them away;
//  - the first point of every phase the test names (the kind of change and
//    the file it changes, and whether that file was synced before), so a torn
//    write of every distinct kind of step is met on every run;
//  - every Stride-th point between, from an offset that changes from run to
//    run, so that successive runs cover every residue of the stride.
// At CVD_TEST_SCALE >= kFullSweepScale, every point; below it the stride
// shrinks as the scale grows. The offset is --gtest_random_seed when one is
// given (a failing run is repeated with the seed it printed), else it comes
// from the clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/testing/test_scale.h"

namespace cvd::testing_support {

inline constexpr int kFullSweepScale = 10;

struct TSweepPoints {
  std::vector<int64_t> Points;  // ascending
  int64_t Stride = 1;
  int64_t Offset = 0;
  size_t Phases = 0;         // distinct phases among all points
  size_t PhasesVisited = 0;  // of them, met by Points
};

// The seed a sweep's offset comes from: --gtest_random_seed, else the clock.
inline uint32_t SweepSeed() {
  const int32_t given = GTEST_FLAG_GET(random_seed);
  if (given != 0) return static_cast<uint32_t>(given);
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return static_cast<uint32_t>(now % 99991) + 1;
}

// Points First..Last; PhaseOf[i], when given, names the phase of point
// First + i. Budget is the number of stride points at scale 1.
inline TSweepPoints SweepPoints(int64_t first, int64_t last,
                                const std::vector<std::string>& phaseOf = {},
                                int64_t budget = 12, int64_t ends = 3) {
  TSweepPoints sweep;
  const int scale = TestScale();
  const int64_t count = last - first + 1;
  std::set<int64_t> chosen;
  if (count <= 0) return sweep;
  const uint32_t seed = SweepSeed();
  if (scale >= kFullSweepScale || count <= 2 * ends + budget * scale) {
    for (int64_t p = first; p <= last; ++p) chosen.insert(p);
  } else {
    for (int64_t i = 0; i < ends; ++i) {
      chosen.insert(first + i);
      chosen.insert(last - i);
    }
    sweep.Stride = std::max<int64_t>(1, (count + budget * scale - 1) / (budget * scale));
    sweep.Offset = static_cast<int64_t>(seed % static_cast<uint32_t>(sweep.Stride));
    for (int64_t p = first + sweep.Offset; p <= last; p += sweep.Stride) chosen.insert(p);
    std::set<std::string> seen;
    for (size_t i = 0; i < phaseOf.size() && int64_t(i) < count; ++i) {
      if (seen.insert(phaseOf[i]).second) chosen.insert(first + int64_t(i));
    }
  }
  sweep.Points.assign(chosen.begin(), chosen.end());
  std::set<std::string> all, met;
  for (size_t i = 0; i < phaseOf.size() && int64_t(i) < count; ++i) all.insert(phaseOf[i]);
  for (int64_t p : sweep.Points) {
    const int64_t i = p - first;
    if (i >= 0 && size_t(i) < phaseOf.size()) met.insert(phaseOf[size_t(i)]);
  }
  sweep.Phases = all.size();
  sweep.PhasesVisited = met.size();
  std::printf("[ sweep    ] %zu of %lld points, %zu of %zu phases: stride %lld from offset %lld "
              "(--gtest_random_seed=%u repeats it)\n",
              sweep.Points.size(), static_cast<long long>(count), sweep.PhasesVisited,
              sweep.Phases, static_cast<long long>(sweep.Stride),
              static_cast<long long>(sweep.Offset), seed);
  return sweep;
}

}  // namespace cvd::testing_support
