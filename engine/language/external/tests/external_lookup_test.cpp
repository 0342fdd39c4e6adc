// Where libraries are looked for. The suite runs twice: as usual, and with
// the working directory on LD_LIBRARY_PATH (CTest
// ExternalLookupWithWorkingDirectoryOnSearchPath), where the loader itself
// would find a library there.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/testing/temp_directory.h"
#include "engine/language/external/tests/external_fixture.h"
#include "engine/language/objects/user_stack.h"
#include "platform/os/dynamic_library.h"

namespace cvd::test {
namespace {

namespace fs = std::filesystem;
using testing_support::TTempDirectory;

// Checks which file a declared library name leads to and which names must find nothing. Most tests
// use a TCvdExternalCalls of their own: LookupDeclareEcho declares echo_i4 as its only procedure,
// and CallIntegerProcedure then calls procedure 1. Declaring succeeds even when no library can be
// found, so a failed lookup shows only at the call, as -2. The load log and the probe's load
// counter tell which file was taken, or that none was.
void LookupDeclareEcho(TCvdExternalCalls& calls, const std::string& library) {
  ASSERT_EQ(DeclareIntegerProcedure(calls, "echo_i4", library), 1);
}

TEST(ExternalLookup, BareNamesAreFoundInTheBaseDirectoryInThreeForms) {
  TTempDirectory base;
  struct Case {
    const char* File;
    const char* Declared;
  };
  // "alpha" needs both the prefix and the suffix, "beta" only the suffix, and "gamma.bin" is the
  // file name itself. The last case also turns the engine's backslash into a directory step.
  const Case cases[] = {{"libalpha.so", "alpha"}, {"beta.so", "beta"}, {"gamma.bin", "gamma.bin"},
                        {"sub/delta.so", "sub\\delta.so"}};
  fs::create_directory(base.Native("sub"));
  for (const Case& c : cases) fs::copy_file(ProbeLibraryPath(), base.Native(c.File));
  for (const Case& c : cases) {
    // A new object per case, because CallIntegerProcedure always calls id 1.
    TCvdExternalCalls calls;
    calls.SetBasePath(base.EngineName());
    std::vector<std::string> logged;
    calls.SetLoadLog([&](const std::string& path) { logged.push_back(path); });
    LookupDeclareEcho(calls, c.Declared);
    int64_t result = 0;
    EXPECT_EQ(CallIntegerProcedure(calls, 6, result), 0) << c.Declared;
    EXPECT_EQ(result, 6);
    EXPECT_EQ(logged, std::vector<std::string>{base.Native(c.File)}) << c.Declared;
  }
}

TEST(ExternalLookup, AnAbsoluteNameIsTakenAsItIs) {
  TCvdExternalCalls calls;
  std::vector<std::string> logged;
  calls.SetLoadLog([&](const std::string& path) { logged.push_back(path); });
  LookupDeclareEcho(calls, os::EngineName(ProbeLibraryPath()));
  int64_t result = 0;
  EXPECT_EQ(CallIntegerProcedure(calls, -3, result), 0);
  EXPECT_EQ(result, -3);
  // The log holds native paths, although the library was declared by its engine name.
  EXPECT_EQ(logged, std::vector<std::string>{ProbeLibraryPath()});
  // Loaded once however often it is called.
  EXPECT_EQ(CallIntegerProcedure(calls, 4, result), 0);
  EXPECT_EQ(logged.size(), 1u);
}

TEST(ExternalLookup, TheWorkingDirectoryIsNeverSearched) {
  TTempDirectory cwd;
  TTempDirectory base;
  for (const char* file : {"libcwdonly.so", "cwdonly", "cwdonly.so"}) {
    fs::copy_file(ProbeLibraryPath(), cwd.Native(file));
  }
  // Destroyed before the two temporary directories, so the process has left cwd by the time that
  // directory is cleaned up.
  TWorkingDirectory inside(cwd.Native());
  // The counter lives in the process environment and other tests raise it too, so only the
  // difference counts.
  const int loads = ProbeLoads();
  for (const char* declared : {"cwdonly", "libcwdonly.so", "cwdonly.so", ".\\libcwdonly.so",
                               "./libcwdonly.so"}) {
    // Neither a missing base path nor a base directory without the file may lead back to the
    // working directory.
    for (const bool withBase : {false, true}) {
      TCvdExternalCalls calls;
      if (withBase) calls.SetBasePath(base.EngineName());
      LookupDeclareEcho(calls, declared);
      int64_t result = 0;
      EXPECT_EQ(CallIntegerProcedure(calls, 1, result), -2) << declared << " " << withBase;
    }
  }
  // Not even loaded for a moment: its start-up code never ran.
  EXPECT_EQ(ProbeLoads(), loads);
}

TEST(ExternalLookup, TheLoadersSearchFindsSystemLibraries) {
  auto library = os::TDynamicLibrary::LoadFromSystemSearch("libm.so.6");
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->Path().front(), '/');
  EXPECT_NE(library->Symbol("cos"), nullptr);
  // A name with a directory part and an empty name are both refused; only bare names go to the
  // loader's search.
  EXPECT_EQ(os::TDynamicLibrary::LoadFromSystemSearch("/usr/lib/libm.so.6"), nullptr);
  EXPECT_EQ(os::TDynamicLibrary::LoadFromSystemSearch(""), nullptr);

  // Declared by its bare name, a system library's procedure is called.
  TCvdExternalCalls calls;
  TMemberAttributes a;
  a.Name = "cos";
  // Entry 0 is the result, entry 1 the parameter. With no kinds given both travel as the default
  // of mtFloat, the double that cos takes.
  a.Signature.resize(2);
  a.Signature[0].Type = mtFloat;
  a.Signature[1].Type = mtFloat;
  ASSERT_EQ(calls.AddFunction(a, "libm.so.6", {}), 1);
  TUserStackBuilder stack;
  stack.Init();
  // The first entry receives the result; the argument is the third one pushed. The cosine of 0 is
  // exactly 1.
  stack.PushReal(0);
  stack.PushInteger(0);
  stack.PushReal(0);
  ASSERT_EQ(calls.CallFunction(1, stack.Stack()), 0);
  EXPECT_EQ(stack.Stack().Entries[0].Real, 1.0);
}

TEST_F(ExternalTest, TheSessionLooksInTheDatabaseDirectoryAndLogsEachLoad) {
  TTempDirectory database;
  TTempDirectory temp;
  fs::copy_file(ProbeLibraryPath(), database.Native("libsessionprobe.so"));
  services_->SetDatabaseDirectory(database.EngineName());
  services_->SetTempPath(temp.EngineName());
  ASSERT_EQ(services_->SetLogLevel(1), 0);
  // The base path is taken from the database directory here, so that directory has to be set
  // before.
  AttachExternalCalls(*services_);
  EXPECT_EQ(calls.BasePath(), database.EngineName() + "\\");
  ASSERT_EQ(Declare("echo_i4", {mtInteger}, {{mtInteger}}, "sessionprobe"), 1);
  EXPECT_EQ(Value(u"echo_i4(12)").AsInteger(), 12);
  ASSERT_EQ(services_->SetLogLevel(0), 0);
  std::ifstream log(os::NativePath(services_->LogFileName(1)));
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find(database.Native("libsessionprobe.so")), std::string::npos) << text.str();
}

}  // namespace
}  // namespace cvd::test
