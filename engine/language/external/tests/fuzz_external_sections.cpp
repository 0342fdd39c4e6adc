// The external-calls section read from arbitrary bytes: no crash, no leak;
// a refused section changes nothing, and whatever loads saves, loads and
// saves again to the same bytes, with every id and library index in range.
// Shared by the fuzz target and the tests.
#include "engine/language/external/tests/fuzz_external_sections.h"

#include <cstdlib>
#include <string>

#include "engine/foundation/files/ram_file.h"
#include "engine/language/external/external_calls.h"

namespace cvd {

namespace {

std::string SavedBytes(const TCvdExternalCalls& calls) {
  TCvdRamFile file;
  if (calls.SaveToStream(file) != 0) std::abort();
  return std::move(file.Buffer);
}

}  // namespace

int FuzzExternalSections(const uint8_t* data, size_t size) {
  TCvdExternalCalls calls;
  TMemberAttributes kept;
  kept.Name = "Kept";
  kept.Signature.resize(1);
  (void)calls.AddFunction(kept, "libkept.so", {});
  const std::string before = SavedBytes(calls);

  TCvdRamFile file;
  file.Buffer.assign(reinterpret_cast<const char*>(data), size);
  if (calls.LoadFromStream(file) != 0) {
    if (SavedBytes(calls) != before) std::abort();
    return 0;
  }
  for (int32_t id = 1; id <= calls.FunctionCount(); ++id) {
    const int32_t library = calls.Function(id)->LibIndex;
    if (library < -1 || library >= static_cast<int32_t>(calls.Libraries().size())) std::abort();
  }
  const std::string first = SavedBytes(calls);
  TCvdExternalCalls again;
  TCvdRamFile copy;
  copy.Buffer = first;
  if (again.LoadFromStream(copy) != 0 || SavedBytes(again) != first) std::abort();
  return 0;
}

}  // namespace cvd
