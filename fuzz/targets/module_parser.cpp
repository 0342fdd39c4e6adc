// The module syntax parser and the line scanner over any text; the body is
// shared with the object layer's tests.
#include "engine/language/objects/tests/fuzz_module_parser.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return cvd::FuzzModuleParser(data, size);
}
