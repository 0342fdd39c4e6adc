// The compiled program of the sample: every module of the project with the
// table whose element it is, compiled through the module API's project
// compile into the file opening the project loads.
#include <utility>
#include <vector>

#include "data/components/database.h"
#include "modules/scripting/scripting.h"
#include "platform/os/path.h"
#include "tools/mksample/sample_internal.h"

namespace cvd::tools {

void BuildSampleProgram(const std::string& outDir) {
  // In the order the project names them: KUNDEN's program module first.
  static const std::vector<std::pair<const char*, const char*>> parts = {
      {"KUNDEN", "Kunden.mod"},     {"KUNDEN", "KundenForm.mod"}, {"KUNDEN", "Werkzeug.mod"},
      {"KUNDEN", "Zaehler.mod"},    {"KUNDEN", "Auswertung.mod"}, {"AUFTRAEGE", "Auftraege.mod"},
  };
  data::TCvdDatabase database;
  database.SetDatabaseName("BeispielProgramm");
  database.SetLocation(os::EngineName(outDir));
  database.Open();
  scripting::TCvdMelloScripting scripting;
  scripting.DatabaseName = database.DatabaseName();
  scripting.SearchPaths = os::EngineName(outDir);
  scripting.Open();
  for (const auto& [table, file] : parts) scripting.AddProgramPart(table, "", os::EngineName(outDir + "/" + file));
  try {
    scripting.CompileProgram(os::EngineName(outDir + "/" + kSampleProgramFile));
  } catch (const std::exception& e) {
    scripting.Close();
    throw ESampleError(std::string("Das Programm l\xE4sst sich nicht \xFC" "bersetzen: ") + e.what());
  }
  scripting.Close();
}

}  // namespace cvd::tools
