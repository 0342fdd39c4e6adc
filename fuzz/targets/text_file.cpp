// The language's text-file readers over any file content; the body is shared
// with the language file tests.
#include "engine/language/io/tests/fuzz_text_file.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return cvd::FuzzTextFile(data, size);
}
