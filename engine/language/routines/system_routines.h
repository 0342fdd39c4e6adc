// The system routines of the engine language: files and directories, the
// environment, program arguments, the host's hooks (control commands,
// parameters, module compiles, fonts), key polling and CGI output. They
// belong to the string group (201, one String argument) and, for GetDir,
// DelMemo and ParamStr, to the mathematics group's Integer dispatcher (202).
//
// Routines with effects outside the interpreter act only while it executes
// and otherwise give the zero value of their result type, so that the
// compiler's type probe has no effects. Environment, working directory,
// program arguments, key polling and standard output are the process's own;
// every drive of GetDir names the working directory.
//
// File-system routines never set an interpreter error: DelFile answers the
// system error number, MakeDir, ChDir and RemDir the small codes of the
// directory helpers below; 0 is success.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/foundation/session/variant.h"
#include "engine/language/interpreter/core_solver.h"

namespace cvd {

class TCvdLanguageRegistry;

// The directory operations behind ChDir, MakeDir and RemDir: each takes a
// native path and answers 0 on success or a small code that names the kind
// of failure, as scripts have always tested it.
// Makes the directory the process's working directory: 1 no such
// directory, 2 access denied, 3 any other failure.
int16_t ChangeDirectory(const std::string& path);
// 1 something of that name exists already, 3 access denied, 2 any other
// failure (a missing parent among them).
int16_t CreateDirectory(const std::string& path);
// Removes an empty directory, never a file: 1 not empty, 2 no such
// directory, 3 access denied, 4 any other failure (a file of that name
// among them).
int16_t RemoveDirectory(const std::string& path);

int64_t RoutineDelFile(TCvdCoreSolver& solver, std::u16string_view name);
std::u16string RoutineGetEnv(TCvdCoreSolver& solver, std::u16string_view name);
// 1 for an existing file that is no directory.
int64_t RoutineIsFile(TCvdCoreSolver& solver, std::u16string_view name);
int64_t RoutineMakeDir(TCvdCoreSolver& solver, std::u16string_view name);
int64_t RoutineChDir(TCvdCoreSolver& solver, std::u16string_view name);
int64_t RoutineRemDir(TCvdCoreSolver& solver, std::u16string_view name);
// Bytes of the file, -1 when there is no such file; for "RAMTEXT" the
// in-memory text's length.
int64_t RoutineGetSize(TCvdCoreSolver& solver, std::u16string_view name);
// Writes the text (CgiWriteLn: then CR LF; Html: HTML-encoded) to the CGI
// output while executing. The result is the write's I/O code mapped as
// 0 -> 0, 5 (refused) -> 1, other -> 2; the output hooks report no
// failure, so it is 0.
int64_t RoutineCgiWrite(TCvdCoreSolver& solver, std::u16string_view text, int form);
// The next key pressed whose character is in Keys (any key for empty Keys).
std::u16string RoutineTestKeys(TCvdCoreSolver& solver, std::u16string_view keys);
// The working directory; empty on failure or outside execution.
std::u16string RoutineGetDir(TCvdCoreSolver& solver, int64_t drive);
// Argument N of the program's command line, 0 its path; empty past the last.
std::u16string RoutineParamStr(int64_t n);

// Keys of the process's terminal: bytes already typed on standard input
// when it is a terminal (read without waiting). The terminal keeps its mode,
// so in a line-buffered terminal keys arrive once their line is entered.
class TCvdTerminalKeyPoller final : public ICvdKeyPoller {
 public:
  std::optional<char16_t> Poll(std::u16string_view allowed) override;
};
TCvdTerminalKeyPoller& TerminalKeyPoller();

// Enters the system routines of groups 201 and 202 into Registry's
// routine table.
void InstallSystemRoutines(TCvdLanguageRegistry& registry);

}  // namespace cvd
