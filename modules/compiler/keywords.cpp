// The statement keyword table and its bisection.
#include "modules/compiler/keywords.h"

#include "engine/foundation/text/collation.h"

namespace cvd {

namespace {

// Kept in the order of CompareShortText; a test checks it, because the
// bisection finds nothing in a table out of order.
constexpr TCvdStatementKeyword kKeywords[] = {
    {"aggregates", kKwAggregates},
    {"andernfalls", kKwElsif},
    {"append", kKwAppend},
    {"bis", kKwUntil},
    {"class", kKwClass},
    {"const", kKwConst},
    {"data", kKwData},
    {"daten", kKwData},
    {"def", kKwDef},
    {"dim", kKwDim},
    {"dllproc", kKwDllProc},
    {"do", kKwDo},
    {"else", kKwElse},
    {"elsif", kKwElsif},
    {"end", kKwEnd},
    {"ende", kKwEnd},
    {"endproc", kKwEndProc},
    {"endproz", kKwEndProc},
    {"endsub", kKwEndSub},
    {"epilog", kKwEpilog},
    {"epilogue", kKwEpilog},
    {"except", kKwExcept},
    {"exit", kKwExit},
    {"falls", kKwIf},
    {"filter", kKwFilter},
    {"finally", kKwFinally},
    {"font", kKwFont},
    {"footer", kKwFooter},
    {"for", kKwFor},
    {"fuss", kKwFooter},
    {"fu\xDF", kKwFooter},
    {"group", kKwGroup},
    {"groupfooter", kKwGroupFooter},
    {"groupheader", kKwGroupHeader},
    {"gruppe", kKwGroup},
    {"gruppenfuss", kKwGroupFooter},
    {"gruppenfu\xDF", kKwGroupFooter},
    {"gruppenkopf", kKwGroupHeader},
    {"header", kKwHeader},
    {"if", kKwIf},
    {"include", kKwInclude},
    {"kopf", kKwHeader},
    {"let", kKwLet},
    {"letter", kKwLetter},
    {"module", kKwModule},
    {"next", kKwNext},
    {"prim\xE4rdatei", kKwPrimTableIs},
    {"prim\xE4rtabelle", kKwPrimTableIs},
    {"primtableis", kKwPrimTableIs},
    {"procedure", kKwProcedure},
    {"prolog", kKwProlog},
    {"prologue", kKwProlog},
    {"prozedur", kKwProcedure},
    {"relation", kKwRelation},
    {"repeat", kKwRepeat},
    {"replace", kKwReplace},
    {"report", kKwReport},
    {"return", kKwReturn},
    {"selection", kKwSelection},
    {"selektion", kKwSelection},
    {"serienbrief", kKwLetter},
    {"setaccess", kKwSetAccess},
    {"setfont", kKwSetFont},
    {"solange", kKwWhile},
    {"solve", kKwDo},
    {"sonst", kKwElse},
    {"sortby", kKwSortBy},
    {"sub", kKwSub},
    {"subreport", kKwSub},
    {"try", kKwTry},
    {"until", kKwUntil},
    {"uses", kKwUses},
    {"var", kKwLet},
    {"vardef", kKwDim},
    {"while", kKwWhile},
    {"wiederhole", kKwRepeat},
    {"zugriff", kKwSetAccess},
};
// A word added or removed has to change this count as well, and a new word belongs where
// CompareShortText sorts it, not at the end.
static_assert(sizeof kKeywords / sizeof kKeywords[0] == 77);

}  // namespace

// The span covers the static table itself, so it stays valid for the whole run. Several words may
// share a code ("end" and "ende"), so a search by code gives the first in sort order.
std::span<const TCvdStatementKeyword> StatementKeywords() { return kKeywords; }

// Bisects the half-open range lo to hi. "selection" takes two probes: entry 38 of 77, "header",
// lies below it, so lo becomes 39, and the next middle, 58, is the word.
uint8_t FindStatementKeyword(std::string_view word) {
  // The longest table word, "prim\xE4rtabelle", has 13 bytes, so a longer word cannot match.
  if (word.empty() || word.size() > 13) return kKwNone;
  size_t lo = 0;
  size_t hi = std::size(kKeywords);
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    // The table entry is the left operand, so a negative result means the entry sorts before the
    // word and the search goes on above it.
    const int c = CompareShortText(kKeywords[mid].Name, word);
    if (c == 0) return kKeywords[mid].Code;
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // kKwNone is 54, not 0, so callers have to compare with it rather than test for zero.
  return kKwNone;
}

}  // namespace cvd
