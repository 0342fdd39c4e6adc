// The size factor of large randomized tests: CVD_TEST_SCALE when it is a
// positive number, else 1 (the small default that CI runs).
#pragma once

#include <cstdlib>

namespace cvd::testing_support {

inline int TestScale() {
  const char* text = std::getenv("CVD_TEST_SCALE");
  const int scale = text != nullptr ? std::atoi(text) : 1;
  return scale > 0 ? scale : 1;
}

}  // namespace cvd::testing_support
