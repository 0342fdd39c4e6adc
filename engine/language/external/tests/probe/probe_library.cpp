// Test-only: a shared library whose procedures scripts call. Each echoes,
// changes or reports what it received, so that a test sees exactly how a
// value travelled; a few fault on purpose. Loading it counts up the
// environment variable CVD_PROBE_LOADS, so a test can tell whether (and how
// often) the loader took one of its copies.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

__attribute__((constructor)) void ProbeCountLoad() {
  const char* loads = std::getenv("CVD_PROBE_LOADS");
  const int count = loads != nullptr ? std::atoi(loads) : 0;
  setenv("CVD_PROBE_LOADS", std::to_string(count + 1).c_str(), 1);
}

size_t WideLength(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

volatile int* gNowhere = nullptr;
volatile int32_t gZero = 0;
volatile int32_t gSeven = 7;

}  // namespace

extern "C" {

int8_t echo_i1(int8_t x) { return x; }
int16_t echo_i2(int16_t x) { return x; }
int32_t echo_i4(int32_t x) { return x; }
int64_t echo_i8(int64_t x) { return x; }
uint8_t echo_u1(uint8_t x) { return x; }
uint16_t echo_u2(uint16_t x) { return x; }
uint32_t echo_u4(uint32_t x) { return x; }
uint64_t echo_u8(uint64_t x) { return x; }
float echo_r4(float x) { return x; }
double echo_r8(double x) { return x; }

int32_t minus_one(void) { return -1; }
float third_r4(void) { return 1.0f / 3.0f; }

void inc_i1(int8_t* x) { *x = static_cast<int8_t>(*x + 1); }
void inc_i2(int16_t* x) { *x = static_cast<int16_t>(*x + 1); }
void inc_i4(int32_t* x) { *x += 1; }
void inc_i8(int64_t* x) { *x += 1; }
void inc_u1(uint8_t* x) { *x = static_cast<uint8_t>(*x + 1); }
void inc_u2(uint16_t* x) { *x = static_cast<uint16_t>(*x + 1); }
void inc_u4(uint32_t* x) { *x += 1; }
void inc_u8(uint64_t* x) { *x += 1; }
void half_r4(float* x) { *x /= 2; }
void half_r8(double* x) { *x /= 2; }

// Ten arguments of each class: more than the registers hold, so the last
// ones go on the machine stack. Weights show that each landed in its place.
int64_t weigh_integers(int64_t a, int32_t b, int16_t c, int8_t d, uint8_t e, uint16_t f,
                       uint32_t g, uint64_t h, int64_t i, int32_t j) {
  return a * 1 + b * 2 + c * 3 + d * 4 + e * 5 + f * 6 + static_cast<int64_t>(g) * 7 +
         static_cast<int64_t>(h) * 8 + i * 9 + j * 10;
}
double weigh_reals(double a, float b, double c, float d, double e, float f, double g, float h,
                   double i, float j) {
  return a * 1 + b * 2 + c * 3 + d * 4 + e * 5 + f * 6 + g * 7 + h * 8 + i * 9 + j * 10;
}
// Mixed classes, interleaved.
double mixed(int32_t a, double b, const char* c, float d, const char16_t* e, int64_t f) {
  return a + b * 10 + static_cast<double>(std::strlen(c)) * 100 + d * 1000 +
         static_cast<double>(WideLength(e)) * 10000 + static_cast<double>(f) * 100000;
}

int32_t ansi_length(const char* s) { return static_cast<int32_t>(std::strlen(s)); }
int32_t ansi_first(const char* s) { return static_cast<unsigned char>(s[0]); }
// Writes into a caller's buffer of at least 256 bytes.
void ansi_write(char* s) { std::strcpy(s, "Gr\xFC\xDF" "e aus C"); }
int32_t wide_length(const char16_t* s) { return static_cast<int32_t>(WideLength(s)); }
int32_t wide_first(const char16_t* s) { return s[0]; }
// Writes into a caller's buffer of at least 1024 UTF-16 units.
void wide_write(char16_t* s) {
  const char16_t text[] = u"Gr\u00FC\u00DFe \u03A9";
  std::memcpy(s, text, sizeof text);
}

int32_t fault_segv(void) {
  *gNowhere = 1;
  return 0;
}
int32_t fault_fpe(void) { return gSeven / gZero; }
int32_t fault_throw(void) { throw std::runtime_error("thrown by the probe"); }

}  // extern "C"
