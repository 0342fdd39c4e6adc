// Compiled program files: the writer, the loader with its two passes (a
// scratch pass that checks everything, then the pass into the session),
// and the program stack that loads and unloads nest on.
#include "engine/language/runtime/runtime_language.h"
#include "modules/runtime/program_file.h"

#include <string>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/ram_file.h"
#include "engine/foundation/session/services.h"
#include "engine/language/external/external_calls.h"
#include "engine/language/io/mello_file.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/session/core/local_session.h"
#include "engine/language/io/session_texts.h"
#include "modules/compiler/module_compiler.h"
#include "modules/compiler/statement_code.h"

namespace cvd {

namespace {

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A program file's contents, read into stores of its own.
struct TLoadedProgram {
  bool DebugInfo = false;
  std::string Code;  // up to the last opcode; the padding is dropped
  int32_t Capacity = 0;
};

// Reads the sections of Bytes into Variables and External, and the code
// into Program: 0 or the positive error.
int16_t ReadProgram(std::string_view bytes, std::string_view fileName, TCvdLanguageVariables& variables,
                    TCvdExternalCalls* external, TLoadedProgram& program) {
  TCvdRamFile file;
  file.FileName = fileName;
  file.Buffer.assign(bytes);
  file.Loaded = true;
  uint8_t head[2] = {};
  if (!RamFileRead(file, head, 2)) return kErrReadFailed;
  if (head[0] != kProgramFileVersion) return kErrWrongVersion;
  if (head[1] > 1) return kErrReadFailed;
  program.DebugInfo = head[1] == 1;
  if (variables.LoadModules(file) != 0 || variables.LoadVariables(file) != 0 ||
      variables.LoadProcedures(file) != 0) {
    return kErrReadFailed;
  }
  if (external != nullptr && external->LoadFromStream(file) != 0) return kErrReadFailed;
  uint8_t size[4] = {};
  if (!RamFileRead(file, size, 4)) return kErrReadFailed;
  const uint32_t capacity = static_cast<uint32_t>(size[0]) | static_cast<uint32_t>(size[1]) << 8 |
                            static_cast<uint32_t>(size[2]) << 16 | static_cast<uint32_t>(size[3]) << 24;
  // The capacity is checked against what is there before anything is taken.
  const size_t left = file.Buffer.size() - file.Position;
  if (capacity != left || capacity > static_cast<uint32_t>(kMaxStatementCode) ||
      capacity % kCapacityStep != 0) {
    return kErrReadFailed;
  }
  std::string_view code = std::string_view(file.Buffer).substr(file.Position);
  while (!code.empty() && code.back() == '\0') code.remove_suffix(1);
  // Every compiled text ends with its end opcode, so the last byte that is
  // not padding is one.
  if (!code.empty() && code.back() != static_cast<char>(TCvdStatementOp::kEnd)) return kErrReadFailed;
  std::string starts;
  if (!VerifyStatementCode(code, &starts)) return kErrReadFailed;
  for (uint16_t p = 1; p <= variables.ProcedureCount(); ++p) {
    const uint32_t at = variables.GetProcedure(p)->CodePosition;
    if (at < 1 || at > code.size() || starts[at - 1] == 0) return kErrReadFailed;
  }
  program.Code.assign(code);
  program.Capacity = static_cast<int32_t>(capacity);
  return 0;
}

// The program below a load set aside while the load reads the new one: its
// classes, symbol tables and library procedures come back when the scope
// ends, on every path, unless Keep leaves them aside for the UnloadProgram
// that matches the load.
class TBelowAside {
 public:
  TBelowAside(TCvdCompiler& compiler, TCvdExternalCalls* external)
      : classes_(compiler), aside_(compiler.Variables(), external, compiler.Services().Stack()) {}
  int16_t ExternalError() const noexcept { return aside_.ExternalError(); }
  void Keep() noexcept {
    classes_.Keep();
    aside_.Keep();
  }

 private:
  class TClassesAside {
   public:
    explicit TClassesAside(TCvdCompiler& compiler) : compiler_(compiler) { compiler_.UnregisterClasses(); }
    ~TClassesAside() {
      if (!kept_) compiler_.RegisterClasses();
    }
    TClassesAside(const TClassesAside&) = delete;
    TClassesAside& operator=(const TClassesAside&) = delete;
    void Keep() noexcept { kept_ = true; }

   private:
    TCvdCompiler& compiler_;
    bool kept_ = false;
  };

  // Made first and ended last, as the classes name the tables' modules.
  TClassesAside classes_;
  TCvdProgramAsideScope aside_;
};

}  // namespace

int16_t ProgramBytes(TCvdCompiler& compiler, std::string& bytes) {
  TCvdLanguageVariables& variables = compiler.Variables();
  TCvdRamFile file;
  RamFileCreate(file, "");
  const uint8_t head[2] = {kProgramFileVersion, static_cast<uint8_t>(compiler.DebugInfo ? 1 : 0)};
  RamFileWrite(file, head, 2);
  int16_t rc = variables.SaveModules(file);
  if (rc == 0) rc = variables.SaveVariables(file);
  if (rc == 0) rc = variables.SaveProcedures(file);
  if (rc == 0) {
    if (TCvdExternalCalls* external = RuntimeExternalCallsOf(compiler.Services())) {
      rc = external->SaveToStream(file);
    }
  }
  if (rc != 0) return static_cast<int16_t>(-rc);
  if (file.Result != 0) return kErrWriteFailed;
  bytes = std::move(file.Buffer);
  const TCvdCodeBuffer& code = compiler.Code();
  PutU32(bytes, static_cast<uint32_t>(code.Capacity()));
  bytes.append(code.Bytes());
  bytes.append(static_cast<size_t>(code.Capacity()) - code.Bytes().size(), '\0');
  if (static_cast<int64_t>(bytes.size()) > kMaxRamFileSize) return kErrOutOfMemory;
  return 0;
}

int16_t SaveProgram(TCvdCompiler& compiler, std::string_view fileName) {
  std::string bytes;
  if (const int16_t rc = ProgramBytes(compiler, bytes); rc != 0) {
    compiler.SetError(rc, fileName);
    return rc;
  }
  if (WriteWholeFile(fileName, bytes) != 0) {
    compiler.SetError(kErrWriteFailed, fileName);
    return kErrWriteFailed;
  }
  return 0;
}

int16_t LoadProgramBytes(TCvdCompiler& compiler, std::string_view bytes, std::string_view fileName) {
  TCvdServices& services = compiler.Services();
  int16_t rc = 0;
  {
    TCvdLanguageVariables scratch(services.Stack(), services.Sorter());
    TCvdExternalCalls scratchExternal;
    TLoadedProgram program;
    rc = ReadProgram(bytes, fileName, scratch, &scratchExternal, program);
  }
  if (rc != 0) {
    compiler.SetError(rc, fileName);
    return rc;
  }
  // Checked: the program below is set aside and the same bytes go into the
  // session's own store.
  TCvdLocalSession& session = compiler.Session();
  TCvdLanguageVariables& variables = compiler.Variables();
  TCvdExternalCalls* external = RuntimeExternalCallsOf(services);
  TCvdLoadedProgram below;
  below.Name = fileName;
  below.Code = compiler.Code().Bytes();
  below.Capacity = compiler.Code().Capacity();
  below.DebugInfo = compiler.DebugInfo;
  below.CheckUserBreak = session.CheckUserBreak;
  below.ModuleFlag = compiler.ModuleFlag;
  below.CurrentFile = compiler.CurrentFile;
  below.CurrentModule = compiler.CurrentModule;
  below.CurrentLine = compiler.CurrentLine;
  // The classes of the program below name its modules by number: they go
  // while its tables are aside.
  TBelowAside aside(compiler, external);
  if (aside.ExternalError() == 0) {
    TLoadedProgram loaded;
    rc = ReadProgram(bytes, fileName, variables, external, loaded);
    if (rc == 0) {
      compiler.LoadedPrograms.reserve(compiler.LoadedPrograms.size() + 1);
      variables.ClearVisibleModules();
      for (uint16_t m = 1; m <= variables.ModuleCount(); ++m) variables.AddVisibleModule(m);
      compiler.Code().Assign(std::move(loaded.Code), loaded.Capacity);
      compiler.DebugInfo = loaded.DebugInfo;
      compiler.ClearError();
      compiler.ModuleFlag = true;
      compiler.ExitFlag = false;
      compiler.CurrentFile.clear();
      compiler.CurrentModule = 0;
      compiler.CurrentLine = 0;
      compiler.DebuggerMode = kDebugOff;
      compiler.DebuggerCommand = kCommandNone;
      session.ProgramStopped = false;
      compiler.RegisterClasses();
      compiler.LoadedPrograms.push_back(std::move(below));
      aside.Keep();
      return 0;
    }
  } else {
    rc = static_cast<int16_t>(-aside.ExternalError());
  }
  compiler.SetError(rc != 0 ? rc : kErrReadFailed, fileName);
  return rc;
}

int16_t UnloadProgram(TCvdCompiler& compiler) {
  std::vector<TCvdLoadedProgram>& stack = compiler.LoadedPrograms;
  if (stack.empty()) return 0;
  if (--stack.back().References > 0) return 0;
  TCvdLoadedProgram below = std::move(stack.back());
  stack.pop_back();
  // The files scripts opened belong to the programs that ran; with the last
  // loaded one gone nothing is left to close them.
  TCvdServices& services = compiler.Services();
  if (stack.empty()) LanguageTexts(services).Files.CloseAllFiles();
  TCvdLanguageVariables& variables = compiler.Variables();
  compiler.UnregisterProgram();
  compiler.Code().Assign(std::move(below.Code), below.Capacity);
  compiler.DebugInfo = below.DebugInfo;
  if (compiler.ErrorCode() != 0) services.SetError(compiler.ErrorCode(), "");
  TCvdExternalCalls* external = RuntimeExternalCallsOf(services);
  RestoreProgramAside(variables, external, services.Stack());
  if (external != nullptr) external->UnloadLibraries();
  compiler.RegisterClasses();
  compiler.ModuleFlag = below.ModuleFlag;
  compiler.ExitFlag = false;
  compiler.CurrentFile = std::move(below.CurrentFile);
  compiler.CurrentModule = below.CurrentModule;
  compiler.CurrentLine = below.CurrentLine;
  compiler.DebuggerMode = kDebugOff;
  compiler.DebuggerCommand = kCommandNone;
  compiler.Session().CheckUserBreak = below.CheckUserBreak;
  compiler.ClearError();
  return 0;
}

int16_t LoadProgram(TCvdCompiler& compiler, std::string_view fileName) {
  if (fileName.empty()) {
    compiler.SetError(kErrReadFailed, fileName);
    return kErrReadFailed;
  }
  TCvdRamFile file;
  RamFileLoad(file, fileName);
  if (file.Result != 0) {
    compiler.SetError(kErrReadFailed, fileName);
    return kErrReadFailed;
  }
  const std::string bytes = std::move(file.Buffer);
  RamFileClose(file, false);
  return LoadProgramBytes(compiler, bytes, fileName);
}

}  // namespace cvd
