// Form files over arbitrary bytes: either an error or a model, and a model
// writes as version 59 and reads back to the same dump, and its second
// writing is the first one byte for byte.
#include "app/model/form/form_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd::forms;
  const std::vector<uint8_t> bytes(data, data + size);
  const std::string name = "/fuzz/form/f.frm";
  TLmxMask model;
  try {
    ReadFormBytes(model, bytes, name);
  } catch (const std::runtime_error&) {
    cvd::fuzz::Check(DumpMask(model) == DumpMask(TLmxMask()), "a refused form changed the model");
    return 0;
  }
  std::vector<uint8_t> written;
  try {
    written = FormFileBytes(model, name);
  } catch (const std::runtime_error&) {
    cvd::fuzz::Check(false, "a form that was read cannot be written");
  }
  TLmxMask again;
  try {
    ReadFormBytes(again, written, name);
  } catch (const std::runtime_error&) {
    cvd::fuzz::Check(false, "a written form does not read back");
  }
  cvd::fuzz::Check(DumpMask(again) == DumpMask(model), "a written form reads back different");
  cvd::fuzz::Check(FormFileBytes(again, name) == written, "a second writing differs from the first");
  return 0;
}
