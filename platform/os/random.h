// Random numbers from the operating system, replaceable for tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cvd::os {

class TRandomSource {
 public:
  virtual ~TRandomSource() = default;
  // Fills Size bytes. Must not fail.
  virtual void Fill(void* buffer, size_t size) = 0;
};

// getrandom(2). Thread-safe.
TRandomSource& SystemRandom();

// Installs a replacement source for the whole process; nullptr restores the
// system source. The caller keeps ownership and must outlive its installation.
void SetRandomSource(TRandomSource* source);

void RandomBytes(void* buffer, size_t size);

// A value in 0 .. Bound - 1 (0 when Bound is 0), without modulo bias.
uint32_t RandomBelow(uint32_t bound);

// As RandomBelow, for draws that need no secrecy and come often (a lock's
// fairness pause): a generator of the calling thread, seeded once from the
// source, so the draw costs no system call. While a replacement source is
// installed, that source answers, so tests still steer the draw.
uint32_t QuickRandomBelow(uint32_t bound);

}  // namespace cvd::os
