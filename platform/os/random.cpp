// The getrandom-backed random source and its process-wide replacement slot.
#include "platform/os/random.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace cvd::os {

namespace {

class TSystemRandom final : public TRandomSource {
 public:
  void Fill(void* buffer, size_t size) override {
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
      ssize_t n = getrandom(p, size, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Without entropy we cannot make identities or temporary names that
        // others cannot guess; going on would be worse than stopping.
        std::abort();
      }
      p += n;
      size -= static_cast<size_t>(n);
    }
  }
};

std::atomic<TRandomSource*> gSource{nullptr};

TRandomSource& Current() {
  TRandomSource* s = gSource.load();
  return s ? *s : SystemRandom();
}

}  // namespace

TRandomSource& SystemRandom() {
  static TSystemRandom source;
  return source;
}

void SetRandomSource(TRandomSource* source) { gSource.store(source); }

void RandomBytes(void* buffer, size_t size) { Current().Fill(buffer, size); }

uint32_t RandomBelow(uint32_t bound) {
  if (bound == 0) return 0;
  // Reject the top slice that would make small values more likely.
  const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  for (;;) {
    uint32_t v;
    RandomBytes(&v, sizeof v);
    if (v < limit) return v % bound;
  }
}

uint32_t QuickRandomBelow(uint32_t bound) {
  if (bound == 0) return 0;
  if (gSource.load() != nullptr) return RandomBelow(bound);
  // xorshift64*: plenty for a fairness draw, never for names or keys.
  thread_local uint64_t state = [] {
    uint64_t seed = 0;
    while (seed == 0) SystemRandom().Fill(&seed, sizeof seed);
    return seed;
  }();
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  const uint64_t v = state * 0x2545F4914F6CDD1DULL;
  return static_cast<uint32_t>((v >> 32) % bound);
}

}  // namespace cvd::os
