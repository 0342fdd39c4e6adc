// The order of the sample's build: a fresh folder, the database with its
// tables, the forms, the module and job texts, the project file that names
// them all, and last the program, compiled by opening that project.
#include "tools/mksample/sample_builder.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/model/project/project.h"
#include "app/model/project/project_file.h"
#include "data/application/application.h"
#include "data/components/database.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"
#include "tools/mksample/sample_internal.h"

namespace cvd::tools {
namespace {

namespace fs = std::filesystem;
using namespace cvd::shell;

// Empties OutDir, refusing a folder that holds anything but a sample.
void FreshFolder(const std::string& outDir) {
  std::error_code ec;
  if (fs::exists(outDir, ec)) {
    // A plain file under this name counts as not empty. No project file can lie beneath it, so it
    // is refused below rather than deleted.
    const bool empty = fs::is_directory(outDir, ec) && fs::is_empty(outDir, ec);
    if (!empty && !fs::exists(fs::path(outDir) / kSampleProjectFile, ec)) {
      throw ESampleError("Der Ordner " + outDir +
                         " ist nicht leer und enth\xE4lt kein Beispielprojekt.");
    }
    // This removes the folder itself along with its contents, which is why it is created again
    // below. The error code carries a failure, so that it is raised as an ESampleError and not as
    // a filesystem exception.
    fs::remove_all(outDir, ec);
    if (ec)
      throw ESampleError("Der Ordner " + outDir + " l\xE4sst sich nicht leeren: " + ec.message());
  }
  // Missing parent folders are made as well.
  fs::create_directories(outDir, ec);
  if (ec)
    throw ESampleError("Der Ordner " + outDir + " l\xE4sst sich nicht anlegen: " + ec.message());
}

// A module or job text: UTF-8 in the sources, Windows-1252 beside the
// project, as the compiler reads it.
void CopyText(const std::string& sourceDir, const std::string& outDir, const std::string& name) {
  // Binary mode on both sides keeps the line ends as they are in the source; only the character
  // encoding changes.
  std::ifstream in(sourceDir + "/" + name, std::ios::binary);
  if (!in) throw ESampleError("Quelltext fehlt: " + sourceDir + "/" + name);
  const std::string utf8{std::istreambuf_iterator<char>(in), {}};
  std::ofstream out(outDir + "/" + name, std::ios::binary | std::ios::trunc);
  out << os::Utf8ToAnsi(utf8);
  out.close();
  if (!out) throw ESampleError("Datei l\xE4sst sich nicht schreiben: " + outDir + "/" + name);
}

// Creates an element of the given kind, hands its ownership to the family and returns a reference
// for further settings. The cast back from the family's element type holds because the object was
// made as a TElement just above.
template <class TElement>
TElement& AddElement(TLmxProjectFamily& family, const std::string& name, const std::string& file) {
  auto element = std::make_unique<TElement>();
  element->Name = name;
  element->FileName = file;
  return static_cast<TElement&>(*family.AddElement(std::move(element)));
}

// Adds a family for one table, with its data file in the output folder: KUNDEN in "out" gives
// "out/KUNDEN.dat".
TLmxProjectFamily& AddTable(TLmxProject& project, const std::string& name, const std::string& dir) {
  TLmxProjectFamily& family = *project.AddFamily();
  family.Name = name;
  family.FileName = dir + "/" + name + ".dat";
  family.Position = tpProject;
  family.Flags = kAllTableRights;
  return family;
}

// Puts the whole project together in memory and writes it in one call at the end. The files it
// names are not opened here; BuildSample has made them by then.
void WriteProject(const std::string& outDir) {
  TLmxProject project;
  project.Name = "Beispiel";
  project.FileName = outDir + "/" + kSampleProjectFile;
  project.Copyright = "(c) Beispiel GmbH";
  project.Edition = "Beispiel";
  project.Authors = "CorvoDB";
  project.Description = "Kunden, Artikel und Auftr\xE4ge: das Beispielprojekt.";
  project.Database().Name = "Beispiel";
  project.SetDatabaseLocation(outDir + "/");
  // The detail side first, then the master: each order to its customer.
  project.LinkDefinitions = "$AUFTRAEGE[KdNr]=$KUNDEN[Nr]\r\n";

  // A table's first module is its program module: KUNDEN's holds the
  // project's procedures (OnOpenProject, OnCloseProject, Selbsttest).
  TLmxProjectFamily& kunden = AddTable(project, "KUNDEN", outDir);
  AddElement<TLmxProjectModule>(kunden, "Kunden", outDir + "/Kunden.mod");
  TLmxProjectForm& card =
      AddElement<TLmxProjectForm>(kunden, "Kunden", outDir + "/" + kCardFormFile);
  // The form's module hangs on the form and is no element of the family, yet its text must be in
  // SampleModuleFiles to be copied.
  card.Module().Name = "KundenForm";
  card.Module().FileName = outDir + "/KundenForm.mod";
  AddElement<TLmxProjectJob>(kunden, "Serienbrief", outDir + "/Serienbrief.job");
  AddElement<TLmxProjectJob>(kunden, "Kundenliste", outDir + "/Kundenliste.job");
  // These follow Kunden.mod so that it stays the table's first module.
  for (const char* shared : {"Werkzeug", "Zaehler", "Auswertung"}) {
    AddElement<TLmxProjectModule>(kunden, shared, outDir + "/" + shared + ".mod");
  }
  AddElement<TLmxProjectReport>(kunden, "Kundenliste", outDir + "/" + kSampleReportFile);
  AddElement<TLmxProjectReport>(kunden, "Orte", outDir + "/" + kSampleLegacyReportFile);

  TLmxProjectFamily& auftraege = AddTable(project, "AUFTRAEGE", outDir);
  AddElement<TLmxProjectModule>(auftraege, "Auftraege", outDir + "/Auftraege.mod");
  AddElement<TLmxProjectForm>(auftraege, "Auftraege", outDir + "/" + kListFormFile);
  // The last two tables have no forms, modules or jobs. Positionen.rel gets no family at all,
  // although SampleTables lists it.
  AddTable(project, "ARTIKEL", outDir);
  AddTable(project, "STICHWORTE", outDir);
  WriteProjectFile(project, project.FileName);
}

}  // namespace

const std::vector<TSampleTable>& SampleTables() {
  // Built on the first call and kept until the program ends, so callers may hold the reference;
  // the lists below work the same way.
  static const std::vector<TSampleTable> tables = {
      {"KUNDEN", "kunden.csv", 40},
      {"STICHWORTE", nullptr, 0},
      {"ARTIKEL", "artikel.csv", 30},
      {"AUFTRAEGE", "auftraege.csv", 80},
      // The pairs of AUFTRAEGE's Relation column: order and article.
      {"Positionen.rel", "positionen.csv", 40},
  };
  return tables;
}

// Kept in step with WriteProject by hand: a module named there but not listed here would never be
// copied to the output folder.
const std::vector<std::string>& SampleModuleFiles() {
  static const std::vector<std::string> files = {"Kunden.mod",  "KundenForm.mod", "Werkzeug.mod",
                                                 "Zaehler.mod", "Auswertung.mod", "Auftraege.mod"};
  return files;
}

const std::vector<std::string>& SampleJobFiles() {
  static const std::vector<std::string> files = {"Serienbrief.job", "Kundenliste.job"};
  return files;
}

const std::vector<std::string>& SampleIncludeFiles() {
  // Copied like the modules, but WriteProject does not name it.
  static const std::vector<std::string> files = {"Konstanten.mod"};
  return files;
}

// Runs the steps in the order their results are needed: WriteProject names the forms, texts and
// reports made before it, and BuildSampleProgram needs the finished project file.
void BuildSample(TCvdApplication& application, const std::string& sourceDir,
                 const std::string& outDir) {
  application.MakeCurrent();
  // Stands outside the try block because it already reports its failures as ESampleError.
  FreshFolder(outDir);
  try {
    {
      // The inner block ends the database object's life once the tables are filled, before the
      // forms, the project and the program are made.
      data::TCvdDatabase database;
      database.SetDatabaseName("Beispiel");
      database.SetLocation(os::EngineName(outDir));
      database.SystemCatalog = true;
      database.CreateDatabase();
      database.Open();
      BuildSampleTables(database, sourceDir, outDir);
    }
    BuildSampleForms(outDir);
    // Three lists of six, two and one names, so nine texts are copied.
    for (const auto* list : {&SampleModuleFiles(), &SampleJobFiles(), &SampleIncludeFiles()}) {
      for (const std::string& file : *list) CopyText(sourceDir, outDir, file);
    }
    BuildSampleReports(outDir);
    BuildSampleLegacyReport(outDir);
    WriteProject(outDir);
    BuildSampleProgram(outDir);
  } catch (const ESampleError&) {
    // Passes on unchanged; without this handler the one below would catch it too, as ESampleError
    // is itself a std::exception.
    throw;
  } catch (const std::exception& e) {
    // Other standard exceptions keep their message but change their type, so a caller can handle a
    // failed step by catching ESampleError alone.
    throw ESampleError(e.what());
  }
}

}  // namespace cvd::tools
