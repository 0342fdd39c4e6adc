// Every module and job of the sample compiles with the module compiler, on
// a session over the sample's own tables, with the global classes
// registered as a program registers them. The project's program module
// calls the frame's script functions as well: the build compiles it against
// the runtime kernel's object model, and the frame's tests run its
// self-test (RuntimeFrameScripts, sample_selftest).
#include <gtest/gtest.h>

#include "engine/foundation/session/session_list.h"
#include "engine/runtime/engine.h"
#include "engine/session/core/local_session.h"
#include "engine/session/database/database.h"
#include "engine/session/database/table_maker.h"
#include "modules/compiler/module_compiler.h"
#include "modules/jobs/job_run.h"
#include "modules/objects/system_classes.h"
#include "modules/runtime/module_runner.h"
#include "platform/os/path.h"
#include "tools/mksample/tests/sample_fixture.h"

namespace cvd::tools {
namespace {

class SampleCompile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(TCvdSystemClasses().Result(), 0); }
  // The folder of the sample the session opens.
  virtual std::string Folder() { return BuiltSample().Folder(); }
  void SetUp() override {
    const std::string folder = Folder();
    auto owned = std::make_unique<TCvdLocalSession>();
    session_ = owned.get();
    handle_ = Sessions().Add(std::move(owned));
    ASSERT_GT(handle_, 0);
    ASSERT_EQ(session_->Open(static_cast<TCvdSessionHandle>(handle_), engine_.Parts()), 0);
    session_->DatabasePath = os::EngineName(folder);
    ASSERT_EQ(OpenDatabase(*session_), 0) << session_->Services().ErrorText();
    for (const TSampleTable& t : SampleTables()) {
      const int16_t table = session_->FindOrOpenTable(t.Name, kTableModeAllRights, "");
      ASSERT_GT(table, 0) << t.Name << ": " << session_->Services().ErrorText();
      tables_[t.Name] = table;
    }
    compiler_ = std::make_unique<TCvdCompiler>(*session_);
    compiler_->SetSearchPaths(os::EngineName(folder) + "\r\n");
  }
  void TearDown() override {
    if (compiler_) {
      EXPECT_TRUE(compiler_->IsConsistent());
    }
    compiler_.reset();
    if (handle_ > 0) Sessions().Remove(handle_);
  }

  std::string Error() const {
    std::string file;
    int line = 0, column = 0;
    const int16_t code = compiler_->GetLastError(file, line, column);
    return "error " + std::to_string(code) + " in " + file + " " + std::to_string(line) + ":" +
           std::to_string(column) + " (" + compiler_->ErrorArgument() + ") " +
           session_->Services().ErrorText();
  }

  // The table whose module the file is: AUFTRAEGE's own, KUNDEN's others.
  uint16_t PrimaryOf(const std::string& file) const {
    return static_cast<uint16_t>(tables_.at(file == "Auftraege.mod" ? "AUFTRAEGE" : "KUNDEN"));
  }

  TCvdEngine engine_;
  TCvdLocalSession* session_ = nullptr;
  int handle_ = 0;
  std::map<std::string, int16_t> tables_;
  std::unique_ptr<TCvdCompiler> compiler_;
};

TEST_F(SampleCompile, EveryModuleCompilesFromItsFileBesideTheProject) {
  EXPECT_TRUE(std::filesystem::exists(BuiltSample().Path(kSampleProgramFile))) << "the build compiles the program";
  for (const std::string& file : SampleModuleFiles()) {
    SCOPED_TRACE(file);
    // The program module, the macros that show their results and the
    // card's module that uses them call the frame's functions
    // (":LmxGlobal"): the build compiles those with the kernel's classes.
    if (file == "Kunden.mod" || file == "Auswertung.mod" || file == "Auftraege.mod" || file == "KundenForm.mod")
      continue;
    const std::string text = FileText(BuiltSample().Path(file));
    ASSERT_FALSE(text.empty());
    compiler_->SetPrimaryRelation(PrimaryOf(file));
    EXPECT_EQ(
        compiler_->CompileDirect(TCvdCompiler::SplitLines(text), BuiltSample().EnginePath(file)), 0)
        << Error();
  }
}

TEST_F(SampleCompile, EveryJobCompilesIntoItsProgramFile) {
  for (const std::string& file : SampleJobFiles()) {
    SCOPED_TRACE(file);
    compiler_->SetPrimaryRelation(static_cast<uint16_t>(tables_.at("KUNDEN")));
    std::string dbj;
    EXPECT_EQ(jobs::CompileJobFile(*compiler_, BuiltSample().EnginePath(file), dbj), 0) << Error();
    EXPECT_FALSE(dbj.empty());
  }
}

// The jobs run to text over the sample's rows: the report with its groups
// in the order of its sortby, a sub-list of each customer's orders and the
// RTF memo as plain text; the form letter a page per customer.
TEST_F(SampleCompile, TheJobsRunToTextOverTheSampleRows) {
  TCvdModuleRunner runner(*compiler_);
  const auto run = [&](const std::string& job, jobs::TJobOutput& output) {
    compiler_->SetPrimaryRelation(static_cast<uint16_t>(tables_.at("KUNDEN")));
    EXPECT_EQ(jobs::CompileJobText(*compiler_, FileText(BuiltSample().Path(job)), job), 0)
        << Error();
    compiler_->SetPrimaryRelation(static_cast<uint16_t>(tables_.at("KUNDEN")));
    output.OutputFile = BuiltSample().Dir.Native(job + ".txt");
    EXPECT_EQ(jobs::PrintJob(*compiler_, runner, {}, output), 0) << Error();
    return FileText(output.OutputFile);
  };
  jobs::TJobOutput report;
  const std::string list = run("Kundenliste.job", report);
  // Every group's header, the first one's too (the job sets GP), in the
  // order of the enumeration, each after the footer of the last.
  const size_t privat = list.find("Kundenliste\r\nKategorie: Privat\r\nAnna M\xFCller, Berlin:");
  ASSERT_NE(privat, std::string::npos) << list;
  const size_t firma = list.find("--\r\nKategorie: Firma\r\n");
  const size_t behoerde = list.find("--\r\nKategorie: Beh\xF6rde\r\n");
  ASSERT_NE(firma, std::string::npos) << list;
  ASSERT_NE(behoerde, std::string::npos);
  EXPECT_LT(firma, behoerde);
  EXPECT_LT(list.find("Anna M\xFCller, Berlin:    2867,81\r\n"), firma) << "Privat comes first";
  EXPECT_LT(privat, firma);
  EXPECT_NE(list.find("Stammkunde mit Rahmenvertrag, Lieferung frei Haus.\r\nAnsprechpartnerin: "
                      "Frau Schulz\r\n"),
            std::string::npos);
  EXPECT_EQ(list.find("rtf1"), std::string::npos);
  // Each customer's orders follow it.
  EXPECT_NE(list.find("2867,81\r\nStammkunde"), std::string::npos) << list.substr(0, 500);
  EXPECT_NE(list.find("Frau Schulz\r\n  Auftrag 1 vom 03.07.2025:    2151,41\r\n  Auftrag 41 vom"),
            std::string::npos)
      << list.substr(0, 400);
  EXPECT_NE(list.find("Ende der Liste"), std::string::npos);

  jobs::TJobOutput letters;
  const std::string text = run("Serienbrief.job", letters);
  EXPECT_EQ(letters.Pages, 40);
  EXPECT_NE(text.find("Ihr Umsatz bei uns betr\xE4gt in diesem Jahr    2867,81 Euro."),
            std::string::npos)
      << text.substr(0, 600);
}

}  // namespace
}  // namespace cvd::tools
