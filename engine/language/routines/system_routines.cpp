/*
 * Connects the script language to the process around it: files, directories, environment, command
 * line, host hooks, terminal keys and CGI output. Handlers read their argument from the compiled
 * code and hand it to a kernel, which holds back outside effects until the solver executes. File
 * names pass through StatementFileName, which in a confined session maps them below the server's
 * root or fails the statement. In such a session ChDir changes the confinement's Current, which
 * GetDir reads back, and the process's own directory stays as it is.
 */
#include "engine/language/routines/system_routines.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/session/text_chunks.h"
#include "engine/language/io/cgi.h"
#include "engine/language/io/ram_text.h"
#include "engine/language/routines/routine_support.h"
#include "engine/language/io/session_texts.h"
#include "platform/os/directory.h"
#include "platform/os/os_error.h"
#include "platform/os/path.h"
#include "platform/os/terminal.h"
#include "platform/os/text_codec.h"

namespace cvd {

using routines::EngineFileName;
using routines::kArgsOpen;
using routines::SetInteger;
using routines::SetText;
using routines::StatementFileName;
using routines::StringGroupRoutine;

namespace {

// Write protection counts as refused access, so the directory helpers give one code for both.
bool IsAccessDenied(int32_t error) {
  return error == os::kErrorAccessDenied || error == os::kErrorWriteProtect;
}

// The host hooks answer 16-bit results.
int64_t HookResult(const std::function<int16_t(std::u16string_view)>& hook,
                   std::u16string_view text) {
  // Calling an empty std::function throws, so a hook the host has not set answers 0.
  return hook ? hook(text) : 0;
}

// The program's command line as the kernel recorded it at exec.
std::vector<std::string> CommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  // Each argument ends with a NUL. "prog", NUL, "-x", NUL makes 8 bytes: the ends found are 4 and
  // 7, start becomes 8 and the loop stops, so the last NUL adds no empty argument. An empty
  // argument in between is kept, which keeps the numbers of the later ones right.
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace

int64_t RoutineDelFile(TCvdCoreSolver& solver, std::u16string_view name) {
  std::string file;
  // Executing is asked first, because StatementFileName can fail the statement and must not do so
  // outside execution. A refused name also gives 0; the solver's error tells it from a success.
  if (!solver.Executing() || !StatementFileName(solver, name, file)) return 0;
  return EraseFile(file);
}

std::u16string RoutineGetEnv(TCvdCoreSolver& solver, std::u16string_view name) {
  if (!solver.Executing()) return {};
  const char* value = std::getenv(os::WideToUtf8(name).c_str());
  // getenv answers null for an unset variable; the script sees the same empty text as for a
  // variable set to nothing.
  return value != nullptr ? os::Utf8ToWide(value) : std::u16string();
}

int64_t RoutineIsFile(TCvdCoreSolver& solver, std::u16string_view name) {
  std::string file;
  if (!solver.Executing() || !StatementFileName(solver, name, file)) return 0;
  return IsExistingFile(file) ? 1 : 0;
}

int16_t ChangeDirectory(const std::string& path) {
  if (os::DirectoryChange(path)) return 0;
  // Read at once, before another system call can replace it. Access denied is 2 here but 3 in the
  // two helpers below.
  const int32_t error = os::GetLastError();
  if (error == os::kErrorFileNotFound || error == os::kErrorPathNotFound) return 1;
  return IsAccessDenied(error) ? 2 : 3;
}

int16_t CreateDirectory(const std::string& path) {
  if (os::DirectoryCreate(path)) return 0;
  const int32_t error = os::GetLastError();
  if (error == os::kErrorAlreadyExists) return 1;
  return IsAccessDenied(error) ? 3 : 2;
}

int16_t RemoveDirectory(const std::string& path) {
  // DirectoryRemove removes directories only, never a file of that name.
  if (os::DirectoryRemove(path)) return 0;
  const int32_t error = os::GetLastError();
  if (error == os::kErrorDirNotEmpty) return 1;
  if (error == os::kErrorFileNotFound || error == os::kErrorPathNotFound) return 2;
  return IsAccessDenied(error) ? 3 : 4;
}

int64_t RoutineMakeDir(TCvdCoreSolver& solver, std::u16string_view name) {
  std::string dir;
  if (!solver.Executing() || !StatementFileName(solver, name, dir)) return 0;
  // StatementFileName gives an engine name and the directory helpers take a native path, hence the
  // conversion.
  return CreateDirectory(os::NativePath(dir));
}

int64_t RoutineChDir(TCvdCoreSolver& solver, std::u16string_view name) {
  std::string dir;
  if (!solver.Executing() || !StatementFileName(solver, name, dir)) return 0;
  TCvdFileConfinement* confinement = solver.Services().Confinement();
  if (confinement == nullptr) return ChangeDirectory(os::NativePath(dir));
  // A server session's current folder is its own: the process's is every
  // session's.
  const std::string native = os::NativePath(dir);
  // A confined session gets only 0 or 1: whatever is not a directory counts as missing, and
  // Current then keeps its old value.
  if (!os::IsDirectory(native)) return 1;
  confinement->Current = native;
  return 0;
}

int64_t RoutineRemDir(TCvdCoreSolver& solver, std::u16string_view name) {
  std::string dir;
  if (!solver.Executing() || !StatementFileName(solver, name, dir)) return 0;
  return RemoveDirectory(os::NativePath(dir));
}

int64_t RoutineGetSize(TCvdCoreSolver& solver, std::u16string_view name) {
  // The name as written is tested before the confinement maps it, so the in-memory text is found
  // without a place below the server's root.
  if (IsRamTextName(EngineFileName(name))) return LanguageTexts(solver.Services()).Text.RamTextLength();
  std::string engineName;
  if (!StatementFileName(solver, name, engineName)) return 0;
  // The mapped name can differ from the written one, so it is tested again.
  if (IsRamTextName(engineName)) return LanguageTexts(solver.Services()).Text.RamTextLength();
  return os::RegularFileSize(os::NativePath(engineName));
}

int64_t RoutineCgiWrite(TCvdCoreSolver& solver, std::u16string_view text, int form) {
  if (!solver.Executing()) return 0;
  // The writers take short texts: a longer one goes in pieces, whole.
  constexpr size_t kPiece = 255;
  // Converted first and cut afterwards: a Windows-1252 character is one byte, so no cut falls
  // inside one. 600 bytes go out as 255, 255 and 90.
  const std::string bytes = os::WideToAnsi(text);
  for (size_t i = 0; i < bytes.size(); i += kPiece) {
    const std::string_view piece = std::string_view(bytes).substr(i, kPiece);
    // The HTML form encodes after the cut, so no encoded character is split between two pieces.
    form == 2 ? CgiWriteHtml(piece) : CgiWrite(piece);
  }
  // Stands outside the loop so that an empty text, which has no piece, still gets its line end.
  if (form == 1) CgiWriteLn({});
  return 0;
}

std::u16string RoutineTestKeys(TCvdCoreSolver& solver, std::u16string_view keys) {
  // Polling can take a key from the input, so it waits for execution.
  return solver.Executing() ? solver.PollKey(keys) : std::u16string();
}

std::u16string RoutineGetDir(TCvdCoreSolver& solver, int64_t) {
  if (!solver.Executing()) return {};
  if (const TCvdFileConfinement* confinement = solver.Services().Confinement())
    return os::Utf8ToWide(confinement->Current);
  return os::Utf8ToWide(os::CurrentDirectory());
}

std::u16string RoutineParamStr(int64_t n) {
  // Number 0 gives the executable's path and not the first entry of the command line, which the
  // starting program can choose freely.
  if (n == 0) return os::Utf8ToWide(os::ExecutablePath());
  const std::vector<std::string> args = CommandLine();
  // The sign is tested before the conversion to unsigned. With three entries, 2 is the last valid
  // number and 3 gives the empty text.
  if (n < 0 || static_cast<uint64_t>(n) >= args.size()) return {};
  return os::Utf8ToWide(args[static_cast<size_t>(n)]);
}

std::optional<char16_t> TCvdTerminalKeyPoller::Poll(std::u16string_view allowed) {
  // Takes at most one byte per call. A key that is not in the allowed set is not put back, so it
  // is lost to later polls.
  const std::optional<unsigned char> c = os::TerminalReadByte();
  if (!c) return std::nullopt;
  const char16_t key = os::AnsiCharToWide(*c);
  if (allowed.empty() || allowed.find(key) != std::u16string_view::npos) return key;
  return std::nullopt;
}

TCvdTerminalKeyPoller& TerminalKeyPoller() {
  // Built at the first call and kept until the process ends, so the pointer given to the registry
  // stays valid.
  static TCvdTerminalKeyPoller poller;
  return poller;
}

// ---- the dispatch ------------------------------------------------------------------------

namespace {

template <int64_t (*Kernel)(TCvdCoreSolver&, std::u16string_view)>
void IntegerKernel(TCvdCoreSolver& s, std::u16string_view text, TCvdVariant& value) {
  // Passes the solver on, unlike the adapters of the plain text routines, so that the kernel can
  // ask for execution and confinement itself.
  SetInteger(value, Kernel(s, text));
}

template <std::u16string (*Kernel)(TCvdCoreSolver&, std::u16string_view)>
void TextKernel(TCvdCoreSolver& s, std::u16string_view text, TCvdVariant& value) {
  SetText(value, Kernel(s, text));
}

void SetPara(TCvdCoreSolver& s, std::u16string_view text, TCvdVariant& value) {
  // The hook runs for its effect; its result is dropped and the script gets 0 either way.
  if (s.Executing()) (void)HookResult(s.OnControlCommand, text);
  SetInteger(value, 0);
}

void Compile(TCvdCoreSolver& s, std::u16string_view text, TCvdVariant& value) {
  SetInteger(value, s.Executing() ? HookResult(s.OnCompileModule, text) : 0);
}

void GetPara(TCvdCoreSolver& s, std::u16string_view text, TCvdVariant& value) {
  // The hook sees at most the first 255 characters; substr from 0 is valid for shorter and empty
  // texts too.
  SetInteger(value, s.Executing() ? HookResult(s.OnDotParameter, text.substr(0, 255)) : 0);
}

void InitFont(TCvdCoreSolver& s, std::u16string_view text, TCvdVariant& value) {
  SetInteger(value, s.Executing() ? HookResult(s.OnInitFont, text) : 0);
}

void GetSize(TCvdCoreSolver& s, std::u16string_view text, TCvdVariant& value) {
  SetInteger(value, RoutineGetSize(s, text));
}

// The argument is read for its effects; there is no value.
void CgiGetParam(TCvdCoreSolver&, std::u16string_view, TCvdVariant&) {}

template <int Form>
void CgiOutput(TCvdCoreSolver& s, std::u16string_view text, TCvdVariant& value) {
  // The table entry fixes Form: 0 plain, 1 with a line end, 2 HTML-encoded.
  SetInteger(value, RoutineCgiWrite(s, text, Form));
}

// '(' Integer ')' of the mathematics group's Integer dispatcher.
bool ReadSoleInteger(TCvdCoreSolver& s, int64_t& n) {
  // On false the handlers below return without touching the value.
  return s.ReadIntegerArg(n, kArgsOpen, 0, true) && s.ExpectCloseBracket();
}

void GetDir(TCvdCoreSolver& s, uint8_t, TCvdVariant& value) {
  int64_t drive = 0;
  // The drive is read only to get past the argument; RoutineGetDir does not use it.
  if (ReadSoleInteger(s, drive)) SetText(value, RoutineGetDir(s, drive));
}

void DelMemo(TCvdCoreSolver& s, uint8_t, TCvdVariant& value) {
  int64_t field = 0;
  if (ReadSoleInteger(s, field)) SetInteger(value, 1);
}

void ParamStr(TCvdCoreSolver& s, uint8_t, TCvdVariant& value) {
  int64_t n = 0;
  if (ReadSoleInteger(s, n)) SetText(value, RoutineParamStr(n));
}

}  // namespace

void InstallSystemRoutines(TCvdLanguageRegistry& registry) {
  const std::pair<uint8_t, TCvdRoutineHandler> strings[] = {
      {RoutineCode(TCvdCodeKind::kStringRoutine, "DelFile"), StringGroupRoutine<IntegerKernel<RoutineDelFile>>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "GetEnv"), StringGroupRoutine<TextKernel<RoutineGetEnv>>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "IsFile"), StringGroupRoutine<IntegerKernel<RoutineIsFile>>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "MakeDir"), StringGroupRoutine<IntegerKernel<RoutineMakeDir>>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "ChDir"), StringGroupRoutine<IntegerKernel<RoutineChDir>>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "RemDir"), StringGroupRoutine<IntegerKernel<RoutineRemDir>>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "SetPara"), StringGroupRoutine<SetPara>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "Compile"), StringGroupRoutine<Compile>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "GetPara"), StringGroupRoutine<GetPara>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "TestKeys"), StringGroupRoutine<TextKernel<RoutineTestKeys>>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "InitFont"), StringGroupRoutine<InitFont>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "GetSize"), StringGroupRoutine<GetSize>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "CgiGetParam"), StringGroupRoutine<CgiGetParam>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "CgiWrite"), StringGroupRoutine<CgiOutput<0>>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "CgiWriteLn"), StringGroupRoutine<CgiOutput<1>>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "CgiWriteHtm"), StringGroupRoutine<CgiOutput<2>>},
  };
  for (const auto& [code, handler] : strings) registry.SetRoutine(TCvdCodeKind::kStringRoutine, code, handler);
  // These three take an Integer, so they belong to the mathematics kind and read their own
  // argument instead of going through StringGroupRoutine.
  registry.SetRoutine(TCvdCodeKind::kMathRoutine, RoutineCode(TCvdCodeKind::kMathRoutine, "GetDir"), GetDir);
  registry.SetRoutine(TCvdCodeKind::kMathRoutine, RoutineCode(TCvdCodeKind::kMathRoutine, "DelMemo"), DelMemo);
  registry.SetRoutine(TCvdCodeKind::kMathRoutine, RoutineCode(TCvdCodeKind::kMathRoutine, "ParamStr"), ParamStr);
}

}  // namespace cvd
