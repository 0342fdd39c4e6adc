// Two applications with modules in one process, each with its own hooks:
// a job run on a session of either goes through the job runner and the
// print routines of the application whose engine the session was opened
// on, whichever application the handle API holds at the time.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data/components/testing/components_testing.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/session/api/cvd_eng.h"
#include "modules/application/module_application.h"

namespace cvd {
namespace {

// A session of the handle API on a fresh database with one table, and a
// cursor on it; opened on the engine the API holds when made.
struct TOpenCursor {
  testing_support::TTempDirectory Dir;
  int16_t Session = 0;
  int16_t Cursor = 0;

  TOpenCursor() {
    Session = CvdEng::OpenSession(Dir.EngineName().c_str());
    EXPECT_GT(Session, 0);
    EXPECT_EQ(CvdEng::CreateDatabase(Session, 0, Dir.EngineName().c_str(), 1, 1, u""), 0);
    EXPECT_EQ(CvdEng::OpenDatabase(Session, Dir.EngineName().c_str(), u"", u"", 0, 0), 0);
    EXPECT_EQ(data::testing::CreateTable(Session, {"T", 5, {data::testing::Column("Nr", ctLongInt)}, {}}), 0);
    const int16_t table = CvdEng::OpenTable(Session, u"T", u"", 0x0F, 0, 0);
    EXPECT_GT(table, 0);
    Cursor = CvdEng::OpenCursor(table, "T");
    EXPECT_GT(Cursor, 0);
  }
  ~TOpenCursor() {
    (void)CvdModuleApi::FreeCompiler(Session);
    (void)CvdEng::CloseSession(Session);
  }
};

// Records what a job of the application saw: its runner's name and the
// text its print routine drew.
void Instrument(TCvdModuleApplication& app, const std::string& name, std::string& log) {
  app.ModuleHost().PrintHooks.Update([&log](printout::TPrintHooks& h) {
    h.TextOut = [&log](int, int, std::u16string_view text) { log += std::string(text.begin(), text.end()); };
  });
  app.ModuleHost().JobRunner = [&log, name](const TCvdJobRequest& request) -> int16_t {
    log += name + ":" + std::string(request.JobFile) + ":";
    request.Hooks->TextOut(0, 0, u"drawn");
    return 0;
  };
}

TEST(ModuleApplication, TwoApplicationsInOneProcessRunJobsThroughTheirOwnHooks) {
  auto a = std::make_unique<TCvdModuleApplication>();
  auto b = std::make_unique<TCvdModuleApplication>();
  EXPECT_EQ(a->SystemClassesResult(), 0);
  EXPECT_EQ(b->SystemClassesResult(), 0);
  std::string logA, logB;
  Instrument(*a, "a", logA);
  Instrument(*b, "b", logB);

  a->MakeCurrent();
  auto onA = std::make_unique<TOpenCursor>();
  b->MakeCurrent();
  auto onB = std::make_unique<TOpenCursor>();

  // B holds the handle API now; A's session still finds A's hooks.
  EXPECT_EQ(CvdModuleApi::RunJob(onA->Cursor, "eins.job", "", false, false, false), 0);
  EXPECT_EQ(CvdModuleApi::RunJob(onB->Cursor, "zwei.job", "", false, false, false), 0);
  EXPECT_EQ(logA, "a:eins.job:drawn");
  EXPECT_EQ(logB, "b:zwei.job:drawn");
  // A compiler belongs to its session's application.
  EXPECT_NE(CvdModuleApi::GetCompiler(onA->Session), nullptr);

  // A's sessions go before A; B stays whole.
  onA.reset();
  a.reset();
  logB.clear();
  EXPECT_EQ(CvdModuleApi::RunJob(onB->Cursor, "drei.job", "", false, false, false), 0);
  EXPECT_EQ(logB, "b:drei.job:drawn");
  onB.reset();
}

TEST(ModuleApplication, AnEngineWithoutModulesHasNoCompilers) {
  TCvdApplication plain;
  testing_support::TTempDirectory dir;
  const int16_t session = CvdEng::OpenSession(dir.EngineName().c_str());
  ASSERT_GT(session, 0);
  ASSERT_EQ(CvdEng::CreateDatabase(session, 0, dir.EngineName().c_str(), 1, 1, u""), 0);
  ASSERT_EQ(CvdEng::OpenDatabase(session, dir.EngineName().c_str(), u"", u"", 0, 0), 0);
  EXPECT_EQ(CvdModuleApi::GetCompiler(session), nullptr);
  EXPECT_EQ(CvdModuleApi::SetSearchPaths(session, ""), kApiInvalidSession);
}

}  // namespace
}  // namespace cvd
