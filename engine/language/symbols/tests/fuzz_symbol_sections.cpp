// The symbol store's three sections read from arbitrary bytes: no crash, no
// leak, and whatever loads must save, load and save again to the same bytes.
// Shared by the fuzz target and the tests.
#include "engine/language/symbols/tests/fuzz_symbol_sections.h"

#include <cstdlib>

#include "engine/foundation/containers/scratch_stack.h"
#include "engine/foundation/containers/sorter.h"
#include "engine/foundation/files/ram_file.h"
#include "engine/language/symbols/symbol_store.h"

namespace cvd {

namespace {

std::string SaveAll(const TCvdLanguageVariables& store) {
  TCvdRamFile file;
  if (store.SaveModules(file) != 0 || store.SaveVariables(file) != 0 || store.SaveProcedures(file) != 0) {
    std::abort();
  }
  return file.Buffer;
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
  const std::string first = SaveAll(store);
  TCvdLanguageVariables again(stack, sorter);
  TCvdRamFile copy;
  copy.Buffer = first;
  if (!LoadAll(again, copy) || SaveAll(again) != first) std::abort();
  return 0;
}

}  // namespace cvd
