// Project files over arbitrary bytes: either a refusal that leaves the
// project as it was, or a model that writes as version 20 and reads back,
// its second writing byte for byte the first.
#include "app/model/project/project_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd::shell;
  const std::vector<uint8_t> bytes(data, data + size);
  const std::string name = "/fuzz/project/p.cvd";
  TLmxProject project;
  const std::string untouched = DumpProject(project);
  try {
    ReadProjectBytes(project, bytes, name);
  } catch (const std::runtime_error&) {
    cvd::fuzz::Check(DumpProject(project) == untouched, "a refused project file changed the project");
    return 0;
  }
  std::vector<uint8_t> written;
  try {
    written = ProjectFileBytes(project);
  } catch (const EProjectFileError&) {
    // A password holding the mask byte is refused on writing, as meant.
    return 0;
  }
  // The first writing settles the paths (made relative, resolved again);
  // from then on a project reads and writes back unchanged.
  TLmxProject again;
  try {
    ReadProjectBytes(again, written, name);
  } catch (const std::runtime_error&) {
    cvd::fuzz::Check(false, "a written project file does not read back");
  }
  cvd::fuzz::Check(again.FamilyCount() == project.FamilyCount(), "a written project lost tables");
  const std::vector<uint8_t> second = ProjectFileBytes(again);
  cvd::fuzz::Check(second == written, "a second writing differs from the first");
  TLmxProject third;
  ReadProjectBytes(third, second, name);
  cvd::fuzz::Check(DumpProject(third) == DumpProject(again), "a written project reads back different");
  return 0;
}
