// Compiled program files: the round trip, the byte-identical second save,
// the refusals of a wrong version and of damaged bytes with the previous
// program still running, and a save that fails before its rename.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/foundation/files/ram_file.h"
#include "engine/language/external/external_calls.h"
#include "engine/language/io/mello_file.h"
#include "engine/language/runtime/runtime_language.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/io/session_texts.h"
#include "modules/testing/module_fixture.h"
#include "modules/runtime/module_runner.h"
#include "modules/runtime/program_file.h"
#include "platform/os/file.h"
#include "platform/os/os_error.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

class ProgramFile : public TModuleCompilerFixture {
 protected:
  void SetUp() override {
    TModuleCompilerFixture::SetUp();
    runner_ = std::make_unique<TCvdModuleRunner>(*compiler_);
    compiler_->DebugInfo = true;
    ASSERT_EQ(Compile("const Base = 7;\n"
                      "var counter = 0\n"
                      "procedure Scale(a: Integer; b: Integer): Integer\n"
                      " var c = a * b + Base\n"
                      " try\n"
                      "  counter := counter + 1\n"
                      " except\n"
                      "  c := 0\n"
                      " end\n"
                      " return c\n"
                      "endproc\n"),
              0);
    TCvdVariant result;
    ASSERT_EQ(runner_->Run(result), 0);
  }
  void TearDown() override {
    runner_.reset();
    TModuleCompilerFixture::TearDown();
  }
  std::string Call(std::string_view text) {
    TCvdVariant result;
    const int16_t rc = runner_->CallByText(text, result);
    if (rc != 0) return "error " + std::to_string(rc);
    return result.ValueType() == mtInteger ? std::to_string(result.AsInteger()) : "<other>";
  }
  std::string Name(const char* file) const { return dir_.EngineName() + "\\" + file; }
  std::string Bytes(const char* file) const {
    std::ifstream in(dir_.Native(file), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::unique_ptr<TCvdModuleRunner> runner_;
};

TEST_F(ProgramFile, ALoadedProgramRunsAsTheCompiledOneAndSavesToTheSameBytes) {
  ASSERT_EQ(Call("Scale(3, 4)"), "19");
  ASSERT_EQ(SaveProgram(*compiler_, Name("prog.prg")), 0);
  const std::string first = Bytes("prog.prg");
  EXPECT_EQ(static_cast<uint8_t>(first[0]), kProgramFileVersion);
  EXPECT_EQ(first[1], '\x01');

  compiler_->Reset();
  EXPECT_EQ(Call("Scale(3, 4)").substr(0, 5), "error");
  ASSERT_EQ(LoadProgram(*compiler_, Name("prog.prg")), 0) << compiler_->ErrorArgument();
  EXPECT_TRUE(compiler_->DebugInfo);
  EXPECT_EQ(Call("Scale(3, 4)"), "19");
  EXPECT_EQ(Call("Scale(-1, 2)"), "5");
  ASSERT_EQ(SaveProgram(*compiler_, Name("again.prg")), 0);
  EXPECT_EQ(Bytes("again.prg"), first);
}

TEST_F(ProgramFile, AWrongVersionOrDamagedBytesLeaveThePreviousProgramRunning) {
  std::string good;
  ASSERT_EQ(ProgramBytes(*compiler_, good), 0);
  std::string old = good;
  old[0] = 32;
  EXPECT_EQ(LoadProgramBytes(*compiler_, old, "old.prg"), kErrWrongVersion);
  EXPECT_EQ(Call("Scale(1, 1)"), "8");

  // Every cut of the file, and a change of each of a spread of bytes,
  // is refused or loads; a refused one leaves the program as it was.
  int refused = 0;
  for (size_t n = 0; n < good.size(); n += 1 + n / 16) {
    EXPECT_EQ(LoadProgramBytes(*compiler_, std::string_view(good).substr(0, n), "cut.prg"), kErrReadFailed) << n;
    ++refused;
  }
  for (size_t i = 2; i < good.size(); i += 1 + i / 8) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x5A);
    if (LoadProgramBytes(*compiler_, bad, "bad.prg") != 0) {
      ++refused;
      EXPECT_EQ(Call("Scale(1, 1)"), "8") << i;
    } else {
      ASSERT_EQ(LoadProgramBytes(*compiler_, good, "good.prg"), 0);
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_EQ(LoadProgram(*compiler_, Name("missing.prg")), kErrReadFailed);
  EXPECT_EQ(compiler_->ErrorArgument(), Name("missing.prg"));
  EXPECT_EQ(Call("Scale(1, 1)"), "8");
}

// A load that fails after it has set the program below aside (here its
// library procedures cannot be set aside) puts everything back: the program
// runs on, no program is counted as loaded, and nothing stays on the stack.
TEST_F(ProgramFile, ALoadThatFailsInTheMiddleLeavesTheProgramBelowAsItWas) {
  std::string good;
  ASSERT_EQ(ProgramBytes(*compiler_, good), 0);
  TCvdExternalCalls* external = RuntimeExternalCallsOf(session_->Services());
  ASSERT_NE(external, nullptr);
  TMemberAttributes procedure;
  procedure.Name = std::string(0x10000, 'L');  // longer than a saved name may be
  procedure.Signature = {{"", mtInteger}};
  ASSERT_EQ(external->AddFunction(procedure, "", {}), 1);
  const size_t blocks = session_->Services().Stack().BlockCount();
  const uint16_t modules = compiler_->Variables().ModuleCount();
  EXPECT_EQ(Call("Scale(1, 1)"), "8");

  EXPECT_NE(LoadProgramBytes(*compiler_, good, "good.prg"), 0);
  EXPECT_EQ(compiler_->ErrorArgument(), "good.prg");
  EXPECT_TRUE(compiler_->LoadedPrograms.empty());
  EXPECT_EQ(session_->Services().Stack().BlockCount(), blocks);
  EXPECT_EQ(compiler_->Variables().ModuleCount(), modules);
  EXPECT_EQ(external->FunctionCount(), 1);
  EXPECT_EQ(Call("Scale(1, 1)"), "8");
  TCvdVariant counter;
  uint16_t level = 0;
  ASSERT_EQ(compiler_->Variables().EvaluateVariable(compiler_->Variables().FindVariable("counter"), 3, counter, level), 0);
  EXPECT_EQ(counter.AsInteger(), 2);
  EXPECT_EQ(UnloadProgram(*compiler_), 0);  // nothing loaded: nothing to put back
  EXPECT_EQ(Call("Scale(1, 1)"), "8");
}

TEST_F(ProgramFile, LoadsNestAndEachUnloadPutsBackTheProgramBelowIt) {
  ASSERT_EQ(SaveProgram(*compiler_, Name("a.prg")), 0);
  ASSERT_EQ(Compile("procedure Scale(a: Integer; b: Integer): Integer\n return a + b\nendproc\n"), 0);
  ASSERT_EQ(SaveProgram(*compiler_, Name("b.prg")), 0);
  ASSERT_EQ(Compile("var kept = 41\n"
                    "procedure Scale(a: Integer; b: Integer): Integer\n return a - b + kept\nendproc\n"),
            0);
  TCvdVariant ran;
  ASSERT_EQ(runner_->Run(ran), 0);
  ASSERT_EQ(Call("Scale(3, 4)"), "40");

  const int freeBefore = LanguageTexts(compiler_->Services()).Files.FreeHandleCount();
  ASSERT_EQ(LoadProgram(*compiler_, Name("a.prg")), 0);
  EXPECT_EQ(Call("Scale(3, 4)"), "19");
  // A script of the loaded program opens a file; it stays open while a
  // loaded program is left.
  ASSERT_GT(LanguageTexts(compiler_->Services()).Files.OpenFile(Name("script.txt"), kFileRewrite, 0), 0);
  ASSERT_EQ(LoadProgram(*compiler_, Name("b.prg")), 0);
  EXPECT_EQ(Call("Scale(3, 4)"), "7");
  EXPECT_EQ(compiler_->LoadedPrograms.size(), 2U);

  // A load that fails leaves the program on top running and the stack as
  // it was.
  std::string old = Bytes("a.prg");
  old[0] = 32;
  EXPECT_EQ(LoadProgramBytes(*compiler_, old, "old.prg"), kErrWrongVersion);
  EXPECT_EQ(Call("Scale(3, 4)"), "7");
  EXPECT_EQ(compiler_->LoadedPrograms.size(), 2U);

  EXPECT_EQ(UnloadProgram(*compiler_), 0);
  EXPECT_EQ(Call("Scale(3, 4)"), "19");
  EXPECT_EQ(LanguageTexts(compiler_->Services()).Files.FreeHandleCount(), freeBefore - 1);
  EXPECT_EQ(UnloadProgram(*compiler_), 0);
  EXPECT_EQ(Call("Scale(3, 4)"), "40");
  EXPECT_EQ(LanguageTexts(compiler_->Services()).Files.FreeHandleCount(), freeBefore);
  EXPECT_TRUE(compiler_->Variables().IsConsistent());
  // With nothing loaded an unload changes nothing.
  EXPECT_EQ(UnloadProgram(*compiler_), 0);
  EXPECT_EQ(Call("Scale(5, 1)"), "45");
}

bool FailBeforeRename(os::TReplaceStep step) { return step == os::TReplaceStep::Rename; }

TEST_F(ProgramFile, ASaveThatFailsBeforeItsRenameLeavesTheOldFileByteForByte) {
  ASSERT_EQ(SaveProgram(*compiler_, Name("prog.prg")), 0);
  const std::string before = Bytes("prog.prg");
  ASSERT_EQ(Compile("procedure Other\nendproc\n"), 0);
  const os::TReplaceFaultHook previous = os::SetReplaceFaultHook(FailBeforeRename);
  const int16_t rc = SaveProgram(*compiler_, Name("prog.prg"));
  os::SetReplaceFaultHook(previous);
  EXPECT_EQ(rc, kErrWriteFailed);
  EXPECT_EQ(Bytes("prog.prg"), before);
}

}  // namespace
}  // namespace cvd::test
