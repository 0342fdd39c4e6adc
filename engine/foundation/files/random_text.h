// Random lower-case texts, used for the names of temporary tables and files.
//
// The generator is a parameter so that tests can seed it; the overloads
// without one use a per-thread generator seeded from std::random_device.
#pragma once

#include <random>
#include <string>

namespace cvd {

// Wide text of a random length in MinLen..MaxLen (MaxLen below MinLen counts
// as MinLen; negative lengths as 0), letters a..z.
std::u16string RandomLowerCaseString(int minLen, int maxLen, std::mt19937& rng);
std::u16string RandomLowerCaseString(int minLen, int maxLen);
// 8-bit text of Count letters a..z.
std::string RandomLowerCaseText(int count, std::mt19937& rng);
std::string RandomLowerCaseText(int count);

}  // namespace cvd
