// The scripting session component and the routing of its application's hooks.
#include "modules/scripting/scripting.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "data/components/database.h"
#include "data/components/table.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/engine_parts.h"
#include "engine/session/api/api_frame.h"
#include "engine/session/api/cvd_eng.h"
#include "platform/os/text_codec.h"

namespace cvd::scripting {

namespace Api = CvdModuleApi;

// The innermost run comes before any open component, and among open components the last one opened
// wins. If A and B are open in that order, B is the target; while A runs code it is A, and after
// the run B again. The result is nullptr when nothing is open or running.
TCvdMelloScripting* TCvdScriptingRoutes::Target() const {
  if (!Runs.empty()) return Runs.back();
  return OpenComponents.empty() ? nullptr : OpenComponents.back();
}

namespace {

// The routes of the handle API's engine; nullptr when it has none.
TCvdScriptingRoutes* CurrentRoutes() { return FindEnginePart<TCvdScriptingRoutes>(api::Engine()); }

// Called while a component is constructed, so without routes in the engine the constructor throws
// and no component comes to exist with an invalid reference.
TCvdScriptingRoutes& RoutesForComponent() {
  TCvdScriptingRoutes* routes = CurrentRoutes();
  if (routes == nullptr) throw db::Exception("Scripting needs an application with modules");
  return *routes;
}

// Removes every entry of the component, including those of nested runs, and keeps the order of the
// others, on which Target relies.
void Unroute(TCvdScriptingRoutes& routes, TCvdMelloScripting* component) {
  std::erase(routes.OpenComponents, component);
  std::erase(routes.Runs, component);
}

// ---- the hooks handed to the module API ------------------------------------------
int16_t DispatchHook(uint16_t, uint16_t groupId, uint16_t memberId, bool extMode, TMelloCallFrame* frame) {
  TCvdScriptingRoutes* routes = CurrentRoutes();
  if (frame == nullptr || routes == nullptr) return 0;
  // Entry 1 of the frame carries the handle of the object the call is for; DispatchCall reads it
  // from the same place.
  const auto handle = static_cast<int32_t>(frame->Entries[1].Integer);
  TCvdMelloScripting* owner = nullptr;
  // The current target is asked first, so it answers even if another component also knows a handle
  // of that number. After that the open components are searched from the newest to the oldest.
  if (TCvdMelloScripting* t = routes->Target(); t != nullptr && t->HoldsObject(handle)) owner = t;
  for (auto it = routes->OpenComponents.rbegin(); owner == nullptr && it != routes->OpenComponents.rend(); ++it)
    if ((*it)->HoldsObject(handle)) owner = *it;
  // A handle that no component holds gives 0, the same answer as a handler that reports no error.
  return owner ? owner->DispatchCall(groupId, memberId, extMode, *frame) : 0;
}

// The print routines of the routes' target, each with the answer of no
// target (nothing drawn, nothing measured).
printout::TPrintHooks RoutedPrintHooks(const TCvdScriptingRoutes& r) {
  // Looks the target up at each call, not once at installation, so output follows whichever
  // component is running at that moment. The lambda holds a reference to the routes, which must
  // therefore outlive the installed hooks.
  auto hooks = [&r]() -> printout::TPrintHooks* {
    TCvdMelloScripting* t = r.Target();
    return t ? &t->PrintHooks() : nullptr;
  };
  printout::TPrintHooks h;
  h.BeginDoc = [hooks] { return hooks() ? hooks()->BeginDoc() : 0; };
  h.BeginPage = [hooks] { return hooks() ? hooks()->BeginPage() : 0; };
  h.EndPage = [hooks](int state) { return hooks() ? hooks()->EndPage(state) : 0; };
  h.EndDoc = [hooks] { return hooks() ? hooks()->EndDoc() : 0; };
  h.GetResolution = [hooks](int& x, int& y) {
    // The defaults are set before the target is asked, so the caller gets usable values even when
    // nobody is there to answer. The page size and text extent routines work the same way, the
    // latter with zeros.
    x = y = printout::kDefaultResolution;
    if (hooks()) hooks()->GetResolution(x, y);
  };
  h.GetPageSize = [hooks](int& w, int& ht) {
    w = ht = printout::kDefaultPageSize;
    if (hooks()) hooks()->GetPageSize(w, ht);
  };
  h.TextOut = [hooks](int x, int y, std::u16string_view text) {
    if (hooks()) hooks()->TextOut(x, y, text);
  };
  h.TextExtent = [hooks](std::u16string_view text, int count, int& w, int& ht) {
    w = ht = 0;
    if (hooks()) hooks()->TextExtent(text, count, w, ht);
  };
  h.MoveTo = [hooks](int x, int y) {
    if (hooks()) hooks()->MoveTo(x, y);
  };
  h.LineTo = [hooks](int x, int y) {
    if (hooks()) hooks()->LineTo(x, y);
  };
  h.DrawPicture = [hooks](const uint8_t* data, int size, uint8_t kind, int x, int y, int w, int ht) {
    return hooks() ? hooks()->DrawPicture(data, size, kind, x, y, w, ht) : 0;
  };
  h.SetBold = [hooks](bool on) {
    if (hooks()) hooks()->SetBold(on);
  };
  h.SetItalic = [hooks](bool on) {
    if (hooks()) hooks()->SetItalic(on);
  };
  h.SetFont = [hooks](const std::string& name, int size, bool italic, bool bold, bool underline) {
    return hooks() ? hooks()->SetFont(name, size, italic, bold, underline) : 0;
  };
  return h;
}

// Runs at each Open. Installing again only replaces the hooks with equal ones, since they refer to
// the shared routes and not to the component being opened. Either engine part may be absent, and
// its hooks are then left out.
void InstallHooks(TCvdScriptingRoutes& routes) {
  const TCvdEngineParts* engine = api::Engine();
  if (TCvdModuleHost* host = FindEnginePart<TCvdModuleHost>(engine)) {
    host->PrintHooks.Replace(RoutedPrintHooks(routes));
    host->DebugHook = [&routes](bool first) {
      if (TCvdMelloScripting* t = routes.Target()) t->DebugPaused(first);
    };
    host->BreakKeyHook = [&routes] {
      TCvdMelloScripting* t = routes.Target();
      // Without a target or a handler the answer is false, so the break key then stops nothing.
      return t != nullptr && t->OnBreakKey && t->OnBreakKey(*t);
    };
  }
  // The data sets' expressions reach the module layer through these.
  if (data::TCvdDataParts* parts = FindEnginePart<data::TCvdDataParts>(engine)) {
    // RemoveHooks changes these two functions under the same lock. Any new code that replaces them
    // must hold it too.
    std::lock_guard lock(parts->Lock);
    parts->GetObjectClassId = [&routes](std::int32_t object) -> std::int16_t {
      TCvdMelloScripting* t = routes.Target();
      return t ? Api::GetObjectClassId(t->GetSessionHandle(), object) : 0;
    };
    // The object does not come with the call; it is taken from EvaluatingObject, which Evaluate
    // sets for the length of an evaluation.
    parts->EvaluateCompiled = [&routes](std::int32_t session, std::int16_t* cursors,
                                        std::span<const std::uint8_t> code, std::span<std::uint8_t> value,
                                        std::int16_t& type, std::uint16_t& size, bool& nullIndicator) {
      int32_t valueSize = 0;
      const int16_t r =
          Api::EvaluateCompiled(session, routes.EvaluatingObject, cursors, code, value, valueSize, nullIndicator);
      // One result carries two meanings: a negative value is the error, and anything else is the
      // type of the value. The caller expects these apart, so the type goes to its own parameter
      // and success becomes 0.
      if (r < 0) return static_cast<std::int32_t>(r);
      type = r;
      size = static_cast<std::uint16_t>(valueSize);
      return 0;
    };
  }
}

// Undoes InstallHooks. It may be called only when no component is open any more, because the hooks
// are shared by all of them.
void RemoveHooks() {
  const TCvdEngineParts* engine = api::Engine();
  if (TCvdModuleHost* host = FindEnginePart<TCvdModuleHost>(engine)) {
    host->PrintHooks.Replace({});
    host->DebugHook = nullptr;
    host->BreakKeyHook = nullptr;
  }
  if (data::TCvdDataParts* parts = FindEnginePart<data::TCvdDataParts>(engine)) {
    std::lock_guard lock(parts->Lock);
    parts->GetObjectClassId = nullptr;
    parts->EvaluateCompiled = nullptr;
  }
}

// The array is zeroed and the API is told of one byte less than its size, so the text ends in a
// zero even when it fills the buffer. The error methods below size their buffers for the same
// reason.
std::string ErrorText(int16_t code) {
  std::array<char, 256> text{};
  CvdEng::GetErrorText(code, text.data(), 255);
  return text.data();
}

// With quote set, the names a and b give "a","b" with the quotes included; without it a,b. An
// empty list gives an empty string.
std::string JoinComma(const std::vector<std::string>& list, bool quote) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    out += quote ? "\"" + list[i] + "\"" : list[i];
  }
  return out;
}

// 0 stands for no cursor, so callers may pass a null table.
int16_t CursorOf(const data::TCvdTable* table) { return table ? table->CursorHandle : 0; }

}  // namespace

// ---- exceptions ------------------------------------------------------------------------

EMelloCompiler::EMelloCompiler(int16_t errorCode, std::string errorText, std::string moduleName, int32_t line,
                               int32_t column, std::string sourceLine, std::string cause)
    : db::Exception(db::Format("%s (%d) beim \xDC" "bersetzen von %s in Zeile %d, Spalte %d\r\n%s\r\nUrsache: %s.",
                               {errorText, static_cast<int32_t>(-errorCode), moduleName, line, column, sourceLine,
                                cause})),
      ErrorCode(errorCode),
      ErrorText(std::move(errorText)),
      ModuleName(std::move(moduleName)),
      Line(line),
      Column(column),
      SourceLine(std::move(sourceLine)),
      Cause(std::move(cause)) {}

// The message is formatted in the base class, which is initialized before the members, so the
// strings are still intact there and are moved into the fields only afterwards. Line and
// ModuleName are not part of the message; a handler has to read them from the fields.
EMelloRuntime::EMelloRuntime(int16_t errorCode, std::string errorText, std::string statementText, int32_t line,
                             int32_t column, std::string moduleName, std::string cause)
    : db::Exception(db::Format("%s beim Ausf\xFC" "hren der Anweisung:\r\n%s\r\nan Position %d.\r\nUrsache: %s.",
                               {errorText, statementText, column, cause})),
      ErrorCode(errorCode),
      ErrorText(std::move(errorText)),
      StatementText(std::move(statementText)),
      Line(line),
      Column(column),
      ModuleName(std::move(moduleName)),
      Cause(std::move(cause)) {}

// ---- cursor lists ----------------------------------------------------------------------

TCursorHandleList::TCursorHandleList(const std::vector<int16_t>& handles)
    : list_(CvdEng::NewTableHdlList(static_cast<int32_t>(handles.size()))) {
  // An exception thrown here means that the destructor does not run, which is right as there is no
  // list to release. An empty vector still asks the engine for a list, of size 0.
  if (list_ == nullptr) throw db::EDatabaseError("Out of memory for a cursor list");
  std::copy(handles.begin(), handles.end(), list_);
}
// The list came from the engine's allocator and has to go back through its counterpart, not
// through delete.
TCursorHandleList::~TCursorHandleList() { CvdEng::ReleaseTableHdlList(list_); }

// ---- runs ------------------------------------------------------------------------------

// Routes the hooks to this component for the length of a run.
class TCvdMelloScripting::TRunScope {
 public:
  // The component is pushed even if it is already in the list, so a run started inside another has
  // an entry of its own.
  explicit TRunScope(TCvdMelloScripting* owner) : owner_(owner) { owner->routes_.Runs.push_back(owner); }
  ~TRunScope() {
    // The run may have marked records of the cursors it was handed.
    data::ForgetMarkCounts();
    auto& runs = owner_->routes_.Runs;
    // Searches from the back so that a nested run removes its own entry and leaves that of the
    // outer run. A plain pop_back would not do: Close may have taken the component out of the list
    // during the run, and then there is nothing to remove.
    auto it = std::find(runs.rbegin(), runs.rend(), owner_);
    // The base of a reverse iterator points one element behind the one it refers to; stepping on
    // by one first makes erase hit the element that was found.
    if (it != runs.rend()) runs.erase(std::next(it).base());
  }
  TRunScope(const TRunScope&) = delete;
  TRunScope& operator=(const TRunScope&) = delete;

 private:
  TCvdMelloScripting* owner_;
};

TCvdMelloScripting::TCvdMelloScripting(db::TComponent* owner)
    : db::TComponent(owner), boundHooks_(printHooks_.Hooks()), routes_(RoutesForComponent()) {}

TCvdMelloScripting::~TCvdMelloScripting() {
  MarkDestroying();
  // This is a reference to the shared list, so the test at the end sees the list as it is after
  // Unroute.
  const auto& open = routes_.OpenComponents;
  const bool wasRouted = std::find(open.begin(), open.end(), this) != open.end();
  // The component leaves the routes before its handlers are cleared, so no hook can pick it as
  // target while it is being taken apart.
  Unroute(routes_, this);
  objects_.clear();
  // A component that was not open has installed nothing and leaves the hooks alone, even when the
  // list is empty.
  if (wasRouted && open.empty()) RemoveHooks();
}

// Every check that can fail comes before the first change of state, so a failed Open leaves the
// component closed and unrouted. Opening an open component does nothing and does not make it the
// target again.
void TCvdMelloScripting::Open() {
  if (open_) return;
  data::TCvdDatabase* database = data::FindDatabase(DatabaseName);
  if (database == nullptr) db::DatabaseError("Scripting needs valid database");
  if (!database->Connected()) db::DatabaseError("Scripting needs connected database");
  const int16_t r = Api::SetSearchPaths(database->SessionHandle, SearchPaths.c_str());
  if (r < 0) data::RaiseCorvoDBError(database->SessionHandle, "Opening scripting", r);
  open_ = true;
  InstallHooks(routes_);
  // Taking the component out before adding it keeps it in the list once, at the end, where Target
  // looks first.
  Unroute(routes_, this);
  routes_.OpenComponents.push_back(this);
}

// Only the call that frees the compiler depends on being open; the rest may run again without
// harm, so closing twice is allowed. The handlers go as well, and script objects must be
// registered again after the next Open.
void TCvdMelloScripting::Close() {
  if (open_) (void)Api::FreeCompiler(GetSessionHandle());
  objects_.clear();
  open_ = false;
  programLoaded_ = false;
  Unroute(routes_, this);
  // Other open components still need the shared hooks, so only the last one to close takes them
  // away.
  if (routes_.OpenComponents.empty()) RemoveHooks();
}

void TCvdMelloScripting::CheckOpen() const {
  if (!open_) throw db::Exception("MelloScripting not open");
}

// Looks the database up by name on each call, so a changed DatabaseName takes effect at once. When
// none is found the handle is 1 and not an error; methods that need an open component call
// CheckOpen themselves.
int32_t TCvdMelloScripting::GetSessionHandle() const {
  data::TCvdDatabase* database = data::FindDatabase(DatabaseName);
  return database ? database->SessionHandle : 1;
}

void TCvdMelloScripting::ClearProgramParts() {
  files_.clear();
  tables_.clear();
  classes_.clear();
}

// The three lists run in parallel: the same index in each describes one part of the program. All
// three are therefore extended together, even with empty names, and ClearProgramParts empties them
// together.
void TCvdMelloScripting::AddProgramPart(const std::string& tableName, const std::string& className,
                                        const std::string& fileName) {
  tables_.push_back(tableName);
  classes_.push_back(className);
  files_.push_back(fileName);
}

void TCvdMelloScripting::CompileProgram(const std::string& programFile) {
  const int32_t session = GetSessionHandle();
  // Only the file names are put in quotes; table and class names are joined as they are.
  const int16_t r = Api::CompileProject(session, JoinComma(files_, true).c_str(), JoinComma(tables_, false).c_str(),
                                        JoinComma(classes_, false).c_str(), SearchPaths.c_str(), programFile.c_str(),
                                        true);
  // A compile error is reported with its module, line and source text. Other failures have no such
  // position and go out as database errors that name the program.
  if (r == kApiCompileFailed) RaiseCompileError(r);
  if (r != 0)
    data::RaiseCorvoDBErrorFmt(session, "Das Programm \"%s\" kann nicht \xFC" "bersetzt werden", {programFile}, r);
}

void TCvdMelloScripting::CompileModuleFile(data::TCvdTable* table, const std::string& fileName) {
  const int32_t session = GetSessionHandle();
  const int16_t cursor = CursorOf(table);
  // Without a table, or with one that has no cursor, the module is compiled with table handle 0. A
  // negative answer from the lookup is raised to 0 below, so it is not passed on as a handle.
  const int16_t tableHandle = cursor > 0 ? CvdEng::GetCursorTable(cursor) : 0;
  const int16_t r = Api::CompileModuleFile(session, fileName.c_str(), std::max<int16_t>(tableHandle, 0));
  if (r == kApiCompileFailed) RaiseCompileError(r);
  if (r != 0) data::RaiseCorvoDBErrorFmt(session, "Cannot compile program %s", {fileName}, r);
}

// Accepts the name of a source file and loads the compiled file beside it: "jobs\Main.MOD" becomes
// "jobs\Main.prg", and .job becomes .dbj. Other extensions, and names without one, are passed on
// unchanged.
void TCvdMelloScripting::LoadProgram(const std::string& programFile) {
  std::string name = programFile;
  const size_t dot = name.find_last_of('.');
  const size_t slash = name.find_last_of("\\/");
  // The dot counts only when it comes after the last separator. In "v1.2\main" it belongs to the
  // folder, and cutting there would destroy the path.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".mod") name = name.substr(0, dot) + ".prg";
    if (ext == ".job") name = name.substr(0, dot) + ".dbj";
  }
  const int32_t session = GetSessionHandle();
  const int16_t r = Api::LoadProgram(session, name.c_str());
  // The message shows the name the caller gave, not the one with the extension replaced.
  if (r < 0) data::RaiseCorvoDBErrorFmt(session, "Error while reading program %s", {programFile}, r);
  programLoaded_ = true;
}

// Asks the application for a program only while none is marked as loaded. Once LoadProgram has set
// the flag the handler is not called again until UnloadProgram or Close clears it. Without a
// handler nothing happens, and the caller goes on with what the session has.
void TCvdMelloScripting::EnsureProgram() {
  if (!programLoaded_ && OnProgramNeeded) OnProgramNeeded(*this, programLoaded_);
}

void TCvdMelloScripting::UnloadProgram() {
  // The flag is cleared whatever the API answers, so the next EnsureProgram asks for a program
  // again.
  programLoaded_ = false;
  (void)Api::UnloadProgram(GetSessionHandle());
}

void TCvdMelloScripting::UseUnits(const std::string& units) {
  const int32_t session = GetSessionHandle();
  const int16_t r = Api::UseUnits(session, units.c_str());
  if (r < 0) data::RaiseCorvoDBErrorFmt(session, "Cannot access units \"%s\"", {units}, r);
}

// ---- errors ----------------------------------------------------------------------------

void TCvdMelloScripting::RaiseCompileError(int16_t code) const {
  // Collects the details from the session's last error, which is why it has to be called directly
  // after the failing call, before another one can replace them. The exception takes its ErrorCode
  // from that last error, while its ErrorText belongs to the code passed in.
  const int32_t session = GetSessionHandle();
  int16_t lastCode = 0;
  std::array<char, 256> cause{};
  CvdEng::GetLastError(session, lastCode, cause.data(), 255);
  std::array<char16_t, 256> source{};
  CvdEng::GetErrorLine(session, source.data(), 255);
  int32_t line = 0, column = 0;
  std::array<char, 1024> module{};
  Api::GetLastCompileError(session, line, column, module.data(), 1024);
  throw EMelloCompiler(lastCode, ErrorText(code), module.data(), line, column, os::WideToAnsi(source.data()),
                       cause.data());
}

// Works like RaiseCompileError but puts the failing statement in the exception.
void TCvdMelloScripting::RaiseRuntimeError(int16_t code) const {
  const int32_t session = GetSessionHandle();
  int16_t lastCode = 0;
  std::array<char, 256> cause{};
  CvdEng::GetLastError(session, lastCode, cause.data(), 255);
  std::array<char16_t, 256> statement{};
  // The return value of GetErrorLine serves as the position within the statement, and a negative
  // one becomes 0. The column from GetLastCompileError is therefore not used; only its line and
  // module are.
  const int16_t column = std::max<int16_t>(CvdEng::GetErrorLine(session, statement.data(), 255), 0);
  int32_t line = 0, ignored = 0;
  std::array<char, 1024> module{};
  Api::GetLastCompileError(session, line, ignored, module.data(), 1024);
  throw EMelloRuntime(lastCode, ErrorText(code), os::WideToAnsi(statement.data()), line, column, module.data(),
                      cause.data());
}

// ---- running code ----------------------------------------------------------------------

int16_t TCvdMelloScripting::ClassOf(int32_t objectHandle) const {
  // Class 0 stands for no object. A failed lookup gives the same 0, so an unknown handle is
  // treated as no object and raises nothing here.
  if (objectHandle <= 0) return 0;
  return std::max<int16_t>(Api::GetObjectClassId(GetSessionHandle(), objectHandle), 0);
}

// Both tests are needed: a plain run shows only in the list of runs, while the debug state is
// already set before RunDebug adds its entry there.
bool TCvdMelloScripting::ProgramRunning() const {
  const auto& runs = routes_.Runs;
  return debugState_ != TMelloDebugState::mdsNone || std::find(runs.begin(), runs.end(), this) != runs.end();
}

void TCvdMelloScripting::RunStatementText(int32_t objectHandle, const std::u16string& text, TCvdMelloModule* module) {
  // Declared before the scope and so destroyed after it: the cursor list stays valid until the run
  // has been taken off the routes. Without a module the engine gets an empty list.
  const TCursorHandleList cursors(module ? module->CursorHandles() : std::vector<int16_t>{});
  TRunScope scope(this);
  const int16_t r = Api::RunStatementText(GetSessionHandle(), objectHandle, cursors.Get(), text.c_str(), 0);
  // The sign tells the two kinds of failure apart: from 1 upwards the text did not compile, and
  // below 0 it failed while running.
  if (r >= 1) RaiseCompileError(r);
  if (r < 0) RaiseRuntimeError(r);
}

// Allows one debug run at a time; a second one is refused before anything has changed. While run
// is at work, DebugPaused switches the state between running and paused.
void TCvdMelloScripting::RunDebug(const std::function<void()>& run) {
  if (debugState_ != TMelloDebugState::mdsNone) throw db::Exception("Debug mode already active");
  debugState_ = TMelloDebugState::mdsRunning;
  try {
    // The scope ends with the try block, so the run is off the routes before the state returns to
    // none, on the throwing path as well.
    TRunScope scope(this);
    run();
  } catch (...) {
    debugState_ = TMelloDebugState::mdsNone;
    throw;
  }
  debugState_ = TMelloDebugState::mdsNone;
}

void TCvdMelloScripting::DebugStatementText(int32_t objectHandle, const std::u16string& text,
                                            TCvdMelloModule* module) {
  RunDebug([&] {
    const TCursorHandleList cursors(module ? module->CursorHandles() : std::vector<int16_t>{});
    // Differs from RunStatementText in the last argument, 2 in place of 0, and in running under
    // the debug state.
    const int16_t r = Api::RunStatementText(GetSessionHandle(), objectHandle, cursors.Get(), text.c_str(), 2);
    // A text that does not compile must not pass for a finished run.
    if (r >= 1) RaiseCompileError(r);
    if (r < 0) RaiseRuntimeError(r);
  });
}

// Works in two steps: the condition is compiled into a local buffer, and that code is then run for
// the object. Errors of either step are raised with the text of the condition.
bool TCvdMelloScripting::TestCondition(int32_t objectHandle, const std::u16string& condition,
                                       TCvdMelloModule* module) {
  const int32_t session = GetSessionHandle();
  const int16_t classId = ClassOf(objectHandle);
  // The compiled condition must fit 255 bytes with its length.
  std::array<uint8_t, 255> code{};
  int16_t r = CvdEng::EvaluateExpression(session, nullptr, classId, code, condition.c_str());
  if (r != 0) data::RaiseExpressionError(session, condition, r);
  // The code begins with its own length in four bytes. They are copied out with memcpy because the
  // byte array need not be aligned for a 32-bit read.
  uint32_t length = 0;
  std::memcpy(&length, code.data(), 4);
  // 255 bytes less the four of the length leave 251 for the code: 251 passes and 252 is refused.
  // The check must come before the span is built below, or that would reach past the array.
  if (length > code.size() - 4) data::RaiseExpressionError(session, condition, kApiBufferTooSmall);
  // Done only after the condition has compiled, so a faulty text moves no cursor.
  if (module) module->SyncTableCursors();
  const TCursorHandleList cursors(module ? module->CursorHandles() : std::vector<int16_t>{});
  TRunScope scope(this);
  r = Api::TestCondition(session, objectHandle, cursors.Get(), std::span<const uint8_t>(code.data(), 4 + length));
  if (r < 0) data::RaiseExpressionError(session, condition, r);
  // A result of 0 means that the condition holds, and a positive one that it does not. Negative
  // ones have already been raised as errors.
  return r == 0;
}

// Compiles the condition into a buffer that is then dropped; nothing is run, so there is no run
// scope. The buffer has 8192 bytes against the 255 in TestCondition, so a condition that passes
// here may still be too long there.
void TCvdMelloScripting::CheckCondition(int32_t objectHandle, const std::u16string& condition,
                                        TCvdMelloModule* module) {
  const int32_t session = GetSessionHandle();
  const TCursorHandleList cursors(module ? module->CursorHandles() : std::vector<int16_t>{});
  std::vector<uint8_t> code(8192);
  const int16_t r = CvdEng::EvaluateExpression(session, cursors.Get(), ClassOf(objectHandle), code, condition.c_str());
  // The literal is split because f is a hexadecimal digit and would otherwise be read as part of
  // the escape before it. A positive result carries no error code of its own and is reported as a
  // bad condition.
  if (r > 0) data::RaiseCorvoDBErrorFmt(session, "Pr\xFC" "fen der Bedingung", {}, kApiBadCondition);
  if (r < 0) data::RaiseCorvoDBErrorFmt(session, "Pr\xFC" "fen der Bedingung", {}, r);
}

void TCvdMelloScripting::CheckExpression(int32_t objectHandle, const std::u16string& expression,
                                         TCvdMelloModule* module) {
  const int32_t session = GetSessionHandle();
  const TCursorHandleList cursors(module ? module->CursorHandles() : std::vector<int16_t>{});
  std::vector<uint8_t> code(8192);
  // As in CheckCondition, the code goes into a local buffer and is dropped. A positive result is
  // raised with code 0, since only negative results are error codes.
  const int16_t r =
      CvdEng::ExecuteStatements(session, ClassOf(objectHandle), cursors.Get(), code, expression.c_str());
  if (r > 0) data::RaiseExpressionError(session, expression, 0);
  if (r < 0) data::RaiseExpressionError(session, expression, r);
}

void TCvdMelloScripting::Evaluate(int32_t objectHandle, const std::u16string& expression, db::TVariant& value,
                                  TCvdMelloModule* module) {
  std::unique_ptr<TCursorHandleList> cursors;
  // Without a module the evaluation gets a null pointer, where the methods above pass an empty
  // list.
  if (module) cursors = std::make_unique<TCursorHandleList>(module->CursorHandles());
  TRunScope scope(this);
  // The EvaluateCompiled hook reads the object from here. An evaluation may start another one
  // inside it, so the previous value is saved and put back on both paths; resetting it to 0 would
  // leave the outer evaluation without its object.
  const int32_t saved = routes_.EvaluatingObject;
  routes_.EvaluatingObject = objectHandle;
  try {
    data::EvaluateExpression(GetSessionHandle(), cursors ? cursors->Get() : nullptr, objectHandle, value, expression);
  } catch (...) {
    routes_.EvaluatingObject = saved;
    throw;
  }
  routes_.EvaluatingObject = saved;
}

void TCvdMelloScripting::RunJob(data::TCvdTable* table, TCvdMelloModule* module, bool syncPosition,
                                const std::string& outputFile, int16_t printMode) {
  // Table positions and pending edits go to the cursors before the job starts, as the job reads
  // through them.
  if (module) module->SyncTableCursors();
  const std::string jobFile = module ? module->FileName : std::string();
  TRunScope scope(this);
  const int16_t r =
      Api::RunJob(CursorOf(table), jobFile.c_str(), outputFile.c_str(), printMode != 0, syncPosition, false);
  // Only this one code means that the job did not compile; every other result except 0 is raised
  // as a runtime error.
  if (r == kApiCompileFailed) RaiseCompileError(r);
  if (r != 0) RaiseRuntimeError(r);
}

void TCvdMelloScripting::DebugJob(data::TCvdTable* table, bool syncPosition, const std::string& jobFile) {
  RunDebug([&] {
    // The last argument is true here and false in RunJob. There is no output file, and the print
    // flag is fixed to true.
    const int16_t r = Api::RunJob(CursorOf(table), jobFile.c_str(), "", true, syncPosition, true);
    if (r != 0) RaiseCompileError(r);
  });
}

// ---- the debugger ----------------------------------------------------------------------

int16_t TCvdMelloScripting::DebugPause() { return Api::DebugPause(GetSessionHandle()); }
// Stepping lets the script run on, and it may mark records, so the remembered mark counts are
// dropped once the call returns. DebugStepOver and DebugContinue do the same.
int16_t TCvdMelloScripting::DebugTraceInto() {
  const int16_t r = Api::DebugTraceInto(GetSessionHandle());
  data::ForgetMarkCounts();
  return r;
}
int16_t TCvdMelloScripting::DebugStepOver() {
  const int16_t r = Api::DebugStepOver(GetSessionHandle());
  data::ForgetMarkCounts();
  return r;
}
int16_t TCvdMelloScripting::DebugReset() { return Api::DebugReset(GetSessionHandle()); }
int16_t TCvdMelloScripting::DebugContinue() {
  const int16_t r = Api::DebugContinue(GetSessionHandle());
  data::ForgetMarkCounts();
  return r;
}
int16_t TCvdMelloScripting::AddBreakpoint(const std::string& moduleName, int32_t line) {
  return Api::AddBreakpoint(GetSessionHandle(), moduleName.c_str(), line);
}
int16_t TCvdMelloScripting::RemoveBreakpoint(const std::string& moduleName, int32_t line) {
  return Api::RemoveBreakpoint(GetSessionHandle(), moduleName.c_str(), line);
}
int16_t TCvdMelloScripting::GetVariableCount() { return Api::GetVariableCount(GetSessionHandle()); }

// The index counts from 0 and the API from 1. Both strings are assigned even when the call fails,
// so the caller has to look at the result before using them.
int16_t TCvdMelloScripting::GetVariable(int32_t index, std::string& name, std::string& value) {
  std::array<char, 256> n{}, v{};
  const int16_t r = Api::GetVariable(GetSessionHandle(), index + 1, n.data(), 256, v.data(), 256);
  name = n.data();
  value = v.data();
  return r;
}

// Reached through the debug hook when this component is the target. The state is paused while the
// application's handlers run and goes back to running when they return, at which point the script
// continues. If a handler throws during a debug run, RunDebug sets the state back to none.
void TCvdMelloScripting::DebugPaused(bool first) {
  debugState_ = TMelloDebugState::mdsPaused;
  // Position and notification belong to the first call of a pause only; the message loop handler
  // below is called every time.
  if (first) {
    std::array<char, 256> name{};
    int32_t line = 0;
    // If the position cannot be read, module and line keep their values from the pause before.
    if (Api::GetDebugPosition(GetSessionHandle(), name.data(), 256, line) == 0) {
      currentModuleName_ = name.data();
      currentLineNo_ = line;
    }
    if (OnDebugPaused) OnDebugPaused(*this);
  }
  if (OnDebugMessageLoop) OnDebugMessageLoop(*this);
  debugState_ = TMelloDebugState::mdsRunning;
}

// ---- script classes and objects --------------------------------------------------------

int16_t TCvdMelloScripting::RegisterMelloClass(const std::string& className, const std::string& parentClassName,
                                               std::span<const ScriptFunctionDecl> declarations) {
  // Classes are registered with the session's compiler, which Close frees, so the component must
  // be open. Calls to members of the class arrive at DispatchHook, which finds the component by
  // the object's handle and not by the class.
  CheckOpen();
  const int32_t session = GetSessionHandle();
  const int16_t r = Api::RegisterClass(session, className.c_str(), parentClassName.c_str(),
                                       static_cast<int32_t>(declarations.size()), declarations.data(), &DispatchHook);
  if (r < 0) data::RaiseCorvoDBErrorFmt(session, "Registering mello class %s", {className}, r);
  return r;
}

void TCvdMelloScripting::UnregisterMelloClass(const std::string& className) {
  CheckOpen();
  (void)Api::UnregisterClass(GetSessionHandle(), className.c_str());
}

int32_t TCvdMelloScripting::RegisterMelloObject(const std::string& className, TMelloCallEvent handler) {
  const int32_t session = GetSessionHandle();
  const int16_t r = Api::CreateObject(session, className.c_str());
  if (r < 0) data::RaiseCorvoDBErrorFmt(session, "Registering mello object for class %s", {className}, r);
  // The handle is the key under which HoldsObject and DispatchCall find the handler. A handler
  // left over under the same number is replaced.
  objects_[r] = std::move(handler);
  return r;
}

// The engine's object is freed first and the handler dropped afterwards, so a call that arrives
// during the freeing still finds it. An unknown handle is ignored.
void TCvdMelloScripting::UnregisterMelloObject(int32_t objectHandle) {
  (void)Api::FreeObject(GetSessionHandle(), objectHandle);
  objects_.erase(objectHandle);
}

int16_t TCvdMelloScripting::DispatchCall(uint16_t groupId, uint16_t memberId, bool extMode, TMelloCallFrame& frame) {
  auto it = objects_.find(static_cast<int32_t>(frame.Entries[1].Integer));
  // An object without a handler counts as handled without error, so calls to it have no effect.
  if (it == objects_.end() || !it->second) return 0;
  // A copy: the handler may unregister its own object.
  const TMelloCallEvent handler = it->second;
  // Stays 0 unless the handler sets it, so a handler reports a failure by assigning a code.
  int16_t error = 0;
  handler(groupId, memberId, extMode, frame, error);
  return error;
}

}  // namespace cvd::scripting
