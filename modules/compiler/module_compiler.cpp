// The module compiler: the line loop, the keyword dispatch, the block
// statements and their code layouts, expressions through the coder with
// one trial evaluation each, and the error record.
//
// Structure:
//   1. construction, program and error state
//   2. the line loop
//   3. emitting and blocks
//   4. expressions and conditions
//   5. control statements
//   6. procedures and return
//
// Code layouts (c a condition, a pending jump is patched when its target
// is reached):
//   if      [5 c] [1 P1] then [0 E] P1: [5 c2] [1 P2] elsif [0 E] P2: else  E:
//   while   L: [5 c] [1 P] body [0 L] P:
//   repeat  L: body [5 c] [1 L]
//   for     [6 init] [0 C] I: [6 step] C: [5 test] [1 P] body [0 I] P:
//   try     [36 H] protected [37] [0 F] H: except F: finally
//   proc    [0 A] body [2] A:
//   return  [6 value] [33]
#include "engine/language/runtime/runtime_language.h"
#include "modules/compiler/module_compiler.h"

#include <algorithm>
#include <cctype>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/language/compiler/module_coder.h"
#include "engine/language/external/external_calls.h"
#include "engine/language/interpreter/module_solver.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/values/word_table.h"
#include "engine/session/core/local_session.h"
#include "engine/storage/access/db_context.h"
#include "modules/compiler/keywords.h"
#include "modules/compiler/script_class.h"
#include "platform/os/text_codec.h"

namespace cvd {

// ===== 1. construction, program and error state ============================

TCvdCompiler::TCvdCompiler(TCvdLocalSession& session)
    : session_(session),
      services_(session.Services()),
      coder_(RuntimeLanguageOf(session.Services()).Coder),
      solver_(RuntimeLanguageOf(session.Services()).Solver),
      variables_(RuntimeLanguageOf(session.Services()).Variables) {}

// The class registry is shared with other sessions, and the classes registered here refer to this
// session's variable store. They have to leave the registry with the compiler, or they would stay
// there bound to that store.
TCvdCompiler::~TCvdCompiler() { UnregisterClasses(); }

// Turns the current module into a class module when "class" is its first statement. The kind is
// set on the module record, where RegisterClasses looks for it later, and classId_ makes the lines
// that follow compile as code of that class.
void TCvdCompiler::BeginClassModule(int32_t column) {
  const uint16_t module = variables_.CurrentModule();
  TCvdModuleRec* rec = variables_.GetModule(module);
  if (rec == nullptr) return Fail(kErrCommandNotAllowed, "class", column);
  rec->Kind = kModuleClass;
  const TMelloType id = RegisterModuleClass(module);
  // A name another class holds would leave the module's fields without a
  // class to resolve in: refused here rather than at each use.
  if (id == 0) return Fail(kErrDuplicateIdentifier, ModuleClassName(rec->Name), column);
  classId_ = id;
}

// Registers one module as an object class and returns its id, or 0 when the module does not exist
// or the registry gives no id from mtFirstClassId up. Each id obtained is noted in classes_, the
// list UnregisterClasses works from.
TMelloType TCvdCompiler::RegisterModuleClass(uint16_t module) {
  const TCvdModuleRec* rec = variables_.GetModule(module);
  if (rec == nullptr) return 0;
  std::unique_ptr<TMelloObjectClass> cls =
      std::make_unique<TCvdNativeMelloObjectClass>(ModuleClassName(rec->Name), variables_, module);
  const int32_t id = RegisterObjectClass(cls);
  if (id < mtFirstClassId) return 0;
  classes_.push_back(static_cast<TMelloType>(id));
  return static_cast<TMelloType>(id);
}

// Registers a class for each module marked kModuleClass. Module numbers run from 1 to ModuleCount
// inclusive, because 0 stands for "no module". A refused registration does not stop the loop.
void TCvdCompiler::RegisterClasses() {
  for (uint16_t m = 1; m <= variables_.ModuleCount(); ++m) {
    if (variables_.GetModule(m)->Kind == kModuleClass) (void)RegisterModuleClass(m);
  }
}

void TCvdCompiler::UnregisterClasses() {
  // Only the classes of this session's store: other sessions' programs keep
  // theirs.
  TMelloObjectClasses& registry = ObjectClasses();
  for (const TMelloType id : classes_) {
    if (id < kFirstProgramClass || id > kLastProgramClass) continue;
    // The id alone does not prove ownership. The class found under it must be a native module
    // class and must be bound to this very store before it is deleted.
    const auto* cls = dynamic_cast<const TCvdNativeMelloObjectClass*>(registry.GetClass(id));
    if (cls != nullptr && &cls->Variables() == &variables_) registry.DeleteClass(id);
  }
  // With the list emptied, a second call does nothing, so Reset and then the destructor may both
  // come through here.
  classes_.clear();
}

// Hands back the previous context so that a caller can put it back afterwards. The context is
// passed on to the trial evaluations of expressions and conditions; nothing is deleted here.
TCvdDbContext* TCvdCompiler::SetDbContext(TCvdDbContext* context) noexcept {
  return std::exchange(context_, context);
}

std::string TCvdCompiler::CurrentModuleName() const {
  if (const TCvdModuleRec* module = variables_.GetModule(CurrentModule)) return module->Name;
  return "<unknown module>";
}

// Reads firstError_, not the current error. ClearError leaves that record alone, so the first
// failure stays readable through later CompileText calls until Reset empties it. The result is 0
// when nothing has failed.
int16_t TCvdCompiler::GetLastError(std::string& fileName, int& line, int& column) const {
  fileName = firstError_.FileName;
  line = firstError_.Line;
  column = firstError_.Column;
  return static_cast<int16_t>(firstError_.Code);
}

// The first error wins: while errorCode_ is set, later codes are ignored, and a code of 0 never
// counts as an error. Follow-up failures therefore cannot hide the cause.
void TCvdCompiler::SetError(int code, std::string_view argument) {
  if (errorCode_ != 0 || code == 0) return;
  errorCode_ = static_cast<int16_t>(code);
  errorArgument_ = argument;
}

// errorReported_ is cleared together with the code, otherwise CompileText would take the next
// error for one already passed to the services.
void TCvdCompiler::ClearError() noexcept {
  errorCode_ = 0;
  errorArgument_.clear();
  errorColumn_ = 0;
  errorReported_ = false;
}

void TCvdCompiler::Fail(int code, std::string_view argument, int32_t column) {
  // SetError makes the same test, but without this one a later failure would still move
  // errorColumn_ away from the error that was kept.
  if (errorCode_ != 0) return;
  SetError(code, argument);
  errorColumn_ = column;
}

void TCvdCompiler::ReportCompileError() {
  errorReported_ = true;
  // Only the first failure since Reset is recorded here, while the services below are told of the
  // current one in either case.
  if (firstError_.Code == 0) {
    firstError_.Code = static_cast<uint16_t>(errorCode_);
    firstError_.FileName = CurrentFile;
    firstError_.Line = static_cast<uint16_t>(CurrentLine);
    firstError_.Column = static_cast<uint16_t>(std::max(errorColumn_, 0));
    firstError_.Offset = lineOffset_ + std::max(errorColumn_, 0);
  }
  if (CurrentLine > 0) {
    services_.SetErrorWithContext(errorCode_, errorArgument_,
                                  static_cast<uint16_t>(std::max(errorColumn_, 0)), lineText_, true);
  } else {
    services_.SetError(errorCode_, errorArgument_);
  }
}

// Run-time errors share the first-error record with compile errors. The module name takes the
// place of the file name and the offset is -1, since no text position is known. The services are
// told even when an earlier error holds the record.
void TCvdCompiler::ReportRuntimeError(int code, std::string_view argument, uint16_t line,
                                      uint16_t column, std::string_view moduleName) {
  if (firstError_.Code == 0) {
    firstError_ = TCvdFirstError{static_cast<uint16_t>(code), std::string(moduleName), line, column, -1};
  }
  services_.SetError(code, argument);
}

// Drops the compiled program but not the global variables, which Reset clears. The classes go
// first, since each of them is tied to a module that ClearModules removes.
void TCvdCompiler::UnregisterProgram() {
  UnregisterClasses();
  if (TCvdExternalCalls* external = RuntimeExternalCallsOf(services_)) external->Clear();
  variables_.ClearProcedures();
  variables_.ClearModules();
  code_.Clear();
  session_.ProgramStopped = false;
}

// Back to the state before any compile: program, variables, both error records, the debugger state
// and the current position. CompileDirect starts with it, so a direct compile discards the program
// compiled before.
void TCvdCompiler::Reset() {
  UnregisterProgram();
  variables_.Clear();
  ClearError();
  firstError_ = TCvdFirstError{};
  DebuggerMode = 0;
  DebuggerCommand = 0;
  CurrentFile.clear();
  CurrentModule = 0;
  CurrentLine = 0;
  ExitFlag = false;
  ModuleFlag = true;
}

// Compiles one text as a plain module of its own and returns 0 or the error. The module must exist
// and be begun before CompileText, because the line markers, procedures and variables are filed
// under the current module.
int16_t TCvdCompiler::CompileDirect(const TCvdTextChunkList& text, std::string_view name) {
  Reset();
  int16_t error = 0;
  const uint16_t module = variables_.AddModule(name, "", error, kModulePlain);
  if (module == 0) {
    SetError(error != 0 ? error : kErrOutOfMemory);
    ReportCompileError();
    return errorCode_;
  }
  variables_.BeginModule(module);
  CurrentModule = module;
  CompileText(0, text, name, false, true);
  // EndModule runs after a failed compile too, so that BeginModule is always paired.
  variables_.EndModule(TCvdReportBlock{}, {}, {});
  return errorCode_;
}

// Breakpoints are kept by module number, so the module has to be known before one can be set.
// Returns 0, or the negated error code when no module has this file name.
int16_t TCvdCompiler::AddBreakPoint(std::string_view moduleFile, uint32_t line) {
  const uint16_t module = variables_.FindModuleByFileName(moduleFile);
  if (module == 0) {
    errorArgument_ = moduleFile;
    return static_cast<int16_t>(-kErrModuleNotFound);
  }
  breakPoints_.push_back(TCvdBreakPoint{module, line});
  return 0;
}

int16_t TCvdCompiler::RemoveBreakPoint(std::string_view moduleFile, uint32_t line) {
  const uint16_t module = variables_.FindModuleByFileName(moduleFile);
  if (module == 0) {
    errorCode_ = static_cast<int16_t>(kErrModuleNotFound);
    errorArgument_ = moduleFile;
    return static_cast<int16_t>(-kErrModuleNotFound);
  }
  const auto it = std::find_if(breakPoints_.begin(), breakPoints_.end(), [&](const TCvdBreakPoint& b) {
    return b.Module == module && b.Line == line;
  });
  // Removing a breakpoint that is not set is no error: nothing is erased and the result is still
  // 0.
  if (it != breakPoints_.end()) breakPoints_.erase(it);
  return 0;
}

std::vector<uint32_t> TCvdCompiler::GetBreakPointLines(std::string_view moduleFile) const {
  std::vector<uint32_t> lines;
  const uint16_t module = variables_.FindModuleByFileName(moduleFile);
  if (module == 0) return lines;
  for (const TCvdBreakPoint& b : breakPoints_) {
    if (b.Module == module) lines.push_back(b.Line);
  }
  return lines;
}

bool TCvdCompiler::AtBreakPoint() const {
  // The unsigned line is widened to 64 bits before the compare. In 32 bits a line of 4294967295
  // would equal a CurrentLine of -1.
  return std::any_of(breakPoints_.begin(), breakPoints_.end(), [&](const TCvdBreakPoint& b) {
    return b.Module == CurrentModule && static_cast<int64_t>(b.Line) == CurrentLine;
  });
}

TCvdTextChunkList TCvdCompiler::SplitLines(std::string_view text) { return TextToChunks(text); }

// CompileText empties the block stack and leaves the procedure scope before it returns, so an open
// block or procedure shows up here only while a text is still being compiled.
bool TCvdCompiler::IsConsistent() const {
  return code_.IsConsistent() && errorCode_ >= 0 && blocks_.empty() && !inProcedure_;
}

// ===== 2. the line loop ====================================================

namespace {

bool IsBlankChar(char c) { return c == ' ' || c == '\t'; }

bool IsWordChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Bytes from 0xC0 up hold the accented letters of Windows-1252, such as \xE4 and \xDF. Without
  // them "prim\xE4rdatei" would be cut after "prim" and never found as a keyword. The unsigned
  // copy is needed because isalnum is undefined for negative values.
  return std::isalnum(u) != 0 || c == '_' || u >= 0xC0;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (IsBlankChar(s.back()) || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Leading blanks off; Column moves with them.
std::string_view TrimLeft(std::string_view s, int32_t& column) {
  while (!s.empty() && IsBlankChar(s.front())) {
    s.remove_prefix(1);
    ++column;
  }
  return s;
}

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Compiles a text line by line onto the end of code_ and stops at the first error, which it
// returns; 0 means success. Error state, blocks, procedure state and line count start afresh on
// each call, but code_ is not cleared, so several texts can follow one another, each closed by its
// own kEnd.
int16_t TCvdCompiler::CompileText(uint16_t classId, const TCvdTextChunkList& text,
                                  std::string_view fileName, bool /*nested*/, bool keepText) {
  ClearError();
  coder_.SetCompiledProcedure(0);
  services_.ClearError();
  // Trial evaluations while compiling must not act.
  const TCvdRunningScope executeOff(solver_, false);
  classId_ = classId;
  keepText_ = keepText;
  blocks_.clear();
  inProcedure_ = false;
  lineOffset_ = 0;
  firstLine_ = true;
  CurrentFile = fileName;
  CurrentLine = 0;

  for (const TCvdTextChunk& chunk : text) {
    // Tested before the line count moves on, so after a failure CurrentLine and lineText_ still
    // belong to the line that failed.
    if (errorCode_ != 0) break;
    ++CurrentLine;
    lineText_ = chunk.Text;
    if (chunk.Kind == tckBlank) {
      // A line the reader had to cut at a blank is longer than a statement
      // may be.
      Fail(kErrCommandTooLong, "", 1);
      break;
    }
    if (jobMode_ && nestedTexts_ == 0) {
      // A job's lines are text to print unless they start with "." or "!".
      if (DebugInfo && !TrimRight(chunk.Text).empty()) {
        Emit(code_.EmitOp(TCvdStatementOp::kLineMarker) && code_.EmitU16(CurrentModule) &&
             code_.EmitU16(static_cast<uint16_t>(std::min<int32_t>(CurrentLine, 0xFFFF))));
      }
      if (errorCode_ == 0) CompileJobLine(chunk.Text);
      firstLine_ = false;
      lineOffset_ += static_cast<int32_t>(chunk.Text.size()) + 2;
      continue;
    }
    // Columns count from 1 and move with the blanks cut off: for "  if a" the statement starts at
    // column 3. A tab counts as one column.
    int32_t column = 1;
    const std::string_view line = TrimLeft(TrimRight(chunk.Text), column);
    // Blank lines and lines starting with ".." give no code and no marker, and they leave
    // firstLine_ set. "module" or "class" may therefore stand below a leading block of such lines.
    if (!line.empty() && line.substr(0, 2) != "..") {
      if (DebugInfo) {
        Emit(code_.EmitOp(TCvdStatementOp::kLineMarker) && code_.EmitU16(CurrentModule) &&
             code_.EmitU16(static_cast<uint16_t>(std::min<int32_t>(CurrentLine, 0xFFFF))));
      }
      if (errorCode_ == 0) CompileLine(line, column);
      firstLine_ = false;
    }
    lineOffset_ += static_cast<int32_t>(chunk.Text.size()) + 2;
  }
  if (errorCode_ == 0) Emit(code_.EmitOp(TCvdStatementOp::kEnd));
  // Names the innermost open block, the last one pushed. Outer blocks that are open as well are
  // not mentioned.
  if (errorCode_ == 0 && !blocks_.empty()) {
    Fail(kErrBlockNotClosed, BlockName(blocks_.back().Type), 1);
  }
  if (inProcedure_) {
    // Whatever ended the text, the procedure's scope goes: the store must
    // not keep a local base of a procedure that no longer compiles.
    variables_.RestoreFrame(procedure_.Module, procedure_.Mark, procedure_.LocalBase);
    inProcedure_ = false;
    coder_.SetCompiledProcedure(0);
    // Fail keeps an error that is already set, so this one appears only when the text ended
    // cleanly inside a procedure. After any other failure the block above serves just to restore
    // the scope.
    Fail(kErrEndprocExpected, "", 1);
  }
  blocks_.clear();
  if (errorCode_ != 0 && !errorReported_) ReportCompileError();
  return errorCode_;
}

// Compiles one statement, which must not be empty. "?" starts a one-line conditional, "!" an
// assignment, and otherwise the first whole word decides: a keyword goes to CompileStatement,
// anything else is an expression. For "if a > 1" at column 1 the word ends after two characters,
// and the argument "a > 1" starts at column 4.
void TCvdCompiler::CompileLine(std::string_view line, int32_t column) {
  if (line.front() == '?') return CompileOneLineConditional(line, column);
  // Kept apart from the argument's column so that errors about a misplaced statement, such as
  // "elsif" without "if", point at the keyword itself.
  statementColumn_ = column;
  uint8_t keyword = kKwNone;
  std::string_view argument;
  int32_t argumentColumn = column;
  if (line.front() == '!') {
    keyword = kKwLet;
    argument = line.substr(1);
    argumentColumn = column + 1;
  } else {
    size_t n = 0;
    while (n < line.size() && IsWordChar(line[n])) ++n;
    keyword = FindStatementKeyword(line.substr(0, n));
    if (keyword != kKwNone) {
      argumentColumn = column + static_cast<int32_t>(n);
      argument = TrimLeft(line.substr(n), argumentColumn);
    }
  }
  if (keyword == kKwNone) {
    CompileExpressionStatement(line, column, nullptr);
    return;
  }
  argument = TrimRight(argument);
  if (!argument.empty() && argument.front() == '_') {
    // A dynamic argument: the text is computed at run time.
    if (keyword == kKwSub) return CompileStatement(keyword, argument, argumentColumn);
    // Only "do" and "def" take a computed text here, and "sub" has been passed on with its
    // underscore. For the other keywords a leading "_" is an error, so "if _x" is refused.
    if (keyword != kKwDo && keyword != kKwDef) return Fail(kErrCommandNotAllowed, line, column);
    std::string code;
    if (!CompileConditionCode(argument.substr(1), argumentColumn + 1, code)) return;
    // The expression that yields the text is emitted first, then the operation that uses it.
    // CompileConditionCode makes no trial evaluation, so an error that only evaluation finds does
    // not show up at this point.
    Emit(code_.EmitOp(TCvdStatementOp::kStringExpression) && code_.EmitString(code) &&
         code_.EmitOp(keyword == kKwDo ? TCvdStatementOp::kDoDynamic : TCvdStatementOp::kDeclareDynamic));
    return;
  }
  CompileStatement(keyword, argument, argumentColumn);
}

// Sends a statement to its handler. Column is where the argument starts, while statementColumn_
// still holds the column of the keyword. Handlers report failure through errorCode_, not through a
// result.
void TCvdCompiler::CompileStatement(uint8_t keyword, std::string_view argument, int32_t column) {
  switch (keyword) {
    case kKwIf: return CompileIf(argument, column);
    case kKwElsif: return CompileElsif(argument, column);
    case kKwElse: return CompileElse(argument, column);
    case kKwEnd: return CompileEnd(argument, column);
    case kKwWhile: return CompileWhile(argument, column);
    case kKwRepeat: return CompileRepeat(argument, column);
    case kKwUntil: return CompileUntil(argument, column);
    case kKwFor: return CompileFor(argument, column);
    case kKwNext: return CompileNext(argument, column);
    case kKwTry: return CompileTry(argument, column);
    case kKwExcept: return CompileExcept(argument, column);
    case kKwFinally: return CompileFinally(argument, column);
    case kKwProcedure: return CompileProcedure(argument, column);
    case kKwEndProc: return CompileEndProc(argument, column);
    case kKwReturn: return CompileReturn(argument, column);
    case kKwExit:
      if (NothingAfter(argument, column)) Emit(code_.EmitOp(TCvdStatementOp::kExit));
      return;
    case kKwDo: CompileExpressionStatement(argument, column, nullptr); return;
    case kKwLet: return CompileLet(argument, column);
    case kKwDim: {
      // ParseVarList moves position past what it has read. The remainder may only be a comment,
      // and its column is the argument's column plus that position.
      size_t position = 0;
      ParseVarList(argument, position, column, coder_.CompiledProcedure(), false);
      if (errorCode_ == 0) NothingAfter(argument.substr(position), column + static_cast<int32_t>(position));
      return;
    }
    case kKwConst: return CompileConst(argument, column);
    case kKwDef: return CompileDef(argument, column);
    case kKwDllProc: return CompileDllProc(argument, column);
    case kKwAggregates: return CompileAggregates(argument, column);
    case kKwData:
    case kKwEpilog:
    case kKwFooter:
    case kKwGroup:
    case kKwHeader:
    case kKwProlog:
    case kKwGroupHeader:
    case kKwGroupFooter:
      // Sections belong to jobs; a module has none.
      if (!jobMode_) return Fail(kErrReportSections, "", statementColumn_);
      return CompileSection(keyword, argument, column);
    case kKwSub: return CompileSub(argument, column);
    case kKwEndSub: return CompileEndSub(argument, column);
    case kKwPrimTableIs:
    case kKwSetAccess:
    case kKwFilter:
    case kKwSortBy:
    case kKwSelection:
    case kKwRelation: return CompileTableStatement(keyword, argument, column);
    case kKwFont:
    case kKwSetFont: return CompileFontStatement(keyword, argument, column);
    case kKwInclude: return CompileInclude(argument, column);
    case kKwUses: return CompileUses(argument, column);
    case kKwModule:
      // firstLine_ is cleared after the first statement, so a "module" further down is refused.
      // The statement emits no code of its own.
      if (!firstLine_) return Fail(kErrReportSections, "", column);
      NothingAfter(argument, column);
      return;
    case kKwClass:
      if (!firstLine_) return Fail(kErrReportSections, "", column);
      if (NothingAfter(argument, column)) BeginClassModule(column);
      return;
    case kKwReport:
    case kKwLetter:
      if (!firstLine_) return Fail(kErrReportSections, "", column);
      if (!jobMode_) return Fail(kErrNotSupported, "", column);
      return CompileJobKind(keyword, argument, column);
    default: {
      // Job sections, print and table statements, declarations of library
      // procedures and module references are not compiled by this compiler
      // yet: refused rather than dropped.
      for (const TCvdStatementKeyword& k : StatementKeywords()) {
        // "append" and "replace" are the keywords without a case above, so they end up here. The
        // message takes the word from the table, not from the source line.
        if (k.Code == keyword) return Fail(kErrNotSupported, k.Name, column);
      }
      return Fail(kErrNotSupported, "", column);
    }
  }
}

// Accepts an empty rest, or one that starts with ";" or "..", whatever follows it. Anything else
// is an error quoting its first character, at the column reached after skipping blanks. Most
// handlers call this before they emit, so a refused line leaves no half-written code.
bool TCvdCompiler::NothingAfter(std::string_view argument, int32_t column) {
  const std::string_view rest = TrimLeft(TrimRight(argument), column);
  if (rest.empty() || rest.front() == ';' || rest.substr(0, 2) == "..") return true;
  Fail(kErrTextNotAllowed, rest.substr(0, 1), column);
  return false;
}

// ===== 3. emitting and blocks ==============================================

bool TCvdCompiler::Emit(bool emitted) {
  // Callers join the writes of one instruction with "&&", so the first write that fails skips the
  // others and the instruction is reported once, as out of memory.
  if (!emitted) Fail(kErrOutOfMemory, "", 1);
  return emitted;
}

// Returns the position of the jump's operand, which PatchHere or PatchJump fills in later. 0 means
// failure, with the error already set, which leaves 0 free to mean "no jump pending" in a block
// and "end of chain" in PatchChain.
int32_t TCvdCompiler::EmitJump(TCvdStatementOp op, uint32_t value) {
  const int32_t at = code_.EmitJump(op, value);
  if (at == 0) Fail(kErrOutOfMemory, "", 1);
  return at;
}

void TCvdCompiler::PatchChain(int32_t last) {
  // Each chained operand holds the position of the one before it.
  while (last != 0) {
    // The link has to be read before PatchHere overwrites it with the target. With exits at 40
    // (holding 0) and 90 (holding 40), a call with 90 reads 40, patches 90, then reads 0, patches
    // 40 and stops.
    const auto previous = static_cast<int32_t>(code_.ReadU32At(last));
    PatchHere(last);
    last = previous;
  }
}

bool TCvdCompiler::PushBlock(uint8_t type, int32_t pending, int32_t start) {
  // Nesting is limited to kMaxOpenBlocks. One more block is refused with the out-of-memory error
  // instead of letting the stack grow.
  if (static_cast<int>(blocks_.size()) >= kMaxOpenBlocks) {
    Fail(kErrOutOfMemory, "", 1);
    return false;
  }
  blocks_.push_back(TBlock{pending, 0, start, type});
  return true;
}

// Looks only at the innermost block, so an "elsif" inside an open "while" does not reach the "if"
// around it. A type2 of 0 means no second choice. The pointer leads into blocks_ and must not be
// used after another PushBlock.
TCvdCompiler::TBlock* TCvdCompiler::TopBlock(uint8_t type1, uint8_t type2) {
  if (blocks_.empty()) return nullptr;
  TBlock& top = blocks_.back();
  return top.Type == type1 || (type2 != 0 && top.Type == type2) ? &top : nullptr;
}

const char* TCvdCompiler::BlockName(uint8_t type) {
  switch (type) {
    case kKwIf:
    case kKwElsif: return "if..end";
    case kKwElse: return "..else..end";
    case kKwWhile: return "while..end";
    case kKwFor: return "for..next";
    case kKwRepeat: return "repeat..until";
    case kKwTry: return "try..except";
    case kKwExcept: return "..except..end";
    case kKwFinally: return "..finally..end";
    default: return "<unknown block>";
  }
}

// ===== 4. expressions and conditions =======================================

void TCvdCompiler::CoderFailed(int16_t rc, int32_t column) {
  // The coder has reported to the services: its position is within the
  // text it was given.
  const int32_t at = services_.ErrorPosition() > 0 ? services_.ErrorPosition() - 1 : 0;
  // The coder's position counts from 1 within its own text: position 5 in a text that starts at
  // column 8 gives column 12, and position 0 points at the start. The coder returns negative
  // codes, while errors are kept positive.
  Fail(rc < 0 ? -rc : rc, services_.ErrorText(), column + at);
  // The services hold the error with the coder's own position. Left unset, this flag lets
  // CompileText report it again with the column in the whole source line.
  errorReported_ = false;
}

// Evaluates one statement in check-only mode to find errors that compiling alone does not show.
// Position comes back behind the evaluated part, which the caller relies on to split the code.
// Results from 0x8000 up are not treated as errors and come back as 0.
uint16_t TCvdCompiler::Trial(std::string_view code, int32_t& position, TCvdVariant& value) {
  const uint16_t object = classId_ >= mtFirstClassId ? solver_.NewObjectOf(classId_) : 0;
  const TCvdCheckOnlyScope check(solver_, object);
  uint16_t level = 0;
  const uint16_t error = solver_.EvaluateInContext(object, code, position, 0, context_, value, level);
  return error > 0 && error < 0x8000 ? error : 0;
}

// Compiles the text in one go, then walks through the code with Trial and emits each statement as
// its own kExpression. Positions count from 1. In 9 bytes with ";" at 5, the first trial ends at 5
// and bytes 1 to 4 are emitted; the second runs from 6 to 10 and ends the loop.
bool TCvdCompiler::CompileExpressionStatement(std::string_view text, int32_t column,
                                              TMelloType* resultType) {
  std::string code;
  TCvdRelationSet used{};
  coder_.SetCurrentObjectClass(classId_);
  const int16_t rc = coder_.Compile(classId_, primary_, code, used, os::AnsiToWide(text));
  if (rc < 0) {
    CoderFailed(rc, column);
    return false;
  }
  const auto size = static_cast<int32_t>(code.size());
  int32_t position = 1;
  while (position <= size) {
    const int32_t start = position;
    TCvdVariant value;
    if (const uint16_t error = Trial(code, position, value); error != 0) {
      Fail(error, os::WideToAnsi(solver_.ErrorText()), column);
      return false;
    }
    // The position has to move forward and may end at most one past the code. Without this test an
    // evaluation that consumes nothing would loop forever.
    if (position <= start || position > size + 1) {
      Fail(kErrExpected, ";", column);
      return false;
    }
    // Overwritten by each statement, so the caller gets the type of the last one. When no code was
    // produced it keeps the caller's value.
    if (resultType != nullptr) *resultType = value.ValueType();
    if (!Emit(code_.EmitOp(TCvdStatementOp::kExpression) &&
              code_.EmitString(std::string_view(code).substr(static_cast<size_t>(start - 1),
                                                             static_cast<size_t>(position - start))))) {
      return false;
    }
    if (position <= size) {
      // Statements of one line are separated by ';' in their code as well.
      if (code[static_cast<size_t>(position - 1)] != ';') {
        Fail(kErrExpected, ";", column);
        return false;
      }
      ++position;
    }
  }
  return true;
}

// Compiles an expression into code without evaluating or emitting it. Callers that want the trial
// evaluation go through EmitCondition. Code above 65535 bytes is refused.
bool TCvdCompiler::CompileConditionCode(std::string_view text, int32_t column, std::string& code) {
  TCvdRelationSet used{};
  coder_.SetCurrentObjectClass(classId_);
  const int16_t rc = coder_.Compile(classId_, primary_, code, used, os::AnsiToWide(text));
  if (rc < 0) {
    CoderFailed(rc, column);
    return false;
  }
  if (code.size() > 0xFFFF) {
    Fail(kErrExpressionTooLong, "", column);
    return false;
  }
  return true;
}

bool TCvdCompiler::EmitCondition(std::string_view text, int32_t column) {
  if (TrimRight(text).empty()) {
    Fail(kErrSyntax, text, column);
    return false;
  }
  std::string code;
  if (!CompileConditionCode(text, column, code)) return false;
  uint16_t error = 0;
  {
    // The inner block ends the check-only scope before the condition is emitted. As in Trial, a
    // class module gets an object of its class to evaluate in.
    const TCvdCheckOnlyScope check(solver_, classId_ >= mtFirstClassId ? solver_.NewObjectOf(classId_) : 0);
    uint16_t level = 0;
    solver_.TestConditionInContext(check.Object(), code, 0, context_, error, level);
  }
  if (error > 0 && error < 0x8000) {
    Fail(error, os::WideToAnsi(solver_.ErrorText()), column);
    return false;
  }
  return Emit(code_.EmitOp(TCvdStatementOp::kCondition) && code_.EmitString(code));
}

// ===== 5. control statements ===============================================

void TCvdCompiler::CompileIf(std::string_view argument, int32_t column) {
  if (!EmitCondition(argument, column)) return;
  const int32_t pending = EmitJump(TCvdStatementOp::kJumpIfFalse);
  // Pending is the jump taken when the condition is false. The next "elsif", "else" or "end"
  // decides where it lands.
  if (pending != 0) PushBlock(kKwIf, pending, 0);
}

void TCvdCompiler::CompileElsif(std::string_view argument, int32_t column) {
  if (TopBlock(kKwIf) == nullptr) return Fail(kErrCommandNotAllowed, "elsif", statementColumn_);
  // The branch just finished has to leave the whole statement, whose end is not known yet. The
  // operand of this jump holds the previous exit meanwhile, which builds the chain that "end"
  // resolves.
  const int32_t exit = EmitJump(TCvdStatementOp::kJump, static_cast<uint32_t>(blocks_.back().ExitChain));
  if (exit == 0) return;
  blocks_.back().ExitChain = exit;
  // Patched only after the exit jump has been emitted, so a false condition lands behind it, at
  // the next condition. Done the other way round, it would run into the exit jump and skip the
  // remaining branches.
  PatchHere(blocks_.back().Pending);
  blocks_.back().Pending = 0;
  if (!EmitCondition(argument, column)) return;
  blocks_.back().Pending = EmitJump(TCvdStatementOp::kJumpIfFalse);
}

void TCvdCompiler::CompileElse(std::string_view argument, int32_t column) {
  if (TopBlock(kKwIf) == nullptr) return Fail(kErrCommandNotAllowed, "else", statementColumn_);
  if (!NothingAfter(argument, column)) return;
  const int32_t exit = EmitJump(TCvdStatementOp::kJump, static_cast<uint32_t>(blocks_.back().ExitChain));
  if (exit == 0) return;
  TBlock& top = blocks_.back();
  top.ExitChain = exit;
  PatchHere(top.Pending);
  top.Pending = 0;
  // With the new type a second "else" or a later "elsif" no longer finds a kKwIf block and is
  // refused.
  top.Type = kKwElse;
}

// Closes "if", "while", "except" and "finally" blocks. "repeat" and "for" have closing words of
// their own, and a "try" needs its "except" first, so those end up in the default case.
void TCvdCompiler::CompileEnd(std::string_view argument, int32_t column) {
  if (blocks_.empty()) return Fail(kErrCommandNotAllowed, "end", statementColumn_);
  if (!NothingAfter(argument, column)) return;
  const TBlock top = blocks_.back();
  switch (top.Type) {
    case kKwIf:
    case kKwElse:
      // Only an "if" that had no "else" still has a false jump waiting. After "else" it has been
      // patched already.
      if (top.Type == kKwIf) PatchHere(top.Pending);
      PatchChain(top.ExitChain);
      break;
    case kKwWhile: {
      const int32_t back = EmitJump(TCvdStatementOp::kJump);
      if (back == 0) return;
      // Start is the position of the condition, so it is tested again on each pass. The false jump
      // is patched after this jump back and so lands behind the loop.
      code_.PatchJump(back, top.Start);
      PatchHere(top.Pending);
      break;
    }
    case kKwExcept: PatchHere(top.Pending); break;
    case kKwFinally: break;
    default: return Fail(kErrCommandNotAllowed, "end", statementColumn_);
  }
  blocks_.pop_back();
}

void TCvdCompiler::CompileWhile(std::string_view argument, int32_t column) {
  // Taken before the condition is emitted, because "end" jumps back to this point and the test has
  // to be part of the loop.
  const int32_t start = code_.Length();
  if (!EmitCondition(argument, column)) return;
  const int32_t pending = EmitJump(TCvdStatementOp::kJumpIfFalse);
  if (pending != 0) PushBlock(kKwWhile, pending, start);
}

void TCvdCompiler::CompileRepeat(std::string_view argument, int32_t column) {
  if (NothingAfter(argument, column)) PushBlock(kKwRepeat, 0, code_.Length());
}

void TCvdCompiler::CompileUntil(std::string_view argument, int32_t column) {
  if (TopBlock(kKwRepeat) == nullptr) return Fail(kErrCommandNotAllowed, "until", statementColumn_);
  const int32_t start = blocks_.back().Start;
  if (!EmitCondition(argument, column)) return;
  // A false condition jumps back to the start of the body and a true one falls through, so the
  // body runs at least once.
  const int32_t back = EmitJump(TCvdStatementOp::kJumpIfFalse);
  if (back == 0) return;
  code_.PatchJump(back, start);
  blocks_.pop_back();
}

void TCvdCompiler::CompileFor(std::string_view argument, int32_t column) {
  // "V := start to end": the word "to" between blanks ends the assignment.
  size_t to = std::string_view::npos;
  // The first "to" with a blank on both sides splits the line. In "i := 1 to 10" it stands at
  // index 7, which leaves "i := 1" as the assignment and "10" as the end; with the argument at
  // column 5 the end is at column 15.
  for (size_t i = 1; i + 3 < argument.size() + 1; ++i) {
    if (IsBlankChar(argument[i - 1]) && SameWord(argument.substr(i, 2), "to") &&
        (i + 2 == argument.size() || IsBlankChar(argument[i + 2]))) {
      to = i;
      break;
    }
  }
  if (to == std::string_view::npos) return Fail(kErrExpected, "to", column + static_cast<int32_t>(argument.size()));
  const std::string_view assignment = TrimRight(argument.substr(0, to));
  int32_t endColumn = column + static_cast<int32_t>(to) + 2;
  const std::string_view end = TrimLeft(argument.substr(to + 2), endColumn);
  size_t n = 0;
  while (n < assignment.size() && IsWordChar(assignment[n])) ++n;
  const std::string variable(assignment.substr(0, n));
  if (variable.empty()) return Fail(kErrVariableExpected, "", column);
  if (end.empty()) return Fail(kErrSyntax, "", endColumn);

  std::string init, step, test;
  // For "i := 1 to 10" the step is "i := i + 1" and the test "i <= (10)". The parentheses keep an
  // end made of several operators together as one operand. All three parts are compiled before
  // anything is emitted, so an error in one leaves no partial loop behind.
  if (!CompileConditionCode(assignment, column, init) ||
      !CompileConditionCode(variable + " := " + variable + " + 1", column, step) ||
      !CompileConditionCode(variable + " <= (" + std::string(end) + ")", endColumn, test)) {
    return;
  }
  if (!Emit(code_.EmitOp(TCvdStatementOp::kExpression) && code_.EmitString(init))) return;
  // The first pass skips the step and goes straight to the test, so a start above the end runs the
  // body zero times. The end expression is part of the test and is evaluated again before each
  // pass.
  const int32_t toTest = EmitJump(TCvdStatementOp::kJump);
  if (toTest == 0) return;
  const int32_t increment = code_.Length();
  if (!Emit(code_.EmitOp(TCvdStatementOp::kExpression) && code_.EmitString(step))) return;
  PatchHere(toTest);
  if (!Emit(code_.EmitOp(TCvdStatementOp::kCondition) && code_.EmitString(test))) return;
  const int32_t pending = EmitJump(TCvdStatementOp::kJumpIfFalse);
  // Start is the step, not the test: "next" jumps back there, the variable is raised by one, and
  // control falls into the test.
  if (pending != 0) PushBlock(kKwFor, pending, increment);
}

void TCvdCompiler::CompileNext(std::string_view argument, int32_t column) {
  if (TopBlock(kKwFor) == nullptr) return Fail(kErrCommandNotAllowed, "next", statementColumn_);
  // "next" takes no variable name, so "next i" is refused as text that is not allowed.
  if (!NothingAfter(argument, column)) return;
  const TBlock top = blocks_.back();
  const int32_t back = EmitJump(TCvdStatementOp::kJump);
  if (back == 0) return;
  code_.PatchJump(back, top.Start);
  PatchHere(top.Pending);
  blocks_.pop_back();
}

void TCvdCompiler::CompileTry(std::string_view argument, int32_t column) {
  if (!NothingAfter(argument, column)) return;
  const int32_t handler = EmitJump(TCvdStatementOp::kTry);
  // The operand of kTry will hold the handler's position. It stays pending until "except" is
  // reached.
  if (handler != 0) PushBlock(kKwTry, handler, 0);
}

void TCvdCompiler::CompileExcept(std::string_view argument, int32_t column) {
  if (TopBlock(kKwTry) == nullptr) return Fail(kErrCommandNotAllowed, "except", statementColumn_);
  if (!NothingAfter(argument, column)) return;
  // Reached when the protected part ran without an error: kEndTry closes it, and the jump then
  // passes over the handler.
  if (!Emit(code_.EmitOp(TCvdStatementOp::kEndTry))) return;
  const int32_t over = EmitJump(TCvdStatementOp::kJump);
  if (over == 0) return;
  TBlock& top = blocks_.back();
  // The handler starts behind that jump. Pending changes its meaning here, from the handler's
  // address to the jump over the handler, which "finally" or "end" patches.
  PatchHere(top.Pending);
  top.Pending = over;
  top.Type = kKwExcept;
}

// Comes only after "except", so a "try" cannot go directly to "finally". The jump over the handler
// lands here and the handler falls through to the same place, so both paths run the code that
// follows.
void TCvdCompiler::CompileFinally(std::string_view argument, int32_t column) {
  if (TopBlock(kKwExcept) == nullptr) return Fail(kErrCommandNotAllowed, "finally", statementColumn_);
  if (!NothingAfter(argument, column)) return;
  TBlock& top = blocks_.back();
  PatchHere(top.Pending);
  top.Pending = 0;
  top.Type = kKwFinally;
}

void TCvdCompiler::CompileOneLineConditional(std::string_view line, int32_t column) {
  // The first "/" ends the condition, so the condition itself cannot contain one. In "?a > 1/b :=
  // 2" at column 1 the slash is at index 6: the condition "a > 1" starts at column 2 and the
  // statement at column 8.
  const size_t slash = line.find('/', 1);
  if (slash == std::string_view::npos) return Fail(kErrExpected, "/", column + static_cast<int32_t>(line.size()));
  int32_t statementColumn = column + static_cast<int32_t>(slash) + 1;
  const std::string_view statement = TrimLeft(TrimRight(line.substr(slash + 1)), statementColumn);
  if (statement.empty() || statement.size() > 255) return Fail(kErrSyntax, statement, statementColumn);
  if (!EmitCondition(line.substr(1, slash - 1), column + 1)) return;
  const int32_t pending = EmitJump(TCvdStatementOp::kJumpIfFalse);
  // The line is handled as a small "if" block around one statement, which is compiled through
  // CompileLine and may itself be another "?" line.
  if (pending == 0 || !PushBlock(kKwIf, pending, 0)) return;
  const size_t depth = blocks_.size();
  CompileLine(statement, statementColumn);
  if (errorCode_ != 0) return;
  // The statement has to leave the block stack as it found it. "?a/while b" would leave a block
  // open, "?a/end" would close this one, and "?a/elsif b" would replace its jump. The depth is
  // compared first, so back() is not called on a stack that has been emptied.
  if (blocks_.size() != depth || blocks_.back().Type != kKwIf || blocks_.back().Pending != pending) {
    return Fail(kErrCommandNotInSection, "", statementColumn);
  }
  PatchHere(pending);
  blocks_.pop_back();
}

// ===== 6. procedures and return ============================================

void TCvdCompiler::CompileProcedure(std::string_view argument, int32_t column) {
  if (inProcedure_) return Fail(kErrNestedProcedure, "", statementColumn_);
  // Code before a job's first section would be moved when the job becomes
  // its own data loop: a procedure's position must not move.
  if (jobMode_ && jobSection_ == 0 && nestedTexts_ == 0) return Fail(kErrReportSections, "", statementColumn_);
  if (!blocks_.empty()) return Fail(kErrBlockNotClosed, BlockName(blocks_.back().Type), statementColumn_);
  // Execution that reaches the declaration has to pass over the body. CompileEndProc patches this
  // jump to the position behind the body.
  const int32_t skip = EmitJump(TCvdStatementOp::kJump);
  if (skip == 0) return;
  size_t p = 0;
  while (p < argument.size() && IsWordChar(argument[p])) ++p;
  const std::string name(argument.substr(0, p));
  if (name.empty()) return Fail(kErrSyntax, argument, column);
  // SetStrictTypes returns the setting it replaces, so this pair of calls reads the value and puts
  // it straight back.
  const bool strict = solver_.SetStrictTypes(false);
  solver_.SetStrictTypes(strict);
  // Without strict typing a built-in word wins over a procedure of its name,
  // so every call of such a procedure would silently run the built-in.
  if (uint8_t group = 0, word = 0; !strict && FindResWord(name, group, word))
    return Fail(kErrDuplicateIdentifier, name, column);
  int16_t error = 0;
  TCvdMelloProc* proc = variables_.AddProcedure(name, error);
  if (proc == nullptr || error != 0) return Fail(error != 0 ? error : kErrOutOfMemory, name, column);
  // The procedure just added is the last one, so the count is also its number.
  const uint16_t number = variables_.ProcedureCount();
  // Taken after the skip jump, so a call enters at the first instruction of the body.
  proc->CodePosition = static_cast<uint32_t>(code_.Length());
  proc->SetStrictTypes(strict);

  // The local base is saved before any parameter is declared, because RestoreFrame has to return
  // to the state outside the procedure.
  procedure_ = TProcedureScope{number, skip, variables_.CurrentModule(), 0, variables_.LocalBase()};
  // The procedure's variables begin above every variable there is; no mark
  // may stay set, since names are looked up only below a mark.
  procedure_.Mark = variables_.SetMark(variables_.CurrentModule());
  variables_.ReleaseMark();
  // Set before the parameters are parsed. If one of them fails, CompileText sees the open
  // procedure and restores the scope, including the parameters already declared.
  inProcedure_ = true;
  coder_.SetCompiledProcedure(number);

  auto skipBlanks = [&] {
    while (p < argument.size() && IsBlankChar(argument[p])) ++p;
  };
  skipBlanks();
  if (p < argument.size() && argument[p] == '(') {
    ++p;
    for (;;) {
      // Each call reads one group of parameters and moves p behind it. ";" leads on to the next
      // group and ")" ends the list.
      ParseVarList(argument, p, column, number, true);
      if (errorCode_ != 0) return;
      skipBlanks();
      if (p < argument.size() && argument[p] == ';') {
        ++p;
        continue;
      }
      if (p < argument.size() && argument[p] == ')') {
        ++p;
        break;
      }
      return Fail(kErrExpected, ")", column + static_cast<int32_t>(p));
    }
    skipBlanks();
  }
  if (p < argument.size() && argument[p] == ':') {
    ++p;
    skipBlanks();
    const size_t start = p;
    while (p < argument.size() && IsWordChar(argument[p])) ++p;
    const std::string_view typeName = argument.substr(start, p - start);
    const TMelloType type = TCvdCoderBase::TypeFromName(typeName);
    if (type == 0) return Fail(kErrUnknownType, typeName, column + static_cast<int32_t>(start));
    // Set only when a ":" and a known type follow. CompileReturn takes a result type of 0 as "no
    // result" and refuses a value there.
    variables_.GetProcedure(number)->ResultType = type;
  }
  NothingAfter(argument.substr(p), column + static_cast<int32_t>(p));
}

void TCvdCompiler::CompileEndProc(std::string_view argument, int32_t column) {
  if (!inProcedure_) return Fail(kErrExpected, "procedure", statementColumn_);
  // A procedure can only start with an empty block stack, so a block still open here was opened
  // inside its body.
  if (!blocks_.empty()) return Fail(kErrBlockNotClosed, BlockName(blocks_.back().Type), statementColumn_);
  if (!NothingAfter(argument, column)) return;
  // Ends the body when no "return" was reached. It has to be emitted before the skip jump is
  // patched, so that the jump lands behind it.
  if (!Emit(code_.EmitOp(TCvdStatementOp::kEnd))) return;
  // Takes the parameters and local variables out of the store again, so that later lines cannot
  // see them.
  variables_.RestoreFrame(procedure_.Module, procedure_.Mark, procedure_.LocalBase);
  inProcedure_ = false;
  coder_.SetCompiledProcedure(0);
  PatchHere(procedure_.JumpOperand);
}

// A plain "return" emits only kReturn. With an argument the value is emitted first as an
// expression, and the type its trial evaluation gave is checked against the declared result type.
void TCvdCompiler::CompileReturn(std::string_view argument, int32_t column) {
  if (!inProcedure_) return Fail(kErrCommandNotAllowed, "return", statementColumn_);
  if (!argument.empty() && argument.front() != ';' && argument.front() != '.') {
    TMelloType type = 0;
    if (!CompileExpressionStatement(argument, column, &type)) return;
    const TMelloType resultType = variables_.ProcedureResultType(procedure_.Number);
    if (resultType == 0) return Fail(kErrExpected, ";", column);
    // Uses the current typing mode, so whether a type fits can depend on it. The message shows the
    // type found and the type declared, joined by "->".
    if (!solver_.IsAssignable(resultType, type, solver_.StrictTypes())) {
      std::u16string from, to;
      solver_.MelloTypeName(type, from);
      solver_.MelloTypeName(resultType, to);
      return Fail(kErrTypeMismatch, os::WideToAnsi(from) + "->" + os::WideToAnsi(to), column);
    }
  }
  Emit(code_.EmitOp(TCvdStatementOp::kReturn));
}

}  // namespace cvd
