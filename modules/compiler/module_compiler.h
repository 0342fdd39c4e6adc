// TCvdCompiler: the module compiler of one session. It turns module texts,
// line by line, into statement code (statement_code.h) in its code buffer;
// the expressions and conditions inside the statements are compiled by the
// session's coder into expression code and embedded as string operands.
// Procedures, variables and modules go into the session's symbol store.
// Running the code is modules/runtime's; this class keeps the state both
// share (code, current position, flags, the first error).
//
// States of one compilation of a text (CompileText): the block stack starts
// empty and nothing is left open between two texts; the first error ends
// the line loop. Between compilations the code buffer holds the program.
//
// Invariants:
//  1. Code().IsConsistent().
//  2. Outside CompileText the block stack is empty and no procedure is open.
//  3. ErrorCode() is 0 or a positive engine error code; the first-error
//     record is filled exactly when an error has been reported since the
//     last reset.
//
// Not thread-safe: the session's thread only, like its coder and solver.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/foundation/schema/index_fields.h"
#include "engine/foundation/schema/relation_set.h"
#include "engine/foundation/session/text_chunks.h"
#include "engine/foundation/session/variant.h"
#include "modules/compiler/job_rules.h"
#include "modules/compiler/statement_code.h"

namespace cvd {

class ICvdModuleCoder;
class ICvdModuleSolver;
class TCvdDbContext;
class TCvdLanguageVariables;
struct TCvdModuleRec;
class TCvdLocalSession;
class TCvdServices;
struct TCvdArrayHeader;

// Open blocks of one text at most; one more is error 99.
inline constexpr int kMaxOpenBlocks = 40;
// Texts compiled inside one another (include, uses) at most; one more is
// error 99, so that a chain of includes never runs the native stack out.
inline constexpr int kMaxNestedTexts = 32;
// The class ids a program's script classes take.
inline constexpr int kFirstProgramClass = 1000;
inline constexpr int kLastProgramClass = 2000;
// Dimensions of an array declaration at most; one more is error 127.
inline constexpr int kMaxDeclaredDimensions = 10;
// Bytes an array may take at most.
inline constexpr int64_t kMaxArrayBytes = 16'777'216;

// A place the debugger pauses at: a module of the symbol store and a line
// of its text.
struct TCvdBreakPoint {
  uint16_t Module = 0;
  uint32_t Line = 0;
};

// Debugger modes and commands.
enum : uint8_t {
  kDebugOff = 0, kDebugRun = 1, kDebugPaused = 2, kDebugStepOver = 3, kDebugStep = 4, kDebugReset = 5,
};
enum : uint8_t {
  kCommandNone = 0, kCommandPause = 1, kCommandTraceInto = 2, kCommandStepOver = 3,
  kCommandReset = 4, kCommandContinue = 5,
};

// A loaded program on the program stack: its name and references, and
// what its load set aside of the program below it. The symbol store's
// tables and the library procedures of that program wait on the engine
// stack, pushed in that order by the load.
struct TCvdLoadedProgram {
  std::string Name;
  int32_t References = 1;
  std::string Code;
  int32_t Capacity = 0;
  bool DebugInfo = false;
  bool CheckUserBreak = false;
  bool ModuleFlag = true;
  std::string CurrentFile;
  uint16_t CurrentModule = 0;
  int32_t CurrentLine = 0;
};

// The first error of a compilation or run.
struct TCvdFirstError {
  uint16_t Code = 0;
  std::string FileName;
  uint16_t Line = 0;
  uint16_t Column = 0;
  int32_t Offset = -1;  // characters from the start of the text; -1 at run time
};

// What a compiled job keeps in its module record: the nine section
// positions (BlockB, u32 each, 0 for a section without code) and its flags
// (the report block's head: job kind, footer height, group variable).
struct TCvdCompiledJob {
  std::array<uint32_t, 9> Sections{};
  uint8_t JobKind = 0;  // 0 form letter, 1 report
  int32_t FooterHeight = 0;
  uint16_t GroupVariable = 0;
};
// Sub-reports open inside one another at most.
inline constexpr int kMaxSubReports = 10;

class TCvdCompiler {
 public:
  // REQUIRES: Session is open with the runtime language (its coder, solver
  // and symbol store are the language's own) and outlives the compiler.
  explicit TCvdCompiler(TCvdLocalSession& session);
  ~TCvdCompiler();
  TCvdCompiler(const TCvdCompiler&) = delete;
  TCvdCompiler& operator=(const TCvdCompiler&) = delete;

  // ---- compiling ----
  // Compiles Text (lines as the text reader cuts them) into the code
  // buffer: 0 or the positive engine error code, recorded in the
  // first-error record. ClassId: the script class whose fields the text
  // sees (0 none). Nested: an included or used text (its end opcode stays;
  // the caller takes it off).
  int16_t CompileText(uint16_t classId, const TCvdTextChunkList& text, std::string_view fileName,
                      bool nested, bool keepText);
  // A text on its own as the only module of a fresh program (Reset first).
  // 0 or the positive error code.
  int16_t CompileDirect(const TCvdTextChunkList& text, std::string_view name);
  // The module file FileName (".mod" added without an extension) into the
  // current program, as a caller names it: a path the caller chose, read as
  // it is, else found in a search path by its file name. Compiled when it
  // is not yet, made visible when it is; a module being compiled is a cycle
  // (166). Relation becomes the primary relation of its expressions,
  // ClassName (when not empty) the class they are compiled for. 0 or the
  // positive error code, recorded in the first-error record.
  int16_t CompileModuleFile(std::string_view fileName, uint16_t relation, std::string_view className);
  // The module-use pair of the coder's and the solver's ExecMacro: makes the
  // module of that file name visible (false when there is none) until the
  // matching EndUseModule puts the visible modules back as they were.
  bool UseModule(std::string_view fileName);
  void EndUseModule();

  // ---- jobs (job_compiler.cpp) ----
  // A job text as a module of the program in the code buffer (the caller
  // resets the compiler or sets its program aside first): its sections,
  // print lines, dot lines, fonts, table statements and data loops. Without
  // JobRules the answer is 187. 0 or the positive error code.
  int16_t CompileJob(const TCvdTextChunkList& text, std::string_view name);
  // ".job" and ".txt" name job texts.
  static bool IsJobFileName(std::string_view name);
  // The job of module Module (0: none there).
  static bool ReadCompiledJob(const TCvdModuleRec& module, TCvdCompiledJob& job);
  TCvdJobTextRules* JobRules = nullptr;

  // ---- the run state ----
  // Clears what a run leaves behind (the code buffer, the debugger state,
  // the current position, the exit, module and strict-typing flags, the
  // session's program-stop flag and the errors). Save: pushes the state on
  // the engine stack first, as two blocks, for RestoreRunState(true).
  // TCvdRunStateScope is the only caller that saves.
  void ResetRunState(bool save);
  // Pop: takes the two blocks ResetRunState(true) pushed off the engine
  // stack and restores that state; without it the debugger state and the
  // current position are cleared.
  void RestoreRunState(bool pop);

  // A module text split into lines as the text reader would cut them.
  static TCvdTextChunkList SplitLines(std::string_view text);

  // The first-error record: its code (0 for none), file, line and column.
  int16_t GetLastError(std::string& fileName, int& line, int& column) const;
  const TCvdFirstError& FirstError() const noexcept { return firstError_; }
  // Puts Record in place of the first-error record and answers the one
  // before: a compile beside the program (code insight) starts with an
  // empty record and gives the program's back afterwards.
  TCvdFirstError ExchangeFirstError(TCvdFirstError record) noexcept {
    std::swap(record, firstError_);
    return record;
  }
  int16_t ErrorCode() const noexcept { return errorCode_; }
  const std::string& ErrorArgument() const noexcept { return errorArgument_; }
  // Records Code with Argument as the compiler's error unless one is set.
  void SetError(int code, std::string_view argument = {});
  void ClearError() noexcept;
  // Fills the first-error record for a run-time error (offset -1) unless it
  // holds one, and hands the error to the services.
  void ReportRuntimeError(int code, std::string_view argument, uint16_t line, uint16_t column,
                          std::string_view moduleName);

  // Drops the program: procedures, variables and modules of the store,
  // the code buffer.
  void UnregisterProgram();
  // Registers every class module of the program as a script class again
  // (after a load); UnregisterClasses removes the classes this compiler
  // registered.
  void RegisterClasses();
  void UnregisterClasses();
  // UnregisterProgram, the run state and the symbol store cleared.
  void Reset();

  // ---- shared with the interpreter ----
  TCvdCodeBuffer& Code() noexcept { return code_; }
  const TCvdCodeBuffer& Code() const noexcept { return code_; }
  TCvdLocalSession& Session() const noexcept { return session_; }
  TCvdServices& Services() const noexcept { return services_; }
  ICvdModuleCoder& Coder() const noexcept { return coder_; }
  ICvdModuleSolver& Solver() const noexcept { return solver_; }
  TCvdLanguageVariables& Variables() const noexcept { return variables_; }
  // The context expressions see; nullptr is the session's default one.
  TCvdDbContext* DbContext() const noexcept { return context_; }
  // A relation list: a table name joins the set, "alias=table" opens an
  // alias relation over the table, "$..." adds a temporary link; the set
  // then becomes the link model's relation set (rebuilt at run time).
  // Earlier statements' aliases and temporary links go first. 0, or the
  // error code with the failing item in Item and its offset in At.
  int16_t DefineRelations(std::string_view text, bool atRunTime, std::string& item, int32_t& at);
  // Closes the alias relations of relation statements and removes the
  // temporary links added since MarkTemporaryLinks.
  void CloseTemporaryRelations();
  // Temporary links already there survive CloseTemporaryRelations.
  void MarkTemporaryLinks();
  uint16_t TemporaryLinkMark() const noexcept { return temporaryLinkMark_; }
  // Installs Context for a while (borrowed) and answers the one before,
  // which the caller puts back.
  TCvdDbContext* SetDbContext(TCvdDbContext* context) noexcept;
  // Frees the compiler's own context and keeps Context as its own (nullptr:
  // the session's default one from now on).
  void SetDbContext(std::unique_ptr<TCvdDbContext> context);
  // Makes a new own context named "Compiler_Context" holding every open
  // relation of the session, Relation its primary, and hands the own one
  // before it to the caller (who may give it back through SetDbContext).
  std::unique_ptr<TCvdDbContext> OpenCompilerContext(uint16_t relation);
  uint16_t PrimaryRelation() const noexcept { return primary_; }
  void SetPrimaryRelation(uint16_t handle) noexcept { primary_ = handle; }
  std::string CurrentModuleName() const;

  bool DebugInfo = false;
  uint16_t CurrentModule = 0;
  int32_t CurrentLine = 0;
  std::string CurrentFile;
  bool ExitFlag = false;
  uint8_t DebuggerMode = 0;
  uint8_t DebuggerCommand = 0;
  bool ModuleFlag = true;
  // Directories tried, in order, for an included or used module that is
  // not found beside the file that names it. Text: one directory a line.
  void SetSearchPaths(std::string_view text);
  std::vector<std::string> SearchPaths;
  // Programs loaded on top of the compiled one, innermost last
  // (program_file.h).
  std::vector<TCvdLoadedProgram> LoadedPrograms;

  // ---- breakpoints (kept across compilations and loads) ----
  // 0, or -20 with the file name as the error argument when no module of
  // the program has that file name (the default extension added).
  int16_t AddBreakPoint(std::string_view moduleFile, uint32_t line);
  // Removes the first breakpoint of that place (none is no error).
  int16_t RemoveBreakPoint(std::string_view moduleFile, uint32_t line);
  // The lines of the module's breakpoints in list order.
  std::vector<uint32_t> GetBreakPointLines(std::string_view moduleFile) const;
  // Whether a breakpoint stands at the current module and line.
  bool AtBreakPoint() const;

  bool IsConsistent() const;

  // Makes variable Number a defined variable (Defined) or a scalar of Type
  // when it is the other one of the two; false when it is neither or the
  // slot is empty.
  bool EnsureVariableKind(uint16_t number, bool defined, TMelloType type);

 private:
  struct TBlock {
    int32_t Pending = 0;    // pending jump operand
    int32_t ExitChain = 0;  // last chained exit operand
    int32_t Start = 0;      // loop start, increment or handler position
    uint8_t Type = 0;       // keyword code; 18 except, 22 finally, 38 else
  };
  struct TProcedureScope {
    uint16_t Number = 0;
    int32_t JumpOperand = 0;
    uint16_t Module = 0;
    uint16_t Mark = 0;
    uint16_t LocalBase = 0;
  };

  // One line from its first non-blank character. Column: the column of
  // Line's first character in the source line.
  void CompileLine(std::string_view line, int32_t column);
  void CompileStatement(uint8_t keyword, std::string_view argument, int32_t column);
  // The argument must be empty, a ".." comment or ";"; else error 45 with
  // its first character.
  bool NothingAfter(std::string_view argument, int32_t column);

  // ---- emitting ----
  bool Emit(bool emitted);
  int32_t EmitJump(TCvdStatementOp op, uint32_t value = 0);
  void PatchHere(int32_t operand) { code_.PatchJump(operand, code_.Length()); }
  void PatchChain(int32_t last);

  // ---- blocks ----
  bool PushBlock(uint8_t type, int32_t pending, int32_t start);
  TBlock* TopBlock(uint8_t type1, uint8_t type2 = 0);
  static const char* BlockName(uint8_t type);

  // ---- expressions through the coder ----
  // Compiles Text as an expression statement list and emits one opcode 6
  // per statement, each trial-evaluated once. ResultType receives the type
  // of the last one.
  bool CompileExpressionStatement(std::string_view text, int32_t column, TMelloType* resultType);
  bool CompileConditionCode(std::string_view text, int32_t column, std::string& code);
  bool EmitCondition(std::string_view text, int32_t column);
  // The coder's failure (negated code in Rc) as the compiler's error, its
  // column placed from the coder's position within Text.
  void CoderFailed(int16_t rc, int32_t column);
  // Trial evaluation from Position (1-based) of Code in check mode: 0 or
  // the positive error; Position moves past the statement.
  uint16_t Trial(std::string_view code, int32_t& position, TCvdVariant& value);

  // ---- statements ----
  void CompileIf(std::string_view argument, int32_t column);
  void CompileElsif(std::string_view argument, int32_t column);
  void CompileElse(std::string_view argument, int32_t column);
  void CompileEnd(std::string_view argument, int32_t column);
  void CompileWhile(std::string_view argument, int32_t column);
  void CompileRepeat(std::string_view argument, int32_t column);
  void CompileUntil(std::string_view argument, int32_t column);
  void CompileFor(std::string_view argument, int32_t column);
  void CompileNext(std::string_view argument, int32_t column);
  void CompileTry(std::string_view argument, int32_t column);
  void CompileExcept(std::string_view argument, int32_t column);
  void CompileFinally(std::string_view argument, int32_t column);
  void CompileProcedure(std::string_view argument, int32_t column);
  void CompileEndProc(std::string_view argument, int32_t column);
  void CompileReturn(std::string_view argument, int32_t column);
  void CompileOneLineConditional(std::string_view line, int32_t column);

  // ---- declarations (declarations.cpp) ----
  // Procedure: the procedure number the names belong to (0 outside);
  // Parameter: a parameter list. Position moves past the list.
  void ParseVarList(std::string_view text, size_t& position, int32_t column, uint16_t procedure,
                    bool parameter);
  void DeclareName(std::string_view name, int32_t column, uint16_t procedure, bool parameter,
                   bool byReference, TMelloType type, const TCvdArrayHeader* header);
  // Gives the by-reference variable Number a value of its own to share
  // while its procedure's body compiles.
  void BindTrialTarget(uint16_t number, TMelloType type, const TCvdArrayHeader* header);
  void CompileLet(std::string_view argument, int32_t column);
  void CompileConst(std::string_view argument, int32_t column);
  // A defined variable: its code is kept in the variable and evaluated
  // wherever the variable is read.
  void CompileDef(std::string_view argument, int32_t column);
  // A procedure of a shared library, entered in the session's external
  // calls; no statement code.
  void CompileDllProc(std::string_view argument, int32_t column);
  void CompileAggregates(std::string_view argument, int32_t column);

  // ---- module references (module_references.cpp) ----
  void CompileInclude(std::string_view argument, int32_t column);
  void CompileUses(std::string_view argument, int32_t column);
  // FileName (as the text names it) into the current program, compiled
  // when it is not yet, and made visible to the module that names it.
  void CompileModuleFile(std::string_view fileName, int readerFlag, int32_t column);
  // Reads the module Name names: beside the current file, else in each
  // search path, never outside the directory searched. Path receives where
  // it was found, Root the directory it was found under. 0 or the reader's
  // error.
  int16_t ReadModuleText(std::string_view name, int readerFlag, TCvdTextChunkList& text,
                         std::string& path, std::string& root);
  // The directory names of the current text must stay in.
  std::string_view TextRoot() const;
  // Text compiled in place, with the state of the text around it kept; its
  // end opcode is taken off again.
  void CompileNestedText(uint16_t classId, const TCvdTextChunkList& text, std::string_view fileName,
                         std::string_view root);

  // ---- script classes ----
  // `class` on the first line: the module becomes a class and the rest of
  // the text is compiled for it.
  void BeginClassModule(int32_t column);
  // The class id, 0 when the name is taken.
  TMelloType RegisterModuleClass(uint16_t module);

  // ---- jobs (job_compiler.cpp) ----
  struct TDataLoopRecord {
    int32_t Line = 0;
    int32_t Operand = 0;  // position of the operand (after the opcode)
    TCvdRelationSet Relations{};
    TCvdRelationSet Condition{};
    uint32_t End = 0;
    uint16_t Driving = 0;
    bool AllRows = false, Key = false, Selection = false, JobSelection = false;
    TCvdIndexFields Fields{};
    std::string Text;
  };
  void CompileJobLine(std::string_view raw);
  void CompilePrintLine(std::string_view line);
  void CompileDotLine(std::string_view line);
  void CompileJobKind(uint8_t keyword, std::string_view argument, int32_t column);
  void CompileSection(uint8_t keyword, std::string_view argument, int32_t column);
  void CompileSub(std::string_view argument, int32_t column);
  void CompileEndSub(std::string_view argument, int32_t column);
  void CompileTableStatement(uint8_t keyword, std::string_view argument, int32_t column);
  void CompileFontStatement(uint8_t keyword, std::string_view argument, int32_t column);
  // The relation set the current statement's expressions go into (none in
  // the sections that do not contribute).
  TCvdRelationSet* CollectingSet();
  void CloseDataSection(uint32_t end);
  bool CompileKeyFields(std::string_view text, TDataLoopRecord& record, int error, int32_t column);
  std::string LoopOperand(const TDataLoopRecord& record) const;
  void FinishJob();

  bool jobMode_ = false;
  int jobSection_ = 0;
  TCvdCompiledJob job_;
  TCvdRelationSet jobRelations_{};
  std::vector<TDataLoopRecord> loops_;  // the data section's first, then open sub-reports
  bool dataOpen_ = false;
  std::string sortText_;
  TCvdJobSwitches switches_;
  std::vector<uint16_t> temporaryAliases_;  // alias relations of relation statements
  uint16_t temporaryLinkMark_ = 0;

  // ---- errors ----
  void Fail(int code, std::string_view argument, int32_t column);
  void ReportCompileError();

  TCvdLocalSession& session_;
  TCvdServices& services_;
  ICvdModuleCoder& coder_;
  ICvdModuleSolver& solver_;
  TCvdLanguageVariables& variables_;
  TCvdDbContext* context_ = nullptr;
  uint16_t primary_ = 0;
  TCvdCodeBuffer code_;
  std::vector<TCvdBreakPoint> breakPoints_;

  int16_t errorCode_ = 0;
  std::string errorArgument_;
  int32_t errorColumn_ = 0;
  bool errorReported_ = false;
  TCvdFirstError firstError_;

  // One compilation of a text.
  uint16_t classId_ = 0;
  std::vector<TBlock> blocks_;
  TProcedureScope procedure_;
  bool inProcedure_ = false;
  int32_t lineOffset_ = 0;  // characters of the text before the current line
  std::string lineText_;
  int32_t statementColumn_ = 1;  // where the current statement's keyword stands
  bool firstLine_ = true;
  bool keepText_ = true;
  int nestedTexts_ = 0;
  std::vector<TMelloType> classes_;  // registered by this compiler
  std::string textRoot_;
  std::unique_ptr<TCvdDbContext> ownContext_;
  std::vector<std::vector<uint16_t>> usedModules_;  // visible lists UseModule saved
};

// ResetRunState for a scope, undone when the scope ends on whatever path
// (an error, an exception): the saved state comes off the engine stack,
// and whatever the scope left above it on the stack goes first.
class TCvdRunStateScope {
 public:
  TCvdRunStateScope(TCvdCompiler& compiler, bool save);
  ~TCvdRunStateScope();
  TCvdRunStateScope(const TCvdRunStateScope&) = delete;
  TCvdRunStateScope& operator=(const TCvdRunStateScope&) = delete;

 private:
  TCvdCompiler& compiler_;
  bool save_;
  size_t mark_;
};

// Sets the compiler's code buffer aside for a scope, with an empty one in
// its place, and puts it back when the scope ends. The bytes stay in this
// object, not copied, so that a run that is reading them when it calls
// into the scope finds them where they were afterwards; the recorded
// capacity and the session's break-check flag go on the engine stack.
class TCvdCodeScope {
 public:
  explicit TCvdCodeScope(TCvdCompiler& compiler);
  ~TCvdCodeScope();
  TCvdCodeScope(const TCvdCodeScope&) = delete;
  TCvdCodeScope& operator=(const TCvdCodeScope&) = delete;

 private:
  TCvdCompiler& compiler_;
  TCvdCodeBuffer saved_;
  size_t mark_;
};

}  // namespace cvd
