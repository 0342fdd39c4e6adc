// The string-position routines of the engine language (group 206): Pos,
// Scan, SubPath, LTrim and RTrim. The kernels take evaluated texts so that
// the SQL processor's function nodes share them.
//
// Every comparison is exact (case-sensitive, character by character); an
// empty text to look for occurs nowhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cvd {

class TCvdLanguageRegistry;

// The 1-based position of the first occurrence of Sub in Text, 0 when none.
int64_t RoutinePos(std::u16string_view sub, std::u16string_view text);
// How often Part occurs in Text, overlapping occurrences included (each
// search starts one character after the previous hit).
int64_t RoutineScan(std::u16string_view part, std::u16string_view text);
// Whole without its first Length(Part) characters when Part occurs anywhere
// in Whole; otherwise Whole unchanged.
std::u16string RoutineSubPath(std::u16string_view whole, std::u16string_view part);
// Text without the leading (trailing) run of Fill's first character, of
// blanks when Fill is empty.
std::u16string RoutineLTrim(std::u16string_view text, std::u16string_view fill);
std::u16string RoutineRTrim(std::u16string_view text, std::u16string_view fill);

// Enters the routines of group 206 into Registry's routine table.
void InstallPositionRoutines(TCvdLanguageRegistry& registry);

}  // namespace cvd
