// Compilations that end in a program file (program_build.h).
#include "engine/language/runtime/runtime_language.h"
#include "modules/runtime/program_build.h"

#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/containers/scratch_stack.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/session/text_chunks.h"
#include "engine/foundation/text/collation.h"
#include "engine/language/external/external_calls.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/session/core/local_session.h"
#include "engine/storage/access/db_context.h"
#include "modules/compiler/module_compiler.h"
#include "modules/runtime/program_file.h"

namespace cvd {

namespace {

// The extension runs from the last dot, and a dot before the last slash or backslash belongs to a
// directory: "jobs.txt/main" has no extension and is no job, while "main.job" is one.
bool IsJobName(std::string_view fileName) {
  const size_t slash = fileName.find_last_of("\\/");
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return false;
  const std::string_view extension = fileName.substr(dot);
  return CompareShortText(extension, ".job") == 0 || CompareShortText(extension, ".txt") == 0;
}

// The entries of a comma-separated list; an entry in double quotes may
// hold commas.
std::vector<std::string> SplitList(std::string_view text) {
  // Quotes only switch the meaning of commas and are dropped themselves: "a,b",c in the source
  // text gives the two entries a,b and c.
  std::vector<std::string> items;
  std::string item;
  bool quoted = false;
  bool any = false;
  for (const char c : text) {
    any = true;
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      items.push_back(std::move(item));
      // A moved-from string holds an unspecified value, so it is cleared before the next entry is
      // gathered.
      item.clear();
    } else {
      item += c;
    }
  }
  // The last entry has no comma after it and is added here. Empty text gives no entries at all,
  // but "a," gives two, the second empty, which keeps the positions of parallel lists.
  if (any) items.push_back(std::move(item));
  for (std::string& s : items) {
    const size_t first = s.find_first_not_of(" \t");
    const size_t last = s.find_last_not_of(" \t");
    // Trimming comes after the quotes are gone, so blanks at the ends of a quoted name are lost
    // too; an entry of blanks alone becomes empty.
    s = first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
  }
  return items;
}

// The compiler's context for a scope (borrowed), the one before put back
// at its end.
class TContextSwap {
 public:
  // SetDbContext hands back the context it replaces, which the destructor installs again. Context
  // must outlive this object.
  TContextSwap(TCvdCompiler& compiler, TCvdDbContext* context)
      : compiler_(compiler), previous_(compiler.SetDbContext(context)) {}
  ~TContextSwap() { compiler_.SetDbContext(previous_); }
  TContextSwap(const TContextSwap&) = delete;
  TContextSwap& operator=(const TContextSwap&) = delete;

 private:
  TCvdCompiler& compiler_;
  TCvdDbContext* previous_;
};

}  // namespace

std::string ProgramFileName(std::string_view sourceFile) {
  std::string name(sourceFile);
  const size_t slash = name.find_last_of("\\/");
  const size_t dot = name.rfind('.');
  // Only a dot after the last slash is cut: "main.src" gives "main.PRG", but "src.v2/main" keeps
  // its directory and gives "src.v2/main.PRG".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
  return name + ".PRG";
}

// The text is read before the compiler's context and primary relation are touched, so a refused
// job or an unreadable file leaves both as they were.
int16_t CompileFile(TCvdCompiler& compiler, std::string_view fileName, uint16_t relation) {
  if (IsJobName(fileName)) {
    // Jobs have sections and print lines this compiler does not build.
    compiler.SetError(kErrNotSupported, fileName);
    return kErrNotSupported;
  }
  TCvdTextChunkList text;
  const int16_t read = ReadTextChunks(compiler.Services().RamText(), fileName, text, 0,
                                      static_cast<int>(kMaxChunkLength) + 1);
  if (read != 0) {
    compiler.ClearError();
    compiler.SetError(read, fileName);
    return read;
  }
  (void)compiler.OpenCompilerContext(relation);
  compiler.SetPrimaryRelation(relation);
  // A failed compile returns before SaveProgram, so no program file is written from it.
  if (const int16_t rc = compiler.CompileDirect(text, fileName); rc != 0) return rc;
  return SaveProgram(compiler, ProgramFileName(fileName));
}

int16_t CompileProject(TCvdCompiler& compiler, std::string_view modules, std::string_view primaryTables,
                       bool debugInfo, std::string_view outputFile, std::string_view searchPaths,
                       std::string_view classNames) {
  TCvdLocalSession& session = compiler.Session();
  compiler.SetSearchPaths(searchPaths);
  compiler.DebugInfo = debugInfo;
  // Declared ahead of the context and its swap, so it is destroyed after them: the stack goes back
  // to its mark last, on every return.
  struct TStackBack {
    TCvdStack& Stack;
    size_t Mark;
    ~TStackBack() { Stack.ReleaseToMark(Mark); }
  } stackBack{compiler.Services().Stack(), compiler.Services().Stack().Mark()};
  compiler.Reset();
  TCvdDbContext context(&session);
  context.OpenAllRelations(0, "Compiler");
  // Must follow the context's declaration: destroyed first, it puts the previous context back
  // while this one still exists.
  TContextSwap swap(compiler, &context);
  const uint16_t primary = compiler.PrimaryRelation();

  const std::vector<std::string> files = SplitList(modules);
  const std::vector<std::string> tables = SplitList(primaryTables);
  const std::vector<std::string> classes = SplitList(classNames);
  int16_t rc = 0;
  for (size_t i = 0; i < files.size() && rc == 0; ++i) {
    // An empty module name is skipped, yet its index still counts: modules "a,,c" with tables
    // "T1,T2,T3" compile c with T3.
    if (files[i].empty()) continue;
    uint16_t relation = 0;
    if (i < tables.size() && !tables[i].empty()) {
      const int16_t handle = session.FindRelation(tables[i]);
      // The handle is tested while still signed, since a negative one would turn into a large
      // relation number in the cast below.
      if (handle <= 0) {
        compiler.SetError(kErrTableNotFound, tables[i]);
        rc = kErrTableNotFound;
        // Leaves the loop instead of returning, so that the primary relation is still restored and
        // the program unregistered below.
        break;
      }
      relation = static_cast<uint16_t>(handle);
    }
    // The table and class lists may be shorter than the module list; modules past their end get
    // relation 0 and an empty class name.
    rc = compiler.CompileModuleFile(files[i], relation, i < classes.size() ? classes[i] : std::string());
  }
  compiler.SetPrimaryRelation(primary);
  // Every module's end opcode went so that the next one's code follows;
  // the program still ends with one.
  if (rc == 0 && !compiler.Code().EmitOp(TCvdStatementOp::kEnd)) rc = kErrOutOfMemory;
  // One failure discards the whole program, including modules that compiled before it; the caller
  // gets the general code, not rc.
  if (rc != 0) {
    compiler.UnregisterProgram();
    return kApiCompileFailed;
  }
  // With no output file the program just stays in the compiler. It stays there too when the write
  // fails, unlike after a failed compile.
  if (!outputFile.empty() && SaveProgram(compiler, outputFile) != 0) return kApiCannotCreateFile;
  return 0;
}

int16_t CompileModuleOnDemand(TCvdCompiler& compiler, std::string_view fileName) {
  TCvdServices& services = compiler.Services();
  // The running program's tables and library procedures wait aside, in
  // engine-stack order, and come back whatever the compile does.
  const TCvdProgramAsideScope aside(compiler.Variables(), RuntimeExternalCallsOf(services), services.Stack());
  int16_t rc = 0;
  {
    // The inner block ends the second compiler before the outer scope brings the running program's
    // tables back.
    TCvdCompiler second(compiler.Session());
    second.SearchPaths = compiler.SearchPaths;
    rc = CompileFile(second, fileName, 0);
    // Done after success and failure alike: the result wanted is the program file, not what the
    // second compiler registered.
    second.UnregisterProgram();
  }
  // CompileFile answers positive errors and the script gets them negated: 187 for a job becomes
  // -187.
  return static_cast<int16_t>(-rc);
}

}  // namespace cvd
