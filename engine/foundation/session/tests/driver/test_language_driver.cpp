// A language driver for the tests: it sorts texts in reverse byte order, so
// a session that uses it visibly compares differently from the built-in
// collation. Built in variants:
//   CVD_TEST_DRIVER_GOOD      version 600, all exports
//   CVD_TEST_DRIVER_OLD       version 599
//   CVD_TEST_DRIVER_PARTIAL   no "CompareStrW"
//   CVD_TEST_DRIVER_REFUSING  answers -2 (cannot compare on this system)
#include <cstdint>
#include <type_traits>

namespace {

template <class Char>
int32_t CompareReversed(const Char* p1, const Char* p2, int32_t len1, int32_t len2, int32_t flags) {
#if defined(CVD_TEST_DRIVER_REFUSING)
  (void)p1, (void)p2, (void)len1, (void)len2, (void)flags;
  return -2;
#else
  auto fold = [flags](Char c) -> uint32_t {
    const auto u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char> >(c));
    return (flags & 1) == 0 && u >= 'a' && u <= 'z' ? u - 32 : u;
  };
  // Pattern: the second text ends in "*" and only its prefix counts.
  const bool pattern = (flags & 2) != 0 && len2 > 0 && p2[len2 - 1] == Char('*');
  if (pattern) --len2;
  const int32_t n = len1 < len2 ? len1 : len2;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t a = fold(p1[i]);
    const uint32_t b = fold(p2[i]);
    if (a != b) return a < b ? 1 : -1;
  }
  if (pattern && len1 >= len2) return 0;
  return len1 == len2 ? 0 : (len1 < len2 ? 1 : -1);
#endif
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t GetVersion() {
#if defined(CVD_TEST_DRIVER_OLD)
  return 599;
#else
  return 600;
#endif
}

__attribute__((visibility("default"))) int32_t CompareStrL(const char* p1, const char* p2,
                                                           int32_t len1, int32_t len2,
                                                           int32_t flags) {
  return CompareReversed(p1, p2, len1, len2, flags);
}

#if !defined(CVD_TEST_DRIVER_PARTIAL)
__attribute__((visibility("default"))) int32_t CompareStrW(const char16_t* p1, const char16_t* p2,
                                                           int32_t len1, int32_t len2,
                                                           int32_t flags) {
  return CompareReversed(p1, p2, len1, len2, flags);
}
#endif

}  // extern "C"
