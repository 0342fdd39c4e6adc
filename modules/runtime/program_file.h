// Compiled program files: everything the interpreter needs to run a
// program without its sources, saved and loaded whole.
//
// Layout (little-endian):
//   OFFSET SIZE DESCRIPTION
//   0      1    format version, kProgramFileVersion
//   1      1    debug information: 1 when the code holds line markers
//   2      var  modules of the symbol store (its own section format)
//   ...    var  variables (section)
//   ...    var  procedures with their body positions (section)
//   ...    var  library procedures (section)
//   ...    4    N, the code buffer's recorded capacity
//   ...    N    the statement code, then zeros up to N
// Nothing may follow. The padding is written as zeros, so that saving a
// loaded program again gives the same bytes.
//
// A load trusts nothing it reads: every section is read into a scratch
// store first, N is checked against the bytes left and the cap before
// anything is allocated, and the code is verified (known opcodes, operands
// inside, jumps and procedure bodies on opcode boundaries) before the
// session's program is touched. Only then are the sections read into the
// session, so a failed load leaves the previous program exactly as it was.
#pragma once

#include <cstdint>
#include <string_view>

namespace cvd {

class TCvdCompiler;

inline constexpr uint8_t kProgramFileVersion = 33;

// Writes the compiler's program to FileName, replacing an older file
// atomically. 0, or the positive engine error (3 for a write failure, with
// the file name as the compiler's argument).
int16_t SaveProgram(TCvdCompiler& compiler, std::string_view fileName);
// The program file's bytes (what SaveProgram writes).
int16_t ProgramBytes(TCvdCompiler& compiler, std::string& bytes);

// Puts FileName's program on top of the compiler's: the program below, its
// symbol tables and library procedures are set aside until the matching
// UnloadProgram. 0, or 2 (unreadable or damaged) or 29 (another format
// version), with the compiler's error set; the previous program is then
// untouched and runs on.
int16_t LoadProgram(TCvdCompiler& compiler, std::string_view fileName);
// The same from bytes in memory (FileName only names them in errors).
int16_t LoadProgramBytes(TCvdCompiler& compiler, std::string_view bytes, std::string_view fileName);
// Drops a reference of the program on top; at the last one the program
// below comes back as it was when the load set it aside. With no program
// loaded any more, every file that scripts opened is closed. Without a
// loaded program nothing happens. Always 0.
int16_t UnloadProgram(TCvdCompiler& compiler);

}  // namespace cvd
