// The statement-code interpreter: the opcode loop with its stop checks,
// the handler stack, error dispatch, procedure calls from the solver, and
// immediate statement texts.
#include "engine/language/runtime/runtime_language.h"
#include "modules/runtime/module_runner.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/language/compiler/module_coder.h"
#include "engine/language/interpreter/module_solver.h"
#include "engine/language/interpreter/decoded_code.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/session/core/local_session.h"
#include "engine/storage/access/db_context.h"
#include "modules/compiler/module_compiler.h"
#include "modules/compiler/statement_code.h"
#include "modules/runtime/program_build.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// Restores on every path what one run changes in its compiler and solver:
// the current position (nested calls leave their caller's intact) and the
// solver's execute flag.
class TRunState {
 public:
  explicit TRunState(TCvdCompiler& compiler)
      : compiler_(compiler),
        module_(compiler.CurrentModule),
        line_(compiler.CurrentLine),
        running_(compiler.Solver().SetRunning(true)) {}
  ~TRunState() {
    compiler_.CurrentModule = module_;
    compiler_.CurrentLine = line_;
    compiler_.Solver().SetRunning(running_);
  }
  TRunState(const TRunState&) = delete;
  TRunState& operator=(const TRunState&) = delete;

 private:
  TCvdCompiler& compiler_;
  uint16_t module_;
  int32_t line_;
  bool running_;
};

// The debugger mode for the duration of an expression statement: stepping
// over a line runs the procedures it calls without stopping in them.
class TStepOver {
 public:
  explicit TStepOver(TCvdCompiler& compiler) : compiler_(compiler), active_(compiler.DebuggerMode == 3) {
    if (active_) compiler.DebuggerMode = 1;
  }
  ~TStepOver() {
    if (active_ && compiler_.DebuggerMode == 1) compiler_.DebuggerMode = 3;
  }
  TStepOver(const TStepOver&) = delete;
  TStepOver& operator=(const TStepOver&) = delete;

 private:
  TCvdCompiler& compiler_;
  bool active_;
};

bool IsEngineError(uint16_t error) { return error > 0 && error < 0x8000; }

constexpr uint32_t kBreakPollSteps = 256;

// One opcode of the statement code as the run reads it, with its operands
// read once: the opcodes of every pass of a loop (jumps, expressions and
// conditions, assignments, line markers, returns) run from here, each
// expression and condition on the tree decoded from its code once. Any
// other opcode, and one whose operands run past the code, is read from the
// bytes each time as before (Fast false).
struct TDecodedStep {
  TCvdStatementOp Op = TCvdStatementOp::kEnd;
  bool Fast = false;
  int32_t Next = 0;
  int32_t Target = 0;
  uint16_t First = 0;
  uint16_t Second = 0;
  std::string_view Text;
  std::unique_ptr<TCvdDecodedCode> Tree;
  // A condition right before a conditional jump: where the jump goes and
  // where the run goes on past it when the condition holds (0: no jump).
  int32_t FalseTarget = 0;
  int32_t TrueNext = 0;
  // An expression right before such a condition (a counted loop's step and
  // test): the condition's step.
  const TDecodedStep* Test = nullptr;
  // An expression with an integer form (TCvdIntegerForm): where the run goes
  // on after it, past a jump that follows it (the end of a loop's body),
  // and how many jumps that passes (0 or 1).
  bool Integer = false;
  int32_t Threaded = 0;
  uint8_t Skipped = 0;
  // Such an expression that is a counted loop's whole body: the loop's step,
  // which the jump after it leads to and whose test leads back to it.
  const TDecodedStep* Loop = nullptr;
  // An Integer expression right before a return (a procedure's value).
  bool Returns = false;
};

// The statement code of a program decoded opcode by opcode as runs reach
// them, kept with the code buffer (TCvdCodeBuffer::Derived) until the code
// changes. It holds its own copy of the bytes, so that a run whose code is
// replaced under it (a module compiled on demand, a text run in between)
// goes on reading what it started with.
class TDecodedProgram final : public TCvdCodeBuffer::TDerived {
 public:
  explicit TDecodedProgram(std::string_view code) : bytes_(code), index_(code.size(), 0) {}

  std::string_view Bytes() const noexcept { return bytes_; }

  // The opcode at Position. REQUIRES: 1 <= Position <= Bytes().size().
  const TDecodedStep& At(int32_t position) {
    if (const uint32_t index = index_[static_cast<size_t>(position - 1)]; index != 0) return *steps_[index - 1];
    return DecodeAt(position);
  }

 private:
  [[gnu::noinline]] const TDecodedStep& DecodeAt(int32_t position) {
    std::unique_ptr<TDecodedStep> decoded = Decode(position);
    const TDecodedStep& step = *decoded;
    steps_.push_back(std::move(decoded));
    index_[static_cast<size_t>(position - 1)] = static_cast<uint32_t>(steps_.size());
    return step;
  }

  bool Inside(int32_t position) const noexcept {
    return position >= 1 && position <= static_cast<int32_t>(bytes_.size());
  }

  std::unique_ptr<TDecodedStep> Decode(int32_t position) {
    TCvdStatementReader r(bytes_);
    r.SetPosition(position);
    auto step = std::make_unique<TDecodedStep>();
    const uint8_t op = r.U8();
    step->Op = static_cast<TCvdStatementOp>(op);
    switch (step->Op) {
      case TCvdStatementOp::kJump:
      case TCvdStatementOp::kJumpIfFalse: step->Target = r.JumpTarget(); break;
      case TCvdStatementOp::kEnd:
      case TCvdStatementOp::kReturn: break;
      case TCvdStatementOp::kAssign: step->First = r.U16(); break;
      case TCvdStatementOp::kLineMarker:
        step->First = r.U16();
        step->Second = r.U16();
        break;
      case TCvdStatementOp::kExpression:
      case TCvdStatementOp::kCondition:
        step->Text = r.String();
        if (r.Ok() && step->Text.size() <= kMaxDecodedCodeBytes) {
          step->Tree = step->Op == TCvdStatementOp::kExpression ? DecodeCode(step->Text)
                                                                : DecodeCondition(step->Text);
          // An expression with elements after its sum runs the walk, which
          // refuses them.
          if (step->Tree != nullptr && step->Tree->End != step->Text.size() + 1) step->Tree.reset();
        }
        break;
      default: return step;
    }
    step->Fast = r.Ok();
    step->Next = r.Position();
    if (!step->Fast || !Inside(step->Next)) return step;
    if (step->Op == TCvdStatementOp::kCondition) {
      if (const TDecodedStep& jump = At(step->Next); jump.Fast && jump.Op == TCvdStatementOp::kJumpIfFalse) {
        step->FalseTarget = jump.Target;
        step->TrueNext = jump.Next;
      }
    } else if (step->Op == TCvdStatementOp::kExpression && step->Tree != nullptr) {
      const TDecodedStep& next = At(step->Next);
      if (next.Tree != nullptr && next.FalseTarget != 0) step->Test = &next;
      const TCvdIntegerForm form = step->Tree->IntegerForm;
      step->Integer = form == TCvdIntegerForm::kAssign || form == TCvdIntegerForm::kValue;
      step->Returns = step->Integer && next.Fast && next.Op == TCvdStatementOp::kReturn;
      step->Threaded = step->Next;
      if (next.Fast && next.Op == TCvdStatementOp::kJump && Inside(next.Target)) {
        step->Threaded = next.Target;
        step->Skipped = 1;
        // The step lies back before the body, and the decodes it starts
        // look at no loop's step again: in damaged code whose opcodes lead
        // from there back to this one, the decode would go round in a
        // circle.
        if (step->Integer && step->Test == nullptr && !linking_) {
          linking_ = true;
          struct TLinkingBack {
            bool& Linking;
            ~TLinkingBack() { Linking = false; }
          } back{linking_};
          const TDecodedStep& loop = At(step->Threaded);
          if (loop.Fast && loop.Op == TCvdStatementOp::kExpression && loop.Test != nullptr &&
              loop.Test->TrueNext == position) {
            step->Loop = &loop;
          }
        }
      }
    }
    return step;
  }

  std::string bytes_;
  // Position - 1 to the index + 1 of the opcode decoded there in Steps; 0
  // where no run has been. Each step stays where it is while nested runs
  // add others.
  std::vector<uint32_t> index_;
  std::vector<std::unique_ptr<TDecodedStep>> steps_;
  // Set while a counted loop's body looks for the loop's step.
  bool linking_ = false;
};

std::shared_ptr<TDecodedProgram> DecodedProgramOf(const TCvdCodeBuffer& code) {
  // Only this file sets what the buffer keeps.
  if (const std::shared_ptr<TCvdCodeBuffer::TDerived>& kept = code.Derived()) {
    return std::static_pointer_cast<TDecodedProgram>(kept);
  }
  auto program = std::make_shared<TDecodedProgram>(code.Bytes());
  code.SetDerived(program);
  return program;
}

// Where a counted loop run in one go left the run: Position 0 where it
// made no pass; Condition, the last test's answer, where Passes is set.
struct TLoopRun {
  int32_t Position = 0;
  bool Passes = false;
  bool Condition = false;
};

// A counted loop of one Integer statement (Body.Loop set) run pass after
// pass in the solver, each pass counting its two opcodes against the next
// poll of the user's break. Kept apart, and answering by value, so that
// the run's loop carries none of it.
[[gnu::noinline]] TLoopRun RunCountedLoop(ICvdModuleSolver& solver, const TDecodedStep& body, uint32_t& untilPoll,
                                          TCvdVariant& current) {
  TLoopRun run;
  if (untilPoll < 4) return run;
  using TLoopNext = ICvdModuleSolver::TLoopNext;
  const TDecodedStep& loop = *body.Loop;
  TLoopNext next = TLoopNext::kBody;
  const int64_t made =
      solver.KeptIntegerLoop(*body.Tree, *loop.Tree, *loop.Test->Tree, untilPoll / 2 - 1, current, next);
  if (made == 0 && next == TLoopNext::kBody) return run;
  // The body counted already; each pass after it two more.
  const int64_t counted = 2 * made - 1 + (next == TLoopNext::kStep ? 1 : next == TLoopNext::kTest ? 2 : 0);
  untilPoll -= static_cast<uint32_t>(std::clamp<int64_t>(counted, 0, untilPoll));
  run.Passes = made > 0;
  run.Condition = next != TLoopNext::kEnd;
  switch (next) {
    case TLoopNext::kBody: run.Position = loop.Test->TrueNext; break;
    case TLoopNext::kStep: run.Position = body.Threaded; break;
    case TLoopNext::kTest: run.Position = loop.Next; break;
    case TLoopNext::kEnd: run.Position = loop.Test->FalseTarget; break;
  }
  return run;
}

}  // namespace

TCvdModuleRunner::TCvdModuleRunner(TCvdCompiler& compiler)
    : Sleep([] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }), compiler_(compiler) {
  InstallHooks();
}

TCvdModuleRunner::~TCvdModuleRunner() {
  compiler_.Solver().SetModuleHooks({});
  compiler_.Coder().SetModuleHooks(nullptr, nullptr);
}

void TCvdModuleRunner::InstallHooks() {
  TCvdModuleHooks hooks;
  hooks.OnExecuteProcedure = [this](int32_t object, TCvdDbContext* context, TCvdVariant& result,
                                    uint16_t procedure) {
    return CallProcedure(static_cast<uint16_t>(object), context, result, procedure);
  };
  hooks.OnCompileModule = [this](std::u16string_view fileName) {
    return CompileModuleOnDemand(compiler_, os::WideToAnsi(fileName));
  };
  hooks.OnRunProgram = [this](std::u16string_view text) { return ExecText(os::WideToAnsi(text)); };
  auto enter = [this](std::string_view fileName) { return compiler_.UseModule(fileName); };
  auto leave = [this] { compiler_.EndUseModule(); };
  hooks.OnEnterModule = enter;
  hooks.OnLeaveModule = leave;
  compiler_.Solver().SetModuleHooks(std::move(hooks));
  compiler_.Coder().SetModuleHooks(enter, leave);
}

int16_t TCvdModuleRunner::ExecText(std::string_view text) {
  // A trial evaluation acts on nothing; a compile in the middle of another
  // would also wreck the outer one's state.
  if (compiler_.Solver().CheckOnly()) return 0;
  TCvdServices& services = compiler_.Services();
  TCvdCodeScope code(compiler_);
  const TCvdStoreAsideScope aside(compiler_.Variables());
  TCvdRunStateScope state(compiler_, true);
  // The text's module numbers start afresh: line markers would meet the
  // breakpoints of the program's modules of the same numbers.
  struct TDebugInfoOff {
    TCvdCompiler& Compiler;
    bool Saved;
    ~TDebugInfoOff() { Compiler.DebugInfo = Saved; }
  } debugOff{compiler_, std::exchange(compiler_.DebugInfo, false)};
  TCvdDbContext context(&compiler_.Session());
  context.OpenAllRelations(static_cast<int16_t>(compiler_.PrimaryRelation()), "ExecText");
  struct TContextBack {
    TCvdCompiler& Compiler;
    TCvdDbContext* Previous;
    ~TContextBack() { Compiler.SetDbContext(Previous); }
  } back{compiler_, compiler_.SetDbContext(&context)};

  int16_t rc = 0;
  TCvdLanguageVariables& variables = compiler_.Variables();
  int16_t error = 0;
  const uint16_t module = variables.AddModule("_ExecText.mod", "", error, kModulePlain);
  if (module == 0) return error != 0 ? error : static_cast<int16_t>(kErrOutOfMemory);
  variables.BeginModule(module);
  compiler_.CurrentModule = module;
  try {
    rc = compiler_.CompileText(0, TCvdCompiler::SplitLines(text), "", false, false);
    if (rc == 0) {
      TCvdVariant result;
      rc = static_cast<int16_t>(-Execute(0, 1, result));
    }
  } catch (...) {
    rc = static_cast<int16_t>(CurrentFailure().Code);
  }
  variables.EndModule(TCvdReportBlock{}, {}, {});
  compiler_.ClearError();
  services.ClearError();
  return rc;
}

bool TCvdModuleRunner::EvaluateCode(uint16_t object, std::string_view code, TCvdVariant& value) {
  ICvdModuleSolver& solver = compiler_.Solver();
  int32_t position = 1;
  uint16_t level = 0;
  uint16_t error = solver.EvaluateInContext(object, code, position, 3, compiler_.DbContext(), value, level);
  if (!IsEngineError(error) && position >= 1 && static_cast<size_t>(position) <= code.size()) {
    error = solver.RefuseRest(object, code, position);
  }
  if (!IsEngineError(error)) return true;
  compiler_.SetError(error, compiler_.Services().ErrorText());
  return false;
}

void TCvdModuleRunner::ExecuteStatementText(uint16_t object, std::string_view text,
                                            TCvdVariant& value) {
  std::string code;
  TCvdRelationSet used{};
  const int16_t rc = compiler_.Coder().Compile(0, compiler_.PrimaryRelation(), code, used,
                                               os::AnsiToWide(text.substr(0, 255)));
  if (rc < 0) return compiler_.SetError(-rc, compiler_.Services().ErrorText());
  ICvdModuleSolver& solver = compiler_.Solver();
  const auto size = static_cast<int32_t>(code.size());
  int32_t position = 1;
  while (position <= size) {
    const int32_t start = position;
    uint16_t level = 0;
    const uint16_t error =
        solver.EvaluateInContext(object, code, position, 3, compiler_.DbContext(), value, level);
    if (IsEngineError(error)) {
      if (!solver.ContinueOnError()) compiler_.SetError(error, compiler_.Services().ErrorText());
      return;
    }
    if (position <= start) return compiler_.SetError(kErrExpected, ";");
    if (position <= size) {
      if (code[static_cast<size_t>(position - 1)] != ';') return compiler_.SetError(kErrExpected, ";");
      ++position;
    }
  }
}

int16_t TCvdModuleRunner::Execute(uint16_t object, int32_t start, TCvdVariant& result) {
  TRunState state(compiler_);
  TCvdLocalSession& session = compiler_.Session();
  ICvdModuleSolver& solver = compiler_.Solver();
  // Held for the whole run: a nested run that changes the code builds its
  // own, and this one stays.
  const std::shared_ptr<TDecodedProgram> program = DecodedProgramOf(compiler_.Code());
  const std::string_view code = program->Bytes();
  const auto size = static_cast<int32_t>(code.size());
  int32_t position = start;
  // Set once an opcode read from the bytes ran past the code: every opcode
  // after it fails too, as the reader stays failed.
  bool damaged = false;
  TCvdVariant current;
  std::u16string stringRegister;
  std::string_view textRegister;
  bool condition = false;
  // Read only below Depth: left unfilled, as every procedure call makes one.
  std::array<int32_t, kMaxHandlers> handlers;
  int depth = 0;
  // Opcodes that follow one another (a condition and its jump, a loop's
  // step and test) run as one where the step limit leaves room for all of
  // them; each counts as the opcode it is.
  const auto room = [this](int64_t more) { return StepLimit <= 0 || steps_ + more <= StepLimit; };
  compiler_.ExitFlag = false;
  compiler_.ClearError();

  auto fail = [&](int code, std::string_view argument = {}) { compiler_.SetError(code, argument); };

  bool running = true;
  // The user's break is polled every kBreakPollSteps opcodes of this run and
  // the runs it calls: the session's flag is an atomic exchange, and the
  // host's look at its pending input keeps its own clock, so the loop pays
  // a counter per opcode and nothing more. A break ends every level of the
  // run as the program's end does (error 114, the program-stop flag set):
  // the callers' expressions go no further with a value that never came.
  while (running && !compiler_.ExitFlag) {
    if (session.ProgramStopped) break;
    if (untilPoll_-- == 0) {
      untilPoll_ = kBreakPollSteps - 1;
      if (session.UserBreakPressed() || (BreakKey && BreakKey())) {
        fail(kErrUserBreak);
        session.ProgramStopped = true;
        break;
      }
    }
    if (StepLimit > 0 && ++steps_ > StepLimit) break;
    if (damaged || position < 1 || position > size) {
      fail(kErrCommandNotAllowed);  // ran off the code: it is damaged
    } else if (const TDecodedStep* at = &program->At(position); at->Fast) {
      bool ran = false;
      try {
        // Statements of Integers alone and counted steps over them call
        // nothing, store only into their variables and meet no error: while
        // they follow one another they run here, without the checks between
        // opcodes that a call or an error makes necessary. The user's break
        // is polled as ever; a step limit counts in the general way.
        while (StepLimit <= 0 && at->Op == TCvdStatementOp::kExpression) {
          if (at->Test != nullptr) {
            bool holds = false;
            const TCvdKeptStep done =
                solver.KeptCountStep(*at->Tree, *at->Test->Tree, current, holds);
            if (done == TCvdKeptStep::kNothing) break;
            ran = true;
            if (done == TCvdKeptStep::kStepped) {
              // The condition runs as the next opcode.
              position = at->Next;
              break;
            }
            condition = holds;
            position = holds ? at->Test->TrueNext : at->Test->FalseTarget;
          } else if (at->Loop != nullptr) {
            const TLoopRun loop = RunCountedLoop(solver, *at, untilPoll_, current);
            if (loop.Position == 0) {
              if (!solver.KeptIntegerAssign(*at->Tree, current)) break;
              ran = true;
              position = at->Threaded;
            } else {
              if (loop.Passes) condition = loop.Condition;
              position = loop.Position;
              ran = true;
              break;
            }
          } else if (at->Integer && solver.KeptIntegerAssign(*at->Tree, current)) {
            ran = true;
            position = at->Threaded;
          } else {
            break;
          }
          if (untilPoll_ == 0 || position < 1 || position > size) break;
          const TDecodedStep* next = &program->At(position);
          if (!next->Fast || next->Op != TCvdStatementOp::kExpression) break;
          // The next one counts as an opcode here; should it not be one of
          // these after all, it runs below as any other.
          --untilPoll_;
          at = next;
          ran = false;
        }
      } catch (...) {
        const TCvdFailure failure = CurrentFailure();
        fail(failure.Code, failure.Argument);
        ran = true;
      }
      if (!ran) {
        const TDecodedStep& step = *at;
        position = step.Next;
        try {
          switch (step.Op) {
            case TCvdStatementOp::kJump: position = step.Target; break;
            case TCvdStatementOp::kJumpIfFalse:
              if (!condition) position = step.Target;
              break;
            case TCvdStatementOp::kEnd: running = false; break;
            case TCvdStatementOp::kAssign: {
              // A def run earlier may have made the variable a defined one.
              compiler_.EnsureVariableKind(step.First, false, current.ValueType());
              uint16_t error = 0;
              solver.AssignVariable(step.First, current, error);
              if (IsEngineError(error)) fail(error, os::WideToAnsi(solver.ErrorText()));
              break;
            }
            case TCvdStatementOp::kCondition: {
              uint16_t error = 0;
              condition = solver.TestConditionKept(object, step.Text, step.Tree.get(),
                                                   compiler_.DbContext(), error);
              if (IsEngineError(error)) {
                fail(error, compiler_.Services().ErrorText());
              } else if (step.FalseTarget != 0 && room(1)) {
                ++steps_;
                position = condition ? step.TrueNext : step.FalseTarget;
              }
              break;
            }
            case TCvdStatementOp::kExpression: {
              if (step.Test != nullptr && room(2)) {
                bool holds = false;
                const TCvdKeptStep done =
                    solver.KeptCountStep(*step.Tree, *step.Test->Tree, current, holds);
                if (done == TCvdKeptStep::kBoth) {
                  steps_ += 2;
                  condition = holds;
                  position = holds ? step.Test->TrueNext : step.Test->FalseTarget;
                  break;
                }
                // The condition runs as the next opcode.
                if (done == TCvdKeptStep::kStepped) break;
              }
              // Integers alone call nothing, so there is nothing to step over
              // and no error to meet; a jump after it is taken at once.
              if (step.Integer && solver.KeptIntegerAssign(*step.Tree, current)) {
                if (step.Skipped != 0 && room(1)) {
                  if (StepLimit > 0) ++steps_;
                  position = step.Threaded;
                }
                break;
              }
              TStepOver stepOver(compiler_);
              const uint16_t error = solver.EvaluateKept(object, step.Text, step.Tree.get(),
                                                         compiler_.DbContext(), current);
              if (IsEngineError(error)) {
                compiler_.SetError(error, compiler_.Services().ErrorText());
              } else if (step.Skipped != 0 && room(1) && compiler_.ErrorCode() <= 0) {
                // The end of a loop's body: its jump back is taken here as
                // after a statement of Integers (a stop the call made ends
                // the run before the next opcode all the same).
                if (StepLimit > 0) ++steps_;
                position = step.Threaded;
              }
              break;
            }
            case TCvdStatementOp::kReturn:
              result = current;
              running = false;
              break;
            case TCvdStatementOp::kLineMarker:
              compiler_.CurrentModule = step.First;
              compiler_.CurrentLine = step.Second;
              if (compiler_.DebuggerMode != kDebugOff) DebugPause();
              // A reset ends this code, and every code run later at its first
              // line marker, without an error.
              if (compiler_.DebuggerMode == kDebugReset) running = false;
              break;
            default: break;
          }
        } catch (...) {
          const TCvdFailure failure = CurrentFailure();
          fail(failure.Code, failure.Argument);
        }
      }
    } else {
      TCvdStatementReader r(code);
      r.SetPosition(position);
      const uint8_t op = r.U8();
      try {
        switch (static_cast<TCvdStatementOp>(op)) {
          case TCvdStatementOp::kStringExpression: {
            const std::string_view text = r.String();
            if (!r.Ok()) break;
            TCvdVariant value;
            if (!EvaluateCode(object, text, value)) break;
            if (value.ValueType() != mtString) {
              std::u16string name;
              solver.MelloTypeName(value.ValueType(), name);
              fail(kErrTypeMismatch, os::WideToAnsi(name) + "->String");
              break;
            }
            stringRegister = value.Text();
            break;
          }
          case TCvdStatementOp::kLoadText:
            textRegister = r.String();
            stringRegister = os::AnsiToWide(textRegister);
            break;
          case TCvdStatementOp::kDoDynamic:
            ExecuteStatementText(object, os::WideToAnsi(stringRegister), current);
            break;
          case TCvdStatementOp::kExit:
            compiler_.ExitFlag = true;
            running = false;
            break;
          case TCvdStatementOp::kLoadValue: {
            // A definition's code: one character per byte, as a defined
            // variable hands its code out.
            const std::string_view text = r.String();
            SetVariantString(current, std::u16string(text.begin(), text.end()), false);
            for (char16_t& c : current.MutableText()) c = static_cast<char16_t>(static_cast<uint8_t>(c));
            break;
          }
          case TCvdStatementOp::kRedefine: {
            const uint16_t variable = r.U16();
            if (!r.Ok()) break;
            if (!compiler_.EnsureVariableKind(variable, true, 0)) {
              fail(kErrVariableExpected);
              break;
            }
            std::string code;
            for (const char16_t c : current.Text()) code.push_back(static_cast<char>(c));
            compiler_.Variables().RedefineVariable(variable, code);
            break;
          }
          case TCvdStatementOp::kDeclareDynamic: {
            std::string text = os::WideToAnsi(stringRegister);
            if (text.size() > 255) text.resize(255);
            TCvdRelationSet used{};
            uint16_t error = 0;
            // The variable belongs to the module whose code declares it, so
            // that the module's names find it.
            struct TModuleBack {
              TCvdLanguageVariables& Variables;
              uint16_t Module;
              ~TModuleBack() { Variables.SetCurrentModule(Module); }
            } back{compiler_.Variables(), compiler_.Variables().CurrentModule()};
            if (compiler_.CurrentModule != 0) back.Variables.SetCurrentModule(compiler_.CurrentModule);
            compiler_.Coder().DeclareVariable(compiler_.PrimaryRelation(), text, used, error);
            if (IsEngineError(error)) fail(error, compiler_.Services().ErrorText());
            break;
          }
          case TCvdStatementOp::kAggregates: MarkAggregates(r); break;
          case TCvdStatementOp::kTry: {
            const int32_t handler = r.JumpTarget();
            if (!r.Ok()) break;
            // Deeper nesting than the stack holds ends the run cleanly.
            if (depth == kMaxHandlers) {
              fail(kErrOutOfMemory);
              break;
            }
            handlers[static_cast<size_t>(depth++)] = handler;
            break;
          }
          case TCvdStatementOp::kEndTry:
            if (depth > 0) --depth;
            break;
          // The opcodes of the decoded steps come here only with operands
          // that run past the code.
          case TCvdStatementOp::kJump:
          case TCvdStatementOp::kJumpIfFalse:
          case TCvdStatementOp::kEnd:
          case TCvdStatementOp::kAssign:
          case TCvdStatementOp::kCondition:
          case TCvdStatementOp::kExpression:
          case TCvdStatementOp::kReturn:
          case TCvdStatementOp::kLineMarker: (void)r.Raw(size); break;
          default:
            // Job, print and table opcodes run while a job runs; unknown
            // numbers are damaged code.
            if (!StatementOperands(op)) {
              fail(kErrCommandNotAllowed);
            } else if (JobOpcodes == nullptr) {
              fail(kErrNotSupported);
            } else if (const int rc = JobOpcodes->RunJobOpcode(op, r, textRegister, object); rc != 0) {
              fail(rc, compiler_.Services().ErrorText());
            }
            break;
        }
      } catch (...) {
        const TCvdFailure failure = CurrentFailure();
        fail(failure.Code, failure.Argument);
      }
      position = r.Position();
      if (!r.Ok()) {
        damaged = true;
        fail(kErrCommandNotAllowed);
      }
    }
    const int16_t error = compiler_.ErrorCode();
    if (error <= 0) continue;
    // The user's break (or the program's end) is caught by no handler and
    // run past by no continue-on-error.
    if (error == kErrUserBreak && session.ProgramStopped) break;
    if (compiler_.DebuggerMode == kDebugReset) {
      // A procedure that a reset ended has no value to give, and what its
      // caller makes of that is no error of the program: the run just ends.
      compiler_.ClearError();
      compiler_.Services().ClearError();
      break;
    }
    if (solver.ContinueOnError()) {
      // Only an assignment may follow a failed expression: it stores what
      // the expression gave.
      TCvdStatementReader peek(code);
      peek.SetPosition(position);
      if (!damaged && !peek.AtEnd() && peek.U8() == static_cast<uint8_t>(TCvdStatementOp::kAssign)) {
        compiler_.ClearError();
        continue;
      }
      break;
    }
    if (depth > 0) {
      solver.SetErrorObjectCode(error, os::AnsiToWide(compiler_.ErrorArgument()));
      compiler_.ClearError();
      position = handlers[static_cast<size_t>(--depth)];
      session.ProgramStopped = false;
      running = true;
      continue;
    }
    break;
  }

  const int16_t error = compiler_.ErrorCode();
  if (error > 0) {
    if (compiler_.DebugInfo && !session.ProgramStopped) {
      compiler_.ReportRuntimeError(error, compiler_.ErrorArgument(),
                                   static_cast<uint16_t>(compiler_.CurrentLine), 0,
                                   compiler_.CurrentModuleName());
    }
    session.ProgramStopped = true;
  }
  return static_cast<int16_t>(-error);
}

void TCvdModuleRunner::MarkAggregates(TCvdStatementReader& r) {
  // Only the listed aggregates accumulate from here on; each code names
  // its aggregate's variable in its first element.
  TCvdLanguageVariables& variables = compiler_.Variables();
  const std::vector<uint16_t> numbers = variables.AggregateNumbers();
  for (const uint16_t n : numbers) {
    TCvdVariable* v = variables.GetVariableObject(n);
    if (TCvdStatisticFunction* f = v != nullptr ? v->AsStatistic() : nullptr) f->FlagB = 0;
  }
  for (;;) {
    const std::string_view code = r.String();
    if (!r.Ok() || code.empty()) return;
    if (code.size() < 3) continue;
    const auto number = static_cast<uint16_t>(static_cast<uint8_t>(code[1]) | static_cast<uint8_t>(code[2]) << 8);
    TCvdVariable* v = variables.GetVariable(number);
    if (TCvdStatisticFunction* f = v != nullptr ? v->AsStatistic() : nullptr) f->FlagB = 1;
  }
}

void TCvdModuleRunner::DebugPause() {
  TCvdCompiler& c = compiler_;
  if (c.DebuggerCommand == kCommandPause) {
    c.DebuggerMode = kDebugStep;
    c.DebuggerCommand = kCommandNone;
  }
  if (c.DebuggerMode == kDebugStepOver) c.DebuggerMode = kDebugStep;
  const bool pause = c.DebuggerMode == kDebugStep || (c.DebuggerMode == kDebugRun && c.AtBreakPoint());
  if (!pause) return;
  c.DebuggerMode = kDebugPaused;
  if (DebugCallback) DebugCallback(true);
  while (c.DebuggerMode == kDebugPaused) {
    const uint8_t command = std::exchange(c.DebuggerCommand, kCommandNone);
    switch (command) {
      case kCommandPause:
      case kCommandTraceInto: c.DebuggerMode = kDebugStep; break;
      case kCommandStepOver: c.DebuggerMode = kDebugStepOver; break;
      case kCommandReset: c.DebuggerMode = kDebugReset; break;
      case kCommandContinue: c.DebuggerMode = kDebugRun; break;
      default: break;
    }
    if (DebugCallback) DebugCallback(false);
    if (Sleep) Sleep();
  }
}

int16_t TCvdModuleRunner::CallProcedure(uint16_t object, TCvdDbContext* context,
                                        TCvdVariant& result, uint16_t procedure) {
  const TCvdMelloProc* proc = compiler_.Variables().GetProcedure(procedure);
  if (proc == nullptr) return static_cast<int16_t>(-kErrUnknownIdentifier);
  struct TContextBack {
    TCvdCompiler& Compiler;
    TCvdDbContext* Previous;
    ~TContextBack() {
      Compiler.SetDbContext(Previous);
      Compiler.ExitFlag = false;
    }
  } back{compiler_, compiler_.SetDbContext(context)};
  const auto start = static_cast<int32_t>(proc->CodePosition);
  if (ReturnAtOnce(start, result)) return 0;
  return Execute(object, start, result);
}

bool TCvdModuleRunner::ReturnAtOnce(int32_t start, TCvdVariant& result) {
  // What the run would check before its first opcode, and room for both
  // opcodes before the next poll of the user's break.
  if (StepLimit > 0 || untilPoll_ < 2 || compiler_.ErrorCode() != 0 || compiler_.Session().ProgramStopped) {
    return false;
  }
  // An Integer statement calls nothing, so the code stays as it is while it
  // runs: the buffer's own hold on its decoded steps is enough. Code no run
  // has decoded yet is the run's to decode.
  const std::shared_ptr<TCvdCodeBuffer::TDerived>& kept = compiler_.Code().Derived();
  if (kept == nullptr) return false;
  // Only this file sets what the buffer keeps.
  auto* program = static_cast<TDecodedProgram*>(kept.get());
  const auto size = static_cast<int32_t>(program->Bytes().size());
  if (start < 1 || start > size) return false;
  const TDecodedStep& body = program->At(start);
  if (!body.Fast || body.Op != TCvdStatementOp::kExpression || !body.Returns) return false;
  // Integers alone read no execution state: the run's flag is not needed.
  TCvdVariant current;
  if (!compiler_.Solver().KeptIntegerAssign(*body.Tree, current)) return false;
  untilPoll_ -= 2;
  result = current;
  return true;
}

int16_t TCvdModuleRunner::Run(TCvdVariant& result) {
  steps_ = 0;
  untilPoll_ = 0;
  compiler_.Session().ProgramStopped = false;
  compiler_.ClearError();
  return Execute(0, 1, result);
}

int16_t TCvdModuleRunner::CallByText(std::string_view callText, TCvdVariant& result) {
  std::string code;
  TCvdRelationSet used{};
  const int16_t rc = compiler_.Coder().Compile(0, compiler_.PrimaryRelation(), code, used,
                                               os::AnsiToWide(callText));
  if (rc < 0) return rc;
  steps_ = 0;
  untilPoll_ = 0;
  compiler_.Session().ProgramStopped = false;
  compiler_.ClearError();
  TRunState state(compiler_);
  if (!EvaluateCode(0, code, result)) return static_cast<int16_t>(-compiler_.ErrorCode());
  return 0;
}

}  // namespace cvd
