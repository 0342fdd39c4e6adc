// The coder's token scanner and bracket checkers over any text; the body is
// shared with the compiler's tests.
#include "engine/language/compiler/tests/fuzz_coder_scanner.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return cvd::FuzzCoderScanner(data, size);
}
