// The text compiler over any text; the body is shared with the compiler's
// tests.
#include "engine/language/compiler/tests/fuzz_text_compiler.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return cvd::FuzzTextCompiler(data, size);
}
