// The symbol store's three sections read from arbitrary bytes: no crash, no
// leak, and whatever loads must save, load and save again to the same bytes.
// Shared by the fuzz target and the tests.
#include "engine/language/symbols/tests/fuzz_symbol_sections.h"

#include <cstdlib>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/containers/scratch_stack.h"
#include "engine/foundation/containers/sorter.h"
#include "engine/foundation/files/ram_file.h"
#include "engine/language/symbols/symbol_store.h"

namespace cvd {

namespace {

// False when the store holds module numbers that a section cannot (a
// loaded module section may list up to 500 modules); any other failure is
// a fault.
bool SaveAll(const TCvdLanguageVariables& store, std::string& bytes) {
  TCvdRamFile file;
  for (const int16_t rc : {store.SaveModules(file), store.SaveVariables(file), store.SaveProcedures(file)}) {
    if (rc == -kErrOutOfMemory) return false;
    if (rc != 0) std::abort();
  }
  bytes = std::move(file.Buffer);
  return true;
}

bool LoadAll(TCvdLanguageVariables& store, TCvdRamFile& file) {
  const bool modules = store.LoadModules(file) == 0;
  const bool variables = modules && store.LoadVariables(file) == 0;
  return variables && store.LoadProcedures(file) == 0;
}

}  // namespace

int FuzzSymbolSections(const uint8_t* data, size_t size) {
  TCvdStack stack;
  TCvdSorter sorter(stack);
  TCvdLanguageVariables store(stack, sorter);
  TCvdRamFile file;
  file.Buffer.assign(reinterpret_cast<const char*>(data), size);
  const bool loaded = LoadAll(store, file);
  if (!store.IsConsistent()) std::abort();
  if (!loaded) return 0;
  std::string first, second;
  if (!SaveAll(store, first)) return 0;
  TCvdLanguageVariables again(stack, sorter);
  TCvdRamFile copy;
  copy.Buffer = first;
  if (!LoadAll(again, copy) || !SaveAll(again, second) || second != first) std::abort();
  return 0;
}

}  // namespace cvd
