// The statement keywords of module and job texts: 77 words, German forms
// beside the English ones, each with the code of its statement. The table
// is sorted under the engine's short-text compare (no options), so a word
// is found by bisection whatever its letter case.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace cvd {

struct TCvdStatementKeyword {
  std::string_view Name;  // Windows-1252
  uint8_t Code;
};

// Statement codes that the compiler dispatches on (the keyword codes).
enum : uint8_t {
  kKwAggregates = 1, kKwAppend = 2, kKwUntil = 4, kKwClass = 5, kKwConst = 6, kKwData = 7,
  kKwDef = 8, kKwDllProc = 9, kKwElsif = 11, kKwInclude = 12, kKwEnd = 13, kKwEndProc = 14,
  kKwEndSub = 15, kKwEpilog = 16, kKwReplace = 17, kKwExcept = 18, kKwExit = 19, kKwIf = 20,
  kKwFilter = 21, kKwFinally = 22, kKwFor = 23, kKwFooter = 24, kKwGroup = 25, kKwHeader = 26,
  kKwLetter = 27, kKwNext = 28, kKwModule = 29, kKwPrimTableIs = 30, kKwProlog = 31,
  kKwProcedure = 32, kKwRelation = 33, kKwReport = 34, kKwReturn = 35, kKwSelection = 36,
  kKwWhile = 37, kKwElse = 38, kKwDo = 39, kKwSub = 41, kKwTry = 42, kKwUses = 43, kKwLet = 44,
  kKwDim = 45, kKwRepeat = 46, kKwSetAccess = 48, kKwFont = 49, kKwSetFont = 50,
  kKwGroupHeader = 51, kKwGroupFooter = 52, kKwSortBy = 53, kKwNone = 54,
};

std::span<const TCvdStatementKeyword> StatementKeywords();
// The code of Word, or kKwNone.
uint8_t FindStatementKeyword(std::string_view word);

}  // namespace cvd
