// Whole compilations that end in a compiled program file: one module file,
// a project of modules, and the compile a running script asks for.
//
// Each answers as the module API hands it on: CompileFile 0 or a positive
// engine error (the compiler's error and first-error record set);
// CompileProject 0, -61 when a module does not compile (no program is left)
// or -54 when the program file cannot be written; CompileModuleOnDemand 0
// or the negated error of CompileFile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cvd {

class TCvdCompiler;

// The program file a module file compiles to: its name with the extension
// ".PRG" (a job's would be ".DBJ").
std::string ProgramFileName(std::string_view sourceFile);

// Compiles FileName as the only module of a fresh program and writes the
// program beside it (ProgramFileName). Relation becomes the primary
// relation of a new context of the compiler holding every open relation,
// which the compiler keeps. Jobs are refused (187).
int16_t CompileFile(TCvdCompiler& compiler, std::string_view fileName, uint16_t relation);

// Modules, PrimaryTables and ClassNames are parallel comma-separated lists
// (a module name may stand in double quotes); the n-th entries belong
// together, and an empty table or class name means none. SearchPaths: one
// directory a line.
int16_t CompileProject(TCvdCompiler& compiler, std::string_view modules, std::string_view primaryTables,
                       bool debugInfo, std::string_view outputFile, std::string_view searchPaths,
                       std::string_view classNames);

// A running script's Compile(FileName): a compiler of its own for the same
// session compiles the file to its program file while the running
// program's symbol tables and library procedures wait aside.
int16_t CompileModuleOnDemand(TCvdCompiler& compiler, std::string_view fileName);

}  // namespace cvd
