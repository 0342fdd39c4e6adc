// Random lower-case texts (see random_text.h).
#include "engine/foundation/files/random_text.h"

#include <algorithm>

namespace cvd {

namespace {

// Each thread seeds its own generator on its first call here, so the overloads without a generator
// share no state between threads and need no lock.
std::mt19937& ThreadGenerator() {
  thread_local std::mt19937 rng{std::random_device{}()};
  return rng;
}

template <class Str>
Str RandomLetters(int count, std::mt19937& rng) {
  // Draws int because the standard distribution does not accept character types; the loop casts
  // each draw.
  std::uniform_int_distribution<int> letter('a', 'z');
  Str out(static_cast<size_t>(std::max(count, 0)), 0);
  for (auto& c : out) c = static_cast<typename Str::value_type>(letter(rng));
  return out;
}

}  // namespace

std::u16string RandomLowerCaseString(int minLen, int maxLen, std::mt19937& rng) {
  // MinLen is fixed first because MaxLen is then raised to it: (-5, -2) gives 0..0 and (4, 2)
  // gives 4..4. The distribution requires ordered bounds.
  minLen = std::max(minLen, 0);
  maxLen = std::max(maxLen, minLen);
  return RandomLetters<std::u16string>(std::uniform_int_distribution<int>(minLen, maxLen)(rng),
                                       rng);
}

std::u16string RandomLowerCaseString(int minLen, int maxLen) {
  return RandomLowerCaseString(minLen, maxLen, ThreadGenerator());
}

std::string RandomLowerCaseText(int count, std::mt19937& rng) {
  return RandomLetters<std::string>(count, rng);
}

std::string RandomLowerCaseText(int count) { return RandomLowerCaseText(count, ThreadGenerator()); }

}  // namespace cvd
