// Key field compilation over any key text or compiled key code; the body is
// shared with the compiler's tests.
#include "engine/language/compiler/tests/fuzz_key_fields.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return cvd::FuzzKeyFields(data, size);
}
